/*
 * Converts tag values between the driver's XVariant and Python objects, both ways. Reading goes
 * through ConvertValue: ValueToObj decodes text strictly, and ValueToObjLenient passes "replace"
 * so a bad text still gives a str. Writing encodes each Python value into a typed byte buffer with
 * ObjToBuf. CPyTagValues does this up front, so SetTagValue can drop the interpreter lock and hand
 * the driver bytes only. GetTagValue also drops the lock for the lookup, then takes it back to
 * copy and convert each value.
 */
#include "PyValue.h"

#include <climits>
#include <cstring>

#include "ByteOrder.h"
#include "TypedValue.h"

namespace {

// errors null means strict. A null string pointer reads as an empty str.
PyObject* TextToObj(const XVariant& value, const char* errors) {
    const CString* s = value.pStrVal;
    if (s == nullptr) return PyUnicode_FromStringAndSize("", 0);
    if (kValueTextIsUtf8)
        return PyUnicode_DecodeUTF8(s->c_str(), static_cast<Py_ssize_t>(s->size()), errors);
    // The system's code page (Windows). What converts is kept; strictly, a
    // text that stops converting fails as a UTF-8 text that is not would.
    std::string utf8;
    // Only a strict read fails here. With errors given, whatever ValueTextToUtf8 managed to
    // convert is decoded, so a lenient read keeps the converted part.
    if (!ValueTextToUtf8(s->data(), s->size(), utf8) && errors == nullptr) {
        PyObject* exc = PyUnicodeDecodeError_Create(
            "mbcs", s->data(), static_cast<Py_ssize_t>(s->size()), static_cast<Py_ssize_t>(0),
            static_cast<Py_ssize_t>(s->size()), "not a text of the system's code page");
        if (exc != nullptr) {
            PyErr_SetObject(PyExc_UnicodeDecodeError, exc);
            Py_DECREF(exc);
        }
        return nullptr;
    }
    return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), errors);
}

// A variant date as a naive datetime (Windows); None outside its calendar.
PyObject* DateToObj(DATE date) {
#ifdef _WIN32
    SDateParts d;
    if (DateToParts(date, d))
        return NewDateTime(d.nYear, d.nMonth, d.nDay, d.nHour, d.nMinute, d.nSecond);
#else
    (void)date;
#endif
    Py_RETURN_NONE;
}

// A str's text as the wire carries it: UTF-8, or the system's code page on
// Windows. False for one that has no such form.
bool AppendStr(PyObject* obj, BYTE* buf, size_t& nLen, size_t nMax) {
    const char* utf8;
    Py_ssize_t n = 0;
#ifdef Py_LIMITED_API
    // Under the limited API the UTF-8 text lives in bytes, which must stay alive until the append
    // below; it is released just before returning.
    PyObject* bytes = PyUnicode_AsUTF8String(obj);
    char* p = nullptr;
    if (bytes == nullptr || PyBytes_AsStringAndSize(bytes, &p, &n) != 0) {
        Py_XDECREF(bytes);
        PyErr_Clear();  // lone surrogates
        return false;
    }
    utf8 = p;
#else
    utf8 = PyUnicode_AsUTF8AndSize(obj, &n);
    if (utf8 == nullptr) {
        PyErr_Clear();  // lone surrogates
        return false;
    }
#endif
    bool ok;
    // The server reads a text up to its zero byte: one inside would make
    // the rest of the text read as the next value.
    if (memchr(utf8, '\0', static_cast<size_t>(n)) != nullptr) {
        ok = false;
    } else if (kValueTextIsUtf8) {
        // n + 1 takes the terminating zero that the UTF-8 buffer ends with, the zero the server
        // reads up to.
        ok = AppendTyped(buf, nLen, nMax, VT_BSTR, utf8, static_cast<size_t>(n) + 1);
    } else {
        // A text the code page cannot hold is refused, never written changed.
        std::string wire;
        ok = ValueTextFromUtf8(utf8, static_cast<size_t>(n), wire) &&
             AppendTyped(buf, nLen, nMax, VT_BSTR, wire.c_str(), wire.size() + 1);
    }
#ifdef Py_LIMITED_API
    Py_DECREF(bytes);
#endif
    return ok;
}

PyObject* ConvertValue(const XVariant& value, const char* errors) {
    switch (value.vt) {
        case VT_I2:
            return PyLong_FromLong(value.iVal);
        case VT_I4:
        case VT_INT:
            return PyLong_FromLong(value.lVal);
        case VT_R4:
            return PyFloat_FromDouble(value.fltVal);
        case VT_R8:
            return PyFloat_FromDouble(value.dblVal);
        case VT_BSTR:
            return TextToObj(value, errors);
        case VT_BOOL:
            return PyBool_FromLong(value.boolVal ? 1 : 0);
        case VT_DATE:
            return DateToObj(value.date);
        case VT_I1:
            // The cast makes VT_I1 signed whatever char's signedness is: a byte of 0xFF gives -1,
            // not 255.
            return PyLong_FromLong(static_cast<signed char>(value.cVal));
        case VT_UI1:
            return PyLong_FromLong(value.bVal);
        case VT_UI2:
            return PyLong_FromLong(value.uiVal);
        case VT_UI4:
        case VT_UINT:
            // Unsigned, so values of 2^31 and above stay positive.
            return PyLong_FromUnsignedLong(value.ulVal);
        // Any other variant type reads as None rather than failing.
        default:
            Py_RETURN_NONE;
    }
}

}  // namespace

