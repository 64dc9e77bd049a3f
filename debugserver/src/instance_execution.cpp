#include "dbgsrv/instance_execution.h"

#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/u64_json_writer.h"

namespace oniv {
namespace r0master {

namespace {

constexpr U64JsonMemberKey kSteps = U64JsonMemberKey::make("steps");
constexpr U64JsonMemberKey kUnit = U64JsonMemberKey::make("unit");
constexpr U64JsonMemberKey kEnable = U64JsonMemberKey::make("enable");

#define INST_ARG R"("instId":{"description":"Opaque number uniquely identifying the target instance.","type":"NumberU64"})"
#define UNIT_OF_RESULT R"("unit":{"description":"Unit of the return value. See unit argument of step_setup().","type":"String"})"
#define STEP_ERRORS R"("errors":["E_unknown_instance_id","E_unit_not_supported"])"

const char kSetupInfo[] = R"({"description":"Sets the 'remaining steps' counter to N steps for a specified instance. Steps are measured in the specified 'units'.","args":{)" INST_ARG R"(,"steps":{"description":"Number of steps to perform before stopping the simulation time. This overwrites the previous 'remaining steps' counter of the instance. A value of zero cancels a currently running stepping operation. Note: To run the simulation time, simulationTime_run() must be called after calling this function.","type":"NumberU64"},"unit":{"description":"Unit for steps. Must be one of:\n - \"instruction\": A step is one executed instruction. Typically, all core models support this unit.\n - \"cycle\": A step is one cycle. Not all core models support this unit.","type":"String"}},)" STEP_ERRORS R"(,"retval":{"description":"Function has no return value.","type":"Null"}})";
const char kRemainingInfo[] = R"({"description":"Queries the current 'remaining steps' counter value of an instance. A value of zero means that the instance is not stepping, but is running freely.","args":{)" INST_ARG "," UNIT_OF_RESULT R"(},)" STEP_ERRORS R"(,"retval":{"description":"Number of remaining steps to execute before stopping the simulation time. If zero, this instance is currently not stepping in this unit.","type":"NumberU64"}})";
const char kCounterInfo[] = R"({"description":"Queries the current 'step counter' value of an instance in the specified units. This can be used to query and monitor the current instruction count or cycle count of an instance. The step counter is a 64-bit unsigned value that is always increasing and silently wrapping around, so it must always be assumed to have an unknown offset. It can still be used to measure relative step counts.","args":{)" INST_ARG "," UNIT_OF_RESULT R"(},)" STEP_ERRORS R"(,"retval":{"description":"Number of total elapsed steps in this instance so far. This wraps around and so always has an unknown offset. It is still useful to get relative readings.","type":"NumberU64"}})";
const char kSetStateInfo[] = R"({"description":"Enables or disables the execution of this one instance.","args":{)" INST_ARG R"(,"enable":{"description":"True enables the execution of instructions or the processing of work items, false disables it.","type":"Boolean"}},"errors":["E_unknown_instance_id"],"retval":{"description":"Function has no return value.","type":"Null"}})";
const char kGetStateInfo[] = R"({"description":"Tells whether the execution of this one instance is enabled.","args":{)" INST_ARG R"(},"errors":["E_unknown_instance_id"],"retval":{"description":"Object with the member enable: true when execution is enabled.","type":"Object"}})";

#undef INST_ARG
#undef UNIT_OF_RESULT
#undef STEP_ERRORS

void readUnit(OnivReceivedRequest& request, std::string& unit) {
    request.getMandatoryArgString(kUnit, unit);
    if (unit != "instruction" && unit != "cycle")
        throw OnivErrorExceptionCString(E_unit_not_supported, "The unit must be one of instruction or cycle");
}

void send(OnivInstance* instance, OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification() && instance) instance->send(response);
}

} // namespace

OnivInstanceStep::OnivInstanceStep(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

void OnivInstanceStep::attachTo(OnivInstance* instance) {
    instance_ = instance;
    logger_.name = instance->logger().name;
    OnivFunctionDecoder& d = instance->decoder();
    d.registerFunction(this, "step_setup", &OnivInstanceStep::handleSetup, kSetupInfo, "OnivInstanceStep");
    d.registerFunction(this, "step_getRemainingSteps", &OnivInstanceStep::handleGetRemainingSteps, kRemainingInfo,
                       "OnivInstanceStep");
    d.registerFunction(this, "step_getStepCounterValue", &OnivInstanceStep::handleGetStepCounterValue, kCounterInfo,
                       "OnivInstanceStep");
}

void OnivInstanceStep::handleGetRemainingSteps(OnivReceivedRequest& request) {
    handleRead(request, remaining_, "Failed to get the remaining step count");
}

void OnivInstanceStep::handleGetStepCounterValue(OnivReceivedRequest& request) {
    handleRead(request, counter_, "Failed to get the step count");
}

void OnivInstanceStep::handleSetup(OnivReceivedRequest& request) {
    uint64_t steps = 0;
    std::string unit;
    request.getMandatoryArgU64(kSteps, steps);
    readUnit(request, unit);
    const int32_t rc = setup_ ? setup_(steps, unit) : int32_t(E_not_implemented);
    send(instance_, request,
         rc ? request.setErrorResponse(rc, "Failed to set the remaining step count", std::string())
            : request.setResponseVoid());
}

void OnivInstanceStep::handleRead(OnivReceivedRequest& request, const ReadDelegate& d, const char* failure) {
    std::string unit;
    readUnit(request, unit);
    uint64_t value = 0;
    const int32_t rc = d ? d(value, unit) : int32_t(E_not_implemented);
    if (rc) return send(instance_, request, request.setErrorResponse(rc, failure, std::string()));
    OnivU64JsonWriter::putU64(request.beginResponseResult(), value);
    send(instance_, request, request.endResponse());
}

OnivInstancePerInstanceExecution::OnivInstancePerInstanceExecution(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

void OnivInstancePerInstanceExecution::attachTo(OnivInstance* instance) {
    instance_ = instance;
    logger_.name = instance->logger().name;
    OnivFunctionDecoder& d = instance->decoder();
    d.registerFunction(this, "perInstanceExecution_setState", &OnivInstancePerInstanceExecution::handleSet,
                       kSetStateInfo, "OnivInstancePerInstanceExecution");
    d.registerFunction(this, "perInstanceExecution_getState", &OnivInstancePerInstanceExecution::handleGet,
                       kGetStateInfo, "OnivInstancePerInstanceExecution");
}

void OnivInstancePerInstanceExecution::handleSet(OnivReceivedRequest& request) {
    bool enable = false;
    request.getMandatoryArgBool(kEnable, enable);
    const int32_t rc = set_ ? set_(enable) : int32_t(E_not_implemented);
    send(instance_, request,
         rc ? request.setErrorResponse(rc, "Failed to set execution state", std::string()) : request.setResponseVoid());
}

void OnivInstancePerInstanceExecution::handleGet(OnivReceivedRequest& request) {
    bool enable = false;
    const int32_t rc = get_ ? get_(enable) : int32_t(E_not_implemented);
    if (rc) return send(instance_, request, request.setErrorResponse(rc, "Failed to get execution state", std::string()));
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder o(out, true);
    OnivU64JsonWriter::putString(out, "enable");
    OnivU64JsonWriter::putBool(out, enable);
    o.count();
    o.close();
    send(instance_, request, request.endResponse());
}

} // namespace r0master
} // namespace oniv
