// Far atomics reaching the cache component: they act as stores on the exclusive monitor, are
// refused in reset or when malformed; the rest are the engine's to perform where the line lives.
// One for device or non-cacheable memory that would go below the cache is refused there unless
// broadcastatomic_ncdv allows it; on the cache's own line it is applied.
#include "pvcache/pvcache.h"

#include <iomanip>
#include <iostream>

#include "pv/metadata.h"

namespace PVCache {

namespace {
using namespace ACE;

// The upstream read's answer when the atomic was dealt with and its outcome stands in the request.
constexpr auto kDealtWith = pv::Tx_Result::WONTPREFETCH;

void record(pv::FarAtomicRequest& fa, pv::Tx_Result r) {
    fa.serviceFound = true;
    pv::setTransactionResult(fa, r);
}
} // namespace

void ZeroAndNonZeroCache::sendServiceRequest(uint32_t port, uint64_t value, void* request,
                                             const pv::TransactionAttributes& attributes, uint64_t address,
                                             pv::MetaData::MetaDataOpInterface* metadata) {
    if (downstream_.empty()) return;
    pv::pvbusmaster_t& m = *downstream_[port < downstream_.size() ? port : 0];
    if (m.generator()) m.generator()->sendServiceRequest(value, request, &attributes, address, metadata);
}

pv::Tx_Result ZeroAndNonZeroCache::serveFarAtomic(uint32_t port, pv::TransactionBase& t) {
    struct Flush {
        cache::GCache& e;
        ~Flush() { e.deferred().flush(); }
    } flush{*engine_};
    pv::TransactionRecord* rec = t.record();
    auto* fa = static_cast<pv::FarAtomicRequest*>(rec->serviceRecord());
    if (!fa) return pv::Tx_Result::ABORT;
    const pv::TransactionAttributes& a = *t.getAttributes();
    const uint64_t address = t.getAddress() & cache::kAddressMask;
    const bool ns = a.isNonSecure();
    if (enabled_[ns ? 1 : 0] && offMonitor_) {
        pv::TransactionRecord width;
        pv::setTransactionAccessSize(width, fa->byteSize);
        offMonitor_->clearMatching(a.masterId, address, ns, width.sizeCode);
    }
    // The attributes the cache works with: no routing mark, no service kind.
    pv::TransactionAttributes taken = a;
    taken.attributeWord &= ~pv::TransactionAttributes::NON_ADDRESS_ROUTED;
    taken.setServiceKind(0);
    if (inReset_) {
        if (verbosity() > 0) {
            std::cerr << cache::CacheDebugView::kViewerName << ": Received a downstream request whilst cache is held in reset.\n"
                      << "This implies that the upstream system is not in reset but we are.\n"
                      << "The request from upstream was:-\n    ";
            pv::printServiceResponse(std::cerr, *fa) << "-" << taken << "-0x" << std::hex << std::setw(16)
                                                      << std::setfill('0') << address << std::dec << std::setfill(' ')
                                                      << "\n";
        }
        return pv::Tx_Result::ABORT;
    }
    // Sizes and operations come from masters: one not well formed touches nothing.
    if (!fa->isWellFormed()) {
        record(*fa, pv::Tx_Result::ABORT);
        return kDealtWith;
    }
    cache::UpstreamRequest r;
    r.port = port;
    r.attributes = taken;
    r.operation = a.domain() == 0 ? WriteNoSnoop : PseudoWriteOnce;
    r.isRead = false;
    r.address = address;
    r.beats = fa->byteSize;
    r.sizeCode = 0;
    r.atomic = fa;
    r.metadataOp = rec->metadataOp;
    cache::GCache& g = *engine_;
    if (!modelledFor(ns)) {
        r.key = g.lookupKeyForTransaction(r, r.set);
        return g.farAtomicPassThrough(r);
    }
    // The engine performs it on its line, at the slave side or below; bytes in two lines leave
    // the cache first and are never half applied.
    return g.dispatchChunk(r);
}

} // namespace PVCache
