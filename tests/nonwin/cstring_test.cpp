/*
 * Exercises CString's edge behaviour: how Tokenize advances and then ends its position, how
 * substring and editing members clamp indexes that are out of range, how search and replace count
 * their matches, and that case folding and ordering treat bytes above 127 as data rather than as
 * letters.
 */
#include "cstring.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Tokenize skips empty fields and sets pos to the token's end plus one, stepping over the
// delimiter or the end of the text. Once no token is left, it gives empty text with pos -1 and
// keeps doing so.
TEST(CString, TokenizeWalksPastEmptyFields) {
    CString s(",a,,b");
    int pos = 0;
    EXPECT_EQ(s.Tokenize(",", pos), "a");
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(s.Tokenize(",", pos), "b");
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(s.Tokenize(",", pos), "");
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(s.Tokenize(",", pos), "");  // stays finished
    EXPECT_EQ(pos, -1);
}

// With no delimiters there is no token. A pos inside the string is left as it is, while a pos at
// the end, or text made only of delimiters, ends with -1.
TEST(CString, TokenizeWithoutDelimiters) {
    CString s("abc");
    int pos = 1;
    EXPECT_EQ(s.Tokenize("", pos), "");
    EXPECT_EQ(pos, 1);  // inside the string: unchanged
    pos = 3;
    EXPECT_EQ(s.Tokenize(nullptr, pos), "");
    EXPECT_EQ(pos, -1);
    pos = 0;
    EXPECT_EQ(CString(",,,").Tokenize(",", pos), "");
    EXPECT_EQ(pos, -1);
}

// Replace scans only the original text, so replacing "a" with "aa" happens twice and never loops;
// it returns the number of replacements.
TEST(CString, ReplaceNeverSearchesInsertedText) {
    CString s("aXa");
    EXPECT_EQ(s.Replace("a", "aa"), 2);
    EXPECT_EQ(s, "aaXaa");
    CString t("abab");
    EXPECT_EQ(t.Replace("ab", ""), 2);
    EXPECT_EQ(t, "");
    CString u("xyz");
    EXPECT_EQ(u.Replace("", "q"), 0);  // an empty search text replaces nothing
    EXPECT_EQ(u.Replace("", ""), 0);
    EXPECT_EQ(u, "xyz");
    EXPECT_EQ(u.Replace('y', 'Y'), 1);
    EXPECT_EQ(u, "xYz");
}

TEST(CString, RemoveAndTrim) {
    CString s("xaxx");
    EXPECT_EQ(s.Remove('x'), 3);
    EXPECT_EQ(s, "a");

    struct Case {
        const char* in;
        const char* set;
        const char* left;
        const char* right;
        const char* both;
    } cases[] = {
        {"abc))", ")", "abc))", "abc", "abc"},
        {"  ", " ", "", "", ""},
        {" \tab c\t ", " \t", "ab c\t ", " \tab c", "ab c"},
        {"", " ", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CString(c.in).TrimLeft(c.set), c.left);
        EXPECT_EQ(CString(c.in).TrimRight(c.set), c.right);
        EXPECT_EQ(CString(c.in).Trim(c.set), c.both);
    }
    EXPECT_EQ(CString("abc))").TrimRight(')'), "abc");
    EXPECT_EQ(CString("((a(").TrimLeft('('), "a(");
    EXPECT_EQ(CString("--a--").Trim('-'), "a");
}

TEST(CString, SubstringsAndSearch) {
    CString s("ab:cd:ef");
    EXPECT_EQ(s.Left(2), "ab");
    EXPECT_EQ(s.Left(99), s);
    EXPECT_EQ(s.Right(2), "ef");
    EXPECT_EQ(s.Right(99), s);
    EXPECT_EQ(s.Mid(3), "cd:ef");
    EXPECT_EQ(s.Mid(3, 2), "cd");
    EXPECT_EQ(s.Mid(6, 99), "ef");
    EXPECT_EQ(s.Mid(8), "");
    // Mid clamps its length but throws out_of_range for a start past the end; a start equal to the
    // length gives empty text.
    EXPECT_THROW(s.Mid(9), std::out_of_range);
    EXPECT_EQ(s.Find(':'), 2);
    EXPECT_EQ(s.Find(':', 3), 5);
    EXPECT_EQ(s.Find("cd"), 3);
    EXPECT_EQ(s.Find("cd", 4), -1);
    EXPECT_EQ(s.ReverseFind(':'), 5);
    EXPECT_EQ(CString("abc").ReverseFind(':'), -1);
}

// Insert past the end appends and returns the new length, GetAt out of range gives 0, and Truncate
// to a greater length changes nothing.
TEST(CString, EditingMembers) {
    CString s("ac");
    EXPECT_EQ(s.Insert(1, 'b'), 3);
    EXPECT_EQ(s.Insert(99, "de"), 5);
    EXPECT_EQ(s, "abcde");
    s.SetAt(0, 'A');
    s.SetAt(99, 'Z');
    EXPECT_EQ(s.GetAt(0), 'A');
    EXPECT_EQ(s.GetAt(-1), 0);
    s.Truncate(3);
    EXPECT_EQ(s, "Abc");
    s.Truncate(10);
    EXPECT_EQ(s, "Abc");
    s.AppendChar('!');
    s.Append("xyz", 2);
    s.Append("?");
    EXPECT_EQ(s, "Abc!xy?");
    EXPECT_EQ(CString('-', 3), "---");
    EXPECT_TRUE(CString().IsEmpty());
    EXPECT_EQ(s.GetLength(), 7);
    s.Empty();
    EXPECT_TRUE(s.IsEmpty());
}

TEST(CString, CaseFoldingLeavesGb2312BytesAlone) {
    // "Ab" + GB2312 for U+4E2D (D6 D0), whose bytes are not letters.
    char raw[] = "Ab\xD6\xD0Z";
    EXPECT_STREQ(_strlwr(raw), "ab\xD6\xD0z");
    CString s("MiXeD");
    EXPECT_EQ(s.MakeLower(), "mixed");
    EXPECT_EQ(s.MakeUpper(), "MIXED");
    // CompareNoCase gives only the sign of the comparison, and a longer text with an equal prefix
    // orders after the shorter one.
    EXPECT_EQ(CString("RecData").CompareNoCase("recdata"), 0);
    EXPECT_LT(CString("a").CompareNoCase("B"), 0);
    EXPECT_GT(CString("ab").CompareNoCase("A"), 0);
}

TEST(CString, OrdersBytesAsUnsigned) {
    // Map keys compare byte-wise unsigned: a GB2312 lead byte sorts after ASCII.
    EXPECT_LT(CString("Z"), CString("\xB0\xA1"));
    EXPECT_LT(CString("ab"), CString("abc"));
}

TEST(CString, Utf16Length) {
    const struct {
        const char* utf8;
        size_t units;
    } cases[] = {
        {"", 0},
        {"Tag_1", 5},
        {"\xE6\xB8\xA9\xE5\xBA\xA6", 2},  // two CJK characters
        {"a\xC3\xA9", 2},                 // U+00E9
        {"\xF0\x9F\x94\xA5!", 3},         // U+1F525 takes a surrogate pair
    };
    // Utf16Length counts UTF-16 code units, not bytes or characters, so a character outside the
    // Basic Multilingual Plane counts as two.
    for (const auto& c : cases)
        EXPECT_EQ(Utf16Length(c.utf8), c.units) << c.utf8;
}
