// The Windows conversions of the core's text, under the code page the test
// runs in: 936 (Chinese Windows) or 1252 (Western Windows).
#include <gtest/gtest.h>

#include <string>

#include "cstring.h"

namespace {

// U+4E2D in code page 936 (as in GB2312) and in UTF-8.
const char kGbZhong[] = "\xD6\xD0";
const char kUtf8Zhong[] = "\xE4\xB8\xAD";
// U+00E9 in code page 1252, in OEM code page 437 and in UTF-8.
const char kAnsiEAcute[] = "\xE9";
const char kOemEAcute[] = "\x82";
const char kUtf8EAcute[] = "\xC3\xA9";
// U+1F600 is in neither code page.
const char kUtf8Outside[] = "ab\xF0\x9F\x98\x80z";

std::string Utf8(const std::string& core) {
    CString out;
    CString(core).ToUtf8(out);
    return out;
}

}  // namespace

TEST(WinText, CodePageIsOneOfTheTested) {
    const UINT cp = GetACP();
    ASSERT_TRUE(cp == 936 || cp == 1252) << cp;
    EXPECT_EQ(GetOEMCP(), cp == 936 ? 936u : 437u);
}

TEST(WinText, ScriptTextBothWays) {
    struct Case {
        UINT cp;
        std::string core, utf8;
    } cases[] = {
        {936, std::string("A") + kGbZhong + "b", std::string("A") + kUtf8Zhong + "b"},
        {1252, std::string("caf") + kAnsiEAcute, std::string("caf") + kUtf8EAcute},
        {0, "Tank_1.PV", "Tank_1.PV"},  // ASCII under every code page
        {0, "", ""},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        if (c.cp != 0 && c.cp != GetACP()) continue;
        EXPECT_EQ(Utf8(c.core), c.utf8);
        EXPECT_EQ(CUTF82T(c.utf8.c_str()), c.core);
        size_t n = 99;
        unsigned short* w = CString(c.core).ToUtf16(n);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(CString(w, n), c.core);
        delete[] w;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(WinText, WhatDoesNotConvertIsCutAndSaid) {
    testing::internal::CaptureStderr();
    // A character the code page lacks ends the text there, as on Linux.
    EXPECT_EQ(CUTF82T(kUtf8Outside), "ab");
    // Neither has Thai (U+0E01).
    EXPECT_EQ(CUTF82T("x\xE0\xB8\x81y"), "x");
    // 1252 has no Chinese.
    if (GetACP() == 1252) {
        EXPECT_EQ(CUTF82T((std::string("x") + kUtf8Zhong + "y").c_str()), "x");
    }
    // Bytes that are no text of 936 (a lead byte alone at the end).
    if (GetACP() == 936) {
        EXPECT_EQ(Utf8("ok\xD6"), "ok");
    }
    // Invalid UTF-8 in.
    EXPECT_EQ(CUTF82T("a\xFF"
                      "b"),
              "a");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("FromUtf8: "), std::string::npos) << err;
}

TEST(WinText, ValueTextsAreInTheAnsiCodePage) {
    EXPECT_FALSE(kValueTextIsUtf8);
    const std::string core = GetACP() == 936 ? kGbZhong : kAnsiEAcute;
    const std::string utf8 = GetACP() == 936 ? kUtf8Zhong : kUtf8EAcute;
    std::string out;
    EXPECT_TRUE(ValueTextToUtf8(core.data(), core.size(), out));
    EXPECT_EQ(out, utf8);
    EXPECT_TRUE(ValueTextFromUtf8(utf8.data(), utf8.size(), out));
    EXPECT_EQ(out, core);  // written, then read back: the same text
    EXPECT_FALSE(ValueTextFromUtf8(kUtf8Outside, sizeof kUtf8Outside - 1, out));
    EXPECT_EQ(out, "ab");
}

TEST(WinText, HostTextForTheHandshakeIsInTheOemCodePage) {
    CString oem;
    ToOem("plant-7", oem);
    EXPECT_EQ(oem, "plant-7");
    if (GetACP() == 1252) {
        ToOem(kAnsiEAcute, oem);
        EXPECT_EQ(oem, kOemEAcute);
    } else {
        ToOem(kGbZhong, oem);
        EXPECT_EQ(oem, kGbZhong);  // 936 is both
    }
}
