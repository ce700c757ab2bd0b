/*
 * Backs the flat C interface in qxdb.h with the C++ core. A DBCore handle is an SPyDB whose
 * shared_ptr owns the CPyDBCore and ends it through DeleteCore. A driver handle is an SPyDrv that
 * holds the driver strongly but the core only weakly. Each driver call first locks that weak
 * pointer, which keeps the core alive for the call, and answers 0, None or kWriteNotSent once the
 * core is gone. Calls that wait on the server convert their Python inputs while the lock is held,
 * then run between Py_BEGIN_ALLOW_THREADS and Py_END_ALLOW_THREADS.
 */
#include "qxdb.h"

#include <cstring>
#include <memory>
#include <new>

#include "PyDBCore.h"
#include "PyStream.h"
#include "PyValue.h"

namespace {

struct SPyDB {
    std::shared_ptr<CPyDBCore> sp;
};

// The weak core lets a script keep a Driver after its DBCore object is gone without keeping the
// connection alive.
struct SPyDrv {
    std::shared_ptr<CDBDriver> drv;
    std::weak_ptr<CPyDBCore> core;  // pinned for the length of each call
};

// The last hold on a DBCore object goes, the interpreter lock held: the
// receive thread may be waiting for that lock to finish a delivery, so the
// lock is let go while the thread ends.
void DeleteCore(CPyDBCore* p) {
    // State is muted first so that disconnecting reports nothing to Python. The callables are
    // released only after the lock is back, because dropping their references needs it.
    p->MuteState();
    Py_BEGIN_ALLOW_THREADS;
    p->_Disconnect();
    Py_END_ALLOW_THREADS;
    p->ReleaseCallbacks();
    delete p;
}

SPyDrv* Drv(void* pDrv) {
    return static_cast<SPyDrv*>(pDrv);
}

// On Windows names pass through buffers of so many UTF-16 units, the
// terminator included: a longer name is refused rather than cut.
const size_t kDriverNameUnits = 256;
const size_t kTagNamesUnits = 4096;

// With kTagNamesUnits 4096, a name list of 4095 UTF-16 units fits and one of 4096 is refused. Off
// Windows every length fits.
bool Fits(const char* szUtf8, size_t nUnits) {
#ifdef _WIN32
    return Utf16Length(szUtf8) < nUnits;
#else
    (void)szUtf8;
    (void)nUnits;
    return true;
#endif
}

}  // namespace

void* _DBCoreNew(void) {
    CPyDBCore* core = new (std::nothrow) CPyDBCore();
    if (core == nullptr) return nullptr;
    SPyDB* h = new (std::nothrow) SPyDB;
    if (h == nullptr) {
        delete core;
        return nullptr;
    }
#if defined(_WIN32) && !defined(_WIN64)
    core->m_bWin32Py = true;  // the exchanges of the 32-bit Windows module
#endif
    h->sp.reset(core, DeleteCore);
    return h;
}

void _DBCoreDelete(void* pDB) {
    SPyDB* h = static_cast<SPyDB*>(pDB);
    if (h == nullptr) return;
    // Disconnects now, even while a driver's call still holds the object
    // (that call then fails at once and the object goes when it returns).
    CPyDBCore* core = h->sp.get();
    core->MuteState();  // nothing is told about an object going away
    Py_BEGIN_ALLOW_THREADS;
    core->_Disconnect();
    Py_END_ALLOW_THREADS;
    // Dropping h's shared_ptr runs DeleteCore now, or when the last call pinning the core returns.
    delete h;
}

int _DBConnect(void* pDB, const char* szHost, const char* szUserName, const char* szPassword) {
    CPyDBCore* core = static_cast<SPyDB*>(pDB)->sp.get();
    // A null host becomes an empty string.
    CString strHost(szHost ? szHost : "");
    int ret;
    Py_BEGIN_ALLOW_THREADS;
    ret = core->_Connect(strHost, szUserName, szPassword);
    Py_END_ALLOW_THREADS;
    return ret;
}

