// The remote debug server of one target: the request server of every channel bound to the
// target's name. Each request is read with its channel's version, served on the target's
// component debug interface through one table of call handlers, and answered once in that
// version's layout.
#pragma once

#include "huveserver/call_sender.h"
#include "huveserver/payloads.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_host.h"
#include "vrtapi/huve_profiling.h"
#include "vrtapi/huve_simulation.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrtapi {

// Requests larger than this many bytes of records or data are refused with status 3.
constexpr uint64_t kMaxReplyData = uint64_t(16) << 20;

// The channel a forwarder belongs to and the sender that sends on it.
struct HUVEServerLink {
    IChannel* channel = nullptr;
    std::shared_ptr<IChannel> keep; // the channel outlives a forwarding in progress
    HUVECallSender* sender = nullptr;
};

// One client's callback forwarder: its channel, the version the channel had when it was made,
// and one enable flag per callback type. Every add-callback makes one more. Each callback
// becomes one message on the channel; one that returns something waits for the answer.
class HUVEServerCallback : public HUVECallbackObj, public HUVEProfilingCallbacks {
public:
    HUVEServerLink m_link;
    uint32_t m_peerVersion = 0;
    const HUVEMarshaller* m_marshaller = nullptr; // the server's
    std::array<uint8_t, HUVE_CB_Count> m_enable{};

    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    // Sent whatever the flags, then the channel is disconnected.
    void killInterface() override;
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                    char* response) override;
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                          char* response) override;
    void refresh(uint32_t refreshReason) override;
    void profileResourceAccess(const char* resource, uint32_t value) override;
    void profileRegisterHazard(const HUVERegisterHazard_t* hazard) override;

private:
    // The answer's fields after its header, or empty when none came.
    std::vector<uint8_t> ask(uint32_t type, const std::vector<uint8_t>& body);
    void post(uint32_t type, const std::vector<uint8_t>& body);
};

// A client's error callback: its own handle is only echoed back.
class HUVEServerErrorCallback : public HUVEErrorCallback {
public:
    HUVEServerErrorCallback(const HUVEMarshaller* marshaller, HUVECallSender* sender, IChannel& channel,
                            uint64_t remoteHandle);
    IChannel* channel() const { return m_channel; }
    // A retired forwarder sends nothing more; the simulation may still be calling it.
    void retire() { m_active.store(false); }
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Error(uint32_t first, uint32_t second, uint32_t third, const char* message) override;

private:
    const HUVEMarshaller* m_marshaller;
    IChannel* m_channel;
    HUVEServerLink m_link;
    uint64_t m_remoteHandle;
    std::atomic<bool> m_active{true};
};

// A client's simulation callback, with its enable flags for simMessage, simShutdown and
// simKilled in that order.
class HUVEServerSimulationCallback : public HUVESimulationCallback {
public:
    HUVEServerSimulationCallback(const HUVEMarshaller* marshaller, HUVECallSender* sender, IChannel& channel,
                                 uint64_t remoteHandle, const uint8_t enable[3]);
    IChannel* channel() const { return m_channel; }
    void retire() { m_active.store(false); }
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void simMessage(const char* message) override;
    void simShutdown() override;
    void simKilled() override;

private:
    const HUVEMarshaller* m_marshaller;
    IChannel* m_channel;
    HUVEServerLink m_link;
    uint64_t m_remoteHandle;
    uint8_t m_enable[3];
    std::atomic<bool> m_active{true};
};

