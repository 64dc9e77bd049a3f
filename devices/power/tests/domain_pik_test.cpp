// The display and GPU power-integration blocks: register tables, clock reports, the clock-force
// difference, CAP, the window onto the policy unit and its listener, reset input and debug view.
#include "ppu_bench.h"

#include "power/domain_pik.h"
#include "power/pchannel_listener.h"

namespace {

using namespace power_test;
constexpr S Set = mfw::Signal::Set, Clear = mfw::Signal::Clear;

struct Pik {
    SharedBench bench;
    Signal_93 resetIn;
    Pik(const char* type, const mfw::Params& p = {}) : bench(type, p) {
        resetIn.connectTo(bench.port("reset_in"));
        bench.start();
        bench.messages.clear();
        // Each type is its own model class, not a placeholder.
        if (std::string(type) == "Roamer4_PIK_GPU")
            EXPECT_NE(dynamic_cast<Quorvel_Top_NMS::Component__Roamer4_PIK_GPU*>(bench.device.get()), nullptr);
        else
            EXPECT_NE(dynamic_cast<Quorvel_Top_NMS::Component__Roamer4_PIK_Display*>(bench.device.get()), nullptr);
    }
    power::DomainPik& block() { return bench.as<power::DomainPik>(); }
    uint32_t read(uint32_t a) {
        uint32_t v = 0xBADBADu;
        EXPECT_TRUE(bench.bus("pvbus_s").read32(a, &v)) << a;
        return v;
    }
    bool write(uint32_t a, uint32_t v) { return bench.bus("pvbus_s").write32(a, v); }
    // Messages after the instance path, with their severity.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& m : bench.messages) {
            std::string t = m.second;
            for (std::size_t p; (p = t.find(block().getInstancePath())) != std::string::npos;)
                t.erase(p, block().getInstancePath().size());
            out.push_back(std::to_string(m.first) + t);
        }
        bench.messages.clear();
        return out;
    }
};

struct Reset {
    uint32_t offset, value;
};

TEST(DomainPik, ResetValuesOfEachBlock) {
    const Reset display[] = {{0x830, 0x101},      {0x834, 0x001F001F}, {0x838, 0x001F001F}, {0xA00, 0}, {0xA04, 0},
                             {0xA08, 0},          {0xFC0, 0x00520001}, {0xFD0, 0x44},       {0xFD4, 0}, {0xFE0, 0xB8},
                             {0xFE4, 0xB0},       {0xFE8, 0x0B},       {0xFEC, 0},          {0xFF0, 0x0D},
                             {0xFF4, 0xF0},       {0xFF8, 0x05},       {0xFFC, 0xB1}};
    const Reset gpu[] = {{0x810, 0x101},      {0x814, 0x001F001F}, {0x818, 0x001F001F}, {0x820, 0xF0F0},
                         {0xA00, 0},          {0xFBC, 0x3},        {0xFC0, 0x00400001}, {0xFD0, 0x44},
                         {0xFE0, 0xB8},       {0xFFC, 0xB1}};
    Pik d("Roamer4_PIK_Display"), g("Roamer4_PIK_GPU");
    for (const Reset& r : display) EXPECT_EQ(d.read(r.offset), r.value) << std::hex << r.offset;
    for (const Reset& r : gpu) EXPECT_EQ(g.read(r.offset), r.value) << std::hex << r.offset;
    EXPECT_TRUE(d.texts().empty());
    // CAP follows the two parameters, taken at reset.
    Pik g2("Roamer4_PIK_GPU", {{"ELA_Support", "false"}});
    EXPECT_EQ(g2.read(0xFBC), 0x1u);
    int64_t off = 0;
    auto& shell = dynamic_cast<gen::ComponentShell&>(g2.block());
    shell.parameter_write_func(0x100000E0, &off);
    EXPECT_EQ(g2.read(0xFBC), 0x1u);
    g2.resetIn.setValue(Set);
    EXPECT_EQ(g2.read(0xFBC), 0x0u);
}

