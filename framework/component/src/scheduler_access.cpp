#include "mfw/scheduler_access.h"

#include "mfw/component_registry.h"
#include "mfw/simulation_context.h"
#include "vrtapi/ca_interface_registry.h"

#include <cstdio>

namespace mfw {

namespace {
using v1_scheduler::SchedulerInterfaceForComponents;

SchedulerInterfaceForComponents* lookup(SimulationContext* context, const char* caller, const char* instance,
                                        bool quiet) {
    const char* c = caller ? caller : "";
    const char* n = instance ? instance : "";
    auto fail = [&](const char* what) -> SchedulerInterfaceForComponents* {
        if (!quiet) {
            std::printf("Fatal internal error: %s(instance=%s): %s\n", c, n, what);
            std::fflush(stdout);
        }
        return nullptr;
    };
    if (!context) return fail("simulation context may not be NULL!");
    vrtapi::CAInterfaceRegistry* registry = context->getGlobalInterface();
    if (!registry) return fail("global interface registry not available!");
    auto* components =
        static_cast<ComponentRegistry*>(registry->ObtainInterface(ComponentRegistry::IFNAME(), 0, nullptr));
    if (!components) return fail("global component registry not available!");
    vrtapi::CAInterface* schedulerComponent = components->lookupComponent("scheduler");
    if (!schedulerComponent) return fail("global 'scheduler' component not available!");
    auto* s = static_cast<SchedulerInterfaceForComponents*>(
        schedulerComponent->ObtainInterface(SchedulerInterfaceForComponents::IFNAME(), 1, nullptr));
    if (!s) return fail("SchedulerInterfaceForComponents not available!");
    return s;
}
} // namespace

SchedulerInterfaceForComponents* obtainSchedulerInterface(SimulationContext* context, const char* caller,
                                                          const char* instanceName) {
    return lookup(context, caller, instanceName, false);
}

// Silent form for callers that only cache the result.
SchedulerInterfaceForComponents* lookupSchedulerInterfaceQuietly(SimulationContext* context) {
    return lookup(context, "", "", true);
}

ComponentWithSchedulerAccess::ComponentWithSchedulerAccess(const std::string& name, SimulationContext* context)
    : Component(name, context) {
    scheduler = obtainSchedulerInterface(context, "ComponentWithSchedulerAccess::ComponentWithSchedulerAccess",
                                         getName().c_str());
}

uint64_t ComponentWithSchedulerAccess::getCurrentSimTime() const {
    return scheduler ? scheduler->getCurrentSimulatedTime() : 0;
}

} // namespace mfw
