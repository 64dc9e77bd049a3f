// The per-line hazard checker: serialises the simulation threads that are inside one cache at
// once. Five classes of traffic (incoming write-backs, other incoming requests, the snoop
// window, outgoing downstream transactions, outgoing snoops) and two busy bits per entry.
// Threads are cooperative, so plain fields suffice; a wait flushes the owner's deferred trace
// records first.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cache/address_range.h"
#include "mfw/control_protocol.h"

class ModelForgeComponent;
namespace mfw::v1_scheduler {
class SchedulerInterfaceForComponents;
class ThreadSignal;
} // namespace mfw::v1_scheduler
namespace trace_source_details {
class default_allocator;
}

namespace cache {

class simple_hazard_checker {
public:
    // An outgoing downstream transaction in flight.
    struct Record {
        AddrRange range;
        uint32_t operation = 21; // NoOperation
        bool waitedFor = false;
        Record* prev = nullptr;
        Record* next = nullptr;
    };
    // One contended address range: tickets handed out (tail) and served (head).
    struct Queue : Record {
        mfw::v1_scheduler::ThreadSignal* signal = nullptr;
        uint32_t tail = 0;
        uint32_t head = 0;
        bool running = false;
    };

    // No owner until init; a checker used without an owning component names itself.
    explicit simple_hazard_checker(std::string ownerName = std::string());
    ~simple_hazard_checker();
    simple_hazard_checker(const simple_hazard_checker&) = delete;
    simple_hazard_checker& operator=(const simple_hazard_checker&) = delete;

    // Signals are created through the scheduler; without one nothing ever waits.
    void setScheduler(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler);
    void setAllocator(trace_source_details::default_allocator* allocator) { allocator_ = allocator; }
    // Delivers the owner's deferred trace records (none without an allocator).
    void flushOwnerRecords();
    void setOwnerName(const std::string& name) { owner_ = name; }

    // Takes the owner's name, scheduler and "$control" port (the checker's own control port is
    // connected to it, so its messages go where the owner's go), applies the mode, then fixes
    // the per-line setting of the pools.
    void init(ModelForgeComponent& owner, const std::string& reentrancySupport);
    // The same without an owning component (an engine on its own): nothing to send messages to.
    void init(const std::string& reentrancySupport);
    // "on", "off", "cacheglobal"; "env" or empty reads VQM_REENTRANCY_SUPPORT. False on an unknown
    // value: the settings stay and the message waits in pendingError().
    bool setReentrancySupport(const std::string& value, bool fromEnvironment);
    const std::string& pendingError() const { return pendingError_; }
    // Sends a held configuration error through the control port with severity -2 (fatal) and
    // forgets it, so that a second start does not report it again. With nothing behind the port
    // the owner's own message ends the run, as the error must not pass unseen.
    void reportConfigurationError();
    mfw::MFWControlProtocol& controlPort() { return control_; }
    ModelForgeComponent* owner() const { return ownerComponent_; }
    bool enabled() const { return enabled_; }
    // No incoming request holds or awaits its turn on a line, no write-back is queued and no
    // outgoing request awaits the window: a read taking its turn now would wait for nobody.
    bool idleForReads() const { return !inOther_.active && !inWriteBack_.active && window_.tail == window_.head; }
    bool perLine() const { return perLine_; }

    // Incoming requests from upstream (pool by operation).
    Queue* waitForHazards(AddrRange range, uint32_t operation);
    void releaseQueueEntry(Queue* queue, uint32_t operation);
    // The snoop window for snoops from downstream.
    Queue* acquireRange(AddrRange range, uint32_t operation);
    void releaseRange(Queue* window);
    // Transactions the cache issues downstream.
    Record* beginTransaction(AddrRange range, uint32_t operation);
    void endTransaction(Record* record);
    // Snoops the cache sends upstream.
    Queue* beginUpstreamSnoop(AddrRange range, uint32_t operation);
    void endUpstreamSnoop(Queue* queue);

