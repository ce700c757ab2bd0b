// XVariant: one tag value, a VARTYPE code and an 8-byte payload, with its
// conversions, its text form and its wire encoding.
//
// Wire form: optionally the 16-bit type code, then the payload, both
// little-endian, with no length prefix; a text is its bytes and a zero byte.
#ifndef QX_NONWIN_XVARIANT_H
#define QX_NONWIN_XVARIANT_H

#include <cstddef>
#include <cstring>

#include "ByteOrder.h"
#include "cstring.h"
#include "wintypes.h"

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_INT_PTR = 37,
    VT_UINT_PTR = 38,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_STREAM = 66,
    VT_STORAGE = 67,
    VT_STREAMED_OBJECT = 68,
    VT_STORED_OBJECT = 69,
    VT_BLOB_OBJECT = 70,
    VT_CF = 71,
    VT_CLSID = 72,
    VT_VERSIONED_STREAM = 73,
    VT_BSTR_BLOB = 0x0FFF,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_ILLEGAL = 0xFFFF,
    VT_ILLEGALMASKED = 0x0FFF,
    VT_TYPEMASK = 0x0FFF,

    VT_STR = 8,    // a zero-terminated 8-bit text (same code as VT_BSTR)
    VT_JSOBJ = 9,  // a script object sent as text (same code as VT_DISPATCH)
};

// Copies n bytes: up to 32 as two overlapping fixed-size copies, which
// compile to a few moves rather than a call (short texts are the common).
inline void CopyBytes(char* d, const char* p, size_t n) {
    if (n >= 16 && n <= 32) {
        memcpy(d, p, 16);
        memcpy(d + n - 16, p + n - 16, 16);
    } else if (n >= 8 && n < 16) {
        memcpy(d, p, 8);
        memcpy(d + n - 8, p + n - 8, 8);
    } else {
        memcpy(d, p, n);
    }
}

// Replaces dst with p[0, n): a text of the same length (a tag's values
// often are) is copied over in place.
inline void CopyText(CString& dst, const char* p, size_t n) {
    if (dst.size() == n) {
        if (n > 0) CopyBytes(&dst[size_t{0}], p, n);
    } else {
        dst.assign(p, n);
    }
}

class XVariant {
public:
    XVariant();
    XVariant(LPCSTR sz);
    XVariant(bool b);
    XVariant(char c);
    XVariant(BYTE b);
    XVariant(short i);
    XVariant(USHORT u);
    XVariant(int i);    // VT_I4
    XVariant(long l);   // VT_I4, or VT_I8 when it needs more than 32 bits
    XVariant(UINT u);   // VT_UI4
    XVariant(ULONG u);  // VT_UI4, or VT_I8 when it needs more than 32 bits
    XVariant(float f);
    XVariant(long long ll);
    XVariant(double d, VARTYPE vtSrc);  // VT_R8 or VT_DATE
    XVariant(const XVariant& varSrc) : vt(VT_EMPTY), llVal(0) { *this = varSrc; }
    ~XVariant() {
        if (vt == VT_BSTR) Clear();
    }

    XVariant& operator=(LPCSTR sz);
    XVariant& operator=(bool b);
    XVariant& operator=(char c);
    XVariant& operator=(BYTE b);
    XVariant& operator=(short i);
    XVariant& operator=(USHORT u);
    XVariant& operator=(int i);
    XVariant& operator=(long l);
    XVariant& operator=(UINT u);
    XVariant& operator=(ULONG u);
    XVariant& operator=(float f);
    // Keeps VT_DATE when the variant already holds a date, else VT_R8.
    XVariant& operator=(double d);
    // Scalars are copied inline: this runs once per tag change.
    XVariant& operator=(const XVariant& varSrc) {
        if (vt == VT_BSTR && varSrc.vt == VT_BSTR && pStrVal != nullptr &&
            varSrc.pStrVal != nullptr && this != &varSrc) {
            // A text over a text keeps its storage (it holds no NUL).
            CopyText(*pStrVal, varSrc.pStrVal->data(), varSrc.pStrVal->size());
            return *this;
        }
        if (vt == VT_BSTR || varSrc.vt == VT_BSTR) return AssignText(varSrc);
        vt = varSrc.vt;
        llVal = varSrc.llVal;
        return *this;
    }

    // Frees an owned text; leaves VT_EMPTY with a zero payload.
    void Clear() {
        if (vt == VT_BSTR) FreeText();
        vt = VT_EMPTY;
        llVal = 0;
    }

    static BYTE GetVTSize(VARTYPE vt);
    static UINT GetVTSize(VARTYPE vt, UINT nCount);
    static BYTE GetVTSizeW(VARTYPE vt);

