// The GPU's factory: describes the component type "Vesk_R58" (one parameter, "revision") and
// creates VESK_R58_NS::Vesk_R58, the product class over the GPU register model.
#pragma once

#include <cstdint>
#include <string>

#include "duv/vesk_component.h"
#include "mfw/factory.h"

namespace VESK_R58_NS {

class Vesk_R58 final : public duv::Vesk_Component {
public:
    static constexpr int kRequestedType = 6; // the GPU type asked of the outside model

    Vesk_R58(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Vesk_R58() override;

    // Creates the model, lists the registers, names the trace sources, then turns the checks on.
    void init() override;
    void terminate() override;
    void reset(int level) override;
    // Addresses are cut to the 64 KiB register window, and only that: the bus window takes
    // the register paths straight.
    uint32_t read(uint32_t address) override;
    uint32_t write(uint32_t address, uint32_t value, bool secure) override;
};

} // namespace VESK_R58_NS

namespace mfw {

class Vesk_R58ComponentFactory : public QZSComponentFactory {
public:
    Vesk_R58ComponentFactory();
    ComponentBase* instantiate(const std::string& name, SimulationContext* context, const Params& params) override;
};

// A new factory with one reference; release() it.
ComponentFactory* newVesk_R58ComponentFactory();

} // namespace mfw
