// Memory attributes as the SMMU models carry them: a one-byte memory-type code per cache
// level, the record of both levels with shareability, security, hints and permission, and the
// conversions to and from the bus attribute word, the stage and override combinations, the
// printed form and the memory-type lists of parameters. All are pure functions.
#pragma once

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

struct memory_attributes_t {
    full_attr_t inner = memory_type::nGnRnE;
    full_attr_t outer = memory_type::nGnRnE;
    ACE::adomain_t shareability = ACE::NonShareable;
    uint8_t non_secure = 0;
    // Bits 1:0 read-allocate and 3:2 write-allocate override (2 set, 3 clear); bit 7 force-by-FWB.
    uint8_t hints = 0;
    // Bit 7 valid; bit 0 privileged, bit 1 non-secure, bit 2 instruction.
    uint8_t permission = 0;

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
void combine_memory_attribute_flags(const memory_attributes_t& a, uint32_t& word, bool is_read);
memory_attributes_t combine_stage_memory_attributes(const memory_attributes_t& s1, const memory_attributes_t& s2);
// One level of the SMMUv2 combination.
full_attr_t combine_full_attr(full_attr_t first, full_attr_t second, uint32_t hints_nibble, bool fwb);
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

    void decode_walk_attributes(memory_attributes_t& a, uint8_t& unpredictable, uint32_t sh, uint32_t orgn,
                                uint32_t irgn, bool non_secure);
    void decode_vtcr_walk_attributes(uint32_t vtcr, memory_attributes_t& a, uint8_t& unpredictable);
    void decode_short_ttbr_walk_attributes(bool split, bool non_secure, uint32_t ttbr, memory_attributes_t& a,
                                           uint8_t& unpredictable);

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
