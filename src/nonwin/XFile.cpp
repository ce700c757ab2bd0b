/*
 * The POSIX side of XFile: one descriptor, never opened through a link, with each read, write,
 * size and position call passed straight to the system. The size and position calls turn a failure
 * into 0 or false rather than an error code.
 */
#include "XFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cstring.h"

namespace {

int Fd(intptr_t h) {
    return static_cast<int>(h);
}

}  // namespace

bool XFile::OpenA(const char* path, int flags, bool) {
    if (IsOpen()) return true;
    m_fh = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    return IsOpen();
}

bool XFile::OpenT(const char* path, int flags, bool bUnused) {
    CT2UTF8 utf8(path);
    return OpenA(utf8, flags, bUnused);
}

void XFile::Close() {
    if (IsOpen()) ::close(Fd(m_fh));
    m_fh = -1;
}

int XFile::Read(void* pBuf, unsigned nCount) {
    return static_cast<int>(::read(Fd(m_fh), pBuf, nCount));
}

int XFile::Write(const void* pBuf, unsigned nCount) {
    return static_cast<int>(::write(Fd(m_fh), pBuf, nCount));
}

unsigned XFile::GetFileSize() {
    // Keeps the low 32 bits: a 5368709120-byte file reads as 1073741824.
    return static_cast<unsigned>(GetFileSize64());
}

long long XFile::GetFileSize64() {
    struct stat st;
    // A failed fstat gives 0, the same as an empty file.
    return fstat(Fd(m_fh), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

void XFile::SetFileSize(unsigned nSize) {
    SetFileSize64(nSize);
}

void XFile::SetFileSize64(long long nSize) {
    // On failure the size stays as it was, which GetFileSize shows.
    int r = ftruncate(Fd(m_fh), static_cast<off_t>(nSize));
    (void)r;
}

bool XFile::Seek(int nOffset, int nWhence) {
    return lseek(Fd(m_fh), nOffset, nWhence) != static_cast<off_t>(-1);
}

bool XFile::Seek64(long long nOffset, int nWhence) {
    return lseek(Fd(m_fh), static_cast<off_t>(nOffset), nWhence) != static_cast<off_t>(-1);
}

unsigned XFile::GetCurPos() {
    off_t pos = lseek(Fd(m_fh), 0, SEEK_CUR);
    return pos < 0 ? 0 : static_cast<unsigned>(pos);
}

bool XFile::SetTime(time_t t) {
    timespec times[2];
    // Both the access and the modification time get t, with no fraction of a second.
    times[0].tv_sec = times[1].tv_sec = t;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return futimens(Fd(m_fh), times) == 0;
}
