// The on-chip memory through its real decoder and store, reached by a real bus master: slices,
// whole-region folds, ranges laid into a slice, their events and the register handler's reads.
#include <gtest/gtest.h>

#include <map>

#include "hln310/ocm.h"
#include "mesh_trace_log.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"

using namespace HLN310Interconnect;

namespace {

constexpr uint32_t MiB = 0x100000;

struct Ocm {
    explicit Ocm(uint32_t capacity) {
        ocm.createOcmComponents(owner, nullptr, capacity);
        if (ocm.input()) {
            master.pvbus_m.connectTo(*ocm.input());
            gen = master.control.createTransactionGenerator();
        }
    }
    uint64_t read(uint64_t a, bool& ok) {
        uint64_t v = 0;
        ok = gen->read64(a, &v);
        return v;
    }
    mfw::Component owner{"mesh", nullptr};
    simple_ocm ocm;
    pv::BusMaster master{"mesh_test.cpu", nullptr};
    pv::TransactionGenerator* gen = nullptr;
};

using Keys = std::map<uint64_t, int32_t>;

} // namespace

TEST(MeshOcm, WithoutCapacityThereIsNothing) {
    Ocm o(0);
    EXPECT_TRUE(o.owner.getChildren().empty());
    EXPECT_EQ(o.ocm.input(), nullptr);
    o.ocm.defineOcmRegion(0, 0, 0xFFFF, 0x10000);
    o.ocm.markOcmRegion(0, true);
    EXPECT_FALSE(o.ocm.isOcmPage(0));
    EXPECT_EQ(o.ocm.readOcmWord(0, 0), 0u);
    EXPECT_EQ(o.ocm.describeRanges(), "");
    EXPECT_TRUE(o.ocm.isOcmRegion(0)) << "the whole-region flags work without a store";
}

TEST(MeshOcm, RegionsTakeSlicesInDefinitionOrder) {
    Ocm o(4 * MiB);
    ASSERT_EQ(o.owner.getChildren().size(), 2u);
    o.ocm.defineOcmRegion(3, 0x80000000, 0x801FFFFF, 2 * MiB);
    o.ocm.defineOcmRegion(1, 0x40000000, 0x401FFFFF, 2 * MiB);
    o.ocm.defineOcmRegion(5, 0xC0000000, 0xC01FFFFF, 2 * MiB); // past the capacity: no change
    EXPECT_EQ(o.ocm.region(3).storageBase, 0u);
    EXPECT_EQ(o.ocm.region(1).storageBase, 0x200000u);
    EXPECT_EQ(o.ocm.region(5).size, 0u);
    EXPECT_EQ(o.ocm.allocated(), 4 * MiB);
    EXPECT_EQ(o.ocm.regionAt(0xC0000000), -1);
    o.ocm.resetAllRegions();
    EXPECT_EQ(o.ocm.regionMap(), (Keys{{0, -1}}));
    o.ocm.defineOcmRegion(5, 0xC0000000, 0xC01FFFFF, 2 * MiB);
    EXPECT_EQ(o.ocm.region(5).storageBase, 0u) << "a reset starts again at store byte 0";
}

TEST(MeshOcm, RegionMapKeepsBothSidesAndDoesNotMerge) {
    const struct {
        std::vector<std::array<uint64_t, 3>> defs; // region, start, last
        Keys keys;
    } cases[] = {
        {{{2, 0x1000, 0x1FFF}}, {{0, -1}, {0x1000, 2}, {0x2000, -1}}},
        {{{2, 0x1000, 0x1FFF}, {5, 0x1800, 0x27FF}}, {{0, -1}, {0x1000, 2}, {0x1800, 5}, {0x2800, -1}}},
        {{{2, 0x1000, 0x1FFF}, {2, 0x2000, 0x2FFF}}, {{0, -1}, {0x1000, 2}, {0x2000, 2}, {0x3000, -1}}},
        {{{4, 0x1000, ~uint64_t(0)}}, {{0, -1}, {0x1000, 4}}},
    };
    for (const auto& c : cases) {
        Ocm o(MiB);
        for (const auto& d : c.defs)
            o.ocm.defineOcmRegion(uint32_t(d[0]), d[1], d[2], 0x1000);
        EXPECT_EQ(o.ocm.regionMap(), c.keys);
    }
}

