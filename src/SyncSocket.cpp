/*
 * Wraps a blocking socket with a small read-ahead buffer. Receives drain m_ahead before touching
 * the socket. RecvAllTimeOut fills the buffer in one receive when fewer than kAheadLen bytes are
 * wanted, so the rest of a reply is picked up with it. m_hSocket is read and swapped atomically:
 * Close takes the handle with exchange so only one caller closes it, and Shutdown wakes a thread
 * blocked on it. m_nRecvTimeOut remembers the socket's own receive time-out so a timed read can
 * skip its wait. CScnSocket connects to m_nCenterIp when set, and CReqTimeSock stamps each send.
 */
#include "SyncSocket.h"

#include <chrono>
#include <cstring>

#include "SockOs.h"

CSyncSocket::~CSyncSocket() {
    if (m_hSocket != INVALID_SOCKET) SockClose(m_hSocket);
}

bool CSyncSocket::IsSocket() const {
    // Zero counts as no socket, as INVALID_SOCKET does.
    SOCKET h = m_hSocket;
    return h != 0 && h != INVALID_SOCKET;
}

int CSyncSocket::_Send(const void* lpBuf, int nBufLen, int nFlags) {
    return SockSend(m_hSocket, lpBuf, nBufLen, nFlags);
}

int CSyncSocket::TakeAhead(void* lpBuf, int nBufLen, bool bPeek) {
    // With m_nAheadLen 10 and m_nAheadAt 4, a 3-byte take copies 3 and moves to 7. A 6-byte take
    // copies 6 and resets both to 0. A peek leaves the position as it is.
    int n = m_nAheadLen - m_nAheadAt;
    if (n > nBufLen) n = nBufLen;
    memcpy(lpBuf, m_ahead + m_nAheadAt, static_cast<size_t>(n));
    if (!bPeek) {
        m_nAheadAt += n;
        if (m_nAheadAt == m_nAheadLen) m_nAheadAt = m_nAheadLen = 0;
    }
    return n;
}

void CSyncSocket::DropAhead() {
    // Written only when something is held: a socket that never reads ahead
    // (the notification connection) is never written here.
    if (m_nAheadLen != 0) m_nAheadAt = m_nAheadLen = 0;
}

int CSyncSocket::_Recv(void* lpBuf, int nBufLen, int nFlags) {
    // A zero-length receive goes to the socket. While bytes are held, flags other than MSG_PEEK
    // are ignored.
    if (m_nAheadLen != 0 && nBufLen > 0) return TakeAhead(lpBuf, nBufLen, (nFlags & MSG_PEEK) != 0);
    return SockRecv(m_hSocket, lpBuf, nBufLen, nFlags);
}

bool CSyncSocket::HasUnreadBytes() const {
    return m_nAheadLen != 0 || SockHasUnreadBytes(m_hSocket);
}

bool CSyncSocket::Create(UINT nSocketPort, int nSocketType, LPCTSTR lpszSocketAddress,
                         bool bReuse) {
    // An existing socket is kept as it is, without binding again.
    if (m_hSocket != INVALID_SOCKET) return true;
    SOCKET h = SockOpen(nSocketType);
    if (h == INVALID_SOCKET) return false;
    // Bound only when a port or address is given. On bind failure the new handle is closed and
    // m_hSocket stays invalid.
    if (nSocketPort != 0 || lpszSocketAddress != nullptr) {
        if (bReuse) SockSetReuse(h);
        sockaddr_in in;
        CreateAddrIn(lpszSocketAddress, nSocketPort, in);
        if (::bind(h, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
            SockClose(h);
            return false;
        }
    }
    m_hSocket = h;
    return true;
}

void CSyncSocket::CreateAddrIn(LPCTSTR szAddr, UINT nPort, sockaddr_in& in) {
    // A null address gives 0, any address.
    ULONG uIp = 0;
    if (szAddr != nullptr) {
        uint32_t a = inet_addr(szAddr);
        // A result of 0 or INADDR_NONE from inet_addr sends the text to getaddrinfo, and the first
        // IPv4 result is used.
        if (a == 0 || a == INADDR_NONE) {
            addrinfo hints;
            memset(&hints, 0, sizeof hints);
            hints.ai_family = AF_INET;
            addrinfo* res = nullptr;
            if (getaddrinfo(szAddr, nullptr, &hints, &res) == 0 && res != nullptr) {
                a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
            }
            if (res) freeaddrinfo(res);
        }
        uIp = a;
    }
    CreateAddrIn(uIp, nPort, in);
}

void CSyncSocket::CreateAddrIn(ULONG uIp, UINT nPort, sockaddr_in& in) {
    memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(nPort));
    in.sin_addr.s_addr = static_cast<uint32_t>(uIp);
}

