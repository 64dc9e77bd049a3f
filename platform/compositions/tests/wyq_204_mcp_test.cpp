// The manageability control processor built through its factory with the real child models and
// a recording core: the values its children receive, its ports, its behaviours, its maps as
// the application processors and the system control processor see them, its interrupt lines,
// its terminals and its view for debuggers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "composition_spies.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "gen/signal_protocols.h"
#include "mfw/clock.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/remap.h"
#include "quorvel_top_factory.h"
#include "serial/telnet_terminal.h"
#include "wyq_204_mcp.h"

using Mcp = Quorvel_Top_NMS::Component__WYQ_204_MCP;
using composition_spies::kTestRank;
using composition_spies::received;
using composition_spies::runInOwnProcess;
using composition_spies::simulation;
using composition_spies::withoutPortLines;

namespace {

std::vector<std::string>& events() {
    static std::vector<std::string> e;
    return e;
}
const char* level(mfw::Signal::State s) { return s == mfw::Signal::Set ? "Set" : "Clear"; }

// The core of the outside library replaced by a recorder of its resets and interrupt lines.
class CoreDouble : public gen::ComponentShell {
public:
    CoreDouble(const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : gen::ComponentShell("QEVTrevikM7CT", name, c, p, properties()) {
        received()[name] = p;
        finishControl();
        poreset.setValue.bindFunction([](mfw::Signal::State s) { events().push_back(std::string("core.poreset ") + level(s)); });
        sysreset.setValue.bindFunction([](mfw::Signal::State s) { events().push_back(std::string("core.sysreset ") + level(s)); });
        intnmi.setValue.bindFunction([this](mfw::Signal::State s) { nmi = s; });
        for (unsigned i = 0; i < 240; ++i) {
            intisr[i].setValue.bindFunction([this, i](mfw::Signal::State s) { lines[i] = s; });
            publishPortArrayElement("intisr", &intisr[i], i);
        }
        const std::pair<const char*, mfw::Port*> ports[] = {
            {"pvbus_m", &pvbus_m}, {"ahbp_m", &ahbp_m},     {"ticks", &ticks},     {"lockup", &lockup},
            {"sysresetreq", &sysresetreq}, {"clk_in", &clk_in}, {"poreset", &poreset}, {"sysreset", &sysreset},
            {"intnmi", &intnmi}};
        for (const auto& port : ports) publishPort(port.first, port.second);
        reapplyParameters();
    }
    static gen::ShellProperties properties() {
        gen::ShellProperties p;
        p.componentName = "QEVTrevikM7CT";
        return p;
    }
    // Lines whose last level is Set.
    std::vector<unsigned> asserted() const {
        std::vector<unsigned> out;
        for (const auto& l : lines)
            if (l.second == mfw::Signal::Set) out.push_back(l.first);
        return out;
    }
    Quorvel_Top_NMS::PVBus_93 pvbus_m, ahbp_m;
    Quorvel_Top_NMS::InstructionCount_93 ticks;
    Quorvel_Top_NMS::Signal_93 lockup, sysresetreq, poreset, sysreset, intnmi, intisr[240];
    Quorvel_Top_NMS::ClockSignal_93 clk_in;
    std::map<unsigned, mfw::Signal::State> lines;
    mfw::Signal::State nmi = mfw::Signal::Clear;
};
mfw::ComponentFactory* newCoreDouble() { return new gen::ComponentFactoryClass<CoreDouble>("QEVTrevikM7CT"); }

void prepare() {
    static bool done = [] {
        simulation();
        EXPECT_TRUE(vp_outside::preloadStandins());
        composition_spies::installSpies("WYQ_204_MCP", {"QEVTrevikM7CT"});
        gen::registerComponentFactory("QEVTrevikM7CT", &newCoreDouble, kTestRank);
        return true;
    }();
    (void)done;
    received().clear();
    events().clear();
}

// "mcp" built through its registered factory, its control port reached from a parent's side.
struct Built {
    explicit Built(mfw::Params params = {}) {
        prepare();
        for (const char* t : {"terminal_uart0", "terminal_uart1"}) {
            params.emplace(std::string(t) + ".start_telnet", "false");
            params.emplace(std::string(t) + ".start_port", "0");
            params.emplace(std::string(t) + ".quiet", "true");
        }
        EXPECT_TRUE(gen::isModelFactory("WYQ_204_MCP"));
        mfw::ComponentFactory* f = gen::newComponentFactory("WYQ_204_MCP");
        mcp.reset(dynamic_cast<Mcp*>(f->instantiate("mcp", simulation().context(), params)));
        f->release();
        if (!mcp) throw std::runtime_error("the factory built no manageability control processor");
        control.message.bindFunction([this](const std::string& t, int s) { messages.push_back({t, s}); });
        control.connectTo(mcp->findPort("$control"));
    }
    ~Built() {
        control.disconnectAll();
        mcp.reset();
    }
    const std::string& param(const std::string& child, const std::string& name) {
        return composition_spies::receivedParameter("mcp:" + child, name);
    }
    CoreDouble& core() { return *dynamic_cast<CoreDouble*>(mcp->child("qevtrevikm7ct")); }
    std::string allMessages() const {
        std::string t;
        for (const auto& m : messages) t += m.first;
        return t;
    }
    std::unique_ptr<Mcp> mcp;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> messages;
};

using Master = composition_spies::PortMaster;

// A RAM on an outgoing bus that records the address and security of each access.
struct Outside {
    Outside(Mcp& mcp, const char* port) : ram(pv::BusSlave::create(port, simulation().context(), 0, 3)) {
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        ram->device->read.bindFunction([this](pv::ReadTransaction t) {
            seen.push_back({t.getAddress(), t.getAttributes() && t.getAttributes()->isNonSecure()});
            return pv::Tx_Result::OK;
        });
        ram->device->write.bindFunction([this](pv::WriteTransaction t) {
            seen.push_back({t.getAddress(), t.getAttributes() && t.getAttributes()->isNonSecure()});
            return pv::Tx_Result::OK;
        });
        mcp.findPort(port).connectTo(ram->pvbus_s);
    }
    std::unique_ptr<pv::BusSlave> ram;
    std::vector<std::pair<uint64_t, bool>> seen;
};

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// ---- children and their values --------------------------------------------------------------

TEST(ManageabilityControlProcessor, ChildrenInTableOrderAllModelledAndEveryRowMade) {
    testing::internal::CaptureStdout();
    Built b;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, out.find("findPort() failed")) << out;
    const std::vector<std::string> order = {
        "mcpClkCtrl",         "GenericTimerRef",      "plovk_watchdog",       "mcp_pik",
        "mcp_addr_tran",      "ROM",                  "ROMloader",            "ITCRAM",
        "DTCRAM",             "AP2MCP_SEC_RAM",       "AP2MCP_NONSEC_RAM",    "SCP2MCP_SEC_RAM",
        "SCP2MCP_NONSEC_RAM", "mcp_rom_busmapper",    "mcp_itcram_busmapper", "mcp_dtcram_busmapper",
        "pvbusdecoder",       "common_decoder",       "secramdecoder",        "app_pvbusdecoder",
        "qevtrevikm7ct",      "clockWatcher",         "exclusive_squasher",   "AP2MCP_MHU",
        "SCP2MCP_MHU",        "secure_filter",        "secure_squasher",      "reserved_Mem",
        "terminal_uart0",     "terminal_uart1",       "ku101_uart0_mcp",      "ku101_uart1_mcp",
        "clock24MHz"};
    ASSERT_EQ(order.size(), b.mcp->childComponents().size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], b.mcp->childComponents()[i]->getName());
        EXPECT_FALSE(gen::isPlaceholder(b.mcp->childComponents()[i])) << order[i];
    }
    const compositions::ConnectionReport& r = b.mcp->connectionReport();
    EXPECT_EQ(102u, r.rows);
    EXPECT_EQ(r.rows, r.made);
    EXPECT_TRUE(r.placeholderMisses.empty());
    EXPECT_TRUE(b.mcp->addressMapControl().mapRange.isUnbound());
}

