// --cpi-file: the built-in cycles-per-instruction plugin reads the class file at start-up and
// reports whether it was read and built; a bad file names file and line and the run goes on.
#include <gtest/gtest.h>

#include <string>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CpiFile, TheClassFileIsReadAtStartUpAndBadFilesAreNamed) {
    vp_testing::TempDir dir;
    // written by python3, with CR LF line ends and an include beside the file
    const ChildResult w = vp_testing::runChild(
        "/usr/bin/python3",
        {"-c",
         "import sys; d = sys.argv[1]\n"
         "open(d + '/good.txt', 'wb').write(b'# loads cost 3\\r\\nDefineClass Loads Mask=0xFC Value=0x10 ISet=V64\\r\\n"
         "Include FilePath=cpis.txt\\r\\n')\n"
         "open(d + '/cpis.txt', 'wb').write(b'DefineCpi Loads ISet=V64 Cpi=3\\n')\n"
         "open(d + '/line.txt', 'wb').write(b'\\n\\nDefineClass Loads Mask=0xFC Value=0x10\\n')\n"
         "open(d + '/build.txt', 'wb').write(b'DefineCpi Nope ISet=V64 Cpi=3\\n')\n"
         "import os; os.mkdir(d + '/sub')\n"
         "open(d + '/dir.txt', 'wb').write(b'Include FilePath=sub\\n')\n",
         dir.path()});
    ASSERT_EQ(w.exitCode, 0) << w.err;
    const struct {
        const char* file;
        std::string out, err;
    } cases[] = {
        {"good.txt", "CPIPerClassPlugin: constructed - CPI file loaded correctly\n", ""},
        {"line.txt", "",
         "ERROR [line.txt, Line:3] Missing ISet attribute\nERROR [line.txt, Line:3] \"DefineClass Loads Mask=0xFC "
         "Value=0x10\" Line Contains Errors\n"},
        {"build.txt", "CPIPerClassPlugin: constructed - Original CPI file had errors unfortunately\n",
         "ERROR: Instruction Class or Group 'Nope' has no definition, when Instruction Set is 'V64' and the CPU Type "
         "is 'Default QEV Core'.\n"},
        // a directory reads as an empty file; it is no class file
        {"dir.txt", "", "The File \"sub\" included in \"dir.txt\" could not be read.\n"},
    };
    for (const auto& c : cases) {
        ChildOptions o;
        o.workDir = dir.path();
        const ChildResult r = vp_testing::runPlatform({"--cpi-file", c.file, "--simlimit", "0.0001"}, o);
        EXPECT_EQ(r.exitCode, 0) << c.file << r.err;
        if (!c.out.empty()) { EXPECT_TRUE(has(r.out, c.out)) << c.file << "\n" << r.out; }
        EXPECT_FALSE(has(r.out, "CPIPerClassPlugin: constructed - CPI file loaded correctly") && c.out.empty()) << c.file;
        if (!c.err.empty()) { EXPECT_TRUE(has(r.err, c.err)) << c.file << "\n" << r.err; }
        EXPECT_TRUE(has(r.out, "CPIPerClassPlugin: destructed\n")) << c.file << "\n" << r.out;
    }
    // A class file that is not there would leave the run without its classes: the command line
    // refuses it before anything runs.
    ChildOptions o;
    o.workDir = dir.path();
    const ChildResult none = vp_testing::runPlatform({"--cpi-file", "none.txt", "--simlimit", "0.0001"}, o);
    EXPECT_EQ(none.exitCode, 1) << none.err;
    EXPECT_TRUE(has(none.err, "platform: 'none.txt': CPI file not found (--cpi-file)\n")) << none.err;
    EXPECT_FALSE(has(none.out, "CPIPerClassPlugin:")) << none.out;
}

} // namespace
