// The cache of size zero: what its maintenance, make and unique-write requests do beyond the
// engine's shared handlers. Dirty data a snoop passes back is caught in a phantom entry and
// written down at once, with the attributes the eviction policy gives; the operation itself goes
// down unless the broadcast decision keeps it inside this cache's domain.
#include "cache/gcache.h"

#include <cstring>

namespace cache {

namespace {
using namespace ACE;

constexpr uint32_t kExclusive = 1u << 17, kCmo = 1u << 19;
constexpr uint32_t kClearsDomain = 0xFF7FFCFFu; // domain bits and bit 23

bool isMaintenance(ace_operation_t op) { return op == CleanShared || op == CleanInvalid || op == MakeInvalid; }

ACE::SnoopRequest zeroSnoopFor(ace_operation_t op, AddrRange line, uint8_t* data, const RequestRecord& from) {
    ACE::SnoopRequest s;
    s.operation = op;
    s.first = line.start;
    s.last = line.end;
    s.data = data;
    s.domain = static_cast<adomain_t>(from.domain());
    s.forOperation = from.operation;
    s.requestingPort = from.port;
    return s;
}

AddrRange lineOf(const Geometry& geometry, uint64_t key) {
    const uint64_t mask = geometry.lineMask;
    const uint64_t start = key & (kAddressMask | kNonSecureBit) & ~mask;
    return AddrRange{start, start | mask};
}
} // namespace

ACE::SnoopRequest debugSnoopOf(const RequestRecord& r, ace_operation_t op) {
    ACE::SnoopRequest s;
    const AddrRange range = r.range();
    s.operation = op;
    s.first = range.start;
    s.last = range.end;
    s.data = r.data;
    s.dataHook = r.snoopHook();
    s.domain = static_cast<adomain_t>(r.domain());
    s.forOperation = r.operation;
    s.requestingPort = r.port;
    return s;
}

// The operation below after the broadcast decision: unchanged, or through the map (bit 7 of an
// entry clears the domain and bit 23); NoOperation when nothing is to go down.
ace_operation_t GCache::planned(const RequestRecord& r, ace_operation_t op, uint32_t& word) {
    if (!broadcastDecision(portFor(r.address), op, word)) return op;
    const uint8_t m = operationMap(op);
    if (m & 0x80) word &= kClearsDomain;
    return ace_operation_t(m & 0x7F);
}

// After a snoop: the request's own operation goes down, or, kept inside this domain, the map
// entry of a ReadUnique or maintenance operation (NoOperation: nothing); any other kept
// operation is not sent.
bool GCache::planAfterSnoop(const RequestRecord& r, ace_operation_t& op, uint32_t& word) {
    if (!broadcastDecision(portFor(r.address), op, word)) return true;
    if (op != ReadUnique && !isMaintenance(op)) return false;
    const uint8_t m = operationMap(op);
    if ((m & 0x7F) == NoOperation) return false;
    if (m & 0x80) word &= kClearsDomain;
    op = ace_operation_t(m & 0x7F);
    return true;
}

pv::Tx_Result GCache::forwardAs(RequestRecord& r, ace_operation_t op, uint32_t word) {
    RequestRecord down = r;
    down.operation = op;
    down.attributes.attributeWord = word;
    pv::Tx_Result res = issueDownstreamG(down);
    r.responseFlags = down.responseFlags;
    r.inRange = down.inRange;
    r.belowLatency = down.belowLatency;
    return res;
}

pv::Tx_Result GCache::writeBackPassed(uint32_t e, ace_operation_t op, uint32_t word, const RequestRecord& r) {
    const ace_operation_t below = planned(r, op, word);
    pv::Tx_Result res = issueDownstreamE(e, below, word, r.attributes);
    if (!res.isOK()) {
        const uint64_t line = ram_.tagOf(e) & tag::LineMask;
        if (onImpreciseAbort) onImpreciseAbort(line, res);
    }
    return res;
}

// The attributes of a write-back of passed dirty data: no exclusive, debug, maintenance or
// locked bits, nothing above bit 25; maintenance write-backs per the eviction policy.
uint32_t GCache::writeBackWord(const RequestRecord& r, uint32_t snoopWord, bool maintenance) const {
    uint32_t w = r.attributes.attributeWord;
    if (maintenance) w = applySnoopMemoryType(policy_.snoopMemoryTypeMode, w, snoopWord);
    return w & 0x03E1FFFFu;
}

// MakeInvalid and MakeUnique.
pv::Tx_Result GCache::makeInvalidZero(RequestRecord& r) {
    r.key = lookupKeyForTransaction(r, r.set);
    const AddrRange line = lineOf(geometry_, r.key);
    const ace_operation_t op = r.operation;
    uint32_t w = r.attributes.attributeWord & ~kExclusive;
    if (op == MakeInvalid) w |= kCmo;
    if (r.shareable()) {
        LineBufferPool buffer(lineBuffers(), line.start);
        ACE::SnoopRequest s = zeroSnoopFor(MakeInvalid, line, buffer->data, r);
        if (clearPortBitB(s, r.port)) snoopHoldersOfRangeB(s);
        pv::Tx_Result res = pv::Tx_Result::OK;
        if (op == MakeInvalid || !(s.accumulatedFlags & RespWasUnique)) {
            // A make operation kept inside this domain is done here; one that went down
            // answers what the downstream answered.
            ace_operation_t below = op;
            if (planAfterSnoop(r, below, w)) {
                RequestRecord down;
                planFromUpstream(r, op, down, line); // the operation below is the broadcast plan's
                res = forwardAs(down, below, w);
            }
        }
        r.responseFlags = 0;
        return res;
    }
    const bool kept = broadcastDecision(portFor(r.address), op, w);
    const ace_operation_t below = planned(r, op, w);
    if ((kept && op == MakeUnique) || below == NoOperation) {
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    }
    return forwardAs(r, below, w);
}

// CleanShared; CleanInvalid and CleanUnique go the same way, snooping with CleanInvalid.
pv::Tx_Result GCache::cleanSharedZero(RequestRecord& r) {
    r.key = lookupKeyForTransaction(r, r.set);
    const AddrRange line = lineOf(geometry_, r.key);
    const ace_operation_t op = r.operation;
    const bool invalidate = op != CleanShared;
    bool shared = false;
    if (r.shareable()) {
        ACE::SnoopRequest probe;
        if (clearPortBitB(probe, r.port)) {
            PhantomEntry phantom(*this);
            const uint32_t e = phantom.entry();
            if (e == kNoEntry) return pv::Tx_Result::ABORT;
            ACE::SnoopRequest s = zeroSnoopFor(invalidate ? CleanInvalid : CleanShared, line, ram_.dataOf(e), r);
            // Passed dirty data goes down with the holder's capability tags.
            pv::MetaData::GetMetaDataOp tags(ram_.statusOf(e), false);
            s.dataHook = &tags;
            clearPortBitB(s, r.port);
            snoopHoldersOfRangeB(s);
            const uint8_t f = s.accumulatedFlags;
            if (f & RespPassDirty) {
                allocateWriteIntoEntry(e, r, true, op == CleanInvalid && (f & RespWasUnique));
                writeBackPassed(e, invalidate ? WriteBack : WriteClean,
                                writeBackWord(r, s.accumulatedWord, op != CleanUnique), r);
            }
            shared = f & RespIsShared;
            phantom.release();
        }
    }
    uint32_t w = r.attributes.attributeWord;
    if (op == CleanUnique) {
        if (broadcastDecision(portFor(r.address), op, w)) {
            r.responseFlags = 0;
            return pv::Tx_Result::OK;
        }
        return forwardAs(r, op, w);
    }
    const ace_operation_t below = planned(r, op, w);
    if (below == NoOperation) {
        r.responseFlags = (!invalidate && shared) ? RespIsShared : 0;
        return pv::Tx_Result::OK;
    }
    RequestRecord down = r;
    down.isRead = true;
    pv::Tx_Result res = forwardAs(down, below, w);
    r.responseFlags = down.responseFlags;
    if (!invalidate && r.shareable() && shared && res.isOK()) r.responseFlags |= RespIsShared;
    return res;
}

// PseudoWriteOnce, WriteUnique and WriteLineUnique.
pv::Tx_Result GCache::writeUniqueZero(RequestRecord& r) {
    r.key = lookupKeyForTransaction(r, r.set);
    const AddrRange line = lineOf(geometry_, r.key);
    const ace_operation_t op = r.operation;
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    if (memoryType(r) > 1) {
        const PhantomEntry phantom(*this);
        const uint32_t e = phantom.entry();
        if (e == kNoEntry) return pv::Tx_Result::ABORT;
        ACE::SnoopRequest s = zeroSnoopFor(CleanInvalid, line, ram_.dataOf(e), r);
        pv::MetaData::GetMetaDataOp tags(ram_.statusOf(e), false);
        s.dataHook = &tags;
        clearPortBitB(s, r.port);
        snoopHoldersOfRangeB(s);
        if (s.accumulatedFlags & RespPassDirty) {
            allocateWriteIntoEntry(e, r, true, (s.accumulatedFlags & RespWasUnique) != 0);
            uint32_t w = r.attributes.attributeWord;
            if (broadcastDecision(portFor(r.address), op, w)) {
                // Kept inside this domain: the write merges into the passed line (its tag
                // operation with it), which goes down whole as one write.
                const uint64_t offset = (r.address & geometry_.lineMask);
                const uint64_t n = r.bytes();
                pv::Tx_Result merge = pv::Tx_Result::ABORT;
                if (offset + n <= geometry_.lineLength && r.data)
                    merge = writeRequestIntoLineB(r, lineSpan(e), nullptr);
                pv::Tx_Result res = writeBackPassed(e, PseudoWriteOnce, writeBackWord(r, 0, false), r);
                r.responseFlags = 0;
                if (res.isOK() && !merge.isOK()) res = merge;
                if (r.beatStatus)
                    for (uint32_t b = 0; b < r.beats; ++b) r.beatStatus[b] = uint8_t(res.value());
                r.statusesSet = true;
                return res;
            }
            writeBackPassed(e, WriteBack, writeBackWord(r, 0, false), r);
        }
    }
    uint32_t w = r.attributes.attributeWord;
    const ace_operation_t below = planned(r, op, w);
    if (below == NoOperation) {
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    }
    return forwardAs(r, below, w);
}

// A debugger's write: every buffer in flight takes the bytes, those carrying a write down too;
// the line held here and its phantom copies; the other holders unless the line is Unique here;
// then memory.
pv::Tx_Result GCache::debugWriteZero(RequestRecord& r) {
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    r.key = lookupKeyForTransaction(r, r.set);
    const uint32_t e = ram_.findEntryC(r.key, r.set);
    debugWriteInFlight(r.range(), r.data);
    if (e != kNoEntry) {
        auto write = [&](uint32_t into) { copyWriteDataToLine(r, lineSpan(into)); };
        if (e < regularEntries()) {
            const uint64_t same = ram_.tagOf(e) & tag::LineMask;
            for (uint32_t p = regularEntries(); p < ram_.entryCount(); ++p) {
                const uint64_t t = ram_.tagOf(p);
                if ((t & tag::Valid) && (t & tag::LineMask) == same) write(p);
            }
        }
        const uint64_t before = ram_.tagOf(e);
        if ((before & tag::WMon) && ram_.info(e).hasGrants) ram_.resolvePrefetchedD(e);
        // The line itself takes the bytes as any write does: the access's metadata operation is
        // asked over them first. What it answers is not the write's result: that is memory's.
        writeRequestIntoLineB(r, lineSpan(e), nullptr);
        if (r.record) {
            r.record->readGrant = nullptr;
            r.record->writeGrant = nullptr;
            r.record->grantWindow = pv::Range{};
        }
        traceWrite(r, e);
        if (before & tag::Unique) return debugPass(r);
    }
    if (r.shareable()) {
        // The holders are asked in the access's time.
        ACE::SnoopRequest s = debugSnoopOf(r, DebugWrite);
        s.accumulatedFlags = 0;
        s.latency = r.belowLatency;
        clearPortBitB(s, r.port);
        snoopHoldersDirect(s);
        r.belowLatency = s.latency;
    }
    return debugPass(r);
}

} // namespace cache
