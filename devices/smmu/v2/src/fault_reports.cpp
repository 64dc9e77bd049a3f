// The fault reports of a transaction: each report of the shared walker fires the context-bank
// record that names its reason and then records the fault in the bank that owns the failing
// stage, with the syndrome that stage gives; the recorders the flow calls directly. A debug
// transaction fires what a plugin may see but writes no fault register.
#include "syndromes.h"

#include "smmuv2/model.h"
#include "smmuv2/trace_enumerations.h"

namespace SMMU {

namespace {

// SMMU_CBn_FSR bits.
constexpr uint32_t kTF = 1u << 1, kAFF = 1u << 2, kPF = 1u << 3, kEF = 1u << 4, kASF = 1u << 7;
// SMMU_CBn_FSYNR0: S1PTWF, PTWF.
constexpr uint32_t kS1PTWF = 1u << 3, kPTWF = 1u << 10;
// The bits a syndrome keeps before PLVL (and S1PTWF) join it.
constexpr uint32_t kSyndromeMask = 0xFF0F7C, kWithLevelMask = 0xFF0F7F;

// Folds a level into the two PLVL bits; higher bits are lost, so 0xFFFF would read as 3.
uint32_t plvl(uint32_t level) { return level & 3u; }
uint32_t s1ptwf(const table_walk_t& w) { return w.nested ? kS1PTWF : 0; }
uint8_t u8(uint32_t v) { return uint8_t(v); }

// The misprogramming reasons of ld_misprogramming_fault_trace.
enum misprogramming_t : uint8_t {
    // The trace carries these numbers, from 0 for the first to 7 for due_to_descriptor, so
    // inserting or reordering a name changes what a listener reads.
    vtcr_sl0_and_t0sz_are_incompatible, vtcr_sl0_encoding_is_reserved, vtcr_s_and_t0sz_disagree,
    vttbr_bottom_bits_are_non_zero, due_to_httbr, due_to_ttbr, due_to_vttbr, due_to_descriptor
};

}  // namespace

// ---- the transaction's banks ----

context_bank_t* transaction_t::own_bank() const {
    // An index must lie below both limits, the model's own count and the constant; callers have to
    // expect null.
    if (!model || context_id >= model->numcb() || context_id >= kContextBankCount)
        return nullptr;
    return &model->banks().bank(context_id);
}

// Links the transaction to its bank and derives a level per stage from the descriptor format: 0
// when cba2r bit 0 is set, 1 when it is clear, 0xFFFF for a stage that takes no part. A type 3
// bank with the bit clear over a stage 2 bank with it set gives 1 and 0.
void transaction_t::attach_context_bank(uint16_t context_id, context_bank_t& bank) {
    this->context_id = context_id;
    context_bank = &bank;
    regime_key = bank.translation_regime_key(1);
    const uint32_t type = bank.type();
    const context_bank_t* s2 = bank.stage2_bank();
    const auto level_of = [](const context_bank_t& b) { return (b.cba2r.get() & 1u) ? 0u : 1u; };
    st1_level = type == 0 ? 0xFFFFu : level_of(bank);
    st2_level = type == 0 ? level_of(bank) : type == 3 && s2 ? level_of(*s2) : 0xFFFFu;
    if (type_of_transaction == 1)  // a barrier's answer is never cached: it rests on no bank
        return;
    add(bank.condition);
    // A nested route rests on the second bank too, so a change there must also reach this
    // transaction.
    if (type == 3 && s2)
        add(const_cast<context_bank_t*>(s2)->condition);
}

uint32_t transaction_t::cbar_type() const {
    const context_bank_t* b = own_bank();
    // With no bank the answer is 1, stage 1 with stage 2 bypassed, so callers take neither the
    // stage 2 only path nor the nested one.
    return b ? b->type() : 1u;
}

context_bank_t* transaction_t::stage2_context_bank() const {
    context_bank_t* b = own_bank();
    if (!b)
        return nullptr;
    switch (b->type()) {
    case 0:
        return b;
    case 3: {
        // The flow checked the index before any stage ran; software may not have.
        const unsigned index = unsigned(b->cbar.get() >> 8) & 0xFFu;
        // The index is bits 8 to 15 of cbar, so 0x0500 there selects bank 5. One at or beyond
        // numcb() gives null, which record_in() turns into a record in the transaction's own bank.
        return index < model->numcb() ? &model->banks().bank(index) : nullptr;
    }
    default:
        return nullptr;
    }
}

uint16_t transaction_t::fault_bank_index() const {
    // A nested stage 2 fault is the one case that belongs to another bank; for type 0 the stage 2
    // bank is the transaction's own. An unusable index falls back to context_id.
    if (fault_at_stage2 && cbar_type() == 3)
        if (const context_bank_t* s2 = stage2_context_bank())
            return s2->bank_index();
    return context_id;
}

uint16_t transaction_t::stage_bank_index(int stage) const {
    // Goes by the stage asked for and not by fault_at_stage2, so a trace can use it before the
    // fault has been marked.
    if (stage == 2)
        if (const context_bank_t* s2 = stage2_context_bank())
            return s2->bank_index();
    return context_id;
}

uint32_t transaction_t::syndrome(bool report_stage1_bank) const {
    const context_bank_t* b = own_bank();
    return b ? fsynr0_syndrome(*this, *b, report_stage1_bank) : 0;
}

// Guards the register writes: for a debug transaction it marks the fault and its stage, and the
// true answer makes the caller return. Whether a debug transaction is traced depends on which side
// of this call the caller fires.
bool transaction_t::debug_rule(bool stage2) {
    if (!debug)
        return false;
    faulted = true;
    fault_at_stage2 = stage2;
    return true;
}

void transaction_t::record_in(context_bank_t* bank, uint32_t fsr, uint64_t far, uint64_t ipafar, uint32_t fsynr0,
                              uint32_t fsynr1) {
    walk_reported = true;
    // Null asks for the transaction's own bank. If that is missing too, or there is no model, the
    // fault survives as the faulted flag alone.
    if (!bank)
        bank = own_bank();
    if (!bank || !model) {
        faulted = true;
        return;
    }
    bank->record_context_fault(*model, fsr, far, ipafar, fsynr0, fsynr1, cbfrsynra_value());
}

// ---- the common recorders ----

void transaction_t::record_stage_fault(const table_walk_t& r, uint32_t level, uint32_t fsr) {
    walk_reported = true;
    if (debug_rule(r.stage == 2))
        return;
    // Stage 1 reports the access's input address and an IPA of 0; the mask clears bits 0 and 1
    // before the level goes in.
    if (r.stage != 2)
        return record_in(own_bank(), fsr, input_address, 0, (syndrome(false) & kSyndromeMask) | plvl(level));
    // In a nested stage 2 fault the FAR is still the access's own address, while the IPA is what
    // stage 2 was given. ~0xB empties PLVL and S1PTWF so that this walk's values replace them:
    // level 2 on a stage 1 table address gives 2 + 8 = 0xA in those bits.
    if (cbar_type() == 3)
        return record_in(stage2_context_bank(), fsr, input_address, r.input_address,
                         ((syndrome(true) & ~0xBu) | plvl(level) | s1ptwf(r)) & kWithLevelMask);
    // Without nesting there is no separate IPA, so the walk's input address serves as both.
    record_in(own_bank(), fsr, r.input_address, r.input_address, (syndrome(true) & kSyndromeMask) | plvl(level));
}

void transaction_t::record_translation_fault(const table_walk_t& r, uint32_t level) { record_stage_fault(r, level, kTF); }

void transaction_t::record_address_size_fault(const table_walk_t& r, uint32_t level) {
    record_stage_fault(r, level, kASF);
}

void transaction_t::record_permission_fault(bool stage2, uint32_t level) {
    // Set before the debug test, so a debug transaction carries the reason too.
    state = stage2 ? ts_permission_fault_at_translation_for_st2 : ts_permission_fault_at_translation_for_st1;
    if (debug_rule(stage2))
        return;
    if (!stage2)
        return record_in(own_bank(), kPF, input_address, 0, (syndrome(false) & kSyndromeMask) | plvl(level));
    // Stage 2 of a nested bank works on what stage 1 produced, so the IPA comes from
    // intermediate_range; otherwise the input address is the IPA.
    const uint64_t ipa = cbar_type() == 3 ? intermediate_range.address : input_address;
    record_in(stage2_context_bank(), kPF, input_address, ipa, (syndrome(true) & kSyndromeMask) | plvl(level));
}

// Replays a permission fault from values noted earlier instead of building a new syndrome. A noted
// address of 0x5123 and an input address of 0x7ABC are recorded as 0x5ABC. Returns this on every
// path.
transaction_t* transaction_t::record_permission_fault_from(bool stage2, const stage_permission_entry_t& noted) {
    state = stage2 ? ts_permission_fault_at_translation_for_st2 : ts_permission_fault_at_translation_for_st1;
    if (debug_rule(stage2))
        return this;
    context_bank_t* bank = stage2 ? stage2_context_bank() : own_bank();
    // Unlike in record_in(), a missing stage 2 bank does not fall back to the own bank; the
    // transaction is just marked as faulted.
    if (!bank || !model) {
        faulted = true;
        return this;
    }
    // The page the stage faulted on, at the access's own offset.
    bank->record_context_fault(*model, kPF, (noted.fault_address & ~uint64_t(0xFFF)) | (input_address & 0xFFF), noted.ipa,
                       noted.fsynr0, noted.fsynr1, noted.cbfrsynra);
    return this;
}

// Reports a reserved encoding as a translation fault, with a state that names both the bank type
// and the stage. The state is set ahead of the debug test in each case, so debug transactions
// carry it as well.
void transaction_t::record_reserved_encoding_fault(bool stage2) {
    const uint32_t type = cbar_type();
    // PLVL says which descriptor format the recording bank's stage reads.
    auto fsynr0_for = [&](const context_bank_t* b) {
        return (syndrome(stage2) & kSyndromeMask) | (b && !(b->cba2r.get() & 1u) ? 1u : 0u);
    };
    switch (type) {
    case 0: {
        state = ts_stage2_only_but_reserved_encoding_faults_in_stage2;
        if (debug_rule(stage2))
            return;
        context_bank_t* b = stage2_context_bank();
        // Type 0 passes its input address as the IPA too; the other cases pass 0.
        return record_in(b, kTF, input_address, input_address, fsynr0_for(b));
    }
    case 1:
    case 2:
        if (stage2) {
            state = ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage2;
            if (debug_rule(true))
                return;
            // The stage-2 stand-in has no bank of its own: an invalid context fault.
            faulted = true;
            if (model) {
                model->record_invalid_context_fault(*this);
                // Set a second time so that this reason stands whatever state
                // record_invalid_context_fault() leaves behind.
                state = ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage2;
            }
            return;
        }
        state = ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage1;
        if (debug_rule(false))
            return;
        return record_in(own_bank(), kTF, input_address, 0, fsynr0_for(own_bank()));
    case 3: {
        state = stage2 ? ts_stage1_stage2nested_but_reserved_encoding_faults_in_stage2
                       : ts_stage1_stage2nested_but_reserved_encoding_faults_in_stage1;
        if (debug_rule(stage2))
            return;
        context_bank_t* b = stage2 ? stage2_context_bank() : own_bank();
        return record_in(b, kTF, input_address, 0, fsynr0_for(b));
    }
    // A type outside 0 to 3 changes neither the state nor a register.
    default:
        return;
    }
}

// Sets flags and state but writes no bank register. Without nesting the fault counts as stage 2
// just for a type 0 bank, which has no other stage.
void transaction_t::force_hupcf_fault(bool nested) {
    faulted = true;
    if (nested) {
        fault_at_stage2 = true;
        state = ts_nested_hupcf_being_clear_forced_transaction_to_fault;
    } else {
        fault_at_stage2 = cbar_type() == 0;
        state = ts_hupcf_being_clear_forced_transaction_to_fault;
    }
}

// Kind 1 is the head of the line; kind 2, in mark_stalled_behind(), is one waiting behind it. Both
// count as faulted while the state stays as it was, and a type 0 bank makes it stage 2 even if the
// caller passes false.
void transaction_t::mark_stalled_head_of_line(bool at_stage2) {
    stall_kind = 1;
    faulted = true;
    fault_at_stage2 = at_stage2 || cbar_type() == 0;
}

void transaction_t::mark_stalled_behind(bool at_stage2) {
    stall_kind = 2;
    faulted = true;
    fault_at_stage2 = at_stage2 || cbar_type() == 0;
}

void transaction_t::record_invalid_address_range(uint64_t address, uint32_t why) {
    // The two bits are independent: bit 7 places the check at stage 2, bit 6 tells input from
    // output. For a nested bank, 0xC0 gives a translation fault in the stage 2 bank and 0x80 an
    // address size fault there.
    const bool ipa_check = why & 0x80u, input_check = why & 0x40u;
    const uint32_t type = cbar_type();
    context_bank_t* bank = ipa_check && type != 0 ? stage2_context_bank() : own_bank();
    // record_in() has the same fallback, but the bank is needed earlier here, for the traced index
    // and the level.
    if (!bank)
        bank = own_bank();
    state = input_check ? ts_invalid_input_address_range : ts_invalid_output_address_range;
    // Fired ahead of the debug test, so debug transactions are traced too.
    if (model)
        model->banks().invalid_address_range.fire(bank ? bank->bank_index() : context_id, address, why);
    if (debug_rule(ipa_check))
        return;
    const uint64_t ipa = !ipa_check ? 0 : type == 3 ? intermediate_range.address : input_address;
    const uint32_t level = bank && !(bank->cba2r.get() & 1u) ? 1u : 0u;
    record_in(bank, input_check ? kTF : kASF, input_address, ipa, (syndrome(ipa_check) & kSyndromeMask) | level);
}

// ---- the shared walker's reports ----

// V7 short descriptors: stage 1 of the transaction's bank, the input address as FAR.

void transaction_t::short_walk_disabled(table_walk_t& w, bool) {
    walk_reported = true;
    if (model)
        model->banks().v7sd_walk_process_is_disabled.fire(context_id);
    if (debug_rule(false))
        return;
    context_bank_t* b = own_bank();
    // The level comes from the bank's format bit and not from the walk: 1 with cba2r bit 0 clear,
    // 0 with it set or without a bank.
    const uint32_t level = b && !(b->cba2r.get() & 1u) ? 1u : 0u;
    record_in(b, kTF, w.input_address, 0, (syndrome(false) & kSyndromeMask) | level);
}

// Serves both level callbacks, which pass the level as a constant and do not rely on w.level. At
// level 2, PLVL and PTWF together give 0x402.
void transaction_t::short_fetch_failed(const table_walk_t& w, uint32_t level, uint64_t address, uint64_t pa) {
    walk_reported = true;
    if (model)
        model->banks().v7sd_descriptor_fetch_failed.fire(context_id, u8(level), address, pa, ssd_ns);
    if (debug_rule(false))
        return;
    record_in(own_bank(), kEF, w.input_address, 0, (syndrome(false) & kSyndromeMask) | level | kPTWF);
}

void transaction_t::short_level1_external_abort(table_walk_t& w, uint64_t address, uint64_t pa, int) {
    short_fetch_failed(w, 1, address, pa);
}

void transaction_t::short_level2_external_abort(table_walk_t& w, uint64_t address, uint64_t pa, int) {
    short_fetch_failed(w, 2, address, pa);
}

// The FAR is taken from the walk and the level from w.level, which is why the level 2 report can
// forward here unchanged.
void transaction_t::short_level1_translation_fault(table_walk_t& w, uint64_t) {
    walk_reported = true;
    if (model)
        model->banks().v7sd_descriptor_faults.fire(context_id, u8(w.level), w.input_address, bool(w.non_secure));
    if (debug_rule(false))
        return;
    record_in(own_bank(), kTF, w.input_address, 0, (syndrome(false) & kSyndromeMask) | plvl(w.level));
}

void transaction_t::short_level2_translation_fault(table_walk_t& w, uint64_t d) { short_level1_translation_fault(w, d); }

// The domain plays no part. A page's fault forwards here as well and is told from a section's by
// w.level alone.
void transaction_t::short_section_access_flag_fault(table_walk_t& w, uint32_t) {
    walk_reported = true;
    if (model)
        model->banks().v7sd_access_fault.fire(context_id, u8(w.level), w.input_address, bool(w.non_secure));
    if (debug_rule(false))
        return;
    record_in(own_bank(), kAFF, w.input_address, 0, (syndrome(false) & kSyndromeMask) | plvl(w.level));
}

void transaction_t::short_page_access_flag_fault(table_walk_t& w, uint32_t domain) {
    short_section_access_flag_fault(w, domain);
}

// Long descriptors (32-bit and 64-bit formats).

void transaction_t::walk_disabled(table_walk_t& w, bool ttb1, uint64_t) {
    // The trace names the bank of the failing stage, so a nested stage 2 walk shows the stage 2
    // bank and not context_id. It fires before the recorder applies the debug rule.
    if (model)
        model->banks().ld_walk_process_is_disabled.fire(stage_bank_index(w.stage), u8(w.stage), u8(ttb1),
                                                        w.input_address, bool(w.non_secure));
    // The 64-bit format starts its walks a level earlier.
    record_translation_fault(w, w.walk_format == 2 ? 0 : 1);
}

void transaction_t::no_ttbr_match(table_walk_t& w, uint64_t, uint32_t) {
    if (model)
        model->banks().ld_stage1_non_hyp_no_ttbr_match.fire(context_id, w.input_address, bool(w.non_secure));
    // The level is the constant 1 and w.level is not consulted; the two long32 range reports below
    // do the same.
    record_translation_fault(w, 1);
}

void transaction_t::long32_ipa_out_of_range(table_walk_t& w) {
    if (model)
        model->banks().ld_ipa_out_of_range.fire(context_id, w.input_address, bool(w.non_secure));
    record_translation_fault(w, 1);
}

// Recorded as an address size fault at level 0. The trace names the stage 2 bank, while the record
// follows w.stage.
void transaction_t::ipa_beyond_output_size(table_walk_t& w, uint64_t address, bool ns) {
    if (model)
        model->banks().ld_ipa_out_of_range_for_st1ptw_st2_mmu_off.fire(stage_bank_index(2), address, ns);
    record_address_size_fault(w, 0);
}

void transaction_t::long32_hyp_input_out_of_range(table_walk_t& w, uint64_t, uint32_t) {
    if (model)
        model->banks().ld_hyp_mode_address_out_of_range.fire(context_id, w.input_address, bool(w.non_secure));
    record_translation_fault(w, 1);
}

// The masks clear bit 10 and kPTWF sets it again, so each branch reports a table walk fault
// whatever the syndrome held. A nested abort at level 3 on a stage 1 table address gives 3 + 8 +
// 0x400 = 0x40B.
void transaction_t::record_fetch_failed(const table_walk_t& r) {
    const uint32_t level = plvl(r.level);
    if (r.stage != 2)
        return record_in(own_bank(), kEF, input_address, 0, (syndrome(false) & 0xFF0B7Cu) | level | kPTWF);
    if (cbar_type() == 3)
        return record_in(stage2_context_bank(), kEF, input_address, r.input_address,
                         (((syndrome(true) & ~0x40Bu) | level | s1ptwf(r)) & kWithLevelMask) | kPTWF);
    record_in(stage2_context_bank(), kEF, input_address, input_address,
              (syndrome(true) & 0xFF0B7Cu) | level | kPTWF);
}

void transaction_t::walk_external_abort(table_walk_t& w, uint64_t address, uint64_t pa, bool, int) {
    walk_reported = true;
    // The debug test precedes the trace here, so a debug walk marks the fault and fires nothing,
    // unlike invalid_descriptor(), which traces first.
    if (debug_rule(w.stage == 2))
        return;
    if (model)
        model->banks().ld_descriptor_fetch_failed.fire(context_id, u8(w.level), u8(w.stage), address, pa,
                                                       ssd_ns);
    record_fetch_failed(w);
}

void transaction_t::long32_walk_external_abort(table_walk_t& w, uint64_t address, uint64_t pa, bool ns, int status) {
    walk_external_abort(w, address, pa, ns, status);
}

void transaction_t::invalid_descriptor(table_walk_t& w, uint64_t address, uint64_t pa, bool, uint64_t) {
    if (model)
        model->banks().ld_descriptor_invalid.fire(context_id, u8(w.level), u8(w.stage), address, pa, ssd_ns);
    // The recorder sets walk_reported and applies the debug rule, so a report that ends this way
    // needs to do neither itself.
    record_translation_fault(w, w.level);
}

void transaction_t::long32_invalid_descriptor(table_walk_t& w, uint64_t address, uint64_t pa, bool,
                                              const walk_log_entry_t*) {
    invalid_descriptor(w, address, pa, false, 0);
}

// Traced apart from an invalid descriptor, yet recorded in the same way: a translation fault at
// the walk's level.
void transaction_t::level3_block_descriptor(table_walk_t& w, uint64_t address, uint64_t pa, bool, uint64_t) {
    if (model)
        model->banks().ld_last_level_descriptor_does_not_encode_a_page.fire(context_id, u8(w.level), u8(w.stage),
                                                                            address, pa, ssd_ns);
    record_translation_fault(w, w.level);
}

void transaction_t::long32_level3_block(table_walk_t& w, uint64_t address, uint64_t pa, uint64_t d) {
    level3_block_descriptor(w, address, pa, false, d);
}

void transaction_t::record_access_flag_fault(const table_walk_t& r) {
    if (r.stage != 2)
        return record_in(own_bank(), kAFF, input_address, 0, (syndrome(false) & kSyndromeMask) | plvl(r.level));
    // One form serves nested and lone stage 2 alike, since s1ptwf() adds nothing when the walk is
    // not nested.
    record_in(stage2_context_bank(), kAFF, input_address, r.input_address,
              ((syndrome(true) & ~0xBu) | plvl(r.level) | s1ptwf(r)) & kWithLevelMask);
}

void transaction_t::access_flag_fault(table_walk_t& w) {
    walk_reported = true;
    if (debug_rule(w.stage == 2))
        return;
    if (model)
        model->banks().ld_access_fault.fire(context_id, u8(w.level), u8(w.stage), w.input_address, ssd_ns);
    record_access_flag_fault(w);
}

void transaction_t::input_size_invalid(table_walk_t& w, bool) { translation_fault(w); }

void transaction_t::walk_log_full(table_walk_t& w) { translation_fault(w); }

// The stage-2 walk of a stage-1 table address refused the table read: a permission fault of
// the stage-2 bank, named by the nested walk (its level, its IPA, S1PTWF).
void transaction_t::record_stage2_for_s1ptw(const table_walk_t& n) {
    record_in(stage2_context_bank(), kPF, input_address, n.input_address,
              ((syndrome(true) & ~0xBu) | plvl(n.level) | s1ptwf(n)) & kWithLevelMask);
}

// The first walk is ignored: level and IPA come from the nested one, and the fault counts as stage
// 2 for the debug rule too.
void transaction_t::stage2_device_table_fetch(table_walk_t&, table_walk_t& n) {
    walk_reported = true;
    if (debug_rule(true))
        return;
    if (model)
        model->banks().ld_st2_produced_any_device_memory_for_st1ptw.fire(context_id, u8(n.level), n.input_address);
    record_stage2_for_s1ptw(n);
}

void transaction_t::stage2_table_read_denied(table_walk_t&, table_walk_t& n) {
    walk_reported = true;
    if (debug_rule(true))
        return;
    if (model)
        model->banks().ld_st2_s1ptw_has_no_access_rights.fire(context_id, u8(n.level), n.input_address);
    record_stage2_for_s1ptw(n);
}

// Only traces, so the caller must still record the fault. A bad descriptor names the bank of the
// stage that read it; the reasons that concern a register name context_id.
void transaction_t::record_misprogramming(const table_walk_t& w, uint8_t why) {
    if (model)
        model->banks().ld_misprogramming_fault_trace.fire(why == due_to_descriptor ? stage_bank_index(w.stage)
                                                                                   : context_id,
                                                          w.input_address, u8(w.stage), why);
}

void transaction_t::long32_sl0_t0sz_incompatible(table_walk_t& w) {
    record_misprogramming(w, vtcr_sl0_and_t0sz_are_incompatible);
    record_translation_fault(w, 1);
}

void transaction_t::long32_sl0_reserved(table_walk_t& w) {
    record_misprogramming(w, vtcr_sl0_encoding_is_reserved);
    record_translation_fault(w, 1);
}

void transaction_t::long32_s_t0sz_disagree(table_walk_t& w) {
    record_misprogramming(w, vtcr_s_and_t0sz_disagree);
    const context_bank_t* s2 = stage2_context_bank();
    // The level follows the stage 2 bank's format, 0 with cba2r bit 0 set, whereas the SL0 and
    // VTTBR reports around it use a constant 1.
    record_translation_fault(w, s2 && (s2->cba2r.get() & 1u) ? 0 : 1);
}

void transaction_t::long32_vttbr_low_bits(table_walk_t& w) {
    record_misprogramming(w, vttbr_bottom_bits_are_non_zero);
    record_translation_fault(w, 1);
}

void transaction_t::long32_httbr_beyond_40_bits(table_walk_t& w) {
    walk_reported = true;
    record_misprogramming(w, due_to_httbr);
    if (debug_rule(false))
        return;
    // No level joins the masked syndrome, so PLVL reads 0: the fault lies in the base register and
    // not in a table entry.
    record_in(own_bank(), kASF, w.input_address, 0, syndrome(false) & kSyndromeMask);
}

void transaction_t::long32_ttbr_beyond_40_bits(table_walk_t& w, bool, uint64_t) {
    walk_reported = true;
    record_misprogramming(w, due_to_ttbr);
    if (debug_rule(false))
        return;
    record_in(own_bank(), kASF, w.input_address, 0, syndrome(false) & kSyndromeMask);
}

void transaction_t::long32_vttbr_beyond_40_bits(table_walk_t& w) {
    walk_reported = true;
    record_misprogramming(w, due_to_vttbr);
    if (debug_rule(true))
        return;
    // 0xFF0F74 clears bit 3 along with PLVL, so S1PTWF comes from this walk and the level stays 0.
    if (w.stage == 2 && cbar_type() == 3)
        return record_in(stage2_context_bank(), kASF, input_address, w.input_address,
                         (syndrome(true) & 0xFF0F74u) | s1ptwf(w));
    record_in(stage2_context_bank(), kASF, w.input_address, w.input_address, syndrome(true) & kSyndromeMask);
}

void transaction_t::long32_address_size_fault(table_walk_t& w, uint64_t, uint64_t) {
    walk_reported = true;
    record_misprogramming(w, due_to_descriptor);
    const bool stage2 = w.stage == 2;
    if (debug_rule(stage2))
        return;
    if (stage2 && cbar_type() == 3)
        return record_in(stage2_context_bank(), kASF, input_address, w.input_address,
                         ((syndrome(true) & ~0xBu) | plvl(w.level) | s1ptwf(w)) & kWithLevelMask);
    // Here the walk's input address fills both FAR and IPA, for stage 1 as well; the nested case
    // above keeps the two apart.
    record_in(stage2 ? stage2_context_bank() : own_bank(), kASF, w.input_address, w.input_address,
              (syndrome(stage2) & kSyndromeMask) | plvl(w.level));
}

// The 64-bit format.

void transaction_t::input_address_out_of_range(table_walk_t& w, uint32_t, bool) {
    if (model)
        model->banks().vexa64_TranslationFault_input_address_out_of_range.fire(
            stage_bank_index(w.stage), u8(w.stage), w.input_address, bool(w.non_secure));
    // Checks made on the walk's setup in this format report the constant 0; w.level is used once a
    // descriptor is to blame.
    record_translation_fault(w, 0);
}

void transaction_t::output_address_size_fault(table_walk_t& w, uint64_t output, uint32_t ps_bits, uint32_t oas,
                                              const output_beyond_size_t&) {
    if (model)
        model->banks().vexa64_AddressSizeFault_in_final_block_address_trace.fire(
            stage_bank_index(w.stage), u8(w.stage), output, u8(ps_bits), u8(oas));
    // The oversized output address appears in the trace alone; the bank records the input side of
    // the walk.
    record_address_size_fault(w, w.level);
}

void transaction_t::stage2_start_level_invalid(table_walk_t& w, uint32_t, uint32_t) {
    if (model)
        model->banks().vexa64_TranslationFault_st2_starting_level_and_tsize_inconsistent.fire(
            stage_bank_index(w.stage), u8(w.stage));
    record_translation_fault(w, 0);
}

void transaction_t::table_base_beyond_output_size(table_walk_t& w, uint32_t ps_bits, uint32_t oas, uint32_t,
                                                  uint32_t) {
    if (model)
        model->banks().vexa64_AddressSizeFault_base_address_out_of_range.fire(stage_bank_index(w.stage),
                                                                             u8(w.stage), u8(ps_bits), u8(oas));
    // The base address is at fault before a table level is involved, hence level 0 and not
    // w.level.
    record_address_size_fault(w, 0);
}

void transaction_t::table_address_size_fault(table_walk_t& w, uint64_t address, uint64_t pa, bool ns, uint64_t,
                                             uint32_t ps_bits, uint32_t oas) {
    if (model)
        model->banks().vexa64_AddressSizeFault_in_table_descriptor.fire(context_id, u8(w.stage), address, pa, ns,
                                                                       u8(ps_bits), u8(oas));
    // Unlike a bad base address, a bad table descriptor has a level of its own, and that is the
    // one reported.
    record_address_size_fault(w, w.level);
}

void transaction_t::block_at_invalid_level(table_walk_t& w, uint32_t) {
    if (model)
        model->banks().vexa64_TranslationFault_as_block_too_large.fire(context_id, u8(w.stage), u8(w.level));
    // A listener can tell this from an invalid descriptor, but the bank cannot: both are
    // translation faults at the walk's level.
    record_translation_fault(w, w.level);
}

}  // namespace SMMU
