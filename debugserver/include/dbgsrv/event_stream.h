// Event streams: one client's subscription to one event source. A stream builds the event
// callback message of each event in place, filters it by trace ranges, counts it, and sends
// it to the client's callback instance, as a notification or, for a synchronous stream, as a
// request the producing thread waits for. Sources keep the set of their enabled streams.
//
// Streams, their sets and emitters take no lock: producers and the instance's request
// handlers run on the simulation thread (the engine's proxy delivers there).
#pragma once

#include "dbgsrv/event_source_info.h"
#include "dbgsrv/oniv_request.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oniv {

// What a counter stream does on overflow (all ones to 0) and on other events.
struct EventCounterMode {
    bool overflowReload = false;
    bool overflowDisableTrace = false;
    bool overflowStopSim = false;
    bool overflowTrace = false;
    bool nonOverflowTrace = false;
};

// Trace ranges: (start, end, mask) triples on ":pc" or a "uint", "int" or "bool" field of
// `source`; an empty list removes the filter. Anything else: E_not_supported_for_event_source.
int32_t checkTraceRanges(const EventSourceInfo* source, const std::string& aspect, const std::vector<uint64_t>& ranges);
// Whether `value` lies in one of the triples (an empty list admits every value).
bool traceRangesAdmit(const std::vector<uint64_t>& ranges, uint64_t value);

// The object at the reader's position; the reader is left after it. Absent flags stay as they
// were; a flag that is no Boolean: a type mismatch naming it.
void readEventCounterMode(r0master::OnivU64JsonReader& reader, EventCounterMode& mode);

// An event-stream function bound to a breakpoint: "eventStream_" + what, on stream esId.
struct BreakpointAction {
    std::string action;
    uint64_t esId = 0;
};

namespace r0master {

class OnivInstance;
class EventStream;

// The enabled streams of one source, visited in the order of their addresses.
class EnabledStreamSet {
public:
    // False when the stream is already (not) there.
    bool insert(EventStream* s);
    bool erase(EventStream* s);
    bool empty() const { return streams_.empty(); }
    size_t size() const { return streams_.size(); }
    EventStream* operator[](size_t i) const { return streams_[i]; }
    // The position of the first stream after s in the order; s need not be there any more, nor
    // alive (only its address is compared).
    size_t after(const EventStream* s) const;

private:
    std::vector<EventStream*> streams_;
};

class EventStream {
public:
    EventStream();
    virtual ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    virtual int32_t enable() = 0;
    virtual int32_t disable() = 0;
    // The defaults answer E_not_supported_for_event_source.
    virtual int32_t getState(OnivValueMap& fields);
    virtual int32_t flush(uint64_t requestId);
    // Options empty: E_ok. `message` is preset by the caller and sent with a failure.
    virtual int32_t setOptions(const OnivValueMap& options, bool atCreation, std::string& message);
    virtual int32_t action(const BreakpointAction& action);

    void setProperties(OnivInstance* instance, const EventSourceInfo* source, uint64_t ecInstId,
                       const std::string& ecFunc, uint64_t esId, bool syncEc);
    void setCounter(uint64_t startVal, const EventCounterMode& mode);
    // Ranges: (start, end, mask) triples on ":pc" or a "uint", "int" or "bool" field; an
    // empty list removes the filter. Anything else: E_not_supported_for_event_source.
    int32_t setTraceRanges(const std::string& aspect, const std::vector<uint64_t>& ranges);

    // One event: begin, the producer's fields, end. pc all ones: the event has none.
    void emitEventBegin(uint64_t time, uint64_t pc);
    void addFieldU64(const char* name, size_t length, uint64_t value);
    void addFieldU64(const std::string& name, uint64_t value) { addFieldU64(name.data(), name.size(), value); }
    void addFieldS64(const std::string& name, int64_t value);
    // Never tested against the trace ranges, whatever the aspect.
    void addFieldS64Unranged(const std::string& name, int64_t value);
    void addFieldBool(const std::string& name, bool value);
    void addFieldDouble(const std::string& name, double value);
    void addFieldString(const std::string& name, const std::string& value);
    void addFieldU64Array(const std::string& name, const std::vector<uint64_t>& values);
    void addFieldValue(const std::string& name, const OnivValue& value);
    // send false: built and dropped. A stream destroyed while its event is being sent (inside
    // its callback) deletes itself here.
    void emitEventEnd(bool send);

    bool isEnabled() const { return enabled_; }
    uint64_t esId() const { return esId_; }
    uint64_t ecInstId() const { return ecInstId_; }
    const std::string& ecFunc() const { return ecFunc_; }
    bool syncEc() const { return syncEc_; }
    bool isCounter() const { return counter_; }
    uint64_t counterValue() const { return counterValue_; }
    const std::string& rangeAspect() const { return aspect_; }
    const EventSourceInfo* eventSourceInfo() const { return source_; }
    OnivInstance* instance() const { return instance_; }
    // Events that passed the filters and were sent (or would have been, without an instance).
    uint64_t sentCount() const { return sent_; }
    bool inCallback() const { return inCallback_; }
    // The callback of the event being built or sent.
    const OnivRequest& eventRequest() const { return *request_; }
    // Deferred destruction: the stream deletes itself when its callback returns; the callback
    // in flight is marked.
    void requestDestroy() {
        destroyRequested_ = true;
        request_->streamDestroyed = true;
    }

protected:
    void setEnabled(bool on) { enabled_ = on; }

private:
    void testRange(uint64_t value) {
        rangeActive_ = true;
        rangeValue_ = value;
    }
    bool inRange() const;
    void countField() { ++request_->message[fieldsIndex_ + 1]; }
    void putName(const std::string& name) {
        OnivU64JsonWriter::putString(request_->message, name);
    }

    OnivInstance* instance_ = nullptr;
    const EventSourceInfo* source_ = nullptr;
    uint64_t ecInstId_ = 0;
    std::string ecFunc_;
    uint64_t esId_ = ~uint64_t(0);
    bool syncEc_ = false;
    bool enabled_ = false;
    std::unique_ptr<OnivRequest> request_; // reused from event to event
    size_t fieldsIndex_ = ~size_t(0);
    bool counter_ = false;
    uint64_t startVal_ = 0;
    uint64_t counterValue_ = 0;
    EventCounterMode mode_;
    std::string aspect_;
    std::vector<uint64_t> ranges_;
    bool rangeActive_ = false;
    uint64_t rangeValue_ = 0;
    bool inCallback_ = false;
    bool destroyRequested_ = false;
    uint64_t sent_ = 0;
};

// A stream of a source that keeps its enabled streams in a set.
class OnivEventStream : public EventStream {
public:
    explicit OnivEventStream(EnabledStreamSet& enabled) : enabled_(enabled) {}
    ~OnivEventStream() override;
    int32_t enable() override;
    int32_t disable() override;

private:
    EnabledStreamSet& enabled_;
};

} // namespace r0master

// Driving every enabled stream of a source through one event.
inline void emitEventBeginAll(r0master::EnabledStreamSet& set, uint64_t time, uint64_t pc) {
    for (size_t i = 0; i < set.size(); ++i) set[i]->emitEventBegin(time, pc);
}
// Each stream's successor is found after its end: ending may disable or delete the stream.
void emitEventEndAll(r0master::EnabledStreamSet& set);
// Disables every stream of the set (each leaves it).
void disableAll(r0master::EnabledStreamSet& set);

} // namespace oniv
