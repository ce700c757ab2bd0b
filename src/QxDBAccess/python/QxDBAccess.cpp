// The Python module QxDBAccess: the types DBCore and Driver, their methods,
// and the hook that stops callbacks when the interpreter exits. It keeps to
// the stable ABI (heap types made from specs), so that the Windows modules,
// built on the limited API, serve every CPython from 3.8 on.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#ifdef _WIN32
#include <cstring>
#include <new>
#include <string>

#include "WideText.h"
#endif

#include "PyDelivery.h"
#include "PyStream.h"
#include "qxdb.h"

namespace {

// Layout of a DBCore instance. pDB is the handle from _DBCoreNew, owned by this object and ended
// in DBCore_dealloc.
struct DBCoreObj {
    PyObject_HEAD void* pDB;
};

// Layout of a Driver instance. Driver_dealloc ends pDrv through _DrvDelete, which ignores null.
struct DriverObj {
    PyObject_HEAD void* pDrv;  // a hold on the driver; null for Driver()
};

// Set once by PyInit_QxDBAccess, each with its own reference to the type. DBGetDriver needs
// g_pDriverType to make Driver objects outside the type's own new.
PyTypeObject* g_pDBCoreType = nullptr;
PyTypeObject* g_pDriverType = nullptr;

// Frees an object of a heap type and lets go of the type's reference.
void FreeObject(PyObject* self) {
    // The type is read before tp_free runs, because self may not be read afterwards. The type's
    // reference is dropped last: each heap-type instance holds one, and dropping it first could
    // free the type whose slot is being called.
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
    Py_DECREF(type);
}

bool CheckCallable(PyObject* fn) {
    if (PyCallable_Check(fn)) return true;
    PyErr_SetString(PyExc_TypeError, "parameter must be callable");
    return false;
}

// PyType_GenericAlloc zero-fills, so pDB is null if _DBCoreNew fails. The Py_DECREF then runs
// DBCore_dealloc, whose _DBCoreDelete ignores null, and MemoryError is raised.
PyObject* DBCore_new(PyTypeObject* type, PyObject*, PyObject*) {
    DBCoreObj* self = reinterpret_cast<DBCoreObj*>(PyType_GenericAlloc(type, 0));
    if (self == nullptr) return nullptr;
    self->pDB = _DBCoreNew();
    if (self->pDB == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject*>(self);
}

void DBCore_dealloc(PyObject* self) {
    _DBCoreDelete(reinterpret_cast<DBCoreObj*>(self)->pDB);
    FreeObject(self);
}

PyObject* DBConnect(PyObject* self, PyObject* args) {
    const char *szHost, *szUserName, *szPassword;
    // The "s" format takes a str without embedded NULs and hands back its UTF-8 bytes.
    // _DBConnect's int result is returned as it comes.
    if (!PyArg_ParseTuple(args, "sss", &szHost, &szUserName, &szPassword)) return nullptr;
    return PyLong_FromLong(
        _DBConnect(reinterpret_cast<DBCoreObj*>(self)->pDB, szHost, szUserName, szPassword));
}

PyObject* DBGetDriver(PyObject* self, PyObject* args) {
    const char* szDriver;
    if (!PyArg_ParseTuple(args, "s", &szDriver)) return nullptr;
    // Any null from _DBGetDriver becomes LookupError. That includes a name too long for the
    // Windows buffer and an allocation failure.
    void* pDrv = _DBGetDriver(reinterpret_cast<DBCoreObj*>(self)->pDB, szDriver);
    if (pDrv == nullptr) {
        PyErr_Format(PyExc_LookupError,
                     "no driver named '%s' (not connected, or not in the "
                     "project)",
                     szDriver);
        return nullptr;
    }
    // PyObject_New does not zero the object, so pDrv is set before anything can read it. If
    // allocation fails, the hold is ended at once so that it is not lost.
    DriverObj* drv = PyObject_New(DriverObj, g_pDriverType);
    if (drv == nullptr) {
        _DrvDelete(pDrv);
        return nullptr;
    }
    drv->pDrv = pDrv;
    return reinterpret_cast<PyObject*>(drv);
}

PyObject* DBSetRtAlarmNotify(PyObject* self, PyObject* args) {
    PyObject* fn;
    int notifyExisting;
    // fn is checked before being passed on, so the core only receives a callable. notifyExisting
    // is any int, and non-zero counts as true.
    if (!PyArg_ParseTuple(args, "Oi:set_callback", &fn, &notifyExisting)) return nullptr;
    if (!CheckCallable(fn)) return nullptr;
    _DBSetRtAlarmNotify(reinterpret_cast<DBCoreObj*>(self)->pDB, fn, notifyExisting);
    Py_RETURN_NONE;
}

// The asyncio package's alarm streams: _AlarmStream(stream, add) feeds an
// alarm stream's _Stream, or no longer; _SubscribeAlarmStreams(existing).
PyObject* DBAlarmStream(PyObject* self, PyObject* args) {
    PyObject* stream;
    int bAdd;
    // "p" stores the truth value of any object. A stream that is not an alarm stream's _Stream
    // makes _DBAlarmStream return non-zero with TypeError already set.
    if (!PyArg_ParseTuple(args, "Op:_AlarmStream", &stream, &bAdd)) return nullptr;
    if (_DBAlarmStream(reinterpret_cast<DBCoreObj*>(self)->pDB, stream, bAdd) != 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject* DBSubscribeAlarmStreams(PyObject* self, PyObject* args) {
    int notifyExisting;
    if (!PyArg_ParseTuple(args, "i:_SubscribeAlarmStreams", &notifyExisting)) return nullptr;
    _DBSubscribeAlarmStreams(reinterpret_cast<DBCoreObj*>(self)->pDB, notifyExisting);
    Py_RETURN_NONE;
}

PyObject* DBDisconnect(PyObject* self, PyObject*) {
    _DBDisconnect(reinterpret_cast<DBCoreObj*>(self)->pDB);
    Py_RETURN_NONE;
}

PyObject* DBIsConnected(PyObject* self, PyObject*) {
    return PyBool_FromLong(_DBIsConnected(reinterpret_cast<DBCoreObj*>(self)->pDB));
}

PyObject* DBLastError(PyObject* self, PyObject*) {
    // _DBLastError already gives a new str reference, decoded with replacement, so it is passed
    // through unchanged.
    return _DBLastError(reinterpret_cast<DBCoreObj*>(self)->pDB);
}

PyObject* DBGetState(PyObject* self, PyObject*) {
    // The state name from the core is copied into a new str.
    return PyUnicode_FromString(_DBGetState(reinterpret_cast<DBCoreObj*>(self)->pDB));
}

PyObject* DBSetStateNotify(PyObject* self, PyObject* args) {
    PyObject* fn;
    if (!PyArg_ParseTuple(args, "O:set_callback", &fn)) return nullptr;
    if (!CheckCallable(fn)) return nullptr;
    _DBSetStateNotify(reinterpret_cast<DBCoreObj*>(self)->pDB, fn);
    Py_RETURN_NONE;
}

PyObject* DBSetAutoReconnect(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"enabled",      "initial_delay", "max_delay",
                                   "max_attempts", "replay_alarms", nullptr};
    // Defaults: enabled, 0.5 s initial delay, 30 s maximum, max_attempts 0, no replay.
    int enabled = 1, maxAttempts = 0, replay = 0;
    double initialDelay = 0.5, maxDelay = 30.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pddip:SetAutoReconnect",
                                     const_cast<char**>(kwlist), &enabled, &initialDelay, &maxDelay,
                                     &maxAttempts, &replay))
        return nullptr;
    // The negated comparisons reject NaN as well as negatives. With initial_delay=float('nan'),
    // nan >= 0 is false, so ValueError is raised.
    if (maxAttempts < 0 || !(initialDelay >= 0) || !(maxDelay >= 0)) {
        PyErr_SetString(PyExc_ValueError, "delays and max_attempts must not be negative");
        return nullptr;
    }
    _DBSetAutoReconnect(reinterpret_cast<DBCoreObj*>(self)->pDB, enabled, initialDelay, maxDelay,
                        maxAttempts, replay);
    Py_RETURN_NONE;
}

#ifdef _WIN32
// Writes the text to the debugger's output, unless it is one line feed.
PyObject* DBDebugOutput(PyObject*, PyObject* args) {
    const char* szText;
    if (!PyArg_ParseTuple(args, "s", &szText)) return nullptr;
    _DebugOutput(szText);
    Py_RETURN_NONE;
}
#endif

// A Driver made directly gets a null pDrv. Every driver call accepts that: it answers 0, None or
// kWriteNotSent and registers nothing.
PyObject* Driver_new(PyTypeObject* type, PyObject*, PyObject*) {
    DriverObj* self = reinterpret_cast<DriverObj*>(PyType_GenericAlloc(type, 0));
    if (self != nullptr) self->pDrv = nullptr;
    return reinterpret_cast<PyObject*>(self);
}

void Driver_dealloc(PyObject* self) {
    _DrvDelete(reinterpret_cast<DriverObj*>(self)->pDrv);
    FreeObject(self);
}

// Valid for the whole of a method call, since self is alive while its method runs.
void* PDrv(PyObject* self) {
    return reinterpret_cast<DriverObj*>(self)->pDrv;
}

PyObject* DrvSetTagNotify(PyObject* self, PyObject* args) {
    PyObject* fn;
    if (!PyArg_ParseTuple(args, "O:set_callback", &fn)) return nullptr;
    if (!CheckCallable(fn)) return nullptr;
    _DrvSetTagNotify(PDrv(self), fn);
    Py_RETURN_NONE;
}

// Items are made as tuple makes its subtypes': tuple itself, or a class
// (a heap type) derived from it that adds no fields of its own.
bool IsItemType(PyObject* obj) {
    // The checks run in order: a type at all, tuple itself, then a heap subtype of tuple. Static
    // subtypes are refused.
    if (!PyType_Check(obj)) return false;
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(obj);
    if (type == &PyTuple_Type) return true;
    if (!PyType_IsSubtype(type, &PyTuple_Type) ||
        (PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) == 0)
        return false;
    // "No fields of its own" is tested by size: a subclass with added instance data has a larger
    // __basicsize__ than tuple. Any failure to read or compare counts as a mismatch, and
    // PyErr_Clear drops that error so the caller raises its own TypeError.
    PyObject* size = PyObject_GetAttrString(obj, "__basicsize__");
    PyObject* tupleSize =
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyTuple_Type), "__basicsize__");
    const bool bSame = size != nullptr && tupleSize != nullptr &&
                       PyObject_RichCompareBool(size, tupleSize, Py_EQ) == 1;
    Py_XDECREF(size);
    Py_XDECREF(tupleSize);
    PyErr_Clear();
    return bSame;
}

