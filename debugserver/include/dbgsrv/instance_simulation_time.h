// The simulation-time add-on of an instance: simulationTime_run, _stop and _get, offered as
// global functions through proxies on instance 0, and the ONIV_SIMULATION_TIME_EVENT source
// whose events say when simulated time starts or stops progressing. The service keeps no time
// of its own: its owner's delegates do the work.
#pragma once

#include "dbgsrv/event_stream.h"

#include <cstdint>
#include <memory>

namespace oniv {
class OnivReceivedRequest;
namespace r0master {

class OnivInstance;
class OnivInstanceEvent;

class OnivInstanceSimulationTime {
public:
    using RunStopFn = int32_t (*)(void* target);
    using GetFn = int32_t (*)(void* target, uint64_t* ticks, uint64_t* tickHz, bool* running);

    // Both may be null; an instance is attached, then the event source declared.
    explicit OnivInstanceSimulationTime(OnivInstance* instance = nullptr, OnivInstanceEvent* eventService = nullptr);
    // Disables every enabled stream; the streams belong to the event service.
    ~OnivInstanceSimulationTime();
    OnivInstanceSimulationTime(const OnivInstanceSimulationTime&) = delete;
    OnivInstanceSimulationTime& operator=(const OnivInstanceSimulationTime&) = delete;

    // A second attachment: OnivInternalError. A proxy registration on instance 0 that fails is
    // logged as a warning; the function stays callable on this instance.
    void attachTo(OnivInstance* instance);
    // A second event handler: OnivInternalError.
    void setEventHandler(OnivInstanceEvent* eventService);

    void setSimulationTimeRunDelegate(void* target, RunStopFn fn) { run_ = {target, fn ? fn : notImplemented}; }
    void setSimulationTimeStopDelegate(void* target, RunStopFn fn) { stop_ = {target, fn ? fn : notImplemented}; }
    void setSimulationTimeGetDelegate(void* target, GetFn fn) { get_ = {target, fn ? fn : getNotImplemented}; }

    // reason: 0, or a REASON value sent with a stop. No event handler: OnivInternalError.
    void emitSimulationTimeEvent(int32_t reason);

    bool hasEventHandler() const { return enabledStreams_ != nullptr; }

private:
    template <class Fn>
    struct Delegate {
        void* target;
        Fn fn;
    };
    static int32_t notImplemented(void*);
    static int32_t getNotImplemented(void*, uint64_t*, uint64_t*, bool*);

    void handleRun(OnivReceivedRequest& request);
    void handleStop(OnivReceivedRequest& request);
    void handleGet(OnivReceivedRequest& request);
    void answer(OnivReceivedRequest& request, const uint64_t* response);

    OnivInstance* instance_ = nullptr;
    std::unique_ptr<EnabledStreamSet> enabledStreams_;
    Delegate<RunStopFn> run_{nullptr, notImplemented};
    Delegate<RunStopFn> stop_{nullptr, notImplemented};
    Delegate<GetFn> get_{nullptr, getNotImplemented};
};

} // namespace r0master
} // namespace oniv
