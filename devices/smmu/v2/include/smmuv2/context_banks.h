// The SMMUv2 model's context banks: one translation context per bank, its registers with the
// bits the implementation fixes and the UNKNOWN values a reset draws, the register views the
// shared table walker reads, the context faults it records, the stall it holds until software
// resumes it, its context interrupt and its moves between the security worlds. The register
// file owns one container of 128 banks and sets it up once its identification registers are
// known. Simulation thread only.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "smmu/conditions.h"
#include "smmu/message_stream.h"
#include "smmu/packed_memory_attributes.h"
#include "smmu/print.h"
#include "smmu/wait_and_signal.h"
#include "smmu/walker.h"
#include "smmuv2/attribute_override.h"
#include "smmuv2/imp_def.h"
#include "smmuv2/register_file.h"
#include "smmuv2/trace_rows.h"
#include "smmuv2/transaction.h"
#include "smmuv3/register_access.h"

namespace SMMU {

constexpr unsigned kContextBankCount = 128;

// "context_id:" and the index in decimal, or "invalid_context_id" for kNoContextBank (0xFAFA).
std::ostream& print_context_id(uint16_t index, std::ostream& os);
std::string context_id_text(uint16_t index);

// Told of every change of a bank's SMMU_CBn_FSR.
class notify_fsr_changed_if {
public:
    virtual ~notify_fsr_changed_if() = default;
    virtual void fsr_changed(uint16_t bank, uint32_t old_fsr, uint32_t new_fsr) = 0;
    // SMMU_GFSR (non_secure) or SMMU_sGFSR changed.
    virtual void global_fsr_changed(bool /*non_secure*/, uint32_t /*new_gfsr*/, uint32_t /*old_gfsr*/) {}
};

// The marks a context fault leaves on the faulting transaction; the translation path's
// transaction implements them. `other_bank` tells whether the transaction's own context bank
// is not the bank that recorded the fault.
class context_fault_marks_if {
public:
    virtual ~context_fault_marks_if() = default;
    virtual uint16_t own_context_bank() const = 0;
    virtual void mark_faulted(bool stage2) = 0;
    virtual void mark_stalled(bool other_bank) = 0;          // waits for a resume
    virtual void mark_held_behind_stall(bool other_bank) = 0;  // the bank already stalls
};

// What the register file tells the banks when it sets them up.
struct context_bank_environment_t {
    uint32_t idr0 = 0, idr1 = 0, idr2 = 0;
    uint32_t version = 8;  // 7 SMMUv1, 8 SMMUv2; others switch version features off
    bool stalling = false;
    bool transient_hints = false;
    bool private_asid_namespace = false;
    bool bank_nsattr = true;  // a stage-2-only bank keeps SMMU_CBn_FSYNR0.NSATTR writable
    bool non_secure_stalld_all_banks = false;
    uint32_t cbar_writable_mask = 0xFFFFFFFF;
    uint32_t ssd_index_width = 15;
    uint32_t actlr_mask = 0;       // writable SMMU_CBn_ACTLR bits
    uint32_t cbfrsynra_mask = 0;   // SMMU_CBFRSYNRAn bits kept writable whatever the widths
    uint64_t fault_address_mask = ~uint64_t(0);
    uint64_t ipa_fault_address_mask = 0x0000FFFFFFFFFFFF;
    uint64_t output_address_mask = 0x000000FFFFFFFFFF;
    uint32_t output_address_size = 40;
    uint64_t* random = nullptr;  // a generator of the owner's; one draw seeds the container
    const smmuv3::register_storage_t* cr0 = nullptr;
    const smmuv3::register_storage_t* scr0 = nullptr;
    smmuv3::register_storage_t* scr1 = nullptr;  // must outlive the banks
    imp_def_if* imp_def = nullptr;
    MemoryAttributeImpDef* memory_attributes = nullptr;
    const attribute_policy_t* attribute_policy = nullptr;  // null: the implementation's record
    wait_and_signal_if* wait_and_signal = nullptr;
    streams_if* streams = nullptr;
    raise_interrupt_if* interrupts = nullptr;
};

class context_banks_t;

// The shared walker's questions, answered from the bank's bake of a finished walk.
class FullyBakePermissionaAndMemoryAttributeInformation_if {
public:
    virtual ~FullyBakePermissionaAndMemoryAttributeInformation_if() = default;
    virtual int fully_bake(access_permissions_t& permissions, packed_memory_attributes_t& attributes) = 0;
};

// A bank's SMMU_CBn_RESUME: the last TnR written, the stalled transaction of the bank, if any,
// and how it ends.
struct resume_register_t {
    uint32_t last_tnr = 0;  // bit 0 of the last SMMU_CBn_RESUME written
    class context_bank_t* owner = nullptr;
    int32_t* pending_result = nullptr;  // 0 waiting, 1 terminate, 2 retry
    pool_signal_t* waiter = nullptr;
    uint32_t held_behind = 0;  // transactions waiting behind the stall, woken by its end