    // Busy bits: bit 2e for most operations, 2e+1 for WriteBack and WriteClean. Inline: every
    // miss sets, clears and tests them.
    void setLineBusy(uint32_t entry, uint32_t operation) {
        if (!enabled_ || entry == 0xFFFFFFFFu) return;
        const uint64_t need = 2 * uint64_t(entry) + 2;
        if (busy_.size() < need) growBusy(need);
        busy_[2 * uint64_t(entry) + (busyBitOfWriteBack(operation) ? 1 : 0)] = true;
    }
    void clearLineBusy(uint32_t entry, uint32_t operation) {
        if (!enabled_ || entry == 0xFFFFFFFFu) return;
        const uint64_t i = 2 * uint64_t(entry) + (busyBitOfWriteBack(operation) ? 1 : 0);
        if (i >= busy_.size()) return;
        busy_[i] = false;
        notify(busySignal_);
    }
    bool isLineBusy(uint32_t entry, uint32_t operation) const {
        if (!enabled_ || entry == 0xFFFFFFFFu) return false;
        const uint64_t e = 2 * uint64_t(entry);
        if (busyBitOfWriteBack(operation)) return bit(e + 1);
        return bit(e) || bit(e + 1);
    }
    bool isEntryBusyAtAll(uint32_t entry) const {
        if (!enabled_ || entry == 0xFFFFFFFFu) return false;
        return bit(2 * uint64_t(entry)) || bit(2 * uint64_t(entry) + 1);
    }
    void wait_for_line_state(uint32_t entry, uint32_t operation);
    void wait_for_line_clear(uint32_t entry);
    // Sets `waited` only when it could wait (a scheduler is there) and the line was busy.
    void waitIfLineBusy(uint32_t entry, bool& waited, uint32_t operation);
    bool rangeOverlapsInflight(AddrRange range) const;

    void waitForFewerBusyEntries();
    void waitForWakeUp(mfw::v1_scheduler::ThreadSignal* signal);
    // Waits until no WriteBack, WriteClean or Evict the cache sent downstream overlaps the range.
    void waitForWriteBacksOver(AddrRange range);
    mfw::v1_scheduler::ThreadSignal* recordRemovedSignal() const { return recordRemoved_; }

    void dump(std::ostream& os, const char* note = nullptr) const;

    // Scope guards: each ends what it began on every path.
    class QueueScope {
    public:
        QueueScope(simple_hazard_checker& c, AddrRange r, uint32_t op) : c_(c), op_(op), q_(c.waitForHazards(r, op)) {}
        ~QueueScope() { c_.releaseQueueEntry(q_, op_); }
        QueueScope(const QueueScope&) = delete;
        QueueScope& operator=(const QueueScope&) = delete;
    private:
        simple_hazard_checker& c_;
        uint32_t op_;
        Queue* q_;
    };
    class TransactionScope {
    public:
        // What was raised before the transaction is delivered before it goes out.
        TransactionScope(simple_hazard_checker& c, AddrRange r, uint32_t op) : c_(c), r_(c.beginTransaction(r, op)) {
            c_.flushOwnerRecords();
        }
        ~TransactionScope() { c_.endTransaction(r_); }
        TransactionScope(const TransactionScope&) = delete;
        TransactionScope& operator=(const TransactionScope&) = delete;
    private:
        simple_hazard_checker& c_;
        Record* r_;
    };
    class WindowScope {
    public:
        WindowScope(simple_hazard_checker& c, AddrRange r, uint32_t op) : c_(c), w_(c.acquireRange(r, op)) {}
        ~WindowScope() { c_.releaseRange(w_); }
        WindowScope(const WindowScope&) = delete;
        WindowScope& operator=(const WindowScope&) = delete;
    private:
        simple_hazard_checker& c_;
        Queue* w_;
    };
    class SnoopScope {
    public:
        SnoopScope(simple_hazard_checker& c, AddrRange r, uint32_t op) : c_(c), q_(c.beginUpstreamSnoop(r, op)) {}
        ~SnoopScope() { c_.endUpstreamSnoop(q_); }
        SnoopScope(const SnoopScope&) = delete;
        SnoopScope& operator=(const SnoopScope&) = delete;
    private:
        simple_hazard_checker& c_;
        Queue* q_;
    };
    class BusyMark {
    public:
        BusyMark(simple_hazard_checker& c, uint32_t entry, uint32_t op) : c_(c), e_(entry), op_(op) {
            c_.setLineBusy(e_, op_);
        }
        ~BusyMark() { c_.clearLineBusy(e_, op_); }
        BusyMark(const BusyMark&) = delete;
        BusyMark& operator=(const BusyMark&) = delete;
    private:
        simple_hazard_checker& c_;
        uint32_t e_, op_;
    };