PyObject* DrvSetTagBatchNotify(PyObject* self, PyObject* args) {
    PyObject *fn, *itemType = nullptr;
    if (!PyArg_ParseTuple(args, "O|O:set_callback", &fn, &itemType)) return nullptr;
    if (!CheckCallable(fn)) return nullptr;
    // Passing None is the same as leaving the argument out: the items stay plain (tag, value)
    // tuples.
    if (itemType == Py_None) itemType = nullptr;
    if (itemType != nullptr && !IsItemType(itemType)) {
        PyErr_SetString(PyExc_TypeError,
                        "item type must be a tuple type without fields of its own");
        return nullptr;
    }
    _DrvSetTagBatchNotify(PDrv(self), fn, reinterpret_cast<PyTypeObject*>(itemType));
    Py_RETURN_NONE;
}

PyObject* DrvConnectTag(PyObject* self, PyObject* args) {
    const char* szTag;
    if (!PyArg_ParseTuple(args, "s", &szTag)) return nullptr;
    return PyLong_FromLong(_DrvConnectTag(PDrv(self), szTag));
}

PyObject* DrvGetTagValue(PyObject* self, PyObject* args) {
    const char* szTag;
    if (!PyArg_ParseTuple(args, "s", &szTag)) return nullptr;
    // _DrvGetTagValue's new reference, or null with an exception set, is returned as is.
    return _DrvGetTagValue(PDrv(self), szTag);
}

