// The global fault recorders and what reaches them from outside the translation flow: downstream
// aborts of translated accesses (through the two intermediaries), configuration access faults of
// the register pages and unsupported transactions.
#include "smmuv2/model.h"

#include "syndromes.h"

#include "smmuv2/trace_enumerations.h"
#include "smmuv2/walk_reads.h"

namespace SMMU {

namespace {

constexpr uint32_t kEF = 1u << 6, kCAF = 1u << 5, kUUT = 1u << 8, kMulti = 1u << 31;
// Keeps cause bits 0 to 8 and bit 31; other bits that a caller passes as status are dropped before
// the write.
constexpr uint32_t kStatusKept = 0x800001FF;
// Means "keep what the register holds", so in intermediary_access() an all-ones syndrome or
// address cannot be recorded as a value of its own.
constexpr uint32_t kKeep = 0xFFFFFFFF;
constexpr uint64_t kKeepAddress = ~uint64_t(0);
constexpr uint32_t kExclusiveBit = 1u << 17, kDebugBit = 1u << 18, kNonSecureBit = 1u << 11;
constexpr uint32_t kPrivilegedBit = 1u << 10, kInstructionBit = 1u << 12;
constexpr uint32_t kGCFGFRE = 1u << 4, kGFRE = 1u << 1;
constexpr uint32_t kGEFRO = 1u << 25;

}  // namespace

// ---- the recorders ----

void smmu_t::add_ns_global_fault(uint32_t status, uint32_t syndrome0, uint32_t syndrome1, uint64_t address) {
    add_global_fault(true, status, syndrome0, syndrome1, address);
}

void smmu_t::add_s_global_fault(uint32_t status, uint32_t syndrome0, uint32_t syndrome1, uint64_t address) {
    add_global_fault(false, status, syndrome0, syndrome1, address);
}

// The first fault fills the syndromes and the address; while the status register is non-zero,
// later ones leave them untouched. With 0x40 pending, a new 0x20 gives 0x80000040: the new cause
// is lost from the register and bit 31 alone tells of it. The ns flag picks the set for all four
// registers, so the two sides latch independently.
void smmu_t::add_global_fault(bool ns, uint32_t status, uint32_t syndrome0, uint32_t syndrome1, uint64_t address) {
    smmuv3::register_storage_t& gfsr = ns ? SMMU_GFSR : SMMU_SGFSR;
    const uint32_t current = uint32_t(gfsr.get());
    if (other_sources_) {
        auto& source = either_source(ns, other_sources_->add_ns_global_fault, other_sources_->add_s_global_fault);
        // Fired before a register changes and for later faults too, so a listener also learns the
        // causes that the register drops. The last argument is true when a fault was already
        // pending.
        source.fire(status, syndrome0, syndrome1, address & kGFARValid, current != 0);
    }
    uint32_t next = status;
    if (current != 0) {
        // An unread fault stays; the register only says another came.
        next = (current & 0x1FF) | kMulti;
    } else {
        (ns ? SMMU_GFSYNR0 : SMMU_SGFSYNR0).write(syndrome0 & (ns ? kGFSYNR0Valid : kSGFSYNR0Valid));
        (ns ? SMMU_GFSYNR1 : SMMU_SGFSYNR1).write(syndrome1 & kGFSYNR1Valid);
        (ns ? SMMU_GFAR : SMMU_SGFAR).write(address & kGFARValid);
    }
    // The register's thunks are its change listeners: the interrupt pin and add_fsr_listener's.
    gfsr.write(next & kStatusKept);
}

// ---- downstream aborts ----

pv::Tx_Result smmu_t::transaction_intermediary_t::interceptRead(uint64_t address, pv::TransactionRecord& tx,
                                                             pv::RemapContextTransactionGenerator* ctx) {
    // The two intercepts differ in the read flag alone. non_secure_ ends up in the trace and does
    // not choose the register set that takes the fault.
    return model_.intermediary_access(non_secure_, true, address, tx, *ctx);
}

pv::Tx_Result smmu_t::transaction_intermediary_t::interceptWrite(uint64_t address, pv::TransactionRecord& tx,
                                                              pv::RemapContextTransactionGenerator* ctx) {
    return model_.intermediary_access(non_secure_, false, address, tx, *ctx);
}

pv::Tx_Result smmu_t::intermediary_access(bool ssd_ns, bool is_read, uint64_t address, pv::TransactionRecord& tx,
                                          pv::RemapContextTransactionGenerator& ctx) {
    // The grant stays: a window the memory grants never aborts, so later accesses need not come here.
    pv::Tx_Result result = ctx.accessDownstream(address, tx, true);
    // Just these two answers count as downstream faults; others go back unchanged and unrecorded.
    if (result != pv::Tx_Result::ABORT && result != pv::Tx_Result::DECODEABORT)
        return result;
    const uint32_t upstream = ctx.incoming.attributeWord, downstream = ctx.downstream.attributeWord;
    // A debugger's access, as the word handed on says, is never a fault of the system.
    if (downstream & kDebugBit)
        return result;
    fiber_gains_control guard(*this, kIntermediary);
    unsigned failed_beats = 0;
    if (is_read && tx.beatStatus)
        for (uint32_t i = 0; i < tx.beatCount; ++i)
            failed_beats += tx.beatStatus[i] != uint8_t(pv::Tx_Result::OK);
    // Two failing beats are needed: four beats with two bad give true, with one bad false. Writes,
    // and reads without a beat array, stay false.
    const bool multiple = failed_beats >= 2;
    bool gefro = (SMMU_sCR1.value() & kGEFRO) != 0;
    bool report_in_ns = true;
    uint32_t status = kEF, syndrome1 = 0;
    uint64_t fault_address = 0;
    // A write keeps the syndrome the register holds (all ones); a read sets all but WNR.
    const uint32_t syndrome0 = is_read ? ~2u : kKeep;
    // A false answer leaves the abort as it came, with nothing recorded. On true, the values held
    // afterwards decide the register set, the status and the syndromes.
    if (!implementation()->external_abort_report(gefro, multiple, report_in_ns, status, syndrome0, syndrome1,
                                                 fault_address))
        return result;
    const bool secure = gefro || !report_in_ns;
    // For a read, ~2 becomes 0xFF7C in the Secure set and 0xFF7D in the Non-secure one. A kept
    // value is read back from the set about to be written, so that set must be chosen first.
    const uint32_t s0 = syndrome0 == kKeep ? uint32_t((secure ? SMMU_SGFSYNR0 : SMMU_GFSYNR0).get())
                                           : syndrome0 & (secure ? 0xFF7Eu : 0xFF7Fu);
    const uint32_t s1 = syndrome1 == kKeep ? uint32_t((secure ? SMMU_SGFSYNR1 : SMMU_GFSYNR1).get()) : syndrome1;
    const uint64_t far = fault_address == kKeepAddress ? (secure ? SMMU_SGFAR : SMMU_GFAR).get() : fault_address;
    if (secure)
        add_s_global_fault(status & kStatusKept, s0, s1, far);
    else
        add_ns_global_fault(status & kStatusKept, s0, s1, far);
    // The response follows the GFRE of the set that took the fault, which under GEFRO is the
    // Secure one whatever ssd_ns says.
    const bool gfre = ((secure ? SMMU_sCR0.value() : SMMU_CR0.value()) & kGFRE) != 0;
    const bool exclusive = upstream & kExclusiveBit;
    // With GFRE clear the master gets OK, or EXCLUSIVEABORT for an exclusive access, although the
    // fault is already recorded. The beats are rewritten too, or they would still show the
    // failures that the overall result hides. The erratum switch lets the abort through.
    if (!gfre && !on(erratum_abort_despite_gfre)) {
        result = exclusive ? pv::Tx_Result::EXCLUSIVEABORT : pv::Tx_Result::OK;
        if (tx.beatStatus)
            for (uint32_t i = 0; i < tx.beatCount; ++i)
                tx.beatStatus[i] = uint8_t(result.value());
    }
    // Fired last so that it carries the final response. The upstream address joins the page of
    // ctx.address with the downstream offset: 0x12345000 and 0x80000ABC give 0x12345ABC.
    if (other_sources_)
        other_sources_->non_PTW_external_fault_recorded.fire(
            ssd_ns, is_read, (upstream & kNonSecureBit) != 0, (ctx.address & ~uint64_t(0xFFF)) | (address & 0xFFF),
            (downstream & kNonSecureBit) != 0, address, gefro, s0, s1, gfre, traced_bus_response(result, exclusive));
    return result;
}

// ---- configuration access faults of the register pages ----

void smmu_t::configuration_access_fault(pv::Tx_Result& result, pv::TransactionBase& tx, bool is_read, bool quiet) {
    const pv::TransactionAttributes* a = tx.getAttributes();
    // Without attributes the word is 0, so the access counts as Secure, unprivileged and data.
    const uint32_t word = a ? a->attributeWord : 0;
    const bool ns = word & kNonSecureBit;
    // Quiet holds back the record but not the response chosen below.
    if (!quiet) {
        // A privileged data write gives 2 + 4 = 6, a privileged instruction read 4 + 8 = 12.
        const uint32_t syndrome0 = (is_read ? 0 : 2u) | (word & kPrivilegedBit ? 4u : 0) |
                                   (word & kInstructionBit ? 8u : 0);
        add_global_fault(ns, kCAF, syndrome0, 0, tx.getAddress() - smmu_base());
    }
    const bool gcfgfre = ((ns ? SMMU_CR0.value() : SMMU_sCR0.value()) & kGCFGFRE) != 0;
    // With GCFGFRE clear the access completes as OK, so the response gives the master no sign of
    // the refusal.
    result = gcfgfre ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
}

void smmu_t::smrg_configuration_access_fault(pv::Tx_Result& result, unsigned group, pv::TransactionBase& tx,
                                       bool is_read, bool quiet) {
    const pv::TransactionAttributes* a = tx.getAttributes();
    // Fires even when quiet is set, as that flag acts on the register record in the shared path.
    if (other_sources_)
        other_sources_->configuration_access_fault_unimplemented_stream_mapping_register_group.fire(
            group, tx.getAddress(), a && (a->attributeWord & kNonSecureBit), is_read);
    configuration_access_fault(result, tx, is_read, quiet);
}

// ---- secure instruction fetches from Non-secure memory ----

void smmu_t::secure_instruction_fetch_check(transaction_t& t) {
    constexpr uint32_t kSIF = 1u << 26, kCmoBit = 1u << 19;
    if (t.ssd_ns || (t.mapped_attributes->attributeWord & (kNonSecureBit | kInstructionBit)) != (kNonSecureBit | kInstructionBit))
        return;
    const uint32_t kind = architecture_version();
    // Version 7 checks reads and writes alike; version 8 checks reads, and of those not the ones
    // whose original attributes carry bit 19.
    if (kind != 7 && !(kind == 8 && t.is_read && !(t.original_attributes.attributeWord & kCmoBit)))
        return;
    // The route rests on SMMU_sCR1 from here: setting SIF drops it.
    depend_on_scr1(t);
    // The dependency is added before this test, so a transaction that passes because SIF is clear
    // is tied to the register as well.
    if (!(SMMU_sCR1.value() & kSIF))
        return;
    const bool has_bank = t.context_id < numcb();
    t.state = has_bank ? ts_permission_fault_by_context_sif_violation : ts_permission_fault_by_global_sif_violation;
    if (t.debug) {
        t.faulted = true;
        t.fault_at_stage2 = false;
    } else if (has_bank) {
        context_bank_t& bank = banks_.bank(t.context_id);
        // The mask empties bits 0 and 1 for the stage 1 level; a bank without stage 1 has
        // st1_level 0xFFFF, which reads as 3.
        const uint32_t fsynr0 = (fsynr0_syndrome(t, bank, false) & 0xFF0F7Cu) | (t.st1_level & 3u);
        bank.record_context_fault(*this, 1u << 3, t.input_address, 0, fsynr0, 0, t.cbfrsynra_value());
    } else {
        t.faulted = true;
        add_s_global_fault(1u << 7, t.gfsynr0_syndrome(), t.cbfrsynra_value(),
                           t.input_address);
    }
    fire_faulting_transaction(t);
}

// ---- unsupported transactions ----

void smmu_t::postprocess(transaction_t& t) {
    // States up to 63 count as translated. The state is tested again below because the fetch check
    // can change it.
    if (t.state <= 63)
        secure_instruction_fetch_check(t);
    // A fixed transaction the policy only noted is refused once translated.
    if (t.state <= 63 && t.fixed_transaction_unsupported)
        set_unsupported_transaction_state(t, t.state);
    // The state fills the top byte, so state 5 puts 0x05 in bits 24 to 31, and the lower 24 bits
    // survive. It is stored first because the hook below is handed these flags.
    t.result_flags = (t.result_flags & 0x00FFFFFFu) | (t.state << 24);
    // Being the first operand, the hook runs for faulted transactions too; its true answer refuses
    // just those whose state is 63 or below.
    if (!implementation()->postprocess_transaction(t.type_of_transaction, t.is_read,
                                                   t.bus_attributes(t.mapped_attributes->attributeWord), t.result_flags) ||
        t.state > 63)
        return;
    set_unsupported_transaction_state(t, t.state);
}

void smmu_t::report_unsupported_transaction(transaction_t& t) {
    const bool has_bank = t.context_id < numcb();
    if (t.debug) {
        if (has_bank) {
            t.faulted = true;
            t.fault_at_stage2 = banks_.bank(t.context_id).type() == 0;
        }
        return;
    }
    const bool kind7 = architecture_version() == 7;
    if (!has_bank) {
        t.faulted = true;
        add_global_fault(t.ssd_ns, kind7 ? kEF : kUUT, t.gfsynr0_syndrome(),
                         t.cbfrsynra_value(), t.input_address);
        return;
    }
    context_bank_t& bank = banks_.bank(t.context_id);
    const uint32_t frsynra = t.cbfrsynra_value();
    if (kind7) {
        // Version 7 uses status bit 4 and passes 0 as the IPA; the path below uses bit 8 and gives
        // the input address for both.
        bank.record_context_fault(*this, 1u << 4, t.input_address, 0, fsynr0_syndrome(t, bank, true), 0, frsynra);
        return;
    }
    uint32_t fsynr0 = fsynr0_syndrome(t, bank, false) & 0x00FF0F7C;
    // The mask has emptied bit 0, which now becomes 1 for a bank with cba2r bit 0 clear and stays
    // 0 otherwise.
    if (!(bank.cba2r.get() & 1u))
        fsynr0 |= 1u;
    bank.record_context_fault(*this, 1u << 8, t.input_address, t.input_address, fsynr0, 0, frsynra);
}

}  // namespace SMMU
