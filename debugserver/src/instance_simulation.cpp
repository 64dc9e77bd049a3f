#include "dbgsrv/instance_simulation.h"

#include "dbgsrv/instance_event.h"
#include "dbgsrv/instance_resource.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"

namespace oniv {
namespace r0master {

namespace {

struct Phase {
    const char* name;
    const char* description;
};

const Phase kPhases[OnivInstanceSimulation::kPhaseCount] = {
    {"ONIV_SIM_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE",
     "Called just after all plugins have been loaded on simulator start up. This is the first place where plugins can discover the presence of other plugin instances. Not that plugins can be loaded and unloaded dynamically any time later. This callback is only called once after initial plugin loaded completed."},
    {"ONIV_SIM_PHASE_INSTANTIATE_ENTER",
     "Called before ONIV_SIM_PHASE_INSTANTIATE. No component instances are created yet at this time."},
    {"ONIV_SIM_PHASE_INSTANTIATE",
     "Called as part of the system instantiation phase. This is where are component instances are created. Other components may or may not have been instantiated during this phase. Plugins can use this step to emulate instantiating themselves at the same point in time as components."},
    {"ONIV_SIM_PHASE_INSTANTIATE_LEAVE",
     "Called just after ONIV_SIM_PHASE_INSTANTIATE. Called just after all components instances have been instantiated. All component instances are usually connected, but they are not yet initialized."},
    {"ONIV_SIM_PHASE_INIT_ENTER",
     "Called just before ONIV_SIM_PHASE_INIT. Called before init() of all components. Connections to other components are already established, but other components are not yet initialized."},
    {"ONIV_SIM_PHASE_INIT",
     "Called as part of the init() phase of the initialization of all components. A component would typically initialize itself here. Other components may or may not be initialized yet (in the sense of init())."},
    {"ONIV_SIM_PHASE_INIT_LEAVE",
     "Called just after ONIV_SIM_PHASE_INIT. Called after init() of all components. Other components are already initialized (in the sense of init()). This is the earliest point in time where all event sources of all components can be discovered."},
    {"ONIV_SIM_PHASE_BEFORE_END_OF_ELABORATION",
     "Called just after ONIV_SIM_PHASE_INIT_LEAVE. In SystemC contexts this is always called in before_end_of_elaboration(). This is also called in non-SystemC contexts."},
    {"ONIV_SIM_PHASE_END_OF_ELABORATION",
     "Called just after ONIV_SIM_PHASE_BEFORE_END_OF_ELABORATION. In SystemC contexts this is always called in end_of_elaboration(). This is also called in non-SystemC contexts."},
    {"ONIV_SIM_PHASE_INITIAL_RESET_ENTER",
     "Called just before ONIV_SIM_INITIAL_PHASE_RESET."},
    {"ONIV_SIM_PHASE_INITIAL_RESET",
     "Called as part of the the very first reset() phase of components. This is just called once after init()."},
    {"ONIV_SIM_PHASE_INITIAL_RESET_LEAVE",
     "Called just after ONIV_SIM_PHASE_INITIAL_RESET."},
    {"ONIV_SIM_PHASE_START_OF_SIMULATION",
     "Called just after ONIV_SIM_PHASE_INITIAL_RESET_LEAVE. In SystemC contexts this is always called in start_of_simulation(). This is also called in non-SystemC contexts."},
    {"ONIV_SIM_PHASE_RESET_ENTER",
     "Called just before ONIV_SIM_PHASE_RESET."},
    {"ONIV_SIM_PHASE_RESET",
     "Called as part of the reset() phase of components. This is called for every simulation reset (not hardware reset), except for the very first one (see ONIV_SIM_PHASE_INITIAL_RESET for the first invocation of reset() after init()). To get the semantics of component reset() ONIV_SIM_PHASE_INITIAL_RESET and ONIV_SIM_PHASE_RESET must be combined."},
    {"ONIV_SIM_PHASE_RESET_LEAVE",
     "Called just after ONIV_SIM_PHASE_RESET."},
    {"ONIV_SIM_PHASE_END_OF_SIMULATION",
     "Called just before ONIV_SIM_PHASE_TERMINATE_ENTER. In SystemC contexts this is always called in end_of_simulation(). This is also called in non-SystemC contexts."},
    {"ONIV_SIM_PHASE_TERMINATE_ENTER",
     "Called just before ONIV_SIM_PHASE_TERMINATE. This is the last chance to access components before the terminate() phase is called on components. This is generally the last chance to access components in a safe way."},
    {"ONIV_SIM_PHASE_TERMINATE",
     "Called as part of the terminate() phase of components."},
    {"ONIV_SIM_PHASE_TERMINATE_LEAVE",
     "Called just after ONIV_SIM_PHASE_LEAVE. As components may already have freed their resources it is not safe to access other components from this callback."},
};

constexpr U64JsonMemberKey kAllowPartialReset = U64JsonMemberKey::make("allowPartialReset");
constexpr U64JsonMemberKey kPrefix = U64JsonMemberKey::make("prefix");
constexpr U64JsonMemberKey kData = U64JsonMemberKey::make("data");
constexpr U64JsonMemberKey kName = U64JsonMemberKey::make("name");
constexpr U64JsonMemberKey kValue = U64JsonMemberKey::make("value");
const char* const kPreInstantiationFunctions[] = {"simulation_getInstantiationParameterInfo",
                                                  "simulation_setInstantiationParameterValues",
                                                  "simulation_instantiate"};

#define GLOBAL_ARG                                                                                                   \
    "\"instId\":{\"description\":\"Clients should omit this argument or specify 0 because this is a global "        \
    "function.\",\"optional\":true,\"type\":\"NumberU64\"}"
#define NULL_RETVAL "\"retval\":{\"description\":\"Function has no return value.\",\"type\":\"Null\"}"

const char kParameterInfoInfo[] = "{\"description\":\"Gets the meta information of all instantiation parameters of a not-yet-instantiated simulation. Calling this function is optional. If a pre-instantiation client already knows which parameters exist, it can instantiate the simulation without first getting the meta information using this function, for example when reading parameter values from a config file. This function has no side effects.\",\"args\":{" GLOBAL_ARG ",\"prefix\":{\"description\":\"Only the parameters whose hierarchical name equals the prefix or begins with the prefix followed by '.'. Empty or absent: all parameters.\",\"optional\":true,\"type\":\"String\",\"defval\":\"\"}},\"errors\":[],\"retval\":{\"description\":\"ResourceInfo objects whose name is the parameter's hierarchical name (instance path, '.', parameter name), without rscId and without a valid cname.\",\"type\":\"ResourceInfo[]\"}}";
const char kSetValuesInfo[] = "{\"description\":\"Sets the instantiation parameter values. These values are used to initialize all init-time and run-time parameters of all instances during the instantiation of the simulation. This function modifies a state that exists before the simulation is instantiated. It does not instantiate the simulation.\",\"args\":{" GLOBAL_ARG ",\"data\":{\"description\":\"The values: objects with the parameter's hierarchical name and its value.\",\"type\":\"InstantiationParameterValue[]\"}},\"errors\":[\"E_unknown_parameter_name\",\"E_type_mismatch\"]," NULL_RETVAL "}";
const char kInstantiateInfo[] =
    "{\"description\":\"Pre-instantiation clients use this function to instantiate the simulation. It implicitly uses the parameter state that was set up by simulation_setInstantiationParameterValues().\",\"args\":{" GLOBAL_ARG "},\"errors\":[],\"retval\":{\"description\":\"The "
    "success of the instantiation and the errors found.\",\"type\":\"InstantiationResult\"}}";
const char kShutdownInfo[] = "{\"description\":\"Requests that the simulation destroys itself cleanly. The shutdown might be delayed and is likely to happen after this function returns. Receiving a response to this function call does not mark any special event and does not mean the simulation has been shut down.\",\"args\":{" GLOBAL_ARG "},\"errors\":[]," NULL_RETVAL "}";
const char kWaitInfo[] = "{\"description\":\"This function can be used by clients that connect to a simulation to make sure that the simulation has been instantiated and all components have been initialized. It can be called at any time during the simulation. If called before the simulation has been instantiated the response will only be sent after the simulation has been instantiated. If called after instantiation it will return immediately.\",\"args\":{" GLOBAL_ARG "},\"errors\":[]," NULL_RETVAL "}";
const char kResetInfo[] =
    "{\"description\":\"Resets the simulation to exactly the same state it had after instantiation, see simulation_instantiate(). Some simulations might require simulation time to be stopped before they can be reset. These simulations respond with the error code E_simulation_running if simulation_reset() is called while simulation time is progressing. For simulations that can be reset while simulation time is progressing, the simulation is stopped automatically before resetting the system. Simulation time is not resumed after the reset is done. After simulation_reset() completes, the simulation is always stopped.\",\"args\":{" GLOBAL_ARG ",\"allowPartialReset\":{\"description\":\"Allow a partial "
    "reset where the simulation cannot reset fully.\",\"optional\":true,\"type\":\"Boolean\",\"defval\":false}},"
    "\"errors\":[\"E_full_reset_not_supported\",\"E_simulation_running\"]," NULL_RETVAL "}";

#undef GLOBAL_ARG
#undef NULL_RETVAL

const char kOwner[] = "OnivInstanceSimulation";

} // namespace

int32_t OnivInstanceSimulation::instantiateDefault(void*, InstantiationResult*) { return E_not_implemented; }
int32_t OnivInstanceSimulation::resetDefault(void*, const SimulationResetArgs*) { return E_not_implemented; }
int32_t OnivInstanceSimulation::shutdownDefault(void*) { return E_not_implemented; }
int32_t OnivInstanceSimulation::parameterInfoDefault(void*, std::vector<ResourceInfo>*) { return E_not_implemented; }
int32_t OnivInstanceSimulation::setValueDefault(void*, const InstantiationParameterValue*) { return E_not_implemented; }

void OnivInstanceSimulation::setParameterInfoCacheMode(int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    cacheMode_ = mode;
}

OnivInstanceSimulation::OnivInstanceSimulation(OnivInstance* instance, OnivConnectionInterface*) {
    if (instance) attachTo(instance);
}

OnivInstanceSimulation::~OnivInstanceSimulation() {
    for (auto& set : phases_)
        if (set) disableAll(*set);
}

void OnivInstanceSimulation::proxy(const char* name, int32_t* rc) {
    int32_t code = E_ok;
    try {
        code = instance_->quietCaller().instance_registerProxyFunction(0, name);
    } catch (const OnivErrorException& e) {
        code = e.getErrorCode();
    }
    // A refusal is not reported: only the last code reaches the caller.
    if (rc) *rc = code;
}

int32_t OnivInstanceSimulation::attachTo(OnivInstance* instance) {
    if (!instance) throw OnivInternalError("Cannot attach to a nullptr Oniv instance");
    if (instance_) throw OnivInternalError("OnivInstanceSimulation object already attached to an Oniv instance.");
    instance_ = instance;
    logger_.name = instance->getInstName();
    OnivFunctionDecoder& d = instance->decoder();
    d.registerFunction(this, kPreInstantiationFunctions[0], &OnivInstanceSimulation::handleGetParameterInfo,
                       kParameterInfoInfo, kOwner);
    d.registerFunction(this, kPreInstantiationFunctions[1], &OnivInstanceSimulation::handleSetParameterValues,
                       kSetValuesInfo, kOwner);
    d.registerFunction(this, "simulation_instantiate", &OnivInstanceSimulation::handleInstantiate, kInstantiateInfo,
                       kOwner);
    d.registerFunction(this, "simulation_requestShutdown", &OnivInstanceSimulation::handleRequestShutdown,
                       kShutdownInfo, kOwner);
    d.registerFunction(this, "simulation_waitForInstantiation", &OnivInstanceSimulation::handleWaitForInstantiation,
                       kWaitInfo, kOwner);
    int32_t rc = E_ok;
    for (const char* name : {kPreInstantiationFunctions[0], kPreInstantiationFunctions[1], kPreInstantiationFunctions[2],
                             "simulation_requestShutdown", "simulation_waitForInstantiation"})
        proxy(name, &rc);
    return rc;
}

void OnivInstanceSimulation::setEventHandler(OnivInstanceEvent* eventService) {
    if (phases_[0]) throw OnivInternalError("Simulation event handler is already set");
    for (int phase = 0; phase < kPhaseCount; ++phase) {
        EventSourceInfo& source = eventService->addEventSource(kPhases[phase].name);
        source.description = kPhases[phase].description;
        source.createDelegate = [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo& info,
                                       const std::vector<std::string>&) {
            return createPhaseEventStream(info, stream);
        };
        phases_[phase].reset(new EnabledStreamSet);
        phaseBySource_[source.evSrcId] = phase;
    }
}

int32_t OnivInstanceSimulation::createPhaseEventStream(const EventSourceInfo& source,
                                                       std::unique_ptr<EventStream>& stream) {
    auto it = phaseBySource_.find(source.evSrcId);
    if (it == phaseBySource_.end()) return E_unknown_event_source_id;
    stream.reset(new OnivEventStream(*phases_[it->second]));
    return E_ok;
}

bool OnivInstanceSimulation::isInstantiated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return instantiated_;
}

void OnivInstanceSimulation::notifySimulationPhase(uint64_t time, int phase) {
    if (phase < 0 || phase >= kPhaseCount) throw OnivInternalError("Invalid simulation phase");
    if (!phases_[phase]) throw OnivInternalError("OnivInstanceSimulation has not been set up to emit events.");
    EnabledStreamSet& set = *phases_[phase];
    if (!set.empty()) {
        emitEventBeginAll(set, time, ~uint64_t(0));
        emitEventEndAll(set);
    }
    if (phase != kInitialResetLeave) return;
    std::vector<uint64_t> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        instantiated_ = true;
        waiting.swap(pending_);
    }
    // Answered outside the lock: no wait can join the list once the flag is set.
    for (uint64_t id : waiting) {
        OnivU64Buffer response;
        uint64_t* w = response.grow(4);
        w[0] = 0;
        w[1] = id;
        w[2] = id >> 32;
        w[3] = 0;
        OnivU64JsonWriter::putNull(response);
        endResponseMessage(response, 0);
        if (instance_) instance_->send(response.data());
    }
}