PyObject* DrvSetTagValue(PyObject* self, PyObject* args) {
    const char* szTag;
    PyObject* objValues;
    if (!PyArg_ParseTuple(args, "sO", &szTag, &objValues)) return nullptr;
    // objValues goes to SetTagValue untouched. Its write code (kWriteOk and so on) comes back as
    // an int.
    return PyLong_FromLong(_DrvSetTagValue(PDrv(self), szTag, objValues));
}

// The asyncio package's watches: _Watch(stream, tags) -> bool feeds a
// _Stream with the changes of the tags; _Unwatch(stream) stops it.
PyObject* DrvWatch(PyObject* self, PyObject* args) {
    PyObject* stream;
    const char* szTag;
    if (!PyArg_ParseTuple(args, "Os:_Watch", &stream, &szTag)) return nullptr;
    int r = _DrvWatch(PDrv(self), stream, szTag);
    // A negative result means TypeError is set for a stream that is not a set-up _Stream. Zero
    // means the names did not resolve and becomes False.
    if (r < 0) return nullptr;
    return PyBool_FromLong(r);
}

// METH_O passes the stream as the single argument. A non-stream is ignored without an error,
// because _DrvUnwatch clears it.
PyObject* DrvUnwatch(PyObject* self, PyObject* stream) {
    _DrvUnwatch(PDrv(self), stream);
    Py_RETURN_NONE;
}

