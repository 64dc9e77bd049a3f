/*
 * Runs the PRI side of the ATC: it turns a failed translation into a PRG, tracks the group until
 * its response comes, and undoes everything on reset. try_to_form_prg takes a PRG index and
 * credits, lets the client choose the members and leaves a record in outstanding_prgs;
 * handle_response, abandon_prg or discard_all later removes that record and returns what it held.
 * Nothing is signalled here: methods add conditions to a to_signal list that the caller must act
 * on. Counters of resets, aborts and discards let an attempt notice that state was swept away
 * while the client was working.
 */
#include "atc/pri_handler.h"

#include <algorithm>
#include <iomanip>

#include "smmu/printers.h"

#include "pv/drand48.h"

namespace pcieatc_impl {

namespace {
constexpr uint32_t kNoPasid = 0xFFFFFFFFu;

// Lets the caller skip the per-member loop when nobody listens to either member trace.
template <class S>
bool observed(S& s) {
    return s.isActive();
}

// Several steps of one operation may ask for the same condition, so duplicates are dropped and the
// order of first insertion is kept.
void add_once(to_signal_t& list, SMMU::pool_signal_t* s) {
    if (std::find(list.begin(), list.end(), s) == list.end())
        list.push_back(s);
}
} // namespace

// Packs the pool into bits 0 to 20 and the index above it: pool 5 with index 3 gives 0x600005.
// kNoPasid shrinks to 0x1FFFFF, whose bit 20 marks the absence of a PASID. An index of 2048 or
// more would shift out of the 32 bits, making 2048 look like 0, so callers must check the index
// against kPrgIndexes.
prg_key make_prg_key(uint32_t pool_key, uint32_t index) { return (pool_key & 0x1FFFFF) | (index << 21); }

// Inverse of the pool half of make_prg_key. Bit 20 can't be part of a real 20-bit PASID, so it is
// tested first and restores the full 32-bit kNoPasid that prg_index_pools uses as its key.
uint32_t prg_key_pasid(prg_key key) { return (key & (1u << 20)) ? kNoPasid : (key & 0xFFFFF); }

pri_handler_t::prg_index_pool_t::prg_index_pool_t() {
    for (uint32_t i = 0; i < kPrgIndexes; ++i)
        free_list[i] = uint16_t(i);
}

// Runs on each way out of an attempt after the holder exists, including the retry, so the index
// can't leak. A negative key means that ownership has moved on. Waiters are woken because an index
// has just become free.
pri_handler_t::prg_index_holder_t::~prg_index_holder_t() {
    if (key < 0)
        return;
    handler.release_prg_index(uint32_t(key));
    if (handler.waiters_)
        handler.wake_waiters(to_signal);
}

// The closing reset puts the handler in its disabled state with no allocation, and already calls
// reset_occurred on a non-null client, so the client must be ready for callbacks at this point.
pri_handler_t::pri_handler_t(SMMU::wait_and_signal_if* pool, pcie_client_device_pri_if* default_client)
    : pool_(pool), waiting_for_index_or_credit_(pool->new_signal("pri_handler_t::waiting_for_prg_index_or_credit")),
      client_(default_client) {
    to_signal_t none;
    reset(reset_by_signal, none);
}

// Nodes of this list belong to others. Unlinking clears their links and linked flag, so they hold
// no pointer into the list afterwards.
pri_handler_t::~pri_handler_t() {
    while (committing_prgs)
        unlink_committing(*committing_prgs);
}

void pri_handler_t::register_trace_sources(mfw::ComponentTrace& trace) {
    traces_.for_each([&](auto& s) {
        s.defineFields();
        trace.addTraceSource(&s);
    });
}

// Requests share the no-PASID pool unless responses must carry a PASID and the request has one.
// The choice has to match what the response will bring, because handle_response rebuilds the key
// from the response's own substream.
uint32_t pri_handler_t::pool_key_of(const atc_page_request_t& r) const {
    return (prg_response_pasid_required_ && r.substreamid != kNoPasid) ? r.substreamid : kNoPasid;
}

// Fills the gap with the last element, which costs no shifting; the list is drawn from at random,
// so its order carries no meaning.
void pri_handler_t::remove_idle(uint32_t pool_key) {
    std::vector<uint32_t>::iterator it = std::find(idle_pools.begin(), idle_pools.end(), pool_key);
    if (it == idle_pools.end())
        return;
    *it = idle_pools.back();
    idle_pools.pop_back();
}

// The pool must have a free index, or the modulo would divide by zero. The chosen slot is refilled
// from the end of the free part: with 0, 1, 2, 3 free and slot 1 drawn, index 1 is returned and 0,
// 3, 2 remain.
uint32_t pri_handler_t::pick(prg_index_pool_t& p, uint32_t pool_key) {
    const uint32_t r = pv::drand48Draw(prg_index_random);
    const uint32_t at = r % p.free_count;
    const uint32_t index = p.free_list[at];
    p.free_list[at] = p.free_list[p.free_count - 1];
    --p.free_count;
    // One bit per index, 64 to a word: index 70 is bit 6 of word 1. release_prg_index relies on it
    // to tell a live index from a free one.
    p.allocated[index >> 6] |= uint64_t(1) << (index & 63);
    return make_prg_key(pool_key, index);
}

// Returns a key, or -1 when the pool for this key has no index left. The idle and index draws
// share one generator, so an extra draw would change the indexes chosen afterwards.
int64_t pri_handler_t::allocate_prg_index(uint32_t pool_key) {
    std::map<uint32_t, std::unique_ptr<prg_index_pool_t>>::iterator it = prg_index_pools.find(pool_key);
    if (it != prg_index_pools.end()) {
        prg_index_pool_t& p = *it->second;
        if (p.free_count == 0)
            return -1;
        // A completely free pool is listed as idle. It must leave that list before use, or another
        // key could take it over while it has an index out.
        if (p.free_count == kPrgIndexes)
            remove_idle(pool_key);
        return pick(p, pool_key);
    }
    if (!idle_pools.empty()) {
        // A fresh key takes over an idle pool rather than new storage.
        const uint32_t at = pv::drand48Draw(prg_index_random) % uint32_t(idle_pools.size());
        const uint32_t old = idle_pools[at];
        idle_pools[at] = idle_pools.back();
        idle_pools.pop_back();
        // Re-keying the map node keeps the pool object as it is. That is sound because an idle
        // pool has all indexes free and no allocated bits set.
        auto node = prg_index_pools.extract(old);
        node.key() = pool_key;
        it = prg_index_pools.insert(std::move(node)).position;
    } else {
        it = prg_index_pools.emplace(pool_key, std::unique_ptr<prg_index_pool_t>(new prg_index_pool_t)).first;
    }
    return pick(*it->second, pool_key);
}

// Returns false, changing nothing, for an unknown pool, an index out of range or an index that is
// not allocated. The last test stops a second release from putting the same index on the free list
// twice.
bool pri_handler_t::release_prg_index(prg_key key) {
    const uint32_t pool_key = prg_key_pasid(key);
    std::map<uint32_t, std::unique_ptr<prg_index_pool_t>>::iterator it = prg_index_pools.find(pool_key);
    const uint32_t index = prg_key_index(key);
    if (it == prg_index_pools.end() || index >= kPrgIndexes)
        return false;
    prg_index_pool_t& p = *it->second;
    const uint64_t bit = uint64_t(1) << (index & 63);
    if (!(p.allocated[index >> 6] & bit))
        return false;
    p.allocated[index >> 6] &= ~bit;
    p.free_list[p.free_count++] = uint16_t(index);
    if (p.free_count == kPrgIndexes) {
        // Above the limit a randomly drawn idle pool is destroyed and this one takes its slot, so
        // the list stops growing. The pool being released is not yet listed, so it can't be the
        // victim.
        if (idle_pools.size() > max_idle_pools) {
            const uint32_t at = pv::drand48Draw(prg_index_random) % uint32_t(idle_pools.size());
            const uint32_t victim = idle_pools[at];
            idle_pools[at] = pool_key;
            prg_index_pools.erase(victim);
        } else {
            idle_pools.push_back(pool_key);
        }
    }
    return true;
}

// One condition serves everybody short of an index or credits, so all are woken together and the
// count restarts at zero. Those still unlucky count themselves again in try_to_form_prg.
void pri_handler_t::wake_waiters(to_signal_t& to_signal) {
    add_once(to_signal, waiting_for_index_or_credit_);
    waiters_ = 0;
}

// Cells are handed out by pointer, so cells_ must keep its elements in place as it grows. A
// recycled cell may hold an old code and is set back to kNoResponse.
uint32_t* pri_handler_t::take_response_cell() {
    uint32_t* cell;
    if (free_response_cells.empty()) {
        cells_.push_back(kNoResponse);
        cell = &cells_.back();
    } else {
        cell = free_response_cells.back();
        free_response_cells.pop_back();
    }
    *cell = kNoResponse;
    return cell;
}

// Needs at least one member. Consistency is judged against the first member on bit 0 of rwx and on
// priv alone: 6 followed by 7 is reported, 6 followed by 4 is not.
void pri_handler_t::fire_members(const prg_attempt_t& a, const atc_page_request_t& r, uint32_t index) {
    const uint32_t n = uint32_t(a.members.size());
    const prg_member_t& first = a.members.front();
    for (uint32_t i = 0; i < n; ++i) {
        const prg_member_t& m = a.members[i];
        traces_.pri_members_of_prg.fire(a.trans_id, r.streamid, r.substreamid, index, i, n, m.page_address,
                                    uint8_t(m.rwx), m.priv);
        if ((m.rwx & 1) != (first.rwx & 1) || m.priv != first.priv)
            traces_.pri_members_of_prg_inconsistent.fire(a.trans_id, r.streamid, r.substreamid, index, i, n,
                                                     m.page_address, uint8_t(m.rwx), m.priv, (first.rwx & 1) != 0,
                                                     first.priv);
    }
}

// Makes one attempt, starting again if the allocation shrank meanwhile. On success the result has
// a wait condition, a response cell and the index; when short of resources it has only the
// condition to wait on before trying again; otherwise fault tells the caller to give up. Throws
// reset_exception if a reset happened while the client was forming the group.
prg_attempt_t pri_handler_t::try_to_form_prg(const atc_page_request_t& r, to_signal_t& to_signal) {
    const uint32_t rwx = r.rwx();
    for (;;) {
        traces_.pri_ats_transaction_failed.fire(r.id, r.streamid, r.substreamid, r.address, rwx, r.privileged, enabled_,
                                            credits_used_, allocation_, capacity_);
        prg_attempt_t a;
        // Taken before the client is called, so that a reset or abort during form_prg shows up as
        // a difference.
        a.reset_count = reset_count_;
        a.abort_count = abort_count_;
        a.trans_id = r.id;
        if (!enabled_)
            return a;
        // Credits are tested first so that no index is drawn when nothing could be sent.
        const int64_t key = credits_used_ < allocation_ ? allocate_prg_index(pool_key_of(r)) : -1;
        if (key < 0) {
            a.fault = client_->fault_rather_than_wait(r);
            traces_.pri_could_not_form_prg_due_to_lack_of_prgindexes_or_credits.fire(r.id, !a.fault);
            if (!a.fault) {
                ++waiters_;
                a.wait_condition = waiting_for_index_or_credit_;
            }
            return a;
        }
        const uint32_t index = prg_key_index(uint32_t(key));
        prg_context_t context;
        context.prg_index = index;
        context.prg_response_pasid_required = prg_response_pasid_required_;
        // Computed before the provisional credit below is taken, so the client is told the full
        // amount it may use.
        context.credits_available = allocation_ - credits_used_;
        context.members.push_back(prg_member_t{r.address, rwx, r.privileged});

        // Holds one credit while the client works, so that other attempts and is_stopped see this
        // one. It is replaced by the real member count later.
        ++credits_used_;
        ++client_device_forming_requests_;
        a.fault = client_->form_prg(r, context);
        // Counters and index need no undoing before the throw, since the reset has already zeroed
        // the former and dropped the index pools.
        if (reset_count_ != a.reset_count)
            throw reset_exception();
        if (abort_count_ != a.abort_count) {
            // The abort already discarded the index and zeroed the counters.
            a.fault = true;
            return a;
        }
        a.members = std::move(context.members);
        --client_device_forming_requests_;
        --credits_used_;

        // Created only after the reset and abort checks, because in those cases the index is no
        // longer this attempt's to release.
        prg_index_holder_t holder{*this, to_signal, key};
        if (a.members.empty()) {
            traces_.pri_client_device_chose_not_to_form_a_prg.fire(a.trans_id);
            a.fault = true;
            return a;
        }
        if (credits_used_ >= allocation_) {
            traces_.pri_allocation_reduced_whilst_client_forming_prg.fire(credits_used_, allocation_);
            continue;  // the holder gives the index back first
        }
        // Can't wrap, as the test above ensures that credits_used_ is below allocation_. With 8
        // allocated, 5 used and 5 members, 3 remain and the last two members are dropped.
        const uint32_t available = allocation_ - credits_used_;
        while (a.members.size() > available) {
            const prg_member_t& m = a.members.back();
            traces_.pri_throwing_away_ppr.fire(a.trans_id, r.streamid, r.substreamid, m.page_address, uint8_t(m.rwx),
                                           m.priv);
            a.members.pop_back();
        }
        const uint32_t n = uint32_t(a.members.size());
        credits_used_ += n;
        if (observed(traces_.pri_members_of_prg) || observed(traces_.pri_members_of_prg_inconsistent))
            fire_members(a, r, index);
        // Comes after the member traces, which therefore show what the client chose. Without a
        // PASID, execute and privilege are removed, so 7 becomes 6; with one, execute implies
        // read, so 1 becomes 5.
        for (prg_member_t& m : a.members) {
            if (r.substreamid == kNoPasid) {
                m.rwx &= ~1u;
                m.priv = false;
            } else if ((m.rwx & 1) && !(m.rwx & 4)) {
                m.rwx |= 4;
            }
        }
        if (a.fault) {
            // No response will come for a group that is not sent: its credits go back now.
            credits_used_ -= n;
            return a;
        }
        outstanding_prg_t rec{uint32_t(key), a.trans_id, nullptr, take_response_cell(), n};
        if (free_conditions.empty()) {
            rec.condition = pool_->new_signal("");
        } else {
            rec.condition = free_conditions.back();
            free_conditions.pop_back();
        }
        // From here a response can find the group. The index, credits, condition and cell now
        // belong to this record.
        outstanding_prgs[rec.key] = rec;
        a.wait_condition = rec.condition;
        a.response_cell = rec.response_cell;
        a.discard_count = discard_count_;
        a.prg_index = int32_t(index);
        a.fault = false;
        traces_.pri_prg_request.fire(a.trans_id, index, credits_used_, allocation_, n, prg_key_pasid(rec.key));
        // Disarms the holder so that the index stays allocated after the return.
        holder.key = -1;
        return a;
    }
}

// Clearing the pools frees the indexes in bulk, so none is released singly. Callers adjust the
// abort or reset count themselves; only the discard count moves here.
void pri_handler_t::discard_all(to_signal_t& to_signal) {
    ++discard_count_;
    for (std::map<uint32_t, outstanding_prg_t>::value_type& v : outstanding_prgs) {
        add_once(to_signal, v.second.condition);
        free_conditions.push_back(v.second.condition);
        // Its requester sees the discard count move and never reads the cell.
        free_response_cells.push_back(v.second.response_cell);
    }
    outstanding_prgs.clear();
    prg_index_pools.clear();
    idle_pools.clear();
    credits_used_ = 0;
}

void pri_handler_t::handle_response(const pv::PRIResponse& response, to_signal_t& to_signal) {
    const uint32_t pasid = response.substreamId, index = response.index;
    // Any code is taken as it came; only Response Failure is told apart.
    const pv::PRIResponse::response_code_t response_code = response.responseCode;
    const uint32_t code = response_code;
    if (!pri_header) {
        // Without a PRI capability nothing was ever requested: a stray response.
        traces_.pri_response_unrecognised_causes_uprgi.fire(pasid, index, code, false);
        return;
    }
    if (response_failure_) {
        traces_.pri_response_ignored_as_RF_set.fire(pasid, index, code);
        return;
    }
    // Response Failure ends the whole interface, not one group: the pasid and index go no further
    // than the trace, and an attempt inside form_prg learns of it through abort_count_.
    if (code == pv::response_failure) {
        traces_.pri_response_Response_Failure.fire(pasid, index, code);
        ++abort_count_;
        client_device_forming_requests_ = 0;
        if (waiters_)
            wake_waiters(to_signal);
        discard_all(to_signal);
        pri_header->disable_PRI_and_set_RF();
        return;
    }
    if (index >= kPrgIndexes) {
        traces_.pri_response_unrecognised_causes_uprgi.fire(pasid, index, code, false);
        pri_header->set_UPRGI();
        return;
    }
    // A group can be answered before its sender has finished with it. If the last member is not
    // out yet, the response is unexpected; otherwise the sender is told by a flag and normal
    // handling goes on.
    for (committing_prg_t* c = committing_prgs; c; c = c->next) {
        if (c->pasid != pasid || !c->attempt || c->attempt->prg_index != int32_t(index))
            continue;
        if (!c->last_member_sent) {
            traces_.pri_response_unrecognised_causes_uprgi.fire(pasid, index, code, true);
            pri_header->set_UPRGI();
            return;
        }
        c->response_arrived_early = true;
    }
    const prg_key key = make_prg_key(pasid, index);
    // The record must be looked up before the release. An index still being formed is allocated
    // but has no record, and releasing it here would let it be handed out again.
    std::map<uint32_t, outstanding_prg_t>::iterator it = outstanding_prgs.find(key);
    // An index still inside the policy's form_prg has no record yet: unrecognised too.
    if (it == outstanding_prgs.end() || !release_prg_index(key)) {
        traces_.pri_response_unrecognised_causes_uprgi.fire(pasid, index, code, false);
        pri_header->set_UPRGI();
        return;
    }
    // Copied because the erase below destroys the map's own element.
    const outstanding_prg_t rec = it->second;
    add_once(to_signal, rec.condition);
    *rec.response_cell = code;
    // The condition is recycled but the cell is not, unlike in discard_all, since it now holds the
    // code the requester has to read.
    free_conditions.push_back(rec.condition);
    outstanding_prgs.erase(it);
    credits_used_ -= rec.credits;
    // Called once the index and credits are back, so the client sees up-to-date state.
    client_->prg_response_received(response, rec.credits);
    traces_.pri_response_valid.fire(pasid, index, code, rec.credits);
    if (waiters_)
        wake_waiters(to_signal);
}

// Takes back a group without a response: the cell gets no code and the group's own condition is
// not signalled, only those waiting for resources. Returns false if no such group is outstanding.
bool pri_handler_t::abandon_prg(uint32_t response_pasid, uint32_t index, to_signal_t& to_signal) {
    const prg_key key = make_prg_key(response_pasid, index);
    std::map<uint32_t, outstanding_prg_t>::iterator it = outstanding_prgs.find(key);
    if (index >= kPrgIndexes || it == outstanding_prgs.end())
        return false;
    const outstanding_prg_t rec = it->second;
    outstanding_prgs.erase(it);
    release_prg_index(key);
    credits_used_ -= rec.credits;
    free_conditions.push_back(rec.condition);
    free_response_cells.push_back(rec.response_cell);
    if (waiters_)
        wake_waiters(to_signal);
    return true;
}

// A PRI reset counts as an abort and keeps the enable, failure and allocation settings; other
// kinds clear them and make an attempt in progress throw. Both kinds drop all groups and zero the
// counters.
void pri_handler_t::reset(reset_kind_t kind, to_signal_t& to_signal) {
    const bool was_enabled = enabled_, was_rf = response_failure_;
    while (committing_prgs)
        unlink_committing(*committing_prgs);
    if (kind == reset_by_pri_reset) {
        ++abort_count_;
    } else {
        ++reset_count_;
        response_failure_ = false;
        enabled_ = false;
        allocation_ = 0;
    }
    client_device_forming_requests_ = 0;
    if (waiters_)
        wake_waiters(to_signal);
    discard_all(to_signal);
    if (client_) {
        client_->reset_occurred(kind);
        if (was_enabled)
            client_->pri_enable_changed(false);
        if (was_rf)
            client_->response_failure_changed(false);
    }
}

// Stopped means no credits in use and no client still forming a group; being disabled is not
// enough. Each call fires the trace, even if nothing has changed.
bool pri_handler_t::is_stopped() {
    const bool stopped = credits_used_ == 0 && client_device_forming_requests_ == 0;
    traces_.pri_is_stopped.fire(credits_used_ != 0, client_device_forming_requests_ != 0, stopped);
    return stopped;
}

void pri_handler_t::set_enabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    client_->pri_enable_changed(enabled);
    // Disabling only prevents new groups. Those outstanding keep their index and credits and can
    // still be answered, so they are reported rather than discarded.
    if (!enabled) {
        for (const std::map<uint32_t, outstanding_prg_t>::value_type& v : outstanding_prgs)
            traces_.pri_outstanding_prg_when_interface_disabled.fire(v.second.trans_id, prg_key_index(v.first),
                                                                 prg_key_pasid(v.first), v.second.credits);
    } else if (allocation_ == 0) {
        traces_.pri_enabled_with_zero_allocation.fire(capacity_);
    }
}

