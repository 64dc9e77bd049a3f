#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "huvelog/huve_logger.h"
#include "mfw/huve_base.h"
#include "vp_testing/child_process.h"

namespace {

using HUVE2Logger::HUVELogger;

TEST(HUVELogger, ANullTargetIsRefusedAndNoLogIsMade) {
    try {
        HUVELogger logger(nullptr, "HUVElog-none", "");
        FAIL() << "no exception";
    } catch (const HUVE2Logger::HUVELoggerException& e) {
        EXPECT_STREQ(e.what(), "Uninitialised HUVE object");
    }
}

// Calls reach the target with their arguments and come back with its results; each is
// numbered in the log, which is complete once the logger goes.
TEST(HUVELogger, ForwardsEveryCallAndLogsItWithItsNumberAndStatus) {
    vp_testing::TempDir dir;
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    mfw::HUVEBase target;
    std::string path;
    {
        HUVELogger logger(&target, "HUVElog-top.uart", "");
        path = dir.path() + "/" + logger.logPath();
        EXPECT_EQ(logger.logPath(), "HUVElog-top.uart-" + std::to_string(::getpid()) + ".xml");
        uint32_t rev = 9;
        EXPECT_EQ(logger.ObtainInterface("vrtapi.HUVE2", 0, &rev), &logger); // the debugger stays on the logger
        EXPECT_EQ(rev, 0u);
        EXPECT_EQ(logger.HUVEBptClear(7), target.HUVEBptClear(7));
        uint32_t mode = 99, direct = 98;
        EXPECT_EQ(logger.HUVEExecGetMode(&mode), target.HUVEExecGetMode(&direct));
        EXPECT_EQ(logger.HUVEGetPC(), target.HUVEGetPC());
        EXPECT_EQ(logger.callCount(), 4u);
    }
    ASSERT_EQ(::chdir(here), 0);
    const std::string log = vp_testing::TempDir::read(path);
    EXPECT_EQ(log.find("<?xml"), 0u) << log;
    const struct {
        const char* part;
    } parts[] = {{"<HUVELog version=\"HUVE 2.0\" name=\"HUVElog-top.uart\">"}, {"<HUVE_ObtainInterface callNo=\"1\""},
                 {"<HUVEBptClear callNo=\"2\" thread=\""}, {"<HUVEBptClear_return callNo=\"2\""},
                 {"<HUVEExecGetMode callNo=\"3\""}, {"<HUVEGetPC callNo=\"4\""}, {"</HUVELog>\n"}};
    for (const auto& p : parts) EXPECT_NE(log.find(p.part), std::string::npos) << p.part << "\n" << log;
    EXPECT_NE(log.find("<return>" + std::to_string(target.HUVEBptClear(7)) + "</return>"), std::string::npos) << log;
}

} // namespace
