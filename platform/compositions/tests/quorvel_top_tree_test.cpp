// The top component built with its whole tree: the values it gives its children, its
// connection rows, the one line naming the tree's placeholders, the relays and the debug map,
// reached through its control port and its children's ports.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "composition_spies.h"
#include "gen/component_factory.h"
#include "gen/device_protocols.h"
#include "gen/factory_registry.h"
#include "gen/huve_component.h"
#include "k4tlm_quorvel_board.h"
#include "k4tlm_quorvel_soc.h"
#include "mfw/control_protocol.h"
#include "mfw/standard_ports.h"
#include "quorvel_top.h"
#include "static_descriptions.h"
#include "pv/bus_decoder.h"
#include "pv/bus_mapper.h"
#include "vp_testing/window_requests.h"
#include "vrtapi/huve_proxy.h"

using Top = Quorvel_Top_NMS::Component__Quorvel_Top;

namespace {

using composition_spies::received;
using composition_spies::simulation;

// Call this before anything that builds a component, because the one-time part installs the spies
// that record what the children are given. The record is emptied on each call, so values read
// through Built::param belong to the latest build; building a second top discards what the first
// one's children received.
void prepare() {
    // A function-local static runs its initialiser once per process, at the first call. A failed
    // preload expectation is recorded against the test that happened to come first, and the setup
    // is not tried again, because the lambda still returns true.
    static bool done = [] {
        simulation();
        EXPECT_TRUE(vp_outside::preloadStandins());
        composition_spies::installSpies("Quorvel_Top");
        return true;
    }();
    (void)done;
    received().clear();
}

// Every terminal of the tree, kept from opening windows or printing.
const char* const kTerminals[] = {"board.terminal_uart0_board", "board.terminal_uart1_board", "css.terminal_uart_ap",
                                  "css.terminal_uart1_ap",      "css.terminal_sec_uart_ap",   "css.scp.terminal_uart_aon",
                                  "css.mcp.terminal_uart0",     "css.mcp.terminal_uart1"};

// The top "Quorvel_Top" built through its registered factory, its control port reached as the
// exported subsystem reaches it, every message it sends collected.
struct Built {
    // The parameters are taken by value so the terminal settings can be added without touching the
    // caller's set. Keys are full paths below the top: the first entry of kTerminals gives
    // "board.terminal_uart0_board.start_telnet" set to "false" and
    // "board.terminal_uart0_board.quiet" set to "true".
    explicit Built(mfw::Params params = {}) {
        prepare();
        for (const char* t : kTerminals) {
            params.emplace(std::string(t) + ".start_telnet", "false");
            params.emplace(std::string(t) + ".quiet", "true");
        }
        // The factory is needed for one instantiate call and is released before the result is
        // tested, so the throw below does not leave it behind. The cast yields null when no
        // component came back or when it is not a Top, and both cases end in the same exception.
        mfw::ComponentFactory* f = gen::newComponentFactory("Quorvel_Top");
        top.reset(dynamic_cast<Top*>(f->instantiate("Quorvel_Top", simulation().context(), params)));
        f->release();
        if (!top) throw std::runtime_error("the factory built no top");
        // The callback is bound before the port is joined, so nothing sent over the connection
        // goes unrecorded. Messages sent while the constructor ran are not collected, since the
        // join comes after instantiate. The lambda keeps this; the unique_ptr member and the
        // declared destructor rule out copying and moving, so that pointer stays valid for the
        // object's life.
        control.message.bindFunction([this](const std::string& t, int s) { messages.push_back({t, s}); });
        control.connectTo(top->findPort("$control"));
    }
    // The order matters: control is joined to the port found as "$control" on the top, so the join
    // is undone while that port still exists. Destroying the top first would leave control holding
    // a connection to a dead object.
    ~Built() {
        control.disconnectAll();
        top.reset();
    }
    // Looks up what a child of the top received at construction, as text. The key is the build
    // name, parent path then a colon then the child, so "css" is looked up as "Quorvel_Top:css".
    // The result is a reference, so use it before the next prepare() empties the record.
    const std::string& param(const std::string& child, const std::string& name) {
        return composition_spies::receivedParameter("Quorvel_Top:" + child, name);
    }
    // Declared before control and messages, so that even without the explicit teardown the port
    // and the vector its callback fills would be destroyed ahead of it. Keep this order when
    // adding members that refer to the top.
    std::unique_ptr<Top> top;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> messages;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

// SystemC expects the program to define sc_main. The tests do not run through it, so it returns at
// once. The visibility attribute keeps the symbol exported when the build hides symbols by
// default, so that a shared library can bind to it.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// These creators are declared by hand and have to match their definitions. A wrong name fails at
// link time, but on the usual Itanium C++ ABI the return type of a plain function is not part of
// its mangled name, so a wrong return type would link without complaint.
mfw::ComponentFactory* new_K4TLM_Quorvel_CSS_ComponentFactoryClass();
mfw::ComponentFactory* new_K4TLM_Quorvel_SCP_ComponentFactoryClass();
mfw::ComponentFactory* new_K4TLM_Quorvel_Board_ComponentFactoryClass();
mfw::ComponentFactory* new_Quorvel_Top_ComponentFactoryClass();
mfw::ComponentFactory* new_WYQ_204_MCP_ComponentFactoryClass();
mfw::ComponentFactory* new_BasePlatformPCISBSA_ComponentFactoryClass();
mfw::ComponentFactory* new_SMMUv3_FOR_PCIE_ComponentFactoryClass();
mfw::ComponentFactory* new_SwitchedClockControl_ComponentFactoryClass();
mfw::ComponentFactory* new_Basal1_PLLControl_ComponentFactoryClass();
mfw::ComponentFactory* new_ClusterClockControl_ComponentFactoryClass();
mfw::ComponentFactory* new_DMA133x4_ComponentFactoryClass();
mfw::ComponentFactory* new_KD133_DMAC_ComponentFactoryClass();
mfw::ComponentFactory* new_WYQ_204_MemoryElement_ComponentFactoryClass();
mfw::ComponentFactory* new_Basal_MemoryElement_TMK_Ruva_ComponentFactoryClass();
mfw::ComponentFactory* new_PChannelListenerFactory();
mfw::ComponentFactory* makeQFFilterUnitComponentFactory();
mfw::ComponentFactory* new_ClockGate_ComponentFactoryClass();
mfw::ComponentFactory* new_ClockSelector_ComponentFactoryClass();
mfw::ComponentFactory* new_ScalableClockControl_ComponentFactoryClass();
mfw::ComponentFactory* new_PLLControl_ComponentFactoryClass();
mfw::ComponentFactory* new_FrequencyProbe_ComponentFactoryClass();
mfw::ComponentFactory* new_SchedulerThread_ComponentFactoryClass();
mfw::ComponentFactory* new_SchedulerThreadEvent_ComponentFactoryClass();
mfw::ComponentFactory* new_ClockTimerThread64_ComponentFactoryClass();
mfw::ComponentFactory* new_ClockTimerThread_ComponentFactoryClass();
mfw::ComponentFactory* new_PLOVK_Watchdog_ComponentFactoryClass();
mfw::ComponentFactory* new_Vanda2_Timer_ComponentFactoryClass();
mfw::ComponentFactory* new_Vanda4_System_Time_Synchronization_Control_ComponentFactoryClass();
mfw::ComponentFactory* new_Vanda4_SecurityControlUnit_ComponentFactoryClass();
mfw::ComponentFactory* new_Temperature_ComponentFactoryClass();
mfw::ComponentFactory* new_K4TLM_Quorvel_SoC_SCC_ComponentFactoryClass();
mfw::ComponentFactory* new_CounterModule_ComponentFactoryClass();
mfw::ComponentFactory* new_PIK_System_WYQ_204_ComponentFactoryClass();
mfw::ComponentFactory* new_KG106_GPIO_ComponentFactoryClass();
mfw::ComponentFactory* new_KH137_TRLCD_ComponentFactoryClass();
mfw::ComponentFactory* new_KK105_KMI_ComponentFactoryClass();
mfw::ComponentFactory* new_KR103_RTC_ComponentFactoryClass();
mfw::ComponentFactory* new_KT208_Timer_ComponentFactoryClass();
mfw::ComponentFactory* new_KU101_Uart_ComponentFactoryClass();
mfw::ComponentFactory* new_KW209_Watchdog_ComponentFactoryClass();
mfw::ComponentFactory* new_PS2Keyboard_ComponentFactoryClass();
mfw::ComponentFactory* new_PS2Mouse_ComponentFactoryClass();
mfw::ComponentFactory* new_TestbedGPIOConnector_ComponentFactoryClass();
mfw::ComponentFactory* new_CapabilityTagInvalidator_ComponentFactoryClass();
mfw::ComponentFactory* new_DummyAPB_ComponentFactoryClass();
mfw::ComponentFactory* new_K4TLM_Quorvel_SysRegs_ComponentFactoryClass();
mfw::ComponentFactory* new_KM118_MCI_ComponentFactoryClass();
mfw::ComponentFactory* new_KS210_SysCtrl_ComponentFactoryClass();
mfw::ComponentFactory* new_MMC_ComponentFactoryClass();
mfw::ComponentFactory* new_MSIRewriter_ComponentFactoryClass();
mfw::ComponentFactory* new_NorvexFlashJ3_ComponentFactoryClass();
mfw::ComponentFactory* new_RAMDevice_ComponentFactoryClass();
mfw::ComponentFactory* new_WarningMemory_ComponentFactoryClass();
mfw::ComponentFactory* new_FlashLoaderComponentFactory();
mfw::ComponentFactory* new_TelnetTerminal_Factory();

// A debugger shows a factory by its class: each type's creator makes an object of the type's own
// factory class.
TEST(TopTree, EachTypesFactoryIsAnObjectOfItsNamedClass) {
    // One creator and what its product must look like. A null type means the factory has no
    // description of its own, which skips the record checks at the end of the loop while the class
    // name is still compared.
    struct Row {
        // A plain function pointer of exactly this type. Captureless lambdas convert to it as
        // well, which is how the two bus factories, made by functions in pv, fit in the same
        // table.
        mfw::ComponentFactory* (*create)();
        const char* type;
        const char* className;
    };
    const Row rows[] = {
        {&new_K4TLM_Quorvel_SoC_ComponentFactoryClass, "K4TLM_Quorvel_SoC", "K4TLM_Quorvel_SoC_ComponentFactoryClass"},
        {&new_K4TLM_Quorvel_CSS_ComponentFactoryClass, "K4TLM_Quorvel_CSS", "K4TLM_Quorvel_CSS_ComponentFactoryClass"},
        {&new_K4TLM_Quorvel_SCP_ComponentFactoryClass, "K4TLM_Quorvel_SCP", "K4TLM_Quorvel_SCP_ComponentFactoryClass"},
        {&new_K4TLM_Quorvel_Board_ComponentFactoryClass, "K4TLM_Quorvel_Board",
         "K4TLM_Quorvel_Board_ComponentFactoryClass"},
        {&new_Quorvel_Top_ComponentFactoryClass, "Quorvel_Top", "Quorvel_Top_ComponentFactoryClass"},
        {&new_WYQ_204_MCP_ComponentFactoryClass, "WYQ_204_MCP", "WYQ_204_MCP_ComponentFactoryClass"},
        {&new_BasePlatformPCISBSA_ComponentFactoryClass, "BasePlatformPCISBSA",
         "BasePlatformPCISBSA_ComponentFactoryClass"},
        {&new_SMMUv3_FOR_PCIE_ComponentFactoryClass, "SMMUv3_FOR_PCIE", "SMMUv3_FOR_PCIE_ComponentFactoryClass"},
        {&new_SwitchedClockControl_ComponentFactoryClass, "SwitchedClockControl",
         "SwitchedClockControl_ComponentFactoryClass"},
        {&new_Basal1_PLLControl_ComponentFactoryClass, "Basal1_PLLControl", "Basal1_PLLControl_ComponentFactoryClass"},
        {&new_ClusterClockControl_ComponentFactoryClass, "ClusterClockControl",
         "ClusterClockControl_ComponentFactoryClass"},
        {&new_DMA133x4_ComponentFactoryClass, "DMA133x4", "DMA133x4_ComponentFactoryClass"},
        {&new_KD133_DMAC_ComponentFactoryClass, "KD133_DMAC", "KD133_DMAC_ComponentFactoryClass"},
        {&new_WYQ_204_MemoryElement_ComponentFactoryClass, "WYQ_204_MemoryElement",
         "WYQ_204_MemoryElement_ComponentFactoryClass"},
        {&new_Basal_MemoryElement_TMK_Ruva_ComponentFactoryClass, "Basal_MemoryElement_TMK_Ruva",
         "Basal_MemoryElement_TMK_Ruva_ComponentFactoryClass"},
        // The clock, timer and board devices' generated factories.
        {&new_ClockGate_ComponentFactoryClass, "ClockGate", "ClockGate_ComponentFactoryClass"},
        {&new_ClockSelector_ComponentFactoryClass, "ClockSelector", "ClockSelector_ComponentFactoryClass"},
        {&new_ScalableClockControl_ComponentFactoryClass, "ScalableClockControl",
         "ScalableClockControl_ComponentFactoryClass"},
        {&new_PLLControl_ComponentFactoryClass, "PLLControl", "PLLControl_ComponentFactoryClass"},
        {&new_FrequencyProbe_ComponentFactoryClass, "FrequencyProbe", "FrequencyProbe_ComponentFactoryClass"},
        {&new_SchedulerThread_ComponentFactoryClass, "SchedulerThread", "SchedulerThread_ComponentFactoryClass"},
        {&new_SchedulerThreadEvent_ComponentFactoryClass, "SchedulerThreadEvent",
         "SchedulerThreadEvent_ComponentFactoryClass"},
        {&new_ClockTimerThread64_ComponentFactoryClass, "ClockTimerThread64",
         "ClockTimerThread64_ComponentFactoryClass"},
        {&new_ClockTimerThread_ComponentFactoryClass, "ClockTimerThread", "ClockTimerThread_ComponentFactoryClass"},
        {&new_PLOVK_Watchdog_ComponentFactoryClass, "PLOVK_Watchdog", "PLOVK_Watchdog_ComponentFactoryClass"},
        {&new_Vanda2_Timer_ComponentFactoryClass, "Vanda2_Timer", "Vanda2_Timer_ComponentFactoryClass"},
        {&new_Vanda4_System_Time_Synchronization_Control_ComponentFactoryClass,
         "Vanda4_System_Time_Synchronization_Control",
         "Vanda4_System_Time_Synchronization_Control_ComponentFactoryClass"},
        {&new_Vanda4_SecurityControlUnit_ComponentFactoryClass, "Vanda4_SecurityControlUnit",
         "Vanda4_SecurityControlUnit_ComponentFactoryClass"},
        {&new_Temperature_ComponentFactoryClass, "Temperature", "Temperature_ComponentFactoryClass"},
        {&new_K4TLM_Quorvel_SoC_SCC_ComponentFactoryClass, "K4TLM_Quorvel_SoC_SCC",
         "K4TLM_Quorvel_SoC_SCC_ComponentFactoryClass"},
        {&new_CounterModule_ComponentFactoryClass, "CounterModule", "CounterModule_ComponentFactoryClass"},
        {&new_PIK_System_WYQ_204_ComponentFactoryClass, "PIK_System_WYQ_204",
         "PIK_System_WYQ_204_ComponentFactoryClass"},
        {&new_KG106_GPIO_ComponentFactoryClass, "KG106_GPIO", "KG106_GPIO_ComponentFactoryClass"},
        {&new_KH137_TRLCD_ComponentFactoryClass, "KH137_TRLCD", "KH137_TRLCD_ComponentFactoryClass"},
        {&new_KK105_KMI_ComponentFactoryClass, "KK105_KMI", "KK105_KMI_ComponentFactoryClass"},
        {&new_KR103_RTC_ComponentFactoryClass, "KR103_RTC", "KR103_RTC_ComponentFactoryClass"},
        {&new_KT208_Timer_ComponentFactoryClass, "KT208_Timer", "KT208_Timer_ComponentFactoryClass"},
        {&new_KU101_Uart_ComponentFactoryClass, "KU101_Uart", "KU101_Uart_ComponentFactoryClass"},
        {&new_KW209_Watchdog_ComponentFactoryClass, "KW209_Watchdog", "KW209_Watchdog_ComponentFactoryClass"},
        {&new_PS2Keyboard_ComponentFactoryClass, "PS2Keyboard", "PS2Keyboard_ComponentFactoryClass"},
        {&new_PS2Mouse_ComponentFactoryClass, "PS2Mouse", "PS2Mouse_ComponentFactoryClass"},
        {&new_TestbedGPIOConnector_ComponentFactoryClass, "TestbedGPIOConnector",
         "TestbedGPIOConnector_ComponentFactoryClass"},
        {&new_CapabilityTagInvalidator_ComponentFactoryClass, "CapabilityTagInvalidator",
         "CapabilityTagInvalidator_ComponentFactoryClass"},
        {&new_DummyAPB_ComponentFactoryClass, "DummyAPB", "DummyAPB_ComponentFactoryClass"},
        {&new_K4TLM_Quorvel_SysRegs_ComponentFactoryClass, "K4TLM_Quorvel_SysRegs",
         "K4TLM_Quorvel_SysRegs_ComponentFactoryClass"},
        {&new_KM118_MCI_ComponentFactoryClass, "KM118_MCI", "KM118_MCI_ComponentFactoryClass"},
        {&new_KS210_SysCtrl_ComponentFactoryClass, "KS210_SysCtrl", "KS210_SysCtrl_ComponentFactoryClass"},
        {&new_MMC_ComponentFactoryClass, "MMC", "MMC_ComponentFactoryClass"},
        {&new_MSIRewriter_ComponentFactoryClass, "MSIRewriter", "MSIRewriter_ComponentFactoryClass"},
        {&new_NorvexFlashJ3_ComponentFactoryClass, "NorvexFlashJ3", "NorvexFlashJ3_ComponentFactoryClass"},
        {&new_RAMDevice_ComponentFactoryClass, "RAMDevice", "RAMDevice_ComponentFactoryClass"},
        {&new_WarningMemory_ComponentFactoryClass, "WarningMemory", "WarningMemory_ComponentFactoryClass"},
        {&new_PChannelListenerFactory, "PChannelListener", "PChannelListener_Component::PChannelListenerFactory"},
        {&makeQFFilterUnitComponentFactory, "QFFilterUnit", "QFFilterUnitComponentFactory"},
        {&new_FlashLoaderComponentFactory, "FlashLoader", "FlashLoaderComponentFactory"},
        {&new_TelnetTerminal_Factory, "TelnetTerminal", "TelnetTerminal_Factory"},
        // The bus mappers' factories list no description of their own.
        {[]() -> mfw::ComponentFactory* { return pv::makePVBusMapperFactory(); }, nullptr, "pv::PVBusMapperFactory"},
        {[]() -> mfw::ComponentFactory* { return pv::makePVBusModifierFactory(); }, nullptr,
         "pv::PVBusModifierFactory"},
    };
    prepare(); // the children's factories, which each factory describes
    for (const Row& row : rows) {
        // A fresh factory for each row, owned by this loop until the release at the end. The null
        // check has to come first, because typeid on a dereferenced null pointer throws
        // std::bad_typeid instead of giving a name.
        mfw::ComponentFactory* f = row.create();
        ASSERT_NE(f, nullptr) << row.className;
        int status = 0;
        // typeid on a polymorphic object gives the class it was really created as, not the
        // declared ComponentFactory. The demangler allocates its result with malloc, so it is
        // given back with std::free and not with delete.
        char* name = abi::__cxa_demangle(typeid(*f).name(), nullptr, nullptr, &status);
        ASSERT_EQ(status, 0) << row.className;
        // The generated factory classes live in their unit's anonymous namespace.
        std::string expected = row.className;
        const std::string generated = "_ComponentFactoryClass";
        // The prefix is added for unqualified names ending in the suffix.
        // "ClockGate_ComponentFactoryClass" has 31 characters and the suffix 22, so the comparison
        // starts at 9 and matches. "FlashLoaderComponentFactory" ends differently, and
        // "PChannelListener_Component::PChannelListenerFactory" is already qualified, so both stay
        // as written. The size test keeps the unsigned subtraction from wrapping on shorter names.
        if (expected.find("::") == std::string::npos && expected.size() > generated.size() &&
            expected.compare(expected.size() - generated.size(), generated.size(), generated) == 0)
            expected = "(anonymous namespace)::" + expected;
        EXPECT_EQ(std::string(name), expected);
        std::free(name);
        // The factory still describes its own type.
        if (row.type) {
            // The empty path stands for the factory's own component. That same record must also
            // sit at index 0, compared by address, and the index one past the last must give null
            // instead of reading beyond the table.
            const mfw::SubcomponentInfo* own = f->findSubcomponent("");
            ASSERT_NE(own, nullptr) << row.type;
            EXPECT_STREQ(own->targetInfo->targetName, row.type);
            EXPECT_EQ(f->getSubcomponent(0), own) << row.type;
            EXPECT_EQ(f->getSubcomponent(f->getSubcomponentCount()), nullptr) << row.type;
        }
        f->release();
    }
}

// Builds the top with several parameter sets and compares the text each child was handed. It
// covers clamping, values the top imposes over a caller's setting for a child, settings that pass
// through, and what is derived from the display choice.
TEST(TopTree, ChildrenComeInTableOrderWithTheValuesTheTopGivesThem) {
    struct Case {
        const char* child;
        const char* parameter;
        const char* value;
    };
    // In the first set num_clusters 0 is raised to 1 and num_cores 3 lowered to 2 before css gets
    // them. The caller's css.num_clusters 2, soc.model_version 5 and board.platform_name "Other"
    // lose to the top's own values, while soc.disable_security 0 goes through. The bus window end
    // 176093659135 is 41 times 2^32 minus 1, so it names the last byte and not the one after it.
    struct Build {
        mfw::Params params;
        std::vector<Case> expected;
    };
    // The display choice drives the window switches. With displayController 1, vis_trlcd is
    // disabled and the dp windows are not; with nothing set it is the reverse for vis_trlcd and
    // vis_dp0. Setting disable_visualisation to true in the second set disables vis_trlcd, vis_dp0
    // and the dashboard alike.
    const Build builds[] = {
        {{{"num_clusters", "0"}, {"num_cores", "3"}, {"css.num_clusters", "2"}, {"soc.model_version", "5"},
          {"soc.disable_security", "0"}, {"displayController", "1"}, {"board.platform_name", "Other"}},
         {{"css", "num_clusters", "1"},         {"css", "num_cores", "2"},
          {"css", "hln310_revision", "r3p0"},   {"soc", "model_version", "1"},
          {"soc", "disable_security", "0"},     {"board", "platform_name", "Quorvel"},
          {"board", "ref_clk_frequency", "50000000"},
          {"vis_trlcd", "disable_visualisation", "1"}, {"vis_dp0", "disable_visualisation", "0"},
          {"vis_dp1", "disable_visualisation", "0"},   {"vis_dashboard", "disable_visualisation", "0"},
          {"vis_dp1", "css_spec", "Quorvel DP1 (Quorvel)"}, {"vis_dashboard", "num_cps", "2"},
          {"vis_dashboard", "display_object", "2"},    {"pci", "cfg_start", "536870912"},
          {"pci", "mem1_end", "176093659135"},          {"pci", "enable_device_id_checks", "0"}}},
        {{{"disable_visualisation", "true"}, {"board.ref_clk_frequency", "25000000"}},
         {{"css", "num_clusters", "2"},                {"soc", "disable_security", "1"},
          {"board", "ref_clk_frequency", "25000000"},  {"vis_trlcd", "disable_visualisation", "1"},
          {"vis_dp0", "disable_visualisation", "1"},   {"vis_dashboard", "disable_visualisation", "1"},
          {"vis_trlcd", "css_spec", "Quorvel TRLCD (Quorvel)"}}},
        {{},
         {{"vis_trlcd", "disable_visualisation", "0"}, {"vis_dp0", "disable_visualisation", "1"},
          {"vis_dashboard", "disable_visualisation", "0"}}},
    };
    for (const Build& build : builds) {
        // The top lives for one pass, so it is gone before the next set builds another of the same
        // name, and prepare() has emptied the record of received values in between.
        Built b(build.params);
        const static_descriptions::TypeRow* row = static_descriptions::findType("Quorvel_Top");
        const auto& children = b.top->childComponents();
        ASSERT_EQ(9u, children.size());
        // The static table and the built children must agree position by position, since the
        // table's order is what the rest of the tree counts on. The ASSERT above ends the test
        // before an index could run past a list of the wrong length.
        for (uint32_t i = 0; i < row->childCount; ++i) EXPECT_EQ(row->children[i].instance, children[i]->getName());
        for (const Case& c : build.expected)
            EXPECT_EQ(c.value, b.param(c.child, c.parameter)) << c.child << "." << c.parameter;
        // "<absent>" is what the lookup returns for a value that was not handed over. The top
        // therefore builds its logger without passing trace_debug at all, which is different from
        // passing an empty or a zero value.
        EXPECT_EQ("<absent>", b.param("pci_logger0", "trace_debug"));
    }
    // The same clamping is seen from both sides: the top itself stores 2 for a requested 3
    // clusters and 1 for a requested 0 cores, and css receives the clamped "1", not the text the
    // caller gave.
    Built clamped({{"num_clusters", "3"}, {"num_cores", "0"}});
    EXPECT_EQ(2, clamped.top->intParameter("num_clusters"));
    EXPECT_EQ(1, clamped.top->intParameter("num_cores"));
    EXPECT_EQ("1", clamped.param("css", "num_cores"));
}

// Writing by id applies the same limits as construction does. A value outside the range is not an
// error: the write returns 0 and stores the nearest limit, so a caller learns the real value by
// reading it back.
TEST(TopTree, WritesByIdAreClampedIntoTheTopsRanges) {
    Built b;
    // The rows probe both ends of each range. For example 9 written to diagnostics is stored as 4
    // and -5 as 0, while 3 lies inside and is kept. For num_clusters 0 becomes 1 and 5 becomes 2.
    struct Case {
        uint32_t id;
        int64_t written;
        int64_t stored;
    };
    const Case cases[] = {
        {0x10000000, -5, 0}, {0x10000000, 9, 4},  {0x10000000, 3, 3},   // diagnostics
        {0x10000001, 0, 1},  {0x10000001, -7, 1}, {0x10000001, 5, 2},   // num_clusters
        {0x10000002, 0, 1},  {0x10000002, 1, 1},                        // num_cores
        {0x10000003, 42, 1}, {0x10000003, 0, 0},                        // disable_visualisation
        {0x10000004, 7, 1},  {0x10000004, -1, 0},                       // displayController
    };
    for (const Case& c : cases) {
        EXPECT_EQ(0u, b.top->parameter_write_func(c.id, &c.written)) << std::hex << c.id;
        // The start value lies outside the ranges tested here, so a read that returned success
        // without filling in the result would show up as a mismatch.
        int64_t v = -99;
        EXPECT_EQ(0u, b.top->parameter_read_func(c.id, &v));
        EXPECT_EQ(c.stored, v) << std::hex << c.id << " <- " << std::dec << c.written;
    }
}

// The top reaches child k through its control port k, named after the child; its parameter
// ids answer by name; the debug object is made at configure and leaves at terminate.
TEST(TopTree, ChildControlPortsParameterIdsAndDebugObjectByTheirNames) {
    Built b;
    // Listed in the order the children are built, because the loop below uses one index for this
    // table, for the children and for childControlPorts. A child inserted in the tree has to be
    // inserted at the same place here, and the index 8 used for the logger moves with it.
    const std::pair<const char*, Quorvel_Top_NMS::Builtin__ControlProtocol_93*> controls[] = {
        {"css", &b.top->css_control},
        {"soc", &b.top->soc_control},
        {"board", &b.top->board_control},
        {"vis_trlcd", &b.top->vis_trlcd_control},
        {"vis_dp0", &b.top->vis_dp0_control},
        {"vis_dp1", &b.top->vis_dp1_control},
        {"vis_dashboard", &b.top->vis_dashboard_control},
        {"pci", &b.top->pci_control},
        {"pci_logger0", &b.top->pci_logger0_control}};
    const auto& children = b.top->childComponents();
    ASSERT_EQ(9u, children.size());
    ASSERT_EQ(9u, b.top->childControlPorts.size());
    for (std::size_t k = 0; k < 9; ++k) {
        // Checked by address: the named member of the top and entry k of childControlPorts must be
        // the same port object, not merely two ports that behave alike.
        Quorvel_Top_NMS::Builtin__ControlProtocol_93& port = *controls[k].second;
        EXPECT_EQ(b.top->child(controls[k].first), children[k]) << controls[k].first;
        EXPECT_EQ(b.top->childControlPorts[k].port, &port) << controls[k].first;
        // The child answers through the top's port as through its own "$control".
        mfw::MFWControlProtocol own;
        // A second control port is joined directly to the child, so the two routes can be
        // compared. If a behaviour is bound on one side and not on the other, the top's port has
        // been joined to the wrong child or not joined at all.
        own.connectTo(children[k]->findPort("$control"));
        // The eight described children configure through it; the logger has no configure.
        EXPECT_EQ(k == 8, port.configure.isUnbound()) << controls[k].first;
        EXPECT_EQ(own.configure.isUnbound(), port.configure.isUnbound()) << controls[k].first;
        EXPECT_EQ(own.init.isUnbound(), port.init.isUnbound()) << controls[k].first;
        EXPECT_EQ(own.terminate.isUnbound(), port.terminate.isUnbound()) << controls[k].first;
        EXPECT_EQ(own.getProperty.isUnbound(), port.getProperty.isUnbound()) << controls[k].first;
        // The property is asked for where something answers it, since the logger and its like may
        // leave the behaviour unbound. Equal component names from both routes show that they end
        // at the same child.
        if (!own.getProperty.isUnbound()) {
            EXPECT_EQ(own.getProperty("component_name"), port.getProperty("component_name")) << controls[k].first;
        }
        // The local port goes out of scope at the end of this pass while the child lives on, so
        // the connection is taken down first.
        own.disconnectAll();
    }

    // Two different answers mean "not a parameter". An empty name gives 0xFFFFFFFF and an unknown
    // one gives 0. Names are matched with their case, so "Diagnostics" is unknown, and a child's
    // path such as "css.num_cores" is not resolved by the top.
    const std::pair<const char*, uint32_t> ids[] = {
        {"diagnostics", 0x10000000},           {"num_clusters", 0x10000001},      {"num_cores", 0x10000002},
        {"disable_visualisation", 0x10000003}, {"displayController", 0x10000004}, {"", 0xFFFFFFFF},
        {"css.num_cores", 0},                  {"Diagnostics", 0}};
    for (const auto& id : ids) EXPECT_EQ(id.second, b.top->parameterIdForName(id.first)) << id.first;

    // The debug object's lifetime is bounded by configure and terminate, so a pointer fetched in
    // between must not be kept past terminate. The extra release at the end shows that releasing
    // twice has no effect.
    EXPECT_EQ(nullptr, b.top->debugObject());
    b.control.configure({});
    ASSERT_NE(nullptr, b.top->debugObject());
    EXPECT_GE(b.top->extendedFeaturesRegisterId(), 0); // described by setupDebugInterface
    b.control.terminate();
    EXPECT_EQ(nullptr, b.top->debugObject());
    b.top->releaseDebugObjects(); // with none: nothing
    EXPECT_EQ(nullptr, b.top->debugObject());
}

// Checks the bookkeeping of the wiring step. A row is either made or charged to a placeholder
// child, so the two counts must add up to the number of rows; a row dropped silently would break
// the sum.
TEST(TopTree, EveryConnectionRowIsMadeOrChargedToAPlaceholderAndTheTreeGetsAtMostOneLine) {
    Built b;
    const compositions::ConnectionReport& r = b.top->connectionReport();
    // The misses are kept per child name, so they are added up here to compare against the total.
    // The map has no entry for a child without misses, which is why the check on the windows uses
    // count and not a lookup.
    std::size_t missed = 0;
    for (const auto& m : r.placeholderMisses) missed += m.second;
    EXPECT_EQ(r.rows, r.made + missed);
    // Rows 1-7 (buses, four of them to the board's one slave port), 224 interrupt rows from the add-on.
    EXPECT_EQ(10u, r.madeByGroup.at(1));
    EXPECT_GE(r.madeByGroup.at(3), 224u);
    for (const char* p : {"vis_trlcd", "vis_dp0", "vis_dp1", "vis_dashboard"}) EXPECT_EQ(0u, r.placeholderMisses.count(p)) << p;

    // The summary is looked for after init, among the messages collected since the port was
    // joined. A placeholder must not announce itself on a line of its own, so that form is
    // rejected wherever it appears.
    b.control.init();
    std::vector<std::string> summaries;
    for (const auto& m : b.messages) {
        EXPECT_FALSE(contains(m.first, " is a placeholder (")) << m.first;
        if (contains(m.first, " placeholders (models not built yet; connections not made):")) summaries.push_back(m.first);
    }
    // With every child a model the tree has no placeholder left, so no summary line.
    EXPECT_EQ(0u, missed);
    // The whole vector is compared, not its size, so a failure prints the unexpected lines.
    EXPECT_EQ(std::vector<std::string>{}, summaries);
    EXPECT_EQ("", b.top->placeholderSummary());
}

namespace {

// One child of the tree built as a real component of another type, which lacks the ports its
// rows name; every other child of that type as before.
struct StandIn {
    const char* what;
    const char* type;     // the child's described type
    const char* name;     // the name it is built under
    const char* standIn;  // the type built in its place
    // The count is the number of connection rows that name the port, because a lookup is made and
    // reported for each row. The top's logger has three rows on pvbus_s and one on pvbus_m, so
    // four reports are expected.
    std::vector<std::pair<const char*, std::size_t>> reported; // port, rows naming it
};
// The replacement must lack the ports listed for it, so loggers are replaced by clock dividers and
// clock dividers by loggers. A new entry is picked up by the test without further changes, since
// the index sequence is sized from this array.
const StandIn kStandIns[] = {
    {"the top's bus logger", "PVBusLogger", "Quorvel_Top:pci_logger0", "mfw::ClockDivider", {{"pvbus_s", 3}, {"pvbus_m", 1}}},
    {"the compute subsystem's bus logger", "PVBusLogger", "Quorvel_Top.css:hni_logger", "mfw::ClockDivider",
     {{"pvbus_s", 2}, {"pvbus_m", 1}}},
    {"the control processor's clock divider", "mfw::ClockDivider", "Quorvel_Top.css.scp:clock24MHz", "PVBusLogger",
     {{"clk_in", 1}, {"clk_out", 1}}},
    {"the manageability processor's clock divider", "mfw::ClockDivider", "Quorvel_Top.css.mcp:clock24MHz",
     "PVBusLogger", {{"clk_in", 1}, {"clk_out", 2}}},
    {"the board's clock divider", "mfw::ClockDivider", "Quorvel_Top.board:RTC_CLK", "PVBusLogger",
     {{"clk_in", 1}, {"clk_out", 1}}},
    {"the SoC's bus logger", "PVBusLogger", "Quorvel_Top.soc:buslogger", "mfw::ClockDivider",
     {{"pvbus_s", 1}, {"pvbus_m", 1}}},
    {"the PCIe add-on's bus logger", "PVBusLogger", "Quorvel_Top.pci:smmulogger", "mfw::ClockDivider",
     {{"pvbus_s", 1}, {"pvbus_m", 1}}},
    {"a PCIe function's exerciser", "Exerciser", "Quorvel_Top.pci.pcie_rc.exerciser0:exerciser", "mfw::ClockDivider",
     {{"reset_in", 1}, {"pvbus_s", 1}, {"pvbus_m", 1}, {"intr", 1}, {"client_s", 1}}},
    {"the PCIe system MMU wrapper's MMU", "SMMUv3WRX", "Quorvel_Top.pci.pci_smmuv3:mmu", "mfw::ClockDivider",
     {{"pvbus_m_tw_msi_qs", 1}, {"identify", 1}, {"sev_out", 1}, {"pvbus_control_s", 1}}},
    {"the DMA block's first label", "pv::PVBusModifier", "Quorvel_Top.pci.dma133x4:label0", "mfw::ClockDivider",
     {{"pvbus_s", 1}, {"pvbus_m", 1}, {"control", 1}}},
    {"a visualisation window's recorder", "VisEventRecorder", "Quorvel_Top.vis_trlcd:recorder", "mfw::ClockDivider",
     {{"control", 1}, {"ticks", 1}}},
    {"the system power block's listener", "PChannelListener", "Quorvel_Top.css.scp.system_pik:syslogic_pchannel_listener",
     "mfw::ClockDivider", {{"dev_pchannel_s", 1}}},
    {"the GPU power block's listener", "PChannelListener", "Quorvel_Top.css.scp.gpu_pik:ppu_gpu_top_pch_listener",
     "mfw::ClockDivider", {{"dev_pchannel_s", 1}}},
    {"a cluster power block's wake logic", "PPUv1_Cluster_Wakerequest_Logic", "Quorvel_Top.css.scp.c0_pik:ppu_core_wake_stall",
     "mfw::ClockDivider", {{"ppuhwstat", 1}, {"cluster_wake_request", 1}}},
    {"the control processor power kit's timer", "Vanda2_Timer", "Quorvel_Top.css.scp.scp_pik:ws1_timer",
     "mfw::ClockDivider", {{"clock", 1}, {"timer_value", 1}, {"enable", 1}, {"irq_out", 1}}},
};
// The registry takes a plain function pointer, which can carry no state, so the chosen case, the
// creator it replaces and the component built reach the factory through these globals. Each case
// runs in its own process, so one set is enough. gBuilt does not own the component and is valid
// while the tree is alive.
const StandIn* gStandIn = nullptr;
gen::FactoryCreator gDescribed = nullptr;
mfw::ComponentBase* gBuilt = nullptr;

class StandInFactory : public vp_testing::ForwardingFactory {
public:
    using ForwardingFactory::ForwardingFactory;
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* c, const mfw::Params& p) override {
        // Other children of the same type still come from the real factory, so the one named child
        // is the sole difference in the tree.
        if (name != gStandIn->name) return ForwardingFactory::instantiate(name, c, p);
        mfw::ComponentFactory* other = gen::findComponentFactory(gStandIn->standIn)();
        gBuilt = other->instantiate(name, c, {});
        other->release();
        return gBuilt;
    }
};
mfw::ComponentFactory* standInCreator() { return new StandInFactory(gDescribed()); }

// In its own process: the top built with stand-in `I`. The child's own lookup reports each port
// it lacks, those rows are joined to the null port, and the tree is built.
template <std::size_t I> std::string withStandIn() {
    // The case number is a template argument so that each case has its own plain function, which
    // can be handed over as a pointer to run in a separate process. An empty result means success;
    // other text describes what went wrong.
    gStandIn = &kStandIns[I];
    prepare();
    // The original creator has to be fetched before the registration below. Fetched afterwards it
    // would be standInCreator itself, and creating the factory would call itself without end. It
    // also has to follow prepare(), so that it is the creator in force once the spies are
    // installed.
    gDescribed = gen::findComponentFactory(gStandIn->type);
    // The rank one above kTestRank is meant to put this entry ahead of those the tests register at
    // that rank. Without it the original type would be built and the case would test nothing.
    if (!gen::registerComponentFactory(gStandIn->type, &standInCreator, composition_spies::kTestRank + 1))
        return "the stand-in was not registered";
    // The lookups print while the constructor wires the tree, so capturing has to start before
    // Built is created. The capture ends right after the build, or in the handler when the build
    // throws.
    testing::internal::CaptureStdout();
    std::string errors;
    try {
        Built b;
        const std::string out = testing::internal::GetCapturedStdout();
        if (!gBuilt) return "no stand-in built\n";
        // The report belongs to the top and counts the top's own rows, so it is checked for the
        // first case, where the replaced child is the top's. Its four rows, three plus one, must
        // be counted as joined to the null port, and made, missed and those four must add up to
        // the total.
        if (I == 0) {
            const compositions::ConnectionReport& r = b.top->connectionReport();
            std::size_t missed = 0;
            for (const auto& m : r.placeholderMisses) missed += m.second;
            if (r.toNullPort != 4 || r.made + missed + 4 != r.rows)
                errors += "rows " + std::to_string(r.rows) + ", made " + std::to_string(r.made) + ", to the null port " +
                          std::to_string(r.toNullPort) + "\n";
        }
        const std::string in = "' in " + gBuilt->getHierarchicalName() + " (" + gBuilt->getTypeName() + ")\n";
        for (const auto& port : gStandIn->reported) {
            const std::string line = "findPort() failed for '" + std::string(port.first) + in + "Published ports are:\n";
            std::size_t n = 0;
            // Counts the occurrences by searching again one character after each hit. Both too few
            // and too many are errors: a missing line means a row failed silently, an extra one
            // that a lookup was repeated.
            for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
            if (n != port.second) errors += line + " printed " + std::to_string(n) + " times\n";
        }
        // The captured text is added when something failed, cut to 4000 characters, so that the
        // report stays readable.
        if (!errors.empty()) errors += out.substr(0, 4000);
    } catch (const std::exception& e) {
        testing::internal::GetCapturedStdout();
        errors += std::string("thrown: ") + e.what() + "\n";
    }
    return errors.empty() ? errors : std::string(gStandIn->what) + ": " + errors;
}

} // namespace

// The fold over the comma operator runs the cases one after another in table order, each in a
// process of its own. That keeps one case's registration and globals from reaching the next.
template <std::size_t... I> void eachStandIn(std::index_sequence<I...>) {
    (composition_spies::runInOwnProcess(&withStandIn<I>), ...);
}

// A port a child lacks is reported by the child's own port lookup, and the tree is still built:
// in the top and in each composition and block below it that wires its children.
TEST(TopTree, APortAChildLacksIsReportedByTheChildAndTheTopIsStillBuilt) {
    eachStandIn(std::make_index_sequence<std::size(kStandIns)>());
}

namespace {

// Whether the object of `c` holds, as a member, an addressable-protocol port it owns under the
// name "tmp_addressmap_control": a word of the object that is that class's table pointer
// starts such a port.
bool holdsAddressMapControl(mfw::ComponentBase* c) {
    // On the Itanium C++ ABI a polymorphic object starts with its table pointer, so the first word
    // of a local probe identifies the class. The table is static data and outlives the probe, so
    // the address is read once and kept. memcpy avoids reading the object through a pointer of
    // another type.
    static const void* const table = [] {
        Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93 probe;
        const void* t = nullptr;
        std::memcpy(&t, static_cast<const void*>(&probe), sizeof t);
        return t;
    }();
    // A cast to void pointer yields the start of the complete object, whichever base c points to.
    // That is also the start of its heap block, which malloc_usable_size requires, so the
    // components searched must have been allocated on the heap one by one.
    char* start = static_cast<char*>(dynamic_cast<void*>(c));
    const std::size_t size = malloc_usable_size(start);
    // Steps through the block in pointer-sized alignment and stops before a word would cross its
    // end. With 8-byte pointers a block of 24 bytes is read at offsets 0, 8 and 16.
    for (std::size_t at = 0; at + sizeof(void*) <= size; at += alignof(void*)) {
        const void* word = nullptr;
        std::memcpy(&word, start + at, sizeof word);
        if (word != table) continue;
        auto* port = reinterpret_cast<Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93*>(start + at);
        // A matching word shows that there is a port of the class, not which one. The parent and
        // the name are checked too, since the component may own other ports of this class under
        // different names.
        if (port->getParent() == c && port->getName() == "tmp_addressmap_control") return true;
    }
    return false;
}

// Lists the tree parent first, then each child's subtree. Children are reached through one of two
// base classes; ComponentWithPorts is tried first and the other is the alternative, so a component
// that is both is not walked twice. One that is neither is listed as a leaf.
void collectTree(mfw::ComponentBase* c, std::vector<mfw::ComponentBase*>& out) {
    out.push_back(c);
    if (auto* w = dynamic_cast<mfw::ComponentWithPorts*>(c))
        for (mfw::ComponentBase* child : w->getChildren()) collectTree(child, out);
    else if (auto* k = dynamic_cast<mfw::Component*>(c))
        for (mfw::ComponentBase* child : k->getChildren()) collectTree(child, out);
}

// A component that is not a generated shell gives an empty name. In the test below an empty name
// in the set of holders makes the sets differ, so an unexpected holder without a type name is
// still noticed.
std::string typeOf(mfw::ComponentBase* c) {
    auto* shell = dynamic_cast<gen::ComponentShell*>(c);
    return shell ? shell->typeName() : std::string();
}

} // namespace

// Fifteen types hold the addressable port "tmp_addressmap_control", and the bus decoders they
// build are asked for every window through it; the other compositions wire their rows with a
// port of the wiring step.
TEST(TopTree, ExactlyFifteenTypesHoldTheAddressablePortTheirDecodersAreAskedThrough) {
    simulation();
    // Recording starts before the tree is built, because the decoders are asked for their windows
    // while the constructor wires the children. Started later, it would have missed them.
    vp_testing::recordWindowRequests();
    Built b;
    const std::set<std::string> fifteen = {
        "BasePlatformPCISBSA", "Fenmoor_DebugUnit", "K4TLM_Quorvel_Board", "K4TLM_Quorvel_CSS",
        "K4TLM_Quorvel_CSS_XBQ250", "K4TLM_Quorvel_SCP", "K4TLM_Quorvel_SoC", "PIK_MCP_Fenmoor",
        "PIK_SCP_WYQ_204", "PIK_System_WYQ_204", "Roamer4_PIK_Display", "Roamer4_PIK_GPU",
        "Vanda3_PIK_Cluster", "Vanda3_PIK_Debug", "WYQ_204_MCP"};
    std::vector<mfw::ComponentBase*> tree;
    collectTree(b.top.get(), tree);
    std::set<std::string> holding;
    for (mfw::ComponentBase* c : tree)
        if (holdsAddressMapControl(c)) holding.insert(typeOf(c));
    // Comparing whole sets catches both directions: a listed type that no longer holds the port,
    // and a type outside the list that has gained one.
    EXPECT_EQ(fifteen, holding);

    std::map<std::string, std::size_t> asked; // decoder -> ports joined to its ranged port
    for (const vp_testing::WindowRequest& r : vp_testing::windowRequests().requests) {
        EXPECT_EQ("tmp_addressmap_control", r.port) << r.decoder;
        // rfind with position 0 can match at the start alone, which makes this a test for a
        // prefix. The dot after the owner's path keeps "a.b" from passing as the parent of "a.bc".
        EXPECT_EQ(0u, r.decoder.rfind(r.ownerPath + ".", 0)) << r.decoder << " is no child of " << r.ownerPath;
        // This reads as an implication: when the owner is one of the fifteen, the port used must
        // be the one it holds as a member. For other owner types the request passes either way.
        EXPECT_TRUE(fifteen.count(r.ownerType) == 0 || r.held) << r.ownerPath;
        ++asked[r.decoder];
    }
    // Every window a decoder of the fifteen has was asked for through the port.
    std::size_t decoders = 0;
    for (mfw::ComponentBase* c : tree) {
        auto* d = dynamic_cast<pv::BusDecoder*>(c);
        auto* owner = d ? dynamic_cast<mfw::ComponentBase*>(d->getParent()) : nullptr;
        // Decoders without a component as parent, and those of other types, are left out of the
        // count below.
        if (!owner || !fifteen.count(typeOf(owner))) continue;
        ++decoders;
        // The index operator creates a zero for a decoder that was not asked, so such a decoder
        // fails here as soon as it has a range. More requests than ranges are accepted; fewer mean
        // that a window came from somewhere else. The next check keeps a decoder with no ranges
        // from passing unnoticed.
        EXPECT_GE(asked[d->getHierarchicalName()], d->rangeCount()) << d->getHierarchicalName();
        EXPECT_LT(0u, d->rangeCount()) << d->getHierarchicalName();
    }
    EXPECT_LE(fifteen.size(), decoders);
}

// Presses and releases the button on the top and watches the board's output. The signal must pass
// with diagnostics off and on; the setting decides solely whether the top reports it.
TEST(TopTree, TheResetButtonReachesTheBoardAndIsReportedWithDiagnostics) {
    for (const char* diagnostics : {"0", "1"}) {
        Built b(mfw::Params{{"diagnostics", diagnostics}});
        b.control.init();
        // Drops what init sent, so that the comparison below sees the button's messages and
        // nothing else.
        b.messages.clear();
        std::vector<mfw::Signal::State> seen;
        mfw::Signal sink;
        sink.setValue.bindFunction([&seen](mfw::Signal::State s) { seen.push_back(s); });
        auto* board = dynamic_cast<Quorvel_Top_NMS::Component__K4TLM_Quorvel_Board*>(b.top->child("board"));
        ASSERT_NE(nullptr, board);
        // The board relays its push-button input to nPBRESET_out.
        board->findPort("nPBRESET_out").connectTo(sink);
        b.top->onPoresetButton(mfw::Signal::Set);
        b.top->onPoresetButton(mfw::Signal::Clear);
        EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}), seen) << diagnostics;
        // With diagnostics at "0" the list stays empty and silence is what is required. With "1"
        // there is one line per edge, in the order of the calls, both with severity 1.
        std::vector<std::pair<std::string, int>> expected;
        if (std::string(diagnostics) == "1")
            expected = {{"Power-On Reset button Set\n", 1}, {"Power-On Reset button Clear\n", 1}};
        EXPECT_EQ(expected, b.messages) << diagnostics;
    }
}

