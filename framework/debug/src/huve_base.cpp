// Default debug implementation: construction, interfaces, features, parameters
// and the notifications that reach the debuggers.
#include "mfw/huve_base.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "mfw/component.h"
#include "mfw/component_trace.h"
#include "mfw/shuve.h"
#include "mfw/simulation_context.h"

using namespace vrtapi;

namespace mfw {

HUVEReturn_t AccessFuncResultToHuveStatus(AccessFuncResult result) {
    if (result <= HUVE_STATUS_PermissionDenied)
        return result;
    std::fprintf(stderr, "HUVEBase::AccessFuncResultToHuveStatus(): unknown AccessFuncResult value '%d'\n",
                 static_cast<int>(result));
    return HUVE_STATUS_GeneralError;
}

HUVEBase::HUVEBase(const std::string& instanceName, SimulationContext* context) : instanceName_(instanceName) {
    construct(context);
}

HUVEBase::HUVEBase() { construct(nullptr); }

// The table of the object's own interfaces and the reduced view it hands out among them. The
// view goes before the table that lists it.
struct HUVEBase::Interfaces {
    explicit Interfaces(HUVEBase* owner) : registry(owner->instanceName_.c_str()) {}
    void open(HUVEBase* owner, ComponentTrace* trace) {
        shuve.emplace(owner);
        registry.registerInterface("vrtapi.CAInterface", 0, owner);
        registry.registerInterface(HUVE::IFNAME(), 0, owner);
        registry.registerInterface("ComponentTraceInterface1", 2, trace);
        registry.registerInterface("mfw.ComponentTrace", 0, trace);
        registry.registerInterface("vrtapi.SHUVE2", 0, &*shuve);
    }
    CAInterfaceRegistry registry;
    std::optional<SHUVE> shuve;
};

// Everything an operation reaches is made here, so a failure to make it (a mutex the host
// refuses) leaves the construction and never an operation.
void HUVEBase::construct(SimulationContext* context) {
    try {
        debugPorts();
        auto* c = new CallbackObj;
        c->setOwner(this);
        callbacks_.store(c, std::memory_order_release);
        trace_ = std::make_unique<ComponentTrace>();
        trace_->setOwnerInterface(this);
        interfaces_.store(new Interfaces(this), std::memory_order_release);

        setText(features.targetName, "HUVE");
        setText(features.targetVersion, "1.0");
        resetLevelNames = {"Hard reset"};
        features.nrResetLevels = static_cast<uint32_t>(resetLevelNames.size());
        execModeNames = {"Stop", "Run", "Bpt", "Error", "HighLevelStep", "ResetDone"};
        features.nrExecModes = static_cast<uint32_t>(execModeNames.size());

        if (context) {
            if (ComponentBase* engine = context->getSimulationEngine()) {
                if (Port* p = engine->lookupPort("huveExec"))
                    debugPorts().exec.connectTo(*p);
                if (Port* p = engine->lookupPort("simExec"))
                    debugPorts().simExec.connectTo(*p);
            }
        }
        interfaces_.load()->open(this, trace_.get());
    } catch (...) {
        release();
        throw;
    }
}

// Latest made, first released.
void HUVEBase::release() {
    Interfaces* interfaces = interfaces_.exchange(nullptr);
    if (interfaces)
        interfaces->shuve.reset();
    runtimeParameters_.reset();
    delete interfaces;
    trace_.reset();
    registers_.clear();
    groups_.clear();
    groupOrder_.clear();
    compounds_.clear();
    spaces_.clear();
    spaceIndex_.clear();
    parameterInfos_.clear();
    accessors_.clear();
    accessorIndex_.clear();
    delete callbacks_.exchange(nullptr);
    ports_.reset();
}

HUVEBase::Interfaces& HUVEBase::interfaces() { return *interfaces_.load(std::memory_order_acquire); }

HUVEBase::CallbackObj& HUVEBase::callbackObject() { return *callbacks_.load(std::memory_order_acquire); }

vrtapi::CAInterfaceRegistry& HUVEBase::interfaceRegistry() { return interfaces().registry; }

SHUVE& HUVEBase::systemView() { return *interfaces().shuve; }

HUVEBase::DebugPorts& HUVEBase::debugPorts() {
    if (!ports_) {
        ports_ = std::make_unique<DebugPorts>();
        ports_->exec.callbackModeChangeRun.bindImplementation(this, &HUVEBase::callbackModeChangeRun);
        ports_->exec.callbackModeChangeStop.bindImplementation(this, &HUVEBase::callbackModeChangeStop);
        ports_->exec.callbackReset.bindImplementation(this, &HUVEBase::callbackReset);
        ports_->exec.callbackKillInterface.bindImplementation(this, &HUVEBase::callbackKillInterface);
        ports_->exec.callbackMessage.bindImplementation(this, &HUVEBase::callbackMessage);
        ports_->huve.simShutdown.bindImplementation(this, &HUVEBase::simShutdown);
        ports_->huve.huveRefresh.bindImplementation(this, &HUVEBase::huveRefresh);
    }
    return *ports_;
}

HUVEBase::~HUVEBase() { release(); }

// ---- interfaces, features, errors -----------------------------------------------

CAInterface* HUVEBase::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    if (CAInterface* found = interfaces().registry.ObtainInterface(ifName, minRev, actualRev))
        return found;
    if (!ifName)
        return nullptr;
    static const char* const kNewer =
        "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n"
        "You need a newer release of the model to work with this trace plugin.\n";
    if (std::strcmp(ifName, "SystemTraceInterface1") == 0 && minRev > 0)
        std::fprintf(stderr, kNewer, minRev, ifName, 0u);
    else if (std::strcmp(ifName, "ComponentTraceInterface1") == 0 && minRev > 2)
        std::fprintf(stderr, kNewer, minRev, ifName, 2u);
    return nullptr;
}

