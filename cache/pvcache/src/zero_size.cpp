// The cache of size zero: what its maintenance, make and unique-write requests do beyond the
// engine's shared handlers. Dirty data a snoop passes back is caught in a phantom entry and
// written down at once, with the attributes the eviction policy gives; the operation itself goes
// down unless the broadcast decision keeps it inside this cache's domain.
#include "pvcache/pvcache.h"

#include <cstring>

namespace PVCache {

namespace {
using namespace ACE;

constexpr uint32_t kExclusive = 1u << 17, kCmo = 1u << 19;
constexpr uint32_t kClearsDomain = 0xFF7FFCFFu; // domain bits and bit 23

bool isMaintenance(ace_operation_t op) { return op == CleanShared || op == CleanInvalid || op == MakeInvalid; }

ACE::SnoopRequest snoopFor(ace_operation_t op, cache::AddrRange line, uint8_t* data, const cache::RequestRecord& from) {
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

cache::AddrRange lineOf(const cache::GCache& g, uint64_t key) {
    const uint64_t mask = g.geometry().lineMask;
    const uint64_t start = key & (cache::kAddressMask | cache::kNonSecureBit) & ~mask;
    return cache::AddrRange{start, start | mask};
}
} // namespace

// The operation below after the broadcast decision: unchanged, or through the map (bit 7 of an
// entry clears the domain and bit 23); NoOperation when nothing is to go down.
ace_operation_t ZeroAndNonZeroCache::planned(const cache::RequestRecord& r, ace_operation_t op, uint32_t& word) {
    if (!broadcastDecision(broadcast_, engine_->portFor(r.address), op, word)) return op;
    const uint8_t m = isMaintenance(op) ? broadcast_.maintenanceMap(op) : broadcast_.generalMap(op);
    if (m & 0x80) word &= kClearsDomain;
    return ace_operation_t(m & 0x7F);
}

// After a snoop: the request's own operation goes down, or, kept inside this domain, the map
// entry of a ReadUnique or maintenance operation (NoOperation: nothing); any other kept
// operation is not sent.
bool ZeroAndNonZeroCache::planAfterSnoop(const cache::RequestRecord& r, ace_operation_t& op, uint32_t& word) {
    if (!broadcastDecision(broadcast_, engine_->portFor(r.address), op, word)) return true;
    if (op != ReadUnique && !isMaintenance(op)) return false;
    const uint8_t m = isMaintenance(op) ? broadcast_.maintenanceMap(op) : broadcast_.generalMap(op);
    if ((m & 0x7F) == NoOperation) return false;
    if (m & 0x80) word &= kClearsDomain;
    op = ace_operation_t(m & 0x7F);
    return true;
}

pv::Tx_Result ZeroAndNonZeroCache::forwardAs(cache::RequestRecord& r, ace_operation_t op, uint32_t word) {
    cache::RequestRecord down = r;
    down.operation = op;
    down.attributes.attributeWord = word;
    pv::Tx_Result res = engine_->issueDownstream(down);
    r.responseFlags = down.responseFlags;
    r.inRange = down.inRange;
    r.belowLatency = down.belowLatency;
    return res;
}

pv::Tx_Result ZeroAndNonZeroCache::writeBackPassed(uint32_t e, ace_operation_t op, uint32_t word, const cache::RequestRecord& r) {
    cache::GCache& g = *engine_;
    const ace_operation_t below = planned(r, op, word);
    pv::Tx_Result res = g.writeLineDownstream(e, below, word, r.attributes);
    if (!res.isOK()) {
        const uint64_t line = g.ram().tagOf(e) & cache::tag::LineMask;
        recordImpreciseAbort(g.portFor(line), line, res);
    }
    return res;
}

// The attributes of a write-back of passed dirty data: no exclusive, debug, maintenance or
// locked bits, nothing above bit 25; maintenance write-backs per the eviction policy.
uint32_t ZeroAndNonZeroCache::writeBackWord(const cache::RequestRecord& r, uint32_t snoopWord, bool maintenance) const {
    uint32_t w = r.attributes.attributeWord;
    if (maintenance) w = cache::GCache::applySnoopMemoryType(cmoEvictionPolicy_, w, snoopWord);
    return w & 0x03E1FFFFu;
}

pv::Tx_Result ZeroAndNonZeroCache::dispatchZeroSize(cache::RequestRecord& r) {
    cache::GCache& g = *engine_;
    switch (r.operation) {
    case CleanShared: return cleanSharedZero(r);
    case CleanInvalid: case CleanUnique: return cleanInvalidZero(r);
    case MakeInvalid: case MakeUnique: return makeInvalidZero(r);
    case PseudoWriteOnce: case WriteUnique: case WriteLineUnique: return writeUniqueZero(r);
    // Without lines of its own the cache looks where a line cache does: buffers, phantoms, holders.
    case DebugWrite: return debugWriteZero(r);
    // Nothing here to evict or order, as in a cache with lines: answered at once.
    case Evict: case MemoryBarrier: case SynchronisationBarrier:
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    case WriteNoSnoop:
        if (!r.shareable()) return g.dispatch(r);
        r.operation = PseudoWriteOnce;
        return writeUniqueZero(r);
    default: return g.dispatch(r);
    }
}

// MakeInvalid and MakeUnique.
pv::Tx_Result ZeroAndNonZeroCache::makeInvalidZero(cache::RequestRecord& r) {
    cache::GCache& g = *engine_;
    r.key = g.lookupKey(r, r.set);
    const cache::AddrRange line = lineOf(g, r.key);
    const ace_operation_t op = r.operation;
    uint32_t w = r.attributes.attributeWord & ~kExclusive;
    if (op == MakeInvalid) w |= kCmo;
    if (r.shareable()) {
        cache::LineBufferPool buffer(g.lineBuffers(), line.start);
        ACE::SnoopRequest s = snoopFor(MakeInvalid, line, buffer->data, r);
        if (g.clearPortBit(s)) g.snoopHoldersOfRange(s);
        pv::Tx_Result res = pv::Tx_Result::OK;
        if (op == MakeInvalid || !(s.accumulatedFlags & RespWasUnique)) {
            // A make operation kept inside this domain is done here; one that went down
            // answers what the downstream answered.
            ace_operation_t below = op;
            if (planAfterSnoop(r, below, w)) {
                cache::RequestRecord down = g.fillDownstreamFromRequest(r, op, line);
                res = forwardAs(down, below, w);
            }
        }
        r.responseFlags = 0;
        return res;
    }
    const bool kept = broadcastDecision(broadcast_, g.portFor(r.address), op, w);
    const ace_operation_t below = planned(r, op, w);
    if ((kept && op == MakeUnique) || below == NoOperation) {
        r.responseFlags = 0;
        return pv::Tx_Result::OK;
    }
    return forwardAs(r, below, w);
}

// CleanShared; CleanInvalid and CleanUnique go the same way, snooping with CleanInvalid.
pv::Tx_Result ZeroAndNonZeroCache::cleanSharedZero(cache::RequestRecord& r) {
    cache::GCache& g = *engine_;
    r.key = g.lookupKey(r, r.set);
    const cache::AddrRange line = lineOf(g, r.key);
    const ace_operation_t op = r.operation;
    const bool invalidate = op != CleanShared;
    bool shared = false;
    if (r.shareable()) {
        ACE::SnoopRequest probe;
        probe.requestingPort = r.port;
        if (g.clearPortBit(probe)) {
            cache::GCache::PhantomEntry phantom(g);
            const uint32_t e = phantom.entry();
            if (e == cache::kNoEntry) return pv::Tx_Result::ABORT;
            ACE::SnoopRequest s = snoopFor(invalidate ? CleanInvalid : CleanShared, line, g.ram().dataOf(e), r);
            // Passed dirty data goes down with the holder's capability tags.
            pv::MetaData::GetMetaDataOp tags(g.ram().statusOf(e), false);
            s.dataHook = &tags;
            g.clearPortBit(s);
            g.snoopHoldersOfRange(s);
            const uint8_t f = s.accumulatedFlags;
            if (f & RespPassDirty) {
                g.allocateWriteIntoEntry(e, r, true, op == CleanInvalid && (f & RespWasUnique));
                writeBackPassed(e, invalidate ? WriteBack : WriteClean,
                                writeBackWord(r, s.accumulatedWord, op != CleanUnique), r);
            }
            shared = f & RespIsShared;
            phantom.release();
        }
    }
    uint32_t w = r.attributes.attributeWord;
    if (op == CleanUnique) {
        if (broadcastDecision(broadcast_, g.portFor(r.address), op, w)) {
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
    cache::RequestRecord down = r;
    down.isRead = true;
    pv::Tx_Result res = forwardAs(down, below, w);
    r.responseFlags = down.responseFlags;
    if (!invalidate && r.shareable() && shared && res.isOK()) r.responseFlags |= RespIsShared;
    return res;
}

pv::Tx_Result ZeroAndNonZeroCache::cleanInvalidZero(cache::RequestRecord& r) { return cleanSharedZero(r); }

// PseudoWriteOnce, WriteUnique and WriteLineUnique.
pv::Tx_Result ZeroAndNonZeroCache::writeUniqueZero(cache::RequestRecord& r) {
    cache::GCache& g = *engine_;
    r.key = g.lookupKey(r, r.set);
    const cache::AddrRange line = lineOf(g, r.key);
    const ace_operation_t op = r.operation;
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    if (g.memoryType(r) > 1) {
        const cache::GCache::PhantomEntry phantom(g);
        const uint32_t e = phantom.entry();
        if (e == cache::kNoEntry) return pv::Tx_Result::ABORT;
        ACE::SnoopRequest s = snoopFor(CleanInvalid, line, g.ram().dataOf(e), r);
        pv::MetaData::GetMetaDataOp tags(g.ram().statusOf(e), false);
        s.dataHook = &tags;
        g.clearPortBit(s);
        g.snoopHoldersOfRange(s);
        if (s.accumulatedFlags & RespPassDirty) {
            g.allocateWriteIntoEntry(e, r, true, (s.accumulatedFlags & RespWasUnique) != 0);
            uint32_t w = r.attributes.attributeWord;
            if (broadcastDecision(broadcast_, g.portFor(r.address), op, w)) {
                // Kept inside this domain: the write merges into the passed line (its tag
                // operation with it), which goes down whole as one write.
                const uint64_t offset = (r.address & g.geometry().lineMask);
                const uint64_t n = r.bytes();
                pv::Tx_Result merge = pv::Tx_Result::ABORT;
                if (offset + n <= g.geometry().lineLength && r.data) merge = g.writeRequestIntoLine(e, r, nullptr);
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

} // namespace PVCache
