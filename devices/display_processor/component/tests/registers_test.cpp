// The display processor's fixed register blocks are data: the generated listing matches the
// reviewed golden copy, and the generator's display schema refuses bad rows naming file and row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vp_testing/child_process.h"
#include "w39registers_registers.h"

namespace {

// A path that cannot be opened gives an empty string, just as an empty file does, because the
// insertion then adds no characters. Callers that need content have to check for emptiness
// themselves.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A status of -1 stands for a child that did not exit normally, so comparing with 0 tells success
// from both a refusal and a crash. The error text is kept for the message checks.
struct GenResult {
    int status;
    std::string err;
};

// `rows` is raw JSON pasted between the brackets, so several rows must bring their own commas. The
// envelope fixes two banks of 512 bytes, which the bank-end case depends on. The caller owns `dir`
// and can therefore look for the same DPU.json path in the error text.
GenResult generate(const vp_testing::TempDir& dir, const std::string& rows) {
    dir.write("DPU.json", "{\"device\": \"Dpu\", \"schema\": \"display\", \"banks\": 2, \"bank_size\": 512, \"rows\": [" +
                              rows + "]}");
    vp_testing::ChildResult r = vp_testing::runChild(
        VP_PYTHON, {VP_DPU_GENERATOR, "--registers", "--out", dir.file("out"), dir.file("DPU.json")});
    return {r.exited ? r.exitCode : -1, r.err};
}

} // namespace

TEST(W39RegisterTable, ListingMatchesGolden) {
    const std::string listing = slurp(VP_DPU_LISTING);
    // Without this stop an unreadable listing would equal a missing golden file, both being empty,
    // or would overwrite the golden copy with nothing in update mode.
    ASSERT_FALSE(listing.empty());
    const std::string golden = std::string(VP_DPU_GOLDEN_DIR) + "/w39registers_registers_listing.txt";
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(golden) << listing;
        GTEST_SKIP() << "rewrote " << golden;
    }
    EXPECT_EQ(slurp(golden), listing) << "(after a reviewed change of the table data: VP_UPDATE_GOLDEN=1 rewrites "
                                      << golden << ")";
}

TEST(W39RegisterTable, RowsAreWordsWithinTheirBlock) {
    for (const DPU_V1::regs::Row& r : DPU_V1::regs::kRows) {
        EXPECT_EQ(r.width, 32) << r.name;
        EXPECT_EQ(r.offset % 4, 0) << r.name;
        // Offsets are relative to a 0x200-byte block, so with the multiple-of-4 rule the highest
        // one allowed is 0x1FC.
        EXPECT_LT(r.offset, 0x200) << r.name;
        EXPECT_TRUE(std::string(r.access) == "RO" || std::string(r.access) == "WO" || std::string(r.access) == "RW")
            << r.name;
        // A reset value may set writable bits only: reset 0x5 under mask 0x7 gives 0x5 & 0x7 = 0x5
        // and passes, while 0x8 would give 0 and fail.
        EXPECT_EQ(r.reset & r.writeMask, r.reset) << r.name;
    }
    EXPECT_EQ(DPU_V1::regs::kRows[DPU_V1::regs::GCU_CONFIG_VALID1 > 0 ? 11 : 0].offset, 0xD8);
    // The index pins the row order as well as the content, so inserting a row before this one
    // fails here.
    EXPECT_STREQ(DPU_V1::regs::kRows[5].hook, "irq_clear");
    EXPECT_STREQ(DPU_V1::regs::kRows[5].access, "WO");
}

