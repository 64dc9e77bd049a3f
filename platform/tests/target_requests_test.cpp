// Loads, breakpoints, start addresses, dumps and listings on the platform
// as built today (no processor targets yet), run against the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {


using vp_testing::ChildResult;
using vp_testing::runPlatform;
using vp_testing::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TargetRequests, WithoutCoresEveryRequestIsAWarningAndTheRunGoesOn) {
    TempDir dir;
    dir.write("app.elf", "image");
    ChildResult r = runPlatform({"-a", dir.file("app.elf"), "--data", dir.file("app.elf") + "@0x100", "-b", "0x400",
                                 "--start", "0x8000", "--dump", dir.file("d.bin") + "@0,16", "--simlimit", "0.001"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string all = r.out + r.err;
    for (const std::string& text :
         {"load application failed: '" + dir.file("app.elf") + "': no instance found to load application",
          "load data failed: '" + dir.file("app.elf") + "': no instance found to load data",
          std::string("breakpoint error: platform has no core to set breakpoint"),
          std::string("set start PC error: platform has no core to set PC"),
          std::string("memory dump error: --dump: model has no core")})
        EXPECT_TRUE(contains(all, text)) << text << "\n" << all;
    EXPECT_TRUE(contains(all, "Simulated time has been exceeded")) << all;
}

TEST(TargetRequests, ListingsEndTheRunBeforeItStarts) {
    TempDir dir;
    ChildResult r = runPlatform({"--list-instances", "--simlimit", "0.001"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    const std::string sep = "#" + std::string(94, '-') + "\n";
    EXPECT_TRUE(contains(r.out, "# Instances:\n# Instance id: instance name (SW: y/n, component, type, version) : "
                                "description\n" + sep + sep))
        << r.out;
    EXPECT_FALSE(contains(r.out + r.err, "Simulated time has been exceeded"));

    ChildResult f = runPlatform({"--list-memory", "-o", dir.file("none/list.txt")});
    ASSERT_TRUE(f.exited);
    EXPECT_TRUE(contains(f.out + f.err, "list memory error: Fatal Error: Failed to open output stream " +
                                            dir.file("none/list.txt")))
        << f.out << f.err;
}

} // namespace
