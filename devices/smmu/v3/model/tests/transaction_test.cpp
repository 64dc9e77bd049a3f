// The transaction: its outcome copied into the caller's record, its printout, the faults the
// walker and the model record on it, and the permission check of one stage.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "smmuv3/transaction.h"

using namespace smmuv3;
namespace dm = SMMU::discretionary_mandatory;

namespace {

// Bits of the attributes argument. The tests tie kPriv to bit 33 of event word 1, kInst to bit 34
// and to permission bit 4, and kNs to memory on the Non-secure side.
constexpr uint32_t kPriv = 1u << 10, kNs = 1u << 11, kInst = 1u << 12;
// Stream tags. Bit 63 marks a Non-secure stream, the StreamID starts at bit 24 and the low 20 bits
// hold the SubstreamID. Bit 20 means there is no SubstreamID, so kNoSsid prints no ssid while
// kSsid is stream 66 with SubstreamID 4660 (0x1234).
constexpr uint64_t kNoSsid = (1ull << 63) | (0x42ull << 24) | (1u << 20);
constexpr uint64_t kSsid = (1ull << 63) | (0x42ull << 24) | 0x1234;
// Fields are low bound, high bound and the address itself. Before translation the range is the
// whole space, so a test can tell an untouched output (0x12345678) from a translated one, which
// lies in the 4 KB page of kOut and keeps the page offset 0x678.
const SMMU::tagged_address_range_t kWhole{0, ~uint64_t(0), 0x12345678};
const SMMU::tagged_address_range_t kOut{0x80000000, 0x80000fff, 0x80000678};

// Stands in for the model's answers to the transaction. The switches are plain fields, so a test
// that shares one model_t between several transactions has to put a switch back before the next
// case.
struct model_t : transaction_to_model_if {
    bool indexed = false, overrides = false, sif = false, choice_a = false, choice_b = false;
    int sif_asked = 0;
    // The two masks differ on purpose. IPAs are cut to 48 bits and fetch addresses to 44, so a
    // test address with high bits set shows which mask, if any, a record went through.
    uint64_t ipa_address_mask() override { return (1ull << 48) - 1; }
    uint64_t fetch_address_mask() override { return (1ull << 44) - 1; }
    // An index of 0 to 3 is answered by the switch alone, and a larger one is inhibited whatever
    // the switch says.
    bool atos_httu_inhibited(uint32_t index) override { return index > 3 || indexed; }
    bool attribute_overrides_implemented() override { return overrides; }
    bool secure_instruction_fetch_enabled(SMMU::conditions_t&) override {
        // Counts the questions, so that a test can prove that a check did not ask, which the
        // returned flag alone could not show.
        ++sif_asked;
        return sif;
    }
    bool impdef_choice_a() override { return choice_a; }
    bool impdef_choice_b() override { return choice_b; }
};

// Keeps the notifications in call order as text. Comparing the whole vector therefore checks both
// that the expected call came and that no second one followed it.
struct committed_t : SMMU::httu_committed_if {
    std::vector<std::string> calls;
    void set_needs_rewalk() override { calls.push_back("set"); }
    void clear_needs_rewalk() override { calls.push_back("clear"); }
    void invalidate(thing_being_inv_hazarded_if*, uint8_t reason) override { calls.push_back("invalidate:" + std::to_string(reason)); }
    void httu_committed() override { calls.push_back("committed"); }
};

// A structure read as the model describes it: a level-1 read names the index it leads to.
fetch_description_t fetched(uint64_t address, bool level1, fetch_form_t form = fetch_form_stream_table) {
    // The index 3 is arbitrary but not negative; -1 is the value for a read that leads to no
    // further level. The fault reports choose between their level-1 and level-2 states on this
    // description, for example 157 against 158 for an STE.
    fetch_description_t d;
    d.present = true;
    d.record.address = address;
    d.record.l2_index = level1 ? 3 : -1;
    d.record.form = form;
    d.record.computed = true;
    d.record.table_size = 0x1000;
    d.record.computed_address = address;
    return d;
}

// The bits of denied are rights taken away: 0x01 read, 0x02 write and 0x04 execute for
// unprivileged accesses, and the same shifted left by four for privileged ones. So 0x22 is
// read-only, 0x11 has no read, and 0x77 has no rights. Writeable-clean is a separate flag: the
// write bits stay clear, but the page still needs a dirty update before a write.
SMMU::access_permissions_t perms(uint8_t denied, bool writeable_clean = false) {
    SMMU::access_permissions_t p;
    p.denied = denied;
    p.flags = writeable_clean ? SMMU::access_permissions_t::kWriteableClean : 0;
    return p;
}

} // namespace

TEST(Transaction, ConstructionTypesAndAttributes) {
    model_t m;
    // The instruction attribute is set together with a write kind, so the permission bit can only
    // be absent because the constructor removed it. The second transaction uses a read with the
    // same attribute and keeps it.
    v3_transaction_t a(&m, 1, access_kind::write, 0, kPriv | kInst | (1u << 21), kWhole, kNoSsid, nullptr, 8, 0);
    EXPECT_EQ(a.ats_kind(), 1) << "type 8 is type 0, ATS-translated";
    EXPECT_EQ(a.transaction_type(), 0);
    EXPECT_FALSE(a.input_attributes().permission & 4) << "a write is never an instruction access";
    EXPECT_FALSE(a.output_attributes().permission & 4);
    EXPECT_EQ(a.state(), ts::input);
    EXPECT_TRUE(a.output().empty());
    v3_result_record_t rec;
    v3_transaction_t b(&m, 2, access_kind::read, 0, kInst | (1u << 21) | (1u << 24), kWhole, kNoSsid, &rec, 3, 0);
    EXPECT_EQ(b.ats_kind(), 3);
    EXPECT_TRUE(b.output_attributes().permission & 4);
    EXPECT_FALSE(b.ats_query_model()) << "index field 0 with the control bit clear";
    // The answer is taken from the model at each call rather than fixed at construction, so
    // flipping the switch afterwards changes it for the same transaction.
    m.indexed = true;
    EXPECT_TRUE(b.ats_query_model());
    b.force_abort();
    EXPECT_TRUE(b.forced_abort());
}

