#include <gtest/gtest.h>

#include <iostream>
#include <vector>

#include "gen/component_shell.h"
#include "interconnect/or_gates.h"
#include "interconnect_test_util.h"

using ictest::Harness;
using mfw::Signal;
using Quorvel_Top_NMS::Signal_93;

namespace {
// Records every level driven on one output.
struct Probe {
    Signal_93 port;
    std::vector<Signal::State> seen;
    explicit Probe(Harness& h, const std::string& name) {
        port.setValue.bindFunction([this](Signal::State s) { seen.push_back(s); });
        port.connectTo(h.component->findPort(name));
    }
};
Signal_93& in(Harness& h, unsigned i) { return h.signal("input[" + std::to_string(i) + "]"); }
} // namespace

TEST(OrGates, OutputDrivenOnlyOnChange) {
    for (const char* type : {"OrGate", "WideOrGate"}) {
        Harness h(type, {});
        h.start();
        Probe out(h, "output");
        Signal_93& a = in(h, 0);
        Signal_93& b = in(h, 5);
        a.setValue(Signal::Set);
        b.setValue(Signal::Set);
        a.setValue(Signal::Set);
        a.setValue(Signal::Clear);
        EXPECT_EQ(out.seen, std::vector<Signal::State>{Signal::Set}) << type;
        b.setValue(Signal::Clear);
        EXPECT_EQ(out.seen, (std::vector<Signal::State>{Signal::Set, Signal::Clear})) << type;
    }
}

TEST(OrGates, UnconnectedOutputKeepsItsLevel) {
    Harness h("OrGate", {});
    h.start();
    Signal_93& a = in(h, 15);
    a.setValue(Signal::Set);
    auto* gate = dynamic_cast<Quorvel_Top_NMS::Component__OrGate*>(h.component.get());
    EXPECT_EQ(gate->outputLevel(), Signal::Set);
    Probe out(h, "output"); // connecting sends nothing
    a.setValue(Signal::Set);
    EXPECT_TRUE(out.seen.empty());
    a.setValue(Signal::Clear);
    EXPECT_EQ(out.seen, std::vector<Signal::State>{Signal::Clear});
}

TEST(OrGates, InitClearsLevelsReceivedBeforeIt) {
    struct Case {
        const char* type;
        const char* output;
        unsigned input;
    };
    for (const Case& c : {Case{"OrGate", "output", 1}, Case{"WideOrGate", "output", 1},
                          Case{"WideOrGate_12x4", "output1", 0}}) {
        Harness h(c.type, {});
        Probe out(h, c.output);
        Signal_93& a = in(h, c.input);
        a.setValue(Signal::Set);
        EXPECT_EQ(out.seen, std::vector<Signal::State>{Signal::Set}) << c.type;
        h.start(); // drives nothing, but forgets the early Set
        EXPECT_EQ(out.seen, std::vector<Signal::State>{Signal::Set}) << c.type;
        a.setValue(Signal::Set);
        EXPECT_EQ(out.seen, (std::vector<Signal::State>{Signal::Set, Signal::Set})) << c.type;
        a.setValue(Signal::Clear);
        EXPECT_EQ(out.seen, (std::vector<Signal::State>{Signal::Set, Signal::Set, Signal::Clear})) << c.type;
        // An early Set that init forgot no longer holds the output.
        Harness g(c.type, {});
        Probe held(g, c.output);
        in(g, c.input).setValue(Signal::Set);
        g.start();
        Signal_93& b = in(g, c.input + 1);
        b.setValue(Signal::Set);
        b.setValue(Signal::Clear);
        EXPECT_EQ(held.seen, (std::vector<Signal::State>{Signal::Set, Signal::Set, Signal::Clear})) << c.type;
    }
}

TEST(OrGates, WideOrGateTraceAtDiagnosticsFour) {
    Harness h("WideOrGate", {{"diagnostics", "9"}});
    h.start();
    int64_t d = 0;
    dynamic_cast<gen::ComponentShell&>(*h.component).parameter_read_func(0x10000000, &d);
    EXPECT_EQ(d, 4);
    Probe out(h, "output");
    in(h, 2).setValue(Signal::Set);
    in(h, 5).setValue(Signal::Set);
    testing::internal::CaptureStdout();
    in(h, 7).setValue(Signal::Set);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WideOrGate::setvalue(7,Set)\n"
              "WideOrGate using input 0 which is clear\n"
              "WideOrGate using input 1 which is clear\n"
              "WideOrGate using input 2 which is set\n"
              "WideOrGate calculation returned Set\n");
    testing::internal::CaptureStdout();
    in(h, 7).setValue(Signal::Set);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WideOrGate::setvalue(7,Set)\n");
    int64_t v = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dynamic_cast<gen::ComponentShell&>(*h.component).parameter_read_func(0x10000001, &v), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error: Component__WideOrGate::parameter_read_func: undefined parameter id '0x10000001'\n");
}

