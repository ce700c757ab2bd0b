// The Windows cache root: QxBrowser in the user's temporary folder.
#include <string>

#include "ProjectFolder.h"
#include "WideText.h"
#include "wintypes.h"

// The separator for paths built on this platform.
const char kPathSep = '\\';
// "ExtData" comes last on Windows.
const char* const kSubFolders[12] = {
    "Window/", "3DWnd/",  "Report/",  "CtmGph/",        "ScnDrv/",         "DBDrv/",
    "Media/",  "SysCfg/", "RecData/", "RecData/Event/", "RecData/Alarm2/", "ExtData/",
};

bool OpenSystemCacheRoot(XDir& root, std::string& path, std::string& why) {
    wchar_t buf[MAX_PATH + 1];
    // GetTempPathW returns 0 on failure, or the size it needs when the buffer is too small; both
    // cases lead to the "c:" fallback.
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::string temp = n > 0 && n <= MAX_PATH ? WideToUtf8(buf, n) : std::string();
    // The trailing backslash is dropped so that the join below does not double it.
    if (!temp.empty() && temp.back() == '\\') temp.pop_back();
    if (temp.empty()) temp = "c:";
    path = temp + "\\QxBrowser\\";
    if (root.MakeOwnRoot(path.c_str())) return true;
    // The reason names the path and adds what the root reported.
    why = "cache folder " + path + " " + root.Why();
    return false;
}
