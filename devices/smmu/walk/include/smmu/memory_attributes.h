// Memory attributes as the SMMU models carry them: a one-byte memory-type code per cache
// level, the record of both levels with shareability, security, hints and permission, and the
// conversions to and from the bus attribute word, the stage and override combinations, the
// printed form and the memory-type lists of parameters. All are pure functions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pv/transaction_attributes.h"

namespace smmuv3 {
namespace field_values {
// Bit 7 cacheable, 6 write-allocate, 5 read-allocate, 4 Normal, 3 transient; Device: 2 G,
// 1 R, 0 E; cacheable: 0 write-back; Normal non-cacheable: 0 bufferable. 254 UNPRED, 255 FAULT.
using full_attr_t = int32_t;
} // namespace field_values
} // namespace smmuv3

namespace SMMU {

using smmuv3::field_values::full_attr_t;

namespace memory_type {
constexpr full_attr_t nGnRnE = 0, nGnRE = 1, nGRE = 3, GRE = 7, nc_nb = 16, nc = 17, naWT = 144, naWB = 145,
                      raWT = 176, raWB = 177, raWTtr = 184, raWBtr = 185, waWT = 208, waWB = 209, waWTtr = 216,
                      waWBtr = 217, rawaWT = 240, rawaWB = 241, rawaWTtr = 248, rawaWBtr = 249, UNPRED = 254,
                      FAULT = 255;
} // namespace memory_type

inline bool is_cacheable(full_attr_t c) { return (c & 0x96) == 0x90; }
inline bool is_normal_non_cacheable(full_attr_t c) { return (c & 0x96) == 0x10; }
inline bool is_device(full_attr_t c) { return (c & 0x90) == 0; }
inline bool is_special(full_attr_t c) { return c > 253; }
inline bool is_cacheable_without_hints(full_attr_t c) { return (c & 0xF0) == 0x90; }
inline bool is_valid_device(full_attr_t c) { return is_device(c) && c < 8 && ((0x8B >> (c & 7)) & 1); }

namespace memory_type_detail {
using namespace memory_type;
// The bus attribute word's memory-type bits and the conversions every translated transaction
// makes, inline because each transaction asks them.
constexpr full_attr_t kHintBits = 0x68;  // transient, read-allocate, write-allocate
constexpr uint32_t kInnerTransient = 1u << 15, kOuterTransient = 1u << 16;
constexpr uint32_t kDevReorder = 1u << 13, kDevGather = 1u << 14;

// A bus cache nibble's bits as code bits: bufferable 0, modifiable 4, read-allocate 5, write-allocate 6.
inline full_attr_t base_code(uint32_t n) {
    return full_attr_t((n & 1) | ((n >> 1) & 1) << 4 | ((n >> 2) & 1) << 5 | ((n >> 3) & 1) << 6);
}

// The nibble reads only the code's low byte, so a table of each byte's nibble answers it.
struct nibble_table_t {
    uint8_t n[2][256];
};
constexpr nibble_table_t make_nibble_table() {
    nibble_table_t t{};
    for (uint32_t read = 0; read < 2; ++read)
        for (uint32_t c = 0; c < 256; ++c) {
            uint32_t n = (c & 1) | ((c >> 4) & 1) << 1 | ((c >> 5) & 1) << 2 | ((c >> 6) & 1) << 3;
            if ((c & 0xF0) == 0x90)
                n |= read ? 8 : 4;  // the bus still sees a cacheable type
            t.n[read][c] = uint8_t(n);
        }
    return t;
}
inline constexpr nibble_table_t kNibbles = make_nibble_table();

inline uint32_t nibble_of(full_attr_t c, bool is_read) { return kNibbles.n[is_read][uint32_t(c) & 0xFF]; }

inline full_attr_t device_or_unpred(full_attr_t c) { return is_valid_device(c) ? c : UNPRED; }

struct decoded_t {
    full_attr_t inner, outer;
};

inline decoded_t decode_types(uint32_t word) {
    const uint32_t in = word & 0xF, out = (word >> 4) & 0xF;
    decoded_t d;
    if (out >= 2) {
        if (in & 0xC)
            d.inner = (in & 2) ? (base_code(in) | 0x90 | ((word & kInnerTransient) ? 8 : 0)) : UNPRED;
        else
            d.inner = base_code(in);
        if (out & 0xC)
            d.outer = (out & 2) ? (base_code(out) | 0x90 | ((word & kOuterTransient) ? 8 : 0)) : UNPRED;
        else
            d.outer = base_code(out);
    } else {
        const bool r = out == 1 && (word & kDevReorder);
        const bool g = r && (word & kDevGather);
        const full_attr_t rg = full_attr_t((r ? 2 : 0) | (g ? 4 : 0));
        if (in & 0xC)
            d.inner = (in & 2) ? (base_code(in) | 0x90) : UNPRED;
        else if (in & 2)
            d.inner = base_code(in);
        else
            d.inner = device_or_unpred(base_code(in) | rg);
        d.outer = device_or_unpred(base_code(out) | rg);
    }
    return d;
}

inline full_attr_t with_hints_of(full_attr_t type, full_attr_t hints_from) {
    return (type & ~kHintBits) | (is_cacheable(hints_from) ? (hints_from & kHintBits) : 0x60);
}

inline full_attr_t combine_level(full_attr_t first, full_attr_t second, uint32_t hints) {
    full_attr_t r;
    if (is_special(first))
        r = first;
    else if (is_special(second))
        r = second;
    else if (std::min(first, second) <= 17)
        r = std::min(first, second);
    else
        r = (first & ~1) | (first & second & 1);  // write-back only when both are
    if ((hints & 0xF) && is_cacheable(r)) {
        if ((hints & 3) == 2) r |= 0x20;
        if ((hints & 3) == 3) r &= ~0x20;
        if (((hints >> 2) & 3) == 2) r |= 0x40;
        if (((hints >> 2) & 3) == 3) r &= ~0x40;
    }
    return r;
}
}  // namespace memory_type_detail

struct memory_attributes_t {
    full_attr_t inner = memory_type::nGnRnE;
    full_attr_t outer = memory_type::nGnRnE;
    ACE::adomain_t shareability = ACE::NonShareable;
    uint8_t non_secure = 0;
    // Bits 1:0 read-allocate and 3:2 write-allocate override (2 set, 3 clear); bit 7 force-by-FWB.
    uint8_t hints = 0;
    // Bit 7 valid; bit 0 privileged, bit 1 non-secure, bit 2 instruction.
    uint8_t permission = 0;
    // Always zero. It fills the record's last byte: without it the compiler copies the record
    // as 15 bytes in two overlapping moves, and a 16-byte compare of a copy just made then
    // waits for both stores instead of reading them back forwarded.
    uint8_t spare = 0;

