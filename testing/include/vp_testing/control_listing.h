// What a trace plugin finds of a component through the component's control port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mfw/component.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"

namespace vp_testing {

// The trace interface of the debug map entry of `component`; null when there is none.
inline RZO::v1::ComponentTraceInterface* traceInterface(mfw::MFWControlProtocol& control, const std::string& component) {
    mfw::Component::HUVEMap map;
    control.populateHUVEMap(map, "");
    auto it = map.find(component);
    if (it == map.end() || !it->second)
        return nullptr;
    return static_cast<RZO::v1::ComponentTraceInterface*>(
        it->second->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 2, nullptr));
}

// The names of the trace sources that entry offers, in its order; empty when there is none.
inline std::vector<std::string> traceSourceNames(mfw::MFWControlProtocol& control, const std::string& component) {
    std::vector<std::string> names;
    RZO::v1::ComponentTraceInterface* t = traceInterface(control, component);
    for (uint32_t i = 0; t && i < t->getNumOfTraceSources(); ++i)
        names.push_back(t->getTraceSource(i)->getName());
    return names;
}

} // namespace vp_testing
