// The SoC configuration controller: reset values, the register rules and the ports they
// drive, read-only and invalid offsets, access widths, the debugger's writes, parameters,
// diagnostics and the bus window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clocks/soc_config_controller.h"
#include "clocks_harness.h"

using namespace clocks_test;
using Quorvel_Top_NMS::Component__K4TLM_Quorvel_SoC_SCC;

namespace {

mfw::ComponentFactory* (*const kFactory)() = &new_K4TLM_Quorvel_SoC_SCC_ComponentFactoryClass;

// Every ratio requested on a clock-rate-control port.
struct Ratios {
    Quorvel_Top_NMS::ClockRateControl_93 port;
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    Ratios() {
        port.set.bindFunction([this](unsigned int m, unsigned int d) { seen.emplace_back(m, d); });
    }
};

// The controller with a recorder on every output port.
struct Scc : Bench {
    std::map<std::string, std::unique_ptr<Ratios>> ratios;
    std::map<std::string, std::unique_ptr<Probe>> levels;
    std::map<std::string, std::unique_ptr<Values>> values;

    explicit Scc(const mfw::Params& params = {}) : Bench("K4TLM_Quorvel_SoC_SCC", params) {
        (void)kFactory;
        const char* const plls[] = {"cpu_pllctrl[0]", "cpu_pllctrl[1]", "clus_pllctrl", "sys_pllctrl", "tmk_pllctrl",
                                    "int_pllctrl",    "gpu_pllctrl",    "dpu_pllctrl",  "pxl_pllctrl"};
        for (const char* d : clocks::kSccDomainNames) {
            attach(ratios, std::string(d) + "_div_set");
            attach(values, std::string(d) + "_div_sel");
            attach(levels, std::string(d) + "_en");
        }
        for (const char* p : plls) {
            std::string name(p), en = name;
            en.insert(name.find('[') == std::string::npos ? name.size() : name.find('['), "_en");
            attach(ratios, name);
            attach(levels, en);
        }
        for (const char* v : {"mscp_boot_type_set", "scp_initvtor", "mcp_initvtor"}) attach(values, v);
    }
    template <class M> void attach(M& m, const std::string& name) {
        auto& r = m[name];
        r.reset(new typename M::mapped_type::element_type());
        if (!device->findPort(name).connectTo(r->port)) throw std::logic_error("cannot connect " + name);
    }
    Component__K4TLM_Quorvel_SoC_SCC& scc() { return as<Component__K4TLM_Quorvel_SoC_SCC>(); }
    uint32_t read(uint64_t off) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(bus("pvbus_s").read32(off, &v)) << std::hex << off;
        return v;
    }
    void write(uint64_t off, uint32_t v) { ASSERT_TRUE(bus("pvbus_s").write32(off, v)) << std::hex << off; }
    std::size_t portCalls() const {
        std::size_t n = 0;
        for (const auto& r : ratios) n += r.second->seen.size();
        for (const auto& l : levels) n += l.second->levels.size();
        for (const auto& v : values)
            if (v.first != "scp_initvtor" && v.first != "mcp_initvtor") n += v.second->seen.size();
        return n;
    }
};

} // namespace

