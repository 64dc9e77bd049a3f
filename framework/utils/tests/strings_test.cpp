#include "vqm/strings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t npos = std::string::npos;

TEST(StringEditing, ReplaceTrimStrip) {
    std::string s = "aaa";
    EXPECT_EQ(ReplaceAll(s, "a", "aa"), 3u);
    EXPECT_EQ(s, "aaaaaa");
    s = "x.y.z";
    EXPECT_EQ(ReplaceAll(s, ".", ""), 2u);
    EXPECT_EQ(s, "xyz");

    s = "\r \t\nab c\n\t \r";
    TrimWhitespace(s);
    EXPECT_EQ(s, "\r \t\nab c\n\t \r"); // carriage returns are not blanks
    s = " \t\nab c\n\t ";
    TrimWhitespace(s);
    EXPECT_EQ(s, "ab c");
    s = " \n\t";
    TrimWhitespace(s);
    EXPECT_EQ(s, "");

    s = "a  \n \t\nb \t";
    StripLineEndBlanks(s);
    EXPECT_EQ(s, "a\n\nb");
    s = "keep\r \n";
    StripLineEndBlanks(s);
    EXPECT_EQ(s, "keep\r\n");

    s = "cluster0.cpu1";
    KeepCommonPrefix(s, "cluster0.cpu2");
    EXPECT_EQ(s, "cluster0.cpu");
    s = "ab";
    KeepCommonPrefix(s, "abc");
    EXPECT_EQ(s, "ab");
}

TEST(StringTests, PrefixSuffixIdentifiers) {
    EXPECT_TRUE(StartsWith("abc", ""));
    EXPECT_TRUE(StartsWith("abc", "ab"));
    EXPECT_FALSE(StartsWith("ab", "abc"));
    EXPECT_TRUE(EndsWith("abc", "bc"));
    EXPECT_FALSE(EndsWith("c", "bc"));
    EXPECT_TRUE(StartsWith(std::string("a\0b", 3), std::string("a\0", 2)));

    struct {
        std::string text;
        bool ok;
    } ids[] = {{"_a1", true}, {"a", true}, {"", false}, {"1a", false}, {"a-b", false},
               {"caf\xc3\xa9", false}, {std::string("a\0b", 3), false}};
    for (auto& c : ids)
        EXPECT_EQ(IsIdentifier(c.text), c.ok) << c.text;

    EXPECT_EQ(MakeIdentifier("9a-b"), "_9a_b");
    EXPECT_EQ(MakeIdentifier(""), "_");
    EXPECT_EQ(MakeIdentifier("ok_1"), "ok_1");
}

TEST(StringTests, ScopedNames) {
    struct Case {
        const char* text;
        bool member; // CheckScopedMemberName instead of CheckScopedName
        bool ok;
        size_t position;
    } cases[] = {
        {"a::b", false, true, npos},     {"a::", false, false, npos},    {"a:b", false, false, 1},
        {"a", false, true, npos},        {"::a", false, false, 0},       {"a::1", false, false, 3},
        {"", false, false, npos},        {"a::b.c", true, true, npos},   {"a::.c", true, false, 3},
        {"a.c", true, true, npos},       {"a.c.d", true, false, 3},      {"a.", true, false, npos},
        {"a::b", true, true, npos},      {"a.1", true, false, 2},
    };
    for (const Case& c : cases) {
        ParseResult r = c.member ? CheckScopedMemberName(c.text) : CheckScopedName(c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.position, c.position) << c.text;
    }
    // A range inside a longer text.
    ParseResult r = CheckScopedName("xx a::b yy", 3, 7);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.position, 7u);
}

TEST(StringTests, SplitString) {
    std::vector<std::string> out{"old"};
    SplitString("a,,b;c,", ",;", false, out);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b", "c", ""}));
    SplitString("a,,b", ",", true, out, true);
    EXPECT_EQ(out.size(), 7u);
    SplitString("", ",", false, out);
    EXPECT_TRUE(out.empty());
}

TEST(TokenScanning, FindToken) {
    struct Case {
        const char* text;
        size_t begin, end;
        size_t start, length, next;
        bool endedByBlank;
    } cases[] = {
        {"", 0, npos, npos, 0, npos, false},
        {"abc", npos, npos, npos, 0, npos, false},
        {"abc", 1, 1, 1, 0, 1, false},
        {"  ab  cd", 0, npos, 2, 2, 6, true},
        {"  ab  ", 0, npos, 2, 2, npos, true},
        {"  ab", 0, npos, 2, 2, npos, false},
        {"   ", 0, npos, 0, 0, npos, false},
        {"ab cd", 3, npos, 3, 2, npos, false},
        {"ab\tcd", 0, 4, 0, 2, 3, true},
        {"ab\rcd", 0, npos, 0, 5, npos, false}, // "\r" is not a blank
        {"abc", 5, npos, 5, 0, npos, false},
    };
    for (const Case& c : cases) {
        TokenScan t = FindToken(c.text, c.begin, c.end);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.start, c.start);
        EXPECT_EQ(t.length, c.length);
        EXPECT_EQ(t.next, c.next);
        EXPECT_EQ(t.endedByBlank, c.endedByBlank);
    }
}

