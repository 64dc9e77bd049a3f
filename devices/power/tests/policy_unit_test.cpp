// The debug domain's power policy unit through its bus window, its signal inputs and probes on
// irq and powerdown: reset values, the engine's transitions, the lock, wake requests and the
// deferred wake check run by the real asynchronous-signal child.
#include "ppu_bench.h"

#include "power/policy_unit.h"

namespace {

using namespace power_test;
constexpr S Set = mfw::Signal::Set, Clear = mfw::Signal::Clear;

struct Ppu {
    SharedBench bench;
    Probe irq, powerdown;
    Signal_93 wfi, smp, wake, resetIn;
    explicit Ppu(const mfw::Params& p = {}) : bench("PowerPolicyUnit", p) {
        bench.port("irq").connectTo(irq.port);
        bench.port("powerdown").connectTo(powerdown.port);
        wfi.connectTo(bench.port("standbywfi"));
        smp.connectTo(bench.port("smpen"));
        wake.connectTo(bench.port("wakerequest"));
        resetIn.connectTo(bench.port("reset_in"));
        bench.start();
        settle();
        bench.messages.clear();
    }
    Quorvel_Top_NMS::Component__PowerPolicyUnit& unit() {
        return bench.as<Quorvel_Top_NMS::Component__PowerPolicyUnit>();
    }
    void settle() { bench.runFor(1e-6); }
    uint32_t read(uint32_t a) {
        uint32_t v = 0xBADBADu;
        EXPECT_TRUE(bench.bus("pvbus_s").read32(a, &v)) << a;
        return v;
    }
    void write(uint32_t a, uint32_t v) { EXPECT_TRUE(bench.bus("pvbus_s").write32(a, v)) << a; }
    void clear() {
        irq.levels.clear();
        powerdown.levels.clear();
        bench.messages.clear();
    }
    std::vector<std::string> texts() { return textsWithout(bench, unit().getInstancePath()); }
};

using Texts = std::vector<std::string>;

TEST(PowerPolicyUnit, ResetValuesFromParameters) {
    struct Row {
        mfw::Params params;
        uint32_t scsr, pwcr, imr, pwpr;
    };
    const Row rows[] = {
        {{}, 0xC100, 0x30001, 0x7A, 0},
        {{{"device_channels", "1"}, {"revision", "r0p8"}},
         (1u << 0) | (1u << 8) | (1u << 14) | (1u << 15) | (1u << 27) | (1u << 28), 0x30101, 0x0100007A, 0},
        {{{"device_channels", "9"}}, 0xC108, 0x3FFFF, 0x7A, 0},
        {{{"mem_ret", "2"}, {"logic_ret", "2"}, {"full_ret", "1"}, {"dynamic_off", "true"}, {"dynamic_warm_reset", "true"}},
         0xC000 | 0x800000 | 0x800 | 0x400 | 0x40000 | 0x200 | 0x20000 | 0x100 | 0x10000, 0x30001 | 0x86, 0x7A, 0},
        {{{"default_power_state_on", "true"}}, 0xC100, 0x30001, 0x7A, 6},
    };
    for (const Row& r : rows) {
        Ppu u(r.params);
        EXPECT_EQ(u.read(0x008), r.scsr);
        EXPECT_EQ(u.read(0x020), r.pwcr);
        EXPECT_EQ(u.read(0x030), r.imr);
        EXPECT_EQ(u.read(0x000), r.pwpr);
        EXPECT_EQ(u.read(0x004), r.pwpr);
        EXPECT_EQ(u.read(0x034), 0u);
        EXPECT_EQ(u.powerdown.states().back(), r.pwpr ? Clear : Set);
        EXPECT_EQ(u.irq.states().back(), Clear);
    }
}

TEST(PowerPolicyUnit, RegisterMapAccessKinds) {
    struct Row {
        uint32_t offset, afterAllOnes;
        bool error;
    };
    const Row rows[] = {{0x004, 0, true},          {0x008, 0xC100, true},     {0x00C, 0, true},
                        {0x018, 0, false},         {0x020, 0xFFFFFFFF, false}, {0x050, 0xFFFFFFFF, false},
                        {0x074, 0xFFFFFFFF, false}, {0xFC8, 0, true},          {0xFD0, 0x04, true},
                        {0xFE0, 0xB4, true},       {0xFFC, 0xB1, true},       {0x01C, 0, true}};
    Ppu u;
    for (const Row& r : rows) {
        u.clear();
        u.write(r.offset, 0xFFFFFFFF);
        EXPECT_EQ(u.read(r.offset), r.afterAllOnes) << std::hex << r.offset;
        const Texts t = u.texts();
        if (r.error) {
            ASSERT_FALSE(t.empty()) << std::hex << r.offset;
            EXPECT_EQ(t[0], "0: Write access error: Invalid address 0x" + power::hex(r.offset) + "\n");
        }
    }
    // An unmapped read warns and gives 0; the debug view lists the 32 registers and ETFR.
    u.clear();
    EXPECT_EQ(u.read(0x800), 0u);
    EXPECT_EQ(u.texts(), Texts({"0: Read access error: Invalid address 0x800\n"}));
    EXPECT_EQ(u.unit().debugRegisters().size(), 32u);
}

// One engine step: a write or a signal, then what the unit shows.
struct Step {
    const char* what;
    int kind; // 0 write, 1 standbywfi, 2 wakerequest, 3 smpen
    uint32_t offset, value;
    uint32_t pwpr, pwsr, isr;
    std::vector<S> irq, powerdown;
};

void run(Ppu& u, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        u.clear();
        switch (s.kind) {
        case 0: u.write(s.offset, s.value); break;
        case 1: u.wfi.setValue(s.value ? Set : Clear); break;
        case 2: u.wake.setValue(s.value ? Set : Clear); break;
        default: u.smp.setValue(s.value ? Set : Clear); break;
        }
        EXPECT_EQ(u.read(0x000), s.pwpr) << s.what;
        EXPECT_EQ(u.read(0x004), s.pwsr) << s.what;
        EXPECT_EQ(u.read(0x034), s.isr) << s.what;
        EXPECT_EQ(u.irq.states(), s.irq) << s.what;
        EXPECT_EQ(u.powerdown.states(), s.powerdown) << s.what;
    }
}

