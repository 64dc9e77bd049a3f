// The system control processor built through its factory with the real models and the stand-in
// core library: the values its children receive, its ports, its reset handling, the secure
// filter's and the mappers' answers, and its view for debuggers.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <chrono>
#include <map>
#include <set>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "composition_spies.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "k4tlm_quorvel_scp.h"
#include "memory/dummy_apb.h"
#include "mfw/clock.h"
#include "serial/telnet_terminal.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/remap.h"
#include "pv/transaction_attributes.h"
#include "quorvel_top_factory.h"
#include "static_descriptions.h"
#include "vrtapi/huve.h"
#include "vp_testing/child_process.h"

using Scp = Quorvel_Top_NMS::Component__K4TLM_Quorvel_SCP;
using composition_spies::kTestRank;
using composition_spies::received;
using composition_spies::Exit;
using composition_spies::PortMaster;
using composition_spies::Request;
using composition_spies::simulation;
using composition_spies::TcpClient;
using composition_spies::withoutPortLines;

namespace {

// Life-cycle calls and line changes seen by the probes and sinks, in order.
std::vector<std::string>& events() {
    // The function-local static is built on first use, so the probes, the sinks and the tests
    // share one log for the whole process. It is emptied by prepare() and by each test before a
    // step it wants to judge. A comparison therefore covers what came since the last clear, in the
    // order of the calls.
    static std::vector<std::string> e;
    return e;
}

// The real placeholder register block, logging its life-cycle calls on the way to its own.
class DummyApbProbe : public Quorvel_Top_NMS::Component__DummyAPB {
public:
    // The parameters are stored under the full instance name. Built::param() asks with the same
    // form, "scp:" plus the child's name.
    DummyApbProbe(const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : Component__DummyAPB(name, c, p) {
        received()[name] = p;
    }
    // The event is logged before the model's own code runs, so anything that code sets off appears
    // after it in the log. shortName gives the bare instance name, hence entries such as
    // "tmk0_pik.init".
    void initCode() override {
        events().push_back(shortName + ".init");
        Component__DummyAPB::initCode();
    }
    void resetCode(int level) override {
        events().push_back(shortName + ".reset " + std::to_string(level));
        Component__DummyAPB::resetCode(level);
    }
    void terminateCode() override {
        events().push_back(shortName + ".terminate");
        Component__DummyAPB::terminateCode();
    }
};
mfw::ComponentFactory* newDummyApbProbe() { return new gen::ComponentFactoryClass<DummyApbProbe>("DummyAPB"); }

void prepare() {
    // The lambda runs once, as the initializer of a static. Registrations last for the rest of the
    // process, so a test that needs another factory on top registers it after prepare() at a
    // higher rank and runs in a process of its own.
    static bool done = [] {
        simulation();
        EXPECT_TRUE(vp_outside::preloadStandins());
        composition_spies::installSpies("K4TLM_Quorvel_SCP", {"DummyAPB"});
        gen::registerComponentFactory("DummyAPB", &newDummyApbProbe, kTestRank);
        return true;
    }();
    (void)done;
    received().clear();
    events().clear();
}

// "scp" built through its registered factory, its control port reached from a parent's side.
struct Built {
    // The parameters are taken by value because defaults are added to them. Building is all that
    // happens here: no configure, init or reset, so a test can attach its sinks first and see the
    // first values driven. Running adds the bring-up calls.
    explicit Built(mfw::Params params = {}) {
        prepare();
        // emplace leaves a key that is already there untouched, so a test that names the
        // terminal's settings itself keeps its own values.
        params.emplace("terminal_uart_aon.start_telnet", "false");
        // Its listening line comes from the terminal's own thread, into any stdout a test captures.
        params.emplace("terminal_uart_aon.quiet", "true");
        mfw::ComponentFactory* f = gen::newComponentFactory("K4TLM_Quorvel_SCP");
        EXPECT_TRUE(gen::isModelFactory("K4TLM_Quorvel_SCP"));
        // The cast gives null both when the factory returns nothing and when it returns another
        // type, and either ends in the exception below. The factory is released before that test,
        // so it is given back in both outcomes. An exception thrown by instantiate passes straight
        // on to the caller, which buildWithAnEmptyChildFactory relies on.
        scp.reset(dynamic_cast<Scp*>(f->instantiate("scp", simulation().context(), params)));
        f->release();
        if (!scp) throw std::runtime_error("the factory built no system control processor");
        // The handler holds this, so a Built has to stay where it was constructed; its declared
        // destructor and unique_ptr member rule out implicit moves and copies. It is bound before
        // the control port is connected, so that no message can arrive without a receiver.
        control.message.bindFunction([this](const std::string& t, int s) { messages.push_back({t, s}); });
        control.connectTo(scp->findPort("$control"));
    }
    // The control port is let go before the processor that owns its other end is destroyed. Doing
    // both in the body also means that messages, which the handler writes to, still exists while
    // the component goes away.
    ~Built() {
        control.disconnectAll();
        scp.reset();
    }
    // The answer is the text the child's factory was handed, not a parsed number. A parameter that
    // was not passed at all reads as "<absent>", which the table of expected values uses for
    // scpClkCtrl's diagnostics.
    const std::string& param(const std::string& child, const std::string& name) {
        return composition_spies::receivedParameter("scp:" + child, name);
    }
    // An unknown child and an unknown port both end in an exception that names the pair, so a
    // misspelt name in a test shows up as text and not as a null reference.
    mfw::Port& childPort(const char* child, const char* port) {
        mfw::ComponentBase* c = scp->child(child);
        mfw::Port* p = c ? c->lookupPort(port) : nullptr;
        if (!p) throw std::runtime_error(std::string("no port ") + child + "." + port);
        return *p;
    }
    std::unique_ptr<Scp> scp;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> messages;
};

// A line sink that logs "<label> Set|Clear".
struct LineSink {
    // The label is captured by value, because the handler outlives the constructor's arguments.
    // The handler is bound before the connection is made.
    LineSink(const std::string& label, mfw::Port& port) {
        sink.setValue.bindFunction(
            [label](mfw::Signal::State s) { events().push_back(label + (s == mfw::Signal::Set ? " Set" : " Clear")); });
        sink.connectTo(port);
    }
    Quorvel_Top_NMS::Signal_93 sink;
};

// Sinks on the thirteen lines that follow poreset, the core's two resets and the clock select.
struct ResetSinks {
    // Labels given here must match the strings of followers() and kPulse letter for letter, since
    // the tests compare whole event lists. The order of the add calls has no effect on the log:
    // entries come in the order in which the component drives the lines.
    explicit ResetSinks(Built& b) {
        auto add = [this](const std::string& label, mfw::Port& p) { lines.emplace_back(new LineSink(label, p)); };
        add("refclkcntreset", *b.scp->lookupPort("refclkcntreset"));
        add("cs_counter_reset", b.scp->csCounterReset());
        add("GenericTimerRef.timer_reset", b.childPort("GenericTimerRef", "timer_reset"));
        add("plovk_watchdog.reset_in", b.childPort("plovk_watchdog", "reset_in"));
        add("mhu_reset", *b.scp->lookupPort("mhu_reset"));
        add("gic_reset", *b.scp->lookupPort("gic_reset"));
        add("smmu_reset", *b.scp->lookupPort("smmu_reset"));
        // These labels end in ".reset_in", while a probe logs ".reset " followed by a level.
        // ownPart tells the two apart by the blank after "reset", so a label ending in ".reset"
        // would be dropped as if it came from a probe.
        for (const char* pik : {"debug_pik", "system_pik", "c0_pik", "c1_pik", "display_pik", "gpu_pik"})
            add(std::string(pik) + ".reset_in", b.childPort(pik, "reset_in"));
        add("core_poreset", b.scp->corePoreset());
        add("core_sysreset", b.scp->coreSysreset());
        clockSelect.setValue.bindFunction(
            [](unsigned v) { events().push_back("scpClkCtrl.clkSel " + std::to_string(v)); });
        clockSelect.connectTo(b.childPort("scpClkCtrl", "clkSel"));
    }
    std::vector<std::unique_ptr<LineSink>> lines;
    Quorvel_Top_NMS::Value_93 clockSelect;
};

// The expected entries for one level of poreset, in the order the component must drive them.
// followers("Set") gives thirteen strings, from "refclkcntreset Set" to "gpu_pik.reset_in Set"; a
// change of drive order in the component has to be repeated here.
std::vector<std::string> followers(const char* level) {
    std::vector<std::string> v;
    for (const char* n : {"refclkcntreset", "cs_counter_reset", "GenericTimerRef.timer_reset", "plovk_watchdog.reset_in",
                          "mhu_reset", "gic_reset", "smmu_reset", "debug_pik.reset_in", "system_pik.reset_in",
                          "c0_pik.reset_in", "c1_pik.reset_in", "display_pik.reset_in", "gpu_pik.reset_in"})
        v.push_back(std::string(n) + " " + level);
    return v;
}
// What a rising poreset does to the core after the followers: the clock select goes to 0 first,
// then both resets are raised, then both are released in the same order. The core is thus never
// left in reset, even while poreset stays Set.
const std::vector<std::string> kPulse = {"scpClkCtrl.clkSel 0", "core_poreset Set", "core_sysreset Set",
                                         "core_poreset Clear", "core_sysreset Clear"};
// The left list is taken by value and extended, so neither operand changes. followers("Set") +
// kPulse makes 13 + 5 = 18 expected events.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The events the component drove itself: the first `count`, past which scp_pik's own clock
// selects (its reset handling) and, unless `withProbes`, the probes' resets are left out.
std::vector<std::string> ownPart(std::size_t count, bool withProbes = false) {
    // The count is capped at the log's size, so too few events give a short list and a failed
    // comparison rather than a read past the end. With a count of 0 the whole log goes through the
    // filter below, which is how a step that must change nothing is judged.
    std::vector<std::string> own(events().begin(), events().begin() + std::min(count, events().size()));
    for (std::size_t i = own.size(); i < events().size(); ++i)
        if (events()[i] != "scpClkCtrl.clkSel 0" &&
            (withProbes || events()[i].find("_pik.reset ") == std::string::npos))
            own.push_back(events()[i]);
    return own;
}



} // namespace

// SystemC expects the program to define this entry point. The tests do not enter through it, so it
// does nothing and returns 0; default visibility keeps the symbol exportable to shared libraries.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// ---- children -------------------------------------------------------------------------------

TEST(SystemControlProcessor, DescriptionHoldsItsParametersChildrenAndFilters) {
    const static_descriptions::TypeRow* row = static_descriptions::findType("K4TLM_Quorvel_SCP");
    ASSERT_NE(nullptr, row);
    EXPECT_STREQ("1.0", row->version);
    EXPECT_STREQ("", row->description);
    EXPECT_STREQ("", row->category);
    const char* const names[] = {"monitor_clocks", "diagnostics", "css_version", "num_clusters", "num_cores",
                                 "core_coefficient", "scp_rom_size", "scp_itc_ram_size", "scp_dtc_ram_size"};
    // Paired by index with the names above: the parameters are listed in declaration order, which
    // is not the order of their ids. Later tests use these ids directly, for example 0x10000061
    // for scp_itc_ram_size and 0x1000005a for monitor_clocks.
    const uint32_t ids[] = {0x1000005a, 0x10000000, 0x1000005f, 0x10000001, 0x10000002,
                            0x1000005e, 0x10000062, 0x10000061, 0x10000060};
    ASSERT_EQ(9u, row->parameterCount);
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_STREQ(names[i], row->parameters[i].name);
        EXPECT_EQ(ids[i], row->parameters[i].id);
    }
    ASSERT_EQ(58u, row->childCount);
    // A set, because several children may share one filter: the 21 counted below are distinct
    // filter names, and children with an empty filter name are left out.
    std::set<std::string> filters;
    for (uint32_t i = 0; i < row->childCount; ++i)
        if (row->children[i].filter[0]) filters.insert(row->children[i].filter);
    EXPECT_EQ(21u, filters.size());
    EXPECT_STREQ("scp_pik", row->children[5].instance);
    EXPECT_STREQ("NorvexFlashJ3", row->children[14].type);
}

