// The engine's callback object on one debug target: text the target software sends to the
// debugger console reaches standard output, mode changes are traced at verbosity 500, every
// other callback is accepted and ignored. It leaves its target when destroyed, as long as the
// engine still has the target registered.
#pragma once

#include <string>

#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve.h"

namespace vdl {

class SimulationEngine;

class HUVECallbackObj : public vrtapi::HUVECallbackObj {
public:
    // engine and target are not owned; target is the target's debug interface or its logger.
    HUVECallbackObj(SimulationEngine* engine, vrtapi::HUVE* target, const std::string& targetName);
    ~HUVECallbackObj() override;
    HUVECallbackObj(const HUVECallbackObj&) = delete;
    HUVECallbackObj& operator=(const HUVECallbackObj&) = delete;

    const std::string& targetName() const { return targetName_; }
    // Leaves the target now, while the engine still holds it, so that it never calls the object
    // once it is freed; the destructor then leaves the target alone.
    void detach();

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}

private:
    SimulationEngine* engine_;
    vrtapi::HUVE* target_;
    std::string targetName_;
    vrtapi::CAInterfaceRegistry registry_{"vdl::HUVECallbackObj"};
};

} // namespace vdl
