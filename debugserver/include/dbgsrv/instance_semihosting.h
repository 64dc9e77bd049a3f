// The semihosting add-on of a processor-like instance: the target's output, its calls and its
// input requests as events of five sources, the call extension through which a client executes
// a call in place of the model (semihosting_return, semihosting_notImplemented), and the input
// clients feed to the target's reads (semihosting_provideInputData).
//
// The model calls writeOutput, emitCallEvent, dispatchCall and readInput from its one thread.
// dispatchCall and a blocking readInput wait for clients: on a condition variable, delivering
// the thread's queued requests between short timed waits, so an answer on any thread ends the
// wait. A call-extension event that was not sent (counter mode, ranges, a stream that went)
// counts as not implemented.
#pragma once

#include "dbgsrv/event_stream.h"
#include "dbgsrv/oniv_log.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oniv {
class OnivReceivedRequest;
struct EventSourceInfo;

namespace r0master {

class OnivInstance;
class OnivInstanceEvent;

class OnivInstanceSemihosting {
public:
    enum Source : uint32_t { InputRequest = 0, InputUnblocked = 1, Output = 2, Call = 3, CallExtension = 4 };
    enum ReadFlags : uint64_t { Raw = 1, NonBlocking = 2, NoRequest = 4 };

    OnivInstanceSemihosting(OnivInstance* instance = nullptr, OnivInstanceEvent* eventService = nullptr);
    ~OnivInstanceSemihosting();
    OnivInstanceSemihosting(const OnivInstanceSemihosting&) = delete;
    OnivInstanceSemihosting& operator=(const OnivInstanceSemihosting&) = delete;

    void attachTo(OnivInstance* instance);
    void registerEventSources(OnivInstanceEvent* eventService);
    // Adds ONIV_SEMIHOSTING_CALL_EXTENSION and the two answer functions; once.
    void enableCallExtensions();

    // False when nothing was sent (no bytes, or nobody listens).
    bool writeOutput(uint64_t fileDescriptor, const uint8_t* bytes, uint64_t count);
    void emitCallEvent(uint64_t operation, uint64_t parameter);
    // (handled, value): handled when a client executed the call. A call while another waits:
    // OnivInternalError.
    std::pair<bool, uint64_t> dispatchCall(uint64_t operation, uint64_t parameter);
    // At most `maxBytes` (0: no limit) of the descriptor's input; flags of ReadFlags.
    std::vector<uint8_t> readInput(uint64_t fileDescriptor, uint64_t maxBytes, uint64_t flags);
    // Ends a blocking read that waits, without input; any thread.
    void unblockInput();

    class SemihostingEventStream;

private:
    friend class SemihostingEventStream;
    friend struct SemihostingCallLockProbe; // tests: who holds callMutex
    int32_t createEventStream(std::unique_ptr<EventStream>& stream, const EventSourceInfo& source);
    EventSourceInfo& addSource(uint32_t index);
    void handleReturn(OnivReceivedRequest& request);
    void handleNotImplemented(OnivReceivedRequest& request);
    void handleProvideInputData(OnivReceivedRequest& request);
    void answer(OnivReceivedRequest& request, const uint64_t* response);
    // One short wait on `cv`, then the thread's queued requests; the lock is held on return.
    void waitABit(std::unique_lock<std::mutex>& lock, std::condition_variable& cv);

    OnivInstance* instance_ = nullptr;
    OnivInstanceEvent* eventService_ = nullptr;
    std::map<uint64_t, uint32_t> sourceIndex;
    std::array<EnabledStreamSet, 5> streamSets;
    std::map<uint64_t, std::deque<uint8_t>> inputBuffers;
    std::mutex inputMutex;
    std::condition_variable inputChanged_;
    bool unblockRequested = false;
    std::mutex callMutex;
    std::condition_variable callAnswered_;
    uint64_t returnValue_ = 0;
    uint32_t callState = 0; // 0 off, 1 idle, 2 waiting, 3 returned, 4 not implemented (or busy)
    OnivLogger logger_{""};
};

} // namespace r0master
} // namespace oniv
