#include "smmuv2/state_dump.h"

#include <iomanip>

#include "smmuv2/register_printers.h"
#include "vqm/printers.h"

namespace SMMU {

namespace {

const char kDashes[] = "-------------------------";

// One register: the name in 19 columns, its value, its fixed bits ('-' for a writable one) and
// its text.
template <class Print>
void register_line(std::ostream& os, const char* name, unsigned width, uint64_t value, uint64_t pattern_mask,
                   uint64_t fixed_values, Print&& print) {
    const std::ios::fmtflags flags = os.flags();
    os << std::left << std::setw(19) << name << " : ";
    os.flags(flags);
    if (width == 64)
        print_hex64(os, Hex64{value});
    else
        printHex32(os, Hex32{uint32_t(value)});
    os << " ";
    print_masked_bits_u64(os, MaskedBits64{fixed_values, pattern_mask, width}) << " ";
    print(os, value);
    os << "\n";
}

void cell_line(std::ostream& os, const char* name, const smmuv3::register_storage_t& cell, uint64_t always_fixed,
               std::ostream& (*print)(std::ostream&, uint64_t)) {
    register_line(os, name, cell.width(), cell.get(), cell.preserved() | always_fixed, cell.preserved_value(),
                  print);
}

template <std::ostream& (*Print)(std::ostream&, uint32_t)>
std::ostream& as_u32(std::ostream& os, uint64_t v) {
    return Print(os, uint32_t(v));
}

void address_line(std::ostream& os, const char* label, uint64_t value) {
    print_hex64(os << label, Hex64{value}) << "\n";
}

}  // namespace

std::ostream& print_global_state(std::ostream& os, const register_file_t& file, uint32_t) {
    const uint64_t p = file.page_size(), b = file.smmu_base(), g = uint64_t(file.numpage()) * p;
    os << "Global state\n" << kDashes << "\n";
    os << "PAGESIZE            : " << std::dec << p << "\n";
    os << "NUMPAGE             : " << std::dec << file.numpage() << "\n";
    address_line(os, "SMMU_BASE           : ", b);
    address_line(os, "SMMU_GLOBAL_SIZE    : ", g);
    address_line(os, "SMMU_TOP            : ", b + 2 * g - 1);
    address_line(os, "SMMU_GLOBAL_TOP     : ", b + g - 1);
    address_line(os, "SMMU_CB_BASE        : ", b + g);
    address_line(os, "SMMU_GR0_BASE       : ", b);
    address_line(os, "SMMU_GR1_BASE       : ", b + p);
    address_line(os, "SMMU_GID_BASE       : ", b + 2 * p);
    address_line(os, "SMMU_PM_BASE        : ", b + 3 * p);
    address_line(os, "SMMU_SSD_BASE       : ", b + 4 * p);

    cell_line(os, "SMMU_CR0", file.SMMU_CR0.cell, 0xF0000200u, as_u32<print_SMMU_CR0>);
    cell_line(os, "SMMU_SCR0", file.SMMU_sCR0.cell, 0xC0000A00u, as_u32<print_SMMU_SCR0>);
    cell_line(os, "SMMU_SCR1", file.SMMU_sCR1.cell, 0xE0000000u, as_u32<print_SMMU_SCR1>);
    register_line(os, "SMMU_IDR0", 32, file.SMMU_IDR0, 0x00008000u, 0, as_u32<print_SMMU_IDR0>);
    register_line(os, "SMMU_IDR1", 32, file.SMMU_IDR1, 0x0F006000u, 0, as_u32<print_SMMU_IDR1>);
    register_line(os, "SMMU_IDR2", 32, file.SMMU_IDR2, 0xFFFF8000u, 0, as_u32<print_SMMU_IDR2>);
    register_line(os, "SMMU_IDR3", 32, file.SMMU_IDR3, 0xFFFFFFFFu, 0, as_u32<print_SMMU_IDR3>);
    register_line(os, "SMMU_IDR6", 32, file.SMMU_IDR6, 0xFFFFFFFFu, 0, as_u32<print_SMMU_IDR6>);
    register_line(os, "SMMU_IDR7", 32, file.SMMU_IDR7, 0xFFFFFF00u, 0, as_u32<print_SMMU_IDR7>);
    cell_line(os, "SMMU_GFAR", file.SMMU_GFAR, 0xFFFE000000000000ull, print_SMMU_GFAR);
    cell_line(os, "SMMU_SGFAR", file.SMMU_SGFAR, 0xFFFE000000000000ull, print_SMMU_SGFAR);
    cell_line(os, "SMMU_GFSR", file.SMMU_GFSR, 0x7FFFFE00u, as_u32<print_SMMU_GFSR>);
    cell_line(os, "SMMU_SGFSR", file.SMMU_SGFSR, 0x7FFFFE00u, as_u32<print_SMMU_SGFSR>);
    cell_line(os, "SMMU_GFSYNR0", file.SMMU_GFSYNR0, 0xFFFF0080u, as_u32<print_SMMU_GFSYNR0>);
    cell_line(os, "SMMU_SGFSYNR0", file.SMMU_SGFSYNR0, 0xFFFF0081u, as_u32<print_SMMU_SGFSYNR0>);
    cell_line(os, "SMMU_GFSYNR1", file.SMMU_GFSYNR1, 0x80000000u, as_u32<print_SMMU_GFSYNR1>);
    cell_line(os, "SMMU_SGFSYNR1", file.SMMU_SGFSYNR1, 0x80000000u, as_u32<print_SMMU_SGFSYNR1>);
    register_line(os, "SMMU_GFSYNR2", 32, file.SMMU_GFSYNR2, 0xFFFFFFFFu, 0, as_u32<print_SMMU_GFSYNR2>);
    register_line(os, "SMMU_SGFSYNR2", 32, file.SMMU_SGFSYNR2, 0xFFFFFFFFu, 0, as_u32<print_SMMU_SGFSYNR2>);

    if (file.ssd_index_width() != 0)
        file.ssdr.print(os << "SSDR Table\n" << kDashes << "\n");
    if ((file.SMMU_IDR0 >> 27) & 1u)
        file.stream_mapping_table.print(os << "Stream Mapping Table\n" << kDashes << "\n");
    unsigned shown = 0;
    for (unsigned e = 0; e < rtl_bug_list_t::erratum_count; ++e) {
        const auto erratum = static_cast<rtl_bug_list_t::erratum_t>(e);
        if (!file.on(erratum))
            continue;
        if (shown == 0)
            os << "Implemented bugs\n" << kDashes << "\n";
        const std::ios::fmtflags flags = os.flags();
        os << std::left << std::setw(20) << rtl_bug_list_t::name_of(erratum);
        os.flags(flags);
        if (++shown % 4 == 0)
            os << "\n";
    }
    if (shown % 4)
        os << "\n";
    return os;
}

std::ostream& print_state(std::ostream& os, register_file_t& file) {
    print_global_state(os, file, 0);
    return file.print_context_banks(os, 0);
}

}  // namespace SMMU
