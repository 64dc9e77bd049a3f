// The debug server's log lines as a reader of the process's standard output sees them.
#include "dbgsrv/oniv_log.h"

#include <gtest/gtest.h>

#include <string>

using namespace oniv;

TEST(OnivLog, EveryLevelGoesToStandardOutputWholeAndAsTheCallerEndedIt) {
    const OnivLogger server("framework.TcpServer");
    const OnivLogger unnamed("");
    const std::string longText(3000, 'x');
    testing::internal::CaptureStdout();
    onivLogError(server, "%s\n", longText.c_str());
    onivLogWarning(server, "bell \a and\nthe next line, not ended");
    onivLogInfo(unnamed, "info %d\n", 7);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "onivLogError: framework.TcpServer " + longText + "\n" +
                       "onivLogWarning: framework.TcpServer bell \\x07 and\nthe next line, not ended" +
                       "onivLogInfo:  info 7\n");
}