TEST(MeshOcm, WholeRegionPagesFoldOntoTheSlice) {
    // A 3 MiB region folds by modulo, not by its 4 MiB mask.
    Ocm o(8 * MiB);
    TraceLog routed(o.ocm.ocmAccessTrace);
    o.ocm.defineOcmRegion(0, 0, 0xFFFFF, MiB);
    o.ocm.defineOcmRegion(6, 0x100000000ull, 0x1FFFFFFFFull, 3 * MiB);
    EXPECT_EQ(o.ocm.region(6).sizeMask, 0x3FFFFFu);
    EXPECT_FALSE(o.ocm.isOcmPage(0x100000000ull)) << "not OCM until marked";
    o.ocm.markOcmRegion(6, true);
    EXPECT_TRUE(o.ocm.isOcmPage(0x1FFFFF000ull));
    const uint64_t a = 0x100345008ull;
    ASSERT_TRUE(o.gen->write64(a, 0x1122334455667788ull));
    ASSERT_EQ(routed.size(), 1u);
    const uint32_t off = uint32_t((a & ~0xFFFull) % (3 * MiB)) + MiB;
    EXPECT_EQ(routed.last().numbers, (std::vector<uint64_t>{a & ~0xFFFull, off}));
    EXPECT_EQ(o.ocm.readOcmWord(6, off - MiB + 8), 0x1122334455667788ull);
    bool ok = false;
    EXPECT_EQ(o.read(a, ok), 0x1122334455667788ull);
    EXPECT_TRUE(ok);
    o.read(a + 8, ok);
    EXPECT_EQ(routed.size(), 2u) << "the decoder keeps the page's decision, one for reads and one for writes";
    // Outside every region, or in a region with neither the flag nor a range: aborted.
    o.read(0x200000000ull, ok);
    EXPECT_FALSE(ok);
    o.read(0x10, ok);
    EXPECT_FALSE(ok);
}

// The whole-region mask follows the marks bit by bit; the store's "control" port reads what a
// bus write put there; the decoder's "control" port drops its kept decisions.
TEST(MeshOcm, WholeRegionMaskAndTheControlPorts) {
    Ocm o(MiB);
    EXPECT_EQ(o.ocm.wholeRegion(), 0u);
    const struct {
        uint32_t region;
        bool on;
        uint64_t mask;
    } marks[] = {{6, true, 0x40}, {0, true, 0x41}, {15, true, 0x8041}, {6, false, 0x8001}, {16, true, 0x8001}};
    for (const auto& m : marks) {
        o.ocm.markOcmRegion(m.region, m.on);
        EXPECT_EQ(o.ocm.wholeRegion(), m.mask) << m.region;
    }
    o.ocm.defineOcmRegion(0, 0, 0xFFFFF, MiB);
    ASSERT_TRUE(o.gen->write64(0x2008, 0x0102030405060708ull));
    uint64_t limit = 0;
    const uint8_t* p = o.ocm.storageControl().getReadStorage(0x2008, &limit);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(limit, 0x2008u);
    EXPECT_EQ(p[0], 0x08);
    EXPECT_EQ(p[7], 0x01);
    TraceLog routed(o.ocm.ocmAccessTrace);
    bool ok = false;
    o.read(0x2008, ok);
    o.read(0x2010, ok);
    EXPECT_EQ(routed.size(), 1u) << "the page's decision is kept";
    o.ocm.decoderControl().allBusMapChanging();
    o.read(0x2010, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(routed.size(), 2u) << "dropped through the decoder's control port";
}

TEST(MeshOcm, ARegionOfNoBytesAbortsItsPages) {
    Ocm o(MiB);
    o.ocm.defineOcmRegion(2, 0x10000, 0x1FFFF, 0);
    o.ocm.markOcmRegion(2, true);
    EXPECT_TRUE(o.ocm.isOcmPage(0x10000));
    bool ok = true;
    o.read(0x10000, ok);
    EXPECT_FALSE(ok);
}

TEST(MeshOcm, RangesFillTheSliceInOrder) {
    Ocm o(2 * MiB);
    TraceLog invalid(o.ocm.invalidRegionTrace);
    o.ocm.defineOcmRegion(1, 0x40000000, 0x400FFFFF, MiB);
    o.ocm.defineOcmRegion(4, 0x80000000, 0x800FFFFF, MiB);
    o.ocm.clearRanges(4);
    o.ocm.addRange(4, 0x80010000, 0x10000);
    o.ocm.addRange(4, 0x80040000, 0x10000);
    o.ocm.addRange(4, 0x80010000, 0x1000);   // starts inside a range: left out
    o.ocm.addRange(4, 0x800F8000, 0x10000);  // crosses the region's end
    ASSERT_EQ(o.ocm.ranges(4).size(), 2u);
    EXPECT_EQ(o.ocm.ranges(4)[1].storageOffset, MiB + 0x10000);
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid.last().numbers, (std::vector<uint64_t>{0x80000000, 0x800FFFFF, 0x800F8000, 0x80107FFF}));
    EXPECT_EQ(o.ocm.describeRanges(), "\n 0x0000000080010000 - 0x000000008001ffff = 0x100000"
                                      "\n 0x0000000080040000 - 0x000000008004ffff = 0x110000");
    EXPECT_TRUE(o.ocm.isOcmPage(0x8004F000));
    EXPECT_FALSE(o.ocm.isOcmPage(0x80050000));
    EXPECT_FALSE(o.ocm.isOcmPage(0x80020000));
    // A range's page lands at its own store offset.
    ASSERT_TRUE(o.gen->write64(0x80041010, 0xABCDu));
    EXPECT_EQ(o.ocm.readOcmWord(4, 0x11010), 0xABCDu);
    bool ok = true;
    o.read(0x80020000, ok);
    EXPECT_FALSE(ok) << "a page of the region outside its ranges";
    EXPECT_EQ(o.read(0x80041010, ok), 0xABCDu);
    // Clearing drops the decoder's decisions; more than the slice holds is left out without an event.
    o.ocm.clearRanges(4);
    EXPECT_EQ(o.ocm.region(4).nextFree, MiB);
    o.read(0x80041010, ok);
    EXPECT_FALSE(ok);
    o.ocm.addRange(4, 0x80020000, 0xE0000);
    o.ocm.addRange(4, 0x80000000, 0x30000);
    EXPECT_EQ(o.ocm.ranges(4).size(), 1u);
    EXPECT_EQ(invalid.size(), 1u);
}