bool CSyncSocket::_Connect(LPCTSTR lpszHostAddress, UINT nHostPort, int nTimeOut) {
    sockaddr_in in;
    CreateAddrIn(lpszHostAddress, nHostPort, in);
    return SockConnectWithin(m_hSocket, in, nTimeOut);
}

bool CSyncSocket::_Connect(ULONG uIp, UINT nHostPort, int nTimeOut) {
    sockaddr_in in;
    CreateAddrIn(uIp, nHostPort, in);
    return SockConnectWithin(m_hSocket, in, nTimeOut);
}

void CSyncSocket::Close() {
    // Bytes held from the old connection must not be served on the next one.
    DropAhead();
    if (m_nRecvTimeOut != 0) m_nRecvTimeOut = 0;  // the next socket has none
    SOCKET h = m_hSocket.exchange(INVALID_SOCKET);
    if (h != 0 && h != INVALID_SOCKET) SockClose(h);
}

void CSyncSocket::Shutdown() {
    SOCKET h = m_hSocket;
    if (h != 0 && h != INVALID_SOCKET) SockShutdown(h);
}

bool CSyncSocket::SetRecvTimeOut(int nTimeOut) {
    if (!SockSetTimeOut(m_hSocket, true, nTimeOut)) return false;
    m_nRecvTimeOut = nTimeOut;
    return true;
}

bool CSyncSocket::SetSendTimeOut(int nTimeOut) {
    return SockSetTimeOut(m_hSocket, false, nTimeOut);
}

bool CSyncSocket::SetTimeOut(int nTimeOut) {
    if (nTimeOut == 0) return true;
    // Zero leaves both time-outs as they are. Otherwise the send time-out is set only if the
    // receive time-out was.
    return SetRecvTimeOut(nTimeOut) && SetSendTimeOut(nTimeOut);
}

bool CSyncSocket::GetRecvTimeOut(int& nTimeOut) {
    return SockGetRecvTimeOut(m_hSocket, nTimeOut);
}

bool CSyncSocket::SendAll(const void* lpBuf, int nBufLen, int nFlags) {
    if (nBufLen < 0) return false;
    const char* p = static_cast<const char*>(lpBuf);
    while (nBufLen > 0) {
        int n = _Send(p, nBufLen, nFlags);
        // Zero or a failure ends the loop with false. A partial send continues from where it
        // stopped.
        if (n < 1) return false;
        p += n;
        nBufLen -= n;
    }
    return true;
}

bool CSyncSocket::RecvAll(void* lpBuf, int nBufLen, int nFlags) {
    if (nBufLen < 0) return false;
    char* p = static_cast<char*>(lpBuf);
    while (nBufLen > 0) {
        int n = _Recv(p, nBufLen, nFlags);
        if (n < 1) return false;
        p += n;
        nBufLen -= n;
    }
    return true;
}

