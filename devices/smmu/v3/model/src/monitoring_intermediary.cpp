#include "smmuv3/monitoring_intermediary.h"

#include "smmuv3/model_traces.h"

namespace smmuv3 {

pmcg_monitoring_remap_transaction_intermediary_t::pmcg_monitoring_remap_transaction_intermediary_t(bool non_secure)
    : non_secure_(non_secure), similar_(model_sources::similar_mapped_transaction, &group_) {}

void pmcg_monitoring_remap_transaction_intermediary_t::observe(uint32_t kind, uint64_t address,
                                                             const pv::RemapContextTransactionGenerator& ctx) {
    const uint64_t tag = ctx.reserved;
    const unsigned tbu = unsigned(tag >> 55);
    const bool terminated = (tag >> 54) & 1, translated = (tag >> 53) & 1;
    const uint32_t stream_id = uint32_t(tag);
    if (similar_.isActive()) {
        const uint32_t substream_id = (tag >> 52) & 1 ? uint32_t(tag >> 32) & 0xFFFFF : 0xFFFFFFFFu;
        similar_.fire(tbu, kind, translated, terminated, stream_id, substream_id,
                      (ctx.address & ~uint64_t(0xFFF)) | (address & 0xFFF), address);
    }
    if (counter_ && !terminated)
        counter_->count_transaction(tbu, non_secure_, stream_id, translated);
}

pv::Tx_Result pmcg_monitoring_remap_transaction_intermediary_t::interceptRead(uint64_t address, pv::TransactionRecord& tx,
                                                                          pv::RemapContextTransactionGenerator* ctx) {
    observe(ctx->incoming.serviceKind() == pv::ServiceFarAtomic ? 4 : 1, address, *ctx);
    return ctx->accessDownstream(address, tx, false);
}

pv::Tx_Result pmcg_monitoring_remap_transaction_intermediary_t::interceptWrite(uint64_t address, pv::TransactionRecord& tx,
                                                                           pv::RemapContextTransactionGenerator* ctx) {
    observe(2, address, *ctx);
    return ctx->accessDownstream(address, tx, false);
}

} // namespace smmuv3
