// Instance 0 of the debug server: the registry of instances, the channels messages reach
// instances through, and the routing of every message of the process by its target instId.
#pragma once

#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_caller.h"
#include "dbgsrv/oniv_function_decoder.h"
#include "dbgsrv/oniv_log.h"
#include "dbgsrv/oniv_plugin.h"
#include "dbgsrv/oniv_request.h"
#include "vrtapi/ca_interface.h"
#include "vrtapi/component_instance_maker.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>


namespace oniv {
class OnivDso;
namespace impl {
class OnivServiceClient;
class OnivTcpServer;

// Channels by channelId: where the messages for a channel's instances are delivered.
class OnivChannelRegistry {
public:
    class ChannelEntry {
    public:
        virtual ~ChannelEntry() = default;
        // The interface that receives this channel's messages.
        virtual r0master::OnivInterface* getInterface() = 0;
        bool remote = false; // a connection to a peer outside this process
    };
    // A receiver that lives elsewhere (not owned).
    class OnivInterfaceChannel : public ChannelEntry {
    public:
        explicit OnivInterfaceChannel(r0master::OnivInterface* interface) : interface_(interface) {}
        r0master::OnivInterface* getInterface() override { return interface_; }

    private:
        r0master::OnivInterface* interface_;
    };
    // A plug-in's C callback: a code other than 0 is thrown as OnivErrorException.
    class OnivCChannel : public ChannelEntry, public r0master::OnivInterface {
    public:
        explicit OnivCChannel(const OnivCChannelFunctions& functions) : functions_(functions) {}
        r0master::OnivInterface* getInterface() override { return this; }
        void onivHandleMessage(const uint64_t* message) override;

    private:
        OnivCChannelFunctions functions_;
    };

    // The last freed slot first, else a new one at the end.
    uint64_t placeChannel(std::unique_ptr<ChannelEntry> channel);
    // OnivInternalError "Invalid channelId" for an id beyond the table or a free slot.
    r0master::OnivInterface* getChannelInterface(uint64_t channelId);
    bool hasChannel(uint64_t channelId) const;
    bool channelIsRemote(uint64_t channelId) const; // unknown channels count as remote
    // The interface of a remote channel, else null.
    r0master::OnivInterface* remoteInterface(uint64_t channelId) const;
    // The entry leaves its slot (null when out of range or free), its plug-in record with it.
    std::unique_ptr<ChannelEntry> freeChannel(uint64_t channelId);
    void setPluginPath(uint64_t channelId, const std::string& path);
    // The plug-in path recorded for the channel, once (empty when none).
    std::string takePluginPath(uint64_t channelId);

private:
    std::vector<std::unique_ptr<ChannelEntry>> channels; // null: a free slot
    std::vector<uint64_t> freeChannelIds;
    mutable std::mutex channelMutex; // guards channels and freeChannelIds
    std::map<uint64_t, std::string> channelPluginPath;
    std::mutex channelInfoMutex; // guards channelPluginPath
};
} // namespace impl
namespace r0master {

class OnivGlobalInstance : public OnivInterface, public OnivConnectionInterface {
public:
    // Registers itself as "framework.GlobalInstance" (instId 0) on channel 0; instId 1 stays
    // for "framework.SimulationEngine". ONIV_GLOBAL_INSTANCE_LOG_MESSAGES sets the message log.
    OnivGlobalInstance();
    ~OnivGlobalInstance() override;
    OnivGlobalInstance(const OnivGlobalInstance&) = delete;
    OnivGlobalInstance& operator=(const OnivGlobalInstance&) = delete;

    // Routes one message by word 2. Not a message: OnivErrorException E_u64json_encoding_error.
    // An unknown target is logged; a request to it is answered E_unknown_instance_id.
    void onivHandleMessage(const uint64_t* message) override;

    // Word 2 of kChannelReturnRoute | channelId routes to that remote channel: a connection gives
    // the requests of a client that registered no instance (one POST per connection, say) an id
    // whose upper half is its return route, so their answers come back through it.
    static constexpr uint64_t kChannelReturnRoute = 0x80000000ull;

    // Delivers to the current target of word 2 past the installed proxy: the way in of a proxy
    // that moved the message to another thread (the target is looked up again there).
    void deliverDirect(const uint64_t* message);