// A top whose construction reported an error, as a failed thread-domain setting leaves it.
struct FailedTop : Top {
    // The flag is set after the base constructor has finished, so the tree is complete and wired.
    // What the test sees is the effect of the flag on reset, not that of a half-built top.
    FailedTop(const char* name, mfw::SimulationContext* c, const mfw::Params& p) : Top(name, c, p) {
        errorsReported = true;
    }
};

// The prior-errors report does not keep the reset from the children: a listener that takes the
// report finds the SoC's control registers cleared by the SoC's own reset.
TEST(TopTree, AResetAfterPriorErrorsSendsTheFatalReportAndStillResetsTheChildren) {
    prepare();
    mfw::Params params;
    for (const char* t : kTerminals) {
        params.emplace(std::string(t) + ".start_telnet", "false");
        params.emplace(std::string(t) + ".quiet", "true");
    }
    // Built gets its top from the registered factory, which would not make this derived class, so
    // the object is constructed directly and the terminal settings and the control port are set up
    // by hand in the same way.
    std::unique_ptr<Top> top(new FailedTop("Quorvel_Top", simulation().context(), params));
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> messages;
    control.message.bindFunction([&messages](const std::string& t, int s) { messages.push_back({t, s}); });
    control.connectTo(top->findPort("$control"));
    control.configure({});
    control.init();
    auto* soc = dynamic_cast<Quorvel_Top_NMS::Component__K4TLM_Quorvel_SoC*>(top->child("soc"));
    ASSERT_NE(nullptr, soc);
    {
        // The port master lives in an inner block, so it is gone before the top that owns the port
        // is destroyed.
        composition_spies::PortMaster cpu(soc->child("sys_nic_gpvslave")->findPort("pvbus_s"));
        // Gives the register a value that a reset has to remove. The read back asks for nonzero
        // rather than for the value written, which is enough to tell the states before and after
        // the reset apart.
        ASSERT_TRUE(cpu.gen->write32(0x008, 0x00030003));
        uint32_t x = 0;
        ASSERT_TRUE(cpu.gen->read32(0x008, &x));
        ASSERT_NE(0u, x);
        messages.clear();
        // The messages were cleared just before, so the first one after the call must be the fatal
        // report. Reading the register afterwards shows that the reset still went on to the
        // children once the report was sent.
        control.reset(0);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ((std::pair<std::string, int>{"Shutting down due to prior errors.", -2}), messages.front());
        // Set to nonzero so that a read which succeeds without storing anything cannot pass for a
        // cleared register.
        x = 1;
        ASSERT_TRUE(cpu.gen->read32(0x008, &x));
        EXPECT_EQ(0u, x) << "the SoC was reset";
    }
    control.disconnectAll();
    top.reset();
}

