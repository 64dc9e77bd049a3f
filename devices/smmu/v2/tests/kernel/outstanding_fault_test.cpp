// A fault software has not yet cleared holds back later accesses of its bank and of every nested
// bank whose stage 2 it is: through the rig's device port, the register port, the ACE-Lite and
// barrier entries and the model's end, fault and stall records. The fault is outstanding, so
// nothing new is recorded; a stalled one makes the access wait behind it and replay once it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/model_rig.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {

constexpr uint32_t kFSRRESTORE = 0x5C;
constexpr uint32_t kHUPCF = 1u << 8;
constexpr uint32_t kTFBit = 0x2, kSS = 1u << 30;
constexpr uint32_t kFormat = 3u << 9;  // SMMU_CBn_FSR.Format, not a fault
constexpr uint64_t kFaulted = 0xFAFAFAFAFAFAFAFAull;
// The end record's fields.
enum : unsigned { kEndOutput = 9, kEndState = 13 };

mfw::EventSourceBase& source(dma_rig_t& r, const char* name) {
    auto* s = dynamic_cast<mfw::EventSourceBase*>(r.trace.getTraceSourceByName(name));
    if (!s)
        throw std::runtime_error(std::string("no source ") + name);
    return *s;
}

uint64_t field(const std::vector<std::string>& e, std::size_t i) { return std::stoull(e.at(i)); }

// Nested bank 5: the rig's 64-bit stage-1 tables over stage-2 bank 2, which maps the first 2 MiB
// of IPA space onto themselves.
void program_nested(dma_rig_t& r, uint32_t sctlr5, uint32_t sctlr2) {
    r.steer(5);
    r.program_bank(2, 0, 1, kVtcr, 0, 0x64000, kM | sctlr2);
    r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000, kM | sctlr5);
}

// Every record an outstanding fault could leave.
struct records_t {
    vp_testing::TraceListener ends, faulting, ns_faults, stalls;
    explicit records_t(dma_rig_t& r) {
        ends.listen(r.model->smmu_final_transaction);
        faulting.listen(r.model->smmu_faulting_transaction);
        ns_faults.listen(source(r, "add_ns_context_fault"));
        stalls.listen(source(r, "start_stall_transaction"));
    }
};

struct held_case_t {
    const char* what;
    unsigned faulted_bank;  // where software left a fault: 2 the stage-2 bank, 5 the nested bank
    uint32_t sctlr5, sctlr2;
    uint32_t state;
    bool answered_ok;  // the device's write: OK (squashed or translated) or ABORT
};

