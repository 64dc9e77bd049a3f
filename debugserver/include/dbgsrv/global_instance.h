// Instance 0 of the debug server: the registry of instances, the channels messages reach
// instances through, and the routing of every message of the process by its target instId.
#pragma once

#include "dbgsrv/oniv_caller.h"
#include "dbgsrv/oniv_function_decoder.h"
#include "dbgsrv/oniv_log.h"
#include "dbgsrv/oniv_request.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <vector>

namespace oniv {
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

    uint64_t registerChannel(OnivInterface* receiver) override;
    // Unregisters the channel's instances and frees its slot; never throws.
    void unregisterChannel(uint64_t channelId) override;
    int32_t processMessages(bool wait) override;
    OnivInterface* getOnivInterface() override { return this; }
    void setOnivProxyInterface(OnivProxyInterface* proxy) override;

    void setLogMessages(uint64_t level) { logMessages_ = level; }
    void logMessage(const uint64_t* message);
    void printMessageSummary(std::ostream& out, const uint64_t* message);
    // The registered name, or "(unknown instId N)".
    std::string getInstanceNameForLog(uint64_t instId) const;

    // The decoder of instance 0, on which its functions are registered.
    OnivFunctionDecoder& decoder() { return decoder_; }
    // Instance 0's own outgoing calls (bounded: they must never hang the process).
    OnivCaller& caller() { return caller_; }
    std::vector<InstanceInfo> listInstances(const std::string& prefix) const;

private:
    struct Entry {
        std::string instName;
        uint64_t channelId = ~uint64_t(0);
        OnivInterface* interface = nullptr;
        bool isFree() const { return channelId == ~uint64_t(0); }
    };
    struct DefaultProxy : OnivProxyInterface {
        void deliverMessage(OnivInterface* target, uint64_t, const uint64_t* message) override {
            target->onivHandleMessage(message);
        }
        int32_t processMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }
    };

    OnivInterface* channelInterface(uint64_t channelId);
    uint64_t addInstance(const std::string& name, uint64_t channelId, OnivInterface* interface);
    void answer(OnivReceivedRequest& request, const uint64_t* response, OnivInterface* direct = nullptr);
    void refuse(OnivReceivedRequest& request, int32_t code, const std::string& message,
                OnivInterface* direct = nullptr);

    void registerInstance(OnivReceivedRequest& request);
    void unregisterInstance(OnivReceivedRequest& request);
    void getList(OnivReceivedRequest& request);
    void getInstanceInfoByInstId(OnivReceivedRequest& request);
    void getInstanceInfoByName(OnivReceivedRequest& request);

    OnivLogger logger_{"framework.GlobalInstance"};
    std::atomic<uint64_t> logMessages_{0};

    // Registry: entries by instId, names, freed ids (last in, first out). Routing reads it
    // under a shared lock; nothing is sent while it is held.
    mutable std::shared_mutex registryMutex_;
    std::vector<Entry> entries_;
    std::map<std::string, uint64_t> nameToInstId_;
    std::vector<uint64_t> freeInstIds_;

    std::mutex channelMutex_;
    std::vector<OnivInterface*> channels_; // null: a free slot
    std::vector<uint64_t> freeChannelIds_;

    DefaultProxy defaultProxy_;
    std::atomic<OnivProxyInterface*> proxy_{&defaultProxy_};

    OnivFunctionDecoder decoder_{&logger_};
    OnivRequestChannel channel_;
    OnivCaller caller_{&channel_, true};
};

} // namespace r0master
} // namespace oniv
