// The stand-in core as a GDB client sees it through the stub: its 64-bit register view, its
// memory, breakpoints and program counter, packet by packet on the core's real debug interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mfw/component.h"
#include "net/socket_io.h"
#include "outside/test_core.h"
#include "pv/bus_slave.h"
#include "stublink/rsp_handler.h"
#include "vp_testing/child_process.h"
#include "vrtapi/huve.h"

namespace {

// The frames the handler queued since the last call, acknowledgements included.
std::string sent(Socket& socket) {
    ByteRing& ring = socket.transmitRing();
    std::string out(ring.used(), '\0');
    ring.read(reinterpret_cast<uint8_t*>(&out[0]), static_cast<uint32_t>(out.size()));
    return out;
}

std::string ask(stublink::RspMessageHandler& h, Socket& socket, const std::string& packet) {
    h.handlePacket(packet.c_str(), static_cast<uint32_t>(packet.size()));
    return sent(socket);
}

TEST(DebuggerView, TheStubReadsAndWritesTheStandInThroughItsDebugInterface) {
    ASSERT_TRUE(vp_outside::preloadStandins());
    vp_outside::TestSimulation sim;
    std::unique_ptr<mfw::ComponentBase> core(vp_outside::createTestCore("top:cpu", sim.context()));
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top:ram", sim.context(), 0x100000, 3));
    ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    core->findPort("pvbus_m").connectTo(ram->pvbus_s);
    vp_testing::TempDir dir;
    vp_outside::loadProgram(core.get(), vp_outside::assembleToElf("LI r1, 0x1234\nSTW r1, [r0, 0x2000]\nHALT\n",
                                                                  dir.file("p.elf"), 0x100));
    sim.run(0.001);

    Socket socket("view", 16384);
    stublink::RspMessageHandler h(&socket);
    h.setDebugTarget(vp_outside::debugInterfaceOf(core.get()));
    // No name list knows the stand-in; its 64-bit X0 makes it a 64-bit core.
    EXPECT_NE(ask(h, socket, "qXfer:features:read:target.xml:0,fff").find("<architecture>vexa64</architecture>"),
              std::string::npos);
    EXPECT_EQ(h.targetInfo().registerCount(), 31u);
    EXPECT_EQ(ask(h, socket, "p1"), "+$3412000000000000#0a");       // X1 is r1
    EXPECT_EQ(ask(h, socket, "p20"), "+$1801000000000000#0a");      // PC after the HALT at 0x110
    EXPECT_EQ(ask(h, socket, "m2000,4"), "+$34120000#8a");
    EXPECT_EQ(ask(h, socket, "M2000,2:abcd"), "+$OK#9a");
    EXPECT_EQ(vp_outside::readMemory(core.get(), 0x2000, 2), (std::vector<uint8_t>{0xab, 0xcd}));
    EXPECT_EQ(ask(h, socket, "P14=efbe000000000000"), "+$OK#9a");   // X20: plain storage
    EXPECT_EQ(ask(h, socket, "p14"), "+$efbe000000000000#d2");
    EXPECT_EQ(ask(h, socket, "P2=0500000000000000"), "+$OK#9a");
    EXPECT_EQ(vp_outside::readRegister(core.get(), "R2"), 5u);
    EXPECT_EQ(ask(h, socket, "Z0,108,4"), "+$OK#9a");
    EXPECT_EQ(ask(h, socket, "z0,108,4"), "+$OK#9a");
    EXPECT_EQ(ask(h, socket, "p21"), "+$00000000#80");      // CPSR, 32 bits wide
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
