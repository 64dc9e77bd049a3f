// A TLB fill as the rig's walk port, register port and trace sources see it: the attributes of a
// stage-1 walk's own reads when no stage 2 translates them (CBAR's stand-in for TYPE 1, the MMU-off
// SCTLR of a nested bank's stage-2 bank), a reserved encoding of that stand-in flagged or, set to
// fault, ending the transaction before any read, and which entries belong to their bank's private
// ASID namespace.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/model_rig.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {

constexpr uint32_t kFAR = 0x60;
constexpr uint32_t kASIDPNE = 1u << 12;
constexpr uint32_t kFormat = 3u << 9;  // SMMU_CBn_FSR.Format, not a fault
constexpr uint64_t kAP2 = 1u << 7;  // read-only
// A TYPE 1 bank's CBAR: stage 2 bypassed by BPSHCFG [9:8], MemAttr [15:12] and RACFG [21:20].
constexpr uint32_t cbar_type1(uint32_t bpshcfg, uint32_t memattr, uint32_t racfg = 0) {
    return 0x10000 | (bpshcfg << 8) | (memattr << 12) | (racfg << 20);
}
// A stage-2 bank's SCTLR with its MMU off: MemAttr [19:16], SH [23:22], RACFG [25:24].
constexpr uint32_t mmu_off_sctlr(uint32_t memattr, uint32_t sh, uint32_t racfg = 0) {
    return (memattr << 16) | (sh << 22) | (racfg << 24);
}

mfw::EventSourceBase& source(dma_rig_t& r, const char* name) {
    auto* s = dynamic_cast<mfw::EventSourceBase*>(r.trace.getTraceSourceByName(name));
    if (!s)
        throw std::runtime_error(std::string("no source ") + name);
    return *s;
}

bool is_device_word(uint32_t word) {
    memory_attributes_t m;
    ACE::adomain_t domain;
    m.from_bus_attributes(word, domain);
    return is_device(m.inner) && is_device(m.outer);
}

void type1_bank(dma_rig_t& r, uint32_t cbar) {
    r.steer(4);
    r.program_bank(4, cbar, 1, kTtbcr64, kTtbcr2, 0x10000);
}

// Nested bank 5 over stage-2 bank 2; `sctlr2` without M leaves stage 2's MMU off.
void nested_banks(dma_rig_t& r, uint32_t sctlr2, uint32_t sctlr5 = kM) {
    r.steer(5);
    r.program_bank(2, 0, 1, kVtcr, 0, 0x64000, sctlr2);
    r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000, sctlr5);
}

struct walk_attributes_case_t {
    const char* what;
    std::function<void(dma_rig_t&)> program;
    bool device;          // every read goes out Device
    uint32_t domain;      // the reads' shareability domain
    bool read_allocate;   // the reads keep their read-allocate hints
};

