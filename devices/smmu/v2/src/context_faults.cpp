// Context faults of a bank: the fault record, the stall and its resumption, the context
// interrupt and the bank's moves between the security worlds.
#include <ostream>

#include "smmuv2/context_banks.h"
#include "smmuv2/register_printers.h"

namespace SMMU {

namespace {
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kInaccessible = 0x80000000;
constexpr uint32_t kSS = 1u << 30, kMulti = 1u << 31;
}  // namespace

void context_bank_t::record_fault(context_fault_marks_if& tx, uint32_t fsr_bits, uint64_t fault_address, uint64_t ipa,
                                  uint32_t syndrome0, uint32_t syndrome1, uint32_t frsynra) {
    tx.mark_faulted(type() == 0);
    const bool going_to_be_lost = fsr.get() != 0;
    const bool non_secure = is_non_secure();
    // Bit 8 of the syndrome is dropped for a non-secure bank before either the event or the
    // register receives it.
    if (non_secure)
        syndrome0 &= ~uint32_t(0x100);
    // The IPA survives for type 0 outside version 7 when any of FSR bits 1, 2, 4 or 7 is set; bit
    // 3 alone needs both syndrome bits 2 and 3. FSR bits 0x8 with syndrome 0x4 therefore report an
    // IPA of zero.
    const bool ipa_kept = env_ && env_->version != 7 && type() == 0 &&
                          ((fsr_bits & 0x96) || ((fsr_bits & 0x8) && (syndrome0 & 0xC) == 0xC));
    if (!ipa_kept)
        ipa = 0;
    // The event fires before the lost-fault test, so a fault that never reaches the registers is
    // still traced, flagged as lost.
    if (banks_) {
        auto& source = either_source(non_secure, banks_->add_ns_context_fault, banks_->add_s_context_fault);
        source.fire(index_, fsr_bits, syndrome0, syndrome1, frsynra, fault_address, ipa, going_to_be_lost);
    }
    const bool other_bank = tx.own_context_bank() != index_;
    // A nonzero FSR means an earlier fault is still recorded, and its syndrome and address must
    // survive. Behind a stall the new transaction is held; with HUPCF a recorded 0x2 becomes
    // 0x80000002; otherwise the registers stay as they are.
    if (going_to_be_lost) {
        if (fsr.get() & kSS)
            tx.mark_held_behind_stall(other_bank);
        else if ((sctlr.get() >> 8) & 1)  // HUPCF: the second fault only says there was one
            fsr.write((fsr.get() & 0x400007FE) | kMulti);
        return;
    }
    // SS comes from the stall configuration, overriding whatever the caller passed in that bit.
    if (stall_enabled()) {
        fsr_bits |= kSS;
        tx.mark_stalled(other_bank);
    } else {
        fsr_bits &= ~kSS;
    }
    fsynr1.write(syndrome1);
    far.write(fault_address);
    ipafar.write(ipa);
    fsynr0.write(syndrome0);
    cbfrsynra.write(frsynra);
    // FSR goes last because its nonzero value is what marks a fault as present; the syndrome and
    // address are filled by then.
    fsr.write(fsr_bits);
}

// Sorts the recorded fault into a code: FSR 0x40000002 gives 1 for a stall and 0x2 gives 2, while
// an empty FSR or HUPCF set gives 0.
uint32_t context_bank_t::outstanding_fault_action() const {
    const uint64_t status = fsr.get();
    if (status == 0 || ((sctlr.get() >> 8) & 1))  // HUPCF
        return 0;
    return (status & kSS) ? 1 : 2;
}

bool context_bank_t::stall_enabled() const {
    if (!((sctlr.get() >> 7) & 1) || !env_)
        return false;
    // A control register that is not connected counts as not disabling stalls.
    const bool ns_stalld = env_->cr0 && ((env_->cr0->get() >> 8) & 1);
    const bool s_stalld = env_->scr0 && ((env_->scr0->get() >> 8) & 1);
    // Either world's disable bit stops a non-secure bank from stalling. A secure bank heeds the
    // secure bit, and the non-secure one just when non_secure_stalld_all_banks is set.
    if (is_non_secure())
        return !ns_stalld && !s_stalld;
    if (s_stalld)
        return false;
    return !ns_stalld || !env_->non_secure_stalld_all_banks;
}

uint32_t context_bank_t::context_interrupt_target() const {
    if (fsr.get() == 0 || !((sctlr.get() >> 6) & 1))
        return kNone;
    // Outside version 7 each bank drives the line with its own index, which counts as accessible.
    if (!env_ || env_->version != 7)
        return index_;
    const uint32_t irq = uint32_t(cbar.get() >> 24) & 0xFF;
    const bool ses = (env_->idr0 >> 31) & 1;
    const uint32_t nsnumirpto = env_->scr1 ? uint32_t(env_->scr1->get() >> 16) & 0xFF : 0;
    bool inaccessible;
    if (ses && is_non_secure())
        inaccessible = irq >= nsnumirpto;
    else if (ses && irq < nsnumirpto)
        inaccessible = true;
    else
        inaccessible = irq >= ((env_->idr0 >> 16) & 0xFF);
    return irq | (inaccessible ? kInaccessible : 0);
}

void context_bank_t::raise_context_interrupt(uint32_t number, bool level) {
    if (banks_ && banks_->interrupts)
        banks_->interrupts->raise_interrupt(index_, number, level);
}

// Compares the target with the last one and acts on changes alone. The new state is stored before
// anything is notified, so a nested call compares against the current value.
void context_bank_t::update_context_interrupt() {
    const uint32_t old_state = interrupt_state_;
    const uint32_t new_state = context_interrupt_target();
    interrupt_state_ = new_state;
    if (old_state == new_state)
        return;
    // The wish names the new target as it stands; none reads as line 65535, inaccessible.
    if (banks_)
        banks_->raw_want_to_change_context_interrupt.fire(index_, uint16_t(new_state & 0xFFFF),
                                                          !(new_state & kInaccessible), true);
    // These numbers mean something only when the matching state is not none, since none strips to
    // 0x7FFFFFFF.
    const uint32_t n = new_state & ~kInaccessible, o = old_state & ~kInaccessible;
    const bool old_none = old_state == kNone, new_none = new_state == kNone;
    const bool old_acc = !old_none && !(old_state & kInaccessible), new_acc = !new_none && !(new_state & kInaccessible);
    streams_if* streams = banks_ ? banks_->streams : nullptr;
    auto say = [&](bool error) -> std::ostream* {
        if (!streams)
            return nullptr;
        std::ostream& os = error ? streams->error_stream() : streams->warning_stream();
        print_context_id(index_, os);
        return &os;
    };
    if (old_none) {
        if (new_acc)
            raise_context_interrupt(n, true);
    } else if (old_acc) {
        if (new_none) {
            raise_context_interrupt(o, false);
        } else if (new_acc) {
            // The old line drops before the new one rises, so the bank does not hold both at once.
            raise_context_interrupt(o, false);
            raise_context_interrupt(n, true);
            if (std::ostream* os = say(false))
                *os << ": active interrupt redirected from " << std::dec << o << " to " << n << std::flush;
        } else {
            // The interrupt can no longer be delivered, hence an error here where the other
            // transitions warn.
            raise_context_interrupt(o, false);
            if (std::ostream* os = say(true))
                *os << ": active interrupt redirected from " << std::dec << o
                    << " to an inaccessible interrupt id (" << n << ")" << std::flush;
        }
    } else if (new_none) {
        if (std::ostream* os = say(false))
            *os << ": active inaccessible interrupt (" << std::dec << o << ") now deasserted" << std::flush;
    } else if (!new_acc) {
        if (std::ostream* os = say(false))
            *os << ": active inaccessible interrupt (" << std::dec << o
                << ") changed to another inaccessible interrupt (" << n << ")" << std::flush;
    } else {
        raise_context_interrupt(n, true);
        if (std::ostream* os = say(false))
            *os << ": active inaccessible interrupt (" << std::dec << o << ") is now accessible " << n << std::flush;
    }
}

void context_bank_t::world_changed() {
    // Pending revokes are processed first, even for a bank without an environment.
    condition.process_pending_revoke();
    if (!env_)
        return;
    if (env_->version == 8) {
        cba2r.write(cba2r.get() & 0x2);  // RW64 clears unless fixed, MONC stays
        if (env_->stalling && env_->imp_def && env_->imp_def->world_swap_forces_replay())
            stalled.replay_on_world_swap();
    } else if (env_->version == 7) {
        // Version 7 changes no state here: it warns if SS, SCTLR bit 5 or SCTLR bit 6 is still
        // set.
        const uint64_t c = sctlr.get();
        if (!((fsr.get() & kSS) || ((c >> 5) & 1) || ((c >> 6) & 1)))
            return;
        streams_if* streams = banks_ ? banks_->streams : nullptr;
        if (!streams)
            return;
        std::ostream& os = streams->warning_stream();
        print_context_id(index_, os << "Context bank ")
            << " a context bank was swapped between\n"
            << "security worlds, but the context bank registers are not in the recommended\n"
            << "reset state:-\n";
        print_SMMU_CBn_FSR(os << "     ", uint32_t(fsr.get())) << " expected to have SS == 0\n";
        print_SMMU_CBn_SCTLR_Stage1(os << "     ", uint32_t(c))
            << " expected to have CFIE == 0 and CFRE == 0\n"
            << "This might lead to accidentally generating an interrupt into the destination\n"
            << "world that it might not expect." << std::endl;
    }
}

// ---- the stalled transaction ----

pool_signal_t* resume_register_t::wait_for_resume(int32_t& result, bool wait) {
    // Zero stands until complete stores an outcome. For the head of the line the pointer itself is
    // kept, so the caller's variable must outlive the wait; those behind are just counted.
    result = 0;
    if (wait)
        pending_result = &result;
    else
        ++held_behind;
    return waiter;
}

void resume_register_t::stop_waiting_behind() {
    if (held_behind)
        --held_behind;
}

void resume_register_t::complete(bool terminate) {
    // Those held behind the stall wait on the same event, with or without a head of the line.
    if (!pending_result && !held_behind)
        return;
    // The outcome, 1 to terminate or 2 to retry, is stored before the signal so that the woken
    // waiter finds it. The pointer is then dropped, so a second completion cannot write through
    // it.
    if (pending_result)
        *pending_result = terminate ? 1 : 2;
    pending_result = nullptr;
    wait_and_signal_if* service = owner && owner->env_ ? owner->env_->wait_and_signal : nullptr;
    if (service && waiter)
        service->signal(waiter);
}

// Wakes the waiters without an outcome, leaving the head's result as it was.
void resume_register_t::release() {
    wait_and_signal_if* service = owner && owner->env_ ? owner->env_->wait_and_signal : nullptr;
    if (!service)
        return;
    if (waiter)
        service->signal(waiter);
    pending_result = nullptr;
}

void resume_register_t::write_resume(uint32_t value) {
    complete(value & 1);
    last_tnr = value & 1;
    const uint32_t prior = uint32_t(owner->fsr.get());
    // SS is cleared while MULTI, Format and the fault bits stay. A prior 0x40000002 becomes 0x2
    // and is reported as fault bits 0x2.
    owner->fsr.write(prior & 0x800007FE);
    // Only MULTI and the fault bits left set are the programmer's slip; SS and Format are not.
    const uint32_t faults = prior & 0x800001FE;
    if (faults && owner->banks_)
        owner->banks_->warning_failed_to_clear_fsr_before_resuming.fire(uint8_t(owner->index_), faults);
}

// Retries the stalled transaction as a resume would, but leaves FSR and last_tnr alone. The
// callers' codes 0 to 2 tell the event which cause forced it.
void resume_register_t::replay(uint8_t why) {
    if (owner->banks_)
        owner->banks_->imp_def_non_SMMU_CBn_RESUME_register_access_transaction_forces_replay.fire(
            uint8_t(owner->index_), why);
    complete(false);
}

void resume_register_t::replay_on_cbar_write() { replay(0); }
void resume_register_t::replay_on_cba2r_write() { replay(1); }
void resume_register_t::replay_on_world_swap() { replay(2); }

}  // namespace SMMU