bool CSyncSocket::RecvAllTimeOut(void* lpBuf, int nBufLen, int nTimeOut) {
    if (nBufLen < 0) return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeOut);
    char* p = static_cast<char*>(lpBuf);
    while (nBufLen > 0) {
        // Held bytes are served before the deadline check, so they arrive even after it has
        // passed.
        if (m_nAheadLen != 0) {
            int n = TakeAhead(p, nBufLen, false);
            p += n;
            nBufLen -= n;
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // A socket whose own receive bound the deadline covers blocks in the
        // receive itself; else the wait is bounded here first.
        const bool bBounded = m_nRecvTimeOut > 0 && m_nRecvTimeOut <= left.count() + kBoundSlackMs;
        // With m_nRecvTimeOut 2000 and 5000 ms left, the receive itself is bounded. With
        // m_nRecvTimeOut 0, SockWaitFor waits up to 5000 ms first.
        if (!bBounded && !SockWaitFor(m_hSocket, false, static_cast<int>(left.count()))) {
            return false;
        }
        // A short read fills the buffer up to kAheadLen in one receive, and the next pass serves
        // it through TakeAhead.
        if (nBufLen < kAheadLen) {
            // What has arrived, in one receive: the rest of a reply comes along.
            int n = SockRecv(m_hSocket, m_ahead, kAheadLen, 0);
            if (n < 1) return false;
            m_nAheadAt = 0;
            m_nAheadLen = n;
            continue;
        }
        int n = _Recv(p, nBufLen);
        if (n < 1) return false;
        p += n;
        nBufLen -= n;
    }
    return true;
}

bool CSyncSocket::SendTimeOut(const void* pBuffer, int dwSize, int nTimeOut) {
    if (!SockWaitFor(m_hSocket, true, nTimeOut)) return false;
    // A partial send counts as failure.
    return _Send(pBuffer, dwSize) == dwSize;
}

int CSyncSocket::RecvTimeOut(void* lpBuf, int nBufLen, int nTimeOut) {
    // -3 marks a wait that ran out or failed. Held bytes skip the wait.
    if (m_nAheadLen == 0 && !SockWaitFor(m_hSocket, false, nTimeOut)) return -3;
    return _Recv(lpBuf, nBufLen);
}

SOCKET CSyncSocket::Accept(sockaddr_in* pAddr) {
    return SockAccept(m_hSocket, pAddr);
}

int CSyncSocket::_SendTo(const void* lpBuf, int nBufLen, UINT nHostPort, LPCTSTR lpszHostAddress,
                         int nFlags) {
    sockaddr_in in;
    CreateAddrIn(lpszHostAddress, nHostPort, in);
    return static_cast<int>(::sendto(m_hSocket, static_cast<const char*>(lpBuf), nBufLen, nFlags,
                                     reinterpret_cast<sockaddr*>(&in), sizeof in));
}

int CSyncSocket::_RecvFrom(void* lpBuf, int nBufLen, sockaddr_in* pAddr, int nFlags) {
    // The address length is passed only when pAddr is given.
    socklen_t len = sizeof(sockaddr_in);
    return static_cast<int>(::recvfrom(m_hSocket, static_cast<char*>(lpBuf), nBufLen, nFlags,
                                       reinterpret_cast<sockaddr*>(pAddr), pAddr ? &len : nullptr));
}

bool CScnSocket::_Connect(LPCTSTR lpszHostAddress, UINT nHostPort, int nTimeOut) {
    if (m_nCenterIp != 0) return CSyncSocket::_Connect(m_nCenterIp, nHostPort, nTimeOut);
    return CSyncSocket::_Connect(lpszHostAddress, nHostPort, nTimeOut);
}

void CScnSocket::Close() {
    // Cleared so that the next connect uses the host address unless a centre address is set again.
    m_nCenterIp = 0;
    CSyncSocket::Close();
}

int CReqTimeSock::_Send(const void* lpBuf, int nBufLen, int nFlags) {
    m_lastReqTime = time(nullptr);
    return CSyncSocket::_Send(lpBuf, nBufLen, nFlags);
}
