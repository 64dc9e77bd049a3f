// The cluster power-integration block: its composition, the page router of the policy units,
// the register block's clock rules, the core resets and the power-on road end to end.
#include <algorithm>

#include "kit_bench.h"
#include "ppu_bench.h"

#include "power/cluster_pik.h"

namespace {

using namespace power_test;
using Block = Quorvel_Top_NMS::Component__Vanda3_PIK_Cluster;
constexpr S Set = mfw::Signal::Set, Clear = mfw::Signal::Clear;

struct Value64Probe {
    Quorvel_Top_NMS::Value_64_93 port;
    std::vector<uint64_t> seen;
    Value64Probe() {
        port.setValue.bindFunction([this](unsigned long v) { seen.push_back(v); });
    }
};

struct CorePorts {
    Probe reset[4], powerdown, clken, irq, cfg[4];
    ValueProbe clksel;
    RateProbe clkdiv;
    Value64Probe rvbar;
    FakeDevice device;
};

struct Cluster {
    SharedBench bench;
    std::array<CorePorts, 8> core;
    Probe clusterClken, nl2reset, clusterIrq, crypto;
    ValueProbe clusterClksel, clussyncsel;
    RateProbe clusterClkdiv;
    FakeDevice clusterDevice;
    Signal_93 resetIn;
    explicit Cluster(const mfw::Params& p = {}, const std::string& instance = "")
        : bench("Vanda3_PIK_Cluster", p, instance) {
        const char* resets[4] = {"cpunporeset", "cpuncorereset", "cpundbgreset", "cpunetmreset"};
        const char* cfgs[4] = {"cfgend", "cfgte", "vinithi", "vexa64nvexa32"};
        for (unsigned n = 0; n < 8; ++n) {
            const std::string k = "[" + std::to_string(n) + "]";
            for (unsigned i = 0; i < 4; ++i) {
                bench.port(resets[i] + k).connectTo(core[n].reset[i].port);
                bench.port(cfgs[i] + k).connectTo(core[n].cfg[i].port);
            }
            bench.port("core_powerdown" + k).connectTo(core[n].powerdown.port);
            bench.port("coreclken" + k).connectTo(core[n].clken.port);
            bench.port("coreclksel" + k).connectTo(core[n].clksel.port);
            bench.port("coreclkdiv" + k).connectTo(core[n].clkdiv.port);
            bench.port("vexa64_rvbar" + k).connectTo(core[n].rvbar.port);
            bench.port("core_ppu_irq" + k).connectTo(core[n].irq.port);
            bench.port("pchannel_core" + k).connectTo(core[n].device.port);
        }
        bench.port("clusterclken").connectTo(clusterClken.port);
        bench.port("clusterclksel").connectTo(clusterClksel.port);
        bench.port("clusterclkdiv").connectTo(clusterClkdiv.port);
        bench.port("clussyncsel").connectTo(clussyncsel.port);
        bench.port("nl2reset").connectTo(nl2reset.port);
        bench.port("cluster_ppu_irq").connectTo(clusterIrq.port);
        bench.port("cryptodisable").connectTo(crypto.port);
        bench.port("pchannel_cluster").connectTo(clusterDevice.port);
        resetIn.connectTo(bench.port("reset_in"));
        bench.start();
        bench.messages.clear();
    }
    Block& block() { return bench.as<Block>(); }
    bool read(uint32_t a, uint32_t* v) { return bench.bus("pvbus_s").read32(a, v); }
    uint32_t read(uint32_t a) {
        uint32_t v = 0xBADBADu;
        EXPECT_TRUE(read(a, &v)) << std::hex << a;
        return v;
    }
    bool write(uint32_t a, uint32_t v) { return bench.bus("pvbus_s").write32(a, v); }
    std::vector<std::string> texts(int severity) {
        std::vector<std::string> out;
        for (const auto& m : bench.messages)
            if (m.first == severity) out.push_back(m.second.substr(m.second.find(':')));
        return out;
    }
    mfw::ComponentBase* child(const std::string& name) {
        for (mfw::ComponentBase* c : block().childComponents())
            if (c->getName() == name) return c;
        return nullptr;
    }
};

TEST(ClusterPik, ChildrenPortsAndFixedValues) {
    Cluster c(mfw::Params{{"power_on", "5"}, {"ppu_core0.mem_ret", "2"}, {"ppu_core0.lock_support", "0"}});
    std::vector<std::string> names;
    for (mfw::ComponentBase* ch : c.block().childComponents()) names.push_back(ch->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"busdecoder", "pvbusslave", "ppu_core_wake_stall", "ppu_cluster",
                                               "ppu_core0", "ppu_core1", "ppu_core2", "ppu_core3", "ppu_core4",
                                               "ppu_core5", "ppu_core6", "ppu_core7", "ppu_manager"}));
    // A parameter proxy for each filtered child, through which debuggers see its parameters.
    for (const std::string& name : names) {
        const bool filtered = name != "busdecoder" && name != "ppu_core_wake_stall" && name != "ppu_manager";
        EXPECT_EQ(c.block().parameterProxy(name) != nullptr, filtered) << name;
    }
    // The block's debug map holds each unit's own view; a debugger listing the unit is served
    // through the proxy of the unit's filter, kept over exactly that view.
    mfw::ComponentWithPorts::HUVEMap map;
    c.block().controlPopulateHUVEMap(map, "");
    for (const char* unit : {"ppu_cluster", "ppu_core0", "ppu_core7"}) {
        const std::string key = c.block().getName() + "." + unit;
        ASSERT_EQ(map.count(key), 1u) << key;
        ::HUVEParameterProxy* proxy = c.block().parameterProxy(unit);
        ASSERT_NE(proxy, nullptr) << unit;
        auto* ppu = dynamic_cast<PPUv1NS::PPUv1*>(c.child(unit));
        ASSERT_NE(ppu, nullptr) << unit;
        vrtapi::HUVE* own = &ppu->debugView();
        EXPECT_EQ(map[key], static_cast<vrtapi::CAInterface*>(own)) << unit;
        EXPECT_EQ(proxy->getTarget(), own) << unit;
        EXPECT_EQ(vrtapi::parameterViewOf(own), static_cast<vrtapi::HUVE*>(proxy)) << unit;
    }
    const auto& regs = c.block().debugRegisters();
    ASSERT_EQ(regs.size(), 75u);
    EXPECT_STREQ(regs[3].name, "RVBARADDR0_UP");
    EXPECT_STREQ(regs[36].name, "CORE1CLK_CTRL");
    EXPECT_STREQ(regs[74].name, "CID3");
    // power_on 5: the cluster and cores 0 and 2 start ON (PPU_PWSR 8), the others OFF.
    const uint32_t expected[9] = {8, 8, 0, 8, 0, 0, 0, 0, 0};
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(c.read(0x1008 + 0x1000 * i) & 0xF, expected[i]) << i;
    // Started ON: core 0's resets were released, core 1's held.
    EXPECT_FALSE(c.core[0].reset[0].set());
    EXPECT_TRUE(c.core[1].reset[3].set());
    // PPU_IDR0 of core 0: the fixed mem_ret 0 (bits 10 and 22 clear), full_ret 2 (bits 14 and
    // 26), dynamic on and warm reset (bits 28 and 29); PPU_IDR1: the user's lock_support 0.
    const uint32_t id0 = c.read(0x2FB0);
    EXPECT_EQ(id0 & ((1u << 10) | (1u << 22)), 0u);
    EXPECT_EQ(id0 & ((1u << 14) | (1u << 26) | (1u << 28) | (1u << 29)), (1u << 14) | (1u << 26) | (1u << 28) | (1u << 29));
    EXPECT_EQ(c.read(0x2FB4) & 4u, 0u);
    EXPECT_EQ(c.read(0x3FB4) & 4u, 4u);
    // The cluster unit: mem_ret 1 and mem_off 1 (static bits 10 and 13), four operating modes.
    EXPECT_EQ(c.read(0x1FB0) & ((1u << 10) | (1u << 13) | 0xF0u), (1u << 10) | (1u << 13) | 0x40u);
}

