// What the SMMUv2 architecture leaves to the implementation, answered by the product that embeds
// the model: ID register values, implementation-defined registers, the TLB's size and policy,
// unpredictable configurations, post-processing of transactions and the defects to reproduce.
// The model keeps the pointer it is given and never owns the object. Operations without a
// default are the product's to answer.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "pv/transaction.h"
#include "pv/transaction_attributes.h"
#include "smmuv2/attribute_override.h"
#include "smmu/memory_attributes.h"
#include "smmu/walker.h"
#include "smmuv2/walk_reads.h"

namespace SMMU {

class tlb_policy_t;

// One register access as the implementation-defined hooks see it: `size` is a power of two from
// 1 to 8, or 0 for an access without data.
struct imp_def_register_access_t {
    uint64_t offset = 0;
    bool is_read = true;
    uint8_t* data = nullptr;
    unsigned size = 0;
    bool non_secure = true;
    bool privileged = true;
};

// Whether a nested bank whose second bank is not stage 2 only may go on.
enum nested_stage2_action_t : uint8_t {
    produce_invalid_context_fault = 0,
    produce_unimplemented_context_fault = 1,
    allow_to_continue = 2,
};

class imp_def_if {
public:
    virtual ~imp_def_if() = default;

    // ---- register-file set-up ----
    // 7 and 8 select variant behaviours of the flow.
    virtual uint32_t implementation_kind() = 0;
    virtual bool supports_transient_hints() = 0;
    virtual bool supports_asid_private_namespace() = 0;  // SMMU_CBn_SCTLR.ASIDPNE
    virtual bool supports_stalling() = 0;
    // 0 lets the register file derive them.
    virtual uint32_t smr_writable_mask() { return 0; }
    virtual uint32_t s2cr_cbndx_width() { return 0; }
    virtual bool reports_configuration_access_faults() { return true; }  // kind 8 only
    // The fault status pages' name for the same answer.
    bool records_configuration_access_faults() { return reports_configuration_access_faults(); }
    virtual uint64_t smmu_base_address() = 0;
    // SMMU_IDR0, SMMU_IDR1, SMMU_IDR2 and the byte that becomes SMMU_IDR7.
    virtual void id_register_values(uint32_t& idr0, uint32_t& idr1, uint32_t& idr2, uint32_t& idr7) = 0;
    // The register file's and the ID pages' names for the same values.
    void id_registers(uint32_t& idr0, uint32_t& idr1, uint32_t& idr2, uint32_t& idr7) {
        id_register_values(idr0, idr1, idr2, idr7);
    }
    void get_id_registers(uint32_t& idr0, uint32_t& idr1, uint32_t& idr2, uint32_t& idr7) {
        id_register_values(idr0, idr1, idr2, idr7);
    }
    // Preserved mask and value of SMMU_CR0, then of SMMU_sCR0.
    virtual void control_register_fixed_bits(uint32_t& mask0, uint32_t& value0, uint32_t& mask1, uint32_t& value1) = 0;
    // Writable IMPLEMENTATION DEFINED bits 15:8 of SMMU_GFSYNR0, extra writable bits of
    // SMMU_S2CRn, the first context-bank mask, writable bits of SMMU_GFSYNR1 and the second
    // context-bank mask; the default leaves them as they are (0).
    virtual void fault_syndrome_options(uint32_t& /*gfsynr0*/, uint32_t& /*s2cr*/, uint32_t& /*cb_mask_a*/,
                                        uint32_t& /*gfsynr1*/, uint32_t& /*cb_mask_b*/) {}
    // A further preserved mask and value of SMMU_sCR1; the default leaves them 0.
    virtual void scr1_fixed_bits(uint32_t& /*mask*/, uint32_t& /*value*/) {}
    // One SMMU_SSDRn word: bits under `fixed` always hold `value`'s, bits under `reset` take
    // them at reset, the others are programmable with an UNKNOWN reset value.
    virtual void ssdr_word(unsigned /*word*/, uint32_t& value, uint32_t& fixed, uint32_t& reset) {
        value = fixed = reset = 0;
    }
    // The same word's fixed bits as one answer: values in the low word, their mask in the high.
    uint64_t ssd_fixed_bits(unsigned word) {
        uint32_t value = 0, fixed = 0, reset = 0;
        ssdr_word(word, value, fixed, reset);
        return (uint64_t(fixed) << 32) | value;
    }
    virtual uint32_t setup_value_c() { return 0; }
    virtual uint32_t setup_value_d() { return 0; }
    virtual void setup_report_a(std::ostream&) {}
    virtual void setup_report_b(std::ostream&) {}

    // ---- the TLB and memory attributes, asked by set_imp_def ----
    virtual uint32_t tlb_entry_count() { return 0; }
    virtual uint32_t tlb_random_percentage() { return 10; }
    virtual MemoryAttributeImpDefPageWalkAttributes& memory_attribute_hooks() { return default_hooks_; }
    // "v7", "v8", "TLU-090" or "TLU-095".
    virtual std::string memory_attribute_rules_name() = 0;
    std::string memory_attribute_model() { return memory_attribute_rules_name(); }  // the register file's name
    virtual tlb_policy_t* tlb_policy() = 0;
    virtual uint32_t register_file_value() = 0;
    virtual void reset_hook() {}  // last step of every reset