    static constexpr uint8_t kForceByFwb = 0x80;
    static constexpr uint8_t kPermissionValid = 0x80;

    // The whole record from a bus attribute word.
    void from_bus_attributes(uint32_t word);
    // Only the types, shareability and security as the word gives them (hints and permission
    // zero); answers the non-secure bit and the shareability.
    bool from_bus_attributes(uint32_t word, ACE::adomain_t& shareability_out);
    // Replaces the memory type by a stage-2 style MemAttr encoding; true when it is reserved.
    bool override_memory_type(uint32_t memattr);
    void override_allocation_hints(bool read_allocate, bool write_allocate, bool transient);
    std::ostream& print(std::ostream& os) const;

    bool operator==(const memory_attributes_t& o) const {
        return inner == o.inner && outer == o.outer && shareability == o.shareability &&
               non_secure == o.non_secure && hints == o.hints && permission == o.permission;
    }
};
std::ostream& operator<<(std::ostream& os, const memory_attributes_t& a);

// Writes the record into a bus attribute word (table-walk reads are reads).
inline void combine_memory_attribute_flags(const memory_attributes_t& a, uint32_t& word, bool is_read) {
    using namespace memory_type_detail;
    uint32_t w = (word & ~0xFFu) | nibble_of(a.inner, is_read) | (nibble_of(a.outer, is_read) << 4);
    w &= ~(kDevReorder | kDevGather | kInnerTransient | kOuterTransient | (3u << 8));
    if (is_device(a.inner)) {
        if (a.inner & 2) w |= kDevReorder;
        if (a.inner & 4) w |= kDevGather;
        w |= uint32_t(ACE::OuterShareable) << 8;
    } else {
        if ((a.inner & 0x98) == 0x98) w |= kInnerTransient;
        if ((a.outer & 0x98) == 0x98) w |= kOuterTransient;
        w |= (uint32_t(a.shareability) & 3) << 8;
    }
    w = a.non_secure ? (w | pv::TransactionAttributes::NON_SECURE) : (w & ~uint32_t(pv::TransactionAttributes::NON_SECURE));
    if (a.permission & memory_attributes_t::kPermissionValid) {
        w = (a.permission & 1) ? (w | pv::TransactionAttributes::PRIVILEGED) : (w & ~uint32_t(pv::TransactionAttributes::PRIVILEGED));
        w = (a.permission & 4) ? (w | pv::TransactionAttributes::INSTRUCTION)
                               : (w & ~uint32_t(pv::TransactionAttributes::INSTRUCTION));
    }
    word = w;
}

inline bool memory_attributes_t::from_bus_attributes(uint32_t word, ACE::adomain_t& shareability_out) {
    const memory_type_detail::decoded_t d = memory_type_detail::decode_types(word);
    inner = d.inner;
    outer = d.outer;
    shareability = ACE::adomain_t((word >> 8) & 3);
    non_secure = (word >> 11) & 1;
    hints = 0;
    permission = 0;
    shareability_out = shareability;
    return non_secure != 0;
}

memory_attributes_t combine_stage_memory_attributes(const memory_attributes_t& s1, const memory_attributes_t& s2);
// One level of the SMMUv2 combination.
inline full_attr_t combine_full_attr(full_attr_t first, full_attr_t second, uint32_t hints_nibble, bool fwb) {
    if (fwb)
        return is_cacheable(second) ? memory_type_detail::with_hints_of(second, first) : second;
    return memory_type_detail::combine_level(first, second, hints_nibble);
}
void merge_memory_attributes_into_bus_attributes(const memory_attributes_t& a, uint32_t& word, bool is_read);

// The record printer's name of a code ("<unknown>" outside the table).
const char* memory_type_name(full_attr_t code);

// A comma-separated list of memory-type names. A piece that names no type is reported on
// `err` (when given) and 255 ends the list.
std::vector<full_attr_t> parse_memory_type_list(const std::string& text, const std::string& prefix,
                                                std::ostream* err);
bool memory_type_in_list(full_attr_t inner, full_attr_t outer, const std::vector<full_attr_t>& list,
                         bool same_required);

// TCR IRGN/ORGN and SH fields; only the low two bits are read.
full_attr_t walk_cacheability_to_full_attr(uint32_t rgn);
ACE::adomain_t sh_encoding_to_domain(uint32_t sh);
// The same two tables under the names the walk-attribute decoders use.
inline full_attr_t memory_type_of_region(uint32_t rgn) { return walk_cacheability_to_full_attr(rgn); }
inline ACE::adomain_t domain_of_sh10_encoding(uint32_t sh) { return sh_encoding_to_domain(sh); }
// The stage-2 MemAttr table; false for the reserved encodings 4, 8 and 12.
bool memattr_to_full_attr(uint32_t memattr, full_attr_t& inner, full_attr_t& outer);

// Attributes of table-walk reads, decoded from the translation registers. The hooks answer
// what the implementation chooses where the architecture leaves it open.
class MemoryAttributeImpDefPageWalkAttributes {
public:
    // Bits of a walk's unpredictable flags.
    static constexpr uint8_t kUnpredictableSh10 = 1;
    static constexpr uint8_t kUnpredictableShareabilityForINcONc = 2;

