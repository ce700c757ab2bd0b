// The connection identifier that pairs the two connections on the server.
#ifndef QX_NONWIN_CONNGUID_H
#define QX_NONWIN_CONNGUID_H

#include <cstdint>

#include "wintypes.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    BYTE Data4[8];
};
// The time in seconds, two pseudo-random numbers seeded with it, and the
// time of day in seconds and microseconds.
void CoCreateGuid(GUID& guid);

#endif  // QX_NONWIN_CONNGUID_H