TEST(PowerPolicyUnit, TransitionTable) {
    {
        Ppu u;
        run(u, {{"ON without wake events", 0, 0x000, 6, 6, 6, 0, {}, {Clear}},
                {"wake events on", 0, 0x038, 0x1000, 6, 6, 0, {}, {}},
                {"ON again raises bit 22", 0, 0x000, 6, 6, 6, 0x400000, {Set}, {Clear}},
                {"unhandled policy 2 is stored only", 0, 0x000, 2, 2, 6, 0x400000, {}, {}},
                {"MEM_RET with mem_ret 0 is stored only", 0, 0x000, 1, 1, 6, 0x400000, {}, {}},
                {"OFF at once: bit 0 event, bit 22 gone", 0, 0x000, 0, 0, 0, 1, {Set}, {Set}},
                {"clearing bit 0 drops irq", 0, 0x034, 1, 0, 0, 0, {Clear}, {}},
                {"FULL_RET at once", 0, 0x000, 3, 3, 3, 0, {}, {Set}},
                {"IESR without wake bits clears bit 22", 0, 0x038, 0, 3, 3, 0, {Clear}, {}}});
    }
    {
        Ppu u(mfw::Params{{"use_active_signal", "true"}, {"mem_ret", "1"}});
        run(u, {{"ON", 0, 0x000, 6, 6, 6, 0, {}, {Clear}},
                {"OFF deferred", 0, 0x000, 0, 0, 6, 0, {}, {}},
                {"standbywfi carries the OFF out", 1, 0, 1, 0, 0, 1, {Set}, {Set}},
                {"ON", 0, 0x000, 6, 6, 6, 1, {}, {Clear}},
                {"standbywfi Clear", 1, 0, 0, 6, 6, 1, {}, {}},
                {"FULL_RET deferred", 0, 0x000, 3, 3, 6, 1, {}, {}},
                {"MEM_RET drops the deferred request", 0, 0x000, 1, 1, 1, 1, {}, {}},
                {"standbywfi Set does nothing now", 1, 0, 1, 1, 1, 1, {}, {}}});
        EXPECT_FALSE(u.unit().deferred());
    }
    {
        // DYNAMIC_OFF: OFF reports bit 24, a wake request brings the unit back ON by itself.
        Ppu u(mfw::Params{{"dynamic_off", "true"}, {"is_core_ppu", "false"}});
        run(u, {{"enable DYNAMIC_OFF and OFF", 0, 0x000, 0x100, 0x100, 0x100, 1u << 24, {Set}, {Set}},
                {"clear the event", 0, 0x034, 1u << 24, 0x100, 0x100, 0, {Clear}, {}},
                {"wake events on", 0, 0x038, 0x3000, 0x100, 0x100, 0, {}, {}},
                {"wake Set wakes ON", 2, 0, 1, 0x100, 0x106, 0x400000, {Set}, {Clear}},
                {"wake Clear releases irq", 2, 0, 0, 0x100, 0x106, 0x400000, {Clear}, {}}});
    }
}