TEST(TopTree, DisplaysPassThroughTheTopToTheirWindows) {
    Built b;
    // The array element is taken from css, at the far end of the route, so the lock call has to
    // cross the top to get its answer. A null cast means that the port is not of the expected
    // display class.
    auto* out = dynamic_cast<Quorvel_Top_NMS::LCD_93*>(&b.top->child("css")->findPortArrayElement("dp_display", 0));
    ASSERT_NE(nullptr, out);
    ASSERT_FALSE(out->lock.isUnbound());
    const VisRasterLayout* l = out->lock(); // the window of vis_dp0, not opened before init
    ASSERT_NE(nullptr, l);
    // No parameter is set here, so displayController keeps its default and vis_dp0 is built with
    // disable_visualisation "1". The layout it returns must carry that setting.
    EXPECT_TRUE(l->disabled);
    out->update(0, 0, 16, 16); // nothing behind the relay: no call reaches anything
    out->unlock();
}

TEST(TopTree, TheDebugMapHoldsTheWholeTreeUnderThePrefix) {
    Built b;
    b.control.configure({});
    mfw::MFWControlProtocol::HUVEMap map;
    // Filled after configure, since that is when the debug objects are made. The prefix is put
    // directly in front of the path with no separator added, so it has to bring its own dot:
    // "sys." gives "sys.Quorvel_Top.css".
    b.control.populateHUVEMap(map, "sys.");
    for (const char* key : {"sys.Quorvel_Top", "sys.Quorvel_Top.css", "sys.Quorvel_Top.css.cluster0.cpu0",
                            "sys.Quorvel_Top.board.uart0", "sys.Quorvel_Top.soc", "sys.Quorvel_Top.pci"})
        EXPECT_TRUE(map.count(key)) << key;
    for (const auto& e : map) EXPECT_EQ(0u, e.first.rfind("sys.Quorvel_Top", 0)) << e.first;
    mfw::MFWControlProtocol::HUVEMap again;
    b.control.populateHUVEMap(again, "");
    // A second call with another prefix must give the same number of entries. The prefix changes
    // the keys alone, and filling one map does not use up what the next one gets.
    EXPECT_EQ(map.size(), again.size());
    EXPECT_EQ("Quorvel_Top", b.control.getProperty("component_name"));
    EXPECT_EQ("unreleased", b.control.getProperty("version"));
    // An unknown property is answered with empty text, not with an error, so a caller cannot tell
    // it from a property whose value is empty.
    EXPECT_EQ("", b.control.getProperty("no_such_property"));
    b.control.terminate();
}

