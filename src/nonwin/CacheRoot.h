// The Linux cache root: /tmp/qxbrowser/, or the user's own cache folder
// when that is not safe to use.
#ifndef QX_NONWIN_CACHEROOT_H
#define QX_NONWIN_CACHEROOT_H

#include <string>

#include "XDir.h"

extern const char kCacheRoot[];  // "/tmp/qxbrowser/"

// Opens the cache root: szPrimary when it is (or can be made) a folder of
// this user's that no one else can write; otherwise "qxbrowser" in the
// user's own cache folder (szXdgCache, else szHome + "/.cache"), which no
// other user can create or swap. path gets the root's path with a final '/'.
// On failure pWhy, when given, gets the reason ("cache folder ... is
// writable by others").
bool OpenCacheRoot(const char* szPrimary, const char* szXdgCache, const char* szHome, XDir& root,
                   std::string& path, std::string* pWhy = nullptr);

#endif  // QX_NONWIN_CACHEROOT_H
