// The SoC built through its factory with the real models: its children and the values it fixes,
// its parameters and ports, and its own devices reached through the paths its children take:
// the control registers behind sys_nic_gpvslave, the security filter's answer on the filter's
// control port, the test-bench messages on GPIO_in and the stream identity on identify.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "composition_spies.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "k4tlm_quorvel_soc.h"
#include "mfw/clock.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "quorvel_top_factory.h"
#include "static_descriptions.h"
#include "vrtapi/huve.h"
#include "vp_testing/child_process.h"

using Soc = Quorvel_Top_NMS::Component__K4TLM_Quorvel_SoC;
using composition_spies::received;

namespace {

using composition_spies::simulation;

// The lambda behind the static runs once per process, so the simulation and the spies are set up
// one time however many SoCs a test builds. The record of received values, in contrast, is emptied
// on each call, so what one SoC's children were given cannot answer for the next.
void prepare() {
    static bool done = [] {
        simulation();
        composition_spies::installSpies("K4TLM_Quorvel_SoC");
        return true;
    }();
    (void)done;
    received().clear();
}

// A SoC whose construction reported an error, as a failed thread-domain setting leaves it.
struct FailedSoc : Soc {
    // The flag is set after the base constructor has finished and before Built connects the
    // control port, so configure, init and reset all run on a SoC that already carries the error.
    FailedSoc(const char* name, mfw::SimulationContext* c, const mfw::Params& p) : Soc(name, c, p) {
        errorsReported = true;
    }
};

// Takes a SoC from construction through configure, init and a first reset, with a control port
// that records its messages. A test that uses Built starts from a running SoC and an empty message
// list. The declared destructor and the unique_ptr make it neither copyable nor movable, which the
// handler bound below relies on.
struct Built {
    explicit Built(const mfw::Params& params = {}, bool priorError = false) {
        prepare();
        mfw::ComponentFactory* f = gen::newComponentFactory("K4TLM_Quorvel_SoC");
        EXPECT_TRUE(gen::isModelFactory("K4TLM_Quorvel_SoC"));
        // FailedSoc is a type the factory does not know, so it is constructed directly. Both
        // branches use the same name, context and parameters, which keeps the path "soc" valid for
        // child lookups.
        if (priorError)
            soc.reset(new FailedSoc("soc", simulation().context(), params));
        else
            soc.reset(dynamic_cast<Soc*>(f->instantiate("soc", simulation().context(), params)));
        // The factory is released as soon as the SoC exists; the SoC does not go back to it.
        // Fetching and releasing it happens on the priorError path too.
        f->release();
        // The dynamic_cast yields null when the factory returns another type. A constructor cannot
        // use ASSERT macros, because they return a value-less result, so an exception stops the
        // test before the null pointer is used.
        if (!soc) throw std::runtime_error("the factory built no SoC");
        // Bound before connectTo, so reports raised during configure, init or the first reset have
        // a handler. The lambda keeps this, so the object must stay at its address.
        control.message.bindFunction([this](const std::string& t, int s) { messages.push_back({t, s}); });
        control.connectTo(soc->findPort("$control"));
        // The parameters already went in through the constructor, so configure gets an empty set.
        // Configure, init and reset follow in that order, and a test that needs interconnect()
        // calls it itself.
        control.configure({});
        control.init();
        control.reset(0);
        // Whatever start-up reported is dropped, so tests can check exact counts. The prior-errors
        // test, for example, expects exactly one message after its own reset.
        messages.clear();
    }
    // The control port is disconnected while the SoC still exists, then the SoC goes. Both steps
    // run in the destructor body, before any member is destroyed, so a message sent during
    // teardown still finds the messages vector alive.
    ~Built() {
        control.disconnectAll();
        soc.reset();
    }
    // Looks up what a child was actually given, under its path, such as "soc:CPU0PLL" with
    // "diagnostics". A parameter the child did not receive is expected to read "<absent>". The
    // records belong to the SoC built last.
    const std::string& param(const std::string& child, const std::string& name) {
        return composition_spies::receivedParameter("soc:" + child, name);
    }
    std::unique_ptr<Soc> soc;
    mfw::MFWControlProtocol control;
    // Text and severity in order of arrival. In the checks below 0 goes with register access
    // warnings, 1 with GPIO reports, and -2 with the fatal reports for Non-secure accesses and
    // prior errors.
    std::vector<std::pair<std::string, int>> messages;
};

// A master on the interconnect's register slave (the path the bus takes to nic_gpv_device).
using composition_spies::Exit;
using composition_spies::PortMaster;
using composition_spies::Request;

// Connects straight to the child's pvbus_s, past the decoder and the security filter, so addresses
// are offsets in the register block: 0x008 here is 0x64000008 on the main bus. This is how a
// Non-secure access can get to the block at all. Declare it after the Built it uses, so that it is
// destroyed first.
struct NicMaster {
    NicMaster(Built& b, bool nonSecure) : master(new pv::BusMaster("test:nic", simulation().context())) {
        master->pvbus_m.connectTo(b.soc->child("sys_nic_gpvslave")->findPort("pvbus_s"));
        gen.reset(master->control.createTransactionGenerator());
        gen->setNonSecure(nonSecure);
    }
    std::unique_ptr<pv::BusMaster> master;
    // Declared after master so that it is destroyed before the bus master that created it.
    std::unique_ptr<pv::TransactionGenerator> gen;
};


} // namespace

// SystemC expects the program to supply sc_main. The tests do not run through it, so it returns at
// once; the default visibility keeps the symbol exported even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// Four overrides are passed in to show which ones count. scp_i2c_0.size=8192 and
// scp_qspi.size=4096 lose to the fixed 4096 and 67108864, CPU0PLL.diagnostics=1 gets through, and
// nochild.x, which names no child, does not stop the construction.
TEST(Soc, ChildrenComeInTableOrderWithTheirFixedValues) {
    Built b({{"scp_i2c_0.size", "8192"}, {"scp_qspi.size", "4096"}, {"CPU0PLL.diagnostics", "1"}, {"nochild.x", "1"}});
    const auto& children = b.soc->childComponents();
    // Fatal on a mismatch, since front() and back() on an empty list would be undefined.
    ASSERT_EQ(38u, children.size());
    EXPECT_EQ("busdecoder", children.front()->getName());
    EXPECT_EQ("mscp_soc_reserved", children.back()->getName());
    struct Case {
        const char* child;
        const char* parameter;
        const char* value;
    };
    const Case cases[] = {
        {"sys_nic_gpvslave", "size", "1048576"},
        {"sensors", "ram_generic",
         "0x0:0x9B487040 0xc:0x0 0x40:0x0 0x80:0x0 0x8c:0x0 0x88:0x0 0xd4:0x0 0x114:0x0 0x154:0x0 0x400:0x0 0x408:0x0 "
         "0x40c:0x0 0x634:0x0"},
        {"scp_i2c_0", "size", "4096"},           {"mcp_i2c_1", "size", "4096"},
        {"scp_qspi", "size", "67108864"},        {"mcp_qspi", "size", "67108864"},
        {"scp_qspi_apb", "size", "4096"},        {"mcp_qspi_apb", "size", "4096"},
        {"pcie_macro", "periphid_24", "64000000acb00b000df005b1"}, {"pcie_macro", "periph_framesize", "64"},
        {"pcie_rootport", "periphid_generic", "000:00511146"},   {"SYSAPBCLKClk", "mul", "1000000"},
        {"mscp_soc_reserved", "warning", "Access to reserved SoC space"},
        {"mscp_soc_reserved", "abort_on_reads", "1"},            {"mscp_soc_reserved", "warn_on_writes", "1"},
        {"CPU0PLL", "diagnostics", "1"},         {"CPU1PLL", "diagnostics", "<absent>"},
    };
    // Expected values are the texts handed to the child, not parsed numbers, so a different
    // spelling of the same number would fail. CPU1PLL is the counterpart of CPU0PLL: an override
    // for one instance must not appear on the other.
    for (const Case& c : cases) EXPECT_EQ(c.value, b.param(c.child, c.parameter)) << c.child << "." << c.parameter;
    EXPECT_TRUE(b.soc->connectionReport().placeholderMisses.empty());
    EXPECT_EQ(92u, b.soc->connectionReport().made);
}

// Control port k serves child k, busdecoder first; fifteen children have their values fixed
// through a filter.
TEST(Soc, EachChildHasItsControlPortInChildOrderAndFifteenFilters) {
    // Each path entry takes one of two forms. A child whose $control is itself an
    // MFWControlProtocol is called directly through path.control; for a child of another port type
    // the SoC holds a port of its own in path.port. The test tells them apart by path.port and
    // checks the child's port type against it.
    Built b;
    const auto& children = b.soc->childComponents();
    ASSERT_EQ(38u, b.soc->childControlPorts.size());
    for (std::size_t k = 0; k < children.size(); ++k) {
        auto& path = b.soc->childControlPorts[k];
        mfw::Port& childControl = children[k]->findPort("$control");
        if (path.port) {
            // Its own port answers what the child's answers.
            EXPECT_EQ(dynamic_cast<mfw::MFWControlProtocol*>(&childControl), nullptr) << children[k]->getName();
            // A configure still unbound after the connection would mean the SoC's own port has no
            // peer to answer its calls.
            EXPECT_FALSE(path.port->configure.isUnbound()) << children[k]->getName();
        } else {
            // Pointer equality: the path must hold the child's own port object. If the cast gave
            // null, path.control would have to be null too.
            EXPECT_EQ(path.control, dynamic_cast<mfw::MFWControlProtocol*>(&childControl)) << children[k]->getName();
        }
    }
    EXPECT_EQ(15u, b.soc->childParameterFilters.size());
    for (const ParameterFilter* f : b.soc->childParameterFilters) EXPECT_NE(f, nullptr);
}

