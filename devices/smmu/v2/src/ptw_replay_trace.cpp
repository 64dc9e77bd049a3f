#include "smmuv2/ptw_replay_trace.h"

#include "pv/transaction_attributes.h"
#include "smmuv2/reentrancy.h"
#include "smmuv2/trace_rows.h"

namespace SMMU {

namespace {

template <class S>
bool heard(S& s) {
    return s.mayBeHeard() && (s.isActive() || s.isBypassActive());
}

uint8_t stage_and_level_of(uint32_t stage, uint32_t level) { return uint8_t((stage & 0xF) | ((level & 0xF) << 4)); }

}  // namespace

ptw_replay_trace_t::ptw_replay_trace_t(reentrancy_controller_t& controller) : controller_(controller), store_(this) {
    store_.set_attempts_span_deliveries(true);
}

ptw_replay_trace_t::~ptw_replay_trace_t() {
    if (tags_)
        release_replay_holds(tags_.get());
}

void release_descriptor_read_hold(ptw_replay_trace_t::walk_read_t& record) {
    if (!record.attachment)
        return;
    if (record.attachment_mode)
        record.attachment->release(0, 128);
    else
        record.attachment->release();
    record.attachment = nullptr;
}

void release_replay_holds(ptw_replay_trace_t::tag_record_t* tag_records) {
    for (uint32_t tag = ptw_replay_trace_t::kTags; tag-- > 0;) {
        ptw_replay_trace_t::tag_record_t& r = tag_records[tag];
        for (uint32_t i = 0; i < r.count && i < ptw_replay_trace_t::kReads; ++i)
            release_descriptor_read_hold(r.reads[i]);
    }
}

ptw_replay_trace_t::tag_record_t* ptw_replay_trace_t::tags() {
    if (!tags_)
        tags_.reset(new tag_record_t[kTags]);
    return tags_.get();
}

uint32_t ptw_replay_trace_t::set_tag(uint32_t tag) {
    const uint32_t old = current_tag_;
    current_tag_ = tag < kTags ? tag : kNoWalk;
    store_.current_list().emplace<tag_marker_thunk_t>(&tags()[current_tag_], current_tag_);
    controller_.trace_allocator.store = &store_;
    return old;
}

bool ptw_replay_trace_t::replay_walk_read(uint64_t trans_id, uint32_t stage, uint32_t level, bool ns,
                                          uint64_t address, bool is_32bit, uint64_t& data, uint32_t& status) {
    if (!tags_)
        return false;
    tag_record_t& t = tags_[current_tag_];
    if (t.cursor >= t.count)
        return false;
    const uint32_t first = t.cursor;
    const uint8_t stage_and_level = stage_and_level_of(stage, level);
    // Reads the earlier attempt made and this one passes by stay recorded.
    for (uint32_t j = first; j < t.count; ++j) {
        const walk_read_t& e = t.reads[j];
        if (e.address != address || e.is_32bit != is_32bit || e.stage_and_level != stage_and_level || e.ns != ns) {
            t.cursor = j + 1;
            continue;
        }
        t.cursor = j + 1;
        data = is_32bit ? (e.data & 0xFFFFFFFFu) : e.data;
        status = e.status;
        return true;
    }
    if (row_trace_sources_t* s = controller_.replay_trace_sources) {
        if (heard(s->unpred_ptw_replay_asked_for_different_data)) {
            const walk_read_t& e = t.reads[first];
            s->unpred_ptw_replay_asked_for_different_data.fire(trans_id, e.ns, e.address, ns, address);
        }
    }
    // The walk took another path: what follows is read afresh and recorded from here.
    t.count = first;
    return false;
}

void ptw_replay_trace_t::append_read(uint32_t stage, uint32_t level, bool ns, uint64_t address, bool is_32bit,
                                     uint64_t data, uint32_t status) {
    tag_record_t& t = tags()[current_tag_];
    if (t.count < kReads) {
        walk_read_t& e = t.reads[t.count++];
        e.attachment = nullptr;
        e.address = address;
        e.data = status == pv::Tx_Result::OK ? data : 0;
        e.ns = ns;
        e.status = status;
        e.attachment_mode = 0;
        e.stage_and_level = stage_and_level_of(stage, level);
        e.is_32bit = is_32bit;
    }
    t.cursor = t.count;
}

void ptw_replay_trace_t::rewind() {
    store_.next_attempt();
    if (tags_)
        for (uint32_t i = 0; i < kTags; ++i)
            tags_[i].cursor = 0;
}

void ptw_replay_trace_t::forget() {
    store_.next_attempt();
    if (tags_)
        for (uint32_t i = 0; i < kTags; ++i)
            tags_[i].count = tags_[i].cursor = 0;
}

void ptw_replay_trace_t::notify(uint8_t what_happened) {
    if (row_trace_sources_t* s = controller_.replay_trace_sources)
        if (heard(s->internals_trace_replay_notification))
            s->internals_trace_replay_notification.fire(what_happened);
}

void ptw_replay_trace_t::no_previous_trace() { notify(0); }
void ptw_replay_trace_t::current_and_previous_end_at_same_time() { notify(1); }
void ptw_replay_trace_t::current_trace_ends_prematurely(const mfw_meta::virtual_thunk_if&, const void*) { notify(2); }
void ptw_replay_trace_t::current_trace_extends_beyond_previous_trace(const mfw_meta::virtual_thunk_if&, const void*) {
    notify(3);
}
divergence_action_t ptw_replay_trace_t::trace_diverges(const mfw_meta::virtual_thunk_if&, const void*,
                                                       const mfw_meta::virtual_thunk_if&, const void*) {
    notify(4);
    return resync_else_fire_one;
}

}  // namespace SMMU