// Input numbers are decimal, whatever format another part of the program left the stream in.
TEST(OrGates, TraceNumbersAreDecimalWhateverTheStreamsFormat) {
    Harness h("WideOrGate_12x4", {{"diagnostics", "4"}, {"num_cores", "2"}});
    h.start();
    Probe o2(h, "output2");
    testing::internal::CaptureStdout();
    std::cout << std::hex;
    in(h, 33).setValue(Signal::Set);
    std::cout << std::dec;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WideOrGate::setvalue(33,Set)\n"
              "WideOrGate using input 32 which is clear\n"
              "WideOrGate using input 33 which is set\n"
              "WideOrGate calculation returned Set\n"
              "WideOrGate returning (33-64) Set\n");
}

TEST(OrGates, WideOrGate12x4ChoosesOutputByInputIndex) {
    struct Case {
        const char* cores;
        const char* perCluster;
        unsigned input;
        int output; // 1..3, or 0 when the input takes no part
    } cases[] = {{"4", "4", 40, 2},  {"4", "4", 3, 1},   {"4", "4", 95, 3}, {"2", "4", 2, 0}, {"2", "4", 7, 0},
                 {"2", "4", 5, 1},   {"2", "4", 36, 2},  {"3", "8", 33, 2}, {"3", "8", 43, 0}, {"0", "4", 0, 1},
                 {"0", "4", 1, 0}};
    for (const Case& c : cases) {
        Harness h("WideOrGate_12x4", {{"num_cores", c.cores}, {"max_cores_per_cluster", c.perCluster}});
        h.start();
        Probe o1(h, "output1"), o2(h, "output2"), o3(h, "output3");
        Probe* probes[] = {&o1, &o2, &o3};
        in(h, c.input).setValue(Signal::Set);
        for (int g = 0; g < 3; ++g) {
            auto expected = c.output == g + 1 ? std::vector<Signal::State>{Signal::Set} : std::vector<Signal::State>{};
            EXPECT_EQ(probes[g]->seen, expected) << c.cores << "/" << c.perCluster << " input " << c.input;
        }
    }
}

TEST(OrGates, WideOrGate12x4RefusesZeroCoresPerClusterAtRunTime) {
    Harness h("WideOrGate_12x4", {});
    h.start();
    auto& shell = dynamic_cast<gen::ComponentShell&>(*h.component);
    int64_t zero = 0, v = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(shell.parameter_write_func(0x100000DD, &zero), 1u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("max_cores_per_cluster must not be 0"), std::string::npos);
    shell.parameter_read_func(0x100000DD, &v);
    EXPECT_EQ(v, 4);
    // A debugger that writes 0 is told the write failed.
    const vrtapi::HUVEParameterValue_t value(0x100000DD, vrtapi::HUVE_PARAM_INT, 0, "");
    vrtapi::HUVEFactoryErrorMessage_t error;
    testing::internal::CaptureStdout();
    EXPECT_NE(shell.debugObject()->HUVESetParameters(1, &value, &error), vrtapi::HUVE_STATUS_OK);
    testing::internal::GetCapturedStdout();
    shell.parameter_read_func(0x100000DD, &v);
    EXPECT_EQ(v, 4);
    Probe o1(h, "output1");
    in(h, 9).setValue(Signal::Set); // no division by zero
    EXPECT_EQ(o1.seen.size(), 1u);
}

// Its three parameters are held in 32-bit unsigned members: a wider write keeps its low 32 bits.
TEST(OrGates, WideOrGate12x4HoldsItsParametersIn32Bits) {
    Harness h("WideOrGate_12x4", {});
    h.start();
    auto& shell = dynamic_cast<gen::ComponentShell&>(*h.component);
    for (uint32_t id : {0x10000002u, 0x10000000u, 0x100000DDu}) {
        const int64_t wide = 0x100000003ll;
        int64_t back = 0;
        shell.parameter_write_func(id, &wide);
        EXPECT_EQ(shell.parameter_read_func(id, &back), 0) << std::hex << id;
        EXPECT_EQ(back, 3) << std::hex << id;
    }
}

