#include "smmuv3/stall_manager.h"

#include "pv/drand48.h"

namespace smmuv3 {

using SMMU::field_kind;
using SMMU::make_row;
using SMMU::trace_field_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;

namespace {
const value_name_t k_stall_result[] = {
    {1, "retry"},
    {2, "retry-by-auto-retry"},
    {3, "retry-STALL_MAX-inhibited"},
    {4, "terminate-silently"},
    {5, "terminate-abort"},
    {6, "terminate-abort-by-CMD_STALL_TERM"},
    {7, "terminate-abort-by-SMMUEN-1-to-0"},
};
constexpr const char* kNs = "The StreamID was for the non-secure world.";
constexpr const char* kId = "Transaction id.";
} // namespace

namespace stall_sources {
const value_list_t stall_result{k_stall_result, sizeof k_stall_result / sizeof k_stall_result[0]};
namespace {
const trace_field_row_t f_no_resume[] = {
    {"streamid", field_kind::u32, "StreamID in the CMD_RESUME."},
    {"stag", field_kind::u16, "STAG in the CMD_RESUME."},
    {"streamid_ns", field_kind::boolean, kNs},
};
const trace_field_row_t f_resuming[] = {
    {"trans_id", field_kind::u64, kId},
    {"streamid", field_kind::u32, "StreamID."},
    {"stag", field_kind::u16, "STAG if appropriate, or if was inhibited by STALL_MAX then 0xFAFA."},
    {"stallresult", field_kind::enum8, "What the transaction resumed to do.", &stall_result},
    {"streamid_ns", field_kind::boolean, kNs},
};
const trace_field_row_t f_stall[] = {
    {"trans_id", field_kind::u64, kId},
    {"streamid", field_kind::u32, "StreamID."},
    {"stag", field_kind::u16, "STAG."},
    {"streamid_ns", field_kind::boolean, kNs},
};
const trace_field_row_t f_inhibited[] = {
    {"trans_id", field_kind::u64, kId},
    {"streamid", field_kind::u32, "StreamID."},
    {"streamid_ns", field_kind::boolean, kNs},
};
} // namespace
const SMMU::trace_source_row_t cmd_resume_no_transaction_resumed =
    make_row("ArchMsg.Warning.CMD_RESUME_no_transaction_resumed",
             "A CMD_RESUME was issued that matched no transaction.", f_no_resume);
const SMMU::trace_source_row_t stall_transaction_resuming =
    make_row("stall_transaction_resuming", "A stalled transaction is resuming.", f_resuming);
const SMMU::trace_source_row_t stall_transaction =
    make_row("stall_transaction", "A transaction is about to stall.", f_stall);
const SMMU::trace_source_row_t stall_transaction_inhibited_by_stall_max =
    make_row("stall_transaction_inhibited_by_STALL_MAX",
             "A transaction is about to stall but the maximum number of transactions have stalled and we can't "
             "report this one to the event queue (even if non-full).",
             f_inhibited);
} // namespace stall_sources

// ---- the default provider ----------------------------------------------------------------------

uint32_t stall_manager_t::default_stag_provider_t::try_allocate() {
    // Both draws happen whatever the scans find.
    uint32_t w = state_.draw32() & 1023;
    uint32_t b = state_.draw32() & 63;
    // A bounded scan: with every word full there is no tag to give.
    uint32_t scanned = 0;
    while (words_[w] == ~uint64_t(0)) {
        if (++scanned == 1024)
            return kNoTag;
        w = (w + 1) & 1023;
    }
    while ((words_[w] >> b) & 1)
        b = (b + 1) & 63;
    words_[w] |= uint64_t(1) << b;
    return w * 64 + b;
}

uint16_t stall_manager_t::default_stag_provider_t::allocate(uint32_t, bool, uint32_t, uint32_t, void*) {
    return uint16_t(try_allocate());
}

void stall_manager_t::default_stag_provider_t::reset() {
    for (uint64_t& w : words_)
        w = 0;
}

uint32_t stall_manager_t::default_stag_provider_t::held() const {
    uint32_t n = 0;
    for (uint64_t w : words_)
        n += uint32_t(__builtin_popcountll(w));
    return n;
}

// ---- the manager ------------------------------------------------------------------------------

stall_manager_t::stall_manager_t() : provider_(&default_provider_) {
    pending_head_.next = &pending_tail_;
    pending_tail_.prev = &pending_head_;
}

stall_manager_t::~stall_manager_t() { end_all(); }

void stall_manager_t::register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink) {
    auto one = [&](auto& s) {
        s.defineFields();
        if (trace)
            trace->addTraceSource(&s);
        if (sink)
            sink->add_source(&s);
    };
    one(no_transaction_resumed_trace);
    one(resuming_trace);
    one(stall_trace);
    one(inhibited_trace);
}

