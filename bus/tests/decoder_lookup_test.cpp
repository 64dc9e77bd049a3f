// The decoder's address lookup against the plain rule it must keep: of the ranges covering an
// address, the one nearest the end of the range list answers, else the default port; a removal
// moves the last range into the removed one's slot.
#include "pv/bus_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace pv;

namespace {

struct Model {
    std::vector<BusDecoder::BusMapping*> ranges; // in list order
    BusDecoder::BusMapping* fallback = nullptr;
    BusDecoder::BusMapping* find(uint64_t a) const {
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
            if ((*it)->contains(a)) return *it;
        return fallback;
    }
};

uint64_t page(std::mt19937_64& rng, uint64_t pages) { return (rng() % pages) << 12; }

} // namespace

TEST(DecoderLookup, LastListedRangeWinsThroughMapsAndUnmaps) {
    std::mt19937_64 rng(7);
    BusDecoder decoder("top.bus", nullptr);
    Model model;
    model.fallback = static_cast<BusDecoder::BusMapping*>(decoder.mapDefault());
    const uint64_t pages = 64;
    std::size_t most = 0;
    for (int step = 0; step < 400; ++step) {
        if (!model.ranges.empty() && rng() % 3 == 0) {
            std::size_t k = rng() % model.ranges.size();
            decoder.unmapRange(model.ranges[k]);
            model.ranges[k] = model.ranges.back();
            model.ranges.pop_back();
        } else {
            uint64_t a = page(rng, pages), b = page(rng, pages);
            if (b < a) std::swap(a, b);
            model.ranges.push_back(
                static_cast<BusDecoder::BusMapping*>(decoder.mapRange(a, b + 0xFFF, 0, b - a + 0xFFF)));
        }
        for (uint64_t p = 0; p <= pages; ++p)
            for (uint64_t off : {uint64_t(0), uint64_t(0xFFF)})
                ASSERT_EQ(decoder.findMapping((p << 12) + off), model.find((p << 12) + off))
                    << "step " << step << " address 0x" << std::hex << ((p << 12) + off);
        most = std::max(most, model.ranges.size());
    }
    EXPECT_GT(most, 64u) << "the list must grow past its inline entries and well beyond";
}

// A, B, C all overlap: C answers; unmapping A moves C into A's slot, so B then answers.
TEST(DecoderLookup, UnmappingMovesTheLastRangeIntoTheFreedSlot) {
    BusDecoder decoder("top.bus", nullptr);
    Bus* a = decoder.mapRange(0x0, 0x3FFF, 0, 0x3FFF);
    Bus* b = decoder.mapRange(0x1000, 0x3FFF, 0, 0x2FFF);
    Bus* c = decoder.mapRange(0x2000, 0x3FFF, 0, 0x1FFF);
    EXPECT_EQ(decoder.findMapping(0x2000), c);
    decoder.unmapRange(a);
    EXPECT_EQ(decoder.findMapping(0x2000), b);
    EXPECT_EQ(decoder.findMapping(0x1000), b);
    EXPECT_EQ(decoder.findMapping(0x0), nullptr);
    // Unmapping the last entry moves nothing.
    decoder.unmapRange(b);
    EXPECT_EQ(decoder.findMapping(0x2000), c);
    EXPECT_EQ(decoder.findMapping(0x1000), nullptr);
}

TEST(DecoderLookup, EdgesOfTheAddressSpace) {
    BusDecoder decoder("top.bus", nullptr);
    EXPECT_EQ(decoder.findMapping(0), nullptr) << "no range, no default";
    Bus* all = decoder.mapRange(0, ~uint64_t(0), 0, 0);
    Bus* top = decoder.mapRange(0xFFFFFFFFFFFFF000ull, ~uint64_t(0), 0, 0xFFF);
    Bus* low = decoder.mapRange(0, 0xFFF, 0, 0xFFF);
    // Ranges end one byte short of the top: the last byte is only ever the default port's.
    EXPECT_EQ(decoder.findMapping(0xFFFFFFFFFFFFFFFEull), top);
    EXPECT_EQ(decoder.findMapping(~uint64_t(0)), nullptr);
    EXPECT_EQ(decoder.findMapping(0xFFFFFFFFFFFFEFFFull), all);
    EXPECT_EQ(decoder.findMapping(0), low);
    EXPECT_EQ(decoder.findMapping(0x1000), all);
    decoder.unmapRange(top);
    EXPECT_EQ(decoder.findMapping(0xFFFFFFFFFFFFFFFEull), all);
    Bus* fallback = decoder.mapDefault();
    EXPECT_EQ(decoder.findMapping(~uint64_t(0)), fallback);
    decoder.unmapRange(fallback);
    decoder.unmapRange(all);
    EXPECT_EQ(decoder.findMapping(0x1000), nullptr);
    EXPECT_EQ(decoder.findMapping(0xFFF), low);
}
