/*
 * Decides by slot and address whether an instruction matches a start or stop point, a trigger or a
 * range. Each filter is a plain vector searched from the front, and the add methods refuse exact
 * duplicates, so removing one match removes the entry for good. Triggers and ranges are pure
 * lookups, while start and stop points also drive one active flag that check() switches as
 * instructions pass. Nothing here locks; the record callback makes its lookups under the plugin's
 * mutex, and changes to the lists need the same protection.
 */
#include "tracedock/trace_filters.h"

#include <algorithm>
#include <cstdio>

namespace tracedock {

bool g_traceLog = true;
bool g_huveLog = false;

namespace {

template <class T>
bool has(const std::vector<T>& v, const T& e) {
    return std::find(v.begin(), v.end(), e) != v.end();
}

// Removes e; false when it was not there.
template <class T>
bool erase(std::vector<T>& v, const T& e) {
    auto it = std::find(v.begin(), v.end(), e);
    if (it == v.end())
        return false;
    // Keeps the order of the remaining entries, which is the order print() shows.
    v.erase(it);
    return true;
}

void printPoint(const PointEntry& p) {
    std::printf("core:%d 0x%lx \n", p.slot, static_cast<unsigned long>(p.address));
}

void printRange(const RangeEntry& r) {
    std::printf("core:%d start:0x%lx stop:0x%lx\n", r.slot, static_cast<unsigned long>(r.start),
                static_cast<unsigned long>(r.end));
}

} // namespace

// Changes state, so it must see each instruction once and in order. The start address itself is
// recorded and the stop address is not: with start 0x100 and stop 0x108, the addresses 0x100,
// 0x104, 0x108, 0x10C give true, true, false, false. An address that is both start and stop for a
// slot toggles on each visit.
bool TracePoint::check(int slot, uint64_t pc) {
    if (active_) {
        // The entry must match the slot, but the flag is common: a stop hit on slot 1 also ends
        // what slot 0 started.
        if (has(stops_, PointEntry{slot, pc})) {
            active_ = false;
            return false;
        }
        return true;
    }
    if (has(starts_, PointEntry{slot, pc})) {
        active_ = true;
        return true;
    }
    return false;
}

void TracePoint::addStart(int slot, uint64_t address) {
    if (!has(starts_, PointEntry{slot, address}))
        starts_.push_back({slot, address});
    // Applies to a duplicate as well: recording then waits for the next hit on a start address.
    active_ = false;
}

void TracePoint::removeStart(int slot, uint64_t address) {
    const PointEntry e{slot, address};
    if (erase(starts_, e)) {
        std::printf("Removing ");
        if (g_traceLog)
            printPoint(e);
        active_ = false;
    } else {
        std::printf("Failed to find Trace start address core:%d 0x%lx \n", slot, static_cast<unsigned long>(address));
    }
}

void TracePoint::clearStarts() {
    starts_.clear();
    active_ = false;
}

// Leaves the active flag alone, so a stop added during recording can end the current run.
void TracePoint::addStop(int slot, uint64_t address) {
    if (!has(stops_, PointEntry{slot, address}))
        stops_.push_back({slot, address});
}

void TracePoint::removeStop(int slot, uint64_t address) {
    const PointEntry e{slot, address};
    if (erase(stops_, e)) {
        if (g_traceLog) {
            std::printf("Removing ");
            printPoint(e);
        }
    } else {
        std::printf("Failed to find stop core:%d 0x%lx \n", slot, static_cast<unsigned long>(address));
    }
}

bool TracePoint::hasStart(int slot, uint64_t address) const { return has(starts_, PointEntry{slot, address}); }
bool TracePoint::hasStop(int slot, uint64_t address) const { return has(stops_, PointEntry{slot, address}); }

void TracePoint::print() const {
    std::printf("Trace point %s\n", active_ ? "STARTED" : "STOPPED");
    std::printf("TracePoint Start %ld \n", static_cast<long>(starts_.size()));
    if (g_traceLog)
        for (const PointEntry& p : starts_)
            printPoint(p);
    std::printf("TracePoint Stop %ld \n", static_cast<long>(stops_.size()));
    if (g_traceLog)
        for (const PointEntry& p : stops_)
            printPoint(p);
}

bool TraceTrigger::contains(int slot, uint64_t pc) const {
    for (const PointEntry& p : triggers_)
        if (p.slot == slot && p.address == pc)
            return true;
    return false;
}

void TraceTrigger::add(int slot, uint64_t address) {
    if (!has(triggers_, PointEntry{slot, address}))
        triggers_.push_back({slot, address});
}

void TraceTrigger::remove(int slot, uint64_t address) {
    const PointEntry e{slot, address};
    if (erase(triggers_, e)) {
        std::printf("Removing ");
        printPoint(e);
    } else {
        std::printf("Failed to find trigger core:%d 0x%lx \n", slot, static_cast<unsigned long>(address));
    }
}

void TraceTrigger::print() const {
    std::printf("TracePoint Trigger %ld \n", static_cast<long>(triggers_.size()));
    for (const PointEntry& p : triggers_)
        printPoint(p);
}

bool TraceRange::contains(int slot, uint64_t pc) const {
    // Both ends match: 0x100 to 0x10F holds 0x10F but not 0x110. A range whose start lies above
    // its end matches nothing.
    for (const RangeEntry& r : ranges_)
        if (r.slot == slot && r.start <= pc && pc <= r.end)
            return true;
    return false;
}

// Only an identical entry counts as a duplicate; overlapping ranges are kept side by side, and
// removing one leaves the other whole.
void TraceRange::add(int slot, uint64_t start, uint64_t end) {
    const RangeEntry e{slot, start, end};
    if (has(ranges_, e)) {
        std::printf("Already entry for ");
        if (g_traceLog)
            printRange(e);
        return;
    }
    ranges_.push_back(e);
}

void TraceRange::remove(int slot, uint64_t start, uint64_t end) {
    const RangeEntry e{slot, start, end};
    if (erase(ranges_, e)) {
        if (g_traceLog) {
            std::printf("Removing range ");
            printRange(e);
        }
    } else {
        std::printf("NOT FOUND! range core:%d 0x%lx 0x%lx\n", slot, static_cast<unsigned long>(start),
                    static_cast<unsigned long>(end));
    }
}

void TraceRange::print() const {
    if (!g_traceLog)
        return;
    std::printf("TracePointRange %ld\n", static_cast<long>(ranges_.size()));
    for (const RangeEntry& r : ranges_)
        printRange(r);
}

} // namespace tracedock
