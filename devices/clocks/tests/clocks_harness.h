// Test benches for the clock family: a simulation context on the SystemC scheduler mapping,
// clocks of any rate under a master clock, signal and value recorders, a rate reader, and
// devices built through their registered factories with a parent's "$control" side.
#pragma once

#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"
#include <systemc>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "clocks/clock_controls.h"
#include "clocks/control_devices.h"
#include "clocks/scheduler_threads.h"
#include "gen/factory_registry.h"
#include "gen/signal_protocols.h"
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

namespace clocks_test {

using Components = vp_testing::TestComponentRegistry;
using Context = vp_testing::ModelContext;

inline uint64_t nowPs() { return sc_core::sc_time_stamp().value(); }

// Every level driven on a signal, with the simulated time (ps) it came at.
struct Probe {
    Quorvel_Top_NMS::Signal_93 port;
    std::vector<std::pair<uint64_t, mfw::Signal::State>> levels;
    Probe() {
        port.setValue.bindFunction([this](mfw::Signal::State s) { levels.emplace_back(nowPs(), s); });
    }
    std::vector<mfw::Signal::State> states() const {
        std::vector<mfw::Signal::State> s;
        for (const auto& l : levels) s.push_back(l.second);
        return s;
    }
    bool set() const { return !levels.empty() && levels.back().second == mfw::Signal::Set; }
};

// Every value sent on a value port.
struct Values {
    Quorvel_Top_NMS::ValueState_93 port;
    std::vector<uint32_t> seen;
    Values() {
        port.setValue.bindFunction([this](unsigned int v) { seen.push_back(v); });
    }
};

// Reads the rate of the clock output it is connected to.
struct RateReader {
    mfw::ClockDivider divider;
    RateReader(mfw::SimulationContext* ctx, const std::string& name) : divider(name, ctx, 1, 1) {}
    void attach(mfw::Port& clockOut) {
        if (!clockOut.connectTo(divider.clockIn())) throw std::logic_error("rate reader: no connection");
    }
    double hz() { return divider.multiplier().getFrequency(); }
};

// A clock of a set rate under a 1 Hz master clock.
struct Clock {
    mfw::ClockDivider divider;
    Clock(mfw::SimulationContext* ctx, mfw::MasterClock& master, const std::string& name, uint64_t hz)
        : divider(name, ctx, hz, 1) {
        divider.clockIn().connectTo(master.clockOut());
    }
    void setHz(uint64_t hz) { divider.setRate(hz, 1); }
    mfw::ClockSignal& out() { return divider.clockOut(); }
};

// A device of the family built through its registered factory.
struct Bench {
    vp_testing::FreshKernel kernel; // each case runs a kernel of its own
    vdl::vdl_simcontroller ctrl;
    Context ctx{ctrl.get_scheduler_mapping()};
    mfw::MasterClock master{"top:master", &ctx};
    std::vector<std::unique_ptr<Clock>> clocks;
    std::vector<std::unique_ptr<RateReader>> readers;
    std::unique_ptr<mfw::ComponentBase> device;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<int, std::string>> messages;
    std::map<std::string, std::unique_ptr<pv::BusMaster>> masters;
    std::map<std::string, pv::TransactionGenerator*> generators;

    explicit Bench(const std::string& type, const mfw::Params& params = {}) {
        clocks::linkModels();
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
    mfw::Port& port(const std::string& name, int index = -1) {
        return index < 0 ? device->findPort(name) : device->findPortArrayElement(name, index);
    }
    Clock& clockInto(const std::string& name, uint64_t hz, int index = -1) {
        clocks.push_back(std::make_unique<Clock>(&ctx, master, "top:clk" + std::to_string(clocks.size()), hz));
        clocks.back()->out().connectTo(port(name, index));
        return *clocks.back();
    }
    RateReader& reader(const std::string& name) {
        readers.push_back(std::make_unique<RateReader>(&ctx, "top:reader" + std::to_string(readers.size())));
        readers.back()->attach(port(name));
        return *readers.back();
    }
    pv::TransactionGenerator& bus(const std::string& name, bool nonSecure = false) {
        const std::string key = name + (nonSecure ? "/ns" : "/s");
        auto& m = masters[key];
        if (!m) {
            m.reset(new pv::BusMaster("top.cpu" + std::to_string(masters.size()), nullptr));
            m->pvbus_m.connectTo(port(name));
            generators[key] = m->control.createTransactionGenerator();
            generators[key]->setNonSecure(nonSecure);
        }
        return *generators[key];
    }
    template <class T> T& as() {
        T* t = dynamic_cast<T*>(device.get());
        if (!t) throw std::logic_error("device of another type");
        return *t;
    }
    void runFor(double seconds) { sc_core::sc_start(sc_core::sc_time(seconds, sc_core::SC_SEC)); }
    bool hasMessage(const std::string& text, int severity) const {
        for (const auto& m : messages)
            if (m.second == text && m.first == severity) return true;
        return false;
    }
};

} // namespace clocks_test

// The tests drive the kernel themselves; libsystemc still wants the symbol.
#define CLOCKS_TEST_SC_MAIN \
    extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
