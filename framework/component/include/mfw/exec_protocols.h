// Fixed port classes between components, their debug interfaces and the simulation engine.
#pragma once

#include "mfw/port.h"

#include <cstdint>
#include <map>
#include <string>

namespace vrtapi {
class CAInterface;
class HUVE;
struct HUVETargetInfo_t;
struct HUVEParameterInfo_t;
struct HUVEParameterValue_t;
struct HUVEFactoryErrorMessage_t;
using HUVEReturn_t = uint32_t; // same alias as the debug interface's
} // namespace vrtapi

namespace mfw {

class Runnable; // unit of work run on the simulation thread (debug interface)

// Requests to the simulation engine; the engine publishes one as "simExec".
class SimExecutionControlProtocolModelForge : public Port {
public:
    SimExecutionControlProtocolModelForge();
    SlaveConnector<void()> stop;
    SlaveConnector<void(const std::string&)> stopAndFatalError;
    SlaveConnector<void()> simShutdown;
    SlaveConnector<void(const char*)> simMessage;
    SlaveConnector<void()> simKilled;
    SlaveConnector<vrtapi::CAInterface*()> getGlobalInterface;
};

// Execution control between every default debug implementation and the engine ("huveExec").
class HUVEExecutionControlProtocolModelForge : public Port {
public:
    HUVEExecutionControlProtocolModelForge();
    SlaveConnector<vrtapi::HUVEReturn_t()> run;
    SlaveConnector<vrtapi::HUVEReturn_t(uint64_t)> stepCycle;
    SlaveConnector<vrtapi::HUVEReturn_t()> stop;
    SlaveConnector<vrtapi::HUVEReturn_t(uint32_t)> reset;
    SlaveConnector<std::string(const std::string&)> getSystemProperty;
    SlaveConnector<vrtapi::HUVEReturn_t(vrtapi::HUVE*, vrtapi::HUVETargetInfo_t*)> getTargetInfo;
    SlaveConnector<uint32_t()> getExecMode;
    SlaveConnector<void*()> lockSimState;
    SlaveConnector<void(void*)> releaseSimState;
    SlaveConnector<vrtapi::HUVEReturn_t(Runnable&)> runRunnable;
    SlaveConnector<bool()> getProxyingOK;
    MasterConnector<void()> callbackModeChangeRun;
    MasterConnector<void()> callbackModeChangeStop;
    MasterConnector<void(uint32_t)> callbackReset;
    MasterConnector<void()> callbackKillInterface;
    MasterConnector<void(const std::string&)> callbackMessage;
};

// Between a generated component and its generated debug-interface object.
class HUVEProtocol : public Port {
public:
    HUVEProtocol();
    SlaveConnector<vrtapi::HUVEReturn_t(unsigned int, unsigned int, unsigned int*, vrtapi::HUVEParameterInfo_t*)>
        GetParameters;
    SlaveConnector<vrtapi::HUVEReturn_t(const std::string&, vrtapi::HUVEParameterInfo_t*)> GetParameterInfo;
    SlaveConnector<vrtapi::HUVEReturn_t(unsigned int, unsigned int*, vrtapi::HUVEParameterValue_t*)>
        GetParameterValues;
    SlaveConnector<vrtapi::HUVEReturn_t(unsigned int, vrtapi::HUVEParameterValue_t*, vrtapi::HUVEFactoryErrorMessage_t*)>
        SetParameters;
    SlaveConnector<vrtapi::HUVEReturn_t(unsigned long&)> GetInstructionCount;
    SlaveConnector<vrtapi::HUVEReturn_t(unsigned long&, bool)> GetCycleCount;
    SlaveConnector<void(const std::string&)> LoadApplicationFile;
    SlaveConnector<vrtapi::HUVEReturn_t(const std::string&, std::string&)> GetProperty;
    SlaveConnector<void(std::map<std::string, std::string>&)> GetApplicationsAndCommandLineParams;
    MasterConnector<void()> simShutdown;
    MasterConnector<void(unsigned int)> huveRefresh;
};

} // namespace mfw