// Under _WIN32 the unnamed entries sit at indexes 2 and 3, and NameWideEntries fills them by those
// indexes, so moving or adding entries above them must be matched there. SetAutoReconnect is cast
// through void(*)() to PyCFunction; METH_KEYWORDS makes Python call it with the kwargs dict.
PyMethodDef DBCore_methods[] = {
    {"Connect", DBConnect, METH_VARARGS, "Connect DB server"},
    {"GetDriver", DBGetDriver, METH_VARARGS, "Get DB Driver"},
#ifdef _WIN32
    // Named at module initialisation (see NameWideEntries).
    {nullptr, DBGetDriver, METH_VARARGS, "Get DB Driver"},
    {nullptr, DBDebugOutput, METH_VARARGS, "Debug Output"},
#endif
    {"SetRtAlarmNotify", DBSetRtAlarmNotify, METH_VARARGS, "Set Realtime Alarm Notify"},
    {"Disconnect", DBDisconnect, METH_NOARGS, "Disconnect DB server"},
    {"IsConnected", DBIsConnected, METH_NOARGS, "Is Connected"},
    {"LastError", DBLastError, METH_NOARGS, "Last Error"},
    {"GetState", DBGetState, METH_NOARGS, "Get Connection State"},
    {"SetStateNotify", DBSetStateNotify, METH_VARARGS, "Set Connection State Notify"},
    {"SetAutoReconnect",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(DBSetAutoReconnect)),
     METH_VARARGS | METH_KEYWORDS, "Set Auto Reconnect"},
    {"_AlarmStream", DBAlarmStream, METH_VARARGS, nullptr},
    {"_SubscribeAlarmStreams", DBSubscribeAlarmStreams, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Under _WIN32 the unnamed entries sit at indexes 4 and 5, which NameWideEntries addresses
// directly.
PyMethodDef drv_methods[] = {
    {"SetTagNotify", DrvSetTagNotify, METH_VARARGS, "Tag Value Change Notify Function"},
    {"ConnectTag", DrvConnectTag, METH_VARARGS, "Connect Tag"},
    {"GetTagValue", DrvGetTagValue, METH_VARARGS, "Get Tag Value"},
    {"SetTagValue", DrvSetTagValue, METH_VARARGS, "Set Tag Value"},
#ifdef _WIN32
    {nullptr, DrvGetTagValue, METH_VARARGS, "Get Tag Value"},
    {nullptr, DrvSetTagValue, METH_VARARGS, "Set Tag Value"},
#endif
    {"SetTagBatchNotify", DrvSetTagBatchNotify, METH_VARARGS,
     "Tag Value Change Batch Notify Function"},
    {"_Watch", DrvWatch, METH_VARARGS, nullptr},
    {"_Unwatch", DrvUnwatch, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// m_size -1 gives the module no per-module state; its types are kept in the globals above.
PyModuleDef dbcoremodule = {
    PyModuleDef_HEAD_INIT, "qxdb", "qxdb access.", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Run by atexit, before the interpreter tears down: from then on no
// receive thread calls into it.
PyObject* StopDelivery(PyObject*, PyObject*) {
    StopPythonDelivery();
    Py_RETURN_NONE;
}

PyMethodDef stop_def = {"_stop_delivery", StopDelivery, METH_NOARGS, nullptr};

bool RegisterAtExit() {
    // fn's own reference is dropped after registering, because atexit keeps its own. On any
    // failure the pending exception is left set for the import to report.
    PyObject* fn = PyCFunction_New(&stop_def, nullptr);
    if (fn == nullptr) return false;
    PyObject* atexit = PyImport_ImportModule("atexit");
    PyObject* res = atexit ? PyObject_CallMethod(atexit, "register", "O", fn) : nullptr;
    Py_XDECREF(atexit);
    Py_DECREF(fn);
    Py_XDECREF(res);
    return res != nullptr;
}

PyType_Slot DBCore_slots[] = {
    {Py_tp_doc, const_cast<char*>("DBCore objects")},
    {Py_tp_new, reinterpret_cast<void*>(DBCore_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(DBCore_dealloc)},
    {Py_tp_methods, DBCore_methods},
    {0, nullptr},
};

PyType_Slot Driver_slots[] = {
    {Py_tp_doc, const_cast<char*>("Driver objects")},
    {Py_tp_new, reinterpret_cast<void*>(Driver_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Driver_dealloc)},
    {Py_tp_methods, drv_methods},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE, Python code cannot subclass DBCore or Driver.
PyType_Spec DBCore_spec = {"QxDBAccess.DBCore", sizeof(DBCoreObj), 0, Py_TPFLAGS_DEFAULT,
                           DBCore_slots};
PyType_Spec Driver_spec = {"QxDBAccess.Driver", sizeof(DriverObj), 0, Py_TPFLAGS_DEFAULT,
                           Driver_slots};

// Makes the type and adds it to the module; *ppType keeps a reference.
bool AddType(PyObject* m, PyType_Spec* pTypeSpec, const char* name, PyTypeObject** ppType) {
    // PyModule_AddObject steals the reference only on success. The extra INCREF gives *ppType a
    // reference of its own. On failure neither reference was taken, so both are dropped.
    PyObject* type = PyType_FromSpec(pTypeSpec);
    if (type == nullptr) return false;
    Py_INCREF(type);
    if (PyModule_AddObject(m, name, type) < 0) {
        Py_DECREF(type);
        Py_DECREF(type);
        return false;
    }
    *ppType = reinterpret_cast<PyTypeObject*>(type);
    return true;
}

#ifdef _WIN32
// The method names kept as UTF-16 text; each is written, as UTF-8, into its
// unnamed table entry before the types are made. An entry left unnamed would
// end its table there, so a name that cannot be made fails the import.
bool NameWideEntries() {
    static const wchar_t kGetDriver[] = L"\u53d6\u9a71\u52a8\u6a21\u5757";
    static const wchar_t kDebugOutput[] = L"\u8c03\u8bd5\u8f93\u51fa";
    static const wchar_t kGetTagValue[] = L"_\u53d6\u53d8\u91cf\u503c";
    static const wchar_t kSetTagValue[] = L"_\u8bbe\u53d8\u91cf\u503c";
    const struct {
        PyMethodDef* entry;
        const wchar_t* name;
    } names[] = {
        {&DBCore_methods[2], kGetDriver},
        {&DBCore_methods[3], kDebugOutput},
        {&drv_methods[4], kGetTagValue},
        {&drv_methods[5], kSetTagValue},
    };
    for (const auto& n : names) {
        // An entry already named by an earlier initialisation in this process is kept, so each
        // buffer is made only once.
        if (n.entry->ml_name != nullptr) continue;
        const std::string utf8 = WideToUtf8(n.name, wcslen(n.name));
        // Never freed: the table refers to it for the life of the process.
        char* buf = utf8.empty() || utf8.size() >= 32 ? nullptr : new (std::nothrow) char[32];
        if (buf == nullptr) {
            PyErr_SetString(PyExc_ImportError, "a method name could not be made");
            return false;
        }
        memcpy(buf, utf8.c_str(), utf8.size() + 1);
        n.entry->ml_name = buf;
    }
    return true;
}
#endif

}  // namespace

PyMODINIT_FUNC PyInit_QxDBAccess(void) {
#ifdef _WIN32
    // Must run before AddType, because PyType_FromSpec reads the method tables.
    if (!NameWideEntries()) return nullptr;
#endif
    PyObject* m = PyModule_Create2(&dbcoremodule, 1013);
    if (m == nullptr) return nullptr;
    // Stops at the first failure. Dropping m then releases whatever was already added, and the
    // exception from the failing step is returned with the null.
    if (!AddType(m, &DBCore_spec, "DBCore", &g_pDBCoreType) ||
        !AddType(m, &Driver_spec, "Driver", &g_pDriverType) || !AddStreamType(m) ||
        !RegisterAtExit()) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
