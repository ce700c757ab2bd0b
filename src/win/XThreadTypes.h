// The Windows types behind XTEvent and thread start: an event handle, and a
// thread handle that joining or detaching closes.
#ifndef QX_WIN_XTHREADTYPES_H
#define QX_WIN_XTHREADTYPES_H

#include "wintypes.h"

typedef HANDLE XEventHandle;
typedef HANDLE qxthread_t;

#endif  // QX_WIN_XTHREADTYPES_H
