#include "dbgsrv/global_instance.h"

#include "dbgsrv/oniv_dso.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/service_client.h"
#include "dbgsrv/tcp_server.h"
#include "dbgsrv/text_utils.h"
#include "dbgsrv/u64_json_text.h"
#include "mfw/json_writer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <linux/membarrier.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace oniv {
namespace r0master {

namespace {

// Messages on their way through the routes, counted per thread: every message of the process
// passes there, so senders share no cache line and pay no full fence. The rare quiescence
// check pays for both with a process-wide barrier where the kernel has one.
struct ThreadDeliveries {
    std::atomic<uint64_t> depth{0};
    bool listed = false;
};
thread_local ThreadDeliveries tDeliveries;

// The counters of the living threads; never destroyed, since threads may outlive main.
std::mutex& deliveryListMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::vector<std::atomic<uint64_t>*>& deliveryList() {
    static auto* list = new std::vector<std::atomic<uint64_t>*>;
    return *list;
}

bool registerHeavyBarrier() {
    const long cmds = ::syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    return cmds >= 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
           ::syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
// Set before main: senders then need only a compiler fence (a sender that still reads false
// fences for itself, which is never wrong).
const bool gHeavyBarrier = registerHeavyBarrier();

struct DeliveryUnlist {
    ~DeliveryUnlist() {
        std::lock_guard<std::mutex> lock(deliveryListMutex());
        auto& list = deliveryList();
        list.erase(std::remove(list.begin(), list.end(), &tDeliveries.depth), list.end());
    }
};

__attribute__((noinline)) void listThreadDeliveries() {
    {
        std::lock_guard<std::mutex> lock(deliveryListMutex());
        deliveryList().push_back(&tDeliveries.depth);
    }
    static thread_local DeliveryUnlist unlist; // leaves the list when the thread ends
    (void)unlist;
    tDeliveries.listed = true;
}

// Marks the thread inside the routes until destroyed; nests.
class CountedDelivery {
public:
    CountedDelivery() {
        if (__builtin_expect(!tDeliveries.listed, 0)) listThreadDeliveries();
        depth_ = tDeliveries.depth.load(std::memory_order_relaxed);
        tDeliveries.depth.store(depth_ + 1, std::memory_order_relaxed);
        // Orders the count before the route is read (quiescent() pairs with it).
        if (__builtin_expect(gHeavyBarrier, 1))
            std::atomic_signal_fence(std::memory_order_seq_cst);
        else
            std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    ~CountedDelivery() { tDeliveries.depth.store(depth_, std::memory_order_release); }
    CountedDelivery(const CountedDelivery&) = delete;
    CountedDelivery& operator=(const CountedDelivery&) = delete;

private:
    uint64_t depth_;
};

constexpr U64JsonMemberKey kInstName = U64JsonMemberKey::make("instName");
constexpr U64JsonMemberKey kChannelId = U64JsonMemberKey::make("channelId");
constexpr U64JsonMemberKey kUniquify = U64JsonMemberKey::make("uniquify");
constexpr U64JsonMemberKey kAInstId = U64JsonMemberKey::make("aInstId");
constexpr U64JsonMemberKey kPrefix = U64JsonMemberKey::make("prefix");

const char kEngineName[] = "framework.SimulationEngine";
const char kNotRegisteredId[] = "instance with this id is not registered in the instance registry";

const char kRegisterInfo[] =
    "{\"description\":\"Registers a new instance in the global instance registry and assigns an instance id "
    "('instId') to it.\",\"args\":{\"instName\":{\"description\":\"Hierarchical instance name. Hierarchy levels are "
    "separated by dots ('.'). The first hierarchy level defines the class this instance belongs to, namely "
    "'component', 'client', or 'framework'. Instance names must not start or end with a dot and must not contain "
    "two adjacent dots. The instance name elements that are separated by dots must be C identifiers. For invalid "
    "instance names, E_invalid_instName is returned.\",\"type\":\"String\"},\"channelId\":{\"description\":\"For "
    "in-process instances, this is mandatory. It indicates the OnivInterface communication of the caller of this "
    "function. For out-of-process instances, for example ones that are connected using TCP, this is ignored and "
    "should be omitted.\",\"type\":\"NumberU64\",\"optional\":true},\"uniquify\":{\"description\":\"Iff True, "
    "uniquify name if 'instName' already exists, by appending a suffix to 'instName' such that 'instance' + "
    "'suffix' is a unique instance name. This should only ever be used by 'client' instances, for example "
    "debuggers and plug-ins, not by 'component' instances, which should choose a unique name based on the system "
    "hierarchy. Instances should use a meaningful stem as 'instName', for example the name of a debugger or a "
    "plug-in instance name.\",\"type\":\"Boolean\",\"optional\":true,\"defval\":false}},\"errors\":["
    "\"E_invalid_instName\",\"E_instance_already_registered\"],\"retval\":{\"description\":\"Object containing the "
    "instId and the 'instName' of the registered instance. The opaque instance id uniquely and globally identifies "
    "the instance in the simulation until it is unregistered using instanceRegistry_unregisterInstance().\","
    "\"type\":\"InstanceInfo\"}}";
const char kUnregisterInfo[] =
    "{\"description\":\"Unregisters an instance from the instance registry.\",\"args\":{\"aInstId\":{"
    "\"description\":\"Opaque number uniquely identifying the instance to be unregistered. This argument is "
    "intentionally not called 'instId' because this function is not targeted at the instance identified by this "
    "argument, but is targeted at the instance registry.\",\"type\":\"NumberU64\"}},\"errors\":["
    "\"E_unknown_instance_id\"],\"retval\":{\"description\":\"Function has no return value.\",\"type\":\"Null\"}}";
const char kGetListInfo[] =
    "{\"description\":\"Gets a list of all instances, optionally filtered by a specific prefix.\",\"args\":{"
    "\"prefix\":{\"description\":\"Only return instances whose hierarchical instance name starts exactly with "
    "'prefix' or is exactly 'prefix'. Only complete parts of the hierarchical names are matched, that is, "
    "prefix=\\\"component.root.ram\\\" does not match \\\"component.root.ramdevice\\\", but does match "
    "\\\"component.root.ram.bank0\\\" and also matches \\\"component.root.ram\\\".\\nThe primary use case of "
    "'prefix' is to conveniently query only a specific class of instances, for example all components of a "
    "simulation using prefix=\\\"component\\\".\\nIf this is missing or empty, all instances are returned. If no "
    "matching instance is found, an empty list is returned, rather than an error.\",\"type\":\"String\","
    "\"optional\":true}},\"errors\":[],\"retval\":{\"description\":\"InstanceInfo Objects describing the instances "
    "matching 'prefix'.\",\"type\":\"InstanceInfo[]\"}}";
const char kByInstIdInfo[] =
    "{\"description\":\"Gets the instance name for an instance id.\",\"args\":{\"aInstId\":{\"description\":"
    "\"Instance id of the instance to look up. This argument is intentionally not called 'instId' because this "
    "function is not targeted at the instance identified by this argument, but is targeted at the instance "
    "registry.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":"
    "\"InstanceInfo object containing the name and instId of an instance.\",\"type\":\"InstanceInfo\"}}";
const char kByNameInfo[] =
    "{\"description\":\"Gets the instance Id for a named instance.\",\"args\":{\"instName\":{\"description\":"
    "\"Instance name of the instance to look up.\",\"type\":\"String\"}},\"errors\":[\"E_unknown_instance_name\"],"
    "\"retval\":{\"description\":\"InstanceInfo object containing the name and instId of an instance.\",\"type\":"
    "\"InstanceInfo\"}}";

const char kOwner[] = "OnivGlobalInstance";

const char kPluginLoadInfo[] =
    "{\"description\":\"Loads a plug-in library.\",\"args\":{\"path\":{\"description\":\"Path to plug-in library "
    "to be loaded.\",\"type\":\"String\"}},\"errors\":[\"E_error_loading_plugin\"],\"retval\":{\"description\":"
    "\"List of InstanceInfo for instances registered by this plug-in.\",\"type\":\"InstanceInfo[]\"}}";

constexpr U64JsonMemberKey kPath = U64JsonMemberKey::make("path");
constexpr U64JsonMemberKey kEnable = U64JsonMemberKey::make("enable");
constexpr U64JsonMemberKey kInstanceSet = U64JsonMemberKey::make("instanceSet");

const char kSetStateAllInfo[] =
    "{\"description\":\"Updates the execution state of all instances in the system that support per-instance "
    "execution control. This is a convenience function, calling perInstanceExecution_setState() on all instances in "
    "the system that support it.\",\"args\":{\"enable\":{\"description\":\"Iff True, enable execution of "
    "instructions or processing of work items for instances in 'instanceSet' and disable execution for all other "
    "instances. Iff False, disable execution for instances in 'instanceSet' and enable execution for all other "
    "instances.\",\"type\":\"Boolean\"},\"instanceSet\":{\"description\":\"List of instance ids for which "
    "execution should be enabled or disabled, depending on 'enable'. All instances that are not in this list are set "
    "to the opposite state. Can be empty.\",\"type\":\"NumberU64[]\"}},\"errors\":[\"E_unknown_instance_id\"],"
    "\"retval\":{\"description\":\"Function has no return value.\",\"type\":\"Null\"}}";
const char kGetStateAllInfo[] =
    "{\"description\":\"Gets the execution state of all instances in the system that support per-instance "
    "execution control. This is a convenience function, calling perInstanceExecution_getState() on all instances in "
    "the system that support it.\",\"args\":{},\"errors\":[],\"retval\":{\"description\":\"Object containing "
    "two members: 'enabledSet' and 'disabledSet'. Each member is an array of NumberU64 containing the set of "
    "instance ids for which execution is enabled or disabled, respectively.\",\"type\":\"Object\"}}";

constexpr U64JsonMemberKey kMaxPort = U64JsonMemberKey::make("maxPort");
constexpr U64JsonMemberKey kMinPort = U64JsonMemberKey::make("minPort");

const char kTcpStartInfo[] =
    "{\"description\":\"Starts the Oniv server listening on a port in the range [minPort to maxPort].\",\"args\":{"
    "\"maxPort\":{\"description\":\"Maximum port number to listen on.\",\"type\":\"NumberU64\"},\"minPort\":{"
    "\"description\":\"Minimum port number to listen on.\",\"type\":\"NumberU64\"}},\"errors\":["
    "\"E_server_already_running\",\"E_data_size_error\"],\"retval\":{\"description\":\"TCP port number that the "
    "server is listening on.\",\"type\":\"NumberU64\"}}";
const char kTcpStopInfo[] =
    "{\"description\":\"Stops the running Oniv server. Any instances connected using TCP are automatically "
    "unregistered in the process.\",\"args\":{},\"errors\":[\"E_server_not_running\"],\"retval\":{\"description\":"
    "\"Function has no return value.\",\"type\":\"Null\"}}";
const char kTcpPortInfo[] =
    "{\"description\":\"Gets the TCP port number that the Oniv server is listening on.\",\"args\":{},\"errors\":["
    "\"E_server_not_running\"],\"retval\":{\"description\":\"TCP port number that the server is listening on.\","
    "\"type\":\"NumberU64\"}}";

} // namespace

// One loaded plug-in: its library, its connection block and the channels it registered
// (which must go before the library does).
struct OnivGlobalInstance::PluginRecord {
    std::string path;
    OnivGlobalInstance* owner = nullptr;
    std::unique_ptr<OnivDso> library;
    OnivPluginConnection connection{};
    std::vector<uint64_t> channels;
    std::mutex channelsMutex;

    void dropChannels() {
        std::vector<uint64_t> ids;
        {
            std::lock_guard<std::mutex> lock(channelsMutex);
            ids.swap(channels);
        }
        for (uint64_t id : ids) {
            try {
                owner->unregisterChannel(id);
            } catch (const OnivErrorException&) {
                // Gone already: nothing left to free.
            }
        }
    }
    ~PluginRecord() {
        dropChannels();
        library.reset();
    }
};

namespace {

using Record = OnivGlobalInstance::PluginRecord;

template <class F>
int32_t guarded(F f) {
    try {
        return f();
    } catch (const OnivErrorException& e) {
        return e.getErrorCode();
    } catch (...) {
        return E_internal_error;
    }
}

int32_t onivCHandleMessage(void* context, const uint64_t* message) {
    return guarded([&] {
        if (!context) return int32_t(E_invalid_context);
        if (!message || (message[0] >> 60) != 0xE) return int32_t(E_malformatted_request);
        static_cast<Record*>(context)->owner->onivHandleMessage(message);
        return int32_t(E_ok);
    });
}

int32_t onivCProcessMessages(void* context, int wait) {
    return guarded([&] {
        if (!context) return int32_t(E_invalid_context);
        return static_cast<Record*>(context)->owner->processMessages(wait != 0);
    });
}

} // namespace

OnivGlobalInstance::OnivGlobalInstance() : routes_(new std::atomic<Route*>[kRouteSegments]) {
    for (size_t i = 0; i < kRouteSegments; ++i) routes_[i].store(nullptr, std::memory_order_relaxed);
    for (Route& r : firstRoutes_) r.store(0, std::memory_order_relaxed);
    routes_[0].store(firstRoutes_, std::memory_order_relaxed);
    setLogMessages(getEnvU64("ONIV_GLOBAL_INSTANCE_LOG_MESSAGES", 0));
    // Instance 0 answers through the routing and takes the answers to its own calls.
    decoder_.setRemoteOnivInterface(this);
    decoder_.forwardResponsesTo(&channel_.pending);
    decoder_.setRequestChannel(&channel_); // proxies copy their targets' descriptions through it
    channel_.pending.logger = &logger_;
    channel_.peer = this;
    channel_.connection = this;
    channel_.idPrefix = 0;
    channel_.timeout = std::chrono::seconds(10);
    const uint64_t channelId = registerChannel(&decoder_);
    {
        std::unique_lock<std::shared_mutex> lock(registryMutex_);
        addInstanceToRegistry("framework.GlobalInstance", channelId, &decoder_);
        entries_.resize(2); // entry 1 waits for the simulation engine
    }
    properties_["instName"] = OnivValue::str("framework.GlobalInstance");
    properties_["instId"] = OnivValue::u(0);
    properties_["version"] = OnivValue::str("1.0.145");
    properties_["componentName"] = OnivValue::str("OnivGlobalInstance");
    properties_["pid"] = OnivValue::u(getProcessId());
    decoder_.registerFunction(this, "instance_getProperties", &OnivGlobalInstance::getProperties,
                              kInstanceGetPropertiesInfo, kOwner);
    decoder_.registerFunction(this, "instance_ping", &OnivGlobalInstance::ping, kInstancePingInfo, kOwner);
    registerEventFunctions();
    decoder_.registerFunction(this, "instanceRegistry_registerInstance",
                              &OnivGlobalInstance::instanceRegistry_registerInstance, kRegisterInfo, kOwner);
    decoder_.registerFunction(this, "instanceRegistry_unregisterInstance",
                              &OnivGlobalInstance::instanceRegistry_unregisterInstance, kUnregisterInfo, kOwner);
    decoder_.registerFunction(this, "instanceRegistry_getList", &OnivGlobalInstance::instanceRegistry_getList,
                              kGetListInfo, kOwner);
    decoder_.registerFunction(this, "instanceRegistry_getInstanceInfoByInstId",
                              &OnivGlobalInstance::instanceRegistry_getInstanceInfoByInstId, kByInstIdInfo, kOwner);
    decoder_.registerFunction(this, "instanceRegistry_getInstanceInfoByName",
                              &OnivGlobalInstance::instanceRegistry_getInstanceInfoByName, kByNameInfo, kOwner);
    decoder_.registerFunction(this, "perInstanceExecution_setStateAll",
                              &OnivGlobalInstance::perInstanceExecution_setStateAll, kSetStateAllInfo, kOwner);
    decoder_.registerFunction(this, "perInstanceExecution_getStateAll",
                              &OnivGlobalInstance::perInstanceExecution_getStateAll, kGetStateAllInfo, kOwner);
    decoder_.registerFunction(this, "tcpServer_start", &OnivGlobalInstance::tcpServer_start, kTcpStartInfo, kOwner);
    decoder_.registerFunction(this, "tcpServer_stop", &OnivGlobalInstance::tcpServer_stop, kTcpStopInfo, kOwner);
    decoder_.registerFunction(this, "tcpServer_getPort", &OnivGlobalInstance::tcpServer_getPort, kTcpPortInfo, kOwner);
    decoder_.registerFunction(this, "plugin_load", &OnivGlobalInstance::plugin_load, kPluginLoadInfo, kOwner);
    registerServiceClientFunctions();
}

OnivGlobalInstance::~OnivGlobalInstance() {
    try {
        shutdownEvents();
    } catch (...) {
        // Shutting down goes on whatever a receiver did.
    }
    // Calls still waiting for an answer from an instance of this process end now.
    channel_.pending.failAll(E_operation_interrupted, "The debug server is shutting down.");
    {
        std::lock_guard<std::mutex> lock(serverMutex_);
        tcpServer_.reset();
    }
    if (serverReaper_.joinable()) serverReaper_.join();
    {
        std::lock_guard<std::mutex> lock(serviceClientMutex_);
        serviceClient_.reset();
    }
    // Each plug-in's channels go before its library is closed.
    std::map<std::string, std::unique_ptr<PluginRecord>> plugins;
    {
        std::lock_guard<std::mutex> lock(pluginMutex_);
        plugins.swap(plugins_);
    }
    for (auto& p : plugins) p.second->dropChannels();
    plugins.clear();
    for (size_t i = 1; i < kRouteSegments; ++i) delete[] routes_[i].load();
}

void OnivGlobalInstance::setRoute(uint64_t instId, OnivInterface* target, bool guarded) {
    if (instId >= kRouteSegment * kRouteSegments) return;
    Route* segment = routes_[instId / kRouteSegment].load(std::memory_order_acquire);
    if (!segment) {
        segment = new Route[kRouteSegment];
        for (size_t i = 0; i < kRouteSegment; ++i) segment[i].store(0, std::memory_order_relaxed);
        routes_[instId / kRouteSegment].store(segment, std::memory_order_release);
    }
    const uintptr_t word = reinterpret_cast<uintptr_t>(target) | (target && guarded ? kGuardedRoute : 0);
    segment[instId % kRouteSegment].store(word, std::memory_order_release);
}

inline uintptr_t OnivGlobalInstance::routeWord(uint64_t instId) const {
    if (instId < kRouteSegment) return firstRoutes_[instId].load(std::memory_order_acquire);
    if (instId >= kRouteSegment * kRouteSegments) return 0;
    Route* segment = routes_[instId / kRouteSegment].load(std::memory_order_acquire);
    return segment ? segment[instId % kRouteSegment].load(std::memory_order_acquire) : 0;
}

OnivInterface* OnivGlobalInstance::route(uint64_t instId) const {
    return reinterpret_cast<OnivInterface*>(routeWord(instId) & ~kGuardedRoute);
}

using Channels = impl::OnivChannelRegistry;

uint64_t OnivGlobalInstance::registerChannel(OnivInterface* receiver) {
    return channelRegistry_.placeChannel(
        std::unique_ptr<Channels::ChannelEntry>(new Channels::OnivInterfaceChannel(receiver)));
}

uint64_t OnivGlobalInstance::registerRemoteChannel(OnivInterface* receiver) {
    std::unique_ptr<Channels::ChannelEntry> c(new Channels::OnivInterfaceChannel(receiver));
    c->remote = true;
    return channelRegistry_.placeChannel(std::move(c));
}

uint64_t OnivGlobalInstance::registerCChannel(const OnivCChannelFunctions& functions, const std::string& pluginPath) {
    const uint64_t id =
        channelRegistry_.placeChannel(std::unique_ptr<Channels::ChannelEntry>(new Channels::OnivCChannel(functions)));
    channelRegistry_.setPluginPath(id, pluginPath);
    return id;
}

OnivInterface* OnivGlobalInstance::getChannelInterface(uint64_t channelId) {
    return channelRegistry_.getChannelInterface(channelId);
}

bool OnivGlobalInstance::hasChannel(uint64_t channelId) const { return channelRegistry_.hasChannel(channelId); }

bool OnivGlobalInstance::channelIsRemote(uint64_t channelId) const {
    return channelRegistry_.channelIsRemote(channelId);
}

bool OnivGlobalInstance::callerIsRemote(uint64_t requestId) const {
    uint64_t channelId = ~uint64_t(0);
    {
        std::shared_lock<std::shared_mutex> lock(registryMutex_);
        const uint64_t caller = requestId >> 32;
        if (caller < entries_.size() && !entries_[caller].isFree()) channelId = entries_[caller].channelId;
    }
    if (channelId == ~uint64_t(0)) return true; // an unknown caller is not trusted
    return channelRegistry_.channelIsRemote(channelId);
}

void OnivGlobalInstance::unregisterChannel(uint64_t channelId) {
    removeInstancesOf(channelId, false);
    if (!freeChannel(channelId)) throw OnivErrorException(E_index_out_of_range);
}

void OnivGlobalInstance::retireChannel(uint64_t channelId) { removeInstancesOf(channelId, true); }

void OnivGlobalInstance::releaseChannel(uint64_t channelId) {
    {
        std::unique_lock<std::shared_mutex> lock(registryMutex_);
        const auto held = heldInstIds_.find(channelId);
        if (held != heldInstIds_.end()) {
            for (uint64_t id : held->second) {
                setRoute(id, nullptr, false);
                freeInstIds_.push_back(id);
            }
            heldInstIds_.erase(held);
        }
    }
    freeChannel(channelId);
}

void OnivGlobalInstance::removeInstancesOf(uint64_t channelId, bool hold) {
    std::vector<uint64_t> leaving;
    {
        std::unique_lock<std::shared_mutex> lock(registryMutex_);
        for (uint64_t id = 0; id < entries_.size(); ++id)
            if (!entries_[id].isFree() && entries_[id].channelId == channelId) leaving.push_back(id);
        if (hold) ++retiringChannels_[channelId];
    }
    // One request per instance, each answered (and its events sent) before the next. Best
    // effort: every instance of the channel goes whatever one removal reports, since this runs
    // while connections are torn down.
    for (uint64_t id : leaving) {
        try {
            caller_.instanceRegistry_unregisterInstance(id);
        } catch (const OnivErrorException&) {
        }
    }
    if (hold) {
        std::unique_lock<std::shared_mutex> lock(registryMutex_);
        if (--retiringChannels_[channelId] == 0) retiringChannels_.erase(channelId);
    }
}

bool OnivGlobalInstance::freeChannel(uint64_t channelId) {
    // The entry goes after the registry's lock is released.
    return channelRegistry_.freeChannel(channelId) != nullptr;
}

int32_t OnivGlobalInstance::processMessages(bool wait) { return proxy_.load()->processMessages(wait); }

void OnivGlobalInstance::setOnivProxyInterface(OnivProxyInterface* proxy) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    proxy_.store(proxy ? proxy : &defaultProxy_, std::memory_order_seq_cst);
    updateDetour();
}

void OnivGlobalInstance::setLogMessages(uint64_t level) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    logMessages_ = level;
    updateDetour();
}

void OnivGlobalInstance::updateDetour() {
    const bool detour = logMessages_.load() != 0 || proxy_.load() != &defaultProxy_;
    detour_.store(detour ? 1 : 0, std::memory_order_seq_cst);
}

uint64_t OnivGlobalInstance::addInstanceToRegistry(const std::string& name, uint64_t channelId,
                                                   OnivInterface* interface) {
    uint64_t id;
    if (name == kEngineName) {
        id = 1;
        if (entries_.size() < 2) entries_.resize(2);
    } else if (!freeInstIds_.empty()) {
        id = freeInstIds_.back();
        freeInstIds_.pop_back();
    } else {
        id = entries_.size();
        entries_.emplace_back();
    }
    entries_[id] = RegistryEntry{name, channelId, interface, std::string()};
    // The first registration through a plug-in's channel belongs to that plug-in.
    entries_[id].pluginPath = channelRegistry_.takePluginPath(channelId);
    nameToInstId_[name] = id;
    // Instance 0 hands out channels' interfaces to the calls it serves.
    setRoute(id, interface, id == 0 || channelIsRemote(channelId));
    if (logMessages_)
        std::printf("OnivGlobalInstance: registered new instance '%s' with instId=%llu\n", name.c_str(),
                    static_cast<unsigned long long>(id));
    return id;
}


bool OnivGlobalInstance::quiescent() const {
    // Pairs with the fence of each sender: a sender either saw the removed route or is counted.
    if (!gHeavyBarrier || ::syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)
        std::atomic_thread_fence(std::memory_order_seq_cst);
    std::lock_guard<std::mutex> lock(deliveryListMutex());
    for (const std::atomic<uint64_t>* depth : deliveryList())
        if (depth->load(std::memory_order_acquire) != 0) return false;
    return true;
}

inline void OnivGlobalInstance::deliver(OnivInterface* target, uint64_t instId, const uint64_t* message,
                                        bool throughProxy) {
    OnivProxyInterface* proxy = throughProxy ? proxy_.load(std::memory_order_acquire) : &defaultProxy_;
    if (proxy == &defaultProxy_)
        target->onivHandleMessage(message);
    else
        proxy->deliverMessage(target, instId, message);
}

inline void OnivGlobalInstance::routeMessage(const uint64_t* message, bool throughProxy) {
    if ((message[0] >> 60) != 0xE) throwOnivErrorException();
    const uint64_t instId = message[2];
    // No lock and no allocation on the way: every message of the process passes here.
    const uintptr_t word = routeWord(instId);
    if (__builtin_expect(word & kGuardedRoute, 0)) return routeGuarded(message, throughProxy);
    if (word) return deliver(reinterpret_cast<OnivInterface*>(word), instId, message, throughProxy);
    routeUnknown(message);
}

void OnivGlobalInstance::routeGuarded(const uint64_t* message, bool throughProxy) {
    // Marked first, then the route read again: one removed before the mark is seen gone.
    CountedDelivery counted;
    const uint64_t instId = message[2];
    const uintptr_t word = routeWord(instId);
    if (word) return deliver(reinterpret_cast<OnivInterface*>(word & ~kGuardedRoute), instId, message, throughProxy);
    routeUnknown(message);
}

void OnivGlobalInstance::onivHandleMessage(const uint64_t* message) {
    // The plain case in one straight line without a frame: no log, no proxy, a message to a
    // known target of segment 0 that is not guarded. Anything else takes the whole way.
    if (__builtin_expect(detour_.load(std::memory_order_relaxed) == 0 && (message[0] >> 60) == 0xE, 1)) {
        const uint64_t instId = message[2];
        if (__builtin_expect(instId < kRouteSegment, 1)) {
            const uintptr_t word = firstRoutes_[instId].load(std::memory_order_acquire);
            if (__builtin_expect(word != 0 && (word & kGuardedRoute) == 0, 1))
                return reinterpret_cast<OnivInterface*>(word)->onivHandleMessage(message);
        }
    }
    routeSlowly(message);
}

void OnivGlobalInstance::routeSlowly(const uint64_t* message) {
    if (logMessages_.load(std::memory_order_relaxed)) logMessage(message);
    routeMessage(message, true);
}

void OnivGlobalInstance::deliverDirect(const uint64_t* message) { routeMessage(message, false); }

void OnivGlobalInstance::routeUnknown(const uint64_t* message) {
    CountedDelivery counted; // a connection's return route reaches its adapter
    const uint64_t instId = message[2];
    if ((instId >> 31) == 1 && (message[0] >> 56) == 0xE2) {
        // An answer for a client of a connection, by its return route (rare: a lock is fine).
        OnivInterface* connection = channelRegistry_.remoteInterface(instId & (kChannelReturnRoute - 1));
        if (connection) {
            connection->onivHandleMessage(message);
            return;
        }
    }
    onivLogError(logger_, "OnivGlobalInstance::onivHandleMessage(): unknown instance id %llu\n",
                 static_cast<unsigned long long>(instId));
    if ((message[0] >> 56) != 0xE0) return;
    OnivReceivedRequest request(message);
    onivHandleMessage(request.setErrorResponse(
        E_unknown_instance_id, "unknown instance id in onivHandleMessage(), instance id not registered in instance registry",
        std::string()));
}

void OnivGlobalInstance::answer(OnivReceivedRequest& request, const uint64_t* response, OnivInterface* direct) {
    // A notification gets no answer: one to id 0 could be taken for instance 0's own first call.
    if (request.isNotification()) return;
    if (logMessages_ && direct) logMessage(response);
    if (direct)
        direct->onivHandleMessage(response);
    else
        onivHandleMessage(response);
}

void OnivGlobalInstance::refuse(OnivReceivedRequest& request, int32_t code, const std::string& message,
                                OnivInterface* direct) {
    if (request.isNotification()) return;
    answer(request, request.setErrorResponse(code, message, std::string()), direct);
}

void OnivGlobalInstance::getProperties(OnivReceivedRequest& request) {
    OnivU64JsonWriter::putValueMap(request.beginResponseResult(), properties_);
    answer(request, request.endResponse());
}

void OnivGlobalInstance::ping(OnivReceivedRequest& request) {
    OnivU64JsonWriter::putValue(request.beginResponseResult(), readPingPayload(request));
    answer(request, request.endResponse());
}

uint64_t OnivGlobalInstance::registerInstanceAndGenerateEvent(std::string& name, uint64_t channelId, bool uniquify,
                                                              OnivInterface* interface) {
    uint64_t id = 0;
    {
        std::unique_lock<std::shared_mutex> lock(registryMutex_);
        if (nameToInstId_.count(name)) {
            if (!uniquify) return ~uint64_t(0);
            const std::string stem = name;
            for (unsigned long long n = 1; nameToInstId_.count(name); ++n) {
                char suffix[32];
                std::snprintf(suffix, sizeof suffix, "_%llu", n);
                name = stem + suffix;
            }
        }
        id = addInstanceToRegistry(name, channelId, interface);
    }
    announce(RegistryChanged, id, name, true);
    return id;
}

void OnivGlobalInstance::instanceRegistry_registerInstance(OnivReceivedRequest& request) {
    std::string name;
    bool uniquify = false;
    uint64_t channelId = 0;
    request.getMandatoryArgString(kInstName, name);
    request.getOptionalArgBool(kUniquify, uniquify);
    request.getMandatoryArgU64(kChannelId, channelId);
    OnivInterface* interface = nullptr;
    try {
        interface = getChannelInterface(channelId);
    } catch (const OnivErrorException&) {
        // No channel, no way to answer: refused, with nothing registered.
        onivLogError(logger_, "OnivGlobalInstance::instanceRegistry_registerInstance(): channelId is not a valid "
                              "channel\n");
        refuse(request, E_invalid_context, "channelId is not a valid channel");
        return;
    }
    const uint64_t id = registerInstanceAndGenerateEvent(name, channelId, uniquify, interface);
    if (id == ~uint64_t(0)) {
        refuse(request, E_instance_already_registered,
               "instance \"" + name + "\" already registered and uniquify=false", interface);
        return;
    }
    writeInstanceInfo(request.beginResponseResult(), id, name);
    answer(request, request.endResponse(), interface); // the caller has no instId to be routed by yet
}

void OnivGlobalInstance::instanceRegistry_unregisterInstance(OnivReceivedRequest& request) {
    uint64_t id = 0;
    request.getMandatoryArgU64(kAInstId, id);
    const uint64_t caller = request.isNotification() ? 0 : request.getRequestId() >> 32;
    OnivInterface* self = nullptr;
    std::string leavingName;
    {
        std::unique_lock<std::shared_mutex> lock(registryMutex_);
        if (id >= entries_.size() || entries_[id].isFree()) {
            lock.unlock();
            refuse(request, E_unknown_instance_id, kNotRegisteredId);
            return;
        }
        if (logMessages_)
            std::printf("OnivGlobalInstance:unregisterInstanceAndGenerateEvent entered with aInstId=%llu\n",
                        static_cast<unsigned long long>(id));
        RegistryEntry& e = entries_[id];
        if (id == caller) self = e.interface;
        leavingName = e.instName;
        const uint64_t channelId = e.channelId;
        nameToInstId_.erase(e.instName);
        e = RegistryEntry();
        if (id > 1 && retiringChannels_.count(channelId)) {
            // Answers to it may still be on their way: id and route stay until the channel goes.
            heldInstIds_[channelId].push_back(id);
        } else {
            // Instance 0 keeps its route: the answers to its own calls (events, the time) reach it.
            if (id != 0) setRoute(id, nullptr, false);
            if (id > 1) freeInstIds_.push_back(id);
        }
        if (logMessages_) std::printf("OnivGlobalInstance:unregisterInstanceAndGenerateEvent exit\n");
    }
    dropStreamsOf(id);
    announce(RegistryChanged, id, leavingName, false);
    answer(request, request.setResponseVoid(), self);
}

std::vector<InstanceInfo> OnivGlobalInstance::listInstances(const std::string& prefix) const {
    std::vector<InstanceInfo> out;
    std::shared_lock<std::shared_mutex> lock(registryMutex_);
    for (uint64_t id = 0; id < entries_.size(); ++id)
        if (!entries_[id].isFree() && nameMatchesPrefix(entries_[id].instName, prefix))
            out.push_back(InstanceInfo{id, entries_[id].instName});
    return out;
}

void OnivGlobalInstance::instanceRegistry_getList(OnivReceivedRequest& request) {
    std::string prefix;
    request.getOptionalArgString(kPrefix, prefix);
    const std::vector<InstanceInfo> list = listInstances(prefix);
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder array(out, false);
    for (const InstanceInfo& i : list) {
        writeInstanceInfo(out, i.instId, i.instName);
        array.count();
    }
    array.close();
    answer(request, request.endResponse());
}

void OnivGlobalInstance::instanceRegistry_getInstanceInfoByInstId(OnivReceivedRequest& request) {
    uint64_t id = 0;
    request.getMandatoryArgU64(kAInstId, id);
    std::string name;
    bool found = false;
    {
        std::shared_lock<std::shared_mutex> lock(registryMutex_);
        if (id < entries_.size() && !entries_[id].isFree()) {
            found = true;
            name = entries_[id].instName;
        }
    }
    if (!found) return refuse(request, E_unknown_instance_id, kNotRegisteredId);
    writeInstanceInfo(request.beginResponseResult(), id, name);
    answer(request, request.endResponse());
}

void OnivGlobalInstance::instanceRegistry_getInstanceInfoByName(OnivReceivedRequest& request) {
    std::string name;
    request.getMandatoryArgString(kInstName, name);
    uint64_t id = 0;
    bool found = false;
    {
        std::shared_lock<std::shared_mutex> lock(registryMutex_);
        auto it = nameToInstId_.find(name);
        if (it != nameToInstId_.end()) {
            found = true;
            id = it->second;
        }
    }
    if (!found)
        return refuse(request, E_unknown_instance_name,
                      "instance with this name is not registered in the instance registry");
    writeInstanceInfo(request.beginResponseResult(), id, name);
    answer(request, request.endResponse());
}

std::string OnivGlobalInstance::getInstanceNameForLog(uint64_t instId) const {
    std::shared_lock<std::shared_mutex> lock(registryMutex_);
    if (instId < entries_.size() && !entries_[instId].isFree()) return entries_[instId].instName;
    return "(unknown instId " + std::to_string(instId) + ")";
}

void OnivGlobalInstance::printMessageSummary(std::ostream& out, const uint64_t* message) {
    if (!message) {
        out << "(null message)";
        return;
    }
    const uint64_t length = message[0] & 0xFFFFFFFFFFFFull;
    const unsigned kind = unsigned(message[0] >> 56);
    try {
        if (kind == 0xE0 || kind == 0xE1) {
            OnivReceivedRequest r(message);
            if (kind == 0xE1) {
                out << "NOT:";
            } else {
                out << "REQ:" << (message[1] & 0xFFFFFFFFull) << ":";
                if (r.method != "instanceRegistry_registerInstance")
                    out << " " << getInstanceNameForLog(message[1] >> 32);
            }
            std::string params;
            const U64JsonReader& p = r.params();
            const uint64_t* first = p.firstMember - 2;
            u64JsonToJsonText(Plain, first, uint64_t(p.end - first), params);
            out << " -> " << getInstanceNameForLog(message[2]) << " " << r.method << "("
                << params.substr(1, params.size() >= 2 ? params.size() - 2 : 0) << ")";
            return;
        }
        OnivReceivedResponse resp(message, message + length);
        out << "RES:" << (message[1] & 0xFFFFFFFFull) << ": " << getInstanceNameForLog(message[2]) << " <- ";
        std::string text;
        if (resp.errorCode() == 0) {
            const uint64_t* result = resp.getResult();
            u64JsonToJsonText(Plain, result, uint64_t(message + length - result), text);
            out << "result=" << text;
        } else {
            int32_t code = 0;
            std::string msg;
            const bool data = resp.getError(code, msg);
            out << "error.code=" << code << ", error.message=" << msg;
            if (data) {
                const uint64_t* d = resp.getErrorData();
                u64JsonToJsonText(Plain, d, uint64_t(message + length - d), text);
                out << text;
            }
        }
    } catch (const OnivErrorException& e) {
        out << "(" << e.what() << ")";
    }
}

void OnivGlobalInstance::logMessage(const uint64_t* message) {
    const uint64_t level = logMessages_;
    std::ostringstream out;
    if (level == 1) {
        out << "OnivGI:";
        printMessageSummary(out, message);
        out << "\n";
    } else if (level == 2) {
        try {
            out << "OnivGI:" << u64JsonValueToString(message) << "\n";
        } catch (const OnivErrorException& e) {
            out << "OnivGI:" << e.what() << "\n";
        }
    } else {
        try {
            dumpU64JsonMessage("OnivGlobalInstance::onivHandleMessage: ", out, message, level == 4);
        } catch (const OnivErrorException& e) {
            out << e.what() << "\n";
        }
    }
    std::fputs(out.str().c_str(), stdout);
    std::fflush(stdout);
}

std::vector<InstanceInfo> OnivGlobalInstance::loadPlugin(const std::string& path) {
    std::lock_guard<std::mutex> lock(pluginMutex_);
    if (plugins_.count(path))
        throw OnivErrorExceptionString(E_plugin_already_loaded, "Plugin \"" + path + "\" has already been loaded");
    std::unique_ptr<PluginRecord> record(new PluginRecord);
    record->path = path;
    record->owner = this;
    record->connection.context = record.get();
    record->connection.registerChannel = &onivCRegisterChannel;
    record->connection.unregisterChannel = &onivCUnregisterChannel;
    record->connection.handleMessage = &onivCHandleMessage;
    record->connection.processMessages = &onivCProcessMessages;
    record->library.reset(new OnivDso(path));
    void* entry = record->library->findLibrarySymbol("onivInitPlugin");
    if (!entry) throw OnivErrorExceptionString(E_invalid_plugin, "Invalid plugin entry point");
    const int32_t rc = reinterpret_cast<OnivInitPluginFunction>(entry)(&record->connection);
    if (rc != 0) throw OnivErrorExceptionString(rc, "Error loading plugin"); // the record's channels go first
    plugins_.emplace(path, std::move(record));
    std::vector<InstanceInfo> out;
    std::shared_lock<std::shared_mutex> registry(registryMutex_);
    for (uint64_t id = 0; id < entries_.size(); ++id)
        if (!entries_[id].isFree() && entries_[id].pluginPath == path) out.push_back(InstanceInfo{id, entries_[id].instName});
    return out;
}

void OnivGlobalInstance::plugin_load(OnivReceivedRequest& request) {
    std::string path;
    request.getMandatoryArgString(kPath, path);
    // A notification names no caller, so it cannot show that it comes from inside the process.
    const bool outside = request.isNotification() || callerIsRemote(request.getRequestId());
    if (outside && getEnvU64("ONIV_ALLOW_PLUGIN_LOAD", 0) != 1) {
        onivLogError(logger_, "plugin_load of \"%s\" refused: a caller outside the process may load plug-ins only "
                              "when ONIV_ALLOW_PLUGIN_LOAD=1\n",
                     logText(path).c_str());
        return refuse(request, E_invalid_context, "Loading plug-ins is not allowed for this caller");
    }
    // A caller outside the process runs code of this host as its user: only a file that
    // nobody but its owner could have put there, named in full.
    // An absolute path that names nothing is left to the loader, which fails with its own message.
    struct stat st;
    if (outside && (path.empty() || path[0] != '/' ||
                    (::stat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH))))))
        return refuse(request, E_error_loading_dso,
                      "Plugin path \"" + path +
                          "\" must be an absolute path of a regular file that group and others cannot write");
    std::vector<InstanceInfo> loaded;
    try {
        loaded = loadPlugin(path);
    } catch (const OnivErrorException& e) {
        return refuse(request, e.getErrorCode(), e.getMessage());
    } catch (...) {
        return refuse(request, E_internal_error, "Error loading plugin");
    }
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder array(out, false);
    for (const InstanceInfo& i : loaded) {
        writeInstanceInfo(out, i.instId, i.instName);
        array.count();
    }
    array.close();
    answer(request, request.endResponse());
}

