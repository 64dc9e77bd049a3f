// Hardware updates of the Access flag and dirty state. After a walk, every descriptor the walk
// marked gets one atomic compare-and-swap on the bus. A descriptor that another agent changed in
// between starts the group again; a failed access, or a descriptor in memory that cannot take
// the update, ends the group with F_WALK_EABT.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pv/transaction_attributes.h"
#include "smmu/walk_records.h"
#include "smmuv3/access_tags.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/model_support.h"

namespace smmuv3 {

namespace httu_sources {
extern const SMMU::trace_source_row_t not_done, start_update, end_update, abandoned_update, error_unsupported,
    warning_unsupported;
} // namespace httu_sources

// trans_id, stage_and_level, what, inner, outer, sh, prot, address, descriptor, AF, DBM, MPAM.
#define SMMUV3_HTTU_FIELDS uint64_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint64_t, uint64_t, \
                           uint32_t, uint32_t
using httu_update_fields_trace_t = table_trace_t<void(SMMUV3_HTTU_FIELDS, uint32_t)>;
using httu_start_update_trace_t = table_trace_t<void(SMMUV3_HTTU_FIELDS, bool, bool, bool, uint64_t, uint32_t)>;
#undef SMMUV3_HTTU_FIELDS
using httu_end_update_trace_t = table_trace_t<void(uint64_t, uint64_t, uint64_t, uint64_t, uint32_t, bool)>;
using httu_unsupported_memory_type_trace_t =
    table_trace_t<void(uint64_t, uint32_t, uint32_t, bool, uint32_t, uint64_t, uint8_t, uint8_t, uint8_t, uint8_t)>;

// The six sources of the updates, one class each.
struct httu_update_not_done_trace_t : httu_update_fields_trace_t {
    using httu_update_fields_trace_t::httu_update_fields_trace_t;
};
struct httu_update_start_update_trace_t : httu_start_update_trace_t {
    using httu_start_update_trace_t::httu_start_update_trace_t;
};
struct httu_update_end_update_trace_t : httu_end_update_trace_t {
    using httu_end_update_trace_t::httu_end_update_trace_t;
};
struct httu_update_abandoned_update_trace_t : httu_update_fields_trace_t {
    using httu_update_fields_trace_t::httu_update_fields_trace_t;
};
struct error_httu_unsupported_memory_type_trace_t : httu_unsupported_memory_type_trace_t {
    using httu_unsupported_memory_type_trace_t::httu_unsupported_memory_type_trace_t;
};
struct warning_httu_unsupported_memory_type_trace_t : httu_unsupported_memory_type_trace_t {
    using httu_unsupported_memory_type_trace_t::httu_unsupported_memory_type_trace_t;
};

// One 64-bit atomic compare-and-swap of a descriptor; `old` gets what memory held before.
// `mpam` (PMG 23:16, PARTID 15:0, cut to the widths SMMU_(S_)MPAMIDR implies) is the label of
// the stream the walk served, `mpam_ns` its security. False when the access failed.
using descriptor_cas_t =
    std::function<bool(const pv::TransactionAttributes& attributes, uint32_t mpam, bool mpam_ns, uint64_t address,
                       uint64_t compare, uint64_t swap, uint64_t* old)>;

class process_httu_updates_t : public httu_update_if {
public:
    enum run_result_t : uint32_t { updated = 0, restart = 1, access_failed = 2, unsupported_memory_type = 3 };
    enum end_result_t : uint32_t {
        success = 0,
        success_other_agent = 1,
        abort = 2,
        failed_other_agent = 3,
        unsupported_type = 4,
        poison = 5
    };

    // What one run needs of its transaction.
    struct httu_walk_context_t {
        uint64_t streamtag = ~uint64_t(0);
        uint64_t trans_id = 0;
        int32_t substream_id = -1;
        uint32_t purpose = 0;  // the caller's flag: 0 the transaction's own walk, 2 an L1CD IPA, 3 a CD IPA
        bool stage2_big_endian = false;
        bool stage1_big_endian = false;
        bool non_secure = true;  // the stream's security, that of its MPAM label
    };
    // One descriptor update as it goes out: its tag (which names a stage-1 descriptor) and the
    // security of the stream it serves.
    struct httu_update_access_t {
        update_access_tag_t tag;
        bool non_secure = true;
        bool stage1() const { return (tag.word >> 31) & 1; }
    };

    // The memory types whose descriptors HTTU updates (rawaWB until set); with
    // `require_same_inner_outer` a type's inner code must be listed and its outer equal it, else
    // both must be listed; `any_memory_type` checks no type. Until set here they are the model's.
    std::vector<SMMU::full_attr_t> memory_types{SMMU::memory_type::rawaWB};
    bool require_same_inner_outer = true;
    bool any_memory_type = false;

    process_httu_updates_t(smmuv3_arch_model_t& model, descriptor_cas_t cas);

    // The parameter's text: "any", or a list of memory-type names whose errors go to `messages`
    // after `indent`. False when it does not parse: rawaWB then goes first, before what was read.
    bool set_memory_types_supported(bool same, const std::string& text, const std::string& indent,
                                    std::ostream& messages);
    // The parse into a list and the "any" flag, as the model keeps them too.
    static bool parse_memory_types_supported(const std::string& text, const std::string& indent,
                                             std::ostream& messages, std::vector<SMMU::full_attr_t>& list,
                                             bool& any);

