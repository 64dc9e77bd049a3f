// The ten trace sources of descriptor reads: the start and result of each read, the decode of
// what came back (table, leaf or invalid, per stage) and two warnings about the Contiguous
// bit. The sources are rows; the decode helpers give the field values the walker fires.
#pragma once

#include <cstdint>

#include "mfw/component_trace.h"
#include "smmu/trace_classes.h"

namespace smmuv3 {

namespace walk_sources {
extern const SMMU::trace_source_row_t start_ptw_read, ptw_read, ptw_read_st2_table_descriptor,
    ptw_read_st1_table_long_descriptor, ptw_read_st2_leaf_descriptor, ptw_read_st1_leaf_long_descriptor,
    ptw_read_st2_invalid_descriptor, ptw_read_st1_invalid_long_descriptor, contig_too_large, contig_inconsistent;
} // namespace walk_sources

#define SMMUV3_PTW_COMMON uint64_t, uint32_t, uint32_t, uint32_t, uint64_t, uint64_t, bool, bool, uint8_t

struct walk_trace_t {
    // One class per source, over its field types.
    struct start_ptw_read_t : SMMU::table_trace_t<void(SMMUV3_PTW_COMMON, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct ptw_read_t
        : SMMU::table_trace_t<void(SMMUV3_PTW_COMMON, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint64_t)> {
        using table_trace_t::table_trace_t;
    };
    struct ptw_read_st2_table_descriptor_trace_t
        : SMMU::table_trace_t<void(SMMUV3_PTW_COMMON, uint8_t, bool, bool, uint64_t)> {
        using table_trace_t::table_trace_t;
    };
    struct ptw_read_st1_table_long_descriptor_trace_t
        : SMMU::table_trace_t<void(SMMUV3_PTW_COMMON, bool, uint8_t, bool, bool, uint64_t)> {
        using table_trace_t::table_trace_t;
    };
    struct ptw_read_st2_leaf_descriptor_trace_t
        : SMMU::table_trace_t<void(SMMUV3_PTW_COMMON, uint8_t, bool, bool, uint8_t, bool, uint8_t, uint8_t, uint64_t,
                                   bool, uint8_t)> {
        using table_trace_t::table_trace_t;
    };
    struct ptw_read_st1_leaf_long_descriptor_trace_t
        : SMMU::table_trace_t<void(SMMUV3_PTW_COMMON, bool, bool, bool, bool, bool, uint8_t, bool, uint8_t, bool,
                                   uint8_t, uint64_t, bool, uint8_t)> {
        using table_trace_t::table_trace_t;
    };
    struct ptw_read_st2_invalid_descriptor_trace_t : SMMU::table_trace_t<void(SMMUV3_PTW_COMMON)> {
        using table_trace_t::table_trace_t;
    };
    struct ptw_read_st1_invalid_long_descriptor_trace_t : SMMU::table_trace_t<void(SMMUV3_PTW_COMMON)> {
        using table_trace_t::table_trace_t;
    };
    struct contig_bit_gives_too_large_region_for_TxSZ_trace_t
        : SMMU::table_trace_t<void(uint64_t, uint64_t, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct contig_bit_has_inconsistent_input_and_output_address_trace_t
        : SMMU::table_trace_t<void(uint64_t, uint64_t, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t, uint64_t)> {
        using table_trace_t::table_trace_t;
    };

    start_ptw_read_t start_ptw_read{walk_sources::start_ptw_read};
    ptw_read_t ptw_read{walk_sources::ptw_read};
    ptw_read_st2_table_descriptor_trace_t st2_table{walk_sources::ptw_read_st2_table_descriptor};
    ptw_read_st1_table_long_descriptor_trace_t st1_table{walk_sources::ptw_read_st1_table_long_descriptor};
    ptw_read_st2_leaf_descriptor_trace_t st2_leaf{walk_sources::ptw_read_st2_leaf_descriptor};
    ptw_read_st1_leaf_long_descriptor_trace_t st1_leaf{walk_sources::ptw_read_st1_leaf_long_descriptor};
    ptw_read_st2_invalid_descriptor_trace_t st2_invalid{walk_sources::ptw_read_st2_invalid_descriptor};
    ptw_read_st1_invalid_long_descriptor_trace_t st1_invalid{walk_sources::ptw_read_st1_invalid_long_descriptor};
    contig_bit_gives_too_large_region_for_TxSZ_trace_t contig_too_large{walk_sources::contig_too_large};
    contig_bit_has_inconsistent_input_and_output_address_trace_t contig_inconsistent{walk_sources::contig_inconsistent};

    // Defines every source's name, description and fields, in this order.
    void define_fields();
    // Defines every source and adds it to the component's trace, in this order.
    void register_trace_sources(mfw::ComponentTrace& trace);
};

#undef SMMUV3_PTW_COMMON

// What a good read's descriptor is at its level.
enum class descriptor_kind_t { table, leaf, invalid };
descriptor_kind_t classify_descriptor(uint32_t level, uint64_t descriptor);

// TTB index 31:24, granule 23:16 (3: 64 KiB with bits 51:48 in descriptor bits 15:12), stage
// 15:8, level 7:0.
inline uint32_t ttb_grain_stage_and_level(uint32_t ttb, uint32_t granule, uint32_t stage, uint32_t level) {
    return ((ttb & 0xFF) << 24) | ((granule & 0xFF) << 16) | ((stage & 0xFF) << 8) | (level & 0xFF);
}
// Descriptor bits 47:12, or for granule 3 bits 47:16 with bits 15:12 moved to 51:48.
uint64_t descriptor_address(uint64_t descriptor, uint32_t granule);
// 0xffffffff without a SubstreamID.
inline uint32_t trace_substreamid(uint64_t streamtag) {
    return ((streamtag >> 20) & 1) ? 0xFFFFFFFFu : uint32_t(streamtag & 0xFFFFF);
}
// MemAttr 5:2 of a stage-2 leaf, plus 128 under S2FWB.
inline uint8_t trace_memattr(uint64_t descriptor, bool s2fwb) {
    return uint8_t(((descriptor >> 2) & 0xF) | (s2fwb ? 128 : 0));
}
// Hardware-use enables in 7:4, descriptor bits 62:59 in 3:0.
inline uint8_t trace_pbha(uint64_t descriptor, uint32_t hwu) {
    return uint8_t(((hwu & 0xF) << 4) | ((descriptor >> 59) & 0xF));
}
constexpr uint64_t kPoisonedData = 0xfafafafafafafafaull;

} // namespace smmuv3
