// Plain RAM behind one bus port: a child memory bus slave holds the contents.
#pragma once

#include <cstdint>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/huve_component.h"
#include "pv/bus_ports.h"
#include "pv/slave_checkpoint.h"

namespace Quorvel_Top_NMS {

class Component__RAMDevice : public gen::ComponentShell {
public:
    Component__RAMDevice(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__RAMDevice() override;

    // Debug copy of `bytes` bytes at `address` (wrapping at `size`); returns the bytes copied,
    // fewer when the storage ends early.
    uint64_t debugCopy(uint64_t address, uint8_t* buffer, uint64_t bytes, bool write);

    // Memory-space hooks of the debug object ("ram_contents", one byte per unit). A short copy
    // answers HUVE_STATUS_GeneralError.
    mfw::AccessFuncResult debugWrite(uint32_t space, uint32_t block, uint64_t offset, uint32_t count,
                                     const uint64_t* values, bool sideEffects, const mfw::HUVEMemAccessInfo& info);
    mfw::AccessFuncResult debugRead(uint32_t space, uint32_t block, uint64_t offset, uint32_t count,
                                    uint64_t* values, bool sideEffects, const mfw::HUVEMemAccessInfo& info);

    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    void initCode() override;
    void terminateCode() override;
    pv::PVBusSlaveMemoryCP* checkpoint() const { return checkpoint_.get(); }

    PVBus_93 pvbus;
    PVBusSlaveControl_93 control; // internal, to the child's "control"

private:
    uint64_t size_;
    pv::BusSlaveControl ownControl_; // programs the child and serves the checkpoint
    mfw::ComponentBase* slave_ = nullptr;
    std::unique_ptr<pv::PVBusSlaveMemoryCP> checkpoint_;
    bool checkpointRegistered_ = false;
};

} // namespace Quorvel_Top_NMS

GEN_MEMORY_HUVE_CLASS(RAMDevice)
