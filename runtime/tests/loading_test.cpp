// Applications and data named before the run: queued by the subsystem until
// reset, then loaded through the targets' debug interfaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <systemc>

#include "fake_target.h"
#include "mfw/component.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "vdl/export_layer.h"
#include "vdl/exported_subsystem.h"
#include "vdl/simcontroller.h"
#include "vdl/simulation_engine.h"
#include "vdl/vdl_params.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_process.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using vdl::SimulationEngine;

std::vector<std::string> g_reports;

// Takes the place of SystemC's default handler, which is what prints and throws, so an error
// report is only recorded here and the code that raised it continues. Information messages are
// dropped. The message type comes first, which is why the expected texts begin with words like
// "load data failed".
void collectReport(const sc_core::sc_report& r, const sc_core::sc_actions&) {
    if (r.get_severity() >= sc_core::SC_WARNING)
        g_reports.push_back(std::string(r.get_msg_type()) + ": " + r.get_msg());
}

// Streamed into the checks for an empty list, so a failing case shows what was reported.
std::string allReports() {
    std::string out;
    for (const std::string& r : g_reports)
        out += r + "\n";
    return out;
}

// The index is the number in the instance name: g_cores[2] answers for Plat.cluster.cpu2.
fake::Target g_cores[4];
fake::Target g_uart;

// A platform with four cores and a serial port, all with debug interfaces.
class Top : public mfw::ComponentWithPorts {
public:
    // The handlers are bound before the port is published, so whoever finds "$control" can call it
    // at once.
    explicit Top(const std::string& n) : mfw::ComponentWithPorts(n) {
        control.populateHUVEMap.bindImplementation(this, &Top::populate);
        control.idle.bindImplementation(this, &Top::idle);
        publishPort("$control", &control);
    }
    // Counts the idle turns given to the models. The counter is static because the factory creates
    // the Top and the tests hold no pointer to it.
    void idle() { ++idles; }
    static int idles;
    void populate(mfw::MFWControlProtocol::HUVEMap& m, const std::string&) {
        // The map uses full names that start with the subsystem's, while the factory below lists
        // the same targets without "Plat.". The two lists have to agree.
        for (int i = 0; i < 4; ++i)
            m["Plat.cluster.cpu" + std::to_string(i)] = &g_cores[i];
        m["Plat.uart"] = &g_uart;
    }
    mfw::MFWControlProtocol control;
};

int Top::idles = 0;

// The factory points all four cores at this one description and the serial port at the next.
// Wildcard patterns select the targets described here and pass over the serial port.
vrtapi::HUVETargetInfo_t g_coreInfo(0, "Core", "", "", "", "Core", 0, true, 0, "", 0, "");
vrtapi::HUVETargetInfo_t g_uartInfo(0, "Uart", "", "", "", "Peripheral", 0, false, 0, "", 0, "");

class Factory : public mfw::BasicComponentFactory {
public:
    Factory() {
        mfw::SubcomponentInfo i;
        i.targetInfo = &g_uartInfo;
        addSubcomponent(i, "uart");
        i.targetInfo = &g_coreInfo;
        for (int c = 0; c < 4; ++c)
            addSubcomponent(i, "cluster.cpu" + std::to_string(c));
    }
    // The factory deletes itself, so it has to be created with new, as start() does.
    void release() override { delete this; }
    mfw::ComponentBase* instantiate(const std::string& n, mfw::SimulationContext*, const mfw::Params&) override {
        return new Top(n);
    }
};

// The engine and the SystemC kernel are the process's: each case runs in a process of its own,
// from the platform's start.
class Loading : public ::testing::Test {
protected:
    // Runs start() and then the case in the fresh process. The directory belongs to the calling
    // process and is removed there when files goes out of scope, after the case is over.
    template <class F>
    void inOwnProcess(F body) {
        // Made here, as the case's process ends without destructors.
        const vp_testing::TempDir files;
        dir = files.path();
        vp_testing::inFreshProcess([&] {
            start();
            body();
        });
    }

    // Brings the platform up as far as the map of debug interfaces but leaves out the reset, so
    // each case decides whether its loads are queued or done at once. The report handler goes in
    // after vdl_initialize, so g_reports holds nothing from that step.
    void start() {
        ::setenv("VQM_VDL_DISABLE_BANNER", "1", 1);
        vdl::vdl_initialize("Plat", vdl::vdl_simcontroller_instance());
        sc_core::sc_report_handler::set_handler(&collectReport);
        engine = SimulationEngine::get();
        evs = new vdl::ExportedVirtualSubsystem("Plat", new Factory);
        evs->instantiate();
        evs->populateHuveMap();
        // Sets every PC to 0 without a log entry, so that a PC copied from another core can be
        // told apart.
        for (fake::Target& t : g_cores)
            t.regValues[0] = 0;
    }