// The "PC_MEMSPACE" position is kept: every step asks for the features first, so a
// listing that forgot it would always put the step's breakpoint in space 0.
void HUVEBase::spacesCountedStep() {
    if (!spacesCounted_) {
        features.nrMemSpaces = static_cast<uint32_t>(spaces_.size());
        spacesCounted_ = true;
    }
}

HUVEReturn_t HUVEBase::HUVEXfaceGetFeatures(HUVETargetFeatures_t* out) {
    if (!out)
        return HUVE_STATUS_IllegalArgument;
    spacesCountedStep();
    *out = features;
    // Debuggers size their group query from this count; a table that declares groups without
    // setting it would otherwise report none and have every listing refuse it.
    if (out->nrRegisterGroups == 0)
        out->nrRegisterGroups = static_cast<uint32_t>(groups_.size());
    if (!madeUser() || madeUser()->HUVEModifyTargetFeatures.isUnbound())
        return HUVE_STATUS_OK;
    try {
        return madeUser()->HUVEModifyTargetFeatures(out);
    } catch (const std::exception& e) {
        errorText_ = e.what();
    } catch (...) {
        errorText_ = "Unknown exception occurred.";
    }
    return HUVE_STATUS_GeneralError;
}

// A text that does not fit is left pending, so that a reader can ask again with a
// larger buffer and get it whole; it is emptied once it has been handed out whole.
HUVEReturn_t HUVEBase::HUVEXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                         char* errorMessage) {
    if (!actualMessageLength || !errorMessage)
        return HUVE_STATUS_IllegalArgument;
    size_t len = errorText_.size();
    size_t n = len < maxMessageLength ? len : maxMessageLength;
    std::memcpy(errorMessage, errorText_.data(), n);
    if (n < maxMessageLength)
        std::memset(errorMessage + n, 0, maxMessageLength - n);
    *actualMessageLength = static_cast<uint32_t>(n);
    if (len < maxMessageLength)
        errorText_.clear();
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVEXfaceAddCallback(HUVECallbackObj* callback, const uint8_t* enable) {
    return callbackObject().addCallback(callback, enable);
}

HUVEReturn_t HUVEBase::HUVEXfaceRemoveCallback(HUVECallbackObj* callback) {
    return callbackObject().removeCallback(callback);
}

// ---- parameters -------------------------------------------------------------------

void HUVEBase::registerParameterTables(const ParameterAccessEntry* accessors, uint32_t accessorCount,
                                       const HUVEParameterInfo_t* parameters, uint32_t parameterCount) {
    // Each table grows its list once: a component of hundreds of parameters would otherwise
    // copy its list at every doubling and leave each older copy to the heap.
    if (accessors && accessorCount) {
        const std::size_t first = accessors_.size();
        accessors_.insert(accessors_.end(), accessors, accessors + accessorCount);
        for (std::size_t i = first; i < accessors_.size(); ++i) accessorIndex_.emplace(accessors_[i].id, i);
    }
    if (parameters && parameterCount) parameterInfos_.insert(parameterInfos_.end(), parameters, parameters + parameterCount);
}

void HUVEBase::createRuntimeParameters(const SubcomponentInfo& description, const Params& params) {
    if (!runtimeParameters_)
        runtimeParameters_ = std::make_unique<InitialParameterValueStore>();
    try {
        makeInitialParameterEntries(*runtimeParameters_, *this, description, params);
    } catch (...) {
        runtimeParameters_.reset();
        throw;
    }
}

HUVEReturn_t HUVEBase::HUVEGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                         uint32_t* actualNumOfParams, HUVEParameterInfo_t* params) {
    if (!actualNumOfParams || !params)
        return HUVE_STATUS_IllegalArgument;
    if (madeHuve() && !madeHuve()->GetParameters.isUnbound())
        return madeHuve()->GetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params);
    if (parameterInfos_.empty())
        return HUVE_STATUS_CmdNotSupported;
    uint32_t copied = 0;
    for (size_t i = startIndex; i < parameterInfos_.size() && copied < desiredNumOfParams; ++i)
        params[copied++] = parameterInfos_[i];
    *actualNumOfParams = copied;
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVEGetParameterInfo(const char* parameterName, HUVEParameterInfo_t* param) {
    if (!parameterName || !param)
        return HUVE_STATUS_IllegalArgument;
    if (madeHuve() && !madeHuve()->GetParameterInfo.isUnbound())
        return madeHuve()->GetParameterInfo(std::string(parameterName), param);
    if (parameterInfos_.empty())
        return HUVE_STATUS_CmdNotSupported;
    for (const auto& info : parameterInfos_)
        if (std::strcmp(info.name, parameterName) == 0) {
            *param = info;
            return HUVE_STATUS_OK;
        }
    return HUVE_STATUS_GeneralError;
}

