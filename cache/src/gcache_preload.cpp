#include "cache/gcache.h"

#include <cstring>

namespace cache {

using namespace ACE;

pv::Tx_Result GCache::accessForPreload(RequestRecord& r, bool makeUnique) {
    EntryRange set;
    r.preload = true;
    r.key = lookupKeyForTransaction(r, set);
    r.set = set;
    if (!policy_.sized) return dispatchPreloadZero(r, !makeUnique);
    // Non-shareable and system-domain lines take the non-snooping paths.
    if (r.domain() == 0 || r.domain() == 3) {
        r.operation = makeUnique ? WriteNoSnoop : ReadNoSnoop;
        return makeUnique ? preloadWriteNoSnoop(r) : preloadReadNoSnoop(r);
    }
    r.operation = makeUnique ? PseudoWriteOnce : ReadOnce;
    if (!writeBackCacheable(r)) return pv::Tx_Result::WONTPREFETCH;
    // A make-unique preload takes its line as a coherent write does.
    return makeUnique ? preloadMakeUnique(r) : preloadReadOnce(r);
}

pv::Tx_Result GCache::dispatchPreloadZero(RequestRecord& r, bool isRead) {
    const bool local = r.domain() == 0 || r.domain() == 3;
    r.operation = local ? (isRead ? ReadNoSnoop : WriteNoSnoop) : (isRead ? ReadOnce : PseudoWriteOnce);
    return pv::Tx_Result::WONTPREFETCH;
}

pv::Tx_Result GCache::preload(const pv::TransactionAttributes& attributes, uint64_t address, bool makeUnique,
                              uint64_t& latency) {
    RequestRecord r;
    r.attributes = attributes;
    r.attributes.attributeWord &= ~((1u << 17) | (1u << 18) | (1u << 19));
    r.port = 0xFFFF;
    r.isRead = !makeUnique;
    r.address = address & kAddressMask;
    uint8_t byte = 0;
    r.data = &byte;
    r.beats = 1;
    r.sizeCode = 0;
    // The preload's turn on its line, and the way it fills held busy through it.
    simple_hazard_checker::LineScope scope(hazards_, transactionLineRange(geometry_.lineMask, r), Default);
    r.scope = &scope;
    deferred_.flush();
    lookupOrAllocate(r);
    const pv::Tx_Result res = accessForPreload(r, makeUnique);
    r.scope = nullptr;
    latency += r.addedLatency + r.belowLatency;
    return res;
}

pv::Tx_Result GCache::preloadReadOnce(RequestRecord& r) {
    const uint32_t master = r.attributes.masterId;
    uint32_t e = ram_.findEntry(r.key, r.set);
    if (e == kNoEntry) {
        if (!allocationAllowed(r, false)) return pv::Tx_Result::WONTPREFETCH;
        // The miss is told before its victim leaves, as for an access.
        applyLatency(r, missLatency);
        stats_.readMiss.fire(true, true, master, r.latency);
        // Taken as a read miss takes its line: a holder above supplies it, else memory.
        pv::Tx_Result res = allocateAndFillForPreload(r, ReadShared, ReadShared, false);
        if (res == pv::Tx_Result::Undefined) return pv::Tx_Result::WONTPREFETCH; // no way to take
        if (!res.isOK()) return res;
        e = r.entry;
    } else {
        applyLatency(r, hitLatency);
    }
    r.entry = e;
    tracePreloadAccess(r); // a read: "entry_after_read", not as a snoop
    // The coherent response a read of the line would get, though nobody reads a preload's.
    r.responseFlags = uint8_t(RespDataTransfer | RespIsShared | ((ram_.tagOf(e) & tag::Unique) ? RespWasUnique : 0));
    return pv::Tx_Result::OK;
}

pv::Tx_Result GCache::allocateAndFillForPreload(RequestRecord& r, ace_operation_t snoop, ace_operation_t fill,
                                                bool unique) {
    WideLineBuffer* slot = nullptr;
    const pv::Tx_Result res = finishFill(r, slot, allocateAndFill(r, snoop, fill, unique));
    buffers_.giveBack(slot);
    return res;
}

pv::Tx_Result GCache::preloadMakeUnique(RequestRecord& r) {
    const AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
    uint32_t e = kNoEntry;
    for (;;) {
        e = ram_.findEntry(r.key, r.set);
        if (e == kNoEntry) {
            if (!writeAllocates(r)) return pv::Tx_Result::WONTPREFETCH;
            pv::Tx_Result res = allocateAndFillForPreload(r, ReadUnique, ReadUnique, true);
            if (res == pv::Tx_Result::Undefined) return pv::Tx_Result::WONTPREFETCH; // no way to take
            if (!res.isOK()) return res;
            e = r.entry;
            // A ReadUnique fill hands the line over to this cache alone.
            if (!(ram_.tagOf(e) & tag::Unique)) setUnique(e, true);
            break;
        }
        r.entry = e;
        if (r.scope) r.scope->claim(e);
        const uint64_t seen = ram_.tagOf(e);
        if ((seen & tag::Unique) || takeOwnership(r, e, seen)) break;
        if (r.scope) r.scope->drop();
        r.entry = kNoEntry;
        ++stats_.counts.ownershipRetries;
    }
    r.entry = e;
    clearMonitorsOnStoreB(r);
    tracePreloadAccess(r); // a write: "entry_after_write"
    return writeThrough(r) ? declineWriteThrough(r, line) : pv::Tx_Result(pv::Tx_Result::OK);
}

pv::Tx_Result GCache::finishFill(RequestRecord&, WideLineBuffer*& slot, pv::Tx_Result fill) {
    if (!slot) slot = buffers_.takeWide();
    return fill;
}

} // namespace cache
