// Parameter configuration files (-f), run against the real binary.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {


using vp_testing::ChildResult;
using vp_testing::runPlatform;
using vp_testing::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The parameter line of the listing ("name=value   # ...").
std::string listedValue(const std::string& listing, const std::string& name) {
    const size_t at = listing.find("\n" + name + "=");
    if (at == std::string::npos)
        return "<missing>";
    const size_t start = at + name.size() + 2;
    return listing.substr(start, listing.find_first_of(" \n", start) - start);
}

TEST(ConfigFile, SetsParametersIgnoringCommentsBlanksAndEnclosingQuotes) {
    TempDir dir;
    dir.write("p.cfg", "# a comment line\n"
                       "\n"
                       "   num_cores = 1   # one core per cluster\n"
                       "diagnostics=\"3\"\n"
                       "num_clusters='1'");   // the last line has no newline
    ChildResult r = runPlatform({"-f", dir.file("p.cfg"), "-l"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(listedValue(r.out, "num_cores"), "1") << r.out;
    EXPECT_EQ(listedValue(r.out, "diagnostics"), "3") << r.out;
    EXPECT_EQ(listedValue(r.out, "num_clusters"), "1") << r.out;
}

TEST(ConfigFile, ReportsEveryBadLineThenEndsWithStatusOne) {
    TempDir dir;
    dir.write("bad.cfg", "no equals sign here\n"
                         "= 4\n"
                         "diagnostics = 1\n"
                         "no.such.parameter = 1\n"
                         "diagnostics = 'a\"b'\n");
    const std::string path = dir.file("bad.cfg");
    ChildResult r = runPlatform({"-f", path, "--simlimit", "0.001"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 1);
    const std::string all = r.out + r.err;
    EXPECT_TRUE(contains(all, path + ":1: Missing '='")) << all;
    EXPECT_TRUE(contains(all, path + ":2: Missing lvalue")) << all;
    EXPECT_FALSE(contains(all, path + ":3:")) << all;
    EXPECT_TRUE(contains(all, path + ":4: Could not set parameter 'no.such.parameter'")) << all;
    // A quote inside a value stays part of it, so the integer is refused.
    EXPECT_TRUE(contains(all, path + ":5: Could not set parameter 'diagnostics'")) << all;
    EXPECT_TRUE(contains(all, path + ": Error(s) occured when reading")) << all;
    // The fatal report comes after all the line errors and nothing runs.
    EXPECT_LT(all.find(":4: Could not"), all.find("Error(s) occured"));
    EXPECT_FALSE(contains(all, "Simulated time has been exceeded")) << all;
}

// Each refused line is an error report of the file, after the model's warning that says why; the
// file's fatal report follows, every line is reported, and the run never starts.
TEST(ConfigFile, EachRefusalIsReportedAfterTheModelsWarning) {
    TempDir dir;
    dir.write("bad.cfg", "board.uart0.baud_rate = fast\n"
                         "board.nosuch.baud_rate = 1\n"
                         "board.uart0.nosuch = 1\n"
                         "num_cores = 7\n"
                         "diagnostics = 1\n"
                         "board.uart0.baud_rate\n"
                         " = 3\n");
    const std::string path = dir.file("bad.cfg");
    ChildResult r = runPlatform({"-f", path, "--simlimit", "0.001", "--stat"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
    // The reports' own lines, without their "In file:" lines and the blanks between them.
    std::string lines;
    size_t at = r.out.find("Warning: parameter error:");
    ASSERT_NE(at, std::string::npos) << r.out;
    for (size_t end; at < r.out.size(); at = end + 1) {
        end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        if (!line.empty() && line.rfind("In file: ", 0) != 0) lines += line + "\n";
    }
    const std::string e = "Error: configuration file error: " + path;
    EXPECT_EQ(lines, "Warning: parameter error: 'board.uart0.baud_rate': invalid integer value: 'fast'\n" + e +
                         ":1: Could not set parameter 'board.uart0.baud_rate'\n"
                         "Warning: parameter error: 'board.nosuch.baud_rate': parameter not found\n" +
                         e + ":2: Could not set parameter 'board.nosuch.baud_rate'\n"
                         "Warning: parameter error: 'board.uart0.nosuch': parameter not found\n" +
                         e + ":3: Could not set parameter 'board.uart0.nosuch'\n"
                         "Warning: parameter error: 'num_cores': value is out of range: '7'\n" +
                         e + ":4: Could not set parameter 'num_cores'\n" + e + ":6: Missing '='\n" + e +
                         ":7: Missing lvalue\n"
                         "Fatal: configuration file error: " +
                         path + ": Error(s) occured when reading\n");
    EXPECT_FALSE(contains(r.out, "statistics:")) << r.out;
}

TEST(ConfigFile, ValueOutOfRangeIsAnError) {
    TempDir dir;
    dir.write("range.cfg", "num_cores = 7\n");
    ChildResult r = runPlatform({"-f", dir.file("range.cfg"), "-l"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out + r.err, ":1: Could not set parameter 'num_cores'")) << r.out << r.err;
}

// A mesh file that cannot be opened where it is named is looked for beside the executable, an
// absolute name as well; the start-up then fails naming the place it looked last.
TEST(MeshConfigFile, AMissingAbsoluteFileIsLookedForBesideTheExecutable) {
    char real[PATH_MAX];
    ASSERT_NE(realpath(vp_testing::platformPath().c_str(), real), nullptr);
    const std::string exe(real), exeDir = exe.substr(0, exe.rfind('/'));
    TempDir dir;
    const std::string missing = dir.file("absent-mesh.yml");
    ChildResult r = runPlatform({"-C", "css.hln310.mesh_config_file=" + missing, "--cyclelimit", "1"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(contains(r.out + r.err, "Can not open file " + exeDir + "/" + missing + "\n")) << r.out << r.err;
}

// The fast RAM store's file (KELVANE_FASTRAM): a line whose values cannot be read is a failed
// line, each is reported and the reading goes on, and the failed file then ends the run.
TEST(FastRamConfigFile, LinesWhoseValuesCannotBeReadAreEachReportedAndEndTheRun) {
    TempDir dir;
    dir.write("FastRAM.cfg", "+ 1000\n"
                             "= 1 2\n"
                             "M\n");
    const std::string path = dir.file("FastRAM.cfg");
    vp_testing::ChildOptions opts;
    opts.setEnv["KELVANE_FASTRAM"] = path;
    ChildResult r = runPlatform({"--simlimit", "0.001"}, opts);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "FastRAM: ERROR - Line 1, Expected base and size\n"
                                "FastRAM: ERROR - Line 2, Expected two bases and a size\n"
                                "FastRAM: ERROR - Line 3, Expected a master id\n"
                                "FastRAM: ERROR - exit because of configuration failure in '" +
                                    path + "'\n"))
        << r.err;
    EXPECT_FALSE(contains(r.out, "Simulated time has been exceeded")) << r.out;
}

} // namespace
