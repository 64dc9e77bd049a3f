#include "dbgsrv/oniv_request.h"

#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/u64_json_text.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace oniv {

using r0master::OnivErrorException;
using r0master::OnivErrorExceptionString;
using r0master::OnivInternalError;
using r0master::OnivPendingRequestSet;
using r0master::OnivRequest;
using r0master::OnivRequestChannel;
using r0master::OnivU64JsonReader;

namespace r0master {

OnivRequest::~OnivRequest() {
    {
        std::lock_guard<std::mutex> guard(lock);
        responseCopy.reset();
    }
    if (writer.message || writer.params) writer.endMessage();
}

void OnivPendingRequestSet::insert(OnivRequest* request) {
    std::lock_guard<SetLock> guard(setMutex);
    waitingRequests.insert(std::lower_bound(waitingRequests.begin(), waitingRequests.end(), request,
                                            std::less<OnivRequest*>()),
                           request);
}

bool OnivPendingRequestSet::withdraw(OnivRequest* request) {
    std::lock_guard<SetLock> guard(setMutex);
    auto it = std::lower_bound(waitingRequests.begin(), waitingRequests.end(), request, std::less<OnivRequest*>());
    if (it == waitingRequests.end() || *it != request) return false;
    waitingRequests.erase(it);
    return true;
}

size_t OnivPendingRequestSet::size() const {
    std::lock_guard<SetLock> guard(setMutex);
    return waitingRequests.size();
}

void OnivPendingRequestSet::deliver(OnivRequest* request, const uint64_t* message, uint64_t words) {
    // Only the delivery that took the request out of the set writes its copy. The copy is made
    // and the flag set under waitMutex, and the waiters are woken before it is let go, so a
    // sender that checks the flag under waitMutex cannot miss the wake-up.
    std::lock_guard<std::mutex> wait(waitMutex);
    {
        std::lock_guard<std::mutex> guard(request->lock);
        uint64_t* copy = request->inlineResponse;
        if (words > sizeof request->inlineResponse / 8) {
            request->responseCopy.reset(new uint64_t[size_t(words)]);
            copy = request->responseCopy.get();
        }
        std::memcpy(copy, message, size_t(words) * 8);
        request->responseReceived.store(true, std::memory_order_seq_cst);
    }
    responseArrived.notify_all();
}

void OnivPendingRequestSet::onivHandleMessage(const uint64_t* message) {
    if ((message[0] >> 56) != 0xE2)
        throw OnivInternalError("OnivPendingRequestSet::onivHandleMessage() must only be called with responses.");
    const uint64_t id = message[1];
    OnivRequest* match = nullptr;
    size_t waiting = 0;
    {
        // In the set's (address) order: the first request of the id is answered.
        std::lock_guard<SetLock> guard(setMutex);
        for (auto it = waitingRequests.begin(); it != waitingRequests.end(); ++it)
            if ((*it)->requestId == id) {
                match = *it;
                waitingRequests.erase(it);
                break;
            }
        if (!match) waiting = waitingRequests.size();
    }
    if (!match) {
        static const OnivLogger kDefault("OnivPendingRequestSet");
        onivLogWarning(logger ? *logger : kDefault,
                       "OnivPendingRequestSet: Received response with request id 0x%016llx but no such request is "
                       "waiting for a response (numPendingRequests=%lld).\n",
                       static_cast<unsigned long long>(id), static_cast<long long>(waiting));
        return;
    }
    // A header without a length still gives its one word, which the evaluation refuses.
    deliver(match, message, std::max<uint64_t>(1, message[0] & 0xFFFFFFFFFFFFull));
}

void OnivPendingRequestSet::failAll(int32_t code, const std::string& text) {
    std::vector<OnivRequest*> taken;
    {
        std::lock_guard<SetLock> guard(setMutex);
        taken.swap(waitingRequests);
    }
    for (OnivRequest* r : taken) {
        OnivU64Buffer words;
        buildErrorResponse(words, r->requestId, code, text);
        deliver(r, words.data(), words.size());
    }
}

bool OnivPendingRequestSet::waitFor(OnivRequest& request, const std::chrono::steady_clock::time_point* deadline) {
    std::unique_lock<std::mutex> wait(waitMutex);
    auto received = [&] { return request.responseReceived.load(std::memory_order_seq_cst); };
    if (!deadline) {
        responseArrived.wait(wait, received);
        return true;
    }
    return responseArrived.wait_until(wait, *deadline, received);
}

} // namespace r0master

