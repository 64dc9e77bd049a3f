// Code breakpoints of the software targets through their debug-server instances. The
// stand-in cores register no instance of their own, so the bridge's instance of such a target
// takes breakpoint_set and breakpoint_delete to the target's debug interface, and the
// target's breakpoint hits come back as ONIV_BREAKPOINT_HIT events. The same instance steps
// the target by instructions: each step runs the simulation until the target stops again, and
// the stop arrives as the simulation-time event.
#include "engine_impl.h"

#include <map>

#include "dbgsrv/instance_breakpoint.h"
#include "dbgsrv/instance_execution.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/oniv_error.h"

namespace vdl {

class TargetBreakpoints : public vrtapi::HUVECallbackObj {
public:
    TargetBreakpoints(SimulationEngine* engine, vrtapi::HUVE* target, const std::string& name,
                      oniv::r0master::OnivInstance* instance)
        : engine_(engine), target_(target), name_(name), service_(&instance->getServices().breakpoint()),
          step_(&instance->getServices().step()) {
        service_->setBreakpointSetDelegate([this](oniv::BreakpointInfo& i) { return set(i); });
        service_->setBreakpointDeleteDelegate([this](oniv::BreakpointInfo& i) { return clear(i); });
        step_->setStepSetupDelegate([this](uint64_t n, const std::string& unit) { return setupSteps(n, unit); });
        step_->setGetRemainingStepsDelegate([this](uint64_t& v, const std::string& unit) {
            if (unit != "instruction") return int32_t(oniv::E_unit_not_supported);
            v = remainingSteps_;
            return int32_t(oniv::E_ok);
        });
        step_->setGetStepCounterValueDelegate([this](uint64_t& v, const std::string& unit) {
            if (unit != "instruction") return int32_t(oniv::E_unit_not_supported);
            return target_->HUVEGetInstructionCount(&v) == vrtapi::HUVE_STATUS_OK ? int32_t(oniv::E_ok)
                                                                                 : int32_t(oniv::E_not_implemented);
        });
        uint8_t enable[vrtapi::HUVE_CB_Count] = {};
        enable[vrtapi::HUVE_CB_ModeChange] = 1;
        target_->HUVEXfaceAddCallback(this, enable);
    }
    ~TargetBreakpoints() override {
        service_->setBreakpointSetDelegate(nullptr);
        service_->setBreakpointDeleteDelegate(nullptr);
        step_->setStepSetupDelegate(nullptr);
        step_->setGetRemainingStepsDelegate(nullptr);
        step_->setGetStepCounterValueDelegate(nullptr);
        // Freed when debugging ends; a target unregistered since may be gone.
        if (engine_->holdsTargetInterface(name_)) target_->HUVEXfaceRemoveCallback(this);
    }

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) override {
        if (name && std::string(name) == vrtapi::HUVECallbackObj::IFNAME() && minRev == 0) {
            if (rev) *rev = 0;
            return this;
        }
        return nullptr;
    }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}

    // A hit of one of ours becomes the instance's event (on the thread the target reports on).
    void modeChange(uint32_t newMode, uint32_t number) override {
        if (newMode == vrtapi::HUVE_EXECMODE_Stop && stepping_) {
            stepping_ = false;
            if (remainingSteps_ > 0 && --remainingSteps_ > 0) {
                // The next step once this stop has been handled.
                const uint64_t generation = generation_;
                engine_->callOnSimulationThread(
                    [this, generation] {
                        if (generation == generation_) startStep();
                    },
                    false);
            }
            return;
        }
        if (newMode != vrtapi::HUVE_EXECMODE_Bpt) return;
        // A breakpoint ends the steps still to go.
        remainingSteps_ = 0;
        auto it = byTargetId_.find(number);
        if (it == byTargetId_.end()) return;
        uint64_t ticks = 0;
        engine_->getSimulationTime(&ticks, nullptr, nullptr);
        service_->notifyBreakpointHit(it->second, ticks, target_->HUVEGetPC(), 0);
    }

