// One attempt at an upstream access through the SMMUv3 model: its identity and attributes, the
// configuration it meets, and its outcome (a translation state with an output range, or one
// fault with its event record). It is the walker's fault reporter, and on destruction it copies
// its outcome into the caller's result record and settles the TLB entries its walk log names.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmu/conditions.h"
#include "smmu/intrusive_list.h"
#include "smmu/memory_attributes.h"
#include "smmu/translation_helpers.h"
#include "smmu/walk_records.h"
#include "smmu/walker.h"
#include "smmuv3/event_records.h"
#include "smmuv3/outcome_descriptions.h"
#include "smmuv3/translation_states.h"
#include "smmuv3/ttd_fetch.h"

namespace smmuv3 {

// What a transaction asks of the model.
class transaction_to_model_if {
public:
    virtual ~transaction_to_model_if() = default;
    virtual uint64_t ipa_address_mask() = 0;
    virtual uint64_t fetch_address_mask() = 0;
    // HTTUI (bit 6) of the address-translation interface `kind`; any other kind answers true.
    virtual bool atos_httu_inhibited(uint32_t kind) = 0;
    // The transaction's name for it: bit 6 of the register the index chooses.
    bool indexed_control_bit(uint32_t index) { return atos_httu_inhibited(index); }
    virtual bool attribute_overrides_implemented() = 0;
    // Adds the controlling register's condition to `conditions`.
    virtual bool secure_instruction_fetch_enabled(SMMU::conditions_t& conditions) = 0;
    virtual bool impdef_choice_a() = 0;
    virtual bool impdef_choice_b() = 0;
};

// The caller's record of one access, filled when the transaction ends.
struct v3_result_record_t {
    int32_t request_type = 0;
    transaction_state_v3_t state = ts::input;
    uint64_t event[4] = {0, 0, 0, 0};
    bool event_mev = false;  // STE.MEV of the stream the event belongs to: it may merge
    SMMU::tagged_address_range_t initial_input{1, 0, 0};
    SMMU::tagged_address_range_t output{1, 0, 0};
    uint32_t stage1_summary[3] = {0, 0, 0};
    uint32_t stage2_summary[2] = {0, 0};
    uint32_t partid = 0, pmg = 0, cd_mpam = 0;
    bool secure_instruction_fetch = false;
    uint32_t index = 0;          // for indexed_control_bit
    bool nested_check = false;
    uint8_t contiguous_hint_flags = 0;
    const ats_request_t* ats_request = nullptr;
    outcome_description_t outcome;
};

// Which family a fetch record belongs to; each prints its own way.
enum fetch_form_t : uint8_t { fetch_form_stream_table, fetch_form_cd, fetch_form_vms };

// Where one structure is fetched from and how.
struct structure_fetch_record_t {
    uint64_t address = 0;  // the address read
    int64_t index = 0;
    int64_t l2_index = -1;  // -1: the record names a 64-byte entry, else an 8-byte descriptor
    uint64_t table_size = 0;  // 0: 2^64 bytes or more (stream table), not filled in (CD)
    uint32_t split = 255;   // 255 for a linear table
    uint32_t attributes = 0;  // bus attribute word of the read as asked for
    // CD records: the attributes the read is made with, those of `attributes` as stage 2
    // combines them when the address is an IPA.
    uint32_t physical_attributes = 0;
    bool attributes_reserved = false;
    uint32_t impdef_output = 0;
    uint32_t mpam = 0;  // PMG 23:16, PARTID 15:0
    bool out_of_range = false;
    fetch_form_t form = fetch_form_stream_table;
    bool computed = false;  // a stream-table record stopped early stays false
    // CD records: the address as computed from the STE or L1CD (an IPA under stage 2), the
    // SubstreamID split (255 linear, 0 after an invalid L1CD) and the reserved encodings used.
    uint64_t computed_address = 0;
    uint32_t ssid_split = 255;
    bool used_reserved_s1csh = false, used_reserved_s1fmt = false;
    // "STE-fetch:...", "L1CD-fetch:...", "VMS-fetch:..." on one line.
    std::ostream& print(std::ostream& os) const;
    // The read's tag: kind 0 level-1 STE, 1 STE, 2 level-1 CD, 3 CD, 7 VMS (a level-1 record
    // names the index it leads to), with the record's table size.
    structure_access_tag_t access_tag(uint64_t trans_id, uint64_t streamtag) const;
    // The CD records (cd_fetch_t): the first from the STE, linear or the L1CD of a two-level
    // table; the leaf from an L1CD, false when L1CD.V is clear.
    static void from_ste(const uint64_t (&ste)[8], uint32_t s1cdmax, uint32_t substream_id, uint64_t address_mask,
                         bool non_secure, structure_fetch_record_t& out);
    static bool from_l1cd(const structure_fetch_record_t& l1, uint64_t l1cd, uint64_t address_mask,
                          structure_fetch_record_t& out);
};

// A structure fetch of the stream table or the context descriptors as the transaction keeps it:
// the model's own description of the read, printed in its own form.
struct fetch_description_t {
    bool present = false;
    structure_fetch_record_t record;
    uint64_t address() const { return record.address; }
    // A level-1 descriptor, pointing at the next level.
    bool has_next_index() const { return record.l2_index != -1; }
    std::ostream& print(std::ostream& os) const { return record.print(os); }
};

// "No poison", or "Poisoned beats: 0-3, 7 group_id:2 record_index_in_group:5".
std::ostream& print_annotations(std::ostream& os, const read_annotations_t& a);
// The event record as the event queue prints it: its name and four words.
// "F_TRANSLATION" and the other record names by type; "<unknown>" for any other.
const char* event_name(uint8_t type);
std::ostream& print_event_record(std::ostream& os, const event_record_t& r);

// The six-bit summary of allowed rights: bit 5 privileged read, 4 write, 3 execute; bits 2, 1, 0
// the same unprivileged.
uint32_t permission_summary(uint8_t denied);
// "rwxr-x", "afault" for no rights, "[WriteableClean]" after.
std::ostream& print_permission_word(std::ostream& os, const SMMU::access_permissions_t& p);

namespace access_kind {
constexpr int32_t unspecified = 0, read = 1, write = 2, far_atomic = 4;
}

// Ends the log's hold on the TLB entries its walk filled: an entry whose hardware update was due
// but did not reach memory is invalidated, the others may serve again.
void settle_committed_entries(SMMU::walk_log_t& log);

// The stages a transaction passes, each a base of the next: the conditions its outcome rests
// on, the input as it arrived, then with its STE, its CD and its TLB entries (where it is the
// walker's fault reporter).
class v3_transaction_conditions_t : public SMMU::conditions_t {
public:
    ~v3_transaction_conditions_t() override {
        if (!empty())
            clear();
    }

protected:
    v3_transaction_conditions_t() = default;
};
class v3_input_transaction_t : public v3_transaction_conditions_t, public SMMU::non_copyable_non_assignable {
protected:
    v3_input_transaction_t() = default;
};
class v3_ste_transaction_t : public v3_input_transaction_t {
protected:
    v3_ste_transaction_t() = default;
};
class v3_cd_transaction_t : public v3_ste_transaction_t {
protected:
    v3_cd_transaction_t() = default;
};
class v3_tlb_transaction_t : public v3_cd_transaction_t, public SMMU::FaultInfo {
protected:
    v3_tlb_transaction_t() = default;
};

class v3_transaction_t final : public v3_tlb_transaction_t {
public:
    v3_transaction_t(transaction_to_model_if* model, uint64_t trans_id, int32_t access_kind, int32_t tbu_index,
                     uint32_t attribute_word, const SMMU::tagged_address_range_t& input, uint64_t streamtag,
                     v3_result_record_t* result_record, int32_t transaction_type, uint64_t pmu_event_flags);
    ~v3_transaction_t() override;
    v3_transaction_t(const v3_transaction_t&) = delete;
    v3_transaction_t& operator=(const v3_transaction_t&) = delete;