TEST(W39RegisterTable, DisplaySchemaRefusesBadRows) {
    struct Case {
        const char* rows;
        const char* message;
    } cases[] = {
        {R"({"bank": 0, "offset": "0x0", "name": "A", "width": 32})", "row 0 (A): access is RO, WO or RW"},
        {R"({"bank": 0, "offset": "0x0", "name": "A", "width": 32, "access": "RX"})", "access is RO, WO or RW"},
        {R"({"bank": 0, "offset": "0x0", "name": "A", "access": "RO"})", "a display register is 32 bits wide"},
        {R"({"bank": 0, "offset": "0x2", "name": "A", "width": 32, "access": "RO"})", "at a multiple of 4"},
        {R"({"bank": 0, "offset": "0x0", "name": "A", "width": 32, "access": "RO", "text": 5})", "a text is a string"},
        {R"({"bank": 0, "offset": "0x0", "name": "A", "width": 32, "access": "RO", "txt": ""})", "unknown field 'txt'"},
        {R"({"bank": 0, "offset": "0x1fe", "name": "A", "width": 32, "access": "RO"})", "pass the end of the 512-byte bank"},
        {R"({"bank": 0, "offset": "0x0", "name": "A", "width": 32, "access": "RO", "reset": "0x100000000"})",
         "not a 32-bit"},
        {R"({"bank": 0, "offset": "0x0", "name": "A", "width": 32, "access": "RO", "class": "A-B"})",
         "a register class is named by a C++ identifier"},
        {R"({"bank": 0, "offset": "0x0", "name": "A", "width": 32, "access": "RO", "class": "IRQ", "mask": "0x3"},)"
         R"({"bank": 0, "offset": "0x4", "name": "B", "width": 32, "access": "RO", "class": "IRQ", "mask": "0x7"})",
         "class IRQ stores bits 0x3; this row stores 0x7"},
    };
    // The offset 0x1fe is no multiple of 4 either, yet the text expected for it is the one on the
    // bank's end: 510 + 4 = 514 passes 512.
    for (const auto& c : cases) {
        vp_testing::TempDir dir;
        const GenResult r = generate(dir, c.rows);
        EXPECT_NE(r.status, 0) << c.rows;
        EXPECT_NE(r.err.find(dir.file("DPU.json") + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.rows << "\n" << r.err;
        // A refusal has to be a message of the generator's own; an uncaught Python exception would
        // also exit with a nonzero status.
        EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    }
    vp_testing::TempDir dir;
    dir.write("DPU.json", R"({"device": "Dpu", "schema": "words", "banks": 1, "bank_size": 4, "rows": []})");
    vp_testing::ChildResult r = vp_testing::runChild(
        VP_PYTHON, {VP_DPU_GENERATOR, "--registers", "--out", dir.file("out"), dir.file("DPU.json")});
    EXPECT_NE(r.err.find("schema is one of bytes, display"), std::string::npos) << r.err;
}

TEST(W39RegisterTable, DisplaySchemaListsAccessAndText) {
    vp_testing::TempDir dir;
    // The bank 1 row is given first but listed last, as the listing goes by bank and offset. Its
    // flat address is 1 * 512 + 8 = 520. The run expands to CV0 at 16 and CV1 at 16 + 4 = 20, and
    // an absent reset is listed as 0.
    const GenResult r = generate(dir, R"({"bank": 1, "offset": "0x8", "name": "CTRL", "width": 32, "access": "RW",
        "mask": "0x7", "reset": "0x5", "hook": "control", "text": "Control register"},
        {"run": {"var": "i", "first": 0, "count": 2, "step": 4},
         "rows": [{"bank": 0, "offset": "0x10", "name": "CV{i}", "width": 32, "access": "WO", "mask": "0x1"}]})");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vp_testing::TempDir::read(dir.file("out/dpu_registers_listing.txt")),
              "device Dpu banks=2 bank_size=512 registers=3\n"
              "access RO=0 WO=2 RW=1\n"
              "  0,0x10 16 CV0 width=32 reset=0x00000000 mask=0x00000001 access=WO\n"
              "  0,0x14 20 CV1 width=32 reset=0x00000000 mask=0x00000001 access=WO\n"
              "  1,0x8 520 CTRL width=32 reset=0x00000005 mask=0x00000007 hook=control access=RW "
              "text=\"Control register\"\n");
}
