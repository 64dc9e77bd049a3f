// The GPU on the whole board: a stand-in core program reads GPU_ID and runs a copy job of the
// stand-in GPU model in DRAM through the next-job registers; the listing shows its 646 registers; a
// broken model library ends the process with its lines and exit status 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(BoardGpu, ACoreProgramRunsACopyJobInDramAndSeesTheJobInterrupt) {
    vp_testing::TempDir dir;
    const ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("program.elf"), vp_testing::sourceDir() + "/platform/tests/peers/gpu_job_program.s"});
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    // The job's descriptor at DRAM offset 0 and 32 source bytes at 0x100 (the stand-in's layout).
    std::string image(0x120, '\0');
    const uint32_t words[] = {1, 8, 32, 0, 0x80000100u, 0, 0x80000200u, 0};
    std::memcpy(&image[0], words, sizeof words);
    for (int i = 0; i < 32; ++i) image[0x100 + i] = char(0x40 + i);
    std::ofstream(dir.file("job.bin"), std::ios::binary) << image;
    // The settings file comes from the working directory: here, job-slot logging.
    std::ofstream(dir.file("settings.ini")) << "modelJobSlotLog 1\n";
    ChildOptions o;
    o.workDir = dir.path();
    o.setEnv["VQM_TRACE_BYPASS"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"-a", "css.cluster0.cpu0=" + dir.file("program.elf"), "--data",
                                           "board.dram=" + dir.file("job.bin") + "@0x0"}),
        o);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "gpu job ok\nDemo done.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "novesk: model type 5, variant words 0 0 1, options 0x1")) << r.out;
    EXPECT_TRUE(has(r.out, "GPU model reads settings.ini file at " + dir.path())) << r.out;
    for (const std::string& line : {
             std::string("INFO_ReadRegister: REG_OFFSET: 0x0 VALUE: 0x58000010 REG_NAME: GPU_ID\n"),
             std::string("INFO_WriteRegister: REG_OFFSET: 0x1860 VALUE: 0x0 UPDATED_VALUE: 0x1 REG_NAME: "
                         "JOB_SLOT0_JS_COMMAND_NEXT\n"),
             std::string("INFO_IrqJobControl: IRQ_ID: 0x1 IRQ_NAME: JOB interrupt request IRQ_STATE: Y\n")})
        EXPECT_TRUE(has(r.err, line)) << line << r.err.substr(0, 4000);
}

TEST(BoardGpu, TheListingShowsItsRegisters) {
    vp_testing::TempDir dir;
    const ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"--list-regs", "-o", dir.file("regs.txt")}));
    ASSERT_TRUE(r.exited) << r.err;
    const std::string listing = vp_testing::TempDir::read(dir.file("regs.txt"));
    const std::size_t at = listing.find("# Instance Quorvel_Top.css.gpu (Vesk_R58)\n");
    ASSERT_NE(std::string::npos, at) << listing.substr(0, 2000);
    const std::string block = listing.substr(at, listing.find("\n# Instance", at + 1) - at);
    EXPECT_TRUE(has(block, "numRegs=646")) << block.substr(0, 800);
    EXPECT_TRUE(has(block, "## Register GPU_ID ")) << block.substr(0, 800);
    EXPECT_TRUE(has(block, "32bit, RO")) << block.substr(0, 800);
}

TEST(BoardGpu, BrokenModelLibrariesStopTheStartOrWarn) {
    struct Case {
        const char* variant;
        int status;
        std::string out;
    } cases[] = {
        {"no_reset", 1,
         "The following symbols from libnovesk.so cannot be loaded:\nnovesk_reset\nnovesk_int_state\n"
         "Maybe the interfaces between kelvane and vesknovesk have changed!\n"},
        {"version9", 0, "NOVESK_API_VERSION mismatch in Vesk_Component (8) vs libnovesk (9)."},
    };
    for (const Case& c : cases) {
        ChildOptions o;
        // Found first by the loader's own search.
        o.setEnv["LD_LIBRARY_PATH"] = vp_testing::buildDir() + "/outside/bad_novesk/" + c.variant;
        const ChildResult r = vp_testing::runPlatform(vp_testing::withBoardDemoSettings({}), o);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(c.status, r.exitCode) << c.variant << r.err;
        EXPECT_TRUE(has(r.out, c.out)) << c.variant << "\n" << r.out;
    }
}

// The process ends where the library fails: its lines are the last of the run, with no statistics
// of a run that never started and no checkpoint of a board that was never built.
TEST(BoardGpu, AnIncompleteModelLibraryEndsTheProcessWithItsLinesAlone) {
    vp_testing::TempDir dir;
    const std::string saved = dir.file("saved");
    ASSERT_TRUE(std::filesystem::create_directory(saved));
    ChildOptions o;
    o.setEnv["LD_LIBRARY_PATH"] = vp_testing::buildDir() + "/outside/bad_novesk/no_reset";
    const ChildResult r =
        vp_testing::runPlatform(vp_testing::withBoardDemoSettings({"--stat", "-s", saved, "--cyclelimit", "1"}), o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(1, r.exitCode) << r.err;
    const std::string lines = "The following symbols from libnovesk.so cannot be loaded:\nnovesk_reset\n"
                              "novesk_int_state\nMaybe the interfaces between kelvane and vesknovesk have changed!\n";
    ASSERT_GE(r.out.size(), lines.size()) << r.out;
    EXPECT_EQ(lines, r.out.substr(r.out.size() - lines.size())) << r.out;
    EXPECT_FALSE(has(r.out, "statistics")) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(saved));
}

} // namespace
