// The invalidation command queues on their own: the listing of one queue through sync and
// commit, the queue collection's ranges and sequence numbers, and the hazard sets that hold
// queues (counted once per set, released in a new generation, told to each queue's notifiee).
#include "smmuv2/tlb_invalidation_queues.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "smmu/self_test_check.h"

using namespace SMMU;

namespace {

#define EXPECT_TEXT(got, expected) EXPECT_TRUE(SMMU::self_test_texts_match(got, expected)) << (got) << "\n---\n" << (expected)

// Takes the TLB's place and writes down every command it is given.
struct recorder_t : do_tlb_invalidate_command_if {
    std::ostringstream record;
    void do_tlb_invalidate_command(const tlb_invalidate_command_t& c, uint64_t sequence) override {
        print_tlb_invalidate_command(record, c) << " (" << sequence << ")\n";
    }
    // Exact, and only what arrived since the previous take.
    std::string take() {
        const std::string s = record.str();
        record.str("");
        return s;
    }
};

struct responder_t : ptw_and_zombie_hazards_dropped_if {
    std::vector<uint32_t> told;
    void ptw_and_zombie_hazards_dropped(uint32_t queue_number) override { told.push_back(queue_number); }
};

tlb_invalidate_command_t command(int32_t kind, bool ns = false, uint16_t asid = 0, uint16_t vmid = 0,
                                 uint64_t address = 0, bool leaf = false) {
    tlb_invalidate_command_t c;
    c.command = kind;
    c.ns = ns;
    c.asid = asid;
    c.vmid = vmid;
    c.address = address;
    c.last_level = leaf;
    return c;
}

struct single_case_t {
    tlb_invalidate_command_t command;
    const char* text;
};
const single_case_t kEighteen[] = {
    {command(tlbi_vmid, true, 0, 63), "ns-tlbivmid-vmid:63"},
    {command(tlbi_allh), "tlbiallh"},
    {command(stlbi_allm), "stlbiallm"},
    {command(stlbi_all), "s-stlbiall"},
    {command(tlbi_asid, true, 123, 93), "ns-tlbiasid-asid:123-vmid:93"},
    {command(tlbi_asid, false, 124, 94), "s-tlbiasid-asid:124-vmid:94"},
    {command(tlbi_va, true, 92, 12, 0x0ABCDEF123456789ull), "ns-tlbiva-asid:92-vmid:12-0x0abcdef123456789"},
    {command(tlbi_va, false, 93, 13, 0x0123ABCDEF456789ull, true), "s-tlbiva-asid:93-vmid:13-0x0123abcdef456789-L"},
    {command(tlbi_vah, false, 0, 0, 0x0FED000123000567ull), "tlbivah-0x0fed000123000567"},
    {command(tlbi_vah, false, 0, 0, 0x0AAAFED000123000ull, true), "tlbivah-0x0aaafed000123000-L"},
    {command(stlbi_vam, false, 0, 0, 0x0DEF000ABC000123ull), "stlbivam-0x0def000abc000123"},
    {command(stlbi_vam, false, 0, 0, 0x0BBBDEF000ABC000ull, true), "stlbivam-0x0bbbdef000abc000-L"},
    {command(tlbi_vaa, true, 0, 72, 0x0ABCDEF123000BBBull), "ns-tlbivaa-vmid:72-0x0abcdef123000bbb"},
    {command(tlbi_vaa, false, 0, 73, 0x0111ABCDEF123000ull, true), "s-tlbivaa-vmid:73-0x0111abcdef123000-L"},
    {command(tlbi_allnsnh), "tlbiallnsnh"},
    {command(tlbi_vmids1, true, 0, 255), "tlbivmids1-vmid:255"},
    {command(tlbi_ipas2, true, 0, 250, 0x2220001110333000ull), "tlbiipas2-vmid:250-0x2220001110333000"},
    // The leaf mark is not printed for an IPA invalidation.
    {command(tlbi_ipas2, true, 0, 251, 0x1110002220001110ull, true), "tlbiipas2-vmid:251-0x1110002220001110"},
};

std::string listing(const tlb_invalidation_command_queue_t& q) {
    std::ostringstream os;
    q.print(os);
    return os.str();
}
// Positions from 0 holding the commands [first, last) of the table, `synced` of them synced.
std::string lines(std::size_t first, std::size_t last, std::size_t synced) {
    std::ostringstream os;
    for (std::size_t i = first; i < last; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "%3zu : %s%6zu ", i - first, i - first < synced ? "sync :" : "     :", i);
        os << head << kEighteen[i].text << "\n";
    }
    return os.str();
}
std::string records(std::size_t first, std::size_t last) {
    std::string s;
    for (std::size_t i = first; i < last; ++i)
        s += std::string(kEighteen[i].text) + " (" + std::to_string(i) + ")\n";
    return s;
}