void OnivGlobalInstance::tcpServer_start(OnivReceivedRequest& request) {
    uint64_t maxPort = 0, minPort = 0;
    {
        std::lock_guard<std::mutex> lock(serverMutex_);
        if (tcpServer_)
            return refuse(request, E_server_already_running,
                          "Failed to start Oniv server. Oniv server is already running");
    }
    request.getMandatoryArgU64(kMaxPort, maxPort);
    request.getMandatoryArgU64(kMinPort, minPort);
    if (maxPort > 65535 || minPort > 65535)
        return refuse(request, E_data_size_error, "maxPort and/or minPort is too large");
    std::unique_ptr<impl::OnivTcpServer> server(new impl::OnivTcpServer(this));
    const int32_t rc = server->bindAndListen(uint16_t(minPort), uint16_t(maxPort)); // throws for bad ports
    if (rc != 0) return refuse(request, rc, "Failed to start Oniv server");
    const uint64_t port = server->port();
    {
        std::lock_guard<std::mutex> lock(serverMutex_);
        if (tcpServer_)
            return refuse(request, E_server_already_running,
                          "Failed to start Oniv server. Oniv server is already running");
        tcpServer_ = std::move(server);
    }
    OnivU64JsonWriter::putU64(request.beginResponseResult(), port);
    answer(request, request.endResponse());
}

