// The interval and flags of an invalidation's range and level hints, and their text.
#include <gtest/gtest.h>

#include <sstream>

#include "smmuv3/tlb_ranges.h"

using namespace smmuv3;

// Checks how the hint fields turn into a closed address interval plus flag bits, and how the
// fields are packed and printed. The first test runs a table through tlbi_range_interval(); the
// second takes a record to its word and back, then compares its text. An empty interval is written
// as lo 1, hi 0.
TEST(TlbRanges, IntervalTable) {
    // The size is (NUM + 1) * 2^SCALE granules: NUM 1 and SCALE 2 with 4 KiB give 8 pages, 0x40000
    // to 0x47FFF. A TTL widens the ends to whole blocks of its level, so two pages at level 2
    // become 0x200000 to 0x3FFFFF. An interval that would run over the top stops at the last
    // address.
    const struct {
        const char* what;
        uint32_t tg, num, scale, ttl;
        uint64_t address, lo, hi;
        uint32_t flags;
    } rows[] = {
        {"no hints: the page", 0, 0, 0, 0, 0x12345678, 0x12345000, 0x12345FFF, 0},
        {"no TG with NUM: RES0", 0, 3, 0, 0, 0x12345678, 0x12345000, 0x12345FFF, 1},
        {"4 KiB, 8 pages", 1, 1, 2, 3, 0x40000, 0x40000, 0x47FFF, 0},
        {"4 KiB level 2, misaligned", 1, 1, 0, 2, 0x201000, 0x200000, 0x3FFFFF, 2},
        {"64 KiB, misaligned", 3, 1, 0, 0, 0x1000, 0x0, 0x1FFFF, 2},
        {"16 KiB TTL 1 alone: empty", 2, 0, 0, 1, 0x4000, 1, 0, 32},
        {"16 KiB TTL 1 with NUM: any level", 2, 1, 0, 1, 0x4000, 0x4000, 0xBFFF, 16},
        {"TG with nothing: empty", 1, 0, 0, 0, 0x4000, 1, 0, 8},
        {"past the top", 1, 31, 31, 0, 0xFFFFF00000000000ull, 0xFFFFF00000000000ull, ~0ull, 4},
        {"16 KiB level 3", 2, 0, 0, 3, 0x8000, 0x8000, 0xBFFF, 0},
        {"64 KiB level 1", 3, 0, 0, 1, 0x40000000000ull, 0x40000000000ull, 0x7FFFFFFFFFFull, 0},
    };
    for (const auto& r : rows) {
        // A junk start value shows that the flags are written even when the answer is 0.
        uint32_t flags = 0xDEAD;
        const auto iv = tlbi_range_interval(ril_fields::make(r.tg, r.num, r.scale, r.ttl), r.address, &flags);
        EXPECT_EQ(iv.first, r.lo) << r.what;
        EXPECT_EQ(iv.second, r.hi) << r.what;
        EXPECT_EQ(flags, r.flags) << r.what;
    }
    EXPECT_EQ(tlbi_range_interval(ril_fields::make(1, 1, 0, 0), 0x1000, nullptr).second, 0x2FFFu)
        << "no flags output";
}

TEST(TlbRanges, RecordWordAndText) {
    const ril_fields r = ril_fields::make(2, 5, 3, 1);
    // With 16 KiB, TTL 1 counts as 0, but the record keeps the raw 1, and the word must carry it.
    EXPECT_EQ(r.effective_ttl, 0);
    EXPECT_EQ(r.as_word(), 2ull | (5ull << 32) | (3ull << 40) | (1ull << 48));
    const ril_fields back = ril_fields::from_word(r.as_word());
    EXPECT_EQ(back.num, 5);
    EXPECT_EQ(back.ttl, 1);
    // Without TG the nonzero fields are listed as RES0. The effective TTL is printed where it
    // differs from the TTL.
    const struct {
        ril_fields r;
        const char* text;
    } rows[] = {
        {ril_fields::make(0, 0, 0, 0), "no-hints"},
        {ril_fields::make(0, 2, 0, 3), "no-hints-should-be-RES0-NUM:2-TTL:3"},
        {ril_fields::make(0, 0, 4, 0), "no-hints-should-be-RES0-SCALE:4"},
        {ril_fields::make(1, 1, 2, 3), "RIL_TG:4KiB-NUM:1-SCALE:2-TTL:3"},
        {ril_fields::make(2, 5, 3, 1), "RIL_TG:16KiB-NUM:5-SCALE:3-TTL:1-effective-TTL:0"},
        {ril_fields::make(3, 0, 0, 2), "RIL_TG:64KiB-NUM:0-SCALE:0-TTL:2"},
        {ril_fields::make(1, 12, 20, 3), "RIL_TG:4KiB-NUM:12-SCALE:20-TTL:3"},
        {ril_fields::make(0, 31, 10, 0), "no-hints-should-be-RES0-NUM:31-SCALE:10"},
    };
    for (const auto& x : rows) {
        std::ostringstream os;
        print_ril_fields(os, x.r);
        EXPECT_EQ(os.str(), x.text);
        // Decimal whatever the stream was set to, and the stream's own format kept.
        std::ostringstream hex;
        // In hex NUM 12 would print as "c". The 255 sent afterwards must come out as "ff", which
        // shows the caller's format is back.
        hex << std::hex;
        print_ril_fields(hex, x.r) << 255;
        EXPECT_EQ(hex.str(), std::string(x.text) + "ff");
    }
}