// A debugger that pages a unit's parameters through the block's debug map, by windows of the
// unit's own list, meets the list the unit's filter leaves, as it meets it in one call.
TEST(ClusterPik, UnitParametersPageThroughTheFilter) {
    Cluster c;
    mfw::ComponentWithPorts::HUVEMap map;
    c.block().controlPopulateHUVEMap(map, "");
    const std::vector<std::string> common = {"default_pwr_dyn_en", "default_op_dyn_en", "default_op_policy",
                                             "op_active_cfg", "lock_support", "RevD_support"};
    std::vector<std::string> cluster = common, core = common;
    cluster.insert(cluster.begin(), "is_core_ppu");
    core.insert(core.begin() + 4, "num_opmode_cfg");
    const std::pair<const char*, const std::vector<std::string>*> units[] = {{"ppu_cluster", &cluster},
                                                                             {"ppu_core3", &core}};
    for (const auto& unit : units) {
        // The map holds the unit's own view; a debugger lists it through the view kept over it.
        auto* view = vrtapi::parameterViewOf(dynamic_cast<vrtapi::HUVE*>(map[c.block().getName() + "." + unit.first]));
        ASSERT_NE(view, nullptr) << unit.first;
        // The windows count the unit's own records: the interface the view wraps gives their number.
        auto* own = dynamic_cast<vrtapi::HUVE*>(view->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
        ASSERT_NE(own, nullptr) << unit.first;
        std::vector<vrtapi::HUVEParameterInfo_t> all(256);
        uint32_t total = 0;
        ASSERT_EQ(own->HUVEGetParameters(0, 256, &total, all.data()), vrtapi::HUVE_STATUS_OK);
        for (uint32_t page : {1u, 3u, 64u}) {
            std::vector<std::string> names;
            for (uint32_t start = 0; start < total; start += page) {
                std::vector<vrtapi::HUVEParameterInfo_t> infos(page);
                uint32_t got = 0;
                ASSERT_EQ(view->HUVEGetParameters(start, page, &got, infos.data()), vrtapi::HUVE_STATUS_OK);
                for (uint32_t i = 0; i < got; ++i) names.push_back(infos[i].name);
            }
            EXPECT_EQ(names, *unit.second) << unit.first << " in pages of " << page;
        }
    }
}

TEST(ClusterPik, ResetDefaultsAndClockRules) {
    Cluster c;
    EXPECT_EQ(c.read(0xFBC), 0x70000001u);
    EXPECT_EQ(c.read(0xFC0), 0x120009u);
    EXPECT_EQ(c.read(0x850), 0x101u);
    EXPECT_EQ(c.read(0x854), 0u);
    for (unsigned n = 0; n < 8; ++n) {
        EXPECT_EQ(c.read(0x864 + 0x10 * n), 0x001F001Fu);
        EXPECT_EQ(c.read(0x86C + 0x10 * n), 0x00FF00FFu);
        EXPECT_EQ(c.read(0x010 + 0x10 * n), 0x8u);
        EXPECT_EQ(c.core[n].clken.states().back(), Clear);
        EXPECT_TRUE(c.core[n].cfg[3].set());
    }
    EXPECT_EQ(c.read(0xFE0), 0xB8u);
    // The rest of the map after reset, as software reads it.
    const std::pair<uint32_t, uint32_t> words[] = {
        {0x000, 0},     {0x014, 0},     {0x018, 0},     {0x084, 0},     {0x088, 0},     {0x800, 0x101},
        {0x804, 0x001F001F}, {0x810, 0}, {0x820, 0},    {0x830, 0},     {0x840, 0},     {0x860, 0x101},
        {0x8D0, 0x101}, {0xA00, 0},     {0xA04, 0},     {0xA08, 0},     {0xFB8, 0},     {0xFD0, 0x44},
        {0xFD4, 0},     {0xFD8, 0},     {0xFDC, 0},     {0xFE4, 0xB0},  {0xFE8, 0x0B},  {0xFEC, 0},
        {0xFF0, 0x0D},  {0xFF4, 0xF0},  {0xFF8, 0x05},  {0xFFC, 0xB1}};
    for (const auto& w : words) EXPECT_EQ(c.read(w.first), w.second) << std::hex << w.first;
    // CLUSSYNC holds the cluster select at 1.
    EXPECT_TRUE(c.write(0x850, 0));
    EXPECT_EQ(c.read(0x850), 0x101u);
    EXPECT_EQ(c.clusterClken.states().back(), Set);
    EXPECT_EQ(c.clusterClksel.seen.back(), 0u);

    // The modulator and divider pair: numerator 2, denominator 3, divider field 3.
    auto& k = c.core[1];
    k.clkdiv.seen.clear();
    EXPECT_TRUE(c.write(0x874, 3));
    EXPECT_TRUE(k.clkdiv.seen.empty()); // numerator 0 since the reset
    EXPECT_TRUE(c.write(0x87C, 0x0203));
    EXPECT_EQ(k.clkdiv.seen.back(), (std::pair<uint32_t, uint32_t>(2, 12)));
    EXPECT_EQ(c.read(0x87C), 0x02030203u);
    EXPECT_TRUE(c.write(0x874, 1));
    EXPECT_EQ(k.clkdiv.seen.back(), (std::pair<uint32_t, uint32_t>(2, 6)));
    EXPECT_TRUE(c.write(0x87C, 0x0003));
    EXPECT_EQ(k.clken.states().back(), Clear);
    EXPECT_EQ(c.read(0x87C), 0x00030003u);
    const std::size_t before = k.clkdiv.seen.size();
    EXPECT_TRUE(c.write(0x874, 1));
    EXPECT_EQ(k.clkdiv.seen.size(), before);
    // Core select 2 drives 1, then clussyncsel 2 (cap_clussync true).
    EXPECT_TRUE(c.write(0x870, 2));
    EXPECT_EQ(k.clksel.seen.back(), 1u);
    EXPECT_EQ(c.clussyncsel.seen.back(), 2u);
    EXPECT_EQ(c.read(0x870), 0x202u);

    // Clock force is one flag, moved only by bits inside the 0x2F mask; writes of the status
    // and of PIK_CONFIG are ignored without a word.
    c.bench.messages.clear();
    const struct {
        uint32_t offset, value, status;
    } force[] = {{0xA04, 0x10, 0}, {0xA04, 0x20, 1}, {0xA08, 0x10, 1}, {0xA00, 0, 1}, {0xA08, 0x1, 0}, {0xA00, 1, 0}};
    for (const auto& f : force) {
        EXPECT_TRUE(c.write(f.offset, f.value));
        EXPECT_EQ(c.read(0xA00), f.status) << std::hex << f.offset << " " << f.value;
        EXPECT_EQ(c.read(f.offset), f.offset == 0xA00 ? f.status : 0u);
    }
    EXPECT_TRUE(c.write(0xFC0, 0));
    EXPECT_EQ(c.read(0xFC0), 0x120009u);
    EXPECT_TRUE(c.texts(0).empty());

    // Invalid offsets, read-only registers and the upper half of PID0.
    c.bench.messages.clear();
    uint32_t v = 1;
    EXPECT_TRUE(c.read(0x868, &v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(c.write(0xFBC, 0));
    EXPECT_EQ(c.read(0xFBC), 0x70000001u);
    EXPECT_EQ(c.texts(0), (std::vector<std::string>{": Read access error: Invalid address 0x868\n",
                                                     ": Write access error: Invalid address 0xfbc\n"}));
    uint16_t half = 1;
    EXPECT_TRUE(c.bench.bus("pvbus_s").read16(0xFE2, &half));
    EXPECT_EQ(half, 0u);
    EXPECT_FALSE(c.bench.bus("pvbus_s").write16(0x000, 1));
}

TEST(ClusterPik, SyncCapsAndTexts) {
    Cluster c(mfw::Params{{"cap_clussync", "0"}, {"cap_sync", "4"}, {"diagnostics", "1"}, {"num_cores", "4"}});
    EXPECT_EQ(c.read(0xFBC), 0x30000008u);
    EXPECT_EQ(c.read(0xFC0), 0x120005u);
    c.bench.messages.clear();
    EXPECT_TRUE(c.write(0x850, 0));
    EXPECT_EQ(c.clusterClken.states().back(), Clear);
    EXPECT_EQ(c.read(0x850), 0u);
    EXPECT_TRUE(c.write(0x884, 0x1F)); // core 2 is synchronous
    EXPECT_EQ(c.read(0x884), 0u);
    EXPECT_TRUE(c.write(0x88C, 0x0203));
    EXPECT_EQ(c.core[2].clken.states().back(), Clear);
    EXPECT_TRUE(c.write(0x810, 0x05000030));
    EXPECT_TRUE(c.write(0x800, 0x05000002));
    EXPECT_EQ(c.read(0x800), 0x05000202u);
    EXPECT_EQ(c.texts(1), (std::vector<std::string>{
                              ": CPUCLK_CTRL set to 0x0 (Gated)\n",
                              ": CORECLK2_DIV set to 0x1f ( divider: 1)\n",
                              ": CORECLK2_MOD set to 0x203\n",
                              ": PCLK_CTRL set to 0x5000030 (, delay: 5)\n",
                              ": PCLK_CTRL set to 0x5000030 (, delay: 5)\nnew divider: 4)\n",
                              ": PPUCLK_CTRL set to 0x5000002 (clksel: 2, delay: 5)\n",
                          }));
    // The rest of the clock texts, and what the writes drive without CLUSSYNC and SYNC.
    c.bench.messages.clear();
    auto& k = c.core[0];
    k.clkdiv.seen.clear();
    const std::pair<uint32_t, uint32_t> writes[] = {{0x850, 0x104},  {0x854, 0x23}, {0x840, 0xA0},
                                                    {0x860, 0x102},  {0x86C, 0x0302}, {0x864, 0x1},
                                                    {0x800, 0x0},    {0x804, 0x3F}, {0x830, 0x1A0000F0}};
    for (const auto& w : writes) EXPECT_TRUE(c.write(w.first, w.second));
    EXPECT_EQ(c.texts(1), (std::vector<std::string>{
                              ": CPUCLK_CTRL set to 0x104 (clksel: 4)\n",
                              ": CLUSTERCLK_DIV set to 0x23 (divider: 4)\n",
                              ": OTRICLK_CTRL set to 0xa0 (new divider: b)\n",
                              ": CORE0CLK_CTRL set to 0x102 (clksel: 2)\n",
                              ": CORECLK0_MOD set to 0x3020302\n",
                              ": CORECLK0_DIV set to 0x1 ( divider: 2)\n",
                              ": PPUCLK_CTRL set to 0x0 (Gated, delay: 0)\n",
                              ": PPUCLK_DIV set to 0x3f (divider: 32)\n",
                              ": GICCLK_CTRL set to 0x1a0000f0 (, delay: 1a)\n",
                              ": GICCLK_CTRL set to 0x1a0000f0 (, delay: 1a)\nnew divider: 10)\n",
                          }));
    EXPECT_EQ(c.clusterClksel.seen.back(), 3u);
    EXPECT_EQ(c.clusterClkdiv.seen.back(), (std::pair<uint32_t, uint32_t>(1, 4)));
    EXPECT_EQ(c.read(0x854), 0x30003u);
    EXPECT_EQ(c.read(0x840), 0xA0A0u);
    EXPECT_EQ(k.clksel.seen.back(), 1u);
    EXPECT_EQ(c.clussyncsel.seen.back(), 1u) << "cap_clussync false";
    EXPECT_EQ(k.clkdiv.seen, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 64}, {3, 4}}));
    EXPECT_EQ(c.read(0x800), 0u);
    EXPECT_EQ(c.read(0x804), 0x1F001Fu);
    // Cores 4 to 7 keep their registers across resets and still drive their ports.
    EXPECT_TRUE(c.write(0x060, 0x3));
    c.resetIn.setValue(Set);
    EXPECT_EQ(c.read(0x060), 0x3u);
    EXPECT_TRUE(c.core[5].cfg[0].set());
}

