// UTF-8 and UTF-16 for the platform's wide-character calls (file names).
#ifndef QX_WIN_WIDETEXT_H
#define QX_WIN_WIDETEXT_H

#include <string>

// The UTF-16 form of UTF-8 text, cut at the first byte that is not UTF-8.
std::wstring Utf8ToWide(const char* szUtf8);
std::string WideToUtf8(const wchar_t* w, size_t n);

#endif  // QX_WIN_WIDETEXT_H
