// lspci decodes a root port's configuration space read through the fabric.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "endpoint_rig.h"

using namespace rig;

namespace {
// lspci's -xxxx form: a device line, then 16 bytes a line.
std::string dump(Fabric& f, uint32_t bus, uint32_t dev) {
    // The slot is fixed whatever bus and dev are, so a dump of device 1 is also listed by lspci as
    // 00:00.0.
    std::string out = "00:00.0 x\n";
    char line[80];
    // Covers all 4 KiB, because the extended capabilities start at 0x100. The row label's width of
    // two is a minimum, so it grows to three digits from there on.
    for (uint32_t row = 0; row < 0x1000; row += 16) {
        std::snprintf(line, sizeof line, "%02x:", row);
        out += line;
        for (uint32_t w = 0; w < 16; w += 4) {
            const uint32_t v = f.r32(ecam(bus, dev, 0, row + w));
            for (int b = 0; b < 4; ++b) {
                // Lowest byte first, as configuration space is little-endian: 0x00010100 comes out
                // as 00 01 01 00.
                std::snprintf(line, sizeof line, " %02x", (v >> (8 * b)) & 0xFF);
                out += line;
            }
        }
        out += "\n";
    }
    return out;
}

// Returns what the command wrote to standard output, or an empty string if the pipe can't be
// opened. The exit status is dropped, so a command that fails shows up in the tests as text that
// isn't found.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}
} // namespace

