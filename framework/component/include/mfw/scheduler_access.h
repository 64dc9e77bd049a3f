// Access to the simulation's scheduler ("mfw.SchedulerInterfaceForComponents",
// revision 1, answered by the global component "scheduler"), the base class of
// the framework's scheduler-using components and their factory template.
#pragma once

#include "mfw/component.h"
#include "mfw/factory.h"
#include "mfw/v1_scheduler.h"

#include <string>

namespace mfw {

class SimulationContext;

// Looks the scheduler up through the context's global interface registry and the
// component registry. Each failing step prints one "Fatal internal error: ..." line
// on standard output and yields null; nothing stops.
v1_scheduler::SchedulerInterfaceForComponents* obtainSchedulerInterface(SimulationContext* context,
                                                                        const char* caller,
                                                                        const char* instanceName);

class ComponentWithSchedulerAccess : public Component {
public:
    ComponentWithSchedulerAccess(const std::string& name, SimulationContext* context);
    ~ComponentWithSchedulerAccess() override = default;

    v1_scheduler::SchedulerInterfaceForComponents* getScheduler() const { return scheduler; }
    // Scheduler time units; 0 without a scheduler.
    uint64_t getCurrentSimTime() const;

protected:
    v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr; // not owned
};

// Factory of a framework component built as T(name, context); no description, no parameters.
template <class T>
class SchedulerComponentFactory0 : public BasicComponentFactory {
public:
    static ComponentFactory* create() { return new SchedulerComponentFactory0<T>(); }
    void release() override { delete this; }
    ComponentBase* instantiate(const std::string& name, SimulationContext* context, const Params&) override {
        return new T(name, context);
    }
};

} // namespace mfw
