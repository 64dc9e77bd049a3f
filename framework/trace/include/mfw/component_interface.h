// Lookup of one interface of one named component through an interface registry.
#pragma once

#include <cstdint>

#include "vrtapi/ca_interface.h"

namespace mfw {

// Obtains "mfw.ComponentRegistry" (revision 0) from registry, looks the component
// up by name and obtains ifName at minRev from it. Null on failure; then, when
// errorText is given, it receives the fixed text of the failed step (unchanged on
// success). revOut is passed to the component's ObtainInterface.
vrtapi::CAInterface* obtainComponentInterface(vrtapi::CAInterface* registry, const char* componentName,
                                              const char* ifName, uint32_t minRev, uint32_t* revOut = nullptr,
                                              const char** errorText = nullptr);

// Typed form: T names its interface through T::IFNAME().
template <class T>
T* obtainComponentInterface(vrtapi::CAInterface* registry, const char* componentName, uint32_t minRev = 0,
                            uint32_t* revOut = nullptr, const char** errorText = nullptr) {
    return static_cast<T*>(obtainComponentInterface(registry, componentName, T::IFNAME(), minRev, revOut, errorText));
}

} // namespace mfw
