/*
 * Carries one SMMU transaction from its decoded inputs to a final state, an event record and an
 * output range. The table walker and the configuration fetches report problems through fault
 * methods, which build an event and funnel into record_fault. Permission checks run per stage;
 * they may fault, change the transaction type, or ask for another pass so that a descriptor can be
 * marked for update in the walk log. The destructor publishes the outcome to the caller's result
 * record and settles the cache entries that the walk log still refers to.
 */
#include "smmuv3/transaction.h"

#include <atomic>
#include <iomanip>
#include <iostream>

#include "smmu/assert.h"
#include "smmu/page_table_identifier.h"
#include "smmu/printers.h"

namespace smmuv3 {

namespace dm = SMMU::discretionary_mandatory;

namespace {
// Mask for word 1 of the event. It is cleared after the record has been built, when stage 2
// refuses a descriptor update, so this bit does not follow the direction of the original access.
constexpr uint64_t kTTRnW = uint64_t(1) << 44;
// Shared by all transactions in the process, hence atomic. It is raised by
// update_walk_external_abort and walk_external_abort_at.
std::atomic<uint64_t> g_walk_external_aborts{0};

// Tells print whether the output range and attributes are worth showing. The states are listed by
// number, so renumbering the enumeration means revising this list. The entries 185 and 187 to 194
// are 65 and 67 to 74 after force_abort has added 120.
bool has_output(transaction_state_v3_t s) {
    return (s >= 1 && s <= 10) || s == 65 || (s >= 67 && s <= 74) || s == 139 || s == 185 || (s >= 187 && s <= 196) ||
           s == 208 || s == 216;
}

} // namespace

// Always returns a printable string: a type without a case gives "<unknown>" and not null, so the
// result can be streamed without a check.
const char* event_name(uint8_t type) {
    switch (type) {
    case event::F_UUT: return "F_UUT";
    case event::C_BAD_STREAMID: return "C_BAD_STREAMID";
    case event::F_STE_FETCH: return "F_STE_FETCH";
    case event::C_BAD_STE: return "C_BAD_STE";
    case event::F_BAD_ATS_TREQ: return "F_BAD_ATS_TREQ";
    case event::F_STREAM_DISABLED: return "F_STREAM_DISABLED";
    case event::F_TRANSL_FORBIDDEN: return "F_TRANSL_FORBIDDEN";
    case event::C_BAD_SUBSTREAMID: return "C_BAD_SUBSTREAMID";
    case event::F_CD_FETCH: return "F_CD_FETCH";
    case event::C_BAD_CD: return "C_BAD_CD";
    case event::F_WALK_EABT: return "F_WALK_EABT";
    case event::F_TRANSLATION: return "F_TRANSLATION";
    case event::F_ADDR_SIZE: return "F_ADDR_SIZE";
    case event::F_ACCESS: return "F_ACCESS";
    case event::F_PERMISSION: return "F_PERMISSION";
    case event::F_TLB_CONFLICT: return "F_TLB_CONFLICT";
    case event::F_CFG_CONFLICT: return "F_CFG_CONFLICT";
    case event::E_PAGE_REQUEST: return "E_PAGE_REQUEST";
    case event::F_VMS_FETCH: return "F_VMS_FETCH";
    case 0x26: return "F_RPF";
    default: return "<unknown>";
    }
}

namespace {

// Indexed by poison_kind_ - 1, so the order is part of the contract: descriptor_read_annotated
// stores kind 6, which prints "ttd", and the walk abort paths store kind 7, which prints
// "cas_ttd".
const char* kPoisonWords[] = {"l1ste", "ste", "vms", "l1cd", "cd", "ttd", "cas_ttd"};
} // namespace

// An l2_index other than -1 marks a first-level fetch, one whose second level is still to be
// indexed. Stream table fetches then get kind 0 or 1 and CD fetches 2 or 3; other forms keep 7. A
// VMS fetch has a fixed size of 64 in the tag whatever table_size holds.
structure_access_tag_t structure_fetch_record_t::access_tag(uint64_t trans_id, uint64_t streamtag) const {
    const bool level1 = l2_index != -1;
    uint32_t kind = 7;
    if (form == fetch_form_stream_table)
        kind = level1 ? 0 : 1;
    else if (form == fetch_form_cd)
        kind = level1 ? 2 : 3;
    return make_structure_fetch_tag(trans_id, streamtag, form == fetch_form_vms ? 64 : table_size, kind);
}

std::ostream& print_annotations(std::ostream& os, const read_annotations_t& a) {
    if (a.poisoned == 0)
        return os << "No poison";
    os << "Poisoned beats: ";
    bool first = true;
    // Folds neighbouring set bits into runs: a mask of 0x17 prints "0-2, 4", and a full mask
    // prints "0-63". The e + 1 < 64 test comes first because shifting by 64 would be undefined.
    for (unsigned b = 0; b < 64;) {
        if (!((a.poisoned >> b) & 1)) {
            ++b;
            continue;
        }
        unsigned e = b;
        while (e + 1 < 64 && ((a.poisoned >> (e + 1)) & 1))
            ++e;
        os << (first ? "" : ", ") << b;
        if (e != b)
            os << "-" << e;
        first = false;
        b = e + 1;
    }
    // All ones in either half of the annotation stands for "no value", so that part is left out of
    // the text.
    if (uint32_t(a.first) != 0xFFFFFFFFu)
        os << " group_id:" << uint32_t(a.first);
    if (uint32_t(a.second) != 0xFFFFFFFFu)
        os << " record_index_in_group:" << uint32_t(a.second);
    return os;
}

std::ostream& print_event_record(std::ostream& os, const event_record_t& r) {
    bitfield_describe_context_t c;
    c.os = &os;
    return describe_event_record(c, r);
}

// Turns denied bits into granted bits and reorders them, privileged rwx in 32, 16, 8 and
// unprivileged rwx in 4, 2, 1. A denied value of 0x22 (both writes) gives 32 + 8 + 4 + 1 = 0x2D,
// and a denied value of 0 gives 0x3F.
uint32_t permission_summary(uint8_t d) {
    return (d & 0x10 ? 0 : 32) | (d & 0x20 ? 0 : 16) | (d & 0x40 ? 0 : 8) | (d & 0x01 ? 0 : 4) | (d & 0x02 ? 0 : 2) |
           (d & 0x04 ? 0 : 1);
}

// The privileged triplet is printed first, then the unprivileged one: denied 0x66 comes out as
// "r--r--". The exact kNoRights value is caught beforehand and printed as "afault" instead of six
// dashes.
std::ostream& print_permission_word(std::ostream& os, const SMMU::access_permissions_t& p) {
    if (p.denied == SMMU::access_permissions_t::kNoRights)
        return os << "afault";
    const uint8_t d = p.denied;
    os << (d & 0x10 ? '-' : 'r') << (d & 0x20 ? '-' : 'w') << (d & 0x40 ? '-' : 'x') << (d & 0x01 ? '-' : 'r')
       << (d & 0x02 ? '-' : 'w') << (d & 0x04 ? '-' : 'x');
    if (p.flags & SMMU::access_permissions_t::kWriteableClean)
        os << "[WriteableClean]";
    return os;
}

// ---------------------------------------------------------------------------------------------
// Life

v3_transaction_t::v3_transaction_t(transaction_to_model_if* model, uint64_t trans_id, int32_t access_kind,
                                   int32_t tbu_index, uint32_t attribute_word,
                                   const SMMU::tagged_address_range_t& input, uint64_t streamtag,
                                   v3_result_record_t* result_record, int32_t transaction_type,
                                   uint64_t pmu_event_flags)
    : result_record_(result_record),
      ats_kind_(((attribute_word >> 21) & 1) | (((attribute_word >> 24) & 1) << 1)),
      model_(model),
      trans_id_(trans_id),
      access_kind_(access_kind),
      transaction_type_(transaction_type),
      tbu_index_(tbu_index),
      input_(input),
      streamtag_(streamtag),
      effective_streamtag_(streamtag),
      pmu_event_flags_(pmu_event_flags),
      initial_input_(input) {
    // Output attributes start as a copy of the decoded input, so a transaction that no stage
    // alters reports the same attributes on both sides.
    input_attributes_.from_bus_attributes(attribute_word);
    output_attributes_ = input_attributes_;
    // Type 8 is folded into type 0 with ats_kind_ set to 1. Later type tests therefore never see 8
    // from construction, and store_event recognises the case through ats_kind_ alone.
    if (transaction_type_ == 8) {
        ats_kind_ = 1;
        transaction_type_ = 0;
    }
    // The output copy already exists at this point, so the permission bit has to be dropped from
    // both sets; clearing it in the input alone would make the two differ from the start.
    if (access_kind_ == access_kind::write || access_kind_ == access_kind::far_atomic) {
        input_attributes_.permission &= uint8_t(~4u);
        output_attributes_.permission &= uint8_t(~4u);
    }
}

// The result record is filled in here and not earlier, so the caller can read it once the
// transaction is destroyed, and the record has to outlive the transaction. A null record skips the
// copy, but the walk log is settled either way.
v3_transaction_t::~v3_transaction_t() {
    if (v3_result_record_t* r = result_record_) {
        r->state = translation_state_;
        for (int i = 0; i < 4; ++i)
            r->event[i] = event_.w[i];
        r->event_mev = event_mev_;
        r->initial_input = initial_input_;
        r->output = output_;
        const uint32_t s1 = permission_summary(stage1_permissions_.denied);
        const uint32_t s2 = permission_summary(stage2_permissions_.denied);
        // Element 0 of each stage treats WriteableClean as not writable, by dropping both write
        // bits (16 and 2); the remaining elements keep the nominal rights. With nothing denied and
        // the flag set, element 0 is 0x2D while element 1 stays 0x3F.
        r->stage1_summary[0] = r->stage1_summary[1] = r->stage1_summary[2] = s1;
        r->stage2_summary[0] = r->stage2_summary[1] = s2;
        if (stage1_permissions_.flags & SMMU::access_permissions_t::kWriteableClean)
            r->stage1_summary[0] &= ~0x12u;
        if (stage2_permissions_.flags & SMMU::access_permissions_t::kWriteableClean)
            r->stage2_summary[0] &= ~0x12u;
        // Where the non-secure property comes from depends on the path: a bypassed transaction has
        // it in its output attributes, a translated one in the value kept from stage 1.
        const bool output_ns = is_bypass(translation_state_) ? output_attributes_.non_secure != 0
                                                             : stage1_output_ns_ != 0;
        // For these types the refusal of a secure instruction fetch from non-secure memory shows
        // up as missing execute rights (bits 8 and 1) in elements 0 and 2. Element 1 keeps the
        // rights as the tables gave them.
        if (!(effective_streamtag_ >> 63) && r->secure_instruction_fetch && transaction_type_ >= 4 &&
            transaction_type_ <= 6 && output_ns && instruction()) {
            r->stage1_summary[0] &= ~0x9u;
            r->stage1_summary[2] = s1 & ~0x9u;
        }
        // The low 16 bits are the PARTID and the next 8 the PMG: 0x00050012 splits into partid
        // 0x12 and pmg 5.
        r->partid = mpam_ & 0xFFFF;
        r->pmg = (mpam_ >> 16) & 0xFF;
        r->cd_mpam = cd_mpam_ & 0xFFFF;
    }
    settle_walk_log();
}

void v3_transaction_t::settle_walk_log() { settle_committed_entries(walk_log_); }

// Decides what becomes of the cached entries this transaction committed. Where an access flag
// update was still called for, the entry is invalidated, as the update was not tried; otherwise
// its needs-rewalk mark is cleared. The pointer is then nulled, so settling the same log twice,
// once through settle_walk_log and again in the destructor, does nothing the second time. Both
// count and kCapacity bound the loop, so a count beyond the array cannot lead outside it.
void settle_committed_entries(SMMU::walk_log_t& log) {
    for (uint32_t i = 0; i < log.count && i < SMMU::walk_log_t::kCapacity; ++i) {
        SMMU::walk_log_entry_t& e = log.entries[i];
        if (!e.committed)
            continue;
        if (e.af_update != dm::mandatory_not_do)
            e.committed->invalidate(nullptr, 128);  // httu_not_tried
        else
            e.committed->clear_needs_rewalk();
        e.committed = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Printing

std::ostream& v3_transaction_t::print(std::ostream& os) const {
    // The numbers below rely on decimal output, whatever base the caller's stream was left in.
    SMMU::saved_stream_format_t keep(os);
    os << std::dec;
    SMMU::print_trans_id(trans_id_, os) << "-";
    switch (access_kind_) {
    case access_kind::unspecified: os << "unknown_access_kind"; break;
    case access_kind::read: os << "read_access_kind"; break;
    case access_kind::write: os << "write_access_kind"; break;
    case access_kind::far_atomic: os << "far_atomic_access_kind"; break;
    default: os << "<unknown>"; break;
    }
    os << "-tbu:" << tbu_index_ << "-";
    SMMU::print_streamtag(streamtag_, os);
    if (effective_streamtag_ != streamtag_) {
        os << "-norm:";
        SMMU::print_streamtag(effective_streamtag_, os);
    }
    os << "-";
    SMMU::print_tagged_address_range(os, input_);
    if (has_output(translation_state_)) {
        os << "->out:";
        SMMU::print_tagged_address_range(os, output_);
        os << "\n attributes:[" << input_attributes_ << " -> " << output_attributes_ << "]\n";
    } else {
        os << "\n attributes:[" << input_attributes_ << "]\n";
    }
    if (stage1_permissions_.denied != SMMU::access_permissions_t::kNoRights) {
        os << " st1_perms:";
        print_permission_word(os, stage1_permissions_) << "\n";
    }
    if (stage2_permissions_.denied != SMMU::access_permissions_t::kNoRights) {
        os << " st2_perms:";
        print_permission_word(os, stage2_permissions_) << "\n";
    }
    // Prints up to two fetches under one label. The 19 spaces match the length of both labels
    // passed in below, so a second fetch lines up beneath the first.
    const auto fetches = [&os](const fetch_description_t (&d)[2], const char* first) {
        if (d[0].present)
            d[0].print(os << first) << "\n";
        if (d[1].present)
            d[1].print(os << std::string(19, ' ')) << "\n";
    };
    fetches(ste_fetch_info_, "   STE fetch info: ");
    fetches(cd_fetch_info_, "    CD fetch info: ");
    // All ones means that no page table identifier has been set.
    if (page_table_identifier_ != ~uint64_t(0)) {
        os << "    PageTableIdentifier : ";
        SMMU::print_tlb_tag(page_table_identifier_, os) << "\n";
    }
    // The range test guards the index into kPoisonWords: kinds 1 to 7 map to elements 0 to 6, zero
    // means no poison and prints nothing, and other values print an error mark.
    if (poison_kind_ >= 1 && poison_kind_ <= 7) {
        os << "poisoned-" << kPoisonWords[poison_kind_ - 1] << " ";
        print_annotations(os, poison_annotation_) << "\n";
    } else if (poison_kind_ != 0) {
        os << "<ERROR>\n";
    }
    // States up to 15 add no state line. Above that the name is printed, and the event record as
    // well if one was raised.
    if (translation_state_ > 15) {
        os << "    Transaction state : " << transaction_state_name(translation_state_) << "\n";
        if (event_raised()) {
            if (!stall_info_accurate_)
                os << "    (Stall/STAG may not be accurate):-\n";
            print_event_record(os << "    ", event_) << "\n";
        }
    }
    if (!empty())
        conditions_t::print(os);
    return os << std::flush;
}

// ---------------------------------------------------------------------------------------------
// Views

uint32_t v3_transaction_t::stage1_entry_pbha() const {
    // Takes bits 3 to 6 of the upper attributes, so 0x28 yields 5. Without an entry for the stage
    // the result is 0, which looks the same as a field of 0.
    return stage1_entry_ ? (stage1_entry_->upper_attributes >> 3) & 0xF : 0;
}
uint32_t v3_transaction_t::stage2_entry_pbha() const {
    return stage2_entry_ ? (stage2_entry_->upper_attributes >> 3) & 0xF : 0;
}
// Gives the upper 12 bits of the second 64-bit STE word, or 0 while no STE is attached.
uint32_t v3_transaction_t::ste_word1_top_bits() const { return ste_ ? uint32_t(ste_[1] >> 52) : 0; }
// Bit 20 of the stream tag rules the request flag out before the record is consulted. Both the
// result record and its ATS request are optional, and a missing one reads as "not requested";
// ats_priv_requested follows the same pattern.
bool v3_transaction_t::ats_exec_requested() const {
    if ((streamtag_ >> 20) & 1)
        return false;
    return result_record_ && result_record_->ats_request && result_record_->ats_request->execute;
}
bool v3_transaction_t::ats_priv_requested() const {
    if ((streamtag_ >> 20) & 1)
        return false;
    return result_record_ && result_record_->ats_request && result_record_->ats_request->privileged;
}
// Index 4 stands in when there is no result record to supply one. The permission check makes the
// same query with the same fallback for types 1 to 3, so the two should change together.
bool v3_transaction_t::ats_query_model() const {
    if (transaction_type_ < 1 || transaction_type_ > 3 || !model_)
        return false;
    return model_->indexed_control_bit(result_record_ ? result_record_->index : 4);
}

// ---------------------------------------------------------------------------------------------
// Outcomes

void v3_transaction_t::set_state_with_vmid(transaction_state_v3_t s, uint16_t vmid, bool vmid_valid) {
    // Completion code 0 is shared with record_fault. Ending without an event and entering service
    // failure mode use -1, while a no-op or an unsupported CMO uses -2. The output is reset to the
    // input here because no translated address applies.
    translation_state_ = s;
    completion_code_ = 0;
    output_ = input_;
    vmid_ = vmid;
    vmid_valid_ = vmid_valid;
}
void v3_transaction_t::terminate_without_event(transaction_state_v3_t s) {
    translation_state_ = s;
    completion_code_ = -1;
    output_ = input_;
}
void v3_transaction_t::complete_as_nop(const SMMU::tagged_address_range_t& range) {
    translation_state_ = ts::nw_dcp_turned_to_nop;
    completion_code_ = -2;
    output_ = range;
}
void v3_transaction_t::complete_cmo_unsupported(const SMMU::tagged_address_range_t& range) {
    translation_state_ = ts::cmo_not_supported;
    completion_code_ = -2;
    output_ = range;
}
void v3_transaction_t::enter_service_failure_mode(const SMMU::tagged_address_range_t& range) {
    translation_state_ = ts::service_failure_mode;
    completion_code_ = -1;
    output_ = range;
}
void v3_transaction_t::report_todo(const char* message) {
    const std::string stars(80, '*');
    std::cerr << "\n\n" << stars << "\n  TODO:  " << message << "\n" << stars << "\n";
    terminate_without_event(ts::todo);
}
// Holds one poison record; a later call replaces the earlier one.
void v3_transaction_t::record_poison(int32_t kind, const read_annotations_t& annotation, uint64_t pa) {
    poison_kind_ = kind;
    poison_annotation_ = annotation;
    poison_address_ = pa;
}
// Moves states 57 to 74 to their forced-abort counterparts 120 higher, for example 65 to 185. The
// results, 177 to 194, lie outside the tested range, so a second call does not shift them again.
void v3_transaction_t::force_abort() {
    forced_abort_ = 1;
    if (translation_state_ >= 57 && translation_state_ <= 74)
        translation_state_ += 120;
}

// ---------------------------------------------------------------------------------------------
// Faults

fault_access_t v3_transaction_t::access() const {
    // A far atomic counts as not a read here. Callers that need another direction in the event,
    // such as permission_fault, overwrite is_read in the returned copy.
    fault_access_t a;
    a.streamtag = streamtag_;
    a.output_attributes = (privileged() ? (1u << 10) : 0) | (instruction() ? (1u << 12) : 0);
    a.is_read = access_kind_ == access_kind::read;
    a.input_address = input_.addr;
    return a;
}

// The transaction keeps a single event, so a later fault replaces an earlier one. The transaction
// id and MEV value are captured along with it.
void v3_transaction_t::store_event(const event_record_t& r) {
    event_ = r;
    event_trans_id_ = trans_id_;
    event_translated_ = ats_kind_ == 1;
    event_mev_ = mev_;
    (void)record_events_;
}

// Common end of the event-raising faults. It resets output_ to the input range, so a caller that
// wants another output has to assign it after this call, as permission_fault and
// secure_instruction_fetch_check do.
void v3_transaction_t::record_fault(transaction_state_v3_t s, const event_record_t& r) {
    translation_state_ = s;
    completion_code_ = 0;
    output_ = input_;
    store_event(r);
}

// Derives the event's class and IPA from the walk that failed. Stage 1 faults carry no IPA. For
// stage 2, the walk's input is the IPA, and a nested walk, one made to reach a stage 1 table, is
// classed TT before the CD case is considered. The NSIPA flag needs a walk that is not non-secure
// but whose IPA space is not secure either.
fault_site_t v3_transaction_t::site_of(const SMMU::table_walk_t& w) const {
    fault_site_t s;
    if (w.stage != 2) {
        s.cls = is_doing_CD_IPA_translation_ ? class_CD : class_IN;
        return s;
    }
    s.stage2 = true;
    s.ipa = w.input_address;
    s.nsipa = !w.non_secure && !w.secure_ipa_space;
    s.cls = w.nested ? class_TT : is_doing_CD_IPA_translation_ ? class_CD : class_IN;
    return s;
}

// Without a model there is no configured address width, so the mask becomes all ones and the IPA
// is reported unmasked.
void v3_transaction_t::record_walk_fault(transaction_state_v3_t s, uint8_t type, const SMMU::table_walk_t& w) {
    record_fault(s, translation_class_record(type, access(), site_of(w), model_ ? model_->ipa_address_mask() : ~0ull));
}

// Stage 2 has to be in use (configurations 6 and 7) with bit 63 of the effective stream tag clear
// before the non-secure output of stage 1 can count.
bool v3_transaction_t::fault_nsipa() const {
    const uint32_t config = ste_config();
    return !(effective_streamtag_ >> 63) && (config == 6 || config == 7) && stage1_output_ns_;
}

uint64_t v3_transaction_t::walk_external_abort_count() { return g_walk_external_aborts.load(); }

// First of the callbacks through which the table walker reports a failed walk. Most of them differ
// only in the state and event type they choose; the event's stage, class and address come from the
// walk object by way of site_of. Here TT0 and TT1 get different states but the same event type.
void v3_transaction_t::walk_disabled(SMMU::table_walk_t& w, bool ttb1, uint64_t) {
    record_walk_fault(ttb1 ? ts::f_translation_fault_disabled_tt1_abort : ts::f_translation_fault_disabled_tt0_abort,
                      event::F_TRANSLATION, w);
}
void v3_transaction_t::no_ttbr_match(SMMU::table_walk_t& w, uint64_t, uint32_t) {
    record_walk_fault(ts::f_translation_fault_no_tt_match_abort, event::F_TRANSLATION, w);
}
void v3_transaction_t::long32_ipa_out_of_range(SMMU::table_walk_t& w) {
    record_walk_fault(ts::f_translation_fault_no_tt_match_abort, event::F_TRANSLATION, w);
}
void v3_transaction_t::ipa_beyond_output_size(SMMU::table_walk_t& w, uint64_t, bool) {
    record_walk_fault(ts::f_addr_size_abort, event::F_ADDR_SIZE, w);
}
void v3_transaction_t::long32_hyp_input_out_of_range(SMMU::table_walk_t& w, uint64_t, uint32_t) {
    record_walk_fault(ts::f_translation_fault_no_tt_match_abort, event::F_TRANSLATION, w);
}
void v3_transaction_t::long32_walk_external_abort(SMMU::table_walk_t& w, uint64_t address, uint64_t pa, bool ns,
                                                  int status) {
    walk_external_abort(w, address, pa, ns, status);
}
void v3_transaction_t::long32_invalid_descriptor(SMMU::table_walk_t& w, uint64_t, uint64_t, bool,
                                                 const SMMU::walk_log_entry_t*) {
    record_walk_fault(ts::f_translation_fault_invalid_descriptor_abort, event::F_TRANSLATION, w);
}
void v3_transaction_t::long32_level3_block(SMMU::table_walk_t& w, uint64_t, uint64_t, uint64_t) {
    record_walk_fault(ts::f_translation_fault_last_level_not_page_abort, event::F_TRANSLATION, w);
}
void v3_transaction_t::access_flag_fault(SMMU::table_walk_t& w) {
    record_walk_fault(ts::f_access_fault_abort, event::F_ACCESS, w);
}
void v3_transaction_t::contiguous_conflict(SMMU::table_walk_t& w, bool, bool, uint64_t) {
    record_walk_fault(ts::f_tlb_conflict_contig_bit_used_badly, event::F_TLB_CONFLICT, w);
}
// The fault is described from the nested walk, not the outer one: the access that stage 2 refused
// was the fetch of a stage 1 table, and the IPA to report is the nested walk's input.
// stage2_table_read_denied does the same.
void v3_transaction_t::stage2_device_table_fetch(SMMU::table_walk_t&, SMMU::table_walk_t& nested) {
    record_walk_fault(ts::f_permission_st1ptw_device_at_st2_abort, event::F_PERMISSION, nested);
}
void v3_transaction_t::stage2_table_read_denied(SMMU::table_walk_t&, SMMU::table_walk_t& nested) {
    record_walk_fault(ts::f_permission_ptw_read_permission_fail_at_st2_abort, event::F_PERMISSION, nested);
}
void v3_transaction_t::long32_address_size_fault(SMMU::table_walk_t& w, uint64_t, uint64_t) {
    record_walk_fault(ts::f_addr_size_abort, event::F_ADDR_SIZE, w);
}
void v3_transaction_t::input_address_out_of_range(SMMU::table_walk_t& w, uint32_t, bool) {
    record_walk_fault(ts::f_translation_fault_no_tt_match_abort, event::F_TRANSLATION, w);
}
void v3_transaction_t::output_address_size_fault(SMMU::table_walk_t& w, uint64_t, uint32_t, uint32_t,
                                                 const output_beyond_size_t&) {
    record_walk_fault(ts::f_addr_size_abort, event::F_ADDR_SIZE, w);
}
// The class is forced to TT for stage 1 because site_of would call it IN or CD, although the
// failing access was a descriptor fetch. The fetch address mask is used since the record carries
// the physical address of that fetch.
void v3_transaction_t::walk_external_abort(SMMU::table_walk_t& w, uint64_t, uint64_t pa, bool, int) {
    fault_site_t s = site_of(w);
    if (w.stage != 2)
        s.cls = class_TT;
    record_fault(ts::f_walk_eabt,
                 walk_external_abort_record(access(), s, pa, model_ ? model_->fetch_address_mask() : ~0ull));
}
void v3_transaction_t::invalid_descriptor(SMMU::table_walk_t& w, uint64_t, uint64_t, bool, uint64_t) {
    record_walk_fault(ts::f_translation_fault_invalid_descriptor_abort, event::F_TRANSLATION, w);
}
void v3_transaction_t::level3_block_descriptor(SMMU::table_walk_t& w, uint64_t, uint64_t, bool, uint64_t) {
    record_walk_fault(ts::f_translation_fault_last_level_not_page_abort, event::F_TRANSLATION, w);
}
void v3_transaction_t::table_address_size_fault(SMMU::table_walk_t& w, uint64_t, uint64_t, bool, uint64_t, uint32_t,
                                                uint32_t) {
    record_walk_fault(ts::f_addr_size_abort, event::F_ADDR_SIZE, w);
}
void v3_transaction_t::block_at_invalid_level(SMMU::table_walk_t& w, uint32_t) {
    record_walk_fault(ts::f_translation_fault_block_too_large_abort, event::F_TRANSLATION, w);
}
// Collects flags over the whole transaction: bit 0 for stage 1, bit 1 for stage 2, and for a
// nested stage 2 walk a bit chosen by the parent's level, so parent level 2 sets bit 6 (0x40).
// Nothing is kept without a result record.
void v3_transaction_t::contiguous_hint_used(SMMU::table_walk_t& w) {
    if (!result_record_)
        return;
    if (w.stage == 2 && w.nested && w.parent)
        result_record_->contiguous_hint_flags |= uint8_t(1u << ((4 + w.parent->level) & 7));
    else
        result_record_->contiguous_hint_flags |= w.stage == 2 ? 2 : 1;
}
void v3_transaction_t::walk_log_full(SMMU::table_walk_t&) {
    report_todo("the translation needed more descriptor reads than the walk log holds");
}
// Remembers the annotation and address without ending the transaction; a fault, if there is one,
// arrives through another callback. Null annotations leave a default-constructed record.
void v3_transaction_t::descriptor_read_annotated(SMMU::table_walk_t&, uint32_t, int32_t, uint64_t pa,
                                                 const void* annotations) {
    read_annotations_t a;
    if (annotations)
        a = *static_cast<const read_annotations_t*>(annotations);
    record_poison(6, a, pa);
}

void v3_transaction_t::bad_streamid(transaction_state_v3_t s) {
    record_fault(s, configuration_record(event::C_BAD_STREAMID, streamtag_));
}
// A descriptor with a next index was a first-level fetch, which selects the L1STE state. The event
// type is F_STE_FETCH either way, so only the state tells the two levels apart. cd_fetch_fault
// works in the same way.
void v3_transaction_t::ste_fetch_fault(const fetch_description_t& d) {
    record_fault(d.has_next_index() ? ts::f_ste_fetch_l1ste : ts::f_ste_fetch_ste,
                 fetch_fault_record(event::F_STE_FETCH, streamtag_, d.address()));
}
void v3_transaction_t::vms_fetch_fault(const fetch_description_t& d) {
    record_fault(ts::f_vms_fetch, fetch_fault_record(event::F_VMS_FETCH, streamtag_, d.address()));
}
void v3_transaction_t::bad_ste(transaction_state_v3_t s) {
    record_fault(s, configuration_record(event::C_BAD_STE, streamtag_));
}
void v3_transaction_t::bad_substreamid(transaction_state_v3_t s) { record_fault(s, bad_substreamid_record(streamtag_)); }
void v3_transaction_t::stream_disabled(transaction_state_v3_t s) { record_fault(s, stream_disabled_record(streamtag_)); }
void v3_transaction_t::translation_forbidden(transaction_state_v3_t s) {
    record_fault(s, translation_forbidden_record(access()));
}
// A default-constructed request stands in when no ATS request is attached, so the record can still
// be built.
void v3_transaction_t::bad_ats_request(transaction_state_v3_t s) {
    ats_request_t q;
    if (result_record_ && result_record_->ats_request)
        q = *result_record_->ats_request;
    record_fault(s, bad_ats_request_record(access(), q));
}
void v3_transaction_t::bad_cd(transaction_state_v3_t s) {
    record_fault(s, configuration_record(event::C_BAD_CD, streamtag_));
}
void v3_transaction_t::cd_fetch_fault(const fetch_description_t& d) {
    record_fault(d.has_next_index() ? ts::f_cd_fetch_l1cd : ts::f_cd_fetch_cd,
                 fetch_fault_record(event::F_CD_FETCH, streamtag_, d.address()));
}
void v3_transaction_t::l1cd_pointer_out_of_range(uint64_t address) {
    record_fault(ts::f_cd_fetch_l1cd_l2ptr_out_of_range, fetch_fault_record(event::F_CD_FETCH, streamtag_, address));
}
// NSIPA is meaningful for stage 2 alone, so it is masked off for stage 1 even if the caller passes
// true; make_site applies the same rule.
void v3_transaction_t::tlb_conflict(bool is_stage2, bool nsipa, uint64_t ipa) {
    fault_site_t s;
    s.stage2 = is_stage2;
    s.nsipa = is_stage2 && nsipa;
    s.ipa = ipa;
    record_fault(ts::f_tlb_conflict_contig_bit_used_badly,
                 translation_class_record(event::F_TLB_CONFLICT, access(), s, model_ ? model_->ipa_address_mask() : ~0ull));
}
void v3_transaction_t::address_size_fault(transaction_state_v3_t s) {
    // The global bypass case sets the state and output but stores no event and leaves the
    // completion code as it was, so it must return before record_fault.
    if (s == ts::bypass_gbpa_AddressSizeFault) {
        translation_state_ = s;
        output_ = input_;
        return;
    }
    record_fault(s, address_size_fault_record(false, class_IN, false, 0));
}
// The same out-of-range IPA has two meanings. While a CD address is being translated it is a stage
// 2 translation fault of class CD with the IPA; otherwise it is an address size fault on the
// input, reported as not stage 2 and without an IPA.
void v3_transaction_t::cd_nested_address_fault(uint64_t ipa) {
    if (is_doing_CD_IPA_translation_)
        record_fault(ts::f_translation_fault_cd_nested_ia_out_of_range_abort,
                     translation_fault_record(true, class_CD, false, ipa));
    else
        record_fault(ts::f_addr_size_st2_only_ipa_out_of_range, address_size_fault_record(false, class_IN, false, 0));
}
void v3_transaction_t::cd_walk_read_denied(uint64_t ipa) {
    record_fault(ts::f_permission_cd_walk_read_permission_fail_abort, permission_fault_record(true, class_CD, false, ipa));
}
void v3_transaction_t::cd_walk_device_denied(uint64_t ipa) {
    record_fault(ts::f_permission_cd_walk_ptw_abort, permission_fault_record(true, class_CD, false, ipa));
}

namespace {
fault_site_t make_site(bool is_stage2, fault_class_t cls, bool nsipa, uint64_t ipa) {
    fault_site_t s;
    s.stage2 = is_stage2;
    s.nsipa = is_stage2 && nsipa;
    s.cls = cls;
    s.ipa = ipa;
    return s;
}
} // namespace

// The record builders from here on are const and only return the event. Nothing changes in the
// transaction until the result is handed to record_fault.
event_record_t v3_transaction_t::translation_fault_record(bool is_stage2, fault_class_t cls, bool nsipa,
                                                          uint64_t ipa) const {
    return translation_class_record(event::F_TRANSLATION, access(), make_site(is_stage2, cls, nsipa, ipa),
                                    model_ ? model_->ipa_address_mask() : ~0ull);
}
event_record_t v3_transaction_t::permission_fault_record(bool is_stage2, fault_class_t cls, bool nsipa,
                                                         uint64_t ipa) const {
    return translation_class_record(event::F_PERMISSION, access(), make_site(is_stage2, cls, nsipa, ipa),
                                    model_ ? model_->ipa_address_mask() : ~0ull);
}
event_record_t v3_transaction_t::address_size_fault_record(bool is_stage2, fault_class_t cls, bool nsipa,
                                                           uint64_t ipa) const {
    return translation_class_record(event::F_ADDR_SIZE, access(), make_site(is_stage2, cls, nsipa, ipa),
                                    model_ ? model_->ipa_address_mask() : ~0ull);
}

// Counts the abort before recording it. Poison details are kept only when at least one beat is
// marked, so a plain abort leaves an earlier poison record untouched.
void v3_transaction_t::update_walk_external_abort(uint64_t address, const read_annotations_t& annotation) {
    ++g_walk_external_aborts;
    if (annotation.poisoned)
        record_poison(7, annotation, address);
    record_fault(ts::f_walk_eabt, walk_external_abort_record(access(), make_site(true, class_CD, false, 0), address,
                                                             model_ ? model_->fetch_address_mask() : ~0ull));
}

void v3_transaction_t::walk_external_abort_at(bool is_stage2, bool is_doing_CD_IPA_translation,
                                              bool is_doing_stage2_pagewalk_for_stage1, uint64_t address,
                                              const read_annotations_t& annotation, bool nsipa) {
    ++g_walk_external_aborts;
    // These locals hide the member of the same name, so the arguments and not the transaction's
    // current phase decide the class. The assertion requires that the access is not both a CD
    // address translation and a stage 2 walk for stage 1.
    const bool is_doing_CD_IPA_translation_ = is_doing_CD_IPA_translation;
    const bool is_doing_stage2_pagewalk_for_stage1_ = is_doing_stage2_pagewalk_for_stage1;
    SMMU_ASSERT_AT((is_doing_CD_IPA_translation_ && is_doing_stage2_pagewalk_for_stage1_) == false,
                   "devices/smmu/v3/model/SMMUv3_transaction", 2285);
    if (annotation.poisoned)
        record_poison(7, annotation, address);
    record_fault(ts::f_walk_eabt,
                 smmuv3::walk_external_abort_at(access(), is_stage2, is_doing_CD_IPA_translation_,
                                                is_doing_stage2_pagewalk_for_stage1_, address, nsipa,
                                                model_ ? model_->fetch_address_mask() : ~0ull));
}

namespace {
// Marks the log for the updates a successful stage lets happen; false when the stage-2 leaf
// before the last entry forbids them (the last entry is then marked so).
bool prepare_log_for_updates(SMMU::walk_log_t& log, bool& stage2_forbids) {
    // A false return has two meanings, told apart by stage2_forbids: nothing to update, or an
    // update that stage 2 refuses. In the second case the caller marks the last entry, as
    // stage2_update_fault and check_cd_fetch_through_stage2 do.
    stage2_forbids = false;
    SMMU::walk_log_entry_t* last = log.last();
    if (!last || last->af_update == dm::mandatory_not_do)
        return false;
    // A stage 1 entry directly preceded by a stage 2 leaf means that the leaf translated the
    // address of the stage 1 descriptor. Updating the descriptor is a write through that leaf, so
    // its writability decides. The count test keeps count - 2 from wrapping.
    if (last->stage() != 2 && log.count >= 2) {
        SMMU::walk_log_entry_t& prev = log.entries[log.count - 2];
        if (prev.stage() == 2 && prev.leaf) {
            if (!prev.stage2_writable) {
                stage2_forbids = true;
                return false;
            }
            // Positive values are updates still open to choice; success of the stage turns them
            // into mandatory ones, while zero and negative values stay as they are.
            if (prev.dirty_update > 0)
                prev.dirty_update = dm::mandatory_do;
        }
    }
    if (last->af_update > 0)
        last->af_update = dm::mandatory_do;
    return true;
}
} // namespace

void v3_transaction_t::check_cd_fetch_through_stage2(SMMU::walk_log_t& log, const SMMU::walk_result_t& stage2,
                                                     const SMMU::tagged_address_range_t& ipa,
                                                     const SMMU::memory_attributes_t& stage2_attributes,
                                                     std::ostream* diagnostics) {
    // The fetch is a privileged data read.
    if (stage2.permissions.denied & 0x10) {
        if (diagnostics)
            *diagnostics << "which failed to have read access for the CD." << std::endl;
        record_fault(ts::f_permission_cd_walk_read_permission_fail_abort,
                     permission_fault_record(true, class_CD, false, ipa.addr));
        return;
    }
    if (!(stage2_attributes.inner & 0x90) && ste_bit(182)) {
        if (diagnostics)
            *diagnostics << "which gave a device encoding for the CD fetch and S2PTW tells us we should fault."
                         << std::endl;
        record_fault(ts::f_permission_cd_walk_ptw_abort, permission_fault_record(true, class_CD, false, ipa.addr));
        return;
    }
    // A refused descriptor update does not fault the CD fetch; it is only noted on the last entry.
    // That entry exists whenever forbids is true, so last() needs no null check here.
    bool forbids = false;
    if (!prepare_log_for_updates(log, forbids) && forbids)
        log.last()->dirty_update = dm::mandatory_not_do_due_to_st2;
}

// ---------------------------------------------------------------------------------------------
// The permission check

namespace {
// Selects the three rights that apply to the requester. Denied 0x10 gives kR for a privileged
// access and 0 for an unprivileged one, so a set bit in the result means refused.
uint32_t nibble(uint8_t denied, bool privileged) { return (privileged ? denied >> 4 : denied) & 7; }
constexpr uint32_t kR = 1, kW = 2, kX = 4;
} // namespace

// Returns this so that checks can pass it straight up; in the permission methods a null pointer
// means no objection. The rnw argument overrides the access direction, which lets the read half of
// a far atomic be reported as a read. The output is set last because record_fault resets it.
v3_transaction_t* v3_transaction_t::permission_fault(transaction_state_v3_t s, bool is_stage2, fault_class_t cls,
                                                     uint64_t ipa, bool rnw, const SMMU::tagged_address_range_t& out) {
    fault_access_t a = access();
    a.is_read = rnw;
    record_fault(s, translation_class_record(event::F_PERMISSION, a, make_site(is_stage2, cls, fault_nsipa(), ipa),
                                             model_ ? model_->ipa_address_mask() : ~0ull));
    output_ = out;
    return this;
}

// Reports that stage 2 refused the write to a stage 1 descriptor. The IPA is therefore that of the
// descriptor's table, taken from the walk log, and not that of the data. The mask has to come
// after permission_fault, which rebuilds the whole event.
v3_transaction_t* v3_transaction_t::stage2_update_fault(const SMMU::tagged_address_range_t& out) {
    if (SMMU::walk_log_entry_t* last = walk_log_.last())
        last->dirty_update = dm::mandatory_not_do_due_to_st2;
    permission_fault(ts::f_permission_write_permission_fail_abort, true, class_TT, walk_log_.last_nested_stage2_input,
                     access_kind_ == access_kind::read, out);
    event_.w[1] &= ~kTTRnW;
    return this;
}

// More than a query: it also marks the log. When the leaf before the last entry is writable, a
// pending dirty update on that leaf becomes mandatory; when it is not, the last entry is marked as
// blocked by stage 2. With a single entry, or a stage 2 entry last, no such leaf stands in the way
// and the answer is true.
bool v3_transaction_t::stage2_permits_descriptor_update() {
    SMMU::walk_log_t& log = walk_log_;
    if (log.count < 2 || log.last()->stage() == 2)
        return true;
    SMMU::walk_log_entry_t& prev = log.entries[log.count - 2];
    if (prev.stage() != 2 || !prev.leaf)
        return true;
    if (prev.stage2_writable) {
        if (prev.dirty_update > 0)
            prev.dirty_update = dm::mandatory_do;
        return true;
    }
    log.last()->dirty_update = dm::mandatory_not_do_due_to_st2;
    return false;
}

v3_transaction_t* v3_transaction_t::secure_instruction_fetch_check(bool is_stage2,
                                                                   const SMMU::tagged_address_range_t& out,
                                                                   transaction_state_v3_t s) {
    // The test of model_ sits in this first condition so that the call below can rely on it. A
    // null result means the fetch may go on, and stage 2 checks pass straight through.
    if ((effective_streamtag_ >> 63) || !instruction() || is_stage2 || !output_attributes_.non_secure || !model_)
        return nullptr;
    if (!model_->secure_instruction_fetch_enabled(*this))
        return nullptr;
    record_fault(s, permission_fault_record(false, class_IN, false, 0));
    output_ = out;
    return this;
}

// Wraps the access rules with the handling of descriptor updates. The caller must initialise
// needs_update, because it is read here and never cleared. If it is true on return, the stage's
// permissions have not been stored and the check has to be repeated once an update is possible.
// Otherwise null means permitted and non-null means the transaction has ended.
v3_transaction_t* v3_transaction_t::check_permissions(const SMMU::access_permissions_t& p,
                                                      const SMMU::tagged_address_range_t& out, bool is_stage2,
                                                      fault_class_t cls, uint64_t ipa, bool may_update,
                                                      bool& needs_update) {
    bool deny_write = false;
    v3_transaction_t* result = nullptr;
    bool stage2_fault = false;
    const bool choice_b = model_ && model_->impdef_choice_b();
    // Under this choice a stage 2 refusal of the descriptor update is found before the ordinary
    // rights are looked at, so it wins over a permission fault of the access itself. Without it
    // the ordinary check comes first.
    if (choice_b && may_update) {
        SMMU::walk_log_entry_t* last = walk_log_.last();
        if (last && last->af_update != dm::mandatory_not_do && last->stage() != 2 && walk_log_.count >= 2) {
            const SMMU::walk_log_entry_t& prev = walk_log_.entries[walk_log_.count - 2];
            if (prev.stage() == 2 && prev.leaf && !prev.stage2_writable) {
                if (needs_update)
                    return nullptr;
                stage2_fault = true;
            }
        }
    }
    if (!stage2_fault) {
        result = check_access_permission(p, out, is_stage2, cls, is_stage2 ? ipa : 0, may_update, needs_update,
                                         deny_write);
        if (needs_update)
            return result;
        // The log is prepared only after the rights have been granted; marking it earlier would
        // request descriptor updates for an access that then faults.
        if (!result && may_update) {
            bool forbids = false;
            prepare_log_for_updates(walk_log_, forbids);
            stage2_fault = forbids;
        }
    }
    if (stage2_fault) {
        result = stage2_update_fault(out);
        // For these types the stage 1 rights are reported as entirely denied, and the early return
        // keeps the code below from storing p over that.
        if (transaction_type_ == 7 || (is_debug() && transaction_type_ >= 4 && transaction_type_ <= 6)) {
            stage1_permissions_.denied = SMMU::access_permissions_t::kNoRights;
            return result;
        }
    }
    SMMU::access_permissions_t& stored = is_stage2 ? stage2_permissions_ : stage1_permissions_;
    stored = p;
    // Mask 0x22 removes both the privileged and the unprivileged write, so denied 0x00 is stored
    // as 0x22 and permission_summary later reports 0x2D.
    if (deny_write)
        stored.denied |= 0x22;
    return result;
}

v3_transaction_t* v3_transaction_t::check_access_permission(const SMMU::access_permissions_t& p,
                                                            const SMMU::tagged_address_range_t& out, bool is_stage2,
                                                            fault_class_t cls, uint64_t ipa, bool may_update,
                                                            bool& needs_update, bool& deny_write) {
    const bool wc = p.flags & SMMU::access_permissions_t::kWriteableClean;
    const uint32_t nib = nibble(p.denied, privileged());
    const int32_t type = transaction_type_;
    if (type == 7)
        return type7_rules(p, out, is_stage2, cls, ipa, may_update, needs_update, deny_write);
    // Debug accesses of these types do not fault on rights. A WriteableClean page that still
    // grants some write is reported as read-only instead, since no dirty update is made for it.
    if (is_debug() && type >= 4 && type <= 6) {
        if ((p.denied & 0x22) != 0x22 && wc)
            deny_write = true;
        return nullptr;
    }
    if (type == 14 || type == 15) {
        const bool inst = instruction();
        if (nib & (inst ? kX : kR))
            return permission_fault(inst ? ts::f_permission_execute_permission_fail_abort
                                         : ts::f_permission_read_permission_fail_abort,
                                    is_stage2, cls, ipa, access_kind_ == access_kind::read, out);
        if (v3_transaction_t* t = secure_instruction_fetch_check(is_stage2, out, ts::f_permission_SIF_abort))
            return t;
        // The transaction ends up as type 15 unless STE bit 76 is set and the page is writable
        // without needing a dirty update. Type 15 is never raised to 14.
        if (!(ste_bit(76) && !(nib & kW) && !wc))
            transaction_type_ = 15;
        return nullptr;
    }
    if (access_kind_ == access_kind::read) {
        if (instruction()) {
            if (nib & kX)
                return permission_fault(ts::f_permission_execute_permission_fail_abort, is_stage2, cls, ipa, true, out);
            if (v3_transaction_t* t = secure_instruction_fetch_check(is_stage2, out, ts::f_permission_SIF_abort))
                return t;
        } else if (nib & kR) {
            return permission_fault(ts::f_permission_read_permission_fail_abort, is_stage2, cls, ipa, true, out);
        }
        // Type 11 falls back to an ordinary type 0 read when the page is not writable or is only
        // WriteableClean; the read itself still succeeds.
        if (type == 11 && ((nib & kW) || wc))
            transaction_type_ = 0;
        return nullptr;
    }
    if (access_kind_ != access_kind::write && access_kind_ != access_kind::far_atomic)
        return nullptr;
    if (type == 13) {
        // Becomes a no-op when no right is left, or when write is the sole right and depends on a
        // dirty update. With read and execute denied (nib 5), a WriteableClean page gives a no-op
        // while a plainly writable one proceeds.
        if ((nib & 7) == 7 || ((nib & (kR | kX)) == (kR | kX) && wc)) {
            complete_as_nop(out);
            return this;
        }
        return nullptr;
    }
    // Write is tested before read, so a far atomic lacking both rights is reported as a write
    // fault. Only one that lacks read alone gets the read fault.
    if (nib & kW)
        return permission_fault(ts::f_permission_write_permission_fail_abort, is_stage2, cls, ipa, false, out);
    if (access_kind_ == access_kind::far_atomic && (nib & kR))
        return permission_fault(ts::f_permission_read_permission_fail_abort, is_stage2, cls, ipa, true, out);
    if (!wc)
        return nullptr;
    // From here on the write is allowed only by way of a dirty update. A debug access must not
    // cause one, so it faults and the write right is withdrawn from the stored permissions.
    if (is_debug()) {
        deny_write = true;
        return permission_fault(ts::f_permission_write_permission_fail_abort, is_stage2, cls, ipa, false, out);
    }
    if (type >= 1 && type <= 3 && model_ && model_->indexed_control_bit(result_record_ ? result_record_->index : 4))
        return nullptr;
    // First pass of two: without leave to update, the caller is told that a descriptor change is
    // needed and nothing is marked yet.
    if (!may_update) {
        needs_update = true;
        return nullptr;
    }
    if (walk_log_.count == 0) {
        // A TLB hit: there is no descriptor to mark, so walk again to get one.
        needs_update = true;
        request_rewalk();
        return nullptr;
    }
    // The helper has already marked the last entry when it returns false, so the fault below only
    // needs to build the event and clear the direction bit.
    if (stage2_permits_descriptor_update()) {
        walk_log_.last()->dirty_update = dm::mandatory_do;
        return nullptr;
    }
    permission_fault(ts::f_permission_write_permission_fail_abort, true, class_TT, walk_log_.last_nested_stage2_input,
                     false, out);
    event_.w[1] &= ~kTTRnW;
    return this;
}

v3_transaction_t* v3_transaction_t::type7_rules(const SMMU::access_permissions_t& p,
                                                const SMMU::tagged_address_range_t& out, bool is_stage2,
                                                fault_class_t cls, uint64_t ipa, bool may_update, bool& needs_update,
                                                bool& deny_write) {
    const bool overrides = model_ && model_->attribute_overrides_implemented();
    const uint32_t privcfg = ste_field2(112), instcfg = ste_field2(114);
    // The STE can force the privilege level, 2 to unprivileged and 3 to privileged, but only if
    // the model implements attribute overrides; otherwise the transaction's own level applies.
    const bool priv = overrides && privcfg == 2 ? false : overrides && privcfg == 3 ? true : privileged();
    const uint32_t nib = nibble(p.denied, priv);
    // In the nested case the rights of both stages are combined. It reads the stage 1 permissions
    // stored by check_permissions, so stage 1 has to be checked before stage 2.
    const bool nested = is_stage2 && ste_config() == 7 && result_record_ && result_record_->nested_check;
    const uint32_t s1 = nested ? nibble(stage1_permissions_.denied, priv) : 0;
    const bool wc = p.flags & SMMU::access_permissions_t::kWriteableClean;
    const bool no_write = result_record_ && result_record_->ats_request && result_record_->ats_request->no_write;

    // Setting decided freezes write_ok at false. If it stays false, the write right is worked out
    // from the plain rights below.
    bool decided = false, write_ok = false;
    if (wc) {
        // The dirty update is attempted only if the write would otherwise be granted. A denied
        // write, a request marked no_write, or a stage 1 refusal settles the matter first, so no
        // descriptor is marked for a right that cannot be given.
        if (nib & kW) {
            decided = true;
        } else if (no_write) {
            deny_write = true;
            decided = true;
        } else if (nested && (s1 & kW)) {
            decided = true;
        } else if (!(is_stage2 && ste_field2(92) == 2 && !(model_ && model_->impdef_choice_a()))) {
            if (!may_update) {
                needs_update = true;
                return nullptr;
            }
            if (walk_log_.count == 0) {
                needs_update = true;
                request_rewalk();
                return nullptr;
            }
            // When stage 2 blocks the update, the outcome depends on the access flag: if that
            // update is also due, the transaction faults; if not, only the write right is
            // withdrawn and the read can still succeed.
            if (stage2_permits_descriptor_update()) {
                walk_log_.last()->dirty_update = dm::mandatory_do;
            } else if (walk_log_.last()->af_update != dm::mandatory_not_do) {
                permission_fault(ts::f_permission_write_permission_fail_abort, true, class_TT,
                                 walk_log_.last_nested_stage2_input, false, out);
                event_.w[1] &= ~kTTRnW;
                return this;
            } else {
                deny_write = true;
                decided = true;
            }
        }
    }
    if (!decided)
        write_ok = !(nib & kW) && !deny_write && !(nested && (s1 & kW));

    const bool execute_rule = overrides && instcfg == 3;
    const uint32_t need = execute_rule ? kX : kR;
    const bool denied = (nib & need) || (nested && (s1 & need));
    // One usable right is enough. With read denied but write granted (nib 1) the request passes;
    // with both denied (nib 3) it faults.
    if (!denied || write_ok)
        return nullptr;
    // The fault names the right that was asked for: a request that did not declare no_write is
    // reported as a failed write, the others as a failed read or execute with the read direction.
    if (!no_write)
        return permission_fault(ts::f_permission_write_permission_fail_abort, is_stage2, cls, ipa, false, out);
    return permission_fault(execute_rule ? ts::f_permission_execute_permission_fail_abort
                                         : ts::f_permission_read_permission_fail_abort,
                            is_stage2, cls, ipa, true, out);
}

} // namespace smmuv3
