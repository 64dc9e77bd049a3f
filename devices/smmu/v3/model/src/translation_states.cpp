#include "smmuv3/translation_states.h"

#include "smmu/trace_classes.h"

namespace smmuv3 {

// One name table for the states, their trace value names and the printers.
const char* transaction_state_name(transaction_state_v3_t s) {
    const SMMU::value_list_t& l = SMMU::value_lists::transaction_state_v3;
    for (std::size_t i = 0; i < l.count; ++i)
        if (int64_t(l.pairs[i].value) == int64_t(s))
            return l.pairs[i].name;
    return "<unknown>";
}

std::ostream& operator<<(std::ostream& os, const ssid_check_result_t& r) {
    switch (r.verdict) {
    case 0: return os << "ok";
    case 1: return os << "C_BAD_SUBSTREAMID:" << transaction_state_name(r.state);
    case 2: return os << "F_STREAM_DISABLED:" << transaction_state_name(r.state);
    default: return os << "ERROR";
    }
}

} // namespace smmuv3