TEST(ClusterPik, PageRouterFollowsNumCores) {
    Cluster c(mfw::Params{{"num_cores", "2"}, {"diagnostics", "3"}});
    uint32_t v = 0;
    for (uint32_t a : {0x1000u, 0x2000u, 0x3000u, 0x2010u}) EXPECT_TRUE(c.read(a, &v)) << std::hex << a;
    c.bench.messages.clear();
    EXPECT_FALSE(c.read(0x4000, &v));
    EXPECT_FALSE(c.read(0x9FFC, &v));
    const std::string refused = ":Trying to access ppu which doesn't fall in the valid number-of-cores range\n";
    EXPECT_EQ(c.texts(0), (std::vector<std::string>{refused, refused}));
    // 0xA000 reaches the register block, which has nothing there.
    c.bench.messages.clear();
    EXPECT_TRUE(c.read(0xA000, &v));
    EXPECT_EQ(c.texts(0), (std::vector<std::string>{": Read access error: Invalid address 0xa000\n"}));

    // A run-time count takes effect at once, also on pages already routed.
    const int64_t one = 1, eight = 8, huge = 1000;
    EXPECT_TRUE(c.read(0x3000, &v));
    c.block().parameter_write_func(Block::kNumCoresId, &one);
    EXPECT_FALSE(c.read(0x3000, &v));
    c.block().parameter_write_func(Block::kNumCoresId, &eight);
    EXPECT_TRUE(c.read(0x9000, &v));
    // An out-of-range debugger value is bounded where it is used.
    c.block().parameter_write_func(Block::kNumCoresId, &huge);
    EXPECT_TRUE(c.read(0x9000, &v));
    c.resetIn.setValue(Set);
    EXPECT_EQ(c.read(0xFC0), 0x120009u);
    // A count of 0 routes the cluster unit alone; below 0 nothing is routed.
    const int64_t zero = 0, minusOne = -1;
    c.block().parameter_write_func(Block::kNumCoresId, &zero);
    EXPECT_TRUE(c.read(0x1000, &v));
    EXPECT_FALSE(c.read(0x2000, &v));
    c.resetIn.setValue(Set);
    EXPECT_EQ(c.read(0xFBC) >> 28, 0xFu);
    EXPECT_EQ(c.read(0xFC0), 0x120001u);
    c.block().parameter_write_func(Block::kNumCoresId, &minusOne);
    EXPECT_FALSE(c.read(0x1000, &v));
}