// The four test_ defaults are 0x9D, 0xBD, 0xF1 and 0xCD in hexadecimal, the values the GPIO tests
// drive as pass, fail, stop and flag. Changing one of these defaults therefore breaks those tables
// as well.
TEST(Soc, ParametersTakeTheirDefaultsAndLimits) {
    Built plain;
    EXPECT_EQ(0, plain.soc->intParameter("diagnostics"));
    EXPECT_FALSE(plain.soc->boolParameter("validation_tests"));
    EXPECT_EQ(157, plain.soc->intParameter("test_pass"));
    EXPECT_EQ(189, plain.soc->intParameter("test_fail"));
    EXPECT_EQ(241, plain.soc->intParameter("test_stop"));
    EXPECT_EQ(205, plain.soc->intParameter("test_flag"));
    EXPECT_EQ("r0p0", plain.soc->stringParameter("nic_revision"));
    EXPECT_EQ(7000000, plain.soc->intParameter("trlcd_freq"));
    EXPECT_EQ("K4TLM_Quorvel_SoC", plain.control.getProperty("component_name"));
    EXPECT_EQ("Quorvel SoC model", plain.control.getProperty("description"));
    EXPECT_EQ("", plain.control.getProperty("absent"));
    // Values above a limit are cut to it and not refused: diagnostics 9 becomes 4, model_version
    // 20 becomes 15. This SoC lives beside the first one under the same name, and building it has
    // emptied the received record.
    Built clamped({{"diagnostics", "9"}, {"model_version", "20"}});
    EXPECT_EQ(4, clamped.soc->intParameter("diagnostics"));
    EXPECT_EQ(15, clamped.soc->intParameter("model_version"));
}

// A name counts as published when lookupPort returns a port for it. The internal names must give
// null, even though the connection table still joins children to two of them.
TEST(Soc, PublishesItsPortsAndHidesTheInternalOnes) {
    Built b;
    const char* const names[] = {
        "GPIO_in", "cpu0_refclk", "cpu1_refclk", "clus_refclk", "tmk_refclk", "int_refclk", "sys_refclk",
        "gpu_refclk", "dpu_refclk", "pxl_refclk", "refclk", "CPU0PLLCLK", "CPU1PLLCLK", "CLUSPLLCLK", "TMKPLLCLK",
        "INTPLLCLK", "SYSPLLCLK", "GPUPLLCLK", "DPUPLLCLK", "PXLPLLCLK", "cpu0_pll_lock", "cpu1_pll_lock",
        "clus_pll_lock", "tmk_pll_lock", "int_pll_lock", "sys_pll_lock", "cpu0_pll_unlock", "cpu1_pll_unlock",
        "clus_pll_unlock", "tmk_pll_unlock", "int_pll_unlock", "sys_pll_unlock", "gpu_pll_lock", "gpu_pll_unlock",
        "dpu_pll_lock", "dpu_pll_unlock", "pxl_pll_lock", "pxl_pll_unlock", "nIRQCPU0_m", "nIRQCPU0_passthrough",
        "nIRQCPU1_m", "nIRQCPU1_passthrough", "nIRQCPU2_m", "nIRQCPU2_passthrough", "AP_EXTAUXINT",
        "AP_EXTAUXINT_passthrough", "pvbus_m", "pvbus_s", "virtio_m", "virtio_s", "scp_pvbus_s", "mcp_pvbus_s",
        "scp_soc_pvbus_m", "mcp_soc_pvbus_m", "dummy_id_routed", "identify"};
    // Guards the list itself: a name dropped from it by accident would otherwise just reduce what
    // is checked.
    EXPECT_EQ(56u, sizeof names / sizeof names[0]);
    for (const char* n : names) EXPECT_NE(nullptr, b.soc->lookupPort(n)) << n;
    for (const char* n : {"secure_filter_control", "nic_control", "nic_gpv_device", "tmp_addressmap_control"})
        EXPECT_EQ(nullptr, b.soc->lookupPort(n)) << n;
    // The connection table joins the filter and the register slave to the internal ports by name
    // (an empty instance is the SoC itself).
    std::size_t count = 0;
    // The row count comes back through the second argument, so it is valid only after this call.
    const static_descriptions::ConnectionRow* rows = static_descriptions::connections("K4TLM_Quorvel_SoC", count);
    std::map<std::string, std::string> internal;
    // The names in a row are C strings, so they are wrapped in std::string before comparing; a
    // bare == would compare pointers. Rows kept are those that go from the filter or the register
    // slave to the SoC itself.
    for (std::size_t i = 0; i < count; ++i)
        if (std::string(rows[i].toInstance).empty() &&
            (std::string(rows[i].fromInstance) == "sys_nic" || std::string(rows[i].fromInstance) == "sys_nic_gpvslave"))
            internal[std::string(rows[i].fromInstance) + "." + rows[i].fromPort] = rows[i].toPort;
    // Comparing whole maps fails on a missing join, a wrong target and an extra join alike.
    EXPECT_EQ((std::map<std::string, std::string>{{"sys_nic.control", "secure_filter_control"},
                                                  {"sys_nic_gpvslave.device", "nic_control"}}),
              internal);
}

// The rows run in order on one register block, so later reads depend on earlier writes. After
// 0x00030003 is stored at 0x008, the halfword at 0x00A is its upper half, 0x0003, and the byte at
// 0x009 is bits 8 to 15, 0x00.
TEST(SocControlRegisters, SecureAccessesByWidthAndOffset) {
    Built b;
    NicMaster cpu(b, false);
    struct Case {
        uint64_t offset;
        unsigned width; // bytes
        bool write;
        uint32_t value;
        bool ok;
        uint32_t expect; // for reads
    };
    // Reads may be 1, 2 or 4 bytes, writes must be 4, and a word access must be aligned: 0x00A
    // with four bytes is refused both ways. An access to an offset without storage still
    // completes: 0x1FF0 drops the write, and 0x100 reads 0.
    const Case cases[] = {
        {0x008, 4, false, 0, true, 0},          {0x008, 4, true, 0x00030003, true, 0},
        {0x008, 4, false, 0, true, 0x00030003}, {0x00A, 2, false, 0, true, 0x0003},
        {0x009, 1, false, 0, true, 0x00},       {0x008, 2, true, 0x1, false, 0},
        {0x008, 8, false, 0, false, 0},         {0x00A, 4, false, 0, false, 0},
        {0x00A, 4, true, 0x1, false, 0},        {0x00C, 4, true, 0x11, true, 0},
        {0x00C, 4, false, 0, true, 0x11},       {0x010, 4, true, 0x22, true, 0},
        {0x01C, 4, true, 0x55, true, 0},        {0x01C, 4, false, 0, true, 0x55},
        {0x1FF0, 4, true, 0x7, true, 0},        {0x1FF0, 4, false, 0, true, 0},
        {0x1FD0, 4, false, 0, true, 0},         {0x100, 4, false, 0, true, 0},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.width) + "-byte " + (c.write ? "write" : "read") + " at " +
                                 std::to_string(c.offset);
        uint64_t v = 0xDEAD;
        bool ok = false;
        if (c.write) {
            // The table's writes are two or four bytes wide. Any other width added to a write row
            // would be sent as a 4-byte write.
            ok = c.width == 2 ? cpu.gen->write16(c.offset, uint16_t(c.value)) : cpu.gen->write32(c.offset, c.value);
        } else if (c.width == 1) {
            uint8_t x = 0;
            ok = cpu.gen->read8(c.offset, &x);
            v = x;
        } else if (c.width == 2) {
            uint16_t x = 0;
            ok = cpu.gen->read16(c.offset, &x);
            v = x;
        } else if (c.width == 4) {
            uint32_t x = 0;
            ok = cpu.gen->read32(c.offset, &x);
            v = x;
        } else {
            ok = cpu.gen->read64(c.offset, &v);
        }
        EXPECT_EQ(c.ok, ok) << what;
        // The value is compared for completed reads only; what a refused read leaves behind is not
        // part of the contract.
        if (ok && !c.write) { EXPECT_EQ(c.expect, v) << what; }
    }
    // Warnings are gathered once all rows have run, so the list also proves which rows stay
    // silent: the refused accesses and the reads at 0x1FF0 and 0x1FD0 add no entry.
    std::vector<std::string> warnings;
    for (const auto& m : b.messages)
        if (m.second == 0) warnings.push_back(m.first);
    // The write warning carries its own line end, the read warning none.
    EXPECT_EQ((std::vector<std::string>{"SoC XBQ-250: Write access error: Invalid address 0x1ff0\n",
                                        "SoC XBQ-250: Read access error: Invalid address 0x100"}),
              warnings);
    // Reset clears the sixteen registers before the children see it.
    b.control.reset(1);
    // Starts non-zero so that the 0 expected below has to come from the read.
    uint32_t x = 1;
    ASSERT_TRUE(cpu.gen->read32(0x008, &x));
    EXPECT_EQ(0u, x);
}

// After the prior-errors message the reset still clears the sixteen registers and goes on to
// the children.
TEST(SocControlRegisters, AResetAfterPriorErrorsStillClearsTheRegisters) {
    // The second argument selects FailedSoc. Start-up already ran with the error flag set, and
    // Built dropped what it reported, so the single message counted below belongs to the reset in
    // this test.
    Built b({}, true);
    NicMaster cpu(b, false);
    // Without a non-zero value stored first, the 0 read after the reset would prove nothing.
    ASSERT_TRUE(cpu.gen->write32(0x008, 0x00030003));
    b.control.reset(1);
    ASSERT_EQ(1u, b.messages.size());
    EXPECT_EQ((std::pair<std::string, int>{"Shutting down due to prior errors.", -2}), b.messages[0]);
    uint32_t x = 1;
    ASSERT_TRUE(cpu.gen->read32(0x008, &x));
    EXPECT_EQ(0u, x);
}

