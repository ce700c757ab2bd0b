// The Windows side of CClientSock: the platform's connection identifier, a
// local server that shares this machine's folders, and the gateway's
// hardware address for the relay port.
#include "ClientSock.h"
#include "HostText.h"

#include <iphlpapi.h>
#include <objbase.h>

#include <cstring>

const bool kPadSecondPacket = true;

void CoCreateGuid(GUID& guid) {
    if (::CoCreateGuid(&guid) != S_OK) memset(&guid, 0, sizeof guid);
}

bool CClientSock::_IsLocalDB(LPCTSTR szHost) {
    return IsLocalHostText(szHost);
}

void CClientSock::GetGatewayMac(ULONG nP2PServ, BYTE mac[6]) {
    memset(mac, 0, 6);
    MIB_IPFORWARDROW route;
    if (GetBestRoute(static_cast<DWORD>(nP2PServ), 0, &route) != NO_ERROR) return;
    if (route.dwForwardNextHop == htonl(INADDR_LOOPBACK)) return;
    ULONG addr[2] = {0, 0};  // SendARP writes up to 8 bytes
    ULONG len = 6;
    if (SendARP(static_cast<IPAddr>(route.dwForwardNextHop), 0, addr, &len) != NO_ERROR ||
        len < 6) {
        return;
    }
    memcpy(mac, addr, 6);
}

void CClientSock::SayLanRedirect() {}
