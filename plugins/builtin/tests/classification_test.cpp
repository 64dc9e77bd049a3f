#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cpiperclass/classification.h"

namespace {

using namespace CPIPerClass;

TEST(CpiPatterns, ProhibitedListRelations) {
    const Prohibited none, zero{{0, 0}}, a{{1, 1}, {2, 2}}, b{{2, 2}, {1, 1}}, one{{1, 0}};
    EXPECT_TRUE(SameProhibitedPairs(none, none));
    EXPECT_FALSE(SameProhibitedPairs(none, a));
    EXPECT_FALSE(SameProhibitedPairs(a, none));
    EXPECT_TRUE(SameProhibitedPairs(a, b));
    EXPECT_FALSE(SameProhibitedPairs(a, Prohibited{{1, 1}}));
    const struct {
        Prohibited x, y;
        bool less;
    } order[] = {
        {none, zero, true}, {{{1, 0}}, {{2, 0}}, true}, {{{1, 0}}, {{1, 1}}, true},
        {{{1, 0}}, {{1, 0}, {1, 0}}, true}, {a, a, false}, {zero, none, false},
    };
    for (const auto& c : order) EXPECT_EQ(ProhibitedPairsLess(c.x, c.y), c.less);
    EXPECT_TRUE(ProhibitionsCovered(none, 0xF0, 0x20, none));
    EXPECT_TRUE(ProhibitionsCovered({{0xF0, 0x10}}, 0xF0, 0x20, none));
    EXPECT_FALSE(ProhibitionsCovered({{0xF0, 0x10}}, 0xF0, 0x10, none));
    EXPECT_TRUE(ProhibitionsCovered({{0xF0, 0x10}}, 0x0F, 0x01, {{0xFF, 0x10}}));
}

TEST(CpiPatterns, RepresentativeOpcodes) {
    const struct {
        uint32_t value;
        Prohibited prohibited;
        bool found;
        uint32_t opcode;
    } cases[] = {
        {0x1000, {}, true, 0x1000},
        {0x1000, {{0x00F0, 0x0010}, {0x000F, 0x0002}}, true, 0x10ED},
        {0x0, {{0x000F, 0x0001}, {0x0003, 0x0002}}, true, 0xC},
        {0x0, {{0x1, 0x0}, {0x1, 0x1}}, false, 0},
        {0x40, {{0, 0}}, true, 0x40},
    };
    for (const auto& c : cases) {
        ClassDefinition d;
        d.value = c.value;
        d.mask = 0xFFFF0000u | c.value;
        d.prohibited = c.prohibited;
        uint32_t op = 0;
        EXPECT_EQ(RepresentativeOpcode(d, op), c.found) << std::hex << c.value;
        if (c.found) { EXPECT_EQ(op, c.opcode) << std::hex << c.value; }
    }
    // 32 shared bits: the bounded search still finds the lowest free word
    ClassDefinition all;
    all.mask = 0;
    all.prohibited = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 2}};
    uint32_t op = 0;
    EXPECT_TRUE(RepresentativeOpcode(all, op));
    EXPECT_EQ(op, 3u);
}

// One cluster (every mask shares a bit with a pair over all ten bits) against the candidates
// counted one by one: the first word that no pair prohibits, or none.
TEST(CpiPatterns, RepresentativeOpcodesAreTheFirstFreeCandidate) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 3000; ++trial) {
        ClassDefinition d;
        d.mask = 0xFFFF0000u;
        d.value = 0x5A5A0000u;
        const uint32_t hubValue = random() & 0x3FF;
        d.prohibited.push_back({0x3FF, hubValue});
        const int n = 1 + int(random() % 8);
        for (int i = 0; i < n; ++i) {
            const uint32_t m = (random() & 0x3FF) | 1u << (random() % 10);
            d.prohibited.push_back({m, uint32_t(random()) & m});
        }
        uint32_t seen = 0, more = 0;
        for (const ProhibitedPair& q : d.prohibited) {
            more |= seen & q.mask;
            seen |= q.mask;
        }
        uint32_t fixed = 0;
        for (const ProhibitedPair& q : d.prohibited) fixed |= q.mask & seen & ~more & ~q.value;
        bool expectFound = false;
        uint32_t expected = 0;
        for (uint32_t i = 0; i < 1u << __builtin_popcount(more) && !expectFound; ++i) {
            uint32_t candidate = fixed, bits = i;
            for (uint32_t m = more; m; m &= m - 1, bits >>= 1)
                if (bits & 1) candidate |= m & (~m + 1);
            expectFound = std::none_of(d.prohibited.begin(), d.prohibited.end(),
                                       [&](const ProhibitedPair& q) { return (candidate & q.mask) == q.value; });
            expected = d.value | candidate;
        }
        uint32_t op = 0;
        ASSERT_EQ(RepresentativeOpcode(d, op), expectFound) << trial;
        if (expectFound) {
            ASSERT_EQ(op, expected) << trial;
        }
    }
}

CpiClassEntry entry(const std::string& name, uint32_t mask, uint32_t value, Prohibited p = {}, int size = 4,
                    double cpi = 1) {
    CpiClassEntry e;
    e.name = name;
    e.mask = mask;
    e.value = value;
    e.prohibited = p;
    e.size = size;
    e.cpi = cpi;
    return e;
}

