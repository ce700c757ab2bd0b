// XTEvent: an auto-reset event; XThread: thread start. The system's side is
// in nonwin/ (a POSIX semaphore, POSIX threads) and win/ (an unnamed
// auto-reset event, Windows threads).
#ifndef QX_XTEVENT_H
#define QX_XTEVENT_H

#include "XThreadTypes.h"
#include "wintypes.h"

class XTEvent {
public:
    XTEvent() : m_bCreate(false) {}
    ~XTEvent() { Close(); }
    XTEvent(const XTEvent&) = delete;
    XTEvent& operator=(const XTEvent&) = delete;

    void Create();
    void Signal();
    // One wait of at most dwMilliseconds; true when signalled.
    bool Wait(DWORD dwMilliseconds);
    void Close();

private:
    XEventHandle m_sem;  // the semaphore, or the Windows event
    bool m_bCreate;
};

// Starts start_rtn(arg) on a new thread: detached, or joinable with its
// handle in *pThread when pThread is given. Returns 0 on success.
int qxthread_create(void* (*start_rtn)(void*), void* arg, qxthread_t* pThread = nullptr);
int qxthread_join(qxthread_t thread);
// Lets a joinable thread run out without being joined.
int qxthread_detach(qxthread_t thread);

#endif  // QX_XTEVENT_H