TEST(SystemControlProcessor, ChildrenComeInTableOrderWithTheValuesTheyAreGiven) {
    // Values are compared as the text the child receives. The memory sizes are parameters in KiB
    // that arrive in bytes: the default ROM size of 128 becomes "131072", the ITCRAM's 512 becomes
    // "524288" and the DTCRAM's 256 becomes "262144".
    struct Expect {
        const char* child;
        const char* name;
        const char* value;
    };
    struct Case {
        mfw::Params params;
        std::vector<Expect> expected;
    };
    const char* absent = "<absent>";
    // The second case shows the precedence. The processor's own values are clamped first: a ROM
    // size of 8 is raised to 16 KiB, "16384". ROM.size, ROM.trapwrite and
    // refcounter.base_frequency are set by the processor, so the user's values lose.
    // c0_pik.dynamic_off and the core's master_id are only defaults, so the user's "false" and "5"
    // win, while c1_pik keeps "1".
    const std::vector<Case> cases = {
        {{},
         {{"ROM", "size", "131072"},
          {"ROM", "trapwrite", "1"},
          {"ITCRAM", "size", "524288"},
          {"DTCRAM", "size", "262144"},
          {"AP2SCP_SEC_RAM", "size", "786432"},
          {"securitycontrolunit", "css_version", "195948557"},
          {"securitycontrolunit", "has_icc", "0"},
          {"c0_pik", "num_cores", "4"},
          {"c1_pik", "num_cores", "4"},
          {"cpu_ppu_OrGate", "num_cores", "4"},
          {"c0_tem", "num_cores", "4"},
          {"c1_tem", "core_coefficient", "70"},
          {"c0_pik", "dynamic_off", "1"},
          {"c0_pik", "core_func_ret", "2"},
          {"c0_pik", "cap_clussync", "0"},
          {"qevtrevikm7ct", "master_id", "3"},
          {"qevtrevikm7ct", "NUM_IRQ", "240"},
          {"qevtrevikm7ct", "NUM_MPU_REGION", "8"},
          {"qevtrevikm7ct", "WIC", "0"},
          {"clockWatcher", "diagnostics", "0"},
          {"refcounter", "non_arch_fixed_frequency", "100000000"},
          {"refcounter", "use_real_time", "0"},
          {"refcounter", "cntpidr0123_R", "2645560064"},
          {"refcounter", "base_frequency", "0"},
          {"CS_Counter", "cntcidr0123_C", "233833905"},
          {"CS_Counter", "non_arch_start_at_default", "1"},
          {"proc_n_generic_timer_ref0", "frame_security", "SS"},
          {"scp_addr_tran", "base_addr", "721420288"},
          {"debug_pik", "targetidscp", "129238135"},
          {"debug_pik", "instanceid", "12"},
          {"ku101_uart_scp", "revision", "r1p5"},
          {"clock24MHz", "mul", "24000000"},
          {"reserved_Mem", "warning", "SCP: Access to reserved memory region"},
          {"reserved_Mem", "abort_on_reads", "1"},
          {"scpClkCtrl", "diagnostics", absent},
          {"terminal_uart_aon", "start_telnet", "false"}}},
        // Clamped own values, fixed values over the user's, the user's over re-defaults.
        {{{"scp_rom_size", "8"},
          {"scp_dtc_ram_size", "20000"},
          {"num_cores", "0"},
          {"css_version", "4294967301"},
          {"monitor_clocks", "true"},
          {"diagnostics", "9"},
          {"ROM.trapwrite", "false"},
          {"ROM.size", "4096"},
          {"c0_pik.dynamic_off", "false"},
          {"qevtrevikm7ct.master_id", "5"},
          {"refcounter.base_frequency", "7"},
          {"num_clusters", "1"}},
         {{"ROM", "size", "16384"},
          {"ROM", "trapwrite", "1"},
          {"DTCRAM", "size", "16777216"},
          {"c0_pik", "num_cores", "1"},
          {"c1_tem", "num_cores", "1"},
          {"securitycontrolunit", "css_version", "5"},
          {"clockWatcher", "diagnostics", "1"},
          {"c0_pik", "dynamic_off", "false"},
          {"c1_pik", "dynamic_off", "1"},
          {"qevtrevikm7ct", "master_id", "5"},
          {"refcounter", "base_frequency", "0"},
          {"c1_pik", "core_func_ret", "2"}}},
        {{{"num_cores", "8"}, {"scp_rom_size", "64"}}, {{"c0_pik", "num_cores", "4"}, {"ROM", "size", "65536"}}},
    };
    for (const Case& c : cases) {
        // Each case needs its own build, since the record of received parameters is cleared at the
        // start of every construction and then holds this build's values alone.
        Built b(c.params);
        for (const Expect& e : c.expected)
            EXPECT_EQ(e.value, b.param(e.child, e.name)) << e.child << "." << e.name;
    }
    Built b;
    const static_descriptions::TypeRow* row = static_descriptions::findType("K4TLM_Quorvel_SCP");
    ASSERT_EQ(58u, b.scp->childComponents().size());
    // The description table and the built component must agree child by child, not just in number,
    // because children are created in table order. The placeholder check catches a child whose
    // type has no real model registered, which would otherwise still carry the right name.
    for (uint32_t i = 0; i < row->childCount; ++i) {
        EXPECT_EQ(row->children[i].instance, b.scp->childComponents()[i]->getName()) << i;
        EXPECT_FALSE(gen::isPlaceholder(b.scp->childComponents()[i])) << row->children[i].instance;
    }
    EXPECT_EQ("scpClkCtrl", b.scp->childComponents().front()->getName());
    EXPECT_EQ("tmk1_pik", b.scp->childComponents().back()->getName());
}

TEST(SystemControlProcessor, OwnParametersAreClampedAndKeptIn32Bits) {
    struct Case {
        const char* name;
        const char* given;
        int64_t read;
    };
    // Each row goes to one side of a limit: the ROM size has a floor of 16, the DTCRAM size a
    // ceiling of 16384, diagnostics a ceiling of 4, num_clusters one of 12, and num_cores and
    // core_coefficient a floor of 1. css_version is not clamped but cut to 32 bits: 4294967301 is
    // 2^32 + 5 and reads as 5. A word that is no boolean leaves monitor_clocks at 0.
    const Case cases[] = {{"scp_rom_size", "8", 16},       {"scp_dtc_ram_size", "20000", 16384},
                          {"diagnostics", "9", 4},         {"num_cores", "0", 1},
                          {"css_version", "4294967301", 5}, {"num_clusters", "13", 12},
                          {"monitor_clocks", "maybe", 0},  {"core_coefficient", "0", 1}};
    for (const Case& c : cases) {
        Built b(mfw::Params{{c.name, c.given}});
        EXPECT_EQ(c.read, b.scp->intParameter(c.name)) << c.name << "=" << c.given;
    }
    Built plain;
    EXPECT_EQ(0x0BADF00D, plain.scp->intParameter("css_version"));
    EXPECT_EQ(12, plain.scp->intParameter("num_clusters"));
}

TEST(SystemControlProcessor, ConstructionFailsBeforeAnyChildWhenTheCoreLibraryIsBroken) {
    // The threadsafe style starts the test binary again for each death test instead of only
    // forking. The child then does not inherit a core library this process has already loaded.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char* variant; // null: no library at all
        const char* text;
    };
    // The texts are regular expressions matched against the child's error output. Ending each with
    // "children built: 0" proves the order as well as the failure: the core library is checked
    // before the first child is created.
    const Case cases[] = {
        {"failing_factory", "no licence for QEV_Trevik-M7.*children built: 0"},
        {"wrong_version", "Version mismatch between model and core.*children built: 0"},
        {nullptr, "libqevvkmodel.so.*children built: 0"},
    };
    for (const Case& c : cases) {
        // A fresh process each: the loader keeps the first library it opens.
        const std::string path =
            c.variant ? std::string(VP_BAD_MODELS_DIR) + "/" + c.variant + "/libqevvkmodel.so" : std::string();
        // The path is held in a named string so that the pointer passed here stays valid; a null
        // variant passes a null pointer in place of a path. Exit code 7 is what distinguishes the
        // reported failure from a crash or a normal end.
        EXPECT_EXIT(composition_spies::buildWithBrokenCoreLibrary(c.variant ? path.c_str() : nullptr,
                                                                  "K4TLM_Quorvel_SCP", "scp"),
            testing::ExitedWithCode(7), c.text)
            << (c.variant ? c.variant : "missing");
    }
}

namespace {
// A factory creator is a plain function pointer and can carry no state, so the real creator is
// handed to newEmptyTemperature through this variable.
gen::FactoryCreator gTemperature = nullptr;
// A factory of the temperature model that creates nothing.
struct EmptyFactory : composition_spies::SpyFactory {
    using SpyFactory::SpyFactory;
    mfw::ComponentBase* instantiate(const std::string&, mfw::SimulationContext*, const mfw::Params&) override {
        return nullptr;
    }
};
mfw::ComponentFactory* newEmptyTemperature() { return new EmptyFactory(gTemperature()); }
// Returns an empty text on success and a description otherwise, the convention of the functions
// run through runInOwnProcess. The order matters: prepare() first, so that the usual factories are
// registered; then the existing creator is looked up; only then is the empty one put above it.
// Looked up after that, the creator could be newEmptyTemperature itself, which would call itself
// without end.
std::string buildWithAnEmptyChildFactory() {
    prepare();
    gTemperature = gen::findComponentFactory("Temperature");
    gen::registerComponentFactory("Temperature", &newEmptyTemperature, kTestRank + 1);
    try {
        Built b;
    } catch (const std::exception& e) {
        // The exception alone is not enough: its text must name the child in quotes. Any other
        // message is returned so that the failure shows what was thrown instead.
        return std::string(e.what()).find("'c0_tem'") != std::string::npos ? "" : std::string(e.what()) + "\n";
    }
    return "built without c0_tem\n";
}
} // namespace

