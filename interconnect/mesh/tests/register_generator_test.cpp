// The description generator's register mode refuses bad table data, naming the file and row.
#include <gtest/gtest.h>

#include <string>

#include "vp_testing/child_process.h"

namespace {

// Runs the Python register generator as a child process on JSON tables made up for each case and
// checks its exit status, its error text and, when it succeeds, the files it writes. generate puts
// the identification file and KIND.json into the caller's temporary directory and sends the output
// to out below it, so the directory has to live until the results have been read. Refusals must
// carry the table's path and a message; accepted tables are judged by the listing and by the
// generated source.
struct GenResult {
    int status;
    std::string err;
};

// fields: more of the file's fields, each followed by a comma.
GenResult generate(const vp_testing::TempDir& dir, const std::string& rows, const std::string& fields = "") {
    dir.write("identification.json", R"({"part_number": "0x310", "designer_code": "0x2a",
        "designer_continuation": "0x9", "architecture_id": "0xa00", "ppu_product": "0x310"})");
    dir.write("KIND.json", "{\"kind\": \"KIND\", \"node\": \"test node\", \"node_type\": \"0x9\", " + fields + "\"rows\": [" + rows + "]}");
    vp_testing::ChildResult r = vp_testing::runChild(
        VP_PYTHON, {VP_MESH_GENERATOR, "--registers", "--identification", dir.file("identification.json"), "--out",
                    dir.file("out"), dir.file("KIND.json")});
    // A child that did not exit by itself gives -1, which also counts as non-zero; the refusal
    // tests therefore look at the message too and not at the status alone.
    return {r.exited ? r.exitCode : -1, r.err};
}

} // namespace

