// The table reads and the deferred-record store of one entry into the SMMUv2 model. Reads are
// recorded per walk tag (none, a stage-1 walk, a stage-2 walk), so that a replay serves each walk
// from its own record and a walk that takes another path drops only its own tag's reads. Each
// tag switch leaves a marker in the store: attempts are compared walk by walk.
#pragma once

#include <cstdint>
#include <memory>

#include "smmuv2/deferred_trace.h"

namespace SMMU {

class reentrancy_controller_t;
struct row_trace_sources_t;

// An access object of the bus framework that a descriptor read may hold until its record goes;
// the page-table reader attaches none.
class read_attachment_if {
public:
    virtual void release() = 0;
    virtual void release(uint32_t a, uint32_t b) = 0;

protected:
    ~read_attachment_if() = default;
};

class ptw_replay_trace_t final : public per_trace_allocator_notifiee_if {
public:
    enum walk_tag_t : uint32_t { kNoWalk = 0, kStage1Walk = 1, kStage2Walk = 2 };
    static constexpr uint32_t kTags = 3, kReads = 25;

    // One table read as it went out and came back.
    struct walk_read_t {
        read_attachment_if* attachment;
        uint64_t address;
        uint64_t data;  // 0 unless the read answered OK
        bool ns;
        uint32_t status;  // pv::Tx_Result
        uint32_t attachment_mode;  // non-zero: released with (0, 128)
        uint8_t stage_and_level;  // level 7:4, stage 3:0
        bool is_32bit;
    };
    struct tag_record_t {
        walk_read_t reads[kReads];
        uint32_t count = 0;
        uint32_t cursor = 0;  // the next read a replay may serve
    };

    // A tag switch in the store: never performed, the same event as a marker of the same tag.
    class tag_marker_thunk_t final : public mfw_meta::virtual_thunk_if {
    public:
        tag_marker_thunk_t(const tag_record_t* record, uint32_t tag) : tag_record(record), tag(tag) {}
        std::size_t thunk_size() const override { return sizeof(*this); }
        mfw_meta::thunk_sizes_t sizes(const void*) const override {
            return mfw_meta::thunk_sizes_t{sizeof(*this), 0, 0};
        }
        mfw_meta::thunk_sizes_t invoke(void* args) override { return sizes(args); }
        mfw_meta::thunk_sizes_t destroy_args(void* args) override { return sizes(args); }
        const void* target() const override { return tag_record; }
        bool matches(const void* other, const void*, const void*) const override { return other == tag_record; }
        void afterRun(void*) override {}

        const tag_record_t* tag_record;
        uint32_t tag;
    };

    explicit ptw_replay_trace_t(reentrancy_controller_t& controller);
    ~ptw_replay_trace_t() override;
    ptw_replay_trace_t(const ptw_replay_trace_t&) = delete;
    ptw_replay_trace_t& operator=(const ptw_replay_trace_t&) = delete;

    per_trace_allocator_t& store() { return store_; }
    uint32_t current_tag() const { return current_tag_; }
    // Switches the walk tag, leaves a marker in the store and binds the store; answers the old tag.
    uint32_t set_tag(uint32_t tag);

    // A read the record of the current tag holds from its cursor on: true with its data and
    // status. A read not found is reported (trans_id names the transaction) and the record is
    // cut back to the cursor, so that the walk is recorded afresh from there.
    bool replay_walk_read(uint64_t trans_id, uint32_t stage, uint32_t level, bool ns, uint64_t address,
                          bool is_32bit, uint64_t& data, uint32_t& status);
    // A read performed on the bus, under the current tag. A full record takes no more and
    // serves none past its end.
    void append_read(uint32_t stage, uint32_t level, bool ns, uint64_t address, bool is_32bit, uint64_t data,
                     uint32_t status);
    // Before a replay: every tag is served again from its first read.
    void rewind();
    // After a stall: every read is made afresh.
    void forget();

    uint32_t count(uint32_t tag) const { return tags_ ? tags_[tag].count : 0; }
    uint32_t cursor(uint32_t tag) const { return tags_ ? tags_[tag].cursor : 0; }
    const tag_record_t* record(uint32_t tag) const { return tags_ ? &tags_[tag] : nullptr; }
    tag_record_t* record(uint32_t tag) { return tags_ ? &tags_[tag] : nullptr; }

    // How the store's delivery compared this attempt with the previous one.
    void no_previous_trace() override;
    void current_and_previous_end_at_same_time() override;
    void current_trace_ends_prematurely(const mfw_meta::virtual_thunk_if&, const void*) override;
    void current_trace_extends_beyond_previous_trace(const mfw_meta::virtual_thunk_if&, const void*) override;
    divergence_action_t trace_diverges(const mfw_meta::virtual_thunk_if&, const void*,
                                       const mfw_meta::virtual_thunk_if&, const void*) override;

private:
    tag_record_t* tags();
    void notify(uint8_t what_happened);

    reentrancy_controller_t& controller_;
    // Made on the first read or marker: an entry that walks no table never needs them.
    std::unique_ptr<tag_record_t[]> tags_;
    uint32_t current_tag_ = kNoWalk;
    per_trace_allocator_t store_;
};

// Releases the object one descriptor-read record holds, if any, and clears the hold.
void release_descriptor_read_hold(ptw_replay_trace_t::walk_read_t& record);
// Releases the holds of the three walk-tag records, the last record first, in each the reads
// its count covers.
void release_replay_holds(ptw_replay_trace_t::tag_record_t* tag_records);

}  // namespace SMMU
