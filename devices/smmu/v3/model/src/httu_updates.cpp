/*
 * Writes access flag and dirty state updates back to translation table descriptors after a walk.
 * The walk log lists the descriptors with what each one requires; perform_updates goes through it
 * in order, settles the optional updates, and swaps each new value in with a compare-and-swap. The
 * two apply functions wrap this for a normal walk and for the walk of a CD's IPA, and turn the
 * outcome into going on, walking again or an external abort event. failed_address_, failed_new_
 * and failed_poison_ carry details of the last failure between these steps.
 */
#include "smmuv3/httu_updates.h"
#include "smmuv3/transaction.h"

#include <iomanip>
#include <utility>

#include "smmu/memory_attributes.h"
#include "smmu_registers.h"
#include "smmuv3/model_support.h"

namespace smmuv3 {

using SMMU::make_row;
using SMMU::trace_field_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;
namespace vl = SMMU::value_lists;
namespace dm = SMMU::discretionary_mandatory;
using SMMU::field_kind;

namespace {

// These are the values what_of returns; it has no case that gives 1.
const value_name_t k_what[] = {{0, "stage1"},
                               {2, "final-IPA-PA-translation"},
                               {3, "for-L1CD-IPA-PA-translation"},
                               {4, "for-CD-IPA-PA-translation"},
                               {5, "stage2-descriptor-for-l0-stage1-descriptor-fetch"},
                               {6, "stage2-descriptor-for-l1-stage1-descriptor-fetch"},
                               {7, "stage2-descriptor-for-l2-stage1-descriptor-fetch"},
                               {8, "stage2-descriptor-for-l3-stage1-descriptor-fetch"}};
// Values 1 to 3 are the ones that can lead to a write, and they are the range wants_update tests.
// 0 and 4 both mean that the descriptor stays as it is.
const value_name_t k_requirement[] = {{0, "mandatory_not_do"},
                                      {1, "discretionary"},
                                      {2, "mandatory_do"},
                                      {3, "mandatory_do_if_linked_performed"},
                                      {4, "mandatory_not_do_due_to_st2"}};
const value_name_t k_result[] = {{0, "success"},
                                 {1, "success-other-agent-updated-value"},
                                 {2, "abort"},
                                 {3, "failed-other-agent-updated-value"},
                                 {4, "unsupported-memory-type"},
                                 {5, "poison"}};
const value_list_t l_what = list_of(k_what), l_requirement = list_of(k_requirement), l_result = list_of(k_result);

// Shared leading fields of the not-done, abandoned and start events. Their order must match the
// arguments in fire_fields and in the start_update_ call of perform_updates, so a change here
// needs both of them changed.
#define SMMUV3_HTTU_COMMON                                                                                        \
    {"trans_id", field_kind::u64, "The transaction id that this HTTU update is associated with."},                \
        {"stage_and_level", field_kind::u8, "The stage (bits[7:4]) and level (bits[3:0])."},                      \
        {"what", field_kind::enum8, "What this descriptor represents", &l_what},                                  \
        {"httu_inner", field_kind::enum8, "Inner cacheability of descriptor to update", &vl::memory_type_8bit},   \
        {"httu_outer", field_kind::enum8, "Outer cacheability of descriptor to update", &vl::memory_type_8bit},   \
        {"httu_sh", field_kind::enum8, "Shareability of descriptor to update", &vl::shareability},                \
        {"httu_prot", field_kind::enum8, "The instruction/data, bus-ns/s and privileged/user marking",            \
         &vl::input_prot},                                                                                        \
        {"address", field_kind::u64, "Address of HTTU update."},                                                  \
        {"original_descriptor", field_kind::u64, "The original descriptor that the model observed."},             \
        {"AF", field_kind::enum32, "Whether an AF update should/could occur.", &l_requirement},                   \
        {"DBM", field_kind::enum32, "Whether a DBM update should/could occur.", &l_requirement}
#define SMMUV3_HTTU_MPAM \
    {"mpam_pmg_and_partid", field_kind::u32, "Bits[23:16] are the MPAM PMG. Bits[15:0] are the physical PARTID."}

const trace_field_row_t f_update[] = {SMMUV3_HTTU_COMMON, SMMUV3_HTTU_MPAM};
const trace_field_row_t f_start[] = {
    SMMUV3_HTTU_COMMON,
    {"will_do_AF", field_kind::boolean, "What the implementation chose to do for the AF update."},
    {"will_do_DBM", field_kind::boolean, "What the implementation chose to do for the DBM update."},
    {"is_big_endian", field_kind::boolean, "The descriptor will be written to memory as big-endian."},
    {"try_to_change_to_descriptor", field_kind::u64,
     "The new descriptor value that is going to try replace the original."},
    SMMUV3_HTTU_MPAM};
#undef SMMUV3_HTTU_COMMON
#undef SMMUV3_HTTU_MPAM
// The descriptor values in this event are in register byte order, with is_big_endian telling how
// they lie in memory; perform_updates reverses the observed value before it fires.
const trace_field_row_t f_end[] = {
    {"trans_id", field_kind::u64, "The transaction id that this HTTU update is associated with."},
    {"original_descriptor", field_kind::u64, "The original descriptor value."},
    {"try_to_change_to_descriptor", field_kind::u64, "The new descriptor value that tried to replace the original."},
    {"value_that_was_in_memory", field_kind::u64,
     "The value that the compare-and-swap operation returned as the value that was in memory."},
    {"result", field_kind::enum32, "The result of the attempt to update.", &l_result},
    {"is_big_endian", field_kind::boolean, "The descriptor is big-endian in memory."},
};
const trace_field_row_t f_unsupported[] = {
    {"trans_id", field_kind::u64, "Transaction id."},
    {"streamid", field_kind::u32, "The StreamID of the transaction"},
    {"substreamid", field_kind::u32, "The SubstreamID of the transaction (or ~0u if no substreamid)"},
    {"ssd_ns", field_kind::boolean, "Is the Security State Determination of the transaction non-secure."},
    {"stage", field_kind::u32, "The stage at which we had a problem."},
    {"address", field_kind::u64, "The address of the descriptor fetch."},
    {"desc_inner", field_kind::enum8, "Inner cacheability of descriptor", &vl::memory_type_8bit},
    {"desc_outer", field_kind::enum8, "Outer cacheability of descriptor", &vl::memory_type_8bit},
    {"desc_sh", field_kind::enum8, "Shareability of descriptor", &vl::shareability},
    {"desc_prot", field_kind::enum8, "The instruction/data, bus-ns/s and privileged/user marking", &vl::input_prot},
};

#define SMMUV3_HTTU_LINKED                                                                          \
    "A mandatory_do_if_linked_performed means that this is a stage 2 leaf descriptor\n"             \
    "that maps a subsequent stage 1 leaf descriptor whose update is discretionary and\n"            \
    "if that subsequent discretionary update is going to occur then this update becomes\n"          \
    "mandatory."
#define SMMUV3_HTTU_UNSUPPORTED                                                                     \
    "A descriptor fetch from an HTTU-enabled translation regime to an unsupported\n"                \
    "memory type was made.  Whilst the fetch itself may succeed, if an update to\n"                 \
    "the descriptor was attempted then it would fail."

bool wants_update(uint32_t r) { return r >= dm::discretionary && r <= dm::mandatory_do_if_linked_performed; }

// Takes the lowest byte first and pushes it upwards, so 0x0102030405060708 becomes
// 0x0807060504030201. Applying it twice gives the input back.
uint64_t byte_reverse(uint64_t v) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i, v >>= 8)
        r = (r << 8) | (v & 0xFF);
    return r;
}