// Its interfaces by name, all at revision 0: "vrtapi.CAInterface" and
// "vrtapi.CAInterfaceRegistry" (the server's own table), "vrtapi.HUVECallbackObj2",
// "vrtapi.HUVEProfilingCallbacks2", "vrtapi.HUVEErrorCallback2", "vrtapi.HUVESimulationCallback2".
class HUVEServer : public HUVECallbackObj,
                   public HUVEProfilingCallbacks,
                   public HUVEErrorCallback,
                   public HUVESimulationCallback,
                   public IRequestServer {
public:
    // Responses go to the response receiver, or straight to their channel without one. Without
    // a sender no callback leaves the server.
    explicit HUVEServer(IResponseReceiver* responses = nullptr, HUVECallSender* sender = nullptr);
    ~HUVEServer() override;

    // Registers the server with the target for every callback; the wrapper host is the host's
    // handle on the target.
    void attach(HUVE* target, HUVEWrapperHostInterface* wrapperHost = nullptr);
    void detach();
    HUVE* target() const { return m_target; }
    // The broker channel's server: it selects a simulation for its clients.
    void setBroker(HUVEBroker* broker) {
        m_broker = broker;
        m_target = nullptr;
    }
    HUVEBroker* broker() const { return m_broker; }
    HUVESimulation* simulation() const { return m_simulation; }
    // Selects the broker's first simulation for a client (the id a client names is not used)
    // and forwards the simulation's notices to it; false when none could be selected, the
    // client's forwarder staying all the same.
    bool selectSimulation(IChannel& channel, uint64_t errorHandle, uint64_t simulationHandle,
                          const uint8_t enable[3]);
    // A factory's new simulation for a client, made once per server: the client's forwarder is
    // added first, and stays when nothing is made. False when the server has no simulation.
    bool instantiateSimulation(IChannel& channel, HUVESimulationFactory* factory,
                               std::vector<HUVEParameterValue_t> values, uint64_t errorHandle,
                               uint64_t simulationHandle, const uint8_t enable[3]);
    // A client's shut-down request: one release of the selected simulation, ending it when
    // asked to. The simulation stays the server's selection.
    void shutdownSimulation(bool shutdown);
    // A client's forwarders of the simulation's notices. A channel may own several.
    HUVEServerErrorCallback* addErrorCallback(IChannel& channel, uint64_t remoteHandle);
    HUVEServerSimulationCallback* addSimulationCallback(IChannel& channel, uint64_t remoteHandle,
                                                        const uint8_t enable[3]);
    // The channel's error or simulation callbacks go (its release, its removal of callbacks,
    // its close). Only a shut-down request releases the simulation.
    void removeErrorCallbacks(IChannel* channel);
    void removeSimulationCallbacks(IChannel* channel);
    // The end of the simulation: leaves the target, then tells every client that asked for
    // simulation callbacks.
    void notifySimulationShutdown();
    // The target's profiling interface, when it offers one.
    HUVEProfiling* profiling() const { return m_profiling; }
    // The server as the target's profiling callback object (calls 148 and 149).
    uint32_t registerProfilingCallbacks(bool on);
    void profileResourceAccess(const char* resource, uint32_t value) override;
    void profileRegisterHazard(const HUVERegisterHazard_t* hazard) override;
    HUVEDisassembler* getTargetDisassembler() const {
        return m_target ? m_target->HUVEGetDisassembler() : nullptr;
    }
    bool callbackRegistered() const { return m_callbackRegistered; }
    // Set when the listener takes clients from other machines: host paths they name must then
    // pass the debug server's host-path rule.
    void setRemoteClients(bool on) { remoteClients_ = on; }
    bool refusesHostPath(const std::string& path) const;
    // The host's handle on the target (reference counts, application, version notices and
    // local console input) and the host side that hears of selections and shut-downs.
    HUVEWrapperHostInterface* wrapper() const { return m_wrapperHost; }
    void setHost(HUVEHostInterface* host) { host_ = host; }
    HUVEHostInterface* host() const { return host_; }

    void handleRequest(const RequestPacket& packet) override;
    // removeChannel, and the channel's pending console-input announcement goes too.
    void connectionClosed(IChannel* channel) override;

    // The reply a request gets, empty for the calls without one; the channel's version may change.
    std::vector<uint8_t> serve(const uint8_t* data, size_t size, IChannel& channel);

    struct Call; // the request being served
    using Handler = uint32_t (*)(HUVEServer&, Call&);
    struct Entry {
        uint32_t type;
        Handler handler;
    };
    static const std::vector<Entry>& dispatchTable();

    // The version the last client's announcement set, 2.0 before any; each channel is still
    // spoken to in its own.
    uint32_t version() const { return m_version; }
    void setVersion(uint32_t version);

    // ---- forwarders
    // The forwarder a client's add-callback works with: a channel that takes no more callbacks
    // keeps its first one, otherwise every call makes one more.
    std::shared_ptr<HUVEServerCallback> findOrCreateCallback(IChannel& channel, const uint8_t* enable);
    // A pending console-input announcement of the channel enables the forwarder's console input
    // and is used up.
    void takePendingInput(IChannel& channel, HUVEServerCallback& forwarder);
    // Every forwarder of the channel goes, from the three lists, the others keeping their order.
    void removeChannel(IChannel* channel);
    void acceptInput(IChannel& channel, const std::string& clientName);
    void notifyInput();
    size_t forwarderCount() const;
    // Reads console input when no client takes it (the simulator's standard input by default).
    using LocalInput = std::function<void(uint32_t count, uint32_t* actualCount, char* buffer)>;
    void setLocalInput(LocalInput f) { localInput_ = std::move(f); }

    // ---- the target's callbacks
    CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    // Tells every client of the kill and disconnects it; the target stays registered, so
    // detaching still withdraws the server (the host's kill at the end of a run).
    void killClients();
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                    char* response) override;
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                          char* response) override;
    void refresh(uint32_t refreshReason) override;
    // The simulation's notices, to every client's error or simulation callback; a shut-down
    // first leaves the target.
    void Error(uint32_t first, uint32_t second, uint32_t third, const char* message) override;
    void simMessage(const char* message) override;
    void simShutdown() override;
    void simKilled() override;

    // The callback forwarders, in the order they are called.
    using Forwarders = std::vector<std::shared_ptr<HUVEServerCallback>>;
    Forwarders forwarders() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_callbacks;
    }

