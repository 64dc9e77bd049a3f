/*
 * Carries a transaction group through the SMMUv3 model, from the global registers to its stream
 * table entry, its context descriptor, the stage 1 and stage 2 walks and the result record.
 * translate_transaction_group builds a transaction and a translation_t for one pass, runs the
 * pass, has the hardware descriptor updates applied, and starts a new pass when such an update
 * fails. The steps of a pass share the transaction t_: its state tells whether the pass has ended,
 * and the conditions added to it name what its answer depends on. Each lookup tries a cache first
 * and on a miss acquires an entry, fills it from memory and files it. The decoding functions turn
 * registers and table words into fetch records, fetch_structure reads what they name, and
 * ask_for_translation answers for one address without a bus access.
 */
#include "smmuv3/translation_path.h"

#include <exception>
#include <cstring>
#include <iomanip>
#include <string>

#include "smmu/output_size.h"
#include "smmu/printers.h"
#include "smmu_registers.h"
#include "smmuv3/access_tags.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/diagnostics.h"
#include "smmuv3/legality.h"
#include "smmuv3/model_support.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/register_access.h"
#include "smmuv3/walker_interface.h"
#include "vqm/printers.h"

namespace smmuv3 {

using namespace v3;

namespace {

// An entry taken from its cache for a fetch or a walk goes back to it when a reset unwinds the
// operation before the entry is filed; once filed, the cache owns it.
template <class Cache, class Entry>
class release_on_reset_t {
public:
    // The count of exceptions in flight is taken here so that the destructor can tell an unwinding
    // that began during the guard's life from one that was already under way. The guard must
    // therefore be created right after the entry is acquired and before the first read that a
    // reset may interrupt.
    release_on_reset_t(Cache& cache, Entry*& entry)
        : cache_(cache), entry_(entry), exceptions_(std::uncaught_exceptions()) {}
    // An ordinary return leaves the exception count unchanged, so the failure paths that release
    // the entry by hand do not release it twice. With a count of 0 at construction, a reset thrown
    // out of a fetch makes it 1, and 1 > 0 gives the entry back.
    ~release_on_reset_t() {
        if (armed_ && entry_ && std::uncaught_exceptions() > exceptions_)
            cache_.release_entry(entry_);
    }
    release_on_reset_t(const release_on_reset_t&) = delete;
    release_on_reset_t& operator=(const release_on_reset_t&) = delete;
    // Call this directly after the cache's fill. An exception thrown later in the same scope would
    // otherwise return an entry that the cache already holds as filed.
    void disarm() { armed_ = false; }

private:
    Cache& cache_;
    // A reference to the caller's own pointer, not a copy: when the caller sets the pointer to
    // null after releasing the entry, the guard sees null and does nothing.
    Entry*& entry_;
    int exceptions_;
    bool armed_ = true;
};


// Takes the field hi:lo, both ends included, and needs hi >= lo. For example bits(0xABCD, 11, 4)
// shifts to 0xABC and masks with 0xFF, giving 0xBC.
uint64_t bits(uint64_t v, unsigned hi, unsigned lo) {
    const unsigned n = hi - lo + 1;
    // A field of all 64 bits takes the first branch because shifting a 64-bit one by 64 is
    // undefined in C++.
    return n >= 64 ? v >> lo : (v >> lo) & ((uint64_t(1) << n) - 1);
}
// Aligns down to a power-of-two size; a size of 0 (beyond the address space) aligns to 0.
uint64_t align_down(uint64_t v, uint64_t size) { return size ? v & ~(size - 1) : 0; }

// An untranslated range keeps only what lies within the output size; nothing left is empty.
SMMU::tagged_address_range_t clip_to(SMMU::tagged_address_range_t r, uint64_t mask) {
    // Emptiness is encoded as lo above hi, so a range wholly beyond the mask becomes 1..0 while
    // its addr stays. With a mask of 0xFFFF, the range 0xF000..0x10FFF keeps 0xF000..0xFFFF, and
    // 0x10000..0x10FFF becomes empty.
    if (r.empty() || (r.hi > mask ? mask : r.hi) < r.lo) {
        r.lo = 1;
        r.hi = 0;
    } else if (r.hi > mask) {
        r.hi = mask;
    }
    return r;
}

std::ostream& hex16(std::ostream& os, uint64_t v) {
    return ::print_hex64(os, ::Hex64{v});
}

// The size of the naturally aligned block a walk result covers; the whole space counts as 2^63.
uint64_t block_of(const SMMU::walk_result_t& r) {
    // A result that covers nothing gives 0, the same value that the stage block fields use for a
    // stage that was not applied.
    if (r.usable_hi < r.usable_lo)
        return 0;
    // The difference is tested before one is added, because the full 64-bit space would wrap to 0
    // and look like a stage that was not applied. A usable range 0x1000..0x1FFF has the difference
    // 0xFFF and so the size 0x1000.
    const uint64_t n = r.usable_hi - r.usable_lo;
    return n == ~uint64_t(0) ? uint64_t(1) << 63 : n + 1;
}

// Indexed by the two-bit cacheability code of a control register, this gives one four-bit half of
// the bus attribute word. The reserved code 3 reads as code 0, so a reserved setting still yields
// a usable type.
constexpr uint32_t kTypeOfCode[4] = {3, 11, 10, 3};
// Indexed by a two-bit shareability code: 2 gives 2 (outer), 3 gives 1 (inner), and the reserved
// code 1 counts as not shareable. The bus word and the ACE domain number shareability in the
// opposite order to the registers, hence the swap.
constexpr uint32_t kShareOfCode[4] = {0, 0, 2, 1};

// Pointer bits 51:48 read as zero on an SMMUv3.0 and where the features limit structure
// addresses to 48 bits. The STE's CD pointer is the exception: from SMMUv3.1 it keeps them under
// that setting too. A smaller output size alone keeps them, so that the checks against OAS see
// what software wrote.
void clean_up_pointers(smmuv3_arch_model_t& m, structure_kind_t kind, uint64_t* w) {
    // The low four bits of SMMU_AIDR hold the minor architecture revision, so zero means SMMUv3.0.
    // The same test recurs wherever behaviour differs between 3.0 and later revisions.
    const bool v3_0 = (m.registers().get(kSMMU_AIDR) & 0xF) == 0;
    const bool narrow = m.features().limit_preset_addresses_to_48_bits;
    // With neither limit in force the words stay as memory gave them, and bits 51:48 take part in
    // the later range checks.
    if (!v3_0 && !narrow)
        return;
    constexpr uint64_t k51to48 = uint64_t(0xF) << 48;
    switch (kind) {
    case structure_l1ste:
    // A level-1 descriptor is fetched as a single word, so w[0] is the one element that may be
    // touched in these two cases.
    case structure_l1cd: w[0] &= ~k51to48; break;
    case structure_ste:
        if (v3_0)
            w[0] &= ~k51to48;  // S1ContextPtr
        // Unlike the CD pointer above, the stage 2 table base loses bits 51:48 under either
        // condition, because this line runs whenever the early return was not taken.
        w[3] &= ~k51to48;      // S2TTB
        break;
    case structure_cd:
        w[1] &= ~k51to48;  // TTB0
        w[2] &= ~k51to48;  // TTB1
        if (v3_0) {
            constexpr uint64_t kHwu = uint64_t(0xF) << 60;  // no hardware-use bits before SMMUv3.1
            w[1] &= ~kHwu;
            w[2] &= ~kHwu;
        }
        break;
    case structure_vms: break;
    }
}

// One pass of one group. It keeps references to the model, the transaction, the request and the
// hazards, so these must outlive it, and a restart needs a new object because the fields below are
// not reset. Call translate_transaction first and finish_translation_in_oas second; the accessors
// for the result are meaningful after both.
class translation_t {
public:
    translation_t(smmuv3_arch_model_t& m, v3_transaction_t& t, const translation_request_t& q, uint64_t trans_id,
                  uint64_t streamtag, hazard_set& hazards)
        : m_(m), t_(t), q_(q), trans_id_(trans_id), streamtag_(streamtag), walk_streamtag_(streamtag),
          hazards_(hazards) {}

    void translate_transaction();
    // Output masks, the Secure instruction-fetch rule and the MPAM limits of the finished pass.
    void finish_translation_in_oas();
    // The intermediate address of the pass: stage 1's output, or the input of stage 2 alone.
    uint64_t ipa() const {
        // The answer depends on where the pass stopped. A nested pass that failed after stage 1
        // succeeded still reports stage 1's output, which is recognised by stage1_out_ being no
        // longer empty.
        const transaction_state_v3_t s = t_.state();
        if (s == ts::completed_st1_st2 || (is_failed(s) && nested_ && !stage1_out_.empty()))
            return stage1_out_.addr;
        // In these two states the input address was itself the intermediate address, because stage
        // 1 was not applied.
        if (s == 5 || s == ts::completed_ats_eats_split_skipped_by_s1dss)
            return t_.input().addr;
        // For a pass that ended after stage 1 alone the transaction's output is already the
        // intermediate address.
        return t_.output().addr;
    }
    // Null while the pass has not found an STE, which includes global bypass and a failed STE
    // fetch, so callers have to test it. The same holds for cd().
    const uint64_t* ste() const { return ste_ ? ste_->ste : nullptr; }
    const uint64_t* cd() const { return cd_ ? cd_->cd : nullptr; }

private:
    // Picks the register row of the stream's security world. Registers whose single copy serves
    // both worlds, such as SMMU_IDR0, are read from the register file directly instead.
    uint64_t reg(std::size_t ns_row, std::size_t s_row) const { return m_.registers().get(q_.non_secure ? ns_row : s_row); }
    // Bit 63 of the transaction ID marks a debug transaction; the cache lookups and fills are told
    // so.
    bool debug() const { return trans_id_ >> 63; }
    bool talk() { return m_.commentary_wanted(); }
    std::ostream& say() { return m_.commentary(); }
    std::ostream* warning() {
        SMMU::streams_if* s = m_.streams();
        return s && s->warning_stream_active() ? &s->warning_stream() : nullptr;
    }
    std::ostream* error() {
        SMMU::streams_if* s = m_.streams();
        return s && s->error_stream_active() ? &s->error_stream() : nullptr;
    }
    // A translated access is recognised either by the transaction's ATS kind or by the flow that
    // the requester gave; the rest of the pass asks this one question.
    bool translated() const { return t_.ats_kind() == 1 || q_.flow == 1; }
    bool translated_access_in_oas(const char* atschk_line, const char* last_line);
    void report_c_bad_streamid(int32_t result, const stream_table_registers_t& r);

    void global_bypass();
    // The bypass state with the VMID the feature set names for a bypassing transaction.
    void set_bypass_state(transaction_state_v3_t state);
    // With SMMUEN set: translated and TransFaultFlow accesses, then the STE and what it selects.
    void apply_ste_configuration();
    // The stream table lookup: the transaction when it finished here (a fault, an abort, a
    // bypass or probe completion), else nothing, with `continue_with` the transaction that goes
    // on with its STE. `hazard_set` goes with every cache insertion.
    v3_transaction_t* do_find_ste(v3_input_transaction_t& transaction, v3_ste_transaction_t*& continue_with,
                                  holds_inv_hazard_t& hazard_set);
    // The condition set of a stream-table search: it lets go of its groups before it goes.
    struct c_t : SMMU::conditions_t {
        ~c_t() override { clear(); }
    };
    // False means that the transaction has already been finished and the caller must stop. On
    // true, ste_ points to an entry that has passed the legality verdict.
    bool find_ste();
    void configure_from_ste();
    // The SubstreamID against S1CDMax and S1DSS: false when the transaction was refused
    // (C_BAD_SUBSTREAMID or F_STREAM_DISABLED). S1DSS may bypass stage 1; a transaction without
    // a SubstreamID goes on as SubstreamID 0.
    bool check_substreamid();
    // Config 4, both stages bypass, with the STE's attribute fields `f`.
    void apply_ste_bypass(uint32_t nscfg);
    // The CD of a stage-1 stream (`nested` with stage 2 as well), in the same form.
    v3_transaction_t* fetch_cd(v3_ste_transaction_t& transaction, v3_cd_transaction_t*& continue_with, bool nested,
                               holds_inv_hazard_t& hazard_set);
    bool find_cd();
    // The verdicts on a fetched STE and CD: true when the ILLEGAL STE aborted the transaction
    // (C_BAD_STE); false when the CD, with the page-table identifier it forms with the STE,
    // aborted it (C_BAD_CD).
    bool report_illegal_ste();
    bool check_cd_outcome();
    // MPAM: the STE's PARTID/PMG, then the CD's (a virtual PARTID mapped through the VMS).
    bool mpam_implemented() const { return (m_.registers().get(kSMMU_IDR3) >> 7) & 1; }
    void take_ste_mpam();
    void take_cd_mpam(bool map_through_vms);
    void report_mpam_beyond_limits(const char* what, const char* middle, uint32_t mpam);
    // Reads the STE's VMS once for its cache entry; false when the read faulted.
    bool fetch_vms();
    void check_partid_map(const uint64_t (&map)[8]);
    uint64_t mpamidr() const { return reg(kSMMU_MPAMIDR, kSMMU_S_MPAMIDR); }
    std::ostream& print_mpamidr(std::ostream& os) const {
        return print_register(os, v3::table().rows[q_.non_secure ? kSMMU_MPAMIDR : kSMMU_S_MPAMIDR], mpamidr(),
                              current_print_flags());
    }
    // `purpose` 2 for an L1CD address, 3 for a CD address.
    bool translate_cd_address(structure_fetch_record_t& record, uint32_t purpose);
    // The three translations of one range through one stage: each gives the finished
    // transaction, or nothing with `continue_with` the transaction and `out_range` (and the
    // attributes) its result. `hazard_set` goes with every TLB fill; `collector` holds what the
    // result rests on.
    // Stage 1 of the transaction's VA range (`nested` with stage 2 after it).
    v3_transaction_t* stage1_translate(v3_cd_transaction_t& transaction, v3_tlb_transaction_t*& continue_with,
                                       bool nested, holds_inv_hazard_t& hazard_set,
                                       SMMU::tagged_address_range_t& out_range);
    // Stage 2 of the transaction's IPA range (`IPA_range` checked against the IPA size).
    v3_transaction_t* stage2_translate(v3_cd_transaction_t& transaction, SMMU::conditions_t& collector,
                                       const SMMU::tagged_address_range_t& IPA_range,
                                       v3_tlb_transaction_t*& continue_with, holds_inv_hazard_t& hazard_set,
                                       const SMMU::tagged_address_range_t& in_range,
                                       SMMU::tagged_address_range_t& out_range, SMMU::memory_attributes_t& attributes);
    // Stage 2 of an L1CD (`walk_kind` 2) or CD (3) address: the 4 KiB page holding the IPA, its
    // walk's reads in `walk_record`, the page's attributes in `attributes`.
    v3_transaction_t* stage2_translate_cd_fetch(v3_ste_transaction_t& transaction, SMMU::conditions_t& collector,
                                                SMMU::walk_log_t& walk_record, v3_tlb_transaction_t*& continue_with,
                                                holds_inv_hazard_t& hazard_set,
                                                const SMMU::tagged_address_range_t& in_range,
                                                SMMU::tagged_address_range_t& out_range,
                                                SMMU::memory_attributes_t& attributes, uint32_t walk_kind,
                                                const structure_fetch_record_t& cd_record);
    // What both stage-2 variants share; `purpose` 0 for the final IPA, else the walk kind.
    bool stage2_walk_and_apply(SMMU::conditions_t& into, const SMMU::tagged_address_range_t& ipa_range,
                               holds_inv_hazard_t& hazard_set, const SMMU::tagged_address_range_t& in,
                               SMMU::tagged_address_range_t& out, SMMU::memory_attributes_t& attributes,
                               uint32_t purpose, SMMU::walk_log_t& log);
    arch_walk_features_t walk_features() const;
    // The MPAM words of the walks' reads: the transaction's for stage 1, the STE's for stage 2.
    void set_walk_mpam(walk_request_t& w) const {
        // Both words carry PMG in bits 23:16 and PARTID in bits 15:0. An STE with PMG 0x02 and
        // PARTID 0x0005 gives 0x020005 for the stage 2 reads.
        w.mpam_stage1 = t_.mpam() & 0xFFFFFF;
        w.mpam_stage2 = uint32_t(bits(ste_->ste[5], 7, 0) << 16) | uint32_t(bits(ste_->ste[4], 31, 16));
    }
    // A new entry whose last descriptor waits for a hardware update serves again only once the
    // update is in memory; one whose update cannot happen is dropped when the pass ends.
    void hold_until_updated(SMMU::walk_log_t& log, SMMU::v3_tlb_entry_t* e) { attach_dependency_to_last_step(log, *e); }
    // An entry without the full walk data that a hardware update needs is dropped; the
    // lookup then misses.
    SMMU::v3_tlb_entry_t* rewalk(SMMU::v3_tlb_entry_t* e) {
        // Returning null lets the caller write e = rewalk(e) and fall into its ordinary miss path,
        // which walks again.
        if (talk())
            say() << "About to invalidate TLB entry as we need to re-walk to get the full walk\n"
                  << "data in order to do HTTU." << std::endl;
        drop_for_rewalk(e);
        return nullptr;
    }
    // Tied to the command queue's completion of the stream's world, so that a CMD_SYNC waits
    // for whatever still uses the dropped entry.
    void drop_for_rewalk(SMMU::v3_tlb_entry_t* e) {
        e->invalidate(m_.queue_invalidation_hazard((streamtag_ >> 63) != 0), 0);
    }
    void warn_if_hwu_differs(const SMMU::v3_tlb_entry_t& e);
    bool vatos_allowed() const;
    // The commentary of a walk that filled `e`, and of an entry applied to the pass.
    // The commentary of a walk that gave no entry, with the event it may record.
    void say_walk_failed(int stage) {
        if (!talk())
            return;
        std::ostream& os = say() << "Stage " << stage << " translation table walk didn't give a valid TLB entry";
        if (t_.event_raised())
            print_event_record(os << " and might record event (any Stall/STAG are yet to be filled in):-\n    ",
                               t_.event())
                << "\n    transaction state = " << transaction_state_name(t_.state()) << " (prior to abort/raz decision)";
        os << std::endl;
    }
    // A host that follows the TLB hears each walked entry it keeps.
    void tell_host_of_fill(const SMMU::v3_tlb_entry_t& e, uint32_t stage) {
        // Callers reach this only for an entry that is cacheable. The stream tag reported is the
        // effective one, in which a missing SubstreamID has become 0, unlike the tag that the
        // walks carry.
        tlb_fill_listener_if* l = m_.tlb_fill_listener();
        if (!l)
            return;
        const SMMU::walk_result_t& r = e.result;
        const v3_register_file_t& regs = m_.registers();
        tlb_fill_t f;
        f.index = e.id();
        f.trans_id = trans_id_;
        f.streamtag = streamtag_;
        f.identifier = r.identifier;
        f.stage = stage;
        f.input_lo = r.usable_lo;
        f.input_hi = r.usable_hi;
        f.output_lo = r.output_lo;
        f.level = r.level;
        f.granule = r.granule;
        f.cr1_bit0 = regs.get(q_.non_secure ? v3::kSMMU_CR1 : v3::kSMMU_S_CR1) & 1;
        f.sel2 = (regs.get(v3::kSMMU_S_IDR1) >> 29) & 1;
        l->tlb_filled(f);
    }
    void say_walked(const SMMU::v3_tlb_entry_t& e) {
        if (talk())
            e.print(say() << "Translation table walk returned:-\n     ") << std::endl;
    }
    void say_applied(int stage, const SMMU::v3_tlb_entry_t& e, const SMMU::memory_attributes_t& before,
                     const SMMU::tagged_address_range_t& in, const SMMU::tagged_address_range_t& out);

public:
    // The sizes of the blocks the stages translated through (0 for a stage not applied).
    uint64_t stage1_block = 0, stage2_block = 0;
    // Stage 1's output attributes, before stage 2 combines its own.
    SMMU::memory_attributes_t stage1_attributes;
    // stage1_performed_ is set when stage 1 is chosen, before any walk, so it alone does not prove
    // that an entry was applied. The block size is written after a successful lookup or walk and
    // settles it.
    bool stage1_applied() const { return stage1_performed_ && stage1_block != 0; }
    uint8_t stage1_aset() const { return stage1_entry_ ? stage1_entry_->aset : 0; }
    // Tells the requester that the STE was refused on account of the VMID, because the event state
    // 159 is also used for an STE that is itself illegal.
    bool vatos_denied = false;
    // What the pass had to fetch: a translation, a stream table entry or context descriptor.
    bool tlb_missed = false, config_missed = false;
    void count_walk(uint32_t purpose) { t_.count_walk_access(purpose); }
    // A miss the counter groups still wait for is counted once per transaction: event 2 for the
    // TLB, 3 for the configuration caches.
    void report_pmu_miss(bool tlb) {
        // The take calls decide whether a count is still due for this transaction, so a second
        // miss in the same pass, such as stage 2 after stage 1, returns here.
        if (!(tlb ? t_.take_pmu_tlb_miss_event() : t_.take_pmu_config_miss_event())) return;
        if (pmu_sink_if* sink = m_.pmu_sink()) sink->pmu_event(q_.port, q_.non_secure, tlb ? 2 : 3, q_.stream_id);
    }

private:
    // The TLB tag for stage 2, formed from the STE alone without a CD.
    uint64_t stage2_tag() const;

