// Text forms of XVariant values, and the date template formatter.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "XVariant.h"

namespace {

// printf into a CString of whatever length the text needs.
void Format(CString& str, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The argument list is copied before the sizing pass because vsnprintf consumes ap; the second
    // pass reads ap2.
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    str.clear();
    // n is 0 for an empty result and negative on a formatting error, and both leave str empty.
    if (n > 0) {
        // One extra byte holds the terminator vsnprintf writes; the resize after it drops that
        // byte, so the size is exactly n.
        str.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&str[size_t{0}], str.size(), fmt, ap2);
        str.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
}

// A rounded value outside int's range is printed whole rather than wrapped.
void FormatRounded(CString& str, double rounded) {
    // The caller has already added or subtracted 0.5, so truncating toward zero rounds half away
    // from zero: 2.5 becomes 3.0 and prints 3, -2.5 becomes -3.0 and prints -3.
    double t = std::trunc(rounded);
    if (t >= -2147483648.0 && t <= 2147483647.0) {
        Format(str, "%d", static_cast<int>(t));
    } else {
        // %.0f of an already whole value prints every digit, e.g. 5e9 prints 5000000000; a NaN
        // fails both comparisons and lands here too.
        Format(str, "%.0f", t);
    }
}

void FormatFloat(CString& str, double d, bool bSingle, int nPointBit) {
    if (nPointBit >= 1 && nPointBit <= 10) {
        Format(str, "%.*f", nPointBit, d);
    } else if (nPointBit == 0) {
        // A VT_R4 value is rounded in float arithmetic, e.g. 2.5f becomes 3.0f before truncation.
        if (bSingle) {
            float f = static_cast<float>(d);
            FormatRounded(str, f < 0 ? f - 0.5f : f + 0.5f);
        } else {
            FormatRounded(str, d < 0 ? d - 0.5 : d + 0.5);
        }
    } else {
        // %g keeps six significant digits, e.g. 1234567.0 prints 1.23457e+06.
        Format(str, "%g", d);
    }
}

void FormatDate(CString& str, DATE date) {
    str.clear();
    tzset();
    // 25569 is the day count of 1970-01-01 on the DATE scale, so this gives seconds since the
    // epoch; adding timezone (seconds west of UTC) offsets the shift localtime_r applies, and with
    // the 0.5 the truncation below rounds a positive count to the nearest second.
    double secs = (date - 25569.0) * 86400.0 + static_cast<double>(timezone) + 0.5;
    // A day count far outside time_t's range has no calendar reading here.
    if (!(secs > -9.0e15 && secs < 9.0e15)) return;
    time_t t = static_cast<time_t>(secs);
    struct tm tmLocal;
    // A time localtime_r cannot convert leaves str empty.
    if (localtime_r(&t, &tmLocal) == nullptr) return;
    Format(str, "%d-%02d-%02d %02d:%02d:%02d", tmLocal.tm_year + 1900, tmLocal.tm_mon + 1,
           tmLocal.tm_mday, tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec);
}

// The integer types whose cases in ToStringA break out of the switch and so may get zero decimals
// appended.
bool IsPaddedInteger(VARTYPE vt) {
    switch (vt) {
        case VT_I2:
        case VT_I4:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool DateToParts(DATE date, SDateParts& parts) {
    // The negated test also rejects a NaN, since every comparison with it is false.
    if (!(date >= -657434.0 && date < 2958466.0)) return false;
    const double whole = std::trunc(date);
    long long days = static_cast<long long>(whole);
    // The fraction is taken without its sign, so -1.25 (whole -1, fraction 0.25) reads as 06:00 on
    // day -1.
    long long secs = std::llround(std::fabs(date - whole) * 86400.0);
    if (secs >= 86400) {  // rounded up to the next midnight
        secs -= 86400;
        days++;
    }
    // Days from 1970-01-01 to the civil date (proleptic Gregorian).
    long long z = days - 25569 + 719468;
    // z counts days from 0000-03-01, so each computed year runs March to February with the leap
    // day last; era is the 400-year cycle of 146097 days, floored for a negative z.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // yoe is the year within the era, 0..399. Worked for 1970-01-01 (days 25569): z 719468, era 4,
    // doe 135080, yoe 369, doy 306, mp 10, month 1, day 1, year 369 + 1600 + 1 = 1970.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    // January and February fall in the next civil year, hence the +1 below.
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    parts.nYear = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    parts.nMonth = static_cast<int>(month);
    parts.nDay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    parts.nHour = static_cast<int>(secs / 3600);
    parts.nMinute = static_cast<int>(secs / 60 % 60);
    parts.nSecond = static_cast<int>(secs % 60);
    // Rounding up near the top, e.g. 2958465.999999 to 86400 seconds, moves into year 10000, which
    // this rejects.
    return parts.nYear >= 100 && parts.nYear <= 9999;
}

bool XVariant::ToStringA(CString& str, int nPointBit) const {
    switch (vt) {
        case VT_BSTR:
            str = pStrVal ? *pStrVal : CString();
            return true;
        // Integer cases break rather than return so that they reach the decimal padding below.
        case VT_I2:
            Format(str, "%d", iVal);
            break;
        case VT_I4:
        case VT_INT:
            Format(str, "%d", lVal);
            break;
        case VT_I1:
            // cVal is signed, so byte 0xFF prints -1.
            Format(str, "%d", cVal);
            break;
        case VT_UI1:
            Format(str, "%d", bVal);
            break;
        case VT_UI2:
            Format(str, "%d", uiVal);
            break;
        case VT_UI4:
        case VT_UINT:
            Format(str, "%u", ulVal);
            break;
        // VT_I8 returns here and is never given zero decimals.
        case VT_I8:
            Format(str, "%lld", llVal);
            return true;
        case VT_BOOL:
            str = boolVal ? "1" : "0";
            return true;
        case VT_R4:
            FormatFloat(str, fltVal, true, nPointBit);
            return true;
        case VT_R8:
            FormatFloat(str, dblVal, false, nPointBit);
            return true;
        case VT_DATE:
            FormatDate(str, date);
            return true;
        default:
            str.clear();
            return false;
    }
    // e.g. VT_I4 42 with nPointBit 2 prints 42.00; floats get their decimals from FormatFloat
    // instead.
    if (nPointBit >= 1 && nPointBit <= 10 && IsPaddedInteger(vt)) {
        str.AppendChar('.');
        str.append(static_cast<size_t>(nPointBit), '0');
    }
    return true;
}

// A text is copied as it is; any other type uses the general form (-1), so VT_R8 0.1 becomes 0.1,
// and an unsupported type leaves the string empty.
CString::CString(const XVariant& var) {
    if (var.vt == VT_BSTR) {
        if (var.pStrVal) assign(*var.pStrVal);
        return;
    }
    var.ToStringA(*this, -1);
}

void DateToStr(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
               const CString& strFormat, CString& strTime) {
    struct Field {
        const char* szShort;
        const char* szPadded;
        const char* szPadFmt;
        int nValue;
    };
    const Field fields[] = {
        {"$Y", "$2Y", "%2d", nYear},    {"$M", "$2M", "%02d", nMonth},
        {"$D", "$2D", "%02d", nDay},    {"$h", "$2h", "%02d", nHour},
        {"$m", "$2m", "%02d", nMinute}, {"$s", "$2s", "%02d", nSecond},
    };
    strTime = strFormat;
    CString strText;
    // The short token is replaced first, and the padded one only when the short one occurs
    // nowhere, e.g. "$2M/$D" with March gives "03/..."; the year's %2d leaves a four-digit year as
    // it is.
    for (const Field& f : fields) {
        Format(strText, "%d", f.nValue);
        if (strTime.Replace(f.szShort, strText) == 0) {
            Format(strText, f.szPadFmt, f.nValue);
            strTime.Replace(f.szPadded, strText);
        }
    }
}
