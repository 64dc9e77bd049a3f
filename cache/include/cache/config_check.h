// The process-wide check of cache configurations: every cache records its geometry with one
// shared singleton, which reports conflicts as bus-map error events.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pv/bus_node.h"

namespace pv {

class VerifyCacheConfigSingleton : public BusMapSingleton::Handler {
public:
    static constexpr const char* kRegistryKey = "N2pv26VerifyCacheConfigSingletonE";
    struct Config {
        std::string name;
        bool modelled = false;
        uint32_t sets = 0, ways = 0, lineLength = 0;
    };

    // The shared singleton, created and registered on first use.
    static VerifyCacheConfigSingleton* attach();

    void record(const Config& c);
    void forget(const std::string& name);
    bool handleBusMapEvent(int kind, const char* text) override;
    // Walks the bus map: every cache is compared with the nearest cache below it on each path
    // (pass-through caches of one set and one way are looked through); a disagreement on state
    // modelling or line length, and a loop, are reported. True when something was reported.
    bool checkCacheChains();

    // Set when a cache switches state modelling on; cleared by the next check, or read and
    // cleared by the routing, which then asks for that check.
    void markModellingChanged();
    bool takeModellingChanged();

    // Whether the last check of the map reported anything.
    bool errorReported() const { return error_; }

private:
    // Broadcasts the incompatibility and remembers that this check reported one.
    void report(const std::string& details);
    // The nearest cache below the link on its path, or null; the links being walked are visited_.
    const CacheBusNode* nearestCacheBelow(BusLink* link);

    BusMapSingleton& map_ = BusMapSingleton::instance();
    bool error_ = false;
    std::multiset<const BusLink*> visited_; // the links on the current search path
    bool modellingChanged_ = false;         // the check is due again
    mutable std::mutex mutex_;
    std::vector<Config> configs_;
};

} // namespace pv

namespace cache {

// Broadcasts bus-map event 4 with "Incompatible Cache Configuration\n", the details and "\n\n".
bool reportIncompatibleCacheConfiguration(const std::string& details);
// Why a snoop hit a line of another shareability: the tag, its domain and the snoop's domain.
void printSnoopIncompatibility(std::ostream& os, uint64_t tag, bool forMaintenance, uint32_t snoopDomain);
inline void printSnoopDomainConflict(std::ostream& os, uint64_t tag, bool forMaintenance, uint32_t snoopDomain) {
    printSnoopIncompatibility(os, tag, forMaintenance, snoopDomain);
}
// "U"/"u", "D"/"d", the tagged address, the domain and the set flags; "<invalid>".
std::ostream& printTagEntry(std::ostream& os, uint64_t tag);
const char* domainName(uint32_t domain);

} // namespace cache