// Diagnostics level 1 is enough for a line on each register access. The text depends on the
// offset: 0x008 announces a revoke, 0x00C says no action is required, and 0x1FF0 gets the bare
// line.
TEST(SocControlRegisters, DiagnosticLinesAndRevokingWrites) {
    Built b(mfw::Params{{"diagnostics", "1"}});
    NicMaster cpu(b, false);
    // Capture starts after construction, so start-up output is not in the compared text. The
    // warning for the write to 0x1FF0 goes to the control port's messages and not to stdout.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cpu.gen->write32(0x00C, 0x5));
    ASSERT_TRUE(cpu.gen->write32(0x008, 0x3));
    ASSERT_TRUE(cpu.gen->write32(0x1FF0, 0x3));
    uint32_t v = 0;
    ASSERT_TRUE(cpu.gen->read32(0x008, &v));
    EXPECT_EQ("SoC XBQ-250::registerWrite(addr=0xc, data=0x5) --> no action required\n"
              "SoC XBQ-250::registerWrite(addr=0x8, data=0x3) --> revoking all associated groups\n"
              "SoC XBQ-250::registerWrite(addr=0x1ff0, data=0x3)\n"
              "SoC XBQ-250::registerRead(addr=0x8)\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(0x3u, v);
}

// A Non-secure access that reaches the block is a fatal report; the access still completes.
TEST(SocControlRegisters, NonSecureAccessesAreFatalAndStillComplete) {
    // Two masters share the block. The secure one stores 0x9 and later reads it back, which
    // separates "the access completed" from "the access had an effect".
    Built b;
    NicMaster cpu(b, true);
    NicMaster secure(b, false);
    ASSERT_TRUE(secure.gen->write32(0x008, 0x9));
    // Non-zero beforehand, so the 0 shows that the block answered the Non-secure read itself and
    // did not hand out the stored 0x9.
    uint32_t v = 0xFFFF;
    EXPECT_TRUE(cpu.gen->read32(0x008, &v));
    EXPECT_EQ(0u, v);
    EXPECT_TRUE(cpu.gen->write32(0x008, 0x1));
    ASSERT_TRUE(secure.gen->read32(0x008, &v));
    EXPECT_EQ(0x9u, v) << "the Non-secure write stored nothing";
    // Exactly two: one for each Non-secure access, none for the three accesses of the secure
    // master. The text names the instance, "(soc)".
    ASSERT_EQ(2u, b.messages.size());
    EXPECT_EQ(std::make_pair(std::string("Non-Secure read transaction has reached SoC XBQ-250 Control (soc). This "
                                         "indicates a connection problem in the model, as well as a problem in the "
                                         "target software."),
                             -2),
              b.messages[0]);
    EXPECT_EQ(-2, b.messages[1].second);
    // find() returning 0 means the message begins with this text.
    EXPECT_EQ(0u, b.messages[1].first.find("Non-Secure write transaction"));
}

// disable_security changes no answer, and the answer is tied to nothing the request could revoke.
TEST(SocSecurityFilter, OnlySecureAccessesPassWhateverDisableSecuritySays) {
    struct Case {
        const char* diagnostics;
        const char* disable;
        bool nonSecure;
        bool permitted;
        const char* line;
    };
    const Case cases[] = {
        {"0", "false", false, true, ""},
        {"2", "false", false, true, ""},
        {"3", "false", false, true, "SoC_NIC::secure_filter_control::checkPermission(page_base:0x2a400000, read) -> true\n"},
        {"0", "false", true, false, ""},
        {"1", "false", true, false,
         "SoC_NIC::secure_filter_control::checkPermission(page_base:0x2a400000, read) -> false\n"},
        {"0", "true", true, false, ""},
        {"1", "true", true, false,
         "SoC_NIC::secure_filter_control::checkPermission(page_base:0x2a400000, read) -> false\n"},
        {"3", "true", false, true, "SoC_NIC::secure_filter_control::checkPermission(page_base:0x2a400000, read) -> true\n"},
    };
    for (const Case& c : cases) {
        Built b({{"diagnostics", c.diagnostics}, {"disable_security", c.disable}});
        // Declared after the SoC inside the loop, so it is gone before the SoC it is connected to
        // is destroyed.
        Quorvel_Top_NMS::QFFilterControl_93 filter;
        ASSERT_TRUE(filter.connectTo(b.soc->secureFilterControl()));
        EXPECT_TRUE(filter.isEnabled());
        pv::TransactionAttributes a;
        a.setBit(pv::TransactionAttributes::NON_SECURE, c.nonSecure);
        Request r;
        // Starts false and must come back true, so the call has to write it in every case, for
        // permits and refusals alike.
        bool flag = false;
        testing::internal::CaptureStdout();
        // The fourth argument, true, is what the diagnostic line shows as "read", and the address
        // appears there as page_base.
        EXPECT_EQ(c.permitted, filter.checkPermission(&a, 0x2A400000, true, r, flag)) << c.diagnostics << c.disable;
        EXPECT_EQ(c.line, testing::internal::GetCapturedStdout());
        EXPECT_TRUE(flag);
        EXPECT_TRUE(r.conditions.empty()) << "the answer rests on no register: the request is left alone";
    }
}

// The same answer through the real filter child: a bus access at the interconnect's window asks
// the SoC, a refused one never reaches the control block, an allowed one does.
TEST(SocSecurityFilter, TheFilterChildAsksTheSocOnTheBusPath) {
    struct Case {
        const char* disable;
        bool nonSecurePasses;
    };
    const Case cases[] = {{"false", false}, {"true", false}};
    for (const Case& c : cases) {
        Built b(mfw::Params{{"disable_security", c.disable}});
        // Both masters drive the same bus port and differ in the security attribute alone, so a
        // different result can come only from the filter's decision.
        PortMaster secure(b.soc->findPort("pvbus_s")), nonSecure(b.soc->findPort("pvbus_s"), true);
        // The main bus window at 0x64000000 is rebased to 0, so this address arrives at offset
        // 0x008 of the register block.
        ASSERT_TRUE(secure.gen->write32(0x64000008, 0x3)) << c.disable;
        uint32_t v = 0;
        ASSERT_TRUE(secure.gen->read32(0x64000008, &v));
        EXPECT_EQ(0x3u, v);
        // Cleared after the secure accesses, so the count below covers the Non-secure pair alone.
        b.messages.clear();
        uint32_t seen = 0xDEAD;
        EXPECT_EQ(c.nonSecurePasses, nonSecure.gen->read32(0x64000008, &seen)) << c.disable;
        EXPECT_EQ(c.nonSecurePasses, nonSecure.gen->write32(0x64000008, 0x7)) << c.disable;
        if (c.nonSecurePasses) {
            EXPECT_EQ(0u, seen) << "the block answers a Non-secure read with 0";
        }
        // Past the filter the block warns about each Non-secure access; refused ones never arrive.
        EXPECT_EQ(c.nonSecurePasses ? 2u : 0u, b.messages.size()) << c.disable;
        ASSERT_TRUE(secure.gen->read32(0x64000008, &v));
        EXPECT_EQ(0x3u, v) << "no Non-secure write is stored";
    }
}

// Drives GPIO_in directly. With validation_tests on, the value is matched against the test_
// parameters and named; off, the raw value is printed. The row with test_fail set to 0x9D makes
// pass and fail equal, and the expected PASS fixes that pass is compared first.
TEST(SocGpio, TestBenchMessages) {
    struct Case {
        mfw::Params params;
        uint32_t value;
        const char* text; // "" for no message
    };
    const Case cases[] = {
        {{{"validation_tests", "true"}, {"diagnostics", "1"}}, 0x9D, "SoC GPIO: TEST PASS 0x0000009d\n"},
        {{{"validation_tests", "true"}, {"diagnostics", "1"}}, 0xBD, "SoC GPIO: TEST FAIL 0x000000bd\n"},
        {{{"validation_tests", "true"}, {"diagnostics", "2"}}, 0xF1, "SoC GPIO: TEST STOP 0x000000f1\n"},
        {{{"validation_tests", "true"}, {"diagnostics", "1"}}, 0xCD, "SoC GPIO: TEST FLAG 0x000000cd\n"},
        {{{"validation_tests", "true"}, {"diagnostics", "1"}}, 0x12, "SoC GPIO: TEST UNKNOWN 0x00000012\n"},
        {{{"validation_tests", "true"}, {"diagnostics", "1"}, {"test_fail", "0x9D"}},
         0x9D,
         "SoC GPIO: TEST PASS 0x0000009d\n"},
        {{{"diagnostics", "1"}}, 0x9D, "SoC GPIO: 0x0000009d\n"},
        {{}, 0x9D, ""},
        // Without diagnostics nothing is said, test results included.
        {{{"validation_tests", "true"}}, 0x9D, ""},
        {{{"validation_tests", "true"}, {"diagnostics", "0"}}, 0xBD, ""},
    };
    for (const Case& c : cases) {
        Built b(c.params);
        Quorvel_Top_NMS::Value_93 gpio;
        ASSERT_TRUE(gpio.connectTo(b.soc->findPort("GPIO_in")));
        gpio.setValue(c.value);
        // An empty text marks a row that expects silence, so the whole list must be empty and not
        // just hold no matching entry.
        if (c.text[0] == '\0') {
            EXPECT_TRUE(b.messages.empty()) << c.value;
        } else {
            ASSERT_EQ(1u, b.messages.size()) << c.text;
            EXPECT_EQ(std::make_pair(std::string(c.text), 1), b.messages[0]);
        }
    }
}

// Target software reports through the GPIO block's data register; its output reaches GPIO_in.
TEST(SocGpio, AValueWrittenToTheGpioBlockIsReported) {
    // Each row takes two writes. 0x22100400 makes the lines outputs, and the data write then
    // drives them; in the data range address bits 2 to 9 choose which data bits take effect, so
    // offset 0x3FC (0x3FC >> 2 = 0xFF) opens all eight.
    struct Case {
        const char* validation;
        const char* diagnostics;
        uint32_t value;
        const char* text; // "" for no message
    };
    const Case cases[] = {
        {"true", "1", 0x9D, "SoC GPIO: TEST PASS 0x0000009d\n"},
        {"true", "1", 0xF1, "SoC GPIO: TEST STOP 0x000000f1\n"},
        {"false", "1", 0x42, "SoC GPIO: 0x00000042\n"},
        {"true", "0", 0x9D, ""},
    };
    for (const Case& c : cases) {
        Built b(mfw::Params{{"validation_tests", c.validation}, {"diagnostics", c.diagnostics}});
        PortMaster cpu(b.soc->findPort("pvbus_s"));
        ASSERT_TRUE(cpu.gen->write32(0x22100400, 0xFF)) << "every line an output";
        // Switching the direction alone must not report a value; otherwise the count of one after
        // the data write would be wrong.
        EXPECT_TRUE(b.messages.empty());
        ASSERT_TRUE(cpu.gen->write32(0x221003FC, c.value)) << "all eight data bits";
        if (c.text[0] == '\0') {
            EXPECT_TRUE(b.messages.empty()) << c.value;
            continue;
        }
        ASSERT_EQ(1u, b.messages.size()) << c.text;
        EXPECT_EQ(std::make_pair(std::string(c.text), 1), b.messages[0]);
    }
}

// The rows fix the layout of the 64-bit word. The low 32 bits are the stream, bits 32 to 51 the
// substream, bit 62 says the substream is valid, and bit 63 marks the access secure.
// 0x4000000500000012 thus gives Non-secure, stream 0x12, substream 5; with bit 62 clear the
// substream becomes 0xFFFFFFFF.
TEST(SocIdentify, StreamIdentityFromTheExtendedId) {
    Built b;
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 smmu;
    ASSERT_TRUE(smmu.connectTo(b.soc->findPort("identify")));
    struct Case {
        uint64_t extendedId;
        bool nonSecure;
        uint32_t streamId, substreamId;
    };
    const Case cases[] = {
        {0x4000000500000012ull, true, 0x12, 5},
        {0xC000000500000012ull, false, 0x12, 5},
        {0x0000000500000012ull, true, 0x12, 0xFFFFFFFFu},
        {0x7FFFFFFFFFFFFFFFull, true, 0xFFFFFFFFu, 0xFFFFF},
        {0x800FFFFF00000000ull, false, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        pv::TransactionAttributes a;
        a.extraWord = c.extendedId;
        // Starts as the opposite of the expected answer, and the two ids start at 1, which no row
        // expects, so an output that identify left alone would fail.
        bool nonSecure = !c.nonSecure;
        unsigned streamId = 1, substreamId = 1;
        smmu.identify(7, &a, &nonSecure, &streamId, &substreamId);
        EXPECT_EQ(c.nonSecure, nonSecure) << std::hex << c.extendedId;
        EXPECT_EQ(c.streamId, streamId) << std::hex << c.extendedId;
        EXPECT_EQ(c.substreamId, substreamId) << std::hex << c.extendedId;
    }
}

// Two ways into the registers are checked against a bus read: the debug interface's register write
// and the SoC's access functions. Both must end in the one register block, so a value written on
// either side is seen on the other.
TEST(SocDebugView, RegistersInTheirGroupsReadAndWriteThroughTheRegisterBlock) {
    Built b;
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    // The empty prefix above makes the SoC's own key plain "soc", the name looked up here.
    vrtapi::HUVE* huve = gen::findChildHUVE("soc", map);
    ASSERT_NE(nullptr, huve);
    vrtapi::HUVERegGroup_t groups[8];
    uint32_t n = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetGroups(0, 8, &n, groups));
    // Groups are looked up by name and their ids taken from the listing, so the test does not
    // depend on group numbering. An absent group would show up as a count of 0.
    std::map<std::string, uint32_t> counts;
    std::map<std::string, uint32_t> ids;
    for (uint32_t i = 0; i < n; ++i) {
        counts[groups[i].name] = groups[i].numRegsInGroup;
        ids[groups[i].name] = groups[i].groupID;
    }
    EXPECT_EQ(4u, counts["NIC security"]);
    EXPECT_EQ(12u, counts["NIC ID"]);
    EXPECT_EQ(1u, counts["ExtendedTargetFeatureRegisterGroup"]);
    vrtapi::HUVERegInfo_t regs[4];
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetMap(ids["NIC security"], 0, 4, &n, regs));
    ASSERT_EQ(4u, n);
    EXPECT_STREQ("security0", regs[0].name);
    EXPECT_STREQ("security5", regs[3].name);
    // A debugger's write reaches the register block (and its rules); a bus read sees it.
    vrtapi::HUVEReg_t reg;
    // The value travels as bytes, lowest first, so 0x7 sits in byte 0. The remaining seven are
    // cleared because the struct starts out uninitialised.
    reg.regNumber = regs[0].regNumber;
    reg.bytes[0] = 0x7;
    for (int i = 1; i < 8; ++i) reg.bytes[i] = 0;
    uint32_t done = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegWrite(1, &reg, &done, 1));
    NicMaster cpu(b, false);
    uint32_t v = 0;
    ASSERT_TRUE(cpu.gen->read32(0x008, &v));
    EXPECT_EQ(0x7u, v);
    // The access functions behind those records: the value's low 32 bits, status OK also for
    // an identification register, which keeps 0.
    // Both names of each accessor answer alike.
    const struct {
        const char* names;
        vrtapi::HUVEReturn_t (Soc::*read)(uint32_t, uint64_t*);
        vrtapi::HUVEReturn_t (Soc::*write)(uint32_t, uint64_t);
        uint64_t value;
    } accessors[] = {
        {"readNICRegister/writeNICRegister", &Soc::readNICRegister, &Soc::writeNICRegister, 0x1234567855AA55AAull},
        {"debugRegisterRead/debugRegisterWrite", &Soc::debugRegisterRead, &Soc::debugRegisterWrite,
         0xFEDCBA9800110022ull},
    };
    // Both pairs use offset 0x01C one after the other. 0x1234567855AA55AA must read back as
    // 0x55AA55AA, then 0xFEDCBA9800110022 as 0x00110022, so the second pair cannot pass on the
    // first one's leftover.
    for (const auto& a : accessors) {
        SCOPED_TRACE(a.names);
        uint64_t wide = 0;
        // unique_ptr has no ->* operator, so the SoC is dereferenced first. The outer parentheses
        // are needed because a call binds tighter than .* does.
        EXPECT_EQ(vrtapi::HUVE_STATUS_OK, ((*b.soc).*a.write)(0x01C, a.value));
        EXPECT_EQ(vrtapi::HUVE_STATUS_OK, ((*b.soc).*a.read)(0x01C, &wide));
        EXPECT_EQ(a.value & 0xFFFFFFFFu, wide);
        ASSERT_TRUE(cpu.gen->read32(0x01C, &v));
        EXPECT_EQ(a.value & 0xFFFFFFFFu, v) << "a bus read sees the debugger's write";
        EXPECT_EQ(vrtapi::HUVE_STATUS_OK, ((*b.soc).*a.write)(0x1FE0, 0xFF));
        // wide still holds the value from 0x01C, so the 0 expected next has to be written by this
        // read.
        EXPECT_EQ(vrtapi::HUVE_STATUS_OK, ((*b.soc).*a.read)(0x1FE0, &wide));
        EXPECT_EQ(0u, wide);
    }
}

