// The board built through its factory with the real models and the stand-in interrupt
// controller: its children and the values it fixes, its parameters and clock tree, its ports
// and inputs, its address map, its interrupt lines, and a character's road from a core's store
// to a telnet client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "composition_spies.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "gen/huve_component.h"
#include "k4tlm_quorvel_board.h"
#include "mfw/clock.h"
#include "mfw/control_protocol.h"
#include "mfw/standard_ports.h"
#include "outside/test_core.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "quorvel_top_factory.h"
#include "serial/terminal.h"
#include "static_descriptions.h"
#include "vp_testing/child_process.h"
#include "vrtapi/huve.h"

using Board = Quorvel_Top_NMS::Component__K4TLM_Quorvel_Board;

namespace {


using composition_spies::kTestRank;
using composition_spies::received;
using composition_spies::runInOwnProcess;

using composition_spies::simulation;

void prepare() {
    static bool done = [] {
        simulation();
        EXPECT_TRUE(vp_outside::preloadStandins());
        composition_spies::installSpies("K4TLM_Quorvel_Board");
        return true;
    }();
    (void)done;
    // Cleared on every call, not just the first, so values recorded for an earlier board of the
    // same instance name are gone before the next one is built.
    received().clear();
}

// The board "board" built through its registered factory, its control port reached from a
// parent's side, every message it sends collected.
struct Built {
    // Takes the parameters by value because it adds its own entries. The order is setup,
    // parameters, factory, control connection; a test gets a board that is built and connected but
    // not yet configured, initialised or reset.
    explicit Built(mfw::Params params = {}) {
        prepare();
        // No terminal windows from tests.
        for (const char* t : {"terminal_uart0_board", "terminal_uart1_board"}) {
            // emplace leaves an existing key alone, so a caller's value wins over these defaults.
            // uartRoad relies on that: it passes quiet as "false" and keeps it, while start_telnet
            // and start_port still come from here.
            params.emplace(std::string(t) + ".start_telnet", "false");
            params.emplace(std::string(t) + ".start_port", "0");
            params.emplace(std::string(t) + ".quiet", "true");
        }
        mfw::ComponentFactory* f = gen::newComponentFactory("K4TLM_Quorvel_Board");
        EXPECT_TRUE(gen::isModelFactory("K4TLM_Quorvel_Board"));
        // The cast gives null for an object of another type, so the check below covers both a
        // missing board and a wrong one. The factory is released before that check, which returns
        // it on the failing path too.
        board.reset(dynamic_cast<Board*>(f->instantiate("board", simulation().context(), params)));
        f->release();
        // A gtest ASSERT cannot stand in a constructor, since it returns from the function, so a
        // missing board ends the test by exception before a null pointer is used.
        if (!board) throw std::runtime_error("the factory built no board");
        // Bound before the connection is made, so no message can arrive over it unrecorded; what
        // the board says while it is being instantiated does not pass this way. The lambda holds
        // this, so a Built must stay where it was constructed.
        control.message.bindFunction([this](const std::string& t, int s) { messages.push_back({t, s}); });
        control.connectTo(board->findPort("$control"));
    }
    // The control port lets go first, while the board's port still exists. Left to the members'
    // own destructors, messages would go before control and board, although the bound lambda
    // writes to it.
    ~Built() {
        control.disconnectAll();
        board.reset();
    }
    // Gives the text the child was handed at construction, not what the child made of it. A
    // parameter that was not passed reads as "<absent>", which the tests compare against directly.
    const std::string& param(const std::string& child, const std::string& name) {
        return composition_spies::receivedParameter("board:" + child, name);
    }
    // A missing child, or one that is not a divider, gives -1. No test expects that rate, so the
    // comparison fails with the divider's name instead of dereferencing null.
    double rate(const char* divider) {
        auto* d = dynamic_cast<mfw::ClockDivider*>(board->child(divider));
        return d ? d->multiplier().getFrequency() : -1.0;
    }
    std::unique_ptr<Board> board;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> messages;
};

using Master = composition_spies::PortMaster;

// Signal states received on a port.
struct Sink {
    mfw::Signal port;
    std::vector<mfw::Signal::State> seen;
    // The lambda keeps the Sink's address, so a Sink must not be moved or copied once constructed.
    // Tests declare their sinks after the board, which makes them go away before it.
    Sink() {
        port.setValue.bindFunction([this](mfw::Signal::State s) { seen.push_back(s); });
    }
};


} // namespace

// SystemC leaves sc_main for the program to define. The tests are driven by gtest, so this one has
// nothing to do; C linkage and default visibility let the library find it by name even in a build
// that hides symbols.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// ---- children and parameters -------------------------------------------------------------------

