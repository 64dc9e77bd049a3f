// The event add-on of an instance: its event sources and the streams clients create on them,
// the twelve event functions, and the subscription to the registry's changes through which
// the streams of clients that leave are destroyed.
#pragma once

#include "dbgsrv/event_stream.h"
#include "dbgsrv/oniv_log.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oniv {
class OnivReceivedRequest;
namespace r0master {

class OnivInstance;

class OnivInstanceEvent {
public:
    explicit OnivInstanceEvent(OnivInstance* instance = nullptr);
    // Every stream is disabled (failures ignored) and deleted, in esId order.
    ~OnivInstanceEvent();
    OnivInstanceEvent(const OnivInstanceEvent&) = delete;
    OnivInstanceEvent& operator=(const OnivInstanceEvent&) = delete;

    void attachTo(OnivInstance* instance);
    const OnivLogger& logger() const { return logger_; }

    // A new source with the current default create delegate; a name already present is not
    // refused (the name then finds the newer one). Valid until the next source is added.
    EventSourceInfo& addEventSource(const std::string& name, bool hidden = false);
    // A copy of a prebuilt description, with its own create delegate; a name already
    // present: OnivInternalError "Duplicate event source added". Returns the evSrcId.
    uint64_t addEventSourceInfo(const EventSourceInfo& info);
    void setDefaultEsCreateDelegate(EventStreamCreateDelegate create) { defaultCreate_ = std::move(create); }

    const EventSourceInfo* findEventSource(const std::string& name) const;
    EventSourceInfo* eventSource(uint64_t evSrcId) { return evSrcId < sources_.size() ? sources_[evSrcId].get() : nullptr; }
    size_t eventSourceCount() const { return sources_.size(); }
    EventStream* getEventStream(uint64_t esId) const {
        return esId < streams_.size() ? streams_[esId].get() : nullptr;
    }
    // Streams of the sources of these names are destroyed and the sources make no more
    // streams: the code behind them is going away.
    void withdrawSources(const std::vector<std::string>& names);

private:
    void handleGetEventSources(OnivReceivedRequest& request);
    void handleGetEventSource(OnivReceivedRequest& request);
    void handleCreate(OnivReceivedRequest& request);
    void handleDestroy(OnivReceivedRequest& request);
    void handleEnable(OnivReceivedRequest& request);
    void handleDisable(OnivReceivedRequest& request);
    void handleGetCounter(OnivReceivedRequest& request);
    void handleSetTraceRanges(OnivReceivedRequest& request);
    void handleGetState(OnivReceivedRequest& request);
    void handleFlush(OnivReceivedRequest& request);
    void handleSetOptions(OnivReceivedRequest& request);
    void handleAction(OnivReceivedRequest& request);
    void onInstanceRegistryChanged(OnivReceivedRequest& request);
    void subscribeToRegistryChanges();

    // The stream the request names; an unknown one is answered "Unknown event stream id".
    EventStream* stream(OnivReceivedRequest& request, uint64_t& esId);
    void answer(OnivReceivedRequest& request, const uint64_t* response);
    void refuse(OnivReceivedRequest& request, int32_t code, const std::string& message);
    // Disabled (failures ignored), then deleted or, inside its own callback, left to delete
    // itself; the id becomes free.
    void destroySlot(uint64_t esId);
    uint64_t takeId();

    OnivInstance* instance_ = nullptr;
    std::vector<std::unique_ptr<EventSourceInfo>> sources_; // by evSrcId; addresses stay put
    std::map<std::string, uint64_t> nameIndex_;
    std::vector<std::unique_ptr<EventStream>> streams_;      // by esId; null: free
    std::vector<uint64_t> freeIds;                           // last freed first
    EventStreamCreateDelegate defaultCreate_;
    OnivLogger logger_{"unattached OnivInstanceEvent"};
    bool registrySubscriptionTried_ = false;
};

} // namespace r0master
} // namespace oniv
