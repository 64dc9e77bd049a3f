// The run-time parameter table of a hand-written component: answers its debug
// interface's parameter calls from the component's descriptions and instantiation
// values, routes changes of run-time parameters to the derived class, and pushes
// the instantiation values of the run-time parameters into the component once.
// Implemented in vp_debug, beside the parameter checks it uses.
#pragma once

#include "mfw/exec_protocols.h"
#include "mfw/factory.h"
#include "mfw/parameters.h"

#include "vrtapi/huve_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mfw {

class Component;

class ComponentRuntimeParameters {
public:
    // Descriptions whose text is exactly "null" are hidden (found by name only).
    // `peerPort` is the component debug interface's port; it is connected to this
    // object's port, whose four parameter behaviours this object implements.
    ComponentRuntimeParameters(const SubcomponentInfo& descriptions, const Params& parameterValues,
                               HUVEProtocol* peerPort, Component* owner);
    virtual ~ComponentRuntimeParameters();
    ComponentRuntimeParameters(const ComponentRuntimeParameters&) = delete;
    ComponentRuntimeParameters& operator=(const ComponentRuntimeParameters&) = delete;

    // True when the parameter's current value was delivered.
    virtual bool getRuntimeParameter(const std::string& name, int64_t& intValue, std::string& text) = 0;
    // True when the component accepted the value.
    virtual bool setRuntimeParameter(const std::string& name, int64_t intValue, const std::string& text) = 0;

    // Called once by the creator after the derived object is built. Never stops early:
    // every problem is a warning through the owner and the rest are still applied.
    void applyParameters();

    vrtapi::HUVEReturn_t getParameters(unsigned int startIndex, unsigned int desiredNumOfParams,
                                       unsigned int* actualNumOfParams, vrtapi::HUVEParameterInfo_t* params);
    vrtapi::HUVEReturn_t getParameterInfo(const std::string& parameterName, vrtapi::HUVEParameterInfo_t* param);
    vrtapi::HUVEReturn_t getParameterValues(unsigned int parameterCount, unsigned int* actualNumOfParamsRead,
                                            vrtapi::HUVEParameterValue_t* paramValuesOut);
    vrtapi::HUVEReturn_t setParameters(unsigned int parameterCount, vrtapi::HUVEParameterValue_t* parameters,
                                       vrtapi::HUVEFactoryErrorMessage_t* error);

    // The visible description with that id, or null.
    const vrtapi::HUVEParameterInfo_t* findParameterInfo(uint32_t id) const;

    const std::vector<vrtapi::HUVEParameterInfo_t>& visibleDescriptions() const { return visible_; }
    const std::vector<vrtapi::HUVEParameterInfo_t>& hiddenDescriptions() const { return hidden_; }
    HUVEProtocol& port() { return port_; }

private:
    void warn(const std::string& text);

    HUVEProtocol port_;
    Component* owner_;
    Params values_;
    std::vector<vrtapi::HUVEParameterInfo_t> visible_;
    std::vector<vrtapi::HUVEParameterInfo_t> hidden_;
};

} // namespace mfw