TEST(InvalidationQueue, ListsItsCommandsThroughSyncAndCommit) {
    tlb_invalidation_command_queue_t q;
    recorder_t tlb;
    q.sync();
    EXPECT_EQ(listing(q), "");
    for (uint64_t i = 0; i < 8; ++i)
        q.push(kEighteen[i].command, i);
    EXPECT_TEXT(listing(q), "  0 :      :     0 ns-tlbivmid-vmid:63\n"
                            "  1 :      :     1 tlbiallh\n"
                            "  2 :      :     2 stlbiallm\n"
                            "  3 :      :     3 s-stlbiall\n"
                            "  4 :      :     4 ns-tlbiasid-asid:123-vmid:93\n"
                            "  5 :      :     5 s-tlbiasid-asid:124-vmid:94\n"
                            "  6 :      :     6 ns-tlbiva-asid:92-vmid:12-0x0abcdef123456789\n"
                            "  7 :      :     7 s-tlbiva-asid:93-vmid:13-0x0123abcdef456789-L\n");
    EXPECT_EQ(q.sync(), 8u);
    EXPECT_EQ(listing(q), "  0 : sync :     0 ns-tlbivmid-vmid:63\n"
                          "  1 : sync :     1 tlbiallh\n"
                          "  2 : sync :     2 stlbiallm\n"
                          "  3 : sync :     3 s-stlbiall\n"
                          "  4 : sync :     4 ns-tlbiasid-asid:123-vmid:93\n"
                          "  5 : sync :     5 s-tlbiasid-asid:124-vmid:94\n"
                          "  6 : sync :     6 ns-tlbiva-asid:92-vmid:12-0x0abcdef123456789\n"
                          "  7 : sync :     7 s-tlbiva-asid:93-vmid:13-0x0123abcdef456789-L\n"
                          "  --- number synced but not committed = 8\n");
    for (uint64_t i = 8; i < 18; ++i)
        q.push(kEighteen[i].command, i);
    EXPECT_EQ(listing(q), lines(0, 18, 8) + "  --- number synced but not committed = 8\n");
    EXPECT_EQ(q.commit(tlb), 8u);
    EXPECT_EQ(listing(q), lines(8, 18, 0));
    EXPECT_EQ(tlb.take(), records(0, 8));
    EXPECT_EQ(q.commit(tlb), 0u);  // nothing synced
    EXPECT_EQ(listing(q), lines(8, 18, 0));
    EXPECT_EQ(tlb.take(), "");
    EXPECT_EQ(q.sync(), 10u);
    EXPECT_EQ(listing(q), lines(8, 18, 10) + "  --- number synced but not committed = 10\n");
    q.commit(tlb);
    EXPECT_EQ(listing(q), "");
    EXPECT_EQ(tlb.take(), records(8, 18));
    // Any other kind prints as an error.
    std::ostringstream os;
    print_tlb_invalidate_command(os, command(12));
    EXPECT_EQ(os.str(), "ERROR");
}

// A listing onto a stream that shows bases or upper case still gives each address one "0x" and
// 16 lower-case digits, and hands the stream back as it came.
TEST(InvalidationQueue, ListsAddressesInTheirOwnFormOnAnyStream) {
    tlb_invalidation_command_queue_t q;
    q.push(command(tlbi_va, true, 92, 12, 0x0ABCDEF123456789ull), 6);
    q.push(command(tlbi_ipas2, true, 0, 250, 0x2220001110333000ull), 7);
    std::ostringstream os;
    os << std::showbase << std::uppercase << std::hex;
    q.print(os);
    os << 255;
    EXPECT_EQ(os.str(), "  0 :      :     6 ns-tlbiva-asid:92-vmid:12-0x0abcdef123456789\n"
                        "  1 :      :     7 tlbiipas2-vmid:250-0x2220001110333000\n"
                        "0XFF");
}