    // ---- register access: read all zero and ignore writes unless the product says more ----
    // SMMU_IDR4 (4) and SMMU_IDR5 (5); the ID pages call them read_id_register and write_id_register.
    virtual pv::Tx_Result read_imp_def_id_register(unsigned, imp_def_register_access_t& access) {
        return read_zero(access);
    }
    virtual pv::Tx_Result write_imp_def_id_register(unsigned, imp_def_register_access_t&) { return pv::Tx_Result::OK; }
    pv::Tx_Result read_id_register(unsigned n, imp_def_register_access_t& access) {
        return read_imp_def_id_register(n, access);
    }
    pv::Tx_Result write_id_register(unsigned n, imp_def_register_access_t& access) {
        return write_imp_def_id_register(n, access);
    }
    virtual pv::Tx_Result read_acr(unsigned copy, imp_def_register_access_t& access);
    virtual pv::Tx_Result write_acr(unsigned, imp_def_register_access_t&) { return pv::Tx_Result::OK; }
    virtual pv::Tx_Result read_cr2(unsigned copy, imp_def_register_access_t& access);
    virtual pv::Tx_Result write_cr2(unsigned, imp_def_register_access_t&) { return pv::Tx_Result::OK; }
    // True when handled; an outcome of 2 makes the access an error.
    virtual bool read_imp_def_register(unsigned& /*outcome*/, imp_def_register_access_t&) { return false; }
    virtual bool write_imp_def_register(unsigned& /*outcome*/, imp_def_register_access_t&) { return false; }
    virtual uint32_t register_access_value_a() { return 0; }
    virtual std::pair<uint32_t, uint32_t> tlb_setup_values() { return {0, 0}; }
    virtual uint32_t register_access_value_b() { return 0; }
    // A stream-mapping group not implemented, or not the access's world, raises a configuration
    // access fault; false: it reads zeros and ignores writes.
    virtual bool smrg_access_faults() { return true; }
    virtual uint32_t register_access_value_c() = 0;

    // ---- translation flow ----
    virtual bool multiple_match_uses_bypass(bool non_secure) = 0;
    virtual bool unconsulted_flag() { return true; }
    virtual nested_stage2_action_t nested_stage2_bank_type_action(unsigned /*bank*/) { return allow_to_continue; }
    // The non-secure and the secure STALLD apply to every context bank.
    virtual void stall_disable_scope(bool& non_secure_all, bool& secure_all) = 0;
    // Every descriptor read: the attributes it leaves with on the walk port.
    virtual void adjust_walk_attributes(walk_access_attributes_t& attributes, const table_walk_t& walk) = 0;
    // The context banks forward the shared walker's stage-2 unpredictable questions here.
    virtual bool stage2_unpredictable_choice(int32_t& sl0, int32_t& t0sz) = 0;
    virtual bool stage2_unpredictable_choice(int32_t& sl0) = 0;
    virtual bool stage2_unpredictable_choice(int32_t& t0sz, bool s, uint64_t vtcr) = 0;
    virtual bool stage2_unpredictable_choice(uint64_t vttbr, uint32_t bits, uint32_t low) = 0;
    // An implementation register window at `offset` from the base; false: none. The ID pages
    // call it get_id_window.
    virtual bool implementation_register_window(uint64_t& offset, std::vector<uint32_t>& words) = 0;
    bool get_id_window(uint64_t& offset, std::vector<uint32_t>& words) {
        return implementation_register_window(offset, words);
    }
    // Transaction entry hands the bus an intermediary, so downstream aborts reach the model.
    virtual bool intercepts_downstream() = 0;
    // A downstream abort of a translated access: may change GEFRO as the model applies it, the
    // world (clearing `report_in_non_secure` records it in the secure registers), the status,
    // syndrome 1 and the address; all ones in syndrome 1 or in the address keep the register's
    // value. False leaves the result as it was and records nothing.
    virtual bool external_abort_report(bool& gefro, bool multiple, bool& report_in_non_secure, uint32_t& status,
                                       uint32_t syndrome0, uint32_t& syndrome1, uint64_t& address) = 0;
    virtual bool redirects_unidentified_stream_faults() = 0;
    virtual uint32_t setup_value_e() = 0;
    // The defects to reproduce, by their switch names.
    virtual void erratum_names(std::vector<std::string>& /*names*/) {}
    virtual uint32_t register_access_action_a() { return 2; }
    virtual uint32_t register_access_action_b() { return 2; }
    virtual uint32_t register_access_action_c() { return 2; }
    virtual uint32_t register_access_action_d() { return 2; }
    virtual uint32_t register_access_action_e() { return 2; }
    virtual uint32_t register_access_action_f() { return 2; }
    // True remaps a successful state to its unsupported form.
    virtual bool postprocess_transaction(unsigned kind, bool is_read, const pv::TransactionAttributes& attributes,
                                         uint32_t result_flags) {
        return postprocess_transaction_default(kind, is_read, attributes, result_flags);
    }
    virtual bool postprocess_transaction_default(unsigned, bool, const pv::TransactionAttributes&, uint32_t) {
        return false;
    }
    virtual bool register_access_flag_b() { return true; }

