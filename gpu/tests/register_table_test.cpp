// The GPU's register table is data: its listing matches the reviewed golden copy, and the
// generator's device-table form keeps the file's construction order and refuses bad rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "duv/vesk_component.h"
#include "veskregisters_registers.h"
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
    dir.write("DEV.json", "{\"device\": \"Dev\", \"banks\": 1, \"bank_size\": 65536" + head + ", \"rows\": [" +
                              rows + "]}");
    vp_testing::ChildResult r = vp_testing::runChild(
        VP_PYTHON, {VP_GPU_GENERATOR, "--registers", "--out", dir.file("out"), dir.file("DEV.json")});
    return {r.exited ? r.exitCode : -1, r.err};
}

} // namespace

TEST(GpuRegisterTable, RowsAreInConstructionOrderWithTheirTexts) {
    const std::vector<duv::VeskRegister>& t = duv::veskRegisterTable();
    ASSERT_EQ(646u, t.size());
    struct Case {
        std::size_t index;
        const char* name;
        uint32_t offset;
        int32_t access;
        const char* text;
    } cases[] = {
        {0, "GPU_ID", 0x0000, duv::kReadOnly, "GPU and revision identifier"},
        {36, "THREAD_TLS_ALLOC", 0x0310, duv::kReadOnly, "Number of threads per core that TLS must be allocated for"},
        {55, "JS15_FEATURES", 0x00FC, duv::kReadOnly, "Features of job slot 15"},
        {107, "L2_MMU_CONFIG", 0x0F0C, duv::kReadWrite,
         "Configuration of the L2 cache and MMU (Implementation specific register)"},
        {108, "JOB_IRQ_RAWSTAT", 0x1000, duv::kReadWrite, "Raw interrupt status register"},
        {124, "JOB_SLOT10_JS_HEAD_LO", 0x1D00, duv::kReadOnly, "Job queue head pointer for job slot 10, low word"},
        {401, "JOB_SLOT15_JS_FLUSH_ID_NEXT", 0x1FF0, duv::kReadWrite, "Next job slot 15 cache flush ID"},
        {402, "MMU_IRQ_RAWSTAT", 0x2000, duv::kReadWrite, "Raw interrupt status register"},
        {403, "MMU_IRQ_CLEAR", 0x2004, duv::kWriteOnly, "Interrupt clear register"},
        {469, "MMU_AS15_AS_MEMATTR_HI", 0x27CC, duv::kReadWrite, "Memory attributes for address space 15, high word."},
        {645, "MMU_AS15_AS_FAULTEXTRA_HI", 0x27FC, duv::kReadWrite, ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.name, t[c.index].name) << c.index;
        EXPECT_EQ(c.offset, t[c.index].offset) << c.name;
        EXPECT_EQ(c.access, t[c.index].access) << c.name;
        EXPECT_STREQ(c.text, t[c.index].description) << c.name;
    }
    // The five masked registers keep only their bits, on reset and on a set.
    struct Mask {
        uint32_t offset;
        uint32_t reset;
        uint32_t set;
    } masks[] = {{0x000C, 0xF3F, 0x0638}, {0x0010, 0xF03, 0x0600}, {0x0014, 0xFFFF, 0x5678},
                 {0x0018, 0xFF, 0x78},    {0x001C, 0x7, 0x0},      {0x0000, 0xFFFFFFFF, 0x12345678},
                 {0x0304, 0xFFFFFFFF, 0x12345678}};
    for (const Mask& m : masks)
        for (duv::VeskRegister r : t)
            if (r.offset == m.offset) {
                r.resetValue = 0xFFFFFFFF;
                EXPECT_EQ(m.reset, r.reset()) << r.name;
                r.setValue(0x12345678);
                EXPECT_EQ(m.set, r.getValue()) << r.name;
            }
}

TEST(GpuRegisterTable, GeneratorKeepsTheFileOrderAndRefusesBadTexts) {
    {
        vp_testing::TempDir dir;
        const GenResult r = generate(dir, ", \"order\": \"rows\"", R"({"bank": 0, "offset": "0x10", "name": "B", "width": 32, "access": "WO", "text": "b"},
            {"run": {"var": "n", "first": 0, "count": 2, "step": 64}, "rows": [{"bank": 0, "offset": "0x0", "name": "R{n}_X", "width": 32, "access": "RO", "text": "slot {n} of R"}]},
            {"bank": 0, "offset": "0x4", "name": "M", "width": 32, "mask": "0x7", "text": ""})");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(vp_testing::TempDir::read(dir.file("out/dev_registers_listing.txt")),
                  "device Dev banks=1 bank_size=65536 registers=4 order=rows\n"
                  "access RO=2 WO=1 RW=0\n"
                  "masked M=0x7\n"
                  "  0,0x10 16 B width=32 reset=0x00000000 mask=0xffffffff access=WO text=\"b\"\n"
                  "  0,0x0 0  R0_X width=32 reset=0x00000000 mask=0xffffffff access=RO text=\"slot 0 of R\"\n"
                  "  0,0x40 64 R1_X width=32 reset=0x00000000 mask=0xffffffff access=RO text=\"slot 1 of R\"\n"
                  "  0,0x4 4  M width=32 reset=0x00000000 mask=0x00000007 text=\"\"\n");
    }
    struct Case {
        const char* head;
        const char* rows;
        const char* message;
    } cases[] = {
        {"", R"({"bank": 0, "offset": "0x0", "name": "A", "width": 32, "access": "RX"})", "access is RO, WO or RW"},
        {"", R"({"bank": 0, "offset": "0x0", "name": "A", "width": 32, "text": "slot {n}"})",
         "names a variable of no run"},
        {"", R"({"bank": 0, "offset": "0x0", "name": "A", "width": 32, "text": 5})", "a text is a string"},
        {", \"order\": \"offset\"", R"({"bank": 0, "offset": "0x0", "name": "A"})", "order is index or rows"},
        {"", R"({"bank": 0, "offset": "0x0", "name": "A", "width": 32}, {"bank": 0, "offset": "0x0", "name": "B", "width": 32})",
         "A and B share byte 0"},
    };
    for (const Case& c : cases) {
        vp_testing::TempDir dir;
        const GenResult r = generate(dir, c.head, c.rows);
        EXPECT_NE(r.status, 0) << c.rows;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.rows << "\n" << r.err;
        EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    }
}

TEST(GpuRegisterTable, ListingMatchesGolden) {
    const std::string listing = slurp(VP_GPU_LISTING);
    ASSERT_FALSE(listing.empty());
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(VP_GPU_GOLDEN) << listing;
        GTEST_SKIP() << "rewrote " << VP_GPU_GOLDEN;
    }
    EXPECT_EQ(slurp(VP_GPU_GOLDEN), listing)
        << "(after a reviewed change of the table data: VP_UPDATE_GOLDEN=1 rewrites " << VP_GPU_GOLDEN << ")";
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