// Run in a separate process because the empty Temperature factory stays registered and would break
// every later construction in this one.
TEST(SystemControlProcessor, AChildFactoryThatCreatesNothingFailsTheConstructionWithTheChildsName) {
    composition_spies::runInOwnProcess(&buildWithAnEmptyChildFactory);
}

// ---- ports ----------------------------------------------------------------------------------

TEST(SystemControlProcessor, PublishesItsPortsInOrderAndHidesTheInternalOnes) {
    Built b;
    const auto& ports = b.scp->getPublishedPorts();
    EXPECT_EQ(336u, ports.size()); // and "$control"
    struct Array {
        const char* name;
        unsigned count;
    };
    const Array arrays[] = {
        {"pvbus_m_tmk_apb", 4},   {"pvbus_m_tmk_prof", 4},   {"pvbus_m_tmk_mgr", 4},    {"pvbus_m_tmk_sensor", 4},
        {"cluster_nl2reset", 2},  {"c0_cpunporeset", 4},     {"c1_cpundbgreset", 4},    {"cluster_cryptodisable", 2},
        {"c0_vexa64_rvbar", 4},   {"c1_vx64nvx32", 4},       {"gen_timers_intr", 48},   {"SCP_INTR_H", 12},
        {"SCP_INTR_S", 12},       {"CLUSTER_CLKDIV", 2},     {"CLUSTER1_CORE_CLKEN", 8}, {"pchannel_cl0_core", 4},
        {"pchannel_cl1_core", 4}, {"c0_wakerequest", 4},     {"c1_wakerequest", 4},     {"pll_lock_irq", 8},
        {"pll_unlock_irq", 8},    {"pll_lock", 17},          {"clus_tem_freq_changed", 2}, {"clus_temperature", 2}};
    for (const Array& a : arrays) {
        // Both ends of each array are checked: indexes 0 to count - 1 must be found and index
        // count must not. For pll_lock with 17 elements, pll_lock[16] exists and pll_lock[17]
        // gives null.
        for (unsigned i = 0; i < a.count; ++i)
            EXPECT_NE(nullptr, b.scp->lookupPort(std::string(a.name) + "[" + std::to_string(i) + "]")) << a.name << i;
        EXPECT_EQ(nullptr, b.scp->lookupPort(std::string(a.name) + "[" + std::to_string(a.count) + "]")) << a.name;
    }
    for (const char* name :
         {"mhu_reset", "cntvalueb", "master_clock_in", "clk32k_in", "sys_peri_pvbus_s", "pvbus_m_ext",
          "scp_soc_expansion_pvbus_m", "scp2mcp_pvbus_m", "trusted_watchdog_reset", "SCP2MCP_INTR_NS", "gic_axim_err",
          "GPU_CLKDIV", "PXL_CLKEN", "pchannel_cluster1", "scp_ticks", "poreset", "set_mcp_secure",
          "pxl_pll_unlock_irq", "app_uart1_irq", "tmk_3_failed_access_irq", "tmk_0_combined_ecc_err_irq",
          "sys_powerdown", "scp_freq"})
        EXPECT_NE(nullptr, b.scp->lookupPort(name)) << name;
    // These ports exist inside the component but are not published, so a lookup by name must give
    // null. The tests reach them through accessors instead, such as directResetPort(),
    // corePoreset() and secureFilterControl().
    for (const char* name : {"directreset", "core_poreset", "secure_filter_control", "cluster_pik_manager_control",
                             "mhu_ram_busmapper_control", "rom_busmapper_control", "cs_counter_reset",
                             "addr_tran_pvbus_lo", "tmp_addressmap_control"})
        EXPECT_EQ(nullptr, b.scp->lookupPort(name)) << name;
}

// ---- behaviours -----------------------------------------------------------------------------

TEST(SystemControlProcessor, LifeCycleCallsReachTheChildrenInOrder) {
    // Diagnostics 4 turns on the enter and leave lines that are checked around init.
    Built b(mfw::Params{{"diagnostics", "4"}});
    ResetSinks sinks(b);
    testing::internal::CaptureStdout();
    b.control.init();
    const std::string out = withoutPortLines(testing::internal::GetCapturedStdout());
    EXPECT_NE(std::string::npos, out.find("scp::init() enter\n")) << out;
    // The leave line must be the very last output, not merely present: its last position has to
    // equal the total length less its own length. Output from a child's init therefore has to fall
    // between the enter and leave lines.
    EXPECT_EQ(out.size() - std::string("scp::init() leave\n").size(), out.rfind("scp::init() leave\n")) << out;
    // The list is exact, so besides the order of the two probes it shows that init moves none of
    // the lines the sinks watch.
    EXPECT_EQ((std::vector<std::string>{"tmk0_pik.init", "tmk1_pik.init"}), events());
    events().clear();
    // A level other than 0 is used to show that the value is handed on to the children unchanged,
    // as the "reset 2" entries confirm.
    b.control.reset(2);
    // Its own part first: the core released and running from the reference clock.
    const std::vector<std::string> reset = {"core_poreset Clear", "core_sysreset Clear", "scpClkCtrl.clkSel 0",
                                            "tmk0_pik.reset 2", "tmk1_pik.reset 2"};
    // The first three events are the component's own. After them only repeated clock selects are
    // dropped, and the probes' resets are kept, which leaves five entries and proves that the
    // processor resets itself before its children.
    EXPECT_EQ(reset, ownPart(3, true));
    events().clear();
    b.control.terminate();
    EXPECT_EQ((std::vector<std::string>{"tmk0_pik.terminate", "tmk1_pik.terminate"}), events());
}

TEST(SystemControlProcessor, PoresetDrivesItsFollowersAndPulsesTheCore) {
    using S = mfw::Signal;
    // A step either sets poreset or sends a reset through the control port; in the second kind the
    // level is not used.
    struct Step {
        enum { Level, ControlReset } what;
        S::State level;
        std::vector<std::string> seen;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The behaviour reacts to changes of level only. The component starts at Clear, so a first
    // Clear does nothing, and a repeated Set or Clear does nothing either. A release reaches the
    // thirteen followers but not the core, whose resets were already dropped by the pulse. A
    // control reset does not forget that poreset is Set, so the later Clear still counts as a
    // change.
    const std::vector<Case> cases = {
        {"a first Set acts as after a reset",
         {{Step::Level, S::Set, followers("Set") + kPulse},
          {Step::Level, S::Set, {}},
          {Step::Level, S::Clear, followers("Clear")},
          {Step::Level, S::Clear, {}}}},
        {"a first Clear changes nothing", {{Step::Level, S::Clear, {}}}},
        {"a release after a control reset still reaches the followers",
         {{Step::Level, S::Set, followers("Set") + kPulse},
          {Step::ControlReset, S::Clear, {"core_poreset Clear", "core_sysreset Clear", "scpClkCtrl.clkSel 0"}},
          {Step::Level, S::Clear, followers("Clear")}}},
    };
    for (const Case& c : cases) {
        Built b;
        ResetSinks sinks(b);
        EXPECT_EQ(S::Clear, b.scp->resetLevel()) << c.name;
        Quorvel_Top_NMS::Signal_93 poreset;
        poreset.connectTo(b.scp->directResetPort());
        for (const Step& s : c.steps) {
            events().clear();
            if (s.what == Step::Level) poreset.setValue(s.level);
            else b.control.reset(0);
            // The expected size serves as the count of own events. For the control reset that is
            // 3, and the probes' "reset 0" entries after them are filtered out.
            EXPECT_EQ(s.seen, ownPart(s.seen.size())) << c.name;
        }
    }
}

TEST(SystemControlProcessor, ResetTraceLinesFollowDiagnostics) {
    struct Case {
        const char* diagnostics;
        const char* out;
    };
    // Level 1 reports the pulse only; level 4 also brackets each call. The second Set still enters
    // and leaves at level 4 but prints no pulse line, because the level has not changed.
    const Case cases[] = {
        {"0", ""},
        {"1", "scp::directreset: pulsing Trevik-M7 sysreset & poreset\n"},
        {"4",
         "scp::directreset(Set) enter\nscp::directreset: pulsing Trevik-M7 sysreset & poreset\n"
         "scp::directreset() leave\nscp::directreset(Set) enter\nscp::directreset() leave\n"},
    };
    for (const Case& c : cases) {
        Built b(mfw::Params{{"diagnostics", c.diagnostics}});
        Quorvel_Top_NMS::Signal_93 poreset;
        poreset.connectTo(b.scp->directResetPort());
        testing::internal::CaptureStdout();
        poreset.setValue(mfw::Signal::Set);
        poreset.setValue(mfw::Signal::Set);
        EXPECT_EQ(c.out, withoutPortLines(testing::internal::GetCapturedStdout())) << c.diagnostics;
    }
}

TEST(SystemControlProcessor, SecureFilterPassesSecureAccessesOnly) {
    struct Case {
        const char* diagnostics;
        bool nonSecure;
        bool read;
        uint64_t page;
        bool allowed;
        const char* line;
    };
    // The answer depends on the access's security alone, not on its direction or page. The trace
    // depends on the answer: refusals are printed at levels 1 and 4 but not at 0, while a
    // permission is printed at 3 and not at 2. The page is written in hexadecimal without padding,
    // so page zero appears as "0x0".
    const Case cases[] = {
        {"3", false, false, 0x45400000, true,
         "SCP::secure_filter_control::checkPermission(page_base:0x45400000, write) -> true\n"},
        {"1", true, true, 0x45401000, false,
         "SCP::secure_filter_control::checkPermission(page_base:0x45401000, read) -> false\n"},
        {"2", false, true, 0x45400000, true, ""},
        {"0", true, false, 0x45402000, false, ""},
        {"4", true, false, 0x0, false, "SCP::secure_filter_control::checkPermission(page_base:0x0, write) -> false\n"},
    };
    for (const Case& c : cases) {
        Built b(mfw::Params{{"diagnostics", c.diagnostics}});
        Quorvel_Top_NMS::QFFilterControl_93 filter;
        filter.connectTo(b.scp->secureFilterControl());
        EXPECT_TRUE(filter.isEnabled());
        pv::TransactionAttributes a;
        a.setBit(pv::TransactionAttributes::NON_SECURE, c.nonSecure);
        Request r;
        // Starts as false so that the check after the call proves the filter set it. It must come
        // back true for refused and permitted accesses alike.
        bool flag = false;
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.allowed, filter.checkPermission(&a, c.page, c.read, r, flag)) << c.diagnostics;
        EXPECT_EQ(c.line, withoutPortLines(testing::internal::GetCapturedStdout()));
        EXPECT_TRUE(flag);
    }
}