uint32_t stall_manager_t::pending_count() const {
    uint32_t n = 0;
    for (const stall_record_t* r = pending_head_.next; r != &pending_tail_; r = r->next)
        ++n;
    return n;
}

bool stall_manager_t::has_stalled(bool non_secure) const {
    if (tagged_[non_secure ? 1 : 0].size())
        return true;
    for (uint64_t k : inhibited_.keys)
        if ((k >> 63) == uint64_t(non_secure))
            return true;
    return false;
}

uint16_t stall_manager_t::allocate_stag(uint32_t tbu, uint64_t streamtag, void* event) {
    const bool ns = streamtag >> 63;
    const uint32_t sid = uint32_t(streamtag >> 24);
    const uint32_t ssid = ((streamtag >> 20) & 1) ? 0xFFFFFFFFu : uint32_t(streamtag & 0xFFFFF);
    return provider_->allocate(tbu, ns, sid, ssid, event);
}

void stall_manager_t::link_pending(stall_record_t* r) {
    r->prev = pending_tail_.prev;
    r->next = &pending_tail_;
    pending_tail_.prev->next = r;
    pending_tail_.prev = r;
}

void stall_manager_t::unlink_pending(stall_record_t* r) {
    if (!r->next)
        return;
    r->prev->next = r->next;
    r->next->prev = r->prev;
    r->next = r->prev = nullptr;
}

stall_manager_t::stall_result_t stall_manager_t::stall(uint64_t streamtag, uint64_t trans_id, uint16_t stag,
                                                       bool holds_tag) {
    SMMU_ASSERT(pool_);
    stall_record_t r;
    if (conditions_.empty()) {
        r.condition = pool_->new_signal("stall_manager");
    } else {
        r.condition = conditions_.back();
        conditions_.pop_back();
    }
    r.trans_id = trans_id;
    r.non_secure = streamtag >> 63;
    const uint32_t sid = uint32_t(streamtag >> 24);
    if (holds_tag) {
        tagged_[r.non_secure ? 1 : 0].add(key_of(r.non_secure, stag, sid), trans_id, &r);
        if (stall_trace.isActive())
            stall_trace.fire(trans_id, sid, stag, r.non_secure);
    } else {
        inhibited_.add(key_of(r.non_secure, kInhibitedStag, sid), trans_id, &r);
        if (inhibited_trace.isActive())
            inhibited_trace.fire(trans_id, sid, r.non_secure);
    }
    const std::shared_ptr<bool> alive = alive_;
    pool_->wait(r.condition);
    if (!*alive)
        return r.result;  // the manager went while this fiber waited
    conditions_.push_back(r.condition);
    unlink_pending(&r);
    return r.result;
}

void stall_manager_t::resume(stall_list_t& list, std::size_t i, stall_result_t result) {
    const uint64_t key = list.keys[i];
    stall_record_t* r = list.records[i];
    if (result != abandoned_by_reset && resuming_trace.isActive())
        resuming_trace.fire(r->trans_id, uint32_t(key), uint16_t(key >> 32), uint8_t(result), key >> 63);
    list.remove(i);
    r->result = result;
    link_pending(r);
    pool_->signal(r->condition);
}

uint32_t stall_manager_t::resume_all(stall_list_t& list, stall_result_t result) {
    // Each removal moves the last entry to the front; a signal that lets another fiber add
    // entries cannot make the walk run past what it counted.
    const std::size_t n = list.size();
    uint32_t done = 0;
    for (std::size_t k = 0; k < n && list.size(); ++k, ++done) {
        release_tag(list.keys[0]);
        resume(list, 0, result);
    }
    return done;
}

void stall_manager_t::wake_inhibited(uint32_t n) {
    const uint32_t held = stalled_count();
    if (held >= stall_max_)
        return;
    uint32_t k = n ? n : 1;
    if (k > stall_max_ - held)
        k = stall_max_ - held;
    if (k > inhibited_.size())
        k = uint32_t(inhibited_.size());
    for (; k && inhibited_.size(); --k) {
        const uint32_t i = state_.draw32() % uint32_t(inhibited_.size());
        resume(inhibited_, i, retry_stall_max_inhibited);
    }
}

