/*
 * Writes SMMUv3 structures (STE, CD, VMS and the one-word L1CD and L1STE) to a stream as a name
 * and a bracketed list of fields. The stream functions go through frame, which builds a fresh
 * context and hands it to a callback; the callback walks a row table and extracts each field from
 * the structure's words. Fields are printed by describe_field, except that CD fields on the
 * VP_SMMU_V3_CD_HWU_FIELDS list go through a describer of their own, which may print nothing.
 */
#include "smmuv3/structure_describers.h"

#include <cstring>

#include "smmuv3/print_flags.h"

namespace smmuv3 {

namespace {
using field_hook_t = void (*)(const field_print_context& printer, uint64_t value);

// A CD field that has a describer of its own.
field_hook_t cd_field_describer(const char* name) {
// The same list expands here to the lookups and further down to the describer definitions, so a
// name added to it gets both. A name that is not listed falls through to nullptr.
#define VP_SMMU_V3_CD_HWU_HOOK(N) \
    if (std::strcmp(name, #N) == 0) \
        return &describe_CD_##N;
    VP_SMMU_V3_CD_HWU_FIELDS(VP_SMMU_V3_CD_HWU_HOOK)
#undef VP_SMMU_V3_CD_HWU_HOOK
    return nullptr;
}

// Every field of the block's rows, each row reading the word that bits 5:3 of its key name.
void describe_block_fields(const field_print_context& printer, const register_table_t& block, const uint64_t* words,
                           std::size_t count, bool cd) {
    for (std::size_t r = 0; r < block.count; ++r) {
        const register_row_t& row = block.rows[r];
        // A key of 0x18 gives 24 / 8 % 8 = 3, so that row's fields are numbered from bit 192 of
        // the structure.
        const std::size_t w = row.key / 8 % 8;
        const uint64_t value = w < count ? words[w] : 0;
        for (uint16_t i = 0; i < row.field_count; ++i) {
            const field_row_t& f = row.fields[i];
            // With cd false the name lookup is skipped, so an STE or VMS field that shares a name
            // with a listed CD field still prints the ordinary way. Both paths get the field's
            // extracted value, not the whole word.
            if (field_hook_t own = cd ? cd_field_describer(f.name) : nullptr)
                own(printer, f.of(value));
            else
                describe_field(printer, f, f.of(value), unsigned(64 * w + f.lsb));
        }
    }
}

// A one-word structure's fields, its layout patterns 64 bits wide.
void describe_word_fields(const field_print_context& printer, const register_row_t& row, uint64_t value) {
    // The context is copied so that the 64-bit pattern width does not stay behind in the caller's;
    // the copy still writes to the same stream.
    field_print_context own = printer;
    own.pattern_bits = 64;
    for (uint16_t i = 0; i < row.field_count; ++i)
        describe_field(own, row.fields[i], row.fields[i].of(value), row.fields[i].lsb);
}

// The structure printer's frame: a context with no flags, verbosity 0 and the default prefix.
template <typename Fields>
std::ostream& frame(std::ostream& os, const char* name, const uint64_t* words, Fields fields) {
    field_print_context printer;
    printer.words = words;
    printer.os = &os;
    os << name << ":[ ";
    fields(printer);
    return os << "]";
}
} // namespace

void describe_STE_fields(const bitfield_details::field_printer_t& printer, const template_ste_t& ste) {
    describe_block_fields(printer, ste_fields::table(), ste, 8, false);
}

std::ostream& print_STE(const template_ste_t& ste, std::ostream& out) {
    return frame(out, "STE", ste, [&](const field_print_context& p) { describe_STE_fields(p, ste); });
}

void describe_CD_fields(const field_describer_t& describer) {
    describe_block_fields(*describer.context, cd_fields::table(), describer.words, 8, true);
}

std::ostream& describe_CD(const template_cd_t& cd, std::ostream& os) {
    return frame(os, "CD", cd, [&](const field_print_context& p) { describe_CD_fields(field_describer_t{&p, cd}); });
}

// A zero value prints nothing. The flags come from the context, then from current_print_flags(),
// and count as all ones when both are zero: flags 1 gives 1 & 6 = 0 and stays silent, while 2, 4
// or no flags at all print. The table lookup runs once per describer, on the first call that gets
// this far, and its result is dereferenced, so each listed name has to exist in
// cd_fields::table().
#define VP_SMMU_V3_CD_HWU_DESCRIBER(N)                                                                        \
    void describe_CD_##N(const field_print_context& printer, uint64_t value) {                                \
        if (value == 0)                                                                                       \
            return;                                                                                           \
        const uint64_t flags =                                                                                \
            printer.flags ? printer.flags : current_print_flags() ? current_print_flags() : ~uint64_t(0);     \
        if (!(flags & 6))                                                                                     \
            return;                                                                                           \
        static const structure_field_t field = find_structure_field(cd_fields::table(), #N);                  \
        describe_field(printer, *field.field, value, unsigned(64 * field.word + field.field->lsb));           \
    }
VP_SMMU_V3_CD_HWU_FIELDS(VP_SMMU_V3_CD_HWU_DESCRIBER)
#undef VP_SMMU_V3_CD_HWU_DESCRIBER

void describe_L1CD_fields(const field_describer_t& describer) {
    describe_word_fields(*describer.context, descriptors::table().rows[descriptors::kL1CD], describer.words[0]);
}

void describe_L1STE_fields(const field_describer_t& describer) {
    describe_word_fields(*describer.context, descriptors::table().rows[descriptors::kL1STE], describer.words[0]);
}

std::ostream& describe_L1CD(uint64_t descriptor, std::ostream& stream) {
    // The by-value parameter's address is good here because frame runs the callback before it
    // returns and keeps no pointer to the word.
    return frame(stream, "L1CD", &descriptor,
                 [&](const field_print_context& p) { describe_L1CD_fields(field_describer_t{&p, &descriptor}); });
}

std::ostream& describe_L1STE(uint64_t descriptor, std::ostream& stream) {
    return frame(stream, "L1STE", &descriptor,
                 [&](const field_print_context& p) { describe_L1STE_fields(field_describer_t{&p, &descriptor}); });
}

std::ostream& print_VMS(const uint64_t (&vms)[8], std::ostream& os) {
    return frame(os, "VMS", vms,
                 [&](const field_print_context& p) { describe_block_fields(p, vms_fields::table(), vms, 8, false); });
}

void describe_properties_none(std::ostream& os, const std::string& property_prefix) {
    (void)os;
    (void)property_prefix;
}

void describe_properties_list(std::ostream& os, const std::string& property_prefix) {
    os << property_prefix << "as<<some-type>>\n";
}

} // namespace smmuv3
