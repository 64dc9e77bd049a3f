// The SMMU register rows come from the data through the description generator: the listing
// matches its golden file, and bad data is refused naming the file and row.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "smmu_registers.h"
#include "vp_testing/child_process.h"

namespace {

// A file that cannot be opened gives an empty string, not an error: the insertion from its buffer
// puts no characters into s. Callers must therefore test for emptiness or search for expected
// text, or a missing file would look like an empty one.
std::string slurp(const char* path) {
    std::ifstream f(path);
    std::stringstream s;
    // Copying the stream buffer keeps spaces and line ends exactly, which the golden comparison
    // relies on. Formatted extraction with >> into a string would stop at the first white space.
    s << f.rdbuf();
    return s.str();
}

// What a generator run is judged by: status is the exit code, or -1 when the child did not exit by
// itself, so 0 stands only for a child that ran to its end and returned 0. err is its standard
// error text, where the tests look for the diagnostics.
struct GenResult {
    int status;
    std::string err;
};

// Wraps the rows in the smallest document the generator takes, writes it as v3.json and runs the
// generator on it. The text is spliced in unescaped, so a caller can pass several rows separated
// by commas, or broken JSON on purpose. The caller owns the directory because it needs the same
// path afterwards to look for it in the error text. No "keys" member is written, which selects the
// v3 key scheme.
GenResult generate(const vp_testing::TempDir& dir, const std::string& registers) {
    dir.write("v3.json", "{\"schema\": \"smmu-registers\", \"block\": \"t\", \"registers\": [" + registers + "]}");
    vp_testing::ChildResult r = vp_testing::runChild(
        VP_PYTHON, {VP_SMMU_GENERATOR, "--registers", "--schema", "smmu", "--enumerations", VP_SMMU_ENUMERATIONS,
                    "--out", dir.file("out"), dir.file("v3.json")});
    // The exit code is read only when the child really exited; -1 keeps a child that ended some
    // other way from being mistaken for success.
    return {r.exited ? r.exitCode : -1, r.err};
}

} // namespace

// Compares two whole files as text, so one changed character in a row fails the test. A deliberate
// change of the data needs the golden file regenerated along with it.
TEST(SmmuRegisterTables, ListingMatchesGolden) {
    const std::string listing = slurp(VP_SMMU_LISTING), golden = slurp(VP_SMMU_GOLDEN);
    // slurp turns an unreadable file into "", so with both paths wrong the comparison below would
    // hold between two empty strings. Stopping on an empty golden file rules that out.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(listing, golden) << "regenerate devices/smmu/data/golden (see devices/smmu/data/README.md)";
}

// Spot checks of the generated v3 table against known registers. The kSMMU_ constants are
// positions in t.rows, not register keys: SMMU_CR2 is found by its constant, and its key 0x2C is
// then a member of the row.
TEST(SmmuRegisterTables, RowsAreTheData) {
    const smmuv3::register_table_t& t = smmuv3::v3::table();
    // The count is asserted before the row constants are used as indices, so a table of another
    // size ends the test here and is not read out of bounds.
    ASSERT_EQ(t.count, smmuv3::v3::kRows);
    const smmuv3::register_row_t& cr2 = t.rows[smmuv3::v3::kSMMU_CR2];
    EXPECT_STREQ(cr2.name, "SMMU_CR2");
    EXPECT_EQ(cr2.key, 0x2Cu);
    // This has to be an ASSERT: with no conditions, reading conditions[0] on the next line would
    // go past the row's data.
    ASSERT_EQ(cr2.condition_count, 1);
    EXPECT_STREQ(cr2.conditions[0].text, "Guarded by SMMU_CR0.SMMUEN");
    const smmuv3::register_row_t& cr0 = t.rows[smmuv3::v3::kSMMU_CR0];
    // held_ack names the acknowledging register by its row constant, not by its key, so it can be
    // used directly as an index into the same table.
    EXPECT_EQ(cr0.held_ack, smmuv3::v3::kSMMU_CR0ACK);
    // The two texts differ in wording, "because of" here and "due to" for SMMU_IRQ_CTRL. They are
    // kept per row, so merging them into one shared string would break one of these two checks.
    EXPECT_STREQ(cr0.because, "Preserved because of un-ACKed changes");
    EXPECT_STREQ(t.rows[smmuv3::v3::kSMMU_IRQ_CTRL].because, "Preserved due to un-ACKed changes");
    // A value without a name gives the text "<unknown>", not a null pointer. For cerror 4 has a
    // name and 5 has none; for memattr 16 has none. atosfault has a gap, with 5 unknown but 0xFF
    // named, so a lookup that only compared the value with the number of names would be wrong.
    EXPECT_STREQ(smmuv3::enumerations::cerror.name_of(4), "baaBBccDD");
    EXPECT_STREQ(smmuv3::enumerations::cerror.name_of(5), "<unknown>");
    EXPECT_STREQ(smmuv3::enumerations::memattr.name_of(16), "<unknown>");
    EXPECT_STREQ(smmuv3::enumerations::atosfault.name_of(5), "<unknown>");
    EXPECT_STREQ(smmuv3::enumerations::atosfault.name_of(0xFF), "atosfault_INV_REQ");
}

