/*
 * Finds a named interface of a named component by going from the registry interface to the
 * ComponentRegistry, then to the component, then to the interface, and returns null at the first
 * step that fails.
 */
#include "mfw/component_interface.h"

#include "mfw/component_registry.h"

namespace mfw {

namespace {
// The text is a string literal that the caller must not free; errorText itself may be null.
vrtapi::CAInterface* fail(const char** errorText, const char* text) {
    if (errorText)
        *errorText = text;
    return nullptr;
}
} // namespace

vrtapi::CAInterface* obtainComponentInterface(vrtapi::CAInterface* registry, const char* componentName,
                                              const char* ifName, uint32_t minRev, uint32_t* revOut,
                                              const char** errorText) {
    if (!registry)
        return fail(errorText, "componentRegistryInterface pointer may not be NULL");
    if (!componentName)
        return fail(errorText, "componentName pointer may not be NULL");
    if (!ifName)
        return fail(errorText, "ifName pointer may not be NULL");
    auto* components =
        static_cast<ComponentRegistry*>(registry->ObtainInterface(ComponentRegistry::IFNAME(), 0, nullptr));
    if (!components)
        return fail(errorText, "ComponentRegistry interface not found");
    vrtapi::CAInterface* component = components->lookupComponent(componentName);
    if (!component)
        return fail(errorText, "component not found in component registry");
    // revOut is handed on only here, so earlier failures leave it unwritten; success leaves
    // errorText unwritten.
    vrtapi::CAInterface* iface = component->ObtainInterface(ifName, minRev, revOut);
    if (!iface)
        return fail(errorText, "interface not found");
    return iface;
}

} // namespace mfw
