/*
 * Wraps a Windows auto-reset event that starts unsignalled, and starts threads through
 * _beginthreadex. Signal, Wait and Close act only once Create has succeeded, and Close marks the
 * event as gone. qxthread_create puts the routine and its argument on the heap for ThreadMain. The
 * handle is either handed back for a later join or detach, each of which closes it, or closed at
 * once.
 */
#include "XTEvent.h"

#include <process.h>

void XTEvent::Create() {
    if (!m_bCreate) {
        m_sem = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_bCreate = m_sem != nullptr;
    }
}

void XTEvent::Signal() {
    if (m_bCreate) SetEvent(m_sem);
}

bool XTEvent::Wait(DWORD dwMilliseconds) {
    if (!m_bCreate) return false;
    return WaitForSingleObject(m_sem, dwMilliseconds) == WAIT_OBJECT_0;
}

void XTEvent::Close() {
    if (m_bCreate) {
        CloseHandle(m_sem);
        m_bCreate = false;
    }
}

namespace {

struct SThreadStart {
    void* (*start_rtn)(void*);
    void* arg;
};

unsigned __stdcall ThreadMain(void* p) {
    // The thread copies the start block and frees it before running the routine. If the thread
    // fails to start, qxthread_create frees it instead.
    SThreadStart start = *static_cast<SThreadStart*>(p);
    delete static_cast<SThreadStart*>(p);
    start.start_rtn(start.arg);
    return 0;
}

}  // namespace

int qxthread_create(void* (*start_rtn)(void*), void* arg, qxthread_t* pThread) {
    SThreadStart* start = new SThreadStart{start_rtn, arg};
    // _beginthreadex rather than CreateThread: the C runtime's per-thread
    // state is set up and freed with the thread.
    uintptr_t h = _beginthreadex(nullptr, 0, ThreadMain, start, 0, nullptr);
    if (h == 0) {
        delete start;
        return -1;
    }
    if (pThread) {
        *pThread = reinterpret_cast<HANDLE>(h);
    } else {
        CloseHandle(reinterpret_cast<HANDLE>(h));
    }
    return 0;
}

int qxthread_join(qxthread_t thread) {
    DWORD r = WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return r == WAIT_OBJECT_0 ? 0 : -1;
}

int qxthread_detach(qxthread_t thread) {
    return CloseHandle(thread) ? 0 : -1;
}