TEST(Board, ChildrenComeInTableOrderWithTheirFixedValues) {
    // Four kinds of user value: two that collide with values the board fixes (uart0.revision,
    // ddr3.size), one the board leaves open (uart1.fifo_depth) and one for a child that does not
    // exist. The table below shows the first two losing, the third passing through as 7, and the
    // build succeeding despite the fourth.
    Built b({{"uart0.revision", "r1p4"}, {"ddr3.size", "4096"}, {"uart1.fifo_depth", "7"}, {"nochild.size", "1"}});
    const static_descriptions::TypeRow* row = static_descriptions::findType("K4TLM_Quorvel_Board");
    const auto& children = b.board->childComponents();
    // Both counts are asserted before the loop, because it indexes the two lists with the same i.
    ASSERT_EQ(65u, children.size());
    ASSERT_EQ(65u, row->childCount);
    for (uint32_t i = 0; i < row->childCount; ++i) EXPECT_EQ(row->children[i].instance, children[i]->getName()) << i;
    // The loop compares the board with its own table, so a reordering of both would pass it. This
    // name at index 40 is pinned by hand.
    EXPECT_EQ("TMKREFCLK", children[40]->getName());
    struct Case {
        const char* child;
        const char* parameter;
        const char* value;
    };
    // The sizes are decimal texts of the address windows: ddr3 covers 0x08000000 to 0x13FFFFFF,
    // which is 0x0C000000 or 201326592 bytes, and dram's 8589934592 is the 8 GiB that its two
    // windows share. The last rows check the opposite, that the board passes nothing: a divider
    // gets mul but no div.
    const Case cases[] = {
        {"ddr3", "size", "201326592"},      {"scp_backup_boot_mem", "size", "33554432"},
        {"mcp_backup_boot_mem", "size", "33554432"}, {"mscp_qspi", "size", "33554432"},
        {"ap_qspi", "size", "33554432"},    {"ddr_spd", "size", "65536"},
        {"sram", "size", "1048576"},        {"dram", "size", "8589934592"},
        {"uart0", "revision", "r1p5"},      {"uart1", "revision", "r1p5"},
        {"uart1", "fifo_depth", "7"},       {"irx290", "NUM_SPIS", "224"},
        {"irx290", "NUM_CPUS", "1"},        {"irx290", "interface0.cluster_id", "0"},
        {"irx290", "interface0.core_id", "0"}, {"irx290", "interface0.inout_port_number_to_use", "0"},
        {"CPU0REFCLK", "mul", "50000000"},  {"TMKREFCLK", "mul", "50000000"},
        {"REFCLK", "mul", "50000000"},      {"S32KCLK", "mul", "32768"},
        {"CLK_50HZ", "mul", "50"},          {"RTC_CLK", "mul", "1"},
        {"IOFPGA_CLK24M", "mul", "24000000"}, {"IOFPGA_PXLCLK", "mul", "23750000"},
        {"dual_timer_clk", "mul", "35000000"}, {"s100hz_clk", "mul", "100"},
        {"CPU0REFCLK", "div", "<absent>"},  {"uart0", "fifo_depth", "<absent>"},
        {"sys_regs", "size", "<absent>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, b.param(c.child, c.parameter)) << c.child << "." << c.parameter;
}

TEST(Board, FixesNoHostFacingValueOfAnyChild) {
    // Listen addresses, ports, host paths, images and network settings stay the user's.
    const std::regex hostFacing("(port|address|host|path|file|image|dir|tap|mac|command)$|^(listen|start_|mode|net)",
                                std::regex::icase);
    const static_descriptions::TypeRow* row = static_descriptions::findType("K4TLM_Quorvel_Board");
    // Works from the table and a static function, so no board is needed; 50000000 and 1 are the
    // default clock frequencies. The pattern looks for its first words at the end of a name and
    // the others at its start. irx290's "interface0.inout_port_number_to_use" therefore passes, as
    // "port" is not at its end, while a name such as "start_port" would fail.
    for (uint32_t i = 0; i < row->childCount; ++i)
        for (const auto& v : Board::fixedValuesFor(row->children[i].instance, 50000000, 1))
            EXPECT_FALSE(std::regex_search(v.first, hostFacing)) << row->children[i].instance << "." << v.first;
    // The helper adds start_telnet, start_port and quiet for the terminals but no listen_address,
    // so an absent value here means that the board did not supply one either.
    Built b;
    for (const char* t : {"terminal_uart0_board", "terminal_uart1_board"})
        EXPECT_EQ("<absent>", b.param(t, "listen_address")) << t;
}

TEST(Board, ParametersAreClampedAndSetTheClockTree) {
    struct Case {
        mfw::Params params;
        double ref, rtc;
    };
    // The rows are the defaults, both values too low, both too high, and both in range. 1000 is
    // raised to 25 MHz and 0 to 1; 2 GHz is cut to 1 GHz and 100000 to 50000; 30 MHz and 32 stay
    // as given.
    const Case cases[] = {
        {{}, 50e6, 1},
        {{{"ref_clk_frequency", "1000"}, {"rtc_clk_frequency", "0"}}, 25e6, 1},
        {{{"ref_clk_frequency", "2000000000"}, {"rtc_clk_frequency", "100000"}}, 1e9, 50000},
        {{{"ref_clk_frequency", "30000000"}, {"rtc_clk_frequency", "32"}}, 30e6, 32},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the previous "board" is destroyed before the next one
        // of that name is built.
        Built b(c.params);
        // All ten reference dividers must follow the one parameter. Exact comparison of doubles
        // holds here because the expected rates are whole numbers that a double represents
        // exactly.
        for (const char* r : {"CPU0REFCLK", "CPU1REFCLK", "CLUSREFCLK", "TMKREFCLK", "INTREFCLK", "SYSREFCLK",
                              "GPUREFCLK", "DPUREFCLK", "PXLREFCLK", "REFCLK"})
            EXPECT_EQ(c.ref, b.rate(r)) << r;
        EXPECT_EQ(c.rtc, b.rate("RTC_CLK"));
        // Reading by id must give the clamped number, not the text the user passed: in the second
        // row 25000000, not 1000.
        int64_t ref = 0, rtc = 0;
        EXPECT_EQ(0u, b.board->parameter_read_func(0x10000009, &ref));
        EXPECT_EQ(0u, b.board->parameter_read_func(0x1000001c, &rtc));
        EXPECT_EQ(c.ref, double(ref));
        EXPECT_EQ(c.rtc, double(rtc));
    }
    // The remaining dividers take no parameter; their rates are checked on a board with default
    // settings.
    Built b;
    const std::pair<const char*, double> fixed[] = {{"S32KCLK", 32768},           {"CLK_50HZ", 50},
                                                    {"IOFPGA_CLK24M", 24e6},      {"IOFPGA_PXLCLK", 23.75e6},
                                                    {"dual_timer_clk", 35e6},     {"s100hz_clk", 100}};
    for (const auto& f : fixed) EXPECT_EQ(f.second, b.rate(f.first)) << f.first;
    // The clock outputs carry the dividers' rates; the PLL passes 23.75 MHz through.
    const std::pair<const char*, double> outputs[] = {{"master_clk", 1},     {"cpu0_refclk", 50e6},
                                                      {"tmk_refclk", 50e6},  {"refclk", 50e6},
                                                      {"s32kclk", 32768},    {"clock_50Hz", 50}};
    for (const auto& o : outputs) {
        // A divider of 1 by 1 serves as a probe: once its input is connected, its own multiplier
        // reports the incoming rate unchanged. The connection is asserted first, since an
        // unconnected probe would say nothing about the output.
        mfw::ClockDivider reader("test:reader", simulation().context(), 1, 1);
        ASSERT_TRUE(b.board->findPort(o.first).connectTo(reader.clockIn())) << o.first;
        EXPECT_EQ(o.second, reader.multiplier().getFrequency()) << o.first;
    }
    // The same probe on the display PLL's output, whose expected rate equals that of the
    // IOFPGA_PXLCLK divider.
    mfw::ClockDivider pll("test:pll", simulation().context(), 1, 1);
    ASSERT_TRUE(b.board->child("TRLCDPLL")->findPort("clk_out").connectTo(pll.clockIn()));
    EXPECT_EQ(23.75e6, pll.multiplier().getFrequency());
}

TEST(Board, ParametersById) {
    Built b(mfw::Params{{"platform_name", "quorvel"}});
    std::string name;
    EXPECT_EQ(0u, b.board->parameter_read_string_func(0x10000008, &name));
    EXPECT_EQ("quorvel", name);
    EXPECT_EQ(0xFFFFFFFFu, b.board->parameterNameToId(""));
    EXPECT_EQ(0u, b.board->parameterNameToId("size"));
    // The same id by which the clock test reads this parameter's value.
    EXPECT_EQ(0x1000001cu, b.board->parameterNameToId("rtc_clk_frequency"));
    // Capturing starts after the board is built, so nothing printed during construction gets into
    // the text compared below.
    testing::internal::CaptureStdout();
    int64_t v = 0;
    // The status tells two refusals apart. An id the function does not serve, such as the text
    // parameter's id given to an integer function, returns 1 and prints a line; an id it does
    // serve with a null destination returns 3 and prints nothing. The id is judged first, as the
    // calls with both a wrong id and a null text show.
    EXPECT_EQ(1u, b.board->parameter_read_func(0x10000008, &v));
    EXPECT_EQ(3u, b.board->parameter_read_func(0x10000009, nullptr));
    EXPECT_EQ(1u, b.board->parameter_write_func(0x10000008, &v));
    EXPECT_EQ(1u, b.board->parameter_read_string_func(0x10000009, &name));
    EXPECT_EQ(1u, b.board->parameter_write_string_func(0x1000001c, &name));
    // Without a text an integer id is still refused with its line; the text id has nothing to fill.
    EXPECT_EQ(1u, b.board->parameter_read_string_func(0x10000009, nullptr));
    EXPECT_EQ(1u, b.board->parameter_write_string_func(0x10000009, nullptr));
    EXPECT_EQ(3u, b.board->parameter_read_string_func(0x10000008, nullptr));
    EXPECT_EQ(3u, b.board->parameter_write_string_func(0x10000008, nullptr));
    // The whole output is compared, so the number and order of the lines count: six calls returned
    // 1 and give six lines, while the three that returned 3 add none.
    EXPECT_EQ("error: Component__K4TLM_Quorvel_Board::parameter_read_func: undefined parameter id '0x10000008'\n"
              "error: Component__K4TLM_Quorvel_Board::parameter_write_func: undefined parameter id '0x10000008'\n"
              "error: Component__K4TLM_Quorvel_Board::parameter_read_string_func: undefined parameter id "
              "'0x10000009'\n"
              "error: Component__K4TLM_Quorvel_Board::parameter_write_string_func: undefined parameter id "
              "'0x1000001c'\n"
              "error: Component__K4TLM_Quorvel_Board::parameter_read_string_func: undefined parameter id "
              "'0x10000009'\n"
              "error: Component__K4TLM_Quorvel_Board::parameter_write_string_func: undefined parameter id "
              "'0x10000009'\n",
              testing::internal::GetCapturedStdout());
    // The refused read was handed this string and must have left it as the first, successful read
    // set it.
    EXPECT_EQ("quorvel", name);
}

// What a debugger sees of the board itself: its target, the one text register and the three
// parameters, written through the debug interface.
TEST(Board, DebugTargetRegisterAndParameters) {
    Built b;
    // The debug interface is asked for after configure; DebugViewAndProperties shows the object
    // present at that point and gone after terminate.
    b.control.configure({});
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    vrtapi::HUVE* huve = gen::findChildHUVE("board", map);
    ASSERT_NE(nullptr, huve);
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEXfaceGetFeatures(&features));
    EXPECT_STREQ("K4TLM_Quorvel_Board", features.targetName);
    EXPECT_STREQ("unreleased", features.targetVersion);
    EXPECT_EQ(0u, features.nrMemSpaces);
    EXPECT_EQ(0u, features.nExtendedTargetFeaturesRegNum);

    // Room for four although one group is expected, so a surplus group would show up in n instead
    // of being cut off. n is asserted before groups[0] is read.
    vrtapi::HUVERegGroup_t groups[4];
    uint32_t n = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetGroups(0, 4, &n, groups));
    ASSERT_EQ(1u, n);
    EXPECT_STREQ("ExtendedTargetFeatureRegisterGroup", groups[0].name);
    ASSERT_EQ(1u, groups[0].numRegsInGroup);
    // One element is enough because the group was just asserted to hold one register.
    vrtapi::HUVERegInfo_t etfr[1];
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetMap(groups[0].groupID, 0, 1, &n, etfr));
    EXPECT_STREQ("ETFR", etfr[0].name);
    EXPECT_STREQ("Extended Target Features", etfr[0].description);
    EXPECT_EQ(0u, etfr[0].regNumber);
    // The register is shown as a string, and its width in bits is reported as 0.
    EXPECT_EQ(0u, etfr[0].bitsWide);
    EXPECT_EQ(uint32_t(vrtapi::HUVE_REGTYPE_STRING), etfr[0].display);

    // Again one place more than expected, so a fourth parameter would be counted. The loop below
    // also fixes the order in which the three are listed.
    vrtapi::HUVEParameterInfo_t params[4];
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEGetParameters(0, 4, &n, params));
    ASSERT_EQ(3u, n);
    const std::pair<uint32_t, const char*> expected[] = {
        {0x10000008, "platform_name"}, {0x10000009, "ref_clk_frequency"}, {0x1000001c, "rtc_clk_frequency"}};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i].first, params[i].id) << i;
        EXPECT_STREQ(expected[i].second, params[i].name) << i;
    }
    // The integer write keeps the low 32 bits of what the debugger gives.
    vrtapi::HUVEParameterValue_t write(0x10000009, vrtapi::HUVE_PARAM_INT, 0x100000001ll, "");
    // The value written is 0x100000001; without bit 32 it is 1, and that is what must read back. 1
    // lies below the 25 MHz floor applied at construction, so a write through this interface is
    // not raised to it.
    vrtapi::HUVEFactoryErrorMessage_t error;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVESetParameters(1, &write, &error));
    vrtapi::HUVEParameterValue_t read(0x10000009, vrtapi::HUVE_PARAM_INT, 0, "");
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEGetParameterValues(1, &n, &read));
    EXPECT_EQ(1, read.intValue);
}