    // ---- the context banks ----
    // The policy for reserved attribute encodings that the stage-2 bypass attributes follow; by
    // default the architecture's defaults for the product's version.
    virtual const attribute_policy_t* attribute_override_record() {
        attribute_policy_.arch = implementation_kind();
        return &attribute_policy_;
    }
    // Kept in every bank's walk features.
    virtual uint64_t walk_address_mask() { return ~uint64_t(0); }
    // Handed to every bake of a bank's permissions and attributes; none by default.
    virtual const void* attribute_bake_context() { return nullptr; }
    // With stalling, whether a write of SMMU_CBARn (`cbar`) or SMMU_CBA2Rn, or a bank's move
    // to the other world, retries the bank's stalled transaction.
    virtual bool register_write_forces_replay(bool /*cbar*/) { return false; }
    virtual bool world_swap_forces_replay() { return false; }

    // ---- register access ----
    // The access checks of the register areas: (page offset bits 11:0, the attribute word with
    // bit 18 a debug access and bit 19 a cache-maintenance operation, the bus operation) answer 0
    // to ignore the access, 1 for a configuration fault, anything else to allow it.
    // Global register space 0 and the identification window, global register space 1, the SSD
    // index table, the performance-monitor page, the IMPLEMENTATION DEFINED page and the
    // context banks.
    virtual unsigned check_gr0_access(uint32_t /*offset*/, uint32_t /*attributes*/, unsigned /*operation*/) {
        return 2;
    }
    virtual unsigned check_gr1_access(uint32_t /*offset*/, uint32_t /*attributes*/, unsigned /*operation*/) {
        return 2;
    }
    virtual unsigned check_ssd_access(uint32_t /*offset*/, uint32_t /*attributes*/, unsigned /*operation*/) {
        return 2;
    }
    virtual unsigned check_pm_access(uint32_t /*offset*/, uint32_t /*attributes*/, unsigned /*operation*/) {
        return 2;
    }
    virtual unsigned check_imp_def_page_access(uint32_t /*offset*/, uint32_t /*attributes*/, unsigned /*operation*/) {
        return 2;
    }
    virtual unsigned check_cb_access(uint32_t /*offset*/, uint32_t /*attributes*/, unsigned /*operation*/) {
        return 2;
    }
    // One of the checks above, and the area's among them.
    using access_check_t = unsigned (imp_def_if::*)(uint32_t offset, uint32_t attributes, unsigned operation);
    enum register_area_t : uint8_t { gr0_area, gr1_area, ssd_area, pm_area, imp_def_area, cb_area };
    static access_check_t area_check(register_area_t area) {
        switch (area) {
        case gr0_area: return &imp_def_if::check_gr0_access;
        case gr1_area: return &imp_def_if::check_gr1_access;
        case ssd_area: return &imp_def_if::check_ssd_access;
        case pm_area: return &imp_def_if::check_pm_access;
        case imp_def_area: return &imp_def_if::check_imp_def_page_access;
        case cb_area: break;
        }
        return &imp_def_if::check_cb_access;
    }
    // Whether an access refused by SMMU_SCR1.GASRAE also faults.
    virtual bool gasrae_denial_faults() { return true; }
    // Whether SMMU_SCR1.GASRAE locks the non-secure world out of the IMPLEMENTATION DEFINED page.
    virtual bool gasrae_covers_imp_def_page() { return false; }
    // What a read of an SSD word beyond the table returns (`bits`: the table's index bits).
    virtual uint32_t read_ssd_beyond_table(unsigned /*word*/, const pv::TransactionBase& /*t*/, unsigned /*bits*/) {
        return 0;
    }
    // Whether an access beyond the register file is an error (else it reads zero, writes nothing).
    virtual bool reject_out_of_range_access(uint64_t /*address*/, uint64_t /*offset*/) { return true; }

protected:
    static pv::Tx_Result read_zero(imp_def_register_access_t& access);

private:
    // The walk attributes a product gets when it does not choose its own.
    class default_hooks_t : public MemoryAttributeImpDefPageWalkAttributes {
    public:
        ACE::adomain_t shareability_for_reserved_sh() override { return ACE::NonShareable; }
        full_attr_t inner_type_for_cacheable_walk() override { return 0; }
        ACE::adomain_t shareability_for_shareable_walk() override { return ACE::NonShareable; }
    };
    default_hooks_t default_hooks_;
    attribute_policy_t attribute_policy_;
};

}  // namespace SMMU
