// Connecting and disconnecting again and again leaks no handle of the
// system: sockets, events, threads and folders all go back.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "DBCore.h"
#include "SimFixture.h"

namespace {

#ifdef _WIN32
const int kCycles = 300;  // in all, over two connections at a time

size_t OpenHandles() {
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
}
#else
const int kCycles = 60;

size_t OpenHandles() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        n++;
    }
    return n;
}
#endif

}  // namespace

class DBCoreCyclesTest : public SimFixture {};

TEST_F(DBCoreCyclesTest, HandleCountStaysFlat) {
    auto cycles = [&](int n, std::atomic<int>& failed) {
        CDBCore core;
        for (int i = 0; i < n; i++) {
            if (core._Connect(host_.c_str(), "admin", "secret") != 0) failed++;
            core._Disconnect();
        }
    };
    std::atomic<int> failed{0};
    cycles(3, failed);  // the first connect makes the cache tree and starts the socket library
    const size_t before = OpenHandles();
    std::thread other(cycles, kCycles / 2, std::ref(failed));
    cycles(kCycles / 2, failed);
    other.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_TRUE(WaitUntil([&] { return sim_->ClientCount() == 0; }));
    // A few may belong to the simulator's threads still winding down.
    EXPECT_LE(OpenHandles(), before + 4) << "before: " << before;
}