// The transaction answers for its own state whether the fault exists in a read-as-zero and an
// abort form, through the form changes the model makes.
// Each stage is a base of the next, the conditions first and the walker's fault sink with the
// TLB stage; the counter groups' flags and walk counts travel with the transaction.
TEST(Transaction, StagesEventFlagsAndWalkCounts) {
    // These compile-time checks pin the inheritance chain. A stage moved or dropped from it stops
    // the build instead of failing a test run.
    static_assert(std::is_base_of<SMMU::conditions_t, v3_transaction_conditions_t>::value, "");
    static_assert(std::is_base_of<v3_transaction_conditions_t, v3_input_transaction_t>::value, "");
    static_assert(std::is_base_of<SMMU::non_copyable_non_assignable, v3_input_transaction_t>::value, "");
    static_assert(std::is_base_of<v3_input_transaction_t, v3_ste_transaction_t>::value, "");
    static_assert(std::is_base_of<v3_ste_transaction_t, v3_cd_transaction_t>::value, "");
    static_assert(std::is_base_of<v3_cd_transaction_t, v3_tlb_transaction_t>::value, "");
    static_assert(std::is_base_of<SMMU::FaultInfo, v3_tlb_transaction_t>::value, "");
    static_assert(std::is_base_of<v3_tlb_transaction_t, v3_transaction_t>::value, "");
    model_t m;
    v3_transaction_t t(&m, 7, access_kind::read, 0, 0, kWhole, kNoSsid, nullptr, 0,
                       v3_transaction_t::kPmuReportWalkCounts | v3_transaction_t::kPmuTlbMissPending);
    EXPECT_EQ(t.pmu_event_flags(), 6u);
    // Taking the event clears its flag: 6 is binary 110, and after the first call only the
    // walk-count flag, 2, is left.
    EXPECT_TRUE(t.take_pmu_tlb_miss_event());
    EXPECT_FALSE(t.take_pmu_tlb_miss_event()) << "a TLB miss is signalled once";
    EXPECT_EQ(t.pmu_event_flags(), 2u);
    // purpose, walks, counts: stage 1 wraps in four bits, the others stick at bit 3.
    const struct {
        // Each purpose has its own four-bit field: purpose 0 at bit 0, 2 at bit 8, 3 at bit 12 and
        // 1 at bit 16. Fifteen walks for purpose 2 thus give 0xF00, and sixteen for purpose 1 give
        // 0 with no carry into the bits above.
        uint32_t purpose, walks, counts;
    } rows[] = {{1, 1, 0x10000}, {1, 16, 0}, {0, 3, 0x3}, {0, 8, 0x8}, {0, 9, 0x9}, {2, 15, 0xF00}, {3, 2, 0x2000}};
    for (const auto& r : rows) {
        // A new transaction for each row, since the counts accumulate over its lifetime.
        v3_transaction_t w(&m, 8, access_kind::read, 0, 0, kWhole, kNoSsid, nullptr, 0, 0);
        for (uint32_t i = 0; i < r.walks; ++i)
            w.count_walk_access(r.purpose);
        EXPECT_EQ(w.walk_access_counts(), r.counts) << r.purpose << " x" << r.walks;
    }
    // The capture has to start before debug_print, and it is ended by GetCapturedStderr. The
    // printout on stderr must equal that of print, character for character.
    testing::internal::CaptureStderr();
    t.debug_print();
    std::ostringstream os;
    t.print(os);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), os.str());
}

TEST(Transaction, ItsStateTellsWhetherItHasBothForms) {
    model_t m;
    const struct {
        // The numbers are states, and both says whether the fault can be turned from abort into
        // read-as-zero and back.
        transaction_state_v3_t state;
        bool both;
    } rows[] = {{65, true}, {185, true}, {57, true}, {194, true}, {197, false}, {195, false}, {6, false}, {160, false}};
    for (const auto& row : rows) {
        v3_transaction_t t(&m, 1, access_kind::read, 0, kNs, kWhole, kNoSsid, nullptr, 0, 0);
        // Asked before any fault is recorded: the input state has no pair of forms, so a true
        // answer further down must come from the recorded state.
        EXPECT_FALSE(t.has_raz_and_abort_forms()) << "ts_input";
        t.record_fault(row.state, event_record_t{});
        EXPECT_EQ(t.has_raz_and_abort_forms(), row.both) << row.state;
        // Passing the negation of is_abort asks for the form the row does not have. For a state
        // without a pair the answer must stay false after the request as well.
        t.choose_fault_form(!is_abort(row.state));
        EXPECT_EQ(t.has_raz_and_abort_forms(), row.both) << "the other form of " << row.state;
        t.force_abort();
        EXPECT_EQ(t.has_raz_and_abort_forms(), row.both) << "forced abort of " << row.state;
    }
}

TEST(Transaction, OutcomeCopiedBackAndWalkLogSettled) {
    model_t m;
    v3_result_record_t rec;
    rec.secure_instruction_fetch = true;
    // Declared outside the block because the transaction reports to these objects when it is
    // destroyed, and the expectations read them after that.
    committed_t wants_update, clean;
    {
        // Bit 63 is missing from the stream tag, which makes this a Secure stream. Together with
        // kInst, kNs and the record's secure_instruction_fetch it sets up the loss of execute
        // rights in the summaries below.
        v3_transaction_t t(&m, 3, access_kind::read, 1, kInst | kNs, kWhole, 0x42ull << 24 | (1u << 20), &rec, 5, 0);
        t.set_stage1_output_ns(true);
        // The first word packs PARTID in its low 16 bits and PMG in the next eight, so 0xAB1234
        // splits into 0x1234 and 0xAB. Of the second word the record gets the low 16 bits, 0x5678.
        t.set_mpam(0xAB1234, 0x12345678);
        SMMU::walk_log_t& log = t.walk_log();
        log.count = 2;
        // Entry 0 asks for no update and is told to clear its rewalk mark. Entry 1 still has a
        // discretionary Access flag update that nobody performed, so its descriptor has to be
        // invalidated instead.
        log.entries[0].committed = &clean;
        log.entries[1].committed = &wants_update;
        log.entries[1].af_update = dm::discretionary;
        bool needs = false;
        EXPECT_EQ(t.check_permissions(perms(0x00, true), kOut, false, class_IN, 0, false, needs), nullptr);
        // The fourth argument group is the same as above except for the stage flag, now true for
        // stage 2. Mask 0x40 denies privileged execute and the access is unprivileged, so the
        // check passes and the mask goes to the stage-2 summary.
        EXPECT_EQ(t.check_permissions(perms(0x40), kOut, true, class_IN, 0, false, needs), nullptr)
            << "an unprivileged fetch reads the unprivileged rights";
        t.set_state_with_vmid(ts::completed_st1_st2, 3, true);
    }
    // These values are read after the closing brace, because the destructor is what copies the
    // outcome into the record. The output is still the input address, since a passed permission
    // check does not set it.
    EXPECT_EQ(rec.state, ts::completed_st1_st2);
    EXPECT_EQ(rec.output.addr, kWhole.addr);
    EXPECT_EQ(rec.initial_input.hi, ~uint64_t(0));
    // All rights at stage 1, writeable-clean: the first field lacks both writes, and this Secure
    // instruction fetch to Non-secure memory loses both executes in the first and third.
    EXPECT_EQ(rec.stage1_summary[0], 0x3Fu & ~0x12u & ~0x09u);
    EXPECT_EQ(rec.stage1_summary[1], 0x3Fu);
    EXPECT_EQ(rec.stage1_summary[2], 0x36u);
    // Denied bit 0x40 becomes the missing summary bit 0x08, hence 0x3F minus 0x08.
    EXPECT_EQ(rec.stage2_summary[0], 0x37u) << "privileged execute denied";
    EXPECT_EQ(rec.partid, 0x1234u);
    EXPECT_EQ(rec.pmg, 0xABu);
    EXPECT_EQ(rec.cd_mpam, 0x5678u);
    EXPECT_EQ(clean.calls, std::vector<std::string>{"clear"});
    EXPECT_EQ(wants_update.calls, std::vector<std::string>{"invalidate:128"}) << "httu_not_tried";

    committed_t alone;
    {
        // The result record pointer is null here. Settling the walk log must not depend on it, or
        // the descriptor's rewalk mark would remain for callers that want no record.
        v3_transaction_t t(&m, 4, access_kind::read, 1, 0, kWhole, kNoSsid, nullptr, 0, 0);
        t.walk_log().count = 1;
        t.walk_log().entries[0].committed = &alone;
    }
    EXPECT_EQ(alone.calls, std::vector<std::string>{"clear"}) << "settled without a result record too";
}

