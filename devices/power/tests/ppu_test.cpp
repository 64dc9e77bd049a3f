// The power policy unit through its bus window, its P-Channel and its inputs, against a fake
// device and a recorder on every trace source.
#include "ppu_bench.h"

#include <algorithm>
#include <type_traits>

namespace {

using namespace power_test;
using Events = std::vector<std::string>;
constexpr S Set = mfw::Signal::Set, Clear = mfw::Signal::Clear;

struct RegRow {
    uint32_t offset;
    uint32_t afterReset;
    bool readOnly;
    uint32_t afterAllOnes; // read back after writing 0xFFFFFFFF (read-only: unchanged)
};

TEST(PPUv1Registers, ResetValuesMasksAndAccessKinds) {
    const RegRow rows[] = {
        {0x004, 0, false, 0x1},         {0x008, 0, true, 0},           {0x010, 0, true, 0},
        {0x014, 0, true, 0},            {0x018, 0, true, 0},           {0x020, 0, false, 0xFF07FFFF},
        {0x024, 0, false, 0x3},         {0x030, 0x3A, false, 0x3F},    {0x034, 0x1E, false, 0x1F},
        {0x044, 0, false, 0xFFFF},      {0x050, 0, false, 0xFF},       {0x054, 0, false, 0xFF},
        {0x058, 0, false, 0xFF},        {0x160, 0, false, 0xFFFFFFFF}, {0x164, 0, false, 0xFFFF},
        {0x170, 0, false, 0xFFFFFF},    {0x174, 0, false, 0xFFFF},     {0xFB0, 0x00030100, true, 0x00030100},
        {0xFB4, 0x4, true, 0x4},        {0xFC8, 0x43B, true, 0x43B},   {0xFCC, 0x11, true, 0x11},
    };
    Unit u;
    EXPECT_EQ(u.read(0x000), 0u);
    for (const RegRow& r : rows) {
        SCOPED_TRACE(r.offset);
        EXPECT_EQ(u.read(r.offset), r.afterReset);
        u.rec.events.clear();
        EXPECT_TRUE(u.write(r.offset, 0xFFFFFFFF));
        EXPECT_EQ(u.read(r.offset), r.afterAllOnes);
        if (r.readOnly) {
            ASSERT_FALSE(u.rec.events.empty());
            EXPECT_EQ(u.rec.events[0], "PPU_WriteToReadOnlyRegister " + [&] {
                std::ostringstream s;
                s << std::hex << r.offset;
                return s.str();
            }());
        }
    }
    EXPECT_EQ(u.ppu().registerMap().size(), 26u);
}

// The register object the base's map files at an offset is of class C, and only the five whose
// write calls the unit carry the unit as their owner.
template <class C>
void expectClassAt(Unit& u, uint64_t offset, const char* name) {
    VandaNS::RegisterBase* r = u.ppu().registerMap().at(offset);
    EXPECT_NE(dynamic_cast<C*>(r), nullptr) << name;
    EXPECT_STREQ(r->name(), name);
    EXPECT_STREQ(r->description(), "");
}

#define PPU_LAYOUT(X) PPUv1NS::X##_t_tmpl_namespace::X##_t_with_accessors
#define PPU_PLAIN(X) VandaNS::RegisterField<PPU_LAYOUT(X)>

TEST(PPUv1Registers, EachRegisterIsAnObjectOfItsClassInOffsetOrder) {
    Unit u;
    using Callback = VandaNS::RegisterFieldWithCallback<PPUv1NS::PPUv1, PPU_LAYOUT(PPU_PWPR)>;
    static_assert(std::is_base_of<Callback, PPUv1NS::PPU_PWPR_Reg>::value, "a register with its owner");
    static_assert(std::is_base_of<VandaNS::RegisterField<PPU_LAYOUT(PPU_PWPR)>, Callback>::value, "a plain one below");
    static_assert(std::is_base_of<PPUv1NS::PPU_PWPR_t_tmpl_namespace::PPU_PWPR_t_tmpl<void>, PPU_LAYOUT(PPU_PWPR)>::value,
                  "the layout's template");
    static_assert(std::is_base_of<mfw::BitField<PPUv1NS::PPU_PWPR_t_tmpl_namespace::PPU_PWPR_t_tmpl<void>, unsigned int>,
                                  PPU_LAYOUT(PPU_PWPR)>::value,
                  "one word");
    static_assert(std::has_virtual_destructor<VandaNS::RegisterBase>::value, "deleted through the base");
    expectClassAt<PPUv1NS::PPU_PWPR_Reg>(u, 0x000, "PPU_PWPR");
    expectClassAt<PPU_PLAIN(PPU_PMER)>(u, 0x004, "PPU_PMER");
    expectClassAt<PPU_PLAIN(PPU_PWSR)>(u, 0x008, "PPU_PWSR");
    expectClassAt<PPUv1NS::PPU_UNLK_Reg>(u, 0x01C, "PPU_UNLK");
    expectClassAt<PPUv1NS::PPU_PWCR_Reg>(u, 0x020, "PPU_PWCR");
    expectClassAt<PPUv1NS::PPU_ISR_Reg>(u, 0x038, "PPU_ISR");
    expectClassAt<PPUv1NS::PPU_AISR_Reg>(u, 0x03C, "PPU_AISR");
    expectClassAt<PPUv1NS::PPU_IESR_Reg>(u, 0x040, "PPU_IESR");
    expectClassAt<PPUv1NS::PPU_OPSR_Reg>(u, 0x044, "PPU_OPSR");
    expectClassAt<PPU_PLAIN(PPU_EDTR0)>(u, 0x160, "PPU_EDTR0");
    expectClassAt<PPU_PLAIN(PPU_AIDR)>(u, 0xFCC, "PPU_AIDR");
    EXPECT_EQ(dynamic_cast<PPU_PLAIN(PPU_PMER)*>(u.ppu().registerMap().at(0x008)), nullptr);
    // The members are built in offset order.
    const VandaNS::RegisterBase* previous = nullptr;
    for (const auto& entry : u.ppu().registerMap()) {
        if (previous) {
            EXPECT_LT(reinterpret_cast<uintptr_t>(previous), reinterpret_cast<uintptr_t>(entry.second));
        }
        previous = entry.second;
    }
    // The valid bits are the layout's: a plain register's write keeps them, its reset clears to them.
    PPU_PLAIN(PPU_DCDR0)& dcdr0 = dynamic_cast<PPU_PLAIN(PPU_DCDR0)&>(*u.ppu().registerMap().at(0x170));
    dcdr0.write(0xFFFFFFFF);
    EXPECT_EQ(dcdr0.read(), 0x00FFFFFFu);
    EXPECT_EQ(u.read(0x170), 0x00FFFFFFu);
    EXPECT_EQ(dcdr0.reset(), 0u);
    // The layouts name their fields, which make up the valid bits where every bit has a name.
    static_assert(PPU_LAYOUT(PPU_PWPR)::kNamedBits == PPU_LAYOUT(PPU_PWPR)::kValidBits, "");
    static_assert(PPU_LAYOUT(PPU_PWSR)::kNamedBits == PPU_LAYOUT(PPU_PWSR)::kValidBits, "");
    static_assert(PPU_LAYOUT(PPU_UNLK)::kNamedBits == PPU_LAYOUT(PPU_UNLK)::kValidBits, "");
    static_assert(PPU_LAYOUT(PPU_ISR)::kNamedBits == PPU_LAYOUT(PPU_ISR)::kValidBits, "");
    static_assert(PPU_LAYOUT(PPU_AISR)::kNamedBits == PPU_LAYOUT(PPU_AISR)::kValidBits, "");
    static_assert(PPU_LAYOUT(PPU_IDR0)::kNamedBits == PPU_LAYOUT(PPU_IDR0)::kValidBits, "");
    static_assert(PPU_LAYOUT(PPU_PWSR)::OP_STATUS_mask == 0xF0000u, "");
    auto& idr0 = dynamic_cast<PPU_PLAIN(PPU_IDR0)&>(*u.ppu().registerMap().at(0xFB0));
    EXPECT_EQ(idr0.STATIC_SUPPORT(), 0x301u); // OFF, ON and WARM_RST
    EXPECT_EQ(idr0.DYNAMIC_SUPPORT(), 0u);
    EXPECT_EQ(idr0.DEVCHAN(), 0u);
    EXPECT_EQ(idr0.NUM_OPMODE(), 0u);
    auto& idr1 = dynamic_cast<PPU_PLAIN(PPU_IDR1)&>(*u.ppu().registerMap().at(0xFB4));
    EXPECT_EQ(idr1.LOCK_SUPPORT(), 1u);
    EXPECT_EQ(idr1.OP_ACTIVE_CFG(), 0u);
    auto& pwcr = dynamic_cast<PPUv1NS::PPU_PWCR_Reg&>(*u.ppu().registerMap().at(0x020));
    PPU_LAYOUT(PPU_PWPR) policy;
    policy.set_OP_POLICY(0x13); // wider than the field: only its four bits
    policy.set_PWR_POLICY(8);
    policy.set_LOCK_EN(1);
    EXPECT_EQ(policy.value, 0x00031008u);
    EXPECT_EQ(policy.OP_POLICY(), 3u);
    pwcr.write(policy.value);
    EXPECT_EQ(u.read(0x020), 0x00031008u);
}

TEST(PPUv1Registers, IdentificationFollowsTheParameters) {
    {
        Unit u(mfw::Params{{"lock_support", "false"}});
        EXPECT_EQ(u.read(0xFB4), 0u);
    }
    // The support bits follow the register's own mode order, where MEM_OFF (bits 13 and 25)
    // comes before FULL_RET (bits 14 and 26), as firmware reads them.
    struct Row {
        mfw::Params params;
        uint32_t idr0, idr1;
    };
    const Row rows[] = {
        {{{"device_channels", "0"}, {"num_opmode_cfg", "3"}, {"mem_ret", "2"}, {"logic_ret", "2"},
          {"full_ret", "1"}, {"func_ret", "2"}, {"mem_off", "2"}, {"dynamic_off", "true"},
          {"dynamic_on", "1"}, {"dynamic_warm_reset", "1"}, {"op_active_cfg", "1"}},
         0x3B53F530u, 0x404u},
        {{{"mem_off", "1"}}, 0x00032100u, 0x4u},
        {{{"full_ret", "1"}}, 0x00034100u, 0x4u},
        {{{"mem_off", "2"}}, 0x02032100u, 0x4u},
        {{{"full_ret", "2"}}, 0x04034100u, 0x4u},
        // LOGIC_RET needs a P-Channel; the counts keep their low four bits.
        {{{"device_channels", "8"}, {"logic_ret", "2"}, {"num_opmode_cfg", "17"}}, 0x00030118u, 0x4u},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.idr0);
        Unit u(r.params);
        EXPECT_EQ(u.read(0xFB0), r.idr0);
        EXPECT_EQ(u.read(0xFB4), r.idr1);
    }
}

