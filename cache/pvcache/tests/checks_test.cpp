// Coherency contradictions a lookup of the cache component finds: reported from verbosity 2,
// marked at every level, never failing the access.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mfw/event_source.h"
#include "pvcache_rig.h"

namespace {

using namespace pvcache_rig;

// Drives the cache through single accesses, preloads and direct engine lookups, and judges each by
// what reaches standard error, by the engine's counters and by the marks left on lines. Each test
// builds its own rig, since a line once marked inconsistent affects later lookups of it. The usual
// path is to allocate a line, repeat the access with something changed inside run() or traced(),
// then search the captured text for the printed report and for the trace event, which are checked
// separately because the verbosity level silences only the first. The later tests compare two
// lookup routes over the same set-ups, and follow a failed line fill to its trace, its signal
// pulse and the memory log.
struct Seen {
    std::string err;
    pv::Tx_Result result = pv::Tx_Result::OK;
};
// Passes the access's result out of the lambda by reference, because traced() returns only the
// text. That text holds the trace events, forced on while f runs, as well as whatever the cache
// itself prints to standard error, so one search covers both.
Seen run(const std::function<pv::Tx_Result()>& f) {
    Seen s;
    s.err = traced([&] { s.result = f(); });
    return s;
}
// An empty part is found in any text, so a caller expecting silence has to test for the absence of
// a known fragment instead.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Values of the shareability field at bits 8 and 9, to be combined with kWB, which leaves those
// bits clear. kWB | kIsh is the same word as kWBIsh, 0x1FF; or-ing one of these onto kWBIsh would
// merge two field values.
constexpr uint32_t kOsh = 2u << 8, kSys = 3u << 8, kIsh = 1u << 8;

// Allocates a line with one attribute word, then accesses the same address with another. An
// ordinary read is reported for any difference tried here, while maintenance is reported only when
// its shareability is narrower than the line's: ish (1) on an osh (2) line, but not osh or sys
// (3).
TEST(PVCacheChecks, LookupsReportMixedAttributesAndNarrowMaintenance) {
    struct Case {
        const char* what;
        uint32_t allocated;
        ace_operation_t op;
        // The word of the second access. 0x13F is kWBIsh (0x1FF) with bits 6 and 7 cleared, which
        // is why the expected text keeps ish and iHittable but loses oHittable.
        uint32_t word;
        const char* message; // empty: nothing printed, nothing marked
        // Counts the whole report, even where message holds only its beginning: the maintenance
        // case compares the first line and the next one's indent, yet expects 6.
        uint32_t statements; // counted by the message counter, one per line printed
    } cases[] = {
        {"another outer hint", kWBIsh, ReadShared, 0x13F,
         "top.l2-entry%: Mismatch in transaction from upstream port0 and an existing entry in the cache:\n"
         "    Mismatch between cache entry  s-0000000000004000-ish-iHittable-oHittable\n"
         "                 and transaction  s-0000000000004000-ish-iHittable\n", 3},
        {"another shareability", kWBIsh, ReadShared, kWB | kOsh,
         "top.l2-entry%: Mismatch in transaction from upstream port0 and an existing entry in the cache:\n"
         "    Mismatch between cache entry  s-0000000000004000-ish-iHittable-oHittable\n"
         "                 and transaction  s-0000000000004000-osh-iHittable-oHittable\n", 3},
        {"ish maintenance on an osh line", kWB | kOsh, CleanInvalid, kWB | kIsh,
         "top.l2-entry%: Cache maintenance operation from upstream port0 has a shareability ish but hit an "
         "existing entry in the cache:\n        ", 6},
        {"osh maintenance on an osh line", kWB | kOsh, CleanInvalid, kWB | kOsh, "", 0},
        {"sys maintenance on an osh line", kWB | kOsh, CleanInvalid, kWB | kSys, "", 0},
        {"the same attributes", kWBIsh, ReadShared, kWBIsh, "", 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t d[8] = {};
        ASSERT_EQ(rig.access(true, ReadShared, c.allocated, 0x4000, d, 8), pv::Tx_Result::OK) << c.what;
        cache::GCache& g = rig.cache->engine();
        const uint32_t e = g.findEntry(0x4000);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        // Taken after the allocating read, so the difference below belongs to the second access
        // alone.
        const uint32_t printed = g.statistics().counts.verboseMessages;
        // Maintenance also travels as a read here: CleanInvalid differs from ReadShared only in
        // the operation passed on.
        Seen s = run([&] { return rig.access(true, c.op, c.word, 0x4000, d, 8); });
        EXPECT_TRUE(s.result.isOK()) << c.what << ": a contradiction never fails the access";
        EXPECT_EQ(g.statistics().counts.verboseMessages - printed, c.statements) << c.what;
        std::string expected = c.message;
        // The % stands for the entry index, known only once the line is allocated. The printed
        // report gives it in decimal, whereas the trace event checked further down gives it in
        // hexadecimal.
        if (auto at = expected.find('%'); at != std::string::npos) expected.replace(at, 1, std::to_string(e));
        // Both kinds of report name the line as "top.l2-entry" and its index, so the absence of
        // "-entry" rules out either.
        if (expected.empty()) {
            EXPECT_FALSE(has(s.err, "-entry")) << c.what << "\n" << s.err;
            EXPECT_FALSE(has(s.err, "ERROR_MIXED_ATTRIBUTES_LINE")) << c.what;
            continue;
        }
        EXPECT_TRUE(has(s.err, expected)) << c.what << "\n" << s.err;
        EXPECT_TRUE(has(s.err, "ERROR_MIXED_ATTRIBUTES_LINE: ENTRY_INDEX: 0x" + [&] {
            char b[16];
            std::snprintf(b, sizeof b, "%x", e);
            return std::string(b);
        }())) << c.what << "\n" << s.err;
    }
}

// A reset pin first driven after upstream accesses were seen is reported once (level 2); a pin
// driven before any access is not.
TEST(PVCacheChecks, AResetPinFirstDrivenAfterAccessesIsReported) {
    const std::string text =
        "l2: We didn't receive a value for the reset pin before seeing some transactions and then we saw a "
        "reset!\n"
        "    The component driving the reset should have driven a value during its simulation reset\n"
        "    so that it and us agree on what value that reset should be.\n\n";
    for (bool accessFirst : {true, false}) {
        Rig rig;
        uint8_t d[8] = {};
        // Gives the pin a value before the first access, which is all that separates the silent
        // case from the reported one.
        if (!accessFirst) rig.signal("reset_in", mfw::Signal::Clear);
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x4000, d, 8).isOK());
        // Captured directly, without traced(), because the message is printed text and needs no
        // trace source forced on.
        testing::internal::CaptureStderr();
        rig.signal("reset_in", mfw::Signal::Set);
        // Releases the reset and makes another access, so that the second Set again follows
        // traffic and would bring a second report if the first were not remembered.
        rig.signal("reset_in", mfw::Signal::Clear);
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x4000, d, 8).isOK());
        rig.signal("reset_in", mfw::Signal::Set);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find(text) != std::string::npos, accessFirst) << err;
        // The first and last occurrence coincide when the text appears once, and also when both
        // searches find nothing, so this holds for either order of events.
        EXPECT_EQ(err.find(text), err.rfind(text)) << "once: " << err;
    }
}

