// The trace server plugin: instruction trace captured into a buffer that wraps (or stops
// when full), served to one trace client over TCP.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_io.h"
#include "rzo/plugin_interfaces.h"
#include "rzo/trace_interface.h"
#include "tracedock/trace_filters.h"
#include "vrtapi/huve.h"

namespace tracedock {

class TracedockPlugin;

constexpr uint32_t kSlots = 16;
constexpr uint32_t kBlockBytes = 256;
constexpr uint32_t kDefaultBufferBytes = 1048576;
// Largest capture buffer whose size 32 bits hold.
constexpr uint32_t kMaxBufferBlocks = 0xFFFFFFFFu / kBlockBytes;
constexpr uint32_t kMaxReadBytes = 65536;
// Room for the largest data answer and the status events queued behind it.
constexpr uint32_t kTransmitRingBytes = 4 * kMaxReadBytes;
constexpr uint16_t kDefaultPort = 31628;
constexpr const char* kVersion = "0.11.34";

// The connection to the trace client: splits what it sends into packets (also across
// receive chunks) and hands each command to the plugin.
class TracedockServer : public Socket::EventHandler {
public:
    // The socket drains the plugin's transmit ring, read through the plugin's pointer.
    TracedockServer(const std::string& address, uint16_t port, std::unique_ptr<TransmitRing>& transmitRing,
                    TracedockPlugin* plugin);
    ~TracedockServer() override;

    void StartListenerThread();
    // Stops the loop and waits for the listener thread.
    void stop();
    Socket& socket() { return *socket_; }

    int onReceive(uint8_t* bytes, uint32_t count) override;
    void onConnect(int) override { pending_.clear(); }

private:
    void dispatch(const uint8_t* packet, uint32_t available);

    std::unique_ptr<Socket> socket_;
    std::thread listenerThread_;
    TracedockPlugin* plugin_;
    std::vector<uint8_t> pending_; // the start of a packet cut off at a chunk end
};

class TracedockPlugin : public RZO::v0::PluginInstance, public vrtapi::HUVECallbackObj {
public:
    TracedockPlugin(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values);
    ~TracedockPlugin() override;

    // Plugin instance.
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface* registry) override;
    void release() override { delete this; }
    const char* getName() const override { return name_.c_str(); }

    // Execution callbacks of the cores.
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}

    // Commands of the trace client (listener thread).
    void reset();
    void start();
    void stop();
    void setConfigItem(const std::string& name, const std::string& value);
    void requestData(uint32_t startBlocks, uint32_t lengthBlocks);

    // Appenders no path of the plugin calls; each takes the lock. A record in the trigger-hit
    // layout of slot 0..15 when the capture gate is open; a named event when the configuration
    // flag of that name is on.
    void appendValueRecord(uint32_t slot, uint64_t value);
    void appendNamedEvent(const std::string& name);

    bool getConfigText(const std::string& name, std::string& out) const;
    void dumpConfigSettings() const;
    static const char* modeName(uint32_t mode);

    // The record callback registered on every subscription while capturing.
    static void recordCallback(void* user, const RZO::v1::EventClass* subscription, const uint8_t* record);

    // For tests: the capture state as the client would read it.
    uint32_t bufferSize() const { return bufferSize_; }
    uint32_t writePos() const { return writePos_; }
    bool isWrapped() const { return wrapped_; }
    bool isFull() const { return full_; }
    uint32_t slotCount() const { return slotCount_; }
    const uint8_t* buffer() const { return buffer_.data(); }
    TracedockServer& server() { return *server_; }
    TransmitRing& transmitRing() { return *transmitRing_; }
    std::mutex& captureMutex() { return mutex_; }

