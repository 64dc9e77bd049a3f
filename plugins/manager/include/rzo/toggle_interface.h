// Switching a trace plugin instance's tracing on and off at run time
// ("ToggleRZOInterface" revision 0). A plugin registers it in the component
// registry under a name of its own (stepscribe: "ToggleRZOInterfaceStepscribe"),
// where any component may find it. Operation order is shared with the plugins.
#pragma once

#include <cstdint>

#include "vrtapi/ca_interface.h"

namespace ToggleInterface {

class ToggleRZOInterface : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "ToggleRZOInterface"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~ToggleRZOInterface() override = default;
    virtual void enableTracing() = 0;
    virtual void disableTracing() = 0;
};

} // namespace ToggleInterface
