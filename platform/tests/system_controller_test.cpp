// The board's system controller against the real binary: the board leaves its remap-clear output
// open, so a board told to use switch 8 has the reset's call to it reported by the framework.
#include <gtest/gtest.h>

#include <string>

#include "vp_testing/child_process.h"

namespace {

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(SystemController, SwitchEightDrivesTheOpenRemapClearAtReset) {
    const std::string report = "*** Call to undefined behaviour:\n";
    const std::string port = "Quorvel_Top.board.sys_ctrl.remap_clear.setValue";
    struct Case {
        const char* useS8;
        size_t reports;
    } cases[] = {{"0", 0}, {"1", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.useS8);
        const vp_testing::ChildResult r =
            vp_testing::runPlatform({"--simlimit", "0.001", "-C", std::string("board.sys_ctrl.use_s8=") + c.useS8});
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(occurrences(r.err, report), c.reports) << r.err;
        // The report names the port the call went to.
        EXPECT_EQ(occurrences(r.out, "PeerConnector: " + port + "("), c.reports) << r.out.substr(0, 4000);
    }
}

} // namespace
