/*
 * Runs two register handshakes in which a written value is answered once the transactions of the
 * old value are finished with. generic_smmuen_t watches bit 0 of one register and copies it to an
 * acknowledge register; reg_with_Update_base_t lowers bit 31 of the register that was written. In
 * both, a change fires the write trace and calls update(), all_acknowledged stores the answer, and
 * acknowledged traces the end of an old set. set_up must run first, because it supplies the
 * storage pointers and trace names.
 */
#include "smmuv3/handshakes.h"

#include "smmu_registers.h"
#include "smmuv3/print_flags.h"

namespace smmuv3 {

namespace handshake_sources {
namespace {
using SMMU::field_kind;
using SMMU::make_row;
using SMMU::trace_field_row_t;
// The order of the rows is the order of the arguments in the matching fire calls.
const trace_field_row_t f_bool_write[] = {{"old_value", field_kind::boolean, "The old value of the register."},
                                          {"new_value", field_kind::boolean, "The new value of the register."}};
const trace_field_row_t f_bool_update[] = {{"new_value", field_kind::boolean, "The new value of the register."}};
const trace_field_row_t f_bool_old_set[] = {
    {"old_value", field_kind::boolean, "The old value of the set completing."},
    {"last", field_kind::boolean, "This is the last set completing."}};
const trace_field_row_t f_u32_write[] = {{"old_value", field_kind::u32, "The old value of the register."},
                                         {"new_value", field_kind::u32, "The new value of the register."}};
const trace_field_row_t f_u32_update[] = {{"new_value", field_kind::u32, "The new value of the register."}};
const trace_field_row_t f_u32_old_set[] = {{"old_value", field_kind::u32, "The old value of the set completing."},
                                           {"last", field_kind::boolean, "This is the last set completing."}};
} // namespace
// The names and descriptions are the register's; set_up gives them before registration.
const SMMU::trace_source_row_t smmuen_write = make_row("", "", f_bool_write);
const SMMU::trace_source_row_t smmuen_update = make_row("", "", f_bool_update);
const SMMU::trace_source_row_t smmuen_old_set = make_row("", "", f_bool_old_set);
const SMMU::trace_source_row_t update_write = make_row("", "", f_u32_write);
const SMMU::trace_source_row_t update_update = make_row("", "", f_u32_update);
const SMMU::trace_source_row_t update_old_set = make_row("", "", f_u32_old_set);
} // namespace handshake_sources

// ---- SMMUEN ----

generic_smmuen_t::generic_smmuen_t() = default;

// Keeps both storage pointers, so the registers must outlive this object. The names build the
// trace names: SMMU_CR0 gives SMMU_CR0_SMMUEN_write.
void generic_smmuen_t::set_up(const char* reg, const char* ack, register_storage_t* controlled,
                              register_storage_t* acknowledge) {
    controlled_ = controlled;
    ack_ = acknowledge;
    target_ = false;
    reg_ = reg;
    ack_name_ = ack;
    write_trace.setName(reg_ + "_SMMUEN_write");
    write_trace.setDescription("A write to " + reg_ + ".SMMUEN occurred.\n");
    update_trace.setName(ack_name_ + "_SMMUEN_update");
    update_trace.setDescription("The acknowledge to " + reg_ + ".SMMUEN was performed.\n");
    old_set_trace.setName(reg_ + "_SMMUEN_old_set_complete");
    old_set_trace.setDescription("A set of transactions associated with the old value of " + reg_ +
                                 ".SMMUEN completed.\n");
    // Defined now: the handshakes may fire before the host registers the sources.
    write_trace.defineFields();
    update_trace.defineFields();
    old_set_trace.defineFields();
}

void generic_smmuen_t::on_controlled_register_changed() {
    // Only bit 0 takes part: a write that changes other bits leaves it equal to target_ and ends
    // here without a trace.
    const bool now = controlled_->get() & 1;
    if (now == target_)
        return;
    write_trace.fire(target_, now);
    // A register write cannot get here while an old set is outstanding: the held bits keep SMMUEN.
    if (outstanding())
        return;
    // target_ has to hold the new value before update() runs, because all_acknowledged may be
    // reached from inside it and stores target_.
    const bool old = target_;
    target_ = now;
    update(old);
}

void generic_smmuen_t::reset_pair() {
    // A reset acknowledges the target the pair holds, pending change or not.
    reset();
    // Cleared only after reset(), whose acknowledge still needs the old target.
    target_ = false;
}

void generic_smmuen_t::all_acknowledged() {
    // Every acknowledge is heard, also the second report of one change (once from inside the
    // revoke, once at the end of the update): it finds the bit already there and stores nothing.
    const uint64_t v = ack_->get();
    // With a target of 1, 0x1C becomes 0x1D and the other bits stay. If bit 0 is preserved, the
    // register keeps its value whatever the target is.
    const uint64_t next = (ack_->preserved() & 1) ? v : ((v & ~uint64_t(1)) | (target_ ? 1 : 0));
    if (next != v)
        ack_->write(next);
    // Reports the bit that the acknowledge register really holds, which differs from target_ when
    // the bit is preserved.
    update_trace.fire((ack_->get() & 1) != 0);
}

std::ostream& generic_smmuen_t::print_value(std::ostream& os, bool has_value, uint64_t value) const {
    return os << reg_ << ".SMMUEN:" << (has_value ? value : (controlled_ ? controlled_->get() & 1 : 0));
}

void generic_smmuen_t::acknowledged(uint64_t value) { old_set_trace.fire(value != 0, sets_outstanding()); }

// ---- the Update flag ----

reg_with_Update_base_t::reg_with_Update_base_t() = default;

void reg_with_Update_base_t::set_up(const register_row_t& row, register_storage_t* storage,
                                    bool explain_unpredictable) {
    row_ = &row;
    storage_ = storage;
    explain_ = explain_unpredictable;
    name_ = row.name;
    data_changed_thunk_t t;
    t.mask = ~uint64_t(0);
    t.always = false;
    // The thunk holds a bare pointer to this object, so the object must neither move nor be
    // destroyed while the storage can still call it.
    t.context = this;
    t.fn = &reg_with_Update_base_t::value_changed;
    storage_->add_thunk(t);
    write_trace.setName(name_ + "_write");
    write_trace.setDescription("A write to " + name_ + " occurred.\n");
    update_trace.setName(name_ + "_update");
    update_trace.setDescription("The Update flag to " + name_ + " was lowered.\n");
    old_set_trace.setName(name_ + "_old_set_complete");
    old_set_trace.setDescription("A set of transactions associated with the old value of " + name_ +
                                 " completed.\n");
    write_trace.defineFields();
    update_trace.defineFields();
    old_set_trace.defineFields();
}

void reg_with_Update_base_t::value_changed(void* self, uint64_t old_value, uint64_t new_value) {
    static_cast<reg_with_Update_base_t*>(self)->on_value_changed(uint32_t(old_value), uint32_t(new_value));
}

void reg_with_Update_base_t::on_value_changed(uint32_t old_value, uint32_t new_value) {
    // Changes made while a reset runs are collapsed: only the first old value is kept, and
    // set_at_reset replays them as one change.
    if (resetting_) {
        if (!reset_changed_) {
            reset_changed_ = true;
            reset_from_ = old_value;
        }
        return;
    }
    write_trace.fire(old_value, new_value);
    // A clear bit 31 in the new value means that software did not ask for the update. The suppress
    // flag keeps the model's own writes from being reported as that mistake.
    if (explain_ && !suppress_update_warning && !(new_value >> 31) && warning_streams &&
        warning_streams->warnings_wanted()) {
        std::ostream& os = warning_streams->warning_stream();
        os << "A write to " << name_ << " occurred setting it to:-\n    ";
        print_register(os, *row_, new_value, current_print_flags());
        os << "\nbut the write should have set Update to 1.\nThe result is UNPREDICTABLE.\n";
        os.flush();
    }
    // Raised before update(), since all_acknowledged ignores calls while nothing is pending.
    pending_ = true;
    update(old_value);
}

void reg_with_Update_base_t::set_at_reset(uint32_t value, bool stored_by_reset) {
    suppress_update_warning = true;
    // The manager's reset acknowledges: an Update still pending is lowered, and heard, first.
    pending_ = true;
    reset();
    const bool reset_changed = reset_changed_;
    reset_changed_ = false;
    // Compares the first old value with the final one, so 0 to 5 and back to 0 during the reset is
    // not replayed.
    if (stored_by_reset && reset_changed && uint32_t(storage_->get()) != reset_from_)
        on_value_changed(reset_from_, uint32_t(storage_->get()));
    const uint64_t keep = storage_->preserved();
    // Preserved bits keep their stored value: keep 0xFF, stored 0x12345678 and value 0xABCD0000
    // give 0xABCD0078. Update is then lowered unless it is preserved itself, which leaves
    // 0x2BCD0078.
    storage_->write((storage_->get() & keep) | (value & ~keep));
    if (!(keep >> 31 & 1))
        storage_->write(storage_->get() & ~uint64_t(0x80000000u));
    suppress_update_warning = false;
}

void reg_with_Update_base_t::all_acknowledged() {
    if (!pending_)
        return;
    // Cleared before the write below, which re-enters on_value_changed and raises it again. A
    // nested call finds bit 31 already clear and returns, so the recursion ends there.
    pending_ = false;
    const uint32_t v = uint32_t(storage_->get());
    if (!(v >> 31) || (storage_->preserved() >> 31 & 1))
        return;
    // The lowering is itself a change: the write source sees it, and its update finds nothing to do.
    const bool suppressed = suppress_update_warning;
    // The earlier setting is put back instead of false, because set_at_reset may be relying on it
    // being true.
    suppress_update_warning = true;
    storage_->write(v & ~0x80000000u);
    suppress_update_warning = suppressed;
    update_trace.fire(uint32_t(storage_->get()));
}

std::ostream& reg_with_Update_base_t::print_value(std::ostream& os, bool has_value, uint64_t value) const {
    return print_register(os, *row_, has_value ? value : storage_->get(), current_print_flags());
}

void reg_with_Update_base_t::acknowledged(uint64_t value) { old_set_completed(uint32_t(value)); }

void reg_with_Update_base_t::old_set_completed(uint32_t old_value) { old_set_trace.fire(old_value, sets_outstanding()); }

} // namespace smmuv3
