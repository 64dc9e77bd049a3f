// The permission of cache maintenance operations from an ACE-Lite port: what each translated
// stage grants decides it, a bypassed one is only made safe, through ask_for_translation with
// the rig's banks and tables, the bank's fault registers on the port and the model's trace.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/model_rig.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {

constexpr uint32_t kNormal = 0xFF | (1u << 8);

struct cmo_case_t {
    const char* what;
    std::function<void(dma_rig_t&)> program;
    uint64_t va;
    ACE::ace_operation_t operation, after;
    uint32_t response;                  // 1 OK, 2 ABORT
    unsigned bank;                      // whose FSR shows the fault
    uint32_t fsr;                       // its fault bits
    std::vector<std::string> decision;  // the permission model's record; empty: none
};

// Stage 1 of bank 4 over the rig's 64-bit tables (VA 0x1000 read-write at both levels).
void stage1(dma_rig_t& r) {
    r.build_tables();
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
}

// Stage 2 only, bank 1: IPA 0x3000 grants everything; IPA 0x4000 nothing (S2AP 0, XN).
void stage2(dma_rig_t& r) {
    r.build_tables();
    r.put64(0x63000 + 4 * 8, 0x81000 | 3 | kAF | kISH | (0xFu << 2) | (1ull << 54));
    r.steer(1);
    r.program_bank(1, 0, 1, kVtcr, 0, 0x60000);
}

TEST(SMMUv2CmoPermission, EachStagesGrantDecidesACacheMaintenanceOperation) {
    // Fields: operation before, stage 1 and stage 2 as granted (7 rwx; 4294967295 not recorded), privileged,
    // instruction, VA64, the action (2 ok, 1 a stage-2 fault), the operation after.
    const cmo_case_t cases[] = {
        {"stage 1 grants: MakeInvalid goes ahead as CleanInvalid", stage1, 0x1040, ACE::MakeInvalid,
         ACE::CleanInvalid, 1, 4, 0, {"8", "7", "4294967295", "0", "0", "1", "2", "7"}},
        {"stage 1 grants: CleanShared stays", stage1, 0x1040, ACE::CleanShared, ACE::CleanShared, 1, 4, 0,
         {"6", "7", "4294967295", "0", "0", "1", "2", "6"}},
        {"stage 2 grants everything", stage2, 0x3040, ACE::MakeInvalid, ACE::CleanInvalid, 1, 1, 0,
         {"8", "4294967295", "7", "0", "0", "1", "2", "7"}},
        {"stage 2 grants nothing: its permission fault, the operation kept", stage2, 0x4040, ACE::MakeInvalid,
         ACE::MakeInvalid, 1, 1, 0x8, {"8", "4294967295", "0", "0", "0", "1", "1", "8"}},
        {"stage 1 with its MMU off grants everything",
         [](dma_rig_t& r) {
             r.steer(4);
             r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, 0);
         },
         0x1040, ACE::MakeInvalid, ACE::CleanInvalid, 1, 4, 0, {"8", "4294967294", "4294967295", "0", "0", "1", "2", "7"}},
        {"bypassed by the S2CR: MakeInvalid is made CleanInvalid, nothing decided",
         [](dma_rig_t& r) { r.steer(1u << 16); }, 0x5040, ACE::MakeInvalid, ACE::CleanInvalid, 1, 4, 0, {}},
    };
    for (const cmo_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        c.program(r);
        vp_testing::TraceListener decisions;
        auto* s = dynamic_cast<mfw::EventSourceBase*>(
            r.trace.getTraceSourceByName("cmo_permission_model_being_applied"));
        ASSERT_NE(s, nullptr);
        decisions.listen(*s);
        source_log_t faults;
        faults.listen(r, {"add_ns_context_fault"});
        pv::TransactionAttributes a;
        a.attributeWord = kNormal | pv::TransactionAttributes::NON_SECURE;
        uint64_t address = c.va;
        ACE::ace_operation_t op = c.operation;
        smmu_t::completion_token_t token;
        const smmu_t::translation_answer_t answer =
            r.model->ask_for_translation(0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, nullptr, &token);
        r.model->release_condition_holds(token);
        EXPECT_EQ(answer.response, c.response) << "CFRE clear";
        EXPECT_EQ(op, c.after);
        EXPECT_EQ(r.bank_reg(c.bank, kFSR) & 0x1FF, c.fsr);
        if (c.fsr) {
            EXPECT_EQ(answer.result, smmu_t::kFaultAnsweredOk);
            EXPECT_EQ(r.bank_reg(c.bank, 0x60), c.va) << "SMMU_CBn_FAR";
            // The stage's record: the transaction's syndrome (an unprivileged read: neither WNR nor
            // PnU; a Non-secure bank keeps no NSATTR) with the level, and SMMU_CBFRSYNRAn with the
            // SSD index (SSD_NON_SECURE's low bits) and the stream.
            ASSERT_EQ(faults.events.size(), 1u);
            EXPECT_EQ(faults.events[0].fields[2], "3") << "SMMU_CBn_FSYNR0";
            EXPECT_EQ(faults.events[0].fields[4], std::to_string(0x7FFE0000u | kStream)) << "SMMU_CBFRSYNRAn";
        }
        // The stage decides with the operation kept, the entry once more with it rewritten.
        if (c.decision.empty()) {
            EXPECT_TRUE(decisions.events.empty());
        } else {
            ASSERT_FALSE(decisions.events.empty());
            EXPECT_EQ(decisions.events.back(), c.decision);
        }
    }
}

