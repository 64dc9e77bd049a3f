#include "vqm/glob.h"
#include "vqm/strings.h"

#include "vqm/option_table.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cstring>
#include <random>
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
        {"[a-c-e]", "d", true},
        {"[a-c-e]", "-", false},
        {"[!-a]", "-", false},
        {"[!-a]", "b", true},
        {"**", "", true},
        {"*?", "", false},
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
    EXPECT_EQ(message("a\\", "a"), "In GlobStyleMatch(): '' must not be last char in pattern.");
    EXPECT_EQ(message("*\\", ""), "In GlobStyleMatch(): '' must not be last char in pattern.");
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

// The C library's fnmatch is the oracle for the patterns both define alike: no "\\" inside a
// set, no "[" or "^" as a set member (classes, negation), ascending ranges only.
TEST(GlobStyleMatch, AgreesWithFnmatch) {
    std::mt19937 rng(12345);
    auto pick = [&](const char* from) { return from[rng() % std::strlen(from)]; };
    // Where the two differ by design ("-" straight after a range, descending ranges) the
    // generator does not go: "-" only first or last, ranges ascending.
    auto makeSet = [&] {
        std::string s = "[";
        if (rng() % 3 == 0)
            s += '!';
        if (rng() % 5 == 0)
            s += ']';
        else if (rng() % 5 == 0)
            s += '-';
        const int n = 1 + rng() % 3;
        for (int i = 0; i < n; ++i) {
            if (rng() % 3 == 0) {
                char lo = pick("abc"), hi = pick("abcd");
                if (hi < lo)
                    std::swap(lo, hi);
                s += lo;
                s += '-';
                s += hi;
            } else {
                s += pick("abc.");
            }
        }
        if (rng() % 5 == 0)
            s += '!'; // a member once it is not first
        if (rng() % 5 == 0)
            s += '-';
        return s + "]";
    };
    int compared = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string pattern;
        const int elements = rng() % 6;
        for (int i = 0; i < elements; ++i) {
            switch (rng() % 6) {
            case 0: pattern += '*'; break;
            case 1: pattern += '?'; break;
            case 2: pattern += makeSet(); break;
            case 3: pattern += '\\'; pattern += pick("a*?[]-"); break;
            default: pattern += pick("abc.-]!"); break;
            }
        }
        std::string subject;
        const int length = rng() % 6;
        for (int i = 0; i < length; ++i)
            subject += pick("abcd.-]!*");
        const bool expected = fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
        bool got = false;
        ASSERT_NO_THROW(got = GlobStyleMatch(pattern, subject)) << QuoteCString(pattern) << " " << QuoteCString(subject);
        ASSERT_EQ(got, expected) << "pattern " << pattern << " subject " << subject;
        ++compared;
    }
    EXPECT_EQ(compared, 20000);
}

TEST(GlobStyleMatch, MalformedPatternReachedAfterStarsStillThrows) {
    EXPECT_THROW(GlobStyleMatch("*x[ab", "yyxa"), std::runtime_error);
    EXPECT_THROW(GlobStyleMatch("*\\", ""), std::runtime_error);
    EXPECT_FALSE(GlobStyleMatch("*x[ab", "yyy")); // the set is never reached
}

TEST(CommandLineOptionList, LooksUpMainThenExtendedTable) {
    CommandLineOptionList list;
    EXPECT_TRUE(list.add("application", false));
    EXPECT_FALSE(list.add("allow-debug-plugin", false));
    EXPECT_TRUE(list.add("allow-debug-plugin", true));
    EXPECT_FALSE(list.add("no-such-option", true));
    EXPECT_FALSE(list.add("Help", true)); // names compare case-sensitively
    EXPECT_TRUE(list.add("skip-value-check", true));
    list.end();
    ASSERT_EQ(list.options().size(), 4u);
    const mfw::OptionSpec* o = list.data();
    EXPECT_STREQ(o[0].name, "application");
    EXPECT_EQ(o[0].hasArgument, 1);
    EXPECT_EQ(o[0].value, 'a');
    EXPECT_EQ(o[0].flag, nullptr);
    EXPECT_EQ(std::string(o[0].help).substr(std::string(o[0].help).find('\x01')), "\x01" "FILE");
    EXPECT_STREQ(o[1].name, "allow-debug-plugin");
    EXPECT_EQ(o[1].value, 'D');
    EXPECT_EQ(o[2].value, 13);
    EXPECT_EQ(o[2].help[0], '@');
    EXPECT_EQ(o[3].name, nullptr);
    EXPECT_EQ(o[3].help, nullptr);
    EXPECT_EQ(o[3].value, 0);
}

