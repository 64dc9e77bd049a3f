#include "dbgsrv/event_emitter.h"

#include "dbgsrv/oniv_instance.h"

namespace oniv {
namespace r0master {

FieldCounter* EventEmitterEventStream::find(const std::string& name) {
    for (FieldCounter& c : counters_)
        if (c.name == name) return &c;
    return nullptr;
}

int32_t EventEmitterEventStream::enable() {
    if (!isEnabled()) {
        if (requestedFields_.empty()) {
            for (FieldCounter& c : counters_) c.count.fetch_add(1, std::memory_order_relaxed);
        } else {
            for (size_t i = 0; i < requestedFields_.size(); ++i) {
                if (FieldCounter* c = find(requestedFields_[i])) {
                    c->count.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                for (size_t k = 0; k < i; ++k) find(requestedFields_[k])->count.fetch_sub(1, std::memory_order_relaxed);
                return E_error_enabling_event_stream;
            }
        }
    }
    return OnivEventStream::enable();
}

int32_t EventEmitterEventStream::disable() {
    if (isEnabled()) {
        if (requestedFields_.empty()) {
            for (FieldCounter& c : counters_) c.count.fetch_sub(1, std::memory_order_relaxed);
        } else {
            for (const std::string& name : requestedFields_) {
                FieldCounter* c = find(name);
                if (!c) break;
                c->count.fetch_sub(1, std::memory_order_relaxed);
            }
        }
    }
    return OnivEventStream::disable();
}

} // namespace r0master

int32_t EventEmitterBase::createEventStream(std::unique_ptr<r0master::EventStream>& out, const EventSourceInfo& source,
                                            const std::vector<std::string>& requestedFields) {
    if (fieldCounters_.empty() && !source.fields.empty()) {
        std::vector<FieldCounter> counters(source.fields.size());
        for (size_t i = 0; i < counters.size(); ++i) counters[i].name = source.fields[i].name;
        fieldCounters_.swap(counters);
    }
    out.reset(new r0master::EventEmitterEventStream(enabledStreams_, requestedFields, fieldCounters_));
    return E_ok;
}

uint64_t EventEmitterBase::getCurrentTicks() {
    SimulationTimeObject time;
    if (!instance_) throw r0master::OnivErrorExceptionString(E_not_connected, "Event emitter has no instance.");
    instance_->caller().simulationTime_get(1, time);
    return time.ticks;
}

} // namespace oniv