    std::string writeFile(const std::string& name, size_t size) {
        const std::string path = dir + "/" + name;
        std::ofstream out(path, std::ios::binary);
        // Neighbouring bytes differ: the contents run 5, 18, 31 and so on, wrapping at 256, and
        // repeat only after 256 bytes. A shifted copy therefore does not go unnoticed.
        for (size_t i = 0; i < size; ++i)
            out.put(char(i * 13 + 5));
        return path;
    }

    SimulationEngine* engine = nullptr;
    vdl::ExportedVirtualSubsystem* evs = nullptr;
    std::string dir;
};

// Patterns are matched against names without the subsystem's "Plat.". The brackets hold a set of
// characters, so "[13]*" picks cores 1 and 3 and not 2, and they count as a pattern only when the
// name also contains a "*".
TEST_F(Loading, PatternsSelectTargets) {
    inOwnProcess([&] {
        using V = std::vector<std::string>;
        EXPECT_EQ(evs->findTargetInstances("uart"), V{"uart"});   // a plain name takes any target
        EXPECT_EQ(evs->findTargetInstances("cluster.cpu[12]"), V{});   // taken literally without "*"
        EXPECT_EQ(evs->findTargetInstances("*"), (V{"cluster.cpu0", "cluster.cpu1", "cluster.cpu2", "cluster.cpu3"}));
        EXPECT_EQ(evs->findTargetInstances("cluster.cpu[13]*"), (V{"cluster.cpu1", "cluster.cpu3"}));
        EXPECT_EQ(evs->findTargetInstances("u*"), V{});   // wildcards select cores only
    });
}

// Follows one image from the queue to the cores. The first core loads it; the others only receive
// its PC.
TEST_F(Loading, ApplicationLoadsThroughTheFirstCoreAndCopiesItsPC) {
    inOwnProcess([&] {
        const std::string image = writeFile("app.elf", 16);
        // Set by hand, since the fake target's bypass command logs the load but moves no PC.
        g_cores[0].regValues[0] = 0x80000000;   // where the image starts
        vdl::vdl_load_application(image);
        vdl::vdl_load_data("Plat.uart", image, "0x10");   // data comes after applications
        EXPECT_TRUE(g_cores[0].log.empty());   // queued until reset
        // Two steps: the reset lets loads take effect, and the next call works off what was queued
        // before it.
        evs->reset();
        evs->loadPendingApplicationsAndData();
        EXPECT_EQ(g_cores[0].log, std::vector<std::string>{"bypass:LoadApp:" + image});
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(g_cores[i].regValues[0], 0x80000000u) << i;
            // One entry, and that a write to register 0, shows that these cores did not load the
            // image themselves. The value itself is checked on the line above, as the log holds it
            // in decimal.
            EXPECT_TRUE(g_cores[i].log.size() == 1 && g_cores[i].log[0].rfind("regwrite:0=", 0) == 0) << i;
        }
        // "0x10" is address 16, and the image is 16 bytes long. With no space named, the data goes
        // to space 0.
        EXPECT_EQ(g_uart.log, std::vector<std::string>{"memwrite:0@16+16"});
        EXPECT_TRUE(g_reports.empty()) << allReports();

        // After reset a load happens at once; one matching core reads no PC, and with no core after
        // it the models are not given their idle turn.
        g_cores[2].log.clear();
        // The queued load above may have given idle turns already, so the count starts again.
        Top::idles = 0;
        vdl::vdl_load_application("Plat.cluster.cpu2", image);
        EXPECT_EQ(g_cores[2].log, std::vector<std::string>{"bypass:LoadApp:" + image});
        EXPECT_EQ(Top::idles, 0);
        vdl::vdl_load_application("Plat.cluster.cpu*", image);
        EXPECT_EQ(Top::idles, 4);   // after each of the four cores
    });
}

// A subsystem beside Plat with a serial port only.
class PortsOnlyTop : public mfw::ComponentWithPorts {
public:
    explicit PortsOnlyTop(const std::string& n) : mfw::ComponentWithPorts(n) {
        control.populateHUVEMap.bindImplementation(this, &PortsOnlyTop::populate);
        publishPort("$control", &control);
    }
    // The same g_uart as in Plat, under this subsystem's own name, so anything written through
    // either name lands in one log.
    void populate(mfw::MFWControlProtocol::HUVEMap& m, const std::string&) { m["Ports.uart"] = &g_uart; }
    mfw::MFWControlProtocol control;
};

class PortsOnlyFactory : public mfw::BasicComponentFactory {
public:
    PortsOnlyFactory() {
        mfw::SubcomponentInfo i;
        i.targetInfo = &g_uartInfo;
        addSubcomponent(i, "uart");
    }
    void release() override { delete this; }
    mfw::ComponentBase* instantiate(const std::string& n, mfw::SimulationContext*, const mfw::Params&) override {
        return new PortsOnlyTop(n);
    }
};