// ---- wiring and address map ------------------------------------------------------------------

TEST(SocWiring, EveryRowOfTheTenGroupsIsMade) {
    // The group counts add up to the total: 11 in group 1, 10 in each of groups 2 to 9, and 1 in
    // group 10 make 92. Adding a row to the connection table means changing the total and its
    // group's count.
    Built b;
    const compositions::ConnectionReport& r = b.soc->connectionReport();
    EXPECT_EQ(92u, r.rows);
    EXPECT_EQ(r.rows, r.made);
    EXPECT_TRUE(r.placeholderMisses.empty());
    EXPECT_EQ((std::map<unsigned, std::size_t>{
                  {1, 11}, {2, 10}, {3, 10}, {4, 10}, {5, 10}, {6, 10}, {7, 10}, {8, 10}, {9, 10}, {10, 1}}),
              r.madeByGroup);
    // No window leads to the system control processor's outgoing port.
    Exit scpOut(b.soc->findPort("scp_soc_pvbus_m"));
    PortMaster scp(b.soc->findPort("scp_pvbus_s"));
    uint32_t v = 0;
    // These two addresses are outgoing windows on the MCP's decoder. The read results are ignored;
    // what matters is that nothing shows up at the SCP's exit.
    for (uint64_t a : {0x40000000ull, 0x48000000ull}) scp.gen->read32(a, &v);
    EXPECT_TRUE(scpOut.seen.empty());
}

