/*
 * Exercises the text forms of XVariant values and the date helpers DateToStr and DateToParts. Text
 * seeds its output with "stale", so each case also proves that the old content is replaced. Date
 * text is produced under a fixed zone held by ZoneGuard, and DateToParts is checked both inside
 * and just outside its accepted range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "XVariant.h"
#include "ZoneGuard.h"

namespace {

std::string Text(const XVariant& v, int nPointBit) {
    CString s("stale");
    EXPECT_TRUE(v.ToStringA(s, nPointBit));
    return s;
}

}  // namespace

// nPointBit fixes the decimal places: -1 prints the shortest text, 0 rounds half away from zero
// (2.5 gives 3, -2.5 gives -3), and a positive count pads with zeros, except for I8, bool and text
// values, which are printed as they are.
TEST(XVariantText, NumbersAndPadding) {
    struct Case {
        XVariant v;
        int nPointBit;
        const char* text;
    } cases[] = {
        {XVariant(5), 2, "5.00"},
        {XVariant(5), -1, "5"},
        {XVariant(static_cast<short>(-3)), 1, "-3.0"},
        {XVariant(static_cast<USHORT>(65535)), 0, "65535"},
        {XVariant(static_cast<BYTE>(200)), -1, "200"},
        {XVariant(static_cast<char>(-1)), -1, "-1"},
        {XVariant(4294967295u), -1, "4294967295"},
        {XVariant(4294967295u), 3, "4294967295.000"},
        {XVariant(10000000000LL), 2, "10000000000"},  // no padding for I8
        {XVariant(true), 4, "1"},
        {XVariant(false), -1, "0"},
        {XVariant(2.5, VT_R8), 0, "3"},
        {XVariant(-2.5, VT_R8), 0, "-3"},
        {XVariant(3.14159, VT_R8), 2, "3.14"},
        {XVariant(3.14159, VT_R8), -1, "3.14159"},
        {XVariant(1e30, VT_R8), 10, "1000000000000000019884624838656.0000000000"},
        {XVariant(1e30, VT_R8), 0, "1000000000000000019884624838656"},
        {XVariant(2.5f), 0, "3"},
        {XVariant(0.1f), -1, "0.1"},
        {XVariant("as is"), 3, "as is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text(c.v, c.nPointBit), c.text);
    }
}

// An empty value or an array has no text form: ToStringA returns false and clears the output, and
// the CString conversion gives empty text.
TEST(XVariantText, UnsupportedTypeGivesEmptyAndFalse) {
    CString s("stale");
    EXPECT_FALSE(XVariant().ToStringA(s, -1));
    EXPECT_EQ(s, "");
    XVariant arr;
    arr.vt = VT_ARRAY | VT_VARIANT;
    EXPECT_FALSE(arr.ToStringA(s, 2));
    EXPECT_EQ(CString(arr), "");
}

// CST-8 is a POSIX zone eight hours east of UTC with no summer time. The fraction .5 of day 36526
// reads as noon, and the decimal count of 3 is ignored for dates.
TEST(XVariantText, DatesInAFixedZone) {
    ZoneGuard zone("CST-8");
    EXPECT_EQ(Text(XVariant(36526.5, VT_DATE), 3), "2000-01-01 12:00:00");
    // Half a second short of midnight rounds up.
    EXPECT_EQ(Text(XVariant(36526.0 - 0.4 / 86400, VT_DATE), -1), "2000-01-01 00:00:00");
    XVariant round("2024-05-07 08:09:10");
    round.ChangeType(VT_DATE);
    EXPECT_EQ(CString(round), "2024-05-07 08:09:10");
    // No calendar reading: empty text, still true.
    EXPECT_EQ(Text(XVariant(1e300, VT_DATE), -1), "");
}

TEST(XVariantText, CStringFromValue) {
    EXPECT_EQ(CString(XVariant("abc")), "abc");
    EXPECT_EQ(CString(XVariant(42)), "42");
    EXPECT_EQ(CString(XVariant(1.5, VT_R8)), "1.5");
    XVariant noText;
    noText.vt = VT_BSTR;
    noText.pStrVal = nullptr;
    EXPECT_EQ(CString(noText), "");
    // Puts the type back to empty before the value goes out of scope, so it is not destroyed as
    // text with a null pointer.
    noText.vt = VT_EMPTY;
}

// Fields are $ and a letter, optionally with width 2 (Y, M, D, h, m, s). Width 2 pads with a zero,
// but a year under 10 is padded with a space. When a template holds both $M and $2M, only the
// unpadded one is filled.
TEST(XVariantText, DateTemplate) {
    struct Case {
        int year;
        const char* format;
        const char* text;
    } cases[] = {
        {2024, "$Y/$2M/$2D", "2024/05/07"},
        {2024, "$2Y", "2024"},
        {7, "$2Y", " 7"},
        {2024, "$M-$m-$D $h:$s", "5-9-7 8:10"},
        {2024, "$2h:$2m:$2s", "08:09:10"},
        {2024, "$M and $2M", "5 and $2M"},  // both forms: the padded one stays
        {2024, "$Y$Y", "20242024"},
        {2024, "no fields", "no fields"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        CString out("stale");
        DateToStr(c.year, 5, 7, 8, 9, 10, c.format, out);
        EXPECT_EQ(out, c.text);
    }
}

TEST(XVariantText, DateToParts) {
    const struct {
        DATE date;
        SDateParts want;
    } cases[] = {
        {0.0, {1899, 12, 30, 0, 0, 0}},        {2.5, {1900, 1, 1, 12, 0, 0}},
        {25569.0, {1970, 1, 1, 0, 0, 0}},      {45000.75, {2023, 3, 15, 18, 0, 0}},
        {36526.999999, {2000, 1, 2, 0, 0, 0}},  // 23:59:59.91 rounds to the next day
        {59.0, {1900, 2, 27, 0, 0, 0}},         // no 1900-02-29 in this calendar
        {-1.25, {1899, 12, 29, 6, 0, 0}},       // before day 0 the time still counts forward
        {2958465.5, {9999, 12, 31, 12, 0, 0}}, {-657434.0, {100, 1, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SDateParts p = {};
        ASSERT_TRUE(DateToParts(c.date, p)) << c.date;
        EXPECT_EQ(std::vector<int>({p.nYear, p.nMonth, p.nDay, p.nHour, p.nMinute, p.nSecond}),
                  std::vector<int>({c.want.nYear, c.want.nMonth, c.want.nDay, c.want.nHour,
                                    c.want.nMinute, c.want.nSecond}))
            << c.date;
    }
    SDateParts p;
    // Values just past both ends of the range, an overflowing value and NaN must all be rejected.
    for (DATE bad : {-657435.0, 2958466.0, 1e300, std::nan("")})
        EXPECT_FALSE(DateToParts(bad, p)) << bad;
}