// The walk's own attributes (the bank's TTBCR: write-back, inner shareable) meet the stand-in,
// which only strengthens them.
TEST(SMMUv2TlbFill, AStage1WalksReadsTakeTheStandInOfTheStage2ThatDoesNotTranslateThem) {
    const walk_attributes_case_t cases[] = {
        {"TYPE 1, CBAR write-back and non-shareable: the walk's own", [](dma_rig_t& r) { type1_bank(r, cbar_type1(3, 0xF)); },
         false, ACE::InnerShareable, true},
        {"TYPE 1, CBAR Device", [](dma_rig_t& r) { type1_bank(r, cbar_type1(3, 0x1)); }, true,
         ACE::OuterShareable, false},
        {"TYPE 1, CBAR outer shareable", [](dma_rig_t& r) { type1_bank(r, cbar_type1(1, 0xF)); }, false,
         ACE::OuterShareable, true},
        {"TYPE 1, CBAR no read-allocate", [](dma_rig_t& r) { type1_bank(r, cbar_type1(3, 0xF, 3)); }, false,
         ACE::InnerShareable, false},
        {"nested, stage-2 MMU off, its SCTLR write-back and non-shareable: the walk's own",
         [](dma_rig_t& r) { nested_banks(r, mmu_off_sctlr(0xF, 3)); }, false, ACE::InnerShareable, true},
        {"nested, stage-2 MMU off, its SCTLR Device", [](dma_rig_t& r) { nested_banks(r, mmu_off_sctlr(0x1, 3)); },
         true, ACE::OuterShareable, false},
        {"nested, stage-2 MMU off, its SCTLR outer shareable",
         [](dma_rig_t& r) { nested_banks(r, mmu_off_sctlr(0xF, 1)); }, false, ACE::OuterShareable, true},
        {"nested, stage-2 MMU off, its SCTLR no read-allocate",
         [](dma_rig_t& r) { nested_banks(r, mmu_off_sctlr(0xF, 3, 3)); }, false, ACE::InnerShareable, false},
    };
    for (const walk_attributes_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        invalidate_groups(r);
        c.program(r);
        vp_testing::TraceListener starts;
        starts.listen(source(r, "start_ptw_read"));
        ASSERT_TRUE(r.dma_write(0x1010, 0x7777));
        EXPECT_EQ(r.get32(0x40010), 0x7777u);
        ASSERT_EQ(r.walk.carried.size(), 3u) << "the three stage-1 reads, no stage-2 walk";
        ASSERT_EQ(starts.events.size(), 3u);
        for (std::size_t i = 0; i < r.walk.carried.size(); ++i) {
            SCOPED_TRACE(i);
            const uint32_t word = r.walk.carried[i].first;
            EXPECT_EQ(is_device_word(word), c.device) << std::hex << word;
            EXPECT_EQ((word >> 8) & 3u, c.domain) << std::hex << word;
            if (!c.device) {
                EXPECT_EQ((word & 0x44u) == 0x44u, c.read_allocate) << std::hex << word;
                EXPECT_EQ(word & 0x88u, 0x88u) << "write-allocate kept: " << std::hex << word;
            }
        }
    }
}

struct reserved_case_t {
    const char* what;
    uint32_t kind;
    std::function<void(dma_rig_t&)> program;
    bool write;                              // a write to a read-only page
    uint32_t state;
    uint32_t flag;                           // result_flags: bad_CBARn_st2 or bad_SCTLR_st2
    unsigned reads;                          // descriptor reads on the walk port
    uint32_t gfsr;
    unsigned fault_bank;                     // the bank holding a context fault, or 0 for none
    uint32_t fsr;
    std::function<void(dma_rig_t&)> mend;    // software's fix of the encoding
    uint32_t mended_state;
};

