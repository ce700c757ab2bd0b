// Stopping on Ctrl+C, Ctrl+Break or the console's close, or by SimStopNow.
#include <condition_variable>
#include <mutex>

#include "SimStop.h"
#include "wintypes.h"

namespace {

std::mutex g_lock;
std::condition_variable g_stopped;
const char* g_why = nullptr;

void Stop(const char* why) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Only the first reason is kept, so a Ctrl+C after SimStopNow still reports "Terminated"; the
    // waiter is woken either way.
    if (g_why == nullptr) g_why = why;
    g_stopped.notify_all();
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
    // Ctrl+Break and the console's close both report "Terminated"; TRUE marks the event as
    // handled.
    Stop(type == CTRL_C_EVENT ? "Interrupt" : "Terminated");
    return TRUE;
}

}  // namespace

void SimStopSetup() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

const char* SimStopWait() {
    std::unique_lock<std::mutex> lock(g_lock);
    // The predicate covers a Stop that ran before this wait began, and spurious wakeups.
    g_stopped.wait(lock, [] { return g_why != nullptr; });
    return g_why;
}

void SimStopNow() {
    Stop("Terminated");
}
