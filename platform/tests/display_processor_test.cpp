// The display processor on the whole board: a stand-in core program reads its identification,
// requests display output 0 and commits; the commit interrupt reaches the distributor's shared
// input 69, and with notewatch loaded a read of a reserved offset and the commit's invalid split
// scenario are reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The stand-in core program on the board with notewatch writing its notes to notes.txt in `dir`;
// `more` adds settings. A program that does not assemble fails the test and gives its assembler's
// result.
ChildResult runCoreProgramWithNotes(const vp_testing::TempDir& dir, const std::vector<std::string>& more) {
    const ChildResult as =
        vp_testing::assembleCoreProgram("platform/tests/peers/display_processor_core.s", dir.file("core.elf"));
    if (as.exitCode != 0) {
        ADD_FAILURE() << "the core program does not assemble: " << as.out << as.err;
        return as;
    }
    std::vector<std::string> args = {"--plugin", vp_testing::buildDir() + "/bin/plugins/notewatch.so", "-C",
                                     "TRACE.notewatch.trace-file=" + dir.file("notes.txt")};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"-a", "css.cluster0.cpu0=" + dir.file("core.elf"), "--simlimit", "10"});
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    return vp_testing::runPlatform(vp_testing::withBoardDemoSettings(args), o);
}

TEST(DisplayProcessor, ACoreCommitsAConfigurationAndTheInterruptReachesTheDistributor) {
    vp_testing::TempDir dir;
    const ChildResult r = runCoreProgramWithNotes(dir, {});
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "ids ok\nspi69 ok\nDemo done.\n")) << r.out;
    EXPECT_FALSE(has(r.out, "display_processor is a placeholder")) << r.out;
    const std::string notes = vp_testing::TempDir::read(dir.file("notes.txt"));
    // The source "ArchMsg.Error.IgnoredRead", printed by its display format.
    EXPECT_TRUE(has(notes, "Error: css.display_processor.IgnoredRead: Read of 0x0000000000002008 attempted, "
                           "ignored: reserved area.\n"))
        << notes.substr(0, 4000);
    EXPECT_TRUE(has(notes, "Info: css.display_processor.GCU.ModeChange: GCU mode changed from INACTIVE to DO0_ACTIVE\n"))
        << notes.substr(0, 4000);
    // A merger input left unset: its index is a plain field, printed as a 32-bit hexadecimal word.
    EXPECT_TRUE(has(notes, "Invalid configuration of MG_INPUT_ID0x00000001. Configured with BLOCK_ID "))
        << notes.substr(0, 4000);
    // The split scenario's flags are booleans.
    EXPECT_TRUE(has(notes, "Invalid configuration for a Split scenario. Splitter enabled : N, Layer Split enabled in "
                           "both scalers : N, Layer Split disabled in both scalers : N, Merger enabled N\n"))
        << notes.substr(0, 4000);
}

// With exit_on_first_output the first message ends the platform at once with status 1: the
// core program runs no further and the simulation is not wound down.
TEST(DisplayProcessor, TheFirstMessageEndsThePlatformWithStatusOne) {
    vp_testing::TempDir dir;
    const ChildResult r = runCoreProgramWithNotes(dir, {"-C", "TRACE.notewatch.exit_on_first_output=1"});
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 1) << r.err.substr(0, 4000);
    // The program's identification read is the first message; it prints "ids ok" only after it.
    EXPECT_EQ(vp_testing::TempDir::read(dir.file("notes.txt")),
              "Info: css.display_processor.RegisterRead: Register read of \"GLB_CORE_ID\" at 0x0000000000000004, "
              "returns 0x00390000\n");
    EXPECT_FALSE(has(r.out, "ids ok")) << r.out;
    EXPECT_FALSE(has(r.out + r.err, "Simulation stopped")) << r.out << r.err.substr(0, 4000);
    EXPECT_FALSE(has(r.out + r.err, "Error: notewatch")) << r.out << r.err.substr(0, 4000);
}

