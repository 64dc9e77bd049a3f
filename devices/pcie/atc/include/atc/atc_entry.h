// One cached ATS translation of a PCIe endpoint's address translation cache: an inclusive
// input range of one PASID mapped to an output range, with the N, U, G and permission bits it
// knows and grants. Entries are the generic system-MMU cache pattern's, keyed by PASID first and
// the last input address second, so a lookup finds the only candidate with one lower_bound.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "pv/transaction_attributes.h"
#include "smmu/cache_pattern.h"
#include "smmu/print_base.h"

struct atc_key_t {
    uint32_t substreamid = 0xFFFFFFFFu;  // none: after every real PASID
    uint64_t input_end = 0;
    bool operator<(const atc_key_t& o) const {
        return substreamid != o.substreamid ? substreamid < o.substreamid : input_end < o.input_end;
    }
};
std::ostream& print_cache_key(std::ostream& os, const atc_key_t& k);

using qevatc = smmuv3::generic_cache_pattern<atc_key_t>;

// Bits of the known and allowed masks, written "nugrwxrwx" from bit 8 down.
namespace atc_perm {
constexpr uint16_t N = 1u << 8, U = 1u << 7, G = 1u << 6, priv_r = 1u << 5, priv_w = 1u << 4, priv_x = 1u << 3,
                   user_r = 1u << 2, user_w = 1u << 1, user_x = 1u << 0;
constexpr uint16_t all = 0x1FF, nug = N | U | G;
} // namespace atc_perm

// The nine characters: '?' unknown, the letter when granted, '-' when denied.
std::string atc_permission_text(uint16_t known, uint16_t allowed);

class atc_entry_t : public qevatc::entry_base_t, public qzs::print_base<atc_entry_t> {
public:
    static constexpr uint32_t kNoSubstream = 0xFFFFFFFFu;

    explicit atc_entry_t(smmuv3::hazard_container* hazards) : qevatc::entry_base_t(hazards) {}

    std::ostream& print(std::ostream& os) const override;
    // Key and payload only; identity and index state belong to the cache.
    void reset_fields() override;
    void record_trans_id(uint64_t) override {}
    bool is_cacheable() const override { return true; }
    atc_key_t key() const override { return atc_key_t{substreamid, input_address_end_incl}; }
    void on_reset() override {}
    // Nothing depends on the revoked entry any more: it leaves its index and its cache.
    void revoke_completed() override { on_revoked(); }
    void on_revoked() { qevatc::entry_base_t::revoke_completed(); }

    bool is_filled() const { return allowed != 0; }
    bool input_empty() const { return input_address_begin > input_address_end_incl; }
    bool covers(uint64_t address) const { return input_address_begin <= address && address <= input_address_end_incl; }
    std::string permission_text() const { return atc_permission_text(known, allowed); }
    // The attributes a translated access of this direction carries.
    void apply_attributes(pv::TransactionAttributes& r, bool is_read) const;
    std::ostream& print_attributes(std::ostream& os) const;

    uint64_t generation = ~uint64_t(0);  // the cache's generation when it was inserted
    uint32_t substreamid = kNoSubstream;
    uint64_t input_address_begin = 1, input_address_end_incl = 0;
    uint64_t output_address_begin = 1, output_address_end_incl = 0;
    uint16_t allowed = 0, known = 0;
    uint32_t attributes = 0;
    uint8_t inner = 0, outer = 0;  // non-zero: the allocation hint follows the access direction
};

inline std::ostream& operator<<(std::ostream& os, const atc_entry_t& e) { return e.print(os); }