// A load that names no instance is offered to every subsystem. The one without cores must report
// success and leave its serial port alone, while Plat does the work.
TEST_F(Loading, ASubsystemWithoutCoresTakesNoPartInLoadsForEveryCore) {
    inOwnProcess([&] {
        auto* ports = new vdl::ExportedVirtualSubsystem("Ports", new PortsOnlyFactory);
        ports->instantiate();
        ports->populateHuveMap();
        const std::string image = writeFile("app.elf", 16);
        vdl::vdl_load_application(image);
        vdl::vdl_load_data(image, "0x20");
        evs->reset();
        ports->reset();
        EXPECT_TRUE(evs->loadPendingApplicationsAndData());
        EXPECT_TRUE(ports->loadPendingApplicationsAndData());
        // The application comes before the data, and data without an instance goes to the first
        // core: "0x20" is address 32 in space 0.
        EXPECT_EQ(g_cores[0].log, (std::vector<std::string>{"bypass:LoadApp:" + image, "memwrite:0@32+16"}));
        EXPECT_TRUE(g_uart.log.empty());
        EXPECT_TRUE(g_reports.empty()) << allReports();
    });
}

TEST_F(Loading, ApplicationFailuresAreWarnings) {
    inOwnProcess([&] {
        const std::string image = writeFile("app.elf", 4);
        // A status other than 0 makes the load fail, and errorText is what the target then gives
        // as the reason; it follows the message on a line of its own.
        g_cores[0].bypassStatus = 3;
        g_cores[0].errorText = "bad image";
        // After the reset each load is tried at once, so the reports arrive in the order of the
        // calls.
        evs->reset();
        vdl::vdl_load_application("Plat.cluster.cpu0", image);
        vdl::vdl_load_application("Plat.nothing", image);
        vdl::vdl_load_application("Plat.dsp*", image);
        // No subsystem has this name, which gives a different text from an unknown target inside
        // Plat.
        vdl::vdl_load_application("Elsewhere.x", image);
        g_cores[0].bypassStatus = 0;
        const std::vector<std::string> expected = {
            "load application failed: '" + image + "' (instance 'Plat.cluster.cpu0'):\nbad image",
            "target instance not found: 'Plat.nothing' (application: '" + image + "')",
            "target instance not found: 'Plat.dsp*' (application: '" + image + "')",
            "load application failed: '" + image + "': target instance not found: 'Elsewhere.x'",
        };
        EXPECT_EQ(g_reports, expected);
    });
}

// The two files lie on either side of the block size: 8192 bytes take one write, and one byte more
// takes a second write of length 1.
TEST_F(Loading, DataIsWrittenInBlocksOf8192) {
    inOwnProcess([&] {
        const std::string exact = writeFile("exact.bin", 8192);
        const std::string more = writeFile("more.bin", 8193);
        evs->reset();
        g_cores[0].log.clear();
        vdl::vdl_load_data("Plat.cluster.cpu0", exact, "0x100");
        // "16k" is 16 * 1024 = 16384 in the space named "program", whose id is 1. The second block
        // follows at 16384 + 8192 = 24576.
        vdl::vdl_load_data("Plat.cluster.cpu0", more, "program:16k");
        EXPECT_EQ(g_cores[0].log, (std::vector<std::string>{"memwrite:0@256+8192", "memwrite:1@16384+8192",
                                                            "memwrite:1@24576+1"}));
        std::ifstream in(more, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Compares the memory across the block boundary with the file. Index 1 is the program
        // space because the target adds it second.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g_cores[0].spaces[1].bytes[16384]), 8193), bytes);
        EXPECT_TRUE(g_reports.empty()) << allReports();
    });
}

TEST_F(Loading, DataAddressesAndSpaces) {
    inOwnProcess([&] {
        const std::string f = writeFile("f.bin", 2);
        evs->reset();
        g_cores[1].log.clear();
        // An address is an optional space, by name or id, then a colon and a number. In "0x10k"
        // the letter has no effect and the address is 16, while "16K" gives 16384.
        struct Case {
            const char* address;
            const char* expected;
        } cases[] = {
            {"0x8000", "memwrite:0@32768+2"},
            {"1:0x1000", "memwrite:1@4096+2"},   // a number: the space with that id
            {"0x10k", "memwrite:0@16+2"},        // size letters apply to decimal numbers only
            {"16K", "memwrite:0@16384+2"},
        };
        // The file's 2 bytes fit in one block, so each load leaves one log entry and the entries
        // line up with the cases.
        for (const Case& c : cases)
            vdl::vdl_load_data("Plat.cluster.cpu1", f, c.address);
        std::vector<std::string> expected;
        for (const Case& c : cases)
            expected.push_back(c.expected);
        EXPECT_EQ(g_cores[1].log, expected);
        // "rom" is neither a name nor an id of the target's spaces. The missing file on the next
        // line is reported without an instance, and neither failure stops the process.
        vdl::vdl_load_data("Plat.cluster.cpu1", f, "rom:0");
        vdl::vdl_load_data("Plat.cluster.cpu1", dir + "/missing.bin", "0");
        EXPECT_EQ(g_reports, (std::vector<std::string>{
                                 "load data failed: '" + f + "': instance 'Plat.cluster.cpu1': memory space not found: 'rom'",
                                 "load data failed: '" + dir + "/missing.bin': cannot open file"}));
    });
}

} // namespace
