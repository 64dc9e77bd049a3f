// The mesh's system cache as a debugger finds it in the real platform: its register listing
// against the reviewed one, and (-I) its own instance, its properties and its tables, asked over
// HTTP with curl.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "test_env.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

std::string post(const std::string& port, const std::string& method, const std::string& params) {
    const std::string body = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"" + method + "\",\"params\":" + params + "}";
    const vp_testing::ChildResult r =
        vp_testing::runChild("/usr/bin/curl", {"-s", "-m", "30", "--json", body, "http://127.0.0.1:" + port + "/"});
    return r.out + r.err;
}

// The entry registers with their fields (CACHE_SEL's method with its values), the data registers.
TEST(SystemCacheDebug, ListRegsShowsTheRegistersAndTheirFields) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult r = vp_testing::runPlatform({"--list-regs", "-o", dir.file("regs.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    std::stringstream listing;
    listing << std::ifstream(dir.file("regs.txt")).rdbuf();
    const std::string block = vp_testing::listedInstanceBlock(listing.str(), "Quorvel_Top.css.hln310.hln310_cache");
    ASSERT_FALSE(block.empty()) << listing.str().substr(0, 2000);
    EXPECT_EQ(block.find("list register error"), std::string::npos) << block;
    const std::string golden = e2e::dataFile("list_regs_system_cache.txt");
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(golden) << block;
        GTEST_SKIP() << "rewrote " << golden;
    }
    std::stringstream expected;
    expected << std::ifstream(golden).rdbuf();
    ASSERT_FALSE(expected.str().empty()) << golden;
    EXPECT_EQ(block, expected.str()) << "(after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites " << golden << ")";
}

TEST(SystemCacheDebug, InstanceAndTablesThroughTheDebugServer) {
    vp_testing::ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    std::vector<std::string> args = {"-I", "-p"};
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    // The server listens before the platform is built: the cache registers when it is configured.
    const std::regex named("\\{\"instId\":([0-9]+),\"instName\":\"component\\.Quorvel_Top\\.css\\.hln310\\.hln310_cache\"\\}");
    std::string list;
    std::smatch m;
    for (int i = 0; i < 200 && !std::regex_search(list, m, named); ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        list = post(port, "instanceRegistry_getList", "{\"instId\":0}");
    }
    ASSERT_FALSE(m.empty()) << list;
    const std::string target = "{\"instId\":" + m[1].str();
    const struct {
        const char* method;
        std::string params;
        const char* part;
    } cases[] = {
        // The engine's bridge attaches its adapter to the cache's own instance at init; the
        // adapter sets the other properties from the target description, the cache its name.
        {"instance_getProperties", target + "}", "\"componentName\":\"PVCache\""},
        {"instance_getProperties", target + "}", "\"componentType\":"},
        {"table_getList", target + "}", "{\"name\":\"Cache Content\",\"description\":\"Table view for the cache content\""},
        {"table_read", target + ",\"tableId\":0,\"index\":0}",
         "{\"index\":0,\"row\":{\"Data\":[0,0,0,0,0,0,0,0],\"Dirty\":false,\"NS\":false,\"PAddr\":0,\"Set\":0,"
         "\"Shared\":0,\"Valid\":false,\"Way\":0}}"},
        {"table_write", target + ",\"tableId\":0,\"records\":[{\"index\":0,\"row\":{\"Set\":1}}]}", "\"error\""},
    };
    for (const auto& c : cases) {
        const std::string answer = post(port, c.method, c.params);
        EXPECT_NE(answer.find(c.part), std::string::npos) << c.method << "\n" << answer;
    }
    // The board does not model the cache's state: a debugger may switch modelling on, never off
    // again (the write fails and the parameter keeps showing the state).
    const std::string resources = post(port, "resource_getList", target + "}");
    const std::regex modelled("\\{\"rscId\":([0-9]+),\"name\":\"cache_state_modelled\"");
    ASSERT_TRUE(std::regex_search(resources, m, modelled)) << resources;
    const std::string id = m[1].str();
    const struct {
        int write; // -1: read only
        bool refused;
        const char* value;
    } steps[] = {{-1, false, "[0]"}, {1, false, "[1]"}, {0, true, "[1]"}, {1, false, "[1]"}};
    for (const auto& s : steps) {
        if (s.write >= 0) {
            const std::string answer = post(port, "resource_write", target + ",\"rscIds\":[" + id + "],\"data\":[" +
                                                                        std::to_string(s.write) + "]}");
            EXPECT_EQ(answer.find("\"error\"") != std::string::npos, s.refused) << s.write << "\n" << answer;
        }
        const std::string read = post(port, "resource_read", target + ",\"rscIds\":[" + id + "]}");
        EXPECT_NE(read.find(std::string("\"data\":") + s.value), std::string::npos) << s.write << "\n" << read;
    }
    platform.signal(SIGINT);
    const vp_testing::ChildResult r = platform.wait();
    EXPECT_FALSE(r.timedOut);
}

} // namespace
