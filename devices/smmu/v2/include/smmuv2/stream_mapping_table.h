// The stream-matching stage of the SMMUv2 model: the Stream Match Register groups (SMMU_SMRn
// with SMMU_S2CRn) that map a StreamID to the group whose S2CR steers the transaction. Each group
// is a condition of the decisions that used it, and each side has a condition for the decisions
// that found no group, so a register change reaches the cached decisions it affects.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "smmu/conditions.h"
#include "smmuv2/deferred_trace.h"
#include "smmuv2/trace_rows.h"

namespace SMMU {

// What a match is asked and answers; the transaction implements it.
struct smt_match_t {
    uint64_t trans_id = 0;
    uint16_t stream_id = 0;
    bool non_secure = true;
    conditions_t* conditions = nullptr;  // where the decision's conditions go
    unsigned match_count = 0;
    int matched_entry = -1;  // the first group that matched; -1 none
};

// A 32-bit register of a group: bits under the forced mask hold the forced values; a change in
// a watched bit signals the group.
struct smt_register_t {
    uint32_t value = 0;
    uint32_t forced_mask = 0;
    uint32_t forced_values = 0;
    uint32_t watch_mask = 0xFFFFFFFFu;
};

class stream_mapping_table_entry_t : public condition_t {
public:
    smt_register_t smr;
    smt_register_t s2cr;
    uint8_t index = 0;
    bool extended = false;       // EXIDENABLE of its side is in force
    bool stream_indexed = false; // no SMR: the table is indexed by StreamID

    bool valid() const { return extended ? (s2cr.value >> 10) & 1u : (smr.value >> 31) & 1u; }
    std::ostream& print(std::ostream& os) const override;
};

// Register-access result flags of a group access.
enum smt_access_result_t : uint32_t {
    smt_read_as_zero = 1u << 0,
    smt_write_ignored = 1u << 1,
    smt_imp_def_location = 1u << 2,
    smt_unpredictable = 1u << 3,
    smt_reserved = 1u << 4,
    smt_read_as_one = 1u << 5,
    smt_gasrae_violation = 1u << 24,
    smt_force_fault = 1u << 25,
    smt_access_size_violation = 1u << 26,
    smt_read_write_violation = 1u << 27,
    smt_alignment_violation = 1u << 28,
    smt_security_violation = 1u << 29,
    smt_is_non_updating = 1u << 30,
    smt_is_faulting = 1u << 31,
};
// The SMMUv2 results text: "results:[ ", "name:value " per set flag, then "]".
std::ostream& print_smt_access_results(std::ostream& os, uint32_t results);
// " (" and the violated checks then "violation)", when a violation bit is set.
std::ostream& print_smt_violations(std::ostream& os, uint32_t results);
// "s2crtype_translate" ... "s2crtype_reserved"; "<unknown>" beyond.
const char* s2cr_type_name(uint32_t type);
std::ostream& print_SMMU_SMRn(std::ostream& os, uint32_t value);

// The owning model's side of a group access the table does not implement.
class smt_owner_if {
public:
    virtual ~smt_owner_if() = default;
    // True: the owner has served the access itself.
    virtual bool handle_non_existent_group_access(unsigned /*group*/, bool /*is_write*/, uint32_t& /*data*/) {
        return false;
    }
    // One register-access trace line.
    virtual void trace_register_access(bool is_write, const std::string& text) = 0;
};

class stream_mapping_table_t : public print_t {
public:
    static constexpr unsigned kGroups = 128;

    using smrg_matched_base_t = deferred_table_trace_t<void(uint64_t, uint8_t, trace_fixed_length_string<400>)>;
    struct smrg_matched_trace_t : smrg_matched_base_t {
        smrg_matched_trace_t() : smrg_matched_base_t(v2_rows::smrg_matched) {}
    };
    // Fired with `which` (1 SMMU_CR0, 0 SMMU_SCR0), then the new EXIDENABLE.
    using exidenable_changed_base_t = deferred_table_trace_t<void(bool, bool)>;
    struct exidenable_changed_trace_t : exidenable_changed_base_t {
        exidenable_changed_trace_t() : exidenable_changed_base_t(v2_rows::exidenable_changed) {}
    };
    class no_match_condition_t : public condition_t {
    public:
        explicit no_match_condition_t(bool secure) : secure_(secure) {}
        std::ostream& print(std::ostream& os) const override;

    private:
        bool secure_;
    };

    // What the owning model gives the table at reset.
    struct configuration_t {
        unsigned numsmrg = 0;           // implemented groups, at most 128
        unsigned nsnumsmrgo = 0;        // groups 0 .. nsnumsmrgo-1 are the Non-secure side's
        uint32_t smr_implemented = 0;   // implemented bits of SMRn
        uint32_t s2cr_implemented = 0;  // implemented bits of S2CRn
        bool stream_matching = true;    // SMMU_IDR0.SMS
    };

