// The tag and data RAM's storage: made on first touch, yet read as fully initialised, cleared by
// a resize, kept by a copy; neither a reset, a clear nor a copy maps a page nobody wrote.
#include "cache/tag_ram.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace cache;

TEST(CacheStorage, UntouchedEntriesReadAsInitialisedAndAResizeClearsAll) {
    constexpr uint32_t kEntries = 40000; // past the size that takes pages of its own
    TagAndDataRam ram;
    ram.resize(64, kEntries);
    ram.phantomStart = ram.phantomUsedEnd = kEntries;
    struct Probe {
        uint32_t entry;
    } probes[] = {{0}, {15}, {16}, {kEntries / 2}, {kEntries - 1}};
    auto expectInitial = [&](const char* when) {
        for (const Probe& p : probes) {
            EXPECT_EQ(ram.tagOf(p.entry), 0u) << when << " " << p.entry;
            for (uint32_t i = 0; i < 64; ++i) {
                ASSERT_EQ(ram.dataOf(p.entry)[i], 0) << when << " " << p.entry;
                ASSERT_EQ(ram.statusOf(p.entry)[i], 0) << when << " " << p.entry;
            }
            const TagAndDataRam::EntryInfo& in = ram.info(p.entry);
            EXPECT_EQ(in.lineUser, -1) << when;
            EXPECT_EQ(in.fillMaster, 0xFFFFFFFFu) << when;
            EXPECT_EQ(in.lineRecord, nullptr) << when;
            EXPECT_FALSE(in.hasGrants) << when;
            for (void* o : in.grantObservers) EXPECT_EQ(o, nullptr) << when;
        }
    };
    EXPECT_FALSE(ram.infoMade(kEntries / 2));
    expectInitial("fresh");
    EXPECT_TRUE(ram.infoMade(kEntries / 2));
    EXPECT_FALSE(ram.infoMade(kEntries / 2 + 16)) << "records are made a run at a time";

    for (const Probe& p : probes) {
        ram.setEntry(p.entry, true, true, (uint64_t(p.entry) << 6) | tag::NonSecure, 0x3F, 7);
        std::memset(ram.dataOf(p.entry), 0xA5, 64);
        std::memset(ram.statusOf(p.entry), 0x11, 64);
        ram.info(p.entry).lineUser = 3;
    }
    TagAndDataRam copy = ram;
    for (const Probe& p : probes) {
        EXPECT_EQ(copy.tagOf(p.entry), ram.tagOf(p.entry));
        EXPECT_EQ(copy.dataOf(p.entry)[63], 0xA5);
        EXPECT_EQ(copy.info(p.entry).fillMaster, 7u);
        EXPECT_EQ(copy.info(p.entry).lineUser, 3);
    }
    ram.resize(64, kEntries);
    expectInitial("after the resize");
    EXPECT_EQ(copy.dataOf(kEntries - 1)[0], 0xA5) << "the copy is its own";
}

// Pages the system has mapped over [p, p + bytes).
size_t mappedPages(const void* p, size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((bytes + page - 1) / page);
    if (mincore(const_cast<void*>(p), bytes, in.data()) != 0) return size_t(-1);
    size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}

