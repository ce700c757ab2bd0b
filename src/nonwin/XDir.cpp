/*
 * The POSIX side of XDir: a folder is held as a descriptor opened with O_DIRECTORY, and its files
 * and sub-folders are reached from it by the *at calls, which never follow a link in the last
 * place. MakeAt checks owner and mode on the very descriptor it keeps. A copy duplicates the
 * descriptor, so each XDir closes its own.
 */
#include "XDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "XFile.h"

namespace {

// O_NOFOLLOW makes openat fail with ELOOP on a link, which OpenFailure turns into "is a link".
const int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int Fd(intptr_t h) {
    return static_cast<int>(h);
}

// A folder of this user's that no one else can write into: "" when it is,
// else why not.
const char* NotOwnFolder(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return "is not a folder";
    if (st.st_uid != geteuid()) return "belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is writable by others";
    return "";
}

// Why opening a folder failed, from errno.
const char* OpenFailure() {
    if (errno == ELOOP) return "is a link";
    if (errno == ENOTDIR) return "is not a folder";
    if (errno == EACCES) return "is not accessible";
    return "cannot be opened";
}

intptr_t Dup(intptr_t h) {
    return h >= 0 ? fcntl(Fd(h), F_DUPFD_CLOEXEC, 0) : -1;
}

}  // namespace

XDir::XDir(const XDir& o) : m_h(Dup(o.m_h)), m_why(o.m_why) {}

XDir& XDir::operator=(const XDir& o) {
    if (this != &o) {
        Close();
        m_h = Dup(o.m_h);
    }
    return *this;
}

bool XDir::Open(const char* path) {
    Close();
    m_h = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return IsOpen();
}

bool XDir::IsSeparator(char c) {
    return c == '/';
}

bool XDir::MakeAt(const XDir* dir, const char* name, bool bChmod) {
    const int dirFd = dir ? Fd(dir->m_h) : AT_FDCWD;
    // An existing entry is accepted here; if it is a file or a link, the openat below refuses it.
    if (mkdirat(dirFd, name, 0700) != 0 && errno != EEXIST) {
        m_why = "cannot be made";
        return false;
    }
    int fd = openat(dirFd, name, kDirFlags);
    if (fd < 0) {
        m_why = OpenFailure();
        return false;
    }
    // A failed fchmod is not reported here: the mode check that follows sees the mode the folder
    // actually has.
    if (bChmod) fchmod(fd, 0700);
    m_why = NotOwnFolder(fd);
    if (*m_why != '\0') {
        ::close(fd);
        return false;
    }
    m_h = fd;
    return true;
}

// Walks a duplicate of this folder's descriptor down one component per openat, closing each step's
// descriptor behind it: "RecData/Event/x" opens RecData, then Event, and leaves leaf at "x". An
// empty, "." or ".." part fails, as in "a//b" or "../x"; a name with no '/' gives a copy of this
// folder.
bool XDir::OpenParentOf(const char* szName, XDir& parent, const char*& leaf) const {
    parent.Close();
    if (!IsOpen() || szName == nullptr) return false;
    int fd = fcntl(Fd(m_h), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    const char* p = szName;
    for (;;) {
        const char* slash = strchr(p, '/');
        if (slash == nullptr) break;
        std::string part(p, static_cast<size_t>(slash - p));
        if (part.empty() || part == "." || part == "..") {
            ::close(fd);
            return false;
        }
        int next = openat(fd, part.c_str(), kDirFlags);
        ::close(fd);
        if (next < 0) return false;
        fd = next;
        p = slash + 1;
    }
    if (*p == '\0' || strcmp(p, ".") == 0 || strcmp(p, "..") == 0) {
        ::close(fd);
        return false;
    }
    leaf = p;
    parent.m_h = fd;
    return true;
}

bool XDir::OpenFile(const char* name, int flags, XFile& file) const {
    // An already open file gives true without looking at name; mode 0600 counts only when flags
    // create the file.
    if (file.IsOpen()) return true;
    if (!IsOpen()) return false;
    file.m_fh = ::openat(Fd(m_h), name, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    return file.IsOpen();
}

bool XDir::StatFile(const char* name, uint32_t& mtime, uint64_t& size) const {
    struct stat st;
    if (!IsOpen() || fstatat(Fd(m_h), name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return false;
    }
    mtime = static_cast<uint32_t>(st.st_mtime);
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool XDir::RemoveFile(const char* name) const {
    return IsOpen() && unlinkat(Fd(m_h), name, 0) == 0;
}

void XDir::Close() {
    if (IsOpen()) ::close(Fd(m_h));
    m_h = -1;
}