// WideOrGate's diagnostics is a 32-bit unsigned word too: a debugger's wider write keeps its low
// word, and the trace follows that word.
TEST(OrGates, WideOrGateHoldsDiagnosticsIn32Bits) {
    Harness h("WideOrGate", {});
    h.start();
    mfw::HUVEBase& debug = *dynamic_cast<gen::ComponentShell&>(*h.component).debugObject();
    const auto write = [&](int64_t value) {
        const vrtapi::HUVEParameterValue_t v(0x10000000, vrtapi::HUVE_PARAM_INT, value, "");
        vrtapi::HUVEFactoryErrorMessage_t error;
        EXPECT_EQ(debug.HUVESetParameters(1, &v, &error), vrtapi::HUVE_STATUS_OK);
    };
    const auto read = [&] {
        vrtapi::HUVEParameterValue_t v(0x10000000, vrtapi::HUVE_PARAM_INT, 0, "");
        uint32_t n = 0;
        EXPECT_EQ(debug.HUVEGetParameterValues(1, &n, &v), vrtapi::HUVE_STATUS_OK);
        return v.intValue;
    };
    write(-1);
    EXPECT_EQ(read(), 0xffffffffll);
    write(0x100000002ll);
    EXPECT_EQ(read(), 2);
    testing::internal::CaptureStdout();
    in(h, 0).setValue(Signal::Set);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    write(0x100000004ll);
    testing::internal::CaptureStdout();
    in(h, 0).setValue(Signal::Clear);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("WideOrGate::setvalue(0,Clear)\n", 0), 0u);
}

// The closing trace line names the output driven; an unconnected output is updated but not traced.
TEST(OrGates, TraceNamesTheOutputDriven) {
    Harness wide("WideOrGate", {{"diagnostics", "4"}});
    wide.start();
    Probe out(wide, "output");
    testing::internal::CaptureStdout();
    in(wide, 1).setValue(Signal::Set);
    in(wide, 1).setValue(Signal::Clear);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WideOrGate::setvalue(1,Set)\n"
              "WideOrGate using input 0 which is clear\n"
              "WideOrGate using input 1 which is set\n"
              "WideOrGate calculation returned Set\n"
              "WideOrGate returning Set\n"
              "WideOrGate::setvalue(1,Clear)\n"
              "WideOrGate using input 0 which is clear\n"
              "WideOrGate using input 1 which is clear\n"
              "WideOrGate using input 2 which is clear\n"
              "WideOrGate using input 3 which is clear\n"
              "WideOrGate using input 4 which is clear\n"
              "WideOrGate using input 5 which is clear\n"
              "WideOrGate using input 6 which is clear\n"
              "WideOrGate using input 7 which is clear\n"
              "WideOrGate calculation returned Clear\n"
              "WideOrGate returning Clear\n");
    EXPECT_EQ(out.seen, (std::vector<Signal::State>{Signal::Set, Signal::Clear}));

    Harness h("WideOrGate_12x4", {{"diagnostics", "4"}, {"num_cores", "2"}});
    h.start();
    Probe o1(h, "output1"), o2(h, "output2");
    struct Case {
        unsigned input;
        const char* text;
    } cases[] = {
        {37, "WideOrGate::setvalue(37,Set)\n"
             "WideOrGate using input 32 which is clear\n"
             "WideOrGate using input 33 which is clear\n"
             "WideOrGate using input 36 which is clear\n"
             "WideOrGate using input 37 which is set\n"
             "WideOrGate calculation returned Set\n"
             "WideOrGate returning (33-64) Set\n"},
        {1, "WideOrGate::setvalue(1,Set)\n"
            "WideOrGate using input 0 which is clear\n"
            "WideOrGate using input 1 which is set\n"
            "WideOrGate calculation returned Set\n"
            "WideOrGate returning (1-32) Set\n"},
        // output3 is unconnected: its level changes without the closing line
        {64, "WideOrGate::setvalue(64,Set)\n"
             "WideOrGate using input 64 which is set\n"
             "WideOrGate calculation returned Set\n"},
        // an inactive input is stored but takes no part
        {66, "WideOrGate::setvalue(66,Set)\n"
             "WideOrGate using input 64 which is set\n"
             "WideOrGate calculation returned Set\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        in(h, c.input).setValue(Signal::Set);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << "input " << c.input;
    }
    EXPECT_EQ(o1.seen, std::vector<Signal::State>{Signal::Set});
    EXPECT_EQ(o2.seen, std::vector<Signal::State>{Signal::Set});
    // Once connected, the third output closes with its own range.
    Probe o3(h, "output3");
    testing::internal::CaptureStdout();
    in(h, 64).setValue(Signal::Clear);
    const std::string out3 = testing::internal::GetCapturedStdout();
    const std::string closing = "WideOrGate calculation returned Clear\nWideOrGate returning (65-96) Clear\n";
    ASSERT_GE(out3.size(), closing.size());
    EXPECT_EQ(out3.substr(out3.size() - closing.size()), closing) << out3;
    EXPECT_EQ(o3.seen, std::vector<Signal::State>{Signal::Clear});
}
