/*
 * Gives CString its MFC-style members on top of std::string. Positions and counts come in as int
 * and go through ClampPos to become valid offsets. Searches go through ToPos, so a miss gives -1
 * rather than npos. The modifiers edit the string in place and return either *this, so calls can
 * chain, or a count of hits. Code-page work is handed to the free converters.
 */
#include "cstring.h"

#include <cctype>
#include <cstring>

namespace {

// Maps an int position or count into [0, len]: ClampPos(7, 5) is 5 and ClampPos(-3, 5) is 0, so
// substr, insert and find never get an offset past the end.
size_t ClampPos(int n, size_t len) {
    if (n < 0) return 0;
    return static_cast<size_t>(n) > len ? len : static_cast<size_t>(n);
}

// npos becomes -1, the not-found value callers compare against; positions are assumed to fit in an
// int.
int ToPos(size_t pos) {
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

}  // namespace

CString CString::Left(int nCount) const {
    return CString(substr(0, ClampPos(nCount, size())));
}

CString CString::Mid(int nFirst) const {
    return CString(substr(static_cast<size_t>(nFirst)));
}

CString CString::Mid(int nFirst, int nCount) const {
    return CString(substr(static_cast<size_t>(nFirst), ClampPos(nCount, size())));
}

CString CString::Right(int nCount) const {
    // Right(3) on "abcde" gives n 3 and substr(2), "cde"; a count over the length is clamped
    // first, so size() - n cannot wrap.
    size_t n = ClampPos(nCount, size());
    return CString(substr(size() - n));
}

int CString::Find(char ch, int nStart) const {
    // A start past the end is clamped to size(), where find matches nothing and the result is -1.
    return ToPos(find(ch, ClampPos(nStart, size())));
}

int CString::Find(LPCTSTR pszSub, int nStart) const {
    if (pszSub == nullptr) return -1;
    return ToPos(find(pszSub, ClampPos(nStart, size())));
}

int CString::ReverseFind(char ch) const {
    return ToPos(rfind(ch));
}

CString& CString::TrimLeft(char chTarget) {
    // Counts the leading targets, then removes them with a single erase.
    size_t n = 0;
    while (n < size() && (*this)[n] == chTarget)
        n++;
    erase(0, n);
    return *this;
}

CString& CString::TrimRight(char chTarget) {
    size_t n = size();
    while (n > 0 && (*this)[n - 1] == chTarget)
        n--;
    erase(n);
    return *this;
}

CString& CString::Trim(char chTarget) {
    TrimRight(chTarget);
    return TrimLeft(chTarget);
}

CString& CString::TrimLeft(LPCTSTR pszTargets) {
    if (pszTargets == nullptr || *pszTargets == '\0') return *this;
    size_t first = find_first_not_of(pszTargets);
    // npos means every character is a target, so the whole string goes.
    erase(0, first == npos ? size() : first);
    return *this;
}

CString& CString::TrimRight(LPCTSTR pszTargets) {
    if (pszTargets == nullptr || *pszTargets == '\0') return *this;
    size_t last = find_last_not_of(pszTargets);
    // npos means every character is a target; erasing from 0 empties the string.
    erase(last == npos ? 0 : last + 1);
    return *this;
}

CString& CString::Trim(LPCTSTR pszTargets) {
    TrimRight(pszTargets);
    return TrimLeft(pszTargets);
}

int CString::Remove(char chRemove) {
    int nHit = 0;
    // Walks from the end, so an erase never shifts a character not yet visited: "aXbX" loses index
    // 3, then 1, and returns 2.
    for (size_t i = size(); i-- > 0;) {
        if ((*this)[i] == chRemove) {
            erase(i, 1);
            nHit++;
        }
    }
    return nHit;
}

int CString::Replace(LPCTSTR pszOld, LPCTSTR pszNew) {
    // An empty search text would match everywhere without advancing.
    if (pszOld == nullptr || *pszOld == '\0') return 0;
    if (pszNew == nullptr) pszNew = "";
    const size_t nOld = strlen(pszOld);
    const size_t nNew = strlen(pszNew);
    int nHit = 0;
    size_t pos = find(pszOld, 0, nOld);
    while (pos != npos) {
        replace(pos, nOld, pszNew, nNew);
        nHit++;
        // The search resumes after the inserted text, so a replacement containing the old text is
        // not matched again: Replace("a", "aa") on "aa" gives "aaaa" and returns 2.
        pos = find(pszOld, pos + nNew, nOld);
    }
    return nHit;
}

int CString::Replace(char chOld, char chNew) {
    int nHit = 0;
    for (char& c : *this) {
        if (c == chOld) {
            c = chNew;
            nHit++;
        }
    }
    return nHit;
}

int CString::Insert(int nIndex, char ch) {
    // The index is clamped, so a negative index inserts at the front and an overlarge one appends.
    insert(ClampPos(nIndex, size()), 1, ch);
    return GetLength();
}

int CString::Insert(int nIndex, LPCTSTR psz) {
    if (psz != nullptr) insert(ClampPos(nIndex, size()), psz);
    return GetLength();
}

CString CString::Tokenize(LPCTSTR pszTokens, int& iStart) const {
    // A negative iStart means an earlier call ran out; it stays negative.
    if (iStart < 0) return CString();
    const size_t len = size();
    if (pszTokens == nullptr || *pszTokens == '\0') {
        if (static_cast<size_t>(iStart) >= len) iStart = -1;
        return CString();
    }
    size_t from = static_cast<size_t>(iStart);
    // Skips leading delimiters: on "a,,b" with "," and iStart 2, from becomes 3.
    if (from < len) from = find_first_not_of(pszTokens, from);
    if (from == npos || from >= len) {
        iStart = -1;
        return CString();
    }
    size_t end = find_first_of(pszTokens, from);
    if (end == npos) end = len;
    // iStart moves just past the delimiter, or to len + 1 at the end. For "a,,b" the calls return
    // "a" (iStart 2), then "b" (iStart 5), then an empty string with iStart -1.
    iStart = static_cast<int>(end + 1);
    return CString(substr(from, end - from));
}

char CString::GetAt(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= size()) return 0;
    return (*this)[static_cast<size_t>(i)];
}