// A debugger writes the block's parameters through its debug object: integers keep their low
// 32 bits, the SYNC mask its low 8 bits and the flags 0 or 1, and what the block then does
// follows the stored value.
TEST(ClusterPik, DebuggerParameterWritesKeepTheStoredWidths) {
    Cluster c(mfw::Params{{"cap_sync", "0x1FE"}});
    vrtapi::HUVE* huve = c.block().debugObject();
    ASSERT_NE(huve, nullptr);
    auto get = [huve](uint32_t id) {
        vrtapi::HUVEParameterValue_t v(id, vrtapi::HUVE_PARAM_INT, -7, "");
        uint32_t n = 0;
        EXPECT_EQ(huve->HUVEGetParameterValues(1, &n, &v), vrtapi::HUVE_STATUS_OK) << std::hex << id;
        return v.intValue;
    };
    auto set = [huve](uint32_t id, int64_t value) {
        vrtapi::HUVEParameterValue_t v(id, vrtapi::HUVE_PARAM_INT, value, "");
        vrtapi::HUVEFactoryErrorMessage_t error;
        EXPECT_EQ(huve->HUVESetParameters(1, &v, &error), vrtapi::HUVE_STATUS_OK) << std::hex << id;
    };
    EXPECT_EQ(get(0x100000D0), 0xFE) << "a construction value keeps its low 8 bits too";
    // The debug view lists the ten parameters in the order of their ids' table.
    vrtapi::HUVEParameterInfo_t listed[12];
    uint32_t count = 0;
    ASSERT_EQ(huve->HUVEGetParameters(0, 12, &count, listed), vrtapi::HUVE_STATUS_OK);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i) ids.push_back(listed[i].id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x10000000, 0x100000BE, 0x10000002, 0x100000CD, 0x100000CE, 0x100000CF,
                                          0x100000C2, 0x100000C3, 0x100000D0, 0x100000C1}));
    struct Row {
        uint32_t id;
        int64_t written, read;
    };
    const Row rows[] = {
        {0x10000000, 0x100000000ll, 0},      // diagnostics
        {0x100000CD, 0x500000005ll, 5},      // power_on
        {0x100000CE, 0x100000002ll, 2},      // clksel
        {0x100000CF, 0x200000003ll, 3},      // clkdiv
        {0x100000C2, 0x100000001ll, 1},      // core_func_ret
        {0x100000D0, 0x3FFll, 0xFF},         // cap_sync
        {0x100000C3, 0x100ll, 1},            // dynamic_off
        {0x100000C1, 0x100ll, 1},            // cap_clussync
        {0x10000002, 0x100000002ll, 2},      // num_cores
    };
    for (const Row& r : rows) {
        set(r.id, r.written);
        EXPECT_EQ(get(r.id), r.read) << std::hex << r.id;
    }
    // Two cores: the pages of the cluster and cores 0 and 1 answer, core 2's is refused.
    uint32_t v = 0;
    EXPECT_TRUE(c.read(0x3000, &v));
    EXPECT_FALSE(c.read(0x4000, &v));
    EXPECT_EQ(c.read(0xFBC), 0x700001FDu) << "CAP takes the new values at the next reset";
    EXPECT_EQ(c.read(0xFC0), 0x120009u);
    c.resetIn.setValue(Set);
    EXPECT_EQ(c.read(0xFBC), 0x100001FFu) << "CAP: the core count less one, CLUSSYNC, every SYNC";
    EXPECT_EQ(c.read(0xFC0), 0x120003u);
}

