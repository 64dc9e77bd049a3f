// The stream mapping groups of each world, through the rig's register port and bus: as
// SMMU_SCR1.NSNUMSMRGO splits them, seen by a device whose stream is Secure, and in the extended
// form of a world whose EXIDENABLE the product holds.
#include <gtest/gtest.h>

#include "kernel/model_rig.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {


TEST(SMMUv2StreamWorlds, ANsnumsmrgoWriteMovesTheGroupsBetweenWorldsAtOnce) {
    dma_rig_t r;
    r.ssd = smmu_t::kSsdSecure;
    // Group 0 faults whatever matches it.
    r.steer(2u << 16);
    auto split = [&](uint32_t groups) { r.secure_reg(kSCR1, (r.secure_reg(kSCR1) & ~0xFF00u) | (groups << 8)); };
    split(48);
    r.put32(0x5010, 0);
    EXPECT_TRUE(r.dma_write(0x5010, 1));
    EXPECT_EQ(r.get32(0x5010), 1u) << "a Non-secure group: the Secure stream is unmatched and bypasses";
    // The route just cached rests on the split.
    split(0);
    EXPECT_TRUE(r.dma_write(0x5010, 2)) << "SMMU_sCR0.GFRE clear";
    EXPECT_EQ(r.get32(0x5010), 1u) << "a Secure group: the stream matches it and faults";
    EXPECT_EQ(r.secure_reg(kGFSR), 0x1u) << "SMMU_SGFSR.ICF";
    split(48);
    EXPECT_TRUE(r.dma_write(0x5010, 3));
    EXPECT_EQ(r.get32(0x5010), 3u);
}

// A product that holds SMMU_CR0.EXIDENABLE at 1: after every reset the Non-secure groups still
// match in their extended form (EXIDVALID and the 16-bit EXID), as software reads the bit.
TEST(SMMUv2StreamWorlds, GroupsOfAWorldWhoseExidenableIsHeldStayExtendedAfterReset) {
    product_choice_t c = dma_rig_t::choice();
    c.idr0 |= 1u << 8;  // EXIDS
    c.cr0_mask = c.cr0_value = 1u << 3;
    dma_rig_t r(c);
    // The rig's construction reset, then one more.
    for (int resets = 1; resets <= 2; ++resets) {
        if (resets == 2) {
            r.model->reset();
            r.reg(0, 0);
            r.reg(kGFSR, 0xFFFFFFFF);
        }
        ASSERT_EQ(r.reg(0) & (1u << 3), 1u << 3) << "the product holds EXIDENABLE";
        r.secure_reg(kSCR1, (r.secure_reg(kSCR1) & ~0xFF00u) | (48u << 8));  // every group Non-secure
        for (uint32_t g = 0; g < 48; ++g)
            r.reg(kS2CR0 + 4 * g, 0);  // EXIDVALID clear: no group takes part
        // Group 0: EXMASK 0, EXID 3, EXIDVALID; a fault context. VALID (bit 31) is clear, so in
        // the 15-bit form the group would take no part and the stream would bypass.
        r.reg(kSMR0, kStream);
        r.reg(kS2CR0, (2u << 16) | (1u << 10));
        r.put32(0x5010, 0);
        EXPECT_TRUE(r.dma_write(0x5010, 1)) << "SMMU_CR0.GFRE clear";
        EXPECT_EQ(r.get32(0x5010), 0u) << "the extended group matches and faults, after reset " << resets;
        EXPECT_EQ(r.reg(kGFSR), 0x1u) << "SMMU_GFSR.ICF, after reset " << resets;
    }
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
