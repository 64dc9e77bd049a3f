// The reconciler in the real platform: a cluster core's program plays the graphics shim through
// hostwire and the stand-in core's semihosting, and the reconciler writes the settings straight
// into the core's memory while the core waits in its read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

} // namespace
