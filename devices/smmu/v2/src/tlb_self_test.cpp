/*
 * Checks the invalidate queues by pushing known commands, syncing and committing them, and
 * comparing the printed text with what is expected. A recorder stands in for the TLB as executor,
 * while the listing of a queue shows what is still held and what is synced. Further steps run the
 * queue id sets through adds, releases and resets, and then the shared entry order and random
 * removal tests. The table of eighteen commands serves both as input and as the source of the
 * expected text, which works because each command is pushed with its table index as sequence
 * number.
 */
#include "smmuv2/tlb_self_test.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "smmu/self_test_check.h"
#include "smmu/tlb_walks_self_test.h"
#include "smmuv2/tlb_invalidation_queues.h"
#include "vqm/environment.h"

namespace SMMU {

const char kTlbSelfTestSource[] = "devices/smmu/v2/test_SMMUTLBInvalidate";

namespace {

// Takes the TLB's place and writes down every command it is given; each check sees only what
// arrived since the one before.
class test_tlb_t : public do_tlb_invalidate_command_if {
public:
    void do_tlb_invalidate_command(const tlb_invalidate_command_t& c, uint64_t sequence) override {
        print_tlb_invalidate_command(record_, c) << " (" << sequence << ")\n";
    }
    void check(unsigned line, const std::string& expected) {
        // The caller's line number is passed on, so a mismatch is reported against the step that
        // made the check and not against this helper.
        check_recorded_output(kTlbSelfTestSource, line, record_.str(), expected.c_str());
        // Emptied after each comparison, which is why a check right after a commit that did
        // nothing expects an empty string.
        record_.str("");
    }

private:
    std::ostringstream record_;
};

// The defaults let a table entry name just the parts that its kind prints; the rest stay zero or
// false.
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

struct queued_t {
    tlb_invalidate_command_t command;
    const char* text;
};

// The eighteen commands of the single queue, pushed with the sequence numbers 0 to 17.
const queued_t kEighteen[] = {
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
    {command(tlbi_ipas2, true, 0, 251, 0x1110002220001110ull, true), "tlbiipas2-vmid:251-0x1110002220001110"},
};

// The expected text is built from the same format in lines() below, so a change to the queue's
// print has to be made in both places.
std::string listing(const tlb_invalidation_command_queue_t& q) {
    std::ostringstream os;
    q.print(os);
    return os.str();
}

// The listing lines of the commands [first, last), from position 0, the first `synced` synced,
// and the trailer when some are.
std::string lines(std::size_t first, std::size_t last, std::size_t synced) {
    std::string s;
    for (std::size_t i = first; i < last; ++i) {
        char head[32];
        // Positions start again at 0 while the sequence number keeps the table index: lines(8, 18,
        // 0) begins with position 0 and sequence 8, which is how a queue looks after its first
        // eight commands were committed.
        std::snprintf(head, sizeof head, "%3zu : %s%6zu ", i - first, i - first < synced ? "sync :" : "     :", i);
        s += std::string(head) + kEighteen[i].text + "\n";
    }
    // The queue prints no trailer when nothing is synced and no hazard is held, so an empty range
    // gives an empty string.
    if (synced)
        s += "  --- number synced but not committed = " + std::to_string(synced) + "\n";
    return s;
}

// Same layout as the recorder writes: the command's text, then the sequence number in brackets.
std::string records(std::size_t first, std::size_t last) {
    std::string s;
    for (std::size_t i = first; i < last; ++i)
        s += std::string(kEighteen[i].text) + " (" + std::to_string(i) + ")\n";
    return s;
}

void check_listing(unsigned line, const tlb_invalidation_command_queue_t& q, const std::string& expected) {
    expect_text_equal(kTlbSelfTestSource, line, listing(q), expected);
}

}  // namespace

void test_tlb_invalidation_command_queue() {
    tlb_invalidation_command_queue_t q;
    test_tlb_t tlb;
    // Syncing an empty queue must leave no mark behind; the empty listing after it would otherwise
    // show a trailer.
    q.sync();
    check_listing(__LINE__, q, "");
    for (uint64_t i = 0; i < 8; ++i)
        q.push(kEighteen[i].command, i);
    check_listing(__LINE__, q, lines(0, 8, 0));
    q.sync();
    check_listing(__LINE__, q, lines(0, 8, 8));
    for (uint64_t i = 8; i < 18; ++i)
        q.push(kEighteen[i].command, i);
    // Commands pushed after a sync stay unsynced, so eight of the eighteen lines carry the mark
    // and the next commit takes just those.
    check_listing(__LINE__, q, lines(0, 18, 8));
    q.commit(tlb);
    check_listing(__LINE__, q, lines(8, 18, 0));
    tlb.check(__LINE__, records(0, 8));
    q.commit(tlb);  // nothing synced: nothing changes
    check_listing(__LINE__, q, lines(8, 18, 0));
    tlb.check(__LINE__, "");
    q.sync();
    check_listing(__LINE__, q, lines(8, 18, 10));
    q.commit(tlb);
    check_listing(__LINE__, q, "");
    tlb.check(__LINE__, records(8, 18));
}

void test_tlb_invalidation_queues() {
    test_tlb_invalidation_command_queue();
    tlb_invalidation_queues_t queues;
    test_tlb_t tlb;
    queues.push(5, command(tlbi_allh));
    // The range is half-open, so 4 to 5 leaves queue 5 alone and the next call is the one that
    // syncs it.
    queues.sync_range(4, 5);
    queues.sync_range(5, 6);
    queues.commit_range(4, 5, tlb);
    tlb.check(__LINE__, "");
    queues.commit_range(3, 6, tlb);
    tlb.check(__LINE__, "tlbiallh (0)\n");
    queues.push(5, command(stlbi_allm));
    queues.sync_range(5, 6);
    queues.push(5, command(tlbi_allnsnh));  // never synced before the next two commits
    // Runs the synced command and leaves the later one queued. The repeat of this call finds
    // nothing synced and records nothing.
    queues.commit_range(3, 6, tlb);
    tlb.check(__LINE__, "stlbiallm (1)\n");
    queues.commit_range(3, 6, tlb);
    tlb.check(__LINE__, "");
    queues.sync_range(3, 6);
    queues.commit_range(5, 6, tlb);
    tlb.check(__LINE__, "tlbiallnsnh (2)\n");
    tlb_invalidate_queue_id_set_t::tests();
}

// Nothing is compared: the sequence must run through without an exception.
void tlb_invalidate_queue_id_set_t::tests() {
    // Counts what it is told.
    struct dut_resp_t : ptw_and_zombie_hazards_dropped_if {
        unsigned told = 0;
        void ptw_and_zombie_hazards_dropped(uint32_t) override { ++told; }
    };
    auto queues = std::make_unique<tlb_invalidation_queues_t>();
    dut_resp_t responders[4];
    const uint32_t ids[4] = {3, 13, 23, 33};
    for (int i = 0; i < 4; ++i)
        queues->queue(ids[i]).set_notifiee(&responders[i]);
    // Sets the four counters back between steps; the lambda works on the responders by reference.
    const auto clear = [&] {
        for (dut_resp_t& r : responders)
            r.told = 0;
    };
    tlb_invalidate_queue_id_set_t a;
    a.queues = queues.get();
    a.add(3);
    a.release_all();
    clear();
    // Adding the same queue five times exercises duplicates, followed by a single release of them
    // all.
    for (int i = 0; i < 5; ++i)
        a.add(3);
    a.release_all();
    clear();
    for (uint32_t n : ids)
        a.add(n);
    a.release_all();
    clear();
    {
        // This set goes out of scope while it still names the four queues, with no explicit
        // release before it.
        tlb_invalidate_queue_id_set_t b;
        b.queues = queues.get();
        for (uint32_t n : ids)
            b.add(n);
    }
    clear();
    for (uint32_t n : ids)
        a.add(n);
    // The reset comes while the set still holds its queues, so the release after it meets a
    // container that has moved on.
    queues->reset_all();
    a.release_all();  // another generation: only emptied
    clear();
    queues->push(3, command(tlbi_vmid, true));
    // Synced but not committed, so the reset finds a queue that is busy without any hazard from
    // the sets.
    queues->sync_range(3, 4);
    queues->reset_all();
    clear();
    tlb_invalidate_queue_id_set_t c;
    c.queues = queues.get();
    c.add(3);
    c.add(33);
    a.add(13);
    a.add(23);
    // Copies the queues of one set into the other, so queues 3 and 33 are named by both before
    // either is released. The cast relies on each hazard in the set being one of these queues.
    for (const smmuv3::hazard_set::run_t& r : c.references)
        a.add(static_cast<tlb_invalidation_command_queue_t*>(r.hazard)->number());
    c.release_all();
    a.release_all();
    clear();
    // Done by hand because the pointer is declared first and would otherwise be destroyed last,
    // after the responders and the sets that refer to the queues.
    queues.reset();  // the collection goes before the set
}

void run_tlb_invalidate_self_test() {
    test_tlb_invalidation_queues();
    tlb_entry_order_self_test(kTlbSelfTestSource);
    // One rand48 state for every run; the long form goes on from where the standard one ended.
    uint64_t state = kTlbRemovalSelfTestStart;
    random_tlbi_test_t removal(state, kTlbSelfTestSource, std::cerr);
    removal.run(0);
    removal.iterations(512);
    // Presence is what is asked for here; the variable's value is not looked at.
    if (VQMEnvironmentVariables::is_env_present("LONG_TESTS"))
        removal.long_runs();
}

} // namespace SMMU