TEST(Board, DebugViewAndProperties) {
    Built b;
    EXPECT_EQ("K4TLM_Quorvel_Board", b.control.getProperty("component_name"));
    EXPECT_EQ("System", b.control.getProperty("component_type"));
    EXPECT_EQ("Quorvel development board", b.control.getProperty("description"));
    EXPECT_EQ("unreleased", b.control.getProperty("version"));
    // An unknown property reads as an empty text through the control port. The debug call further
    // down reports the same case by its status as well.
    EXPECT_EQ("", b.control.getProperty("no_such_property"));
    // A value for a parameter that uart1 does not know must not stop configure: the debug object
    // and the children's entries are expected right after it.
    b.control.configure({{"uart1.unknown_parameter", "1"}});
    ASSERT_NE(nullptr, b.board->debugObject());
    // Filled from the same board with and without a prefix. Equal sizes, together with every plain
    // key being found again behind "top.", prove that the prefix changes the names and neither
    // adds nor drops entries.
    mfw::MFWControlProtocol::HUVEMap plain, prefixed;
    b.control.populateHUVEMap(plain, "");
    b.control.populateHUVEMap(prefixed, "top.");
    // Indexing would insert a null entry if "board" were missing. debugObject was asserted
    // non-null just above, so the comparison would then fail instead of matching null with null.
    EXPECT_EQ(b.board->debugObject(), plain["board"]);
    for (const char* key : {"board", "board.uart0", "board.uart1", "board.ddr3", "board.dram"})
        EXPECT_EQ(1u, plain.count(key)) << key;
    EXPECT_EQ(plain.size(), prefixed.size());
    for (const auto& e : plain) EXPECT_EQ(1u, prefixed.count("top." + e.first)) << e.first;
    // Starts with a value no property has, so a call that reports success without filling it is
    // noticed. The failing call must empty the string, not leave the previous answer in it.
    std::string value = "stale";
    EXPECT_EQ(vrtapi::HUVE_STATUS_OK, b.board->huveGetProperty("version", value));
    EXPECT_EQ("unreleased", value);
    EXPECT_NE(vrtapi::HUVE_STATUS_OK, b.board->huveGetProperty("absent", value));
    EXPECT_EQ("", value);
    // The same file is loaded twice and must come back as a single entry, keyed by the file name
    // with an empty text as its value.
    b.board->huveLoadApplicationFile("image.axf");
    b.board->huveLoadApplicationFile("image.axf");
    std::map<std::string, std::string> apps;
    b.board->huveGetApplications(apps);
    EXPECT_EQ((std::map<std::string, std::string>{{"image.axf", ""}}), apps);
    b.control.terminate();
    EXPECT_EQ(nullptr, b.board->debugObject());
}

