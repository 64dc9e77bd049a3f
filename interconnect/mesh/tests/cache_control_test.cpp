// HN-F cache controls written through the configuration space: a region or its locked ways
// become on-chip memory (a real one), settings are applied again when an HN-F joins a region,
// and the configuration master's identification access; the handler's plain look-ups.
#include <gtest/gtest.h>

#include "hln310/ocm.h"
#include "mesh_space.h"
#include "mesh_test_text.h"
#include "mesh_trace_log.h"
#include "register_access.h"

using namespace HLN310Interconnect;

namespace {

// Drives HN-F, RNSAM and configuration master registers on a two-crosspoint mesh and checks what
// the handler makes of them: calls on the control interface, the state of an on-chip memory object
// and the readability of the identification registers. Hnf builds the mesh and attaches that
// memory and a CallLog. The log turns callbacks into strings such as "ocm 2+", the region and then
// on or off, so a test compares both the calls and their order. The callbacks with empty bodies
// leave nothing in the list.
struct CallLog : control_if {
    std::vector<std::string> calls;
    void log(const std::string& s) { calls.push_back(s); }
    static std::string n(uint64_t v) { return std::to_string(v); }
    void setSnoopRequester(uint32_t, bool) override {}
    void setRequesterMask(uint32_t, bool) override {}
    void setHniCoherentRequestError(uint32_t, bool) override {}
    void applyAuxCtlBit4(uint32_t r, bool on) override { log("aux4 " + n(r) + (on ? "+" : "-")); }
    void setOcmRegion(uint32_t r, bool on) override { log("ocm " + n(r) + (on ? "+" : "-")); }
    void setWayLockRegion(uint32_t r, bool on) override { log("waylock " + n(r) + (on ? "+" : "-")); }
    void setRegionPowered(uint32_t r, bool on) override { log("power " + n(r) + (on ? "+" : "-")); }
};

std::string nodes() {
    const auto dev = meshDevice;
    return meshCrosspoint(0, 0, dev("RNF", 0), dev("SNF", 4)) + ", " + meshCrosspoint(1, 0, dev("HNF", 8), dev("HNI", 12));
}

// The memory and the log are attached after the base class has built the mesh, so each test starts
// with an empty call list and its own register state. owner is declared before ocm because members
// are constructed in that order.
struct Hnf : MeshSpace {
    Hnf() : MeshSpace(nodes(), 2, 1) {
        ocm.createOcmComponents(owner, nullptr, 0x100000);
        handler.setOcm(&ocm);
        EXPECT_EQ(handler.systemCacheControl(), nullptr) << "none before the mesh has a cache";
        handler.setSystemCacheControl(&cache);
        EXPECT_EQ(handler.systemCacheControl(), &cache);
    }
    bool hnf(uint32_t offset, uint64_t v) { return write(HNF_NODE, 0, offset, v); }
    mfw::Component owner{"mesh", nullptr};
    simple_ocm ocm;
    CallLog cache;
};

constexpr uint32_t kCfgCtl = 0xa00, kAuxCtl = 0xa08, kLockWays = 0xc00, kLockBase0 = 0xc08, kPwpr = 0x1000;
constexpr uint64_t kValid = uint64_t(1) << 63, kBase = 0x80000000;

} // namespace

// The region number comes from the low bits of the region info and membership from bit 16: 0x10002
// is region 2, while 0 is no region and yields no calls. Bit 10 of CFG_CTL asks for the whole
// region.
TEST(MeshCacheControl, RegionBecomesOnChipMemoryOnlyWhenPoweredAndInARegion) {
    const struct {
        uint64_t pwpr, info, cfgCtl;
        bool whole;
        std::vector<std::string> calls;
    } cases[] = {
        {0x20, 0x10002, 1u << 10, true, {"power 2+", "ocm 2+", "waylock 2-"}},
        {0x30, 0x10002, 0, false, {"power 2+", "ocm 2-", "waylock 2-"}},
        {0x10, 0x10002, 1u << 10, false, {"power 2-"}},  // off: status byte 0x10
        {0x20, 0, 1u << 10, false, {}},                 // in no region
    };
    for (const auto& c : cases) {
        Hnf h;
        h.handler.setHnfRegionInfo(0, c.info);
        // Power is written first, so the CFG_CTL write meets a known power state. With 0x20 or
        // 0x30 it reports both the ocm and the waylock setting, on or off; with 0x10 it adds no
        // call.
        ASSERT_TRUE(h.hnf(kPwpr, c.pwpr));
        ASSERT_TRUE(h.hnf(kCfgCtl, c.cfgCtl));
        EXPECT_EQ(h.ocm.isOcmRegion(2), c.whole) << std::hex << c.pwpr << " " << c.info;
        EXPECT_EQ(h.cache.calls, c.calls) << std::hex << c.pwpr << " " << c.info;
    }
}