TEST(SocConfigController, EveryRegisterReadsItsResetValueAndResetDrivesOnlyTheVectors) {
    Scc s;
    EXPECT_EQ(s.read(0x0F0), 0u) << "nothing but the identification words before init";
    EXPECT_EQ(s.read(0xFFC), 0xB1u);
    s.start();
    for (const clocks::SccRegister& r : clocks::sccRegisterMap()) EXPECT_EQ(s.read(r.offset), r.resetValue) << r.name;
    EXPECT_EQ(s.read(0x0F0), 0x00003FF7u);
    EXPECT_EQ(s.read(0x174), 0x07B30477u);
    EXPECT_EQ(s.portCalls(), 0u) << "no divider, select, enable or PLL port is driven by a reset";
    EXPECT_EQ(s.values["scp_initvtor"]->seen, (std::vector<uint32_t>{0, 0})) << "init and reset";
    EXPECT_EQ(s.values["mcp_initvtor"]->seen, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(clocks::sccRegisterMap().size(), 152u);
    EXPECT_EQ(s.scc().debugRegisters().size(), 152u);
}

TEST(SocConfigController, BootParametersFillTheBootBlock) {
    Scc s(mfw::Params{{"scp_boot_address", "0x12345678"}, {"mcp_boot_address", "0x80"}, {"chipid", "5"},
                      {"multichip_mode", "1"}, {"boot_gpr_3", "0xCAFE"}, {"mscp_boot_type", "1"}});
    s.start();
    EXPECT_EQ(s.read(0x168), 0x12345678u);
    EXPECT_EQ(s.values["scp_initvtor"]->seen.back(), 0x12345600u) << "seven low bits cleared";
    EXPECT_EQ(s.values["mcp_initvtor"]->seen.back(), 0x80u);
    EXPECT_EQ(s.read(0x170), 0x00000105u);
    EXPECT_EQ(s.read(0x18C), 0xCAFEu);
    EXPECT_EQ(s.read(0x160), 1u);
    EXPECT_TRUE(s.values["mscp_boot_type_set"]->seen.empty()) << "the boot type is sent on writes only";

    // A parameter written through its accessor takes effect at the next reset.
    const int64_t v = 0x123456789;
    EXPECT_EQ(s.scc().parameter_write_func(s.scc().getParameterIdByName("scp_boot_address"), &v), 0);
    EXPECT_EQ(s.read(0x168), 0x12345678u);
    s.control.reset(0);
    EXPECT_EQ(s.read(0x168), 0x23456789u);
    EXPECT_EQ(s.values["scp_initvtor"]->seen.back(), 0x23456780u);
    EXPECT_EQ(s.scc().getParameterIdByName("boot_gpr_7"), 0x10000160u);
    EXPECT_EQ(s.scc().getParameterIdByName(""), 0xFFFFFFFFu);
    EXPECT_EQ(s.scc().getParameterIdByName("BOOT_GPR7"), 0u);
}

TEST(SocConfigController, ParameterAccessorsRefuseUnknownIdsAndMissingPointers) {
    Scc s(mfw::Params{{"chipid", "7"}});
    s.start();
    auto& scc = s.scc();
    int64_t out = -1;
    EXPECT_EQ(scc.parameter_read_func(0x10000157, &out), 0);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(scc.parameter_read_func(0x10000157, nullptr), 3);
    EXPECT_EQ(scc.parameter_write_func(0x10000157, nullptr), 3);
    const int64_t v = 9;
    const std::string text = "x";
    testing::internal::CaptureStdout();
    EXPECT_EQ(scc.parameter_read_func(0x10000001, &out), 1);
    EXPECT_EQ(scc.parameter_write_func(0x10000001, &v), 1);
    EXPECT_EQ(scc.parameter_write_string_func(0x10000157, &text), 1) << "the controller has no text parameters";
    EXPECT_EQ(scc.parameter_read_string_func(0x10000157, nullptr), 1) << "the id is refused before the value";
    EXPECT_EQ(scc.parameter_write_string_func(0x10000157, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error: Component__K4TLM_Quorvel_SoC_SCC::parameter_read_func: undefined parameter id '0x10000001'\n"
              "error: Component__K4TLM_Quorvel_SoC_SCC::parameter_write_func: undefined parameter id '0x10000001'\n"
              "error: Component__K4TLM_Quorvel_SoC_SCC::parameter_write_string_func: undefined parameter id "
              "'0x10000157'\n"
              "error: Component__K4TLM_Quorvel_SoC_SCC::parameter_read_string_func: undefined parameter id "
              "'0x10000157'\n"
              "error: Component__K4TLM_Quorvel_SoC_SCC::parameter_write_string_func: undefined parameter id "
              "'0x10000157'\n");
    EXPECT_EQ(scc.parameter_read_func(0x10000157, &out), 0);
    EXPECT_EQ(out, 7) << "a refused write changes nothing";
    // Writes are stored as given (low 32 bits), not held to the described range.
    const int64_t big = 100;
    EXPECT_EQ(scc.parameter_write_func(0x10000157, &big), 0);
    EXPECT_EQ(scc.parameter_read_func(0x10000157, &out), 0);
    EXPECT_EQ(out, 100);
    // Each parameter is held as a 32-bit word: a wider write keeps its low 32 bits.
    for (const char* name : {"scp_boot_address", "mcp_boot_address", "boot_gpr_7", "diagnostics"}) {
        const uint32_t id = scc.getParameterIdByName(name);
        const int64_t wide = 0x1FFFFFFFFll;
        EXPECT_EQ(scc.parameter_write_func(id, &wide), 0) << name;
        EXPECT_EQ(scc.parameter_read_func(id, &out), 0) << name;
        EXPECT_EQ(out, 0xFFFFFFFFll) << name;
    }
}

TEST(SocConfigController, WriteRulesDriveThePorts) {
    Scc s;
    s.start();
    // DIV rule: divider (v & 0x1F) + 1 in both halves; PMCLK_DIV reads back masked.
    s.write(0x004, 0x1F);
    EXPECT_EQ(s.ratios["pmclk_div_set"]->seen, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 32}}));
    EXPECT_EQ(s.scc().storedWord(0x004), 0x00200020u);
    EXPECT_EQ(s.read(0x004), 0u);
    s.write(0x010, 0x1F);
    EXPECT_EQ(s.read(0x010), 0x00200020u);
    s.write(0x058, 3);
    EXPECT_EQ(s.read(0x058), 0x00040004u);
    EXPECT_EQ(s.ratios["sensorclk_div_set"]->seen.back(), (std::pair<uint32_t, uint32_t>{1, 4}));
    // CTRL rule.
    s.write(0x054, 0x25);
    EXPECT_EQ(s.values["sensorclk_div_sel"]->seen, (std::vector<uint32_t>{5}));
    EXPECT_EQ(s.read(0x054), 0x505u);
    // The other domains' registers are plain storage.
    s.write(0x040, 0x12345678);
    s.write(0x03C, 0x12345678);
    EXPECT_EQ(s.read(0x040), 0x12345678u);
    EXPECT_TRUE(s.ratios["scpi2cclk_div_set"]->seen.empty());
    EXPECT_TRUE(s.values["scpi2cclk_div_sel"]->seen.empty());

    // Enable rule: all thirteen levels on every write; pmclk and scpnicclk never.
    s.write(0x0F0, 0x1);
    s.write(0x0F0, 0xFFFFFFFF);
    EXPECT_EQ(s.read(0x0F0), 0x3FFFu);
    for (const char* d : clocks::kSccDomainNames) {
        const std::string port = std::string(d) + "_en";
        const auto& l = s.levels[port]->levels;
        if (port == "pmclk_en" || port == "scpnicclk_en") {
            EXPECT_TRUE(l.empty()) << port;
            continue;
        }
        ASSERT_EQ(l.size(), 2u) << port;
        EXPECT_EQ(l[0].second, port == "sysapbclk_en" ? mfw::Signal::Set : mfw::Signal::Clear) << port;
        EXPECT_EQ(l[1].second, mfw::Signal::Set) << port;
    }

    // PLL rule: bit 0 asks 1:1, else mul bits 19:8 and div bits 25:20; bit 31 enables and
    // sets CTRL1 bit 31, which then stays.
    s.write(0x108, 0x00103C00 | 0x80000001u);
    s.write(0x108, 0x00103C00);
    EXPECT_EQ(s.ratios["cpu_pllctrl[1]"]->seen, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {60, 1}}));
    EXPECT_EQ(s.levels["cpu_pllctrl_en[1]"]->states(),
              (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}));
    EXPECT_EQ(s.read(0x10C), 0x91000000u);
    EXPECT_TRUE(s.ratios["cpu_pllctrl[0]"]->seen.empty());
    s.write(0x140, 0);
    EXPECT_EQ(s.ratios["pxl_pllctrl"]->seen.back(), (std::pair<uint32_t, uint32_t>{0, 0})) << "not validated";

    // BOOT_CTRL, SYS_MAN_RESET and BOOT_CTRL_STA masks.
    s.write(0x160, 1);
    s.write(0x160, 0x80000000);
    EXPECT_EQ(s.values["mscp_boot_type_set"]->seen, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(s.read(0x160), 0x80000000u);
    s.write(0x150, 0xFFFFFFFF);
    EXPECT_EQ(s.read(0x150), 0x3FFFu);
    s.write(0x164, 0xFFFFFFFF);
    EXPECT_EQ(s.read(0x164), 0xFF000000u);
}

