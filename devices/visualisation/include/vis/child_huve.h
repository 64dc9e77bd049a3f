// The two debug-interface services the generated component code uses: a child's debug interface
// from a debug-interface map, and one parameter set by name through a debug interface. Both are
// stateless; nothing is reported, the result tells.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "gen/component_shell.h"

// The child's "vrtapi.HUVE2" interface entered under exactly `name`, or null (absent, no
// interface, or one that does not offer it). The caller is not used.
inline vrtapi::HUVE* getChildHUVEInterface(const mfw::ComponentBase* caller, const std::string& name,
                                           const std::map<std::string, vrtapi::CAInterface*>& map) {
    (void)caller;
    return gen::findChildHUVE(name, map);
}

// Sets parameter `name` to `value` (integers and booleans) or `text` (strings, cut at 1023
// characters; null is empty) through `huve`; true when it was set. False without an interface
// or for a name the interface does not know.
inline bool setHUVEStringParameter(vrtapi::HUVE* huve, const char* name, uint64_t value, const char* text) {
    return gen::setChildParameter(huve, name ? name : "", static_cast<int64_t>(value), text);
}
