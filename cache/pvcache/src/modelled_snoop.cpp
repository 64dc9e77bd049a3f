// Snoops from below: the cache component's own steps around the engine's snoop handlers. A
// non-empty set of ports that made accesses while state was not modelled gets the snoop first
// (even in reset); a modelled cache serves it and adds its snoop latency; debug snoops see the
// newest copy of every byte (line, in-flight buffers, the upstream holders) and change no state.
#include "pvcache/pvcache.h"

#include <iostream>

#include "cache/line_buffer.h"

namespace PVCache {

using namespace ACE;
using K = pv::CacheLatencyPort::LatencyKind;

namespace {

uint64_t snoopBytes(const SnoopRequest& q) {
    return q.last < q.first ? 0 : (q.last & cache::kAddressMask) - (q.first & cache::kAddressMask) + 1;
}

} // namespace

void ZeroAndNonZeroCache::serveSnoop(SnoopRequest* q, bool debug) {
    if (!q) return;
    if (!debug && cache::anyPort(snoopForward_)) {
        // Holders that took lines past the cache while state was not modelled answer, every one of
        // them: a holder left out would keep its copy. Their bits are ORed so that a later answer
        // cannot hide an earlier holder's PassDirty.
        const uint8_t before = q->response;
        uint8_t acc = 0;
        for (uint32_t p = 0; p < 256 && p < upstream_.size(); ++p) {
            if (!cache::portBit(snoopForward_, p) || upstream_[p]->aceSnoopRequest.isUnbound()) continue;
            q->response = before;
            upstream_[p]->aceSnoopRequest(q);
            acc |= q->response;
        }
        q->response = acc | before;
        return;
    }
    if (debug || modelled_) {
        if (inReset_) {
            if (!debug && q->operation != DebugRead && q->operation != DebugWrite && verbosity() > 0)
                std::cerr << "\n\n*** ERROR: Cache " << getHierarchicalName()
                          << " received a snoop request whilst it was in reset!\n\n";
        } else {
            pv::Tx_Result r;
            if (q->operation == DebugRead)
                r = snoopDebugRead(*q);
            else if (q->operation == DebugWrite)
                r = snoopDebugWrite(*q);
            else
                r = engine_->serviceSnoop(*q);
            if (q->operation >= ReadOnce && q->operation <= ReadUnique && (q->response & RespDataTransfer))
                q->latency += latency_.get(K::SnoopDataTransferLatency) * snoopBytes(*q);
            else if (q->operation >= CleanShared && q->operation <= MakeInvalid)
                q->latency += latency_.get(K::CacheMaintenanceLatency);
            if (!r.isOK()) q->response |= RespError;
        }
    }
    engine_->deferred().flush();
}

pv::Tx_Result ZeroAndNonZeroCache::snoopDebugRead(SnoopRequest& q) {
    cache::GCache& g = *engine_;
    auto hit = [&](uint32_t e) {
        const pv::Tx_Result copied = g.copyLineToSnoopResponse(e, q);
        traceSnoopAccess(q, e);
        q.responseWord = 0;
        q.response = RespDataTransfer | RespIsShared | ((g.ram().tagOf(e) & cache::tag::Unique) ? RespWasUnique : 0);
        return copied;
    };
    uint64_t key = 0;
    uint32_t e = g.lookupForDebugSnoop(q, key);
    if (e != cache::kNoEntry) return hit(e);
    bool shared = false;
    if ((q.domain == InnerShareable || q.domain == OuterShareable) && cache::anyPort(g.snoopTargets)) {
        const uint8_t f = debugSnoopHolders(q, DebugRead, DebugRead, ~0u);
        q.responseWord = 0;
        if (f & RespError) {
            q.response = f & (RespIsShared | RespWasUnique);
            return pv::Tx_Result::ABORT;
        }
        if (f & RespDataTransfer) {
            q.response = uint8_t((f & (RespPassDirty | RespIsShared | RespWasUnique)) | RespDataTransfer);
            return pv::Tx_Result::OK;
        }
        shared = f & RespIsShared;
    }
    // A buffer carrying data down that holds every requested byte answers; a later one wins. A
    // read still waiting for its answer holds nothing of memory yet.
    const uint64_t n = snoopBytes(q), start = q.first & cache::kAddressMask;
    bool found = false;
    g.inFlight().forEach([&](const cache::inflight_transaction_buffer_modification_if& b) {
        const cache::DataSpan& sp = b.span();
        // Only bytes on their way down count: a buffer being filled holds nothing yet.
        if (!b.outgoing() || !n || sp.range.empty() || !sp.data) return;
        const uint64_t bs = sp.range.start & cache::kAddressMask, be = sp.range.end & cache::kAddressMask;
        if ((sp.range.start ^ q.first) >> 63 || bs > start || be < start + n - 1) return;
        cache::copyOverlappingBytes(bs, sp.data, be - bs + 1, start, q.data, n);
        found = true;
    });
    q.responseWord = 0;
    if (found) {
        q.response = RespDataTransfer | RespIsShared;
        return pv::Tx_Result::OK;
    }
    e = g.lookupForDebugSnoop(q, key);
    if (e != cache::kNoEntry) return hit(e);
    q.response = shared ? RespIsShared : 0;
    return pv::Tx_Result::OK;
}

pv::Tx_Result ZeroAndNonZeroCache::snoopDebugWrite(SnoopRequest& q) {
    cache::GCache& g = *engine_;
    const uint64_t n = snoopBytes(q), start = q.first & cache::kAddressMask;
    uint64_t key = 0;
    const uint32_t e = g.lookupForDebugSnoop(q, key);
    const bool hit = e != cache::kNoEntry && q.data && n;
    // The requester's hook is asked at the line before any copy takes the bytes: a write it
    // refuses changes nothing.
    if (hit && q.dataHook) {
        if (g.ram().tagOf(e) & cache::tag::WMon) g.ram().resolvePrefetchedB(e);
        const pv::Tx_Result took = g.copySnoopIntoLine(e, q);
        if (!took.isOK()) return took;
    }
    // Every copy in flight takes the bytes, those on their way down too.
    g.debugWriteInFlight(cache::AddrRange{q.first, q.last}, q.data);
    if (hit) {
        const uint32_t lineLength = g.geometry().lineLength;
        auto write = [&](uint32_t into) {
            cache::AddrRange line = cache::lineRangeOf(g.ram().tagOf(into), g.geometry().lineMask);
            cache::copyOverlappingBytes(start, q.data, n, line.start & cache::kAddressMask, g.ram().dataOf(into),
                                        lineLength);
        };
        if (e < g.regularEntries()) {
            const uint64_t want = g.ram().tagOf(e) & cache::tag::LineMask;
            for (uint32_t p = g.regularEntries(); p < g.ram().entryCount(); ++p) {
                const uint64_t t = g.ram().tagOf(p);
                if ((t & cache::tag::Valid) && (t & cache::tag::LineMask) == want) write(p);
            }
        }
        if (!q.dataHook) {
            if (g.ram().tagOf(e) & cache::tag::WMon) g.ram().resolvePrefetchedB(e);
            write(e);
        }
        traceSnoopAccess(q, e);
        if (g.ram().tagOf(e) & cache::tag::Unique) {
            q.responseWord = 0;
            q.response = RespIsShared | RespWasUnique;
            return pv::Tx_Result::OK;
        }
    }
    q.responseWord = 0;
    if (q.domain == InnerShareable || q.domain == OuterShareable) {
        const uint8_t f = debugSnoopHolders(q, DebugWrite, DebugWrite, ~0u);
        q.response = uint8_t((f & RespWasUnique) | RespIsShared);
        return pv::Tx_Result::OK;
    }
    if (n == 0 || uint32_t(n) == 0 || downstream_.empty()) return pv::Tx_Result::WONTPREFETCH;
    pv::TransactionAttributes a;
    // The debugger's write stays a debug access below, never one of the target's.
    a.attributeWord = uint32_t(q.first >> 63) << 11 | uint32_t(q.domain & 3) << 8 |
                      uint32_t(pv::TransactionAttributes::DEBUG);
    a.masterId = ~0u;
    cache::DownstreamAnswer below;
    const uint32_t port = g.portFor(start);
    const pv::Tx_Result r =
        accessLine(port, false, a, DebugWrite, start, q.data, nullptr, uint32_t(n), 0, below, q.dataHook);
    q.latency += below.latency;
    return r;
}

} // namespace PVCache