TEST(PowerPolicyUnit, MendedEdgesOfTheEngine) {
    {
        // Disabling DYNAMIC_OFF clears only the enable bit, never the mode.
        Ppu u(mfw::Params{{"dynamic_off", "true"}});
        run(u, {{"ON with DYNAMIC_OFF", 0, 0x000, 0x106, 0x106, 0x106, 0, {}, {Clear}},
                {"unhandled policy, DYNAMIC_OFF off", 0, 0x000, 0x2, 0x2, 0x6, 0, {}, {}}});
    }
    {
        // Bit 12 locks whatever the policy: 0x1006 locks, and its ON is refused at once.
        Ppu u(mfw::Params{{"revision", "r0p8"}});
        run(u, {{"0x1006 locks and is refused", 0, 0x000, 0x1006, 0, 0, 0, {}, {}},
                {"ON refused too", 0, 0x000, 0x6, 0, 0, 0, {}, {}}});
        EXPECT_TRUE(u.unit().locked());
        run(u, {{"unlock", 0, 0x018, 1, 0, 0, 0, {}, {}},
                {"ON allowed", 0, 0x000, 0x6, 0x6, 0x6, 0, {}, {Clear}}});
        EXPECT_FALSE(u.unit().locked());
    }
    {
        // A refused request still switches DYNAMIC_OFF: the locked OFF unit then wakes by itself.
        Ppu u(mfw::Params{{"revision", "r0p8"}, {"dynamic_off", "true"}, {"diagnostics", "1"}});
        run(u, {{"locked OFF", 0, 0x000, 0x1000, 0x1000, 0x1000, 1, {Set}, {Set}}});
        u.texts();
        run(u, {{"refused with bit 8 enables DYNAMIC_OFF", 0, 0x000, 0x106, 0x1000, 0x1100, 1, {}, {}}});
        EXPECT_EQ(u.texts(), Texts({"1: write to PPU_PWPR - the DYNAMIC_OFF feature is enabled - PPU "
                                    "transitioning is rejected because it is locked to OFF state\n"}));
        run(u, {{"wake Set wakes ON", 2, 0, 1, 0x1000, 0x1106, 1, {}, {Clear}}});
        u.texts();
    }
    {
        // The lock: OFF with bit 12 locks; other requests are refused until PPU_UNLK.
        Ppu u(mfw::Params{{"revision", "r0p8"}, {"diagnostics", "1"}});
        run(u, {{"locked OFF", 0, 0x000, 0x1000, 0x1000, 0x1000, 1, {Set}, {Set}}});
        u.write(0x034, 1);
        u.texts();
        run(u, {{"ON refused", 0, 0x000, 0x6, 0x1000, 0x1000, 0, {}, {}}});
        run(u, {{"refused with bit 8 changes nothing", 0, 0x000, 0x106, 0x1000, 0x1000, 0, {}, {}}});
        EXPECT_EQ(u.texts(), Texts({"1: write to PPU_PWPR - PPU transitioning is rejected because it is locked to OFF state\n"}));
        run(u, {{"unlock", 0, 0x018, 1, 0, 0, 0, {}, {}},
                {"ON allowed", 0, 0x000, 6, 6, 6, 0, {}, {Clear}}});
        EXPECT_EQ(u.read(0x018), 0u);
    }
}