TEST(PPUv1Registers, StatusRegistersClearByWritingOnes) {
    Unit u({}, false); // no device: every change is denied
    u.write(0x030, 0);  // unmask everything
    u.write(0x034, 0);
    u.write(0x000, 0x2); // unsupported: AISR bit 0 and ISR bit 7
    EXPECT_EQ(u.read(0x03C), 0x1u);
    EXPECT_EQ(u.read(0x038), 0x80u);
    u.clear();
    // Clearing the last AISR bit clears OTHER_IRQ with it, then irq goes Clear.
    u.write(0x03C, 0x1);
    EXPECT_EQ(u.read(0x038), 0u);
    EXPECT_EQ(u.irqs(), (std::vector<S>{Clear}));
    u.write(0x000, 0x8); // denied: ISR bits 0 and 2, AISR bit 3
    EXPECT_EQ(u.read(0x038) & 0x7u, 0x5u);
    u.clear();
    u.write(0x038, 0xFFFFFFFF); // AISR still holds bit 3: irq stays
    EXPECT_TRUE(u.irqs().empty());
    EXPECT_EQ(u.read(0x038), 0u);
    u.write(0x03C, 0xFF);
    EXPECT_EQ(u.irqs(), (std::vector<S>{Clear}));
    u.clear();
    u.write(0x040, 0x30000); // bits 17:16 set: nothing else happens
    EXPECT_TRUE(u.irqs().empty());
    EXPECT_EQ(u.read(0x040), 0x30000u);
    u.write(0x040, 0xFFFFFFFF);
    EXPECT_EQ(u.read(0x040), 0x3FFFFFu);
}

