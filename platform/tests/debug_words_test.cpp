// The debug server's word form as a debugger that speaks it sees the platform (python3 sockets,
// OnivU64Json frames): requests that do not decode, to the registry and to the engine's
// instance that the simulation thread serves, and the words of the answers that do.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildProcess;
using vp_testing::ChildResult;

// Every request that does not decode is answered -177 with one text, whoever it was for, so
// its sender never waits for an answer that does not come.
TEST(DebugWords, RequestsThatDoNotDecodeAreAnsweredWhereverTheyGo) {
    ChildOptions po;
    po.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    po.timeout = std::chrono::milliseconds(60000);
    std::vector<std::string> args{"-I", "-p"};
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    ChildProcess platform(vp_testing::platformPath(), args, po);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty()) << platform.out();
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(40000);
    const ChildResult r = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/debug_words.py", port}, o);
    platform.signal(SIGINT);
    platform.wait();
    const std::string refused = " 0xe220000000000013 True True 0xffffffffffffff4f Received malformatted request. "
                                "Expecting optional id (NumberU64), mandatory method (String), optional params "
                                "(Object). []\n";
    EXPECT_EQ(r.out, "four 0" + refused + "four 1" + refused + "params past end" + refused + "version" + refused +
                         "ping 0xe220000000000005 True True 0x0 ['0xcd00000000000000']\n"
                         "missing 0xe22000000000000c True True 0xe11a Missing mandatory argument. "
                         "['0xb000000000000004', '0x1', '0x200000656d616e04', '0x200000656d616e04']\n")
        << r.err;
    EXPECT_EQ(r.err, "");
}

} // namespace