    virtual ~MemoryAttributeImpDefPageWalkAttributes() = default;
    virtual ACE::adomain_t shareability_for_reserved_sh() = 0;
    virtual full_attr_t inner_type_for_cacheable_walk() = 0;
    virtual ACE::adomain_t shareability_for_shareable_walk() = 0;

    void walk_attributes(memory_attributes_t& a, uint8_t& unpredictable, uint32_t sh, uint32_t orgn,
                                uint32_t irgn, bool non_secure);
    void long32_stage2_walk_attributes(uint32_t vtcr, memory_attributes_t& a, uint8_t& unpredictable);
    void short_walk_attributes(bool split, bool non_secure, uint32_t ttbr, memory_attributes_t& a,
                                           uint8_t& unpredictable);
    // The decoders under the names the memory-attribute functions give them.
    void decode_walk_attributes(memory_attributes_t& a, uint8_t& unpredictable, uint32_t sh, uint32_t orgn,
                                uint32_t irgn, bool non_secure) {
        walk_attributes(a, unpredictable, sh, orgn, irgn, non_secure);
    }
    void decode_vtcr_walk_attributes(uint32_t vtcr, memory_attributes_t& a, uint8_t& unpredictable) {
        long32_stage2_walk_attributes(vtcr, a, unpredictable);
    }
    void decode_short_ttbr_walk_attributes(bool split, bool non_secure, uint32_t ttbr, memory_attributes_t& a,
                                           uint8_t& unpredictable) {
        short_walk_attributes(split, non_secure, ttbr, a, unpredictable);
    }

private:
    static void normal_non_cacheable_rule(memory_attributes_t& a, ACE::adomain_t domain, uint8_t& unpredictable,
                                          bool non_secure);
};

} // namespace SMMU

namespace SMMUv3TestEngine {
// Whether the memory-type byte (bits 7:0) of a frame's attribute halfword is an illegal
// combination.
bool attributes_halfword_is_illegal(uint16_t halfword);
} // namespace SMMUv3TestEngine
