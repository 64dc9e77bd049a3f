// The system power-integration block: its register file and value rules, its window onto the
// two policy units, its fixed child values, reset input and power-down output.
#include "ppu_bench.h"

#include <functional>

#include "gen/component_factory.h"
#include "gen/parameter_filters.h"
#include "power/pchannel_listener.h"
#include "power/system_pik.h"

namespace {

using namespace power_test;
using Block = Quorvel_Top_NMS::Component__PIK_System_WYQ_204;
constexpr S Set = mfw::Signal::Set, Clear = mfw::Signal::Clear;

// Fixture around one block. The power-down probe and the reset input are connected before start,
// so the probe sees the levels driven during start-up. The messages are then cleared, but the
// probe's levels are not, so a test that compares them exactly must clear them itself.
struct Sys {
    SharedBench bench;
    Probe powerdown;
    Signal_93 resetIn;
    explicit Sys(const mfw::Params& p = {}) : bench("PIK_System_WYQ_204", p) {
        bench.port("sys_powerdown").connectTo(powerdown.port);
        resetIn.connectTo(bench.port("reset_in"));
        bench.start();
        bench.messages.clear();
    }
    Block& block() { return bench.as<Block>(); }
    uint32_t read(uint32_t a) {
        // A recognisable start value shows up in the comparison if the read leaves v untouched.
        uint32_t v = 0xBADBADu;
        EXPECT_TRUE(bench.bus("pvbus_s").read32(a, &v)) << a;
        return v;
    }
    bool write(uint32_t a, uint32_t v) { return bench.bus("pvbus_s").write32(a, v); }
    // Returns the messages of kind 1, cut from their first colon, so "path: X set" becomes ": X
    // set" and "path::reset() enter" becomes "::reset() enter". Access errors carry kind 0 and are
    // left out.
    std::vector<std::string> infos() {
        std::vector<std::string> out;
        for (const auto& m : bench.messages)
            if (m.first == 1) out.push_back(m.second.substr(m.second.find(':')));
        return out;
    }
    // Returns null when no child has this name or when the child is of another type, so callers
    // check before use.
    PChannelListener_Component::PChannelListener* listener(const std::string& name) {
        for (mfw::ComponentBase* c : block().childComponents())
            if (c->getName() == name) return dynamic_cast<PChannelListener_Component::PChannelListener*>(c);
        return nullptr;
    }
};

TEST(SystemPik, ValueRulesAndReports) {
    struct Row {
        uint32_t offset, value, readBack;
        const char* report; // at diagnostics 1, after the path
    };
    // A clock select is mirrored one byte up and a delay stays in the top byte: 0x05000002 has
    // select 2 and delay 5 and reads back 0x05000202. A divider keeps five bits, mirrored into the
    // upper half: 0x12345678 leaves 0x18, giving 0x00180018. The report prints the divider as the
    // field plus one in hexadecimal, so 0x18 shows as 19 and 0x1F as 20. The last two rows are
    // writes that leave the register at its value.
    const Row rows[] = {
        {0x800, 0xFFFFFFFF, 0xFF000303, ": PPUCLK_CTRL set to 0xffffffff (clksel: 3, delay: ff)\n"},
        {0x800, 0x05000002, 0x05000202, ": PPUCLK_CTRL set to 0x5000002 (clksel: 2, delay: 5)\n"},
        {0x838, 0x0, 0x0, ": TCU2CLK_CTRL set to 0x0 (Gated, delay: 0)\n"},
        {0x850, 0xFFFFFFFF, 0x303, ": GICCLK_CTRL set to 0xffffffff (clksel: 3)\n"},
        {0x804, 0x12345678, 0x00180018, ": PPUCLK_DIV1 set to 0x12345678 (divider: 19)\n"},
        {0x8A4, 0x1F, 0x001F001F, ": UARTCLK_DIV1 set to 0x1f (divider: 20)\n"},
        {0xB0C, 0xFF, 0x1F, nullptr},
        {0xA00, 0xFF, 0x0, nullptr},
        {0xFC0, 0x0, 0x00210005, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.offset);
        // A new block for each row keeps one row's registers and messages out of the next.
        Sys s(mfw::Params{{"diagnostics", "1"}});
        EXPECT_TRUE(s.write(r.offset, r.value));
        EXPECT_EQ(s.read(r.offset), r.readBack);
        EXPECT_EQ(s.infos(), r.report ? std::vector<std::string>{r.report} : std::vector<std::string>{});
    }
    // Each clock register's write goes through its value rule by name: same word, same report.
    using Rule = void (Block::*)(const char*, uint32_t&, uint32_t);
    const struct {
        Rule rule;
        const char* name;
        uint32_t value, word;
        const char* report;
    } rules[] = {
        {&Block::writeClockControl, "PPUCLK_CTRL", 0x05000002, 0x05000202,
         ": PPUCLK_CTRL set to 0x5000002 (clksel: 2, delay: 5)\n"},
        {&Block::writeClockSelect, "GICCLK_CTRL", 0xFFFFFFFF, 0x303, ": GICCLK_CTRL set to 0xffffffff (clksel: 3)\n"},
        {&Block::writeClockDivider, "UARTCLK_DIV1", 0x1F, 0x001F001F,
         ": UARTCLK_DIV1 set to 0x1f (divider: 20)\n"},
    };
    for (const auto& r : rules) {
        SCOPED_TRACE(r.name);
        Sys s(mfw::Params{{"diagnostics", "1"}});
        // The rule receives the register word by reference and must replace all of it; leftover
        // bits of this start value would break the comparison.
        uint32_t word = 0xBADBADu;
        (s.block().*r.rule)(r.name, word, r.value);
        EXPECT_EQ(word, r.word);
        EXPECT_EQ(s.infos(), std::vector<std::string>{r.report});
    }
    // Without the diagnostics parameter the same kind of write is silent.
    Sys quiet;
    quiet.write(0x800, 1);
    EXPECT_TRUE(quiet.infos().empty());
    // Clock force: set and clear through the mask, the two write registers read 0.
    quiet.write(0xA04, 0xFFFFFFFF);
    // Writing all ones sets just the bits in the mask 0x1EB. Clearing 0x3 afterwards takes away
    // bits 0 and 1 and leaves 0x1E8.
    EXPECT_EQ(quiet.read(0xA00), 0x1EBu);
    quiet.write(0xA08, 0x3);
    EXPECT_EQ(quiet.read(0xA00), 0x1E8u);
    EXPECT_EQ(quiet.read(0xA04), 0u);
    EXPECT_EQ(quiet.read(0xA08), 0u);
}

TEST(SystemPik, ResetValuesIdentificationAndAccessRules) {
    Sys s;
    EXPECT_EQ(s.read(0x800), 0x101u);
    EXPECT_EQ(s.read(0x804), 0x001F001Fu);
    EXPECT_EQ(s.read(0x850), 0x101u);
    EXPECT_EQ(s.read(0xB0C), 0x18u);
    EXPECT_EQ(s.read(0xFC0), 0x00210005u);
    EXPECT_EQ(s.read(0xFFC), 0xB1u);
    auto& bus = s.bench.bus("pvbus_s");
    uint8_t b = 1;
    // Byte reads pick one lane of the register word: 0xFE0 holds 0xB8, so its first byte is 0xB8
    // and the next one is 0.
    EXPECT_TRUE(bus.read8(0xFE0, &b));
    EXPECT_EQ(b, 0xB8);
    EXPECT_TRUE(bus.read8(0xFE1, &b));
    EXPECT_EQ(b, 0);
    uint16_t h = 0;
    s.write(0x800, 0x05000002);
    // The register now holds 0x05000202, and the halfword at offset 2 is its upper half, 0x0500.
    EXPECT_TRUE(bus.read16(0x802, &h));
    EXPECT_EQ(h, 0x0500);
    uint64_t d;
    // A 64-bit read and a word write off its four-byte boundary fail on the bus itself, unlike the
    // invalid addresses below, which complete and leave a message.
    EXPECT_FALSE(bus.read64(0x800, &d));
    EXPECT_FALSE(bus.write32(0x802, 1));
    // The checks below index the messages by position, so earlier ones must be gone.
    s.bench.messages.clear();
    EXPECT_EQ(s.read(0x808), 0u);
    EXPECT_TRUE(s.write(0xFE0, 1));
    ASSERT_EQ(s.bench.messages.size(), 2u);
    EXPECT_EQ(s.bench.messages[0].first, 0);
    EXPECT_NE(s.bench.messages[0].second.find(": Read access error: Invalid address 0x808"), std::string::npos);
    EXPECT_NE(s.bench.messages[1].second.find(": Write access error: Invalid address 0xfe0"), std::string::npos);
    // The write to 0xFE0 was accepted on the bus but changed nothing.
    EXPECT_EQ(s.read(0xFE0), 0xB8u);
}

TEST(SystemPik, WindowReachesBothPolicyUnitsAndTheRegisterFile) {
    // User values for fixed unit parameters have no effect.
    Sys s(mfw::Params{{"ppu_sys_logic.device_channels", "3"}, {"ppu_sys_sram.func_ret", "0"}, {"diagnostics", "4"}});
    // The logic unit answers from 0x1000 and the SRAM unit from 0x5000, so both reads hit the same
    // unit offset, 0xFB0. The values show that the user's 3 device channels and func_ret of 0 were
    // ignored.
    EXPECT_EQ(s.read(0x1FB0) & 0xF, 0x0u);          // logic unit: P-Channel
    EXPECT_EQ(s.read(0x5FB0) & 0x800F, 0x8001u);    // SRAM unit: one Q-Channel, FUNC_RET static
    EXPECT_EQ(s.read(0x1034), 0x1Eu);               // the logic unit's PPU_AIMR
    EXPECT_EQ(s.read(0x5FFC), 0u);                  // unimplemented in the SRAM unit
    s.bench.messages.clear();
    EXPECT_EQ(s.read(0x2000), 0u);                  // the block's own file: reported and warned
    // The first message is the read report that comes with the raised diagnostics level; the
    // second is the address error, which the default level gives as well.
    ASSERT_EQ(s.bench.messages.size(), 2u);
    EXPECT_NE(s.bench.messages[0].second.find(": read from 2000"), std::string::npos);
    EXPECT_NE(s.bench.messages[1].second.find("Invalid address 0x2000"), std::string::npos);
    uint32_t v;
    // Past the 64 KB window the bus refuses the access, whereas the hole at 0x2000 inside it
    // completed with 0.
    EXPECT_FALSE(s.bench.bus("pvbus_s").read32(0x10000, &v));
}

TEST(SystemPik, PolicyWriteDrivesSysPowerdownAndTheListenerTraces) {
    Sys s(mfw::Params{{"syslogic_pchannel_listener.diagnostics", "1"}});
    auto* l = s.listener("syslogic_pchannel_listener");
    ASSERT_NE(l, nullptr);
    mfw::Component::HUVEMap map;
    l->populateHUVEMap(map, "");
    TraceRecorder rec;
    rec.subscribe(dynamic_cast<mfw::HUVEBase*>(map.begin()->second)->componentTrace(),
                  {"PSTATE_STATIC_POWER_TRANSITION"});
    // Start-up has already driven the output, so those levels are dropped to leave just the change
    // caused by the policy write.
    s.powerdown.levels.clear();
    EXPECT_TRUE(s.write(0x1000, 0x8));
    EXPECT_EQ(s.read(0x1008) & 0xF, 0x8u);
    EXPECT_EQ(s.powerdown.states(), (std::vector<S>{Clear}));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"PSTATE_STATIC_POWER_TRANSITION 0,8"}));
    // The raised level belongs to the listener alone, so its line is the one report expected; the
    // block itself stays at its default level.
    EXPECT_EQ(s.infos(), (std::vector<std::string>{": Got PREQ with PSTATE: 0x8: ON - Executing Static transition\n"}));
    // reset_in: Clear keeps everything, Set restores the registers and both units.
    s.write(0x800, 0x2);
    // The select of 2 was stored as 0x202. It must survive Clear and fall back to the reset value
    // 0x101 on Set.
    s.resetIn.setValue(Clear);
    EXPECT_EQ(s.read(0x800), 0x202u);
    s.resetIn.setValue(Set);
    EXPECT_EQ(s.read(0x800), 0x101u);
    EXPECT_EQ(s.read(0x1008) & 0xF, 0x0u);
    EXPECT_EQ(s.powerdown.states().back(), Set);
}

