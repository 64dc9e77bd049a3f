#include "dbgsrv/instance_semihosting.h"

#include "dbgsrv/instance_event.h"
#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"

#include <chrono>
#include <cstring>

namespace oniv {
namespace r0master {

namespace {

constexpr U64JsonMemberKey kRetval = U64JsonMemberKey::make("retval");
constexpr U64JsonMemberKey kFDes = U64JsonMemberKey::make("fDes");
constexpr U64JsonMemberKey kData = U64JsonMemberKey::make("data");
constexpr U64JsonMemberKey kSize = U64JsonMemberKey::make("size");

const char kFdesInput[] = "File descriptor number used for input. This is usually 0, meaning stdin. This value should "
                          "be passed to the semihosting_provideInputData() function when passing data.";
const char kOperation[] = "Value of the semihosting 2.0 OPERATION NUMBER REGISTER.";
const char kParameter[] = "Value of the semihosting 2.0 PARAMETER REGISTER.";

struct Field {
    const char* name;
    const char* type;
    uint64_t size;
    const char* description;
};
struct SourceDesc {
    const char* name;
    std::vector<Field> fields;
};

const SourceDesc& source(uint32_t index) {
    static const SourceDesc table[5] = {
        {"ONIV_SEMIHOSTING_INPUT_REQUEST",
         {{"FDES", "uint", 64, kFdesInput},
          {"NONBLOCK", "bool", 1,
           "If true this request stems from a non-blocking read operation.If false the target instance is stuck in "
           "a blocking read until it receives enough data."},
          {"RAW", "bool", 1,
           "If true all following user input should be fed into the model immediately when it becomes available, as "
           "if a terminal is switched to raw I/O. When this is false, the user input should be fed into the model "
           "when the users presses the return key (terminal 'cooked' mode). The user interface may allow editing the "
           "line before sending it to the model. The raw/cooked mode should stay active until the next "
           "ONIV_SEMIHOSTING_INPUT_REQEST or ONIV_SEMIHOSTING_INPUT_UNBLOCKED event for this file descriptor."},
          {"SIZEHINT", "uint", 64, "Number of bytes which the model will consume immediately."}}},
        {"ONIV_SEMIHOSTING_INPUT_UNBLOCKED",
         {{"FDES", "uint", 64, "File descriptor number used for input. This is usually 0, meaning stdin."}}},
        {"ONIV_SEMIHOSTING_OUTPUT",
         {{"DATA", "uint[]", 0, "Characters (bytes) which are written to the file descriptor."},
          {"SIZE", "uint", 64, "Number of bytes in DATA"},
          {"FDES", "uint", 64,
           "File descriptor number used for input. This is usually 1, meaning stdout or 2 meaning stderr. Other "
           "values have target instance or target application specific semantics."}}},
        {"ONIV_SEMIHOSTING_CALL", {{"OPERATION", "uint", 64, kOperation}, {"PARAMETER", "uint", 64, kParameter}}},
        {"ONIV_SEMIHOSTING_CALL_EXTENSION",
         {{"OPERATION", "uint", 64, kOperation}, {"PARAMETER", "uint", 64, kParameter}}},
    };
    return table[index];
}

#define NULL_RETVAL R"("retval":{"description":"Function has no return value.","type":"Null"})"
const char kReturnInfo[] = R"({"description":"Returns a value from a semihosting override function. This function must be called from within the event callback of the ONIV_SEMIHOSTING_CALL_EXTENSION event, before returning from the callback. It must not be called from any other event callback. If called from outside of an ONIV_SEMIHOSTING_CALL_EXTENSION event, E_invalid_context is returned.","args":{"instId":{"description":"Opaque number uniquely identifying the target instance to which the return value should be sent. This must be the instId argument of the current ec_FOO() callback.","type":"NumberU64"},"retval":{"description":"Return value of the function being called. The semantics depend on the function being called.","type":"NumberU64"}},"errors":["E_unknown_instance_id","E_invalid_context"],)" NULL_RETVAL "}";
const char kNotImplementedInfo[] = R"({"description":"If a client has registered the ONIV_SEMIHOSTING_CALL_EXTENSION event source but only wants to override a subset of the semihosting functions, it can call semihosting_notImplemented() from within the ec_FOO() callback function for ONIV_SEMIHOSTING_CALL_EXTENSION. This indicates that the function was not yet executed and that it should be handled by another client or by the original built-in function. This function is called in the same context as, and instead of, semihosting_return().","args":{"instId":{"description":"Opaque number uniquely identifying the target instance. This must be the instId argument of the current ec_FOO() callback.","type":"NumberU64"}},"errors":["E_unknown_instance_id","E_invalid_context"],)" NULL_RETVAL "}";
const char kProvideInfo[] = R"({"description":"Feeds user input as a sequence of bytes into the model for a semihosted read.","args":{"data":{"description":"Characters (bytes) to be provided to the file descriptor 'fDes' as input data. This must not be empty. The encoding is 8 bytes per array element. The first byte is in the lowest bits (little-endian). The last element contains 1-8 bytes in the lowest bits.","type":"NumberU64[]"},"fDes":{"description":"File descriptor number used for input. This is usually 0, meaning stdin. This value should be passed to the semihosting_provideInputData() function when passing data.","type":"NumberU64"},"instId":{"description":"Opaque number uniquely identifying the target instance to which the input data should be sent.","type":"NumberU64"},"size":{"description":"Number of bytes in 'data'.","type":"NumberU64"}},"errors":["E_unknown_instance_id","E_unknown_file_descriptor","E_data_size_error"],)" NULL_RETVAL "}";
#undef NULL_RETVAL

constexpr auto kWaitSlice = std::chrono::milliseconds(5);

} // namespace

// The stream of all five sources: enabled streams are in their source's set.
class OnivInstanceSemihosting::SemihostingEventStream : public EventStream {
public:
    SemihostingEventStream(OnivInstanceSemihosting* service, uint32_t index)
        : owner(service), sourceIndex(index) {}
    // Leaves its set in every state: a stream that went is never asked again.
    ~SemihostingEventStream() override {
        if (!isEnabled()) return;
        if (sourceIndex == CallExtension) {
            std::lock_guard<std::mutex> lock(owner->callMutex);
            owner->streamSets[sourceIndex].erase(this);
        } else {
            owner->streamSets[sourceIndex].erase(this);
        }
    }
    int32_t enable() override {
        if (isEnabled()) return E_ok;
        if (sourceIndex == CallExtension) {
            if (!syncEc()) return E_error_enabling_event_stream;
            std::lock_guard<std::mutex> lock(owner->callMutex);
            if (owner->callState != 1) return E_error_enabling_event_stream;
            owner->streamSets[sourceIndex].insert(this);
        } else {
            owner->streamSets[sourceIndex].insert(this);
        }
        setEnabled(true);
        return E_ok;
    }
    int32_t disable() override {
        if (!isEnabled()) return E_ok;
        if (sourceIndex == CallExtension) {
            std::lock_guard<std::mutex> lock(owner->callMutex);
            if (owner->callState != 1) return E_error_disabling_event_stream;
            owner->streamSets[sourceIndex].erase(this);
        } else {
            owner->streamSets[sourceIndex].erase(this);
        }
        setEnabled(false);
        return E_ok;
    }

private:
    OnivInstanceSemihosting* owner;
    uint32_t sourceIndex;
};

OnivInstanceSemihosting::OnivInstanceSemihosting(OnivInstance* instance, OnivInstanceEvent* eventService) {
    if (instance) attachTo(instance);
    if (instance && eventService) registerEventSources(eventService);
}

OnivInstanceSemihosting::~OnivInstanceSemihosting() {
    for (uint32_t i = 0; i < 5; ++i) {
        if (i == CallExtension) {
            std::lock_guard<std::mutex> lock(callMutex);
            callState = callState ? 1 : 0; // no call runs while the service goes
        }
        while (!streamSets[i].empty()) {
            EventStream* s = streamSets[i][0];
            if (s->disable() != E_ok) streamSets[i].erase(s);
        }
    }
}

void OnivInstanceSemihosting::attachTo(OnivInstance* instance) {
    instance_ = instance;
    logger_.name = instance->getInstName();
    instance->decoder().registerFunction(this, "semihosting_provideInputData",
                                         &OnivInstanceSemihosting::handleProvideInputData, kProvideInfo,
                                         "OnivInstanceSemihosting");
}

EventSourceInfo& OnivInstanceSemihosting::addSource(uint32_t index) {
    const SourceDesc& d = source(index);
    EventSourceInfo& info = eventService_->addEventSource(d.name);
    for (const Field& f : d.fields) info.addField(f.name, f.type, f.size, f.description);
    info.createDelegate = [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo& s,
                                 const std::vector<std::string>&) { return createEventStream(stream, s); };
    sourceIndex[info.evSrcId] = index;
    return info;
}

void OnivInstanceSemihosting::registerEventSources(OnivInstanceEvent* eventService) {
    eventService_ = eventService;
    for (uint32_t i = 0; i < 4; ++i) addSource(i);
}

void OnivInstanceSemihosting::enableCallExtensions() {
    std::lock_guard<std::mutex> lock(callMutex);
    if (callState != 0) return;
    if (!eventService_) throw OnivInternalError("OnivInstanceSemihosting has no event service");
    callState = 1;
    addSource(CallExtension);
    OnivFunctionDecoder& d = instance_->decoder();
    d.registerFunction(this, "semihosting_return", &OnivInstanceSemihosting::handleReturn, kReturnInfo,
                       "OnivInstanceSemihosting");
    d.registerFunction(this, "semihosting_notImplemented", &OnivInstanceSemihosting::handleNotImplemented,
                       kNotImplementedInfo, "OnivInstanceSemihosting");
}

int32_t OnivInstanceSemihosting::createEventStream(std::unique_ptr<EventStream>& stream, const EventSourceInfo& s) {
    auto it = sourceIndex.find(s.evSrcId);
    if (it == sourceIndex.end()) return E_unknown_event_source;
    stream.reset(new SemihostingEventStream(this, it->second));
    return E_ok;
}

bool OnivInstanceSemihosting::writeOutput(uint64_t fileDescriptor, const uint8_t* bytes, uint64_t count) {
    EnabledStreamSet& set = streamSets[Output];
    if (count == 0 || set.empty()) return false;
    std::vector<uint64_t> words(size_t((count + 7) / 8), 0);
    std::memcpy(words.data(), bytes, size_t(count));
    emitEventBeginAll(set, 0, ~uint64_t(0));
    for (size_t i = 0; i < set.size(); ++i) {
        set[i]->addFieldU64Array("DATA", words);
        set[i]->addFieldU64("SIZE", count);
        set[i]->addFieldU64("FDES", fileDescriptor);
    }
    emitEventEndAll(set);
    return true;
}

void OnivInstanceSemihosting::emitCallEvent(uint64_t operation, uint64_t parameter) {
    EnabledStreamSet& set = streamSets[Call];
    if (set.empty()) return;
    emitEventBeginAll(set, 0, ~uint64_t(0));
    for (size_t i = 0; i < set.size(); ++i) {
        set[i]->addFieldU64("OPERATION", operation);
        set[i]->addFieldU64("PARAMETER", parameter);
    }
    emitEventEndAll(set);
}

void OnivInstanceSemihosting::waitABit(std::unique_lock<std::mutex>& lock, std::condition_variable& cv) {
    cv.wait_for(lock, kWaitSlice);
    lock.unlock();
    if (instance_) instance_->pollIncomingRequests();
    lock.lock();
}

std::pair<bool, uint64_t> OnivInstanceSemihosting::dispatchCall(uint64_t operation, uint64_t parameter) {
    std::unique_lock<std::mutex> lock(callMutex);
    if (callState == 0) {
        lock.unlock();
        emitCallEvent(operation, parameter);
        return {false, 0};
    }
    if (callState != 1)
        throw OnivInternalError("Cannot perform a semihosting call while another semihosting call is in progress.");
    // Busy, and not waiting for an answer: an answer on this thread while the CALL event is
    // out is refused instead of waiting for the lock.
    callState = 4;
    lock.unlock();
    emitCallEvent(operation, parameter);
    lock.lock();
    returnValue_ = 0;
    EnabledStreamSet& set = streamSets[CallExtension];
    for (size_t at = 0; at < set.size();) {
        EventStream* s = set[at];
        callState = 2;
        s->emitEventBegin(0, ~uint64_t(0));
        s->addFieldU64("OPERATION", operation);
        s->addFieldU64("PARAMETER", parameter);
        const uint64_t sentBefore = s->sentCount();
        lock.unlock();
        s->emitEventEnd(true);
        lock.lock();
        auto present = [&] {
            for (size_t i = 0; i < set.size(); ++i)
                if (set[i] == s) return true;
            return false;
        };
        // Not sent, or the stream went: nobody will answer for it.
        if (callState == 2 && (!present() || s->sentCount() == sentBefore)) callState = 4;
        while (callState == 2) {
            waitABit(lock, callAnswered_);
            if (callState == 2 && !present()) callState = 4;
        }
        if (callState == 0 || callState == 1) {
            callState = 1;
            throw OnivInternalError("Unexpected semihosting state transition.");
        }
        if (callState == 3) break;
        at = set.after(s);
    }
    const std::pair<bool, uint64_t> result(callState == 3, callState == 3 ? returnValue_ : 0);
    callState = 1;
    return result;
}

void OnivInstanceSemihosting::answer(OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification() && instance_) instance_->send(response);
}

void OnivInstanceSemihosting::handleReturn(OnivReceivedRequest& request) {
    {
        std::lock_guard<std::mutex> lock(callMutex);
        if (callState != 2)
            throw OnivErrorExceptionCString(E_invalid_context, "Unprompted semihosting_return() call.");
        // Answered before the value is read: a bad retval still ends the call, with value 0.
        callState = 3;
        returnValue_ = 0;
        try {
            uint64_t value = 0;
            request.getMandatoryArgU64(kRetval, value);
            returnValue_ = value;
        } catch (...) {
            callAnswered_.notify_all();
            throw;
        }
        // Sent before the unlock: the model thread cannot go on until the answer has gone.
        answer(request, request.setResponseVoid());
    }
    callAnswered_.notify_all();
}

void OnivInstanceSemihosting::handleNotImplemented(OnivReceivedRequest& request) {
    {
        std::lock_guard<std::mutex> lock(callMutex);
        if (callState != 2)
            throw OnivErrorExceptionCString(E_invalid_context, "Unprompted semihosting_notImplemented() call.");
        callState = 4;
        answer(request, request.setResponseVoid());
    }
    callAnswered_.notify_all();
}

void OnivInstanceSemihosting::handleProvideInputData(OnivReceivedRequest& request) {
    uint64_t fd = 0, size = 0;
    std::vector<uint64_t> data;
    request.getMandatoryArgU64(kFDes, fd);
    request.getMandatoryArgU64Array(kData, data);
    request.getMandatoryArgU64(kSize, size);
    const uint64_t n = data.size();
    if (n == 0) throw OnivErrorExceptionCString(E_data_size_error, "data parameter does not contain any data");
    if (8 * n < size)
        throw OnivErrorExceptionCString(E_data_size_error, "size parameter is too large for the amount of data provided");
    if (8 * n - 8 > size)
        throw OnivErrorExceptionCString(E_data_size_error, "size parameter is too small for the amount of data provided");
    {
        std::lock_guard<std::mutex> lock(inputMutex);
        std::deque<uint8_t>& queue = inputBuffers[fd];
        for (uint64_t i = 0; i < size; ++i) queue.push_back(uint8_t(data[size_t(i / 8)] >> (8 * (i % 8))));
    }
    inputChanged_.notify_all();
    answer(request, request.setResponseVoid());
}

std::vector<uint8_t> OnivInstanceSemihosting::readInput(uint64_t fd, uint64_t maxBytes, uint64_t flags) {
    std::vector<uint8_t> out;
    std::unique_lock<std::mutex> lock(inputMutex);
    std::deque<uint8_t>* queue = &inputBuffers[fd];
    bool requested = false;
    EnabledStreamSet& requests = streamSets[InputRequest];
    if (queue->empty() && !(flags & NoRequest) && !requests.empty()) {
        requested = true;
        const bool blocking = !(flags & NonBlocking);
        // Cleared before clients hear of the read: an unblock that answers the request counts.
        if (blocking) unblockRequested = false;
        lock.unlock();
        emitEventBeginAll(requests, 0, ~uint64_t(0));
        for (size_t i = 0; i < requests.size(); ++i) {
            requests[i]->addFieldU64("FDES", fd);
            if (!blocking) requests[i]->addFieldBool("NONBLOCK", true);
            if (flags & Raw) requests[i]->addFieldBool("RAW", true);
            requests[i]->addFieldU64("SIZEHINT", maxBytes);
        }
        emitEventEndAll(requests);
        lock.lock();
        queue = &inputBuffers[fd];
        // A read nobody can answer any more (every requesting stream gone) ends as released.
        while (blocking && queue->empty() && !unblockRequested && !requests.empty())
            waitABit(lock, inputChanged_);
        if (blocking) unblockRequested = false;
    }
    while (!queue->empty()) {
        const uint8_t b = queue->front();
        queue->pop_front();
        out.push_back(b);
        if ((b == '\n' && !(flags & Raw)) || (maxBytes != 0 && out.size() == maxBytes)) break;
    }
    lock.unlock();
    EnabledStreamSet& unblocked = streamSets[InputUnblocked];
    if (requested && !unblocked.empty()) {
        emitEventBeginAll(unblocked, 0, ~uint64_t(0));
        for (size_t i = 0; i < unblocked.size(); ++i) unblocked[i]->addFieldU64("FDES", fd);
        emitEventEndAll(unblocked);
    }
    return out;
}

void OnivInstanceSemihosting::unblockInput() {
    {
        std::lock_guard<std::mutex> lock(inputMutex);
        unblockRequested = true;
    }
    inputChanged_.notify_all();
}

} // namespace r0master
} // namespace oniv
