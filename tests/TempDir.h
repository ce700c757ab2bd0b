// A temporary folder removed with its contents at the end of a test.
#ifndef QX_TESTS_TEMPDIR_H
#define QX_TESTS_TEMPDIR_H

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// Owns one newly created folder for its lifetime and removes it recursively on destruction; the
// static helpers work on any path.
class TempDir {
public:
    // A new folder in the system's temporary folder, '/'-separated.
    TempDir() {
        std::random_device rd;
        std::filesystem::path base = std::filesystem::temp_directory_path();
        // Retries with a new random suffix until create_directory reports that it made a new
        // folder, so a name that already exists is never taken over; errors go to ec instead of
        // throwing.
        for (;;) {
            std::filesystem::path p = base / ("qxdb-test-" + std::to_string(rd()));
            std::error_code ec;
            if (std::filesystem::create_directory(p, ec)) {
                // generic_string gives '/' separators, so the joins with "/" in Write produce one
                // style of path on every platform.
                path_ = p.generic_string();
                break;
            }
        }
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    // path() + "/" + rel, with its folders created.
    std::string Write(const std::string& rel, const std::string& data, time_t mtime = 0) const {
        std::string p = path_ + "/" + rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
        // An mtime of 0 means keep the time the write itself gave the file.
        if (mtime) SetTime(p, mtime);
        return p;
    }
    static void SetTime(const std::string& p, time_t t) {
        utimbuf u = {t, t};
        utime(p.c_str(), &u);
    }
    static std::string Read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static time_t MTime(const std::string& p) {
        struct stat st;
        // -1 stands for a path that stat cannot read, such as a missing file.
        return stat(p.c_str(), &st) == 0 ? st.st_mtime : -1;
    }
    static bool Exists(const std::string& p) { return std::filesystem::exists(p); }

private:
    std::string path_;
};

#endif  // QX_TESTS_TEMPDIR_H
