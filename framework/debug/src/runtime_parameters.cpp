// Run-time parameters of a hand-written component, served to its debug interface.
#include "mfw/runtime_parameters.h"

#include <cstring>

#include "mfw/component.h"
#include "mfw/huve_parameters.h"
#include "mfw/text.h"

using namespace vrtapi;

namespace mfw {

namespace {

void fillError(HUVEFactoryErrorMessage_t* error, uint32_t code, uint32_t id, const char* message) {
    *error = HUVEFactoryErrorMessage_t(code, id, message, HUVEFACT_SEVERITY_ERROR);
}

} // namespace

ComponentRuntimeParameters::ComponentRuntimeParameters(const SubcomponentInfo& descriptions,
                                                       const Params& parameterValues, HUVEProtocol* peerPort,
                                                       Component* owner)
    : owner_(owner) {
    for (uint32_t i = 0; descriptions.parameterInfos && i < descriptions.parameterCount; ++i) {
        const HUVEParameterInfo_t& p = descriptions.parameterInfos[i];
        (std::strcmp(p.description, "null") == 0 ? hidden_ : visible_).push_back(p);
    }
    values_ = parameterValues;
    port_.GetParameters.bindImplementation(this, &ComponentRuntimeParameters::getParameters);
    port_.GetParameterInfo.bindImplementation(this, &ComponentRuntimeParameters::getParameterInfo);
    port_.GetParameterValues.bindImplementation(this, &ComponentRuntimeParameters::getParameterValues);
    port_.SetParameters.bindImplementation(this, &ComponentRuntimeParameters::setParameters);
    if (peerPort)
        peerPort->connectTo(port_);
}

ComponentRuntimeParameters::~ComponentRuntimeParameters() = default;

void ComponentRuntimeParameters::warn(const std::string& text) {
    if (owner_)
        owner_->printMessage(0, "%s", text.c_str());
}

const HUVEParameterInfo_t* ComponentRuntimeParameters::findParameterInfo(uint32_t id) const {
    for (const auto& p : visible_)
        if (p.id == id)
            return &p;
    return nullptr;
}

void ComponentRuntimeParameters::applyParameters() {
    const std::string owner = owner_ ? owner_->getHierarchicalName() : std::string();
    for (const HUVEParameterInfo_t& p : visible_) {
        if (!p.isRunTime)
            continue;
        std::string text;
        auto it = values_.find(p.name);
        if (it == values_.end())
            warn(owner + ": internal error: parameter '" + p.name +
                 "' not found (runtime parameters will not be properly initialized from init-time params)\n");
        else
            text = it->second;
        HUVEFactoryErrorMessage_t error(0, 0xFFFFFFFFu, "", 0);
        if (!checkParameterText(p, text, &error)) {
            warn(owner + ": '" + p.name + "': " + getText(error.message) + "\n");
            continue;
        }
        if (!setRuntimeParameter(p.name, instantiationInteger(p.dataType, text), text))
            warn(owner + ": '" + p.name + "': error while setting parameter\n");
    }
}

HUVEReturn_t ComponentRuntimeParameters::getParameters(unsigned int startIndex, unsigned int desired,
                                                       unsigned int* actual, HUVEParameterInfo_t* params) {
    if (startIndex > visible_.size())
        return HUVE_STATUS_IllegalArgument;
    if (!actual || !params)
        return HUVE_STATUS_IllegalArgument;
    unsigned int n = 0;
    for (size_t i = startIndex; i < visible_.size() && n < desired; ++i)
        params[n++] = visible_[i];
    *actual = n;
    return HUVE_STATUS_OK;
}

HUVEReturn_t ComponentRuntimeParameters::getParameterInfo(const std::string& name, HUVEParameterInfo_t* param) {
    if (!param)
        return HUVE_STATUS_IllegalArgument;
    for (const auto* list : {&visible_, &hidden_})
        for (const auto& p : *list)
            if (name == p.name) {
                *param = p;
                return HUVE_STATUS_OK;
            }
    return HUVE_STATUS_IllegalArgument;
}

HUVEReturn_t ComponentRuntimeParameters::getParameterValues(unsigned int count, unsigned int* actual,
                                                            HUVEParameterValue_t* values) {
    if (!actual || !values)
        return HUVE_STATUS_IllegalArgument;
    *actual = 0;
    for (unsigned int i = 0; i < count; ++i) {
        HUVEParameterValue_t& v = values[i];
        const HUVEParameterInfo_t* p = findParameterInfo(v.parameterID);
        if (!p)
            return HUVE_STATUS_IllegalArgument;
        v.dataType = p->dataType;
        v.intValue = 0;
        setText(v.stringValue, "");
        if (!p->isRunTime) {
            auto it = values_.find(p->name);
            if (it == values_.end())
                return HUVE_STATUS_IllegalArgument;
            if (p->dataType == HUVE_PARAM_STRING)
                setText(v.stringValue, it->second);
            else
                v.intValue = instantiationInteger(p->dataType, it->second);
        } else {
            int64_t value = 0;
            std::string text;
            if (!getRuntimeParameter(p->name, value, text))
                return HUVE_STATUS_IllegalArgument;
            v.intValue = value;
            setText(v.stringValue, text);
        }
        ++*actual;
    }
    return HUVE_STATUS_OK;
}

HUVEReturn_t ComponentRuntimeParameters::setParameters(unsigned int count, HUVEParameterValue_t* values,
                                                       HUVEFactoryErrorMessage_t* error) {
    if (!values || !error)
        return HUVE_STATUS_IllegalArgument;
    for (unsigned int i = 0; i < count; ++i) {
        const HUVEParameterValue_t& v = values[i];
        const HUVEParameterInfo_t* p = findParameterInfo(v.parameterID);
        if (!p) {
            fillError(error, 10, v.parameterID, "unknown parameter ID");
            return HUVE_STATUS_IllegalArgument;
        }
        if (!p->isRunTime) {
            fillError(error, 11, v.parameterID, "cannot set init-time parameter");
            return HUVE_STATUS_IllegalArgument;
        }
        if (!checkParameterValue(*p, v, error))
            return HUVE_STATUS_IllegalArgument;
        if (!setRuntimeParameter(p->name, v.intValue, getText(v.stringValue))) {
            fillError(error, 11, v.parameterID, "error while setting parameter");
            return HUVE_STATUS_IllegalArgument;
        }
    }
    return HUVE_STATUS_OK;
}

} // namespace mfw
