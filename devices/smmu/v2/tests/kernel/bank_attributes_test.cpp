// The attributes a translated access leaves with, through the rig's device port, the register
// port and the model's end record: the entry's memory type, a stage-1 bank's stand-in for its
// stage 2, barriers through a bank, a hypervisor's own stage 1, and the flow's last word on
// cache maintenance and exclusives.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel/model_rig.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {

// Bits of the attribute word. The tests below use bit 17 for an exclusive access and bit 19 for
// cache maintenance, and write the two transient hint bits as 3u << 15, next to the memory-type
// nibbles in [7:0] and the domain in [9:8].
constexpr uint32_t kNS = pv::TransactionAttributes::NON_SECURE, kPRIV = pv::TransactionAttributes::PRIVILEGED;
constexpr uint32_t kExclusive = 1u << 17, kCmo = 1u << 19;
// Upstream: Normal write-back with every allocation hint, inner shareable.
constexpr uint32_t kUpstreamNormal = 0xFF | (1u << 8) | kNS;
// A TYPE 1 bank's CBAR: stage 2 bypassed by BPSHCFG [9:8] and MemAttr [15:12].
constexpr uint32_t cbar_type1(uint32_t bpshcfg, uint32_t memattr) { return 0x10000 | (bpshcfg << 8) | (memattr << 12); }

// Trace fields arrive as decimal text. Of the end record, the tests read field 2 as the word the
// request came with, field 3 as the mapped word and field 13 as the final state. A record too
// short makes at() throw, so the test fails rather than comparing a default.
uint32_t field(const std::vector<std::string>& e, std::size_t i) { return uint32_t(std::stoull(e.at(i))); }
// Bits [9:8] hold the domain in ACE encoding: kUpstreamNormal has 1 there, which is inner
// shareable.
uint32_t domain_of(uint32_t word) { return (word >> 8) & 3u; }
// Both the inner and the outer type must be Device, so a word with one Normal half counts as not
// Device. The decoded domain is dropped here; domain_of reads it.
bool is_device_word(uint32_t word) {
    memory_attributes_t m;
    ACE::adomain_t domain;
    m.from_bus_attributes(word, domain);
    return is_device(m.inner) && is_device(m.outer);
}

// One pairing of a stage-1 entry with the CBAR that stands in for stage 2. A row with a non-zero
// gfsr expects a fault, so its mapped type and domain are not compared.
struct st2_bypass_case_t {
    const char* what;
    uint32_t kind;
    uint32_t mair0;      // byte 0 is the descriptor's AttrIndx 0
    uint64_t sh;         // the descriptor's SH
    uint32_t cbar;
    uint32_t state;
    bool device;         // the mapped types are Device
    uint32_t domain;     // mapped shareability (ACE::adomain_t)
    bool bad_cbar;       // result_flags bit 0
    uint32_t gfsr;       // nothing recorded: the write lands
};

