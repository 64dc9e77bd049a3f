// Both ends of a system coherency interface link. The slave side keeps one link state per upstream
// port and checks every request and reset edge against a fixed transition table; it drives its
// owner (the component that routes snoops and DVM messages) through sci_slave_if and sends its
// answers as deferred calls on the owner's allocator. The master side follows the slave's answers.
#pragma once

#include "mfw/trace_source.h"
#include "pv/system_coherency.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <vector>

namespace SystemCoherency {

enum coherency_state_t : uint32_t {
    coherency_disabled = 0,   // outside the domain
    coherency_connect = 1,    // entry asked for, not yet confirmed
    coherency_enabled = 2,    // inside the domain
    coherency_disconnect = 3, // exit under way
};

namespace sci_effect {
// What a link change did to one kind of traffic for the port; 10 and above: the slave does not
// act on the link for that traffic.
enum effect_t : uint32_t {
    routed = 0,
    not_routed = 1,
    ignored_as_not_managed_by_sci = 10,
    ignored_as_acchannelen_disables_channel = 11,
    ignored_as_ControlOverrideRegister_disables_sci = 12,
    ignored_as_ControlOverrideRegister_disables_snoops = 13,
    ignored_as_ControlOverrideRegister_disables_dvm = 14,
};
} // namespace sci_effect

enum transition_reason_t : uint32_t {
    master_requests_enter_coherency_domain = 0,
    master_requests_leave_coherency_domain = 1,
    master_went_into_reset = 2,
    slave_went_into_reset = 3,
    slave_came_out_of_reset = 4,
};

// Names as the texts print them; "<unknown>" otherwise.
const char* stateName(uint32_t state);
const char* reasonName(uint32_t reason);
const char* effectName(uint32_t effect);

// What the slave ports object needs of the component that owns it.
class sci_slave_if : public origin_info_if {
public:
    // Start (coherent) or stop routing snoops and DVM messages to the upstream system on `port`,
    // write both effects and, once routing is in place, call complete_all_transitions; or write
    // values of 10 or more for both and return without that call.
    virtual void set_port_coherency(unsigned port, bool coherent, sci_effect::effect_t* effect_on_snoops,
                                    sci_effect::effect_t* effect_on_dvm) = 0;
    virtual trace_source_details::default_allocator* get_deferred_allocator() = 0;
    // Where protocol violations are written.
    virtual std::ostream* get_report_stream() = 0;
};

// Link states, indexed by [row][state]: low 16 bits the new state; 0x10000 or 0x40000 illegal now;
// 0x20000 make the change and record a reset problem.
extern const uint32_t link_transition_table[7][4];

class system_coherency_slave_ports_t {
public:
    struct sci_reset_signal_trace_t : trace_source_t<void(unsigned int, bool, bool, unsigned char)> {
        void defineFields() override;
    };
    struct sci_link_state_trace_t
        : trace_source_t<void(unsigned int, coherency_state_t, coherency_state_t, sci_effect::effect_t,
                              sci_effect::effect_t)> {
        void defineFields() override;
    };
    struct sci_upstream_action_trace_t : trace_source_t<void(unsigned int, upstream_action_t, coherency_state_t)> {
        void defineFields() override;
    };
    struct reset_problem_trace_t : trace_source_t<void(trace_fixed_length_string<4096>)> {
        void defineFields() override;
    };
    struct sci_downstream_action_trace_t : trace_source_t<void(unsigned int, downstream_action_t)> {
        void defineFields() override;
    };
    struct sci_downstream_action_origin_trace_t
        : trace_source_t<void(trace_fixed_length_string<50>, trace_fixed_length_string<1024>)> {
        void defineFields() override;
    };

    struct slave_port_record_t {
        std::unique_ptr<pv::SystemCoherencyInterfacePort> port;
        coherency_state_t link_state = coherency_disabled;
        bool master_in_reset = false;
        std::unique_ptr<std::ostringstream> origin_text; // who caused the last recorded reset problem
        bool reset_problem = false;
        // Until the owner first writes them the port is taken as outside the domain.
        sci_effect::effect_t effect_on_snoops = sci_effect::not_routed;
        sci_effect::effect_t effect_on_dvm = sci_effect::not_routed;
    };