// Purposes 2 and 3 are the CD fetch walks and map to 3 and 4. Otherwise a parent level of 0xFF
// means that no stage 1 descriptor was being fetched, which gives 2, while a parent at level 3
// gives 8.
uint8_t what_of(const SMMU::walk_log_entry_t& e, uint32_t purpose) {
    if (e.stage() != 2)
        return 0;
    if (purpose == 2 || purpose == 3)
        return uint8_t(purpose + 1);
    return e.parent_level == 0xFF ? 2 : uint8_t(5 + (e.parent_level & 3));
}

// perform_updates sets the permission to 0x81 before it traces an entry, and 0x81 & 5 is 1, so the
// result there is 3 for non-secure and 1 for secure.
uint8_t prot_of(const SMMU::memory_attributes_t& a) {
    return uint8_t((a.non_secure ? 2 : 0) | (a.permission & 5));
}

} // namespace

namespace httu_sources {
const SMMU::trace_source_row_t not_done = make_row(
    "httu_update_not_done",
    "A discretionary HTTU update could occur and the implementation choose not to do it.\n" SMMUV3_HTTU_LINKED,
    f_update);
const SMMU::trace_source_row_t start_update = make_row(
    "httu_update_start_update",
    "An HTTU update could occur and the implementation chose to try it.\n" SMMUV3_HTTU_LINKED, f_start);
const SMMU::trace_source_row_t end_update =
    make_row("httu_update_end_update", "The attempted update of a descriptor in memory has occurred.", f_end);
const SMMU::trace_source_row_t abandoned_update =
    make_row("httu_update_abandoned_update",
             "The HTTU update of a descriptor in memory was potentially possible, but it was behind\n"
             "an update that failed to apply cleanly.",
             f_update);
const SMMU::trace_source_row_t error_unsupported =
    make_row("ArchMsg.Error.fetch_from_memory_type_not_supporting_httu", SMMUV3_HTTU_UNSUPPORTED, f_unsupported);
const SMMU::trace_source_row_t warning_unsupported =
    make_row("ArchMsg.Warning.fetch_from_memory_type_not_supporting_httu", SMMUV3_HTTU_UNSUPPORTED, f_unsupported);
} // namespace httu_sources