// Neither a reset, a clear nor a copy writes a page the owner never wrote: untouched storage
// stays unmapped through all three, and a copy maps about the pages that hold data (a huge page
// each at most, where the system backs touches with them), with the contents of the source.
TEST(CacheStorage, AResetAClearOrACopyMapsOnlyThePagesThatHoldData) {
    constexpr size_t kBytes = size_t(256) << 20;
    const size_t pages = kBytes / size_t(sysconf(_SC_PAGESIZE));
    const size_t perTouch = (size_t(2) << 20) / size_t(sysconf(_SC_PAGESIZE));
    ZeroedBytes fresh;
    fresh.reset(kBytes);
    ASSERT_EQ(fresh.size(), kBytes);
    EXPECT_EQ(mappedPages(fresh.data(), kBytes), 0u) << "a reset";

    ZeroedBytes untouched(fresh);
    EXPECT_EQ(mappedPages(untouched.data(), kBytes), 0u) << "a copy of untouched storage";
    untouched.clear();
    EXPECT_EQ(mappedPages(untouched.data(), kBytes), 0u) << "a clear of untouched storage";
    untouched.reset(kBytes);
    EXPECT_EQ(mappedPages(untouched.data(), kBytes), 0u) << "a reset of untouched storage to its size";

    // A few bytes far apart, one at each end and one that is written back to zero.
    struct Touch {
        size_t at;
        unsigned char value;
    } touches[] = {{0, 0x11}, {kBytes / 3 + 5, 0x22}, {kBytes / 2, 0}, {kBytes - 1, 0x33}};
    auto* bytes = static_cast<unsigned char*>(fresh.data());
    for (const Touch& t : touches) bytes[t.at] = t.value == 0 ? 0x7F : t.value;
    bytes[kBytes / 2] = 0;
    ZeroedBytes copy;
    copy = fresh;
    const auto* copied = static_cast<const unsigned char*>(copy.data());
    const size_t mapped = mappedPages(copied, kBytes);
    EXPECT_GE(mapped, 3u);
    EXPECT_LE(mapped, 3 * perTouch) << "of " << pages << " pages";
    for (const Touch& t : touches) EXPECT_EQ(copied[t.at], t.value) << t.at;
    EXPECT_EQ(copied[kBytes / 3], 0);
    EXPECT_EQ(copied[kBytes / 3 + 6], 0);

    copy.clear();
    EXPECT_EQ(mappedPages(copied, kBytes), 0u) << "a clear gives the pages back";
    for (const Touch& t : touches) EXPECT_EQ(copied[t.at], 0) << t.at;
    EXPECT_EQ(static_cast<const unsigned char*>(fresh.data())[kBytes - 1], 0x33) << "the source is its own";
    fresh.reset(kBytes);
    EXPECT_EQ(mappedPages(fresh.data(), kBytes), 0u) << "a reset to the same size";
    EXPECT_EQ(static_cast<const unsigned char*>(fresh.data())[0], 0);

    // Below the size that takes pages of its own, a copy and a clear keep their meaning.
    ZeroedBytes small;
    small.reset(100);
    static_cast<unsigned char*>(small.data())[99] = 9;
    ZeroedBytes smallCopy(small);
    EXPECT_EQ(static_cast<const unsigned char*>(smallCopy.data())[99], 9);
    small.clear();
    EXPECT_EQ(static_cast<const unsigned char*>(small.data())[99], 0);
    EXPECT_EQ(static_cast<const unsigned char*>(smallCopy.data())[99], 9);
}

// A clean fill drops each byte's two change bits (0x50) and keeps the others; a dirty fill keeps
// them all; the neighbouring lines are untouched. Line lengths below, at and off the word size.
TEST(CacheStorage, ACleanFillClearsEveryStatusBytesChangeBitsOfItsLineOnly) {
    for (uint32_t length : {1u, 4u, 8u, 12u, 64u, 128u}) {
        TagAndDataRam ram;
        ram.resize(length, 3);
        ram.phantomStart = ram.phantomUsedEnd = 3;
        auto pattern = [](uint32_t e, uint32_t i) { return uint8_t(e * 89 + i * 37 + 0x5B); };
        auto fillAll = [&] {
            for (uint32_t e = 0; e < 3; ++e)
                for (uint32_t i = 0; i < length; ++i) ram.statusOf(e)[i] = pattern(e, i);
        };
        fillAll();
        ram.setEntry(1, true, false, 1u << 12, 0x3F, 0);
        for (uint32_t e = 0; e < 3; ++e)
            for (uint32_t i = 0; i < length; ++i)
                ASSERT_EQ(ram.statusOf(e)[i], pattern(e, i)) << "dirty fill, length " << length << " entry " << e;
        fillAll();
        ram.setEntry(1, false, true, 1u << 12, 0x3F, 0);
        for (uint32_t e = 0; e < 3; ++e)
            for (uint32_t i = 0; i < length; ++i) {
                const uint8_t want = e == 1 ? uint8_t(pattern(e, i) & 0xAF) : pattern(e, i);
                ASSERT_EQ(ram.statusOf(e)[i], want) << "clean fill, length " << length << " entry " << e << " byte " << i;
            }
    }
}

