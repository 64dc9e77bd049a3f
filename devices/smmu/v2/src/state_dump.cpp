/*
 * Writes the SMMU's state as aligned text: the address map, the global registers, the optional
 * tables and errata, then the context banks. A register line is made of a name, the current value,
 * a pattern of the fixed bits and the decoded fields. The helpers at the top produce the first
 * three columns, and the printers of register_printers.h add the text. print_state joins the
 * global part and the banks, while the bank functions can also be called alone.
 */
#include "smmuv2/state_dump.h"

#include <iomanip>

#include "smmu/page_table_identifier.h"
#include "smmuv2/context_banks.h"
#include "smmuv2/register_printers.h"
#include "vqm/printers.h"

namespace SMMU {

namespace {

const char kDashes[] = "-------------------------";

// A register's value, its fixed bits ('-' for a writable one) and a blank each.
std::ostream& value_and_pattern(std::ostream& os, unsigned width, uint64_t value, uint64_t pattern_mask,
                                uint64_t fixed_values) {
    // Any width other than 64 is shown as 32 bits, with the upper half of the value cut off.
    if (width == 64)
        print_hex64(os, Hex64{value});
    else
        printHex32(os, Hex32{uint32_t(value)});
    os << " ";
    return print_masked_bits_u64(os, MaskedBits64{fixed_values, pattern_mask, width}) << " ";
}

// The name in a field of `columns`, then " : ".
std::ostream& name_field(std::ostream& os, const char* name, int columns, std::ios::fmtflags side) {
    // The alignment flag would stay on the stream, so the flags are saved and put back; setw
    // affects just the next output. A name longer than the field is not cut, it pushes the later
    // columns to the right.
    const std::ios::fmtflags flags = os.flags();
    os.setf(side, std::ios::adjustfield);
    os << std::setw(columns) << name;
    os.flags(flags);
    return os << " : ";
}

// One global register: the name in 19 columns, its value, its fixed bits and its text.
template <class Print>
void register_line(std::ostream& os, const char* name, unsigned width, uint64_t value, uint64_t pattern_mask,
                   uint64_t fixed_values, Print&& print) {
    // 19 columns and " : " make 22 characters, the length of the padded labels such as "PAGESIZE
    // : ", so both kinds of line align.
    value_and_pattern(name_field(os, name, 19, std::ios::left), width, value, pattern_mask, fixed_values);
    print(os, value);
    os << "\n";
}

// always_fixed adds bits to the ones the cell itself preserves. The value shown for them still
// comes from the cell's preserved_value().
void cell_line(std::ostream& os, const char* name, const smmuv3::register_storage_t& cell, uint64_t always_fixed,
               std::ostream& (*print)(std::ostream&, uint64_t)) {
    register_line(os, name, cell.width(), cell.get(), cell.preserved() | always_fixed, cell.preserved_value(),
                  print);
}

// Adapts a 32-bit printer to the 64-bit signature of cell_line. The printer is a template argument
// because a plain function pointer, which cell_line takes, cannot carry a captured one.
template <std::ostream& (*Print)(std::ostream&, uint32_t)>
std::ostream& as_u32(std::ostream& os, uint64_t v) {
    return Print(os, uint32_t(v));
}

void address_line(std::ostream& os, const char* label, uint64_t value) {
    print_hex64(os << label, Hex64{value}) << "\n";
}

}  // namespace

std::ostream& print_global_state(std::ostream& os, const register_file_t& file, uint32_t) {
    const plain_stream_format_t plain(os);
    // num_pages is widened before the multiplication so that the product is formed in 64 bits. g
    // is the size of the global half, and the context banks take a second half of equal size. With
    // 16 pages of 0x1000 at base 0x10000000, g is 0x10000, SMMU_CB_BASE 0x10010000 and SMMU_TOP
    // 0x1001FFFF.
    const uint64_t p = file.page_size(), b = file.smmu_base(), g = uint64_t(file.num_pages()) * p;
    os << "Global state\n" << kDashes << "\n";
    os << "PAGESIZE            : " << std::dec << p << "\n";
    os << "NUMPAGE             : " << std::dec << file.num_pages() << "\n";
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
    // The ID registers are plain words without a cell, so the complete mask is given here and the
    // fixed value is 0. A mask of all ones, as for SMMU_IDR3, leaves no bit marked writable.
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

    if (file.ssd_index_bits() != 0)
        file.ssdr.print(os << "SSDR Table\n" << kDashes << "\n");
    // Bit 27 of SMMU_IDR0 reports stream matching. Without it the table is left out of the dump.
    if ((file.SMMU_IDR0 >> 27) & 1u)
        file.stream_mapping_table.print(os << "Stream Mapping Table\n" << kDashes << "\n");
    // Counts the errata printed so far. The heading appears with the first one, so a model with
    // none prints no heading, and each fourth name ends a row.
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
    // Ends a row that is not full: six errata give a row of four and a row of two closed here,
    // while eight have already ended theirs in the loop.
    if (shown % 4)
        os << "\n";
    return os;
}

namespace {

// One bank register, the name right-aligned in 30 columns; the caller writes the text.
std::ostream& bank_line(std::ostream& os, const char* name, unsigned width, uint64_t value, uint64_t pattern_mask,
                        uint64_t fixed_values) {
    return value_and_pattern(name_field(os, name, 30, std::ios::right), width, value, pattern_mask, fixed_values);
}

// Serves registers held in a cell, taking width, value and fixed bits from it. The overload above
// is for values computed or masked by the caller.
std::ostream& bank_line(std::ostream& os, const char* name, const smmuv3::register_storage_t& cell,
                        uint64_t always_fixed = 0) {
    return bank_line(os, name, cell.width(), cell.get(), cell.preserved() | always_fixed, cell.preserved_value());
}

// Does not go through bank_line, because the TTBR printer writes the value and the fixed bits
// itself.
void ttbr_line(std::ostream& os, const char* name, const smmuv3::register_storage_t& cell) {
    print_SMMU_CBn_TTBR_with_preserved_bits(name_field(os, name, 30, std::ios::right), cell.get(), cell.preserved(),
                                            cell.preserved_value())
        << "\n";
}

}  // namespace

std::ostream& context_bank_t::print_state(std::ostream& os, uint32_t flags) const {
    const plain_stream_format_t plain(os);
    // A bank that does not exist has no meaningful registers, so one line replaces the whole
    // block.
    if (!exists())
        return print_context_id(index_, os << "non-existent context bank ") << "\n";
    print_context_id(index_, os << "Context bank ") << "\n" << kDashes << "\n";
    os << (is_non_secure() ? "World : non-secure" : "World: secure") << "\n";
    // Bit 28 of IDR0 reports nested translation. A bank with no environment attached counts as not
    // nested, and a stage 2 only bank is reported as such whatever this bit says.
    const bool nested = env_ && ((env_->idr0 >> 28) & 1u);
    const bool stage2_only = is_stage2_only();
    os << (stage2_only ? "Stages: supports stage2 only"
                       : nested ? "Stages: supports nested translations" : "Stages: supports stage 1 only")
       << "\n";

    // The tags: format, hypervisor or EL3 context, ASID and VMID, then the TLB tags of the stages.
    const bool hyp = is_hypervisor_context(), el3 = is_el3_context();
    os << "Tags  :" << (rw64() ? " v8" : " v7") << (hyp ? " hyp" : "") << (el3 ? " el3" : "");
    // Hypervisor and EL3 contexts are shown without ASID and VMID. For the others, a stage 2 bank
    // (type 0) shows just its VMID.
    if (!hyp && !el3) {
        if (type() != 0)
            os << " asid:" << asid();
        os << " vmid:" << vmid();
    }
    // The first tag belongs to the stage the bank itself translates: 2 for type 0, otherwise 1. A
    // nested bank (type 3) adds its stage 2 tag in brackets.
    print_tlb_tag(translation_regime_key(type() == 0 ? 2 : 1), os << " ");
    if (type() == 3)
        print_tlb_tag(translation_regime_key(2), os << " [") << "]";
    os << "\n";

    const bool v8 = env_ && env_->version == 8;
    // In this and the following lines bank_line is an argument of the printer, so it runs first
    // and its name, value and pattern come before the decoded text.
    print_SMMU_CBARn(bank_line(os, "SMMU_CBARn", cbar), uint32_t(cbar.get())) << "\n";
    // The mask is 0xFFFFFFFC: bits 31 to 2 are shown as fixed, in addition to any the cell
    // preserves.
    if (v8)
        print_SMMU_CBA2Rn(bank_line(os, "SMMU_CBA2Rn", cba2r, ~uint64_t(3) & 0xFFFFFFFFu), uint32_t(cba2r.get()))
            << "\n";
    print_SMMU_CBFRSYNRAn(bank_line(os, "SMMU_CBFRSYNRAn", cbfrsynra, 0x80000000u), uint32_t(cbfrsynra.get()))
        << "\n";
    if (v8 && !stage2_only)
        print_SMMU_CBn_IPAFAR(bank_line(os, "SMMU_CBn_IPAFAR", ipafar, 0xFFFF000000000000ull), ipafar.get()) << "\n";
    print_SMMU_CBn_FSYNR1(bank_line(os, "SMMU_CBn_FSYNR1", 32, fsynr1.get(), 0xFFFFFFFFu, 0), uint32_t(fsynr1.get()))
        << "\n";
    print_SMMU_CBn_FSYNR0(bank_line(os, "SMMU_CBn_FSYNR0", fsynr0, 0xFF00F080u), uint32_t(fsynr0.get())) << "\n";
    print_SMMU_CBn_FAR(bank_line(os, "SMMU_CBn_FAR", far), far.get()) << "\n";

    // FSR as software would find it, with the format the bank uses on the later version.
    const bool squash = flags & kSquashStallFlag;
    // The two masks differ in bit 30, the stall status SS, which kSquashStallFlag hides from the
    // output. The stored register is not changed.
    uint32_t shown = uint32_t(fsr.get()) & (squash ? 0x800007FEu : 0xC00007FEu);
    // Bits 10 and 9 are replaced by the bank's current format. A stored 0x40000002 with format 2
    // is shown as 0x40000402, or as 0x00000402 when SS is squashed.
    if (v8)
        shown = (shown & ~0x600u) | ((translation_format() & 3u) << 9);
    print_SMMU_CBn_FSR(bank_line(os, "SMMU_CBn_FSR", 32, shown, 0x3FFFF801u, 0), shown)
        << (squash ? " (SS squashed to zero)\n" : "\n");

    // Memory attributes and CONTEXTIDR belong to stage 1, so a stage 2 only bank skips them, and
    // TTBR1 further down as well.
    if (!stage2_only) {
        print_SMMU_CBn_NMRR_MAIR1(bank_line(os, "SMMU_CBn_NMRR_MAIR1", nmrr_mair1), uint32_t(nmrr_mair1.get()))
            << "\n";
        print_SMMU_CBn_PRRR_MAIR0(bank_line(os, "SMMU_CBn_PRRR_MAIR0", prrr_mair0), uint32_t(prrr_mair0.get()))
            << "\n";
        print_SMMU_CBn_CONTEXTIDR(bank_line(os, "SMMU_CBn_CONTEXTIDR", contextidr), uint32_t(contextidr.get()))
            << "\n";
    }
    // The layout of TTBCR depends on the register width and type of the bank, which is why both
    // are passed along with the value.
    print_SMMU_CBn_TTBCR_of_bank(uint32_t(ttbcr.get()), bank_line(os, "SMMU_CBn_TTBCR", ttbcr), rw64(), type())
        << "\n";
    ttbr_line(os, "SMMU_CBn_TTBR0", ttbr0);
    if (!stage2_only)
        ttbr_line(os, "SMMU_CBn_TTBR1", ttbr1);
    if (v8)
        print_SMMU_CBn_TTBCR2(bank_line(os, "SMMU_CBn_TTBCR2", ttbcr2, 0xBFFC3F88u), uint32_t(ttbcr2.get())) << "\n";
    print_SMMU_CBn_ACTLR(bank_line(os, "SMMU_CBn_ACTLR", actlr), uint32_t(actlr.get())) << "\n";
    print_SMMU_CBn_SCTLR_Stage1(bank_line(os, "SMMU_CBn_SCTLR", sctlr), uint32_t(sctlr.get())) << "\n";
    return os;
}

// Banks that do not exist are skipped without a message, unlike in print_bank, where the caller
// asked for one by number.
std::ostream& context_banks_t::print_banks(std::ostream& os, uint32_t flags) const {
    for (const context_bank_t& b : banks)
        if (b.exists())
            b.print_state(os, flags);
    return os;
}

std::ostream& context_banks_t::print_bank(std::ostream& os, unsigned bank, uint32_t flags) const {
    // The bound is tested before the array is indexed, so any number may be passed in.
    if (bank < kContextBankCount && banks[bank].exists())
        return banks[bank].print_state(os, flags);
    const plain_stream_format_t plain(os);
    os << "<ERROR context bank ";
    // print_context_id gets a 16-bit number here. A larger one would be cut, 0x10003 showing up as
    // 3, so it is printed in decimal instead.
    if (bank <= 0xFFFF)
        print_context_id(uint16_t(bank), os);
    else
        os << "context_id:" << std::dec << bank;
    return os << " doesn't exist!>\n";
}

// Flags of 0 leave kSquashStallFlag unset.
std::ostream& print_state(std::ostream& os, register_file_t& file) {
    print_global_state(os, file, 0);
    return file.print_context_banks(os, 0);
}

}  // namespace SMMU