TEST(PVCacheChecks, APreloadIsReportedAsFromPort65535) {
    Rig rig;
    uint8_t d[8] = {};
    rig.access(true, ReadShared, kWBIsh, 0x4000, d, 8);
    const uint32_t e = rig.cache->engine().findEntry(0x4000);
    pv::TransactionAttributes a;
    // Outer shareable against the inner shareable line allocated above, so the preload's own
    // lookup finds the mismatch.
    a.attributeWord = kWB | kOsh;
    // Receives the preload's latency, as lastLatency does in the rig's preload(); it holds no
    // attributes and is not checked.
    uint64_t word = 0;
    std::string err = traced([&] { rig.maintenance().preload(a, 0x4000, false, word); });
    EXPECT_TRUE(has(err, "top.l2-entry" + std::to_string(e) +
                             ": Mismatch in transaction from upstream port65535 and an existing entry in the cache:"))
        << err;
}

TEST(PVCacheChecks, AnInconsistentLineTaintsLaterHitsAndNothingPrintsBelowLevelTwo) {
    Rig rig;
    cache::GCache& g = rig.cache->engine();
    // One below the level at which reports are printed. It is set on the engine after the rig is
    // built, and is raised again later in this test.
    g.verbosity = 1;
    uint8_t d[8] = {};
    rig.access(true, ReadShared, kWBIsh, 0x4000, d, 8);
    Seen mixed = run([&] { return rig.access(true, ReadShared, 0x13F, 0x4000, d, 8); });
    EXPECT_FALSE(has(mixed.err, "Mismatch")) << mixed.err;
    EXPECT_TRUE(has(mixed.err, "ERROR_MIXED_ATTRIBUTES_LINE")) << "fires at every level";
    const uint32_t e = g.findEntry(0x4000);
    // The mark is kept in two places, bit 0 of the entry's monitorFlags and the WMon bit in its
    // tag, and both must be set after a mismatch.
    EXPECT_TRUE(g.ram().info(e).monitorFlags & 1);
    EXPECT_TRUE(g.ram().tagOf(e) & cache::tag::WMon);
    // A later access with the line's own attributes is reported again through the trace, silently.
    g.verbosity = 2;
    // With the level at 2 again, a missing "Mismatch" can no longer be put down to verbosity: the
    // attributes agree now, and only the line's earlier mark fires the trace.
    Seen later = run([&] { return rig.access(true, ReadShared, kWBIsh, 0x4000, d, 8); });
    EXPECT_TRUE(later.result.isOK());
    EXPECT_FALSE(has(later.err, "Mismatch")) << later.err;
    EXPECT_TRUE(has(later.err, "ERROR_MIXED_ATTRIBUTES_LINE: ENTRY_INDEX: 0x" + std::to_string(e))) << later.err;
    // A later request with the line's own attributes is marked through the entry, silently.
    cache::RequestRecord r;
    // The request is built by hand and given to the engine directly, so that its inconsistent flag
    // can be read afterwards, which an access through the port does not expose.
    r.attributes.attributeWord = kWBIsh;
    r.address = 0x4000;
    r.beats = 1;
    r.sizeCode = 3;
    r.operation = ReadShared;
    EXPECT_EQ(g.lookupWithChecks(r), e);
    EXPECT_TRUE(r.inconsistent);
    // Dropped, the line forgets.
    rig.maintenance().clean_and_invalidate_by_addr(0x4000, false);
    // Allocates the line afresh after the invalidation. Its mark must not have survived, or the
    // lookup below would flag the request again.
    rig.access(true, ReadShared, kWBIsh, 0x4000, d, 8);
    cache::RequestRecord again = r;
    // The copy inherits the true flag that the earlier lookup left in r. It is cleared so that the
    // result reflects this lookup alone.
    again.inconsistent = false;
    EXPECT_NE(g.lookupWithChecks(again), cache::kNoEntry);
    EXPECT_FALSE(again.inconsistent);
    // Marking the request marks its held line too, which taints the next hit.
    again.entry = g.findEntry(0x4000);
    // Acts on the line named by the request's entry, which is why the entry is filled in just
    // before.
    g.markInconsistent(again);
    EXPECT_TRUE(again.inconsistent);
    EXPECT_TRUE(g.ram().info(again.entry).monitorFlags & 1);
    cache::RequestRecord next = r;
    // Cleared for the same reason as above: a true value after the lookup can then come only from
    // the mark that markInconsistent left on the line.
    next.inconsistent = false;
    g.lookupWithChecks(next);
    EXPECT_TRUE(next.inconsistent);
}

