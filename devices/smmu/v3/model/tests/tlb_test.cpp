// The TLB: lookup order with TBI and global fallback, kind-4 keys, the ASET mismatch, the
// overlap classes under each break-before-make level, the conflict draw, and entry invalidation
// tied to a hazard.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "event_listener.h"
#include "mfw/component_trace.h"
#include "smmuv3/tlb.h"
#include "vqm/environment.h"

using namespace SMMU;
namespace id = SMMU::ptid;

namespace {

// Exercises the TLB directly: entries are placed by hand, then looked up, made to overlap,
// invalidated and traced. A rig joins the TLB to its hazard container and to these streams, which
// gather all text in one buffer so that tests can search it. Its add() follows the order acquire,
// fill in the result, fill(), check_overlaps(). Later tests hold entries through condition sets,
// because an invalidated entry stays a zombie while held and the waiting invalidation is told once
// it is retired.
struct streams_t : streams_if {
    std::ostringstream err;
    std::ostream& debug_stream() override { return err; }
    bool debug_stream_active() override { return false; }
    std::ostream& info_stream() override { return err; }
    bool info_stream_active() override { return false; }
    std::ostream& warning_stream() override { return err; }
    bool warning_stream_active() override { return false; }
    std::ostream& error_stream() override { return err; }
    bool error_stream_active() override { return true; }
};

// Counts the callbacks, so a test can tell an invalidation that still waits (0) from one that has
// completed once (1).
struct sync_t : smmuv3::thing_being_inv_hazarded_if {
    int told = 0;
    std::ostream& print(std::ostream& os) const override { return os; }
    void on_hazards_dropped(bool) override { ++told; }
};

// The container comes before the TLB that points to it, so it is destroyed after the TLB.
struct rig_t {
    smmuv3::hazard_container hazards;
    v3_tlb_t tlb;
    streams_t streams;
    smmuv3::hazard_set none;
    rig_t() {
        tlb.set_names("TLB");
        tlb.set_hazard_container(&hazards);
        tlb.set_streams(&streams);
    }
    // A walk result [lo, hi] -> out, with its tag; placed and checked as the model does.
    v3_tlb_entry_t* add(page_table_id_t tag, uint64_t lo, uint64_t hi, uint64_t out, bool* conflict = nullptr,
                        uint8_t aset = 0, uint32_t attributes = 0, uint8_t denied = 0x00, uint8_t nt = 0,
                        uint64_t trans_id = 1) {
        v3_tlb_entry_t* e = tlb.acquire();
        e->result.identifier = tag;
        e->result.usable_lo = lo;
        e->result.usable_hi = hi;
        e->result.output_lo = out;
        // Keeps the output interval as long as the input one, so that a caller gives just the
        // start of the output.
        e->result.output_hi = out + (hi - lo);
        e->result.permissions.denied = denied;
        e->result.attributes.w0 = attributes;
        e->result.nt = nt;
        e->aset = aset;
        e->walk_completed = true;
        // Ends with this call, so the returned entry has no holder of its own. A test that reads
        // an entry after it may have been dropped must add it to a condition set first.
        SMMU::conditions_t c;
        // Bit 63 of the transaction id marks a debug access and selects the debug map.
        tlb.fill(trans_id >> 63, e, trans_id, c, none, 0);
        // Has to follow fill(), as it judges the entry just placed against the older ones. It
        // reports whether a conflict is to be raised.
        const bool r = tlb.check_overlaps();
        if (conflict)
            *conflict = r;
        return e;
    }
};

// Both global tags share VMID 7 with the ASID tag and differ in ASET, so a lookup by kAsid can
// fall back to either one, depending on the ASET it passes.
const page_table_id_t kAsid = id::make(id::ns_asid, 0x42, 7), kGlobal = id::make(id::ns_global, 0, 7),
                      kGlobal1 = id::make(id::ns_global_aset1, 0, 7);

} // namespace

