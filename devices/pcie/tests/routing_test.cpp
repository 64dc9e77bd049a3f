// Configuration, memory and ID routing through the real bus path: a master and a decoder, the
// host-to-PCIe bridge, a root port, a switch and endpoint doubles.
#include <gtest/gtest.h>

#include "pcie_rig.h"

using namespace rig;

TEST(Routing, EcamReachesEveryFunctionAndUnclaimedReadsAllOnes) {
    Fabric f;
    f.start();
    f.program();
    struct Case {
        uint32_t bus, dev, reg;
        uint32_t expect;
    } cases[] = {
        {0, 0, 0x00, 0x0DEF1DE2}, // root port
        {1, 0, 0x00, 0x0DEF1DE2}, // switch upstream
        {2, 0, 0x00, 0x0DEF1DE2}, // switch downstream
        {3, 0, 0x00, 0xE0001DE2}, // endpoint below the switch
        {3, 1, 0x00, 0xE0011DE2},
        {0, 3, 0x00, 0xE0031DE2}, // endpoint on the host's own bus
        {0, 0, 0x18, 0x00030100},
        {2, 0, 0x18, 0x00030302},
        {3, 0, 0x10, 0x50000000},
        {3, 2, 0x00, 0xFFFFFFFF}, // no device: all ones below a bridge
        {0, 5, 0x00, 0xFFFFFFFF}, // no device on the host's bus
        {9, 0, 0x00, 0xFFFFFFFF}, // no bridge claims the bus
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.r32(ecam(c.bus, c.dev, 0, c.reg)), c.expect) << c.bus << ":" << c.dev << " reg " << c.reg;
}