// ---- ports, behaviours and wiring ---------------------------------------------------------------

TEST(Board, PublishesItsPortsAndHidesTheInternalOnes) {
    Built b;
    const char* const names[] = {
        "pvbus_s",     "nPBRESET_out", "nPBRESET",    "UART0_DSR_out", "UART0_DSR",  "CB_CFGnRST",
        "IOFPGA_nPOR", "IOFPGA_nRST_out", "IOFPGA_nRST", "nPBON_out",  "nPBON",      "SOC_nPOR",
        "SOC_nSRST",   "nTRST",        "CFG_nRST",    "master_clk",    "cpu0_refclk", "cpu1_refclk",
        "clus_refclk", "tmk_refclk",   "int_refclk",  "sys_refclk",    "gpu_refclk",  "dpu_refclk",
        "pxl_refclk",  "refclk",       "s32kclk",     "clock_50Hz",    "scc_intr",    "MSCP_SS_RSTREQ",
        "nIRQCPU0",    "nIRQCPU1",     "nIRQCPU2",    "AP_EXTAUXINT",  "trlcd_display", "reset_in",
        "watchdog_reset_out", "keyboard", "mouse",    "virtio_m",      "pcc_uart_mcp", "pcc_uart_scp",
        "pcc_uart_ap"};
    // Keeps the list honest: a name dropped from it by accident changes the count. The irqs array
    // is the 44th port and is checked element by element.
    EXPECT_EQ(43u, sizeof names / sizeof names[0]) << "with irqs, 44";
    for (const char* n : names) EXPECT_NE(nullptr, b.board->lookupPort(n)) << n;
    for (unsigned i = 0; i < 224; ++i) EXPECT_NE(nullptr, b.board->lookupPort("irqs[" + std::to_string(i) + "]")) << i;
    // Index 224 is one past the last element; the others are names of inner wiring that must not
    // be reachable from outside. lookupPort returns a pointer, so it can answer null, whereas
    // findPort gives a reference.
    for (const char* n : {"irqs[224]", "nIRQCPU0_or[0]", "mmc_presence_or[1]", "mmc_presence", "tmp_addressmap_control"})
        EXPECT_EQ(nullptr, b.board->lookupPort(n)) << n;
}

TEST(Board, EveryRowIsMadeOrChargedToAPlaceholder) {
    // Capturing starts before the board is built, because the rows are connected during
    // construction and a refusal would be printed then.
    testing::internal::CaptureStdout();
    Built b;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, out.find("refused")) << out;
    const compositions::ConnectionReport& r = b.board->connectionReport();
    // Each placeholder's entry holds the number of rows charged to it. Made rows and missed rows
    // must add up to all rows, so none can vanish without being counted; with no misses expected,
    // this comes down to every row being made.
    std::size_t missed = 0;
    for (const auto& m : r.placeholderMisses) missed += m.second;
    EXPECT_EQ(r.rows, r.made + missed);
    // The ethernet controller, the host bridge, the network card and the LCD controller are models:
    // every row is made.
    EXPECT_TRUE(r.placeholderMisses.empty());
    // Messages are looked through only after init, so that a placeholder announcing itself during
    // that step is caught too.
    b.control.init();
    std::vector<std::string> lines;
    for (const auto& m : b.messages)
        if (m.first.find(" is a placeholder (") != std::string::npos) lines.push_back(m.first);
    // gtest evaluates the streamed part only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_TRUE(b.board->addressMapControl().mapRange.isUnbound());
}

TEST(Board, PushButtonResetResetsTheChildrenThenDrivesItsOutput) {
    Built b;
    // Connected before configure, init and reset. The exact lists expected at the end therefore
    // also show that those steps drive nothing on these four outputs.
    Sink out, dsr, rst, on;
    out.port.connectTo(b.board->findPort("nPBRESET_out"));
    dsr.port.connectTo(b.board->findPort("UART0_DSR_out"));
    rst.port.connectTo(b.board->findPort("IOFPGA_nRST_out"));
    on.port.connectTo(b.board->findPort("nPBON_out"));
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    // The UART's control register returns to its reset value when the children are reset.
    Master cpu(b.board->findPort("pvbus_s"));
    // The address is offset 0x30 in uart0's window. The register serves as a marker: it is changed
    // to a value that differs from its reset value, and whichever of the two is read later tells
    // whether the children were reset.
    uint32_t atReset = 0, written = 0, cr = 0;
    ASSERT_TRUE(cpu.gen->read32(0x1C090030, &atReset));
    ASSERT_TRUE(cpu.gen->write32(0x1C090030, 0x301));
    ASSERT_TRUE(cpu.gen->read32(0x1C090030, &written));
    // If the write had no visible effect, the comparisons below could not tell a reset from no
    // reset, so the test stops here.
    ASSERT_NE(atReset, written);
    mfw::Signal button, dsrIn, rstIn, onIn;
    button.connectTo(b.board->findPort("nPBRESET"));
    dsrIn.connectTo(b.board->findPort("UART0_DSR"));
    rstIn.connectTo(b.board->findPort("IOFPGA_nRST"));
    onIn.connectTo(b.board->findPort("nPBON"));
    button.setValue(mfw::Signal::Clear);
    ASSERT_TRUE(cpu.gen->read32(0x1C090030, &cr));
    EXPECT_EQ(written, cr) << "Clear only drives the output";
    button.setValue(mfw::Signal::Set);
    ASSERT_TRUE(cpu.gen->read32(0x1C090030, &cr));
    EXPECT_EQ(atReset, cr) << "Set resets every child";
    EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Clear, mfw::Signal::Set}), out.seen);
    // Each input is expected on its own output with the same level and in the same order; nPBON
    // gets both levels to show that a Clear is passed on as well as a Set.
    dsrIn.setValue(mfw::Signal::Set);
    rstIn.setValue(mfw::Signal::Clear);
    onIn.setValue(mfw::Signal::Set);
    onIn.setValue(mfw::Signal::Clear);
    EXPECT_EQ(std::vector<mfw::Signal::State>{mfw::Signal::Set}, dsr.seen);
    EXPECT_EQ(std::vector<mfw::Signal::State>{mfw::Signal::Clear}, rst.seen);
    EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}), on.seen);
    EXPECT_EQ(2u, out.seen.size()) << "the mirrored inputs touch nothing else";
    b.control.terminate();
}