void CString::SetAt(int i, char ch) {
    if (i >= 0 && static_cast<size_t>(i) < size()) (*this)[static_cast<size_t>(i)] = ch;
}

void CString::Truncate(int nNewLength) {
    // Only shortens: a length at or above the current one, or a negative one, leaves the string as
    // it is.
    if (nNewLength >= 0 && static_cast<size_t>(nNewLength) < size()) resize(nNewLength);
}

CString& CString::MakeLower() {
    for (char& c : *this)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::MakeUpper() {
    for (char& c : *this)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return *this;
}

int CString::CompareNoCase(LPCTSTR psz) const {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(psz ? psz : "");
    for (;; a++, b++) {
        // Both sides are lowered before comparing. A null psz compares as "". The loop stops at
        // the first difference or at the shared terminator: "ab" against "AC" gives 'b' - 'c', -1.
        int ca = tolower(*a), cb = tolower(*b);
        if (ca != cb || ca == 0) return ca - cb;
    }
}

// The conversions themselves are the platform's (cstring_convert.cpp).
unsigned short* CString::ToUtf16(size_t& outLen) const {
    // Passes the length up to the first NUL, so an embedded NUL ends the text.
    return ::ToUtf16(c_str(), outLen, strlen(c_str()));
}

CUTF82T::CUTF82T(const char* szUtf8) {
    // szUtf8 goes to strlen, so it must not be null.
    FromUtf8(szUtf8, strlen(szUtf8));
}

size_t Utf16Length(const char* szUtf8) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szUtf8); *p; p++) {
        // Each byte that is not 10xxxxxx starts a character and counts one unit.
        if ((*p & 0xC0) != 0x80) n++;  // not a continuation byte
        // A lead byte of 0xF0 or more starts a four-byte sequence, which needs a surrogate pair,
        // so it counts once more: "a" followed by one such sequence gives 3.
        if (*p >= 0xF0) n++;
    }
    return n;
}