void OnivGlobalInstance::tcpServer_stop(OnivReceivedRequest& request) {
    std::unique_ptr<impl::OnivTcpServer> server;
    {
        std::lock_guard<std::mutex> lock(serverMutex_);
        server = std::move(tcpServer_);
    }
    if (!server) return refuse(request, E_server_not_running, "Cannot stop Oniv server. Oniv server is not running");
    if (server->onServerThread()) {
        // Asked by one of its own clients: another thread stops the server (whose thread cannot
        // join itself). The caller's connection and instId go with it, so its answer has nobody
        // to reach and ends as one for an unknown instance.
        const bool answered = !request.isNotification();
        const uint64_t caller = answered ? request.getRequestId() >> 32 : 0;
        std::lock_guard<std::mutex> lock(serverMutex_);
        if (serverReaper_.joinable()) serverReaper_.join();
        serverReaper_ = std::thread([this, s = server.release(), answered, caller] {
            delete s;
            if (answered)
                onivLogError(logger_, "OnivGlobalInstance::onivHandleMessage(): unknown instance id %llu\n",
                             static_cast<unsigned long long>(caller));
        });
        return;
    }
    server.reset();
    answer(request, request.setResponseVoid());
}

void OnivGlobalInstance::tcpServer_getPort(OnivReceivedRequest& request) {
    uint64_t port = 0;
    {
        std::lock_guard<std::mutex> lock(serverMutex_);
        if (!tcpServer_)
            return refuse(request, E_server_not_running, "Failed to get server port. Oniv server is not running");
        port = tcpServer_->port();
    }
    OnivU64JsonWriter::putU64(request.beginResponseResult(), port);
    answer(request, request.endResponse());
}

