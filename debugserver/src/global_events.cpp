// Instance 0's own event sources: "ONIV_INSTANCE_REGISTRY_CHANGED" and the two shutdown steps,
// the stream functions clients create and switch their streams with, and the sending of the
// events. Events are gathered under the locks and sent once they are released, from any thread
// that changes the registry: the streams are kept here, under the event lock, rather than in
// an instance's event service, whose streams live on their instance's one dispatch thread.
#include "dbgsrv/global_instance.h"

#include "dbgsrv/event_source_info.h"
#include "dbgsrv/event_stream.h"
#include "dbgsrv/oniv_received_request.h"

#include <algorithm>

namespace oniv {
namespace r0master {

namespace {

constexpr U64JsonMemberKey kName = U64JsonMemberKey::make("name");
constexpr U64JsonMemberKey kEvSrcId = U64JsonMemberKey::make("evSrcId");
constexpr U64JsonMemberKey kEcInstId = U64JsonMemberKey::make("ecInstId");
constexpr U64JsonMemberKey kEcFunc = U64JsonMemberKey::make("ecFunc");
constexpr U64JsonMemberKey kFields = U64JsonMemberKey::make("fields");
constexpr U64JsonMemberKey kSyncEc = U64JsonMemberKey::make("syncEc");
constexpr U64JsonMemberKey kDisable = U64JsonMemberKey::make("disable");
constexpr U64JsonMemberKey kCounter = U64JsonMemberKey::make("counter");
constexpr U64JsonMemberKey kEsId = U64JsonMemberKey::make("esId");
constexpr U64JsonMemberKey kTime = U64JsonMemberKey::make("time");
constexpr U64JsonMemberKey kSInstId = U64JsonMemberKey::make("sInstId");
constexpr U64JsonMemberKey kAspect = U64JsonMemberKey::make("aspect");
constexpr U64JsonMemberKey kRanges = U64JsonMemberKey::make("ranges");

// Described with the records and the writer every instance's event service uses.
const std::vector<EventSourceInfo>& sources() {
    static const std::vector<EventSourceInfo> table = [] {
        std::vector<EventSourceInfo> t;
        t.emplace_back("ONIV_INSTANCE_REGISTRY_CHANGED",
                       "This event is generated whenever the list of registered instances changed.");
        t.back().addField("EVENT", "string", 0, "Event which happened. Must be one of \"added\" or \"removed\".");
        t.back().addField("INST_ID", "uint", 8, "Instance id of the instance which was just added/removed.");
        t.back().addField("INST_NAME", "string", 1, "Instance name of the instance which was just added/removed.");
        t.emplace_back("ONIV_SHUTDOWN_ENTER",
                       "This event is generated when the Oniv system is about to be shut down. This represents the "
                       "last opportunity for instances to make calls to other remaining instances.");
        t.emplace_back("ONIV_SHUTDOWN_LEAVE",
                       "This event is generated when the Oniv system shut down is complete in the sense that from now "
                       "on no instance should talk to any other instance. Instances can consider themselves "
                       "unregistered from the instance registry upon receiving this event.");
        for (size_t i = 0; i < t.size(); ++i) t[i].evSrcId = i;
        return t;
    }();
    return table;
}

void writeSource(OnivU64Buffer& out, size_t id) { writeEventSourceInfo(out, sources()[id]); }

const char kArgsTail[] = "},\"errors\":[\"E_unknown_instance_id\"";

std::string info(const char* description, const std::string& args, const char* errors, const char* retval) {
    return std::string("{\"description\":\"") + description + "\",\"args\":{" + args + kArgsTail + errors +
           "],\"retval\":{\"type\":\"" + retval + "\"}}";
}

const char kInstIdArg[] = "\"instId\":{\"type\":\"NumberU64\",\"description\":\"Target instance id.\"}";
const char kEsIdArg[] = ",\"esId\":{\"type\":\"NumberU64\",\"description\":\"Event stream id.\"}";

} // namespace

void OnivGlobalInstance::registerEventFunctions() {
    const std::string esArgs = std::string(kInstIdArg) + kEsIdArg;
    decoder_.registerFunction(this, "event_getEventSources", &OnivGlobalInstance::eventGetSources,
                              info("Retrieves a list of all event sources that are supported by a target instance.",
                                   kInstIdArg, "", "EventSourceInfo[]"),
                              "OnivInstanceEvent");
    decoder_.registerFunction(
        this, "event_getEventSource", &OnivGlobalInstance::eventGetSource,
        info("Gets information about an event source by its name.",
             std::string(kInstIdArg) + ",\"name\":{\"type\":\"String\",\"description\":\"Event source name.\"}",
             ",\"E_unknown_event_source\"", "EventSourceInfo"),
        "OnivInstanceEvent");
    decoder_.registerFunction(
        this, "eventStream_create", &OnivGlobalInstance::eventStreamCreate,
        info("Creates a new event stream and returns its esId.",
             std::string(kInstIdArg) +
                 ",\"ecInstId\":{\"type\":\"NumberU64\",\"description\":\"Instance that receives the event "
                 "callbacks.\"},\"evSrcId\":{\"type\":\"NumberU64\",\"description\":\"Event source id.\"},"
                 "\"ecFunc\":{\"type\":\"String\",\"optional\":true,\"description\":\"Callback function, "
                 "ec_<EventSourceInfo.name> by default.\"},\"fields\":{\"type\":\"String[]\",\"optional\":true,"
                 "\"description\":\"Fields to send; all fields when omitted.\"},\"syncEc\":{\"type\":\"Boolean\","
                 "\"optional\":true,\"description\":\"Synchronous callback behaviour.\"},\"disable\":{\"type\":"
                 "\"Boolean\",\"optional\":true,\"description\":\"Create the stream disabled.\"},\"counter\":{"
                 "\"type\":\"Boolean\",\"optional\":true,\"description\":\"Counter mode.\"}",
             ",\"E_unknown_event_source_id\",\"E_unknown_event_field\",\"E_counter_mode_not_supported\","
             "\"E_error_creating_event_stream\"",
             "NumberU64"),
        "OnivInstanceEvent");
    decoder_.registerFunction(this, "eventStream_destroy", &OnivGlobalInstance::eventStreamDestroy,
                              info("Stops generating events for a specific event stream and destroys the event "
                                   "stream.",
                                   esArgs, ",\"E_unknown_event_stream_id\"", "Null"),
                              "OnivInstanceEvent");
    decoder_.registerFunction(this, "eventStream_enable", &OnivGlobalInstance::eventStreamEnable,
                              info("Enables an existing event stream.", esArgs, ",\"E_unknown_event_stream_id\"",
                                   "Null"),
                              "OnivInstanceEvent");
    decoder_.registerFunction(this, "eventStream_disable", &OnivGlobalInstance::eventStreamDisable,
                              info("Disables an existing event stream.", esArgs, ",\"E_unknown_event_stream_id\"",
                                   "Null"),
                              "OnivInstanceEvent");
    decoder_.registerFunction(
        this, "eventStream_setTraceRanges", &OnivGlobalInstance::eventStreamSetTraceRanges,
        info("Sets a number of ranges and masks/values for an event stream. ranges holds (start, end, mask) tuples; an "
             "event is sent when (start & mask) <= (value & mask) <= (end & mask) for one of them. The aspect is a "
             "field of the source or :pc for the program counter.",
             "\"aspect\":{\"type\":\"String\",\"description\":\"Field name or :pc.\"}," + esArgs +
                 ",\"ranges\":{\"type\":\"NumberU64[]\",\"description\":\"Range tuples.\"}",
             ",\"E_unknown_event_stream_id\",\"E_not_supported_for_event_source\"", "Null"),
        "OnivInstanceEvent");
}

void OnivGlobalInstance::eventGetSources(OnivReceivedRequest& request) {
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder array(out, false);
    for (size_t i = 0; i < sources().size(); ++i) {
        writeSource(out, i);
        array.count();
    }
    array.close();
    answer(request, request.endResponse());
}

void OnivGlobalInstance::eventGetSource(OnivReceivedRequest& request) {
    std::string name;
    request.getMandatoryArgString(kName, name);
    for (size_t i = 0; i < sources().size(); ++i)
        if (name == sources()[i].name) {
            writeSource(request.beginResponseResult(), i);
            return answer(request, request.endResponse());
        }
    refuse(request, E_unknown_event_source, "Unknown event source");
}

void OnivGlobalInstance::eventStreamCreate(OnivReceivedRequest& request) {
    uint64_t evSrcId = 0, ecInstId = 0;
    request.getMandatoryArgU64(kEvSrcId, evSrcId);
    request.getMandatoryArgU64(kEcInstId, ecInstId);
    if (evSrcId >= sources().size()) return refuse(request, E_unknown_event_source_id, "Unknown event source id");
    const EventSourceInfo& source = sources()[evSrcId];
    std::unique_ptr<GlobalStream> stream(new GlobalStream);
    stream->source = evSrcId;
    stream->ecInstId = ecInstId;
    {
        U64JsonReader params = request.params();
        if (params.findMember(kFields)) {
            U64ArrayCursor array = params.reader->openArray();
            CursorCloser<U64ArrayCursor> closer(array);
            while (params.reader->pos < array.end) {
                std::string field;
                params.reader->readString(field);
                stream->fields.push_back(field);
            }
        } else {
            for (const EventSourceFieldInfo& f : source.fields) stream->fields.push_back(f.name);
        }
    }
    for (const std::string& f : stream->fields)
        if (!source.findField(f)) return refuse(request, E_unknown_event_field, "Failed to create the event stream");
    request.getOptionalArgString(kEcFunc, stream->ecFunc);
    if (stream->ecFunc.empty())
        stream->ecFunc = std::string("ec_") + source.name;
    else if (stream->ecFunc.compare(0, 3, "ec_") != 0)
        return refuse(request, E_unsupported_argument_value, "ecFunc must always start with 'ec_'");
    bool disable = false, counter = false;
    request.getOptionalArgBool(kSyncEc, stream->syncEc);
    request.getOptionalArgBool(kDisable, disable);
    request.getOptionalArgBool(kCounter, counter);
    if (counter) return refuse(request, E_counter_mode_not_supported, "Failed to create the event stream");
    stream->enabled = !disable;
    uint64_t esId;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        if (!freeStreamIds_.empty()) {
            esId = freeStreamIds_.back();
            freeStreamIds_.pop_back();
            streams_[esId] = std::move(stream);
        } else {
            esId = streams_.size();
            streams_.push_back(std::move(stream));
        }
    }
    OnivU64JsonWriter::putU64(request.beginResponseResult(), esId);
    answer(request, request.endResponse());
}

OnivGlobalInstance::GlobalStream* OnivGlobalInstance::findStream(OnivReceivedRequest& request, uint64_t& esId) {
    request.getMandatoryArgU64(kEsId, esId);
    return esId < streams_.size() ? streams_[esId].get() : nullptr;
}

void OnivGlobalInstance::eventStreamDestroy(OnivReceivedRequest& request) {
    uint64_t esId = 0;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        if (findStream(request, esId)) {
            streams_[esId].reset();
            freeStreamIds_.push_back(esId);
            esId = ~uint64_t(0);
        }
    }
    if (esId != ~uint64_t(0)) return refuse(request, E_unknown_event_stream_id, "Unknown event stream id");
    answer(request, request.setResponseVoid());
}

