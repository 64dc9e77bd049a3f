// The describers and printers of the SMMUv3 in-memory structures: the stream table entry, the
// context descriptor, the level-1 descriptors and the VMS, each from its generated field block.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "smmu_registers.h"
#include "smmuv3/register_access.h"

namespace bitfield_details {
// What a structure printer hands its field printers: the stream, and the print flags (0: the
// thread's decide). It is the describers' printer context.
using field_printer_t = smmuv3::field_print_context;
} // namespace bitfield_details

namespace smmuv3 {

// The stream table entry and the context descriptor as fetched: eight 64-bit words, bit n of
// the structure is bit n mod 64 of word n / 64.
using template_ste_t = uint64_t[8];
using template_cd_t = uint64_t[8];

// The images the configuration caches keep of each structure. The parameter only tells the
// images apart from the plain structures; every cache uses int.
template <typename Tag>
struct template2_ste_t {
    template_ste_t ste = {};
};
template <typename Tag>
struct template2_cd_t {
    template_cd_t cd = {};
};
template <typename Tag>
struct template2_l1cd_t {
    uint64_t descriptor = 0;  // V bit 0, L2Ptr 51:12
};
template <typename Tag>
struct template2_l1ste_t {
    uint64_t descriptor = 0;  // Span 4:0, L2Ptr 51:6
};

// The fields of the stream table entry in its field order, at the printer's verbosity; the
// versioned fields follow the printer's flags, else the thread's.
void describe_STE_fields(const bitfield_details::field_printer_t& printer, const template_ste_t& ste);
// "STE:[ ", the fields, "]".
std::ostream& print_STE(const template_ste_t& ste, std::ostream& out);

// The context descriptor's 64 fields, on a describer object; the HWU bits through their own
// describers below.
void describe_CD_fields(const field_describer_t& describer);
// "CD:[ ", the fields at verbosity 0, "]".
std::ostream& describe_CD(const template_cd_t& cd, std::ostream& os);
// The CD's hardware-use bits: nothing for 0, nor unless SMMUv3.1 or later is in force (the
// context's flags, else the thread's, else every revision).
#define VP_SMMU_V3_CD_HWU_FIELDS(X) X(HWU059) X(HWU060) X(HWU061) X(HWU062) X(HWU159) X(HWU160) X(HWU161) X(HWU162)
#define VP_SMMU_V3_CD_HWU_DESCRIBER(N) void describe_CD_##N(const field_print_context& printer, uint64_t value);
VP_SMMU_V3_CD_HWU_FIELDS(VP_SMMU_V3_CD_HWU_DESCRIBER)
#undef VP_SMMU_V3_CD_HWU_DESCRIBER

// The level-1 descriptors: the field describers on a describer object of one word, and the
// structure printers "L1CD:[ ... ]" and "L1STE:[ ... ]".
void describe_L1CD_fields(const field_describer_t& describer);
void describe_L1STE_fields(const field_describer_t& describer);
std::ostream& describe_L1CD(uint64_t descriptor, std::ostream& stream);
std::ostream& describe_L1STE(uint64_t descriptor, std::ostream& stream);

// "VMS:[ ", the eight PARTID maps, "]".
std::ostream& print_VMS(const uint64_t (&vms)[8], std::ostream& os);

// The property lines of a field without properties (none) and of an enumerated field (its
// "as<<some-type>>" line), after the property prefix.
void describe_properties_none(std::ostream& os, const std::string& property_prefix);
void describe_properties_list(std::ostream& os, const std::string& property_prefix);

} // namespace smmuv3
