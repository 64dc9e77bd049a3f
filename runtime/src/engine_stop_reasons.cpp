// Why a run without a debugger stopped, when a request of the command line stopped it: a
// breakpoint of -b that a core hit, or the cycle step of --cyclelimit that ended. The target
// tells its callback objects (on the thread it reports on); the engine says the reason once the
// stop ends the run.
#include "engine_impl.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>

namespace vdl {

class StopReasons {
public:
    explicit StopReasons(const SimulationEngine* engine) : engine_(engine) {}
    ~StopReasons() {
        // A target unregistered since its watch began may be gone.
        for (auto& kv : watches_)
            if (engine_->holdsTargetInterface(kv.second->instance()))
                kv.first->HUVEXfaceRemoveCallback(kv.second.get());
    }

    void watchBreakpoint(vrtapi::HUVE* target, const std::string& instance, uint32_t targetId, size_t number) {
        Watch& w = watch(target, instance);
        std::lock_guard<std::mutex> lock(mutex_);
        w.breakpoints[targetId] = number;
    }
    void watchStep(vrtapi::HUVE* target, const std::string& instance, uint64_t cycles) {
        Watch& w = watch(target, instance);
        std::lock_guard<std::mutex> lock(mutex_);
        w.stepCycles = cycles;
        w.stepping = true;
    }
    std::string take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string r;
        r.swap(reason_);
        return r;
    }

private:
    class Watch : public vrtapi::HUVECallbackObj {
    public:
        Watch(StopReasons* owner, vrtapi::HUVE* target, const std::string& instance)
            : owner_(owner), target_(target), instance_(instance) {}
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
        void modeChange(uint32_t newMode, uint32_t number) override { owner_->modeChange(*this, newMode, number); }

        vrtapi::HUVE* target() const { return target_; }
        const std::string& instance() const { return instance_; }

        std::map<uint32_t, size_t> breakpoints; // target's id -> position among the -b options
        uint64_t stepCycles = 0;
        bool stepping = false;

    private:
        StopReasons* owner_;
        vrtapi::HUVE* target_;
        std::string instance_;
    };

    Watch& watch(vrtapi::HUVE* target, const std::string& instance) {
        auto it = watches_.find(target);
        if (it != watches_.end()) return *it->second;
        std::unique_ptr<Watch>& w = watches_[target];
        w.reset(new Watch(this, target, instance));
        uint8_t enable[vrtapi::HUVE_CB_Count] = {};
        enable[vrtapi::HUVE_CB_ModeChange] = 1;
        target->HUVEXfaceAddCallback(w.get(), enable);
        return *w;
    }

    void modeChange(Watch& w, uint32_t newMode, uint32_t number) {
        char text[512];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (newMode == vrtapi::HUVE_EXECMODE_Bpt) {
                auto it = w.breakpoints.find(number);
                if (it == w.breakpoints.end()) return;
                w.stepping = false;
                std::snprintf(text, sizeof text, "Breakpoint %zu (-b) hit on %s at 0x%08" PRIx64 ".", it->second,
                              w.instance().c_str(), w.target()->HUVEGetPC());
            } else if (newMode == vrtapi::HUVE_EXECMODE_Stop && w.stepping) {
                w.stepping = false;
                std::snprintf(text, sizeof text, "Cycle limit of %" PRIu64 " cycles has been reached on %s.",
                              w.stepCycles, w.instance().c_str());
            } else {
                return;
            }
            // The first stop is the one that ended the run.
            if (reason_.empty()) reason_ = text;
        }
    }

    const SimulationEngine* engine_;
    std::mutex mutex_;
    std::map<vrtapi::HUVE*, std::unique_ptr<Watch>> watches_;
    std::string reason_;
};

void StopReasonsDeleter::operator()(StopReasons* s) const { delete s; }

void SimulationEngine::watchStopReason(vrtapi::HUVE* target, const std::string& instance, uint32_t breakpointId,
                                       size_t breakpointNumber) {
    Impl& d = *impl_;
    if (!target) return;
    if (!d.stopReasons) d.stopReasons.reset(new StopReasons(this));
    d.stopReasons->watchBreakpoint(target, instance, breakpointId, breakpointNumber);
}

void SimulationEngine::watchStepReason(vrtapi::HUVE* target, const std::string& instance, uint64_t cycles) {
    Impl& d = *impl_;
    if (!target) return;
    if (!d.stopReasons) d.stopReasons.reset(new StopReasons(this));
    d.stopReasons->watchStep(target, instance, cycles);
}

std::string SimulationEngine::takeStopReason() {
    Impl& d = *impl_;
    return d.stopReasons ? d.stopReasons->take() : std::string();
}

} // namespace vdl
