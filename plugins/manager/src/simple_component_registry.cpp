#include "mfw/simple_component_registry.h"

#include <cstring>
#include <utility>
#include <vector>

namespace mfw {

SimpleComponentRegistry::SimpleComponentRegistry(vrtapi::CAInterface* parentRegistry)
    : parentRegistry_(parentRegistry) {}

SimpleComponentRegistry::~SimpleComponentRegistry() = default;

vrtapi::CAInterface* SimpleComponentRegistry::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name)
        return nullptr;
    if (parentRegistry_)
        return parentRegistry_->ObtainInterface(name, minRev, revOut);
    if (minRev != 0)
        return nullptr;
    if (std::strcmp(name, "vrtapi.CAInterface") != 0 && std::strcmp(name, IFNAME()) != 0)
        return nullptr;
    if (revOut)
        *revOut = 0;
    return this;
}

vrtapi::CAInterface* SimpleComponentRegistry::lookupComponent(const char* name) {
    if (!name)
        return nullptr;
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.component;
}

void SimpleComponentRegistry::registerComponent(const char* name, vrtapi::CAInterface* component) {
    if (!name || !component)
        return;
    Entry& entry = entries_[name];
    entry.enabled = true;
    entry.references = 0;
    entry.component = component;
}

void SimpleComponentRegistry::unregisterComponent(const char* name) {
    if (name)
        entries_.erase(name);
}

void SimpleComponentRegistry::forEachComponent(ComponentRegistryVisitor* visitor) {
    if (!visitor)
        return;
    // A visitor may register or unregister entries; walk a snapshot so the walk
    // never follows a removed node.
    std::vector<std::pair<std::string, vrtapi::CAInterface*>> enabled;
    for (const auto& [name, entry] : entries_)
        if (entry.enabled)
            enabled.emplace_back(name, entry.component);
    for (const auto& [name, component] : enabled)
        visitor->visit(name.c_str(), component);
}

void SimpleComponentRegistry::disableComponent(const char* name) {
    if (!name)
        return;
    auto it = entries_.find(name);
    if (it != entries_.end())
        it->second.enabled = false;
}

int32_t SimpleComponentRegistry::addComponentReference(const char* name, int32_t delta) {
    if (!name)
        return 0;
    auto it = entries_.find(name);
    if (it == entries_.end())
        return 0;
    // Wraps instead of overflowing (undefined for signed arithmetic).
    it->second.references =
        static_cast<int32_t>(static_cast<uint32_t>(it->second.references) + static_cast<uint32_t>(delta));
    return it->second.references;
}

} // namespace mfw
