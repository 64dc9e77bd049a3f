// The PCIe add-on's system MMU as a debugger sees it in the real platform: its register listing
// against the reviewed one, and a python3 JSON-RPC client of the debug server (-I) that lists,
// reads and writes its registers.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Groups in walk order, SMMU_CR0 with a child per field, the help texts; SMMU_GERROR_REASON is
// absent (the component clears SMMU_IDR3 bit 13).
TEST(SmmuDebug, ListRegsShowsTheRegisterView) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult r = vp_testing::runPlatform({"--list-regs", "-o", dir.file("regs.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    EXPECT_FALSE(has(r.out + r.err, "refused register")) << r.err.substr(0, 2000);
    std::stringstream listing;
    listing << std::ifstream(dir.file("regs.txt")).rdbuf();
    const std::string block = vp_testing::listedInstanceBlock(listing.str(), "Quorvel_Top.pci.pci_smmuv3.mmu");
    ASSERT_FALSE(block.empty()) << listing.str().substr(0, 2000);
    EXPECT_FALSE(has(block, "list register error")) << block;
    EXPECT_FALSE(has(block, "SMMU_GERROR_REASON"));
    const std::string golden = e2e::dataFile("list_regs_smmuv3.txt");
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(golden) << block;
        GTEST_SKIP() << "rewrote " << golden;
    }
    std::stringstream expected;
    expected << std::ifstream(golden).rdbuf();
    ASSERT_FALSE(expected.str().empty()) << golden;
    EXPECT_EQ(block, expected.str()) << "(after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites " << golden << ")";
}

TEST(SmmuDebug, ClientReadsAndWritesThroughTheDebugServer) {
    vp_testing::ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(90000);
    std::vector<std::string> args = {"-I", "-p"};
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    vp_testing::ChildOptions c;
    c.timeout = std::chrono::milliseconds(60000);
    const vp_testing::ChildResult client = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/smmu_registers.py", port}, c);
    platform.signal(SIGINT);
    const vp_testing::ChildResult p = platform.wait();
    EXPECT_FALSE(p.timedOut);
    ASSERT_EQ(client.exitCode, 0) << client.out << client.err;
    const struct {
        const char* line;
    } cases[] = {
        {"groups [\"ExtendedTargetFeatureRegisterGroup\", \"ID registers\", \"Non-secure control registers\", "
         "\"Non-secure table and queue registers\", \"Non-secure GERROR group\", \"Non-secure ATOS operations\", "
         "\"Parameters\"]\n"},
        {"SMMU_CR0 then [\"VMW\", \"ATSCHK\", \"CMDQEN\", \"EVENTQEN\", \"PRIQEN\", \"SMMUEN\"]\n"},
        {"TTENDIAN [\"ttendian_mixed\", \"ttendian_reserved\", \"ttendian_le\", \"ttendian_be\"]\n"},
        // The debugger's own access: GERROR read-write, GERRORN read-only, whose write the debug
        // interface refuses.
        {"SMMU_GERROR rw SMMU_GERRORN r\n"},
        {"write GERRORN {\"error\": ["},
        {"SMMU_GERROR_REASON False\n"},
        // The register file's values: the parameter's SMMU_IDR0, and SMMU_CR0 acknowledged.
        {"read IDR0 {\"data\": [135259839]}\n"},
        {"write CR0 {}\nread CR0 {\"data\": [256, 256]}\n"},
        {"write ATSCHK {}\nread CR0 {\"data\": [272, 1]}\n"},
        {"write IDR0 {\"error\": [1, "},
    };
    for (const auto& k : cases)
        EXPECT_TRUE(has(client.out, k.line)) << k.line << "\n" << client.out;
}

// With `pmu` the counter groups follow the SMMU's groups: their listing against the reviewed one,
// and the python3 client writes and reads the TCU group's first counter through the debug server.
TEST(SmmuDebug, CounterGroupsInTheListingAndTheClient) {
    vp_testing::TempDir dir;
    const std::string pmu = "pci.pci_smmuv3.mmu.pmu=distributed-1";
    const vp_testing::ChildResult r = vp_testing::runPlatform({"--check-regs", "-C", pmu, "-o", dir.file("regs.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    std::stringstream listing;
    listing << std::ifstream(dir.file("regs.txt")).rdbuf();
    const std::string block = vp_testing::listedInstanceBlock(listing.str(), "Quorvel_Top.pci.pci_smmuv3.mmu");
    const std::size_t at = block.find("## Register Group 'TCU PMCG [0x2000-0x2fff][0x22000-0x22fff]'");
    ASSERT_NE(at, std::string::npos) << block.substr(0, 2000);
    EXPECT_TRUE(has(block, "## Register Group 'TBU0 PMCG [0x42000-0x42fff][0x52000-0x52fff]'"));
    EXPECT_FALSE(has(block, "list register error")) << block;
    EXPECT_FALSE(has(r.out + r.err, "refused register"));
    const std::string groups = block.substr(at);
    const std::string golden = e2e::dataFile("list_regs_smmuv3_pmcg.txt");
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(golden) << groups;
        GTEST_SKIP() << "rewrote " << golden;
    }
    std::stringstream expected;
    expected << std::ifstream(golden).rdbuf();
    EXPECT_EQ(groups, expected.str()) << "(after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites " << golden << ")";

    vp_testing::ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(90000);
    std::vector<std::string> args = {"-I", "-C", pmu, "-p"};
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    vp_testing::ChildOptions c;
    c.timeout = std::chrono::milliseconds(60000);
    const vp_testing::ChildResult client = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/smmu_registers.py", port}, c);
    platform.signal(SIGINT);
    const vp_testing::ChildResult p = platform.wait();
    EXPECT_FALSE(p.timedOut);
    ASSERT_EQ(client.exitCode, 0) << client.out << client.err;
    EXPECT_TRUE(has(client.out, "pmcg groups [\"TCU PMCG [0x2000-0x2fff][0x22000-0x22fff]\", "
                                "\"TBU0 PMCG [0x42000-0x42fff][0x52000-0x52fff]\"]\n"))
        << client.out;
    EXPECT_TRUE(has(client.out, "write EVCNTR0 {}\nread EVCNTR0 CEID0 {\"data\": [41, 78]}\n")) << client.out;
}

// With a Secure side, a debugger takes the TCU's counter group into the Secure world with NSMSI 0,
// then enables its interrupt without disabling it first: the commentary reaches notewatch.
TEST(SmmuDebug, CounterGroupWorldChangeCommentaryReachesTheArchitecturalMessagePlugin) {
    vp_testing::TempDir dir;
    vp_testing::ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(90000);
    std::vector<std::string> args = {"-I", "-p", "--plugin", vp_testing::buildDir() + "/bin/plugins/notewatch.so",
                                     "-C", "TRACE.notewatch.trace-file=" + dir.file("notes.txt"), "-C",
                                     "pci.pci_smmuv3.mmu.pmu=distributed-1", "-C",
                                     "pci.pci_smmuv3.mmu.SMMU_S_IDR1=0x80000000"};
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    vp_testing::ChildOptions c;
    c.timeout = std::chrono::milliseconds(60000);
    const vp_testing::ChildResult client = vp_testing::runChild(
        "/usr/bin/python3",
        {vp_testing::sourceDir() + "/platform/tests/peers/smmu_pmcg_world.py", port, "TCU", "SMMU_PMCG_SCR=0",
         "SMMU_PMCG_IRQ_CFG0=0x9000", "SMMU_PMCG_IRQ_CTRL=1"},
        c);
    platform.signal(SIGINT);
    const vp_testing::ChildResult p = platform.wait();
    EXPECT_FALSE(p.timedOut);
    ASSERT_EQ(client.exitCode, 0) << client.out << client.err << p.err.substr(0, 4000);
    EXPECT_EQ(client.out, "write SMMU_PMCG_SCR {}\nwrite SMMU_PMCG_IRQ_CFG0 {}\nwrite SMMU_PMCG_IRQ_CTRL {}\n");
    const std::string notes = vp_testing::TempDir::read(dir.file("notes.txt"));
    const std::string head = "Warning: pci.pci_smmuv3.mmu.pmcg_programming_violates_security: A commentary on "
                             "potential mis-programming of the PMCG when transitioning\n";
    for (const char* line : {"PMCG0: Currently owned by secure world",
                             "The PMCG was moved from the non-secure world to the secure world but",
                             "SMMU_PMCG_SCR.NSMSI was set to 0.", "However, the secure world should have written IRQEN 0 and",
                             "    SMMU_PMCG_IRQ_CFG0:[ MSIAddress_51_2<<2:0x0000000009000 ]",
                             "it should write to SMMU_PMCG_CFG0.IRQEN to first disable interrupts"})
        EXPECT_TRUE(has(notes, "that a non-secure asynchronous agent could be writing to the PMCG.\n commentary=\"" +
                                   std::string(line) + "\"\n"))
            << line << "\n" << notes.substr(0, 4000);
    EXPECT_TRUE(has(notes, head)) << notes.substr(0, 400);
}

// With 8-bit VMIDs (SMMU_IDR0.VMID16 0) and VATOS, a debugger's write of a wider VMID into
// SMMU_VATOS_SEL reaches the architectural-message plugin as the SMMU's error; the register keeps it.
TEST(SmmuDebug, AWideVatosVmidReachesTheArchitecturalMessagePlugin) {
    vp_testing::TempDir dir;
    vp_testing::ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(90000);
    const uint32_t idr0 = (135259839u | (1u << 20)) & ~(1u << 18);  // VATOS on, VMID16 off
    std::vector<std::string> args = {"-I", "-p", "--plugin", vp_testing::buildDir() + "/bin/plugins/notewatch.so",
                                     "-C", "TRACE.notewatch.trace-file=" + dir.file("notes.txt"), "-C",
                                     "pci.pci_smmuv3.mmu.SMMU_IDR0=" + std::to_string(idr0)};
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    vp_testing::ChildOptions c;
    c.timeout = std::chrono::milliseconds(60000);
    const vp_testing::ChildResult client = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/smmu_vatos_sel.py", port, "0x1ff"}, c);
    platform.signal(SIGINT);
    const vp_testing::ChildResult p = platform.wait();
    EXPECT_FALSE(p.timedOut);
    ASSERT_EQ(client.exitCode, 0) << client.out << client.err << p.err.substr(0, 4000);
    EXPECT_TRUE(has(client.out, "write SEL {}\nread SEL {\"data\": [511]}\n")) << client.out;
    // The add-on's SMMU lines only (the board's system MMUs have notes of their own).
    std::string notes;
    {
        const std::string text = vp_testing::TempDir::read(dir.file("notes.txt"));
        // The board's reset controller drives the system MMUs' TBU resets at reset.
        EXPECT_FALSE(has(text, "_reset_in: The signal was not driven at reset")) << text.substr(0, 2000);
        std::istringstream all(text);
        bool mine = false;
        for (std::string line; std::getline(all, line);) {
            if (line.compare(0, 6, "Error:") == 0 || line.compare(0, 8, "Warning:") == 0)
                mine = line.find(" pci.pci_smmuv3.mmu.") != std::string::npos;
            if (mine) notes += line + "\n";
        }
    }
    // Once, for the debugger's write: the reset's UNKNOWN value is not reported.
    EXPECT_EQ(notes, "Error: pci.pci_smmuv3.mmu.vatos_sel_vmid_out_of_range: The SMMU_(S_)VATOS_SEL.VMID field was "
                     "programmed with a VMID that was too wide\nfor this implementation (SMMU_IDR0.VMID16 == 0). "
                     "vmid=0x000001ff ssd_ns=Y\n");
}

// With range invalidation (SMMU_IDR3.RIL) but no 16 KiB granule, a debugger queues two
// CMD_TLBI_NH_VA through the debug server: the one with RIL_TG 16 KiB runs as a NOP and both of
// its errors reach the architectural-message plugin; the reserved encoding behind it stops CONS
// with CERROR_ILL and raises GERROR.CMDQ_ERR, with no message of its own.
TEST(SmmuDebug, RangeInvalidationsTheSmmuCannotTakeReachTheArchitecturalMessagePlugin) {
    vp_testing::TempDir dir;
    vp_testing::ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(90000);
    std::vector<std::string> args = vp_testing::withBoardDemoSettings(
        {"-I", "-p", "--plugin", vp_testing::buildDir() + "/bin/plugins/notewatch.so", "-C",
         "TRACE.notewatch.trace-file=" + dir.file("notes.txt"), "-C", "pci.pci_smmuv3.mmu.SMMU_IDR3=0x414"});
    for (const std::string& a : vp_testing::ownServerPort()) args.push_back(a);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    vp_testing::ChildOptions c;
    c.timeout = std::chrono::milliseconds(60000);
    const vp_testing::ChildResult client = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/smmu_range_commands.py", port}, c);
    platform.signal(SIGINT);
    const vp_testing::ChildResult p = platform.wait();
    EXPECT_FALSE(p.timedOut);
    ASSERT_EQ(client.exitCode, 0) << client.out << client.err << p.err.substr(0, 4000);
    EXPECT_EQ(client.out, "cmdqen acknowledged\ncons 0x01000001\n");
    std::string notes;
    {
        const std::string text = vp_testing::TempDir::read(dir.file("notes.txt"));
        std::istringstream all(text);
        bool mine = false;
        for (std::string line; std::getline(all, line);) {
            if (line.compare(0, 6, "Error:") == 0 || line.compare(0, 8, "Warning:") == 0)
                mine = line.find(" pci.pci_smmuv3.mmu.ns_cmdq:") != std::string::npos;
            if (mine) notes += line + "\n";
        }
    }
    const std::string head = "Error: pci.pci_smmuv3.mmu.ns_cmdq: There is an error associated with the command queue. "
                             "cmd_id=0x8000000000000000 cons=0x00000000 what=\"";
    // The text field keeps 199 characters; the SMMUv3.1 SMMU shows the range fields that are set.
    EXPECT_EQ(notes, head + "The RIL_TG specifies a TG that is not supported by the implementation.\nTherefore this is "
                            "UNPREDICTABLE and will act as a NOP in the model.    CMD_TLBI_NH_VA:[ num_CMD_TLBI_NH_VA "
                            "VMID:vmid:0 ASID:asid\"\n" +
                         head + "Command CMD_TLBI_NH_VA:[ num_CMD_TLBI_NH_VA VMID:vmid:0 ASID:asid:0 Leaf:0 "
                                "Address_63_12:0x0000000000000[000] NUM:1 RIL_TG:riltg_16KiB ] is being "
                                "executed as a NOP.\n\"\n");
}

} // namespace
