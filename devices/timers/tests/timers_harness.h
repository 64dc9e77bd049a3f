// Test benches for the timer family: a simulation context on the SystemC scheduler mapping
// with a master clock, signal probes that note the simulated time of every level, a fake
// system counter with a settable count, and direct bus accesses of any width and security.
#pragma once

#include "vp_testing/model_context.h"
#include "vp_testing/fresh_kernel.h"
#include <systemc>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "timers/components.h"
#include "gen/factory_registry.h"
#include "mfw/clock.h"
#include "mfw/component_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vrtapi/ca_interface_registry.h"

namespace timers_test {

using Components = vp_testing::TestComponentRegistry;
using Context = vp_testing::ModelContext;

inline uint64_t nowPs() { return sc_core::sc_time_stamp().value(); }
constexpr uint64_t kPsPerMs = 1000000000ull;

// Every level driven on a signal, with the simulated time (ps) it came at.
struct Probe {
    Quorvel_Top_NMS::Signal_93 port;
    std::vector<std::pair<uint64_t, mfw::Signal::State>> levels;
    Probe() {
        port.setValue.bindFunction([this](mfw::Signal::State s) { levels.emplace_back(nowPs(), s); });
    }
    bool set() const { return !levels.empty() && levels.back().second == mfw::Signal::Set; }
    std::size_t count(mfw::Signal::State s) const {
        std::size_t n = 0;
        for (const auto& l : levels) n += l.second == s;
        return n;
    }
    // Time of the first Set at or after `from` (ps), or -1.
    int64_t firstSetAt(uint64_t from = 0) const {
        for (const auto& l : levels)
            if (l.second == mfw::Signal::Set && l.first >= from) return static_cast<int64_t>(l.first);
        return -1;
    }
};

// The system counter as the generic timer and watchdog see it: a count the test sets, and
// one signalUpdate once the count reaches the smallest pending value (at once when already
// reached). It keeps every request, as the real counter does, so a test can see the queue.
struct FakeCounter {
    Quorvel_Top_NMS::CounterInterface_93 port;
    uint64_t count = 0;
    std::multiset<uint64_t> pending;
    std::vector<uint64_t> requests;
    int updates = 0;
    FakeCounter() {
        port.getCounterValue.bindFunction([this]() -> unsigned long { return count; });
        port.requestSignalUpdate.bindFunction([this](unsigned long v) {
            requests.push_back(v);
            if (v <= count) {
                ++updates;
                port.signalUpdate();
            } else {
                pending.insert(v);
            }
        });
    }
    void advanceTo(uint64_t c) {
        count = c;
        if (!pending.empty() && *pending.begin() <= count) {
            pending.erase(pending.begin(), pending.upper_bound(count));
            ++updates;
            port.signalUpdate();
        }
    }
};

// Captures the reports of a core.
struct Reports : timers::DeviceReporter {
    std::vector<std::pair<int, std::string>> all;
    void message(const std::string& text, int severity) override { all.emplace_back(severity, text); }
    std::string text() const {
        std::string s;
        for (const auto& m : all) s += m.second;
        return s;
    }
    bool has(const std::string& text, int severity) const {
        for (const auto& m : all)
            if (m.first == severity && m.second == text) return true;
        return false;
    }
};

// A bus access of any width handed straight to a register block's handler.
struct Access {
    uint8_t data[16] = {};
    pv::TransactionRecord record;
    pv::TransactionAttributes attributes;
    Access(uint32_t bytes, bool nonSecure) {
        record.data = data;
        pv::setTransactionAccessSize(record, bytes);
        attributes.setBit(pv::TransactionAttributes::NON_SECURE, nonSecure);
    }
    uint64_t value() const {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(data[i]) << (8 * i);
        return v;
    }
};

template <class F>
pv::Tx_Result readAt(F&& handler, uint64_t offset, uint32_t bytes, uint64_t& value, bool nonSecure = false) {
    Access a(bytes, nonSecure);
    std::memset(a.data, 0xEE, sizeof a.data);
    pv::Tx_Result r = handler(pv::ReadTransaction(offset, &a.record, &a.attributes));
    value = 0;
    for (uint32_t i = 0; i < bytes && i < 8; ++i) value |= uint64_t(a.data[i]) << (8 * i);
    return r;
}

template <class F>
pv::Tx_Result writeAt(F&& handler, uint64_t offset, uint32_t bytes, uint64_t value, bool nonSecure = false) {
    Access a(bytes, nonSecure);
    for (uint32_t i = 0; i < bytes && i < 8; ++i) a.data[i] = static_cast<uint8_t>(value >> (8 * i));
    return handler(pv::WriteTransaction(offset, &a.record, &a.attributes));
}

// A device of the family built through its registered factory, with a clock tree on the
// scheduler mapping, a parent's "$control" side and a real bus master per bus port.
struct Bench {
    vp_testing::FreshKernel kernel; // each case runs a kernel of its own
    vdl::vdl_simcontroller ctrl;
    Context ctx{ctrl.get_scheduler_mapping()};
    mfw::MasterClock master{"top:master", &ctx};
    mfw::ClockDivider clock;
    std::unique_ptr<mfw::ComponentBase> device;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<int, std::string>> messages;
    std::map<std::string, std::unique_ptr<pv::BusMaster>> masters;
    std::map<std::string, pv::TransactionGenerator*> generators; // owned by their masters

    Bench(const std::string& type, const mfw::Params& params = {}, uint64_t hz = 1000)
        : clock("top:clk", &ctx, hz, 1) {
        timers::linkModels();
        clock.clockIn().connectTo(master.clockOut());
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        if (!f) throw std::runtime_error("no factory for " + type);
        device.reset(f->instantiate("top:dev", &ctx, params));
        f->release();
        control.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(s, t); });
        control.connectTo(device->findPort("$control"));
    }
    ~Bench() {
        masters.clear();
        if (device) control.terminate();
    }
    void start(const mfw::Params& params = {}) {
        control.configure(params);
        control.init();
        control.reset(0);
    }
    void connectClock(const std::string& port) { clock.clockOut().connectTo(device->findPort(port)); }
    pv::TransactionGenerator& bus(const std::string& port, bool nonSecure = false) {
        const std::string key = port + (nonSecure ? "/ns" : "/s");
        auto& m = masters[key];
        if (!m) {
            m.reset(new pv::BusMaster("top.cpu" + std::to_string(masters.size()), nullptr));
            m->pvbus_m.connectTo(device->findPort(port));
            generators[key] = m->control.createTransactionGenerator();
            generators[key]->setNonSecure(nonSecure);
        }
        return *generators[key];
    }
    template <class T> T* as() { return dynamic_cast<T*>(device.get()); }
    void runFor(double seconds) { sc_core::sc_start(sc_core::sc_time(seconds, sc_core::SC_SEC)); }
    std::string messageText() const {
        std::string s;
        for (const auto& m : messages) s += m.second;
        return s;
    }
};

} // namespace timers_test
