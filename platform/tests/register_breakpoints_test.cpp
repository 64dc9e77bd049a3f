// Register breakpoints of a device on the whole board, against the engine's own run control: a
// python3 debugger sets them on the virtio block device's QueueNotify, and the core's bus
// writes of it hit them while the demo's sector traffic runs.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "vp_testing/child_process.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A hit that stops holds the engine's simulated time midway through the traffic; with dontStop
// the same breakpoint reports every notify of the demo, which then runs to its end. A hit's
// fields are the register access's: no program counter, the direction and the value written.
TEST(RegisterBreakpoints, ABusWriteHitStopsTheEngineUnlessDontStop) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult as =
        vp_testing::assembleCoreProgram("platform/tests/peers/virtio_block_core.s", dir.file("core.elf"));
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    {
        std::ofstream image(dir.file("disk.img"), std::ios::binary);
        image.seekp((1 << 20) - 1);
        image.put('\0');
    }
    vp_testing::ChildOptions o;
    o.timeout = std::chrono::milliseconds(110000);
    const vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/python3",
        {vp_testing::sourceDir() + "/platform/tests/peers/virtio_register_breakpoint.py", vp_testing::buildDir(),
         dir.file("core.elf"), dir.file("disk.img")},
        o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string access = "ACCESS_DATA=[0] ACCESS_RW=w BPT_ID=0 ";
    const std::string noPc = "PC=18446744073709551615 PC_SPACE_ID=18446744073709551615 TYPE=register\n";
    EXPECT_TRUE(has(r.out, "set 0\nrun 0 running False midway True\nfields " + access + noPc)) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "set 0\nrun 1 hits 8 dontStop True\nfields " + access + "DONT_STOP=True " + noPc +
                               "sectors [0, 1, 2, 3, 4, 5, 6, 7]\n"))
        << r.out << r.err;
}

} // namespace
