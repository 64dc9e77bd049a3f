#include "smmuv2/transaction_end.h"

namespace SMMU {

bool fire_transaction_end(transaction_end_trace_t& source, transaction_end_record_t& r) {
    if (!source.isActive())
        return false;
    if (r.state > 63)
        r.output_address = kFaultedOutputAddress;
    source.fire(r.trans_id, r.tbu, r.original_attributes, r.mapped_attributes, r.stream_id, r.ssd_index, r.ssd_ns,
                static_cast<uint8_t>(r.type), r.input_address, r.output_address, uint32_t(r.context_id),
                r.tlb_entry_index_st1, r.tlb_entry_index_st2, static_cast<uint8_t>(r.state));
    return true;
}

} // namespace SMMU
