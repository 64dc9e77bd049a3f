// The engine's services on debug targets: listings, memory dumps,
// breakpoints, start addresses, outside-target parameters, configuration
// files and checkpoints, against one small fake target.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <systemc>

#include "cp/checkpoint.h"
#include "fake_target.h"
#include "mfw/v1_scheduler.h"
#include "vdl/debug_utils.h"
#include "vdl/export_layer.h"
#include "vdl/simcontroller.h"
#include "vdl/simulation_engine.h"
#include "vdl/vdl_params.h"
#include "vrtapi/ca_interface_registry.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

#include "vp_testing/child_process.h"
#include "vp_testing/fresh_process.h"

namespace {

using vp_testing::TempDir;

using vdl::SimulationEngine;

// Global because the report handler is a plain function. Cases run in processes of their own, so
// one case's reports do not show up in another's checks.
std::vector<std::string> g_reports;

// Keeps warnings and worse as "type: message" and drops information, so an empty g_reports means
// that nothing went wrong loudly enough to warn. It carries out none of the actions, so an error
// neither prints nor throws here.
void collectReport(const sc_core::sc_report& r, const sc_core::sc_actions&) {
    if (r.get_severity() >= sc_core::SC_WARNING)
        g_reports.push_back(std::string(r.get_msg_type()) + ": " + r.get_msg());
}

// Matches part of a report and ignores order. Cases that care about order or about extra reports
// compare g_reports itself.
bool reported(const std::string& text) {
    for (const std::string& r : g_reports)
        if (r.find(text) != std::string::npos)
            return true;
    return false;
}

// Joined for failure messages, so that a failed check shows what was reported instead.
std::string allReports() {
    std::string out;
    for (const std::string& r : g_reports)
        out += r + "\n";
    return out;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An engine without a platform, with targets registered by the test.
class TargetServices : public ::testing::Test {
protected:
    // Each case runs in a process of its own from the engine's start: the engine, its targets
    // and its checkpoint are the process's, and live on after the case.
    template <class F>
    void inOwnProcess(F body) {
        // start() is called inside the new process and not from SetUp, so the engine is made
        // there. It is virtual, so a derived fixture's additions run at the same point.
        vp_testing::inFreshProcess([&] {
            start();
            body();
        });
    }

    virtual void start() {
        ::setenv("VQM_VDL_DISABLE_BANNER", "1", 1);
        // The collecting handler is installed after this call, so reports raised by the
        // initialization itself are not in g_reports.
        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        sc_core::sc_report_handler::set_handler(&collectReport);
        engine = SimulationEngine::get();
    }

    // Registers a fake target under a name. `software` marks it as a core, which matters where a
    // request names no instance, and `external` marks it as standing outside the platform, which
    // makes its parameters reachable through the engine.
    vrtapi::HUVETargetInfo_t* add(const std::string& instance, fake::Target* target, bool software,
                                  bool external = false) {
        // The engine is handed a bare pointer to this record. Holding it through a unique_ptr
        // keeps its address when the vector grows.
        infos.emplace_back(new vrtapi::HUVETargetInfo_t(0, "FakeCore", instance.c_str(), "1.0", "a fake core",
                                                        "Core", 0, software, 0, "", 0, ""));
        engine->registerTarget(infos.back().get(), target, external);
        return infos.back().get();
    }

    SimulationEngine* engine = nullptr;
    std::vector<std::unique_ptr<vrtapi::HUVETargetInfo_t>> infos;
};

// ---------------------------------------------------------------- listings

TEST_F(TargetServices, InstanceListingShowsEveryTargetInOrder) {
    inOwnProcess([&] {
        fake::Target a, b;
        add("board.core", &a, true);
        // An empty instance name is listed as "<top level component>".
        add("", &b, false);
        std::ostringstream out;
        engine->listInstances(out);
        const std::string sep = "#" + std::string(94, '-') + "\n";
        EXPECT_EQ(out.str(), "# Instances:\n"
                             "# Instance id: instance name (SW: y/n, component, type, version) : description\n" +
                                 sep +
                                 "# Instance  0: board.core                       (SW: yes,FakeCore,Core,1.0) : a fake core\n"
                                 "# Instance  1: <top level component>            (SW: no ,FakeCore,Core,1.0) : a fake core\n" +
                                 sep);
    });
}

TEST_F(TargetServices, RegisterListingIndentsCompoundMembersOnce) {
    inOwnProcess([&] {
        fake::Target t;
        // The fake starts with registers of its own; they are removed so that the order below is
        // exactly the order listed.
        t.registers.clear();
        t.compounds.clear();
        // The fourth argument is the attribute behind the access column: here 0 and 3 are listed
        // as RW, 1 as RO, 2 and 5 as WO.
        t.addRegister("PC", 0, 64, 3, false);
        // Names registers 3 and 4 as members. They follow it in the map, so they are printed
        // indented below it and not again at their own places, while numRegs still counts all 5.
        t.addRegister("PAIR", 2, 32, 0, true, {3, 4});
        t.addRegister("LO", 3, 16, 1, false);
        t.addRegister("HI", 4, 16, 2, false);
        t.addRegister("R0", 1, 32, 5, false);
        add("core", &t, true);
        std::ostringstream out;
        engine->listRegisters(out);
        const std::string text = out.str();
        // The group section follows the full list and has register lines of its own, so the text
        // is cut before it.
        const std::string all = text.substr(0, text.find("## Register Group"));
        EXPECT_NE(all.find("## targetFeatures.nrRegisterGroups=1\n"), std::string::npos) << text;
        EXPECT_NE(all.find("## All registers (groupId=HUVE_REG_ALLGROUPS, numRegs=5)\n"
                           "## Register PC                             (   0id,  64bit, RW,   0lsb,   Simple) register PC\n"
                           "## Register PAIR                           (   2id,  32bit, RW,   0lsb, Compound) register PAIR\n"
                           "##     Register LO                         (   3id,  16bit, RO,   0lsb,   Simple) register LO\n"
                           "##     Register HI                         (   4id,  16bit, WO,   0lsb,   Simple) register HI\n"
                           "## Register R0                             (   1id,  32bit, WO,   0lsb,   Simple) register R0\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("## Register Group 'Core' (groupID=0, numRegs=5, isPseudo=0, description='core registers')\n"),
                  std::string::npos)
            << text;
        EXPECT_FALSE(reported("list register error")) << allReports();
    });
}

TEST_F(TargetServices, RegisterMemberBeforeItsCompoundIsListedTwice) {
    inOwnProcess([&] {
        fake::Target t;   // LO and HI come before PAIR
        add("core", &t, true);
        std::ostringstream out;
        engine->listRegisters(out);
        const std::string text = out.str();
        const std::string all = text.substr(0, text.find("## Register Group"));
        size_t count = 0;
        // The blank after LO keeps a longer name from matching. Two hits are expected: one when
        // the map reaches LO itself, and an indented one below PAIR, because LO had already been
        // printed when its compound came up.
        for (size_t at = all.find("Register LO "); at != std::string::npos; at = all.find("Register LO ", at + 1))
            ++count;
        EXPECT_EQ(count, 2u) << text;
    });
}

TEST_F(TargetServices, CheckRegistersReportsInconsistentAnswers) {
    inOwnProcess([&] {
        // A target whose single-register answers differ from the whole map.
        struct Fickle : fake::Target {
            vrtapi::HUVEReturn_t HUVERegGetMap(uint32_t g, uint32_t start, uint32_t desired, uint32_t* actual,
                                               vrtapi::HUVERegInfo_t* out) override {
                vrtapi::HUVEReturn_t s = fake::Target::HUVERegGetMap(g, start, desired, actual, out);
                // Alters just the query for one register at index 1. The query for the whole map
                // asks for more than one and stays correct, so the two answers disagree on the
                // width of that register.
                if (desired == 1 && start == 1)
                    out[0].bitsWide += 1;
                return s;
            }
        } t;
        add("core", &t, true);
        // Asks for the register check before the listing, which then compares single answers with
        // the whole map. The -1 in the report is the id that stands for all groups.
        engine->requestRegisterList("", true);
        std::ostringstream out;
        engine->listRegisters(out);
        EXPECT_TRUE(reported("HUVERegGetMap(groupID=-1, index=1, 1) is inconsistent with getting all reg infos at once"))
            << allReports();
    });
}

TEST_F(TargetServices, MemoryListingDescribesEverySpace) {
    inOwnProcess([&] {
        fake::Target plain, rich;
        // From here on `rich` sets the optional fields that `plain` leaves at the fake's defaults,
        // so the two listings show which parts are left out when they are not set: the DWARF id,
        // the canonical id and the flags.
        std::strcpy(rich.features.canonicalMemoryDescription, "QMAP");
        rich.spaces[1].info.dwarfMemSpaceId = 12;
        rich.spaces[1].info.canonicalMemoryNumber = 3;
        rich.spaces[1].info.isVirtualMemory = 1;
        rich.spaces[1].info.isCache = 1;
        rich.spaces[1].info.endianness = 2;
        rich.spaces[1].info.invariance = 4;
        add("", &plain, true);
        add("rich", &rich, true);
        std::ostringstream out;
        engine->listMemorySpaces(out);
        const std::string text = out.str();
        // Searching backwards from position 0 can match at the start alone, so this checks that
        // the text begins with the header.
        EXPECT_EQ(text.rfind("## Memory space 'name' (id, DWARF id, canonical id) [minAddress..maxAdress], MAU in bits, "
                             "flags, endianness : description\n",
                             0),
                  0u);
        // The data space has no flag set, which leaves the blank field between the two commas.
        EXPECT_NE(text.find("# Instance <top level component>\n"
                            "## Memory space 'data' (id=0) [0x0..0xFFFF], 8 bit MAU,  , little endian, fixed invariance: "
                            "data memory\n"
                            "## Memory space 'program' (id=1) [0x0..0xFFFF], 8 bit MAU, program , little endian, fixed "
                            "invariance: program memory\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("## Memory space 'program' (id=1 DWARF=12 canonical(QMAP)=3) [0x0..0xFFFF], 8 bit MAU, "
                            "virtual program cache , big endian, 4 byte invariance: program memory\n"),
                  std::string::npos)
            << text;
    });
}

// ---------------------------------------------------------------- dumps

TEST_F(TargetServices, DumpWritesTheRangeInChunksOf4096) {
    inOwnProcess([&] {
        TempDir dir;
        fake::Target t;
        // Neighbouring bytes differ, so a dump that starts one byte off does not compare equal.
        for (size_t i = 0; i < t.spaces[0].bytes.size(); ++i)
            t.spaces[0].bytes[i] = uint8_t(i * 7 + 1);
        add("core", &t, true);
        // The instance name may stay empty because one core is registered.
        engine->addDumpRequest("", dir.file("a.bin"), "", 0x100, 10000);
        engine->addDumpRequest("core", dir.file("empty.bin"), "", 0, 0);
        engine->performMemoryDumps();
        // 10000 bytes take 4096 + 4096 + 1808. The second request has length 0 and adds no read,
        // yet its file is made.
        EXPECT_EQ(t.reads, (std::vector<uint32_t>{4096, 4096, 1808}));
        const std::string a = vp_testing::TempDir::read(dir.file("a.bin"));
        ASSERT_EQ(a.size(), 10000u);
        EXPECT_EQ(a, std::string(reinterpret_cast<const char*>(&t.spaces[0].bytes[0x100]), 10000));
        EXPECT_TRUE(exists(dir.file("empty.bin")));
        EXPECT_EQ(vp_testing::TempDir::read(dir.file("empty.bin")), "");
        EXPECT_TRUE(g_reports.empty()) << allReports();
    });
}

TEST_F(TargetServices, DumpAdvancesByWhatWasReadAndStopsOnAnEmptyRead) {
    inOwnProcess([&] {
        TempDir dir;
        fake::Target t;
        // Mixing in the page number makes neighbouring 256-byte pages differ as well, so a dump
        // that resumes at a wrong page is noticed.
        for (size_t i = 0; i < t.spaces[0].bytes.size(); ++i)
            t.spaces[0].bytes[i] = uint8_t(i ^ (i >> 8));
        // 5000 bytes now need five reads. A dump that moved on by the size it asked for, not by
        // the 1000 it got, would leave gaps.
        t.readLimit = 1000;   // every read comes back short
        add("core", &t, true);
        engine->addDumpRequest("core", dir.file("short.bin"), "", 0x10, 5000);
        engine->performMemoryDumps();
        EXPECT_EQ(vp_testing::TempDir::read(dir.file("short.bin")),
                  std::string(reinterpret_cast<const char*>(&t.spaces[0].bytes[0x10]), 5000));

        // A read that succeeds with no bytes makes no progress, so the dump has to give up or it
        // would loop forever.
        t.readNothing = true;
        t.reads.clear();
        engine->addDumpRequest("core", dir.file("none.bin"), "", 0, 100);
        engine->performMemoryDumps();   // the first request again, then the new one
        EXPECT_TRUE(reported("memory dump error: Failed to dump memory from instance 'core'")) << allReports();
        // Two requests are carried out, with at most one read for each before it stops.
        EXPECT_LE(t.reads.size(), 2u);
    });
}

TEST_F(TargetServices, DumpChoosesTheMemorySpaceByNameOrNumber) {
    inOwnProcess([&] {
        TempDir dir;
        fake::Target t;
        // Puts a third space between the two, with the name "1" and the id 7, so that name, id and
        // position point to different spaces.
        t.spaces.insert(t.spaces.begin() + 1, t.spaces[0]);
        std::strcpy(t.spaces[1].info.memSpaceName, "1");
        t.spaces[1].info.memSpaceId = 7;
        // The count the target reports must agree with the list, or the added space might not be
        // looked at.
        t.features.nrMemSpaces = 3;
        // One marker byte for each space tells from the dumped file which one was read.
        t.spaces[0].bytes[0] = 'd';
        t.spaces[1].bytes[0] = '7';
        t.spaces[2].bytes[0] = 'p';
        add("core", &t, true);
        // A name goes before a number: "1" picks the space of that name and not the program space,
        // whose id is 1. "0x7" is no name here and is read as an id, and an empty string gives the
        // data space.
        struct Case {
            std::string space, expected;
        } cases[] = {{"", "d"}, {"program", "p"}, {"1", "7"}, {"0x7", "7"}, {"0", "d"}};
        for (const Case& c : cases)
            engine->addDumpRequest("core", dir.file("s" + c.space + ".bin"), c.space, 0, 1);
        engine->addDumpRequest("core", dir.file("missing.bin"), "rom", 0, 1);
        engine->performMemoryDumps();
        for (const Case& c : cases)
            EXPECT_EQ(vp_testing::TempDir::read(dir.file("s" + c.space + ".bin")), c.expected) << "space '" << c.space << "'";
        EXPECT_TRUE(reported("Failed to dump memory from instance 'core': memory space 'rom' is not found")) << allReports();
    });
}

TEST_F(TargetServices, DumpWithoutInstanceNeedsExactlyOneCore) {
    inOwnProcess([&] {
        TempDir dir;
        fake::Target a, b;
        add("c0", &a, true);
        engine->addDumpRequest("nowhere", dir.file("x.bin"), "", 0, 4);
        add("c1", &b, true);
        // By now two cores are registered, so an empty name no longer tells which one is meant.
        engine->addDumpRequest("", dir.file("y.bin"), "", 0, 4);
        engine->performMemoryDumps();
        EXPECT_TRUE(reported("memory dump error: target instance 'nowhere' not found")) << allReports();
        EXPECT_TRUE(reported("--dump: model has multiple cores. Specify exact instance INST=SPEC to dump memory"))
            << allReports();
        // The refused request must not leave an empty file behind.
        EXPECT_FALSE(exists(dir.file("y.bin")));
    });
}

// The file is tried before the instance is asked for anything: a file that cannot be written is
// reported even for an instance that then fails.
TEST_F(TargetServices, DumpTriesTheFileBeforeAskingTheInstance) {
    inOwnProcess([&] {
        TempDir dir;
        fake::Target broken;
        // Makes the feature query fail, so that the instance has an error of its own to report
        // after the file's.
        broken.failFeatures = true;
        vrtapi::CAInterfaceRegistry silent("silent");   // answers no debug interface
        add("broken", &broken, false);
        infos.emplace_back(new vrtapi::HUVETargetInfo_t(0, "Opaque", "silent", "1.0", "", "", 0, false, 0, "", 0, ""));
        engine->registerTarget(infos.back().get(), &silent, false);
        // The directory does not exist, so opening the file for writing fails.
        const std::string file = dir.file("no/such/dir.bin");
        engine->addDumpRequest("broken", file, "", 0, 4);
        engine->addDumpRequest("silent", file, "", 0, 4);
        EXPECT_FALSE(engine->performMemoryDumps());
        const std::string unwritable = "memory dump error: file '" + file + "' cannot be opened for writing\n";
        // The exact list shows the order: for both requests the file's message comes first and the
        // instance is still asked afterwards.
        EXPECT_EQ(g_reports, (std::vector<std::string>{
                                 unwritable, "memory dump error: Failed to get target features from instance 'broken'",
                                 unwritable, "memory dump error: Failed to get target features from instance 'silent'"}));
    });
}

// ---------------------------------------------------------------- breakpoints and start addresses

TEST_F(TargetServices, BreakpointsGoToTheProgramSpaceOfTheOnlyCore) {
    inOwnProcess([&] {
        fake::Target core, device;
        add("core", &core, true);
        // Registered as no software target, so it does not count as a core and the empty name
        // below still means "core".
        add("uart", &device, false);
        engine->addBreakpointRequest("", 0x8000, false, 0);
        engine->addBreakpointRequest("core", 0x9000, true, 3);
        engine->applyBreakpointRequests();
        ASSERT_EQ(core.breakpoints.size(), 2u) << allReports();
        const vrtapi::HUVEBptRequest_t& plain = core.breakpoints[0];
        // Space 1 is the fake's program space; the request itself gave no space.
        EXPECT_EQ(plain.address.location.spaceId, 1u);
        EXPECT_EQ(plain.address.location.addr, 0x8000u);
        EXPECT_EQ(plain.enabled, 1u);
        EXPECT_EQ(plain.useFormalCondition, 1u);
        EXPECT_EQ(plain.formalCondition.conditionOperator, 0u);
        EXPECT_EQ(plain.formalCondition.threadID, 0u);
        const vrtapi::HUVEBptRequest_t& threaded = core.breakpoints[1];
        // With a thread asked for, the operator holds 0x80000000 and threadID the number given.
        // Without one, as in the first request, both stay 0.
        EXPECT_EQ(threaded.formalCondition.conditionOperator, 0x80000000u);
        EXPECT_EQ(threaded.formalCondition.threadID, 3u);
        EXPECT_TRUE(g_reports.empty()) << allReports();
    });
}

TEST_F(TargetServices, BreakpointAndStartAddressFailuresAreWarnings) {
    inOwnProcess([&] {
        fake::Target c0, c1;
        // A failure status with an empty error text makes the message fall back to the number,
        // "target returned error 3".
        c1.bptStatus = 3;
        c1.regWriteStatus = 3;
        c1.errorText = "";
        add("c0", &c0, true);
        add("c1", &c1, true);
        engine->addBreakpointRequest("", 0x10, false, 0);
        // The tab comes back as \t in the message, so an odd name stays readable on one line. For
        // a breakpoint the message also suggests a registered core; for a start address it does
        // not.
        engine->addBreakpointRequest("ghost\t", 0x10, false, 0);
        engine->addBreakpointRequest("c1", 0x10, false, 0);
        engine->addStartAddressRequest("", 0x20);
        engine->addStartAddressRequest("ghost", 0x20);
        engine->addStartAddressRequest("c1", 0x20);
        // Breakpoints are applied before start addresses, which gives the order of the expected
        // list: three messages of the first kind, then three of the second.
        engine->applyBreakpointRequests();
        engine->applyStartAddressRequests();
        const char* expected[] = {
            "breakpoint error: platform has multiple cores, to set a breakpoint into a specific core instance use option "
            "'-b INST=ADDRESS'",
            "breakpoint error: target instance \"ghost\\t\" not found, did you mean c0?",
            "breakpoint error: failed to set breakpoint at 0x10 on target instance \"c1\": target returned error 3",
            "set start PC error: platform has multiple cores, to set PC for a specific core instance, use option "
            "'--start INST=ADDRESS'",
            "set start PC error: target instance \"ghost\" not found",
            "set start PC error: failed to set PC at 0x20 on target instance \"c1\": target returned error 3",
        };
        // Stops the test on a different count, because the loop below indexes both lists by the
        // same number.
        ASSERT_EQ(g_reports.size(), sizeof expected / sizeof expected[0]) << allReports();
        for (size_t i = 0; i < g_reports.size(); ++i)
            EXPECT_EQ(g_reports[i], expected[i]);
        // The request without an instance must not fall to the first core when there are two.
        EXPECT_TRUE(c0.breakpoints.empty());
    });
}

TEST_F(TargetServices, StartAddressWritesThePC) {
    inOwnProcess([&] {
        fake::Target core;
        // Makes register 0 the program counter, which is why the check below looks at
        // regValues[0].
        core.features.nPCRegNum = 0;
        add("core", &core, true);
        engine->addStartAddressRequest("", 0x80001234);
        engine->applyStartAddressRequests();
        EXPECT_EQ(core.regValues[0], 0x80001234u);
        EXPECT_TRUE(g_reports.empty()) << allReports();
    });
}

// A breakpoint asked for after init, or a start address after reset, is said to come late and is
// never applied, not even by a debugger's full reset.
TEST_F(TargetServices, BreakpointsAndStartAddressesAskedForLateAreNeverApplied) {
    inOwnProcess([&] {
        fake::Target core;
        core.features.nPCRegNum = 0;
        add("core", &core, true);
        vdl::vdl_add_breakpoint("core", 0x100, false, 0);
        vdl::vdl_set_start_address("core", 0x4000);
        // Initialization applies the breakpoints requested so far; the start address waits for the
        // reset below.
        engine->init();
        ASSERT_EQ(core.breakpoints.size(), 1u) << allReports();
        // A late request is only recorded: nothing is said of it.
        vdl::vdl_add_breakpoint("core", 0x200, false, 0);
        // The first reset writes the start address requested before it, 0x4000.
        engine->reset();
        EXPECT_EQ(core.regValues[0], 0x4000u) << allReports();
        vdl::vdl_set_start_address("core", 0x8000);
        // A full reset takes up neither late request: there is still one breakpoint, and the
        // register holds 0x4000 and not 0x8000.
        engine->fullReset();
        EXPECT_TRUE(g_reports.empty()) << allReports();
        EXPECT_EQ(core.breakpoints.size(), 1u) << allReports();
        EXPECT_EQ(core.regValues[0], 0x4000u) << allReports();
    });
}

// Every callback object the engine puts on a core (its console, its breakpoints) leaves it at the end of debugging, but only while the engine still
// has it registered: a core unregistered since may be gone.
TEST_F(TargetServices, CallbacksLeaveOnlyTheCoresStillRegistered) {
    inOwnProcess([&] {
        // Replaces the fake's callback functions to keep track of who is attached, without passing
        // the calls on to the base.
        struct Core : fake::Target {
            std::set<vrtapi::HUVECallbackObj*> attached;
            int removed = 0;
            vrtapi::HUVEReturn_t HUVEXfaceAddCallback(vrtapi::HUVECallbackObj* c, const uint8_t*) override {
                attached.insert(c);
                return vrtapi::HUVE_STATUS_OK;
            }
            vrtapi::HUVEReturn_t HUVEXfaceRemoveCallback(vrtapi::HUVECallbackObj* c) override {
                // Counts calls and not just successful removals, so a callback removed twice would
                // show although the set looks the same.
                ++removed;
                attached.erase(c);
                return vrtapi::HUVE_STATUS_OK;
            }
        } kept, gone;
        add("kept", &kept, true, true);
        add("gone", &gone, true, true);
        vdl::vdl_add_breakpoint("kept", 0x100, false, 0);
        vdl::vdl_add_breakpoint("gone", 0x100, false, 0);
        engine->init();
        ASSERT_EQ(gone.breakpoints.size(), 1u) << allReports();
        // The number of callbacks on a core is the engine's affair, so the test takes it from one
        // core and compares the other with it.
        const size_t onEach = gone.attached.size();
        EXPECT_GE(onEach, 2u);
        EXPECT_EQ(kept.attached.size(), onEach);
        // The object itself lives on as a local of the case, so a removal wrongly sent to it would
        // be counted below and not touch freed memory.
        engine->unregisterTarget("gone");
        engine->end();
        EXPECT_EQ(gone.removed, 0);
        // Equal to the number attached: each callback is taken off once.
        EXPECT_EQ(kept.removed, int(onEach));
        EXPECT_TRUE(kept.attached.empty());
    });
}

TEST_F(TargetServices, HUVEUtilsExplainsItsFailures) {
    inOwnProcess([&] {
        fake::Target noPc;
        // A target that reports this register number has no program counter to set, so setPC fails
        // before writing any register.
        noPc.features.nPCRegNum = 0xFFFFFFFFu;
        vdl::HUVEUtils a(&noPc);
        EXPECT_FALSE(a.setPC(0x10));
        EXPECT_EQ(a.getError(), "unknown error");   // the feature query itself succeeded
        EXPECT_TRUE(noPc.regValues.empty());

        fake::Target refuses;
        refuses.regWriteStatus = 3;
        refuses.errorText = "register is locked";
        vdl::HUVEUtils b(&refuses);
        EXPECT_FALSE(b.setPC(0x10));
        EXPECT_EQ(b.getError(), "register is locked");

        fake::Target noProgram;
        // With this flag cleared no space is marked as program memory, so there is nowhere to put
        // the breakpoint. No call to the target failed, so there is no error text from it either.
        noProgram.spaces[1].info.isProgramMemory = 0;
        vdl::HUVEUtils c(&noProgram);
        EXPECT_FALSE(c.bptSet(0x10, false, 0));
        EXPECT_EQ(c.getError(), "unknown error");

        // A null target is accepted by the constructor; the calls then fail and explain why.
        vdl::HUVEUtils none(nullptr);
        EXPECT_FALSE(none.setPC(1));
        EXPECT_FALSE(none.bptSet(1, false, 0));
        EXPECT_EQ(none.getError(), "target has no HUVE");
    });
}

TEST(HUVERecords, DifferTestsLookAtTheComparedFieldsOnly) {
    vp_testing::inFreshProcess([&] {
        vrtapi::HUVERegInfo_t a;
        std::strcpy(a.name, "R0");
        // Starting from a copy means that the one field changed next is the only difference.
        vrtapi::HUVERegInfo_t b = a;
        std::strcpy(b.fpFormat, "other");   // not compared
        EXPECT_FALSE(vdl::HUVERegisterInfosDiffer(a, b));
        b.attribute = 2;
        EXPECT_TRUE(vdl::HUVERegisterInfosDiffer(a, b));
        vrtapi::HUVERegGroup_t g, h;
        EXPECT_FALSE(vdl::HUVERegisterGroupsDiffer(g, h));
        h.isPseudo = 1;
        EXPECT_TRUE(vdl::HUVERegisterGroupsDiffer(g, h));
    });
}

// ---------------------------------------------------------------- parameters and configuration files

class ExternalParameters : public TargetServices {
protected:
    // The base comes first, because add() needs the engine that it sets up.
    void start() override {
        TargetServices::start();
        // The integer runs from 0 to 10 with 2 as its default, which is why a later case has 11
        // refused and 7 accepted.
        target.parameters.push_back({0x10000000u, "depth", vrtapi::HUVE_PARAM_INT, "queue depth", 0, 0, 10, 2, "2"});
        target.parameters.push_back({0x10000001u, "label", vrtapi::HUVE_PARAM_STRING, "a label", 1, 0, 0, 0, "x"});
        // The values are kept apart from the descriptions and tied to them by id, so both must be
        // filled in with the same id and type.
        target.parameterValues[0x10000000u] = {0x10000000u, vrtapi::HUVE_PARAM_INT, 2, ""};
        target.parameterValues[0x10000001u] = {0x10000001u, vrtapi::HUVE_PARAM_STRING, 0, "x"};
        // This name, reported by the target itself, becomes the prefix of its parameters, as in
        // ext.depth. The name given to add() is the engine's own and merely happens to be the
        // same.
        target.instanceName = "ext";
        add("ext", &target, false, true);
    }
    // A member and not a local, because start() registers it before the body of the case runs.
    fake::Target target;
};

// Stands for an outside object that offers no debug interface.
struct NoDebugInterface : vrtapi::CAInterface {
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

TEST_F(ExternalParameters, NamedAfterTheTargetsOwnNameAndEveryUnreadableTargetIsReported) {
    inOwnProcess([&] {
        // A target that gives no name contributes its parameters without a prefix.
        fake::Target unnamed;
        unnamed.parameters.push_back({0x10000000u, "speed", vrtapi::HUVE_PARAM_INT, "speed", 0, 0, 100, 5, "5"});
        unnamed.parameterValues[0x10000000u] = {0x10000000u, vrtapi::HUVE_PARAM_INT, 5, ""};
        // Registered as "anonymous", but since the target reports no name of its own, its
        // parameter is found as "speed" and not as "anonymous.speed".
        add("anonymous", &unnamed, false, true);
        fake::Target silent;
        silent.failTargetInfo = true;
        add("silent", &silent, false, true);
        NoDebugInterface opaque;
        infos.emplace_back(new vrtapi::HUVETargetInfo_t(0, "Opaque", "opaque", "1.0", "", "Other", 0, 0, 0, "", 0, ""));
        engine->registerTarget(infos.back().get(), &opaque, true);

        g_reports.clear();
        std::string v;
        // Looking up one parameter goes through the outside targets, so the two that cannot be
        // read are reported although "speed" is found.
        ASSERT_TRUE(engine->getParameter("speed", v)) << allReports();
        EXPECT_EQ(v, "5");
        EXPECT_TRUE(engine->setParameter("speed", "9"));
        EXPECT_EQ(unnamed.parameterValues[0x10000000u].intValue, 9);
        EXPECT_FALSE(engine->isExternalParameter("anonymous.speed"));
        EXPECT_TRUE(engine->isExternalParameter("ext.depth"));
        EXPECT_TRUE(reported("parameter error: 'silent': cannot retrieve target information")) << allReports();
        EXPECT_TRUE(reported("target instance not found: 'opaque'")) << allReports();
        // These targets are locals that end with the body while the engine lives on, so they are
        // unregistered first.
        engine->unregisterTarget("opaque");
        engine->unregisterTarget("silent");
        engine->unregisterTarget("anonymous");
    });
}

TEST_F(ExternalParameters, ReadAndWrittenByFullName) {
    inOwnProcess([&] {
        std::string v;
        ASSERT_TRUE(engine->getParameter("ext.depth", v)) << allReports();
        EXPECT_EQ(v, "2");
        EXPECT_TRUE(engine->setParameter("ext.depth", "7"));
        EXPECT_EQ(target.parameterValues[0x10000000u].intValue, 7);
        // Outside the range 0..10, so it is refused; the value read back below is still 7.
        EXPECT_FALSE(engine->setParameter("ext.depth", "11"));
        EXPECT_TRUE(reported("parameter error: 'ext.depth': ")) << allReports();
        EXPECT_FALSE(engine->setParameter("nowhere.depth", "1"));
        EXPECT_TRUE(reported("parameter error: 'nowhere.depth': parameter not found")) << allReports();
        EXPECT_TRUE(engine->isExternalParameter("ext.label"));
        const auto values = engine->getParameterValues();
        EXPECT_EQ(values.at("ext.depth"), "7");
        EXPECT_EQ(values.at("ext.label"), "x");
        EXPECT_EQ(engine->getExternalParameterDescriptions().at("ext.label"), "a label");
    });
}

TEST_F(ExternalParameters, ConfigurationFileSetsValuesWithoutEnclosingQuotes) {
    inOwnProcess([&] {
        TempDir dir;
        // Just the outermost pair of quotes is removed, so the inner one stays part of the value.
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read.
        std::ofstream(dir.file("b.cfg")) << "ext.label = \"a\"b\"\next.depth=3";
        engine->readConfigurationFile(dir.file("b.cfg"));
        EXPECT_EQ(std::string(target.parameterValues[0x10000001u].stringValue), "a\"b");
        EXPECT_EQ(target.parameterValues[0x10000000u].intValue, 3);   // last line without a newline
        // Covers a comment line, an empty line, leading blanks, a comment after a value and single
        // quotes.
        std::ofstream(dir.file("c.cfg")) << "# settings\n\n   ext.depth = 5   # five\next.label='a b'\n";
        engine->readConfigurationFile(dir.file("c.cfg"));
        EXPECT_EQ(target.parameterValues[0x10000000u].intValue, 5);
        EXPECT_EQ(std::string(target.parameterValues[0x10000001u].stringValue), "a b");
        engine->readConfigurationFile("");   // nothing to do
        EXPECT_FALSE(reported("configuration file error")) << allReports();
    });
}

TEST_F(ExternalParameters, ConfigurationFileErrorsEndTheProcess) {
    inOwnProcess([&] {
        TempDir dir;
        // One line for each outcome: no equals sign, no name before it, a valid setting, and an
        // unknown parameter. Reading goes on after an error, so one pass reports them all before
        // the process ends.
        std::ofstream(dir.file("bad.cfg")) << "ext.depth\n= 3\next.depth = 4\next.nothing = 1\n";
        // The exit with 0 tells a function that returned from one that ended the process with 1.
        EXPECT_EXIT(
            {
                engine->readConfigurationFile(dir.file("bad.cfg"));
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "");
        EXPECT_EXIT(
            {
                engine->readConfigurationFile(dir.file("missing.cfg"));
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "");
        // In this process, with the fatal's exit replaced, every message can be seen.
        EXPECT_EXIT(
            {
                g_reports.clear();
                std::atexit([] {
                    // The collected reports are in the memory of the process that exits, and the
                    // death test compares its standard error, so they are printed while it exits.
                    // The order of the pattern is the order of the lines in the file.
                    for (const std::string& r : g_reports)
                        std::fprintf(stderr, "[%s]\n", r.c_str());
                });
                engine->readConfigurationFile(dir.file("bad.cfg"));
            },
            ::testing::ExitedWithCode(1),
            "bad.cfg:1: Missing '='.*\n.*bad.cfg:2: Missing lvalue.*\n.*parameter error.*\n.*bad.cfg:4: Could not set "
            "parameter 'ext.nothing'.*\n.*bad.cfg: Error\\(s\\) occured when reading");
    });
}

// ---------------------------------------------------------------- checkpoints

std::vector<std::string> g_checkpointMessages;

struct CollectEvents : cp::CheckpointEvents {
    void fire(Event) override {}
    // Copies the text into a global, since the test has no pointer to the object the factory
    // makes.
    void fireMessage(const char* text) override { g_checkpointMessages.push_back(text); }
};

// A target's checkpoint with one stream "state" holding one value.
struct ValueCheckpoint : cp::BaseCheckpoint {
    explicit ValueCheckpoint(vrtapi::CAInterface* owner) : cp::BaseCheckpoint(owner) {}
    // Serves both directions: field() gets the address of the value, which is written out on a
    // save and filled in on a restore. The stream's name ends the file name, as in top.cpu-state.
    void serialize(cp::StreamInterface*, int32_t) override {
        cp::SerializationInterface* s = openStream("state");
        s->field("value", &value);
    }
    uint64_t value = 0;
};

TEST_F(TargetServices, EngineCheckpointRoundTripsTheSchedulerSettings) {
    inOwnProcess([&] {
        TempDir dir;
        mfw::v1_scheduler::SchedulerInterfaceForComponents* s = engine->getScheduler();
        ASSERT_NE(s, nullptr);
        s->setGlobalQuantum(123456);
        s->setMinSyncLatency(789);
        ASSERT_EQ(engine->saveEngineCheckpoint(dir.path()), 0u);
        const std::string text = vp_testing::TempDir::read(dir.file("SIMULATIONENGINE-root"));
        EXPECT_NE(text.find("\"global_quantum\" : 123456"), std::string::npos) << text;
        // Other values than the saved ones, so that the checks below cannot pass on what was left
        // from before.
        s->setGlobalQuantum(5);
        s->setMinSyncLatency(6);
        ASSERT_EQ(engine->restoreEngineCheckpoint(dir.path()), 0u);
        EXPECT_EQ(s->getGlobalQuantum(), 123456u);
        EXPECT_EQ(s->getMinSyncLatency(), 789u);
        // Not an existing directory: refused, nothing written.
        EXPECT_EQ(engine->saveEngineCheckpoint(dir.file("no/such")), 57681u);
        // The two directions fail with different codes: 57681 for a save and 57682 for a restore.
        EXPECT_EQ(engine->restoreEngineCheckpoint(dir.file("nothing")), 57682u);
        EXPECT_TRUE(reported("save command failed: Simulation engine checkpoint did not save correctly.")) << allReports();
    });
}

// The engine's checkpoint exists from the engine's construction on, so its messages are
// collected from then.
class CheckpointMessages : public TargetServices {
protected:
    void start() override {
        // Must be set before the base's start(), which makes the engine; a factory set later would
        // miss the engine's checkpoint.
        cp::setCheckpointEventsFactory([](vrtapi::CAInterface*) -> cp::CheckpointEvents* { return new CollectEvents; });
        TargetServices::start();
    }
};

TEST_F(CheckpointMessages, RestoreRefusesAForeignHeader) {
    inOwnProcess([&] {
        TempDir dir;
        ASSERT_EQ(engine->saveEngineCheckpoint(dir.path()), 0u);
        std::string text = vp_testing::TempDir::read(dir.file("SIMULATIONENGINE-root"));
        // 21 is the length of "vdl::SimulationEngine", so exactly the name of the type is replaced
        // and the rest of the record stays readable.
        text.replace(text.find("vdl::SimulationEngine"), 21, "vdl::OtherEngine");
        std::ofstream(dir.file("SIMULATIONENGINE-root")) << text;
        // 42 was not saved, so finding it again after the refused restore shows that no setting
        // was taken from the file.
        engine->getScheduler()->setGlobalQuantum(42);
        EXPECT_EQ(engine->restoreEngineCheckpoint(dir.path()), 57682u);
        EXPECT_EQ(engine->getScheduler()->getGlobalQuantum(), 42u);
        ASSERT_FALSE(g_checkpointMessages.empty());
        EXPECT_EQ(g_checkpointMessages.back(), "Error: Checkpointing preconditions do not hold true");
    });
}

// Each setting is taken as soon as it is read: a record that then turns out wrong (a second
// scheduler record, a missing latency) fails the restore with what was read already set, and
// one without a scheduler record sets nothing.
TEST_F(CheckpointMessages, ARestoreTakesEachSettingAsItIsRead) {
    inOwnProcess([&] {
        TempDir saved;
        mfw::v1_scheduler::SchedulerInterfaceForComponents* s = engine->getScheduler();
        s->setGlobalQuantum(1000);
        s->setMinSyncLatency(200);
        ASSERT_EQ(engine->saveEngineCheckpoint(saved.path()), 0u);
        const std::string text = vp_testing::TempDir::read(saved.file("SIMULATIONENGINE-root"));
        // Cuts the scheduler's record out by its braces, both included. The first closing brace
        // ends it because the record has no nested one.
        const size_t open = text.find('{', text.find("\"vdl::Scheduler\""));
        const size_t close = text.find('}', open);
        const std::string record = text.substr(open, close + 1 - open);
        std::string noLatency = record;
        // Drops everything from the latency's key to the end, then the comma left before it, and
        // closes the record again, so that the text stays well formed and just the field is
        // missing.
        noLatency.erase(noLatency.find("\"min_sync_latency\""));
        noLatency.erase(noLatency.find_last_of(',')).append("}");
        const struct {
            const char* what;
            std::string records;
            uint64_t quantum, latency;
        } cases[] = {
            {"two records", record + ", " + record, 1000, 200},
            {"no latency", noLatency, 1000, 7},
            {"no record", "", 5, 7},
        };
        for (const auto& c : cases) {
            TempDir dir;
            std::string damaged = text;
            // The positions were found in `text`, and `damaged` is still an untouched copy of it
            // here, so they fit.
            damaged.replace(open, close + 1 - open, c.records);
            std::ofstream(dir.file("SIMULATIONENGINE-root")) << damaged;
            // 5 and 7 differ from the saved 1000 and 200, so each expected number tells its
            // origin: in the "no latency" case the quantum 1000 was read from the file and the
            // latency 7 was left alone.
            s->setGlobalQuantum(5);
            s->setMinSyncLatency(7);
            EXPECT_EQ(engine->restoreEngineCheckpoint(dir.path()), 57682u) << c.what << "\n" << damaged;
            EXPECT_EQ(s->getGlobalQuantum(), c.quantum) << c.what;
            EXPECT_EQ(s->getMinSyncLatency(), c.latency) << c.what;
        }
    });
}

TEST_F(TargetServices, EveryTargetWithACheckpointIsSavedThenTheEngine) {
    inOwnProcess([&] {
        // The checkpoint directory lies inside a fresh one, so a record that escaped it would
        // be seen there, and nothing left elsewhere by another run is mistaken for one.
        TempDir outer;
        const std::string ck = outer.file("ck");
        ASSERT_EQ(::mkdir(ck.c_str(), 0700), 0);
        // Gives the inner directory the path() and file() that the other cases use on a TempDir.
        struct Dir {
            std::string p;
            const std::string& path() const { return p; }
            std::string file(const std::string& n) const { return p + "/" + n; }
        } dir{ck};
        fake::Target a, plain, bad;
        ValueCheckpoint ca(&a), cbad(&bad);
        a.checkpoint = &ca;
        bad.checkpoint = &cbad;
        ca.value = 99;
        add("top.cpu", &a, true);
        add("top.uart", &plain, false);   // no checkpoint: skipped silently
        // Joined to the directory, this name would lead to a file beside it, outer/escape-state,
        // which is what the check below looks for.
        add("../escape", &bad, false);    // a name that would leave the directory
        engine->saveAllCheckpoints(dir.path());
        EXPECT_NE(vp_testing::TempDir::read(dir.file("top.cpu-state")).find("\"value\" : 99"), std::string::npos);
        EXPECT_TRUE(exists(dir.file("SIMULATIONENGINE-root")));
        EXPECT_FALSE(exists(dir.file("top.uart-state")));
        EXPECT_FALSE(exists(outer.file("escape-state")));
        EXPECT_TRUE(reported("save command failed: Target ../escape checkpoint did not save correctly.")) << allReports();

        // Changed after the save, so that 99 can come back from the file alone.
        ca.value = 1;
        g_reports.clear();
        ::unlink(dir.file("SIMULATIONENGINE-root").c_str());
        // The engine's own record has just been deleted, so this restore succeeds for the target
        // and fails for the engine.
        engine->restoreAllCheckpoints(dir.path());
        EXPECT_EQ(ca.value, 99u);   // the target first, then the engine, which fails
        EXPECT_TRUE(reported("restore command failed: Simulation engine checkpoint did not restore correctly."))
            << allReports();
    });
}

// Each target is looked up when its turn comes: one whose checkpoint an earlier target's save
// hands over is saved, and one whose checkpoint an earlier save takes away is skipped.
TEST_F(TargetServices, EachTargetIsLookedUpWhenItsTurnComes) {
    inOwnProcess([&] {
        // While it is being saved, this checkpoint changes the checkpoints of two other targets.
        // Both pointers must be set before the first save, because serialize follows them
        // unchecked.
        struct Handing : ValueCheckpoint {
            using ValueCheckpoint::ValueCheckpoint;
            void serialize(cp::StreamInterface* s, int32_t op) override {
                // Writes its own value first, so its record is complete whatever the changes below
                // do to the others.
                ValueCheckpoint::serialize(s, op);
                late->checkpoint = given;
                gone->checkpoint = nullptr;
            }
            fake::Target* late = nullptr;
            fake::Target* gone = nullptr;
            vrtapi::CAInterface* given = nullptr;
        };
        fake::Target a, b, c;
        Handing ca(&a);
        // The checkpoint of b exists from here on but is not attached to b; that happens while a
        // is saved.
        ValueCheckpoint cb(&b), cc(&c);
        a.checkpoint = &ca;
        c.checkpoint = &cc;
        ca.late = &b;
        ca.given = &cb;
        ca.gone = &c;
        cb.value = 5;
        cc.value = 6;
        // The order of registration matters: a has to be saved before b and c for its changes to
        // reach them.
        add("top.a", &a, true);
        add("top.b", &b, true);
        add("top.c", &c, true);
        TempDir dir;
        engine->saveAllCheckpoints(dir.path());
        EXPECT_TRUE(exists(dir.file("top.a-state")));
        EXPECT_NE(vp_testing::TempDir::read(dir.file("top.b-state")).find("\"value\" : 5"), std::string::npos);
        // The target c had a checkpoint when the save began, so a list of checkpoints made in
        // advance would have written this file.
        EXPECT_FALSE(exists(dir.file("top.c-state")));
        EXPECT_TRUE(g_reports.empty()) << allReports();
    });
}

} // namespace

namespace {

// A board checkpoint (one with target records) that leaves a target behind is half restored:
// the target's warning, the others and the engine restored all the same, and the restore
// returns false. One with only the engine's record, or none, is no board checkpoint.
TEST_F(TargetServices, ARestoreThatLeavesATargetBehindWarnsAndGoesOn) {
    inOwnProcess([&] {
        fake::Target a, b;
        ValueCheckpoint ca(&a), cb(&b);
        a.checkpoint = &ca;
        b.checkpoint = &cb;
        add("top.ram", &a, true);
        add("top.uart", &b, true);
        TempDir board, engineOnly;
        engine->saveAllCheckpoints(board.path());
        // Confirms that an undamaged board restores fully, so that the failures below come from
        // the damage.
        ASSERT_TRUE(engine->restoreAllCheckpoints(board.path())) << allReports();
        // Writes the engine's record alone; no target has a record in this directory.
        EXPECT_EQ(engine->saveEngineCheckpoint(engineOnly.path()), 0u);

        const struct {
            const char* what;
            std::function<void(TempDir&)> damage;
        } cases[] = {
            {"cut short", [](TempDir& d) { ::truncate(d.file("top.uart-state").c_str(), 5); }},
            {"missing", [](TempDir& d) { ::unlink(d.file("top.uart-state").c_str()); }},
        };
        for (const auto& c : cases) {
            // A fresh directory for each case, so that the damage of one does not reach the next.
            TempDir dir;
            engine->saveAllCheckpoints(dir.path());
            c.damage(dir);
            // Set after the save, so the value 7 is in no file; if it is gone after the restore,
            // the undamaged target was restored.
            ca.value = 7;
            g_reports.clear();
            EXPECT_FALSE(engine->restoreAllCheckpoints(dir.path())) << c.what;
            EXPECT_TRUE(reported("Target top.uart checkpoint did not restore correctly.")) << c.what << allReports();
            EXPECT_NE(ca.value, 7u) << c.what; // the other target is restored all the same
            EXPECT_FALSE(reported("damaged or incomplete")) << c.what << allReports();
        }
        g_reports.clear();
        // The same missing record as above brings the same warning, but with no target record at
        // all the directory is no board checkpoint, so the result is true.
        EXPECT_TRUE(engine->restoreAllCheckpoints(engineOnly.path())) << allReports();
        EXPECT_TRUE(reported("Target top.uart checkpoint did not restore correctly.")) << allReports();
        EXPECT_FALSE(reported("damaged or incomplete")) << allReports();
    });
}

} // namespace