namespace {
struct named_condition_t : SMMU::condition_t {
    std::ostream& print(std::ostream& os) const override { return os << "ste-entry"; }
};
} // namespace

TEST(Transaction, PrintsItsThirteenParts) {
    model_t m;
    // Declared before the transaction it is added to, so it is destroyed after it.
    named_condition_t c;
    // Bit 63 of the transaction ID marks a debug access. It is left out of the printed number,
    // which gives trans_id_dbg:9.
    v3_transaction_t t(&m, (1ull << 63) | 9, access_kind::far_atomic, 2, kPriv, kWhole, kSsid, nullptr, 0, 0);
    // Clears the 20 SubstreamID bits but does not set the bit for no SubstreamID, so the effective
    // tag prints ssid:0 rather than dropping the ssid.
    t.set_effective_streamtag(kSsid & ~uint64_t(0xFFFFF));
    t.ste_fetch_info_[0] = fetched(0x1000, true);
    t.ste_fetch_info_[1] = fetched(0x2040, false);
    t.cd_fetch_info_[0] = fetched(0x3000, false, fetch_form_cd);
    // The expected text takes nested parts from their own printers. This test therefore checks
    // order, labels and indentation, and a change of format inside a fetch record does not break
    // it.
    const auto form = [](const fetch_description_t& d) {
        std::ostringstream os;
        d.record.print(os);
        return os.str();
    };
    t.set_page_table_identifier(SMMU::ptid::make(SMMU::ptid::hyp));
    read_annotations_t ann;
    ann.first = 2;
    // One bit for each poisoned beat: 0x8F has bits 0 to 3 and bit 7 set, which prints as the run
    // 0-3 followed by 7. The value in first appears as group_id.
    ann.poisoned = 0x8F;
    t.record_poison(6, ann, 0x5000);
    bool needs = false;
    // The failed check does three things for the printout: it stores the rights (r-x privileged,
    // rwx unprivileged), sets the translated range as output and fills the event record. It has to
    // run before print and before the event is formatted below.
    EXPECT_EQ(t.check_permissions(perms(0x20), kOut, false, class_IN, 0, false, needs), &t)
        << "a privileged far atomic to a page it may not write";
    t.add(c);
    std::ostringstream os;
    t.print(os);
    std::ostringstream tag;
    SMMU::print_tlb_tag(SMMU::ptid::make(SMMU::ptid::hyp), tag);
    std::ostringstream ev;
    print_event_record(ev, t.event());
    const std::string expected =
        "trans_id_dbg:9-far_atomic_access_kind-tbu:2-ns-sid:66-ssid:4660-norm:ns-sid:66-ssid:0"
        "-0x0000000012345678-[0, ffffffffffffffff]->out:0x0000000080000678-[80000000, 80000fff]\n"
        " attributes:[" + [&] { std::ostringstream a; a << t.input_attributes() << " -> " << t.output_attributes(); return a.str(); }() + "]\n"
        " st1_perms:r-xrwx\n"
        "   STE fetch info: " + form(t.ste_fetch_info_[0]) + "\n"
        "                   " + form(t.ste_fetch_info_[1]) + "\n"
        "    CD fetch info: " + form(t.cd_fetch_info_[0]) + "\n"
        "    PageTableIdentifier : " + tag.str() + "\n"
        "poisoned-ttd Poisoned beats: 0-3, 7 group_id:2\n"
        "    Transaction state : ts_f_permission_write_permission_fail_abort\n"
        "    (Stall/STAG may not be accurate):-\n"
        "    " + ev.str() + "\n"
        "Conditional on:-\n"
        "    ste-entry\n";
    EXPECT_EQ(os.str(), expected);
    EXPECT_EQ(ev.str().rfind("F_PERMISSION:[ num_F_PERMISSION ", 0), 0u);

    // Unknown access kind and an all-ones stream tag: the printer must fall back to text for both.
    // The first 42 characters reach just into the word after streamtag, enough to tell that no
    // StreamID was decoded.
    v3_transaction_t quiet(&m, 10, 7, 0, 0, kWhole, ~uint64_t(0), nullptr, 0, 0);
    quiet.address_size_fault(ts::f_addr_size_abort);
    // Without this call the printout carries the note that the stall fields may not be accurate,
    // as in the longer text above.
    quiet.set_stall_info_accurate();
    std::ostringstream q;
    quiet.print(q);
    EXPECT_EQ(q.str().substr(0, 42), "trans_id:10-<unknown>-tbu:0-streamtag:inva");
    EXPECT_EQ(q.str().find("->out:"), std::string::npos) << "state 186 prints no output";
    EXPECT_EQ(q.str().find("Stall/STAG"), std::string::npos);
    EXPECT_EQ(q.str().find("st1_perms"), std::string::npos) << "no rights: not printed";
}

