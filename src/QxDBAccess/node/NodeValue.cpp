/*
 * Converts tag values between the core's XVariant form and JavaScript values. A read goes through
 * ReadTagValues, which resolves the names and copies each value, and then ReadValuesToValue, which
 * turns the copies into undefined, one value or an array. A write either lets the core pull each
 * value through CNodeTagValues::Append or encodes them in advance with EncodeValues. Both write
 * paths end in ValueToBuf, which appends one typed record to a buffer, with numbers as VT_R8 and
 * strings as VT_BSTR. RAToArgs builds the ten arguments of an alarm callback.
 */
#include "NodeValue.h"

#include <cstring>

#include "ByteOrder.h"
#include "TypedValue.h"

namespace {

// napi_get_value_string_utf8 keeps one byte of the buffer for the terminating zero, so a 200-byte
// string arrives as its first 127 bytes with n equal to 127.
const size_t kStringBuf = 128;  // a string value written: at most 127 bytes

}  // namespace

// Widens each numeric variant type to a double without loss. VT_BOOL and VT_BSTR fall to default,
// so a boolean does not count as a number here.
bool NumberOf(const XVariant& value, double& d) {
    switch (value.vt) {
        case VT_I2:
            d = value.iVal;
            return true;
        case VT_I4:
        case VT_INT:
            d = value.lVal;
            return true;
        case VT_R4:
            d = value.fltVal;
            return true;
        case VT_R8:
            d = value.dblVal;
            return true;
        case VT_I1:
            // cVal goes through signed char so the result does not depend on whether char is
            // signed: a byte 0xFF gives -1 on every platform, as in ValueToValue.
            d = static_cast<signed char>(value.cVal);
            return true;
        case VT_UI1:
            d = value.bVal;
            return true;
        case VT_UI2:
            d = value.uiVal;
            return true;
        case VT_UI4:
        case VT_UINT:
            d = value.ulVal;
            return true;
        default:
            return false;
    }
}

// Each numeric type becomes a JavaScript number. VT_UI4 uses napi_create_uint32, so 4294967295
// stays positive instead of reading as -1. Any other type returns null without throwing, while a
// failed Node-API call returns null with an exception pending; ReadValuesToValue tells these two
// cases apart.
napi_value ValueToValue(napi_env env, const XVariant& value) {
    napi_value out = nullptr;
    napi_status st;
    switch (value.vt) {
        case VT_I2:
            st = napi_create_int32(env, value.iVal, &out);
            break;
        case VT_I4:
        case VT_INT:
            st = napi_create_int32(env, value.lVal, &out);
            break;
        case VT_R4:
            st = napi_create_double(env, value.fltVal, &out);
            break;
        case VT_R8:
            st = napi_create_double(env, value.dblVal, &out);
            break;
        case VT_BSTR: {
            const CString* s = value.pStrVal;
            // A null string pointer gives the empty JavaScript string rather than null.
            if (kValueTextIsUtf8 || s == nullptr) {
                st = napi_create_string_utf8(env, s ? s->c_str() : "", NAPI_AUTO_LENGTH, &out);
            } else {
                // In the server's code page (Windows): what converts of it.
                std::string utf8;
                ValueTextToUtf8(s->data(), s->size(), utf8);
                st = napi_create_string_utf8(env, utf8.data(), utf8.size(), &out);
            }
            break;
        }
        case VT_BOOL:
            st = napi_get_boolean(env, value.bVal != 0, &out);
            break;
        case VT_I1:
            st = napi_create_int32(env, static_cast<signed char>(value.cVal), &out);
            break;
        case VT_UI1:
            st = napi_create_int32(env, value.bVal, &out);
            break;
        case VT_UI2:
            st = napi_create_int32(env, value.uiVal, &out);
            break;
        case VT_UI4:
        case VT_UINT:
            st = napi_create_uint32(env, value.ulVal, &out);
            break;
        default:
            return nullptr;
    }
    return NapiOk(env, st) ? out : nullptr;
}

