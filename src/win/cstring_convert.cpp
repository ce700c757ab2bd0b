// Code-page conversions of CString with the platform's functions. The
// core's text is in the system's ANSI code page (936 on Chinese Windows,
// whose bytes match GB2312 text); script text is UTF-8; file names reach the
// file system as UTF-16. A conversion that meets a character it cannot
// convert keeps what came before it and writes one line to stderr.
#include <cstdio>
#include <cstring>
#include <string>

#include "WideText.h"
#include "cstring.h"

namespace {

// One character of 8-bit text in code page cp: its length at p[0, n).
size_t CharLen(UINT cp, const char* p, size_t n) {
    if (cp == CP_UTF8) {
        unsigned char c = static_cast<unsigned char>(p[0]);
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return len <= n ? len : n;
    }
    return (n >= 2 && IsDBCSLeadByteEx(cp, static_cast<BYTE>(p[0]))) ? 2 : 1;
}

void Report(const char* szWhat) {
    fprintf(stderr, "%s: no mapping for a character in the target code page\n", szWhat);
}

// 8-bit text of code page cp to UTF-16, up to the first character that does
// not convert; false when it stopped there.
bool ToWide(UINT cp, const char* p, size_t n, std::wstring& out) {
    out.clear();
    if (n == 0) return true;
    int m = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, p, static_cast<int>(n), nullptr, 0);
    if (m > 0) {
        out.resize(static_cast<size_t>(m));
        MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, p, static_cast<int>(n), &out[0], m);
        return true;
    }
    // One character at a time, to keep what converts.
    for (size_t i = 0; i < n;) {
        size_t len = CharLen(cp, p + i, n - i);
        wchar_t w[4];
        int k = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, p + i, static_cast<int>(len), w, 4);
        if (k <= 0) return false;
        out.append(w, static_cast<size_t>(k));
        i += len;
    }
    return true;
}

// UTF-16 to 8-bit text of code page cp, up to the first character that cp
// cannot hold exactly (no best-fit look-alikes); false when it stopped there.
bool FromWide(UINT cp, const wchar_t* w, size_t n, std::string& out) {
    out.clear();
    if (n == 0) return true;
    const DWORD flags = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL bAny = FALSE;
    BOOL* pAny = cp == CP_UTF8 ? nullptr : &bAny;
    int m = WideCharToMultiByte(cp, flags, w, static_cast<int>(n), nullptr, 0, nullptr, pAny);
    if (m > 0 && !bAny) {
        out.resize(static_cast<size_t>(m));
        WideCharToMultiByte(cp, flags, w, static_cast<int>(n), &out[0], m, nullptr, nullptr);
        return true;
    }
    // One character at a time, to keep what converts.
    for (size_t i = 0; i < n;) {
        size_t len = (i + 1 < n && w[i] >= 0xD800 && w[i] < 0xDC00) ? 2 : 1;
        char buf[8];
        BOOL bDefault = FALSE;
        int k = WideCharToMultiByte(cp, flags, w + i, static_cast<int>(len), buf, sizeof buf,
                                    nullptr, cp == CP_UTF8 ? nullptr : &bDefault);
        if (k <= 0 || bDefault) return false;
        out.append(buf, static_cast<size_t>(k));
        i += len;
    }
    return true;
}

// 8-bit text of one code page to another, through UTF-16.
void Convert(UINT from, UINT to, const char* p, size_t n, CString& out, const char* szWhat) {
    std::wstring w;
    std::string s;
    bool ok = ToWide(from, p, n, w);
    ok = FromWide(to, w.data(), w.size(), s) && ok;
    if (!ok) Report(szWhat);
    out.assign(s);
}

}  // namespace

const bool kValueTextIsUtf8 = false;

void ToUtf8(const char* szInBuf, CString& strUtf8, size_t inlen) {
    if (inlen == 0) inlen = strlen(szInBuf);
    CString out;  // built apart first: szInBuf may point into strUtf8
    Convert(CP_ACP, CP_UTF8, szInBuf, inlen, out, "ToUtf8");
    strUtf8.swap(out);
}

void CString::ToUtf8(CString& strUtf8) const {
    CString out;
    Convert(CP_ACP, CP_UTF8, data(), size(), out, "ToUtf8");
    strUtf8.swap(out);
}

void CString::FromUtf8(const char* szUtf8, size_t len) {
    CString out;
    Convert(CP_UTF8, CP_ACP, szUtf8, len, out, "FromUtf8");
    swap(out);
}

void CString::FromUtf16(const unsigned short* szUtf16, size_t len) {
    std::string s;
    if (!FromWide(CP_ACP, reinterpret_cast<const wchar_t*>(szUtf16), len, s)) Report("FromUtf16");
    assign(s);
}

unsigned short* ToUtf16(const char* szInBuf, size_t& outLen, size_t inlen) {
    outLen = 0;
    if (inlen == 0) inlen = strlen(szInBuf);
    std::wstring w;
    if (!ToWide(CP_ACP, szInBuf, inlen, w)) {
        Report("ToUtf16");
        return nullptr;
    }
    unsigned short* pOut = new unsigned short[w.size() + 1];
    memcpy(pOut, w.data(), w.size() * sizeof(wchar_t));
    outLen = w.size();
    return pOut;
}

void ToOem(const char* szText, CString& strOem) {
    CString out;
    Convert(CP_ACP, CP_OEMCP, szText, strlen(szText), out, "ToOem");
    strOem.swap(out);
}

bool ValueTextToUtf8(const char* p, size_t n, std::string& strUtf8) {
    std::wstring w;
    bool ok = ToWide(CP_ACP, p, n, w);
    ok = FromWide(CP_UTF8, w.data(), w.size(), strUtf8) && ok;
    return ok;
}

bool ValueTextFromUtf8(const char* p, size_t n, std::string& strText) {
    std::wstring w;
    bool ok = ToWide(CP_UTF8, p, n, w);
    ok = FromWide(CP_ACP, w.data(), w.size(), strText) && ok;
    return ok;
}

std::wstring Utf8ToWide(const char* szUtf8) {
    std::wstring w;
    ToWide(CP_UTF8, szUtf8, strlen(szUtf8), w);
    return w;
}

std::string WideToUtf8(const wchar_t* w, size_t n) {
    std::string s;
    FromWide(CP_UTF8, w, n, s);
    return s;
}