TEST(PVCacheChecks, BothWorldsHeldOneDirtyIsAWarningTraceOnly) {
    Rig rig;
    uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(rig.access(false, WriteNoSnoop, kWB, 0x4000, d, 8).isOK()); // secure, dirty
    ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB | kNS, 0x4000, d, 8).isOK());
    cache::GCache& g = rig.cache->engine();
    ASSERT_NE(g.findEntry(0x4000), cache::kNoEntry);
    // The non-secure bit is part of the key a line is found by, so one address can be held twice,
    // once for each world. Both must be present before the measured access, or there would be no
    // other-world line to warn about.
    ASSERT_NE(g.findEntry(0x4000 | cache::kNonSecureBit), cache::kNoEntry);
    // Read after the non-secure fill, so that anything the fill itself counted stays out of the
    // difference.
    const uint32_t before = g.statistics().counts.otherWorldDirtyHits;
    Seen s = run([&] { return rig.access(true, ReadNoSnoop, kWB | kNS, 0x4000, d, 8); });
    EXPECT_TRUE(has(s.err, "ns_s_dirty_hit: PADDR: 0x4000")) << s.err;
    EXPECT_FALSE(has(s.err, "-entry")) << s.err;
    EXPECT_FALSE(has(s.err, "ERROR_MIXED_ATTRIBUTES_LINE")) << s.err;
    EXPECT_EQ(g.statistics().counts.otherWorldDirtyHits, before + 1);
}