void OnivGlobalInstance::setStreamEnabled(OnivReceivedRequest& request, bool enabled) {
    uint64_t esId = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        if (GlobalStream* s = findStream(request, esId)) {
            s->enabled = enabled;
            found = true;
        }
    }
    if (!found) return refuse(request, E_unknown_event_stream_id, "Unknown event stream id");
    answer(request, request.setResponseVoid());
}

void OnivGlobalInstance::eventStreamSetTraceRanges(OnivReceivedRequest& request) {
    std::vector<uint64_t> ranges;
    std::string aspect;
    request.getMandatoryArgU64Array(kRanges, ranges);
    request.getMandatoryArgString(kAspect, aspect);
    uint64_t esId = 0;
    int32_t rc = E_unknown_event_stream_id;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        if (GlobalStream* s = findStream(request, esId)) {
            rc = checkTraceRanges(&sources()[s->source], aspect, ranges);
            if (rc == E_ok) {
                s->aspect = ranges.empty() ? std::string() : aspect;
                s->ranges = ranges;
            }
        }
    }
    if (rc == E_unknown_event_stream_id) return refuse(request, rc, "Unknown event stream id");
    if (rc != E_ok) return refuse(request, rc, "Failed to set ranges for the given aspect");
    answer(request, request.setResponseVoid());
}

