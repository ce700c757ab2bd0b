// The connection's state and its restoration: pauses that grow to their
// maximum, the same drivers advised again after the server drops every
// connection, attempts that stop at the limit, and requests that never wait
// for an attempt under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "DBCore.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace {

// Gives one VT_I4 value for SetTagValue. Append writes 5 bytes at nLen, the type byte and then the
// four bytes 1, 0, 0, 0, and advances nLen. It returns false with nothing written when they would
// pass nMax, so nLen 10 with nMax 14 is refused.
struct OneInt : ITagValues {
    bool IsList() const override { return false; }
    size_t Count() const override { return 1; }
    bool Append(size_t, BYTE* buf, size_t& nLen, size_t nMax) const override {
        if (nLen + 5 > nMax) return false;
        const BYTE v[5] = {VT_I4, 1, 0, 0, 0};
        memcpy(buf + nLen, v, sizeof v);
        nLen += sizeof v;
        return true;
    }
};

// The expected values fit a delay of the initial value times 2 to the power (attempt minus 1),
// capped at the maximum. That delay is scaled by 0.8 plus 0.2 times the jitter, with the jitter
// held to the range 0 to 1. For attempt 3 with jitter 0.5: 400 × 0.9 = 360. For attempt 5: 1600 is
// capped to 1000, so jitter 0 gives 800.
TEST(Backoff, DoublesUpToTheMaximumWithJitterBelowIt) {
    SReconnectSettings s;
    s.nInitialDelayMs = 100;
    s.nMaxDelayMs = 1000;
    const struct {
        int attempt;
        double jitter;
        int ms;
    } cases[] = {{1, 0.0, 80},  {1, 1.0, 100},  {2, 0.0, 160},   {3, 0.5, 360}, {4, 1.0, 800},
                 {5, 0.0, 800}, {5, 1.0, 1000}, {40, 1.0, 1000}, {1, -3.0, 80}, {1, 7.0, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(BackoffDelayMs(s, c.attempt, c.jitter), c.ms) << c.attempt << " " << c.jitter;
}

// ClampReconnect raises both delays to at least 1, the attempt count to at least 0, and the
// maximum delay to the initial one when it is lower. DBStateName gives "unknown" for a state it
// doesn't know.
TEST(Backoff, SettingsAreClamped) {
    SReconnectSettings s;
    s.nInitialDelayMs = -5;
    s.nMaxDelayMs = 0;
    s.nMaxAttempts = -2;
    SReconnectSettings c = ClampReconnect(s);
    EXPECT_EQ(c.nInitialDelayMs, 1);
    EXPECT_EQ(c.nMaxDelayMs, 1);
    EXPECT_EQ(c.nMaxAttempts, 0);
    s.nInitialDelayMs = 5000;
    s.nMaxDelayMs = 10;
    EXPECT_EQ(ClampReconnect(s).nMaxDelayMs, 5000);
    EXPECT_STREQ(DBStateName(kStateReconnecting), "reconnecting");
    EXPECT_STREQ(DBStateName(99), "unknown");
}

// Driver PLC1 holds tags a and b at positions 0 and 1. Tag lists are written beside the driver
// description.
SSimProject TwoTagProject(const std::string& folder) {
    SSimProject prj = TestProject();
    SSimDriver d;
    d.name = "PLC1";
    for (const char* name : {"a", "b"}) {
        SSimTag t;
        t.name = name;
        t.vt = VT_I4;
        t.value = "1";
        d.tags.push_back(t);
    }
    prj.drivers = {d};
    prj.folder = folder;
    std::string err;
    EXPECT_TRUE(prj.WriteDrvInfo(err) && prj.WriteLists(err)) << err;
    return prj;
}

// Records what the binding would be told.
class StateCore : public CDBCore {
public:
    // Registering itself as the state handle sends every state change to FireStateNotify. The
    // destructor disconnects while the overrides and m_lock still exist.
    StateCore() { SetStateNotifyFn(this); }
    ~StateCore() override { _Disconnect(); }
    void FireStateNotify(void*, EDBState s) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_states.push_back(s);
    }
    // Callbacks come from the connection's own thread while the test reads from its thread, so
    // every record goes through m_lock.
    void FireTagNotify(CDBDriver&, void*, WORD pos, const XVariant& v) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_last[pos] = static_cast<int>(v.ToDouble());
        m_changes++;
    }
    void FireRtAlarm(void*, const S2RtAlarm2&) override { m_alarms++; }
    std::vector<EDBState> States() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_states;
    }
    int Last(WORD pos) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_last[pos];
    }
    std::atomic<int> m_changes{0};
    std::atomic<int> m_alarms{0};

