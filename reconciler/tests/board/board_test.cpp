// The reconciler in the real platform: a cluster core's program plays the graphics shim through
// hostwire and the stand-in core's semihosting, and the reconciler writes the settings straight
// into the core's memory while the core waits in its read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ReconcilerBoard, ACoreProgramPlaysTheShim) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("program.elf"), vp_testing::sourceDir() + "/reconciler/tests/peers/shim_program.s"});
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    std::ofstream(dir.file("settings.ini")) << "hostwireLogLevel 2\ndirectTargetMemoryWrites 1\n";
    vp_testing::ChildOptions o;
    o.workDir = dir.path();
    o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS"};
    o.setEnv["VQM_TRACE_BYPASS"] = "1";
    o.setEnv["RECONCILER_SETTINGS_PATH"] = dir.file("settings.ini");
    o.setEnv["EGL_PLATFORM"] = "surfaceless";
    o.setEnv["LIBGL_ALWAYS_SOFTWARE"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    const vp_testing::ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"--plugin", vp_testing::buildDir() + "/bin/plugins/hostwire.so", "-C",
                                           "DEBUG.hostwire.interceptor=" RECON_MODULE, "-a",
                                           "css.cluster0.cpu0=" + dir.file("program.elf")}),
        o);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "INFO [RECONCILER] Reconciler revision ")) << r.out;
    EXPECT_TRUE(has(r.out, "[SHIM MSG]hello from the core\n")) << r.out;
    EXPECT_TRUE(has(r.out, "INFO [RECONCILER] Shim revision x\n")) << r.out;
    EXPECT_TRUE(has(r.out, "shim program ok\n")) << r.out;
}

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
uint32_t bits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// One call of the stream, as its record: length, pad, the message padded to 8 bytes.
void record(Bytes& stream, uint32_t type, const Bytes& payload) {
    Bytes m;
    put32(m, uint32_t(20 + payload.size()));
    put32(m, type);
    put32(m, 7);
    put64(m, 1);
    m.insert(m.end(), payload.begin(), payload.end());
    put32(stream, uint32_t(m.size()));
    put32(stream, 0);
    stream.insert(stream.end(), m.begin(), m.end());
    while (stream.size() % 8)
        stream.push_back(0);
}

// The clear-and-swap stream a target program sends, replayed by a core through semihosting and
// hostwire: the frame lands in the board's DRAM, in the buffer the swap names.
TEST(ReconcilerBoard, AClearedFrameLandsInDram) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("program.elf"), vp_testing::sourceDir() + "/reconciler/tests/peers/frame_program.s"});
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    const uint32_t width = 32, height = 16;
    const uint64_t frameBuffer = 0x80100000;
    Bytes stream, p;
    auto call = [&](uint32_t type, std::initializer_list<std::pair<int, uint64_t>> fields) {
        p.clear();
        for (const auto& f : fields)
            f.first == 8 ? put64(p, f.second) : put32(p, uint32_t(f.second));
        record(stream, type, p);
    };
    // Handles are the reconciler's first of each kind: display 1, context 1, surface 1; config 9
    // (RGBA8888, depth 24, stencil 8) is one llvmpipe serves.
    call(20, {{8, 0}});                                  // eglGetDisplay
    call(23, {{8, 1}, {8, 0}, {8, 0}});                  // eglInitialize
    call(10, {{8, 1}, {8, 9}, {8, 0}, {8, 0}});          // eglCreateContext
    call(13, {{8, 1}, {8, 9}, {8, 0x77}, {8, 0}});       // eglCreateWindowSurface
    call(24, {{8, 1}, {8, 1}, {8, 1}, {8, 1}});          // eglMakeCurrent
    call(73, {{4, bits(1.0f)}, {4, bits(0.0f)}, {4, bits(0.2f)}, {4, bits(0.6f)}}); // glClearColor
    call(72, {{4, 0x4000}});                             // glClear
    call(28, {{8, 1}, {8, 1}, {8, frameBuffer}, {4, width * height * 4}, {8, 0}, {8, 0}, {4, 32}, {4, height},
              {4, width}, {4, width}});                  // eglSwapBuffers
    put64(stream, 0);
    std::ofstream(dir.file("stream.bin"), std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                                  std::streamsize(stream.size()));
    std::ofstream(dir.file("settings.ini")) << "hostwireLogLevel 2\n";
    vp_testing::ChildOptions o;
    o.workDir = dir.path();
    o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS"};
    o.setEnv["VQM_TRACE_BYPASS"] = "1";
    o.setEnv["RECONCILER_SETTINGS_PATH"] = dir.file("settings.ini");
    o.setEnv["EGL_PLATFORM"] = "surfaceless";
    o.setEnv["LIBGL_ALWAYS_SOFTWARE"] = "1";
    o.setEnv["MESA_SHADER_CACHE_DISABLE"] = "true";
    o.timeout = std::chrono::milliseconds(60000);
    const vp_testing::ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings(
            {"--plugin", vp_testing::buildDir() + "/bin/plugins/hostwire.so", "-C",
             "DEBUG.hostwire.interceptor=" RECON_MODULE, "-a", "css.cluster0.cpu0=" + dir.file("program.elf"),
             "--data", "board.dram=" + dir.file("stream.bin") + "@0x0"}),
        o);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The core compares the frame it reads back through the mesh: the home node's cache holds
    // it, so a dump of the DRAM behind it would not show it yet.
    EXPECT_TRUE(has(r.out, "frame program ok\n")) << r.out << r.err;
}

} // namespace