// Each memory mapper's "control", as the wiring joins it, connects to the processor's port
// for it: the mapper is the initiating end, the processor's port the answering one.
TEST(SystemControlProcessor, EachMappersControlConnectsToTheProcessorsPort) {
    Built b;
    // Both MHU mappers are joined to the same port, so one answering routine decides for the
    // secure and the non-secure RAM. An empty text from the wiring check means the connection was
    // accepted.
    const std::pair<const char*, mfw::Port*> wiring[] = {
        {"scp_rom_busmapper", &b.scp->memoryBusmapperControl(Scp::Rom)},
        {"scp_itcram_busmapper", &b.scp->memoryBusmapperControl(Scp::Itcram)},
        {"scp_dtcram_busmapper", &b.scp->memoryBusmapperControl(Scp::Dtcram)},
        {"MHU_NS_RAM_busmapper", &b.scp->mhuRamBusmapperControl()},
        {"MHU_RAM_busmapper", &b.scp->mhuRamBusmapperControl()},
        {"cluster_pik_manager", &b.scp->clusterPikManagerControl()},
    };
    for (const auto& w : wiring)
        EXPECT_EQ("", composition_spies::mapperControlWiring(b.scp->child(w.first), *w.second)) << w.first;
}

TEST(SystemControlProcessor, MappersGetTheirDecisions) {
    enum Mapper { Cluster, Mhu, Itc, Dtc, RomMap };
    // A decision is the number of the mapper's output, or all ones for an abort. page is the
    // outgoing page expected after the call, and perAccess says whether the answer had to be
    // marked as not to be cached.
    struct Case {
        Mapper mapper;
        mfw::Params params;
        uint64_t address;
        unsigned decision;
        uint64_t page; // ~0: the request's own page is kept
        bool perAccess;
    };
    const uint64_t same = ~uint64_t(0);
    const unsigned abort = 0xFFFFFFFFu;
    // The cluster mapper splits addresses into blocks of 0x20000. 0x2abcd lies in block 1 at
    // offset 0xabcd, so output 1 is chosen and the page becomes 0xa000. 0x40000 is block 2, which
    // aborts with two clusters and is output 2 with the default twelve. In the MHU window the RAM
    // ends at 0x200 inside its page, so that page is decided per access, while 0x45201000 lies in
    // a page wholly outside the RAM and may be cached.
    const std::vector<Case> cases = {
        {Cluster, {{"num_clusters", "2"}}, 0x2abcd, 1, 0xa000, false},
        {Cluster, {{"num_clusters", "2"}}, 0x40000, abort, same, false},
        {Cluster, {}, 0x40000, 2, 0x0, false},
        {Cluster, {}, 0x1fffc, 0, 0x1f000, false},
        {Mhu, {}, 0x452001ff, 0, same, true},
        {Mhu, {}, 0x45200200, 1, same, true},
        {Mhu, {}, 0x45210000, 0, same, true},
        {Mhu, {}, 0x45201000, 1, same, false},
        {Itc, {{"scp_itc_ram_size", "64"}}, 0xffff, 0, same, false},
        {Itc, {{"scp_itc_ram_size", "64"}}, 0x10000, abort, same, false},
        {RomMap, {}, 0x1fffc, 0, same, false},
        {RomMap, {}, 0x20000, abort, same, false},
        {Dtc, {}, 0x3fff8, 0, same, false},
        {Dtc, {}, 0x40000, abort, same, false},
        // A limit inside a page: that page is decided per access.
        {RomMap, {{"scp_rom_size", "17"}}, 0x43fc, 0, same, true},
        {RomMap, {{"scp_rom_size", "17"}}, 0x4400, abort, same, true},
        {RomMap, {{"scp_rom_size", "17"}}, 0x3000, 0, same, false},
    };
    for (const Case& c : cases) {
        Built b(c.params);
        Quorvel_Top_NMS::PVBusMapperControl_93 mapper;
        // Indexed by the Mapper enum, so the entries must stay in the order Cluster, Mhu, Itc,
        // Dtc, RomMap.
        Quorvel_Top_NMS::PVBusMapperControl_93* port[] = {
            &b.scp->clusterPikManagerControl(), &b.scp->mhuRamBusmapperControl(),
            &b.scp->memoryBusmapperControl(Scp::Itcram), &b.scp->memoryBusmapperControl(Scp::Dtcram),
            &b.scp->memoryBusmapperControl(Scp::Rom)};
        mapper.connectTo(*port[c.mapper]);
        Request r;
        r.address = c.address;
        // The request starts with its own page as the outgoing page, which is how a mapper that
        // rewrites nothing is recognised. A ROM of 17 KiB ends at 0x4400, so 0x43fc passes and
        // 0x4400 aborts although both share page 0x4000; that page must not be cached, while page
        // 0x3000 can be.
        r.outgoingPage = c.address & ~uint64_t(0xFFF);
        EXPECT_EQ(c.decision, mapper.remap(r)) << c.mapper << " 0x" << std::hex << c.address;
        EXPECT_EQ(c.page == same ? (c.address & ~uint64_t(0xFFF)) : c.page, r.outgoingPage) << std::hex << c.address;
        EXPECT_EQ(c.perAccess, r.doNotCache) << std::hex << c.address;
    }
}

TEST(SystemControlProcessor, ClusterWarningFollowsDiagnostics) {
    // Levels 2 and 3 sit on either side of the threshold. The access is aborted at both, and only
    // the message to the parent differs.
    for (const char* diagnostics : {"2", "3"}) {
        Built b(mfw::Params{{"num_clusters", "2"}, {"diagnostics", diagnostics}});
        Quorvel_Top_NMS::PVBusMapperControl_93 mapper;
        mapper.connectTo(b.scp->clusterPikManagerControl());
        b.control.init();
        // Messages sent during init are dropped, so the comparison below sees only what the remap
        // caused. The address 0x40000 is the first one past two clusters of 0x20000 each.
        b.messages.clear();
        Request r;
        r.address = 0x40000;
        EXPECT_EQ(0xFFFFFFFFu, mapper.remap(r));
        const std::vector<std::pair<std::string, int>> warned = {
            {"scp:Trying to access Cluster_PIK which doesn't fall in the valid number-of-clusters range\n", 0}};
        EXPECT_EQ(std::string(diagnostics) == "3" ? warned : decltype(warned){}, b.messages) << diagnostics;
    }
}

TEST(SystemControlProcessor, ADebuggersSizeWriteNeverPassesTheMemoryAndRevokesTheRoutes) {
    Built b(mfw::Params{{"scp_itc_ram_size", "64"}});
    // The bring-up calls are made by hand, leaving out interconnect, since the accesses start at
    // the decoder inside the processor.
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    // The core's path: the decoder's ITCRAM window at 0x00800000, its mapper, the RAM.
    PortMaster m(b.childPort("pvbusdecoder", "pvbus_s"));
    const uint64_t itcram = 0x00800000;
    uint32_t v = 0;
    EXPECT_FALSE(m.gen->read32(itcram + 0x10000, &v)) << "first";
    // A successful access just below the limit comes between two refused ones. 64 KiB end at
    // offset 0x10000, so 0xF000 is in the last valid page; the repeated refusal shows that a route
    // remembered for that page does not stretch to the next one.
    ASSERT_TRUE(m.gen->write32(itcram + 0xF000, 0x1234));
    EXPECT_FALSE(m.gen->read32(itcram + 0x10000, &v)) << "second";
    ASSERT_TRUE(m.gen->read32(itcram + 0xF000, &v));
    EXPECT_EQ(0x1234u, v);
    // Larger than the memory built: the bound stays at its size, the field reads back as written.
    int64_t kib = 8192;
    // 0x10000061 is scp_itc_ram_size, in KiB. Three values are then distinguished: the parameter
    // reads back as the 8192 written, the mapper's limit stays at the 0x10000 bytes that were
    // really allocated, and an access beyond that is still refused.
    ASSERT_EQ(0u, b.scp->parameter_write_func(0x10000061, &kib));
    int64_t back = 0;
    EXPECT_EQ(0u, b.scp->parameter_read_func(0x10000061, &back));
    EXPECT_EQ(8192, back);
    EXPECT_EQ(0x10000u, b.scp->memoryLimit(Scp::Itcram));
    EXPECT_FALSE(m.gen->write32(itcram + 0x10000, 0xBAD)) << "a write past the RAM would land on its start";
    ASSERT_TRUE(m.gen->read32(itcram, &v));
    EXPECT_NE(0xBADu, v);
    // Smaller: the cached route of the page at 0xF000 is dropped.
    kib = 32;
    // 32 KiB end at 0x8000. The read at 0xF000 succeeded a moment ago, so it can fail now only if
    // the remembered route was revoked along with the change. 0x7FFC is the last word below the
    // new limit and must still answer.
    ASSERT_EQ(0u, b.scp->parameter_write_func(0x10000061, &kib));
    EXPECT_FALSE(m.gen->read32(itcram + 0xF000, &v));
    EXPECT_TRUE(m.gen->read32(itcram + 0x7FFC, &v));
}

// ---- debug view -----------------------------------------------------------------------------

