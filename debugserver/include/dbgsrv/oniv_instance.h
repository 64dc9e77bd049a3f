// One object debuggers address through the debug server: a model's debug adapter, the engine,
// a client. It registers with the global instance, answers "instance_getProperties" and
// "instance_ping", calls other instances through its call adapters, receives event callbacks
// ("ec_" functions), follows the simulation's run state for its ONIV_STATE_CHANGED event, and
// carries the service holder that models equip it through.
#pragma once

#include "dbgsrv/event_stream.h"
#include "dbgsrv/oniv_caller.h"
#include "dbgsrv/oniv_function_decoder.h"
#include "dbgsrv/oniv_log.h"
#include "dbgsrv/oniv_request.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>

namespace oniv {

class OnivInstanceServices;

namespace r0master {

class OnivInstanceEvent;

// (esId, fields, time, sInstId, syncEc, out message) -> error code.
using EventCallbackDelegate = std::function<int32_t(uint64_t esId, const OnivValueMap& fields, uint64_t time,
                                                    uint64_t sInstId, bool syncEc, std::string& message)>;

struct OnivInstanceParameters {
    OnivConnectionInterface* connection = nullptr;
    std::string namePrefix;
    std::string name;
    uint32_t flags = 0;
};

// The text of an event-callback function's FunctionInfo around its description.
std::string eventCallbackFunctionInfo(const std::string& description);

// The function information of the two functions every instance answers, and the result of
// "instance_ping" (its "payload", else null), for instances served without this class.
extern const char kInstanceGetPropertiesInfo[];
extern const char kInstancePingInfo[];
OnivValue readPingPayload(OnivReceivedRequest& request);

class OnivInstance {
public:
    enum Flags : uint32_t { UNIQUIFY = 1, THROW_ON_ERROR = 2 };
    enum SimulationState : uint32_t { Unknown = 0, Pending = 1, Running = 2, Stopped = 3 };
    using Properties = std::map<std::string, OnivValue>;

    // A null connection or an empty name leaves the instance unregistered, without error. A
    // refused registration with THROW_ON_ERROR: OnivErrorExceptionCString "Failed to register
    // instance." with the registry's code.
    OnivInstance(OnivConnectionInterface* connection, const std::string& name, uint32_t flags);
    explicit OnivInstance(const OnivInstanceParameters& parameters);
    ~OnivInstance();
    OnivInstance(const OnivInstance&) = delete;
    OnivInstance& operator=(const OnivInstance&) = delete;

    void setConnectionInterface(OnivConnectionInterface* connection);
    int32_t registerInstance(const std::string& name, uint32_t flags);
    // Not registered: E_internal_error, nothing sent.
    int32_t unregisterInstance();
    int32_t processAsyncMessages();
    // The same delivery without waiting, as the services that wait for an answer ask it.
    int32_t pollIncomingRequests() { return processAsyncMessages(); }

    // Created on first use; lives as long as the instance.
    OnivInstanceServices& getServices();
    bool hasServices() const { return services_ != nullptr; }

    // ONIV_STATE_CHANGED: declared once on the event add-on (a second time throws).
    void setEventHandler(OnivInstanceEvent* events);
    // Sends ONIV_STATE_CHANGED to its streams while the simulation is stopped.
    void notifyStateChanged();
    int32_t createStateChangedEventStream(std::unique_ptr<EventStream>& stream);
    SimulationState cachedSimulationState() const;
    // "simulationTime_stop" to instance 1, waited for; the answer is not used.
    void stopSimulation();

    // "ec_" functions: a name already registered raises the decoder's error.
    void registerEventCallback(const std::string& name, const std::string& description, EventCallbackDelegate fn);
    void unregisterEventCallback(const std::string& name);