    std::ostream& print(std::ostream& os) const override;

    // ---- read-only views ----
    transaction_state_v3_t state() const { return translation_state_; }
    uint64_t trans_id() const { return trans_id_; }
    uint64_t streamtag() const { return streamtag_; }
    uint64_t effective_streamtag() const { return effective_streamtag_; }
    // The counter groups' event flags the caller gave: bit 1 asks for the walk counts, bit 2 a
    // TLB-miss event not yet signalled, bit 3 a configuration-cache miss not yet counted.
    static constexpr uint64_t kPmuReportWalkCounts = 2, kPmuTlbMissPending = 4, kPmuConfigMissPending = 8;
    uint64_t pmu_event_flags() const { return pmu_event_flags_; }
    // True once, when the TLB-miss event was still pending: it is signalled now.
    bool take_pmu_tlb_miss_event() {
        const bool pending = (pmu_event_flags_ & kPmuTlbMissPending) != 0;
        pmu_event_flags_ &= ~kPmuTlbMissPending;
        return pending;
    }
    bool take_pmu_config_miss_event() {
        const bool pending = (pmu_event_flags_ & kPmuConfigMissPending) != 0;
        pmu_event_flags_ &= ~kPmuConfigMissPending;
        return pending;
    }
    // Walks by kind, four bits each: stage 2 in 3:0, L1CD 11:8, CD 15:12, stage 1 19:16. A
    // stage-2 or descriptor walk counts in the low three bits and keeps bit 3 once it is set.
    uint32_t walk_access_counts() const { return walk_access_counts_; }
    void count_walk_access(uint32_t purpose) {
        static const uint32_t kShift[4] = {0, 16, 8, 12};
        const uint32_t shift = kShift[purpose & 3];
        const uint32_t f = (walk_access_counts_ >> shift) & 0xF;
        const uint32_t next = purpose == 1 ? (f + 1) & 0xF : (((f & 7) + 1) | (f & 8)) & 0xF;
        walk_access_counts_ = (walk_access_counts_ & ~(0xFu << shift)) | (next << shift);
    }
    int32_t access_kind() const { return access_kind_; }
    int32_t port() const { return tbu_index_; }
    uint32_t mpam() const { return mpam_; }
    uint32_t cd_mpam() const { return cd_mpam_; }
    // The implementation-defined output attribute (4 bits): SMMU_(S_)AGBPA[3:0], then the STE's
    // [119:116], each stage's leaf bits [62:59] where its hardware-use controls allow.
    uint32_t pbha() const { return pbha_; }
    // The output VMID, or 0xFFFFFFFF when it is not valid.
    uint32_t output_vmid() const { return vmid_valid_ ? vmid_ : 0xFFFFFFFFu; }
    // Sets the event's stall flag (word 1 bit 31) and STAG, or clears the flag.
    void set_stall(bool stall, uint16_t stag) {
        event_.w[1] = stall ? ((event_.w[1] & ~uint64_t(0xFFFF)) | (1u << 31) | stag) : (event_.w[1] & ~(uint64_t(1) << 31));
    }
    int32_t completion_code() const { return completion_code_; }
    const event_record_t& event() const { return event_; }
    bool event_raised() const { return event_.type() != 0; }
    // STE.MEV of the transaction's stream, and as the pending event took it.
    bool mev() const { return mev_; }
    bool event_mev() const { return event_mev_; }
    const SMMU::tagged_address_range_t& output() const { return output_; }
    const SMMU::tagged_address_range_t& input() const { return input_; }
    int32_t ats_kind() const { return ats_kind_; }
    int32_t transaction_type() const { return transaction_type_; }
    const SMMU::memory_attributes_t& input_attributes() const { return input_attributes_; }
    const SMMU::memory_attributes_t& output_attributes() const { return output_attributes_; }
    SMMU::walk_log_t& walk_log() { return walk_log_; }
    const SMMU::access_permissions_t& stage1_permissions() const { return stage1_permissions_; }
    const SMMU::access_permissions_t& stage2_permissions() const { return stage2_permissions_; }
    int32_t poison_kind() const { return poison_kind_; }
    uint64_t poison_address() const { return poison_address_; }
    const read_annotations_t& poison_annotation() const { return poison_annotation_; }
    bool forced_abort() const { return forced_abort_; }
    const uint64_t* ste_words() const { return ste_; }  // eight words, or null
    uint64_t page_table_identifier() const { return page_table_identifier_; }
    const SMMU::walk_result_t* stage1_entry() const { return stage1_entry_; }
    const SMMU::walk_result_t* stage2_entry() const { return stage2_entry_; }
    const uint64_t* cd_words() const { return cd_; }

