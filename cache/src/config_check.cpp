#include "cache/config_check.h"

#include <ostream>

#include "cache/address_range.h"
#include "cache/tag_ram.h"
#include "mfw/singleton.h"

namespace pv {

VerifyCacheConfigSingleton* VerifyCacheConfigSingleton::attach() {
    // The bus map exists before its handler registers with it.
    BusMapSingleton::instance();
    return mfw::singletonObtain<VerifyCacheConfigSingleton>(kRegistryKey);
}

void VerifyCacheConfigSingleton::record(const Config& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Config& x : configs_)
        if (x.name == c.name) {
            x = c;
            return;
        }
    configs_.push_back(c);
}

void VerifyCacheConfigSingleton::forget(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = configs_.begin(); it != configs_.end(); ++it)
        if (it->name == name) {
            configs_.erase(it);
            return;
        }
}

bool VerifyCacheConfigSingleton::handleBusMapEvent(int kind, const char*) {
    if (kind != MapReady) return false;
    {
        // This check is the one a cache switching its modelling on asked for.
        std::lock_guard<std::mutex> lock(mutex_);
        modellingChanged_ = false;
    }
    // Only caches chained on a path are compared: two that share no path may differ.
    checkCacheChains();
    return true;
}

void VerifyCacheConfigSingleton::markModellingChanged() {
    std::lock_guard<std::mutex> lock(mutex_);
    modellingChanged_ = true;
}

bool VerifyCacheConfigSingleton::takeModellingChanged() {
    std::lock_guard<std::mutex> lock(mutex_);
    bool was = modellingChanged_;
    modellingChanged_ = false;
    return was;
}

} // namespace pv

namespace cache {

bool reportIncompatibleCacheConfiguration(const std::string& details) {
    pv::BusMapSingleton::instance().broadcast(pv::ErrorMessage,
                                              "Incompatible Cache Configuration\n" + details + "\n\n");
    return true;
}

const char* domainName(uint32_t d) {
    switch (d) {
    case 0: return "nsh";
    case 1: return "ish";
    case 2: return "osh";
    case 3: return "sys";
    default: return "<ERROR>";
    }
}

std::ostream& printTagEntry(std::ostream& os, uint64_t t) {
    if (!(t & tag::Valid)) return os << "<invalid>";
    os << ((t & tag::Unique) ? "U" : "u") << ((t & tag::Dirty) ? "D" : "d") << "-";
    printTaggedAddress(os, t & tag::LineMask) << "-" << domainName(tag::domain(t));
    if (t & tag::IHittable) os << "-iHittable";
    if (t & tag::OHittable) os << "-oHittable";
    if (t & tag::RMon) os << "-rmon";
    if (t & tag::WMon) os << "-wmon";
    if (t & tag::Prefetched) os << "-prefetched";
    return os;
}

void printSnoopIncompatibility(std::ostream& os, uint64_t t, bool forMaintenance, uint32_t snoopDomain) {
    os << "tag is ";
    printTagEntry(os, t) << " and is of shareability " << domainName(tag::domain(t)) << ", however we generated\n";
    if (forMaintenance) {
        os << "    a snoop request in response to a cache maintenance request that was marked as\n"
           << "    " << domainName(snoopDomain) << ".  A cache maintenance can validly work in a larger domain\n"
           << "    to the data it might hit, but it is perhaps indicative of an error if the cache\n"
           << "    maintenance operation is of a less shareable domain than some data that we hit.\n";
    } else {
        os << "    a snoop request in response to a request that was marked as\n"
           << "    " << domainName(snoopDomain) << ".  This implies that we have some mixed attributes\n"
           << "    and that the system _may_ exhibit data corruption.\n";
    }
}

} // namespace cache
