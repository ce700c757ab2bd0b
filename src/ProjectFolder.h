// The project cache folders of a connection: pure helpers for their names
// and for the server's project-path reply.
#ifndef QX_PROJECTFOLDER_H
#define QX_PROJECTFOLDER_H

#include <string>

#include "XDir.h"
#include "cstring.h"
#include "wintypes.h"

// The system's side of the cache tree.
//
// Opens this user's cache root, made when missing: /tmp/qxbrowser/ on
// Linux, QxBrowser in the user's temporary folder on Windows. path gets its
// UTF-8 path with a final separator; on failure why gets the reason.
bool OpenSystemCacheRoot(XDir& root, std::string& path, std::string& why);
// The separator of the system's paths.
extern const char kPathSep;
// The sub-folders of a project folder, in the order they are made, with
// '/' between folders and after the last.
extern const char* const kSubFolders[12];

// A folder name made from a server's text: every ':' and '/' becomes '_',
// so that it names one folder below its parent. False for a name that would
// still leave it ("." or "..") or that does not convert to UTF-8 whole.
// bAllowEmpty admits the empty name (the address of a local server).
bool MakeFolderName(const CString& strText, bool bAllowEmpty, CString& strName);

// Reads a '3' reply: the code byte, then four NUL-terminated paths. False
// when the code is wrong or a path is not terminated within the n bytes.
bool ParsePrjPathReply(const BYTE* p, int n, CString& strPrjPath, CString& strEventPath,
                       CString& strAlarmPath, CString& strHistPath);

#endif  // QX_PROJECTFOLDER_H