// Every step the board passes on leaves through its own forwarding: the push button's reset is
// the same forwarding with level 0, and a checkpoint request is the base's report.
TEST(Board, LifeCycleStepsAreForwardedAndSerializationIsReportedAsMissing) {
    Built b;
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    Master cpu(b.board->findPort("pvbus_s"));
    uint32_t atReset = 0, cr = 0;
    ASSERT_TRUE(cpu.gen->read32(0x1C090030, &atReset));
    ASSERT_TRUE(cpu.gen->write32(0x1C090030, 0x301));
    // Called directly, without the push button. The marker register must return to its reset value
    // just as it does when the button is Set.
    b.board->forwardResetToChildren(0);
    ASSERT_TRUE(cpu.gen->read32(0x1C090030, &cr));
    EXPECT_EQ(atReset, cr);
    // Nothing is compared for these three calls. They must merely return, even with an image file
    // that does not exist.
    b.control.interconnect();
    b.control.step();
    b.control.loadApplicationFile("no-such-image.axf");
    // Emptied right before the request, so that messages from the earlier steps, such as the one
    // about loading the image, cannot be counted among its answers.
    b.messages.clear();
    b.control.serializeState("stream", nullptr);
    ASSERT_EQ(1u, b.messages.size());
    // The report carries the instance name in front, ends with a line break and comes with
    // severity -1. It must be the only message.
    EXPECT_EQ(std::make_pair(std::string("board : component needs serialization, but it hasn't been implemented yet!\n"),
                             -1),
              b.messages.back());
    b.control.disconnect();
    b.control.terminate();
}

// ---- address map ----------------------------------------------------------------------------------

TEST(BoardAddressMap, EveryRangeDecodesItsFirstAndLastByteAndTheGapsAbort) {
    Built b;
    auto* decoder = dynamic_cast<pv::BusDecoder*>(b.board->child("busdecoder"));
    ASSERT_NE(nullptr, decoder);
    // end is the last address inside the range, while the decoder's own end lies one past it,
    // hence the subtraction in the comparison. remap is the offset in the target at which the
    // window begins; it is non-zero only for the upper dram window.
    struct Range {
        uint64_t start, end, remap;
        const char* target;
    };
    // Ranges whose target is a placeholder today are not mapped (their rows are skipped).
    const Range ranges[] = {
        {0x08000000, 0x13FFFFFF, 0, "ddr3"},          {0x14000000, 0x15FFFFFF, 0, "scp_backup_boot_mem"},
        {0x16000000, 0x17FFFFFF, 0, "mcp_backup_boot_mem"}, {0x18000000, 0x19FFFFFF, 0, "mscp_qspi"},
        {0x1A000000, 0x1BFFFFFF, 0, "ap_qspi"},       {0x1C010000, 0x1C01FFFF, 0, "sys_regs"},
        {0x1C020000, 0x1C02FFFF, 0, "sys_ctrl"},      {0x1C030000, 0x1C03FFFF, 0, "pcie_i2c"},
        {0x1C040000, 0x1C04FFFF, 0, "ddr_spd"},       {0x1C050000, 0x1C05FFFF, 0, "trlcd"},
        {0x1C060000, 0x1C06FFFF, 0, "msd_config"},
        {0x1C070000, 0x1C07FFFF, 0, "emmc_config"},   {0x1C080000, 0x1C08FFFF, 0, "i3c"},
        {0x1C090000, 0x1C09FFFF, 0, "uart0"},         {0x1C0A0000, 0x1C0AFFFF, 0, "uart1"},
        {0x1C0B0000, 0x1C0BFFFF, 0, "watchdog"},      {0x1C0C0000, 0x1C0CFFFF, 0, "qspi_config"},
        {0x1C0D0000, 0x1C0DFFFF, 0, "dual_timer_0_1"}, {0x1C0E0000, 0x1C0EFFFF, 0, "dual_timer_2_3"},
        {0x1C0F0000, 0x1C0FFFFF, 0, "dvi_i2c"},       {0x1C100000, 0x1C10FFFF, 0, "rtc"},
        {0x1C110000, 0x1C11FFFF, 0, "gpio_0"},        {0x1C120000, 0x1C12FFFF, 0, "gpio_1"},
        {0x1C140000, 0x1C14FFFF, 0, "smc"},           {0x1C150000, 0x1C15FFFF, 0, "kk105_kmi0"},
        {0x1C160000, 0x1C16FFFF, 0, "kk105_kmi1"},
        {0x1C170000, 0x1C17FFFF, 0, "virtioblockdevice"}, {0x1C180000, 0x1C18FFFF, 0, "virtio_net"},
        {0x1C190000, 0x1C19FFFF, 0, "virtio_rng"},
        {0x1C1A0000, 0x1C1AFFFF, 0, "virtio_p9"},    {0x1CA00000, 0x1CA0FFFF, 0, "irx290"},
        {0x1D100000, 0x1D1FFFFF, 0, "smsc_91c111"},   {0x1D200000, 0x1D2FFFFF, 0, "sram"},          {0x80000000, 0xFFFFFFFF, 0, "dram"},
        {0x8080000000, 0x81FFFFFFFF, 0x80000000, "dram"},
    };
    // Equal counts mean that the decoder holds no range beyond those listed; the loop then shows
    // that the listed ones are there.
    EXPECT_EQ(sizeof ranges / sizeof ranges[0], decoder->rangeCount());
    for (const Range& r : ranges) {
        for (uint64_t a : {r.start, r.end}) {
            pv::BusDecoder::BusMapping* m = decoder->findMapping(a);
            ASSERT_NE(nullptr, m) << std::hex << a << " " << r.target;
            EXPECT_EQ(r.start, m->start) << std::hex << a;
            EXPECT_EQ(r.end, m->end - 1) << std::hex << a;
            // irx290 answers in 0x8000 bytes repeated over its range; the other targets are as
            // large as theirs, so the modulo changes nothing for them.
            const uint64_t window = std::string(r.target) == "irx290" ? 0x8000 : r.end - r.start + 1;
            // Both sides compute the offset within the target. For 0x81FFFFFFFF it is 0x80000000 +
            // 0x17FFFFFFF = 0x1FFFFFFFF, the last byte of 8 GiB. For 0x1CA0FFFF it is 0xFFFF
            // modulo 0x8000 = 0x7FFF, the end of the controller's second copy.
            EXPECT_EQ(r.remap + (a - r.start) % window, m->targetBase + (a - m->start) % m->window) << std::hex << a;
        }
    }
    // The gaps, and the placeholders' windows, decode-abort on the bus.
    Master cpu(b.board->findPort("pvbus_s"));
    // Mostly the first and last word of each gap, right beside a mapped range, where a window that
    // is too long would show. 0x100000000, for instance, directly follows the lower dram window
    // and 0x807FFFFFFC directly precedes the upper one.
    const uint64_t unmapped[] = {0x0,          0x07FFFFFC,   0x1C000000,   0x1C00FFFC,   0x1C130000,
                                 0x1C13FFFC,   0x1C1B0000,   0x1C9FFFFC,   0x1CA10000,   0x1D0FFFFC,
                                 0x1D300000,   0x7FFFFFFC,   0x100000000,  0x8000000000, 0x807FFFFFFC,
                                 0x8200000000};
    for (uint64_t a : unmapped) {
        uint32_t v = 0;
        // Checked from both sides: the read must fail on the bus, and the decoder must have no
        // mapping for the address.
        EXPECT_FALSE(cpu.gen->read32(a, &v)) << std::hex << a;
        EXPECT_EQ(nullptr, decoder->findMapping(a)) << std::hex << a;
    }
}