void* _DBGetDriver(void* pDB, const char* szDriver) {
    SPyDB* h = static_cast<SPyDB*>(pDB);
    if (szDriver == nullptr || !Fits(szDriver, kDriverNameUnits)) return nullptr;
    // Converted to the core's text while the lock is held, so the unlocked call reads no Python
    // data.
    CUTF82T name(szDriver);
    std::shared_ptr<CDBDriver> drv;
    Py_BEGIN_ALLOW_THREADS;
    drv = h->sp->_GetDriver(name);
    Py_END_ALLOW_THREADS;
    if (!drv) return nullptr;
    SPyDrv* d = new (std::nothrow) SPyDrv;
    if (d == nullptr) return nullptr;
    d->drv = std::move(drv);
    d->core = h->sp;
    return d;
}

void _DBSetRtAlarmNotify(void* pDB, PyObject* fn, int notifyExisting) {
    // A copy of the shared_ptr, not a raw pointer: with the lock released, another thread may run
    // _DBCoreDelete, and the copy keeps the core alive until this call ends.
    std::shared_ptr<CPyDBCore> core = static_cast<SPyDB*>(pDB)->sp;
    Py_INCREF(fn);  // the registration's own reference, if it takes
    int ret;
    Py_BEGIN_ALLOW_THREADS;
    ret = core->_SetRtAlarmNotify(fn, notifyExisting != 0);
    Py_END_ALLOW_THREADS;
    // A non-zero result means the registration did not keep fn, so the extra reference is given
    // back.
    if (ret != 0) Py_DECREF(fn);
}

CPyDBCore* Core(void* pDB) {
    return static_cast<SPyDB*>(pDB)->sp.get();
}

int _DBAlarmStream(void* pDB, PyObject* stream, int bAdd) {
    // AlarmQueue returns null with TypeError set for any other object. Nothing here waits, so
    // Core's raw pointer is enough.
    std::shared_ptr<CAlarmQueue> q = AlarmQueue(stream);
    if (!q) return -1;
    Core(pDB)->AddAlarmQueue(q, bAdd != 0);
    return 0;
}

void _DBSubscribeAlarmStreams(void* pDB, int notifyExisting) {
    std::shared_ptr<CPyDBCore> core = static_cast<SPyDB*>(pDB)->sp;
    Py_BEGIN_ALLOW_THREADS;
    core->_SetRtAlarmNotify(AlarmStreamsHandle(), notifyExisting != 0);
    Py_END_ALLOW_THREADS;
}

void _DBDisconnect(void* pDB) {
    std::shared_ptr<CPyDBCore> core = static_cast<SPyDB*>(pDB)->sp;
    Py_BEGIN_ALLOW_THREADS;
    core->_Disconnect();
    Py_END_ALLOW_THREADS;
}

int _DBIsConnected(void* pDB) {
    return Core(pDB)->IsUp() ? 1 : 0;
}

PyObject* _DBLastError(void* pDB) {
    std::string why = Core(pDB)->LastError();
    return PyUnicode_DecodeUTF8(why.data(), static_cast<Py_ssize_t>(why.size()), "replace");
}

const char* _DBGetState(void* pDB) {
    return DBStateName(Core(pDB)->GetState());
}

void _DBSetStateNotify(void* pDB, PyObject* fn) {
    Py_INCREF(fn);
    // SetStateNotifyFn returns false when a callable is already registered, and the reference
    // taken for fn is then returned.
    if (!Core(pDB)->SetStateNotifyFn(fn)) Py_DECREF(fn);
}

void _DBSetAutoReconnect(void* pDB, int enabled, double initialDelay, double maxDelay,
                         int maxAttempts, int replayAlarms) {
    // Seconds to ms, inside what an int holds; the core clamps the rest.
    auto ms = [](double sec) {
        // Worked values: 0.5 gives 500, 0.0004 gives 0, 7200 gives 3600000, and NaN or a negative
        // gives 0.
        if (!(sec > 0)) return 0;
        return sec > 3600 ? 3600 * 1000 : static_cast<int>(sec * 1000 + 0.5);
    };
    SReconnectSettings s;
    s.bEnabled = enabled != 0;
    s.nInitialDelayMs = ms(initialDelay);
    s.nMaxDelayMs = ms(maxDelay);
    s.nMaxAttempts = maxAttempts;
    s.bReplayAlarms = replayAlarms != 0;
    Core(pDB)->SetAutoReconnect(s);
}

void _DrvDelete(void* pDrv) {
    delete Drv(pDrv);
}