private:

    using ErrorForwarders = std::vector<std::unique_ptr<HUVEServerErrorCallback>>;
    using SimulationForwarders = std::vector<std::unique_ptr<HUVEServerSimulationCallback>>;
    // Under the lock: takes the channel's forwarders of one list out of service.
    template <class List>
    std::vector<typename List::value_type::pointer> retire(List& list, List& retired, IChannel* channel);

    // The response receiver and the request being handled.
    struct RequestContext {
        IResponseReceiver* receiver = nullptr;
        RequestPacket packet;
    };

    Forwarders m_callbacks;
    ErrorForwarders m_errorCallbacks;
    SimulationForwarders m_simulationCallbacks;
    mutable std::mutex m_mutex;
    std::condition_variable m_inputCondition;
    HUVESimulation* m_simulation = nullptr;
    bool m_callbackRegistered = false;
    std::map<IChannel*, std::string> m_pendingInputChannels;
    HUVE* m_target = nullptr;
    HUVEWrapperHostInterface* m_wrapperHost = nullptr;
    HUVEBroker* m_broker = nullptr;
    std::unique_ptr<HUVEMarshaller> m_marshaller;
    RequestContext m_requestContext;
    uint32_t m_version = 0x20000;
    HUVEProfiling* m_profiling = nullptr;
    bool m_inputReady = false;
    HUVECallSender* m_sender = nullptr;
    CAInterfaceRegistry m_interfaces{"vrtapi::HUVEServer"};

    bool profilingRegistered_ = false;
    bool instantiated_ = false; // the simulation calls the server itself
    // Forwarders withdrawn from the simulation live on with the server: the simulation calls
    // its callbacks from a copy of its list, outside its lock.
    ErrorForwarders retiredErrorCallbacks_;
    SimulationForwarders retiredSimulationCallbacks_;
    bool remoteClients_ = false;
    HUVEHostInterface* host_ = nullptr;
    std::atomic<bool> releasePending_{false};
    LocalInput localInput_;
};

// The factories the connection-level factory list has handed to clients, by handle: a handle
// that a request names is used only when it is one of them (null otherwise).
void rememberFactoryHandle(uint64_t handle, HUVESimulationFactory* factory);
HUVESimulationFactory* factoryOfHandle(uint64_t handle);

// The protocol version the channel's payloads are read and written in (2.0 until announced).
inline uint32_t wireVersion(const IChannel& c) { return c.versionAnnounced() ? c.getVersion() : 0x20000; }
// "ZOBI_VERSION major[.minor]", each number read as strtol reads it (0 without digits), as
// major << 16 | minor in 32 bits; false for any other command.
bool parseVersionCommand(const std::string& command, uint32_t& version);

} // namespace vrtapi
