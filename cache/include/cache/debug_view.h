// The register view every cache shows a debugger on its debug interface: its contents as memory
// of each world ("<instance>.Cache contents-NS" and "-S", read-only), the group "INFO" that
// selects one entry and shows its set, way, tag state, address and data, and with the tracker one
// group "GLOBAL_MONITOR_<i>" per global monitor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pv/transaction_attributes.h"

namespace mfw {
class HUVEBase;
class SimulationContext;
}
namespace qzs {
class HUVEInterface;
}

namespace pv {
// What a cache's register view asks the cache: its geometry, its entries and its global monitors.
class debug_if {
public:
    virtual ~debug_if() = default;
    // Ways in the high 32 bits, sets in the low.
    virtual uint64_t getSetsAndWays() const = 0;
    virtual uint32_t getLineLength() const = 0;
    // Whether the cache has tag and data RAM (not so for a cache of size zero).
    virtual bool isCacheModelled() const = 0;
    // Sets x ways; phantom entries are not counted.
    virtual uint32_t getNumberOfEntries() const = 0;
    // 0xFFFFFFFF for a set or way out of range.
    virtual uint32_t setWayToEntry(uint32_t set, uint32_t way) const = 0;
    // The way in the high 32 bits, the set in the low.
    virtual uint64_t entryToSetWay(uint32_t entry) const = 0;
    virtual uint64_t getEntryTag(uint32_t entry) const = 0;
    virtual const uint8_t* getEntryView(uint32_t entry) const = 0;
    virtual bool isMonitorEntryExclusive(uint32_t i) const = 0;
    // Bit 63 the non-secure bit.
    virtual uint64_t getMonitorEntryAddress(uint32_t i) const = 0;
    virtual uint32_t getMonitorEntryMaster(uint32_t i) const = 0;
    virtual uint32_t getNumberOfMonitorEntries() const = 0;
    virtual bool isCacheStateModelledForDebug() const = 0;
    // A debugger's change of cache-state modelling; true when the state is as asked afterwards.
    virtual bool setCacheStateModelledForDebug(bool on) = 0;
};
// A memory viewer: the cache's contents read as memory (the fourth and fifth operations answer
// whether it reads and whether it writes).
class simple_memory_viewer_if {
public:
    virtual ~simple_memory_viewer_if() = default;
    virtual const char* viewerName() const = 0;
    virtual const char* viewerDescription() const = 0;
    virtual uint32_t viewerReadable() const { return 1; }
    virtual uint32_t viewerWritable() const { return 0; }
    virtual Tx_Result viewRead(uint64_t address, bool nonSecure, int32_t sizeCode, uint64_t count,
                               uint8_t* destination) = 0;
    virtual Tx_Result viewWrite(uint64_t, bool, int32_t, uint64_t, const uint8_t*) { return Tx_Result::ABORT; }
};
} // namespace pv

namespace cache {

class GCache;
class CacheModellingOffExclusiveMonitor;

// A cache's debug interface: the hand-written components' register-table interface under the
// cache's instance name, showing `targetName` and version "0.11.34"; every debug operation is
// the base's. The view below is declared on it.
std::unique_ptr<qzs::HUVEInterface> makeCacheDebugInterface(const std::string& instanceName,
                                                            mfw::SimulationContext* context, const char* targetName);

// What a cache's viewer and debug interface answer (the cache's own faces forward here).
class CacheDebugView {
public:
    // Global monitors come from the engine's own slots while `modelled` says so, else from `off`.
    CacheDebugView(const std::unique_ptr<GCache>& engine, const bool& modelled,
                   const std::unique_ptr<CacheModellingOffExclusiveMonitor>& off)
        : engine_(engine), modelled_(modelled), off_(off) {}

    // Declares the memory spaces as `viewer` names and allows them, then "INFO" (a cache with tag
    // and data RAM), then `monitors` monitor groups when `tracker` is on. Once, when the debug
    // interface is set up.
    void declare(qzs::HUVEInterface& h, const pv::simple_memory_viewer_if& viewer, bool tracker, uint32_t monitors);

    // 0 done, 1 unknown register, 2 unknown method, 3 entry out of range or not writable. Monitor
    // registers are numbered 5i .. 5i + 4 for monitor i.
    uint32_t readEntryRegister(int32_t id, uint64_t& value) const;
    uint32_t select(int32_t id, uint64_t value);
    uint32_t readMonitorRegister(int32_t id, uint64_t& value) const;
    // Global monitor `slot`: its state, tagged address (bit 63 non-secure) and master id.
    void monitorEntry(uint32_t slot, bool& held, uint64_t& address, uint32_t& master) const;

    // Bytes address .. address + (count << sizeCode) - 1 (one byte for sizeCode -1, none for a
    // zero length) from the cache's own copy of the line; ABORT when no line holds them all.
    pv::Tx_Result viewRead(uint64_t address, bool nonSecure, int32_t sizeCode, uint64_t count,
                           uint8_t* destination);
    static constexpr const char* kViewerName = "Cache contents";
    static constexpr const char* kViewerDescription = "Cache contents";
    const char* viewerName() const { return kViewerName; }
    const char* viewerDescription() const { return kViewerDescription; }

    uint64_t getSetsAndWays() const;
    uint32_t getLineLength() const;
    bool isCacheModelled() const;
    uint32_t getNumberOfEntries() const;
    uint32_t setWayToEntry(uint32_t set, uint32_t way) const;
    uint64_t entryToSetWay(uint32_t entry) const;
    uint64_t getEntryTag(uint32_t entry) const;
    const uint8_t* getEntryView(uint32_t entry) const;
    bool isMonitorEntryExclusive(uint32_t i) const;
    uint64_t getMonitorEntryAddress(uint32_t i) const;
    uint32_t getMonitorEntryMaster(uint32_t i) const;
    uint32_t getNumberOfMonitorEntries() const;
    bool isCacheStateModelledForDebug() const { return modelled_; }

private:
    const std::unique_ptr<GCache>& engine_;
    const bool& modelled_;
    const std::unique_ptr<CacheModellingOffExclusiveMonitor>& off_;
    uint64_t selection_ = 0, retIndex_ = 0, retTag_ = 0, retAddress_ = 0;
    std::vector<uint64_t> lineWords_;
    uint32_t lineLength_ = 0, monitors_ = 0;
};

} // namespace cache
