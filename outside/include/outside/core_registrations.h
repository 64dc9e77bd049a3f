// The component types of the outside core library, registered by type name at static
// initialisation (the platform links this library whole).
#pragma once

#include <string>
#include <vector>

namespace vp_outside {
// The type names this library registers.
std::vector<std::string> registeredCoreTypes();
} // namespace vp_outside
