/*
 * Carries each notify batch from the receive thread (and state changes and alarm replays from
 * other threads) to the script. Watch queues and alarm-stream queues are fed first, without the
 * interpreter. Only a batch holding an item for a Python callable takes the interpreter lock:
 * through EnterPython on the receive thread, through PyGILState_Ensure elsewhere. Deliver then
 * calls per-change callbacks at once and gathers batch callbacks' items into one list per handle,
 * called after the batch. A driver's route table and the alarm-queue list are copy-on-write:
 * writers copy under a mutex and publish with std::atomic_store, and readers take a snapshot with
 * std::atomic_load.
 */
#include "PyDBCore.h"

#include <ctime>
#include <mutex>

#include "PyDelivery.h"
#include "PyStream.h"
#include "PyValue.h"

namespace {

// Any thread, lock held or not: the driver's last reference went.
// PyGILState_Ensure takes the lock only when this thread lacks it.
void ReleasePyTagNotify(void* p) {
    // p is the SPyTagNotify that SetPyTagNotify or RouteToQueue registered together with this
    // function.
    SPyTagNotify* h = static_cast<SPyTagNotify*>(p);
    // Past the interpreter's exit the objects are gone with it.
    if (PythonDeliveryStopped()) {
        delete h;
        return;
    }
    // Every field may be null: a watches-only handle has no fn, itemType is optional, and the
    // names are made only on first use.
    PyGILState_STATE s = PyGILState_Ensure();
    Py_XDECREF(h->fn);
    Py_XDECREF(reinterpret_cast<PyObject*>(h->itemType));
    Py_XDECREF(h->drvName);
    // Positions never named stay null after the resize in TagNameObj.
    for (PyObject* o : h->tagNames)
        Py_XDECREF(o);
    PyGILState_Release(s);
    delete h;
}

// Converts seconds since the epoch to a local datetime; tm_year counts from 1900 and tm_mon from
// 0, hence the additions. Returns null, with no exception set, when localtime_r fails.
PyObject* LocalDateTime(uint32_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (localtime_r(&tt, &tm) == nullptr) return nullptr;
    return NewDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec);
}

// The name objects a callback is called with, made once each; null (no
// exception left) when one cannot be made.
PyObject* DrvNameObj(CDBDriver& drv, SPyTagNotify& h) {
    // A failed NameObj leaves the cache null, so the next call tries again.
    if (h.drvName == nullptr) h.drvName = NameObj(drv.m_strDriver);
    return h.drvName;
}

PyObject* TagNameObj(CDBDriver& drv, SPyTagNotify& h, WORD pos) {
    // Grows to the driver's tag count at once, so later positions need no resize; a position past
    // the count still fits, e.g. count 10 and pos 12 grow it to 13.
    if (h.tagNames.size() <= pos)
        h.tagNames.resize(drv.GetTagCount() > pos ? drv.GetTagCount() : pos + 1u);
    PyObject*& tagName = h.tagNames[pos];
    if (tagName == nullptr) tagName = NameObj(drv.TagName(pos));
    return tagName;
}

// Calls fn with the n arguments; an exception it raises is reported to
// sys.unraisablehook and left no further.
void CallReporting(PyObject* fn, PyObject* const* args, size_t n) {
    Py_INCREF(fn);  // the callable may drop what holds it
#ifdef Py_LIMITED_API
    // No vectorcall in the limited API of 3.8: an argument tuple.
    PyObject* res = nullptr;
    // PyTuple_SetItem steals a reference, so each argument is increfed first, and dropping the
    // tuple releases them. When PyTuple_New fails, res stays null and its exception is reported
    // below.
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(n));
    if (tuple != nullptr) {
        for (size_t i = 0; i < n; i++) {
            Py_INCREF(args[i]);
            PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), args[i]);
        }
        res = PyObject_Call(fn, tuple, nullptr);
        Py_DECREF(tuple);
    }
#elif PY_VERSION_HEX >= 0x03090000
    PyObject* res = PyObject_Vectorcall(fn, args, n, nullptr);