void stall_manager_t::cmd_resume(bool non_secure, uint32_t stream_id, uint16_t stag, stall_result_t result) {
    stall_list_t& list = tagged_[non_secure ? 1 : 0];
    const uint64_t key = key_of(non_secure, stag, stream_id);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list.keys[i] != key)
            continue;
        release_tag(key);
        resume(list, i, result);
        if (inhibited_.size())
            wake_inhibited(1);
        return;
    }
    if (no_transaction_resumed_trace.isActive())
        no_transaction_resumed_trace.fire(stream_id, stag, non_secure);
}

void stall_manager_t::cmd_stall_term(bool non_secure, uint32_t stream_id) {
    stall_list_t& list = tagged_[non_secure ? 1 : 0];
    uint32_t count = 0;
    // Each entry is resumed at most once: the walk is bounded by the size it started with.
    const std::size_t budget = list.size();
    for (std::size_t i = 0, seen = 0; i < list.size() && seen < budget; ++seen) {
        const uint64_t key = list.keys[i];
        if ((key >> 63) == uint64_t(non_secure) && uint32_t(key) == stream_id) {
            release_tag(key);
            resume(list, i, terminate_abort_by_cmd_stall_term);
            ++count;
        } else {
            ++i;
        }
    }
    if (count && inhibited_.size())
        wake_inhibited(count);
}

void stall_manager_t::auto_retry(bool non_secure, uint64_t trans_id) {
    stall_list_t& list = tagged_[non_secure ? 1 : 0];
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list.trans_ids[i] != trans_id)
            continue;
        release_tag(list.keys[i]);
        resume(list, i, retry_by_auto_retry);
        return;
    }
}

void stall_manager_t::smmuen_cleared(bool non_secure) {
    const uint32_t count = resume_all(tagged_[non_secure ? 1 : 0], terminate_abort_by_smmuen_1_to_0);
    const std::size_t budget = inhibited_.size();
    for (std::size_t i = 0, seen = 0; i < inhibited_.size() && seen < budget; ++seen) {
        if ((inhibited_.keys[i] >> 63) == uint64_t(non_secure))
            resume(inhibited_, i, terminate_abort_by_smmuen_1_to_0);
        else
            ++i;
    }
    for (stall_record_t* r = pending_tail_.prev; r != &pending_head_; r = r->prev)
        if (r->non_secure == non_secure)
            r->result = terminate_abort_by_smmuen_1_to_0;
    if (count && inhibited_.size())
        wake_inhibited(count);
}

void stall_manager_t::reset() {
    resume_all(tagged_[0], abandoned_by_reset);
    resume_all(tagged_[1], abandoned_by_reset);
    for (std::size_t budget = inhibited_.size(); budget && inhibited_.size(); --budget)
        resume(inhibited_, 0, abandoned_by_reset);
    for (stall_record_t* r = pending_tail_.prev; r != &pending_head_;) {
        stall_record_t* prev = r->prev;
        r->result = abandoned_by_reset;
        r->next = r->prev = nullptr;
        r = prev;
    }
    pending_head_.next = &pending_tail_;
    pending_tail_.prev = &pending_head_;
}

void stall_manager_t::end_all() {
    *alive_ = false;
    if (!pool_)
        return;
    // The waiters' records stay valid until their fibers run again; they are taken off every
    // list first so nothing here touches them afterwards.
    std::vector<stall_record_t*> waiting;
    for (stall_list_t* l : {&tagged_[0], &tagged_[1], &inhibited_})
        for (std::size_t i = 0; i < l->size(); ++i) {
            if (l != &inhibited_)
                release_tag(l->keys[i]);
            waiting.push_back(l->records[i]);
        }
    for (stall_list_t* l : {&tagged_[0], &tagged_[1], &inhibited_})
        *l = stall_list_t();
    for (stall_record_t* r = pending_head_.next; r != &pending_tail_;) {
        stall_record_t* next = r->next;
        r->result = abandoned_by_reset;
        r->next = r->prev = nullptr;
        r = next;
    }
    pending_head_.next = &pending_tail_;
    pending_tail_.prev = &pending_head_;
    for (stall_record_t* r : waiting) {
        r->result = abandoned_by_reset;
        pool_->signal(r->condition);
    }
}

} // namespace smmuv3