#undef SMMUV3_HTTU_LINKED
#undef SMMUV3_HTTU_UNSUPPORTED

process_httu_updates_t::process_httu_updates_t(smmuv3_arch_model_t& model, descriptor_cas_t cas)
    : model_(model), cas_(std::move(cas)) {}

void process_httu_updates_t::register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink) {
    // The same object is passed twice: once as the base that trace and sink take, once with its
    // own type for defineFields. The fields are defined before either of them sees the source, and
    // either pointer may be null.
    auto add = [&](mfw::EventSourceBase& s, auto& typed) {
        typed.defineFields();
        if (trace)
            trace->addTraceSource(&s);
        if (sink)
            sink->add_source(&s);
    };
    add(not_done_, not_done_);
    add(start_update_, start_update_);
    add(end_update_, end_update_);
    add(abandoned_, abandoned_);
    add(error_unsupported_, error_unsupported_);
    add(warning_unsupported_, warning_unsupported_);
}

bool process_httu_updates_t::parse_memory_types_supported(const std::string& text, const std::string& indent,
                                                          std::ostream& messages,
                                                          std::vector<SMMU::full_attr_t>& list, bool& any) {
    // "any" lets every memory type take updates; the updater checks no type, the list stays.
    if (text == "any") {
        any = true;
        return true;
    }
    // A list that ends in FAULT is the sign of a parse failure. The write-back type is then put at
    // the front and false is returned, so the caller has a list to work with as well as the error.
    // An empty list counts as success.
    list = SMMU::parse_memory_type_list(text, indent, &messages);
    if (list.empty() || list.back() != SMMU::memory_type::FAULT)
        return true;
    list.insert(list.begin(), SMMU::memory_type::rawaWB);
    return false;
}

bool process_httu_updates_t::set_memory_types_supported(bool same, const std::string& text, const std::string& indent,
                                                        std::ostream& messages) {
    // Marks the list as chosen, which stops take_model_memory_types from replacing it later.
    types_set_ = true;
    require_same_inner_outer = same;
    return parse_memory_types_supported(text, indent, messages, memory_types, any_memory_type);
}

// Fetches the model's settings on first need and only once, unless set_memory_types_supported came
// earlier. Changes to the model's settings after that are not picked up.
void process_httu_updates_t::take_model_memory_types() {
    if (types_set_)
        return;
    types_set_ = true;
    any_memory_type = model_.httu_any_memory_type();
    memory_types.clear();
    for (uint32_t t : model_.httu_memory_types())
        memory_types.push_back(SMMU::full_attr_t(t));
}

bool process_httu_updates_t::memory_type_supported(const SMMU::memory_attributes_t& a) {
    take_model_memory_types();
    return any_memory_type || SMMU::memory_type_in_list(a.inner, a.outer, memory_types, require_same_inner_outer);
}