    uint64_t registerChannel(OnivInterface* receiver) override;
    // A channel of a connection from outside the process (TCP): its callers may not load
    // plug-ins unless ONIV_ALLOW_PLUGIN_LOAD=1.
    uint64_t registerRemoteChannel(OnivInterface* receiver);
    // A plug-in's C callback as a channel; the next registration on it records the plug-in.
    uint64_t registerCChannel(const OnivCChannelFunctions& functions, const std::string& pluginPath);
    // The interface that receives channel `channelId`'s messages; OnivInternalError
    // "Invalid channelId" for an id beyond the table or a free slot.
    OnivInterface* getChannelInterface(uint64_t channelId);
    // Unregisters the channel's instances and frees its slot; a slot out of range or free
    // throws OnivErrorException(E_index_out_of_range).
    void unregisterChannel(uint64_t channelId) override;
    // Whether the slot holds a channel.
    bool hasChannel(uint64_t channelId) const;
    // A remote channel whose connection went while answers to its client may still be on their
    // way: its instances leave at once, but their ids and the channel's stay taken and routed
    // to it until releaseChannel, so that such an answer never reaches the next holder of an id.
    void retireChannel(uint64_t channelId);
    void releaseChannel(uint64_t channelId);
    int32_t processMessages(bool wait) override;
    OnivInterface* getOnivInterface() override { return this; }
    void setOnivProxyInterface(OnivProxyInterface* proxy) override;

    void setLogMessages(uint64_t level);
    void logMessage(const uint64_t* message);
    void printMessageSummary(std::ostream& out, const uint64_t* message);
    // The registered name, or "(unknown instId N)".
    std::string getInstanceNameForLog(uint64_t instId) const;

    // The decoder of instance 0, on which its functions are registered.
    OnivFunctionDecoder& decoder() { return decoder_; }
    // Instance 0's own outgoing calls (bounded: they must never hang the process).
    OnivCaller& caller() { return caller_; }
    std::vector<InstanceInfo> listInstances(const std::string& prefix) const;
    // Loads a plug-in: an absolute path of a regular file that group and others cannot
    // write, logged; its "onivInitPlugin" gets the connection block. The instances it registered.
    std::vector<InstanceInfo> loadPlugin(const std::string& path);

    struct PluginRecord;

    // No message is on its way to a remote channel's interface or through instance 0 right now
    // (of any global instance of the process): a remote channel's interface whose routes were
    // all removed before this returned true is no longer reached by any thread.
    bool quiescent() const;

private:
    struct RegistryEntry {
        std::string instName;
        uint64_t channelId = ~uint64_t(0);
        OnivInterface* interface = nullptr;
        std::string pluginPath;
        bool isFree() const { return channelId == ~uint64_t(0); }
    };
    struct DefaultOnivProxyInterface : OnivProxyInterface {
        void deliverMessage(OnivInterface* target, uint64_t, const uint64_t* message) override {
            target->onivHandleMessage(message);
        }
        int32_t processMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }
    };

    void routeMessage(const uint64_t* message, bool throughProxy);
    // Everything but a plain route to a known, unguarded target of segment 0.
    __attribute__((noinline)) void routeSlowly(const uint64_t* message);
    void updateDetour(); // under settingsMutex_
    void deliver(OnivInterface* target, uint64_t instId, const uint64_t* message, bool throughProxy);
    __attribute__((noinline)) void routeGuarded(const uint64_t* message, bool throughProxy);
    void routeUnknown(const uint64_t* message);
    uint64_t addInstanceToRegistry(const std::string& name, uint64_t channelId, OnivInterface* interface);
    // Registers `name` (made unique with "_<n>" when asked) and tells the registry's streams;
    // ~0 when the name is taken and uniquify is false.
    uint64_t registerInstanceAndGenerateEvent(std::string& name, uint64_t channelId, bool uniquify,
                                              OnivInterface* interface);
    void answer(OnivReceivedRequest& request, const uint64_t* response, OnivInterface* direct = nullptr);
    void refuse(OnivReceivedRequest& request, int32_t code, const std::string& message,
                OnivInterface* direct = nullptr);

    // Every instance of the channel leaves; `hold`: their ids stay routed and out of reuse.
    void removeInstancesOf(uint64_t channelId, bool hold);
    bool freeChannel(uint64_t channelId); // false: out of range or free