// The entry decides a cache maintenance operation once its attempt is over: after the end record,
// and only for a transaction the attempt left unfaulted, so a product that refuses it in its
// post-processing leaves nothing to decide and the operation as it came.
TEST(SMMUv2CmoPermission, TheEntryDecidesAfterTheAttemptsEndRecordAndOnlyAnUnfaultedOne) {
    struct case_t {
        const char* what;
        std::function<void(dma_rig_t&)> program;
        bool refused;  // the product's post-processing refuses the transaction
        ACE::ace_operation_t after;
        const char* order;
    } cases[] = {
        {"stage 1 grants: the stage decides, the attempt ends, the entry decides", stage1, false,
         ACE::CleanInvalid, "cmo_permission_model_being_applied smmu_final_transaction cmo_permission_model_being_applied"},
        {"stage 1 with its MMU off: only the entry decides, after the end record",
         [](dma_rig_t& r) {
             r.steer(4);
             r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, 0);
         },
         false, ACE::CleanInvalid, "smmu_final_transaction cmo_permission_model_being_applied"},
        {"stage 1 with its MMU off, refused by the product: nothing left to decide",
         [](dma_rig_t& r) {
             r.steer(4);
             r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, 0);
         },
         true, ACE::MakeInvalid, "smmu_final_transaction"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        c.program(r);
        std::vector<uint32_t> hook_states;
        r.product->refuse = [&](unsigned, bool, uint32_t flags) {
            hook_states.push_back(flags >> 24);
            return c.refused;
        };
        source_log_t log;
        log.listen(r, {"smmu_final_transaction", "cmo_permission_model_being_applied"});
        pv::TransactionAttributes a;
        a.attributeWord = kNormal | pv::TransactionAttributes::NON_SECURE;
        uint64_t address = 0x1040;
        ACE::ace_operation_t op = ACE::MakeInvalid;
        uint32_t flags = 0;
        smmu_t::completion_token_t token;
        r.model->ask_for_translation(0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, &flags, &token);
        r.model->release_condition_holds(token);
        EXPECT_EQ(log.names(), c.order);
        EXPECT_EQ(op, c.after);
        const std::vector<const source_log_t::event_t*> ends = log.of("smmu_final_transaction");
        ASSERT_EQ(ends.size(), 1u);
        ASSERT_EQ(hook_states.size(), 1u);
        EXPECT_EQ(flags >> 24, hook_states[0]) << "the state the post-processing was given";
        EXPECT_EQ(flags & (1u << 23), 1u << 23) << "is_read";
        EXPECT_EQ(c.refused, std::stoul(ends[0]->fields[13]) > 63) << "refused: unsupported";
    }
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
