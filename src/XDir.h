// XDir: one open folder, through which files and sub-folders are reached
// relative to it, so that a folder that was checked once is the one used:
// no path is resolved again, and a link swapped in later is never followed.
// On Windows a link is a reparse point (a junction or a symbolic link), and
// an open folder cannot be renamed or removed while it is held.
#ifndef QX_XDIR_H
#define QX_XDIR_H

#include <cstdint>
#include <string>

class XFile;

class XDir {
public:
    XDir() {}
    ~XDir() { Close(); }
    XDir(const XDir& o);
    XDir& operator=(const XDir& o);

    // Opens a folder by its UTF-8 path (links in the path are followed).
    bool Open(const char* path);
    // Creates (mode 0700) or opens the sub-folder name of parent, never
    // through a link, and requires it to be this user's own and not
    // writable by others. bChmod sets its mode to 0700.
    bool MakeOwn(const XDir& parent, const char* name, bool bChmod);
    // The same for a folder given by its path, as the root of a tree.
    bool MakeOwnRoot(const char* path);
    // Opens into parent the folder holding a relative file name ("RecData/x"
    // gives RecData), one component at a time and never through a link; leaf
    // points at the file's own name inside szName.
    bool OpenParentOf(const char* szName, XDir& parent, const char*& leaf) const;

    // The file name (UTF-8, no separator) of this folder, never through a
    // link; a created file is this user's alone.
    bool OpenFile(const char* name, int flags, XFile& file) const;
    // Its time stamp and size, when it is a plain file.
    bool StatFile(const char* name, uint32_t& mtime, uint64_t& size) const;
    bool RemoveFile(const char* name) const;

    void Close();
    bool IsOpen() const { return m_h != -1; }
    // Why the last MakeOwn or MakeOwnRoot failed ("is writable by others",
    // "belongs to another user", ...); "" after a success.
    const char* Why() const { return m_why; }

private:
    // Creates or opens name relative to the folder dir (none: a path) and
    // checks it.
    bool MakeAt(const XDir* dir, const char* name, bool bChmod);
    // A name that stays in its folder: not empty, no separator or ':', not
    // "." or "..". A separator of the system's paths.
    static bool IsPlainName(const char* name);
    static bool IsSeparator(char c);

    intptr_t m_h = -1;   // a folder descriptor, or a Windows folder handle
    std::string m_path;  // Windows: the folder's UTF-8 path, with no final separator
    const char* m_why = "";
};

#endif  // QX_XDIR_H
