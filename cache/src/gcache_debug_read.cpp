// Debug reads: the newest value of every byte without changing anything. The line when this
// cache holds it, else an upstream copy, else memory corrected by the bytes still travelling in
// the cache's in-flight buffers. They take no hazard turn, so they never wait.
#include "cache/gcache.h"

#include <cstring>
#include <vector>

namespace cache {

using namespace ACE;

pv::Tx_Result GCache::debugReadFromWhereItIs(RequestRecord& r, bool snoopsTakeTime) {
    const AddrRange range = r.range();
    const bool beats = r.bytes() != 0 && r.data;
    const bool sized = policy_.sized;
    // Bytes of buffers that cover part of the request, laid over the answer on every exit.
    std::vector<DeferredCopy> copies;
    auto finish = [&](pv::Tx_Result res) {
        flushDeferredCopies(copies);
        return res;
    };
    if (sized && writeBackCacheable(r)) {
        uint32_t e = ram_.findEntry(r.key, r.set);
        if (e != kNoEntry) {
            // Copied as any read from a line: its metadata operation is asked over the line's tags.
            const pv::Tx_Result res = readLineIntoRequest(e, r);
            traceRead(r, e, false);
            r.responseFlags = (ram_.tagOf(e) & tag::Unique) ? 25 : 9;
            return finish(res);
        }
    }
    if (!beats) return pv::Tx_Result::WONTPREFETCH;
    bool shared = false;
    if (r.shareable() && memoryType(r) > 1 && anyPort(snoopTargets)) {
        ACE::SnoopRequest s = snoopFor(DebugRead, r, range, r.data);
        if (clearPortBit(s)) {
            if (snoopsTakeTime) s.latency = r.belowLatency;
            snoopHoldersDirect(s);
            if (snoopsTakeTime) r.belowLatency = s.latency;
            const uint8_t f = s.accumulatedFlags;
            if (f & RespError) {
                r.responseFlags = f & (RespIsShared | RespWasUnique);
                return pv::Tx_Result::ABORT;
            }
            if (f & RespDataTransfer) {
                r.responseFlags = RespDataTransfer | (f & (RespPassDirty | RespIsShared | RespWasUnique));
                return pv::Tx_Result::OK;
            }
            shared = f & RespIsShared;
        }
    }
    // The line may be here under another memory type (or, without sets, in a phantom entry).
    if (!sized || !writeBackCacheable(r)) {
        uint32_t e = ram_.findEntry(r.key, r.set);
        if (e != kNoEntry) {
            const pv::Tx_Result res = readLineIntoRequest(e, r);
            traceRead(r, e, false);
            r.responseFlags = 9;
            return finish(res);
        }
    }
    bool served = false;
    inFlight().forEach([&](const inflight_transaction_buffer_modification_if& b) {
        // A buffer being filled holds nothing yet; the bytes on their way down are the newest.
        if (!b.outgoing() || range.empty()) return;
        const DataSpan clip = b.spanOver(range);
        if (clip.empty() || !clip.data) return;
        if (clip.range == range) {
            std::memcpy(r.data, clip.data, size_t(r.bytes()));
            served = true;
        } else {
            copies.push_back(DeferredCopy{range.start, range.end, r.data, clip.data, clip.status, clip.range.start,
                                          clip.range.end});
        }
    });
    if (served) {
        r.responseFlags = 9;
        return finish(pv::Tx_Result::OK);
    }
    if (!downstream_) return finish(pv::Tx_Result::ABORT);
    r.inRange = portFor(r.address) == 1;
    pv::TransactionAttributes a = r.attributes;
    if (r.shareable() && nonCoherentDownstream) a.attributeWord &= 0xFF7FFCFFu;
    DownstreamAnswer below;
    pv::Tx_Result res = downstream_->access(r.inRange ? 1 : 0, true, a, DebugRead, r.address, r.data, r.beatStatus,
                                            r.beats, r.sizeCode, below);
    // What memory answered comes back up, with IsShared when an upstream copy shares the line.
    r.responseFlags = below.responseFlags;
    if (res.isOK() && shared)
        r.responseFlags = policy_.sharedDebugReadAnswersIsSharedAlone ? uint8_t(RespIsShared)
                                                                      : uint8_t(r.responseFlags | RespIsShared);
    return finish(res);
}

pv::Tx_Result GCache::handleDebugWrite(RequestRecord& r) {
    if (r.bytes() == 0 || !r.data) return pv::Tx_Result::WONTPREFETCH;
    const AddrRange written = r.range();
    // Buffers in flight either way: a fill lands the new bytes, a write-back carries them down.
    debugWriteInFlight(written, r.data);
    auto writeInto = [&](uint32_t e) {
        if (ram_.tagOf(e) & tag::Prefetched) ram_.resolvePrefetched(e);
        copyWriteDataToLine(r, lineSpan(e));
    };
    const uint32_t e = ram_.findEntry(r.key, r.set);
    bool unique = false;
    if (e != kNoEntry) {
        // A line held in a set may have copies in phantom entries that an operation still moves.
        if (e < ram_.phantomStart)
            for (uint32_t p = ram_.phantomStart; p < ram_.phantomUsedEnd; ++p)
                if (tag::matches(ram_.tagOf(p), r.key)) writeInto(p);
        writeInto(e);
        traceWrite(r, e);
        unique = (ram_.tagOf(e) & tag::Unique) != 0;
    }
    if (!unique && r.shareable()) {
        ACE::SnoopRequest s = snoopFor(DebugWrite, r, written, r.data);
        if (clearPortBit(s)) snoopHoldersDirect(s);
    }
    return issueDownstream(r);
}

} // namespace cache