// The behaviours that travel up from the top do nothing in the top itself: callSimEngine
// answers an empty text and quit still reaches the subsystem above.
TEST(TopTree, CallsUpwardFromTheTopAreAnsweredAndStillReachTheSubsystem) {
    Built b;
    int quits = 0;
    b.control.quit.bindFunction([&quits] { ++quits; });
    // This is the top's side of the connection. Calls made on it go upward like those from inside
    // the top, while b.control plays the subsystem at the other end.
    auto* own = dynamic_cast<mfw::MFWControlProtocol*>(&b.top->findPort("$control"));
    ASSERT_NE(nullptr, own);
    // Both streams are captured because the notice of an unanswered call is looked for in either.
    // Nothing between here and the two reads can leave the test except the ASSERTs on bound
    // behaviours.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_FALSE(own->callSimEngine.isUnbound());
    EXPECT_EQ("", own->callSimEngine("anything"));
    ASSERT_FALSE(own->quit.isUnbound());
    own->quit();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, quits);
    EXPECT_FALSE(contains(err + out, "undefined behaviour")) << err << out;
}

// Each filtered child's own debug object to the proxy its parent keeps over it, tree-wide.
static void collectProxies(gen::ComponentShell& parent, std::map<vrtapi::CAInterface*, vrtapi::HUVE*>& out) {
    for (mfw::ComponentBase* c : parent.childComponents()) {
        // A parent that does not filter this child has no proxy for it and gives null. The map is
        // keyed by the object behind the proxy, because that is what the debug map lists and what
        // the test has in hand when it looks for the proxy.
        if (::HUVEParameterProxy* p = parent.parameterProxy(c->getName())) out[p->getTarget()] = p;
        // Descends into generated shells, whose parents can hold proxies; other components end the
        // walk.
        if (auto* shell = dynamic_cast<gen::ComponentShell*>(c)) collectProxies(*shell, out);
    }
}