// Each row writes through the device port, so that the fault status, memory and end record can be
// checked, and then asks the model directly for the same address, so that both paths are held to
// one mapped word. The stronger memory type and the wider shareability of entry and CBAR win: an
// inner shareable entry with BPSHCFG 1 leaves outer shareable, and a Device result leaves outer
// shareable whatever the entry's SH was.
TEST(SMMUv2BankAttributes, AStage1BankLeavesWithItsEntrysAttributesAndItsStage2Stand_in) {
    const st2_bypass_case_t cases[] = {
        {"MAIR Normal, inner shareable entry, CBAR Normal and non-shareable", 8, 0xFF, kISH, cbar_type1(3, 0xF),
         ts_completed_stage1_stage2bypass_ok, false, ACE::InnerShareable, false, 0},
        {"MAIR Device nGnRnE turns a Normal request Device", 8, 0x00, kISH, cbar_type1(3, 0xF),
         ts_completed_stage1_stage2bypass_ok, true, ACE::OuterShareable, false, 0},
        {"a non-shareable entry stays non-shareable", 8, 0xFF, 0, cbar_type1(3, 0xF),
         ts_completed_stage1_stage2bypass_ok, false, ACE::NonShareable, false, 0},
        {"CBAR MemAttr Device is stronger than the entry's Normal", 8, 0xFF, kISH, cbar_type1(3, 0x1),
         ts_completed_stage1_stage2bypass_ok, true, ACE::OuterShareable, false, 0},
        {"CBAR BPSHCFG outer shareable widens an inner shareable entry", 8, 0xFF, kISH, cbar_type1(1, 0xF),
         ts_completed_stage1_stage2bypass_ok, false, ACE::OuterShareable, false, 0},
        {"BPSHCFG reserved on the later architecture: outer shareable, unpredictable", 8, 0xFF, 0,
         cbar_type1(0, 0xF), ts_completed_stage1_stage2bypass_ok, false, ACE::OuterShareable, true, 0},
        {"BPSHCFG reserved on the earlier architecture: an invalid context fault", 7, 0xFF, kISH,
         cbar_type1(0, 0xF), ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage2, false, 0, true, 1},
    };
    for (const st2_bypass_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // The architecture kind is a constructor argument of the rig, so it has to be chosen
        // before the rig exists; each row therefore gets its own rig.
        product_choice_t choice = dma_rig_t::choice();
        choice.kind = c.kind;
        dma_rig_t r(choice);
        r.build_tables();
        invalidate_groups(r);
        r.steer(4);
        // cbar_type1(3, 0xF) is 0x1F300: type 1 in [17:16], MemAttr 0xF and BPSHCFG 3, the least
        // restrictive pair, which leaves the entry's own attributes visible.
        r.program_bank(4, c.cbar, 1, kTtbcr64, kTtbcr2, 0x10000);
        r.bank_reg(4, kMAIR0, c.mair0);
        // Replaces the last-level entry for VA 0x1000: index 1 at 8 bytes an entry, output page
        // 0x40000. AttrIndx stays 0, so byte 0 of MAIR0 gives the type. It must follow
        // build_tables, which would otherwise write over it.
        r.put64(0x12000 + 8, 0x40000 | 3 | kAF | kAP1 | c.sh);
        // A known old value at the target, PA 0x40000 + 0x010, tells a write that landed (0x2222)
        // from one that was stopped (0x1111).
        r.put32(0x40010, 0x1111);
        // This product refuses nothing an unpredictable setting reaches.
        r.product->refuse = [](unsigned, bool, uint32_t) { return false; };
        // The listeners attach after the set-up, so the counts below belong to the single write.
        vp_testing::TraceListener ends, faulting;
        ends.listen(r.model->smmu_final_transaction);
        faulting.listen(r.model->smmu_faulting_transaction);
        pv::TransactionAttributes a;
        a.attributeWord = kUpstreamNormal;
        r.dev->setTransactionAttributes(a);
        // The result is not asserted here because one row faults; the state, the fault status and
        // memory decide instead.
        r.dma_write(0x1010, 0x2222);
        ASSERT_EQ(ends.events.size(), 1u);
        EXPECT_EQ(field(ends.events[0], 13), c.state);
        EXPECT_EQ(r.reg(kGFSR), c.gfsr);
        EXPECT_EQ(faulting.events.size(), 0u) << "a reserved encoding's fault has no faulting record";
        if (c.gfsr) {
            EXPECT_EQ(r.get32(0x40010), 0x1111u) << "the faulted write never lands";
            continue;
        }
        EXPECT_EQ(r.get32(0x40010), 0x2222u) << "the write lands at the PA";
        // Taken before the direct request below, which goes through the same model and may add
        // records of its own.
        const uint32_t mapped = field(ends.events[0], 3);
        EXPECT_EQ(is_device_word(mapped), c.device) << std::hex << mapped;
        EXPECT_EQ(domain_of(mapped), c.domain) << std::hex << mapped;
        EXPECT_TRUE(mapped & kNS) << "a Non-secure transaction stays Non-secure";
        // The wrappers' answer carries the same flags.
        uint64_t address = 0x1010;
        ACE::ace_operation_t op = ACE::ReadOnce;
        uint32_t flags = 0;
        pv::TransactionAttributes b;
        b.attributeWord = kUpstreamNormal;
        r.model->ask_for_translation(0, &b, &address, false, op, kStream, smmu_t::kSsdNonSecure, &flags, nullptr);
        EXPECT_EQ(bool(flags & 1u), c.bad_cbar) << "bad_CBARn_st2";
        EXPECT_EQ(b.attributeWord, mapped) << "the same attributes by either path";
    }
}

// One route through the SMMU and the register field that holds its BSU. program receives the BSU
// value and places it in that field, so the same four values can be run over every route.
struct barrier_case_t {
    const char* what;
    std::function<void(dma_rig_t&, uint32_t bsu)> program;
    uint32_t state;
};