// Only mandatory_do changes a bit, so choose_updates has to settle the optional values first. Bit
// 10 is the access flag. Bit 7 works in opposite directions: stage 2 sets it to allow writes and
// stage 1 clears it. With both updates, 0x83 becomes 0x403 at stage 1, and 0x03 becomes 0x483 at
// stage 2.
uint64_t process_httu_updates_t::updated_descriptor(uint64_t d, uint32_t stage, uint32_t af, uint32_t dbm) {
    uint64_t n = d;
    if (af == dm::mandatory_do)
        n |= uint64_t(1) << 10;
    if (dbm == dm::mandatory_do)
        n = stage == 2 ? n | (uint64_t(1) << 7) : n & ~(uint64_t(1) << 7);
    return n;
}

void process_httu_updates_t::choose_updates(uint32_t& af, uint32_t& dbm) {
    // A decision callback, when set, takes over completely: no random number is drawn, and what it
    // leaves in af and dbm is final.
    if (decisions_) {
        decisions_(af, dbm);
        return;
    }
    const smmuv3_arch_features_if& f = model_.features();
    // With a setting of 30, draws 0 to 29 do the update; 0 rules it out and 100 forces it. A value
    // that is already decided draws no number, so the random sequence depends on what the log
    // contains.
    if (af == dm::discretionary)
        af = model_.random32() % 100 < f.unpred_httu_percent_do_discretionary_AF ? dm::mandatory_do
                                                                                : dm::mandatory_not_do;
    // A linked update is settled by the same draw as a discretionary one. perform_updates then
    // keeps the link by holding back later entries if this one is declined.
    if (dbm == dm::discretionary || dbm == dm::mandatory_do_if_linked_performed)
        dbm = model_.random32() % 100 < f.unpred_httu_percent_do_discretionary_DBM ? dm::mandatory_do
                                                                                  : dm::mandatory_not_do;
}

void process_httu_updates_t::fire_fields(httu_update_fields_trace_t& s, const httu_walk_context_t& c,
                                         const SMMU::walk_log_entry_t& e) {
    if (!trace_event_is_active(s))
        return;
    const SMMU::memory_attributes_t& a = e.fetch_attributes;
    // Stage and level share a byte, so stage 2 level 3 is sent as 0x23. The update requirements
    // come from the log entry, not from the choice made, so the trace shows what was allowed.
    s.fire(c.trans_id, uint8_t((e.stage() << 4) | e.level()), what_of(e, c.purpose), uint8_t(a.inner),
           uint8_t(a.outer), uint8_t(a.shareability), prot_of(a), e.address, e.value, e.af_update, e.dirty_update,
           uint32_t(e.detail[1]));
}

// Only traces: the walk goes on whatever is found here. perform_updates repeats the type check
// when a descriptor is really to be written, and fails at that point.
void process_httu_updates_t::report_unsupported_memory_types(const v3_transaction_t& t, bool stage2_ha,
                                                             bool stage1_ha, const SMMU::walk_log_t& log) {
    take_model_memory_types();
    if (any_memory_type)
        return;
    const uint64_t tag = t.streamtag();
    const uint32_t sid = uint32_t((tag >> 24) & 0xFFFFFFFFu);
    // Bit 20 of the tag means no SubstreamID, which the trace shows as all ones. A tag ending in
    // 0x00007 gives 7.
    const uint32_t ssid = (tag & 0x100000) ? 0xFFFFFFFFu : uint32_t(tag & 0xFFFFF);
    const bool ns = tag >> 63;
    httu_unsupported_memory_type_trace_t* const sources[2] = {&error_unsupported_, &warning_unsupported_};
    for (httu_unsupported_memory_type_trace_t* s : sources) {
        if (!trace_event_is_active(*s))
            continue;
        // The count may exceed the capacity of the log, so the second test keeps the index inside
        // the entries array.
        for (uint32_t i = 0; i < log.count && i < SMMU::walk_log_t::kCapacity; ++i) {
            const SMMU::walk_log_entry_t& e = log.entries[i];
            // Each entry is judged by the enable of its own stage, so a stage 1 descriptor is not
            // reported when only stage 2 updates are on.
            const bool ha = e.stage() == 2 ? stage2_ha : stage1_ha;
            if (!ha || memory_type_supported(e.fetch_attributes))
                continue;
            const SMMU::memory_attributes_t& a = e.fetch_attributes;
            s->fire(t.trans_id(), sid, ssid, ns, e.stage(), e.address, uint8_t(a.inner), uint8_t(a.outer),
                    uint8_t(a.shareability), uint8_t((a.non_secure ? 2 : 0) + 1));
        }
    }
}