TEST(BoardAddressMap, MemoriesAndTheInterruptControllersAliasAnswerOnTheBus) {
    Built b;
    b.control.configure({});
    b.control.init();
    Master cpu(b.board->findPort("pvbus_s"));
    // Both dram windows: offsets 0 and 0x80000000 are different bytes; the last byte of the
    // 8 GiB is at 0x81FFFFFFFF.
    ASSERT_TRUE(cpu.gen->write32(0x80000000, 0x11111111));
    // The three writes all come before the first read. If the upper window started at offset 0,
    // this write would overwrite the 0x11111111 at the start of dram and the first read would show
    // it.
    ASSERT_TRUE(cpu.gen->write64(0x8080000000, 0x2222222233333333ull));
    // A single byte, because a wider access starting at the last address would run past the end of
    // the window.
    ASSERT_TRUE(cpu.gen->write8(0x81FFFFFFFF, 0x5A));
    uint32_t v = 0;
    uint64_t w = 0;
    uint8_t byte = 0;
    ASSERT_TRUE(cpu.gen->read32(0x80000000, &v));
    EXPECT_EQ(0x11111111u, v);
    ASSERT_TRUE(cpu.gen->read64(0x8080000000, &w));
    EXPECT_EQ(0x2222222233333333ull, w);
    ASSERT_TRUE(cpu.gen->read8(0x81FFFFFFFF, &byte));
    EXPECT_EQ(0x5A, byte);
    // Each memory window's first and last word reach its own RAM.
    const std::pair<uint64_t, uint64_t> rams[] = {{0x08000000, 0x13FFFFFC}, {0x14000000, 0x15FFFFFC},
                                                  {0x16000000, 0x17FFFFFC}, {0x1C040000, 0x1C04FFFC},
                                                  {0x1D200000, 0x1D2FFFFC}, {0xFFFFFFFC, 0x81FFFFFFF8}};
    for (const auto& r : rams) {
        // The pattern contains the address without its low 12 bits: 0x08000000 gives 0xA5008000
        // and 0x13FFFFFC gives 0x5A013FFF. Both ends are written before either is read back, so a
        // RAM smaller than its window, folding the last word onto the first, would be caught.
        ASSERT_TRUE(cpu.gen->write32(r.first, 0xA5000000u | uint32_t(r.first >> 12))) << std::hex << r.first;
        ASSERT_TRUE(cpu.gen->write32(r.second, 0x5A000000u | uint32_t(r.second >> 12))) << std::hex << r.second;
        ASSERT_TRUE(cpu.gen->read32(r.first, &v));
        EXPECT_EQ(0xA5000000u | uint32_t(r.first >> 12), v) << std::hex << r.first;
        ASSERT_TRUE(cpu.gen->read32(r.second, &v));
        EXPECT_EQ(0x5A000000u | uint32_t(r.second >> 12), v) << std::hex << r.second;
    }
    // The interrupt controller's 32 KiB window is seen twice in its 64 KiB range.
    ASSERT_TRUE(cpu.gen->write32(0x1CA00100, 0x5));
    // The two addresses lie 0x8000 apart and must give the same word, although only the lower one
    // was written.
    uint32_t low = 0, high = 0;
    ASSERT_TRUE(cpu.gen->read32(0x1CA00100, &low));
    ASSERT_TRUE(cpu.gen->read32(0x1CA08100, &high));
    EXPECT_EQ(low, high);
    // Only the bits that were written are required; others in the word may be set by the
    // controller itself.
    EXPECT_EQ(0x5u, high & 0x5u);
    // The same at a second offset that the test has not written, so the repetition is not special
    // to one register.
    ASSERT_TRUE(cpu.gen->read32(0x1CA00004, &low));
    ASSERT_TRUE(cpu.gen->read32(0x1CA08004, &high));
    EXPECT_EQ(low, high);
}

// ---- interrupts -----------------------------------------------------------------------------------