// A case passes only if three things hold together: the exit status is not 0, the error names the
// input file, and it contains the expected message. The status alone would also accept a generator
// that failed for an unrelated reason, such as a mistyped row in the test itself.
TEST(SmmuRegisterTables, GeneratorRefusesBadDataNamingFileAndRow) {
    // Register numbers in the messages count from 0, so "register 1 (B)" is the second row. A row
    // with an unknown member is reported as "register 0" without its name. The last case is not
    // valid JSON, because of the comma before the brace, and shows that a parse failure is
    // reported with the file's name too.
    struct Case {
        // One or more rows, without the enclosing brackets. In the overlap case A is 64 bits wide
        // at 0x8 and so covers 0x8 to 0xf; B at 0xc is its upper word, and they meet there. The
        // constant 0x10 needs five bits, while bits 3:0 hold at most 0xf.
        const char* registers;
        // A part of the expected error, searched for anywhere in the output. Some cases give the
        // whole "register 0 (A)" prefix and others only the tail, so text in front of the tail may
        // change without breaking those.
        const char* message;
    } cases[] = {
        {R"({"name": "A", "key": "0x0", "kind": "odd"})", "register 0 (A): unknown access kind 'odd'"},
        {R"({"name": "A", "key": "0x0", "kind": "own", "hook": "nope"})", "register 0 (A): unknown hook 'nope'"},
        {R"({"name": "A", "key": "0x0", "fields": [{"name": "F", "bits": "1", "policies": ["Oxx"]}]})",
         "register 0 (A) field F: unknown print policy 'Oxx'"},
        {R"({"name": "A", "key": "0x0", "fields": [{"name": "F", "bits": "1:0", "policies": ["as"], "enum": "zz"}]})",
         "field F: unknown enumeration 'zz'"},
        {R"({"name": "A", "key": "0x0", "fields": [{"name": "F", "bits": "0", "policies": ["as"], "enum": "memattr"}]})",
         "field F: enumeration memattr is wider than the field's 1 bits"},
        {R"({"name": "A", "key": "0x0", "conditions": [{"kind": "I", "text": "t", "when": "moon_phase"}]})",
         "register 0 (A) condition 0: unknown predicate 'moon_phase'"},
        {R"({"name": "A", "key": "0x0", "conditions": [{"kind": "I", "text": "t", "when": "zero A.NOPE"}]})",
         "register A has no field 'NOPE'"},
        {R"({"name": "A", "key": "0x0", "fields": [{"name": "F", "bits": "32"}]})",
         "field F: bits 32 lie beyond the register's 32 bits"},
        {R"({"name": "A", "key": "0x0", "fields": [{"name": "F", "bits": "3:0"}, {"name": "G", "bits": "3"}]})",
         "field G: bit 3 is also field F (declare one an alias)"},
        {R"({"name": "A", "key": "0x8", "width": 64}, {"name": "B", "key": "0xc"})",
         "register 1 (B): A and B meet at key 0xc"},
        {R"({"name": "A", "key": "0x4", "width": 64})", "register 0 (A): a 64-bit register at 0x4 is not on an 8-byte slot"},
        {R"({"name": "A", "key": "0x20", "secure": true})",
         "register 0 (A): a Secure register at 0x20 lies outside the Secure ranges"},
        {R"({"name": "A", "key": "0x0", "secrue": true})", "register 0: unknown field 'secrue'"},
        {R"({"name": "A", "key": "0x0", "fields": [{"name": "F", "bits": "3:0", "constant": "0x10"}]})",
         "field F: constant 0x10 is wider than the field's 4 bits"},
        {R"({"name": "A", "key": "0x0", "description": 7})", "register 0 (A): a description is text"},
        {R"({"name": "A", "key": "0x0", "held": {"ack": "B", "because": "x"}})", "unknown acknowledge register 'B'"},
        {R"({"name": "A", "key": "0x0"}, {"name": "A", "key": "0x4"})", "register 1 (A): register A named twice"},
        {R"({"name": "A", "key": "0x0",})", "cannot read: "},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps the input and output of one run from reaching the
        // next.
        vp_testing::TempDir dir;
        const GenResult r = generate(dir, c.registers);
        EXPECT_NE(r.status, 0) << c.registers;
        // The full path followed by a colon is what an error must carry for the reader to find the
        // bad file; a bare file name would not match.
        EXPECT_NE(r.err.find(dir.file("v3.json") + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << r.err;
    }
    vp_testing::TempDir dir;
    // The counterpart of the refused overlap above: G again takes bit 3 of F, which covers bits
    // 3:0, but declares itself an alias, and the same rows are accepted.
    EXPECT_EQ(generate(dir, R"({"name": "A", "key": "0x0", "fields": [{"name": "F", "bits": "3:0"},
        {"name": "G", "bits": "3", "alias": true}]})").status, 0);
}

// SMMUv2 blocks key their rows by register identifier (bit 31 the non-secure view of GR0, one of
// bits 30:28 the space, bit 24 exactly for 64-bit rows, the offset in bits 11:0); a field-less row
// may show no value.
TEST(SmmuRegisterTables, V2KeysAreRegisterIdentifiersAndBadOnesAreRefused) {
    const smmuv3::register_table_t& t = smmuv3::v2::table();
    // The three keys show how an identifier is put together. 0xC0000000 is bit 31 plus bit 30 with
    // offset 0; 0x40000000 is the same offset without the non-secure bit; 0x01000060 has bit 24
    // for a 64-bit row, offset 0x60 and no space bit, which is how the context-bank rows are
    // keyed.
    EXPECT_EQ(t.rows[smmuv3::v2::kSMMU_CR0].key, 0xC0000000u);
    EXPECT_EQ(t.rows[smmuv3::v2::kSMMU_SCR0].key, 0x40000000u);
    EXPECT_EQ(t.rows[smmuv3::v2::kSMMU_CBn_FAR].key, 0x01000060u);
    // SMMU_IDR3 and SMMU_IDR7 are checked as a pair so that a generator setting no_value on both,
    // or on neither, is caught.
    EXPECT_TRUE(t.rows[smmuv3::v2::kSMMU_IDR3].no_value);
    EXPECT_FALSE(t.rows[smmuv3::v2::kSMMU_IDR7].no_value);
    // How the malformed keys fail: 0xc0001000 has bit 12 set and 0xc0010000 bit 16, both above the
    // offset and below bit 24. 0x60000000 sets bits 30 and 29 together, so it names two spaces.
    // 0xa0000000 sets bit 31 with bit 29, but the non-secure view exists only with bit 30.
    const struct {
        // Overlap is judged by the words covered, not by comparing raw keys. The 64-bit A at
        // 0xc1000040 covers offsets 0x40 and 0x44, so it meets B at 0xc0000044 although bit 24
        // differs. Further offsets from "also" and repeated copies count as covered words as well.
        const char* registers;
        // Two of the repeat limits, with their numbers: 3 copies of stride 4 from offset 0xff8 lie
        // at 0xff8, 0xffc and 0x1000, the last one outside the page. 4 copies of stride 4 from
        // offset 0 end at 0xc, which is where B sits.
        const char* message;
    } cases[] = {
        {R"({"name": "A", "key": "0xc0001000"})", "key 0xc0001000 is no register identifier"},
        {R"({"name": "A", "key": "0xc0010000"})", "key 0xc0010000 is no register identifier"},
        {R"({"name": "A", "key": "0x100000000"})", "key 0x100000000 is no register identifier"},
        {R"({"name": "A", "key": "0x60000000"})", "key 0x60000000 names more than one space in bits 30:28"},
        {R"({"name": "A", "key": "0xa0000000"})", "bit 31 is the non-secure view of GR0 (bit 30)"},
        {R"({"name": "A", "key": "0x40000040", "width": 64})", "bit 24 is set exactly for a 64-bit register"},
        {R"({"name": "A", "key": "0x01000000"})", "bit 24 is set exactly for a 64-bit register"},
        {R"({"name": "A", "key": "0x01000004", "width": 64})", "a 64-bit register at 0x1000004 is not on an 8-byte slot"},
        {R"({"name": "A", "key": "0xc0000000", "secure": true})",
         "a Secure register at 0xc0000000 lies outside the secure view of GR0"},
        {R"({"name": "A", "key": "0x20000000", "secure": true})",
         "a Secure register at 0x20000000 lies outside the secure view of GR0"},
        {R"({"name": "A", "key": "0xc1000040", "width": 64}, {"name": "B", "key": "0xc0000044"})",
         "A and B meet at key 0xc0000044"},
        {R"({"name": "A", "key": "0x0", "no_value": true, "fields": [{"name": "F", "bits": "0"}]})",
         "only for a row without fields"},
        {R"({"name": "A", "key": "0x0", "no_value": 1})", "no_value (the text shows no value) is true or false"},
        // The access columns.
        {R"({"name": "A", "key": "0xc0000000", "space": "gr1"})", "space 'gr1': the key's space is gr0"},
        {R"({"name": "A", "key": "0xc0000000", "also": ["0x40000004"]})", "also 0x40000004 lies in another space"},
        {R"({"name": "A", "key": "0xc0000000", "also": ["0xc0000004"]}, {"name": "B", "key": "0xc0000004"})",
         "A and B meet at key 0xc0000004"},
        {R"({"name": "A", "key": "0xc0000000", "alias_of": "Z"})", "unknown register 'Z' to alias"},
        {R"({"name": "A", "key": "0xc0000000"}, {"name": "B", "key": "0xc0000004", "alias_of": "A"},
            {"name": "C", "key": "0xc0000008", "alias_of": "B"})", "an alias shows a register, not another alias"},
        {R"({"name": "A", "key": "0xc1000000", "width": 64}, {"name": "B", "key": "0xc0000008", "alias_of": "A"})",
         "an alias has its register's width"},
        {R"({"name": "A", "key": "0xc0000000", "quiet_alias": true})", "only for an alias"},
        {R"({"name": "A", "key": "0xc0000000", "slot": "name", "fields": [{"name": "F", "bits": "0"}]})",
         "a name slot has no fields"},
        {R"({"name": "A", "key": "0xc0000000", "slot": "picture"})", "unknown slot form 'picture'"},
        {R"({"name": "A", "key": "0xc0000000", "store_mask": "0x100000000"})", "store mask 0x100000000 is wider"},
        {R"({"name": "A", "key": "0x20000ff8", "repeat": {"count": 3, "stride": 4}})", "repeat runs past the 4 KiB page"},
        {R"({"name": "A", "key": "0x20000000", "repeat": {"count": 2, "stride": 2}})", "a stride of whole words"},
        {R"({"name": "A", "key": "0x20000000", "repeat": {"count": 4, "stride": 4}}, {"name": "B", "key": "0x2000000c"})",
         "A and B meet at key 0x2000000c"},
        {R"({"name": "A", "key": "0xc0000000", "read": {"shape": "sideways"}})", "register 0 (A) read: unknown shape"},
        {R"({"name": "A", "key": "0xc0000000", "write": {"when": ["v9"]}})", "write: unknown condition 'v9'"},
        {R"({"name": "A", "key": "0xc0000000", "write": {"hook": "coffee"}})", "write: unknown hook 'coffee'"},
        {R"({"name": "A", "key": "0xc0000000", "read": {"hook_when": ["v8"]}})", "hook_when goes with a hook"},
        {R"({"name": "A", "key": "0xc0000000", "read": {"refusal": "0x100000000"}})", "a refusal word is 32 bits"},
        {R"({"name": "A", "key": "0xc0000000", "read": {"options": ["loud"]}})", "options are one_to_clear and quiet"},
        {R"({"name": "A", "key": "0xc0000000", "diff": []})", "register 0 (A): diff is a list of fields"},
        {R"({"name": "A", "key": "0xc0000000", "diff": [{"name": "R", "bits": "31:1"}, {"name": "L", "bits": "11"}]})",
         "register 0 (A) diff field L: bit 11 is also field R"},
        {R"({"name": "A", "key": "0xc0000000", "high": "B"}, {"name": "B", "key": "0xc0000004", "space": "none"})",
         "only a 64-bit register has an upper word"},
        {R"({"name": "A", "key": "0xc1000000", "width": 64, "high": "B"}, {"name": "B", "key": "0xc0000004"})",
         "the upper word 'B' is a 32-bit pseudo-register"},
    };
    for (const auto& c : cases) {
        vp_testing::TempDir dir;
        // generate() cannot be used here because it writes no "keys" member. With "keys" set to v2
        // the same key strings are read as register identifiers and the access columns become
        // available.
        dir.write("v2.json", std::string("{\"schema\": \"smmu-registers\", \"block\": \"t\", \"keys\": \"v2\", "
                                         "\"registers\": [") + c.registers + "]}");
        const vp_testing::ChildResult r = vp_testing::runChild(
            VP_PYTHON, {VP_SMMU_GENERATOR, "--registers", "--schema", "smmu", "--enumerations", VP_SMMU_ENUMERATIONS,
                        "--out", dir.file("out"), dir.file("v2.json")});
        EXPECT_NE(r.exitCode, 0) << c.registers;
        EXPECT_NE(r.err.find(dir.file("v2.json") + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << r.err;
    }
    // The same words in two views or spaces are two registers; an unknown scheme is refused.
    vp_testing::TempDir dir;
    // The five rows all have offset 0 and differ only in bits 31:28, so a generator that compared
    // offsets without the view and space would wrongly report a clash.
    dir.write("v2.json", R"({"schema": "smmu-registers", "block": "t", "keys": "v2", "registers": [
        {"name": "A", "key": "0xc0000000"}, {"name": "B", "key": "0x40000000", "secure": true},
        {"name": "C", "key": "0x20000000"}, {"name": "D", "key": "0x0"}, {"name": "E", "key": "0x10000000"}]})");
    // The arguments are built once and used for the four runs below. The path stays the same, so
    // each dir.write to v2.json must come before the run it is meant for, since it replaces that
    // run's input.
    const std::vector<std::string> args = {VP_SMMU_GENERATOR, "--registers", "--schema", "smmu", "--enumerations",
                                           VP_SMMU_ENUMERATIONS, "--out", dir.file("out"), dir.file("v2.json")};
    EXPECT_EQ(vp_testing::runChild(VP_PYTHON, args).exitCode, 0);
    dir.write("v2.json", R"({"schema": "smmu-registers", "block": "t", "keys": "v4", "registers": []})");
    const vp_testing::ChildResult r = vp_testing::runChild(VP_PYTHON, args);
    EXPECT_NE(r.exitCode, 0);
    // The message ties the refusal to the scheme name; the exit code alone would not tell it from
    // a complaint about the empty register list.
    EXPECT_NE(r.err.find("keys are v3 or v2, not 'v4'"), std::string::npos) << r.err;
    // The access columns are the v2 keys' alone; a pseudo-register and an upper word decode nowhere.
    dir.write("v2.json", R"({"schema": "smmu-registers", "block": "t", "registers": [
        {"name": "A", "key": "0x0", "alias_of": "B"}]})");
    // This document has no "keys" member, so it is read by the v3 scheme, and alias_of is refused
    // there even before it matters that no register B exists.
    const vp_testing::ChildResult v3 = vp_testing::runChild(VP_PYTHON, args);
    EXPECT_NE(v3.err.find("alias_of is an SMMUv2 column (keys v2)"), std::string::npos) << v3.err;
    // An accepted page with several claims on one word. A is 64 bits wide and names H as its upper
    // word, which leaves offset 4 free for B; without "high" such a pair is refused, as in the
    // 0xc1000040 case above. H and R have the space "none", so they take up no address although
    // their keys equal those of B and of A's lower word.
    dir.write("v2.json", R"({"schema": "smmu-registers", "block": "t", "keys": "v2", "registers": [
        {"name": "A", "key": "0xc1000000", "width": 64, "high": "H"}, {"name": "H", "key": "0xc0000004", "space": "none"},
        {"name": "B", "key": "0xc0000004"}, {"name": "R", "key": "0xc0000000", "space": "none", "slot": "literal"}]})");
    EXPECT_EQ(vp_testing::runChild(VP_PYTHON, args).exitCode, 0);
}

