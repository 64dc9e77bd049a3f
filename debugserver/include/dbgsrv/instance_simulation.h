// The simulation add-on of an instance: the twenty simulation phases as event sources, the
// waiting for instantiation, instantiation, shutdown and, once instantiated, reset, offered as
// global functions through proxies on instance 0. The owner's delegates do the work.
#pragma once

#include "dbgsrv/event_stream.h"
#include "dbgsrv/oniv_log.h"
#include "dbgsrv/oniv_value.h"
#include "dbgsrv/u64_json_reader.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oniv {
class OnivReceivedRequest;

struct SimulationResetArgs {
    bool allowPartialReset = false;
};

struct InstantiationError {
    std::string severity, code, message, parameterName;
};

// One value of simulation_setInstantiationParameterValues.
struct InstantiationParameterValue {
    std::string name; // hierarchical: instance path, ".", parameter name
    OnivValue value;
};

struct InstantiationResult {
    bool success = true;
    std::vector<InstantiationError> errors;
};

namespace r0master {

class OnivInstance;
class OnivInstanceEvent;
class OnivConnectionInterface;

// The simulation phases, by the event source each one is.
enum OnivSimulationPhase : int {
    ONIV_SIM_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE = 0,
    ONIV_SIM_PHASE_INSTANTIATE_ENTER = 1,
    ONIV_SIM_PHASE_INSTANTIATE = 2,
    ONIV_SIM_PHASE_INSTANTIATE_LEAVE = 3,
    ONIV_SIM_PHASE_INIT_ENTER = 4,
    ONIV_SIM_PHASE_INIT = 5,
    ONIV_SIM_PHASE_INIT_LEAVE = 6,
    ONIV_SIM_PHASE_BEFORE_END_OF_ELABORATION = 7,
    ONIV_SIM_PHASE_END_OF_ELABORATION = 8,
    ONIV_SIM_PHASE_INITIAL_RESET_ENTER = 9,
    ONIV_SIM_PHASE_INITIAL_RESET = 10,
    ONIV_SIM_PHASE_INITIAL_RESET_LEAVE = 11,
    ONIV_SIM_PHASE_START_OF_SIMULATION = 12,
    ONIV_SIM_PHASE_RESET_ENTER = 13,
    ONIV_SIM_PHASE_RESET = 14,
    ONIV_SIM_PHASE_RESET_LEAVE = 15,
    ONIV_SIM_PHASE_END_OF_SIMULATION = 16,
    ONIV_SIM_PHASE_TERMINATE_ENTER = 17,
    ONIV_SIM_PHASE_TERMINATE = 18,
    ONIV_SIM_PHASE_TERMINATE_LEAVE = 19,
};

class OnivInstanceSimulation {
public:
    static constexpr int kPhaseCount = ONIV_SIM_PHASE_TERMINATE_LEAVE + 1;
    static constexpr int kInitialResetLeave = ONIV_SIM_PHASE_INITIAL_RESET_LEAVE;

    using InstantiateFn = int32_t (*)(void* target, InstantiationResult* result);
    using ResetFn = int32_t (*)(void* target, const SimulationResetArgs* args);
    using ShutdownFn = int32_t (*)(void* target);
    using ParameterInfoFn = int32_t (*)(void* target, std::vector<ResourceInfo>* parameters);
    using SetValueFn = int32_t (*)(void* target, const InstantiationParameterValue* value);
    // 0: ask for the parameter list on every call; 1: ask once and keep it (then 2).
    enum CacheMode { AskEveryCall = 0, AskOnce = 1, Kept = 2 };

    explicit OnivInstanceSimulation(OnivInstance* instance = nullptr, OnivConnectionInterface* connection = nullptr);
    // Disables the streams still enabled on each phase; the functions stay registered.
    ~OnivInstanceSimulation();
    OnivInstanceSimulation(const OnivInstanceSimulation&) = delete;
    OnivInstanceSimulation& operator=(const OnivInstanceSimulation&) = delete;

    // Null or a second attachment: OnivInternalError. Returns the last proxy registration's code.
    int32_t attachTo(OnivInstance* instance);
    // A second time: OnivInternalError.
    void setEventHandler(OnivInstanceEvent* eventService);
    // Phase 11 (initial reset left) marks the simulation instantiated and answers the waiting
    // simulation_waitForInstantiation requests.
    void notifySimulationPhase(uint64_t time, int phase);
    // Replaces the pre-instantiation functions by simulation_reset.
    void registerPostInstantiationFunctions();

    void setInstantiateDelegate(void* target, InstantiateFn fn) { instantiate_ = {target, fn ? fn : instantiateDefault}; }
    void setResetDelegate(void* target, ResetFn fn) { reset_ = {target, fn ? fn : resetDefault}; }
    void setShutdownDelegate(void* target, ShutdownFn fn) { shutdown_ = {target, fn ? fn : shutdownDefault}; }

    void setParameterInfoDelegate(void* target, ParameterInfoFn fn) {
        parameterInfo_ = {target, fn ? fn : parameterInfoDefault};
    }
    void setSetValueDelegate(void* target, SetValueFn fn) { setValue_ = {target, fn ? fn : setValueDefault}; }
    void setParameterInfoCacheMode(int mode);

    bool isInstantiated() const;

private:
    template <class Fn>
    struct Delegate {
        void* target;
        Fn fn;
    };
    static int32_t instantiateDefault(void*, InstantiationResult*);
    static int32_t resetDefault(void*, const SimulationResetArgs*);
    static int32_t shutdownDefault(void*);
    static int32_t parameterInfoDefault(void*, std::vector<ResourceInfo>*);
    static int32_t setValueDefault(void*, const InstantiationParameterValue*);

    void handleGetParameterInfo(OnivReceivedRequest& request);
    void handleSetParameterValues(OnivReceivedRequest& request);

    void handleInstantiate(OnivReceivedRequest& request);
    void handleRequestShutdown(OnivReceivedRequest& request);
    void handleWaitForInstantiation(OnivReceivedRequest& request);
    void handleReset(OnivReceivedRequest& request);
    void answer(OnivReceivedRequest& request, const uint64_t* response);
    void proxy(const char* name, int32_t* rc);
    // The stream-creation delegate of every phase source: a stream on that phase's emitter.
    int32_t createPhaseEventStream(const EventSourceInfo& source, std::unique_ptr<EventStream>& stream);

    OnivInstance* instance_ = nullptr;
    Delegate<InstantiateFn> instantiate_{nullptr, instantiateDefault};
    Delegate<ResetFn> reset_{nullptr, resetDefault};
    Delegate<ShutdownFn> shutdown_{nullptr, shutdownDefault};
    Delegate<ParameterInfoFn> parameterInfo_{nullptr, parameterInfoDefault};
    Delegate<SetValueFn> setValue_{nullptr, setValueDefault};
    int cacheMode_ = AskEveryCall;
    std::vector<ResourceInfo> parameters_;
    std::array<std::unique_ptr<EnabledStreamSet>, kPhaseCount> phases_;
    std::map<uint64_t, int> phaseBySource_;
    OnivLogger logger_{""};
    mutable std::mutex mutex_; // the instantiated flag, the pending list, the cache mode and the parameters
    bool instantiated_ = false;
    std::vector<uint64_t> pending_; // request ids of waits not yet answered
};

} // namespace r0master
} // namespace oniv
