// The cache component in the framework's life cycle: its run-time parameter, its node of the bus
// map, the end of the run and the order in which it is taken apart.
#include "pvcache/pvcache.h"

#include "cache/param_readers.h"
#include "gen/component_factory.h"
#include "mfw/singleton.h"

namespace PVCache {

namespace {

constexpr const char* kModelled = "cache_state_modelled";

class CacheBaseRuntimeParameters : public mfw::ComponentRuntimeParameters {
public:
    CacheBaseRuntimeParameters(const mfw::SubcomponentInfo& d, const mfw::Params& p, ZeroAndNonZeroCache& c)
        : mfw::ComponentRuntimeParameters(d, p, nullptr, nullptr), cache_(c) {}
    bool getRuntimeParameter(const std::string& name, int64_t& value, std::string&) override {
        if (name != kModelled) return false;
        value = cache_.cacheStateModelled() ? 1 : 0;
        return true;
    }
    bool setRuntimeParameter(const std::string& name, int64_t value, const std::string&) override {
        if (name != kModelled) return false;
        return cache_.setCacheStateModelledForDebug(value != 0);
    }

private:
    ZeroAndNonZeroCache& cache_;
};

} // namespace

void ZeroAndNonZeroCache::makeRuntimeParameters() {
    // disable_runtime_params: a debugger's writes of "cache_state_modelled" reach nobody.
    const mfw::SubcomponentInfo* d =
        cache::params::readBool(raw_, "disable_runtime_params", false) ? nullptr : gen::ownRecord(type_.c_str());
    if (d) {
        mfw::Params values = raw_;
        values[kModelled] = modelled_ ? "true" : "false";
        runtime_ = std::make_unique<CacheBaseRuntimeParameters>(*d, values, *this);
        runtime_->applyParameters();
    }
    startListening();
    // Every life-cycle behaviour delivers the deferred records when it returns, however it returns.
    mfw::MFWControlProtocol& c = getControlPort();
    c.interconnect.bindFunction([this] {
        DeferredFlush flush{*engine_};
        onInterconnect();
        forwardInterconnect();
    });
    c.disconnect.bindFunction([this] {
        DeferredFlush flush{*engine_};
        onDisconnect();
        forwardDisconnect();
    });
}

bool ZeroAndNonZeroCache::setCacheStateModelledForDebug(bool on) {
    switchCacheStateModelled(on);
    return modelled_ == on;
}

// A write through the parameter accessors goes to the cache; a refused one fails and leaves the
// parameter showing the state the cache kept.
void ZeroAndNonZeroCache::parameterWritten(uint32_t id) {
    if (runtimeWriting_ || !runtime_ || id != parameter_name_to_id(kModelled)) return;
    runtimeWriting_ = true;
    int64_t v = 0;
    parameter_read_func(id, &v);
    if (!runtime_->setRuntimeParameter(kModelled, v, std::string())) {
        const int64_t kept = modelled_ ? 1 : 0;
        parameter_write_func(id, &kept);
        refuseParameterWrite();
    }
    runtimeWriting_ = false;
    engine_->deferred().flush();
}

void ZeroAndNonZeroCache::terminateCode() {
    DeferredFlush flush{*engine_};
    onTerminate();
    forwardTerminate();
}

// The cache component's own ports first, then the shell's ports (their behaviours call into the
// cache), last to first; then what the cache holds through pointers, the engine, the hold on the
// shared configuration check, and the DVM node.
void ZeroAndNonZeroCache::teardown() {
    // The debug server serves its tables on a thread of its own: the instance goes before
    // anything its table readers read.
    debugServer_.reset();
    ownPorts_.reset();
    while (!upstream_.empty()) upstream_.pop_back();
    while (!downstream_.empty()) downstream_.pop_back();
    offMonitor_.reset();
    runtime_.reset();
    engine_.reset();
    if (configCheck_) {
        configCheck_->forget(getHierarchicalName());
        if (mfw::singletonRelease(pv::VerifyCacheConfigSingleton::kRegistryKey)) delete configCheck_;
        configCheck_ = nullptr;
    }
    stopListening();
}

} // namespace PVCache
