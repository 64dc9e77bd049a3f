// The per-stage permission record of a cache maintenance operation and its decision, with a
// transaction that records the permission fault it is asked to.
#include "smmuv2/stage_permission_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using SMMU::stage_permission_entry_t;
using SMMU::stage_permission_record_t;

// Stands in for the transaction type that cmo_fault_action is instantiated with. Each fault
// becomes a text holding stage, address and bank, so a test sees which stage's entry was handed
// over, not merely that a fault occurred. Entry 0x1000 of bank 1 at stage 1 gives "st1@4096/cb1".
struct transaction_t {
    std::vector<std::string> faults;
    transaction_t* record_permission_fault_from(bool stage2, const stage_permission_entry_t& e) {
        faults.push_back(std::string(stage2 ? "st2" : "st1") + "@" + std::to_string(e.fault_address) + "/cb" +
                         std::to_string(e.context_bank));
        return this;
    }
};

// The ipa is one above the fault address and the syndrome words all differ, so a value copied into
// the wrong field shows up in a comparison.
stage_permission_entry_t entry(uint64_t address, uint16_t bank) {
    stage_permission_entry_t e;
    e.fault_address = address;
    e.ipa = address + 1;
    e.fsynr0 = 0x10;
    e.fsynr1 = 0x20;
    e.cbfrsynra = 0x30;
    e.context_bank = bank;
    return e;
}

TEST(SMMUv2StagePermissionRecord, InitialiseClearsFlagsAndMarksNoBank) {
    stage_permission_record_t r;
    // Flags and both entries start out dirty, so the checks below can tell what initialise writes
    // from what it leaves alone. Only the bank of an entry is reset, to 0xFAFA, so an entry's
    // other words mean nothing until its stage has been recorded.
    r.flags = 0xFFFFFFFFu;
    r.stages[0] = entry(0x1000, 3);
    r.stages[1] = entry(0x2000, 4);
    r.initialise(99);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(r.initial_word, 99u);
    EXPECT_EQ(r.stages[0].context_bank, 0xFAFAu);
    EXPECT_EQ(r.stages[1].context_bank, 0xFAFAu);
    EXPECT_EQ(r.stages[0].fault_address, 0x1000u) << "the other words are left";
}

TEST(SMMUv2StagePermissionRecord, RecordingAStageLeavesTheOther) {
    const struct {
        const char* steps;  // per stage: 'p<digit>' permissions a, 'o' MMU off
        // The expected words show the layout: bits 2:0 hold stage 1's permissions, bits 5:3 stage
        // 2's, bits 7:6 the permission model, bits 12 and 13 mark a stage as recorded and bits 14
        // and 15 as having its MMU off. "2p6" is 0x2000 + 0xC0 + (6 << 3) = 0x20F0. An MMU that is
        // off also sets all three permission bits, so "1o" is 0x1000 + 0x4000 + 0xC0 + 7 = 0x50C7.
        uint32_t flags;
    } cases[] = {
        {"1p4", 0x10C4},
        {"2p6", 0x20F0},
        {"1p4 2p0", 0x30C4},
        {"2p5 1p0", 0x30E8},
        {"1o", 0x50C7},
        {"2o", 0xA0F8},
        {"1o 2p1", 0x70CF},
        {"2o 1p2", 0xB0FA},
        {"1p7 1p0", 0x10C0},  // recorded again, the stage's permissions are replaced
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        stage_permission_record_t r;
        r.initialise(1);
        for (const char* p = c.steps; *p; ++p) {
            if (*p == ' ')
                continue;
            // Reading the stage digit moves p on to the letter, and 'p' moves it once more to its
            // digit; the loop's own increment then passes the last character of the step. A step
            // cut short would carry p beyond the end of the text.
            const unsigned stage = unsigned(*p++ - '0');
            if (*p == 'o') {
                r.record_mmu_off(stage, entry(0x1000 * stage, uint16_t(stage)));
            } else {
                // The digit is split over both arguments, with a stray bit 3 in the second: 5 goes
                // in as 1 and 12, which together make 13 and leave 5 in three bits.
                const uint32_t a = uint32_t(*++p - '0');
                // The two sets are ORed and cut to three bits.
                r.record_permissions(stage, a & 1u, (a & 6u) | 8u, entry(0x1000 * stage, uint16_t(stage)));
            }
        }
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.permission_model(), 3u);
    }
    stage_permission_record_t r;
    r.initialise(1);
    // Permissions of zero still count as a recording: stage 2's entry is stored, at index 1
    // because stages are numbered from 1, while stage 1 keeps the bank mark from initialise.
    r.record_permissions(2, 0, 0, entry(0x2000, 6));
    EXPECT_EQ(r.stages[1].fault_address, 0x2000u);
    EXPECT_EQ(r.stages[1].ipa, 0x2001u);
    EXPECT_EQ(r.stages[1].cbfrsynra, 0x30u);
    EXPECT_EQ(r.stages[1].context_bank, 6u);
    EXPECT_EQ(r.stages[0].context_bank, 0xFAFAu);
}

