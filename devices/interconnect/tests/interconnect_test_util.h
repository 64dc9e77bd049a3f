// A stand-in parent for one model: drives its "$control" port, collects its messages, issues
// accesses through a real bus master and records what reaches a device behind a real slave.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gen/factory_registry.h"
#include "gen/signal_protocols.h"
#include "interconnect/models.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "quorvel_top_factory.h"

namespace ictest {

// One report from the component's control port, with its text as delivered, line break included.
struct Message {
    std::string text;
    int severity;
};

// Context for a component that runs alone: there is neither an engine nor a global interface to
// find, and both queries answer null.
struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// One access as the slave saw it, so the address is the one after any rebasing on the way. `data`
// is the written value and stays 0 for reads.
struct Access {
    bool read;
    uint64_t address;
    uint32_t attributes;
    uint32_t masterId;
    uint32_t bytes;
    uint64_t data;
};

// A slave in device mode over the whole space that records each access; reads answer
// `readValue`, every access answers `result`.
class RecordingSlave {
public:
    // The callbacks capture `this`, so the object has to stay at its address while the device is
    // in use. Debug accesses share the handlers and are recorded like ordinary ones.
    explicit RecordingSlave(const std::string& name)
        : slave(pv::BusSlave::create(name, nullptr, uint64_t(1) << 60, 16)) {
        device.read.bindFunction([this](pv::ReadTransaction t) { return onRead(t); });
        device.write.bindFunction([this](pv::WriteTransaction t) { return onWrite(t); });
        device.debugRead.bindFunction([this](pv::ReadTransaction t) { return onRead(t); });
        device.debugWrite.bindFunction([this](pv::WriteTransaction t) { return onWrite(t); });
        slave->device.connectTo(device);
        slave->setAccess(0, uint64_t(1) << 60, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    }
    // The access is recorded before `result` is returned, so one that is answered with an abort
    // still counts as having arrived.
    pv::Tx_Result onRead(pv::ReadTransaction t) {
        accesses.push_back({true, t.getAddress(), t.getAttributes()->attributeWord, t.getAttributes()->masterId,
                            t.getBeatBytes(), 0});
        t.setData64(readValue);
        return result;
    }
    pv::Tx_Result onWrite(pv::WriteTransaction t) {
        uint64_t v = 0;
        // At most eight bytes are copied. A narrower write leaves the rest of `v` at 0, and for a
        // wider one `bytes` still tells the full width.
        t.getData(&v, t.getBeatBytes() < 8 ? t.getBeatBytes() : 8);
        accesses.push_back({false, t.getAddress(), t.getAttributes()->attributeWord, t.getAttributes()->masterId,
                            t.getBeatBytes(), v});
        return result;
    }
    // Throws when nothing was recorded. The reference may become invalid when the next access is
    // added to the vector.
    const Access& last() const {
        if (accesses.empty()) throw std::runtime_error("no access reached the slave");
        return accesses.back();
    }
    std::unique_ptr<pv::BusSlave> slave;
    pv::Device device;
    std::vector<Access> accesses;
    uint64_t readValue = 0;
    pv::Tx_Result result = pv::Tx_Result::OK;
};

class Harness {
public:
    // The models and factories are registered before the lookup by type name, and an unknown type
    // throws. The message handler is bound before the port is connected, so a report made on
    // connection is kept.
    Harness(const std::string& type, const mfw::Params& params, const std::string& name = "css:dev") {
        interconnect_models::linkAll();
        Quorvel_Top_NMS::registerPlatformFactories();
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        if (!f) throw std::runtime_error("no factory " + type);
        component.reset(f->instantiate(name, &context, params));
        f->release();
        control.message.bindFunction([this](const std::string& t, int s) { messages.push_back({t, s}); });
        control.connectTo(component->findPort("$control"));
    }
    // The master goes first because it is connected to the component. The component is then
    // released while the sink, the control port and the message list still exist; plain reverse
    // member order would destroy the sink before it.
    ~Harness() {
        master.reset();
        component.reset();
    }
    // These parameters go to configure and are separate from those given at instantiation.
    void start(const mfw::Params& params = {}) {
        control.configure(params);
        control.init();
        control.reset(0);
    }
    // A master on `in`, the recording slave behind `out`.
    pv::TransactionGenerator& bus(const std::string& in = "pvbus_s", const std::string& out = "pvbus_m") {
        // Only the first call makes connections; later calls ignore both names and return the same
        // generator.
        if (!master) {
            master.reset(new pv::BusMaster("css.cpu", nullptr));
            master->pvbus_m.connectTo(component->findPort(in));
            if (!out.empty()) component->findPort(out).connectTo(sink.slave->pvbus_s);
            generator = master->control.createTransactionGenerator();
        }
        return *generator;
    }
    // A driver of the named signal input.
    Quorvel_Top_NMS::Signal_93& signal(const std::string& port) {
        // Each call adds a new driver. Drivers are held by pointer, so references handed out
        // earlier survive growth of the vector.
        drivers.emplace_back(new Quorvel_Top_NMS::Signal_93);
        drivers.back()->connectTo(component->findPort(port));
        return *drivers.back();
    }
    // Joins the matching messages in order of arrival with no separator; the result is empty if
    // there are none.
    std::string allText(int severity) const {
        std::string s;
        for (const auto& m : messages)
            if (m.severity == severity) s += m.text;
        return s;
    }

    // Declared ahead of the component, which is given its address and so must not outlive it.
    NoEngine context;
    std::unique_ptr<mfw::ComponentBase> component;
    mfw::MFWControlProtocol control;
    std::vector<Message> messages;
    RecordingSlave sink{"css.sink"};
    std::unique_ptr<pv::BusMaster> master;
    pv::TransactionGenerator* generator = nullptr; // owned by the master
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Signal_93>> drivers;
};

} // namespace ictest