// The access columns as the decode reads them: aliases show their register, further offsets and
// copies decode to their row, the directions carry their shapes, refusals, conditions and hooks.
TEST(SmmuRegisterTables, V2AccessColumnsAreTheData) {
    namespace v2 = smmuv3::v2;
    const smmuv3::v2_access_table_t& t = v2::access_table();
    // The access table runs parallel to the register table: it has kRows rows too, and the loop
    // below checks that row i describes register i. One row constant can therefore index both
    // tables.
    ASSERT_EQ(t.count, v2::kRows);
    for (std::size_t i = 0; i < t.count; ++i)
        EXPECT_EQ(t.rows[i].row, i);
    const smmuv3::v2_access_row_t& nsgfsr = t.rows[v2::kSMMU_NSGFSR];
    // An alias keeps its own offset, while shown holds the row constant of the register it stands
    // for. offset is only the part within the page; the view is kept apart in non_secure_view.
    EXPECT_EQ(nsgfsr.shown, v2::kSMMU_GFSR);
    EXPECT_EQ(nsgfsr.offset, 0x448);
    EXPECT_FALSE(nsgfsr.non_secure_view);
    EXPECT_TRUE(nsgfsr.write.one_to_clear);
    EXPECT_TRUE(t.rows[v2::kSMMU_NSGFSYNR2].quiet_alias);
    // v2_bit turns a predicate into a one-bit mask, and fields such as when and hook_when hold
    // such masks. Equality here means that this condition is set and no other one is.
    EXPECT_EQ(t.rows[v2::kSMMU_NSGFSYNR1].read.hook_when, smmuv3::v2_bit(smmuv3::v2_predicate_t::hide_nsgfsynr1_ssd_index));
    const smmuv3::v2_access_row_t& vam = t.rows[v2::kSMMU_STLBIVAM];
    // high is the row constant of the register that stands for the upper word. That row has the
    // space none, so a decode by address does not reach it and this link is the way to it.
    EXPECT_EQ(vam.high, v2::kSMMU_STLBIVAM_BadAddress);
    EXPECT_EQ(vam.read.shape, smmuv3::v2_shape_t::no_narrow);
    EXPECT_EQ(vam.read.refusal, 0x48000001u);
    EXPECT_EQ(vam.read.when, smmuv3::v2_bit(smmuv3::v2_predicate_t::v8));
    EXPECT_EQ(vam.write.hook, smmuv3::v2_hook_t::tlb_command);
    EXPECT_EQ(t.rows[v2::kSMMU_STLBIVAM_BadAddress].space, smmuv3::v2_space_t::none);
    // kReserved and kSMMU_RESERVED are two different rows despite the similar names: the first is
    // checked for its literal slot, the second for zero_only and, further down, for its extra
    // offsets.
    EXPECT_EQ(t.rows[v2::kReserved].slot, smmuv3::v2_slot_t::literal);
    EXPECT_TRUE(t.rows[v2::kSMMU_RESERVED].zero_only);
    // Asserted first because the next lines read diff[0] and diff[1]. The second entry may overlap
    // the first only because it is marked as an alias; an unmarked overlap in a diff list is
    // refused by the generator.
    ASSERT_EQ(t.rows[v2::kSMMU_GPAR].diff_count, 3);
    EXPECT_STREQ(t.rows[v2::kSMMU_GPAR].diff[0].name, "DependentOnF");
    EXPECT_TRUE(t.rows[v2::kSMMU_GPAR].diff[1].alias) << "LPAE lies inside DependentOnF";
    // A row without a diff list has a null pointer, not a pointer to an empty list, so code
    // reading it must go by the count or test the pointer.
    EXPECT_EQ(t.rows[v2::kSMMU_GFSR].diff, nullptr);
    // A repeated register is one row with a count and a stride. With 128 copies 4 bytes apart,
    // copy n lies at offset + 4 * n, so the last one is 508 bytes after the first and the whole
    // run takes 0x200 bytes.
    EXPECT_EQ(t.rows[v2::kSMMU_CBA2Rn].count, 128);
    EXPECT_EQ(t.rows[v2::kSMMU_CBA2Rn].stride, 4);
    // Further offsets lie in one list for the whole table, and an entry's row member says whose it
    // is. The comparison yields 0 or 1, so the sum counts the entries of this row.
    int reserved_offsets = 0;
    for (std::size_t i = 0; i < t.also_count; ++i)
        reserved_offsets += t.also[i].row == v2::kSMMU_RESERVED;
    EXPECT_EQ(reserved_offsets, 4);
}

