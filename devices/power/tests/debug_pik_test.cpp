// The debug power block: its register table, target ids, clock reports, access widths, the
// window onto its policy unit in page 1 and its reset input.
#include "ppu_bench.h"

#include "power/debug_pik.h"
#include "power/policy_unit.h"

namespace {

using namespace power_test;
constexpr S Set = mfw::Signal::Set, Clear = mfw::Signal::Clear;
using Texts = std::vector<std::string>;

const mfw::Params kPlatform = {{"ppu_revision", "r0p8"}, {"targetidapp", "0x07B30477"},
                               {"targetidscp", "0x07B40477"}, {"instanceid", "12"}};

struct Pik {
    SharedBench bench;
    Signal_93 resetIn;
    explicit Pik(const mfw::Params& p = {}) : bench("Vanda3_PIK_Debug", p) {
        resetIn.connectTo(bench.port("reset_in"));
        bench.start();
        bench.messages.clear();
    }
    Quorvel_Top_NMS::Component__Vanda3_PIK_Debug& block() {
        return bench.as<Quorvel_Top_NMS::Component__Vanda3_PIK_Debug>();
    }
    uint32_t read(uint32_t a) {
        uint32_t v = 0xBADBADu;
        EXPECT_TRUE(bench.bus("pvbus_s").read32(a, &v)) << a;
        return v;
    }
    bool write(uint32_t a, uint32_t v) { return bench.bus("pvbus_s").write32(a, v); }
    std::vector<std::string> texts() { return textsWithout(bench, block().getInstancePath()); }
};

TEST(Vanda3PikDebug, RegisterTable) {
    struct Row {
        uint32_t offset, reset, afterAllOnes;
        bool error;
    };
    const Row rows[] = {
        {0x000, 0, 0x7, false},          {0x004, 0, 0, true},           {0x008, 0, 0x1, false},
        {0x010, 0x07B30477, 0x07B30477, true}, {0x014, 0x07B40477, 0x07B40477, true}, {0x018, 0xC, 0xC, true},
        {0x810, 0x101, 0x303, false},    {0x814, 0x001F001F, 0x001F001F, false}, {0x820, 0xF0F0, 0xF0F0, false},
        {0x830, 0x101, 0x303, false},    {0x834, 0x001F001F, 0x001F001F, false}, {0xFC0, 0x00300001, 0x00300001, true},
        {0xFD0, 0x44, 0x44, true},       {0xFD4, 0, 0, true},           {0xFE0, 0xB8, 0xB8, true},
        {0xFE4, 0xB0, 0xB0, true},       {0xFE8, 0x0B, 0x0B, true},     {0xFF0, 0x0D, 0x0D, true},
        {0xFF4, 0xF0, 0xF0, true},       {0xFF8, 0x05, 0x05, true},     {0xFFC, 0xB1, 0xB1, true},
    };
    Pik p(kPlatform);
    for (const Row& r : rows) EXPECT_EQ(p.read(r.offset), r.reset) << std::hex << r.offset;
    for (const Row& r : rows) {
        EXPECT_TRUE(p.write(r.offset, 0xFFFFFFFF));
        EXPECT_EQ(p.read(r.offset), r.afterAllOnes) << std::hex << r.offset;
        const Texts t = p.texts();
        EXPECT_EQ(t.empty(), !r.error) << std::hex << r.offset;
        if (r.error && !t.empty()) {
            EXPECT_EQ(t[0], "0: Write access error: Invalid address 0x" + power::hex(r.offset) + "\n");
        }
    }
    EXPECT_EQ(p.block().debugRegisters().size(), 24u);
    for (uint32_t a : {0x00Cu, 0x800u, 0x2000u}) {
        EXPECT_EQ(p.read(a), 0u);
        EXPECT_EQ(p.texts(), Texts({"0: Read access error: Invalid address 0x" + power::hex(a) + "\n"}));
    }
    Pik d(mfw::Params{{"targetidapp", "0x123456789"}});
    EXPECT_EQ(d.read(0x010), 0x23456789u);
    EXPECT_EQ(d.read(0x014), 0u);
}

TEST(Vanda3PikDebug, ClockReports) {
    struct Row {
        uint32_t offset, value, readBack;
        Texts texts;
    };
    const Row rows[] = {
        {0x810, 0xFFFFFFFF, 0x303,
         {"1: TRACECLK_CTRL set to 0xffffffff (clksel: 3)\n",
          "0: TRACECLK_CTRL set to 0xffffffff (clksel: 3)\nWriting a RESERVED value : 3 to clksel, allowed: 0,1,2\n"}},
        {0x830, 0, 0, {"1: ATCLKDBG_CTRL set to 0x0 (Gated)\n"}},
        {0x814, 0xFFFFFFFF, 0x001F001F, {"1: TRACECLK_DIV1 set to 0xffffffff (divider: 20)\n"}},
        {0x820, 0x12345678, 0x7070, {"1: PCLKDBG_CTRL set to 0x12345678 (divider: 8)\n"}},
    };
    for (const Row& r : rows) {
        Pik p(mfw::Params{{"diagnostics", "1"}});
        EXPECT_TRUE(p.write(r.offset, r.value));
        EXPECT_EQ(p.read(r.offset), r.readBack);
        EXPECT_EQ(p.texts(), r.texts);
        Pik q;
        EXPECT_TRUE(q.write(r.offset, r.value));
        EXPECT_TRUE(q.texts().empty());
    }
    // A reset at diagnostics 1 gives the five clock reports in order.
    Pik p(mfw::Params{{"diagnostics", "1"}});
    p.resetIn.setValue(Set);
    EXPECT_EQ(p.texts(), Texts({"1: TRACECLK_CTRL set to 0x1 (clksel: 1)\n", "1: TRACECLK_DIV1 set to 0x1f (divider: 20)\n",
                                "1: PCLKDBG_CTRL set to 0xf0 (divider: 10)\n", "1: ATCLKDBG_CTRL set to 0x1 (clksel: 1)\n",
                                "1: ATCLKDBG_DIV1 set to 0x1f (divider: 20)\n"}));
}

TEST(Vanda3PikDebug, AccessWidths) {
    Pik p;
    auto& bus = p.bench.bus("pvbus_s");
    uint8_t b = 0;
    EXPECT_TRUE(bus.read8(0xFE4, &b));
    EXPECT_EQ(b, 0xB0);
    EXPECT_TRUE(bus.read8(0xFE5, &b));
    EXPECT_EQ(b, 0x00);
    uint16_t h = 1;
    EXPECT_TRUE(bus.read16(0xFE2, &h));
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(bus.read16(0xFE1, &h));
    uint64_t w = 0;
    EXPECT_FALSE(bus.read64(0xFE0, &w));
    EXPECT_FALSE(bus.write8(0x000, 0x7));
    EXPECT_EQ(p.read(0x000), 0u);
}

TEST(Vanda3PikDebug, PolicyUnitInPageOne) {
    Pik p(kPlatform);
    // The fixed values and the revision reach the unit: one device channel, r0p8.
    EXPECT_EQ(p.read(0x1008), (1u << 0) | (1u << 8) | (1u << 14) | (1u << 15) | (1u << 27) | (1u << 28));
    EXPECT_EQ(p.read(0x1020), 0x30101u);
    EXPECT_EQ(p.read(0x1FE0), 0xB4u);
    EXPECT_TRUE(p.write(0x1000, 6));
    EXPECT_EQ(p.read(0x1004), 6u);
    EXPECT_EQ(p.read(0x000), 0u); // the block's own page is untouched
    // A user value for a fixed parameter is replaced.
    Pik q(mfw::Params{{"ppu_debug_top.device_channels", "3"}});
    EXPECT_EQ(q.read(0x1008) & 0xFFu, 1u);
    EXPECT_EQ(q.read(0x1008) & (1u << 27), 0u);
}

TEST(Vanda3PikDebug, ResetInResetsBlockAndUnit) {
    Pik p(kPlatform);
    EXPECT_TRUE(p.write(0x000, 5));
    EXPECT_TRUE(p.write(0x1000, 6));
    p.resetIn.setValue(Clear);
    EXPECT_EQ(p.read(0x000), 5u);
    p.resetIn.setValue(Set);
    EXPECT_EQ(p.read(0x000), 0u);
    EXPECT_EQ(p.read(0x1004), 0u);
    EXPECT_EQ(p.read(0x010), 0x07B30477u);
    EXPECT_TRUE(p.write(0x810, 2));
    p.resetIn.setValue(Set);
    EXPECT_EQ(p.read(0x810), 0x101u);
}

// The block keeps its integer parameters as 32-bit words and reads them back zero-extended: a
// debugger's wider or negative value keeps its low word, which the next reset loads into the
// target-id registers, and the diagnostics level the block acts on is the kept word.
TEST(Vanda3PikDebug, DebuggerParameterWritesKeepThirtyTwoBits) {
    Pik p(kPlatform);
    vrtapi::HUVE& huve = *p.block().debugObject();
    struct Row {
        uint32_t id;
        int64_t written, kept;
        uint32_t offset; // the register the next reset loads from it; 0 for none
    };
    const Row rows[] = {
        {0x100000BF, 0x107B30477ll, 0x07B30477, 0x010}, // targetidapp
        {0x100000C0, -2, 0xFFFFFFFE, 0x014},            // targetidscp
        {0x100000BD, 0x20000000Cll, 0xC, 0x018},        // instanceid
        {0x1000005F, 0x100000002ll, 2, 0},              // css_version
    };
    for (const Row& r : rows) EXPECT_EQ(debuggerParameterWrite(huve, r.id, r.written), r.kept) << std::hex << r.id;
    p.resetIn.setValue(Set);
    for (const Row& r : rows) {
        if (r.offset) {
            EXPECT_EQ(p.read(r.offset), static_cast<uint32_t>(r.kept)) << std::hex << r.offset;
        }
    }

    struct Level {
        int64_t written, kept;
        bool lines, traces;
    };
    const Level levels[] = {
        {0x100000004ll, 4, true, true},
        {0x100000000ll, 0, false, false},
        {-1, 0xFFFFFFFFll, true, false}, // above 3 as a word, but not 4
    };
    for (const Level& l : levels) {
        SCOPED_TRACE(l.written);
        EXPECT_EQ(debuggerParameterWrite(huve, 0x10000000, l.written), l.kept);
        testing::internal::CaptureStdout();
        p.resetIn.setValue(Set);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("::reset_in(Set) enter") != std::string::npos, l.lines) << out;
        p.bench.messages.clear();
        p.read(0x810);
        EXPECT_EQ(p.texts(), l.traces ? Texts{"1: read from 810\n"} : Texts{});
    }
}

} // namespace

CLOCKS_TEST_SC_MAIN
