// The cache component's small parts: verbosity, latency table and port, memory-type masks,
// broadcast decisions, geometry checks and the trace sources it adds to the engine's.
#include "pvcache/pvcache.h"

#include <array>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "vqm/environment.h"

namespace pv {

// Only registers the two behaviours by name. What answers them is bound by LatencySettings, which
// owns the port together with the table behind it.
CacheLatencyPort::CacheLatencyPort() {
    setProtocolId("QEV::pv.CacheLatencyPort");
    addBehavior("setLatency", setLatency);
    addBehavior("getLatency", getLatency);
}

} // namespace pv

namespace PVCache {

using namespace ACE;

// The C conversion, as the system cache reads the same variable: the leading number counts, text
// after it is ignored, and no number at all is level 0.
int parseVerbosity(const char* text) {
    // Null and empty text both give level 0, and the test keeps a null pointer away from strtol.
    if (!text || !*text) return 0;
    // Base 0 lets the prefix choose the radix: "12" gives 12, "0x10" gives 16, "010" gives 8 and
    // "2abc" gives 2.
    return int(std::strtol(text, nullptr, 0));
}

// The environment is read once, by the initialiser of a function-local static, and the stored
// level is returned from then on. Asking is cheap enough for error paths, and changing the
// variable while the program runs has no effect.
int verbosity() {
    static const int level = [] {
        std::string v;
        if (!VQMEnvironmentVariables::get_env_optional("KELVANE_PVCACHE_VERBOSE", v)) return 0;
        return parseVerbosity(v.c_str());
    }();
    return level;
}

namespace {
// The level is the environment's at program start, not at the first cache.
[[maybe_unused]] const int kVerbosityAtStart = verbosity();
} // namespace

// --- latencies

LatencySettings::LatencySettings() {
    // Both lambdas capture this, so the settings object has to stay at its address while the port
    // can be called; a moved or copied object would leave the port working on the old table.
    port.setLatency.bindFunction([this](pv::CacheLatencyPort::LatencyKind k, uint64_t v) { set(k, v); });
    port.getLatency.bindFunction([this](pv::CacheLatencyPort::LatencyKind k) { return get(k); });
}

// The table is written before either callback runs, so a callback that asks get() sees the new
// value. An unknown kind is reported and changes nothing.
void LatencySettings::set(uint32_t kind, uint64_t value) {
    if (kind >= table_.size()) {
        std::cerr << "WARNING: setLatency: latency kind " << kind << " is not one of 0 to "
                  << (table_.size() - 1) << "; ignored\n";
        return;
    }
    // Writing the value already held reaches neither callback and leaves the notice armed for the
    // next real change.
    if (table_[kind] == value) return;
    table_[kind] = value;
    if (changed) changed(kind, value);
    // The listener is told while the notice is still armed; it is used up afterwards.
    if (notifyArmed) {
        if (listener) listener(kind, value);
        // The notice is spent even when no listener is set. Later changes reach only the changed
        // callback until notifyArmed is set again.
        notifyArmed = false;
    }
}

// An unknown kind is answered 0, which a caller cannot tell from a real latency of 0 except by the
// warning on the error stream.
uint64_t LatencySettings::get(uint32_t kind) const {
    if (kind >= table_.size()) {
        std::cerr << "WARNING: getLatency: latency kind " << kind << " is not one of 0 to "
                  << (table_.size() - 1) << "; answered 0\n";
        return 0;
    }
    return table_[kind];
}

// --- broadcast

namespace {

// The maps cover operation numbers 0 to 23. The two lookup functions test against this before
// indexing, so an operation numbered 24 or higher is answered NoOperation until the tables grow.
constexpr uint32_t kMapEntries = 24;
using OperationMap = std::array<uint8_t, kMapEntries>;

// The general map (N0 not I/O coherent, N1 I/O coherent) and the maintenance map (M0
// broadcastcachemaint deasserted, M1 asserted), one entry per operation.
constexpr OperationMap generalTable(bool ioCoherent) {
    // Filled entry by entry at compile time. An operation that matches none of the tests below
    // keeps NoOperation.
    OperationMap m{};
    for (uint32_t i = 0; i < kMapEntries; ++i) {
        const ace_operation_t op = ace_operation_t(i);
        uint8_t e = NoOperation;
        if (ioCoherent) {
            // On the I/O coherent side a whole range collapses to one operation: ReadOnce to
            // ReadUnique become ReadOnce, and PseudoWriteOnce to WriteClean become
            // PseudoWriteOnce. The non-snooping and debug accesses keep their own number, and no
            // entry carries 0x80.
            if (op >= ReadOnce && op <= ReadUnique) e = ReadOnce;
            else if (op >= PseudoWriteOnce && op <= WriteClean) e = PseudoWriteOnce;
            else if (op == ReadNoSnoop || op == WriteNoSnoop || op == DebugRead || op == DebugWrite) e = uint8_t(op);
        } else if (op <= ReadUnique) {
            // Here 0x80 is added when the operation was replaced: ReadUnique becomes ReadNoSnoop
            // with 0x80, while ReadNoSnoop maps to itself without it. The writes below follow the
            // same pattern with WriteNoSnoop.
            e = uint8_t(ReadNoSnoop | (op == ReadNoSnoop ? 0 : 0x80));
        } else if (op >= WriteNoSnoop && op <= WriteClean) {
            e = uint8_t(WriteNoSnoop | (op == WriteNoSnoop ? 0 : 0x80));
        } else if (op == DebugRead || op == DebugWrite) {
            // Debug accesses keep their number but carry 0x80 in this map, which they do not in
            // the I/O coherent one.
            e = uint8_t(op | 0x80);
        }
        m[i] = e;
    }
    return m;
}

constexpr OperationMap maintenanceTable(bool cacheMaint) {
    OperationMap m{};
    for (uint32_t i = 0; i < kMapEntries; ++i) {
        const ace_operation_t op = ace_operation_t(i);
        uint8_t e = NoOperation;
        if (cacheMaint) {
            // With the signal asserted just the three maintenance operations have an entry, their
            // own number with 0x80; reads, writes and debug accesses stay NoOperation.
            if (op == CleanShared || op == CleanInvalid || op == MakeInvalid) e = uint8_t(op | 0x80);
        } else if (op <= ReadUnique) {
            // With the signal deasserted the replaced reads and writes carry no 0x80, unlike in
            // the general map, so a caller cannot tell a replaced entry by that bit.
            e = ReadNoSnoop;
        } else if (op >= WriteNoSnoop && op <= WriteClean) {
            e = WriteNoSnoop;
        } else if (op == DebugRead || op == DebugWrite) {
            e = uint8_t(op);
        }
        m[i] = e;
    }
    return m;
}

// The four tables have static storage, so the raw pointers that recompute() takes into them stay
// valid for the whole run and switching maps costs one assignment.
constexpr OperationMap kN0 = generalTable(false), kN1 = generalTable(true);
constexpr OperationMap kM0 = maintenanceTable(false), kM1 = maintenanceTable(true);

} // namespace

// Derives the level and both map pointers from the default inputs, so that a lookup made before
// any signal arrives already has a table.
BroadcastSettings::BroadcastSettings() { recompute(); }

// Has to run after a change of inner, outer, ioCoherent or cacheMaint, because the lookups read
// only these derived values. The level runs from 1 to 3: both signals asserted give 1, one
// deasserted gives 2, both deasserted give 3.
void BroadcastSettings::recompute() {
    broadcastLevel = 1 + (inner ? 0 : 1) + (outer ? 0 : 1);
    general = (ioCoherent ? kN1 : kN0).data();
    maintenance = (cacheMaint ? kM1 : kM0).data();
}

// The range test comes before the indexing because the table holds just kMapEntries bytes.
uint8_t BroadcastSettings::generalMap(ace_operation_t op) const {
    if (uint32_t(op) >= kMapEntries) return NoOperation;
    return general[op];
}

uint8_t BroadcastSettings::maintenanceMap(ace_operation_t op) const {
    if (uint32_t(op) >= kMapEntries) return NoOperation;
    return maintenance[op];
}

// Compares the shareability domain in bits 8 and 9 of the attribute word with the broadcast level,
// after two exceptions: boundary ports and maintenance operations. The first call also reports
// inputs that were not driven.
bool broadcastDecision(BroadcastSettings& b, uint32_t port, ace_operation_t op, uint32_t w) {
    if (!b.warned) {
        // Latched before the reports go out, so they appear once per settings object, and a report
        // that leads back here does not repeat them. Inputs driven later are not checked again.
        b.warned = true;
        const char* names[3] = {"broadcastinner", "broadcastouter", "broadcastcachemaint"};
        const bool set[3] = {b.innerSet, b.outerSet, b.cacheMaintSet};
        for (int i = 0; i < 3; ++i)
            if (!set[i] && b.report)
                b.report(std::string("Signal ") + names[i] + " has not been initialised\n  defaulting to " + names[i] +
                             "=1\n",
                         0);
        // The combination is reported but not corrected: inner 1 with outer 0 still runs on, at
        // level 2.
        if (b.inner && !b.outer && b.report)
            b.report("Invalid configuration:\n  broadcastinner=1\n  broadcastouter=0\nif broadcastouter is "
                     "deasserted, broadcastinner must also be deasserted\n",
                     -1);
    }
    // The bitmap has 64 bits, and shifting by 64 or more is undefined, hence the port test first.
    // A boundary port decides the matter only for accesses with bit 23 set.
    if (port < 64 && ((b.domainBoundary >> port) & 1) && (w & (1u << 23))) return true;
    const uint32_t domain = (w >> 8) & 3;
    // Maintenance operations are answered false at once on an I/O coherent cache, and in domain 0
    // while cacheMaint is set. Otherwise they follow the same comparison as the rest.
    if (op == CleanShared || op == CleanInvalid || op == MakeInvalid) {
        if (b.ioCoherent) return false;
        if (domain == 0 && b.cacheMaint) return false;
    }
    // At level 2, domains 0 and 1 answer true while 2 and 3 answer false. Domain 3 is never below
    // the level, whose maximum is 3.
    return domain < b.broadcastLevel;
}

// An attribute word such as 0x44 is answered false by the first test, since its upper nibble is at
// least 2 and 0x44 masked with 0xEE is not 0x22. A word such as 0x33 goes on to the mode: 0
// answers true, 1 answers true only at level 3, other modes false.
bool BroadcastSettings::isNonCacheableAtThisLevel(uint32_t w) const {
    if (((w >> 4) & 0xF) >= 2 && (w & 0xEE) != 0x22) return false;
    if (passThroughMode == 0) return true;
    if (passThroughMode == 1) return broadcastLevel > 2;
    return false;
}

// --- geometry

void checkGeometry(const std::string& type, uint64_t sets, uint64_t ways, uint64_t line, uint64_t phantoms) {
    // Always throws, so each check below may rely on the ones before it having passed.
    auto refuse = [&](const char* parameter, const std::string& why) {
        throw std::invalid_argument(type + ": parameter " + parameter + " " + why);
    };
    // A power of two shares no bit with the number below it: 64 & 63 is 0, while 48 & 47 is 32 and
    // is refused.
    if (line < 8 || line > 2048 || (line & (line - 1)))
        refuse("cache_line_length_in_bytes", std::to_string(line) + " is not a power of two from 8 to 2048");
    if (sets > 0xFFFFFFFFull) refuse("number_of_sets", std::to_string(sets) + " is above 4294967295");
    if (ways > 0xFFFFFFFFull) refuse("number_of_ways", std::to_string(ways) + " is above 4294967295");
    if (phantoms == 0 || phantoms > 0xFFFFFFFFull)
        refuse("number_of_phantom_entries", std::to_string(phantoms) + " is not from 1 to 4294967295");
    const uint64_t entries = sets * ways; // both below 2^32: no overflow
    // The sum cannot wrap either: with every operand at most 2^32-1 it stays below 2^64. As an
    // example, 65536 sets of 65536 ways make 2^32 entries and are refused here although each
    // number passed alone.
    if (entries + phantoms > 0xFFFFFFFEull)
        refuse("number_of_sets", "times number_of_ways (" + std::to_string(entries) + ") and " +
                                     std::to_string(phantoms) + " phantom entries do not fit 32-bit entry indices");
}

// Only builds the text; the callers throw or print it. For 2 sets, 2 ways, 32 phantom entries and
// 64-byte lines it names (4 + 32) * 64 = 2304 bytes. The arithmetic relies on checkGeometry having
// accepted the numbers.
std::string storeRefusal(const std::string& type, uint64_t sets, uint64_t ways, uint64_t line, uint64_t phantoms) {
    const uint64_t entries = sets * ways;
    return type + ": parameter number_of_sets times number_of_ways (" + std::to_string(entries) + ") with " +
           std::to_string(phantoms) + " phantom entries of " + std::to_string(line) + " bytes asks for a " +
           std::to_string((entries + phantoms) * line) + "-byte line store that cannot be allocated";
}

// --- trace sources

namespace {
constexpr uint32_t U = RZO::v1::FIELD_UNSIGNED, B = RZO::v1::FIELD_BOOL, E = RZO::v1::FIELD_ENUM;
}

// One class serves two sources, and clean_ picks the name and the wording of the states. The field
// order must match what fireSetWayMaintenance is given: entry, security, state.
void SetWayTrace::defineFields() {
    if (clean_) {
        defaultNameAndDescription("MAINTENANCE_CLEAN_SET_WAY", "A cache maintenance by set-way operation occurred, "
                                                               "possibly the 'clean' part of a clean-and-invalidate "
                                                               "operation.");
    } else {
        defaultNameAndDescription("MAINTENANCE_INV_SET_WAY", "A cache maintenance by set-way operation occurred, "
                                                             "possibly the 'invalidate' part of a clean-and-invalidate "
                                                             "operation.");
    }
    addField("ENTRY_INDEX", "The entry index the set-way operation has mapped to.", U, 4);
    addField("IS_NON_SECURE",
             "If the invalidate operation is a non-secure (and so only affects non-secure lines), or secure (and so "
             "affects both).",
             B, 1);
    TraceEnumDescription state("Line transformation incurred");
    // The values are the character codes of the letters maintainSetWay passes: 73 is 'I', 68 'D',
    // 67 'C', 88 'X' and 120 'x'. A new letter there needs a value here.
    state.addValue(73, clean_ ? "invalid" : "invalid already")
        .addValue(68, "unaffected and dirty")
        .addValue(67, "unaffected and clean")
        .addValue(88, clean_ ? "already clean" : "was clean now invalid")
        .addValue(120, clean_ ? "was dirty now clean" : "was dirty now invalid");
    addField("STATE", state, E, 1);
}

void debug_trace_point_t::defineFields() {
    defaultNameAndDescription("DEBUG_TRACE_POINT", "A debug trace point for model testing purposes.");
    addField("ID", "Identifier of the trace point", U, 8);
}

void maintenance_invalidate_all_trace_t::defineFields() {
    defaultNameAndDescription("MAINTENANCE_INVALIDATE_ALL", "A cache maintenance invalidate-all operation occurred.");
    addField("IS_NON_SECURE",
             "If the invalidate operation is a non-secure (and so only affects non-secure lines), or secure (and so "
             "affects both).",
             B, 1);
}

void imprecise_error_trace_t::defineFields() {
    defaultNameAndDescription("IMPRECISE_ABORT", "An operation produced an imprecise abort. Usually this is a "
                                                 "WriteBack/WriteClean operation receiving an error response.");
    addField("ADDRESS", "Address of the transaction that imprecise aborted.", U, 8);
    addField("DOWNSTREAM_PORT_INDEX", "The downstream port index that received the imprecise abort", U, 4);
    addField("NS", "The NS state of the transaction (true is non-secure)", B, 1);
    addField("DECERR", "True if this is a DECERR response.", B, 1);
}

// The fields stand in the order in which the onMaintenanceEviction hook passes its arguments to
// fire, so the two have to change together.
void eviction_trace_t::defineFields() {
    defaultNameAndDescription("EVICTION", "A line was evicted from the cache");
    addField("ENTRY_INDEX", "The entry index of the victim", U, 4);
    addField("NON_SECURE", "If true the victim was NonSecure", B, 1);
    addField("ADDRESS", "Base address of the victim cache line", U, 8);
    addField("CLEAN", "If true the cache retained the cache line after writing the dirty data", B, 1);
}

// The order matches the fire call in traceGlobalMonitor. SIZE is 0 there when the granule is 2^32
// bytes or larger, which its 32-bit value cannot hold.
void global_monitor_trace_t::defineFields() {
    defaultNameAndDescription("GLOBAL_MONITOR", "Global monitor activity");
    addField("MASTER_ID", "Indicates the master associated with this monitor", U, 4);
    addField("STATE", TraceEnumDescription("State of the monitor (Open/Exclusive)").addValue(0, "Open").addValue(1, "Exclusive"),
             E, 4);
    addField("PADDR", "Physical address of the region monitored", U, 8);
    addField("NS", TraceEnumDescription("Secure state of the region monitored").addValue(0, "Secure").addValue(1, "NonSecure"),
             E, 4);
    addField("SIZE", "Exclusive granule size in bytes", U, 4);
}

// Two sources share this layout, chosen by dvm_. The bitmaps carry ports 0 to 31 only, as
// fireDisabled cuts the first word to 32 bits; the lists name the ports over the full range of
// 256.
void DisabledPortsTrace::defineFields() {
    if (dvm_) {
        defaultNameAndDescription("change_dvm_disabled_ports",
                                  "This reports a bitmap of which ports are disabled to receive DVM messages.");
        addField("old_bitmap", "The old bitmap of disabled ports", U, 4);
        addField("new_bitmap", "The new bitmap of disabled ports", U, 4);
    } else {
        defaultNameAndDescription("change_upstream_disabled_ports",
                                  "This reports a bitmap of which upstream ports of the cache are _disabled_ and so we "
                                  "won't sends snoop requests to them.");
        addField("old_bitmap", "The bitmap of the first 32 upstream ports that are disabled.", U, 4);
        addField("new_bitmap", "The bitmap of the first 32 upstream ports that are disabled.", U, 4);
    }
    addField("old_bitmap_list", "A list of port numbers that were disabled.", U, 0, 256);
    addField("new_bitmap_list", "A list of port numbers that were disabled.", U, 0, 256);
}

} // namespace PVCache
