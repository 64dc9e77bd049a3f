// A DMA copy through the system MMU on the whole board: a stand-in core program writes the page
// tables, the context descriptor and the stream table entries of the first DMA controller's
// channel 0 and turns css.smmu's translation on; a debugger starts the channel (DMAGO through the
// controller's debug instruction registers, with curl over HTTP); the core then finds every
// word at the physical pages the tables name.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string post(const std::string& port, const std::string& method, const std::string& params) {
    const std::string body = "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"" + method + "\",\"params\":" + params + "}";
    const vp_testing::ChildResult r =
        vp_testing::runChild("/usr/bin/curl", {"-s", "-m", "30", "--json", body, "http://127.0.0.1:" + port + "/"});
    return r.out + r.err;
}

std::string rscId(const std::string& list, const std::string& name) {
    const std::regex one("\"rscId\":([0-9]+),\"name\":\"" + name + "\"");
    std::smatch m;
    return std::regex_search(list, m, one) ? m[1].str() : "";
}

// Runs the copy; `extra` are further command-line arguments.
void copy_through_the_smmu(const std::vector<std::string>& extra) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult as =
        vp_testing::assembleCoreProgram("platform/tests/peers/dma_smmu_core.s", dir.file("core.elf"));
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    std::vector<std::string> args =
        vp_testing::withBoardDemoSettings({"-I", "-R", "-p", "-a", "css.cluster0.cpu0=" + dir.file("core.elf")});
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    vp_testing::ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty()) << platform.out();
    ASSERT_TRUE(platform.waitForOutput("dma: tables ready\n", std::chrono::milliseconds(60000))) << platform.out();

    const std::string list = post(port, "instanceRegistry_getList", "{\"instId\":0}");
    const std::regex named("\\{\"instId\":([0-9]+),\"instName\":\"component\\.[A-Za-z_.]*\\.dma133x4\\.dmac0\"\\}");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(list, m, named)) << list;
    const std::string inst = "{\"instId\":" + m[1].str();
    const std::string resources = post(port, "resource_getList", inst + "}");
    const std::string dbg0 = rscId(resources, "DBGINST0"), dbg1 = rscId(resources, "DBGINST1"),
                      cmd = rscId(resources, "DBGCMD");
    ASSERT_FALSE(dbg0.empty() || dbg1.empty() || cmd.empty()) << resources;
    // DMAGO, Non-secure, channel 0, at the program's input address.
    post(port, "resource_write", inst + ",\"rscIds\":[" + dbg0 + "," + dbg1 + "],\"data\":[" +
                                     std::to_string(0xA2u << 16) + "," + std::to_string(0x40000000u) + "]}");
    post(port, "resource_write", inst + ",\"rscIds\":[" + cmd + "],\"data\":[0]}");

    const vp_testing::ChildResult r = platform.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "dma: tables ready\ndma: the copy landed where the tables say\nDemo done.\n")) << r.out;
    // No fault of the channel, and no event the system MMU refused.
    EXPECT_FALSE(has(r.out + r.err, "Error:")) << r.err.substr(0, 4000);
}

TEST(DmaSmmu, ACopyLandsWhereTheCoresPageTablesSay) { copy_through_the_smmu({}); }

// The largest sizes the cache parameters accept: the caches and the TLB are bounded, yet hold only
// what the copy puts in them.
TEST(DmaSmmu, ACopyThroughCachesOfTheLargestSizeLandsToo) {
    std::vector<std::string> sizes;
    for (const char* p : {"size_of_l1ste_cache", "size_of_ste_cache", "size_of_l1cd_cache", "size_of_cd_cache",
                          "size_of_tlb"}) {
        sizes.push_back("-C");
        sizes.push_back(std::string("css.smmu.") + p + "=0xFFFFFFFF");
    }
    copy_through_the_smmu(sizes);
}

} // namespace