TEST(DomainPik, ClockRulesAndReports) {
    struct Row {
        const char* type;
        uint32_t offset, value, readBack;
        std::vector<std::string> texts; // at diagnostics 1
    };
    const std::string reserved7 = ": ACLKDP_CTRL set to 0xffffffff (clksel: 7)\n";
    const Row rows[] = {
        {"Roamer4_PIK_Display", 0x830, 0xAB000005, 0xAB000505,
         {"1: ACLKDP_CTRL set to 0xab000005 (clksel: 5)\n",
          "0: ACLKDP_CTRL set to 0xab000005 (clksel: 5)\nWriting a RESERVED value : 5 to clksel, allowed: 0,1,2,4\n",
          "1: ACLKDP_CTRL set to 0xab000005 (delay: ab)\n"}},
        {"Roamer4_PIK_Display", 0x830, 0xFFFFFFFF, 0xFF000707,
         {"1" + reserved7, "0" + reserved7 + "Writing a RESERVED value : 7 to clksel, allowed: 0,1,2,4\n",
          "1: ACLKDP_CTRL set to 0xffffffff (delay: ff)\n"}},
        {"Roamer4_PIK_Display", 0x830, 0x0, 0x0,
         {"1: ACLKDP_CTRL set to 0x0 (Gated)\n", "1: ACLKDP_CTRL set to 0x0 (delay: 0)\n"}},
        {"Roamer4_PIK_Display", 0x830, 0x04000002, 0x04000202,
         {"1: ACLKDP_CTRL set to 0x4000002 (clksel: 2)\n", "1: ACLKDP_CTRL set to 0x4000002 (delay: 4)\n"}},
        {"Roamer4_PIK_Display", 0x834, 0xFFFFFFFF, 0x001F001F, {"1: M1CLK_DIV1 set to 0xffffffff (divider: 20)\n"}},
        {"Roamer4_PIK_Display", 0x838, 0x0, 0x0, {"1: M1CLK_DIV2 set to 0x0 (divider: 1)\n"}},
        {"Roamer4_PIK_GPU", 0x810, 0xFFFFFF03, 0x303,
         {"1: GPUCLK_CTRL set to 0xffffff03 (clksel: 3)\n",
          "0: GPUCLK_CTRL set to 0xffffff03 (clksel: 3)\nWriting a RESERVED value : 3 to clksel, allowed: 0,1,2,4\n"}},
        {"Roamer4_PIK_GPU", 0x810, 0x4, 0x404, {"1: GPUCLK_CTRL set to 0x4 (clksel: 4)\n"}},
        {"Roamer4_PIK_GPU", 0x810, 0x0, 0x0, {"1: GPUCLK_CTRL set to 0x0 (Gated)\n"}},
        {"Roamer4_PIK_GPU", 0x818, 0x12, 0x00120012, {"1: GPUCLK_DIV2 set to 0x12 (divider: 13)\n"}},
        {"Roamer4_PIK_GPU", 0x820, 0x12345678, 0x12007070, {"1: ACLKGPU_CTRL set to 0x12345678 (divider: 7, delay: 12)\n"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.value));
        Pik p(r.type, {{"diagnostics", "1"}});
        EXPECT_TRUE(p.write(r.offset, r.value));
        EXPECT_EQ(p.read(r.offset), r.readBack);
        EXPECT_EQ(p.texts(), r.texts);
        // Quiet: the same word, no text at all, not even the reserved warning.
        Pik q(r.type);
        q.write(r.offset, r.value);
        EXPECT_EQ(q.read(r.offset), r.readBack);
        EXPECT_TRUE(q.texts().empty());
    }
    // A reset at diagnostics 1 reports the display's three clock words.
    Pik d("Roamer4_PIK_Display", {{"diagnostics", "1"}});
    d.resetIn.setValue(Set);
    EXPECT_EQ(d.texts(), (std::vector<std::string>{"1: ACLKDP_CTRL set to 0x1 (clksel: 1)\n",
                                                   "1: ACLKDP_CTRL set to 0x1 (delay: 0)\n",
                                                   "1: M1CLK_DIV1 set to 0x1f (divider: 20)\n",
                                                   "1: M1CLK_DIV2 set to 0x1f (divider: 20)\n"}));
}

TEST(DomainPik, ClockForceAssignsInDisplayAndOrsInGpu) {
    Pik d("Roamer4_PIK_Display");
    d.write(0xA04, 0xF);
    EXPECT_EQ(d.read(0xA04), 0xEu);
    EXPECT_EQ(d.read(0xA00), 0xEu);
    d.write(0xA04, 0x2);
    EXPECT_EQ(d.read(0xA00), 0x2u);
    d.write(0xA08, 0x6);
    EXPECT_EQ(d.read(0xA00), 0x0u);
    EXPECT_EQ(d.read(0xA08), 0x6u);
    Pik g("Roamer4_PIK_GPU");
    g.write(0xA04, 0xFFFFFFFF);
    EXPECT_EQ(g.read(0xA04), 0x4u);
    EXPECT_EQ(g.read(0xA00), 0x4u);
    g.write(0xA04, 0x0);
    EXPECT_EQ(g.read(0xA00), 0x4u);
    g.write(0xA08, 0xFF);
    EXPECT_EQ(g.read(0xA00), 0x0u);
    EXPECT_EQ(g.read(0xA08), 0x4u);
}