TEST(Tlb, LookupOrderTbiAndKeys) {
    static_assert(std::is_base_of_v<SMMU::tlb_pattern, SMMU::qevtlb> &&
                      std::is_base_of_v<SMMU::qevtlb, SMMU::v3_tlb_t> &&
                      std::is_base_of_v<SMMU::qevtlb, SMMU::v3_tlb_entry_t>,
                  "the TLB and its entries name the TLB's cache pattern");
    rig_t r;
    EXPECT_EQ(r.tlb.kind(), "tlb");
    v3_tlb_entry_t* asid = r.add(kAsid, 0x1000, 0x1FFF, 0x80001000);
    v3_tlb_entry_t* global = r.add(kGlobal, 0x2000, 0x2FFF, 0x80002000);
    r.add(kGlobal1, 0x3000, 0x3FFF, 0x80003000, nullptr, 1);
    EXPECT_EQ(r.tlb.lookup(false, false, kAsid, 0x1234, false, false), asid);
    EXPECT_EQ(r.tlb.lookup(false, false, kAsid, 0x2234, false, false), global) << "the global tag of ASET 0";
    EXPECT_EQ(r.tlb.lookup(false, false, kAsid, 0x3234, false, false), nullptr) << "ASET 1's global is not ASET 0's";
    // The second argument is the ASET of the lookup; with ASET 1 the fallback goes to the other
    // global tag.
    EXPECT_NE(r.tlb.lookup(false, true, kAsid, 0x3234, false, false), nullptr);
    EXPECT_EQ(r.tlb.lookup(false, false, kAsid, 0x4000, false, false), nullptr);

    // TBI: the top byte follows bit 55 for stage 1 only.
    v3_tlb_entry_t* high = r.add(kAsid, 0xFF80000000001000ull, 0xFF80000000001FFFull, 0x90000000);
    // The last two arguments enable TBI for addresses with bit 55 clear and with bit 55 set. This
    // address has bit 55 set, so its top byte becomes 0xFF if the last one is true; in the next
    // line it is false and the address misses.
    EXPECT_EQ(r.tlb.lookup(false, false, kAsid, 0x1280000000001000ull, true, true), high);
    EXPECT_EQ(r.tlb.lookup(false, false, kAsid, 0x1280000000001000ull, true, false), nullptr);
    // Bit 55 is clear, so the other flag applies: the top byte becomes 0 and 0x1008 falls in the
    // first page.
    EXPECT_EQ(r.tlb.lookup(false, false, kAsid, 0xAB00000000001008ull, true, false), asid);
    const page_table_id_t s2 = id::make(id::stage2_only, 0, 7);
    r.add(s2, 0x5000, 0x5FFF, 0x5000);
    // Both TBI flags are on, but the tag is stage 2 only, so the top byte 0xAB stays and the entry
    // at 0x5000 is not met.
    EXPECT_EQ(r.tlb.lookup(false, false, s2, 0xAB00000000005000ull, true, true), nullptr)
        << "an IPA is compared as given";

    // Kind 4 is keyed, and found, as kind 5 with bit 37 set.
    const page_table_id_t off = id::make(id::ns_mmu_off, 0, 9);
    v3_tlb_entry_t* e = r.add(off, 0x6000, 0x6FFF, 0x6000);
    // The key's tag differs from the identifier stored in the result, so code that searches the
    // map must use the key.
    EXPECT_EQ(e->key().tag, id::make(id::stage2_only, 0, 9));
    EXPECT_EQ(r.tlb.lookup(false, false, id::make(id::stage2_only, 0, 9), 0x6000, false, false), e);

    // Debug entries: seen by debug lookups only, after the real map.
    v3_tlb_entry_t* dbg = r.add(kAsid, 0x7000, 0x7FFF, 0x7000, nullptr, 0, 0, 0, 0, (1ull << 63) | 5);
    EXPECT_EQ(r.tlb.lookup(false, false, kAsid, 0x7000, false, false), nullptr);
    EXPECT_EQ(r.tlb.lookup(true, false, kAsid, 0x7000, false, false), dbg);
    EXPECT_EQ(r.tlb.lookup(true, false, kAsid, 0x1000, false, false), asid) << "a debug lookup hits real entries";
    // Covers the same page as the global entry above, but in the debug map, so the next lookup has
    // two candidates.
    r.add(kAsid, 0x2000, 0x2FFF, 0x2000, nullptr, 0, 0, 0, 0, (1ull << 63) | 6);
    EXPECT_EQ(r.tlb.lookup(true, false, kAsid, 0x2234, false, false), global)
        << "the real map's global tag before the debug map's own tag";

    // The other ASET: reported, and used all the same.
    v3_tlb_entry_t* a1 = r.add(kAsid, 0x8000, 0x8FFF, 0x8000, nullptr, 1);
    EXPECT_EQ(r.tlb.lookup(false, false, kAsid, 0x8010, false, false), a1);
    EXPECT_NE(r.streams.err.str().find("Found a mismatched ASET entry for "), std::string::npos);
    EXPECT_NE(r.streams.err.str().find("For a particular, ASID/VMID TLB tagging scheme then ASET has to be\n"
                                       "either ASET0 or ASET1 for all CDs.\n"),
              std::string::npos);

    r.tlb.reset();
    // The same lookup hit at the start of the test, so a miss shows that reset() emptied the map.
    EXPECT_EQ(r.tlb.lookup(false, false, kAsid, 0x1234, false, false), nullptr);
    EXPECT_EQ(r.tlb.map(0).count, 0u);
}

