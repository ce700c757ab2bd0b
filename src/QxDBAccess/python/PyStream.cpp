#include "PyStream.h"

#include <atomic>
#include <mutex>
#include <new>

#include "PyDBCore.h"
#include "PyDelivery.h"
#include "PyValue.h"

namespace {

// What the wake function of a queue calls: the stream's wake callable,
// taken under the interpreter lock, so that a stream going away can let go
// of it safely.
struct SWaker {
    PyObject* fn = nullptr;
};

struct SStream {
    std::shared_ptr<CStreamQueueBase> base;  // the queue, whatever it holds
    std::shared_ptr<CChangeQueue> q;         // a watch's
    std::shared_ptr<CAlarmQueue> aq;         // an alarm stream's
    std::shared_ptr<SWaker> waker;
    PyTypeObject* itemType = nullptr;  // a tuple type of three; null: tuple
    PyObject* drvName = nullptr;
    std::vector<PyObject*> names;  // by tag position
    // Items handed out, each with a reference of the pool's own: once the
    // script has let go of one, it is filled again in place (as zip() reuses
    // its result tuple), which spares an allocation and a deallocation.
    std::vector<PyObject*> pool;
    size_t nPoolAt = 0;
    size_t nPoolMax = 0;
    CChangeFifo taken;  // _take_all's, reused
};

struct StreamObj {
    PyObject_HEAD SStream* s;
};

// Set while this thread, holding the interpreter lock, closes a queue: its
// wake then calls straight in.
thread_local bool t_bHoldsLock = false;
// Set while a script's thread (not a receive thread) queues: its wake takes
// the lock as any thread of the interpreter does, keeping no state of its
// own past the call.
thread_local bool t_bScriptThread = false;

PyTypeObject* g_pStreamType = nullptr;

SStream* S(PyObject* self) {
    return reinterpret_cast<StreamObj*>(self)->s;
}

void Wake(const std::shared_ptr<SWaker>& waker) {
    if (t_bScriptThread && !t_bHoldsLock) {
        if (PythonDeliveryStopped()) return;
        PyGILState_STATE st = PyGILState_Ensure();
        t_bHoldsLock = true;
        Wake(waker);
        t_bHoldsLock = false;
        PyGILState_Release(st);
        return;
    }
    const bool bEnter = !t_bHoldsLock;
    if (bEnter && !EnterPython()) return;  // the interpreter is exiting
    PyObject* fn = waker->fn;
    if (fn != nullptr) {
        Py_INCREF(fn);
        PyObject* res = PyObject_CallObject(fn, nullptr);
        if (res == nullptr) {
            PyErr_WriteUnraisable(fn);
        } else {
            Py_DECREF(res);
        }
        Py_DECREF(fn);
    }
    if (bEnter) LeavePython();
}

void InheritSend(PyObject* self);

PyObject* Stream_new(PyTypeObject* type, PyObject*, PyObject*) {
    StreamObj* self = reinterpret_cast<StreamObj*>(PyType_GenericAlloc(type, 0));
    if (self == nullptr) return nullptr;
    self->s = new (std::nothrow) SStream;
    if (self->s == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject*>(self);
}

// _Stream(maxsize, overflow, item_type=None)
// _Stream(maxsize, overflow, item_type=None, alarms=False): a watch's
// stream, or with alarms an alarm stream's (items made by calling
// item_type with the ten fields of an alarm).
int Stream_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"maxsize", "overflow", "item_type", "alarms", nullptr};
    Py_ssize_t nMax;
    const char* szOverflow;
    PyObject* itemType = Py_None;
    int bAlarms = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ns|Op:_Stream", const_cast<char**>(kwlist),
                                     &nMax, &szOverflow, &itemType, &bAlarms))
        return -1;
    SStream* s = S(self);
    if (s->base) {
        PyErr_SetString(PyExc_RuntimeError, "the stream is set up already");
        return -1;
    }
    CChangeQueue::EOverflow overflow;
    if (strcmp(szOverflow, "coalesce") == 0) {
        overflow = CChangeQueue::kCoalesce;
    } else if (strcmp(szOverflow, "drop-oldest") == 0) {
        overflow = CChangeQueue::kDropOldest;
    } else if (strcmp(szOverflow, "block") == 0) {
        overflow = CChangeQueue::kBlock;
    } else {
        PyErr_Format(PyExc_ValueError,
                     "overflow must be one of coalesce, drop-oldest, block, not '%s'", szOverflow);
        return -1;
    }
    if (bAlarms && overflow == CChangeQueue::kCoalesce) {
        PyErr_SetString(PyExc_ValueError, "this stream cannot coalesce: its items have no key");
        return -1;
    }
    if (nMax < 1) {
        PyErr_SetString(PyExc_ValueError, "maxsize must be at least 1");
        return -1;
    }
    if (itemType != Py_None) {
        if (!PyType_Check(itemType) ||
            !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(itemType), &PyTuple_Type)) {
            PyErr_SetString(PyExc_TypeError, "item_type must be a tuple type");
            return -1;
        }
        Py_INCREF(itemType);
        s->itemType = reinterpret_cast<PyTypeObject*>(itemType);
    }
    InheritSend(self);
    if (bAlarms) {
        s->aq = std::make_shared<CAlarmQueue>(static_cast<size_t>(nMax), overflow);
        s->base = s->aq;
    } else {
        s->q = std::make_shared<CChangeQueue>(static_cast<size_t>(nMax), overflow);
        s->base = s->q;
        // Two batches' worth: a script that reads batch after batch still
        // holds the one before while the next is made.
        s->nPoolMax = 2 * static_cast<size_t>(nMax) + 64;
    }
    s->waker = std::make_shared<SWaker>();
    std::shared_ptr<SWaker> waker = s->waker;
    s->base->SetWake([waker] { Wake(waker); });
    return 0;
}

