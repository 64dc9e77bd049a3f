#include "smmuv3/ats.h"

namespace smmuv3 {

ats_fault_outcome_t ats_fault_outcome(uint32_t n) {
    if (n >= 0x10 && n <= 0x12) return ats_fault_outcome_t::no_access;
    if (n == 0x13) return ats_fault_outcome_t::no_access_permission;
    switch (n) {
    case 0x01: case 0x05: case 0x07: case 0x24: case 0x27:
        return ats_fault_outcome_t::unsupported_request;
    default:
        break;
    }
    if (n == 0x00 || (n >= 0x0C && n <= 0x0F) || (n >= 0x14 && n <= 0x1F) || n == 0x22 || n == 0x23 || n >= 0x28)
        return ats_fault_outcome_t::keep_status;
    // Configuration and fetch errors.
    return ats_fault_outcome_t::completer_abort;
}

int32_t ats_status_of_state(transaction_state_v3_t state) {
    if (state == ts::todo || state == ts::model_unusable || state == ts::ste_config_0_abort_no_event)
        return int32_t(ats_status::unsupported_request);
    if (state == ts::service_failure_mode) return int32_t(ats_status::completer_abort);
    return -1;
}

} // namespace smmuv3
