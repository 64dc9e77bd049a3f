// The capability-tag memory controller: the dynamic memory controller with a remapper and the
// capability-tag metadata controller between its security filter and its memory output, its
// own capability and clock-counter registers, and the observation of address and tag-address
// generation (two traces and the warning for ordinary accesses into the tag region).
#pragma once

#include <cstdint>

#include "memory_controllers/tmk330.h"
#include "tmk_ruva_registers.h"

namespace pv {
class PVBusMapper;
}

namespace TMK_Ruva_ns {

// (MODE, ORIGINAL, TRANSLATED, SHUTTER)
struct TraceAddressGeneration : trace_source_t<void(TMK330::ADDR_MAP_MODE_type_t, uint64_t, uint64_t, uint64_t)> {
    void defineFields() override;
};
// (ORIGINAL, TAG_DA, TAG_OFFSET, TAG_INDEX, TAG_PA)
struct TraceTagAddressGeneration : trace_source_t<void(uint64_t, uint64_t, uint64_t, uint8_t, uint64_t)> {
    void defineFields() override;
};

class TMK_Ruva : public TMK330::TMK330 {
public:
    TMK_Ruva(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~TMK_Ruva() override;

    // The tag address of a translated and shuttered address; warns for an ordinary access at or
    // above the tag base and traces the computation when somebody listens.
    uint64_t computeTagAddress(uint64_t address);
    // The remapper's routing decision: always output `outputIndex`; observes only.
    uint32_t onRemap(uint32_t outputIndex, pv::RemapRequest& request);
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

    int32_t diagnosticsLevel() const { return diagnostics_; }
    bool alternateTagCalc() const { return alternateTagCalc_; }
    TraceAddressGeneration& addressTrace() { return addressTrace_; }
    TraceTagAddressGeneration& tagTrace() { return tagTrace_; }

private:
    // The data path filter -> remapper -> metadata controller and the register block, the
    // remapper's "remap" answered by onRemap.
    void connectInternalPorts();
    // The capability and clock-counter registers, after the dynamic controller's.
    void addCapabilityRegisters();
    // The address trace source, then the tag trace source.
    void registerAddressTraceSources(mfw::ComponentTrace& traceInterface);

    int32_t diagnostics_ = 0;
    bool alternateTagCalc_ = false;
    TraceAddressGeneration addressTrace_;
    TraceTagAddressGeneration tagTrace_;
    mfw::ComponentBase* metadata_ = nullptr;
    pv::PVBusMapper* remapper_ = nullptr;
    Quorvel_Top_NMS::PVBusMapperControl_93 remapperControl;
};

} // namespace TMK_Ruva_ns
