// Warnings of the model about outcomes the architecture leaves open.
#pragma once

#include <cstdint>
#include <ostream>

namespace smmuv3 {

class smmuv3_arch_model_t;
class v3_transaction_t;

// A transaction group faults on its STE although the CD cache holds a valid CD for its stream
// (`streamtag`, bit 63 Non-secure): an implementation could translate with that CD. The cache
// is looked up (with its own commentary) whatever the warning stream says; the warning goes to
// it when active. Answers the stream written to, or null.
std::ostream* report_ste_fault_with_usable_cd(smmuv3_arch_model_t& model, const v3_transaction_t& group,
                                              uint64_t streamtag);

} // namespace smmuv3