TEST(PPUv1Base, DispatchTracesAndAccessSizes) {
    Unit u;
    u.clear();
    bool ok = false;
    EXPECT_EQ(u.read(0x00C, &ok), 0u);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(u.write(0x00C, 5));
    EXPECT_TRUE(u.write(0x020, 0x12345678));
    u.read(0x020);
    EXPECT_EQ(u.rec.events, (Events{"PPU_AccessToUnimplementedRegister 1,c",
                                    "PPU_AccessToUnimplementedRegister 0,c",
                                    "PPU_RegWrite 20,0,12045678,PPU_PWCR", "PPU_RegRead 20,12045678,PPU_PWCR"}));
    u.clear();
    auto& bus = u.bench.bus("pvbus_s");
    uint8_t b;
    uint16_t h;
    uint64_t d;
    uint32_t w;
    EXPECT_FALSE(bus.read8(0x020, &b));
    EXPECT_FALSE(bus.read16(0x020, &h));
    EXPECT_FALSE(bus.read64(0x020, &d));
    EXPECT_FALSE(bus.read32(0x022, &w));
    EXPECT_FALSE(bus.write32(0x022, 1));
    EXPECT_TRUE(u.rec.events.empty());
    // The debugger goes through the same dispatch.
    vrtapi::HUVE& huve = u.ppu().debugView();
    vrtapi::HUVEReg_t r;
    r.regNumber = 0;
    std::vector<vrtapi::HUVERegInfo_t> regs(32);
    uint32_t got = 0;
    huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 32, &got, regs.data());
    ASSERT_EQ(got, 26u);
    EXPECT_STREQ(regs[7].name, "PPU_PWCR");
    r.regNumber = regs[7].regNumber;
    uint32_t n = 0;
    EXPECT_EQ(huve.HUVERegRead(1, &r, &n, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(r.bytes[0], 0x78);
    EXPECT_EQ(u.rec.events, (Events{"PPU_RegRead 20,12045678,PPU_PWCR"}));
}

// A write of a read-only register meets the same refusal from the debugger as from the bus: traced,
// dropped, answered with success.
TEST(PPUv1Base, DebuggerMeetsTheRefusalsOfTheBus) {
    Unit u;
    vrtapi::HUVE& huve = u.ppu().debugView();
    std::vector<vrtapi::HUVERegInfo_t> regs(32);
    uint32_t got = 0;
    huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 32, &got, regs.data());
    ASSERT_EQ(got, 26u);
    struct Case {
        const char* name;
        uint32_t offset;
    };
    for (const Case& c : {Case{"PPU_IDR0", 0xFB0}, Case{"PPU_PWSR", 0x008}}) {
        SCOPED_TRACE(c.name);
        const auto reg = std::find_if(regs.begin(), regs.begin() + got,
                                      [&](const vrtapi::HUVERegInfo_t& i) { return std::string(i.name) == c.name; });
        ASSERT_NE(reg, regs.begin() + got);
        ASSERT_EQ(reg->attribute, vrtapi::HUVE_REG_READ_ONLY);
        const uint32_t before = u.read(c.offset);
        u.clear();
        EXPECT_TRUE(u.bench.bus("pvbus_s").write32(c.offset, 0x5A5A5A5A));
        const Events bus = u.rec.events;
        ASSERT_FALSE(bus.empty());
        EXPECT_EQ(u.read(c.offset), before);
        u.clear();
        vrtapi::HUVEReg_t r;
        r.regNumber = reg->regNumber;
        std::memset(r.bytes, 0, sizeof r.bytes);
        r.bytes[0] = r.bytes[1] = r.bytes[2] = r.bytes[3] = 0x5A;
        uint32_t n = 0;
        EXPECT_EQ(huve.HUVERegWrite(1, &r, &n, 1), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(u.rec.events, bus);
        EXPECT_EQ(u.read(c.offset), before);
    }
}

// A debugger lists the unit's twenty parameters, in table order, with the values it was built
// with (defaults for those not given); they are read-only.
TEST(PPUv1Shell, TheDebugViewListsTheParametersTheUnitWasBuiltWith) {
    Unit u(mfw::Params{{"device_channels", "3"}, {"lock_support", "false"}, {"revision", "r0p2"}});
    vrtapi::HUVE& huve = u.ppu().debugView();
    std::vector<vrtapi::HUVEParameterInfo_t> infos(32);
    uint32_t got = 0;
    ASSERT_EQ(huve.HUVEGetParameters(0, 32, &got, infos.data()), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(got, 20u);
    const char* const names[] = {"is_core_ppu",       "device_channels",   "default_power_state_on",
                                 "default_pwr_dyn_en", "func_ret",          "mem_off",
                                 "full_ret",          "mem_ret",           "dynamic_off",
                                 "dynamic_on",        "logic_ret",         "dynamic_warm_reset",
                                 "use_active_signal", "default_op_dyn_en", "default_op_policy",
                                 "op_active_cfg",     "num_opmode_cfg",    "lock_support",
                                 "RevD_support",      "revision"};
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_STREQ(infos[i].name, names[i]);
        EXPECT_EQ(infos[i].id, i);
    }
    struct Value {
        uint32_t id, type;
        int64_t number;
        const char* text;
    };
    const Value values[] = {{1, vrtapi::HUVE_PARAM_INT, 3, ""},  {17, vrtapi::HUVE_PARAM_BOOL, 0, ""},
                            {9, vrtapi::HUVE_PARAM_BOOL, 0, ""}, {19, vrtapi::HUVE_PARAM_STRING, 0, "r0p2"},
                            {16, vrtapi::HUVE_PARAM_INT, 0, ""}};
    for (const Value& v : values) {
        SCOPED_TRACE(v.id);
        vrtapi::HUVEParameterValue_t read(v.id, v.type, -1, "");
        uint32_t n = 0;
        ASSERT_EQ(huve.HUVEGetParameterValues(1, &n, &read), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(n, 1u);
        if (v.type == vrtapi::HUVE_PARAM_STRING)
            EXPECT_STREQ(read.stringValue, v.text);
        else
            EXPECT_EQ(read.intValue, v.number);
    }
    vrtapi::HUVEParameterValue_t change(1, vrtapi::HUVE_PARAM_INT, 5, "");
    vrtapi::HUVEFactoryErrorMessage_t error;
    EXPECT_NE(huve.HUVESetParameters(1, &change, &error), vrtapi::HUVE_STATUS_OK);
}

// The unit is built from the values its debug view reads back: the framework's readers, where
// "off" and "No" are false and "TRUE" is 1 for a count.
TEST(PPUv1Shell, TheUnitUsesTheValuesTheDebugViewReadsBack) {
    struct Case {
        const char* name;
        const char* text;
        uint32_t id;
        int64_t back;
        uint32_t idr0, idr1;
    } cases[] = {
        {"lock_support", "off", 17, 0, 0x00030100u, 0x0u},
        {"lock_support", "No", 17, 0, 0x00030100u, 0x0u},
        {"num_opmode_cfg", "TRUE", 16, 1, 0x00030110u, 0x4u},
        {"device_channels", "True", 1, 1, 0x00030101u, 0x4u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        Unit u(mfw::Params{{c.name, c.text}});
        const uint32_t type = c.id == 17 ? vrtapi::HUVE_PARAM_BOOL : vrtapi::HUVE_PARAM_INT;
        vrtapi::HUVEParameterValue_t read(c.id, type, -1, "");
        uint32_t n = 0;
        ASSERT_EQ(u.ppu().debugView().HUVEGetParameterValues(1, &n, &read), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(read.intValue, c.back);
        EXPECT_EQ(u.read(0xFB0), c.idr0);
        EXPECT_EQ(u.read(0xFB4), c.idr1);
    }
}

TEST(PPUv1Shell, PortsAndResetInput) {
    Unit u(mfw::Params{{"default_power_state_on", "true"}});
    for (const char* p : {"pvbus_s", "wakerequest", "irq", "powerdown", "ppuhwstat", "devpactive", "reset_in"})
        EXPECT_NE(u.ppu().lookupPort(p), nullptr) << p;
    EXPECT_EQ(u.ppu().lookupPort("smpen"), nullptr);
    EXPECT_EQ(u.ppu().lookupPort("standbywfi"), nullptr);
    u.write(0x020, 0x5);
    u.clear();
    u.resetIn.setValue(Clear);
    EXPECT_EQ(u.read(0x020), 0x5u);
    EXPECT_TRUE(u.device.requests.empty());
    u.resetIn.setValue(Set);
    EXPECT_EQ(u.read(0x020), 0u);
    // The reset ran onReset: back to OFF, then ON requested again. ppuhwstat hears nothing
    // from the reset itself, only from the next event.
    EXPECT_EQ(u.read(0x008) & 0xF, 0x8u);
    u.settle();
    EXPECT_TRUE(u.hwstat.seen.empty());
    u.wake.setValue(Set);
    u.settle();
    EXPECT_EQ(u.hwstat.seen, (std::vector<uint32_t>{0x100}));
}

// A trace plugin finds all eleven sources (listed by name), each with its fields in their order.
TEST(PPUv1Shell, TraceSourcesAndFieldsInTheirOrder) {
    Unit u;
    auto& trace = u.ppu().debugView().componentTrace();
    std::vector<std::string> names;
    for (uint32_t i = 0; i < trace.getNumOfTraceSources(); ++i) names.push_back(trace.getTraceSource(i)->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"PPU_AccessToUnimplementedRegister", "PPU_ReadToWriteOnlyRegister",
                                               "PPU_RegRead", "PPU_RegWrite", "PPU_WriteToReadOnlyRegister",
                                               "key_registers_value_when_power_state_change", "lock_status",
                                               "pactive_port_status", "receive_wakerequest", "transition_status",
                                               "wakerequest_failed"}));
    const struct {
        const char* source;
        std::vector<std::string> fields;
    } cases[] = {
        {"pactive_port_status", {"PORT_STATUS", "SIG_VALUE"}},
        {"wakerequest_failed", {"PPU_ISR", "PPU_IESR"}},
        {"key_registers_value_when_power_state_change",
         {"Source", "PPU_PWSR", "PPU_PWPR", "PPU_IESR", "PPU_ISR", "PPU_DISR"}},
        {"receive_wakerequest", {"Wakerequest"}},
    };
    for (const auto& c : cases) {
        const auto* src = trace.getTraceSourceByName(c.source);
        ASSERT_NE(src, nullptr) << c.source;
        std::vector<std::string> fields;
        for (uint32_t i = 0; i < src->getNumFields(); ++i) fields.push_back(src->getField(i)->getName());
        EXPECT_EQ(fields, c.fields) << c.source;
    }
    EXPECT_EQ(trace.getTraceSourceByName("receive_wakerequest")->getField(0)->getMaxSize(), 60u);
    EXPECT_EQ(trace.getTraceSourceByName("key_registers_value_when_power_state_change")->getField(0)->getMaxSize(),
              30u);
}

// ---- the engine ---------------------------------------------------------------------------

TEST(PPUv1Engine, ResetStates) {
    {
        Unit u;
        EXPECT_EQ(u.read(0x008), 0u);
        EXPECT_EQ(u.powerdowns().back(), Set);
        EXPECT_TRUE(u.device.requests.empty());
        // OFF before the reset and after it: no change, nothing sent, at start-up or later.
        EXPECT_TRUE(u.hwstat.seen.empty());
        u.resetIn.setValue(Clear);
        u.resetIn.setValue(Set);
        u.settle();
        EXPECT_TRUE(u.hwstat.seen.empty());
    }
    {
        Unit u(mfw::Params{{"default_power_state_on", "1"}});
        EXPECT_EQ(u.device.requests, (std::vector<uint32_t>{0x8}));
        EXPECT_EQ(u.read(0x008), 0x8u);
        EXPECT_EQ(u.read(0x038), 0x1u);
        EXPECT_EQ(u.irqs(), (std::vector<S>{Set}));
        // Once by the reset, once by the accepted move into ON.
        EXPECT_EQ(u.powerdowns(), (std::vector<S>{Clear, Clear}));
        // The reset signals no status update; the unit's next event publishes ON.
        EXPECT_TRUE(u.hwstat.seen.empty());
        EXPECT_TRUE(u.write(0x000, 0x8));
        u.settle();
        EXPECT_EQ(u.hwstat.seen, (std::vector<uint32_t>{0x100}));
    }
    {
        // Dynamic defaults are in force, yet the status shows them only once a policy is stored.
        Unit u(mfw::Params{{"default_pwr_dyn_en", "1"}, {"default_op_dyn_en", "1"}, {"dynamic_off", "1"}});
        EXPECT_EQ(u.read(0x008), 0u);
        EXPECT_EQ(u.read(0x000), 0x01000100u);
        EXPECT_TRUE(u.write(0x000, 0x01000100u));
        EXPECT_EQ(u.read(0x008), 0x01000100u);
    }
}

// A cluster unit that comes up ON at reset, with the real wake logic on ppuhwstat stalling after
// reset: a core request is held until the cluster request it raises reaches the unit, whose
// status update then lets it through.
TEST(PPUv1Engine, ClusterStallAfterResetEndsWithTheUnitsNextEvent) {
    SharedBench ppu("PPUv1", mfw::Params{{"default_power_state_on", "1"}});
    SharedBench logic("PPUv1_Cluster_Wakerequest_Logic",
                      mfw::Params{{"core_ppu_wakerequest_stall_condition_after_reset", "1"}});
    FakeDevice device;
    ppu.port("devpactive").connectTo(device.port);
    ppu.port("ppuhwstat").connectTo(logic.port("ppuhwstat"));
    logic.port("cluster_wake_request").connectTo(ppu.port("wakerequest"));
    Signal_93 core;
    Probe out;
    core.connectTo(*logic.device->lookupPort("core_wake_request_in[0]"));
    logic.device->lookupPort("core_wake_request_out[0]")->connectTo(out.port);
    ppu.start();
    ppu.runFor(1e-6);
    uint32_t pwsr = 0;
    ASSERT_TRUE(ppu.bus("pvbus_s").read32(0x008, &pwsr));
    EXPECT_EQ(pwsr & 0xF, 0x8u);
    core.setValue(Set);
    EXPECT_TRUE(out.states().empty());
    ppu.runFor(1e-6);
    EXPECT_EQ(out.states(), (std::vector<S>{Set}));
}

struct PolicyCase {
    const char* what;
    mfw::Params params;
    std::deque<uint32_t> answers;
    uint32_t write;
    Events events;
    uint32_t pwpr, pwsr, isr, aisr;
    std::vector<S> irq, powerdown;
};

TEST(PPUv1Engine, PolicyWrites) {
    const std::string key = "key_registers_value_when_power_state_change doPWPRWrite(chk passed),";
    const PolicyCase cases[] = {
        {"deny", {}, {1}, 0x8,
         {"lock_status 1", "transition_status 0", "pactive_port_status 1,8", "transition_status 4",
          key + "0,0,0,5,0"},
         0x0, 0x0, 0x5, 0x0, {Set}, {}},
        {"accept", {}, {0}, 0x8,
         {"lock_status 1", "transition_status 0", "pactive_port_status 1,8", "transition_status 3",
          key + "8,8,0,1,0"},
         0x8, 0x8, 0x1, 0x0, {Set}, {Clear}},
        {"unsupported mode", {}, {}, 0x2, {"transition_status 5"}, 0x0, 0x0, 0x80, 0x1, {Set}, {}},
        {"operating mode above the count", {}, {}, 0x10008, {"transition_status 5"}, 0x0, 0x0, 0x80, 0x1, {Set}, {}},
        {"OFF to OFF with a new operating mode", {{"num_opmode_cfg", "2"}}, {}, 0x20000,
         {"lock_status 1", "transition_status 0", "transition_status 6", key + "20000,20000,0,0,0"},
         0x20000, 0x20000, 0x0, 0x0, {}, {}},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.what);
        Unit u(c.params);
        u.clear();
        u.device.answers = c.answers;
        u.write(0x000, c.write);
        EXPECT_EQ(u.policyEvents(), c.events);
        EXPECT_EQ(u.read(0x000), c.pwpr);
        EXPECT_EQ(u.read(0x008), c.pwsr);
        EXPECT_EQ(u.read(0x038), c.isr);
        EXPECT_EQ(u.read(0x03C), c.aisr);
        EXPECT_EQ(u.irqs(), c.irq);
        EXPECT_EQ(u.powerdowns(), c.powerdown);
    }
}

TEST(PPUv1Engine, PolicyInForceIsAcceptedWithoutAsking) {
    Unit u;
    u.write(0x000, 0x8);
    u.write(0x038, 0xFFFFFFFF);
    u.clear();
    u.write(0x000, 0x8);
    EXPECT_TRUE(u.device.requests.empty());
    EXPECT_EQ(u.policyEvents(),
              (Events{"lock_status 1", "transition_status 0", "transition_status 3",
                      "key_registers_value_when_power_state_change doPWPRWrite(chk passed),8,8,0,0,0"}));
    EXPECT_EQ(u.read(0x038), 0u);
}

TEST(PPUv1Engine, UnconnectedDeviceDeniesEveryChange) {
    Unit u({}, false);
    u.write(0x000, 0x8);
    EXPECT_EQ(u.read(0x008), 0u);
    EXPECT_EQ(u.read(0x000), 0u);
}

TEST(PPUv1Engine, StaticLoweringPendsUntilTheDeviceLetsGo) {
    Unit u(mfw::Params{{"default_power_state_on", "1"}});
    u.device.pactive(0x100);
    u.clear();
    u.write(0x000, 0x0);
    EXPECT_EQ(u.rec.of("transition_status"), (Events{"0", "1"}));
    EXPECT_EQ(u.read(0x008) & 0xF, 0x8u);
    u.clear();
    u.device.pactive(0x0);
    EXPECT_EQ(u.policyEvents(),
              (Events{"pactive_port_status 0,1", "transition_status 2", "transition_status 0",
                      "pactive_port_status 1,0", "transition_status 3",
                      "key_registers_value_when_power_state_change handle_pactive,0,0,0,1,0"}));
    EXPECT_EQ(u.powerdowns(), (std::vector<S>{Set}));
    // With mem_ret static only, a dynamic MEM_RET policy is refused.
    Unit m(mfw::Params{{"default_power_state_on", "1"}, {"mem_ret", "1"}});
    m.device.pactive(0x100);
    m.clear();
    m.write(0x000, 0x2);
    EXPECT_EQ(m.rec.of("transition_status"), (Events{"0", "1"}));
    m.write(0x000, 0x102);
    EXPECT_EQ(m.rec.of("transition_status"), (Events{"0", "1", "5"}));
}

TEST(PPUv1Engine, DynamicMovesFollowPactiveAndLeavePowerdownAlone) {
    Unit u(mfw::Params{{"dynamic_off", "1"}, {"dynamic_on", "1"}});
    u.write(0x000, 0x100);
    u.write(0x034, 0); // unmask DYNAMIC_ACCEPT_IRQ
    u.clear();
    u.device.pactive(0x100);
    EXPECT_EQ(u.device.requests, (std::vector<uint32_t>{0x8}));
    EXPECT_EQ(u.read(0x008), 0x108u);
    EXPECT_EQ(u.read(0x03C), 0x2u);
    // Only policy moves drive powerdown; a device-led move into ON or OFF leaves it alone.
    EXPECT_TRUE(u.powerdowns().empty());
    u.settle();
    u.write(0x03C, 0xFF);
    u.irq.levels.clear();
    u.device.pactive(0x100); // the same word: accepted without asking, with the accept event
    EXPECT_EQ(u.device.requests.size(), 1u);
    EXPECT_EQ(u.read(0x03C), 0x2u);
    EXPECT_EQ(u.irqs(), std::vector<S>{Set});
    u.device.pactive(0x1);
    EXPECT_EQ(u.read(0x008), 0x100u);
    EXPECT_TRUE(u.powerdowns().empty());
    u.settle();
    EXPECT_EQ(u.hwstat.seen, (std::vector<uint32_t>{0x100, 0x1}));
}

TEST(PPUv1Engine, OffLockAndOneTimeUnlock) {
    Unit u(mfw::Params{{"dynamic_off", "1"}, {"dynamic_on", "1"}});
    u.clear();
    u.write(0x000, 0x1100);
    EXPECT_EQ(u.rec.of("lock_status"), (Events{"0", "3"}));
    EXPECT_EQ(u.read(0x008) & 0x1000, 0x1000u);
    u.device.pactive(0x100);
    EXPECT_TRUE(u.device.requests.empty());
    u.clear();
    u.write(0x01C, 1);
    EXPECT_EQ(u.read(0x008) & 0x100F, 0x8u);
    EXPECT_EQ(u.device.requests, (std::vector<uint32_t>{0x8}));
    EXPECT_EQ(u.rec.of("lock_status"), (Events{"2"}));
    EXPECT_EQ(u.read(0x01C), 1u);
    u.device.pactive(0x1);
    EXPECT_EQ(u.read(0x008) & 0x100F, 0x1000u);
    // A policy keeping the lock leaves the mode; one without it releases the lock.
    u.device.pactive(0x100);
    EXPECT_EQ(u.read(0x008) & 0xF, 0x0u);
    u.write(0x000, 0x100);
    EXPECT_EQ(u.read(0x008) & 0x100F, 0x8u);
    // Without lock support the lock never arms.
    Unit n(mfw::Params{{"dynamic_off", "1"}, {"dynamic_on", "1"}, {"lock_support", "0"}});
    n.write(0x000, 0x1100);
    EXPECT_EQ(n.read(0x008) & 0x1000, 0u);
}

TEST(PPUv1Pactive, DeviceActiveStatusAndEdges) {
    struct Edge {
        uint32_t iesr, opsr;
        std::vector<uint32_t> words; // the status is cleared after each but the last
        uint32_t isr;                // what the last word raises
    };
    // Input 0 of each word: bit 0 enables the rising edge, bit 1 the falling one. Input 1: a
    // rising edge with bit 3 only; bit 2 and a falling edge raise nothing.
    const Edge edges[] = {
        // (The device's OFF bit is masked by the wake contribution: input 0 moves with wake requests.)
        {0x4, 0, {0x3}, 0x0},           {0x8, 0, {0x3}, 0x200},          {0xC, 0, {0x3, 0x1}, 0x0},
        {0, 0x1, {0x10001}, 0x1000000}, {0, 0x2, {0x10001, 0x1}, 0x1000000},
        {0, 0x4, {0x20001}, 0x0},       {0, 0x8, {0x20001}, 0x2000000}, {0, 0xC, {0x20001, 0x1}, 0x0},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.iesr | e.opsr << 16);
        Unit u;
        u.write(0x040, e.iesr);
        u.write(0x044, e.opsr);
        for (std::size_t i = 0; i + 1 < e.words.size(); ++i) {
            u.device.pactive(e.words[i]);
            u.write(0x038, 0xFFFFFFFF);
        }
        u.clear();
        u.device.pactive(e.words.back());
        EXPECT_EQ(u.read(0x038), e.isr);
        EXPECT_EQ(u.irqs(), e.isr ? std::vector<S>{Set} : std::vector<S>{});
    }
    Unit u;
    u.device.pactive(0x00FF07FF);
    EXPECT_EQ(u.read(0x010), 0xFF0003FEu);
}

