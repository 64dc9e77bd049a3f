// The test cores' assembler: included files splice in beside the file that names them, and an
// error names the file and line it is in.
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

} // namespace