// Checks the decoders' mappings without bus traffic. For each range both the first and the last
// byte must find the same mapping, so a window that is short at either end or split by a later one
// is caught.
TEST(SocAddressMap, EveryRangeDecodesItsFirstAndLastByte) {
    Built b;
    struct Range {
        const char* decoder;
        uint64_t start, end;
        bool remapped; // the target sees the window from 0
    };
    // Where ranges overlap the later one wins; the covered parts of the earlier ones are checked
    // through the winners below.
    const Range ranges[] = {
        {"busdecoder", 0x1C130000, 0x1C13FFFF, true},   {"busdecoder", 0x64000000, 0x640FFFFF, true},
        {"busdecoder", 0x22100000, 0x2210FFFF, true},   {"busdecoder", 0x20850000, 0x2085FFFF, false},
        {"busdecoder", 0x20800000, 0x2084FFFF, false},  {"busdecoder", 0x20000000, 0x207FFFFF, false},
        {"scp_decoder", 0x8000000, 0xBFFFFFF, false},   {"scp_decoder", 0x14000000, 0x15FFFFFF, false},
        {"scp_decoder", 0x64000000, 0x640FFFFF, true},  {"scp_decoder", 0x30000000, 0x33FFFFFF, true},
        {"scp_decoder", 0x3FFFA000, 0x3FFFAFFF, true},  {"scp_decoder", 0x3FFFB000, 0x3FFFBFFF, true},
        {"scp_decoder", 0x3FFFC000, 0x3FFFCFFF, true},  {"scp_decoder", 0x3FFE0000, 0x3FFEFFFF, true},
        {"scp_decoder", 0x34000000, 0x34000FFF, true},  {"mcp_decoder", 0x16000000, 0x17FFFFFF, false},
        {"mcp_decoder", 0x30000000, 0x33FFFFFF, true},  {"mcp_decoder", 0x3FFFE000, 0x3FFFEFFF, true},
        {"mcp_decoder", 0x3FFFF000, 0x3FFFFFFF, true},  {"mcp_decoder", 0x34000000, 0x34000FFF, true},
        {"mcp_decoder", 0x40000000, 0x43FFFFFF, false}, {"mcp_decoder", 0x48000000, 0x4BFFFFFF, false},
    };
    for (const Range& r : ranges) {
        auto* decoder = dynamic_cast<pv::BusDecoder*>(b.soc->child(r.decoder));
        ASSERT_NE(nullptr, decoder) << r.decoder;
        for (uint64_t a : {r.start, r.end}) {
            pv::BusDecoder::BusMapping* m = decoder->findMapping(a);
            ASSERT_NE(nullptr, m) << r.decoder << std::hex << " 0x" << a;
            EXPECT_EQ(r.start, m->start) << r.decoder << std::hex << " 0x" << a;
            // A mapping's end is exclusive while the table's end is the last byte, hence the minus
            // one.
            EXPECT_EQ(r.end, m->end - 1) << r.decoder << std::hex << " 0x" << a;
            // The address the target sees. For a remapped window 0x1C13FFFF becomes 0xFFFF; for
            // the others, such as 0x2085FFFF, it stays the bus address.
            EXPECT_EQ(r.remapped ? a - r.start : a, m->targetBase + (a - m->start)) << r.decoder << std::hex << a;
        }
    }
    // The table above has 6, 9 and 7 windows. The catch-all of each decoder brings that to 7, 10
    // and 8, and the SCP's eleventh is the scc window at 0x3FFF0000, left out of the table because
    // the I2C RAMs cover part of it.
    const std::pair<const char*, std::size_t> counts[] = {{"busdecoder", 7}, {"scp_decoder", 11}, {"mcp_decoder", 8}};
    for (const auto& c : counts)
        EXPECT_EQ(c.second, dynamic_cast<pv::BusDecoder*>(b.soc->child(c.first))->rangeCount()) << c.first;
    // The catch-all windows: the whole 40-bit space on the main bus, the low 4 GiB elsewhere.
    auto* main = dynamic_cast<pv::BusDecoder*>(b.soc->child("busdecoder"));
    // The lowest address, the first byte past the GPIO window, and the last byte of the 40-bit
    // space: all three must fall through to the one mapping that starts at 0.
    for (uint64_t a : {0x0ull, 0x22110000ull, 0xFFFFFFFFFFull}) {
        pv::BusDecoder::BusMapping* m = main->findMapping(a);
        ASSERT_NE(nullptr, m) << std::hex << a;
        EXPECT_EQ(0u, m->start);
        EXPECT_EQ(0x10000000000ull, m->end);
    }
    // 0x2FFFB010 lies in none of the listed windows, so on both decoders it lands in the
    // catch-all, which ends at 4 GiB.
    for (const char* d : {"scp_decoder", "mcp_decoder"}) {
        pv::BusDecoder::BusMapping* m = dynamic_cast<pv::BusDecoder*>(b.soc->child(d))->findMapping(0x2FFFB010);
        ASSERT_NE(nullptr, m) << d;
        EXPECT_EQ(0x100000000ull, m->end) << d;
    }
}

// Follows real accesses through all three incoming buses. The exits record the addresses that
// leave the SoC, and their lists are compared exactly and in order, so the sequence of accesses in
// this test is part of what it checks.
TEST(SocAddressMap, EdgeAddressesReachTheirTargets) {
    Built b(mfw::Params{{"validation_tests", "true"}, {"diagnostics", "1"}});
    Exit out(b.soc->findPort("pvbus_m"));
    Exit mcpOut(b.soc->findPort("mcp_soc_pvbus_m"));
    PortMaster cpu(b.soc->findPort("pvbus_s"));
    PortMaster scp(b.soc->findPort("scp_pvbus_s"));
    PortMaster mcp(b.soc->findPort("mcp_pvbus_s"));
    uint32_t v = 0;

    // The SCP's I2C RAMs win inside the scc window; the MCP has none there.
    ASSERT_TRUE(scp.gen->write32(0x3FFFB010, 0x5A5A0010));
    ASSERT_TRUE(scp.gen->read32(0x3FFFB010, &v));
    EXPECT_EQ(0x5A5A0010u, v);
    // The same offset 0x10 in the neighbouring RAM, whose window starts 0x1000 lower; it must not
    // show the word just written.
    ASSERT_TRUE(scp.gen->read32(0x3FFFA010, &v));
    EXPECT_NE(0x5A5A0010u, v) << "each I2C RAM is its own";
    // Captured just to keep these accesses out of the test's output; the text is discarded below.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mcp.gen->read32(0x3FFFB010, &v)) << "the reserved space aborts";
    EXPECT_FALSE(scp.gen->read32(0x48000000, &v));
    testing::internal::GetCapturedStdout();

    // scc through the SCP window and through the main bus: the same register at offset 0x10.
    uint32_t fromMain = 0;
    // Both windows are rebased: 0x3FFF0010 and 0x1C130010 each arrive at scc as offset 0x10.
    ASSERT_TRUE(scp.gen->read32(0x3FFF0010, &v));
    ASSERT_TRUE(cpu.gen->read32(0x1C130010, &fromMain));
    EXPECT_EQ(0x00130013u, v);
    EXPECT_EQ(v, fromMain);
    // Above the I2C RAMs the SCP reaches scc again, past its register frame: no register there.
    testing::internal::CaptureStdout();
    // Past the register frame scc completes the read with 0 and prints an error naming its own
    // offset, 0xd010, which shows the rebased address that arrived.
    ASSERT_TRUE(scp.gen->read32(0x3FFFD010, &v));
    EXPECT_EQ(0u, v);
    // This address belongs to a later window than scc's. The expected text below has no line for
    // it, which proves that the write did not get to scc.
    ASSERT_TRUE(scp.gen->write32(0x3FFFC000, 0x77));
    ASSERT_TRUE(scp.gen->read32(0x3FFF9000, &v));
    EXPECT_EQ(0u, v) << "below the I2C RAMs is scc";
    EXPECT_EQ("scc: Access(read) Error: Invalid address 0xd010\n"
              "scc: Access(read) Error: Invalid address 0x9000\n",
              testing::internal::GetCapturedStdout());

    // The MCP's outgoing windows and the main bus's catch-all keep the address.
    ASSERT_TRUE(mcp.gen->read32(0x48000000, &v));
    ASSERT_TRUE(mcp.gen->write32(0x40000004, 1));
    EXPECT_EQ((std::vector<uint64_t>{0x48000000, 0x40000004}), mcpOut.seen);
    ASSERT_TRUE(cpu.gen->read32(0x22110000, &v));
    ASSERT_TRUE(scp.gen->read32(0x08001000, &v));
    ASSERT_TRUE(mcp.gen->write32(0x16000000, 2));
    // Three buses share this exit: the main bus's catch-all, an SCP window and an MCP window. Each
    // address leaves as it was issued.
    EXPECT_EQ((std::vector<uint64_t>{0x22110000, 0x08001000, 0x16000000}), out.seen);

    // GPIO at offset 4 drives bit 0 of the output onto GPIO_in.
    ASSERT_TRUE(cpu.gen->write32(0x22100400, 0xFF)); // all outputs
    // Clears anything the direction write may have reported, so the two messages below belong to
    // the two data writes.
    b.messages.clear();
    // Offset 4 opens data bit 0 alone (4 >> 2 = 1), so writing 0xFF drives 0x01. That matches no
    // test value and is reported as UNKNOWN, while 0x9D through offset 0x3FC passes whole.
    ASSERT_TRUE(cpu.gen->write32(0x22100004, 0xFF));
    ASSERT_TRUE(cpu.gen->write32(0x221003FC, 0x9D));
    ASSERT_EQ(2u, b.messages.size());
    EXPECT_EQ("SoC GPIO: TEST UNKNOWN 0x00000001\n", b.messages[0].first);
    EXPECT_EQ("SoC GPIO: TEST PASS 0x0000009d\n", b.messages[1].first);

    // The interconnect registers: secure accesses only, from the main bus and the SCP.
    ASSERT_TRUE(cpu.gen->write32(0x64000008, 0x3));
    ASSERT_TRUE(cpu.gen->read32(0x64000008, &v));
    EXPECT_EQ(0x3u, v);
    // The SCP reads the value the main bus wrote, so both windows lead to one register block and
    // not to two copies.
    ASSERT_TRUE(scp.gen->read32(0x64000008, &v));
    EXPECT_EQ(0x3u, v);
    PortMaster nonSecure(b.soc->findPort("pvbus_s"), true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(nonSecure.gen->read32(0x64000008, &v));
    EXPECT_FALSE(nonSecure.gen->write32(0x64000008, 0));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cpu.gen->read32(0x64000008, &v));
    EXPECT_EQ(0x3u, v) << "the refused write changed nothing";
    // Still the three accesses from before: neither the interconnect accesses nor the refused ones
    // fell through to pvbus_m.
    EXPECT_TRUE(out.seen.size() == 3u) << "nothing leaked to the catch-all";
}

