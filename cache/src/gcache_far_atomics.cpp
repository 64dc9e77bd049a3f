// Far atomics: performed on this cache's own copy of the line when it may hold it, else
// executed at the slave side (a read and a write of the target bytes, carrying their metadata)
// when the downstream side is not coherent, else handed on to the downstream master.
#include "cache/gcache.h"

#include <cstring>
#include <iostream>

#include "pv/metadata.h"

namespace cache {

using namespace ACE;

namespace {
constexpr uint32_t kNonCoherentWriteBits = 0x0361FCFFu; // domain, 17-20, 23 and 26-31 cleared
constexpr uint32_t kWriteBackBits = 0x03E1FFFFu;        // 17-20 and 26-31 cleared

bool crossesLine(const AddrRange& r, uint32_t lineMask) {
    return !r.empty() && (r.start & ~uint64_t(lineMask)) != (r.end & ~uint64_t(lineMask));
}

} // namespace

void GCache::traceAtomicSlaveAccess(const RequestRecord& r, bool readFailed, const uint8_t* stored) {
    const pv::FarAtomicRequest& fa = *r.atomic;
    if (fa.op == far_atomic::atomic_metadata_op) return;
    uint32_t result = pv::getTransactionResult(fa).isOK() ? 0 : readFailed ? 1 : 2;
    const size_t n = fa.byteSize <= 16 ? fa.byteSize : 16;
    const bool cas = fa.op == far_atomic::atomic_compare_and_swap;
    // A compare-and-swap's operands are the compare value, then the value swapped in.
    stats_.atomicSlave.fire(r.attributes.masterId, r.address, r.attributes.isNonSecure(), fa.op, result,
                            Bytes16{n, fa.operands + (cas ? n : 0)}, Bytes16{cas ? n : 0, fa.operands},
                            Bytes16{fa.priorValueValid ? n : 0, fa.priorValue}, Bytes16{stored ? n : 0, stored});
}

void GCache::traceEntryAfterFarAtomic(const RequestRecord& r) {
    static const uint8_t kNoPrior = 0xFA;
    const pv::FarAtomicRequest& fa = *r.atomic;
    if (fa.op == far_atomic::atomic_metadata_op || r.entry == kNoEntry) return;
    const uint64_t t = ram_.tagOf(r.entry);
    AddrRange line = lineRangeOf(t, geometry_.lineMask);
    uint64_t lineStart = line.start & kAddressMask;
    uint64_t offset = r.address > lineStart ? r.address - lineStart : 0;
    uint64_t n = r.bytes();
    if (offset >= geometry_.lineLength) return;
    if (n > geometry_.lineLength - offset) n = geometry_.lineLength - offset;
    const size_t k = fa.byteSize <= 16 ? fa.byteSize : 16;
    const bool cas = fa.op == far_atomic::atomic_compare_and_swap;
    const uint64_t begin = policy_.farAtomicTracedFromItsLine
                               ? transactionLineRange(geometry_.lineMask, r).start & kAddressMask
                               : r.address & kAddressMask;
    stats_.entryAfterFarAtomic.fire(r.attributes.masterId, r.entry, lineStart, (t & tag::NonSecure) != 0, begin,
                                    fa.op, fa.bigEndian,
                                    Bytes32{cas ? 2 * k : k, fa.operands},
                                    fa.priorValueValid ? Bytes16{k, fa.priorValue} : Bytes16{1, &kNoPrior},
                                    Bytes2048{size_t(n), ram_.dataOf(r.entry) + offset});
}

pv::Tx_Result GCache::applyFarAtomicToLine(RequestRecord& r, bool markDirtyOnChange) {
    const uint32_t e = r.entry;
    bool changed = false;
    const pv::Tx_Result res = completeWriteIntoLine(r, lineSpan(e), changed, r.range());
    if (changed && markDirtyOnChange && !(ram_.tagOf(e) & tag::Dirty)) markDirty(e);
    if (ram_.tagOf(e) & tag::WMon) ram_.clearMonitorsOnStore(*this, r);
    return res;
}

// The atomic on a line held here, by the line's memory type; an exclusive one passes the
// store-exclusive check first. Buffers in flight over the line see its new bytes.
pv::Tx_Result GCache::applyFarAtomicWriteBack(RequestRecord& r) {
    const bool exclusive = r.attributes.isExclusive();
    if (exclusive && !checkExclusiveStore(r)) return pv::Tx_Result::EXCLUSIVEABORT;
    const uint32_t e = r.entry;
    const pv::Tx_Result res = ram_.writeRequestIntoEntry(*this, r);
    traceEntryAfterFarAtomic(r);
    if (anyInFlight()) updateInFlight(lineRangeOf(ram_.tagOf(e), geometry_.lineMask), ram_.dataOf(e), ram_.dataOf(e));
    return exclusive && !res.isOK() ? pv::Tx_Result(pv::Tx_Result::EXCLUSIVEABORT) : res;
}

pv::Tx_Result GCache::applyFarAtomicWriteThrough(RequestRecord& r) {
    if (r.attributes.isExclusive() && !checkExclusiveStore(r)) return pv::Tx_Result::EXCLUSIVEABORT;
    const uint32_t e = r.entry;
    const pv::Tx_Result res = applyFarAtomicToLine(r, false);
    traceEntryAfterFarAtomic(r);
    if (anyInFlight()) updateInFlight(lineRangeOf(ram_.tagOf(e), geometry_.lineMask), ram_.dataOf(e), ram_.dataOf(e));
    return res;
}

void GCache::forwardFarAtomic(uint32_t port, pv::FarAtomicRequest& fa, const pv::TransactionAttributes& attributes,
                              uint64_t address, pv::MetaData::MetaDataOpInterface* metadataOp) {
    pv::TransactionAttributes a = attributes;
    a.attributeWord &= ~pv::TransactionAttributes::NON_ADDRESS_ROUTED;
    a.setServiceKind(pv::ServiceFarAtomic);
    downstream_->sendServiceRequest(port, 64, &fa, a, address, metadataOp);
}

void GCache::performFarAtomicDownstream(bool atSlave, RequestRecord& r, uint64_t address, uint32_t downstreamPort,
                                        InFlightList& inflight) {
    pv::FarAtomicRequest& fa = *r.atomic;
    const uint32_t port = downstreamPort;
    if (!downstream_) {
        pv::setTransactionResult(fa, pv::Tx_Result::ABORT);
        return;
    }
    if (!atSlave) {
        forwardFarAtomic(port, fa, r.attributes, address, r.metadataOp);
        return;
    }
    pv::TransactionAttributes a = r.attributes;
    a.attributeWord &= ~pv::TransactionAttributes::NON_ADDRESS_ROUTED;
    a.setServiceKind(0);
    a.attributeWord |= pv::TransactionAttributes::HAS_METADATA;
    const uint32_t n = fa.byteSize;
    if (n == 0 || n > 16) {
        traceAtomicSlaveAccess(r, false, nullptr);
        return;
    }
    const int32_t k = n >= 8 ? 3 : n >= 4 ? 2 : n >= 2 ? 1 : 0;
    const bool aligned = ((n & (n - 1)) == 0) && (address & ((uint64_t(1) << k) - 1)) == 0;
    const uint32_t beats = aligned ? n >> k : n;
    const int32_t sizeCode = aligned ? k : 0;
    uint8_t buffer[16] = {};
    uint8_t beatStatus[16] = {};
    uint8_t tagState = 0; // the capability-tag state of the target bytes
    AddrRange range{r.tagged(), r.tagged() + n - 1};
    if (range.empty()) range = AddrRange{};
    pv::MetaData::GetMetaDataOp get(&tagState, false);
    pv::Tx_Result res;
    {
        // Line writes meanwhile reach the bytes being read, which are listed with their tag state.
        raii_add_to_list_t incoming(inflight, range, buffer, &tagState);
        DownstreamAnswer below;
        res = downstream_->accessWithMetadata(port, true, a, Default, address, buffer, beatStatus, beats, sizeCode,
                                              below, &get);
        r.belowLatency += below.latency;
    }
    if (!res.isOK()) {
        pv::setTransactionResult(fa, res);
        traceAtomicSlaveAccess(r, true, buffer);
        return;
    }
    bool changed = false;
    completeWriteIntoLine(r, DataSpan{buffer, &tagState, range}, changed, range);
    const bool tagBits = (tagState & 0x50) != 0;
    if (!changed && !tagBits) {
        traceAtomicSlaveAccess(r, false, buffer);
        return;
    }
    raii_add_to_list_t outgoing(inflight, range, buffer, nullptr, true);
    pv::MetaData::SetMetaDataOp set(&tagState);
    DownstreamAnswer below;
    res = downstream_->accessWithMetadata(port, false, a, Default, address, buffer, beatStatus, beats, sizeCode,
                                          below, tagBits ? &set : nullptr);
    r.belowLatency += below.latency;
    if (!res.isOK()) pv::setTransactionResult(fa, res);
    traceAtomicSlaveAccess(r, false, buffer);
}

pv::Tx_Result GCache::farAtomicPassThrough(RequestRecord& r) {
    r.inRange = portFor(r.address & ~uint64_t(geometry_.lineMask)) == 1;
    ace_operation_t op = r.operation;
    bool atSlave = nonCoherentDownstream;
    if (nonCoherentDownstream) {
        op = WriteNoSnoop;
        r.attributes.attributeWord &= 0xFF7FFCFFu;
    } else if (downstream_) {
        atSlave = downstream_->farAtomicEndsHere(r.inRange ? 1 : 0, op, r.attributes.attributeWord);
    }
    simple_hazard_checker::TransactionScope scope(hazards_, transactionLineRange(geometry_.lineMask, r), op);
    deferred_.flush();
    if (refusedBelow(r)) return pv::Tx_Result::WONTPREFETCH;
    performFarAtomicDownstream(atSlave, r, r.address & kAddressMask, r.inRange ? 1 : 0, inFlight_);
    return pv::Tx_Result::WONTPREFETCH;
}

bool GCache::refusedBelow(RequestRecord& r) {
    if (!refusesFarAtomicBelow || !refusesFarAtomicBelow(r.attributes.attributeWord)) return false;
    r.atomic->serviceFound = true;
    pv::setTransactionResult(*r.atomic, pv::Tx_Result::ABORT);
    return true;
}

pv::Tx_Result GCache::farAtomicWriteThrough(RequestRecord& r) {
    r.inRange = portFor(r.address & ~uint64_t(geometry_.lineMask)) == 1;
    simple_hazard_checker::TransactionScope scope(hazards_, transactionLineRange(geometry_.lineMask, r),
                                                  r.operation);
    deferred_.flush();
    if (refusedBelow(r)) return pv::Tx_Result::WONTPREFETCH;
    performFarAtomicDownstream(true, r, r.address & kAddressMask, r.inRange ? 1 : 0, inFlight_);
    return pv::Tx_Result::WONTPREFETCH;
}

pv::Tx_Result GCache::handleFarAtomic(RequestRecord& r) {
    const AddrRange range = r.range();
    if (crossesLine(range, geometry_.lineMask)) {
        // Its bytes lie in two lines: both are cleaned out of the cache and the atomic runs at
        // the slave side, on memory alone.
        for (uint64_t at : {range.start, range.end}) {
            RequestRecord part = r;
            part.address = at & kAddressMask;
            part.beats = 1;
            EntryRange set;
            uint32_t e = ram_.findEntry(lookupKeyForTransaction(part, set), set);
            if (e != kNoEntry && !writeBackEntry(e, true, true).isOK()) {
                pv::setTransactionResult(*r.atomic, pv::Tx_Result::ABORT);
                return pv::Tx_Result::ABORT;
            }
        }
        return farAtomicWriteThrough(r);
    }
    if (r.operation == WriteNoSnoop) return policy_.sized ? farAtomicNonShareable(r) : farAtomicWriteThrough(r);
    const uint32_t b = r.attributes.attributeWord & 0xFF;
    const bool normalNonCacheable = (b & 0xEE) == 0x22;
    const bool coherent = ((b >> 4) >= 2 && !normalNonCacheable) || (policy_.sized && writeBackCacheable(r));
    return coherent ? farAtomicCoherent(r) : farAtomicPassThrough(r);
}

pv::Tx_Result GCache::farAtomicCoherent(RequestRecord& r) {
    // Without lines of its own the cache takes the holders' dirty copy into a phantom entry.
    if (!policy_.sized) return farAtomicWithoutLine(r);
    const bool exclusive = r.attributes.isExclusive();
    for (uint32_t pass = 0;; ++pass) {
        // Only the first pass finds what the lookup found; a later one marks what it finds in use.
        uint32_t e = kNoEntry;
        if (writeBackCacheable(r)) {
            e = pass == 0 && r.lookedUp ? r.entry : ram_.findEntry(r.key, r.set);
            if (e != kNoEntry && r.scope) r.scope->claim(e);
        }
        if (e == kNoEntry) {
            if (!writeBackCacheable(r)) return farAtomicWithoutLine(r);
            if (exclusive) return pv::Tx_Result::EXCLUSIVEABORT;
            if (!writeAllocates(r)) return farAtomicWithoutLine(r);
            // Taken as a coherent write takes its line: the holders give it up (a dirty copy with
            // its data), else memory fills it with ReadUnique.
            pv::Tx_Result res = allocateAndFill(r, ReadUnique, ReadUnique, true);
            if (res == pv::Tx_Result::Undefined) return farAtomicWithoutLine(r); // no way to take
            if (!res.isOK()) return res;
            if (!holdsLine(r)) return pv::Tx_Result::ABORT;
            e = r.entry;
            // A ReadUnique fill hands the line over to this cache alone.
            if (!(ram_.tagOf(e) & tag::Unique)) setUnique(e, true);
        } else if (!(ram_.tagOf(e) & tag::Unique)) {
            // A shared line is taken as a coherent write takes it; a change meanwhile (a dirty
            // copy merged from above too) is looked at again.
            r.entry = e;
            if (!takeOwnership(r, e, ram_.tagOf(e), true)) {
                // The line changed while the snoop or the claim was out: its entry is let go.
                if (r.scope) r.scope->drop();
                r.entry = kNoEntry;
                ++stats_.counts.ownershipRetries;
                continue;
            }
        }
        r.entry = e;
        if (writeThrough(r) && !(ram_.tagOf(e) & tag::Dirty)) {
            // Performed below too: memory and the clean line start from the same value.
            pv::Tx_Result r1 = applyFarAtomicWriteThrough(r);
            return r1.isOK() ? farAtomicWriteThrough(r) : r1;
        }
        return applyFarAtomicWriteBack(r);
    }
}

pv::Tx_Result GCache::farAtomicWithoutLine(RequestRecord& r) {
    if (memoryType(r) < 2) return farAtomicPassThrough(r);
    const uint32_t master = r.attributes.masterId;
    const bool traced = policy_.sized && writeBackCacheable(r);
    ACE::SnoopRequest probe;
    probe.requestingPort = r.port;
    if (!clearPortBit(probe)) {
        if (traced) stats_.writeMiss.fire(true, false, master, 0);
        return farAtomicPassThrough(r);
    }
    // Held by a scope: a holder or the side below that throws still gives the entry back.
    PhantomEntry phantom(*this);
    const uint32_t e = phantom.entry();
    if (e == kNoEntry) {
        pv::setTransactionResult(*r.atomic, pv::Tx_Result::ABORT);
        return pv::Tx_Result::ABORT;
    }
    const AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
    ACE::SnoopRequest s = snoopFor(CleanInvalid, r, line, ram_.dataOf(e));
    // Passed dirty data goes down with the holder's capability tags.
    pv::MetaData::GetMetaDataOp tags(ram_.statusOf(e), false);
    s.dataHook = &tags;
    clearPortBit(s);
    snoopHoldersOfRange(s);
    const uint8_t f = s.accumulatedFlags;
    if (traced) stats_.writeMiss.fire(true, false, master, 0);
    if (!(f & RespPassDirty)) {
        phantom.release();
        return farAtomicPassThrough(r);
    }
    // An upstream cache gave up its dirty copy: memory must get it before (or with) the atomic.
    if (policy_.sized) {
        installLine(e, true, (f & RespWasUnique) != 0, r);
        traceInstalledDirty(e);
    } else {
        allocateWriteIntoEntry(e, r, true, (f & RespWasUnique) != 0);
    }
    r.inRange = portFor(r.address) == 1;
    const uint32_t w = r.attributes.attributeWord;
    // Where the atomic's domain ends here, it is applied to the passed line, which goes below with it.
    ace_operation_t asked = r.operation;
    uint32_t askedWord = w;
    const bool endsHere = nonCoherentDownstream ||
                          (downstream_ && downstream_->farAtomicEndsHere(r.inRange ? 1 : 0, asked, askedWord));
    if (endsHere) {
        // Performed on the passed line alone: no line of this cache had the atomic applied.
        bool changed = false;
        pv::Tx_Result applied = completeWriteIntoLine(r, lineSpan(e), changed, r.range());
        pv::Tx_Result wb = nonCoherentDownstream
                               ? writeLineDownstream(e, WriteNoSnoop, w & kNonCoherentWriteBits, r.attributes)
                               : writeLineDownstream(e, PseudoWriteOnce, w & kWriteBackBits, r.attributes);
        phantom.release();
        if (!wb.isOK()) {
            pv::setTransactionResult(*r.atomic, wb);
            if (!nonCoherentDownstream && onImpreciseAbort) onImpreciseAbort(line.start, wb);
            return wb;
        }
        return applied.isOK() ? pv::Tx_Result(pv::Tx_Result::OK) : pv::Tx_Result(pv::Tx_Result::ABORT);
    }
    // The passed line's data would be lost with a failed write-back: it is reported.
    const pv::Tx_Result wb = writeLineDownstream(e, WriteBack, w & kWriteBackBits, r.attributes);
    if (!wb.isOK() && onImpreciseAbort) onImpreciseAbort(line.start, wb);
    phantom.release();
    return farAtomicPassThrough(r);
}

} // namespace cache
