// Shared rig of the input and GPIO device tests: the SystemC scheduler mapping, a 1 MHz
// clock, a parent "$control" per component with its messages, and bus accesses.
#pragma once

#include "mfw/control_protocol.h"
#include "uart_harness.h"
#include "vp_testing/fresh_kernel.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace input_test {

struct Rig {
    vp_testing::FreshKernel kernel; // each case runs a kernel of its own
    vdl::vdl_simcontroller ctrl;
    uart_test::Context ctx{ctrl.get_scheduler_mapping()};
    mfw::MasterClock master{"top:master", &ctx};
    mfw::ClockDivider clock{"top:clk", &ctx, 1000000, 1}; // 1 MHz: one tick per microsecond
    std::vector<std::pair<int, std::string>> messages;

    // The kernel is not kept alive: sc_start(t) returns at t even with nothing pending.
    Rig() {
        clock.clockIn().connectTo(master.clockOut());
    }
    // Binds the parent's side of "$control" and runs configure, init and reset.
    template <class C> void start(mfw::MFWControlProtocol& parent, C& component, const mfw::Params& params) {
        parent.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(s, t); });
        parent.connectTo(component.findPort("$control"));
        parent.configure(params);
        parent.init();
        parent.reset(0);
    }
    std::string text() const {
        std::string all;
        for (const auto& m : messages) all += std::to_string(m.first) + ": " + m.second;
        return all;
    }
};

// A bus access of `bytes` bytes through a device's adaptors.
template <class D> pv::Tx_Result busRead(D& device, uint64_t offset, uint32_t bytes, uint64_t& value) {
    uint8_t data[16] = {};
    pv::TransactionRecord r;
    r.data = data;
    pv::setTransactionAccessSize(r, bytes);
    pv::TransactionAttributes a;
    pv::Tx_Result res = device.deviceRead(pv::ReadTransaction(offset, &r, &a));
    value = 0;
    for (uint32_t i = 0; i < bytes && i < 8; ++i) value |= uint64_t(data[i]) << (8 * i);
    return res;
}

template <class D> pv::Tx_Result busWrite(D& device, uint64_t offset, uint32_t bytes, uint64_t value) {
    uint8_t data[16] = {};
    for (uint32_t i = 0; i < bytes && i < 8; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
    pv::TransactionRecord r;
    r.data = data;
    pv::setTransactionAccessSize(r, bytes);
    pv::TransactionAttributes a;
    return device.deviceWrite(pv::WriteTransaction(offset, &r, &a));
}

} // namespace input_test