TEST(SocWiring, PassThroughsArriveUnchanged) {
    Built b;
    struct Sink {
        mfw::Signal port;
        std::vector<mfw::Signal::State> seen;
        // The handler keeps this, so a Sink must stay where it was constructed; it is used below
        // as a plain local.
        Sink() { port.setValue.bindFunction([this](mfw::Signal::State s) { seen.push_back(s); }); }
    };
    const std::pair<const char*, const char*> lines[] = {{"nIRQCPU0_passthrough", "nIRQCPU0_m"},
                                                         {"nIRQCPU1_passthrough", "nIRQCPU1_m"},
                                                         {"nIRQCPU2_passthrough", "nIRQCPU2_m"},
                                                         {"AP_EXTAUXINT_passthrough", "AP_EXTAUXINT"}};
    for (const auto& l : lines) {
        Sink sink;
        mfw::Signal driver;
        // The receiving side is connected before the driver, so it is in place when the first
        // state is sent.
        ASSERT_TRUE(sink.port.connectTo(b.soc->findPort(l.second))) << l.second;
        ASSERT_TRUE(driver.connectTo(b.soc->findPort(l.first))) << l.first;
        driver.setValue(mfw::Signal::Set);
        driver.setValue(mfw::Signal::Clear);
        EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}), sink.seen) << l.first;
        // Both ports are local to this loop pass while the SoC lives on, so the links are cut
        // before they go out of scope.
        driver.disconnectAll();
        sink.port.disconnectAll();
    }
    Exit virtio(b.soc->findPort("virtio_m"));
    PortMaster device(b.soc->findPort("virtio_s"));
    // On the main bus this address is an scc register. Arriving unchanged at virtio_m shows that
    // the virtio path goes through no address decoder.
    ASSERT_TRUE(device.gen->write32(0x1C130010, 1));
    EXPECT_EQ(std::vector<uint64_t>{0x1C130010}, virtio.seen);
}

// Builds a clock chain of master, source divider, the SoC's PLL and a reader on the PLL output,
// then changes the PLL's setting over the bus. The reader is there just to make the output
// frequency readable.
TEST(SocWiring, ReferenceClockReachesThePllOutputAtTheRateSccSets) {
    Built b;
    mfw::MasterClock master("test:master", simulation().context());
    mfw::ClockDivider source("test:source", simulation().context(), 50000000, 1);
    ASSERT_TRUE(master.clockOut().connectTo(source.clockIn()));
    ASSERT_TRUE(source.clockOut().connectTo(b.soc->findPort("cpu0_refclk")));
    mfw::ClockDivider reader("test:reader", simulation().context(), 1, 1);
    ASSERT_TRUE(b.soc->findPort("CPU0PLLCLK").connectTo(reader.clockIn()));
    // A second reset, now with the clocks connected, so the rate sampled next is the reset rate
    // with a reference present.
    b.control.reset(0);
    const double atReset = reader.multiplier().getFrequency();
    EXPECT_GT(atReset, 0.0);
    // Software changes the PLL's multiplier through scc's control register.
    PortMaster cpu(b.soc->findPort("pvbus_s"));
    uint32_t ctrl0 = 0;
    ASSERT_TRUE(cpu.gen->read32(0x1C130100, &ctrl0));
    EXPECT_EQ(0x00103C00u, ctrl0);
    // Replaces bits 8 to 15 alone: 0x00103C00 becomes 0x00101E00, taking the field from 60 to 30.
    // The other bits are written back as read. The test asks for a changed frequency, not for a
    // particular one.
    ASSERT_TRUE(cpu.gen->write32(0x1C130100, (ctrl0 & ~0x0000FF00u) | 0x1E00u));
    EXPECT_NE(atReset, reader.multiplier().getFrequency());
}

TEST(SocWiring, AFlashImageReadsBackThroughTheScpBus) {
    // Declared before the SoC, so the directory outlives the model that was given a path in it.
    const vp_testing::TempDir files;
    const std::string path = files.file("soc_scp_qspi.bin");
    {
        // The inner block closes the stream, and with it flushes the bytes to disk, before the SoC
        // that loads the file is built.
        std::ofstream image(path, std::ios::binary);
        // Little-endian words: 78 56 34 12 reads as 0x12345678 and EF BE AD DE as 0xDEADBEEF.
        const unsigned char bytes[] = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE};
        image.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    Built b(mfw::Params{{"scp_qspi_loader.fname", path}});
    // Built stops after its first reset, so this test runs interconnect() and another reset itself
    // before it reads the flash. The SCP window at 0x30000000 is rebased, so the first word is at
    // offset 0 of the flash.
    b.control.interconnect();
    b.control.reset(0);
    PortMaster scp(b.soc->findPort("scp_pvbus_s"));
    uint32_t first = 0, second = 0;
    ASSERT_TRUE(scp.gen->read32(0x30000000, &first));
    ASSERT_TRUE(scp.gen->read32(0x30000004, &second));
    EXPECT_EQ(0x12345678u, first);
    EXPECT_EQ(0xDEADBEEFu, second);
}

// The seventeen registers as a debugger lists them; the identification registers take writes
// like the bus does: nothing is stored and the write error is a warning.
TEST(SocDebugView, RegisterTableAndIdentificationWrites) {
    // Flattens all groups into one list and compares names, order, width and attributes. A
    // debugger sees the order, so moving a register in the table changes this test as well.
    Built b;
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    vrtapi::HUVE* huve = gen::findChildHUVE("soc", map);
    ASSERT_NE(nullptr, huve);
    struct Row {
        const char* group;
        const char* name;
        const char* description;
    };
    std::vector<Row> expected = {{"NIC security", "security0", "security0"},
                                 {"NIC security", "security1", "security1"},
                                 {"NIC security", "security2", "security2"},
                                 {"NIC security", "security5", "security5"}};
    static const char* const pids[][2] = {
        {"PID4", "Peripheral Identification 4"}, {"PID5", "Peripheral Identification 5"},
        {"PID6", "Peripheral Identification 6"}, {"PID7", "Peripheral Identification 7"},
        {"PID0", "Peripheral Identification 0"}, {"PID1", "Peripheral Identification 1"},
        {"PID2", "Peripheral Identification 2"}, {"PID3", "Peripheral Identification 3"},
        {"ID0", "Component Identification 0"},   {"ID1", "Component Identification 1"},
        {"ID2", "Component Identification 2"},   {"ID3", "Component Identification 3"}};
    for (const auto& p : pids) expected.push_back({"NIC ID", p[0], p[1]});
    vrtapi::HUVERegGroup_t groups[8];
    uint32_t n = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetGroups(0, 8, &n, groups));
    // Holds copies of the records, since the vector each group is read into ends with its loop
    // pass.
    std::vector<std::pair<std::string, vrtapi::HUVERegInfo_t>> listed;
    for (uint32_t g = 0; g < n; ++g) {
        std::vector<vrtapi::HUVERegInfo_t> regs(groups[g].numRegsInGroup);
        uint32_t got = 0;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK,
                  huve->HUVERegGetMap(groups[g].groupID, 0, static_cast<uint32_t>(regs.size()), &got, regs.data()));
        for (uint32_t i = 0; i < got; ++i) listed.push_back({groups[g].name, regs[i]});
    }
    // The four security and twelve identification registers make sixteen rows checked in the loop;
    // the seventeenth, in the feature group, has its own checks after it because it is read-only.
    ASSERT_EQ(17u, listed.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].group, listed[i].first) << i;
        EXPECT_STREQ(expected[i].name, listed[i].second.name) << i;
        EXPECT_STREQ(expected[i].description, listed[i].second.description) << i;
        EXPECT_EQ(32u, listed[i].second.bitsWide) << i;
        EXPECT_EQ(uint32_t(vrtapi::HUVE_REGTYPE_HEX), listed[i].second.display) << i;
        // The identification registers are listed as read-write too, so the interface accepts a
        // write to them and it is the register block that drops it.
        EXPECT_EQ(uint32_t(vrtapi::HUVE_REG_READ_WRITE), listed[i].second.attribute) << expected[i].name;
    }
    EXPECT_EQ("ExtendedTargetFeatureRegisterGroup", listed[16].first);
    EXPECT_EQ(uint32_t(vrtapi::HUVE_REG_READ_ONLY), listed[16].second.attribute);

    // PID0 (the ninth row): the debugger's write completes, stores nothing and warns.
    const vrtapi::HUVERegInfo_t& pid0 = listed[8].second;
    ASSERT_STREQ("PID0", pid0.name);
    vrtapi::HUVEReg_t reg;
    reg.regNumber = pid0.regNumber;
    reg.bytes[0] = 0x5A;
    for (int i = 1; i < 8; ++i) reg.bytes[i] = 0;
    uint32_t done = 0;
    // The warning must come from the debugger's write, so earlier messages are removed first.
    b.messages.clear();
    EXPECT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegWrite(1, &reg, &done, 1));
    ASSERT_EQ(1u, b.messages.size());
    EXPECT_EQ(std::make_pair(std::string("SoC XBQ-250: Write access error: Invalid address 0x1fe0\n"), 0),
              b.messages[0]);
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegRead(1, &reg, &done, 1));
    // The same struct carried 0x5A into the write, so the 0 shows that the read filled it from the
    // register.
    EXPECT_EQ(0, reg.bytes[0]);
}