update_access_tag_t process_httu_updates_t::make_update_access_id(const httu_walk_context_t& c, const SMMU::walk_log_entry_t& e) {
    const uint32_t stage = e.stage();
    // A stage 2 entry with a parent level translated the address of a stage 1 descriptor at that
    // level; 0xFF stands for no parent.
    const bool for_stage1_fetch = stage == 2 && e.parent_level != 0xFF;
    uint64_t streamtag = c.streamtag;
    if (c.substream_id == -1)
        streamtag |= uint64_t(1) << 20;
    // Walks for a CD fetch use stage 2 alone, so stage, byte order and parent level are fixed here
    // and the purpose itself goes into the tag.
    if (c.purpose == 2 || c.purpose == 3)
        return make_update_tag_with_stage(c.trans_id, streamtag, -1, 2, c.purpose, e.level(), c.stage2_big_endian, 0);
    const bool big_endian = stage == 2 ? c.stage2_big_endian : c.stage1_big_endian;
    return make_update_tag_with_stage(c.trans_id, streamtag, -1, stage, for_stage1_fetch ? 1 : 0, e.level(), big_endian,
                                      e.parent_level == 0xFF ? 0 : e.parent_level & 3);
}

// Makes one compare-and-swap access and returns 1 if it worked, 0 if not. compare and swap must
// already be in memory byte order, and observed comes back in that order too. A return of 0 says
// nothing about what memory now holds: poison also turns a completed swap into a failure.
uint32_t process_httu_updates_t::perform_httu_update_access(const httu_update_access_t& access,
                                                            const pv::TransactionAttributes& given, uint32_t mpam,
                                                            uint64_t address, uint64_t compare, uint64_t swap,
                                                            uint32_t size, uint64_t& observed,
                                                            poison_annotations_t& poisoned) {
    pv::TransactionAttributes attributes = given;
    model_.place_access_identity(attributes, access.tag.value, access.tag.word);
    // The update carries the label the walk's read carried, within the implemented widths.
    const uint64_t mpamidr = model_.registers().get(access.non_secure ? v3::kSMMU_MPAMIDR : v3::kSMMU_S_MPAMIDR);
    // The label has the PMG in bits 23:16 and the PARTID in bits 15:0. Anything above is dropped,
    // then the widths from the ID register of the same security state are applied.
    mpam &= 0xFFFFFF & mpam_width_mask(mpamidr);
    // Out as the walk's reads go: the feature set's hook, then the test hook.
    model_.features().transform_tw_qs_attributes(access.non_secure, attributes, {0, mpam});
    own_access_hook_if* hook = model_.own_access_hook();
    if (hook)
        hook->outgoing_own_access(attributes, address, size, false, true);
    // Sampled before the access, because the bus call can let a reset happen. Read afterwards, the
    // number would already be the new one and the check below could not notice it.
    const uint32_t generation = model_.reset_generation();
    // The port swaps 8 bytes: a swap that wide for a narrower value would overwrite the bytes
    // behind it, so another size fails without an access.
    bool done = size == 8 &&
                compare_and_swap_descriptor(attributes, mpam, access.non_secure, address, compare, swap, &observed);
    // A reset while the update was on the bus leaves nothing of this translation to finish.
    if (generation != model_.reset_generation()) {
        // The exception ends this translation, so the poison handling and the rest of the log are
        // not reached after a reset.
        model_.drainRemapDecisionGroups();
        throw_reset_exception();
    }
    // Poisoned data fails the update whatever the access answered.
    poisoned = hook ? hook->poison_of(address, 8, false) : poison_annotations_t{};
    // Emptied on each access, so an abort without poison does not carry the details of an earlier
    // poisoned one into its event.
    failed_poison_ = read_annotations_t();
    if (poisoned.beats) {
        const bool ns = (attributes.attributeWord >> 11) & 1;
        smmuv3_arch_model_t::smmu_poison_data_trace_t& s = model_.poison_source();
        if (s.isActive())
            s.fire(ns, address, 1, access.stage1() ? 4 : 5, true, poisoned.beats, poisoned.group, poisoned.record);
        // All ones in the group or record means that none was given, which the annotations express
        // as -1.
        failed_poison_.first = poisoned.group == 0xFFFFFFFFu ? -1 : int32_t(poisoned.group);
        failed_poison_.second = poisoned.record == 0xFFFFFFFFu ? -1 : int32_t(poisoned.record);
        failed_poison_.poisoned = poisoned.beats;
        model_.report_consumed_poison({access.tag.value, kCasDescriptorTag, ns, address, poisoned});
        done = false;
    }
    return done ? 1 : 0;
}