TEST(SMMUv2OutstandingFault, ANestedBanksStage2BankHoldsItsAccessesBackAsTheBankItselfDoes) {
    const held_case_t cases[] = {
        {"the stage-2 bank, HUPCF clear: forced to fault at stage 2, its CFRE clear answers OK", 2, kCFRE, 0,
         ts_nested_hupcf_being_clear_forced_transaction_to_fault, true},
        {"the stage-2 bank with CFRE: aborted whatever the stage-1 bank says", 2, 0, kCFRE,
         ts_nested_hupcf_being_clear_forced_transaction_to_fault, false},
        {"the stage-2 bank with HUPCF set: translated", 2, 0, kHUPCF, ts_completed_stage1_stage2nested_ok, true},
        {"the nested bank itself, HUPCF clear: forced to fault, its own CFRE aborts", 5, kCFRE, 0,
         ts_hupcf_being_clear_forced_transaction_to_fault, false},
        {"the nested bank itself, its CFRE clear: answered OK", 5, 0, kCFRE,
         ts_hupcf_being_clear_forced_transaction_to_fault, true},
        {"the nested bank with HUPCF set: translated", 5, kHUPCF, 0, ts_completed_stage1_stage2nested_ok, true},
    };
    for (const held_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        invalidate_groups(r);
        program_nested(r, c.sctlr5, c.sctlr2);
        r.bank_reg(c.faulted_bank, kFSRRESTORE, kTFBit);
        const unsigned other = c.faulted_bank == 2 ? 5 : 2;
        records_t rec(r);
        const bool translated = c.state < 64;
        EXPECT_EQ(r.dma_write(0x1010, 0x5151), c.answered_ok);
        EXPECT_EQ(r.get32(0x40010), translated ? 0x5151u : 0u);
        ASSERT_EQ(rec.ends.events.size(), 1u);
        EXPECT_EQ(field(rec.ends.events[0], kEndState), c.state);
        if (!translated) {
            EXPECT_EQ(field(rec.ends.events[0], kEndOutput), kFaulted);
        }
        EXPECT_EQ(r.bank_reg(c.faulted_bank, kFSR) & ~kFormat, kTFBit) << "the outstanding fault, no MULTI";
        EXPECT_EQ(r.bank_reg(other, kFSR) & ~kFormat, 0u);
        EXPECT_TRUE(rec.ns_faults.events.empty()) << "no context fault recorded";
        EXPECT_TRUE(rec.faulting.events.empty()) << "no faulting-transaction record";
        EXPECT_TRUE(rec.stalls.events.empty()) << "a fault that did not stall holds nothing back";
        // The ACE-Lite port and a barrier meet the same check before any walk.
        uint64_t address = 0x1010;
        pv::TransactionAttributes a;
        a.attributeWord = pv::TransactionAttributes::NON_SECURE;
        ACE::ace_operation_t op = ACE::ReadNoSnoop;
        uint32_t flags = 0;
        r.model->ask_for_translation(0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, &flags, nullptr);
        EXPECT_EQ(flags >> 24, c.state);
        flags = 0;
        const uint64_t barrier = r.model->inject_barrier(0, ACE::NonShareable, kStream, smmu_t::kSsdNonSecure, &flags);
        EXPECT_EQ(barrier & 1u, translated ? 0u : 1u) << "a barrier held back faults";
        if (!translated) {
            EXPECT_EQ(flags >> 24, c.state);
        }
        // Software clears the fault: the next access translates.
        r.bank_reg(c.faulted_bank, kFSR, kTFBit);
        ASSERT_TRUE(r.dma_write(0x1014, 0x6262));
        EXPECT_EQ(r.get32(0x40014), 0x6262u);
        EXPECT_EQ(field(rec.ends.events.back(), kEndState), uint64_t(ts_completed_stage1_stage2nested_ok));
    }
}

struct stalled_case_t {
    const char* what;
    std::function<void(dma_rig_t&)> program;
    unsigned stalled_bank;
    uint64_t first_va;                      // its walk faults and stalls
    std::function<void(dma_rig_t&)> mend;   // software mends the tables
    uint64_t first_pa;                      // where the retried first access lands
    uint32_t held_state;
};

