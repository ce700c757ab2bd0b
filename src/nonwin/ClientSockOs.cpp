// The Linux side of CClientSock: the connection identifier, and a server
// that never shares this machine's folders.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ByteOrder.h"
#include "ClientSock.h"

const bool kPadSecondPacket = false;

void CoCreateGuid(GUID& guid) {
    guid.Data1 = static_cast<uint32_t>(time(nullptr));
    srand(guid.Data1);
    guid.Data2 = static_cast<uint16_t>(rand());
    guid.Data3 = static_cast<uint16_t>(rand());
    timeval tv;
    gettimeofday(&tv, nullptr);
    PutLE32(guid.Data4, static_cast<uint32_t>(tv.tv_sec));
    PutLE32(guid.Data4 + 4, static_cast<uint32_t>(tv.tv_usec));
}

bool CClientSock::_IsLocalDB(LPCTSTR) {
    return false;
}

void CClientSock::GetGatewayMac(ULONG, BYTE mac[6]) {
    memset(mac, 0, 6);
}

void CClientSock::SayLanRedirect() {
    printf("Is same lan ...\n");
    fflush(stdout);
}