TEST(SMMUv2TlbFill, AReservedEncodingOfTheStandInIsFlaggedAndOneSetToFaultEndsTheAccessBeforeItsWalk) {
    const auto type1_bpshcfg0 = [](dma_rig_t& r) { type1_bank(r, cbar_type1(0, 0xF)); };
    const auto type1_mended = [](dma_rig_t& r) { r.bank(4).cbar.write(cbar_type1(3, 0xF)); };
    const auto nested_racfg1 = [](dma_rig_t& r) { nested_banks(r, mmu_off_sctlr(0xF, 3, 1)); };
    const auto nested_mended = [](dma_rig_t& r) {
        r.bank_reg(2, kFSR, r.bank_reg(2, kFSR));
        r.bank_reg(2, kSCTLR, mmu_off_sctlr(0xF, 3));
    };
    const reserved_case_t cases[] = {
        {"later architecture, TYPE 1 with BPSHCFG 0: flagged, walked and translated", 8, type1_bpshcfg0, false,
         ts_completed_stage1_stage2bypass_ok, 1u << 0, 3, 0, 0, 0, nullptr, 0},
        {"later architecture, TYPE 1 with BPSHCFG 0 and a write the page refuses: flagged by the fill", 8,
         [](dma_rig_t& r) {
             type1_bank(r, cbar_type1(0, 0xF));
             r.put64(0x12000 + 8, 0x40000 | 3 | kAF | kISH | kAP1 | kAP2);
         },
         true, ts_permission_fault_at_translation_for_st1, 1u << 0, 3, 0, 4, 0x8, nullptr, 0},
        {"earlier architecture, TYPE 1 with BPSHCFG 0 whose substitute faults: no walk, an invalid context fault",
         7, type1_bpshcfg0, false, ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage2, 1u << 0, 0, 1, 0,
         0, type1_mended, ts_completed_stage1_stage2bypass_ok},
        {"later architecture, nested over an MMU-off stage 2 with RACFG reserved: flagged, walked", 8,
         nested_racfg1, false, ts_bypassed_by_sctlr2_stage1_stage2nested_ok, 1u << 5, 3, 0, 0, 0, nullptr, 0},
        {"earlier architecture, the same faulting: no walk, a translation fault of the stage-2 bank", 7,
         nested_racfg1, false, ts_stage1_stage2nested_but_reserved_encoding_faults_in_stage2, 1u << 5, 0, 0, 2, 0x2,
         nested_mended, ts_bypassed_by_sctlr2_stage1_stage2nested_ok},
    };
    for (const reserved_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        choice.kind = c.kind;
        dma_rig_t r(choice);
        r.build_tables();
        invalidate_groups(r);
        c.program(r);
        // This product refuses nothing an unpredictable setting reaches.
        r.product->refuse = [](unsigned, bool, uint32_t) { return false; };
        vp_testing::TraceListener allocated, faulting, ns_faults;
        allocated.listen(source(r, "tlb_entry_allocated"));
        ns_faults.listen(source(r, "add_ns_context_fault"));
        faulting.listen(r.model->smmu_faulting_transaction);
        uint64_t address = 0x1010;
        pv::TransactionAttributes a;
        a.attributeWord = pv::TransactionAttributes::NON_SECURE;
        ACE::ace_operation_t op = c.write ? ACE::WriteNoSnoop : ACE::ReadNoSnoop;
        uint32_t flags = 0;
        r.model->ask_for_translation(0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, &flags, nullptr);
        EXPECT_EQ(flags >> 24, c.state);
        EXPECT_EQ(flags & ((1u << 0) | (1u << 5)), c.flag);
        EXPECT_EQ(r.walk.reads, c.reads);
        EXPECT_EQ(allocated.events.size(), c.reads ? 1u : 0u) << "a fill that did not walk leaves the TLB alone";
        EXPECT_EQ(r.reg(kGFSR), c.gfsr);
        EXPECT_TRUE(faulting.events.empty()) << "a reserved encoding's fault has no faulting record";
        for (unsigned b : {2u, 4u, 5u}) {
            SCOPED_TRACE(b);
            EXPECT_EQ(r.bank_reg(b, kFSR) & ~kFormat, b == c.fault_bank ? c.fsr : 0u);
        }
        EXPECT_EQ(ns_faults.events.size(), c.fault_bank ? 1u : 0u);
        if (c.fault_bank == 2) {
            EXPECT_EQ(r.bank_reg(2, kFAR), 0x1010u) << "the input address";
            // Bank, FSR, FSYNR0 (S1CBNDX 5 and NESTED, a read at level 0), FSYNR1, CBFRSYNRA (no SSD
            // index: all ones in 30:16), FAR, IPAFAR.
            ASSERT_EQ(ns_faults.events.size(), 1u);
            const std::vector<std::string>& f = ns_faults.events[0];
            EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 7),
                      (std::vector<std::string>{"2", "2", std::to_string((5u << 16) | (1u << 2)), "0",
                                                std::to_string(0x7FFE0000u | kStream), std::to_string(0x1010),
                                                "0"}));
        }
        if (!c.mend)
            continue;
        // Mended, the next access walks and fills the TLB.
        c.mend(r);
        r.reg(kGFSR, r.reg(kGFSR));
        address = 0x1010;
        op = ACE::ReadNoSnoop;
        flags = 0;
        r.model->ask_for_translation(0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, &flags, nullptr);
        EXPECT_EQ(flags >> 24, c.mended_state);
        EXPECT_EQ(address, 0x40010u);
        EXPECT_EQ(r.walk.reads, 3u);
        EXPECT_EQ(allocated.events.size(), 1u);
    }
}

