// Event sources fed by emitters: the streams such sources create keep per-field counters in
// their emitter up to date, so the emitter knows which fields some enabled stream wants.
#pragma once

#include "dbgsrv/event_stream.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace oniv {

namespace r0master {
class OnivInstance;
}

// How many enabled streams of an emitter want one field. Changed by the thread serving the
// client's stream calls and read by the emitting thread, hence atomic.
struct FieldCounter {
    std::string name;
    std::atomic<int32_t> count{0};
};

namespace r0master {

class EventEmitterEventStream : public OnivEventStream {
public:
    EventEmitterEventStream(EnabledStreamSet& enabled, std::vector<std::string> requestedFields,
                            std::vector<FieldCounter>& counters)
        : OnivEventStream(enabled), requestedFields_(std::move(requestedFields)), counters_(counters) {}

    // Counts the requested fields (all when none were named); a name without a counter undoes
    // the counts made and answers E_error_enabling_event_stream with the stream disabled.
    int32_t enable() override;
    int32_t disable() override;
    const std::vector<std::string>& requestedFields() const { return requestedFields_; }

private:
    FieldCounter* find(const std::string& name);

    std::vector<std::string> requestedFields_;
    std::vector<FieldCounter>& counters_;
};

} // namespace r0master

class EventEmitterBase {
public:
    explicit EventEmitterBase(r0master::OnivInstance* instance = nullptr) : instance_(instance) {}
    r0master::OnivInstance* instance() const { return instance_; }
    void setInstance(r0master::OnivInstance* instance) { instance_ = instance; }
    EventEmitterBase(const EventEmitterBase&) = delete;
    EventEmitterBase& operator=(const EventEmitterBase&) = delete;

    // The stream factory of an emitter-backed source: fills the counters from the source's
    // fields on first use, then creates the stream. Always E_ok.
    int32_t createEventStream(std::unique_ptr<r0master::EventStream>& out, const EventSourceInfo& source,
                              const std::vector<std::string>& requestedFields);
    // The engine's simulation time (instance 1), through the instance's throwing caller.
    uint64_t getCurrentTicks();

    const std::vector<FieldCounter>& fieldCounters() const { return fieldCounters_; }
    bool fieldWanted(size_t index) const {
        return index < fieldCounters_.size() && fieldCounters_[index].count.load(std::memory_order_relaxed) > 0;
    }
    r0master::EnabledStreamSet& enabledStreams() { return enabledStreams_; }

    // One field addition per stream of the set, in set order (a stream's range check sees it).
    static void addFieldU64All(r0master::EnabledStreamSet& set, const std::string& key, uint64_t value) {
        for (size_t i = 0; i < set.size(); ++i) set[i]->addFieldU64(key, value);
    }

private:
    r0master::OnivInstance* instance_;
    r0master::EnabledStreamSet enabledStreams_;
    std::vector<FieldCounter> fieldCounters_;
};

} // namespace oniv
