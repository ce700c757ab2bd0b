// XFile on the Win32 file calls, with UTF-16 paths.
#include "XFile.h"

#include <cstdio>

#include "WideText.h"
#include "cstring.h"
#include "wintypes.h"

namespace {

HANDLE H(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

// Seconds since 1970 as a FILETIME (100 ns since 1601).
FILETIME ToFileTime(time_t t) {
    // t 0 gives 116444736000000000, which is 1970 in 100 ns steps since 1601; each second adds
    // 10000000.
    ULONGLONG v = static_cast<ULONGLONG>(t) * 10000000ULL + 116444736000000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
}

}  // namespace

bool XFile::OpenA(const char* path, int flags, bool) {
    // An open file stays as it is, and path and flags are ignored.
    if (IsOpen()) return true;
    // O_RDWR is tested first; O_RDONLY is 0, so no access flag means read only.
    DWORD access = (flags & O_RDWR)     ? GENERIC_READ | GENERIC_WRITE
                   : (flags & O_WRONLY) ? GENERIC_WRITE
                                        : GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    // CREAT with EXCL fails when the file exists; CREAT with TRUNC empties or makes it; CREAT
    // alone opens or makes it; TRUNC alone empties an existing file. EXCL without CREAT has no
    // effect.
    if ((flags & O_CREAT) && (flags & O_EXCL)) {
        disposition = CREATE_NEW;
    } else if ((flags & O_CREAT) && (flags & O_TRUNC)) {
        disposition = CREATE_ALWAYS;
    } else if (flags & O_CREAT) {
        disposition = OPEN_ALWAYS;
    } else if (flags & O_TRUNC) {
        disposition = TRUNCATE_EXISTING;
    }
    // A reparse point is opened as itself, and then refused: never followed.
    HANDLE h = CreateFileW(
        Utf8ToWide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    // Folders are refused along with reparse points.
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(h);
        return false;
    }
    m_fh = reinterpret_cast<intptr_t>(h);
    return true;
}

bool XFile::OpenT(const char* path, int flags, bool bUnused) {
    // The path is core text; it becomes UTF-8 for OpenA.
    CT2UTF8 utf8(path);
    return OpenA(utf8, flags, bUnused);
}

void XFile::Close() {
    if (IsOpen()) CloseHandle(H(m_fh));
    m_fh = -1;
}

int XFile::Read(void* pBuf, unsigned nCount) {
    DWORD n = 0;
    // Returns the bytes read, 0 at the end of the file, or -1 on failure.
    return ReadFile(H(m_fh), pBuf, nCount, &n, nullptr) ? static_cast<int>(n) : -1;
}

int XFile::Write(const void* pBuf, unsigned nCount) {
    DWORD n = 0;
    return WriteFile(H(m_fh), pBuf, nCount, &n, nullptr) ? static_cast<int>(n) : -1;
}

unsigned XFile::GetFileSize() {
    return static_cast<unsigned>(GetFileSize64());
}

long long XFile::GetFileSize64() {
    LARGE_INTEGER size;
    // A size that cannot be read is reported as 0.
    return GetFileSizeEx(H(m_fh), &size) ? size.QuadPart : 0;
}

void XFile::SetFileSize(unsigned nSize) {
    SetFileSize64(nSize);
}

void XFile::SetFileSize64(long long nSize) {
    // The position is kept, as ftruncate keeps it.
    LARGE_INTEGER zero, pos, size;
    zero.QuadPart = 0;
    size.QuadPart = nSize;
    // The current position is saved first; if it cannot be read, the size is left unchanged.
    if (!SetFilePointerEx(H(m_fh), zero, &pos, FILE_CURRENT)) return;
    // SetEndOfFile cuts or extends the file at the pointer just set.
    if (SetFilePointerEx(H(m_fh), size, nullptr, FILE_BEGIN)) SetEndOfFile(H(m_fh));
    // The saved position comes back even when resizing failed.
    SetFilePointerEx(H(m_fh), pos, nullptr, FILE_BEGIN);
}

bool XFile::Seek(int nOffset, int nWhence) {
    return Seek64(nOffset, nWhence);
}

bool XFile::Seek64(long long nOffset, int nWhence) {
    LARGE_INTEGER off;
    off.QuadPart = nOffset;
    // Any whence other than SEEK_END or SEEK_CUR counts from the start.
    DWORD method = nWhence == SEEK_END ? FILE_END : nWhence == SEEK_CUR ? FILE_CURRENT : FILE_BEGIN;
    return SetFilePointerEx(H(m_fh), off, nullptr, method) != 0;
}

unsigned XFile::GetCurPos() {
    LARGE_INTEGER zero, pos;
    zero.QuadPart = 0;
    return SetFilePointerEx(H(m_fh), zero, &pos, FILE_CURRENT) ? static_cast<unsigned>(pos.QuadPart)
                                                               : 0;
}

bool XFile::SetTime(time_t t) {
    FILETIME ft = ToFileTime(t);
    // The creation time (null) is left unchanged; last access and last write both become t.
    return SetFileTime(H(m_fh), nullptr, &ft, &ft) != 0;
}
