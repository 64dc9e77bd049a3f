/*
 * Turns register values into the text that trace lines and state dumps show. The whole-register
 * printers mostly pick a row of a layout table and pass it to print_v2_register; where a register
 * has several formats, bits of the value or the type of the bank choose the row. The named-field
 * printers write a single "name:value" pair through name_of and return true. The TLBSTATUS trace
 * functions at the end build a line from these printers and fire it when somebody listens. No
 * state is kept between calls.
 */
#include "smmuv2/register_printers.h"

#include "vqm/printers.h"

namespace SMMU {

namespace {

namespace layouts = smmuv3::v2_layouts;

// Bit 31 of a TTBCR value: clear means the short-descriptor format, set the long-descriptor or
// 64-bit one.
constexpr uint32_t kEae = 1u << 31;

// A field printer's name: a null one is refused as a stream refuses a null C string.
std::ostream& name_of(std::ostream& os, const char* name) {
    // Once badbit is set, the ':' below and the formatted output after it are dropped until the
    // state is cleared. A stream whose exception mask holds badbit throws here instead.
    if (!name)
        os.setstate(std::ios::badbit);
    else
        os << name;
    return os << ':';
}

// Callers pass one digit for four bits of the field, so a 36-bit page number takes 9 digits and a
// full 64-bit value 16.
bool hex_field(const char* name, std::ostream& os, uint64_t value, int digits) {
    smmuv3::print_plain_hex_with_width(name_of(os, name), value, digits);
    return true;
}

// The three physical-address printers share their choice: bit 0 a fault, bit 11 a long result.
std::ostream& print_par(std::ostream& os, uint64_t value, layouts::row fault, layouts::row lpae, layouts::row v7) {
    // Bit 0 is tested first, so a fault hides whatever bit 11 holds: 0x801 prints in the fault
    // view, 0x800 in the lpae view and 0x0 in the v7 view.
    if (value & 1u)
        return print_v2_register(os, fault, value);
    return print_v2_register(os, (value >> 11) & 1u ? lpae : v7, value);
}

}  // namespace

// The type of the row chooses the table: register rows here, layout rows in the overload below.
// The row is used directly as an index, so it has to belong to the matching enumeration.
std::ostream& print_v2_register(std::ostream& os, smmuv3::v2::row r, uint64_t value) {
    return smmuv3::print_register(os, smmuv3::v2::table().rows[r], value, 0, true, true);
}

std::ostream& print_v2_register(std::ostream& os, smmuv3::v2_layouts::row r, uint64_t value) {
    return smmuv3::print_register(os, layouts::table().rows[r], value, 0, true, true);
}

// The number follows the base the stream has at that moment, so a caller that left std::hex set
// gets hexadecimal digits.
bool print_named_u32_field(const char* name, std::ostream& os, uint32_t value) {
    name_of(os, name) << value;
    return true;
}

bool print_named_bool_field(const char* name, std::ostream& os, bool bit) {
    // Prints 0 or 1 unless the stream has boolalpha set.
    name_of(os, name) << bit;
    return true;
}

bool print_named_hex2_field(const char* name, std::ostream& os, uint32_t value) {
    return hex_field(name, os, value, 2);
}

bool print_named_hex5_field(const char* name, std::ostream& os, uint32_t value) {
    return hex_field(name, os, value, 5);
}

bool print_named_hex9_field(const char* name, std::ostream& os, uint64_t value) {
    return hex_field(name, os, value, 9);
}

std::ostream& print_SMMU_PERIPHERAL_OR_COMPONENT_ID(std::ostream& os, uint64_t value) {
    os << "SMMU_PERIPHERAL_OR_COMPONENT_ID:[ ";
    print_All_field(os, uint32_t(value));
    return os << " ]";
}

// The value is a page number, not an address. The literal "[000]" stands for the 12 offset bits,
// so page 0x80001 reads as address 0x80001000.
bool print_named_hex9_page_field(const char* /*register_name*/, const char* name, std::ostream& os,
                                 uint64_t value) {
    hex_field(name, os, value, 9);
    os << "[000]";
    return true;
}

bool print_named_hex16_field(const char* name, std::ostream& os, uint64_t value) {
    return hex_field(name, os, value, 16);
}

bool print_named_cbartype_field(const char* name, std::ostream& os, uint32_t value) {
    name_of(os, name) << smmuv3::enumerations::cbartype.name_of(value);
    return true;
}

bool print_named_region_field(const char* name, std::ostream& os, uint32_t value) {
    name_of(os, name) << smmuv3::enumerations::i_o_rgn.name_of(value);
    return true;
}

bool print_sl0_tg(const char* name, std::ostream& os, uint32_t value) {
    name_of(os, name) << smmuv3::enumerations::sl0.name_of(value);
    return true;
}

bool print_addrsize(const char* name, std::ostream& os, uint32_t value) {
    name_of(os, name) << smmuv3::enumerations::addrsize.name_of(value);
    return true;
}

bool print_All_field(std::ostream& os, uint32_t value) { return hex_field("All", os, value, 8); }

// Bits 55 to 12 are 44 bits, hence 11 digits; the field below covers 52 bits, hence 13, and adds
// the offset as "[000]".
bool print_Address55_12_field(std::ostream& os, uint64_t value) { return hex_field("Address55_12", os, value, 11); }

bool print_Address63_12_field(std::ostream& os, uint64_t value) {
    hex_field("Address63_12", os, value, 13);
    os << "[000]";
    return true;
}

bool print_Reserved_field(std::ostream& os, uint64_t value) {
    name_of(os, "Reserved") << value;
    return true;
}

// Works from the value alone. With EAE set the bank could be using either the v7 long or the v8
// format, so both views are printed, joined by "-". A caller that knows the bank uses
// print_SMMU_CBn_TTBCR_of_bank instead.
std::ostream& print_SMMU_CBn_TTBCR(std::ostream& os, uint32_t value) {
    if (!(value & kEae))
        return print_v2_register(os, layouts::kSMMU_CBn_TTBCR_v7_short_descriptor, value);
    print_v2_register(os, layouts::kSMMU_CBn_TTBCR_v7_long_descriptor, value) << "-";
    return print_v2_register(os, layouts::kSMMU_CBn_TTBCR_v8, value);
}

// The views print EAE as their format has it (0 short, 1 otherwise) and the 64-bit view's TG1
// with bit 31 set: the value is passed with bit 31 cleared or set.
std::ostream& print_SMMU_CBn_TTBCR_of_bank(uint32_t value, std::ostream& os, bool rw64, uint32_t cbar_type) {
    // The numbers are the CBAR types that print_SMMU_CBARn decodes: 0 is a stage 2 bank, 1 and 3
    // are stage 1 banks with stage 2 bypassed or nested. Other types add no text.
    switch (cbar_type) {
    case 0:
        return print_v2_register(os, rw64 ? layouts::kSMMU_CBn_TTBCR_v8_stage2 : layouts::kSMMU_CBn_TTBCR_v7_stage2,
                                 value | kEae);
    case 1:
    case 3:
        os << " ";
        if (rw64)
            return print_v2_register(os, layouts::kSMMU_CBn_TTBCR_v8, value | kEae);
        // For a v7 stage 1 bank the value's own bit 31 selects the view, so it already agrees with
        // that view and is passed unchanged.
        if (value & kEae)
            return print_v2_register(os, layouts::kSMMU_CBn_TTBCR_v7_long_descriptor, value);
        return print_v2_register(os, layouts::kSMMU_CBn_TTBCR_v7_short_descriptor, value);
    default:
        return os;
    }
}

std::ostream& print_SMMU_CBn_SCTLR_Stage1(std::ostream& os, uint32_t value) {
    print_v2_register(os, layouts::kSMMU_CBn_SCTLR_Stage1, value) << "-";
    return print_v2_register(os, layouts::kSMMU_CBn_SCTLR_Stage2, value);
}

// Bits 17 and 16 hold the type and index the array, whose order must follow the encoding:
// 0x00020000 gives index 2, the Stage2Fault view. The mask with 3 keeps the index within the four
// entries.
std::ostream& print_SMMU_CBARn(std::ostream& os, uint32_t value) {
    static constexpr layouts::row kViews[4] = {layouts::kSMMU_CBARn_Stage2, layouts::kSMMU_CBARn_Stage1_Stage2Bypass,
                                               layouts::kSMMU_CBARn_Stage1_Stage2Fault,
                                               layouts::kSMMU_CBARn_Stage1_Stage2Nested};
    return print_v2_register(os, kViews[(value >> 16) & 3u], value);
}

std::ostream& print_SMMU_GPAR(std::ostream& os, uint64_t value) {
    return print_par(os, value, layouts::kSMMU_GPAR_v8Fault, layouts::kSMMU_GPAR_v8LPAE, layouts::kSMMU_GPAR_v7);
}

std::ostream& print_SMMU_SGPAR(std::ostream& os, uint64_t value) {
    return print_par(os, value, layouts::kSMMU_SGPAR_v8Fault, layouts::kSMMU_SGPAR_v8LPAE, layouts::kSMMU_SGPAR_v7);
}

std::ostream& print_SMMU_CBn_PAR(std::ostream& os, uint64_t value) {
    return print_par(os, value, layouts::kSMMU_CBn_PAR_v8Fault, layouts::kSMMU_CBn_PAR_v8LPAE,
                     layouts::kSMMU_CBn_PAR_v7);
}

// Splits the value at the page boundary: bits 47 to 12 become FADDR and bits 11 to 0
// SharedWithFAR, so 0x80001234 gives page 0x80001 and offset 0x234. Bits 63 to 48 are masked off
// and not shown.
std::ostream& print_SMMU_CBn_IPAFAR(std::ostream& os, uint64_t value) {
    os << smmuv3::v2::table().rows[smmuv3::v2::kSMMU_CBn_IPAFAR].name << ":[ ";
    print_named_hex9_page_field("SMMU_CBn_IPAFAR", "FADDR", os, (value >> 12) & 0xFFFFFFFFFull);
    hex_field(" SharedWithFAR", os, value & 0xFFF, 3);
    return os << " ]";
}

// Writes the raw value, the fixed bits and then the decoded text, the same column order as the
// other lines of a state dump.
std::ostream& print_SMMU_CBn_TTBR_with_preserved_bits(std::ostream& os, uint64_t value, uint64_t preserved_mask,
                                                      uint64_t preserved_value) {
    print_hex64(os, Hex64{value}) << " ";
    print_masked_bits_u64(os, MaskedBits64{preserved_value, preserved_mask, 64}) << " ";
    return print_SMMU_CBn_TTBR(os, value);
}

// Unlike members::heard, this does not ask mayBeHeard().
bool is_heard(register_string_trace_t& source) { return source.isActive() || source.isBypassActive(); }

namespace {
template <class Tx>
void trace_tlbstatus(register_string_trace_t& source, const Tx& tx, uint32_t value, uint32_t results) {
    // Leaving early spares the cost of formatting a line nobody receives.
    if (!is_heard(source))
        return;
    const std::string line = value_trace_line(
        tx, [value](std::ostream& os) { print_v2_register(os, smmuv3::v2::kSMMU_CBn_TLBSTATUS, value); }, results);
    // The pointer from c_str() is valid while the local string lives, which covers the call to
    // fire.
    source.fire(line.c_str());
}
}  // namespace

void trace_SMMU_CBn_TLBSTATUS_read(register_string_trace_t& source, const pv::ReadTransaction& tx, uint32_t value,
                                   uint32_t results) {
    trace_tlbstatus(source, tx, value, results);
}

void trace_SMMU_CBn_TLBSTATUS_write(register_string_trace_t& source, const pv::WriteTransaction& tx,
                                    uint32_t value, uint32_t results) {
    trace_tlbstatus(source, tx, value, results);
}

}  // namespace SMMU
