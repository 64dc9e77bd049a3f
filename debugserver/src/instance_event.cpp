#include "dbgsrv/instance_event.h"

#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"

namespace oniv {
namespace r0master {

namespace {

constexpr U64JsonMemberKey kName = U64JsonMemberKey::make("name");
constexpr U64JsonMemberKey kEvSrcId = U64JsonMemberKey::make("evSrcId");
constexpr U64JsonMemberKey kEcInstId = U64JsonMemberKey::make("ecInstId");
constexpr U64JsonMemberKey kEcFunc = U64JsonMemberKey::make("ecFunc");
constexpr U64JsonMemberKey kFields = U64JsonMemberKey::make("fields");
constexpr U64JsonMemberKey kSyncEc = U64JsonMemberKey::make("syncEc");
constexpr U64JsonMemberKey kCounter = U64JsonMemberKey::make("counter");
constexpr U64JsonMemberKey kDisable = U64JsonMemberKey::make("disable");
constexpr U64JsonMemberKey kOptions = U64JsonMemberKey::make("options");
constexpr U64JsonMemberKey kStartVal = U64JsonMemberKey::make("startVal");
constexpr U64JsonMemberKey kCounterMode = U64JsonMemberKey::make("counterMode");
constexpr U64JsonMemberKey kEsId = U64JsonMemberKey::make("esId");
constexpr U64JsonMemberKey kRanges = U64JsonMemberKey::make("ranges");
constexpr U64JsonMemberKey kAspect = U64JsonMemberKey::make("aspect");
constexpr U64JsonMemberKey kAction = U64JsonMemberKey::make("action");
constexpr U64JsonMemberKey kEvent = U64JsonMemberKey::make("EVENT");
constexpr U64JsonMemberKey kInstIdField = U64JsonMemberKey::make("INST_ID");

const char kRegistryCallback[] = "ec_OnivInstanceEvent_ONIV_INSTANCE_REGISTRY_CHANGED";

// Mandatory and optional arguments that are not plain scalars: the decoder's refusals.
template <class Read>
bool argument(OnivReceivedRequest& request, const U64JsonMemberKey& key, bool mandatory, Read read) {
    U64JsonReader params = request.params();
    if (!params.findMember(key)) {
        if (!mandatory) return false;
        OnivErrorExceptionString e(E_missing_mandatory_argument, "Missing mandatory argument.");
        e.setDataMemberNameFromKey(key);
        throw e;
    }
    try {
        read(*params.reader);
    } catch (OnivErrorTypeMismatch& e) {
        e.setErrorCode(E_argument_type_mismatch);
        e.setDataMemberNameFromKey(key);
        throw;
    }
    return true;
}

void readStrings(OnivU64JsonReader& r, std::vector<std::string>& out) {
    U64ArrayCursor array = r.openArray();
    CursorCloser<U64ArrayCursor> closer(array);
    out.resize(size_t(array.count));
    for (std::string& s : out) r.readString(s);
}

std::string info(const char* description, const char* args, const char* errors, const char* retval) {
    return std::string("{\"description\":\"") + description + "\",\"args\":{" + args + "},\"errors\":[" + errors +
           "],\"retval\":{\"type\":\"" + retval + "\"}}";
}

#define ARG(name, type, text) "\"" name "\":{\"type\":\"" type "\",\"description\":\"" text "\"}"
#define OPT(name, type, text) "\"" name "\":{\"type\":\"" type "\",\"optional\":true,\"description\":\"" text "\"}"
const char kInstIdOpt[] = OPT("instId", "NumberU64", "Opaque number uniquely identifying the target instance.");
#define INST ARG("instId", "NumberU64", "Opaque number uniquely identifying the target instance.")
#define INSTOPT OPT("instId", "NumberU64", "Opaque number uniquely identifying the target instance.")
#define ESID ARG("esId", "NumberU64", "Event stream id.")
#define EUI "\"E_unknown_instance_id\""
#define EUS "\"E_unknown_event_stream_id\""

} // namespace

OnivInstanceEvent::OnivInstanceEvent(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

OnivInstanceEvent::~OnivInstanceEvent() {
    for (uint64_t id = 0; id < streams_.size(); ++id)
        if (streams_[id]) destroySlot(id);
}

void OnivInstanceEvent::attachTo(OnivInstance* instance) {
    (void)kInstIdOpt;
    instance_ = instance;
    logger_.name = instance->logger().name;
    OnivFunctionDecoder& d = instance->decoder();
    const char* owner = "OnivInstanceEvent";
    d.registerFunction(this, "event_getEventSources", &OnivInstanceEvent::handleGetEventSources,
                       info("Retrieves a list of all event sources that are supported by a target instance.", INST,
                            EUI, "EventSourceInfo[]"),
                       owner);
    d.registerFunction(this, "event_getEventSource", &OnivInstanceEvent::handleGetEventSource,
                       info("Gets information about an event source by its name.",
                            INST "," ARG("name", "String", "Name of the event source."),
                            EUI ",\"E_unknown_event_source\"", "EventSourceInfo"),
                       owner);
    d.registerFunction(
        this, "eventStream_create", &OnivInstanceEvent::handleCreate,
        info("Creates a new event stream and returns its esId. Fields omitted: all fields of the source. The "
             "default ecFunc is ec_<EventSourceInfo.name>. A counter counts up from startVal and overflows from "
             "0xffffffffffffffff to 0, so startVal -N overflows on the N-th event. syncEc: the callbacks are "
             "requests the event waits for. stop: stop the simulation after each event sent.",
             INSTOPT "," OPT("counter", "Boolean", "Counter mode.") "," OPT(
                 "counterMode", "EventCounterMode", "What happens on overflow and on other events.") "," OPT("disable", "Boolean", "Create the stream disabled.") "," OPT("ecFunc", "String", "Callback function, starting with ec_.") "," ARG("ecInstId", "NumberU64", "Instance that receives the event callbacks.") "," ARG("evSrcId", "NumberU64", "Event source id.") "," OPT("fields", "String[]", "Fields to send; all when omitted.") "," OPT("startVal", "NumberU64", "Start and reload value of the counter.") "," OPT("stop", "Boolean", "Stop simulation time on each event.") "," OPT("syncEc", "Boolean", "Synchronous callback behaviour.") "," OPT("options", "Map[String]Value", "Options of the event source."),
             EUI ",\"E_unknown_event_source_id\",\"E_unknown_event_field\",\"E_unknown_callback_instance_id\","
                 "\"E_unsupported_option_name\",\"E_unsupported_option_value\",\"E_unsupported_option_combination\","
                 "\"E_syncEc_mode_not_supported\",\"E_counter_mode_not_supported\",\"E_error_creating_event_stream\","
                 "\"E_error_enabling_event_stream\"",
             "NumberU64"),
        owner);
    d.registerFunction(this, "eventStream_destroy", &OnivInstanceEvent::handleDestroy,
                       info("Stops generating events for a specific event stream and destroys the event stream.",
                            INSTOPT "," ESID, EUI "," EUS ",\"E_error_destroying_event_stream\"", "Null"),
                       owner);
    d.registerFunction(this, "eventStream_enable", &OnivInstanceEvent::handleEnable,
                       info("Enables an existing event stream.", INSTOPT "," ESID, EUI "," EUS, "Null"), owner);
    d.registerFunction(this, "eventStream_disable", &OnivInstanceEvent::handleDisable,
                       info("Disables an existing event stream.", INSTOPT "," ESID, EUI "," EUS, "Null"), owner);
    d.registerFunction(this, "eventStream_getCounter", &OnivInstanceEvent::handleGetCounter,
                       info("Gets the current event counter value for a specific event stream.", INST "," ESID,
                            EUI "," EUS ",\"E_not_a_counter\"", "NumberU64"),
                       owner);
    d.registerFunction(
        this, "eventStream_setTraceRanges", &OnivInstanceEvent::handleSetTraceRanges,
        info("Sets a number of ranges and masks/values for an event stream. ranges holds (start, end, mask) "
             "tuples; an event is sent when (start & mask) <= (value & mask) <= (end & mask) for one of them. The "
             "aspect is a field of the source or :pc for the program counter.",
             ARG("aspect", "String", "Field name or :pc.") "," ESID "," INST "," ARG("ranges", "NumberU64[]",
                                                                                   "Range tuples."),
             EUI "," EUS ",\"E_not_supported_for_event_source\",\"E_unknown_event_field\"", "Null"),
        owner);
    d.registerFunction(this, "eventStream_getState", &OnivInstanceEvent::handleGetState,
                       info("Queries the current state of the resource associated with an event stream.",
                            INSTOPT "," ESID, EUI "," EUS ",\"E_not_supported_for_event_source\"", "EventState"),
                       owner);
    d.registerFunction(this, "eventStream_flush", &OnivInstanceEvent::handleFlush,
                       info("Flushes any potentially buffered data for an event stream by emitting all pending data "
                            "via an event callback. The callback carries FLUSH_REQUEST_ID.",
                            INSTOPT "," ESID, EUI "," EUS ",\"E_not_supported_for_event_source\"", "Null"),
                       owner);
    d.registerFunction(this, "eventStream_setOptions", &OnivInstanceEvent::handleSetOptions,
                       info("Set options for an event stream.",
                            INSTOPT "," ESID "," ARG("options", "Map[String]Value", "Options to set."),
                            EUI "," EUS ",\"E_not_supported_for_event_source\",\"E_unsupported_option_name\","
                                "\"E_unsupported_option_value\",\"E_unsupported_option_combination\"",
                            "Null"),
                       owner);
    d.registerFunction(this, "eventStream_action", &OnivInstanceEvent::handleAction,
                       info("Execute an action on the event stream.",
                            INSTOPT "," ESID "," ARG("action", "BreakpointAction", "The action to execute."),
                            EUI "," EUS ",\"E_not_supported_for_event_source\"", "Null"),
                       owner);
}

EventSourceInfo& OnivInstanceEvent::addEventSource(const std::string& name, bool hidden) {
    std::unique_ptr<EventSourceInfo> s(new EventSourceInfo(name));
    s->evSrcId = sources_.size();
    s->hidden = hidden;
    s->createDelegate = defaultCreate_;
    nameIndex_[name] = s->evSrcId;
    sources_.push_back(std::move(s));
    return *sources_.back();
}

uint64_t OnivInstanceEvent::addEventSourceInfo(const EventSourceInfo& info) {
    if (nameIndex_.count(info.name)) throw OnivInternalError("Duplicate event source added");
    std::unique_ptr<EventSourceInfo> s(new EventSourceInfo(info));
    s->evSrcId = sources_.size();
    nameIndex_[s->name] = s->evSrcId;
    sources_.push_back(std::move(s));
    return sources_.back()->evSrcId;
}

const EventSourceInfo* OnivInstanceEvent::findEventSource(const std::string& name) const {
    auto it = nameIndex_.find(name);
    return it == nameIndex_.end() ? nullptr : sources_[it->second].get();
}

void OnivInstanceEvent::withdrawSources(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        auto it = nameIndex_.find(name);
        if (it == nameIndex_.end()) continue;
        EventSourceInfo* source = sources_[it->second].get();
        source->createDelegate = [](std::unique_ptr<EventStream>&, const EventSourceInfo&,
                                    const std::vector<std::string>&) { return int32_t(E_error_creating_event_stream); };
        for (uint64_t id = 0; id < streams_.size(); ++id)
            if (streams_[id] && streams_[id]->eventSourceInfo() == source) destroySlot(id);
    }
}

void OnivInstanceEvent::answer(OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification() && instance_) instance_->send(response);
}

void OnivInstanceEvent::refuse(OnivReceivedRequest& request, int32_t code, const std::string& message) {
    answer(request, request.setErrorResponse(code, message, std::string()));
}

EventStream* OnivInstanceEvent::stream(OnivReceivedRequest& request, uint64_t& esId) {
    request.getMandatoryArgU64(kEsId, esId);
    EventStream* s = getEventStream(esId);
    if (!s) refuse(request, E_unknown_event_stream_id, "Unknown event stream id");
    return s;
}

uint64_t OnivInstanceEvent::takeId() {
    if (!freeIds.empty()) {
        const uint64_t id = freeIds.back();
        freeIds.pop_back();
        return id;
    }
    streams_.emplace_back();
    return streams_.size() - 1;
}

void OnivInstanceEvent::destroySlot(uint64_t esId) {
    std::unique_ptr<EventStream> s(std::move(streams_[esId]));
    if (s->isEnabled()) s->disable();
    if (s->inCallback()) {
        s->requestDestroy();
        s.release(); // deletes itself when its send returns
    }
    freeIds.push_back(esId);
}

void OnivInstanceEvent::handleGetEventSources(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder array(out, false);
    for (const auto& s : sources_)
        if (!s->hidden) {
            writeEventSourceInfo(out, *s);
            array.count();
        }
    array.close();
    answer(request, request.endResponse());
}

void OnivInstanceEvent::handleGetEventSource(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    std::string name;
    request.getMandatoryArgString(kName, name);
    const EventSourceInfo* s = findEventSource(name);
    if (!s) return refuse(request, E_unknown_event_source, "Unknown event source");
    writeEventSourceInfo(request.beginResponseResult(), *s);
    answer(request, request.endResponse());
}

void OnivInstanceEvent::handleCreate(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t evSrcId = 0, ecInstId = 0;
    request.getMandatoryArgU64(kEvSrcId, evSrcId);
    request.getMandatoryArgU64(kEcInstId, ecInstId);
    if (evSrcId >= sources_.size()) return refuse(request, E_unknown_event_source_id, "Unknown event source id");
    const EventSourceInfo& source = *sources_[evSrcId];
    std::vector<std::string> fields;
    if (!argument(request, kFields, false, [&](OnivU64JsonReader& r) { readStrings(r, fields); }))
        for (const EventSourceFieldInfo& f : source.fields) fields.push_back(f.name);
    if (!registrySubscriptionTried_) subscribeToRegistryChanges();
    std::string ecFunc;
    request.getOptionalArgString(kEcFunc, ecFunc);
    if (ecFunc.empty()) ecFunc = "ec_" + source.name;
    else if (ecFunc.compare(0, 3, "ec_") != 0)
        return refuse(request, E_unsupported_argument_value, "ecFunc must always start with 'ec_'");
    bool syncEc = false, counter = false, disable = false;
    request.getOptionalArgBool(kSyncEc, syncEc);
    request.getOptionalArgBool(kCounter, counter);
    request.getOptionalArgBool(kDisable, disable);
    OnivValueMap options;
    const bool hasOptions =
        argument(request, kOptions, false, [&](OnivU64JsonReader& r) { r.readValueMap(options); });
    uint64_t startVal = 0;
    EventCounterMode mode;
    if (counter) {
        request.getOptionalArgU64(kStartVal, startVal);
        argument(request, kCounterMode, false, [&](OnivU64JsonReader& r) { readEventCounterMode(r, mode); });
    }
    std::unique_ptr<EventStream> created;
    const int32_t rc = source.createDelegate ? source.createDelegate(created, source, fields)
                                             : int32_t(E_not_implemented);
    if (rc != E_ok || !created)
        return refuse(request, rc != E_ok ? rc : int32_t(E_error_creating_event_stream),
                      "Failed to create the event stream");
    const uint64_t esId = takeId();
    EventStream* s = created.get();
    streams_[esId] = std::move(created);
    s->setProperties(instance_, &source, ecInstId, ecFunc, esId, syncEc);
    if (counter) s->setCounter(startVal, mode);
    int32_t failure = E_ok;
    std::string message;
    if (hasOptions) {
        message = "Error setting options.";
        failure = s->setOptions(options, true, message);
    }
    if (failure == E_ok && !disable) {
        failure = s->enable();
        if (failure != E_ok) message = "Failed to enable event stream";
    }
    if (failure != E_ok) {
        streams_[esId].reset();
        freeIds.push_back(esId);
        return refuse(request, failure, message);
    }
    OnivU64JsonWriter::putU64(request.beginResponseResult(), esId);
    answer(request, request.endResponse());
}

void OnivInstanceEvent::handleDestroy(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t esId = 0;
    EventStream* s = stream(request, esId);
    if (!s) return;
    if (s->isEnabled()) {
        const int32_t rc = s->disable();
        if (rc != E_ok) return refuse(request, rc, "Failed to disable event stream");
    }
    destroySlot(esId);
    answer(request, request.setResponseVoid());
}

void OnivInstanceEvent::handleEnable(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t esId = 0;
    EventStream* s = stream(request, esId);
    if (!s) return;
    const int32_t rc = s->enable();
    if (rc != E_ok) return refuse(request, rc, "Failed to enable event stream");
    answer(request, request.setResponseVoid());
}

void OnivInstanceEvent::handleDisable(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t esId = 0;
    EventStream* s = stream(request, esId);
    if (!s) return;
    const int32_t rc = s->disable();
    if (rc != E_ok) return refuse(request, rc, "Failed to disable event stream");
    answer(request, request.setResponseVoid());
}

void OnivInstanceEvent::handleGetCounter(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t esId = 0;
    EventStream* s = stream(request, esId);
    if (!s) return;
    if (!s->isCounter()) return refuse(request, E_not_a_counter, "Not a counter");
    OnivU64JsonWriter::putU64(request.beginResponseResult(), s->counterValue());
    answer(request, request.endResponse());
}

void OnivInstanceEvent::handleSetTraceRanges(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t esId = 0;
    std::vector<uint64_t> ranges;
    std::string aspect;
    request.getMandatoryArgU64(kEsId, esId);
    request.getMandatoryArgU64Array(kRanges, ranges);
    request.getMandatoryArgString(kAspect, aspect);
    EventStream* s = stream(request, esId);
    if (!s) return;
    const int32_t rc = s->setTraceRanges(aspect, ranges);
    if (rc != E_ok) return refuse(request, rc, "Failed to set ranges for the given aspect");
    answer(request, request.setResponseVoid());
}

void OnivInstanceEvent::handleGetState(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t esId = 0;
    EventStream* s = stream(request, esId);
    if (!s) return;
    OnivValueMap state;
    const int32_t rc = s->getState(state);
    if (rc != E_ok) return refuse(request, rc, "Failed to get the current state");
    OnivU64JsonWriter::putValueMap(request.beginResponseResult(), state);
    answer(request, request.endResponse());
}

void OnivInstanceEvent::handleFlush(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t esId = 0;
    EventStream* s = stream(request, esId);
    if (!s) return;
    const int32_t rc = s->flush(request.isNotification() ? 0 : request.getRequestId());
    if (rc != E_ok) return refuse(request, rc, "Failed to flush event stream");
    answer(request, request.setResponseVoid());
}

void OnivInstanceEvent::handleSetOptions(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t esId = 0;
    OnivValueMap options;
    request.getMandatoryArgU64(kEsId, esId);
    request.getMandatoryArgMap(kOptions, options);
    EventStream* s = stream(request, esId);
    if (!s) return;
    std::string message = "Error setting options";
    const int32_t rc = s->setOptions(options, false, message);
    if (rc != E_ok) return refuse(request, rc, message);
    answer(request, request.setResponseVoid());
}

void OnivInstanceEvent::handleAction(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t esId = 0;
    request.getMandatoryArgU64(kEsId, esId);
    BreakpointAction action;
    argument(request, kAction, true, [&](OnivU64JsonReader& r) {
        U64JsonReader o = r.openObject();
        CursorCloser<U64JsonReader> closer(o);
        o.getMemberString(kAction, action.action);
        bool present = false;
        o.getOptionalMemberU64(kEsId, action.esId, present, 0);
    });
    EventStream* s = stream(request, esId);
    if (!s) return;
    const int32_t rc = s->action(action);
    if (rc != E_ok) return refuse(request, rc, "Error executing action");
    answer(request, request.setResponseVoid());
}

void OnivInstanceEvent::subscribeToRegistryChanges() {
    registrySubscriptionTried_ = true;
    int32_t rc = E_ok;
    try {
        instance_->decoder().registerFunction(
            this, kRegistryCallback, &OnivInstanceEvent::onInstanceRegistryChanged,
            eventCallbackFunctionInfo("ONIV_INSTANCE_REGISTRY_CHANGED callback for event add-on"),
            "OnivInstanceEvent");
        OnivCaller& calls = instance_->quietCaller();
        EventSourceInfo source;
        rc = calls.event_getEventSource(0, "ONIV_INSTANCE_REGISTRY_CHANGED", source);
        if (rc == E_ok) {
            EventStreamCreateArgs args;
            args.evSrcId = source.evSrcId;
            args.ecInstId = instance_->getInstId();
            args.hasFields = true;
            args.fields = {"EVENT", "INST_ID"};
            args.ecFunc = kRegistryCallback;
            uint64_t esId = 0;
            rc = calls.eventStream_create(0, args, esId);
        }
    } catch (const OnivErrorException& e) {
        rc = e.getErrorCode() == E_ok ? int32_t(E_internal_error) : e.getErrorCode();
    }
    if (rc != E_ok)
        onivLogError(logger_,
                     "Failed to create ONIV_INSTANCE_REGISTRY_CHANGED event stream. GlobalInstance returned %s. This "
                     "instance will not be able to automatically destroy event streams for instances that are "
                     "unregistered.\n",
                     errorCodeName(rc).c_str());
}

void OnivInstanceEvent::onInstanceRegistryChanged(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    OnivValueMap fields;
    request.getMandatoryArgMap(kFields, fields);
    const std::string& event = fields["EVENT"].getAsString();
    if (event == "removed") {
        const uint64_t gone = fields["INST_ID"].getAsU64();
        for (uint64_t id = 0; id < streams_.size(); ++id)
            if (streams_[id] && streams_[id]->ecInstId() == gone) destroySlot(id);
    }
    (void)kInstIdField;
    (void)kEvent;
    answer(request, request.setResponseVoid());
}

} // namespace r0master
} // namespace oniv