TEST(MeshRegisterGenerator, RefusesBadRowsNamingFileAndRow) {
    struct Case {
        const char* rows;
        // Matched as a substring of the error text. A 64-bit register fills two 4-byte words: A at
        // 0x8 covers 0x8 and 0xc, so a 32-bit B at 0xc collides at word 0xc.
        const char* message;
    } cases[] = {
        {R"({"offset": "0x0", "name": "A", "access": "RX"})", "row 0 (A): unknown access code 'RX'"},
        {R"({"offset": "0x0", "name": "A", "reset": "0x1ffffffffffffffff"})", "row 0 (A): out of 64-bit range"},
        {R"({"offset": "0x0", "name": "A", "mask": "-1"})", "row 0 (A): not a 64-bit number"},
        {R"({"offset": "0x0", "name": "A", "reset": "12abc"})", "row 0 (A): not a 64-bit number"},
        {R"({"offset": "0x0", "name": "A", "reset": "NO_SUCH_ID"})", "unknown identification value 'NO_SUCH_ID'"},
        {R"({"offset": "0x0", "name": "A", "rev": [3], "reset": {"3": "0x1", "1": "0x2"}})",
         "row 0: reset has a cell for revision 1, which the row lacks"},
        {R"({"offset": "0x0", "name": "A", "reset": {"3": "0x1"}})", "row 0: reset has no cell for revision 1"},
        {R"({"offset": "0x0", "name": "A"}, {"offset": "0x8", "name": "A"})", "row 1 (A): revision 3 names A twice"},
        {R"({"offset": "0x8", "name": "A"}, {"offset": "0x8", "name": "B", "rev": [1]})",
         "row 1 (B): revision 1: A and B meet at word 0x8"},
        {R"({"offset": "0x8", "name": "A"}, {"offset": "0xc", "name": "B", "width": 32})",
         "row 1 (B): revision 3: A and B meet at word 0xc"},
        {R"({"offset": "0xc", "name": "A"})", "row 0 (A): a 64-bit register at 0xc is not on an 8-byte slot"},
        {R"({"offset": "0x0", "name": "A0", "last": "A0", "count": 1, "step": "0x8"})", "row 0 (A0): run names A0 and A0 do not step"},
        {R"({"offset": "0x0", "name": "A0_B0", "last": "A1_B1", "count": 2, "step": "0x8"})", "do not step"},
        {R"({"offset": "0x0", "name": "A0", "last": "A3", "count": 3, "step": "0x8"})", "run names A0 to A3 are not 3 registers"},
        {R"({"offset": "0x0", "name": "A0", "last": "A3", "count": 4, "step": "0x0"})", "a run steps by a non-zero multiple"},
        {R"({"offset": "0x0", "name": "A0", "last": "A3", "count": 4})", "a run gives its last name, its count and its step"},
        {R"({"offset": "0x0", "name": "A", "secrue": true})", "row 0: unknown field 'secrue'"},
        {R"({"offset": "0x0", "name": "A", "width": 16})", "row 0 (A): width is 32 or 64"},
        {R"({"offset": "0x0", "name": "A", "rev": [2]})", "row 0: rev must list revisions 1 and/or 3"},
        {R"({"offset": "0x0", "name": "A",})", "cannot read: "},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so nothing generated for an earlier one is left.
        vp_testing::TempDir dir;
        const GenResult r = generate(dir, c.rows);
        EXPECT_NE(r.status, 0) << c.rows;
        EXPECT_NE(r.err.find(dir.file("KIND.json") + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.rows << "\n" << r.err;
        // A Python traceback would mean that the bad data ended in an unhandled exception rather
        // than in a message about the row.
        EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    }
}

TEST(MeshRegisterGenerator, AcceptsTwoNarrowRegistersInOneSlotAndCalRows) {
    vp_testing::TempDir dir;
    // A reset may name an identification value: PIDR0 becomes 0x10 in the listing, the low byte of
    // part number 0x310.
    const GenResult r = generate(dir, R"({"offset": "0x10", "name": "LO", "width": 32, "reset": "PIDR0"},
        {"offset": "0x14", "name": "HI", "width": 32},
        {"offset": "0x18", "name": "C", "cal": [1], "mask": {"3": "0xff", "1": "0xf"}, "mask_cal": {"1": "0xff"}},
        {"offset": "0x20", "name": "R0", "last": "R3", "count": 4, "step": "0x8", "rev": [3]})");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string listing = vp_testing::TempDir::read(dir.file("out/mesh_registers_listing.txt"));
    // Revision 1 holds LO, HI and C. C is there only with CAL, so 2 registers become 3; the run R0
    // to R3 belongs to revision 3.
    EXPECT_NE(listing.find("table KIND rev1 node=test node type=0x9 registers=2 with_cal=3"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("  0x0010 LO RW ns 32 reset=0x10 mask=all"), std::string::npos) << listing;
    EXPECT_NE(listing.find("  0x0018 C RW ns 64 reset=0x0 mask=0xf cal_mask=0xff cal"), std::string::npos) << listing;
    // The fourth of the run: 0x20 + 3 * 0x8 = 0x38.
    EXPECT_NE(listing.find("  0x0038 R3 RW ns 64"), std::string::npos) << listing;
}

// A record order lists every row of each revision once; a name only one revision has is left
// out of the other's.
TEST(MeshRegisterGenerator, RecordOrdersListEveryRowOnce) {
    // B exists in revision 3 alone, so one record order has to serve two different sets of rows.
    const char* const rows = R"({"offset": "0x0", "name": "A"}, {"offset": "0x8", "name": "B", "rev": [3]},
        {"offset": "0x10", "name": "C0", "last": "C1", "count": 2, "step": "0x8"})";
    struct Case {
        const char* records;
        const char* message;
    } cases[] = {
        {R"("records": ["A", "C0..C1"],)", "records: revision 3 leaves out B"},
        {R"("records": ["A", "B", "C0..C1", "A"],)", "records: revision 3 lists a register twice"},
        {R"("records": ["A", "B", "D", "C0..C1"],)", "records: no revision has a register D"},
        {R"("records": "A",)", "records: records is a list of register names and runs"},
    };
    for (const auto& c : cases) {
        vp_testing::TempDir dir;
        const GenResult r = generate(dir, rows, c.records);
        EXPECT_NE(r.status, 0) << c.records;
        // These errors concern the table as a whole, so the message follows the path directly with
        // no row between.
        EXPECT_NE(r.err.find(dir.file("KIND.json") + ": " + c.message), std::string::npos) << c.records << "\n" << r.err;
    }
    vp_testing::TempDir dir;
    const GenResult r = generate(dir, rows, R"("records": ["C0..C1", "B", "A"],)");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string listing = vp_testing::TempDir::read(dir.file("out/mesh_registers_listing.txt"));
    EXPECT_NE(listing.find("  0x0018 C1 RW ns 64 reset=0x0 mask=all\n  records C0 C1 B A\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("  records C0 C1 A\n"), std::string::npos) << listing;
    const std::string source = vp_testing::TempDir::read(dir.file("out/mesh_registers.cpp"));
    // Indexed by row, giving the record position: the rows A, B, C0, C1 stand at 3, 2, 0 and 1 in
    // the order C0 C1 B A.
    EXPECT_NE(source.find("kRev3KINDRecordOfRow[] = {\n    3, 2, 0, 1,\n};"), std::string::npos) << source;
}
