// A misconfigured system MMU tells the real platform its reason: each parameter below is set on
// the PCIe add-on's SMMU, whose first reset reports the problem as fatal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const kSmmu = "pci.pci_smmuv3.mmu.";

TEST(SmmuConfiguration, ProblemsStopTheRunWithTheirReason) {
    const struct {
        const char* setting;
        const char* reason;
    } cases[] = {
        {"howto_identify=bad", "Quorvel_Top.pci.pci_smmuv3.mmu: Error on parameter 'howto_identify'.\n"},
        {"output_attribute_transform=ExtendedID=",
         "Quorvel_Top.pci.pci_smmuv3.mmu: Error during parsing parameter output_attribute_transform.\n"},
        // What the construction could not build, and an identification the model refuses.
        {"pmu=distributed-2",
         "Quorvel_Top.pci.pci_smmuv3.mmu: Failed to recognise 'pmu' parameter's value : distributed-2\n"},
        {"pmu=distributed-1/msi=2",
         "Quorvel_Top.pci.pci_smmuv3.mmu: Parsing parameter 'pmu' failed:-\n"
         "Expected an integer value between [0x00000000 and 0x00000001]:-\n"
         "    distributed-1/msi=2\n"},
        {"ras=bogus", "Quorvel_Top.pci.pci_smmuv3.mmu: Failed to recognise 'ras' parameter's value : bogus\n"},
        // SMMU_IDR0.ST_LEVEL 2: the identification check's report.
        {"SMMU_IDR0=0x10000003", "SMMU_IDR0.ST_LEVEL has an illegal value 2\n"},
        {"size_of_register_file=0x30000", "is not a power of two or zero.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const vp_testing::ChildResult r =
            vp_testing::runPlatform({"--cyclelimit", "100", "--simlimit", "0.001", "-C", std::string(kSmmu) + c.setting});
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_NE(0, r.exitCode);
        EXPECT_TRUE(has(r.out + r.err, c.reason)) << r.out.substr(0, 3000) << r.err.substr(0, 3000);
        EXPECT_TRUE(has(r.out + r.err, "Fatal")) << r.out.substr(0, 3000) << r.err.substr(0, 3000);
    }
    // As built, the board's system MMUs have nothing to say.
    const vp_testing::ChildResult quiet = vp_testing::runPlatform({"--cyclelimit", "100", "--simlimit", "0.001"});
    ASSERT_TRUE(quiet.exited) << quiet.err;
    EXPECT_FALSE(has(quiet.out + quiet.err, "smmu")) << quiet.out.substr(0, 3000) << quiet.err.substr(0, 3000);
}

// A port list may name ports up to 64, the largest number it accepts; one above is fatal.
TEST(SmmuConfiguration, APortListAcceptsPortsUpTo64) {
    const std::string list = std::string(kSmmu) + "ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID=";
    const vp_testing::ChildResult ok = vp_testing::runPlatform({"--cyclelimit", "100", "--simlimit", "0.001", "-C", list + "0-2, 64"});
    ASSERT_TRUE(ok.exited) << ok.err;
    EXPECT_EQ(0, ok.exitCode) << ok.out.substr(0, 3000) << ok.err.substr(0, 3000);
    EXPECT_FALSE(has(ok.out + ok.err, "ports_that_ignore")) << ok.out.substr(0, 3000) << ok.err.substr(0, 3000);
    const vp_testing::ChildResult bad = vp_testing::runPlatform({"--cyclelimit", "100", "--simlimit", "0.001", "-C", list + "65"});
    ASSERT_TRUE(bad.exited) << bad.err;
    EXPECT_NE(0, bad.exitCode);
    EXPECT_TRUE(has(bad.out + bad.err,
                    "Quorvel_Top.pci.pci_smmuv3.mmu: Failed to parse parameter "
                    "ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID:-\n     65\n"
                    "The range 65 specifies a maximum greater than 64.\n"))
        << bad.out.substr(0, 3000) << bad.err.substr(0, 3000);
}

// The compute subsystem's product SMMU tells its configuration problems at the start and the
// run goes on.
TEST(SmmuConfiguration, ProductProblemsAreToldAndTheRunGoesOn) {
    const struct {
        const char* setting;
        const char* reason;
    } cases[] = {
        {"version=r9p9", "Quorvel_Top.css.smmu: Bad parameter 'version' = r9p9 (supported versions: r0p0, r0p1, "
                         "r0p2, r1p0, r2p0, r2p1)\n"},
        {"output_attribute_transform=ExtendedID=",
         "Quorvel_Top.css.smmu: Error during parsing parameter output_attribute_transform.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const vp_testing::ChildResult r =
            vp_testing::runPlatform({"--cyclelimit", "100", "--simlimit", "0.001", "-C", std::string("css.smmu.") + c.setting});
        ASSERT_TRUE(r.exited) << r.err;
        // Reported as an error (the exit status says so), then the run goes on to its limit.
        EXPECT_TRUE(has(r.out + r.err, "Simulation is stopping. Reason: Simulated time has been exceeded."))
            << r.out.substr(0, 3000) << r.err.substr(0, 3000);
        EXPECT_TRUE(has(r.out + r.err, c.reason)) << r.out.substr(0, 3000) << r.err.substr(0, 3000);
        EXPECT_FALSE(has(r.out + r.err, "Fatal")) << r.out.substr(0, 3000) << r.err.substr(0, 3000);
    }
}

} // namespace