TEST(MeshCacheControl, LockedWaysBecomeOnChipMemoryRangesByTheWayCount) {
    // 256 KiB of cache in 16 ways: 16 KiB a way, group of one.
    constexpr uint64_t e = 0x4000;
    const struct {
        // The sizes of a row add up to ways times e. For 12 ways, 2e + 2e + 4e + 4e = 12e, which
        // is 192 KiB of the 256 KiB cache.
        uint64_t ways;
        std::vector<uint64_t> sizes; // of BASE0..BASE3, in order; none for no range
    } cases[] = {{1, {e}}, {2, {e, e}}, {4, {e, e, e, e}}, {8, {2 * e, 2 * e, 2 * e, 2 * e}}, {12, {2 * e, 2 * e, 4 * e, 4 * e}}};
    for (const auto& c : cases) {
        Hnf h;
        ASSERT_EQ(h.cfg.hnfCacheSize(), 0x40000u);
        // The trace log is attached before any register write, so the count of one below covers
        // the whole sequence and not just the last write.
        TraceLog report(h.handler.traces.ocmRegionMap);
        h.handler.setHnfRegionInfo(0, 0x10000);
        h.ocm.defineOcmRegion(0, kBase, kBase + 0xFFFFFFF, 0x40000);
        // The bases lie 1 MiB apart and the largest range is 4e, 64 KiB, so no two ranges can
        // touch. Bit 63 marks each base valid.
        for (uint32_t k = 0; k < 4; ++k)
            ASSERT_TRUE(h.hnf(kLockBase0 + 8 * k, kValid | (kBase + 0x100000 * k)));
        ASSERT_TRUE(h.hnf(kLockWays, c.ways));
        ASSERT_TRUE(h.hnf(kPwpr, 0x20));
        // Bit 9 turns way locking on. It comes after the bases, the way count and the power state,
        // so the ranges are checked with all their inputs in place.
        ASSERT_TRUE(h.hnf(kCfgCtl, 1u << 9));
        const auto& ranges = h.ocm.ranges(0);
        ASSERT_EQ(ranges.size(), c.sizes.size()) << c.ways;
        for (size_t k = 0; k < ranges.size(); ++k) {
            EXPECT_EQ(ranges[k].start, kBase + 0x100000 * k) << c.ways;
            // The end is exclusive here: one way at 0x80000000 ends at 0x80004000.
            EXPECT_EQ(ranges[k].end - ranges[k].start, c.sizes[k]) << c.ways << " " << k;
        }
        EXPECT_EQ(h.ocm.ocmWays(0), c.ways);
        EXPECT_EQ(h.cache.calls.back(), "waylock 0+");
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report.last().texts, std::vector<std::string>{h.ocm.describeRanges()});
        EXPECT_TRUE(h.ocm.isOcmPage(kBase));
        // Unlocking clears the ranges again.
        ASSERT_TRUE(h.hnf(kCfgCtl, 0));
        EXPECT_TRUE(h.ocm.ranges(0).empty());
        EXPECT_EQ(h.cache.calls.back(), "waylock 0-");
    }
}

// A region that is on-chip memory as a whole keeps its locked ranges but lists none of them.
TEST(MeshCacheControl, AWholeRegionListsNoLockedRanges) {
    for (const bool whole : {false, true}) {
        Hnf h;
        TraceLog report(h.handler.traces.ocmRegionMap);
        h.handler.setHnfRegionInfo(0, 0x10000);
        h.ocm.defineOcmRegion(0, kBase, kBase + 0xFFFFFFF, 0x40000);
        ASSERT_TRUE(h.hnf(kLockBase0, kValid | kBase));
        ASSERT_TRUE(h.hnf(kLockWays, 1));
        ASSERT_TRUE(h.hnf(kPwpr, 0x20));
        // Shifts bind tighter than the bitwise or, so the value is 0x200 for locked ways alone and
        // 0x600 with the whole region as well.
        ASSERT_TRUE(h.hnf(kCfgCtl, 1u << 9 | uint64_t(whole) << 10));
        EXPECT_EQ(h.ocm.ranges(0).size(), 1u) << whole;
        ASSERT_EQ(report.size(), 1u) << whole;
        // The listed end is inclusive, one less than the stored end: 0x80000000 + 0x4000 - 1 =
        // 0x80003fff.
        EXPECT_EQ(report.last().texts,
                  std::vector<std::string>{whole ? "" : "\n 0x0000000080000000 - 0x0000000080003fff = 0x0"});
    }
}