// The entries that hide the units' fixed parameters carry each unit's own kind, text and
// default, not the value the block gives; an integer keeps the unit's limits, a flag or a text
// the full range, as in the display kit's filter of the same family.
TEST(SystemPik, UnitFiltersCarryTheUnitsOwnRecords) {
    const mfw::SubcomponentInfo* own = gen::ownRecord("PPUv1");
    ASSERT_NE(own, nullptr);
    const ParameterFilter* display = gen::sharedParameterFilter(
        "Roamer4_PIK_Display", "ParameterFilter_ppu_dpu_top_of_PPUv1_to_Roamer4_PIK_Display");
    ASSERT_NE(display, nullptr);
    for (const char* name : {"ParameterFilter_ppu_sys_logic_of_PPUv1_to_PIK_System_WYQ_204",
                             "ParameterFilter_ppu_sys_sram_of_PPUv1_to_PIK_System_WYQ_204"}) {
        const ParameterFilter* filter = gen::sharedParameterFilter("PIK_System_WYQ_204", name);
        ASSERT_NE(filter, nullptr) << name;
        // The fixed size also makes sure that the loop below has entries to check.
        EXPECT_EQ(filter->table().size(), 12u) << name;
        for (const auto& e : filter->table()) {
            SCOPED_TRACE(std::string(name) + " " + e.first);
            const vrtapi::HUVEParameterInfo_t* unit = nullptr;
            // Entries are matched to the unit's record by name, since the two tables need not
            // share an order. A name the unit lacks leaves the pointer null and ends the test.
            for (uint32_t i = 0; i < own->parameterCount; ++i)
                if (e.first == own->parameterInfos[i].name) unit = &own->parameterInfos[i];
            ASSERT_NE(unit, nullptr);
            EXPECT_EQ(e.second.dataType, unit->dataType);
            EXPECT_STREQ(e.second.description, unit->description);
            EXPECT_EQ(e.second.defaultValue, unit->defaultValue);
            if (e.second.dataType == vrtapi::HUVE_PARAM_INT) {
                EXPECT_EQ(e.second.minValue, unit->minValue);
                EXPECT_EQ(e.second.maxValue, unit->maxValue);
            } else {
                EXPECT_EQ(e.second.minValue, INT64_MIN);
                EXPECT_EQ(e.second.maxValue, INT64_MAX);
            }
            // The display kit's entry is a second reference. It also covers the id and the default
            // text, which are not compared with the unit's own record above.
            auto twin = display->table().find(e.first);
            ASSERT_NE(twin, display->table().end());
            EXPECT_EQ(e.second.id, twin->second.id);
            EXPECT_EQ(e.second.minValue, twin->second.minValue);
            EXPECT_EQ(e.second.maxValue, twin->second.maxValue);
            EXPECT_STREQ(e.second.defaultString, twin->second.defaultString);
        }
    }
}