TEST(SocConfigController, ReadOnlyInvalidAndWrongWidthAccesses) {
    Scc s;
    s.start();
    auto& bus = s.bus("pvbus_s");
    testing::internal::CaptureStdout();
    s.write(0x18C, 0x55);
    EXPECT_EQ(s.read(0x000), 0u);
    s.write(0xFE0, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "dev: Access(write) Error: Invalid address 0x18c\n"
                   "dev: Access(read) Error: Invalid address 0x0\n"
                   "dev: Access(write) Error: Invalid address 0xfe0\n");
    EXPECT_EQ(s.read(0x18C), 0u);
    EXPECT_EQ(s.read(0xFE0), 0xAFu);

    uint16_t v16 = 0;
    uint64_t v64 = 0;
    EXPECT_TRUE(bus.read16(0x0F2, &v16));
    EXPECT_EQ(v16, 0u) << "bits 31:16 of SYS_CLK_EN";
    EXPECT_TRUE(bus.read16(0x0F0, &v16));
    EXPECT_EQ(v16, 0x3FF7u);
    EXPECT_FALSE(bus.read16(0x0F1, &v16));
    EXPECT_FALSE(bus.read64(0x0F0, &v64));
    EXPECT_FALSE(bus.write16(0x0F0, 1));
    EXPECT_EQ(s.read(0x0F0), 0x3FF7u);
}