// A lookup of a line its set hit last may settle every check in one probe; whatever the set
// holds, the request, the reports and the counts come out as from the lookup that makes each check.
TEST(PVCacheChecks, TheHintedLookupAgreesWithTheFullOne) {
    // setUp brings a fresh rig to the state wanted; word and address then describe the one request
    // looked up in it. In the first case 0x4008 is 8 bytes into the 64-byte line at 0x4000 and
    // must still hit, while 0x4040 in the last is the following line and must miss.
    struct Case {
        const char* what;
        std::function<void(Rig&)> setUp;
        uint32_t word;
        uint64_t address;
    } cases[] = {
        {"a held line, hit again", [](Rig& r) { uint8_t d[8]; r.access(true, ReadShared, kWBIsh, 0x4000, d, 8); },
         kWBIsh, 0x4008},
        {"both worlds held, both clean",
         [](Rig& r) {
             uint8_t d[8];
             r.access(true, ReadNoSnoop, kWB, 0x4000, d, 8);
             r.access(true, ReadNoSnoop, kWB | kNS, 0x4000, d, 8);
         },
         kWB | kNS, 0x4000},
        {"both worlds held, the other dirty",
         [](Rig& r) {
             // Writes a full secure line, leaving it dirty, before the non-secure read brings in
             // the second copy that the request will hit.
             uint8_t d[8];
             r.dirtyLine(0x4000);
             r.access(true, ReadNoSnoop, kWB | kNS, 0x4000, d, 8);
         },
         kWB | kNS, 0x4000},
        {"the other world's line gone, its set's mark kept",
         [](Rig& r) {
             uint8_t d[8];
             r.access(true, ReadNoSnoop, kWB | kNS, 0x4000, d, 8);
             // Drops only the non-secure copy. The secure read that follows leaves a set whose
             // mark suggests another world's line when none is held any more.
             r.maintenance().clean_and_invalidate_by_addr(0x4000 | cache::kNonSecureBit, false);
             r.access(true, ReadNoSnoop, kWB, 0x4000, d, 8);
         },
         kWB, 0x4000},
        {"other attributes", [](Rig& r) { uint8_t d[8]; r.access(true, ReadShared, kWBIsh, 0x4000, d, 8); },
         0x13F, 0x4000},
        {"a tainted line",
         [](Rig& r) {
             uint8_t d[8];
             r.access(true, ReadShared, kWBIsh, 0x4000, d, 8);
             // Differs from the line in the outer hints and so taints it; the request then carries
             // the line's own attributes and can be flagged only through that taint.
             r.access(true, ReadShared, 0x13F, 0x4000, d, 8);
         },
         kWBIsh, 0x4000},
        {"a line not held", [](Rig& r) { uint8_t d[8]; r.access(true, ReadShared, kWBIsh, 0x4000, d, 8); }, kWBIsh,
         0x4040},
    };
    struct Outcome {
        uint32_t entry;
        cache::RequestRecord r;
        std::string err;
        uint32_t dirtyHits;
    };
    for (const Case& c : cases) {
        auto lookUp = [&](bool full) {
            // Each route gets a rig of its own, because a lookup can change counters and what the
            // set remembers. As both rigs go through the same set-up, entry indexes and printed
            // text can be compared directly.
            Rig rig;
            // Run under traced() to swallow reports made by the set-up, which are not part of the
            // comparison.
            traced([&] { c.setUp(rig); });
            cache::GCache& g = rig.cache->engine();
            Outcome o{};
            o.r.attributes.attributeWord = c.word;
            o.r.address = c.address;
            o.r.beats = 1;
            o.r.sizeCode = 3;
            o.r.operation = ReadShared;
            const uint32_t before = g.statistics().counts.otherWorldDirtyHits;
            o.err = traced([&] { o.entry = full ? g.lookupWithAllChecks(o.r) : g.lookupWithChecks(o.r); });
            o.dirtyHits = g.statistics().counts.otherWorldDirtyHits - before;
            return o;
        };
        // The full lookup serves as the reference. These comparisons show that the two routes
        // agree, not that either gives a particular value.
        const Outcome hinted = lookUp(false), full = lookUp(true);
        EXPECT_EQ(hinted.entry, full.entry) << c.what;
        EXPECT_EQ(hinted.r.key, full.r.key) << c.what;
        EXPECT_EQ(hinted.r.set.first, full.r.set.first) << c.what;
        EXPECT_EQ(hinted.r.set.last, full.r.set.last) << c.what;
        EXPECT_EQ(hinted.r.set.set, full.r.set.set) << c.what;
        EXPECT_EQ(hinted.r.entry, full.r.entry) << c.what;
        EXPECT_EQ(hinted.r.aliasChecked, full.r.aliasChecked) << c.what;
        EXPECT_EQ(hinted.r.inconsistent, full.r.inconsistent) << c.what;
        EXPECT_EQ(hinted.err, full.err) << c.what;
        EXPECT_EQ(hinted.dirtyHits, full.dirtyHits) << c.what;
    }
}

