// Where each page of an upstream port goes (around the cache, into it, refused or ignored),
// and the entry of the accesses routed into it: line-sized parts, the in-reset refusal, dispatch
// to the engine or the pass-through when state is not modelled, latency annotation.
#include "pvcache/pvcache.h"

#include <iostream>

#include "cache/printers.h"

namespace PVCache {

namespace {
using namespace ACE;
constexpr uint32_t kExclusive = 1u << 17, kDebug = 1u << 18, kCmo = 1u << 19, kPromoted = 1u << 23;
constexpr uint32_t kRouteAbort = 0xFFFFFFFFu, kRouteIgnore = 0xFFFFFFFEu;

bool hasHint(uint32_t type) { return (type & 0xC) != 0; }
bool writeThrough(uint32_t type) { return hasHint(type) && !(type & 1); }
uint32_t squash(uint32_t w) { return (w & 0xFFFE1C00u) | 0x233u; }

struct Flush {
    cache::GCache& e;
    ~Flush() { e.deferred().flush(); }
};
} // namespace

uint32_t ZeroAndNonZeroCache::remapUpstreamPage(uint32_t port, pv::TransactionAttributes* attributes,
                                                uint64_t pageBase, bool isRead) {
    pv::TransactionAttributes none;
    return routeAccess(port, pageBase, attributes ? *attributes : none, isRead, nullptr);
}

uint32_t ZeroAndNonZeroCache::remap(uint32_t port, pv::RemapRequest& r) {
    pv::TransactionAttributes none;
    uint32_t d = routeAccess(port, r.address, r.attributes ? *r.attributes : none, r.isRead, &r);
    // A refusal while held in reset is not kept past the reset.
    if (inReset_ && d == kRouteAbort) {
        r.doNotCache = true;
        return d;
    }
    if (port < portDecisions_.size()) r.addCondition(portDecisions_[port].get());
    return d;
}

std::size_t ZeroAndNonZeroCache::routingDecisionCount() const {
    std::size_t n = 0;
    for (const std::unique_ptr<pv::RemapDecisionGroup>& g : portDecisions_) n += g->decisionCount();
    return n;
}

uint32_t ZeroAndNonZeroCache::routeAccess(uint32_t port, uint64_t address, pv::TransactionAttributes& a,
                                          bool isRead, pv::RemapRequest* request) {
    Flush flush{*engine_};
    if (configCheckPending_) {
        configCheckPending_ = false;
        if (configCheck_ && configCheck_->takeModellingChanged())
            pv::BusMapSingleton::instance().broadcast(pv::MapChanged, nullptr);
    }
    uint32_t& w = a.attributeWord;
    const bool cmo = w & kCmo;
    const uint32_t inner = w & 0xF, outer = (w >> 4) & 0xF;
    // No particular port (0xFFFFFFFF) reads bit 63 like any other index.
    if (((squashWT_ >> (port % 64)) & 1) && !cmo && writeThrough(inner) && writeThrough(outer))
        w = squash(w);
    if (cache::anyPort(squashType_) && cache::portBit(squashType_, w & 0xFF) && !cmo) w = squash(w);
    const bool treat = port == 0xFFFFFFFFu ? nonSharedAsShared_ != 0 : ((nonSharedAsShared_ >> (port % 64)) & 1);
    if (!treat) {
        w &= ~kPromoted;
    } else if (((w >> 8) & 3) == 0) {
        const uint32_t judged = switches_.innerCacheable ? (w & 0xF) : ((w >> 4) & 0xF);
        if (cmo || hasHint(judged)) w = (w & 0xFF7FFCFFu) | 0x800200u;
    }
    const uint32_t kind = a.serviceKind();
    if (kind != 0 && kind != 2) {
        w &= ~kPromoted;
        return kRouteAbort;
    }
    upstreamActive_ = true;
    if (inReset_ && !(w & kDebug)) {
        if (verbosity() >= 2) {
            std::cerr << getName() << ": received transactions from upstream whilst in reset.\n"
                      << "    The transaction have attributes " << a << " and were for the page ";
            cache::printTaggedAddress(std::cerr, (address & 0x00FFFFFFFFFFF000ull) |
                                                     (a.isNonSecure() ? cache::kNonSecureBit : 0));
            std::cerr << "\nThis is almost certainly an error in the way that resets are being used." << std::endl;
        }
        w &= ~kPromoted;
        return kRouteAbort;
    }
    const bool ns = a.isNonSecure();
    const uint64_t start = (address & 0x00FFFFFFFFFFF000ull) | (ns ? cache::kNonSecureBit : 0);
    cache::AddrRange page{start, start + 0xFFF};
    const uint32_t in = w & 0xF, out = (w >> 4) & 0xF, domain = (w >> 8) & 3;
    if (modelledFor(ns)) {
        // The page's cached lines were taken with other attributes: reported with each line.
        if (!cmo && !(!isRead && (w & 0xFF) == 0x66)) {
            engine_->checkPageAttributesOf(start, w);
        }
        if (kind == 2 && broadcast_.isNonCacheableAtThisLevel(w)) return 0;
        bool cacheable;
        if (engine_->policy().sized)
            cacheable = switches_.innerCacheable ? hasHint(in) : out >= 2;
        else
            cacheable = (switches_.innerCacheable ? hasHint(in) : (out & 2) != 0) && (domain == 1 || domain == 2);
        if (cacheable && (w & 0xFF) != 0x33) return 0;
        if (cmo) return 0;
        const uint32_t e = engine_->downstreamPortForRange(page).result;
        if (e == 0xFFFFFFFFu) return 0;
        return e + 1;
    }
    const auto c = engine_->downstreamPortForRange(page);
    // Without a configured range the router keeps no route of the page.
    if (c.emptyRange && request) request->doNotCache = true;
    const uint32_t e = c.result;
    if (e == 0xFFFFFFFFu) return 0;
    if (!modelled_ && enabled_[ns ? 1 : 0]) {
        const bool monitorCacheable =
            engine_->policy().sized ? ((engine_->policy().cacheableMask >> in) & 1) != 0 : (hasHint(in) && (in & 1));
        if (monitorCacheable) {
            const bool r = (w & kExclusive) && isRead;
            const bool bound = port < upstream_.size() && !upstream_[port]->aceSnoopRequest.isUnbound();
            if ((!bound || domain != 0) && ((trackerOn_ && r) || broadcastDecision(broadcast_, e, Default, w)) && request &&
                offMonitor_)
                offMonitor_->classifyAccess(*request);
            if (!trackerOn_ && r && bound && port <= 255) cache::setPortBit(snoopForward_, port, true);
            if (kind == 2) {
                if (broadcastDecision(broadcast_, e, Default, w) || broadcast_.isNonCacheableAtThisLevel(w)) return 0;
            }
        } else if (kind == 2 && broadcast_.isNonCacheableAtThisLevel(w)) {
            return 0;
        }
    }
    if (cmo) {
        if (broadcastDecision(broadcast_, e, CleanShared, w)) {
            const uint8_t m = broadcast_.maintenanceMap(CleanShared);
            if (m & 0x80) w &= 0xFF7FFCFFu;
            if ((m & 0x7F) == NoOperation) return kRouteIgnore;
        }
        return e + 1;
    }
    if ((hasHint(in) || hasHint(out)) && broadcastDecision(broadcast_, e, Default, w) && (broadcast_.generalMap(ReadOnce) & 0x80))
        w &= 0xFF7FFCFFu;
    return e + 1;
}

// --- the entry

pv::Tx_Result ZeroAndNonZeroCache::upstreamRead(uint32_t port, pv::ReadTransaction t) {
    if (t.getAttributes()->serviceKind() == pv::ServiceFarAtomic && t.record()->serviceRecord())
        return serveFarAtomic(port, t);
    return serve(port, t, true);
}
pv::Tx_Result ZeroAndNonZeroCache::upstreamWrite(uint32_t port, pv::WriteTransaction t) { return serve(port, t, false); }
// A debug access is one by its operation alone, not by the debug bit a master may set: the record
// says so to whoever reads it after, and a far atomic stays one (refused in reset).
pv::Tx_Result ZeroAndNonZeroCache::upstreamDebugRead(uint32_t port, pv::ReadTransaction t) {
    Flush flush{*engine_};
    t.record()->aceOperation = DebugRead;
    return read(port, t);
}
pv::Tx_Result ZeroAndNonZeroCache::upstreamDebugWrite(uint32_t port, pv::WriteTransaction t) {
    Flush flush{*engine_};
    t.record()->aceOperation = DebugWrite;
    return write(port, t);
}

pv::Tx_Result ZeroAndNonZeroCache::serve(uint32_t port, pv::TransactionBase& t, bool isRead) {
    Flush flush{*engine_};
    pv::TransactionRecord* rec = t.record();
    const pv::TransactionAttributes& a = *t.getAttributes();
    const ace_operation_t requested = rec->aceOperation;
    const uint32_t beatBytes = rec->beatBytes();
    const uint32_t done = rec->completedBeats < rec->beatCount ? rec->completedBeats : 0;
    const uint32_t beats = rec->beatCount - done;
    uint8_t* const data = rec->data;
    uint8_t* const status = rec->beatStatus ? rec->beatStatus + done : nullptr;
    const uint64_t address = t.getAddress();
    const uint64_t mask = engine_->geometry().lineMask;
    const uint64_t bytes = uint64_t(beats) * beatBytes;
    const bool spans = bytes && ((address & ~mask) != ((address + bytes - 1) & ~mask));
    // Handed back at the burst's first beat with every beat counted, as the bus steps a burst.
    auto finish = [&](pv::Tx_Result r) {
        if (rec->beatCount) {
            rec->completedBeats = rec->beatCount;
            if (rec->data) rec->data -= size_t(done) * beatBytes;
        }
        return r;
    };
    // Addresses have 56 bits: bytes at or past the top would be taken for bytes at 0.
    if (cache::runsPastAddressTop(address, bytes)) {
        if (verbosity() > 0) cache::printPastAddressTop(std::cerr, getHierarchicalName(), t);
        if (status)
            for (uint32_t b = 0; b < beats; ++b) status[b] = uint8_t(pv::Tx_Result::ABORT);
        return finish(pv::Tx_Result::ABORT);
    }
    // An exclusive access across a line cannot be monitored: every beat fails.
    if (spans && a.isExclusive()) {
        if (status)
            for (uint32_t b = 0; b < beats; ++b) status[b] = uint8_t(pv::Tx_Result::EXCLUSIVEABORT);
        return finish(pv::Tx_Result::EXCLUSIVEABORT);
    }
    // A beat that itself straddles two lines cannot be cut there: its bytes in the second line
    // would be dropped while the access answered success.
    if (spans) {
        if (const uint64_t boundary =
                cache::boundaryInsideABeat(address, address + bytes - 1, engine_->geometry().lineLength, beatBytes)) {
            if (verbosity() > 0) {
                std::cerr << getHierarchicalName() << ": a beat of " << beatBytes << " bytes crosses the line at ";
                cache::printTaggedAddress(std::cerr, boundary) << "; the access is refused:\n    ";
                pv::printTransactionSummary(std::cerr, t) << "\n";
            }
            if (status)
                for (uint32_t b = 0; b < beats; ++b) status[b] = uint8_t(pv::Tx_Result::ABORT);
            return finish(pv::Tx_Result::ABORT);
        }
    }
    // The access answers the highest code of its parts, whatever part met it first.
    pv::Tx_Result worst = pv::Tx_Result::Undefined;
    if (bytes == 0) {
        worst = serveLinePart(port, *rec, a, requested, isRead, address, 0, 0, data, status);
        return finish(worst);
    }
    // Parts end on beat boundaries, which are the line boundaries here.
    uint32_t first = 0;
    for (uint32_t b = 1; b <= beats; ++b) {
        const uint64_t lineOfFirst = (address + uint64_t(first) * beatBytes) & ~mask;
        if (b == beats || ((address + uint64_t(b) * beatBytes) & ~mask) != lineOfFirst) {
            pv::Tx_Result r = serveLinePart(port, *rec, a, requested, isRead, address + uint64_t(first) * beatBytes,
                                         first, b - first, data ? data + size_t(first) * beatBytes : nullptr,
                                         status ? status + first : nullptr);
            if (r.value() > worst.value()) worst = r;
            first = b;
        }
    }
    return finish(worst);
}

pv::Tx_Result ZeroAndNonZeroCache::serveLinePart(uint32_t port, pv::TransactionRecord& rec,
                                              const pv::TransactionAttributes& a, ace_operation_t requested,
                                              bool isRead, uint64_t address, uint32_t, uint32_t beats, uint8_t* data,
                                              uint8_t* status) {
    ace_operation_t op = ACE::adjustOperationForDomain(requested, a);
    if (inReset_ && op != DebugRead && op != DebugWrite) {
        if (verbosity() > 0) {
            std::cerr << cache::CacheDebugView::kViewerName << ": Received a downstream request whilst cache is held in reset.\n"
                      << "This implies that the upstream system is not in reset but we are.\n"
                      << "The request from upstream was:-\n    ";
            // The piece as the rest of the cache sees it: its start and its beats.
            const uint32_t whole = rec.beatCount;
            rec.beatCount = beats;
            pv::printTransactionSummary(std::cerr, address, rec, a) << "\n";
            rec.beatCount = whole;
        }
        if (status)
            for (uint32_t b = 0; b < beats; ++b) status[b] = uint8_t(pv::Tx_Result::ABORT);
        return pv::Tx_Result::ABORT;
    }
    cache::GCache& e = *engine_;
    cache::UpstreamRequest r;
    r.port = port;
    r.attributes = a;
    r.isRead = isRead;
    r.address = address & cache::kAddressMask;
    r.beats = beats;
    r.sizeCode = rec.sizeCode;
    r.data = data;
    r.beatStatus = status;
    r.metadataOp = rec.metadataOp;
    r.record = &rec;
    uint32_t& w = r.attributes.attributeWord;
    if (op == DebugRead || op == DebugWrite) w &= ~kExclusive;
    w = (w & ~(kExclusive | kDebug | kCmo)) | (w & kExclusive) |
        ((op == CleanShared || op == CleanInvalid || op == MakeInvalid) ? kCmo : 0) |
        ((op == DebugRead || op == DebugWrite) ? kDebug : 0);
    pv::Tx_Result res;
    if (modelledFor(a.isNonSecure())) {
        if (op == Default) op = isRead ? (r.shareable() ? ReadOnce : ReadNoSnoop) : (r.shareable() ? PseudoWriteOnce : WriteNoSnoop);
        r.operation = op;
        // An operation the cache does not know (the domain table reads it as its first row) is refused.
        if (op > DebugWrite || requested > DebugWrite) {
            if (status)
                for (uint32_t b = 0; b < beats; ++b) status[b] = uint8_t(pv::Tx_Result::ABORT);
            return pv::Tx_Result::ABORT;
        }
        // Debug accesses take no hazard turn: a debugger never waits behind an access in flight.
        if (op == DebugRead || op == DebugWrite) {
            res = !e.policy().sized ? dispatchZeroSize(r) : op == DebugRead ? debugReadHandler(r) : debugWriteHandler(r);
        } else if (!e.drawInStoreExclusiveCheck && !isRead && r.attributes.isExclusive() && beats &&
                   e.failThisStoreExclusive()) {
            res = pv::Tx_Result::EXCLUSIVEABORT; // picked by the failure sequence: as if the reservation were lost
        } else {
            cache::simple_hazard_checker::QueueScope queue(e.hazards(), cache::transactionLineRange(e.geometry().lineMask, r),
                                                           op);
            e.deferred().flush();
            if (op < Evict) e.lookupWithChecks(r); // reports contradictions; never fails the access
            const bool monitoredBefore = rec.wantsGrant && !isRead && !isZeroSize() && e.lineWriteMonitored(r);
            // Exclusive accesses must each be seen here (the reservation opens or is checked), so
            // they are given no direct access; the handler may clear the bit on the way.
            const bool exclusive = r.attributes.isExclusive();
            // A read's region is the read handler's to grant as it copies the line.
            if (rec.wantsGrant && isRead) {
                rec.readGrant = nullptr;
                rec.writeGrant = nullptr;
                rec.grantWindow = pv::Range{};
            }
            res = isZeroSize() ? dispatchZeroSize(r) : e.dispatch(r);
            if (rec.wantsGrant && exclusive) {
                rec.readGrant = nullptr;
                rec.writeGrant = nullptr;
                rec.grantWindow = pv::Range{};
            } else if (rec.wantsGrant && isRead) {
                if (beats == 0 && rec.readGrant) res = pv::Tx_Result::OK;
            } else if (rec.wantsGrant && (res.isOK() || beats == 0) && e.offerGrant(r, rec, monitoredBefore, true) &&
                       beats == 0) {
                res = pv::Tx_Result::OK;
            }
            // The requester of a CleanInvalid or CleanUnique keeps no copy here or above: whatever
            // the side below answered, no bit goes back.
            if (op == CleanInvalid || op == CleanUnique) r.responseFlags = 0;
        }
        rec.responseFlags = r.responseFlags;
        rec.accumulatedLatency += r.belowLatency;
        if (r.addedLatency) {
            rec.accumulatedLatency += r.addedLatency;
            (isRead ? rec.readLatency : rec.writeLatency) = r.latency;
        }
        // A master holding a region of the line keeps using it at the latency it was given: the
        // next change of a latency is to be told.
        if (annotateLatency(rec, op, uint64_t(beats) << (rec.sizeCode < 0 ? 0 : rec.sizeCode)) &&
            !latency_.notifyArmed && (rec.readGrant || rec.writeGrant))
            latency_.notifyArmed = true;
    } else {
        r.operation = op;
        res = isRead ? e.plainPass(r) : e.transactionPass(r);
        rec.responseFlags = r.responseFlags;
        rec.accumulatedLatency += r.belowLatency;
    }
    // A handler that wrote every beat's status itself (a read completed from a failed fill) keeps them.
    if (status && !r.statusesSet)
        for (uint32_t b = 0; b < beats; ++b) status[b] = uint8_t(res.value());
    return res;
}

bool ZeroAndNonZeroCache::annotateLatency(pv::TransactionRecord& rec, ace_operation_t op, uint64_t bytes) {
    using K = pv::CacheLatencyPort::LatencyKind;
    auto perAccess = [&](uint64_t access, uint64_t perByte, uint32_t width, uint64_t& perByteOut) {
        if (access) {
            if (width == 0) return false;
            rec.accumulatedLatency += access * ((bytes + width - 1) / width);
            perByteOut = access / width;
        } else {
            rec.accumulatedLatency += perByte * bytes;
            perByteOut = perByte;
        }
        return true;
    };
    if (op == CleanShared || op == CleanInvalid || op == MakeInvalid) {
        const uint64_t l = latency_.get(K::CacheMaintenanceLatency);
        rec.accumulatedLatency += l;
        rec.readLatency = l;
        return true;
    }
    if (op >= WriteNoSnoop && op <= WriteClean)
        return perAccess(latency_.get(K::WriteAccessLatency), latency_.get(K::WriteLatency), latency_.writeBusWidth,
                         rec.writeLatency);
    if (op <= ReadUnique)
        return perAccess(latency_.get(K::ReadAccessLatency), latency_.get(K::ReadLatency), latency_.readBusWidth,
                         rec.readLatency);
    return false;
}

} // namespace PVCache
