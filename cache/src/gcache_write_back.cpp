#include "cache/gcache.h"

#include <cstring>
#include <iostream>

#include "cache/config_check.h"

namespace cache {

using namespace ACE;

pv::Tx_Result GCache::sizedWriteBack(Request& r) {
    EntryRange& set = r.set;
    uint32_t e = ram_.findEntry(r.key, set);
    if (e == kNoEntry) {
        e = chooseVictim(set);
        pv::Tx_Result failure = pv::Tx_Result::OK;
        // A victim that cannot be written back stays; the write-back passes downstream instead.
        if (e == kNoEntry || !freeVictim(e, failure) || r.bytes() < geometry_.lineLength) return forward(r);
        ram_.setEntry(e, true, false, r.key, r.attributes.attributeWord, r.attributes.masterId);
        stats_.allocWrite.fire(r.tagged(), e, r.attributes.attributeWord);
    } else if ((ram_.tagOf(e) & (tag::Unique | tag::Dirty)) && !(ram_.info(e).monitorFlags & 1)) {
        // Another cache claims to own what this one holds Unique or Dirty: described once per line.
        if (verbosity > 1) {
            std::cerr << name_ << "-entry" << e << " ";
            printAddressRange(std::cerr, r.range()) << ": A WriteClean/WriteBack was received from upstream port"
                                                    << r.port << " but hit in the cache as:-\n    ";
            printTagEntry(std::cerr, ram_.tagOf(e))
                << "\nThis is incompatible with a WriteClean/WriteBack accessing this line.  The\n"
                << "entry must not be Dirty or Unique.  This means that the attributes for this\n"
                << "line must have been mixed in the past -- usually the shareability of the\n"
                << "location was mismatched.  Data corruption at this point is almost inevitable." << std::endl;
        }
        markInconsistent(e);
    }
    r.entry = e;
    AddrRange line = lineRangeOf(ram_.tagOf(e), geometry_.lineMask);
    copyOverlappingBytes(r.address, r.data, r.bytes(), line.start & kAddressMask, ram_.dataOf(e), geometry_.lineLength);
    if (!(ram_.tagOf(e) & tag::Dirty)) markDirty(e);
    r.responseFlags = 0;
    return pv::Tx_Result::OK;
}

} // namespace cache
