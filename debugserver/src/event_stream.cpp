#include "dbgsrv/event_stream.h"

#include "dbgsrv/oniv_instance.h"

namespace oniv {

void readEventCounterMode(r0master::OnivU64JsonReader& reader, EventCounterMode& mode) {
    static constexpr U64JsonMemberKey kReload = U64JsonMemberKey::make("overflowReload");
    static constexpr U64JsonMemberKey kDisableTrace = U64JsonMemberKey::make("overflowDisableTrace");
    static constexpr U64JsonMemberKey kStopSim = U64JsonMemberKey::make("overflowStopSim");
    static constexpr U64JsonMemberKey kTrace = U64JsonMemberKey::make("overflowTrace");
    static constexpr U64JsonMemberKey kNonOverflowTrace = U64JsonMemberKey::make("nonOverflowTrace");
    U64JsonReader o = reader.openObject();
    CursorCloser<U64JsonReader> closer(o);
    bool present = false;
    o.getOptionalMemberBool(kReload, mode.overflowReload, present, mode.overflowReload);
    o.getOptionalMemberBool(kDisableTrace, mode.overflowDisableTrace, present, mode.overflowDisableTrace);
    o.getOptionalMemberBool(kStopSim, mode.overflowStopSim, present, mode.overflowStopSim);
    o.getOptionalMemberBool(kTrace, mode.overflowTrace, present, mode.overflowTrace);
    o.getOptionalMemberBool(kNonOverflowTrace, mode.nonOverflowTrace, present, mode.nonOverflowTrace);
}

int32_t checkTraceRanges(const EventSourceInfo* source, const std::string& aspect, const std::vector<uint64_t>& ranges) {
    if (ranges.size() % 3 != 0) return E_not_supported_for_event_source;
    if (aspect != ":pc") {
        const EventSourceFieldInfo* f = source ? source->findField(aspect) : nullptr;
        if (!f || (f->type != "uint" && f->type != "int" && f->type != "bool")) return E_not_supported_for_event_source;
    }
    return E_ok;
}

bool traceRangesAdmit(const std::vector<uint64_t>& ranges, uint64_t value) {
    if (ranges.empty()) return true;
    for (size_t i = 0; i + 2 < ranges.size(); i += 3) {
        const uint64_t mask = ranges[i + 2];
        const uint64_t v = value & mask;
        if ((ranges[i] & mask) <= v && v <= (ranges[i + 1] & mask)) return true;
    }
    return false;
}

namespace r0master {

namespace {

constexpr U64JsonMemberKey kSyncEc = U64JsonMemberKey::make("syncEc");
constexpr U64JsonMemberKey kTime = U64JsonMemberKey::make("time");
constexpr U64JsonMemberKey kFields = U64JsonMemberKey::make("fields");
constexpr U64JsonMemberKey kEsId = U64JsonMemberKey::make("esId");
constexpr U64JsonMemberKey kSInstId = U64JsonMemberKey::make("sInstId");

bool before(const EventStream* a, const EventStream* b) { return std::less<const EventStream*>()(a, b); }

// Makes a used request ready for the next message, keeping its buffer.
void reuse(OnivRequest& r, bool expectsResponse) {
    r.message.clear();
    r.writer = OnivU64JsonWriter();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.response.reset();
        r.responseReceived.store(false);
    }
    r.resultBegin = r.resultEnd = r.errorDataBegin = r.errorDataEnd = nullptr;
    r.errorCode = E_no_response_yet;
    r.errorMessage.clear();
    r.expectsResponse = expectsResponse;
    r.noWait = false;
    r.idUnassigned = true;
    r.requestId = 0;
    r.streamDestroyed = false;
}

} // namespace

bool EnabledStreamSet::insert(EventStream* s) {
    auto pos = std::lower_bound(streams_.begin(), streams_.end(), s, before);
    if (pos != streams_.end() && *pos == s) return false;
    streams_.insert(pos, s);
    return true;
}

bool EnabledStreamSet::erase(EventStream* s) {
    auto it = std::lower_bound(streams_.begin(), streams_.end(), s, before);
    if (it != streams_.end() && *it != s) it = streams_.end();
    if (it == streams_.end()) return false;
    streams_.erase(it);
    return true;
}

size_t EnabledStreamSet::after(const EventStream* s) const {
    return size_t(std::upper_bound(streams_.begin(), streams_.end(), s, before) - streams_.begin());
}

EventStream::EventStream() : request_(new OnivRequest) {}

EventStream::~EventStream() = default;

int32_t EventStream::getState(OnivValueMap&) { return E_not_supported_for_event_source; }
int32_t EventStream::flush(uint64_t) { return E_not_supported_for_event_source; }
int32_t EventStream::setOptions(const OnivValueMap& options, bool, std::string&) {
    return options.empty() ? int32_t(E_ok) : int32_t(E_not_supported_for_event_source);
}
int32_t EventStream::action(const BreakpointAction&) { return E_not_supported_for_event_source; }

void EventStream::setProperties(OnivInstance* instance, const EventSourceInfo* source, uint64_t ecInstId,
                                const std::string& ecFunc, uint64_t esId, bool syncEc) {
    instance_ = instance;
    source_ = source;
    ecInstId_ = ecInstId;
    ecFunc_ = ecFunc;
    esId_ = esId;
    syncEc_ = syncEc;
}

void EventStream::setCounter(uint64_t startVal, const EventCounterMode& mode) {
    counter_ = true;
    startVal_ = startVal;
    counterValue_ = startVal;
    mode_ = mode;
}

int32_t EventStream::setTraceRanges(const std::string& aspect, const std::vector<uint64_t>& ranges) {
    const int32_t rc = checkTraceRanges(source_, aspect, ranges);
    if (rc != E_ok) return rc;
    aspect_ = ranges.empty() ? std::string() : aspect;
    ranges_ = ranges;
    return E_ok;
}

bool EventStream::inRange() const { return traceRangesAdmit(ranges_, rangeValue_); }

void EventStream::emitEventBegin(uint64_t time, uint64_t pc) {
    OnivRequest& r = *request_;
    reuse(r, syncEc_);
    r.writer.beginRequest(r.message, ecFunc_.c_str(), ecInstId_);
    if (syncEc_) r.writer.addMemberValue(kSyncEc, OnivValue::b(true));
    r.writer.addMemberU64(kTime, time);
    OnivU64JsonWriter::putEncodedKey(r.message, kFields);
    ++r.message[r.writer.paramsHeaderIndex + 1];
    fieldsIndex_ = r.message.size();
    uint64_t* header = r.message.grow(2);
    header[0] = kOpenContainerHeader;
    rangeActive_ = false;
    if (aspect_ == ":pc" && pc != ~uint64_t(0)) testRange(pc);
}

void EventStream::addFieldU64(const char* name, size_t length, uint64_t value) {
    OnivU64JsonWriter::putString(request_->message, name, length);
    OnivU64JsonWriter::putU64(request_->message, value);
    countField();
    if (!aspect_.empty() && aspect_.size() == length && aspect_.compare(0, length, name, length) == 0)
        testRange(value);
}

void EventStream::addFieldS64(const std::string& name, int64_t value) {
    putName(name);
    OnivU64JsonWriter::putS64(request_->message, value);
    countField();
    if (!aspect_.empty() && aspect_ == name) testRange(static_cast<uint64_t>(value));
}

void EventStream::addFieldS64Unranged(const std::string& name, int64_t value) {
    putName(name);
    OnivU64JsonWriter::putS64(request_->message, value);
    countField();
}

void EventStream::addFieldBool(const std::string& name, bool value) {
    putName(name);
    OnivU64JsonWriter::putBool(request_->message, value);
    countField();
    if (!aspect_.empty() && aspect_ == name) testRange(value ? 1 : 0);
}

void EventStream::addFieldDouble(const std::string& name, double value) {
    putName(name);
    OnivU64JsonWriter::putDouble(request_->message, value);
    countField();
}

void EventStream::addFieldString(const std::string& name, const std::string& value) {
    putName(name);
    OnivU64JsonWriter::putString(request_->message, value);
    countField();
}

void EventStream::addFieldU64Array(const std::string& name, const std::vector<uint64_t>& values) {
    putName(name);
    OnivU64JsonWriter::putU64List(request_->message, values);
    countField();
}

void EventStream::addFieldValue(const std::string& name, const OnivValue& value) {
    switch (value.kind) {
    case OnivValue::NumberU64: return addFieldU64(name, value.number);
    case OnivValue::NumberS64: return addFieldS64(name, static_cast<int64_t>(value.number));
    case OnivValue::Boolean: return addFieldBool(name, value.number != 0);
    default:
        putName(name);
        OnivU64JsonWriter::putValue(request_->message, value);
        countField();
    }
}

void EventStream::emitEventEnd(bool send) {
    OnivRequest& r = *request_;
    if (fieldsIndex_ != ~size_t(0)) {
        r.message[fieldsIndex_] = 0xB000000000000000ull | (r.message.size() - fieldsIndex_);
        fieldsIndex_ = ~size_t(0);
    }
    if (rangeActive_ && !inRange()) return;
    bool sendIt = true;
    if (counter_) {
        if (++counterValue_ == 0) {
            if (mode_.overflowDisableTrace) disable();
            if (mode_.overflowReload) counterValue_ = startVal_;
            // Asked for before the overflow's own callback goes out: a client told of the
            // overflow finds the simulation stopping already.
            if (mode_.overflowStopSim && instance_) instance_->stopSimulation();
            sendIt = mode_.overflowTrace;
        } else {
            sendIt = mode_.nonOverflowTrace;
        }
    }
    r.writer.addMemberU64(kEsId, esId_);
    r.writer.addMemberU64(kSInstId, instance_ ? instance_->getInstId() : 0);
    if (!sendIt || !send) return;
    ++sent_;
    if (instance_) {
        // Also for a notification: delivered in the process, its callback runs inside the
        // send, and a stream destroyed there must outlive the send.
        inCallback_ = true;
        try {
            sendRequestAndWaitForResponse(instance_->requestContext(), r, false);
        } catch (const OnivErrorException&) {
            // The transport's failure: the event is finished all the same.
        }
        inCallback_ = false;
        if (destroyRequested_) {
            delete this;
            return;
        }
    }
}

// A disabled stream is in no set: the set may already be gone with its service.
OnivEventStream::~OnivEventStream() {
    if (isEnabled()) enabled_.erase(this);
}

int32_t OnivEventStream::enable() {
    if (isEnabled()) return E_ok;
    if (!enabled_.insert(this)) return E_error_enabling_event_stream;
    setEnabled(true);
    return E_ok;
}

int32_t OnivEventStream::disable() {
    if (!isEnabled()) return E_ok;
    if (!enabled_.erase(this)) return E_error_disabling_event_stream;
    setEnabled(false);
    return E_ok;
}

} // namespace r0master

void emitEventEndAll(r0master::EnabledStreamSet& set) {
    for (size_t i = 0; i < set.size();) {
        r0master::EventStream* s = set[i];
        s->emitEventEnd(true);
        i = set.after(s);
    }
}

void disableAll(r0master::EnabledStreamSet& set) {
    while (!set.empty()) {
        r0master::EventStream* s = set[0];
        s->disable();
        if (!set.empty() && set[0] == s) set.erase(s); // a stream that would not leave is taken out
    }
}

} // namespace oniv
