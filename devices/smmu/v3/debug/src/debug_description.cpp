/*
 * Turns the SMMUv3 register tables into an ordered stream of visitor calls: a group, its
 * registers, their fields, and the matching ends. The free describe_registers sets the thread's
 * print flags, then the walk picks the groups and registers whose needed features are present and
 * runs each one's generated describer, which opens the register and hands over its fields. The
 * base description remembers the open register and group as flags, so a new start first sends the
 * ends that are due and close() sends the last ones. Features and print flags must be in place
 * before the walk.
 */
#include <cstring>
#include "smmuv3/debug_description.h"

#include <iomanip>

#include "smmuv3/arch_model.h"
#include "smmuv3/print_flags.h"

namespace SMMU {

std::ostream& debug_description_t::print_id(std::ostream& os, uint32_t identifier) const {
    // The same text on any stream: none of the caller's base, adjustment, prefix or pending width
    // reaches it, and all of them come back.
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    // Taking the pending width here keeps it from padding the first string; it is put back at the
    // end for the caller's next output.
    const std::streamsize width = os.width(0);
    os.flags(std::ios_base::dec);
    // For 0xa000001c bit 31 gives "ns " and bits 30:27 give 4, so this writes "ns 4B 0x" and the
    // offset follows as 0001c.
    os << ((identifier >> 31) ? "ns " : "   ") << ((identifier >> 27) & 0xF) << "B 0x";
    os.flags(std::ios_base::hex | std::ios_base::right);
    os << std::setw(5) << std::setfill('0') << (identifier & 0x7FFFFFF);
    os.flags(flags);
    os.fill(fill);
    os.width(width);
    return os;
}

void debug_description_t::end_open_register() {
    visitor->end_register();
    register_intercepted = false;
    register_open = false;
}

void debug_description_t::open_register_group(const std::string& name, const std::string& text, uint32_t base) {
    if (group_open) {
        if (register_open) end_open_register();
        visitor->end_group();
    }
    visitor->begin_group(name, text);
    // Set after the old register's end has gone out; the registers started from here on take this
    // base.
    group_base_id = base;
    group_open = true;
}

bool debug_description_t::open_register(const std::string& name, const std::string& text, uint32_t identifier,
                                        uint32_t access, uint32_t bytes) {
    // This runs before the hook below, so an intercepted predecessor has lost its mark by the time
    // the next register is judged.
    if (register_open) end_open_register();
    // A taken register still counts as open, so the next start or the end of the walk closes it.
    if (intercept_register(name, text)) {
        register_intercepted = true;
        register_open = true;
        return false;
    }
    // The hook gets the combined identifier: 0xa0000020 in a group with base 0x100 arrives as
    // 0xa0000120. The SMMUv3 walk passes base 0, which leaves the table's identifiers unchanged.
    const uint32_t id = map_register_id(identifier | group_base_id, bytes);
    visitor->add_register(map_register_name(name), ::TraceEnumDescription(text), id, access, bytes);
    register_open = true;
    return true;
}

// The register must end before its group. A second call sends nothing, since both flags are false
// by then; the group base keeps its last value.
void debug_description_t::close() {
    if (register_open) end_open_register();
    if (group_open) {
        visitor->end_group();
        group_open = false;
    }
}

} // namespace SMMU

