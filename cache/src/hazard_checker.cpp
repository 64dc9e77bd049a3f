/*
 * Keeps threads of one cache from working on overlapping addresses at the same time. A request
 * takes a ticket in a queue for its range and sleeps on the queue's signal until the ticket equals
 * the head. A caller of acquireRange queues for the single window instead, and a transaction sent
 * downstream leaves a record that others can wait for. Two busy bits per cache entry guard the
 * entry itself. Begin and end calls come in pairs; the end call moves the head on and wakes
 * waiters. A null handle means the operation is not checked.
 */
#include "cache/hazard_checker.h"

#include <algorithm>
#include <iomanip>
#include <ostream>

#include "mfw/deferred_allocator.h"
#include "mfw/model_forge_component.h"
#include "mfw/v1_scheduler.h"
#include "pv/transaction_attributes.h"
#include "vqm/environment.h"

namespace cache {

namespace {
constexpr uint32_t kDebugRead = 22, kDebugWrite = 23;
constexpr int kPoolBlock = 16; // entries a pool grows by
constexpr const char* kSignalName = "simple_hazard_checker/ThreadSerialisationQueue::wake_up_thread_signal";

// Operations 15 to 17 queue in inWriteBack_, the others in inOther_. Operation 17 is left out of
// isWriteBackBusy because wait_for_line_state makes it wait for both busy bits of an entry, where
// 15 and 16 wait for one.
bool isWriteBackClass(uint32_t op) { return op >= 15 && op <= 17; }
bool isWriteBackBusy(uint32_t op) { return op == 15 || op == 16; }
bool isWriteClass(uint32_t op) { return op >= 12 && op <= 17; }
// When this is true the begin calls return null, and the matching end calls take null as nothing
// to do, so callers need no test of their own.
bool skips(bool enabled, uint32_t op) { return !enabled || op == kDebugRead || op == kDebugWrite; }

const char* kPossibleValues =
    ". Possible values:\n"
    "    'on': hazard checking per cache line (normal mode)\n"
    "    'off': no hazard checking (use only for single master systems)\n"
    "    'cacheglobal': hazard checking globally for cache (not per cache line, testing feature, provokes more "
    "hazards than necessary)\n"
    "    default when env var is not set or empty is 'on'\n";
} // namespace

// A non-secure range from 0x1000 to 0x103f prints as [n1000-103f]; a secure one starts with s.
std::ostream& printHazardRange(std::ostream& os, const AddrRange& r) {
    if (r.empty()) return os << "[empty]";
    std::ios::fmtflags f = os.flags();
    os << "[" << ((r.start & kNonSecureBit) ? "n" : "s");
    os.flags(std::ios::hex); // lower case, no base, whatever the caller's stream was set to
    os << (r.start & kAddressMask) << "-" << (r.end & kAddressMask) << "]";
    os.flags(f);
    return os;
}

std::ostream& printTaggedAddress(std::ostream& os, uint64_t tagged) {
    std::ios::fmtflags f = os.flags();
    char fill = os.fill();
    os << ((tagged & kNonSecureBit) ? "ns-" : " s-");
    os.flags(std::ios::hex | std::ios::right); // the caller's left, upper case or base would garble it
    os << std::setw(16) << std::setfill('0') << (tagged & kAddressMask);
    os.flags(f);
    os.fill(fill);
    return os;
}

std::ostream& printAddressRange(std::ostream& os, const AddrRange& r) {
    if (r.empty()) return os << "[empty]";
    os << "[";
    printTaggedAddress(os, r.start) << ", ";
    return printTaggedAddress(os, r.end) << "]";
}

simple_hazard_checker::simple_hazard_checker(std::string ownerName) : owner_(std::move(ownerName)) {}
simple_hazard_checker::~simple_hazard_checker() {
    // The signals are the checker's own: the scheduler only hands them out.
    for (Pool<Queue>* pool : {&inWriteBack_, &inOther_, &outSnoop_})
        for (const std::unique_ptr<Queue[]>& block : pool->blocks)
            for (int i = 0; i < kPoolBlock; ++i) delete block[i].signal;
    delete window_.signal;
    delete busySignal_;
    delete recordRemoved_;
}

// Signals are made once and kept when a scheduler is set again. Queue entries get theirs in take,
// on their first use with a scheduler.
void simple_hazard_checker::setScheduler(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler) {
    scheduler_ = scheduler;
    if (!scheduler_) return;
    if (!window_.signal) window_.signal = scheduler_->createThreadSignal(kSignalName);
    if (!busySignal_)
        busySignal_ = scheduler_->createThreadSignal("simple_hazard_checker::busy_entries_got_fewer_busy_signal");
    if (!recordRemoved_)
        recordRemoved_ =
            scheduler_->createThreadSignal("simple_hazard_checker::outgoing_downstream_hazard_record_removed");
}

void simple_hazard_checker::init(ModelForgeComponent& owner, const std::string& reentrancySupport) {
    ownerComponent_ = &owner;
    owner_ = owner.getHierarchicalName();
    // Hung below the owner's port as a child's is: the owner's messages' receiver gets ours.
    if (mfw::Port* control = owner.lookupPort("$control")) control->connectTo(control_);
    setReentrancySupport(reentrancySupport, false);
    owner.ensureSchedulerInterface(); // else the checker never lets a thread wait
    setScheduler(owner.getSchedulerInterface());
    // take reads the pool's own copy of perLine_, so the copy has to follow setReentrancySupport.
    inWriteBack_.perLine = inOther_.perLine = outSnoop_.perLine = outDownstream_.perLine = perLine_;
}

void simple_hazard_checker::init(const std::string& reentrancySupport) {
    setReentrancySupport(reentrancySupport, false);
    inWriteBack_.perLine = inOther_.perLine = outSnoop_.perLine = outDownstream_.perLine = perLine_;
}

// The swap empties pendingError_ before the message goes out, so a second call sends nothing.
void simple_hazard_checker::reportConfigurationError() {
    if (pendingError_.empty()) return;
    std::string text;
    text.swap(pendingError_);
    // While the owner still holds its messages back, or nobody receives them, its own message
    // keeps them in order and ends the run with the text; a fatal error must not pass unseen.
    if (ownerComponent_ && (ownerComponent_->isDeferringMessages() || control_.message.isUnbound())) {
        ownerComponent_->message(text, -2);
        return;
    }
    if (ownerComponent_) ownerComponent_->flushDeferredMessages(false); // what the owner said before
    if (!control_.message.isUnbound()) control_.message(text, -2);
}

// An unknown value returns false and leaves enabled_ and perLine_ as they were. An empty value or
// 'env' looks at the environment once: fromEnvironment stops a second look, so a variable that
// itself holds 'env' is reported as unknown.
bool simple_hazard_checker::setReentrancySupport(const std::string& value, bool fromEnvironment) {
    if (value == "on") {
        enabled_ = true, perLine_ = true;
        return true;
    }
    if (value == "off") {
        enabled_ = false, perLine_ = false;
        return true;
    }
    if (value == "cacheglobal") {
        enabled_ = true, perLine_ = false;
        return true;
    }
    if (!fromEnvironment && (value == "env" || value.empty())) {
        std::string env;
        if (VQMEnvironmentVariables::get_env_optional("VQM_REENTRANCY_SUPPORT", env) && !env.empty())
            return setReentrancySupport(env, true);
        return setReentrancySupport("on", true);
    }
    pendingError_ = owner_ + ": unknown value '" + value + "' for " +
                    (fromEnvironment ? "VQM_REENTRANCY_SUPPORT env var" : "reentrancy_support parameter") +
                    kPossibleValues;
    return false;
}

// Moves an entry from the free list to the front of the active list, growing the pool by a block
// when none is free. Blocks are held by pointer, so entries keep their address and the caller can
// hold the result until putBack.
template <class T>
T* simple_hazard_checker::take(Pool<T>& pool, AddrRange range) {
    if (!pool.free) {
        std::unique_ptr<T[]> block(new T[kPoolBlock]);
        // Linked from last to first, so that block[0] is handed out first. From an empty pool
        // freeCount becomes 16 here and 15 below.
        for (int i = kPoolBlock - 1; i >= 0; --i) {
            block[i].next = pool.free;
            pool.free = &block[i];
        }
        pool.freeCount += kPoolBlock;
        pool.blocks.push_back(std::move(block));
    }
    T* item = pool.free;
    pool.free = static_cast<T*>(item->next);
    --pool.freeCount;
    if constexpr (std::is_same_v<T, Queue>) {
        if (!item->signal && scheduler_) item->signal = scheduler_->createThreadSignal(kSignalName);
    }
    // With perLine off the entry covers the whole address space, so later requests overlap it and
    // join one queue. That is how 'cacheglobal' works.
    item->range = pool.perLine ? range : AddrRange::wholeSpace();
    item->waitedFor = false;
    item->prev = nullptr;
    item->next = pool.active;
    if (pool.active) pool.active->prev = item;
    pool.active = item;
    return item;
}

template <class T>
void simple_hazard_checker::putBack(Pool<T>& pool, T* item) {
    if (item->prev)
        item->prev->next = item->next;
    else
        pool.active = static_cast<T*>(item->next);
    if (item->next) item->next->prev = item->prev;
    item->prev = nullptr;
    item->next = pool.free;
    pool.free = item;
    ++pool.freeCount;
}

// Joins the first active queue that overlaps the range, whose bounds may differ, or opens a new
// one. With head 3 and tail 5 the caller gets ticket 5 and waits for two others. A queue goes back
// to the pool with head equal to tail, so a reused one serves its first ticket at once.
simple_hazard_checker::Queue* simple_hazard_checker::joinOrTake(Pool<Queue>& pool, AddrRange range,
                                                                uint32_t& ticket) {
    Queue* q = pool.active;
    while (q && !q->range.overlaps(range)) q = static_cast<Queue*>(q->next);
    if (!q) q = take(pool, range);
    ticket = q->tail++;
    return q;
}

void simple_hazard_checker::flushOwnerRecords() {
    if (allocator_) allocator_->flush();
}

// Deferred records are delivered before the thread sleeps. Without a scheduler this returns
// straight away, so the loops around it also test canWait(); they would spin otherwise.
void simple_hazard_checker::wait(mfw::v1_scheduler::ThreadSignal* signal) {
    flushOwnerRecords();
    if (scheduler_ && signal) scheduler_->wait(signal);
}

void simple_hazard_checker::notify(mfw::v1_scheduler::ThreadSignal* signal) {
    if (signal) signal->notify();
}

void simple_hazard_checker::notifyAll(Pool<Queue>& pool) {
    for (Queue* q = pool.active; q; q = static_cast<Queue*>(q->next)) notify(q->signal);
}

// Returns the queue to hand to releaseQueueEntry. A write-back waits for its ticket alone. Another
// operation also waits until the window has neither holder nor waiter and no write-back queue is
// active, whatever their addresses.
[[gnu::hot]] simple_hazard_checker::Queue* simple_hazard_checker::waitForHazards(AddrRange range, uint32_t operation) {
    if (skips(enabled_, operation)) return nullptr;
    bool wb = isWriteBackClass(operation);
    Pool<Queue>& pool = wb ? inWriteBack_ : inOther_;
    uint32_t ticket = 0;
    Queue* q = joinOrTake(pool, range, ticket);
    if (wb) {
        while (ticket != q->head && canWait()) wait(q->signal);
    } else {
        while (!(ticket == q->head && window_.tail == window_.head && !inWriteBack_.active) && canWait())
            wait(q->signal);
    }
    q->running = true;
    return q;
}

// The head moves before the signal, so a woken thread finds its ticket served. Head and tail are
// compared again after notify, and the queue returns to the pool once nobody is left in it.
[[gnu::hot]] void simple_hazard_checker::releaseQueueEntry(Queue* queue, uint32_t operation) {
    if (!queue) return;
    queue->running = false;
    ++queue->head;
    if (queue->head != queue->tail) {
        notify(queue->signal);
        if (queue->head != queue->tail) return;
    }
    if (isWriteBackClass(operation)) {
        putBack(inWriteBack_, queue);
        // Queues in inOther_ wait for inWriteBack_ to be empty, so they are woken when the last
        // write-back queue goes.
        if (!inWriteBack_.active) notifyAll(inOther_);
        notify(busySignal_);
    } else {
        putBack(inOther_, queue);
    }
}

// The holder needs its ticket served, and then no overlapping write-back record downstream and no
// overlapping upstream snoop. After a wait both lists are scanned from the start, as their links
// may have changed during the sleep.
simple_hazard_checker::Queue* simple_hazard_checker::acquireRange(AddrRange range, uint32_t operation) {
    if (skips(enabled_, operation)) return nullptr;
    uint32_t ticket = window_.tail++;
    for (;;) {
        while (ticket != window_.head && canWait()) wait(window_.signal);
        bool again = false;
        for (Record* r = outDownstream_.active; r && canWait(); r = r->next) {
            if (r->range.overlaps(range) && isWriteBackClass(r->operation)) {
                r->waitedFor = true;
                wait(window_.signal);
                again = true;
                break;
            }
        }
        if (again) continue;
        for (Queue* q = outSnoop_.active; q && canWait(); q = static_cast<Queue*>(q->next)) {
            if (q->range.overlaps(range)) {
                q->waitedFor = true;
                wait(window_.signal);
                again = true;
                break;
            }
        }
        if (!again) break;
    }
    window_.running = true;
    window_.range = range;
    return &window_;
}

void simple_hazard_checker::releaseRange(Queue* window) {
    if (!window) return;
    window->range = AddrRange::emptyRange();
    window->running = false;
    ++window->head;
    if (window->head != window->tail) {
        notify(window->signal);
        if (window->head != window->tail) return;
    }
    // Reached when nobody queues for the window, which is what the requests in waitForHazards and
    // some busy-entry waiters wait for.
    notifyAll(inWriteBack_);
    notifyAll(inOther_);
    notify(busySignal_);
}

[[gnu::hot]] simple_hazard_checker::Record* simple_hazard_checker::beginTransaction(AddrRange range, uint32_t operation) {
    if (skips(enabled_, operation)) return nullptr;
    Record* r = take(outDownstream_, range);
    r->operation = operation;
    return r;
}

[[gnu::hot]] void simple_hazard_checker::endTransaction(Record* record) {
    if (!record) return;
    // waitedFor is set by a thread before it sleeps on this record, so the signals are spared when
    // nobody did. take clears it for the next use.
    if (record->waitedFor) {
        notify(window_.signal);
        notify(recordRemoved_);
    }
    if (isWriteClass(record->operation)) {
        notifyAll(inWriteBack_);
        notify(busySignal_);
    }
    putBack(outDownstream_, record);
}

simple_hazard_checker::Queue* simple_hazard_checker::beginUpstreamSnoop(AddrRange range, uint32_t operation) {
    if (skips(enabled_, operation)) return nullptr;
    uint32_t ticket = 0;
    Queue* q = joinOrTake(outSnoop_, range, ticket);
    while (ticket != q->head && canWait()) wait(q->signal);
    q->running = true;
    return q;
}

void simple_hazard_checker::endUpstreamSnoop(Queue* queue) {
    if (!queue) return;
    queue->running = false;
    ++queue->head;
    if (queue->head != queue->tail) notify(queue->signal);
    // Sent even while more snoops are queued: the window's waiter scans again and marks the queue
    // anew if it still overlaps.
    if (queue->waitedFor) notify(window_.signal);
    if (queue->head == queue->tail) putBack(outSnoop_, queue);
}

// At least doubles, so that rising entry numbers seldom copy the bits: 128 bits and a need of 130
// give 256, a need of 300 gives 300.
void simple_hazard_checker::growBusy(uint64_t need) {
    busy_.resize(std::max<uint64_t>(busy_.size() * 2, need), false);
}

// An entry has two bits, 2 * entry and 2 * entry + 1, so entry 5 uses bits 10 and 11. Operations
// 15 and 16 wait for the odd bit, 17 for both, and the rest also until the window and the
// write-back queues are empty. Entry 0xFFFFFFFF means no entry.
void simple_hazard_checker::wait_for_line_state(uint32_t entry, uint32_t operation) {
    if (!enabled_ || entry == 0xFFFFFFFFu || !canWait()) return;
    uint64_t e = 2 * uint64_t(entry);
    if (isWriteBackBusy(operation)) {
        while (bit(e + 1)) wait(busySignal_);
    } else if (operation == 17) {
        while (bit(e) || bit(e + 1)) wait(busySignal_);
    } else {
        while (bit(e) || bit(e + 1) || window_.tail != window_.head || inWriteBack_.active) wait(busySignal_);
    }
}

void simple_hazard_checker::wait_for_line_clear(uint32_t entry) {
    if (!enabled_ || entry == 0xFFFFFFFFu || !canWait()) return;
    uint64_t e = 2 * uint64_t(entry);
    while (bit(e) || bit(e + 1)) wait(busySignal_);
}

// Without a scheduler nothing can wait, and the line stays as busy as it was: not a wait.
void simple_hazard_checker::waitIfLineBusy(uint32_t entry, bool& waited, uint32_t operation) {
    if (isLineBusy(entry, operation) && canWait()) {
        wait_for_line_state(entry, operation);
        waited = true;
    }
}

// The window counts while it is running. Among the other requests the first overlapping queue
// decides, and the answer is false when its head has not started running.
bool simple_hazard_checker::rangeOverlapsInflight(AddrRange range) const {
    if (window_.range.overlaps(range) && window_.running) return true;
    for (const Queue* q = inOther_.active; q; q = static_cast<const Queue*>(q->next))
        if (q->range.overlaps(range)) return q->running;
    return false;
}

void simple_hazard_checker::waitForFewerBusyEntries() {
    if (enabled_) wait(busySignal_);
}

void simple_hazard_checker::waitForWakeUp(mfw::v1_scheduler::ThreadSignal* signal) { wait(signal); }

void simple_hazard_checker::waitForWriteBacksOver(AddrRange range) {
    while (canWait()) {
        Record* r = outDownstream_.active;
        while (r && !(r->range.overlaps(range) && isWriteBackClass(r->operation))) r = r->next;
        if (!r) return;
        // Its end wakes us; then the list is scanned again from the start.
        r->waitedFor = true;
        wait(recordRemoved_);
    }
}

namespace {
// The length includes the running head: head 4 and tail 6 show 2. C marks a queue that a thread
// taking the window has waited for.
void printQueue(std::ostream& os, const simple_hazard_checker::Queue& q) {
    os << "POS";
    printHazardRange(os, q.range);
    if (q.waitedFor) os << "C";
    os << ":queue:length:" << (q.tail - q.head);
    if (q.running) os << "-head-is-running";
}
} // namespace

void simple_hazard_checker::dump(std::ostream& os, const char* note) const {
    // Nested under whatever call is printing at the process-wide level.
    os << "H:" << owner_ << ": simple_hazard_checker: (en=" << (enabled_ ? 1 : 0) << ", pcl=" << (perLine_ ? 1 : 0)
       << ")";
    if (note) os << " " << note;
    auto queues = [&](const char* label, const Pool<Queue>& pool) {
        os << "\nH:" << label;
        uint32_t used = 0;
        for (const Queue* q = pool.active; q; q = static_cast<const Queue*>(q->next)) {
            if (q->range.empty()) continue;
            os << " ";
            printQueue(os, *q);
            ++used;
        }
        os << " (used=" << used << ",free=" << pool.freeCount << ")";
    };
    queues("in_digw:", inWriteBack_);
    queues("in_dnon:", inOther_);
    os << "\nH:in_u   :";
    printQueue(os, window_);
    os << "\nH:out_d  :";
    uint32_t used = 0;
    for (const Record* r = outDownstream_.active; r; r = r->next) {
        if (r->range.empty()) continue;
        os << " " << ACE::operationName(static_cast<ACE::ace_operation_t>(r->operation));
        printHazardRange(os, r->range);
        if (r->waitedFor) os << "C";
        os << "R";
        ++used;
    }
    os << " (used=" << used << ",free=" << outDownstream_.freeCount << ")";
    queues("out_u  :", outSnoop_);
    os << "\nH:busy entries:";
    // There are two bits per entry, hence the halved bound. An entry with both bits set is printed
    // twice, the second time with the suffix for the odd bit.
    for (uint64_t e = 0; 2 * e < busy_.size(); ++e) {
        if (bit(2 * e)) os << " " << e;
        if (bit(2 * e + 1)) os << " " << e << "-because-igw";
    }
    os << "\n";
}

} // namespace cache