TEST(ManageabilityControlProcessor, ChildrenReceiveTheValuesItFixesAndDerives) {
    struct Case {
        mfw::Params params;
        const char* child;
        const char* name;
        const char* value;
    } cases[] = {
        {{}, "ROM", "size", "262144"},
        {{}, "ITCRAM", "size", "262144"},
        {{}, "DTCRAM", "size", "262144"},
        {{{"mcp_rom_size", "9000"}}, "ROM", "size", "8388608"},
        {{{"mcp_rom_size", "8"}}, "ROM", "size", "16384"},
        {{{"mcp_itc_ram_size", "16384"}}, "ITCRAM", "size", "8388608"},
        {{{"mcp_dtc_ram_size", "16384"}}, "DTCRAM", "size", "16777216"},
        {{{"ROM.size", "4096"}}, "ROM", "size", "262144"},
        {{}, "AP2MCP_SEC_RAM", "size", "512"},
        {{}, "SCP2MCP_NONSEC_RAM", "size", "65536"},
        {{{"qevtrevikm7ct.master_id", "5"}}, "qevtrevikm7ct", "master_id", "5"},
        {{}, "qevtrevikm7ct", "master_id", "3"},
        {{}, "qevtrevikm7ct", "NUM_IRQ", "240"},
        {{}, "qevtrevikm7ct", "vfp-present", "0"},
        {{{"monitor_clocks", "true"}}, "clockWatcher", "diagnostics", "1"},
        {{}, "clockWatcher", "diagnostics", "0"},
        {{{"diagnostics", "4"}}, "clockWatcher", "diagnostics", "0"},
        {{{"ku101_uart0_mcp.revision", "r1p4"}}, "ku101_uart0_mcp", "revision", "r1p5"},
        {{{"reserved_Mem.warning", "x"}}, "reserved_Mem", "warning", "MCP: Access to reserved memory region"},
        {{}, "mcp_addr_tran", "base_addr", "721420288"},
        {{}, "mcp_pik", "pik_version", "1"},
        {{}, "clock24MHz", "mul", "24000000"},
        {{{"terminal_uart0.mode", "raw"}}, "terminal_uart0", "mode", "raw"},
    };
    for (const Case& c : cases) {
        Built b(c.params);
        EXPECT_EQ(c.value, b.param(c.child, c.name)) << c.child << "." << c.name;
    }
}

