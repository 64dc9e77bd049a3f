// The debug server's word form as a debugger that speaks it sees the platform (python3 sockets,
// OnivU64Json frames): requests that do not decode, to the registry and to the engine's
// instance that the simulation thread serves, and the words of the answers that do.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"
#include "vp_testing/sanitizers.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildProcess;
using vp_testing::ChildResult;

struct Session {
    ChildResult peer;     // what the debugger printed
    ChildResult platform; // the platform's own output
};

// The debugger's session with a platform started with `extra` options; a platform that writes
// much is read while the debugger runs, until `last` appears.
Session session(const std::vector<std::string>& extra, const std::string& last = std::string()) {
    ChildOptions po;
    po.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    po.timeout = std::chrono::milliseconds(110000 * vp_testing::kHangGuardScale);
    std::vector<std::string> args{"-I", "-p"};
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess platform(vp_testing::platformPath(), args, po);
    const std::string port = vp_testing::waitForServerPort(platform);
    EXPECT_FALSE(port.empty()) << platform.out();
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(100000 * vp_testing::kHangGuardScale);
    Session run;
    ChildProcess peer("/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/debug_words.py", port}, o);
    if (!last.empty()) {
        // Hang guards only (within the test's own bound): with the message log on, the start-up's
        // own requests (one for each trace source the board publishes, some 13 MB of log) come
        // first, which on a loaded host under the sanitizers takes minutes.
        EXPECT_TRUE(platform.waitForOutput(last, std::chrono::milliseconds(100000 * vp_testing::kHangGuardScale)))
            << last;
    }
    run.peer = peer.wait();
    platform.signal(SIGINT);
    run.platform = platform.wait();
    return run;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every request that does not decode is answered -177 with one text, whoever it was for, so
// its sender never waits for an answer that does not come. A client that asked for split
// numbers gets every number above 32 bits, its own request ids among them, in two halves.
TEST(DebugWords, RequestsThatDoNotDecodeAreAnsweredWhereverTheyGo) {
    const ChildResult r = session({}).peer;
    const std::string refused = " 0xe220000000000013 True True 0xffffffffffffff4f Received malformatted request. "
                                "Expecting optional id (NumberU64), mandatory method (String), optional params "
                                "(Object). []\n";
    EXPECT_EQ(r.out, "four 0" + refused + "four 1" + refused + "params past end" + refused + "version" + refused +
                         "ping 0xe220000000000005 True True 0x0 ['0xcd00000000000000']\n"
                         "missing 0xe22000000000000c True True 0xe11a Missing mandatory argument. "
                         "['0xb000000000000004', '0x1', '0x200000656d616e04', '0x200000656d616e04']\n"
                         "overrun 0xe22000000000000c True True 0xe11a Missing mandatory argument. "
                         "['0xb000000000000004', '0x1', '0x200000656d616e04', '0x200000656d616e04']\n"
                         "split {\"jsonrpc\":\"2.0\",\"id\":{\"__OnivU64H\":ME,\"__Oniv64L\":2},\"result\":"
                         "{\"ticks\":0,\"tickHz\":{\"__OnivU64H\":232,\"__Oniv64L\":3567587328},\"running\":false}}\n")
        << r.err;
    EXPECT_EQ(r.err, "");
}

// The message log of -i four times: each message the global instance routes, indented with its
// words; and the transport's line of each message it takes, on one line with hexadecimal
// comments. A message that does not decode is shown as far as it reads.
TEST(DebugWords, TheMessageLogShowsEachMessageIndentedWithItsWords) {
    const char* const missing = ", error:{code:57626 /*E_missing_mandatory_argument*/, message:\"Missing mandatory "
                                "argument.\", data:{name:\"name\"}}})\n";
    const Session run = session({"-i", "-i", "-i", "-i"}, missing);
    const std::string& out = run.platform.out;
    EXPECT_TRUE(has(out, "OnivGlobalInstance::onivHandleMessage: OnivMessage: {\n    jsonrpc: \"2.0\",\n    id: "))
        << out.substr(0, 4000);
    for (const char* part : {
             "\n    method: \"instance_ping\",\n    params: {\n        instId: 1\n    }\n}\nsize=9, "
             "data=0xe020000000000009, ",
             "\n    result: null\n}\nsize=5, data=0xe220000000000005, ",
             "OnivGlobalInstance::onivHandleMessage: OnivMessage: {\n(encoding error: invalid jsonrpc version)\n"
             "size=7, data=0xe021000000000007, ",
             "\n    error: {\n        code: -177 /*E_malformatted_request*/,\n        message: \"Received malformatted "
             "request. Expecting optional id (NumberU64), mandatory method (String), optional params (Object).\"\n    }\n}\n"
             "size=19, data=0xe220000000000013, ",
             "method:\"instance_ping\", params:(encoding error: object too long))\n",
             "method:\"instance_ping\", params:{instId:1}})\n",
         })
        EXPECT_TRUE(has(out, part)) << part;
    EXPECT_EQ(run.peer.err, "");
}

} // namespace
