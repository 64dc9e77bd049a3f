// The lookup that finds a line and then its copy in the other world from one probe of the set
// answers as two separate lookups would, hints included, over random fills and drops.
#include "cache/tag_ram.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace cache;

TEST(CacheWorldProbe, AnswersAsTwoLookups) {
    constexpr uint32_t kSets = 4, kWays = 4, kPhantoms = 3;
    const Geometry g = Geometry::make(64, kSets, kWays);
    TagAndDataRam probed;
    probed.resize(64, kSets * kWays + kPhantoms);
    probed.phantomStart = probed.phantomUsedEnd = kSets * kWays;
    probed.setLayout(kWays);
    TagAndDataRam plain = probed;

    std::mt19937 rng(71);
    // Few lines over few sets: both worlds' copies of a line meet often, in sets and phantoms.
    auto randomKey = [&] {
        const uint64_t line = uint64_t(rng() % 24) << 6;
        return line | ((rng() & 1) ? tag::NonSecure : 0);
    };
    for (int step = 0; step < 4000; ++step) {
        const uint32_t what = rng() % 8;
        if (what < 3) { // fill an entry of the key's set, or a phantom
            const uint64_t key = randomKey();
            EntryRange set;
            setIndexRange(g, key, set);
            uint32_t e = (rng() % 4 == 0) ? kSets * kWays + rng() % kPhantoms : set.first + rng() % kWays;
            for (TagAndDataRam* ram : {&probed, &plain}) {
                ram->setEntry(e, rng() & 1, false, key, 0);
                if (e >= ram->phantomUsedEnd) ram->phantomUsedEnd = e + 1;
            }
        } else if (what < 5) { // drop an entry
            const uint32_t e = rng() % (kSets * kWays + kPhantoms);
            for (TagAndDataRam* ram : {&probed, &plain}) {
                ram->tagRef(e) &= ~tag::Valid;
                ram->refreshSignature(e);
            }
        } else { // look up
            const uint64_t key = randomKey();
            EntryRange set;
            setIndexRange(g, key, set);
            if (rng() % 5 == 0) set.set = 0xFFFFFFFFu; // a range without its index
            TagAndDataRam::Probe p;
            const uint32_t e = probed.findEntry(key, set, p);
            ASSERT_EQ(e, plain.findEntry(key, set)) << step;
            if (e == kNoEntry) continue;
            EntryRange other;
            setIndexRange(g, key ^ kNonSecureBit, other);
            if (set.set == 0xFFFFFFFFu) other.set = 0xFFFFFFFFu;
            ASSERT_EQ(probed.findOtherWorld(key, set, p), plain.findEntry(key ^ kNonSecureBit, other)) << step;
        }
    }
    // Same hints: every line is found the same way afterwards.
    for (uint64_t line = 0; line < 24; ++line)
        for (uint64_t world : {uint64_t(0), tag::NonSecure}) {
            EntryRange set;
            setIndexRange(g, (line << 6) | world, set);
            EXPECT_EQ(probed.findEntry((line << 6) | world, set), plain.findEntry((line << 6) | world, set));
        }
}

} // namespace
