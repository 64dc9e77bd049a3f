// The interfaces between the executable and plugin libraries. Operation order
// is shared with every plugin built from this tree.
#pragma once

#include <cstdint>

#include "vrtapi/ca_interface.h"
#include "vrtapi/huve_types.h"

namespace RZO {
namespace v0 {

// Root of a plugin: "PluginFactory0" revision 0.
class PluginFactory : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "PluginFactory0"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~PluginFactory() override = default;
    virtual uint32_t getNumberOfParameters() = 0;
    // Fills getNumberOfParameters() records.
    virtual vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* parameterInfos) = 0;
    virtual vrtapi::CAInterface* instantiate(const char* instanceName, uint32_t numberOfParameters,
                                             const vrtapi::HUVEParameterValue_t* parameterValues) = 0;
    // Never called by the manager.
    virtual void release() = 0;

    // The plugins' own names for the same operations.
    uint32_t GetParameterCount() { return getNumberOfParameters(); }
    uint32_t GetNumberOfParameters() { return getNumberOfParameters(); }
    vrtapi::HUVEReturn_t GetParameterInfos(vrtapi::HUVEParameterInfo_t* parameterInfos) {
        return getParameterInfos(parameterInfos);
    }
    vrtapi::CAInterface* Instantiate(const char* instanceName, uint32_t numberOfParameters,
                                     const vrtapi::HUVEParameterValue_t* parameterValues) {
        return instantiate(instanceName, numberOfParameters, parameterValues);
    }
    void Release() { release(); }
    // The trace plugin's names for them.
    uint32_t ParameterCount() { return getNumberOfParameters(); }
    vrtapi::HUVEReturn_t DescribeParameters(vrtapi::HUVEParameterInfo_t* parameterInfos) {
        return getParameterInfos(parameterInfos);
    }
    vrtapi::CAInterface* CreateInstance(const char* instanceName, uint32_t numberOfParameters,
                                        const vrtapi::HUVEParameterValue_t* parameterValues) {
        return instantiate(instanceName, numberOfParameters, parameterValues);
    }
    void ReleaseFactory() { release(); }
};

// One plugin instance: "PluginInstance0" revision 0.
class PluginInstance : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "PluginInstance0"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~PluginInstance() override = default;
    // simulation: the plugin interface registry the instances manager builds.
    virtual vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface* simulation) = 0;
    virtual void release() = 0;
    // The instance's full name ("TRACE.name", "REMOTE_CONNECTION.HUVEServer", ...).
    virtual const char* getName() const = 0;
    // The trace plugin's names for the two above.
    void ReleaseInstance() { release(); }
    const char* InstanceName() const { return getName(); }
    // The built-in plugin frame's names for them.
    void Release() { release(); }
    const char* GetName() const { return getName(); }
};

// A plugin instance's run-time parameters: "ParameterInterface0" revision 0.
// Same arguments and results as the debug interface's parameter operations.
class ParameterInterface : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "ParameterInterface0"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~ParameterInterface() override = default;
    virtual vrtapi::HUVEReturn_t getParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                               uint32_t* actualNumOfParams, vrtapi::HUVEParameterInfo_t* params) = 0;
    virtual vrtapi::HUVEReturn_t getParameterInfo(const char* parameterName, vrtapi::HUVEParameterInfo_t* param) = 0;
    virtual vrtapi::HUVEReturn_t getParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                    vrtapi::HUVEParameterValue_t* paramValuesOut) = 0;
    virtual vrtapi::HUVEReturn_t setParameters(uint32_t parameterCount, const vrtapi::HUVEParameterValue_t* parameters,
                                               vrtapi::HUVEFactoryErrorMessage_t* error) = 0;
};

} // namespace v0

namespace v1 {

// "PluginFactory0" revision 1: adds the plugin kind.
class PluginFactory : public v0::PluginFactory {
public:
    static constexpr uint32_t IFREVISION() { return 1; }

    ~PluginFactory() override = default;
    // "TRACE", "REMOTE_CONNECTION", "CPI", ...
    virtual const char* getType() const = 0;
    const char* GetType() const { return getType(); }
    // The built-in plugin frame's name for it.
    const char* GetTypeName() const { return getType(); }
    const char* InstanceNamePrefix() const { return getType(); }
};

} // namespace v1
} // namespace RZO
