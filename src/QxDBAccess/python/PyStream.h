// The type _Stream of the Python module: the consumer's end of a watch's
// CChangeQueue or of an alarm stream's CAlarmQueue, an asynchronous
// iterator that the asyncio package derives its streams from. Awaiting it gives the next change;
// when none is queued it awaits the future its _wait() method gives, which the subclass resolves
// when woken (its wake callable, called once per batch on the thread that queued, under the
// interpreter lock).
//
// The receive thread queues with no interpreter lock held (RouteChanges);
// the change objects are made by the consumer, on the event loop's thread.
#ifndef QX_PYSTREAM_H
#define QX_PYSTREAM_H

#include <Python.h>

#include <memory>
#include <vector>

#include "ChangeQueue.h"
#include "DBDriver.h"
#include "NotifyBatch.h"

// Adds the type to the module; false with an exception set.
bool AddStreamType(PyObject* module);
// The queue of a watch's _Stream object, or null (TypeError set) for
// anything else.
std::shared_ptr<CChangeQueue> StreamQueue(PyObject* obj);
// The queue of an alarm stream's _Stream object, or null (TypeError set).
std::shared_ptr<CAlarmQueue> AlarmQueue(PyObject* obj);
// Gives the stream the names of its changes: the driver's, and the tags'
// at pos (positions in the driver). Interpreter lock held.
bool SetStreamNames(PyObject* obj, const CDBDriver& drv, const std::vector<WORD>& pos);

// A driver's watches: which queues each tag's changes go to. Replaced
// whole, never changed in place, so that the receive thread reads it with
// one atomic load per batch.
struct SStreamRoutes {
    std::vector<std::shared_ptr<CChangeQueue>> queues;
    std::vector<std::vector<WORD>> byPos;  // tag position -> indices into queues
};

// For its life, queues filled on this thread (a script's, not a receive
// thread; interpreter lock not held) wake their consumer as any thread of
// the interpreter takes the lock: the receive threads' kept thread state
// (EnterPython) is theirs alone.
class CScriptThreadQueues {
public:
    CScriptThreadQueues();
    ~CScriptThreadQueues();

private:
    bool m_bWas;
};

// Receive thread, no interpreter lock: queues the batch's changes of
// drivers that have watches. bGoOn as for CChangeQueue::Put.
void RouteChanges(const CNotifyBatch& batch, const std::function<bool()>& bGoOn);

#endif  // QX_PYSTREAM_H