// The report carries the fill's own answer (DECERR for a DECODEABORT), and a preload that would
// allocate the line by a write is reported the same way.
TEST(PVCacheChecks, AFailedWriteAllocationIsReportedAsAnImpreciseAbort) {
    struct Case {
        const char* what;
        mfw::Params p;
        pv::Tx_Result result;
        // The memory log joined with "; ", addresses in decimal: 16384 is 0x4000. An 8-byte write
        // first fetches its whole 64-byte line, and a following "W ... 8" shows that the data was
        // sent on below after that fetch failed.
        const char* below;
        bool reported;
        bool decodeAbort = true; // how the fill is answered: DECODEABORT, else ABORT
        bool preload = false;    // a preload to make the line unique, else a write
    } cases[] = {
        {"neither switch: ABORT", {}, pv::Tx_Result::ABORT, "R ReadNoSnoop 16384 64; ", false},
        {"ignore_abort_on_wa: written below the cache", {{"ignore_abort_on_wa", "true"}}, pv::Tx_Result::OK,
         "R ReadNoSnoop 16384 64; W WriteNoSnoop 16384 8; ", false},
        {"imprecise_abort_on_wa: OK, dropped and reported", {{"imprecise_abort_on_wa", "true"}}, pv::Tx_Result::OK,
         "R ReadNoSnoop 16384 64; ", true},
        {"imprecise_abort_on_wa, the fill aborted", {{"imprecise_abort_on_wa", "true"}}, pv::Tx_Result::OK,
         "R ReadNoSnoop 16384 64; ", true, false},
        {"imprecise_abort_on_wa, a preload", {{"imprecise_abort_on_wa", "true"}}, pv::Tx_Result::OK,
         "R ReadNoSnoop 16384 64; ", true, true, true},
        {"both: written below", {{"ignore_abort_on_wa", "true"}, {"imprecise_abort_on_wa", "true"}},
         pv::Tx_Result::OK, "R ReadNoSnoop 16384 64; W WriteNoSnoop 16384 8; ", false},
    };
    for (const Case& c : cases) {
        Rig rig(c.p);
        mfw::Signal line;
        std::vector<mfw::Signal::State> pulses;
        // Records each value driven on the line, in order, so that a missing Clear or a second
        // pulse would show.
        line.setValue.bindFunction([&](mfw::Signal::State st) { pulses.push_back(st); });
        line.connectTo(rig.component->findPort("imprecise_error"));
        // failReads answers reads with DECODEABORT, failOperation answers the chosen operation
        // with ABORT. Neither touches WriteNoSnoop, so a write sent below after the failed fill
        // still succeeds.
        if (c.decodeAbort)
            rig.memory.failReads = true;
        else
            rig.memory.failOperation = ReadNoSnoop;
        uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        Seen s = run([&] {
            return c.preload ? rig.preload(0x4000, kWB, true) : rig.access(false, WriteNoSnoop, kWB, 0x4000, d, 8);
        });
        rig.memory.failReads = false;
        rig.memory.failOperation = NoOperation;
        EXPECT_EQ(s.result, c.result) << c.what;
        std::string below;
        for (const std::string& l : rig.memory.log) below += l + "; ";
        EXPECT_EQ(below, c.below) << c.what;
        const std::string report =
            std::string("IMPRECISE_ABORT: ADDRESS: 0x4000 DOWNSTREAM_PORT_INDEX: 0x0 NS: N DECERR: ") +
            (c.decodeAbort ? "Y" : "N");
        EXPECT_EQ(has(s.err, report), c.reported) << c.what << "\n" << s.err;
        // Exactly one pulse, Set then Clear, when reported. With both switches on there is none,
        // as the write went below and nothing was lost.
        EXPECT_EQ(pulses, c.reported ? (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear})
                                     : std::vector<mfw::Signal::State>{})
            << c.what;
        // Checked for each case, including those that return OK: a good answer to the master does
        // not mean that the line is held.
        EXPECT_EQ(rig.cache->engine().findEntry(0x4000), cache::kNoEntry) << c.what << ": nothing allocated";
    }
    // A fill refused with a plain abort is reported as no decode error.
    Rig rig(mfw::Params{{"imprecise_abort_on_wa", "true"}});
    // Nothing is connected to imprecise_error in this rig, so the trace event is seen to fire
    // without a receiver on the signal.
    rig.memory.failOperation = ReadNoSnoop;
    uint8_t d[8] = {};
    Seen s = run([&] { return rig.access(false, WriteNoSnoop, kWB, 0x4000, d, 8); });
    EXPECT_TRUE(s.result.isOK());
    EXPECT_TRUE(has(s.err, "IMPRECISE_ABORT: ADDRESS: 0x4000 DOWNSTREAM_PORT_INDEX: 0x0 NS: N DECERR: N")) << s.err;
}

} // namespace
