// The SMMUv3 model's side of the shared table walker: one stream's STE and CD presented as the
// architectural register views the walker reads, the feature switches, the traced descriptor
// reads, and the walk driver that picks the regime from the stream's expected page-table
// identifier and finishes the result.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmu/walker.h"
#include "smmuv3/ttd_fetch.h"

namespace smmuv3 {

// The architecture features the walks read.
struct arch_walk_features_t {
    bool vmid16 = true;
    bool hpd = true;
    bool xnx = false;
    bool revision_3_1 = false;  // SMMUv3.1 or later
    bool table_base_52bit = false;
    uint32_t table_formats = 0;  // SMMU_IDR0.TTF: bit 0 Vexa32, bit 1 Vexa64
    uint32_t oas = 48;
    bool large_va = false;
    bool hw_access_flag = false;
    bool hw_dirty_state = false;
    bool fwb = false;
    bool small_tables = false;
    uint32_t bbml = 0;  // 1: the Contiguous bit is ignored (nT used instead)
    uint32_t sel2 = 0;
    bool no_52bit_with_64k = false;
    bool addresses_48bit = false;  // the features limit structure addresses to 48 bits
};

// The owner's answers for the Contiguous bit and descriptor ranges.
class walk_policy_if {
public:
    virtual ~walk_policy_if() = default;
    virtual int contiguous_hint(const structure_access_tag_t& tag, bool inconsistent, bool out_of_range,
                                uint32_t log2_size) = 0;
    virtual int descriptor_range_check(const structure_access_tag_t& tag) = 0;
};

// The identifier a stream's translations carry; 0 when it has none. `strw_consulted` is set
// whenever STE.STRW decided.
uint64_t expected_page_table_identifier(bool non_secure, bool ns_ipa_space, const uint64_t (&ste)[8], uint64_t cd0,
                                        bool el2, bool e2h, bool s2p, bool sel2, bool* strw_consulted);

struct walk_request_t {
    uint64_t* streamtag;
    uint64_t trans_id = 0;
    ttd_fetch_if* fetch = nullptr;
    walk_policy_if* policy = nullptr;
    uint64_t expected = 0;
    uint64_t input = 0;
    const uint64_t* ste = nullptr;  // eight words
    const uint64_t* cd = nullptr;   // eight words (unused for stage 2 only)
    const arch_walk_features_t* features = nullptr;
    uint32_t s2_output_bits = 48;
    uint32_t ips_bits = 48;
    bool epd0 = false, epd1 = false;
    uint32_t mpam_stage1 = 0, mpam_stage2 = 0;
    std::ostream* commentary = nullptr;
    int32_t owner_word = 0;
};

// 1 when the result holds a translation. A context descriptor without DI64 (or a stage-2 STE
// without S2DI64) is walked in the 32-bit long-descriptor format.
uint8_t run_table_walk(const walk_request_t& request, SMMU::walk_result_t& result, SMMU::FaultInfo& faults,
                       SMMU::walk_log_t& log);

} // namespace smmuv3
