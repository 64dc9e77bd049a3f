// The transactions the stall fault model holds after a fault: each waits on a condition of the
// wait/signal pool until CMD_RESUME, CMD_STALL_TERM, the event queue's automatic retry, SMMUEN
// going to 0 or a reset resumes it. Stall tags come from a provider; STALL_MAX bounds how many
// are held, and a transaction beyond it waits untagged (inhibited) until a tag may be held again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mfw/component_trace.h"
#include "smmu/trace_classes.h"
#include "smmu/wait_and_signal.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/rand48.h"

namespace smmuv3 {

class stag_provider_if {
public:
    virtual ~stag_provider_if() = default;
    // The SubstreamID is all ones without one; `event` is the fault record being built.
    virtual uint16_t allocate(uint32_t tbu, bool non_secure, uint32_t stream_id, uint32_t substream_id,
                              void* event) = 0;
    virtual void release(bool non_secure, uint32_t stream_id, uint16_t stag) = 0;
    virtual void reset() = 0;
};

namespace stall_sources {
extern const SMMU::value_list_t stall_result;
extern const SMMU::trace_source_row_t cmd_resume_no_transaction_resumed, stall_transaction_resuming,
    stall_transaction, stall_transaction_inhibited_by_stall_max;
} // namespace stall_sources

class stall_manager_t : public stall_manager_if {
public:
    enum stall_result_t : uint32_t {
        abandoned_by_reset = 0,
        retry = 1,
        retry_by_auto_retry = 2,
        retry_stall_max_inhibited = 3,
        terminate_silently = 4,
        terminate_abort = 5,
        terminate_abort_by_cmd_stall_term = 6,
        terminate_abort_by_smmuen_1_to_0 = 7,
    };
    static constexpr uint16_t kInhibitedStag = 0xFAFA;
    static constexpr uint64_t kSeed = 0x1234ABCD330Eull;

    // Tags from a seeded bitmap of 65,536; all held answers kNoTag.
    class default_stag_provider_t : public stag_provider_if {
    public:
        static constexpr uint32_t kNoTag = 0x10000;
        uint16_t allocate(uint32_t, bool, uint32_t, uint32_t, void*) override;
        void release(bool, uint32_t, uint16_t stag) override { words_[stag >> 6] &= ~(uint64_t(1) << (stag & 63)); }
        void reset() override;
        // Like allocate, kNoTag when every tag is held.
        uint32_t try_allocate();
        uint32_t held() const;

    private:
        rand48_t state_;
        uint64_t words_[1024] = {};
    };

    stall_manager_t();
    // Records live on the stalled fibers' stacks: whatever still waits is ended with result 0
    // (see end_all), and the records are never touched after this.
    ~stall_manager_t() override;
    stall_manager_t(const stall_manager_t&) = delete;
    stall_manager_t& operator=(const stall_manager_t&) = delete;

    void set_wait_and_signal(SMMU::wait_and_signal_if* w) override { pool_ = w; }
    SMMU::wait_and_signal_if* wait_and_signal() const { return pool_; }
    void set_stag_provider(stag_provider_if* p) { provider_ = p ? p : &default_provider_; }
    void set_stall_max(uint32_t v) { stall_max_ = v; }
    void register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink);

    uint32_t stalled_count() const { return uint32_t(tagged_[0].size() + tagged_[1].size()); }
    uint32_t stall_max() const { return stall_max_; }
    bool has_inhibited() const { return inhibited_.size() != 0; }
    uint32_t inhibited_count() const { return uint32_t(inhibited_.size()); }
    uint32_t pending_count() const;

    // The translation core's side, on the faulting transaction's fiber.
    uint16_t allocate_stag(uint32_t tbu, uint64_t streamtag, void* event);
    // A tag allocated for a transaction that did not stall after all.
    void release_stag(bool non_secure, uint32_t stream_id, uint16_t stag) {
        provider_->release(non_secure, stream_id, stag);
    }
    stall_result_t stall(uint64_t streamtag, uint64_t trans_id, uint16_t stag, bool holds_tag);
    void wake_inhibited(uint32_t n);

