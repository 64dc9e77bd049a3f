// The checks a lookup makes on the line it finds. A contradiction never fails the access: it
// is reported (from verbosity 2), the request and the entry are marked, and the request goes on.
#include <iostream>

#include "cache/config_check.h"
#include "cache/gcache.h"
#include "cache/printers.h"

namespace cache {

namespace {
constexpr uint32_t kCmo = 1u << 19;
} // namespace

[[gnu::hot]] uint32_t GCache::lookupWithAllChecks(RequestRecord& r) {
    const bool shared = worldsShareSets();
    EntryRange set;
    const uint64_t key = lookupKeyForTransaction(r, set);
    r.key = key;
    r.set = set;
    TagAndDataRam::Probe probe;
    uint32_t e = ram_.findEntry(key, set, probe);
    if (__builtin_expect(e != kNoEntry && hazards_.enabled(), 0) && hazards_.isLineBusy(e, r.operation)) {
        e = settleInFlight(r, e);
        ram_.findEntry(key, set, probe); // the same entry again, for the probe
    }
    r.entry = e;
    r.lookedUp = true;
    if (e == kNoEntry) return e;
    if (r.scope) r.scope->claim(e);
    const uint64_t t = ram_.tagOf(e);

    // Both worlds' copies of one physical line, one of them dirty: a warning trace only, made
    // here once for the request (the dispatch leaves it to this check). The plain decode puts
    // both copies in one set, so the probe that found this copy looked for the other.
    if (!(probe.otherAbsent && shared) && aliasCheckApplies(r)) {
        const uint32_t o = shared ? ram_.findOtherWorld(key, set, probe) : otherWorldEntry(r);
        if (o != kNoEntry) reportDirtyPair(r, e, o);
    }
    r.aliasChecked = true;

    // A line held with other attributes, or a maintenance operation narrower than its domain.
    if (__builtin_expect((t ^ key) & kAttributeMask, 0) && reportAttributeMismatch(r, e, t)) return e;
    // An entry once found inconsistent taints every request that hits it until it is dropped,
    // and each one is reported again (without a message).
    if ((t & tag::WMon) && (ram_.info(e).monitorFlags & 1)) {
        r.inconsistent = true;
        stats_.mixedLine.fire(e, t & tag::LineMask);
        ++stats_.counts.mixedAttributeLines;
    }
    return e;
}

// A transaction in flight on the entry that conflicts with this operation settles first. When
// nothing could wait (no scheduler: the holder is this very thread, further down its stack) the
// entry is taken as it stands.
uint32_t GCache::settleInFlight(const RequestRecord& r, uint32_t e) {
    for (;;) {
        bool waited = false;
        hazards_.waitIfLineBusy(e, waited, r.operation);
        e = ram_.findEntry(r.key, r.set);
        if (!waited || e == kNoEntry || !hazards_.enabled() || !hazards_.isLineBusy(e, r.operation)) return e;
    }
}

bool GCache::reportAttributeMismatch(RequestRecord& r, uint32_t e, uint64_t t) {
    const uint32_t w = r.attributes.attributeWord;
    if (!(w & kCmo)) {
        if (verbosity > 1) {
            std::cerr << name_ << "-entry" << e << ": Mismatch in transaction from upstream port" << r.port
                      << " and an existing entry in the cache:\n    ";
            printEntryTransactionMismatch(std::cerr, t, r.key) << std::endl;
            stats_.counts.verboseMessages += 3;
        }
        markInconsistent(r);
        return true;
    }
    const uint32_t domain = (w >> 8) & 3;
    if (domain < tag::domain(t)) {
        if (verbosity > 1) {
            std::cerr << name_ << "-entry" << e << ": Cache maintenance operation from upstream port" << r.port
                      << " has a shareability " << ACE::adomain_t(domain)
                      << " but hit an existing entry in the cache:\n        ";
            printTagEntry(std::cerr, t)
                << "\nthat has a larger shareability than the cache-maintenance operation.\n"
                << "This implies that the data may exist in places where this cache-maintenance\n"
                << "operation may not be able to touch.  This need not be an error if you can\n"
                << "guarantee that the data only exists in the caches this CMO will touch.\n"
                << std::endl;
            // Its header, the tag's line and four lines of text.
            stats_.counts.verboseMessages += policy_.countsEveryStatement ? 6 : 1;
        }
        markInconsistent(r);
        return true;
    }
    return false;
}

} // namespace cache