// What a debugger lists for each component of the tree, through its parent's proxy where the
// parent filters it, is what the top's factory lists for it: filters hide and re-describe the
// same parameters in both (the system MMU products show their own description, not their SMMU
// base's parameters); the root complex re-describes its functions' endpoint parameters by path,
// which the listing shows and an endpoint's own view does not (a filter wraps its child only),
// so there the names count.
TEST(TopTree, DebugViewsListWhatTheFactoryListsForEachComponent) {
    Built b;
    b.control.configure({});
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    std::map<vrtapi::CAInterface*, vrtapi::HUVE*> proxies;
    // The proxies are collected after configure, when the debug objects they stand in front of
    // exist. The lower bound makes sure that the filtered case is really exercised.
    collectProxies(*b.top, proxies);
    EXPECT_GT(proxies.size(), 10u);
    mfw::ComponentFactory* f = gen::newComponentFactory("Quorvel_Top");
    size_t compared = 0;
    std::vector<std::string> differing;
    for (uint32_t i = 0; i < f->getSubcomponentCount(); ++i) {
        const mfw::SubcomponentInfo* e = f->getSubcomponent(i);
        // Factory paths are relative to the top and the top's own is empty, so "css.smmu" becomes
        // "Quorvel_Top.css.smmu" and the empty path becomes "Quorvel_Top" without a trailing dot.
        const std::string key = "Quorvel_Top" + (e->instancePath.empty() ? "" : "." + e->instancePath);
        auto it = map.find(key);
        // Records with no entry in the debug map, and below those without the full debug
        // interface, are passed over. The minimum on compared at the end keeps these skips from
        // emptying the test.
        if (it == map.end()) continue;
        auto* huve = dynamic_cast<vrtapi::HUVE*>(it->second);
        if (!huve) continue;
        // The map holds the component's own object; a debugger lists it through its kept view.
        if (auto p = proxies.find(it->second); p != proxies.end()) {
            EXPECT_EQ(vrtapi::parameterViewOf(huve), p->second) << key;
        }
        huve = vrtapi::parameterViewOf(huve);
        // The buffer has 512 places more than the factory lists, so parameters that exist in the
        // debug view alone still fit and are reported as differences instead of being cut off.
        std::vector<vrtapi::HUVEParameterInfo_t> infos(e->parameterCount + 512);
        uint32_t listed = 0;
        if (huve->HUVEGetParameters(0, static_cast<uint32_t>(infos.size()), &listed, infos.data()) !=
            vrtapi::HUVE_STATUS_OK)
            continue;
        // Name, kind, limits and defaults of each listed record.
        auto text = [](const vrtapi::HUVEParameterInfo_t& r) {
            // A record named n with data type 1, limits 0 and 4, default 0 and an empty default
            // text becomes n(1 0..4 0 ''). A difference in a limit or a default therefore shows up
            // as a different entry.
            return std::string(r.name) + "(" + std::to_string(r.dataType) + " " + std::to_string(r.minValue) + ".." +
                   std::to_string(r.maxValue) + " " + std::to_string(r.defaultValue) + " '" + r.defaultString + "')";
        };
        // The trailing dot limits this to what lies below the root complex. The root complex
        // itself, at "pci.pcie_rc", is still compared in full.
        const bool namesOnly = e->instancePath.rfind("pci.pcie_rc.", 0) == 0;
        std::vector<std::string> seen, described;
        for (uint32_t k = 0; k < listed; ++k) seen.push_back(namesOnly ? infos[k].name : text(infos[k]));
        for (uint32_t k = 0; k < e->parameterCount; ++k)
            described.push_back(namesOnly ? e->parameterInfos[k].name : text(e->parameterInfos[k]));
        ++compared;
        // The lists are compared in order, so the same parameters in another sequence count as
        // different. The text names entries found on one side only, so for a pure change of order
        // both halves of it are empty.
        if (seen != described) {
            std::string d = key + ": debug";
            for (auto& n : seen)
                if (std::find(described.begin(), described.end(), n) == described.end()) d += " " + n;
            d += " | factory";
            for (auto& n : described)
                if (std::find(seen.begin(), seen.end(), n) == seen.end()) d += " " + n;
            differing.push_back(d);
        }
    }
    f->release();
    EXPECT_GT(compared, 100u);
    // Differences are gathered first and reported together, so one run shows every component that
    // disagrees.
    for (const auto& d : differing) ADD_FAILURE() << d;
    b.control.terminate();
}