// In the block rows the page maps 0x1000 to 0x1000 and the block maps 0 to 0, so both agree on the
// address and the size is what changed. The reason, the error flag, the fate of the older entry
// and the conflict result are checked separately, because they vary independently: BBML 1 drops
// the older entry with or without nT, but calls it an error without.
TEST(Tlb, OverlapClassesUnderEachBreakBeforeMakeLevel) {
    struct row_t {
        const char* what;
        uint32_t bbml, mode;
        // the older entry, then the new one
        uint64_t lo0, hi0, out0, lo1, hi1, out1;
        uint32_t attr1;
        uint8_t nt1;
        const char* why;
        bool error, older_kept, conflict;
    };
    // At BBML 0, mode 0 reports the error and keeps both entries, while mode 2 drops the older one
    // and raises the conflict.
    const row_t rows[] = {
        {"duplicate", 0, 0, 0x1000, 0x1FFF, 0xA000, 0x1000, 0x1FFF, 0xA000, 0, 0, "duplicate", false, true, false},
        {"block over page, BBML 0", 0, 0, 0x1000, 0x1FFF, 0x1000, 0x0, 0x1FFFFF, 0x0, 0, 0, "no-support-for-bbml",
         true, true, false},
        {"block over page, BBML 0, mode 2", 0, 2, 0x1000, 0x1FFF, 0x1000, 0x0, 0x1FFFFF, 0x0, 0, 0,
         "no-support-for-bbml", true, false, true},
        {"block over page, BBML 1", 1, 0, 0x1000, 0x1FFF, 0x1000, 0x0, 0x1FFFFF, 0x0, 0, 0, "needed-to-use-nT", true,
         false, false},
        {"block over page, BBML 1 with nT", 1, 0, 0x1000, 0x1FFF, 0x1000, 0x0, 0x1FFFFF, 0x0, 0, 1, "uses_nT", false,
         false, false},
        {"block over page, BBML 2", 2, 0, 0x1000, 0x1FFF, 0x1000, 0x0, 0x1FFFFF, 0x0, 0, 0, "bbml_l2_always_works",
         false, false, false},
        {"block over page, BBML 3", 3, 0, 0x1000, 0x1FFF, 0x1000, 0x0, 0x1FFFFF, 0x0, 0, 0, "", false, true, false},
        {"output moved", 2, 0, 0x1000, 0x1FFF, 0xA000, 0x1000, 0x1FFF, 0xB000, 0, 0, "output-address-changed", true,
         false, false},
        {"cacheability", 0, 1, 0x1000, 0x1FFF, 0xA000, 0x1000, 0x1FFF, 0xA000, 0x9191, 0, "cacheability-changed",
         true, false, false},
    };
    for (const row_t& x : rows) {
        rig_t r;
        r.tlb.set_bbml(x.bbml);
        r.tlb.set_conflict_mode(x.mode);
        v3_tlb_entry_t* older = r.add(kAsid, x.lo0, x.hi0, x.out0);
        // Declared after the rig, so it releases the entry while the TLB still exists.
        SMMU::conditions_t holder;
        holder.add(*older);  // keep it observable after a drop
        bool conflict = false;
        r.add(kAsid, x.lo1, x.hi1, x.out1, &conflict, 0, x.attr1, 0x00, x.nt1);
        EXPECT_STREQ(r.tlb.last_why(), x.why) << x.what;
        EXPECT_EQ(r.tlb.last_was_error(), x.error) << x.what;
        EXPECT_EQ(!older->is_zombie(), x.older_kept) << x.what;
        // Mode 1 draws the conflict at random, so a fixed expectation would not hold; the draw has
        // its own test below.
        if (x.mode != 1) {
            EXPECT_EQ(conflict, x.conflict) << x.what;
        }
        EXPECT_EQ(r.tlb.overlap_errors(false), x.error ? 1u : 0u) << x.what;
        // rfind with position 0 is a test for a prefix. It is compared with the error flag, so a
        // row without an error fails if the message was printed.
        EXPECT_EQ(r.streams.err.str().rfind("A new TLB entry:-\n    tlb_", 0) == 0, x.error) << x.what;
    }
    // Other tags never meet: an ASID entry over a global one.
    rig_t r;
    // The block covers the page, yet the tags differ, so no overlap is recorded and the reason
    // stays empty.
    r.add(kGlobal, 0x1000, 0x1FFF, 0x1000);
    r.add(kAsid, 0x0, 0x1FFFFF, 0x0);
    EXPECT_STREQ(r.tlb.last_why(), "");
}