// No translation tables are built in this test: a barrier has no address to translate, and the
// walk counter must stay at zero even where a bank with its MMU on is programmed.
TEST(SMMUv2BankAttributes, ABarrierThroughABankWalksNothingAndTakesItsShareabilityUpgrade) {
    const barrier_case_t cases[] = {
        {"S2CR bypass: S2CR.BSU", [](dma_rig_t& r, uint32_t bsu) { r.steer((1u << 16) | (bsu << 24)); },
         ts_bypassed_by_s2crn},
        {"stage 2 only: SCTLR.BSU",
         [](dma_rig_t& r, uint32_t bsu) {
             r.steer(1);
             // SCTLR.BSU is [15:14]: BSU 2 adds 0x8000 to the enable bit.
             r.program_bank(1, 0, 1, kVtcr, 0, 0x60000, kM | (bsu << 14));
         },
         ts_completed_stage2_only_ok},
        {"stage 1 with stage 2 bypassed: CBAR.BSU",
         [](dma_rig_t& r, uint32_t bsu) {
             r.steer(4);
             // CBAR.BSU is [19:18], above the type: BSU 2 turns 0x1F300 into 0x9F300.
             r.program_bank(4, cbar_type1(3, 0xF) | (bsu << 18), 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         ts_completed_stage1_stage2bypass_ok},
        {"nested: the stage-2 bank's SCTLR.BSU",
         [](dma_rig_t& r, uint32_t bsu) {
             r.steer(5);
             r.program_bank(2, 0, 1, kVtcr, 0, 0x64000, kM | (bsu << 14));
             // CBAR 0x30200 is type 3, nested, with bank 2 in [15:8] as its stage 2. The stage-1
             // bank's own BSU is fixed at full system, so a model that used it would answer System
             // for BSU 0 to 2 and fail those rows.
             r.program_bank(5, 0x30200, 1, kTtbcr64, kTtbcr2, 0x10000, kM | (3u << 14));
         },
         ts_completed_stage1_stage2nested_ok},
    };
    // BSU: no effect, inner, outer, full system.
    const uint32_t upgraded[4] = {ACE::NonShareable, ACE::InnerShareable, ACE::OuterShareable, ACE::System};
    for (const barrier_case_t& c : cases) {
        for (uint32_t bsu = 0; bsu < 4; ++bsu) {
            SCOPED_TRACE(std::string(c.what) + ", BSU " + std::to_string(bsu));
            dma_rig_t r;
            invalidate_groups(r);
            c.program(r, bsu);
            vp_testing::TraceListener ends;
            ends.listen(r.model->smmu_final_transaction);
            uint32_t flags = 0;
            // The answer packs two results: bit 0 is set if the barrier is refused, and the upper
            // 32 bits hold the domain it leaves with. The final state comes back separately, in
            // the top byte of flags.
            const uint64_t answer =
                r.model->inject_barrier(0, ACE::NonShareable, kStream, smmu_t::kSsdNonSecure, &flags);
            EXPECT_EQ(answer & 1u, 0u) << "the barrier goes on";
            EXPECT_EQ(answer >> 32, upgraded[bsu]) << "the domain it leaves with";
            EXPECT_EQ(flags >> 24, c.state);
            EXPECT_EQ(r.walk.reads, 0u) << "no walk for a barrier";
            // Counted before the second barrier is injected, so that one cannot disturb the count.
            ASSERT_EQ(ends.events.size(), 1u);
            EXPECT_EQ(field(ends.events[0], 13), c.state);
            EXPECT_EQ(domain_of(field(ends.events[0], 3)), upgraded[bsu]);
            // An inner shareable barrier is never narrowed.
            const uint64_t wide = r.model->inject_barrier(0, ACE::InnerShareable, kStream, smmu_t::kSsdNonSecure,
                                                          nullptr);
            // The domains are ordered by number, non-shareable 0 to system 3, so the maximum is
            // the wider one: BSU 0 and 1 both give 1, BSU 2 gives 2 and BSU 3 gives 3.
            EXPECT_EQ(wide >> 32, std::max<uint32_t>(upgraded[bsu], ACE::InnerShareable));
        }
    }
}

// A barrier's answer is never cached, so it rests on no bank: its printed form on the debug
// stream names the stream matching it passed, never a context bank.
TEST(SMMUv2BankAttributes, ABarrierThroughABankRestsOnNoBank) {
    const struct {
        const char* what;
        std::function<void(dma_rig_t&)> program;
    } cases[] = {
        {"stage 2 only", [](dma_rig_t& r) { r.steer(1), r.program_bank(1, 0, 1, kVtcr, 0, 0x60000); }},
        {"stage 1 with stage 2 bypassed",
         [](dma_rig_t& r) { r.steer(4), r.program_bank(4, cbar_type1(3, 0xF), 1, kTtbcr64, kTtbcr2, 0x10000); }},
        {"nested",
         [](dma_rig_t& r) {
             r.steer(5);
             r.program_bank(2, 0, 1, kVtcr, 0, 0x64000);
             r.program_bank(5, 0x30200, 1, kTtbcr64, kTtbcr2, 0x10000);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        c.program(r);
        source_log_t log;
        log.listen(r, {"debug"});
        // Read before the injection, since the barrier takes the next normal id and the printed
        // text must show that one.
        const uint64_t id = r.model->trans_id_counters().next_normal;
        EXPECT_EQ(r.model->inject_barrier(0, ACE::NonShareable, kStream, smmu_t::kSsdNonSecure, nullptr) & 1u, 0u);
        std::string printed;
        for (const source_log_t::event_t* e : log.of("debug"))
            printed += e->fields.at(0);
        // rfind with position 0 only matches at the start, so the text has to begin with this
        // line, not merely contain it.
        EXPECT_EQ(printed.rfind("Read barrier trans_id:" + std::to_string(id) + " tbu:0 stream_id:3 ", 0), 0u)
            << printed;
        EXPECT_NE(printed.find("smt_entry["), std::string::npos) << printed;
        EXPECT_EQ(printed.find("condition-on-context-bank"), std::string::npos) << printed;
    }
}

// The Non-secure rows rely on the defaults: no Secure stream, and a CBA2R of 1. In the monitor's
// row CBA2R is 3, which adds MONC in bit 1 to VA64 in bit 0.
struct privileged_case_t {
    const char* what;
    uint32_t kind;
    uint32_t cbar;
    bool privileged;
    bool secure = false;  // a Secure stream onto Secure bank 6
    uint32_t cba2r = 1;   // VA64, and MONC for the monitor's bank
};

// The device always asks unprivileged, so a privileged bit in the mapped word can only come from
// the bank's translation regime. The guest, the earlier architecture and the Secure bank without
// MONC are the counter-cases.
TEST(SMMUv2BankAttributes, AHypervisorsOwnStage1ActsPrivilegedOnTheLaterArchitecture) {
    constexpr uint32_t kHYPC = 1u << 10;
    const privileged_case_t cases[] = {
        {"a hypervisor stage 1, later architecture", 8, cbar_type1(3, 0xF) | kHYPC, true},
        {"a hypervisor stage 1, earlier architecture", 7, cbar_type1(3, 0xF) | kHYPC, false},
        {"a guest's stage 1", 8, cbar_type1(3, 0xF), false},
        {"the monitor's stage 1, later architecture", 8, cbar_type1(3, 0xF), true, true, 3},
        {"a Secure stage 1 without MONC", 8, cbar_type1(3, 0xF), false, true, 1},
    };
    for (const privileged_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        choice.kind = c.kind;
        dma_rig_t r(choice);
        r.build_tables();
        invalidate_groups(r);
        const unsigned bank = c.secure ? 6 : 4;
        // The mask clears the low 16 bits of SCR1, so besides the bank count in [7:0] the
        // Non-secure stream mapping group count in [15:8] becomes 0. Bank 6 is then at or above
        // the limit of 4 and belongs to the Secure world.
        if (c.secure) {
            // Banks from 4 up are Secure.
            r.secure_reg(kSCR1, (r.secure_reg(kSCR1) & ~0xFFFFu) | 4);
            r.ssd = smmu_t::kSsdSecure;
        }
        r.steer(bank);
        r.program_bank(bank, c.cbar, c.cba2r, kTtbcr64, kTtbcr2, 0x10000);
        r.bank_reg(bank, kMAIR0, 0xFF);
        vp_testing::TraceListener ends;
        ends.listen(r.model->smmu_final_transaction);
        r.dev->setPrivileged(false);
        ASSERT_TRUE(r.dma_write(0x1010, 0x3333));
        EXPECT_EQ(r.get32(0x40010), 0x3333u);
        ASSERT_EQ(ends.events.size(), 1u);
        EXPECT_FALSE(field(ends.events[0], 2) & kPRIV) << "the device asked unprivileged";
        EXPECT_EQ(bool(field(ends.events[0], 3) & kPRIV), c.privileged);
    }
}

constexpr uint32_t kS2crBypass = 1u << 16;

// A request word, the route it takes and what is left of it. A row with a non-zero bypass programs
// no bank, so its sh and mair0 have no effect.
struct last_word_case_t {
    const char* what;
    uint32_t kind;
    uint32_t word;       // the request's attribute word
    uint64_t sh;         // the entry's SH
    uint32_t mair0;
    uint32_t types;      // the mapped memory-type nibbles
    bool exclusive;      // the mapped word keeps the exclusive bit
    uint32_t bypass = 0;            // an S2CR bypass (TYPE 1) instead of bank 4
    bool transient_hints = true;    // the product's
    uint32_t transient = 0;         // the mapped transient bits
};

// The requests mostly carry types 0x22, which no entry here maps to, so the low byte shows whether
// the request's or the entry's types won. The mapped nibbles use the bus encoding, not MAIR's:
// Normal non-cacheable is 0x44 in MAIR0 and 0x33 in the word. The exclusive bit goes only where
// the memory is both shareable and write-back; the rows that change one of the two keep it.
TEST(SMMUv2BankAttributes, CacheMaintenanceKeepsItsTypesAndASharedAllocatingAccessLosesItsExclusive) {
    const last_word_case_t cases[] = {
        {"a read takes the entry's types", 8, kNS | 0x22, kISH, 0xFF, 0xFF, false},
        {"cache maintenance keeps the types it came with", 8, kNS | kCmo | 0x22, kISH, 0xFF, 0x22, false},
        {"cache maintenance on the earlier architecture too", 7, kNS | kCmo | 0x22, kISH, 0xFF, 0x22, false},
        {"an exclusive to shareable write-back memory is no longer exclusive", 8, kNS | kExclusive | 0x22, kISH,
         0xFF, 0xFF, false},
        {"an exclusive to non-shareable memory stays exclusive", 8, kNS | kExclusive | 0x22, 0, 0xFF, 0xFF, true},
        {"an exclusive to shareable non-cacheable memory stays exclusive", 8, kNS | kExclusive | 0x22, kISH, 0x44,
         0x33, true},
        {"a bypass keeps transient hints the product supports", 8, kNS | (3u << 15) | 0xFF, 0, 0, 0xFF, false,
         kS2crBypass, true, 3u << 15},
        {"a product without transient hints drops them", 8, kNS | (3u << 15) | 0xFF, 0, 0, 0xFF, false, kS2crBypass,
         false, 0},
        // Only the memory types come back: no rule set keeps a maintenance operation's hints.
        {"cache maintenance on the later architecture leaves without its transient hints", 8,
         kNS | kCmo | (3u << 15) | 0x22, 0, 0, 0x22, false, kS2crBypass, true, 0},
        {"cache maintenance on the earlier architecture keeps the hints nothing took", 7,
         kNS | kCmo | (3u << 15) | 0xFF, 0, 0, 0xFF, false, kS2crBypass, true, 3u << 15},
    };
    for (const last_word_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        product_choice_t choice = dma_rig_t::choice();
        choice.kind = c.kind;
        // Like the kind, this is a property of the product and must be set before the rig is
        // constructed.
        choice.transient_hints = c.transient_hints;
        dma_rig_t r(choice);
        r.build_tables();
        invalidate_groups(r);
        if (c.bypass) {
            r.steer(c.bypass);
        } else {
            r.steer(4);
            r.program_bank(4, cbar_type1(3, 0xF), 1, kTtbcr64, kTtbcr2, 0x10000);
            r.bank_reg(4, kMAIR0, c.mair0);
            r.put64(0x12000 + 8, 0x40000 | 3 | kAF | kAP1 | c.sh);
        }
        vp_testing::TraceListener ends;
        ends.listen(r.model->smmu_final_transaction);
        pv::TransactionAttributes a;
        a.attributeWord = c.word;
        uint64_t address = 0x1010;
        // The operation follows the word's maintenance bit, so the two never contradict each
        // other.
        ACE::ace_operation_t op = (c.word & kCmo) ? ACE::CleanShared : ACE::ReadOnce;
        uint32_t flags = 0;
        const smmu_t::translation_answer_t answer = r.model->ask_for_translation(
            0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, &flags, nullptr);
        EXPECT_EQ(answer.result, 0u);
        // A bypass leaves the address alone; bank 4 maps page 0x1000 to 0x40000 and keeps the
        // offset 0x010.
        EXPECT_EQ(address, c.bypass ? 0x1010u : 0x40010u);
        ASSERT_EQ(ends.events.size(), 1u);
        const uint32_t mapped = field(ends.events[0], 3);
        EXPECT_EQ(mapped & 0xFF, c.types) << std::hex << mapped;
        EXPECT_EQ(bool(mapped & kExclusive), c.exclusive) << std::hex << mapped;
        EXPECT_EQ(mapped & (3u << 15), c.transient) << std::hex << mapped;
        EXPECT_EQ(a.attributeWord, mapped) << "the answer is the end record's word";
    }
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