void Stream_dealloc(PyObject* self) {
    SStream* s = S(self);
    if (s != nullptr) {
        if (s->base) {
            t_bHoldsLock = true;
            s->base->Close(true);
            t_bHoldsLock = false;
        }
        if (s->waker) Py_CLEAR(s->waker->fn);  // the receive thread takes the lock to read it
        Py_XDECREF(reinterpret_cast<PyObject*>(s->itemType));
        Py_XDECREF(s->drvName);
        for (PyObject* o : s->names)
            Py_XDECREF(o);
        for (PyObject* o : s->pool)
            Py_DECREF(o);
        delete s;
    }
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
    Py_DECREF(type);
}

bool Ready(PyObject* self) {
    if (S(self)->base) return true;
    PyErr_SetString(PyExc_RuntimeError, "the stream was not set up (_Stream.__init__)");
    return false;
}

// An item of the stream's type made of its names and the change.
struct SMake {
    SStream* s;
    PyObject* item;
};

// A new item of three of the stream's type, untracked by the collector: its
// names and a number, text or None make no cycle (the collector would
// untrack it itself, later, after looking at it again and again).
PyObject* NewItem(SStream* s, PyObject* drv, PyObject* tag, PyObject* value) {
#ifdef Py_LIMITED_API
    PyObject* item = NewTupleItem(s->itemType, 3);
    if (item == nullptr) return nullptr;
    PyTuple_SetItem(item, 0, drv);
    PyTuple_SetItem(item, 1, tag);
    PyTuple_SetItem(item, 2, value);
#else
    // Taken from tuple's own free list and given the item type, which has
    // tuple's layout (its objects are freed as tuple frees them).
    PyObject* item = PyTuple_New(3);
    if (item == nullptr) return nullptr;
    if (s->itemType != nullptr) {
        Py_INCREF(s->itemType);
        Py_SET_TYPE(item, s->itemType);
    }
    PyTuple_SET_ITEM(item, 0, drv);
    PyTuple_SET_ITEM(item, 1, tag);
    PyTuple_SET_ITEM(item, 2, value);
#endif
    PyObject_GC_UnTrack(item);
    return item;
}