TEST(SystemControlProcessor, ParametersById) {
    Built b;
    Scp& c = *b.scp;
    // Three outcomes of a name lookup: an empty name gives all ones, a full name gives its id, and
    // an unknown name gives 0. "scp_rom" is only the beginning of scp_rom_size, so it shows that
    // partial names do not match.
    for (const char* name : {"", "scp_rom", "scp_dtc_ram_size"}) {
        const uint32_t want = !*name ? 0xFFFFFFFFu : std::string(name) == "scp_rom" ? 0u : 0x10000060u;
        EXPECT_EQ(want, c.parameter_name_to_id(name)) << name;
        EXPECT_EQ(want, c.parameter_lookup_func(name)) << name;
    }
    int64_t v = 0;
    EXPECT_EQ(0u, c.parameter_read_func(0x1000005f, &v));
    EXPECT_EQ(0x0BADF00D, v);
    // A boolean is stored as 0 or 1, so writing 2 to monitor_clocks reads back as 1.
    v = 2;
    EXPECT_EQ(0u, c.parameter_write_func(0x1000005a, &v));
    EXPECT_EQ(0u, c.parameter_read_func(0x1000005a, &v));
    EXPECT_EQ(1, v);
    // Only the low 32 bits reach the field: 0x700000040 written to scp_rom_size reads back as
    // 0x40.
    v = 0x700000040;
    EXPECT_EQ(0u, c.parameter_write_func(0x10000062, &v));
    EXPECT_EQ(0u, c.parameter_read_func(0x10000062, &v));
    EXPECT_EQ(0x40, v);
    testing::internal::CaptureStdout();
    // The null pointer is tested before the id. The call returns 3 rather than 1, and the expected
    // output holds no line for 0x12345678. The id errors that follow return 1 and print one line
    // each.
    EXPECT_EQ(3u, c.parameter_read_func(0x12345678, nullptr));
    EXPECT_EQ(1u, c.parameter_read_func(0, &v));
    EXPECT_EQ(1u, c.parameter_write_func(0x10000003, &v));
    std::string text = "x";
    // diagnostics is a number, so writing a string to its id is refused as an undefined parameter
    // although the id itself exists.
    EXPECT_EQ(1u, c.parameter_write_string_func(0x10000000, &text));
    EXPECT_EQ("error: Component__K4TLM_Quorvel_SCP::parameter_read_func: undefined parameter id '0x00000000'\n"
              "error: Component__K4TLM_Quorvel_SCP::parameter_write_func: undefined parameter id '0x10000003'\n"
              "error: Component__K4TLM_Quorvel_SCP::parameter_write_string_func: undefined parameter id "
              "'0x10000000'\n",
              withoutPortLines(testing::internal::GetCapturedStdout()));
}

TEST(SystemControlProcessor, DebugViewListsItselfAndItsChildren) {
    Built b;
    Scp& c = *b.scp;
    // Terminate before configure releases nothing and still reaches the children.
    b.control.terminate();
    EXPECT_EQ((std::vector<std::string>{"tmk0_pik.terminate", "tmk1_pik.terminate"}), events());
    EXPECT_EQ("1.0", b.control.getProperty("version"));
    EXPECT_EQ("K4TLM_Quorvel_SCP", b.control.getProperty("component_name"));
    EXPECT_EQ("", b.control.getProperty("component_type"));
    EXPECT_EQ("", b.control.getProperty("description"));
    EXPECT_EQ("", b.control.getProperty("no_such_property"));
    // A previous value is put in first to show that a failed lookup empties the caller's string as
    // well as returning an error.
    std::string value = "stale";
    EXPECT_NE(vrtapi::HUVE_STATUS_OK, c.huveGetProperty("no_such_property", value));
    EXPECT_EQ("", value);

    b.control.configure({{"ROM.anything", "1"}});
    ASSERT_NE(nullptr, c.debugObject());
    EXPECT_TRUE(c.debugObject()->isInitialized());
    mfw::MFWControlProtocol::HUVEMap map;
    // The map is filled without overwriting keys it already has, and a null value counts as
    // present. The processor's own key is the prefix plus its instance name, "top.scp".
    map["top.scp.ROM"] = nullptr; // a key the caller holds keeps its value
    b.control.populateHUVEMap(map, "top.");
    EXPECT_EQ(c.debugObject(), map["top.scp"]);
    EXPECT_EQ(nullptr, map["top.scp.ROM"]);
    for (const char* key : {"top.scp.qevtrevikm7ct", "top.scp.ITCRAM", "top.scp.ku101_uart_scp",
                            "top.scp.terminal_uart_aon", "top.scp.scp_pik"})
        EXPECT_EQ(1u, map.count(key)) << key;
    // A filtered child's parameters are reached through its filter.
    EXPECT_NE(nullptr, c.parameterProxy("ROM"));
    EXPECT_EQ(nullptr, c.parameterProxy("scpClkCtrl"));

    mfw::MFWControlProtocol::HUVEMap plain;
    b.control.populateHUVEMap(plain, "");
    // The map holds the ROM's own object; a debugger lists it through the proxy kept as its
    // view: the parameters the SCP sets itself are not listed.
    auto* own = dynamic_cast<vrtapi::HUVE*>(plain["scp.ROM"]);
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(c.parameterProxy("ROM")->getTarget(), own);
    vrtapi::HUVE* rom = vrtapi::parameterViewOf(own);
    // Both sides are brought to the same base type before they are compared, because with several
    // bases the address of an object can differ from that of its HUVE part.
    EXPECT_EQ(static_cast<vrtapi::HUVE*>(c.parameterProxy("ROM")), rom);
    std::vector<vrtapi::HUVEParameterInfo_t> infos(64);
    uint32_t listed = 0;
    // Room for 64 entries is offered and listed receives the number filled in. Only three remain
    // visible: size and trapwrite, which the processor sets on the ROM itself, are held back by
    // the filter.
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, rom->HUVEGetParameters(0, 64, &listed, infos.data()));
    std::vector<std::string> romNames;
    for (uint32_t i = 0; i < listed; ++i) romNames.push_back(infos[i].name);
    EXPECT_EQ((std::vector<std::string>{"diagnostics", "model_blocklock", "unphysical_writes"}), romNames);
    // An unfiltered child is published as itself.
    ASSERT_EQ(1u, plain.count("scp.scpClkCtrl"));
    EXPECT_NE(nullptr, plain["scp.scpClkCtrl"]);
    EXPECT_EQ(gen::findChildHUVE("scp.scpClkCtrl", plain), dynamic_cast<vrtapi::HUVE*>(plain["scp.scpClkCtrl"]));
    vrtapi::HUVE* huve = gen::findChildHUVE("scp", plain);
    ASSERT_NE(nullptr, huve);
    // "ETFR" sits in a pseudo-register group and is marked as having side effects.
    composition_spies::expectOnlyFeaturesRegister(huve);
    vrtapi::HUVEReg_t reg;
    uint32_t n = 0;
    reg.regNumber = static_cast<uint32_t>(c.extendedFeaturesRegisterId());
    // The byte is given a non-zero value so that the zero read below must come from the register:
    // with no features appended the text is empty and only its terminator is written.
    reg.bytes[0] = 'x';
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegRead(1, &reg, &n, 1));
    EXPECT_EQ(0, reg.bytes[0]);
    c.appendExtendedTargetFeatures("feat");
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegRead(1, &reg, &n, 1));
    // Five bytes are compared for a four-letter text, so the terminating zero is checked too.
    EXPECT_EQ(0, std::memcmp(reg.bytes, "feat", 5));
    vrtapi::HUVEParameterInfo_t info;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEGetParameterInfo("scp_dtc_ram_size", &info));
    EXPECT_EQ(0x10000060u, info.id);

    events().clear();
    // Terminate after configure releases what configure created: the debug object, the map of
    // debug objects and the parameter filters. Pointers taken from these earlier in the test must
    // not be used past this call.
    b.control.terminate();
    EXPECT_EQ(nullptr, c.debugObject());
    EXPECT_TRUE(c.ownDebugMap().empty());
    EXPECT_EQ(nullptr, c.parameterProxy("ROM"));
}

// ---- wiring ---------------------------------------------------------------------------------

namespace {


// How many reserved-memory warnings have reached scp's parent.
std::size_t reservedWarnings(Built& b) {
    // Both the text and the severity, 0, must match. Messages pile up over the life of a Built, so
    // tests take this count before an access and compare it afterwards.
    std::size_t n = 0;
    for (const auto& m : b.messages)
        if (m.first.find("SCP: Access to reserved memory region") != std::string::npos && m.second == 0) ++n;
    return n;
}

// Built, configured, initialised and reset, as the compute subsystem brings it up.
struct Running : Built {
    // The order is the life cycle the component expects: parameters first, then init, then
    // interconnect, and reset last. Accesses through the bus are made only after all four.
    explicit Running(mfw::Params params = {}) : Built(std::move(params)) {
        control.configure({});
        control.init();
        control.interconnect();
        control.reset(0);
    }
};

} // namespace

TEST(SystemControlProcessorWiring, EveryRowIsMadeWithoutALookupFailure) {
    // Construction is where the connections are made, and a failed lookup reports itself on
    // standard output. The text is therefore captured around the build itself.
    testing::internal::CaptureStdout();
    Built b;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, out.find("findPort() failed")) << out;
    const compositions::ConnectionReport& r = b.scp->connectionReport();
    // rows counts the connections described and made those that succeeded, so equality means that
    // no row was skipped. The range counts below then fix how many address ranges each of the
    // three decoders received.
    EXPECT_EQ(r.rows, r.made);
    EXPECT_TRUE(r.placeholderMisses.empty());
    EXPECT_EQ(3u, r.madeByGroup.size());
    auto* core = dynamic_cast<pv::BusDecoder*>(b.scp->child("pvbusdecoder"));
    auto* common = dynamic_cast<pv::BusDecoder*>(b.scp->child("common_decoder"));
    auto* app = dynamic_cast<pv::BusDecoder*>(b.scp->child("app_pvbusdecoder"));
    ASSERT_TRUE(core && common && app);
    EXPECT_EQ(47u, core->rangeCount());
    EXPECT_EQ(7u, common->rangeCount());
    EXPECT_EQ(7u, app->rangeCount());
}