    // Where the transaction path then waits; `wait` (the head of the line) makes `result` the
    // pending slot, else the caller waits behind the stall until `stop_waiting_behind`.
    pool_signal_t* wait_for_resume(int32_t& result, bool wait);
    void stop_waiting_behind();
    void complete(bool terminate);
    void release();  // wakes the waiter without a result (a reset)
    void write_resume(uint32_t value);
    // The register's write: the value the RESUME write completion merged.
    void write(uint32_t value) { write_resume(value); }
    void replay_on_cbar_write();
    void replay_on_cba2r_write();
    void replay_on_world_swap();

private:
    void replay(uint8_t why);
};

// The hypervisor and EL3 views share the walker's operation name but take NSCFG0 from
// different registers; each view forwards to its own bank operation.
class hyp_walk_view_t : public WalkRegisterInterfaceHyp {
public:
    bool walk_non_secure() final { return hyp_nscfg0(); }

protected:
    virtual bool hyp_nscfg0() = 0;
};

class el3_walk_view_t : public WalkRegisterInterfaceEL3 {
public:
    bool walk_non_secure() final { return el3_nscfg0(); }

protected:
    virtual bool el3_nscfg0() = 0;
};

class context_bank_t : non_copyable_non_assignable,
                       public FullyBakePermissionaAndMemoryAttributeInformation_if,
                       public WalkRegisterInterfaceStage1,
                       public WalkRegisterInterfaceStage2,
                       public hyp_walk_view_t,
                       public el3_walk_view_t,
                       public WalkFeatures,
                       public MemoryAttributeImpDefPageWalkAttributes,
                       public Stage2Unpredictable,
                       public print_t {
public:
    class cb_condition_t final : public condition_t {
    public:
        explicit cb_condition_t(const context_bank_t* bank) : bank_(bank) {}
        std::ostream& print(std::ostream& os) const override;

    private:
        const context_bank_t* bank_;
    };
    class HUPCF_FSR_condition final : public condition_t {
    public:
        explicit HUPCF_FSR_condition(const context_bank_t* bank) : bank_(bank) {}
        std::ostream& print(std::ostream& os) const override;

    private:
        const context_bank_t* bank_;
    };

    context_bank_t();
    ~context_bank_t() override;

    void configure(uint16_t index, context_banks_t& banks, const context_bank_environment_t& env);
    void reset();

    // ---- queries ----
    uint16_t bank_index() const { return index_; }
    bool exists() const { return uint32_t(cbar.preserved()) != 0xFFFFFFFFu; }  // CBAR is 32 bits wide
    // Inline: the quick read path of the bank pages asks it on every access.
    // Without the security extensions SMMU_sCR1 holds 0 and every bank is the non-secure world's.
    bool is_non_secure() const {
        return !env_ || !env_->scr1 || !((env_->idr0 >> 31) & 1u) || index_ < (env_->scr1->get() & 0xFF);
    }
    bool is_stage2_only() const;
    bool supports_nested() const;
    bool is_el3_context() const;
    bool is_hypervisor_context() const;
    uint32_t vmid() const;
    // The ASID of the bank's stage-1 translations: with RW64 or EAE from TTBR1 when TTBCR.A1 is
    // set, else TTBR0 (bits 63:48 with RW64 and TTBCR2.AS, else 55:48); short descriptors
    // CONTEXTIDR.ASID.
    uint32_t asid() const;
    // The TLB tag of the bank's translations of stage 1 (`stage` 1) or stage 2 (any other).
    uint64_t translation_regime_key(unsigned stage) const;
    // The bank's stage-1 walks use long descriptors: always with VA64 (RW64).
    bool uses_long_descriptor_format() const;
    // The format a stage-1 walk takes: 0 short descriptor, 1 long descriptor, 2 64-bit.
    uint32_t descriptor_format() const { return rw64() ? 2u : uses_long_descriptor_format() ? 1u : 0u; }
    // The register pages' names of the bank's kinds: the non-secure world's bank (below
    // SMMU_SCR1.NSNUMCBO), the stage-2-only bank (below SMMU_IDR1.NUMS2CB) and the monitor
    // context (a Secure type-1 bank with SMMU_CBA2Rn.RW64 and MONC).
    bool index_below_bank_limit() const { return is_non_secure(); }
    bool index_below_second_limit() const { return is_stage2_only(); }
    bool is_monitor_context() const { return is_el3_context(); }
    // The format the bank's registers show (SMMU_CBn_FSR.Format, SMMU_CBn_PAR bits 9:8): 2 with
    // RW64; for a non-secure or type-1 bank 1 for a hypervisor context, EAE or a stage 2 context,
    // else 0; a Secure bank of another type shows 0.
    uint32_t translation_format() const;
    bool gasrae_view() const;
    uint32_t type() const { return uint32_t(cbar.get() >> 16) & 3; }
    // The bank a nested bank's stage 2 reads: itself for TYPE 0, CBNDX's for TYPE 3; null when
    // CBNDX names no bank of the implementation (software's to misprogram).
    const context_bank_t* stage2_bank() const;
    // The stand-in for a stage 2 that does not translate this bank's stage-1 table reads: CBAR's
    // for TYPE 1, the MMU-off SCTLR of a nested bank's stage-2 bank; false when there is none.
    bool walk_read_override(attribute_override_t& o) const;
    // What a fault still outstanding (FSR non-zero) with HUPCF clear does to the next access:
    // 0 nothing (no fault, or HUPCF set), 1 it stalls behind the stalled one (FSR.SS), 2 it faults.
    uint32_t outstanding_fault_action() const;

    // ---- faults, stalls, interrupts, worlds ----
    void record_fault(context_fault_marks_if& transaction, uint32_t fsr_bits, uint64_t far, uint64_t ipa,
                      uint32_t fsynr0, uint32_t fsynr1, uint32_t cbfrsynra);
    // The transaction path's name for record_fault.
    void record_context_fault(context_fault_marks_if& transaction, uint32_t fsr_bits, uint64_t far, uint64_t ipa,
                              uint32_t fsynr0, uint32_t fsynr1, uint32_t cbfrsynra) {
        record_fault(transaction, fsr_bits, far, ipa, fsynr0, fsynr1, cbfrsynra);
    }
    bool stall_enabled() const;
    uint32_t context_interrupt_target() const;
    void update_context_interrupt();
    void raise_context_interrupt(uint32_t number, bool level);
    void world_changed();
    uint32_t interrupt_state() const { return interrupt_state_; }

    // ---- FullyBake..., the walker's views ----
    // The bank's own names for what the walker asks; the walker's names forward to them.
    int fully_bake(access_permissions_t& permissions, packed_memory_attributes_t& attributes) override;
    uint64_t stage1_ttbcr();
    uint64_t stage1_ttbr0() { return ttbr0.get(); }  // also the hypervisor's and EL3's TTBR0
    uint64_t stage1_ttbr1() { return ttbr1.get(); }
    bool stage1_nscfg0();
    bool stage1_nscfg1();
    uint32_t stage1_vmid() { return uint32_t(cbar.get() & 0xFF); }
    uint64_t stage1_sctlr() { return sctlr.get(); }
    uint32_t stage1_contextidr() { return uint32_t(contextidr.get()); }
    bool stage1_rw64() { return rw64(); }
    uint64_t stage2_ttbcr();
    uint64_t stage2_vttbr();
    uint64_t hyp_control();  // the stage-2 and the hypervisor control: E bit 25, WXN bit 19
    bool stage2_affd() { return (sctlr.get() >> 3) & 1; }
    // The walker's `stage2_control`: M bit 0 and PTW bit 2 of the stage-2 bank.
    uint32_t stage2_enables();
    uint32_t stage2_vmid();
    // The stand-in for a stage 2 applied to an attribute word (rewritten in place): CBAR's for
    // TYPE 1, the stage-2 bank's SCTLR for TYPE 0 and 3; TYPE 2 answers 2 unchanged.
    int stage2_bypass_attributes(uint32_t& word, bool is_read) const;
    bool stage2_rw64();
    uint64_t hyp_tcr();
    uint64_t hyp_ttbr0() { return stage1_ttbr0(); }
    bool hyp_epd0() { return (ttbcr.get() >> 7) & 1; }
    uint64_t el3_tcr();
    uint64_t el3_ttbr0() { return stage1_ttbr0(); }
    bool el3_epd0() { return (ttbcr.get() >> 7) & 1; }
    bool el3_big_endian() { return (sctlr.get() >> 4) & 1; }
    int report_bad_contiguous_bit(table_walk_t& walk, bool inconsistent, bool out_of_range, uint64_t mask,
                                  uint64_t* output, uint32_t log2_region, bool too_high);
    int report_txsz_boundary_crossing(table_walk_t& walk, const address_ranges_t& ranges,
                                      const memory_attributes_t& fetch, uint64_t allowed_lo, uint64_t allowed_hi);
    ACE::adomain_t page_walk_attributes();
    full_attr_t page_walk_attribute_code() { return 241; }
    ACE::adomain_t page_walk_attribute_class() { return ACE::adomain_t(2); }

    uint64_t TCR() override { return stage1_ttbcr(); }
    uint64_t TTBR0() override { return stage1_ttbr0(); }
    uint64_t TTBR1() override { return stage1_ttbr1(); }
    bool ttb0_non_secure() override { return stage1_nscfg0(); }
    bool ttb1_non_secure() override { return stage1_nscfg1(); }
    uint32_t VMID() override { return stage1_vmid(); }
    uint64_t SCTLR() override { return stage1_sctlr(); }
    uint32_t short_ASID() override { return stage1_contextidr(); }
    bool uses_64bit_format() override { return stage1_rw64(); }
    uint64_t VTCR() override { return stage2_ttbcr(); }
    uint64_t VTTBR() override { return stage2_vttbr(); }
    uint64_t SCTLR_EL2() override { return hyp_control(); }
    bool access_flag_faults_disabled() override { return stage2_affd(); }
    uint32_t stage2_control() override { return stage2_enables(); }
    uint32_t secure_VMID() override { return stage2_vmid(); }
    bool nested_uses_64bit_format() override { return stage2_rw64(); }
    uint64_t TCR_EL2() override { return hyp_tcr(); }
    uint64_t TTBR0_EL2() override { return hyp_ttbr0(); }
    bool ttbr_walk_disabled(uint64_t&) override { return hyp_epd0(); }  // EPD0, for the hypervisor and EL3
    bool hyp_nscfg0() override;  // TTBCR2 or TTBCR bit 14 by RW64
    bool el3_nscfg0() override;  // TTBCR2 bit 14 whatever RW64
    uint64_t TCR_EL3() override { return el3_tcr(); }
    uint64_t TTBR0_EL3() override { return el3_ttbr0(); }
    bool EE() override { return el3_big_endian(); }
    int contiguous_hint(table_walk_t& walk, bool inconsistent, bool out_of_range, uint64_t mask, uint64_t* output,
                        uint32_t log2_region, bool too_high) override {
        return report_bad_contiguous_bit(walk, inconsistent, out_of_range, mask, output, log2_region, too_high);
    }
    int descriptor_range_check(table_walk_t& walk, const address_ranges_t& ranges, const memory_attributes_t& fetch,
                               uint64_t allowed_lo, uint64_t allowed_hi) override {
        return report_txsz_boundary_crossing(walk, ranges, fetch, allowed_lo, allowed_hi);
    }
    ACE::adomain_t shareability_for_reserved_sh() override { return page_walk_attributes(); }
    full_attr_t inner_type_for_cacheable_walk() override { return page_walk_attribute_code(); }
    ACE::adomain_t shareability_for_shareable_walk() override { return page_walk_attribute_class(); }
    // The four stage-2 choices, the implementation's.
    bool decide_sl0_t0sz_incompatible(int32_t& sl0, int32_t& t0sz) override;
    bool decide_sl0_reserved(int32_t& sl0) override;
    bool decide_s_t0sz_disagree(int32_t& t0sz, bool s, uint64_t vtcr) override;
    bool decide_vttbr_low_bits(uint64_t vttbr, uint32_t bits, uint32_t low) override;
    // The walk interfaces of this bank (a nested bank's stage 2 from its stage-2 bank when that one
    // is marked stage 2 only, else from the same bank: it forwards to its stage-2 bank).
    walk_interfaces_t walk_interfaces();

    std::ostream& print(std::ostream& os) const override { return print_state(os, 0); }
    // The bank's world, stages, tags and registers. Flag value 2 shows SMMU_CBn_FSR.SS as zero.
    static constexpr uint32_t kSquashStallFlag = 2;
    virtual std::ostream& print_state(std::ostream& os, uint32_t flags) const;

    // ---- registers ----
    smmuv3::register_storage_t cbar{32};
    smmuv3::register_storage_t cba2r{32};
    smmuv3::register_storage_t cbfrsynra{32};
    smmuv3::register_storage_t ipafar{64};
    smmuv3::register_storage_t fsynr1{32};
    smmuv3::register_storage_t fsynr0{32};
    smmuv3::register_storage_t far{64};
    smmuv3::register_storage_t fsr{32};
    smmuv3::register_storage_t par{64};
    smmuv3::register_storage_t nmrr_mair1{32};
    smmuv3::register_storage_t prrr_mair0{32};
    smmuv3::register_storage_t contextidr{32};
    smmuv3::register_storage_t ttbcr{32};
    smmuv3::register_storage_t ttbr1{64};
    smmuv3::register_storage_t ttbr0{64};
    smmuv3::register_storage_t ttbcr2{32};
    smmuv3::register_storage_t actlr{32};
    smmuv3::register_storage_t sctlr{32};

    cb_condition_t condition{this};
    HUPCF_FSR_condition hupcf_fsr_condition{this};
    resume_register_t stalled;
    uint64_t random = 0x1234ABCD330E;

    context_banks_t* banks() const { return banks_; }

private:
    friend struct resume_register_t;
    bool rw64() const { return cba2r.get() & 1; }
    bool v8_formats() const;
    void fill_walk_features();
    void configure_registers();
    static void interrupt_watcher(void* bank, uint64_t, uint64_t);
    static void hupcf_watcher(void* bank, uint64_t, uint64_t);
    static void fsr_observer_watcher(void* bank, uint64_t old_value, uint64_t new_value);
    static void cbar_replay_watcher(void* bank, uint64_t, uint64_t);
    static void cba2r_replay_watcher(void* bank, uint64_t, uint64_t);
    friend class context_banks_t;

    context_banks_t* banks_ = nullptr;
    const context_bank_environment_t* env_ = nullptr;
    uint16_t index_ = kNoContextBank;
    uint32_t interrupt_state_ = 0xFFFFFFFF;
    uint64_t walk_address_mask_ = 0;
};

// The context-bank trace sources the model registers, in registration order: those the TxSZ
// source is built between, split where it goes.
#define SMMUV2_CONTEXT_BANK_SOURCES_BEFORE_TXSZ(X)                                                 \
    X(raw_want_to_change_context_interrupt) X(v7sd_walk_process_is_disabled)                         \
    X(v7sd_descriptor_fetch_failed) X(v7sd_descriptor_faults) X(v7sd_access_fault)                   \
    X(ld_walk_process_is_disabled) X(ld_stage1_non_hyp_no_ttbr_match) X(ld_ipa_out_of_range)         \
    X(ld_ipa_out_of_range_for_st1ptw_st2_mmu_off) X(ld_hyp_mode_address_out_of_range)                \
    X(ld_descriptor_fetch_failed) X(ld_descriptor_invalid) X(ld_last_level_descriptor_does_not_encode_a_page) \
    X(ld_access_fault) X(ld_st2_produced_any_device_memory_for_st1ptw) X(ld_st2_s1ptw_has_no_access_rights) \
    X(invalid_address_range) X(ld_misprogramming_fault_trace) X(add_ns_context_fault) X(add_s_context_fault) \
    X(vexa64_TranslationFault_input_address_out_of_range)                                             \
    X(vexa64_AddressSizeFault_in_final_block_address_trace)                                           \
    X(vexa64_TranslationFault_st2_starting_level_and_tsize_inconsistent)                              \
    X(vexa64_AddressSizeFault_base_address_out_of_range) X(vexa64_AddressSizeFault_in_table_descriptor) \
    X(vexa64_TranslationFault_as_block_too_large) X(error_contiguous_bit_is_bad)
#define SMMUV2_CONTEXT_BANK_SOURCES_AFTER_TXSZ(X)                                                  \
    X(cmo_permission_fault) X(warning_failed_to_clear_fsr_before_resuming)                           \
    X(imp_def_non_SMMU_CBn_RESUME_register_access_transaction_forces_replay)
#define SMMUV2_CONTEXT_BANK_SOURCES(X)                                                             \
    SMMUV2_CONTEXT_BANK_SOURCES_BEFORE_TXSZ(X) SMMUV2_CONTEXT_BANK_SOURCES_AFTER_TXSZ(X)

class context_banks_t : non_copyable_non_assignable, public context_banks_if {
public:
    SMMUV2_CONTEXT_BANK_TRACE_CLASSES(SMMUV2_NAME_TRACE_CLASS)
    context_banks_t();
    ~context_banks_t() override;