// The walker's reports: S2, NSIPA, IPA and CLASS come from the walk context.
TEST(Transaction, WalkContextDecidesStageClassAndIpa) {
    struct row_t {
        const char* what;
        int stage;
        bool nested, non_secure, secure_ipa_space, cd_ipa;
        // Event word 1, as the rows build it: bit 38 is NSIPA, bit 39 is S2, and CLASS sits at bit
        // 40 with 0 for a CD, 1 for a table walk and 2 for the input address. The access is a
        // privileged write, so bit 33 is set in addition and bit 35 is clear.
        uint64_t w1;  // beyond PnU/InD/RnW
        uint64_t w3;
    };
    // The top 16 bits and the low 12 are there to be removed. The 48-bit IPA mask and the page
    // alignment turn it into 0x0000123456789000 in word 3, and stage-1 rows must leave that word
    // 0.
    const uint64_t ipa = 0xFFFF123456789ABCull;
    const row_t rows[] = {
        {"stage 1", 1, false, true, false, false, 2ull << 40, 0},
        {"stage 1 of a CD address", 1, false, true, false, true, 0ull << 40, 0},
        {"nested, Secure stream, NS IPA", 2, true, false, false, false, (1ull << 39) | (1ull << 38) | (1ull << 40),
         0x0000123456789000ull},
        {"nested, Secure IPA space", 2, true, false, true, false, (1ull << 39) | (1ull << 40), 0x0000123456789000ull},
        {"stage 2 only", 2, false, true, false, false, (1ull << 39) | (2ull << 40), 0x0000123456789000ull},
        {"stage 2 of a CD address", 2, false, true, false, true, (1ull << 39), 0x0000123456789000ull},
    };
    model_t m;
    for (const row_t& r : rows) {
        v3_transaction_t t(&m, 1, access_kind::write, 0, kPriv, kWhole, kNoSsid, nullptr, 0, 0);
        // The walk context alone cannot tell that the address being translated is that of a CD.
        // This flag does, and it turns CLASS from 2 into 0 at either stage.
        t.set_doing_cd_ipa_translation(r.cd_ipa);
        SMMU::table_walk_t w;
        w.stage = r.stage;
        w.nested = r.nested;
        w.non_secure = r.non_secure;
        w.secure_ipa_space = r.secure_ipa_space;
        w.input_address = r.stage == 2 ? ipa : 0x1000;
        t.invalid_descriptor(w, 0, 0, false, 0);
        EXPECT_EQ(t.state(), ts::f_translation_fault_invalid_descriptor_abort) << r.what;
        EXPECT_EQ(t.event().w[1], (1ull << 33) | r.w1) << r.what;
        EXPECT_EQ(t.event().w[2], kWhole.addr) << r.what;
        EXPECT_EQ(t.event().w[3], r.w3) << r.what;
        if (r.nested) {
            // Reported on the same transaction, so the new fault replaces the state and the record
            // of the one before.
            t.stage2_table_read_denied(w, w);
            EXPECT_EQ(t.state(), ts::f_permission_ptw_read_permission_fail_at_st2_abort);
            EXPECT_TRUE(t.event().w[1] & (1ull << 44)) << "TTRnW for a stage-2 fault of a table read";
        }
    }
    // Each remaining report and its state.
    struct report_t {
        // The lambdas capture nothing and so convert to plain function pointers, which lets
        // reports with different argument lists share one table.
        void (*call)(v3_transaction_t&, SMMU::table_walk_t&);
        transaction_state_v3_t state;
        uint8_t type;
    };
    const report_t reports[] = {
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.walk_disabled(w, false, 0); }, 178, event::F_TRANSLATION},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.walk_disabled(w, true, 0); }, 179, event::F_TRANSLATION},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.no_ttbr_match(w, 0, 0); }, 180, event::F_TRANSLATION},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.long32_ipa_out_of_range(w); }, 180, event::F_TRANSLATION},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.long32_hyp_input_out_of_range(w, 0, 0); }, 180,
         event::F_TRANSLATION},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.ipa_beyond_output_size(w, 0, false); }, 186,
         event::F_ADDR_SIZE},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.long32_address_size_fault(w, 0, 0); }, 186,
         event::F_ADDR_SIZE},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.table_address_size_fault(w, 0, 0, false, 0, 40, 48); },
         186, event::F_ADDR_SIZE},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.long32_invalid_descriptor(w, 0, 0, false, nullptr); }, 181,
         event::F_TRANSLATION},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.long32_level3_block(w, 0, 0, 0); }, 182,
         event::F_TRANSLATION},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.contiguous_conflict(w, false, true, 0); }, 198,
         event::F_TLB_CONFLICT},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.stage2_device_table_fetch(w, w); }, 191,
         event::F_PERMISSION},
        {[](v3_transaction_t& t, SMMU::table_walk_t& w) { t.long32_walk_external_abort(w, 0, 0x123458, false, 2); },
         197, event::F_WALK_EABT},
    };
    for (const report_t& r : reports) {
        v3_transaction_t t(&m, 1, access_kind::read, 0, 0, kWhole, kNoSsid, nullptr, 0, 0);
        SMMU::table_walk_t w;
        r.call(t, w);
        EXPECT_EQ(t.state(), r.state);
        EXPECT_EQ(t.event().type(), r.type) << r.state;
        if (r.type == event::F_TLB_CONFLICT) {
            // The shift binds tighter than the mask, so this reads the two CLASS bits.
            EXPECT_EQ(t.event().w[1] >> 40 & 3, 0u) << "no CLASS";
        }
        if (r.type == event::F_WALK_EABT) {
            // Unlike an IPA, the address of a failed descriptor fetch is not cut to its page: the
            // offset 0x458 survives.
            EXPECT_EQ(t.event().w[3], 0x123458u);
        }
    }
    // Reports without an outcome.
    v3_result_record_t rec;
    v3_transaction_t t(&m, 1, access_kind::read, 0, 0, kWhole, kNoSsid, &rec, 0, 0);
    SMMU::table_walk_t s1, s2, nested;
    s2.stage = 2;
    nested.stage = 2;
    nested.nested = 1;
    s1.level = 2;
    // A nested walk is described through its parent, here the stage-1 walk at level 2, so both
    // have to be linked before the hint is reported.
    nested.parent = &s1;
    t.contiguous_hint_used(s1);
    t.contiguous_hint_used(s2);
    t.contiguous_hint_used(nested);
    t.input_size_invalid(s1, false);
    t.stage2_start_level_invalid(s2, 22, 12);
    EXPECT_EQ(t.state(), ts::input);
    read_annotations_t ann;
    ann.poisoned = 1;
    // Poison on a descriptor read is remembered with its kind and address, but it is no fault by
    // itself.
    t.descriptor_read_annotated(s1, 0, 0, 0x7000, &ann);
    EXPECT_EQ(t.poison_kind(), 6);
    EXPECT_EQ(t.poison_address(), 0x7000u);
    t.walk_log_full(s1);
    EXPECT_EQ(t.state(), ts::todo) << "a walk that outgrows its log is the model's own abort";
    EXPECT_EQ(t.completion_code(), -1);
    EXPECT_FALSE(t.event_raised());
    // The flags are read while the transaction still exists, so the hints go straight to the
    // caller's record and do not wait for the destructor. They add up over the three calls.
    EXPECT_EQ(rec.contiguous_hint_flags, 1 | 2 | (1 << 6));
}

