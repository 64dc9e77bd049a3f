#include "mfw/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

TEST(ParseBool, WordsCaseAndErrors) {
    struct Case {
        const char* text;
        bool value;
        bool error;
    } cases[] = {
        {"1", true, false},     {"t", true, false},      {"Y", true, false},
        {"yes", true, false},   {"Yes", true, false},    {"On", true, false},
        {"TRUE", true, false},  {"0", false, false},     {"F", false, false},
        {"n", false, false},    {"No", false, false},    {"OFF", false, false},
        {"false", false, false}, {"", false, true},      {" 1", false, true},
        {"1 ", false, true},    {"2", false, true},      {"00", false, true},
        {"yess", false, true},  {"enable", false, true},
    };
    for (const Case& c : cases) {
        bool err = !c.error;
        EXPECT_EQ(mfw::parseBool(c.text, &err), c.value) << '"' << c.text << '"';
        EXPECT_EQ(err, c.error) << '"' << c.text << '"';
        EXPECT_EQ(mfw::parseBool(c.text), c.value);
    }
    EXPECT_EQ(mfw::boolToString(true), "true");
    EXPECT_EQ(mfw::boolToString(false), "false");
}

TEST(ParseInteger, BasesSuffixesAndEndPointer) {
    struct Case {
        const char* text;
        int base;
        int64_t value;
        size_t consumed;
    } cases[] = {
        {"16k", 0, 16384, 3},
        {"0x10", 0, 16, 4},
        {"010", 0, 8, 3},
        {"0b101", 0, 5, 5},
        {"0x10k", 0, 16, 4},
        {"-2M", 0, -2097152, 3},
        {"  +42", 0, 42, 5},
        {"0x", 0, 0, 2},
        {"09", 0, 0, 1},
        {"1t", 0, int64_t(1) << 40, 2},
        {"1P", 0, int64_t(1) << 50, 2},
        {"3G", 0, int64_t(3) << 30, 2},
        {"12kb", 0, 12288, 3},
        {"ff", 16, 255, 2},
        {"ffk", 16, 255, 2},
        {"0XfF", 16, 255, 4},
        {"0b11", 2, 3, 4},
        {"777", 8, 511, 3},
        {"zz", 36, 1295, 2},
        {"z", 40, 35, 1},
        {"000x", 1, 0, 3},
        {"Zz!", 100, 3535, 2},
        {"12", -5, 0, 0},
        {"-", 0, 0, 1},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"0xFFFFFFFFFFFFFFFF", 0, -1, 18},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(mfw::parseInteger(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    }
    EXPECT_EQ(mfw::parseInteger("123"), 123);
}

// Overflow is not detected: the reader takes text, end pointer and base only, and a value
// beyond 64 bits wraps.
static_assert(std::is_same<decltype(&mfw::parseInteger),
                           int64_t (*)(const char*, const char**, int)>::value,
              "parseInteger takes text, end pointer and base");

TEST(ParseInteger, OverflowWrapsUnnoticed) {
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"0x10000000000000000", 0},
        {"18446744073709551616", 0},
        {"16384p", 0},
        {"99999999999999999999", int64_t(7766279631452241919ll)},
        {"-0x8000000000000001", int64_t(0x7FFFFFFFFFFFFFFFll)},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(mfw::parseInteger(c.text, &end, 0), c.value) << c.text;
        EXPECT_EQ(*end, '\0') << c.text;
    }
}

TEST(FormatNumber, FormatsAndNeverTruncates) {
    EXPECT_EQ(mfw::formatNumber(7u, "id=%u"), "id=7");
    EXPECT_EQ(mfw::formatNumber(3u, " DWARF=%u"), " DWARF=3");
    EXPECT_EQ(mfw::formatNumber(255ul, "0x%lX"), "0xFF");
    EXPECT_EQ(mfw::formatNumber(-5l, "%ld"), "-5");
    EXPECT_EQ(mfw::formatNumber(static_cast<unsigned int>(-7), "%d"), "-7") << "a signed format reads the same bits";
    EXPECT_EQ(mfw::formatNumber(12ll, "%lld byte"), "12 byte");
    EXPECT_EQ(mfw::formatNumber(1.5, "%.2f"), "1.50");
    EXPECT_EQ(mfw::formatNumber(42u, "%*u", 6), "    42");
    EXPECT_EQ(mfw::formatNumber(2.0, "%.*f", 3), "2.000");
    // Far beyond any fixed buffer: the whole text comes back.
    std::string wide = mfw::formatNumber(1u, "%*u", 5000);
    EXPECT_EQ(wide.size(), 5000u);
    EXPECT_EQ(wide.back(), '1');
    EXPECT_EQ(mfw::formatString("%s-%d", "a", 3), "a-3");
}