TEST(ManageabilityControlProcessor, PublishesItsPortsAndHidesTheInternalOnes) {
    Built b;
    const char* published[] = {
        "mhu_reset", "cntvalueb", "refclk_in", "sysclk_in", "master_clock_in", "sys_peri_pvbus_s", "pvbus_m_ext",
        "mcp_soc_expansion_pvbus_m", "scp2mcp_pvbus_s", "AP2MCP_INTR_NS", "AP2MCP_INTR_S", "SCP2MCP_INTR_NS",
        "SCP2MCP_INTR_S", "refclkcntreset", "sysresetreq_out", "mcp_watchdog_reset", "trusted_watchdog_reset",
        "gic_reset", "mcp_ticks", "poreset", "scp_ss_reset_in", "scp_ws1_reset_in", "mcp_ss_reset_out",
        "mcp_ss_reg_reset_out", "pll_lock", "mcp_freq", "tmk_0_failed_access_irq", "tmk_3_failed_access_irq",
        "tmk_0_combined_err_oflow_irq", "tmk_3_combined_err_oflow_irq", "tmk_0_combined_ecc_err_irq",
        "tmk_3_combined_ecc_err_irq", "$control"};
    for (const char* n : published) EXPECT_NE(nullptr, b.mcp->lookupPort(n)) << n;
    for (const char* n : {"directreset", "core_poreset", "addr_tran_pvbus_lo", "secure_filter_control",
                          "rom_busmapper_control", "tmp_addressmap_control", "tmk_4_failed_access_irq"})
        EXPECT_EQ(nullptr, b.mcp->lookupPort(n)) << n;
}

// ---- behaviours ---------------------------------------------------------------------------------