#else
    PyObject* res = _PyObject_Vectorcall(fn, args, n, nullptr);
#endif
    // A null result means an exception is set; PyErr_WriteUnraisable reports and clears it, so the
    // next callback starts with none pending.
    if (res == nullptr) {
        PyErr_WriteUnraisable(fn);
    } else {
        Py_DECREF(res);
    }
    Py_DECREF(fn);
}

// Writers of a driver's routes take turns; the receive thread reads them
// without a lock.
std::mutex g_routesLock;

}  // namespace

// A driver or tag name for a callback, made once; on Windows from its
// UTF-16 form, as wide-character text. Null, no exception left, when it
// cannot be made.
PyObject* NameObj(const CString& name) {
    PyObject* obj = nullptr;
#ifdef _WIN32
    size_t n = 0;
    // ToUtf16 hands back a new[] buffer and its length in n; it is freed here once the string is
    // made.
    unsigned short* w = ToUtf16(name.c_str(), n, name.size());
    if (w != nullptr) {
        obj =
            PyUnicode_FromWideChar(reinterpret_cast<const wchar_t*>(w), static_cast<Py_ssize_t>(n));
        delete[] w;
    }
#else
    CT2UTF8 utf8(name.c_str());
    // With "replace", bytes that are not UTF-8 become replacement characters instead of failing
    // the decode.
    obj = PyUnicode_DecodeUTF8(utf8.c_str(), static_cast<Py_ssize_t>(utf8.size()), "replace");
#endif
    if (obj == nullptr) PyErr_Clear();
    return obj;
}

PyObject* NewTupleItem(PyTypeObject* type, Py_ssize_t n) {
    // A subtype is allocated through its own tp_alloc slot, looked up with PyType_GetSlot, with n
    // as the item count; null when the type has no such slot.
    if (type == nullptr || type == &PyTuple_Type) return PyTuple_New(n);
    allocfunc alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    return alloc != nullptr ? alloc(type, n) : nullptr;
}

void RouteToQueue(CDBDriver& drv, const std::shared_ptr<CChangeQueue>& q,
                  const std::vector<WORD>* pos) {
    SPyTagNotify* h = static_cast<SPyTagNotify*>(drv.m_tagNotifyFn.load());
    // A driver with no handle gets one, with no callable, only when a watch is added; a removal
    // has nothing to remove from.
    if (h == nullptr) {
        if (pos == nullptr) return;
        h = new SPyTagNotify;  // watches only: no callable
        // SetTagNotifyFn can refuse when a handle is already registered; then ours is deleted and
        // the registered one is loaded.
        if (!drv.SetTagNotifyFn(h, ReleasePyTagNotify)) delete h;
        h = static_cast<SPyTagNotify*>(drv.m_tagNotifyFn.load());
        if (h == nullptr) return;
    }
    std::lock_guard<std::mutex> lock(g_routesLock);
    std::shared_ptr<const SStreamRoutes> old = std::atomic_load(&h->routes);
    auto r = old ? std::make_shared<SStreamRoutes>(*old) : std::make_shared<SStreamRoutes>();
    size_t k = 0;
    while (k < r->queues.size() && r->queues[k] != q)
        k++;
    // Each queue index above k moves down by one: with queues A, B, C and B removed (k=1), a
    // position's list {0,1,2} becomes {0,1}. Walking backwards keeps an erase from skipping the
    // next entry.
    if (k < r->queues.size()) {  // out first; in again with its tags now
        r->queues.erase(r->queues.begin() + static_cast<ptrdiff_t>(k));
        for (std::vector<WORD>& to : r->byPos) {
            for (size_t i = to.size(); i-- > 0;) {
                if (to[i] == k) {
                    to.erase(to.begin() + static_cast<ptrdiff_t>(i));
                } else if (to[i] > k) {
                    to[i]--;
                }
            }
        }
    }
    if (pos != nullptr) {
        const WORD idx = static_cast<WORD>(r->queues.size());
        r->queues.push_back(q);
        for (WORD p : *pos) {
            if (r->byPos.size() <= p) r->byPos.resize(p + 1u);
            std::vector<WORD>& to = r->byPos[p];
            // idx is always the last index pushed in this call, so a position listed twice in pos
            // gets q only once.
            if (to.empty() || to.back() != idx) to.push_back(idx);
        }
    }
    std::shared_ptr<const SStreamRoutes> now = r;
    // Readers holding the old snapshot keep it alive until they drop it.
    std::atomic_store(&h->routes, now);
}