// Golden frames on the board: a stand-in core program writes each frame's layer, composition
// and writeback registers from a table that --data loads with the pixels, commits, waits for
// the writeback and prints the written buffer; python3 compares every frame with its golden
// image. The last frame's layer reads through the translation unit's bypass.
TEST(DisplayProcessor, ACoreComposesGoldenFramesFromLayersInMemory) {
    vp_testing::TempDir dir;
    const ChildResult as = vp_testing::assembleCoreProgram("platform/tests/peers/display_frames_core.s", dir.file("core.elf"));
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    const std::string frames = vp_testing::sourceDir() + "/platform/tests/peers/display_frames.py";
    const ChildResult table = vp_testing::runChild("/usr/bin/python3", {frames, "build", dir.file("table.bin")});
    ASSERT_EQ(table.exitCode, 0) << table.out << table.err;
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(120000);
    const ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"-a", "css.cluster0.cpu0=" + dir.file("core.elf"), "--data",
                                           "board.dram=" + dir.file("table.bin") + "@0x0", "--simlimit", "20"}),
        o);
    ASSERT_TRUE(r.exited) << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "Demo done.\n")) << r.out.substr(0, 4000);
    EXPECT_FALSE(has(r.out, "frame FAILED")) << r.out.substr(0, 4000);
    dir.write("board.txt", r.out);
    const ChildResult check = vp_testing::runChild("/usr/bin/python3", {frames, "check", dir.file("board.txt")});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    for (const char* name : {"fill", "copy", "overlap", "plane_alpha", "flip_h", "flip_v", "rotate_180", "scale_x2",
                             "scale_half", "split_640", "yuv420", "translated"})
        EXPECT_TRUE(has(check.out, std::string(name) + " ok\n")) << name << "\n" << check.out;
}