TEST(CommandLineOptionList, TablesHoldEveryOptionWithItsCode) {
    struct Row {
        const char* name;
        int argument;
        int value;
        const char* placeholder; // null: no argument
    } main[] = {
        {"application", 1, 'a', "FILE"}, {"data", 1, 4, "FILE@ADDRESS"}, {"dump", 1, 5, "FILE@ADDRESS,SIZE"},
        {"break", 1, 'b', "ADDRESS"}, {"start", 1, 7, "ADDRESS"}, {"parameter", 1, 'C', "SPEC"},
        {"list-instances", 0, 2, nullptr}, {"list-params", 0, 'l', nullptr}, {"list-memory", 0, 3, nullptr},
        {"list-regs", 0, 8, nullptr}, {"check-regs", 0, 10, nullptr}, {"config-file", 1, 'f', "FILE"},
        {"output", 1, 'o', "FILE"}, {"stat", 0, 6, nullptr}, {"trace-plugin", 1, 11, "FILE (DEPRECATED: use --plugin)"},
        {"plugin", 1, 9, "FILE"}, {"help", 0, 'h', nullptr}, {"verbose", 0, 'V', nullptr},
        {"version", 0, 'v', nullptr}, {"quiet", 0, 'q', nullptr}, {"timelimit", 1, 'T', "N"},
        {"cyclelimit", 1, 1, "N"}, {"keep-console", 0, 'K', nullptr}, {"huve-log", 0, 'L', nullptr},
    };
    Row extended[] = {
        {"allow-debug-plugin", 0, 'D', nullptr}, {"cpulimit", 1, 0, "N"}, {"oniv-server", 0, 'I', nullptr},
        {"oniv-log", 0, 'i', nullptr}, {"oniv-allow-remote", 0, 'A', nullptr},
        {"oniv-print-port-number", 0, 'n', nullptr}, {"prefix", 0, 'P', nullptr},
        {"print-port-number", 0, 'p', nullptr}, {"huve-trace", 0, 't', nullptr}, {"huve-server", 0, 'S', nullptr},
        {"save", 1, 's', "DIR"}, {"restore", 1, 'r', "DIR"}, {"run", 0, 'R', nullptr},
        {"disable-analytics", 0, 12, nullptr}, {"skip-value-check", 0, 13, nullptr},
    };
    auto check = [](const mfw::OptionSpec* table, const Row* rows, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(rows[i].name);
            ASSERT_NE(table[i].name, nullptr);
            EXPECT_STREQ(table[i].name, rows[i].name);
            EXPECT_EQ(table[i].hasArgument, rows[i].argument);
            EXPECT_EQ(table[i].value, rows[i].value);
            const char* sep = std::strchr(table[i].help, '\x01');
            if (rows[i].placeholder) {
                ASSERT_NE(sep, nullptr);
                EXPECT_STREQ(sep + 1, rows[i].placeholder);
            } else {
                EXPECT_EQ(sep, nullptr);
            }
        }
        EXPECT_EQ(table[n].name, nullptr);
    };
    check(mainCommandLineOptions(), main, sizeof main / sizeof main[0]);
    check(extendedCommandLineOptions(), extended, sizeof extended / sizeof extended[0]);
    EXPECT_STREQ(mainCommandLineOptions()[20].help,
                 "number of wall clock seconds for the simulator to run, excluding startup and shutdown.\n"
                 "Ignored when debug server started (default: unlimited)\x01N");
    EXPECT_STREQ(extendedCommandLineOptions()[13].help, "");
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

TEST(GlobStyleMatch, StarsAndQuestionMarksOnly) {
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } rows[] = {
        {"top.cpu?", "top.cpu0", true},   {"top.cpu?", "top.cpu10", false}, {"*.Name", "top.cpu0.Name", true},
        {"top.cpu0.*", "top.cpu0.", true}, {"", "", true},                  {"", "x", false},
        {"[ab]", "[ab]", true},            {"[ab]", "a", false},            {"a\\", "a\\", true},
        {"*", "", true},                   {"a*b?c", "axxbyc", true},       {"a*b?c", "abc", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(GlobStyleMatch(r.pattern, r.text, GlobSyntax::StarsAndQuestionMarks), r.match)
            << r.pattern << " / " << r.text;
}

TEST(GlobStyleMatch, StarsOnly) {
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } rows[] = {
        {"a*b", "abxb", true}, {"a*b", "ab", true},     {"a*b", "abx", false}, {"top.cpu?", "top.cpu0", false},
        {"top.cpu?", "top.cpu?", true}, {"a**b", "axb", true}, {"*", "", true}, {"[a]\\", "[a]\\", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(GlobStyleMatch(r.pattern, r.text, GlobSyntax::StarsOnly), r.match) << r.pattern << " / " << r.text;
}
