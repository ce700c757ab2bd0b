// The socket types of BSD sockets, under the names the socket classes use.
#ifndef QX_NONWIN_SOCKTYPES_H
#define QX_NONWIN_SOCKTYPES_H

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>  // gethostname

typedef int SOCKET;
const SOCKET INVALID_SOCKET = -1;

#endif  // QX_NONWIN_SOCKTYPES_H
