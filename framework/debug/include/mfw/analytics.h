// Usage records of component factories. They go only to the engine's
// "$analytics" port inside this process; nothing is sent off the host.
#pragma once

#include <string>

#include "mfw/component.h"
#include "mfw/port.h"

namespace mfw {

// The sending side of "$analytics": one behaviour "track_data"(category, name).
class AnalyticsPort : public Port {
public:
    AnalyticsPort();
    ~AnalyticsPort() override;
    SlaveConnector<bool(const std::string&, const std::string&)> track_data;
};

// Hands (category, name) to the component's published "$analytics" port through a
// temporary connection. False when there is no component, no such port, or the receiver
// declines.
bool sendAnalyticsRecord(ComponentBase* component, const std::string& category, const std::string& name);

} // namespace mfw
