// The sized cache's non-snooping paths: ReadNoSnoop and WriteNoSnoop in the non-shareable and
// system domains. Nothing upstream can hold such a line, so a miss reads it straight from
// downstream and nobody is snooped.
#include "cache/gcache.h"

#include <cstring>
#include <iostream>
#include <optional>

namespace cache {

using namespace ACE;

namespace {
constexpr uint32_t kExclusive = 1u << 17;
} // namespace

bool GCache::holdsLine(const RequestRecord& r) const {
    if (r.entry == kNoEntry || r.entry >= ram_.entryCount()) return false;
    uint64_t t = ram_.tagOf(r.entry);
    return (t & tag::Valid) && (t & tag::LineMask) == (r.key & tag::LineMask);
}

pv::Tx_Result GCache::allocateAndFillNoSnoop(RequestRecord& r, bool* served) {
    r.entry = kNoEntry;
    uint32_t e = kNoEntry;
    for (;;) {
        e = chooseVictimForRequest(r);
        // No way to take: the caller goes around the cache.
        if (e == kNoEntry) return pv::Tx_Result::WONTPREFETCH;
        // A way another request is filling or writing back is waited for, then chosen again.
        // Without a scheduler nobody else can hold the entry.
        const bool own = r.scope && r.scope->entry() == e;
        if (own || !hazards_.enabled() || !hazards_.recordRemovedSignal() || !hazards_.isLineBusy(e, r.operation))
            break;
        hazards_.wait_for_line_state(e, r.operation);
    }
    // The entry stays busy for the request's whole dispatch, as a snooping fill's does.
    std::optional<simple_hazard_checker::BusyMark> claim;
    if (r.scope)
        r.scope->claim(e);
    else
        claim.emplace(hazards_, e, r.operation);
    auto giveUp = [&] {
        if (r.scope) r.scope->drop();
        return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
    };
    warnSecurityAlias(r, e);
    const uint64_t t = ram_.tagOf(e);
    // A dirty system-domain line would be dropped by the eviction: its data goes down first.
    if ((t & tag::Valid) && (t & tag::Dirty) && tag::domain(t) == 3 && !writeBackSystemLine(e).isOK())
        return giveUp(); // the victim keeps its data
    pv::Tx_Result failure = pv::Tx_Result::OK;
    if (!freeVictim(e, failure)) return giveUp();
    r.entry = e;
    // The fill reads with ReadNoSnoop for both domains (a system-domain line too gets real data).
    if (!served || !r.isRead || r.preload || r.atomic || r.bytes() == 0) return issueDownstreamWithRegistration(e, r, r.shareable() ? ReadShared : ReadNoSnoop);
    uint8_t status[256];
    const uint32_t fillBeats = geometry_.lineLength / 8;
    pv::Tx_Result res = issueDownstreamWithRegistration(e, r, ReadNoSnoop, 0, status);
    if (res.isOK()) return res;
    *served = true;
    return completeReadFromFillBuffer(r, DataSpan{ram_.dataOf(e), ram_.statusOf(e), lineRangeOf(r.key, geometry_.lineMask)},
                                      status, fillBeats, res);
}

pv::Tx_Result GCache::handleReadNoSnoop(RequestRecord& r) {
    const bool beats = !r.preload && r.bytes() != 0;
    const bool exclusive = r.attributes.isExclusive();
    const uint32_t master = r.attributes.masterId;
    if (!writeBackCacheable(r)) return beats ? forwardAsIs(r) : pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
    uint32_t e = ram_.findEntry(r.key, r.set);
    if (e == kNoEntry) {
        if (!readAllocates(r)) {
            if (!beats) return pv::Tx_Result::WONTPREFETCH;
            applyLatency(r, missLatency);
            stats_.readMiss.fire(false, false, master, r.latency);
            return forwardAsIs(r);
        }
        applyLatency(r, missLatency);
        stats_.readMiss.fire(false, r.preload, master, r.latency);
        bool served = false;
        pv::Tx_Result res = allocateAndFillNoSnoop(r, &served);
        if (served) return res;
        if (r.entry == kNoEntry && res == pv::Tx_Result::WONTPREFETCH)
            return beats ? forwardAsIs(r) : pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
        if (!res.isOK()) return res;
        if (!holdsLine(r)) return pv::Tx_Result::ABORT;
        e = r.entry;
    } else {
        applyLatency(r, hitLatency);
        if (beats) stats_.readHit.fire(false, false, master, r.latency);
    }
    r.entry = e;
    if (r.preload) {
        tracePreloadAccess(r);
        return pv::Tx_Result::OK;
    }
    if (!exclusive) {
        const pv::Tx_Result res = readHitLineWithGrant(r);
        traceRead(r, e, false);
        return res;
    }
    if (!beats) return pv::Tx_Result::WONTPREFETCH;
    recordExclusiveLoad(r);
    const pv::Tx_Result res = readHitLine(r);
    traceRead(r, e, false);
    return res.isOK() ? res : pv::Tx_Result(pv::Tx_Result::EXCLUSIVEABORT);
}

pv::Tx_Result GCache::failedWriteAllocation(RequestRecord& r, pv::Tx_Result fill) {
    if (policy_.writeAroundOnFailedAllocation) {
        if (r.atomic) return forwardFarAtomic(r);
        if (r.preload) return declineWriteThrough(r, transactionLineRange(geometry_.lineMask, r));
        return forwardAsIs(r);
    }
    if (policy_.dropOnFailedAllocation) {
        r.inRange = portFor(r.address) == 1;
        // Reported with the fill's own answer, so that a DECODEABORT below reads as one; a fill
        // that came back OK but left no line is an abort.
        const pv::Tx_Result reported = fill.isOK() ? pv::Tx_Result(pv::Tx_Result::ABORT) : fill;
        if (onImpreciseAbort) onImpreciseAbort(r.tagged(), reported);
        if (r.preload) return pv::Tx_Result::OK; // a preload carries no data to lose
        // Answered OK as the policy asks; the loss is counted and reported as an imprecise abort.
        ++droppedWrites;
        if (r.atomic) pv::setTransactionResult(*r.atomic, pv::Tx_Result::ABORT);
        return pv::Tx_Result::OK;
    }
    return pv::Tx_Result::ABORT;
}

pv::Tx_Result GCache::handleWriteNoSnoop(RequestRecord& r) {
    const bool beats = !r.preload && (r.atomic || r.bytes() != 0);
    const bool exclusive = r.attributes.isExclusive();
    const uint32_t master = r.attributes.masterId;
    auto around = [&]() -> pv::Tx_Result {
        if (r.atomic) return forwardFarAtomic(r);
        return beats ? forwardAsIs(r) : pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
    };
    if (!writeBackCacheable(r)) return r.preload ? pv::Tx_Result(pv::Tx_Result::WONTPREFETCH) : around();
    uint32_t e = ram_.findEntry(r.key, r.set);
    if (e == kNoEntry) {
        if (exclusive) return pv::Tx_Result::EXCLUSIVEABORT;
        if (!writeAllocates(r)) {
            if (!beats) return pv::Tx_Result::WONTPREFETCH;
            applyLatency(r, missLatency);
            stats_.writeMiss.fire(false, false, master, r.latency);
            return around();
        }
        applyLatency(r, missLatency);
        stats_.writeMiss.fire(false, r.preload, master, r.latency);
        pv::Tx_Result res = allocateAndFillNoSnoop(r);
        if (r.entry == kNoEntry && res == pv::Tx_Result::WONTPREFETCH)
            return r.preload ? pv::Tx_Result(pv::Tx_Result::WONTPREFETCH) : around();
        if (!res.isOK() || !holdsLine(r)) return failedWriteAllocation(r, res);
        e = r.entry;
    } else {
        applyLatency(r, hitLatency);
        if (beats) stats_.writeHit.fire(false, false, master, r.latency);
    }
    r.entry = e;
    if (r.preload) {
        ram_.clearMonitorsOnStore(*this, r);
        tracePreloadAccess(r);
        return writeThrough(r) ? declineWriteThrough(r, transactionLineRange(geometry_.lineMask, r))
                               : pv::Tx_Result(pv::Tx_Result::OK);
    }
    // A dirty line is written back later whatever its type: a far atomic on it stays here.
    if (!writeThrough(r) || (r.atomic && (ram_.tagOf(e) & tag::Dirty))) return writeHitLineBack(r);
    pv::Tx_Result r1 = writeHitLineThrough(r);
    if (r1 == pv::Tx_Result::EXCLUSIVEABORT) return r1;
    if (r.atomic) {
        // Performed below too: memory and the clean line start from the same value.
        if (!exclusive) return forwardFarAtomic(r);
        r.attributes.attributeWord &= ~kExclusive;
        const pv::Tx_Result r2 = forwardFarAtomic(r);
        return r1.value() > r2.value() ? r1 : r2;
    }
    if (!exclusive) return forwardAsIs(r);
    // The store-exclusive succeeded here; memory gets an ordinary write.
    RequestRecord plain = r;
    plain.attributes.attributeWord &= ~kExclusive;
    pv::Tx_Result r2 = forwardAsIs(plain);
    r.belowLatency = plain.belowLatency;
    pv::Tx_Result larger = r1.value() > r2.value() ? r1 : r2;
    return larger == pv::Tx_Result::EXCLUSIVEABORT ? pv::combineTxResults(r1, r2) : larger;
}

} // namespace cache