// The context-bank columns: cases, selections of a shared word, layouts of another block and
// printer slots are the bank rows' alone; conditions come from the closed list, "!" negating.
TEST(SmmuRegisterTables, V2BankRowsAreRefusedWhenBad) {
    // A second block with one register, L, passed along in these runs so that a layout can name
    // it. Cases that use "L" then fail for the reason they test, not because the layout is
    // unknown.
    const char* layouts = R"({"schema": "smmu-registers", "block": "l", "registers": [{"name": "L", "key": "0x0"}]})";
    // The first four cases use keys with space bits, where the bank columns are refused outright.
    // The later ones use keys without space bits, so they count as bank rows and reach the
    // detailed checks of conditions, cases, selections and layouts.
    const struct {
        // Sharing a word depends on row order. If A has a select, a later B may use the same word;
        // if only B has one, they meet. In the three-row case A covers 0x0 and 0x4 and lets B in
        // at 0x4, but B selects nothing, so C meets B. Four rows on one key are refused at D even
        // though the first three have selections.
        const char* registers;
        // Two refusals that depend on where a row lies: layout 'B' is unknown because B belongs to
        // the same block, and a layout must come from another one. The upper word of A at offset 0
        // is at 0x4, so B at 0x10 cannot serve as it.
        const char* message;
    } cases[] = {
        {R"({"name": "A", "key": "0xc0000000", "read": {"cases": [{"when": ["v7"], "shape": "reserved"}]}})",
         "register 0 (A): cases is for context-bank rows"},
        {R"({"name": "A", "key": "0xc0000000", "select": ["rw64"]})", "select is for context-bank rows"},
        {R"({"name": "A", "key": "0x20000000", "layout": "L"})", "layout is for context-bank rows"},
        {R"({"name": "A", "key": "0xc0000000", "slot": "printer"})", "a printer slot is for context-bank rows"},
        {R"({"name": "A", "key": "0x0", "read": {"cases": [{"when": ["v7"], "shape": "one_beat"}]}})",
         "read case 0: a case's shape is one of reserved, unpredictable, ignored, absent"},
        {R"({"name": "A", "key": "0x0", "write": {"cases": [{"when": [], "shape": "reserved"}]}})",
         "write case 0: a case names its conditions"},
        {R"({"name": "A", "key": "0x0", "read": {"cases": [{"when": ["v7"], "shape": "reserved", "then": 1}]}})",
         "a case has when and shape"},
        {R"({"name": "A", "key": "0x0", "read": {"cases": {"when": ["v7"]}}})", "cases is a list of {when, shape}"},
        {R"({"name": "A", "key": "0x0", "read": {"when": ["!v9"]}})", "read: unknown condition '!v9'"},
        {R"({"name": "A", "key": "0x0", "read": {"cases": [{"when": ["!!v7"], "shape": "reserved"}]}})",
         "unknown condition '!!v7'"},
        {R"({"name": "A", "key": "0x0", "select": ["rw64", "!rw64"]})", "condition 'rw64' both holds and does not"},
        {R"({"name": "A", "key": "0x0", "select": []})", "a select names its conditions"},
        {R"({"name": "A", "key": "0x0"}, {"name": "B", "key": "0x0"})", "A and B meet at key 0x0"},
        // Only an earlier row's selection lets a later one share its word.
        {R"({"name": "A", "key": "0x0"}, {"name": "B", "key": "0x0", "select": ["rw64"]})", "A and B meet at key 0x0"},
        {R"({"name": "A", "key": "0x1000000", "width": 64, "select": ["rw64"]}, {"name": "B", "key": "0x4"},
            {"name": "C", "key": "0x4"})", "B and C meet at key 0x4"},
        {R"({"name": "A", "key": "0x0", "select": ["v7"]}, {"name": "B", "key": "0x0", "select": ["v8"]},
            {"name": "C", "key": "0x0", "select": ["rw64"]}, {"name": "D", "key": "0x0"})",
         "register 3 (D): at most 3 rows share key 0x0"},
        {R"({"name": "A", "key": "0x0", "layout": "Z"})", "register 0 (A): unknown layout 'Z'"},
        {R"({"name": "B", "key": "0x4"}, {"name": "A", "key": "0x0", "layout": "B"})", "unknown layout 'B'"},
        {R"({"name": "A", "key": "0x0", "layout": "L", "fields": [{"name": "F", "bits": "0"}]})",
         "a layout row names another block's register and has no fields"},
        {R"({"name": "A", "key": "0x0", "layout": "L", "slot": "name"})", "and has no fields, slot or alias"},
        {R"({"name": "A", "key": "0x0", "slot": "printer", "fields": [{"name": "F", "bits": "0"}]})",
         "a printer slot has no fields"},
        // A bank row's upper word may be a bank row, but only one that decodes there.
        {R"({"name": "A", "key": "0x1000000", "width": 64, "high": "B"}, {"name": "B", "key": "0x10"})",
         "the upper word 'B' is a 32-bit pseudo-register"},
    };
    for (const auto& c : cases) {
        vp_testing::TempDir dir;
        dir.write("l.json", layouts);
        dir.write("v2.json", std::string("{\"schema\": \"smmu-registers\", \"block\": \"t\", \"keys\": \"v2\", "
                                         "\"registers\": [") + c.registers + "]}");
        const vp_testing::ChildResult r = vp_testing::runChild(
            VP_PYTHON, {VP_SMMU_GENERATOR, "--registers", "--schema", "smmu", "--enumerations", VP_SMMU_ENUMERATIONS,
                        "--out", dir.file("out"), dir.file("l.json"), dir.file("v2.json")});
        EXPECT_NE(r.exitCode, 0) << c.registers;
        // Two files go to the generator, so this also checks that the error is pinned on v2.json,
        // which holds the bad row, and not on l.json.
        EXPECT_NE(r.err.find(dir.file("v2.json") + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << r.err;
    }
    // A sound bank page: two rows selected on one word, the upper word a bank row, a layout of the
    // other block (whichever file comes first) and the cases, listed.
    vp_testing::TempDir dir;
    dir.write("l.json", layouts);
    // How the rows fit together: W is 64 bits wide and covers 0x600 and 0x604. N may share 0x600
    // because W comes first and has a select. H lies at 0x604, exactly the upper word of W, so it
    // may be a real bank row and needs no space "none".
    dir.write("v2.json", R"({"schema": "smmu-registers", "block": "t", "keys": "v2", "registers": [
        {"name": "W", "key": "0x1000600", "width": 64, "select": ["rw64"], "high": "H",
         "read": {"shape": "four_or_eight", "cases": [{"when": ["s2_context"], "shape": "reserved"}]}},
        {"name": "N", "key": "0x600", "layout": "L", "read": {"when": ["!v7"]}},
        {"name": "H", "key": "0x604", "slot": "name", "read": {"shape": "by_address_high", "refusal": "0xc0000000"}},
        {"name": "P", "key": "0x30", "slot": "printer"}]})");
    // With v2.json first, N names layout L before the file that defines it has been given, so
    // layouts cannot be resolved while reading the files one after the other.
    for (const char* first : {"l.json", "v2.json"}) {
        const std::string second = std::string(first) == "l.json" ? "v2.json" : "l.json";
        const vp_testing::ChildResult r = vp_testing::runChild(
            VP_PYTHON, {VP_SMMU_GENERATOR, "--registers", "--schema", "smmu", "--enumerations", VP_SMMU_ENUMERATIONS,
                        "--out", dir.file("out"), dir.file(first), dir.file(second)});
        // Ends the test with the generator's error text; after a failed run the listing searched
        // below could be absent.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // slurp takes a pointer. The temporary string from dir.file lives until the end of this
        // statement, long enough for the file to be read.
        const std::string listing = slurp(dir.file("out/smmu_registers_listing.txt").c_str());
        // A listing row gives key, name and width, then the columns that were set. A direction is
        // its shape followed by its extras after slashes, and a case is written as
        // condition:shape. Changing this format also changes the golden listing.
        EXPECT_NE(listing.find("0x01000600 W 64 ns plain high=H select=rw64 read=four_or_eight/cases=s2_context:reserved"),
                  std::string::npos) << listing;
        // N has no shape of its own and is listed with the shape value. Its negated condition
        // keeps the exclamation mark.
        EXPECT_NE(listing.find("0x00000600 N 32 ns plain layout=L read=value/when=!v7"), std::string::npos) << listing;
        EXPECT_NE(listing.find("slot=printer"), std::string::npos) << listing;
    }
}

