#include "analysis_plugins.h"

#include <cstring>

#include "mfw/component_registry.h"
#include "mfw/simulation_context.h"
#include "mfw/core_model_interface.h"
#include "vrtapi/ca_interface_registry.h"

namespace qev {

CpiLibrary& CpiLibrary::instance() {
    static CpiLibrary library;
    return library;
}

vrtapi::CAInterface* CpiLibrary::ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) {
    if (!name || std::strcmp(name, CPIPluginInterface::NAME()) || minRev != 0) return nullptr;
    if (rev) *rev = 0;
    return this;
}

bool CpiLibrary::AddFactory(mfw::FactoryPluginInterface<CPIPluginInterface>::Factory* factory, int major, int minor,
                            int patch) {
    if (!factory || major != int(mfw::kVKModelMajor) || minor != int(mfw::kVKModelMinor) ||
        patch != int(mfw::kVKModelPatch))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    factory_ = factory;
    interface_.reset();
    created_ = false;
    return true;
}

void CpiLibrary::offer(mfw::SimulationContext* context) {
    vrtapi::CAInterface* global = context ? context->getGlobalInterface() : nullptr;
    auto* registry = global ? static_cast<mfw::ComponentRegistry*>(
                                  global->ObtainInterface(mfw::ComponentRegistry::IFNAME(), 0, nullptr))
                            : nullptr;
    if (registry && !registry->lookupComponent(CPIPluginInterface::NAME()))
        registry->registerComponent(CPIPluginInterface::NAME(), this);
}

mfw::CpiPluginHandlerInterface* CpiLibrary::handlerFor(const std::string& instance, const std::string& cpuType) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!factory_) return nullptr;
    if (!created_) {
        interface_.reset(factory_->create());
        created_ = true;
    }
    return interface_ ? interface_->GetHandler(instance.c_str(), cpuType.c_str()) : nullptr;
}

void CpiLibrary::release(mfw::CpiPluginHandlerInterface* handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handler && interface_) interface_->ReleaseHandler(handler);
}

} // namespace qev