std::vector<uint64_t> OnivGlobalInstance::registeredIds() const {
    std::vector<uint64_t> ids;
    std::shared_lock<std::shared_mutex> lock(registryMutex_);
    for (uint64_t id = 0; id < entries_.size(); ++id)
        if (!entries_[id].isFree()) ids.push_back(id);
    return ids;
}

// The instances are gathered under the registry lock and called after it is released: a
// callee may well call the registry itself.
void OnivGlobalInstance::perInstanceExecution_setStateAll(OnivReceivedRequest& request) {
    std::vector<uint64_t> set;
    bool enable = false;
    request.getMandatoryArgU64Array(kInstanceSet, set);
    {
        U64JsonReader params = request.params();
        try {
            getMandatoryMemberBool(params, kEnable, enable);
        } catch (OnivErrorUnknownMember& e) {
            e.setErrorCode(E_missing_mandatory_argument);
            e.setMessage("Missing mandatory argument.");
            throw;
        } catch (OnivErrorTypeMismatch& e) {
            e.setErrorCode(E_argument_type_mismatch);
            throw;
        }
    }
    const std::vector<uint64_t> ids = registeredIds();
    for (uint64_t id : set)
        if (!std::binary_search(ids.begin(), ids.end(), id))
            return refuse(request, E_unknown_instance_id, "Found an unknown instance id in instanceSet");
    for (uint64_t id : ids) {
        const bool wanted = (std::find(set.begin(), set.end(), id) != set.end()) == enable;
        OnivRequest call;
        call.beginWithMethodName("perInstanceExecution_setState", id);
        call.writer.addMemberValue(kEnable, OnivValue::b(wanted));
        try {
            sendRequestAndWaitForResponse(channel_, call, true);
        } catch (const OnivErrorException&) {
            // Instances without per-instance execution control say so; the walk goes on.
        }
    }
    answer(request, request.setResponseVoid());
}

