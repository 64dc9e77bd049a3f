// The SMMUv2 model's TLB: walk results filed under their tag and the last input address they
// cover, on the family's cache pattern, in a main index and a debug index (debug transactions
// only). It is also the executor of the invalidation commands its queues commit: a command hits
// the entries placed before it was queued, and an entry still in use when hit holds the
// command's queue busy until it is released.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmu/cache_pattern.h"
#include "smmu/message_stream.h"
#include "smmu/page_table_identifier.h"
#include "smmu/tlb_key.h"
#include "smmu/walk_records.h"
#include "smmuv2/streams.h"
#include "smmuv2/tlb_invalidation_queues.h"
#include "smmuv2/trace_rows.h"
#include "smmuv2/transaction.h"

namespace SMMU {

using v2_tlb_pattern = smmuv3::generic_cache_pattern<tlb_entry_key_t>;
class tlb_t;

// Told after each executed command (the model adds the queue to the walks in flight).
class tlb_invalidate_command_committed_attach_ptw_if {
public:
    virtual ~tlb_invalidate_command_committed_attach_ptw_if() = default;
    virtual void tlb_invalidate_command_committed(tlb_invalidation_command_queues_t& queues, uint32_t queue_number,
                                                  uint64_t sequence) = 0;
};

// The product's TLB policy (imp_def_if::tlb_policy): the TLB reads whether an entry is widened to
// its contiguous region before it is filed.
class tlb_policy_t {
public:
    bool widen_contiguous_regions = false;
};

// What an insertion answers when the walk result is not cached.
constexpr uint64_t kTlbNoIndex = 9223372036854775807ull;

class tlb_entry_t : public v2_tlb_pattern::entry_base_t {
public:
    explicit tlb_entry_t(smmuv3::hazard_container* hazards);

    std::ostream& print(std::ostream& os) const override;
    void reset_fields() override;
    void record_trans_id(uint64_t id) override { trans_id = id; }
    bool is_cacheable() const override;
    tlb_entry_key_t key() const override { return {result.usable_hi, tlb_key_tag(result.identifier)}; }
    void on_reset() override {}

    bool is_invalidated() const { return is_zombie(); }
    // Invalidates the entry in its TLB (no effect on an entry in none).
    void invalidate();
    // As invalidate; while the entry is in use, queue q (not -1) is held until it is released.
    void invalidate_for_queue(int32_t q);

    walk_result_t result;
    uint64_t trans_id = 0;
    uint16_t context_id = kNoContextBank;
    uint8_t level = 0;
    bool asidpne = false;
};

class tlb_t : public v2_tlb_pattern::cache_base_t, public do_tlb_invalidate_command_if {
public:
    SMMUV2_TLB_TRACE_CLASSES(SMMUV2_NAME_TRACE_CLASS)
    tlb_t();
    ~tlb_t() override;

    // ---- configuration by the owning model ----
    void set_seed(uint64_t state) { random_state_ref() = state & 0xFFFFFFFFFFFFull; }
    void set_pool_slots(uint32_t n) { resize(n); }
    void set_percent_tlbstatus_commits(uint32_t p) { percent_tlbstatus_commits_ = p; }
    uint32_t percent_tlbstatus_commits() const { return percent_tlbstatus_commits_; }
    // The product's policy (kept, not owned; none widens nothing).
    void set_options(const tlb_policy_t* options) { options_ = options; }
    void set_committed_listener(tlb_invalidate_command_committed_attach_ptw_if* l) { committed_listener_ = l; }
    void set_streams(streams_if* s) { streams_ = s; }
    void set_context_bank_split(uint32_t nsnumcbo, uint32_t numcb) {
        nsnumcbo_ = nsnumcbo;
        numcb_ = numcb;
    }
    // KELVANE_SMMUv2_TLB_POOL_SIZE, default 1000; 0 or text that is no number gives 1.
    static uint32_t pool_size_from_environment();

    // ---- entries ----
    tlb_entry_t* take_entry() { return static_cast<tlb_entry_t*>(acquire_entry()); }
    // Files a filled entry; answers its index, or kTlbNoIndex for a faulting walk (the entry
    // goes back to the pool). The TLB owns the entry from here.
    uint64_t insert(uint64_t trans_id, tlb_entry_t* e, uint16_t context_id, bool asidpne);
    void release_entry(tlb_entry_t* e) { v2_tlb_pattern::cache_base_t::release_entry(e); }
    // The valid entry of (tag, address), trying the tag's global retry; a debug transaction
    // (top bit of its id) also searches the debug index.
    tlb_entry_t* lookup(uint64_t trans_id, page_table_id_t tag, uint64_t address);
    // A walk that ran while invalidations executed: its entry takes the walk's queues and is
    // invalidated at once.
    void inherit_hazards_and_invalidate(tlb_entry_t& e, const smmuv3::hazard_set& walk);
    // Empties the TLB and its queues; queue 0 then tells `dvm_notifiee`. Entries still in use
    // retire when they are released.
    void reset(ptw_and_zombie_hazards_dropped_if* dvm_notifiee);

    // ---- text ----
    std::ostream& print_status(std::ostream& os);
    bool is_filed_correctly(const tlb_entry_t& e, page_table_id_t tag, uint64_t address) const;
    void print_keys(std::ostream& os, uint32_t index) const;