    stream_mapping_table_t();
    ~stream_mapping_table_t() override;

    // `seed` is one 32-bit draw of the owner's generator.
    void reset(const configuration_t& configuration, uint32_t seed);
    // A later reset: the UNKNOWN values go on from the table's own generator.
    void reset(const configuration_t& configuration);
    void match(smt_match_t& m);
    // A side's EXIDENABLE: SMMU_CR0's for the Non-secure groups, SMMU_SCR0's for the Secure ones.
    void set_exidenable(bool non_secure, bool value);
    // SMMU_sCR1.NSNUMSMRGO moved: groups change sides at once.
    void set_non_secure_groups(unsigned count);
    // Bits the product makes writable in every SMMU_S2CRn once the table is set up; they keep
    // the values they hold.
    void widen_s2cr_implemented(uint32_t bits);

    // Group registers. `attributes` is the access's printed form for the trace of a group that is
    // not implemented.
    uint32_t read_smr(unsigned group, uint32_t& data, const std::string& attributes = "");
    uint32_t write_smr(unsigned group, uint32_t data, const std::string& attributes = "");
    uint32_t read_s2cr(unsigned group, uint32_t& data, const std::string& attributes = "");
    uint32_t write_s2cr(unsigned group, uint32_t data, const std::string& attributes = "");
    // A group's SMR went from `old_value` to `new_value`: when the group takes part in matching
    // (EXIDVALID of an extended group, VALID of either value otherwise), its matches are refreshed.
    void smr_changed(unsigned group, uint32_t old_value, uint32_t new_value);
    // Revokes the side's groups whose match can overlap either value and, when the group is
    // valid, the side's no-match condition: their decisions are made again.
    void refresh_matches(unsigned group, uint32_t old_value, uint32_t new_value);

    void set_owner(smt_owner_if* owner) { owner_ = owner; }
    void set_allocator(smmu_allocator_t* allocator);
    std::ostream& print(std::ostream& os) const override;

    const stream_mapping_table_entry_t& entry(unsigned group) const { return entries_[group < kGroups ? group : 0]; }
    stream_mapping_table_entry_t& entry(unsigned group) { return entries_[group < kGroups ? group : 0]; }
    no_match_condition_t& no_match(bool non_secure) { return no_match_[non_secure ? 1 : 0]; }
    bool exidenable(bool non_secure) const { return exidenable_[non_secure ? 1 : 0]; }
    const configuration_t& configuration() const { return configuration_; }
    bool initialised() const { return initialised_; }
    // The table's own generator: rand48 steps, two per draw.
    uint32_t next_random();
    uint64_t generator() const { return random_state_; }

    smrg_matched_trace_t smrg_matched;
    exidenable_changed_trace_t exidenable_changed;

private:
    // The side's groups: [first, end).
    void side(bool non_secure, unsigned& first, unsigned& end) const;
    // A group's test as two words beside the entries, so that a match runs through them alone:
    // a StreamID matches when (id & care) == want; a group that takes no part cares for bit 16.
    void refresh_test(const stream_mapping_table_entry_t& e);
    void set_register(stream_mapping_table_entry_t& e, smt_register_t& r, uint32_t value);
    // Signals the other groups of the side whose patterns share a StreamID with `pattern`.
    void signal_overlapping(const stream_mapping_table_entry_t& written, uint32_t smr, bool extended);
    uint32_t non_existent(unsigned group, bool is_write, uint32_t& data, const std::string& attributes,
                          const char* register_name);

    uint64_t random_state_ = 0x1234ABCD330Eull;
    stream_mapping_table_entry_t entries_[kGroups];
    uint32_t care_[kGroups], want_[kGroups];
    // The groups a StreamID of a side matched, kept until a group's test next changes (every
    // change moves the generation on): a device's transactions ask for the same few StreamIDs.
    static constexpr unsigned kMatchWords = kGroups / 64, kMemos = 16;
    static_assert(kGroups % 64 == 0, "whole words of groups");
    struct match_memo_t {
        uint32_t key = ~0u;  // StreamID, bit 16 the Non-secure side
        uint64_t generation = 0;
        uint64_t groups[kMatchWords] = {};
    };
    match_memo_t memos_[kMemos];
    uint64_t generation_ = 1;
    no_match_condition_t no_match_[2] = {no_match_condition_t(true), no_match_condition_t(false)};
    bool exidenable_[2] = {false, false};  // 0 Secure, 1 Non-secure
    configuration_t configuration_;
    bool initialised_ = false;
    smt_owner_if* owner_ = nullptr;
};

}  // namespace SMMU