// The set aids are kept per set whatever the number of ways, a power of two or not: over random
// fills and drops a lookup finds what a scan of the key's set finds.
TEST(CacheStorage, TheSetAidsFindWhatAScanFindsWhateverTheWays) {
    for (const uint32_t ways : {1u, 2u, 3u, 4u, 6u, 8u}) {
        SCOPED_TRACE(ways);
        constexpr uint32_t kSets = 4;
        const Geometry g = Geometry::make(64, kSets, ways);
        TagAndDataRam ram;
        ram.resize(64, kSets * ways);
        ram.phantomStart = ram.phantomUsedEnd = kSets * ways;
        ram.setLayout(ways);
        auto scan = [&](uint64_t key, const EntryRange& set) {
            for (uint32_t e = set.first; e <= set.last; ++e)
                if ((ram.tagOf(e) & tag::Valid) && tag::matches(ram.tagOf(e), key)) return e;
            return kNoEntry;
        };
        std::mt19937 rng(ways);
        for (int step = 0; step < 3000; ++step) {
            const uint64_t key = (uint64_t(rng() % 32) << 6) | ((rng() & 1) ? tag::NonSecure : 0);
            EntryRange set;
            setIndexRange(g, key, set);
            switch (rng() % 3) {
            case 0: // fill a way of the key's set with it, once
                if (scan(key, set) == kNoEntry) ram.setEntry(set.first + rng() % ways, rng() & 1, false, key, 0);
                break;
            case 1: { // drop a way
                const uint32_t e = rng() % (kSets * ways);
                ram.tagRef(e) &= ~tag::Valid;
                ram.refreshSignature(e);
                break;
            }
            default:
                ASSERT_EQ(ram.findEntry(key, set), scan(key, set)) << step;
            }
        }
    }
}

// The hashed decode: the set is the base of the address's group plus the low 32 bits of the address
// under the group's mask, shifted down; a group given no sets keeps all its lines in its base set,
// and a set past the RAM gives no entries.
TEST(CacheStorage, TheHashedDecodeTakesTheGroupsBaseAndMaskedIndex) {
    const Geometry g = Geometry::make(64, 256, 4);
    SetGroups groups;
    groups.group[0] = {0, 128, 6, uint64_t(127) << 6};
    groups.group[1] = {128, 0, 6, 0};                                // given no sets
    groups.group[2] = {0, 64, 6, uint64_t(255) << 6};                // a mask wider than its sets
    groups.group[3] = {192, 64, 6, (uint64_t(63) << 6) | (1ull << 32)}; // a mask bit above the low word
    groups.group[4] = {250, 16, 6, uint64_t(15) << 6};               // sets that run past the RAM
    groups.withSets = 0b11101;
    groups.targetHash = [](uint64_t a) { return uint32_t(a >> 24) & 7; };
    struct Case {
        uint64_t tagged;
        uint32_t set; // 0xFFFFFFFF: no entries
    };
    const Case cases[] = {
        {0x0000040ull, 1},
        {0x0001FC0ull, 127},
        {0x1000040ull, 128},
        {0x1001FC0ull, 128},
        {0x2003200ull, 200},
        {0x2001000ull, 64},
        {0x1'03000040ull, 193},
        {0x3000040ull, 193},
        {0x4000040ull, 251},
        {0x4000180ull, 0xFFFFFFFFu},
        {0x8000000000001040ull, 65},
    };
    for (const Case& c : cases) {
        EntryRange r;
        const uint64_t line = setIndexRangeHashed(g, groups, c.tagged, r);
        EXPECT_EQ(line, c.tagged & ~uint64_t(63)) << std::hex << c.tagged;
        if (c.set == 0xFFFFFFFFu) {
            EXPECT_TRUE(r.empty()) << std::hex << c.tagged;
            continue;
        }
        ASSERT_FALSE(r.empty()) << std::hex << c.tagged;
        EXPECT_EQ(r.set, c.set) << std::hex << c.tagged;
        EXPECT_EQ(r.first, c.set * 4) << std::hex << c.tagged;
        EXPECT_EQ(r.last, c.set * 4 + 3) << std::hex << c.tagged;
    }
}

} // namespace
