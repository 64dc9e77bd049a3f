// Debug reads and writes of a cache that keeps lines: they see and change the memory image as
// the system would see it after every cache and transaction in flight, and change no coherence
// state (no allocation, no dirty marking, no hazard turn, no monitor effects).
#include "pvcache/pvcache.h"

#include <cstring>
#include <vector>

#include "cache/line_buffer.h"

namespace PVCache {

using namespace ACE;

// The engine's debug snoop: no hazard turn, the holders in ascending order, stopping where every
// snoop stops (a holder of the only copy, an error) and a debug read also at the first data.
uint8_t ZeroAndNonZeroCache::debugSnoopHolders(SnoopRequest& q, ace_operation_t op, ace_operation_t cause,
                                               uint32_t except, uint64_t* latency) {
    SnoopRequest up = q;
    up.operation = op;
    up.forOperation = cause;
    up.accumulatedFlags = 0;
    if (latency) up.latency = *latency;
    up.requestingPort = except;
    engine_->clearPortBit(up);
    engine_->snoopHoldersDirect(up);
    if (latency) *latency = up.latency;
    return up.accumulatedFlags;
}

pv::Tx_Result ZeroAndNonZeroCache::debugReadHandler(cache::RequestRecord& r) {
    cache::GCache& g = *engine_;
    r.key = g.lookupKeyForTransaction(r, r.set);
    const bool lookup = g.inCacheableMask(r);
    // The read's metadata operation sees the line's tags first, as for any read the line serves,
    // and may refuse it.
    auto fromLine = [&](uint32_t e, uint8_t flags) {
        r.entry = e;
        const pv::Tx_Result res = g.readHitLine(r);
        g.traceEntry(r);
        r.responseFlags = flags;
        return res;
    };
    uint32_t e = lookup ? g.ram().findEntry(r.key, r.set) : cache::kNoEntry;
    if (e != cache::kNoEntry) return fromLine(e, (g.ram().tagOf(e) & cache::tag::Unique) ? 25 : 9);
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    bool shared = false;
    if (r.shareable() && g.memoryType(r) > 1 && cache::anyPort(g.snoopTargets)) {
        SnoopRequest s = cache::debugSnoopOf(r, DebugRead);
        // The time the holders are asked in is the access's.
        const uint8_t f = debugSnoopHolders(s, DebugRead, r.operation, r.port, &r.belowLatency);
        if (f & RespError) {
            r.responseFlags = f & (RespIsShared | RespWasUnique);
            return pv::Tx_Result::ABORT;
        }
        if (f & RespDataTransfer) {
            r.responseFlags = uint8_t((f & (RespPassDirty | RespIsShared | RespWasUnique)) | RespDataTransfer);
            return pv::Tx_Result::OK;
        }
        shared = f & RespIsShared;
    }
    if (!lookup && (e = g.ram().findEntry(r.key, r.set)) != cache::kNoEntry) return fromLine(e, 9);
    // Buffers carrying data down: one that holds every byte answers; the bytes of partly
    // overlapping ones are newer than memory's and go over what comes from below. A read still
    // waiting for its answer holds nothing of memory yet.
    const cache::AddrRange want = r.range();
    std::vector<cache::DeferredCopy> partial;
    bool whole = false;
    g.inFlight().forEach([&](const cache::inflight_transaction_buffer_modification_if& b) {
        const cache::DataSpan& sp = b.span();
        if (!b.outgoing() || sp.range.empty() || !sp.data || !want.overlaps(sp.range)) return;
        if (sp.range.start <= want.start && sp.range.end >= want.end) {
            cache::copyOverlappingBytes(sp.range.start & cache::kAddressMask, sp.data,
                                        sp.range.end - sp.range.start + 1, r.address, r.data, r.bytes());
            whole = true;
        } else {
            partial.push_back(cache::DeferredCopy{want.start, want.end, r.data, sp.data, sp.status, sp.range.start,
                                                  sp.range.end});
        }
    });
    if (whole) {
        cache::flushDeferredCopies(partial);
        r.responseFlags = 9;
        return pv::Tx_Result::OK;
    }
    r.operation = DebugRead;
    pv::Tx_Result res = g.debugPass(r);
    if (res.isOK() && shared) r.responseFlags |= RespIsShared;
    cache::flushDeferredCopies(partial);
    return res;
}

} // namespace PVCache
