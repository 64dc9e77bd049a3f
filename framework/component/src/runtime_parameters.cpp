#include "mfw/runtime_parameters.h"

#include "mfw/scheduler_access.h"

#include <cstdio>
#include <cstring>

namespace mfw {

using namespace vrtapi;

ComponentRuntimeParameters::ComponentRuntimeParameters(const SubcomponentInfo& description, const Params& params,
                                                       HUVEProtocol* debugPort,
                                                       ComponentWithSchedulerAccess* component)
    : component_(component), params_(params) {
    for (uint32_t i = 0; description.parameterInfos && i < description.parameterCount; ++i) {
        const HUVEParameterInfo_t& p = description.parameterInfos[i];
        (std::strcmp(p.description, "null") == 0 ? hidden_ : published_).push_back(p);
    }
    port_.GetParameters.bindImplementation(this, &ComponentRuntimeParameters::GetParameters);
    port_.GetParameterInfo.bindImplementation(this, &ComponentRuntimeParameters::GetParameterInfo);
    port_.GetParameterValues.bindImplementation(this, &ComponentRuntimeParameters::GetParameterValues);
    port_.SetParameters.bindImplementation(this, &ComponentRuntimeParameters::SetParameters);
    // The debug side calls; the table implements.
    if (debugPort) debugPort->connectTo(port_);
}

ComponentRuntimeParameters::~ComponentRuntimeParameters() = default;

void ComponentRuntimeParameters::report(int severity, const std::string& text) {
    if (component_)
        component_->message(text, severity);
    else
        std::fputs(text.c_str(), stdout);
}

const HUVEParameterInfo_t* ComponentRuntimeParameters::findById(uint32_t id) const {
    for (const auto* list : {&published_, &hidden_})
        for (const auto& p : *list)
            if (p.id == id) return &p;
    return nullptr;
}

const HUVEParameterInfo_t* ComponentRuntimeParameters::findByName(const std::string& name) const {
    for (const auto* list : {&published_, &hidden_})
        for (const auto& p : *list)
            if (name == p.name) return &p;
    return nullptr;
}

bool ComponentRuntimeParameters::setFromValue(const HUVEParameterInfo_t& info, const HUVEParameterValue_t& value,
                                              std::string* why) {
    int64_t v = value.intValue;
    if (info.dataType == HUVE_PARAM_STRING) {
        if (why) *why = "string parameters cannot be set at run time";
        return false;
    }
    if (info.dataType == HUVE_PARAM_INT && info.maxValue >= info.minValue && (v < info.minValue || v > info.maxValue)) {
        if (why) *why = "value out of range";
        return false;
    }
    if (info.dataType == HUVE_PARAM_BOOL) v = v ? 1 : 0;
    if (!setParameter(info.name, v)) {
        if (why) *why = "the component refused the value";
        return false;
    }
    return true;
}

void ComponentRuntimeParameters::applyParameters() {
    std::string instance = component_ ? component_->getHierarchicalName() : std::string();
    for (const HUVEParameterInfo_t& p : published_) {
        if (!p.isRunTime) continue;
        HUVEParameterValue_t value(p.id, p.dataType, p.defaultValue, p.defaultString);
        std::string text;
        ParameterEntry entry(params_, p.name);
        if (!entry.getString(text)) {
            report(0, instance + ": internal error: parameter '" + p.name +
                          "' not found (runtime parameters will not be properly initialized from init-time params)\n");
        } else if (p.dataType == HUVE_PARAM_BOOL) {
            value.intValue = entry.toBool() ? 1 : 0;
        } else {
            value.intValue = entry.toInt64();
        }
        if (!setFromValue(p, value, nullptr))
            report(0, instance + ": '" + p.name + "': error while setting parameter\n");
    }
}

HUVEReturn_t ComponentRuntimeParameters::GetParameters(unsigned int start, unsigned int desired, unsigned int* actual,
                                                       HUVEParameterInfo_t* out) {
    if (!actual || (desired && !out)) return HUVE_STATUS_IllegalArgument;
    unsigned int n = 0;
    for (std::size_t i = start; i < published_.size() && n < desired; ++i) out[n++] = published_[i];
    *actual = n;
    return HUVE_STATUS_OK;
}

HUVEReturn_t ComponentRuntimeParameters::GetParameterInfo(const std::string& name, HUVEParameterInfo_t* out) {
    if (!out) return HUVE_STATUS_IllegalArgument;
    const HUVEParameterInfo_t* p = findByName(name);
    if (!p) return HUVE_STATUS_IllegalArgument;
    *out = *p;
    return HUVE_STATUS_OK;
}

HUVEReturn_t ComponentRuntimeParameters::GetParameterValues(unsigned int count, unsigned int* actual,
                                                            HUVEParameterValue_t* values) {
    if (!actual || (count && !values)) return HUVE_STATUS_IllegalArgument;
    unsigned int n = 0;
    for (unsigned int i = 0; i < count; ++i, ++n) {
        const HUVEParameterInfo_t* p = findById(values[i].parameterID);
        if (!p) break;
        values[i].dataType = p->dataType;
        int64_t v = 0;
        if (p->isRunTime && getParameter(p->name, &v)) {
            values[i].intValue = v;
        } else {
            ParameterEntry entry(params_, p->name);
            std::string text = p->defaultString;
            if (p->dataType == HUVE_PARAM_STRING) {
                entry.getString(text);
                setText(values[i].stringValue, text);
            } else {
                values[i].intValue = entry.present() ? (p->dataType == HUVE_PARAM_BOOL ? entry.toBool() : entry.toInt64())
                                                     : p->defaultValue;
            }
        }
    }
    *actual = n;
    return n == count ? HUVE_STATUS_OK : HUVE_STATUS_IllegalArgument;
}

HUVEReturn_t ComponentRuntimeParameters::SetParameters(unsigned int count, HUVEParameterValue_t* values,
                                                       HUVEFactoryErrorMessage_t* error) {
    if (count && !values) return HUVE_STATUS_IllegalArgument;
    for (unsigned int i = 0; i < count; ++i) {
        const HUVEParameterInfo_t* p = findById(values[i].parameterID);
        std::string why;
        uint32_t code = HUVEFACT_ERROR_OK;
        if (!p) {
            code = HUVEFACT_ERROR_INVALID_PARAMETER_ID;
            why = "unknown parameter id";
        } else if (!p->isRunTime) {
            code = HUVEFACT_ERROR_INVALID_VALUE;
            why = std::string("parameter '") + p->name + "' can only be set at instantiation";
        } else if (values[i].dataType != p->dataType) {
            code = HUVEFACT_ERROR_TYPE_MISMATCH;
            why = std::string("parameter '") + p->name + "': type mismatch";
        } else if (!setFromValue(*p, values[i], &why)) {
            code = why == "value out of range" ? HUVEFACT_ERROR_VALUE_OUT_OF_RANGE : HUVEFACT_ERROR_INVALID_VALUE;
            why = std::string("parameter '") + p->name + "': " + why;
        }
        if (code != HUVEFACT_ERROR_OK) {
            if (error) *error = HUVEFactoryErrorMessage_t(code, values[i].parameterID, why.c_str(), HUVEFACT_SEVERITY_ERROR);
            return HUVE_STATUS_IllegalArgument;
        }
    }
    return HUVE_STATUS_OK;
}

} // namespace mfw