HUVEReturn_t HUVEBase::HUVEGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                              HUVEParameterValue_t* values) {
    if (!actualNumOfParamsRead || !values)
        return HUVE_STATUS_IllegalArgument;
    *actualNumOfParamsRead = 0;
    if (madeHuve() && !madeHuve()->GetParameterValues.isUnbound())
        return madeHuve()->GetParameterValues(parameterCount, actualNumOfParamsRead, values);
    for (uint32_t i = 0; i < parameterCount; ++i) {
        HUVEParameterValue_t& v = values[i];
        auto it = accessorIndex_.find(v.parameterID);
        if (it == accessorIndex_.end())
            return HUVE_STATUS_GeneralError;
        const ParameterAccessEntry& e = accessors_[it->second];
        AccessFuncResult r;
        if (v.dataType == HUVE_PARAM_STRING) {
            if (!e.getString)
                return HUVE_STATUS_GeneralError;
            std::string s;
            r = e.getString(v.parameterID, &s);
            if (r == 0)
                setText(v.stringValue, s);
        } else if (v.dataType == HUVE_PARAM_BOOL || v.dataType == HUVE_PARAM_INT) {
            if (!e.getInt)
                return HUVE_STATUS_GeneralError;
            int64_t value = v.intValue;
            r = e.getInt(v.parameterID, &value);
            if (r == 0)
                v.intValue = value;
        } else {
            return HUVE_STATUS_GeneralError;
        }
        if (r != 0)
            return AccessFuncResultToHuveStatus(r);
        ++*actualNumOfParamsRead;
    }
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVESetParameters(uint32_t parameterCount, const HUVEParameterValue_t* parameters,
                                         HUVEFactoryErrorMessage_t* error) {
    if (!error)
        return HUVE_STATUS_IllegalArgument;
    *error = HUVEFactoryErrorMessage_t(0, 0xFFFFFFFFu, "", HUVEFACT_SEVERITY_OK);
    if (parameterCount == 0)
        return HUVE_STATUS_OK;
    if (!parameters) {
        error->errorCode = HUVEFACT_ERROR_INVALID_ARGUMENT;
        setText(error->message, "Argument 'params' must not be NULL");
        return HUVE_STATUS_IllegalArgument;
    }
    const HUVEReturn_t status = setParametersDirect(parameterCount, parameters, error);
    if (status != HUVE_STATUS_OK)
        return status;
    refreshCallbacks(HUVE_REFRESH_PARAMETERS);
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::setParametersDirect(uint32_t parameterCount, const HUVEParameterValue_t* parameters,
                                           HUVEFactoryErrorMessage_t* error) {
    if (madeHuve() && !madeHuve()->SetParameters.isUnbound())
        return madeHuve()->SetParameters(parameterCount, const_cast<HUVEParameterValue_t*>(parameters), error);
    for (uint32_t i = 0; i < parameterCount; ++i) {
        const HUVEParameterValue_t& v = parameters[i];
        auto it = accessorIndex_.find(v.parameterID);
        if (it == accessorIndex_.end()) {
            error->errorCode = HUVEFACT_ERROR_INVALID_PARAMETER_ID;
            char text[512];
            std::snprintf(text, sizeof text,
                          "Invalid parameter ID %d (note that the parameter IDs reported by "
                          "HUVEFactory::GetParameters()                          can not be used for "
                          "HUVE::HUVESetParameters(), instead the ones reported by HUVE::HUVEGetparameters()"
                          "                          of the same HUVE interface must be used)\n",
                          static_cast<int>(v.parameterID));
            setText(error->message, text);
            return HUVE_STATUS_GeneralError;
        }
        const ParameterAccessEntry& e = accessors_[it->second];
        AccessFuncResult r;
        if (v.dataType == HUVE_PARAM_STRING) {
            if (!e.setString)
                return HUVE_STATUS_GeneralError;
            r = e.setString(v.parameterID, getText(v.stringValue));
        } else if (v.dataType == HUVE_PARAM_BOOL || v.dataType == HUVE_PARAM_INT) {
            if (!e.setInt)
                return HUVE_STATUS_GeneralError;
            r = e.setInt(v.parameterID, v.intValue);
        } else {
            return HUVE_STATUS_GeneralError;
        }
        if (r != 0)
            return AccessFuncResultToHuveStatus(r);
    }
    return HUVE_STATUS_OK;
}

// ---- not offered ---------------------------------------------------------------------------

HUVEReturn_t HUVEBase::HUVEGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) {
    return HUVE_STATUS_CmdNotSupported;
}
HUVEReturn_t HUVEBase::HUVEGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) {
    return HUVE_STATUS_CmdNotSupported;
}
HUVEReturn_t HUVEBase::HUVEGetCacheInfo(uint32_t, HUVECacheInfo_t*) { return HUVE_STATUS_CmdNotSupported; }
HUVEReturn_t HUVEBase::HUVECacheRead(HUVEAddr_t, uint32_t, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint32_t*,
                                     uint8_t) {
    return HUVE_STATUS_CmdNotSupported;
}
HUVEReturn_t HUVEBase::HUVECacheWrite(HUVEAddr_t, uint32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                                      const uint8_t*, uint32_t*, uint8_t) {
    return HUVE_STATUS_CmdNotSupported;
}

HUVEDisassembler* HUVEBase::HUVEGetDisassembler() {
    if (madeUser() && !madeUser()->HUVEGetDisassembler.isUnbound())
        return madeUser()->HUVEGetDisassembler();
    return nullptr;
}

} // namespace mfw