// Above 3 the reset, reset_in and power-down lines go to standard output: the instance path in
// front of each, the block's own name in front of the reset's last line.
TEST(ClusterPik, StandardOutputLinesAboveThree) {
    Cluster c(mfw::Params{{"diagnostics", "4"}, {"num_cores", "1"}}, "board.css.scp:c0_pik");
    const std::string path = c.block().getInstancePath(), name = c.block().getName();
    ASSERT_NE(path, name);
    testing::internal::CaptureStdout();
    c.resetIn.setValue(Clear);
    c.resetIn.setValue(Set);
    EXPECT_TRUE(c.write(0x1000, 8));
    EXPECT_TRUE(c.write(0x2000, 8)); // core 0 ON
    const std::string p = path + "::";
    std::string expected = p + "reset_in(Clear) enter\n" + p + "reset_in(Set) enter\n" + p + "reset() enter\n" + p +
                           "reset() about to trigger composition.reset()\n";
    // Every core unit is reset, whatever num_cores says, and holds its core's resets.
    for (int n = 0; n < 8; ++n)
        expected += p + "powerdown[" + std::to_string(n) + "](Set) enter\n" + p + "powerdown() leave\n";
    expected += name + "::reset() leave\n" + p + "powerdown[0](Clear) enter\n" + p + "powerdown() leave\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    for (auto& r : c.core[0].reset) EXPECT_EQ(r.states().back(), Clear);
}

