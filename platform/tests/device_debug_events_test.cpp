// A device's debug events on the whole board, against the engine's own run control: a python3
// debugger sets register breakpoints and event streams on the virtio block device, and the
// core's bus writes of its registers hit them while the demo's sector traffic runs.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "vp_testing/child_process.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A debugger peer of the platform running the block device's demo traffic on a fresh image.
vp_testing::ChildResult runDebugger(const std::string& peer) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult as =
        vp_testing::assembleCoreProgram("platform/tests/peers/virtio_block_core.s", dir.file("core.elf"));
    if (as.exitCode != 0) return as;
    {
        std::ofstream image(dir.file("disk.img"), std::ios::binary);
        image.seekp((1 << 20) - 1);
        image.put('\0');
    }
    vp_testing::ChildOptions o;
    o.timeout = std::chrono::milliseconds(110000);
    return vp_testing::runChild("/usr/bin/python3",
                                {vp_testing::sourceDir() + "/platform/tests/peers/" + peer, vp_testing::buildDir(),
                                 dir.file("core.elf"), dir.file("disk.img")},
                                o);
}

// A hit that stops holds the engine's simulated time midway through the traffic; with dontStop
// the same register's next breakpoint reports every notify of the demo, which then runs to its
// end. The device has no delete of its own: deleting the first breakpoint takes it off the
// register but is refused, so its id stays taken. A hit's fields are the register access's: no
// program counter, the direction and the value written.
TEST(RegisterBreakpoints, ABusWriteHitStopsTheEngineUnlessDontStop) {
    const vp_testing::ChildResult r = runDebugger("virtio_register_breakpoint.py");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string access = "ACCESS_DATA=[0] ACCESS_RW=w BPT_ID=";
    const std::string noPc = "PC=18446744073709551615 PC_SPACE_ID=18446744073709551615\n";
    EXPECT_TRUE(has(r.out, "set 0\nrun 0 running False midway True\nfields " + access + "0 " + noPc)) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "delete " + std::to_string(int32_t(0xE13B)) + " Failed to delete the breakpoint\nset 1\n"))
        << r.out << r.err;
    EXPECT_TRUE(has(r.out, "set 1\nrun 1 hits 8 dontStop True\nfields " + access + "1 DONTSTOP=True " + noPc +
                               "sectors [0, 1, 2, 3, 4, 5, 6, 7]\n"))
        << r.out << r.err;
}

// A counter stream with overflowStopSim asks the engine to stop before it sends the overflow's
// callback, so a debugger told of the overflow finds the stop already on its way; the routed
// messages of the server's log show the order.
TEST(CounterStreams, AnOverflowAsksTheEngineToStopBeforeItsCallback) {
    const vp_testing::ChildResult r = runDebugger("counter_overflow_stop.py");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "component.Quorvel_Top.board.virtioblockdevice -> framework.SimulationEngine simulationTime_stop\n"
                     "component.Quorvel_Top.board.virtioblockdevice -> client.counter ec_w\n"
                     "running False\n")
        << r.err;
}

} // namespace
