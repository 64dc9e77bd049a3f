// The checks a lookup makes on the line it finds. A contradiction never fails the access: it
// is reported (from verbosity 2), the request and the entry are marked, and the request goes on.
#include <iostream>

#include "cache/config_check.h"
#include "cache/gcache.h"
#include "cache/printers.h"

namespace cache {

namespace {
constexpr uint64_t kAttributeMask = 0x8FFFFFFFFFFFFFF8ull; // line, hittable hints, domain, world
constexpr uint32_t kCmo = 1u << 19;
} // namespace

uint32_t GCache::lookupWithChecks(Request& r) {
    r.key = lookupKey(r, r.set);
    uint32_t e = ram_.findEntry(r.key, r.set);
    // A transaction in flight on the entry that conflicts with this operation settles first.
    while (e != kNoEntry && hazards_.enabled() && hazards_.isLineBusy(e, r.operation)) {
        bool waited = false;
        hazards_.waitIfLineBusy(e, waited, r.operation);
        e = ram_.findEntry(r.key, r.set);
    }
    r.entry = e;
    if (e == kNoEntry) return e;
    if (r.scope) r.scope->claim(e);
    const uint64_t t = ram_.tagOf(e);

    // Both worlds' copies of one physical line, one of them dirty: a warning trace only, made
    // here once for the request (the dispatch leaves it to this check).
    reportDirtyAlias(r);
    r.aliasChecked = true;

    if ((t ^ r.key) & kAttributeMask) {
        const uint32_t w = r.attributes.attributeWord;
        if (!(w & kCmo)) {
            if (verbosity > 1) {
                std::cerr << name_ << "-entry" << e << ": Mismatch in transaction from upstream port" << r.port
                          << " and an existing entry in the cache:\n    ";
                printEntryTransactionMismatch(std::cerr, t, r.key) << std::endl;
                stats_.counts.printedMessages += 3;
            }
            markRequestInconsistent(r);
            return e;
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
                ++stats_.counts.printedMessages;
            }
            markRequestInconsistent(r);
            return e;
        }
    }
    // An entry once found inconsistent taints every request that hits it until it is dropped.
    if ((t & tag::WMon) && (ram_.info(e).monitorFlags & 1)) r.inconsistent = true;
    return e;
}

} // namespace cache