TEST(PowerPolicyUnit, ReportsAndIsrBit16) {
    Ppu u(mfw::Params{{"diagnostics", "1"}});
    u.write(0x000, 6);
    u.write(0x034, 0x10000);
    u.smp.setValue(Clear);
    u.wfi.setValue(Set);
    EXPECT_EQ(u.texts(), Texts({"1: write to PPU_PWPR - PPU transitioning to ON\n",
                                "0: Clearing always-zero bit 16 of PPU_ISR register is skipped.",
                                "1: Core SMP Clear\n", "1: Core STANDBYWFI Set\n"}));
    Ppu q(mfw::Params{{"device_channels", "1"}});
    q.write(0x000, 0);
    EXPECT_EQ(q.read(0x034), 0x10001u);
    q.clear();
    q.write(0x034, 0x10000);
    EXPECT_EQ(q.read(0x034), 1u);
    EXPECT_TRUE(q.texts().empty());
}

TEST(PowerPolicyUnit, HeldWakeIsCheckedAfterTheWriteReturns) {
    Ppu u(mfw::Params{{"diagnostics", "1"}});
    u.write(0x000, 6);
    u.write(0x038, 0x1000);
    u.clear();
    u.wake.setValue(Set);   // ON core unit: held, nothing visible
    EXPECT_TRUE(u.unit().wakePending());
    EXPECT_TRUE(u.texts().empty());
    u.wake.setValue(Set);   // a second Set is skipped
    EXPECT_EQ(u.texts(), Texts({"1: wakeup request Set => Skipped\n"}));
    u.write(0x000, 0);      // OFF: the check is asked for, not run inside the write
    EXPECT_EQ(u.read(0x034), 1u);
    u.texts();
    u.settle();
    // The OFF event is still pending: the check warns and keeps the request.
    EXPECT_EQ(u.texts(), Texts({"0 unexpected power state while calling async_routine_callback\n"}));
    EXPECT_TRUE(u.unit().wakePending());
    u.irq.levels.clear();
    u.write(0x034, 1);
    EXPECT_EQ(u.read(0x034), 0u);
    EXPECT_EQ(u.irq.states(), std::vector<S>({Clear}));
    u.settle();
    EXPECT_EQ(u.read(0x034), 0x400000u);
    EXPECT_EQ(u.irq.states(), std::vector<S>({Clear, Set}));
    EXPECT_FALSE(u.unit().wakePending());
}

TEST(PowerPolicyUnit, FirstClearAfterInitAndAcceptedWakeRaisesBit22) {
    Ppu u(mfw::Params{{"is_core_ppu", "false"}, {"diagnostics", "1"}});
    u.wake.setValue(Clear);
    EXPECT_EQ(u.texts(), Texts({"1: wakeup request Clear\n"}));
    u.wake.setValue(Clear);
    EXPECT_EQ(u.texts(), Texts({"1: wakeup request Clear => Skipped\n"}));
    u.write(0x038, 0x2000);
    u.texts();
    u.clear();
    // Accepted without DYNAMIC_OFF: the wake event all the same.
    u.wake.setValue(Set);
    EXPECT_EQ(u.read(0x034), 0x400000u);
    EXPECT_EQ(u.irq.states(), std::vector<S>({Set}));
    EXPECT_EQ(u.texts(), Texts({"1: wakeup request Set => IRQ SET\n"}));
}