    size_t BufferSize(bool bIncludeVT) const;
    // Writes BufferSize(bIncludeVT) bytes. When nBufLen is smaller, writes
    // nothing and returns 0.
    size_t ToBuffer(BYTE* pBuffer, size_t nBufLen, bool bIncludeVT) const;
    // REQUIRES: pBuffer holds the whole encoded value. Returns bytes read.
    size_t FromBuffer(const BYTE* pBuffer, bool bIncludeVT);
    // Reads only within pBuffer[0, nLen). Returns bytes read, or 0 when the
    // value does not fit; the variant is then left unchanged. Server bytes
    // are decoded through this form only.
    size_t FromBuffer(const BYTE* pBuffer, size_t nLen, bool bIncludeVT);
    // The untyped form of the present type, decoded straight into this
    // variant within pBuffer[0, nLen); a text reuses its storage. Returns the
    // bytes read, or 0 (variant unchanged) when the value does not fit or
    // the type carries no payload.
    size_t UpdateFromBuffer(const BYTE* pBuffer, size_t nLen) {
        // Four-byte integers, doubles and texts inline: this runs once per tag
        // change.
        if (pBuffer != nullptr && (vt == VT_I4 || vt == VT_UI4 || vt == VT_INT || vt == VT_UINT)) {
            if (nLen < 4) return 0;
            // One 8-byte store (ulVal in the first four bytes, the rest 0):
            // the copy into the batch that follows reads it back whole.
            const uint32_t v = GetLE32(pBuffer);
            long long ll = 0;
            memcpy(&ll, &v, 4);
            llVal = ll;
            return 4;
        }
        if (pBuffer != nullptr && vt == VT_BSTR && pStrVal != nullptr) {
            const void* nul = memchr(pBuffer, 0, nLen);
            if (nul == nullptr) return 0;
            const size_t n = static_cast<size_t>(static_cast<const BYTE*>(nul) - pBuffer);
            CopyText(*pStrVal, reinterpret_cast<const char*>(pBuffer), n);
            return n + 1;
        }
        if (pBuffer != nullptr && vt == VT_R8) {
            if (nLen < 8) return 0;
            const uint64_t bits = GetLE64(pBuffer);
            memcpy(&dblVal, &bits, 8);
            return 8;
        }
        return UpdateOther(pBuffer, nLen);
    }

    bool operator==(const XVariant& varSrc) const;
    bool operator!=(const XVariant& varSrc) const { return !(*this == varSrc); }

    float ToFloat() const;
    double ToDouble() const;
    DATE ToDate() const;
    UINT ToInt() const;
    unsigned long long ToInt64() const;
    bool ToBool() const;

    // Returns 0, or 1 for a target it cannot produce (left with a zero payload).
    HRESULT ChangeType(VARTYPE vtNew, const XVariant* pSrc = nullptr);

    // nPointBit: 1..10 decimals, 0 a rounded integer, else the general form.
    // False, with str emptied, for an unsupported type.
    bool ToStringA(CString& str, int nPointBit) const;

    VARTYPE vt;
    union {
        short iVal;
        USHORT uiVal;
        int lVal;
        int intVal;
        UINT ulVal;
        UINT uintVal;
        float fltVal;
        double dblVal;
        DATE date;
        long long llVal;
        bool boolVal;
        signed char cVal;  // VT_I1 is signed, whatever plain char is
        BYTE bVal;
        // Owned; set whenever vt is VT_BSTR. It holds no NUL: every way a
        // text comes in stops at the first.
        CString* pStrVal;
    };

private:
    size_t UpdateOther(const BYTE* pBuffer, size_t nLen);
    // The out-of-line halves of operator= and Clear, for texts.
    XVariant& AssignText(const XVariant& varSrc);
    void FreeText();
    void SetText(const char* sz, size_t n);
    size_t Decode(const BYTE* p, const BYTE* end, bool bIncludeVT, int depth);
};

// Fills strTime from the template strFormat: $Y $M $D $h $m $s, and the
// padded $2Y $2M ... used only when the short form of that field is absent.
void DateToStr(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
               const CString& strFormat, CString& strTime);

// The calendar reading of a variant date: the day count from 1899-12-30 and
// the time of day, to the nearest second (for a date before that day the
// fraction still counts forward from its midnight). False outside the
// years 100 to 9999 that the type allows, and for a NaN.
struct SDateParts {
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
};
bool DateToParts(DATE date, SDateParts& parts);

#endif  // QX_NONWIN_XVARIANT_H
