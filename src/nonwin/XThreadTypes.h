// The POSIX types behind XTEvent and thread start.
#ifndef QX_NONWIN_XTHREADTYPES_H
#define QX_NONWIN_XTHREADTYPES_H

#include <pthread.h>
#include <semaphore.h>

#include "wintypes.h"

typedef sem_t XEventHandle;
typedef pthread_t qxthread_t;

// Timed wait on a semaphore: the realtime clock now plus dwMilliseconds.
// Returns sem_timedwait's result.
int sem_timedwait_millsecs(sem_t* sem, DWORD dwMilliseconds);

#endif  // QX_NONWIN_XTHREADTYPES_H