TEST(BoardInterrupts, SourcesReachTheControllerAndTheirBoardOutputs) {
    Built b;
    b.control.configure({});
    b.control.init();
    Master cpu(b.board->findPort("pvbus_s"));
    // One bit per input, 32 to a word from offset 0x200 on: input 35 is bit 3 of the word at
    // 0x1CA00204. A failed read is reported and counts as not pending.
    auto pending = [&](unsigned n) {
        uint32_t v = 0;
        EXPECT_TRUE(cpu.gen->read32(0x1CA00200 + 4 * (n / 32), &v));
        return (v >> (n % 32)) & 1;
    };
    Sink irqs[224], cpu0, auxint;
    for (unsigned i = 0; i < 224; ++i) irqs[i].port.connectTo(b.board->findPort("irqs[" + std::to_string(i) + "]"));
    cpu0.port.connectTo(b.board->findPort("nIRQCPU0"));
    auxint.port.connectTo(b.board->findPort("AP_EXTAUXINT"));
    // input is the number at the controller; boardIrq is the element of the board's irqs port that
    // the same source drives as well.
    struct Line {
        const char* child; // "" for the board's own input
        const char* port;
        unsigned input;
        int boardIrq; // -1: none
    };
    const Line lines[] = {
        {"dual_timer_0_1", "irq_out0", 0, -1}, {"dual_timer_0_1", "irq_out1", 1, -1},
        {"dual_timer_2_3", "irq_out0", 2, -1}, {"dual_timer_2_3", "irq_out1", 3, -1},
        {"watchdog", "irq_out", 4, -1},        {"rtc", "intr", 5, -1},
        {"uart0", "intr", 8, -1},              {"uart1", "intr", 9, -1},
        {"gpio_0", "GPIO_Intr", 10, -1},       {"gpio_1", "GPIO_Intr", 11, -1},
        {"msd_config", "MCIINTR[0]", 15, -1},  {"emmc_config", "MCIINTR[0]", 16, -1},
        {"", "scc_intr", 18, -1},              {"", "MSCP_SS_RSTREQ", 19, -1},
        {"kk105_kmi0", "intr", 35, 35},        {"kk105_kmi1", "intr", 36, 36},
    };
    for (const Line& l : lines) {
        // Takes the place of the child's own output: the level is put on the child's port and
        // travels over the board's wiring, without the model having to reach the state in which it
        // would raise the line.
        mfw::Signal source;
        mfw::Port& p = l.child[0] ? b.board->child(l.child)->findPort(l.port) : b.board->findPort(l.port);
        ASSERT_TRUE(source.connectTo(p)) << l.child << "." << l.port;
        // Forgets what earlier lines sent, so the counts below belong to the current source alone.
        for (Sink& s : irqs) s.seen.clear();
        source.setValue(mfw::Signal::Set);
        EXPECT_EQ(1u, pending(l.input)) << l.child << "." << l.port;
        // Starts at 8 because the first eight outputs are the controller's, tested separately
        // below. After kk105_kmi0's Set, irqs[35] must have received one state and the other
        // elements none.
        for (unsigned i = 8; i < 224; ++i)
            EXPECT_EQ(int(i) == l.boardIrq ? 1u : 0u, irqs[i].seen.size()) << l.child << "." << l.port << " irqs " << i;
        source.setValue(mfw::Signal::Clear);
        EXPECT_EQ(0u, pending(l.input)) << l.child << "." << l.port;
        // Lets go of the child's port before the next source is connected and while both ends
        // still exist.
        source.disconnectAll();
    }
    // None of the sources above may reach the CPU line.
    EXPECT_TRUE(cpu0.seen.empty());
    // The controller's outputs: input 8 (uart0) routed to each output in turn.
    mfw::Signal uart;
    ASSERT_TRUE(uart.connectTo(b.board->child("uart0")->findPort("intr")));
    // Input 8 is bit 8 of the word at offset 0x100. This and the write to offset 0 are done once,
    // before the loop; in the loop only the routing changes.
    ASSERT_TRUE(cpu.gen->write32(0x1CA00100, 1u << 8));
    ASSERT_TRUE(cpu.gen->write32(0x1CA00000, 1));
    for (unsigned c = 0; c < 8; ++c) {
        for (Sink& s : irqs) s.seen.clear();
        // There is one byte per input from offset 0x800 on, and its bit c selects output c. With c
        // = 3 the byte is 0x08, and irqs[3] alone must see Set and then Clear. The line is lowered
        // again in each pass, so the next routing is written while it is inactive.
        ASSERT_TRUE(cpu.gen->write8(0x1CA00800 + 8, uint8_t(1u << c)));
        uart.setValue(mfw::Signal::Set);
        uart.setValue(mfw::Signal::Clear);
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(i == c ? (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear})
                             : std::vector<mfw::Signal::State>{},
                      irqs[i].seen)
                << "output " << c << " irqs " << i;
    }
}

TEST(BoardInterrupts, SharedLinesAreWiredOrs) {
    // The later half of the test counts messages from sys_regs about mmc_present, so that child is
    // built with its diagnostics parameter set to 2.
    Built b(mfw::Params{{"sys_regs.diagnostics", "2"}});
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    Sink cpu0;
    cpu0.port.connectTo(b.board->findPort("nIRQCPU0"));
    // Source 1 is the controller's CPU interface output; source 0, the virtio block device, is a
    // placeholder today, so its input of the OR is driven as its line would.
    mfw::Signal irqcpu0;
    ASSERT_TRUE(irqcpu0.connectTo(b.board->child("irx290")->findPort("irqcpu[0]")));
    irqcpu0.setValue(mfw::Signal::Set);
    // With both inputs asserted, releasing the controller's one must send Set again. That makes
    // three Sets for three input changes: the output is sent at every change of an input, even
    // when the result stays the same.
    b.board->irqCpu0Input(0, mfw::Signal::Set);
    irqcpu0.setValue(mfw::Signal::Clear);
    EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Set, mfw::Signal::Set}), cpu0.seen)
        << "one source letting go leaves the line asserted";
    // Now the last source lets go, and only this turns the line to Clear.
    b.board->irqCpu0Input(0, mfw::Signal::Clear);
    EXPECT_EQ(mfw::Signal::Clear, cpu0.seen.back());
    // Either card present holds the system registers' presence input asserted.
    b.messages.clear();
    mfw::Signal msd, emmc;
    ASSERT_TRUE(msd.connectTo(b.board->child("msd_mmc")->findPort("card_present")));
    ASSERT_TRUE(emmc.connectTo(b.board->child("emmc")->findPort("card_present")));
    // Both cards come, then go in the same order. The OR of the two is 1, 1, 1, 0, which is the
    // sequence expected from the messages below.
    msd.setValue(mfw::Signal::Set);
    emmc.setValue(mfw::Signal::Set);
    msd.setValue(mfw::Signal::Clear);
    emmc.setValue(mfw::Signal::Clear);
    std::string seen;
    // Joins just the matching messages, in order of arrival, so the final comparison checks their
    // number and order together and ignores anything else the board reports.
    for (const auto& m : b.messages)
        if (m.first.find("mmc_present") != std::string::npos) seen += m.first;
    const std::string set = "sys_regs: mmc_present set to 1\n", clear = "sys_regs: mmc_present set to 0\n";
    EXPECT_EQ(set + set + set + clear, seen);
}

// ---- the road of one character ------------------------------------------------------------------

