// The PMU snapshot interface: per counter group a request input and an acknowledge output in a
// four-phase handshake. A rising request captures the group's counters at once (as a write of
// SMMU_PMCG_CAPR.CAPTURE would); the acknowledge follows the request later, from the
// component's work. While its unit is held in reset a handshake traces requests but neither
// captures nor acknowledges, and an asserted acknowledge drops on reset entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gen/signal_protocols.h"
#include "smmu/trace_classes.h"
#include "tlu170/port_row.h"
#include "tlu170/product_configuration.h"

namespace smmuv3 {

class pmusnapshot_tracer_t {
public:
    static constexpr uint32_t kNoPin = 0xFFFFFFFFu;
    // Group 0 is the TCU's, group n + 1 TBU n's; `capture` captures a group's counters, `wake`
    // has `acknowledge` run for the group later.
    // `publish` publishes a TBU's port as "<array>[n]" when it is made.
    using publish_t = std::function<void(const char* array, Quorvel_Top_NMS::Signal_93& port, unsigned n)>;
    pmusnapshot_tracer_t(unsigned ports, std::function<void(uint32_t)> capture, std::function<void(uint32_t)> wake,
                   publish_t publish);

    // The request inputs are bound here. The owner publishes the TCU's pair; the TBUs' ports are
    // published through `publish`, those of live TBUs at once, the others on first use.
    Quorvel_Top_NMS::Signal_93 tcu_req, tcu_ack;
    TLU170::port_row_t<Quorvel_Top_NMS::Signal_93> tbu_req, tbu_ack;

    // The acknowledge follows the group's request, unless the group is in reset or already there.
    void acknowledge_pmusnapshot(uint32_t group);
    // A unit's reset input changed (group 0 the TCU).
    void set_pmusnapshot_reset(uint32_t group, bool in_reset);
    // The start of the simulation: every acknowledge low, and raised again where a request is.
    void start();

    // The three trace sources: "smmu_pmusnapshot_req", "smmu_pmusnapshot_ack" and
    // "ArchMsg.Warning.smmu_pmusnapshot".
    class pmusnapshot_req_t : public SMMU::table_trace_t<void(uint32_t, uint32_t, bool)> {
        using table_trace_t::table_trace_t;
    };
    class pmusnapshot_ack_t : public SMMU::table_trace_t<void(uint32_t, uint32_t, bool)> {
        using table_trace_t::table_trace_t;
    };
    class pmusnapshot_warning_t
        : public SMMU::table_trace_t<void(uint32_t, uint32_t, trace_fixed_length_string<200>)> {
        using table_trace_t::table_trace_t;
    };
    pmusnapshot_req_t& request_trace() { return *req_trace_; }
    pmusnapshot_ack_t& acknowledge_trace() { return *ack_trace_; }
    pmusnapshot_warning_t& warning_trace() { return *warning_trace_; }

    // Levels as 0, 1, or 2 before the first change.
    struct pmusnapshot_handshake {
        uint32_t group, pin;
        uint8_t request = 2, ack = 2, in_reset = 2;
        Quorvel_Top_NMS::Signal_93* ack_port;
    };
    const pmusnapshot_handshake* handshake(uint32_t group) const { return group < shakes_.size() ? &shakes_[group] : nullptr; }

private:
    // A handshake of group `pmcg` named `name` (with "[pin]" unless pin is kNoPin), its request
    // bound to on_pmusnapshot_req.
    void make_pmusnapshot_handshake(Quorvel_Top_NMS::Signal_93& request, Quorvel_Top_NMS::Signal_93& acknowledge,
                                    const std::string& name, uint32_t pmcg, uint32_t pin);
    void on_pmusnapshot_req(pmusnapshot_handshake& h, bool r);
    void on_unexpected_pmusnapshot_req(unsigned n, bool r);
    void trace_pmusnapshot_ack(const pmusnapshot_handshake& h, bool level);
    void drive_ack(pmusnapshot_handshake& h, uint8_t level);

    std::function<void(uint32_t)> capture_, wake_;
    std::vector<pmusnapshot_handshake> shakes_;  // by group
    uint8_t unexpected_[TLU170::kMaxPorts];    // last level on a request input of a TBU that is not there
    // The group field's value names, then the three rows.
    std::vector<std::string> names_;
    std::vector<SMMU::value_name_t> pairs_;
    SMMU::value_list_t groups_{};
    SMMU::trace_field_row_t req_fields_[3], ack_fields_[3], warning_fields_[3];
    SMMU::trace_source_row_t req_row_{}, ack_row_{}, warning_row_{};
    std::unique_ptr<pmusnapshot_req_t> req_trace_;
    std::unique_ptr<pmusnapshot_ack_t> ack_trace_;
    std::unique_ptr<pmusnapshot_warning_t> warning_trace_;
};

} // namespace smmuv3

namespace TLU170 {
// The unit of `ports` TBUs and the TCU; `capture` and `wake` carry the component.
std::unique_ptr<smmuv3::pmusnapshot_tracer_t> build_pmusnapshot_unit(unsigned ports,
                                                                     std::function<void(uint32_t)> capture,
                                                                     std::function<void(uint32_t)> wake,
                                                                     smmuv3::pmusnapshot_tracer_t::publish_t publish);
} // namespace TLU170