TEST(MeshCacheControl, JoiningARegionAppliesTheSettingsAlreadyWritten) {
    Hnf h;
    ASSERT_TRUE(h.hnf(kPwpr, 0x20));
    ASSERT_TRUE(h.hnf(kAuxCtl, 0x10));
    ASSERT_TRUE(h.hnf(kCfgCtl, 1u << 10));
    EXPECT_EQ(h.cache.calls, std::vector<std::string>{}) << "in no region yet";
    // RNSAM 0: HN-F 0 over 64 MiB at 2 GiB; the rebuild makes it region 0.
    const uint32_t rnsam = h.at(RNSAM_NODE, 0);
    // The base goes in from bit 9 in units of 64 MiB: 2 GiB >> 26 is 32, and 32 << 9 | 1 gives
    // 0x4001.
    ASSERT_TRUE(h.gen->write64(rnsam + 0xc08, 1 | (uint64_t(2) << 30 >> 26) << 9));
    ASSERT_TRUE(h.gen->write64(rnsam + 0xc30, h.id(HNF_NODE, 0)));
    ASSERT_TRUE(h.gen->write64(rnsam + 0xc00, 2));
    EXPECT_EQ(h.handler.hnfRegionInfo(0), 0x10000u);
    // The replay has its own order: power was written first above but is reported last.
    EXPECT_EQ(h.cache.calls, (std::vector<std::string>{"aux4 0+", "ocm 0+", "waylock 0-", "power 0+"}));
    EXPECT_TRUE(h.ocm.isOcmRegion(0));
    EXPECT_TRUE(h.ocm.isOcmPage(0x80000000));
}

TEST(MeshCacheControl, IdentificationAccessOpensAndClosesTheSixIdRegisters) {
    Hnf h;
    GCComponentBase& gc = *h.handler.nodes().cfgmNode;
    uint32_t offset = 0;
    // The offset is found by looking for the register object in the node's slots. Zero doubles as
    // "not found", hence the assertion after the loop.
    gc.forEachWord([&](uint32_t key, const ComponentBase::Slot& s) {
        if (s.reg == gc.periphId45Register() && !offset)
            offset = key;
    });
    ASSERT_NE(offset, 0u);
    const uint32_t address = h.at(CFG_NODE, 0) + offset;
    h.gen->setNonSecure(true);
    uint64_t v = 0;
    EXPECT_TRUE(h.gen->read64(address, &v)) << "non-secure by definition";
    const struct {
        uint64_t value;
        bool open;
    } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}};
    // Only bit 0 decides: 2 closes the registers just as 0 does, and 3 opens them as 1 does. The
    // flag is checked on each identification register, the actual read on one.
    for (const auto& c : cases) {
        mesh_test::write64(h.handler.cfgmIdAccess, c.value);
        EXPECT_EQ(h.gen->read64(address, &v), c.open) << c.value;
        for (Register* r : gc.identificationRegisters())
            EXPECT_EQ(r->isSecureOnly(), !c.open) << r->name();
    }
    mesh_test::write64(h.handler.cfgmIdAccess, 0);
    h.handler.reapplyAfterReset();
    EXPECT_FALSE(h.gen->read64(address, &v)) << "a reset keeps the flags the last write left";
    // The register sits in no node, so a reset of the nodes' registers leaves its value.
    mesh_test::write64(h.handler.cfgmIdAccess, 1);
    h.handler.reapplyAfterReset();
    EXPECT_EQ(h.handler.cfgmIdAccess.get(), 1u);
    EXPECT_TRUE(h.gen->read64(address, &v));
    EXPECT_EQ(h.handler.registerAt(address), gc.periphId45Register());
}

TEST(MeshCacheControl, HandlerLookUps) {
    // With no mesh built, each look-up has to give its "nothing there" answer: -1, INVALID_NODE or
    // null.
    hln310_register_handler fresh;
    EXPECT_EQ(fresh.lookupRoute(0x1234), -1);
    EXPECT_EQ(fresh.lookupRegion(~uint64_t(0)), -1);
    EXPECT_EQ(fresh.lookupTargetType(0), uint32_t(INVALID_NODE));
    EXPECT_EQ(fresh.registerAt(0), nullptr);
    // The same answers through the handler's table, as the register interface asks.
    RegisterHandlerBase& base = fresh;
    EXPECT_EQ(base.regionShift(), 14u);
    EXPECT_EQ(base.registerAt(0), nullptr);
    EXPECT_EQ(base.lookupRoute(0x1234), -1);
    EXPECT_EQ(base.lookupTargetType(0), uint32_t(INVALID_NODE));
    Hnf h;
    const uint32_t xp = h.at(XP_NODE, 0);
    Register* r = h.handler.registerAt(xp);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r, h.handler.nodes().xpNodes[0]->nodeInfoRegister());
    EXPECT_EQ(h.handler.registerAt(uint64_t(0xABCD) << 32 | xp), r) << "bits 63..32 are ignored";
    // A region is 1 << 14 bytes, so 0x3ff8 is the last 64-bit word of the crosspoint's own region.
    EXPECT_EQ(h.handler.registerAt(xp + 0x3ff8), nullptr) << "a node's region without a register there";
    EXPECT_EQ(h.handler.registerAt(0x3fffc000), nullptr) << "outside every node";
}
