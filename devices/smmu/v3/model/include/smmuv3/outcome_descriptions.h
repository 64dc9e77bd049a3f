// How a translation's outcome is described to its observers: the identifier description of a
// page-table identifier in the light of the context descriptor, the translation table a
// stage-1 address selects, and the small decodes the stage descriptions use.
#pragma once

#include <cstdint>

#include "smmu/walk_records.h"

namespace smmuv3 {

struct identifier_description_t {
    uint32_t asid = 0xFFFFFFFFu;
    uint32_t vmid = 0xFFFFFFFFu;
    int32_t exception_level = 0;
    int32_t ttb_selected = -1;
    int32_t tbi = -1;
    uint8_t aset = 0;
};

// 0 or 1 for TTB0 or TTB1, -1 when the address falls in neither range. `cd0` is the context
// descriptor's first word (T0SZ 2:0 of Vexa32, T1SZ 18:16, Vexa64 bit 41).
int32_t select_ttb(uint64_t address, uint64_t cd0);

// `cd` is the context descriptor's eight words, or null. Without a descriptor nothing is
// selected: TTB -1, TBI -1, ASET 0.
identifier_description_t describe_identifier(uint64_t page_table_id, const uint64_t* cd, uint64_t address, bool e2h,
                                             bool sel2);

// One stage's TLB entry as observers see it.
struct stage_description_t {
    identifier_description_t identifier;
    uint64_t permissions = 0;  // the six-bit summary of allowed rights
    uint64_t usable_lo = 1, usable_hi = 0, block_lo = 1, block_hi = 0;
    uint64_t output_lo = 1;
    uint64_t attributes = 0;
    uint64_t last = 0;  // stage 1: shareability 39:32 and E2H 7:0; stage 2: the shareability
};

// The attribute summary of a stage-1 entry: AttrIndx 7:0 (255 outside the AttrIndx form), the
// MAIR and AMAIR bytes of that index from the descriptor (words 3 and 4; index 7 outside the
// form; 255 without a descriptor) in 39:32 and 47:40, the upper attributes 55:48, global 56.
uint64_t stage1_attribute_summary(const SMMU::walk_result_t& r, const uint64_t* cd, bool global);
// Of a stage-2 entry: MemAttr 31:0 (all ones outside the stage-2 form), bit 22 of the second
// packed word in 32, its bit 23 inverted in 40, the upper attributes 55:48.
uint64_t stage2_attribute_summary(const SMMU::walk_result_t& r);
stage_description_t describe_stage(const SMMU::walk_result_t& entry, bool stage1, const uint64_t* cd,
                                   uint64_t address, bool e2h, bool sel2);

// The SH field of packed attributes (bits 23:22 of the first word) as a bus domain.
inline uint32_t packed_shareability(uint32_t first_word) {
    static const uint32_t k[4] = {0, 3, 2, 2};
    return k[(first_word >> 22) & 3];
}
// The global flag of a stage-1 entry of identifier kind `kind`.
inline bool stage1_global(uint32_t kind, bool e2h) {
    switch (kind) {
    case 1: case 2: case 10: case 11: return e2h;
    case 6: case 7: case 16: case 17: return true;
    default: return false;
    }
}

} // namespace smmuv3