// Construction keeps diagnostics in 0..4; a value written by id is kept as written.
TEST(SystemPik, DiagnosticsIsClampedAtConstructionOnly) {
    {
        Sys s(mfw::Params{{"diagnostics", "9"}});
        // 9 comes down to the upper limit 4, and below -1 goes up to 0.
        EXPECT_EQ(s.block().diagnostics(), 4);
    }
    {
        Sys s(mfw::Params{{"diagnostics", "-1"}});
        EXPECT_EQ(s.block().diagnostics(), 0);
        // 9 and -3 lie outside the construction range and must come back unchanged, both through
        // the read by id and through the accessor.
        for (int64_t v : {int64_t(9), int64_t(-3), int64_t(4)}) {
            SCOPED_TRACE(v);
            EXPECT_EQ(s.block().parameter_write_func(Block::kDiagnosticsId, &v), mfw::AccessFuncResult(0));
            int64_t got = 0;
            s.block().parameter_read_func(Block::kDiagnosticsId, &got);
            EXPECT_EQ(got, v);
            EXPECT_EQ(s.block().diagnostics(), v);
        }
    }
}

// Through the debugger, diagnostics keeps the low 32 bits of a wider value as a signed word,
// unclamped, and the life-cycle reports and the reset_in line come at level 4 only.
TEST(SystemPik, DebuggerDiagnosticsWritesKeepThirtyTwoBits) {
    struct Row {
        int64_t written, kept;
    };
    // Each result is the low word read as signed: 0x1FFFFFFFD leaves 0xFFFFFFFD, which is -3. The
    // negative -0xFFFFFFFC is 0xFFFFFFFF00000004 in 64 bits, so it leaves 4.
    const Row rows[] = {
        {0x100000004ll, 4},
        {0xFFFFFFFFll, -1},
        {0x100000009ll, 9},
        {0x1FFFFFFFDll, -3},
        {-0xFFFFFFFCll, 4},
    };
    Sys s;
    vrtapi::HUVE& huve = *s.block().debugObject();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.written);
        EXPECT_EQ(debuggerParameterWrite(huve, Block::kDiagnosticsId, r.written), r.kept);
        EXPECT_EQ(s.block().diagnostics(), r.kept);
        // One block serves all rows, so the messages of the previous reset must go before the next
        // one.
        s.bench.messages.clear();
        // The reset_in line goes to standard output while the reset() lines arrive as bench
        // messages, so both channels are watched.
        testing::internal::CaptureStdout();
        s.resetIn.setValue(Set);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::vector<std::string> infos = s.infos();
        // The comparison is an equality, not a threshold: a kept value of 9 must stay as silent as
        // -1.
        EXPECT_EQ(!infos.empty() && infos.front() == "::reset() enter\n", r.kept == 4);
        EXPECT_EQ(out.find("::reset_in(Set) enter") != std::string::npos, r.kept == 4) << out;
    }
}