TEST(Transaction, ModelFaultsAndTheirRecords) {
    model_t m;
    // The caller owns the returned transaction and has to delete it. Deletion also runs the
    // destructor that writes to r, so r must still exist at that point.
    const auto make = [&](uint64_t tag, v3_result_record_t* r = nullptr) {
        return new v3_transaction_t(&m, 1, access_kind::read, 0, kPriv, kWhole, tag, r, 0, 0);
    };
    struct row_t {
        const char* what;
        void (*call)(v3_transaction_t&);
        transaction_state_v3_t state;
        // Low half of event word 0: the event type in the low byte, SSV at bit 11 and the
        // SubstreamID from bit 12. Records that may carry a SubstreamID show 0xFFFFF there when
        // the access has none, while types 6, 7 and 8 show 0.
        uint64_t w0_low;  // for the access without SubstreamID
        // Word 1 holds the access and stage bits, word 2 the input address and word 3 the fetch
        // address or IPA. Fetch addresses lose the bits above 44 and the low three, so
        // 0xFFF0000001234567 becomes 0x1234560. The IPA of a TLB conflict is cut to its page,
        // 0x1234567 to 0x1234000.
        uint64_t w1, w2, w3;
    };
    const row_t rows[] = {
        {"bad_streamid", [](v3_transaction_t& t) { t.bad_streamid(141); }, 141, 0xFFFFF002, 0, 0, 0},
        {"ste l2", [](v3_transaction_t& t) { t.ste_fetch_fault(fetched(0xFFF0000001234567ull, false)); }, 158,
         0xFFFFF003, 0, 0, 0x1234560},
        {"ste l1", [](v3_transaction_t& t) { t.ste_fetch_fault(fetched(0x2000, true)); }, 157, 0xFFFFF003, 0, 0, 0x2000},
        {"vms", [](v3_transaction_t& t) { t.vms_fetch_fault(fetched(0x3008, false)); }, 214, 0xFFFFF025, 0, 0, 0x3008},
        {"bad_ste", [](v3_transaction_t& t) { t.bad_ste(159); }, 159, 0xFFFFF004, 0, 0, 0},
        {"bad_substreamid", [](v3_transaction_t& t) { t.bad_substreamid(163); }, 163, 0x00000008, 0, 0, 0},
        {"stream_disabled", [](v3_transaction_t& t) { t.stream_disabled(167); }, 167, 0x00000006, 0, 0, 0},
        {"forbidden", [](v3_transaction_t& t) { t.translation_forbidden(200); }, 200, 0x00000007, 1ull << 35,
         0x12345678, 0},
        {"bad_cd", [](v3_transaction_t& t) { t.bad_cd(172); }, 172, 0xFFFFF00A, 0, 0, 0},
        {"cd", [](v3_transaction_t& t) { t.cd_fetch_fault(fetched(0x4040, false)); }, 175, 0xFFFFF009, 0, 0, 0x4040},
        {"l1cd", [](v3_transaction_t& t) { t.cd_fetch_fault(fetched(0x4000, true)); }, 176, 0xFFFFF009, 0, 0, 0x4000},
        {"l2ptr", [](v3_transaction_t& t) { t.l1cd_pointer_out_of_range(0x5007); }, 210, 0xFFFFF009, 0, 0, 0x5000},
        {"conflict", [](v3_transaction_t& t) { t.tlb_conflict(true, true, 0x1234567); }, 198, 0xFFFFF020,
         (1ull << 33) | (1ull << 35) | (1ull << 38) | (1ull << 39), 0x12345678, 0x1234000},
        {"addr size", [](v3_transaction_t& t) { t.address_size_fault(162); }, 162, 0xFFFFF011,
         (1ull << 33) | (1ull << 35) | (2ull << 40), 0x12345678, 0},
        {"cd nested, not CD", [](v3_transaction_t& t) { t.cd_nested_address_fault(0x9000); }, 195, 0xFFFFF011,
         (1ull << 33) | (1ull << 35) | (2ull << 40), 0x12345678, 0},
        {"cd nested", [](v3_transaction_t& t) { t.set_doing_cd_ipa_translation(true); t.cd_nested_address_fault(0x9000); },
         184, 0xFFFFF010, (1ull << 33) | (1ull << 35) | (1ull << 39), 0x12345678, 0x9000},
        {"cd read denied", [](v3_transaction_t& t) { t.cd_walk_read_denied(0xA000); }, 193, 0xFFFFF013,
         (1ull << 33) | (1ull << 35) | (1ull << 39), 0x12345678, 0xA000},
        {"cd device", [](v3_transaction_t& t) { t.cd_walk_device_denied(0xB000); }, 192, 0xFFFFF013,
         (1ull << 33) | (1ull << 35) | (1ull << 39), 0x12345678, 0xB000},
        {"update eabt", [](v3_transaction_t& t) { t.update_walk_external_abort(0xFFF000000000C008ull, {}); }, 197,
         0xFFFFF00B, (1ull << 33) | (1ull << 35) | (1ull << 39), 0x12345678, 0xC008},
    };
    for (const row_t& r : rows) {
        v3_transaction_t* t = make(kNoSsid);
        r.call(*t);
        EXPECT_EQ(t->state(), r.state) << r.what;
        EXPECT_EQ(t->completion_code(), 0) << r.what;
        // None of these faults yields a translated address, so the output must still be the input.
        EXPECT_EQ(t->output().addr, kWhole.addr) << r.what;
        EXPECT_EQ(t->event().w[0], (0x42ull << 32) | r.w0_low) << r.what;
        EXPECT_EQ(t->event().w[1], r.w1) << r.what;
        EXPECT_EQ(t->event().w[2], r.w2) << r.what;
        EXPECT_EQ(t->event().w[3], r.w3) << r.what;
        delete t;
    }
    // With a SubstreamID: SSV and the SubstreamID, except where the record never carries them.
    v3_transaction_t* s = make(kSsid);
    s->bad_substreamid(163);
    // The SubstreamID is present but SSV at bit 11 is not. The next record, made on the same
    // transaction, carries both, which also shows that nothing of the first one is left behind.
    EXPECT_EQ(s->event().w[0], (0x42ull << 32) | (0x1234ull << 12) | 0x08);
    s->bad_cd(172);
    EXPECT_EQ(s->event().w[0], (0x42ull << 32) | (0x1234ull << 12) | (1u << 11) | 0x0A);
    delete s;
    // Global bypass beyond the output size: no event, completion code kept.
    v3_transaction_t* g = make(kNoSsid);
    // Has to come before the fault: the state is still recorded, but no event is raised and the
    // completion code stays at -1 instead of becoming 0.
    g->mark_no_event();
    g->address_size_fault(ts::bypass_gbpa_AddressSizeFault);
    EXPECT_EQ(g->state(), ts::bypass_gbpa_AddressSizeFault);
    EXPECT_FALSE(g->event_raised());
    EXPECT_EQ(g->completion_code(), -1);
    delete g;
    // A bad ATS request reads the caller's request.
    ats_request_t q{false, true, true, 5};
    v3_result_record_t rec;
    // The transaction reaches the ATS request through the result record, so q and rec must both
    // outlive it.
    rec.ats_request = &q;
    v3_transaction_t* a = make(kSsid, &rec);
    a->bad_ats_request(206);
    // The low bits carry the request's value 5, and the four bits from 28 up describe the access
    // that was asked for.
    EXPECT_EQ(a->event().w[1], (1ull << 31) | (1ull << 30) | (1ull << 29) | (1ull << 28) | 5);
    EXPECT_TRUE(a->ats_exec_requested());
    delete a;
    v3_transaction_t* n = make(kNoSsid, &rec);
    EXPECT_FALSE(n->ats_priv_requested()) << "no SubstreamID: no request flags";
    delete n;
    // The model's walk external abort: poison first, then the record; the count is process-wide.
    const uint64_t before = v3_transaction_t::walk_external_abort_count();
    v3_transaction_t* e = make(kNoSsid);
    read_annotations_t ann;
    ann.poisoned = 2;
    e->walk_external_abort_at(true, false, true, 0xD000, ann, true);
    EXPECT_EQ(e->poison_kind(), 7);
    EXPECT_EQ(e->event().w[1], (1ull << 33) | (1ull << 35) | (1ull << 38) | (1ull << 39) | (1ull << 40));
    EXPECT_EQ(e->event().w[3], 0xD000u);
    EXPECT_EQ(v3_transaction_t::walk_external_abort_count(), before + 1);
    delete e;
    // Record-only builders.
    v3_transaction_t* b = make(kNoSsid);
    // These builders return a record without storing it. The state is therefore still input
    // afterwards, and bit 44, TTRnW, is looked up in the returned value.
    EXPECT_EQ(b->permission_fault_record(true, class_TT, false, 0x1000).w[1] & (1ull << 44), 1ull << 44);
    EXPECT_EQ(b->translation_fault_record(false, class_IN, true, 0x1000).w[1] & (1ull << 38), 0u)
        << "NSIPA only with S2";
    EXPECT_EQ(b->state(), ts::input);
    delete b;
}

