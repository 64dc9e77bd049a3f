// The whole board saved mid-run and restored in a new process, compared target by target
// through the real platform's debug server (-I) by a python3 client (peers/board_checkpoint.py).
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Compared {
    Compared() {
        ChildOptions o;
        o.timeout = std::chrono::milliseconds(100000);
        result = vp_testing::runChild("/usr/bin/python3",
                                      {vp_testing::sourceDir() + "/platform/tests/peers/board_checkpoint.py",
                                       vp_testing::buildDir(), dir.path()},
                                      o);
    }
    std::vector<std::string> lines(const std::string& start) const {
        std::vector<std::string> found;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, start.size(), start) == 0)
                found.push_back(line);
        return found;
    }
    vp_testing::TempDir dir;
    ChildResult result;
};

// Every register and memory window of every target that keeps a checkpoint reads the same
// after the restore as at the save, and so does every byte each memory holds (a digest of the
// pages its checkpoint records, read through the debug server, equal to the saved data's); what differs belongs to a target without one (it starts
// from reset), is the engine's simulated time, which a restore leaves alone, or is a clock
// timer saved as due now, which fires at once in the restored run.
TEST(BoardCheckpoint, EveryTargetReadsBackAsItWasSavedAndTwoSavesAreEqual) {
    Compared c;
    ASSERT_TRUE(c.result.exited) << c.result.err;
    ASSERT_EQ(c.result.exitCode, 0) << c.result.out << c.result.err;
    const std::string& out = c.result.out;
    for (const char* line : {"stopped False True\n", "saved [] []\n", "save changes nothing True\n",
                             "second save equals the first []\n", "memory digests equal the saved data []\n",
                             "memory digests after the restore []\n", "time still True\n", "first exit 0\n",
                             "--save equals the served save []\n", "saved beyond the targets []\n",
                             "restored at 0\n", "second exit 0 False\n",
                             "faults 0\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out << c.result.err;
    EXPECT_TRUE(c.lines("fault ").empty()) << out;
    // The UARTs, the RAMs, the I2C buses and the rest that keep a checkpoint.
    const std::vector<std::string> saved = c.lines("targets saved ");
    ASSERT_EQ(saved.size(), 1u) << out;
    EXPECT_GE(std::stoi(saved[0].substr(14)), 30) << out;
    // Every memory's window, read in bytes (the RAMs, ROMs and flashes take no wider element),
    // and the cores' views that reach memory at 0 and where the demo runs.
    const std::vector<std::string> windows = c.lines("windows read whole ");
    ASSERT_EQ(windows.size(), 1u) << out;
    EXPECT_GE(std::stoi(windows[0].substr(19)), 70) << out;
    // The RAMs, with the pages the run wrote.
    const std::vector<std::string> held = c.lines("memories held ");
    ASSERT_EQ(held.size(), 1u) << out;
    std::istringstream counts(held[0].substr(14));
    std::string word;
    int memories = 0;
    long long bytes = 0;
    counts >> memories >> word >> bytes;
    EXPECT_GE(memories, 20) << held[0];
    EXPECT_GT(bytes, 0) << held[0];
    // The listed exceptions, each with its reason.
    const std::vector<std::string> exceptions = c.lines("exception ");
    EXPECT_FALSE(exceptions.empty()) << out;   // the cores at least ran on from reset
    for (const std::string& e : exceptions)
        EXPECT_TRUE(has(e, " (the target offers no checkpoint)") ||
                    has(e, " (a clock timer due within half of its clock's cycle is saved as \"0\" ticks to go") ||
                    e == "exception engine current_simulated_time (a restore leaves the simulated time as it is)")
            << e;
    EXPECT_TRUE(has(out, "exception component.Quorvel_Top.css.cluster0.cpu0 reg PC (the target offers no checkpoint)"))
        << out;
}

// A checkpoint cut short or missing a record: the run names the component in its warning, runs
// the board as restored, saves it where asked and ends with status 1.
TEST(BoardCheckpoint, ADamagedCheckpointNamesTheComponentAndTheBoardRunsOn) {
    Compared c;
    ASSERT_TRUE(c.result.exited) << c.result.err;
    for (const char* what : {"record cut short", "data cut short", "record missing", "record not JSON"})
        EXPECT_TRUE(has(c.result.out, std::string("damaged ") + what + " 1 True True True True True\n"))
            << what << "\n" << c.result.out << c.result.err;
}

} // namespace
