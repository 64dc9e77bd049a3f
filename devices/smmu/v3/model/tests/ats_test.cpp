// The answer to an ATS request that did not translate: states that decide alone, and the event
// numbers that turn a fault into a grant of nothing, a refusal or an abort; the permissions a
// translated one grants.
#include <gtest/gtest.h>

#include "smmuv3/ats.h"
#include "smmuv3/event_records.h"
#include "smmuv3/translation_path.h"

using namespace smmuv3;
using namespace smmuv3::event;

namespace {

TEST(SMMUv3Ats, StatesThatDecideTheReply) {
    const struct {
        transaction_state_v3_t state;
        int32_t status;
    } rows[] = {
        {ts::todo, 1},
        {ts::model_unusable, 1},
        {ts::ste_config_0_abort_no_event, 1},
        {ts::service_failure_mode, 4},
        {ts::f_access_fault_abort, -1},
        {ts::f_ste_fetch_ste, -1},
        {ts::completed_st1_only, -1},
    };
    for (const auto& r : rows) EXPECT_EQ(ats_status_of_state(r.state), r.status) << r.state;
}

TEST(SMMUv3Ats, EventNumberDecidesTheReply) {
    using o = ats_fault_outcome_t;
    const struct {
        uint32_t event;
        o outcome;
    } rows[] = {
        {F_TRANSLATION, o::no_access},  {F_ADDR_SIZE, o::no_access},
        {F_ACCESS, o::no_access},       {F_PERMISSION, o::no_access_permission},
        {F_UUT, o::unsupported_request}, {F_BAD_ATS_TREQ, o::unsupported_request},
        {F_TRANSL_FORBIDDEN, o::unsupported_request}, {E_PAGE_REQUEST, o::unsupported_request},
        {0x27, o::unsupported_request}, {0x00, o::keep_status},
        {0x0C, o::keep_status},         {0x0F, o::keep_status},
        {0x14, o::keep_status},         {0x1F, o::keep_status},
        {0x22, o::keep_status},         {0x23, o::keep_status},
        {0x28, o::keep_status},         {0xFF, o::keep_status},
        {C_BAD_STREAMID, o::completer_abort}, {F_STE_FETCH, o::completer_abort},
        {C_BAD_STE, o::completer_abort},      {F_STREAM_DISABLED, o::completer_abort},
        {C_BAD_SUBSTREAMID, o::completer_abort},           {C_BAD_CD, o::completer_abort},
        {F_WALK_EABT, o::completer_abort},    {F_TLB_CONFLICT, o::completer_abort},
        {F_CFG_CONFLICT, o::completer_abort}, {F_VMS_FETCH, o::completer_abort},
        {0x26, o::completer_abort},
    };
    for (const auto& r : rows) EXPECT_EQ(ats_fault_outcome(r.event), r.outcome) << std::hex << r.event;
}

// Both stages must grant a right; the privileged half of the rights is the PASID's (or
// PRIVCFG's), and execute needs a PASID that asks for it.
TEST(SMMUv3Ats, PermissionsOfAReplyItem) {
    constexpr uint8_t user_ro = 0x02 | 0x04, priv_rwx = 0x00, none = 0xFF;
    const struct {
        const char* what;
        uint8_t stage1, stage2;  // denied rights: unprivileged R W X in bits 2:0, privileged in 6:4
        uint8_t privcfg, instcfg;
        bool pasid, privileged, execute, overrides;
        uint32_t expected;  // bit 4 privileged, 2 R, 1 W, 0 X
    } rows[] = {
        {"everything, no PASID", 0x00, 0x00, 0, 0, false, true, true, false, 0x06},
        {"unprivileged half without a PASID", user_ro | (priv_rwx << 4), 0x00, 0, 0, false, true, false, false, 0x04},
        {"privileged half for a privileged PASID", user_ro | (priv_rwx << 4), 0x00, 0, 0, true, true, false, false, 0x16},
        {"execute asked with a PASID", 0x00, 0x00, 0, 0, true, false, true, false, 0x07},
        {"execute never", 0x04, 0x00, 0, 0, true, false, true, false, 0x06},
        {"stage 2 takes write away", 0x00, 0x22, 0, 0, false, false, false, false, 0x04},
        {"nothing at stage 2", 0x00, none, 0, 0, false, false, false, false, 0x00},
        {"PRIVCFG privileged", user_ro, 0x00, 3, 0, false, false, false, true, 0x16},
        {"PRIVCFG ignored without the override", user_ro, 0x00, 3, 0, false, false, false, false, 0x04},
        {"PRIVCFG unprivileged", user_ro, 0x00, 2, 0, true, true, false, true, 0x04},
        {"INSTCFG data", 0x00, 0x00, 0, 2, true, false, true, true, 0x06},
    };
    for (const auto& r : rows) {
        translation_result_t t;
        t.stage1_permissions.denied = r.stage1;
        t.stage2_permissions.denied = r.stage2;
        t.privcfg = r.privcfg;
        t.instcfg = r.instcfg;
        EXPECT_EQ(ats_permissions(t, r.pasid, r.privileged, r.execute, r.overrides), r.expected) << r.what;
    }
    // A split answer is stage 1's alone: stage 2 applies to the translated accesses.
    translation_result_t split;
    split.stage1_permissions.denied = 0x00;
    split.stage2_permissions.denied = none;
    EXPECT_EQ(ats_permissions(split, false, false, false, false, true), 0x06u);
    // The translation unit is the smallest granule offered.
    EXPECT_EQ(ats_smallest_translation_unit(0x70), 0x1000u);
    EXPECT_EQ(ats_smallest_translation_unit(0x60), 0x4000u);
    EXPECT_EQ(ats_smallest_translation_unit(0x40), 0x10000u);
    EXPECT_EQ(ats_smallest_translation_unit(0x05), 0u);
}

// A permission fault's item tells which stage refused the faulting access.
TEST(SMMUv3Ats, PermissionFaultSummary) {
    const struct {
        const char* what;
        uint8_t stage1, stage2;
        uint8_t privcfg;
        bool privileged, write, overrides;
        uint8_t expected;  // bit 0 stage 1, bit 1 stage 2, bit 2 both grant it
    } rows[] = {
        {"both grant the read", 0x00, 0x00, 0, false, false, false, 7},
        {"stage 1 read-only, a write", 0x22, 0x00, 0, false, true, false, 2},
        {"stage 2 grants no write", 0x00, 0x22, 0, false, true, false, 1},
        {"stage 2 grants no read", 0x00, 0x11, 0, false, false, false, 1},
        {"unprivileged half refuses", 0x07, 0x00, 0, false, false, false, 2},
        {"privileged half grants", 0x07, 0x00, 0, true, false, false, 7},
        {"PRIVCFG makes it unprivileged", 0x07, 0x00, 2, true, false, true, 2},
    };
    for (const auto& r : rows) {
        translation_result_t t;
        t.stage1_permissions.denied = r.stage1;
        t.stage2_permissions.denied = r.stage2;
        t.privcfg = r.privcfg;
        EXPECT_EQ(ats_permission_summary(t, r.privileged, r.write, r.overrides), r.expected) << r.what;
    }
}

} // namespace
