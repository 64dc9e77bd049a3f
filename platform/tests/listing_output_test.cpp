// The listings as tools read them, against the real binary: a listing goes to standard output
// among the run's reports, or alone into the -o file; several listings share one output file,
// the parameter listing comes alone, and a listing run builds its board as any run with the same
// settings.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"
#include "vp_testing/process_sockets.h"

namespace {

using vp_testing::ChildProcess;
using vp_testing::ChildResult;
using vp_testing::runPlatform;
using vp_testing::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first line of text that a report or a model's message would print ("" for none).
std::string firstReportLine(const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        for (const char* start : {"Info: ", "Warning: ", "Error: ", "In file: ", "In process: ", "WARNING: "})
            if (line.rfind(start, 0) == 0 || contains(line, "Listening for serial connection")) return line;
    return std::string();
}

const char* const kMemoryHeader =
    "## Memory space 'name' (id, DWARF id, canonical id) [minAddress..maxAdress], MAU in bits, flags, endianness : "
    "description\n";

TEST(ListingOutput, AListingGoesToStandardOutputOrAloneToTheOutputFile) {
    const std::string instances = TempDir::read(e2e::dataFile("list_instances.txt"));
    ASSERT_FALSE(instances.empty());
    struct Case {
        const char* option;
        const char* begins;   // the listing's first line
    };
    const Case cases[] = {
        {"--list-instances", "# Instances:\n"},
        {"--list-memory", kMemoryHeader},
        {"--list-regs", "#----"},
        {"--check-regs", "#----"},
    };
    const std::string stopped = "Info: /OSCI/SystemC: Simulation stopped by user.\n";
    for (const Case& c : cases) {
        TempDir dir;
        ChildResult f = runPlatform({c.option, "-o", dir.file("listing.txt")});
        ASSERT_TRUE(f.exited) << c.option;
        EXPECT_EQ(f.exitCode, 0) << c.option << "\n" << f.err;
        const std::string listing = TempDir::read(dir.file("listing.txt"));
        EXPECT_EQ(listing.rfind(c.begins, 0), 0u) << c.option << "\n" << listing.substr(0, 400);
        EXPECT_EQ(firstReportLine(listing), "") << c.option;
        if (std::string(c.option) == "--list-instances") {
            EXPECT_EQ(listing, instances);
        }
        // The run's reports stay on standard output, where every run writes them.
        EXPECT_TRUE(contains(f.out, stopped)) << c.option << "\n" << f.out;
        EXPECT_FALSE(contains(f.out, c.begins)) << c.option;

        // Without -o the listing is written there too, whole, before the run's end.
        ChildResult r = runPlatform({c.option});
        ASSERT_TRUE(r.exited) << c.option;
        EXPECT_EQ(r.exitCode, 0) << c.option << "\n" << r.err;
        const size_t at = r.out.find(listing);
        ASSERT_NE(at, std::string::npos) << c.option << "\n" << r.out.substr(0, 400);
        EXPECT_LT(at, r.out.find(stopped)) << c.option;
        EXPECT_FALSE(contains(r.err, c.begins)) << c.option;
    }
}

// Each listing follows the one before it in the file; none replaces another.
TEST(ListingOutput, ListingsShareTheOutputFile) {
    TempDir dir;
    ChildResult r = runPlatform({"--list-instances", "--list-memory", "-o", dir.file("both.txt")});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string both = TempDir::read(dir.file("both.txt"));
    const std::string instances = TempDir::read(e2e::dataFile("list_instances.txt"));
    EXPECT_EQ(both.substr(0, instances.size()), instances);
    EXPECT_EQ(both.find(kMemoryHeader), instances.size()) << both.substr(0, 200);
    ChildResult memory = runPlatform({"--list-memory", "-o", dir.file("memory.txt")});
    EXPECT_EQ(both.substr(instances.size()), TempDir::read(dir.file("memory.txt")));
}

// A listing run builds the board its settings describe: the terminals listen, as in any run,
// saying so unless their settings make them quiet, and on 127.0.0.1 only.
TEST(ListingOutput, AListingRunBuildsTheBoardItsSettingsDescribe) {
    using namespace std::chrono_literals;
    vp_testing::ChildOptions opts;
    opts.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    opts.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    const ChildResult plain = runPlatform({"--list-instances"}, opts);
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_TRUE(contains(plain.out, "terminal_uart0_board: Listening for serial connection on port ")) << plain.out;
    EXPECT_TRUE(contains(plain.out, TempDir::read(e2e::dataFile("list_instances.txt"))));

    // The register listing is megabytes long: once its first lines are read the process waits to
    // write the rest into the full pipe, with the whole board built, until it is read on.
    ChildProcess p(vp_testing::platformPath(), vp_testing::withBoardDemoSettings({"--list-regs"}), opts);
    ASSERT_TRUE(p.waitForOutput("## targetFeatures.nrRegisterGroups=", 60000ms));
    const vp_testing::ProcessSockets sockets = vp_testing::socketsOfProcess(p.pid());
    EXPECT_EQ(sockets.listeners.size(), 8u);
    for (const auto& [inode, at] : sockets.listeners) EXPECT_EQ(at.rfind("0100007F:", 0), 0u) << at;
    ChildResult r = p.wait();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "Listening for serial connection")) << r.err;
    EXPECT_FALSE(contains(r.err, "Visualisation setup failed")) << r.err;
}