TEST(InvalidationQueues, SyncAndCommitCoverTheirRangesOnly) {
    tlb_invalidation_command_queues_t queues;
    recorder_t tlb;
    EXPECT_EQ(queues.size(), kInvalidationQueueCount);
    EXPECT_EQ(queues.push(5, command(tlbi_allh)), 0u);
    queues.sync_range(4, 5);
    queues.sync_range(5, 6);
    queues.commit_range(4, 5, tlb);
    EXPECT_EQ(tlb.take(), "");
    queues.commit_range(3, 6, tlb);
    EXPECT_EQ(tlb.take(), "tlbiallh (0)\n");
    EXPECT_EQ(queues.push(5, command(stlbi_allm)), 1u);
    queues.sync_range(5, 6);
    EXPECT_EQ(queues.push(5, command(tlbi_allnsnh)), 2u);
    queues.commit_range(3, 6, tlb);
    EXPECT_EQ(tlb.take(), "stlbiallm (1)\n");
    queues.commit_range(3, 6, tlb);
    EXPECT_EQ(tlb.take(), "");  // never synced
    queues.sync_range(3, 6);
    queues.commit_range(5, 6, tlb);
    EXPECT_EQ(tlb.take(), "tlbiallnsnh (2)\n");
    EXPECT_EQ(queues.synced_total(), 0u);
    EXPECT_EQ(queues.queued_total(), 0u);
    // Ranges beyond the queues are clipped; an empty range does nothing.
    queues.push(130, command(tlbi_allh));
    queues.sync_range(130, 1000);
    queues.commit_range(7, 7, tlb);
    EXPECT_EQ(tlb.take(), "");
    queues.commit_range(0, 1000, tlb);
    EXPECT_EQ(tlb.take(), "tlbiallh (3)\n");
}

TEST(InvalidationQueues, ANumberBeyondTheQueuesMakesThemAndTheQueuedCommandCarriesItsQueue) {
    tlb_invalidation_command_queues_t queues(3);
    recorder_t tlb;
    struct seen_t : do_tlb_invalidate_command_if {
        std::vector<int32_t> queue_numbers;
        void do_tlb_invalidate_command(const tlb_invalidate_command_t& c, uint64_t) override {
            queue_numbers.push_back(c.queue_number);
        }
    } seen;
    tlb_invalidation_command_queue_t* first = &queues.queue(0);
    queues.push(10, command(tlbi_allh));  // the caller's queue number is ignored
    EXPECT_EQ(queues.size(), 11u);
    EXPECT_EQ(&queues.queue(0), first);  // the queues never move
    for (uint32_t n = 0; n < queues.size(); ++n)
        EXPECT_EQ(queues.queue(n).number(), n);
    queues.sync_range(0, 11);
    queues.commit_range(0, 11, seen);
    EXPECT_EQ(seen.queue_numbers, std::vector<int32_t>{10});
}

TEST(InvalidationQueues, StatusIsActiveWhileSyncedThenHazardedWhileHeld) {
    tlb_invalidation_command_queues_t queues;
    recorder_t tlb;
    const uint32_t nsnumcbo = 2, numcb = 4;  // non-secure banks 0, 1 (queues 3, 4); secure 2, 3 (queues 5, 6)
    queues.push(4, command(tlbi_allh));
    EXPECT_EQ(queues.group_status(true, nsnumcbo, numcb), 0u);  // queued only
    queues.sync_queue(4);
    EXPECT_EQ(queues.group_status(true, nsnumcbo, numcb), 1u);
    EXPECT_EQ(queues.group_status(false, nsnumcbo, numcb), 0u);
    smmuv3::hazard_set held;
    queues.add_hazard(held, 6);
    EXPECT_EQ(queues.group_status(false, nsnumcbo, numcb), 0x100u);
    EXPECT_EQ(queues.group_status(true, nsnumcbo, numcb), 1u);
    queues.add_hazard(held, 2);
    EXPECT_EQ(queues.group_status(true, nsnumcbo, numcb), 0x101u);
    queues.commit_group(true, nsnumcbo, numcb, tlb);
    EXPECT_EQ(tlb.take(), "tlbiallh (0)\n");
    EXPECT_EQ(queues.group_status(true, nsnumcbo, numcb), 0x100u);
    // The dump names each busy queue with its counts.
    queues.push(kDvmQueue, command(tlbi_vmid, true, 0, 63));
    queues.sync_queue(kDvmQueue);
    queues.push(kDvmQueue, command(tlbi_allnsnh));
    queues.add_hazard(held, kDvmQueue);
    std::ostringstream os;
    queues.print(os);
    EXPECT_EQ(os.str(), "dvm:-\n"
                        "  0 : sync :     1 ns-tlbivmid-vmid:63\n"
                        "  1 :      :     2 tlbiallnsnh\n"
                        "  ---  count of hazards = 1, number synced but not committed = 1\n"
                        "global_ns:-\n"
                        "  ---  count of hazards = 1\n"
                        "context_id:3:-\n"
                        "  ---  count of hazards = 1\n");
    smmuv3::hazard_set_release_all(held);
    EXPECT_EQ(queues.group_status(true, nsnumcbo, numcb), 0u);
    EXPECT_EQ(queues.group_status(false, nsnumcbo, numcb), 0u);
    EXPECT_EQ(queues.status(0, 1), 1u);
}