void buildErrorResponse(OnivU64Buffer& out, uint64_t requestId, int32_t code, const std::string& message) {
    const size_t start = out.size();
    uint64_t* w = out.grow(4);
    w[1] = requestId;
    w[2] = requestId >> 32;
    OnivU64JsonWriter::putResponseError(out, start, code, message);
    out[start] = 0xE220000000000000ull | (out.size() - start);
}

namespace {

// Reads the stored response into the request's result or error fields.
void evaluateResponse(OnivRequest& request) {
    const uint64_t* resp = request.responseWords();
    const uint64_t words = std::max<uint64_t>(1, resp[0] & 0xFFFFFFFFFFFFull);
    OnivU64JsonReader r(resp, resp + words);
    const U64ResponseCursor cursor = r.openResponse();
    const int32_t code = int32_t(uint32_t(resp[3]));
    r.pos = resp + 4;
    r.end = cursor.end;
    if (code == 0) {
        request.errorCode = 0;
        r.valueExtent(request.resultBegin, request.resultEnd);
        return;
    }
    request.errorCode = code;
    r.readString(request.errorMessage);
    request.errorDataBegin = request.errorDataEnd = nullptr;
    if (r.pos < cursor.end) r.valueExtent(request.errorDataBegin, request.errorDataEnd);
}

// Leaves the pending set for good: when a delivery had already taken the request, its copy
// is being written, so wait until that is done before the request may go.
void withdrawOrAwait(OnivRequestChannel& channel, OnivRequest& request) {
    if (!channel.pending.withdraw(&request)) channel.pending.waitFor(request, nullptr);
}

bool reportFailure(OnivRequestChannel& channel, OnivRequest& request, bool throwOnError) {
    const std::string text = formatResponseError(request);
    if (throwOnError) throw OnivErrorExceptionString(request.errorCode, text);
    channel.lastErrorText = text;
    return false;
}

} // namespace

std::string formatResponseError(const OnivRequest& request) {
    std::string text = request.errorMessage;
    if (request.errorDataBegin) {
        text += ", data=";
        u64JsonToJsonText(Annotated, request.errorDataBegin, uint64_t(request.errorDataEnd - request.errorDataBegin),
                          text);
    }
    return text;
}

bool sendRequestAndWaitForResponse(OnivRequestChannel& channel, OnivRequest& request, bool throwOnError) {
    const bool inSet = request.expectsResponse && !request.responseReceived.load();
    if (inSet) {
        request.requestId = channel.requestIdBase() | channel.requestCounter.fetch_add(1);
        request.idUnassigned = false;
        channel.pending.insert(&request);
    }
    if (!request.expectsResponse || inSet) {
        try {
            if (!request.idUnassigned) {
                request.message[request.writer.headerIndex + 1] = request.requestId;
                request.writer.notification = false;
            }
            if (request.writer.message) {
                if (request.writer.params) request.writer.patchParams();
                request.writer.patchMessageHeader();
                request.writer.message = nullptr;
                request.writer.params = nullptr;
            }
            if (channel.peer) channel.peer->onivHandleMessage(request.message.data());
        } catch (...) {
            if (inSet) withdrawOrAwait(channel, request);
            throw;
        }
        if (!channel.peer) {
            if (inSet) withdrawOrAwait(channel, request);
            request.errorCode = E_not_connected;
            request.errorMessage = "Not connected.";
            return reportFailure(channel, request, throwOnError);
        }
        if (!request.expectsResponse) return false;
        if (request.noWait) {
            withdrawOrAwait(channel, request);
            return false;
        }
        const bool bounded = channel.timeout.count() > 0 && !request.responseReceived.load();
        const auto deadline =
            bounded ? std::chrono::steady_clock::now() + channel.timeout : std::chrono::steady_clock::time_point();
        while (!request.responseReceived.load()) {
            const int32_t rc =
                channel.connection ? channel.connection->processMessages(true)
                                   : int32_t(E_current_thread_does_not_have_a_message_queue);
            if (rc == E_current_thread_does_not_have_a_message_queue) {
                if (channel.pending.waitFor(request, bounded ? &deadline : nullptr)) break;
            } else if (rc != E_ok) {
                withdrawOrAwait(channel, request);
                throw OnivErrorException(rc);
            }
            if (bounded && !request.responseReceived.load() && std::chrono::steady_clock::now() >= deadline) {
                if (channel.pending.withdraw(&request)) throw OnivErrorException(E_timeout);
                channel.pending.waitFor(request, nullptr);
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(request.lock);
        evaluateResponse(request);
    }
    if (request.errorCode == 0) return true;
    return reportFailure(channel, request, throwOnError);
}

} // namespace oniv
