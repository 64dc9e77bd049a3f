#include "dbgsrv/instance_simulation_time.h"

#include "dbgsrv/instance_event.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"

namespace oniv {
namespace r0master {

namespace {

const char kSource[] = "ONIV_SIMULATION_TIME_EVENT";

#define GLOBAL_FUNCTION_INFO(description, retvalDescription, retvalType)                                          \
    "{\"description\":\"" description "\",\"args\":{\"instId\":{\"description\":\"Clients should omit this "       \
    "argument or specify 0 because this is a global function.\",\"optional\":true,\"type\":\"NumberU64\"}},"        \
    "\"errors\":[],\"retval\":{\"description\":\"" retvalDescription "\",\"type\":\"" retvalType "\"}}"

const char kRunInfo[] = GLOBAL_FUNCTION_INFO(
    "Requests to resume the progress of simulation time soon. If simulation time is already running, this "
    "function is silently ignored.",
    "Function has no return value.", "Null");
const char kStopInfo[] = GLOBAL_FUNCTION_INFO(
    "Requests to stop the progress of simulation time soon. If simulation time is already stopped, this function "
    "is silently ignored.",
    "Function has no return value.", "Null");
const char kGetInfo[] = GLOBAL_FUNCTION_INFO(
    "Gets the current simulation time in ticks and the run/stop state.",
    "Object containing the current simulation time in ticks, the tick resolution, and the run/stop state.",
    "SimulationTimeObject");

#undef GLOBAL_FUNCTION_INFO

const char* const kFunctions[] = {"simulationTime_run", "simulationTime_stop", "simulationTime_get"};

} // namespace

int32_t OnivInstanceSimulationTime::notImplemented(void*) { return E_not_implemented; }
int32_t OnivInstanceSimulationTime::getNotImplemented(void*, uint64_t*, uint64_t*, bool*) {
    return E_not_implemented;
}

OnivInstanceSimulationTime::OnivInstanceSimulationTime(OnivInstance* instance, OnivInstanceEvent* eventService) {
    if (instance) attachTo(instance);
    if (eventService) setEventHandler(eventService);
}

OnivInstanceSimulationTime::~OnivInstanceSimulationTime() {
    if (enabledStreams_) disableAll(*enabledStreams_);
}

void OnivInstanceSimulationTime::attachTo(OnivInstance* instance) {
    if (instance_) throw OnivInternalError("SimulationTime add-on already attached to OnivInstance");
    instance_ = instance;
    if (!instance) return;
    OnivFunctionDecoder& d = instance->decoder();
    d.registerFunction(this, kFunctions[0], &OnivInstanceSimulationTime::handleRun, kRunInfo,
                       "OnivInstanceSimulationTime");
    d.registerFunction(this, kFunctions[1], &OnivInstanceSimulationTime::handleStop, kStopInfo,
                       "OnivInstanceSimulationTime");
    d.registerFunction(this, kFunctions[2], &OnivInstanceSimulationTime::handleGet, kGetInfo,
                       "OnivInstanceSimulationTime");
    // A refused proxy leaves the function callable on this instance by its id only.
    for (const char* name : kFunctions) {
        try {
            instance->quietCaller().instance_registerProxyFunction(0, name);
        } catch (const OnivErrorException&) {
        }
    }
}

void OnivInstanceSimulationTime::setEventHandler(OnivInstanceEvent* eventService) {
    if (enabledStreams_) throw OnivInternalError("SimulationTime event handler is already set");
    EventSourceInfo& source = eventService->addEventSource(kSource);
    source.description = "This event is emitted whenever the simulation time starts or stops progressing.";
    source.addField("TICKS", "uint", 8, "Current simulation time in ticks. One tick is 1/TICK_HZ seconds long.");
    source.addField("TICK_HZ", "uint", 8, "Time resolution of the TICKS value in Hz.");
    source.addField("RUNNING", "bool", 1, "True if the simulation is now running, else False (stopped).");
    source.addField("REASON", "uint", 8,
                    "Reason why simulation time stopped. Optional: Only present when stopped (RUNNING=False).");
    source.addEnumElement(0, "UNKNOWN", "");
    source.addEnumElement(1, "STOP", "");
    source.addEnumElement(2, "BREAKPOINT", "");
    source.addEnumElement(3, "EVENT_COUNTER_OVERFLOW", "");
    source.addField("INST_ID", "uint", 8, "The instance id which originally caused the simulation time event. Optional.");
    source.createDelegate = [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo&,
                                   const std::vector<std::string>&) {
        stream.reset(new OnivEventStream(*enabledStreams_));
        return int32_t(E_ok);
    };
    enabledStreams_.reset(new EnabledStreamSet);
}

void OnivInstanceSimulationTime::emitSimulationTimeEvent(int32_t reason) {
    if (!enabledStreams_) throw OnivInternalError("Event handler not set on SimulationTime add-on");
    EnabledStreamSet& set = *enabledStreams_;
    if (set.empty()) return;
    uint64_t ticks = 0, tickHz = 0;
    bool running = false;
    get_.fn(get_.target, &ticks, &tickHz, &running); // a failure sends what it left
    emitEventBeginAll(set, ticks, ~uint64_t(0));
    for (size_t i = 0; i < set.size(); ++i) set[i]->addFieldU64("TICKS", ticks);
    for (size_t i = 0; i < set.size(); ++i) set[i]->addFieldU64("TICK_HZ", tickHz);
    for (size_t i = 0; i < set.size(); ++i) set[i]->addFieldBool("RUNNING", running);
    if (!running && reason != 0)
        for (size_t i = 0; i < set.size(); ++i) set[i]->addFieldS64Unranged("REASON", reason);
    emitEventEndAll(set);
}

void OnivInstanceSimulationTime::answer(OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification() && instance_) instance_->send(response);
}

void OnivInstanceSimulationTime::handleRun(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    const int32_t rc = run_.fn(run_.target);
    answer(request, rc ? request.setErrorResponse(rc, "Failed to run simulation time", std::string())
                       : request.setResponseVoid());
}

void OnivInstanceSimulationTime::handleStop(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    const int32_t rc = stop_.fn(stop_.target);
    answer(request, rc ? request.setErrorResponse(rc, "Failed to stop simulation time", std::string())
                       : request.setResponseVoid());
}

void OnivInstanceSimulationTime::handleGet(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t ticks = ~uint64_t(0), tickHz = ~uint64_t(0);
    bool running = false;
    const int32_t rc = get_.fn(get_.target, &ticks, &tickHz, &running);
    if (rc) return answer(request, request.setErrorResponse(rc, "Failed to get simulation time", std::string()));
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder o(out, true);
    OnivU64JsonWriter::putString(out, "ticks");
    OnivU64JsonWriter::putU64(out, ticks);
    o.count();
    OnivU64JsonWriter::putString(out, "tickHz");
    OnivU64JsonWriter::putU64(out, tickHz);
    o.count();
    OnivU64JsonWriter::putString(out, "running");
    OnivU64JsonWriter::putBool(out, running);
    o.count();
    o.close();
    answer(request, request.endResponse());
}

} // namespace r0master
} // namespace oniv
