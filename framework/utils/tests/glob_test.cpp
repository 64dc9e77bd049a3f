#include "vqm/glob.h"
#include "vqm/strings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(GlobStyleMatch, Table) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*", "", true},
        {"*", "anything", true},
        {"", "", true},
        {"", "a", false},
        {"cluster0.cpu*", "cluster0.cpu3", true},
        {"cluster0.cpu*", "cluster0.cpu", true},
        {"cluster?.cpu0", "cluster.cpu0", false},
        {"cluster?.cpu0", "cluster1.cpu0", true},
        {"[]a]x", "]x", true},
        {"[]a]x", "ax", true},
        {"[]a]x", "bx", false},
        {"[!a-c]", "d", true},
        {"[!a-c]", "b", false},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"[!]]", "]", false},
        {"[!]]", "x", true},
        {"[c-a]", "c", true},
        {"[c-a]", "b", false},
        {"[\x01-\xff]", "\x80", true},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"*.cpu[0-3]", "soc.cluster.cpu2", true},
        {"*.cpu[0-3]", "soc.cluster.cpu4", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"A", "a", false},
        {"[", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobStyleMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(GlobStyleMatch, MalformedPatternsThrowWhenReached) {
    auto message = [](const char* p, const char* t) -> std::string {
        try {
            GlobStyleMatch(p, t);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(message("[", "a"), "In GlobStyleMatch(): Runaway ']' in pattern");
    EXPECT_EQ(message("x[ab", "xa"), "In GlobStyleMatch(): Runaway ']' in pattern");
    EXPECT_EQ(message("a\\", "a"), "In GlobStyleMatch(): '\\' must not be last char in pattern.");
    EXPECT_EQ(message("b[", "a"), "no error"); // the match fails before the set is read
    EXPECT_EQ(message("[ab", ""), "no error");
}

// Many stars against a long non-matching text must not take exponential time.
TEST(GlobStyleMatch, ManyStarsStayPolynomial) {
    const std::string pattern = std::string(40, '*') + "b" + std::string(40, '*') + "c";
    const std::string text(2000, 'a');
    EXPECT_FALSE(GlobStyleMatch(pattern, text));
    EXPECT_TRUE(GlobStyleMatch(pattern, text + "bc"));
}

TEST(QuoteCString, EscapesAndLineBreaks) {
    EXPECT_EQ(QuoteCString(std::string("a\t\xc8", 3)), "\"a\\t\\310\"");
    EXPECT_EQ(QuoteCString(std::string("\0\a\b\v\f\r\"\\", 8)),
              "\"\\000\\a\\b\\v\\f\\r\\\"\\\\\"");
    EXPECT_EQ(QuoteCString("\x01\x7f"), "\"\\001\\177\"");
    EXPECT_EQ(QuoteCString("a\nb"), "\"a\\nb\"");
    EXPECT_EQ(QuoteCString("a\nb", true), "\"a\\n\"\n\"b\"");
    EXPECT_EQ(quoteText("inst", false), "\"inst\"");
    EXPECT_EQ(QuoteCString(""), "\"\"");
}

} // namespace
