// Two small add-ons of processor-like instances, which no platform model creates: stepping
// (step_setup, step_getRemainingSteps, step_getStepCounterValue, in "instruction" or "cycle"
// units) and switching the instance's own execution on and off
// (perInstanceExecution_setState, perInstanceExecution_getState). The counters and the state
// live in the model behind the delegates.
#pragma once

#include "dbgsrv/oniv_log.h"

#include <cstdint>
#include <functional>
#include <string>

namespace oniv {

class OnivReceivedRequest;

namespace r0master {

class OnivInstance;

class OnivInstanceStep {
public:
    // Each returns a code of the error table (E_unit_not_supported for a unit the model lacks);
    // 0 with the out-value written. Empty: E_not_implemented.
    using SetupDelegate = std::function<int32_t(uint64_t steps, const std::string& unit)>;
    using ReadDelegate = std::function<int32_t(uint64_t& value, const std::string& unit)>;

    explicit OnivInstanceStep(OnivInstance* instance = nullptr);
    void attachTo(OnivInstance* instance);
    void setStepSetupDelegate(SetupDelegate d) { setup_ = std::move(d); }
    void setGetRemainingStepsDelegate(ReadDelegate d) { remaining_ = std::move(d); }
    void setGetStepCounterValueDelegate(ReadDelegate d) { counter_ = std::move(d); }
    // Named after the instance when attached.
    const OnivLogger& logger() const { return logger_; }

private:
    void handleSetup(OnivReceivedRequest& request);
    void handleGetRemainingSteps(OnivReceivedRequest& request);
    void handleGetStepCounterValue(OnivReceivedRequest& request);
    void handleRead(OnivReceivedRequest& request, const ReadDelegate& d, const char* failure);

    OnivInstance* instance_ = nullptr;
    SetupDelegate setup_;
    ReadDelegate remaining_, counter_;
    OnivLogger logger_{""};
};

class OnivInstancePerInstanceExecution {
public:
    // Empty: E_not_implemented. The get delegate stores the flag whenever it returns 0.
    using SetDelegate = std::function<int32_t(bool enable)>;
    using GetDelegate = std::function<int32_t(bool& enable)>;

    explicit OnivInstancePerInstanceExecution(OnivInstance* instance = nullptr);
    void attachTo(OnivInstance* instance);
    void setSetStateDelegate(SetDelegate d) { set_ = std::move(d); }
    void setGetStateDelegate(GetDelegate d) { get_ = std::move(d); }
    const OnivLogger& logger() const { return logger_; }

private:
    void handleSet(OnivReceivedRequest& request);
    void handleGet(OnivReceivedRequest& request);

    OnivInstance* instance_ = nullptr;
    OnivLogger logger_{""};
    SetDelegate set_;
    GetDelegate get_;
};

} // namespace r0master
} // namespace oniv
