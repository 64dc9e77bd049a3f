// hostwire in the real platform over the whole board: a cluster core's program uses the side
// channel through the stand-in core's semihosting, the GPU's next-image job finds the
// interceptor's host-renderer functions, and a missing interceptor stops the start.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string interceptor() { return vp_testing::buildDir() + "/bin/test_interceptors/fake_interceptor.so"; }

std::string assemble(vp_testing::TempDir& dir, const std::string& source) {
    const ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("program.elf"), source});
    EXPECT_EQ(as.exitCode, 0) << as.out << as.err;
    return dir.file("program.elf");
}

ChildResult runBoard(vp_testing::TempDir& dir, std::vector<std::string> more) {
    ChildOptions o;
    o.workDir = dir.path();
    o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS"};
    o.setEnv["VQM_TRACE_BYPASS"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    std::vector<std::string> args = {"--plugin", vp_testing::buildDir() + "/bin/plugins/hostwire.so"};
    args.insert(args.end(), more.begin(), more.end());
    return vp_testing::runPlatform(vp_testing::withBoardDemoSettings(args), o);
}

std::string hex(const std::vector<uint64_t>& words, const std::string& tail) {
    std::string s;
    char b[3];
    for (uint64_t w : words)
        for (int i = 0; i < 8; ++i) {
            std::snprintf(b, sizeof b, "%02x", unsigned((w >> (8 * i)) & 0xFF));
            s += b;
        }
    for (unsigned char c : tail) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

} // namespace

TEST(HostwireBoard, ACoreProgramTalksOverTheSideChannel) {
    vp_testing::TempDir dir;
    const std::string elf = assemble(dir, vp_testing::sourceDir() + "/plugins/hostwire/tests/peers/side_channel_program.s");
    const ChildResult r = runBoard(dir, {"-a", "css.cluster0.cpu0=" + elf, "-C", "DEBUG.hostwire.interceptor=" + interceptor()});
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Reconciler plug-in '" + interceptor() + "' loaded and initialised [pid:")) << r.out;
    const std::string message = "twenty bytes, sent.\n";
    const std::string log = "fake interceptor: open 1\n"
                            "fake interceptor: channel 1 write 20 " + hex({}, message) + "\n"
                            "fake interceptor: channel 1 read 20 -> 20\n"
                            "fake interceptor: channel 1 close\n"
                            "fake interceptor: open 2\n";
    EXPECT_TRUE(has(r.out, log)) << r.out;
    // Target memory as the program left it: the results of its calls, then the echo.
    const std::size_t at = r.out.find("fake interceptor: channel 2 write 84 ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string dump = r.out.substr(at + 37, 168);
    uint64_t first = 0;
    for (int i = 7; i >= 0; --i)
        first = first << 8 | std::stoul(dump.substr(2 * i, 2), nullptr, 16);
    EXPECT_GT(first, 2u) << "a host descriptor is the handle";
    const uint64_t none = ~uint64_t(0);
    // open, write, read, close (r0 untouched), open again (the closed handle is free), plain.txt,
    // ":plugin", operation 0x20: the last three are the core's own answers.
    EXPECT_EQ(dump, hex({first, 20, 20, 2, first, none, none, none}, message));
    EXPECT_TRUE(has(r.out, "side channel program done\n")) << r.out;
}

TEST(HostwireBoard, TheGpuNextImageJobReachesTheInterceptor) {
    vp_testing::TempDir dir;
    const std::string elf = assemble(dir, vp_testing::sourceDir() + "/platform/tests/peers/gpu_job_program.s");
    // A next-image descriptor (request words 7 and 9, pointer 0x8000_0100, answer at
    // 0x8000_0300); the program's copy check compares two equal blocks.
    std::string image(0x320, '\0');
    const uint32_t words[] = {2, 8, 7, 9, 0x80000100u, 0, 0x80000300u, 0};
    std::memcpy(&image[0], words, sizeof words);
    for (int i = 0; i < 32; ++i)
        image[0x100 + i] = image[0x200 + i] = char(0x40 + i);
    std::ofstream(dir.file("job.bin"), std::ios::binary) << image;
    const ChildResult r = runBoard(dir, {"-a", "css.cluster0.cpu0=" + elf, "--data", "board.dram=" + dir.file("job.bin") + "@0x0",
                                         "-C", "DEBUG.hostwire.interceptor=" + interceptor()});
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "fake interceptor: hostRenderer_getAPIVersion\n")) << r.out;
    EXPECT_TRUE(has(r.out, "fake interceptor: egl_getNextImage 2147483904 7 9\n")) << r.out;
    EXPECT_TRUE(has(r.out, "gpu job ok\n")) << r.out;
}

TEST(HostwireBoard, WithoutAnInterceptorTheStartFails) {
    vp_testing::TempDir dir;
    const ChildResult r = runBoard(dir, {});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.out, "Serious use problem: hostwire plug-in instantiated without naming the interceptor "
                           "(DEBUG.Hostwire.interceptor=filename.so)\n"))
        << r.out;
    EXPECT_TRUE(has(r.out + r.err, "RegisterSimulation() call of plugin instance \"DEBUG.hostwire\" returned error "
                                   "HUVE_STATUS_GeneralError."))
        << r.err;
}