// nLen is the offset of the next record in buf. Each case hands its payload to AppendTyped, which
// writes the type and payload or refuses a record that would pass nMax.
bool ValueToBuf(napi_env env, napi_value value, BYTE* buf, size_t& nLen, size_t nMax) {
    napi_valuetype type;
    if (napi_typeof(env, value, &type) != napi_ok) return false;
    switch (type) {
        case napi_string: {
            char text[kStringBuf];
            size_t n = 0;
            if (napi_get_value_string_utf8(env, value, text, sizeof text, &n) != napi_ok)
                return false;
            // The length is n + 1 so the terminating zero is written too: "abc" gives n = 3 and a
            // 4-byte payload.
            if (kValueTextIsUtf8) return AppendTyped(buf, nLen, nMax, VT_BSTR, text, n + 1);
            // Windows: in the code page the text is read back in; a text it
            // cannot hold is refused, not written changed.
            std::string wire;
            if (!ValueTextFromUtf8(text, n, wire)) return false;
            return AppendTyped(buf, nLen, nMax, VT_BSTR, wire.c_str(), wire.size() + 1);
        }
        case napi_boolean: {
            bool b = false;
            if (napi_get_value_bool(env, value, &b) != napi_ok) return false;
            const BYTE byte = b ? 1 : 0;
            return AppendTyped(buf, nLen, nMax, VT_BOOL, &byte, 1);
        }
        case napi_number: {
            double d = 0;
            if (napi_get_value_double(env, value, &d) != napi_ok) return false;
            // The double's bit pattern is written little-endian whatever the host order, so 1.0
            // (bits 0x3FF0000000000000) becomes the bytes 00 00 00 00 00 00 F0 3F.
            uint64_t bits;
            memcpy(&bits, &d, sizeof bits);
            BYTE le[8];
            PutLE64(le, bits);
            return AppendTyped(buf, nLen, nMax, VT_R8, le, sizeof le);
        }
        default:
            return false;
    }
}

// When value is not an array, or its length cannot be read, m_nCount stays 0 and every indexed
// Append is refused.
CNodeTagValues::CNodeTagValues(napi_env env, napi_value value) : m_env(env), m_value(value) {
    napi_is_array(env, value, &m_bArray);
    uint32_t n = 0;
    if (m_bArray && napi_get_array_length(env, value, &n) == napi_ok) m_nCount = n;
}

bool CNodeTagValues::Append(size_t i, BYTE* buf, size_t& nLen, size_t nMax) const {
    if (i == kWholeValue) {
        // One name takes the value itself; an array is not one value.
        return !m_bArray && ValueToBuf(m_env, m_value, buf, nLen, nMax);
    }
    napi_value item;
    // An index past the end of the array is refused rather than read as undefined.
    if (!m_bArray || i >= m_nCount ||
        napi_get_element(m_env, m_value, static_cast<uint32_t>(i), &item) != napi_ok)
        return false;
    return ValueToBuf(m_env, item, buf, nLen, nMax);
}

// Unlike CNodeTagValues, this converts every value to bytes at once, so no napi_value has to
// outlive the call. An array yields one entry per element, in order; anything else fills m_whole.
void EncodeValues(napi_env env, napi_value value, CEncodedTagValues& out) {
    auto encode = [env](napi_value v) {
        CEncodedTagValues::SEncoded e;
        // Each value gets its own kWriteBufLen buffer, so one record larger than that fails to
        // convert.
        BYTE buf[kWriteBufLen];
        size_t n = 0;
        e.bOk = ValueToBuf(env, v, buf, n, sizeof buf);
        if (e.bOk) e.bytes.assign(reinterpret_cast<const char*>(buf), n);
        return e;
    };
    // Preset to false because the result of napi_is_array is not checked: if the check fails, the
    // value is encoded as a single value.
    out.m_bList = false;
    napi_is_array(env, value, &out.m_bList);
    if (!out.m_bList) {
        out.m_whole = encode(value);
        return;
    }
    uint32_t n = 0;
    napi_get_array_length(env, value, &n);
    out.m_items.reserve(n);
    for (uint32_t i = 0; i < n; i++) {
        napi_value item;
        if (napi_get_element(env, value, i, &item) != napi_ok) {
            // A default entry keeps every later element at its own index.
            out.m_items.emplace_back();  // does not convert
            continue;
        }
        out.m_items.push_back(encode(item));
    }
}

