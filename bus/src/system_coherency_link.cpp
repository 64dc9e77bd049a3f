/*
 * Runs both ends of a handshake by which a master joins or leaves a slave's coherency domain.
 * Downstream actions enter through handle_downstream_action; change_link_state looks up the next
 * state in link_transition_table and tells the owner. The states connect and disconnect last until
 * a completion moves them to enabled or disabled in apply_completion, which sends the answer
 * upstream. Completions asked for during a change are collected in the active pending set and
 * applied when it finishes. The master port keeps its own link state and wish, and reconcile
 * requests the next step when they differ.
 */
#include "pv/system_coherency_link.h"

#include <exception>
#include <iomanip>
#include <iostream>

namespace SystemCoherency {

namespace {
using Indexed = mfw::IndexedBehaviour<bool(const DownstreamAction&)>;

// The index is the link state number, which also selects the column of link_transition_table.
const char* const kStates[] = {"coherency_disabled", "coherency_connect", "coherency_enabled",
                               "coherency_disconnect"};
const char* const kReasons[] = {"master_requests_enter_coherency_domain", "master_requests_leave_coherency_domain",
                                "master_went_into_reset", "slave_went_into_reset", "slave_came_out_of_reset"};
const std::pair<uint32_t, const char*> kEffects[] = {
    {sci_effect::routed, "routed"},
    {sci_effect::not_routed, "not_routed"},
    {sci_effect::ignored_as_not_managed_by_sci, "ignored_as_not_managed_by_sci"},
    {sci_effect::ignored_as_acchannelen_disables_channel, "ignored_as_acchannelen_disables_channel"},
    {sci_effect::ignored_as_ControlOverrideRegister_disables_sci, "ignored_as_ControlOverrideRegister_disables_sci"},
    {sci_effect::ignored_as_ControlOverrideRegister_disables_snoops,
     "ignored_as_ControlOverrideRegister_disables_snoops"},
    {sci_effect::ignored_as_ControlOverrideRegister_disables_dvm, "ignored_as_ControlOverrideRegister_disables_dvm"},
};

TraceEnumDescription withStates(const char* text) {
    TraceEnumDescription d(text);
    for (uint32_t s = 0; s < 4; ++s) d.addValue(s, kStates[s]);
    return d;
}
TraceEnumDescription withEffects(const char* text) {
    TraceEnumDescription d(text);
    for (const auto& e : kEffects) d.addValue(e.first, e.second);
    return d;
}
constexpr uint32_t kUnsigned = RZO::v1::FIELD_UNSIGNED, kBool = RZO::v1::FIELD_BOOL, kString = RZO::v1::FIELD_STRING;
// Flags above the low 16 bits of a table entry. Either of the two illegal bits rejects the
// transition, so 0x10000 and 0x50000 act alike.
constexpr uint32_t kIllegal = 0x10000 | 0x40000, kResetProblem = 0x20000;
} // namespace

const char* stateName(uint32_t state) { return state < 4 ? kStates[state] : "<unknown>"; }
const char* reasonName(uint32_t reason) { return reason < 5 ? kReasons[reason] : "<unknown>"; }
const char* effectName(uint32_t effect) {
    for (const auto& e : kEffects)
        if (e.first == effect) return e.second;
    return "<unknown>";
}

// Rows are events, columns the current state in the order of kStates, and the low 16 bits hold the
// next state. Row 3 with an enabled link (column 2) holds 0x20003: move to state 3, disconnect,
// and note a reset problem. Callers pass the row as a literal number, so reordering the rows means
// changing them too.
const uint32_t link_transition_table[7][4] = {
    {0, 1, 0x50000, 0x50000},             // slave came out of reset
    {0, 1, 1, 0},                         // slave went into reset
    {0, 0, 0x50000, 0x50000},             // master went into reset, slave in reset
    {0, 0x20000, 0x20003, 0x20003},       // master went into reset, slave out of reset
    {0x10000, 0, 0x50000, 0x50000},       // master asks to leave, slave in reset
    {0x10000, 0x10000, 3, 0x10000},       // master asks to leave, slave out of reset
    {1, 0x10000, 0x10000, 0x10000},       // master asks to enter
};

// --- trace sources

void system_coherency_slave_ports_t::sci_reset_signal_trace_t::defineFields() {
    defaultNameAndDescription("sci_reset_signal", "The reset signals of the master and slave");
    addField("upstream_port_index", "The upstream port index.", kUnsigned, 4);
    addField("master_in_reset", "The master is in reset.", kBool, 1);
    addField("slave_in_reset", "The slave is in reset.", kBool, 1);
    addField("why",
             TraceEnumDescription("Why this trace event was generated")
                 .addValue(0, "master_changed_reset")
                 .addValue(1, "slave_changed_reset"),
             kUnsigned, 1);
}

// One handshake fires this twice: on the request, for instance disabled to connect, and on the
// completion, connect to enabled.
void system_coherency_slave_ports_t::sci_link_state_trace_t::defineFields() {
    defaultNameAndDescription("sci_link_state", "The state of the System Coherency Interface link between a master "
                                                "and a slave has been re-evaluated due to an event.");
    addField("upstream_port_index", "The upstream port index.", kUnsigned, 4);
    addField("old_link_state", withStates("The state of the link"), kUnsigned, 4);
    addField("new_link_state", withStates("The new state of the link"), kUnsigned, 4);
    addField("effect_on_snoops", withEffects("The effect of the change on snoops being sent to the port"), kUnsigned, 4);
    addField("effect_on_dvm", withEffects("The effect of the change on DVM messages being sent to the port"), kUnsigned,
             4);
}

void system_coherency_slave_ports_t::sci_upstream_action_trace_t::defineFields() {
    defaultNameAndDescription("sci_upstream_action", "An upstream action has been sent.");
    addField("upstream_port_index", "The upstream port index.", kUnsigned, 4);
    addField("action",
             TraceEnumDescription("The action")
                 .addValue(no_upstream_action, "no_upstream_action")
                 .addValue(slave_signal_reset_rising_edge, "slave_signal_reset_rising_edge")
                 .addValue(slave_signal_reset_falling_edge, "slave_signal_reset_falling_edge")
                 .addValue(entered_coherency_domain, "entered_coherency_domain")
                 .addValue(left_coherency_domain, "left_coherency_domain"),
             kUnsigned, 4);
    addField("end_link_state", withStates("The link state that this will become"), kUnsigned, 4);
}

void system_coherency_slave_ports_t::reset_problem_trace_t::defineFields() {
    defaultNameAndDescription("ArchMsg.Error.sci_reset",
                              "An error occurred in the System Coherency Protocol between two ports.");
    addField("why", "Why the problem occurred.", kString, 0, 4096);
}

void system_coherency_slave_ports_t::sci_downstream_action_trace_t::defineFields() {
    defaultNameAndDescription("sci_downstream_action", "A System Coherency Action was received on the specified port.");
    addField("upstream_port_index", "The upstream port index that received the SCI action.", kUnsigned, 4);
    // No name for 0; 3 and 4 are named unlike the enumerators.
    addField("action",
             TraceEnumDescription("The action to perform")
                 .addValue(1, "enter_coherency_domain")
                 .addValue(2, "leave_coherency_domain")
                 .addValue(3, "master-signal-reset-rising")
                 .addValue(4, "master-signal-reset-falling"),
             kUnsigned, 4);
}

void system_coherency_slave_ports_t::sci_downstream_action_origin_trace_t::defineFields() {
    defaultNameAndDescription("sci_downstream_action.origin",
                              "This is a description of the origin and why the action was sent if available");
    addField("originator", "The originator's hierarchical name.", kString, 0, 50);
    addField("description", "The description of what the originator was doing at the time.", kString, 0, 1024);
}

// --- pending completions

system_coherency_slave_ports_t::pending_completion_set_t::pending_completion_set_t(system_coherency_slave_ports_t& owner)
    : ports_(owner) {
    // The outermost set becomes the active one. A set created while another is active stays
    // passive, and its finish leaves the work to the outer one.
    if (!ports_.active_pending_set) ports_.active_pending_set = this;
}

// Adding an index twice has no effect. The first 32 indices go into the inline array and later
// ones into the overflow vector; count_ covers both.
void system_coherency_slave_ports_t::pending_completion_set_t::add(unsigned index) {
    for (uint32_t k = 0; k < count_ && k < 32; ++k)
        if (inline_[k] == index) return;
    for (unsigned v : overflow_)
        if (v == index) return;
    if (count_ < 32)
        inline_[count_] = index;
    else
        overflow_.push_back(index);
    ++count_;
}

// A set left by an exception must not stay active.
system_coherency_slave_ports_t::pending_completion_set_t::~pending_completion_set_t() {
    if (ports_.active_pending_set == this) ports_.active_pending_set = nullptr;
}

// Needs count_ above zero. With 33 entries the overflow gives up its last one, and the next call
// reads inline_[31].
unsigned system_coherency_slave_ports_t::pending_completion_set_t::take() {
    unsigned v;
    if (count_ > 32) {
        v = overflow_.back();
        overflow_.pop_back();
    } else {
        v = inline_[count_ - 1];
    }
    --count_;
    return v;
}

void system_coherency_slave_ports_t::pending_completion_set_t::finish() {
    if (ports_.active_pending_set != this) {
        count_ = 0;
        overflow_.clear();
        return;
    }
    // Cleared before draining, so that a completion requested from within apply_completion is not
    // added to the set being emptied.
    ports_.active_pending_set = nullptr;
    // Last in, first out; a set that became active meanwhile takes over what is left.
    while (count_) {
        unsigned i = take();
        if (ports_.active_pending_set)
            ports_.active_pending_set->add(i);
        else
            ports_.apply_completion(i);
    }
}

// Flushes the owner's allocator when the step returns, also when it leaves by an exception.
struct system_coherency_slave_ports_t::FlushScope {
    explicit FlushScope(sci_slave_if* owner) : allocator(owner ? owner->get_deferred_allocator() : nullptr) {}
    // Declared noexcept(false) so that an exception from flush can reach the caller. While another
    // exception is unwinding the stack, a second one would end the program, so it is swallowed
    // there.
    ~FlushScope() noexcept(false) {
        if (!allocator) return;
        if (std::uncaught_exceptions() > 0) {
            try {
                allocator->flush();
            } catch (...) {
            }
            return;
        }
        allocator->flush();
    }
    trace_source_details::default_allocator* allocator;
};


// --- the slave ports object

system_coherency_slave_ports_t::system_coherency_slave_ports_t() { configure(nullptr, 0); }

system_coherency_slave_ports_t::~system_coherency_slave_ports_t() { unbind_all(); }

// The Indexed is built from the same index, object and method as in configure, to match the
// binding to be removed. This has to happen while the port still exists.
void system_coherency_slave_ports_t::unbind_all() {
    for (unsigned i = 0; i < ports_.size(); ++i) {
        slave_port_record_t& r = ports_[i];
        if (r.port) r.port->doDownstreamAction.unbindOwnedImplementation(
            Indexed(i, this, &system_coherency_slave_ports_t::handle_downstream_action));
        r.port.reset();
        r.origin_text.reset();
    }
    ports_.clear();
}

// Starts over with port_count fresh ports, disabled and out of reset, after removing the bindings
// of earlier ones. The owner may be null and is not deleted here.
void system_coherency_slave_ports_t::configure(sci_slave_if* owner, unsigned port_count) {
    unbind_all();
    owner_ = owner;
    slave_in_reset_ = false;
    reset_problem_pending_ = false;
    ports_.resize(port_count);
    for (slave_port_record_t& r : ports_) {
        r.port = std::make_unique<pv::SystemCoherencyInterfacePort>();
        r.link_state = coherency_disabled;
        r.master_in_reset = false;
        r.origin_text = std::make_unique<std::ostringstream>();
        r.reset_problem = false;
    }
    for (unsigned i = 0; i < port_count; ++i)
        ports_[i].port->doDownstreamAction.bindOwnedImplementation(
            new Indexed(i, this, &system_coherency_slave_ports_t::handle_downstream_action));
    active_pending_set = nullptr;
}

bool system_coherency_slave_ports_t::handle_downstream_action(unsigned i, const DownstreamAction& a) {
    sci_downstream_action.fire(i, downstream_action_t(a.type));
    if (a.origin && (sci_downstream_action_origin.isActive() || sci_downstream_action_origin.isBypassActive())) {
        std::ostringstream name, description;
        a.origin->print_name(name);
        a.origin->describe(description);
        sci_downstream_action_origin.fire(name.str().c_str(), description.str().c_str());
    }
    switch (a.type) {
    case no_downstream_action: return true;
    case enter_coherency_domain:
    case leave_coherency_domain: request_domain_change(i, a.type == enter_coherency_domain, a.origin); return true;
    case master_signal_reset_rising_edge: set_master_reset(i, true, a.origin); return true;
    case master_signal_reset_falling_edge: set_master_reset(i, false, a.origin); return true;
    default: return false;
    }
}

void system_coherency_slave_ports_t::set_master_reset(unsigned i, bool in_reset, origin_info_if* origin) {
    if (i >= ports_.size()) return;
    slave_port_record_t& r = ports_[i];
    // A repeated level is not an edge: it fires no trace and leaves the link alone.
    if (r.master_in_reset == in_reset) return;
    r.master_in_reset = in_reset;
    sci_reset_signal.fire(i, in_reset, slave_in_reset_, 0);
    // The falling edge leaves the link as it is; the next completion pass finishes it.
    if (!in_reset) return;
    FlushScope flush(owner_);
    // With the slave out of reset, row 3 turns an enabled link to disconnect. As master_in_reset
    // is already set, apply_completion holds the link there until the master has left reset.
    change_link_state(i, slave_in_reset_ ? 2 : 3, origin, master_went_into_reset);
}

// A request from a master in reset is reported and dropped, with the link unchanged. Enter uses
// row 6 whether or not the slave is in reset; if it is, the link waits in connect and can be
// completed once the slave comes out.
void system_coherency_slave_ports_t::request_domain_change(unsigned i, bool enter, origin_info_if* origin) {
    if (ports_[i].master_in_reset) {
        begin_violation_report(i, origin)
            << "Violation is that the master was in reset and sent a message to " << (enter ? "enter" : "leave")
            << " the \n"
            << "coherency domain.  Whilst in reset it should not send messages, it should\n"
            << "first send a message saying it came out of reset.  Whilst in reset it\n"
            << "should not be part of the coherency domain and so should send a request\n"
            << "to enter the coherency domain when it is out of reset." << std::endl;
        return;
    }
    FlushScope flush(owner_);
    if (enter)
        change_link_state(i, 6, origin, master_requests_enter_coherency_domain);
    else
        change_link_state(i, slave_in_reset_ ? 4 : 5, origin, master_requests_leave_coherency_domain);
}

void system_coherency_slave_ports_t::set_slave_reset(bool in_reset) {
    if (in_reset == slave_in_reset_) return;
    // Set before the loop because change_link_state and apply_completion both read it.
    slave_in_reset_ = in_reset;
    // Queued first, so that masters see the reset edge before any answer this call produces.
    if (trace_source_details::default_allocator* a = owner_ ? owner_->get_deferred_allocator() : nullptr)
        a->deferCall([this] { deliver_slave_reset(); });
    // A master reset from an illegal state is acceptable if the slave is reset too, so the
    // remembered problems are dropped unreported.
    if (in_reset && reset_problem_pending_) {
        reset_problem_pending_ = false;
        for (slave_port_record_t& r : ports_) r.reset_problem = false;
    }
    // While this set is the active one, no port is completed until the loop has moved them all. If
    // ports 0, 1 and 2 ask for completion, finish handles them as 2, 1, 0.
    pending_completion_set_t set(*this);
    for (unsigned i = 0; i < ports_.size(); ++i) {
        sci_reset_signal.fire(i, ports_[i].master_in_reset, slave_in_reset_, 1);
        change_link_state(i, in_reset ? 1 : 0, owner_, in_reset ? slave_went_into_reset : slave_came_out_of_reset);
    }
    set.finish();
}

// The row selects the event in link_transition_table. An illegal entry is reported and leaves the
// port's record as it was.
void system_coherency_slave_ports_t::change_link_state(unsigned i, unsigned row, origin_info_if* origin,
                                                       transition_reason_t reason) {
    slave_port_record_t& r = ports_[i];
    const uint32_t e = link_transition_table[row][r.link_state & 3];
    if (e & kIllegal) {
        begin_violation_report(i, origin) << "Asked to change state the link state to " << stateName(e & 0xFFFF)
                                          << " because:-\n"
                                          << "    " << reasonName(reason) << "\n"
                                          << "but such a transition is illegal at this time." << std::endl;
        return;
    }
    if (e & kResetProblem) {
        // The origin is written out now because report_reset_problems runs later and has just this
        // text to go by. str("") empties the old text and clear() resets the stream's error flags.
        r.origin_text->str("");
        r.origin_text->clear();
        if (origin) {
            origin->print_name(*r.origin_text);
            *r.origin_text << "\n";
            origin->describe(*r.origin_text);
        }
        r.reset_problem = true;
        reset_problem_pending_ = true;
    }
    const coherency_state_t old = r.link_state;
    r.link_state = coherency_state_t(e & 0xFFFF);
    // Opened before the owner is told: if the owner completes the port from inside
    // set_port_coherency, that waits until this change is traced. Otherwise connect to enabled
    // would be traced ahead of disabled to connect.
    pending_completion_set_t set(*this);
    // A link in disconnect counts as not coherent, so the owner hears of a leave when it is
    // requested, not when it completes.
    const bool coherent = !slave_in_reset_ && (r.link_state == coherency_connect || r.link_state == coherency_enabled);
    // Told for every legal entry, also when the state stays.
    if (owner_) owner_->set_port_coherency(i, coherent, &r.effect_on_snoops, &r.effect_on_dvm);
    sci_link_state.fire(i, old, r.link_state, r.effect_on_snoops, r.effect_on_dvm);
    set.finish();
    // Effects of 10 and 12 complete the transition at once; 10 and 9 leave it for a later call. If
    // the owner has already completed it, this attempt finds a settled link and does nothing.
    if (r.effect_on_snoops > 9 && r.effect_on_dvm > 9) complete_transition(i);
}

void system_coherency_slave_ports_t::complete_transition(unsigned i) {
    if (active_pending_set) {
        active_pending_set->add(i);
        return;
    }
    apply_completion(i);
}

// A link that is disabled or enabled matches neither case, so repeated completions change nothing.
// The index is checked because configure may have reduced the ports since it was collected.
void system_coherency_slave_ports_t::apply_completion(unsigned i) {
    if (i >= ports_.size()) return;
    slave_port_record_t& r = ports_[i];
    if (slave_in_reset_ || r.master_in_reset) return;
    if (r.link_state == coherency_connect) {
        // The state changes before the answer is sent, because without an allocator the master can
        // react inside send_domain_result. If it asks to leave at once, row 5 must see enabled;
        // its entry for connect is illegal.
        r.link_state = coherency_enabled;
        sci_link_state.fire(i, coherency_connect, coherency_enabled, r.effect_on_snoops, r.effect_on_dvm);
        send_domain_result(i, true);
    } else if (r.link_state == coherency_disconnect) {
        r.link_state = coherency_disabled;
        sci_link_state.fire(i, coherency_disconnect, coherency_disabled, r.effect_on_snoops, r.effect_on_dvm);
        send_domain_result(i, false);
    }
}

// Returns the number of ports visited, not the number that changed state.
unsigned system_coherency_slave_ports_t::complete_all_transitions() {
    for (unsigned i = 0; i < ports_.size(); ++i) complete_transition(i);
    return unsigned(ports_.size());
}

// The trace fires even if nobody is bound to the port. Delivery is deferred when the owner has an
// allocator and immediate otherwise.
void system_coherency_slave_ports_t::send_domain_result(unsigned i, bool entered) {
    slave_port_record_t& r = ports_[i];
    sci_upstream_action.fire(i, entered ? entered_coherency_domain : left_coherency_domain, r.link_state);
    if (r.port->doUpstreamAction.isUnbound()) return;
    if (trace_source_details::default_allocator* a = owner_ ? owner_->get_deferred_allocator() : nullptr)
        a->defer(this, &system_coherency_slave_ports_t::deliver_domain_result, i, entered);
    else
        deliver_domain_result(i, entered);
}

void system_coherency_slave_ports_t::deliver_domain_result(unsigned i, bool entered) {
    // Checked again because a deferred call may run after the port was removed or unbound.
    if (i >= ports_.size() || ports_[i].port->doUpstreamAction.isUnbound()) return;
    ports_[i].port->doUpstreamAction.invoke(
        UpstreamAction{owner_, entered ? entered_coherency_domain : left_coherency_domain});
}

void system_coherency_slave_ports_t::deliver_slave_reset() {
    for (unsigned i = 0; i < ports_.size(); ++i) {
        if (ports_[i].port->doUpstreamAction.isUnbound()) continue;
        ports_[i].port->doUpstreamAction.invoke(
            UpstreamAction{owner_, slave_in_reset_ ? slave_signal_reset_rising_edge : slave_signal_reset_falling_edge});
    }
}

// Writes the common head of a report and returns the stream, to which the caller appends the
// reason. The state shown is the one before the rejected event. Without an owner or a report
// stream the text goes to std::cerr.
std::ostream& system_coherency_slave_ports_t::begin_violation_report(unsigned i, origin_info_if* origin) {
    std::ostream* stream = owner_ ? owner_->get_report_stream() : nullptr;
    std::ostream& s = stream ? *stream : std::cerr;
    if (owner_) owner_->print_name(s);
    s << ": System Coherency Interface protocol violation\n"
      << "Master '";
    // An action may come without an origin: it has no name and no description.
    std::ostringstream text;
    bool described = false;
    if (origin) {
        origin->print_name(s);
        described = origin->describe(text);
    } else {
        s << "<unknown>";
    }
    if (described) {
        const std::string t = text.str();
        s << "' on upstream port " << std::to_string(i) << " describes itself as:-\n" << t;
        if (t.empty() || t.back() != '\n') s << "\n";
    } else {
        s << "' on upstream port " << std::to_string(i) << "\n";
    }
    const slave_port_record_t& r = ports_[i];
    s << "     slave_in_reset  : " << (slave_in_reset_ ? 1 : 0) << "\n"
      << "     master_in_reset : " << (r.master_in_reset ? 1 : 0) << "\n"
      << "     link state      : " << stateName(r.link_state) << "\n";
    return s;
}

// Joins the flagged ports into one trace event and clears their flags, so that a problem is
// reported once.
void system_coherency_slave_ports_t::report_reset_problems() {
    reset_problem_pending_ = false;
    std::ostringstream text;
    text << "The upstream SCI-managed system went into reset from a state that is illegal\n"
         << "unless the slave is also reset.  However, the slave has not gone into reset\n"
         << "and started processing other transactions.\n"
         << "This could deadlock in the hardware as snoops/DVM messages could be\n"
         << "outstanding in the upstream system that would never get a reply.\n"
         << "The affected upstream system(s) are:-\n";
    for (unsigned i = 0; i < ports_.size(); ++i) {
        slave_port_record_t& r = ports_[i];
        if (!r.reset_problem) continue;
        r.reset_problem = false;
        text << "Upstream port " << i << "\n";
        const std::string origin = r.origin_text->str();
        // An origin that printed neither name nor description leaves just the newline added in
        // change_link_state, which is skipped like an empty text.
        if (!origin.empty() && origin != "\n") text << origin << "\n";
    }
    reset_problem.fire(text.str().c_str());
}

void system_coherency_slave_ports_t::print_link_states(std::ostream& os, uint32_t mask) const {
    for (unsigned i = 0; i < ports_.size(); ++i) {
        // Mask bits repeat every 32 ports: 0x2 selects ports 1 and 33.
        if (!((mask >> (i % 32)) & 1)) continue;
        os << "    port " << std::setw(2) << std::to_string(i) << " : " << std::setw(20) << stateName(ports_[i].link_state);
        if (ports_[i].master_in_reset) os << " (master in reset)";
    }
}

// --- the master end

system_coherency_master_port_t::system_coherency_master_port_t() {
    port.doUpstreamAction.bindImplementation(this, &system_coherency_master_port_t::handle_upstream_action);
}

// If nothing is bound the action is dropped without an error. Callers update their state first,
// because an answer may arrive before invoke returns.
void system_coherency_master_port_t::send(downstream_action_t type) {
    if (!port.doDownstreamAction.isUnbound()) port.doDownstreamAction.invoke(DownstreamAction{origin, type});
}

// Matches row 3 of the slave's table: connect drops to disabled and enabled to disconnect.
// wants_coherency is kept, so a domain that was wanted is joined again after the reset.
void system_coherency_master_port_t::assert_reset() {
    in_reset = true;
    if (link_state == coherency_connect) link_state = coherency_disabled;
    if (link_state == coherency_enabled) link_state = coherency_disconnect;
    send(master_signal_reset_rising_edge);
}

void system_coherency_master_port_t::release_reset() {
    in_reset = false;
    send(master_signal_reset_falling_edge);
    // Tested again because the send may lead to a new reset before it returns.
    if (!in_reset) reconcile();
}

// Records the wish in any state, but sends only from disabled and out of reset; otherwise a later
// reconcile compares the wish with the link.
void system_coherency_master_port_t::request_enter() {
    wants_coherency = true;
    if (!in_reset && link_state == coherency_disabled) {
        // Set before sending: handle_upstream_action accepts entered_coherency_domain only in
        // connect, and that answer can arrive during the send.
        link_state = coherency_connect;
        send(enter_coherency_domain);
    }
}

// A leave asked for during connect waits: when entered_coherency_domain arrives, the link becomes
// enabled and reconcile sends the leave.
void system_coherency_master_port_t::request_leave() {
    wants_coherency = false;
    if (!in_reset && link_state == coherency_enabled) {
        link_state = coherency_disconnect;
        send(leave_coherency_domain);
    }
}

// Takes a step toward the wish from a settled state. In connect and disconnect a request is still
// unanswered, so nothing is sent until the answer moves the link on.
void system_coherency_master_port_t::reconcile() {
    if (in_reset) return;
    if (link_state == coherency_disabled && wants_coherency) {
        link_state = coherency_connect;
        send(enter_coherency_domain);
    } else if (link_state == coherency_enabled && !wants_coherency) {
        link_state = coherency_disconnect;
        send(leave_coherency_domain);
    }
}

bool system_coherency_master_port_t::handle_upstream_action(const UpstreamAction& a) {
    switch (a.type) {
    case no_upstream_action: return true;
    case slave_signal_reset_rising_edge:
        // Row 1 of the slave's table also moves enabled back to connect, so both ends then wait
        // for a fresh entered_coherency_domain.
        if (link_state == coherency_enabled) link_state = coherency_connect;
        reconcile();
        return true;
    // Nothing to do yet: a link in connect is completed on the slave's side, which then sends the
    // answer.
    case slave_signal_reset_falling_edge: return true;
    case entered_coherency_domain:
        // An answer overtaken by a reset is ignored, but still counts as handled.
        if (in_reset || link_state != coherency_connect) return true;
        link_state = coherency_enabled;
        reconcile();
        return true;
    case left_coherency_domain:
        if (link_state != coherency_disconnect) return true;
        // This also applies during reset; reconcile then returns at once, and release_reset calls
        // it again.
        link_state = coherency_disabled;
        reconcile();
        return true;
    default: return false;
    }
}

} // namespace SystemCoherency
