/*
 * Prints the translation registers of a context bank as text for a table walk.
 * write_walk_commentary chooses the parts by the bank's type: stage 2 alone, stage 1 with stage 2
 * bypassed, or stage 1 followed by its stage-2 bank. Each part writer masks the control registers
 * before a register printer spells them out.
 */
#include "smmuv2/walk_commentary.h"

#include "smmuv2/printers.h"
#include "smmuv2/register_printers.h"

namespace SMMU {

namespace {

namespace layouts = smmuv3::v2_layouts;

constexpr const char* kNext = "\n    ";
constexpr uint32_t kEae = 0x80000000u;

// The masks keep only the bits each view reads; EAE is forced where the format implies it.
void stage2_part(std::ostream& os, const context_bank_t& b) {
    // Bits 1 and 2 print as set whatever the bank holds: a stored 0 shows as 6.
    print_SMMU_CBn_SCTLR_stage2(os, (uint32_t(b.sctlr.get()) & 0x0FEFE1F9u) | 6u) << kNext;
    const uint32_t tcr = uint32_t(b.ttbcr.get());
    if (b.cba2r.get() & 1u)
        print_v2_register(os, layouts::kSMMU_CBn_TTBCR_v8_stage2, (tcr & 0x77FFFu) | kEae);
    else
        print_v2_register(os, layouts::kSMMU_CBn_TTBCR_v7_stage2, (tcr & 0x3FDFu) | kEae);
    print_SMMU_CBn_TTBR(os << kNext, b.ttbr0.get()) << "\n";
}

void stage1_part(std::ostream& os, const context_bank_t& b) {
    print_SMMU_CBn_SCTLR_stage1(os, uint32_t(b.sctlr.get()) & 0x7FDFF7FFu);
    const uint32_t tcr = uint32_t(b.ttbcr.get());
    switch (b.descriptor_format()) {
    case 2:
        print_v2_register(os << kNext, layouts::kSMMU_CBn_TTBCR_v8, (tcr & 0x7FFF7FBFu) | kEae);
        print_SMMU_CBn_TTBCR2(os << kNext, uint32_t(b.ttbcr2.get()));
        break;
    case 1:
        print_v2_register(os << kNext, layouts::kSMMU_CBn_TTBCR_v7_long_descriptor, (tcr & 0x7FC77F87u) | kEae);
        break;
    default:
        // Here the mask drops bit 31, so EAE prints clear. The short format also has its own TTBR
        // layout, hence the return before the shared TTBR lines.
        print_v2_register(os << kNext, layouts::kSMMU_CBn_TTBCR_v7_short_descriptor, tcr & 0x40004037u);
        print_v2_register(os << "\n    0: ", layouts::kSMMU_CBn_TTBR_v7_short, b.ttbr0.get());
        print_v2_register(os << "\n    1: ", layouts::kSMMU_CBn_TTBR_v7_short, b.ttbr1.get());
        return;
    }
    print_SMMU_CBn_TTBR(os << "\n    0: ", b.ttbr0.get());
    print_SMMU_CBn_TTBR(os << "\n    1: ", b.ttbr1.get());
}

}  // namespace

void write_walk_commentary(std::ostream& os, const context_bank_t& bank, const context_bank_t* stage2) {
    const uint32_t cbar = uint32_t(bank.cbar.get());
    switch (bank.type()) {
    case 0:
        stage2_part(os << "st2only walk:-\n    ", bank);
        break;
    case 1:
        stage1_part(os << "st1_st2bypass walk:-\n    ", bank);
        print_v2_register(os << kNext, layouts::kSMMU_CBARn_Stage1_Stage2Bypass, cbar);
        if (bank.cba2r.get() & 1u)
            print_SMMU_CBA2Rn(os << kNext, uint32_t(bank.cba2r.get()));
        os << "\n";
        break;
    case 3:
        stage1_part(os << "st1_st2nested walk:-\n    ", bank);
        // Bits 23:18 are cleared for the nested layout, while the bypass case prints the whole
        // register.
        print_v2_register(os << kNext, layouts::kSMMU_CBARn_Stage1_Stage2Nested, cbar & ~0x00FC0000u);
        if (bank.cba2r.get() & 1u)
            print_SMMU_CBA2Rn(os << kNext, uint32_t(bank.cba2r.get()));
        os << "\n-----\n    ";
        // stage2 may be null; the separator is then followed by an empty line instead of
        // registers.
        if (stage2)
            stage2_part(os, *stage2);
        else
            os << "\n";
        break;
    default:
        // Nothing has been written for this type, so there is nothing to flush.
        return;
    }
    os << std::flush;
}

}  // namespace SMMU