// A range of no bytes ends the byte before its start: at the region's first byte that lies outside
// and is reported; inside, the range is kept, empty, and maps no page.
TEST(MeshOcm, ARangeOfNoBytes) {
    Ocm o(MiB);
    TraceLog invalid(o.ocm.invalidRegionTrace);
    o.ocm.defineOcmRegion(1, 0x10000, 0x1FFFF, 0x10000);
    o.ocm.clearRanges(1);
    o.ocm.addRange(1, 0x10000, 0);
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid.last().numbers, (std::vector<uint64_t>{0x10000, 0x1FFFF, 0x10000, 0xFFFF}));
    EXPECT_TRUE(o.ocm.ranges(1).empty());
    o.ocm.addRange(1, 0x18000, 0);
    EXPECT_EQ(invalid.size(), 1u);
    ASSERT_EQ(o.ocm.ranges(1).size(), 1u);
    EXPECT_EQ(o.ocm.ranges(1)[0].start, 0x18000u);
    EXPECT_EQ(o.ocm.ranges(1)[0].end, 0x18000u);
    EXPECT_EQ(o.ocm.region(1).nextFree, o.ocm.region(1).storageBase);
    EXPECT_FALSE(o.ocm.isOcmPage(0x18000));
    // The next range still takes the slice's first byte.
    o.ocm.addRange(1, 0x18000, 0x1000);
    ASSERT_EQ(o.ocm.ranges(1).size(), 2u);
    EXPECT_EQ(o.ocm.ranges(1)[1].storageOffset, o.ocm.region(1).storageBase);
    EXPECT_TRUE(o.ocm.isOcmPage(0x18000));
}

// A word read begins inside its region's slice and runs on into the next one; the bytes past the
// end of the store read as 0.
TEST(MeshOcm, WordReadsBeginInsideTheSlice) {
    Ocm o(MiB);
    o.ocm.defineOcmRegion(0, 0, 0xFFF, 0x1000);
    o.ocm.defineOcmRegion(1, 0x1000, 0x1FFF, 0x1000);
    const uint32_t last = MiB - 0x2000; // the slice that ends at the end of the store
    const uint64_t base = 2 * uint64_t(last); // pages fold by modulo: this one onto slice offset 0
    o.ocm.defineOcmRegion(2, base, base + last - 1, last);
    o.ocm.markOcmRegion(1, true);
    o.ocm.markOcmRegion(2, true);
    ASSERT_TRUE(o.gen->write64(0x1000, 0x77));
    ASSERT_TRUE(o.gen->write64(base + last - 8, 0x1122334455667788ull));
    const struct {
        uint32_t region, offset;
        uint64_t value;
    } cases[] = {{1, 0, 0x77},          {0, 0x1000, 0},        {0, 0xFF8, 0},           {0, 0xFFC, 0x77ull << 32},
                 {0, 0xFFF, 0x7700},    {1, 0xFF8, 0},         {1, 0xFF9, 0},           {2, last - 8, 0x1122334455667788ull},
                 {2, last - 4, 0x11223344}, {2, last - 1, 0x11}, {2, last, 0},          {16, 0, 0},
                 {1, 0xFFFFFFFF, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(o.ocm.readOcmWord(c.region, c.offset), c.value) << c.region << " " << c.offset;
    o.ocm.setOcmWays(3, 4);
    EXPECT_EQ(o.ocm.ocmWays(3), 4u);
    o.ocm.setOcmWays(16, 4);
    EXPECT_EQ(o.ocm.ocmWays(16), 0u);
    o.ocm.markOcmRegion(16, true);
    EXPECT_FALSE(o.ocm.isOcmRegion(16));
}
