// XDir's checked entry points; the system's calls are in nonwin/ and win/.
#include "XDir.h"

#include <cstring>

bool XDir::MakeOwn(const XDir& parent, const char* name, bool bChmod) {
    Close();
    if (!parent.IsOpen() || !IsPlainName(name)) {
        m_why = "has a bad name";
        return false;
    }
    return MakeAt(&parent, name, bChmod);
}

bool XDir::MakeOwnRoot(const char* path) {
    Close();
    // A trailing separator would make the last component follow a link.
    std::string p(path ? path : "");
    while (p.size() > 1 && IsSeparator(p.back()))
        p.pop_back();
    if (p.empty()) {
        m_why = "has a bad name";
        return false;
    }
    return MakeAt(nullptr, p.c_str(), false);
}

bool XDir::IsPlainName(const char* name) {
    if (name == nullptr || *name == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return false;
    }
    // ':' names a drive or a stream on Windows; the cache's names have none.
    for (const char* p = name; *p; p++) {
        if (IsSeparator(*p) || *p == ':') return false;
    }
    return true;
}
