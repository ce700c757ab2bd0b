// The connection identifier that pairs the two connections on the server:
// the platform's GUID.
#ifndef QX_WIN_CONNGUID_H
#define QX_WIN_CONNGUID_H

#include "wintypes.h"

// A new identifier from the platform's CoCreateGuid (zeros if it fails).
void CoCreateGuid(GUID& guid);

#endif  // QX_WIN_CONNGUID_H