private:
    std::mutex m_lock;
    std::vector<EDBState> m_states;
    // Holds the last value per tag position; only positions 0 and 1 are advised.
    int m_last[2] = {0, 0};
};

class DBCoreReconnectTest : public SimFixture {
protected:
    // Delays of 10 to 40 ms keep each reconnect test's attempts within a fraction of a second.
    void SetUp() override {
        StartSim(TwoTagProject(dir_.path()));
        SReconnectSettings s;
        s.bEnabled = true;
        s.nInitialDelayMs = 10;
        s.nMaxDelayMs = 40;
        core_.SetAutoReconnect(s);
    }
    // Connects, advises both tags with fn_ as the callback handle, and waits until the simulator
    // sees the notification client. A failure returns a null driver so the caller's ASSERT stops
    // the test.
    std::shared_ptr<CDBDriver> ConnectAndAdvise() {
        EXPECT_EQ(core_._Connect(host_.c_str(), "admin", "secret"), 0);
        std::shared_ptr<CDBDriver> drv = core_._GetDriver("PLC1");
        EXPECT_TRUE(drv);
        if (!drv) return drv;
        drv->m_tagNotifyFn = &fn_;
        EXPECT_TRUE(drv->_ConnectTag("a,b"));
        EXPECT_TRUE(sim_->WaitForClients(1, 5000));
        return drv;
    }
    // The count of '9' requests received by the simulator is the number of logins.
    size_t Logins() { return sim_->RequestCount('9'); }
    TempDir dir_;
    int fn_ = 0;
    StateCore core_;
};

TEST_F(DBCoreReconnectTest, DroppedConnectionIsRestoredWithTheSameDrivers) {
    std::shared_ptr<CDBDriver> drv = ConnectAndAdvise();
    ASSERT_TRUE(drv);
    ASSERT_EQ(core_._SetRtAlarmNotify(&fn_, false), 0);
    ASSERT_EQ(sim_->AlarmClients(), 1u);
    ASSERT_TRUE(sim_->SetTag(0, 1, XVariant(41)));
    ASSERT_TRUE(WaitUntil([&] { return core_.Last(1) == 41; }));

    // After DropAll, the four recorded states are the first connect's two, Reconnecting, and
    // Connected again. The alarm registration and the tag advice are sent again, so 'n' is counted
    // once per connection.
    sim_->DropAll();
    ASSERT_TRUE(WaitUntil([&] { return core_.States().size() == 4; }));
    EXPECT_EQ(core_.GetState(), kStateConnected);
    const std::vector<EDBState> want = {kStateConnecting, kStateConnected, kStateReconnecting,
                                        kStateConnected};
    EXPECT_EQ(core_.States(), want);
    // The script's handle is the driver in use, advised again: both tags
    // change, and a lookup gives the same object.
    EXPECT_EQ(core_._GetDriver("PLC1"), drv);
    EXPECT_TRUE(drv->IsAttached());
    const int before = core_.m_changes;
    ASSERT_TRUE(sim_->SetTag(0, 0, XVariant(7)));
    ASSERT_TRUE(sim_->SetTag(0, 1, XVariant(8)));
    EXPECT_TRUE(WaitUntil([&] { return core_.Last(0) == 7 && core_.Last(1) == 8; }));
    EXPECT_GE(core_.m_changes - before, 2);
    EXPECT_TRUE(WaitUntil([&] { return sim_->AlarmClients() == 1; }));
    EXPECT_EQ(sim_->RequestCount('n'), 2u);

    // An explicit disconnect ends in the Closed state and detaches the driver the test still
    // holds.
    core_._Disconnect();
    EXPECT_EQ(core_.GetState(), kStateClosed);
    EXPECT_FALSE(drv->IsAttached());
}

