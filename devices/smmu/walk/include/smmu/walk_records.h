// What a table walk leaves behind: the walk result (the content of a TLB entry) with its
// access permissions, and the walk log, one entry per descriptor read of a translation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "smmu/memory_attributes.h"
#include "smmu/packed_memory_attributes.h"
#include "smmu/page_table_identifier.h"
#include "smmu/translation_helpers.h"

namespace smmuv3 {
class thing_being_inv_hazarded_if;
}

namespace SMMU {

// A TLB entry built from a walk, told whether the hardware update its walk wanted happened.
class httu_committed_if {
public:
    virtual ~httu_committed_if() = default;
    virtual void set_needs_rewalk() = 0;
    virtual void clear_needs_rewalk() = 0;
    // The entry must not be used any more; the invalidation in progress, if any, waits for it.
    // `reason` names why in the TLB's invalidation trace (128 httu_not_tried, 129
    // httu_unsuccessful, 130 httu).
    virtual void invalidate(smmuv3::thing_being_inv_hazarded_if* hazard, uint8_t reason) = 0;
    virtual void httu_committed() = 0;
};

namespace discretionary_mandatory {
enum discretionary_mandatory_t : uint32_t {
    mandatory_not_do = 0,
    discretionary = 1,
    mandatory_do = 2,
    mandatory_do_if_linked_performed = 3,
    mandatory_not_do_due_to_st2 = 4
};
const char* name(uint32_t kind);  // "<unknown>" outside 1 to 4
} // namespace discretionary_mandatory

struct walk_log_entry_t {
    enum status_t : int32_t { kData = 1, kIncomplete = 3 };

    httu_committed_if* committed = nullptr;
    uint64_t address = 0;
    uint64_t value = 0;
    memory_attributes_t fetch_attributes;
    int32_t detail[2] = {0, 0};
    int32_t status = kIncomplete;
    uint32_t af_update = discretionary_mandatory::mandatory_not_do;
    uint32_t dirty_update = discretionary_mandatory::mandatory_not_do;
    uint8_t stage_and_level = 0;  // stage 3:0, level 7:4
    uint8_t short_format = 0;
    uint8_t parent_level = 255;
    uint8_t stage2_writable = 0;
    uint8_t leaf = 0;
    uint8_t secure_stage2_of_ns_ipa = 0;

    uint32_t stage() const { return stage_and_level & 0xF; }
    uint32_t level() const { return stage_and_level >> 4; }
    std::ostream& print(std::ostream& os) const;
};

struct walk_log_t {
    static constexpr uint32_t kCapacity = 25;
    walk_log_entry_t entries[kCapacity];
    uint64_t last_nested_stage2_input = 0;
    uint32_t count = 0;

    bool full() const { return count >= kCapacity; }
    // The next entry, or null when the log is full: the walk then fails instead of writing
    // past the log.
    walk_log_entry_t* append() { return full() ? nullptr : &entries[count++]; }
    walk_log_entry_t* last() { return count ? &entries[count - 1] : nullptr; }
    std::ostream& print(std::ostream& os) const;
};

struct access_permissions_t {
    // Byte 0: bit 7 writeable-clean, 6 single privilege level, 1 64-bit stage 1, 2 stage 2,
    // 3 64-bit stage 2, 4 the stage's own rules applied, 5 the final rules applied. Byte 1: denied rights, unprivileged R W X in bits 0-2, privileged in
    // bits 4-6; 0xff no rights at all.
    uint8_t flags = 0;
    uint8_t denied = 0xff;

    static constexpr uint8_t kWriteableClean = 0x80, kSinglePrivilege = 0x40, kStage1Format64 = 0x02,
                             kStage2 = 0x04, kStage2Format64 = 0x08, kStage1Baked = 0x10, kFinalBaked = 0x20;
    static constexpr uint8_t kNoRights = 0xff;

    // Denied read and write rights before execute-never.
    static uint8_t stage1_denied(uint32_t ap21, bool single_privilege) {
        // Two privileges: 0x07, 0x00, 0x27, 0x22; one: 0x00, 0x00, 0x22, 0x22, a byte each.
        return uint8_t((single_privilege ? 0x22220000u : 0x22270007u) >> (8 * (ap21 & 3)));
    }
    static uint8_t stage2_denied(uint32_t s2ap) { return uint8_t(0x00112233u >> (8 * (s2ap & 3))); }
    static uint8_t short_denied(uint32_t ap);  // AP[2:0]

