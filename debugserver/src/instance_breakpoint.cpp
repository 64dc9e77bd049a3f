/*
 * Keeps the breakpoints of one instance, serves the breakpoint_* requests of clients and reports
 * hits as events. A set request is checked in full, gets an id that is also its index in
 * breakpoints_, and takes effect once setDelegate accepts it. When the simulator reports a hit,
 * beginBreakpointHit runs the stored action and opens an event on the enabled streams; the notify
 * functions then add access fields and close it. Freed ids are reused, so a slot, its entry in
 * actions_ and the free list have to change together. setEventHandler comes before any hit that is
 * to produce events.
 */
#include "dbgsrv/instance_breakpoint.h"

#include "dbgsrv/event_emitter.h"
#include "dbgsrv/instance_event.h"
#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"

#include <algorithm>

namespace oniv {
namespace r0master {

namespace {

constexpr U64JsonMemberKey kType = U64JsonMemberKey::make("type");
constexpr U64JsonMemberKey kAddress = U64JsonMemberKey::make("address");
constexpr U64JsonMemberKey kSpaceId = U64JsonMemberKey::make("spaceId");
constexpr U64JsonMemberKey kSize = U64JsonMemberKey::make("size");
constexpr U64JsonMemberKey kRscId = U64JsonMemberKey::make("rscId");
constexpr U64JsonMemberKey kRwMode = U64JsonMemberKey::make("rwMode");
constexpr U64JsonMemberKey kDontStop = U64JsonMemberKey::make("dontStop");
constexpr U64JsonMemberKey kNoCallback = U64JsonMemberKey::make("noCallback");
constexpr U64JsonMemberKey kAction = U64JsonMemberKey::make("action");
constexpr U64JsonMemberKey kEsId = U64JsonMemberKey::make("esId");
constexpr U64JsonMemberKey kConditions = U64JsonMemberKey::make("conditions");
constexpr U64JsonMemberKey kBptId = U64JsonMemberKey::make("bptId");

// A kind without a name here gives an empty string, which equals no condition type unless that
// type was itself declared empty.
const char* kindName(uint32_t kind) {
    switch (kind) {
    case OnivValue::Boolean: return "Boolean";
    case OnivValue::NumberU64: return "NumberU64";
    case OnivValue::NumberS64: return "NumberS64";
    case OnivValue::NumberDouble: return "NumberDouble";
    case OnivValue::String: return "String";
    default: return "";
    }
}

// The word form keeps no sign for non-negative integers: a NumberS64 condition takes them.
bool conditionTypeMatches(const std::string& type, const OnivValue& v) {
    if (type == kindName(v.kind)) return true;
    // The value 5 arrives as NumberU64 and is accepted for a NumberS64 condition. 2^63 is not,
    // because it exceeds INT64_MAX and has no signed counterpart.
    return type == "NumberS64" && v.kind == OnivValue::NumberU64 && v.number <= uint64_t(INT64_MAX);
}

// Builds the data part of an error. With the member "expectedType" and the value "String", a
// condition x gives {"name":"x","expectedType":"String"}; without a member only the name is
// written.
std::string dataObject(const std::string& name, const char* member = nullptr, const std::string& value = "") {
    std::string out = "{\"name\":" + quoteJsonString(name);
    if (member) out += std::string(",\"") + member + "\":" + quoteJsonString(value);
    return out + "}";
}

// Writes the key and already counts the pair, so exactly one value has to be written right after
// each call. A skipped or doubled value would make the count disagree with the content.
void putMember(OnivU64Buffer& out, U64ContainerBuilder& o, const char* name) {
    OnivU64JsonWriter::putString(out, name);
    o.count();
}

// Writes one breakpoint as a map whose members depend on its type, so a client must not expect an
// address on a register breakpoint or an rscId on a code breakpoint. Flags appear only when true.
void writeBreakpointInfo(OnivU64Buffer& out, const BreakpointInfo& b) {
    U64ContainerBuilder o(out, true);
    putMember(out, o, "bptId");
    OnivU64JsonWriter::putU64(out, b.bptId);
    putMember(out, o, "instId");
    OnivU64JsonWriter::putU64(out, b.instId);
    putMember(out, o, "type");
    OnivU64JsonWriter::putString(out, b.type);
    if (b.type == "code" || b.type == "data") {
        putMember(out, o, "address");
        OnivU64JsonWriter::putU64(out, b.address);
        putMember(out, o, "spaceId");
        OnivU64JsonWriter::putU64(out, b.spaceId);
        putMember(out, o, "size");
        OnivU64JsonWriter::putU64(out, b.size);
    }
    // An empty rwMode is left out and not written as "".
    if ((b.type == "data" || b.type == "register") && !b.rwMode.empty()) {
        putMember(out, o, "rwMode");
        OnivU64JsonWriter::putString(out, b.rwMode);
    }
    if (b.type == "register") {
        putMember(out, o, "rscId");
        OnivU64JsonWriter::putU64(out, b.rscId);
    }
    if (b.dontStop) {
        // putMemberBool is handed the builder itself instead of the buffer, so putMember is not
        // called for this key.
        OnivU64JsonWriter::putMemberBool(o, kDontStop, true);
    }
    if (b.noCallback) {
        OnivU64JsonWriter::putMemberBool(o, kNoCallback, true);
    }
    if (!b.conditions.empty()) {
        putMember(out, o, "conditions");
        OnivU64JsonWriter::putValueMap(out, b.conditions);
    }
    o.close();
}

void writeConditionInfo(OnivU64Buffer& out, const BreakpointConditionInfo& c) {
    U64ContainerBuilder o(out, true);
    putMember(out, o, "name");
    OnivU64JsonWriter::putString(out, c.name);
    putMember(out, o, "type");
    OnivU64JsonWriter::putString(out, c.type);
    putMember(out, o, "description");
    OnivU64JsonWriter::putString(out, c.description);
    // A missing bptTypes member tells the client that the condition is not tied to particular
    // types.
    if (!c.bptTypes.empty()) {
        putMember(out, o, "bptTypes");
        U64ContainerBuilder a(out, false);
        for (const std::string& t : c.bptTypes) {
            OnivU64JsonWriter::putString(out, t);
            a.count();
        }
        // The inner array has to be closed before the map around it, since both write to the same
        // buffer.
        a.close();
    }
    o.close();
}

// The pieces are joined as they are, without escaping. Each text must therefore already be valid
// inside a JSON string, and args, errors and retval must bring their own quotes and commas.
std::string info(const char* description, const char* args, const char* errors, const char* retval) {
    return std::string("{\"description\":\"") + description + "\",\"args\":{" + args + "},\"errors\":[" + errors +
           "],\"retval\":{" + retval + "}}";
}
// The macros rely on the compiler joining adjacent string literals, so their arguments have to be
// literals; a variable would not compile. Commas between entries are written at the place of use.
#define ARG(name, type, text) "\"" name "\":{\"description\":\"" text "\",\"type\":\"" type "\"}"
#define OPT(name, type, text) "\"" name "\":{\"description\":\"" text "\",\"optional\":true,\"type\":\"" type "\"}"
#define INST ARG("instId", "NumberU64", "Opaque number uniquely identifying the target instance.")

} // namespace

// A null instance leaves the object unattached: no request function is registered until attachTo
// is called.
OnivInstanceBreakpoint::OnivInstanceBreakpoint(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

OnivInstanceBreakpoint::~OnivInstanceBreakpoint() {
    // The streams were built on this set, so they are disabled while it still exists.
    if (hitStreams) disableAll(*hitStreams);
}

// Binds the object to its instance, takes over the instance's logger name and registers the four
// request handlers with its decoder. The handlers are registered on this object, which therefore
// has to outlive the decoder's use of them.
void OnivInstanceBreakpoint::attachTo(OnivInstance* instance) {
    instance_ = instance;
    logger_.name = instance->logger().name;
    OnivFunctionDecoder& d = instance->decoder();
    const char* owner = "OnivInstanceBreakpoint";
    d.registerFunction(
        this, "breakpoint_set", &OnivInstanceBreakpoint::handleBreakpointSet,
        info("Sets and adds a breakpoint on a specific instance.",
             OPT("action", "BreakpointAction", "Action to perform whenever the breakpoint is hit: actions enable or disable event streams.") "," OPT(
                 "address", "NumberU64", "Address or start of a range; mandatory for code and data breakpoints.") "," OPT("conditions", "Map[String]Value", "Component-specific conditions, see breakpoint_getAdditionalConditions().") "," OPT("dontStop", "Boolean", "If true, do not stop the simulation on a hit but still generate an ONIV_BREAKPOINT_HIT event with the field DONTSTOP true; used for trace trigger points.") "," OPT("noCallback", "Boolean", "If true, generate no ONIV_BREAKPOINT_HIT event; the action and the stop still happen.") "," INST "," OPT("rscId", "NumberU64", "Resource id, mandatory for register breakpoints.") ",\"rwMode\":{\"defval\":\"rw\",\"description\":\"'r', 'w' or 'rw' for read-only, write-only or read-write; data and register breakpoints only.\",\"optional\":true,\"type\":\"String\"}," OPT("size", "NumberU64", "Range length in bytes; 0, the default, means an exact match; for size > 0 the breakpoint hits in the inclusive range [address to address+size-1].") "," OPT("spaceId", "NumberU64", "Memory space id, mandatory for code and data breakpoints.") ",\"syncEc\":{\"defval\":false,\"description\":\"Call the ONIV_BREAKPOINT_HIT callback synchronously for this breakpoint.\",\"optional\":true,\"type\":\"Boolean\"}," ARG("type", "String", "code: hits just before the instruction at address is executed; data: hits while or shortly after an access matching rwMode (a syncLevel of 2, POST_INSN_IO, is implied); register: hits while or shortly after an access to register rscId matching rwMode; E_unsupported_breakpoint_type for a type the instance does not support."),
             "\"E_unknown_instance_id\",\"E_unsupported_argument_combination\",\"E_invalid_rwMode\","
             "\"E_invalid_breakpoint_condition\",\"E_error_setting_breakpoint\"",
             "\"description\":\"Breakpoint id ('bptId'). This is specific to the instance.\",\"type\":\"NumberU64\""),
        owner);
    d.registerFunction(this, "breakpoint_delete", &OnivInstanceBreakpoint::handleBreakpointDelete,
                       info("Deletes the specified breakpoint.",
                            ARG("bptId", "NumberU64", "The breakpoint to delete.") "," INST,
                            "\"E_unknown_instance_id\",\"E_unknown_breakpoint_id\",\"E_error_deleting_breakpoint\"",
                            "\"type\":\"Null\""),
                       owner);
    d.registerFunction(this, "breakpoint_getList", &OnivInstanceBreakpoint::handleBreakpointGetList,
                       info("Gets information about one or all breakpoints that have been set.",
                            OPT("bptId", "NumberU64", "Only this breakpoint; all when absent.") "," INST,
                            "\"E_unknown_instance_id\",\"E_unknown_breakpoint_id\"", "\"type\":\"BreakpointInfo[]\""),
                       owner);
    d.registerFunction(this, "breakpoint_getAdditionalConditions", &OnivInstanceBreakpoint::handleBreakpointGetAdditionalConditions,
                       info("Discovers any component-specific breakpoint conditions that are supported by an instance.",
                            INST "," OPT("type", "String", "Only conditions applicable to this breakpoint type, one of 'code', 'data' or 'register'."),
                            "\"E_unknown_instance_id\",\"E_unsupported_breakpoint_type\"",
                            "\"type\":\"BreakpointConditionInfo[]\""),
                       owner);
}

// The id is the index into breakpoints_, and a bptId of all ones marks a free slot, so both an id
// past the end and a deleted one give null. The pointer leads into the vector: adding a breakpoint
// can invalidate it and deleting changes what it shows, which is why the hit functions copy the
// entry.
const BreakpointInfo* OnivInstanceBreakpoint::getBreakpointInfo(uint64_t bptId) const {
    if (bptId >= breakpoints_.size() || breakpoints_[bptId].bptId == ~uint64_t(0)) return nullptr;
    return &breakpoints_[bptId];
}

// Names are not checked for duplicates. handleBreakpointSet takes the first entry with a matching
// name, so a second one under the same name would have no effect there.
void OnivInstanceBreakpoint::addCondition(const std::string& name, const std::string& type,
                                          const std::string& description, const std::vector<std::string>& bptTypes) {
    conditionInfos.push_back(BreakpointConditionInfo{name, type, description, bptTypes});
}

// Expects the id of an existing breakpoint, since it indexes the vector without a test; both
// callers look the id up first. The delegate is asked before anything changes, so a failure, or a
// missing delegate, leaves the breakpoint as it was.
int32_t OnivInstanceBreakpoint::deleteBreakpoint(uint64_t bptId) {
    const int32_t rc = deleteDelegate ? deleteDelegate(breakpoints_[bptId]) : int32_t(E_not_implemented);
    if (rc != E_ok) return rc;
    // The action has to go along with the breakpoint, or the next one to receive this id would
    // inherit it. With ids 0, 1 and 2 in use, deleting 1 makes the next set request return 1
    // again.
    actions_.erase(bptId);
    freeIds.push_back(bptId);
    breakpoints_[bptId].bptId = ~uint64_t(0);
    return E_ok;
}

// A notification expects no reply, so its response is dropped here. Handlers can thus treat
// requests and notifications alike.
void OnivInstanceBreakpoint::answer(OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification() && instance_) instance_->send(response);
}

void OnivInstanceBreakpoint::refuse(OnivReceivedRequest& request, int32_t code, const std::string& message,
                                    const std::string& data) {
    answer(request, request.setErrorResponse(code, message, data));
}

// All argument checks come before an id is taken, so a request refused by them leaves
// breakpoints_, freeIds and actions_ untouched.
void OnivInstanceBreakpoint::handleBreakpointSet(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    BreakpointInfo b;
    request.getMandatoryArgString(kType, b.type);
    // The upper 32 bits of the request id carry the instance id: 0x0000000500000007 gives 5. A
    // notification has no request id, so 0 is stored.
    b.instId = request.isNotification() ? 0 : request.getRequestId() >> 32;
    if (b.type == "code" || b.type == "data") {
        request.getMandatoryArgU64(kAddress, b.address);
        request.getMandatoryArgU64(kSpaceId, b.spaceId);
        // Without this argument b.size keeps the value that BreakpointInfo starts with.
        request.getOptionalArgU64(kSize, b.size);
    } else if (b.type == "register") {
        request.getMandatoryArgU64(kRscId, b.rscId);
    } else {
        return refuse(request, E_unsupported_breakpoint_type, "Breakpoint type must be one of: code, data or register");
    }
    // For a code breakpoint rwMode is not read at all, so even an invalid value passes there
    // without an error.
    if (b.type == "data" || b.type == "register") {
        std::string mode;
        if (request.getOptionalArgString(kRwMode, mode)) {
            if (mode != "r" && mode != "w" && mode != "rw" && !mode.empty())
                return refuse(request, E_invalid_rwMode, "The rwMode must be one of: r, w, rw or \"\"");
            b.rwMode = mode;
        }
    }
    request.getOptionalArgBool(kDontStop, b.dontStop);
    request.getOptionalArgBool(kNoCallback, b.noCallback);
    BreakpointAction action;
    bool hasAction = false;
    {
        U64JsonReader params = request.params();
        if (params.findMember(kAction)) {
            hasAction = true;
            request.getMandatoryArgBreakpointAction(kAction, action);
            // Compares the first 12 characters, the length of "eventStream_". An empty action
            // fails this test too, so naming the member without content is refused.
            if (action.action.compare(0, 12, "eventStream_") != 0)
                return refuse(request, E_unsupported_argument_combination, "The action must be eventStream_*");
        }
        // A second reader starts again from the beginning of the parameters, so it does not matter
        // whether the conditions come before or after the action.
        U64JsonReader again = request.params();
        if (again.findMember(kConditions)) {
            try {
                again.reader->readValueMap(b.conditions);
            } catch (OnivErrorTypeMismatch& e) {
                // The reader's mismatch error is relabelled as an argument error that names the
                // conditions member, then passed on to the caller of this handler.
                e.setErrorCode(E_argument_type_mismatch);
                e.setDataMemberNameFromKey(kConditions);
                throw;
            }
        }
    }
    // Each condition has to be known by name, carry a value of the declared type and fit the
    // breakpoint type. The first one that fails ends the request, and the error data names it.
    for (const auto& c : b.conditions) {
        auto it = std::find_if(conditionInfos.begin(), conditionInfos.end(),
                               [&](const BreakpointConditionInfo& i) { return i.name == c.first; });
        if (it == conditionInfos.end())
            return refuse(request, E_invalid_breakpoint_condition, "Invalid breakpoint condition", dataObject(c.first));
        if (!conditionTypeMatches(it->type, c.second))
            return refuse(request, E_invalid_breakpoint_condition, "Breakpoint condition has invalid type",
                          dataObject(c.first, "expectedType", it->type));
        // An empty type list means that the condition goes with every breakpoint type.
        if (!it->bptTypes.empty() && std::find(it->bptTypes.begin(), it->bptTypes.end(), b.type) == it->bptTypes.end())
            return refuse(request, E_invalid_breakpoint_condition,
                          "Breakpoint condition is not valid for this breakpoint type",
                          dataObject(c.first, "bptType", b.type));
    }
    uint64_t id;
    // The id freed last is used first. Only with no free id does the vector grow, and the size
    // before growing is the new index.
    if (!freeIds.empty()) {
        id = freeIds.back();
        freeIds.pop_back();
    } else {
        id = breakpoints_.size();
        breakpoints_.emplace_back();
    }
    b.bptId = id;
    // Stored before the delegate is called, so that getBreakpointInfo already finds the id if the
    // delegate looks it up or a hit is reported during the call.
    breakpoints_[id] = b;
    const int32_t rc = setDelegate ? setDelegate(b) : int32_t(E_not_implemented);
    // Undoes the reservation. The slot stays in the vector as a free one, because removing it
    // could shift the ids of other breakpoints.
    if (rc != E_ok) {
        freeIds.push_back(id);
        breakpoints_[id].bptId = ~uint64_t(0);
        return refuse(request, rc, "Fail to set the breakpoint");
    }
    // If the delegate alters b, the table receives the altered settings, with bptId put back to
    // the id that the client is about to be told.
    b.bptId = id;
    breakpoints_[id] = b;
    // Recorded only after the delegate has accepted the breakpoint, so a failed attempt leaves no
    // action behind for the next user of the id.
    if (hasAction && !action.action.empty()) actions_[id] = action;
    OnivU64JsonWriter::putU64(request.beginResponseResult(), id);
    answer(request, request.endResponse());
    // The answer goes out first, so the requester is sent the new id before the state change is
    // announced.
    if (instance_) instance_->notifyStateChanged();
}

void OnivInstanceBreakpoint::handleBreakpointDelete(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t id = 0;
    request.getMandatoryArgU64(kBptId, id);
    // This test is what allows deleteBreakpoint to index without checking; it also catches a
    // second delete of the same id.
    if (!getBreakpointInfo(id)) return refuse(request, E_unknown_breakpoint_id, "Unknown breakpoint id");
    const int32_t rc = deleteBreakpoint(id);
    if (rc != E_ok) return refuse(request, rc, "Failed to delete the breakpoint");
    answer(request, request.setResponseVoid());
    if (instance_) instance_->notifyStateChanged();
}

void OnivInstanceBreakpoint::handleBreakpointGetList(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t id = 0;
    const bool one = request.getOptionalArgU64(kBptId, id);
    // Decided before the result is begun, since a refusal writes an error response in its place.
    // An unknown id is therefore an error and not an empty list.
    if (one && !getBreakpointInfo(id)) return refuse(request, E_unknown_breakpoint_id, "Unknown breakpoint id");
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder a(out, false);
    // Free slots are skipped and the rest come out in order of id. With a bptId given, the result
    // is still an array, holding one entry.
    for (const BreakpointInfo& b : breakpoints_)
        if (b.bptId != ~uint64_t(0) && (!one || b.bptId == id)) {
            writeBreakpointInfo(out, b);
            a.count();
        }
    a.close();
    answer(request, request.endResponse());
}

void OnivInstanceBreakpoint::handleBreakpointGetAdditionalConditions(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    std::string type;
    request.getOptionalArgString(kType, type);
    // An empty type counts as no type and lists all conditions; other unknown names are refused.
    if (!type.empty() && type != "code" && type != "data" && type != "register")
        return refuse(request, E_unsupported_breakpoint_type, "Cannot get conditions for unrecognised breakpoint type.");
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder a(out, false);
    for (const BreakpointConditionInfo& c : conditionInfos)
        if (type.empty() || std::find(c.bptTypes.begin(), c.bptTypes.end(), type) != c.bptTypes.end()) {
            writeConditionInfo(out, c);
            a.count();
        }
    a.close();
    answer(request, request.endResponse());
}

// ---- hits --------------------------------------------------------------------------

void OnivInstanceBreakpoint::setEventHandler(OnivInstanceEvent* events) {
    // Only one call is allowed. A second one would replace hitStreams while existing streams still
    // depend on the old set.
    if (hitStreams) throw OnivInternalError("Breakpoint event handler is already set");
    EventSourceInfo& s = events->addEventSource("ONIV_BREAKPOINT_HIT");
    s.description = "This event is generated whenever a breakpoint is hit.";
    s.addField("BPT_ID", "uint", 8, "Breakpoint id of the breakpoint which was hit.");
    s.addField("PC", "uint", 8, "PC value when the breakpoint was hit.");
    s.addField("PC_SPACE_ID", "uint", 8, "Memory space id of the PC value when the breakpoint was hit.");
    s.addField("ACCESS_ADDR", "uint", 8, "Address of the access which hit a data breakpoint.");
    s.addField("ACCESS_SIZE", "uint", 8, "Size in bytes of the access which hit a data breakpoint.");
    s.addField("ACCESS_RW", "string", 0,
               "Either \"r\" or \"w\": rwMode of the access which hit a data or register breakpoints.");
    s.addField("ACCESS_DATA", "uint", 8,
               "Array of NumberU64. Transferred read-data or write-data of the access which hit a data breakpoint.");
    s.addField("TYPE", "string", 0, "Breakpoint type. Is one of: code, data or register.");
    s.addField("DONT_STOP", "bool", 1, "If true: The simulation time did not stop because of this breakpoint hit.");
    // The delegate captures this object, so the event source must not ask for a stream after the
    // object is gone.
    s.createDelegate = [this](std::unique_ptr<EventStream>& out, const EventSourceInfo& source,
                              const std::vector<std::string>& fields) {
        return createHitEventStream(out, source, fields);
    };
    // Has to exist before the first stream is created, because createHitEventStream dereferences
    // it. Until then beginBreakpointHit takes the null pointer to mean that there is nobody to
    // tell.
    hitStreams.reset(new EnabledStreamSet);
}

int32_t OnivInstanceBreakpoint::createHitEventStream(std::unique_ptr<EventStream>& out, const EventSourceInfo&,
                                                     const std::vector<std::string>&) {
    // Tying the stream to the shared set is what lets the hit functions reach it; they write to
    // the set and know no single stream.
    out.reset(new OnivEventStream(*hitStreams));
    return E_ok;
}

// Sends the action as a request to the breakpoint's own instance. Enable and disable are called by
// their own method names; other eventStream_* actions go through eventStream_action, with the
// action and its esId packed into a nested map.
int32_t OnivInstanceBreakpoint::runAction(const BreakpointAction& a) {
    if (a.action.compare(0, 12, "eventStream_") != 0) return E_unsupported_argument_combination;
    const bool direct = a.action == "eventStream_enable" || a.action == "eventStream_disable";
    OnivRequest request;
    request.beginWithMethodName(direct ? a.action.c_str() : "eventStream_action", instance_->getInstId());
    request.writer.addMemberU64(kEsId, a.esId);
    if (!direct) {
        OnivU64Buffer& p = *request.writer.params;
        OnivU64JsonWriter::putEncodedKey(p, kAction);
        U64ContainerBuilder o(p, true);
        OnivU64JsonWriter::putString(p, "action");
        OnivU64JsonWriter::putString(p, a.action);
        o.count();
        // All ones stands for no stream id, in which case the nested map holds the action name
        // alone.
        if (a.esId != ~uint64_t(0)) {
            OnivU64JsonWriter::putString(p, "esId");
            OnivU64JsonWriter::putU64(p, a.esId);
            o.count();
        }
        o.close();
        // The nested action was written straight into the buffer, past the writer, so the member
        // count in the params header has to be raised by hand. Otherwise the receiver would not
        // read it as part of the parameters.
        ++p[request.writer.paramsHeaderIndex + 1];
    }
    OnivU64JsonReader result(nullptr, nullptr);
    try {
        return instance_->quietCaller().call(request, result);
    } catch (const OnivErrorException& e) {
        // An exception that carries E_ok must not pass for success, so it becomes
        // E_internal_error.
        return e.getErrorCode() == E_ok ? int32_t(E_internal_error) : e.getErrorCode();
    }
}

// Returns true only if an event was opened on the streams; the caller then has to close it with
// emitEventEndAll, directly or through endHit. False covers an unknown id, noCallback, and no
// enabled stream, and leaves nothing to close.
bool OnivInstanceBreakpoint::beginBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId) {
    const BreakpointInfo* found = getBreakpointInfo(bptId);
    if (!found) {
        onivLogError(logger_, "OnivInstanceBreakpoint::beginBreakpointHit(): unknown breakpoint id %llu\n",
                     static_cast<unsigned long long>(bptId));
        return false;
    }
    const BreakpointInfo b = *found; // the settings of this hit, whatever the action does
    auto a = actions_.find(bptId);
    if (a != actions_.end()) {
        // A copy, so the action's text stays valid for the call and the log even if its entry in
        // actions_ is erased meanwhile.
        const BreakpointAction action = a->second;
        const int32_t rc = runAction(action);
        if (rc != E_ok) {
            onivLogWarning(logger_,
                           "OnivInstanceBreakpoint::beginBreakpointHit(): breakpoint action '%s' failed (%s), deleting "
                           "breakpoint\n",
                           action.action.c_str(), errorCodeName(rc).c_str());
            // Without the breakpoint the same action cannot fail again on each hit. If the
            // delegate declines the deletion, only the action is dropped and the breakpoint stays.
            // The current hit is reported in both cases, from the copy in b.
            const int32_t del = deleteBreakpoint(bptId);
            if (del != E_ok) {
                onivLogWarning(logger_,
                               "OnivInstanceBreakpoint::beginBreakpointHit(): deleting breakpoint failed (%s), disabling "
                               "action\n",
                               errorCodeName(del).c_str());
                actions_.erase(bptId);
            }
        }
    }
    // Comes after the action on purpose: noCallback and missing listeners suppress the event, not
    // the action. An action that enables the first stream therefore takes effect for this very
    // hit.
    if (b.noCallback || !hitStreams || hitStreams->empty()) return false;
    EnabledStreamSet& set = *hitStreams;
    emitEventBeginAll(set, time, pc);
    EventEmitterBase::addFieldU64All(set, "PC", pc);
    EventEmitterBase::addFieldU64All(set, "BPT_ID", bptId);
    EventEmitterBase::addFieldU64All(set, "PC_SPACE_ID", pcSpaceId);
    // Clients read the member as "DONTSTOP", whatever the declared field is named.
    if (b.dontStop) {
        // Written only when true; a client has to read a missing DONTSTOP as false.
        for (size_t i = 0; i < set.size(); ++i) set[i]->addFieldBool("DONTSTOP", true);
    }
    return true;
}

// The form for hits without access details: the event carries the fields added by
// beginBreakpointHit and is closed at once.
void OnivInstanceBreakpoint::notifyBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId) {
    if (beginBreakpointHit(bptId, time, pc, pcSpaceId)) emitEventEndAll(*hitStreams);
}

