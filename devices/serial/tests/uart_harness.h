// A UART on the SystemC scheduler mapping with a scripted serial peer and an interrupt probe.
#pragma once

#include "vp_testing/model_context.h"
#include "vp_testing/kernel_keeper.h"
#include "vp_testing/fresh_kernel.h"
#include "mfw/clock.h"
#include "mfw/component_registry.h"
#include "mfw/simulation_context.h"
#include "mfw/standard_ports.h"
#include "pv/transaction.h"
#include "serial/ku101_uart.h"
#include "serial/terminal.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vrtapi/ca_interface_registry.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace uart_test {

using Components = vp_testing::TestComponentRegistry;
using Context = vp_testing::ModelContext;

// The far end of the serial line, scripted by the test.
struct Peer {
    SerialData port;
    std::deque<uint16_t> toUart;
    std::string fromUart;
    uint8_t lines = 0x0E; // CTS, DSR, DCD
    uint8_t lastSet = 0;
    // The bound functions hold this object's address, so a Peer must stay where it was built while
    // its port is in use.
    Peer() {
        // Only the low eight bits are recorded: a transmitted 0x141 is stored as 'A'.
        port.dataTransmit.bindFunction([this](uint16_t c) { fromUart += static_cast<char>(c); });
        port.dataReceive.bindFunction([this]() -> uint16_t {
            // An empty queue answers 0x1000, which no byte queued by send() can equal, since those
            // end at 0xFF.
            if (toUart.empty()) return 0x1000;
            uint16_t c = toUart.front();
            toUart.pop_front();
            return c;
        });
        port.signalsSet.bindFunction([this](uint8_t s) { lastSet = s; });
        port.signalsGet.bindFunction([this]() -> uint8_t { return lines; });
    }
    void send(const std::string& s) {
        // The cast stops sign extension where char is signed: '\xff' is queued as 0x00FF, not
        // 0xFFFF.
        for (char c : s) toUart.push_back(static_cast<uint8_t>(c));
    }
};

struct Interrupt {
    mfw::Signal port;
    std::vector<mfw::Signal::State> changes;
    Interrupt() {
        // Each call is recorded, even one that repeats the last state, so the size counts calls
        // rather than level changes.
        port.setValue.bindFunction([this](mfw::Signal::State s) { changes.push_back(s); });
    }
};

struct Harness {
    // Members are built in the order declared: the kernel comes before the controller, and the
    // controller before the context that takes its scheduler mapping.
    vp_testing::FreshKernel kernel; // each case runs a kernel of its own
    vdl::vdl_simcontroller ctrl;
    vp_testing::KernelKeeper keeper; // other threads post into the run
    Context ctx{ctrl.get_scheduler_mapping()};
    mfw::MasterClock master{"top:master", &ctx};
    mfw::ClockDivider ref{"top:ref", &ctx, 14745600, 1};
    std::unique_ptr<Quorvel_Top_NMS::Component__KU101_Uart> uart;
    Peer peer;
    Interrupt irq;
    mfw::MFWControlProtocol parent; // the owner's side of "$control"
    std::vector<std::pair<int, std::string>> messages;

    // Clocks, peer and interrupt are wired before configure, init and reset run, in that order.
    // With connectPeer false, serial_out is left unconnected here.
    explicit Harness(const mfw::Params& params = {}, bool connectPeer = true) {
        ref.clockIn().connectTo(master.clockOut());
        uart = std::make_unique<Quorvel_Top_NMS::Component__KU101_Uart>("top:uart0", &ctx, params);
        uart->clk_in_ref.connectTo(ref.clockOut());
        if (connectPeer) uart->serial_out.connectTo(peer.port);
        uart->intr.connectTo(irq.port);
        // Bound ahead of the connect, so messages sent through this port during configure, init
        // and reset are collected too.
        parent.message.bindFunction([this](const std::string& text, int severity) {
            messages.emplace_back(severity, text);
        });
        parent.connectTo(uart->findPort("$control"));
        parent.configure(params);
        parent.init();
        parent.reset(0);
    }
    ~Harness() {
        // Runs before any member is destroyed, so the peer, probe and clocks still exist during
        // terminate.
        if (uart) parent.terminate();
    }
    // Every message text, one after the other.
    std::string messageText() const {
        std::string all;
        // Nothing separates the entries: (2, "x") then (1, "y") gives "2: x1: y".
        for (const auto& m : messages) all += std::to_string(m.first) + ": " + m.second;
        return all;
    }

    // This and write() call the UART's register functions directly, with no transaction built.
    uint32_t read(uint32_t offset) { return uart->busRead(offset); }
    void write(uint32_t offset, uint32_t value) { uart->registerWrite(offset, value); }
    void writeText(const std::string& s) {
        for (char c : s) write(ku101::UARTDR, static_cast<uint8_t>(c));
    }
    // A bus access of `bytes` bytes through the device adaptor.
    pv::Tx_Result busRead(uint64_t offset, uint32_t bytes, uint64_t& value) {
        // Zero-filled, so bytes the device leaves alone read as 0. The buffer bounds an access to
        // 16 bytes.
        uint8_t data[16] = {};
        pv::TransactionRecord r;
        r.data = data;
        pv::setTransactionAccessSize(r, bytes);
        pv::TransactionAttributes a;
        pv::Tx_Result res = uart->deviceRead(pv::ReadTransaction(offset, &r, &a));
        value = 0;
        // Lowest address first: 0x34, 0x12 gives 0x1234. Widening before the shift is needed from
        // the fifth byte on, and bytes past the eighth are not returned.
        for (uint32_t i = 0; i < bytes && i < 8; ++i) value |= uint64_t(data[i]) << (8 * i);
        return res;
    }
    pv::Tx_Result busWrite(uint64_t offset, uint32_t bytes, uint64_t value) {
        uint8_t data[16] = {};
        // The reverse of busRead: 0x1234 over two bytes stores 0x34, then 0x12. In accesses wider
        // than eight bytes the rest stays zero.
        for (uint32_t i = 0; i < bytes && i < 8; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
        pv::TransactionRecord r;
        r.data = data;
        pv::setTransactionAccessSize(r, bytes);
        pv::TransactionAttributes a;
        return uart->deviceWrite(pv::WriteTransaction(offset, &r, &a));
    }
};

} // namespace uart_test