TEST(DomainPik, AccessRulesAndRefusedWrites) {
    for (const char* type : {"Roamer4_PIK_Display", "Roamer4_PIK_GPU"}) {
        SCOPED_TRACE(type);
        Pik p(type);
        const bool gpu = std::string(type) == "Roamer4_PIK_GPU";
        const uint32_t config = gpu ? 0x00400001 : 0x00520001;
        for (uint32_t ro : {0xFC0u, 0xA00u, 0xFFCu, 0xFBCu}) {
            EXPECT_TRUE(p.write(ro, 0x5));
            const std::string t = p.texts().at(0);
            if (ro == 0xFBC && !gpu) continue;
            EXPECT_EQ(t, "0: Write access error: Invalid address 0x" + power::hex(ro) + "\n");
        }
        EXPECT_EQ(p.read(0xFC0), config);
        EXPECT_EQ(p.read(0xA00), 0u);
        auto& bus = p.bench.bus("pvbus_s");
        uint8_t b = 1;
        EXPECT_TRUE(bus.read8(0xFE5, &b));
        EXPECT_EQ(b, 0);
        const uint32_t ctrl = gpu ? 0x810 : 0x830;
        p.write(ctrl, 0xAB000001);
        uint16_t h = 0;
        EXPECT_TRUE(bus.read16(ctrl + 2, &h));
        EXPECT_EQ(h, gpu ? 0 : 0xAB00);
        EXPECT_FALSE(bus.write8(ctrl, 2));
        EXPECT_FALSE(bus.write16(ctrl, 2));
        EXPECT_EQ(p.read(ctrl) & 7, 1u);
        p.texts();
        EXPECT_EQ(p.read(0x2000 + ctrl), 0u);
        EXPECT_EQ(p.texts(), std::vector<std::string>{"0: Read access error: Invalid address 0x" +
                                                      power::hex(0x2000 + ctrl) + "\n"});
    }
}

TEST(DomainPik, PolicyUnitInPageOneAndItsListenerAcceptsRequests) {
    for (auto [type, listener] : {std::pair<const char*, const char*>{"Roamer4_PIK_Display", "ppu_dpu_top_pch_listener"},
                                  {"Roamer4_PIK_GPU", "ppu_gpu_top_pch_listener"}}) {
        SCOPED_TRACE(type);
        Pik p(type, {{std::string(listener) + ".diagnostics", "1"}, {"ppu_revision", "r0p0"}});
        EXPECT_EQ(p.read(0x1FB0) & 0xF, 0x1u); // one device channel, fixed by the block
        EXPECT_TRUE(p.texts().empty());        // no warning from the block for the unit's page
        EXPECT_TRUE(p.write(0x1000, 0x8));     // policy ON
        EXPECT_EQ(p.read(0x1008) & 0xF, 0x8u); // PPU_PWSR: ON, accepted by the listener
        const auto texts = p.texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find("Got PREQ with PSTATE: 0x8: ON"), std::string::npos);
        // reset_in: Clear keeps everything, Set resets the registers and the unit.
        p.resetIn.setValue(Clear);
        EXPECT_EQ(p.read(0x1008) & 0xF, 0x8u);
        p.resetIn.setValue(Set);
        EXPECT_EQ(p.read(0x1008) & 0xF, 0x0u);
    }
}

// Debuggers and trace plugins find the policy unit (listed through its filter) and the listener, with
// the listener's trace sources, in the block's debug map.
TEST(DomainPik, TheDebugMapHoldsTheUnitAndItsListener) {
    for (auto [type, unit] : {std::pair<const char*, const char*>{"Roamer4_PIK_Display", "ppu_dpu_top"},
                              {"Roamer4_PIK_GPU", "ppu_gpu_top"}}) {
        SCOPED_TRACE(type);
        Pik p(type);
        mfw::ComponentWithPorts::HUVEMap map;
        p.block().controlPopulateHUVEMap(map, "");
        const std::string me = p.block().getName() + ".";
        ::HUVEParameterProxy* proxy = p.block().parameterProxy(unit);
        ASSERT_NE(proxy, nullptr);
        // The unit's own view is in the map; its listing goes through the proxy kept over it.
        EXPECT_EQ(map[me + unit], static_cast<vrtapi::CAInterface*>(proxy->getTarget()));
        EXPECT_EQ(vrtapi::parameterViewOf(proxy->getTarget()), static_cast<vrtapi::HUVE*>(proxy));
        vrtapi::CAInterface* listener = map[me + unit + "_pch_listener"];
        ASSERT_NE(listener, nullptr);
        auto* huve = dynamic_cast<qzs::HUVEInterface*>(
            static_cast<vrtapi::HUVE*>(listener->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr)));
        ASSERT_NE(huve, nullptr);
        for (const char* source : {"PSTATE_STATIC_POWER_TRANSITION", "PSTATE_PACTIVE_POWER_TRANSITION"})
            EXPECT_NE(huve->componentTrace().getTraceSourceByName(source), nullptr) << source;
    }
}