    // "instance_getCppInterface" + className answers the object's address with its type name,
    // type hash, size and the process id, for the caller to check before it uses the address.
    template <class T>
    void publishInProcessInterface(const std::string& className, T* object, const std::string& description) {
        publishHostObject(className, object, std::type_index(typeid(T)), sizeof(T), description);
    }
    template <class T>
    T* inProcessInterface(const std::string& className) const {
        auto it = hostPointerObjects.find(className);
        if (it == hostPointerObjects.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
        return static_cast<T*>(it->second.object);
    }
    void unpublishInProcessInterface(const std::string& className);

    void setProperty(const std::string& name, const OnivValue& value) {
        if (!kept_.count(name)) propertyMap[name] = value;
    }
    // The component's own word on a property: what a bridge sets later from the target
    // description does not replace it.
    void keepProperty(const std::string& name, const OnivValue& value) {
        propertyMap[name] = value;
        kept_.insert(name);
    }
    const Properties& properties() const { return propertyMap; }

    uint64_t getInstId() const { return instId_; }
    const std::string& getInstName() const { return instName_; }
    bool isRegistered() const { return registered_; }
    uint64_t channelId() const { return channelId_; }
    OnivInterface* remoteOnivInterface() const { return remoteOnivInterface_; }
    OnivConnectionInterface* connectionInterface() const { return connectionInterface_; }
    // Answers a finished response or sends a message through the connection (nothing when
    // unconnected).
    void send(const uint64_t* message) {
        if (remoteOnivInterface_) remoteOnivInterface_->onivHandleMessage(message);
    }
    OnivCallAdapter& callAdapter() { return *callAdapter_; }
    OnivInstanceCaller& caller() { return throwingCalls; }
    OnivCallAdapter& quietCaller() { return nonThrowingCalls; }
    OnivRequestChannel& requestContext() { return requestContext_; }
    OnivRequestChannel& requestChannel() { return requestContext_; }
    OnivFunctionDecoder& decoder() { return decoder_; }
    const OnivLogger& logger() const { return logger_; }

    // Service handlers run where the engine's proxy delivers them, the simulation thread: the
    // engine installs the check (null: none) and debug builds assert it in every handler.
    static void setServiceThreadCheck(bool (*check)(void* context), void* context);
    static void assertServiceThread();

    // A registered instance of this process on that connection, by its registered name.
    static OnivInstance* findInProcess(OnivConnectionInterface* connection, const std::string& instName);

private:
    struct HostPointerRecord {
        void* object;
        std::type_index type;
        uint64_t size;
        uint64_t pid; // at publication
        std::string description;
    };
    void registerBuiltinFunctionsAndInstance(OnivConnectionInterface* connection, const std::string& name,
                                             uint32_t flags);
    void publishHostObject(const std::string& className, void* object, std::type_index type, uint64_t size,
                           const std::string& description);
    int32_t leaveRegistry(OnivCaller& calls);
    void impl_instance_getProperties(OnivReceivedRequest& request);
    void impl_instance_ping(OnivReceivedRequest& request);
    void impl_instance_getHostPointer(OnivReceivedRequest& request);
    void impl_eventCallback(OnivReceivedRequest& request);
    int32_t handleShutdownLeave(uint64_t esId, const OnivValueMap& fields, uint64_t time, uint64_t sInstId,
                                bool syncEc, std::string& message);
    int32_t updateCachedSimulationState(uint64_t esId, const OnivValueMap& fields, uint64_t time, uint64_t sInstId,
                                        bool syncEc, std::string& message);
    void answer(OnivReceivedRequest& request, const uint64_t* response) {
        if (!request.isNotification()) send(response);
    }

    // The decoder comes first: it only keeps the logger's address until it is asked to log.
    OnivFunctionDecoder decoder_{&logger_, this};
    OnivRequestChannel requestContext_;
    OnivCallAdapter throwingCalls{&requestContext_, true};
    OnivCallAdapter nonThrowingCalls{&requestContext_, false};
    OnivCallAdapter* callAdapter_ = &throwingCalls;
    OnivConnectionInterface* connectionInterface_ = nullptr;
    OnivInterface* remoteOnivInterface_ = nullptr;
    uint64_t instId_ = 0;
    std::string instName_;
    bool registered_ = false;
    uint64_t channelId_ = ~uint64_t(0);
    OnivLogger logger_;
    Properties propertyMap;
    std::set<std::string> kept_;
    std::map<std::string, EventCallbackDelegate> eventCallbacks;
    std::unique_ptr<OnivInstanceServices> services_;
    std::map<std::string, HostPointerRecord> hostPointerObjects;
    std::unique_ptr<EnabledStreamSet> stateChangedStreams;
    SimulationState cachedSimulationState_ = Unknown;
    mutable std::mutex stateMutex;
};

} // namespace r0master

// The instruction counters of every instance, asked through the instance's own channel.
inline uint64_t sumInstructionCounters(r0master::OnivInstance& instance, uint32_t* count) {
    return sumInstructionCounters(instance.quietCaller(), count);
}

} // namespace oniv