void OnivGlobalInstance::eventStreamEnable(OnivReceivedRequest& request) { setStreamEnabled(request, true); }
void OnivGlobalInstance::eventStreamDisable(OnivReceivedRequest& request) { setStreamEnabled(request, false); }

std::vector<OnivGlobalInstance::PendingEvent> OnivGlobalInstance::collectEvents(
    size_t source, uint64_t skipEcInstId, const std::vector<std::pair<std::string, OnivValue>>& values) {
    std::vector<PendingEvent> out;
    std::lock_guard<std::mutex> lock(eventMutex_);
    for (uint64_t esId = 0; esId < streams_.size(); ++esId) {
        const GlobalStream* s = streams_[esId].get();
        if (!s || !s->enabled || s->source != source || s->ecInstId == skipEcInstId) continue;
        // The filtered field is tested whether or not the stream sends it; these events have no pc.
        const auto tested = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == s->aspect; });
        if (tested != values.end() && !traceRangesAdmit(s->ranges, tested->second.number)) continue;
        PendingEvent e{esId, s->ecInstId, s->ecFunc, s->syncEc, {}};
        for (const auto& v : values)
            if (std::find(s->fields.begin(), s->fields.end(), v.first) != s->fields.end()) e.values.push_back(v);
        out.push_back(std::move(e));
    }
    return out;
}