// An item of the pool that only the pool holds, or null.
PyObject* Reusable(SStream* s) {
    const size_t n = s->pool.size();
    for (size_t k = 0; k < 2 && k < n; k++) {
        PyObject* item = s->pool[s->nPoolAt];
        s->nPoolAt = s->nPoolAt + 1 == n ? 0 : s->nPoolAt + 1;
        if (Py_REFCNT(item) == 1) return item;
    }
    return nullptr;
}

PyObject* Field(PyObject* item, Py_ssize_t i) {
#ifdef Py_LIMITED_API
    return PyTuple_GetItem(item, i);
#else
    return PyTuple_GET_ITEM(item, i);
#endif
}

void SetField(PyObject* item, Py_ssize_t i, PyObject* obj) {
#ifdef Py_LIMITED_API
    PyTuple_SetItem(item, i, obj);  // only the pool holds it
#else
    PyObject* old = PyTuple_GET_ITEM(item, i);
    PyTuple_SET_ITEM(item, i, obj);
    Py_XDECREF(old);
#endif
}

// The change as an item, or null (no exception left) for a value that has
// no object.
inline PyObject* ItemOf(SStream* s, const SChange& c) {
    PyObject* tag = c.pos < s->names.size() ? s->names[c.pos] : nullptr;
    PyObject* drv = s->drvName;
    if (tag == nullptr) tag = Py_None;
    if (drv == nullptr) drv = Py_None;
    // Integers, the common case, without the general conversion.
    PyObject* value =
        c.value.vt == VT_I4 ? PyLong_FromLong(c.value.lVal) : ValueToObjLenient(c.value);
    if (value == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    if (PyObject* item = Reusable(s)) {
        // Fields, not tuples, are what changes: a script cannot tell.
        if (Field(item, 0) != drv) {
            Py_INCREF(drv);
            SetField(item, 0, drv);
        }
        if (Field(item, 1) != tag) {
            Py_INCREF(tag);
            SetField(item, 1, tag);
        }
        SetField(item, 2, value);
        Py_INCREF(item);
        return item;
    }
    Py_INCREF(drv);
    Py_INCREF(tag);
    PyObject* item = NewItem(s, drv, tag, value);
    if (item == nullptr) {
        PyErr_Clear();
        Py_DECREF(drv);
        Py_DECREF(tag);
        Py_DECREF(value);
        return nullptr;
    }
    if (s->pool.size() < s->nPoolMax) {
        Py_INCREF(item);
        s->pool.push_back(item);
    }
    return item;
}

// An alarm as an item: item_type called with its ten fields (a tuple of
// them without one); null, no exception left, when they cannot be made.
PyObject* AlarmItemOf(SStream* s, const SAlarmEntry& a) {
    PyObject* fields = AlarmFields(a.rec, a.tag.c_str(), a.type.c_str(), a.group.c_str());
    if (fields == nullptr || s->itemType == nullptr) return fields;
    PyObject* item = PyObject_Call(reinterpret_cast<PyObject*>(s->itemType), fields, nullptr);
    Py_DECREF(fields);
    if (item == nullptr) PyErr_Clear();
    return item;
}

void MakeAlarm(const SAlarmEntry& a, void* ctx) {
    SMake& m = *static_cast<SMake*>(ctx);
    m.item = AlarmItemOf(m.s, a);
}

void MakeItem(const SChange& c, void* ctx) {
    SMake& m = *static_cast<SMake*>(ctx);
    m.item = ItemOf(m.s, c);
}

// Hands the next item to *result: true; false when none is queued. A
// change whose value has no object is skipped.
bool Pop(SStream* s, PyObject** result) {
    for (;;) {
        SMake m{s, nullptr};
        if (s->aq ? !s->aq->Next(MakeAlarm, &m) : !s->q->Next(MakeItem, &m)) return false;
        if (m.item != nullptr) {
            *result = m.item;
            return true;
        }
    }
}

// 1 with *result the next item; 0 with *result the future to wait on; -1
// with an exception set (the end: StopAsyncIteration, or what closed it).
int Step(PyObject* self, PyObject** result) {
    if (!Ready(self)) return -1;
    SStream* s = S(self);
    if (Pop(s, result)) return 1;
    if (s->base->Closed()) {
        // Nothing is queued once closed: what is there now is all there is.
        if (Pop(s, result)) return 1;
        PyObject* none = PyObject_CallMethod(self, "_stop", nullptr);
        Py_XDECREF(none);
        if (none != nullptr) PyErr_SetNone(PyExc_StopAsyncIteration);
        return -1;
    }
    // The queue wakes the stream when something comes, or on close.
    PyObject* fut = PyObject_CallMethod(self, "_wait", nullptr);
    if (fut == nullptr) return -1;
    *result = fut;
    return 0;
}

PyObject* Stream_self(PyObject* self) {
    Py_INCREF(self);
    return self;
}

PyObject* Stream_iternext(PyObject* self) {
    PyObject* result;
    int r = Step(self, &result);
    if (r <= 0) return r == 0 ? result : nullptr;
    // The value travels inside the exception: a tuple must not become its
    // arguments.
    PyObject* stop = PyObject_CallFunctionObjArgs(PyExc_StopIteration, result, nullptr);
    Py_DECREF(result);
    if (stop != nullptr) {
        PyErr_SetObject(PyExc_StopIteration, stop);
        Py_DECREF(stop);
    }
    return nullptr;
}

#if !defined(Py_LIMITED_API) || Py_LIMITED_API + 0 >= 0x030A0000
#define QX_AM_SEND 1
// The same as iternext, without the exception: what await uses from 3.10.
PySendResult Stream_send(PyObject* self, PyObject*, PyObject** result) {
    int r = Step(self, result);
    return r == 1 ? PYGEN_RETURN : r == 0 ? PYGEN_NEXT : PYGEN_ERROR;
}
#endif

// Classes derived in Python do not inherit am_send before 3.12: without it
// every item would travel inside a StopIteration. Their slot is set on
// their first object.
void InheritSend(PyObject* self) {
#if defined(QX_AM_SEND) && !defined(Py_LIMITED_API) && PY_VERSION_HEX < 0x030C0000
    PyAsyncMethods* am = Py_TYPE(self)->tp_as_async;
    if (am != nullptr && am->am_send == nullptr && am->am_anext == Stream_self) {
        am->am_send = Stream_send;
    }
#else
    (void)self;
#endif
}

// _take_all(first): a list of first and every item queued after it.
// The list of first and the items made of taken's.
template <class T, class F>
PyObject* ListOf(PyObject* first, CFifo<T>& taken, F itemOf) {
    PyObject* out = PyList_New(static_cast<Py_ssize_t>(taken.Size() + 1));
    if (out == nullptr) return nullptr;
    Py_INCREF(first);
    PyList_SetItem(out, 0, first);
    Py_ssize_t n = 1;
    for (size_t i = 0; i < taken.Size(); i++) {
        PyObject* item = itemOf(taken[i]);
        if (item == nullptr) continue;  // a value with no object: skipped
#ifdef Py_LIMITED_API
        PyList_SetItem(out, n++, item);
#else
        PyList_SET_ITEM(out, n++, item);
#endif
    }
    taken.Clear();
    if (n < PyList_Size(out) && PyList_SetSlice(out, n, PyList_Size(out), nullptr) != 0) {
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

// _take_all(first): a list of first and every item queued after it.
PyObject* Stream_take_all(PyObject* self, PyObject* first) {
    if (!Ready(self)) return nullptr;
    SStream* s = S(self);
    if (s->aq) {
        CFifo<SAlarmEntry> taken;
        s->aq->TakeAll(taken);
        return ListOf(first, taken, [s](const SAlarmEntry& a) { return AlarmItemOf(s, a); });
    }
    CChangeFifo& taken = s->taken;
    taken.Clear();
    s->q->TakeAll(taken);
    return ListOf(first, taken, [s](const SChange& c) { return ItemOf(s, c); });
}

PyObject* Stream_close(PyObject* self, PyObject* discard) {
    if (!Ready(self)) return nullptr;
    SStream* s = S(self);
    t_bHoldsLock = true;
    s->base->Close(PyObject_IsTrue(discard) == 1);
    t_bHoldsLock = false;
    // What is left to read is made from here on without the pool.
    std::vector<PyObject*> pool;
    pool.swap(s->pool);
    s->nPoolMax = 0;
    for (PyObject* o : pool)
        Py_DECREF(o);
    Py_RETURN_NONE;
}

// _set_wake(fn): fn() is called, under the interpreter lock, once a waiting
// consumer has something to read (or the stream closed).
PyObject* Stream_set_wake(PyObject* self, PyObject* fn) {
    if (!Ready(self)) return nullptr;
    if (fn != Py_None && !PyCallable_Check(fn)) {
        PyErr_SetString(PyExc_TypeError, "the wake function must be callable");
        return nullptr;
    }
    SWaker& w = *S(self)->waker;
    Py_XINCREF(fn == Py_None ? nullptr : fn);
    PyObject* old = w.fn;
    w.fn = fn == Py_None ? nullptr : fn;
    Py_XDECREF(old);
    Py_RETURN_NONE;
}

Py_ssize_t Stream_len(PyObject* self) {
    return S(self)->base ? static_cast<Py_ssize_t>(S(self)->base->Size()) : 0;
}

PyObject* Stream_get_coalesced(PyObject* self, void*) {
    return PyLong_FromSize_t(S(self)->base ? S(self)->base->Coalesced() : 0);
}

PyObject* Stream_get_dropped(PyObject* self, void*) {
    return PyLong_FromSize_t(S(self)->base ? S(self)->base->Dropped() : 0);
}

PyObject* Stream_get_closed(PyObject* self, void*) {
    return PyBool_FromLong(S(self)->base && S(self)->base->Closed());
}

PyMethodDef Stream_methods[] = {
    {"_take_all", Stream_take_all, METH_O, nullptr},
    {"_close", Stream_close, METH_O, nullptr},
    {"_set_wake", Stream_set_wake, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef Stream_getset[] = {
    {const_cast<char*>("coalesced"), Stream_get_coalesced, nullptr,
     const_cast<char*>("changes given up for a newer one of the same tag"), nullptr},
    {const_cast<char*>("dropped"), Stream_get_dropped, nullptr,
     const_cast<char*>("changes dropped to make room"), nullptr},
    {const_cast<char*>("closed"), Stream_get_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot Stream_slots[] = {
    {Py_tp_doc, const_cast<char*>("the consumer's end of a watch's queue")},
    {Py_tp_new, reinterpret_cast<void*>(Stream_new)},
    {Py_tp_init, reinterpret_cast<void*>(Stream_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Stream_dealloc)},
    {Py_tp_methods, Stream_methods},
    {Py_tp_getset, Stream_getset},
    {Py_tp_iter, reinterpret_cast<void*>(Stream_self)},
    {Py_tp_iternext, reinterpret_cast<void*>(Stream_iternext)},
    {Py_am_await, reinterpret_cast<void*>(Stream_self)},
    {Py_am_aiter, reinterpret_cast<void*>(Stream_self)},
    {Py_am_anext, reinterpret_cast<void*>(Stream_self)},
#if !defined(Py_LIMITED_API) || Py_LIMITED_API + 0 >= 0x030A0000
    {Py_am_send, reinterpret_cast<void*>(Stream_send)},
#endif
    {Py_mp_length, reinterpret_cast<void*>(Stream_len)},
    {0, nullptr},
};

PyType_Spec Stream_spec = {"QxDBAccess._Stream", sizeof(StreamObj), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, Stream_slots};

}  // namespace

CScriptThreadQueues::CScriptThreadQueues() : m_bWas(t_bScriptThread) {
    t_bScriptThread = true;
}

CScriptThreadQueues::~CScriptThreadQueues() {
    t_bScriptThread = m_bWas;
}

bool AddStreamType(PyObject* module) {
    PyObject* type = PyType_FromSpec(&Stream_spec);
    if (type == nullptr) return false;
    Py_INCREF(type);
    if (PyModule_AddObject(module, "_Stream", type) < 0) {
        Py_DECREF(type);
        Py_DECREF(type);
        return false;
    }
    g_pStreamType = reinterpret_cast<PyTypeObject*>(type);
    return true;
}

std::shared_ptr<CChangeQueue> StreamQueue(PyObject* obj) {
    if (g_pStreamType == nullptr || !PyObject_TypeCheck(obj, g_pStreamType) || !S(obj)->q) {
        PyErr_SetString(PyExc_TypeError, "expected a set-up _Stream of changes");
        return nullptr;
    }
    return S(obj)->q;
}

std::shared_ptr<CAlarmQueue> AlarmQueue(PyObject* obj) {
    if (g_pStreamType == nullptr || !PyObject_TypeCheck(obj, g_pStreamType) || !S(obj)->aq) {
        PyErr_SetString(PyExc_TypeError, "expected a set-up _Stream of alarms");
        return nullptr;
    }
    return S(obj)->aq;
}

bool SetStreamNames(PyObject* obj, const CDBDriver& drv, const std::vector<WORD>& pos) {
    SStream* s = S(obj);
    if (s->drvName == nullptr) {
        s->drvName = NameObj(drv.m_strDriver);
        if (s->drvName == nullptr) return false;
    }
    for (WORD p : pos) {
        if (s->names.size() <= p) s->names.resize(p + 1u, nullptr);
        if (s->names[p] == nullptr) s->names[p] = NameObj(drv.TagName(p));
        if (s->names[p] == nullptr) return false;
    }
    return true;
}

namespace {

void CopyPicked(size_t i, SChange& c, void* ctx) {
    const SNotifyItem* item = (*static_cast<std::vector<const SNotifyItem*>*>(ctx))[i];
    c.pos = item->pos;
    c.value = item->value;
}

}  // namespace

void RouteChanges(const CNotifyBatch& batch, const std::function<bool()>& bGoOn) {
    // Reused from batch to batch: a steady stream allocates nothing here.
    thread_local std::vector<const SNotifyItem*> picked;
    thread_local std::vector<std::pair<SPyTagNotify*, std::shared_ptr<const SStreamRoutes>>> seen;
    seen.clear();
    for (size_t i = 0; i < batch.Size(); i++) {
        const SNotifyItem& item = batch[i];
        if (item.kind != SNotifyItem::kTagChange) continue;
        SPyTagNotify* h = static_cast<SPyTagNotify*>(item.fn);
        if (!seen.empty() && seen.back().first == h) continue;
        bool bKnown = false;
        for (auto& e : seen)
            bKnown = bKnown || e.first == h;
        if (!bKnown) seen.emplace_back(h, std::atomic_load(&h->routes));
    }
    for (auto& e : seen) {
        const SStreamRoutes* r = e.second.get();
        if (r == nullptr) continue;
        for (size_t k = 0; k < r->queues.size(); k++) {
            picked.clear();
            for (size_t i = 0; i < batch.Size(); i++) {
                const SNotifyItem& item = batch[i];
                if (item.kind != SNotifyItem::kTagChange || item.fn != e.first ||
                    item.pos >= r->byPos.size())
                    continue;
                for (WORD q : r->byPos[item.pos]) {
                    if (q == k) {
                        picked.push_back(&item);
                        break;
                    }
                }
            }
            if (picked.empty()) continue;
            r->queues[k]->Put(picked.size(), CopyPicked, &picked, bGoOn);
        }
    }
    seen.clear();  // no queue is kept alive past the batch
}