// A debugger switching disable_security is stored and read back, and the filter still refuses
// every Non-secure access, either way.
TEST(SocSecurityFilter, ADebuggerSwitchingDisableSecurityLeavesTheFiltersAnswer) {
    // Covers both directions of the switch. The same accesses are made before and after, so a
    // filter that looked at the parameter would change its answer in one of the two rows.
    struct Case {
        const char* initially;
        int64_t written;
        bool after;
    };
    const Case cases[] = {{"true", 0, false}, {"false", 1, true}};
    for (const Case& c : cases) {
        Built b(mfw::Params{{"disable_security", c.initially}});
        mfw::MFWControlProtocol::HUVEMap map;
        b.control.populateHUVEMap(map, "");
        vrtapi::HUVE* huve = gen::findChildHUVE("soc", map);
        ASSERT_NE(nullptr, huve);
        PortMaster nonSecure(b.soc->findPort("pvbus_s"), true), secure(b.soc->findPort("pvbus_s"));
        uint32_t v = 0;
        EXPECT_FALSE(nonSecure.gen->read32(0x64000008, &v)) << c.initially;
        // Asked a second time on purpose: the refusal must also hold when an earlier decision for
        // the address may have been kept.
        EXPECT_FALSE(nonSecure.gen->read32(0x64000008, &v)) << c.initially << ", again";
        // 0x10000006 is the id of disable_security, as the table of ids in the parameter test
        // lists it. The number is written out here, so renumbering the parameters would switch
        // another one.
        const vrtapi::HUVEParameterValue_t value(0x10000006, vrtapi::HUVE_PARAM_BOOL, c.written, "");
        vrtapi::HUVEFactoryErrorMessage_t error;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVESetParameters(1, &value, &error));
        EXPECT_EQ(c.after, b.soc->boolParameter("disable_security"));
        EXPECT_FALSE(nonSecure.gen->read32(0x64000008, &v)) << c.initially << " switched";
        EXPECT_FALSE(nonSecure.gen->write32(0x64000008, 1)) << c.initially << " switched";
        EXPECT_TRUE(secure.gen->read32(0x64000008, &v)) << c.initially << " switched";
        EXPECT_EQ(0u, v) << "the Non-secure write stored nothing";
        EXPECT_TRUE(b.messages.empty()) << "no Non-secure access reached the control block";
    }
}

// A debugger's write to a security register takes the bus write's path (its line, its revoke);
// the filter's answer rests on no register, so the kept decision for the block stays.
TEST(SocDebugView, SecurityWritesOfADebuggerTakeTheBusWritesPathAndKeepTheFiltersAnswer) {
    // Level 3 is needed because permits are printed from there on; at a lower level the check
    // below could not tell a repeated question from a kept decision.
    Built b(mfw::Params{{"diagnostics", "3"}});
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    vrtapi::HUVE* huve = gen::findChildHUVE("soc", map);
    ASSERT_NE(nullptr, huve);
    PortMaster cpu(b.soc->findPort("pvbus_s"));
    // Makes one secure read and returns whether the filter asked the SoC for it. True means a
    // fresh decision, false that a kept one was used.
    auto decisions = [&]() {
        testing::internal::CaptureStdout();
        uint32_t v = 0;
        EXPECT_TRUE(cpu.gen->read32(0x64000008, &v));
        const std::string out = testing::internal::GetCapturedStdout();
        return out.find("secure_filter_control::checkPermission(") != std::string::npos;
    };
    // Writes one security register by name through the debug interface and returns what was
    // printed. On failure it returns an explanatory text that the comparison at the call then
    // shows, since a lambda with a return value cannot use the fatal ASSERT macros.
    auto debuggerWrite = [&](const char* name, uint8_t value) -> std::string {
        vrtapi::HUVERegGroup_t groups[8];
        uint32_t n = 0;
        EXPECT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetGroups(0, 8, &n, groups));
        uint32_t security = n;
        for (uint32_t g = 0; g < n; ++g)
            if (std::string(groups[g].name) == "NIC security") security = groups[g].groupID;
        if (security == n) return "no NIC security group";
        vrtapi::HUVERegInfo_t regs[4];
        // n is reused: from here on it holds the number of registers returned, not the number of
        // groups.
        EXPECT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetMap(security, 0, 4, &n, regs));
        for (uint32_t i = 0; i < n; ++i)
            if (std::string(regs[i].name) == name) {
                vrtapi::HUVEReg_t reg;
                reg.regNumber = regs[i].regNumber;
                for (int k = 0; k < 8; ++k) reg.bytes[k] = 0;
                reg.bytes[0] = value;
                uint32_t done = 0;
                testing::internal::CaptureStdout();
                EXPECT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegWrite(1, &reg, &done, 1));
                return testing::internal::GetCapturedStdout();
            }
        return std::string("no register ") + name;
    };
    EXPECT_TRUE(decisions());
    EXPECT_FALSE(decisions()) << "the decision is kept";
    // The captured text is the register block's line alone. A debugger's write does not pass the
    // security filter, so there is no checkPermission line in it.
    EXPECT_EQ("SoC XBQ-250::registerWrite(addr=0xc, data=0x5) --> no action required\n",
              debuggerWrite("security1", 5));
    EXPECT_FALSE(decisions());
    EXPECT_EQ("SoC XBQ-250::registerWrite(addr=0x8, data=0x9) --> revoking all associated groups\n",
              debuggerWrite("security0", 9));
    EXPECT_FALSE(decisions()) << "the answer was tied to no register, so nothing was revoked";
    uint32_t v = 0;
    EXPECT_TRUE(cpu.gen->read32(0x64000008, &v));
    EXPECT_EQ(9u, v);
}

// Follows the debug object from its place in the map to its release. The pointers in the map are
// borrowed from the SoC, so none of them may be used after terminate().
TEST(SocDebugView, ExtendedFeaturesMapKeysAndApplications) {
    Built b;
    Soc& s = *b.soc;
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    ASSERT_NE(nullptr, s.debugObject());
    EXPECT_EQ(s.debugObject(), map["soc"]);
    for (const char* key : {"soc", "soc.scc", "soc.scp_qspi_loader"}) EXPECT_EQ(1u, map.count(key)) << key;
    // rfind with position 0 can match at the start only, so this asks whether the key begins with
    // "soc".
    for (const auto& e : map) EXPECT_EQ(0u, e.first.rfind("soc", 0)) << e.first;
    vrtapi::HUVE* huve = gen::findChildHUVE("soc", map);
    ASSERT_NE(nullptr, huve);
    vrtapi::HUVERegGroup_t groups[8];
    uint32_t n = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetGroups(0, 8, &n, groups));
    uint32_t total = 0, etfrGroup = 0;
    for (uint32_t i = 0; i < n; ++i) {
        total += groups[i].numRegsInGroup;
        if (std::string(groups[i].name) == "ExtendedTargetFeatureRegisterGroup") etfrGroup = groups[i].groupID;
    }
    EXPECT_EQ(17u, total);
    vrtapi::HUVERegInfo_t etfr[1];
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetMap(etfrGroup, 0, 1, &n, etfr));
    ASSERT_EQ(1u, n);
    EXPECT_STREQ("ETFR", etfr[0].name);
    vrtapi::HUVEReg_t reg;
    reg.regNumber = etfr[0].regNumber;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegRead(1, &reg, &n, 1));
    EXPECT_EQ(0, reg.bytes[0]);
    reg.bytes[0] = 'x';
    EXPECT_NE(vrtapi::HUVE_STATUS_OK, huve->HUVERegWrite(1, &reg, &n, 1)) << "read-only";
    // Filled beforehand to show that the call replaces the string and does not append to it or
    // leave it alone.
    std::string features = "stale";
    EXPECT_EQ(vrtapi::HUVE_STATUS_OK, s.readExtendedTargetFeatures(int32_t(etfr[0].regNumber), features));
    EXPECT_EQ("", features);

    s.huveLoadApplicationFile("image.axf");
    // The same file twice: applications are kept by file name, so the repeated load leaves one
    // entry.
    s.huveLoadApplicationFile("image.axf");
    std::map<std::string, std::string> apps;
    s.huveGetApplications(apps);
    EXPECT_EQ((std::map<std::string, std::string>{{"image.axf", ""}}), apps);
    EXPECT_EQ("", b.control.getProperty("no_such_property"));

    // Ends the SoC's debug view while the SoC itself remains. Built's destructor still disconnects
    // and destroys it afterwards, so that teardown has to work after a terminate.
    b.control.terminate();
    EXPECT_TRUE(s.ownDebugMap().empty());
    EXPECT_EQ(nullptr, s.debugObject()) << "released at terminate";
}