// The report of an accepted wake request: with or without the wake event enabled, woken by
// DYNAMIC_OFF or not, and the event bit and irq that go with it.
TEST(PowerPolicyUnit, AcceptedWakeRequestLines) {
    struct Row {
        const char* what;
        mfw::Params params;
        uint32_t pwpr, iesr;
        const char* line;
        uint32_t pwsr, isr;
        std::vector<S> irq, powerdown;
    };
    const Row rows[] = {
        {"wake events off", {{"is_core_ppu", "false"}}, 0, 0, "1: wakeup request Set => IRQ SET\n", 0, 0, {}, {}},
        {"wake events on", {{"is_core_ppu", "false"}}, 0, 0x1000, "1: wakeup request Set => IRQ SET\n", 0, 0x400000,
         {Set}, {}},
        {"DYNAMIC_OFF wake, events off", {{"dynamic_off", "true"}}, 0x100, 0,
         "1: wakeup request Set => PPU transitioning to ON => IRQ SET\n", 0x106, 0, {}, {Clear}},
        {"DYNAMIC_OFF wake, events on", {{"dynamic_off", "true"}}, 0x100, 0x3000,
         "1: wakeup request Set => PPU transitioning to ON => IRQ SET\n", 0x106, 0x400000, {Set}, {Clear}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        mfw::Params p = r.params;
        p.insert({"diagnostics", "1"});
        Ppu u(p);
        u.write(0x000, r.pwpr);
        u.write(0x034, 0xFFFFFFFF);
        u.write(0x038, r.iesr);
        u.clear();
        u.wake.setValue(Set);
        EXPECT_EQ(u.texts(), Texts({r.line}));
        EXPECT_EQ(u.read(0x004), r.pwsr);
        EXPECT_EQ(u.read(0x034), r.isr);
        EXPECT_EQ(u.irq.states(), r.irq);
        EXPECT_EQ(u.powerdown.states(), r.powerdown);
    }
}

// The debug view as a debugger reads it: ETFR is an empty text that takes no write, and a
// register write is the bus write, side effects and trace included.
TEST(PowerPolicyUnit, DebuggerAccessesAreBusAccesses) {
    Ppu u(mfw::Params{{"diagnostics", "4"}});
    vrtapi::HUVE& huve = *u.unit().debugObject();
    std::vector<vrtapi::HUVERegInfo_t> regs(64);
    uint32_t got = 0;
    huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 64, &got, regs.data());
    ASSERT_EQ(got, 33u);
    EXPECT_STREQ(regs[32].name, "ETFR");
    auto number = [&](const char* name) {
        for (uint32_t i = 0; i < got; ++i)
            if (std::string(regs[i].name) == name) return regs[i].regNumber;
        ADD_FAILURE() << name;
        return 0u;
    };
    vrtapi::HUVEReg_t etfr{};
    etfr.regNumber = number("ETFR");
    uint32_t n = 0;
    ASSERT_EQ(huve.HUVERegRead(1, &etfr, &n, 0), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(etfr.bytes[0], 0u) << "an empty text";
    etfr.bytes[0] = 'x';
    EXPECT_NE(huve.HUVERegWrite(1, &etfr, &n, 0), vrtapi::HUVE_STATUS_OK);

    u.clear();
    vrtapi::HUVEReg_t pwpr{};
    pwpr.regNumber = number("PPU_PWPR");
    pwpr.bytes[0] = 6;
    ASSERT_EQ(huve.HUVERegWrite(1, &pwpr, &n, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(u.powerdown.states(), std::vector<S>({Clear}));
    vrtapi::HUVEReg_t pwsr{};
    pwsr.regNumber = number("PPU_PWSR");
    ASSERT_EQ(huve.HUVERegRead(1, &pwsr, &n, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(pwsr.bytes[0], 6u);
    EXPECT_EQ(u.texts(), Texts({"1: write of 6 to 0\n", "1: write to PPU_PWPR - PPU transitioning to ON\n",
                                "1: read from 4\n"}));
}

TEST(PowerPolicyUnit, ResetInAndDebuggerWrittenDeviceChannels) {
    Ppu u;
    u.write(0x000, 6);
    u.clear();
    u.resetIn.setValue(Clear);
    EXPECT_EQ(u.read(0x004), 6u);
    u.resetIn.setValue(Set);
    EXPECT_EQ(u.read(0x004), 0u);
    EXPECT_EQ(u.powerdown.states(), std::vector<S>({Set}));
    // A debugger's count is stored as written and used as it is at the next reset.
    auto& shell = dynamic_cast<gen::ComponentShell&>(u.unit());
    struct Row {
        int64_t written;
        uint32_t scsr, pwcr, isrAfterOff;
    };
    for (const Row& r : {Row{9, 0xC109, 0x3FFFF, 0x10001}, Row{31, 0xC11F, 0xFFFFFFFF, 0x10001},
                         Row{200, 0xC1C8, 0xFFFFFFFF, 0x10001}, Row{0x1234, 0xC134, 0xFFFFFFFF, 0x10001},
                         Row{-1, 0xC100, 0x30001, 0x1}}) {
        shell.parameter_write_func(0x100000D2, &r.written);
        int64_t back = 0;
        shell.parameter_read_func(0x100000D2, &back);
        EXPECT_EQ(back, r.written);
        u.resetIn.setValue(Set);
        EXPECT_EQ(u.read(0x008), r.scsr) << r.written;
        EXPECT_EQ(u.read(0x020), r.pwcr) << r.written;
        u.write(0x000, 6);
        u.write(0x000, 0);
        EXPECT_EQ(u.read(0x034), r.isrAfterOff) << r.written;
    }
    int64_t back = 0;
    // The interval is stored clamped and changes nothing.
    Ppu t(mfw::Params{{"timer_polling_interval", "500"}});
    dynamic_cast<gen::ComponentShell&>(t.unit()).parameter_read_func(0x100000DE, &back);
    EXPECT_EQ(back, 100);
}

// The unit keeps its integer parameters as signed 32-bit words: a debugger's wider value keeps
// its low word, and the next reset builds PPU_SCSR and PPU_PWCR from what is kept.
TEST(PowerPolicyUnit, DebuggerParameterWritesKeepThirtyTwoBits) {
    Ppu u;
    vrtapi::HUVE& huve = *u.unit().debugObject();
    struct Row {
        uint32_t id;
        int64_t written, kept;
    };
    const Row rows[] = {
        {0x100000DE, 0x100000005ll, 5},  // timer_polling_interval
        {0x100000D2, 0x100000001ll, 1},  // device_channels
        {0x100000D6, 0x100000002ll, 2},  // func_ret
        {0x100000D8, 0xFFFFFFFFll, -1},  // mem_off
        {0x100000D5, 0x200000000ll, 0},  // full_ret
        {0x100000D9, 0x300000001ll, 1},  // mem_ret
        {0x100000D7, 0x100000002ll, 2},  // logic_ret
        {0x10000000, 0x100000000ll, 0},  // diagnostics
    };
    for (const Row& r : rows) EXPECT_EQ(debuggerParameterWrite(huve, r.id, r.written), r.kept) << std::hex << r.id;
    u.resetIn.setValue(Set);
    // One device channel; functional retention dynamic, memory off and memory retention static,
    // no full retention; logic retention is for a P-Channel only.
    EXPECT_EQ(u.read(0x008), 0x1u | 0x100u | 0x200u | 0x1000u | 0x2000u | 0xC000u | 0x200000u);
    EXPECT_EQ(u.read(0x020), 0x30101u);
    EXPECT_TRUE(u.texts().empty()) << "diagnostics kept as 0";
}

} // namespace

CLOCKS_TEST_SC_MAIN

// The diagnostics line of each way a policy request goes: taken at once, deferred and carried
// out by STANDBYWFI, and the DYNAMIC_OFF switch in front of the transition.
TEST(PowerPolicyUnit, DiagnosticsLinesOfRequests) {
    Ppu u(mfw::Params{{"use_active_signal", "true"}, {"mem_ret", "1"}, {"dynamic_off", "true"},
                      {"diagnostics", "1"}});
    u.write(0x000, 0x106);
    u.write(0x000, 0x001);
    u.write(0x000, 0x000);
    u.wfi.setValue(Set);
    u.write(0x000, 0x006);
    u.wfi.setValue(Clear);
    u.write(0x000, 0x003);
    u.wfi.setValue(Set);
    u.write(0x000, 0x002);
    EXPECT_EQ(u.texts(), Texts({"1: write to PPU_PWPR - the DYNAMIC_OFF feature is enabled - PPU transitioning to ON\n",
                                "1: write to PPU_PWPR - the DYNAMIC_OFF feature is disabled - PPU transitioning to "
                                "MEM_RET\n",
                                "1: write to PPU_PWPR - the DYNAMIC_OFF feature is disabled - OFF request deferred\n",
                                "1: Core STANDBYWFI Set - OFF transition pending: switching OFF\n",
                                "1: write to PPU_PWPR - the DYNAMIC_OFF feature is disabled - PPU transitioning to ON\n",
                                "1: Core STANDBYWFI Clear\n",
                                "1: write to PPU_PWPR - the DYNAMIC_OFF feature is disabled - FULL_RET request "
                                "deferred\n",
                                "1: Core STANDBYWFI Set - FULL_RET transition pending: entering FULL_RET\n",
                                "1: write to PPU_PWPR - the DYNAMIC_OFF feature is disabled"}));
}
