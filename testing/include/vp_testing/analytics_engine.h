// The engine's end of the usage records, for tests of the components that send them: a component
// publishing "$analytics" as the engine does, keeping each (kind, name) it hears, and a test's own
// simulation context with it as the engine. Header only: the test already links the framework.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mfw/analytics.h"
#include "mfw/component.h"

namespace vp_testing {

struct AnalyticsEngine : mfw::ComponentWithPorts {
    AnalyticsEngine() : mfw::ComponentWithPorts("engine") {
        port.track_data.bindFunction([this](const std::string& kind, const std::string& name) {
            records.emplace_back(kind, name);
            return true;
        });
        publishPort("$analytics", &port);
    }
    mfw::AnalyticsPort port;
    std::vector<std::pair<std::string, std::string>> records;
};

template <class Context>
struct WithAnalyticsEngine : Context {
    AnalyticsEngine engine;
    mfw::ComponentBase* getSimulationEngine() override { return &engine; }
};

} // namespace vp_testing
