// The board's UARTs and telnet terminals as the platform lists them.
#include <gtest/gtest.h>

#include <string>

#include "vp_testing/child_process.h"

TEST(SerialTerminals, TerminalsListTheirFiveParameters) {
    vp_testing::ChildResult r = vp_testing::runPlatform({"-l"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* p : {"mode=telnet ", "start_telnet=1 ", "start_port=5000 ", "quiet=0 ", "terminal_command="})
        EXPECT_NE(r.out.find(std::string("board.terminal_uart0_board.") + p), std::string::npos) << p << "\n" << r.out;
    EXPECT_EQ(r.out.find("board.terminal_uart0_board.listen_address"), std::string::npos);
    EXPECT_NE(r.out.find("board.uart0.baud_rate=38400 "), std::string::npos);
}

// A baud rate whose 16-fold wraps to 0 in 32 bits, which the divisors cannot use, is replaced by
// the default, and the run goes on: one warning on standard output with the component notices,
// nothing on standard error, status 0. A 16-fold that wraps to anything else is used.
TEST(SerialTerminals, AnUnusableBaudRateIsReplacedWithAWarningAndTheRunGoesOn) {
    struct Case {
        const char* value;
        bool usable;
    } cases[] = {{"0", false}, {"268435456", false}, {"268435455", true}, {"268435457", true}, {"115200", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const vp_testing::ChildResult r =
            vp_testing::runPlatform({"--simlimit", "0.0001", "-C", std::string("board.uart0.baud_rate=") + c.value});
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.out.substr(0, 4000) << r.err;
        const std::string warning = std::string("Warning: Quorvel_Top: uart0: baud_rate ") + c.value +
                                    " is not usable (16 x baud_rate is 0 in 32 bits); using 38400\n";
        size_t said = 0;
        for (size_t at = r.out.find(warning); at != std::string::npos; at = r.out.find(warning, at + 1)) ++said;
        EXPECT_EQ(said, c.usable ? 0u : 1u) << r.out.substr(0, 4000);
        EXPECT_EQ(r.out.find("Error:"), std::string::npos) << r.out.substr(0, 4000);
        EXPECT_EQ(r.err.find("not usable"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("platform:"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("Simulated time has been exceeded"), std::string::npos) << r.out.substr(0, 4000);
    }
}
