/*
 * Drives CSyncSocket over a connected loopback pair. It covers exact-length sends and receives,
 * time-out settings and their return codes, a blocked receive woken by Shutdown, and the
 * CScnSocket centre address being reset by Close. Each test builds its own Pair, so no socket
 * outlives its test.
 */
#include "SyncSocket.h"

#include <gtest/gtest.h>

#include <thread>

#include "SocketPair.h"

namespace {

typedef SocketPair Pair;

}  // namespace

TEST(SyncSocket, SendAllAndRecvAllLengths) {
    Pair p;
    char buf[8];
    EXPECT_TRUE(p.a.SendAll("x", 0));
    // A zero length counts as done, and a negative length is refused, on sending and on receiving
    // alike.
    EXPECT_FALSE(p.a.SendAll("x", -1));
    EXPECT_TRUE(p.b.RecvAll(buf, 0));
    EXPECT_FALSE(p.b.RecvAll(buf, -1));
    ASSERT_TRUE(p.a.SendAll("abcdefgh", 8));
    ASSERT_TRUE(p.b.RecvAll(buf, 8));
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
    // RecvAll keeps reading across separate sends, and fails on close.
    std::thread t([&] {
        p.a.SendAll("12", 2);
        p.a.SendAll("34", 2);
        p.a.Close();
    });
    EXPECT_TRUE(p.b.RecvAll(buf, 4));
    EXPECT_EQ(std::string(buf, 4), "1234");
    t.join();
    // The peer has closed and every byte it sent was consumed, so not even one more byte can
    // arrive and RecvAll must fail.
    EXPECT_FALSE(p.b.RecvAll(buf, 1));
}

TEST(SyncSocket, TimeOuts) {
    Pair p;
    char buf[4];
    // Nothing was sent, so the timed receive expires, and -3 is the code for that case.
    EXPECT_EQ(p.b.RecvTimeOut(buf, sizeof buf, 20), -3);
    EXPECT_TRUE(p.b.SetTimeOut(0));
    ASSERT_TRUE(p.b.SetTimeOut(1500));
    int ms = 0;
    ASSERT_TRUE(p.b.GetRecvTimeOut(ms));
    EXPECT_EQ(ms, 1500);
    ASSERT_TRUE(p.b.SetRecvTimeOut(30));
    EXPECT_EQ(p.b._Recv(buf, sizeof buf), -1);  // the time-out reads as a failure
    EXPECT_TRUE(p.a.SendTimeOut("ok", 2, 100));
    EXPECT_EQ(p.b.RecvTimeOut(buf, sizeof buf, 100), 2);
}

TEST(SyncSocket, ShutdownWakesABlockedReceive) {
    Pair p;
    int got = 1;
    std::thread t([&] {
        char buf[4];
        got = p.b._Recv(buf, sizeof buf);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.b.Shutdown();
    t.join();
    EXPECT_LE(got, 0);            // 0 on Linux; on Windows the cancelled receive fails
    EXPECT_TRUE(p.b.IsSocket());  // still held until Close
    p.b.Close();
    EXPECT_FALSE(p.b.IsSocket());
}

TEST(SyncSocket, CentreAddressIsClearedByClose) {
    CScnSocket s;
    s.SetP2PCenterIp(0x0100007F);
    EXPECT_EQ(s.GetP2PCenterIp(), 0x0100007Fu);
    s.Close();
    EXPECT_EQ(s.GetP2PCenterIp(), 0u);
}
