// In-band commands: the processor against a scripted debug server and a recording host.
#include "serial/dc4_commands.h"

#include "fake_debug_server.h"

#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using ku101::Dc4Commands;

namespace {

struct Host : ku101::Dc4Host {
    std::vector<std::string> info;
    std::string serial, out, err;
    int stops = 0;
    double now = 1000.0;
    dbgsrv::InstanceRequests* instance = nullptr;

    void dc4InfoMessage(const std::string& t) override { info.push_back(t); }
    void dc4SerialCharacter(uint8_t c) override { serial += static_cast<char>(c); }
    void dc4Stdout(const std::string& t) override { out += t; }
    void dc4Stderr(const std::string& t) override { err += t; }
    void dc4RequestStop() override { ++stops; }
    dbgsrv::InstanceRequests* dc4DebugInstance() override { return instance; }
    double dc4HostSeconds() override { return now; }
};

struct Fixture {
    Host host;
    dc4_test::FakeDebugServer server;
    Dc4Commands dc4{host};
    Fixture() {
        dc4_test::populate(server);
        host.instance = &server;
        dc4.init();
        dc4.reset();
        dc4.setOutputMode(2); // stdout only: one text to compare
    }
    std::string run(const std::string& command) {
        host.out.clear();
        dc4.runDc4Command(command);
        return host.out;
    }
};

} // namespace

TEST(Dc4Commands, HelpGoesToInfoAndSerialWithCarriageReturnBeforeEachLineEnd) {
    Host host;
    Dc4Commands dc4(host);
    dc4.init();
    EXPECT_EQ(dc4.outputMode(), 9u);
    dc4.runDc4Command("help");
    ASSERT_EQ(host.info.size(), 20u); // the leading line end, then nineteen texts
    EXPECT_EQ(host.info[0], "\n");
    EXPECT_EQ(host.info[1], "Available DC4 commands: (\\024 is the DC4 character)\n");
    EXPECT_EQ(host.info[11], "(All unknown commands are silently ignored.)\n\n");
    EXPECT_EQ(host.info[13], "echo -e \"time:start\\024\"; tar xf linux-4.9.tar.xz; echo -e \"time:tar_xf\\024\"\n");
    EXPECT_EQ(host.info[19], "echo -e \"dumpregs:PVBusBridge:di\\024\"\n");
    std::string joined;
    for (const auto& t : host.info) joined += t;
    std::string expected;
    for (char c : joined) {
        if (c == '\n') expected += '\r';
        expected += c;
    }
    EXPECT_EQ(host.serial, expected);
    EXPECT_TRUE(host.out.empty());
    EXPECT_TRUE(host.err.empty());
}

TEST(Dc4Commands, CommandsThatFitNoRuleOutputOnlyTheLineEnd) {
    Fixture f;
    for (const char* c : {"HELP", "help me", "time", "nonsense:", " print:x"}) EXPECT_EQ(f.run(c), "\n") << c;
    EXPECT_EQ(f.run(""), ""); // an empty buffer runs nothing
    EXPECT_EQ(f.run("print:hello"), "\nhello\n");
    EXPECT_EQ(f.run("print:"), "\n\n");
}

TEST(Dc4Commands, OutputModeSelectsChannelsAndParsesLikeStrtoul) {
    struct Case {
        const char* text;
        uint32_t mode;
    };
    const Case cases[] = {{"output:0x4", 4},  {"output:", 0},   {"output:010", 8}, {"output:12abc", 12},
                          {"output:0xZ", 0},  {"output:x1", 0}, {"output:15", 15}, {"output:4294967297", 1},
                          {"output:0XfF", 255}};
    for (const auto& c : cases) {
        Fixture f;
        f.dc4.runDc4Command(c.text);
        EXPECT_EQ(f.dc4.outputMode(), c.mode) << c.text;
    }
    Fixture f;
    f.dc4.runDc4Command("output:0x4");
    f.host.out.clear();
    f.dc4.runDc4Command("print:e");
    EXPECT_EQ(f.host.err, "\ne\n");
    EXPECT_EQ(f.host.out, "");
    f.dc4.runDc4Command("output:");
    f.host.err.clear();
    f.dc4.runDc4Command("print:silent");
    EXPECT_EQ(f.host.err + f.host.out + f.host.serial, "");
    EXPECT_TRUE(f.host.info.empty());
}