    // ---- invalidation primitives, on both indexes ----
    struct execution_t {
        uint64_t sequence;
        int32_t queue;
    };
    void invalidate_tag_range(id_interval_t tags, const execution_t& x);
    void invalidate_address(page_table_id_t tag, uint64_t address, const execution_t& x);
    void invalidate_address_and_globals(bool ns, uint64_t address, uint16_t asid, uint16_t vmid, const execution_t& x);
    void do_op_by_va_for_all_asid_all_global(bool ns, uint64_t address, uint16_t vmid, const execution_t& x);

    // ---- queues ----
    void queue_command(uint32_t queue_number, const tlb_invalidate_command_t& c);
    uint8_t queue_global_command(bool ns, const tlb_invalidate_command_t& c, bool immediate);
    uint8_t queue_context_bank_command(uint16_t bank, const tlb_invalidate_command_t& c, bool immediate);
    // The bank registers' name: a debugger's command is synced and committed at once.
    void queue_context_bank_invalidation(uint16_t bank, const tlb_invalidate_command_t& command, bool is_debug) {
        queue_context_bank_command(bank, command, is_debug);
    }
    uint8_t sync_global(bool ns, bool immediate);
    uint8_t sync_context_bank(uint16_t bank, bool ns, bool immediate);
    // The DVM queue: a command queued, the queue synced and its commands run, and whether walks
    // the commands wait for are still in flight (the DVM invalidation then waits).
    void queue_dvm_command(const tlb_invalidate_command_t& c) { queue_command(kDvmQueue, c); }
    void sync_dvm();
    // The DVM handling's name: the queued commands run now.
    void run_dvm_queue() { sync_dvm(); }
    bool next_dvm_wait() const { return queues_.status(kDvmQueue, kDvmQueue + 1) != 0; }
    uint8_t peek_global_status(bool ns) const;
    uint8_t peek_context_bank_status(uint16_t bank) const;
    // SACTIVE of the bank's SMMU_CBn_TLBSTATUS: a sync of its queue still runs (a peek, no poll).
    bool context_bank_sync_active(uint16_t bank) const { return peek_context_bank_status(bank) & 1u; }
    uint8_t read_global_status(bool ns, bool force);
    uint8_t read_context_bank_status(uint16_t bank, bool force);
    void do_tlb_invalidate_command(const tlb_invalidate_command_t& c, uint64_t sequence) override;
    tlb_invalidation_command_queues_t& queues() { return queues_; }

    // ---- trace sources (named and registered by the owning model) ----
    struct tlb_commentary_t : stream_trace_t {
        tlb_commentary_t() : stream_trace_t(v2_rows::tlb_commentary) {}
    };
    tlb_entry_allocated_t tlb_entry_allocated{v2_rows::tlb_entry_allocated};
    error_tlb_entries_overlap_trace_t error_tlb_entries_overlap{v2_rows::error_tlb_entries_overlap};
    tlb_entry_invalidated_trace_t tlb_entry_invalidated{v2_rows::tlb_entry_invalidated};
    tlb_invalidate_command_queued_trace_t tlb_invalidate_command_queued{v2_rows::tlb_invalidate_command_queued};
    tlb_invalidate_command_executed_trace_t tlb_invalidate_command_executed{v2_rows::tlb_invalidate_command_executed};
    tlb_sync_trace_t tlb_sync{v2_rows::tlb_sync};
    mfw::stream_to_trace_source_t<tlb_commentary_t, kStreamFieldSize> tlb_commentary;

    template <class F>
    void for_each_trace_source(F f) {
        f(tlb_commentary);
        f(tlb_entry_allocated);
        f(error_tlb_entries_overlap);
        f(tlb_entry_invalidated);
        f(tlb_invalidate_command_queued);
        f(tlb_invalidate_command_executed);
        f(tlb_sync);
    }

    // ---- the pattern's hooks ----
    entry_base_t* new_entry() override;
    void delete_entry(entry_base_t* e) override;
    bool tracing_enabled() override { return true; }
    void trace_entry_allocated(uint64_t id, entry_base_t& e) override;
    void trace_entry_invalidated(uint64_t id, uint8_t reason) override;
    void on_entry_inserted(entry_base_t& e, map_t& map, map_t::iterator node) override;
    void on_entry_placed(entry_base_t&, map_t&, map_t::iterator, uint64_t) override {}
    uint64_t placement_sequence() override { return queues_.next_sequence(); }
    bool thinning_evicts(uint64_t first_step, uint64_t second_step) override;
    bool thins_every_map() override { return true; }
    void comment_allocation(entry_base_t& e) override;

private:
    friend class tlb_entry_t;
    void hit(tlb_entry_t& e, const execution_t& x);
    void invalidate_address_in(const map_t& map, page_table_id_t tag, uint64_t address, const execution_t& x);
    void report_overlap(tlb_entry_t& fresh, tlb_entry_t& extant);
    uint8_t status_byte(uint16_t status) const { return (status & 0xFF) ? 1 : uint8_t(status >> 8); }
    uint8_t read_status(uint32_t first, uint32_t last, bool group, bool ns, bool force);

    tlb_invalidation_command_queues_t queues_;
    uint32_t percent_tlbstatus_commits_ = 10;
    const tlb_policy_t* options_ = nullptr;
    tlb_invalidate_command_committed_attach_ptw_if* committed_listener_ = nullptr;
    streams_if* streams_ = nullptr;
    uint32_t nsnumcbo_ = 0;
    uint32_t numcb_ = 0;
};

} // namespace SMMU
