// Engine steps whose details the general cache component chooses differently from the system
// cache: the memory types of written-out snooped data.
#include "cache/gcache.h"

namespace cache {

uint32_t GCache::cmoWriteOutWord(const Request& r, const ACE::SnoopRequest& s) const {
    const bool maintenance = r.operation == ACE::CleanShared || r.operation == ACE::CleanInvalid;
    uint32_t w;
    if (cmoEvictionPolicy < 0) {
        w = (s.accumulatedWord ? s.accumulatedWord : r.attributes.attributeWord) | 0xFF;
    } else if (!maintenance) {
        w = r.attributes.attributeWord;
    } else if (cmoEvictionPolicy == 1) {
        w = s.accumulatedWord;
    } else {
        w = (r.attributes.attributeWord & ~0xFFu) | (cmoEvictionPolicy == 2 ? 0xFFu : 0x66u);
    }
    return w & 0x03E1FFFFu & ~(1u << 19); // no maintenance bit
}

} // namespace cache
