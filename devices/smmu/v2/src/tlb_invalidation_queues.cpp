/*
 * Holds TLB invalidate commands until they are synced and then hands them to an executor. A pushed
 * command gets a sequence number shared by all the queues; a sync moves a queue's mark over what
 * is queued so far, and a commit runs and removes just the part before that mark. The container
 * works on half-open ranges of queues and keeps totals of queued and synced commands beside them.
 * Hazard sets refer to queues by address, and a queue tells its notifiee when its hazards go with
 * nothing synced, or when it is cleared while busy.
 */
#include "smmuv2/tlb_invalidation_queues.h"

#include <algorithm>
#include <iomanip>
#include <iostream>

#include "smmu/printers.h"
#include "vqm/printers.h"

namespace SMMU {

namespace {
std::ostream& address(std::ostream& os, uint64_t a) {
    return ::print_hex64(os, ::Hex64{a});
}
const char* world(bool ns) { return ns ? "ns-" : "s-"; }
} // namespace

std::ostream& print_tlb_invalidate_command(std::ostream& os, const tlb_invalidate_command_t& c) {
    saved_stream_format_t keep(os);
    // Ids must come out in decimal even if the caller left the stream in hex.
    os << std::dec;
    // Printed for the four kinds that append it; tlbi_ipas2 leaves the suffix out even when
    // last_level is set.
    const char* leaf = c.last_level ? "-L" : "";
    switch (c.command) {
    case tlbi_vmid: return os << world(c.ns) << "tlbivmid-vmid:" << c.vmid;
    case tlbi_allh: return os << "tlbiallh";
    case stlbi_allm: return os << "stlbiallm";
    case tlbi_asid: return os << world(c.ns) << "tlbiasid-asid:" << c.asid << "-vmid:" << c.vmid;
    case tlbi_va:
        os << world(c.ns) << "tlbiva-asid:" << c.asid << "-vmid:" << c.vmid << "-";
        return address(os, c.address) << leaf;
    case tlbi_vaa:
        os << world(c.ns) << "tlbivaa-vmid:" << c.vmid << "-";
        return address(os, c.address) << leaf;
    case tlbi_vah: return address(os << "tlbivah-", c.address) << leaf;
    case stlbi_vam: return address(os << "stlbivam-", c.address) << leaf;
    case tlbi_allnsnh: return os << "tlbiallnsnh";
    case tlbi_vmids1: return os << "tlbivmids1-vmid:" << c.vmid;
    case tlbi_ipas2: return address(os << "tlbiipas2-vmid:" << c.vmid << "-", c.address);
    case stlbi_all: return os << world(c.ns) << "stlbiall";
    default: return os << "ERROR";
    }
}

void print_tlb_invalidate_command(const tlb_invalidate_command_t& c) { print_tlb_invalidate_command(std::cerr, c); }

std::ostream& print_invalidation_queue_name(std::ostream& os, uint32_t n) {
    switch (n) {
    case kDvmQueue: return os << "dvm";
    case kGlobalSecureQueue: return os << "global_s";
    case kGlobalNonSecureQueue: return os << "global_ns";
    default: {
        saved_stream_format_t keep(os);
        // Bank queues are numbered from kFirstBankQueue, so queue kFirstBankQueue + 2 prints as
        // context_id:2.
        return os << "context_id:" << std::dec << (n - kFirstBankQueue);
    }
    }
}

// ---- one queue ----

uint32_t tlb_invalidation_command_queue_t::sync() {
    // Counts just the commands the mark had not covered yet: with 18 queued and 8 already synced
    // this gives 10, and a second sync in a row gives 0.
    const uint32_t fresh = uint32_t(items_.size()) - synced_;
    synced_ = uint32_t(items_.size());
    return fresh;
}

uint32_t tlb_invalidation_command_queue_t::commit(do_tlb_invalidate_command_if& executor) {
    // The count is fixed before the loop, so commands pushed by the executor stay queued and
    // unsynced for a later round.
    const uint32_t n = synced_;
    for (uint32_t i = 0; i < n; ++i) {
        const item_t item = items_[i];  // the executor may queue more
        executor.do_tlb_invalidate_command(item.command, item.sequence);
    }
    // The prefix goes in one step after the loop, because erasing inside it would shift the
    // positions that i walks over.
    items_.erase(items_.begin(), items_.begin() + n);
    synced_ = 0;
    return n;
}

void tlb_invalidation_command_queue_t::clear() {
    // Has to be read first, since the next lines drop both the synced commands and the hazards it
    // depends on.
    const bool busy = synced_ != 0 || is_hazarded();
    synced_ = 0;
    items_.clear();
    if (sets_)
        smmuv3::hazard_container_forget(*sets_, this);
    if (busy && notifiee_)
        notifiee_->ptw_and_zombie_hazards_dropped(number_);
}

// A queue that still has synced commands is not idle yet, so no notice goes out for it here.
void tlb_invalidation_command_queue_t::on_hazards_dropped(bool) {
    if (synced_ == 0 && notifiee_)
        notifiee_->ptw_and_zombie_hazards_dropped(number_);
}

std::ostream& tlb_invalidation_command_queue_t::print(std::ostream& os) const {
    saved_stream_format_t keep(os);
    // A fill character left behind by the caller would otherwise show up in the padded columns.
    os << std::dec << std::setfill(' ');
    for (std::size_t i = 0; i < items_.size(); ++i) {
        os << std::setw(3) << i << " : " << (i < synced_ ? "sync :" : "     :") << std::setw(6) << items_[i].sequence
           << " ";
        print_tlb_invalidate_command(os, items_[i].command) << "\n";
    }
    const uint32_t hazards = hazard_count();
    if (hazards != 0 || synced_ != 0) {
        os << "  --- ";
        if (hazards != 0)
            os << " count of hazards = " << hazards;
        if (hazards != 0 && synced_ != 0)
            os << ", ";
        if (synced_ != 0)
            os << "number synced but not committed = " << synced_;
        os << "\n";
    }
    return os;
}

// ---- the queues ----

void renumber_invalidation_queues(std::deque<tlb_invalidation_command_queue_t>& queues) {
    // Makes each number equal to the queue's position in the deque, which is what lookups by
    // number rely on.
    uint32_t n = 0;
    for (tlb_invalidation_command_queue_t& q : queues)
        q.set_number(n++);
}

tlb_invalidation_command_queues_t::tlb_invalidation_command_queues_t(uint32_t count) {
    hazards_.release_newest_first = true;  // a set lets go of the queue it took last first
    for (uint32_t n = 0; n < count; ++n)
        queues_.emplace_back(n, &hazards_);
}

tlb_invalidation_command_queue_t& tlb_invalidation_command_queues_t::queue(uint32_t n) {
    if (n >= queues_.size()) {
        // Asking for queue 6 when there are four adds 4, 5 and 6. Growing a deque at its end
        // leaves references to its elements valid, so hazard sets that hold a queue's address are
        // not disturbed.
        while (queues_.size() <= n)
            queues_.emplace_back(uint32_t(queues_.size()), &hazards_);
        renumber_invalidation_queues(queues_);
    }
    return queues_[n];
}

uint64_t tlb_invalidation_command_queues_t::push(uint32_t n, tlb_invalidate_command_t command) {
    tlb_invalidation_command_queue_t& q = queue(n);
    command.queue_number = int32_t(n);
    // One counter serves all the queues, so the numbers give the order of pushes across them.
    const uint64_t sequence = next_sequence_++;
    q.push(command, sequence);
    ++queued_total_;
    return sequence;
}

void tlb_invalidation_command_queues_t::sync_range(uint32_t first, uint32_t last) {
    last = std::min<uint32_t>(last, size());
    for (uint32_t n = first; n < last; ++n) {
        const uint32_t fresh = queues_[n].sync();
        // The total is unsigned; taking off no more than it holds keeps it from wrapping below
        // zero.
        queued_total_ -= std::min(queued_total_, fresh);
        synced_total_ += fresh;
    }
}

void tlb_invalidation_command_queues_t::commit_range(uint32_t first, uint32_t last, do_tlb_invalidate_command_if& executor) {
    last = std::min<uint32_t>(last, size());
    // Stops as soon as no synced command is left anywhere. Queues are drained by number, so
    // commands from different queues may run out of sequence order.
    for (uint32_t n = first; n < last && synced_total_ != 0; ++n) {
        if (queues_[n].synced_count() == 0)
            continue;
        const uint32_t done = queues_[n].commit(executor);
        synced_total_ -= std::min(synced_total_, done);
    }
}

uint16_t tlb_invalidation_command_queues_t::status(uint32_t first, uint32_t last) const {
    last = std::min<uint32_t>(last, size());
    bool active = false, hazards = false;
    for (uint32_t n = first; n < last; ++n) {
        active = active || queues_[n].synced_count() != 0;
        hazards = hazards || queues_[n].is_hazarded();
    }
    // Bit 0 means synced commands are waiting and bit 8 means hazards are held, so a range with
    // both reads 0x101.
    return uint16_t((hazards ? 0x100 : 0) | (active ? 1 : 0));
}

uint16_t tlb_invalidation_command_queues_t::group_status(bool ns, uint32_t nsnumcbo, uint32_t numcb) const {
    // Non-secure banks come first: with nsnumcbo 3 and numcb 8, banks 0 to 2 are non-secure and 3
    // to 7 secure. The clamp keeps the secure range from starting past its end.
    nsnumcbo = std::min(nsnumcbo, numcb);
    const uint16_t global = status(ns ? kGlobalNonSecureQueue : kGlobalSecureQueue,
                                   (ns ? kGlobalNonSecureQueue : kGlobalSecureQueue) + 1);
    const uint16_t banks = ns ? status(kFirstBankQueue, kFirstBankQueue + nsnumcbo)
                              : status(kFirstBankQueue + nsnumcbo, kFirstBankQueue + numcb);
    return uint16_t(global | banks);
}

void tlb_invalidation_command_queues_t::commit_group(bool ns, uint32_t nsnumcbo, uint32_t numcb,
                                                     do_tlb_invalidate_command_if& executor) {
    nsnumcbo = std::min(nsnumcbo, numcb);
    // Same split as group_status, with the global queue committed before the banks.
    const uint32_t global = ns ? kGlobalNonSecureQueue : kGlobalSecureQueue;
    commit_range(global, global + 1, executor);
    if (ns)
        commit_range(kFirstBankQueue, kFirstBankQueue + nsnumcbo, executor);
    else
        commit_range(kFirstBankQueue + nsnumcbo, kFirstBankQueue + numcb, executor);
}

void tlb_invalidation_command_queues_t::new_generation() {
    // Every set lets go first: a queue whose hazards go while nothing is synced is told then,
    // one that still has synced commands when it is cleared below.
    smmuv3::hazard_container_new_generation(hazards_);
    for (tlb_invalidation_command_queue_t& q : queues_)
        q.clear();
    // Clearing a queue leaves the container's totals alone, so they are zeroed here.
    queued_total_ = 0;
    synced_total_ = 0;
}

std::ostream& tlb_invalidation_command_queues_t::print(std::ostream& os) const {
    for (const tlb_invalidation_command_queue_t& q : queues_) {
        if (q.size() == 0 && q.hazard_count() == 0 && q.synced_count() == 0)
            continue;
        print_invalidation_queue_name(os, q.number()) << ":-\n";
        q.print(os);
    }
    return os;
}

void tlb_invalidation_command_queues_t::add_hazard(smmuv3::hazard_set& set, uint32_t n) {
    tlb_invalidation_command_queue_t& q = queue(n);
    // A set without an owner is attached to this container first; one that has an owner keeps it.
    if (!set.owner)
        smmuv3::hazard_set_attach(set, hazards_, false);
    smmuv3::hazard_set_add_once(set, &q);
}

uint32_t tlb_invalidation_command_queues_t::add_hazard_to_walks(uint32_t n) {
    tlb_invalidation_command_queue_t& q = queue(n);
    uint32_t count = 0;
    // The count covers each set on the walk list, including those that named the queue before.
    for (smmuv3::hazard_set* s = hazards_.walks_head; s; s = s->walk_next, ++count)
        smmuv3::hazard_set_add_once(*s, &q);
    return count;
}

} // namespace SMMU
