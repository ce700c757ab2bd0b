/*
 * Opens a client's two connections to one server through a two-packet handshake and records a
 * readable reason for each failure. ConnectDB closes old sockets, parses the host text, and picks
 * a time-out from the kind of address and the build. It then connects the request socket and
 * exchanges the first packet, which is accepted, refused, or redirected to a LAN address that is
 * connected anew. Next it connects the notification socket and exchanges the second packet, whose
 * reply fills the project name, title and fixed ack fields. The same 16-byte identifier, made from
 * a fresh GUID, is sent on both connections. Error text is written under m_errLock because another
 * thread sets it too.
 */
#include "ClientSock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ByteOrder.h"
#include "Handshake.h"
#include "HostText.h"
#include "SockOs.h"

namespace {

// Time-outs in milliseconds, used for both connects and the handshake receives; a relay address
// gets the longer one.
const int kDirectTimeOut = 8000;   // ms
const int kCentreTimeOut = 13000;  // ms
// The same in the 32-bit Windows Python module.
const int kDirectTimeOutWin32Py = 3000;
const int kCentreTimeOutWin32Py = 6000;
// The largest int, set on the notification socket after the handshake so that its receives wait
// without limit for pushed data.
const int kNoTimeOut = 0x7FFFFFFF;
// A server that keeps redirecting would otherwise recurse without end.
const int kMaxRedirects = 4;

}  // namespace

// Data1 goes out as 4 little-endian bytes and Data2 and Data3 as 2 each, then Data4 unchanged. For
// example, Data1 0x12345678 becomes 78 56 34 12.
void GuidToBytes(const GUID& guid, BYTE out[16]) {
    PutLE32(out, guid.Data1);
    PutLE16(out + 4, guid.Data2);
    PutLE16(out + 6, guid.Data3);
    memcpy(out + 8, guid.Data4, 8);
}

CClientSock::CClientSock() : m_bLocalDB(true), m_bLan(false) {}

CClientSock::~CClientSock() {}

void CClientSock::StopSock() {
    m_reqSock.Close();
    m_rcvSock.Close();
}

void CClientSock::ShutdownSock() {
    m_reqSock.Shutdown();
    m_rcvSock.Shutdown();
}

std::string CClientSock::LastError() const {
    std::lock_guard<std::mutex> lock(m_errLock);
    return m_strLastError;
}

// vsnprintf cuts the text at 511 characters plus its NUL. Only the assignment is done under the
// lock, not the formatting.
void CClientSock::SetLastError(const char* szFormat, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, szFormat);
    vsnprintf(buf, sizeof buf, szFormat, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(m_errLock);
    m_strLastError = buf;
}

// The socket error is read first, before any other call can change it. The time-out is shown in
// whole seconds: 8000 gives "no answer within 8 s".
void CClientSock::SetConnectError(const CString& strWhere, UINT nPort, int nTimeOut) {
    const int err = SockLastError();
    if (SockErrorIsTimeOut(err)) {
        SetLastError("%s:%u: no answer within %d s", strWhere.c_str(), nPort, nTimeOut / 1000);
        return;
    }
    SetLastError("%s:%u: %s", strWhere.c_str(), nPort, SockErrorText(err).c_str());
}

// A single send may take only part of the buffer, so the loop sends until all is gone. On the
// first result of 0 or less it returns that result, and the count already sent is lost. A length
// of 0 or less is returned unchanged with nothing sent.
int CClientSock::ReqSend(const void* lpBuf, int nBufLen) {
    if (nBufLen < 1) return nBufLen;
    const char* p = static_cast<const char*>(lpBuf);
    int nTotal = 0;
    while (nTotal < nBufLen) {
        int n = m_reqSock._Send(p + nTotal, nBufLen - nTotal);
        if (n <= 0) return n;
        nTotal += n;
    }
    return nBufLen;
}

int CClientSock::ConnectDB(LPCTSTR szHost, CString& strPrjName, CString& strTitle,
                           SNAckRegReq& ackRegReq, bool bAccessDB) {
    return ConnectDB(szHost, strPrjName, strTitle, ackRegReq, bAccessDB, 0);
}