TEST(Dc4Commands, TimeReportsHostTimeAndInstructionsSinceTheLastTimeOrReset) {
    Fixture f;
    f.host.now += 2.5;
    EXPECT_EQ(f.run("time:A"),
              "\ntime:A: elapsed time 2.500000 s (0.0 min, instrs=      1500, MIPS= 0.001, numCores=2)\n");
    f.server.resource("icount")->data += 3000000; // cpu0 runs 3 M instructions in 1.5 s
    f.host.now += 1.5;
    EXPECT_EQ(f.run("time:B"),
              "\ntime:B: elapsed time 1.500000 s (0.0 min, instrs=   3000000, MIPS= 2.000, numCores=2)\n");
    // Within the same host microsecond the rate is what the division by 0 gives.
    f.server.resource("icount")->data += 500;
    EXPECT_EQ(f.run("time:C"),
              "\ntime:C: elapsed time 0.000000 s (0.0 min, instrs=       500, MIPS=   inf, numCores=2)\n");
    std::string same = f.run("time:C2");
    EXPECT_NE(same.find("instrs=         0, MIPS="), std::string::npos) << same;
    EXPECT_NE(same.find("nan, numCores=2)"), std::string::npos) << same;
    // A reset restarts the clock and the instruction base.
    f.host.now += 60;
    f.dc4.reset();
    f.host.now += 120;
    EXPECT_NE(f.run("time:D").find("elapsed time 120.000000 s (2.0 min, instrs=   3002000"), std::string::npos);
    // No debug server: the time still prints, with no instructions.
    Fixture g;
    g.host.instance = nullptr;
    g.host.now += 1;
    EXPECT_EQ(g.run("time:E"), "\ntime:E: elapsed time 1.000000 s (0.0 min, instrs=         0, MIPS= 0.000, numCores=0)\n");
}

TEST(Dc4Commands, CoresAreTheInstancesTheDebugServersTruthRuleCallsSo) {
    struct Case {
        mfw::JSONValue executes;
        bool core;
    } cases[] = {{mfw::JSONValue("yes"), true},  {mfw::JSONValue(" Enabled"), true}, {mfw::JSONValue("0x0"), false},
                 {mfw::JSONValue("on"), false},  {mfw::JSONValue(2), true},         {mfw::JSONValue(0.0), false}};
    for (const Case& c : cases) {
        Fixture f;
        f.server.instances[0].executesSoftware = c.executes;
        const std::string line = f.run("listinsts:cpu0");
        EXPECT_EQ(line.find(" core ") != std::string::npos, c.core) << line;
    }
    // An instance without a counter tag is not counted.
    Fixture f;
    f.server.instances.resize(1);
    f.server.resource("icount")->counter = false;
    EXPECT_NE(f.run("time:A").find("numCores=0"), std::string::npos);
}

TEST(Dc4Commands, HaltPrintsTheTagAndAsksTheSimulationToStop) {
    Fixture f;
    EXPECT_EQ(f.run("halt:boot_complete"), "\nhalt:boot_complete:\tsimulation halted\n");
    EXPECT_EQ(f.host.stops, 1);
}

TEST(Dc4Commands, ListInstancesFormatsEachLineAndFiltersByPattern) {
    Fixture f;
    EXPECT_EQ(f.run("listinsts:"),
              "\ninst   1 core QCore                     board.cpu0\n"
              "inst   2 core QCore                     board.cpu1\n"
              "inst   3      KT208_Timer               board.timer\n"
              "inst   4      ?                         board.corelink\n"
              "(4 instances)\n");
    // "core" matches the instances that execute software and a name that contains it.
    std::string core = f.run("listinsts:core");
    EXPECT_NE(core.find("board.cpu0"), std::string::npos);
    EXPECT_NE(core.find("board.corelink"), std::string::npos);
    EXPECT_EQ(core.find("board.timer"), std::string::npos);
    EXPECT_NE(core.find("(3 instances)"), std::string::npos);
    // A wildcard over the whole line, line end included.
    EXPECT_NE(f.run("listinsts:=*timer?").find("(1 instances)"), std::string::npos);
    f.server.reachable = false;
    EXPECT_EQ(f.run("listinsts:"), "\n(0 instances)\n");
}

