// Ports of the default debug implementation towards its component and the
// engine, and the unit of work the engine runs on the simulation thread.
#pragma once

#include <cstdint>

#include "mfw/exec_protocols.h"
#include "mfw/port.h"
#include "vrtapi/huve.h"

namespace mfw {

// Work a foreign thread hands to the simulation thread through "runRunnable".
// run() performs it, keeps its status and returns it.
class Runnable {
public:
    virtual ~Runnable() = default;
    virtual vrtapi::HUVEReturn_t run() = 0;
};

// Optional take-overs of debug operations by the component's own code. Every
// behaviour is consulted (isUnbound) before the default implementation runs its own code.
class UserHUVEImplementationProtocol : public Port {
public:
    UserHUVEImplementationProtocol();
    ~UserHUVEImplementationProtocol() override;

    SlaveConnector<vrtapi::HUVEReturn_t(uint32_t, uint32_t, uint32_t*, vrtapi::HUVEBptDescription_t*)> HUVEBptGetList;
    SlaveConnector<vrtapi::HUVEReturn_t(uint32_t, vrtapi::HUVEBptRequest_t*)> HUVEBptRead;
    SlaveConnector<vrtapi::HUVEReturn_t(vrtapi::HUVEBptRequest_t*, uint32_t*)> HUVEBptSet;
    SlaveConnector<vrtapi::HUVEReturn_t(uint32_t)> HUVEBptClear;
    SlaveConnector<vrtapi::HUVEReturn_t(uint32_t, vrtapi::HUVEBptConfigure_t)> HUVEBptConfigure;
    SlaveConnector<vrtapi::HUVEReturn_t(vrtapi::HUVETargetFeatures_t*)> HUVEModifyTargetFeatures;
    SlaveConnector<vrtapi::HUVEDisassembler*()> HUVEGetDisassembler;
    SlaveConnector<vrtapi::HUVEReturn_t(uint32_t, int8_t, int8_t)> HUVEExecSingleStep;
    SlaveConnector<void(uint32_t, uint32_t)> callbackModeChange;
    SlaveConnector<vrtapi::HUVEReturn_t(uint64_t&)> HUVEGetInstructionCount;
    SlaveConnector<vrtapi::HUVEReturn_t(uint64_t&, bool)> HUVEGetCycleCount;
};

} // namespace mfw
