/*
 * Runs a four-phase snapshot handshake for the TCU and each TBU: a request level arrives, the
 * group's counters are captured, and an acknowledge follows the request up and down. A request
 * change records the level and calls the owner's wake callback; the owner answers through
 * acknowledge_pmusnapshot, which drives the pin. Reset and start force the acknowledge low and
 * wake the owner again for a request still high. The handshakes share one vector indexed by group,
 * 0 for the TCU and n + 1 for TBU n, and in their level fields 2 means not yet known.
 */
#include "tlu170/pmu_snapshot.h"

#include <cstring>

namespace smmuv3 {

namespace {

const char* const kRequestText =
    "Take a snap shot of the PMU values as though SMMU_PMCG_CAPR.CAPTURE had been written.\n"
    "This is part of a four-phase handshake.\n";
const char* const kAcknowledgeText =
    "Acknowledge the pmusnapshot_req to indicate the snapshot has occurred.\n"
    "This is part of a four-phase handshake.\n";
const char* const kWarningText = "Something strange happened on the pmusnapshot_req/pmusnapshot_ack inteface.\n";
const char* const kPinText = "The pin index of the signal, or ~0u if not relevant.";

void drive(Quorvel_Top_NMS::Signal_93& s, bool level) {
    if (!s.setValue.isUnbound()) s.setValue.invokeA(level ? mfw::Signal::Set : mfw::Signal::Clear);
}

} // namespace

// An empty `publish` is allowed, but `capture` and `wake` are called untested, and an empty
// std::function would throw std::bad_function_call.
pmusnapshot_tracer_t::pmusnapshot_tracer_t(unsigned ports, std::function<void(uint32_t)> capture,
                               std::function<void(uint32_t)> wake, publish_t publish)
    : capture_(std::move(capture)), wake_(std::move(wake)) {
    if (ports > TLU170::kMaxPorts) ports = TLU170::kMaxPorts;
    std::memset(unexpected_, 2, sizeof unexpected_);
    shakes_.reserve(ports + 1);
    make_pmusnapshot_handshake(tcu_req, tcu_ack, "tcu_pmusnapshot", 0, kNoPin);
    // Making a request pin looks up tbu_ack[n], so both makers must be installed before the loop
    // below touches the first pin.
    tbu_req.setMaker([this, ports, publish](Quorvel_Top_NMS::Signal_93& p, unsigned n) {
        if (n < ports)
            make_pmusnapshot_handshake(p, tbu_ack[n], "tbu_pmusnapshot", n + 1, n);
        else
            p.setValue.bindFunction(
                [this, n](mfw::Signal::State s) { on_unexpected_pmusnapshot_req(n, s == mfw::Signal::Set); });
        if (publish) publish("tbu_pmusnapshot_req", p, n);
    });
    tbu_ack.setMaker([publish](Quorvel_Top_NMS::Signal_93& p, unsigned n) {
        if (publish) publish("tbu_pmusnapshot_ack", p, n);
    });
    // Ascending order keeps index and group equal: with 2 ports, group 0 is the TCU, group 1 is
    // TBU 0 and group 2 is TBU 1.
    for (unsigned n = 0; n < ports; ++n) tbu_req[n];
    // The pairs point into the strings of names_, so names_ must be complete here; later growth
    // could move the strings and leave the pointers dangling.
    for (std::size_t i = 0; i < names_.size(); ++i) pairs_.push_back({uint32_t(i), names_[i].c_str()});
    groups_ = SMMU::value_list_t{pairs_.data(), pairs_.size()};
    const SMMU::trace_field_row_t group{"pmcg_index", SMMU::field_kind::u32, "The PMCG index.", &groups_};
    const SMMU::trace_field_row_t level{"value", SMMU::field_kind::boolean, "The value of the signal."};
    req_fields_[0] = ack_fields_[0] = warning_fields_[0] = group;
    req_fields_[1] = ack_fields_[1] = {"pin_index", SMMU::field_kind::u32, kPinText};
    req_fields_[2] = ack_fields_[2] = level;
    warning_fields_[1] = {"pin_index", SMMU::field_kind::u32,
                          "If the PMCG index corresponds to an array of signals, this is\nthe index in the array, "
                          "or 0 otherwise."};
    warning_fields_[2] = {"warning", SMMU::field_kind::string, "The warning message.", nullptr, 200};
    req_row_ = SMMU::make_row("smmu_pmusnapshot_req", kRequestText, req_fields_);
    ack_row_ = SMMU::make_row("smmu_pmusnapshot_ack", kAcknowledgeText, ack_fields_);
    warning_row_ = SMMU::make_row("ArchMsg.Warning.smmu_pmusnapshot", kWarningText, warning_fields_);
    req_trace_.reset(new pmusnapshot_req_t(req_row_));
    ack_trace_.reset(new pmusnapshot_ack_t(ack_row_));
    warning_trace_.reset(new pmusnapshot_warning_t(warning_row_));
}

void pmusnapshot_tracer_t::make_pmusnapshot_handshake(Quorvel_Top_NMS::Signal_93& request,
                                                      Quorvel_Top_NMS::Signal_93& acknowledge,
                                                      const std::string& name, uint32_t pmcg, uint32_t pin) {
    // Handshakes are made in group order, so a group's index is its place.
    shakes_.push_back({pmcg, pin, 2, 2, 2, &acknowledge});
    names_.push_back(pin == kNoPin ? name : name + "[" + std::to_string(pin) + "]");
    request.setValue.bindFunction(
        [this, pmcg](mfw::Signal::State s) { on_pmusnapshot_req(shakes_[pmcg], s == mfw::Signal::Set); });
}

void pmusnapshot_tracer_t::trace_pmusnapshot_ack(const pmusnapshot_handshake& h, bool level) {
    if (ack_trace_->isActive()) ack_trace_->fire(h.group, h.pin, level);
}

// The new level is stored before the pin is driven, because the receiver may drop its request from
// inside that call. With ack already 1, request 0 differs and wakes the owner; with the old 0
// still stored, the falling phase would be lost.
void pmusnapshot_tracer_t::drive_ack(pmusnapshot_handshake& h, uint8_t level) {
    trace_pmusnapshot_ack(h, level == 1);
    h.ack = level;
    drive(*h.ack_port, level == 1);
}

// A repeated level is ignored, so one rising edge gives one capture. During reset the level is
// still recorded and traced, which lets the release find a pending request. The capture precedes
// the wake so that the acknowledge cannot overtake it.
void pmusnapshot_tracer_t::on_pmusnapshot_req(pmusnapshot_handshake& h, bool r) {
    const uint8_t level = r ? 1 : 0;
    if (level == h.request) return;
    h.request = level;
    if (req_trace_->isActive()) req_trace_->fire(h.group, h.pin, r);
    if (h.in_reset == 1) return;
    if (r) capture_(h.group);
    if (h.request != h.ack) wake_(h.group);
}

// The levels are compared again because the request may have changed since the wake: if it rose
// and fell while ack stayed 0, nothing is driven.
void pmusnapshot_tracer_t::acknowledge_pmusnapshot(uint32_t group) {
    if (group >= shakes_.size()) return;
    pmusnapshot_handshake& h = shakes_[group];
    if (h.in_reset == 1 || h.request == h.ack) return;
    drive_ack(h, h.request == 1 ? 1 : 0);
}

void pmusnapshot_tracer_t::set_pmusnapshot_reset(uint32_t group, bool in_reset) {
    if (group >= shakes_.size()) return;
    pmusnapshot_handshake& h = shakes_[group];
    const uint8_t level = in_reset ? 1 : 0;
    if (level == h.in_reset) return;
    h.in_reset = level;
    // Before start() the reset state is just recorded, and start() drives the first low level.
    if (h.ack == 2) return;  // never driven
    if (h.ack != 0) drive_ack(h, 0);
    // The group was reset with its unit: the acknowledge rises again without a capture.
    if (!in_reset && h.request == 1) wake_(h.group);
}

// If a group is still in reset, its wake here has no effect, and the release wakes it again
// because request is 1.
void pmusnapshot_tracer_t::start() {
    for (pmusnapshot_handshake& h : shakes_) {
        drive_ack(h, 0);
        if (h.request == 1) wake_(h.group);
    }
}

void pmusnapshot_tracer_t::on_unexpected_pmusnapshot_req(unsigned n, bool r) {
    const uint8_t level = r ? 1 : 0;
    // The first level on such a pin is taken as its idle state, so a warning needs a later change.
    if (unexpected_[n] != 2 && unexpected_[n] != level && warning_trace_->isActive()) {
        const std::string text =
            "Signal arrived at an interface tbu_pmusnapshot[" + std::to_string(n) + "] that should not exist?";
        warning_trace_->fire(kNoPin, n, text.substr(0, 199).c_str());
    }
    unexpected_[n] = level;
}

} // namespace smmuv3

namespace TLU170 {

std::unique_ptr<smmuv3::pmusnapshot_tracer_t> build_pmusnapshot_unit(unsigned ports,
                                                                     std::function<void(uint32_t)> capture,
                                                                     std::function<void(uint32_t)> wake,
                                                                     smmuv3::pmusnapshot_tracer_t::publish_t publish) {
    return std::unique_ptr<smmuv3::pmusnapshot_tracer_t>(
        new smmuv3::pmusnapshot_tracer_t(ports, std::move(capture), std::move(wake), std::move(publish)));
}

} // namespace TLU170
