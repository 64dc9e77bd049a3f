// A plugin instance's "ParameterInterface0" as a debug interface, so that
// plugins can be listed among the debug targets.
#pragma once

#include "mfw/shuve.h"
#include "rzo/plugin_interfaces.h"
#include "vrtapi/ca_interface_registry.h"

// Lets a plugin's run-time parameters be reached through the debug interface. It overrides
// ObtainInterface and the four parameter operations, while the remaining debug operations come
// from HUVEAllUnsupported. The interface given to the constructor is kept as a plain pointer, so
// it has to outlive the adapter.
class ParameterIFtoHUVE2Adapter : public HUVEAllUnsupported {
public:
    // parameters: not null, not owned, never released here.
    explicit ParameterIFtoHUVE2Adapter(RZO::v0::ParameterInterface* parameters);
    ~ParameterIFtoHUVE2Adapter() override = default;

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    // The parameter operations take the same arguments as those of ParameterInterface, so no
    // record has to be converted between the two.
    vrtapi::HUVEReturn_t HUVEGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, vrtapi::HUVEParameterInfo_t* params) override;
    vrtapi::HUVEReturn_t HUVEGetParameterInfo(const char* parameterName, vrtapi::HUVEParameterInfo_t* param) override;
    vrtapi::HUVEReturn_t HUVEGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                vrtapi::HUVEParameterValue_t* paramValuesOut) override;
    vrtapi::HUVEReturn_t HUVESetParameters(uint32_t parameterCount, const vrtapi::HUVEParameterValue_t* parameters,
                                           vrtapi::HUVEFactoryErrorMessage_t* error) override;

private:
    RZO::v0::ParameterInterface* parameters_;
    vrtapi::CAInterfaceRegistry registry_{"ParameterIFtoHUVE2Adapter"};
};
