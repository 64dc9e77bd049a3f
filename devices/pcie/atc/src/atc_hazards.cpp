#include "atc/atc_hazards.h"

using SMMU::field_kind;
using SMMU::trace_field_row_t;

namespace {
const trace_field_row_t k_inv_wait[] = {
    {"atc_inv_id", field_kind::u64, "The ID of the ATC Invalidate transaction."},
};
const trace_field_row_t k_inv_woke[] = {
    {"atc_inv_id", field_kind::u64, "The ID of the ATC Invalidate transaction."},
    {"because_of_reset", field_kind::boolean, "The ATC Invalidate was killed because of reset."},
};
const SMMU::trace_source_row_t r_inv_wait = SMMU::make_row(
    "atc_inv_wait",
    "An ATC Invalidate has to wait before completing because of outstanding transactions\nthat are using the entry.",
    k_inv_wait);
const SMMU::trace_source_row_t r_inv_woke =
    SMMU::make_row("atc_inv_woke",
                   "An ATC Invalidate had to wait before completing because of outstanding transactions\nthat are "
                   "using the entry.  This is it waking up.",
                   k_inv_woke);

} // namespace

std::ostream& atc_print_invalidate_all(std::ostream& os) { return os << "Invalidate all"; }

atc_thing_being_hazarded_trace_t::atc_thing_being_hazarded_trace_t() : inv_wait(r_inv_wait), inv_woke(r_inv_woke) {}

void atc_thing_being_hazarded_trace_t::define_fields() {
    inv_wait.defineFields();
    inv_woke.defineFields();
}

std::ostream& atc_thing_being_hazarded_t::print(std::ostream& os) const { return atc_print_invalidate_all(os); }

void atc_thing_being_hazarded_t::on_hazards_dropped(bool because_of_reset) {
    killed_by_reset_ = because_of_reset;
    if (waiting_) {
        waiting_ = false;
        pool_->signal(waiter_);
    }
}

void atc_thing_being_hazarded_t::wait_until_unused(uint64_t inv_id, atc_thing_being_hazarded_trace_t& trace) {
    if (!is_hazarded())
        return;
    if (!waiter_)
        waiter_ = pool_->new_signal("invalidate hazard in atc");
    waiting_ = true;
    trace.inv_wait.fire(inv_id);
    // Woken only by the last drop, which clears `waiting_` first.
    while (waiting_)
        pool_->wait(waiter_);
    trace.inv_woke.fire(inv_id, killed_by_reset_);
}