    uint32_t stage1_entry_pbha() const;
    uint32_t stage2_entry_pbha() const;
    uint32_t ste_word1_top_bits() const;
    // The same three under the names the product's transforms read them by.
    uint32_t stage1_leaf_pbha() const { return stage1_entry_pbha(); }
    uint32_t stage2_leaf_pbha() const { return stage2_entry_pbha(); }
    uint32_t ste_impdef_field() const { return ste_word1_top_bits(); }
    bool ats_exec_requested() const;
    bool ats_priv_requested() const;
    // An address translation operation (kinds 1-3) whose interface set HTTUI.
    bool ats_query_model() const;

    // ---- what the model fills in ----
    SMMU::memory_attributes_t& mutable_output_attributes() { return output_attributes_; }
    SMMU::tagged_address_range_t& mutable_input() { return input_; }
    void set_output(const SMMU::tagged_address_range_t& r) { output_ = r; }
    void set_effective_streamtag(uint64_t t) { effective_streamtag_ = t; }
    // A downgraded access continues as another kind (a destructive read as a plain read).
    void set_transaction_type(int32_t kind) { transaction_type_ = kind; }
    void set_ste(const uint64_t* words) { ste_ = words; }  // eight words, or null
    void set_mev(bool mev) { mev_ = mev; }
    void set_cd(const uint64_t* words) { cd_ = words; }
    void set_page_table_identifier(uint64_t id) { page_table_identifier_ = id; }
    void set_stage1_entry(const SMMU::walk_result_t* e) { stage1_entry_ = e; }
    void set_stage2_entry(const SMMU::walk_result_t* e) { stage2_entry_ = e; }
    void set_stage1_output_ns(bool ns) {
        stage1_output_ns_ = ns;
        stage1_output_ns_recorded_ = 1;
    }
    void set_doing_cd_ipa_translation(bool on) { is_doing_CD_IPA_translation_ = on; }
    void set_mpam(uint32_t mpam, uint32_t cd_mpam) {
        mpam_ = mpam;
        cd_mpam_ = cd_mpam;
    }
    void set_stall_info_accurate() { stall_info_accurate_ = 1; }
    void set_pbha(uint32_t v) { pbha_ = v & 0xF; }
    // A stage's leaf bits [62:59] (bits 6:3 of its upper attributes) where `hwu` enables them.
    void merge_pbha(uint8_t upper_attributes, uint32_t hwu) {
        pbha_ = (pbha_ & ~hwu & 0xF) | (uint32_t(upper_attributes >> 3) & hwu & 0xF);
    }
    fetch_description_t ste_fetch_info_[2];
    fetch_description_t cd_fetch_info_[2];

