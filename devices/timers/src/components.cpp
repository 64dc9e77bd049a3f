// Shell wiring shared by the component types of this family, and the factory registrations.
#include "timers/components.h"

#include <stdexcept>

#include "gen/component_factory.h"

namespace timers {

// A refused connection throws, so a wiring mistake ends construction instead of leaving a port
// unconnected.
void connectPorts(mfw::Port& a, mfw::Port& b) {
    if (!a.connectTo(b)) throw std::logic_error("timers: a port of the component could not be connected");
}

// A null child and an unknown port name end in the same exception, so the reference returned is
// usable without a check.
mfw::Port& childPort(mfw::ComponentBase* child, const std::string& name) {
    mfw::Port* p = child ? child->lookupPort(name) : nullptr;
    if (!p) throw std::logic_error("timers: child has no port '" + name + "'");
    return *p;
}

} // namespace timers

using namespace Quorvel_Top_NMS;

GEN_COMPONENT_FACTORY(CounterModule, Component__CounterModule);
GEN_COMPONENT_FACTORY(KT208_Timer, Component__KT208_Timer);
GEN_COMPONENT_FACTORY(KR103_RTC, Component__KR103_RTC);
GEN_COMPONENT_FACTORY(KW209_Watchdog, Component__KW209_Watchdog);
GEN_COMPONENT_FACTORY(MemoryMappedGenericTimer, Component__MemoryMappedGenericTimer);
GEN_COMPONENT_FACTORY(MemoryMappedGenericWatchdog, Component__MemoryMappedGenericWatchdog);
GEN_COMPONENT_FACTORY(Doru_SCP_MHU, Component__Doru_SCP_MHU);

namespace timers {
// The body is empty: a call to it is enough for a linker to take this object file, with the
// registrations above, from a static library.
void linkModels() {}
} // namespace timers