TEST(SystemControlProcessorWiring, TheCoresMapAsTabled) {
    Running b;
    // Each Exit ends one outgoing port and records the addresses that arrive there. Together they
    // show both which way an access leaves and how its address was rewritten.
    Exit expansion(*b.scp->lookupPort("scp_soc_expansion_pvbus_m")), ext(*b.scp->lookupPort("pvbus_m_ext")),
        mcp(*b.scp->lookupPort("scp2mcp_pvbus_m")), prof1(*b.scp->lookupPort("pvbus_m_tmk_prof[1]")),
        apb3(*b.scp->lookupPort("pvbus_m_tmk_apb[3]"));
    PortMaster core(b.childPort("exclusive_squasher", "pvbus_s"));
    struct Case {
        uint64_t address;
        bool write;
        bool done;
        bool warned;
        Exit* exit;       // the outgoing port it leaves on, or null
        uint64_t leaves;  // the address seen there
    };
    // An abort with a warning means reserved memory; an abort without one comes from a mapper's
    // limit or a decoder's gap. Addresses leaving on a port may be rebased: 0x4e130004 arrives as
    // 0x4 and 0x48001000 as 0x1000, while 0x30000000 leaves unchanged on the same expansion port.
    // On pvbus_m_ext, 0x60001000 has 0x20000000 taken off and 0xcb000000 has 0xa0000000 taken off.
    const Case cases[] = {
        {0x0001fffc, false, true, false, nullptr, 0},      // ROM
        {0x00020000, false, false, false, nullptr, 0},     // past the default ROM size
        {0x00800000, true, true, false, nullptr, 0},       // ITCRAM
        {0x00880000, false, false, false, nullptr, 0},     // past it
        {0x44003000, false, false, true, nullptr, 0},      // reserved
        {0x44130000, false, false, false, nullptr, 0},     // common_decoder's gap
        {0x44006000, false, true, false, nullptr, 0},      // watchdog
        {0x452001fc, true, true, false, nullptr, 0},       // shared RAM
        {0x45200200, true, false, true, nullptr, 0},       // the rest of its page is reserved
        {0x45210000, true, true, false, nullptr, 0},       // the next page's RAM
        {0x45400000, true, true, false, nullptr, 0},       // secure RAM, no filter on this path
        {0x50080010, false, true, false, nullptr, 0},      // c1_pik
        {0x500a0000, false, false, false, nullptr, 0},     // no third cluster block
        {0x4e130004, false, true, false, &prof1, 0x4},
        {0x4e300008, true, true, false, &apb3, 0x8},
        {0x4e040000, false, false, true, nullptr, 0},
        {0x48001000, false, true, false, &expansion, 0x1000},
        {0x30000000, false, true, false, &expansion, 0x30000000},
        {0xcb000000, false, true, false, &ext, 0x2b000000}, // translation off
        {0x60001000, false, true, false, &ext, 0x40001000},
        {0x45610040, true, true, false, &mcp, 0x45610040},
        {0xe0000000, false, false, true, nullptr, 0},
        {0x100000000, false, false, true, nullptr, 0},     // the catch-all's last address
    };
    for (const Case& c : cases) {
        // Warnings and recorded addresses accumulate over the rows, so each row is judged by the
        // difference it makes. A row without an exit has no recorded address to compare.
        const std::size_t warnings = reservedWarnings(b);
        const std::size_t seen = c.exit ? c.exit->seen.size() : 0;
        uint32_t v = 0;
        // The value written carries the low half of its address, so a store that lands elsewhere
        // can be noticed. 0x452001fc gets 0x5A5A01FC, which is read back after the loop.
        const bool done = c.write ? core.gen->write32(c.address, 0x5A5A0000u | uint32_t(c.address & 0xFFFF))
                                  : core.gen->read32(c.address, &v);
        EXPECT_EQ(c.done, done) << std::hex << c.address;
        EXPECT_EQ(c.warned ? warnings + 1 : warnings, reservedWarnings(b)) << std::hex << c.address;
        if (c.exit) {
            ASSERT_EQ(seen + 1, c.exit->seen.size()) << std::hex << c.address;
            EXPECT_EQ(c.leaves, c.exit->seen.back()) << std::hex << c.address;
        }
    }
    // The shared RAM holds what the core wrote, at the address it wrote.
    uint32_t v = 0;
    ASSERT_TRUE(core.gen->read32(0x452001fc, &v));
    EXPECT_EQ(0x5A5A01FCu, v);
    // c1_pik answers at its own offset 0x10.
    PortMaster direct(b.childPort("c1_pik", "pvbus_s"));
    // The two start with different values, so two reads that filled in nothing could not pass as
    // equal.
    uint32_t mine = 1, theirs = 2;
    ASSERT_TRUE(core.gen->read32(0x50080010, &mine));
    ASSERT_TRUE(direct.gen->read32(0x10, &theirs));
    EXPECT_EQ(theirs, mine);
    // An exclusive store reaches the DTCRAM as an ordinary store.
    core.gen->setExclusive(true);
    EXPECT_TRUE(core.gen->write32(0x20000010, 0xE5C1));
    core.gen->setExclusive(false);
    ASSERT_TRUE(core.gen->read32(0x20000010, &v));
    EXPECT_EQ(0xE5C1u, v);
}

// The two placeholder blocks of the memory controllers' kits answer at their own windows, each
// at its own offset, and warn once per direction under their own names.
TEST(SystemControlProcessorWiring, ThePlaceholderBlocksAnswerAtTheirWindows) {
    Running b;
    PortMaster core(b.childPort("exclusive_squasher", "pvbus_s"));
    // Returns the messages that begin with one block's name, so the two blocks are counted apart
    // even though their messages reach the same parent.
    auto warnings = [&b](const std::string& prefix) {
        std::vector<std::string> w;
        for (const auto& m : b.messages)
            if (m.first.compare(0, prefix.size(), prefix) == 0) w.push_back(m.first);
        return w;
    };
    const std::string once = " The 'warn_once' parameter is set, so subsequent warnings will be suppressed.\n";
    struct Case {
        const char* name;
        uint64_t base;
    };
    for (const Case& c : {Case{"tmk0_pik", 0x50600000}, Case{"tmk1_pik", 0x50610000}}) {
        const std::string who = std::string(c.name) + ": ";
        uint32_t v = 0xFFFFFFFF;
        // v is preset to all ones so that the zero must come from the block. The access at base +
        // 0xFFC8 is reported as 0x000000ffc8, which shows that the block sees its own offset and
        // not the core's address.
        ASSERT_TRUE(core.gen->read32(c.base + 0xFFC8, &v)) << c.name;
        EXPECT_EQ(0u, v) << c.name;
        ASSERT_TRUE(core.gen->read32(c.base + 0x10, &v)) << c.name;
        ASSERT_TRUE(core.gen->write32(c.base + 0x24, 0xC0DE)) << c.name;
        ASSERT_TRUE(core.gen->write32(c.base + 0x28, 0xC0DF)) << c.name;
        // Two reads and two writes were made, but exactly two warnings are expected, one for the
        // first read and one for the first write. The reported offset and data are those of the
        // first access in each direction.
        EXPECT_EQ((std::vector<std::string>{
                      who + "read access to defined APB interface at 0x000000ffc8 not implemented in model." + once,
                      who + "write of 0x0000c0de to defined APB interface at 0x0000000024 not implemented in model." +
                          once}),
                  warnings(who));
    }
}

// scp_pik's ADDR_TRANS turns the translator on: the window at base_addr leaves with the upper
// address bits it names; a write with the enable bit clear turns it off again.
TEST(SystemControlProcessorWiring, AddressTranslationRewritesTheExternalWindow) {
    Running b;
    Exit ext(*b.scp->lookupPort("pvbus_m_ext"));
    PortMaster core(b.childPort("exclusive_squasher", "pvbus_s"));
    struct Case {
        uint32_t addrTrans;  // written to scp_pik's ADDR_TRANS before the access, or ~0u for none
        uint64_t address;    // the core's address
        uint64_t leaves;     // the address seen on pvbus_m_ext
    };
    // With 0x10123, bit 16 enables translation and the low sixteen bits become address bits 39:24.
    // 0xcb012344 first turns into 0x2b012344, inside the window at 0x2b000000; bits 19:16 and 11:0
    // are kept, giving 0x123000000 + 0x010344 = 0x123010344. 0x6b012344 turns into 0x4b012344,
    // which lies outside the window and so leaves without translation.
    const Case cases[] = {
        {~0u, 0xcb012344, 0x2b012344},        // off after reset
        {0x10123, 0xcb012344, 0x123010344},   // the window, low half: bits 15:12 stay behind
        {~0u, 0xcb0ffffc, 0x1230f0ffc},       // the window's last word
        {~0u, 0x6b012344, 0x4b012344},        // the high half never reaches the window
        {~0u, 0xcb100000, 0x2b100000},        // past block_size
        {~0u, 0xcaffff00, 0x2affff00},        // below base_addr
        {0x1ffff, 0xcb000008, 0xffff000008},  // all sixteen bits
        {0x00123, 0xcb012344, 0x2b012344},    // enable bit clear
    };
    for (const Case& c : cases) {
        // A row marked ~0u writes nothing and runs under the setting of the rows before it, so the
        // rows depend on their order.
        if (c.addrTrans != ~0u) {
            ASSERT_TRUE(core.gen->write32(0x50000034, c.addrTrans));
        }
        const std::size_t seen = ext.seen.size();
        uint32_t v = 0;
        ASSERT_TRUE(core.gen->read32(c.address, &v)) << std::hex << c.address;
        ASSERT_EQ(seen + 1, ext.seen.size()) << std::hex << c.address;
        EXPECT_EQ(c.leaves, ext.seen.back()) << std::hex << c.address;
    }
    // The register keeps the sixteen address bits even though the enable bit is clear: the last
    // value written, 0x00123, reads back whole.
    uint32_t v = 0;
    ASSERT_TRUE(core.gen->read32(0x50000034, &v));
    EXPECT_EQ(0x00123u, v);
}

TEST(SystemControlProcessorWiring, TheCatchAllEndsAt0x100000000) {
    Running b;
    PortMaster core(b.childPort("exclusive_squasher", "pvbus_s"));
    uint8_t byte = 0;
    // A single byte is read because the reserved range includes the address 0x100000000 itself but
    // nothing beyond it.
    EXPECT_FALSE(core.gen->read8(0x100000000ull, &byte));
    EXPECT_EQ(1u, reservedWarnings(b)) << "the catch-all's last byte is reserved memory";
    uint32_t v = 0;
    EXPECT_FALSE(core.gen->read32(0x100000004ull, &v));
    EXPECT_EQ(1u, reservedWarnings(b)) << "past it, an access aborts without a warning";
}

TEST(SystemControlProcessorWiring, SizesAndClusterCountChangeTheMap) {
    struct Case {
        mfw::Params params;
        uint64_t address;
        bool done;
    };
    // Sizes are in KiB. 8192 is 0x800000 bytes, so the ROM then reaches up to 0x007ffffc, just
    // below the ITCRAM; 16384 is 0x1000000 bytes, which puts the DTCRAM's last word at 0x20fffffc.
    // With one cluster the block at 0x50060000 still answers, while the next one, 0x20000 further
    // on, does not.
    const std::vector<Case> cases = {
        {{{"scp_rom_size", "8192"}}, 0x00020000, true},
        {{{"scp_rom_size", "8192"}}, 0x007ffffc, true},
        {{{"scp_itc_ram_size", "512"}}, 0x0087fffc, true},
        {{{"num_clusters", "1"}}, 0x50080010, false},
        {{{"num_clusters", "1"}}, 0x50060010, true},
        {{{"scp_dtc_ram_size", "16384"}}, 0x20fffffc, true},
    };
    for (const Case& c : cases) {
        Running b(c.params);
        PortMaster core(b.childPort("exclusive_squasher", "pvbus_s"));
        uint32_t v = 0;
        EXPECT_EQ(c.done, core.gen->read32(c.address, &v)) << std::hex << c.address;
    }
}