// The new value may be below the credits in use. No group is recalled; try_to_form_prg simply
// finds no credit until enough have come back.
void pri_handler_t::set_allocation(uint32_t allocation) {
    if (credits_used_ != 0) {
        traces_.pri_allocation_changed_whilst_not_stopped.fire(credits_used_, allocation);
        if (allocation < credits_used_)
            traces_.pri_allocation_reduced_below_current_credits_used.fire(credits_used_, allocation);
    }
    allocation_ = allocation;
}

void pri_handler_t::set_response_failure(bool response_failure) {
    if (response_failure == response_failure_)
        return;
    response_failure_ = response_failure;
    client_->response_failure_changed(response_failure);
}

std::ostream& pri_handler_t::print_outstanding(std::ostream& os) const {
    SMMU::saved_stream_format_t keep(os);
    for (const std::map<uint32_t, outstanding_prg_t>::value_type& v : outstanding_prgs) {
        const uint32_t key = v.first;
        os << " " << std::dec;
        // Tests bit 31, which an index of 1024 or more would set. Key 0x600005 prints as
        // pasid:5-prgindex:3.
        if (int32_t(key) < 0)
            os << "<invalid-key>";
        else if (key & (1u << 20))
            os << "no-pasid-prgindex:" << (key >> 21);
        else
            os << "pasid:" << (key & 0xFFFFF) << "-prgindex:" << (key >> 21);
        os << ":atc_trans_id:0x" << std::hex << std::setw(16) << std::setfill('0') << v.second.trans_id << std::dec
           << ":" << v.second.credits << "-credits";
    }
    return os;
}

// Adds at the head of an intrusive list, so no memory is allocated; a node already linked is left
// alone.
void pri_handler_t::link_committing(committing_prg_t& c) {
    if (c.linked)
        return;
    c.prev = nullptr;
    c.next = committing_prgs;
    if (committing_prgs)
        committing_prgs->prev = &c;
    committing_prgs = &c;
    c.linked = true;
}

// Harmless on an unlinked node, so an owner may still call it after a reset has emptied the list.
// A null prev identifies the head, which is why removing the head repeatedly drains the list.
void pri_handler_t::unlink_committing(committing_prg_t& c) {
    if (!c.linked)
        return;
    if (c.prev)
        c.prev->next = c.next;
    else
        committing_prgs = c.next;
    if (c.next)
        c.next->prev = c.prev;
    c.next = c.prev = nullptr;
    c.linked = false;
}

} // namespace pcieatc_impl