    // From the register file's configuration: its answers, cells and generator.
    void set_up(register_file_t& file) override;
    // Without a register file (env.random gives the seed).
    void set_up(const context_bank_environment_t& env);
    static context_bank_environment_t environment_of(register_file_t& file);
    void reset_all() override;
    void world_changed(unsigned bank) override {
        if (bank < kContextBankCount)
            banks[bank].world_changed();
    }
    std::ostream& print_banks(std::ostream& os, uint32_t flags) const override;
    std::ostream& print_bank(std::ostream& os, unsigned bank, uint32_t flags) const override;
    smmuv3::register_storage_t* attribute_register(unsigned bank, unsigned which) override {
        if (bank >= kContextBankCount || which > 2)
            return nullptr;
        context_bank_t& b = banks[bank];
        return which == 0 ? &b.cbar : which == 1 ? &b.cbfrsynra : &b.cba2r;
    }
    void set_fsr_observer(notify_fsr_changed_if* observer);
    void notify_fsr_changed(uint16_t bank, uint32_t old_fsr, uint32_t new_fsr) {
        if (fsr_observer)
            fsr_observer->fsr_changed(bank, old_fsr, new_fsr);
    }
    // CFCFG of every existing bank selected (all, or those of the world `non_secure`) reads as
    // zero while `disable` holds, and is writable again otherwise.
    void set_stall_disable(bool non_secure, bool disable, bool all_banks) override;

