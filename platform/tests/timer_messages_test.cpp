// The generic watchdog's messages on a short run of the real binary begin with its own name,
// not its place in the board.
#include <gtest/gtest.h>

#include <string>

#include "vp_testing/child_process.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TimerMessages, TheWatchdogBeginsItsTextsWithItsName) {
    // Both texts come at the start. The bare board's first core waits at once, so a cycle limit
    // would never end the run; only simulated time bounds it, not the end of time.
    const vp_testing::ChildResult r =
        vp_testing::runPlatform({"-C", "css.generic_watchdog.diagnostics=1", "--simlimit", "0.001"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string all = r.out + r.err;
    EXPECT_TRUE(contains(all, "Quorvel_Top: generic_watchdog: device is configured Non-Secure\n")) << all;
    EXPECT_TRUE(contains(all, "Quorvel_Top: generic_watchdog: CounterInterface::setEnabled(0) has been invoked\n"))
        << all;
    EXPECT_FALSE(contains(all, "css.generic_watchdog:")) << all;
}

} // namespace
