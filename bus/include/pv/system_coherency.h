// The system coherency interface: the side channel over which an upstream master and the
// system cache agree whether the master is in the cache's coherency domain, and over which each
// side tells the other about its reset edges.
#pragma once

#include "mfw/port.h"

#include <cstdint>
#include <iosfwd>

namespace SystemCoherency {

// Who sent an action: its hierarchical name and, when it has one, a description of its state.
class origin_info_if {
public:
    virtual ~origin_info_if() = default;
    virtual std::ostream& print_name(std::ostream& os) = 0;
    virtual bool describe(std::ostream& os) = 0;
};

enum downstream_action_t : uint32_t {
    no_downstream_action = 0,
    enter_coherency_domain = 1,
    leave_coherency_domain = 2,
    master_signal_reset_rising_edge = 3,
    master_signal_reset_falling_edge = 4,
};

enum upstream_action_t : uint32_t {
    no_upstream_action = 0x10000,
    slave_signal_reset_rising_edge = 0x10001,
    slave_signal_reset_falling_edge = 0x10002,
    entered_coherency_domain = 0x10003,
    left_coherency_domain = 0x10004,
};

// Master to slave.
struct DownstreamAction {
    origin_info_if* origin = nullptr;
    uint32_t type = no_downstream_action;
};

// Slave to master.
struct UpstreamAction {
    origin_info_if* origin = nullptr;
    uint32_t type = no_upstream_action;
};

// The enumerator's name; an unknown code prints "<ERROR:unknown-...>". A record prints as its code.
std::ostream& operator<<(std::ostream& os, downstream_action_t code);
std::ostream& operator<<(std::ostream& os, upstream_action_t code);
std::ostream& operator<<(std::ostream& os, const DownstreamAction& action);
std::ostream& operator<<(std::ostream& os, const UpstreamAction& action);

} // namespace SystemCoherency

namespace pv {

// One port class serves both ends of a link: the master calls "doDownstreamAction", which the
// slave implements; the slave calls "doUpstreamAction", which the master implements.
class SystemCoherencyInterfacePort : public mfw::Port {
public:
    SystemCoherencyInterfacePort();
    // Declared in behaviour order, so that "doUpstreamAction" is torn down first.
    mfw::SlaveConnector<bool(const SystemCoherency::DownstreamAction&)> doDownstreamAction;
    mfw::MasterConnector<bool(const SystemCoherency::UpstreamAction&)> doUpstreamAction;
};

} // namespace pv
