// A debugger's writes to device windows through the real platform's debug server (-I): a python3
// client writes registers of the SATA controller's BAR, of the ethernet controller and of the system
// MMUs' pages through the first core's memory service and reads each back; a write either takes
// effect or is refused, but the SATA controller takes a debugger's write and changes nothing. The
// DMA controller's own register view takes a write as its bus does.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using namespace std::chrono_literals;

std::string peersDir() { return vp_testing::sourceDir() + "/platform/tests/peers"; }

// Runs the windows client against a fresh board; `extra` is appended to its arguments.
vp_testing::ChildResult runWindowsClient(const std::vector<std::string>& extra) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult asm_ =
        vp_testing::assembleCoreProgram(peersDir() + "/idle_program.s", dir.file("idle.elf"));
    EXPECT_EQ(asm_.exitCode, 0) << asm_.out << asm_.err;
    std::vector<std::string> args = vp_testing::withBoardDemoSettings(
        {"-I", "-p", "-a", "css.cluster0.cpu0=" + dir.file("idle.elf"), "-C", "board.smsc_91c111.enabled=true"});
    const std::vector<std::string> range = vp_testing::ownServerPort();
    args.insert(args.end(), range.begin(), range.end());
    vp_testing::ChildOptions o;
    o.timeout = 120s;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    EXPECT_FALSE(port.empty()) << platform.out();
    if (port.empty()) return {};

    vp_testing::ChildOptions c;
    c.timeout = 90s;
    std::vector<std::string> clientArgs = {peersDir() + "/device_window_writes.py", port, "0x20000000", "0x60000000"};
    clientArgs.insert(clientArgs.end(), extra.begin(), extra.end());
    vp_testing::ChildResult r = vp_testing::runChild("/usr/bin/python3", clientArgs, c);
    platform.signal(SIGTERM);
    platform.wait();
    return r;
}

TEST(DebuggerWrites, DeviceWindowsTakeTheWriteAsFromACore) {
    const vp_testing::ChildResult r = runWindowsClient({});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The bank register reads its fixed high byte with the bank written.
    EXPECT_EQ(r.out,
              "sata PxCLB wrote 0x12345400 reads 0x0\n"
              "sata PxFB wrote 0xab00 reads 0x0\n"
              "ethernet BANK wrote 0x1 reads 0x3301\n"
              "ethernet IA0 wrote 0x2211 reads 0x2211\n"
              "css.smmu STRTAB_BASE_CFG wrote 0x48 reads 0x48\n"
              "css.smmu STRTAB_BASE_CFG view reads 0x48\n"
              "css.smmu STRTAB_BASE_CFG view wrote 0x49 core reads 0x49\n"
              "css.smmu IDR0 view write error\n"
              "css.dpu_smmu STRTAB_BASE_CFG wrote 0x10006 reads 0x10006\n"
              "css.dpu_smmu STRTAB_BASE_CFG view reads 0x10006\n"
              "css.dpu_smmu STRTAB_BASE_CFG view wrote 0x10007 core reads 0x10007\n"
              "css.dpu_smmu IDR0 view write error\n"
              "pci.pci_smmuv3 STRTAB_BASE_CFG error\n"
              "dma INTEN error\n"
              "dma INTEN view wrote 0x5 reads 0x5\n");
}

// A read of the BAR's address before the BAR is placed answers all-ones; once the BAR is placed,
// the same core reaches the controller as any other core does.
TEST(DebuggerWrites, AReadBeforeTheBarIsPlacedLeavesNoStaleRoute) {
    const vp_testing::ChildResult r = runWindowsClient({"probe"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "probe before cpu0 reads 0xffffffff\n"
              "probe after cpu0 reads 0x10301\n"
              "probe after cpu1 reads 0x10301\n"
              "sata PxCLB wrote 0x12345400 reads 0x0\n"
              "sata PxFB wrote 0xab00 reads 0x0\n"
              "ethernet BANK wrote 0x1 reads 0x3301\n"
              "ethernet IA0 wrote 0x2211 reads 0x2211\n"
              "css.smmu STRTAB_BASE_CFG wrote 0x48 reads 0x48\n"
              "css.smmu STRTAB_BASE_CFG view reads 0x48\n"
              "css.smmu STRTAB_BASE_CFG view wrote 0x49 core reads 0x49\n"
              "css.smmu IDR0 view write error\n"
              "css.dpu_smmu STRTAB_BASE_CFG wrote 0x10006 reads 0x10006\n"
              "css.dpu_smmu STRTAB_BASE_CFG view reads 0x10006\n"
              "css.dpu_smmu STRTAB_BASE_CFG view wrote 0x10007 core reads 0x10007\n"
              "css.dpu_smmu IDR0 view write error\n"
              "pci.pci_smmuv3 STRTAB_BASE_CFG error\n"
              "dma INTEN error\n"
              "dma INTEN view wrote 0x5 reads 0x5\n");
}

} // namespace
