// The road of one character: a stand-in core stores "Hello\n" to the UART's data register
// through a decoder; the UART hands it to its telnet terminal and a socket client receives it.
// The client connected by hand before the first character, so no terminal window is started.
#include "mfw/clock.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "pv/bus_decoder.h"
#include "pv/bus_slave.h"
#include "serial/ku101_uart.h"
#include "serial/telnet_terminal.h"
#include "vp_testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Used both in the generated program and in the decoder mapping, so the stores and the UART's
// window cannot drift apart.
constexpr uint64_t kUartBase = 0x1C090000;

// Builds the assembly source. r3 holds the UART base throughout, and each character becomes an
// immediate load and a byte store to offset 0. No status register is read between stores, so the
// text must be short enough for the UART to take back to back.
std::string storeProgram(const std::string& text) {
    std::string src = "start:  LI r3, " + std::to_string(kUartBase) + "\n"
                      "        LI r1, 0x301\n"
                      "        STW r1, [r3, 0x30]   ; UARTCR: enable, transmit, receive\n";
    // Unsigned, so a byte above 127 is written as a positive number; 'H' gives "LI r1, 72".
    for (unsigned char c : text)
        src += "        LI r1, " + std::to_string(c) + "\n        STB r1, [r3]\n";
    src += "        HALT\n";
    return src;
}

} // namespace

TEST(RoadOfOneEvent, CoreStoreReachesTheTelnetClient) {
    ASSERT_TRUE(vp_outside::preloadStandins());
    vp_outside::TestSimulation sim;
    mfw::SimulationContext* ctx = sim.context();

    std::unique_ptr<mfw::ComponentBase> core(vp_outside::createTestCore("top:cpu", ctx));
    pv::BusDecoder bus("top:bus", ctx);
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top:ram", ctx, 0x100000, 3));
    ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    Quorvel_Top_NMS::Component__KU101_Uart uart("top:uart0", ctx, {});
    vp_testing::TempDir dir;
    const std::string window = dir.file("window.txt");
    TelnetTerminal terminal("top:terminal_0", ctx,
                            {{"start_port", "0"},
                             {"start_telnet", "true"},
                             {"quiet", "true"},
                             {"terminal_command", "echo %port > " + window}});
    mfw::MasterClock master("top:master", ctx);
    mfw::ClockDivider ref("top:ref", ctx, 14745600, 1);

    core->findPort("pvbus_m").connectTo(bus.pvbus_s);
    bus.mapRange(0, 0xFFFFF, 0, 0xFFFFF)->connectTo(ram->pvbus_s);
    // The decoder subtracts the base: a store to 0x1C090030 reaches the UART as offset 0x30. Range
    // ends are inclusive.
    bus.mapRange(kUartBase, kUartBase + 0xFFF, 0, 0xFFF)->connectTo(uart.pvbus);
    ref.clockIn().connectTo(master.clockOut());
    uart.clk_in_ref.connectTo(ref.clockOut());
    uart.serial_out.connectTo(terminal.findPort("serial"));

    mfw::MFWControlProtocol parent;
    std::vector<std::string> messages;
    // Bound before configure, so messages from that step on are caught too.
    parent.message.bindFunction([&](const std::string& text, int) { messages.push_back(text); });
    parent.connectTo(uart.findPort("$control"));
    parent.configure({});
    parent.init();
    parent.reset(0);
    terminal.controlPort().init();

    // Start port 0 leaves the number open, so the client can only be started once the server
    // reports a nonzero one. The wait is in host time, at most 500 x 10 ms = 5 s.
    for (int i = 0; i < 500 && terminal.server().port() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A python3 client that answers nothing and prints what it receives.
    vp_testing::ChildProcess client("/usr/bin/python3", {vp_testing::sourceDir() + "/devices/serial/tests/serial_peer.py",
                                                         "collect", std::to_string(terminal.server().port()), "21"});
    for (int i = 0; i < 500 && !terminal.server().isConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(terminal.server().isConnected());

    vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(storeProgram("Hello\n"), dir.file("hello.elf"), 0x100));
    sim.run(0.001);
    // Shows that the run was long enough for the program to reach its HALT.
    EXPECT_EQ(1u, vp_outside::readRegister(core.get(), "HALTED"));
    // The client was told to collect 21 bytes: 15 of negotiation and 6 of text, printed as hex.
    const vp_testing::ChildResult got = client.wait();
    // The negotiation, then the text.
    EXPECT_EQ(got.out, "fffd03fffb03fffd00fffb00fffb01" "48656c6c6f0a\n") << got.err;
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(terminal.launched());
    EXPECT_EQ(terminal.windowPid(), 0);
    // The terminal command would have written the port number here, so empty text means it did not
    // run.
    EXPECT_EQ(vp_testing::TempDir::read(window), "");
    parent.terminate();
    terminal.controlPort().terminate();
}

// The SystemC library refers to this symbol, so it must exist and be visible even though the tests
// do their work elsewhere.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