private:
    // Zero steps cancels the steps still to go.
    int32_t setupSteps(uint64_t n, const std::string& unit) {
        if (unit != "instruction") return oniv::E_unit_not_supported;
        int32_t rc = oniv::E_ok;
        engine_->callOnSimulationThread(
            [&] {
                ++generation_;
                remainingSteps_ = n;
                if (n == 0) return;
                rc = startStep();
            },
            true);
        return rc;
    }
    int32_t startStep() {
        stepping_ = true;
        const vrtapi::HUVEReturn_t status = target_->HUVEExecSingleStep(1, 0, 0);
        if (status == vrtapi::HUVE_STATUS_OK) return oniv::E_ok;
        stepping_ = false;
        remainingSteps_ = 0;
        return status == vrtapi::HUVE_STATUS_TargetBusy ? int32_t(oniv::E_simulation_running)
                                                        : int32_t(oniv::E_not_implemented);
    }

    int32_t set(oniv::BreakpointInfo& info) {
        if (info.type != "code") return oniv::E_unsupported_breakpoint_type;
        vrtapi::HUVEBptRequest_t request;
        request.address.location.spaceId = info.spaceId == ~uint64_t(0) ? 0 : static_cast<uint32_t>(info.spaceId);
        request.address.location.addr = info.address;
        request.enabled = 1;
        request.type = vrtapi::HUVE_BPT_PROGRAM;
        request.continueExecution = info.dontStop ? 1 : 0; // a hit is reported, the target runs on
        uint32_t id = 0;
        if (target_->HUVEBptSet(&request, &id) != vrtapi::HUVE_STATUS_OK) return oniv::E_error_setting_breakpoint;
        byTargetId_[id] = info.bptId;
        return oniv::E_ok;
    }
    int32_t clear(oniv::BreakpointInfo& info) {
        for (auto it = byTargetId_.begin(); it != byTargetId_.end(); ++it) {
            if (it->second != info.bptId) continue;
            const vrtapi::HUVEReturn_t rc = target_->HUVEBptClear(it->first);
            byTargetId_.erase(it);
            return rc == vrtapi::HUVE_STATUS_OK ? int32_t(oniv::E_ok) : int32_t(oniv::E_error_deleting_breakpoint);
        }
        return oniv::E_unknown_breakpoint_id;
    }

    SimulationEngine* engine_;
    vrtapi::HUVE* target_;
    std::string name_;
    oniv::r0master::OnivInstanceBreakpoint* service_;
    oniv::r0master::OnivInstanceStep* step_ = nullptr;
    // Touched on the simulation thread only.
    uint64_t remainingSteps_ = 0;
    uint64_t generation_ = 0; // a new setup drops a queued next step
    bool stepping_ = false;
    std::map<uint32_t, uint64_t> byTargetId_; // target's breakpoint id -> the instance's
};

void TargetBreakpointsDeleter::operator()(TargetBreakpoints* t) const { delete t; }

void SimulationEngine::addTargetBreakpoints() {
    Impl& d = *impl_;
    if (!d.onivTargetBridge) return;
    std::map<vrtapi::HUVE*, std::string> software;
    {
        std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
        for (const TargetRecord& t : d.targets)
            if (t.info->executesSoftware)
                if (vrtapi::HUVE* huve = GetTarget(t.info->id))
                    software.emplace(huve, vrtapi::getText(t.info->instanceName));
    }
    for (const mfw::HUVEOnivAdapterManager::Created& c : d.onivTargetBridge->created()) {
        auto it = software.find(c.adapter->debugInterface());
        if (it == software.end()) continue;
        d.targetBreakpoints.emplace_back(new TargetBreakpoints(this, it->first, it->second, c.instance.get()));
    }
}

} // namespace vdl
