/*
 * Opens the cache root: first szPrimary through XDir::MakeOwnRoot, else a "qxbrowser" folder made
 * through XDir::MakeOwn inside the user's cache folder, which is the XDG path or home plus
 * "/.cache". XDir does the ownership checks; this code only picks the folder and joins each
 * failure's Why text into one reason.
 */
#include "CacheRoot.h"

#include <sys/stat.h>

#include <cstdlib>

#include "ProjectFolder.h"

const char kCacheRoot[] = "/tmp/qxbrowser/";
const char kPathSep = '/';
const char* const kSubFolders[12] = {
    "Window/", "3DWnd/",  "Report/",  "CtmGph/",  "ScnDrv/",        "DBDrv/",
    "Media/",  "SysCfg/", "RecData/", "ExtData/", "RecData/Event/", "RecData/Alarm2/",
};

bool OpenCacheRoot(const char* szPrimary, const char* szXdgCache, const char* szHome, XDir& root,
                   std::string& path, std::string* pWhy) {
    if (szPrimary && root.MakeOwnRoot(szPrimary)) {
        path = szPrimary;
    } else {
        // Built before the fallback is tried, so that a fallback failure reports both reasons; a
        // null szPrimary gives "cache folder  is not set".
        std::string why = std::string("cache folder ") + (szPrimary ? szPrimary : "") + " " +
                          (szPrimary ? root.Why() : "is not set");
        std::string base;
        if (szXdgCache && szXdgCache[0] == '/') {
            base = szXdgCache;
        } else if (szHome && szHome[0] == '/') {
            base = std::string(szHome) + "/.cache";
            // Its result is not checked: whether the folder exists or could not be made, the Open
            // below decides.
            mkdir(base.c_str(), 0700);
        } else {
            if (pWhy) *pWhy = why + ", and neither $XDG_CACHE_HOME nor $HOME is set";
            return false;
        }
        XDir cache;
        if (!cache.Open(base.c_str())) {
            if (pWhy) *pWhy = why + ", and " + base + " cannot be opened";
            return false;
        }
        // bChmod is false, so an existing folder with a loose mode is refused rather than changed.
        if (!root.MakeOwn(cache, "qxbrowser", false)) {
            if (pWhy) *pWhy = why + ", and " + base + "/qxbrowser " + root.Why();
            return false;
        }
        path = base + "/qxbrowser";
    }
    if (path.empty() || path.back() != '/') path += '/';
    return true;
}

bool OpenSystemCacheRoot(XDir& root, std::string& path, std::string& why) {
    return OpenCacheRoot(kCacheRoot, getenv("XDG_CACHE_HOME"), getenv("HOME"), root, path, &why);
}