// The death test runs the statement in a child process, so the abort does not end the test
// program. Googletest runs suites whose names end in DeathTest before the others.
TEST(TransactionDeathTest, WalkExternalAbortForBothPurposesIsAnInternalError) {
    model_t m;
    v3_transaction_t t(&m, 1, access_kind::read, 0, 0, kWhole, kNoSsid, nullptr, 0, 0);
    // The pattern contains the source position and number printed by the assertion as well as its
    // condition, with brackets and parentheses escaped for the regular expression. Changing any of
    // that text fails the test even if the assertion still fires.
    EXPECT_DEATH(t.walk_external_abort_at(true, true, true, 0, {}, false),
                 "devices/smmu/v3/model/SMMUv3_transaction:2285:  2285\\[    0\\] : ASSERT failed: "
                 "\\(is_doing_CD_IPA_translation_ && is_doing_stage2_pagewalk_for_stage1_\\) == false is not true");
}

TEST(Transaction, ContextDescriptorFetchThroughStageTwo) {
    model_t m;
    uint64_t ste[8] = {};
    // STE bits are numbered over the whole structure and the array holds 64-bit words, so bit 182
    // is bit 54 of word 2.
    ste[2] = 1ull << (182 - 128);  // S2PTW
    SMMU::memory_attributes_t normal, device;
    normal.inner = SMMU::memory_type::rawaWB;
    device.inner = SMMU::memory_type::nGnRE;
    const SMMU::tagged_address_range_t ipa{0x4000, 0x4fff, 0x4040};
    SMMU::walk_result_t readable, unreadable;
    readable.permissions.denied = 0x00;
    // 0x11 takes away the read right at both privilege levels, so the result does not depend on
    // which of them the CD fetch uses.
    unreadable.permissions.denied = 0x11;
    {
        v3_transaction_t t(&m, 1, access_kind::read, 0, 0, kWhole, kNoSsid, nullptr, 0, 0);
        std::ostringstream d;
        SMMU::walk_log_t log;
        t.check_cd_fetch_through_stage2(log, unreadable, ipa, normal, &d);
        EXPECT_EQ(t.state(), ts::f_permission_cd_walk_read_permission_fail_abort);
        // The IPA 0x4040 is reported as its page, 0x4000.
        EXPECT_EQ(t.event().w[3], 0x4000u);
        EXPECT_EQ(d.str(), "which failed to have read access for the CD.\n");
    }
    {
        v3_transaction_t t(&m, 1, access_kind::read, 0, 0, kWhole, kNoSsid, nullptr, 0, 0);
        t.set_ste(ste);
        std::ostringstream d;
        SMMU::walk_log_t log;
        // The rights are sufficient here. What makes the fetch fail is the device memory type
        // together with S2PTW in the STE, which is why the STE must be set before the call.
        t.check_cd_fetch_through_stage2(log, readable, ipa, device, &d);
        EXPECT_EQ(t.state(), ts::f_permission_cd_walk_ptw_abort);
        EXPECT_EQ(d.str(), "which gave a device encoding for the CD fetch and S2PTW tells us we should fault.\n");
        t.set_ste(nullptr);
    }
    // No fault: the log is prepared for the hardware updates.
    struct row_t {
        bool s2_writable;
        // Last is entry 1, the stage-1 descriptor, and prev is entry 0, the stage-2 leaf that maps
        // it. All three start as discretionary. With a writable leaf the Access flag update
        // becomes mandatory and makes the leaf dirty too. With a read-only leaf the descriptor
        // cannot be written, so its dirty update is ruled out and the other two stay as they were.
        uint32_t expect_last_af, expect_last_dirty, expect_prev_dirty;
    };
    for (const row_t& r : {row_t{true, dm::mandatory_do, dm::discretionary, dm::mandatory_do},
                           row_t{false, dm::discretionary, dm::mandatory_not_do_due_to_st2, dm::discretionary}}) {
        v3_transaction_t t(&m, 1, access_kind::read, 0, 0, kWhole, kNoSsid, nullptr, 0, 0);
        SMMU::walk_log_t log;
        log.count = 2;
        // Low digit is the stage, high digit the level: 0x32 is a stage-2 entry and 0x31 a stage-1
        // entry, both at level 3.
        log.entries[0].stage_and_level = 0x32;
        log.entries[0].leaf = 1;
        log.entries[0].stage2_writable = r.s2_writable;
        log.entries[0].dirty_update = dm::discretionary;
        log.entries[1].stage_and_level = 0x31;
        log.entries[1].af_update = dm::discretionary;
        log.entries[1].dirty_update = dm::discretionary;
        t.check_cd_fetch_through_stage2(log, readable, ipa, normal, nullptr);
        EXPECT_EQ(t.state(), ts::input);
        EXPECT_EQ(log.entries[1].af_update, r.expect_last_af);
        EXPECT_EQ(log.entries[1].dirty_update, r.expect_last_dirty);
        EXPECT_EQ(log.entries[0].dirty_update, r.expect_prev_dirty);
    }
}