void SetPyTagNotify(CDBDriver& drv, PyObject* fn, bool bBatch, PyTypeObject* itemType) {
    SPyTagNotify* h = new SPyTagNotify;
    Py_INCREF(fn);
    h->fn = fn;
    h->bBatch = bBatch;
    Py_XINCREF(itemType);
    h->itemType = itemType;
    // When the driver already has a callback, the references taken for this one are given back.
    if (!drv.SetTagNotifyFn(h, ReleasePyTagNotify)) {
        Py_DECREF(fn);
        Py_XDECREF(itemType);
        delete h;
    }
}

void CPyDBCore::ReleaseCallbacks() {
    // The exchange makes a second call find null. The streams handle is a static address, not a
    // PyObject, so it is never decrefed.
    void* alarmFn = m_rtAlarmNotifyFn.exchange(nullptr);
    if (alarmFn != AlarmStreamsHandle()) Py_XDECREF(static_cast<PyObject*>(alarmFn));
    Py_XDECREF(static_cast<PyObject*>(TakeStateNotifyFn()));
}

// Whether an item of the batch is for a Python callable: watches are fed
// without the interpreter.
static bool NeedsPython(const CNotifyBatch& batch) {
    // A state change always needs Python; an alarm needs it unless it goes to the streams; a tag
    // change only when its handle has a callable.
    for (size_t i = 0; i < batch.Size(); i++) {
        const SNotifyItem& item = batch[i];
        if (item.kind == SNotifyItem::kState) return true;
        if (item.kind == SNotifyItem::kRtAlarm && item.fn != AlarmStreamsHandle()) return true;
        if (item.kind == SNotifyItem::kTagChange &&
            static_cast<SPyTagNotify*>(item.fn)->fn != nullptr)
            return true;
    }
    return false;
}

void CPyDBCore::OnNotifyBatch(const CNotifyBatch& batch) {
    // Watches are fed before any interpreter lock is taken; a blocking put gives up once
    // disconnected or once delivery has stopped.
    RouteChanges(batch, [this] { return m_bConnect.load() && !PythonDeliveryStopped(); });
    for (size_t i = 0; i < batch.Size(); i++) {
        const SNotifyItem& item = batch[i];
        if (item.kind == SNotifyItem::kRtAlarm && item.fn == AlarmStreamsHandle())
            QueueAlarm(item.alarm);
    }
    if (!NeedsPython(batch)) return;
    // EnterPython reuses the receive thread's own thread state between batches; any other thread
    // takes the lock the usual way.
    if (!OnReceiveThread()) {
        // A state change on a script's thread, which let go of the lock.
        if (PythonDeliveryStopped()) return;
        PyGILState_STATE s = PyGILState_Ensure();
        Deliver(batch);
        PyGILState_Release(s);
        return;
    }
    // EnterPython returns false once delivery is stopped or the interpreter is finalizing.
    if (!EnterPython()) return;  // the interpreter is exiting: drop it
    Deliver(batch);
    // A callable that dropped this object has ended the batch.
    LeavePython();
}