// Mode 1 is set once, ahead of both resets, so the test also depends on the mode surviving
// reset().
TEST(Tlb, ConflictDrawReproducibleAfterReset) {
    rig_t r;
    r.tlb.set_conflict_mode(1);
    const auto run = [&] {
        std::vector<bool> d;
        for (uint64_t i = 0; i < 64; ++i) {
            bool c = false;
            // Step i has its own 2 MiB region, such as 0x200000 to 0x3FFFFF for i = 1. The block
            // that follows overlaps this page and nothing from earlier steps, so a step has one
            // overlap to draw for.
            r.add(kAsid, i << 21 | 0x1000, i << 21 | 0x1FFF, 0x1000);
            r.add(kAsid, i << 21, i << 21 | 0x1FFFFF, 0, &c, 0, 0, 0x00, 0, 1);
            d.push_back(c);
        }
        return d;
    };
    // Puts the draw in its starting state, so that both runs begin at the same point of the
    // sequence.
    r.tlb.reset();
    const std::vector<bool> first = run();
    r.tlb.reset();
    EXPECT_EQ(r.tlb.conflict_state(), 0x5A67B53E330Eull);
    EXPECT_EQ(run(), first);
    int yes = 0;
    for (bool b : first)
        yes += b;
    // Of 64 draws, 17 to 47 may say yes. The sequence restarts from a fixed state, so this cannot
    // fail by chance.
    EXPECT_GT(yes, 16);
    EXPECT_LT(yes, 48) << "about half";
}

