// Which executed instructions the trace server records: start and stop points, address
// ranges and trigger addresses, each for one trace-source slot.
#pragma once

#include <cstdint>
#include <vector>

namespace tracedock {

// The general diagnostics switch ("TRACEDOCK_log"): on from load until an instance sets it.
extern bool g_traceLog;
// The execution-mode diagnostics switch ("HUVE_log").
extern bool g_huveLog;

struct PointEntry {
    int slot;
    uint64_t address;
    bool operator==(const PointEntry& o) const { return slot == o.slot && address == o.address; }
};

struct RangeEntry {
    int slot;
    uint64_t start, end; // both inclusive
    bool operator==(const RangeEntry& o) const { return slot == o.slot && start == o.start && end == o.end; }
};

// Start and stop points switch recording on and off for every slot.
class TracePoint {
public:
    virtual ~TracePoint() = default;
    bool hasStarts() const { return !starts_.empty(); }
    bool check(int slot, uint64_t pc);
    void resetActive() { active_ = false; }
    bool isActive() const { return active_; }
    void addStart(int slot, uint64_t address);
    void removeStart(int slot, uint64_t address);
    void clearStarts();
    void addStop(int slot, uint64_t address);
    void removeStop(int slot, uint64_t address);
    void clearStops() { stops_.clear(); }
    bool hasStart(int slot, uint64_t address) const;
    bool hasStop(int slot, uint64_t address) const;
    void print() const;

private:
    std::vector<PointEntry> starts_, stops_;
    bool active_ = false;
};

class TraceTrigger {
public:
    virtual ~TraceTrigger() = default;
    bool isEmpty() const { return triggers_.empty(); }
    bool contains(int slot, uint64_t pc) const;
    void add(int slot, uint64_t address);
    void remove(int slot, uint64_t address);
    void clear() { triggers_.clear(); }
    void print() const;

private:
    std::vector<PointEntry> triggers_;
};

class TraceRange {
public:
    virtual ~TraceRange() = default;
    bool hasEntries() const { return !ranges_.empty(); }
    bool contains(int slot, uint64_t pc) const;
    void add(int slot, uint64_t start, uint64_t end);
    void remove(int slot, uint64_t start, uint64_t end);
    void clear() { ranges_.clear(); }
    void print() const;

private:
    std::vector<RangeEntry> ranges_;
};

} // namespace tracedock
