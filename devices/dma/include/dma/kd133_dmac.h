// KD133_DMAC: one DMA controller on the component shell. Secure and non-secure register ports
// reach the model through two 4 KiB bus slaves; the model fetches and moves data through the bus
// master; a clock timer drives its heartbeat; 32 event interrupts and one abort line go out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "dma/dmac.h"
#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/huve_component.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"

namespace pv {
class RandomContextTransactionGenerator;
class TransactionGenerator;
} // namespace pv

namespace dma {
// Keeps the DMA models' factory registrations in a program that links this library normally.
void linkModels();
} // namespace dma

namespace Quorvel_Top_NMS {

class Component__KD133_DMAC : public gen::ComponentShell {
public:
    Component__KD133_DMAC(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__KD133_DMAC() override;

    // The component's register trace classes.
    using register_read_trace_t = qzs_kd133::RegisterTraces::register_read_trace_t;
    using register_write_trace_t = qzs_kd133::RegisterTraces::register_write_trace_t;

    // The parameter names to their ids; "" gives 0xffffffff and any other name 0.
    uint32_t parameterIdByName(const std::string& name) const { return parameter_name_to_id(name); }

    qzs_kd133::DMAC& model() { return model_; }
    qzs_kd133::RegisterTraces& registerTraces() { return registerTraces_; }
    // The model's configuration record from the current parameter values.
    qzs_kd133::DMAC::config_t configuration() const;
    // The periph_id_2 code of a revision text: 0xFF for an unknown one.
    static uint32_t revisionCode(const std::string& revision);

    // Debug register view: secure accesses of the model's registers, untraced.
    uint32_t registerRead(uint32_t address) override;
    void registerWrite(uint32_t address, uint32_t value) override;

    // The memory access functions of "s_mem" (0) and "ns_mem" (1): `count` values of `unit`
    // bytes each, from unit index `address`.
    mfw::AccessFuncResult debugMemoryRead(uint32_t space, uint64_t address, uint32_t count, uint64_t* values,
                                          uint32_t unit);
    mfw::AccessFuncResult debugMemoryWrite(uint32_t space, uint64_t address, uint32_t count, const uint64_t* values,
                                           uint32_t unit);
    // The debug object's hooks of the two spaces, calling the functions above.
    mfw::AccessFuncResult debugWrite(uint32_t space, uint32_t block, uint64_t offset, uint32_t count,
                                     const uint64_t* values, bool sideEffects, const mfw::HUVEMemAccessInfo& info);
    mfw::AccessFuncResult debugRead(uint32_t space, uint32_t block, uint64_t offset, uint32_t count,
                                    uint64_t* values, bool sideEffects, const mfw::HUVEMemAccessInfo& info);

    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    // The register, access-entry and parameter tables handed to the debug object, right after
    // configure made it.
    void defineDebugItems();
    void buildDebugRegisterMap() override { defineDebugItems(); }
    // The populateHUVEMap behaviour of the control port.
    void populateHUVEMapImpl(HUVEMap& map, const std::string& prefix) { controlPopulateHUVEMap(map, prefix); }
    // A child's debug map into the own one: each entry under prefix + key, replacing one of that key.
    void mergeChildHUVEMap(const std::string& prefix, const HUVEMap& childMap);
    void addChildHUVEEntries(const std::string& prefix, const HUVEMap& childMap) override {
        mergeChildHUVEMap(prefix, childMap);
    }
    // The 85 cells of the debug view's registers (zeroed at construction and at every reset).
    uint32_t& register_cells(std::size_t index) { return registerStorage(index); }
    void initCode() override;
    void resetCode(int level) override;

    PVBus_93 pvbus_s, pvbus_s_ns;
    ClockSignal_93 clk_in;
    Signal_93 reset_in;
    PVBus_93 pvbus_m;
    std::array<Signal_93, 32> irq_master_port;
    Signal_93 irq_abort_master_port;

private:
    // The behaviours of model_port, which the model calls.
    void message_printer(unsigned int severity, std::string text);
    void wakeup_in_ticks(unsigned int ticks);
    void cancel_wakeup_timer();
    void update_abort(bool level);
    void update_irq(unsigned int resource, bool level);

    pv::Tx_Result busRead(pv::ReadTransaction tx, bool ns);
    pv::Tx_Result busWrite(pv::WriteTransaction tx, bool ns);
    unsigned timerExpired();
    void powerOnReset(int level);
    mfw::AccessFuncResult debugAccess(bool write, uint32_t space, uint64_t offset, uint32_t count, uint64_t* values,
                                      uint32_t unit);

    // Declared before the model so that it outlives every call the model makes.
    KD133CppToKora_93 model_port;
    qzs_kd133::DMAC model_;
    qzs_kd133::RegisterTraces registerTraces_;
    PVDevice_93 device_s, device_ns;
    TimerCallback_93 timer_in;
    TimerControl_93 timer_control;
    PVTransactionMaster_93 master_control;
    // The children's "$control" ports: busslave, busslave_ns, busmaster, timer.
    std::array<Builtin__ControlProtocol_93, 4> child_control;
    pv::RandomContextTransactionGenerator* debug_generator = nullptr;
    // A wake-up asked for while the timer's own callback runs: the callback's answer takes the
    // earlier of it and the model's delay.
    bool inTimer_ = false;
    unsigned pendingTicks_ = 0;
};

// The controller's debug object: its memory views, and its register map showing each register
// with the display kind of its table row (DPC as a program counter).
class Component__KD133_DMAC_HUVE : public gen::MemoryHUVE<Component__KD133_DMAC> {
public:
    Component__KD133_DMAC_HUVE(Component__KD133_DMAC* owner, mfw::SimulationContext* context)
        : gen::MemoryHUVE<Component__KD133_DMAC>("KD133_DMAC", owner, context) {}
    vrtapi::HUVEReturn_t HUVERegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                       vrtapi::HUVERegInfo_t* reg) override;
};

} // namespace Quorvel_Top_NMS
