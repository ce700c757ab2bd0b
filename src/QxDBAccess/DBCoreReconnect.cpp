// The connection's state, and its restoration by the receive thread once it
// is lost: pauses that grow, login again, the same drivers under their new
// ids, their advised tags advised again, the alarm subscription again.
#include <random>

#include "DBCore.h"

namespace {

// Draws a uniform value in [0, 1) for BackoffDelayMs. The generator is thread_local and seeded
// once per thread from random_device, so callers on different threads need no lock and do not
// share one sequence.
double Jitter() {
    thread_local std::minstd_rand gen(std::random_device{}());
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

// Takes the request lock unless a reconnect is under way and the caller is not the receive thread,
// which does the reconnecting and so may always wait for the lock. LockUnless stops waiting once
// the state turns to reconnecting. The state is checked again after locking, because a reconnect
// may have begun in between; in that case the lock is released and m_bHeld stays false.
CRequestHold::CRequestHold(CDBCore& core) : m_core(core) {
    const bool bOwn = core.OnReceiveThread();
    auto restoring = [&] { return !bOwn && core.m_state.load() == kStateReconnecting; };
    if (restoring() || !core.m_reqLock.LockUnless(restoring)) return;
    if (restoring()) {
        core.m_reqLock.unlock();
        return;
    }
    m_bHeld = true;
}

// Releases the lock only if the constructor took it.
CRequestHold::~CRequestHold() {
    if (m_bHeld) m_core.m_reqLock.unlock();
}

// The settings are clamped and stored under m_superLock, where Supervise (through
// GetAutoReconnect) and TryReconnect read them.
void CDBCore::SetAutoReconnect(const SReconnectSettings& s) {
    {
        std::lock_guard<std::mutex> lock(m_superLock);
        m_reconnect = ClampReconnect(s);
    }
    // The receive thread is what sees a loss and reconnects.
    if (s.bEnabled) NeedReceiveThread();
}

SReconnectSettings CDBCore::GetAutoReconnect() const {
    std::lock_guard<std::mutex> lock(m_superLock);
    return m_reconnect;
}

// Only the first non-null callback is kept: once one is set, the compare-exchange from null fails
// and false is returned, as it is for a null fn.
bool CDBCore::SetStateNotifyFn(void* fn) {
    void* none = nullptr;
    if (fn == nullptr || !m_stateNotifyFn.compare_exchange_strong(none, fn)) return false;
    NeedReceiveThread();
    return true;
}

// With nOnlyFrom >= 0, the state changes only if it is still nOnlyFrom. Otherwise the exchange is
// unconditional, and nothing is notified when the state was already the new one. A real change
// goes to the state callback as a one-item batch, unless no callback is set or m_bMuted is set.
void CDBCore::SetState(EDBState state, int nOnlyFrom) {
    if (nOnlyFrom >= 0) {
        int from = nOnlyFrom;
        if (!m_state.compare_exchange_strong(from, state)) return;
    } else if (m_state.exchange(state) == state) {
        return;
    }
    void* fn = m_stateNotifyFn.load(std::memory_order_acquire);
    if (fn == nullptr || m_bMuted) return;
    CNotifyBatch batch;
    batch.AddState(fn, state);
    OnNotifyBatch(batch);
}

// Returns true as soon as m_bClosing is seen, including at the start or when woken through m_wake,
// and false once the full ms have passed.
bool CDBCore::WaitUnlessClosing(int ms) {
    std::unique_lock<std::mutex> lock(m_superLock);
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms),
                           [this] { return m_bClosing.load(); });
}

// Returns true only after a successful reconnect while the caller is not orphaned. Attempts count
// from 1, and nMaxAttempts 0 means no limit. Each attempt first waits its backoff delay. For
// example, with nMaxAttempts 3 and every attempt failing, attempts 1, 2 and 3 are made, and the
// error then reads "reconnect gave up after 3 attempts: " followed by the last failure.
bool CDBCore::Supervise(SRecvLocal& local) {
    const SReconnectSettings cfg = GetAutoReconnect();
    m_nAttempts = 0;
    if (!cfg.bEnabled || m_bClosing) return false;
    SetState(kStateReconnecting);
    for (int n = 1; !local.bOrphaned && (cfg.nMaxAttempts == 0 || n <= cfg.nMaxAttempts); n++) {
        const int ms = BackoffDelayMs(cfg, n, Jitter());
        m_nLastBackoffMs = ms;
        if (WaitUnlessClosing(ms)) return false;
        m_nAttempts = n;
        // Only this attempt's resync items may be delivered; a failed attempt resets them too.
        local.batch.Reset();
        if (TryReconnect(local.batch)) {
            SetState(kStateConnected);
            // The values as they are now, then the alarms replayed: what
            // changed while the connection was down is not missed.
            if (!local.bOrphaned && !local.batch.Empty()) OnNotifyBatch(local.batch);
            local.batch.Reset();
            return !local.bOrphaned;
        }
        if (m_bClosing) return false;
    }
    // An orphaned caller leaves no error behind.
    if (local.bOrphaned) return false;
    const std::string why = LastError();
    SetLastError("reconnect gave up after %d attempts: %s", m_nAttempts.load(), why.c_str());
    return false;
}