    // ---- outcomes ----
    void set_state_with_vmid(transaction_state_v3_t s, uint16_t vmid, bool vmid_valid);
    // The output VMID alone; a fault taken later keeps it.
    void set_output_vmid(uint16_t vmid, bool vmid_valid) {
        vmid_ = vmid;
        vmid_valid_ = vmid_valid;
    }
    void terminate_without_event(transaction_state_v3_t s);
    void complete_as_nop(const SMMU::tagged_address_range_t& range);
    void complete_cmo_unsupported(const SMMU::tagged_address_range_t& range);
    void enter_service_failure_mode(const SMMU::tagged_address_range_t& range);
    void request_rewalk() { translation_state_ = ts::force_rewalk; }
    void report_todo(const char* message);
    void mark_no_event() { completion_code_ = -1; }
    void mark_no_operation() { completion_code_ = -2; }
    void record_poison(int32_t kind, const read_annotations_t& annotation, uint64_t pa);
    // The RAZ or abort form of a paired fault; a forced abort is remembered.
    void choose_fault_form(bool want_abort) { translation_state_ = to_form(translation_state_, want_abort); }
    void force_abort();
    // Whether the state is one of the faults that exist in both forms.
    bool has_raz_and_abort_forms() const { return smmuv3::has_raz_and_abort_forms(translation_state_); }