TEST_F(DBCoreReconnectTest, ValuesMissedWhileDownArriveOnReturn) {
    std::shared_ptr<CDBDriver> drv = ConnectAndAdvise();
    ASSERT_TRUE(drv);
    // Logins are refused for a while so that at least two attempts fail. The value set meanwhile
    // is delivered once a login succeeds, and the logins then number the first one plus every
    // attempt.
    sim_->RefuseLogins(1000);
    sim_->DropAll();
    ASSERT_TRUE(WaitUntil([&] { return core_.ReconnectAttempts() >= 2; }));
    ASSERT_TRUE(sim_->SetTag(0, 0, XVariant(99)));  // no client is there to be told
    sim_->RefuseLogins(0);
    ASSERT_TRUE(WaitUntil([&] { return core_.Last(0) == 99; }));
    EXPECT_EQ(core_.GetState(), kStateConnected);
    EXPECT_EQ(Logins(), 1u + core_.ReconnectAttempts());
}

// After 5 refused attempts the state becomes Closed and LastError gives the count and the last
// cause. The last pause is 40 ms scaled by 0.8 to 1, so 32 to 40.
TEST_F(DBCoreReconnectTest, AttemptsStopAtTheLimitWithTheLongestPause) {
    SReconnectSettings s = core_.GetAutoReconnect();
    s.nMaxAttempts = 5;
    core_.SetAutoReconnect(s);
    ASSERT_TRUE(ConnectAndAdvise());
    sim_->RefuseLogins(1000);
    sim_->DropAll();
    ASSERT_TRUE(WaitUntil([&] { return core_.GetState() == kStateClosed; }));
    EXPECT_EQ(core_.ReconnectAttempts(), 5);
    EXPECT_EQ(Logins(), 1u + 5u);
    // 10, 20, 40, 40, 40 ms, each scaled by 0.8 to 1.
    EXPECT_GE(core_.LastBackoffMs(), 32);
    EXPECT_LE(core_.LastBackoffMs(), 40);
    EXPECT_NE(core_.LastError().find("reconnect gave up after 5 attempts: login refused"),
              std::string::npos)
        << core_.LastError();
    EXPECT_EQ(core_.States().back(), kStateClosed);
}

// While an attempt holds the request lock in its 2-second login, reads, writes, driver lookups and
// alarm registration all fail within a second instead of waiting. _Disconnect waits for that
// attempt and then closes.
TEST_F(DBCoreReconnectTest, RequestsFailAtOnceWhileAnAttemptHoldsTheConnection) {
    std::shared_ptr<CDBDriver> drv = ConnectAndAdvise();
    ASSERT_TRUE(drv);
    SSimFaults slow;
    slow.loginDelayMs = 2000;  // each attempt holds the request lock this long
    sim_->SetFaults(slow);
    sim_->DropAll();
    ASSERT_TRUE(WaitUntil([&] { return Logins() == 2; }));
    const auto start = std::chrono::steady_clock::now();
    std::vector<CDBDriver::STag*> tags;
    EXPECT_FALSE(drv->_GetTagValue("a", tags));
    EXPECT_EQ(drv->SetTagValue("a", OneInt()), kWriteNotSent);
    EXPECT_FALSE(core_._GetDriver("PLC1"));
    EXPECT_EQ(core_._SetRtAlarmNotify(&fn_, false), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // The owner's disconnect waits for that attempt, then wins.
    sim_->SetFaults(SSimFaults());
    core_._Disconnect();
    EXPECT_EQ(core_.GetState(), kStateClosed);
    EXPECT_FALSE(core_.IsConnected());
    EXPECT_TRUE(WaitUntil([&] { return sim_->ClientCount() == 0; }));
}

TEST_F(DBCoreReconnectTest, DisconnectEndsTheWaitBetweenAttempts) {
    SReconnectSettings s = core_.GetAutoReconnect();
    // With a 60-second pause, only _Disconnect can end the wait quickly. No further login is made,
    // and a later _Connect starts over from Closed.
    s.nInitialDelayMs = s.nMaxDelayMs = 60000;
    core_.SetAutoReconnect(s);
    ASSERT_TRUE(ConnectAndAdvise());
    sim_->DropAll();
    ASSERT_TRUE(WaitUntil([&] { return core_.GetState() == kStateReconnecting; }));
    const auto start = std::chrono::steady_clock::now();
    core_._Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(core_.GetState(), kStateClosed);
    EXPECT_EQ(Logins(), 1u);
    // A connect afterwards is a connection like the first.
    EXPECT_EQ(core_._Connect(host_.c_str(), "admin", "secret"), 0);
    EXPECT_EQ(core_.GetState(), kStateConnected);
}

}  // namespace

