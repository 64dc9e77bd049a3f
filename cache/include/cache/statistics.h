// What the engine counts and the seventeen trace sources of its statistics object, in their
// registration order. Five of them forbid direct-access grants while subscribed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mfw/activation_flag.h"
#include "mfw/trace_source.h"

namespace mfw {
class ComponentTrace;
}

namespace cache {

struct stats_t {
    uint32_t perOperation[24] = {};
    uint32_t snoops = 0;
    uint32_t readsAnsweredUpstream = 0;
    uint32_t readUniqueFromUniqueCopy = 0, readUniquePassedDirty = 0, readUniquePassedClean = 0,
             readUniqueFetched = 0;
    // ReadUnique hits: on a Unique line, a dirty one, a clean one passed dirty upstream, a clean one.
    uint32_t readUniqueHitUnique = 0, readUniqueHitDirty = 0, readUniqueHitPassedDirty = 0, readUniqueHitClean = 0;
    uint32_t printedMessages = 0;
    uint32_t writeUniqueFoundDirty = 0, writeUniqueNoDirty = 0;
    uint32_t failedDownstream = 0, failedWriteBacks = 0, failedMaintenanceWriteBacks = 0;
    uint32_t writeBacks = 0, cleanEvictions = 0;
    uint32_t lineFills = 0;
    uint32_t monitorClearedByEviction = 0, monitorEvictions = 0;
    uint32_t mixedAttributeLines = 0;
};

using Bytes2048 = mfw::size_and_pointer<2048>;

struct AllocLinefillTrace : trace_source_t<void(uint64_t, uint32_t, uint32_t, uint32_t)> {
    void defineFields() override;
};
struct AllocWriteTrace : trace_source_t<void(uint64_t, uint32_t, uint32_t)> {
    void defineFields() override;
};
struct EntryInvalidTrace : trace_source_t<void(uint32_t)> {
    void defineFields() override;
};
struct EntryDirtyTrace : trace_source_t<void(uint32_t, bool)> {
    void defineFields() override;
};
struct MixedLineTrace : trace_source_t<void(uint32_t, uint64_t)> {
    void defineFields() override;
};
struct MixedPageTrace : trace_source_t<void(uint64_t)> {
    void defineFields() override;
};
struct AttributesMismatchTrace : trace_source_t<void(uint64_t, uint32_t, uint32_t)> {
    void defineFields() override;
};
struct AttributesLineInfoTrace : trace_source_t<void(uint64_t, uint64_t)> {
    void defineFields() override;
};
// Hits and misses: is-shared, is-preload, master id, latency.
struct AccessTrace : trace_source_t<void(bool, bool, uint32_t, uint64_t)> {
    AccessTrace(const char* name, const char* description) : trace_source_t(name, description) {}
    void defineFields() override;
};
struct NsSDirtyHitTrace : trace_source_t<void(uint64_t, uint32_t, uint64_t, uint32_t, uint64_t)> {
    void defineFields() override;
};
// Entry, address, non-secure, operation, line address, length, data.
struct EntryAfterTrace : trace_source_t<void(uint32_t, uint64_t, bool, uint32_t, uint64_t, uint32_t, Bytes2048)> {
    explicit EntryAfterTrace(const char* name) : trace_source_t(name, "") {}
    void defineFields() override;
};
struct AtomicSlaveTrace : trace_source_t<void(uint32_t, uint64_t, bool, uint32_t, uint32_t)> {
    void defineFields() override;
};

class Statistics {
public:
    Statistics();
    ~Statistics();
    Statistics(const Statistics&) = delete;
    Statistics& operator=(const Statistics&) = delete;

    // Every source in registration order.
    std::vector<mfw::EventSourceBase*> sources();
    void registerWith(mfw::ComponentTrace& trace);
    // True while any of CACHE_READ_HIT, CACHE_WRITE_HIT and the three entry_after sources is subscribed.
    ActivationFlag& grantsPrevented() { return prevent_; }

    stats_t counts;
    AllocLinefillTrace allocLinefill;
    AllocWriteTrace allocWrite;
    EntryInvalidTrace entryInvalid;
    EntryDirtyTrace entryDirty;
    MixedLineTrace mixedLine;
    MixedPageTrace mixedPage;
    AttributesMismatchTrace attributesMismatch;
    AttributesLineInfoTrace attributesLineInfo;
    AccessTrace readMiss{"CACHE_READ_MISS", "Read access cache miss."};
    AccessTrace writeMiss{"CACHE_WRITE_MISS", "Write access cache miss."};
    AccessTrace readHit{"CACHE_READ_HIT",
                        "Read access cache hit. Note that this trace source causes a large slowdown in the simulation."};
    AccessTrace writeHit{"CACHE_WRITE_HIT",
                         "Write access cache hit. Note that this trace source causes a large slowdown in the simulation."};
    NsSDirtyHitTrace nsSDirtyHit;
    EntryAfterTrace entryAfterRead{"entry_after_read"};
    EntryAfterTrace entryAfterWrite{"entry_after_write"};
    EntryAfterTrace entryAfterFarAtomic{"entry_after_far_atomic"};
    AtomicSlaveTrace atomicSlave;

private:
    ActivationFlagMonitor prevent_;
};

} // namespace cache