// A debugger's register read or write is the bus access: the same drives, texts and warnings.
TEST(ClusterPik, DebuggerRegisterAccessesRunTheBusPath) {
    Cluster c(mfw::Params{{"diagnostics", "4"}});
    vrtapi::HUVE* huve = c.block().debugObject();
    ASSERT_NE(huve, nullptr);
    std::vector<vrtapi::HUVERegInfo_t> regs(80);
    uint32_t got = 0;
    ASSERT_EQ(huve->HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 80, &got, regs.data()), vrtapi::HUVE_STATUS_OK);
    auto number = [&](const char* name) {
        for (uint32_t i = 0; i < got; ++i)
            if (std::string(regs[i].name) == name) return regs[i].regNumber;
        ADD_FAILURE() << name;
        return 0u;
    };
    auto access = [&](const char* name, bool write, uint32_t v) {
        vrtapi::HUVEReg_t r;
        r.regNumber = number(name);
        for (int i = 0; i < 4; ++i) r.bytes[i] = static_cast<uint8_t>(v >> (8 * i));
        uint32_t n = 0;
        EXPECT_EQ(write ? huve->HUVERegWrite(1, &r, &n, 1) : huve->HUVERegRead(1, &r, &n, 1), vrtapi::HUVE_STATUS_OK);
        return uint32_t(r.bytes[0]) | uint32_t(r.bytes[1]) << 8 | uint32_t(r.bytes[2]) << 16 |
               uint32_t(r.bytes[3]) << 24;
    };
    c.bench.messages.clear();
    access("STATIC_CONFIG_1", true, 0xF);
    for (auto& p : c.core[1].cfg) EXPECT_TRUE(p.set());
    EXPECT_EQ(access("CAP", false, 0), 0x70000001u);
    access("CAP", true, 0);
    EXPECT_EQ(access("CORE2CLK_MOD1", false, 0), 0x00FF00FFu);
    EXPECT_EQ(c.texts(1), (std::vector<std::string>{": write of 0xf to 0x20\n", ": read from 0xfbc\n",
                                                     ": write of 0x0 to 0xfbc\n", ": read from 0x88c\n"}));
    EXPECT_EQ(c.texts(0), (std::vector<std::string>{": Write access error: Invalid address 0xfbc\n"}));
}