// The bank rows as the bank pages' decode reads them.
TEST(SmmuRegisterTables, V2BankRowsCarryTheirDispatch) {
    namespace v2 = smmuv3::v2;
    using smmuv3::v2_bit;
    using smmuv3::v2_predicate_t;
    using smmuv3::v2_shape_t;
    const smmuv3::v2_access_table_t& t = v2::access_table();
    const smmuv3::v2_access_row_t& va64 = t.rows[v2::kSMMU_CBn_TLBIVA_64];
    // This row answers only under the rw64 condition. The 32-bit row checked below has the same
    // offset, so the selection is what tells the two apart in the decode.
    EXPECT_EQ(va64.select, v2_bit(v2_predicate_t::rw64));
    EXPECT_EQ(va64.high, v2::kSMMU_CBn_TLBIVA_BadAddress);
    // The mask has one zero digit, the fourth-highest from bit 59 down: bits 47:44 are cleared
    // from a stored value and the other 60 bits are kept.
    EXPECT_EQ(va64.store_mask, 0xFFFF0FFFFFFFFFFFull);
    EXPECT_EQ(va64.write.hook, smmuv3::v2_hook_t::cb_tlb_command);
    EXPECT_EQ(t.rows[v2::kSMMU_CBn_TLBIVA].offset, va64.offset) << "the 32-bit form shares the word";
    // The addresses are compared, not the contents: layout must point at the row inside the other
    // block's table, so a copy of that row would fail here.
    EXPECT_EQ(t.rows[v2::kSMMU_CBn_TLBIVA].layout, &smmuv3::v2_layouts::table().rows[smmuv3::v2_layouts::kSMMU_CBn_TLBIVA_32]);
    // Cases in order: a stage-2 bank first, then version 7's hypervisor and monitor banks.
    const smmuv3::v2_direction_t& asid = t.rows[v2::kSMMU_CBn_TLBIASID].read;
    ASSERT_EQ(asid.case_count, 5);
    EXPECT_EQ(t.cases[asid.first_case].when, v2_bit(v2_predicate_t::s2_context));
    EXPECT_EQ(t.cases[asid.first_case].shape, v2_shape_t::reserved);
    // Conditions that belong to one case are combined into one mask, here the hypervisor bank and
    // version 7. Their order in the data makes no difference to the mask, but the order of the
    // cases does, as the stage-2 case has to stay in front.
    EXPECT_EQ(t.cases[asid.first_case + 1].when, v2_bit(v2_predicate_t::hyp_context) | v2_bit(v2_predicate_t::v7));
    EXPECT_EQ(t.cases[asid.first_case + 1].shape, v2_shape_t::unpredictable);
    const smmuv3::v2_direction_t& sync = t.rows[v2::kSMMU_CBn_TLBSYNC].write;
    ASSERT_EQ(sync.case_count, 1);
    // A negated condition is stored as a plain bit in unless, apart from the when mask, so a
    // reader of a case has to look at both masks.
    EXPECT_EQ(t.cases[sync.first_case].unless, v2_bit(v2_predicate_t::rw64));
    EXPECT_EQ(t.rows[v2::kSMMU_CBn_FSRRESTORE].shown, v2::kSMMU_CBn_FSR);
    EXPECT_EQ(t.rows[v2::kSMMU_CBn_FSRRESTORE].read.refusal, 0xC8000000u);
    EXPECT_EQ(t.rows[v2::kSMMU_CBn_PAR].slot, smmuv3::v2_slot_t::printer);
    // The list needs its five entries confirmed before diff[0] is read; the name then shows that
    // the upper ASID bits come first.
    ASSERT_EQ(t.rows[v2::kSMMU_CBn_TTBR0].diff_count, 5);
    EXPECT_STREQ(t.rows[v2::kSMMU_CBn_TTBR0].diff[0].name, "upper_asid_bits");
    EXPECT_EQ(t.rows[v2::kSMMU_CBn_RESERVED].space, smmuv3::v2_space_t::none);
    // Counts this row's entries in the table-wide list of further offsets, as for the reserved row
    // above: one row serves ten more offsets besides its own.
    int performance = 0;
    for (std::size_t i = 0; i < t.also_count; ++i)
        performance += t.also[i].row == v2::kSMMU_CBn_PERFORMANCE_MONITOR;
    EXPECT_EQ(performance, 10);
}