TEST(Tlb, EntryInvalidationWaitsForHolders) {
    rig_t r;
    r.tlb.set_tracing(true);
    v3_tlb_entry_t* e = r.add(kAsid, 0x1000, 0x1FFF, 0x1000);
    e->result.permissions.flags = access_permissions_t::kWriteableClean;
    // The commit must clear both this mark and the writeable-clean flag set above.
    e->set_needs_rewalk();
    e->httu_committed();
    EXPECT_FALSE(e->needs_rewalk);
    EXPECT_FALSE(e->result.permissions.flags & access_permissions_t::kWriteableClean);
    // Can be declared after the rig, because the entry is retired inside the block below and lets
    // go of it there.
    sync_t sync;
    {
        // Stands in for a transaction that still uses the entry. It is released at the closing
        // brace, and that release lets the invalidation complete.
        SMMU::conditions_t transaction;
        transaction.add(*e);
        httu_committed_if* c = e;
        c->invalidate(&sync, 130);
        EXPECT_TRUE(e->is_zombie());
        // The entry still exists as a zombie, but a lookup must no longer return it.
        EXPECT_EQ(r.tlb.lookup(false, false, kAsid, 0x1000, false, false), nullptr);
        EXPECT_EQ(sync.told, 0);
    }
    EXPECT_EQ(sync.told, 1) << "complete once the entry is retired";

    const char* name = "KELVANE_SMMUv3_TLB_POOL_SIZE";
    VQMEnvironmentVariables::unset_env(name);
    EXPECT_EQ(tlb_pool_size_from_environment(), 100u);
    ::setenv(name, "0", 1);
    // A size of zero is raised to one.
    EXPECT_EQ(tlb_pool_size_from_environment(), 1u);
    ::setenv(name, "0x40", 1);
    // The value may be written in hexadecimal: 0x40 is 64.
    EXPECT_EQ(tlb_pool_size_from_environment(), 64u);
    // The environment belongs to the whole process, so a value left behind would reach tests that
    // run later.
    VQMEnvironmentVariables::unset_env(name);
}

