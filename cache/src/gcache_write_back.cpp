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
        return passThroughWriteBack(r);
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

} // namespace cache
