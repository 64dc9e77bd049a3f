/*
 * Models a GERROR and GERRORN register pair, in which an error is active while its bit differs
 * between the two, along with a reason register. Raising an error toggles the GERROR bit; software
 * acknowledges it by toggling the same GERRORN bit, which reaches gerrorn_changed through a thunk
 * on that register cell. Trace sources, the observer and per-bit listeners hear of it from there.
 * attach must run before an error is raised or a register is reset or written, since that work
 * goes through the cell pointers it stores.
 */
#include "smmuv3/global_errors.h"

namespace smmuv3 {

namespace gerror_sources {
namespace {
using SMMU::field_kind;
using SMMU::make_row;
using SMMU::trace_field_row_t;
const SMMU::value_name_t which_names[] = {{8, "SFM_ERR"},          {7, "MSI_GERROR_ABT_ERR"},
                                          {5, "MSI_EVENTQ_ABT_ERR"}, {4, "MSI_CMDQ_ABT_ERR"},
                                          {2, "EVENTQ_ABT_ERR"},   {0, "CMDQ_ERR"},
                                          {6, "MSI_PRIQ_ABT_ERR"}, {3, "PRIQ_ABT_ERR"}};
} // namespace
// The count is written by hand and must follow the number of rows in which_names.
const SMMU::value_list_t which = {which_names, 8};
namespace {
// The order of these rows is the argument order of inverted_trace.fire in invert_gerror_bit.
const trace_field_row_t f_inverted[] = {
    {"new_gerror", field_kind::u32, "GERROR register value after any invertion."},
    {"gerrorn", field_kind::u32, "GERRORN register value."},
    {"which", field_kind::enum8, "Which bit was attempted to be inverted.", &which},
    {"already_different_to_gerrorn", field_kind::boolean,
     "True if the bit was already different to the corresponding bit in GERRORN and so it was not inverted."},
    {"interrupt_potentially_sent", field_kind::boolean,
     "An interrupt is potentially sent, depending on IRQEN. GERROR(N).MSI_GERROR_ABT_ERR does not send an "
     "interupt."}};
const trace_field_row_t f_ack[] = {{"which", field_kind::enum8, "Which GERROR was acknowledged.", &which}};
const trace_field_row_t f_bad_ack[] = {
    {"which", field_kind::enum8, "Which GERROR was acknowledge when there was no active error.", &which}};
} // namespace
const SMMU::trace_source_row_t gerror_inverted =
    make_row("gerror_inverted", "A GERROR bit was attempted to be inverted to record a fault.", f_inverted);
const SMMU::trace_source_row_t gerrorn_acknowledge =
    make_row("gerrorn_acknowledge", "A GERROR was acknowledged by SW.", f_ack);
const SMMU::trace_source_row_t warning_gerrorn_bad_acknowledge = make_row(
    "warning_gerrorn_bad_acknowledge",
    "A GERROR was acknowledged by SW in the GERRORN register that did not have an active error.\n"
    "The result is UNPREDICTABLE if this will generate an interrupt or not.",
    f_bad_ack);
} // namespace gerror_sources

gerror_t::gerror_t(bool non_secure) : non_secure_(non_secure) {
    // The sources carry the non-secure names by default, so only the secure instance renames them,
    // and it does so before the fields are defined.
    if (!non_secure) {
        inverted_trace.setName("s_gerror_inverted");
        acknowledge_trace.setName("s_gerrorn_acknowledge");
        bad_acknowledge_trace.setName("warning_s_gerrorn_bad_acknowledge");
    }
    // Defined now: errors may be raised before the host registers the sources.
    inverted_trace.defineFields();
    acknowledge_trace.defineFields();
    bad_acknowledge_trace.defineFields();
}

void gerror_t::attach(register_storage_t* gerror, register_storage_t* gerrorn, register_storage_t* reason) {
    gerror_ = gerror;
    gerrorn_ = gerrorn;
    reason_ = reason;
    data_changed_thunk_t t;
    t.mask = ~uint64_t(0);
    t.always = false;
    // The cell keeps this raw pointer, so the object must stay at its address for as long as the
    // cell can call the thunk.
    t.context = this;
    t.fn = [](void* ctx, uint64_t old_value, uint64_t new_value) {
        auto* g = static_cast<gerror_t*>(ctx);
        // A change made while held_ is set is not reported here; update_gerrorn reports the net
        // change later.
        if (!g->held_)
            g->gerrorn_changed(uint32_t(old_value), uint32_t(new_value));
    };
    gerrorn_->add_thunk(t);
}

// The secure registers sit 0x8000 above the non-secure ones: index 0 gives 0x60 or 0x8060. Indexes
// 0, 1 and 2 mean GERROR, GERRORN and the reason register, here and in name and notify.
uint32_t gerror_t::offset(unsigned which) const {
    static const uint32_t offsets[3] = {0x60, 0x64, 0x78};
    return offsets[which % 3] | (non_secure_ ? 0 : 0x8000);
}

const char* gerror_t::name(unsigned which) const {
    static const char* const names[2][3] = {{"SMMU_S_GERROR", "SMMU_S_GERRORN", "SMMU_S_GERROR_REASON"},
                                            {"SMMU_GERROR", "SMMU_GERRORN", "SMMU_GERROR_REASON"}};
    return names[non_secure_ ? 1 : 0][which % 3];
}

void gerror_t::notify(unsigned which, uint32_t value) {
    if (observer_)
        observer_->register_changed_u32(offset(which), value, name(which));
}

void gerror_t::reset() {
    // The old values are read before clearing because the observer hears only of registers that
    // were non-zero. All three cells are zero before the first notification.
    const uint32_t was[3] = {gerror(), gerrorn(), reason()};
    gerror_->set_silently(0);
    gerrorn_->set_silently(0);
    reason_->set_silently(0);
    for (unsigned i = 0; i < 3 && observer_; ++i)
        if (was[i])
            notify(i, 0);
}

void gerror_t::invert_gerror_bit(unsigned bit, unsigned with_reason) {
    if (bit > SFM_ERR)
        return;
    const uint32_t m = 1u << bit, e = gerror(), n = gerrorn();
    // The bits already differ, so the error is still waiting for its acknowledgement. Toggling
    // again would make it look inactive, so just the trace fires: no register changes and no
    // interrupt is requested.
    if ((e ^ n) & m) {
        if (inverted_trace.isActive())
            inverted_trace.fire(e, n, uint8_t(bit), true, false);
        return;
    }
    const uint32_t old_reason = reason();
    // The bit becomes the opposite of its GERRORN bit. For bit 2 with both registers 0, next is 4;
    // with both at 4, next is 0, which is again an active error.
    const uint32_t next = (e & ~m) | (~n & m);
    gerror_->set_silently(next);
    // Without a reason the bit is cleared, so a reason left from an earlier error with the same
    // number does not linger.
    reason_->set_silently(with_reason ? (old_reason | m) : (old_reason & ~m));
    if (inverted_trace.isActive())
        inverted_trace.fire(next, n, uint8_t(bit), false, bit != MSI_GERROR_ABT_ERR);
    if (next != e)
        notify(0, next);
    if (reason() != old_reason)
        notify(2, reason());
    // MSI_GERROR_ABT_ERR requests no interrupt. The request comes last, after the registers and
    // the observer are up to date.
    if (bit != MSI_GERROR_ABT_ERR && generator_)
        generator_->request_interrupt();
}

void gerror_t::write_gerrorn(uint32_t value) {
    const uint32_t old = gerrorn();
    // Software cannot toggle SFM_ERR through this path: its bit keeps the old value whatever is
    // written.
    gerrorn_->write((value & ~(1u << SFM_ERR)) | (old & (1u << SFM_ERR)));
}

// Ends a hold and reports the difference from held_value_ as one change. A bit toggled twice
// during the hold is not reported.
void gerror_t::update_gerrorn() {
    held_ = false;
    if (gerrorn() != held_value_)
        gerrorn_changed(held_value_, gerrorn());
}

void gerror_t::gerrorn_changed(uint32_t old_value, uint32_t new_value) {
    notify(1, new_value);
    const uint32_t toggled = old_value ^ new_value;
    static const unsigned order[] = {MSI_GERROR_ABT_ERR, MSI_EVENTQ_ABT_ERR, MSI_CMDQ_ABT_ERR, EVENTQ_ABT_ERR,
                                     CMDQ_ERR, MSI_PRIQ_ABT_ERR, PRIQ_ABT_ERR};
    const uint32_t e = gerror();
    // The secure instance stops after five entries, leaving out the two PRIQ errors, so those must
    // stay last in order.
    for (unsigned i = 0; i < (non_secure_ ? 7u : 5u); ++i) {
        const unsigned b = order[i];
        if (!((toggled >> b) & 1))
            continue;
        ack_gerror_if* l = listeners_[b];
        // The test uses the GERRORN value from before the write. With GERROR 4 and GERRORN going
        // from 0 to 4, bit 2 was active and is acknowledged; with GERROR 0 the same write is a bad
        // acknowledge.
        if (((e ^ old_value) >> b & 1) == 0) {
            // Nothing was active: the bit now reads as an active error that was never raised.
            if (bad_acknowledge_trace.isActive())
                bad_acknowledge_trace.fire(uint8_t(b));
            if (l)
                l->gerror_bad_acknowledge(non_secure_);
        } else {
            if (acknowledge_trace.isActive())
                acknowledge_trace.fire(uint8_t(b));
            if (l)
                l->gerror_acknowledged(non_secure_);
        }
    }
}

// Maps the kind of the aborted MSI to its error bit: kinds 0 and 1 to the event queue, 2 to PRIQ,
// 3 and 4 to the command queue, 5 and 6 to GERROR itself. Kinds from 7 up raise nothing.
void gerror_t::report_msi_abort(uint32_t kind) {
    static const int8_t bits[12] = {MSI_EVENTQ_ABT_ERR, MSI_EVENTQ_ABT_ERR, MSI_PRIQ_ABT_ERR,   MSI_CMDQ_ABT_ERR,
                                    MSI_CMDQ_ABT_ERR,   MSI_GERROR_ABT_ERR, MSI_GERROR_ABT_ERR, -1,
                                    -1,                 -1,                 -1,                 -1};
    if (kind < 12 && bits[kind] >= 0)
        invert_gerror_bit(unsigned(bits[kind]), 0);
}

} // namespace smmuv3