TEST(SystemControlProcessorWiring, TheApplicationProcessorsSide) {
    Running b;
    PortMaster ap(*b.scp->lookupPort("sys_peri_pvbus_s"));
    PortMaster core(b.childPort("exclusive_squasher", "pvbus_s"));
    struct Case {
        uint64_t address;
        bool nonSecure;
        bool write;
        bool done;
    };
    // The rows run in order on one processor. The secure write of 0xA9 to 0x45400010 is the one
    // that must stay in the RAM, and the non-secure accesses after it must be refused. The
    // non-secure RAM at 0x45200010 takes the same kind of write without a filter in its way.
    const Case cases[] = {
        {0x2a420000, false, false, true},  // securitycontrolunit
        {0x2a430000, true, false, true},   // refcounter control frame
        {0x2a800000, true, false, true},   // refcounter read frame
        {0x45400010, false, true, true},   // secure RAM, secure
        {0x45400010, true, true, false},   // refused by secure_filter
        {0x45400014, true, false, false},
        {0x45200010, true, true, true},    // non-secure RAM
        {0x45000000, true, false, true},   // scp_mhu0
        {0x44100000, true, false, true},   // proc_n_generic_timer_ref0 control frame
        {0x50000000, false, false, false}, // not on this side
        {0x00000000, false, false, false},
    };
    for (const Case& c : cases) {
        ap.gen->setNonSecure(c.nonSecure);
        uint32_t v = 0;
        const bool done = c.write ? ap.gen->write32(c.address, 0xA9) : ap.gen->read32(c.address, &v);
        EXPECT_EQ(c.done, done) << std::hex << c.address << (c.nonSecure ? " non-secure" : " secure");
    }
    // Both sides share the RAMs; the core's non-secure access to the secure window passes.
    uint32_t v = 0;
    // The filter stands only on the application processors' path. The core, although marked
    // non-secure here, reads the 0xA9 they stored, which proves both the shared memory and the
    // unfiltered route.
    core.gen->setNonSecure(true);
    ASSERT_TRUE(core.gen->read32(0x45400010, &v));
    EXPECT_EQ(0xA9u, v);
    // The security control unit answers the application processors only.
    PortMaster scu(b.childPort("securitycontrolunit", "pvbus_s"));
    // Preset to different values so that equality can come only from two real reads of the same
    // register, one through the application side and one at the unit's own port.
    uint32_t viaAp = 1, direct = 2;
    ap.gen->setNonSecure(false);
    ASSERT_TRUE(ap.gen->read32(0x2a420000, &viaAp));
    ASSERT_TRUE(scu.gen->read32(0, &direct));
    EXPECT_EQ(direct, viaAp);
}

// The secure filter asks with the page of the access the application processors make.
TEST(SystemControlProcessorWiring, PermissionTracesNameThePageTheFilterAsksFor) {
    // The same thresholds as in the direct test of the filter, now seen through the whole path.
    // The line holds the base of the 4 KiB page, not the address: 0x45401ffc is reported as
    // 0x45401000.
    struct Case {
        const char* diagnostics;
        uint64_t address;
        bool nonSecure;
        bool write;
        bool done;
        const char* line;
    } cases[] = {
        {"3", 0x45400010, false, true, true,
         "SCP::secure_filter_control::checkPermission(page_base:0x45400000, write) -> true\n"},
        {"1", 0x45401ffc, true, false, false,
         "SCP::secure_filter_control::checkPermission(page_base:0x45401000, read) -> false\n"},
        {"2", 0x45400010, false, false, true, ""},
        {"0", 0x45400010, true, true, false, ""},
    };
    for (const Case& c : cases) {
        Running b(mfw::Params{{"diagnostics", c.diagnostics}});
        PortMaster ap(*b.scp->lookupPort("sys_peri_pvbus_s"));
        ap.gen->setNonSecure(c.nonSecure);
        uint32_t v = 0;
        // The capture starts after the bring-up, so only text caused by this one access is
        // compared.
        testing::internal::CaptureStdout();
        const bool done = c.write ? ap.gen->write32(c.address, 0xA9) : ap.gen->read32(c.address, &v);
        EXPECT_EQ(c.line, withoutPortLines(testing::internal::GetCapturedStdout())) << std::hex << c.address;
        EXPECT_EQ(c.done, done) << std::hex << c.address;
    }
}