private:
    // The caller holds mutex_.
    void appendPacket(const uint8_t* bytes, uint32_t n);
    bool configFlag(const std::string& name) const;
    bool captureGate() const;
    void statusEvent(bool stop, uint32_t position);
    void clear();
    uint32_t filled() const { return wrapped_ ? bufferSize_ : writePos_; }
    // Debug notes of kinds 4 and 5.
    void noteKind4(const char* text) { appendNote(4, text); }
    void noteKind5(const char* text) { appendNote(5, text); }
    void appendNote(uint32_t kind, const char* text);
    struct Subscription;
    void onInstruction(const Subscription& sub, const uint8_t* record, uint32_t slot);
    void onException(const Subscription& sub, const uint8_t* record, uint32_t slot);
    void appendNamedEventLocked(const std::string& name);
    // Registers (or withdraws) the record callback on every subscription; false on a failure.
    bool registerRecordCallbacks();
    bool unregisterRecordCallbacks();
    int registerExecutionCallbacks(vrtapi::CAInterface* registry);

    // Offsets of a subscription's values inside its records; -1 when the source lacks one.
    struct Field {
        int64_t offset = -1;
        uint32_t size = 0;
    };
    // Each subscription reads its own offsets: components whose sources order their values
    // differently then still read the right bytes.
    struct Subscription {
        RZO::v1::EventClass* eventClass = nullptr;
        Field pc, iset, mode, ns, vector;
        uint64_t recordSize = 0;
    };
    // Subscribes to the named fields the source has: records the source's name as the
    // subscription's kind, each field's value index in valueIndex (-1 when the source lacks
    // it) and the subscription in the set; gives back its id. False when there is none.
    bool subscribeFields(RZO::v1::ComponentTraceInterface* trace, const char* sourceName,
                         std::initializer_list<const char*> fields, std::map<std::string, int>& valueIndex,
                         uint32_t& id);
    static uint64_t readField(const Field& f, const uint8_t* record, uint32_t bytes, uint64_t recordSize);
    const Subscription* subscriptionOf(const RZO::v1::EventClass* eventClass) const;

    std::string name_;
    std::unique_ptr<TracedockServer> server_;
    std::unique_ptr<TransmitRing> transmitRing_; // the socket drains it through this pointer
    int namedEventSequence_ = 0;
    mutable std::mutex mutex_; // the capture state and every writer of the transmit ring
    TracePoint tracePoints_;
    TraceTrigger triggers_;
    TraceRange ranges_;
    std::vector<Subscription> subscriptions_; // in the order they were made
    std::map<uint32_t, std::string> subscriptionKind_; // subscription id -> "INST" or "EXCEPTION"
    std::map<uint32_t, uint32_t> exceptionSlot_;       // EXCEPTION subscription id -> its component's slot
    uint16_t slotInstId_[kSlots] = {};                  // id of the slot's INST subscription
    uint8_t slotCluster_[kSlots] = {};
    uint32_t slotRecord_[kSlots] = {}; // the slot's INST subscription in subscriptions_
    int32_t pcIndex_ = 0, isetIndex_ = 0, coreNumIndex_ = 0, modeIndex_ = 0, nsIndex_ = -1;
    std::map<std::string, int> instValueIndex_, excValueIndex_;
    std::map<std::string, std::string> configSettings_;
    uint32_t slotCount_ = 0;
    bool lastPcWide_ = false;
    uint32_t runningTargets_ = 0;
    uint32_t slotInstructionCount_[kSlots] = {};
    std::vector<vrtapi::HUVE*> executionTargets_;

    bool callbacksRegistered_ = false;
    bool simulationRegistered_ = false; // the subscriptions are there
    uint32_t bufferSize_ = kDefaultBufferBytes;
    std::vector<uint8_t> buffer_;
    uint32_t writePos_ = 0;
    bool full_ = false, wrapped_ = false, started_ = false;
    bool stopAfterTrigger_ = false;
    uint32_t triggerRunLength_ = 0;
    bool triggered_ = false, afterTrigger_ = false;
    bool rangeEnabled_ = false;
    uint64_t rangeStart_ = 0, rangeEnd_ = 0xFFFFF;
    std::vector<uint8_t> answer_; // one data answer, built under the lock and queued after it
};

// The static factory ("PluginFactory0" revision 1, kind "TRACE").
RZO::v1::PluginFactory* factory();

} // namespace tracedock