// Works through the log in walk order and stops at the first failure. The result is updated,
// unsupported_memory_type, access_failed or restart, and failing_index is written only for the
// last three. Entries before the failing one keep their updates in memory, as nothing is rolled
// back.
uint32_t process_httu_updates_t::perform_updates(const httu_walk_context_t& c, SMMU::walk_log_t& log,
                                                 uint32_t& failing_index) {
    bool linked_pending = false, previous_dirty_done = false;
    const uint32_t count = log.count < SMMU::walk_log_t::kCapacity ? log.count : SMMU::walk_log_t::kCapacity;
    auto end = [&](uint64_t d, uint64_t n, uint64_t observed, uint32_t result, bool big_endian) {
        fire_end_update(c.trans_id, d, n, observed, result, big_endian);
    };
    // Traces each later entry that still wanted an update as abandoned, then hands the result
    // through. Those entries are not written, and their committed pointers are left as they are.
    auto fail = [&](uint32_t i, uint32_t result) {
        failing_index = i;
        for (uint32_t j = i + 1; j < count; ++j) {
            SMMU::walk_log_entry_t& later = log.entries[j];
            if (!wants_update(later.af_update) && !wants_update(later.dirty_update))
                continue;
            later.fetch_attributes.permission = 0x81;
            fire_fields(abandoned_, c, later);
        }
        return result;
    };
    for (uint32_t i = 0; i < count; ++i) {
        SMMU::walk_log_entry_t& e = log.entries[i];
        if (!wants_update(e.af_update) && !wants_update(e.dirty_update))
            continue;
        // Behind a linked entry whose dirty state stayed, nothing more may change.
        if (linked_pending && !previous_dirty_done)
            continue;
        // Takes the state of this entry for those behind it. If a linked stage 2 update is
        // declined, the test above skips the stage 1 entry it maps. Skipping does not reach this
        // line, so the link stays in force for the rest of the log.
        linked_pending =
            e.af_update == dm::mandatory_do_if_linked_performed || e.dirty_update == dm::mandatory_do_if_linked_performed;
        e.fetch_attributes.permission = 0x81;
        uint32_t word = 0;
        SMMU::combine_memory_attribute_flags(e.fetch_attributes, word, false);
        // A requirement of 4 becomes 0 in these working copies, so the choice sees 0 to 3 only.
        // The log entry keeps its own value for the traces.
        uint32_t af = e.af_update <= 3 ? e.af_update : 0, dbm = e.dirty_update <= 3 ? e.dirty_update : 0;
        choose_updates(af, dbm);
        previous_dirty_done = dbm == dm::mandatory_do;
        if (af != dm::mandatory_do && dbm != dm::mandatory_do) {
            fire_fields(not_done_, c, e);
            continue;
        }
        const uint64_t d = e.value;
        const uint64_t n = updated_descriptor(d, e.stage(), af, dbm);
        const bool big_endian = e.stage() == 2 ? c.stage2_big_endian : c.stage1_big_endian;
        // Remembered for the commentary in apply_httu_after_walk, which prints the value that
        // could not be written.
        failed_new_ = n;
        if (trace_event_is_active(start_update_)) {
            const SMMU::memory_attributes_t& a = e.fetch_attributes;
            start_update_.fire(c.trans_id, uint8_t((e.stage() << 4) | e.level()), what_of(e, c.purpose),
                               uint8_t(a.inner), uint8_t(a.outer), uint8_t(a.shareability), prot_of(a), e.address, d,
                               e.af_update, e.dirty_update, af == dm::mandatory_do, previous_dirty_done, big_endian,
                               n, uint32_t(e.detail[1]));
        }
        if (!memory_type_supported(e.fetch_attributes)) {
            // No access has been made at this point, so the observed field gets a fixed pattern
            // and not memory contents.
            end(d, n, 0xaaaaaaaaaaaaaaaaull, unsupported_type, big_endian);
            return fail(i, unsupported_memory_type);
        }
        uint64_t observed = 0;
        poison_annotations_t poisoned;
        pv::TransactionAttributes attributes;
        attributes.attributeWord = word;
        // Descriptors are held in register byte order, so for a big-endian table both operands are
        // reversed here and the observed value is reversed back before it is compared.
        const bool done =
            perform_httu_update_access({make_update_access_id(c, e), c.non_secure}, attributes, uint32_t(e.detail[1]),
                                       e.address, big_endian ? byte_reverse(d) : d, big_endian ? byte_reverse(n) : n,
                                       8, observed, poisoned) != 0;
        if (!done) {
            end(d, n, 0xeaeaeaeaeaeaeaeaull, poisoned.beats ? poison : abort, big_endian);
            return fail(i, access_failed);
        }
        if (big_endian)
            observed = byte_reverse(observed);
        // Finding n in memory means that another agent already made the same change, which counts
        // as success. With d 0x03 and n 0x483, an observed 0x403 matches neither: the descriptor
        // changed after the walk read it, so the walk must be done again.
        if (observed != d && observed != n) {
            end(d, n, observed, failed_other_agent, big_endian);
            // The TLB entry was built from a descriptor that is now out of date, so it is
            // invalidated. Clearing the pointer keeps it from being handled a second time.
            if (e.committed) {
                e.committed->invalidate(nullptr, 129);  // httu_unsuccessful
                e.committed = nullptr;
            }
            return fail(i, restart);
        }
        end(d, n, observed, observed == d ? success : success_other_agent, big_endian);
        // The TLB entry has to agree with memory. If the access flag was wanted but declined, the
        // entry is dropped; if the dirty state was written, the entry is told so; otherwise it
        // only loses its need for another walk.
        if (e.committed) {
            if (wants_update(e.af_update) && af != dm::mandatory_do)
                e.committed->invalidate(nullptr, 130);  // httu: AF is still clear in memory
            else if (dbm == dm::mandatory_do)
                e.committed->httu_committed();
            else
                e.committed->clear_needs_rewalk();
            e.committed = nullptr;
        }
    }
    return updated;
}