TEST(Dc4Commands, DumpRegistersFormatsEveryKindOfValue) {
    Fixture f;
    EXPECT_EQ(f.run("dumpregs:board.timer"),
              "\nboard.timer/KT208_Timer:RES:Default/Load=0x000000ab\n"
              "board.timer/KT208_Timer:RES:Default/Ratio=1.5\n"
              "board.timer/KT208_Timer:RES:Default/Scale=2.5\n"
              "board.timer/KT208_Timer:RES:Default/Label=\"ready\"\n"
              "board.timer/KT208_Timer:RES:Default/Empty=(no data)\n"
              "board.timer/KT208_Timer:RES:Default/Broken=(read error: E_error_reading_resource)\n"
              "(6 regs total)\n");
    EXPECT_EQ(f.run("dumpregs:Wide:d"), "\nboard.corelink/?:RES:/Wide=4660\n(1 regs total)\n");
    EXPECT_EQ(f.run("dumpregs:Wide"), "\nboard.corelink/?:RES:/Wide=0x0000000000001234\n(1 regs total)\n");
    // The group member is sent only for a named group.
    bool unnamed = false;
    for (const auto& r : f.server.requests)
        if (r.first == "resource_getList" && r.second.getMember("instId").getUInt64() == 4)
            unnamed = !r.second.hasMember("group");
    EXPECT_TRUE(unnamed);
}

// The dump against the debug server's own resource service, as on the board.
TEST(Dc4Commands, DumpRegistersReadsTheResourceService) {
    oniv::r0master::OnivGlobalInstance global;
    oniv::r0master::OnivInstance uart(&global, "component.board.uart", oniv::r0master::OnivInstance::THROW_ON_ERROR);
    uart.setProperty("componentName", oniv::OnivValue::str("KU101_Uart"));
    oniv::OnivInstanceServices& s = uart.getServices();
    s.beginResourceGroup("Registers", "");
    const uint64_t values[] = {0xab, 0x1234};
    for (int i = 0; i < 2; ++i) {
        oniv::ResourceEntry& r = s.resource().addResource("", i ? "CR" : "DR", "");
        r.bitWidth = i ? 16 : 32;
        const uint64_t v = values[i];
        r.read = [v](const oniv::ResourceEntry&, oniv::ResourceReadResult& out) {
            out.data.push_back(v);
            return int32_t(oniv::E_ok);
        };
    }
    s.resource().addResource("string", "ID", "").read = [](const oniv::ResourceEntry&,
                                                             oniv::ResourceReadResult& out) {
        out.strings.push_back("uart0");
        return int32_t(oniv::E_ok);
    };
    Host host;
    dbgsrv::InstanceCallRequests calls(&uart);
    host.instance = &calls;
    Dc4Commands dc4{host};
    dc4.init();
    dc4.reset();
    dc4.setOutputMode(2);
    dc4.runDc4Command("dumpregs:*uart*");
    EXPECT_EQ(host.out, "\ncomponent.board.uart/KU101_Uart:RES:Registers/DR=0x000000ab\n"
                        "component.board.uart/KU101_Uart:RES:Registers/CR=0x1234\n"
                        "component.board.uart/KU101_Uart:RES:Registers/ID=\"uart0\"\n(3 regs total)\n");
}

TEST(Dc4Commands, DumpRegistersPatternsAndFlags) {
    Fixture f;
    // A bare name matches by substring; "=" needs the whole name.
    EXPECT_NE(f.run("dumpregs:icount:d").find("(2 regs total)"), std::string::npos);
    EXPECT_NE(f.run("dumpregs:=icount").find("(0 regs total)"), std::string::npos);
    EXPECT_NE(f.run("dumpregs:=*/icount").find("(2 regs total)"), std::string::npos);
    EXPECT_NE(f.run("dumpregs:board.cpu?/*").find("(2 regs total)"), std::string::npos);
    // An invalid flag is reported and the dump goes on in hexadecimal.
    std::string x = f.run("dumpregs::x");
    EXPECT_EQ(x.rfind("\nerror: dumpregs: invalid flag 'x'\nboard.cpu0/QCore:RES:Simulation/icount=0x00000000000003e8\n",
                      0),
              0u)
        << x;
    EXPECT_NE(x.find("(9 regs total)"), std::string::npos);
    EXPECT_NE(f.run("dumpregs:Load:dzq").find("error: dumpregs: invalid flag 'z'\nerror: dumpregs: invalid flag 'q'\n"
                                             "board.timer/KT208_Timer:RES:Default/Load=171\n"),
              std::string::npos);
}

