#include "cache/gcache.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <type_traits>
#include <iostream>
#include <optional>

#include "cache/config_check.h"
#include "cache/port_glue.h"
#include "cache/printers.h"
#include "pv/bus_slave.h"

// [[gnu::hot]] marks the functions of a read hit and of a miss with its victim's write-back:
// the compiler keeps them together, so their speed does not hang on where the rest lands.
namespace cache {

int32_t GCache::snoopShapedSizeCode(uint64_t size) { return pv::accessWidthCode(size); }

namespace {
using namespace ACE;
constexpr uint32_t kCmo = 1u << 19, kExclusive = 1u << 17;

bool isReadClass(ace_operation_t op) { return op >= ReadOnce && op <= ReadNotSharedDirty; }
} // namespace

uint32_t GCache::applySnoopMemoryType(uint32_t mode, uint32_t word, uint32_t answered) {
    switch (mode) {
    case 0: return (word & ~0xFFu) | 0x66u;
    case 1: return answered;
    case 2: return word | 0xFFu;
    default: return word;
    }
}

CachePolicy CachePolicy::sizedSystemCache() {
    CachePolicy p;
    p.sized = true;
    p.cacheableMask = 0xAAA0;
    p.nonExclusiveMask = 0xA0A0;
    p.exclusiveMask = 0xAAA0;
    p.allocateMask = 0xAA00;
    p.writeThroughMask = 0;
    p.setDecode = &setIndexRange;
    p.hashed = true;
    p.barriersPassThrough = true;
    p.failedUniqueFetchReadsEmptyLine = true;
    p.farAtomicTracedFromItsLine = true;
    return p;
}

CachePolicy CachePolicy::zeroSizeSystemCache() {
    CachePolicy p;
    // The write-back cacheable types, for the routing of a cache that does not model its state.
    p.cacheableMask = 0xAAA0;
    p.setDecode = &setIndexRange;
    p.sharedDebugReadAnswersIsSharedAlone = true;
    p.barriersPassThrough = true;
    p.failedLineWriteBeforeMerge = true;
    p.failedUniqueFetchReadsEmptyLine = true;
    p.farAtomicTracedFromItsLine = true;
    return p;
}

GCache::GCache(const CachePolicy& policy, uint32_t lineLength, uint32_t sets, uint32_t ways, uint32_t phantoms)
    : policy_(policy), phantoms_(phantoms) {
    if (!policy_.setDecode) policy_.setDecode = &setIndexRange;
    hazards_.setAllocator(&deferred_);
    ram_.withdrawGrant = nullptr;
    ram_.grantRangesWithoutWorld = policy_.grantRangesWithoutWorld;
    setGeometry(lineLength, sets, ways);
    stats_.readHit.setActivationHook(&TagAndDataRam::prefetchPreventionChanged, this);
    stats_.writeHit.setActivationHook(&TagAndDataRam::prefetchPreventionChanged, this);
    stats_.entryAfterRead.setActivationHook(&TagAndDataRam::prefetchPreventionChanged, this);
    stats_.entryAfterWrite.setActivationHook(&TagAndDataRam::prefetchPreventionChanged, this);
    stats_.entryAfterFarAtomic.setActivationHook(&TagAndDataRam::prefetchPreventionChanged, this);
}

GCache::~GCache() = default;

// Each of the five sources counted as it starts or stops listening: the first listener and the
// last one leaving both take back the lines handed out for direct access.
void TagAndDataRam::prefetchPreventionChanged(void* engine, bool inactive) {
    static_cast<GCache*>(engine)->ram().changePrefetchObserverCount(inactive);
}

void GCache::setGeometry(uint32_t lineLength, uint32_t sets, uint32_t ways) {
    for (uint32_t e = 0; e < ram_.entryCount(); ++e)
        if (ram_.infoMade(e)) ram_.info(e).lineRecord = nullptr; // a record not made yet holds none
    stats_.clearPages();
    geometry_ = Geometry::make(lineLength, sets, ways);
    setNumberOfEntries(lineLength, sets * ways);
    setLockDown(lockDown_);
}

void GCache::setNumberOfCacheEntries(uint32_t lineLength, uint32_t regular) {
    ram_.layOutEntries(lineLength, regular, phantoms_, geometry_.ways);
}

[[gnu::hot]] void GCache::markDirty(uint32_t e) {
    const uint64_t t = ram_.tagOf(e);
    const bool withdraw = (t & tag::Prefetched) && !(t & tag::Unique) && ram_.info(e).hasGrants;
    if (policy_.dirtyBeforeWithdrawal) {
        ram_.tagRef(e) |= tag::Dirty;
        if (withdraw) ram_.resolvePrefetched(e);
    } else {
        if (withdraw) ram_.resolvePrefetched(e);
        ram_.tagRef(e) |= tag::Dirty;
    }
    stats_.entryDirty.fire(e, true);
}

void GCache::markClean(uint32_t e) {
    ram_.tagRef(e) &= ~tag::Dirty;
    if ((ram_.tagOf(e) & tag::Prefetched) && ram_.info(e).hasGrants) ram_.resolvePrefetched(e);
    ram_.clearStatusChangeBits(e);
    stats_.entryDirty.fire(e, false);
}

[[gnu::hot]] void GCache::setUnique(uint32_t e, bool unique) {
    uint64_t t = ram_.tagOf(e);
    ram_.tagRef(e) = (t & ~tag::Unique) | (unique ? tag::Unique : 0);
    if ((t & tag::Prefetched) && ram_.info(e).hasGrants && !(unique && (t & tag::Dirty))) ram_.resolvePrefetched(e);
}

[[gnu::hot]] void GCache::releaseEntry(uint32_t e) {
    TagAndDataRam::EntryInfo& in = ram_.info(e);
    in.lineUser = -1;
    if (in.lineRecord) stats_.releasePageLine(static_cast<PageRecord*>(in.lineRecord));
    in.lineRecord = nullptr;
    // The cache component's dirty line is heard turning clean before it goes; the system cache's
    // release tells only that it goes.
    const uint64_t validDirty = tag::Valid | tag::Dirty;
    if (policy_.releasedDirtyLinesTurnClean && (ram_.tagOf(e) & validDirty) == validDirty)
        stats_.entryDirty.fire(e, false);
    stats_.entryInvalid.fire(e);
    TagAndDataRam::Monitor& m = ram_.monitor();
    if (m.occupied && (ram_.tagOf(e) & tag::WMon)) {
        bool freed = false;
        for (uint32_t s = 0; s < TagAndDataRam::kMonitorSlots; ++s) {
            if (((m.occupied >> s) & 1) && m.entry[s] == e) {
                clearReservation(s);
                ++stats_.counts.monitorClearedByEviction;
                freed = true;
            }
        }
        if (freed) ++stats_.counts.monitorEvictions, ++reservationCounts.clearingPasses;
    }
    ram_.resolvePrefetched(e);
    in.monitorFlags = 0;
    ram_.tagRef(e) &= ~(tag::Valid | tag::RMon | tag::WMon | tag::Prefetched);
    ram_.refreshSignature(e);
}

void GCache::allocateWriteIntoEntry(uint32_t e, const RequestRecord& r, bool dirty, bool unique) {
    installLine(e, dirty, unique, r);
    stats_.allocWrite.fire(r.tagged(), e, r.attributes.attributeWord);
    traceInstalledDirty(e);
}

void GCache::traceInstalledDirty(uint32_t e) {
    if (ram_.tagOf(e) & tag::Dirty) stats_.entryDirty.fire(e, true);
}

bool GCache::evictEntry(uint32_t e, EvictRecord& out, bool keepLine) {
    uint64_t t = ram_.tagOf(e);
    if (!(t & tag::Valid) || tag::domain(t) == 3) return false;
    bool dirty = t & tag::Dirty;
    if (!dirty) {
        if (!keepLine) {
            releaseEntry(e);
            ++stats_.counts.cleanEvictions;
        }
        return false;
    }
    uint32_t d = tag::domain(t);
    out.operation = d == 0 ? WriteNoSnoop : (keepLine ? WriteClean : WriteBack);
    ram_.resolvePrefetched(e);
    out.range = lineRangeOf(t, geometry_.lineMask);
    out.entry = e;
    out.keepLine = keepLine;
    const TagAndDataRam::EntryInfo& in = ram_.info(e);
    out.attributes.attributeWord = (in.fillAttributes | pv::TransactionAttributes::PRIVILEGED) &
                                   ~pv::TransactionAttributes::INSTRUCTION;
    out.attributes.masterId = in.fillMaster;
    out.attributes.userFlags = uint32_t(in.fillUser);
    out.attributes.serviceWord = uint32_t(in.fillService);
    out.sizeCode = 3;
    out.beats = out.range.empty() ? 0 : uint32_t((out.range.end - out.range.start + 1) / 8);
    ++stats_.counts.writeBacks;
    return true;
}

uint32_t GCache::allocatePhantomEntry() {
    // With checking off no entry is busy: the checker is not asked (a call per entry otherwise).
    const bool checking = hazards_.enabled();
    for (;;) {
        for (uint32_t e = ram_.phantomStart; e < ram_.entryCount(); ++e) {
            if ((ram_.tagOf(e) & tag::Valid) || (checking && hazards_.isLineBusyAny(e))) continue;
            // Busy as a write-back: an upstream WriteBack of the line waits for it too.
            if (checking) hazards_.setLineBusy(e, WriteBack);
            if (e >= ram_.phantomUsedEnd) ram_.phantomUsedEnd = e + 1;
            return e;
        }
        if (!hazards_.enabled() || !hazards_.recordRemovedSignal()) {
            std::cerr << name_ << ": no free phantom entry; raise number_of_phantom_entries (now " << phantoms_
                      << ")\n";
            return kNoEntry;
        }
        hazards_.waitForFewerBusyEntries();
    }
}

void GCache::releasePhantomEntry(uint32_t e) {
    if (e == kNoEntry) return;
    if (ram_.tagOf(e) & tag::Valid) releaseEntry(e);
    const bool checking = hazards_.enabled();
    if (checking) hazards_.clearLineBusy(e, WriteBack);
    while (ram_.phantomUsedEnd > ram_.phantomStart && !(ram_.tagOf(ram_.phantomUsedEnd - 1) & tag::Valid) &&
           !(checking && hazards_.isLineBusyAny(ram_.phantomUsedEnd - 1)))
        --ram_.phantomUsedEnd;
}

uint32_t GCache::invalidateAllReportDirty(bool nsOnly, const char* message) {
    uint32_t dirty = 0;
    auto process = [&](uint32_t e) {
        uint64_t t = ram_.tagOf(e);
        if (!(t & tag::Valid) || (nsOnly && !(t & tag::NonSecure))) return;
        if (t & tag::Dirty) {
            ++dirty;
            if (message && verbosity > 1) {
                if (dirty == 1) {
                    std::cerr << name_ << ": " << message << "\n"
                              << (nsOnly ? "  (Non-secure world only)\n" : "  (Both secure and non-secure worlds)\n");
                    stats_.counts.verboseMessages += 2;
                }
                if (dirty <= 10) {
                    std::cerr << "    ";
                    printTagEntry(std::cerr, t) << "\n";
                    ++stats_.counts.verboseMessages;
                } else if (dirty == 11) {
                    std::cerr << "    ...\n";
                    ++stats_.counts.verboseMessages;
                }
            }
            markClean(e);
        }
        releaseEntry(e);
    };
    std::vector<uint32_t> deferred;
    for (uint32_t e = 0; e < ram_.entryCount(); ++e) {
        if (hazards_.enabled() && hazards_.isLineBusyAny(e))
            deferred.push_back(e);
        else
            process(e);
    }
    while (!deferred.empty()) {
        hazards_.waitForFewerBusyEntries();
        std::vector<uint32_t> still;
        for (uint32_t e : deferred) {
            if (hazards_.isLineBusyAny(e) && hazards_.recordRemovedSignal())
                still.push_back(e);
            else
                process(e);
        }
        deferred.swap(still);
    }
    // A walk without a message drops its dirty lines silently, uncounted.
    if (dirty && message) {
        if (verbosity > 1) {
            std::cerr << "  Total : " << dirty << std::endl;
            ++stats_.counts.verboseMessages;
        }
        ++stats_.counts.invalidateAllsWithDirtyLines;
    }
    return dirty;
}

void GCache::resetState(bool discard) {
    if (discard) {
        invalidateAllReportDirty(false, "Reset received whilst dirty lines exist in the cache.");
        ram_.clearTags();
    } else {
        // Kept lines keep their data, not the reservations on them: a reset closes every monitor.
        TagAndDataRam::Monitor& m = ram_.monitor();
        const TagAndDataRam::Monitor before = m;
        m = TagAndDataRam::Monitor{};
        for (uint32_t s = 0; s < TagAndDataRam::kMonitorSlots; ++s)
            if (((before.occupied >> s) & 1) && before.entry[s] < ram_.entryCount())
                ram_.updateMonitorBits(before.entry[s]);
        // Nor the direct-access grants: the reset took them back from the masters.
        ram_.forgetGrants();
    }
    ram_.phantomUsedEnd = ram_.phantomStart;
    // The accesses in flight are gone with the reset.
    emptyInflightLists();
    // Every way may be allocated again; the lock-down word stays until the next setLockDown.
    allocation.callCounter = 0;
    allocation.wayMask = ~0u;
    storeExclusiveRandom.restart();
    ++stats_.counts.resets;
}

pv::Tx_Result GCache::writeBackSystemLine(uint32_t e) {
    const TagAndDataRam::EntryInfo& in = ram_.info(e);
    pv::TransactionAttributes from;
    from.masterId = in.fillMaster;
    from.userFlags = uint32_t(in.fillUser);
    from.serviceWord = uint32_t(in.fillService);
    const uint32_t word = (in.fillAttributes | pv::TransactionAttributes::PRIVILEGED) &
                          ~pv::TransactionAttributes::INSTRUCTION & 0xFF7DFCFFu;
    pv::Tx_Result r = writeLineDownstream(e, WriteNoSnoop, word, from);
    if (r.isOK()) markClean(e);
    return r;
}

pv::Tx_Result GCache::writeBackEntry(uint32_t e, bool invalidate, bool evenSystemLines) {
    // The entry holds the only copy of the data: marking it clean or dropping it would lose the
    // data, so a failed write-back leaves it valid and dirty for a later clean to write it again.
    auto failed = [&](pv::Tx_Result r) {
        ++stats_.counts.failedMaintenanceWriteBacks;
        if (verbosity >= 1 && !policy_.quietFailedMaintenanceWriteBacks)
            std::cerr << name_ << "-entry" << e << ": write-back failed with " << r << "; the line stays dirty\n";
        return r;
    };
    EvictRecord wb;
    if (!evictEntry(e, wb, !invalidate)) {
        const uint64_t t = ram_.tagOf(e);
        if (!invalidate || !(t & tag::Valid)) return pv::Tx_Result::OK;
        // Eviction leaves a system-domain line alone, and so does maintenance; a caller that must
        // see it gone has a dirty one written down first, or its data would be lost.
        if (!evenSystemLines) return pv::Tx_Result::OK;
        if ((t & tag::Dirty) && tag::domain(t) == 3) {
            pv::Tx_Result r = writeBackSystemLine(e);
            if (!r.isOK()) return failed(r);
        }
        releaseEntry(e);
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result r = writeLineDownstream(e, wb.operation, wb.attributes.attributeWord, wb.attributes);
    if (!r.isOK()) return failed(r);
    if (invalidate)
        releaseEntry(e);
    else
        markClean(e);
    return pv::Tx_Result::OK;
}

pv::Tx_Result GCache::cleanOrInvalidateAll(bool invalidate) {
    pv::Tx_Result worst = pv::Tx_Result::OK;
    const uint32_t op = invalidate ? CleanInvalid : CleanShared;
    for (uint32_t e = 0; e < ram_.entryCount(); ++e) {
        waitWhileLineBusy(e, op);
        const uint64_t t = ram_.tagOf(e);
        if (!(t & tag::Valid) || (!invalidate && !(t & tag::Dirty))) continue;
        // Held while its data goes down: a write meanwhile would land in a line then dropped.
        simple_hazard_checker::BusyMark busy(hazards_, e, op);
        worst = combineTxResults(worst, writeBackEntry(e, invalidate, true));
    }
    return worst;
}

void GCache::waitWhileLineBusy(uint32_t e, uint32_t operation) {
    while (hazards_.enabled() && hazards_.recordRemovedSignal() && hazards_.isLineBusy(e, operation))
        hazards_.wait_for_line_state(e, operation);
}

uint32_t GCache::findEntryWaiting(uint64_t key, uint32_t operation) {
    uint32_t e = findEntry(key);
    while (e != kNoEntry && hazards_.enabled() && hazards_.recordRemovedSignal() && hazards_.isLineBusy(e, operation)) {
        waitWhileLineBusy(e, operation);
        e = findEntry(key);
    }
    return e;
}

ace_operation_t GCache::nonCoherentOperation(ace_operation_t op, uint32_t& w) {
    if (op <= ReadUnique) {
        w &= 0xFF7FFCFFu;
        return ReadNoSnoop;
    }
    if (op >= WriteNoSnoop && op <= WriteClean) {
        w &= 0xFF7FFCFFu;
        return WriteNoSnoop;
    }
    if (op == DebugRead || op == DebugWrite) {
        w &= 0xFF7FFCFFu;
        return op;
    }
    if (op == MemoryBarrier) return op;
    return NoOperation;
}

bool GCache::planFromUpstream(const RequestRecord& r, ace_operation_t op, RequestRecord& down, AddrRange line) const {
    down = r;
    down.operation = op;
    down.isRead = true;
    down.attributes.attributeWord &= ~(kExclusive | kCmo);
    if (op == CleanShared || op == CleanInvalid || op == MakeInvalid) down.attributes.attributeWord |= kCmo;
    down.address = line.start & kAddressMask;
    down.data = nullptr;
    down.metadataOp = nullptr; // made for the line, not the request's access
    down.sizeCode = 3;
    down.beats = line.empty() ? 0 : uint32_t((((line.end - line.start) & kAddressMask) + 1) / 8);
    if (op != ReadUnique) down.responseFlags = 0;
    down.inRange = portFor(down.address) == 1;
    if (!nonCoherentDownstream) return true;
    if (op != ReadUnique) return false; // the maintenance operations go nowhere
    down.operation = ReadNoSnoop;
    down.attributes.attributeWord &= 0xFF7FFCFFu;
    return true;
}

ace_operation_t GCache::planDownstreamOperationD(RequestRecord& fill, ACE::SnoopRequest* snoop) {
    markInRange(fill);
    fill.operation = planDownstreamOperationE(fill.inRange ? 1 : 0, fill.operation, fill.attributes.attributeWord);
    if (snoop && snoop->operation != NoOperation) {
        snoop->requestingPort = fill.port;
        clearPortBit(*snoop);
    }
    return fill.operation;
}

ace_operation_t GCache::planDownstreamOperation(uint32_t e, uint32_t port, ace_operation_t op, uint32_t& word) {
    const ace_operation_t planned = planDownstreamOperationE(port, op, word);
    // An Evict that stays inside this cache's domain still gives the line up.
    if (planned == NoOperation && op == Evict && (ram_.tagOf(e) & tag::Valid)) releaseEntry(e);
    return planned;
}

bool GCache::planRecordFromUpstream(RequestRecord& r, ACE::SnoopRequest* snoop) {
    markInRange(r);
    bool send = true;
    if (nonCoherentDownstream) {
        if (r.operation == MemoryBarrier || r.operation == SynchronisationBarrier) {
            r.operation = NoOperation;
            r.attributes.attributeWord &= 0xFF7FFCFFu;
        } else {
            send = r.operation != Evict;
            r.operation = nonCoherentOperation(r.operation, r.attributes.attributeWord);
        }
    }
    if (snoop && snoop->operation != NoOperation) {
        snoop->requestingPort = r.port;
        clearPortBit(*snoop);
    }
    return send;
}

[[gnu::hot]] pv::Tx_Result GCache::issueDownstream(RequestRecord& r, pv::MetaData::MetaDataOpInterface* lineTags,
                                                bool rewrite) {
    markInRange(r);
    ace_operation_t op = r.operation;
    // The request's own attributes unless the word changes: a copy would load them whole right
    // after a caller stored its word alone, and wait for that store to land.
    pv::TransactionAttributes changed;
    const pv::TransactionAttributes* attributes = &r.attributes;
    if (rewrite && nonCoherentDownstream) {
        changed = r.attributes;
        op = nonCoherentOperation(op, changed.attributeWord);
        attributes = &changed;
    }
    const pv::TransactionAttributes& a = *attributes;
    if (op == NoOperation) {
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    }
    bool carriesData = op != MakeInvalid && op != MakeUnique && op != CleanShared && op != CleanInvalid &&
                       op != CleanUnique && op != Evict && op != MemoryBarrier && op != SynchronisationBarrier;
    if (carriesData && (r.beats == 0 || r.sizeCode < 0)) return pv::Tx_Result::WONTPREFETCH;
    if (!downstream_) return pv::Tx_Result::ABORT;
    simple_hazard_checker::TransactionScope scope(hazards_, transactionLineRange(geometry_.lineMask, r), op);
    // Until the access ends, line writes reach a read's buffer and debug reads see a write's bytes.
    raii_add_to_list_t inFlight(*this, r.dataRange(), r.data, nullptr, !r.isRead);
    if (!deferred_.empty()) deferred_.flush();
    DownstreamAnswer below;
    // The operation covers its whole access from the access's first byte; a later piece of an
    // access cut at a line boundary cannot tell the side below where it sits, so it goes without.
    const bool laterPiece = r.record && r.record->data && r.data && r.data != r.record->data;
    pv::MetaData::MetaDataOpInterface* const metadata = lineTags ? lineTags : laterPiece ? nullptr : r.metadataOp;
    pv::Tx_Result res =
        metadata ? downstream_->accessLine(r.inRange ? 1 : 0, r.isRead, a, op, r.address, r.data, r.beatStatus,
                                           r.beats, r.sizeCode, below, metadata)
                 : downstream_->access(r.inRange ? 1 : 0, r.isRead, a, op, r.address, r.data, r.beatStatus, r.beats,
                                       r.sizeCode, below);
    r.responseFlags = below.responseFlags;
    // The time the side below took is the request's too.
    r.belowLatency += below.latency;
    if (!res.isOK()) ++stats_.counts.failedDownstream;
    return res;
}

pv::Tx_Result GCache::passDownstreamAccess(DownstreamPorts& ports, RequestRecord& r) {
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    if (!deferred_.empty()) deferred_.flush();
    DownstreamAnswer below;
    // A later piece of an access cut at a line boundary cannot tell the side below where it sits:
    // its metadata operation stays with the first.
    const bool laterPiece = r.record && r.record->data && r.data && r.data != r.record->data;
    pv::MetaData::MetaDataOpInterface* const metadata = laterPiece ? nullptr : r.metadataOp;
    const uint32_t port = r.inRange ? 1 : 0;
    pv::Tx_Result res = metadata ? ports.accessLine(port, r.isRead, r.attributes, r.operation, r.address, r.data,
                                                    r.beatStatus, r.beats, r.sizeCode, below, metadata)
                                 : ports.access(port, r.isRead, r.attributes, r.operation, r.address, r.data,
                                                r.beatStatus, r.beats, r.sizeCode, below);
    r.responseFlags = below.responseFlags;
    r.belowLatency += below.latency;
    if (!res.isOK()) ++stats_.counts.failedDownstream;
    return res;
}

pv::Tx_Result GCache::passDownstreamReadRegistered(RequestRecord& r) {
    markInRange(r);
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    if (!downstream_) return pv::Tx_Result::ABORT;
    simple_hazard_checker::TransactionScope scope(hazards_, transactionLineRange(geometry_.lineMask, r), r.operation);
    // Until the read ends, line writes reach its buffer.
    raii_add_to_list_t inFlight(*this, r.dataRange(), r.data, nullptr, false);
    return passDownstreamRead(*downstream_, r);
}

pv::Tx_Result GCache::passDownstreamWriteGuarded(RequestRecord& r) {
    markInRange(r);
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    if (!downstream_) return pv::Tx_Result::ABORT;
    simple_hazard_checker::TransactionScope scope(hazards_, transactionLineRange(geometry_.lineMask, r), r.operation);
    // Debug reads see the bytes on their way down.
    raii_add_to_list_t inFlight(*this, r.dataRange(), r.data, nullptr, true);
    return passDownstreamWrite(*downstream_, r);
}

pv::Tx_Result GCache::plainPass(RequestRecord& r) {
    markInRange(r);
    if (!downstream_) return pv::Tx_Result::ABORT;
    const ace_operation_t op = r.operation;
    const bool listed = op != CleanInvalid && op != MakeInvalid && op != CleanUnique && op != MakeUnique &&
                        op != Evict && op != MemoryBarrier && op != SynchronisationBarrier && op != DebugRead &&
                        op != DebugWrite;
    std::optional<raii_add_to_list_t> inFlight;
    if (listed) inFlight.emplace(*this, r.dataRange(), r.data, nullptr, false);
    simple_hazard_checker::TransactionScope scope(hazards_, transactionLineRange(geometry_.lineMask, r), op);
    return passDownstreamRead(*downstream_, r);
}

pv::Tx_Result GCache::transactionPass(RequestRecord& r) {
    markInRange(r);
    if (!downstream_) return pv::Tx_Result::ABORT;
    simple_hazard_checker::TransactionScope scope(hazards_, transactionLineRange(geometry_.lineMask, r), r.operation);
    return passDownstreamWrite(*downstream_, r);
}

pv::Tx_Result GCache::passThroughWriteBack(RequestRecord& r) {
    markInRange(r);
    if (nonCoherentDownstream) mapForNonCoherentSide(r);
    // Whoever is on the line's way below goes first; the write itself is the entry point's.
    { simple_hazard_checker::TransactionScope scope(hazards_, transactionLineRange(geometry_.lineMask, r), r.operation); }
    return pv::Tx_Result::WONTPREFETCH;
}

pv::Tx_Result GCache::sendOnBelow(RequestRecord& r) {
    if (r.operation == NoOperation) {
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    }
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    if (!downstream_) return pv::Tx_Result::ABORT;
    raii_add_to_list_t inFlight(*this, r.dataRange(), r.data, nullptr, !r.isRead);
    return r.isRead ? passDownstreamRead(*downstream_, r) : passDownstreamWrite(*downstream_, r);
}

bool GCache::mapForNonCoherentSide(RequestRecord& r) const {
    if (r.operation == MemoryBarrier || r.operation == SynchronisationBarrier) {
        r.operation = NoOperation;
        r.attributes.attributeWord &= 0xFF7FFCFFu;
    } else {
        r.operation = nonCoherentOperation(r.operation, r.attributes.attributeWord);
    }
    return r.operation != NoOperation;
}

pv::Tx_Result GCache::passDownstreamWriteMapped(RequestRecord& r) {
    if (nonCoherentDownstream && !mapForNonCoherentSide(r)) {
        markInRange(r);
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    }
    return passDownstreamWriteGuarded(r);
}

namespace {
// The request as one beat of its bytes, for as long as the scope lasts.
struct OneBeat {
    RequestRecord& r;
    uint32_t beats;
    int32_t sizeCode;
    explicit OneBeat(RequestRecord& request) : r(request), beats(request.beats), sizeCode(request.sizeCode) {
        r.sizeCode = GCache::snoopShapedSizeCode(r.bytes());
        r.beats = 1;
    }
    ~OneBeat() {
        r.beats = beats;
        r.sizeCode = sizeCode;
    }
};
} // namespace

pv::Tx_Result GCache::passSnoopShapedRead(RequestRecord& r) {
    markInRange(r);
    if (!downstream_) return pv::Tx_Result::ABORT;
    simple_hazard_checker::TransactionScope scope(hazards_, transactionLineRange(geometry_.lineMask, r), r.operation);
    OneBeat beat(r);
    return passDownstreamRead(*downstream_, r);
}

pv::Tx_Result GCache::passSnoopShapedReadShareable(RequestRecord& r) {
    markInRange(r);
    if (nonCoherentDownstream && r.shareable() && !mapForNonCoherentSide(r)) {
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    }
    if (!downstream_) return pv::Tx_Result::ABORT;
    OneBeat beat(r);
    return passDownstreamRead(*downstream_, r);
}

pv::Tx_Result GCache::passDownstreamWriteShareable(RequestRecord& r) {
    markInRange(r);
    if (nonCoherentDownstream && r.shareable() && !mapForNonCoherentSide(r)) {
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    }
    if (!downstream_) return pv::Tx_Result::ABORT;
    return passDownstreamWrite(*downstream_, r);
}

[[gnu::hot]] pv::Tx_Result GCache::writeLineDownstream(uint32_t e, ace_operation_t op, uint32_t word,
                                          const pv::TransactionAttributes& from) {
    if (!downstream_) return pv::Tx_Result::ABORT;
    AddrRange line = lineRangeOf(ram_.tagOf(e), geometry_.lineMask);
    if (line.empty()) return pv::Tx_Result::WONTPREFETCH;
    pv::TransactionAttributes a = from;
    a.attributeWord = word;
    if (line.start & kNonSecureBit)
        a.attributeWord |= pv::TransactionAttributes::NON_SECURE;
    else
        a.attributeWord &= ~pv::TransactionAttributes::NON_SECURE;
    const uint32_t port = portFor(line.start);
    // Below a downstream that takes no part in coherency a line goes as a plain write.
    ace_operation_t planned = nonCoherentDownstream ? nonCoherentOperation(op, a.attributeWord) : op;
    if (planned == NoOperation) {
        // Nothing leaves: an Evict still gives the line up.
        if (op == Evict && (ram_.tagOf(e) & tag::Valid)) releaseEntry(e);
        return pv::Tx_Result::OK;
    }
    planned = planDownstreamOperation(e, port, planned, a.attributeWord);
    if (planned == NoOperation) return pv::Tx_Result::OK;
    op = planned;
    // The line's capability tags go down with its bytes.
    a.attributeWord |= pv::TransactionAttributes::HAS_METADATA;
    pv::MetaData::MetaDataMultipleOp_t<pv::MetaData::details::SetMetaDataOp_t> tags(
        pv::MetaData::details::SetMetaDataOp_t{ram_.statusOf(e)});
    simple_hazard_checker::TransactionScope scope(hazards_, line, op);
    raii_add_to_list_t registered(*this, line, ram_.dataOf(e), ram_.statusOf(e), true);
    if (!deferred_.empty()) deferred_.flush();
    DownstreamAnswer below;
    pv::Tx_Result r = downstream_->accessLine(port, false, a, op, line.start & kAddressMask, ram_.dataOf(e), nullptr,
                                              geometry_.lineLength / 8, 3, below, &tags);
    if (!r.isOK()) ++stats_.counts.failedWriteBacks;
    return r;
}

bool GCache::clearPortBit(ACE::SnoopRequest& s) const {
    for (uint32_t i = 0; i < 4; ++i) s.ports[i] = snoopTargetsBut(i, s.requestingPort);
    return s.ports[0] | s.ports[1] | s.ports[2] | s.ports[3];
}

pv::Tx_Result GCache::snoopHoldersOfRange(ACE::SnoopRequest& s) {
    if (!(s.ports[0] | s.ports[1] | s.ports[2] | s.ports[3])) return pv::Tx_Result::OK;
    ++stats_.counts.snoops;
    simple_hazard_checker::SnoopScope scope(hazards_, snoopLineRange(geometry_.lineMask, s),
                                            s.operation);
    deferred_.flush();
    return simple_upstream::snoopPorts(*this, s, s.ports);
}

pv::Tx_Result GCache::snoopHoldersDirect(ACE::SnoopRequest& s) {
    if (!(s.ports[0] | s.ports[1] | s.ports[2] | s.ports[3])) return pv::Tx_Result::OK;
    return debugSnoopPortSet(s, s.ports);
}

pv::Tx_Result simple_upstream::snoopPorts(GCache& engine, ACE::SnoopRequest& s, const uint64_t (&bitmap)[4]) {
    return engine.snoopPortSet(s, bitmap);
}

pv::Tx_Result GCache::snoopPortSet(ACE::SnoopRequest& s, const uint64_t (&ports)[4]) {
    return snoopPortsInBitmap(SnoopPortTable{upstream_, false}, s, ports);
}

pv::Tx_Result GCache::debugSnoopPortSet(ACE::SnoopRequest& s, const uint64_t (&ports)[4]) {
    return snoopPortsInBitmap(SnoopPortTable{upstream_, true}, s, ports);
}

pv::Tx_Result GCache::snoopPortsInBitmap(const SnoopPortTable& table, ACE::SnoopRequest& s,
                                         const uint64_t (&bitmap)[4]) {
    if (&bitmap != &s.ports) std::memcpy(s.ports, bitmap, sizeof s.ports);
    uint8_t acc = 0;
    uint32_t lastWord = 0;
    // Data one holder gave stays registered while the next ones are asked, so that writes to the
    // line meanwhile (re-entrant masters) reach it; it leaves the list when the walk ends.
    dirty_or_clean_transaction_buffer_t collected;
    const bool registers = !table.debug && s.operation != DebugRead && s.operation != DebugWrite && s.data;
    for (uint32_t p = 0; p < 256; ++p) {
        if (!((s.ports[p / 64] >> (p % 64)) & 1)) continue;
        s.ports[p / 64] &= ~(uint64_t(1) << (p % 64));
        s.response = 0;
        s.responseWord = 0;
        // The holder is asked with this snoop's latency already counted.
        s.latency += snoopIssueLatency;
        if (!table.ask(p, s)) {
            s.latency -= snoopIssueLatency;
            continue;
        }
        uint8_t f = s.response;
        if ((f & RespDataTransfer) && (f & RespPassDirty)) s.dataHook = nullptr;
        acc |= f;
        if (s.responseWord) lastWord = s.responseWord;
        if (f & (RespError | RespWasUnique)) break;
        if ((isReadClass(s.operation) || s.operation == DebugRead) && (f & RespDataTransfer)) break;
        if (s.operation == CleanShared && (f & RespPassDirty)) break;
        if (!(s.ports[0] | s.ports[1] | s.ports[2] | s.ports[3])) break;
        // A copy passed dirty goes to the dirty list and stays there; a clean one joins the
        // clean list unless an earlier holder's dirty copy already put it on the other.
        if (registers && (f & RespDataTransfer) && collected.marker() != 'u') {
            linkInflight(collected, f & RespPassDirty ? 'u' : 'T', s.data, snoopRange(s));
            s.inflightNode = &collected;
        }
    }
    if (s.inflightNode == &collected) s.inflightNode = nullptr;
    unlinkInflight(collected);
    s.accumulatedFlags = acc;
    s.response = acc;
    s.responseWord = s.accumulatedWord = lastWord;
    return (acc & RespError) ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
}

namespace {
// A blank snoop copied in sixteen-byte moves: the compiler clears a snoop with a string store,
// whose start-up costs more than the rest of a snoop's set-up.
static_assert(std::is_trivially_copyable<ACE::SnoopRequest>::value, "snoops are copied as bytes");
const ACE::SnoopRequest kBlankSnoop{};
void copyBlankSnoop(ACE::SnoopRequest& s) {
    const char* from = reinterpret_cast<const char*>(&kBlankSnoop);
    char* to = reinterpret_cast<char*>(&s);
    constexpr std::size_t kWhole = sizeof(ACE::SnoopRequest) / 16 * 16;
#if defined(__SSE2__)
    for (std::size_t i = 0; i < kWhole; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
#else
    std::memcpy(to, from, kWhole);
#endif
    std::memcpy(to + kWhole, from + kWhole, sizeof(ACE::SnoopRequest) - kWhole);
}
} // namespace

ACE::SnoopRequest& GCache::buildSnoop(SnoopSpace& space, ace_operation_t op, const RequestRecord& r, AddrRange range,
                                      uint8_t* data) {
    ACE::SnoopRequest& s = space.s;
    copyBlankSnoop(s);
    s.operation = op;
    s.first = range.start;
    s.last = range.end;
    s.data = data;
    if (data && data == r.data) s.dataHook = r.snoopHook();
    s.domain = static_cast<adomain_t>(r.domain());
    s.forOperation = r.operation;
    s.requestingPort = r.port;
    return s;
}

ACE::SnoopRequest GCache::snoopFor(ace_operation_t op, const RequestRecord& r, AddrRange range, uint8_t* data) {
    SnoopSpace space;
    return buildSnoop(space, op, r, range, data);
}

[[gnu::hot]] pv::Tx_Result GCache::dispatchInTurn(RequestRecord& r) {
    simple_hazard_checker::LineScope scope(hazards_, r.lines(geometry_.lineMask), r.operation);
    // Most often nothing is deferred: the test stays inline, the flush a call.
    if (!deferred_.empty()) deferred_.flush();
    r.scope = &scope;
    // What upstream claims is checked against the line it hits before the request is served:
    // a contradiction is reported (once per line) and never fails the access.
    // A cache of size zero holds lines only in phantom entries in use: with none, nothing is hit.
    if (checkLookups && r.operation < ACE::Evict && (policy_.sized || ram_.phantomUsedEnd != ram_.phantomStart))
        lookupWithChecks(r);
    pv::Tx_Result res = dispatch(r);
    r.scope = nullptr;
    r.lookedUp = false;
    return res;
}

[[gnu::hot]] bool GCache::readHitInline(RequestRecord& r) {
    if (r.shareable() || r.preload || r.bytes() != 8 || !r.data || r.metadataOp || r.attributes.isExclusive())
        return false;
    if ((checkAliasOnLookup && !r.aliasChecked) || !writeBackCacheable(r)) return false;
    EntryRange set;
    const uint64_t key = withAttributes(plainSetIndexRange(geometry_, r.tagged(), set), r);
    const uint32_t e = ram_.hintedEntry(key, set);
    if (e == kNoEntry) return false;
    // The line found is the key's, so its first byte is the key's line address.
    const uint64_t offset = r.address - (key & kAddressMask & tag::LineMask);
    if (offset + 8 > geometry_.lineLength) return false;
    // A hit that contradicted its line is checked again next time.
    if (rememberReadHits && !r.inconsistent) noteReadHit(r, key, set, e);
    serveReadHit(r, key, set, e, ram_.dataOf(e) + offset);
    return true;
}

[[gnu::hot]] void GCache::noteReadHit(const RequestRecord& r, uint64_t key, const EntryRange& set, uint32_t e) {
    TagAndDataRam::ReadHitMemo m;
    m.lineStart = key & kAddressMask & tag::LineMask;
    m.span = geometry_.lineLength - 7;
    m.word = r.attributes.attributeWord;
    m.judged = policyWord();
    m.operation = ACE::ReadNoSnoop;
    m.tag = ram_.tagOf(e);
    m.key = key;
    m.set = set;
    m.entry = e;
    m.data = ram_.dataOf(e);
    ram_.noteReadHit(m);
}

[[gnu::hot]] pv::Tx_Result GCache::dispatchRequest(RequestRecord& r) {
    if (r.operation < 24) ++stats_.counts.perOperation[r.operation];
    if (!r.lookedUp) r.key = lookupKeyForTransaction(r, r.set);
    if (checkAliasOnLookup && !r.aliasChecked) reportDirtyAlias(r);
    const bool sized = policy_.sized;
    const OperationPair fill{ReadShared, ReadShared};
    switch (r.operation) {
    case ReadNoSnoop:
        if (!r.shareable()) {
            if (sized) return handleReadNoSnoop(r);
            if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
            return issueDownstream(r);
        }
        r.operation = ReadOnce;
        return handleCoherentRead(r, fill, {ReadOnce, ReadOnce}, false);
    case ReadOnce: return handleCoherentRead(r, fill, {ReadOnce, ReadOnce}, false);
    case ReadClean: return handleCoherentRead(r, fill, {ReadClean, ReadClean}, true);
    case ReadShared: return handleCoherentRead(r, fill, {ReadShared, ReadShared}, true);
    case ReadNotSharedDirty: return handleCoherentRead(r, fill, {ReadNotSharedDirty, ReadNotSharedDirty}, true);
    case ReadUnique: return sized ? sizedReadUnique(r) : readUniqueZero(r);
    case CleanShared: {
        if (!sized) return handleCleanShared(r);
        // The line is written clean and kept: the requester is told it is shared.
        HitBefore before;
        const uint32_t e = ram_.findEntry(r.key, r.set);
        before.hit = e != kNoEntry;
        before.entry = e;
        before.plainDomain = before.hit && (tag::domain(ram_.tagOf(e)) == 0 || tag::domain(ram_.tagOf(e)) == 3);
        pv::Tx_Result h = settleHitLine(r, false, true);
        if (!absorbedAsImprecise(lineRangeOf(r.key, geometry_.lineMask).start, h)) return h;
        return handleCleanShared(r, &before);
    }
    case CleanInvalid: case CleanUnique: {
        if (!sized) return handleCleanInvalid(r);
        // A maintenance CleanInvalid looks whatever the memory type; a CleanUnique only for
        // the types this cache keeps.
        HitBefore before;
        uint32_t e = (r.operation == CleanInvalid || writeBackCacheable(r)) ? ram_.findEntry(r.key, r.set) : kNoEntry;
        if (e != kNoEntry) {
            before.hit = true;
            before.dirty = ram_.tagOf(e) & tag::Dirty;
            before.unique = ram_.tagOf(e) & tag::Unique;
            r.entry = e;
            pv::Tx_Result h = writeBackEntry(e, true);
            if (!absorbedAsImprecise(lineRangeOf(r.key, geometry_.lineMask).start, h)) return h;
        }
        return handleCleanInvalid(r, &before);
    }
    case MakeInvalid: case MakeUnique: {
        if (!sized) return handleMakeInvalid(r);
        // The line goes without its data; a MakeUnique of a line held Unique here needs
        // nobody else.
        const bool mu = r.operation == MakeUnique;
        bool notShareable = false;
        uint32_t e = (mu && !writeBackCacheable(r)) ? kNoEntry : ram_.findEntry(r.key, r.set);
        if (e != kNoEntry) {
            const bool unique = ram_.tagOf(e) & tag::Unique;
            if (ram_.tagOf(e) & tag::Dirty) markClean(e);
            releaseEntry(e);
            if (mu && unique) {
                if (r.shareable()) {
                    r.responseFlags = RespWasUnique;
                    return pv::Tx_Result::OK;
                }
                notShareable = true;
            }
        }
        return handleMakeInvalid(r, notShareable);
    }
    case WriteNoSnoop:
        if (r.atomic) return handleFarAtomic(r);
        if (!r.shareable()) {
            if (sized) return handleWriteNoSnoop(r);
            if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
            return issueDownstream(r);
        }
        r.operation = PseudoWriteOnce;
        return handleCoherentWrite(r);
    case PseudoWriteOnce:
        if (r.atomic) return handleFarAtomic(r);
        return handleCoherentWrite(r);
    case WriteUnique: case WriteLineUnique:
        return handleCoherentWrite(r);
    case WriteBack:
        return sized ? handleWriteBack(r) : passThroughWriteBack(r);
    case WriteClean:
        return sized ? handleWriteClean(r) : passThroughWriteBack(r);
    case Default: {
        bool plain = r.domain() == 0 || r.domain() == 3;
        r.operation = r.isRead ? (plain ? ReadNoSnoop : ReadOnce) : (plain ? WriteNoSnoop : PseudoWriteOnce);
        return dispatch(r);
    }
    case Evict: case MemoryBarrier: case SynchronisationBarrier:
        if (policy_.barriersPassThrough) return issueDownstream(r);
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    case NoOperation:
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    case DebugRead:
        r.attributes.attributeWord &= ~kExclusive;
        return handleDebugRead(r);
    case DebugWrite:
        r.attributes.attributeWord &= ~kExclusive;
        return handleDebugWrite(r);
    default:
        return pv::Tx_Result::ABORT;
    }
}

pv::Tx_Result GCache::forwardUnmodelled(RequestRecord& r) {
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    // Nothing is looked up past a cache without state: no set decode.
    return issueDownstream(r);
}

void GCache::updateInFlight(AddrRange written, const uint8_t* data, const uint8_t* except) {
    auto update = [&](const inflight_transaction_buffer_modification_if& x) {
        const DataSpan& b = x.span();
        // An outgoing buffer already carries what it is to write.
        if (x.outgoing() || b.data == except || b.range.empty() || written.empty()) return;
        // Ranges of the two security worlds never meet.
        if ((b.range.start ^ written.start) & kNonSecureBit) return;
        copyOverlappingBytes(written.start & kAddressMask, data, written.end - written.start + 1,
                             b.range.start & kAddressMask, b.data, b.range.end - b.range.start + 1);
    };
    inFlight_.forEach(update);
    dirtyInFlight_.forEach(update);
}

void GCache::debugWriteInFlight(AddrRange written, const uint8_t* data) {
    if (!data || written.empty()) return;
    const uint64_t from = written.start & kAddressMask, n = written.end - written.start + 1;
    auto update = [&](const inflight_transaction_buffer_modification_if& x) {
        const DataSpan& b = x.span();
        if (!b.data || b.range.empty() || ((b.range.start ^ written.start) & kNonSecureBit)) return;
        copyOverlappingBytes(from, data, n, b.range.start & kAddressMask, b.data, b.range.end - b.range.start + 1);
    };
    inFlight_.forEach(update);
    dirtyInFlight_.forEach(update);
}

[[gnu::hot]] void GCache::installLine(uint32_t e, bool dirty, bool unique, const RequestRecord& r) {
    TagAndDataRam::EntryInfo& in = ram_.info(e);
    if (in.lineRecord) stats_.releasePageLine(static_cast<PageRecord*>(in.lineRecord));
    ram_.installLine(e, dirty, unique, r.key, r.attributes);
    // The line's write-back goes down with these; it is no service request, whatever filled it.
    in.fillUser = r.attributes.userFlags;
    in.fillService = r.attributes.serviceWord & ~0xFu;
    in.lineRecord = stats_.pageRecordFor(r.key & tag::LineMask, r.attributes.attributeWord);
}

[[gnu::hot]] bool GCache::checkPageAttributesOf(uint64_t key, uint32_t w) {
    if (stats_.checkPageAttributes(key, w)) return true;
    stats_.reportMixedAttributesPage(key, w);
    AddrRange page{key, key + 0xFFF};
    for (uint32_t e = 0; e < ram_.entryCount(); ++e) {
        uint64_t t = ram_.tagOf(e);
        if (!(t & tag::Valid)) continue;
        AddrRange line = lineRangeOf(t, geometry_.lineMask);
        if (line.start > page.end || line.end < page.start) continue;
        stats_.attributesLineInfo.fire(t & 0x00FFFFFFFFFFFFF8ull, t);
        ++stats_.counts.pageMismatchLines;
    }
    return false;
}

pv::Tx_Result writeRequestIntoLineB(RequestRecord& r, const DataSpan& line, bool* changed) {
    if (!r.metadataOp || !r.data || !r.bytes()) return copyWriteDataToLine(r, line);
    return copySpanIntoLine(requestSpan(r), line, r.address, changed);
}

pv::Tx_Result GCache::writeRequestIntoLine(uint32_t e, RequestRecord& r, bool* changed) {
    return writeRequestIntoLineB(r, lineSpan(e), changed);
}

// Every fill takes the ways the locks of its target group leave it, as a WriteBack does.
uint32_t GCache::chooseVictimForRequest(const RequestRecord& r) { return chooseAllocationRange(r); }

void GCache::warnSecurityAlias(const RequestRecord& r, uint32_t e) {
    const uint64_t victim = ram_.tagOf(e);
    if ((victim & tag::Valid) && (victim & tag::Dirty) && ((victim ^ r.key) & tag::LineMask) == kNonSecureBit) {
        ++stats_.counts.otherWorldDirtyHits;
        stats_.nsSDirtyHit.fire(victim & 0x00FFFFFFFFFFFFF8ull, e, victim, e, victim ^ kNonSecureBit);
    }
}

[[gnu::hot]] pv::Tx_Result GCache::allocateAndFill(RequestRecord& r, ace_operation_t snoopOperation, ace_operation_t fillOperation,
                                      bool makeUnique) {
    const AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
    const uint32_t fillBeats = geometry_.lineLength / 8;
    for (;;) {
        uint32_t e = chooseVictimForRequest(r);
        if (e == kNoEntry) {
            ++stats_.counts.noVictim;
            if (!noVictimReported_) {
                noVictimReported_ = true;
                std::cerr << name_ << ": no way of the set may take the line of ";
                printTaggedAddress(std::cerr, r.key & tag::LineMask)
                    << "; such requests go past the cache (check the way masks and the way offsets)" << std::endl;
            }
            return pv::Tx_Result::Undefined;
        }
        // Without a scheduler nobody else can hold the entry: never wait for it then.
        if (hazards_.enabled() && hazards_.recordRemovedSignal() && hazards_.isLineBusy(e, r.operation)) {
            hazards_.wait_for_line_state(e, r.operation);
            continue;
        }
        if (r.scope) r.scope->claim(e);
        r.entry = e;
        warnSecurityAlias(r, e);
        pv::Tx_Result failure = pv::Tx_Result::OK;
        if (!freeVictim(e, failure)) {
            // The victim's data could not go down: it stays, and the request goes past.
            if (r.scope) r.scope->drop();
            r.entry = kNoEntry;
            return pv::Tx_Result::Undefined;
        }
        // Ask the other holders first, into the entry's own line.
        uint8_t f = 0;
        pv::Tx_Result res = fillFromUpstreamHolders(r, e, snoopOperation, fillOperation, f);
        if (f & RespDataTransfer) {
            if (!res.isOK()) return res;
            if (!makeUnique || (f & RespWasUnique)) return res;
            const uint64_t before = r.belowLatency;
            res = sendClaim(r);
            if (policy_.fillsAddNoLatency) r.belowLatency = before;
            if (tag::matches(ram_.tagOf(e), r.key)) {
                if (!(ram_.tagOf(e) & tag::Unique)) setUnique(e, true);
                return res;
            }
            // Taken away while the claim was out: start again.
            if (r.scope) r.scope->drop();
            r.entry = kNoEntry;
            ++stats_.counts.ownershipRetries;
            continue;
        }
        uint8_t status[256];
        res = issueDownstreamWithRegistration(e, r, r.shareable() ? fillOperation : ReadNoSnoop, f, status);
        // Only a read is served the bytes that arrived: a write, preload or far atomic fails
        // with the fill, its own data untouched.
        if (!res.isOK() && (!r.isRead || r.preload || r.atomic)) return res;
        if (!res.isOK())
            return completeReadFromFillBuffer(r, DataSpan{ram_.dataOf(e), ram_.statusOf(e), line}, status, fillBeats, res);
        return res;
    }
}

pv::Tx_Result GCache::fillFromUpstreamHolders(RequestRecord& r, uint32_t e, ace_operation_t snoopOperation,
                                              ace_operation_t fillOperation, uint8_t& flags) {
    flags = 0;
    if (!r.shareable() || !otherSnoopTargets(r.port)) return pv::Tx_Result::OK;
    const AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
    SnoopSpace space;
    ACE::SnoopRequest& s = buildSnoop(space, snoopOperation, r, line, ram_.dataOf(e));
    // The line's capability tags come with a holder's bytes, as with a fill from below.
    pv::MetaData::GetMetaDataOp tags(ram_.statusOf(e), false);
    s.dataHook = &tags;
    clearPortBit(s);
    return snoopHoldersForFill(r, e, s, fillOperation, flags);
}

pv::Tx_Result GCache::snoopHoldersForFill(RequestRecord& r, uint32_t e, ACE::SnoopRequest& s,
                                          ace_operation_t fillOperation, uint8_t& flags) {
    flags = 0;
    if (!(s.ports[0] | s.ports[1] | s.ports[2] | s.ports[3])) return pv::Tx_Result::OK;
    const pv::Tx_Result res = snoopHoldersOfRange(s);
    flags = s.accumulatedFlags;
    if (!(flags & RespDataTransfer) || !res.isOK()) return res;
    const AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
    installLine(e, flags & RespPassDirty, (flags & RespWasUnique) && !(flags & RespIsShared), r);
    ++stats_.counts.lineFills;
    stats_.allocLinefill.fire(line.start, e, fillWordBelow(r, line, fillOperation), r.attributes.masterId);
    traceInstalledDirty(e);
    return res;
}

[[gnu::hot]] pv::Tx_Result GCache::handleCoherentRead(RequestRecord& r, OperationPair fill, OperationPair request, bool dropsUnique) {
    const bool noBeats = r.beats == 0 || r.sizeCode < 0;
    if (!policy_.sized) return snoopingReadZero(r, request.first);
    if (!inCacheableMask(r)) {
        if (noBeats) return pv::Tx_Result::WONTPREFETCH;
        return handleRead(r, request);
    }
    uint32_t e = r.lookedUp ? r.entry : ram_.findEntry(r.key, r.set);
    bool hit = false;
    if (e == kNoEntry) {
        const bool allocate = readAllocates(r);
        if (noBeats && !(allocate && policy_.zeroBeatReadsAllocate)) return pv::Tx_Result::WONTPREFETCH;
        applyLatency(r, missLatency);
        stats_.readMiss.fire(1, 0, r.attributes.masterId, r.latency);
        if (!allocate) return handleRead(r, request);
        pv::Tx_Result res = allocateAndFill(r, fill.first, fill.second, false);
        if (res == pv::Tx_Result::Undefined) return handleRead(r, request);
        if (!res.isOK()) return res;
        e = r.entry;
    } else {
        hit = true;
        r.entry = e;
        applyLatency(r, hitLatency);
        if (!noBeats) stats_.readHit.fire(1, 0, r.attributes.masterId, r.latency);
    }
    const bool unique = ram_.tagOf(e) & tag::Unique;
    if (dropsUnique && unique) setUnique(e, false);
    pv::Tx_Result res = pv::Tx_Result::OK;
    // Only a ReadOnce that opens no reservation may be handed the line.
    if (r.operation == ReadOnce && !r.attributes.isExclusive()) res = readHitLineWithGrant(r);
    else if (!noBeats && r.data) res = readLineIntoRequest(e, r);
    if (r.attributes.isExclusive()) {
        recordExclusiveLoad(r);
        if (!res.isOK()) res = pv::Tx_Result::EXCLUSIVEABORT;
    }
    traceRead(r, e, false);
    r.responseFlags = RespDataTransfer | RespIsShared | (unique ? RespWasUnique : 0);
    if (hit && rememberReadHits) noteCoherentReadHit(r, e, dropsUnique);
    return res;
}

void GCache::noteCoherentReadHit(const RequestRecord& r, uint32_t e, bool dropsUnique) {
    // Only what the remembered hit repeats: one 8-byte beat into data within the line, no
    // exclusive record, no Unique line to give up, the checks of a lookup all passed.
    const uint64_t lineStart = r.key & kAddressMask & tag::LineMask;
    const uint64_t t = ram_.tagOf(e);
    if (r.beatsAndSize() != RequestRecord::kOneBeatOf8 || !r.data || r.preload || r.attributes.isExclusive() ||
        (dropsUnique && (t & tag::Unique)) || r.address - lineStart >= uint64_t(geometry_.lineLength) - 7 ||
        geometry_.lineLength < 8 || (checkAliasOnLookup && !r.aliasChecked) || r.inconsistent || !worldsShareSets() ||
        r.operation >= 24 || r.operation == ACE::ReadNoSnoop)
        return;
    TagAndDataRam::ReadHitMemo m;
    m.lineStart = lineStart;
    m.span = geometry_.lineLength - 7;
    m.word = r.attributes.attributeWord;
    m.judged = policyWord();
    m.operation = r.operation;
    m.tag = t;
    m.key = r.key;
    m.set = r.set;
    m.entry = e;
    m.data = ram_.dataOf(e);
    ram_.noteReadHit(m);
}

pv::Tx_Result GCache::handleRead(RequestRecord& r, OperationPair request) {
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    bool shared = false;
    if (memoryType(r) > 1 && anyPort(snoopTargets)) {
        ACE::SnoopRequest s = snoopFor(request.first, r, r.range(), r.data);
        if (clearPortBit(s)) {
            snoopHoldersOfRange(s);
            // The time taken to ask the holders is the access's.
            r.belowLatency += s.latency;
            uint8_t f = s.accumulatedFlags;
            if (f & RespError) {
                r.responseFlags = f & (RespIsShared | RespWasUnique);
                return pv::Tx_Result::ABORT;
            }
            if (f & RespDataTransfer) {
                ++stats_.counts.readsAnsweredUpstream;
                r.responseFlags = (f & (RespPassDirty | RespIsShared | RespWasUnique)) | RespDataTransfer;
                return pv::Tx_Result::OK;
            }
            shared = f & RespIsShared;
        }
    }
    r.operation = request.second;
    pv::Tx_Result res = issueDownstream(r);
    if (res.isOK() && shared) r.responseFlags |= RespIsShared;
    return res;
}

pv::Tx_Result GCache::handleReadUnique(RequestRecord& r) {
    applyLatency(r, missLatency);
    PhantomEntry phantom(*this);
    const uint32_t e = phantom.entry();
    if (e == kNoEntry) return pv::Tx_Result::ABORT;
    r.entry = e;
    AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
    bool passDirty = false, held = false;
    pv::Tx_Result res = pv::Tx_Result::OK;
    ACE::SnoopRequest s = snoopFor(ReadUnique, r, line, ram_.dataOf(e));
    // The phantom line takes a holder's capability tags with its bytes, and the read takes them
    // from there.
    pv::MetaData::GetMetaDataOp tags(ram_.statusOf(e), false);
    s.dataHook = &tags;
    if (clearPortBit(s)) snoopHoldersOfRange(s);
    uint8_t f = s.accumulatedFlags;
    if (f & RespDataTransfer) {
        allocateWriteIntoEntry(e, r, f & RespPassDirty, f & RespWasUnique);
        stats_.readMiss.fire(r.shareable(), false, r.attributes.masterId, r.latency);
        held = true;
        if (f & RespWasUnique) {
            ++stats_.counts.readUniqueFromUniqueCopy;
            passDirty = f & RespPassDirty;
        } else {
            ++((f & RespPassDirty) ? stats_.counts.readUniquePassedDirty : stats_.counts.readUniquePassedClean);
            // A failed claim is told as an imprecise abort and is the read's result all the same.
            const pv::Tx_Result claim = sendClaim(r);
            if (!claim.isOK()) {
                if (onImpreciseAbort) onImpreciseAbort(line.start, claim);
                res = claim;
            }
            if (ram_.tagOf(e) & tag::Valid)
                passDirty = ram_.tagOf(e) & tag::Dirty;
            else
                held = false;
        }
    }
    if (!held) {
        stats_.readMiss.fire(r.shareable(), false, r.attributes.masterId, r.latency);
        ++stats_.counts.readUniqueFetched;
        RequestRecord fetch = r;
        fetch.isRead = true;
        fetch.attributes.attributeWord &= ~(kExclusive | kCmo);
        fetch.address = line.start & kAddressMask;
        fetch.metadataOp = nullptr;
        // The phantom still holds the last line it held, of either world: neither a snoop of the
        // buffer in flight nor a beat that fails sees those bytes.
        std::memset(ram_.dataOf(e), 0, geometry_.lineLength);
        std::memset(ram_.statusOf(e), 0, geometry_.lineLength);
        fetch.data = ram_.dataOf(e);
        uint8_t status[256];
        fetch.beatStatus = status;
        fetch.sizeCode = 3;
        fetch.beats = geometry_.lineLength / 8;
        std::memset(status, 1, fetch.beats);
        // The line's capability tags come with its bytes, as with any fill.
        fetch.attributes.attributeWord |= pv::TransactionAttributes::HAS_METADATA;
        res = issueDownstream(fetch, &tags);
        r.belowLatency = fetch.belowLatency;
        if (res.isOK()) {
            uint8_t d = fetch.responseFlags;
            allocateWriteIntoEntry(e, r, d & RespPassDirty, !(d & RespIsShared));
            passDirty = d & RespPassDirty;
            held = true;
        } else if (r.bytes()) {
            LineBufferPool empty(buffers_, line.start);
            const DataSpan from = policy_.failedUniqueFetchReadsEmptyLine
                                      ? DataSpan{empty->data, empty->status, line}
                                      : DataSpan{ram_.dataOf(e), ram_.statusOf(e), line};
            res = completeReadFromFillBuffer(r, from, status, fetch.beats, res);
        }
    }
    if (held) {
        // A read its metadata operation refused has no data: it fails whatever brought the line.
        const pv::Tx_Result copied = readLineIntoRequest(e, r);
        if (res.isOK()) res = copied;
        traceRead(r, e, false);
        if (!copied.isOK() && (ram_.tagOf(e) & (tag::Valid | tag::Dirty)) == (tag::Valid | tag::Dirty)) {
            // The reader took none of the dirty bytes handed over: they go below, or nobody has them.
            uint32_t w = r.attributes.attributeWord & 0x03E1FFFFu;
            ace_operation_t op = WriteBack;
            if (nonCoherentDownstream) {
                op = WriteNoSnoop;
                w &= 0xFF77FCFFu;
            }
            const pv::Tx_Result wb = writeLineDownstream(e, op, w, r.attributes);
            if (!wb.isOK() && onImpreciseAbort) onImpreciseAbort(line.start, wb);
            passDirty = false;
        }
    }
    r.responseFlags = RespDataTransfer | (passDirty ? RespPassDirty : 0);
    phantom.release();
    return res;
}

pv::Tx_Result GCache::sendClaim(RequestRecord& r) {
    if (nonCoherentDownstream) return pv::Tx_Result::OK;
    AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
    RequestRecord cu = r;
    cu.isRead = true;
    cu.operation = CleanUnique;
    cu.attributes.attributeWord &= ~(kExclusive | kCmo);
    cu.address = line.start & kAddressMask;
    cu.metadataOp = nullptr;
    cu.data = nullptr;
    cu.beatStatus = nullptr;
    cu.beats = geometry_.lineLength / 8;
    cu.sizeCode = 3;
    const pv::Tx_Result res = issueDownstream(cu);
    r.belowLatency = cu.belowLatency;
    return res;
}

void GCache::markInconsistent(RequestRecord& r) {
    r.inconsistent = true;
    if (r.entry != kNoEntry && r.entry < ram_.entryCount() && (ram_.tagOf(r.entry) & tag::Valid)) {
        markInconsistent(r.entry);
        return;
    }
    // A line already given up has nothing left to remember it by; the request is still reported.
    stats_.mixedLine.fire(r.entry, r.key & tag::LineMask);
    ++stats_.counts.mixedAttributeLines;
}

void GCache::describeConflict(const RequestRecord& r, uint32_t e, const char* const* lines, bool endLine) {
    if (verbosity > 1) {
        std::cerr << name_ << "-entry" << e << " ";
        printAddressRange(std::cerr, r.range()) << ": " << operationName(r.operation);
        uint32_t statements = 0;
        for (const char* const* l = lines; *l; ++l, ++statements) std::cerr << *l;
        if (endLine)
            std::cerr << std::endl;
        else
            std::cerr << std::flush;
        stats_.counts.verboseMessages += policy_.countsEveryStatement ? statements : 1;
    }
}

namespace {
constexpr const char* kCorrupted[] = {
    "This means that the system's coherent state has been corrupted in some\n",
    "way.  Typically this is by mixed attributes, or by poorly entering and\n",
    "leaving the coherency domain.  Data corruption may occur."};
constexpr const char* kHadACopy[] = {" had a copy of this this line.\n",
                                     "However, the upstream system claimed that it had a Unique copy.\n",
                                     kCorrupted[0], kCorrupted[1], kCorrupted[2], nullptr};
constexpr const char* kHadADirtyCopy[] = {" had a Dirty copy of this this line.\n",
                                          "However, the upstream system claimed that it also had Dirty copy.\n",
                                          kCorrupted[0], kCorrupted[1], kCorrupted[2], nullptr};
constexpr const char* kClaimedDirty[] = {" claimed that this line was Dirty.\n",
                                         "However, the upstream system claimed that it also had a Dirty copy.\n",
                                         kCorrupted[0], kCorrupted[1], kCorrupted[2], nullptr};
constexpr const char* kClaimedUnique[] = {
    " claimed that this line was Unique to it.\n",
    "However, we still had a copy and this means that the system's coherent state\n",
    "has been corrupted in some way.  Typically this is by mixed attributes, or\n",
    "by poorly entering and leaving the coherency domain.  Data corruption may occur.", nullptr};
} // namespace

pv::Tx_Result GCache::sizedReadUnique(RequestRecord& r) {
    if (!writeBackCacheable(r)) return handleReadUnique(r);
    AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
    for (;;) {
        uint32_t e = ram_.findEntry(r.key, r.set);
        if (e == kNoEntry) return handleReadUnique(r);
        r.entry = e;
        if (r.scope) r.scope->claim(e);
        uint64_t c = ram_.tagOf(e);
        pv::Tx_Result res = pv::Tx_Result::OK;
        applyLatency(r, hitLatency);
        if (c & tag::Unique) {
            stats_.readHit.fire(r.shareable(), false, r.attributes.masterId, r.latency);
            ++stats_.counts.readUniqueHitUnique;
        } else {
            LineBufferPool buffer(buffers_, line.start);
            ACE::SnoopRequest s = snoopFor((c & tag::Dirty) ? MakeInvalid : CleanInvalid, r, line, buffer->data);
            pv::MetaData::GetMetaDataOp tags(buffer->status, false);
            s.dataHook = &tags;
            if (clearPortBit(s)) snoopHoldersOfRange(s);
            uint8_t f = s.accumulatedFlags;
            if (f & RespWasUnique) {
                describeConflict(r, e, kHadACopy);
                markInconsistent(r);
            }
            if (c & tag::Dirty) {
                if ((f & RespPassDirty) && !r.inconsistent) {
                    describeConflict(r, e, kHadADirtyCopy);
                    markInconsistent(r);
                }
                ++stats_.counts.readUniqueHitDirty;
            } else if (f & RespPassDirty) {
                markDirty(e);
                c = ram_.tagOf(e);
                std::memcpy(ram_.dataOf(e), buffer->data, geometry_.lineLength);
                // The holder's capability tags come with its bytes.
                std::memcpy(ram_.statusOf(e), buffer->status, (geometry_.lineLength + 15) / 16);
                ++stats_.counts.readUniqueHitPassedDirty;
            } else {
                ++stats_.counts.readUniqueHitClean;
            }
            stats_.readHit.fire(r.shareable(), false, r.attributes.masterId, r.latency);
            res = sendClaim(r);
            if (absorbedAsImprecise(line.start, res)) res = pv::Tx_Result::OK;
        }
        if ((ram_.tagOf(e) & ~(tag::RMon | tag::WMon)) != (c & ~(tag::RMon | tag::WMon))) {
            // Another thread changed the line while this one snooped: look again.
            if (r.scope) r.scope->drop();
            r.entry = kNoEntry;
            ++stats_.counts.ownershipRetries;
            continue;
        }
        const pv::Tx_Result copied = readLineIntoRequest(e, r);
        const bool passDirty = c & tag::Dirty;
        if (!copied.isOK() && passDirty) {
            // Its metadata operation refused the read: a dirty line, which may be the only copy, stays.
            r.responseFlags = 0;
            return copied;
        }
        traceRead(r, e, false); // the line as it leaves
        if (passDirty) markClean(e);
        releaseEntry(e);
        r.responseFlags = RespDataTransfer | (passDirty ? RespPassDirty : 0);
        return copied.isOK() ? res : copied;
    }
}

pv::Tx_Result GCache::handleMakeInvalid(RequestRecord& r, bool notShareable) {
    if (notShareable || !r.shareable()) {
        r.inRange = portFor(r.address) == 1;
        if (nonCoherentDownstream) {
            r.responseFlags = 0;
            return pv::Tx_Result::OK;
        }
        return issueDownstream(r);
    }
    AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
    LineBufferPool buffer(buffers_, line.start);
    ACE::SnoopRequest s = snoopFor(MakeInvalid, r, line, buffer->data);
    if (clearPortBit(s)) snoopHoldersOfRange(s);
    pv::Tx_Result res = pv::Tx_Result::OK;
    if ((r.operation == MakeInvalid || !(s.accumulatedFlags & RespWasUnique)) && !nonCoherentDownstream) {
        RequestRecord down;
        planFromUpstream(r, r.operation, down, line);
        res = issueDownstream(down); // a failure below is the request's
    }
    r.responseFlags = 0;
    return res;
}

pv::Tx_Result GCache::handleClean(RequestRecord& r, bool invalidate, const HitBefore* before) {
    bool shared = false;
    pv::Tx_Result wbResult = pv::Tx_Result::OK;
    const bool claim = r.operation == CleanUnique && before;
    // A line this cache held Unique has no other holders to ask.
    if (r.shareable() && !(claim && before->unique)) {
        ACE::SnoopRequest s;
        s.requestingPort = r.port;
        AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
        s.ports[0] = 0;
        if (clearPortBit(s)) {
            PhantomEntry phantom(*this);
            const uint32_t e = phantom.entry();
            if (e == kNoEntry) return pv::Tx_Result::ABORT;
            ACE::SnoopRequest snoop = snoopFor(invalidate ? CleanInvalid : CleanShared, r, line, ram_.dataOf(e));
            // Passed dirty data goes down with the holder's capability tags.
            pv::MetaData::GetMetaDataOp tags(ram_.statusOf(e), false);
            snoop.dataHook = &tags;
            clearPortBit(snoop);
            snoopHoldersOfRange(snoop);
            uint8_t f = snoop.accumulatedFlags;
            if (f & RespPassDirty) {
                allocateWriteIntoEntry(e, r, true, invalidate && r.operation == CleanInvalid && (f & RespWasUnique));
                if (claim && before->dirty) {
                    describeConflict(r, r.entry, kClaimedDirty);
                    markInconsistent(r);
                }
                // A line held here outside the shareable domains takes the holder's newer data,
                // as a store would.
                if (!invalidate && before && before->plainDomain && (ram_.tagOf(before->entry) & tag::Valid)) {
                    const uint32_t held = before->entry;
                    // Direct readers of the line let go of it before its bytes change under them.
                    if ((ram_.tagOf(held) & tag::Prefetched) && ram_.info(held).hasGrants) ram_.resolvePrefetched(held);
                    std::memcpy(ram_.dataOf(held), ram_.dataOf(e), geometry_.lineLength);
                    RequestRecord store = r;
                    store.entry = held;
                    store.attributes.attributeWord &= ~kExclusive;
                    ram_.updateMonitorsAfterWrite(*this, store);
                    if (anyInFlight()) updateInFlight(line, ram_.dataOf(held), ram_.dataOf(held));
                    traceWrite(store, held, true);
                }
                // Only a maintenance operation's write-back takes the policy's memory types.
                uint32_t w = r.operation == CleanUnique
                                 ? r.attributes.attributeWord
                                 : applySnoopMemoryType(policy_.snoopMemoryTypeMode, r.attributes.attributeWord,
                                                        snoop.accumulatedWord);
                w = (w & 0x03E1FFFFu) & ~kCmo;
                ace_operation_t op = invalidate ? WriteBack : WriteClean;
                if (nonCoherentDownstream) {
                    op = WriteNoSnoop;
                    w &= 0xFF77FCFFu;
                }
                wbResult = writeLineDownstream(e, op, w, r.attributes);
                if (absorbedAsImprecise(line.start, wbResult)) wbResult = pv::Tx_Result::OK;
            }
            shared = f & RespIsShared;
            phantom.release();
            if ((f & RespWasUnique) && claim && before->hit && !r.inconsistent) {
                describeConflict(r, r.entry, kClaimedUnique);
                markInconsistent(r);
            }
        }
    }
    // A CleanShared that hit leaves a copy here.
    if (!invalidate && before && before->hit) shared = true;
    r.inRange = portFor(r.address) == 1;
    if (nonCoherentDownstream) {
        r.responseFlags = (!invalidate && shared) ? RespIsShared : 0;
        return wbResult;
    }
    // A CleanShared the side below does not take part in stops here, shared when the line stays.
    uint32_t word = r.attributes.attributeWord;
    if (!invalidate && downstream_ && planDownstreamOperationE(r.inRange ? 1 : 0, r.operation, word) == NoOperation) {
        r.responseFlags = shared ? RespIsShared : 0;
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result res = issueDownstream(r);
    if (!invalidate && r.shareable() && shared) r.responseFlags |= RespIsShared;
    // Dirty data a holder gave up that could not be written down is the request's failure.
    return res.isOK() ? wbResult : res;
}

pv::Tx_Result GCache::handleWriteUnique(RequestRecord& r) {
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    const bool traced = policy_.sized && inCacheableMask(r);
    if (memoryType(r) > 1) {
        ACE::SnoopRequest probe;
        probe.requestingPort = r.port;
        if (clearPortBit(probe)) {
            PhantomEntry phantom(*this);
            const uint32_t e = phantom.entry();
            if (e == kNoEntry) return pv::Tx_Result::ABORT;
            AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
            ACE::SnoopRequest s = snoopFor(CleanInvalid, r, line, ram_.dataOf(e));
            pv::MetaData::GetMetaDataOp tags(ram_.statusOf(e), false);
            s.dataHook = &tags;
            clearPortBit(s);
            snoopHoldersOfRange(s);
            uint8_t f = s.accumulatedFlags;
            if (f & RespPassDirty) {
                allocateWriteIntoEntry(e, r, true, f & RespWasUnique);
                ++stats_.counts.writeUniqueFoundDirty;
                r.latency = 0;
                if (traced) stats_.writeMiss.fire(1, 0, r.attributes.masterId, 0);
                r.inRange = portFor(r.address) == 1;
                uint32_t w = r.attributes.attributeWord & 0x03E1FFFFu;
                const bool endsHere = nonCoherentDownstream ||
                                      (downstream_ && downstream_->writeEndsHere(portFor(r.address), r.operation,
                                                                                 r.attributes.attributeWord));
                if (!endsHere) {
                    const pv::Tx_Result wb = writeLineDownstream(e, WriteBack, w, r.attributes);
                    // The holder gave the line up: its failed write-back is told, the write goes on.
                    if (!wb.isOK() && onImpreciseAbort) onImpreciseAbort(line.start, wb);
                    phantom.release();
                    return issueDownstream(r);
                }
                // Merge the write into the dirty line and send the result as one write.
                const pv::Tx_Result merged = writeRequestIntoLine(e, r, nullptr);
                uint32_t nw = w;
                // The side below rewrites the line's write for its domain itself.
                const ace_operation_t op =
                    nonCoherentDownstream ? nonCoherentOperation(PseudoWriteOnce, nw) : PseudoWriteOnce;
                pv::Tx_Result wb = writeLineDownstream(e, op, nw, r.attributes);
                phantom.release();
                r.responseFlags = 0;
                if (!wb.isOK() && policy_.failedLineWriteBeforeMerge) return wb;
                if (!merged.isOK()) return pv::Tx_Result::ABORT;
                return wb;
            }
            phantom.release();
        }
    }
    ++stats_.counts.writeUniqueNoDirty;
    r.latency = 0;
    if (traced) stats_.writeMiss.fire(1, 0, r.attributes.masterId, 0);
    return issueDownstream(r);
}

namespace {
constexpr const char* kSnoopedDirtyWhileDirty[] = {
    " made a snoop request upstream and the upstream\n",
    "system claimed that it was dirty while we are dirty ourselves.\n", nullptr};
constexpr const char* kSnoopedUniqueWhileHeld[] = {
    " made a snoop request upstream and the upstream\n",
    "system claimed that it had a Unique copy of this line.\n",
    "However, we still have a copy and this means that the system's coherent state\n",
    "has been corrupted in some way.  Typically this is by mixed attributes, or\n",
    "by poorly entering and leaving the coherency domain.  Data corruption may occur.", nullptr};
} // namespace

[[gnu::hot]] bool GCache::takeOwnership(RequestRecord& r, uint32_t e, uint64_t seen, bool farAtomic) {
    // A shared copy: take the others' copies away first, merging a dirty one. With no other
    // holder nothing is snooped, and no buffer is zeroed for answers that cannot come.
    const AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
    uint8_t f = 0;
    if (otherSnoopTargets(r.port)) {
        SnoopSpace space;
        ACE::SnoopRequest& s = buildSnoop(space, CleanInvalid, r, line, nullptr);
        clearPortBit(s);
        // Only the line's bytes are read back.
        LineBufferPool buffer(buffers_, line.start, geometry_.lineLength);
        s.data = buffer->data;
        pv::MetaData::GetMetaDataOp tags(buffer->status, false);
        s.dataHook = &tags;
        snoopHoldersOfRange(s);
        if (s.accumulatedFlags & RespPassDirty) {
            if (seen & tag::Dirty) {
                describeConflict(r, e, kSnoopedDirtyWhileDirty, farAtomic || policy_.blankLineAfterDirtyClaim);
                markInconsistent(r);
            } else {
                markDirtyB(e);
            }
            std::memcpy(ram_.dataOf(e), buffer->data, geometry_.lineLength);
            // The holder's capability tags come with its bytes.
            std::memcpy(ram_.statusOf(e), buffer->status, (geometry_.lineLength + 15) / 16);
        }
        f = s.accumulatedFlags;
    }
    if (f & RespWasUnique) {
        describeConflict(r, e, kSnoopedUniqueWhileHeld);
        markInconsistent(r);
    }
    sendClaim(r); // its result does not decide the request
    if (ram_.tagOf(e) != seen) return false;
    setUnique(e, true);
    return true;
}

[[gnu::hot]] pv::Tx_Result GCache::handleCoherentWrite(RequestRecord& r) {
    if (!policy_.sized) return handleWriteUnique(r);
    const bool noBeats = r.beats == 0 || r.sizeCode < 0;
    uint32_t e = kNoEntry;
    for (uint32_t pass = 0;; ++pass) {
        if (!inCacheableMask(r)) return handleWriteUnique(r);
        // Only the first pass finds what the lookup found.
        e = pass == 0 && r.lookedUp ? r.entry : ram_.findEntry(r.key, r.set);
        if (e == kNoEntry) {
            if (r.attributes.isExclusive()) return pv::Tx_Result::EXCLUSIVEABORT;
            if (!writeAllocates(r)) return handleWriteUnique(r);
            r.latency = 0;
            stats_.writeMiss.fire(1, 0, r.attributes.masterId, 0);
            pv::Tx_Result res = allocateAndFill(r, ReadUnique, ReadUnique, true);
            if (res == pv::Tx_Result::Undefined) return handleWriteUnique(r);
            if (!res.isOK()) return res;
            e = r.entry;
            // A ReadUnique fill hands the line over to this cache alone.
            if (!(ram_.tagOf(e) & tag::Unique)) setUnique(e, true);
            break;
        }
        r.entry = e;
        if (r.scope) r.scope->claim(e);
        const uint64_t seen = ram_.tagOf(e);
        r.latency = 0;
        if (!noBeats) stats_.writeHit.fire(1, 0, r.attributes.masterId, 0);
        if (seen & tag::Unique) break;
        if (takeOwnership(r, e, seen)) break;
        // The line changed while the snoop or the claim was out: look again.
        if (r.scope) r.scope->drop();
        r.entry = kNoEntry;
        ++stats_.counts.ownershipRetries;
    }
    if ((policy_.writeThroughMask >> memoryType(r)) & 1) {
        pv::Tx_Result res = writeHitLineThrough(r);
        if (!res.isOK()) return res;
        return forwardAsIs(r);
    }
    return writeHitLineBack(r);
}

[[gnu::hot]] pv::Tx_Result GCache::writeBackIntoEntry(RequestRecord& r, uint32_t e) {
    const bool exclusive = r.attributes.isExclusive();
    // A store-exclusive without bytes stores nothing: it is not checked, and no reservation ends.
    if (exclusive && !r.atomic && (r.beats == 0 || r.sizeCode < 0)) return pv::Tx_Result::WONTPREFETCH;
    if (r.atomic) {
        r.entry = e;
        return applyFarAtomicWriteBack(r);
    }
    if (exclusive && !checkExclusiveStore(r)) return pv::Tx_Result::EXCLUSIVEABORT;
    r.entry = e;
    AddrRange line = lineRangeOf(ram_.tagOf(e), geometry_.lineMask);
    if (r.beats == 0 || r.sizeCode < 0) {
        // A write of no beats changes the line as any write does.
        if (!(ram_.tagOf(e) & tag::Dirty)) markDirty(e);
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    }
    const pv::Tx_Result res = writeHitLine(r);
    if (anyInFlight()) updateInFlight(line, ram_.dataOf(e), ram_.dataOf(e));
    traceWrite(r, e);
    r.responseFlags = 0;
    if (exclusive && !res.isOK()) return pv::Tx_Result::EXCLUSIVEABORT;
    return res;
}

pv::Tx_Result GCache::writeHitLine(RequestRecord& r) {
    const uint32_t e = r.entry;
    pv::Tx_Result res = pv::Tx_Result::OK;
    if (r.metadataOp) {
        // The tags may change with the bytes: the line is dirty once the operation let the write in.
        bool changed = false;
        res = writeRequestIntoLine(e, r, &changed);
        if (changed && !(ram_.tagOf(e) & tag::Dirty)) markDirty(e);
    } else {
        // Every write changes the line, one of the bytes it already holds too. Grants are
        // withdrawn before the data changes under them.
        if (!(ram_.tagOf(e) & tag::Dirty)) markDirty(e);
        copyWriteDataToLine(r, lineSpan(e));
    }
    if (ram_.tagOf(e) & tag::WMon) ram_.clearMonitorsOnStore(*this, r);
    return res;
}

pv::Tx_Result TagAndDataRam::clearReservationsOnWrite(GCache& owner, const RequestRecord& r) {
    if (r.entry >= entryCount() || !(tagOf(r.entry) & tag::WMon)) return pv::Tx_Result::OK;
    return updateMonitorsAfterWrite(owner, r, false);
}

pv::Tx_Result TagAndDataRam::writeRequestIntoEntry(GCache& owner, RequestRecord& r) {
    return owner.applyFarAtomicToLine(r, true);
}

pv::Tx_Result TagAndDataRam::readEntryIntoRequestWithWindow(GCache& owner, RequestRecord& r) {
    return owner.readHitLineWithGrant(r);
}

pv::Tx_Result GCache::writeThroughIntoEntry(RequestRecord& r, uint32_t e) {
    if (r.attributes.isExclusive() && !r.atomic && (r.beats == 0 || r.sizeCode < 0))
        return pv::Tx_Result::WONTPREFETCH;
    if (r.atomic) {
        r.entry = e;
        return applyFarAtomicWriteThrough(r);
    }
    if (r.attributes.isExclusive() && !checkExclusiveStore(r)) return pv::Tx_Result::EXCLUSIVEABORT;
    r.entry = e;
    AddrRange line = lineRangeOf(ram_.tagOf(e), geometry_.lineMask);
    // The line changes without turning Dirty: readers with direct access let go of it first.
    if (ram_.tagOf(e) & tag::Prefetched) ram_.resolvePrefetched(e);
    pv::Tx_Result res = writeRequestIntoLine(e, r, nullptr);
    if (ram_.tagOf(e) & tag::WMon) ram_.clearMonitorsOnStore(*this, r);
    traceWrite(r, e);
    r.responseFlags = 0;
    if (r.attributes.isExclusive() && !res.isOK()) res = pv::Tx_Result::EXCLUSIVEABORT;
    if (anyInFlight()) updateInFlight(line, ram_.dataOf(e), ram_.dataOf(e));
    return res;
}

void GCache::checkWriteCleanHit(const RequestRecord& r, uint32_t e) {
    // Another cache claims to own what this one holds Unique or Dirty: described once per line.
    if (!(ram_.tagOf(e) & (tag::Unique | tag::Dirty)) || (ram_.info(e).monitorFlags & 1)) return;
    if (verbosity > 1) {
        // Its header, the tag's line and four lines of text.
        stats_.counts.verboseMessages += policy_.countsEveryStatement ? 6 : 1;
        std::cerr << name_ << "-entry" << e << " ";
        printAddressRange(std::cerr, r.range()) << ": A WriteClean/WriteBack was received from upstream port"
                                                << r.port << " but hit in the cache as:-\n    ";
        printTagEntry(std::cerr, ram_.tagOf(e))
            << "\nThis is incompatible with a WriteClean/WriteBack accessing this line.  The\n"
            << "entry must not be Dirty or Unique.  This means that the attributes for this\n"
            << "line must have been mixed in the past -- usually the shareability of the\n"
            << "location was mismatched.  Data corruption at this point is almost inevitable." << std::endl;
    }
    markInconsistent(e);
}

pv::Tx_Result GCache::handleWriteClean(RequestRecord& r) {
    r.latency = 0;
    uint32_t e = ram_.findEntry(r.key, r.set);
    if (e == kNoEntry || hazards_.rangeOverlapsInflight(r.range())) {
        stats_.writeMiss.fire(1, 0, r.attributes.masterId, r.latency);
        return issueDownstream(r);
    }
    r.entry = e;
    checkWriteCleanHit(r, e);
    if (!(ram_.tagOf(e) & tag::Dirty)) markDirty(e);
    stats_.writeHit.fire(1, 0, r.attributes.masterId, r.latency);
    AddrRange line = lineRangeOf(ram_.tagOf(e), geometry_.lineMask);
    const pv::Tx_Result res = writeRequestIntoLine(e, r, nullptr);
    if (anyInFlight()) updateInFlight(line, ram_.dataOf(e), ram_.dataOf(e));
    traceWrite(r, e);
    r.responseFlags = 0;
    return res;
}

} // namespace cache

namespace cache {

void GCache::setLockDown(uint32_t mask) {
    lockDown_ = mask;
    const uint32_t ways = geometry_.ways;
    const uint32_t all = ways >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << ways) - 1;
    allocation.wayMask = ways == 0 ? 1u : (~mask & all);
    if (allocation.wayMask == 0) allocation.wayMask = 1;
}

[[gnu::hot]] uint32_t GCache::chooseAllocationRange(const RequestRecord& r) {
    // Only the sixteen target groups have locks; an address of no group has none.
    const uint32_t g = setGroups.groupOf(r.address);
    EntryRange range = r.set;
    if (range.empty() || g >= allocation.groups.size()) return chooseVictim(range);
    const LockGroup& lock = allocation.groups[g];
    if ((allocation.reservedWayGroups >> g) & 1) {
        range.first += lock.reservedWays;
    } else if (((allocation.lockedRegionGroups >> g) & 1) && lock.regions) {
        const uint64_t a = r.address & kAddressMask;
        for (uint32_t k = 0; k < lock.regions && k < lock.base.size(); ++k)
            if ((a & lock.regionMask) == lock.base[k]) {
                const uint32_t e = r.set.first + lock.way[k];
                // The region's way is taken without a choice: the rotation does not move. A way
                // in use is still the one: the callers wait for it as for any chosen victim.
                if (lock.way[k] >= geometry_.ways || e > r.set.last) return kNoEntry;
                return e;
            }
        range.first += lock.reservedWays;
    }
    if (range.first > range.last || range.first < r.set.first) range = EntryRange{};
    return chooseVictim(range);
}

[[gnu::hot]] uint32_t GCache::chooseVictim(EntryRange set) {
    const uint32_t counter = allocation.callCounter++;
    if (set.empty()) return kNoEntry;
    // A set of one way has one choice, busy or idle, valid or not, if its way is allowed.
    if (set.first == set.last) return (allocation.wayMask & 1) ? set.first : kNoEntry;
    uint32_t idle[32], busy[32];
    uint32_t nIdle = 0, nBusy = 0;
    bool allAllowed = true, anyAllowed = false;
    const bool checking = hazards_.enabled();
    for (uint32_t e = set.first; e <= set.last; ++e) {
        uint32_t way = e - set.first;
        if (way < 32 && !((allocation.wayMask >> way) & 1)) {
            allAllowed = false;
            continue;
        }
        anyAllowed = true;
        if (checking && hazards_.isLineBusyAny(e)) {
            if (nBusy < 32) busy[nBusy++] = e;
            continue;
        }
        if (!(ram_.tagOf(e) & tag::Valid)) return e;
        if (nIdle < 32) idle[nIdle++] = e;
    }
    // One idle way needs no division.
    if (nIdle) return idle[nIdle == 1 ? 0 : counter % nIdle];
    if (!anyAllowed) return kNoEntry;
    if (!allAllowed) return nBusy ? busy[counter % nBusy] : kNoEntry;
    return set.first + counter % (set.last - set.first + 1);
}

[[gnu::hot]] bool GCache::freeVictim(uint32_t e, pv::Tx_Result& failure) {
    if (!(ram_.tagOf(e) & tag::Valid)) return true;
    if (onEviction) {
        evictReported(e);
        return true;
    }
    EvictRecord wb;
    if (!evictEntry(e, wb, false)) {
        // A system-domain line is not evicted as others are; a dirty one's data goes down first.
        const uint64_t t = ram_.tagOf(e);
        if ((t & tag::Valid) && (t & tag::Dirty) && tag::domain(t) == 3) {
            pv::Tx_Result res = writeBackSystemLine(e);
            if (!res.isOK()) {
                failure = res;
                return false;
            }
        }
        if (ram_.tagOf(e) & tag::Valid) releaseEntry(e);
        return true;
    }
    pv::Tx_Result res = writeLineDownstream(e, wb.operation, wb.attributes.attributeWord, wb.attributes);
    if (!res.isOK()) {
        // The victim keeps its data; the caller goes on without it.
        failure = res;
        return false;
    }
    releaseEntry(e);
    return true;
}

[[gnu::hot]] pv::Tx_Result GCache::issueDownstreamWithRegistration(uint32_t e, RequestRecord& r, ace_operation_t op,
                                                                uint8_t snoopFlags, uint8_t* status) {
    AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
    RequestRecord fill = r;
    fill.isRead = true;
    fill.operation = op;
    fill.attributes.attributeWord &= ~kExclusive;
    fill.address = line.start & kAddressMask;
    fill.metadataOp = nullptr;
    fill.data = ram_.dataOf(e);
    fill.beatStatus = status;
    fill.sizeCode = 3;
    fill.beats = geometry_.lineLength / 8;
    if (status) std::memset(status, 1, fill.beats);
    // Until the read lands the way is the fill's buffer in flight, which a debugger sees and line
    // writes meanwhile reach: it starts empty, not with the bytes of the line evicted from it.
    std::memset(ram_.dataOf(e), 0, geometry_.lineLength);
    std::memset(ram_.statusOf(e), 0, geometry_.lineLength);
    // The line's capability tags come with its bytes.
    fill.attributes.attributeWord |= pv::TransactionAttributes::HAS_METADATA;
    pv::MetaData::GetMetaDataOp tags(ram_.statusOf(e), false);
    pv::Tx_Result res = issueDownstreamRead(fill, &tags);
    if (!policy_.fillsAddNoLatency) r.belowLatency = fill.belowLatency;
    if (!res.isOK()) {
        if (ram_.tagOf(e) & tag::Valid) releaseEntry(e);
        clearFailedBeats(e, status, fill.beats);
        return res;
    }
    uint8_t d = fill.responseFlags;
    installLine(e, (d | snoopFlags) & RespPassDirty, !(d & RespIsShared), r);
    ++stats_.counts.lineFills;
    stats_.allocLinefill.fire(line.start, e, fillWordBelow(r, line, op), r.attributes.masterId);
    traceInstalledDirty(e);
    return res;
}

void GCache::clearFailedBeats(uint32_t e, const uint8_t* status, uint32_t beats) {
    // The entry still holds its victim's bytes where the fill brought none: a read completed
    // from the line must not hand out another line's data (or another world's).
    uint8_t* data = ram_.dataOf(e);
    uint8_t* tags = ram_.statusOf(e);
    for (uint32_t b = 0; b < beats; ++b) {
        if (status && status[b] == uint8_t(pv::Tx_Result::OK)) continue;
        std::memset(data + 8 * b, 0, 8);
        if (tags) tags[b / 2] = 0;
    }
}

uint32_t GCache::fillWordBelow(const RequestRecord& r, const AddrRange& line, ace_operation_t op) {
    uint32_t w = r.attributes.attributeWord & ~kExclusive;
    planDownstreamOperationE(portFor(line.start & kAddressMask), op, w);
    return w;
}

bool GCache::offerGrant(const RequestRecord& r, pv::TransactionRecord& rec, bool monitoredBefore,
                        bool readsOfMonitoredLines) {
    rec.readGrant = nullptr;
    rec.writeGrant = nullptr;
    rec.grantWindow = pv::Range{};
    if (!policy_.sized || !grantsAllowed() || r.port >= TagAndDataRam::kPorts) return false;
    const bool grantableOperation =
        r.isRead ? (r.operation == ReadNoSnoop || r.operation == ReadOnce || r.operation == Default ||
                    r.operation == DebugRead)
                 : (r.operation == WriteNoSnoop || r.operation == PseudoWriteOnce || r.operation == Default ||
                    r.operation == DebugWrite);
    if (!grantableOperation) return false;
    uint32_t e = ram_.findEntry(r.key, r.set);
    if (e == kNoEntry || e >= ram_.phantomStart) return false;
    const uint64_t t = ram_.tagOf(e);
    const bool monitored = (t & tag::WMon) || monitoredBefore;
    if (monitored && !(r.isRead && readsOfMonitoredLines)) return false;
    const bool writable = !monitored && (t & tag::Dirty) && (t & tag::Unique) && !readOnlyLines;
    if (!r.isRead && !writable) return false;
    AddrRange line = lineRangeOf(t, geometry_.lineMask);
    if (line.empty()) return false;
    // Every grant is recorded with its holder; in the system cache only a writer's is withdrawn
    // by the line's changes of state, a reader's goes when the line does.
    TagAndDataRam::EntryInfo& in = ram_.info(e);
    in.grantPending = true;
    if (writable || policy_.readGrantsWithdrawnByChanges) in.hasGrants = true;
    in.grantObservers[r.port] = this;
    ram_.tagRef(e) |= tag::Prefetched;
    if (r.isRead || !policy_.writeGrantsWriteOnly) rec.readGrant = ram_.dataOf(e);
    if (writable) rec.writeGrant = ram_.dataOf(e);
    rec.grantWindow = pv::Range{line.start & kAddressMask, line.end & kAddressMask};
    rec.refusedBothWays = false;
    return true;
}

pv::Tx_Result GCache::settleHitLine(RequestRecord& r, bool invalidate, bool writeBack) {
    uint32_t e = ram_.findEntry(r.key, r.set);
    if (e == kNoEntry) return pv::Tx_Result::OK;
    if (writeBack) return writeBackEntry(e, invalidate);
    if (invalidate) releaseEntry(e);
    return pv::Tx_Result::OK;
}

} // namespace cache

namespace cache {

GCache::DebugSelection GCache::selectDebugLine(const pv::PVCache_DebugFilter& l) const {
    DebugSelection s;
    const Geometry& geo = geometry_;
    const uint32_t total = ram_.entryCount();
    switch (l.kind) {
    case 0: {
        EntryRange set;
        const uint64_t key =
            decode((l.address & kAddressMask) | ((l.selector & 0xFF) ? kNonSecureBit : 0), set);
        s.index = ram_.findEntry(key, set);
        s.found = s.index != kNoEntry;
        if (!s.found) s.index = set.empty() ? 0 : set.first; // the set's first entry
        return s;
    }
    case 1: s.index = l.selector; break;
    case 2:
        if (l.selector >= geo.sets || l.way >= geo.ways) return s;
        s.index = l.selector * geo.ways + l.way;
        break;
    default: return s;
    }
    if (uint64_t(s.index) < uint64_t(total) + inFlight_.size())
        s.found = true;
    else
        s.index = kNoEntry;
    return s;
}

uint32_t GCache::locateDebugEntry(const pv::PVCache_DebugFilter& l, uint32_t* missed) const {
    switch (l.kind) {
    case 0: {
        uint64_t key = (l.address & kAddressMask) | ((l.selector & 0xFF) ? kNonSecureBit : 0);
        EntryRange set;
        key = decode(key, set);
        if (missed) *missed = set.empty() ? 0 : set.first;
        return ram_.findEntry(key, set);
    }
    case 1:
        return l.selector < ram_.entryCount() ? l.selector : kNoEntry;
    case 2:
        if (l.selector >= geometry_.sets || l.way >= geometry_.ways) return kNoEntry;
        return l.selector * geometry_.ways + l.way;
    default:
        return kNoEntry;
    }
}

namespace {
// Delivers the deferred records when the debug operation it guards ends.
struct DeferredFlush {
    trace_source_details::default_allocator& records;
    ~DeferredFlush() { records.flush(); }
};
} // namespace

bool GCache::readDebugEntry(const pv::PVCache_DebugFilter& l, pv::PVCache_DebugLine& out) {
    const DeferredFlush flush{deferred_}; // on every way out, a refusal's too
    out.valid = out.unique = out.dirty = out.iHittable = out.oHittable = out.nonSecure = false;
    out.busyAny = out.busyWriteBack = out.inFlight = out.statusValid = false;
    out.domain = 0;
    out.address = 0;
    out.actualLength = 0;
    out.set = out.way = 0xFFFFFFFFu;
    auto zero = [&] {
        if (out.data) std::memset(out.data, 0, out.length);
    };
    if (l.kind == 1 && l.selector >= ram_.phantomUsedEnd) {
        // Past the entries in use: the buffers of accesses still in flight, in list order.
        const inflight_transaction_buffer_modification_if* b = nullptr;
        uint32_t n = ram_.phantomUsedEnd;
        inFlight_.forEach([&](const inflight_transaction_buffer_modification_if& x) {
            if (n++ == l.selector) b = &x;
        });
        if (b) return readInFlightEntry(*b, l.selector, out);
    }
    uint32_t e = locateDebugEntry(l);
    if (e == kNoEntry) {
        // A miss names no entry, whatever set the address falls in.
        out.index = 0;
        zero();
        return false;
    }
    out.index = e;
    if (e < ram_.phantomStart) {
        out.set = e / geometry_.ways;
        out.way = e % geometry_.ways;
    }
    uint64_t t = ram_.tagOf(e);
    if (!(t & tag::Valid)) {
        zero();
        return true;
    }
    out.valid = true;
    out.unique = t & tag::Unique;
    out.dirty = t & tag::Dirty;
    out.iHittable = t & tag::IHittable;
    out.oHittable = t & tag::OHittable;
    out.domain = tag::domain(t);
    out.nonSecure = t & tag::NonSecure;
    out.address = t & 0x00fffffffffffff8ull;
    out.busyAny = hazards_.isLineBusy(e, Default);
    out.busyWriteBack = hazards_.isLineBusy(e, WriteBack);
    uint32_t have = geometry_.lineLength;
    if (out.length > have) {
        if (!out.allowShorter) {
            zero();
                return false;
        }
        out.actualLength = have;
    }
    uint32_t n = out.length < have ? out.length : have;
    if (out.data && n) std::memcpy(out.data, ram_.dataOf(e), n);
    if (out.status) {
        uint32_t granules = n / 16;
        if (granules > out.statusLength) granules = out.statusLength;
        std::memcpy(out.status, ram_.statusOf(e), granules);
        out.statusValid = true;
    }
    return true;
}

bool GCache::readInFlightEntry(const inflight_transaction_buffer_modification_if& b, uint32_t index, pv::PVCache_DebugLine& out, bool partGranules) {
    const DataSpan& s = b.span();
    out.index = index;
    out.inFlight = true;
    const uint64_t have = s.empty() ? 0 : (s.range.end & kAddressMask) - (s.range.start & kAddressMask) + 1;
    if (out.length > have && !out.allowShorter) {
        if (out.data) std::memset(out.data, 0, out.length);
        return false;
    }
    // Data on its way down is newer than memory: it reads as a dirty line.
    out.valid = out.dirty = !s.empty();
    out.nonSecure = (s.range.start & kNonSecureBit) != 0;
    out.address = s.empty() ? 0 : s.range.start & kAddressMask;
    const uint32_t n = uint32_t(out.length < have ? out.length : have);
    if (out.length > have) out.actualLength = uint32_t(have);
    // Only the data is written: bytes of a longer buffer stay as the caller left them.
    if (out.data && n) {
        if (s.data) std::memcpy(out.data, s.data, n);
        else std::memset(out.data, 0, n);
    }
    if (out.status && s.status) {
        uint32_t granules = partGranules ? (n + 15) / 16 : n / 16;
        if (granules > out.statusLength) granules = out.statusLength;
        std::memcpy(out.status, s.status, granules);
        out.statusValid = true;
    }
    return true;
}

// Every RAM entry, phantom entries included, may be written; the buffers of accesses in flight
// (the indices from the last phantom in use on) may not.
bool GCache::writeDebugEntry(const pv::PVCache_DebugFilter& l, const pv::PVCache_DebugLine& in) {
    const DeferredFlush flush{deferred_}; // on every way out, a refusal's too
    if (l.kind == 1 && l.selector >= ram_.phantomUsedEnd && l.selector - ram_.phantomUsedEnd < inFlight_.size())
        return false;
    uint32_t e = locateDebugEntry(l);
    if (e == kNoEntry) return false;
    if (!in.valid) {
        ram_.resolvePrefetched(e);
        ram_.tagRef(e) &= ~(tag::Valid | tag::RMon | tag::WMon | tag::Prefetched);
        ram_.refreshSignature(e);
        return true;
    }
    ram_.resolvePrefetched(e);
    uint64_t t = tag::Valid | (in.unique ? tag::Unique : 0) | (in.dirty ? tag::Dirty : 0) |
                 (in.address & 0x00fffffffffffff8ull) | (in.iHittable ? tag::IHittable : 0) |
                 (in.oHittable ? tag::OHittable : 0) | (uint64_t(in.domain & 3) << tag::DomainShift) |
                 (in.nonSecure ? tag::NonSecure : 0);
    ram_.pokeTag(e, t);
    uint32_t n = in.length < geometry_.lineLength ? in.length : geometry_.lineLength;
    if (in.data && n) std::memcpy(ram_.dataOf(e), in.data, n);
    if (in.status && in.statusValid) {
        // One metadata byte per 16 bytes of the line, however few data bytes came with it.
        uint32_t granules = geometry_.lineLength / 16;
        if (granules > in.statusLength) granules = in.statusLength;
        std::memcpy(ram_.statusOf(e), in.status, granules);
    }
    return true;
}

} // namespace cache

namespace cache {

namespace {
// A snoop as its access hook is shown it: the snooped bytes as beats of one byte, under the
// snoop's operation, world and domain.
struct SnoopAsAccess {
    pv::TransactionRecord record;
    pv::TransactionAttributes attributes;
    explicit SnoopAsAccess(const ACE::SnoopRequest& s) {
        record.aceOperation = s.operation;
        record.data = s.data;
        record.sizeCode = 0;
        record.beatCount = uint32_t((s.last & kAddressMask) - (s.first & kAddressMask) + 1);
        attributes.attributeWord =
            ((s.first & kNonSecureBit) ? uint32_t(pv::TransactionAttributes::NON_SECURE) : 0u) | uint32_t(s.domain & 3) << 8;
    }
};
bool isMaintenanceSnoop(ace_operation_t op) { return op == CleanShared || op == CleanInvalid || op == MakeInvalid; }
} // namespace

pv::Tx_Result GCache::copyLineToSnoop(uint32_t e, ACE::SnoopRequest& s) {
    if (!s.data || s.last < s.first) return pv::Tx_Result::OK;
    const DataSpan line{ram_.dataOf(e), ram_.statusOf(e), lineRangeOf(ram_.tagOf(e), geometry_.lineMask)};
    if (!s.dataHook) {
        copyOverlappingBytes(line.range.start & kAddressMask, line.data, geometry_.lineLength, s.first & kAddressMask,
                             s.data, (s.last & kAddressMask) - (s.first & kAddressMask) + 1);
        return pv::Tx_Result::OK;
    }
    SnoopAsAccess as(s);
    DataSpan span{s.data, nullptr, snoopRange(s), s.dataHook, &as.record, &as.attributes};
    const DataSpan part = clipDataSpan(span, line.range);
    return part.empty() ? pv::Tx_Result(pv::Tx_Result::OK) : copyLineIntoSpan(part, line, part.range.start);
}

bool GCache::snoopCoversLine(const ACE::SnoopRequest& s, uint64_t t) const {
    const AddrRange line = lineRangeOf(t, geometry_.lineMask);
    return s.first <= s.last && !line.empty() && s.first <= line.start && s.last >= line.end;
}

pv::Tx_Result GCache::writeBackBeforePartSnoop(uint32_t e) {
    if (tag::domain(ram_.tagOf(e)) == 3) return writeBackSystemLine(e);
    return writeBackEntry(e, false);
}

pv::Tx_Result GCache::copySnoopIntoLine(uint32_t e, ACE::SnoopRequest& s) {
    if (!s.data || s.last < s.first) return pv::Tx_Result::OK;
    const DataSpan line{ram_.dataOf(e), ram_.statusOf(e), lineRangeOf(ram_.tagOf(e), geometry_.lineMask)};
    if (!s.dataHook) {
        copyOverlappingBytes(s.first & kAddressMask, s.data, (s.last & kAddressMask) - (s.first & kAddressMask) + 1,
                             line.range.start & kAddressMask, line.data, geometry_.lineLength);
        return pv::Tx_Result::OK;
    }
    SnoopAsAccess as(s);
    DataSpan span{s.data, nullptr, snoopRange(s), s.dataHook, &as.record, &as.attributes};
    const DataSpan part = clipDataSpan(span, line.range);
    return part.empty() ? pv::Tx_Result(pv::Tx_Result::OK) : copySpanIntoLine(part, line, part.range.start, nullptr);
}

void GCache::fireSnoopAccessTrace(const ACE::SnoopRequest& s, uint32_t e) {
    const uint32_t op = s.operation;
    const bool write = (op >= WriteNoSnoop && op <= WriteClean) || op == DebugWrite;
    if (!write && op > CleanInvalid && op != DebugRead) return;
    const uint64_t t = ram_.tagOf(e);
    const AddrRange line = lineRangeOf(t, geometry_.lineMask);
    const bool wraps = line.empty();
    const uint64_t lineStart = wraps ? 1 : (line.start & kAddressMask);
    const bool ns = wraps || (t & tag::NonSecure);
    const uint64_t start = s.first & kAddressMask;
    uint64_t n = s.last < s.first ? 0 : (s.last & kAddressMask) - start + 1;
    const uint64_t offset = start - lineStart;
    if (wraps || start < lineStart || offset >= geometry_.lineLength) n = 0;
    else if (n > geometry_.lineLength - offset) n = geometry_.lineLength - offset;
    const uint8_t* bytes = ram_.dataOf(e) + (n ? offset : 0);
    if (write)
        stats_.entryAfterWrite.fire(e, lineStart, ns, op, start, Bytes2048{size_t(n), bytes});
    else
        stats_.entryAfterRead.fire(e, lineStart, ns, true, op, (t & tag::Unique) != 0, (t & tag::Dirty) != 0, start,
                                   Bytes2048{size_t(n), bytes});
}

void GCache::markInconsistent(uint32_t e) {
    if (e == kNoEntry) return;
    ram_.info(e).monitorFlags |= 1;
    // The line is watched from now on: direct access to it ends first.
    ram_.setWriteMonitoredB(e);
    stats_.mixedLine.fire(e, ram_.tagOf(e) & tag::LineMask);
    ++stats_.counts.mixedAttributeLines;
}

uint32_t GCache::findEntryForSnoop(const ACE::SnoopRequest& s, uint64_t& key) {
    EntryRange set;
    key = decode(s.first, set) | (uint64_t(s.domain & 3) << tag::DomainShift);
    uint32_t e = ram_.findEntryB(key, set);
    if (e == kNoEntry) return e;
    // The line held in both worlds, one copy dirty: warned as for a request from upstream.
    EntryRange otherSet;
    const uint32_t o = ram_.findEntry(decode(key ^ kNonSecureBit, otherSet), otherSet);
    if (o != kNoEntry && ((ram_.tagOf(e) | ram_.tagOf(o)) & tag::Dirty)) {
        ++stats_.counts.otherWorldDirtyHits;
        stats_.nsSDirtyHit.fire(key & tag::LineMask & kAddressMask, e, ram_.tagOf(e), o, ram_.tagOf(o));
    }
    uint32_t sd = s.domain & 3, d = tag::domain(ram_.tagOf(e));
    bool maintenance = isMaintenanceSnoop(policy_.snoopCheckByCause ? s.forOperation : s.operation);
    if (sd == 3 || (maintenance ? sd >= d : sd == d)) return e;
    markInconsistent(e);
    if (verbosity > 1) {
        // The description and the tag's printout are two printed messages.
        stats_.counts.verboseMessages += 2;
        std::cerr << name_ << "-entry" << e << ": Received a snoop request for ";
        printAddressRange(std::cerr, snoopRange(s)) << "\n"
            << "and we hit an existing entry in the cache but it was incompatible with\n"
            << "being the response to a snoop request:\n    ";
        printSnoopDomainConflict(std::cerr, ram_.tagOf(e), maintenance, sd);
    }
    if (maintenance) return e;
    if (verbosity > 1) {
        ++stats_.counts.verboseMessages;
        std::cerr << "\nWe are suppressing the hit in the cache, but a specific implementation\n"
                  << "may or may not do the same thing." << std::endl;
    }
    return kNoEntry;
}

pv::Tx_Result GCache::snoopRead(ACE::SnoopRequest& s, bool giveUpUnique) {
    uint64_t key = 0;
    uint32_t e = lookupForSnoop(s, key);
    if (e == kNoEntry) {
        ++stats_.counts.readSnoopMisses;
        bool shared = false;
        if (anyPort(snoopTargets)) {
            ACE::SnoopRequest up = s;
            // This snoop is the holders' cause, not what caused it below: their domain check is for it.
            up.forOperation = s.operation;
            up.requestingPort = 0xFFFFFFFFu; // asked from below: no upstream requester
            clearPortBit(up);
            snoopHoldersOfRange(up);
            s.sideWord = up.sideWord;
            // The holders' time, and the time taken to ask each, is this answer's too.
            s.latency = up.latency;
            uint8_t f = up.accumulatedFlags;
            s.responseWord = 0; // a read's answer carries no dirty line's attributes
            if (f & RespError) {
                s.response = f & 0x18;
                return pv::Tx_Result::ABORT;
            }
            if (f & RespDataTransfer) {
                ++stats_.counts.readSnoopsAnsweredUpstream;
                s.response = (f & 0x1C) | RespDataTransfer;
                return pv::Tx_Result::OK;
            }
            shared = f & RespIsShared;
            e = lookupForSnoop(s, key);
        }
        if (e == kNoEntry) {
            s.responseWord = 0;
            s.response = shared ? RespIsShared : 0;
            return pv::Tx_Result::OK;
        }
    }
    ++stats_.counts.readSnoopHits;
    bool unique = ram_.tagOf(e) & tag::Unique;
    if (giveUpUnique && unique) setUnique(e, false);
    const pv::Tx_Result copied = copyLineToSnoop(e, s);
    traceSnoopAccess(s, e);
    // A dirty line stays dirty here: the data goes up clean.
    s.responseWord = 0;
    s.response = unique ? 25 : 9;
    return copied;
}

// Two passes: the line stays while the holders above are asked, and after write-backs of it that
// are still on their way down have ended, the line is looked at again (a holder may have written
// it back into this cache meanwhile) and only then released.
pv::Tx_Result GCache::snoopCleanOrUnique(ACE::SnoopRequest& s) {
    const bool cleanShared = s.operation == CleanShared;
    pv::Tx_Result r = pv::Tx_Result::OK;
    bool pd = false, dt = false, unique = false;
    uint32_t word = 0;
    // What either pass found is counted on every way out: a dirty line, a clean one, or none.
    struct Outcome {
        stats_t::SnoopOutcomes& n;
        bool hit = false, dirty = false;
        ~Outcome() { ++(dirty ? n.hitDirty : hit ? n.hitClean : n.miss); }
    } outcome{s.operation == ReadUnique ? stats_.counts.snoopReadUnique
              : cleanShared             ? stats_.counts.snoopCleanShared
                                        : stats_.counts.snoopCleanInvalid};
    for (bool second = false;; second = true) {
        uint64_t key = 0;
        const uint32_t e = lookupForSnoop(s, key);
        unique = false;
        if (e != kNoEntry) {
            const uint64_t t = ram_.tagOf(e);
            unique = t & tag::Unique;
            outcome.hit = true;
            if (t & tag::Dirty) outcome.dirty = true;
            r = pv::Tx_Result::OK;
            // A copy the requester's hook refuses ends the snoop with the line as it was: a
            // dirty line cleaned or released without its bytes handed over would lose them.
            if (t & tag::Dirty) {
                r = copyLineToSnoop(e, s);
                if (!r.isOK()) return r;
                traceSnoopAccess(s, e);
                dt = true;
                if (snoopCoversLine(s, t)) {
                    markClean(e);
                    word = ram_.info(e).fillAttributes;
                    pd = true;
                } else {
                    // The requester takes only its part: the rest would be lost with the dirty
                    // bit, so the whole line goes below and the part is handed over clean.
                    r = writeBackBeforePartSnoop(e);
                    if (!r.isOK()) return r;
                }
            } else if (s.operation == ReadUnique && !dt) {
                r = copyLineToSnoop(e, s);
                if (!r.isOK()) return r;
                traceSnoopAccess(s, e);
                dt = true;
            }
            bool released = false;
            if (second && !cleanShared) {
                releaseEntry(e);
                released = true;
            }
            if (unique && (tag::domain(t) == 1 || tag::domain(t) == 2)) {
                // No copy can exist above a unique shareable line: no holder is asked.
                if (cleanShared) setUnique(e, false);
                else if (!released) releaseEntry(e);
                s.responseWord = word;
                s.response = uint8_t((cleanShared ? 24 : 16) | (pd ? 4 : 0) | (dt ? 1 : 0));
                return r;
            }
        }
        if (second) break;
        ACE::SnoopRequest up = s;
        up.requestingPort = 0xFFFFFFFFu; // asked from below: no upstream requester
        clearPortBit(up);
        // The holders fill the snoop's own buffer, which holds its range from its first byte: they
        // are asked for the part of that range within the line, never for the whole line, whose
        // start may lie before the buffer and whose end past it.
        const AddrRange line = lineRangeOf(key, geometry_.lineMask);
        if (s.last > line.end) up.last = line.end;
        up.response = up.accumulatedFlags = 0;
        up.responseWord = up.accumulatedWord = 0;
        up.forOperation = s.operation;
        // Dirty data already handed over is the requester's now: the holders' transfers bypass its
        // hook, and its tags were given with its bytes.
        if (pd) {
            up.dataHook = nullptr;
            up.getMetadata = up.setMetadata = nullptr;
        }
        {
            // What this cache placed in the answer stays visible to writes and debug reads meanwhile.
            dirty_or_clean_transaction_buffer_t placed;
            if (dt && s.data && s.first <= s.last) linkInflight(placed, 'T', s.data, snoopRange(s), pd);
            r = snoopHoldersOfRange(up);
            s.responseWord = up.accumulatedWord;
            s.response = up.response;
            if (up.response & RespPassDirty) pd = true;
            if (up.response & RespDataTransfer) dt = true;
            hazards_.waitForWriteBacksOver(snoopLineRange(geometry_.lineMask, s));
        }
    }
    if (word) s.responseWord = word;
    const uint8_t f = s.response;
    s.response = uint8_t(((f & RespPassDirty) || pd ? RespPassDirty : 0) | ((f & RespWasUnique) || unique ? RespWasUnique : 0) |
                         (cleanShared ? RespIsShared : 0) | ((f & RespDataTransfer) || dt ? RespDataTransfer : 0));
    return r;
}

pv::Tx_Result GCache::snoopMakeInvalid(ACE::SnoopRequest& s) {
    uint64_t key = 0;
    uint32_t e = lookupForSnoop(s, key);
    if (e != kNoEntry) {
        const uint64_t t = ram_.tagOf(e);
        // The requester replaces only the bytes it snoops: the rest of a dirty line goes below.
        if ((t & tag::Dirty) && !snoopCoversLine(s, t)) {
            const pv::Tx_Result w = writeBackBeforePartSnoop(e);
            if (!w.isOK()) return w;
        }
        if (ram_.tagOf(e) & tag::Dirty) markClean(e); // the dirty data is dropped
        releaseEntry(e);
    }
    uint8_t f = 0;
    if (anyPort(snoopTargets)) {
        AddrRange line = lineRangeOf(key, geometry_.lineMask);
        LineBufferPool buffer(buffers_, line.start);
        ACE::SnoopRequest up = s;
        up.data = buffer->data;
        up.dataHook = nullptr; // the bytes land in a buffer of this cache's, not the requester's
        // The holders are asked for the snoop's part of the line, so they too keep the rest.
        const bool part = s.first <= s.last && !line.empty() && (s.first > line.start || s.last < line.end);
        up.first = part && s.first > line.start ? s.first : line.start;
        up.last = part && s.last < line.end ? s.last : line.end;
        // This snoop is the holders' cause: as maintenance it removes their line whatever its domain.
        up.forOperation = MakeInvalid;
        up.requestingPort = 0xFFFFFFFFu; // asked from below: no upstream requester
        clearPortBit(up);
        snoopHoldersOfRange(up);
        f = up.accumulatedFlags;
    }
    s.responseWord = 0;
    s.response = f & RespWasUnique;
    return pv::Tx_Result::OK;
}

pv::Tx_Result GCache::snoopDebugRead(ACE::SnoopRequest& s) {
    // A debugger's look: no compatibility or alias check, nothing changes.
    EntryRange set;
    const uint64_t key = decode(s.first, set) | (uint64_t(s.domain & 3) << tag::DomainShift);
    uint32_t e = ram_.findEntry(key, set);
    if (e == kNoEntry) {
        bool shared = false;
        const uint32_t d = s.domain & 3;
        if ((d == 1 || d == 2) && anyPort(snoopTargets)) {
            ACE::SnoopRequest up = s;
            up.requestingPort = 0xFFFFFFFFu; // asked from below: no upstream requester
            clearPortBit(up);
            snoopHoldersDirect(up);
            s.sideWord = up.sideWord;
            const uint8_t f = up.accumulatedFlags;
            s.responseWord = 0;
            if (f & RespError) {
                s.response = f & 0x18;
                return pv::Tx_Result::ABORT;
            }
            if (f & RespDataTransfer) {
                ++stats_.counts.readSnoopsAnsweredUpstream;
                s.response = uint8_t((f & 0x1C) | RespDataTransfer);
                return pv::Tx_Result::OK;
            }
            shared = f & RespIsShared;
        }
        // Bytes on their way down are newer than what lies below them.
        const AddrRange range{s.first, s.last};
        bool full = false;
        if (s.data && !range.empty())
            inFlight_.forEach([&](const inflight_transaction_buffer_modification_if& b) {
                if (!b.outgoing()) return;
                const DataSpan clip = b.spanOver(range);
                if (clip.empty() || !clip.data || !(clip.range == range)) return;
                std::memcpy(s.data, clip.data, size_t(range.end - range.start + 1));
                full = true;
            });
        s.responseWord = 0;
        if (full) {
            s.response = 9;
            return pv::Tx_Result::OK;
        }
        e = ram_.findEntry(key, set);
        if (e == kNoEntry) {
            s.response = shared ? RespIsShared : 0;
            return pv::Tx_Result::OK;
        }
    }
    const bool unique = ram_.tagOf(e) & tag::Unique;
    const pv::Tx_Result copied = copyLineToSnoop(e, s);
    traceSnoopAccess(s, e);
    s.responseWord = 0;
    s.response = unique ? 25 : 9;
    return copied;
}

pv::Tx_Result GCache::snoopDebugWrite(ACE::SnoopRequest& s) {
    EntryRange set;
    const uint64_t key = decode(s.first, set) | (uint64_t(s.domain & 3) << tag::DomainShift);
    const AddrRange range{s.first, s.last};
    const uint64_t from = s.first & kAddressMask, n = range.empty() ? 0 : range.end - range.start + 1;
    const uint32_t e = ram_.findEntry(key, set);
    const bool hit = e != kNoEntry && s.data && n;
    // The requester's hook is asked at the line before any copy takes the bytes: a write it
    // refuses changes nothing.
    if (hit && s.dataHook) {
        if (ram_.tagOf(e) & tag::Prefetched) ram_.resolvePrefetched(e);
        const pv::Tx_Result took = copySnoopIntoLine(e, s);
        if (!took.isOK()) return took;
    }
    // Every buffer in flight over the bytes takes them: a fill lands them, a write-back carries them.
    debugWriteInFlight(range, s.data);
    if (hit) {
        auto writeInto = [&](uint32_t x) {
            if (ram_.tagOf(x) & tag::Prefetched) ram_.resolvePrefetched(x);
            copyOverlappingBytes(from, s.data, n, lineRangeOf(ram_.tagOf(x), geometry_.lineMask).start & kAddressMask,
                                 ram_.dataOf(x), geometry_.lineLength);
        };
        // Phantom copies of a line held in a set are still being moved by some operation.
        if (e < ram_.phantomStart)
            for (uint32_t p = ram_.phantomStart; p < ram_.phantomUsedEnd; ++p)
                if (tag::matches(ram_.tagOf(p), key)) writeInto(p);
        if (!s.dataHook) writeInto(e);
        traceSnoopAccess(s, e);
        if (ram_.tagOf(e) & tag::Unique) {
            s.responseWord = 0;
            s.response = RespIsShared | RespWasUnique;
            return pv::Tx_Result::OK;
        }
    }
    const uint32_t d = s.domain & 3;
    if (d != 1 && d != 2) {
        // Outside the shareable domains nobody above holds the line: the bytes go below.
        if (!n) return pv::Tx_Result::WONTPREFETCH;
        if (!downstream_) return pv::Tx_Result::ABORT;
        pv::TransactionAttributes a;
        a.attributeWord = ((s.first & kNonSecureBit) ? uint32_t(pv::TransactionAttributes::NON_SECURE) : 0u) |
                          (d << 8) | uint32_t(pv::TransactionAttributes::DEBUG);
        DownstreamAnswer below;
        return downstream_->accessLine(portFor(s.first), false, a, DebugWrite, from, s.data, nullptr, uint32_t(n), 0,
                                       below, s.dataHook);
    }
    ACE::SnoopRequest up = s;
    up.requestingPort = 0xFFFFFFFFu; // asked from below: no upstream requester
    clearPortBit(up);
    snoopHoldersDirect(up);
    s.sideWord = up.sideWord;
    s.responseWord = 0;
    s.response = uint8_t((up.accumulatedFlags & RespWasUnique) | RespIsShared);
    return pv::Tx_Result::OK;
}

pv::Tx_Result GCache::serviceSnoop(ACE::SnoopRequest& s) {
    // The snoop's range as served: an end below the start is the single byte at the start, and
    // the end takes the start's world.
    const uint64_t sentFirst = s.first, sentLast = s.last;
    {
        const uint64_t length = s.last < s.first ? 0 : s.last - s.first;
        const uint64_t e = (s.first & ~kAddressMask) | ((s.first + length) & kAddressMask);
        if (e < s.first) {
            s.first = AddrRange{}.start;
            s.last = AddrRange{}.end;
        } else {
            s.last = e;
        }
    }
    pv::Tx_Result r = pv::Tx_Result::OK;
    {
        simple_hazard_checker::WindowScope window(hazards_, snoopLineRange(geometry_.lineMask, s),
                                                  s.operation);
        stats_t& n = stats_.counts;
        ++n.snoops;
        switch (s.operation) {
        case ReadOnce: ++n.snoopsReadOnce; r = snoopRead(s, false); break;
        case ReadClean: ++n.snoopsReadClean; r = snoopRead(s, true); break;
        case ReadShared: ++n.snoopsReadShared; r = snoopRead(s, true); break;
        case ReadNotSharedDirty: ++n.snoopsReadNotSharedDirty; r = snoopRead(s, true); break;
        case ReadUnique: ++n.snoopsReadUnique; r = snoopCleanOrInvalidate(s); break;
        case CleanShared: case CleanInvalid: r = snoopCleanOrInvalidate(s); break;
        case MakeInvalid: ++n.snoopsMakeInvalid; r = snoopMakeInvalid(s); break;
        case NoOperation: break;
        case DebugRead: r = snoopDebugRead(s); break;
        case DebugWrite: r = snoopDebugWrite(s); break;
        default: r = pv::Tx_Result::ABORT; break;
        }
    }
    s.first = sentFirst;
    s.last = sentLast;
    deferred_.flush();
    return r;
}

} // namespace cache
