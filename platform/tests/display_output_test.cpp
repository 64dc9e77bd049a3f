// The display processor's output units on the whole board with `displayController=1`: a
// stand-in core program starts output 0 in video mode and waits for its frame interrupt at the
// distributor; notewatch prints the units' architectural messages. With the DP windows open
// (headless) frames reach the window, the first one before the window took the new size; with
// the visualisation off every frame finds no raster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DisplayOutput, FramesRaiseTheirInterruptAndReportWhatTheyCannotShow) {
    vp_testing::TempDir dir;
    const ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("core.elf"), vp_testing::sourceDir() + "/platform/tests/peers/display_output_core.s"});
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    const std::string p = "css.display_processor.DOU_";
    const std::vector<std::string> always = {
        "Warning: " + p + "0.IPS.SBSWithDLDisabled: Invalid configuration of Side-by-side processing. "
                      "Dual-link-display disabled but Side-by-side enabled. Disabling Side-by-side processing.\n",
        "Info: " + p + "1.CmdModeNoCval: No next frame validated in command mode\n",
        "Info: " + p + "0.BackendDisabled: Backend disabled\n"};
    struct Case {
        const char* visualisationOff;
        std::vector<std::string> notes, absent;
    };
    const Case cases[] = {
        {"false",
         {"Warning: " + p + "0.WrongVisualisationBuffer: Incorrect buffer returned by Visualisation, skipping frame output\n",
          "Warning: " + p + "0.NullBufferToDisplay: Unable to create output data, displaying background colour\n"},
         {"UnsuccessfulDisplayLock"}},
        {"true",
         {"Info: " + p + "0.UnsuccessfulDisplayLock: Unable to access visualisation component\n"},
         {"NullBufferToDisplay", "WrongVisualisationBuffer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.visualisationOff);
        const std::string notesFile = dir.file(std::string("notes_") + c.visualisationOff + ".txt");
        ChildOptions o;
        o.timeout = std::chrono::milliseconds(60000);
        o.setEnv["SDL_VIDEODRIVER"] = "dummy"; // the windows open headless, whoever runs the test
        const ChildResult r = vp_testing::runPlatform(
            vp_testing::withBoardDemoSettings({"--plugin", vp_testing::buildDir() + "/bin/plugins/notewatch.so",
                                               "-C", "TRACE.notewatch.trace-file=" + notesFile, "-C",
                                               "displayController=1", "-C",
                                               std::string("disable_visualisation=") + c.visualisationOff, "-a",
                                               "css.cluster0.cpu0=" + dir.file("core.elf")}),
            o);
        ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
        EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
        EXPECT_TRUE(has(r.out, "frame irq ok\nDemo done.\n")) << r.out;
        const std::string notes = vp_testing::TempDir::read(notesFile);
        for (const std::string& line : always) EXPECT_TRUE(has(notes, line)) << line << notes.substr(0, 3000);
        for (const std::string& line : c.notes) EXPECT_TRUE(has(notes, line)) << line << notes.substr(0, 3000);
        for (const std::string& word : c.absent) EXPECT_FALSE(has(notes, word)) << word;
    }
}

} // namespace
