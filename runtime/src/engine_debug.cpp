// Debug mode of the engine: its switches, the callback objects (and call loggers) on every
// target, the bridge that publishes the targets as debug-server instances, and the delegates
// the debug server's simulation and checkpoint services call.
#include "engine_impl.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "dbgsrv/oniv_error.h"
#include "huvelog/huve_logger.h"
#include "mfw/huve_oniv_adapter.h"
#include "vdl/checkpoint_stream.h"
#include "vdl/huve_callback_obj.h"
#include "vqm/environment.h"

namespace vdl {

namespace {
// Takes the engine into debug mode and out of it. The enable functions only set flags in Impl;
// later createHuveLoggers() puts optional loggers in front of the targets, initDebug() attaches a
// callback object to them, createTargetBridge() publishes them to the debug server and
// startDebug() marks debugging as started. endDebug() takes down callbacks, breakpoints and
// bridge, in that order. Debugging has to be enabled before the engine is initialized, and the
// target tables are read under targetMutex. The last two functions translate parameter values and
// descriptions between the debug server's form and the engine's.
const char* yesNo(bool b) { return b ? "true" : "false"; }

// Checkpoint files of an instance "component.X" are those --save and --restore use for X.
std::unique_ptr<cp::StreamInterface> openTargetStreams(const std::string& directory, const std::string& instance) {
    static const std::string kPrefix = "component.";
    // "component.board.cpu0" gives "board.cpu0", while "board.cpu0" stays as it is. A name shorter
    // than the prefix just compares unequal.
    const std::string name = instance.compare(0, kPrefix.size(), kPrefix) == 0 ? instance.substr(kPrefix.size()) : instance;
    std::unique_ptr<VDLStreamInterface> s(new VDLStreamInterface(directory, name));
    // Null tells the caller that there are no usable streams; the unusable object is freed on
    // return.
    if (!s->isUsable()) return nullptr;
    return s;
}
} // namespace

// ---- switches

void SimulationEngine::enableDebug(bool huveServer, bool runSimulation, bool debugOnly) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "enableDebug(huveServer=%s, runSimulation=%s, debugOnly=%s)", yesNo(huveServer),
                     yesNo(runSimulation), yesNo(debugOnly));
    // Recorded in every case, even when debugging itself ends up off.
    d.runSimulation = runSimulation;
    if (huveServer) {
        // Debugging can be turned on only before initialization. A later call sets both flags to
        // false, even if an earlier call had set them.
        d.debugEnabled = !d.initialized;
        d.startHuveServer = !d.initialized;
    } else if (debugOnly || VQMEnvironmentVariables::is_env_present("VQM_ALLOW_DEBUG_PLUGIN")) {
        // Debugging without the server. The environment variable alone is enough to get here, even
        // if the caller passed false for both huveServer and debugOnly.
        d.debugEnabled = !d.initialized;
        d.startHuveServer = false;
    } else {
        d.debugEnabled = false;
        d.startHuveServer = false;
    }
}

void SimulationEngine::enableDebug(bool startHuveServer) {
    // Passes the stored runSimulation back, so that setting does not change. With debugOnly true,
    // a false argument turns off just the server: the branch that disables debugging is not
    // reached.
    enableDebug(startHuveServer, impl_->runSimulation, true);
}

void SimulationEngine::enableLogging(bool on) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "enableLogging(%s)", yesNo(on));
    if (on) {
        VQMEnvironmentVariables::set_env_nonempty("MFW_ENABLE_HUVE_LOG", "1");
        d.huveLogEnabled = true;
    } else {
        // Switching off does not remove the variable; the flag follows its presence. Logging asked
        // for through the environment therefore stays on.
        d.huveLogEnabled = VQMEnvironmentVariables::is_env_present("MFW_ENABLE_HUVE_LOG");
    }
}

bool SimulationEngine::isHuveServerRequested() const { return impl_->startHuveServer; }

bool SimulationEngine::isLoggingEnabled() const { return impl_->huveLogEnabled; }

void SimulationEngine::printPortNumber(bool on) {
    VDL_ENGINE_TRACE(0, "printPortNumber(%s)", yesNo(on));
    // False is no undo: variables set by an earlier call stay set.
    if (!on) return;
    VQMEnvironmentVariables::set_env_nonempty("SERVER_HUVE_PRINT_PORT", "1");
    VQMEnvironmentVariables::set_env_nonempty("ONIV_PRINT_PORT_NUMBER", "1");
}

bool SimulationEngine::hasTarget(const std::string& instanceName) const {
    std::lock_guard<std::recursive_mutex> lock(impl_->targetMutex);
    return impl_->targetsByName.count(instanceName) != 0;
}

