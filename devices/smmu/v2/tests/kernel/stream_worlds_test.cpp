// The stream mapping groups of each world as SMMU_SCR1.NSNUMSMRGO splits them, seen by a device
// whose stream is Secure, through the rig's register port and bus.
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

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
