#include "dbgsrv/oniv_instance.h"

#include "dbgsrv/instance_event.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/oniv_received_request.h"

#include <atomic>
#include <cassert>
#include <unistd.h>

namespace oniv {
namespace r0master {

namespace {

constexpr U64JsonMemberKey kInstName = U64JsonMemberKey::make("instName");
constexpr U64JsonMemberKey kChannelId = U64JsonMemberKey::make("channelId");
constexpr U64JsonMemberKey kUniquify = U64JsonMemberKey::make("uniquify");
constexpr U64JsonMemberKey kPayload = U64JsonMemberKey::make("payload");
constexpr U64JsonMemberKey kEsId = U64JsonMemberKey::make("esId");
constexpr U64JsonMemberKey kFields = U64JsonMemberKey::make("fields");
constexpr U64JsonMemberKey kTime = U64JsonMemberKey::make("time");
constexpr U64JsonMemberKey kSInstId = U64JsonMemberKey::make("sInstId");
constexpr U64JsonMemberKey kSyncEc = U64JsonMemberKey::make("syncEc");

const char kShutdownLeave[] = "ec_OnivInstance_ONIV_SHUTDOWN_LEAVE";
const char kSimulationTimeEvent[] = "ec_OnivInstance_SIMULATION_TIME_EVENT";
const size_t kCppInterfacePrefix = 24; // "instance_getCppInterface"
constexpr U64JsonMemberKey kPointer = U64JsonMemberKey::make("pointer");
constexpr U64JsonMemberKey kTypeidName = U64JsonMemberKey::make("typeidName");
constexpr U64JsonMemberKey kTypeidHashCode = U64JsonMemberKey::make("typeidHashCode");
constexpr U64JsonMemberKey kSizeof = U64JsonMemberKey::make("sizeof");
constexpr U64JsonMemberKey kPid = U64JsonMemberKey::make("pid");

const char kOwnInterfaceDescription[] =
    "Gets a host pointer to the object that implements this instance. Only instances built on this class support "
    "it. It binds two instances tightly and is best avoided: prefer the ordinary functions of the instance.";

std::string hostPointerInfo(const std::string& description) {
    return "{\"description\":\"" + description +
           " A present function always returns a non-null pointer. The pointer is meaningful only between parties in "
           "the same process that share the class layout; check the returned meta-information for compatibility "
           "before use.\",\"args\":{\"instId\":{"
           "\"description\":\"Opaque number uniquely identifying the target instance.\",\"type\":\"NumberU64\"}},"
           "\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"The requested interface and its "
           "meta-information.\",\"type\":\"CppInterfacePointer\"}}";
}

// The process's registered instances, by connection and name.
struct Directory {
    std::mutex mutex;
    std::map<std::pair<OnivConnectionInterface*, std::string>, OnivInstance*> byName;
};
Directory& directory() {
    static Directory d;
    return d;
}

struct ThreadCheck {
    std::atomic<bool (*)(void*)> check{nullptr};
    std::atomic<void*> context{nullptr};
};
ThreadCheck& threadCheck() {
    static ThreadCheck c;
    return c;
}

} // namespace

const char kInstanceGetPropertiesInfo[] =
    "{\"description\":\"Gets detailed information about an instance. This information is inherent to the instance "
    "and does not change, for example the type of a component or whether certain features are supported or "
    "not.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":"
    "\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"Object containing all "
    "properties and their values. Numeric values can be stored as a number or as a String in this "
    "object.\",\"type\":\"Map[String]Value\"}}";

const char kInstancePingInfo[] =
    "{\"description\":\"This function has no effect on the instance. It is intended to be a "
    "no-op.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the target "
    "instance.\",\"type\":\"NumberU64\"},\"payload\":{\"description\":\"If present, this value is returned. If not "
    "present, Null is returned.\",\"optional\":true,\"type\":\"Value\"}},\"errors\":[\"E_unknown_instance_id\"],"
    "\"retval\":{\"description\":\"If 'payload' is present, it is returned, else Null is returned.\",\"type\":"
    "\"Value\"}}";


void OnivInstance::setServiceThreadCheck(bool (*check)(void*), void* context) {
    threadCheck().context.store(context);
    threadCheck().check.store(check);
}

void OnivInstance::assertServiceThread() {
#ifndef NDEBUG
    bool (*check)(void*) = threadCheck().check.load();
    assert(!check || check(threadCheck().context.load()));
#endif
}

std::string eventCallbackFunctionInfo(const std::string& description) {
    return "{description:'" + description +
           "',args:{  instId:{type:'NumberU64', description:'Target instance id.'},  esId:{type:'NumberU64', "
           "description:'Event stream id.'},  fields:{type:'Object', description:'Object which contains the names "
           "and values of event source fields.'},  time:{type:'NumberU64', description:'Simulation time timestamp "
           "of the event.'},  sInstId:{type:'NumberU64', description:'Source instId: Instance which generated and "
           "sent this event.'},  syncEc:{type:'Boolean', description:'Synchronous callback behaviour.', "
           "optional:true},},retval:{type:'Null'}}";
}

OnivInstance::OnivInstance(OnivConnectionInterface* connection, const std::string& name, uint32_t flags)
    : logger_(name) {
    requestContext_.pending.logger = &logger_;
    registerBuiltinFunctionsAndInstance(connection, name, flags);
}

OnivInstance::OnivInstance(const OnivInstanceParameters& p)
    : OnivInstance(p.connection, p.namePrefix + "." + p.name, p.flags) {}

OnivInstance::~OnivInstance() {
    if (registered_) {
        try {
            leaveRegistry(nonThrowingCalls);
        } catch (...) {
            // The registry may be gone already; the instance goes all the same.
        }
    }
    services_.reset();
    if (stateChangedStreams) disableAll(*stateChangedStreams);
    requestContext_.pending.failAll(E_not_connected, "The instance left the debug server.");
}

int32_t OnivInstance::leaveRegistry(OnivCaller& calls) {
    registered_ = false;
    {
        Directory& d = directory();
        std::lock_guard<std::mutex> lock(d.mutex);
        auto it = d.byName.find(std::make_pair(connectionInterface_, instName_));
        if (it != d.byName.end() && it->second == this) d.byName.erase(it);
    }
    struct UnregisterChannel {
        OnivInstance* self;
        ~UnregisterChannel() {
            if (!self->connectionInterface_ || self->channelId_ == ~uint64_t(0)) return;
            try {
                self->connectionInterface_->unregisterChannel(self->channelId_);
            } catch (const OnivErrorException&) {
                // Freed already: the instance leaves either way.
            }
        }
    } channel{this};
    return calls.instanceRegistry_unregisterInstance(instId_);
}

void OnivInstance::setConnectionInterface(OnivConnectionInterface* connection) {
    connectionInterface_ = connection;
    requestContext_.connection = connection;
    remoteOnivInterface_ = connection->getOnivInterface();
    requestContext_.peer = connection->getOnivInterface();
    decoder_.setRemoteOnivInterface(remoteOnivInterface_);
}

void OnivInstance::registerBuiltinFunctionsAndInstance(OnivConnectionInterface* connection, const std::string& name,
                                                       uint32_t flags) {
    if (connection) setConnectionInterface(connection);
    decoder_.forwardResponsesTo(&requestContext_.pending);
    decoder_.registerFunction(this, "instance_getProperties", &OnivInstance::impl_instance_getProperties, kInstanceGetPropertiesInfo,
                              "OnivInstance");
    decoder_.registerFunction(this, "instance_ping", &OnivInstance::impl_instance_ping, kInstancePingInfo, "OnivInstance");
    publishInProcessInterface("OnivInstance", this, kOwnInterfaceDescription);
    if (remoteOnivInterface_ && !name.empty()) {
        const int32_t rc = registerInstance(name, flags);
        if (rc != E_ok && (flags & THROW_ON_ERROR)) throw OnivErrorExceptionCString(rc, "Failed to register instance.");
    }
    registerEventCallback(kShutdownLeave, "Internal function to mark instance as unregistered when the system shuts down.",
                          [this](uint64_t esId, const OnivValueMap& fields, uint64_t time, uint64_t sInstId,
                                 bool syncEc, std::string& message) {
                              return handleShutdownLeave(esId, fields, time, sInstId, syncEc, message);
                          });
}

// The registry is shutting down: the destructor must not call it any more.
int32_t OnivInstance::handleShutdownLeave(uint64_t, const OnivValueMap&, uint64_t, uint64_t, bool, std::string&) {
    registered_ = false;
    return E_ok;
}

int32_t OnivInstance::registerInstance(const std::string& name, uint32_t flags) {
    logger_.name = name;
    if (flags & THROW_ON_ERROR) callAdapter_ = &throwingCalls;
    if (!connectionInterface_) return E_not_connected;
    channelId_ = connectionInterface_->registerChannel(&decoder_);
    OnivRequest request;
    request.beginWithMethodName("instanceRegistry_registerInstance", 0);
    request.writer.putMemberString(kInstName, name);
    request.writer.addMemberU64(kChannelId, channelId_);
    if (flags & UNIQUIFY) request.writer.addMemberValue(kUniquify, OnivValue::b(true));
    requestContext_.idPrefix = 0;
    OnivU64JsonReader result(nullptr, nullptr);
    int32_t rc = E_internal_error;
    try {
        rc = nonThrowingCalls.call(request, result);
        if (rc == E_ok) {
            U64JsonReader object = result.openObject();
            CursorCloser<U64JsonReader> closer(object);
            InstanceInfo info;
            readInstanceInfo(object, info);
            instId_ = info.instId;
            instName_ = info.instName;
            requestContext_.idPrefix = instId_ << 32;
        } else {
            requestContext_.idPrefix = 0xE000000000000000ull;
        }
    } catch (...) {
        requestContext_.idPrefix = 0xE000000000000000ull;
        connectionInterface_->unregisterChannel(channelId_);
        channelId_ = ~uint64_t(0);
        throw;
    }
    if (rc != E_ok) {
        registered_ = false;
        connectionInterface_->unregisterChannel(channelId_);
        channelId_ = ~uint64_t(0);
        return rc;
    }
    registered_ = true;
    setProperty("instName", OnivValue::str(instName_));
    setProperty("instId", OnivValue::u(instId_));
    {
        Directory& d = directory();
        std::lock_guard<std::mutex> lock(d.mutex);
        d.byName[std::make_pair(connectionInterface_, instName_)] = this;
    }
    EventSourceInfo source;
    int32_t sub = E_internal_error;
    try {
        sub = nonThrowingCalls.event_getEventSource(0, "ONIV_SHUTDOWN_LEAVE", source);
        if (sub == E_ok) {
            EventStreamCreateArgs args;
            args.evSrcId = source.evSrcId;
            args.ecInstId = instId_;
            args.ecFunc = kShutdownLeave;
            uint64_t esId = 0;
            sub = nonThrowingCalls.eventStream_create(0, args, esId);
        }
    } catch (const OnivErrorException&) {
        sub = E_internal_error;
    }
    if (sub != E_ok)
        onivLogWarning(logger_, "Failed to create event stream for global event ONIV_SHUTDOWN_LEAVE. This may lead to "
                                "problems if this instance is still registered when the Oniv system shuts down.\n");
    return E_ok;
}

int32_t OnivInstance::unregisterInstance() {
    if (!registered_) return E_internal_error;
    return leaveRegistry(*callAdapter_);
}

int32_t OnivInstance::processAsyncMessages() {
    return connectionInterface_ ? connectionInterface_->processMessages(false) : int32_t(E_not_connected);
}

OnivInstance* OnivInstance::findInProcess(OnivConnectionInterface* connection, const std::string& instName) {
    Directory& d = directory();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto it = d.byName.find(std::make_pair(connection, instName));
    return it == d.byName.end() ? nullptr : it->second;
}

OnivInstanceServices& OnivInstance::getServices() {
    if (!services_) services_.reset(new OnivInstanceServices(this));
    return *services_;
}

void OnivInstance::registerEventCallback(const std::string& name, const std::string& description,
                                         EventCallbackDelegate fn) {
    eventCallbacks[name] = std::move(fn);
    decoder_.registerFunction(this, name, &OnivInstance::impl_eventCallback, eventCallbackFunctionInfo(description),
                              "OnivInstance");
}

void OnivInstance::unregisterEventCallback(const std::string& name) {
    decoder_.unregisterFunction(name);
    eventCallbacks.erase(name);
}

void OnivInstance::impl_eventCallback(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    auto it = eventCallbacks.find(request.method);
    uint64_t esId = 0, time = 0, sInstId = 0;
    OnivValueMap fields;
    bool syncEc = false;
    request.getMandatoryArgU64(kEsId, esId);
    request.getMandatoryArgMap(kFields, fields);
    request.getMandatoryArgU64(kTime, time);
    request.getMandatoryArgU64(kSInstId, sInstId);
    request.getOptionalArgBool(kSyncEc, syncEc);
    std::string message;
    const int32_t rc = it == eventCallbacks.end() || !it->second
                           ? int32_t(E_not_implemented)
                           : it->second(esId, fields, time, sInstId, syncEc, message);
    if (request.isNotification()) {
        if (rc != E_ok)
            onivLogError(logger_, "%s returned %s: %s\n", request.method.c_str(), errorCodeName(rc).c_str(),
                         message.c_str());
        return;
    }
    send(rc == E_ok ? request.setResponseVoid() : request.setErrorResponse(rc, message, std::string()));
}

void OnivInstance::impl_instance_getProperties(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    OnivU64JsonWriter::putValueMap(request.beginResponseResult(), propertyMap);
    answer(request, request.endResponse());
}

OnivValue readPingPayload(OnivReceivedRequest& request) {
    OnivValue payload;
    U64JsonReader params = request.params();
    if (params.findMember(kPayload)) {
        try {
            params.reader->readValue(payload);
        } catch (OnivErrorTypeMismatch& e) {
            e.setErrorCode(E_argument_type_mismatch);
            e.setDataMemberNameFromKey(kPayload);
            throw;
        }
    }
    return payload;
}

void OnivInstance::impl_instance_ping(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    OnivU64JsonWriter::putValue(request.beginResponseResult(), readPingPayload(request));
    answer(request, request.endResponse());
}

void OnivInstance::publishHostObject(const std::string& className, void* object, std::type_index type,
                                     uint64_t size, const std::string& description) {
    decoder_.registerFunction(this, "instance_getCppInterface" + className, &OnivInstance::impl_instance_getHostPointer,
                              hostPointerInfo(description), "OnivInstance");
    hostPointerObjects.erase(className);
    hostPointerObjects.emplace(className,
                         HostPointerRecord{object, type, size, static_cast<uint64_t>(::getpid()), description});
}

void OnivInstance::unpublishInProcessInterface(const std::string& className) {
    if (!hostPointerObjects.erase(className)) return;
    decoder_.unregisterFunction("instance_getCppInterface" + className);
}

void OnivInstance::impl_instance_getHostPointer(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    const auto it = hostPointerObjects.find(request.method.substr(kCppInterfacePrefix));
    if (it == hostPointerObjects.end())
        return answer(request, request.setErrorResponse(E_function_not_supported_by_instance,
                                                        "instance does not support this function", std::string()));
    const HostPointerRecord& o = it->second;
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder record(out, true);
    OnivU64JsonWriter::putEncodedKey(out, kPointer);
    OnivU64JsonWriter::putU64(out, reinterpret_cast<uintptr_t>(o.object));
    record.count();
    OnivU64JsonWriter::putEncodedKey(out, kTypeidName);
    OnivU64JsonWriter::putString(out, o.type.name());
    record.count();
    OnivU64JsonWriter::putEncodedKey(out, kTypeidHashCode);
    OnivU64JsonWriter::putU64(out, o.type.hash_code());
    record.count();
    OnivU64JsonWriter::putEncodedKey(out, kSizeof);
    OnivU64JsonWriter::putU64(out, o.size);
    record.count();
    OnivU64JsonWriter::putEncodedKey(out, kPid);
    OnivU64JsonWriter::putU64(out, o.pid);
    record.count();
    record.close();
    answer(request, request.endResponse());
}

// ---- ONIV_STATE_CHANGED ------------------------------------------------------------

void OnivInstance::setEventHandler(OnivInstanceEvent* events) {
    if (stateChangedStreams) throw OnivInternalError("OnivInstance event handler is already set");
    EventSourceInfo& source = events->addEventSource("ONIV_STATE_CHANGED");
    source.description =
        "This event is generated whenever the state of this instance is modified while the simulation is not running";
    source.createDelegate = [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo&,
                                   const std::vector<std::string>&) { return createStateChangedEventStream(stream); };
    stateChangedStreams.reset(new EnabledStreamSet);
    registerEventCallback(kSimulationTimeEvent, "Internal function to update cached simulation run state.",
                          [this](uint64_t esId, const OnivValueMap& fields, uint64_t time, uint64_t sInstId,
                                 bool syncEc, std::string& message) {
                              return updateCachedSimulationState(esId, fields, time, sInstId, syncEc, message);
                          });
}

int32_t OnivInstance::updateCachedSimulationState(uint64_t, const OnivValueMap& fields, uint64_t, uint64_t, bool,
                                                  std::string&) {
    auto it = fields.find("RUNNING");
    if (it != fields.end()) {
        std::lock_guard<std::mutex> lock(stateMutex);
        cachedSimulationState_ = it->second.isTrue() ? Running : Stopped;
    }
    return E_ok;
}

OnivInstance::SimulationState OnivInstance::cachedSimulationState() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return cachedSimulationState_;
}

// The calls to instance 1 are made outside the state lock: its answer, or its first
// simulation-time callback, may need the lock on another thread.
int32_t OnivInstance::createStateChangedEventStream(std::unique_ptr<EventStream>& stream) {
    bool subscribe = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        subscribe = cachedSimulationState_ == Unknown;
    }
    if (subscribe) {
        try {
            EventSourceInfo source;
            int32_t rc = callAdapter_->event_getEventSource(1, "ONIV_SIMULATION_TIME_EVENT", source);
            if (rc != E_ok) return E_error_creating_event_stream;
            EventStreamCreateArgs args;
            args.evSrcId = source.evSrcId;
            args.ecInstId = instId_;
            args.hasFields = true;
            args.fields = {"RUNNING"};
            args.ecFunc = kSimulationTimeEvent;
            args.syncEc = true;
            uint64_t esId = 0;
            rc = callAdapter_->eventStream_create(1, args, esId);
            if (rc != E_ok) return E_error_creating_event_stream;
            {
                std::lock_guard<std::mutex> lock(stateMutex);
                if (cachedSimulationState_ == Unknown) cachedSimulationState_ = Pending;
            }
            SimulationTimeObject time;
            rc = callAdapter_->simulationTime_get(1, time);
            if (rc != E_ok) return E_error_creating_event_stream;
            std::lock_guard<std::mutex> lock(stateMutex);
            if (cachedSimulationState_ == Pending) cachedSimulationState_ = time.running ? Running : Stopped;
        } catch (const OnivErrorException&) {
            return E_error_creating_event_stream;
        }
    }
    stream.reset(new OnivEventStream(*stateChangedStreams));
    return E_ok;
}

void OnivInstance::notifyStateChanged() {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (cachedSimulationState_ != Stopped || !stateChangedStreams || stateChangedStreams->empty()) return;
    emitEventBeginAll(*stateChangedStreams, 0, ~uint64_t(0));
    emitEventEndAll(*stateChangedStreams);
}

void OnivInstance::stopSimulation() {
    try {
        nonThrowingCalls.simulationTime_stop(1);
    } catch (const OnivErrorException&) {
        // The answer is not used.
    }
}

} // namespace r0master
} // namespace oniv
