// How the register access paths name a register in their lines: by its row, by name alone or as a
// literal. Shared by the page decode and the global register space 0 paths.
#pragma once

#include "smmuv2/register_file.h"
#include "smmuv2/register_printers.h"

namespace SMMU {
namespace members {

// One 4-byte beat: what a 32-bit register takes whole.
inline bool single_word(const pv::TransactionBase& t) { return t.getBeatBytes() == 4 && t.getBeatCount() != 2; }

inline bool is_non_secure(const pv::TransactionBase& t) {
    return !t.getAttributes() || t.getAttributes()->isNonSecure();
}

// A source that takes an event now.
template <class S>
bool heard(S& s) {
    return s.mayBeHeard() && (s.isActive() || s.isBypassActive());
}

// The access-check attribute word: bit 18 a debug access.
inline uint32_t check_attributes(const pv::TransactionBase& t, bool debug) {
    const uint32_t w = t.getAttributes() ? t.getAttributes()->attributeWord : 0;
    return debug ? (w | (1u << 18)) : (w & ~(1u << 18));
}

// A register printed from its row, optionally as the alias that names it.
inline smmuv3::register_member_t row_member(smmuv3::v2::row r, const char* alias = nullptr) {
    smmuv3::register_member_t m;
    m.slot.row = &smmuv3::v2::table().rows[r];
    m.slot.alias = alias;
    m.width = m.slot.row->width;
    m.v2 = true;
    return m;
}

// A register shown by its name alone ("NAME:[ ]"), or a literal ("Reserved").
inline smmuv3::register_member_t name_member(const char* name, uint8_t width = 32, bool literal = false) {
    smmuv3::register_member_t m;
    m.slot.name = name;
    m.slot.literal = literal;
    m.width = width;
    m.v2 = true;
    return m;
}

// The upper word of a 64-bit invalidation by address: its name and the address field of the value
// (always handed 0), "NAME:[ Address55_12:0x... ]" or, by IPA, "NAME:[ Address47_12:0x... ]".
template <smmuv3::v2::row R>
std::ostream& print_va_upper_word(std::ostream& os, uint64_t v) {
    print_Address55_12_field(os << smmuv3::v2::table().rows[R].name << ":[ ", v & 0xFFFFFFFFFFFull);
    return os << " ]";
}
template <smmuv3::v2::row R>
std::ostream& print_ipa_upper_word(std::ostream& os, uint64_t v) {
    print_named_hex9_field("Address47_12", os << smmuv3::v2::table().rows[R].name << ":[ ", v & 0xFFFFFFFFFull);
    return os << " ]";
}

} // namespace members
} // namespace SMMU