    // ---- faults the model records ----
    void bad_streamid(transaction_state_v3_t s);
    void ste_fetch_fault(const fetch_description_t& d);
    void vms_fetch_fault(const fetch_description_t& d);
    void bad_ste(transaction_state_v3_t s);
    void bad_substreamid(transaction_state_v3_t s);
    void stream_disabled(transaction_state_v3_t s);
    void translation_forbidden(transaction_state_v3_t s);
    void bad_ats_request(transaction_state_v3_t s);
    void bad_cd(transaction_state_v3_t s);
    void cd_fetch_fault(const fetch_description_t& d);
    void l1cd_pointer_out_of_range(uint64_t address);
    void tlb_conflict(bool is_stage2, bool nsipa, uint64_t ipa);
    void address_size_fault(transaction_state_v3_t s);
    void cd_nested_address_fault(uint64_t ipa);
    void cd_walk_read_denied(uint64_t ipa);
    void cd_walk_device_denied(uint64_t ipa);
    event_record_t translation_fault_record(bool is_stage2, fault_class_t cls, bool nsipa, uint64_t ipa) const;
    event_record_t permission_fault_record(bool is_stage2, fault_class_t cls, bool nsipa, uint64_t ipa) const;
    event_record_t address_size_fault_record(bool is_stage2, fault_class_t cls, bool nsipa, uint64_t ipa) const;
    void update_walk_external_abort(uint64_t address, const read_annotations_t& annotation);
    void walk_external_abort_at(bool is_stage2, bool is_doing_CD_IPA_translation,
                                bool is_doing_stage2_pagewalk_for_stage1, uint64_t address,
                                const read_annotations_t& annotation, bool nsipa);
    void record_fault(transaction_state_v3_t s, const event_record_t& r);
    // How many walk external aborts the model reported, process-wide.
    static uint64_t walk_external_abort_count();

    // Checks a context-descriptor fetch translated by stage 2 and prepares the log for updates.
    void check_cd_fetch_through_stage2(SMMU::walk_log_t& log, const SMMU::walk_result_t& stage2,
                                       const SMMU::tagged_address_range_t& ipa,
                                       const SMMU::memory_attributes_t& stage2_attributes, std::ostream* diagnostics);

    // ---- the permission check of one stage ----
    // Null when the access may go on; the transaction when a fault or no-operation was recorded.
    v3_transaction_t* check_permissions(const SMMU::access_permissions_t& permissions,
                                        const SMMU::tagged_address_range_t& output_range, bool is_stage2,
                                        fault_class_t cls, uint64_t ipa, bool may_update, bool& needs_update);
    v3_transaction_t* secure_instruction_fetch_check(bool is_stage2, const SMMU::tagged_address_range_t& output_range,
                                                     transaction_state_v3_t s);

    // ---- SMMU::FaultInfo ----
    void walk_disabled(SMMU::table_walk_t&, bool ttb1, uint64_t value) override;
    void no_ttbr_match(SMMU::table_walk_t&, uint64_t bits, uint32_t size) override;
    void long32_ipa_out_of_range(SMMU::table_walk_t&) override;
    void ipa_beyond_output_size(SMMU::table_walk_t&, uint64_t address, bool non_secure) override;
    void long32_hyp_input_out_of_range(SMMU::table_walk_t&, uint64_t bits, uint32_t t0sz) override;
    void long32_walk_external_abort(SMMU::table_walk_t&, uint64_t address, uint64_t pa, bool ns, int status) override;
    void long32_invalid_descriptor(SMMU::table_walk_t&, uint64_t address, uint64_t pa, bool el2_or_stage2,
                                   const SMMU::walk_log_entry_t* entry) override;
    void long32_level3_block(SMMU::table_walk_t&, uint64_t address, uint64_t pa, uint64_t d) override;
    void access_flag_fault(SMMU::table_walk_t&) override;
    void contiguous_conflict(SMMU::table_walk_t&, bool out_of_range, bool inconsistent, uint64_t out) override;
    void stage2_device_table_fetch(SMMU::table_walk_t& outer, SMMU::table_walk_t& nested) override;
    void stage2_table_read_denied(SMMU::table_walk_t& outer, SMMU::table_walk_t& nested) override;
    void long32_address_size_fault(SMMU::table_walk_t&, uint64_t address, uint64_t d) override;
    void input_address_out_of_range(SMMU::table_walk_t&, uint32_t regime_class, bool ttb1) override;
    void output_address_size_fault(SMMU::table_walk_t&, uint64_t output, uint32_t ps_bits, uint32_t oas,
                                   const output_beyond_size_t&) override;
    void walk_external_abort(SMMU::table_walk_t&, uint64_t address, uint64_t pa, bool ns, int status) override;
    void invalid_descriptor(SMMU::table_walk_t&, uint64_t address, uint64_t pa, bool ns, uint64_t d) override;
    void level3_block_descriptor(SMMU::table_walk_t&, uint64_t address, uint64_t pa, bool ns, uint64_t d) override;
    void table_address_size_fault(SMMU::table_walk_t&, uint64_t address, uint64_t pa, bool ns, uint64_t d,
                                  uint32_t ps_bits, uint32_t oas) override;
    void block_at_invalid_level(SMMU::table_walk_t&, uint32_t level) override;
    void contiguous_hint_used(SMMU::table_walk_t&) override;
    void walk_log_full(SMMU::table_walk_t&) override;
    void descriptor_read_annotated(SMMU::table_walk_t&, uint32_t attributes, int32_t detail, uint64_t pa,
                                   const void* annotations) override;

private:
    fault_access_t access() const;
    fault_site_t site_of(const SMMU::table_walk_t& w) const;
    void record_walk_fault(transaction_state_v3_t s, uint8_t type, const SMMU::table_walk_t& w);
    void store_event(const event_record_t& r);
    bool fault_nsipa() const;
    uint32_t ste_config() const { return ste_ ? uint32_t((ste_[0] >> 1) & 7) : 0; }
    bool ste_bit(unsigned n) const { return ste_ && ((ste_[n / 64] >> (n % 64)) & 1); }
    uint32_t ste_field2(unsigned lo) const { return ste_ ? uint32_t((ste_[lo / 64] >> (lo % 64)) & 3) : 0; }
    bool is_debug() const { return trans_id_ >> 63; }
    bool privileged() const { return output_attributes_.permission & 1; }
    bool instruction() const { return output_attributes_.permission & 4; }
    v3_transaction_t* check_access_permission(const SMMU::access_permissions_t& p,
                                              const SMMU::tagged_address_range_t& out, bool is_stage2,
                                              fault_class_t cls, uint64_t ipa, bool may_update, bool& needs_update,
                                              bool& deny_write);
    v3_transaction_t* type7_rules(const SMMU::access_permissions_t& p, const SMMU::tagged_address_range_t& out,
                                  bool is_stage2, fault_class_t cls, uint64_t ipa, bool may_update,
                                  bool& needs_update, bool& deny_write);
    v3_transaction_t* permission_fault(transaction_state_v3_t s, bool is_stage2, fault_class_t cls, uint64_t ipa,
                                       bool rnw, const SMMU::tagged_address_range_t& out);
    v3_transaction_t* stage2_update_fault(const SMMU::tagged_address_range_t& out);
    bool stage2_permits_descriptor_update();
    void settle_walk_log();

