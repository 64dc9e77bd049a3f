#include "mfw/analytics.h"

namespace mfw {

AnalyticsPort::AnalyticsPort() { addBehavior("track_data", track_data); }

AnalyticsPort::~AnalyticsPort() = default;

bool sendAnalyticsRecord(ComponentBase* component, const std::string& category, const std::string& name) {
    if (!component)
        return false;
    Port* receiver = component->lookupPort("$analytics");
    if (!receiver)
        return false;
    AnalyticsPort sender;
    if (!sender.connectTo(*receiver))
        return false;
    bool taken = false;
    if (!sender.track_data.isUnbound())
        taken = sender.track_data(category, name);
    sender.disconnectFrom(*receiver);
    return taken;
}

} // namespace mfw
