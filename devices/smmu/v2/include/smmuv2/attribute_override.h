// The SMMUv2 model's attribute overrides: what S2CRn and SMMU_sCR0 fields (MTCFG and MemAttr,
// SHCFG, RACFG, WACFG, TRANSIENTCFG, NSCFG, PRIVCFG, INSTCFG, the barrier shareability upgrade)
// make of a transaction's bus attributes, and the policy for their reserved encodings.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmu/memory_attributes.h"
#include "smmu/print.h"

namespace SMMU {

// What a reserved encoding turns into; 1 for a configuration field keeps it reserved, which
// faults; a MemAttr substitute of -1 drops the MemAttr override.
struct attribute_policy_t {
    uint32_t arch = 7;
    int32_t reserved_ra_wa_cfg = 1;
    int32_t reserved_2_memattr = 2;
    int32_t reserved_3_memattr = 3;
    int32_t reserved_4_memattr = 4;
    int32_t reserved_8_memattr = 8;
    int32_t reserved_12_memattr = 12;
    int32_t reserved_instcfg = 1;
    int32_t reserved_nscfg = 1;
    int32_t reserved_privcfg = 1;
    int32_t reserved_transientcfg = 1;
    int32_t reserved_bpshcfg = 0;
    bool shareability_upgrade_will_affect_iNC_oNC = false;
    // Fixed transactions to memory they may not reach: 0 refused where met, 1 noted and refused
    // once translated, any other value refuses every bypassed one and notes nothing else.
    uint32_t fixed_transaction_policy = 0;

    bool memattr_reserved(uint32_t memattr) const;
    std::ostream& print(std::ostream& os) const;
};

struct attribute_override_t : print_t {
    enum flag_t : uint16_t {
        fault = 1u << 0,
        reserved_seen = 1u << 1,
        reserved_privcfg = 1u << 2,
        reserved_nscfg = 1u << 3,
        reserved_instcfg = 1u << 4,
        reserved_racfg = 1u << 5,
        reserved_wacfg = 1u << 6,
        reserved_memattr = 1u << 7,
        reserved_transientcfg = 1u << 8,
    };
    // Shareability codes beyond the register's: at least that domain.
    enum shareability_t : uint32_t {
        sh_none = 0, sh_osh = 1, sh_ish = 2, sh_nsh = 3, sh_at_least_osh = 4, sh_at_least_ish = 5,
        sh_at_least_nsh = 6, sh_at_least_sys = 7,
    };

    uint16_t flags = 0;
    uint32_t mtcfg = 0;  // 0 none, 1 replace by MemAttr, 2 only where MemAttr is stronger
    uint32_t racfg = 0;  // 0 none, 1 reserved, 2 allocate, 3 no-allocate
    uint32_t wacfg = 0;
    uint32_t instcfg = 0;  // 0 none, 1 reserved, 2 data, 3 instruction
    uint32_t shcfg = sh_none;
    uint32_t nscfg = 0;    // 0 none, 1 reserved, 2 Secure, 3 Non-secure
    uint32_t privcfg = 0;  // 0 none, 1 reserved, 2 unprivileged, 3 privileged
    uint32_t transientcfg = 0;  // 0 none, 1 reserved, 2 non-transient, 3 transient
    uint32_t memattr = 0;
    uint16_t upgrade_flags = 0;
    const attribute_policy_t* policy = nullptr;

    explicit attribute_override_t(const attribute_policy_t* p = nullptr) : policy(p) {}

    // From the register fields; reserved encodings are replaced as the policy says.
    void set_up(uint32_t nscfg, uint32_t instcfg, uint32_t privcfg, uint32_t mtcfg, uint32_t racfg, uint32_t wacfg,
                uint32_t shcfg, uint32_t transientcfg, uint32_t memattr);
    // Only the shareability upgrade of a barrier's BSU (0 to 3).
    void barrier_upgrade(uint32_t bsu);
    // Shareability to its at-least form; `second` also makes MemAttr "stronger-than", forces
    // Non-secure and, for the earlier architecture, keeps only no-allocate hints.
    void convert_to_upgrades(bool second);
    void merge(const attribute_override_t& other);
    // 0: the access faults; 1: applied. `report` gains the bits of reserved encodings met.
    int apply(uint32_t& word, bool is_read, uint32_t& report) const;

    std::ostream& print(std::ostream& os) const override;

private:
    uint32_t arch() const { return policy ? policy->arch : 7; }
};

// The SMMUv2 MemAttr table: outer, inner; FAULT for 4, 8 and 12.
void smmuv2_memattr_pair(uint32_t memattr, full_attr_t& outer, full_attr_t& inner);

// What SMMU_CBARn gives a stage-1 bank's accesses in place of its missing stage 2 (TYPE 1): the
// same stand-in for the access and for its walk's descriptor reads. A BPSHCFG of 0 is reserved;
// its substitute faults when it names no domain.
attribute_override_t stage2_bypass_override(const attribute_policy_t* policy, uint32_t cbar, bool non_secure);
// A stage 2 with its MMU off, from that bank's SMMU_CBn_SCTLR: it only strengthens.
attribute_override_t stage2_mmu_off_override(const attribute_policy_t* policy, uint32_t sctlr);
// An override's reserved PRIVCFG, NSCFG and INSTCFG encodings into a transaction's result flags
// (bits 14:12); an MTCFG of 1 forces the inner cacheability (bit 22, never cleared here).
void merge_override_flags(uint32_t& result_flags, const attribute_override_t& o);

}  // namespace SMMU

#include "smmu/walk_records.h"

namespace SMMU {

// What a context bank adds to a walk result's permission check: its own rules (WXN, UWXN,
// AFFD and the like) over the record; null leaves the plain check.
struct walk_permission_context_t {
    // False refuses the access; may set warning bits (0x8000) in `report`.
    bool (*bank_check)(const void* bank, const access_permissions_t& permissions, uint32_t word, bool is_write,
                       uint32_t& report) = nullptr;
    const void* bank = nullptr;
};

// A context bank's walk result applied to a transaction: 1 the walk faulted, 2 the permission
// check failed, 3 a cache maintenance operation (no permission check), 0 translated. On 0 and 3
// the word takes the walk's attributes and [out_lo, out_hi] the requested range clipped to the
// walk's and moved by its offset (empty: 1, 0).
int apply_walk_result(const walk_result_t& result, const walk_permission_context_t& permission, uint32_t& word,
                      bool is_read, uint64_t requested_lo, uint64_t requested_hi, uint64_t& out_lo, uint64_t& out_hi,
                      uint32_t& report);

}  // namespace SMMU