// Looks in the map of interfaces, whereas hasTarget() looks in the map of target infos, so the two
// can answer differently for one name.
bool SimulationEngine::holdsTargetInterface(const std::string& instanceName) const {
    std::lock_guard<std::recursive_mutex> lock(impl_->targetMutex);
    return impl_->targetInterfaces.count(instanceName) != 0;
}

// ---- the debug life cycle

void SimulationEngine::createTargetBridge() {
    Impl& d = *impl_;
    // Repeated calls do nothing until endDebug() drops the bridge, so breakpoints are not added
    // twice to one bridge.
    if (d.onivTargetBridge) return;
    std::unique_ptr<mfw::HUVEOnivAdapterManager> bridge(new mfw::HUVEOnivAdapterManager);
    try {
        bridge->createAdapters(&d.interfaceRegistry, openTargetStreams);
    } catch (const oniv::r0master::OnivErrorException& e) {
        // A failure is reported but does not end the function: the bridge is kept with whatever
        // was created before the exception.
        current_report_handler()->error("create debug-server instances failed", kEngineFile, 0, "%s",
                                        oniv::errorCodeName(e.getErrorCode()).c_str());
    }
    d.onivTargetBridge = std::move(bridge);
    // Has to follow the assignment above, since the breakpoints work through the instances of the
    // stored bridge.
    addTargetBreakpoints();
}

mfw::HUVEOnivAdapterManager* SimulationEngine::getTargetBridge() const { return impl_->onivTargetBridge.get(); }

void SimulationEngine::createHuveLoggers() {
    Impl& d = *impl_;
    if (!d.huveLogEnabled) return;
    std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
    for (const auto& kv : d.targetInterfaces) {
        // Targets that already have a logger are skipped, so the function can be called again to
        // pick up newly registered ones.
        if (d.huveLoggerOf.count(kv.first)) continue;
        vrtapi::HUVE* huve = handedDebugInterface(kv.second);
        if (!huve) continue;
        // One logger per target, shared with the remote server.
        HUVE2Logger::HUVELogger* logger = HUVE2Logger::HUVELogger::find("HUVElog-" + kv.first);
        if (!logger) {
            // Only loggers made here are owned by huveLoggers; one returned by find() belongs to
            // someone else and is merely entered in huveLoggerOf.
            d.huveLoggers.emplace_back(new HUVE2Logger::HUVELogger(huve, "HUVElog-" + kv.first, std::string()));
            logger = d.huveLoggers.back().get();
        }
        d.huveLoggerOf[kv.first] = logger;
    }
}

void SimulationEngine::initDebug() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "initDebug(): m_debugEnabled=%s", yesNo(d.debugEnabled));
    std::map<std::string, vrtapi::CAInterface*> targets;
    {
        std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
        // Works on a copy so that targetMutex is not held while the loop below calls into the
        // targets.
        targets = d.targetInterfaces;
    }
    createHuveLoggers(); // for a target registered since the plugins were
    // One byte per callback kind, zero meaning off; only string callbacks are requested.
    uint8_t enable[vrtapi::HUVE_CB_Count] = {};
    enable[vrtapi::HUVE_CB_String] = 1;
    for (const auto& kv : targets) {
        const std::string& name = kv.first;
        auto* huve = kv.second ? static_cast<vrtapi::HUVE*>(kv.second->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr))
                               : nullptr;
        // The first failure ends the whole loop. With targets a, b and c and a failure at b, a
        // keeps its callback and c never gets one.
        if (!huve) {
            current_report_handler()->error("add callback failed", kEngineFile, 0, "'%s'", name.c_str());
            return;
        }
        if (d.huveLogEnabled) {
            std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
            auto logger = d.huveLoggerOf.find(name);
            // With logging on, the callback is registered through the logger, so this call passes
            // through it like others made on the target.
            if (logger != d.huveLoggerOf.end()) huve = logger->second;
        }
        // Stored before registration, since the target is given the raw address. The vector holds
        // pointers, so its growth does not move the objects.
        d.huveCallbackObjects.emplace_back(new HUVECallbackObj(this, huve, name));
        const vrtapi::HUVEReturn_t rc = huve->HUVEXfaceAddCallback(d.huveCallbackObjects.back().get(), enable);
        // A target that does not support callbacks is no error; the loop goes on with the next
        // one.
        if (rc != vrtapi::HUVE_STATUS_OK && rc != vrtapi::HUVE_STATUS_CmdNotSupported) {
            current_report_handler()->error("add callback failed", kEngineFile, 0, "'%s'", name.c_str());
            return;
        }
    }
}

void SimulationEngine::startDebug() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "startDebug(): m_debugEnabled=%s", yesNo(d.debugEnabled));
    {
        // debugStarted is guarded by the queue's mutex; the block releases it before
        // processDebug() may run.
        mfw::MutexLock lock(d.onivQueueMutex);
        d.debugStarted = true;
    }
    // Without marshalling every call runs on its caller's thread from now on.
    if (!d.marshallingEnabled)
        processDebug();
    // Nothing is started here: the block only logs a message and adds a usage record.
    if (d.startHuveServer) {
        current_report_handler()->info(d.name.c_str(), kEngineFile, 0, "%s", "HUVE Debug Server started for QEV Models...");
        trackData("DebugServer", "HUVE");
    }
}