// Second half of a data or register hit. It may only follow a beginBreakpointHit that returned
// true, which guarantees that hitStreams exists and an event is open.
void OnivInstanceBreakpoint::endHit(const BreakpointInfo&, const std::string& accessRw,
                                    const std::vector<uint64_t>& accessData) {
    EnabledStreamSet& set = *hitStreams;
    for (size_t i = 0; i < set.size(); ++i) {
        set[i]->addFieldString("ACCESS_RW", accessRw);
        set[i]->addFieldU64Array("ACCESS_DATA", accessData);
    }
    emitEventEndAll(set);
}

void OnivInstanceBreakpoint::notifyBreakpointHitData(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId,
                                                     uint64_t accessAddr, uint64_t accessSize,
                                                     const std::string& accessRw,
                                                     const std::vector<uint64_t>& accessData) {
    const BreakpointInfo* found = getBreakpointInfo(bptId);
    // Copied before beginBreakpointHit, where a failing action can delete the breakpoint. An
    // unknown id leaves the defaults in b; the call below then logs it and returns false.
    const BreakpointInfo b = found ? *found : BreakpointInfo();
    if (!beginBreakpointHit(bptId, time, pc, pcSpaceId)) return;
    EnabledStreamSet& set = *hitStreams;
    EventEmitterBase::addFieldU64All(set, "ACCESS_ADDR", accessAddr);
    EventEmitterBase::addFieldU64All(set, "ACCESS_SIZE", accessSize);
    endHit(b, accessRw, accessData);
}

void OnivInstanceBreakpoint::notifyBreakpointHitRegister(uint64_t bptId, uint64_t time, uint64_t pc,
                                                         uint64_t pcSpaceId, const std::string& accessRw,
                                                         const std::vector<uint64_t>& accessData) {
    const BreakpointInfo* found = getBreakpointInfo(bptId);
    if (!found) {
        beginBreakpointHit(bptId, time, pc, pcSpaceId); // logs it
        return;
    }
    // Has to be a copy: dontStop is read again after beginBreakpointHit, by which time the slot
    // may have been freed or the vector moved.
    const BreakpointInfo b = *found;
    if (beginBreakpointHit(bptId, time, pc, pcSpaceId)) endHit(b, accessRw, accessData);
    else if (b.noCallback) return;
    // Among the three notify functions this is the only one that stops the simulation itself.
    // Having no enabled stream does not prevent the stop, whereas dontStop ends the work here.
    if (b.dontStop) return;
    // Needs an attached instance, as instance_ is used without a test. The state change is
    // announced after the stop has been requested.
    instance_->callAdapter().simulationTime_stop(1);
    instance_->notifyStateChanged();
}

} // namespace r0master
} // namespace oniv
