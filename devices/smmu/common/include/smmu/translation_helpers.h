// Small value types and pure functions of the translation paths: transaction identifiers,
// tagged address ranges, stage permission combination, the ATOS fault value and the keys of
// the level-1 context-descriptor cache.
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>

namespace SMMU {

// ---- transaction identifiers: normal ones count from 0, debug ones from 2^63 ----
struct trans_id_counters_t {
    uint64_t next_normal = 0;
    uint64_t next_debug = uint64_t(1) << 63;
};
void init_trans_id_counters(trans_id_counters_t& c);
uint64_t allocate_trans_id(trans_id_counters_t& c, bool debug);

// ---- tagged address ranges: [lo, hi] inclusive, with a reference address ----
struct tagged_address_range_t {
    uint64_t lo;
    uint64_t hi;
    uint64_t addr;
    bool empty() const { return hi < lo; }
    // 0 for an empty interval and for the whole 64-bit space.
    uint64_t size() const { return empty() ? 0 : hi - lo + 1; }
};

// Clips `range` to the top-byte window of its addr (written back), then strips or extends
// the top byte of the result by bit 55 of addr.
tagged_address_range_t clip_tagged_range(tagged_address_range_t& range, bool strip, bool extend);
void map_range_through(const tagged_address_range_t& mapping, bool strip, bool extend, tagged_address_range_t& range,
                       tagged_address_range_t& result, uint64_t* out_addr = nullptr);
tagged_address_range_t& realign_range_to(tagged_address_range_t& range, const tagged_address_range_t& other);
bool same_range_layout(const tagged_address_range_t& a, const tagged_address_range_t& b);
// "0x0000000000001000-[1000, 1fff]"
std::ostream& print_tagged_address_range(std::ostream& os, const tagged_address_range_t& r);

// ---- stage permissions ----
// What the combination reads of a transaction.
struct permission_inputs_t {
    uint32_t state = 0;  // translation state; 1 to 3 are the bypass states
    bool stage1_applies = false;
    uint32_t stage1_perms = 0;
    bool stage2_applies = false;
    uint32_t stage2_perms = 0;
    uint8_t instcfg = 0;  // STE.INSTCFG
    uint8_t privcfg = 0;  // STE.PRIVCFG
};
struct incoming_attributes_t {
    bool privileged = false;
    bool instruction = false;
};
bool effective_instruction_access(const permission_inputs_t& t, const incoming_attributes_t& a, bool present,
                                  bool overrides_supported);
uint8_t combine_stage_permissions(const permission_inputs_t& t, const incoming_attributes_t& a, bool present,
                                  uint8_t& denying, bool overrides_supported, bool ignore_stage2);

// ---- ATOS fault value (SMMU_GATOS_PAR with FAULT set; 0 when the operation did not fault) ----
struct atos_transaction_t {
    uint32_t kind = 0;    // 0 ordinary, 1-3 ATOS, 4-6 ask for translation, 7 ATS, 8 translated access
    uint32_t state = 0;   // 0-15 success; above are faults and aborts
    int32_t ste = -1;     // -1: no stream-table entry found
    uint8_t ste_config = 0;
    bool stage2_applied = false;
    uint8_t event_record[32] = {};
};
struct atos_features_t {
    uint32_t arch_minor_rev = 0;  // SMMU_AIDR.ArchMinorRev
    uint32_t imp_def_v3_atos_fault = 0;
};
uint64_t compute_atos_par_fault(const atos_transaction_t& t, const atos_features_t& f);

// ---- level-1 CD keys: StreamID 55:24, SubstreamID 19:0, bit 63 Non-secure ----
uint64_t l1cd_group_key(uint64_t key, uint32_t s1fmt);
std::pair<uint64_t, uint64_t> l1cd_key_span(uint64_t key);

} // namespace SMMU