    context_bank_t& bank(unsigned i) { return banks[i]; }
    const context_bank_t& bank(unsigned i) const { return banks[i]; }
    const context_bank_environment_t& environment() const { return env_; }
    bool version7() const { return env_.version == 7; }
    bool version8() const { return env_.version == 8; }
    unsigned bank_count() const { return env_.idr1 & 0xFF; }  // NUMCB
    // This container's sources at their places among the model's registration slots.
    void fill_slots(source_slots_t& slots);
    // Every source of the container, the unregistered one last.
    template <class F>
    void for_each_trace_source(F&& f) {
#define SMMUV2_CONTEXT_BANK_VISIT(name) f(name);
        SMMUV2_CONTEXT_BANK_SOURCES(SMMUV2_CONTEXT_BANK_VISIT)
#undef SMMUV2_CONTEXT_BANK_VISIT
        f(error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary);
    }

    uint64_t random = 0x1234ABCD330E;
    const void* bake_context = nullptr;  // the implementation's, handed to every bake
    // Built in this order, and torn down in the reverse: the TxSZ source, registered after the
    // model's others, sits between the contiguous-bit source and the maintenance one.
#define SMMUV2_CONTEXT_BANK_SOURCE(name) decltype(row_trace_sources_t::name) name{v2_rows::name};
    SMMUV2_CONTEXT_BANK_SOURCES_BEFORE_TXSZ(SMMUV2_CONTEXT_BANK_SOURCE)
    decltype(row_trace_sources_t::error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary)
        error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary{
            v2_rows::error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary};
    SMMUV2_CONTEXT_BANK_SOURCES_AFTER_TXSZ(SMMUV2_CONTEXT_BANK_SOURCE)
#undef SMMUV2_CONTEXT_BANK_SOURCE

    context_bank_t banks[kContextBankCount];
    streams_if* streams = nullptr;
    raise_interrupt_if* interrupts = nullptr;
    notify_fsr_changed_if* fsr_observer = nullptr;

private:
    void set_up_with(const context_bank_environment_t& env, uint32_t seed);
    context_bank_environment_t env_;
    bool set_up_ = false;
    bool fsr_watchers_installed_ = false;
};

}  // namespace SMMU