// The hazard-set sequence: each step's hazard counts and what the responders were told.
TEST(InvalidationQueues, HazardSetsHoldEachQueueOnceAndANewGenerationLetsGo) {
    auto queues = std::make_unique<tlb_invalidation_command_queues_t>();
    responder_t responders[4];
    const uint32_t ids[4] = {3, 13, 23, 33};
    for (int i = 0; i < 4; ++i)
        queues->queue(ids[i]).set_notifiee(&responders[i]);
    const auto counts = [&] {
        std::vector<uint32_t> c;
        for (uint32_t n : ids)
            c.push_back(queues->queue(n).hazard_count());
        return c;
    };
    const auto told = [&] {
        std::vector<std::size_t> t;
        for (responder_t& r : responders) {
            t.push_back(r.told.size());
            r.told.clear();
        }
        return t;
    };
    using counts_t = std::vector<uint32_t>;
    using told_t = std::vector<std::size_t>;
    // The walks' sets of queue ids: each told its collection first.
    tlb_invalidate_queue_id_set_t a;
    a.queues = queues.get();
    // 1, 2: one id, then the same id five times.
    a.add(3);
    EXPECT_EQ(counts(), (counts_t{1, 0, 0, 0}));
    a.release_all();
    EXPECT_EQ(told(), (told_t{1, 0, 0, 0}));
    for (int i = 0; i < 5; ++i)
        a.add(3);
    EXPECT_EQ(counts(), (counts_t{1, 0, 0, 0}));
    a.release_all();
    EXPECT_EQ(counts(), (counts_t{0, 0, 0, 0}));
    EXPECT_EQ(told(), (told_t{1, 0, 0, 0}));
    // 3, 4: four ids, released, then held by a set that goes.
    for (uint32_t n : ids)
        a.add(n);
    a.release_all();
    EXPECT_EQ(told(), (told_t{1, 1, 1, 1}));
    {
        tlb_invalidate_queue_id_set_t b;
        b.queues = queues.get();
        for (uint32_t n : ids)
            b.add(n);
        EXPECT_EQ(counts(), (counts_t{1, 1, 1, 1}));
    }
    EXPECT_EQ(counts(), (counts_t{0, 0, 0, 0}));
    EXPECT_EQ(told(), (told_t{1, 1, 1, 1}));
    // 5: a new generation lets go of the set; releasing it afterwards changes nothing.
    for (uint32_t n : ids)
        a.add(n);
    const uint64_t generation = queues->generation();
    queues->new_generation();
    EXPECT_EQ(queues->generation(), generation + 1);
    EXPECT_EQ(counts(), (counts_t{0, 0, 0, 0}));
    EXPECT_EQ(told(), (told_t{1, 1, 1, 1}));
    a.release_all();
    EXPECT_EQ(told(), (told_t{0, 0, 0, 0}));
    // 6: a synced command keeps queue 3 busy until the new generation (the self test's
    // reset_all) empties it.
    queues->push(3, command(tlbi_vmid, true));
    queues->sync_range(3, 4);
    tlb_invalidation_queues_t& same = *queues;
    same.reset_all();
    EXPECT_EQ(queues->generation(), generation + 2);
    EXPECT_EQ(queues->queue(3).size(), 0u);
    EXPECT_EQ(told(), (told_t{1, 0, 0, 0}));
    // 7: one queue held by two sets is told when the second lets go.
    tlb_invalidate_queue_id_set_t c;
    c.queues = queues.get();
    c.add(3);
    c.add(33);
    a.add(13);
    a.add(23);
    for (const smmuv3::hazard_set::run_t& r : c.references)
        a.add(static_cast<tlb_invalidation_command_queue_t*>(r.hazard)->number());
    EXPECT_EQ(counts(), (counts_t{2, 1, 1, 2}));
    c.release_all();
    EXPECT_EQ(counts(), (counts_t{1, 1, 1, 1}));
    EXPECT_EQ(told(), (told_t{0, 0, 0, 0}));
    a.release_all();
    EXPECT_EQ(told(), (told_t{1, 1, 1, 1}));
    // 8: the collection goes before a set that was attached to it.
    a.add(3);
    queues.reset();
    EXPECT_EQ(a.owner, nullptr);
    EXPECT_TRUE(a.empty());
    // The self test's own exercise runs through on a collection of its own.
    tlb_invalidate_queue_id_set_t::tests();
}