TEST(TokenScanning, UnsignedReaders) {
    struct Case {
        std::string text;
        bool allowTrailing;
        bool ok;
        uint64_t value;
        size_t next;
        bool overflow;
    } cases[] = {
        {"0x10", false, true, 16, npos, false},
        {"010", false, true, 8, npos, false},
        {" 42 rest", false, true, 42, 4, false},
        {"12abc", false, false, 0, 0, false},
        {"12abc", true, true, 12, 2, false},
        {"18446744073709551615", false, true, ~0ULL, npos, false},
        {"18446744073709551616", false, false, 0, 0, true},
        {"-1", false, true, ~0ULL, npos, false},   // strtoull's own wrap of a sign
        {"-5x", true, true, ~0ULL - 4, 2, false},
        {"-5x", false, false, 0, 0, false},
        {"-0", false, true, 0, npos, false},
        {"+5", false, true, 5, npos, false},
        {"+5x", true, true, 5, 2, false},
        {"\r5", false, true, 5, npos, false},   // strtoull's own leading white space
        {"\f\v7 8", false, true, 7, 4, false},
        {"+", true, false, 0, 0, false},
        {"\r", true, false, 0, 0, false},
        {"\r-1", true, true, ~0ULL, npos, false},
        {"-", true, false, 0, 0, false},
        {"x5", true, false, 0, 0, false},
        {"", true, false, 0, npos, false},
        {std::string(63, '0') + "1", false, false, 0, 0, false},  // 64 characters: refused
        {std::string(62, '0') + "7" + "9", true, true, 7, 63, false}, // cut to 63 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UnsignedToken t = ParseUnsignedToken(c.text, 0, npos, c.allowTrailing);
        EXPECT_EQ(t.ok, c.ok);
        EXPECT_EQ(t.overflow, c.overflow);
        if (c.ok) {
            EXPECT_EQ(t.value, c.value);
        }
        EXPECT_EQ(t.next, c.next);
    }
    EXPECT_TRUE(ParseUnsignedPrefix("7-9").ok);
    EXPECT_EQ(ParseUnsignedPrefix("7-9").next, 1u);
    EXPECT_EQ(ParseUnsignedExact("7 8"), std::make_pair(true, uint64_t(7)));
    EXPECT_EQ(ParseUnsignedExact("7x 8"), std::make_pair(false, uint64_t(0)));
    EXPECT_EQ(ParseUnsignedExact("-1"), std::make_pair(true, ~uint64_t(0)));
    EXPECT_EQ(ParseUnsignedExact("+9 8"), std::make_pair(true, uint64_t(9)));
}

TEST(MessageLayout, PrefixedLinesAndCaret) {
    std::ostringstream os;
    PrintPrefixedLines(os, "one\ntwo \n\n", "> ", true);
    EXPECT_EQ(os.str(), "> one\n> two\n");
    os.str("");
    PrintPrefixedLines(os, "a\nb", "# ");
    EXPECT_EQ(os.str(), "# a\n# b\n");


    struct Case {
        const char* text;
        size_t begin, end;
        bool trim;
        const char* prefix;
        const char* out;
    };
    const Case cases[] = {
        {"abc def", 4, 7, false, "  ", "  abc def\n      ^^^--- HERE\n"},
        {"abc", 1, 1, false, "", "abc\n ^--- HERE\n"},
        {"a   bc  d", 1, 8, true, "", "a   bc  d\n    ^^--- HERE\n"},
        {"abc", 1, 99, false, "", "abc\n ^^--- HERE\n"},
        {"abc", 6, 7, false, "", "abc\n      ^--- HERE\n"}, // past the text keeps its column
        {"abc", 5, npos, true, "> ", "> abc\n>      ^--- HERE\n"},
        {"abc", npos, npos, false, "", "abc\n   ^--- HERE\n"}, // no position: the text's end
    };
    // Both names of the marker write the same lines.
    using Marker = std::ostream& (*)(std::ostream&, const std::string&, size_t, size_t, bool,
                                     const std::string&);
    for (Marker mark : {Marker(&PrintCaretLine), Marker(&PrintSpanMarker)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            os.str("");
            EXPECT_EQ(&mark(os, c.text, c.begin, c.end, c.trim, c.prefix), &os);
            EXPECT_EQ(os.str(), c.out);
        }
    }
}

TEST(BitLists, PrintBitListAndIncrementalPrinter) {
    struct Case {
        uint64_t mask;
        const char* text;
    } cases[] = {
        {0x8000000000000001ULL, "63, 0"}, {0xF5, "7-4, 2, 0"}, {~0ULL, "63-0"}, {0, ""},
        {0x6, "2-1"}, {0x8000000000000000ULL, "63"}, {0x3, "1-0"}, {0xC000000000000000ULL, "63-62"},
    };
    for (const Case& c : cases) {
        std::ostringstream a, b;
        a << std::hex; // a caller's base does not reach the bit numbers
        b << std::oct;
        PrintBitList(a, c.mask);
        EXPECT_EQ(a.str(), c.text) << std::hex << c.mask;
        BitRangePrinter p(b, 64);
        for (int bit = 63; bit >= 0; --bit)
            p.addBit((c.mask >> bit) & 1);
        EXPECT_EQ(b.str(), c.text);
    }
    // A short vector, fed from its top bit; extra bits are ignored.
    std::ostringstream os;
    BitRangePrinter p(os, 5);
    for (bool b : {true, true, false, true, true, true})
        p.addBit(b);
    EXPECT_EQ(os.str(), "4-3, 1-0");
}

} // namespace
