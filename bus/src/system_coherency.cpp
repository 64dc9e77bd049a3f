/*
 * Turns the action codes of the coherency link into text for streams, and registers the two
 * behaviors of the interface port by name. The plain enum and the action struct print through the
 * same lookup, so their text is identical.
 */
#include "pv/system_coherency.h"

#include <ostream>

namespace SystemCoherency {

namespace {

// A value outside the enumerators falls to the default and prints an error marker, so a bad code
// shows up in the output instead of vanishing.
const char* downstreamName(uint32_t code) {
    switch (code) {
    case no_downstream_action: return "no_downstream_action";
    case enter_coherency_domain: return "enter_coherency_domain";
    case leave_coherency_domain: return "leave_coherency_domain";
    case master_signal_reset_rising_edge: return "master_signal_reset_rising_edge";
    case master_signal_reset_falling_edge: return "master_signal_reset_falling_edge";
    default: return "<ERROR:unknown-SystemCoherency::downstream_action_t>";
    }
}

const char* upstreamName(uint32_t code) {
    switch (code) {
    case no_upstream_action: return "no_upstream_action";
    case slave_signal_reset_rising_edge: return "slave_signal_reset_rising_edge";
    case slave_signal_reset_falling_edge: return "slave_signal_reset_falling_edge";
    case entered_coherency_domain: return "entered_coherency_domain";
    case left_coherency_domain: return "left_coherency_domain";
    default: return "<ERROR:unknown-SystemCoherency::upstream_action_t>";
    }
}

} // namespace

std::ostream& operator<<(std::ostream& os, downstream_action_t code) { return os << downstreamName(code); }
std::ostream& operator<<(std::ostream& os, upstream_action_t code) { return os << upstreamName(code); }
// Prints the type alone; the action's origin is left out.
std::ostream& operator<<(std::ostream& os, const DownstreamAction& action) { return os << downstreamName(action.type); }
std::ostream& operator<<(std::ostream& os, const UpstreamAction& action) { return os << upstreamName(action.type); }

} // namespace SystemCoherency

namespace pv {

SystemCoherencyInterfacePort::SystemCoherencyInterfacePort() {
    addBehavior("doDownstreamAction", doDownstreamAction);
    addBehavior("doUpstreamAction", doUpstreamAction);
}

} // namespace pv