    // Software's and the model's side.
    void cmd_resume(bool non_secure, uint32_t stream_id, uint16_t stag, stall_result_t result);
    void cmd_stall_term(bool non_secure, uint32_t stream_id);
    void auto_retry(bool non_secure, uint64_t trans_id);
    void smmuen_cleared(bool non_secure);
    void reset();

    // stall_manager_if
    void terminate_stalled(bool non_secure) override { smmuen_cleared(non_secure); }
    bool has_stalled(bool non_secure) const override;
    uint32_t allocate_stag(uint64_t streamtag) override { return allocate_stag(0, streamtag, nullptr); }
    bool stall_inhibited() const override { return stalled_count() >= stall_max_; }

    default_stag_provider_t& default_provider() { return default_provider_; }

private:
    struct stall_record_t {
        stall_record_t* next = nullptr;
        stall_record_t* prev = nullptr;
        SMMU::pool_signal_t* condition = nullptr;
        uint64_t trans_id = 0;
        stall_result_t result = abandoned_by_reset;
        bool non_secure = false;
    };
    struct stall_list_t {
        std::vector<uint64_t> keys, trans_ids;
        std::vector<stall_record_t*> records;
        std::size_t size() const { return keys.size(); }
        void add(uint64_t key, uint64_t id, stall_record_t* r) {
            keys.push_back(key);
            trans_ids.push_back(id);
            records.push_back(r);
        }
        void remove(std::size_t i) {
            keys[i] = keys.back();
            trans_ids[i] = trans_ids.back();
            records[i] = records.back();
            keys.pop_back();
            trans_ids.pop_back();
            records.pop_back();
        }
    };
    using CMD_RESUME_no_transaction_resumed_trace_t = SMMU::table_trace_t<void(uint32_t, uint16_t, bool)>;
    using stall_transaction_resuming_trace_t = SMMU::table_trace_t<void(uint64_t, uint32_t, uint16_t, uint8_t, bool)>;
    using stall_transaction_trace_t = SMMU::table_trace_t<void(uint64_t, uint32_t, uint16_t, bool)>;
    using stall_transaction_inhibited_by_STALL_MAX_trace_t = SMMU::table_trace_t<void(uint64_t, uint32_t, bool)>;

    static uint64_t key_of(bool ns, uint16_t stag, uint32_t sid) {
        return (uint64_t(ns) << 63) | (uint64_t(stag) << 32) | sid;
    }
    void release_tag(uint64_t key) { provider_->release(key >> 63, uint32_t(key), uint16_t(key >> 32)); }
    void resume(stall_list_t& list, std::size_t i, stall_result_t result);
    uint32_t resume_all(stall_list_t& list, stall_result_t result);
    void link_pending(stall_record_t* r);
    void unlink_pending(stall_record_t* r);
    // Ends every waiter with result 0, without traces.
    void end_all();

    SMMU::wait_and_signal_if* pool_ = nullptr;
    stag_provider_if* provider_;
    std::vector<SMMU::pool_signal_t*> conditions_;
    uint32_t stall_max_ = 0;
    stall_record_t pending_head_, pending_tail_;
    stall_list_t tagged_[2];  // Secure, Non-secure
    stall_list_t inhibited_;
    rand48_t state_;
    default_stag_provider_t default_provider_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    CMD_RESUME_no_transaction_resumed_trace_t no_transaction_resumed_trace{
        stall_sources::cmd_resume_no_transaction_resumed};
    stall_transaction_resuming_trace_t resuming_trace{stall_sources::stall_transaction_resuming};
    stall_transaction_trace_t stall_trace{stall_sources::stall_transaction};
    stall_transaction_inhibited_by_STALL_MAX_trace_t inhibited_trace{
        stall_sources::stall_transaction_inhibited_by_stall_max};
};

} // namespace smmuv3
