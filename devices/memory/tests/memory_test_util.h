// A stand-in parent for one device: drives its "$control" port, collects its messages and
// reaches its bus port through a real bus master.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mfw/control_protocol.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "quorvel_top_factory.h"
#include "gen/factory_registry.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "memory/models.h"
#include "vrtapi/huve.h"

namespace memtest {

struct Message {
    std::string text;
    int severity;
};

// A context without engine or services: enough for components that only look for them.
struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

class Harness {
public:
    // Builds `type` through its registered factory, in `ctx` when given (else one without engine).
    Harness(const std::string& type, const mfw::Params& params, const std::string& name = "board:dev",
            mfw::SimulationContext* ctx = nullptr) {
        memory_models::linkAll();
        Quorvel_Top_NMS::registerPlatformFactories();
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        if (!f) throw std::runtime_error("no factory " + type);
        component.reset(f->instantiate(name, ctx ? ctx : &context, params));
        f->release();
        control.message.bindFunction([this](const std::string& t, int s) { messages.push_back({t, s}); });
        control.connectTo(component->findPort("$control"));
    }
    ~Harness() { master.reset(); }
    void start(const mfw::Params& params = {}) {
        control.configure(params);
        control.init();
        control.reset(0);
    }
    // A bus master on the named port.
    pv::TransactionGenerator& bus(const std::string& port = "pvbus") {
        if (!master) {
            master.reset(new pv::BusMaster("board.cpu", nullptr));
            master->pvbus_m.connectTo(component->findPort(port));
            generator = master->control.createTransactionGenerator();
        }
        return *generator;
    }
    std::string allText(int severity) const {
        std::string s;
        for (const auto& m : messages)
            if (m.severity == severity) s += m.text;
        return s;
    }

    NoEngine context;
    std::unique_ptr<mfw::ComponentBase> component;
    mfw::MFWControlProtocol control;
    std::vector<Message> messages;
    std::unique_ptr<pv::BusMaster> master;
    pv::TransactionGenerator* generator = nullptr; // owned by the master
};

// A debugger's view of one integer parameter of a component's debug interface.
struct DebugParameter {
    DebugParameter(vrtapi::HUVE& huve, const char* name) : huve(huve) {
        EXPECT_EQ(huve.HUVEGetParameterInfo(name, &info), vrtapi::HUVE_STATUS_OK) << name;
    }
    int64_t read() {
        vrtapi::HUVEParameterValue_t v;
        v.parameterID = info.id;
        v.dataType = info.dataType;
        uint32_t n = 0;
        EXPECT_EQ(huve.HUVEGetParameterValues(1, &n, &v), vrtapi::HUVE_STATUS_OK);
        return v.intValue;
    }
    void write(int64_t value) {
        vrtapi::HUVEParameterValue_t w;
        w.parameterID = info.id;
        w.dataType = info.dataType;
        w.intValue = value;
        vrtapi::HUVEFactoryErrorMessage_t error;
        EXPECT_EQ(huve.HUVESetParameters(1, &w, &error), vrtapi::HUVE_STATUS_OK) << value;
    }
    vrtapi::HUVE& huve;
    vrtapi::HUVEParameterInfo_t info;
};

} // namespace memtest

// The SystemC library refers to sc_main; these tests never start the kernel. Include this
// header from one file per test program.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
