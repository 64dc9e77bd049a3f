#include "analysis_plugins.h"

#include <cstring>

// The stand-in cores answer the interfaces the plugin manager defines for analysis plugins.
#include "mfw/component_registry.h"
#include "mfw/core_model_interface.h"
#include "mfw/simulation_context.h"
#include "vrtapi/ca_interface_registry.h"

namespace qev {

template <class I>
vrtapi::CAInterface* PluginSlot<I>::ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) {
    if (!name || std::strcmp(name, I::NAME()) || minRev != 0) return nullptr;
    if (rev) *rev = 0;
    return this;
}

template <class I>
bool PluginSlot<I>::AddFactory(typename mfw::FactoryPluginInterface<I>::Factory* factory, int major, int minor,
                               int patch) {
    if (!factory || major != int(mfw::kVKModelMajor) || minor != int(mfw::kVKModelMinor) ||
        patch != int(mfw::kVKModelPatch))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    factory_ = factory;
    object_.reset();
    created_ = false;
    return true;
}

template <class I>
I* PluginSlot<I>::object() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (factory_ && !created_) {
        object_.reset(factory_->create());
        created_ = true;
    }
    return object_.get();
}

template <class I>
void PluginSlot<I>::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    object_.reset();
    factory_ = nullptr;
    created_ = false;
}

template class PluginSlot<CPIPluginInterface>;
template class PluginSlot<DataPrefetchPluginInterface>;
template class PluginSlot<InstPrefetchPluginInterface>;

CpiLibrary& CpiLibrary::instance() {
    static CpiLibrary library;
    return library;
}

void CpiLibrary::attach(mfw::SimulationContext* context) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++cores_;
    }
    vrtapi::CAInterface* global = context ? context->getGlobalInterface() : nullptr;
    auto* registry = global ? static_cast<mfw::ComponentRegistry*>(
                                  global->ObtainInterface(mfw::ComponentRegistry::IFNAME(), 0, nullptr))
                            : nullptr;
    if (!registry) return;
    auto add = [registry](const char* name, vrtapi::CAInterface* slot) {
        if (!registry->lookupComponent(name)) registry->registerComponent(name, slot);
    };
    add(CPIPluginInterface::NAME(), &cpi);
    add(DataPrefetchPluginInterface::NAME(), &dataPrefetch);
    add(InstPrefetchPluginInterface::NAME(), &instPrefetch);
}

void CpiLibrary::detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cores_ == 0 || --cores_ != 0) return;
    cpi.forget();
    dataPrefetch.forget();
    instPrefetch.forget();
}

mfw::CpiPluginHandlerInterface* CpiLibrary::handlerFor(const std::string& instance, const std::string& cpuType) {
    CPIPluginInterface* i = cpi.object();
    return i ? i->GetHandler(instance.c_str(), cpuType.c_str()) : nullptr;
}

void CpiLibrary::release(mfw::CpiPluginHandlerInterface* handler) {
    CPIPluginInterface* i = handler ? cpi.object() : nullptr;
    if (i) i->ReleaseHandler(handler);
}

bool LinePresence::present(uint64_t address, uint32_t level) const {
    const uint64_t line = address / kLine;
    if (level < 2) return lines_[level].count(line) != 0;
    return lines_[0].count(line) || lines_[1].count(line);
}

void LinePresence::insert(uint64_t address, uint32_t level) {
    const uint64_t line = address / kLine;
    if (level >= 2) level = 0;
    if (!lines_[level].insert(line).second) return;
    order_[level].push_back(line);
    if (order_[level].size() > kLinesPerLevel) {
        lines_[level].erase(order_[level].front());
        order_[level].pop_front();
    }
}

bool LinePresence::isPresent(uint64_t address, uint64_t, uint32_t level) { return present(address, level); }

void LinePresence::prefetch(uint64_t address, uint64_t, uint32_t level) {
    insert(address, level);
    if (onPrefetch) onPrefetch(address, level);
}

void LinePresence::fetch(uint64_t address, uint32_t) {
    insert(address, 0);
    if (onLineFetch) onLineFetch(address);
}

} // namespace qev
