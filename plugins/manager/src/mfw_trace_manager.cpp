#include "mfw/mfw_trace_manager.h"

#include <cstdio>

MFWTraceManager::MFWTraceManager(const std::map<std::string, vrtapi::CAInterface*>& components) {
    for (const auto& entry : components) {
        vrtapi::CAInterface* iface = entry.second;
        if (!iface)
            continue;
        if (auto* sub = static_cast<RZO::v1::SystemTraceInterface*>(iface->ObtainInterface("SystemTraceInterface1", 0, nullptr))) {
            const uint32_t n = sub->getComponentCount();
            for (uint32_t k = 0; k < n; ++k) {
                const char* p = sub->getComponentPath(k);
                const std::string path = (!p || !*p) ? entry.first : entry.first + "." + p;
                components_.emplace(path, sub->getComponentTrace(k));
            }
        } else if (auto* trace = static_cast<RZO::v1::ComponentTraceInterface*>(
                       iface->ObtainInterface("ComponentTraceInterface1", 2, nullptr))) {
            components_.emplace(entry.first, trace);
        } else if (!modelTrace_) {
            modelTrace_ = iface->ObtainInterface("ModelModelTraceInterface", 0, nullptr);
        }
    }
    for (auto it = components_.begin(); it != components_.end(); ++it)
        byIndex_.push_back(it);
    if (components.empty())
        return;
    firstComponent_ = components.begin()->second;
    if (firstComponent_)
        registry_ = static_cast<vrtapi::CAInterfaceRegistryIF*>(
            firstComponent_->ObtainInterface("vrtapi.CAInterfaceRegistry", 0, nullptr));
    if (!registry_)
        return; // keeps answering for itself
    registry_->enableRevisionDiagnostics("You need a newer release of the tool to work with this plugin.\n");
    registry_->registerInterface("SystemTraceInterface1", 0, this);
    registry_->registerInterface("vrtapi.HUVE2", 0, firstComponent_);
    if (modelTrace_)
        registry_->registerInterface("ModelModelTraceInterface", 0, modelTrace_);
}

MFWTraceManager::~MFWTraceManager() = default;

vrtapi::CAInterface* MFWTraceManager::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (registry_)
        return registry_->ObtainInterface(name, minRev, revOut);
    if (!name)
        return nullptr;
    const std::string n = name;
    if (n == "SystemTraceInterface1") {
        if (minRev != 0) {
            std::fprintf(stderr,
                         "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n"
                         "You need a newer release of the tool to work with this trace plugin.\n",
                         minRev, "SystemTraceInterface1", 0u);
            return nullptr;
        }
    } else if (n != "vrtapi.CAInterface" || minRev != 0) {
        return nullptr;
    }
    if (revOut)
        *revOut = 0;
    return this;
}

uint32_t MFWTraceManager::getComponentCount() { return static_cast<uint32_t>(byIndex_.size()); }

const char* MFWTraceManager::getComponentPath(uint32_t index) {
    return index < byIndex_.size() ? byIndex_[index]->first.c_str() : nullptr;
}

RZO::v1::ComponentTraceInterface* MFWTraceManager::getComponentTrace(uint32_t index) {
    return index < byIndex_.size() ? byIndex_[index]->second : nullptr;
}

RZO::v1::ComponentTraceInterface* MFWTraceManager::findComponentTrace(const char* path) {
    if (!path)
        return nullptr;
    auto it = components_.find(path);
    return it == components_.end() ? nullptr : it->second;
}
