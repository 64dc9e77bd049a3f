// What the debug server offers a generated component that registers its own instance
// "component.<path>": the framework reaches the server only through this interface, which the
// server's "mfw.CAOnivInterface" answers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "vrtapi/ca_interface.h"

namespace vrtapi {

class ComponentInstanceMaker : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "mfw.ComponentInstanceMaker"; }
    // Registers an instance under `name` with the properties (all but "name"; "executesSoftware"
    // as the number `executesSoftware`). Null when the server has no connection or the name is
    // taken already; any other refusal throws. The handle is given back to releaseInstance.
    virtual void* createInstance(const std::string& name, const std::map<std::string, std::string>& properties,
                                 uint64_t executesSoftware) = 0;
    virtual void releaseInstance(void* instance) = 0;
    // Sets a number property of an instance it made; a refusal throws.
    virtual void setNumberProperty(void* instance, const std::string& name, uint64_t value) = 0;
};

} // namespace vrtapi