    // The turn one request holds on its lines for its whole dispatch, and the entry it marked
    // busy through it (none until it claims one).
    class LineScope {
    public:
        // Records raised while waiting for the turn are delivered once it is taken.
        LineScope(simple_hazard_checker& c, AddrRange r, uint32_t op) : c_(c), op_(op), q_(c.waitForHazards(r, op)) {
            c_.flushOwnerRecords();
        }
        ~LineScope() {
            drop();
            c_.releaseQueueEntry(q_, op_);
        }
        LineScope(const LineScope&) = delete;
        LineScope& operator=(const LineScope&) = delete;
        void claim(uint32_t entry) {
            if (entry == e_) return;
            drop();
            e_ = entry;
            c_.setLineBusy(e_, op_);
        }
        void drop() {
            if (e_ != 0xFFFFFFFFu) c_.clearLineBusy(e_, op_);
            e_ = 0xFFFFFFFFu;
        }
        uint32_t entry() const { return e_; }
        uint32_t operation() const { return op_; }
    private:
        simple_hazard_checker& c_;
        uint32_t op_;
        uint32_t e_ = 0xFFFFFFFFu;
        Queue* q_;
    };

private:
    template <class T>
    struct Pool {
        T* active = nullptr; // newest first
        T* free = nullptr;
        uint32_t freeCount = 0;
        bool perLine = true;
        std::vector<std::unique_ptr<T[]>> blocks;
    };
    template <class T>
    T* take(Pool<T>& pool, AddrRange range);
    template <class T>
    void putBack(Pool<T>& pool, T* item);
    Queue* joinOrTake(Pool<Queue>& pool, AddrRange range, uint32_t& ticket);
    void wait(mfw::v1_scheduler::ThreadSignal* signal);
    void notify(mfw::v1_scheduler::ThreadSignal* signal);
    void notifyAll(Pool<Queue>& pool);
    bool canWait() const { return scheduler_ != nullptr; }
    bool bit(uint64_t i) const { return i < busy_.size() && busy_[i]; }
    // WriteBack and WriteClean keep the second bit.
    static bool busyBitOfWriteBack(uint32_t op) { return op == 15 || op == 16; }
    void growBusy(uint64_t need);

    ModelForgeComponent* ownerComponent_ = nullptr;
    std::string owner_; // the owner's instance name
    mfw::MFWControlProtocol control_;
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    trace_source_details::default_allocator* allocator_ = nullptr;
    Pool<Queue> inWriteBack_, inOther_;
    Queue window_;
    Pool<Record> outDownstream_;
    Pool<Queue> outSnoop_;
    mfw::v1_scheduler::ThreadSignal* busySignal_ = nullptr;
    mfw::v1_scheduler::ThreadSignal* recordRemoved_ = nullptr;
    std::vector<bool> busy_;
    bool enabled_ = true;
    bool perLine_ = true;
    std::string pendingError_;
};

} // namespace cache