TEST(SocConfigController, DebuggerWritesTheBootBlockDirectly) {
    Scc s;
    s.start();
    Component__K4TLM_Quorvel_SoC_SCC& c = s.scc();
    // The debug register view reads and writes through these two: a 64-bit value of which the
    // low 32 bits count, status OK in every case.
    auto write = [&c](uint32_t id, uint64_t value) { EXPECT_EQ(vrtapi::HUVE_STATUS_OK, c.debugRegisterWrite(id, value)); };
    auto read = [&c](uint32_t id) {
        uint64_t out = ~0ull;
        EXPECT_EQ(vrtapi::HUVE_STATUS_OK, c.debugRegisterRead(id, &out));
        return out;
    };
    write(0x18C, 0xABCD000000001234ull);
    EXPECT_EQ(read(0x18C), 0x1234u);
    write(0x1A0, 0x12345678);
    EXPECT_EQ(read(0x1A0), 0x8u);
    write(0x168, 0x0001FFFF);
    EXPECT_EQ(read(0x168), 0x0001FFFFu);
    EXPECT_EQ(s.values["scp_initvtor"]->seen.back(), 0x0001FF80u);
    write(0x174, 7);
    EXPECT_EQ(s.read(0x174), 7u);
    write(0x010, 3);
    EXPECT_EQ(s.ratios["sysapbclk_div_set"]->seen.back(), (std::pair<uint32_t, uint32_t>{1, 4})) << "as a bus write";
    testing::internal::CaptureStdout();
    write(0xFE0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dev: Access(write) Error: Invalid address 0xfe0\n");
    EXPECT_EQ(read(0xFE0), 0xAFu);
    EXPECT_EQ(c.sccDebugRegisterRead(0x0F0), 0x00003FF7u);
}

// A debugger that reads the register the features advertise reads "ETFR", the last of the 153.
TEST(SocConfigController, TheAdvertisedFeaturesRegisterIsEtfr) {
    Scc s;
    s.start();
    Component__K4TLM_Quorvel_SoC_SCC& c = s.scc();
    c.appendExtendedTargetFeatures("PC_MEMSPACE_REGNUM=3:");
    vrtapi::HUVE* huve = c.debugObject();
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    EXPECT_TRUE(features.nExtendedTargetFeaturesRegNumValid);
    EXPECT_EQ(features.nExtendedTargetFeaturesRegNum, 152u);
    vrtapi::HUVERegInfo_t rows[153];
    uint32_t count = 0;
    ASSERT_EQ(huve->HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 153, &count, rows), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(count, 153u);
    const vrtapi::HUVERegInfo_t& etfr = rows[152];
    EXPECT_STREQ(etfr.name, "ETFR");
    EXPECT_EQ(etfr.regNumber, 152u);
    EXPECT_EQ(etfr.display, uint32_t(vrtapi::HUVE_REGTYPE_STRING));
    EXPECT_EQ(etfr.attribute, uint32_t(vrtapi::HUVE_REG_READ_ONLY));
    EXPECT_EQ(etfr.hasSideEffects, 1u);
    for (uint32_t i = 0; i < 152; ++i) {
        EXPECT_EQ(rows[i].bitsWide, 32u) << rows[i].name;
        EXPECT_EQ(rows[i].hasSideEffects, 0u) << rows[i].name;
        EXPECT_EQ(rows[i].attribute, uint32_t(vrtapi::HUVE_REG_READ_WRITE)) << rows[i].name;
    }
    std::string text;
    for (uint16_t slice = 0; slice < 4; ++slice) {
        vrtapi::HUVEReg_t reg;
        reg.regNumber = features.nExtendedTargetFeaturesRegNum;
        reg.offset128 = slice;
        uint32_t n = 0;
        ASSERT_EQ(huve->HUVERegRead(1, &reg, &n, 0), vrtapi::HUVE_STATUS_OK);
        ASSERT_EQ(n, 1u);
        const void* end = std::memchr(reg.bytes, 0, 16);
        text.append(reinterpret_cast<const char*>(reg.bytes), end ? static_cast<const uint8_t*>(end) - reg.bytes : 16);
        if (end) break;
    }
    EXPECT_EQ(text, "PC_MEMSPACE_REGNUM=3:");
}

TEST(SocConfigController, ResetClearsStorageInitKeepsIt) {
    Scc s;
    s.start();
    s.write(0x1D8, 0x11);
    s.write(0xE00, 0x22);
    s.write(0x200, 0x33);
    s.control.init();
    EXPECT_EQ(s.read(0x1D8), 0x11u) << "init loads reset values only";
    EXPECT_EQ(s.read(0xE00), 0x22u);
    EXPECT_EQ(s.read(0x200), 0x11111111u);
    s.control.reset(0);
    EXPECT_EQ(s.read(0x1D8), 0u);
    EXPECT_EQ(s.read(0xE00), 0u);
}

TEST(SocConfigController, DiagnosticsFourTracesEveryAccess) {
    Scc s(mfw::Params{{"diagnostics", "4"}});
    testing::internal::CaptureStdout();
    s.start();
    s.messages.clear();
    EXPECT_EQ(s.read(0x000), 0u);
    s.write(0x1A4, 0xAB);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("dev::init() enter\n"), std::string::npos);
    EXPECT_NE(out.find("dev::init() leave\n"), std::string::npos);
    EXPECT_NE(out.find("dev::reset() about to trigger composition.reset()\n"), std::string::npos);
    EXPECT_TRUE(s.hasMessage("dev: read 0 from 0\n", 1));
    EXPECT_TRUE(s.hasMessage("dev: write of 0xab to 0x1a4\n", 1));
}

