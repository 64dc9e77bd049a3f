// Each SMMUv3 register's own value printers, declared and defined from the generated register
// list: print_R_fields writes the field list of a value, describe_R_fields the field list of a
// storage at a printer's verbosity, print_R the register's name and the field list of its storage
// ("NAME:[ FIELD:value ... ]").
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "smmu_registers.h"
#include "smmuv3/register_access.h"

namespace smmuv3 {

// describe_R_fields is the field visitor of print_R: the fields of a value at the printer's
// verbosity, in the compact form of print_R_fields at level 0, and with each field's help text and
// layout note above it. Given the register's storage it visits the storage's value.
#define VP_SMMU_V3_PRINTERS(R)                                                                  \
    void print_##R##_fields(std::ostream& os, uint64_t value);                                 \
    void describe_##R##_fields(const field_print_context& printer, uint64_t value);            \
    void describe_##R##_fields(const field_print_context& printer, const register_storage_t& storage); \
    std::ostream& print_##R(const register_storage_t& storage, std::ostream& os);
VP_SMMU_V3_REGISTERS(VP_SMMU_V3_PRINTERS)
#undef VP_SMMU_V3_PRINTERS

// The reason registers keep no storage of their own: their printers take the reason word.
std::ostream& print_SMMU_GERROR_REASON(uint32_t value, std::ostream& os);
std::ostream& print_SMMU_S_GERROR_REASON(uint32_t value, std::ostream& os);

// The change lists that are operations of their own: SMMU_GERRORN's and SMMU_GBPA's fields, as
// print_change_list writes them, written value against current value.
void print_change_SMMU_GERRORN(std::ostream& os, uint64_t written, uint64_t current);
void print_change_SMMU_GBPA(std::ostream& os, uint64_t written, uint64_t current);

// A row's print_R_fields, for the walks over every register.
using register_fields_printer_t = void (*)(std::ostream& os, uint64_t value);
register_fields_printer_t fields_printer_of(std::size_t row);
using register_fields_describer_t = void (*)(const field_print_context& printer, const register_storage_t& storage);
register_fields_describer_t fields_describer_of(std::size_t row);

} // namespace smmuv3
