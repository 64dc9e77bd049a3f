// Two products as a test embeds them: kind 8 answers only what has no default; kind 7 also
// chooses its TLB, its defects and a transaction post-processing rule.
#pragma once

#include <string>
#include <vector>

#include "smmuv2/imp_def.h"

namespace smmuv2_test {

// Every answer is a constant and no state is kept, so the queries can come in any order. A derived
// product overrides only the answers in which it differs.
class minimal_product_t : public SMMU::imp_def_if {
public:
    uint32_t implementation_kind() override { return 8; }
    bool supports_transient_hints() override { return false; }
    bool supports_asid_private_namespace() override { return false; }
    bool supports_stalling() override { return false; }
    uint64_t smmu_base_address() override { return 0x2B400000; }
    void id_register_values(uint32_t& idr0, uint32_t& idr1, uint32_t& idr2, uint32_t& idr7) override {
        idr0 = 0x0C00FE20;
        idr1 = 0x00000008;
        idr2 = 0x00000055;
        idr7 = 0x00000021;
    }
    void control_register_fixed_bits(uint32_t& mask0, uint32_t& value0, uint32_t& mask1, uint32_t& value1) override {
        // The chained assignment sets all four outputs to 0, so neither mask selects a bit.
        mask0 = value0 = mask1 = value1 = 0;
    }
    std::string memory_attribute_rules_name() override { return "v8"; }
    SMMU::tlb_policy_t* tlb_policy() override { return nullptr; }
    uint32_t register_file_value() override { return 0; }
    uint32_t register_access_value_c() override { return 0; }
    bool multiple_match_uses_bypass(bool) override { return false; }
    void stall_disable_scope(bool& non_secure_all, bool& secure_all) override { non_secure_all = secure_all = false; }
    void adjust_walk_attributes(SMMU::walk_access_attributes_t&, const SMMU::table_walk_t&) override {}
    // Returns true without writing the references, so the caller's values stay as they were; the
    // next two overloads do the same.
    bool stage2_unpredictable_choice(int32_t&, int32_t&) override { return true; }
    bool stage2_unpredictable_choice(int32_t&) override { return true; }
    bool stage2_unpredictable_choice(int32_t&, bool, uint64_t) override { return true; }
    // The overload taking only values answers false, unlike the three above; argument types alone
    // decide which one a call reaches.
    bool stage2_unpredictable_choice(uint64_t, uint32_t, uint32_t) override { return false; }
    // On false, the address and the list are left untouched, so a caller must not expect them to
    // be filled in.
    bool implementation_register_window(uint64_t&, std::vector<uint32_t>&) override { return false; }
    bool intercepts_downstream() override { return false; }
    bool external_abort_report(bool&, bool, bool&, uint32_t&, uint32_t, uint32_t&, uint64_t&) override { return false; }
    bool redirects_unidentified_stream_faults() override { return false; }
    uint32_t setup_value_e() override { return 0; }
};

// Inherits the register values and the remaining answers from the minimal product, so a difference
// in behaviour between the two comes from the overrides below.
class kind7_product_t : public minimal_product_t {
public:
    // The list is taken by value and moved into the member, so the caller's own copy need not
    // outlive the call.
    explicit kind7_product_t(std::vector<std::string> errata) : errata_(std::move(errata)) {}
    uint32_t implementation_kind() override { return 7; }
    uint32_t tlb_entry_count() override { return 128; }
    uint32_t tlb_random_percentage() override { return 25; }
    // Assignment replaces whatever the caller's list held; it does not append.
    void erratum_names(std::vector<std::string>& names) override { names = errata_; }
    // Writes to read-only memory are refused as unsupported.
    bool postprocess_transaction_default(unsigned, bool is_read, const pv::TransactionAttributes&,
                                         uint32_t result_flags) override {
        // Only bit 0 of the flags counts: a write with flags 3 gives true, a write with flags 2
        // false, and a read false whatever its flags.
        return !is_read && (result_flags & 1u);
    }

private:
    std::vector<std::string> errata_;
};

}  // namespace smmuv2_test
