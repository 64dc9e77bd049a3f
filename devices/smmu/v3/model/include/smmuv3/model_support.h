// Small routines of the SMMUv3 model: attribute decoders of the SMMU's own accesses (queue
// and table attributes of SMMU_(S_)CR1, MSI memory attributes), memory-type codes, the MAIR
// form of translation results, MPAM and poison texts, and index-range clamping. The bus
// attribute word: inner type 3:0, outer 7:4 (bufferable, modifiable, read- and write-allocate),
// shareability 9:8, privileged 10, non-secure 11, instruction 12, R 13, G 14, transient 15/16.
#pragma once

#include <cstdint>
#include <ostream>

#include "mfw/event_source.h"
#include "pv/remap.h"
#include "smmu/walk_records.h"

namespace smmuv3 {

// Whether a trace source wants its events, so that a line for it is worth composing: a
// subscriber, or the bypass, which is resolved first when it is still undecided. A source whose
// gate is shut (no subscriber, bypass off) is answered at once.
inline bool trace_event_is_active(mfw::EventSourceBase& source) {
    return source.mayBeHeard() && (source.isActive() || source.isBypassActive());
}

// Hangs `d` (the TLB entry built from the walk) on the walk log's last descriptor and marks it
// for a new walk, unless the log is empty or that descriptor is neutral: no Access-flag update
// and a dirty-state update that is not wanted or that stage 2 forbids.
void attach_dependency_to_last_step(SMMU::walk_log_t& log, SMMU::httu_committed_if& d);

// The attribute word with the three further words of a bus attribute record.
struct attribute_record_t {
    uint32_t word = 0;
    int64_t second = -1;
    uint64_t third = 0, fourth = 0;
};

// The smallest 2^n - 1 not below `v` (0 for 0).
uint32_t covering_mask(uint32_t v);
inline uint32_t covering_mask_u32(uint32_t v) { return covering_mask(v); }
// The widths an SMMU_(S_)MPAMIDR value implies for PARTID (15:0) and PMG (23:16), as one mask
// over an MPAM word.
uint32_t mpam_width_mask(uint64_t mpamidr);

// A queue access from QUEUE_SH/IC/OC and the base register's allocation hint (RA for the
// command queue's reads, WA for the event and PRI queues' writes). True when a reserved
// encoding was used.
bool queue_access_attributes(uint32_t sh, uint32_t ic, uint32_t oc, bool is_read, bool allocate_hint,
                             bool non_secure, attribute_record_t& out);
// Table-walk and queue attributes of SMMU_CR1 (Non-secure) or SMMU_S_CR1; either output may be
// null. Bit 0: a reserved QUEUE_* encoding, bit 8: a reserved TABLE_* encoding.
uint32_t decode_cr1_attributes_ns(uint32_t cr1, attribute_record_t* table, attribute_record_t* queue);
uint32_t decode_cr1_attributes_s(uint32_t cr1, attribute_record_t* table, attribute_record_t* queue);
// An SMMU-generated write such as an MSI from a 4-bit MemAttr and a 2-bit SH.
void memattr_to_transaction_attributes(attribute_record_t& out, uint32_t memattr, uint32_t sh, bool non_secure,
                                       bool privileged, bool instruction, bool read_allocate, bool write_allocate,
                                       bool transient);
// The 5-bit memory-type code of the inner or outer nibble (ATS trace records).
uint32_t attribute_nibble_code(uint32_t word, bool inner);
// The MAIR byte of a translation result's attribute word.
uint8_t attributes_to_mair(uint32_t word);
// "PARTID:0x0001-PMG:0x02"; the stream's format is kept.
std::ostream& print_mpam_fields(uint64_t value, std::ostream& os);
// "Poisoned beats: 0, 2-3 group_id:1 record_index_in_group:4" (-1 leaves a part out).
std::ostream& print_poisoned_beats(std::ostream& os, uint64_t beats, int64_t group, int64_t record);

// A behaviour choice of the model's configuration: 0 never, 2 at random with even odds (one
// 32-bit draw from `rand48_state`), any other value always.
bool behaviour_choice(uint32_t item, uint64_t& rand48_state);
// The MSI address an IRQ_CFG0 value gives: bits 1:0 and 63:52 cleared.
constexpr uint64_t msi_address_from_irq_cfg0(uint64_t v) { return v & 0x000FFFFFFFFFFFFCull; }
// The stage-1 input size (64 - TxSZ) when acceptable, else 0: at most 52 with a 64 KiB granule
// and 52-bit inputs (SMMU_IDR5.VAX), else 48; at least 16 (17 with a 64 KiB granule) with small
// tables (SMMU_IDR3.STT), else 25.
uint32_t check_stage1_input_size(uint32_t input, bool granule_64k, bool inputs_52bit, bool small_tables);
// The stage-2 input size (64 - S2T0SZ) when acceptable, else 0. `minimum` raises PAMax for the
// limit; `vexa64` selects the 64-bit table rules; `small_tables` is SMMU_IDR3.STT.
uint32_t check_stage2_input_size(uint32_t input, bool granule_64k, uint32_t pa_bits, uint32_t minimum, bool vexa64,
                                 bool small_tables);
// The same check as the start-level check asks it: `flag` selects the 64-bit table rules and
// the second byte of `features` is SMMU_IDR3.STT. With `require` the answer is the input size
// or 0; without it, 1 when the size is acceptable, else 0.
uint32_t stage2_input_size(uint32_t input, bool granule_64k, uint32_t pa_bits, uint32_t minimum, bool flag, bool require,
                           uint32_t features);
// STE.S2TG (0 4 KiB, 1 64 KiB, 2 16 KiB, 3 reserved as 4 KiB), S2SL0 and S2T0SZ against the output
// size; an inconsistency is explained on `os` (when given) after `prefix`.
bool check_stage2_start_level(uint32_t tg, uint32_t sl0, uint32_t pa_bits, uint32_t t0sz, bool flag_a, bool flag_b,
                              uint32_t features, const char* prefix, std::ostream* os);

// Ends a client access the SMMU does not pass on: every beat done with result `c`, read data
// cleared (with `c` OK: read-as-zero, write-ignored). A far atomic gets `c` in its own record
// (with `c` OK a prior value of zero) and a request without beats keeps its beats; both are
// answered WONTPREFETCH. Answers all ones (not passed on).
uint32_t terminate_transaction_with_result(pv::RemapRequest& request, pv::Tx_Result c);
// ABORT, or OK with read-as-zero/write-ignored.
inline uint32_t terminate_transaction(pv::RemapRequest& request, bool abort) {
    return terminate_transaction_with_result(request, abort ? pv::Tx_Result(pv::Tx_Result::ABORT)
                                                             : pv::Tx_Result(pv::Tx_Result::OK));
}
// A reset overtook the translation.
inline uint32_t terminate_transaction_on_reset(pv::RemapRequest& request) {
    return terminate_transaction_with_result(request, pv::Tx_Result(pv::Tx_Result::RESET_OCCURRED));
}

// An inclusive index range; (1, 0) is empty.
struct index_range_t {
    uint64_t first = 1, last = 0;
    bool empty() const { return first > last; }
};
// Cuts the range to [first, limit - 1]; nothing left (or a limit of 0) gives (1, 0).
bool clamp_index_range(index_range_t& r, uint64_t limit);

// A PRI response as the host's messages show it: "sid:3-ssid:7-PRGIndex:5-success" (no "ssid:"
// part without a SubstreamID, "ssid:none" for one of more than 20 bits).
std::ostream& print_pri_response(std::ostream& os, uint32_t stream_id, uint32_t substream_id, uint32_t prg_index,
                                 uint32_t code);

} // namespace smmuv3