TEST(SystemPik, ParameterAccessByIdAndUnknownIds) {
    Sys s(mfw::Params{{"ppu_revision", "r2p0"}});
    Block& b = s.block();
    std::string text;
    EXPECT_EQ(b.parameter_read_string_func(0x100000BE, &text), mfw::AccessFuncResult(0));
    EXPECT_EQ(text, "r2p0");
    int64_t v = 0;
    // A null value pointer gives result 3 even for a valid id, which sets it apart from result 1
    // for an id the function does not know.
    EXPECT_EQ(b.parameter_read_func(Block::kDiagnosticsId, nullptr), mfw::AccessFuncResult(3));
    EXPECT_EQ(b.parameter_write_func(Block::kDiagnosticsId, nullptr), mfw::AccessFuncResult(3));
    const std::string rev = "r0p0";
    // The calls are stored as functions so that each one runs later, inside its own output
    // capture.
    struct Case {
        const char* function;
        std::function<mfw::AccessFuncResult()> call;
    } cases[] = {
        {"parameter_read_func", [&] { return b.parameter_read_func(0x100000BE, &v); }},
        {"parameter_read_string_func", [&] { return b.parameter_read_string_func(Block::kDiagnosticsId, &text); }},
        {"parameter_write_func", [&] { return b.parameter_write_func(0x12345678, &v); }},
        {"parameter_write_string_func", [&] { return b.parameter_write_string_func(0x10000001, &rev); }},
    };
    // These follow the order of the cases, because the loop pairs the two arrays by index.
    const char* ids[] = {"0x100000be", "0x10000000", "0x12345678", "0x10000001"};
    for (std::size_t i = 0; i < 4; ++i) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(cases[i].call(), mfw::AccessFuncResult(1)) << cases[i].function;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("error: Component__PIK_System_WYQ_204::") +
                                                             cases[i].function + ": undefined parameter id '" +
                                                             ids[i] + "'\n");
    }
    // The units keep the revision they were made with.
    EXPECT_EQ(b.parameter_write_string_func(0x100000BE, &rev), mfw::AccessFuncResult(0));
    EXPECT_EQ(b.parameter_read_string_func(0x100000BE, &text), mfw::AccessFuncResult(0));
    EXPECT_EQ(text, "r0p0");
}