void CPyDBCore::Deliver(const CNotifyBatch& batch) {
    // Not a member: a callable may destroy this object.
    std::vector<SRun> runs;
    // The loop stops as soon as a callable has destroyed this object.
    for (size_t i = 0; i < batch.Size() && !DestroyedDuringDelivery(); i++) {
        const SNotifyItem& item = batch[i];
        if (item.kind == SNotifyItem::kRtAlarm) {
            if (item.fn == AlarmStreamsHandle()) continue;  // queued already
            CallRtAlarm(static_cast<PyObject*>(item.fn), item.alarm);
        } else if (item.kind == SNotifyItem::kState) {
            CallState(static_cast<PyObject*>(item.fn), item.state);
        } else {
            SPyTagNotify& h = *static_cast<SPyTagNotify*>(item.fn);
            if (h.fn == nullptr) continue;  // watches only: routed already
            if (h.bBatch) {
                AddToRun(runs, *item.pDriver, h, item.pos, item.value);
            } else {
                CallTagNotify(*item.pDriver, h, item.pos, item.value);
            }
        }
    }
    // Batch callbacks run after every item has been read, in the order their first change
    // appeared; each list is released even when its call is skipped.
    for (SRun& run : runs) {
        if (!DestroyedDuringDelivery()) {
            // drvName is set, since AddToRun opens a run only after DrvNameObj succeeded.
            PyObject* args[2] = {run.h->drvName, run.pairs};
            CallReporting(run.h->fn, args, 2);
        }
        Py_DECREF(run.pairs);
    }
}

void CPyDBCore::AddToRun(std::vector<SRun>& runs, CDBDriver& drv, SPyTagNotify& h, WORD pos,
                         const XVariant& value) {
    PyObject* tagName = TagNameObj(drv, h, pos);
    // A change whose names cannot be made is skipped.
    if (DrvNameObj(drv, h) == nullptr || tagName == nullptr) return;
    SRun* run = nullptr;
    for (SRun& r : runs) {
        if (r.h == &h) {
            run = &r;
            break;
        }
    }
    if (run == nullptr) {
        PyObject* pairs = PyList_New(0);
        if (pairs == nullptr) {
            PyErr_Clear();
            return;
        }
        runs.push_back(SRun{&h, pairs});
        run = &runs.back();
    }
    PyObject* obj = ValueToObjLenient(value);
    PyObject* pair = nullptr;
    if (obj != nullptr && h.itemType != nullptr) {
        // PyTuple_SetItem steals references, so the names are increfed first and obj is nulled
        // once stolen. If the item cannot be made, obj is still owned and is dropped below.
        pair = NewTupleItem(h.itemType, 3);
        if (pair != nullptr) {
            Py_INCREF(h.drvName);
            Py_INCREF(tagName);
            PyTuple_SetItem(pair, 0, h.drvName);
            PyTuple_SetItem(pair, 1, tagName);
            PyTuple_SetItem(pair, 2, obj);
            obj = nullptr;  // the item has it
        }
    } else if (obj != nullptr) {
        // PyTuple_Pack takes references of its own, so obj is still released below.
        pair = PyTuple_Pack(2, tagName, obj);
    }
    Py_XDECREF(obj);
    // A failed conversion, item or append loses just this change, with its exception cleared.
    if (pair == nullptr || PyList_Append(run->pairs, pair) != 0) PyErr_Clear();
    Py_XDECREF(pair);
}

void CPyDBCore::CallState(PyObject* fn, EDBState state) {
    PyObject* name = PyUnicode_FromString(DBStateName(state));
    if (name == nullptr) {
        PyErr_Clear();
        return;
    }
    CallReporting(fn, &name, 1);
    Py_DECREF(name);
}

void CPyDBCore::CallTagNotify(CDBDriver& drv, SPyTagNotify& h, WORD pos, const XVariant& value) {
    PyObject* drvName = DrvNameObj(drv, h);
    PyObject* tagName = TagNameObj(drv, h, pos);
    if (drvName == nullptr || tagName == nullptr) return;
    PyObject* obj = ValueToObjLenient(value);
    if (obj == nullptr) {
        PyErr_Clear();
        return;
    }
    PyObject* args[3] = {drvName, tagName, obj};
    CallReporting(h.fn, args, 3);
    Py_DECREF(obj);
}