TEST(ManageabilityControlProcessor, DirectResetDrivesItsTargetsInOrderAndPulsesTheCore) {
    Built b(mfw::Params{{"diagnostics", "1"}});
    std::vector<std::unique_ptr<mfw::Signal>> sinks;
    for (const char* out : {"refclkcntreset", "mhu_reset", "gic_reset"}) {
        sinks.emplace_back(new mfw::Signal);
        const std::string name = out;
        sinks.back()->setValue.bindFunction([name](mfw::Signal::State s) { events().push_back(name + " " + level(s)); });
        sinks.back()->connectTo(b.mcp->findPort(out));
    }
    mfw::Signal poreset;
    poreset.connectTo(b.mcp->findPort("poreset"));
    b.control.init();
    b.control.reset(0);
    EXPECT_EQ((std::vector<std::string>{"core.poreset Clear", "core.sysreset Clear"}), events());
    events().clear();
    testing::internal::CaptureStdout();
    poreset.setValue(mfw::Signal::Clear); // already the stored level: nothing
    const std::vector<std::string> quiet = events();
    poreset.setValue(mfw::Signal::Set);
    const std::string out = withoutPortLines(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(quiet.empty());
    EXPECT_EQ((std::vector<std::string>{"refclkcntreset Set", "mhu_reset Set", "gic_reset Set", "core.poreset Set",
                                        "core.sysreset Set", "core.poreset Clear", "core.sysreset Clear"}),
              events());
    EXPECT_EQ("mcp::directreset: pulsing Trevik-M7 sysreset & poreset\n", out);
    // A reset while poreset is held keeps the held level, so its release still propagates.
    b.control.reset(0);
    events().clear();
    testing::internal::CaptureStdout();
    poreset.setValue(mfw::Signal::Clear);
    EXPECT_EQ("", withoutPortLines(testing::internal::GetCapturedStdout()));
    EXPECT_EQ((std::vector<std::string>{"refclkcntreset Clear", "mhu_reset Clear", "gic_reset Clear"}), events());
    EXPECT_EQ(mfw::Signal::Clear, b.mcp->resetLevel());
}

TEST(ManageabilityControlProcessor, InitAndResetLinesFollowDiagnostics) {
    const char* pulse = "mcp::directreset: pulsing Trevik-M7 sysreset & poreset\n";
    struct Case {
        const char* diagnostics;
        std::string init;
        std::string reset; // a change to Set, then the same level again
    } cases[] = {
        {"0", "", ""},
        {"2", "", pulse},
        {"3", "", pulse},
        {"4", "mcp::init() enter\nmcp::init() leave\n",
         std::string("mcp::directreset(Set) enter\n") + pulse +
             "mcp::directreset() leave\nmcp::directreset(Set) enter\nmcp::directreset() leave\n"},
    };
    for (const Case& c : cases) {
        Built b(mfw::Params{{"diagnostics", c.diagnostics}});
        mfw::Signal poreset;
        poreset.connectTo(b.mcp->findPort("poreset"));
        testing::internal::CaptureStdout();
        b.control.init();
        EXPECT_EQ(c.init, withoutPortLines(testing::internal::GetCapturedStdout())) << c.diagnostics;
        b.control.reset(0);
        testing::internal::CaptureStdout();
        poreset.setValue(mfw::Signal::Set);
        poreset.setValue(mfw::Signal::Set);
        EXPECT_EQ(c.reset, withoutPortLines(testing::internal::GetCapturedStdout())) << c.diagnostics;
    }
}

namespace {
// The request the filter hands on (the check never looks at it).
struct NoRequest : pv::RemapRequest {
    void setResult(pv::Tx_Result) override {}
    pv::TransactionBase* getTransaction() override { return nullptr; }
};
} // namespace

TEST(ManageabilityControlProcessor, PermissionCheckAnswersByTheSecureBitAndTraces) {
    struct Check {
        int diagnostics;
        bool nonSecure;
        uint64_t page;
        bool read;
        bool allowed;
        const char* line; // "" when nothing is printed
    } checks[] = {
        {1, true, 0x45620000, false, false,
         "MCP_NIC::secure_filter_control::checkPermission(page_base:0x45620000, write) -> false\n"},
        {3, false, 0x4c420000, true, true,
         "MCP_NIC::secure_filter_control::checkPermission(page_base:0x4c420000, read) -> true\n"},
        {2, false, 0x4c420000, true, true, ""},
        {0, true, 0x45620000, true, false, ""},
    };
    for (const Check& c : checks) {
        Built b({{"diagnostics", std::to_string(c.diagnostics)}});
        pv::TransactionAttributes a;
        a.setBit(pv::TransactionAttributes::NON_SECURE, c.nonSecure);
        NoRequest none;
        bool flag = false;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(b.mcp->secureFilterControl().isEnabled());
        EXPECT_EQ(c.allowed, b.mcp->secureFilterControl().checkPermission(&a, c.page, c.read, none, flag));
        EXPECT_EQ(c.line, withoutPortLines(testing::internal::GetCapturedStdout()));
        EXPECT_TRUE(flag);
    }
}

// The filter asks with the page of the access, as either side's bus reaches it.
TEST(ManageabilityControlProcessor, PermissionTracesNameThePageTheFilterAsksFor) {
    struct Check {
        int diagnostics;
        const char* side; // "ap" or "scp"
        uint64_t address;
        bool nonSecure;
        bool write;
        bool done;
        const char* line;
    } checks[] = {
        {3, "ap", 0x4c420010, false, false, true,
         "MCP_NIC::secure_filter_control::checkPermission(page_base:0x4c420000, read) -> true\n"},
        {1, "scp", 0x45620abc, true, true, false,
         "MCP_NIC::secure_filter_control::checkPermission(page_base:0x45620000, write) -> false\n"},
        {3, "scp", 0x4562f000, false, true, true,
         "MCP_NIC::secure_filter_control::checkPermission(page_base:0x4562f000, write) -> true\n"},
        {2, "ap", 0x4c420000, false, true, true, ""},
        {0, "ap", 0x4c420000, true, false, false, ""},
    };
    for (const Check& c : checks) {
        Built b({{"diagnostics", std::to_string(c.diagnostics)}});
        Master m(b.mcp->findPort(std::string(c.side) == "ap" ? "sys_peri_pvbus_s" : "scp2mcp_pvbus_s"));
        b.control.configure({});
        b.control.init();
        b.control.reset(0);
        m.gen->setNonSecure(c.nonSecure);
        uint8_t v = 0;
        testing::internal::CaptureStdout();
        const bool done = c.write ? m.gen->write8(c.address, 0x5a) : m.gen->read8(c.address, &v);
        EXPECT_EQ(c.line, withoutPortLines(testing::internal::GetCapturedStdout())) << std::hex << c.address;
        EXPECT_EQ(c.done, done) << std::hex << c.address;
        b.control.terminate();
    }
}

// ---- the maps -------------------------------------------------------------------------------------

TEST(ManageabilityControlProcessorMaps, EachSideReachesWhatItsMapHolds) {
    Built b(mfw::Params{{"mcp_itc_ram_size", "64"}});
    Master ap(b.mcp->findPort("sys_peri_pvbus_s")), scp(b.mcp->findPort("scp2mcp_pvbus_s"));
    Outside ext(*b.mcp, "pvbus_m_ext"), expansion(*b.mcp, "mcp_soc_expansion_pvbus_m");
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    const char* kWarning = "MCP: Access to reserved memory region";
    struct Case {
        const char* side; // "ap" or "scp" (the core's map)
        uint64_t address;
        bool nonSecure;
        bool ok;
        bool warns;
    } cases[] = {
        {"ap", 0x4c410200, true, false, false},
        {"scp", 0x4c410200, true, false, true},
        {"ap", 0x4c410000, true, true, false},
        {"ap", 0x4c4101fc, true, true, false},
        {"ap", 0x4c400000, true, true, false},
        {"ap", 0x4c420000, true, false, false},
        {"ap", 0x4c420000, false, true, false},
        {"ap", 0x45620000, false, false, false},
        {"scp", 0x4c420000, true, true, false},
        {"scp", 0x45620000, true, false, false},
        {"scp", 0x45620000, false, true, false},
        {"scp", 0x45610000, true, true, false},
        {"scp", 0x45600000, true, true, false},
        {"scp", 0x4c004000, true, false, true},
        {"scp", 0x4c006000, true, true, false},
        {"scp", 0x0003fffc, true, true, false},
        {"scp", 0x00040000, true, false, false},
        {"scp", 0x0080fffc, true, true, false},
        {"scp", 0x00810000, true, false, false},
        {"scp", 0xfffffffc, true, false, true},
        {"scp", 0x100000001ull, true, false, false},
    };
    for (const Case& c : cases) {
        pv::TransactionGenerator* g = std::string(c.side) == "ap" ? ap.gen.get() : scp.gen.get();
        g->setNonSecure(c.nonSecure);
        b.messages.clear();
        testing::internal::CaptureStdout();
        uint8_t v = 0;
        const bool ok = g->read8(c.address, &v);
        const std::string out = testing::internal::GetCapturedStdout() + b.allMessages();
        EXPECT_EQ(c.ok, ok) << c.side << " 0x" << std::hex << c.address;
        EXPECT_EQ(c.warns, out.find(kWarning) != std::string::npos) << c.side << " 0x" << std::hex << c.address << out;
    }
    // The shared RAM behind the 512-byte window is one memory for both sides.
    ap.gen->setNonSecure(true);
    scp.gen->setNonSecure(true);
    ASSERT_TRUE(ap.gen->write32(0x4c4101fc, 0xC0FFEE));
    uint32_t w = 0;
    ASSERT_TRUE(scp.gen->read32(0x4c4101fc, &w));
    EXPECT_EQ(0xC0FFEEu, w);
    // Leaving: the system windows through the translator and the squasher, the expansion as is.
    scp.gen->setNonSecure(false);
    uint32_t x = 0;
    ASSERT_TRUE(scp.gen->read32(0xa0001000, &x));
    ASSERT_TRUE(scp.gen->read32(0x60001000, &x));
    ASSERT_TRUE(scp.gen->read32(0xcb000000, &x));
    ASSERT_TRUE(scp.gen->read32(0x01000000, &x));
    EXPECT_EQ((std::vector<std::pair<uint64_t, bool>>{{0x1000, true}, {0x40001000, true}, {0x2b000000, true}}),
              ext.seen);
    EXPECT_EQ((std::vector<std::pair<uint64_t, bool>>{{0x01000000, false}}), expansion.seen);
    b.control.terminate();
}

TEST(ManageabilityControlProcessorMaps, ASizeWrittenLaterMovesTheLimitButNeverPastTheMemory) {
    Built b(mfw::Params{{"mcp_itc_ram_size", "64"}});
    Master scp(b.mcp->findPort("scp2mcp_pvbus_s"));
    b.control.configure({});
    b.control.init();
    uint32_t v = 0;
    EXPECT_TRUE(scp.gen->read32(0x0080fffc, &v));
    EXPECT_FALSE(scp.gen->read32(0x00810000, &v));
    int64_t small = 16, large = 8192, got = 0;
    EXPECT_EQ(0, b.mcp->parameter_write_func(0x10000064, &small));
    EXPECT_FALSE(scp.gen->read32(0x00804000, &v)); // the cached route of that page was dropped
    EXPECT_TRUE(scp.gen->read32(0x00803ffc, &v));
    EXPECT_EQ(0, b.mcp->parameter_write_func(0x10000064, &large));
    EXPECT_FALSE(scp.gen->read32(0x00810000, &v)); // the RAM was built with 64 KiB
    EXPECT_EQ(0, b.mcp->parameter_read_func(0x10000064, &got));
    EXPECT_EQ(8192, got);
    b.control.terminate();
}

// ---- interrupts ---------------------------------------------------------------------------------

TEST(ManageabilityControlProcessorWiring, InterruptSourcesReachTheirLinesOnly) {
    Built b;
    Master scp(b.mcp->findPort("scp2mcp_pvbus_s")), ap(b.mcp->findPort("sys_peri_pvbus_s"));
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    CoreDouble& core = b.core();
    std::vector<std::unique_ptr<mfw::Signal>> inputs;
    auto drive = [&](const std::string& port) {
        inputs.emplace_back(new mfw::Signal);
        inputs.back()->connectTo(b.mcp->findPort(port));
        inputs.back()->setValue(mfw::Signal::Set);
        inputs.back()->setValue(mfw::Signal::Clear);
    };
    struct Case {
        std::string port;
        unsigned line;
    };
    std::vector<Case> cases = {{"scp_ws1_reset_in", 139}};
    for (unsigned k = 0; k < 4; ++k) {
        cases.push_back({"tmk_" + std::to_string(k) + "_combined_err_oflow_irq", 181 + 7 * k});
        cases.push_back({"tmk_" + std::to_string(k) + "_combined_ecc_err_irq", 182 + 7 * k});
        cases.push_back({"tmk_" + std::to_string(k) + "_failed_access_irq", 185 + 7 * k});
    }
    for (const Case& c : cases) {
        core.lines.clear();
        drive(c.port);
        ASSERT_EQ(1u, core.lines.size()) << c.port;
        EXPECT_EQ(c.line, core.lines.begin()->first) << c.port;
    }
    // The message-handling units: each rings the core on its own line and the far side on its output.
    mfw::Signal apNs, scpNs;
    std::vector<std::string> far;
    apNs.setValue.bindFunction([&far](mfw::Signal::State s) { far.push_back(std::string("AP2MCP_INTR_NS ") + level(s)); });
    scpNs.setValue.bindFunction([&far](mfw::Signal::State s) { far.push_back(std::string("SCP2MCP_INTR_NS ") + level(s)); });
    apNs.connectTo(b.mcp->findPort("AP2MCP_INTR_NS"));
    scpNs.connectTo(b.mcp->findPort("SCP2MCP_INTR_NS"));
    core.lines.clear();
    ASSERT_TRUE(ap.gen->write32(0x4c400128, 1)); // AP2MCP_MHU CPU_INTR_H_SET
    EXPECT_EQ(std::vector<unsigned>{34}, core.asserted());
    core.lines.clear();
    ASSERT_TRUE(scp.gen->write32(0x45600028, 1)); // SCP2MCP_MHU SCP_INTR_H_SET
    EXPECT_EQ(std::vector<unsigned>{84}, core.asserted());
    // Their secure channels ring the core on lines of their own.
    core.lines.clear();
    ASSERT_TRUE(ap.gen->write32(0x4c400308, 1)); // AP2MCP_MHU CPU_INTR_S_SET
    EXPECT_EQ(std::vector<unsigned>{36}, core.asserted());
    core.lines.clear();
    ASSERT_TRUE(scp.gen->write32(0x45600208, 1)); // SCP2MCP_MHU SCP_INTR_S_SET
    EXPECT_EQ(std::vector<unsigned>{85}, core.asserted());
    // The watchdog's interrupt, driven through its integration-test outputs, is the core's NMI.
    EXPECT_EQ(mfw::Signal::Clear, core.nmi);
    ASSERT_TRUE(scp.gen->write32(0x4c006f00, 1)); // PLOVK_WDOG_TEST_CONTROL: test mode
    ASSERT_TRUE(scp.gen->write32(0x4c006f04, 1)); // PLOVK_WDOG_TEST_OUTPUT: the interrupt
    EXPECT_EQ(mfw::Signal::Set, core.nmi);
    ASSERT_TRUE(ap.gen->write32(0x4c400028, 1)); // towards the application processors
    ASSERT_TRUE(scp.gen->write32(0x45600128, 1)); // towards the system control processor
    EXPECT_EQ((std::vector<std::string>{"AP2MCP_INTR_NS Set", "SCP2MCP_INTR_NS Set"}), far);
    b.control.terminate();
}

// ---- debug view ---------------------------------------------------------------------------------

TEST(ManageabilityControlProcessor, DebugViewAccessorsAndProperties) {
    Built b;
    EXPECT_EQ("1.0", b.mcp->controlGetProperty("version"));
    EXPECT_EQ("WYQ_204_MCP", b.mcp->controlGetProperty("component_name"));
    EXPECT_EQ("", b.mcp->controlGetProperty("no_such_property"));
    // Each name of the table gives its id, the empty name 0xFFFFFFFF, any other name 0.
    const struct {
        const char* name;
        uint32_t id;
    } lookups[] = {{"monitor_clocks", 0x1000005a}, {"diagnostics", 0x10000000}, {"mcp_rom_size", 0x10000065},
                   {"mcp_itc_ram_size", 0x10000064}, {"mcp_dtc_ram_size", 0x10000063}, {"", 0xFFFFFFFFu},
                   {"mcp_rom", 0}};
    for (const auto& l : lookups) EXPECT_EQ(l.id, b.mcp->parameter_lookup_func(l.name)) << l.name;
    int64_t v = 0;
    EXPECT_EQ(0, b.mcp->parameter_read_func(0x10000065, &v));
    EXPECT_EQ(256, v);
    const int64_t two = 2, wide = 0x100000005ll;
    EXPECT_EQ(0, b.mcp->parameter_write_func(0x1000005a, &two));
    EXPECT_EQ(0, b.mcp->parameter_read_func(0x1000005a, &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(0, b.mcp->parameter_write_func(0x10000000, &wide));
    EXPECT_EQ(0, b.mcp->parameter_read_func(0x10000000, &v));
    EXPECT_EQ(5, v);
    EXPECT_EQ(3, b.mcp->parameter_read_func(0x10000065, nullptr));
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, b.mcp->parameter_read_func(0, &v));
    EXPECT_EQ(1, b.mcp->parameter_write_func(0, &v));
    const std::string text = "x";
    EXPECT_EQ(1, b.mcp->parameter_write_string_func(0x10000000, &text));
    EXPECT_EQ("error: Component__WYQ_204_MCP::parameter_read_func: undefined parameter id '0x00000000'\n"
              "error: Component__WYQ_204_MCP::parameter_write_func: undefined parameter id '0x00000000'\n"
              "error: Component__WYQ_204_MCP::parameter_write_string_func: undefined parameter id '0x10000000'\n",
              withoutPortLines(testing::internal::GetCapturedStdout()));
    b.control.configure({});
    mfw::MFWControlProtocol::HUVEMap plain, map;
    b.control.populateHUVEMap(plain, "");
    b.control.populateHUVEMap(map, "css.");
    for (const char* key : {"mcp", "mcp.ROM", "mcp.ITCRAM", "mcp.terminal_uart1", "mcp.qevtrevikm7ct"}) {
        EXPECT_EQ(1u, plain.count(key)) << key;
        EXPECT_EQ(1u, map.count(std::string("css.") + key)) << key;
    }
    EXPECT_EQ(plain.size(), map.size());
    // The map holds a filtered child's own object; a debugger lists it through the proxy kept
    // as its view, so the values this component fixes are not among the parameters it lists.
    const std::pair<const char*, std::vector<std::string>> filtered[] = {
        {"ROM", {"size", "trapwrite"}},
        {"reserved_Mem", {"warning", "abort_on_reads", "abort_on_writes", "warn_on_reads", "warn_on_writes"}},
    };
    for (const auto& f : filtered) {
        auto* own = dynamic_cast<vrtapi::HUVE*>(plain[std::string("mcp.") + f.first]);
        ASSERT_NE(nullptr, own) << f.first;
        ::HUVEParameterProxy* proxy = b.mcp->parameterProxy(f.first);
        ASSERT_NE(nullptr, proxy) << f.first;
        EXPECT_EQ(proxy->getTarget(), own) << f.first;
        vrtapi::HUVE* huve = vrtapi::parameterViewOf(own);
        EXPECT_EQ(static_cast<vrtapi::HUVE*>(proxy), huve) << f.first;
        std::vector<vrtapi::HUVEParameterInfo_t> infos(64);
        uint32_t listed = 0;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEGetParameters(0, 64, &listed, infos.data()));
        std::vector<std::string> names;
        for (uint32_t i = 0; i < listed; ++i) names.push_back(infos[i].name);
        for (const std::string& hidden : f.second)
            EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), hidden)) << f.first << "." << hidden;
        if (std::string(f.first) == "ROM") {
            EXPECT_EQ((std::vector<std::string>{"diagnostics", "model_blocklock", "unphysical_writes"}), names);
        }
    }
    EXPECT_EQ(nullptr, b.mcp->parameterProxy("mcpClkCtrl"));
    // "ETFR" sits in a pseudo-register group and is marked as having side effects.
    composition_spies::expectOnlyFeaturesRegister(gen::findChildHUVE("mcp", plain));
    b.control.terminate();
    EXPECT_EQ(nullptr, b.mcp->parameterProxy("ROM"));
}