    // Instance 0's own properties ("instName", "instId", "version", "componentName", "pid").
    void getProperties(OnivReceivedRequest& request);
    void ping(OnivReceivedRequest& request);
    OnivValueMap properties_;

    void instanceRegistry_registerInstance(OnivReceivedRequest& request);
    void instanceRegistry_unregisterInstance(OnivReceivedRequest& request);
    void instanceRegistry_getList(OnivReceivedRequest& request);
    void instanceRegistry_getInstanceInfoByInstId(OnivReceivedRequest& request);
    void instanceRegistry_getInstanceInfoByName(OnivReceivedRequest& request);

    OnivLogger logger_{"framework.GlobalInstance"};
    std::atomic<uint64_t> logMessages_{0};

    // Registry: entries by instId, names, freed ids (last in, first out). Routing reads it
    // under a shared lock; nothing is sent while it is held.
    mutable std::shared_mutex registryMutex_;
    std::vector<RegistryEntry> entries_;
    std::map<std::string, uint64_t> nameToInstId_;
    std::vector<uint64_t> freeInstIds_;
    std::map<uint64_t, std::vector<uint64_t>> heldInstIds_; // by the retired channel that held them
    std::map<uint64_t, unsigned> retiringChannels_; // channels whose leaving instances keep their ids

    bool callerIsRemote(uint64_t requestId) const;
    bool channelIsRemote(uint64_t channelId) const; // unknown channels count as remote
    void plugin_load(OnivReceivedRequest& request);
    void perInstanceExecution_setStateAll(OnivReceivedRequest& request);
    void perInstanceExecution_getStateAll(OnivReceivedRequest& request);
    std::vector<uint64_t> registeredIds() const;
    // The event sources of instance 0: registry changes and the two shutdown steps.
    enum GlobalSource : size_t { RegistryChanged = 0, ShutdownEnter = 1, ShutdownLeave = 2 };
    struct GlobalStream {
        size_t source = 0;
        uint64_t ecInstId = 0;
        std::string ecFunc;
        bool syncEc = false;
        bool enabled = false;
        std::vector<std::string> fields;
        std::string aspect; // the field the ranges test; empty: no filter
        std::vector<uint64_t> ranges;
    };
    // One event due to the streams: built under the locks, sent after they are released.
    struct PendingEvent {
        uint64_t esId, ecInstId;
        std::string ecFunc;
        bool syncEc;
        std::vector<std::pair<std::string, OnivValue>> values; // the stream's fields, in order
    };
    void registerEventFunctions();
    // Streams whose callback instance has left go with it.
    void dropStreamsOf(uint64_t ecInstId);
    void eventGetSources(OnivReceivedRequest& request);
    void eventGetSource(OnivReceivedRequest& request);
    void eventStreamCreate(OnivReceivedRequest& request);
    void eventStreamDestroy(OnivReceivedRequest& request);
    void eventStreamEnable(OnivReceivedRequest& request);
    void eventStreamDisable(OnivReceivedRequest& request);
    void eventStreamSetTraceRanges(OnivReceivedRequest& request);
    void setStreamEnabled(OnivReceivedRequest& request, bool enabled);
    GlobalStream* findStream(OnivReceivedRequest& request, uint64_t& esId); // under eventMutex_
    // Events of one source for every enabled stream except those of `skipEcInstId`.
    std::vector<PendingEvent> collectEvents(size_t source, uint64_t skipEcInstId,
                                            const std::vector<std::pair<std::string, OnivValue>>& values);
    void sendEvents(const std::vector<PendingEvent>& events, uint64_t time);
    void announce(size_t source, uint64_t instId, const std::string& name, bool added);
    uint64_t getSimulationTimeTicks();
    void shutdownEvents();

    mutable std::mutex eventMutex_;
    std::vector<std::unique_ptr<GlobalStream>> streams_; // by esId; null: a free id
    std::vector<uint64_t> freeStreamIds_;

    void tcpServer_start(OnivReceivedRequest& request);
    void tcpServer_stop(OnivReceivedRequest& request);
    void tcpServer_getPort(OnivReceivedRequest& request);

    std::mutex serverMutex_;
    std::unique_ptr<impl::OnivTcpServer> tcpServer_;
    // Deletes a server stopped by one of its own clients: its thread cannot join itself.
    std::thread serverReaper_;