    smmuv3_arch_model_t& m_;
    v3_transaction_t& t_;
    const translation_request_t& q_;
    uint64_t trans_id_;
    // Bit 63 is set for a Non-secure stream, the StreamID starts at bit 24, bit 20 means no
    // SubstreamID, and the low 20 bits hold the SubstreamID. check_substreamid rewrites the low 21
    // bits for a stage 1 stream without a SubstreamID, so a key built before and after that call
    // can differ.
    uint64_t streamtag_;
    // The walks name the stream as the access gave it: without a SubstreamID, none.
    uint64_t walk_streamtag_;
    // Owned by translate_transaction_group, which releases the set before a restart and again when
    // the operation ends.
    hazard_set& hazards_;
    // These two point at cache entries, not at copies, so a field written through them, such as
    // the VMS, is seen by later transactions that hit the same entry.
    ste_cc_t::entry_t* ste_ = nullptr;
    cd_cc_t::entry_t* cd_ = nullptr;
    // Starts as a wish derived from the STE's Config and the transaction kind; check_substreamid
    // may withdraw it when S1DSS bypasses stage 1.
    bool stage1_performed_ = false;
    // Set by fetch_cd, and so still false on a stream that skips stage 1. The CD lookup reads it
    // to decide whether table pointers are IPAs.
    bool nested_ = false;
    const SMMU::v3_tlb_entry_t* stage1_entry_ = nullptr;
    const SMMU::v3_tlb_entry_t* stage2_entry_ = nullptr;
    // Begins empty (lo 1, hi 0) and is written only when stage 1 succeeds; ipa() relies on that to
    // tell a stage 2 failure from a stage 1 failure.
    SMMU::tagged_address_range_t stage1_out_{1, 0, 0};
    // While a nested stream's CD is located, what located it (the L1CD, stage 2's entries for
    // the descriptors' pages) holds only until the CD is cached: the group rests on the CD.
    SMMU::conditions_t* cd_collector_ = nullptr;
    // Conditions go to the temporary set while a nested CD is being located and to the transaction
    // otherwise, so the shared helpers need not know which phase they serve.
    SMMU::conditions_t& collector() { return cd_collector_ ? *cd_collector_ : t_; }
    uint64_t cr0 = 0;
    // The VMID the STE and CD's identifier carries, when its regime has one.
    uint16_t cd_vmid_ = 0;
    // False leaves cd_vmid_ without meaning; both are passed on together when stage 1 alone
    // completes.
    bool cd_vmid_valid_ = false;
};

// Runs the checks from the coarsest to the finest: identifiers the platform cannot have, service
// failure mode, unsupported cache maintenance, SMMUEN, and then the stream's own configuration. A
// step that settles the transaction sets its state and returns, so a later step may assume that
// the earlier ones let it through.
void translation_t::translate_transaction() {
    // Platform checks: StreamID and SubstreamID within what the SMMU implements. Software cannot
    // name one beyond them, so the platform is broken and the model stops translating.
    const uint64_t idr1 = reg(kSMMU_IDR1, kSMMU_S_IDR1);
    // The StreamID is widened to 64 bits because SIDSIZE can be 32, a shift that is undefined on a
    // 32-bit value. With SIDSIZE 8, StreamID 0xFF passes and 0x100 leaves 1 and is refused.
    if (m_.streamid_check() && (uint64_t(q_.stream_id) >> bits(idr1, 5, 0)) != 0) {
        if (std::ostream* e = error()) {
            t_.print(*e << "The SMMU was given a transaction group:-\n    ")
                << "\nWhose sid:" << q_.stream_id << " is out of the range that the\n"
                << "SMMU indicates it supports by SMMU_s_IDR1.SIDSIZE:-\n    ";
            print_register(*e, v3::table().rows[q_.non_secure ? kSMMU_IDR1 : kSMMU_S_IDR1], idr1,
                           current_print_flags())
                << "\nThis indicates a platform error which is mis-identifying the StreamID.\n"
                << "Putting the model into an unusable state.\n" << std::flush;
        }
        // The model is marked first and then this transaction is ended. Later groups are turned
        // away at the entry of translate_transaction_group, which asks is_usable.
        m_.make_unusable();
        t_.terminate_without_event(ts::model_unusable);
        return;
    }
    // Bit 20 of the tag is clear when a SubstreamID came with the access; without one there is
    // nothing to measure.
    if (!((streamtag_ >> 20) & 1)) {
        // SSIDSIZE is taken from the Non-secure SMMU_IDR1 for both worlds, while the StreamID
        // check above uses the stream's own IDR1.
        const uint64_t ns_idr1 = m_.registers().get(kSMMU_IDR1);
        const uint64_t ssidsize = bits(ns_idr1, 10, 6);
        // The zero test is separate because SubstreamID 0 shifted by 0 is still 0 and would pass,
        // although a size of 0 means that no SubstreamID is accepted at all.
        if (ssidsize == 0 || (uint64_t(q_.substream_id) >> ssidsize) != 0) {
            if (std::ostream* e = error()) {
                if (ssidsize == 0) {
                    t_.print(*e << "The SMMU was given a transaction group:-\n     ")
                        << "\nWhich has a SubstreamID, but the SMMU_s_IDR1.SSIDSIZE field indicates that\n"
                        << "the SMMU does not support SubstreamIDs:-\n    ";
                    print_register(*e, v3::table().rows[q_.non_secure ? kSMMU_IDR1 : kSMMU_S_IDR1], idr1,
                                   current_print_flags());
                } else {
                    t_.print(*e << "The SMMU was given a transaction group:-\n    ")
                        << "\nWhose ssid:" << q_.substream_id << " is out of the range that the\n"
                        << "SMMU indicates it supports by SMMU_IDR1.SSIDSIZE:-\n    ";
                    print_SMMU_IDR1(uint32_t(ns_idr1), *e, current_print_flags());
                }
                *e << "\nThis indicates a platform error which is mis-identifying the SubstreamID.\n"
                   << "Putting the model into an unusable state.\n" << std::flush;
            }
            m_.make_unusable();
            t_.terminate_without_event(ts::model_unusable);
            return;
        }
    }
    // Service Failure Mode, then SMMUEN.
    t_.add(m_.sfm_condition().get_condition());
    // The condition joined the transaction before the mode is read, so a change that comes after
    // the reading finds this decision registered. The register decisions below keep the same
    // order: add the condition, then read the value.
    if (m_.in_service_failure_mode()) {
        t_.enter_service_failure_mode(t_.input());
        return;
    }
    // Cache maintenance reaches the SMMU only from SMMUv3.1 on.
    const int32_t kind = t_.transaction_type();
    // On SMMUv3.0 the two cache maintenance kinds complete here with their input range, before
    // SMMUEN or the stream's configuration can have a say.
    if ((kind == 14 || kind == 15) && (m_.registers().get(kSMMU_AIDR) & 0xF) == 0) {
        t_.complete_cmo_unsupported(t_.input());
        return;
    }
    t_.add(m_.agbpa_condition(q_.non_secure));
    // The starting value of the hardware attributes. A stream that gets as far as its STE has it
    // replaced in configure_from_ste, so it remains in force for a global bypass.
    t_.set_pbha(uint32_t(reg(kSMMU_AGBPA, kSMMU_S_AGBPA)));
    // A change of SMMUEN is acknowledged once the decisions taken under the old value are gone.
    t_.add(m_.control().smmuen(q_.non_secure).get_condition());
    // Read once and kept for the whole pass, so that the SMMUEN decision here and the ATSCHK
    // decisions later come from the same value of the register.
    cr0 = reg(kSMMU_CR0, kSMMU_S_CR0);
    if (!(cr0 & 1)) {
        global_bypass();
        return;
    }
    apply_ste_configuration();
}

// Handles the accesses that must be judged before the stream table is read, then finds the STE and
// follows it. A translated access with ATSCHK clear ends here without any STE lookup.
void translation_t::apply_ste_configuration() {
    const uint64_t idr0 = m_.registers().get(kSMMU_IDR0);
    if (translated()) {
        // Bit 10 of SMMU_IDR0 says whether ATS exists. A translated access without it cannot come
        // from software, so the whole model stops, whereas a Secure translated access below costs
        // just that one transaction.
        if (!((idr0 >> 10) & 1)) {
            if (std::ostream* e = error())
                *e << "A Translated Access was received by the SMMU, but ATS is not supported by the SMMU\n"
                   << "and so there could be no legal way to receive a Translated Access.\n"
                   << "This means that the upstream device is malfunctioning in some way by using an ATC\n"
                   << "that was filled by some unknown mechanism.The SMMU model will now halt and become unusable."
                   << std::endl;
            m_.make_unusable();
            t_.terminate_without_event(ts::model_unusable);
            return;
        }
        if (!q_.non_secure) {
            if (std::ostream* e = error()) {
                SMMU::print_trans_id(trans_id_, *e) << " ";
                SMMU::print_streamtag(streamtag_, *e)
                    << ": An SSD-Secure Translated Access was received by the SMMU, but ATS is not supported\n"
                    << "by the SMMU architecture on Secure streams and so there could be no legal way to\n"
                    << "receive an SSD-Secure Translated Access.\n"
                    << "This means that the upstream device is malfunctioning in some way by using an ATC\n"
                    << "that was filled by some unknown mechanism." << std::endl;
            }
            t_.translation_forbidden(200);
            return;
        }
        // What ATSCHK decides holds only while SMMU_CR0 does.
        t_.add(m_.cr0_condition(true));
        // Bit 4 of SMMU_CR0 is ATSCHK. When it is clear the access goes out on the strength of its
        // earlier translation, with the global MPAM values and no VMID; when it is set the access
        // goes on to the STE, whose EATS decides.
        if (!((cr0 >> 4) & 1)) {
            if (!translated_access_in_oas("ATSCHK is zero\n", "or the software incorrectly synced an ATSCHK change?"))
                return;
            // Registered before the next line reads the register, so that a later change of
            // SMMU_GBPMPAM has to reckon with this transaction.
            t_.add(m_.control().update_reg(control_registers_t::gbpmpam).get_condition());
            t_.set_mpam(uint32_t(m_.registers().get(kSMMU_GBPMPAM) & 0xFFFFFF), 0);
            t_.set_state_with_vmid(7, 0, false);
            return;
        }
    }
    // Flow 3 needs both bits, 10 for ATS and 16 for PRI; one of them without the other is refused
    // as well.
    if (q_.flow == 3 && !(((idr0 >> 10) & 1) && ((idr0 >> 16) & 1))) {
        if (std::ostream* e = error()) {
            *e << "A TransFaultFlow Access was received by the SMMU, but ATS/PRI is not supported by the SMMU\n"
               << "as indicated by:\n    ";
            print_register(*e, v3::table().rows[kSMMU_IDR0], idr0, current_print_flags())
                << "\nThis means that the system was constructed incorrectly.  Either the SMMU is\n"
                << "misconfigured and should support ATS/PRI or the upstream system should not\n"
                << "be trying to use TransFaultFlow transactions.\n\nThe SMMU model will now halt and become unusable."
                << std::endl;
        }
        m_.make_unusable();
        t_.terminate_without_event(ts::model_unusable);
        return;
    }
    // Done before the first lookup that may file an entry, because the cache and TLB fills of the
    // pass are handed this set.
    hazard_set_attach(hazards_, m_.hazards(), true);
    // Null on the failure path; the pass goes on through the members, so the pointer serves the
    // calling form alone.
    v3_ste_transaction_t* continue_with = nullptr;
    if (do_find_ste(t_, continue_with, hazards_))
        return;
    if (t_.transaction_type() == 9) {
        t_.set_state_with_vmid(11, 0, false);  // the STE probe ends at the STE, before its MPAM
        return;
    }
    configure_from_ste();
}

// The two fields are compared one by one, since the packed words do not order correctly. Against
// limits of PMG 1 and PARTID 0x3F (0x01003F), the word 0x000040 is the smaller number, yet its
// PARTID is too large and the answer is false.
bool mpam_within(uint64_t mpamidr, uint32_t mpam) {
    return (mpam & 0xFFFF) <= (mpamidr & 0xFFFF) && bits(mpam, 23, 16) <= bits(mpamidr, 23, 16);
}

// This only tells the listener. The stored value stays as it is until finish_translation_in_oas
// cuts it to the supported widths.
void translation_t::report_mpam_beyond_limits(const char* what, const char* middle, uint32_t mpam) {
    const uint64_t idr = mpamidr();
    if (mpam_within(idr, mpam) || !talk())
        return;
    std::ostream& os = say() << what;
    print_mpam_fields(mpam, os) << middle << " than this configuration of the SMMU supports:-\n    ";
    print_mpamidr(os) << "\nThis is UNPREDICTABLE and the model will use the version masked\n"
                      << "to the width implied by these maximums and use ";
    print_mpam_fields(mpam & mpam_width_mask(idr), os) << std::endl;
}

void translation_t::take_ste_mpam() {
    const uint64_t* ste = ste_->ste;
    const uint32_t mpam = uint32_t(bits(ste[5], 7, 0) << 16) | uint32_t(bits(ste[4], 31, 16));
    // The second argument records the CD's own values. No CD has been read yet, so it is 0 until
    // take_cd_mpam supplies them.
    t_.set_mpam(mpam, 0);
    report_mpam_beyond_limits("STE's MPAM fields PARTID/PMG ", " are larger", mpam);
}

// Runs after the CD has been found and, where a mapping is needed, after the VMS has been read;
// the order of calls in find_cd and configure_from_ste provides both.
void translation_t::take_cd_mpam(bool map_through_vms) {
    const uint64_t* cd = cd_->cd;
    const uint32_t partid = uint32_t(bits(cd[5], 47, 32)), pmg = uint32_t(bits(cd[5], 55, 48));
    const uint32_t own = (pmg << 16) | partid;
    // Without S1MPAM the STE's values stay.
    if (!((ste_->ste[1] >> 26) & 1)) {
        // The CD's own values are still handed over as the second argument, so they remain known
        // even though they do not label the output.
        t_.set_mpam(t_.mpam(), own);
        return;
    }
    uint32_t mpam = own;
    // The PARTID counts as virtual only on a nested stream whose STE needs a VMS; otherwise the
    // CD's number is used as it stands.
    const bool mapped = map_through_vms && ste_->vms_needed;
    if (mapped) {
        uint32_t vpartid = partid;
        // The map has 32 entries of two bytes, so the index must stay below 32 to remain within
        // the 64 stored bytes. A vPARTID of 37 becomes 5 and reads bytes 10 and 11.
        if (vpartid >= 32) {
            vpartid &= 31;
            if (talk())
                say() << "The CD contains a virtual PARTID:" << partid << " that is larger than the allowed maximum virtual\n"
                      << "PARTID:0x1f.  The upper bits will be ignored." << std::endl;
        }
        // Each entry is stored with its low byte first: the bytes 0x34 and 0x12 make the physical
        // PARTID 0x1234.
        const uint32_t physical = uint32_t(ste_->vms[2 * vpartid]) | (uint32_t(ste_->vms[2 * vpartid + 1]) << 8);
        if (talk()) {
            SMMU::saved_stream_format_t keep(say());
            say() << "Converting vPARTID in CD to pPARTID : 0x" << std::hex << std::setfill('0') << std::setw(4)
                  << vpartid << " -> 0x" << std::setw(4) << physical << std::endl;
        }
        // Only the PARTID is mapped; the PMG still comes from the CD.
        mpam = (pmg << 16) | physical;
    }
    t_.set_mpam(mpam, own);
    report_mpam_beyond_limits(mapped ? "CD's MPAM fields mapped through PARTID_MAP  give "
                                     : "CD's MPAM fields PARTID/PMG give ",
                              " which is larger", mpam);
}

// Called from one of two places, chosen by the when_fetch_vms setting: before the CD lookup for 0,
// after it for 1. The bytes live in the STE's cache entry, so they share its lifetime and later
// hits need no read.
bool translation_t::fetch_vms() {
    if (!ste_->vms_needed || ste_->vms_present)
        return true;
    // Read like the stream table of the stream's world, with its read-allocate hint.
    const uint64_t cr1 = reg(kSMMU_CR1, kSMMU_S_CR1);
    // Bit 62 of the stream table base is its read-allocate hint, which the VMS read borrows
    // together with the cacheability and shareability codes of CR1.
    const bool ra = (reg(kSMMU_STRTAB_BASE, kSMMU_S_STRTAB_BASE) >> 62) & 1;
    attribute_record_t a;
    queue_access_attributes(uint32_t(bits(cr1, 11, 10)), uint32_t(bits(cr1, 7, 6)), uint32_t(bits(cr1, 9, 8)), true,
                            ra, q_.non_secure, a);
    vms_fetch_t vms;
    vms.attributes.attributeWord = a.word;
    // Keeps bits 51:12 of the STE word, so the VMS is read from the start of a 4 KiB page.
    vms.address = ste_->ste[5] & 0x000FFFFFFFFFF000ull;
    structure_fetch_record_t record;
    record.form = fetch_form_vms;
    record.address = vms.address;
    record.table_size = 64;
    record.attributes = vms.attributes.attributeWord;
    record.impdef_output = uint32_t(reg(kSMMU_AGBPA, kSMMU_S_AGBPA) & 0xF);
    record.mpam = uint32_t(reg(kSMMU_GMPAM, kSMMU_S_GMPAM) & 0xFFFFFF);
    uint64_t words[8] = {};
    // On false the fetch has already put the fault into the transaction, so the caller has nothing
    // left to record.
    if (!fetch_structure(m_, t_, structure_vms, record, words, 8))
        return false;
    // A fetch that waited on the bus may find the entry filled by another.
    if (ste_->vms_present) {
        if (talk())
            say() << "Discarding concurrent VMS fetch as another already filled out out." << std::endl;
        return true;
    }
    // Purely informative; the map is stored below with its values unaltered, and too large a
    // PARTID is cut later, when the pass is finished.
    check_partid_map(words);
    uint8_t bytes[64];
    // Splits the words with the least significant byte first, the order take_cd_mpam expects. Byte
    // 9, for instance, is bits 15:8 of words[1].
    for (unsigned i = 0; i < 64; ++i)
        bytes[i] = uint8_t(words[i / 8] >> (8 * (i % 8)));
    ste_->store_vms(bytes);
    return true;
}

// Looks for entries above the supported PARTID and lists them. Nothing but text comes of it, so
// without a listener the scan is skipped.
void translation_t::check_partid_map(const uint64_t (&map)[8]) {
    if (!talk())
        return;
    const uint32_t limit = uint32_t(mpamidr() & 0xFFFF);
    bool any = false;
    SMMU::saved_stream_format_t keep(say());
    for (unsigned i = 0; i < 32; ++i) {
        // Four 16-bit entries share a word: entry 5 is in map[1], bits 31:16.
        const uint32_t entry = uint32_t(bits(map[i / 4], 16 * (i % 4) + 15, 16 * (i % 4)));
        if (entry <= limit)
            continue;
        // The heading is printed with the first bad entry, and the flag later decides whether the
        // closing explanation is needed.
        if (!any)
            say() << "VMS.PARTID_MAP has out of range physical MPAM PARTIDs:-\n";
        any = true;
        say() << "    PARTID_MAP[vPARTID:0x" << std::hex << std::setfill('0') << std::setw(2) << i << "] = 0x"
              << std::setw(4) << entry << "\n";
    }
    if (!any)
        return;
    say() << "The maximum PARTID allowed is 0x" << std::hex << std::setfill('0') << std::setw(4) << limit
          << " as determined by:-\n    ";
    print_mpamidr(say()) << "\nThe result is architecturally UNPREDICTABLE, but the model will mask\n"
                         << "to the width implied by the maximum PARTID." << std::endl;
}

// Shapes the output of a pass that did not fail, so it must follow translate_transaction. It may
// still turn success into a fault or a no-operation, which is why the caller looks at the state
// again afterwards.
void translation_t::finish_translation_in_oas() {
    const transaction_state_v3_t state = t_.state();
    if (is_failed(state))
        return;
    // IPA results stay within the input size, everything else within the output size.
    const int32_t kind = t_.transaction_type();
    // Kinds 1 and 4 ask for an IPA, and so does an ATS request on a split-stage stream (EATS 2).
    // The STE pointer is tested first because a bypassed pass has none.
    const bool ipa_result = kind == 1 || kind == 4 ||
                            (kind == 7 && ste_ && bits(ste_->ste[1], 29, 28) == 2);
    const uint64_t mask = ipa_result ? m_.ipa_address_mask() : m_.fetch_address_mask();
    SMMU::tagged_address_range_t out = t_.output();
    out.addr &= mask;
    // An empty range keeps its lo 1 and hi 0, the form in which emptiness is recognised; its addr
    // has still been masked above.
    if (!out.empty()) {
        out.lo &= mask;
        out.hi &= mask;
    }
    t_.set_output(out);
    // A Secure stream's instruction fetch that bypassed to Non-secure memory, under SMMU_S_CR0.SIF.
    if (!q_.non_secure && is_bypass(state) && !(q_.debug && kind >= 4 && kind <= 6)) {
        // Indexed by the bypass state, this gives the fault state for each: 1 faults as 139, 2 as
        // 196 and 3 as 208. Since it has four entries, a bypass state numbered above 3 would need
        // the table extended.
        static const transaction_state_v3_t kSif[4] = {0, 139, 196, 208};
        if (t_.secure_instruction_fetch_check(false, out, kSif[state]) && talk())
            say() << "Bypass Transaction produces a SIF fault." << std::endl;
        // The check may have failed the transaction, and then the attribute and MPAM steps below
        // must not touch it.
        if (is_failed(t_.state()))
            return;
    }
    // Destructive reads and directed cache prefetches go out only to memory that can take them.
    const int32_t k = t_.transaction_type();
    if (k >= 10 && k <= 13) {
        // An SMMUv3.0 sends out none of these four kinds: 13 ends as a no-operation because it has
        // no ordinary access to fall back on, and the others become kind 0.
        if ((m_.registers().get(kSMMU_AIDR) & 0xF) == 0) {
            if (talk())
                say() << "SMMUv3.0 so downgrading RCI/DR/W-DCP/NW-DCP on output." << std::endl;
            if (k == 13) {
                t_.complete_as_nop(t_.output());
                return;
            }
            t_.set_transaction_type(0);
        } else {
            const SMMU::memory_attributes_t& o = t_.output_attributes();
            auto cacheable = [](SMMU::full_attr_t c) { return (c & 0x90) == 0x90; };  // write-back or write-through
            auto non_cacheable = [](SMMU::full_attr_t c) { return (c & 0x96) == 0x10; };
            const bool shared = o.shareability == ACE::InnerShareable || o.shareability == ACE::OuterShareable;
            // Neither of the two bits that mark a cacheable or non-cacheable Normal type is set,
            // so the inner type is Device.
            const bool device = !((o.inner & 0x80) || (o.inner & 0x10));
            // The strict condition: shareable, and cacheable on both the inner and the outer side.
            // Kinds 10, 11 and 12 need it in full.
            const bool keeps = shared && cacheable(o.inner) && cacheable(o.outer);
            if ((k == 10 || k == 11) && !keeps) {
                if (talk())
                    say() << "Downgrading RCI/DR on output due to unsupported memory type." << std::endl;
                t_.set_transaction_type(0);
            } else if (k == 12 && !keeps) {
                if (talk())
                    say() << "Downgrading W-DCP on output due to unsupported memory type." << std::endl;
                t_.set_transaction_type(0);
            } else if (k == 13 && (device || (non_cacheable(o.inner) && non_cacheable(o.outer)))) {
                // Kind 13 is held to a looser rule than kind 12. Non-shareable write-back memory,
                // for example, downgrades 12 to an ordinary access but lets 13 through; Device or
                // Normal non-cacheable memory stops it.
                if (talk())
                    say() << "Downgrading NW-DCP on output due to unsupported memory type." << std::endl;
                t_.complete_as_nop(t_.output());
                return;
            }
        }
    }
    // PARTID and PMG beyond what SMMU_(S_)MPAMIDR allows are cut to the widths it implies, as
    // the commentary announces.
    const uint64_t idr = mpamidr();
    const uint32_t mpam = t_.mpam();
    // The CD's own values are passed back unchanged, because only the label of the output is being
    // limited.
    if (!mpam_within(idr, mpam))
        t_.set_mpam(mpam & mpam_width_mask(idr), t_.cd_mpam());
}

// The last two arguments complete the error text for the caller's situation. False means that the
// transaction has been terminated here; true means that the caller may let it out.
bool translation_t::translated_access_in_oas(const char* atschk_line, const char* last_line) {
    const uint64_t mask = m_.fetch_address_mask();
    // Both the exact address and the end of the range must fit, as the group's range is rounded
    // out to whole pages and may reach beyond the address itself.
    if (t_.input().addr <= mask && t_.input().hi <= mask)
        return true;
    if (std::ostream* e = error()) {
        SMMU::print_trans_id(trans_id_, *e) << " ";
        SMMU::print_streamtag(streamtag_, *e)
            << ": A Translated Access has been given to the SMMU that has an input address\n      ";
        hex16(*e, t_.input().addr) << "\nbut the output address size is:-\n      ";
        hex16(*e, mask + 1) << "\n" << atschk_line << "\n"
                            << "This suggests that either the upstream device is malfunctioning\n" << last_line
                            << std::endl;
    }
    // The choice of the implementation. With the value 1 the access ends in state 155; with
    // another value it is reported and still goes on, and the output is cut to the output size
    // when the pass is finished.
    if (m_.registers().features().unpred_translated_access_out_of_range_of_oas == 1) {
        t_.terminate_without_event(155);
        return false;
    }
    return true;
}

// The path with SMMUEN clear. Requests that need a configured stream are refused first, because
// the attributes and addresses worked out below make sense for plain accesses only.
void translation_t::global_bypass() {
    if (t_.ats_kind() == 1) {
        t_.translation_forbidden(199);
        return;
    }
    if (t_.transaction_type() == 7) {
        t_.bad_ats_request(203);
        return;
    }
    if (q_.access != access_kind::read && q_.access != access_kind::write && q_.access != access_kind::far_atomic) {
        t_.report_todo("Need to do bypass for non-reads or writes or far atomics.");
        return;
    }
    // Only the accesses GBPA passes or aborts depend on it: a change of GBPA waits for them alone.
    t_.add(m_.control().update_reg(q_.non_secure ? control_registers_t::gbpa : control_registers_t::s_gbpa)
               .get_condition());
    // Read after its condition has been registered just above, so a rewrite of SMMU_GBPA cannot
    // overlook this decision.
    const uint64_t gbpa = reg(kSMMU_GBPA, kSMMU_S_GBPA);
    // Bit 20 asks for every such access to be aborted; no event is recorded for it.
    if ((gbpa >> 20) & 1) {
        t_.terminate_without_event(138);
        return;
    }
    t_.add(m_.control().update_reg(q_.non_secure ? control_registers_t::gbpmpam : control_registers_t::s_gbpmpam)
               .get_condition());
    // A Non-secure stream is given NSCFG 3 whatever the register holds, so its output is
    // Non-secure; a Secure stream uses the register's own field.
    apply_gbpa_attributes(m_, t_, gbpa, q_.non_secure ? 3 : uint32_t(bits(gbpa, 15, 14)));
    t_.set_mpam(uint32_t(reg(kSMMU_GBPMPAM, kSMMU_S_GBPMPAM) & 0xFFFFFF), 0);
    // Checked after the attributes and the MPAM label were set, so a transaction that faults here
    // already carries them.
    if (t_.input().addr > m_.fetch_address_mask()) {
        t_.address_size_fault(ts::bypass_gbpa_AddressSizeFault);
        return;
    }
    // The state is set first and the output second. The address itself fits, but the page range of
    // the group may stick out, so it is clipped.
    set_bypass_state(ts::bypass_gbpa);
    t_.set_output(clip_to(t_.input(), m_.fetch_address_mask()));
}

void translation_t::set_bypass_state(transaction_state_v3_t state) {
    // One identifier for every transaction that bypasses translation, by GBPA or by its STE.
    const uint64_t agbpa = reg(kSMMU_AGBPA, kSMMU_S_AGBPA);
    // A VMID is named only for a Secure stream and only if the feature set says so. Otherwise the
    // number 0xFAFA goes out with its valid flag false.
    const bool vmid_valid = !q_.non_secure && m_.features().secure_bypass_vmid_from_agbpa;
    t_.set_state_with_vmid(state, vmid_valid ? uint16_t(agbpa) : 0xFAFA, vmid_valid);
}

// Reads the verdict stored with the cache entry, where 2 stands for illegal. Illegal entries are
// cached like others, so a second access to the stream is refused from the cache without a new
// read.
bool translation_t::report_illegal_ste() {
    if (ste_->legality != 2)
        return false;
    if (talk())
        SMMU::print_entry_id(ste_->id(), t_.print(say()) << " will be aborted as ")
            << " STE is ILLEGAL" << ((ste_->ste[0] & 1) ? "" : " as STE.V == 0") << std::endl;
    // A valid STE asking for stage 1: a cached CD could have served it.
    if ((ste_->ste[0] & 1) && ((ste_->ste[0] >> 1) & 1)) report_ste_fault_with_usable_cd(m_, t_, streamtag_);
    // The state tells the two reasons apart: 146 for an STE whose valid bit is clear, 159 for one
    // that is valid but inconsistent.
    t_.bad_ste((ste_->ste[0] & 1) ? 159 : 146);
    return true;
}

// Wraps find_ste in the calling form used by the steps of the pass: one of the returned pointer
// and continue_with is null when it returns, never both or neither.
v3_transaction_t* translation_t::do_find_ste(v3_input_transaction_t& transaction,
                                             v3_ste_transaction_t*& continue_with, holds_inv_hazard_t& hazard_set) {
    (void)transaction, (void)hazard_set;  // the pass's own: t_ and hazards_
    continue_with = nullptr;
    if (!find_ste())
        return &t_;
    continue_with = &t_;
    return nullptr;
}

// On a hit the entry is simply added to the transaction. On a miss the registers are decoded, a
// level-1 descriptor is read if the table has two levels, and the STE is read and filed. Both ways
// then meet at the legality verdict and the VATOS test.
bool translation_t::find_ste() {
    ste_cc_t& cache = m_.ste_cache();
    const uint64_t key = cache.key_rule(streamtag_);
    // The stream-table caches name the stream tag asked with, then the key it shares.
    if (auto* hit = cache.lookup(debug(), key, true, &streamtag_)) {
        ste_ = static_cast<ste_cc_t::entry_t*>(hit);
        t_.add(*ste_);
    } else {
        // Set before the reads start, so the miss is remembered and counted even if one of them
        // faults.
        config_missed = true;
        report_pmu_miss(false);
        stream_table_registers_t r;
        r.idr1 = reg(kSMMU_IDR1, kSMMU_S_IDR1);
        r.cr1 = reg(kSMMU_CR1, kSMMU_S_CR1);
        r.strtab_base = reg(kSMMU_STRTAB_BASE, kSMMU_S_STRTAB_BASE);
        r.strtab_base_cfg = reg(kSMMU_STRTAB_BASE_CFG, kSMMU_S_STRTAB_BASE_CFG);
        structure_fetch_record_t first, second;
        // Preset tables under SMMU_IDR1.REL lie relative to the base the parameters give.
        const int32_t c = from_stream_table(q_.stream_id, q_.non_secure, r, m_.fetch_address_mask(),
                                             m_.registers().strtab_preset_offset(), first);
        // from_stream_table leaves this field and the MPAM label alone, so they are supplied here
        // from SMMU_AGBPA and SMMU_GMPAM of the stream's world.
        first.impdef_output = uint32_t(reg(kSMMU_AGBPA, kSMMU_S_AGBPA) & 0xF);
        first.mpam = uint32_t(reg(kSMMU_GMPAM, kSMMU_S_GMPAM) & 0xFFFFFF);
        // The classifications are ordered: the two usable results lie below out_of_range, and
        // every refusal is at or above it.
        if (c >= classification::out_of_range) {
            report_c_bad_streamid(c, r);
            return false;
        }
        // A reserved encoding is not refused. The lookup goes on with the meaning that the decoder
        // gave it, and only the listener is told.
        if (c == classification::ok_but_used_reserved_encoding && talk()) {
            std::ostream& os = SMMU::print_trans_id(trans_id_, say())
                               << " used a reserved encoding from one of the following registers when\n"
                               << "processing how to get the stream table entry.\n    ";
            const uint64_t flags = current_print_flags();
            print_register(os, v3::table().rows[q_.non_secure ? kSMMU_CR1 : kSMMU_S_CR1], r.cr1, flags) << "\n    ";
            print_register(os, v3::table().rows[q_.non_secure ? kSMMU_STRTAB_BASE_CFG : kSMMU_S_STRTAB_BASE_CFG],
                           r.strtab_base_cfg, flags)
                << std::endl;
        }
        const structure_fetch_record_t* ste_record = &first;
        // An l2_index other than -1 means that the record just decoded points at a level-1
        // descriptor.
        if (first.l2_index != -1) {
            l1ste_cc_t& l1 = m_.l1ste_cache();
            // Drops the SubstreamID and the low split bits of the StreamID, so all streams of one
            // level-2 table share one entry. With a split of 8 the low 32 bits are cleared, and
            // the StreamIDs 0x1200 to 0x12FF use the same key.
            const uint64_t l1key = (streamtag_ & ~((uint64_t(1) << (first.split + 24)) - 1)) | 0x100000;
            auto* e = static_cast<l1ste_cc_t::entry_t*>(l1.lookup(debug(), l1key, true, &streamtag_));
            if (!e) {
                e = l1.acquire();
                // Protects the fetch below: a reset thrown while it waits would otherwise leave
                // the acquired entry with no owner.
                release_on_reset_t keep_1(l1, e);
                e->set_key(l1key);
                uint64_t d = 0;
                // These fetch functions return the transaction when it has failed and null when
                // the read succeeded, so a true condition is the error path.
                if (fetch_l1ste(m_, t_, d, first)) {
                    // Released by hand because no exception is in flight, which makes the guard
                    // stay passive.
                    l1.release_entry(e);
                    return false;
                }
                e->descriptor = d;
                // The descriptor is filed with an empty set of conditions, while the STE below is
                // filed with those of the transaction.
                c_t none;
                l1.fill(debug(), e, trans_id_, none, hazards_, 0);
                keep_1.disarm();
            }
            const int32_t c2 = from_l1std(first, e->descriptor, m_.fetch_address_mask(), second);
            if (c2 != classification::ok) {
                report_c_bad_streamid(c2, r);
                return false;
            }
            // from_l1std computes just the position in the level-2 table. How the STE is read,
            // with its attributes and its MPAM label, is inherited from the level-1 read.
            second.attributes = first.attributes;
            second.impdef_output = first.impdef_output;
            second.mpam = first.mpam;
            ste_record = &second;
        }
        // Acquired straight into the member, so the guard that follows watches the same pointer
        // that the failure path clears.
        ste_ = cache.acquire();
        release_on_reset_t keep_2(cache, ste_);
        ste_->set_key(key);
        uint64_t words[8] = {};
        if (fetch_STE(m_, t_, words, *ste_record)) {
            cache.release_entry(ste_);
            // Cleared so that ste() does not hand out an entry without contents; later users, such
            // as the stall decision, take null for no STE.
            ste_ = nullptr;
            return false;
        }
        std::memcpy(ste_->ste, words, sizeof words);
        cache.fill(debug(), ste_, trans_id_, t_, hazards_, 0);
        keep_2.disarm();
        // Judged once for each filling. The verdict is written into the entry and read again by
        // every later hit.
        check_ste_legality(m_, q_.non_secure, streamtag_, *ste_);
    }
    t_.set_ste(ste_->ste);
    // Copied from the STE ahead of the verdict below, since that verdict may already end the
    // transaction with an event.
    t_.set_mev((ste_->ste[1] >> 19) & 1);
    if (report_illegal_ste())
        return false;
    // Concerns requests of kind 1 that name a VMID; -1 stands for none. It follows the legality
    // verdict, so the fields compared belong to a usable STE.
    if (t_.transaction_type() == 1 && q_.vatos_vmid != -1 && !vatos_allowed()) {
        vatos_denied = true;
        t_.bad_ste(159);
        if (talk()) {
            static const char* const kConfig[8] = {"steconfig_silent_abort",        "steconfig_reserved_1",
                                                   "steconfig_reserved_2",          "steconfig_reserved_3",
                                                   "steconfig_st1bypass_st2bypass", "steconfig_st1trans_st2bypass",
                                                   "steconfig_st1bypass_st2trans",  "steconfig_st1trans_st2trans"};
            const uint64_t* w = ste_->ste;
            std::ostream& os = SMMU::print_trans_id(trans_id_, say())
                               << " is a VATOS operation but the VMID mismatched or does\n"
                               << "not exist and so the operation was denied:-\n    Stream ";
            // Interface 3 takes its VMID from the Secure select register, the others from the
            // Non-secure one; the text quotes the one that applied.
            const std::size_t sel = q_.atos_interface == 3 ? kSMMU_S_VATOS_SEL : kSMMU_VATOS_SEL;
            print_register(SMMU::print_streamtag(streamtag_, os) << "\n    ", v3::table().rows[sel],
                           m_.registers().get(sel), current_print_flags())
                << "\n    STE.S2VMID    : " << bits(w[2], 15, 0)
                                                  << "\n    STE.Config    : " << kConfig[bits(w[0], 3, 1)]
                                                  << "\n    STE.STRW      : " << bits(w[1], 31, 30)
                                                  << "\n    SMMU_IDR0.Hyp : " << bits(m_.registers().get(kSMMU_IDR0), 9, 9)
                                                  << "\n" << std::endl;
        }
        return false;
    }
    return true;
}

// Compares the VMID named by the request with the STE. On both sides the stream must use stage 2
// or belong to a regime that carries a VMID.
bool translation_t::vatos_allowed() const {
    const uint64_t* w = ste_->ste;
    const uint32_t config = uint32_t(bits(w[0], 3, 1)), strw = uint32_t(bits(w[1], 31, 30));
    const uint64_t vmid = bits(w[2], 15, 0), wanted = uint64_t(q_.vatos_vmid);
    const bool hyp = (m_.registers().get(kSMMU_IDR0) >> 9) & 1;
    // Config 5 counts as long as the stream is not in a hypervisor regime: it fails if IDR0.Hyp is
    // set and STRW is not 0. In all accepted cases the VMID has to match S2VMID.
    if (q_.non_secure)
        return (config == 6 || config == 7 || (config == 5 && !(hyp && strw != 0))) && vmid == wanted;
    // A Secure stream with stage 1 alone is matched by VMID 0 and STRW 0 instead of by S2VMID;
    // with stage 2 in use the two VMIDs must be equal.
    return ((config == 6 || config == 7) && vmid == wanted) || (config == 5 && strw == 0 && wanted == 0);
}

void translation_t::report_c_bad_streamid(int32_t result, const stream_table_registers_t& r) {
    if (talk()) {
        std::ostream& os = SMMU::print_trans_id(trans_id_, say())
                           << " suffered a C_BAD_STREAMID as:-\n     " << classification_name(result)
                           << "\nSome registers are:-\n";
        const bool ns = q_.non_secure;
        const uint64_t flags = current_print_flags();
        const std::pair<std::size_t, uint64_t> regs[4] = {{ns ? kSMMU_IDR1 : kSMMU_S_IDR1, r.idr1},
                                                          {ns ? kSMMU_CR1 : kSMMU_S_CR1, r.cr1},
                                                          {ns ? kSMMU_STRTAB_BASE : kSMMU_S_STRTAB_BASE, r.strtab_base},
                                                          {ns ? kSMMU_STRTAB_BASE_CFG : kSMMU_S_STRTAB_BASE_CFG,
                                                           r.strtab_base_cfg}};
        for (const auto& reg : regs)
            print_register(os << "     ", v3::table().rows[reg.first], reg.second, flags) << "\n";
        os << std::endl;
    }
    // The classification is turned into a state by an offset: 2 (out of range) gives 141, 4 gives
    // 143, 5 gives 144 and 6 gives 145. Renumbering either list would break this link.
    t_.bad_streamid(139 + result);
}

// Config 4 passes the input address through with the STE's overrides. The refusals come first, so
// a refused transaction keeps its original attributes and label.
void translation_t::apply_ste_bypass(uint32_t nscfg) {
    const uint64_t* ste = ste_->ste;
    // A bypass the STE refuses leaves with the attributes it came with.
    if (translated()) {
        t_.translation_forbidden(202);
        return;
    }
    if (t_.transaction_type() == 7) {
        t_.bad_ats_request(207);
        return;
    }
    // With no stage 1 there is no table of CDs for a SubstreamID to choose from, so having one is
    // an error.
    if (!((streamtag_ >> 20) & 1)) {
        t_.bad_substreamid(165);
        return;
    }
    apply_ste_attribute_overrides(m_, t_, ste, nscfg);
    // The STE's label is the output's before the address is checked: a fault keeps it.
    t_.set_mpam(uint32_t(bits(ste[5], 7, 0) << 16) | uint32_t(bits(ste[4], 31, 16)), 0);
    if (t_.input().addr > m_.fetch_address_mask()) {
        t_.address_size_fault(162);
        return;
    }
    // The address has passed the check above and the range starts at or below it, so trimming the
    // upper end is enough and cannot leave the range empty.
    SMMU::tagged_address_range_t clipped = t_.input();
    if (clipped.hi > m_.fetch_address_mask())
        clipped.hi = m_.fetch_address_mask();
    set_bypass_state(ts::bypass_ste);
    t_.set_output(clipped);
}

// Settles what the presence or absence of a SubstreamID means for the stream. It may clear
// stage1_performed_ and may change streamtag_, so anything that depends on either must come after
// it.
bool translation_t::check_substreamid() {
    const uint64_t* ste = ste_->ste;
    const bool has_ssid = !((streamtag_ >> 20) & 1);
    // S1DSS matters when the stream has more than one CD: 1 bypasses stage 1, 2 uses the CD of
    // SubstreamID 0, and other values refuse a transaction without a SubstreamID.
    const uint32_t s1dss = uint32_t(bits(ste[1], 1, 0));
    if (stage1_performed_) {
        // A CD still cached for the stream could have served the group these faults refuse.
        auto warn = [&] { report_ste_fault_with_usable_cd(m_, t_, streamtag_); };
        const uint32_t s1cdmax = ste_->s1cdmax;
        if (s1cdmax != 0 && has_ssid) {
            const uint32_t ssid = uint32_t(streamtag_ & 0xFFFFF);
            // S1CDMax is the number of SubstreamID bits in use. With 4, SubstreamID 15 passes and
            // 16 leaves 1 and is refused.
            if ((ssid >> s1cdmax) != 0) {
                warn();
                t_.bad_substreamid(163);
                return false;
            }
            // Under S1DSS 2 the first CD is reserved for transactions without a SubstreamID, so
            // one that names SubstreamID 0 itself is turned away.
            if (ssid == 0 && s1dss == 2) {
                warn();
                t_.stream_disabled(167);
                return false;
            }
        } else if (s1cdmax != 0) {
            // Only the flag changes here and the function still succeeds: the caller then goes to
            // stage 2, or to a plain bypass if the stream has none.
            if (s1dss == 1)
                stage1_performed_ = false;
            else if (s1dss != 2) {
                warn();
                t_.stream_disabled(168);
                return false;
            }
        } else if (has_ssid) {
            // An S1CDMax of 0 means a single CD and no SubstreamIDs, so a transaction that carries
            // one is refused.
            warn();
            t_.bad_substreamid(166);
            return false;
        }
    } else if (has_ssid) {
        t_.bad_substreamid(165);
        return false;
    }
    // Clears bits 20:0, which hold both the number and the mark for its absence. The CD is then
    // cached under SubstreamID 0, while walk_streamtag_ keeps the tag as it arrived.
    if (!has_ssid)
        streamtag_ &= ~uint64_t(0x1FFFFF);  // SubstreamID 0 from here on
    return true;
}

// Follows a legal STE to the end of the pass. The order is: abort or bypass by Config, attributes
// and MPAM, the ATS rules, the SubstreamID, downgrades by the STE, and then the stages themselves.
void translation_t::configure_from_ste() {
    const uint64_t* ste = ste_->ste;
    const uint32_t config = uint32_t(bits(ste[0], 3, 1));
    // Config values 0 to 3 abort the transaction silently, before the STE's attributes or label
    // are applied.
    if (config < 4) {
        t_.terminate_without_event(ts::ste_config_0_abort_no_event);
        return;
    }
    t_.set_pbha(uint32_t(bits(ste[1], 55, 52)));  // STE[119:116]
    // As in global bypass, a Non-secure stream is fixed at 3 and only a Secure stream may choose
    // through the STE.
    const uint32_t nscfg = q_.non_secure ? 3 : uint32_t(bits(ste[1], 47, 46));
    const int32_t kind = t_.transaction_type();
    if (config == 4) {
        apply_ste_bypass(nscfg);
        return;
    }
    apply_ste_attribute_overrides(m_, t_, ste, nscfg);
    if (m_.registers().features().when_fetch_vms == 0 && !fetch_vms())
        return;
    // Only an STE that leads on to translation gives the transaction its MPAM here: the aborting
    // Configs and the bypass have finished with it.
    if (mpam_implemented())
        take_ste_mpam();
    // From here Config is 5, 6 or 7, and its low bits name the stages: bit 0 for stage 1 and bit 1
    // for stage 2, so 7 is both.
    const bool s1 = config & 1;
    const bool s2 = config & 2;
    const uint32_t eats = uint32_t(bits(ste[1], 29, 28));
    const bool atschk = (cr0 >> 4) & 1;
    // An ATS request is answered only for a Non-secure stream whose EATS allows it. Each refusal
    // has its own state, 204 to 206, which the termination decision later recognises as an ATS
    // request to consider.
    if (kind == 7) {
        const bool talk_now = talk();
        if (!q_.non_secure) {
            if (talk_now)
                say() << "Can't satisfy translation request (ATS) as Secure streams can't have ATS." << std::endl;
            t_.bad_ats_request(204);
            return;
        }
        if (eats == 0 || eats == 3) {
            if (talk_now)
                say() << "Can't satisfy translation request (ATS) as "
                      << (eats == 0 ? "STE.EATS specifies no ATS" : "STE.EATS is the reserved value") << std::endl;
            t_.bad_ats_request(205);
            return;
        }
        // In split-stage mode the device is given IPAs, and stage 2 is applied when it uses them.
        // With ATSCHK clear those later accesses would leave without looking at the STE, so the
        // request is refused.
        if (eats == 2 && !atschk) {
            if (talk_now)
                say() << "Can't satisfy translation request (ATS) as STE.EATS == split-stage && ATSCHK == 0"
                      << std::endl;
            t_.bad_ats_request(206);
            return;
        }
    }
    if (translated()) {
        static const char* const kEatsName[4] = {"eats_no_ats", "eats_all_stages", "eats_split", "eats_reserved"};
        // With EATS 1 the device already holds a fully translated address, so neither stage runs
        // and just the output size is checked.
        if (eats == 1) {
            if (!translated_access_in_oas("ATSCHK is one and EATS is for all stages\n",
                                          "or the software incorrectly synced an ATSCHK/EATS change?"))
                return;
            t_.set_state_with_vmid(8, 0, false);
            return;
        }
        // EATS 2 continues: the address is an IPA, and the access starts at stage 2 below because
        // stage1_performed_ is false for translated accesses.
        if (eats != 2) {
            if (talk())
                say() << "Translated Access received at an STE with EATS " << kEatsName[eats]
                      << " which is incompatible with\nreceiving a Translated Access.\n"
                      << "This suggests SW has not issued appropriate ATC invalidates?" << std::endl;
            t_.translation_forbidden(201);
            return;
        }
    }
    // Kinds that take a VA; the IPA kinds and translated accesses start at stage 2.
    const bool va_kind = kind == 0 || kind == 1 || kind == 3 || kind == 4 || kind == 6 || kind == 7 ||
                         (kind >= 10 && kind <= 15);
    // The STE offers stage 1, but an access that does not start from a VA leaves it out. The check
    // that follows can still take it away.
    stage1_performed_ = s1 && !translated() && va_kind;
    if (!check_substreamid())
        return;
    // Recorded after check_substreamid so that the transaction carries the SubstreamID that is
    // really used for the CD.
    t_.set_effective_streamtag(streamtag_);
    // Neither stage is left, so this is a bypass in effect although the Config asked for
    // translation. The address is then held against the output size, not the IPA size.
    if (!stage1_performed_ && !s2) {
        if (talk())
            say() << "STE is configured to do only stage 1, but because the transaction has no\n"
                  << "SubstreamID and S1DSS told it to bypass stage 1 then it has avoided all\n"
                  << "translation and has only suffered the transform specified by:-\n"
                  << "    STE.MTCFG/MemAttr/ALLOCCFG/PRIVCFG/INSTCFG/NSCFG" << std::endl;
        if (t_.input().addr > m_.fetch_address_mask()) {
            t_.address_size_fault(169);
            return;
        }
        t_.set_state_with_vmid(ts::bypass_by_s1dss_no_st2, 0, false);
        t_.set_output(clip_to(t_.input(), m_.fetch_address_mask()));
        return;
    }
    // From SMMUv3.1 the STE may refuse destructive reads and directed cache prefetches.
    if ((m_.registers().get(kSMMU_AIDR) & 0xF) != 0) {
        // The STE's permission bits for these kinds. Without DRE, kind 11 becomes an ordinary
        // access, and so does kind 12 without DCP; kind 13 has nothing to become and ends as a
        // no-operation.
        const bool dre = (ste[1] >> 12) & 1, dcp = (ste[1] >> 17) & 1;
        if (kind == 11 && !dre) {
            if (talk())
                say() << "Destructive Read downgraded to normal read by STE.DRE" << std::endl;
            t_.set_transaction_type(0);
        } else if (kind == 12 && !dcp) {
            if (talk())
                say() << "Directed Cache Prefetch with Write data downgraded to normal read by STE.DCP" << std::endl;
            t_.set_transaction_type(0);
        } else if (kind == 13 && !dcp) {
            if (talk())
                say() << "Directed Cache Prefetch with No Write data downgraded to NOP by STE.DCP" << std::endl;
            t_.complete_as_nop(t_.input());
            return;
        }
    }
    if (!stage1_performed_) {
        // With stage 1 bypassed the VA is the IPA: it must fit the IPA size before anything else.
        const uint64_t ipa_mask = m_.ipa_address_mask();
        // The end of the range is tested as well as the address. The fault names the 4 KiB page,
        // so the low 12 bits are removed.
        if (t_.input().addr > ipa_mask || (!t_.input().empty() && t_.input().hi > ipa_mask)) {
            t_.cd_nested_address_fault(t_.input().addr & ~uint64_t(0xFFF));
            return;
        }
        // A Secure instruction fetch that skips stage 1 towards Non-secure memory, under
        // SMMU_S_CR0.SIF; the debugger's translation questions are exempt.
        if (!(q_.debug && t_.transaction_type() >= 4 && t_.transaction_type() <= 6) &&
            t_.secure_instruction_fetch_check(false, t_.input(), ts::f_permission_SIF_bypassing_st1_and_st2trans))
            return;
        // A VA->IPA question needs no stage-2 walk.
        if (kind == 1 || kind == 4) {
            // Without 16-bit VMID support only the low byte counts: an S2VMID of 0x1234 is then
            // reported as 0x34.
            const bool vmid16 = (m_.registers().get(kSMMU_IDR0) >> 18) & 1;
            t_.set_state_with_vmid(ts::completed_st1_only, uint16_t(vmid16 ? ste[2] & 0xFFFF : ste[2] & 0xFF), true);
            return;
        }
        SMMU::tagged_address_range_t out;
        v3_tlb_transaction_t* translated = nullptr;
        // The transaction appears twice, once as itself and once as the collector of conditions.
        // The input range serves as the IPA, and the attributes are combined in place in the
        // transaction's output.
        if (stage2_translate(t_, t_, t_.input(), translated, hazards_, t_.input(), out, t_.mutable_output_attributes()))
            return;
        const bool vmid16 = (m_.registers().get(kSMMU_IDR0) >> 18) & 1;
        const uint16_t vmid = uint16_t(vmid16 ? ste[2] & 0xFFFF : ste[2] & 0xFF);
        // A split-stage ATS answer with stage 1 skipped leaves stage 2 to the translated accesses.
        t_.set_state_with_vmid(kind == 7 && eats == 2 ? ts::completed_ats_eats_split_skipped_by_s1dss : 5, vmid, true);
        t_.set_output(out);
        return;
    }
    // From here stage 1 is certain. Finding the CD also forms the page-table identifier that tags
    // the TLB lookup of stage 1, so the two calls cannot change places.
    v3_cd_transaction_t* continue_with = nullptr;
    if (fetch_cd(t_, continue_with, s2, hazards_))
        return;
    // Placed between the CD and the walk, because the reads of the stage 1 walk are to carry the
    // transaction's label as the CD sets it.
    if (mpam_implemented())
        take_cd_mpam(s2);
    v3_tlb_transaction_t* translated = nullptr;
    // The result goes into the member, not a local, so that ipa() can still report it when stage 2
    // fails.
    if (stage1_translate(t_, translated, s2, hazards_, stage1_out_))
        return;
    // A VA->IPA question is answered by stage 1 alone, on a nested stream too.
    if (!s2 || kind == 1 || kind == 4) {
        // The VMID is the one check_cd_outcome took from the identifier, together with its valid
        // flag, as some regimes have none.
        t_.set_state_with_vmid(ts::completed_st1_only, cd_vmid_, cd_vmid_valid_);
        t_.set_output(stage1_out_);
        return;
    }
    if (talk()) {
        std::ostream& os = say();
        SMMU::print_tagged_address_range(os << "Final IPA->PA translation:-\n                      IPA: ", stage1_out_)
            << "\n    attributes to stage 2: ";
        t_.output_attributes().print(os) << std::endl;
    }
    SMMU::tagged_address_range_t out;
    // At this point the output attributes are those of stage 1. Stage 2 reads them through this
    // reference and replaces them with the combination.
    if (stage2_translate(t_, t_, stage1_out_, translated, hazards_, stage1_out_, out,
                         t_.mutable_output_attributes())) {
        if (talk())
            say() << "Final IPA->PA translation failed to translate at stage 2." << std::endl;
        return;
    }
    const bool vmid16 = (m_.registers().get(kSMMU_IDR0) >> 18) & 1;
    // Set after both stages succeeded; a stage 2 failure has already returned with the fault state
    // that it recorded.
    t_.set_state_with_vmid(ts::completed_st1_st2, uint16_t(vmid16 ? ste[2] & 0xFFFF : ste[2] & 0xFF), true);
    t_.set_output(out);
}

// Compares the bits kept with a TLB entry with those of the CD in use. It alters nothing, and is
// worth calling only on a hit, since a fresh walk used this very CD.
void translation_t::warn_if_hwu_differs(const SMMU::v3_tlb_entry_t& e) {
    if (!talk() || !cd_)
        return;
    // HWU059-062 of TT0 or HWU159-162 of TT1, read as zero without HAD.
    const uint64_t word = cd_->cd[e.result.ttb1 ? 2 : 1];
    // The four flags count only while the HAD bit of the same word is set. A stored value of 255
    // is likewise compared as 0, so two inactive settings do not raise the warning.
    const uint32_t used = ((word >> 1) & 1) ? uint32_t(bits(word, 63, 60)) : 0;
    const uint32_t stored = e.result.hwu_enables == 255 ? 0 : e.result.hwu_enables;
    if (used == stored)
        return;
    std::ostream& os = SMMU::print_trans_id(trans_id_, say())
                       << ": WARNING difference in stored CD.HWU* flags and used ones TLB:" << stored << " CD:" << used
                       << "\nThese flags tell the HW that bits[62:59] of the leaf descriptors should not\n"
                       << "be IGNORED, but can be used by the HW implementation for IMP DEF behavior.\n"
                       << "These bits are cacheable in the TLB and so must be consistent between CDs.TLB:\n    ";
    e.print(os) << "\nCD:\n    ";
    describe_CD(cd_->cd, os) << std::endl;
}

// Gathers what the walker may do from the ID registers and the feature set. It is built for each
// walk, so the walker sees the register values of that moment.
arch_walk_features_t translation_t::walk_features() const {
    const uint64_t idr0 = m_.registers().get(kSMMU_IDR0);
    arch_walk_features_t f;
    f.vmid16 = (idr0 >> 18) & 1;
    // A two-level capability: any value but 0 allows updates of the access flag, and 2 allows
    // those of the dirty state too.
    const uint32_t httu = uint32_t((idr0 >> 6) & 3);
    f.hw_access_flag = httu != 0;
    f.hw_dirty_state = httu == 2;
    const uint64_t idr3 = m_.registers().get(kSMMU_IDR3), idr5 = m_.registers().get(kSMMU_IDR5);
    f.oas = SMMU::oas_encoding_to_bits(uint32_t(idr5 & 7));
    // The walks follow what the SMMU implements: Secure stage 2, small tables, FWB, XNX, HAD, the
    // break-before-make level, 52-bit tables and VAs, and the IPA size Vexa32 tables imply.
    f.sel2 = uint32_t((m_.registers().get(kSMMU_S_IDR1) >> 29) & 1);
    f.small_tables = (idr3 >> 9) & 1;
    f.fwb = (idr3 >> 8) & 1;
    f.xnx = (idr3 >> 4) & 1;
    f.hpd = (idr3 >> 2) & 1;
    f.bbml = uint32_t((idr3 >> 11) & 3);
    // Table bases beyond 48 bits are accepted only when the output size itself is 52 bits.
    f.table_base_52bit = f.oas == 52;
    f.large_va = ((idr5 >> 10) & 3) != 0;
    f.table_formats = uint32_t((idr0 >> 2) & 3);
    f.revision_3_1 = (m_.registers().get(kSMMU_AIDR) & 0xF) != 0;
    f.addresses_48bit = m_.features().limit_preset_addresses_to_48_bits;
    return f;
}

// Forms the identifier as though the stream did stage 2 alone, so that nested and stage-2-only
// streams of one VMID find each other's entries.
uint64_t translation_t::stage2_tag() const {
    uint64_t copy[8];
    std::memcpy(copy, ste_->ste, sizeof copy);
    // Replaces Config, bits 3:1, with 6 in a copy; the cached STE must keep its real value. A word
    // ending in 0xF (valid, Config 7) ends in 0xD here.
    copy[0] = (copy[0] & ~uint64_t(0xE)) | (6u << 1);
    const uint64_t idr0 = m_.registers().get(kSMMU_IDR0);
    bool strw = false;
    return expected_page_table_identifier(q_.non_secure, q_.non_secure || t_.input_attributes().non_secure, copy, 0,
                                          (idr0 >> 9) & 1, false, idr0 & 1,
                                          (m_.registers().get(kSMMU_S_IDR1) >> 29) & 1, &strw);
}

v3_transaction_t* translation_t::stage2_translate(v3_cd_transaction_t& transaction, SMMU::conditions_t& collector,
                                                  const SMMU::tagged_address_range_t& IPA_range,
                                                  v3_tlb_transaction_t*& continue_with, holds_inv_hazard_t& hazard_set,
                                                  const SMMU::tagged_address_range_t& in_range,
                                                  SMMU::tagged_address_range_t& out_range,
                                                  SMMU::memory_attributes_t& attributes) {
    (void)transaction;  // the pass's own: t_
    continue_with = nullptr;
    // A range size of purpose 0 is the transaction's own translation, and its reads go to the
    // transaction's walk log, from which the descriptor updates are made when the pass is over.
    if (!stage2_walk_and_apply(collector, IPA_range, hazard_set, in_range, out_range, attributes, 0, t_.walk_log()))
        return &t_;
    continue_with = &t_;
    return nullptr;
}

v3_transaction_t* translation_t::stage2_translate_cd_fetch(
    v3_ste_transaction_t& transaction, SMMU::conditions_t& collector, SMMU::walk_log_t& walk_record,
    v3_tlb_transaction_t*& continue_with, holds_inv_hazard_t& hazard_set, const SMMU::tagged_address_range_t& in_range,
    SMMU::tagged_address_range_t& out_range, SMMU::memory_attributes_t& attributes, uint32_t walk_kind,
    const structure_fetch_record_t& cd_record) {
    (void)transaction, (void)cd_record;  // the pass's own: t_; the record is the caller's to update
    continue_with = nullptr;
    // The range is both the one checked against the IPA size and the one translated. The caller's
    // own log receives the reads, so that their updates can be made at once.
    if (!stage2_walk_and_apply(collector, in_range, hazard_set, in_range, out_range, attributes, walk_kind,
                               walk_record))
        return &t_;
    continue_with = &t_;
    return nullptr;
}

// Looks up or walks one IPA through stage 2 and applies the entry. For a CD or L1CD address it
// stops after the fetch check and the immediate descriptor update; for the final address it goes
// on to attributes, permissions and hardware bits. False means that the transaction's state
// already holds the reason.
bool translation_t::stage2_walk_and_apply(SMMU::conditions_t& into, const SMMU::tagged_address_range_t& ipa_range,
                                          holds_inv_hazard_t& hazard_set, const SMMU::tagged_address_range_t& in,
                                          SMMU::tagged_address_range_t& out, SMMU::memory_attributes_t& attributes,
                                          uint32_t purpose, SMMU::walk_log_t& log) {
    const bool cd_address = purpose != 0;
    const uint64_t ipa_mask = m_.ipa_address_mask();
    // Done before the TLB is asked, so an oversized IPA faults without a lookup or a walk.
    if (ipa_range.addr > ipa_mask || (!ipa_range.empty() && ipa_range.hi > ipa_mask)) {
        t_.cd_nested_address_fault(ipa_range.addr & ~uint64_t(0xFFF));
        return false;
    }
    const uint64_t tag = stage2_tag();
    SMMU::v3_tlb_t& tlb = m_.tlb();
    // The false arguments stand where stage 1 passes ASET and the two top-byte-ignore flags, none
    // of which apply to an IPA.
    SMMU::v3_tlb_entry_t* e = tlb.lookup(debug(), false, tag, in.addr, false, false);
    if (e && e->needs_rewalk)
        e = rewalk(e);
    // Taken after the rewalk, so an entry that was just dropped counts as a miss and the fresh
    // walk's log is used for updates.
    const bool hit = e != nullptr;
    if (e) {
        // What the result rests on goes to the set that the caller chose: the temporary one while
        // a CD is being located, or else the transaction.
        into.add(*e);
    } else {
        tlb_missed = true;
        count_walk(purpose);
        report_pmu_miss(true);
        if (talk())
            say() << "Missed in TLB so about to try a Stage 2 Translation Table Walk." << std::endl;
        e = tlb.acquire();
        release_on_reset_t keep_3(tlb, e);
        const arch_walk_features_t features = walk_features();
        walk_request_t w;
        w.streamtag = &walk_streamtag_;
        w.trans_id = trans_id_;
        w.fetch = &m_;
        w.expected = tag;
        w.input = in.addr;
        w.ste = ste_->ste;
        w.features = &features;
        w.s2_output_bits = features.oas;
        w.commentary = talk() ? &say() : nullptr;
        // Tells the walker what the address is for: 0 for the final IPA, 2 for an L1CD and 3 for a
        // CD.
        w.owner_word = int32_t(purpose);
        set_walk_mpam(w);
        // On failure the walk has left the fault in the transaction. The entry goes back to the
        // TLB unfiled, so the failure is not cached.
        if (!run_table_walk(w, e->result, t_, log)) {
            say_walk_failed(2);
            tlb.release_entry(e);
            return false;
        }
        e->walk_completed = true;
        say_walked(*e);
        // Attached before the entry is filed, so that it does not enter the TLB without its
        // dependency on the pending update.
        hold_until_updated(log, e);
        tlb.fill(debug(), e, trans_id_, into, hazard_set, 0);
        keep_3.disarm();
        // Looked at after the fill, since the new entry itself can be the one that overlaps
        // another. The entry is then not used for this transaction.
        if (tlb.check_overlaps()) {
            // A Secure stream's stage 2 names the IPA space: stage 1's output world (the input's
            // when stage 1 is skipped).
            const uint32_t config = uint32_t(bits(ste_->ste[0], 3, 1));
            // On a nested stream the IPA's world is what stage 1 produced; when stage 1 was
            // skipped it is that of the incoming access.
            const bool ns_ipa = nested_ ? stage1_attributes.non_secure != 0 : t_.input_attributes().non_secure != 0;
            t_.tlb_conflict(true, !q_.non_secure && (config == 6 || config == 7) && ns_ipa, in.addr);
            return false;
        }
        if (e->is_cacheable())
            tell_host_of_fill(*e, 2);
    }
    const SMMU::walk_result_t& r = e->result;
    // Moves the request by its offset in the block and stops at the block's end. For a block
    // 0x40000000..0x401FFFFF mapped to 0x80000000, the request 0x40003000..0x40003FFF gives
    // 0x80003000..0x80003FFF.
    out = {r.output_lo + (in.lo - r.usable_lo), r.output_lo + ((in.hi < r.usable_hi ? in.hi : r.usable_hi) - r.usable_lo),
           r.output_lo + (in.addr - r.usable_lo)};
    t_.set_stage2_entry(&e->result);
    stage2_entry_ = e;
    if (cd_address) {
        // Starts from fresh attributes and takes just the page's memory types; the caller merges
        // the rest of the page's attributes into the fetch itself.
        attributes = SMMU::memory_attributes_t();
        attributes.inner = r.attributes.inner();
        attributes.outer = r.attributes.outer();
        t_.check_cd_fetch_through_stage2(log, r, in, attributes, talk() ? &say() : nullptr);
        if (is_failed(t_.state()))
            return false;
        // The descriptors of this walk are updated before the structure is read. Null from the
        // call means success, hence the comparison.
        if (httu_update_if* httu = m_.httu_update_port())
            return httu->apply_httu_after_cd_ipa_walk(t_, log, purpose) == nullptr;
        return true;
    }
    // Recorded for the final address alone, after the CD path has returned, so the block size
    // reported does not come from the page of a descriptor.
    stage2_block = block_of(r);
    // The page's attributes combine with what stage 1 (or the STE) gave.
    const SMMU::memory_attributes_t before = attributes;
    attributes = SMMU::combine_stage_memory_attributes(before, r.attribute_view());
    // A hit whose descriptor must change has no log entry to mark: the next pass walks.
    bool needs_update = false;
    // An update can be made only through the log of a walk done in this pass, so a hit may not
    // promise one.
    const bool may_update = !hit && m_.httu_update_port() != nullptr;
    if (t_.check_permissions(r.permissions, out, true, class_IN, in.addr, may_update, needs_update))
        return false;
    // The permission check passed but the descriptor must change, and a hit gives no descriptor
    // address. The entry is dropped and another pass requested, which misses and walks.
    if (hit && needs_update && m_.httu_update_port()) {
        drop_for_rewalk(e);
        t_.request_rewalk();
        return false;
    }
    if (t_.state() == ts::force_rewalk) {
        drop_for_rewalk(e);
        return false;
    }
    // The leaf's spare bits may replace some of the hardware attributes, as the enables stored
    // with the entry select.
    t_.merge_pbha(r.upper_attributes, r.hwu_enables);
    say_applied(2, *e, before, in, out);
    return true;
}

void translation_t::say_applied(int stage, const SMMU::v3_tlb_entry_t& e, const SMMU::memory_attributes_t& before,
                                const SMMU::tagged_address_range_t& in, const SMMU::tagged_address_range_t& out) {
    if (!talk())
        return;
    std::ostream& os = say();
    e.print(os << (stage == 1 ? "Applied Stage 1 transform:-\n    " : "Applied Stage 2 transform:-\n    "))
        << "\nGot:-\n    ";
    before.print(os) << " -> ";
    t_.output_attributes().print(os) << "\n    ";
    if (stage == 2)
        os << "IPA:";
    SMMU::print_tagged_address_range(os, in) << " -> ";
    SMMU::print_tagged_address_range(os, out) << "\n    ";
    if (stage == 1) {
        print_permission_word(os, e.result.permissions) << std::endl;
        return;
    }
    print_permission_word(os << "st2 perms: ", e.result.permissions);
    if (stage1_entry_)
        print_permission_word(os << "\n    st1 perms: ", stage1_entry_->result.permissions);
    os << std::endl;
}

// Turns the record's IPA into a physical address in place. Success replaces address and
// physical_attributes, while computed_address and attributes keep the original values, which is
// how the printout can show both. On false the transaction has already faulted.
bool translation_t::translate_cd_address(structure_fetch_record_t& record, uint32_t purpose) {
    if (talk()) {
        say() << "Stage 1 + Stage 2 translation so we need to locate the CD though an IPA:-\n     ";
        record.print(say()) << "\nneeds to have its physical address and attributes filled in correctly." << std::endl;
    }
    // The flag marks the transaction while this inner translation runs, and is cleared again below
    // before success or failure is looked at.
    t_.set_doing_cd_ipa_translation(true);
    SMMU::tagged_address_range_t out;
    bool ok;
    {
        // The walk's reads are updated before the CD is read, not with the transaction's.
        SMMU::walk_log_t walk_record;
        // Local to the block, like the log above: neither the attributes of the descriptor's page
        // nor its reads mix with those of the transaction's own stage 2.
        SMMU::memory_attributes_t attributes;
        v3_tlb_transaction_t* translated = nullptr;
        // The range is the whole 4 KiB page around the address, with the exact address as its
        // third member. The call returns null on success, so the result is negated.
        ok = !stage2_translate_cd_fetch(t_, collector(), walk_record, translated, hazards_,
                                        {record.address & ~uint64_t(0xFFF), record.address | 0xFFF, record.address},
                                        out, attributes, purpose, record);
    }
    t_.set_doing_cd_ipa_translation(false);
    if (!ok) {
        if (talk())
            record.print(say() << "Failed to translate the IPA for a L1CD/CD correctly:-\n    ") << std::endl;
        return false;
    }
    record.address = out.addr;
    // The read takes the structure's attributes as stage 2 combines them with the page's, and the
    // leaf's bits [62:59] in the places STE.S2HWU59..62 select.
    record.physical_attributes = record.attributes;
    // This is the entry that the call above applied; stage 2 of the transaction itself comes later
    // and overwrites the pointer.
    if (stage2_entry_) {
        const SMMU::walk_result_t& r = stage2_entry_->result;
        SMMU::merge_memory_attributes_into_bus_attributes(r.attribute_view(), record.physical_attributes, true);
        const uint32_t hwu = r.hwu_enables;
        // Bit by bit, the enables choose between the leaf and the old value. With an old value of
        // 0101, enables 0011 and leaf bits 0010, the kept part is 0100 and the result 0110.
        record.impdef_output = (record.impdef_output & ~hwu & 0xF) | (uint32_t(r.upper_attributes >> 3) & hwu & 0xF);
    }
    if (talk() && stage2_entry_) {
        std::ostream& os = say();
        stage2_entry_->print(os << "Applied Stage 2 transform to CD fetch:-\n    ") << "\nGot:-\n    ";
        record.print(os) << "\n    ";
        print_permission_word(os, stage2_entry_->result.permissions) << std::endl;
    }
    return true;
}

v3_transaction_t* translation_t::fetch_cd(v3_ste_transaction_t& transaction, v3_cd_transaction_t*& continue_with,
                                          bool nested, holds_inv_hazard_t& hazard_set) {
    (void)transaction, (void)hazard_set;  // the pass's own: t_ and hazards_
    // Set before the lookup, because find_cd uses it to choose the address limits and to decide
    // whether pointers need stage 2.
    nested_ = nested;
    continue_with = nullptr;
    if (!find_cd())
        return &t_;
    continue_with = &t_;
    return nullptr;
}

// Mirrors find_ste, with one difference: on a nested stream the L1CD and CD addresses are IPAs,
// and each is translated before it is read. A CD that is found or filed still has to pass
// check_cd_outcome.
bool translation_t::find_cd() {
    cd_cc_t& cache = m_.cd_cache();
    // The key is the tag as check_substreamid left it, so a transaction without a SubstreamID
    // shares the CD of SubstreamID 0.
    if (auto* hit = cache.lookup(debug(), streamtag_, true)) {
        cd_ = static_cast<cd_cc_t::entry_t*>(hit);
        t_.add(*cd_);
    } else {
        config_missed = true;
        report_pmu_miss(false);
        // A CD address is a PA, or an IPA under stage 2; out-of-range pointers follow the
        // implementation's choices.
        const smmu_ids_t& features = m_.registers().features();
        const uint32_t ptr_choice = features.imp_def_S1ContextPtr_out_of_range;
        const uint32_t l2_choice = features.imp_def_L1CD_L2Ptr_out_of_range;
        // Without stage 2 the pointer is limited by the output size. With it, some choices use a
        // mask of all ones, which leaves the address whole so that the IPA check in stage 2 raises
        // the fault.
        const uint64_t mask = !nested_ ? m_.fetch_address_mask()
                              : (ptr_choice == 4 || ptr_choice == 5) ? ~uint64_t(0) : m_.ipa_address_mask();
        // The same idea for the pointer in an L1CD: choice 0 on a nested stream leaves the address
        // uncut, and stage 2 judges it.
        const uint64_t l2_mask = !nested_ ? m_.fetch_address_mask() : l2_choice ? m_.ipa_address_mask() : ~uint64_t(0);
        SMMU::conditions_t located;
        // Declared after the set it refers to, so it is destroyed first and the member no longer
        // points at the set when that goes. This covers each early return and a reset as well.
        struct collecting_t {
            SMMU::conditions_t*& slot;
            ~collecting_t() { slot = nullptr; }
        } collecting{cd_collector_};
        if (nested_)
            cd_collector_ = &located;
        structure_fetch_record_t first, second;
        cd_fetch_t::from_ste(ste_->ste, ste_->s1cdmax, uint32_t(streamtag_ & 0xFFFFF), mask, q_.non_secure, first);
        structure_fetch_record_t* record = &first;
        if (first.l2_index != -1) {
            l1cd_cc_t& l1 = m_.l1cd_cache();
            const uint32_t s1fmt = uint32_t(bits(ste_->ste[0], 5, 4));
            const uint64_t l1key = l1.key_rule(streamtag_, s1fmt);
            auto* e = static_cast<l1cd_cc_t::entry_t*>(l1.lookup(debug(), l1key, true, &l1key));
            if (e) {
                // A cached L1CD counts among what located the CD, so it joins the temporary set on
                // a nested stream and the transaction otherwise.
                collector().add(*e);
            } else {
                // Comes before the entry is acquired, so a failure here has nothing to give back.
                if (nested_ && !translate_cd_address(first, 2))
                    return false;
                e = l1.acquire();
                release_on_reset_t keep_4(l1, e);
                e->set_key(l1key);
                uint64_t d = 0;
                if (fetch_l1cd(m_, t_, d, first)) {
                    l1.release_entry(e);
                    return false;
                }
                e->descriptor = d;
                // Filed with the conditions collected so far, which on a nested stream include the
                // stage 2 entry that gave the L1CD's address.
                l1.fill(debug(), e, trans_id_, collector(), hazards_, 0);
                keep_4.disarm();
            }
            // False stands for an L1CD whose valid bit is clear: no CD exists for this
            // SubstreamID, and the transaction ends with state 171.
            if (!cd_fetch_t::from_l1cd(first, e->descriptor, l2_mask, second)) {
                t_.bad_substreamid(171);
                return false;
            }
            // The implementation's choice for an L2Ptr beyond the limit: 1 refuses the SubstreamID
            // on every stream and 2 does so on nested streams. The next test treats choice 2
            // without stage 2 as a bad pointer instead.
            if (second.out_of_range && (l2_choice == 1 || (l2_choice == 2 && nested_))) {
                t_.bad_substreamid(209);
                return false;
            }
            if (second.out_of_range && l2_choice == 2) {
                // The address the fetch would have used before the mask: L2Ptr aligned to the table.
                const uint64_t unmasked = align_down(e->descriptor & 0x000FFFFFFFFFF000ull, second.table_size) +
                                          64 * uint64_t(first.l2_index);
                // The fault reports the address before masking, since the masked one in the record
                // would hide the bits that were out of range.
                t_.l1cd_pointer_out_of_range(unmasked & ~uint64_t(7));
                return false;
            }
            record = &second;
        }
        // record is the CD's own position at this point, whether it came straight from the STE or
        // through an L1CD.
        if (nested_ && !translate_cd_address(*record, 3))
            return false;
        cd_ = cache.acquire();
        release_on_reset_t keep_5(cache, cd_);
        cd_->set_key(streamtag_);
        uint64_t words[8] = {};
        if (!fetch_structure(m_, t_, structure_cd, *record, words, 8)) {
            // The entry is returned and the member cleared, so that cd() gives null and the CD's
            // stall and abort bits are not consulted later.
            cache.release_entry(cd_);
            cd_ = nullptr;
            return false;
        }
        std::memcpy(cd_->cd, words, sizeof words);
        // Ends the locating phase before the CD is filed: what follows is collected by the
        // transaction itself again.
        cd_collector_ = nullptr;
        cache.fill(debug(), cd_, trans_id_, t_, hazards_, 0);
        keep_5.disarm();
        // The verdict depends on the STE too, and is stored in the CD's entry for later hits.
        check_cd_legality(m_, q_.non_secure, *ste_, *cd_);
    }
    t_.set_cd(cd_->cd);
    if (!check_cd_outcome())
        return false;
    // With the setting 1 the VMS is read here, after a usable CD. With another setting this step
    // is skipped and counts as success.
    return m_.registers().features().when_fetch_vms != 1 || fetch_vms();
}

// Has two tasks: forming the page-table identifier that tags stage 1, and deciding whether the CD
// may be used. The identifier comes first, so that a transaction aborted for its CD already
// carries it and its VMID.
bool translation_t::check_cd_outcome() {
    uint64_t ste_copy[8];
    std::memcpy(ste_copy, ste_->ste, sizeof ste_copy);
    const uint64_t idr0 = m_.registers().get(kSMMU_IDR0);
    const bool e2h = reg(kSMMU_CR2, kSMMU_S_CR2) & 1;
    const bool sel2 = (m_.registers().get(kSMMU_S_IDR1) >> 29) & 1;
    bool by_world = false;
    // Formed from the STE, the first CD word, and the regime bits of the registers. by_world comes
    // back as a second result and is compared with the cached CD below.
    const uint64_t formed = expected_page_table_identifier(q_.non_secure, q_.non_secure, ste_copy, cd_->cd[0],
                                                           (idr0 >> 9) & 1, e2h, idr0 & 1, sel2, &by_world);
    // Kept for stage 1: its TLB entries are tagged with the regime, E2H included, that this CD names.
    t_.set_page_table_identifier(formed);
    // A regime that stage 2 could tag names its VMID on the output, with or without stage 2, and
    // keeps it when the CD then aborts the transaction.
    const uint32_t regime = uint32_t(formed & 0x1F);
    // The low five bits of the identifier name the regime. Two groups of regimes carry a VMID, the
    // second only when Secure stage 2 exists, and neither does without stage 2 support (bit 0 of
    // SMMU_IDR0).
    if ((idr0 & 1) && ((regime >= 4 && regime <= 8) || (sel2 && regime >= 13 && regime <= 18))) {
        cd_vmid_ = uint16_t(formed >> 21);
        cd_vmid_valid_ = true;
        t_.set_output_vmid(cd_vmid_, true);
    }
    // As with the STE, 2 means illegal. State 172 is for a clear valid bit and 173 for a valid but
    // inconsistent CD.
    if (cd_->legality == 2) {
        const bool v = (cd_->cd[0] >> 31) & 1;
        if (talk())
            SMMU::print_entry_id(cd_->id(), t_.print(say()) << " will be aborted as ")
                << " CD is ILLEGAL" << (v ? "" : " as CD.V == 0") << std::endl;
        t_.bad_cd(v ? 173 : 172);
        return false;
    }
    // A CD cached for one StreamWorld serves only that world (and, at EL2, that E2H).
    const uint32_t recorded = cd_->strw;
    const uint32_t strw = uint32_t(bits(ste_->ste[1], 31, 30));
    // A recorded value of 3 fits if by_world is false. Another recorded value needs by_world true
    // and the STE's STRW equal to it, and for 2 also the same E2H. A CD recorded under 2 with E2H
    // clear is thus refused once E2H is set.
    const bool usable = by_world == (recorded != 3) &&
                        (recorded == 3 || (recorded == strw && (recorded != 2 || cd_->e2h == e2h)));
    if (!usable) {
        if (std::ostream* e = error()) {
            std::ostream& os = *e << "UNPREDICTABLE CD: The CD was found in the cache as:-\n                ";
            cd_->print(os) << "\n            but it was allocated for a different StreamWorld than what we\n"
                           << "            are fetching the CD for:-\n                ";
            ste_->print(os) << "\n            Perhaps you are missing a CMD_CFGI_STE?\n";
            SMMU::print_entry_id(cd_->id(), t_.print(os) << " will be aborted as ") << " is unpredictable." << std::endl;
        }
        // The transaction ends with state 174, even when nobody listens to the error stream.
        t_.bad_cd(174);
        return false;
    }
    if (talk())
        SMMU::print_tlb_tag(formed, say() << "STE and CD forms PageTableIdentifier : ") << std::endl;
    return true;
}

// Looks up or walks the VA and applies the entry to the transaction's attributes. On failure the
// returned transaction holds the fault or asks for another pass, and out_range stays untouched.
v3_transaction_t* translation_t::stage1_translate(v3_cd_transaction_t& transaction,
                                                  v3_tlb_transaction_t*& continue_with, bool nested,
                                                  holds_inv_hazard_t& hazard_set,
                                                  SMMU::tagged_address_range_t& out_range) {
    (void)transaction, (void)nested;  // the pass's own: t_ and nested_
    continue_with = nullptr;
    const uint64_t* cd = cd_->cd;
    // Bit 41 of the first CD word selects 64-bit tables; without it the input space ends at 4 GiB.
    const bool vexa64 = (cd[0] >> 41) & 1;
    SMMU::tagged_address_range_t in = t_.input();
    if (!vexa64) {
        // An address beyond 4 GiB faults at once, without a lookup. Below it only the end of the
        // range can stick out: 0xFFFFF000..0x100000FFF becomes 0xFFFFF000..0xFFFFFFFF.
        if (in.addr > 0xFFFFFFFFull) {
            t_.record_fault(ts::f_translation_fault_vexa32_va_greater_than_4GiB_abort,
                            t_.translation_fault_record(false, class_IN, false, 0));
            return &t_;
        }
        if (in.hi > 0xFFFFFFFFull)
            in.hi = 0xFFFFFFFFull;
        if (in.lo > in.hi)
            in = {1, 0, in.addr};
    }
    // Left in the transaction by check_cd_outcome, which therefore has to run first in the same
    // pass.
    const uint64_t tag = t_.page_table_identifier();
    const bool aset = (cd[0] >> 47) & 1;
    // The top byte can be ignored only with 64-bit addresses, separately for the two halves of the
    // address space.
    const bool tbi0 = vexa64 && ((cd[0] >> 38) & 1), tbi1 = vexa64 && ((cd[0] >> 39) & 1);
    SMMU::v3_tlb_t& tlb = m_.tlb();
    SMMU::v3_tlb_entry_t* e = tlb.lookup(debug(), aset, tag, in.addr, tbi0, tbi1);
    if (e && e->needs_rewalk)
        e = rewalk(e);
    if (e) {
        t_.add(*e);
        // The entry may have been filled under a different CD that shares the identifier, so its
        // stored flags are compared with those of the CD in use.
        warn_if_hwu_differs(*e);
    } else {
        tlb_missed = true;
        count_walk(1);
        report_pmu_miss(true);
        if (talk())
            say() << "Missed in TLB so about to try a Stage 1 Translation Table Walk." << std::endl;
        e = tlb.acquire();
        // Covers the walk, whose reads can be unwound by a reset, until the entry is filed below.
        release_on_reset_t keep_6(tlb, e);
        const arch_walk_features_t features = walk_features();
        walk_request_t w;
        w.streamtag = &walk_streamtag_;
        w.trans_id = trans_id_;
        w.fetch = &m_;
        w.expected = tag;
        w.input = in.addr;
        w.ste = ste_->ste;
        w.cd = cd;
        w.features = &features;
        // These limits come from the CD's cache entry and not from its raw words; stage 2 has no
        // counterpart and passes an output size instead.
        w.ips_bits = cd_->ips_bits;
        w.epd0 = cd_->epd0;
        w.epd1 = cd_->epd1;
        w.commentary = talk() ? &say() : nullptr;
        set_walk_mpam(w);
        if (!run_table_walk(w, e->result, t_, t_.walk_log())) {
            say_walk_failed(1);
            tlb.release_entry(e);
            return &t_;
        }
        // Set before the fill, because lookups state the ASET that they want and must find the
        // entry complete.
        e->aset = aset;
        e->walk_completed = true;
        say_walked(*e);
        hold_until_updated(t_.walk_log(), e);
        tlb.fill(debug(), e, trans_id_, t_, hazard_set, 0);
        keep_6.disarm();
        // As in stage 2, the check follows the fill, and an overlap ends the transaction though
        // the walk itself succeeded.
        if (tlb.check_overlaps()) {
            t_.tlb_conflict(false, false, 0);
            return &t_;
        }
        if (e->is_cacheable())
            tell_host_of_fill(*e, 1);
    }
    const SMMU::walk_result_t& r = e->result;
    // The same shift by the offset in the block as in stage 2, with the end held to the block's
    // last byte.
    SMMU::tagged_address_range_t out{r.output_lo + (in.lo - r.usable_lo),
                                     r.output_lo + ((in.hi < r.usable_hi ? in.hi : r.usable_hi) - r.usable_lo),
                                     r.output_lo + (in.addr - r.usable_lo)};
    t_.set_stage1_entry(&e->result);
    stage1_entry_ = e;
    stage1_block = block_of(r);
    const SMMU::memory_attributes_t before = t_.output_attributes();
    {
        // The page's attributes replace the incoming ones; only the allocation hints merge.
        SMMU::tagged_address_range_t requested = in, ignored;
        SMMU::memory_attributes_t applied;
        r.finish_translation(t_.output_attributes(), true, tbi0, tbi1, requested, ignored, applied);
        t_.mutable_output_attributes() = applied;
    }
    bool needs_update = false;
    // Unlike stage 2, this does not exclude a hit. A hit that needs an update shows itself through
    // the force_rewalk state, which is tested after the permissions.
    const bool may_update = m_.httu_update_port() != nullptr;
    if (t_.check_permissions(r.permissions, out, false, class_IN, 0, may_update, needs_update))
        return &t_;
    if (t_.state() == ts::force_rewalk) {
        // A hit cannot name the descriptor to update: drop the entry so the next pass walks.
        drop_for_rewalk(e);
        return &t_;
    }
    t_.merge_pbha(r.upper_attributes, r.hwu_enables);
    t_.set_stage1_output_ns(t_.output_attributes().non_secure);
    // Written only after the permission checks passed, so a non-empty stage 1 range proves that
    // stage 1 succeeded.
    out_range = out;
    // A copy, because stage 2 overwrites the transaction's output attributes while its conflict
    // check and the result still need those of stage 1.
    stage1_attributes = t_.output_attributes();
    say_applied(1, *e, before, in, out);
    continue_with = &t_;
    return nullptr;
}


// The fields both transaction traces start with.
struct group_fields_t {
    // The values are taken before the pass starts, so the final trace names the access as it
    // arrived even if its kind was changed on the way.
    uint64_t trans_id;
    uint32_t tbu;
    uint8_t inner, outer, sh, prot;
    uint32_t sid, ssid;
    bool ns;
    uint8_t kind, operation, flow;
    uint64_t address;
};

// Reads the input side of a fresh transaction; called once in each pass, before
// translate_transaction.
group_fields_t group_fields(const v3_transaction_t& t, const translation_request_t& q) {
    const SMMU::memory_attributes_t& a = t.input_attributes();
    const uint64_t tag = t.streamtag();
    group_fields_t g;
    g.trans_id = t.trans_id();
    g.tbu = q.port;
    g.inner = uint8_t(a.inner);
    g.outer = uint8_t(a.outer);
    g.sh = uint8_t(a.shareability);
    g.prot = uint8_t(a.permission & 7);
    g.sid = uint32_t(bits(tag, 55, 24));
    // All ones stands for no SubstreamID, a value that a real 20-bit SubstreamID cannot take.
    g.ssid = ((tag >> 20) & 1) ? 0xFFFFFFFFu : uint32_t(tag & 0xFFFFF);
    g.ns = tag >> 63;
    // "kind" is the access (read, write, far atomic), "operation" what the group is for.
    g.kind = uint8_t(t.access_kind());
    g.operation = uint8_t(t.transaction_type());
    g.flow = uint8_t(q.flow);
    g.address = t.input().addr;
    return g;
}

// Tells the listeners that the group is done. It must run while the transaction is still filled,
// because the output, the state and the VMID are read from it here.
void complete_transaction_group(smmuv3_arch_model_t& model, const v3_transaction_t& t, const group_fields_t& g,
                                bool stalling, uint16_t stag, uint64_t ipa) {
    if (group_completion_listener_if* l = model.group_completion_listener())
        l->transaction_group_completed(g.trans_id, (t.streamtag() >> 63) != 0, g.address & ~uint64_t(0xFFF));
    // Bit 63 marks a debug transaction and the kinds 4 to 6 are the translation questions; both
    // together make this a speculative translation.
    if ((g.trans_id >> 63) && g.operation >= 4 && g.operation <= 6 && model.commentary_wanted())
        model.commentary() << "Transaction is a speculative _translation_." << std::endl;
    if (SMMU::streams_if* streams = model.streams())
        if (streams->debug_stream_active())
            t.print(streams->debug_stream() << "Transaction group completed ") << std::endl;
    smmuv3_arch_model_t::trace_final_transaction_t& s = model.trace_final_transaction();
    if (!s.isActive())
        return;
    const SMMU::memory_attributes_t& o = t.output_attributes();
    const SMMU::tagged_address_range_t& r = t.output();
    // An empty range is reported with size 0; without the test, lo 1 and hi 0 would also yield 0,
    // but other reversed ranges would wrap to huge sizes.
    const uint64_t size = r.hi < r.lo ? 0 : r.hi - r.lo + 1;
    s.fire(g.trans_id, g.tbu, g.inner, g.outer, g.sh, g.prot, g.sid, g.ssid, g.ns, g.kind, g.operation, g.flow,
           g.address, uint8_t(o.inner), uint8_t(o.outer), uint8_t(o.shareability), uint8_t(o.permission & 7),
           t.output_vmid(), r.addr, ipa, size, uint8_t(t.state()), stalling ? uint32_t(stag) : 0xFFFFFFFFu,
           t.mpam() & 0xFFFFFF);
}

// The events that come from translating an address. Only these can stall, and only for these do
// the STE's and the CD's fault settings count.
bool translation_related(uint8_t e) {
    return e == event::F_WALK_EABT || (e >= event::F_TRANSLATION && e <= event::F_PERMISSION) ||
           e == event::F_TLB_CONFLICT;
}

} // namespace

// Decides what becomes of a failed transaction: 4 records no event, 3 records one, 2 stalls
// without a tag, and 0 and 1 are stalls of debug transactions and translation questions. It also
// writes the stall tag and the fault form into the transaction, so it must run before the event is
// used.
int32_t decide_terminated_event(smmuv3_arch_model_t& m, v3_transaction_t& t, uint32_t flow, const uint64_t* ste,
                                const uint64_t* cd) {
    const int32_t kind = t.transaction_type();
    const transaction_state_v3_t state = t.state();
    const bool considered = kind == 0 || (kind >= 4 && kind <= 6) || kind == 8 || (kind >= 10 && kind <= 12) ||
                            kind == 14 || kind == 15 || (kind == 7 && state >= 203 && state <= 207);
    // Other kinds answer through their own result and not through the event queue. An ATS request
    // is considered only in the states 203 to 207, where the request itself was refused.
    if (!considered)
        return 4;
    const bool ns = t.streamtag() >> 63;
    // The stall model is each world's; TERM_MODEL exists in SMMU_IDR0 only and holds for both.
    const uint64_t idr0 = m.registers().get(kSMMU_IDR0);
    const uint32_t stall_model = uint32_t(bits(m.registers().get(ns ? kSMMU_IDR0 : kSMMU_S_IDR0), 25, 24));
    // The stall model 0 allows stalls, 2 forces them, and 1 leaves them out.
    const bool stall_supported = stall_model == 0 || stall_model == 2;
    const uint8_t e = t.event().type();
    const bool tr = translation_related(e);
    // Bit 39 of the second event word says that the fault belongs to stage 2, which makes the
    // STE's fault bits apply and not the CD's.
    const bool s2 = tr && ((t.event().w[1] >> 39) & 1);
    const bool ste_s2s = ste && ((ste[2] >> 57) & 1), ste_s2r = ste && ((ste[2] >> 58) & 1);
    const bool s1stalld = ste && ((ste[1] >> 27) & 1);
    const bool cd_s = cd && ((cd[0] >> 44) & 1), cd_r = cd && ((cd[0] >> 45) & 1), cd_a = cd && ((cd[0] >> 46) & 1);
    const bool debug = t.trans_id() >> 63;
    bool aborts = true, reports = true;
    uint8_t why_abort = 0, why_report = 0;
    if (tr) {
        // Under stall model 0, a stage 1 fault stalls if CD.S is set and STE.S1STALLD is clear,
        // and a stage 2 fault if STE.S2S is set. Under model 2 it stalls whatever those bits say.
        const bool stalls = stall_supported && (stall_model == 2 || (s2 ? ste_s2s : (!s1stalld && cd_s)));
        if (stalls && flow == 0) {
            int32_t decision = 3;
            // These transactions do not wait for software, so they get the fixed tag 0xFAFA and
            // use up no real one.
            if (debug || (kind >= 4 && kind <= 6)) {
                t.set_stall(true, 0xFAFA);
                decision = debug ? 0 : 1;
            } else if (m.stall_inhibited()) {
                // STALL_MAX tags are held: the transaction waits untagged and reports nothing,
                // so its event word carries no stall tag.
                decision = 2;
            } else {
                t.set_stall(true, m.next_stag(t.streamtag()));
            }
            // A stall is no termination: the decision source hears only terminated events.
            return decision;
        }
        // Removes any stall mark before the terminated form is chosen, since the event word is
        // what the caller reads to recognise a stall.
        t.set_stall(false, 0);
        // A stage 2 fault that does not stall is aborted in any case; STE.S2R decides about the
        // event alone.
        if (s2) {
            aborts = true;
            reports = ste_s2r;
            why_report = 4;
            why_abort = 1;
        } else {
            // For stage 1 the abort has three possible reasons, tried in this order: CD.A,
            // TERM_MODEL, and the setting for debug reads. Without one the access is ended without
            // an abort, and the choice is handed to choose_fault_form.
            if (cd_a)
                why_abort = 2;
            else if ((idr0 >> 26) & 1)
                why_abort = 3;
            else if (debug && m.features().treat_debug_read_accesses_as_speculative_accesses)
                why_abort = 13;
            else
                aborts = false;
            reports = cd_r;
            why_report = 5;
        }
        t.choose_fault_form(aborts);
        // Flow 3 overrides what the STE and CD said: the access is aborted and no event is
        // recorded.
        if (flow == 3) {
            if (!is_abort(t.state()))
                t.force_abort();
            reports = false;
            why_report = 18;
        }
    } else if (state == 196) {
        why_report = 8;
        why_abort = 9;
    } else if (state == 216) {
        why_report = 17;
        why_abort = 16;
    } else if (state == 139) {
        reports = false;
        why_report = 6;
        why_abort = 7;
    } else if (e == event::C_BAD_STREAMID) {
        // Bit 1 of the world's CR2 decides whether a bad StreamID is recorded; the abort itself
        // does not depend on it.
        reports = (m.registers().get(ns ? kSMMU_CR2 : kSMMU_S_CR2) >> 1) & 1;
        why_report = reports ? 11 : 12;
        why_abort = 10;
    }
    // Translated accesses suppress the event for these configuration faults, even where the branch
    // above had allowed it.
    if (!tr && flow == 1 && (e == 2 || e == 3 || e == 4 || e == 33 || e == 37)) {
        reports = false;
        why_report = 15;
        why_abort = 14;
    }
    // The source receives the settings and the reasons along with the two decisions. The numbers
    // are for tracing and do not affect the return value.
    if (m.terminated_event_source().isActive())
        m.terminated_event_source().fire(t.trans_id(), ns, stall_supported, tr, s2, ste_s2s, s1stalld, cd_s,
                                         uint8_t(flow), aborts, reports, why_abort, why_report);
    return reports ? 3 : 4;
}

const char* classification_name(int32_t r) {
    switch (r) {
    case 0: return "classifyandsplitstreamidresult_ok";
    case 1: return "classifyandsplitstreamidresult_ok_but_used_reserved_encoding";
    case 2: return "classifyandsplitstreamidresult_c_bad_streamid_as_out_of_range";
    case 4: return "classifyandsplitstreamidresult_c_bad_streamid_as_invalid_l1ste";
    case 5: return "classifyandsplitstreamidresult_c_bad_streamid_as_span_too_big";
    case 6: return "classifyandsplitstreamidresult_c_bad_streamid_as_l2table_too_small";
    default: return "<unknown>";
    }
}

const char* structure_name(structure_kind_t k) {
    switch (k) {
    case structure_l1ste: return "L1STE";
    case structure_ste: return "STE";
    case structure_vms: return "VMS";
    case structure_l1cd: return "L1CD";
    case structure_cd: return "CD";
    }
    return "<unknown>";
}

// Prints according to the form of the record, because the same field can mean different things: a
// table_size of 0 is an overflowing size in the stream-table form and an unfilled record in the CD
// form.
std::ostream& structure_fetch_record_t::print(std::ostream& os) const {
    SMMU::saved_stream_format_t keep(os);
    // Decimal numbers and plain hexadecimal, whatever format the caller's stream holds.
    os.flags(std::ios_base::dec);
    os.fill(' ');
    auto size = [&]() -> std::ostream& { return os << "-sizeof_table:0x" << std::hex << table_size << std::dec; };
    if (form == fetch_form_vms) {
        pv::TransactionAttributes a;
        a.attributeWord = attributes;
        os << "VMS-fetch:" << a << "-";
        return hex16(os << (a.isNonSecure() ? "ns-" : "s-"), address);
    }
    if (form == fetch_form_stream_table) {
        if (!computed)
            return os << "(L1)STE-fetch:<unknown>";
        pv::TransactionAttributes a;
        a.attributeWord = attributes;
        os << (l2_index == -1 ? "STE-fetch:" : "L1STE-fetch:") << a << "-";
        hex16(os << (a.isNonSecure() ? "ns-" : "s-"), address) << "-index:" << index;
        if (l2_index != -1)
            os << "-next_index:" << l2_index;
        if (table_size == 0)
            os << "-sizeof_table:>=2**64";
        else
            size();
        if (mpam != 0)
            print_mpam_fields(mpam, os << "-");
        return os;
    }
    if (table_size == 0)
        return os << "<not-filled-out>";
    SMMU::memory_attributes_t a, p;
    a.from_bus_attributes(attributes);
    p.from_bus_attributes(physical_attributes);
    os << (l2_index == -1 ? "CD-fetch:" : "L1CD-fetch:") << a << "-";
    hex16(os << (a.non_secure ? "ns-" : "s-"), computed_address);
    // The physical part appears only when stage 2 changed the address or the attributes, so a
    // record that was not translated prints one address.
    if (computed_address != address || !(p == a)) {
        os << "-phys:[" << p << "-";
        hex16(os << (p.non_secure ? "ns-" : "s-"), address) << "]";
    }
    os << "-index:" << index;
    if (l2_index != -1)
        os << "-next_index:" << l2_index;
    size();
    // ssid_split doubles as a mark: from_l1cd sets 0 for an invalid L1CD, 255 means a linear
    // table, and 6 or 10 is a real split.
    if (ssid_split == 0)
        return os << "-invalid-as-L1CD.V=0";
    if (ssid_split != 255)
        os << "-ssid-split-bitpos:" << ssid_split;
    if (out_of_range)
        os << "-maybe_F_CD_FETCH_or_C_BAD_SUBSTREAMID";
    if (used_reserved_s1csh)
        os << "-used_reserved_S1CSH";
    if (used_reserved_s1fmt)
        os << "-used_reserved_S1Fmt";
    return os;
}

// Builds the bus word from CR1: inner type in bits 3:0, outer in 7:4, shareability in 9:8,
// privileged in bit 10 and Non-secure in bit 11. Codes 1 for both types and 3 for shareability
// give 0xDBB on a Non-secure stream.
uint32_t table_fetch_attributes(uint64_t cr1, bool non_secure, bool& reserved) {
    const uint32_t ic = uint32_t(bits(cr1, 7, 6)), oc = uint32_t(bits(cr1, 9, 8)), sh = uint32_t(bits(cr1, 11, 10));
    // Reserved codes are only noted. The lookup tables still give them a meaning, and the caller
    // decides what to make of the flag.
    reserved = ic == 3 || oc == 3 || sh == 1;
    uint32_t share = kShareOfCode[sh];
    // Normal non-cacheable structures are outer shareable.
    if (kTypeOfCode[ic] == 3 && kTypeOfCode[oc] == 3)
        share = 2;
    return kTypeOfCode[ic] | (kTypeOfCode[oc] << 4) | (share << 8) | (1u << 10) | (non_secure ? 1u << 11 : 0);
}

// Turns the registers and a StreamID into the address of the first descriptor to read, either the
// STE itself or a level-1 descriptor. The attributes are filled in even when the StreamID is
// refused; the address is not.
int32_t from_stream_table(uint32_t sid, bool non_secure, const stream_table_registers_t& r, uint64_t mask,
                           uint64_t relative_base, structure_fetch_record_t& out) {
    const uint64_t sidsize = bits(r.idr1, 5, 0);
    const uint64_t log2size = bits(r.strtab_base_cfg, 5, 0);
    bool reserved = false;
    out.attributes = table_fetch_attributes(r.cr1, non_secure, reserved);
    // A cacheable read allocates as SMMU_(S_)STRTAB_BASE.RA says.
    const uint32_t ra = uint32_t((r.strtab_base >> 62) & 1);
    // The two upper bits of each half are clear for the non-cacheable type, which has no hint to
    // set. For a cacheable half of 11 (1011), an RA of 1 sets bit 2 and gives 15.
    if (out.attributes & 0xC)
        out.attributes = (out.attributes & ~0x4u) | (ra << 2);
    if (out.attributes & 0xC0)
        out.attributes = (out.attributes & ~0x40u) | (ra << 6);
    out.attributes_reserved = reserved;
    // Sizes of 32 or more cannot exclude a 32-bit StreamID, so they are passed over, which also
    // keeps large shift counts out. With LOG2SIZE 8, StreamID 0x100 is out of range.
    if (((uint64_t(sid) >> sidsize) != 0 && sidsize < 32) || (log2size < 32 && (uint64_t(sid) >> log2size) != 0))
        return classification::out_of_range;
    const uint64_t base = (r.strtab_base & 0x000FFFFFFFFFFFC0ull) + relative_base;
    const uint32_t fmt = uint32_t(bits(r.strtab_base_cfg, 17, 16));
    out.form = fetch_form_stream_table;
    // Format 1 is the two-level table. All others are read as linear, and the formats 2 and 3 are
    // reported as reserved encodings.
    if (fmt != 1) {
        out.computed = true;
        // 64 shifted by 58 is 2^64 and no longer fits, so such sizes are stored as 0. align_down
        // then yields a base of 0, in keeping with a table that covers the whole space.
        out.table_size = log2size > 57 ? 0 : uint64_t(64) << log2size;
        out.index = sid;
        out.l2_index = -1;
        out.split = 255;
        const uint64_t a = out.table_size < 64 ? 64 : out.table_size;
        // The base is aligned to the table's size before the index is added. With LOG2SIZE 8 the
        // table is 0x4000 bytes, a base of 0x80001000 becomes 0x80000000, and StreamID 5 is read
        // at 0x80000140.
        out.address = (align_down(base, out.table_size ? a : 0) + 64 * uint64_t(sid)) & mask;
        return (fmt >= 2 || reserved) ? classification::ok_but_used_reserved_encoding : classification::ok;
    }
    uint32_t split = uint32_t(bits(r.strtab_base_cfg, 10, 6));
    // A split outside 6, 8 and 10 is treated as 6, so the shifts below work with a known value.
    if (split != 6 && split != 8 && split != 10)
        split = 6;
    out.split = split;
    // The level-1 table has one 8-byte descriptor for each level-2 table: LOG2SIZE 16 and split 8
    // give 8 << 8, or 0x800 bytes. A table smaller than one split still has a single descriptor.
    out.table_size = log2size < split ? 8 : uint64_t(8) << (log2size - split);
    out.index = sid >> split;
    // StreamID 0x1234 with split 8 uses descriptor 0x12 and then entry 0x34 in the table it points
    // to.
    out.l2_index = sid & ((uint32_t(1) << split) - 1);
    // Ensures that the descriptor lies inside the table even where the size tests above let the
    // StreamID pass.
    if (uint64_t(out.index) * 8 >= out.table_size)
        return classification::out_of_range;
    out.computed = true;
    // The alignment is at least 64 bytes although the table itself can be as small as 8.
    out.address = (align_down(base, out.table_size < 64 ? 64 : out.table_size) + 8 * uint64_t(out.index)) & mask;
    return reserved ? classification::ok_but_used_reserved_encoding : classification::ok;
}

// Span n means 2^(n-1) entries: with split 8, span 9 is the full 256 and span 10 is too big. An
// index beyond a shorter table is refused, and these checks come before any field of second is
// written.
int32_t from_l1std(const structure_fetch_record_t& first, uint64_t d, uint64_t mask, structure_fetch_record_t& second) {
    const uint32_t span = uint32_t(bits(d, 4, 0));
    if (span == 0)
        return classification::invalid_l1ste;
    if (span - 1 > first.split)
        return classification::span_too_big;
    const uint64_t entries = uint64_t(1) << (span - 1);
    if (uint64_t(first.l2_index) >= entries)
        return classification::l2table_too_small;
    second.form = fetch_form_stream_table;
    second.computed = true;
    second.table_size = 64 * entries;
    second.index = first.l2_index;
    second.l2_index = -1;
    second.split = first.split;
    // The table pointer is aligned to the table's own size and the result is cut to the output
    // size.
    second.address = (align_down(d & 0x000FFFFFFFFFFFC0ull, second.table_size) + 64 * uint64_t(first.l2_index)) & mask;
    return classification::ok;
}

SMMU::full_attr_t structure_cacheability_to_full_attr(uint32_t field) {
    return SMMU::walk_cacheability_to_full_attr(field & 3);
}

ACE::adomain_t structure_sh_to_domain(uint32_t field) { return ACE::adomain_t(kShareOfCode[field & 3]); }

SMMU::memory_attributes_t structure_fetch_attributes(bool non_secure, uint32_t cir, uint32_t cor, uint32_t csh) {
    // The CD tables of a stream are read in the stream's own world, as a privileged data read
    // of the walker's memory types; Device and Normal non-cacheable reads are outer shareable.
    SMMU::memory_attributes_t m;
    m.inner = structure_cacheability_to_full_attr(cir);
    m.outer = structure_cacheability_to_full_attr(cor);
    m.shareability = structure_sh_to_domain(csh);
    if (!(m.inner & 0x90) || (SMMU::is_normal_non_cacheable(m.inner) && SMMU::is_normal_non_cacheable(m.outer)))
        m.shareability = ACE::OuterShareable;
    m.non_secure = non_secure;
    m.hints = 0;
    m.permission = SMMU::memory_attributes_t::kPermissionValid | 1;
    return m;
}

// Locates the CD or L1CD for a SubstreamID from the STE. The address is computed in full and
// compared with the mask before it is cut, so out_of_range remembers what the cut address no
// longer shows.
void structure_fetch_record_t::from_ste(const uint64_t (&ste)[8], uint32_t s1cdmax, uint32_t ssid, uint64_t mask,
                                        bool non_secure, structure_fetch_record_t& out) {
    const uint32_t s1fmt = uint32_t(bits(ste[0], 5, 4));
    const uint64_t ptr = ste[0] & 0x000FFFFFFFFFFFC0ull;
    const uint32_t ic = uint32_t(bits(ste[1], 3, 2)), oc = uint32_t(bits(ste[1], 5, 4)), sh = uint32_t(bits(ste[1], 7, 6));
    const SMMU::memory_attributes_t m = structure_fetch_attributes(non_secure, ic, oc, sh);
    uint32_t word = 0;
    SMMU::combine_memory_attribute_flags(m, word, true);
    // Both start equal. Stage 2 of a nested stream later changes physical_attributes alone.
    out.attributes = out.physical_attributes = word;
    out.form = fetch_form_cd;
    out.used_reserved_s1csh = sh == 1;
    out.used_reserved_s1fmt = s1fmt == 3;
    out.impdef_output = uint32_t(bits(ste[1], 55, 52));
    out.mpam = uint32_t(bits(ste[5], 7, 0) << 16) | uint32_t(bits(ste[4], 31, 16));
    // The formats 1 and 2 are two-level tables with splits of 6 and 10, but only if S1CDMax is not
    // 0; a single CD is always reached directly. The reserved format 3 is read as linear.
    if ((s1fmt == 1 || s1fmt == 2) && s1cdmax != 0) {
        const uint32_t split = s1fmt == 1 ? 6 : 10;
        out.split = split;
        out.ssid_split = split;
        out.index = ssid >> split;
        out.l2_index = ssid & ((uint32_t(1) << split) - 1);
        // With S1CDMax 12 and split 6 the level-1 table has 64 descriptors, 512 bytes. SubstreamID
        // 0x85 then uses descriptor 2 and CD 5.
        out.table_size = s1cdmax < split ? 8 : uint64_t(8) << (s1cdmax - split);
        const uint64_t a = align_down(ptr, out.table_size < 8 ? 8 : out.table_size) + 8 * uint64_t(out.index);
        out.out_of_range = a > mask;
        out.address = out.computed_address = a & mask;
        return;
    }
    out.split = 255;
    out.ssid_split = 255;
    out.index = ssid;
    out.l2_index = -1;
    // One 64-byte CD for each SubstreamID, so an S1CDMax of 0 gives a table of exactly one.
    out.table_size = uint64_t(64) << s1cdmax;
    const uint64_t a = align_down(ptr, out.table_size) + 64 * uint64_t(ssid);
    out.out_of_range = a > mask;
    out.address = out.computed_address = a & mask;
}

bool structure_fetch_record_t::from_l1cd(const structure_fetch_record_t& l1, uint64_t l1cd, uint64_t mask,
                                         structure_fetch_record_t& out) {
    out = l1;
    // Goes back to the STE's attributes, because l1 may have been through stage 2 and then carries
    // those of the L1CD's page.
    out.physical_attributes = l1.attributes;
    // The split fixes the size of the leaf table: 4 KiB for 6 and 64 KiB for 10.
    out.table_size = uint64_t(64) << l1.split;
    out.index = l1.l2_index;
    out.l2_index = -1;
    out.split = 255;
    // An invalid L1CD still names where its table would lie, and prints so.
    const uint64_t ptr = l1cd & 0x000FFFFFFFFFF000ull;
    const uint64_t a = align_down(ptr, out.table_size) + 64 * uint64_t(l1.l2_index);
    out.out_of_range = a > mask;
    out.address = out.computed_address = a & mask;
    // out_of_range is withdrawn since the pointer of an invalid descriptor means nothing, and the
    // 0 in ssid_split makes the printout say why.
    if (!(l1cd & 1)) {
        out.ssid_split = 0;
        out.out_of_range = false;
        return false;
    }
    return true;
}

// The common read of all five structures. On success words holds the data with the unsupported
// pointer bits removed; on failure it is left alone, the fault is in the transaction, and false is
// returned. count may be 8 at most, the size of the local buffer.
bool fetch_structure(smmuv3_arch_model_t& model, v3_transaction_t& t, structure_kind_t kind,
                     const structure_fetch_record_t& record, uint64_t* words, uint32_t count) {
    const uint64_t trans_id = t.trans_id();
    // Whether somebody listens is asked for each line: the read may wait while listeners come.
    if (model.commentary_wanted()) {
        SMMU::print_trans_id(trans_id, model.commentary()) << ": Starting fetch for " << structure_name(kind)
                                                           << " using ";
        record.print(model.commentary()) << std::endl;
    }
    // The transaction keeps the description of each stream-table and context-descriptor read for
    // its printout: a level-1 read first, then the entry it leads to.
    if (kind != structure_vms) {
        const bool is_cd = kind == structure_l1cd || kind == structure_cd;
        fetch_description_t* slots = is_cd ? t.cd_fetch_info_ : t.ste_fetch_info_;
        const bool level1 = kind == structure_l1ste || kind == structure_l1cd;
        // The second slot is used for an entry whose level-1 read has just been noted in the
        // first. Without such a read, because the table is linear or the level-1 descriptor was
        // cached, the entry takes the first slot.
        fetch_description_t& slot = !level1 && slots[0].present && slots[0].has_next_index() ? slots[1] : slots[0];
        slot.present = true;
        slot.record = record;
    }
    pv::TransactionAttributes a;
    // CD reads use the attributes after stage 2, which equal the STE's own when there is no stage
    // 2. The other forms have no second set.
    a.attributeWord = record.form == fetch_form_cd ? record.physical_attributes : record.attributes;
    poison_annotations_t poison;
    uint8_t data[64] = {};
    const uint32_t bytes = 8 * count;
    const structure_access_tag_t tag = record.access_tag(trans_id, t.streamtag());
    // Each structure read carries its fetch record's implementation-defined output attribute.
    const bool ok =
        model.read_table_walk_data(tag, a, record.address, data, bytes, record.mpam, poison, &record.impdef_output)
            .isOK();
    read_annotations_t annotation;
    annotation.poisoned = poison.beats;
    annotation.first = poison.group == 0xFFFFFFFFu ? -1 : int32_t(poison.group);
    annotation.second = poison.record == 0xFFFFFFFFu ? -1 : int32_t(poison.record);
    // Poisoned data counts as a failed read even when the bus reported success.
    if (ok && !poison.beats) {
        std::memcpy(words, data, bytes);
        // Done before the words are shown or returned, so the commentary, the cache entries and
        // the legality checks see the same values.
        clean_up_pointers(model, kind, words);
        if (model.commentary_wanted()) {
            std::ostream& os = SMMU::print_trans_id(trans_id, model.commentary()) << ": Fetch produced ";
            // The printers of whole structures expect eight words, whereas a level-1 read provides
            // one, so the data is copied into a zeroed array first.
            uint64_t eight[8] = {};
            std::memcpy(eight, words, bytes);
            switch (kind) {
            case structure_ste: print_STE(eight, os); break;
            case structure_l1ste: describe_L1STE(words[0], os); break;
            case structure_l1cd: describe_L1CD(words[0], os); break;
            case structure_cd: describe_CD(eight, os); break;
            case structure_vms: print_VMS(eight, os); break;
            }
            os << std::endl;
        }
        return true;
    }
    const bool is_cd = kind == structure_l1cd || kind == structure_cd;
    if (model.commentary_wanted()) {
        std::ostream& os = SMMU::print_trans_id(trans_id, model.commentary())
                           << ": Fetch for " << structure_name(kind) << " using:-\n     ";
        record.print(os) << "\nproduced an external abort, the transaction will be aborted and\nan "
                         << (kind == structure_vms ? "F_VMS_FETCH" : is_cd ? "F_CD_FETCH" : "F_STE_FETCH")
                         << " recorded if possible.";
        if (poison.beats)
            print_annotations(os << "\nAnnotations: ", annotation);
        os << std::endl;
    }
    // Recorded with the address actually read, before the fault is raised with the address rounded
    // down to 8 bytes.
    if (poison.beats)
        t.record_poison(kind, annotation, record.address);
    fetch_description_t d;
    d.present = true;
    d.record = record;
    d.record.address &= ~uint64_t(7);
    // Each family of structures has its own event, so an error on an L1CD is reported like one on
    // a CD, and likewise for the L1STE.
    if (kind == structure_vms)
        t.vms_fetch_fault(d);
    else if (is_cd)
        t.cd_fetch_fault(d);
    else
        t.ste_fetch_fault(d);
    return false;
}

// Accepts either level: the record's l2_index tells whether one word or eight are read. The
// returned transaction signals failure, and null signals success.
v3_transaction_t* fetch_STE(smmuv3_arch_model_t& model, v3_transaction_t& transaction, template_ste_t& ste,
                            const ste_fetch_descriptor_t& descriptor) {
    // A level-1 descriptor is one word of the table, an entry the whole 64 bytes.
    const structure_kind_t kind = descriptor.l2_index != -1 ? structure_l1ste : structure_ste;
    return fetch_structure(model, transaction, kind, descriptor, ste, kind == structure_ste ? 8 : 1) ? nullptr
                                                                                                    : &transaction;
}

v3_transaction_t* fetch_l1ste(smmuv3_arch_model_t& model, v3_transaction_t& transaction, uint64_t& descriptor,
                              const ste_fetch_t& fetch) {
    return fetch_structure(model, transaction, structure_l1ste, fetch, &descriptor, 1) ? nullptr : &transaction;
}

v3_transaction_t* fetch_l1cd(smmuv3_arch_model_t& model, v3_transaction_t& transaction, uint64_t& descriptor,
                             const cd_fetch_t& fetch) {
    return fetch_structure(model, transaction, structure_l1cd, fetch, &descriptor, 1) ? nullptr : &transaction;
}

namespace {
void override_output_attributes(smmuv3_arch_model_t& model, v3_transaction_t& t, const attribute_override_fields_t& f) {
    // The memory types may be changed only if the hardware says so in bit 27 of SMMU_IDR1, the
    // port is not listed as an exception, and the access is not already translated.
    const bool types = ((model.registers().get(kSMMU_IDR1) >> 27) & 1) && !model.port_in_set(1, uint32_t(t.port())) &&
                       t.ats_kind() != 1;
    apply_attribute_overrides(t.mutable_output_attributes(), f, t.transaction_type(), t.access_kind(),
                              ((t.streamtag() >> 63) & 1) != 0, model.attribute_overrides_implemented(), types,
                              model.registers().features().imp_def_alloccfg == 0);
}
} // namespace

void apply_gbpa_attributes(smmuv3_arch_model_t& model, v3_transaction_t& transaction, uint64_t gbpa_register,
                           uint32_t nscfg) {
    attribute_override_fields_t f = gbpa_override_fields(gbpa_register);
    // The security choice in the register is replaced by the caller's, which has already been
    // forced to Non-secure for a Non-secure stream.
    f.nscfg = nscfg;
    override_output_attributes(model, transaction, f);
}

void apply_ste_attribute_overrides(smmuv3_arch_model_t& model, v3_transaction_t& transaction, const uint64_t* ste,
                                   uint32_t nscfg) {
    attribute_override_fields_t f = ste_override_fields(ste[1]);
    f.nscfg = nscfg;
    override_output_attributes(model, transaction, f);
}

attribute_override_fields_t gbpa_override_fields(uint64_t g) {
    // The order follows the members of the structure: type switch, memory type, allocation,
    // shareability, security, privilege, instruction. ste_override_fields must list them in the
    // same order from its own bit positions.
    return {uint32_t(bits(g, 4, 4)),   uint32_t(bits(g, 3, 0)),   uint32_t(bits(g, 11, 8)), uint32_t(bits(g, 13, 12)),
            uint32_t(bits(g, 15, 14)), uint32_t(bits(g, 17, 16)), uint32_t(bits(g, 19, 18))};
}
attribute_override_fields_t ste_override_fields(uint64_t w1) {
    return {uint32_t(bits(w1, 36, 36)), uint32_t(bits(w1, 35, 32)), uint32_t(bits(w1, 40, 37)),
            uint32_t(bits(w1, 45, 44)), uint32_t(bits(w1, 47, 46)), uint32_t(bits(w1, 49, 48)),
            uint32_t(bits(w1, 51, 50))};
}

// Applies the overrides in a fixed order: security and permissions, then types, then the
// corrections that depend on the final type. The two flags for permissions and types work
// independently of each other.
void apply_attribute_overrides(SMMU::memory_attributes_t& a, const attribute_override_fields_t& f, int32_t kind,
                               int32_t access, bool non_secure_stream, bool perms_override, bool types_override,
                               bool alloc_override) {
    const bool eligible = kind == 0 || (kind >= 4 && kind <= 7) || (kind >= 10 && kind <= 15);
    if (eligible && perms_override) {
        // In these two-bit fields 2 and 3 force a value, while 0 and 1 leave what the access
        // brought.
        if (f.nscfg == 2)
            a.non_secure = 0;
        else if (f.nscfg == 3)
            a.non_secure = 1;
        // An ATS request keeps the permissions that it asks about; only its security bit can be
        // overridden.
        if (kind != 7) {
            if (f.privcfg == 2)
                a.permission &= uint8_t(~1u);
            else if (f.privcfg == 3)
                a.permission |= 1;
            // Bit 2 marks an instruction fetch, which only a read can be, so for other accesses it
            // is cleared and INSTCFG is ignored.
            if (access == access_kind::read) {
                if (f.instcfg == 2)
                    a.permission &= uint8_t(~4u);
                else if (f.instcfg == 3)
                    a.permission |= 4;
            } else {
                a.permission &= uint8_t(~4u);
            }
        }
    }
    // Repeated outside the eligibility test, so that a write or an atomic loses the instruction
    // bit for every kind.
    if (access == access_kind::write || access == access_kind::far_atomic)
        a.permission &= uint8_t(~4u);
    // Comes after the override and wins over it: a Non-secure stream cannot produce a Secure
    // output.
    if (non_secure_stream)
        a.non_secure = 1;
    if (eligible && types_override) {
        if (f.mtcfg == 1)
            a.override_memory_type(f.memattr);
        // Bit 3 of ALLOCCFG switches the override on; the three lower bits are the hints
        // themselves.
        if (alloc_override && (f.alloccfg & 8))
            a.override_allocation_hints(f.alloccfg & 4, f.alloccfg & 2, f.alloccfg & 1);
        // The value 1 has no branch and keeps the incoming shareability.
        if (f.shcfg == 0)
            a.shareability = ACE::NonShareable;
        else if (f.shcfg == 2)
            a.shareability = ACE::OuterShareable;
        else if (f.shcfg == 3)
            a.shareability = ACE::InnerShareable;
    }
    for (SMMU::full_attr_t* c : {&a.inner, &a.outer})
        if ((*c & 0x96) == 0x90 && (*c & 0xF6) == 0x90)
            *c = SMMU::full_attr_t(*c & ~0x08u);
    // Runs last because an override may just have turned the type into Device or Normal
    // non-cacheable, and both must go out as outer shareable whatever SHCFG said.
    if (!((a.inner & 0x80) || (a.inner & 0x10)) || ((a.inner & 0x96) == 0x10 && (a.outer & 0x96) == 0x10))
        a.shareability = ACE::OuterShareable;
}

// A Non-secure StreamID 5 without a SubstreamID gives 0x8000000005100000: bit 63, 5 from bit 24
// on, and bit 20 as the mark for none. A negative or more than 20-bit SubstreamID counts as none.
uint64_t make_streamtag(bool non_secure, uint32_t sid, int64_t ssid) {
    uint64_t t = (non_secure ? uint64_t(1) << 63 : 0) | (uint64_t(sid) << 24);
    if (ssid < 0 || ssid > 0xFFFFF)
        return t | 0x100000;
    return t | uint64_t(ssid);
}

// How often a failed hardware table update may restart one group.
constexpr uint32_t kMaxHttuRestarts = 16;
// The key an untagged (inhibited) stall waits under in the stall manager.
constexpr uint16_t kUntaggedStall = 0xFAFA;

// The last adjustment of an outgoing attribute word: the ports listed for it turn a Normal output
// of an incoming access that is not write-back on both sides into Normal non-cacheable.
uint32_t apply_output_attribute_fixups(const smmuv3_arch_model_t& model, const v3_transaction_t& t, uint32_t word) {
    // Tests one side of the incoming access; both sides must be write-back to escape the change.
    auto write_back = [](SMMU::full_attr_t c) { return (c & 0x97) == 0x91; };
    const SMMU::memory_attributes_t& in = t.input_attributes();
    // An inner type above 1 is Normal, and Device outputs are left alone. The mask removes types,
    // shareability and some attribute bits but keeps privilege, security and instruction: 0xDBB
    // becomes 0xE33.
    if (model.port_in_set(2, uint32_t(t.port())) && !(write_back(in.inner) && write_back(in.outer)) && (word & 0xF) > 1)
        word = (word & 0xFFFE1C00u) | 0x233u;
    return word;
}

// The attribute word a translated access leaves with: the output attributes written into the
// request's word (cache maintenance keeps its types and takes only the shareability and the
// privileged, instruction and Non-secure bits), no ATS-translated marks, and the ports listed
// for it turn a Normal output of a not write-back incoming access into Normal non-cacheable.
uint32_t outgoing_attribute_word(const smmuv3_arch_model_t& model, const v3_transaction_t& t, uint32_t word,
                                 bool is_read) {
    const SMMU::memory_attributes_t& o = t.output_attributes();
    const int32_t kind = t.transaction_type();
    if (kind == 14 || kind == 15) {
        // Takes out just the four fields that are set again below, so the memory types of the
        // maintenance operation survive.
        uint32_t keep = word & ~((3u << 8) | (1u << 10) | (1u << 11) | (1u << 12));
        keep |= (uint32_t(o.shareability) & 3) << 8;
        keep |= (o.permission & 1) ? (1u << 10) : 0;
        keep |= (o.permission & 4) ? (1u << 12) : 0;
        keep |= o.non_secure ? (1u << 11) : 0;
        word = keep;
    } else {
        SMMU::combine_memory_attribute_flags(o, word, is_read);
    }
    // Clears the two flow marks, bits 21 and 24, on both paths, so that the outgoing access does
    // not claim to be already translated.
    word &= ~((1u << 21) | (1u << 24));
    return apply_output_attribute_fixups(model, t, word);
}

translation_result_t translate_transaction_group(smmuv3_arch_model_t& model, const translation_request_t& group,
                                                 uint64_t address, uint32_t bytes) {
    translation_request_t q = group;
    q.address = address;
    q.bytes = bytes;
    return translate_transaction_group(model, q);
}

// The entry point for one group. It sorts out requests that need no translation, runs the passes
// inside run_operation so that a reset can abandon them, and copies the outcome into the result. A
// status of 0 is success, -2 a no-operation, 1 a fault, 2 an abort and 3 a reset; -1 is given for
// a request that is not processed.
translation_result_t translate_transaction_group(smmuv3_arch_model_t& model, const translation_request_t& request) {
    translation_result_t out;
    if (!model.is_usable()) {
        out.status = -1;
        out.state = ts::model_unusable;
        return out;
    }
    translation_request_t q = request;
    if (q.prefetch_only && q.operation_class == 0) {
        // The implementation chooses what happens to a pure prefetch: 0 refuses it, 1 treats it as
        // a debug look, and other values translate it like any access.
        const uint32_t choice = model.registers().features().prefetch_only_requests;
        if (choice == 0) {
            if (q.request) q.request->setResult(pv::Tx_Result(pv::Tx_Result::WONTPREFETCH));
            out.status = -1;
            return out;
        }
        // Looked at as a debugger would: nothing recorded, nothing faulted.
        if (choice == 1) {
            q.debug = true;
            q.attributes |= 1u << 18;
        }
    }
    if (q.operation_class == 1) {
        out.status = 1;
        return out;
    }
    // These leave before an ID is drawn or a transaction is built, so neither the traces nor the
    // counters see them.
    if (q.operation_class >= 3) {
        // Messages routed by other means than their address pass untranslated.
        out.status = (q.attributes >> 22) & 1 ? 0 : -1;
        out.output_address = q.address;
        return out;
    }
    if (q.operation_class == 2)
        q.access = access_kind::far_atomic;
    const bool finished = model.run_operation([&] {
        // The caller's ID is used when it gave one. Otherwise debug and ordinary groups draw from
        // separate sequences.
        const uint64_t trans_id = q.trans_id != -1 ? uint64_t(q.trans_id)
                                  : q.debug       ? model.next_debug_trans_id()
                                                  : model.next_trans_id();
        uint32_t attributes = q.attributes;
        // Device and Normal non-cacheable accesses go out outer shareable.
        const uint32_t inner = attributes & 0xF, outer = (attributes >> 4) & 0xF;
        // Cache maintenance is exempt from the shareability rule on the next line; its types are
        // set to write-back further down.
        const bool cmo = (attributes >> 19) & 1;
        if (!cmo && (outer <= 1 || ((inner == 2 || inner == 3) && (outer == 2 || outer == 3))))
            attributes = (attributes & ~0x300u) | 0x200u;
        // Ports listed for it drop PnU and InD from groups without a SubstreamID.
        if (((make_streamtag(q.non_secure, q.stream_id, q.substream_id) >> 20) & 1) && model.port_in_set(0, q.port))
            attributes &= ~((1u << 10) | (1u << 12));
        // A PCIe translated access is a Non-secure data access without a SubstreamID; cache
        // maintenance is translated as write-back memory.
        int64_t substream_id = q.substream_id;
        // Bit 21 without bit 24 marks a PCIe translated access. The SubstreamID is dropped here,
        // before the stream tag is made from it.
        if (((attributes >> 21) & 1) && !((attributes >> 24) & 1)) {
            attributes = (attributes & ~((1u << 10) | (1u << 12))) | (1u << 11);
            substream_id = -1;
        }
        if (cmo)
            attributes |= 0xFF;
        attributes &= ~(1u << 22);
        // An explicit kind wins, including 0 when kind_given says that it was meant. Otherwise
        // cache maintenance becomes kind 14 and the rest kind 0.
        int32_t kind = q.kind != 0 || q.kind_given ? q.kind : cmo ? 14 : 0;
        if (own_access_hook_if* hook = model.own_access_hook()) {
            // The hook sees a copy, and only its changes to the two flow bits are taken over;
            // whatever else it writes into the word is discarded.
            constexpr uint32_t kFlowBits = (1u << 21) | (1u << 24);
            uint32_t seen = attributes;
            hook->incoming_transaction(trans_id, q.hook_value, kind, seen);
            attributes = (attributes & ~kFlowBits) | (seen & kFlowBits);
        }
        const uint64_t streamtag = make_streamtag(q.non_secure, q.stream_id, substream_id);
        // The last byte of the request. A length of 0 is treated as a single address, which avoids
        // wrapping below the start.
        const uint64_t last = q.bytes ? q.address + q.bytes - 1 : q.address;
        // The transaction keeps a pointer to this record and fills it, so it is declared outside
        // the loop and read after the transaction is gone.
        v3_result_record_t record;
        record.ats_request = q.ats;
        record.index = q.atos_interface;
        hazard_set hazards;
        int32_t final_kind = kind;
        // The group's reads tell their poison once the group is translated, after its name.
        std::vector<smmuv3_arch_model_t::consumed_poison_t> poisoned;
        // Restores the previous list of deferred poison reports when the lambda is left, by return
        // or by a reset, so the model does not keep a pointer to a dead local.
        struct deferral_t {
            smmuv3_arch_model_t& m;
            std::vector<smmuv3_arch_model_t::consumed_poison_t>* before;
            ~deferral_t() { m.defer_consumed_poison(before); }
        } deferral{model, model.defer_consumed_poison(&poisoned)};
        // Empties the list after telling, so a restarted pass reports only the poison that it met
        // itself.
        auto report_poison = [&](const v3_transaction_t& t) {
            if (poisoned.empty()) return;
            if (poison_listener_if* l = model.poison_listener()) {
                if (model.commentary_wanted())
                    t.print(model.commentary() << "Dealing with RAS error encountered by : ") << std::endl;
                for (const smmuv3_arch_model_t::consumed_poison_t& c : poisoned)
                    l->consumed_poison_of(c.trans_id, c.tag_kind, c.non_secure, c.address, c.poison);
            }
            poisoned.clear();
        };
        // Each round is a complete new pass with a new transaction and a new translation_t. It
        // ends with a break, or with continue when a descriptor update failed.
        for (uint32_t restarts = 0;; ++restarts) {
            // What the counter groups want counted for this transaction: nothing for a debug group.
            pmu_sink_if* sink = model.pmu_sink();
            const uint64_t pmu_events =
                (trans_id >> 63) || !sink ? 0 : sink->pending_pmu_events(q.non_secure, q.port);
            // The range is rounded out to whole pages while the exact address is kept beside it.
            // An access of 0x100 bytes at 0x1234 ends at 0x1333 and gives the range
            // 0x1000..0x1FFF.
            v3_transaction_t t(&model, trans_id, q.access, int32_t(q.port), attributes,
                               {q.address & ~uint64_t(0xFFF), last | 0xFFF, q.address}, streamtag, &record, kind,
                               pmu_events);
            // The condition list keeps its capacity from group to group.
            thread_local std::vector<SMMU::conditions_t::group_t*> spare;
            // The buffer is lent to the transaction here and taken back after clear, both at a
            // restart and at the end. The two swaps have to stay paired.
            t.swap_storage(spare);
            const group_fields_t g = group_fields(t, q);
            if (model.trace_initial_transaction().isActive())
                model.trace_initial_transaction().fire(g.trans_id, g.tbu, g.inner, g.outer, g.sh, g.prot, g.sid,
                                                        g.ssid, g.ns, g.kind, g.operation, g.flow, g.address);
            if (SMMU::streams_if* streams = model.streams())
                if (streams->info_stream_active())
                    t.print(streams->info_stream() << "New transaction group ") << std::endl;
            translation_t path(model, t, q, trans_id, streamtag, hazards);
            path.translate_transaction();
            path.finish_translation_in_oas();
            httu_update_if* httu = model.httu_update_port();
            // A pass that asked for another walk counts as failed, yet its updates have to be
            // applied, so it is admitted by name.
            const bool rewalk = t.state() == ts::force_rewalk;
            // True from the call means that an update did not succeed, and the translation just
            // found cannot be used.
            if (httu && (rewalk || !is_failed(t.state())) && httu->apply_httu_after_walk(t)) {
                const uint64_t failed_update = httu->failed_update_address();
                // The limit of 16 restarts allows 17 passes. After the last of them the group is
                // ended with a walk fault, so it cannot loop without end.
                if (restarts < kMaxHttuRestarts) {
                    if (model.commentary_wanted())
                        model.commentary() << "Restarting the entire transaction because HTTU update failed.\n"
                                           << "In principle, we might have been able to restart at a later position\n"
                                           << "in the transaction flow, but it is simpler to simply start all over\n"
                                           << "again as HTTU updates are rare and the chances of colliding with a\n"
                                           << "simultaneous update is small." << std::endl;
                    report_poison(t);
                    t.clear();
                    t.swap_storage(spare);
                    // The hazards of the abandoned pass are let go before the next one attaches
                    // its own.
                    hazard_set_release_all(hazards);
                    // A new record, with the two fields that the request itself determines filled
                    // in again; nothing of the abandoned pass remains in it.
                    record = v3_result_record_t();
                    record.ats_request = q.ats;
                    record.index = q.atos_interface;
                    continue;
                }
                // A descriptor that never takes its update must not hold the group for ever.
                SMMU::streams_if* streams = model.streams();
                if (streams && streams->warning_stream_active())
                    SMMU::print_trans_id(trans_id, streams->warning_stream())
                        << ": the hardware update of the descriptor at 0x" << std::hex << failed_update << std::dec
                        << " failed " << (restarts + 1) << " times; the transaction ends with F_WALK_EABT."
                        << std::endl;
                t.update_walk_external_abort(failed_update, read_annotations_t());
            }
            report_poison(t);
            // The following copies are taken while the path and the transaction still exist, for
            // both end inside the loop.
            out.vatos_denied = path.vatos_denied;
            out.tlb_miss = path.tlb_missed;
            out.walk_counts = t.walk_access_counts();
            out.config_miss = path.config_missed;
            {
                v3_register_file_t& regs = model.registers();
                describe_outcome(t, path.stage1_aset(), regs.get(q.non_secure ? kSMMU_CR2 : kSMMU_S_CR2) & 1,
                                 (regs.get(kSMMU_S_CR0) >> 5) & 1, (regs.get(kSMMU_S_IDR1) >> 29) & 1, record);
            }
            // Only a failure with an event needs a decision. Other outcomes keep the defaults of
            // the result.
            if (is_failed(t.state()) && t.event_raised()) {
                out.decision = decide_terminated_event(model, t, q.flow, path.ste(), path.cd());
                // Bit 31 of the second event word marks a stall, and its low 16 bits hold the tag.
                // A decision of 3 without the bit is a plain recorded event.
                if (out.decision == 3 && ((t.event().w[1] >> 31) & 1)) {
                    out.stalled = true;
                    out.stag = uint16_t(t.event().w[1]);
                } else if (out.decision == 2) {
                    out.stalled = true;  // untagged: the stall manager keys it apart
                    out.stag = kUntaggedStall;
                }
                // The decisions 0, 1 and 3 leave an event. An untagged stall (2) and a suppressed
                // event (4) do not.
                out.event_recorded = out.decision == 3 || out.decision <= 1;
                out.transfault = t.forced_abort();
            }
            // An untagged stall is passed as not stalling, so the trace shows no tag for it.
            complete_transaction_group(model, t, g, out.stalled && out.decision != 2, out.stag, path.ipa());
            out.output_attributes = t.output_attributes();
            out.hwattr = t.pbha();
            out.stage1_pbha = t.stage1_entry_pbha();
            out.stage2_pbha = t.stage2_entry_pbha();
            // A pass that ended before its STE leaves these fields at their defaults.
            if (const uint64_t* ste = path.ste()) {
                out.ste_impdef1 = uint32_t(ste[1] >> 52);
                out.ste_config = int32_t((ste[0] >> 1) & 7);
                out.privcfg = uint8_t((ste[1] >> 48) & 3);
                out.instcfg = uint8_t((ste[1] >> 50) & 3);
            }
            SMMU::access_permissions_t everything;
            // Used for a stage that was not applied: such a stage forbids nothing, so combining
            // the two stages stays simple for the caller.
            everything.denied = 0;
            out.stage1_permissions = path.stage1_applied() ? t.stage1_permissions() : everything;
            out.stage2_permissions = path.stage2_block ? t.stage2_permissions() : everything;
            const uint64_t s1 = path.stage1_applied() ? path.stage1_block : 0, s2 = path.stage2_block;
            // With two stages the smaller block bounds what one translation covers: 2 MiB at stage
            // 1 over 4 KiB at stage 2 gives 4 KiB. With one stage its own block counts, and with
            // none the size is 0.
            out.block_size = s1 && s2 ? (s1 < s2 ? s1 : s2) : s1 ? s1 : s2;
            out.split_stage = q.kind == 7 && path.ste() && ((path.ste()[1] >> 28) & 3) == 2;
            out.ipa = path.ipa();
            out.stage1_block = s1;
            out.stage1_attributes = path.stage1_applied() ? path.stage1_attributes : t.input_attributes();
            // Read after the pass, since downgrades may have changed the kind; it is compared with
            // the original one below.
            final_kind = t.transaction_type();
            const transaction_state_v3_t state = t.state();
            // The request takes over the conditions only if a real access follows. Failures and
            // the two kinds of no-operation send nothing out that an invalidation would have to
            // wait for.
            if (q.request && !is_failed(state) && state != ts::nw_dcp_turned_to_nop && state != ts::cmo_not_supported) {
                t.attach_to_request(*q.request);
                if (pv::TransactionAttributes* a = q.request->attributes)
                    a->attributeWord = outgoing_attribute_word(model, t, a->attributeWord, q.access == access_kind::read);
            }
            if (!is_failed(state) && final_kind != kind)
                if (own_access_hook_if* hook = model.own_access_hook())
                    hook->transaction_kind_changed(trans_id, q.non_secure, q.address & ~uint64_t(0xFFF), kind,
                                                   final_kind);
            // Clearing comes before the buffer is handed back, so the spare list is empty when the
            // next group borrows it.
            t.clear();
            t.swap_storage(spare);
            break;
        }
        out.trans_id = trans_id;
        out.kind = final_kind;
        // The record has outlived the transaction, and the remaining results are taken from it.
        out.state = record.state;
        std::memcpy(out.event.w, record.event, sizeof out.event.w);
        out.event_mev = record.event_mev;
        out.output_address = record.output.addr;
        out.output_lo = record.output.lo;
        out.output_hi = record.output.hi;
        out.mpam = (record.pmg << 16) | record.partid;
        out.outcome = record.outcome;
        // The no-operations are tested first, so they are reported as such and not as failures.
        if (out.state == ts::nw_dcp_turned_to_nop || out.state == ts::cmo_not_supported)
            out.status = -2;  // a no-operation
        else if (is_failed(out.state))
            out.status = is_abort(out.state) ? 2 : 1;
        // The feature set has the last word on the result, and therefore comes after all fields
        // have been filled.
        model.features().adjust_translation_result(q, out);
        hazard_set_release_all(hazards);
    });
    if (!finished) {
        // A reset overtook the group: nothing it found or decided holds, not even an event.
        translation_result_t reset;
        // A fresh object is returned, since the one captured by the lambda may be half written.
        reset.status = 3;
        return reset;
    }
    return out;
}

namespace {
// The request of one address that no bus access carries: it answers through its own result, and
// ends the decisions its conditions began, without a channel, when the question is answered.
class own_request_t final : public pv::RemapRequest {
public:
    // The page address serves as both the incoming address and the initial outgoing page, and the
    // attributes start equal on both sides.
    own_request_t(uint64_t address_, bool is_read, const pv::TransactionAttributes& a) {
        address = address_ & ~uint64_t(0xFFF);
        isRead = is_read;
        incoming = a;
        downstream = a;
        outgoingPage = address;
    }
    // Ends the decisions in the opposite order to that in which they were attached. The null
    // pointer is cast to the read channel type to select the overload; there is no bus access
    // whose channel could be named.
    ~own_request_t() override {
        for (auto it = conditions.rbegin(); it != conditions.rend(); ++it)
            it->group->recordDecision(static_cast<pv::Channel<pv::AccessRead>*>(nullptr), it->token);
    }
    void setResult(pv::Tx_Result r) override {
        state = ResultSet;
        result = r;
    }
    pv::Tx_Result result = pv::Tx_Result::OK;

protected:
    // Null because no bus transaction stands behind this request.
    pv::TransactionBase* getTransaction() override { return nullptr; }
};
} // namespace

// Translates a single address and answers at once. address is both input and output, and it is
// changed only when 0 is returned.
uint32_t ask_for_translation(smmuv3_arch_model_t& model, uint32_t port, bool non_secure, bool read,
                             const pv::TransactionAttributes& attributes, uint64_t& address, uint32_t stream_id,
                             uint32_t substream_id, const extended_transaction_t* descriptor) {
    own_request_t request(address, read, attributes);
    translation_request_t q;
    q.port = port;
    q.non_secure = non_secure;
    q.stream_id = stream_id;
    // A SubstreamID wider than 20 bits stands for none and becomes -1, the form that the request
    // uses.
    q.substream_id = substream_id > 0xFFFFF ? -1 : int64_t(substream_id);
    q.address = address;
    q.bytes = 1;
    q.access = read ? access_kind::read : access_kind::write;
    q.attributes = attributes.attributeWord;
    if (descriptor) {
        q.kind = descriptor->kind;
        // Marks the kind as deliberate, so that a descriptor of kind 0 is not replaced by the kind
        // derived from the attributes.
        q.kind_given = true;
        q.trans_id = descriptor->trans_id;
        q.hook_value = descriptor->hook_value;
    }
    q.request = &request;
    const translation_result_t t = translate_transaction_group(model, q);
    // As unsigned numbers, -1 is 0xFFFFFFFF and -2 is 0xFFFFFFFE.
    if (t.status == -1 || t.status == -2)
        return uint32_t(t.status);
    // A fault (1) gives 0xFFFFFFFE; an abort or a reset gives 0xFFFFFFFF. The codes coincide with
    // those of the line above, so the caller cannot tell a fault from a no-operation.
    if (t.status != 0)
        return t.status == 1 ? 0xFFFFFFFEu : 0xFFFFFFFFu;
    // The page comes from the translation and the offset from the caller's address: an output of
    // 0x80005000 for 0x1234 returns 0x80005234.
    address = (t.output_address & ~uint64_t(0xFFF)) | (address & 0xFFF);
    return 0;
}

} // namespace smmuv3
