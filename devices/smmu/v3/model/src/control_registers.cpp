/*
 * Carries out what writes to the SMMU's control registers cause: acknowledging enables, switching
 * queues, deriving the attributes of queue accesses and warning about doubtful settings. set_up
 * binds the helpers to register storage and must run before the rest. A reset is bracketed by
 * before_register_reset and after_register_reset, and resetting_ mutes the attribute recomputation
 * in between. Afterwards react passes each reaction to its handler, which reads the current
 * register values afresh. Non-secure and secure registers take parallel paths throughout, with
 * index 0 or true for non-secure.
 */
#include "smmuv3/control_registers.h"

#include "smmu_registers.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/legality.h"
#include "smmuv3/model_support.h"
#include "smmuv3/print_flags.h"

namespace smmuv3 {

using namespace v3;

namespace {
bool bit(uint64_t v, unsigned b) { return ((v >> b) & 1) != 0; }
} // namespace

control_registers_t::control_registers_t(smmuv3_arch_model_t& model) : model_(model) {}

uint64_t control_registers_t::get(std::size_t row) const { return model_.registers().get(row); }
// Hands out the storage itself, so writes made through it can set off the thunks attached to that
// row; get only reads the value.
register_storage_t& control_registers_t::storage(std::size_t row) { return model_.registers().bank().storage(row); }

void control_registers_t::set_up() {
    // smmuen_handshake_update relies on this order: slot 0 is the non-secure pair, slot 1 the
    // secure one.
    smmuen_[0].set_up("SMMU_CR0", "SMMU_CR0ACK", &storage(kSMMU_CR0), &storage(kSMMU_CR0ACK));
    smmuen_[1].set_up("SMMU_S_CR0", "SMMU_S_CR0ACK", &storage(kSMMU_S_CR0), &storage(kSMMU_S_CR0ACK));
    // The order has to match the enumerators that index update_, such as gbpa and s_gbpa, as the
    // loop pairs the two by position.
    static const std::size_t rows[update_regs] = {kSMMU_GBPA,  kSMMU_S_GBPA,    kSMMU_GMPAM,
                                                  kSMMU_S_GMPAM, kSMMU_GBPMPAM, kSMMU_S_GBPMPAM};
    const register_table_t& t = model_.registers().bank().table();
    for (unsigned i = 0; i < update_regs; ++i) {
        // Only the bypass attributes explain a write that left Update clear: the MPAM registers
        // get no warning streams.
        const bool bypass = i == gbpa || i == s_gbpa;
        update_[i].set_up(t.rows[rows[i]], &storage(rows[i]), bypass);
        if (bypass)
            update_[i].set_warnings(this);
    }
    // Reactions are connected last, after the enable pairs and Update registers have their
    // storage.
    model_.registers().set_reactions(this);
}

bool control_registers_t::warnings_wanted() {
    SMMU::streams_if* s = model_.streams();
    return s && s->warning_stream_active();
}
// There is no null check here, so call it only after warnings_wanted has returned true.
std::ostream& control_registers_t::warning_stream() { return model_.streams()->warning_stream(); }

// Raises the resetting flags before the register file stores its reset values, so those stores are
// not handled as software writes. after_register_reset has to follow, or the attribute thunks stay
// mute.
void control_registers_t::before_register_reset() {
    resetting_ = true;
    for (generic_smmuen_t& p : smmuen_)
        p.reset_pair();
    for (reg_with_Update_base_t& r : update_)
        r.set_resetting(true);
}

// Finishes a reset in a fixed order: Update registers first, then the effects of both CR0
// registers, and the queue attributes last, once the registers they derive from have settled.
void control_registers_t::after_register_reset() {
    for (reg_with_Update_base_t& r : update_)
        r.set_resetting(false);
    const smmu_ids_t& f = model_.registers().features();
    // The two bypass registers take their reset values from the configured features, not from what
    // the storage holds at this point.
    update_[gbpa].set_at_reset(f.reset_value_of_SMMU_GBPA);
    update_[s_gbpa].set_at_reset(f.reset_value_of_SMMU_S_GBPA);
    // The MPAM registers keep what the register file's reset stored, through the same steps.
    for (unsigned i : {unsigned(gmpam), unsigned(s_gmpam), unsigned(gbpmpam), unsigned(s_gbpmpam)})
        update_[i].set_at_reset(update_[i].value(), true);
    // These run while resetting_ is still set, so any attribute thunk they might trigger does
    // nothing.
    apply_cr0();
    apply_s_cr0();
    resetting_ = false;
    // A model can be reset many times, but the thunks are added once. Adding them again would
    // recompute and report each change several times over.
    if (!attribute_thunks_) {
        // Any change of the attributes' sources recomputes them, with a report; SMMU_PRIQ_BASE is
        // not one of them, its hint is read at the next recomputation.
        attribute_thunks_ = true;
        for (int i = 0; i < 2; ++i) {
            const bool ns = i == 0;
            // The thunk keeps the address of this member, so the object must stay in place for as
            // long as the registers can call back.
            attribute_bindings_[i] = {this, ns};
            data_changed_thunk_t t;
            t.mask = ~uint64_t(0);
            t.always = false;
            t.context = &attribute_bindings_[i];
            // It does nothing while the registers reset, and only a reset makes runs.
            t.last_of_run = true;
            // The lambda captures nothing; the owner and the world reach it through the context
            // pointer.
            t.fn = [](void* ctx, uint64_t, uint64_t) {
                auto* b = static_cast<attribute_binding_t*>(ctx);
                if (!b->owner->resetting_)
                    b->non_secure ? b->owner->update_non_secure_queue_walk_attributes(true)
                                  : b->owner->update_secure_queue_walk_attributes(true);
            };
            static const std::size_t rows[2][4] = {
                {kSMMU_CR1, kSMMU_STRTAB_BASE, kSMMU_CMDQ_BASE, kSMMU_EVENTQ_BASE},
                {kSMMU_S_CR1, kSMMU_S_STRTAB_BASE, kSMMU_S_CMDQ_BASE, kSMMU_S_EVENTQ_BASE}};
            for (std::size_t row : rows[i])
                storage(row).add_thunk(t);
        }
    }
    // Reset values are taken silently.
    update_non_secure_queue_walk_attributes(false);
    update_secure_queue_walk_attributes(false);
}

void control_registers_t::update_non_secure_queue_walk_attributes(bool report) {
    update_queue_walk_attributes(true, report);
}

void control_registers_t::update_secure_queue_walk_attributes(bool report) {
    update_queue_walk_attributes(false, report);
}

// Recomputes the attributes of one world's queues, then reports them if asked and if commentary is
// wanted. The fields come from the low six bits of CR1: 0x35 gives shareability 3, outer
// cacheability 1 and inner cacheability 1.
void control_registers_t::update_queue_walk_attributes(bool ns, bool report) {
    const uint64_t cr1 = get(ns ? kSMMU_CR1 : kSMMU_S_CR1);
    const uint32_t sh = uint32_t(cr1 >> 4) & 3, oc = uint32_t(cr1 >> 2) & 3, ic = uint32_t(cr1) & 3;
    // Bit 62 of each queue's base register is its allocation hint. The SMMU reads the command
    // queue but writes the event and PRI queues, which is why is_read differs.
    auto derive = [&](queue_access_t which, bool is_read, std::size_t base_row) {
        attribute_record_t rec;
        queue_access_attributes(sh, ic, oc, is_read, bit(get(base_row), 62), ns, rec);
        // Starting from a fresh object leaves no flag behind from the previous computation.
        queue_attrs_[which] = pv::TransactionAttributes();
        queue_attrs_[which].attributeWord = rec.word;
    };
    if (ns) {
        derive(cmdq_ns, true, kSMMU_CMDQ_BASE);
        derive(eventq_ns, false, kSMMU_EVENTQ_BASE);
        derive(priq_ns, false, kSMMU_PRIQ_BASE);
    } else {
        derive(cmdq_s, true, kSMMU_S_CMDQ_BASE);
        derive(eventq_s, false, kSMMU_S_EVENTQ_BASE);
    }
    // The stored attributes are up to date by now; only the text is optional.
    if (!report || !model_.commentary_wanted())
        return;
    std::ostream& os = model_.commentary();
    const register_table_t& t = model_.registers().bank().table();
    const uint64_t flags = current_print_flags();
    if (ns) {
        os << "Attributes used for non-secure queue walks are:-\n    ";
        print_register(os, t.rows[kSMMU_CR1], cr1, flags) << "\ngives:-\n    -> CMDQ        : " << queue_attrs_[cmdq_ns]
                                                           << "\n    -> EVENTQ      : " << queue_attrs_[eventq_ns] << "\n";
        // The PRI queue's attributes are derived in any case but mentioned only when SMMU_IDR0 bit
        // 16 says the queue exists.
        if (bit(get(kSMMU_IDR0), 16))
            os << "    -> PRIQ        : " << queue_attrs_[priq_ns] << "\n";
    } else if (bit(get(kSMMU_S_IDR1), 31)) {
        // Secure attributes are reported only if SMMU_S_IDR1 bit 31 says that the Secure state is
        // implemented.
        os << "Attributes used for secure queue walks are:-\n    ";
        print_register(os, t.rows[kSMMU_S_CR1], cr1, flags) << "\ngives:-\n    -> S_CMDQ      : " << queue_attrs_[cmdq_s]
                                                             << "\n    -> S_EVENTQ    : " << queue_attrs_[eventq_s] << "\n";
    }
    if (!bit(get(kSMMU_IDR0), 4) && model_.features().imp_def_cohacc_effect == 0)
        os << "However, SMMU_IDR0.COHACC == 0 thus any cacheable transactions will be effectively non-shared.\n";
    os.flush();
}

// The enable updates of SMMU_CR0 (also SMMU_CR2's) and SMMU_S_CR0: the apply steps.
void control_registers_t::apply_non_secure_control_to_queues() { apply_cr0(); }
void control_registers_t::apply_secure_control_to_queues() { apply_s_cr0(); }

bool control_registers_t::warnings_active() const {
    SMMU::streams_if* s = model_.streams();
    return s && s->warning_stream_active();
}

// The checks only write notes: without a warning stream they are not called.
void control_registers_t::check_cr1_attributes_ns() {
    if (warnings_active()) check_cr0_cr1_settings(true);
}
void control_registers_t::check_cr1_attributes_s() {
    if (warnings_active()) check_cr0_cr1_settings(false);
}
void control_registers_t::check_stream_table_configuration_ns() {
    if (warnings_active()) enable_time_stream_table_check(true);
}
void control_registers_t::check_stream_table_configuration_s() {
    if (warnings_active()) enable_time_stream_table_check(false);
}
void control_registers_t::recheck_queue_pointers_ns() { model_.registers().on_SMMU_CR0_changed(); }
void control_registers_t::recheck_queue_pointers_s() { model_.registers().on_SMMU_S_CR0_changed(); }
void control_registers_t::smmuen_handshake_update(bool non_secure) {
    smmuen_[non_secure ? 0 : 1].on_controlled_register_changed();
}

// Maps each reaction to its handler. There is no default, so a value outside the list does
// nothing.
__attribute__((always_inline)) inline void control_registers_t::run_reaction(reaction_t what) {
    switch (what) {
    case enable_update_ns: apply_non_secure_control_to_queues(); break;
    case enable_update_s: apply_secure_control_to_queues(); break;
    case strtab_check_ns: check_stream_table_configuration_ns(); break;
    case strtab_check_s: check_stream_table_configuration_s(); break;
    case handshake_ns: smmuen_handshake_update(true); break;
    case handshake_s: smmuen_handshake_update(false); break;
    case queue_recheck_ns: recheck_queue_pointers_ns(); break;
    case queue_recheck_s: recheck_queue_pointers_s(); break;
    case cr1_check_ns: check_cr1_attributes_ns(); break;
    case cr1_check_s: check_cr1_attributes_s(); break;
    }
}

// The remaining arguments are ignored because the handlers read the registers themselves; they
// therefore act on what is stored at the time of the call.
void control_registers_t::react(reaction_t what, std::size_t, uint64_t, uint64_t) { run_reaction(what); }

// Bits copied from a control register into its acknowledge register, through the storage write.
static void copy_bits(register_storage_t& ack, uint64_t from, uint64_t mask) {
    // Only the masked bits change: an acknowledge of 0x4 with 0x8 copied under mask 0x8 becomes
    // 0xC. An unchanged value is not written, which spares the storage a write without effect.
    const uint64_t v = ack.get();
    const uint64_t next = (v & ~mask) | (from & mask);
    if (next != v)
        ack.write(next);
}

// Passes the non-secure enables to the queues and acknowledges what can take effect at once.
// Acknowledge bits 0, 1 and 2 are not copied here. Without queues attached the copies below still
// happen.
void control_registers_t::apply_cr0() {
    const uint64_t cr0 = get(kSMMU_CR0);
    // Bit 0 of both CR2 registers goes along with the enable, so a change in either reaches the
    // queue when this step is run again.
    if (queues_)
        queues_->cmdq_control(true, bit(get(kSMMU_CR2), 0), bit(get(kSMMU_S_CR2), 0), bit(cr0, 3));
    register_storage_t& ack = storage(kSMMU_CR0ACK);
    if (bit(cr0, 3))
        copy_bits(ack, cr0, 0x8);  // a clear is the queue's to acknowledge
    if (queues_)
        queues_->eventq_enable(true, bit(cr0, 2));
    copy_bits(ack, cr0, 0x1C0);  // VMW
    copy_bits(ack, cr0, 0x10);   // ATSCHK
}

// Secure counterpart of apply_cr0, with more conditions: the steps after the queue enables depend
// on what the Secure identification registers declare. Each early return leaves the acknowledge
// bits of the later steps untouched.
void control_registers_t::apply_s_cr0() {
    const uint64_t s_cr0 = get(kSMMU_S_CR0);
    if (queues_)
        queues_->cmdq_control(false, bit(get(kSMMU_CR2), 0), bit(get(kSMMU_S_CR2), 0), bit(s_cr0, 3));
    register_storage_t& ack = storage(kSMMU_S_CR0ACK);
    if (bit(s_cr0, 3))
        copy_bits(ack, s_cr0, 0x8);
    if (queues_)
        queues_->eventq_enable(false, bit(s_cr0, 2));
    const uint64_t s_idr1 = get(kSMMU_S_IDR1);
    // VMW is acknowledged only when SMMU_S_IDR1 bit 29 is set.
    if (bit(s_idr1, 29))
        copy_bits(ack, s_cr0, 0x1C0);
    if (!bit(s_idr1, 31))
        return;
    copy_bits(ack, s_cr0, 0x20);  // SIF
    // A non-zero stall model field on the Secure side ends the work here, so bit 9 is then neither
    // applied nor acknowledged.
    if (((get(kSMMU_S_IDR0) >> 24) & 3) != 0)
        return;
    // NSSTALLD: the Non-secure side sees the stall model change.
    const uint32_t configured = (model_.registers().features().SMMU_IDR0 >> 24) & 3;
    // The configured model comes from the features and not from SMMU_IDR0, since that register is
    // overwritten below. With a configured model of 0, setting bit 9 makes the field 1 and
    // clearing it brings 0 back.
    const uint32_t stall_model = bit(s_cr0, 9) ? 1 : configured;
    register_storage_t& idr0 = storage(kSMMU_IDR0);
    // Only bits 25:24 are replaced; the rest of the identification register is kept.
    idr0.set_silently((idr0.get() & ~uint64_t(0x3000000)) | (uint64_t(stall_model) << 24));
    // The acknowledge follows the SMMU_IDR0 update, so software that sees it set can already read
    // the new stall model.
    copy_bits(ack, s_cr0, 0x200);
    if (queues_)
        queues_->cmdq_stall_model(stall_model);
}

// Checks the stream table base and its configuration for one world and writes any findings to the
// warning stream. It is skipped while SMMUEN is clear, when the table is not yet in use.
void control_registers_t::enable_time_stream_table_check(bool non_secure) {
    SMMU::streams_if* s = model_.streams();
    if (!s || !s->warning_stream_active())
        return;
    if (!bit(get(non_secure ? kSMMU_CR0 : kSMMU_S_CR0), 0))
        return;
    // Counts only the checks that get past both conditions above.
    ++strtab_checks_;
    const smmu_ids_t& f = model_.registers().features();
    // Addresses are limited to 48 bits if the features ask for it or if the low four bits of
    // SMMU_AIDR are zero, and to 52 bits otherwise.
    const uint64_t width_mask = f.limit_preset_addresses_to_48_bits || (get(kSMMU_AIDR) & 0xF) == 0
                                    ? 0xFFFFFFFFFFFFull
                                    : 0xFFFFFFFFFFFFFull;
    std::ostream& os = s->warning_stream();
    if (check_stream_table_base(os, non_secure, get(non_secure ? kSMMU_IDR1 : kSMMU_S_IDR1),
                                get(non_secure ? kSMMU_CR1 : kSMMU_S_CR1),
                                get(non_secure ? kSMMU_STRTAB_BASE : kSMMU_S_STRTAB_BASE),
                                get(non_secure ? kSMMU_STRTAB_BASE_CFG : kSMMU_S_STRTAB_BASE_CFG),
                                model_.fetch_address_mask(), width_mask, model_.registers().strtab_preset_offset()))
        os.flush();
}

// Notes on the attributes of the SMMU's own accesses whenever SMMU_(S_)CR0 or SMMU_(S_)CR1 changes:
// reserved encodings, a shareability without coherent access, enabling while SMMU_S_INIT runs.
void control_registers_t::check_cr0_cr1_settings(bool ns) {
    SMMU::streams_if* s = model_.streams();
    if (!s || !s->warning_stream_active())
        return;
    std::ostream& os = s->warning_stream();
    bool written = false;
    const char* cr0_name = ns ? "SMMU_CR0" : "SMMU_S_CR0";
    const char* cr1_name = ns ? "SMMU_CR1" : "SMMU_S_CR1";
    const uint64_t cr0 = get(ns ? kSMMU_CR0 : kSMMU_S_CR0), cr1 = get(ns ? kSMMU_CR1 : kSMMU_S_CR1);
    const register_table_t& t = model_.registers().bank().table();
    const register_row_t& cr0_row = t.rows[ns ? kSMMU_CR0 : kSMMU_S_CR0];
    const register_row_t& cr1_row = t.rows[ns ? kSMMU_CR1 : kSMMU_S_CR1];
    const bool cohacc = bit(get(kSMMU_IDR0), 4);
    // The non-secure mask covers the enables in bits 3:1. The secure mask leaves out bit 1, as
    // there is no secure PRI queue.
    const bool queues = cr0 & (ns ? 0xE : 0xC);
    auto field = [&](unsigned lsb) { return unsigned(cr1 >> lsb) & 3; };
    auto sh_name = [&](unsigned v) { return enumerations::v3sh.name_of(v); };
    const uint64_t flags = current_print_flags();
    if (bit(cr0, 0)) {
        // Table walks use CR1 bits 11:6 and queues bits 5:0, in the same order of shareability,
        // outer and inner. A CR1 of 0xD40 therefore gives sh 3, oc 1 and ic 1 for the tables.
        const unsigned sh = field(10), oc = field(8), ic = field(6);
        // Shareability 1 and cacheability 3 are the reserved encodings.
        if (sh == 1 || ic == 3 || oc == 3) {
            os << cr0_name << ".SMMUEN and " << cr1_name << ".TABLE_* uses a reserved value(s):-\n      ";
            print_register(os, cr1_row, cr1, flags) << "\n";
            written = true;
        }
        // Shareability is worth a note only if at least one cacheability field is non-zero, so a
        // fully non-cacheable setting passes without one.
        if (sh != 0 && (oc != 0 || ic != 0) && !cohacc) {
            os << cr0_name << ".SMMUEN and " << cr1_name << ".TABLE_SH is " << sh_name(sh)
               << " but SMMU_IDR0.COHACC is false\n"
               << "so the effective shareability for table walks is non-shared and TABLE_SH is ignored.\n";
            written = true;
        }
        // The check reads SMMU_S_INIT for both worlds, as the non-secure side has no such register
        // of its own here.
        if (bit(get(kSMMU_S_INIT), 0)) {
            os << cr0_name << ".SMMUEN is high whilst SMMU_S_INIT.INV_ALL is high.\n"
               << "This is potentially a mistake, you should wait for the invalidate all\n"
               << "to have completed before turning on the SMMU.\n";
            written = true;
        }
    }
    // Queues are judged apart from SMMUEN because they can be enabled while translation is off.
    // Both blocks may write notes in the same call.
    if (queues) {
        const unsigned sh = field(4), oc = field(2), ic = field(0);
        if (sh == 1 || ic == 3 || oc == 3) {
            os << cr0_name << " has queues enabled and " << cr1_name << ".QUEUE_* uses a reserved value(s):-\n      ";
            // CR0 is printed as well here, unlike in the table case, because it shows which of the
            // queues are enabled.
            print_register(os, cr0_row, cr0, flags) << "\n      ";
            print_register(os, cr1_row, cr1, flags) << "\n";
            written = true;
        }
        if (sh != 0 && (oc != 0 || ic != 0) && !cohacc) {
            os << cr0_name << " has queues enabled and " << cr1_name << ".QUEUE_SH is " << sh_name(sh)
               << " but SMMU_IDR0.COHACC is false\n"
               << "so the effective shareability for queue accesses is non-shared and QUEUE_SH is ignored.\n";
            written = true;
        }
    }
    // One flush covers all the notes, and a call that found nothing leaves the stream alone.
    if (written)
        os.flush();
}

} // namespace smmuv3