    void register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink);
    // Who settles a discretionary decision (1 becomes 2 or 0): the host's generator, else the
    // model's own draws.
    using decisions_t = std::function<void(uint32_t& af, uint32_t& dbm)>;
    void set_discretionary_decisions(decisions_t d) { decisions_ = std::move(d); }
    // Settles the two decisions as a walk's update does; answers the dirty-state one.
    uint32_t decide_discretionary_httu_updates(uint32_t& access_flag_decision, uint32_t& dirty_decision) {
        choose_updates(access_flag_decision, dirty_decision);
        return dirty_decision;
    }

    // True when another agent changed a descriptor first (the group then starts again).
    // Failed and refused updates record F_WALK_EABT on the transaction and return false.
    bool apply_httu_after_walk(v3_transaction_t& t) override;
    uint64_t failed_update_address() const override { return failed_address_; }
    // The CD road: a restart leaves the transaction in state 211; a failure records
    // F_WALK_EABT on the CD address's translation, without commentary. Either returns `t`.
    v3_transaction_t* apply_httu_after_cd_ipa_walk(v3_transaction_t& t, SMMU::walk_log_t& log,
                                                   uint32_t caller_flag) override;

    uint32_t perform_updates(const httu_walk_context_t& c, SMMU::walk_log_t& log, uint32_t& failing_index);
    // Through the access the owner gave (none: nothing is performed and the access fails).
    bool compare_and_swap_descriptor(const pv::TransactionAttributes& attributes, uint32_t mpam, bool mpam_ns,
                                     uint64_t address, uint64_t expected, uint64_t swap, uint64_t* observed) override {
        return cas_ && cas_(attributes, mpam, mpam_ns, address, expected, swap, observed);
    }
    // One descriptor's compare-and-swap on the bus with the three attribute words, the label
    // (PMG 23:16, PARTID 15:0), and the compare and new values of `size` bytes: the port's result
    // (0 failed), with what memory held in `observed`. The port swaps 8 bytes, so another size
    // fails without an access. A poisoned answer fails it (the poison is traced, reported and
    // kept for the event).
    uint32_t perform_httu_update_access(const httu_update_access_t& access, const pv::TransactionAttributes& attributes,
                                        uint32_t mpam, uint64_t address, uint64_t compare, uint64_t swap,
                                        uint32_t size, uint64_t& observed, poison_annotations_t& poisoned);
    // What the update of entry `e` is, as its access tag: the transaction and stream, the
    // entry's level and, by the walk's purpose, its stage, stage-2 purpose and endianness.
    static update_access_tag_t make_update_access_id(const httu_walk_context_t& c, const SMMU::walk_log_entry_t& e);
    void report_unsupported_memory_types(const v3_transaction_t& t, bool stage2_ha, bool stage1_ha,
                                         const SMMU::walk_log_t& log);
    bool memory_type_supported(const SMMU::memory_attributes_t& a);
    // The descriptor with AF set (decision 2) and write permission given (dirty decision 2).
    static uint64_t updated_descriptor(uint64_t d, uint32_t stage, uint32_t af, uint32_t dbm);

    // The end of one attempted update: what was there, what was tried, what memory held, and how it went.
    void fire_end_update(uint64_t trans_id, uint64_t original, uint64_t tried, uint64_t observed, uint32_t result,
                         bool big_endian) {
        if (trace_event_is_active(end_update_))
            end_update_.fire(trans_id, original, tried, observed, result, big_endian);
    }

    httu_update_not_done_trace_t& not_done_source() { return not_done_; }
    httu_update_start_update_trace_t& start_update_source() { return start_update_; }
    httu_update_end_update_trace_t& end_update_source() { return end_update_; }
    httu_update_abandoned_update_trace_t& abandoned_update_source() { return abandoned_; }
    error_httu_unsupported_memory_type_trace_t& error_unsupported_source() { return error_unsupported_; }
    warning_httu_unsupported_memory_type_trace_t& warning_unsupported_source() { return warning_unsupported_; }

private:
    // The context of a run for `t`: its stream, identities and security.
    static httu_walk_context_t context_of(const v3_transaction_t& t);
    // Debug and HTTUI exclusions.
    bool updates_allowed(const v3_transaction_t& t) const;
    void choose_updates(uint32_t& af, uint32_t& dbm);
    void fire_fields(httu_update_fields_trace_t& s, const httu_walk_context_t& c, const SMMU::walk_log_entry_t& e);
    // The memory types in force: the model's parameter unless set here.
    void take_model_memory_types();

    smmuv3_arch_model_t& model_;
    descriptor_cas_t cas_;
    decisions_t decisions_;
    bool types_set_ = false;
    uint64_t failed_new_ = 0;  // the value the last tried update wrote
    uint64_t failed_address_ = 0;  // the descriptor of the last update that did not take
    read_annotations_t failed_poison_;  // of the last failed update access

    httu_update_not_done_trace_t not_done_{httu_sources::not_done};
    httu_update_start_update_trace_t start_update_{httu_sources::start_update};
    httu_update_end_update_trace_t end_update_{httu_sources::end_update};
    httu_update_abandoned_update_trace_t abandoned_{httu_sources::abandoned_update};
    error_httu_unsupported_memory_type_trace_t error_unsupported_{httu_sources::error_unsupported};
    warning_httu_unsupported_memory_type_trace_t warning_unsupported_{httu_sources::warning_unsupported};
};

} // namespace smmuv3