void SimulationEngine::endDebug() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "endDebug(): m_debugEnabled=%s", yesNo(d.debugEnabled));
    // exchange() returns the old value, so the callback is removed once even if endDebug() runs
    // again or on two threads. Without a scheduler the flag is left untouched.
    if (d.scheduler && !d.schedulerCallbackWithdrawn.exchange(true))
        d.scheduler->removeCallback(&d.schedulerCallback);
    processDebug(true);
    // Callback objects leave the targets the engine still holds before they go (one unregistered
    // since may be gone); the loggers in front of the targets stay until the plugins, which may
    // serve the targets through them, are released.
    for (auto& cb : d.huveCallbackObjects) cb->detach();
    d.huveCallbackObjects.clear();
    // Breakpoints go before the bridge because they work through its instances.
    d.targetBreakpoints.clear();
    d.onivTargetBridge.reset();
}

// ---- delegates of the debug server's services

uint32_t SimulationEngine::setParameterFromDebugValue(const std::string& name, const oniv::OnivValue& value) {
    using oniv::OnivValue;
    std::string text;
    switch (value.kind) {
    case OnivValue::String:
        text = value.bytes;
        break;
    case OnivValue::NumberU64:
    case OnivValue::NumberS64:
        text = std::to_string(value.number);
        break;
    // A number may also come as an array of one element: [42] becomes "42", while [] and [1, 2]
    // are refused with a size error.
    case OnivValue::Array: {
        uint64_t count = 0;
        const uint64_t* words = value.getU64JsonDataForObjectOrArray(count);
        std::vector<uint64_t> data;
        oniv::r0master::OnivU64JsonReader reader(words, words + count);
        reader.readU64Array(data);
        if (data.size() != 1) return oniv::E_data_size_error;
        text = std::to_string(data[0]);
        break;
    }
    // Other kinds are refused here, before setParameter() is called.
    default:
        return oniv::E_type_mismatch;
    }
    // A write the engine refused (no such parameter, a value the model does not take) is the
    // client's error: answered as a success, the client would instantiate without its value.
    return setParameter(name, text) ? 0 : oniv::E_unsupported_argument_value;
}

void SimulationEngine::getDebugParameterInfos(std::vector<oniv::ResourceInfo>& list) {
    const std::vector<vrtapi::HUVEParameterInfo_t> infos = getParameterInfos();
    // Replaces whatever the caller's list held, with one entry per parameter in the same order, so
    // index i fits both lists.
    list.assign(infos.size(), oniv::ResourceInfo());
    for (size_t i = 0; i < infos.size(); ++i) {
        const vrtapi::HUVEParameterInfo_t& p = infos[i];
        oniv::ResourceInfo& r = list[i];
        r.name = vrtapi::getText(p.name);
        r.description = vrtapi::getText(p.description);
        r.format.clear();
        switch (p.dataType) {
        case vrtapi::HUVE_PARAM_STRING:
            r.hasParameterInfo = true;
            r.type = "string";
            r.bitWidth = 0;
            r.parameterInfo.defaultString = vrtapi::getText(p.defaultString);
            break;
        // A bool is described as a one-bit number whose values 0 and 1 carry the names "false" and
        // "true".
        case vrtapi::HUVE_PARAM_BOOL:
            r.hasParameterInfo = true;
            r.type = "numeric";
            r.bitWidth = 1;
            r.enums.push_back({oniv::OnivValue::u(0), "false", ""});
            r.enums.push_back({oniv::OnivValue::u(1), "true", ""});
            r.parameterInfo.defaultData = {uint64_t(p.defaultValue)};
            r.parameterInfo.min = {uint64_t(p.minValue)};
            r.parameterInfo.max = {uint64_t(p.maxValue)};
            break;
        case vrtapi::HUVE_PARAM_INT:
            r.hasParameterInfo = true;
            r.type = "numeric";
            r.bitWidth = 64;
            // The casts keep the bit pattern: a default of -1 is sent as 18446744073709551615, and
            // the reader has to turn it back into a signed number.
            r.parameterInfo.defaultData = {uint64_t(p.defaultValue)};
            r.parameterInfo.min = {uint64_t(p.minValue)};
            r.parameterInfo.max = {uint64_t(p.maxValue)};
            break;
        default:
            // The entry stays in the list with its name and description only, so the count still
            // matches the engine's parameters.
            current_report_handler()->warning("parameter error", kEngineFile, 0, "\"%s\" has invalid parameter type",
                                              r.name.c_str());
            break;
        }
    }
}

} // namespace vdl