TEST(Dc4Commands, DumpRegistersIncrementsAndRates) {
    Fixture f;
    f.host.now += 10;
    EXPECT_EQ(f.run("dumpregs:cpu0:di"),
              "\nboard.cpu0/QCore:RES:Simulation/icount=1000 (100.000/s) (+1000, 100.000/s)\n(1 regs total)\n");
    f.server.resource("icount")->data = 1600;
    f.host.now += 2;
    EXPECT_EQ(f.run("dumpregs:cpu0:di"),
              "\nboard.cpu0/QCore:RES:Simulation/icount=1600 (133.333/s) (+600, 300.000/s)\n(1 regs total)\n");
    // Right after a reset, in the same microsecond: the rates are what the division by 0 gives.
    f.dc4.reset();
    std::string r = f.run("dumpregs:cpu0:i");
    EXPECT_EQ(r, "\nboard.cpu0/QCore:RES:Simulation/icount=0x0000000000000640 (inf/s) (+1600, inf/s)\n"
                 "(1 regs total)\n");
    // Read again in that microsecond: no increment over no time.
    r = f.run("dumpregs:cpu0:i");
    EXPECT_NE(r.find("(inf/s) (+0, "), std::string::npos) << r;
    EXPECT_NE(r.find("nan/s)"), std::string::npos) << r;
}

TEST(Dc4Commands, WildcardMatching) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"abc", "abc", true},       {"abc", "a?c", true},     {"abc", "a*", true},      {"abc", "*c", true},
        {"abc", "*", true},         {"", "*", true},          {"", "", true},           {"a", "", false},
        {"abc", "a*b*c", true},     {"abc", "a*d", false},    {"ab", "a?c", false},     {"abcbc", "a*bc", true},
        {"a*c", "a\\*c", true},     {"abc", "a\\*c", false},  {"a?c", "a\\?c", true},   {"a\\c", "a\\\\c", true},
        {"abc", "abc\\", true},     {"abcd", "abc\\", false}, {"mississippi", "m*iss*p*i", true},
        {"mississippi", "m*iss*x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ku101::wildcardMatch(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;

    EXPECT_TRUE(ku101::matchPattern("anything", ""));
    EXPECT_TRUE(ku101::matchPattern("a*b", "*"));     // substring first: "*" occurs literally
    EXPECT_TRUE(ku101::matchPattern("board.cpu0", "cpu"));
    EXPECT_FALSE(ku101::matchPattern("board.cpu0", "=cpu"));
    EXPECT_TRUE(ku101::matchPattern("board.cpu0", "=*cpu?"));

    // 256 characters of stars against a long non-matching name: backtracking one star at a time
    // would never finish.
    std::string pattern;
    while (pattern.size() < 254) pattern += "a*";
    pattern += "b";
    std::string text(4000, 'a');
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ku101::wildcardMatch(text, pattern));
    EXPECT_TRUE(ku101::wildcardMatch(text + "b", pattern));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Dc4Commands, TargetTextCannotSendControlSequencesToTheHost) {
    EXPECT_EQ(ku101::escapeHostText("ok\t\n"), "ok\t\n");
    EXPECT_EQ(ku101::escapeHostText("\x1b[2J\x9b" "1m\r\x7f"), "\\x1b[2J\\x9b1m\\x0d\\x7f");
    // Printable UTF-8 (and Latin-1 above 0x9F) passes; C1 controls in UTF-8 and cut sequences do not.
    const struct {
        const char* in;
        const char* out;
    } texts[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC2\xA0\xC2\x9B" "31m", "\xC2\xA0\\xc2\\x9b31m"},
        {"\xE9t\xE9", "\xE9t\xE9"},
        {"cut \xE2\x82", "cut \xE2\\x82"},
    };
    for (const auto& t : texts) EXPECT_EQ(ku101::escapeHostText(t.in), t.out) << t.in;
    Fixture f;
    EXPECT_EQ(f.run("print:\x9b" "31m red"), "\n\\x9b31m red\n");
    f.server.instances[0].name = "evil\x1b]0;title\x07";
    EXPECT_NE(f.run("listinsts:").find("evil\\x1b]0;title\\x07\n"), std::string::npos);
}

// ---- through the UART's data register ------------------------------------------------------

#include "mfw/exec_protocols.h"
#include "uart_harness.h"

