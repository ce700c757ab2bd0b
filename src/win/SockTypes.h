// The socket types of Windows Sockets 2, and the BSD names the socket
// classes use for them.
#ifndef QX_WIN_SOCKTYPES_H
#define QX_WIN_SOCKTYPES_H

#include "wintypes.h"

#include <ws2tcpip.h>

typedef int socklen_t;
#ifndef SHUT_RDWR
#define SHUT_RDWR SD_BOTH
#endif

#endif  // QX_WIN_SOCKTYPES_H