// The debug map sees the filtered children through proxies, one each, until terminate.
TEST(ClusterPik, TerminateReleasesTheTenParameterProxies) {
    Cluster c;
    std::vector<std::string> filtered = {"pvbusslave", "ppu_cluster"};
    for (int n = 0; n < 8; ++n) filtered.push_back("ppu_core" + std::to_string(n));
    for (const std::string& f : filtered) EXPECT_NE(c.block().parameterProxy(f), nullptr) << f;
    for (const char* plain : {"busdecoder", "ppu_core_wake_stall", "ppu_manager"})
        EXPECT_EQ(c.block().parameterProxy(plain), nullptr) << plain;
    c.bench.control.terminate();
    c.bench.started = false;
    for (const std::string& f : filtered) EXPECT_EQ(c.block().parameterProxy(f), nullptr) << f;
}

TEST(ClusterPik, PowerOnRoadReleasesTheCoreResets) {
    Cluster c;
    auto& k = c.core[3];
    for (auto& r : k.reset) ASSERT_TRUE(r.set());
    EXPECT_TRUE(k.powerdown.set());
    EXPECT_TRUE(c.write(0x044, 0x80001003)); // RVBARADDR3_LW
    EXPECT_TRUE(c.write(0x048, 0xFFFFF12));             // RVBARADDR3_UP
    EXPECT_EQ(k.rvbar.seen.back(), 0xF1280001000ull);
    EXPECT_EQ(c.read(0x044), 0x80001000u);
    EXPECT_EQ(c.read(0x048), 0xF12u);
    EXPECT_TRUE(c.write(0x040, 0x5)); // STATIC_CONFIG_3: cfgend, vinithi
    // The cluster first, then core 3 (page 3 + 2).
    EXPECT_TRUE(c.write(0x1000, 8));
    EXPECT_TRUE(c.write(0x5000, 8));
    EXPECT_EQ(c.read(0x5008) & 0xF, 8u);
    for (auto& r : k.reset) EXPECT_EQ(r.states().back(), Clear);
    EXPECT_EQ(k.powerdown.states().back(), Clear);
    EXPECT_FALSE(c.nl2reset.set());
    EXPECT_TRUE(k.cfg[0].set());
    EXPECT_FALSE(k.cfg[1].set());
    EXPECT_TRUE(k.cfg[2].set());
    EXPECT_FALSE(k.cfg[3].set());
    EXPECT_EQ(k.rvbar.seen.back(), 0xF1280001000ull);
    // The other cores stay held.
    EXPECT_TRUE(c.core[2].reset[0].set());
}

