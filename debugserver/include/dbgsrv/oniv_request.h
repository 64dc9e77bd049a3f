// Calls from simulator code to debug-server functions: the interfaces messages travel
// through, the outgoing request, the set of requests waiting for their answers, and the one
// routine that sends a request and waits for its response.
#pragma once

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_log.h"
#include "dbgsrv/u64_json_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

namespace oniv {
namespace r0master {

// Receives one message: a pointer to its first word (its length is in its header). The
// receiver may answer before returning.
class OnivInterface {
public:
    virtual void onivHandleMessage(const uint64_t* message) = 0;
    virtual ~OnivInterface() = default;
};

// How the simulation engine takes messages onto its own thread.
class OnivProxyInterface {
public:
    virtual void deliverMessage(OnivInterface* target, uint64_t instId, const uint64_t* message) = 0;
    virtual int32_t processMessages(bool wait) = 0;
    virtual ~OnivProxyInterface() = default;
};

// The global instance as its clients see it.
class OnivConnectionInterface {
public:
    virtual uint64_t registerChannel(OnivInterface* receiver) = 0;
    virtual void unregisterChannel(uint64_t channelId) = 0;
    // E_ok after processing this thread's queued messages; E_current_thread_does_not_have_a_
    // message_queue when the thread has none (it must then wait to be woken).
    virtual int32_t processMessages(bool wait) = 0;
    virtual OnivInterface* getOnivInterface() = 0;
    virtual void setOnivProxyInterface(OnivProxyInterface* proxy) = 0;
    virtual ~OnivConnectionInterface() = default;
};

class OnivPendingRequestSet;

// One outgoing call: its message, and once answered a copy of the response.
class OnivRequest {
public:
    OnivRequest() = default;
    virtual ~OnivRequest();
    OnivRequest(const OnivRequest&) = delete;
    OnivRequest& operator=(const OnivRequest&) = delete;

    // The request start of the writer in this request's own buffer, the method given encoded or
    // as text.
    void beginWithMethodKey(const U64JsonMemberKey& method, uint64_t instId) { writer.beginRequest(message, method, instId); }
    void beginWithMethodName(const char* method, uint64_t instId) { writer.beginRequest(message, method, instId); }
    void beginRequest(const EncodedMemberKey& method, uint64_t instId) { beginWithMethodKey(method, instId); }
    void beginRequest(const char* method, uint64_t instId) { beginWithMethodName(method, instId); }

    // The stored response: small ones in the request itself, others in `responseCopy`.
    const uint64_t* responseWords() const { return responseCopy ? responseCopy.get() : inlineResponse; }

    // Held while the response is stored, evaluated and freed.
    std::mutex lock;
    std::unique_ptr<uint64_t[]> responseCopy;
    uint64_t inlineResponse[16];
    std::atomic<bool> responseReceived{false};
    const uint64_t* resultBegin = nullptr;
    const uint64_t* resultEnd = nullptr;
    const uint64_t* errorDataBegin = nullptr;
    const uint64_t* errorDataEnd = nullptr;
    OnivU64LocalBuffer<24> message;
    OnivU64JsonWriter writer;
    int32_t errorCode = E_no_response_yet;
    std::string errorMessage;
    bool expectsResponse = true;
    bool noWait = false;
    bool idUnassigned = true;
    uint64_t requestId = 0;
    // An event callback whose stream was destroyed while the callback was being sent; the
    // transport handles it as any other.
    bool streamDestroyed = false;
};

// The requests of one instance that wait for their responses, matched by id.
class OnivPendingRequestSet : public OnivInterface {
public:
    // Takes a response: stores a copy in its waiting request and wakes the sender. Anything
    // but a response is an OnivInternalError; a response nobody waits for is logged.
    void onivHandleMessage(const uint64_t* message) override;

    void insert(OnivRequest* request);
    // True when the request was still waiting; false when a delivery had taken it.
    bool withdraw(OnivRequest* request);
    // Answers every waiting request with an error response of this code (the peer is gone,
    // or the process is shutting down).
    void failAll(int32_t code, const std::string& message);
    size_t size() const;

    // The owning instance's logger (not owned); a default one when not set.
    const OnivLogger* logger = nullptr;

    // Waits until the request's response is stored; false when `deadline` passed first.
    bool waitFor(OnivRequest& request, const std::chrono::steady_clock::time_point* deadline);

private:
    void deliver(OnivRequest* request, const uint64_t* message, uint64_t words);

    std::condition_variable responseArrived;
    std::mutex waitMutex;
    // Held for a few words' work at a time (an insertion, a search of the few waiting
    // requests), so a spin that yields after a while: a call's two takings cost a locked
    // exchange and a store each, not two calls into the thread library.
    class SetLock {
    public:
        void lock() {
            for (unsigned spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins)
                if (spins >= 64) std::this_thread::yield();
        }
        void unlock() { held_.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> held_{false};
    };
    mutable SetLock setMutex;
    // Ordered by address, searched by id; it holds the few requests outstanding at one moment.
    std::vector<OnivRequest*> waitingRequests;
};

// The request side of one instance: where its messages go, its pending set and its ids.
class OnivRequestChannel {
public:
    OnivConnectionInterface* connection = nullptr;
    OnivInterface* peer = nullptr;
    OnivPendingRequestSet pending;
    std::string lastErrorText;
    // Shared by every thread that calls through the channel.
    std::atomic<uint32_t> requestCounter{0};
    std::atomic<uint64_t> idPrefix{0xE000000000000000ull};
    // The instance's name for the prefix: the high part its ids are ORed into.
    uint64_t requestIdBase() const { return idPrefix.load(); }
    // Zero: wait for ever. Otherwise a call fails with E_timeout after this long (used where
    // the caller must not hang, such as calls made while shutting down).
    std::chrono::milliseconds timeout{0};
};

} // namespace r0master

// Sends the request through the channel and waits for its response. True: the result range
// is set. False: a failure without exceptions (description in lastErrorText), a notification,
// or a request that does not wait.
bool sendRequestAndWaitForResponse(r0master::OnivRequestChannel& channel, r0master::OnivRequest& request,
                                   bool throwOnError);

// The error message, and ", data=" with the data's JSON text when the response has data.
std::string formatResponseError(const r0master::OnivRequest& request);

// A complete error response to `requestId` (addressed to its upper 32 bits).
void buildErrorResponse(OnivU64Buffer& out, uint64_t requestId, int32_t code, const std::string& message);

} // namespace oniv
