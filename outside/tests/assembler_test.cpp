// The test cores' assembler: included files splice in beside the file that names them, an
// error names the file and line it is in, and the debug information of -g reads back through
// binutils' readelf.
#include <gtest/gtest.h>

#include <string>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::TempDir;

vp_testing::ChildResult assemble(const TempDir& dir, const std::string& source, const std::string& out) {
    return vp_testing::assembleCoreProgram(dir.file(source), dir.file(out), "0x1000");
}

TEST(Assembler, AnIncludedFileAssemblesAsIfWrittenInPlace) {
    TempDir dir;
    dir.write("loop.inc", "spin:\n        ADDI r1, r1, -1\n        BNE  spin\n");
    dir.write("with.s", "        LI   r1, 3\n        .include \"loop.inc\"   ; the shared loop\n        HALT\n");
    dir.write("inline.s", "        LI   r1, 3\nspin:\n        ADDI r1, r1, -1\n        BNE  spin\n        HALT\n");
    ASSERT_EQ(assemble(dir, "with.s", "with.elf").exitCode, 0);
    ASSERT_EQ(assemble(dir, "inline.s", "inline.elf").exitCode, 0);
    const std::string with = TempDir::read(dir.file("with.elf"));
    EXPECT_FALSE(with.empty());
    EXPECT_EQ(with, TempDir::read(dir.file("inline.elf")));
}

TEST(Assembler, ErrorsNameTheFileAndLineTheyAreIn) {
    TempDir dir;
    dir.write("bad.inc", "        NOP\n        BOGUS r1\n");
    dir.write("self.inc", ".include \"self.inc\"\n");
    dir.write("uses_bad.s", "        NOP\n        .include \"bad.inc\"\n");
    dir.write("missing.s", "        NOP\n        NOP\n        .include \"nope.inc\"\n");
    dir.write("loops.s", ".include \"self.inc\"\n");
    struct Case {
        const char* source;
        std::string err;
    } cases[] = {
        {"uses_bad.s", dir.file("bad.inc") + ":2: unknown instruction 'BOGUS'\n"},
        {"missing.s", dir.file("missing.s") + ":3: cannot include 'nope.inc': No such file or directory\n"},
        {"loops.s", dir.file("self.inc") + ":1: includes nest deeper than 8\n"},
    };
    for (const Case& c : cases) {
        const vp_testing::ChildResult r = assemble(dir, c.source, "out.elf");
        EXPECT_EQ(r.exitCode, 1) << c.source;
        EXPECT_EQ(r.err, c.err) << c.source;
    }
}

TEST(Assembler, DebugInformationDescribesFunctionsAndWhereTheirReturnAddressIs) {
    TempDir dir;
    // The entry and every called label are functions; `again` is a label inside `loops`.
    dir.write("frames.s", "start:\n        CALL twice\n        CALL loops\n        HALT\n"
                          "twice:\n        LI   r1, 2\n        CALL leaf\n        CALL leaf\n        RET\n"
                          "loops:\n        LI   r1, 3\nagain:\n        CALL leaf\n        ADDI r1, r1, -1\n"
                          "        BNE  again\n        HALT\n"
                          "leaf:\n        ADDI r2, r2, 1\n        RET\n");
    const vp_testing::ChildResult a = vp_testing::runChild(
        "/usr/bin/python3",
        {vp_testing::sourceDir() + "/outside/tools/qasm.py", "-g", "--base", "0x1000", "-o", dir.file("frames.elf"),
         dir.file("frames.s")});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    auto readelf = [&](const char* what) {
        const vp_testing::ChildResult r = vp_testing::runChild("/usr/bin/readelf", {what, dir.file("frames.elf")});
        EXPECT_EQ(r.exitCode, 0) << what << r.err;
        EXPECT_EQ(r.err, "") << what;
        return r.out;
    };
    EXPECT_NE(readelf("-h").find("Machine:                           AArch64\n"), std::string::npos);
    const std::string symbols = readelf("-s");
    for (const char* row : {"0000000000001040     0 NOTYPE  LOCAL  DEFAULT    1 again\n",
                            "0000000000001000    24 FUNC    GLOBAL DEFAULT    1 start\n",
                            "0000000000001018    32 FUNC    GLOBAL DEFAULT    1 twice\n",
                            "0000000000001038    40 FUNC    GLOBAL DEFAULT    1 loops\n",
                            "0000000000001060    16 FUNC    GLOBAL DEFAULT    1 leaf\n"})
        EXPECT_NE(symbols.find(row), std::string::npos) << row << symbols;
    const std::string info = readelf("-wi");
    EXPECT_NE(info.find("DW_AT_language    : 32769\t(MIPS assembler)"), std::string::npos) << info;
    for (const char* name : {"start", "twice", "loops", "leaf"})
        EXPECT_NE(info.find(std::string("DW_AT_name        : ") + name + "\n"), std::string::npos) << name << info;
    EXPECT_EQ(info.find("again"), std::string::npos) << info;
    // The frame is the stack pointer; the return address (ra, x30) is the link register until a
    // call overwrites it: "s" same value, "u" undefined. The entry has none; `twice` loses it one
    // byte into its first CALL; `loops` where its loop comes back to the call; `leaf` keeps it.
    const std::string frames = readelf("-wF");
    const std::string head = "\n   LOC           CFA      ra    \n";
    for (const std::string& fde : {"pc=0000000000001000..0000000000001018" + head + "0000000000001000 sp+0     u     \n\n",
                                  "pc=0000000000001018..0000000000001038" + head +
                                      "0000000000001018 sp+0     s     \n0000000000001021 sp+0     u     \n\n",
                                  "pc=0000000000001038..0000000000001060" + head +
                                      "0000000000001038 sp+0     s     \n0000000000001040 sp+0     u     \n\n",
                                  std::string("pc=0000000000001060..0000000000001070\n\n")})
        EXPECT_NE(frames.find(fde), std::string::npos) << fde << frames;
    EXPECT_NE(frames.find("CIE \"\" cf=1 df=-8 ra=30" + head + "0000000000000000 sp+0     s     \n"), std::string::npos)
        << frames;
}

} // namespace
