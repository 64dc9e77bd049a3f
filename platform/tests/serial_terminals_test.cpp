// The board's UARTs and telnet terminals as the platform lists them.
#include <gtest/gtest.h>

#include <string>

#include "vp_testing/child_process.h"

TEST(SerialTerminals, TerminalsListenOnLoopbackUnlessToldOtherwise) {
    vp_testing::ChildResult r = vp_testing::runPlatform({"-l"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("board.terminal_uart0_board.listen_address=127.0.0.1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("board.terminal_uart0_board.start_port=5000 "), std::string::npos);
    EXPECT_NE(r.out.find("board.uart0.baud_rate=38400 "), std::string::npos);

    r = vp_testing::runPlatform({"-l", "-C", "board.terminal_uart0_board.listen_address=0.0.0.0"});
    EXPECT_NE(r.out.find("board.terminal_uart0_board.listen_address=0.0.0.0 "), std::string::npos) << r.out << r.err;
}