void OnivGlobalInstance::perInstanceExecution_getStateAll(OnivReceivedRequest& request) {
    std::vector<uint64_t> enabled, disabled;
    for (uint64_t id : registeredIds()) {
        OnivRequest call;
        call.beginWithMethodName("perInstanceExecution_getState", id);
        try {
            if (!sendRequestAndWaitForResponse(channel_, call, true)) continue;
            OnivU64JsonReader r(call.resultBegin, call.resultEnd);
            U64JsonReader object = r.openObject();
            CursorCloser<U64JsonReader> closer(object);
            bool state = false;
            while (r.pos < object.end) {
                std::string name;
                r.readString(name, true);
                bool value = false;
                r.readBool(value);
                if (name == "enable") state = value;
            }
            (state ? enabled : disabled).push_back(id);
        } catch (const OnivErrorException&) {
            // Left out of both sets.
        }
    }
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder result(out, true);
    OnivU64JsonWriter::putString(out, "enabledSet");
    OnivU64JsonWriter::putU64List(out, enabled);
    result.count();
    OnivU64JsonWriter::putString(out, "disabledSet");
    OnivU64JsonWriter::putU64List(out, disabled);
    result.count();
    result.close();
    answer(request, request.endResponse());
}

} // namespace r0master

void* CAOnivInterface::createInstance(const std::string& name, const std::map<std::string, std::string>& properties,
                                      uint64_t executesSoftware) {
    if (!connection_) return nullptr;
    r0master::OnivInstance* instance = nullptr;
    try {
        instance = new r0master::OnivInstance(connection_, name, r0master::OnivInstance::THROW_ON_ERROR);
    } catch (const r0master::OnivErrorException& e) {
        if (e.getErrorCode() != E_instance_already_registered) throw;
        return nullptr;
    }
    try {
        for (const auto& p : properties) {
            if (p.first == "name") continue;
            instance->setProperty(p.first, p.first == "executesSoftware" ? OnivValue::u(executesSoftware)
                                                                         : OnivValue::str(p.second));
        }
    } catch (...) {
        delete instance;
        throw;
    }
    return instance;
}