TEST(DomainPik, DiagnosticsLevelsAndDebugView) {
    // Five, written at run time, is kept: lifecycle lines and clock reports, no access traces.
    Pik d("Roamer4_PIK_Display");
    int64_t five = 5;
    auto& shell = dynamic_cast<gen::ComponentShell&>(d.block());
    shell.parameter_write_func(0x10000000, &five);
    testing::internal::CaptureStdout();
    d.resetIn.setValue(Set);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("::reset_in(Set) enter"), std::string::npos);
    auto texts = d.texts();
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts.front(), "1::reset() enter\n");
    EXPECT_EQ(texts.back(), "1::reset() leave\n");
    d.read(0x830);
    EXPECT_TRUE(d.texts().empty());
    // Four: the read trace comes first.
    Pik g("Roamer4_PIK_GPU", {{"diagnostics", "4"}});
    g.read(0x810);
    EXPECT_EQ(g.texts(), std::vector<std::string>{"1: read from 810\n"});
    // The debug view: registers in storage order, ids their offsets, reads go through the bus rules.
    for (auto [type, count, first] : {std::tuple<const char*, uint32_t, const char*>{"Roamer4_PIK_Display", 19, "ACLKDP_CTRL"},
                                      {"Roamer4_PIK_GPU", 21, "GPUCLK_CTRL"}}) {
        Pik p(type);
        vrtapi::HUVE& huve = *p.block().debugObject();
        std::vector<vrtapi::HUVERegInfo_t> regs(64);
        uint32_t got = 0;
        huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 64, &got, regs.data());
        ASSERT_EQ(got, count + 1);
        EXPECT_STREQ(regs[0].name, first);
        EXPECT_STREQ(regs[count - 1].name, "ID3");
        EXPECT_STREQ(regs[count].name, "ETFR");
        vrtapi::HUVEReg_t r{};
        r.regNumber = regs[count - 3].regNumber; // ID1
        uint32_t n = 0;
        EXPECT_EQ(huve.HUVERegRead(1, &r, &n, 1), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(r.bytes[0], 0xF0);
    }
}

// Both blocks keep diagnostics as a signed 32-bit word: a debugger's wider value keeps its low
// word. The reset lines need more than 3 as an unsigned word, the read traces exactly 4.
TEST(DomainPik, DebuggerDiagnosticsWritesKeepThirtyTwoBits) {
    struct Row {
        int64_t written, kept;
        bool lines, traces;
    };
    const Row rows[] = {
        {0x100000004ll, 4, true, true},
        {0x100000000ll, 0, false, false},
        {0xFFFFFFFFll, -1, true, false},
        {0x100000003ll, 3, false, false},
    };
    for (auto [type, offset] : {std::pair<const char*, uint32_t>{"Roamer4_PIK_Display", 0x830},
                                {"Roamer4_PIK_GPU", 0x810}}) {
        Pik p(type);
        vrtapi::HUVE& huve = *p.block().debugObject();
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(type) + " " + std::to_string(r.written));
            EXPECT_EQ(debuggerParameterWrite(huve, 0x10000000, r.written), r.kept);
            testing::internal::CaptureStdout();
            p.resetIn.setValue(Set);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(out.find("::reset_in(Set) enter") != std::string::npos, r.lines) << out;
            p.bench.messages.clear();
            p.read(offset);
            EXPECT_EQ(p.texts(), r.traces ? std::vector<std::string>{"1: read from " + power::hex(offset) + "\n"}
                                          : std::vector<std::string>{});
        }
    }
    // The GPU's two flags take value != 0, and CAP shows them from the next reset.
    Pik g("Roamer4_PIK_GPU");
    vrtapi::HUVE& huve = *g.block().debugObject();
    EXPECT_EQ(debuggerParameterWrite(huve, 0x100000DF, 0x100000000ll), 1); // ELA_Support
    EXPECT_EQ(debuggerParameterWrite(huve, 0x100000E0, 0), 0);             // GPUCLK_Gating
    EXPECT_EQ(g.read(0xFBC), 0x3u);
    g.resetIn.setValue(Set);
    EXPECT_EQ(g.read(0xFBC), 0x2u);
}

} // namespace

CLOCKS_TEST_SC_MAIN