// One check per row: the access, the stage's permissions and what the check leaves behind.
TEST(PermissionCheck, RequestTypesAndAccessKinds) {
    struct row_t {
        const char* what;
        int32_t kind, type;
        uint32_t attributes;
        // Turned into bit 63 of the transaction ID below. A debug access must not cause a dirty
        // update, so it sees a writeable-clean page as read-only and 0x22 is stored for mask 0x00.
        bool debug;
        uint8_t denied;
        bool wc, may_update;
        // A count of 0 with a writeable-clean page is a TLB hit: there is no descriptor at hand to
        // update. The write then ends in state 211 with needs_update set, even if updates are
        // allowed.
        uint32_t log_count;  // entries: [stage-1 leaf wanting AF] only
        transaction_state_v3_t state;
        // Whether the check returns the transaction, which it does on a fault, or null. Null is
        // not the same as done: the rows with needs_update also return null, and the caller has to
        // look at that flag.
        bool returns;
        bool needs_update;
        // Types 11 and 14 are changed by the check. Type 11 survives on a writable page and falls
        // back to 0 on a read-only or clean one; type 14 becomes 15 when the read is allowed.
        int32_t type_after;
        uint8_t stored_denied;  // also on a fault; 0xEE: not stored
        int32_t completion;
    };
    // Type 7 is refused here when both read and write are denied: 0x22 and 0x11 pass, 0x33 gives
    // 194. Type 13 ends in state 92 with completion code -2 on missing read rights and raises no
    // permission event checked below.
    const row_t rows[] = {
        {"unprivileged read of privileged-only", 1, 0, 0, false, 0x03, false, false, 0, 189, true, false, 0, 0x03, 0},
        {"privileged read", 1, 0, kPriv, false, 0x03, false, false, 0, 0, false, false, 0, 0x03, 0},
        {"instruction fetch, XN", 1, 0, kInst, false, 0x04, false, false, 0, 188, true, false, 0, 0x04, 0},
        {"write, read-only", 2, 0, 0, false, 0x22, false, false, 0, 194, true, false, 0, 0x22, 0},
        {"far atomic, write-only", 4, 0, 0, false, 0x11, false, false, 0, 189, true, false, 0, 0x11, 0},
        {"write, clean, no updates", 2, 0, 0, false, 0x00, true, false, 1, 0, false, true, 0, 0xEE, 0},
        {"write, clean, updates", 2, 0, 0, false, 0x00, true, true, 1, 0, false, false, 0, 0x00, 0},
        {"write, clean, TLB hit", 2, 0, 0, false, 0x00, true, true, 0, 211, false, true, 0, 0xEE, 0},
        {"debug write, clean", 2, 0, 0, true, 0x00, true, true, 1, 194, true, false, 0, 0x22, 0},
        {"write, clean, type 2 with control", 2, 2, 0, false, 0x00, true, false, 1, 0, false, false, 2, 0x00, 0},
        {"debug type 4, clean", 1, 4, 0, true, 0x00, true, false, 0, 0, false, false, 4, 0x22, 0},
        {"debug type 5, read-only", 2, 5, 0, true, 0x22, false, false, 0, 0, false, false, 5, 0x22, 0},
        {"type 6 read, no rights", 1, 6, 0, false, 0x77, false, false, 0, 189, true, false, 6, 0x77, 0},
        {"type 11, read-only", 1, 11, 0, false, 0x22, false, false, 0, 0, false, false, 0, 0x22, 0},
        {"type 11, clean", 1, 11, 0, false, 0x00, true, false, 0, 0, false, false, 0, 0x00, 0},
        {"type 11, writable", 1, 11, 0, false, 0x00, false, false, 0, 0, false, false, 11, 0x00, 0},
        {"type 13, no rights", 2, 13, 0, false, 0x77, false, false, 0, 92, true, false, 13, 0x77, -2},
        {"type 13, clean write-only", 2, 13, 0, false, 0x55, true, false, 0, 92, true, false, 13, 0x55, -2},
        {"type 13, read", 2, 13, 0, false, 0x66, false, false, 0, 0, false, false, 13, 0x66, 0},
        {"type 14, readable", 1, 14, 0, false, 0x22, false, false, 0, 0, false, false, 15, 0x22, 0},
        {"type 14, not readable", 1, 14, 0, false, 0x11, false, false, 0, 189, true, false, 14, 0x11, 0},
        {"type 14, instruction, XN", 1, 14, kInst, false, 0x04, false, false, 0, 188, true, false, 14, 0x04, 0},
        {"type 15 write", 2, 15, 0, false, 0x00, false, false, 0, 0, false, false, 15, 0x00, 0},
        {"type 7, read allowed", 1, 7, 0, false, 0x22, false, false, 0, 0, false, false, 7, 0x22, 0},
        {"type 7, read denied", 1, 7, 0, false, 0x33, false, false, 0, 194, true, false, 7, 0x33, 0},
        {"type 7, write-only", 1, 7, 0, false, 0x11, false, false, 0, 0, false, false, 7, 0x11, 0},
        {"type 7, clean, no updates", 1, 7, 0, false, 0x00, true, false, 1, 0, false, true, 7, 0xEE, 0},
        {"type 7, clean, TLB hit", 1, 7, 0, false, 0x00, true, true, 0, 211, false, true, 7, 0xEE, 0},
    };
    model_t m;
    for (const row_t& r : rows) {
        v3_result_record_t rec;
        v3_transaction_t t(&m, r.debug ? (1ull << 63) | 1 : 1, r.kind, 0, r.attributes, kWhole, kNoSsid, &rec, r.type,
                           0);
        t.walk_log().count = r.log_count;
        if (r.log_count) {
            t.walk_log().entries[0].stage_and_level = 0x31;
            t.walk_log().entries[0].af_update = dm::discretionary;
            t.walk_log().entries[0].dirty_update = dm::discretionary;
        }
        // Set anew for every row because all rows share one model. For types 1 to 3 the inhibited
        // answer lets a write to a clean page pass without any update.
        m.indexed = r.type >= 1 && r.type <= 3;
        bool needs = false;
        v3_transaction_t* res = t.check_permissions(perms(r.denied, r.wc), kOut, false, class_IN, 0, r.may_update, needs);
        EXPECT_EQ(res != nullptr, r.returns) << r.what;
        EXPECT_EQ(t.state(), r.state) << r.what;
        EXPECT_EQ(needs, r.needs_update) << r.what;
        EXPECT_EQ(t.transaction_type(), r.type_after) << r.what;
        EXPECT_EQ(t.completion_code(), r.completion) << r.what;
        if (r.stored_denied != 0xEE)
            EXPECT_EQ(t.stage1_permissions().denied, r.stored_denied) << r.what;
        else
            EXPECT_EQ(t.stage1_permissions().denied, 0xff) << r.what << ": not stored";
        if (r.returns && r.state != 92) {
            EXPECT_EQ(t.output().addr, kOut.addr) << r.what << ": the fault's output is the translated range";
            EXPECT_EQ(t.event().type(), event::F_PERMISSION) << r.what;
        }
        // The std::string makes this a comparison of the characters; two char pointers would
        // compare addresses. In this row the write makes both updates mandatory, although the
        // entry had them as discretionary.
        if (r.what == std::string("write, clean, updates")) {
            EXPECT_EQ(t.walk_log().entries[0].dirty_update, dm::mandatory_do);
            EXPECT_EQ(t.walk_log().entries[0].af_update, dm::mandatory_do);
        }
    }
}