void OnivInstanceSimulation::registerPostInstantiationFunctions() {
    if (!instance_) return;
    OnivFunctionDecoder& d = instance_->decoder();
    // The global names go first, then the instance's own.
    for (const char* name : kPreInstantiationFunctions) {
        try {
            instance_->quietCaller().instance_unregisterProxyFunction(0, name);
        } catch (const OnivErrorException&) {
            // The codes are not used.
        }
    }
    for (const char* name : kPreInstantiationFunctions)
        if (d.hasFunction(name)) d.unregisterFunction(name);
    {
        // Nothing can ask for the parameters any more.
        std::lock_guard<std::mutex> lock(mutex_);
        parameters_.clear();
    }
    if (d.hasFunction("simulation_reset")) return;
    d.registerFunction(this, "simulation_reset", &OnivInstanceSimulation::handleReset, kResetInfo, kOwner);
    proxy("simulation_reset", nullptr);
}

void OnivInstanceSimulation::answer(OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification() && instance_) instance_->send(response);
}

void OnivInstanceSimulation::handleInstantiate(OnivReceivedRequest& request) {
    InstantiationResult result;
    if (instantiate_.fn(instantiate_.target, &result) != E_ok) result.success = false;
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder o(out, true);
    OnivU64JsonWriter::putString(out, "success");
    OnivU64JsonWriter::putBool(out, result.success);
    o.count();
    OnivU64JsonWriter::putString(out, "errors");
    U64ContainerBuilder errors(out, false);
    for (const InstantiationError& e : result.errors) {
        U64ContainerBuilder item(out, true);
        auto put = [&](const char* name, const std::string& value) {
            OnivU64JsonWriter::putString(out, name);
            OnivU64JsonWriter::putString(out, value);
            item.count();
        };
        put("code", e.code);
        put("message", e.message);
        if (!e.parameterName.empty()) put("parameterName", e.parameterName);
        put("severity", e.severity);
        item.close();
        errors.count();
    }
    errors.close();
    o.count();
    o.close();
    answer(request, request.endResponse());
    // After the answer: the swap withdraws the function being answered.
    if (result.success) registerPostInstantiationFunctions();
}