bool process_httu_updates_t::updates_allowed(const v3_transaction_t& t) const {
    // Debug accesses update descriptors only as ask-for-translation requests, or where they
    // count as speculative accesses.
    const int32_t kind = t.transaction_type();
    // Bit 63 of the transaction id marks a debug access, and types 4 to 6 are the requests that
    // ask for a translation. Other debug accesses must leave memory unchanged unless the feature
    // setting lets them count as speculative.
    if ((t.trans_id() >> 63) && !(kind >= 4 && kind <= 6) &&
        !model_.features().treat_debug_read_accesses_as_speculative_accesses)
        return false;
    // Address translation operations may ask for no updates.
    return !t.ats_query_model();
}

// Returns true when the caller has to walk again. False covers both success and an abort, so the
// caller finds a failure in the event recorded in the transaction.
bool process_httu_updates_t::apply_httu_after_walk(v3_transaction_t& t) {
    // A TLB hit that needs a descriptor to update walks again.
    if (t.state() == ts::force_rewalk) {
        // No descriptor failed in this case, so the address of an earlier failure is cleared.
        failed_address_ = 0;
        return true;
    }
    const uint64_t* ste = t.ste_words();
    if (!ste)
        return false;
    if (!updates_allowed(t))
        return false;
    const uint64_t* cd = t.cd_words();
    const bool s2ha = (ste[2] >> 56) & 1;
    // Without a CD there is no stage 1 configuration, so its update enable is off, as is its
    // big-endian flag further down.
    const bool s1ha = cd && ((cd[0] >> 43) & 1);
    SMMU::walk_log_t& log = t.walk_log();
    if (log.count == 0)
        return false;
    report_unsupported_memory_types(t, s2ha, s1ha, log);
    // context_of fills in the identity of the transaction only; the byte order of each stage comes
    // from the STE and the CD and must be set before perform_updates runs.
    httu_walk_context_t c = context_of(t);
    c.stage2_big_endian = (ste[2] >> 52) & 1;
    c.stage1_big_endian = cd && ((cd[0] >> 15) & 1);
    uint32_t index = 0;
    const uint32_t r = perform_updates(c, log, index);
    if (r == updated)
        return false;
    const SMMU::walk_log_entry_t& e = log.entries[index];
    // Stored ahead of the restart test, so a repeated walk also has the address of the descriptor
    // that caused it.
    failed_address_ = e.address;
    if (r == restart)
        return true;
    const bool for_stage1 = e.stage() == 2 && e.parent_level != 0xFF;
    if (model_.commentary_wanted()) {
        std::ostream& os = model_.commentary();
        os << "HTTU update to stage " << e.stage() << " level " << e.level() << " descriptor";
        if (for_stage1)
            os << " for translating the IPA of a stage 1 descriptor";
        os << " to " << (e.fetch_attributes.non_secure ? "ns-" : "s-") << "0x" << std::hex << std::setw(16)
           << std::setfill('0') << e.address << " 0x" << std::setw(16) << e.value << "->0x" << std::setw(16)
           << failed_new_ << std::dec << std::setfill(' ') << " failed ";
        if (r == unsupported_memory_type)
            os << "due to an unsupported memory type ";
        os << "so generating an F_WALK_EABT\n";
        // Printed before the abort is recorded below, while the transaction still holds the
        // earlier event.
        if (t.event_raised())
            print_event_record(os << "This takes higher precedence over the existing event:\n    ", t.event()) << "\n";
        os << std::flush;
    }
    // A stage-2 record names the IPA space its walk translated (NSIPA).
    t.walk_external_abort_at(e.stage() == 2, false, for_stage1, e.address,
                             r == access_failed ? failed_poison_ : read_annotations_t(),
                             e.secure_stage2_of_ns_ipa != 0);
    return false;
}