TEST(SMMUv2StagePermissionRecord, AStageThatGrantsNothingDeniesTheOperation) {
    const struct {
        const char* name;
        int s1;  // -1 not recorded, -2 MMU off, else permissions
        int s2;
        uint32_t op;
        SMMU::cmo_fault_action_t action;
        // An allowed MakeInvalid comes back as CleanInvalid, so dirty data is written back instead
        // of dropped. A denied one keeps its opcode, and so do the clean operations.
        uint32_t op_after;
        const char* fault;
        uint32_t reason1, reason2;
    } cases[] = {
        {"nothing recorded, invalidate", -1, -1, ACE::MakeInvalid, SMMU::cmo_ok, ACE::CleanInvalid, "",
         stage_permission_record_t::kReasonNotValid, stage_permission_record_t::kReasonNotValid},
        {"nothing recorded, clean", -1, -1, ACE::CleanShared, SMMU::cmo_ok, ACE::CleanShared, "", 0xFFFFFFFFu,
         0xFFFFFFFFu},
        {"nothing recorded, clean-invalidate", -1, -1, ACE::CleanInvalid, SMMU::cmo_ok, ACE::CleanInvalid, "",
         0xFFFFFFFFu, 0xFFFFFFFFu},
        {"both deny, stage 1 wins", 0, 0, ACE::MakeInvalid, SMMU::permission_fault_stage1, ACE::MakeInvalid,
         "st1@4096/cb1", 0, 0},
        {"stage 1 off, stage 2 denies", -2, 0, ACE::MakeInvalid, SMMU::permission_fault_stage2, ACE::MakeInvalid,
         "st2@8192/cb2", stage_permission_record_t::kReasonMmuOff, 0},
        {"execute only at both stages", 1, 1, ACE::MakeInvalid, SMMU::cmo_ok, ACE::CleanInvalid, "", 1, 1},
        {"stage 2 alone denies", -1, 0, ACE::CleanShared, SMMU::permission_fault_stage2, ACE::CleanShared,
         "st2@8192/cb2", 0xFFFFFFFFu, 0},
        {"both off", -2, -2, ACE::MakeInvalid, SMMU::cmo_ok, ACE::CleanInvalid, "", 0xFFFFFFFEu, 0xFFFFFFFEu},
        {"read at stage 1, stage 2 off", 4, -2, ACE::CleanShared, SMMU::cmo_ok, ACE::CleanShared, "", 4,
         0xFFFFFFFEu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stage_permission_record_t r;
        r.initialise(5);
        const int perms[2] = {c.s1, c.s2};
        for (unsigned stage = 1; stage <= 2; ++stage) {
            const int p = perms[stage - 1];
            // A value of -1 matches neither branch and leaves the stage unrecorded, which differs
            // from recording 0: an unrecorded stage does not deny, a recorded 0 does.
            if (p == -2)
                r.record_mmu_off(stage, entry(0x1000 * stage, uint16_t(stage)));
            else if (p >= 0)
                r.record_permissions(stage, uint32_t(p), 0, entry(0x1000 * stage, uint16_t(stage)));
        }
        transaction_t t;
        // The decision may rewrite the opcode through its argument, so it works on a copy of the
        // row's value.
        uint32_t op = c.op;
        const SMMU::cmo_decision_t<transaction_t> d = r.cmo_fault_action(op, t);
        EXPECT_EQ(d.action, c.action);
        EXPECT_EQ(op, c.op_after);
        EXPECT_EQ(d.transaction, *c.fault ? &t : nullptr);
        // At most one fault is expected. When both stages deny, only stage 1's is recorded, and
        // stage 2's entry must not be added after it.
        EXPECT_EQ(t.faults, *c.fault ? std::vector<std::string>{c.fault} : std::vector<std::string>{});
        EXPECT_EQ(r.trace_reason(1), c.reason1);
        EXPECT_EQ(r.trace_reason(2), c.reason2);
    }
}

} // namespace