void OnivInstanceSimulation::handleGetParameterInfo(OnivReceivedRequest& request) {
    std::string prefix;
    request.getOptionalArgString(kPrefix, prefix);
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder a(out, false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cacheMode_ < Kept) {
            parameters_.clear();
            parameterInfo_.fn(parameterInfo_.target, &parameters_);
            if (cacheMode_ == AskOnce) cacheMode_ = Kept;
        }
        for (const ResourceInfo& p : parameters_)
            if (matchesHierarchicalPrefix(p.name, prefix)) {
                writeResourceInfo(out, p);
                a.count();
            }
        if (cacheMode_ == AskEveryCall) parameters_.clear();
    }
    a.close();
    answer(request, request.endResponse());
}

void OnivInstanceSimulation::handleSetParameterValues(OnivReceivedRequest& request) {
    // Every value is passed on; the first refusal is the answer, naming its parameter.
    int32_t refused = E_ok;
    std::string refusedName;
    request.getMandatoryArgWith(kData, [&](OnivU64JsonReader& r) {
        if (r.pos < r.end && (*r.pos >> 60) == 0x8) { // the packed form of a list of plain numbers
            if (*r.pos != 0x8000000000000000ull)
                throw OnivErrorExceptionCString(E_type_mismatch, "Expected object.");
            ++r.pos;
            return;
        }
        U64ArrayCursor array = r.openArray();
        const uint64_t* const saved = r.end;
        r.end = array.end;
        try {
            for (uint64_t i = 0; i < array.count; ++i) {
                if (r.getValueType() != OnivValue::Object)
                    throw OnivErrorExceptionCString(E_type_mismatch, "Expected object.");
                U64JsonReader object = r.openObject();
                CursorCloser<U64JsonReader> closer(object);
                InstantiationParameterValue value;
                object.getMemberString(kName, value.name);
                if (!object.findMember(kValue)) throw OnivErrorUnknownMember(kValue);
                const uint64_t* const objectEnd = r.end;
                r.end = object.end;
                r.readValue(value.value);
                r.end = objectEnd;
                const int32_t rc = setValue_.fn(setValue_.target, &value);
                if (rc != E_ok && refused == E_ok) {
                    refused = rc;
                    refusedName = value.name;
                }
            }
        } catch (...) {
            r.end = saved;
            throw;
        }
        r.end = saved;
        array.close();
    });
    if (refused != E_ok)
        return answer(request, request.setErrorResponse(refused, "Failed to set instantiation parameter value.",
                                                        "{\"name\":" + quoteJsonString(refusedName) + "}"));
    answer(request, request.setResponseVoid());
}

void OnivInstanceSimulation::handleRequestShutdown(OnivReceivedRequest& request) {
    const int32_t rc = shutdown_.fn(shutdown_.target);
    answer(request, rc ? request.setErrorResponse(rc, "Failed to request shutdown.", std::string())
                       : request.setResponseVoid());
}

void OnivInstanceSimulation::handleWaitForInstantiation(OnivReceivedRequest& request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!instantiated_) {
            // A notification has no id to answer: nothing is kept for it.
            if (!request.isNotification()) pending_.push_back(request.getRequestId());
            return;
        }
    }
    answer(request, request.setResponseVoid());
}

void OnivInstanceSimulation::handleReset(OnivReceivedRequest& request) {
    SimulationResetArgs args;
    request.getOptionalArgBool(kAllowPartialReset, args.allowPartialReset);
    const int32_t rc = reset_.fn(reset_.target, &args);
    answer(request, rc ? request.setErrorResponse(rc, "Failed to reset simulation.", std::string())
                       : request.setResponseVoid());
}

} // namespace r0master
} // namespace oniv