TEST(SystemPik, DiagnosticsFourReportsTheLifeCycle) {
    // The bench is used directly because the Sys fixture clears the messages after start, which
    // would lose the lines checked here.
    SharedBench bench("PIK_System_WYQ_204", {{"diagnostics", "4"}});
    Signal_93 resetIn;
    resetIn.connectTo(bench.port("reset_in"));
    bench.start();
    std::vector<std::string> lines;
    for (const auto& m : bench.messages)
        if (m.second.find("::") != std::string::npos) lines.push_back(m.second.substr(m.second.find("::")));
    EXPECT_EQ(lines, (std::vector<std::string>{"::init() enter\n", "::init() leave\n", "::reset() enter\n",
                                               "::reset() leave\n"}));
    testing::internal::CaptureStdout();
    // Clear resets nothing, yet its arrival is still reported at this level.
    resetIn.setValue(Clear);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("::reset_in(Clear) enter"), std::string::npos);
}

TEST(SystemPik, DebugViewListsTheRegisterFile) {
    Sys s;
    vrtapi::HUVE& huve = *s.block().debugObject();
    std::vector<vrtapi::HUVERegInfo_t> regs(64);
    uint32_t got = 0;
    huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 64, &got, regs.data());
    // The list must reach index 40 before the name checks below may use it.
    ASSERT_GE(got, 41u);
    EXPECT_STREQ(regs[0].name, "PPUCLK_CTRL");
    EXPECT_STREQ(regs[40].name, "CID3");
    bool etfr = false;
    // ETFR is looked for by name over the whole list, so its position is free.
    for (uint32_t i = 0; i < got; ++i) etfr |= std::string(regs[i].name) == "ETFR";
    EXPECT_TRUE(etfr);
}

} // namespace

CLOCKS_TEST_SC_MAIN
