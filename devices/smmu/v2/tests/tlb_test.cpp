// The SMMUv2 TLB as the model's translation path and register handlers use it: lookups with the
// global retry and the debug index, insertion with victims, thinning and overlap reports, the
// twelve invalidation commands through their queues and status reads, zombies and walks that
// hold a queue busy, the reset, and the printed forms, all observed through the TLB's trace
// sources and streams.
#include "smmuv2/tlb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "smmu/conditions.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;
namespace id = SMMU::ptid;

namespace {

// The C library's rand48 as the reference generator of the TLB's draws.
struct reference_rand48_t {
    // nrand48 takes the 48-bit state as three 16-bit words, lowest first, and updates them in
    // place, so successive draws continue one sequence. The state 0x8BDE2C6A330E is split into
    // 0x330E, 0x2C6A and 0x8BDE.
    unsigned short x[3];
    explicit reference_rand48_t(uint64_t state) {
        x[0] = static_cast<unsigned short>(state);
        x[1] = static_cast<unsigned short>(state >> 16);
        x[2] = static_cast<unsigned short>(state >> 32);
    }
    // One draw costs two generator steps. nrand48 yields 31 bits, so the first call fills bits 0
    // to 30, and bit 14 of the second call's result becomes bit 31. A reference that stepped once
    // per draw would fall out of step with the TLB from the second draw on.
    uint32_t draw() {
        const uint32_t first = static_cast<uint32_t>(nrand48(x));
        const uint32_t second = static_cast<uint32_t>(nrand48(x));
        return first | (((second >> 14) & 1u) << 31);
    }
};
// The generator state that a newly built TLB starts from as well: the thinning test predicts its
// draws from this value without calling reset.
constexpr uint64_t kStateAfterReset = 0x8BDE2C6A330Eull;

// Records the index of each queue it is told about, so a test can check both which queue became
// free and how often that was said.
struct dvm_waiter_t : ptw_and_zombie_hazards_dropped_if {
    std::vector<uint32_t> told;
    void ptw_and_zombie_hazards_dropped(uint32_t n) override { told.push_back(n); }
};

// The listener the model gives: every walk in flight holds the committed command's queue.
struct attach_walks_t : tlb_invalidate_command_committed_attach_ptw_if {
    // Runs when a command commits on queue n. Without it a walk already in flight would not hold
    // the queue, and the status could read idle while that walk could still deliver a stale entry.
    void tlb_invalidate_command_committed(tlb_invalidation_command_queues_t& q, uint32_t n, uint64_t) override {
        q.add_hazard_to_walks(n);
    }
};

// The TLB with its sources registered and heard, non-secure banks 0 to 3 of 8.
struct rig_t {
    // Declaration order matters here. The TLB's trace sources keep a pointer to the allocator, and
    // the TLB is given the streams, so both are declared before it and destroyed after it. The
    // listeners come last and so are destroyed first.
    smmu_allocator_t allocator;
    mfw::ComponentTrace trace;
    recorded_streams_t streams;
    std::unique_ptr<tlb_t> tlb = std::make_unique<tlb_t>();
    vp_testing::TraceListener allocated, overlap, invalidated, queued, executed, synced, commentary;