PyObject* ValueToObj(const XVariant& value) {
    return ConvertValue(value, nullptr);
}

PyObject* ValueToObjLenient(const XVariant& value) {
    return ConvertValue(value, "replace");
}

bool ObjToBuf(PyObject* obj, BYTE* buf, size_t& nLen, size_t nMax) {
    if (PyUnicode_Check(obj)) return AppendStr(obj, buf, nLen, nMax);
    // Checked before PyLong_Check because a bool is an int in Python; otherwise True would go out
    // as VT_I4 1.
    if (PyBool_Check(obj)) {
        const BYTE b = obj == Py_True ? 1 : 0;
        return AppendTyped(buf, nLen, nMax, VT_BOOL, &b, 1);
    }
    if (PyLong_Check(obj)) {
        int overflow = 0;
        long v = PyLong_AsLongAndOverflow(obj, &overflow);
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        // A long may be 64 bits wide: 3000000000 fits it but is refused here rather than cut to 32
        // bits.
        if (overflow != 0 || v < INT_MIN || v > INT_MAX) return false;
        BYTE le[4];
        // Sent as four little-endian bytes; a negative value goes as its two's complement, -1 as
        // FF FF FF FF.
        PutLE32(le, static_cast<DWORD>(static_cast<int>(v)));
        return AppendTyped(buf, nLen, nMax, VT_I4, le, sizeof le);
    }
    if (PyFloat_Check(obj)) {
        double d = PyFloat_AsDouble(obj);
        // -1.0 is also a valid float, so only a pending error marks a failure.
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        BYTE le[8];
        uint64_t bits;
        memcpy(&bits, &d, sizeof bits);
        PutLE64(le, bits);
        return AppendTyped(buf, nLen, nMax, VT_R8, le, sizeof le);
    }
    return false;
}

CPyTagValues::SEncoded CPyTagValues::Encode(PyObject* obj) {
    SEncoded e;
    BYTE buf[kWriteBufLen];
    size_t n = 0;
    // bOk is false, with bytes left empty, whenever ObjToBuf refuses the value.
    e.bOk = ObjToBuf(obj, buf, n, sizeof buf);
    if (e.bOk) e.bytes.assign(reinterpret_cast<const char*>(buf), n);
    return e;
}

// Only a list is taken item by item; any other object, a tuple included, is encoded as one value.
CPyTagValues::CPyTagValues(PyObject* objValues) {
    m_bList = PyList_Check(objValues);
    if (!m_bList) {
        m_whole = Encode(objValues);
        return;
    }
    const Py_ssize_t n = PyList_Size(objValues);
    m_items.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; i++)
        m_items.push_back(Encode(PyList_GetItem(objValues, i)));
}

PyObject* GetTagValue(CDBDriver& drv, LPCTSTR tags) {
    std::vector<CDBDriver::STag*> reqTags;
    bool ok;
    // reqTags is filled without the lock; its values are read only after the lock is back.
    Py_BEGIN_ALLOW_THREADS;
    ok = drv._GetTagValue(tags, reqTags);
    Py_END_ALLOW_THREADS;
    if (!ok || reqTags.empty()) Py_RETURN_NONE;
    // A copy of each value, taken as the receive thread may be updating it.
    auto convert = [&drv](const CDBDriver::STag* pTag) -> PyObject* {
        if (pTag == nullptr) Py_RETURN_NONE;
        XVariant value;
        if (!drv.CopyTagValue(pTag->id, value)) Py_RETURN_NONE;
        return ValueToObj(value);
    };
    // One tag gives its value bare, several give a list in request order.
    if (reqTags.size() == 1) return convert(reqTags[0]);
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(reqTags.size()));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < reqTags.size(); i++) {
        PyObject* item = convert(reqTags[i]);
        // PyList_SetItem steals each item, so dropping the list also frees those already set.
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

int SetTagValue(CDBDriver& drv, LPCTSTR tags, PyObject* objValues) {
    CPyTagValues values(objValues);
    int ret;
    // The values were encoded beforehand, so the driver never touches a Python object while the
    // lock is released.
    Py_BEGIN_ALLOW_THREADS;
    ret = drv.SetTagValue(tags, values);
    Py_END_ALLOW_THREADS;
    return ret;
}

PyObject* NewDateTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    // The class, looked up once and kept for the life of the process.
    static PyObject* s_pDateTime = nullptr;
    // A failed import leaves the cache null, so the next call tries again; once found, the class
    // is never released.
    if (s_pDateTime == nullptr) {
        PyObject* mod = PyImport_ImportModule("datetime");
        if (mod == nullptr) return nullptr;
        s_pDateTime = PyObject_GetAttrString(mod, "datetime");
        Py_DECREF(mod);
        if (s_pDateTime == nullptr) return nullptr;
    }
    return PyObject_CallFunction(s_pDateTime, "iiiiii", nYear, nMonth, nDay, nHour, nMinute,
                                 nSecond);
}
