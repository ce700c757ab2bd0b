// XDir on the Win32 folder calls. A folder is held open by a handle that
// lets no one rename or remove it meanwhile, so the path kept beside it
// names that same folder for as long as it is open; reparse points
// (junctions, symbolic links) are opened as themselves and refused.
#include "XDir.h"

#include <cstring>

#include "FolderCheck.h"
#include "WideText.h"
#include "XFile.h"
#include "wintypes.h"

namespace {

HANDLE H(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

// Opens the folder at path: as itself when bNoFollow, and then refused when
// it is a reparse point, and held so that no one can rename or remove it.
// Otherwise (a local server's own folder) it is followed and its owner may
// still remove it. why gets the reason of a failure.
HANDLE OpenFolder(const std::string& path, bool bNoFollow, const char*& why) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (bNoFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (bNoFollow ? 0 : FILE_SHARE_DELETE);
    HANDLE h = CreateFileW(Utf8ToWide(path.c_str()).c_str(), FILE_LIST_DIRECTORY, share, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = GetLastError() == ERROR_ACCESS_DENIED ? "is not accessible" : "cannot be opened";
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    why = GetFileInformationByHandle(h, &info) ? FolderRefusal(info.dwFileAttributes, bNoFollow)
                                               : "cannot be opened";
    if (*why != '\0') {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

std::string Join(const std::string& dir, const char* name) {
    return dir + '\\' + name;
}

}  // namespace

const char* FolderRefusal(unsigned long attrs, bool bNoFollow) {
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return "is not a folder";
    if (bNoFollow && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return "is a link";
    return "";
}

XDir::XDir(const XDir& o) : m_why(o.m_why) {
    *this = o;
}

XDir& XDir::operator=(const XDir& o) {
    if (this != &o) {
        Close();
        HANDLE h = nullptr;
        if (o.IsOpen() && DuplicateHandle(GetCurrentProcess(), H(o.m_h), GetCurrentProcess(), &h, 0,
                                          FALSE, DUPLICATE_SAME_ACCESS)) {
            m_h = reinterpret_cast<intptr_t>(h);
            m_path = o.m_path;
        }
    }
    return *this;
}

bool XDir::Open(const char* path) {
    Close();
    std::string p(path ? path : "");
    while (p.size() > 1 && IsSeparator(p.back()))
        p.pop_back();
    const char* why = "";
    HANDLE h = p.empty() ? nullptr : OpenFolder(p, false, why);
    if (h == nullptr) return false;
    m_h = reinterpret_cast<intptr_t>(h);
    m_path = p;
    return true;
}

bool XDir::IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool XDir::MakeAt(const XDir* dir, const char* name, bool) {
    // Folders get the default security of their parent; there is no mode.
    const std::string path = dir ? Join(dir->m_path, name) : std::string(name);
    if (!CreateDirectoryW(Utf8ToWide(path.c_str()).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        m_why = "cannot be made";
        return false;
    }
    HANDLE h = OpenFolder(path, true, m_why);
    if (h == nullptr) return false;
    m_h = reinterpret_cast<intptr_t>(h);
    m_path = path;
    return true;
}

bool XDir::OpenParentOf(const char* szName, XDir& parent, const char*& leaf) const {
    parent.Close();
    if (!IsOpen() || szName == nullptr) return false;
    parent = *this;
    if (!parent.IsOpen()) return false;
    const char* p = szName;
    for (;;) {
        const char* slash = p;
        while (*slash && !IsSeparator(*slash))
            slash++;
        if (*slash == '\0') break;
        std::string part(p, static_cast<size_t>(slash - p));
        const char* why = "";
        HANDLE h = IsPlainName(part.c_str())
                       ? OpenFolder(Join(parent.m_path, part.c_str()), true, why)
                       : nullptr;
        if (h == nullptr) {
            parent.Close();
            return false;
        }
        std::string path = Join(parent.m_path, part.c_str());
        parent.Close();
        parent.m_h = reinterpret_cast<intptr_t>(h);
        parent.m_path = path;
        p = slash + 1;
    }
    if (!IsPlainName(p)) {
        parent.Close();
        return false;
    }
    leaf = p;
    return true;
}

bool XDir::OpenFile(const char* name, int flags, XFile& file) const {
    if (file.IsOpen()) return true;
    if (!IsOpen() || !IsPlainName(name)) return false;
    return file.OpenA(Join(m_path, name).c_str(), flags);
}

bool XDir::StatFile(const char* name, uint32_t& mtime, uint64_t& size) const {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!IsOpen() || !IsPlainName(name) ||
        !GetFileAttributesExW(Utf8ToWide(Join(m_path, name).c_str()).c_str(), GetFileExInfoStandard,
                              &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        return false;
    }
    ULONGLONG t = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                  data.ftLastWriteTime.dwLowDateTime;
    mtime = static_cast<uint32_t>((t - 116444736000000000ULL) / 10000000ULL);
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool XDir::RemoveFile(const char* name) const {
    return IsOpen() && IsPlainName(name) &&
           DeleteFileW(Utf8ToWide(Join(m_path, name).c_str()).c_str()) != 0;
}

void XDir::Close() {
    if (IsOpen()) CloseHandle(H(m_h));
    m_h = -1;
    m_path.clear();
}