TEST(PPUv1Wake, WakeRequestsMergeIntoPactive) {
    Unit u;
    u.write(0x040, 0x3);
    u.device.pactive(0x0);
    u.clear();
    u.wake.setValue(Set); // the effective word loses its OFF bit: a falling edge
    EXPECT_EQ(u.read(0x038), 0x100u);
    EXPECT_EQ(u.rec.of("receive_wakerequest"), (Events{"Set"}));
    EXPECT_EQ(u.rec.of("wakerequest_failed"), (Events{"100,3"}));
    EXPECT_EQ(u.read(0x010), 0x100u);
    u.wake.setValue(Set); // a repeated Set does nothing
    EXPECT_EQ(u.rec.of("receive_wakerequest").size(), 1u);
    u.write(0x038, 0xFFFFFFFF);
    u.wake.setValue(Clear);
    EXPECT_EQ(u.read(0x038), 0x100u);
    EXPECT_EQ(u.rec.of("receive_wakerequest"), (Events{"Set", "CLR"}));
}

TEST(PPUv1Wake, CoreUnitReplaysAHeldWakeLater) {
    Unit u(mfw::Params{{"is_core_ppu", "1"}, {"dynamic_off", "1"}, {"dynamic_on", "1"}});
    u.write(0x000, 0x100);
    u.device.pactive(0x100);
    ASSERT_EQ(u.read(0x008) & 0xF, 0x8u);
    u.clear();
    u.wake.setValue(Set); // held back: the unit is up
    EXPECT_TRUE(u.rec.of("wakerequest_failed").empty());
    u.device.pactive(0x1);
    EXPECT_EQ(u.read(0x008) & 0xF, 0x0u); // the replay has not run inside the call
    u.settle();
    EXPECT_EQ(u.read(0x008) & 0xF, 0x8u);
    EXPECT_EQ(u.device.requests, (std::vector<uint32_t>{0x0, 0x8}));
}

TEST(PPUv1Wake, CoreUnitInRetentionFailsAtOnce) {
    Unit u(mfw::Params{{"is_core_ppu", "1"}, {"mem_ret", "1"}, {"default_power_state_on", "1"}});
    u.write(0x000, 0x2);
    ASSERT_EQ(u.read(0x008) & 0xF, 0x2u);
    u.clear();
    u.wake.setValue(Set);
    EXPECT_EQ(u.rec.of("wakerequest_failed").size(), 1u);
}

} // namespace

CLOCKS_TEST_SC_MAIN
