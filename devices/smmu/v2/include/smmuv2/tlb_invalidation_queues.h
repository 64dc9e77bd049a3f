// TLB maintenance of the SMMUv2 model is asynchronous: an invalidation register write or a DVM
// message queues a command, a sync register write marks what is queued so far as synced, and
// the synced commands are executed (committed) when a status read decides to. A queue stays
// busy after its commit while TLB entries it hit are still in use and while table walks that
// were in flight at the commit run: each such entry or walk holds the queue in its hazard set.
// Hazard sets point at their queues, so the queues never move once made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <ostream>
#include <vector>

#include "smmu/hazards.h"

namespace SMMU {

// No context bank: a global command, entry or access.
constexpr uint16_t kNoContextBank = 0xFAFA;

enum tlb_invalidate_kind_t : int32_t {
    tlbi_vmid = 0,
    tlbi_allh = 1,
    stlbi_allm = 2,
    tlbi_asid = 3,
    tlbi_va = 4,
    tlbi_vaa = 5,
    tlbi_vah = 6,
    stlbi_vam = 7,
    tlbi_allnsnh = 8,
    tlbi_vmids1 = 9,
    tlbi_ipas2 = 10,
    stlbi_all = 11,
};

struct tlb_invalidate_command_t {
    int32_t queue_number = -1;  // set when queued
    uint64_t address = 0;       // VA or IPA of the by-address kinds
    int32_t command = 0;        // a tlb_invalidate_kind_t
    uint16_t asid = 0;
    uint16_t vmid = 0;
    bool ns = false;
    bool last_level = false;  // recorded and printed only
};
// The register pages' name of the record they build.
using tlb_invalidation_command_t = tlb_invalidate_command_t;
// "ns-tlbiasid-asid:123-vmid:93", "tlbivah-0x0fed000123000567-L", "ERROR" for an unknown kind.
std::ostream& print_tlb_invalidate_command(std::ostream& os, const tlb_invalidate_command_t& c);
void print_tlb_invalidate_command(const tlb_invalidate_command_t& c);  // to standard error

// Queue numbers: the DVM queue, the two global queues, then one per context bank.
constexpr uint32_t kDvmQueue = 0, kGlobalSecureQueue = 1, kGlobalNonSecureQueue = 2, kFirstBankQueue = 3;
constexpr uint32_t kInvalidationQueueCount = 3 + 128;
// "dvm", "global_s", "global_ns", "context_id:" and the bank.
std::ostream& print_invalidation_queue_name(std::ostream& os, uint32_t queue_number);

// Executes a committed command (the TLB, or a test's recorder).
class do_tlb_invalidate_command_if {
public:
    virtual ~do_tlb_invalidate_command_if() = default;
    virtual void do_tlb_invalidate_command(const tlb_invalidate_command_t& command, uint64_t sequence) = 0;
};

// Told with the queue's number when it has neither hazards nor synced commands left.
class ptw_and_zombie_hazards_dropped_if {
public:
    virtual ~ptw_and_zombie_hazards_dropped_if() = default;
    virtual void ptw_and_zombie_hazards_dropped(uint32_t queue_number) = 0;
};

// The hazards of a queue's commands: the walks in flight they wait for, and the one told when
// the last is gone.
class ptw_and_zombie_hazards_t : public smmuv3::thing_being_inv_hazarded_if {
public:
    ptw_and_zombie_hazards_dropped_if* notifiee() const { return notifiee_; }
    void set_notifiee(ptw_and_zombie_hazards_dropped_if* n) { notifiee_ = n; }

protected:
    ptw_and_zombie_hazards_dropped_if* notifiee_ = nullptr;
};

class tlb_t;

// One queue. Its hazard count is the number of hazard sets that hold it.
class tlb_invalidation_command_queue_t : public ptw_and_zombie_hazards_t {
public:
    // A context bank's queue state as SMMU_CBn_TLBSTATUS reads it (bit 0 SACTIVE): a look only
    // (a debugger's), or a read that may first complete the bank's pending sync (with `force`
    // always).
    static uint8_t bank_sync_active(const tlb_t& tlb, uint16_t bank);
    static uint8_t advance_bank_sync(tlb_t& tlb, uint16_t bank, bool force);

    struct item_t {
        uint64_t sequence;
        tlb_invalidate_command_t command;
    };

    // The container's sets are the ones a clear takes the queue out of.
    explicit tlb_invalidation_command_queue_t(uint32_t number = 0, smmuv3::hazard_container* sets = nullptr)
        : sets_(sets), number_(number) {}