// Each unit's interrupt, power-down and wake lines reach only their own ports of the block:
// the cluster unit's irq and powerdown on cluster_ppu_irq and nl2reset, core unit n's on
// core_ppu_irq[n], core_powerdown[n] and its four resets; wakerequest[n] reaches ppu_core<n>
// through the wake logic whatever the bus may reach.
TEST(ClusterPik, UnitsSignalsReachOnlyTheirOwnPorts) {
    Cluster c(mfw::Params{{"num_cores", "2"}, {"power_on", "255"}});
    // power_on 255 is 15: the cluster and cores 0 to 3 start ON, 4 to 7 OFF.
    const uint32_t started[9] = {8, 8, 8, 8, 8, 0, 0, 0, 0};
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(c.read(0x1008 + 0x1000 * i) & 0xF, started[i]) << i;
    for (unsigned n = 0; n < 8; ++n) EXPECT_EQ(c.core[n].powerdown.set(), started[n + 1] == 0) << n;
    EXPECT_FALSE(c.nl2reset.set());
    auto clearAll = [&c] {
        for (auto& k : c.core) {
            for (auto& r : k.reset) r.levels.clear();
            k.powerdown.levels.clear();
            k.irq.levels.clear();
        }
        c.nl2reset.levels.clear();
        c.clusterIrq.levels.clear();
    };
    auto quietBut = [&c](int core, const char* what) {
        for (int n = 0; n < 8; ++n) {
            if (n == core) continue;
            auto& k = c.core[std::size_t(n)];
            EXPECT_TRUE(k.irq.levels.empty()) << what << " core " << n;
            EXPECT_TRUE(k.powerdown.levels.empty()) << what << " core " << n;
            for (auto& r : k.reset) EXPECT_TRUE(r.levels.empty()) << what << " core " << n;
        }
    };

    // An unsupported policy raises the unit's interrupt: core 1's page, then the cluster's.
    clearAll();
    EXPECT_TRUE(c.write(0x3030, 0));
    EXPECT_TRUE(c.write(0x3000, 0x2));
    EXPECT_EQ(c.core[1].irq.states(), std::vector<S>({Set}));
    EXPECT_TRUE(c.clusterIrq.levels.empty());
    EXPECT_TRUE(c.nl2reset.levels.empty());
    quietBut(1, "core 1 irq");
    clearAll();
    EXPECT_TRUE(c.write(0x1030, 0));
    EXPECT_TRUE(c.write(0x1000, 0x2));
    EXPECT_EQ(c.clusterIrq.states(), std::vector<S>({Set}));
    EXPECT_TRUE(c.nl2reset.levels.empty());
    quietBut(-1, "cluster irq");

    // Core 0 OFF: core_powerdown[0] and the four resets of core 0 follow, nothing else.
    clearAll();
    EXPECT_TRUE(c.write(0x2000, 0));
    EXPECT_EQ(c.core[0].powerdown.states(), std::vector<S>({Set}));
    for (auto& r : c.core[0].reset) EXPECT_EQ(r.states(), std::vector<S>({Set}));
    EXPECT_TRUE(c.nl2reset.levels.empty());
    quietBut(0, "core 0 powerdown");

    // The cluster OFF: nl2reset only.
    clearAll();
    EXPECT_TRUE(c.write(0x1000, 0));
    EXPECT_EQ(c.nl2reset.states(), std::vector<S>({Set}));
    quietBut(-1, "cluster powerdown");
    EXPECT_TRUE(c.core[0].powerdown.levels.empty());

    // Core 5's page is out of the bus's reach, its wake request is not.
    uint32_t v = 0;
    c.bench.messages.clear();
    EXPECT_FALSE(c.read(0x7000, &v));
    EXPECT_TRUE(c.texts(0).empty()) << "refused silently below diagnostics 3";
    auto* core5 = dynamic_cast<PPUv1NS::PPUv1*>(c.child("ppu_core5"));
    ASSERT_NE(core5, nullptr);
    TraceRecorder rec;
    rec.subscribe(core5->debugView().componentTrace(), {"receive_wakerequest"});
    Signal_93 wake5;
    wake5.connectTo(c.bench.port("wakerequest[5]"));
    wake5.setValue(Set);
    c.bench.runFor(1e-6);
    EXPECT_EQ(rec.of("receive_wakerequest"), std::vector<std::string>({"Set"}));
}

// At diagnostics 4 each write of the sequence reports itself as a bus write of that value does,
// before the texts the write sends.
TEST(ClusterPik, ResetInRunsTheSequenceEachTimeWithItsAccessTraces) {
    Cluster c(mfw::Params{{"diagnostics", "4"}});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(c.write(0x000, 1));
        EXPECT_TRUE(c.crypto.set());
        EXPECT_TRUE(c.write(0x1000, 8));
        EXPECT_EQ(c.read(0x1008) & 0xF, 8u);
        c.bench.messages.clear();
        c.resetIn.setValue(Set);
        EXPECT_FALSE(c.crypto.set());
        const std::vector<std::string> texts = c.texts(1);
        std::vector<std::string> writes;
        for (const std::string& t : texts)
            if (t.rfind(": write of", 0) == 0) writes.push_back(t);
        // CLUSTER_CONFIG, the two PPU clock and four bus clock registers, the cluster clock pair
        // and four writes per core.
        ASSERT_EQ(writes.size(), 9u + 4u * 8u);
        EXPECT_EQ(writes.front(), ": write of 0x0 to 0x0\n");
        EXPECT_EQ(writes.back(), ": write of 0xff to 0x8dc\n");
        const auto at = std::find(texts.begin(), texts.end(), ": write of 0x1f to 0x804\n");
        ASSERT_NE(at, texts.end());
        ASSERT_NE(at + 1, texts.end());
        EXPECT_EQ(at[1], ": PPUCLK_DIV set to 0x1f (divider: 32)\n");
        c.bench.messages.clear();
        EXPECT_EQ(c.read(0x000), 0u);
        EXPECT_EQ(c.texts(1), (std::vector<std::string>{": read from 0x0\n"}));
        EXPECT_EQ(c.read(0x1008) & 0xF, 0u); // the children were reset too
    }
    c.bench.messages.clear();
    EXPECT_TRUE(c.write(0x804, 2));
    EXPECT_EQ(c.texts(1), (std::vector<std::string>{": write of 0x2 to 0x804\n",
                                                     ": PPUCLK_DIV set to 0x2 (divider: 3)\n"}));
}

} // namespace

CLOCKS_TEST_SC_MAIN
