// The hang guard of the child-process helper: a child still running at its bound is killed, and
// the result names what it had written and what it was doing, so that a failure says why.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "vp_testing/child_process.h"

namespace {

using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(HangGuard, AKilledChildIsToldWithWhatItWroteAndWhatItRan) {
    struct Case {
        const char* script;
        std::size_t processes; // the child and those of its children shown below it
    };
    const Case cases[] = {
        {"echo out-so-far; echo err-so-far >&2; while :; do :; done", 1},
        // A child's own children are shown below it.
        {"sleep 600 & echo out-so-far; echo err-so-far >&2; wait", 2},
    };
    for (const Case& c : cases) {
        vp_testing::ChildOptions o;
        o.timeout = 1ms; // fires once the child has written both lines
        vp_testing::ChildProcess p("/bin/sh", {"-c", c.script}, o);
        ASSERT_TRUE(p.waitForOutput("err-so-far", 60s)) << c.script;
        const vp_testing::ChildResult r = p.wait();
        EXPECT_TRUE(r.timedOut) << c.script;
        EXPECT_FALSE(r.exited) << c.script;
        EXPECT_EQ(r.termSignal, SIGKILL) << c.script;
        // The streams themselves keep what the child wrote; the report follows on `err`.
        EXPECT_EQ(r.out, "out-so-far\n") << c.script;
        EXPECT_EQ(r.err.rfind("err-so-far\n", 0), 0u) << r.err;
        EXPECT_TRUE(contains(r.err, "[hang guard] /bin/sh -c " + std::string(c.script) + " was still running after 0 s; killed."))
            << r.err;
        EXPECT_TRUE(contains(r.err, "[hang guard] its standard output so far (11 bytes):\nout-so-far\n")) << r.err;
        EXPECT_TRUE(contains(r.err, "[hang guard] its standard error so far (11 bytes):\nerr-so-far\n")) << r.err;
        EXPECT_EQ(count(r.err, "), CPU used "), c.processes) << r.err;
        EXPECT_TRUE(contains(r.err, "/bin/sh -c " + std::string(c.script) + " ), CPU used ")) << r.err;
    }
}

TEST(HangGuard, AChildThatEndsInTimeHasNoReport) {
    const vp_testing::ChildResult r = vp_testing::runChild("/bin/sh", {"-c", "echo done; echo note >&2"});
    EXPECT_TRUE(r.exited);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "note\n");
}

} // namespace