// The credentials are copied under m_superLock, then the request lock is held for the whole
// attempt, so no other request can come between login, driver reattachment, readvising and the
// alarm subscription. Login fills fresh with the server's drivers.
bool CDBCore::TryReconnect(CNotifyBatch& resync) {
    CString host;
    std::string user, password;
    bool bReplay;
    {
        std::lock_guard<std::mutex> lock(m_superLock);
        host = m_strHost;
        user = m_strUser;
        password = m_strPassword;
        bReplay = m_reconnect.bReplayAlarms;
    }
    std::lock_guard<CReqMutex> lock(m_reqLock);
    if (m_bClosing) return false;
    std::map<CString, SNDrvInfoEx> fresh;
    if (Login(host, user.c_str(), password.c_str(), fresh) != 0) {
        StopSock();
        return false;
    }
    // Set before the steps below, which make requests of their own.
    m_bConnect = true;
    ReattachDrivers(fresh);
    bool ok = true;
    // The first driver that cannot be readvised fails the whole attempt.
    for (auto& entry : m_mapDrvInfos) {
        if (entry.second.spDriver && !ReadviseDriver(*entry.second.spDriver, resync)) {
            ok = false;
            break;
        }
    }
    // The alarm subscription is renewed only if an alarm callback is registered. The alarms active
    // now are queued only when bReplayAlarms is set.
    void* fn = m_rtAlarmNotifyFn.load(std::memory_order_acquire);
    std::vector<S2RtAlarm2> active;
    if (ok && fn != nullptr && BeginRequest() && ReqAlarmSubscribe(bReplay ? &active : nullptr)) {
        for (const S2RtAlarm2& alarm : active)
            resync.AddAlarm(fn, alarm);
    }
    // A failed step ends the attempt; an owner's disconnect that came
    // meanwhile waits for this lock: it wins.
    if (!ok || !m_bConnect || m_bClosing) {
        // The queued values are dropped with the connection, so nothing from a half-done attempt
        // reaches the callbacks.
        m_bConnect = false;
        StopSock();
        resync.Reset();
        return false;
    }
    return true;
}

// Each existing driver object, with its tags and callback, is matched by name to the fresh list
// and takes its new id. For example, driver "A" with 50 tags, listed fresh as id 0 with tagNum 50,
// goes into slot 0. If it were listed with tagNum 40, or its id were out of range or already
// taken, or its name were missing, it is detached instead. After the swap the map holds the fresh
// entries, and unmatched old ones leave with fresh.
void CDBCore::ReattachDrivers(std::map<CString, SNDrvInfoEx>& fresh) {
    // The old slots are nulled before the vector is emptied and sized to the fresh driver count.
    for (SDriverSlot& slot : m_pDrivers)
        slot.p.store(nullptr);
    m_pDrivers.clear();
    m_pDrivers.resize(fresh.size());
    for (auto& entry : m_mapDrvInfos) {
        std::shared_ptr<CDBDriver> drv = entry.second.spDriver;
        if (!drv) continue;
        auto it = fresh.find(entry.first);
        // A driver whose table no longer fits cannot take its tags' changes.
        if (it == fresh.end() || it->second.id >= m_pDrivers.size() ||
            m_pDrivers[it->second.id].p.load() != nullptr ||
            it->second.tagNum != drv->GetTagCount()) {
            drv->Detach();
            continue;
        }
        drv->m_drvId = it->second.id;
        m_pDrivers[it->second.id].p.store(drv.get(), std::memory_order_release);
        it->second.pDriver = drv.get();
        it->second.spDriver = drv;
    }
    m_mapDrvInfos.swap(fresh);
}

// The names of all subscribed tags are gathered into one comma list and their flags cleared. A
// subscribed tag with no name is dropped from the subscription. After _ConnectTag, each tag whose
// flag is set again gets its current value queued as a tag change in resync, so the callback sees
// the present state.
bool CDBCore::ReadviseDriver(CDBDriver& drv, CNotifyBatch& resync) {
    std::string names;
    {
        std::lock_guard<std::mutex> tagLock(drv.m_tagLock);
        for (CDBDriver::STag& tag : drv.m_tags) {
            if (!tag.bSubscribe) continue;
            tag.bSubscribe = false;
            if (tag.strTag.empty()) continue;
            if (!names.empty()) names += ',';
            names += tag.strTag;
        }
    }
    // Positions are the server's to tell again.
    drv.m_mapTagToId.clear();
    // Nothing was subscribed: success without a request.
    if (names.empty()) return true;
    if (!drv._ConnectTag(names.c_str())) return false;
    void* fn = drv.m_tagNotifyFn.load(std::memory_order_acquire);
    // Without a tag callback there is nothing to queue.
    if (fn == nullptr) return true;
    std::lock_guard<std::mutex> tagLock(drv.m_tagLock);
    for (const CDBDriver::STag& tag : drv.m_tags) {
        if (!tag.bSubscribe) continue;
        SNotifyItem& item = resync.Add();
        item.kind = SNotifyItem::kTagChange;
        item.pDriver = &drv;
        item.fn = fn;
        item.pos = tag.id;
        item.value = tag.value;
    }
    return true;
}
