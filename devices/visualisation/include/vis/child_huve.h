// The two debug-interface services the generated component code uses: a child's debug interface
// from a debug-interface map (getChildHUVEInterface, with the component base), and one parameter
// set by name through a debug interface. Both are stateless; nothing is reported, the result
// tells.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "gen/component_shell.h"

// Sets parameter `name` to `value` (integers and booleans) or `text` (strings, cut at 1023
// characters; null is empty) through `huve`; true when it was set. False without an interface
// or for a name the interface does not know.
inline bool setHUVEStringParameter(vrtapi::HUVE* huve, const char* name, uint64_t value, const char* text) {
    return gen::setChildParameter(huve, name ? name : "", static_cast<int64_t>(value), text);
}
