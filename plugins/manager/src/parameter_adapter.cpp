#include "mfw/parameter_adapter.h"

ParameterIFtoHUVE2Adapter::ParameterIFtoHUVE2Adapter(RZO::v0::ParameterInterface* parameters)
    : parameters_(parameters) {
    registry_.enableRevisionDiagnostics("You need a newer release of the model to work with this plugin.\n");
    registry_.registerInterface("vrtapi.HUVE2", 0, this);
}

vrtapi::CAInterface* ParameterIFtoHUVE2Adapter::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name || !*name)
        return nullptr;
    return registry_.ObtainInterface(name, minRev, revOut);
}

vrtapi::HUVEReturn_t ParameterIFtoHUVE2Adapter::HUVEGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                                                 uint32_t* actualNumOfParams,
                                                                 vrtapi::HUVEParameterInfo_t* params) {
    return parameters_->getParameters(startIndex, desiredNumOfParams, actualNumOfParams, params);
}

vrtapi::HUVEReturn_t ParameterIFtoHUVE2Adapter::HUVEGetParameterInfo(const char* parameterName,
                                                                    vrtapi::HUVEParameterInfo_t* param) {
    return parameters_->getParameterInfo(parameterName, param);
}

vrtapi::HUVEReturn_t ParameterIFtoHUVE2Adapter::HUVEGetParameterValues(uint32_t parameterCount,
                                                                      uint32_t* actualNumOfParamsRead,
                                                                      vrtapi::HUVEParameterValue_t* paramValuesOut) {
    return parameters_->getParameterValues(parameterCount, actualNumOfParamsRead, paramValuesOut);
}

vrtapi::HUVEReturn_t ParameterIFtoHUVE2Adapter::HUVESetParameters(uint32_t parameterCount,
                                                                 const vrtapi::HUVEParameterValue_t* parameters,
                                                                 vrtapi::HUVEFactoryErrorMessage_t* error) {
    return parameters_->setParameters(parameterCount, parameters, error);
}
