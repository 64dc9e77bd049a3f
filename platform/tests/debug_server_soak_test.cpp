// The debug server of a running board under 50 clients at a time, for a minute: TCP,
// WebSocket and HTTP clients that come, call and go, a third in the middle of a call, some
// without closing (peers/debug_server_soak.py, a python3 client of the real platform).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "vp_testing/child_process.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Simulated time advances, every client that stays is answered, and at the end the process
// holds no more descriptors and threads than at the start, and no more allocated memory than
// after the first rounds (its resident memory, which keeps the allocator's busiest moment, is
// only told).
TEST(DebugServerSoak, FiftyClientsComeAndGoForAMinuteAndLeaveNothingBehind) {
    vp_testing::ChildOptions o;
    o.timeout = std::chrono::milliseconds(240000);
    // Debian's own python3 and the platform it starts; the soak is bounded to 60 s of rounds.
    const vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/python3",
        {vp_testing::sourceDir() + "/platform/tests/peers/debug_server_soak.py", vp_testing::buildDir(), "60"}, o);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* line : {"rounds ", "failures 0\n", "time advanced every round True\n",
                             "fds held True threads held True\n", "heap held steady True\n", "clients left registered 0\n",
                             "exit 0\n"})
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out << r.err;
    EXPECT_FALSE(has(r.out, " False\n")) << r.out;
}

} // namespace
