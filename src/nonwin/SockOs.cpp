// BSD sockets.
#include "SockOs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

SOCKET SockOpen(int nType) {
    return ::socket(AF_INET, nType, 0);
}

void SockClose(SOCKET h) {
    ::close(h);
}

void SockShutdown(SOCKET h) {
    // close() alone does not wake a thread blocked in recv on Linux.
    ::shutdown(h, SHUT_RDWR);
}

int SockSend(SOCKET h, const void* p, int n, int nFlags) {
    ssize_t r;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE; a
        // send interrupted by a signal is retried.
        r = ::send(h, p, static_cast<size_t>(n), nFlags | MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

int SockRecv(SOCKET h, void* p, int n, int nFlags) {
    ssize_t r;
    do {
        r = ::recv(h, p, static_cast<size_t>(n), nFlags);
    } while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

// True when poll reports the socket ready, which includes an error or hang-up flagged on it; false
// on time-out or a failed poll. After an interruption the wait resumes with what is left of the
// steady-clock deadline: 500 ms interrupted after 200 ms polls again for 300.
bool SockWaitFor(SOCKET h, bool bWrite, int nTimeOut) {
    pollfd pfd;
    pfd.fd = h;
    pfd.events = bWrite ? POLLOUT : POLLIN;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeOut);
    for (;;) {
        pfd.revents = 0;
        int r = poll(&pfd, 1, nTimeOut);
        if (r >= 0 || errno != EINTR) return r > 0;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        nTimeOut = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
}

bool SockConnectWithin(SOCKET h, const sockaddr_in& in, int nTimeOut) {
    const sockaddr* addr = reinterpret_cast<const sockaddr*>(&in);
    // No bound means a plain blocking connect. A retry after EINTR can find the first attempt
    // already done, which EISCONN reports and which counts as success.
    if (nTimeOut <= 0) {
        int r;
        do {
            r = ::connect(h, addr, sizeof in);
        } while (r != 0 && errno == EINTR);
        return r == 0 || errno == EISCONN;
    }
    // With a bound the socket is made non-blocking so that connect returns at once with
    // EINPROGRESS; the outcome is read from SO_ERROR once the socket turns writable.
    int flags = fcntl(h, F_GETFL, 0);
    if (flags < 0 || fcntl(h, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    bool ok = ::connect(h, addr, sizeof in) == 0;
    int err = ok ? 0 : errno;
    if (!ok && (err == EINPROGRESS || err == EINTR)) {
        if (SockWaitFor(h, true, nTimeOut)) {
            socklen_t len = sizeof err;
            err = 0;
            if (getsockopt(h, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            ok = err == 0;
        } else {
            err = ETIMEDOUT;
        }
    }
    // The original flags come back in every case, and errno is set last because fcntl may change
    // it: a caller sees ETIMEDOUT on time-out, or else the connect's own error.
    fcntl(h, F_SETFL, flags);
    errno = err;
    return ok;
}

bool SockSetTimeOut(SOCKET h, bool bRecv, int nTimeOut) {
    timeval tv;
    // 1500 ms becomes 1 s and 500000 µs; 0 clears the bound.
    tv.tv_sec = nTimeOut / 1000;
    tv.tv_usec = (nTimeOut % 1000) * 1000;
    return setsockopt(h, SOL_SOCKET, bRecv ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool SockGetRecvTimeOut(SOCKET h, int& nTimeOut) {
    timeval tv;
    socklen_t len = sizeof tv;
    if (getsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) return false;
    nTimeOut = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    return true;
}

bool SockHasUnreadBytes(SOCKET h) {
    char c;
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps the peek from blocking whatever the socket's mode, and the peeked
        // byte stays queued for the next read. Any other error, such as a reset, also gives false.
        n = ::recv(h, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n >= 0;  // a byte, or 0 for a closed peer; -1 with EAGAIN when none
}

SOCKET SockAccept(SOCKET h, sockaddr_in* pAddr) {
    SOCKET r;
    do {
        socklen_t len = sizeof(sockaddr_in);
        r = ::accept(h, reinterpret_cast<sockaddr*>(pAddr), pAddr ? &len : nullptr);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool SockSetReuse(SOCKET h) {
    int on = 1;
    return setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

int SockLastError() {
    return errno;
}

void SockSetLastError(int err) {
    errno = err;
}

bool SockErrorIsAborted(int err) {
    return err == ECONNABORTED || err == EINTR;
}

// EAGAIN is what a receive reports when its SO_RCVTIMEO bound runs out; 0 is counted as a time-out
// too.
bool SockErrorIsTimeOut(int err) {
    return err == 0 || err == EINPROGRESS || err == ETIMEDOUT || err == EAGAIN;
}

// strerror's text with its first letter lowered: "Connection refused" becomes "connection
// refused".
std::string SockErrorText(int err) {
    std::string text = strerror(err);
    if (!text.empty()) text[0] = static_cast<char>(tolower(static_cast<unsigned char>(text[0])));
    return text;
}
