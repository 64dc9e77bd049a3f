// A stand-in parent for the display processor: builds "W39" through its registered factory,
// drives its "$control" port, reaches both windows through real bus masters and slaves, listens
// to the interrupt lines and records the events of any trace source as field texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dpu/w39.h"
#include "gen/factory_registry.h"
#include "gen/signal_protocols.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"
#include "mfw/event_source.h"
#include "mfw/factory.h"
#include "mfw/huve_base.h"
#include "mfw/simulation_context.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "vp_testing/trace_listener.h"

namespace dputest {

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// The events of one source, each as its field values in text.
struct Listener {
    std::vector<std::vector<std::string>> events;
    RZO::v1::EventClass* ec = nullptr;
    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        static_cast<Listener*>(u)->events.push_back(vp_testing::TraceListener::fields(ec, rec));
    }
    void listen(mfw::EventSourceBase& s) {
        ec = s.getEventClass((1u << s.getNumFields()) - 1);
        ec->RegisterCallback(&Listener::on, this);
    }
    ~Listener() {
        if (ec) ec->UnregisterCallback(&Listener::on, this);
    }
};

class Rig {
public:
    explicit Rig(const mfw::Params& params = {}, const std::string& name = "css:display_processor",
                 bool enableOutputs = true) {
        mfw::ComponentFactory* f = gen::newComponentFactory("W39");
        if (!f) throw std::runtime_error("no factory W39");
        component.reset(f->instantiate(name, &context, params));
        f->release();
        dpu = dynamic_cast<W39::W39*>(component.get());
        if (!dpu) throw std::runtime_error("W39 is not the display processor model");
        control.message.bindFunction([this](const std::string& t, int) { messages += t; });
        control.connectTo(component->findPort("$control"));
        irq0.setValue.bindFunction([this](mfw::Signal::State s) { irq0Calls.push_back(s); });
        irq0.connectTo(component->findPort("irq0_gcu_out"));
        resetLine.connectTo(component->findPort("reset_signal"));
        for (int w = 0; w < 2; ++w) {
            masters[w].reset(new pv::BusMaster(w ? "css.cpu_dpu" : "css.cpu_adu", nullptr));
            masters[w]->pvbus_m.connectTo(component->findPort(w ? "apb_pvbus_s_dpu" : "apb_pvbus_s_adu"));
            gens[w] = masters[w]->control.createTransactionGenerator();
        }
        control.configure({});
        control.init();
        control.reset(0);
        // Both output units' backends on, in video mode, each taking the first block its image
        // processor may name (the pipeline's composition unit), so each commit outputs a frame.
        if (enableOutputs) {
            for (uint64_t dou : {0x1800, 0x3800}) {
                write(dou + 0x6D0, 3);                   // BS_CONTROL: enable, video mode
                write(dou + 0x280, read(dou + 0x220));   // IPS_INPUT_ID0 = VALID_INPUT_ID0
            }
        }
    }
    ~Rig() {
        for (auto& m : masters) m.reset();
        component.reset();
    }
    // 32-bit accesses through the display window (or the ADU window).
    uint32_t read(uint64_t offset, bool adu = false) {
        uint32_t v = 0xDEADBEEF;
        if (!gens[adu ? 0 : 1]->read32(offset, &v)) throw std::runtime_error("read aborted");
        return v;
    }
    void write(uint64_t offset, uint32_t v, bool adu = false) {
        if (!gens[adu ? 0 : 1]->write32(offset, v)) throw std::runtime_error("write aborted");
    }
    pv::TransactionGenerator& bus(bool adu = false) { return *gens[adu ? 0 : 1]; }
    mfw::ComponentTrace& trace() { return dpu->debugObject()->componentTrace(); }
    mfw::EventSourceBase& source(const char* name) {
        auto* s = dynamic_cast<mfw::EventSourceBase*>(trace().getTraceSourceByName(name));
        if (!s) throw std::runtime_error(std::string("no trace source ") + name);
        return *s;
    }

    NoEngine context;
    std::unique_ptr<mfw::ComponentBase> component;
    W39::W39* dpu = nullptr;
    mfw::MFWControlProtocol control;
    std::string messages;
    Quorvel_Top_NMS::Signal_93 irq0, resetLine;
    std::vector<mfw::Signal::State> irq0Calls;
    std::unique_ptr<pv::BusMaster> masters[2];
    pv::TransactionGenerator* gens[2] = {nullptr, nullptr};
};

} // namespace dputest
