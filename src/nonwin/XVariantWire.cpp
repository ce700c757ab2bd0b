// The wire form of XVariant: encoding and the two decoders.
#include <cstdint>
#include <cstring>

#include "ByteOrder.h"
#include "XVariant.h"

namespace {

// Kept apart from 0, which a value with no payload and no type code can return as a real count.
const size_t kNoFit = SIZE_MAX;
// Arrays hold typed values, which may be arrays again; the depth is capped
// so that hostile bytes cannot exhaust the stack.
const int kMaxArrayDepth = 16;

// Measures up to the first NUL of the stored text, matching what ToBuffer writes; null storage
// counts as empty.
size_t TextLength(const XVariant& v) {
    return v.pStrVal ? strlen(v.pStrVal->c_str()) : 0;
}

bool IsArray(VARTYPE vt) {
    return (vt & VT_ARRAY) != 0;
}

}  // namespace

size_t XVariant::BufferSize(bool bIncludeVT) const {
    // e.g. "abc" with its type code takes 3 + 1 + 2 = 6 bytes.
    size_t n = vt == VT_BSTR ? TextLength(*this) + 1 : GetVTSize(vt);
    return bIncludeVT ? n + 2 : n;
}

size_t XVariant::ToBuffer(BYTE* pBuffer, size_t nBufLen, bool bIncludeVT) const {
    const size_t nNeed = BufferSize(bIncludeVT);
    // A buffer that is too small gets nothing written, so a caller can size it first with
    // BufferSize.
    if (pBuffer == nullptr || nBufLen < nNeed) return 0;
    BYTE* p = pBuffer;
    if (bIncludeVT) {
        PutLE16(p, vt);
        p += 2;
    }
    switch (vt) {
        case VT_I2:
        case VT_UI2:
            // Signed and unsigned share their bits, so one write covers both: VT_I2 -1 goes out as
            // FF FF.
            PutLE16(p, uiVal);
            break;
        case VT_I4:
        case VT_INT:
        case VT_UI4:
        case VT_UINT:
            PutLE32(p, ulVal);
            break;
        case VT_R4: {
            uint32_t bits;
            // memcpy reads the float's bits as an integer without a type-punning cast.
            memcpy(&bits, &fltVal, 4);
            PutLE32(p, bits);
            break;
        }
        case VT_R8:
        case VT_DATE: {
            uint64_t bits;
            memcpy(&bits, &dblVal, 8);
            PutLE64(p, bits);
            break;
        }
        case VT_I8:
            PutLE64(p, static_cast<uint64_t>(llVal));
            break;
        case VT_BOOL:
            p[0] = boolVal ? 1 : 0;
            break;
        case VT_I1:
        case VT_UI1:
            p[0] = bVal;
            break;
        case VT_BSTR: {
            size_t n = TextLength(*this);
            // n is 0 for an empty or absent text, so only the terminator is written and pStrVal is
            // not read.
            if (n) memcpy(p, pStrVal->c_str(), n);
            p[n] = 0;
            break;
        }
        default:
            break;
    }
    return nNeed;
}

size_t XVariant::FromBuffer(const BYTE* pBuffer, bool bIncludeVT) {
    // The caller vouches for the bytes; the bounded decoder does the work.
    size_t n = Decode(pBuffer, nullptr, bIncludeVT, 0);
    return n == kNoFit ? 0 : n;
}

size_t XVariant::FromBuffer(const BYTE* pBuffer, size_t nLen, bool bIncludeVT) {
    if (pBuffer == nullptr) return 0;
    // Decoding into a copy keeps this variant unchanged when the bytes run short; var takes this
    // type so that an untyped read knows what follows.
    XVariant var;
    var.vt = vt;
    size_t n = var.Decode(pBuffer, pBuffer + nLen, bIncludeVT, 0);
    if (n == kNoFit) return 0;
    *this = var;
    return n;
}

