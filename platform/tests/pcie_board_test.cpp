// The board's PCIe tree as firmware sees it: a python3 client of the real platform's debug server
// numbers the buses through the root complex's ECAM window at 0x20000000 and reads every
// function's configuration space; lspci decodes the dumps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using namespace std::chrono_literals;

std::string peersDir() { return vp_testing::sourceDir() + "/platform/tests/peers"; }

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(PcieBoard, TheDefaultTreeEnumeratesAndDecodes) {
    ASSERT_EQ(access("/usr/bin/lspci", X_OK), 0) << "lspci is missing: run scripts/setup.sh";
    vp_testing::TempDir dir;
    const vp_testing::ChildResult asm_ = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("idle.elf"), peersDir() + "/idle_program.s"});
    ASSERT_EQ(asm_.exitCode, 0) << asm_.out << asm_.err;
    std::vector<std::string> args =
        vp_testing::withBoardDemoSettings({"-I", "-p", "-a", "css.cluster0.cpu0=" + dir.file("idle.elf")});
    const std::vector<std::string> range = vp_testing::ownServerPort();
    args.insert(args.end(), range.begin(), range.end());
    vp_testing::ChildOptions o;
    o.timeout = 120s;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty()) << platform.out();

    vp_testing::ChildOptions c;
    c.timeout = 90s;
    const vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/python3", {peersDir() + "/pcie_enumerate.py", port, "0x20000000", dir.path()}, c);
    platform.signal(SIGTERM);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The host bridge function, three root ports, two exercisers and a SATA controller on the root
    // bus; a SATA controller below root port 0 and two exercisers below root port 1; the switch
    // below root port 2 with its three downstream ports, a SATA controller below the first and two
    // exercisers below the second.
    EXPECT_EQ(r.out,
              "00:00.0 1de2:00ba class 060001\n"
              "00:01.0 1de2:0def class 060400\n"
              "00:02.0 1de2:0def class 060400\n"
              "00:03.0 1de2:0def class 060400\n" "00:1c.0 1de2:ff80 class ff0000\n"
              "00:1e.0 1de2:ed01 class ed0000\n"
              "00:1e.1 1de2:ed01 class ed0000\n"
              "00:1f.0 0abc:aced class 010601\n"
              "01:00.0 0abc:aced class 010601\n"
              "02:00.0 1de2:ed01 class ed0000\n"
              "02:00.4 1de2:ed01 class ed0000\n"
              "03:00.0 1de2:0def class 060400\n"
              "04:00.0 1de2:0def class 060400\n"
              "04:01.0 1de2:0def class 060400\n"
              "04:02.0 1de2:0def class 060400\n"
              "05:00.0 0abc:aced class 010601\n"
              "06:00.0 1de2:ed01 class ed0000\n"
              "06:00.7 1de2:ed01 class ed0000\n")
        << r.err;
    const struct {
        const char* dump;
        std::vector<const char*> lines;
    } decoded[] = {
        {"00_1e_0", {"Root Complex Integrated Endpoint", "MSI-X: Enable- Count=2048", "Vector table: BAR=2"}},
        {"00_1f_0", {"Root Complex Integrated Endpoint", "MSI-X: Enable- Count=1", "Vector table: BAR=2",
                     "PBA: BAR=4", "Subsystem: 1de2:0002", "Interrupt: pin A", "(rev 01) (prog-if 01"}},
        {"05_00_0", {"Express (v2) Endpoint", "MSI-X: Enable- Count=1"}},
        {"03_00_0", {"Express (v2) Upstream Port", "Bus: primary=03, secondary=04, subordinate=07"}},
        {"04_01_0", {"Express (v2) Downstream Port", "Bus: primary=04, secondary=06, subordinate=06"}},
        {"00_03_0", {"Express (v2) Root Port", "Bus: primary=00, secondary=03, subordinate=07"}},
    };
    for (const auto& d : decoded) {
        // Standard output only: lspci may warn about kernel modules on standard error.
        const vp_testing::ChildResult l = vp_testing::runChild(
            "/bin/sh", {"-c", "/usr/bin/lspci -F " + dir.file(std::string(d.dump) + ".dump") + " -vvv -n 2>/dev/null"});
        for (const char* line : d.lines) EXPECT_TRUE(has(l.out, line)) << d.dump << ": " << line << "\n" << l.out;
    }
}

} // namespace

namespace {

// A board endpoint whose BAR request breaks a rule, set on the command line: the platform says
// which rule at start-up and ends before the simulation runs.
TEST(PcieBoard, AnEndpointsBadBarRequestIsToldAtStartUp) {
    const std::string endpoint = "pci.pcie_rc.ahci0.endpoint.";
    const struct {
        const char* setting;
        const char* message;
    } rows[] = {
        {"bar1_log2_size=11", "FATAL ERROR: Size of region requested for BAR 1 is less than 4KBytes\n"},
        {"bar0_64bit=1", "FATAL ERROR: BAR 0 is 64 bit but BAR 1 is used\n"},
        {"bar5_log2_size=32", "FATAL ERROR: Size of region requested for bar 5 is > 2^31 bits\n"},
        {"bar3_log2_size=33",
         "FATAL ERROR: Size of region requested for BAR 3 is > 2^31 bits but BAR 3 is not a 64 bit BAR\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting);
        vp_testing::ChildOptions o;
        o.timeout = 60s;
        const vp_testing::ChildResult r = vp_testing::runPlatform(
            vp_testing::withBoardDemoSettings({"-C", endpoint + row.setting, "--cyclelimit", "1"}), o);
        ASSERT_FALSE(r.timedOut);
        EXPECT_TRUE(r.termSignal != 0 || r.exitCode != 0) << "a start-up that cannot be built fails";
        EXPECT_TRUE(has(r.out, row.message)) << r.out << r.err;
        EXPECT_FALSE(has(r.out, "Demo done.")) << "the simulation never ran";
    }
}

// The PCIe tree's debug views carry trace sources only: in `--list-regs` the root complex, the
// bridges, the endpoints and the exercisers show no register group, and no extended-features
// register either.
TEST(PcieBoard, ListRegsShowsNoRegistersForTheTreesComponents) {
    vp_testing::TempDir dir;
    vp_testing::ChildOptions o;
    o.timeout = 120s;
    const vp_testing::ChildResult r = vp_testing::runPlatform({"--list-regs", "-o", dir.file("regs.txt")}, o);
    ASSERT_TRUE(r.exited) << r.err;
    const std::string listing = vp_testing::TempDir::read(dir.file("regs.txt"));
    std::map<std::string, int> byType;
    const std::string head = "# Instance Quorvel_Top.pci.pcie_rc";
    for (std::size_t at = listing.find(head); at != std::string::npos; at = listing.find(head, at + 1)) {
        const std::size_t end = listing.find("\n# Instance ", at);
        const std::string block = listing.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        const std::size_t open = block.find(" ("), close = block.find(")\n");
        ASSERT_NE(close, std::string::npos) << block;
        ++byType[block.substr(open + 2, close - open - 2)];
        EXPECT_TRUE(has(block, "## targetFeatures.nrRegisterGroups=0\n")) << block;
        EXPECT_TRUE(has(block, "numRegs=0)")) << block;
        EXPECT_FALSE(has(block, "ETFR")) << block;
    }
    EXPECT_EQ(byType, (std::map<std::string, int>{{"PCIeRootComplex", 1}, {"PCIeBridge", 7}, {"PCIeEndpoint", 10},
                                                  {"Exerciser", 6}}));
}

} // namespace