namespace {

constexpr uint32_t kEnable = 0x0301;

struct UartRig {
    dc4_test::FakeDebugServer server;
    std::unique_ptr<uart_test::Harness> h;
    explicit UartRig(const mfw::Params& params = {}) {
        dc4_test::populate(server);
        dbgsrv::instanceDirectory() = &server;
        h = std::make_unique<uart_test::Harness>(params);
        h->write(ku101::UARTCR, kEnable);
        h->messages.clear();
    }
    ~UartRig() {
        h.reset();
        dbgsrv::instanceDirectory() = nullptr;
    }
    std::vector<std::string> info() const {
        std::vector<std::string> v;
        for (const auto& m : h->messages)
            if (m.first == 1) v.push_back(m.second);
        return v;
    }
};

} // namespace

TEST(KU101UartDc4, HelpRunsInsideTheDataWriteToInfoAndTheTerminal) {
    UartRig r;
    r.h->writeText("help\x14");
    auto info = r.info();
    ASSERT_EQ(info.size(), 20u);
    EXPECT_EQ(info[1], "Available DC4 commands: (\\024 is the DC4 character)\n");
    const std::string& out = r.h->peer.fromUart;
    EXPECT_NE(out.find("\r\nAvailable DC4 commands: (\\024 is the DC4 character)\r\ntime:TAG"), std::string::npos)
        << out;
    EXPECT_EQ(r.h->uart->lineBuffer(), "");
    // Not a command: only the leading line end.
    r.h->peer.fromUart.clear();
    r.h->messages.clear();
    r.h->writeText("help me\x14");
    EXPECT_EQ(r.info(), (std::vector<std::string>{"\n"}));
}

TEST(KU101UartDc4, OutputKeepsUtf8AndTheTerminalGetsTheTextAsItIs) {
    UartRig r;
    r.h->writeText("print:caf\xC3\xA9 \xC2\x9B" "31m\x14");
    EXPECT_EQ(r.info(), (std::vector<std::string>{"\n", "caf\xC3\xA9 \\xc2\\x9b31m\n"}));
    EXPECT_EQ(r.h->peer.fromUart, "print:caf\xC3\xA9 \xC2\x9B" "31m\r\ncaf\xC3\xA9 \xC2\x9B" "31m\r\n\x14");
}

TEST(KU101UartDc4, EnableDc4SwitchesCommandsOffAtRunTime) {
    UartRig r(mfw::Params{{"enable_dc4", "false"}});
    r.h->writeText("print:hi\x14");
    EXPECT_TRUE(r.info().empty());
    EXPECT_EQ(r.h->uart->lineBuffer(), ""); // the buffer is still flushed
    int64_t on = 1;
    EXPECT_EQ(r.h->uart->parameter_write_func(0x10000054, &on), 0);
    r.h->writeText("print:hi\x14");
    EXPECT_EQ(r.info(), (std::vector<std::string>{"\n", "hi\n"}));
}

TEST(KU101UartDc4, RequestsGoThroughTheComponentsOwnInstance) {
    UartRig r;
    r.h->writeText("listinsts:cpu\x14");
    ASSERT_FALSE(r.server.lookedUp.empty());
    EXPECT_EQ(r.server.lookedUp.back(), "component." + r.h->uart->getHierarchicalName());
    auto info = r.info();
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info.back(), "(2 instances)\n");
    // Without a debug server the commands still answer.
    dbgsrv::instanceDirectory() = nullptr;
    r.h->messages.clear();
    r.h->writeText("listinsts:\x14");
    EXPECT_EQ(r.info(), (std::vector<std::string>{"\n", "(0 instances)\n"}));
}

TEST(KU101UartDc4, HaltStopsTheSimulationAndLongCommandsArriveCut) {
    UartRig r;
    mfw::SimExecutionControlProtocolModelForge engine;
    int stops = 0;
    engine.stop.bindFunction([&] { ++stops; });
    r.h->uart->debugObject()->simulationExecutionPort().connectTo(engine);
    r.h->writeText("halt:here\x14");
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(r.info().back(), "halt:here:\tsimulation halted\n");

    r.h->messages.clear();
    r.h->writeText("print:" + std::string(300, 'x') + "\x14");
    ASSERT_EQ(r.info().size(), 2u);
    EXPECT_EQ(r.info()[1], std::string(250, 'x') + "...\n");

    // The output mode survives a reset.
    r.h->writeText("output:2\x14");
    r.h->parent.reset(0);
    EXPECT_EQ(r.h->uart->dc4().outputMode(), 2u);
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