namespace {

// The core double: records its reset and interrupt inputs and offers its two bus masters.
class RecordingCore : public composition_spies::Double {
public:
    // The 240 interrupt inputs match the NUM_IRQ value that the processor gives its core. Each
    // port gets its recording handler before it is published, so no line can be connected while it
    // is still unrecorded.
    RecordingCore(const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : Double("QEVTrevikM7CT", name, c, p), bus(std::string(name) + ".pvbus", c), ahbp(std::string(name) + ".ahbp", c) {
        for (unsigned i = 0; i < 240; ++i) record("intisr[" + std::to_string(i) + "]", intisr[i]);
        record("intnmi", intnmi);
        record("poreset", poreset);
        record("sysreset", sysreset);
        for (unsigned i = 0; i < 240; ++i) publishPortArrayElement("intisr", &intisr[i], i);
        publishPort("intnmi", &intnmi);
        publishPort("poreset", &poreset);
        publishPort("sysreset", &sysreset);
        publishPort("pvbus_m", &bus.pvbus_m);
        publishPort("ahbp_m", &ahbp.pvbus_m);
        reapplyParameters();
    }
    Quorvel_Top_NMS::Signal_93 intisr[240], intnmi, poreset, sysreset;
    pv::BusMaster bus, ahbp;

private:
    // The prefix "core." sets these entries apart from those of the line sinks, and later checks
    // pick out the core's events by it.
    static void record(const std::string& label, Quorvel_Top_NMS::Signal_93& port) {
        port.setValue.bindFunction([label](mfw::Signal::State s) {
            events().push_back("core." + label + (s == mfw::Signal::Set ? " Set" : " Clear"));
        });
    }
};
mfw::ComponentFactory* newRecordingCore() { return new gen::ComponentFactoryClass<RecordingCore>("QEVTrevikM7CT"); }

// The source of an interrupt: one of scp's inputs, or a child's output.
struct Source {
    // A null child means the port is looked up on the processor itself; otherwise it is the named
    // child's output. line is the core input on which the event must arrive.
    const char* child; // null: scp's own input
    const char* port;
    const char* line;
};

// Returns all deviations as one text and an empty text if there are none. The recording core is
// registered one rank above the usual test factories and stays registered, which is why the
// function runs in its own process.
std::string interruptLines() {
    prepare();
    gen::registerComponentFactory("QEVTrevikM7CT", &newRecordingCore, kTestRank + 1);
    Running b;
    if (!dynamic_cast<RecordingCore*>(b.scp->child("qevtrevikm7ct"))) return "the core is not the double\n";
    // Some lines have several sources: core_ppu_irq[3] of c1_pik and core_ppu_irq[0] of c0_pik
    // both arrive on intisr[50]. Each source is returned to Clear before the next is tried, so a
    // shared line shows both edges every time.
    const Source sources[] = {
        {nullptr, "gic_ecc_fatal", "intisr[39]"},
        {nullptr, "gic_axim_err", "intisr[40]"},
        {nullptr, "generic_watchdog_WS0_irq", "intisr[44]"},
        {nullptr, "generic_watchdog_WS1_irq", "intisr[45]"},
        {nullptr, "trusted_watchdog_WS0_irq", "intisr[46]"},
        {nullptr, "trusted_watchdog_WS1_irq", "intisr[47]"},
        {nullptr, "app_uart_irq", "intisr[48]"},
        {nullptr, "app_uart1_irq", "intisr[49]"},
        {nullptr, "pll_lock_irq[7]", "intisr[55]"},
        {nullptr, "pll_unlock_irq[0]", "intisr[57]"},
        {nullptr, "SCP2MCP_INTR_NS", "intisr[84]"},
        {nullptr, "SCP2MCP_INTR_S", "intisr[85]"},
        {nullptr, "dpu_ppu_irq", "intisr[136]"},
        {nullptr, "gpu_ppu_irq", "intisr[137]"},
        {nullptr, "mcp_ws1_reset_in", "intisr[139]"},
        {nullptr, "sys_pll_lock_irq", "intisr[140]"},
        {nullptr, "sys_pll_unlock_irq", "intisr[141]"},
        {nullptr, "int_pll_lock_irq", "intisr[142]"},
        {nullptr, "int_pll_unlock_irq", "intisr[143]"},
        {nullptr, "dpu_pll_lock_irq", "intisr[144]"},
        {nullptr, "dpu_pll_unlock_irq", "intisr[145]"},
        {nullptr, "gpu_pll_lock_irq", "intisr[146]"},
        {nullptr, "gpu_pll_unlock_irq", "intisr[147]"},
        {nullptr, "pxl_pll_lock_irq", "intisr[148]"},
        {nullptr, "pxl_pll_unlock_irq", "intisr[149]"},
        {nullptr, "tmk_pll_lock_irq", "intisr[174]"},
        {nullptr, "tmk_pll_unlock_irq", "intisr[175]"},
        {nullptr, "tmk_0_combined_err_oflow_irq", "intisr[181]"},
        {nullptr, "tmk_0_combined_ecc_err_irq", "intisr[182]"},
        {nullptr, "tmk_0_failed_access_irq", "intisr[185]"},
        {nullptr, "tmk_1_combined_err_oflow_irq", "intisr[188]"},
        {nullptr, "tmk_1_combined_ecc_err_irq", "intisr[189]"},
        {nullptr, "tmk_1_failed_access_irq", "intisr[192]"},
        {nullptr, "tmk_2_combined_err_oflow_irq", "intisr[195]"},
        {nullptr, "tmk_2_combined_ecc_err_irq", "intisr[196]"},
        {nullptr, "tmk_2_failed_access_irq", "intisr[199]"},
        {nullptr, "tmk_3_combined_err_oflow_irq", "intisr[202]"},
        {nullptr, "tmk_3_combined_ecc_err_irq", "intisr[203]"},
        {nullptr, "tmk_3_failed_access_irq", "intisr[206]"},
        {"plovk_watchdog", "irq_out", "intnmi"},
        {"GenericTimerRef", "cntpsirq[0]", "intisr[33]"},
        {"ku101_uart_scp", "intr", "intisr[42]"},
        {"c1_pik", "core_ppu_irq[3]", "intisr[50]"},
        {"c0_pik", "core_ppu_irq[0]", "intisr[50]"},
        {"c1_pik", "cluster_ppu_irq", "intisr[54]"},
        {"scp_mhu1", "CPU_INTR_H", "intisr[82]"},
        {"scp_mhu0", "CPU_INTR_S", "intisr[83]"},
        {"proc_n_generic_timer_ref0", "cntpsirq[1]", "intisr[90]"},
    };
    std::string errors;
    for (const Source& s : sources) {
        Quorvel_Top_NMS::Signal_93 source;
        mfw::Port* p = s.child ? b.scp->child(s.child)->lookupPort(s.port) : b.scp->lookupPort(s.port);
        // A source that cannot be found or connected is noted and skipped, so one wrong name does
        // not hide the results of the remaining rows.
        if (!p || !source.connectTo(*p)) {
            errors += std::string("no source ") + s.port + "\n";
            continue;
        }
        events().clear();
        source.setValue(mfw::Signal::Set);
        source.setValue(mfw::Signal::Clear);
        const std::vector<std::string> expected = {"core." + std::string(s.line) + " Set",
                                                   "core." + std::string(s.line) + " Clear"};
        // The whole log must consist of the two edges on the one expected line. An interrupt that
        // also reached a second input, or that was driven twice, fails the row and has its events
        // listed.
        if (events() != expected) {
            errors += std::string(s.child ? s.child : "scp") + "." + s.port + ":";
            for (const std::string& l : events()) errors += " " + l;
            errors += "\n";
        }
    }
    // The core's peripheral port reaches only the reserved-memory catcher.
    auto* core = dynamic_cast<RecordingCore*>(b.scp->child("qevtrevikm7ct"));
    std::unique_ptr<pv::TransactionGenerator> ahbp(core->ahbp.control.createTransactionGenerator());
    // The first two addresses are the ROM and the UART on the core's main bus. Here they must fail
    // and raise one warning each, which proves that the peripheral port does not share the main
    // decoder.
    for (uint64_t address : {0x0ull, 0x44002000ull, 0x45000000ull, 0xe0000000ull}) {
        const std::size_t before = reservedWarnings(b);
        uint32_t v = 0;
        if (ahbp->read32(address, &v) || reservedWarnings(b) != before + 1)
            errors += "ahbp_m at " + std::to_string(address) + " is not reserved\n";
    }
    return errors;
}

} // namespace

TEST(SystemControlProcessorWiring, EachInterruptArrivesOnItsLine) {
    composition_spies::runInOwnProcess(&interruptLines);
}

namespace {

// An event that did not occur gets the largest possible index and so sorts behind every recorded
// one. The caller also compares with that value directly to detect an absent event.
std::size_t indexOf(const std::string& event) {
    auto it = std::find(events().begin(), events().end(), event);
    return it == events().end() ? ~std::size_t(0) : std::size_t(it - events().begin());
}

std::string resetsAndConfiguration() {
    prepare();
    gen::registerComponentFactory("QEVTrevikM7CT", &newRecordingCore, kTestRank + 1);
    Built b;
    std::vector<std::unique_ptr<LineSink>> sinks;
    // Two clusters with seven arrays of four lines make 56 names. They get line sinks first; the
    // eight reset vector names are added only afterwards, because those ports carry 64-bit values
    // and need another kind of sink.
    std::vector<std::string> perCore;
    for (const char* c : {"c0", "c1"})
        for (const char* a : {"cpunporeset", "cpuncorereset", "cpundbgreset", "cfgte", "cfgend", "vinithi", "vx64nvx32"})
            for (unsigned i = 0; i < 4; ++i) perCore.push_back(std::string(c) + "_" + a + "[" + std::to_string(i) + "]");
    for (const std::string& n : perCore) sinks.emplace_back(new LineSink(n, *b.scp->lookupPort(n)));
    for (const char* n : {"cluster_nl2reset[0]", "cluster_nl2reset[1]", "refclkcntreset", "scp_ss_reset_out"})
        sinks.emplace_back(new LineSink(n, *b.scp->lookupPort(n)));
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Value_64_93>> vectors;
    for (const char* c : {"c0", "c1"})
        for (unsigned i = 0; i < 4; ++i) {
            const std::string n = std::string(c) + "_vexa64_rvbar[" + std::to_string(i) + "]";
            vectors.emplace_back(new Quorvel_Top_NMS::Value_64_93);
            vectors.back()->setValue.bindFunction([n](unsigned long v) { events().push_back(n + " " + std::to_string(v)); });
            vectors.back()->connectTo(*b.scp->lookupPort(n));
            perCore.push_back(n);
        }
    std::string errors;
    // Emptied after all sinks are connected and before configure, so the check below accepts a
    // line only if the bring-up itself drove it.
    events().clear();
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    // Every per-core line and reset vector of both clusters leaves on scp's ports.
    for (const std::string& n : perCore) {
        bool seen = false;
        // The name plus a blank must open the entry, so either level of a line or any value of a
        // vector counts as driven; the value itself is not judged.
        for (const std::string& e : events()) seen = seen || e.rfind(n + " ", 0) == 0;
        if (!seen) errors += n + " never set\n";
    }
    Quorvel_Top_NMS::Signal_93 poreset;
    poreset.connectTo(*b.scp->lookupPort("poreset"));
    events().clear();
    poreset.setValue(mfw::Signal::Set);
    // The core sees the pulse only, and the reset behaviour runs before scp_pik hears poreset.
    std::vector<std::string> core;
    for (const std::string& e : events())
        if (e.rfind("core.poreset", 0) == 0 || e.rfind("core.sysreset", 0) == 0) core.push_back(e);
    // The list is exact: one pulse on both inputs with no further edge. Other core inputs were
    // left out when the list was gathered, so interrupts moving at the same time do not matter.
    if (core != std::vector<std::string>{"core.poreset Set", "core.sysreset Set", "core.poreset Clear",
                                         "core.sysreset Clear"})
        errors += "the core did not see one pulse\n";
    // The sequence shows that the reset behaviour runs to its end, from the first follower to the
    // core's release, before scp_pik's answer on scp_ss_reset_out appears.
    if (!(indexOf("refclkcntreset Set") < indexOf("core.sysreset Clear") &&
          indexOf("core.sysreset Clear") < indexOf("scp_ss_reset_out Clear")))
        errors += "poreset reached scp_pik before the reset behaviour had run\n";
    events().clear();
    poreset.setValue(mfw::Signal::Clear);
    for (const std::string& e : events())
        if (e.rfind("core.", 0) == 0) errors += "the release reached the core: " + e + "\n";
    if (indexOf("refclkcntreset Clear") == ~std::size_t(0)) errors += "the release did not reach the followers\n";
    return errors;
}

} // namespace

TEST(SystemControlProcessorWiring, PoresetPulsesTheCoreAndTheClustersLinesLeave) {
    composition_spies::runInOwnProcess(&resetsAndConfiguration);
}

namespace {


// Follows one event through the complete processor. A write from the application side rings
// scp_mhu0, its interrupt wakes the waiting core, the core's program in ROM writes to the UART,
// and the terminal sends the characters to a TCP client. Real models, clocks and threads take
// part, so it runs in its own process.
std::string roadOfOneEvent() {
    prepare();
    // The boot program: wait for an interrupt, then print through the UART at 0x44002000.
    const std::string text = "from scp\n";
    // The program begins at address 0 with WFI, so nothing can be printed before an interrupt
    // arrives. One load and one byte store to the UART are then added per character, and HALT
    // keeps the core from running on past the end.
    std::string source = "        WFI\n        LA r3, 0x44002000\n        LI r1, 0x301\n        STW r1, [r3, 0x30]\n";
    for (unsigned char c : text) source += "        LI r1, " + std::to_string(c) + "\n        STB r1, [r3]\n";
    source += "        HALT\n";
    const std::vector<uint8_t> program = vp_outside::assemble(source, 0);
    // Declared before the processor, so the directory with the image outlives the component that
    // loads from it.
    const vp_testing::TempDir files;
    const std::string raw = files.file("scp_road.bin"), image = files.file("scp_road.bin.gz");
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(program.data()), std::streamsize(program.size()));
    }
    const std::string gzip = "python3 -c 'import gzip,sys; open(sys.argv[2],\"wb\").write(gzip.compress(open(sys.argv[1],"
                             "\"rb\").read()))' " + raw + " " + image;
    if (std::system(gzip.c_str()) != 0) return "python3 gzip failed\n";

    Built b({{"ROMloader.fname", image},
             {"terminal_uart_aon.start_port", "0"},
             {"terminal_uart_aon.quiet", "true"}});
    mfw::MasterClock master("test:master", simulation().context());
    mfw::ClockDivider ref("test:ref", simulation().context(), 100000000, 1);
    ref.clockIn().connectTo(master.clockOut());
    b.scp->lookupPort("master_clock_in")->connectTo(master.clockOut());
    ref.clockOut().connectTo(*b.scp->lookupPort("refclk_in"));
    b.control.configure({});
    b.control.init();
    b.control.interconnect();
    b.control.reset(0);
    auto* terminal = dynamic_cast<TelnetTerminal*>(b.scp->child("terminal_uart_aon"));
    if (!terminal) return "no terminal\n";
    // Port 0 lets the system choose a free one, so the number is known only once the terminal's
    // own thread is listening. The wait is limited to 500 steps of 10 ms, five seconds in real
    // time; the one for the connection below is limited to ten.
    for (int i = 0; i < 500 && terminal->server().port() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TcpClient client(terminal->server().port());
    for (int i = 0; i < 1000 && !terminal->server().isConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    mfw::ComponentBase* core = b.scp->child("qevtrevikm7ct");
    std::string errors;
    // Comparing the first eight bytes shows that the compressed image was unpacked into the ROM,
    // so a loading failure is told apart from a failure of the core.
    if (vp_outside::readMemory(core, 0, 8) != std::vector<uint8_t>(program.begin(), program.begin() + 8))
        errors += "the ROM does not hold the program\n";
    vp_outside::writeRegister(core, "PC", 0);
    simulation().run(0.001);
    // After a millisecond of simulated time the program counter must still be near the WFI at
    // address 0. A higher value would mean that the text was printed without the interrupt.
    if (vp_outside::readRegister(core, "PC") > 8) errors += "the core did not wait\n";
    // The application processors ring scp_mhu0: CPU_INTR_H_SET.
    PortMaster ap(*b.scp->lookupPort("sys_peri_pvbus_s"));
    if (!ap.gen->write32(0x45000128, 1)) errors += "the ring was refused\n";
    // The simulated time in which the core must wake and send all characters. The client is read
    // only after it, and the line it returns is expected with its newline.
    simulation().run(0.005);
    const std::string received = client.line();
    if (received != text) errors += "the terminal received '" + received + "'\n";
    b.control.terminate();
    return errors;
}

} // namespace

TEST(SystemControlProcessorWiring, TheRoadOfOneEvent) {
    composition_spies::runInOwnProcess(&roadOfOneEvent);
}
