/*
 * Runs the K4TLM_Quorvel_SysRegs and KS210_SysCtrl register blocks without a simulation kernel and
 * checks that their bus side, signal ports and debug interface agree. Each test builds its own
 * Harness; where a signal matters, the test's port is connected before start(), so calls made
 * during init and the first reset are seen too. start() runs configure, init and reset in that
 * order. Later calls of init() or reset() alone show which state each one restores.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "memory_test_util.h"

using memtest::Harness;

namespace {
// The port name counts only on a harness's first bus access, which creates and connects the
// master; later calls reuse it. A refused read fails the test without stopping it.
uint32_t rd32(Harness& h, uint64_t a, const std::string& port) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(h.bus(port).read32(a, &v)) << std::hex << a;
    return v;
}
} // namespace

TEST(SysRegs, IdentificationSwitchesFlagsAndInvalidOffsets) {
    Harness h("K4TLM_Quorvel_SysRegs", {});
    h.start();
    EXPECT_EQ(rd32(h, 0x000, "pvbus_s"), 0x0316F500u);
    uint8_t b = 0;
    ASSERT_TRUE(h.bus("pvbus_s").read8(0x001, &b));
    // Bytes are little-endian: offset 1 of 0x0316F500 is bits 15 to 8, 0xF5.
    EXPECT_EQ(b, 0xF5);
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x004, 0x300000AB));
    EXPECT_EQ(rd32(h, 0x004, "pvbus_s"), 0xABu);
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x030, 0x5));
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x034, 0x4));
    // 0x034 clears the bits written as one: 0x5 without 0x4 leaves 0x1.
    EXPECT_EQ(rd32(h, 0x030, "pvbus_s"), 0x1u);
    uint64_t wide;
    EXPECT_FALSE(h.bus("pvbus_s").read64(0x0, &wide));
    EXPECT_FALSE(h.bus("pvbus_s").write16(0x4, 1));
    // An access in a direction the register lacks still completes on the bus: the read gives 0,
    // and the complaint is printed to stdout, hence the capture.
    testing::internal::CaptureStdout();
    EXPECT_EQ(rd32(h, 0x034, "pvbus_s"), 0u);
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x000, 1));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "dev: Access(read) Error: Invalid address 0x34\ndev: Access(write) Error: Invalid address 0x0\n");

    Harness top("K4TLM_Quorvel_SysRegs", {{"board_rev", "15"}, {"board_hbi", "0xfff"}, {"board_build", "0"},
                                          {"iofpga_bus_arch", "0"}, {"board_fpga", "0"}});
    top.start();
    // 15 and 0xfff supply the four and twelve one-bits of the upper half; the three zero
    // parameters leave the lower half 0.
    EXPECT_EQ(rd32(top, 0, "pvbus_s"), 0xFFFF0000u);
}

// The six board parameters and the card's diagnostics level are 32-bit words: a wider debugger
// write keeps the low 32 bits.
TEST(SysRegs, ParametersAreHeldAs32BitWords) {
    const std::pair<const char*, uint32_t> params[] = {
        {"K4TLM_Quorvel_SysRegs", 0x10000000}, {"K4TLM_Quorvel_SysRegs", 0x10000044},
        {"K4TLM_Quorvel_SysRegs", 0x10000045}, {"K4TLM_Quorvel_SysRegs", 0x10000046},
        {"K4TLM_Quorvel_SysRegs", 0x10000047}, {"K4TLM_Quorvel_SysRegs", 0x10000048},
        {"MMC", 0x10000032}};
    for (auto [type, id] : params) {
        Harness h(type, {});
        auto* shell = dynamic_cast<gen::ComponentShell*>(h.component.get());
        ASSERT_TRUE(shell) << type;
        // Both values have a low word of all ones. Reading back 4294967295 rather than -1 shows
        // that the word is zero-extended.
        for (int64_t wide : {int64_t(0x1ffffffff), int64_t(-1)}) {
            int64_t back = 0;
            EXPECT_EQ(shell->parameter_write_func(id, &wide), 0u) << std::hex << id;
            EXPECT_EQ(shell->parameter_read_func(id, &back), 0u) << std::hex << id;
            EXPECT_EQ(back, 0xffffffff) << std::hex << id << " " << wide;
        }
    }
}

TEST(SysRegs, LedsNonVolatileFlagsAndCardPresence) {
    Harness h("K4TLM_Quorvel_SysRegs", {{"diagnostics", "2"}});
    Quorvel_Top_NMS::ValueState_93 leds;
    std::vector<unsigned> driven;
    leds.setValue.bindFunction([&](unsigned v) { driven.push_back(v); });
    leds.connectTo(h.component->findPort("leds"));
    Quorvel_Top_NMS::StateSignal_93 presence;
    presence.connectTo(h.component->findPort("mmc_presence"));
    h.start();
    EXPECT_TRUE(driven.empty()) << "init and the first reset drive the LEDs";
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x008, 0x1FF));
    EXPECT_EQ(rd32(h, 0x008, "pvbus_s"), 0xFFu);
    // One register write gives exactly one call, with the value already cut to eight bits: 0x1FF
    // arrives as 0xFF.
    EXPECT_EQ(driven, std::vector<unsigned>{0xFF});
    EXPECT_EQ(leds.getValue(), 0xFFu);
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x038, 0x81));
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x03C, 0x01));
    presence.setValue(static_cast<mfw::Signal::State>(0));
    // State 0 is reported as 1. The comparison takes in all severity 1 text since construction, so
    // a stray message from start-up would fail it too.
    EXPECT_EQ(h.allText(1), "dev: mmc_present set to 1\n");
    EXPECT_EQ(rd32(h, 0x038, "pvbus_s"), 0x80u);
    // A reset clears SYS_LED and the non-volatile flags like every register, but leaves the LEDs
    // output alone: the lights stay as software last set them.
    h.control.reset(0);
    EXPECT_EQ(driven, std::vector<unsigned>{0xFF});
    EXPECT_EQ(rd32(h, 0x008, "pvbus_s"), 0u);
    EXPECT_EQ(rd32(h, 0x038, "pvbus_s"), 0u);
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x038, 0x4));
    // init() clears the non-volatile flags even with no reset after it.
    h.control.init();
    EXPECT_EQ(rd32(h, 0x038, "pvbus_s"), 0u);
}

// The debug view shows its own access attributes, not what the bus may write: the flags and the
// GbE halves are shown read-only, the 100 Hz counter read-write. A debugger's write of a register
// shown read-only is refused before the device; one of the 100 Hz counter reaches the register
// write, which reports it and leaves the counter as it was.
TEST(SysRegs, DebugViewShowsItsAccessAttributesAndDebuggerWritesFollowThem) {
    Harness h("K4TLM_Quorvel_SysRegs", {});
    h.start();
    auto* shell = dynamic_cast<gen::ComponentShell*>(h.component.get());
    ASSERT_TRUE(shell && shell->debugObject());
    // Codes are 0 read-write, 1 read-only and 2 write-only, as the attribute table below
    // translates them. Whole maps are compared, so an added, renamed or missing register fails as
    // well.
    const std::map<std::string, uint32_t> expected = {
        {"SYS_ID", 1},        {"SYS_SW", 0},         {"SYS_LED", 0},         {"SYS_100HZ", 0},
        {"SYS_FLAGS", 1},     {"SYS_FLAGSCLR", 2},   {"SYS_NVFLAGS", 1},     {"SYS_NVFLAGSCLR", 2},
        {"SYS_CFGSW", 0},     {"SYS_24MHZ", 1},      {"SYS_PCIE_CNTL", 0},   {"SYS_PCIE_GBE_L", 1},
        {"SYS_PCIE_GBE_H", 1}, {"SYS_PROC_ID0", 0},  {"SYS_FAN_SPEED", 0},
    };
    std::map<std::string, uint32_t> access;
    for (const auto& r : shell->debugRegisters()) access[r.name] = r.access;
    EXPECT_EQ(access, expected);

    // What a debugger is shown, and its number for each register.
    vrtapi::HUVE& huve = *shell->debugObject();
    std::map<std::string, uint32_t> shown, number;
    vrtapi::HUVERegGroup_t groups[4];
    uint32_t n = 0;
    ASSERT_EQ(huve.HUVERegGetGroups(0, 4, &n, groups), vrtapi::HUVE_STATUS_OK);
    ASSERT_GE(n, 1u);
    ASSERT_STREQ(groups[0].name, "Default");
    std::vector<vrtapi::HUVERegInfo_t> info(groups[0].numRegsInGroup);
    uint32_t count = 0;
    ASSERT_EQ(huve.HUVERegGetMap(groups[0].groupID, 0, uint32_t(info.size()), &count, info.data()),
              vrtapi::HUVE_STATUS_OK);
    for (uint32_t i = 0; i < count; ++i) {
        shown[info[i].name] = info[i].attribute;
        number[info[i].name] = info[i].regNumber;
    }
    const std::map<uint32_t, uint32_t> attribute = {
        {0, vrtapi::HUVE_REG_READ_WRITE}, {1, vrtapi::HUVE_REG_READ_ONLY}, {2, vrtapi::HUVE_REG_WRITE_ONLY}};
    for (const auto& [name, a] : expected) EXPECT_EQ(shown[name], attribute.at(a)) << name;

    // Writes one 32-bit value by the debugger's register number; number.at throws for a name the
    // register map did not list. The status is returned so that the four results can be compared
    // together.
    auto debugWrite = [&](const char* name, uint32_t value) {
        vrtapi::HUVEReg_t r;
        r.regNumber = number.at(name);
        std::memcpy(r.bytes, &value, 4);
        uint32_t done = 0;
        return huve.HUVERegWrite(1, &r, &done, 1);
    };
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x030, 0x5));
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x074, 0x1234));
    // No simulated time passes without the kernel, so the counter must read the same after the
    // debugger's writes.
    const uint32_t ticks = rd32(h, 0x024, "pvbus_s");
    testing::internal::CaptureStdout();
    // A braced list is evaluated left to right, which fixes the order of the writes. The one to
    // SYS_100HZ returns OK as well; only the printed error shows that the device turned it down.
    const std::vector<vrtapi::HUVEReturn_t> results = {debugWrite("SYS_FLAGS", 0xF0), debugWrite("SYS_PCIE_GBE_L", 0x99),
                                                       debugWrite("SYS_100HZ", 0x77), debugWrite("SYS_LED", 0x3)};
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dev: Access(write) Error: Invalid address 0x24\n");
    // Every debugger write is the map's write: the registers shown read-only take what a bus
    // write of the same value gives them.
    EXPECT_EQ(results, std::vector<vrtapi::HUVEReturn_t>(4, vrtapi::HUVE_STATUS_OK));
    const uint32_t flagsByDebugger = rd32(h, 0x030, "pvbus_s"), gbeByDebugger = rd32(h, 0x074, "pvbus_s");
    EXPECT_EQ(rd32(h, 0x024, "pvbus_s"), ticks);
    EXPECT_EQ(rd32(h, 0x008, "pvbus_s"), 0x3u);
    // Clearing every flag first keeps bits left by the debugger's write from hiding ones the bus
    // writes fail to set. The replay then starts from the same 0x5 and 0x1234.
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x034, 0xFFFFFFFF)); // SYS_FLAGSCLR
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x030, 0x5));
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x074, 0x1234));
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x030, 0xF0));
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x074, 0x99));
    EXPECT_EQ(flagsByDebugger, rd32(h, 0x030, "pvbus_s"));
    EXPECT_EQ(gbeByDebugger, rd32(h, 0x074, "pvbus_s"));
}

TEST(SysCtrl, ResetAndControlUpdateDriveTimerRates) {
    Harness h("KS210_SysCtrl", {{"sysid", "0x12"}, {"use_s8", "true"}});
    Quorvel_Top_NMS::ClockRateControl_93 rates[4];
    std::vector<std::pair<int, std::pair<unsigned, unsigned>>> calls;
    for (int k = 0; k < 4; ++k) {
        // k is captured by value so that each binding keeps its own index; the shared list
        // preserves the order of calls across timers.
        rates[k].set.bindFunction([&calls, k](unsigned m, unsigned d) { calls.push_back({k, {m, d}}); });
        rates[k].connectTo(h.component->findPortArrayElement("timer_clk_en", k));
    }
    Quorvel_Top_NMS::StateSignal_93 remapClear;
    std::vector<int> remap;
    remapClear.setValue.bindFunction([&](mfw::Signal::State s) { remap.push_back(static_cast<int>(s)); });
    remapClear.connectTo(h.component->findPort("remap_clear"));
    h.start();
    EXPECT_EQ(rd32(h, 0x000, "pvbus"), 0x229u);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].first, 3);
    // The pair is a ratio: for a 35 MHz input, 32768/35000000 gives 32768 Hz, and the 1/35
    // expected below gives 1 MHz.
    EXPECT_EQ(calls[3].second, std::make_pair(32768u, 35000000u));
    EXPECT_EQ(remap, std::vector<int>{1});
    calls.clear();
    ASSERT_TRUE(h.bus("pvbus").write32(0x000, 0x00008000));
    // Bit 9 reads as the inverse of bit 8: 0x8000 comes back as 0x8200, while 0x100 below comes
    // back unchanged.
    EXPECT_EQ(rd32(h, 0x000, "pvbus"), 0x8200u);
    EXPECT_EQ(calls[3].second, std::make_pair(1u, 35u));
    ASSERT_TRUE(h.bus("pvbus").write32(0x000, 0x00018000));
    // The list was not emptied between the two writes. Each drives four rates, so the second
    // write's last call has index 7.
    EXPECT_EQ(calls[7].second, std::make_pair(1u, 1u));
    ASSERT_TRUE(h.bus("pvbus").write32(0x000, 0x100));
    EXPECT_EQ(rd32(h, 0x000, "pvbus"), 0x100u);
    EXPECT_EQ(remap.back(), 0);
    ASSERT_TRUE(h.bus("pvbus").write32(0x000, 0x8));
    // 0x228 is 0x200 + 0x20 + 0x8: the written bit 3 also shows in bit 5, and bit 9 is back
    // because bit 8 is clear.
    EXPECT_EQ(rd32(h, 0x000, "pvbus"), 0x228u);
    // Identification.
    ASSERT_TRUE(h.bus("pvbus").write32(0xEE0, 0xAB));
    // The write is ORed into the sysid parameter: 0x12 | 0xAB = 0xBB. The reset below drops the
    // added bits.
    EXPECT_EQ(rd32(h, 0xEE0, "pvbus"), 0xBBu);
    EXPECT_EQ(rd32(h, 0xFF0, "pvbus"), 0x0Du);
    uint8_t b = 1;
    ASSERT_TRUE(h.bus("pvbus").read8(0xFE1, &b));
    EXPECT_EQ(b, 0);
    EXPECT_EQ(rd32(h, 0xF1C, "pvbus"), 0u);
    EXPECT_FALSE(h.bus("pvbus").write32(0x002, 1));
    h.control.reset(0);
    EXPECT_EQ(rd32(h, 0xEE0, "pvbus"), 0x12u);
}

TEST(SysCtrl, RemapStatusHandshake) {
    Harness h("KS210_SysCtrl", {});
    Quorvel_Top_NMS::StateSignal_93 stat;
    stat.connectTo(h.component->findPort("remap_stat"));
    h.start();
    EXPECT_EQ(static_cast<int>(stat.getValue()), 0);
    // The port then reads as the opposite of the state given: 0 comes back as 1. A reset keeps
    // this; init() returns it to 0.
    stat.setValue(static_cast<mfw::Signal::State>(0));
    EXPECT_EQ(static_cast<int>(stat.getValue()), 1);
    h.control.reset(0);
    EXPECT_EQ(static_cast<int>(stat.getValue()), 1);
    h.control.init();
    EXPECT_EQ(static_cast<int>(stat.getValue()), 0);
}

TEST(SysCtrl, SysidKeepsItsLowThirtyTwoBitsThroughTheDebugInterface) {
    Harness h("KS210_SysCtrl", {{"sysid", "0x123456789"}});
    h.start();
    auto* shell = dynamic_cast<gen::ComponentShell*>(h.component.get());
    ASSERT_TRUE(shell && shell->debugObject());
    // Holds a reference to the component's debug object, so it must not outlive h or be used after
    // terminate().
    memtest::DebugParameter sysid(*shell->debugObject(), "sysid");
    EXPECT_EQ(sysid.read(), 0x23456789);
    // A debugger's write is cut the same way, and read back unsigned.
    sysid.write(int64_t(0xFFFFFFFF80000001ull));
    // Sign extension would give -2147483647 here instead of 2147483649.
    EXPECT_EQ(sysid.read(), 0x80000001);
}
