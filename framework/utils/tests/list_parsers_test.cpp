#include "vqm/list_parsers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t npos = std::string::npos;
using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;

std::string render(const KeyValueItem& item, const std::string& text) {
    std::ostringstream os;
    PrintKeyValueItem(os, item, text);
    return os.str();
}

TEST(KeyValueItem, GoodAndBadItems) {
    struct Case {
        const char* text;
        const char* delimiters;
        const char* rendered;
        size_t next;
    } cases[] = {
        {"a = b, c", ",", "(a)=(b)+[,]+' c'", 6},
        {"a=b", ",", "(a)=(b)+end-of-string", npos},
        {"name=", nullptr, "(name)=(<null>)+end-of-string", npos},
        {"a=b,", ",", "(a)=(b)+[,]+end-of-string", npos},
        {"  key  ", "", "(key)+end-of-string", npos},
        {"a b=c", nullptr, "(a)+'b=c'", 2},
        {"a b, c", ",", "(a)+'b, c'", 2}, // something else stands before the delimiter
        {"=v", nullptr, "(<null>)=(v)+end-of-string", npos},
        {"   ", ",", "+end-of-string", npos},
        {"a=x=y z", nullptr, "(a)=(x=y)+'z'", 6},
    };
    for (const Case& c : cases) {
        KeyValueItem item = ParseKeyValueItem(c.text, c.delimiters);
        EXPECT_EQ(item.next, c.next) << c.text;
        EXPECT_EQ(render(item, c.text), c.rendered) << c.text;
    }
    KeyValueItem empty = ParseKeyValueItem("abc", ",", 3, 3);
    EXPECT_FALSE(empty.hasName);
    EXPECT_EQ(empty.nameStart, 3u);
}

TEST(NumberLists, UnsignedRangeAndSeparatedLists) {
    Pairs pairs;
    EXPECT_EQ(ParseRangeList("1-3, 7", pairs), npos);
    EXPECT_EQ(pairs, (Pairs{{1, 3}, {7, 7}}));

    struct Case {
        const char* text;
        size_t rangeStop;
        Pairs ranges;
        size_t listStop;
        std::vector<uint64_t> numbers;
    } cases[] = {
        {"1-x", 1, {{1, 1}}, 1, {1}},
        {"1,,2", 2, {{1, 1}}, 1, {1}},
        {"", npos, {}, npos, {}},
        {"   ", npos, {}, npos, {}},
        {"1,", 1, {{1, 1}}, 1, {1}},
        {"1, ", 2, {{1, 1}}, 1, {1}},          // blanks after a comma: a missing number
        {"1-3,\t", 4, {{1, 3}}, 1, {1}},
        {"0x10 - 0x12 , 5", npos, {{16, 18}, {5, 5}}, 5, {16}},
        {"4 5", 2, {{4, 4}}, 2, {4}},
        {"-1", npos, {{~0ULL, ~0ULL}}, npos, {~0ULL}},   // strtoull's wrap of a sign
        {"5--3", npos, {{5, ~0ULL - 2}}, 1, {5}},
        {"99999999999999999999", 0, {}, 0, {}},
        {"1, 2 ,3", npos, {{1, 1}, {2, 2}, {3, 3}}, npos, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Pairs r;
        std::vector<uint64_t> n;
        EXPECT_EQ(ParseRangeList(c.text, r), c.rangeStop);
        EXPECT_EQ(r, c.ranges);
        EXPECT_EQ(ParseUnsignedList(c.text, n), c.listStop);
        EXPECT_EQ(n, c.numbers);
        std::vector<uint64_t> whole;
        EXPECT_EQ(parseUnsignedList(c.text, whole), c.listStop);
        EXPECT_EQ(whole, c.numbers);
    }

    std::vector<RangeListEntry> entries;
    EXPECT_EQ(ParseSeparatedRangeList("1:4, 6, 7:x", ':', entries), 9u);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].hasHigh);
    EXPECT_EQ(entries[0].high, 4u);
    EXPECT_FALSE(entries[1].hasHigh);
    EXPECT_EQ(entries[1].high, 0u);
    EXPECT_FALSE(entries[2].hasHigh);
    EXPECT_EQ(entries[2].low, 7u);
    // The number-pair form is the same parser.
    std::vector<RangeListEntry> numberPairs;
    EXPECT_EQ(ParseNumberPairList("1:4, 6, 7:x", ':', numberPairs), 9u);
    ASSERT_EQ(numberPairs.size(), 3u);
    EXPECT_EQ(numberPairs[0].high, 4u);
    EXPECT_EQ(numberPairs[2].low, 7u);

    // A sub-range of a longer text: the end argument comes back when it was all used.
    Pairs sub;
    EXPECT_EQ(ParseRangeList("[2-3] rest", sub, 1, 4), 4u);
    EXPECT_EQ(sub, (Pairs{{2, 3}}));
}

