// Debug calls and other work handed from host threads to the simulation
// thread: the engine's queue, the synchronous threads and the producers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "dbgsrv/oniv_received_request.h"
#include "engine_impl.h"
#include "mfw/huve_protocols.h"
#include "vdl/oniv_proxy.h"

namespace vdl {

namespace {

const char* yesNo(bool b) { return b ? "true" : "false"; }

// Longest request copied (words); larger declared lengths are refused.
constexpr uint64_t kMaxOnivMessageWords = uint64_t(1) << 24;

// An error answer to a request (notifications and responses get none); the sender may be gone.
void answerWithError(oniv::r0master::OnivInterface* replies, const std::vector<uint64_t>& message, int32_t error,
                     const char* text = "The simulation did not take the message.") {
    if (!replies || message.size() < 2 || (message[0] >> 56) != 0xE0) return;
    oniv::OnivU64Buffer answer;
    oniv::buildErrorResponse(answer, message[1], error, text);
    try {
        replies->onivHandleMessage(answer.data());
    } catch (...) {
    }
}

// The handler's error code (0 when it took the message).
uint32_t handOver(oniv::r0master::OnivInterface* connection, const uint64_t* message) {
    try {
        connection->onivHandleMessage(message);
    } catch (const oniv::r0master::OnivErrorException& e) {
        return static_cast<uint32_t>(e.getErrorCode());
    } catch (...) {
        return static_cast<uint32_t>(oniv::E_internal_error);
    }
    return 0;
}

// One debug-server message waiting for the simulation thread. A discarded request is
// answered with an error, so the client never waits for nothing.
class OnivMessageAsyncEvent : public mfw::AsyncEvent {
public:
    OnivMessageAsyncEvent(oniv::r0master::OnivInterface* c, oniv::r0master::OnivInterface* r, std::vector<uint64_t> m)
        : connection(c), replies(r), message(std::move(m)) {}
    int execute() override {
        std::unique_ptr<OnivMessageAsyncEvent> self(this);
        const uint32_t rc = handOver(connection, message.data());
        // A request that does not decode reached no handler, so nothing answered it.
        if (rc == static_cast<uint32_t>(E_malformatted_request))
            answerWithError(replies, message, E_malformatted_request, oniv::kMalformedRequestText);
        return static_cast<int>(rc);
    }
    void discard() override {
        std::unique_ptr<OnivMessageAsyncEvent> self(this);
        // An answer only wakes the caller waiting for it: dropped, that caller would wait for ever.
        if (message.size() >= 2 && (message[0] >> 56) == 0xE2)
            handOver(connection, message.data());
        else
            answerWithError(replies, message, static_cast<int32_t>(E_operation_interrupted));
    }

private:
    oniv::r0master::OnivInterface* connection; // not owned
    oniv::r0master::OnivInterface* replies;    // not owned
    std::vector<uint64_t> message;
};

} // namespace

void EngineSchedulerCallback::schedulerCallback() {
    VDL_ENGINE_TRACE(0, "schedulerCallback()");
    engine->processDebug();
}

// ---------------------------------------------------------------- synchronous threads

void SimulationEngine::addSynchronousThread(std::thread::id id) {
    std::lock_guard<std::mutex> lock(impl_->syncThreadsMutex);
    impl_->synchronousThreads.push_back(id);
}

void SimulationEngine::registerSynchronousThread(std::thread::id id) { addSynchronousThread(id); }

bool SimulationEngine::isSynchronousThread() const {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(impl_->syncThreadsMutex);
    const auto& v = impl_->synchronousThreads;
    return std::find(v.begin(), v.end(), self) != v.end();
}

bool SimulationEngine::isMarshallingEnabled() const { return impl_->marshallingEnabled; }

bool SimulationEngine::getProxyingOK() {
    Impl& d = *impl_;
    {
        mfw::MutexLock lock(d.onivQueueMutex);
        if (!d.marshallingEnabled && d.debugStarted && !d.ended.load() && !d.shuttingDown.load())
            return false;
    }
    return !isSynchronousThread();
}

// ---------------------------------------------------------------- the queue

void SimulationEngine::postOnivMessage(mfw::AsyncEvent* event) {
    if (!event)
        return;
    Impl& d = *impl_;
    bool accepted;
    {
        mfw::MutexLock lock(d.onivQueueMutex);
        // After the end phase nobody drains the queue any more.
        accepted = !d.ended.load();
        if (accepted)
            d.onivMessageQueue.push_back(event);
    }
    if (!accepted) {
        event->discard();
        return;
    }
    // From here on the event may already be gone: it is not touched again.
    d.onivQueueCondition.broadcast();
    if (d.scheduler && !d.schedulerCallbackWithdrawn.load())
        d.scheduler->addCallback(&d.schedulerCallback);
    if (d.controller)
        d.controller->wake_waiting_thread();
}

bool SimulationEngine::callOnSimulationThread(std::function<void()> fn, bool blocking) {
    if (!blocking) {
        postOnivMessage(new FunctionAsyncEvent(std::move(fn), false));
        return true;
    }
    if (isSimulationThread() || isSynchronousThread()) {
        if (fn)
            fn();
        return true;
    }
    // wait() answers alike for work done and work dropped: the work tells which.
    bool ran = false;
    auto* ev = new FunctionAsyncEvent(
        [&ran, fn = std::move(fn)] {
            ran = true;
            if (fn)
                fn();
        },
        true);
    postOnivMessage(ev);
    return ev->wait(0) == MFWAsyncEvent::WAIT_DONE && ran;
}

void SimulationEngine::processDebug(bool reject) {
    Impl& d = *impl_;
    if (!d.marshallingEnabled)
        VDL_ENGINE_TRACE(0, "processDebug(reject=%s)", yesNo(reject));
    d.onivQueueMutex.lock();
    while (!d.onivMessageQueue.empty()) {
        mfw::AsyncEvent* ev = d.onivMessageQueue.front();
        d.onivMessageQueue.pop_front();
        d.onivQueueMutex.unlock();
        // Never with the queue mutex held: an event may queue further events.
        if (reject || d.ended.load() || d.shuttingDown.load())
            ev->discard();
        else
            ev->execute();
        d.onivQueueMutex.lock();
    }
    d.onivQueueMutex.unlock();
}

uint32_t SimulationEngine::processOnivMessages(bool wait, uint32_t waitLimitMs) {
    Impl& d = *impl_;
    if (!isSynchronousThread())
        return E_current_thread_does_not_have_a_message_queue;
    if (wait) {
        // Until work arrives; a caller with a deadline looks at its clock between limited waits.
        mfw::MutexLock lock(d.onivQueueMutex);
        if (waitLimitMs) {
            if (d.onivMessageQueue.empty())
                d.onivQueueCondition.timedWait(d.onivQueueMutex, waitLimitMs);
        } else {
            while (d.onivMessageQueue.empty())
                d.onivQueueCondition.wait(d.onivQueueMutex);
        }
    }
    processDebug();
    return 0;
}

uint32_t SimulationEngine::deliverOnivMessage(oniv::r0master::OnivInterface* connection, const uint64_t* message,
                                              size_t receivedWords, oniv::r0master::OnivInterface* replies) {
    if (!replies)
        replies = impl_->onivGlobalInstance.get();
    const uint64_t declared = onivMessageDeclaredWords(message, receivedWords);
    // The declared length must fit what arrived; the client gets an error otherwise.
    if (!connection || declared == 0 || declared > receivedWords || declared > kMaxOnivMessageWords) {
        if (message && receivedWords >= 2)
            answerWithError(replies, std::vector<uint64_t>(message, message + 2), E_malformatted_request);
        return static_cast<uint32_t>(E_malformatted_request);
    }
    if (isSynchronousThread() || !impl_->marshallingEnabled)
        return handOver(connection, message);
    postOnivMessage(new OnivMessageAsyncEvent(connection, replies, std::vector<uint64_t>(message, message + declared)));
    return 0;
}

// ---------------------------------------------------------------- "huveExec" producers

namespace {

// fullReset on the simulation thread.
class ResetHUVEEvent : public MFWAsyncEvent {
public:
    explicit ResetHUVEEvent(SimulationEngine* e) : MFWAsyncEvent(false), engine(e) {}

protected:
    int action() override {
        engine->fullReset();
        return 0;
    }

private:
    SimulationEngine* engine;
};

} // namespace

uint32_t SimulationEngine::huveExecPortReset(uint32_t level) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "huveExecPortReset(level=%u)", level);
    if (level != 0)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    // A stop asked for counts as taken, as for a step: the queued reset runs once it is.
    if (getExecMode() || d.ended.load() || d.shuttingDown.load())
        return vrtapi::HUVE_STATUS_TargetBusy;
    bool queue;
    {
        mfw::MutexLock lock(d.onivQueueMutex);
        queue = d.marshallingEnabled || !d.debugStarted;
    }
    if (!queue)
        return vrtapi::HUVE_STATUS_TargetBusy;
    postOnivMessage(new ResetHUVEEvent(this));
    return vrtapi::HUVE_STATUS_OK;
}