// The level is a signed word: a debugger's -1 (or any word with bit 31 set) is below every
// level, so init and reset stay silent, while 5 keeps their lines.
TEST(SocConfigController, DiagnosticsWrittenByTheDebuggerCompareSigned) {
    Scc s;
    s.start();
    mfw::HUVEBase& huve = *s.scc().debugObject();
    const uint32_t id = s.scc().getParameterIdByName("diagnostics");
    const struct {
        int64_t level;
        bool lines;
    } cases[] = {{-1, false}, {int64_t(0x80000004), false}, {5, true}, {3, false}};
    for (const auto& c : cases) {
        vrtapi::HUVEParameterValue_t p;
        p.parameterID = id;
        p.dataType = vrtapi::HUVE_PARAM_INT;
        p.intValue = c.level;
        vrtapi::HUVEFactoryErrorMessage_t error(0, 0, "", 0);
        ASSERT_EQ(huve.HUVESetParameters(1, &p, &error), vrtapi::HUVE_STATUS_OK) << c.level;
        testing::internal::CaptureStdout();
        s.control.init();
        s.control.reset(0);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string expected = c.lines ? "dev::init() enter\ndev::init() leave\ndev::reset() enter\n"
                                               "dev::reset() about to trigger composition.reset()\n"
                                             : "";
        EXPECT_EQ(out, expected) << c.level;
    }
}

TEST(SocConfigController, OffsetsBeyondTheFrameAreInvalidNotAliased) {
    Scc s;
    s.start();
    const std::size_t before = s.portCalls();
    testing::internal::CaptureStdout();
    // The SoC maps 64 KiB; past the 4 KiB frame there are no registers, so nothing repeats.
    EXPECT_EQ(s.read(0x10F0), 0u);
    EXPECT_EQ(s.read(0xFFFC), 0u);
    s.write(0x5004, 0x3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "dev: Access(read) Error: Invalid address 0x10f0\n"
              "dev: Access(read) Error: Invalid address 0xfffc\n"
              "dev: Access(write) Error: Invalid address 0x5004\n");
    EXPECT_EQ(s.portCalls(), before);
    EXPECT_EQ(s.read(0x004), 0x00010001u) << "PMCLK_DIV keeps its reset value";
    EXPECT_EQ(s.read(0x0F0), 0x3FF7u);
}

CLOCKS_TEST_SC_MAIN
