// The answer to an ATS request that did not translate: states that decide alone, and the event
// numbers that turn a fault into a grant of nothing, a refusal or an abort.
#include <gtest/gtest.h>

#include "smmuv3/ats.h"
#include "smmuv3/event_records.h"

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

} // namespace