void OnivGlobalInstance::sendEvents(const std::vector<PendingEvent>& events, uint64_t time) {
    for (const PendingEvent& e : events) {
        OnivRequest call;
        call.expectsResponse = e.syncEc; // an asynchronous callback is a notification
        call.beginWithMethodName(e.ecFunc.c_str(), e.ecInstId);
        if (e.syncEc) call.writer.addMemberValue(kSyncEc, OnivValue::b(true));
        call.writer.addMemberU64(kTime, time);
        OnivU64Buffer& params = *call.writer.params;
        OnivU64JsonWriter::putEncodedKey(params, kFields);
        U64ContainerBuilder fields(params, true);
        for (const auto& v : e.values) {
            OnivU64JsonWriter::putString(params, v.first);
            OnivU64JsonWriter::putValue(params, v.second);
            fields.count();
        }
        fields.close();
        ++params[call.writer.paramsHeaderIndex + 1];
        call.writer.addMemberU64(kEsId, e.esId);
        call.writer.addMemberU64(kSInstId, 0);
        try {
            sendRequestAndWaitForResponse(channel_, call, true);
        } catch (const OnivErrorException& x) {
            // A receiver that fails or has gone does not stop the others' events.
            onivLogWarning(logger_, "OnivGlobalInstance: event callback %s to instId %llu failed: %s\n",
                           e.ecFunc.c_str(), static_cast<unsigned long long>(e.ecInstId), x.what());
        }
    }
}

uint64_t OnivGlobalInstance::getSimulationTimeTicks() {
    if (!route(1)) return 0; // no engine (yet, or any more)
    SimulationTimeObject time;
    try {
        caller_.simulationTime_get(1, time);
    } catch (const OnivErrorException&) {
        return 0;
    }
    return time.ticks == ~uint64_t(0) ? 0 : time.ticks;
}

void OnivGlobalInstance::announce(size_t source, uint64_t instId, const std::string& name, bool added) {
    const std::vector<PendingEvent> events =
        collectEvents(source, added ? ~uint64_t(0) : instId,
                      {{"EVENT", OnivValue::str(added ? "added" : "removed")},
                       {"INST_ID", OnivValue::u(instId)},
                       {"INST_NAME", OnivValue::str(name)}});
    if (events.empty()) return;
    // The engine cannot tell the time while it leaves.
    sendEvents(events, (!added && instId == 1) ? 0 : getSimulationTimeTicks());
}

void OnivGlobalInstance::dropStreamsOf(uint64_t ecInstId) {
    std::lock_guard<std::mutex> lock(eventMutex_);
    for (uint64_t esId = 0; esId < streams_.size(); ++esId)
        if (streams_[esId] && streams_[esId]->ecInstId == ecInstId) {
            streams_[esId].reset();
            freeStreamIds_.push_back(esId);
        }
}

void OnivGlobalInstance::shutdownEvents() {
    const std::vector<PendingEvent> enter = collectEvents(ShutdownEnter, ~uint64_t(0), {});
    const std::vector<PendingEvent> leave = collectEvents(ShutdownLeave, ~uint64_t(0), {});
    if (!enter.empty() || !leave.empty()) {
        const uint64_t time = getSimulationTimeTicks();
        sendEvents(enter, time);
        sendEvents(leave, time);
    }
    std::lock_guard<std::mutex> lock(eventMutex_);
    for (auto& s : streams_)
        if (s) s->enabled = false;
}

} // namespace r0master
} // namespace oniv
