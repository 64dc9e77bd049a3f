// The two control processors of the compute subsystem as the platform's register listing and
// its debug server (-I, asked over HTTP with curl) show them to a debugger.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

std::string post(const std::string& port, const std::string& method, const std::string& params) {
    const std::string body = "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"" + method + "\",\"params\":" + params + "}";
    const vp_testing::ChildResult r =
        vp_testing::runChild("/usr/bin/curl", {"-s", "-m", "30", "--json", body, "http://127.0.0.1:" + port + "/"});
    return r.out + r.err;
}

// The id of an instance in an instanceRegistry_getList answer, or "".
std::string instId(const std::string& list, const std::string& path) {
    const std::regex one("\\{\"instId\":([0-9]+),\"instName\":\"component\\.Quorvel_Top\\." +
                         std::regex_replace(path, std::regex("\\."), "\\.") + "\"\\}");
    std::smatch m;
    return std::regex_search(list, m, one) ? m[1].str() : "";
}

TEST(ControlProcessors, ListRegsShowsTheirFeaturesRegisterInAPseudoGroup) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult r = vp_testing::runPlatform({"--list-regs", "-o", dir.file("regs.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    std::stringstream listing;
    listing << std::ifstream(dir.file("regs.txt")).rdbuf();
    const std::string etfr =
        "## Register ETFR                           (   0id,   0bit, RO,   0lsb,   Simple) Extended Target Features\n";
    for (const char* instance : {"Quorvel_Top.css.scp", "Quorvel_Top.css.mcp"}) {
        const std::string block = vp_testing::listedInstanceBlock(listing.str(), instance);
        ASSERT_FALSE(block.empty()) << instance;
        EXPECT_NE(std::string::npos,
                  block.find("## targetFeatures.nrRegisterGroups=1\n"
                             "## All registers (groupId=HUVE_REG_ALLGROUPS, numRegs=1)\n" +
                             etfr +
                             "## Register Group 'ExtendedTargetFeatureRegisterGroup' (groupID=0, numRegs=1, "
                             "isPseudo=1, description='ExtendedTargetFeatureRegisterGroup')\n" +
                             etfr))
            << instance << ":\n"
            << block;
    }
}

// A filtered child's debug view lists what its parent's filter leaves: no fixed parameter, a
// re-defaulted one with the parent's default and, unless the user gave one, the parent's value.
TEST(ControlProcessors, FilteredChildrenThroughTheDebugServer) {
    vp_testing::ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    std::vector<std::string> args = {"-I", "-p", "-C", "css.scp.c1_pik.dynamic_off=0"};
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    const struct {
        const char* instance;
        const char* parameter;
        bool listed;
        const char* part; // of its resource record
        const char* value;
    } cases[] = {
        {"css.mcp.ROM", "size", false, nullptr, nullptr},
        {"css.mcp.ROM", "trapwrite", false, nullptr, nullptr},
        {"css.mcp.ROM", "model_blocklock", true, "\"defaultData\":[0]", "[0]"},
        {"css.mcp.ITCRAM", "size", false, nullptr, nullptr},
        {"css.mcp.clockWatcher", "diagnostics", false, nullptr, nullptr},
        {"css.mcp.reserved_Mem", "warning", false, nullptr, nullptr},
        {"css.mcp.ku101_uart0_mcp", "revision", false, nullptr, nullptr},
        {"css.scp.c0_pik", "num_cores", false, nullptr, nullptr},
        {"css.scp.c0_pik", "dynamic_off", true, "\"description\":\"Whether support DYNAMIC_OFF feature\"", "[1]"},
        {"css.scp.c1_pik", "dynamic_off", true, "\"defaultData\":[1]", "[0]"},
    };
    // The server listens before the platform is built: the control processors register late, in
    // no fixed order between them, so the list is read until every instance asked for is in it.
    std::string list;
    auto allListed = [&] {
        for (const auto& c : cases)
            if (instId(list, c.instance).empty()) return false;
        return true;
    };
    for (int i = 0; i < 500 && !allListed(); ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        list = post(port, "instanceRegistry_getList", "{\"instId\":0}");
    }
    for (const auto& c : cases) {
        const std::string id = instId(list, c.instance);
        ASSERT_FALSE(id.empty()) << c.instance << "\n" << list.substr(0, 2000);
        const std::string resources = post(port, "resource_getList", "{\"instId\":" + id + "}");
        std::smatch m;
        const std::regex record("\\{\"rscId\":([0-9]+),\"name\":\"" + std::string(c.parameter) +
                                "\"[^{]*\\{[^}]*\\}\\}");
        const bool found = std::regex_search(resources, m, record);
        EXPECT_EQ(found, c.listed) << c.instance << "." << c.parameter << "\n" << resources;
        if (!found || !c.listed)
            continue;
        EXPECT_NE(m[0].str().find(c.part), std::string::npos) << c.instance << "." << c.parameter << "\n" << m[0];
        const std::string read = post(port, "resource_read", "{\"instId\":" + id + ",\"rscIds\":[" + m[1].str() + "]}");
        EXPECT_NE(read.find(std::string("\"data\":") + c.value), std::string::npos)
            << c.instance << "." << c.parameter << "\n" << read;
    }
    platform.signal(SIGINT);
    const vp_testing::ChildResult r = platform.wait();
    EXPECT_FALSE(r.timedOut);
}

// The lines one block of the SCP sends, with the platform's prefix in front of its path cut off.
std::vector<std::string> blockLines(const std::string& out, const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        const std::size_t at = l.find(path);
        if (at != std::string::npos && (l.size() == at + path.size() || l[at + path.size()] == ':'))
            lines.push_back(l.substr(at + path.size()));
    }
    return lines;
}

// At diagnostics 4 both processors name themselves in their init lines by the name a debugger
// knows them by, the part after the compute subsystem's ":".
TEST(ControlProcessors, InitLinesNameEachProcessorByItsInstanceName) {
    const vp_testing::ChildResult r =
        vp_testing::runPlatform({"--cyclelimit", "100", "--simlimit", "0.001", "-C", "css.scp.diagnostics=4", "-C", "css.mcp.diagnostics=4"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    for (const char* name : {"scp", "mcp"})
        for (const char* line : {"::init() enter\n", "::init() leave\n"})
            EXPECT_NE(std::string::npos, r.out.find(std::string("\n") + name + line)) << name << line << r.out.substr(0, 4000);
    EXPECT_EQ(std::string::npos, r.out.find(":mcp::init()")) << r.out.substr(0, 4000);
}

// At diagnostics 4 the display and GPU blocks' reset reloads their clock words through the
// clock rules alone: each rule's report, and no access trace, as a firmware write would give.
TEST(ControlProcessors, DomainBlocksResetWithoutAccessTraces) {
    const vp_testing::ChildResult r = vp_testing::runPlatform(
        {"--cyclelimit", "100", "--simlimit", "0.001", "-C", "css.scp.gpu_pik.diagnostics=4", "-C", "css.scp.display_pik.diagnostics=4"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    const struct {
        const char* path;
        std::vector<std::string> reset;
    } blocks[] = {
        {"css.scp.gpu_pik",
         {"::reset() enter", ": GPUCLK_CTRL set to 0x1 (clksel: 1)", ": GPUCLK_DIV1 set to 0x1f (divider: 20)",
          ": GPUCLK_DIV2 set to 0x1f (divider: 20)", ": ACLKGPU_CTRL set to 0xf0 (divider: f, delay: 0)",
          "::reset() leave"}},
        {"css.scp.display_pik",
         {"::reset() enter", ": ACLKDP_CTRL set to 0x1 (clksel: 1)", ": ACLKDP_CTRL set to 0x1 (delay: 0)",
          ": M1CLK_DIV1 set to 0x1f (divider: 20)", ": M1CLK_DIV2 set to 0x1f (divider: 20)", "::reset() leave"}},
    };
    for (const auto& b : blocks) {
        std::vector<std::string> lines = blockLines(r.out, b.path);
        const auto enter = std::find(lines.begin(), lines.end(), "::reset() enter");
        ASSERT_NE(enter, lines.end()) << b.path << "\n" << r.out.substr(0, 4000);
        const auto leave = std::find(enter, lines.end(), "::reset() leave");
        ASSERT_NE(leave, lines.end()) << b.path;
        EXPECT_EQ(std::vector<std::string>(enter, leave + 1), b.reset) << b.path;
    }
}

} // namespace