namespace {

// The caller's runnable as queued: it records whether the simulation thread ran it, since
// wait() answers alike for an event done and one dropped unrun.
struct QueuedRunnable : mfw::Runnable {
    explicit QueuedRunnable(mfw::Runnable& w) : work(w) {}
    vrtapi::HUVEReturn_t run() override {
        ran = true;
        return work.run();
    }
    mfw::Runnable& work;
    bool ran = false; // read by the poster once wait() has returned
};

} // namespace

uint32_t SimulationEngine::huveExecPortRunRunnable(mfw::Runnable& runnable) {
    Impl& d = *impl_;
    const bool running = d.controller && d.controller->is_running();
    if (!d.marshallingEnabled) {
        const char* type = typeid(runnable).name();
        VDL_ENGINE_TRACE(0, "huveExecPortRunRunnable(%s)", type[0] == '*' ? type + 1 : type);
        if (running)
            return vrtapi::HUVE_STATUS_TargetBusy;
    }
    if (d.ended.load() || d.shuttingDown.load())
        return vrtapi::HUVE_STATUS_TargetBusy;
    if (!d.marshallingEnabled) {
        mfw::MutexLock lock(d.onivQueueMutex);
        if (d.debugStarted)
            return vrtapi::HUVE_STATUS_TargetBusy; // the caller calls directly from now on
    }
    // The simulation thread (waiting for itself would never end) and threads in
    // step with it run the work at once, never under the queue mutex: the
    // runnable may post debug calls of its own. Other threads always queue,
    // also while stopped, so that models are touched on the simulation thread only.
    if (isSimulationThread() || isSynchronousThread()) {
        runnable.run();
        return vrtapi::HUVE_STATUS_OK;
    }
    QueuedRunnable queued(runnable);
    auto* ev = new MFWRunnableHUVEEvent(&queued);
    postOnivMessage(ev);
    return ev->wait(0) == MFWAsyncEvent::WAIT_DONE && queued.ran ? vrtapi::HUVE_STATUS_OK
                                                                  : vrtapi::HUVE_STATUS_TargetBusy;
}

void SimulationEngine::notify_debuggable() {
    runShutdownWork();
    processDebug();
}

} // namespace vdl