// A first access stalls on a fault; a second one meets that stalled fault, waits behind it in the
// stalled bank and replays when software resumes the first.
TEST(SMMUv2OutstandingFault, AnAccessBehindAStalledFaultWaitsInTheStalledBankAndReplaysWhenItEnds) {
    const stalled_case_t cases[] = {
        {"a stage-1 bank",
         [](dma_rig_t& r) {
             r.steer(4);
             r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, kM | kCFCFG);
         },
         4, 0x2010, [](dma_rig_t& r) { r.put64(0x12000 + 16, 0x42000 | 3 | kAF | kISH | kAP1); }, 0x42010,
         ts_hupcf_being_clear_forced_transaction_to_fault},
        {"the stage-2 bank of a nested pair",
         [](dma_rig_t& r) {
             // VA 0x4000 goes to IPA 0x300000, which stage 2 does not map yet.
             r.put64(0x12000 + 32, 0x300000 | 3 | kAF | kISH | kAP1);
             program_nested(r, 0, kCFCFG);
         },
         2, 0x4010,
         [](dma_rig_t& r) { r.put64(0x66000 + 8, 0x0 | 1 | kAF | kISH | (3u << 6) | (0xFu << 2)); }, 0x100010,
         ts_nested_hupcf_being_clear_forced_transaction_to_fault},
    };
    for (const stalled_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        invalidate_groups(r);
        c.program(r);
        records_t rec(r);
        const trans_id_base_t ids;
        vp_testing::TraceListener unstalls;
        unstalls.listen(source(r, "end_stall_transaction"));
        // The second access from a generator of its own: the first one's waits in the stall.
        pv::TransactionGenerator* second = r.device->control.createTransactionGenerator();
        bool first_ok = false, first_done = false, second_ok = false, second_done = false;
        r.spawn([&](fiber_t*) {
            first_ok = r.dma_write(c.first_va, 0x1111);
            first_done = true;
        });
        r.spawn([&](fiber_t* f) {
            r.pool->wait_ticks(2, f);
            second_ok = second->write32(0x1010, 0x2222);
            second_done = true;
        });
        r.spawn([&](fiber_t* f) {
            r.pool->wait_ticks(4, f);
            EXPECT_FALSE(first_done) << "stalled";
            EXPECT_FALSE(second_done) << "held behind the stall";
            EXPECT_EQ(r.bank_reg(c.stalled_bank, kFSR) & ~kFormat, kSS | kTFBit) << "the first fault only, no MULTI";
            EXPECT_EQ(rec.ns_faults.events.size(), 1u) << "the second access recorded nothing";
            ASSERT_EQ(rec.stalls.events.size(), 2u);
            std::vector<std::string> head = rec.stalls.events[0], behind = rec.stalls.events[1];
            ids.rebase(rec.stalls.ec, head);
            ids.rebase(rec.stalls.ec, behind);
            EXPECT_EQ(field(head, 0), 0u);
            EXPECT_EQ(field(head, 1), c.stalled_bank);
            EXPECT_EQ(field(head, 2), 1u) << "head of line";
            EXPECT_EQ(behind, (std::vector<std::string>{"1", std::to_string(c.stalled_bank), "0",
                                                         std::to_string(c.held_state)}))
                << "held behind, in the stalled bank, by the state its attempt ended in";
            c.mend(r);
            r.bank_reg(c.stalled_bank, kFSR, r.bank_reg(c.stalled_bank, kFSR));
            r.bank_reg(c.stalled_bank, kRESUME, 0);  // retry
        });
        r.run();
        EXPECT_TRUE(first_done && second_done);
        EXPECT_TRUE(first_ok && second_ok);
        EXPECT_EQ(r.get32(c.first_pa), 0x1111u);
        EXPECT_EQ(r.get32(0x40010), 0x2222u) << "the access held behind replayed once the stall ended";
        // The head of the line is told to retry; the one behind replays on its own.
        std::vector<std::vector<std::string>> ends = unstalls.events;
        for (std::vector<std::string>& e : ends)
            ids.rebase(unstalls.ec, e);
        std::sort(ends.begin(), ends.end());
        EXPECT_EQ(ends, (std::vector<std::vector<std::string>>{{"0", std::to_string(c.stalled_bank), "2"},
                                                               {"1", std::to_string(c.stalled_bank), "0"}}));
        EXPECT_EQ(r.bank_reg(c.stalled_bank, kFSR) & ~kFormat, 0u);
    }
}

// A debugger's look that meets a stalled fault never stalls: it is aborted, whatever the stalled
// bank's CFRE says, and leaves no stall behind; the stalled access goes on waiting.
TEST(SMMUv2OutstandingFault, ADebugTransactionBehindAStalledFaultIsAbortedNotAnsweredByCfre) {
    for (bool cfre : {false, true}) {
        SCOPED_TRACE(cfre ? "CFRE set" : "CFRE clear");
        dma_rig_t r;
        r.build_tables();
        invalidate_groups(r);
        r.steer(4);
        r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, kM | kCFCFG | (cfre ? kCFRE : 0));
        records_t rec(r);
        bool first_done = false;
        r.spawn([&](fiber_t*) {
            r.dma_write(0x2010, 0x1111);
            first_done = true;
        });
        r.spawn([&](fiber_t* f) {
            r.pool->wait_ticks(2, f);
            ASSERT_FALSE(first_done) << "stalled";
            pv::TransactionAttributes a;
            a.attributeWord = 1u << 18;  // debug
            uint64_t address = 0x1010;
            ACE::ace_operation_t op = ACE::ReadNoSnoop;
            uint32_t flags = 0;
            const smmu_t::translation_answer_t answer = r.model->ask_for_translation(
                0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, &flags, nullptr);
            EXPECT_EQ(answer.result, smmu_t::kAborted);
            EXPECT_EQ(answer.response, 2u) << "ABORT";
            EXPECT_GE(flags >> 24, 128u) << "a context fault";
            EXPECT_EQ(rec.stalls.events.size(), 1u) << "only the first access stalled";
            EXPECT_FALSE(first_done);
            r.bank_reg(4, kFSR, r.bank_reg(4, kFSR));
            r.bank_reg(4, kRESUME, 1);  // terminate
        });
        r.run();
        EXPECT_TRUE(first_done);
    }
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