// The debugger's rows name registers and field lists that exist, each register once, fields
// within their register, and a closed set of features, versions, presets and own access kinds.
TEST(SmmuRegisterTables, GeneratorRefusesBadDebugRows) {
    // The registers stay the same and sound, so a failure must come from the debug part. A is 32
    // bits wide, which puts bits 40:33 outside it, and B is 64 bits wide. Neither is Secure, so
    // ns_mark true is refused, and C does not exist.
    const char* regs = R"({"name": "A", "key": "0x0"}, {"name": "B", "key": "0x8", "width": 64})";
    // Values are checked for type as well as for meaning: ns_mark given as 1 is refused like a
    // wrong true, and groups given as an object is refused where a list is due. memattr does not
    // fit the two bits of field 1:0.
    const struct {
        const char* debug;
        const char* message;
    } cases[] = {
        {R"({"groups": [{"group": "G", "text": "", "registers": [{"register": "C", "text": ""}]}]})",
         "register 0: unknown register 'C'"},
        {R"({"groups": [{"group": "G", "text": "", "registers": [{"register": "A", "text": ""},
             {"register": "A", "text": ""}]}]})", "register A shown twice"},
        {R"({"groups": [{"group": "G", "text": "", "registers": [{"register": "A", "text": "", "fields": "l"}]}]})",
         "unknown field list 'l'"},
        {R"({"field_lists": {"wide": [{"name": "F", "bits": "40:33"}]},
             "groups": [{"group": "G", "text": "", "registers": [{"register": "A", "text": "", "fields": "wide"}]}]})",
         "field F lies beyond the register's 32 bits"},
        {R"({"groups": [{"group": "G", "text": "", "when": ["moon"], "registers": [{"register": "A", "text": ""}]}]})",
         "unknown feature 'moon'"},
        {R"({"field_lists": {"l": [{"name": "F", "bits": "1", "version": "3.9"}]}})", "version is 3.0 or 3.1"},
        {R"({"field_lists": {"l": [{"name": "F", "bits": "1:0", "enum": "memattr"}]}})",
         "unknown enumeration 'memattr' or one wider than the field"},
        {R"({"groups": [{"group": "G", "text": "", "registers": [{"register": "B", "text": "", "access": "wo"}]}]})",
         "access is tables_preset, queues_preset, ro or rw"},
        {R"({"groups": [{"group": "G", "text": "", "registers": [{"register": "B", "text": "", "access": "rw"}]}]})",
         "access ro or rw only where the debugger's is not the bus's"},
        {R"({"groups": [{"group": "G", "text": "", "registers": []}]})", "a group shows at least one register"},
        {R"({"groups": {"group": "G"}})", "field_lists is an object and groups a list"},
        {R"({"groups": [{"group": "G", "text": "", "registers": [{"register": "A", "txt": ""}]}]})",
         "a debug register has register, text, fields, when, access and ns_mark"},
        {R"({"groups": [{"group": "G", "text": "", "registers": [{"register": "A", "text": "", "ns_mark": true}]}]})",
         "ns_mark is true or false, and true only on a Secure register"},
        {R"({"groups": [{"group": "G", "text": "", "registers": [{"register": "A", "text": "", "ns_mark": 1}]}]})",
         "ns_mark is true or false, and true only on a Secure register"},
    };
    for (const auto& c : cases) {
        vp_testing::TempDir dir;
        dir.write("v3.json", std::string("{\"schema\": \"smmu-registers\", \"block\": \"t\", \"registers\": [") + regs +
                                 "], \"debug\": " + c.debug + "}");
        const vp_testing::ChildResult r = vp_testing::runChild(
            VP_PYTHON, {VP_SMMU_GENERATOR, "--registers", "--schema", "smmu", "--enumerations", VP_SMMU_ENUMERATIONS,
                        "--out", dir.file("out"), dir.file("v3.json")});
        EXPECT_NE(r.exitCode, 0) << c.debug;
        // The word debug after the path shows that the error was raised for the debug part; a
        // complaint about the register rows would not match.
        EXPECT_NE(r.err.find(dir.file("v3.json") + ": debug"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << r.err;
    }
}

// The SMMUv2 debugger's rows: views only in global register space 0, offsets on their slot within
// a page, fields within their register and apart from each other, a closed set of conditions and
// access kinds, no fields on a write-only register and fields or layouts, never both.
TEST(SmmuRegisterTables, GeneratorRefusesBadV2DebugRows) {
    const smmuv3::v2_debug_walk_t& w = smmuv3::v2::debug_walk_v2();
    // The generated walk is checked before the bad input. This assertion guards the two reads of
    // rows[0] that follow.
    ASSERT_GT(w.context_bank.count, 0u);
    EXPECT_STREQ(w.context_bank.rows[0].ns_name, "SMMU_CBAR");
    // The offset of a walk row carries the space as well: bit 29 is set and the offset within the
    // page is 0.
    EXPECT_EQ(w.context_bank.rows[0].offset, 0x20000000u) << "global register space 1";
    // Sound filler rows, one for each of the two sections. A case that gives only one section, or
    // neither, gets the rest from here, so that the missing section is not what the generator
    // complains about.
    const char* ok_cb = R"("context_bank": [{"name": "C", "offset": "0x0", "access": "rw", "text": "c"}])";
    const char* ok_gr0 = R"("global_space_0": [{"name": "G", "views": "ns", "offset": "0x0", "access": "rw", "text": "g"}])";
    // Each case holds members of the debug_v2 object without the outer braces, so that filler
    // sections can be added after a comma. The describer cases bring their own field lists,
    // because a describer over a missing list would fail before the rule under test.
    const struct {
        // Slots follow the width: 0x44 is a multiple of 4 but not of 8, so it is refused only
        // because the register has width 64. Offset 0x1000 is aligned but is the first one past a
        // 4 KiB page.
        const char* debug;
        const char* message;
    } cases[] = {
        {R"("global_space_0": [{"name": "G", "offset": "0x0", "access": "rw", "text": "g"}])",
         "views (ns, s or both) are given exactly in global register space 0"},
        {R"("global_space_0": [{"name": "G", "views": "all", "offset": "0x0", "access": "rw", "text": "g"}])",
         "views (ns, s or both)"},
        {R"("global_space_0": [{"name": "G", "views": "ns", "offset": "0x1000", "access": "rw", "text": "g"}])",
         "offset 0x1000 is not a 4-byte slot of a page"},
        {R"("global_space_0": [{"name": "G", "views": "ns", "offset": "0x44", "width": 64, "access": "rw", "text": "g"}])",
         "offset 0x44 is not a 8-byte slot of a page"},
        {R"("global_space_0": [{"name": "G", "views": "ns", "offset": "0x0", "access": "rx", "text": "g"}])",
         "access is ro, rw or wo"},
        {R"("global_space_0": [{"name": "G", "views": "ns", "offset": "0x0", "access": "rw", "when": "moon", "text": "g"}])",
         "unknown condition 'moon'"},
        {R"("global_space_0": [{"name": "G", "views": "ns", "offset": "0x0", "access": "rw", "text": "g", "fields": "x"}])",
         "unknown field list 'x'"},
        {R"("field_lists": {"w": [{"name": "F", "bits": "40:33", "help": ""}]},
            "global_space_0": [{"name": "G", "views": "ns", "offset": "0x0", "access": "rw", "text": "g", "fields": "w"}])",
         "field F lies beyond the register's 32 bits"},
        {R"("field_lists": {"w": [{"name": "F", "bits": "3:0", "help": ""}, {"name": "H", "bits": "3", "help": ""}]})",
         "bit 3 is also field F"},
        {R"("field_lists": {"w": [{"name": "F", "bits": "1:0", "help": "", "enum": "memattr"}]})",
         "unknown enumeration 'memattr' or one wider than the field"},
        {R"("field_lists": {"w": [{"name": "F", "bits": "0", "help": ""}]},
            "global_space_0": [{"name": "G", "views": "ns", "offset": "0x0", "access": "wo", "text": "g", "fields": "w"}])",
         "a write-only register has no fields"},
        {R"("field_lists": {"w": [{"name": "F", "bits": "0", "help": ""}]},
            "global_space_0": [{"name": "G", "views": "ns", "offset": "0x0", "access": "rw", "text": "g", "fields": "w",
                                "layouts": [{"name": "l", "fields": "w"}]}])",
         "a register has fields or layouts, not both"},
        {R"("context_bank": [{"name": "C", "offset": "0x0", "access": "rw", "text": "c", "numbered": true}])",
         "numbered registers lie in global register space 1"},
        {R"("context_bank": [{"name": "C", "space": "gr0", "offset": "0x0", "access": "rw", "text": "c"}])",
         "space is gr1, in a context bank only"},
        {R"("context_bank": [{"name": "C", "offset": "0x0", "access": "rw", "txt": "c"}])", "unknown field 'txt'"},
        // The named describers: each once, of a known class and form, over fields that exist, and
        // called only where they show what the row shows.
        {R"("describers": [{"name": "show_X", "class": "gr0", "form": "by_name", "fields": "w"}])",
         "a describer's name begins with describe_"},
        {R"("field_lists": {"w": [{"name": "F", "bits": "0", "help": ""}]},
            "describers": [{"name": "describe_X", "class": "gr0", "fields": "w"},
                           {"name": "describe_X", "class": "gr0", "fields": "w"}])",
         "a describer is named once"},
        {R"("field_lists": {"w": [{"name": "F", "bits": "0", "help": ""}]},
            "describers": [{"name": "describe_X", "class": "gr9", "fields": "w"}])",
         "class is gr0, smrg or cb"},
        {R"("field_lists": {"w": [{"name": "F", "bits": "0", "help": ""}]},
            "describers": [{"name": "describe_X", "class": "gr0", "field": "w.G"}])",
         "unknown field 'w.G'"},
        {R"("describers": [{"name": "describe_X", "class": "gr0", "form": "by_offset", "width": 32}])",
         "register is given exactly by the by_offset and by_view describers"},
        {R"("global_space_0": [{"name": "G", "views": "ns", "offset": "0x0", "access": "rw", "text": "g",
                                "describer": "describe_X"}])",
         "unknown describer 'describe_X'"},
        {R"("field_lists": {"w": [{"name": "F", "bits": "0", "help": ""}], "v": [{"name": "H", "bits": "1", "help": ""}]},
            "describers": [{"name": "describe_X", "class": "gr0", "form": "by_name", "fields": "v"}],
            "global_space_0": [{"name": "G", "views": "ns", "offset": "0x0", "access": "rw", "text": "g", "fields": "w",
                                "describer": "describe_X"}])",
         "describe_X describes other fields than the row lists"},
        {R"("field_lists": {"w": [{"name": "F", "bits": "0", "help": ""}]},
            "describers": [{"name": "describe_X", "class": "cb", "form": "by_name", "fields": "w"}],
            "global_space_0": [{"name": "G", "views": "ns", "offset": "0x0", "access": "rw", "text": "g", "fields": "w",
                                "describer": "describe_X"}])",
         "describe_X is a by_name describer of class cb, not one this place calls"},
        {R"("describers": [{"name": "describe_X", "class": "gr0", "form": "by_offset", "register": "G", "text": "h",
                            "width": 32}],
            "global_space_0": [{"name": "G", "views": "ns", "offset": "0x0", "access": "wo", "text": "g",
                                "describer": "describe_X"}])",
         "describe_X describes its register with another text or access"},
        {R"("field_lists": {"w": [{"name": "F", "bits": "0", "help": ""}]},
            "describers": [{"name": "describe_X", "class": "cb", "form": "variant", "fields": "w"}],
            "context_bank": [{"name": "C", "offset": "0x0", "access": "rw", "text": "c",
                              "layouts": [{"name": "l", "fields": "w", "describer": "describe_X"}, {"name": "m", "fields": "w"}],
                              "describer": "describe_X"}])",
         "a register with layouts calls its describers per layout"},
    };
    for (const auto& c : cases) {
        // A copy, since the fragment is extended below while the case itself stays as it is for
        // the failure messages.
        std::string body = c.debug;
        // The quotes are part of the search so that only the member name matches. Adding the
        // filler without this test would give the object the same member twice, and Python's json
        // module keeps the last one, so the bad row would be dropped silently.
        if (body.find("\"global_space_0\"") == std::string::npos) body += std::string(", ") + ok_gr0;
        if (body.find("\"context_bank\"") == std::string::npos) body += std::string(", ") + ok_cb;
        vp_testing::TempDir dir;
        dir.write("v2.json", "{\"schema\": \"smmu-registers\", \"block\": \"t\", \"keys\": \"v2\", "
                             "\"registers\": [{\"name\": \"A\", \"key\": \"0xc0000000\"}], \"debug_v2\": {" +
                                 body + "}}");
        const vp_testing::ChildResult r = vp_testing::runChild(
            VP_PYTHON, {VP_SMMU_GENERATOR, "--registers", "--schema", "smmu", "--enumerations", VP_SMMU_ENUMERATIONS,
                        "--out", dir.file("out"), dir.file("v2.json")});
        EXPECT_NE(r.exitCode, 0) << c.debug;
        // The error has to name the debug_v2 part of the file, which separates it from errors
        // about register A, the one sound row in this document.
        EXPECT_NE(r.err.find(dir.file("v2.json") + ": debug_v2"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << r.err;
    }
}

TEST(SmmuRegisterTables, CommandRowsAreTheDataAndBadOnesAreRefused) {
    const smmuv3::command_table_t& t = smmuv3::commands::table();
    ASSERT_EQ(t.count, 32u);
    // find looks a command up by its opcode, not by its position in the table, and gives a null
    // pointer for an opcode without a row, as for 0x31 and 0x00 below. The result must be tested
    // before it is read.
    const smmuv3::command_row_t* sync = t.find(0x46);
    ASSERT_NE(sync, nullptr);
    EXPECT_STREQ(sync->name, "CMD_SYNC");
    EXPECT_EQ(t.find(0x31), nullptr);
    EXPECT_EQ(t.find(0x00), nullptr);
    // The numbers behind the refusals: opcode 0x100 does not fit a byte. Bits 70:60 run from the
    // first 64-bit word, which ends at bit 63, into the second. Field 3:0 lies inside the opcode's
    // bits 7:0, and G at 11:8 lies inside F at 15:8. Flags end at 0xff, so 0x100 is one too many.
    struct Case {
        const char* command;
        const char* message;
    } cases[] = {
        {R"({"name": "C", "opcode": "0x1", "checks": ["moon"]})", "command C: unknown check 'moon'"},
        {R"({"name": "C", "opcode": "0x100"})", "command C: opcode 0x100 is no byte of its own"},
        {R"({"name": "C", "opcode": "0x1", "fields": [{"name": "F", "bits": "70:60"}]})",
         "field F: a field lies within one 64-bit word"},
        {R"({"name": "C", "opcode": "0x1", "fields": [{"name": "F", "bits": "3:0"}]})", "bits 7:0 are the opcode"},
        {R"({"name": "C", "opcode": "0x1", "fields": [{"name": "F", "bits": "9:8", "form": "odd"}]})",
         "unknown form 'odd'"},
        {R"({"name": "C", "opcode": "0x1", "fields": [{"name": "F", "bits": "15:8"}, {"name": "G", "bits": "11:8"}]})",
         "field G meets another field"},
        {R"({"name": "C", "opcode": "0x1", "fields": [{"name": "F", "bits": "9:8", "alias": "yes"}]})",
         "alias is true or false"},
        {R"({"name": "C", "opcode": "0x1", "fields": [{"name": "F", "bits": "9:8", "flags": "0x100"}]})",
         "flags are print flags, at most 0xff"},
    };
    for (const auto& c : cases) {
        vp_testing::TempDir dir;
        // Commands have a schema of their own, smmu-commands, yet go through the same generator
        // call as the registers; the schema named in the file decides how its rows are read.
        dir.write("c.json", std::string("{\"schema\": \"smmu-commands\", \"block\": \"c\", \"commands\": [") + c.command +
                                "]}");
        vp_testing::ChildResult r = vp_testing::runChild(
            VP_PYTHON, {VP_SMMU_GENERATOR, "--registers", "--schema", "smmu", "--enumerations", VP_SMMU_ENUMERATIONS,
                        "--out", dir.file("out"), dir.file("c.json")});
        // A child that did not exit by itself also counts as not accepted here; the message check
        // on the next line then asks for the exact reason.
        EXPECT_FALSE(r.exited && r.exitCode == 0) << c.command;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << r.err;
    }
}
