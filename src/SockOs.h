// The operating system's side of the socket classes: the few calls in which
// BSD sockets and Windows Sockets differ. Each retries what a signal cuts
// short, and none raises a signal for a closed peer.
#ifndef QX_SOCKOS_H
#define QX_SOCKOS_H

#include <string>

#include "SockTypes.h"

// An IPv4 socket of nType; INVALID_SOCKET on failure.
SOCKET SockOpen(int nType);
void SockClose(SOCKET h);
// Ends both directions without releasing the handle, so that a thread
// blocked in a receive on it returns.
void SockShutdown(SOCKET h);
int SockSend(SOCKET h, const void* p, int n, int nFlags);
int SockRecv(SOCKET h, void* p, int n, int nFlags);
// Waits up to nTimeOut ms for h to become readable (or writable); false on
// time-out or failure.
bool SockWaitFor(SOCKET h, bool bWrite, int nTimeOut);
// Connects within nTimeOut ms (0 or less: the system's own bound). On
// failure SockLastError() tells why; a wait that ran out reads as a time-out.
bool SockConnectWithin(SOCKET h, const sockaddr_in& in, int nTimeOut);
bool SockSetTimeOut(SOCKET h, bool bRecv, int nTimeOut);
bool SockGetRecvTimeOut(SOCKET h, int& nTimeOut);
// Whether a byte waits to be read or the peer has closed.
bool SockHasUnreadBytes(SOCKET h);
SOCKET SockAccept(SOCKET h, sockaddr_in* pAddr);
bool SockSetReuse(SOCKET h);

// The error of the last failed call on this thread, and setting it.
int SockLastError();
void SockSetLastError(int err);
// A connection that was gone before accept took it: accept again.
bool SockErrorIsAborted(int err);
// No error, or one that means no answer came in time.
bool SockErrorIsTimeOut(int err);
// The system's text for err, starting in lower case.
std::string SockErrorText(int err);

#endif  // QX_SOCKOS_H