namespace {
// The first line "terminal_uart0_board: Listening for serial connection on port N" of a file
// that standard output is sent to: N, or 0 when it did not come within 10 s.
unsigned listeningPort(const std::string& file) {
    const std::regex line("terminal_uart0_board: Listening for serial connection on port ([0-9]+)");
    // 1000 rounds with a pause of 10 ms make the 10 s; a line already present is found in the
    // first round, without waiting.
    for (int i = 0; i < 1000; ++i) {
        // Standard output sent to a file is normally buffered in blocks, so without the flush the
        // line could sit in this process's own buffer and not appear in the file.
        std::fflush(stdout);
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        std::smatch m;
        // A named string, because the match holds iterators into it and they must stay valid while
        // m[1] is read.
        const std::string s = text.str();
        if (std::regex_search(s, m, line)) return static_cast<unsigned>(std::stoul(m[1]));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}


// Builds a shell command around a small Python program. Single quotes enclose the program, so it
// uses double quotes itself; "\n" in the C++ text separates its lines, and "\\n" reaches Python as
// an escape. It reads one byte at a time, so it can stop at the line end without waiting for more,
// and drops whatever came before "Hello".
std::string socatClient(unsigned port) {
    // Reads until "Hello" and its line end have come (or 10 s passed).
    return "timeout 10 python3 -c 'import subprocess,sys\n"
           "p=subprocess.Popen([\"socat\",\"-u\",\"TCP:127.0.0.1:" + std::to_string(port) +
           "\",\"STDOUT\"],stdout=subprocess.PIPE)\n"
           "d=b\"\"\n"
           "while b\"Hello\\n\" not in d:\n"
           "  c=p.stdout.read(1)\n  if not c: break\n  d+=c\n"
           "p.kill()\nsys.stdout.write(d[d.find(b\"Hello\"):].decode())'";
}

// pexpect runs telnet on a pseudo-terminal and raises an exception if an awaited text does not
// come within 10 s, in which case nothing is printed. On success the script prints "Hello" and the
// line end itself, so the line-end conversion of a pseudo-terminal cannot disturb the comparison.
std::string telnetClient(unsigned port) {
    return "timeout 20 python3 -c 'import pexpect,sys\n"
           "t=pexpect.spawn(\"inetutils-telnet\",[\"127.0.0.1\",\"" + std::to_string(port) +
           "\"],timeout=10)\n"
           "t.expect(\"Connected\")\n"
           "t.expect(\"Hello\")\nt.expect(\"\\n\")\n"
           "sys.stdout.write(\"Hello\\n\")\nt.terminate(True)'";
}

// A stand-in core runs a program from dram that stores "Hello\n" to uart0 at 0x1C090000
// through the board's bus slave; the client reads it from the terminal's socket. A raw client
// (socat) is served by a terminal in raw mode: one in telnet mode waits up to 2 s for its answer
// to each of the five requests.
std::string uartRoad(std::string (*client)(unsigned), const char* mode) {
    // Returns an empty text when the character road worked, otherwise one line saying how far it
    // got. The directory object must outlive the run, since both the captured output and the
    // program are kept in it.
    vp_testing::TempDir dir;
    const std::string out = dir.file("stdout.txt");
    // Whatever is still buffered must go to the old standard output; after dup2 the same buffer
    // would be written to the file.
    std::fflush(stdout);
    // Keeps a second descriptor for the real standard output so that it can be put back once the
    // port is known.
    const int saved = dup(1);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    mfw::Params params;
    // The port number is learnt from the line the terminal prints, so quiet is turned off here;
    // the helper's "true" does not replace a value already present.
    for (const char* t : {"terminal_uart0_board", "terminal_uart1_board"}) params[std::string(t) + ".quiet"] = "false";
    params["terminal_uart0_board.mode"] = mode;
    Built b(params);
    // Declared after the board and therefore destroyed before it, so the core's bus port goes away
    // while the board's port still exists.
    std::unique_ptr<mfw::ComponentBase> core(vp_outside::createTestCore("test.cpu", simulation().context()));
    core->findPort("pvbus_m").connectTo(b.board->findPort("pvbus_s"));
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    // The port cannot be known in advance, as the helper passes start_port "0". It is read while
    // output still goes to the file.
    const unsigned port = listeningPort(out);
    // Flushes into the file before the descriptor is switched back. The early return comes after
    // the switch, so a failure does not leave standard output redirected.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (port == 0) return "no listening line from terminal_uart0_board\n";
    // Runs beside this thread, which goes on to wait for the connection and then to run the
    // simulation.
    composition_spies::BackgroundCommand reader(client(port));
    // The text is sent once the client is there: the terminal drops what it sends to no one.
    auto* terminal = dynamic_cast<RawTerminal*>(b.board->child("terminal_uart0_board"));
    if (!terminal) return "terminal_uart0_board is not a terminal\n";
    for (int i = 0; i < 6000 && !terminal->server().isConnected(); ++i) // a hang guard only
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!terminal->server().isConnected()) return "no client connected to terminal_uart0_board\n";
    // r3 keeps the UART's base address for the whole program. The store to offset 0x30 comes
    // before the first character, with the same value that the reset tests write there.
    std::string source = "        LA r3, 0x1C090000\n        LI r1, 0x301\n        STW r1, [r3, 0x30]\n";
    // Each character becomes two instructions: 'H' is 72, so "LI r1, 72" and "STB r1, [r3]". The
    // program stores them one after another without reading anything back from the UART.
    for (unsigned char c : std::string("Hello\n"))
        source += "        LI r1, " + std::to_string(c) + "\n        STB r1, [r3]\n";
    source += "        HALT\n";
    // 0x80000000 is the first address of the lower dram window. The program is loaded after reset
    // and before the simulation runs.
    vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(source, dir.file("hello.elf"), 0x80000000));
    simulation().run(0.005);
    const std::string received = reader.text();
    // Done before the text is judged, so a mismatch goes through the same shutdown as a success.
    b.control.terminate();
    if (received != "Hello\n") return "the client received '" + received + "'\n";
    return "";
}
// runInOwnProcess is given a function without arguments, so each pairing of client and terminal
// mode gets a small function of its own.
std::string uartRoadToSocat() { return uartRoad(&socatClient, "raw"); }
std::string uartRoadToTelnet() { return uartRoad(&telnetClient, "telnet"); }
} // namespace

TEST(BoardRoad, AStoreToTheFirstUartReachesASocatClient) {
    // Its own process: the simulation runs here.
    runInOwnProcess(&uartRoadToSocat);
}

TEST(BoardRoad, AStoreToTheFirstUartReachesATelnetClient) {
    // A process for each road also keeps the time one run advances out of the other, and out of
    // the tests that share simulation() in the main process.
    runInOwnProcess(&uartRoadToTelnet);
}
