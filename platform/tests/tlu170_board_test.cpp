// The system MMUs on the whole board: a stand-in core program reads the product registers of
// css.smmu and css.dpu_smmu through their register windows.
#include <gtest/gtest.h>

#include <string>

#include "test_env.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TLU170Board, ACoreReadsTheProductRegistersOfBothSystemMmus) {
    vp_testing::TempDir dir;
    const ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("core.elf"), vp_testing::sourceDir() + "/platform/tests/peers/tlu170_core.s"});
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"-a", "css.cluster0.cpu0=" + dir.file("core.elf"), "--simlimit", "10"}), o);
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "tlu ok\nDemo done.\n")) << r.out;
    EXPECT_FALSE(has(r.out + r.err, "is a placeholder (TLU_170)")) << r.out << r.err;
}

} // namespace