    // `attributes` is the bus attribute word: bit 10 privileged, bit 12 instruction.
    bool allows(uint32_t attributes, bool is_write) const;
    bool privilege_levels_differ(bool is_write) const;
    bool execute_differs(bool privileged, bool is_write) const;
    std::ostream& print(std::ostream& os) const;
};

struct address_ranges_t {
    uint64_t input_lo, input_hi, output_lo, output_hi;
};

struct walk_result_t {
    // First: a TLB lookup reads these beside the entry's zombie flag, and then needs no other line.
    uint64_t usable_lo = 1, usable_hi = 0;
    access_permissions_t permissions;
    // A leaf's permission record (flag byte and denied rights), by the format that walked it.
    void set_stage1_permissions(uint8_t flags, uint8_t denied) { set_permissions(flags, denied); }
    void set_stage2_permissions(uint8_t flags, uint8_t denied) { set_permissions(flags, denied); }
    void set_short_permissions(uint8_t flags, uint8_t denied) { set_permissions(flags, denied); }
    void set_permissions(uint8_t flags, uint8_t denied) {
        permissions.flags = flags;
        permissions.denied = denied;
    }
    packed_memory_attributes_t attributes;
    page_table_id_t identifier = 0;
    uint64_t allowed_lo = 1, allowed_hi = 0;
    uint64_t block_lo = 1, block_hi = 0;
    uint64_t output_lo = 1, output_hi = 0;
    uint64_t output_limit = 0;
    uint8_t contiguous_size = 0;
    uint8_t upper_attributes = 0;
    uint8_t tbi = 0;
    uint8_t level = 255;
    uint8_t granule = 255;
    uint8_t nt = 0;
    uint8_t hwu_enables = 255;
    uint8_t walk_unpredictable = 0;  // bit 0 SH 0b01, bit 1 iNC-oNC shareability
    int32_t ttb1 = 0;
    uint16_t unpredictable = 0;

    enum unpredictable_t : uint16_t {
        contig_as_inconsistent = 1 << 0,
        contig_as_out_of_range = 1 << 1,
        vtcr_sl0_encoding = 1 << 2,
        vtcr_sl0_and_t0sz_incompatible = 1 << 3,
        v7_vtcr_s_and_t0sz_disagree = 1 << 4,
        vttbr_bottom_bits_non_zero = 1 << 5,
        ttbr_bottom_bits_non_zero = 1 << 6,
        httbr_bottom_bits_non_zero = 1 << 7,
        input_address_range_of_descriptor_bad = 1 << 8,
    };

    // The start of every walk.
    void reset();
    void set_ranges(uint64_t input, uint64_t output, uint64_t block_size, uint64_t limit);
    void apply_contiguous_size();
    address_ranges_t contiguous_ranges() const;

    // The attributes as a record: shareability outer for a Device inner type, hints with FWB.
    memory_attributes_t attribute_view() const;
    // The final attributes of an access and its translated range (the requested range is
    // clipped to the walk's input range).
    void finish_translation(const memory_attributes_t& incoming, bool merge_hints, bool tbi0, bool tbi1,
                            tagged_address_range_t& requested, tagged_address_range_t& output,
                            memory_attributes_t& result) const;
    // 5 attributes differ, 4 aliases or other world, 3 equal, 0 same range otherwise,
    // 2 different ranges with nT, 1 different ranges.
    int compare(const walk_result_t& other) const;
    std::ostream& print(std::ostream& os) const;
};
std::ostream& operator<<(std::ostream& os, const walk_result_t& r);

// Inline: every walk starts with one and ends with the other.
inline void walk_result_t::reset() {
    usable_lo = output_lo = 1;
    usable_hi = output_hi = 0;
    contiguous_size = 0;
    tbi = 0;
    walk_unpredictable = 0;
    unpredictable = 0;
    level = 255;
    granule = 255;
    nt = 0;
    hwu_enables = 255;
    ttb1 = 0;
}

inline void walk_result_t::set_ranges(uint64_t input, uint64_t output, uint64_t size, uint64_t limit) {
    output_limit = limit;
    usable_lo = output_lo = 1;
    usable_hi = output_hi = 0;
    block_lo = input & ~(size - 1);
    block_hi = block_lo + size - 1;
    if (block_hi < block_lo) {
        block_lo = 1;
        block_hi = 0;
    }
    const uint64_t olo = output & ~(size - 1), ohi = olo + size - 1;
    if (ohi < olo)
        return;
    const uint64_t clipped = limit ? std::min(ohi, limit - 1) : ohi;
    if (clipped < olo)
        return;
    usable_lo = block_lo;
    usable_hi = block_lo + (clipped - olo);
    output_lo = olo;
    output_hi = clipped;
}

// Translates `requested` through a block mapping {input low, input high, output low} (the
// mapping's addr is its output low), top bytes handled by TBI0 and TBI1.
void translate_block_range(const tagged_address_range_t& mapping, bool tbi0, bool tbi1,
                           tagged_address_range_t& requested, tagged_address_range_t& output,
                           uint64_t* address_out = nullptr);

// The first input address common to two block mappings, translated by the first (1 when they
// do not overlap or the first is empty), and whether both have the same output offset.
uint64_t first_common_output(const tagged_address_range_t& a, const tagged_address_range_t& b, bool& same_offset);

} // namespace SMMU