// Names of a level and its subtrees: "A(B,C)".
std::string shape(const Level& level) {
    std::string s;
    for (size_t i = 0; i < level.size(); ++i) {
        if (i) s += ",";
        s += level[i].name;
        if (!level[i].children.empty()) s += "(" + shape(level[i].children) + ")";
    }
    return s;
}

TEST(CpiClassification, EntriesNestByContainment) {
    const CpiClassEntry x = entry("X", 0xFF000000u, 0x12000000u), y = entry("Y", 0xF0000000u, 0x10000000u);
    const CpiClassEntry withPair = entry("P", 0xFF000000u, 0x12000000u, {{0x000F0000u, 0x00010000u}});
    const CpiClassEntry half = entry("H", 0x0000FF00u, 0x0000B500u, {}, 2);
    const CpiClassEntry full = entry("F", 0xF800FF00u, 0xF000B500u, {}, 4);
    const struct {
        std::vector<CpiClassEntry> added;
        std::string tree;
    } cases[] = {
        {{x, y}, "Y(X)"},
        {{y, x}, "Y(X)"},
        {{x, withPair}, "X(P)"},
        {{withPair, x}, "X(P)"},
        {{half, full}, "F,H"},
        {{entry("A", 0xFF000000u, 0x12000000u, {}, 4, 2), entry("B", 0xFF000000u, 0x12000000u, {}, 4, 3)}, "A"},
    };
    for (const auto& c : cases) {
        Level level;
        for (const auto& e : c.added) InsertEntry(level, e);
        EXPECT_EQ(shape(level), c.tree);
    }
    Level same;
    InsertEntry(same, entry("A", 0xFF000000u, 0x12000000u, {}, 4, 2));
    InsertEntry(same, entry("B", 0xFF000000u, 0x12000000u, {}, 4, 3));
    EXPECT_EQ(same[0].cpi, 3.0);
}

TEST(CpiClassification, SortingSizesLookupsAndAmbiguousOpcodes) {
    CoreProfile p("core");
    p.AddEntry(1, 0xFF000000u, 0x12000000u, {}, "X", 1, 4);
    p.AddEntry(1, 0x0F000000u, 0x02000000u, {}, "Z", 1, 4);
    p.AddEntry(1, 0xF0000000u, 0x30000000u, {}, "Y", 1, 4);
    p.AddEntry(1, 0xFFF00000u, 0x12300000u, {}, "W", 1, 4);
    p.SortEntries();
    EXPECT_EQ(shape(p.tables[1].entries), "Z(X(W)),Y");
    ClassDefinition w;
    w.mask = 0xFFF00000u;
    w.value = 0x12300000u;
    EXPECT_TRUE(p.HasEntry(1, w));
    w.prohibited = {{1, 1}};
    EXPECT_FALSE(p.HasEntry(1, w));
    EXPECT_TRUE(p.CheckSizes());
    p.tables[1].entries[0].children[0].size = 2;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p.CheckSizes());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Inst \"X\" has size 2 but its root is Inst \"Z\" of size 4.\n");

    CoreProfile two("two");
    two.AddEntry(1, 0xF0000000u, 0x10000000u, {}, "A", 1, 4);
    two.AddEntry(1, 0x0F000000u, 0x01000000u, {}, "B", 1, 4);
    two.SortEntries();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(two.CheckOpcodeUnique(0x11000000u, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Instruction with opcode:0x11000000 maps to multiple instruction classes in instruction set "
              "\"V64\" (\"B\",\"A\")\n");
    EXPECT_TRUE(two.CheckOpcodeUnique(0x10000000u, 1));
    CoreProfile all(two, "all");
    EXPECT_EQ(all.name, "all");
    for (int t : {0, 2}) all.tables[t] = all.tables[1];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(all.CheckOpcodeUnique(0x11000000u, 5));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err; // V32 and V64; the Pinna word is 16-bit
    all.SetDefaultCpi(5, 2.5);
    all.SetDefaultCpi(3, 1.5);
    EXPECT_EQ(all.tables[0].defaultCpi, 2.5);
    EXPECT_EQ(all.tables[3].defaultCpi, 1.5);
}

TEST(CpiClassification, EveryClassNeedsAnOpcodeOfItsOwn) {
    CpiDefinitionStore store;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store.DefineClass("A", 0xF0000000u, 0x10000000u, {}, "V64", "*", true, 4));
    ASSERT_TRUE(store.DefineClass("B", 0x0F000000u, 0x01000000u, {}, "V64", "*", true, 4));
    ASSERT_TRUE(store.DefineClass("N", 0, 0, {{0x1, 0x0}, {0x1, 0x1}}, "V64", "*", true, 4));
    CoreProfile p("core");
    p.AddEntry(1, 0xF0000000u, 0x10000000u, {}, "A", 1, 4);
    p.AddEntry(1, 0x0F000000u, 0x01000000u, {}, "B", 1, 4);
    p.SortEntries();
    EXPECT_TRUE(CheckClassOpcodes(p, store) == false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Couldn't find an opcode which could match this instruction.\n");
}

} // namespace