// A set lets go of its queues the last taken first, whether released or destroyed.
TEST(InvalidationQueues, ASetLetsGoOfTheQueueItTookLastFirst) {
    tlb_invalidation_command_queues_t queues;
    responder_t r;
    const uint32_t ids[4] = {3, 13, 23, 33};
    for (uint32_t n : ids)
        queues.queue(n).set_notifiee(&r);
    const std::vector<uint32_t> newest_first{33, 23, 13, 3};
    smmuv3::hazard_set a;
    for (uint32_t n : ids)
        queues.add_hazard(a, n);
    smmuv3::hazard_set_release_all(a);
    EXPECT_EQ(r.told, newest_first);
    r.told.clear();
    {
        smmuv3::hazard_set b;
        for (uint32_t n : ids)
            queues.add_hazard(b, n);
    }
    EXPECT_EQ(r.told, newest_first);
    r.told.clear();
    // A walk's set, attached as the reentrancy guard attaches it, released by a set of its own.
    smmuv3::hazard_set walk;
    smmuv3::hazard_set_attach(walk, queues.hazards(), true);
    for (uint32_t n : ids)
        queues.add_hazard_to_walks(n);
    smmuv3::hazard_set_release_all(walk);
    EXPECT_EQ(r.told, newest_first);
}

TEST(InvalidationQueues, AQueueWithSyncedCommandsIsToldOnlyOnceItsLastHazardGoes) {
    tlb_invalidation_command_queues_t queues;
    responder_t r;
    recorder_t tlb;
    queues.queue(kDvmQueue).set_notifiee(&r);
    smmuv3::hazard_set walk;
    queues.add_hazard(walk, kDvmQueue);
    queues.push(kDvmQueue, command(tlbi_allh));
    queues.sync_queue(kDvmQueue);
    smmuv3::hazard_set_release_all(walk);
    EXPECT_TRUE(r.told.empty());  // still synced
    queues.add_hazard(walk, kDvmQueue);
    queues.commit_range(0, 1, tlb);
    EXPECT_TRUE(r.told.empty());  // commit tells nobody
    smmuv3::hazard_set_release_all(walk);
    EXPECT_EQ(r.told, std::vector<uint32_t>{kDvmQueue});
}

// Clearing a held queue drops its hazards too: it reads idle, and the sets that held it tell
// nobody again when they let go.
TEST(InvalidationQueues, ClearingAHeldQueueLeavesNoHazardsBehind) {
    tlb_invalidation_command_queues_t queues;
    responder_t r;
    queues.queue(kDvmQueue).set_notifiee(&r);
    smmuv3::hazard_set entry, walk;
    queues.add_hazard(entry, kDvmQueue);
    queues.add_hazard(walk, kDvmQueue);
    queues.add_hazard(walk, 3);
    tlb_invalidation_command_queue_t& q = queues.queue(kDvmQueue);
    ASSERT_EQ(q.hazard_count(), 2u);
    q.clear();
    EXPECT_EQ(q.hazard_count(), 0u);
    EXPECT_EQ(queues.status(kDvmQueue, kDvmQueue + 1), 0u);
    EXPECT_EQ(r.told, std::vector<uint32_t>{kDvmQueue});
    EXPECT_EQ(queues.queue(3).hazard_count(), 1u) << "another queue keeps its own";
    smmuv3::hazard_set_release_all(entry);
    smmuv3::hazard_set_release_all(walk);
    EXPECT_EQ(r.told, std::vector<uint32_t>{kDvmQueue}) << "told once";
    EXPECT_EQ(queues.queue(3).hazard_count(), 0u);
    queues.add_hazard(walk, kDvmQueue);
    EXPECT_EQ(q.hazard_count(), 1u) << "a set may hold it again";
}

TEST(InvalidationQueues, WalkSetsGainACommittedQueueOnce) {
    tlb_invalidation_command_queues_t queues;
    smmuv3::hazard_set w1, w2, entry;
    smmuv3::hazard_set_attach(w1, queues.hazards(), true);
    smmuv3::hazard_set_attach(w2, queues.hazards(), true);
    queues.add_hazard(entry, 7);  // not a walk
    EXPECT_EQ(queues.add_hazard_to_walks(7), 2u);
    EXPECT_EQ(queues.add_hazard_to_walks(7), 2u);
    EXPECT_EQ(queues.queue(7).hazard_count(), 3u);
    smmuv3::hazard_set_release_all(w1);
    smmuv3::hazard_set_release_all(w2);
    EXPECT_EQ(queues.queue(7).hazard_count(), 1u);
}

} // namespace