std::string appendTo(qzs::FsPrintfHelper& h, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = h.appendFormat(format, args);
    va_end(args);
    return out;
}

TEST(FsPrintfHelper, AppendsGrowsResetsAndCutsAtItsLimit) {
    qzs::FsPrintfHelper h;
    EXPECT_EQ(h.room(), 256u);
    EXPECT_EQ(appendTo(h, "%d-%s", 7, "a"), "7-a");
    EXPECT_EQ(appendTo(h, "%s", "b"), "7-ab") << "appends to the text so far";
    const std::string big(300, 'x');
    EXPECT_EQ(appendTo(h, "%s", big.c_str()), "7-ab" + big);
    EXPECT_GE(h.room(), 3 * 301u) << "grown by four times the needed length";
    h.reset();
    EXPECT_EQ(appendTo(h, "%s", "c"), "c");
    // Text that would need the room to reach the limit is kept as far as it fits.
    qzs::FsPrintfHelper cut;
    const std::string huge(qzs::FsPrintfHelper::kRoomLimit / 4, 'y');
    EXPECT_EQ(appendTo(cut, "%s", huge.c_str()), std::string(255, 'y'));
    EXPECT_EQ(appendTo(cut, "%s", "z"), std::string(255, 'y') + "z") << "a short one grows again";
}

TEST(ReplaceAll, NonOverlappingAndEmptyPattern) {
    std::string s = "aaaa";
    EXPECT_EQ(mfw::replaceAll(s, "aa", "a"), 2u);
    EXPECT_EQ(s, "aa");
    s = "abc";
    EXPECT_EQ(mfw::replaceAll(s, "", "x"), 0u);
    EXPECT_EQ(s, "abc");
    s = "a.b.c";
    EXPECT_EQ(mfw::replaceAll(s, ".", ".."), 2u); // replaced text is not rescanned
    EXPECT_EQ(s, "a..b..c");
    s = "xyz";
    EXPECT_EQ(mfw::replaceAll(s, "q", "r"), 0u);
    EXPECT_EQ(s, "xyz");
}

