// XFile: one operating-system file handle.
#ifndef QX_XFILE_H
#define QX_XFILE_H

#include <fcntl.h>

#include <cstdint>
#include <ctime>

class XFile {
public:
    XFile() {}
    ~XFile() { Close(); }
    XFile(const XFile&) = delete;
    XFile& operator=(const XFile&) = delete;

    // Opens a UTF-8 path with the open flags of <fcntl.h>; a created file
    // gets mode 0600. A link is never followed. True at once when a file is
    // already open.
    bool OpenA(const char* path, int flags, bool bUnused = false);
    // As OpenA, for a path in the core's text (converted to UTF-8 first).
    bool OpenT(const char* path, int flags, bool bUnused = false);
    void Close();
    bool IsOpen() const { return m_fh != -1; }

    int Read(void* pBuf, unsigned nCount);
    int Write(const void* pBuf, unsigned nCount);
    unsigned GetFileSize();
    long long GetFileSize64();
    void SetFileSize(unsigned nSize);
    void SetFileSize64(long long nSize);
    bool Seek(int nOffset, int nWhence);
    bool Seek64(long long nOffset, int nWhence);
    unsigned GetCurPos();
    // Sets the modification (and access) time to t, seconds since 1970.
    bool SetTime(time_t t);

private:
    friend class XDir;
    intptr_t m_fh = -1;  // a descriptor, or a Windows file handle
};

#endif  // QX_XFILE_H