int _DrvConnectTag(void* pDrv, const char* szTag) {
    if (pDrv == nullptr || !Fits(szTag, kTagNamesUnits)) return 0;
    std::shared_ptr<CPyDBCore> pin = Drv(pDrv)->core.lock();
    if (!pin) return 0;
    CString tags = TagNamesFromUtf8(szTag);
    // The raw pointer stays valid while the lock is released, because the SPyDrv, owned by the
    // calling Driver object, keeps its shared_ptr.
    CDBDriver* drv = Drv(pDrv)->drv.get();
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    ok = drv->_ConnectTag(tags);
    Py_END_ALLOW_THREADS;
    return ok ? 1 : 0;
}

PyObject* _DrvGetTagValue(void* pDrv, const char* szTag) {
    if (pDrv == nullptr || !Fits(szTag, kTagNamesUnits)) Py_RETURN_NONE;
    std::shared_ptr<CPyDBCore> pin = Drv(pDrv)->core.lock();
    if (!pin) Py_RETURN_NONE;
    return GetTagValue(*Drv(pDrv)->drv, TagNamesFromUtf8(szTag));
}

int _DrvSetTagValue(void* pDrv, const char* szTag, PyObject* objValues) {
    if (pDrv == nullptr || !Fits(szTag, kTagNamesUnits)) return kWriteNotSent;
    std::shared_ptr<CPyDBCore> pin = Drv(pDrv)->core.lock();
    if (!pin) return kWriteNotSent;
    return SetTagValue(*Drv(pDrv)->drv, TagNamesFromUtf8(szTag), objValues);
}

void _DrvSetTagNotify(void* pDrv, PyObject* fn) {
    // A detached driver registers nothing, and fn's reference is left untouched.
    if (pDrv == nullptr || !Drv(pDrv)->drv->IsAttached()) return;
    SetPyTagNotify(*Drv(pDrv)->drv, fn);
}

void _DrvSetTagBatchNotify(void* pDrv, PyObject* fn, PyTypeObject* itemType) {
    if (pDrv == nullptr || !Drv(pDrv)->drv->IsAttached()) return;
    SetPyTagNotify(*Drv(pDrv)->drv, fn, true, itemType);
}

int _DrvWatch(void* pDrv, PyObject* stream, const char* szTag) {
    // The stream is checked first, so a bad stream gives -1 even with a null driver.
    std::shared_ptr<CChangeQueue> q = StreamQueue(stream);
    if (!q) return -1;
    if (pDrv == nullptr || !Fits(szTag, kTagNamesUnits)) return 0;
    std::shared_ptr<CPyDBCore> pin = Drv(pDrv)->core.lock();
    if (!pin) return 0;
    CString tags = TagNamesFromUtf8(szTag);
    CDBDriver* drv = Drv(pDrv)->drv.get();
    std::vector<CDBDriver::STag*> resolved;
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    ok = drv->CheckTagId(tags, resolved);
    Py_END_ALLOW_THREADS;
    if (!ok) return 0;
    std::vector<WORD> pos;
    // Names that did not resolve come back as null and are skipped. Only the ids of resolved tags
    // are routed, so "a,b" with b unknown watches a alone.
    for (CDBDriver::STag* tag : resolved) {
        if (tag != nullptr) pos.push_back(tag->id);
    }
    // A failure to set the names counts like unresolved names: the error is cleared and 0
    // returned.
    if (!SetStreamNames(stream, *drv, pos)) {
        PyErr_Clear();
        return 0;
    }
    RouteToQueue(*drv, q, &pos);
    return 1;
}

void _DrvUnwatch(void* pDrv, PyObject* stream) {
    std::shared_ptr<CChangeQueue> q = StreamQueue(stream);
    // The TypeError is cleared, since _Unwatch returns None for any object.
    if (!q) {
        PyErr_Clear();
        return;
    }
    if (pDrv != nullptr) RouteToQueue(*Drv(pDrv)->drv, q, nullptr);
}

#ifdef _WIN32
void _DebugOutput(const char* szText) {
    if (strcmp(szText, "\n") == 0) return;
    CString text;
    text.FromUtf8(szText, strlen(szText));
    OutputDebugStringA(text.c_str());
}
#endif
