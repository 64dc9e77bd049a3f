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

// A transaction in flight on the entry that conflicts with this operation settles first.
uint32_t GCache::settleInFlight(const Request& r, uint32_t e) {
    do {
        bool waited = false;
        hazards_.waitIfLineBusy(e, waited, r.operation);
        e = ram_.findEntry(r.key, r.set);
    } while (e != kNoEntry && hazards_.enabled() && hazards_.isLineBusy(e, r.operation));
    return e;
}

bool GCache::reportAttributeMismatch(Request& r, uint32_t e, uint64_t t) {
    const uint32_t w = r.attributes.attributeWord;
    if (!(w & kCmo)) {
        if (verbosity > 1) {
            std::cerr << name_ << "-entry" << e << ": Mismatch in transaction from upstream port" << r.port
                      << " and an existing entry in the cache:\n    ";
            printEntryTransactionMismatch(std::cerr, t, r.key) << std::endl;
            stats_.counts.printedMessages += 3;
        }
        markRequestInconsistent(r);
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
            ++stats_.counts.printedMessages;
        }
        markRequestInconsistent(r);
        return true;
    }
    return false;
}

} // namespace cache
