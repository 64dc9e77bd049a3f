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
    : duv::Vesk_Component(name, context, params) {
    controlPort().init.bindFunction([this]() { init(); });
    controlPort().terminate.bindFunction([this]() { terminate(); });
    controlPort().reset.bindFunction([this](int level) { reset(level); });
    cutAddressesToWindow();
}

Vesk_R58::~Vesk_R58() = default;

void Vesk_R58::init() {
    initModel(kRequestedType);
    buildRegisterList("Vesk_R58");
    registerTraceSources();
    enableRegisterChecks();
}

void Vesk_R58::terminate() { destroyModel(); }

void Vesk_R58::reset(int) { resetModel(); }

uint32_t Vesk_R58::read(uint32_t address) { return readRegister(address & (kWindowBytes - 1)); }

uint32_t Vesk_R58::write(uint32_t address, uint32_t value, bool secure) {
    return writeRegister(address & (kWindowBytes - 1), value, secure);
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
