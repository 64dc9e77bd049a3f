// The road of one character: a stand-in core stores "Hello\n" to the UART's data register
// through a decoder; the UART hands it to its telnet terminal and a socket client receives it.
#include "mfw/clock.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "pv/bus_decoder.h"
#include "pv/bus_slave.h"
#include "serial/ku101_uart.h"
#include "serial/telnet_terminal.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint64_t kUartBase = 0x1C090000;

std::string storeProgram(const std::string& text) {
    std::string src = "start:  LI r3, " + std::to_string(kUartBase) + "\n"
                      "        LI r1, 0x301\n"
                      "        STW r1, [r3, 0x30]   ; UARTCR: enable, transmit, receive\n";
    for (unsigned char c : text)
        src += "        LI r1, " + std::to_string(c) + "\n        STB r1, [r3]\n";
    src += "        HALT\n";
    return src;
}

int connectTo(uint32_t port) { return vp_testing::connectLoopback(port); }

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
    TelnetTerminal terminal("top:terminal_0", ctx,
                            {{"start_port", "0"}, {"start_telnet", "false"}, {"quiet", "true"}});
    mfw::MasterClock master("top:master", ctx);
    mfw::ClockDivider ref("top:ref", ctx, 14745600, 1);

    core->findPort("pvbus_m").connectTo(bus.pvbus_s);
    bus.mapRange(0, 0xFFFFF, 0, 0xFFFFF)->connectTo(ram->pvbus_s);
    bus.mapRange(kUartBase, kUartBase + 0xFFF, 0, 0xFFF)->connectTo(uart.pvbus);
    ref.clockIn().connectTo(master.clockOut());
    uart.clk_in_ref.connectTo(ref.clockOut());
    uart.serial_out.connectTo(terminal.findPort("serial"));

    mfw::MFWControlProtocol parent;
    std::vector<std::string> messages;
    parent.message.bindFunction([&](const std::string& text, int) { messages.push_back(text); });
    parent.connectTo(uart.findPort("$control"));
    parent.configure({});
    parent.init();
    parent.reset(0);
    terminal.controlPort().init();

    for (int i = 0; i < 500 && terminal.server().port() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int fd = connectTo(terminal.server().port());
    ASSERT_GE(fd, 0);
    std::string received;
    std::thread client([&] {
        char buf[256];
        while (received.size() < 15 + 6) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, static_cast<std::size_t>(n));
        }
    });
    for (int i = 0; i < 500 && !terminal.server().isConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    vp_testing::TempDir dir;
    vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(storeProgram("Hello\n"), dir.file("hello.elf"), 0x100));
    sim.run(0.001);
    EXPECT_EQ(1u, vp_outside::readRegister(core.get(), "HALTED"));
    client.join();
    ::close(fd);

    ASSERT_GE(received.size(), 15u);
    EXPECT_EQ(received.substr(15), "Hello\n");
    EXPECT_TRUE(messages.empty());
    parent.terminate();
    terminal.controlPort().terminate();
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