void CAOnivInterface::releaseInstance(void* instance) { delete static_cast<r0master::OnivInstance*>(instance); }

void CAOnivInterface::setNumberProperty(void* instance, const std::string& name, uint64_t value) {
    if (instance) static_cast<r0master::OnivInstance*>(instance)->setProperty(name, OnivValue::u(value));
}

r0master::OnivConnectionInterface* getOnivConnectionInterface(vrtapi::CAInterface* provider) {
    if (!provider) return nullptr;
    auto* published = dynamic_cast<CAOnivInterface*>(provider->ObtainInterface(CAOnivInterface::IFNAME(), 0, nullptr));
    return published ? published->getConnectionInterface() : nullptr;
}

namespace impl {

void OnivChannelRegistry::OnivCChannel::onivHandleMessage(const uint64_t* message) {
    const int32_t rc = functions_.handleMessage(functions_.userData, message);
    if (rc != 0) throw r0master::OnivErrorException(rc);
}

uint64_t OnivChannelRegistry::placeChannel(std::unique_ptr<ChannelEntry> channel) {
    std::lock_guard<std::mutex> lock(channelMutex);
    if (!freeChannelIds.empty()) {
        const uint64_t id = freeChannelIds.back();
        freeChannelIds.pop_back();
        channels[id] = std::move(channel);
        return id;
    }
    channels.push_back(std::move(channel));
    return channels.size() - 1;
}

r0master::OnivInterface* OnivChannelRegistry::getChannelInterface(uint64_t channelId) {
    std::lock_guard<std::mutex> lock(channelMutex);
    r0master::OnivInterface* interface =
        channelId < channels.size() && channels[channelId] ? channels[channelId]->getInterface() : nullptr;
    if (!interface) throw r0master::OnivInternalError("Invalid channelId");
    return interface;
}

bool OnivChannelRegistry::hasChannel(uint64_t channelId) const {
    std::lock_guard<std::mutex> lock(channelMutex);
    return channelId < channels.size() && channels[channelId] && channels[channelId]->getInterface();
}

bool OnivChannelRegistry::channelIsRemote(uint64_t channelId) const {
    std::lock_guard<std::mutex> lock(channelMutex);
    return channelId >= channels.size() || !channels[channelId] || channels[channelId]->remote;
}

r0master::OnivInterface* OnivChannelRegistry::remoteInterface(uint64_t channelId) const {
    std::lock_guard<std::mutex> lock(channelMutex);
    if (channelId >= channels.size() || !channels[channelId] || !channels[channelId]->remote) return nullptr;
    return channels[channelId]->getInterface();
}

std::unique_ptr<OnivChannelRegistry::ChannelEntry> OnivChannelRegistry::freeChannel(uint64_t channelId) {
    std::unique_ptr<ChannelEntry> gone;
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        if (channelId < channels.size() && channels[channelId] && channels[channelId]->getInterface()) {
            gone = std::move(channels[channelId]);
            freeChannelIds.push_back(channelId);
        }
    }
    std::lock_guard<std::mutex> lock(channelInfoMutex);
    channelPluginPath.erase(channelId);
    return gone;
}

