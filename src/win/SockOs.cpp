// Windows Sockets 2.2. The library is started once per process, the first
// time a socket is asked for and the system says it is not started yet.
#include "SockOs.h"

#include <chrono>
#include <mutex>

namespace {

void StartWinsock() {
    static std::once_flag once;
    // call_once lets threads opening their first sockets together start the library only once.
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Waits with select: unlike WSAPoll, it reports a connect that failed.
bool WaitFor(SOCKET h, bool bWrite, int nTimeOut, bool* pFailed) {
    fd_set fds, errs;
    FD_ZERO(&fds);
    FD_ZERO(&errs);
    FD_SET(h, &fds);
    FD_SET(h, &errs);
    timeval tv;
    // The time-out is in milliseconds, split for timeval: 2500 gives 2 s and 500000 µs.
    tv.tv_sec = nTimeOut / 1000;
    tv.tv_usec = (nTimeOut % 1000) * 1000;
    // Windows ignores the first argument of select. The socket goes in the read or write set as
    // bWrite says; the error set is where a failed nonblocking connect shows.
    int r = select(0, bWrite ? nullptr : &fds, bWrite ? &fds : nullptr, &errs, &tv);
    // Failure is reported only when select returned and the socket is in the error set.
    if (pFailed) *pFailed = r > 0 && FD_ISSET(h, &errs);
    // A time-out (0) and an error (-1) both give false.
    return r > 0;
}

}  // namespace

SOCKET SockOpen(int nType) {
    SOCKET h = ::socket(AF_INET, nType, 0);
    // Only a not-started library is retried, and only once.
    if (h == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED) {
        StartWinsock();
        h = ::socket(AF_INET, nType, 0);
    }
    // Not inherited by child processes, as on Linux it does not matter.
    if (h != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(h), HANDLE_FLAG_INHERIT, 0);
    return h;
}

void SockClose(SOCKET h) {
    ::closesocket(h);
}

void SockShutdown(SOCKET h) {
    ::shutdown(h, SD_BOTH);
    // A receive blocked on another thread is cancelled too, wherever the
    // shutdown alone would leave it waiting.
    CancelIoEx(reinterpret_cast<HANDLE>(h), nullptr);
}

int SockSend(SOCKET h, const void* p, int n, int nFlags) {
    return ::send(h, static_cast<const char*>(p), n, nFlags);
}

int SockRecv(SOCKET h, void* p, int n, int nFlags) {
    return ::recv(h, static_cast<char*>(p), n, nFlags);
}

bool SockWaitFor(SOCKET h, bool bWrite, int nTimeOut) {
    return WaitFor(h, bWrite, nTimeOut, nullptr);
}

bool SockConnectWithin(SOCKET h, const sockaddr_in& in, int nTimeOut) {
    const sockaddr* addr = reinterpret_cast<const sockaddr*>(&in);
    // A time-out of zero or less means a plain blocking connect, with the system's own time limit.
    if (nTimeOut <= 0) return ::connect(h, addr, sizeof in) == 0;
    u_long on = 1, off = 0;
    // Made nonblocking so that connect returns WSAEWOULDBLOCK at once, and the wait below applies
    // the time-out.
    if (ioctlsocket(h, FIONBIO, &on) != 0) return false;
    bool ok = ::connect(h, addr, sizeof in) == 0;
    int err = ok ? 0 : WSAGetLastError();
    if (!ok && err == WSAEWOULDBLOCK) {
        bool bFailed = false;
        if (WaitFor(h, true, nTimeOut, &bFailed)) {
            int len = sizeof err;
            err = 0;
            // SO_ERROR holds the outcome of the pending connect.
            if (getsockopt(h, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
                err = WSAGetLastError();
            }
            // In the error set but with no code given, the connect counts as refused.
            if (bFailed && err == 0) err = WSAECONNREFUSED;
            ok = err == 0;
        } else {
            err = WSAETIMEDOUT;
        }
    }
    // The socket is made blocking again on every path. The error is set after this call, so a
    // caller reading SockLastError sees the connect's result rather than the ioctl's.
    ioctlsocket(h, FIONBIO, &off);
    WSASetLastError(err);
    return ok;
}

bool SockSetTimeOut(SOCKET h, bool bRecv, int nTimeOut) {
    // Windows takes these time-outs as a DWORD of milliseconds, not a timeval.
    DWORD ms = static_cast<DWORD>(nTimeOut);
    return setsockopt(h, SOL_SOCKET, bRecv ? SO_RCVTIMEO : SO_SNDTIMEO,
                      reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

bool SockGetRecvTimeOut(SOCKET h, int& nTimeOut) {
    DWORD ms = 0;
    int len = sizeof ms;
    if (getsockopt(h, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&ms), &len) != 0) {
        return false;
    }
    nTimeOut = static_cast<int>(ms);
    return true;
}

bool SockHasUnreadBytes(SOCKET h) {
    if (!WaitFor(h, false, 0, nullptr)) return false;
    // Readable: a byte is there, or the peer has closed (recv gives 0).
    char c;
    // A peek consumes nothing; only a failing recv (-1) gives false.
    return ::recv(h, &c, 1, MSG_PEEK) >= 0;
}

SOCKET SockAccept(SOCKET h, sockaddr_in* pAddr) {
    int len = sizeof(sockaddr_in);
    // The length is passed only when an address is wanted.
    return ::accept(h, reinterpret_cast<sockaddr*>(pAddr), pAddr ? &len : nullptr);
}

bool SockSetReuse(SOCKET h) {
    BOOL on = TRUE;
    return setsockopt(h, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) ==
           0;
}

int SockLastError() {
    return WSAGetLastError();
}

void SockSetLastError(int err) {
    WSASetLastError(err);
}

bool SockErrorIsAborted(int err) {
    return err == WSAECONNRESET || err == WSAEINTR;
}

bool SockErrorIsTimeOut(int err) {
    // Zero, would-block and in-progress are treated the same as WSAETIMEDOUT.
    return err == 0 || err == WSAEWOULDBLOCK || err == WSAETIMEDOUT || err == WSAEINPROGRESS;
}

std::string SockErrorText(int err) {
    char buf[256] = {0};
    // n is the count of characters written, 0 when the system has no text for err.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(err), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                             buf, sizeof buf, nullptr);
    std::string text(buf, n);
    // Trailing line breaks and periods are removed, so "...the remote host.\r\n" ends at "host".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) text = "socket error " + std::to_string(err);
    // The text is never empty here; its first letter is lowered.
    text[0] = static_cast<char>(tolower(static_cast<unsigned char>(text[0])));
    return text;
}