namespace {

// Counts the changes delivered; registers nothing by itself.
class ChangeCore : public CDBCore {
public:
    ~ChangeCore() override { _Disconnect(); }
    void FireTagNotify(CDBDriver&, void*, WORD, const XVariant& v) override {
        m_last = static_cast<int>(v.ToDouble());
    }
    std::atomic<int> m_last{0};
};

class ReceiveThreadStartTest : public SimFixture {
protected:
    void SetUp() override { StartSim(TwoTagProject(dir_.path())); }
    TempDir dir_;
};

}  // namespace

// The 32-bit Windows Python module's connections start their receive thread
// with the first callback, not at connect; once one is registered, a later
// connect starts it at once. Every other connection starts it at connect.
TEST_F(ReceiveThreadStartTest, Win32PyStartsWithTheFirstCallback) {
    // A static gives a callback handle whose address stays valid for the whole test.
    static int fn = 0;
    ChangeCore core;
    // With m_bWin32Py set, _Connect starts no receive thread. The change sent before
    // SetTagNotifyFn waits in the socket and is delivered once that call starts the thread.
    core.m_bWin32Py = true;
    ASSERT_EQ(core._Connect(host_.c_str(), "admin", "secret"), 0);
    EXPECT_FALSE(core.HasReceiveThread());
    std::shared_ptr<CDBDriver> drv = core._GetDriver("PLC1");
    ASSERT_TRUE(drv);
    ASSERT_TRUE(drv->_ConnectTag("a"));
    ASSERT_TRUE(sim_->SetTag(0, 0, XVariant(5)));  // waits in the socket meanwhile
    ASSERT_TRUE(drv->SetTagNotifyFn(&fn, nullptr));
    EXPECT_TRUE(core.HasReceiveThread());
    EXPECT_TRUE(WaitUntil([&] { return core.m_last == 5; }));

    // After _Disconnect the thread is gone. The next _Connect starts it at once because a callback
    // was already registered, and a core without m_bWin32Py always starts it at connect.
    core._Disconnect();
    EXPECT_FALSE(core.HasReceiveThread());
    ASSERT_EQ(core._Connect(host_.c_str(), "admin", "secret"), 0);
    EXPECT_TRUE(core.HasReceiveThread());

    ChangeCore plain;
    ASSERT_EQ(plain._Connect(host_.c_str(), "admin", "secret"), 0);
    EXPECT_TRUE(plain.HasReceiveThread());
}

// Without its thread a connection still ends whole: both sockets closed,
// its drivers detached, and no wait for a thread that never ran.
TEST_F(ReceiveThreadStartTest, Win32PyWithoutCallbacksDisconnectsWhole) {
    ChangeCore core;
    core.m_bWin32Py = true;
    ASSERT_EQ(core._Connect(host_.c_str(), "admin", "secret"), 0);
    std::shared_ptr<CDBDriver> drv = core._GetDriver("PLC1");
    ASSERT_TRUE(drv);
    ASSERT_TRUE(sim_->WaitForClients(1, 5000));
    // A bound of 2 seconds shows _Disconnect waits on no thread.
    auto start = std::chrono::steady_clock::now();
    core._Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(core.IsConnected());
    EXPECT_FALSE(drv->IsAttached());
    EXPECT_FALSE(core.m_reqSock.IsSocket());
    EXPECT_FALSE(core.m_rcvSock.IsSocket());
    EXPECT_TRUE(WaitUntil([&] { return sim_->ClientCount() == 0; }));
}
