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

namespace TLU170 {

class pmu_snapshot_t {
public:
    static constexpr uint32_t kNoPin = 0xFFFFFFFFu;
    // Group 0 is the TCU's, group n + 1 TBU n's; `capture` captures a group's counters, `wake`
    // has `acknowledge` run for the group later.
    // `publish` publishes a TBU's port as "<array>[n]" when it is made.
    using publish_t = std::function<void(const char* array, Quorvel_Top_NMS::Signal_93& port, unsigned n)>;
    pmu_snapshot_t(unsigned ports, std::function<void(uint32_t)> capture, std::function<void(uint32_t)> wake,
                   publish_t publish);

    // The request inputs are bound here. The owner publishes the TCU's pair; the TBUs' ports are
    // published through `publish`, those of live TBUs at once, the others on first use.
    Quorvel_Top_NMS::Signal_93 tcu_req, tcu_ack;
    port_row_t<Quorvel_Top_NMS::Signal_93> tbu_req, tbu_ack;

    // The acknowledge follows the group's request, unless the group is in reset or already there.
    void acknowledge(uint32_t group);
    // A unit's reset input changed (group 0 the TCU).
    void set_reset(uint32_t group, bool in_reset);
    // The start of the simulation: every acknowledge low, and raised again where a request is.
    void start();

    SMMU::table_trace_t<void(uint32_t, uint32_t, bool)>& request_trace() { return *req_trace_; }
    SMMU::table_trace_t<void(uint32_t, uint32_t, bool)>& acknowledge_trace() { return *ack_trace_; }
    SMMU::table_trace_t<void(uint32_t, uint32_t, trace_fixed_length_string<200>)>& warning_trace() {
        return *warning_trace_;
    }

    // Levels as 0, 1, or 2 before the first change.
    struct handshake_t {
        uint32_t group, pin;
        uint8_t request = 2, ack = 2, in_reset = 2;
        Quorvel_Top_NMS::Signal_93* ack_port;
    };
    const handshake_t* handshake(uint32_t group) const { return group < shakes_.size() ? &shakes_[group] : nullptr; }

private:
    void request_changed(handshake_t& h, bool r);
    void unexpected_request(unsigned n, bool r);
    void drive_ack(handshake_t& h, uint8_t level);

    std::function<void(uint32_t)> capture_, wake_;
    std::vector<handshake_t> shakes_;  // by group
    uint8_t unexpected_[kMaxPorts];    // last level on a request input of a TBU that is not there
    // The group field's value names, then the three rows.
    std::vector<std::string> names_;
    std::vector<SMMU::value_name_t> pairs_;
    SMMU::value_list_t groups_{};
    SMMU::trace_field_row_t req_fields_[3], ack_fields_[3], warning_fields_[3];
    SMMU::trace_source_row_t req_row_{}, ack_row_{}, warning_row_{};
    std::unique_ptr<SMMU::table_trace_t<void(uint32_t, uint32_t, bool)>> req_trace_, ack_trace_;
    std::unique_ptr<SMMU::table_trace_t<void(uint32_t, uint32_t, trace_fixed_length_string<200>)>> warning_trace_;
};

} // namespace TLU170
