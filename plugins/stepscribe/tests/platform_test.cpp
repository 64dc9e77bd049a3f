// The real platform loads the module from its command line.
#include <gtest/gtest.h>

#include <string>

#include "vp_testing/child_process.h"

namespace {

std::string plugin() { return vp_testing::buildDir() + "/bin/plugins/stepscribe.so"; }

vp_testing::ChildOptions quietPlugins() {
    vp_testing::ChildOptions o;
    // The child starts without these variables, so values set in the shell that runs the tests do
    // not reach the platform, and its output depends on the command line given here.
    o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS", "VQM_PLUGINS_VERBOSE", "VQM_TRACE_PLUGINS_VERBOSE",
                  "RZO_ASPHOR_LOG"};
    return o;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(StepscribePlatform, ListsTheThirtyNineParametersWithTheirDefaults) {
    vp_testing::ChildResult r = vp_testing::runPlatform({"--plugin", plugin(), "-l"}, quietPlugins());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each expected text starts with a newline and ends with a space. The newline ties the name to
    // the start of a line, and the space ends the value, so "quantum-size=10000 " does not match a
    // default of 100000.
    for (const char* line :
         {"\nTRACE.stepscribe.trace-file= ", "\nTRACE.stepscribe.trace-file-per-comp=0 ",
          "\nTRACE.stepscribe.trace_instructions=1 ", "\nTRACE.stepscribe.trace_bus_accesses=0 ",
          "\nTRACE.stepscribe.quantum-size=10000 ", "\nTRACE.stepscribe.loadstore-display-width=8 ",
          "\nTRACE.stepscribe.use_instr_cnt_as_timestamp=0 ", "\nTRACE.stepscribe.instruction-count-is-per-target=1 ",
          "\nTRACE.stepscribe.trace_mmu=1 ", "\nTRACE.stepscribe.trace_memory=0 ", "\nTRACE.stepscribe.trace_ete=1 ",
          "\nTRACE.stepscribe.trace_gicv3=1 ", "\nTRACE.stepscribe.trace_gicv3_reads=0 ",
          "\nTRACE.stepscribe.trace_gicv3_comms=0 ", "\nTRACE.stepscribe.trace_gicv3_its=0 ",
          "\nTRACE.stepscribe.trace_exception_reasons=1 ", "\nTRACE.stepscribe.trace_capability_write_decode=0 "})
        EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
    // The list above names 17 parameters. Counting the line starts also catches one that was added
    // or dropped without a change to that list.
    std::size_t count = 0;
    for (std::size_t at = r.out.find("\nTRACE.stepscribe."); at != std::string::npos;
         at = r.out.find("\nTRACE.stepscribe.", at + 1))
        ++count;
    EXPECT_EQ(count, 39u) << r.out;
}

TEST(StepscribePlatform, ARunOfTheTreeTracesEveryCore) {
    vp_testing::TempDir dir;
    // One core is given a program. The other three are expected to be attached all the same,
    // because attaching does not depend on an application.
    vp_testing::ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"--plugin", plugin(), "-a",
                                           "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf",
                                           "-C", "TRACE.stepscribe.trace-file=" + dir.file("trace.txt"),
                                           "--simlimit", "0.001"}),
        quietPlugins());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "No components found")) << r.err;
    // Both output streams are joined, so the message may arrive on either. The full stop and
    // newline end the core's name.
    for (const char* core : {"cluster0.cpu0", "cluster0.cpu1", "cluster1.cpu0", "cluster1.cpu1"})
        EXPECT_TRUE(contains(r.out + r.err, std::string("Attaching the Asphor trace to component Quorvel_Top.css.") +
                                                core + ".\n"))
            << core << "\n" << r.out << r.err;
    // The demo's first instruction, at the start of the board's DDR3.
    EXPECT_TRUE(contains(vp_testing::TempDir::read(dir.file("trace.txt")), "0 ps cluster0.cpu0 IT (0) 08000000 00000101 A"));
}

// SystemC expects the program to define sc_main. This one does no work; default visibility keeps
// the symbol exported even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
