// CPyDBCore: the DBCore object of the Python module. It keeps the script's
// callables and calls them: tag changes and pushed alarms on the receive
// thread, one hold of the interpreter lock per batch (one read) and never a
// core lock meanwhile; the replay of active alarms on the subscriber's
// thread; state changes on whichever thread made them (the receive thread,
// or a script's thread in a connect or a disconnect). A callable that raises is reported to
// sys.unraisablehook and delivery goes on.
#ifndef QX_PYDBCORE_H
#define QX_PYDBCORE_H

#include <Python.h>

#include <memory>
#include <mutex>
#include <vector>

#include "ChangeQueue.h"
#include "DBCore.h"

struct SStreamRoutes;

// A driver's tag-change callback as the module keeps it: the callable and
// the name objects it is called with, each made once, on first use, by the
// receive thread under the interpreter lock. The driver owns it. A batch
// callback is called once per read with the list of its driver's changes,
// rather than once per change: (tag, value) pairs, or, with an item type
// (a tuple type), items of that type made of (driver, tag, value).
struct SPyTagNotify {
    PyObject* fn = nullptr;  // null when the driver feeds watches only
    bool bBatch = false;
    PyTypeObject* itemType = nullptr;
    PyObject* drvName = nullptr;
    std::vector<PyObject*> tagNames;  // by position
    // The driver's watches (see PyStream.h): read with std::atomic_load.
    std::shared_ptr<const SStreamRoutes> routes;
};

// A driver or tag name for a callback, made once; null, no exception left,
// when it cannot be made.
PyObject* NameObj(const CString& name);
// The ten fields of an alarm, as a tuple (what the alarm callables are
// called with); null, no exception left, when they cannot be made.
PyObject* AlarmFields(const S2RtAlarm2& alarm, const char* szTag, const char* szType,
                      const char* szGroup);
// The alarm callback handle of the alarm streams: alarms go to the queues
// of AddAlarmQueue, without the interpreter.
void* AlarmStreamsHandle();

// An empty item of n of a tuple type: tuple itself (null type), or a class
// derived from it, made as tuple's own constructor makes a subtype's.
PyObject* NewTupleItem(PyTypeObject* type, Py_ssize_t n);

// Registers fn (a reference of its own) as drv's callback unless it has one.
// itemType (a reference of its own too) only with bBatch; may be null.
void SetPyTagNotify(CDBDriver& drv, PyObject* fn, bool bBatch = false,
                    PyTypeObject* itemType = nullptr);
// Sends drv's changes of the tags at pos to q as well (a watch), or no
// longer (null pos). Interpreter lock held.
void RouteToQueue(CDBDriver& drv, const std::shared_ptr<CChangeQueue>& q,
                  const std::vector<WORD>* pos);

class CPyDBCore : public CDBCore {
public:
    CPyDBCore() = default;

    void OnNotifyBatch(const CNotifyBatch& batch) override;
    // The replay of _SetRtAlarmNotify: takes the interpreter lock itself.
    void FireRtAlarm(void* fn, const S2RtAlarm2& alarm) override;
    // Takes a reference to the alarm callable; the interpreter lock is not
    // held here, so the module takes it before it subscribes.
    void* RegisterRtAlarmNotify(void* fn) override { return fn; }

    // Interpreter lock held, receive thread ended: lets the alarm and state
    // callables go.
    void ReleaseCallbacks();
    // Adds q to the alarm streams fed from now on, or (!bAdd) takes it out.
    void AddAlarmQueue(const std::shared_ptr<CAlarmQueue>& q, bool bAdd);

private:
    // A batch callback's pairs of one batch, called once the batch is read.
    struct SRun {
        SPyTagNotify* h;
        PyObject* pairs;
    };
    // Interpreter lock held.
    void Deliver(const CNotifyBatch& batch);
    void AddToRun(std::vector<SRun>& runs, CDBDriver& drv, SPyTagNotify& h, WORD pos,
                  const XVariant& value);
    void CallState(PyObject* fn, EDBState state);
    // Interpreter lock held: calls fn with the ten arguments of the alarm;
    // skips the call when they cannot be made.
    void CallRtAlarm(PyObject* fn, const S2RtAlarm2& alarm);
    void CallTagNotify(CDBDriver& drv, SPyTagNotify& h, WORD pos, const XVariant& value);
    // Any thread, no interpreter lock: the alarm to every alarm stream.
    void QueueAlarm(const S2RtAlarm2& alarm);

    typedef std::vector<std::shared_ptr<CAlarmQueue>> SAlarmQueues;
    std::mutex m_alarmQueuesLock;  // writers take turns; readers load
    std::shared_ptr<const SAlarmQueues> m_alarmQueues;
};

#endif  // QX_PYDBCORE_H
