// Sets the process's time zone (TZ) for the life of the guard.
#ifndef QX_TESTS_ZONEGUARD_H
#define QX_TESTS_ZONEGUARD_H

#include <cstdlib>
#include <ctime>
#include <string>

class ZoneGuard {
public:
    // Records whether TZ was set at all, not just its text, so that an unset TZ is unset again
    // instead of being set to empty text.
    explicit ZoneGuard(const char* tz) {
        const char* old = getenv("TZ");
        hadTz_ = old != nullptr;
        saved_ = old ? old : "";
        Set(tz);
    }
    ~ZoneGuard() { Set(hadTz_ ? saved_.c_str() : nullptr); }

private:
    static void Set(const char* tz) {
#ifdef _WIN32
        _putenv_s("TZ", tz ? tz : "");
        _tzset();
#else
        if (tz) {
            setenv("TZ", tz, 1);
        } else {
            unsetenv("TZ");
        }
        // tzset makes the C library reread TZ, so later local-time conversions see the change.
        tzset();
#endif
    }
    std::string saved_;
    bool hadTz_;
};

#endif  // QX_TESTS_ZONEGUARD_H
