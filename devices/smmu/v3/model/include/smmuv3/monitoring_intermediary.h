// The path that routes decided earlier take while somebody watches them: a counter group counts
// them, or a plugin hears the similar-mapped source. One per world; its decision group drops
// the routes through it whenever the source gains its first listener or loses its last.
#pragma once

#include <cstdint>

#include "pv/remap.h"
#include "smmu/trace_classes.h"

namespace smmuv3 {

// The route's tag word: bits 63:55 the port (TBU), 54 terminated at the SMMU, 53 a PCIe
// translated access, 52 a SubstreamID is present, 51:32 the SubstreamID, 31:0 the StreamID.
inline uint64_t make_route_tag(unsigned tbu, bool terminated, bool pcie_translated, int64_t substream_id,
                               uint32_t stream_id) {
    uint64_t t = (uint64_t(tbu & 0x1FF) << 55) | (uint64_t(terminated) << 54) | (uint64_t(pcie_translated) << 53) |
                 stream_id;
    if (substream_id >= 0)
        t |= (uint64_t(1) << 52) | (uint64_t(substream_id & 0xFFFFF) << 32);
    return t;
}

// Counts a transaction of a watched route: event 1 on the port's group, and event 7 for a
// PCIe translated access.
class monitored_transaction_counter_if {
public:
    virtual ~monitored_transaction_counter_if() = default;
    virtual void count_transaction(unsigned tbu, bool non_secure, uint32_t stream_id, bool pcie_translated) = 0;
};

class pmcg_monitoring_remap_transaction_intermediary_t : public pv::RemapTransactionIntermediary {
public:
    using smmu_similar_mapped_transaction_trace_base_t =
        SMMU::table_trace_t<void(uint32_t, uint32_t, bool, bool, uint32_t, uint32_t, uint64_t, uint64_t)>;
    // Named by its owner: the model builds the two, "smmu_s_similar_mapped_transaction" and
    // "smmu_ns_similar_mapped_transaction".
    // Its first listener or its last revokes the group's routes.
    using smmu_similar_mapped_transaction_trace_t =
        SMMU::route_revoking_trace_t<void(uint32_t, uint32_t, bool, bool, uint32_t, uint32_t, uint64_t, uint64_t)>;

    explicit pmcg_monitoring_remap_transaction_intermediary_t(bool non_secure);
    bool non_secure() const { return non_secure_; }
    pv::RemapDecisionGroup& group() { return group_; }
    smmu_similar_mapped_transaction_trace_t& similar_trace() { return similar_; }
    void set_counter(monitored_transaction_counter_if* c) { counter_ = c; }

    pv::Tx_Result interceptRead(uint64_t address, pv::TransactionRecord& tx,
                             pv::RemapContextTransactionGenerator* ctx) override;
    pv::Tx_Result interceptWrite(uint64_t address, pv::TransactionRecord& tx,
                              pv::RemapContextTransactionGenerator* ctx) override;

private:
    void observe(uint32_t kind, uint64_t address, const pv::RemapContextTransactionGenerator& ctx);

    bool non_secure_;
    pv::RemapDecisionGroup group_;
    smmu_similar_mapped_transaction_trace_t similar_;
    monitored_transaction_counter_if* counter_ = nullptr;
};

} // namespace smmuv3
