// Stopping on SIGINT or SIGTERM, taken by sigwait on the waiting thread.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "SimStop.h"

namespace {

sigset_t g_stop;

}  // namespace

void SimStopSetup() {
    // A shell starts background jobs with SIGINT ignored; take it back.
    signal(SIGINT, SIG_DFL);
    sigemptyset(&g_stop);
    sigaddset(&g_stop, SIGINT);
    sigaddset(&g_stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &g_stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

const char* SimStopWait() {
    int sig = 0;
    sigwait(&g_stop, &sig);
    return strsignal(sig);
}

void SimStopNow() {
    kill(getpid(), SIGTERM);
}