TEST(Lspci, DecodesTheRootPort) {
    ASSERT_EQ(access("/usr/bin/lspci", X_OK), 0) << "lspci is missing: run scripts/setup.sh";
    Fabric f;
    f.start();
    // One byte per bus number from the low end: primary 0, secondary 1, subordinate 1. The "Bus:"
    // text expected below comes from this write.
    f.w32(ecam(0, 0, 0, 0x18), 0x00010100);
    char path[] = "/tmp/pcie_lspci_XXXXXX";
    // Creates the file and replaces the X's in place, which is why path is a writable array and
    // not a pointer to a literal.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The inner scope closes the stream, so the whole dump is on disk before lspci opens the
        // file.
        std::ofstream o(path);
        o << dump(f, 0, 0);
    }
    // Standard output only: lspci may warn about kernel modules on standard error.
    const std::string text = run(std::string("/usr/bin/lspci -F ") + path + " -vvv -n 2>/dev/null");
    // Setting the variable to any value, even an empty one, prints the decoded text.
    if (std::getenv("PCIE_LSPCI_SHOW")) std::fputs(text.c_str(), stdout);
    // Removed before the expectations, so a failing one leaves no file behind.
    std::remove(path);
    for (const char* want : {"0604", "Bus: primary=00, secondary=01, subordinate=01",
                             "[40] Power Management version 1", "[54] Express (v2) Root Port"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    // Without -n lspci names the class.
    const std::string named = [&] {
        char p2[] = "/tmp/pcie_lspci_XXXXXX";
        const int d = mkstemp(p2);
        close(d);
        {
            std::ofstream o(p2);
            o << dump(f, 0, 0);
        }
        std::string t = run(std::string("/usr/bin/lspci -F ") + p2 + " -vvv 2>/dev/null");
        std::remove(p2);
        return t;
    }();
    EXPECT_NE(named.find("PCI bridge"), std::string::npos) << named;
}

TEST(Lspci, DecodesTheEndpoint) {
    ASSERT_EQ(access("/usr/bin/lspci", X_OK), 0) << "lspci is missing: run scripts/setup.sh";
    Function f;
    f.start();
    f.program();
    // Message Control is the upper half of this dword, so bit 31 is its Enable bit. Bit 30, the
    // function mask, is written as zero, hence "Enable+" with "Masked-" below.
    f.fabric.w32(Function::cfg(0x48), 0x80000000); // MSI-X Enable
    char path[] = "/tmp/pcie_lspci_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream o(path);
        // The endpoint is device 1 on bus 0, beside the root port and not below it, which fits the
        // integrated endpoint type expected below.
        o << dump(f.fabric, 0, 1);
    }
    const std::string text = run(std::string("/usr/bin/lspci -F ") + path + " -vvv -n 2>/dev/null");
    if (std::getenv("PCIE_LSPCI_SHOW")) std::fputs(text.c_str(), stdout);
    std::remove(path);
    for (const char* want : {"Region 0: Memory at 50100000", "[48] MSI-X: Enable+ Count=2048 Masked-",
                             "Vector table: BAR=2 offset=00000000", "PBA: BAR=3 offset=00000000",
                             "[40] Power Management version 1",
                             "[54] Express (v2) Root Complex Integrated Endpoint"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST(Lspci, DecodesTheExtendedCapabilities) {
    ASSERT_EQ(access("/usr/bin/lspci", X_OK), 0) << "lspci is missing: run scripts/setup.sh";
    Function f(mfw::Params{{"pasid_supported", "1"}});
    f.start();
    f.program();
    // The control register is the upper half of the dword, so 7 there sets three enables. It is
    // written before ATS is enabled because PASID Enable must not change while ATS is on.
    f.fabric.w32(Function::cfg(0x10C), 0x00070000); // PASID, Execute and Privileged Enable
    f.fabric.w32(Function::cfg(0x104), 0x80000000); // ATS Enable, STU 0
    // The allocation has to be set before the enable in the next write, as it must not change
    // while page requests are enabled.
    f.fabric.w32(Function::cfg(0x11C), 8);          // PRI allocation
    f.fabric.w32(Function::cfg(0x114), 0x00000001); // PRI Enable
    // A root port with access control, its structure read through the same configuration path.
    Fabric bridges(mfw::Params{{"id", "0"}}, {{"acs_supported", "1"}});
    bridges.start();
    // Control is again the upper half: 0x11 sets bits 0 and 4, which lspci shows as SrcValid+ and
    // UpstreamFwd+ with the other controls at minus.
    bridges.w32(ecam(0, 0, 0, 0x104), 0x00110000); // source validation, upstream forwarding
    // Both dumps are taken while this array is initialised, so every register write that the
    // expected text depends on has to come before it.
    struct Case {
        const char* what;
        std::string dumped;
        std::vector<const char*> want;
    } cases[] = {
        {"endpoint",
         dump(f.fabric, 0, 1),
         {"[100 v1] Address Translation Service (ATS)", "ATSCtl:\tEnable+, Smallest Translation Unit: 00",
          "[108 v1] Process Address Space ID (PASID)", "PASIDCap: Exec+ Priv+, Max PASID Width: 14",
          "PASIDCtl: Enable+ Exec+ Priv+", "[110 v1] Page Request Interface (PRI)", "PRICtl: Enable+ Reset-",
          "PRISta: RF- UPRGI- Stopped+", "Page Request Capacity: 000000ff, Page Request Allocation: 00000008"}},
        {"root port",
         dump(bridges, 0, 0),
         {"[100 v1] Access Control Services",
          "ACSCap:\tSrcValid+ TransBlk+ ReqRedir+ CmpltRedir+ UpstreamFwd+ EgressCtrl- DirectTrans+",
          "ACSCtl:\tSrcValid+ TransBlk- ReqRedir- CmpltRedir- UpstreamFwd+ EgressCtrl- DirectTrans-"}},
    };
    for (const Case& c : cases) {
        // A fresh template for each case, since mkstemp overwrites the X's and can't reuse a
        // filled-in name.
        char path[] = "/tmp/pcie_lspci_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        {
            std::ofstream o(path);
            o << c.dumped;
        }
        const std::string text = run(std::string("/usr/bin/lspci -F ") + path + " -vvv -n 2>/dev/null");
        if (std::getenv("PCIE_LSPCI_SHOW")) std::fputs(text.c_str(), stdout);
        std::remove(path);
        for (const char* want : c.want) EXPECT_NE(text.find(want), std::string::npos) << c.what << ": " << want << "\n" << text;
    }
}
