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

// The description of a whole translation, written into the caller's result record when the
// translation has found its entries.
struct outcome_description_t {
    uint64_t trans_id = 0;
    identifier_description_t identifier;
    // The stage-1 entry, when the identifier is valid and there is one.
    bool stage1_present = false;
    bool stage1_global = false;
    uint8_t stage1_aset = 0;
    uint64_t stage1_usable_lo = 1, stage1_usable_hi = 0, stage1_block_lo = 1, stage1_block_hi = 0;
    uint32_t stage1_attr_index = 255, stage1_mair = 255, stage1_amair = 255;
    uint8_t stage1_upper_attributes = 0;
    uint32_t stage1_shareability = 0;
    bool stage2_present = false;
    uint64_t stage2_usable_lo = 1, stage2_usable_hi = 0, stage2_block_lo = 1, stage2_block_hi = 0;
    uint32_t stage2_memattr = 255;
    bool stage2_fwb = false, stage2_not_forced_by_fwb = false;
    uint8_t stage2_upper_attributes = 0;
    uint32_t stage2_shareability = 0;
    // Of the stream-table entry (fields of its word 1 unless said).
    bool ste_present = false;
    uint32_t cont = 0, instcfg = 0, privcfg = 0, nscfg = 0, memattr = 0, alloccfg = 0, shcfg = 0, eats = 0, mtcfg = 0,
             hwu = 0, ppar = 0, config = 0;
    uint64_t s2ttb = 0;
    int64_t s2_granule = 0;
    // Of the context descriptor: the selected table base's top nibble, CD bit 40, base and granule.
    bool cd_present = false;
    uint32_t ttb_top_nibble = 0;
    bool cd_bit40 = false;
    uint64_t ttb_base = 0;
    int64_t ttb_granule = 0;
    bool secure_instruction_fetch = false;
    // The output types are Normal cacheable without allocation hints (144 or 145).
    bool inner_no_hints = false, outer_no_hints = false;
    uint32_t pbha = 0;
};

class v3_transaction_t;
struct v3_result_record_t;
// A stage's TLB entry of the transaction, which must have one. The identifier description is
// the transaction's (its page-table identifier, CD and input address), as the whole outcome's
// is; only the global flag reads the entry's own identifier.
stage_description_t describe_stage1(const v3_transaction_t& t, bool e2h, bool sel2);
stage_description_t describe_stage2(const v3_transaction_t& t, bool e2h, bool sel2);
// The transaction's identifier description, written into `record`'s outcome.
void describe_identifier_into_result(const v3_transaction_t& t, bool e2h, bool sel2, v3_result_record_t& record);
// Fills `record`'s outcome description from the transaction, its entries (the stage-1 one with
// its ASET), its page-table identifier, STE and CD, and sets the record's Secure-instruction-
// fetch flag, which the transaction's end reads.
void describe_outcome(const v3_transaction_t& t, uint8_t stage1_aset, bool e2h, bool sif, bool sel2,
                      v3_result_record_t& record);

} // namespace smmuv3