// out gets one entry per slot that _GetTagValue returns, null slots included, and those entries
// keep bOk false. Returns false only when _GetTagValue itself fails, and out is then left
// untouched.
bool ReadTagValues(CDBDriver& drv, LPCTSTR tags, std::vector<SReadValue>& out) {
    std::vector<CDBDriver::STag*> reqTags;
    if (!drv._GetTagValue(tags, reqTags)) return false;
    out.resize(reqTags.size());
    for (size_t i = 0; i < reqTags.size(); i++) {
        // A copy, taken as the receive thread may be updating it.
        out[i].bOk = reqTags[i] != nullptr && drv.CopyTagValue(reqTags[i]->id, out[i].value);
    }
    return true;
}

napi_value ReadValuesToValue(napi_env env, const std::vector<SReadValue>& values) {
    if (values.empty()) return nullptr;
    auto convert = [env](const SReadValue& v) -> napi_value {
        return v.bOk ? ValueToValue(env, v.value) : nullptr;
    };
    // A single name gives the value itself, not a one-element array.
    if (values.size() == 1) return convert(values[0]);
    napi_value array;
    if (!NapiOk(env, napi_create_array_with_length(env, values.size(), &array))) return nullptr;
    for (size_t i = 0; i < values.size(); i++) {
        napi_value item = convert(values[i]);
        // ValueToValue returns null both for a type with no JavaScript form and after a failed
        // call. Only the failed call leaves an exception pending, and that aborts the whole read.
        bool pending = false;
        napi_is_exception_pending(env, &pending);
        if (pending) return nullptr;
        // A value without a JavaScript form leaves its element empty, as an
        // unresolved name does.
        if (item != nullptr &&
            !NapiOk(env, napi_set_element(env, array, static_cast<uint32_t>(i), item)))
            return nullptr;
    }
    return array;
}

napi_value GetTagValue(napi_env env, CDBDriver& drv, LPCTSTR tags) {
    std::vector<SReadValue> values;
    if (!ReadTagValues(drv, tags, values)) return nullptr;
    return ReadValuesToValue(env, values);
}

int SetTagValue(napi_env env, CDBDriver& drv, LPCTSTR tags, napi_value value) {
    return drv.SetTagValue(tags, CNodeTagValues(env, value));
}

bool RAToArgs(napi_env env, napi_value args[10], const S2RtAlarm2& alarm,
              const std::vector<CString>& textList, const std::vector<CString>& tagList) {
    // An alarm with no event time reports its alarm time for both dates, and args[3] records which
    // case applied (1 when evttm is set). The times are multiplied by 1000 for napi_create_date,
    // so 1.5 becomes 1500 ms.
    const double evttm = alarm.evttm != 0 ? alarm.evttm : alarm.almtm;
    // The chain stops at the first failed call and leaves the later slots unset, so args must not
    // be used when false is returned.
    return NapiOk(env, napi_create_date(env, alarm.almtm * 1000.0, &args[0])) &&
           NapiOk(env, napi_create_date(env, evttm * 1000.0, &args[1])) &&
           NapiOk(env, napi_create_string_utf8(env, AlarmText(tagList, alarm.tid), NAPI_AUTO_LENGTH,
                                               &args[2])) &&
           NapiOk(env, napi_create_int32(env, alarm.evttm != 0 ? 1 : 0, &args[3])) &&
           NapiOk(env, napi_create_string_utf8(env, AlarmText(textList, alarm.type),
                                               NAPI_AUTO_LENGTH, &args[4])) &&
           NapiOk(env, napi_create_string_utf8(env, AlarmText(textList, alarm.grp),
                                               NAPI_AUTO_LENGTH, &args[5])) &&
           NapiOk(env, napi_create_int32(env, alarm.level, &args[6])) &&
           NapiOk(env, napi_create_double(env, alarm.value, &args[7])) &&
           NapiOk(env, napi_create_double(env, alarm.limit, &args[8])) &&
           NapiOk(env, napi_create_int32(env, alarm.status, &args[9]));
}
