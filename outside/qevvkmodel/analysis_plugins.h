// The core library's side of the built-in analysis plugins: for each plugin interface a
// component of its name in the simulation's component registry that takes the plugin's factory,
// the plugin object made through it, and the line-presence model the prefetchers work over.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// The stand-in cores answer the interfaces the plugin manager defines for analysis plugins.
#include "mfw/analysis_plugin_interfaces.h"

namespace mfw {
class SimulationContext;
}

namespace qev {

template <class I>
class PluginSlot : public mfw::FactoryRegistry<I> {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) override;
    // True exactly for the interface version 0.11.34.
    bool AddFactory(typename mfw::FactoryPluginInterface<I>::Factory* factory, int major, int minor,
                    int patch) override;
    // The plugin's object, made once through the registered factory; null without one.
    I* object();
    // Drops the object and the factory: the plugin that registered it may go from now on.
    void forget();

private:
    std::mutex mutex_;
    typename mfw::FactoryPluginInterface<I>::Factory* factory_ = nullptr;
    std::unique_ptr<I> object_;
    bool created_ = false;
};

class CpiLibrary {
public:
    static CpiLibrary& instance();
    // A core is made: offers the three components in the simulation's component registry (once
    // per registry) and counts the core.
    void attach(mfw::SimulationContext* context);
    // A core that gave back its handlers is gone. With the last one the slots forget their
    // plugins, which the host releases as the simulation ends: a later simulation's cores
    // see only the plugins registered for it.
    void detach();
    // A handler for the core, or null when no plugin offers one.
    mfw::CpiPluginHandlerInterface* handlerFor(const std::string& instance, const std::string& cpuType);
    void release(mfw::CpiPluginHandlerInterface* handler);

    PluginSlot<CPIPluginInterface> cpi;
    PluginSlot<DataPrefetchPluginInterface> dataPrefetch;
    PluginSlot<InstPrefetchPluginInterface> instPrefetch;

private:
    std::mutex mutex_;
    size_t cores_ = 0;
};

// Two levels of cached lines, a bounded number each; what the prefetchers probe and fill.
class LinePresence : public DataPrefetchCacheInterface, public InstPrefetchCacheInterface {
public:
    static constexpr uint64_t kLine = 64;
    static constexpr size_t kLinesPerLevel = 1024;

    // Observers of the model's traffic (the core's trace records).
    std::function<void(uint64_t address, uint32_t level)> onPrefetch;
    std::function<void(uint64_t address)> onLineFetch;

    uint32_t getCacheLevels() override { return 2; }
    bool isPresent(uint64_t address, uint64_t, uint32_t level) override;
    void prefetch(uint64_t address, uint64_t, uint32_t level) override;
    bool isPresent(uint64_t address, uint32_t) override { return present(address, 0xffff); }
    void fetch(uint64_t address, uint32_t) override;
    // A demand access fills the first level.
    void fill(uint64_t address) { insert(address, 0); }

private:
    bool present(uint64_t address, uint32_t level) const;
    void insert(uint64_t address, uint32_t level);

    std::set<uint64_t> lines_[2];
    std::deque<uint64_t> order_[2];
};

} // namespace qev
