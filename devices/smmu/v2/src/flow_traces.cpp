// The translation flow's records, its walk commentary and the attribute overrides of a bypass
// by SMMU_CR0/SMMU_sCR0 and of a stage with its MMU off; the context, stream and FSR observers.
#include "smmuv2/model.h"

#include <algorithm>

#include "smmuv2/printers.h"
#include "smmuv2/walk_commentary.h"

namespace SMMU {

namespace {

// This bit is tested before the direction, so a cache maintenance operation is recorded as kind 2
// even when is_read is set.
constexpr uint32_t kCmoBit = 1u << 19;
// SMMU_sGFSR bits.
constexpr uint32_t kUSF = 1u << 1, kSMCF = 1u << 2;

}  // namespace

// Records the transaction as it arrived: the original attribute word is read here, not the mapped
// one that the later steps rewrite.
void smmu_t::fire_initial_transaction(const transaction_t& t) {
    row_trace_sources_t* s = rows();
    if (!s || !s->smmu_initial_transaction.isActive())
        return;
    // 2 a cache maintenance operation, else 0 a read and 1 a write.
    const uint8_t kind_addressed = (t.original_attributes.attributeWord & kCmoBit) ? 2 : t.is_read ? 0 : 1;
    s->smmu_initial_transaction.fire(t.trans_id, uint8_t(t.tbu), t.original_attributes.attributeWord, t.stream_id, t.ssd_index, t.ssd_ns,
                                     t.type_of_transaction, t.input_address, kind_addressed);
}

void smmu_t::fire_post_s2crn_attributes(const transaction_t& t) {
    row_trace_sources_t* s = rows();
    if (!s || !s->post_s2crn_attributes.isActive())
        return;
    // The word is cut into bits 3:0, 7:4, 9:8 and 12:10 plus the single bits 15 and 16. The record
    // takes 12:10 before 9:8, so keep the argument order when adding a field. A word of 0x1234
    // gives 4, 3, then 4 for bits 12:10 and 2 for bits 9:8.
    const uint32_t w = t.mapped_attributes->attributeWord;
    pv::TransactionAttributes a;
    a.attributeWord = w;
    s->post_s2crn_attributes.fire(t.trans_id, uint8_t(w & 0xF), uint8_t((w >> 4) & 0xF), uint8_t((w >> 10) & 7),
                                  uint8_t((w >> 8) & 3), (w >> 15) & 1u, (w >> 16) & 1u, pv::isOuterDeviceFlag13(a),
                                  pv::isOuterDeviceFlags13And14(a));
}

void smmu_t::fire_implementation_postprocess(const transaction_t& t) {
    row_trace_sources_t* s = rows();
    // The whole words are compared but only bits 9:0 are reported, so a change confined to higher
    // bits still fires a record, one whose in and out halves look the same.
    if (!s || t.mapped_attributes->attributeWord == t.original_attributes.attributeWord || !s->implementation_postprocess.isActive())
        return;
    const uint32_t in = t.original_attributes.attributeWord, out = t.mapped_attributes->attributeWord;
    s->implementation_postprocess.fire(t.is_read, uint8_t(in & 0xF), uint8_t((in >> 4) & 0xF), uint8_t((in >> 8) & 3),
                                       uint8_t(out & 0xF), uint8_t((out >> 4) & 0xF), uint8_t((out >> 8) & 3));
}

void smmu_t::fire_faulting_transaction(transaction_t& t) { fire_transaction_end(smmu_faulting_transaction, t); }

// Rewrites the mapped attributes in place from the bank's CBAR. A false return means the fault is
// already recorded, so the caller must not go on with the transaction.
bool smmu_t::stage2_bypass_attributes(transaction_t& t, context_bank_t& bank) {
    const attribute_override_t o =
        stage2_bypass_override(implementation()->attribute_override_record(), uint32_t(bank.cbar.get()), t.ssd_ns);
    // Seeing a reserved encoding and faulting on it are separate flags: here the encoding is only
    // noted in the result flags, and the override is still applied unless the fault flag is set
    // too.
    if (o.flags & attribute_override_t::reserved_seen) {
        t.result_flags |= 1u << 0;  // bad_CBARn_st2
        merge_override_flags(t.result_flags, o);
    }
    uint32_t report = 0;
    // The fault flag is tested first, so on a configured fault apply is not called and the mapped
    // attributes keep their value. A zero return from apply ends in the same fault.
    if ((o.flags & attribute_override_t::fault) || o.apply(t.mapped_attributes->attributeWord, t.is_read, report) == 0) {
        t.record_reserved_encoding_fault(true);
        return false;
    }
    return true;
}

// Takes the larger of the present domain and the one bsu asks for, which works because the ACE
// domain codes grow with the width of the domain. Domain 1 with bsu 2 becomes 2, while domain 3
// with bsu 1 stays 3. Only bits 9:8 of the word change.
void smmu_t::upgrade_barrier_shareability(transaction_t& t, uint32_t bsu) {
    // A barrier has no memory type: only its domain widens, never narrows.
    static const uint32_t at_least[4] = {ACE::NonShareable, ACE::InnerShareable, ACE::OuterShareable, ACE::System};
    const uint32_t domain = std::max((t.mapped_attributes->attributeWord >> 8) & 3u, at_least[bsu & 3u]);
    t.mapped_attributes->attributeWord = (t.mapped_attributes->attributeWord & ~(3u << 8)) | (domain << 8);
}

void smmu_t::comment_walk(const context_bank_t& bank, const context_bank_t* stage2) {
    // Nothing is formatted for a commentary nobody hears.
    if (!tlb_.tlb_commentary.enabled())
        return;
    write_walk_commentary(tlb_.tlb_commentary.stream(), bank, stage2);
}

// Builds the override from SCTLR, reports it, and applies it last. The trace record and the
// commentary therefore appear even for a transaction that then faults on a reserved encoding and
// returns false.
bool smmu_t::mmu_off_attributes(transaction_t& t, context_bank_t& bank, int stage) {
    const uint32_t sctlr = uint32_t(bank.sctlr.get());
    // Each field is two bits wide. For an SCTLR of 0x0A400000, RACFG is 2, WACFG is 2 and SHCFG is
    // 1.
    const uint32_t racfg = (sctlr >> 24) & 3u, wacfg = (sctlr >> 26) & 3u, shcfg = (sctlr >> 22) & 3u;
    const uint32_t memattr = (sctlr >> 16) & 0xFu;
    attribute_override_t o(implementation()->attribute_override_record());
    if (stage == 1) {
        // A Non-secure transaction stays Non-secure whatever NSCFG says.
        o.set_up(t.ssd_ns ? 3u : (sctlr >> 28) & 3u, 0, 0, (sctlr >> 20) & 1u, racfg, wacfg, shcfg,
                 (sctlr >> 14) & 3u, memattr);
        if (o.flags & attribute_override_t::reserved_seen) {
            t.result_flags |= 1u << 6;  // bad_SCTLR_st1
            merge_override_flags(t.result_flags, o);
        }
    } else {
        // Stage 2 only strengthens what stage 1 (or the upstream) gave.
        o = stage2_mmu_off_override(implementation()->attribute_override_record(), sctlr);
        if (o.flags & attribute_override_t::reserved_seen) {
            t.result_flags |= 1u << 5;  // bad_SCTLR_st2
            merge_override_flags(t.result_flags, o);
        }
    }
    if (row_trace_sources_t* s = rows()) {
        auto& source = either_source(stage == 1, s->context_bank_mmu_off_stage1, s->context_bank_mmu_off_stage2);
        source.fire(t.trans_id, uint8_t(bank.bank_index()), sctlr);
    }
    // Stage 2 settles this hint either way, so a value left in the flags from before cannot
    // survive; stage 1 leaves the bit alone.
    if (stage == 2) {
        if (memattr == 5)
            t.result_flags |= 1u << 21;  // tlu090_hint_0
        else
            t.result_flags &= ~(1u << 21);
    }
    // The printed word is not the raw register. Stage 1 clears bits 31, 21 and 11; stage 2 drops
    // bits 31:28, 20 and 12:9 and shows bits 2 and 1 as set. The override and the trace record
    // above use the unmasked value.
    if (context_bank_commentary.enabled()) {
        std::ostream& os = context_bank_commentary.stream();
        if (stage == 1)
            print_SMMU_CBn_SCTLR_stage1(os << "Stage 1 context, MMU off, attributes come from ",
                                        sctlr & ~((1u << 31) | (1u << 21) | (1u << 11)));
        else
            print_SMMU_CBn_SCTLR_stage2(os << "Stage 2 context, MMU off, attributes come from ",
                                        (sctlr & 0x0FEFE1F9u) | 6u);
        os << std::endl;
    }
    uint32_t report = 0;
    if ((o.flags & attribute_override_t::fault) || o.apply(t.mapped_attributes->attributeWord, t.is_read, report) == 0) {
        // A reserved encoding set to fault: the bank type says where it is recorded.
        t.record_reserved_encoding_fault(stage == 2);
        return false;
    }
    return true;
}

void smmu_t::bypass_using_cr0(transaction_t& t, uint32_t reason) { bypass_using_control(t, SMMU_CR0.value(), reason); }

void smmu_t::bypass_using_scr0(transaction_t& t, uint32_t reason) { bypass_using_control(t, SMMU_sCR0.value(), reason); }

// The world comes from ssd_ns, the same flag that decides in bypass_using_control whether the
// NSCFG field is read at all.
void smmu_t::bypass_using_xcr0(transaction_t& t, uint32_t reason) {
    return t.ssd_ns ? bypass_using_cr0(t, reason) : bypass_using_scr0(t, reason);
}

// Shared by both control registers, which is why the parameter named cr0 may hold SMMU_sCR0. A
// barrier leaves early with only its domain widened, so it cannot meet a reserved encoding fault
// here.
void smmu_t::bypass_using_control(transaction_t& t, uint32_t cr0, uint32_t reason) {
    attribute_override_t o(implementation()->attribute_override_record());
    if (t.type_of_transaction == kBarrier) {
        upgrade_barrier_shareability(t, (cr0 >> 14) & 3u);  // BSU
        return bypass(t, reason);
    } else {
        // SMMU_CR0 has no NSCFG: its bypasses stay Non-secure.
        o.set_up(t.ssd_ns ? 3u : (cr0 >> 28) & 3u, 0, 0, (cr0 >> 20) & 1u, (cr0 >> 24) & 3u, (cr0 >> 26) & 3u,
                 (cr0 >> 22) & 3u, (cr0 >> 6) & 3u, (cr0 >> 16) & 0xFu);
    }
    if (o.flags & attribute_override_t::reserved_seen)
        t.result_flags |= 1u << 3;  // bad_xCR0
    uint32_t report = 0;
    if ((o.flags & attribute_override_t::fault) || o.apply(t.mapped_attributes->attributeWord, t.is_read, report) == 0) {
        // The fault must still tell which bypass was under way, so each reason maps to its own
        // state. The last branch catches whatever is not named before it: a new reason would be
        // reported as the SMMU_sCR0 client port case unless it gets a branch.
        const uint32_t code = reason == ts_bypassed_by_multi_match_stream ? kSMCF : kUSF;
        const uint32_t state = reason == ts_bypassed_by_unmatched_stream       ? ts_bypassed_by_unmatched_stream_but_reserved_encoding_faults
                               : reason == ts_bypassed_by_multi_match_stream ? ts_bypassed_by_multi_match_stream_but_reserved_encoding_faults
                               : reason == ts_bypassed_by_cr0_clientpd       ? ts_bypassed_by_cr0_clientpd_but_reserved_encoding_faults
                                                                              : ts_bypassed_by_scr0_clientpd_but_reserved_encoding_faults;
        return global_fault(t, code, state);
    }
    bypass(t, reason);
    // Reached only when the bypass went through, since barriers and faults have returned by now.
    // The check needs the override built above.
    if (t.type_of_transaction == kFixed && fixed_bypass_unsupported(t, o))
        set_unsupported_transaction_state(t, reason);
}

void smmu_t::tell_context_observers(const context_bank_t& bank) {
    if (context_observers_.empty())
        return;
    const uint32_t cbar = uint32_t(bank.cbar.get());
    // Only a type 3 bank names a second bank, in CBAR bits 15:8: 0x05 there reports 5. The
    // all-ones value for the other types cannot clash with an 8-bit index.
    const uint32_t stage2 = bank.type() == 3 ? (cbar >> 8) & 0xFFu : 0xFFFFFFFFu;
    raise_nesting();
    // The nesting level must be lowered on both ways out; an observer that throws would otherwise
    // leave it raised for later accesses.
    try {
        for (std::size_t i = 0; i < context_observers_.size(); ++i)
            context_observers_[i]->context_bank_selected(cbar, bank.bank_index(), stage2);
    } catch (...) {
        lower_nesting();
        throw;
    }
    lower_nesting();
}

void smmu_t::tell_stream_observers(uint32_t word_index, uint32_t value) {
    raise_nesting();
    try {
        for (std::size_t i = 0; i < stream_observers_.size(); ++i)
            stream_observers_[i]->ssd_word_read(word_index, value);
    } catch (...) {
        lower_nesting();
        throw;
    }
    lower_nesting();
}

void smmu_t::add_fsr_listener(notify_fsr_changed_if* listener) {
    // The registers and the banks are hooked once, with the first listener. Hooking again for a
    // later one would deliver each change more than once, as the watchers already walk the whole
    // list.
    if (fsr_listeners_.empty()) {
        // Every global fault is news, also one that leaves the status as it was (MULTI again).
        SMMU_GFSR.add_thunk({0xFFFFFFFF, true, this, &smmu_t::global_fsr_watcher, 0, false, true});
        SMMU_SGFSR.add_thunk({0xFFFFFFFF, true, this, &smmu_t::secure_global_fsr_watcher, 0, false, true});
        banks_.set_fsr_observer(&fsr_relay_);
    }
    fsr_listeners_.push_back(listener);
}

// The thunk passes the old value first but global_fsr_changed takes the new one first, so the two
// are swapped here. The leading true marks SMMU_GFSR; the secure watcher passes false.
void smmu_t::global_fsr_watcher(void* model, uint64_t old_value, uint64_t new_value) {
    smmu_t& m = *static_cast<smmu_t*>(model);
    // Indexing with the size read again on each pass lets a callback add a listener, which is then
    // called in this same round.
    for (std::size_t i = 0; i < m.fsr_listeners_.size(); ++i)
        m.fsr_listeners_[i]->global_fsr_changed(true, uint32_t(new_value), uint32_t(old_value));
}

void smmu_t::secure_global_fsr_watcher(void* model, uint64_t old_value, uint64_t new_value) {
    smmu_t& m = *static_cast<smmu_t*>(model);
    for (std::size_t i = 0; i < m.fsr_listeners_.size(); ++i)
        m.fsr_listeners_[i]->global_fsr_changed(false, uint32_t(new_value), uint32_t(old_value));
}

// Unlike the global watchers, the bank form hands on the old value before the new one.
void smmu_t::fsr_relay_t::fsr_changed(uint16_t bank, uint32_t old_fsr, uint32_t new_fsr) {
    // A listener's register accesses run nested, under the guard of the access that changed FSR.
    model.raise_nesting();
    try {
        for (std::size_t i = 0; i < model.fsr_listeners_.size(); ++i)
            model.fsr_listeners_[i]->fsr_changed(bank, old_fsr, new_fsr);
    } catch (...) {
        model.lower_nesting();
        throw;
    }
    model.lower_nesting();
}

}  // namespace SMMU