    // Completions asked for while a link change runs; the outermost set completes them.
    class pending_completion_set_t {
    public:
        // Becomes the active set when none is.
        explicit pending_completion_set_t(system_coherency_slave_ports_t& owner);
        ~pending_completion_set_t();
        pending_completion_set_t(const pending_completion_set_t&) = delete;
        pending_completion_set_t& operator=(const pending_completion_set_t&) = delete;
        void add(unsigned index);
        void finish();
        uint32_t size() const { return count_; }

    private:
        unsigned take();
        uint32_t count_ = 0;
        unsigned inline_[32];
        std::vector<unsigned> overflow_;
        system_coherency_slave_ports_t& ports_;
    };

    system_coherency_slave_ports_t();
    ~system_coherency_slave_ports_t();
    system_coherency_slave_ports_t(const system_coherency_slave_ports_t&) = delete;
    system_coherency_slave_ports_t& operator=(const system_coherency_slave_ports_t&) = delete;

    // Once, during the owner's construction.
    void configure(sci_slave_if* owner, unsigned port_count);
    void slave_reset_asserted() { set_slave_reset(true); }
    void slave_reset_released() { set_slave_reset(false); }
    // Completes every waiting link change; answers the number of ports.
    unsigned complete_all_transitions();
    void report_reset_problems();
    void print_link_states(std::ostream& os, uint32_t mask) const;
    // The implementation of port i's "doDownstreamAction".
    bool handle_downstream_action(unsigned port, const DownstreamAction& action);
    void set_master_reset(unsigned port, bool in_reset, origin_info_if* origin);

    unsigned port_count() const { return unsigned(ports_.size()); }
    pv::SystemCoherencyInterfacePort& port(unsigned i) { return *ports_.at(i).port; }
    const slave_port_record_t& record(unsigned i) const { return ports_.at(i); }
    bool slave_in_reset() const { return slave_in_reset_; }
    bool reset_problem_pending() const { return reset_problem_pending_; }

    // In the order the object holds them.
    sci_reset_signal_trace_t sci_reset_signal;
    sci_link_state_trace_t sci_link_state;
    sci_upstream_action_trace_t sci_upstream_action;
    reset_problem_trace_t reset_problem;
    sci_downstream_action_trace_t sci_downstream_action;
    sci_downstream_action_origin_trace_t sci_downstream_action_origin;

private:
    struct FlushScope;
    void request_domain_change(unsigned port, bool enter, origin_info_if* origin);
    void set_slave_reset(bool in_reset);
    void change_link_state(unsigned port, unsigned row, origin_info_if* origin, transition_reason_t reason);
    void complete_transition(unsigned port);
    void apply_completion(unsigned port);
    void send_domain_result(unsigned port, bool entered);
    void deliver_domain_result(unsigned port, bool entered);
    void deliver_slave_reset();
    std::ostream& begin_violation_report(unsigned port, origin_info_if* origin);
    void unbind_all();

    std::vector<slave_port_record_t> ports_;
    bool slave_in_reset_ = false;
    sci_slave_if* owner_ = nullptr;
    bool reset_problem_pending_ = false;
    pending_completion_set_t* active_pending_set = nullptr;
};

// A master end of a link: holds the port, sends what its wishes and reset edges call for and follows
// the slave's answers.
class system_coherency_master_port_t {
public:
    system_coherency_master_port_t();

    pv::SystemCoherencyInterfacePort port;
    origin_info_if* origin = nullptr; // set by the component that holds the object
    coherency_state_t link_state = coherency_disabled;
    bool in_reset = false;
    bool wants_coherency = false;

    void assert_reset();
    void release_reset();
    void request_enter();
    void request_leave();
    void reconcile();
    bool handle_upstream_action(const UpstreamAction& action);

private:
    void send(downstream_action_t type);
};

} // namespace SystemCoherency