std::vector<size_t> setBits(const std::vector<bool>& bits) {
    std::vector<size_t> out;
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            out.push_back(i);
    return out;
}

TEST(BitSet, GoodInputs) {
    std::vector<bool> bits{true};
    std::ostringstream msg;
    ParseResult r = ParseBitSet(bits, msg, "cpus", "1-3, 7, 2", 31, true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.position, npos);
    EXPECT_EQ(setBits(bits), (std::vector<size_t>{1, 2, 3, 7}));
    EXPECT_EQ(bits.size(), 8u);
    EXPECT_EQ(msg.str(), "");

    r = ParseBitSet(bits, msg, "cpus", "30-40", 31, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(setBits(bits), (std::vector<size_t>{30, 31}));
    r = ParseBitSet(bits, msg, "cpus", "31", 31, true); // the maximum itself is allowed
    EXPECT_TRUE(r.ok);
    r = ParseBitSet(bits, msg, "cpus", " ", 31, true);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(bits.empty());
    EXPECT_EQ(msg.str(), "");
}

TEST(BitSet, BadInputsReportAndLeaveTheSetEmpty) {
    struct Case {
        const char* text;
        bool strict;
        size_t position;
        const char* message;
    } cases[] = {
        {"30-40", true, npos,
         "Failed to parse cpus:-\n     30-40\nThe range 30-40 specifies a maximum greater than 31.\n"},
        {"1, 40", true, npos, "Failed to parse cpus:-\n     1, 40\nThe range 40 specifies a maximum greater than 31.\n"},
        {"1-2, 5-2", true, npos, "Failed to parse cpus:-\n     1-2, 5-2\nThe range 5-2 is not an ascending range.\n"},
        {"5-2, 40", true, npos,
         "Failed to parse cpus:-\n     5-2, 40\nThe range 5-2 is not an ascending range.\n"
         "Failed to parse cpus:-\n     5-2, 40\nThe range 40 specifies a maximum greater than 31.\n"},
        {"1, x", false, 3,
         "Failed to parse cpus:-\n     1, x\n        ^\nExpecting a list of numbers like:-\n     1-10, 15, 22-23\n"},
        {"1-3, ", false, 4,
         "Failed to parse cpus:-\n     1-3, \n         ^\nExpecting a list of numbers like:-\n     1-10, 15, 22-23\n"},
        {"-1", true, npos,
         "Failed to parse cpus:-\n     -1\nThe range 18446744073709551615 specifies a maximum greater than 31.\n"},
        {"-", false, 0,
         "Failed to parse cpus:-\n     -\n     ^\nExpecting a list of numbers like:-\n     1-10, 15, 22-23\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<bool> bits{true, true};
        std::ostringstream msg;
        ParseResult r = ParseBitSet(bits, msg, "cpus", c.text, 31, c.strict);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.position, c.position);
        EXPECT_EQ(msg.str(), c.message);
        EXPECT_TRUE(bits.empty());
    }
}

// The caller's maximum is the bound, however large: a bit index above 2^24 is kept, and the
// strict message names that maximum. Repeated ranges cost the size of the set, not the text.
TEST(BitSet, CallersMaximumIsTheBoundAndRepeatsStayCheap) {
    std::vector<bool> bits;
    std::ostringstream msg;
    ParseResult r = ParseBitSet(bits, msg, "ids", "20000000", 0xFFFFFFFFu, true);
    EXPECT_TRUE(r.ok) << msg.str();
    ASSERT_EQ(bits.size(), size_t(20000001));
    EXPECT_TRUE(bits[20000000]);
    EXPECT_FALSE(bits[16777215]);
    r = ParseBitSet(bits, msg, "ids", "16777216-20000000", 18000000u, false);
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(bits.size(), size_t(18000001));
    EXPECT_TRUE(bits[18000000]);
    EXPECT_FALSE(bits[16777215]);
    msg.str("");
    r = ParseBitSet(bits, msg, "ids", "4294967295", 30000000u, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(msg.str(), "Failed to parse ids:-\n     4294967295\n"
                         "The range 4294967295 specifies a maximum greater than 30000000.\n");
    EXPECT_TRUE(bits.empty());

    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "0-16777215,";
    many += "1";
    r = ParseBitSet(bits, msg, "ids", many, 0xFFFFFFFFu, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(bits.size(), size_t(16777216));
}

// Every faulty pair is reported, however many the text holds, with nothing after the last one.
TEST(BitSet, EveryFaultyPairOfALongTextIsReported) {
    std::string text = "5-2";
    for (int i = 0; i < 300; ++i)
        text += ",5-2";
    std::vector<bool> bits;
    std::ostringstream msg;
    EXPECT_FALSE(ParseBitSet(bits, msg, "ids", text, 31, true).ok);
    const std::string out = msg.str();
    size_t count = 0;
    for (size_t at = out.find("is not an ascending range"); at != npos; at = out.find("is not an ascending range", at + 1))
        ++count;
    EXPECT_EQ(count, 301u);
    const std::string last = "The range 5-2 is not an ascending range.\n";
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    EXPECT_EQ(out.find("further errors"), npos);
    EXPECT_TRUE(bits.empty());
}

std::string renderCalls(const std::vector<CallItem>& calls) {
    std::ostringstream os;
    for (const CallItem& c : calls) {
        PrintCallItem(os, c);
        os << ';';
    }
    return os.str();
}

TEST(CallList, GoodInputs) {
    struct Case {
        const char* text;
        const char* calls;
    } cases[] = {
        {"f(a, g(b, c)), h()", "f(a, g(b, c));h();"},
        {"a(x), b(y, z)", "a(x);b(y, z);"},
        {"  f ( a , b ) ", "f(a, b);"},
        {"f(a,)", "f(a, );"},
        {"f(  )", "f();"},
        {"", ""},
        {"  ", ""},
        {"n(x(y(z)))", "n(x(y(z)));"},
    };
    for (const Case& c : cases) {
        std::vector<CallItem> calls;
        std::ostringstream msg;
        ParseResult r = ParseCallList(c.text, calls, &msg);
        EXPECT_TRUE(r.ok) << c.text;
        EXPECT_EQ(r.position, npos);
        EXPECT_EQ(renderCalls(calls), c.calls) << c.text;
        EXPECT_EQ(msg.str(), "");
    }
    std::vector<CallItem> calls;
    ParseCallList("f(a, g(b, c)), h()", calls, nullptr);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arguments[1].text, "g(b, c)");
    EXPECT_EQ(calls[0].arguments[1].begin, 5u);
    EXPECT_EQ(calls[0].arguments[1].end, 12u);
    ASSERT_EQ(calls[1].arguments.size(), 1u);
    EXPECT_EQ(calls[1].arguments[0].text, "");
}

TEST(CallList, BadInputsPointAtTheFault) {
    struct Case {
        const char* text;
        size_t position;
        const char* calls; // what stays in the output
        const char* message;
    } cases[] = {
        {"f(a) g(b)", 5, "f(a);", "Expected ',': f(a) g(b)\n                   ^--- HERE\n"},
        {"f(a", npos, "", "Expected ')': f(a\n                 ^--- HERE\n"},
        {"f(a), ", npos, "f(a);", "Expected more after ',': f(a), \n                               ^--- HERE\n"},
        {"abc", npos, "", "Expected to find '(' : abc\n                          ^--- HERE\n"},
        {" (a)", 1, "", "Expected to find name :  (a)\n                         ^--- HERE\n"},
        {"f(a), g(", npos, "f(a);", "Expected ')': f(a), g(\n                      ^--- HERE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<CallItem> calls;
        std::ostringstream msg;
        ParseResult r = ParseCallList(c.text, calls, &msg);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.position, c.position);
        EXPECT_EQ(renderCalls(calls), c.calls);
        EXPECT_EQ(msg.str(), c.message);
    }
}

std::string renderTree(const NameTreeNode* node) {
    if (!node)
        return "<null>";
    std::ostringstream os;
    PrintNameTree(os, *node);
    return os.str();
}

TEST(NameTree, ParsesAndAlwaysHandsBackTheRoot) {
    struct Case {
        const char* text;
        const char* tree;     // printed from the root
        const char* stopName; // name of the node where parsing ended
        bool balanced;
        size_t position;
    } cases[] = {
        {"a(b(c, d), e)", "a(b(c, d), e)", "a", true, npos},
        {"config(group0(node(1,2)), group1(x))", "config(group0(node(1, 2)), group1(x))", "config", true, npos},
        {"a(b) x", "a(b)", "a", true, 5},
        {"a(b", "a(b)", "b", false, npos},
        // The end of the text and a "(" name the current node even after a ")".
        {"a(b(c)", "a((c))", "", false, npos},
        {"a(b(c) x", "a(x(c))", "x", false, npos},
        {"a(b(c) x(d))", "a(x(c, d))", "a", true, npos},
        {"a(b(c)(d))", "a((c, d))", "a", true, npos},
        // Trailing text after ")": before a "," the stop is the piece's start, else its first character.
        {"a(b(c) junk, d)", "a(b(c))", "b", false, 6},
        {"x(a(b)  y, c)", "x(a(b))", "a", false, 6},
        {"a(b(c) junk)", "a(b(c))", "b", false, 7},
        {"a)", "a", "a", true, 1},
        {"a, b", "a", "a", true, 1},
        {"plain", "plain", "plain", true, npos},
    };
    // Both names of the parse build the same tree.
    using Parse = NameTreeResult (*)(const std::string&);
    for (Parse parse : {Parse(&ParseNameTree), Parse(&ParseBracketTree)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            BracketTreeResult r = parse(c.text);
            ASSERT_NE(r.root, nullptr);
            EXPECT_EQ(r.root->parent, nullptr);
            EXPECT_EQ(renderTree(r.root.get()), c.tree);
            ASSERT_NE(r.stop, nullptr);
            EXPECT_EQ(r.stop->name, c.stopName);
            EXPECT_EQ(r.balanced(), c.balanced);
            EXPECT_EQ(r.position, c.position);
        }
        NameTreeResult blank = parse(" \n\t");
        EXPECT_EQ(blank.root, nullptr);
        EXPECT_EQ(blank.stop, nullptr);
        EXPECT_EQ(blank.position, npos);
    }

    NameTreeResult r = ParseNameTree("a(b(c, d), e)");
    const BracketNode& b = *r.root->children[0];
    EXPECT_EQ(b.start, 2u);
    EXPECT_EQ(b.end, 9u);
    EXPECT_EQ(b.children[1]->name, "d");
    EXPECT_EQ(b.children[1]->parent, &b);
}

TEST(NameTree, DeepNestingNeitherOverflowsNorLeaks) {
    const int depth = 200000;
    std::string text(depth, '(');
    text += "x";
    text += std::string(depth, ')');
    NameTreeResult r = ParseNameTree(text);
    ASSERT_NE(r.root, nullptr);
    EXPECT_TRUE(r.balanced());
    std::ostringstream os;
    PrintNameTree(os, *r.root);
    EXPECT_EQ(os.str(), text);
}

} // namespace
