// A DMA controller of the PCIe add-on as a debugger finds it in the real platform (-I): its
// registers through the debug server's resource service, a channel started by writing the debug
// instruction registers, and its memory views, asked over HTTP with curl.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <thread>

#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

std::string post(const std::string& port, const std::string& method, const std::string& params) {
    const std::string body = "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"" + method + "\",\"params\":" + params + "}";
    const vp_testing::ChildResult r =
        vp_testing::runChild("/usr/bin/curl", {"-s", "-m", "30", "--json", body, "http://127.0.0.1:" + port + "/"});
    return r.out + r.err;
}

// The resource id of a register in a resource_getList answer, or "".
std::string rscId(const std::string& list, const std::string& name) {
    const std::regex one("\"rscId\":([0-9]+),\"name\":\"" + name + "\"");
    std::smatch m;
    return std::regex_search(list, m, one) ? m[1].str() : "";
}

TEST(DmaDebug, RegistersAndDebugInstructionsThroughTheDebugServer) {
    vp_testing::ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    std::vector<std::string> args = {"-I", "-p"};
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    const std::regex named("\\{\"instId\":([0-9]+),\"instName\":\"component\\.[A-Za-z_.]*\\.dma133x4\\.dmac0\"\\}");
    std::string list;
    std::smatch m;
    for (int i = 0; i < 200 && !std::regex_search(list, m, named); ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        list = post(port, "instanceRegistry_getList", "{\"instId\":0}");
    }
    ASSERT_FALSE(m.empty()) << list;
    const std::string inst = "{\"instId\":" + m[1].str();
    const std::string resources = post(port, "resource_getList", inst + "}");
    const std::string periph = rscId(resources, "periph_id_2"), cs0 = rscId(resources, "CS0"),
                      cpc0 = rscId(resources, "CPC0"), dbg0 = rscId(resources, "DBGINST0"),
                      dbg1 = rscId(resources, "DBGINST1"), cmd = rscId(resources, "DBGCMD");
    ASSERT_FALSE(periph.empty() || cs0.empty() || cpc0.empty() || dbg0.empty() || dbg1.empty() || cmd.empty())
        << resources;
    EXPECT_NE(post(port, "resource_read", inst + ",\"rscIds\":[" + periph + "]}").find("\"data\":[4]"),
              std::string::npos);
    // DMAGO for channel 0 at 0x80000000, non-secure as the add-on's manager is.
    const std::string go = std::to_string((0xA2u << 16) | (0u << 24));
    post(port, "resource_write", inst + ",\"rscIds\":[" + dbg0 + "," + dbg1 + "],\"data\":[" + go + "," +
                                     std::to_string(0x80000000u) + "]}");
    post(port, "resource_write", inst + ",\"rscIds\":[" + cmd + "],\"data\":[0]}");
    const std::string state = post(port, "resource_read", inst + ",\"rscIds\":[" + cs0 + "," + cpc0 + "]}");
    // Executing and non-secure, at the program counter the instruction gave.
    EXPECT_NE(state.find("\"data\":[" + std::to_string(0x200001) + "," + std::to_string(0x80000000u) + "]"),
              std::string::npos)
        << state;
    const std::string spaces = post(port, "memory_getMemorySpaces", inst + "}");
    EXPECT_NE(spaces.find("\"name\":\"s_mem\""), std::string::npos) << spaces;
    EXPECT_NE(spaces.find("\"name\":\"ns_mem\""), std::string::npos) << spaces;
    platform.signal(SIGINT);
    const vp_testing::ChildResult r = platform.wait();
    EXPECT_FALSE(r.timedOut);
}

} // namespace
