/*
 * Turns a transaction into a flat record and fires it on a trace source. The transaction overload
 * builds the record, hands it to the record overload and copies back the output address that one
 * may have replaced. With no listener it returns false and the transaction keeps its address.
 */
#include "smmuv2/transaction_end.h"

#include "smmuv2/transaction.h"

namespace SMMU {

bool fire_transaction_end(transaction_end_trace_t& source, transaction_end_record_t& r) {
    if (!source.isActive())
        return false;
    // The replacement is made in the record itself, so trace and caller see the same address:
    // state 64 gets kFaultedOutputAddress, state 63 keeps its own.
    if (r.state > 63)
        r.output_address = kFaultedOutputAddress;
    source.fire(r.trans_id, r.tbu, r.original_attributes, r.mapped_attributes, r.stream_id, r.ssd_index, r.ssd_ns,
                static_cast<uint8_t>(r.type), r.input_address, r.output_address, uint32_t(r.context_id),
                r.tlb_entry_index_st1, r.tlb_entry_index_st2, static_cast<uint8_t>(r.state));
    return true;
}

transaction_end_record_t transaction_end_record(const transaction_t& t) {
    transaction_end_record_t r;
    r.trans_id = t.trans_id;
    r.tbu = uint8_t(t.tbu);
    r.original_attributes = t.original_attributes.attributeWord;
    // mapped_attributes must already be set, even when nobody listens, because the record is built
    // before the source is asked.
    r.mapped_attributes = t.mapped_attributes->attributeWord;
    r.stream_id = t.stream_id;
    r.ssd_index = t.ssd_index;
    r.ssd_ns = t.ssd_ns;
    r.type = transaction_kind(t.type_of_transaction);
    r.input_address = t.input_address;
    r.output_address = t.output_address;
    r.context_id = t.context_id;
    r.tlb_entry_index_st1 = t.tlb_entry_index_st1;
    r.tlb_entry_index_st2 = t.tlb_entry_index_st2;
    r.state = t.state;
    return r;
}

bool fire_transaction_end(transaction_end_trace_t& source, transaction_t& t) {
    transaction_end_record_t r = transaction_end_record(t);
    if (!fire_transaction_end(source, r))
        return false;
    t.output_address = r.output_address;
    return true;
}

} // namespace SMMU
