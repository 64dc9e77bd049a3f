/*
 * Turns SMMUv3 register values into text, using the rows of v3::table() for names, widths and
 * fields. One macro, expanded over the register list, stamps out the print and describe functions
 * of each register, and they all lead to the shared helper describe_fields_of. Two lookup
 * functions then map a row index to those functions, so code that knows only an index can reach
 * them. The remaining functions print reason words held as plain 32-bit values, and the changes
 * between a written and a current value.
 */
#include "smmuv3/register_members.h"

namespace smmuv3 {

namespace {
// The fields of one row at the printer's verbosity; level 0 is the compact form.
void describe_fields_of(std::size_t row, const field_print_context& printer, uint64_t value) {
    // The row index is used unchecked, so it must be below v3::kRows; the generated callers pass
    // the k constants.
    const register_row_t& r = v3::table().rows[row];
    if (printer.verbosity == 0) {
        print_register_fields(*printer.os, r, value, printer.flags);
        return;
    }
    // The caller's context is const and may serve several registers, so the width is set on a
    // copy.
    field_print_context own = printer;
    // Patterns come in two sizes only: a row of width 16 or 32 gets 32 bits, and one of width 64
    // gets 64.
    own.pattern_bits = r.width <= 32 ? 32 : 64;
    for (uint16_t i = 0; i < r.field_count; ++i)
        describe_field(own, r.fields[i], r.fields[i].of(value), r.fields[i].lsb);
}
} // namespace

// For each register R this makes a compact printer, a describer for a raw value, a describer that
// reads a storage object and forwards to the first, and a stream printer that wraps the
// description as "NAME:[ ... ]". The stream printer uses a default field_print_context with only
// the stream set, so its verbosity is whatever that type starts with.
#define VP_SMMU_V3_PRINTERS(R)                                                                          \
    void print_##R##_fields(std::ostream& os, uint64_t value) {                                         \
        print_register_fields(os, v3::table().rows[v3::k##R], value);                                   \
    }                                                                                                   \
    void describe_##R##_fields(const field_print_context& printer, uint64_t value) {                    \
        describe_fields_of(v3::k##R, printer, value);                                                   \
    }                                                                                                   \
    void describe_##R##_fields(const field_print_context& printer, const register_storage_t& storage) { \
        describe_##R##_fields(printer, storage.get());                                                  \
    }                                                                                                   \
    std::ostream& print_##R(const register_storage_t& storage, std::ostream& os) {                       \
        os << v3::table().rows[v3::k##R].name << ":[ ";                                                 \
        field_print_context printer;                                                                  \
        printer.os = &os;                                                                               \
        describe_##R##_fields(printer, storage);                                                        \
        return os << "]";                                                                               \
    }
VP_SMMU_V3_REGISTERS(VP_SMMU_V3_PRINTERS)
#undef VP_SMMU_V3_PRINTERS

namespace {
// Same output shape as the generated print functions, but for a bare value with no storage object
// behind it. The visitor's parameter type also selects the uint64_t overload when the overloaded
// describe function's address is taken.
std::ostream& print_reason_word(std::ostream& os, std::size_t row, uint32_t value,
                                void (*visit)(const field_print_context&, uint64_t)) {
    os << v3::table().rows[row].name << ":[ ";
    field_print_context printer;
    printer.os = &os;
    visit(printer, value);
    return os << "]";
}
} // namespace

std::ostream& print_SMMU_GERROR_REASON(uint32_t value, std::ostream& os) {
    return print_reason_word(os, v3::kSMMU_GERROR_REASON, value, &describe_SMMU_GERROR_REASON_fields);
}

std::ostream& print_SMMU_S_GERROR_REASON(uint32_t value, std::ostream& os) {
    return print_reason_word(os, v3::kSMMU_S_GERROR_REASON, value, &describe_SMMU_S_GERROR_REASON_fields);
}

namespace {
// A row may carry its own diff list, which then replaces the full field list in the comparison; a
// row without one is compared over all its fields.
void print_change_of(std::ostream& os, std::size_t row, uint64_t written, uint64_t current) {
    const register_row_t& r = v3::table().rows[row];
    if (r.diff)
        print_change_list(os, r.diff, r.diff_count, written, current);
    else
        print_change_list(os, r.fields, r.field_count, written, current);
}
} // namespace

void print_change_SMMU_GERRORN(std::ostream& os, uint64_t written, uint64_t current) {
    print_change_of(os, v3::kSMMU_GERRORN, written, current);
}

void print_change_SMMU_GBPA(std::ostream& os, uint64_t written, uint64_t current) {
    print_change_of(os, v3::kSMMU_GBPA, written, current);
}

// Entries follow the order of VP_SMMU_V3_REGISTERS, so that order must match the table's row
// indices; the assert compares the counts alone. An index of v3::kRows or more gives nullptr,
// which callers have to test for.
register_fields_printer_t fields_printer_of(std::size_t row) {
#define VP_SMMU_V3_FIELDS_PRINTER(R) &print_##R##_fields,
    static const register_fields_printer_t printers[] = {VP_SMMU_V3_REGISTERS(VP_SMMU_V3_FIELDS_PRINTER)};
#undef VP_SMMU_V3_FIELDS_PRINTER
    static_assert(sizeof(printers) / sizeof(printers[0]) == v3::kRows, "one printer per register");
    return row < v3::kRows ? printers[row] : nullptr;
}

register_fields_describer_t fields_describer_of(std::size_t row) {
#define VP_SMMU_V3_FIELDS_DESCRIBER(R) &describe_##R##_fields,
    static const register_fields_describer_t describers[] = {VP_SMMU_V3_REGISTERS(VP_SMMU_V3_FIELDS_DESCRIBER)};
#undef VP_SMMU_V3_FIELDS_DESCRIBER
    return row < v3::kRows ? describers[row] : nullptr;
}

} // namespace smmuv3