    // Connections out to other debug servers: made on the first service_connect.
    void registerServiceClientFunctions();
    void service_connect(OnivReceivedRequest& request);
    void service_disconnect(OnivReceivedRequest& request);
    std::mutex serviceClientMutex_;
    std::unique_ptr<impl::OnivServiceClient> serviceClient_;

    impl::OnivChannelRegistry channelRegistry_;

    std::mutex pluginMutex_;
    std::map<std::string, std::unique_ptr<PluginRecord>> plugins_;

    // The route of each instId, read without a lock by every thread that sends: segments of
    // atomic pointers that are never freed while the instance lives.
    static constexpr size_t kRouteSegment = 1024;
    static constexpr size_t kRouteSegments = 4096;
    // A route's word: the interface, with kGuardedRoute set where quiescent() must see the
    // senders (remote channels, instance 0); only those pay the mark.
    using Route = std::atomic<uintptr_t>;
    static constexpr uintptr_t kGuardedRoute = 1;
    std::unique_ptr<std::atomic<Route*>[]> routes_;
    // Nonzero while messages are logged or a proxy is installed: the one word a plain route
    // reads before its target's, instead of the log level and the proxy.
    std::atomic<uint32_t> detour_{0};
    Route firstRoutes_[kRouteSegment]; // segment 0, the one nearly every message takes
    void setRoute(uint64_t instId, OnivInterface* target, bool guarded); // under the registry mutex
    uintptr_t routeWord(uint64_t instId) const;
    OnivInterface* route(uint64_t instId) const;

    DefaultOnivProxyInterface defaultProxy_;
    std::atomic<OnivProxyInterface*> proxy_{&defaultProxy_};
    std::mutex settingsMutex_; // the log level and the proxy change together with detour_

    OnivFunctionDecoder decoder_{&logger_};
    OnivRequestChannel channel_;
    OnivCaller caller_{&channel_, true};
};

// An instance of this process registered under its name on construction (a name taken:
// OnivErrorExceptionCString "Failed to register instance." with the registry's code).
class OnivLocalInstance : public OnivInstance {
public:
    OnivLocalInstance(OnivConnectionInterface& connection, const std::string& name)
        : OnivInstance(&connection, name, THROW_ON_ERROR) {}
    uint64_t instId() const { return getInstId(); }
};

} // namespace r0master

// The engine's "mfw.CAOnivInterface": hands out the connection of the process's global instance,
// and makes generated components' instances ("mfw.ComponentInstanceMaker").
class CAOnivInterface : public vrtapi::ComponentInstanceMaker {
public:
    static constexpr const char* IFNAME() { return "mfw.CAOnivInterface"; }
    explicit CAOnivInterface(r0master::OnivConnectionInterface* connection) : connection_(connection) {}
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (!name || minRev > 0) return nullptr;
        const std::string n(name);
        if (n != IFNAME() && n != vrtapi::ComponentInstanceMaker::IFNAME()) return nullptr;
        if (revOut) *revOut = 0;
        return this;
    }
    r0master::OnivConnectionInterface* getConnectionInterface() const { return connection_; }
    void* createInstance(const std::string& name, const std::map<std::string, std::string>& properties,
                         uint64_t executesSoftware) override;
    void releaseInstance(void* instance) override;
    void setNumberProperty(void* instance, const std::string& name, uint64_t value) override;

private:
    r0master::OnivConnectionInterface* connection_;
};

// The debug-server connection that `provider` hands out through its "mfw.CAOnivInterface"; null
// for a null provider or one without that interface.
r0master::OnivConnectionInterface* getOnivConnectionInterface(vrtapi::CAInterface* provider);

// The channel registration a plug-in reaches through its connection block (`context` is the
// block's own): E_unsupported_argument_value without a callback, E_invalid_context without a
// context, else E_ok with the id written.
int32_t onivCRegisterChannel(void* context, const OnivCChannelFunctions* description, uint64_t* channelId);
// Its counterpart: E_invalid_context without a context, else the channel goes (E_ok).
int32_t onivCUnregisterChannel(void* context, uint64_t channelId);
// The same two under the names the plug-in registration is known by.
inline int32_t registerCChannelForPlugin(void* context, const OnivCChannelFunctions* description,
                                         uint64_t* channelId) {
    return onivCRegisterChannel(context, description, channelId);
}
inline int32_t unregisterChannelForPlugin(void* context, uint64_t channelId) {
    return onivCUnregisterChannel(context, channelId);
}

} // namespace oniv