namespace smmuv3 {

namespace {

bool bit(uint32_t v, unsigned n) { return (v >> n) & 1; }

// Whether a field's form belongs to the revisions the print flags name (0 names them all).
bool shown_under(uint8_t version, uint64_t flags) {
    // Version 1 fields need flag bit 0, version 2 fields bit 1 or 2, and other versions show under
    // every mask. With flags 4, for example, a version 2 field is shown and a version 1 field is
    // not.
    switch (version) {
    case 1: return flags == 0 || (flags & 1);
    case 2: return flags == 0 || (flags & 6);
    default: return true;
    }
}

// Lets describe_field loop over a value table that may be null: begin and end are then both null
// and the loop runs zero times.
struct value_list_t {
    const enum_table_t* table;
    const enum_name_t* begin() const { return table ? table->names : nullptr; }
    const enum_name_t* end() const { return table ? table->names + table->count : nullptr; }
};

} // namespace

debug_features_t debug_features_t::of(const smmu_ids_t& f) {
    debug_features_t d;
    d.secure_implemented = bit(f.SMMU_S_IDR1, 31);
    // Bit 29 counts only together with bit 31, so no walk can show Secure EL2 registers without a
    // Secure side.
    d.secure_el2 = d.secure_implemented && bit(f.SMMU_S_IDR1, 29);
    d.pri_supported = bit(f.SMMU_IDR0, 16);
    d.atos_supported = bit(f.SMMU_IDR0, 15);
    d.vatos_supported = bit(f.SMMU_IDR0, 20);
    d.queues_preset = bit(f.SMMU_IDR1, 29);
    d.tables_preset = bit(f.SMMU_IDR1, 30);
    d.mpam_supported = bit(f.SMMU_IDR3, 7);
    d.gerror_reason_present = bit(f.SMMU_IDR3, 13);
    return d;
}

// The two preset features have no bit here: they change a register's access during the walk, not
// whether it is shown.
uint16_t debug_features_t::bits() const {
    return uint16_t((secure_implemented ? kDebugSecure : 0) | (secure_el2 ? kDebugSecureEl2 : 0) |
                    (pri_supported ? kDebugPri : 0) | (atos_supported ? kDebugAtos : 0) |
                    (vatos_supported ? kDebugVatos : 0) | (mpam_supported ? kDebugMpam : 0) |
                    (gerror_reason_present ? kDebugGerrorReason : 0));
}

v3_debug_description_t::v3_debug_description_t(SMMU::debug_register_visitor_if& visitor,
                                               const debug_features_t& f)
    : SMMU::debug_description_t(visitor), secure_implemented(f.secure_implemented), secure_el2(f.secure_el2),
      pri_supported(f.pri_supported), atos_supported(f.atos_supported), vatos_supported(f.vatos_supported),
      queues_preset(f.queues_preset), tables_preset(f.tables_preset), mpam_supported(f.mpam_supported),
      gerror_reason_present(f.gerror_reason_present) {}

debug_features_t v3_debug_description_t::features() const {
    debug_features_t f;
    f.secure_implemented = secure_implemented;
    f.secure_el2 = secure_el2;
    f.pri_supported = pri_supported;
    f.atos_supported = atos_supported;
    f.vatos_supported = vatos_supported;
    f.queues_preset = queues_preset;
    f.tables_preset = tables_preset;
    f.mpam_supported = mpam_supported;
    f.gerror_reason_present = gerror_reason_present;
    return f;
}

void v3_debug_description_t::describe_registers() {
    const debug_walk_t& walk = v3::debug_walk();
    const uint16_t present = features().bits();
    for (std::size_t g = 0; g < walk.count; ++g) {
        const debug_group_row_t& group = walk.groups[g];
        // Every needed bit must be present, so needs of 0 always pass. A skipped group sends
        // nothing, and the previous group stays open until the next one shown or close().
        if ((group.needs & present) != group.needs) continue;
        open_register_group(group.name, group.text, 0);
        for (uint16_t r = 0; r < group.register_count; ++r) {
            const debug_register_row_t& reg = group.registers[r];
            if ((reg.needs & present) != reg.needs) continue;
            uint32_t access = reg.access;
            // A preset base loses its write access but keeps its fields, because only access kind
            // 2 leaves them out.
            if ((reg.read_only_if == 1 && tables_preset) || (reg.read_only_if == 2 && queues_preset))
                access = 0;
            // Lets debug_row return exactly this entry, which matters if a register is listed more
            // than once. It is cleared afterwards so that a describer called on its own searches
            // the walk instead.
            current_ = &reg;
            (this->*describer_of(reg.row))(access);
            current_ = nullptr;
        }
    }
}

const debug_register_row_t* v3_debug_description_t::debug_row(std::size_t row) const {
    if (current_ && current_->row == row) return current_;
    const debug_walk_t& walk = v3::debug_walk();
    for (std::size_t g = 0; g < walk.count; ++g)
        for (uint16_t r = 0; r < walk.groups[g].register_count; ++r)
            if (walk.groups[g].registers[r].row == row) return &walk.groups[g].registers[r];
    // A register in no group of the walk has no entry; its describer then announces nothing.
    return nullptr;
}

bool v3_debug_description_t::open_row(std::size_t row, uint32_t access) {
    const debug_register_row_t* reg = debug_row(row);
    if (!reg) return false;
    const register_row_t& r = v3::table().rows[row];
    // The register is opened before the access kind is tested, so kind 2 still announces it and
    // only suppresses the fields.
    return open_register(r.name, reg->text, reg->identifier, access, r.width / 8) && access != 2;
}

void v3_debug_description_t::describe_fields_of(std::size_t row, uint64_t flags) {
    const debug_register_row_t* reg = debug_row(row);
    if (!reg) return;
    for (uint16_t f = 0; f < reg->field_count; ++f) {
        const debug_field_row_t& field = reg->fields[f];
        if (!shown_under(field.version, flags))
            continue;
        if (row == v3::kSMMU_IDR2 && std::strcmp(field.name, "BA_VATOS") == 0)
            describe_BA_VATOS_field(*this, 0x3FF, field);
        else if ((row == v3::kSMMU_IDR4 || row == v3::kSMMU_S_IDR4) && std::strcmp(field.name, "ImpDef") == 0)
            describe_ImpDef_field(*this, 0xFFFFFFFFu, field);
        else
            describe_field(field.name, field.help, field.msb, field.lsb, value_list_t{field.values});
    }
}

void v3_debug_description_t::describe_BA_VATOS_field(SMMU::debug_description_t& description, uint64_t,
                                                     const debug_field_row_t&) {
    description.describe_field("BA_VATOS", "VATOS page base address encoded offset", 9, 0, value_list_t{nullptr});
}

void v3_debug_description_t::describe_ImpDef_field(SMMU::debug_description_t& description, uint64_t,
                                                   const debug_field_row_t&) {
    description.describe_field("ImpDef", "ImpDef", 31, 0, value_list_t{nullptr});
}

// Generates two methods per register. The first reads the print flags of the calling thread, so a
// caller outside describe_registers has to set them itself; the second does nothing for a
// description of another class.
#define VP_SMMU_V3_DESCRIBERS(R)                                                                         \
    void v3_debug_description_t::describe_##R(uint32_t access) {                                         \
        if (open_row(v3::k##R, access)) describe_##R##_fields(*this, uint32_t(current_print_flags()));   \
    }                                                                                                    \
    void v3_debug_description_t::describe_##R##_fields(SMMU::debug_description_t& description,          \
                                                        uint32_t mask) {                                 \
        /* Only a description of the SMMUv3 registers has their field rows. */                          \
        if (auto* own = dynamic_cast<v3_debug_description_t*>(&description))                             \
            own->describe_fields_of(v3::k##R, mask);                                                     \
    }
VP_SMMU_V3_REGISTERS(VP_SMMU_V3_DESCRIBERS)
#undef VP_SMMU_V3_DESCRIBERS

v3_debug_description_t::describer_t v3_debug_description_t::describer_of(std::size_t row) {
#define VP_SMMU_V3_DESCRIBER(R) &v3_debug_description_t::describe_##R,
    // Indexed by row number, so the register list must keep the order of the table's rows. The
    // assertion below compares only the counts and would not notice two entries swapped.
    static const describer_t describers[] = {VP_SMMU_V3_REGISTERS(VP_SMMU_V3_DESCRIBER)};
#undef VP_SMMU_V3_DESCRIBER
    static_assert(sizeof(describers) / sizeof(describers[0]) == v3::kRows, "one describer per register");
    return describers[row];
}

void describe_registers(const smmu_ids_t& features, SMMU::debug_register_visitor_if& visitor) {
    // Must come before the walk, since the describers read the thread's flags while it runs.
    print_flags_scope_t scope(print_flags_of_aidr(features.SMMU_AIDR));
    v3_debug_description_t description(visitor, debug_features_t::of(features));
    visitor.attach_description(&description);
    description.describe_registers();
    description.close();
    // The description lives on this stack frame, so the visitor's pointer to it is withdrawn
    // before it is destroyed.
    visitor.attach_description(nullptr);
}

} // namespace smmuv3
