#include "cache/gcache.h"

#include <cstring>

namespace cache {

using namespace ACE;

// A WriteBack (or WriteClean) from an upstream cache: into the line when it is here, into a new
// entry when it carries exactly one whole line that the policy allocates, else around the cache.
// One that meets a request being handled on its line goes around, so that the other request sees
// consistent data.
pv::Tx_Result GCache::handleWriteBack(RequestRecord& r) {
    const uint32_t master = r.attributes.masterId;
    auto around = [&] {
        stats_.writeMiss.fire(true, false, master, 0);
        ++stats_.counts.writeBacksPassedOn;
        // Sent on here, in the line's hazard transaction, below a non-coherent side as WriteNoSnoop.
        return issueDownstream(r);
    };
    uint32_t e = ram_.findEntry(r.key, r.set);
    bool allocated = false;
    if (e != kNoEntry) {
        if (hazards_.rangeOverlapsInflight(r.range())) return around();
        r.entry = e;
        checkWriteBackTarget(r);
        if (!(ram_.tagOf(e) & tag::Dirty)) markDirty(e);
        stats_.writeHit.fire(true, false, master, 0);
        ++stats_.counts.writeBackHits;
    } else {
        const AddrRange line = lineRangeOf(r.key, geometry_.lineMask);
        const AddrRange range = r.range();
        // Only a whole line of a write-allocating type allocates, and only in an allocating group.
        if (r.operation != WriteBack || range.empty() || !(range == line) || !writeAllocates(r)) return around();
        e = chooseAllocationRange(r);
        // A way another request is working on is not taken: its fill would land over this line.
        if (e == kNoEntry || (hazards_.enabled() && hazards_.isLineBusyAny(e))) return around();
        simple_hazard_checker::BusyMark claim(hazards_, e, r.operation);
        warnSecurityAlias(r, e);
        const bool overlapBefore = hazards_.rangeOverlapsInflight(range);
        pv::Tx_Result failure = pv::Tx_Result::OK;
        // A victim that cannot be written back stays; the write-back passes downstream instead.
        if (!freeVictim(e, failure)) return around();
        // The victim's write-back may have let another request in: look again.
        if (overlapBefore || hazards_.rangeOverlapsInflight(range)) return around();
        allocateWriteIntoEntry(e, r, true, false);
        allocated = true;
    }
    r.entry = e;
    AddrRange line = lineRangeOf(ram_.tagOf(e), geometry_.lineMask);
    const pv::Tx_Result res = writeRequestIntoLine(e, r, nullptr);
    if (ram_.tagOf(e) & tag::WMon) ram_.updateMonitorsAfterWrite(*this, r);
    if (anyInFlight()) updateInFlight(line, ram_.dataOf(e), ram_.dataOf(e));
    traceWrite(r, e);
    // A line allocated for the write-back shows its new bytes before the miss is told.
    if (allocated) {
        stats_.writeMiss.fire(true, false, master, 0);
        ++stats_.counts.writeBacksAllocated;
    }
    r.responseFlags = 0;
    return res;
}

pv::Tx_Result GCache::cleanEntryForMaintenance(uint32_t e, bool invalidate, uint32_t& downstreamPort) {
    downstreamPort = 0xFFFFFFFFu;
    deferred_.flush();
    const uint32_t op = invalidate ? CleanInvalid : CleanShared;
    while (hazards_.enabled() && hazards_.isLineBusyAnyB(e) && hazards_.recordRemovedSignal())
        hazards_.waitForFewerBusyEntries();
    const uint64_t t = ram_.tagOf(e);
    // Invalid and system-domain lines are neither written back nor dropped here.
    if (!(t & tag::Valid) || tag::domain(t) == 3) return pv::Tx_Result::OK;
    const bool dirty = t & tag::Dirty;
    if (!dirty && !invalidate) return pv::Tx_Result::OK;
    // The line is reported as leaving before its write and its release, as a victim is.
    if (invalidate && onMaintenanceEviction) onMaintenanceEviction(e, t, !dirty);
    simple_hazard_checker::BusyMark busy(hazards_, e, op);
    if (dirty) downstreamPort = portFor(t & tag::LineMask);
    return writeBackEntry(e, invalidate);
}

void GCache::cleanLineByAddress(uint64_t tagged, bool invalidate) {
    const uint32_t op = invalidate ? CleanInvalid : CleanShared;
    const uint64_t mask = geometry_.lineMask;
    simple_hazard_checker::QueueScope queue(hazards_, AddrRange{tagged & ~mask, tagged | mask}, op);
    deferred_.flush();
    uint32_t e = kNoEntry;
    for (;;) {
        e = findEntry(tagged & ~mask);
        if (e == kNoEntry || !hazards_.enabled() || !hazards_.isLineBusyAnyB(e) || !hazards_.recordRemovedSignal())
            break;
        hazards_.waitForFewerBusyEntries(); // the entry may change meanwhile: look again
    }
    if (e == kNoEntry) return;
    uint32_t port = 0;
    const pv::Tx_Result r = cleanEntryForMaintenance(e, invalidate, port);
    if (!r.isOK() && onImpreciseAbort) onImpreciseAbort(ram_.tagOf(e) & tag::LineMask, r);
}

uint8_t GCache::cleanLineBySetWay(uint32_t set, uint32_t way, bool nonSecure, bool invalidate) {
    if (set >= geometry_.sets || way >= geometry_.ways) return 0;
    const uint32_t e = set * geometry_.ways + way;
    while (hazards_.enabled() && hazards_.isLineBusyAnyB(e) && hazards_.recordRemovedSignal())
        hazards_.waitForFewerBusyEntries();
    const uint64_t t = ram_.tagOf(e);
    const bool valid = t & tag::Valid, dirty = t & tag::Dirty;
    if (!valid) return 'I';
    if (nonSecure && !(t & kNonSecureBit)) return dirty ? 'D' : 'C';
    uint32_t port = 0;
    const pv::Tx_Result r = cleanEntryForMaintenance(e, invalidate, port);
    if (!r.isOK() && onImpreciseAbort) onImpreciseAbort(ram_.tagOf(e) & tag::LineMask, r);
    // A failed write-back still shows 'x': the entry was dirty before the operation.
    if (!(ram_.tagOf(e) & tag::Valid)) return 'I';
    return dirty ? 'x' : 'X';
}

} // namespace cache
