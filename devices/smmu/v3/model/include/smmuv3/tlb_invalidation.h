// The TLB invalidations that commands and broadcast maintenance ask for: the run over entries
// of one identifier that cover an address (with the range and level hints), every identifier of
// a regime, EL2 by address and EL1 by address and ASID over a VMID wildcard group.
#pragma once

#include <cstdint>

#include "smmuv3/tlb.h"

namespace SMMU {

// The range and level-hint fields of a by-address invalidation: TG in bits 1:0, NUM 36:32,
// SCALE 44:40, TTL 49:48, the effective TTL 57:56; 0 without range invalidation.
using tlbi_range_operand_t = uint64_t;

// What an invalidation hands to the operations that remove entries.
struct tlb_invalidation_request_t {
    smmuv3::thing_being_inv_hazarded_if* hazard = nullptr;
    v3_tlb_t* tlb = nullptr;
    uint32_t vmid_wildcard_mask = 0;
    bool non_secure = true;
    bool broadcast = false;        // DVM: entries with ASET 1 stay
    bool e2h_secure = false;       // SMMU_S_CR2.E2H
    bool e2h_non_secure = false;   // SMMU_CR2.E2H
    bool sel2 = false;             // SMMU_S_IDR1.SEL2
};

// The low VMID bits an invalidation ignores: 0, 0x1, 0x3, 0x7 or 0xF (reserved VMW values 0).
uint32_t vmid_wildcard_mask(bool idr0_vmw, uint32_t cr0_vmw, bool non_secure, bool s_idr1_sel2);

using tlb_map_t = tlb_pattern::cache_base_t::map_t;

void invalidate_tlb_run(tlb_invalidation_request_t& context, const tlb_map_t& map, tlb_map_t::const_iterator first,
                        tlb_map_t::const_iterator end, tlbi_range_operand_t range_word);
void invalidate_tlb_tag_at(const tlb_map_t& map, uint64_t address, page_table_id_t identifier,
                           tlbi_range_operand_t range_word, tlb_invalidation_request_t& context);
void invalidate_tlb_regime_at(const tlb_map_t& map, uint64_t address, page_table_id_t first_identifier,
                              tlbi_range_operand_t range_word, tlb_invalidation_request_t& context);
// `world_identifier`: kind 1, or kind 10 with bit 63 for the Secure world.
void invalidate_tlb_el2_va(tlb_invalidation_request_t& context, uint64_t address,
                           tlbi_range_operand_t range_word, page_table_id_t world_identifier);
void invalidate_tlb_el1_va(uint16_t vmid, uint16_t asid, uint64_t address, tlbi_range_operand_t range_word,
                           tlb_invalidation_request_t& context);

// The command execution's names for the same operations.
inline void invalidate_tag_by_address(const tlb_map_t& map, uint64_t address, page_table_id_t identifier,
                                      tlbi_range_operand_t range_word, tlb_invalidation_request_t& c) {
    invalidate_tlb_tag_at(map, address, identifier, range_word, c);
}
inline void invalidate_tag_group_by_address(const tlb_map_t& map, uint64_t address, page_table_id_t first_identifier,
                                            tlbi_range_operand_t range_word, tlb_invalidation_request_t& c) {
    invalidate_tlb_regime_at(map, address, first_identifier, range_word, c);
}
inline void invalidate_el2_by_address_all_asids(tlb_invalidation_request_t& c, uint64_t address,
                                                tlbi_range_operand_t range_word, page_table_id_t world_identifier) {
    invalidate_tlb_el2_va(c, address, range_word, world_identifier);
}
inline void invalidate_stage1_by_va(uint16_t vmid, uint16_t asid, uint64_t address, tlbi_range_operand_t range_word,
                                    tlb_invalidation_request_t& c) {
    invalidate_tlb_el1_va(vmid, asid, address, range_word, c);
}

} // namespace SMMU