int CClientSock::ConnectDB(LPCTSTR szHost, CString& strPrjName, CString& strTitle,
                           SNAckRegReq& ackRegReq, bool bAccessDB, int nRedirects) {
    // Closes sockets left from an earlier connection, so that a retry or a redirect starts from
    // fresh sockets.
    StopSock();
    srand(static_cast<unsigned>(time(nullptr)));
    m_bLocalDB = true;

    SHostAddr addr;
    HRESULT hr = ParseHostText(szHost, addr);
    if (hr != 0) {
        // Even on a parse failure, an address the parser marked as relay leaves m_bLocalDB false;
        // the parser's own code is returned.
        if (addr.bCentre) m_bLocalDB = false;
        SetLastError("bad server address '%s'", szHost ? szHost : "");
        return hr;
    }
    int nTimeOut;
    if (addr.bCentre) {
        m_bLocalDB = false;
        m_reqSock.SetP2PCenterIp(addr.nCentreIp);
        m_rcvSock.SetP2PCenterIp(addr.nCentreIp);
        nTimeOut = m_bWin32Py ? kCentreTimeOutWin32Py : kCentreTimeOut;
    } else {
        m_bLocalDB = _IsLocalDB(addr.strHost);
        nTimeOut = m_bWin32Py ? kDirectTimeOutWin32Py : kDirectTimeOut;
    }
    // A relay address connects to its target text; a direct one connects to the host itself.
    const CString& strConnect = addr.bCentre ? addr.strTarget : addr.strHost;

    GUID guid;
    CoCreateGuid(guid);
    BYTE id[16];
    GuidToBytes(guid, id);
    // Cleared so that a Create or _Connect failure that sets no socket error is not reported with
    // a stale one.
    SockSetLastError(0);
    if (!m_reqSock.Create() || !m_reqSock._Connect(strConnect, addr.nPort, nTimeOut)) {
        SetConnectError(strConnect, addr.nPort, nTimeOut);
        return kConnectFailed;
    }
    m_reqSock.SetTimeOut(nTimeOut);
    const char* where = strConnect.c_str();
    const unsigned port = addr.nPort;

    BYTE packet[kHandshakeBufLen];
    // Chosen by port number, not by address kind, so a direct address on kCentrePort also sends
    // the extended first packet.
    const bool bRelayPort = addr.nPort == kCentrePort;
    BYTE mac[6];
    GetGatewayMac(addr.bCentre ? addr.nCentreIp : 0, mac);
    CString strText;  // what the relay port's packet names, in the handshake's code page
    ToOem(strConnect, strText);
    int nPacket = BuildFirstPacket(id, bRelayPort, mac, strText, packet);
    // nPacket is 0 when the text exceeds 249 bytes or encryption fails; a partial send also counts
    // as failure.
    if (nPacket == 0 || m_reqSock._Send(packet, nPacket) != nPacket) {
        SetLastError("%s:%u: handshake failed: the first packet could not be sent", where, port);
        return kConnectFailed;
    }

    BYTE reply[kHandshakeBufLen];
    int nReply = m_reqSock._Recv(reply, sizeof reply);
    CString strLan;
    switch (ParseFirstReply(reply, nReply, bRelayPort, strLan)) {
        case kFirstAccept:
            break;
        case kFirstRefuse:
            SetLastError("%s:%u: the server refused the connection", where, port);
            return E_FAIL;
        case kFirstBad:
            if (nReply <= 0) {
                SetLastError("%s:%u: handshake failed: no reply to the first packet", where, port);
            } else {
                SetLastError("%s:%u: handshake failed: unexpected reply (%d bytes)", where, port,
                             nReply);
            }
            return kConnectFailed;
        // nRedirects starts at 0, so four redirects are followed and a fifth fails. strLan has the
        // form "ip:port", and m_bLan stays true for the rest of the connection.
        case kFirstRedirect:
            m_bLan = true;
            SayLanRedirect();
            m_reqSock.Close();
            m_rcvSock.SetP2PCenterIp(0);
            if (nRedirects >= kMaxRedirects) {
                SetLastError("%s:%u: more than %d redirects", where, port, kMaxRedirects);
                return kConnectFailed;
            }
            return ConnectDB(strLan, strPrjName, strTitle, ackRegReq, bAccessDB, nRedirects + 1);
    }

    std::this_thread::yield();
    SockSetLastError(0);
    // The notification connection goes to the same address and port as the request connection.
    if (!m_rcvSock.Create() || !m_rcvSock._Connect(strConnect, addr.nPort, nTimeOut)) {
        SetConnectError(strConnect, addr.nPort, nTimeOut);
        return kConnectFailed;
    }
    m_rcvSock.SetTimeOut(nTimeOut);

    // The buffer is zero-filled and one byte short is passed, so the name stays NUL-terminated
    // even if gethostname truncates it without one.
    char szHostName[256] = {0};
    gethostname(szHostName, sizeof szHostName - 1);
    nPacket = BuildSecondPacket(id, szHostName, bAccessDB, kPadSecondPacket, packet);
    if (nPacket == 0 || m_rcvSock._Send(packet, nPacket) != nPacket) {
        SetLastError("%s:%u: handshake failed: the second packet could not be sent", where, port);
        return kConnectFailed;
    }

    nReply = m_rcvSock._Recv(reply, sizeof reply);
    if (nReply < 1) {
        SetLastError("%s:%u: handshake failed: no reply to the second packet", where, port);
        return kConnectFailed;
    }
    int ret = ParseSecondReply(reply, nReply, ackRegReq, strPrjName, strTitle);
    if (ret == kConnectRefused) {
        SetLastError("%s:%u: the server refused the notification connection", where, port);
    } else if (ret != 0) {
        SetLastError("%s:%u: handshake failed: unexpected second reply (%d bytes)", where, port,
                     nReply);
    }
    if (ret != 0) return ret;
    // Only the notification socket loses its time-out; the request socket keeps nTimeOut for later
    // requests.
    m_rcvSock.SetTimeOut(kNoTimeOut);
    std::this_thread::yield();
    return 0;
}