// The system MMU product's own parameters (those its SMMU base lacks) are there for a debugger
// under the ids the top's factory lists for them, and written and read back by id.
TEST(TopTree, SystemMmuProductParametersAreWrittenAndReadByIdThroughTheDebugMap) {
    Built b;
    b.control.configure({});
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    mfw::ComponentFactory* f = gen::newComponentFactory("Quorvel_Top");
    const mfw::SubcomponentInfo* smmu = nullptr;
    // The record found belongs to the factory's description, so the factory is kept until the last
    // case has used it and is released at the end.
    for (uint32_t i = 0; i < f->getSubcomponentCount(); ++i)
        if (f->getSubcomponent(i)->instancePath == "css.smmu") smmu = f->getSubcomponent(i);
    ASSERT_NE(smmu, nullptr);
    auto* huve = dynamic_cast<vrtapi::HUVE*>(map.at("Quorvel_Top.css.smmu"));
    ASSERT_NE(huve, nullptr);
    struct Case {
        const char* name;
        int64_t value;
        const char* text;
    };
    // The third value needs 33 bits, so it would come back as 0xFFFFFFFF if it were cut to 32 bits
    // anywhere on the way. The integer cases carry an empty text and the text case a zero, and the
    // data type decides which of the two is compared.
    const Case cases[] = {
        {"sup_oas", 3, ""}, {"sup_cohacc", 0, ""}, {"wait_imp_def_work_ticks", 0x1FFFFFFFF, ""}, {"version", 0, "r1p0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays at this value when the factory does not list the name, so the comparison with the
        // id from the debug object then fails instead of passing by chance on 0.
        uint32_t described = 0xFFFFFFFFu;
        for (uint32_t k = 0; k < smmu->parameterCount; ++k)
            if (std::string(smmu->parameterInfos[k].name) == c.name) described = smmu->parameterInfos[k].id;
        vrtapi::HUVEParameterInfo_t info;
        ASSERT_EQ(huve->HUVEGetParameterInfo(c.name, &info), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(info.id, described);
        vrtapi::HUVEParameterValue_t v(info.id, info.dataType, c.value, c.text);
        vrtapi::HUVEFactoryErrorMessage_t error;
        ASSERT_EQ(huve->HUVESetParameters(1, &v, &error), vrtapi::HUVE_STATUS_OK) << error.message;
        // Starts with -1 and an empty text, neither of which is expected in any case, so a read
        // that reports success without filling in the value is caught.
        vrtapi::HUVEParameterValue_t read(info.id, info.dataType, -1, "");
        uint32_t got = 0;
        ASSERT_EQ(huve->HUVEGetParameterValues(1, &got, &read), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(got, 1u);
        if (info.dataType == vrtapi::HUVE_PARAM_STRING)
            EXPECT_STREQ(read.stringValue, c.text);
        else
            EXPECT_EQ(read.intValue, c.value);
    }
    f->release();
    b.control.terminate();
}

namespace {
// The first component of the tree (the top included) built as `type`, depth first.
gen::ComponentShell* firstOfType(mfw::ComponentBase* at, const std::string& type) {
    // A component without this base is treated as not found, and so is a null pointer, since the
    // cast gives null for both. The node is tested before its children, so the top itself can be
    // the answer, and a nested component of the same type is reached only after its ancestor.
    auto* node = dynamic_cast<mfw::ComponentWithPorts*>(at);
    if (!node) return nullptr;
    if (auto* shell = dynamic_cast<gen::ComponentShell*>(at))
        if (shell->typeName() == type) return shell;
    for (mfw::ComponentBase* child : node->getChildren())
        if (gen::ComponentShell* found = firstOfType(child, type)) return found;
    return nullptr;
}
} // namespace

// Every generated type of the tree names itself in its refusals of an unknown id, whatever the
// accessor, as a debugger calling it sees them on stdout.
TEST(TopTree, EachTypeNamesItselfWhenRefusingAnUnknownParameterId) {
    Built b;
    // A type is matched by its exact name and must occur somewhere in the default tree. The same
    // name then appears in the expected output as "Component__" followed by the type.
    const char* const types[] = {"Quorvel_Top",
                                 "DummyAPB",
                                 "KS210_SysCtrl",
                                 "WarningMemory",
                                 "Fenmoor_DebugUnit",
                                 "K4TLM_Quorvel_SoC_SCC",
                                 "K4TLM_Quorvel_CSS_XBQ250",
                                 "WYQ_204_MemoryElement",
                                 "Basal_MemoryElement_TMK_Ruva",
                                 "Vanda2_PowerStateGate",
                                 "MSIRewriter",
                                 "PVBusExclusiveSquasher",
                                 "PVBusSecureSquasher",
                                 "Vanda2_AddrTran",
                                 "Vanda2_Privileged_to_Secure_Mapper",
                                 "OrGate",
                                 "PowerPolicyUnit",
                                 "Vanda3_PIK_Cluster",
                                 "Vanda3_PIK_Debug",
                                 "PIK_MCP_Fenmoor",
                                 "PIK_SCP_WYQ_204",
                                 "Roamer4_PIK_Display",
                                 "Roamer4_PIK_GPU",
                                 "PIK_System_WYQ_204"};
    for (const std::string type : types) {
        gen::ComponentShell* c = firstOfType(b.top.get(), type);
        ASSERT_NE(nullptr, c) << type;
        int64_t v = 0;
        std::string text;
        // Starts after the component has been found, since that ASSERT could leave the test with
        // the capture still open. From here to the comparison there are expectations only, which
        // do not return.
        testing::internal::CaptureStdout();
        EXPECT_EQ(1u, c->parameter_read_func(0, &v)) << type;
        EXPECT_EQ(1u, c->parameter_read_string_func(0x0fffffff, &text)) << type;
        EXPECT_EQ(1u, c->parameter_write_func(0, &v)) << type;
        EXPECT_EQ(1u, c->parameter_write_string_func(0xffffffff, &text)) << type;
        const std::string who = "error: Component__" + type + "::";
        // The four lines must come in the order of the calls above, with the id printed as eight
        // hexadecimal digits, so 0 reads as 0x00000000. A refusal is signalled by the return value
        // 1 together with its line.
        EXPECT_EQ(who + "parameter_read_func: undefined parameter id '0x00000000'\n" + who +
                      "parameter_read_string_func: undefined parameter id '0x0fffffff'\n" + who +
                      "parameter_write_func: undefined parameter id '0x00000000'\n" + who +
                      "parameter_write_string_func: undefined parameter id '0xffffffff'\n",
                  composition_spies::withoutPortLines(testing::internal::GetCapturedStdout()));
    }
}

// The top has no text parameter: its text functions refuse every id with the undefined-id line,
// with or without a place for the value, while its integer ones answer a missing value alone.
TEST(TopTree, TheTopsTextFunctionsRefuseEveryIdEvenWithoutAValue) {
    Built b;
    std::string text;
    testing::internal::CaptureStdout();
    EXPECT_EQ(1u, b.top->parameter_read_string_func(0x10000001, nullptr));
    EXPECT_EQ(1u, b.top->parameter_write_string_func(0x10000002, nullptr));
    EXPECT_EQ(1u, b.top->parameter_read_string_func(0x10000000, &text));
    // The integer functions look at the value pointer before the id: 0x12345678 is no parameter of
    // the top, yet the answer is 3 and not 1. They also print nothing, so the expected text below
    // has three lines for five calls. The ids given to the text functions are real integer
    // parameters and are refused all the same.
    EXPECT_EQ(3u, b.top->parameter_read_func(0x10000001, nullptr));
    EXPECT_EQ(3u, b.top->parameter_write_func(0x12345678, nullptr));
    const std::string who = "error: Component__Quorvel_Top::";
    EXPECT_EQ(who + "parameter_read_string_func: undefined parameter id '0x10000001'\n" + who +
                  "parameter_write_string_func: undefined parameter id '0x10000002'\n" + who +
                  "parameter_read_string_func: undefined parameter id '0x10000000'\n",
              composition_spies::withoutPortLines(testing::internal::GetCapturedStdout()));
}

// Every component of the tree whose type the debug table names answers debuggers through an
// object of that type's own class, Quorvel_Top_NMS::Component__<type>_HUVE, the memory-owning
// types' included.
TEST(TopTree, EachTableTypeBuildsItsNamedDebugClass) {
    Built b;
    b.control.configure({});
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    std::set<std::string> types;
    for (const auto& e : map) {
        // A filtered child is listed through its parent's parameter proxy.
        vrtapi::CAInterface* object = e.second;
        while (auto* proxy = dynamic_cast<vrtapi::HUVE2Proxy*>(object)) object = proxy->getTarget();
        const auto* huve = dynamic_cast<const gen::GeneratedHUVE*>(object);
        // The comparison is by address: the object counts when its traits are the very record the
        // table holds for its type name. Objects that are not generated, or that carry traits of
        // their own, are left out.
        if (!huve || gen::findHUVETraits(huve->traits().type) != &huve->traits()) continue;
        int status = 0;
        char* name = abi::__cxa_demangle(typeid(*huve).name(), nullptr, nullptr, &status);
        // A failed demangling leaves a null name, which must not be turned into a string. The "?"
        // makes the comparison below fail with a readable value.
        const std::string dynamic = status == 0 && name ? name : "?";
        std::free(name);
        EXPECT_EQ(dynamic, std::string("Quorvel_Top_NMS::Component__") + huve->traits().type + "_HUVE") << e.first;
        types.insert(huve->traits().type);
    }
    // Since the loop skips objects, it could pass without looking at a given type. These names,
    // and the minimum count after them, show that the comparison was really made.
    for (const char* type : {"Quorvel_Top", "K4TLM_Quorvel_Board", "K4TLM_Quorvel_CSS", "KU101_Uart", "RAMDevice",
                             "NorvexFlashJ3", "KD133_DMAC", "Fenmoor_DebugUnit", "WarningMemory", "FrequencyProbe",
                             // the clock, timer and small devices' and the compositions' own
                             "ClockGate", "ClockSelector", "ScalableClockControl", "ClusterClockControl",
                             "SwitchedClockControl", "PLLControl", "Basal1_PLLControl", "K4TLM_Quorvel_SoC_SCC",
                             "SchedulerThread", "SchedulerThreadEvent", "ClockTimerThread", "ClockTimerThread64",
                             "PLOVK_Watchdog", "Vanda2_Timer", "Vanda4_System_Time_Synchronization_Control",
                             "Vanda4_SecurityControlUnit", "Temperature", "K4TLM_Quorvel_SoC", "PIK_System_WYQ_204",
                             "BasePlatformPCISBSA", "SMMUv3_FOR_PCIE"})
        EXPECT_TRUE(types.count(type)) << type;
    EXPECT_GT(types.size(), 50u);
    b.control.terminate();
}

// Each shell of the tree, by its type.
static void collectShells(gen::ComponentShell& parent, std::multimap<std::string, gen::ComponentShell*>& out) {
    // A type can occur many times in the tree, hence a multimap; the parent is entered before its
    // children. The pointers are not owned and are valid as long as the tree is.
    out.emplace(parent.typeName(), &parent);
    for (mfw::ComponentBase* c : parent.childComponents())
        if (auto* shell = dynamic_cast<gen::ComponentShell*>(c)) collectShells(*shell, out);
}

// Each type hands its debug tables to the framework by the entry its builder names; whichever
// it is, a debugger listing the type's registers finds "ETFR" under the number it advertises.
TEST(TopTree, EachTypeHandsItsDebugTablesOverByItsOwnEntry) {
    using Entry = gen::ComponentShell::DebugTablesHandOver;
    Built b;
    // The debug objects asked for below exist only once the tree has been configured.
    b.control.configure({});
    std::multimap<std::string, gen::ComponentShell*> shells;
    collectShells(*b.top, shells);
    const std::pair<const char*, Entry> cases[] = {
        {"Quorvel_Top", Entry::registerDebugDescription},
        {"K4TLM_Quorvel_Board", Entry::installDebugTables},
        {"PIK_System_WYQ_204", Entry::installDebugTables},
        {"BasePlatformPCISBSA", Entry::installDebugTables},
        {"SMMUv3_FOR_PCIE", Entry::installDebugTables},
        {"K4TLM_Quorvel_SCP", Entry::setupDebugInterface},
        {"WYQ_204_MCP", Entry::setupDebugInterface},
        {"PVBusExclusiveSquasher", Entry::registerDebugDescription},
        {"PVBusSecureSquasher", Entry::registerDebugDescription},
        {"K4TLM_Quorvel_CSS_XBQ250", Entry::registerDebugDescription},
        {"K4TLM_Quorvel_SoC_SCC", Entry::registerDebugDescription},
        {"KD133_DMAC", Entry::defineDebugInterface},
        {"K4TLM_Quorvel_SoC", Entry::declareDebugTables},
        {"K4TLM_Quorvel_CSS", Entry::declareDebugTables},
    };
    for (const auto& [type, entry] : cases) {
        SCOPED_TRACE(type);
        const auto found = shells.equal_range(type);
        // equal_range gives two equal iterators when the type is missing. Without this check the
        // loop would run zero times and the case would pass untested.
        ASSERT_NE(found.first, found.second) << "no component of the type in the tree";
        for (auto it = found.first; it != found.second; ++it) {
            gen::ComponentShell& shell = *it->second;
            EXPECT_EQ(shell.debugTablesHandOver(), entry) << shell.getName();
            mfw::HUVEBase* huve = shell.debugObject();
            ASSERT_NE(nullptr, huve) << shell.getName();
            // Room for 512 registers. got tells how many were filled in, and the entries after
            // that are not looked at.
            std::vector<vrtapi::HUVERegInfo_t> regs(512);
            uint32_t got = 0;
            ASSERT_EQ(vrtapi::HUVE_STATUS_OK,
                      huve->HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 512, &got, regs.data()));
            vrtapi::HUVETargetFeatures_t features;
            ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEXfaceGetFeatures(&features));
            // Starts at got, one past the last valid index, as the mark for not found. The ASSERT
            // after the loop then stops before the vector is read at that position.
            uint32_t etfr = got;
            for (uint32_t i = 0; i < got; ++i)
                if (std::string(regs[i].name) == "ETFR") etfr = i;
            ASSERT_LT(etfr, got) << shell.getName();
            EXPECT_EQ(regs[etfr].regNumber, features.nExtendedTargetFeaturesRegNum) << shell.getName();
        }
    }
    b.control.terminate();
}
