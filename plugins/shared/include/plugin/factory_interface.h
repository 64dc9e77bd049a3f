// What every plugin factory answers: "PluginFactory0" up to revision 1 and "vrtapi.CAInterface"
// at revision 0, both the factory itself. (Needs vrtapi/ca_interface.h on the include path.)
#pragma once

#include <cstdint>
#include <cstring>

#include "vrtapi/ca_interface.h"

namespace plugin {

inline vrtapi::CAInterface* obtainFactoryInterface(vrtapi::CAInterface* factory, const char* name, uint32_t minRev,
                                                   uint32_t* revOut) {
    if (!name)
        return nullptr;
    uint32_t rev;
    if (!std::strcmp(name, "PluginFactory0") && minRev <= 1)
        rev = 1;
    else if (!std::strcmp(name, "vrtapi.CAInterface") && minRev == 0)
        rev = 0;
    else
        return nullptr;
    if (revOut)
        *revOut = rev;
    return factory;
}

} // namespace plugin