// Returns null when the CD fetch may go on, and the transaction itself when it must stop, either
// to walk again or with an external abort. The log is that of the CD's address walk and is passed
// in separately from the transaction's own.
v3_transaction_t* process_httu_updates_t::apply_httu_after_cd_ipa_walk(v3_transaction_t& t, SMMU::walk_log_t& log,
                                                                       uint32_t caller_flag) {
    const uint64_t* ste = t.ste_words();
    if (!ste || log.count == 0 || !updates_allowed(t))
        return nullptr;
    const bool s2ha = (ste[2] >> 56) & 1;
    // The stage 1 enable is passed as false, since stage 1 settings come from the CD that is still
    // being fetched.
    report_unsupported_memory_types(t, s2ha, false, log);
    httu_walk_context_t c = context_of(t);
    // Says which CD fetch the walk served. It selects the label in what_of and the tag in
    // make_update_access_id, so it has to be set before any update is made.
    c.purpose = caller_flag;
    c.stage2_big_endian = (ste[2] >> 52) & 1;
    uint32_t index = 0;
    const uint32_t r = perform_updates(c, log, index);
    // What the log still holds a TLB entry for did not reach memory: the entry may not serve.
    settle_committed_entries(log);
    if (r == updated)
        return nullptr;
    if (r == restart) {
        // Another agent changed the descriptor, so the transaction is asked to walk again and no
        // event is recorded.
        t.request_rewalk();
        return &t;
    }
    t.walk_external_abort_at(true, true, false, log.entries[index].address,
                             r == access_failed ? failed_poison_ : read_annotations_t(), false);
    return &t;
}

process_httu_updates_t::httu_walk_context_t process_httu_updates_t::context_of(const v3_transaction_t& t) {
    httu_walk_context_t c;
    c.streamtag = t.streamtag();
    c.trans_id = t.trans_id();
    // A set bit 20 gives -1, so SubstreamID 0 stays distinct from having none: 0x100000 gives -1
    // and 0x00000 gives 0.
    c.substream_id = ((c.streamtag >> 20) & 1) ? -1 : int32_t(c.streamtag & 0xFFFFF);
    c.non_secure = t.streamtag() >> 63;
    return c;
}

} // namespace smmuv3
