// The GPU's hand-written factory and product class.
#include "mfw/vesk_r58_factory.h"

#include <new>

#include "mfw/analytics.h"
#include "mfw/simulation_context.h"
#include "vrtapi/huve_types.h"

namespace {

const vrtapi::HUVEParameterInfo_t kParameters[] = {
    {0, "revision", vrtapi::HUVE_PARAM_STRING, "Revision of the RTL that the model represents. Valid values: r0p0", 0,
     0, 0, 0, "r0p0"},
};

// Shared by every factory object; built before the program's entry.
const vrtapi::HUVETargetInfo_t kTarget(0, "Vesk_R58", "", "unreleased", "QEV Vesk-R58 GPU", "Peripheral", 1, false,
                                       1, "", 0, "");

} // namespace

namespace VESK_R58_NS {

Vesk_R58::Vesk_R58(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params)
    : duv::Vesk_Component(name, context, params, kModelCode) {
    // Virtual calls, so that a derived class's override runs.
    controlPort().init.bindFunction([this]() { init(); });
    controlPort().terminate.bindFunction([this]() { terminate(); });
    controlPort().reset.bindFunction([this](int level) { reset(level); });
}

Vesk_R58::~Vesk_R58() = default;

void Vesk_R58::init() {
    initModel(kRequestedType);
    setDebugTargetName("Vesk_R58");
    registerTraceAndRegisters();
    setInitialised(true);
}

void Vesk_R58::terminate() { terminateModel(); }

void Vesk_R58::reset(int level) { resetModel(level); }

uint32_t Vesk_R58::readRegister(uint32_t offset) { return readRegister16(static_cast<uint16_t>(offset & 0xFFFF)); }

uint32_t Vesk_R58::writeRegister(uint32_t offset, uint32_t value) {
    return writeRegister16(static_cast<uint16_t>(offset & 0xFFFF), value);
}

} // namespace VESK_R58_NS

namespace mfw {

Vesk_R58ComponentFactory::Vesk_R58ComponentFactory() {
    SubcomponentInfo self;
    self.targetInfo = &kTarget;
    self.parameterCount = 1;
    self.parameterInfos = kParameters;
    addSubcomponent(self, "");
}

ComponentBase* Vesk_R58ComponentFactory::instantiate(const std::string& name, SimulationContext* context,
                                                     const Params& params) {
    // The usage record goes only to the engine inside this process.
    if (context)
        sendAnalyticsRecord(context->getSimulationEngine(), "QevIP", kTarget.targetName);
    // new through the component's own operator new, so a domain manager learns of it; a
    // throwing constructor frees the memory through the matching delete.
    return new VESK_R58_NS::Vesk_R58(name, context, params);
}

ComponentFactory* newVesk_R58ComponentFactory() { return new Vesk_R58ComponentFactory(); }

} // namespace mfw
