// The component registry ("mfw.ComponentRegistry"): named, process-wide
// pseudo-components whose interfaces plugins and framework code obtain by name.
#pragma once

#include <cstdint>

#include "vrtapi/ca_interface.h"

namespace mfw {

class ComponentRegistryVisitor {
public:
    virtual ~ComponentRegistryVisitor() = default;
    virtual void visit(const char* name, vrtapi::CAInterface* component) = 0;
};

class ComponentRegistry : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "mfw.ComponentRegistry"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~ComponentRegistry() override = default;

    // The registered component, enabled or not; null for a null or unknown name.
    virtual vrtapi::CAInterface* lookupComponent(const char* name) = 0;
    // Creates or replaces the entry: enabled, reference count 0. Ignored when
    // name or component is null.
    virtual void registerComponent(const char* name, vrtapi::CAInterface* component) = 0;
    virtual void unregisterComponent(const char* name) = 0;
    // Every enabled entry, in name order.
    virtual void forEachComponent(ComponentRegistryVisitor* visitor) = 0;
    // The entry stays and lookupComponent still finds it.
    virtual void disableComponent(const char* name) = 0;
    // Adds delta to the entry's count and returns the new count; 0 for a null or unknown name.
    virtual int32_t addComponentReference(const char* name, int32_t delta) = 0;

    // The plugin manager's names for the same operations.
    vrtapi::CAInterface* getComponent(const char* name) { return lookupComponent(name); }
    void visitComponents(ComponentRegistryVisitor* visitor) { forEachComponent(visitor); }
    int32_t adjustCounter(const char* name, int32_t delta) { return addComponentReference(name, delta); }
    // The remote connection plugin's name for the lookup.
    vrtapi::CAInterface* FindComponent(const char* name) { return lookupComponent(name); }
};

} // namespace mfw