// The parameter listing ends the run before the others are made: alone on standard output.
TEST(ListingOutput, TheParameterListingComesAloneBesideAnotherListing) {
    const ChildResult alone = runPlatform({"-l"});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    for (const char* other : {"--list-instances", "--list-memory", "--list-regs"}) {
        const ChildResult r = runPlatform({"-l", other});
        EXPECT_EQ(r.exitCode, 0) << other << "\n" << r.err.substr(0, 400);
        EXPECT_EQ(r.out, alone.out) << other;
        EXPECT_FALSE(contains(r.err, "# Parameters:")) << other;
        EXPECT_FALSE(contains(r.err, "# Instance")) << other;
    }
}

// The board's system registers in the register listing, with the access each shows a debugger:
// the flags and the GbE halves read-only, the 100 Hz counter read-write; each register is listed
// under all registers and in its group, with the same access both times.
TEST(ListingOutput, BoardSystemRegistersShowTheirDebugAccess) {
    TempDir dir;
    const ChildResult r = runPlatform({"--list-regs", "-o", dir.file("regs.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    std::stringstream listing;
    listing << std::ifstream(dir.file("regs.txt")).rdbuf();
    const std::string block = vp_testing::listedInstanceBlock(listing.str(), "Quorvel_Top.board.sys_regs");
    ASSERT_FALSE(block.empty()) << listing.str().substr(0, 2000);
    const std::map<std::string, std::string> expected = {
        {"SYS_ID", "RO"},        {"SYS_SW", "RW"},         {"SYS_LED", "RW"},       {"SYS_100HZ", "RW"},
        {"SYS_FLAGS", "RO"},     {"SYS_FLAGSCLR", "WO"},   {"SYS_NVFLAGS", "RO"},   {"SYS_NVFLAGSCLR", "WO"},
        {"SYS_CFGSW", "RW"},     {"SYS_24MHZ", "RO"},      {"SYS_PCIE_CNTL", "RW"}, {"SYS_PCIE_GBE_L", "RO"},
        {"SYS_PCIE_GBE_H", "RO"}, {"SYS_PROC_ID0", "RW"},  {"SYS_FAN_SPEED", "RW"},
    };
    std::map<std::string, std::vector<std::string>> shown;
    const std::regex line("## Register (SYS_\\w+) +\\( *\\d+id, +32bit, (\\w\\w),");
    for (std::sregex_iterator it(block.begin(), block.end(), line), end; it != end; ++it)
        shown[(*it)[1].str()].push_back((*it)[2].str());
    EXPECT_EQ(shown.size(), expected.size()) << block;
    for (const auto& [name, access] : expected)
        EXPECT_EQ(shown[name], (std::vector<std::string>{access, access})) << name << ":\n" << block;
}

} // namespace
