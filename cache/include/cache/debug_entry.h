// Debug access to single cache entries: locating an entry by address, by index or by set and
// way, and reading or writing it as a record. Copies stay within the caller's buffer lengths.
#pragma once

#include <cstdint>

#include "mfw/deferred_allocator.h"
#include "mfw/port.h"

namespace pv {

// Which entry a debug-RAM line behaviour selects.
struct PVCache_DebugFilter {
    int32_t kind = 0;      // 0 by address, 1 by entry index, 2 by set and way
    uint32_t selector = 0; // kind 0: non-secure in its low byte; kind 1: the index; kind 2: the set
    uint32_t way = 0;
    uint64_t address = 0;
};

// One entry as the debug-RAM line behaviours read and write it.
struct PVCache_DebugLine {
    uint32_t index = 0;
    uint32_t set = 0xFFFFFFFFu, way = 0xFFFFFFFFu;
    bool valid = false, unique = false, dirty = false, iHittable = false, oHittable = false;
    uint32_t domain = 0;
    bool nonSecure = false;
    uint64_t address = 0;
    bool busyAny = false, busyWriteBack = false, inFlight = false;
    uint32_t length = 0;       // capacity of `data`
    uint8_t* data = nullptr;
    uint8_t* status = nullptr; // one byte per 16 data bytes, may be null
    uint32_t statusLength = 0; // capacity of `status`
    bool statusValid = false;
    uint32_t actualLength = 0;
    bool allowShorter = false;
};

} // namespace pv

namespace cache {
class GCache;
}

namespace pv {

struct PVCache_DebugConfig {
    uint32_t sets = 0;
    uint32_t ways = 0;
    uint32_t lineLength = 0;
    // sets x ways + the phantom entries + the in-flight buffers at the time of the call
    uint32_t entries = 0;
};

// The debug-RAM port. Entries are numbered: RAM entries, phantom entries, then the buffers of
// accesses in flight from the entries-in-use mark on (valid until the simulation advances).
class PVCache_DebugRamPort : public mfw::Port {
public:
    enum Attribute : uint32_t { AllEntries = 0, RamEntries = 1, InflightEntries = 2 };
    PVCache_DebugRamPort();
    mfw::SlaveConnector<void(PVCache_DebugConfig&)> getConfig;
    mfw::SlaveConnector<bool(const pv::PVCache_DebugFilter&, pv::PVCache_DebugLine&)> peekLine;
    mfw::SlaveConnector<bool(const pv::PVCache_DebugFilter&, const pv::PVCache_DebugLine&)> pokeLine;
    mfw::SlaveConnector<mfw_deferred_actions::deferred_actions_t*()> getDeferredActions;
    mfw::SlaveConnector<uint64_t(Attribute, uint32_t)> getAttribute; // other values answer 0
};

// Binds the port's getConfig, getAttribute and getDeferredActions to what the engine keeps; the
// line behaviours are each cache's own.
void bindDebugRamQueries(PVCache_DebugRamPort& port, cache::GCache& engine);

} // namespace pv
