/*
 * Prints each result as one line, either compact JSON or the caller's text. A lock keeps records
 * printed from several threads from mixing. Errors go to standard error with a "qxdb:" prefix, and
 * LocalStamp gives local time to the millisecond.
 */
#include "CliOutput.h"

#include <chrono>
#include <cstdio>
#include <ctime>

void CCliOutput::Record(const nlohmann::json& obj, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bJson) {
        // A text that is not UTF-8 is printed with U+FFFD, not refused.
        std::string line = obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        printf("%s\n", line.c_str());
    } else {
        printf("%s\n", text.c_str());
    }
    // Flushed at once so that each line reaches a pipe as it is recorded, not when the buffer
    // fills.
    fflush(stdout);
}

void CCliOutput::Fail(const std::string& why) {
    fprintf(stderr, "qxdb: %s\n", why.c_str());
}

std::string LocalStamp() {
    const auto now = std::chrono::system_clock::now();
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    struct tm tm;
    time_t t = std::chrono::system_clock::to_time_t(now);
    localtime_r(&t, &tm);
    char buf[64];
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    // The milliseconds are appended after the seconds: for example, 1234 ms past a whole second of
    // the epoch gives ".234".
    snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms % 1000));
    return buf;
}
