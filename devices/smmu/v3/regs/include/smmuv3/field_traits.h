// The vocabulary of the generated field traits: each field of a structure or register has a
// traits class with its name, lowest bit and width, deriving from its print policies in their
// order, the unused of its sixteen policy places held by numbered empty bases.
#pragma once

#include <cstdint>

#include "smmu/field_values.h"

namespace SMMU {
enum memattr_t : uint8_t;
// The value types a field may be printed as: "asid:", "vmid:" and "sid:" before the number.
struct asid_t {
    uint16_t value;
};
} // namespace SMMU
struct vmid_t {
    uint16_t value;
};
namespace smmuv3_val {
struct streamid_t {
    uint32_t value;
};
} // namespace smmuv3_val

namespace bitfield_properties {
struct Base {};
// An unused policy place N.
template <unsigned N>
struct null_property_base : Base {};
struct really_silent : Base {};
} // namespace bitfield_properties

namespace default_bitfield_properties {
using bitfield_properties::Base;
// What every field's traits derive from besides their policies.
struct default_field_property {};
struct Ox : Base {};
struct no_name : Base {};
struct abbrev_at_start : Base {};
template <typename T>
struct as : Base {
    using type = T;
};
// The shifted hexadecimal forms; the label carries the shift where it is not a whole digit.
template <unsigned N, bool LabelCarriesShift>
struct helper_OxShifted : Base {
    static constexpr unsigned shift = N;
    static constexpr bool label_carries_shift = LabelCarriesShift;
};
template <unsigned N>
struct OxShifted : helper_OxShifted<N, N % 4 != 0> {};
template <unsigned N>
struct Ob : Base {};
template <unsigned long long C>
struct constant : Base {
    static constexpr unsigned long long value = C;
};
template <unsigned long long Mask>
struct print_only_non_zero : Base {};
} // namespace default_bitfield_properties

template <unsigned long long Mask>
struct print_if_current_print_flags : bitfield_properties::Base {
    static constexpr unsigned long long mask = Mask;
};
template <unsigned long long Mask>
struct print_if_non_zero_and_current_print_flags : bitfield_properties::Base {
    static constexpr unsigned long long mask = Mask;
};
template <unsigned long long Backport, unsigned long long Available>
struct print_non_zero_backported_feature_or_always_print_if_available_version : bitfield_properties::Base {};

namespace bitfield_details {
// The policies of one field joined into one type.
template <typename... Properties>
struct inherit_from_args : Properties... {};
} // namespace bitfield_details
