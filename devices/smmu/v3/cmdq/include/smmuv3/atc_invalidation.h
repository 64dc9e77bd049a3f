// CMD_ATC_INV after its check: accepted or dropped as a no-op (with the reasons), then sent to
// the endpoint's address translation cache through a port, at most 32 in flight. Each
// invalidation holds the CMD_SYNC completion it was issued under until the endpoint answers.
// Those waiting for a free place wait in their queue's list (Secure, Non-secure) and leave in a
// seeded random order: a draw picks the list when both hold some, a second the invalidation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "smmu/hazards.h"
#include "smmuv3/model_traces.h"
#include "smmuv3/command_queue.h"

namespace smmuv3 {

struct atc_invalidation_t {
    uint64_t address = 0;
    uint32_t log2_span = 12;  // Size + 12: never used as a shift count
    uint32_t stream_id = 0;
    uint32_t substream_id = 0xFFFFFFFFu;  // all ones without SSV
    bool global = false;
    bool non_secure = true;
    cmd_id_t id = kNoCmdId;
    uint32_t cons = 0;
};

// The PCIe side; it answers each invalidation later with
// atc_invalidate_generator_t::atc_invalidation_completed.
class smmuv3_pcie_atc_invalidate_if {
public:
    virtual ~smmuv3_pcie_atc_invalidate_if() = default;
    virtual void atc_invalidate(const atc_invalidation_t& inv, uint64_t tag) = 0;
};

namespace atc_nop {
constexpr uint32_t smmuen_0 = 1, streamid_too_large = 2, substream_too_large = 4, size_too_large = 8;
}

// Invalidations in flight and waiting to go out, by the queue that issued them.
struct atc_counts_t {
    uint32_t s_in_flight = 0, ns_in_flight = 0, s_waiting = 0, ns_waiting = 0;
};

// What the generator reports: each no-op reason (in the order 1, 2, 4, 8), each invalidation
// sent (counted with it) and each completion (counted without it).
class atc_trace_if {
public:
    virtual ~atc_trace_if() = default;
    virtual void atc_nop(const atc_invalidation_t& inv, uint32_t why) = 0;
    virtual void atc_sent(const atc_invalidation_t& inv, const atc_counts_t& counts) = 0;
    virtual void atc_completed(cmd_id_t id, uint32_t response, const atc_counts_t& counts) = 0;
    // An odd command (its span beyond 2^64, or below the endpoint's smallest translation unit):
    // the text is built only when atc_strange_active answers true.
    virtual bool atc_strange_active() { return false; }
    virtual void atc_strange(cmd_id_t id, const std::string& why) {
        (void)id;
        (void)why;
    }
};

class atc_invalidate_generator_t {
public:
    // The classes of the invalidations' trace sources (the model holds the sources).
    using atc_inv_nop_trace_t = smmuv3::atc_inv_nop_trace_t;
    using atc_inv_trace_t = smmuv3::atc_inv_trace_t;
    using atc_inv_completed_trace_t = smmuv3::atc_inv_completed_trace_t;
    using atc_inv_strange_trace_t = smmuv3::atc_inv_strange_trace_t;

    static constexpr std::size_t kMaxInFlight = 32;

    explicit atc_invalidate_generator_t(hazard_container& hazards) : hazards_(hazards) {}
    // 2^SIDSIZE, 2^SSIDSIZE.
    void configure(uint64_t streamid_limit, uint64_t substreamid_limit) {
        sid_limit_ = streamid_limit;
        ssid_limit_ = substreamid_limit;
    }
    // The smallest translation unit in bytes (0: none, nothing is below it).
    void set_stu(uint64_t stu) { stu_ = stu; }
    // Without a target every invalidation completes at once.
    void set_atc_invalidate_target(smmuv3_pcie_atc_invalidate_if* target) { port_ = target; }
    // The rand48 state of the order in which waiting invalidations go out.
    void set_random_state(uint64_t state) { random_ = state & ((uint64_t(1) << 48) - 1); }
    uint64_t random_state() const { return random_; }
    void set_traces(atc_trace_if* traces) { traces_ = traces; }
    // A validation harness hears each command's outcome.
    void set_observer(cmdq_observer_if* observer) { observer_ = observer; }
    // `smmuen`: the Non-secure SMMU_CR0.SMMUEN. Answers the no-op reasons (0: queued).
    uint32_t accept_CMD_ATC_INV(bool smmuen, thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint32_t cons,
                                const command_t& c);
    // The endpoint answered the invalidation sent with `tag` (0 success, 1 unsupported request,
    // 2 timeout); unknown tags are ignored.
    void atc_invalidation_completed(uint64_t tag, uint32_t code = 0);
    // Forgets every invalidation; their hazards let go.
    void clear() {
        for (std::vector<entry_t>& w : waiting_)
            w.clear();
        in_flight_.clear();
    }
    std::size_t in_flight() const { return in_flight_.size(); }
    std::size_t pending() const { return waiting_[0].size() + waiting_[1].size(); }
    // Sends waiting invalidations, each from a queue and at a place the random state picks,
    // while fewer than 32 are outstanding; nothing when none waits.
    void dispatch_atc_invalidation();

private:
    struct entry_t {
        atc_invalidation_t inv;
        std::unique_ptr<hazard_set> hazards;
    };
    atc_counts_t counts() const;

    hazard_container& hazards_;
    smmuv3_pcie_atc_invalidate_if* port_ = nullptr;
    atc_trace_if* traces_ = nullptr;
    cmdq_observer_if* observer_ = nullptr;
    uint64_t sid_limit_ = 1, ssid_limit_ = 1, stu_ = 0;
    std::vector<entry_t> waiting_[2];  // by the issuing queue: Secure, Non-secure
    std::map<uint64_t, entry_t> in_flight_;
    uint64_t next_tag_ = 0;
    uint64_t random_ = 0x1234ABCD330Eull;
};

} // namespace smmuv3
