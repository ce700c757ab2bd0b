// XTEvent: an unnamed auto-reset event; XThread: thread start.
#ifndef QX_WIN_XTEVENT_H
#define QX_WIN_XTEVENT_H

#include "wintypes.h"

class XTEvent {
public:
    XTEvent() : m_hEvent(nullptr) {}
    ~XTEvent() { Close(); }
    XTEvent(const XTEvent&) = delete;
    XTEvent& operator=(const XTEvent&) = delete;

    void Create();
    void Signal();
    // One wait of at most dwMilliseconds; true when signalled.
    bool Wait(DWORD dwMilliseconds);
    void Close();

private:
    HANDLE m_hEvent;
};

typedef HANDLE qxthread_t;
// Starts start_rtn(arg) on a new thread: detached (its handle closed at
// once), or joinable with its handle in *pThread when pThread is given.
// Returns 0 on success.
int qxthread_create(void* (*start_rtn)(void*), void* arg, qxthread_t* pThread = nullptr);
// Waits for the thread and closes its handle.
int qxthread_join(qxthread_t thread);
// Lets a joinable thread run out without being joined: closes its handle.
int qxthread_detach(qxthread_t thread);

#endif  // QX_WIN_XTEVENT_H
