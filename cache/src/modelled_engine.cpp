// Engine steps whose details the general cache component chooses differently from the system
// cache: the store-exclusive draw, reported evictions, the dirty-alias check.
#include "cache/gcache.h"

#include "pv/drand48.h"

namespace cache {

uint32_t StoreExclusiveRandom::draw() {
    uint64_t x = uint64_t(state[0]) | uint64_t(state[1]) << 16 | uint64_t(state[2]) << 32;
    const uint32_t d = pv::drand48Draw(x);
    state[0] = uint16_t(x), state[1] = uint16_t(x >> 16), state[2] = uint16_t(x >> 32);
    return d;
}

} // namespace cache

namespace cache {

void GCache::evictReported(uint32_t e) {
    const uint64_t t = ram_.tagOf(e);
    if (!(t & tag::Valid)) return;
    const bool dirty = t & tag::Dirty;
    onEviction(e, t, !dirty);
    if (!dirty) {
        releaseEntry(e);
        ++stats_.counts.cleanEvictions;
        return;
    }
    EvictRecord wb;
    if (!evictEntry(e, wb, false)) {
        // A system-domain line goes below as a non-shareable one would.
        const TagAndDataRam::EntryInfo& in = ram_.info(e);
        wb.operation = ACE::WriteNoSnoop;
        wb.attributes.attributeWord = (in.fillAttributes | pv::TransactionAttributes::PRIVILEGED) &
                                      ~pv::TransactionAttributes::INSTRUCTION;
        wb.attributes.masterId = in.fillMaster;
        ++stats_.counts.writeBacks;
    }
    const uint64_t line = ram_.tagOf(e) & tag::LineMask;
    const pv::Tx_Result res = issueDownstreamB(e, wb);
    // The victim is gone whatever memory answered; a failure is reported after.
    if (!res.isOK() && onImpreciseAbort) onImpreciseAbort(line, res);
}

pv::Tx_Result GCache::issueDownstreamB(uint32_t e, const EvictRecord& wb) {
    const pv::Tx_Result res = writeLineDownstream(e, wb.operation, wb.attributes.attributeWord, wb.attributes);
    const uint64_t t = ram_.tagOf(e);
    if ((t & tag::Valid) && (t & tag::Dirty)) markCleanB(e);
    if (!wb.keepLine && (ram_.tagOf(e) & tag::Valid)) releaseEntryB(e);
    return res;
}

} // namespace cache

namespace cache {

void GCache::reportDirtyAlias(const RequestRecord& r) {
    if (!aliasCheckApplies(r)) return;
    // a victim holding the other world's copy is reported by the allocation
    TagAndDataRam::Probe probe;
    const uint32_t e = ram_.findEntry(r.key, r.set, probe);
    if (e == kNoEntry) return;
    const uint32_t o = worldsShareSets() ? ram_.findOtherWorld(r.key, r.set, probe) : otherWorldEntry(r);
    if (o != kNoEntry) reportDirtyPair(r, e, o);
}

uint32_t GCache::otherWorldEntry(const RequestRecord& r) const {
    EntryRange other;
    return ram_.findEntry(decode(r.key ^ kNonSecureBit, other), other);
}

void GCache::reportDirtyPair(const RequestRecord& r, uint32_t e, uint32_t o) {
    const uint64_t t0 = ram_.tagOf(e), t1 = ram_.tagOf(o);
    if (!((t0 | t1) & tag::Dirty)) return;
    ++stats_.counts.otherWorldDirtyHits;
    stats_.nsSDirtyHit.fire(r.key & tag::LineMask & kAddressMask, e, t0, o, t1);
}

} // namespace cache

namespace cache {

void GCache::recomputeMemoryTypeMasks(CachePolicy& p) {
    const MemoryTypeSwitches& s = p.switches;
    p.isInner = s.innerCacheable;
    p.writeAroundOnFailedAllocation = s.ignoreAbortOnWa; // the first wins when both are set
    p.dropOnFailedAllocation = s.impreciseAbortOnWa;
    p.cacheableMask = p.nonExclusiveMask = p.exclusiveMask = p.allocateMask = p.writeThroughMask = 0;
    for (uint32_t t = 4; t < 16; ++t) {
        bool cached, writeBack;
        if (s.alwaysBuffered)
            cached = writeBack = true;
        else if (t & 1)
            cached = writeBack = s.supportsWb;
        else
            cached = s.supportsWt, writeBack = false;
        if (!cached) continue;
        const uint16_t bit = uint16_t(1u << t);
        p.cacheableMask |= bit;
        if (s.supportsRa) {
            if ((t & 4) || s.ignoreRaHint) p.nonExclusiveMask |= bit;
            if (writeBack || s.allocateExclusiveWtRead) p.exclusiveMask |= bit;
        }
        if (s.supportsWa && ((t & 8) || s.ignoreWaHint)) p.allocateMask |= bit;
        if (!writeBack) p.writeThroughMask |= bit;
    }
}

} // namespace cache