// An invalidation of a tag range ties every entry of the range in both maps, zombies too, and
// none outside it: within one ASID's group, reaching into the next group's low kinds, over
// several groups, and after entries that began their groups have left the map.
TEST(Tlb, TagRangeInvalidationTiesExactlyItsRange) {
    rig_t r;
    // The low five bits of a tag are its kind and the rest is the group. The tags below are
    // rebuilt as group << 5 | kind, so g << 5 | 31 is the last one of group g.
    const page_table_id_t g = id::make(id::ns_asid, 0x42, 7) >> 5;
    struct placed_t {
        page_table_id_t tag;
        uint64_t lo;
        bool debug;
        std::unique_ptr<SMMU::conditions_t> holder;
    };
    // The condition sets sit behind pointers, so their addresses hold while this vector grows.
    std::vector<placed_t> placed;
    for (const auto& [tag, lo, debug] : std::vector<std::tuple<page_table_id_t, uint64_t, bool>>{
             {(g - 1) << 5 | 8, 0x1000, false},
             {g << 5 | 3, 0x1000, false},
             {g << 5 | 8, 0x5000, false},
             {g << 5 | 8, 0x1000, false},
             {g << 5 | 8, 0x1000, true},
             {g << 5 | 20, 0x1000, false},
             {(g + 1) << 5 | 3, 0x1000, false},
             {(g + 1) << 5 | 8, 0x1000, false},
             {(g + 2) << 5 | 8, 0x1000, false}}) {
        v3_tlb_entry_t* e = r.tlb.acquire();
        e->result.identifier = tag;
        e->result.usable_lo = e->result.output_lo = lo;
        e->result.usable_hi = e->result.output_hi = lo + 0xFFF;
        placed.push_back({tag, lo, debug, std::make_unique<SMMU::conditions_t>()});
        // Filled without an overlap check, so the placed entries are affected by nothing but the
        // invalidations. The debug flag and bit 63 of the id are set together, as in add().
        r.tlb.fill(debug, e, debug ? uint64_t(1) << 63 : 1, *placed.back().holder, r.none, 0);
    }
    // With all nine entries held, the rows tie 5, 5, 3, 0, 0 and 8 entries. The last row takes in
    // everything but the entry of group g + 2.
    const struct {
        const char* what;
        page_table_id_t lo, hi;
    } ranges[] = {
        {"one ASID, into the next group's low kinds", g << 5 | 8, (g + 1) << 5 | 7},
        {"one whole group", g << 5, g << 5 | 31},
        {"one tag", g << 5 | 8, g << 5 | 8},
        {"above every kind of a group", g << 5 | 21, (g + 1) << 5 | 2},
        {"an empty group and the next", (g + 5) << 5, (g + 6) << 5 | 7},
        {"three groups", (g - 1) << 5 | 8, (g + 1) << 5 | 31},
    };
    // A deque does not move its elements when it grows at the end, which matters because the TLB
    // is given their addresses. A new one per range starts with no references.
    std::deque<sync_t> syncs;
    auto check = [&](const char* phase) {
        for (const auto& x : ranges) {
            // Worked out from the placed list alone. An entry counts while it is held, even if an
            // earlier range already made it a zombie, and the debug entry counts like the real
            // ones.
            int expected = 0;
            for (const placed_t& p : placed)
                expected += p.holder && p.tag >= x.lo && p.tag <= x.hi;
            syncs.emplace_back();
            // The address part spans its full extent, 0 to all ones, so the tag alone bounds the
            // range.
            r.tlb.invalidate_range(tlb_entry_key_t{0, x.lo}, tlb_entry_key_t{~uint64_t(0), x.hi}, &syncs.back());
            EXPECT_EQ(syncs.back().reference_count(), expected) << phase << ": " << x.what;
        }
    };
    check("all held");
    // Releasing a zombie takes it out of the map: here the first entries of two groups and one
    // of the middle.
    for (std::size_t i : {1u, 3u, 6u})
        placed[i].holder.reset();
    // The three released entries lower the counts to 3, 3, 2, 0, 0 and 5. A search that relied on
    // a group's first entry still being in the map would go wrong here.
    check("after the groups' first entries left");
    for (placed_t& p : placed)
        p.holder.reset();
    check("none left");
    // Only the entry no range reached is still there.
    ASSERT_EQ(r.tlb.map(0).map.size() + r.tlb.map(1).map.size(), 1u);
    // Group g + 2 lies above the highest range, so its entry never became a zombie and outlives
    // the release of its holder.
    EXPECT_EQ(r.tlb.map(0).map.begin()->first.tag, (g + 2) << 5 | 8);
}