// What a debugger lists of each filtered child: the child's own parameters less the ones the
// MCP sets itself, and the core's master_id with the MCP's default and range.
TEST(ManageabilityControlProcessor, FilteredChildrenListTheirParametersThroughTheFilter) {
    Built b;
    b.control.configure({});
    mfw::MFWControlProtocol::HUVEMap plain;
    b.control.populateHUVEMap(plain, "");
    const std::vector<std::string> fills{"fill1", "fill2"};
    const struct {
        const char* child;
        std::vector<std::string> names;
    } cases[] = {
        {"ROM", {"diagnostics", "model_blocklock", "unphysical_writes"}},
        {"ITCRAM", fills},
        {"DTCRAM", fills},
        {"AP2MCP_SEC_RAM", fills},
        {"AP2MCP_NONSEC_RAM", fills},
        {"SCP2MCP_SEC_RAM", fills},
        {"SCP2MCP_NONSEC_RAM", fills},
        {"clockWatcher", {}},
        {"reserved_Mem", {"read_data"}},
        {"mcp_pik", {"diagnostics"}},
        {"mcp_addr_tran", {}},
        {"qevtrevikm7ct", {"master_id"}},
    };
    for (const auto& c : cases) {
        // The map holds the child's own object; a debugger lists it through its kept view.
        auto* huve = vrtapi::parameterViewOf(dynamic_cast<vrtapi::HUVE*>(plain[std::string("mcp.") + c.child]));
        ASSERT_NE(nullptr, huve) << c.child;
        std::vector<vrtapi::HUVEParameterInfo_t> infos(256);
        uint32_t listed = 0;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEGetParameters(0, 256, &listed, infos.data())) << c.child;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < listed; ++i) names.push_back(infos[i].name);
        if (std::string(c.child) == "qevtrevikm7ct") {
            // Of the core's own list the twelve the MCP fixes are gone; master_id is re-described.
            for (const char* hidden : {"DBGLVL", "LVL_WIDTH", "NUM_IRQ", "NUM_MPU_REGION", "WIC", "dcache-size",
                                       "dtcm_enable", "dtcm_size", "icache-size", "itcm_enable", "itcm_size",
                                       "vfp-present"})
                EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), hidden)) << hidden;
            auto it = std::find(names.begin(), names.end(), "master_id");
            ASSERT_NE(names.end(), it);
            const vrtapi::HUVEParameterInfo_t& m = infos[it - names.begin()];
            EXPECT_EQ(3, m.defaultValue);
            EXPECT_EQ(std::string("3"), m.defaultString);
            EXPECT_EQ(0, m.minValue);
            EXPECT_EQ(4294967295ll, m.maxValue);
            EXPECT_EQ(std::string("Master ID presented in bus transactions"), m.description);
            continue;
        }
        EXPECT_EQ(c.names, names) << c.child;
    }
    const std::vector<std::string> uart{"clock_rate", "baud_rate", "uart_enable", "untimed_fifos",
                                        "out_file", "in_file", "unbuffered_output", "in_file_escape_sequence",
                                        "shutdown_on_eot", "shutdown_tag", "enable_dc4", "flow_ctrl_mask_en"};
    for (const char* child : {"mcp.ku101_uart0_mcp", "mcp.ku101_uart1_mcp"}) {
        auto* huve = vrtapi::parameterViewOf(dynamic_cast<vrtapi::HUVE*>(plain[child]));
        ASSERT_NE(nullptr, huve) << child;
        std::vector<vrtapi::HUVEParameterInfo_t> infos(64);
        uint32_t listed = 0;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEGetParameters(0, 64, &listed, infos.data())) << child;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < listed; ++i) names.push_back(infos[i].name);
        EXPECT_EQ(uart, names) << child;
    }
    b.control.terminate();
}