    explicit rig_t(uint32_t slots = 0) {
        // With deferral off, events reach the listeners during the call that raises them, which is
        // why the tests can read them straight afterwards.
        allocator.deferral_enabled = false;
        tlb->for_each_trace_source([&](auto& s) {
            s.defineFields();
            s.deferral_context = &allocator;
            trace.addTraceSource(&s);
        });
        allocated.listen(tlb->tlb_entry_allocated);
        overlap.listen(tlb->error_tlb_entries_overlap);
        invalidated.listen(tlb->tlb_entry_invalidated);
        queued.listen(tlb->tlb_invalidate_command_queued);
        executed.listen(tlb->tlb_invalidate_command_executed);
        synced.listen(tlb->tlb_sync);
        tlb->set_streams(&streams);
        tlb->set_context_bank_split(4, 8);
        // Zero slots means insertion has no slot victim and the TLB thins itself above 10000
        // entries instead. A positive count makes an insertion evict the valid entry in the slot
        // it takes.
        tlb->set_pool_slots(slots);
    }
    // Builds an entry as a finished walk would and hands it to the TLB. Both ends of a range are
    // inclusive: input 0x1000 to 0x1FFF with output 0x80000000 ends at 0x80000FFF. Bit 63 of
    // trans_id sends the entry to the debug index. The allowed range spans the whole address
    // space, so a test that needs a narrower one changes it afterwards.
    tlb_entry_t* add(page_table_id_t tag, uint64_t lo, uint64_t hi, uint64_t out = 0x80000000, uint64_t trans_id = 1,
                     uint16_t context = 2) {
        tlb_entry_t* e = tlb->take_entry();
        e->result.identifier = tag;
        e->result.usable_lo = lo;
        e->result.usable_hi = hi;
        e->result.output_lo = out;
        e->result.output_hi = out + (hi - lo);
        e->result.allowed_lo = 0;
        e->result.allowed_hi = ~uint64_t(0);
        e->level = 3;
        tlb->insert(trans_id, e, context, false);
        return e;
    }
    // Queues, syncs and commits one command on a context bank's queue (a forced status read).
    uint8_t execute(const tlb_invalidate_command_t& c, uint16_t bank = 1) {
        // The order is required: a commit takes only commands queued before the last sync, and the
        // forced read commits without depending on the random draw. The result is 0 when nothing
        // holds the queue afterwards and 1 when an entry still in use does.
        tlb->queue_context_bank_command(bank, c, false);
        tlb->sync_context_bank(bank, true, false);
        return tlb->read_context_bank_status(bank, true);
    }
    // The reasons of the invalidation reports since the last call, by index.
    std::vector<std::vector<std::string>> take_invalidated() {
        // Each event is the entry's number followed by a reason code. The tests below see 0 for a
        // slot's victim, 1 for a reset and 2 for thinning. Swapping with an empty vector also
        // clears the record, so each call starts a new observation window.
        std::vector<std::vector<std::string>> v;
        v.swap(invalidated.events);
        return v;
    }
};

// The kind is a plain integer, so a test can also pass a value outside the known commands. The ns
// flag defaults to false, which selects the secure entries for kinds such as tlbi_vmid and tlbi_va
// that look at it.
tlb_invalidate_command_t command(int32_t kind, bool ns = false, uint16_t asid = 0, uint16_t vmid = 0,
                                 uint64_t address = 0) {
    tlb_invalidate_command_t c;
    c.command = kind;
    c.ns = ns;
    c.asid = asid;
    c.vmid = vmid;
    c.address = address;
    return c;
}

// An entry nobody holds leaves its TLB as soon as it is invalidated.
bool gone(const tlb_entry_t* e) { return e->owner() == nullptr; }

// A commentary line as its events: pieces of at most 119 characters.
std::vector<std::string> pieces(const std::string& line) {
    // Cuts the text the way the commentary source splits a long line: 250 characters become pieces
    // of 119, 119 and 12. An empty line gives no pieces.
    std::vector<std::string> v;
    for (std::size_t at = 0; at < line.size(); at += 119)
        v.push_back(line.substr(at, 119));
    return v;
}

std::string printed(const print_t& p) {
    std::ostringstream os;
    p.print(os);
    return os.str();
}
std::string printed(const walk_result_t& r) {
    std::ostringstream os;
    r.print(os);
    return os.str();
}

// Both tags belong to VMID 7, so a lookup for ASID 5 that misses on its own tag can fall back to
// the global one.
const page_table_id_t kAsid = id::make(id::ns_asid, 5, 7), kGlobal = id::make(id::ns_global, 0, 7);

TEST(Tlb, LookupFindsACoveringValidEntryThenTheGlobalOne) {
    rig_t r;
    tlb_entry_t* asid = r.add(kAsid, 0x1000, 0x1FFF);
    // The two ranges share 0x1000 to 0x1FFF, so the first lookup below shows that the exact tag
    // wins, while an address above 0x1FFF can be served only by the global entry.
    tlb_entry_t* global = r.add(kGlobal, 0x1000, 0x3FFF);
    EXPECT_EQ(r.tlb->lookup(1, kAsid, 0x1800), asid);
    EXPECT_EQ(r.tlb->lookup(1, kAsid, 0x2800), global);  // the ASID entry does not cover it
    // 0x4000 is one past the global entry's last address, so the retry fails too.
    EXPECT_EQ(r.tlb->lookup(1, kAsid, 0x4000), nullptr);
    EXPECT_EQ(r.tlb->lookup(1, id::make(id::ns_asid, 5, 8), 0x1800), nullptr);  // another VMID
    asid->invalidate();
    EXPECT_EQ(r.tlb->lookup(1, kAsid, 0x1800), global);  // an invalidated entry hides nothing
    // Each ASID kind retries its world's global tag.
    tlb_entry_t* hyp = r.add(id::make(id::hyp), 0x1000, 0x1FFF);
    // The same range is used again under different tags. Tags are matched before addresses, so
    // these entries do not compete with those above.
    tlb_entry_t* s_hyp = r.add(id::make(id::s_hyp), 0x1000, 0x1FFF);
    tlb_entry_t* s_global = r.add(id::make(id::s_global, 0, 7), 0x1000, 0x1FFF);
    EXPECT_EQ(r.tlb->lookup(1, id::make(id::hyp_asid, 9), 0x1000), hyp);
    EXPECT_EQ(r.tlb->lookup(1, id::make(id::s_hyp_asid, 9), 0x1FFF), s_hyp);
    EXPECT_EQ(r.tlb->lookup(1, id::make(id::s_asid, 9, 7), 0x1FFF), s_global);
    EXPECT_EQ(r.tlb->lookup(1, id::make(id::stage2_only, 0, 7), 0x1000), nullptr);  // no retry for stage 2
    // A stage-1-off entry is filed, found and invalidated as the VMID's stage-2-only tag.
    tlb_entry_t* off = r.add(id::make(id::ns_mmu_off, 0, 7), 0x8000, 0x8FFF);
    EXPECT_EQ(r.tlb->lookup(1, id::make(id::stage2_only, 0, 7), 0x8800), off);
    EXPECT_EQ(r.tlb->lookup(1, id::make(id::ns_mmu_off, 0, 7), 0x8800), off);
    EXPECT_TRUE(r.tlb->is_filed_correctly(*off, id::make(id::stage2_only, 0, 7), 0x8800));
    // The IPA command for VMID 7 finds the entry through the tag it was filed under, not the
    // stage-1-off tag it was created with.
    r.execute(command(tlbi_ipas2, true, 0, 7, 0x8800));
    EXPECT_TRUE(gone(off));
}

TEST(Tlb, DebugEntriesHaveTheirOwnIndexThatOnlyDebugLookupsSee) {
    rig_t r;
    // Bit 63 of a transaction id marks a debug access. The remaining bits are the number that is
    // printed, so kDebug | 5 appears as trans_id_dbg:5.
    constexpr uint64_t kDebug = uint64_t(1) << 63;
    tlb_entry_t* dbg = r.add(kAsid, 0x1000, 0x1FFF, 0x80000000, kDebug | 5);
    // The debug entry covers this address with the right tag, yet a normal lookup must miss: debug
    // accesses may not change what ordinary traffic hits.
    EXPECT_EQ(r.tlb->lookup(1, kAsid, 0x1800), nullptr);
    EXPECT_EQ(r.tlb->lookup(kDebug | 6, kAsid, 0x1800), dbg);
    tlb_entry_t* main = r.add(kAsid, 0x1000, 0x1FFF, 0x90000000, 7);
    EXPECT_EQ(r.tlb->lookup(kDebug | 6, kAsid, 0x1800), main);  // the main index first
    // The check follows the entry's own index, so a debug entry passes although the main index now
    // holds an entry with the same tag and range. An address outside the range or a different ASID
    // fails it.
    EXPECT_TRUE(r.tlb->is_filed_correctly(*dbg, kAsid, 0x1800));
    EXPECT_TRUE(r.tlb->is_filed_correctly(*main, kAsid, 0x1000));
    EXPECT_FALSE(r.tlb->is_filed_correctly(*main, kAsid, 0x2000));
    EXPECT_FALSE(r.tlb->is_filed_correctly(*main, id::make(id::ns_asid, 6, 7), 0x1000));
    const std::string result = printed(dbg->result);
    // Both entries print number 0 because each index numbers its entries separately. The blanks at
    // either end show that nobody holds the entry; one in use is printed in square brackets.
    EXPECT_EQ(printed(*dbg), " debug_tlb:0-context_id:2-trans_id_dbg:5-l3-" + result + " ");
    EXPECT_EQ(printed(*main), " tlb:0-context_id:2-trans_id:7-l3-" + printed(main->result) + " ");
    std::ostringstream keys;
    r.tlb->print_keys(keys, 1);
    // An index key is the tag plus the last address of the range, here 0x1fff, not the first.
    EXPECT_EQ(keys.str(), "    ns-asid:5-vmid:7-0000000000001fff\n");
}

TEST(Tlb, AnEntryPrintsItsStateAndTheQueuesItHolds) {
    rig_t r;
    tlb_entry_t* e = r.tlb->take_entry();
    // An entry just taken from the pool has no number and no context bank yet, and prints both as
    // invalid.
    EXPECT_EQ(printed(*e), " tlb:invalid-invalid_context_id-trans_id:0-l0-" + printed(e->result) + " ");
    r.tlb->release_entry(e);
    e = r.add(kAsid, 0x1000, 0x1FFF, 0x80000000, 3, kNoContextBank);
    e->asidpne = true;
    SMMU::conditions_t holder;
    // Holding the entry is what lets the two commands below leave it behind as a zombie. Unheld,
    // it would leave the TLB at the first command and there would be no queues to print.
    holder.add(*e);
    r.tlb->queue_global_command(true, command(tlbi_asid, true, 5, 7), true);
    // The entry is already invalid by now, but a matching command on another queue still makes it
    // hold that queue, so both names are printed.
    r.tlb->queue_context_bank_command(6, command(tlbi_vmid, true, 0, 7), true);
    EXPECT_EQ(printed(*e), "[tlb:0-invalid_context_id-trans_id:3-asidpne-l3-" + printed(e->result) +
                               " global_ns, context_id:6]");
    holder.clear();
}

TEST(Tlb, AFaultingWalkIsNotCachedAndItsEntryGoesBackToThePool) {
    rig_t r;
    tlb_entry_t* e = r.tlb->take_entry();
    e->result.identifier = kAsid;
    // The memory type sits in the byte starting at bit 8 of this word, and the FAULT type is what
    // marks the walk as failed.
    e->result.attributes.w0 = uint32_t(memory_type::FAULT) << 8;
    // The baseline is read after the take, so a returned entry shows up as exactly one more.
    const std::size_t pooled = r.tlb->pool_size();
    // Insertion takes over the entry even when it refuses it: it gives back no index, files
    // nothing, reports nothing and returns the entry to the pool. The caller must not release it
    // again.
    EXPECT_EQ(r.tlb->insert(1, e, 2, false), kTlbNoIndex);
    EXPECT_EQ(r.tlb->pool_size(), pooled + 1);
    EXPECT_EQ(r.tlb->map(0).map.size(), 0u);
    EXPECT_TRUE(r.allocated.events.empty());
}

TEST(Tlb, AnInsertionReportsItsRangesAndCommentsOnLookups) {
    rig_t r;
    r.commentary.listen(r.tlb->tlb_commentary);
    tlb_entry_t* e = r.add(kAsid, 0x1000, 0x1FFF, 0x80000000, 4);
    ASSERT_EQ(r.allocated.events.size(), 1u);
    // The fields are the entry's number, then the first and last input address, then the first and
    // last output address: 0x1000 is 4096, 0x1FFF is 8191, and 0x80000FFF is 2147487743.
    EXPECT_EQ(r.allocated.events[0], (std::vector<std::string>{"0", "4096", "8191", "2147483648", "2147487743"}));
    r.tlb->lookup(4, kAsid, 0x1000);  // its own transaction: nothing said
    r.tlb->lookup(9, kAsid, 0x1000);
    r.tlb->lookup((uint64_t(1) << 63) | 9, kAsid, 0x5000);
    std::vector<std::string> heard;
    for (const auto& ev : r.commentary.events)
        heard.push_back(ev.at(0));
    const std::string entry = printed(*e);
    std::vector<std::string> expected;
    // The last text is made a std::string explicitly because a braced list in a range-for needs
    // elements of one type, and the first two are strings already through concatenation.
    for (const std::string& line : {"TLB entry allocated : " + entry,
                                    "Found a match for ns-asid:5-vmid:7 0x0000000000001000 -> " + entry,
                                    std::string("Failed to find a match for a debug ns-asid:5-vmid:7 0x0000000000005000")})
        for (const std::string& p : pieces(line))
            expected.push_back(p);
    EXPECT_EQ(heard, expected);
}

TEST(Tlb, OverlappingNeighboursOfOneTagAreReportedAndKept) {
    rig_t r;
    tlb_entry_t* old = r.add(kAsid, 0x1000, 0x1FFF);
    // The usable range now ends at 0x1FFF, beyond the allowed 0xFFF. It is changed after
    // insertion, so it affects only how the later overlap is described.
    old->result.allowed_hi = 0xFFF;  // wider than its TxSZ
    tlb_entry_t* fresh = r.add(kAsid, 0x1800, 0x27FF);
    ASSERT_EQ(r.overlap.events.size(), 1u);
    // The new entry comes first, then the extant one, each as number, first and last address: 1
    // with 0x1800 to 0x27FF, then 0 with 0x1000 to 0x1FFF. They share 0x1800 to 0x1FFF.
    EXPECT_EQ(r.overlap.events[0], (std::vector<std::string>{"1", "6144", "10239", "0", "4096", "8191"}));
    EXPECT_EQ(r.streams.error.str(), "*** ERROR *** : A new TLB entry:-\n    " + printed(*fresh) +
                                         "\nis covered by an extant entry:-\n    " + printed(*old) +
                                         "\n"
                                         "This is a programmer error, one of the following occurred:\n"
                                         "    - a TLB invalidate was not used when it was required\n"
                                         "    - a contig bit was not used correctly\n"
                                         "    - the descriptor used to make the extant TLB entry has an input address\n"
                                         "      range larger than the TxSZ fields encoded.\n\n");
    EXPECT_EQ(r.tlb->map(0).map.size(), 2u);
    // The successor side, another tag and an invalidated neighbour are told apart.
    r.streams.error.str("");
    // Both records are emptied so that the next checks count only the reports of the three
    // insertions below.
    r.overlap.events.clear();
    r.add(kAsid, 0x0800, 0x1100);                      // ends inside the successor [0x1000, 0x1fff]
    r.add(id::make(id::ns_asid, 6, 7), 0x1000, 0x1FFF);  // another tag
    // While valid, this entry's 0x1800 to 0x27FF would overlap the insertion at 0x2000.
    // Invalidated, it must not cause a report.
    fresh->invalidate();
    r.add(kAsid, 0x2000, 0x2FFF);  // its predecessor ends at 0x1fff, outside
    ASSERT_EQ(r.overlap.events.size(), 1u);
    // The only report pairs the third insertion, number 2, with the first entry, number 0. The
    // other tag and the range starting at 0x2000 caused none.
    EXPECT_EQ(r.overlap.events[0][0], "2");
    EXPECT_EQ(r.overlap.events[0][3], "0");
}

TEST(Tlb, WithSlotsEachInsertionEvictsTheSlotsValidEntry) {
    rig_t r(1);
    tlb_entry_t* a = r.add(kAsid, 0x1000, 0x1FFF);
    EXPECT_TRUE(r.take_invalidated().empty());
    tlb_entry_t* b = r.add(kAsid, 0x2000, 0x2FFF);  // one slot: a goes
    // Entry number 0 is reported with reason 0, the slot's victim.
    EXPECT_EQ(r.take_invalidated(), (std::vector<std::vector<std::string>>{{"0", "0"}}));
    SMMU::conditions_t holder;
    // Held, the entry survives its invalidation below as a zombie. This shows that leaving the
    // slot does not depend on the entry being destroyed.
    holder.add(*b);
    EXPECT_EQ(r.tlb->lookup(1, kAsid, 0x1800), nullptr);
    (void)a;
    // An invalidated entry has left its slot: the next insertion evicts nothing.
    b->invalidate();
    r.add(kAsid, 0x3000, 0x3FFF);
    // The empty list also shows that calling invalidate on an entry directly raises no report of
    // its own.
    EXPECT_TRUE(r.take_invalidated().empty());
    holder.clear();
    // The overlap check runs before the victim goes.
    r.overlap.events.clear();
    // This range overlaps the slot's current entry, 0x3000 to 0x3FFF, which is also the victim. If
    // the victim were removed first, there would be no neighbour left to report.
    r.add(kAsid, 0x3800, 0x47FF);
    EXPECT_EQ(r.take_invalidated().size(), 1u);
    ASSERT_EQ(r.overlap.events.size(), 1u);
    EXPECT_EQ(r.overlap.events[0][4], std::to_string(0x3000));
}

TEST(Tlb, WithoutSlotsTheTlbThinsOneEntryInFifteenAbove10000) {
    rig_t r;
    for (uint64_t i = 0; i < 10000; ++i)
        r.add(kAsid, i * 0x1000, i * 0x1000 + 0xFFF);
    // Reaching exactly 10000 entries thins nothing and consumes no draws, so the generator is
    // still in its starting state for the next insertion.
    EXPECT_TRUE(r.take_invalidated().empty());
    // The 10001st entry starts the thinning pass.
    tlb_entry_t* last = r.add(kAsid, 10000 * 0x1000, 10000 * 0x1000 + 0xFFF);
    reference_rand48_t ref(kStateAfterReset);
    std::vector<std::vector<std::string>> expected;
    // The pass draws once per entry in key order, which equals insertion order because all entries
    // share one tag and their addresses rise. A draw divisible by 15 removes the entry, except the
    // one being inserted. Of 10001 entries about 667 are expected to go, hence the loose bound of
    // 600 below.
    for (uint64_t i = 0; i <= 10000; ++i)
        if (ref.draw() % 15 == 0 && i != 10000)
            expected.push_back({std::to_string(i), "2"});
    EXPECT_EQ(r.take_invalidated(), expected);
    EXPECT_GT(expected.size(), 600u);
    EXPECT_FALSE(last->is_invalidated());
    EXPECT_EQ(printed(*last).substr(0, 10), " tlb:10000");
}

// Each command kind against one entry of every kind of tag.
TEST(Tlb, EachCommandHitsTheEntriesOfItsScope) {
    struct tag_t {
        const char* name;
        page_table_id_t tag;
    };
    // Each entry covers the same range, so only the tag and the world decide what a command hits.
    // The stage-1-off and stage-2-only entries of VMID 7 share one filed tag and range, and both
    // are kept.
    const tag_t tags[] = {
        {"hyp", id::make(id::hyp)},
        {"hyp-asid5", id::make(id::hyp_asid, 5)},
        {"mmu-off7", id::make(id::ns_mmu_off, 0, 7)},
        {"s2only7", id::make(id::stage2_only, 0, 7)},
        {"global7", id::make(id::ns_global, 0, 7)},
        {"asid5-7", id::make(id::ns_asid, 5, 7)},
        {"asid6-7", id::make(id::ns_asid, 6, 7)},
        {"global8", id::make(id::ns_global, 0, 8)},
        {"asid5-8", id::make(id::ns_asid, 5, 8)},
        {"el3", id::kEl3},
        {"s-hyp", id::make(id::s_hyp)},
        {"s-global7", id::make(id::s_global, 0, 7)},
        {"s-asid5-7", id::make(id::s_asid, 5, 7)},
    };
    struct case_t {
        tlb_invalidate_command_t command;
        std::set<std::string> hit;
    };
    // The less obvious scopes: tlbi_asid leaves the global entry alone, while tlbi_va takes it
    // along with the ASID's own. tlbi_vah takes hyp but not hyp-asid5. tlbi_vmids1 spares the two
    // stage-2 entries that tlbi_vmid removes. stlbi_all hits the secure entries and EL3 even with
    // ns set. The address 0x1FFF shows that the last byte of a range counts, 0x3000 lies outside
    // it, and command 12 matches nothing.
    const case_t cases[] = {
        {command(tlbi_vmid, true, 0, 7), {"mmu-off7", "s2only7", "global7", "asid5-7", "asid6-7"}},
        {command(tlbi_vmid, false, 0, 7), {"s-global7", "s-asid5-7"}},
        {command(tlbi_allh), {"hyp", "hyp-asid5"}},
        {command(stlbi_allm), {"el3"}},
        {command(tlbi_asid, true, 5, 7), {"asid5-7"}},
        {command(tlbi_va, true, 5, 7, 0x1800), {"asid5-7", "global7"}},
        {command(tlbi_va, true, 5, 7, 0x3000), {}},
        {command(tlbi_va, false, 5, 7, 0x1800), {"s-asid5-7", "s-global7"}},
        {command(tlbi_vaa, true, 0, 7, 0x1800), {"global7", "asid5-7", "asid6-7"}},
        {command(tlbi_vaa, false, 0, 7, 0x1800), {"s-global7", "s-asid5-7"}},
        {command(tlbi_vah, false, 0, 0, 0x1800), {"hyp"}},
        {command(stlbi_vam, false, 0, 0, 0x1000), {"el3"}},
        {command(tlbi_allnsnh), {"mmu-off7", "s2only7", "global7", "asid5-7", "asid6-7", "global8", "asid5-8"}},
        {command(tlbi_vmids1, true, 0, 7), {"global7", "asid5-7", "asid6-7"}},
        {command(tlbi_ipas2, true, 0, 7, 0x1FFF), {"mmu-off7", "s2only7"}},
        {command(stlbi_all, true), {"el3", "s-hyp", "s-global7", "s-asid5-7"}},
        {command(12), {}},
    };
    for (const case_t& c : cases) {
        std::ostringstream name;
        print_tlb_invalidate_command(name, c.command);
        SCOPED_TRACE(name.str());
        // A new TLB for each case, since a command destroys the entries it hits.
        rig_t r;
        std::map<std::string, tlb_entry_t*> entries;
        for (const tag_t& t : tags)
            entries[t.name] = r.add(t.tag, 0x1000, 0x1FFF);
        // The commands all go through bank 1, a non-secure bank, yet some hit secure entries: the
        // scope comes from the command's own fields, not from its queue. The status is 0 because
        // no entry is held.
        EXPECT_EQ(r.execute(c.command), 0u);
        std::set<std::string> hit;
        for (const auto& [n, e] : entries)
            if (gone(e))
                hit.insert(n);
        EXPECT_EQ(hit, c.hit);
        // Comparing counts as well as names catches an entry reported twice or one reported but
        // not removed.
        EXPECT_EQ(r.take_invalidated().size(), c.hit.size());
    }
}

TEST(Tlb, ACommandSparesEntriesInsertedAfterItWasQueued) {
    rig_t r;
    tlb_entry_t* before = r.add(kAsid, 0x1000, 0x1FFF);
    r.tlb->queue_global_command(true, command(tlbi_asid, true, 5, 7), false);
    // Inserted between queueing and sync. The walk behind such an entry may have read the updated
    // tables, so the moment of queueing decides what the command covers, not the later sync or
    // commit.
    tlb_entry_t* after = r.add(kAsid, 0x2000, 0x2FFF);
    r.tlb->sync_global(true, false);
    EXPECT_EQ(r.tlb->read_global_status(true, true), 0u);
    EXPECT_TRUE(gone(before));
    EXPECT_FALSE(gone(after));
    EXPECT_EQ(r.tlb->lookup(1, kAsid, 0x2000), after);
    // The queued and executed reports carry the command's own sequence number.
    ASSERT_EQ(r.queued.events.size(), 1u);
    ASSERT_EQ(r.executed.events.size(), 1u);
    EXPECT_EQ(r.queued.events[0], r.executed.events[0]);
    // The event begins with the sequence number, the queue type and the bank, followed by the
    // command and its ASID and VMID, here 5 and 7.
    EXPECT_EQ(r.queued.events[0], (std::vector<std::string>{"0", "1", "0", "3", "5", "7", "0", "1", "0"}));
    EXPECT_EQ(r.synced.events, (std::vector<std::vector<std::string>>{{"1", "0", "1"}}));
}

TEST(Tlb, QueueTypesAndSyncReportsNameTheirQueues) {
    rig_t r;
    r.tlb->queue_global_command(false, command(tlbi_allh), false);  // global secure: type 2
    r.tlb->queue_global_command(true, command(tlbi_allh), false);   // global non-secure: type 1
    r.tlb->queue_context_bank_command(5, command(tlbi_allh), false);
    r.tlb->queue_dvm_command(command(tlbi_allh));
    std::vector<std::string> types;
    for (const auto& e : r.queued.events)
        types.push_back(e[0] + "/" + e[1] + "/" + e[2]);
    // Sequence numbers run across all queues, 0 to 3 here, while the second field is the queue
    // type: 2 global secure, 1 global non-secure, 3 context bank, 0 DVM. The third field is the
    // bank, 0 where there is none.
    EXPECT_EQ(types, (std::vector<std::string>{"0/2/0", "1/1/0", "2/3/5", "3/0/0"}));
    r.tlb->sync_global(false, false);
    r.tlb->sync_context_bank(5, false, false);
    r.tlb->sync_dvm();
    EXPECT_EQ(r.synced.events, (std::vector<std::vector<std::string>>{{"2", "0", "0"}, {"3", "5", "0"}, {"0", "0", "0"}}));
    EXPECT_EQ(r.executed.events.size(), 1u);  // the DVM sync commits at once
    EXPECT_FALSE(r.tlb->next_dvm_wait()) << "no walk in flight holds the DVM queue";
    // The DVM handling's run of the queue is the same sync.
    r.tlb->queue_dvm_command(command(tlbi_allh));
    r.tlb->run_dvm_queue();
    EXPECT_EQ(r.synced.events.back(), (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(r.executed.events.size(), 2u);
    EXPECT_FALSE(r.tlb->next_dvm_wait());
}

TEST(Tlb, AStatusReadCommitsAtTheConfiguredShareOfReads) {
    // 0 %: a normal read never commits; a forced one does.
    {
        rig_t r;
        r.tlb->set_percent_tlbstatus_commits(0);
        tlb_entry_t* e = r.add(kAsid, 0x1000, 0x1FFF);
        r.tlb->queue_global_command(true, command(tlbi_asid, true, 5, 7), false);
        r.tlb->sync_global(true, false);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(r.tlb->read_global_status(true, false), 1u);
        // Peeking reports the status without committing anything, so it can be used between steps
        // without disturbing them.
        EXPECT_EQ(r.tlb->peek_global_status(true), 1u);
        EXPECT_FALSE(gone(e));
        EXPECT_EQ(r.tlb->read_global_status(true, true), 0u);
        EXPECT_TRUE(gone(e));
    }
    // 10 %: the read whose draw falls below 10 commits. The owner's seed does not outlive a reset.
    for (uint32_t percent : {10u, 100u}) {
        rig_t r;
        r.tlb->set_seed((uint64_t(0x12345678) << 16) | 0x330E);
        r.tlb->reset(nullptr);
        r.tlb->set_percent_tlbstatus_commits(percent);
        r.tlb->queue_context_bank_command(2, command(tlbi_allh), false);
        r.tlb->sync_context_bank(2, true, false);
        // The seed was set before the reset, so the draws are expected to start from the fixed
        // state and not from that seed.
        reference_rand48_t ref(kStateAfterReset);
        int expected_read = 1;
        // Each busy read uses one draw and commits when draw modulo 100 is below the percentage.
        // At 100 the first read always commits, so expected_read stays 1.
        while (ref.draw() % 100 >= percent)
            ++expected_read;
        int read = 1;
        while (r.tlb->read_context_bank_status(2, false) != 0)
            ++read;
        EXPECT_EQ(read, expected_read) << percent;
        EXPECT_EQ(r.executed.events.size(), 1u);
        EXPECT_EQ(r.tlb->read_context_bank_status(2, false), 0u);  // idle: no draw, no commit
    }
    // A command queued after the sync is not committed, and the secure group is another group.
    rig_t r;
    r.tlb->queue_global_command(true, command(tlbi_allh), false);
    r.tlb->sync_global(true, false);
    r.tlb->queue_global_command(true, command(stlbi_allm), false);
    r.tlb->queue_global_command(false, command(stlbi_allm), false);
    r.tlb->sync_global(false, false);
    // The status is 0 although a second command still waits: only synced commands count as busy.
    // That one stays in the queue, and the secure group keeps its own pending sync.
    EXPECT_EQ(r.tlb->read_global_status(true, true), 0u);
    EXPECT_EQ(r.executed.events.size(), 1u);
    EXPECT_EQ(r.tlb->queues().queue(kGlobalNonSecureQueue).size(), 1u);
    EXPECT_EQ(r.tlb->peek_global_status(false), 1u);
    // An immediate (debug) write commits at once.
    EXPECT_EQ(r.tlb->queue_context_bank_command(3, command(tlbi_allh), true), 0u);
    EXPECT_EQ(r.executed.events.size(), 2u);
    // The bank registers' name does the same; a bus write only queues.
    r.tlb->queue_context_bank_invalidation(3, command(tlbi_allh), true);
    EXPECT_EQ(r.executed.events.size(), 3u);
    r.tlb->queue_context_bank_invalidation(3, command(tlbi_allh), false);
    EXPECT_EQ(r.executed.events.size(), 3u);
    // Context bank queues follow the DVM queue and the two global ones, so bank 3 has index 3 + 3
    // = 6.
    EXPECT_EQ(r.tlb->queues().queue(3 + 3).size(), 1u);
}

TEST(Tlb, AnEntryInUseWhenHitHoldsItsQueueUntilReleased) {
    rig_t r;
    tlb_entry_t* e = r.add(kAsid, 0x1000, 0x1FFF);
    tlb_entry_t* unused = r.add(kAsid, 0x2000, 0x2FFF);
    SMMU::conditions_t holder;
    holder.add(*e);
    // Both entries match. The unheld one leaves at once, while the held one becomes a zombie and
    // keeps the bank's queue busy, so the status is 1 although the command has been carried out.
    EXPECT_EQ(r.execute(command(tlbi_asid, true, 5, 7), 1), 1u);
    EXPECT_EQ(r.tlb->peek_context_bank_status(1), 1u);
    EXPECT_EQ(r.tlb->queues().queue(kFirstBankQueue + 1).hazard_count(), 1u);
    EXPECT_EQ(r.tlb->map(0).map.size(), 1u);  // the unused entry has gone
    (void)unused;
    // A second hit by the same queue counts once.
    EXPECT_EQ(r.execute(command(tlbi_vmid, true, 0, 7), 1), 1u);
    EXPECT_EQ(r.tlb->queues().queue(kFirstBankQueue + 1).hazard_count(), 1u);
    // The first command reported both entries and the second reported the zombie once more: 2 + 1
    // = 3.
    EXPECT_EQ(r.take_invalidated().size(), 3u);  // the zombie is reported again
    // The last release ends the entry, which drops its hold on the queue. No further status read
    // is needed for the queue to become idle.
    holder.clear();
    EXPECT_EQ(r.tlb->peek_context_bank_status(1), 0u);
    EXPECT_EQ(r.tlb->map(0).map.size(), 0u);
}

TEST(Tlb, AWalkInFlightAtACommitHoldsTheQueueAndPassesItToItsEntry) {
    rig_t r;
    attach_walks_t listener;
    r.tlb->set_committed_listener(&listener);
    smmuv3::hazard_set walk;
    // Registers this set as a walk in flight. Only walks registered when a command commits are
    // given a hold on its queue.
    smmuv3::hazard_set_attach(walk, r.tlb->queues().hazards(), true);
    r.tlb->queue_global_command(true, command(tlbi_allh), false);
    EXPECT_EQ(r.tlb->sync_global(true, true), 1u);  // committed, the walk holds the queue
    // The walk ends with an entry, which takes the walk's queues and is invalidated at once.
    tlb_entry_t* e = r.add(kAsid, 0x1000, 0x1FFF);
    SMMU::conditions_t holder;
    holder.add(*e);
    // The entry must take over the walk's holds before the walk gives them up in the next step. In
    // the other order the queue would be free for a moment and the status could read idle while an
    // entry from the old tables was still in use.
    r.tlb->inherit_hazards_and_invalidate(*e, walk);
    smmuv3::hazard_set_release_all(walk);
    EXPECT_TRUE(e->is_invalidated());
    EXPECT_EQ(r.tlb->peek_global_status(true), 1u);
    holder.clear();
    EXPECT_EQ(r.tlb->peek_global_status(true), 0u);
}

TEST(Tlb, ADvmSyncCommitsAtOnceAndTheWaiterIsToldWhenItsZombiesGo) {
    rig_t r;
    dvm_waiter_t waiter;
    // The reset is what registers the waiter that will be told when the queue's holds are gone.
    r.tlb->reset(&waiter);
    tlb_entry_t* e = r.add(id::make(id::ns_asid, 1, 2), 0, 0xFFF);
    SMMU::conditions_t holder;
    holder.add(*e);
    r.tlb->queue_dvm_command(command(tlbi_vmid, true, 0, 2));
    r.tlb->sync_dvm();
    EXPECT_TRUE(e->is_invalidated());
    // The sync has committed, but the held entry keeps the queue busy, so the waiter must not be
    // told yet.
    EXPECT_TRUE(waiter.told.empty());
    holder.clear();
    EXPECT_EQ(waiter.told, std::vector<uint32_t>{kDvmQueue});
}

// A reset reports the entry of each slot, in slot order, then, while a record buffer of the
// model's is in place, every entry of the real and then the debug index again, in key order; it
// destroys them all. One still in use stays intact until released, and then goes without touching
// the queues or the pool.
TEST(Tlb, AResetReportsTheSlotsThenTheIndexesAndDestroysEveryEntry) {
    for (bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "a record buffer in place" : "no record buffer");
        rig_t r(4);
        per_trace_allocator_t store;
        if (recording)
            r.allocator.store = &store;  // deferral is off: the reports still come at once
        dvm_waiter_t waiter;
        r.tlb->reset(&waiter);
        r.take_invalidated();
        tlb_entry_t* held = r.add(kAsid, 0x1000, 0x1FFF);
        SMMU::conditions_t holder;
        holder.add(*held);
        r.add(kAsid, 0x2000, 0x2FFF);
        r.add(kAsid, 0x3000, 0x3FFF, 0x80000000, (uint64_t(1) << 63) | 1);  // debug
        // The held entry also keeps the DVM queue busy.
        r.tlb->queue_dvm_command(command(tlbi_asid, true, 5, 7));
        r.tlb->queue_dvm_command(command(tlbi_allh));
        r.tlb->queues().sync_queue(kDvmQueue);
        // The range is half open, so only the DVM queue is committed. Syncing and committing
        // through the queues themselves keeps the two steps apart, whereas sync_dvm does both.
        r.tlb->queues().commit_range(kDvmQueue, kDvmQueue + 1, *r.tlb);
        ASSERT_EQ(r.tlb->queues().queue(kDvmQueue).hazard_count(), 1u);
        const tlb_entry_t* live = r.add(id::make(id::ns_asid, 6, 7), 0x4000, 0x4FFF);
        r.add(id::make(id::ns_asid, 6, 7), 0x5000, 0x5FFF, 0x80000000, (uint64_t(1) << 63) | 2);  // debug
        r.take_invalidated();
        r.tlb->queue_dvm_command(command(tlbi_allh));
        // Synced but deliberately not committed, so the reset meets a queue that has a pending
        // command as well as a zombie's hold.
        r.tlb->queues().sync_queue(kDvmQueue);
        ASSERT_TRUE(held->is_invalidated());
        ASSERT_FALSE(live->is_invalidated());
        // The numbers are collected before the reset, because the entries cannot be read from the
        // indexes afterwards. The held entry lost its slot when it was invalidated, and the debug
        // entry does not occupy one.
        std::vector<std::string> want{std::to_string(live->id())};  // the one entry in a slot
        if (recording)
            for (uint32_t m = 0; m < 2; ++m)
                for (const auto& v : r.tlb->map(m).map)
                    want.push_back(std::to_string(v.second->id()));
        r.tlb->reset(&waiter);
        std::vector<std::string> reported;
        for (const auto& ev : r.take_invalidated()) {
            EXPECT_EQ(ev[1], "1") << "reset";
            reported.push_back(ev[0]);
        }
        EXPECT_EQ(reported, want);
        // With recording the list is the live entry for its slot, then held and live from the main
        // index, then the remaining debug entry: 1 + 2 + 1 = 4. Without it only the slot's entry
        // is reported.
        EXPECT_EQ(want.size(), recording ? 4u : 1u) << "held and live, then the debug entry";
        // The reset drops the zombie's hold and tells the waiter once. Releasing the entry later
        // must not tell it a second time, which the size check below confirms.
        EXPECT_EQ(waiter.told, std::vector<uint32_t>{kDvmQueue});
        EXPECT_EQ(r.tlb->map(0).map.size(), 0u);
        EXPECT_EQ(r.tlb->map(1).map.size(), 0u);
        EXPECT_EQ(r.tlb->pool_size(), 0u);
        // Still in use: intact; released, it is destroyed and touches neither queues nor pool.
        EXPECT_EQ(held->result.usable_hi, 0x1FFFu);
        holder.clear();
        EXPECT_EQ(r.tlb->pool_size(), 0u);
        EXPECT_EQ(waiter.told.size(), 1u);
        // The buffer is declared after the rig and so is destroyed before it. The allocator must
        // stop pointing at it before the scope ends.
        r.allocator.store = nullptr;
    }
}

TEST(Tlb, TheStatusDumpListsBothIndexesAndTheBusyQueues) {
    rig_t r;
    tlb_entry_t* a = r.add(kAsid, 0x1000, 0x1FFF);
    tlb_entry_t* d = r.add(kAsid, 0x3000, 0x3FFF, 0x80000000, (uint64_t(1) << 63) | 2);
    // VMID 63 belongs to neither entry, so the dump can show a pending command without the command
    // affecting the entries listed.
    r.tlb->queue_global_command(true, command(tlbi_vmid, true, 0, 63), false);
    r.tlb->sync_global(true, false);
    r.tlb->queue_context_bank_command(2, command(tlbi_allh), false);
    std::ostringstream os;
    r.tlb->print_status(os);
    // Only queues that hold commands are listed. Each row gives the position in its queue, a sync
    // mark, the sequence number and the command. The divider follows the last synced command, so
    // the queue that was never synced has neither mark nor divider.
    EXPECT_EQ(os.str(), "TLB: percent_tlbstatus_commits = 10\n"
                        "     Entries:-\n"
                        "         ns-asid:5-vmid:7-0000000000001fff : " + printed(*a) + "\n"
                        "     Debug entries:-\n"
                        "         ns-asid:5-vmid:7-0000000000003fff : " + printed(*d) + "\n"
                        "TLB Invalidate Command Queues:-\n"
                        "global_ns:-\n"
                        "  0 : sync :     0 ns-tlbivmid-vmid:63\n"
                        "  --- number synced but not committed = 1\n"
                        "context_id:2:-\n"
                        "  0 :      :     1 tlbiallh\n");
}

TEST(Tlb, ContiguousWideningAppliesWhenSwitchedOn) {
    for (bool on : {false, true}) {
        rig_t r;
        SMMU::tlb_policy_t policy;
        policy.widen_contiguous_regions = on;
        r.tlb->set_options(&policy);
        tlb_entry_t* e = r.tlb->take_entry();
        e->result.identifier = kAsid;
        e->result.set_ranges(0x5000, 0x80005000, 0x1000, 0);
        e->result.contiguous_size = 4;  // 16 pages
        walk_result_t widened = e->result;
        // The expectation comes from the same widening function applied to a copy, so the test
        // checks whether insertion applies it, not the arithmetic itself. The copy and the
        // expected end are both taken before the insertion, which may change the entry's own
        // result.
        widened.apply_contiguous_size();
        const uint64_t hi = on ? widened.usable_hi : e->result.usable_hi;
        r.tlb->insert(1, e, 2, false);
        EXPECT_EQ(e->result.usable_hi, hi) << on;
    }
}

TEST(Tlb, ThePoolSizeComesFromTheEnvironment) {
    // The text is read with C's base prefixes, so 0x20 is 32 and 010 is 8, and a leading blank or
    // plus sign is accepted. Zero, negative numbers, words and values beyond 32 bits all give 1;
    // only an unset variable gives the default of 1000.
    struct case_t {
        const char* text;
        uint32_t size;
    } cases[] = {{nullptr, 1000}, {"0x20", 32}, {"0", 1},  {"010", 8},  {"12", 12},
                 {" 5", 5},       {"+5", 5},    {"lots", 1}, {"-3", 1}, {"0x100000000", 1}};
    for (const case_t& c : cases) {
        if (c.text)
            setenv("KELVANE_SMMUv2_TLB_POOL_SIZE", c.text, 1);
        else
            unsetenv("KELVANE_SMMUv2_TLB_POOL_SIZE");
        EXPECT_EQ(tlb_t::pool_size_from_environment(), c.size) << (c.text ? c.text : "unset");
    }
    // Set before the rig builds its TLB, so that the pool works with a capacity of 1.
    setenv("KELVANE_SMMUv2_TLB_POOL_SIZE", "1", 1);
    {
        rig_t r;
        r.tlb->release_entry(r.tlb->take_entry());
        r.tlb->release_entry(r.tlb->take_entry());
        // Three entries are out at once, so at least two of them cannot come from the pool and it
        // is empty when the releases begin.
        tlb_entry_t* a = r.tlb->take_entry();
        tlb_entry_t* b = r.tlb->take_entry();
        tlb_entry_t* c = r.tlb->take_entry();
        r.tlb->release_entry(a);
        r.tlb->release_entry(b);  // the count (1) is not above the capacity: kept
        r.tlb->release_entry(c);  // beyond: freed
        // The capacity is compared with the count before the release, so the pool can end up
        // holding one more than its capacity: 0 becomes 1, 1 becomes 2, and at 2 the entry is
        // freed.
        EXPECT_EQ(r.tlb->pool_size(), 2u);
    }
    // The environment belongs to the whole process, so leaving the variable set would give later
    // tests a pool of 1.
    unsetenv("KELVANE_SMMUv2_TLB_POOL_SIZE");
}

} // namespace