void OnivChannelRegistry::setPluginPath(uint64_t channelId, const std::string& path) {
    std::lock_guard<std::mutex> lock(channelInfoMutex);
    channelPluginPath[channelId] = path;
}

std::string OnivChannelRegistry::takePluginPath(uint64_t channelId) {
    std::lock_guard<std::mutex> lock(channelInfoMutex);
    auto it = channelPluginPath.find(channelId);
    if (it == channelPluginPath.end()) return std::string();
    std::string path = std::move(it->second);
    channelPluginPath.erase(it);
    return path;
}

} // namespace impl

int32_t onivCRegisterChannel(void* context, const OnivCChannelFunctions* functions, uint64_t* channelId) {
    return r0master::guarded([&] {
        if (!functions || !functions->handleMessage) return int32_t(E_unsupported_argument_value);
        if (!context) return int32_t(E_invalid_context);
        auto* r = static_cast<r0master::OnivGlobalInstance::PluginRecord*>(context);
        const uint64_t id = r->owner->registerCChannel(*functions, r->path);
        {
            std::lock_guard<std::mutex> lock(r->channelsMutex);
            r->channels.push_back(id);
        }
        if (channelId) *channelId = id;
        return int32_t(E_ok);
    });
}

int32_t onivCUnregisterChannel(void* context, uint64_t channelId) {
    return r0master::guarded([&] {
        if (!context) return int32_t(E_invalid_context);
        auto* r = static_cast<r0master::OnivGlobalInstance::PluginRecord*>(context);
        {
            std::lock_guard<std::mutex> lock(r->channelsMutex);
            r->channels.erase(std::remove(r->channels.begin(), r->channels.end(), channelId), r->channels.end());
        }
        r->owner->unregisterChannel(channelId);
        return int32_t(E_ok);
    });
}

} // namespace oniv
