// Virtio block traffic across a checkpoint: a python3 debugger stops a stand-in core's program
// at a breakpoint after four of its eight sector writes, saves every instance through the debug
// server and ends the run; a new platform restores the checkpoint and the remaining writes
// complete on the device as the checkpoint left it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "vp_testing/child_process.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(VirtioCheckpoint, BlockTrafficSavedMidwayCompletesAfterTheRestore) {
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
        {vp_testing::sourceDir() + "/platform/tests/peers/virtio_checkpoint.py", vp_testing::buildDir(),
         dir.file("core.elf"), dir.file("disk.img"), dir.path()},
        o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The first run stopped mid-traffic, with half of the sectors written.
    EXPECT_TRUE(has(r.out, "stopped after 4\nsaved []\nfirst run [0, 1, 2, 3]\n")) << r.out << r.err;
    // The device's registers and its live queue are members of the stream, beside its header.
    EXPECT_TRUE(has(r.out, "virtioblockdevice stream ['component', 'preconditions', 'queues', 'registers', 'version'] "
                           "queue ['available_index', 'queue_addr', 'queue_size', 'used_index']\n"))
        << r.out << r.err;
    EXPECT_TRUE(has(r.out, "virtio_p9 stream ['component', 'preconditions', 'queues', 'registers', 'version'] queue []\n"))
        << r.out << r.err;
    // The restored run went on from there and wrote the rest.
    EXPECT_TRUE(has(r.out, "restored exit 0\n"
                           "virtio: restored after 4\n"
                           "virtio: eight sectors written\n"
                           "Demo done.\n"
                           "image [0, 1, 2, 3, 4, 5, 6, 7]\n"))
        << r.out << r.err;
}

} // namespace