TEST(PermissionCheck, StageTwoForbidsTheStageOneUpdate) {
    model_t m;
    // Builds the log of a nested walk: entry 0 is the stage-2 leaf that maps the descriptor in
    // entry 1, and that descriptor still wants its Access flag. The flag can be written only if
    // the leaf is writable.
    const auto setup = [](v3_transaction_t& t, bool writable) {
        SMMU::walk_log_t& log = t.walk_log();
        log.count = 2;
        log.last_nested_stage2_input = 0x6000;
        log.entries[0].stage_and_level = 0x32;
        log.entries[0].leaf = 1;
        log.entries[0].stage2_writable = writable;
        log.entries[1].stage_and_level = 0x31;
        log.entries[1].af_update = dm::discretionary;
    };
    {
        // A read that needs only the Access flag: the stage-2 leaf of its descriptor is read-only.
        v3_transaction_t t(&m, 1, access_kind::read, 0, 0, kWhole, kNoSsid, nullptr, 0, 0);
        setup(t, false);
        bool needs = false;
        // Stage 1 grants everything, so the fault comes from the Access flag update alone. It is
        // reported as a stage-2 fault on the table walk, with the descriptor's IPA 0x6000 in word
        // 3 and not the address of the access.
        EXPECT_EQ(t.check_permissions(perms(0x00), kOut, false, class_IN, 0, true, needs), &t);
        EXPECT_EQ(t.state(), ts::f_permission_write_permission_fail_abort);
        EXPECT_EQ(t.event().w[1], (1ull << 35) | (1ull << 39) | (1ull << 40)) << "S2, CLASS TT, TTRnW clear";
        EXPECT_EQ(t.event().w[3], 0x6000u);
        EXPECT_EQ(t.walk_log().entries[1].dirty_update, dm::mandatory_not_do_due_to_st2);
        EXPECT_EQ(t.stage1_permissions().denied, 0x00) << "stored";
    }
    {
        // The same with the implementation's choice B: decided before the access is checked.
        m.choice_b = true;
        v3_transaction_t t(&m, 1, access_kind::write, 0, 0, kWhole, kNoSsid, nullptr, 7, 0);
        setup(t, false);
        bool needs = false;
        // Mask 0x77 would be refused by the rights check too. The stored rights are still the
        // initial 0xff, which shows that the decision fell before that check.
        EXPECT_EQ(t.check_permissions(perms(0x77), kOut, false, class_IN, 0, true, needs), &t);
        EXPECT_EQ(t.state(), ts::f_permission_write_permission_fail_abort);
        EXPECT_EQ(t.stage1_permissions().denied, 0xff) << "afault for type 7";
        m.choice_b = false;
    }
    {
        v3_transaction_t t(&m, 1, access_kind::write, 0, 0, kWhole, kNoSsid, nullptr, 0, 0);
        setup(t, true);
        // The leaf's dirty update depends on the linked descriptor update. The write to a clean
        // page makes that one mandatory, so the condition is met and the leaf's update becomes
        // mandatory as well.
        t.walk_log().entries[0].dirty_update = dm::mandatory_do_if_linked_performed;
        bool needs = false;
        EXPECT_EQ(t.check_permissions(perms(0x00, true), kOut, false, class_IN, 0, true, needs), nullptr);
        EXPECT_EQ(t.walk_log().entries[0].dirty_update, dm::mandatory_do);
        EXPECT_EQ(t.walk_log().entries[1].dirty_update, dm::mandatory_do);
    }
}

TEST(PermissionCheck, SecureInstructionFetchAndOverrides) {
    model_t m;
    // The same StreamID as in kNoSsid but with bit 63 clear, hence a Secure stream. With kNs
    // memory and an instruction fetch, all conditions but the model's control are met.
    const uint64_t secure = 0x42ull << 24 | (1u << 20);
    {
        v3_transaction_t t(&m, 1, access_kind::read, 0, kInst | kNs, kWhole, secure, nullptr, 0, 0);
        bool needs = false;
        EXPECT_EQ(t.check_permissions(perms(0x00), kOut, false, class_IN, 0, false, needs), nullptr)
            << "control clear";
        m.sif = true;
        EXPECT_EQ(t.check_permissions(perms(0x00), kOut, false, class_IN, 0, false, needs), &t);
        EXPECT_EQ(t.state(), ts::f_permission_SIF_abort);
        EXPECT_EQ(t.event().w[1], (1ull << 34) | (1ull << 35) | (2ull << 40));
        // The control is still on, but the stage-2 flag keeps the check from applying it. The
        // count of 2 comes from the two stage-1 calls.
        EXPECT_EQ(t.check_permissions(perms(0x00), kOut, true, class_IN, 0, false, needs), nullptr);
        EXPECT_EQ(m.sif_asked, 2) << "stage 2 never asks";
        m.sif = false;
    }
    // Type 7 with the STE overrides: PRIVCFG 3 reads the privileged rights, INSTCFG 3 needs execute.
    uint64_t ste[8] = {};
    // PRIVCFG is at STE bit 112 and INSTCFG at bit 114, so they are bits 48 and 50 of word 1. They
    // take effect because the model reports overrides as implemented.
    ste[1] = (3ull << (112 - 64)) | (3ull << (114 - 64));
    m.overrides = true;
    v3_transaction_t t(&m, 1, access_kind::read, 0, 0, kWhole, kNoSsid, nullptr, 7, 0);
    t.set_ste(ste);
    bool needs = false;
    // Without the overrides this unprivileged data read would pass, as 0x62 leaves the
    // unprivileged read in place. With them the privileged execute right counts, and bit 0x40
    // denies it.
    EXPECT_EQ(t.check_permissions(perms(0x40 | 0x22), kOut, false, class_IN, 0, false, needs), &t);
    EXPECT_EQ(t.state(), ts::f_permission_write_permission_fail_abort) << "privileged execute denied";
    v3_transaction_t u(&m, 1, access_kind::read, 0, 0, kWhole, kNoSsid, nullptr, 7, 0);
    u.set_ste(ste);
    EXPECT_EQ(u.check_permissions(perms(0x07 | 0x20), kOut, false, class_IN, 0, false, needs), nullptr)
        << "privileged execute allowed, unprivileged rights ignored";
    // The ATS request's no-write flag: a read denial records 189.
    ats_request_t q;
    q.no_write = true;
    v3_result_record_t rec;
    rec.ats_request = &q;
    m.overrides = false;
    v3_transaction_t v(&m, 1, access_kind::read, 0, 0, kWhole, kNoSsid, &rec, 7, 0);
    // The same mask 0x33 gives 194 in the table of request types. With no_write set the request is
    // judged as a read, so the state is 189.
    EXPECT_EQ(v.check_permissions(perms(0x33), kOut, false, class_IN, 0, false, needs), &v);
    EXPECT_EQ(v.state(), ts::f_permission_read_permission_fail_abort);
    EXPECT_TRUE(v.event().w[1] & (1ull << 35));
}