TEST(TlbTraces, FiveSourcesAsAPluginSeesThem) {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    rig_t r;
    mfw::ComponentTrace trace("SMMUv3", "");
    r.tlb.register_trace_sources(trace);
    const struct {
        const char* name;
        uint32_t fields;
    } rows[] = {{"TLB.tlb_entry_invalidated", 2},
                {"TLB.tlb_commentary", 1},
                {"ArchMsg.Error.tlb_entries_overlap", 8},
                {"tlb_info_tlb_entries_overlap", 7},
                {"tlb_entry_allocated", 11},
                {"found_tlb_entry_has_different_aset", 7},
                {"ArchMsg.Error.tlb_entry_not_invalidated_due_to_ril", 6}};
    for (const auto& x : rows) {
        // Looked up by name through the trace component, as a plugin would do it, and not through
        // the TLB's own members.
        const RZO::v1::TraceSource* s = trace.getTraceSourceByName(x.name);
        ASSERT_NE(s, nullptr) << x.name;
        EXPECT_EQ(s->getNumFields(), x.fields) << x.name;
    }
    const RZO::v1::TraceSource* alloc = trace.getTraceSourceByName("tlb_entry_allocated");
    EXPECT_STREQ(alloc->getFieldByName("scheme")->getEnumName(6), "global");
    // Two scheme values share one name, so a reader of the trace text cannot tell them apart.
    EXPECT_STREQ(alloc->getFieldByName("scheme")->getEnumName(16), "global");
    EXPECT_STREQ(alloc->getFieldByName("ssd_ns")->getEnumName(1), "ssd_ns");
    EXPECT_STREQ(trace.getTraceSourceByName("tlb_info_tlb_entries_overlap")->getFieldByName("how_inserted")->getEnumName(3),
                 "duplicate");
    // The printed entry is a text whose room is the capacity it is fired with: a record needs one.
    const RZO::v1::EventFieldType* entry =
        trace.getTraceSourceByName("ArchMsg.Error.tlb_entry_not_invalidated_due_to_ril")->getFieldByName("tlb_entry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getKind(), uint32_t(RZO::v1::FIELD_STRING));
    // Size 0 with a nonzero maximum describes a text of variable length.
    EXPECT_EQ(entry->getSize(), 0u);
    EXPECT_EQ(entry->getMaxSize(), 256u);

    // Listeners attach before the first add, so the allocation event of the first entry is
    // captured.
    Listener allocated, error, info, aset, ril;
    allocated.listen(r.tlb.traces().tlb_entry_allocated);
    error.listen(r.tlb.traces().error_tlb_entries_overlap);
    info.listen(r.tlb.traces().tlb_info_entries_overlap);
    aset.listen(r.tlb.traces().found_tlb_entry_has_different_aset);
    ril.listen(r.tlb.traces().tlb_entry_not_invalidated_due_to_ril);
    v3_tlb_entry_t* first = r.add(kAsid, 0x1000, 0x1FFF, 0xA000);
    ASSERT_EQ(allocated.events.size(), 1u);
    // The values are decimal text: 0x1000 to 0x1FFF gives 4096 and 8191, the output 0xA000 to
    // 0xAFFF gives 40960 and 45055, and ASID 0x42 gives 66.
    EXPECT_EQ(allocated.events[0], (std::vector<std::string>{"0", "4096", "8191", "40960", "45055", "0", "0", "66", "7",
                                                             "1", "8"}));
    r.add(kAsid, 0x1000, 0x1FFF, 0xA000);  // a duplicate: the info source only
    ASSERT_EQ(info.events.size(), 1u);
    // 3 is the how_inserted value that was shown above to be named "duplicate".
    EXPECT_EQ(info.events[0].back(), "3");
    EXPECT_TRUE(error.events.empty());
    // The page sends 0x1000 to 0xA000 and the block sends 0 to 0x9000, the same offset, so this
    // counts as a size change and not as a moved output. The duplicate was kept, so there are two
    // older entries to report.
    r.add(kAsid, 0x0, 0x1FFFFF, 0x9000);  // a block over the pages (same offset), BBML 0, mode 0
    ASSERT_EQ(error.events.size(), 2u) << "one per older entry";
    EXPECT_EQ(error.events[0][6], "0") << "no-support-for-bbml";
    EXPECT_EQ(error.events[0][7], "0") << "no F_TLB_CONFLICT under mode 0";
    // Changed in place: the key stays as it was, so the entry is still found and the ASET 0 lookup
    // meets the mismatch.
    first->aset = 1;
    r.tlb.lookup(false, false, kAsid, 0x1000, false, false);
    ASSERT_EQ(aset.events.size(), 1u);
    EXPECT_EQ(aset.events[0][2], "1");
    // Fires the source directly, without running an invalidation. The hints have the raw TTL 1,
    // and the event must carry the effective value.
    r.tlb.trace_not_invalidated_due_to_ril(first->id(), smmuv3::ril_fields::make(2, 1, 0, 1), *first);
    ASSERT_EQ(ril.events.size(), 1u);
    EXPECT_EQ(ril.events[0][1], "0") << "16 KiB TTL 1 reports TTL 0";
    EXPECT_EQ(ril.events[0][5].rfind("tlb_entry_id:0-", 0), 0u) << ril.events[0][5];
    // The text stays below the declared maximum of 256.
    EXPECT_LE(ril.events[0][5].size(), 255u);
}