size_t XVariant::UpdateOther(const BYTE* pBuffer, size_t nLen) {
    if (pBuffer == nullptr) return 0;
    if (vt == VT_BSTR) {
        const void* nul = memchr(pBuffer, 0, nLen);
        if (nul == nullptr) return 0;
        size_t n = static_cast<size_t>(static_cast<const BYTE*>(nul) - pBuffer);
        // Null storage is allocated through SetText; otherwise the storage is reused as on the
        // inline path.
        if (pStrVal == nullptr) {
            SetText(reinterpret_cast<const char*>(pBuffer), n);
        } else {
            CopyText(*pStrVal, reinterpret_cast<const char*>(pBuffer), n);
        }
        return n + 1;
    }
    // Scalars straight into the payload: this runs once per tag change.
    switch (vt) {
        case VT_I2:
        case VT_UI2:
            if (nLen < 2) return 0;
            // Zeroing llVal first leaves no stale bits above the 2-byte value when the payload is
            // later read as a whole 8 bytes.
            llVal = 0;
            uiVal = GetLE16(pBuffer);
            return 2;
        case VT_I4:
        case VT_INT:
        case VT_UI4:
        case VT_UINT:
            if (nLen < 4) return 0;
            llVal = 0;
            ulVal = GetLE32(pBuffer);
            return 4;
        case VT_R4: {
            if (nLen < 4) return 0;
            uint32_t bits = GetLE32(pBuffer);
            llVal = 0;
            memcpy(&fltVal, &bits, 4);
            return 4;
        }
        case VT_R8:
        // A double fills all eight bytes, so no clearing is needed.
        case VT_DATE: {
            if (nLen < 8) return 0;
            uint64_t bits = GetLE64(pBuffer);
            memcpy(&dblVal, &bits, 8);
            return 8;
        }
        case VT_I8:
            if (nLen < 8) return 0;
            llVal = static_cast<long long>(GetLE64(pBuffer));
            return 8;
        case VT_BOOL:
            if (nLen < 1) return 0;
            llVal = 0;
            boolVal = pBuffer[0] != 0;
            return 1;
        case VT_I1:
        case VT_UI1:
            if (nLen < 1) return 0;
            llVal = 0;
            bVal = pBuffer[0];
            return 1;
        default:
            // Other types, arrays among them, go through the bounded untyped FromBuffer, which
            // returns 0 and leaves the variant unchanged on a short buffer.
            return FromBuffer(pBuffer, nLen, false);
    }
}

// Decodes one value from p. end is one past the last readable byte, or null
// when the caller guarantees the whole value is there. Returns the bytes
// read, or kNoFit when the value runs past end.
size_t XVariant::Decode(const BYTE* p, const BYTE* end, bool bIncludeVT, int depth) {
    const BYTE* const start = p;
    // avail(n) asks whether n bytes remain from the current p; with a null end it always answers
    // yes.
    auto avail = [&](size_t n) { return end == nullptr || static_cast<size_t>(end - p) >= n; };

    // Without a type code, the present type says what follows.
    VARTYPE vtNew = vt;
    if (bIncludeVT) {
        if (!avail(2)) return kNoFit;
        vtNew = GetLE16(p);
        p += 2;
    }
    // Clear frees any old text before vt changes, since after the change the union would no longer
    // be read as a text pointer.
    Clear();
    vt = vtNew;

    // Code 9 is read as a text only with its type code present; an untyped code 9 goes on to the
    // scalar path.
    if (vt == VT_BSTR || (vt == VT_JSOBJ && bIncludeVT)) {
        // Code 9 carries a text too; it is held as an ordinary text.
        size_t n = 0;
        // The scan stops at the first NUL or at end: bytes 'a' 'b' 0 give n = 2 and a count of 3
        // plus any type code.
        while (avail(n + 1) && p[n] != 0)
            n++;
        // No NUL before end means the text is cut off, and nothing of it is kept.
        if (!avail(n + 1)) {
            Clear();
            return kNoFit;
        }
        SetText(reinterpret_cast<const char*>(p), n);
        return static_cast<size_t>(p - start) + n + 1;
    }

    if (IsArray(vt)) {
        // The element count is 16 bits, at most 65535; nesting at kMaxArrayDepth or deeper is
        // refused like a short buffer.
        if (!avail(2) || depth >= kMaxArrayDepth) {
            Clear();
            return kNoFit;
        }
        UINT nCount = GetLE16(p);
        p += 2;
        // Each element is decoded with its own type code into one scratch variant, only to check
        // it and step past its bytes.
        XVariant scratch;
        for (UINT i = 0; i < nCount; i++) {
            size_t n = scratch.Decode(p, end, true, depth + 1);
            if (n == kNoFit) {
                Clear();
                return kNoFit;
            }
            p += n;
        }
        // Any array code that arrived is marked as an array of variants, with the zero payload
        // Clear left.
        vt = VT_ARRAY | VT_VARIANT;
        return static_cast<size_t>(p - start);
    }

    const size_t nSize = GetVTSize(vt);
    // A short scalar leaves VT_EMPTY; Clear above already zeroed the payload.
    if (!avail(nSize)) {
        vt = VT_EMPTY;
        return kNoFit;
    }
    switch (vt) {
        case VT_I2:
        case VT_UI2:
            uiVal = GetLE16(p);
            break;
        case VT_I4:
        case VT_INT:
        case VT_UI4:
        case VT_UINT:
            ulVal = GetLE32(p);
            break;
        case VT_R4: {
            uint32_t bits = GetLE32(p);
            memcpy(&fltVal, &bits, 4);
            break;
        }
        case VT_R8:
        case VT_DATE: {
            uint64_t bits = GetLE64(p);
            memcpy(&dblVal, &bits, 8);
            break;
        }
        case VT_I8:
            llVal = static_cast<long long>(GetLE64(p));
            break;
        case VT_BOOL:
            boolVal = p[0] != 0;
            break;
        case VT_I1:
        case VT_UI1:
            bVal = p[0];
            break;
        default:
            break;  // no payload belongs to this code
    }
    // e.g. a typed VT_I4 is 2 + 4 = 6 bytes.
    return static_cast<size_t>(p - start) + nSize;
}