struct asid_case_t {
    const char* what;
    bool implemented;        // the product has SMMU_CBn_SCTLR.ASIDPNE
    uint32_t sctlr;          // the stage-1 bank's, beyond M
    bool nested;
    bool private_stage1;
};

TEST(SMMUv2TlbFill, OnlyAStage1FillOfABankWithAsidpneSetIsFiledInItsPrivateAsidNamespace) {
    const asid_case_t cases[] = {
        {"ASIDPNE not implemented: the bit is held clear", false, kASIDPNE, false, false},
        {"ASIDPNE implemented but clear", true, 0, false, false},
        {"ASIDPNE set", true, kASIDPNE, false, true},
        {"ASIDPNE set on a nested bank: its stage-2 fill stays shared", true, kASIDPNE, true, true},
    };
    for (const asid_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        choice.asid_private_namespace = c.implemented;
        dma_rig_t r(choice);
        r.build_tables();
        invalidate_groups(r);
        const unsigned bank = c.nested ? 5 : 4;
        if (c.nested) {
            nested_banks(r, kM, kM | c.sctlr);
        } else {
            r.steer(4);
            r.program_bank(4, cbar_type1(3, 0xF), 1, kTtbcr64, kTtbcr2, 0x10000, kM | c.sctlr);
        }
        EXPECT_EQ(bool(r.bank_reg(bank, kSCTLR) & kASIDPNE), c.implemented && (c.sctlr & kASIDPNE));
        ASSERT_TRUE(r.dma_write(0x1010, 0x4242));
        EXPECT_EQ(r.get32(0x40010), 0x4242u);
        tlb_entry_t* stage1 = r.model->tlb().lookup(0, r.bank(bank).translation_regime_key(1), 0x1010);
        ASSERT_NE(stage1, nullptr);
        EXPECT_EQ(stage1->asidpne, c.private_stage1);
        if (c.nested) {
            tlb_entry_t* stage2 = r.model->tlb().lookup(0, r.bank(2).translation_regime_key(2), 0x40010);
            ASSERT_NE(stage2, nullptr);
            EXPECT_FALSE(stage2->asidpne) << "a stage-2 entry is never ASID-private";
        }
    }
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

constexpr uint32_t kTLBIALLNSNH = 0x68, kTLBGSYNC = 0x70, kTLBGSTATUS = 0x74;
constexpr uint64_t kContiguous = uint64_t(1) << 52;

// Stage 1 over the rig's 64-bit tables, with VA 0x5000 -> 0x45000 beside VA 0x1000 -> 0x40000.
void two_pages(dma_rig_t& r) {
    r.build_tables();
    r.put64(0x12000 + 5 * 8, 0x45000 | 3 | kAF | kISH | kAP1);
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
}

// The product sizes the TLB: with one slot each fill evicts the entry before it ("victim"), with
// none nothing is evicted.
TEST(SMMUv2TlbFill, TheProductsEntryCountSizesTheTlb) {
    const struct {
        uint32_t entries;
        unsigned reads;  // three fills of two pages, the first page again last
        std::size_t victims;
    } cases[] = {{0, 6, 0}, {1, 9, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        product_choice_t p = dma_rig_t::choice();
        p.tlb_entries = c.entries;
        dma_rig_t r(p);
        two_pages(r);
        vp_testing::TraceListener invalidated;
        invalidated.listen(r.model->tlb().tlb_entry_invalidated);
        for (uint64_t va : {0x1010u, 0x5010u, 0x1010u})
            ASSERT_TRUE(r.dma_write(va, uint32_t(va)));
        EXPECT_EQ(r.get32(0x45010), 0x5010u);
        EXPECT_EQ(r.walk.reads, c.reads);
        ASSERT_EQ(invalidated.events.size(), c.victims);
        for (const auto& e : invalidated.events)
            EXPECT_EQ(e.at(1), "0");  // victim
        EXPECT_EQ(r.model->tlb().slot_count(), c.entries);
    }
}

// A model reset reports the entry of each TLB slot with "reset", then, into the model's record
// buffer, every entry of the indexes again; every entry is gone afterwards.
TEST(SMMUv2TlbFill, AModelResetReportsTheSlotsEntriesThenEveryEntry) {
    for (uint32_t entries : {0u, 16u}) {
        SCOPED_TRACE(entries);
        product_choice_t p = dma_rig_t::choice();
        p.tlb_entries = entries;
        dma_rig_t r(p);
        two_pages(r);
        vp_testing::TraceListener invalidated;
        invalidated.listen(r.model->tlb().tlb_entry_invalidated);
        for (uint64_t va : {0x1010u, 0x5010u})
            ASSERT_TRUE(r.dma_write(va, uint32_t(va)));
        const std::size_t victims = invalidated.events.size();  // two fills may share a slot
        const std::size_t filed = r.model->tlb().map(0).map.size();
        ASSERT_EQ(filed, 2 - victims);
        invalidated.events.clear();
        r.model->reset();
        std::size_t reports = 0;
        for (const auto& e : invalidated.events)
            reports += e.at(1) == "1";
        EXPECT_EQ(invalidated.events.size(), reports) << "only resets";
        EXPECT_EQ(reports, (entries ? filed : 0u) + filed);
        EXPECT_EQ(r.model->tlb().map(0).map.size(), 0u);
        EXPECT_EQ(r.model->tlb().pool_size(), 0u);
    }
}

// KELVANE_SMMUv2_TLB_POOL_SIZE as a user sets it before the model is built: four pages are filled,
// software invalidates them all and waits for the sync, and the spare pool keeps what its
// capacity allows of the four released entries: its count is checked before each append, so it
// ends one entry beyond the capacity.
TEST(SMMUv2TlbFill, TheSparePoolTakesItsCapacityFromTheEnvironment) {
    const struct {
        const char* text;  // null: unset
        std::size_t spare;
    } cases[] = {{nullptr, 4}, {"0", 2}, {"1", 2}, {"0x2", 3}, {"lots", 2}, {"-3", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "unset");
        if (c.text)
            setenv("KELVANE_SMMUv2_TLB_POOL_SIZE", c.text, 1);
        else
            unsetenv("KELVANE_SMMUv2_TLB_POOL_SIZE");
        dma_rig_t r(dma_rig_t::choice());
        unsetenv("KELVANE_SMMUv2_TLB_POOL_SIZE");
        two_pages(r);
        for (uint64_t page : {6u, 7u})
            r.put64(0x12000 + page * 8, (0x40000 + 0x1000 * page) | 3 | kAF | kISH | kAP1);
        for (uint64_t va : {0x1010u, 0x5010u, 0x6010u, 0x7010u})
            ASSERT_TRUE(r.dma_write(va, uint32_t(va)));
        ASSERT_EQ(r.model->tlb().pool_size(), 0u);
        r.reg(kTLBIALLNSNH, 0);
        r.reg(kTLBGSYNC, 0);
        for (int i = 0; i < 10000 && r.reg(kTLBGSTATUS) == 1; ++i) {
        }
        ASSERT_EQ(r.reg(kTLBGSTATUS), 0u);
        EXPECT_EQ(r.model->tlb().pool_size(), c.spare);
    }
}

// The product's percentage of SMMU_TLBGSTATUS reads that commit a synced invalidation: none, or
// every one.
TEST(SMMUv2TlbFill, TheProductsPercentageDecidesWhichStatusReadsCommit) {
    for (uint32_t percent : {0u, 100u}) {
        SCOPED_TRACE(percent);
        product_choice_t p = dma_rig_t::choice();
        p.tlb_percent = percent;
        dma_rig_t r(p);
        r.reg(kTLBIALLNSNH, 0);
        r.reg(kTLBGSYNC, 0);
        unsigned busy = 0;
        for (int i = 0; i < 20 && r.reg(kTLBGSTATUS) == 1; ++i)
            ++busy;
        EXPECT_EQ(busy, percent ? 0u : 20u);
        EXPECT_EQ(r.model->tlb().percent_tlbstatus_commits(), percent);
    }
}

// The product's policy widens an entry to its contiguous region: the next page of the region is
// then a hit, not a walk.
TEST(SMMUv2TlbFill, TheProductsPolicyWidensEntriesToTheirContiguousRegion) {
    for (bool widen : {false, true}) {
        SCOPED_TRACE(widen);
        product_choice_t p = dma_rig_t::choice();
        p.tlb_widen = widen;
        dma_rig_t r(p);
        r.build_tables();
        // VA 0 to 0xFFFF onto 0x40000 by sixteen pages marked contiguous.
        for (uint64_t i = 0; i < 16; ++i)
            r.put64(0x12000 + 8 * i, (0x40000 + 0x1000 * i) | 3 | kAF | kISH | kAP1 | kContiguous);
        r.steer(4);
        r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
        vp_testing::TraceListener allocated;
        allocated.listen(r.model->tlb().tlb_entry_allocated);
        ASSERT_TRUE(r.dma_write(0x1010, 1));
        ASSERT_TRUE(r.dma_write(0x2010, 2));
        EXPECT_EQ(r.get32(0x41010), 1u);
        EXPECT_EQ(r.get32(0x42010), 2u);
        EXPECT_EQ(r.walk.reads, widen ? 3u : 6u);
        ASSERT_FALSE(allocated.events.empty());
        // index, input start, input end, output start, output end
        EXPECT_EQ(allocated.events[0].at(1), widen ? "0" : "4096");
        EXPECT_EQ(allocated.events[0].at(2), widen ? "65535" : "8191");
    }
}

}  // namespace

namespace {

// A 32-bit long-descriptor bank whose TTBR1 takes the top 512 MiB (T1SZ 3): TTBR0's level-1
// block at 3 GiB reaches past TTBR0's range, which a plugin hears by the source's registered name.
TEST(SMMUv2TlbFill, ADescriptorCrossingTheTxszBoundaryIsHeardByName) {
    dma_rig_t r;
    r.build_tables();
    r.put64(0x20000 + 3 * 8, 0x0 | 1 | kAF | kISH | kAP1);  // 0xC0000000 onto 0 by a 1 GiB block
    r.steer(5);
    r.program_bank(5, 0x10000, 0, 0x80000000u | (3u << 16) | (1u << 8) | (1u << 10), 0, 0x20000);
    source_log_t log;
    log.listen(r, {"error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary"});
    ASSERT_TRUE(r.dma_write(0xC0001010, 0x77));
    EXPECT_EQ(r.get32(0x1010), 0x77u);
    const auto heard = log.of("error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary");
    ASSERT_EQ(heard.size(), 1u);
    // bank, stage 1 level 1, TTBR0's range, the block's range (twice: no contiguous region)
    EXPECT_EQ(heard[0]->fields, (std::vector<std::string>{"5", "257", "0", std::to_string(0xDFFFFFFFu),
                                                           std::to_string(0xC0000000u), std::to_string(0xFFFFFFFFu),
                                                           std::to_string(0xC0000000u), std::to_string(0xFFFFFFFFu)}));
}

}  // namespace
