// Helpers shared by this family and the factory registrations.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "clocks/clock_controls.h"
#include "clocks/control_devices.h"
#include "clocks/scheduler_threads.h"
#include "gen/component_factory.h"

namespace clocks {

// Fractions are cut off, not rounded: 1999.9 gives 1999, while 0.5, negative values and NaN give
// 0. The upper bound is 2^64, the first double past the range of uint64_t; converting it would be
// undefined behaviour, so the result saturates instead.
uint64_t wholeHertz(double hz) {
    if (!(hz >= 1.0)) return 0; // also NaN
    if (hz >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(hz);
}

// The component constructors wire themselves through this, so a refused connection aborts
// construction instead of leaving a port unconnected unnoticed.
void connectPorts(mfw::Port& a, mfw::Port& b) {
    if (!a.connectTo(b)) throw std::logic_error("clocks: a port of the component could not be connected");
}

// A negative index asks for a plain port; zero or more asks for that element of a port array. A
// null child ends in the same exception as an unknown name, so callers need no check of their own.
mfw::Port& childPort(mfw::ComponentBase* child, const std::string& name, int index) {
    mfw::Port* p = nullptr;
    if (child) p = index < 0 ? child->lookupPort(name) : child->lookupPortArrayElement(name, index);
    if (!p) throw std::logic_error("clocks: child has no port '" + name + "'");
    return *p;
}

// Does nothing when called, but a reference to it makes the linker take this object file, and the
// registrations below with it, out of a static library.
void linkModels() {}

} // namespace clocks

using namespace Quorvel_Top_NMS;

GEN_COMPONENT_FACTORY(ClockGate, Component__ClockGate);
GEN_COMPONENT_FACTORY(ClockSelector, Component__ClockSelector);
GEN_COMPONENT_FACTORY(ScalableClockControl, Component__ScalableClockControl);
GEN_COMPONENT_FACTORY(ClusterClockControl, Component__ClusterClockControl);
GEN_COMPONENT_FACTORY(SwitchedClockControl, Component__SwitchedClockControl);
GEN_COMPONENT_FACTORY(PLLControl, Component__PLLControl);
GEN_COMPONENT_FACTORY(Basal1_PLLControl, Component__Basal1_PLLControl);
GEN_COMPONENT_FACTORY(FrequencyProbe, Component__FrequencyProbe);
GEN_COMPONENT_FACTORY(SchedulerThread, Component__SchedulerThread);
GEN_COMPONENT_FACTORY(SchedulerThreadEvent, Component__SchedulerThreadEvent);
GEN_COMPONENT_FACTORY(ClockTimerThread64, Component__ClockTimerThread64);
GEN_COMPONENT_FACTORY(ClockTimerThread, Component__ClockTimerThread);
GEN_COMPONENT_FACTORY(PLOVK_Watchdog, Component__PLOVK_Watchdog);
GEN_COMPONENT_FACTORY(Vanda2_Timer, Component__Vanda2_Timer);
GEN_COMPONENT_FACTORY(Vanda4_System_Time_Synchronization_Control,
                      Component__Vanda4_System_Time_Synchronization_Control);
GEN_COMPONENT_FACTORY(Vanda4_SecurityControlUnit, Component__Vanda4_SecurityControlUnit);
GEN_COMPONENT_FACTORY(Temperature, Component__Temperature);
