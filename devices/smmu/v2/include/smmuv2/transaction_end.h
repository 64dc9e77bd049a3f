// How a transaction of the SMMUv2 model ended, as its three end sources record it: every
// transaction the flow finishes, those faulted before or outside a context bank's walk, and one
// kind that is registered but never reached. The transaction fills the record; the fire takes it.
#pragma once

#include <cstdint>

#include "smmuv2/deferred_trace.h"
#include "smmuv2/trace_enumerations.h"
#include "smmuv2/trace_rows.h"

namespace SMMU {

// The output address a heard end record of a faulted transaction (state 64 or more) shows.
constexpr uint64_t kFaultedOutputAddress = 0xFAFAFAFAFAFAFAFAull;

// The fourteen values of an end record, in field order.
struct transaction_end_record_t {
    uint64_t trans_id = 0;
    uint8_t tbu = 0;
    uint32_t original_attributes = 0;  // the attribute word the transaction came in with
    uint32_t mapped_attributes = 0;
    uint16_t stream_id = 0;
    uint16_t ssd_index = 0;
    bool ssd_ns = false;
    transaction_kind type = transaction_kind::addressed;
    uint64_t input_address = 0;
    uint64_t output_address = 0;
    uint16_t context_id = 0;  // recorded widened to 32 bits
    uint64_t tlb_entry_index_st1 = 0;
    uint64_t tlb_entry_index_st2 = 0;
    uint32_t state = ts_input;  // a transaction_state, recorded as its low byte
};

using transaction_end_trace_t = transaction_end_table_trace_t<SMMUV2_TRANSACTION_RECORD>;

struct smmu_final_transaction_trace_t : transaction_end_trace_t {
    smmu_final_transaction_trace_t() : transaction_end_trace_t(v2_rows::smmu_final_transaction) {}
};
struct smmu_unexpected_faulting_transaction_trace_t : transaction_end_trace_t {
    smmu_unexpected_faulting_transaction_trace_t() : transaction_end_trace_t(v2_rows::smmu_faulting_transaction) {}
};
// Registered with the other two; a bank of that type fails its configuration check first.
struct smmu_st1_st2fault_transaction_trace_t : transaction_end_trace_t {
    smmu_st1_st2fault_transaction_trace_t() : transaction_end_trace_t(v2_rows::smmu_st1_st2fault_transaction) {}
};

// Fires `source` with the record when someone hears it (a subscriber or the printing bypass);
// a heard record of a faulted state first takes the faulted output address. An unheard fire
// leaves the record as it was. Answers whether the source was heard.
bool fire_transaction_end(transaction_end_trace_t& source, transaction_end_record_t& record);

class transaction_t;
// The fourteen values of a transaction's end record.
transaction_end_record_t transaction_end_record(const transaction_t& t);
// Fires the transaction's record as above; a heard faulted record leaves the faulted output
// address in the transaction as well, an unheard one leaves the transaction as it was.
bool fire_transaction_end(transaction_end_trace_t& source, transaction_t& t);

} // namespace SMMU