    transaction_state_v3_t translation_state_ = ts::input;
    v3_result_record_t* result_record_;
    int32_t ats_kind_ = 0;
    transaction_to_model_if* model_;
    uint64_t trans_id_;
    int32_t access_kind_;
    int32_t transaction_type_;
    int32_t tbu_index_;
    SMMU::memory_attributes_t input_attributes_;
    SMMU::memory_attributes_t output_attributes_;
    SMMU::tagged_address_range_t input_;
    uint64_t streamtag_;
    uint64_t effective_streamtag_;
    uint64_t pmu_event_flags_;
    uint32_t mpam_ = 0;
    uint32_t cd_mpam_ = 0;
    uint32_t pbha_ = 0;
    const uint64_t* ste_ = nullptr;
    uint8_t record_events_ = 1;
    uint8_t mev_ = 0;
    uint16_t vmid_ = 0;
    uint8_t vmid_valid_ = 0;
    uint8_t is_doing_CD_IPA_translation_ = 0;
    uint8_t stage1_output_ns_ = 0;
    uint8_t stage1_output_ns_recorded_ = 0;
    const uint64_t* cd_ = nullptr;
    uint64_t page_table_identifier_ = ~uint64_t(0);
    const SMMU::walk_result_t* stage1_entry_ = nullptr;
    const SMMU::walk_result_t* stage2_entry_ = nullptr;
    SMMU::tagged_address_range_t initial_input_;
    SMMU::walk_log_t walk_log_;
    SMMU::access_permissions_t stage1_permissions_;
    SMMU::access_permissions_t stage2_permissions_;
    uint32_t walk_access_counts_ = 0;
    SMMU::tagged_address_range_t output_{1, 0, 0};
    int32_t completion_code_ = 0;
    event_record_t event_;
    uint64_t event_trans_id_ = 0;
    uint8_t event_translated_ = 0;
    uint8_t event_mev_ = 0;
    uint8_t stall_info_accurate_ = 0;
    uint8_t forced_abort_ = 0;
    int32_t poison_kind_ = 0;
    read_annotations_t poison_annotation_;
    uint64_t poison_address_ = 0;
};

} // namespace smmuv3