void CPyDBCore::FireRtAlarm(void* fn, const S2RtAlarm2& alarm) {
    // An alarm replayed to the streams is queued without the interpreter.
    if (fn == AlarmStreamsHandle()) {
        // The replay, to the alarm streams, on the subscriber's thread.
        CScriptThreadQueues onScriptThread;
        QueueAlarm(alarm);
        return;
    }
    // Runs on the subscriber's thread, so the interpreter lock is taken here.
    if (PythonDeliveryStopped()) return;
    PyGILState_STATE s = PyGILState_Ensure();
    CallRtAlarm(static_cast<PyObject*>(fn), alarm);
    PyGILState_Release(s);
}

PyObject* AlarmFields(const S2RtAlarm2& alarm, const char* szTag, const char* szType,
                      const char* szGroup) {
    PyObject* almtm = LocalDateTime(alarm.almtm);
    // With no event time, the alarm time stands in for it, and the fourth field (1 or 0) says
    // whether an event time was given.
    PyObject* evttm = LocalDateTime(alarm.evttm != 0 ? alarm.evttm : alarm.almtm);
    PyObject* args = nullptr;
    if (almtm != nullptr && evttm != nullptr) {
        // Ten fields: two datetimes, the tag, the flag, type and group texts, level, value, limit
        // and status.
        args = Py_BuildValue("(OOsissiddi)", almtm, evttm, szTag, alarm.evttm != 0 ? 1 : 0, szType,
                             szGroup, static_cast<int>(alarm.level), alarm.value, alarm.limit,
                             static_cast<int>(alarm.status));
    }
    Py_XDECREF(almtm);
    Py_XDECREF(evttm);
    if (args == nullptr) PyErr_Clear();  // a text that is not UTF-8, a time out of range
    return args;
}

void CPyDBCore::CallRtAlarm(PyObject* fn, const S2RtAlarm2& alarm) {
    PyObject* args =
        AlarmFields(alarm, AlarmText(m_tagList, alarm.tid), AlarmText(m_textList, alarm.type),
                    AlarmText(m_textList, alarm.grp));
    if (args == nullptr) return;
    Py_INCREF(fn);  // the callable may drop this object
    PyObject* res = PyObject_Call(fn, args, nullptr);
    if (res == nullptr) {
        PyErr_WriteUnraisable(fn);
    } else {
        Py_DECREF(res);
    }
    Py_DECREF(fn);
    Py_DECREF(args);
}

void* AlarmStreamsHandle() {
    // The address of a function-local static is unique and is never a PyObject; callers compare
    // handles to it by identity.
    static char s_handle;
    return &s_handle;
}

void CPyDBCore::AddAlarmQueue(const std::shared_ptr<CAlarmQueue>& q, bool bAdd) {
    std::lock_guard<std::mutex> lock(m_alarmQueuesLock);
    auto old = std::atomic_load(&m_alarmQueues);
    auto now = old ? std::make_shared<SAlarmQueues>(*old) : std::make_shared<SAlarmQueues>();
    // Every copy of q is removed first, so adding it again never duplicates it, and !bAdd only
    // removes.
    for (size_t i = now->size(); i-- > 0;) {
        if ((*now)[i] == q) now->erase(now->begin() + static_cast<ptrdiff_t>(i));
    }
    if (bAdd) now->push_back(q);
    std::shared_ptr<const SAlarmQueues> publish = now;
    std::atomic_store(&m_alarmQueues, publish);
}

void CPyDBCore::QueueAlarm(const S2RtAlarm2& alarm) {
    std::shared_ptr<const SAlarmQueues> queues = std::atomic_load(&m_alarmQueues);
    // With no alarm streams, the text lookups are skipped.
    if (!queues || queues->empty()) return;
    // The texts are looked up once; each queue copies the entry into its own slot through the get
    // function.
    SAlarmEntry entry;
    entry.rec = alarm;
    entry.tag = AlarmText(m_tagList, alarm.tid);
    entry.type = AlarmText(m_textList, alarm.type);
    entry.group = AlarmText(m_textList, alarm.grp);
    for (const auto& q : *queues) {
        q->Put(
            1, [](size_t, SAlarmEntry& to, void* from) { to = *static_cast<SAlarmEntry*>(from); },
            &entry, [this] { return m_bConnect.load() && !PythonDeliveryStopped(); });
    }
}
