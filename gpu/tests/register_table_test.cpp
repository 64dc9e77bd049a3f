// The GPU's register table is data: its listing matches the reviewed golden copy, and the
// generator's device-table form keeps the file's construction order and refuses bad rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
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
}

// An object of register class R, its reset value all ones: what its reset and a set keep.
template <class R>
void expectKeeps(uint32_t reset, uint32_t set) {
    R r;
    const duv::VeskRegBase& base = r;
    EXPECT_EQ(0u, base.getValue()) << r.name;
    r.resetValue = 0xFFFFFFFF;
    EXPECT_EQ(reset, r.reset()) << r.name;
    EXPECT_EQ(reset, r.reset()) << r.name; // a second reset returns the same word
    EXPECT_EQ(0xFFFFFFFFu, r.resetValue) << r.name;
    r.setValue(0x12345678);
    EXPECT_EQ(set, r.getValue()) << r.name;
    EXPECT_FALSE(r.isTraceSuppressed()) << r.name;
}

#define DUV_CLASS(X) duv::Reg<duv::X##_t_tmpl_namespace::X##_t_with_accessors>

TEST(GpuRegisterTable, EachRegisterClassKeepsItsImplementedBits) {
    // The five masked registers keep only their bits, on reset and on a set; the others all 32.
    expectKeeps<DUV_CLASS(TILER_FEATURES)>(0xF3F, 0x0638);
    expectKeeps<DUV_CLASS(MEM_FEATURES)>(0xF03, 0x0600);
    expectKeeps<DUV_CLASS(MMU_FEATURES)>(0xFFFF, 0x5678);
    expectKeeps<DUV_CLASS(AS_PRESENT)>(0xFF, 0x78);
    expectKeeps<DUV_CLASS(JS_PRESENT)>(0x7, 0x0);
    expectKeeps<DUV_CLASS(GPU_ID)>(0xFFFFFFFF, 0x12345678);
    expectKeeps<DUV_CLASS(COHERENCY_ENABLE)>(0xFFFFFFFF, 0x12345678);
    expectKeeps<DUV_CLASS(JOB_SLOT15_JS_FLUSH_ID_NEXT)>(0xFFFFFFFF, 0x12345678);
    expectKeeps<DUV_CLASS(MMU_AS15_AS_FAULTEXTRA_HI)>(0xFFFFFFFF, 0x12345678);
}

TEST(GpuRegisterTable, RegisterClassesStandOnTheBaseAndTheirLayouts) {
    using Tiler = DUV_CLASS(TILER_FEATURES);
    using Layout = duv::TILER_FEATURES_t_tmpl_namespace::TILER_FEATURES_t_with_accessors;
    using Template = duv::TILER_FEATURES_t_tmpl_namespace::TILER_FEATURES_t_tmpl<void>;
    static_assert(std::is_base_of<duv::VeskRegBase, Tiler>::value, "the common base");
    static_assert(std::is_base_of<Layout, Tiler>::value, "the register's layout");
    static_assert(std::is_base_of<Template, Layout>::value, "the layout's template");
    static_assert(std::is_base_of<mfw::BitField<Template, unsigned int>, Template>::value, "one word");
    static_assert(!std::is_polymorphic<Layout>::value, "the layout holds only the value");
    static_assert(!std::is_copy_constructible<duv::VeskRegBase>::value, "register objects are never copied");
    static_assert(!std::is_same<Tiler, DUV_CLASS(MEM_FEATURES)>::value, "a class per register");
    DUV_CLASS(MMU_AS10_AS_COMMAND) command;
    DUV_CLASS(MMU_AS10_AS_TRANSCFG_LO) transcfg;
    DUV_CLASS(GPU_IRQ_STATUS) status;
    struct Case {
        const duv::VeskRegBase& r;
        const char* name;
        const char* text;
        bool readable, writable;
    } cases[] = {
        {command, "MMU_AS10_AS_COMMAND", "MMU command register for address space 10", false, true},
        {transcfg, "MMU_AS10_AS_TRANSCFG_LO", "", true, true},
        {status, "GPU_IRQ_STATUS", "", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, c.r.getName());
        EXPECT_EQ(c.text, c.r.getDescription()) << c.name;
        EXPECT_EQ(c.readable, c.r.isReadable()) << c.name;
        EXPECT_EQ(c.writable, c.r.isWritable()) << c.name;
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
        // The row list that makes a type per register: constant, position and stored bits, in row order.
        const std::string header = vp_testing::TempDir::read(dir.file("out/dev_registers.h"));
        EXPECT_NE(header.find("#define DEV_REGISTER_ROWS(X) \\\n    X(B, 0, 0xffffffffu) \\\n"
                              "    X(R0_X, 1, 0xffffffffu) \\\n    X(R1_X, 2, 0xffffffffu) \\\n    X(M, 3, 0x7u)\n"),
                  std::string::npos)
            << header;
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