    void push(const tlb_invalidate_command_t& command, uint64_t sequence) { items_.push_back({sequence, command}); }
    // Every item queued so far is synced; answers how many were newly synced.
    uint32_t sync();
    // Executes the synced items in order and removes them; answers how many.
    uint32_t commit(do_tlb_invalidate_command_if& executor);
    // Drops every item, the synced mark and the hazards (the sets let go of the queue), telling
    // the notifiee if the queue was busy.
    void clear();
    // The listing: one line per item, then the counts when either is not zero.
    std::ostream& print(std::ostream& os) const override;

    uint32_t hazard_count() const { return uint32_t(reference_count()); }
    uint32_t synced_count() const { return synced_; }
    std::size_t size() const { return items_.size(); }
    const std::vector<item_t>& items() const { return items_; }
    uint32_t number() const { return number_; }
    void set_number(uint32_t n) { number_ = n; }

private:
    void on_hazards_dropped(bool because_of_reset) override;

    smmuv3::hazard_container* sets_;
    uint32_t synced_ = 0;
    uint32_t number_;
    std::vector<item_t> items_;
};

// The queues of one TLB, the sequence numbers of their commands and the hazard sets that hold
// them. A queue number beyond the last queue makes the missing queues.
class tlb_invalidation_command_queues_t {
public:
    explicit tlb_invalidation_command_queues_t(uint32_t count = kInvalidationQueueCount);
    tlb_invalidation_command_queues_t(const tlb_invalidation_command_queues_t&) = delete;
    tlb_invalidation_command_queues_t& operator=(const tlb_invalidation_command_queues_t&) = delete;

    tlb_invalidation_command_queue_t& queue(uint32_t n);
    uint32_t size() const { return uint32_t(queues_.size()); }

    // Queues the command on queue n with the next sequence number; answers that number.
    uint64_t push(uint32_t n, tlb_invalidate_command_t command);
    // Syncs, or commits, the queues [first, last), clipped to the queues there are.
    void sync_range(uint32_t first, uint32_t last);
    void sync_queue(uint32_t n) { sync_range(n, n + 1); }
    void commit_range(uint32_t first, uint32_t last, do_tlb_invalidate_command_if& executor);
    // Active (some queue has synced commands) in the low byte, hazards in the high byte.
    uint16_t status(uint32_t first, uint32_t last) const;
    // The non-secure group is queue 2 and the non-secure banks' queues, the secure group queue 1
    // and the secure banks' queues.
    uint16_t group_status(bool ns, uint32_t nsnumcbo, uint32_t numcb) const;
    void commit_group(bool ns, uint32_t nsnumcbo, uint32_t numcb, do_tlb_invalidate_command_if& executor);
    // A reset: every hazard set lets go, every queue is emptied and each busy one is told.
    void new_generation();
    void reset_all() { new_generation(); }
    // Every queue with items or counts, under its name.
    std::ostream& print(std::ostream& os) const;

    // Queue n joins the set once (a set without a container joins this one's).
    void add_hazard(smmuv3::hazard_set& set, uint32_t n);
    // Queue n joins every walk set once; answers how many walk sets there are.
    uint32_t add_hazard_to_walks(uint32_t n);

    uint64_t next_sequence() const { return next_sequence_; }
    uint64_t generation() const { return hazards_.generation; }
    uint32_t queued_total() const { return queued_total_; }
    uint32_t synced_total() const { return synced_total_; }
    smmuv3::hazard_container& hazards() { return hazards_; }

private:
    std::deque<tlb_invalidation_command_queue_t> queues_;
    uint64_t next_sequence_ = 0;
    uint32_t queued_total_ = 0;
    uint32_t synced_total_ = 0;
    // After the queues, so that it lets go of its sets while the queues still stand.
    smmuv3::hazard_container hazards_;
};

// The name the invalidation self test knows the collection by.
using tlb_invalidation_queues_t = tlb_invalidation_command_queues_t;

// The queues a page-table walk holds hazards on, each once, by their ids. The caller stores the
// owning collection first; release_all lets go of them, newest first, and after a reset of the
// collection only empties the set.
class tlb_invalidate_queue_id_set_t : public smmuv3::hazard_set {
public:
    tlb_invalidation_command_queues_t* queues = nullptr;
    void add(uint32_t id) { queues->add_hazard(*this, id); }
    void release_all() { smmuv3::hazard_set_release_all(*this); }
    // The hazard-set exercise of the invalidation self test.
    static void tests();
};

// Each queue's number becomes its position.
void renumber_invalidation_queues(std::deque<tlb_invalidation_command_queue_t>& queues);

} // namespace SMMU
