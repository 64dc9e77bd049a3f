// Address range maps: the partition the mesh's address decoding looks addresses up in.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "hln310/address_range_map.h"

using namespace HLN310Interconnect;

namespace {
using Keys = std::map<uint64_t, int32_t>;
using Assign = std::tuple<uint64_t, uint64_t, int32_t>;
// The last address. Range ends are inclusive, which lets a range reach it without overflowing.
constexpr uint64_t kTop = ~uint64_t(0);
} // namespace

TEST(MeshAddressRangeMap, AssignsOverwriteOverlapsAndJoinOnlyTheRangeAbove) {
    // Each key starts a range that lasts until the next key, and -1 means unmapped. Assigning
    // 0x1000 to 0x1fff therefore adds a key at 0x2000 that restores the old value, but a range up
    // to kTop has no address after it and adds none. In the joined case the key at 0x2000 goes,
    // while in the case before it the equal neighbour lies below and the key stays.
    const struct {
        const char* what;
        std::vector<Assign> assigns;
        Keys keys;
    } cases[] = {
        {"fresh", {}, {{0, -1}}},
        {"one range", {{0x1000, 0x1fff, 3}}, {{0, -1}, {0x1000, 3}, {0x2000, -1}}},
        {"overlap overwrites", {{0x1000, 0x2fff, 3}, {0x2000, 0x3fff, 4}}, {{0, -1}, {0x1000, 3}, {0x2000, 4}, {0x4000, -1}}},
        {"inside splits", {{0x1000, 0x3fff, 3}, {0x2000, 0x2fff, 4}},
         {{0, -1}, {0x1000, 3}, {0x2000, 4}, {0x3000, 3}, {0x4000, -1}}},
        {"an equal range below keeps the new key", {{0x1000, 0x1fff, 3}, {0x2000, 0x2fff, 3}},
         {{0, -1}, {0x1000, 3}, {0x2000, 3}, {0x3000, -1}}},
        {"an equal range above is joined", {{0x2000, 0x2fff, 3}, {0x1000, 0x1fff, 3}}, {{0, -1}, {0x1000, 3}, {0x3000, -1}}},
        {"covering range", {{0x1000, 0x1fff, 3}, {0x3000, 0x3fff, 5}, {0x0, 0xffff, 7}}, {{0, 7}, {0x10000, -1}}},
        {"to the top", {{0x1000, 0x1fff, 3}, {0x1800, kTop, 2}}, {{0, -1}, {0x1000, 3}, {0x1800, 2}}},
        {"whole space", {{0x1000, 0x1fff, 3}, {0, kTop, 1}}, {{0, 1}}},
        {"back to nothing", {{0x1000, 0x1fff, 3}, {0x1000, 0x1fff, -1}}, {{0, -1}, {0x1000, -1}}},
        {"single address", {{0x10, 0x10, 9}}, {{0, -1}, {0x10, 9}, {0x11, -1}}},
        {"end before start is nothing", {{0x2000, 0x1000, 9}}, {{0, -1}}},
    };
    for (const auto& c : cases) {
        AddressRangeMap m;
        for (const auto& [s, e, v] : c.assigns)
            m.assign(s, e, v);
        // The keys themselves are compared, so a redundant one fails the check even where lookups
        // would agree.
        EXPECT_EQ(m.ranges(), c.keys) << c.what;
    }
}

TEST(MeshAddressRangeMap, LookupTakesTheGreatestKeyNotAbove) {
    AddressRangeMap m;
    EXPECT_EQ(m.lookup(0), -1);
    EXPECT_EQ(m.lookup(kTop), -1);
    m.assign(0x1000, 0x1fff, 3);
    m.assign(0x8000, kTop, 6);
    // Both sides of every edge are probed: 0xfff and 0x1000, 0x1fff and 0x2000, 0x7fff and 0x8000.
    const std::pair<uint64_t, int32_t> probes[] = {{0xfff, -1}, {0x1000, 3}, {0x1fff, 3}, {0x2000, -1}, {0x7fff, -1},
                                                   {0x8000, 6}, {kTop, 6}};
    for (const auto& [a, v] : probes)
        EXPECT_EQ(m.lookup(a), v) << std::hex << a;
    m.clear();
    EXPECT_EQ(m.ranges(), (Keys{{0, -1}}));
    // The constructor's value fills the whole space in place of -1.
    AddressRangeMap w(5);
    EXPECT_EQ(w.ranges(), (Keys{{0, 5}}));
}

// Maps of 1 to 40 keys, asked at every key, either side of it and in between, in a jumping
// order and then in address order, each address twice (the second answer comes from the range
// the first found): the search answers as an ordered map's upper bound over the same keys.
TEST(MeshAddressRangeMap, SearchAgreesWithTheOrderedKeysAtEverySize) {
    for (uint32_t n = 1; n <= 40; ++n) {
        AddressRangeMap m;
        // Ranges of 0x8000 addresses start 0x10000 apart, so a gap follows each and none are
        // joined. n ranges make 2n + 1 keys: the one at 0, each start and each end.
        for (uint32_t k = 0; k < n; ++k)
            m.assign(0x10000 * (k + 1), 0x10000 * (k + 1) + 0x7fff, int32_t(k % 5));
        const Keys& keys = m.ranges();
        std::vector<uint64_t> probes{0, kTop};
        for (const auto& [start, value] : keys)
            for (uint64_t d : {uint64_t(0), uint64_t(1), uint64_t(0x4000)}) {
                probes.push_back(start + d);
                // The guard keeps the key at 0 from wrapping round to the top of the space.
                if (start >= d) probes.push_back(start - d);
            }
        std::vector<uint64_t> order;
        for (size_t i = 0; i < probes.size(); ++i)
            order.push_back(probes[(i * 7) % probes.size()]);
        // The jumping order is taken before this sort, which would otherwise change it. The sorted
        // pass appended next asks for every probe.
        std::sort(probes.begin(), probes.end());
        order.insert(order.end(), probes.begin(), probes.end());
        // The key at 0 keeps upper_bound from returning the first element, so std::prev has a
        // range to step back to.
        for (const uint64_t a : order)
            for (int twice = 0; twice < 2; ++twice)
                EXPECT_EQ(m.lookup(a), std::prev(keys.upper_bound(a))->second) << n << " keys, " << std::hex << a;
    }
}