// The cache takes each child's map under "soc." with replacement; a caller's map keeps what it
// already holds.
TEST(SocDebugView, ChildMapsMergeUnderThePrefixReplacingTheirKeys) {
    // Two merge rules that pull in opposite directions. Merging into the SoC's cache overwrites an
    // existing key, while copying the cache into a caller's map leaves existing keys alone.
    Built b;
    Soc& s = *b.soc;
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    ASSERT_EQ(1u, map.count("soc.scc"));
    vrtapi::CAInterface* scc = map.at("soc.scc");
    vrtapi::CAInterface* self = map.at("soc");
    ASSERT_NE(scc, self);
    // Deliberately crossed: the key "scc" gets the SoC's own object and a new key gets scc's, so
    // each later lookup shows which rule applied.
    s.mergeChildHUVEMap("soc.", {{"scc", self}, {"extra", scc}});
    EXPECT_EQ(self, s.ownDebugMap().at("soc.scc")) << "an existing key takes the new object";
    EXPECT_EQ(scc, s.ownDebugMap().at("soc.extra"));
    // The cache now has the SoC's object under "soc.scc" while this map starts with scc's under
    // "top.soc.scc". Finding scc's afterwards proves that the caller's entry was kept.
    mfw::MFWControlProtocol::HUVEMap again{{"top.soc.scc", scc}};
    b.control.populateHUVEMap(again, "top.");
    EXPECT_EQ(scc, again.at("top.soc.scc")) << "inserted without replacement";
    EXPECT_EQ(scc, again.at("top.soc.extra"));
    EXPECT_EQ(self, again.at("top.soc"));
}

// The access functions return 0 when they handled the id and 1 when the id has no parameter of
// that kind. An unknown name gives id 0, which is no parameter's id, so a lookup can be tested
// before it is used.
TEST(Soc, ParametersByIdAndResetClearsTheSecurityRegisters) {
    Built b;
    Soc& s = *b.soc;
    EXPECT_EQ(0xFFFFFFFFu, s.parameterNameToId(""));
    EXPECT_EQ(0u, s.parameterNameToId("no_such_parameter"));
    EXPECT_EQ(0x10000153u, s.parameterNameToId("test_flag"));
    // The ten own parameters by id, in id order.
    const std::map<uint32_t, std::string> byId = {
        {0x10000000, "diagnostics"}, {0x10000006, "disable_security"}, {0x10000007, "model_version"},
        {0x1000014d, "nic_revision"}, {0x1000014e, "trlcd_freq"}, {0x1000014f, "validation_tests"},
        {0x10000150, "test_pass"}, {0x10000151, "test_fail"}, {0x10000152, "test_stop"}, {0x10000153, "test_flag"}};
    EXPECT_EQ(byId, s.parameterNamesById);
    struct Case {
        const char* name;
        int64_t written, read;
    };
    // Booleans store 0 or 1; diagnostics keeps the low word.
    const Case cases[] = {{"disable_security", 2, 1}, {"disable_security", 0, 0}, {"diagnostics", 0x100000005ll, 5}};
    for (const Case& c : cases) {
        const uint32_t id = s.parameter_name_to_id(c.name);
        ASSERT_NE(0u, id) << c.name;
        ASSERT_EQ(0u, s.parameter_write_func(id, &c.written)) << c.name;
        int64_t v = -1;
        ASSERT_EQ(0u, s.parameter_read_func(id, &v)) << c.name;
        EXPECT_EQ(c.read, v) << c.name;
    }
    // nic_revision is a text only.
    const uint32_t revision = s.parameter_name_to_id("nic_revision");
    std::string text;
    EXPECT_EQ(0u, s.parameter_read_string_func(revision, &text));
    EXPECT_EQ("r0p0", text);
    testing::internal::CaptureStdout();
    int64_t v = 0;
    EXPECT_EQ(1u, s.parameter_read_func(revision, &v));
    EXPECT_EQ(1u, s.parameter_write_func(revision, &v));
    EXPECT_EQ(1u, s.parameter_read_string_func(0x10000000, &text));
    EXPECT_EQ(1u, s.parameter_write_string_func(0x10000000, &text));
    char expected[512];
    // The first two lines take the looked-up id of nic_revision, the last two name the id of
    // diagnostics directly, so just two arguments follow the format.
    std::snprintf(expected, sizeof expected,
                  "error: Component__K4TLM_Quorvel_SoC::parameter_read_func: undefined parameter id '0x%08x'\n"
                  "error: Component__K4TLM_Quorvel_SoC::parameter_write_func: undefined parameter id '0x%08x'\n"
                  "error: Component__K4TLM_Quorvel_SoC::parameter_read_string_func: undefined parameter id "
                  "'0x10000000'\n"
                  "error: Component__K4TLM_Quorvel_SoC::parameter_write_string_func: undefined parameter id "
                  "'0x10000000'\n",
                  revision, revision);
    EXPECT_EQ(expected, testing::internal::GetCapturedStdout());
    // The refused string read of diagnostics must leave the caller's text as it was.
    EXPECT_EQ("r0p0", text);

    // Software's security0 is cleared by reset.
    NicMaster cpu(b, false);
    uint32_t word = 0;
    ASSERT_TRUE(cpu.gen->write32(0x008, 0x5));
    ASSERT_TRUE(cpu.gen->read32(0x008, &word));
    ASSERT_EQ(0x5u, word);
    b.control.reset(0);
    ASSERT_TRUE(cpu.gen->read32(0x008, &word));
    EXPECT_EQ(0u, word);
    // The reset's own step, alone, clears the sixteen words as well.
    ASSERT_TRUE(cpu.gen->write32(0x00C, 0x7));
    // Called directly, without the control port, to show that this step does the clearing by
    // itself and does not rely on the children's reset.
    s.resetOwnResources();
    ASSERT_TRUE(cpu.gen->read32(0x00C, &word));
    EXPECT_EQ(0u, word);
}

// Reads each address twice, through the main bus and by a master bound to the target, and
// compares. A block that keeps the bus address must answer both alike, while the rebased I2C RAM
// is read at 0x10 for the bus address 0x3FFFB010.
TEST(SocAddressMap, WindowsKeepOrRebaseTheAddressAsTheirTargetsSeeIt) {
    Built b;
    PortMaster cpu(b.soc->findPort("pvbus_s"));
    PortMaster scp(b.soc->findPort("scp_pvbus_s"));
    // The I2C RAM sees the SCP's 0x3FFFB010 at its own offset 0x10.
    PortMaster i2c(b.soc->child("scp_i2c_1")->findPort("pvbus"));
    uint32_t v = 0;
    ASSERT_TRUE(scp.gen->write32(0x3FFFB010, 0xC0DE0010));
    ASSERT_TRUE(i2c.gen->read32(0x10, &v));
    EXPECT_EQ(0xC0DE0010u, v);
    // The PCIe blocks see the bus address unchanged: each word reads as a master bound straight
    // to the block reads it at the same address.
    struct Block {
        const char* name;
        uint64_t base;
        bool hasIds; // the phy has no identification words
    };
    const Block blocks[] = {{"pcie_macro", 0x20850000, true}, {"pci_phy", 0x20800000, false},
                            {"pcie_rootport", 0x20000000, true}};
    for (const Block& blk : blocks) {
        PortMaster direct(b.soc->child(blk.name)->findPort("pvbus_s"));
        bool anyNonZero = false;
        // Looks at the first and the last 4 KiB frame of each 64 KiB stretch. The offsets run from
        // 0xFCC to 0xFFC and then to 0x1000, which the mask turns into 0, so the frame's first
        // word is covered as well.
        for (uint64_t frame : {uint64_t(0), uint64_t(0xF000)})
            for (uint64_t off = 0xFCC; off <= 0x1000; off += 4) {
                const uint64_t a = blk.base + frame + (off & 0xFFF);
                uint32_t viaBus = 0, straight = 0;
                ASSERT_TRUE(cpu.gen->read32(a, &viaBus)) << blk.name << std::hex << a;
                ASSERT_TRUE(direct.gen->read32(a, &straight)) << blk.name << std::hex << a;
                EXPECT_EQ(straight, viaBus) << blk.name << std::hex << a;
                // Equal answers would also come from two reads of 0, so the test notes whether any
                // word was non-zero. For the two blocks with identification words that is
                // required, for the phy it must not happen.
                anyNonZero |= viaBus != 0;
            }
        EXPECT_EQ(blk.hasIds, anyNonZero) << blk.name;
    }
}

// The hand-written components' factories are reference-counted and list their type's own record
// under the empty instance name, the entry the description tables give it.
TEST(HandWrittenFactories, AreReferenceCountedWithTheirTypesOwnEntry) {
    // Called here because this test builds no SoC and so cannot count on the factories being
    // registered already.
    Quorvel_Top_NMS::registerPlatformFactories();
    for (const char* type : {"PVCache", "PVCache64", "TLU_170", "SMMUv3WRX", "SMMUv3WRX_internal", "PPUv1"}) {
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        ASSERT_NE(nullptr, f) << type;
        auto* counted = dynamic_cast<mfw::FSComponentFactory*>(f);
        EXPECT_NE(nullptr, counted) << type;
        // A factory made from the description tables alone, used as the reference for the
        // hand-written one. It is a local object and needs no release.
        gen::DescribedFactory tables(type, nullptr);
        ASSERT_EQ(1u, f->getSubcomponentCount()) << type;
        ASSERT_EQ(tables.getSubcomponentCount(), f->getSubcomponentCount()) << type;
        const mfw::SubcomponentInfo* own = f->getSubcomponent(0);
        ASSERT_NE(nullptr, own) << type;
        EXPECT_EQ("", own->instancePath) << type;
        // Pointer equality: lookup by name and lookup by index must give the same record, not two
        // equal copies. An index past the single entry gives null.
        EXPECT_EQ(own, f->findSubcomponent("")) << type;
        EXPECT_EQ(nullptr, f->getSubcomponent(1)) << type;
        EXPECT_EQ(tables.getSubcomponent(0)->targetInfo, own->targetInfo) << type;
        EXPECT_EQ(tables.getSubcomponent(0)->parameterCount, own->parameterCount) << type;
        if (counted) {
            // The count goes from one to two and back to one. The factory must still answer in
            // between; the release after this block drops the last reference, so neither f nor own
            // may be used beyond it.
            counted->addReference();
            f->release(); // one reference left: the factory still answers
            EXPECT_EQ(1u, f->getSubcomponentCount()) << type;
        }
        f->release();
    }
}