TEST(Escape, BytesAndGuard) {
    struct Case {
        std::string in;
        bool guard;
        std::string out;
    } cases[] = {
        {std::string("\0A", 2), false, "\\000A"},
        {std::string("\0G", 2), false, "\\x00G"},
        {"\t", false, "\\t"},
        {"\a\b\n\v\r", false, "\\a\\b\\n\\v\\r"},
        {"\f", false, "\\x0c"},
        {"\"", false, "\\042"},
        {"'\\", false, "\\'\\\\"},
        {"@??x", false, "@??x"},
        {"@??x", true, "\\x40\\x3f?x"},
        {"\xff" "1", false, "\\3771"},
        {"plain text", false, "plain text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mfw::escapeString(c.in, c.guard), c.out) << c.out;
    EXPECT_EQ(mfw::quoteChar('\n', '\''), "'\\n'");
    EXPECT_EQ(mfw::quoteChar(0, '\''), "'\\x00'");
    EXPECT_EQ(mfw::quoteEscaped("a\"b", '"'), "\"a\\042b\"");
}

TEST(Unescape, AllEscapeForms) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\\", "a"},
        {"\\101\\60x", "A0x"},
        {"\\777", "\xff"},
        {"\\1234", std::string("S4")},
        {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
        {"\\x41\\x4", "A\x04"},
        {"\\xg", std::string("\0g", 2)},
        {"\\\\\\'\\\"\\?\\q", "\\'\"?q"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mfw::unescape(c.in), c.out) << c.in;
    // Round trip of every byte pair.
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
        all += static_cast<char>(255 - i);
    }
    EXPECT_EQ(mfw::unescape(mfw::escapeString(all, true)), all);
}

TEST(Quoting, UnquoteQuoteAndIdentifiers) {
    EXPECT_EQ(mfw::unquote("'x\""), "'x\"");
    EXPECT_EQ(mfw::unquote("``"), "");
    EXPECT_EQ(mfw::unquote("\"ab\""), "ab");
    EXPECT_EQ(mfw::unquote("'a'"), "a");
    EXPECT_EQ(mfw::unquote("\""), "\"");
    EXPECT_EQ(mfw::quoteString("a\\b\"c"), "\"a\\\\b\\\"c\"");
    struct {
        const char* text;
        bool identifier;
    } const names[] = {{"_a1", true}, {"Ab_9", true}, {"1a", false}, {"", false}, {nullptr, false}, {"a-b", false},
                       {"a b", false}, {"\xC3\xA9", false}};
    for (const auto& n : names) {
        EXPECT_EQ(mfw::isIdentifier(n.text), n.identifier) << (n.text ? n.text : "(null)");
        EXPECT_EQ(mfw::isCIdentifier(n.text), n.identifier) << (n.text ? n.text : "(null)");
    }
    EXPECT_EQ(mfw::quoteIfNeeded("abc"), "abc");
    EXPECT_EQ(mfw::quoteIfNeeded(""), "\"\"");
    EXPECT_EQ(mfw::joinStrings({"x", "a b", ""}, ", ", true), "x, \"a b\", \"\"");
    EXPECT_EQ(mfw::joinStrings({"x", "a b"}, "|"), "x|a b");
    EXPECT_EQ(mfw::joinStrings({}, ","), "");
}

TEST(SplitString, QuotesTrimAndTrailingDelimiter) {
    using V = std::vector<std::string>;
    EXPECT_EQ(mfw::splitString("a,\"b,c\" ,d", ',', true, true), (V{"a", "b,c", "d"}));
    EXPECT_EQ(mfw::splitString("a,\"b,c\" ,d,", ',', true, true), (V{"a", "b,c", "d", ""}));
    EXPECT_EQ(mfw::splitString("a,\"b,c\" ,d", ',', false, false), (V{"a", "\"b,c\" ", "d"}));
    EXPECT_EQ(mfw::splitString("", ','), V{});
    EXPECT_EQ(mfw::splitString(",", ','), (V{"", ""}));
    EXPECT_EQ(mfw::splitString("'a\\',b',c", ','), (V{"'a\\',b'", "c"}));
    EXPECT_EQ(mfw::splitString("\"open,x", ','), (V{"\"open,x"}));
}

TEST(TextHelpers, TrimCasePrefixSuffixPaths) {
    std::string s = " \t\r\v\fab c\n ";
    mfw::trim(s);
    EXPECT_EQ(s, "ab c");
    s = " \t ";
    mfw::trim(s);
    EXPECT_EQ(s, "");
    EXPECT_EQ(mfw::toLower("AbC1"), "abc1");
    EXPECT_EQ(mfw::toUpper("AbC1"), "ABC1");
    EXPECT_TRUE(mfw::startsWith("abc", "ab"));
    EXPECT_TRUE(mfw::startsWith("abc", ""));
    EXPECT_FALSE(mfw::startsWith("a", "ab"));
    EXPECT_TRUE(mfw::endsWith("abc", "bc"));
    EXPECT_FALSE(mfw::endsWith("c", "bc"));
    EXPECT_EQ(mfw::commonPrefix("abc", "abd"), "ab");
    EXPECT_EQ(mfw::commonPrefix("", "abd"), "");
    EXPECT_EQ(mfw::commonSuffix("xbc", "abc"), "bc");
    EXPECT_EQ(mfw::commonSuffix("abc", "abd"), "");
    std::string p = "a\\b\\c";
    mfw::toForwardSlashes(p);
    EXPECT_EQ(p, "a/b/c");
    EXPECT_STREQ(mfw::baseName("a/b\\c"), "b\\c");
    EXPECT_STREQ(mfw::baseName("a\\b"), "b");
    EXPECT_STREQ(mfw::baseName("plain"), "plain");
    EXPECT_TRUE(mfw::fileExists("/"));
    EXPECT_FALSE(mfw::fileExists("/nonexistent/file/x"));
}

} // namespace
