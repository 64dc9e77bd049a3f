#include "cache/cache_base.h"

#include <iostream>

namespace pv {

std::ostream& CacheBase::verboseStream() { return std::cerr; }
std::ostream& CacheBase::errorStream() { return std::cerr; }

} // namespace pv