// ---- terminals ----------------------------------------------------------------------------------

namespace {
// A Python TCP client on 127.0.0.1:port that prints what arrives within `seconds`, up to a newline.
class TcpClient {
public:
    TcpClient(uint32_t port, int seconds)
        : command_("python3 -c 'import socket,sys\n"
                   "s=socket.create_connection((\"127.0.0.1\"," + std::to_string(port) + "),10)\n"
                   "s.settimeout(" + std::to_string(seconds) + ")\nd=b\"\"\n"
                   "try:\n"
                   "  while not d.endswith(b\"\\n\"):\n"
                   "    c=s.recv(256)\n    if not c: break\n    d+=c\n"
                   "except socket.timeout:\n  pass\n"
                   "i=d.find(b\"from\")\n"
                   "sys.stdout.write(d[i:].decode() if i>=0 else \"\")'") {}
    std::string line() { return command_.text(); }

private:
    composition_spies::BackgroundCommand command_;
};

std::string secondUartRoad() {
    Built b;
    mfw::MasterClock master("test:master", simulation().context());
    b.mcp->findPort("master_clock_in").connectTo(master.clockOut());
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    TelnetTerminal* terminals[2];
    for (int i = 0; i < 2; ++i) {
        terminals[i] = dynamic_cast<TelnetTerminal*>(b.mcp->child(i ? "terminal_uart1" : "terminal_uart0"));
        if (!terminals[i]) return "no telnet terminal\n";
        for (int k = 0; k < 500 && terminals[i]->server().port() == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (terminals[i]->server().port() == 0) return "a terminal does not listen\n";
    }
    TcpClient first(terminals[0]->server().port(), 2), second(terminals[1]->server().port(), 10);
    for (int i = 0; i < 1000 && !(terminals[0]->server().isConnected() && terminals[1]->server().isConnected()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The software's path: through the core's map to the second UART at 0x4c003000.
    Master scp(b.mcp->findPort("scp2mcp_pvbus_s"));
    bool written = scp.gen->write32(0x4c003030, 0x301);
    const std::string text = "from ku101_uart1_mcp\n";
    for (char c : text) written = scp.gen->write8(0x4c003000, static_cast<uint8_t>(c)) && written;
    simulation().run(0.002);
    std::string errors;
    if (!written) errors += "a register write failed\n";
    if (second.line() != text) errors += "terminal_uart1 received '" + second.line() + "'\n";
    if (!first.line().empty()) errors += "terminal_uart0 received '" + first.line() + "'\n";
    b.control.terminate();
    return errors;
}
} // namespace

TEST(ManageabilityControlProcessorWiring, TheSecondUartsTextReachesOnlyItsTerminal) {
    runInOwnProcess(&secondUartRoad);
}

namespace {
// A character sent with the transmit interrupt unmasked raises that UART's line once it has gone.
std::string uartLines() {
    Built b;
    mfw::MasterClock master("test:master", simulation().context());
    b.mcp->findPort("master_clock_in").connectTo(master.clockOut());
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    CoreDouble& core = b.core();
    Master scp(b.mcp->findPort("scp2mcp_pvbus_s"));
    std::string errors;
    const std::pair<uint64_t, unsigned> uarts[] = {{0x4c002000, 42}, {0x4c003000, 43}};
    for (const auto& u : uarts) {
        core.lines.clear();
        bool written = scp.gen->write32(u.first + 0x038, 0x20); // UARTIMSC: transmit
        written = scp.gen->write32(u.first + 0x030, 0x301) && written; // UARTCR: enabled, transmitting
        written = scp.gen->write8(u.first, 'x') && written;
        simulation().run(0.001);
        if (!written) errors += "a register write failed\n";
        if (core.asserted() != std::vector<unsigned>{u.second})
            errors += "the UART for line " + std::to_string(u.second) + " did not raise it alone\n";
    }
    b.control.terminate();
    return errors;
}
} // namespace

TEST(ManageabilityControlProcessorWiring, EachUartRaisesItsOwnLine) { runInOwnProcess(&uartLines); }

// ---- construction failure -------------------------------------------------------------------

namespace {
// A factory of the reserved-memory catcher's type that builds nothing.
class NothingFactory : public composition_spies::SpyFactory {
public:
    NothingFactory() : SpyFactory(gen::newPlaceholderFactory("WarningMemory")) {}
    mfw::ComponentBase* instantiate(const std::string&, mfw::SimulationContext*, const mfw::Params&) override {
        return nullptr;
    }
};
mfw::ComponentFactory* newNothing() { return new NothingFactory; }

std::string childNotCreated() {
    prepare();
    gen::registerComponentFactory("WarningMemory", &newNothing, kTestRank + 1);
    mfw::ComponentFactory* f = gen::newComponentFactory("WYQ_204_MCP");
    std::string error;
    try {
        delete f->instantiate("mcp", simulation().context(), {{"terminal_uart0.start_telnet", "false"}});
    } catch (const std::exception& e) {
        error = e.what();
    }
    f->release();
    if (error.find("reserved_Mem") == std::string::npos || error.find("WarningMemory") == std::string::npos)
        return "construction did not fail naming the child and its type: '" + error + "'\n";
    return "";
}
} // namespace

TEST(ManageabilityControlProcessor, AChildThatIsNotCreatedFailsTheConstruction) { runInOwnProcess(&childNotCreated); }

// A core library that cannot make the core fails the construction before the first child, so
// no child (the ROM's loader with its image file among them) is ever made.
TEST(ManageabilityControlProcessor, ConstructionFailsBeforeAnyChildWhenTheCoreLibraryIsBroken) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const struct {
        const char* variant; // null: no library at all
        const char* text;
    } cases[] = {
        {"failing_factory", "no licence for QEV_Trevik-M7.*children built: 0"},
        {"wrong_version", "Version mismatch between model and core.*children built: 0"},
        {nullptr, "libqevvkmodel.so.*children built: 0"},
    };
    for (const auto& c : cases) {
        // A fresh process each: the loader keeps the first library it opens.
        const std::string path =
            c.variant ? std::string(VP_BAD_MODELS_DIR) + "/" + c.variant + "/libqevvkmodel.so" : std::string();
        EXPECT_EXIT(
            composition_spies::buildWithBrokenCoreLibrary(c.variant ? path.c_str() : nullptr, "WYQ_204_MCP", "mcp"),
            testing::ExitedWithCode(7), c.text)
            << (c.variant ? c.variant : "missing");
    }
}
