// How an ATS translation request that did not translate is answered: by the translation
// state first, then by the number of the event an ordinary transaction would have raised.
#pragma once

#include <cstdint>

#include "smmuv3/translation_states.h"

namespace smmuv3 {

// PCIe completion status of an ATS translation completion.
namespace ats_status {
constexpr uint32_t success = 0, unsupported_request = 1, completer_abort = 4;
}

enum class ats_fault_outcome_t : uint8_t {
    no_access,             // success, one item granting nothing
    no_access_permission,  // as no_access, the item also carrying the permission-fault write hint
    unsupported_request,
    keep_status,           // the status stays as set
    completer_abort,
};

// The outcome for a failed translation's event number.
ats_fault_outcome_t ats_fault_outcome(uint32_t event_number);

// The status a failed translation's state decides by itself, or -1 when the event number decides.
int32_t ats_status_of_state(transaction_state_v3_t state);

} // namespace smmuv3
