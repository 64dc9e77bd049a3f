// The ethernet controller's register table is data: its listing matches the reviewed golden copy,
// the generated rows are what the hard reset loads, and the generator's device-table form refuses
// bad tables naming the file and row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ethregisters_registers.h"
#include "vp_testing/child_process.h"

namespace {

std::string slurp(const char* path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct GenResult {
    int status;
    std::string err;
};

GenResult generate(const vp_testing::TempDir& dir, const std::string& head, const std::string& rows) {
    dir.write("DEV.json", "{\"device\": \"Dev\"" + head + ", \"rows\": [" + rows + "]}");
    vp_testing::ChildResult r = vp_testing::runChild(
        VP_PYTHON, {VP_ETH_GENERATOR, "--registers", "--out", dir.file("out"), dir.file("DEV.json")});
    return {r.exited ? r.exitCode : -1, r.err};
}

const char* const kFrame = ", \"banks\": 2, \"bank_size\": 16";

} // namespace

TEST(EthRegisterTable, ListingMatchesGolden) {
    const std::string listing = slurp(VP_ETH_LISTING);
    ASSERT_FALSE(listing.empty());
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(VP_ETH_GOLDEN) << listing;
        GTEST_SKIP() << "rewrote " << VP_ETH_GOLDEN;
    }
    EXPECT_EQ(slurp(VP_ETH_GOLDEN), listing)
        << "(after a reviewed change of the table data: VP_UPDATE_GOLDEN=1 rewrites " << VP_ETH_GOLDEN << ")";
}

TEST(EthRegisterTable, RowsCoverEveryByteOnceInIndexOrder) {
    unsigned owner[64] = {};
    unsigned last = 0;
    for (const eth::regs::Row& r : eth::regs::kRows) {
        EXPECT_EQ(r.index, r.bank * eth::regs::kBankSize + r.offset) << r.name;
        EXPECT_GE(r.index, last) << r.name;
        last = r.index;
        for (unsigned i = 0; i < r.width / 8u; ++i) {
            ASSERT_LT(r.index + i, 64u) << r.name;
            EXPECT_EQ(owner[r.index + i]++, 0u) << r.name;
        }
    }
    EXPECT_EQ(eth::regs::kBanks, 4u);
    EXPECT_EQ(eth::regs::kRows[eth::regs::IA5 - eth::regs::IA0 + 10].index, eth::regs::IA5);
    EXPECT_EQ(eth::regs::kRows[10].reset, 0u);
}

TEST(EthRegisterTable, GeneratorRefusesBadDeviceTables) {
    struct Case {
        const char* head;
        const char* rows;
        const char* message;
    } cases[] = {
        {kFrame, R"({"bank": 0, "offset": "0x0", "name": "A", "width": 64})", "row 0 (A): width is 8, 16 or 32"},
        {kFrame, R"({"bank": 2, "offset": "0x0", "name": "A"})", "row 0 (A): bank 2 is not one of the 2 banks"},
        {kFrame, R"({"bank": 0, "offset": "0xf", "name": "A", "width": 16})", "pass the end of the 16-byte bank"},
        {kFrame, R"({"bank": 0, "offset": "0x0", "name": "A", "reset": "0x100"})", "reset or mask is wider than 8 bits"},
        {kFrame, R"({"bank": 0, "offset": "0x0", "name": "A", "mask": "-1"})", "not a 64-bit number"},
        {kFrame, R"({"bank": 0, "offset": "0x0", "name": "A", "rev": [1]})", "row 0: a device table has no revisions"},
        {kFrame, R"({"bank": 0, "offset": "0x0", "name": "A", "hok": "x"})", "row 0: unknown field 'hok'"},
        {kFrame, R"({"bank": 0, "offset": "0x0", "name": "A", "hook": "a-b"})", "a hook is named by a C++ identifier"},
        {kFrame, R"({"bank": 0, "offset": "0x0", "name": "A", "width": 16}, {"bank": 0, "offset": "0x1", "name": "B"})",
         "row 1 (B): A and B share byte 1"},
        {kFrame, R"({"bank": 0, "offset": "0x0", "name": "A"}, {"bank": 1, "offset": "0x0", "name": "A"})",
         "row 1 (A): register name A repeats"},
        {kFrame, R"({"bank": 0, "offset": "0x0", "name": "A B"}, {"bank": 1, "offset": "0x0", "name": "A_B"})",
         "A B and A_B make the same constant A_B"},
        {kFrame, R"({"run": {"var": "n", "first": 0, "count": 2, "step": 1}, "rows": [{"bank": 0, "offset": "0x0", "name": "MT"}]})",
         "a run's row names carry {n}"},
        {kFrame, R"({"run": {"var": "n", "first": 0, "count": 2, "step": 0}, "rows": [{"bank": 0, "offset": "0x0", "name": "MT{n}"}]})",
         "row 0: bad run"},
        {kFrame, R"({"run": {"var": "n", "first": 0, "count": 20, "step": 1}, "rows": [{"bank": 0, "offset": "0x0", "name": "MT{n}"}]})",
         "row 0.0 (n=16) (MT16): offset 0x10 and width 8 pass the end"},
        {kFrame, R"({"bank": 0, "offset": "0x0", "name": "A{m}"})", "bad register name 'A{m}'"},
        {", \"banks\": 2", R"({"bank": 0, "offset": "0x0", "name": "A"})", "banks (1 to 64) and bank_size"},
        {", \"bnaks\": 2, \"bank_size\": 16", R"({"bank": 0, "offset": "0x0", "name": "A"})", "unknown field 'bnaks'"},
        {kFrame, "", "a device table lists its rows"},
        {kFrame, R"({"bank": 0, "offset": "0x0", "name": "A",})", "cannot read: "},
    };
    for (const auto& c : cases) {
        vp_testing::TempDir dir;
        const GenResult r = generate(dir, c.head, c.rows);
        EXPECT_NE(r.status, 0) << c.rows;
        EXPECT_NE(r.err.find(dir.file("DEV.json") + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.rows << "\n" << r.err;
        EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    }
}

TEST(EthRegisterTable, GeneratorExpandsRunsAndDefaults) {
    vp_testing::TempDir dir;
    const GenResult r = generate(dir, kFrame, R"({"bank": 1, "offset": "0xe", "name": "SEL", "width": 16, "mask": "0x00ff", "hook": "select"},
        {"run": {"var": "n", "first": 2, "count": 3, "step": 2}, "rows": [{"bank": 0, "offset": "0x1", "name": "R{n} low"}]})");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vp_testing::TempDir::read(dir.file("out/dev_registers_listing.txt")),
              "device Dev banks=2 bank_size=16 registers=4\n"
              "  0,0x1 1  R2 low width=8 reset=0x00 mask=0xff\n"
              "  0,0x3 3  R3 low width=8 reset=0x00 mask=0xff\n"
              "  0,0x5 5  R4 low width=8 reset=0x00 mask=0xff\n"
              "  1,0xe 30 SEL width=16 reset=0x0000 mask=0x00ff hook=select\n");
    const std::string header = vp_testing::TempDir::read(dir.file("out/dev_registers.h"));
    EXPECT_NE(header.find("constexpr uint16_t R3_LOW = 3;"), std::string::npos) << header;
}
