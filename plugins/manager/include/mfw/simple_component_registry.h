// The component registry of a simulation: component names to their root
// interfaces, offered as "mfw.ComponentRegistry".
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "mfw/component_registry.h"

namespace mfw {

class SimpleComponentRegistry : public ComponentRegistry {
public:
    // parentRegistry (not owned, may be null) answers ObtainInterface in place of
    // the registry; in the engine it is the global interface registry, which holds
    // "mfw.ComponentRegistry" pointing back here.
    explicit SimpleComponentRegistry(vrtapi::CAInterface* parentRegistry = nullptr);
    // Frees the entries, never the components.
    ~SimpleComponentRegistry() override;

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    vrtapi::CAInterface* lookupComponent(const char* name) override;
    void registerComponent(const char* name, vrtapi::CAInterface* component) override;
    void unregisterComponent(const char* name) override;
    void forEachComponent(ComponentRegistryVisitor* visitor) override;
    void disableComponent(const char* name) override;
    int32_t addComponentReference(const char* name, int32_t delta) override;

    void setParentRegistry(vrtapi::CAInterface* parentRegistry) { parentRegistry_ = parentRegistry; }
    vrtapi::CAInterface* parentRegistry() const { return parentRegistry_; }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        bool enabled = true;
        int32_t references = 0;
        vrtapi::CAInterface* component = nullptr;
    };

    vrtapi::CAInterface* parentRegistry_;
    std::map<std::string, Entry> entries_; // std::string compares byte by byte
};

} // namespace mfw