// The display processor's register groups in a `--list-regs` listing: one group per block in
// offset order and nothing else (46 groups, no extended-features register), against the
// reviewed listing.
TEST(DisplayProcessor, ListRegsShowsOneGroupPerBlock) {
    vp_testing::TempDir dir;
    const ChildResult r = vp_testing::runPlatform({"--list-regs", "-o", dir.file("regs.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_FALSE(has(r.err, "display_processor")) << r.err;
    const std::string listing = vp_testing::TempDir::read(dir.file("regs.txt"));
    const std::size_t at = listing.find("# Instance Quorvel_Top.css.display_processor (");
    ASSERT_NE(at, std::string::npos) << listing.substr(0, 2000);
    const std::size_t end = listing.find("\n# Instance ", at);
    const std::string block = listing.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    EXPECT_TRUE(has(block, "GCU")) << block.substr(0, 2000);
    EXPECT_TRUE(has(block, "ADU:ADU_TRUSTED")) << block.substr(0, 2000);
    EXPECT_TRUE(has(block, "## targetFeatures.nrRegisterGroups=46\n")) << block.substr(0, 2000);
    EXPECT_FALSE(has(block, "ExtendedTargetFeatureRegisterGroup"));
    const std::string golden = e2e::dataFile("list_regs_display_processor.txt");
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(golden) << block;
        GTEST_SKIP() << "rewrote " << golden;
    }
    std::stringstream expected;
    expected << std::ifstream(golden).rdbuf();
    ASSERT_FALSE(expected.str().empty()) << golden;
    EXPECT_EQ(block, expected.str()) << "(after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites " << golden << ")";
}

// A python3 debugger through the debug server on 127.0.0.1 reads the display's registers by
// their groups and writes one with a bus write's effect.
TEST(DisplayProcessor, ADebuggerReadsTheRegistersThroughTheirGroups) {
    std::vector<std::string> args = vp_testing::withBoardDemoSettings({"-I", "-p"});
    const std::vector<std::string> range = vp_testing::ownServerPort();
    args.insert(args.end(), range.begin(), range.end());
    ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(90000);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    ChildOptions c;
    c.timeout = std::chrono::milliseconds(60000);
    const ChildResult s = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/display_registers.py", port}, c);
    const std::string out = s.out + s.err;
    for (const char* line : {"instance component.Quorvel_Top.css.display_processor\n",
                             "groups 46 GCU ADU:ADU_TRUSTED\n", "GLB_CORE_ID 0x390000\n", "PERIPHERAL_ID_0 0x39\n",
                             "GCU_IRQ_MASK 0x813\n", "shutdown null\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    const ChildResult r = platform.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
}

// Values outside the described ranges, let through by --skip-value-check: the listing shows them
// as given, and a python3 debugger through the debug server on 127.0.0.1 reads back the words the
// blocks were built from, which build one rich layer (and one scaler) for a count of 3.
TEST(DisplayProcessor, ParametersOutsideTheirRangesAreUsedAndReadBackAsGiven) {
    const std::vector<std::string> given = {"--skip-value-check", "-C", "css.display_processor.num_rich_layers=3",
                                            "-C", "css.display_processor.lpu0_nprot_s2_sid=0x12345"};
    vp_testing::TempDir dir;
    std::vector<std::string> list = given;
    list.insert(list.end(), {"--list-params", "-o", dir.file("params.txt")});
    const ChildResult l = vp_testing::runPlatform(list);
    ASSERT_TRUE(l.exited) << l.err;
    EXPECT_EQ(l.exitCode, 0) << l.err.substr(0, 2000);
    const std::string listing = vp_testing::TempDir::read(dir.file("params.txt"));
    EXPECT_TRUE(has(listing, "\ncss.display_processor.num_rich_layers=3 ")) << listing.substr(0, 2000);
    EXPECT_TRUE(has(listing, "\ncss.display_processor.lpu0_nprot_s2_sid=0x12345 ")) << listing.substr(0, 2000);

    std::vector<std::string> args = vp_testing::withBoardDemoSettings(given);
    args.insert(args.end(), {"-I", "-p"});
    const std::vector<std::string> range = vp_testing::ownServerPort();
    args.insert(args.end(), range.begin(), range.end());
    ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(90000);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    ChildOptions c;
    c.timeout = std::chrono::milliseconds(60000);
    const ChildResult s = vp_testing::runChild(
        "/usr/bin/python3",
        {vp_testing::sourceDir() + "/platform/tests/peers/display_parameters.py", port, "num_rich_layers",
         "lpu0_nprot_s2_sid"},
        c);
    const std::string out = s.out + s.err;
    for (const char* line : {"param num_rich_layers 0x3\n", "param lpu0_nprot_s2_sid 0x12345\n", "groups 44\n",
                             "LAYER_INFO LS_LAYER_INFO 0x22\n", "shutdown null\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    const ChildResult r = platform.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
}

// The same golden frames through the debug server on 127.0.0.1: a python3 debugger writes the
// pixels with memory_write, the registers through the display's register groups, runs the
// simulation until each writeback is done and reads the buffers back with memory_read; its OLZC
// DMA unit encodes a picture that a compressed layer reads back as is and turned 90 degrees.
TEST(DisplayProcessor, ADebuggerComposesTheGoldenFramesThroughTheRegisterGroups) {
    std::vector<std::string> args = vp_testing::withBoardDemoSettings({"-I", "-p"});
    const std::vector<std::string> range = vp_testing::ownServerPort();
    args.insert(args.end(), range.begin(), range.end());
    ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(120000);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    ChildOptions c;
    c.timeout = std::chrono::milliseconds(90000);
    const ChildResult s = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/display_frames_debugger.py", port}, c);
    const std::string out = s.out + s.err;
    EXPECT_EQ(s.exitCode, 0) << out;
    for (const char* name : {"fill", "copy", "overlap", "plane_alpha", "flip_h", "flip_v", "rotate_180", "scale_x2",
                             "scale_half", "split_640", "yuv420", "translated", "compressed", "compressed_rotate_90"})
        EXPECT_TRUE(has(out, std::string(name) + " ok\n")) << name << "\n" << out;
    EXPECT_TRUE(has(out, "shutdown null\n")) << out;
    const ChildResult r = platform.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
}

// The OLZC DMA unit on the board: only a debugger reaches it. Its reads and writes go through
// the translation unit's bypass (css.dpu_smmu), so the frame is fetched (DS raw bit 8 alone),
// encoded and written (AES raw bit 0) and the output area changes; irq1_adu_out holds the
// distributor's shared input 70 until the clears.
TEST(DisplayProcessor, ADebuggerRunsAnAduFrameThroughTheTranslationUnitsBypass) {
    std::vector<std::string> args = vp_testing::withBoardDemoSettings({"-I", "-p"});
    const std::vector<std::string> range = vp_testing::ownServerPort();
    args.insert(args.end(), range.begin(), range.end());
    ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(90000);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    ChildOptions c;
    c.timeout = std::chrono::milliseconds(60000);
    const ChildResult s = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/adu_debugger.py", port}, c);
    const std::string out = s.out + s.err;
    for (const char* line : {"registers True\n", "DS_AXI_CONTROL 0xf203000\n", "DS_CONFIG_VALID 0x0\n",
                             "accepted 0x100 0x0\n", "DS_IRQ_RAW_STATUS 0x100\n", "AES_IRQ_RAW_STATUS 0x1\n", "ADU_IRQ_STATUS 0x3\n",
                             "ADU_STATUS 0x0\n", "output written True\n", "spi70 True\n", "spi70 after clear False\n",
                             "shutdown null\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    const ChildResult r = platform.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
}

} // namespace
