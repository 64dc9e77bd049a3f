// The fast RAM store: an opt-in (KELVANE_FASTRAM), process-wide set of 64 MiB slabs of host
// memory that enabled masters read and write directly. These paths bypass decoders, mappers,
// filters, system MMUs and access modes.
#pragma once

#include "mfw/object_registry.h"
#include "pv/exclusive_monitor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

namespace FastRAM {

constexpr unsigned kAddressBits = 40;
constexpr unsigned kSlabBits = 26;
constexpr unsigned kPageBits = 12;
constexpr uint64_t kSlabBytes = uint64_t(1) << kSlabBits;
constexpr uint64_t kPageBytes = uint64_t(1) << kPageBits;
constexpr uint32_t kSlabCount = 1u << (kAddressBits - kSlabBits);
constexpr uint32_t kPagesPerSlab = 1u << (kSlabBits - kPageBits);
constexpr uint32_t kAliasEntries = 8;
constexpr uint32_t kMasterPatterns = 16;
constexpr uint32_t kMonitorEntries = 16;

class Slab;
template <std::size_t N> class ArrayOfLists;

namespace CallBack {
// How the store talks to a master that holds memory directly.
class DMIManagement {
public:
    virtual ~DMIManagement() = default;
    // The platform's memory for [base, base + size - 1], or null.
    virtual uint8_t* getHostMemory(uint64_t base, uint64_t size) {
        (void)base;
        (void)size;
        return nullptr;
    }
    virtual void pageWritten(uint64_t pageBase, uint64_t size) {
        (void)pageBase;
        (void)size;
    }
    virtual void pageWatched(uint64_t pageBase, uint64_t size) {
        (void)pageBase;
        (void)size;
    }
};
} // namespace CallBack

namespace DMI {
// Notified when a fast-path write clears a reservation on a page this master holds.
class ExclusiveClearObserver {
public:
    virtual ~ExclusiveClearObserver() = default;
    virtual void exclusiveCleared() = 0;
};

// A master's membership in one page list of one slab, with its callbacks.
class Master : public CallBack::DMIManagement {
public:
    explicit Master(bool fastRam = false) : fastRam(fastRam) {}
    ~Master() override;
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;
    // Whether it holds a page: listed in a page list and not stepped aside.
    bool listed() const {
        return slab_.load(std::memory_order_acquire) != nullptr && !away_.load(std::memory_order_acquire);
    }
    // Whether it is in a page list, stepped aside or not: only then can a write tell it.
    bool inList() const { return slab_.load(std::memory_order_acquire) != nullptr; }
    // Leaves the page list it is in (if any).
    void leave();
    // Stops holding its page but keeps its place in the page's list: no callback reaches it and
    // no count includes it, and watching the same page again takes no lock. Its owner's thread only.
    void stepAside() { away_.store(true, std::memory_order_release); }
    // Whether its holder's window was revoked since it last watched its page under the slab's
    // lock. A write on another thread only sets this: the holder drops its window on its own
    // thread. Only a locked watch clears it, so a write that found the holder present just
    // before it stepped aside is not lost to a come-back without the lock.
    bool revoked() const { return revoked_.load(std::memory_order_acquire); }
    void revoke() { revoked_.store(true, std::memory_order_release); }
    // For its owner taking a window no page watch covers.
    void clearRevoked() { revoked_.store(false, std::memory_order_relaxed); }

    bool fastRam;
    ExclusiveClearObserver* exclusiveClearObserver = nullptr;

private:
    friend class FastRAM::Slab;
    template <std::size_t N> friend class FastRAM::ArrayOfLists;
    // Links of the page list it is in: no allocation to join or leave one.
    // slab_ and away_ are read without the slab's lock by the master's own watch; page_ and the
    // links are only written under it (page_ only from the owner's thread).
    std::atomic<Slab*> slab_{nullptr};
    std::atomic<bool> away_{false};
    std::atomic<bool> revoked_{false};
    Master* next_ = nullptr;
    Master* prev_ = nullptr;
    // Aside when a write told the page's holders (under the slab's lock only).
    bool skipped_ = false;
    uint32_t page_ = 0;
};
} // namespace DMI

// N intrusive lists of DMI masters, each newest first; a listed master knows its list by index.
// At the end every master still listed is let go (in no list, its links cleared).
template <std::size_t N>
class ArrayOfLists {
public:
    ArrayOfLists() = default;
    virtual ~ArrayOfLists() {
        for (DMI::Master*& h : heads_)
            for (DMI::Master* m = h; m;) {
                DMI::Master* n = m->next_;
                m->slab_.store(nullptr, std::memory_order_relaxed);
                m->away_.store(false, std::memory_order_relaxed);
                m->next_ = m->prev_ = nullptr;
                m = n;
            }
    }
    ArrayOfLists(const ArrayOfLists&) = delete;
    ArrayOfLists& operator=(const ArrayOfLists&) = delete;
    // Takes a listed master out of its list (the list's head moves on when it was the head).
    virtual void remove(DMI::Master* m) {
        if (m->prev_)
            m->prev_->next_ = m->next_;
        else
            heads_[m->page_] = m->next_;
        if (m->next_) m->next_->prev_ = m->prev_;
        m->slab_.store(nullptr, std::memory_order_release);
        m->away_.store(false, std::memory_order_relaxed);
        m->next_ = m->prev_ = nullptr;
    }

protected:
    DMI::Master* heads_[N] = {};
};

// One 64 MiB slab: its memory, the masters holding each page (its page lists) and the pages'
// watch bits.
class Slab : public ArrayOfLists<kPagesPerSlab> {
public:
    Slab(uint64_t base, uint8_t* memory, bool locking) : base(base), memory(memory), locking(locking) {}
    const uint64_t base;
    uint8_t* const memory;
    const bool locking;

    // A watching access: the first watch of a page tells its holders; `m` joins the page's list.
    void watch(uint64_t address, DMI::Master* m);
    // A write into the page: its holders hear of it once, and the watch bit clears.
    void written(uint64_t address);
    bool watched(uint64_t address) const {
        const uint32_t p = page(address);
        return (watch_[p / 64].load(std::memory_order_acquire) >> (p % 64)) & 1;
    }
    // Exclusive-clear observers of the page's holders except `self`.
    std::vector<DMI::ExclusiveClearObserver*> clearObservers(uint64_t address, const DMI::Master* self);
    std::size_t holders(uint64_t address);
    // Out of its page list, under the slab's lock; a master listed elsewhere is left alone.
    void remove(DMI::Master* m) override;

private:
    static uint32_t page(uint64_t a) { return uint32_t((a >> kPageBits) & (kPagesPerSlab - 1)); }
    std::unique_lock<std::mutex> lock() {
        return locking ? std::unique_lock<std::mutex>(mutex_) : std::unique_lock<std::mutex>();
    }
    std::mutex mutex_;
    std::atomic<uint64_t> watch_[kPagesPerSlab / 64] = {};
};

struct AliasEntry {
    uint64_t lower = 0, higher = 0, count = 0;
};

// A reservation a module sharing the store recorded for the fast paths.
struct MonitorEntry {
    uint64_t word0 = 0;
    uint64_t address = 0;
    uint32_t size = 0;
    uint8_t flag = 0;
    uint8_t reserved[3] = {};
    uint64_t rest[2] = {};
};

// The store. One per process (see acquire()); tests may build their own.
class BusMaster {
public:
    // Reads the configuration file at `path`; with exitOnError a bad file ends the process
    // with status 1 (the behaviour of the process-wide store), otherwise configured() is false.
    BusMaster(const std::string& path, bool exitOnError);
    ~BusMaster();
    BusMaster(const BusMaster&) = delete;
    BusMaster& operator=(const BusMaster&) = delete;

    // The configuration file KELVANE_FASTRAM names ("1": FastRAM.cfg in the working
    // directory), or empty when the store is off (unset, "0" or empty).
    static std::string configurationPath();

    bool readConfiguration(const std::string& path);
    bool setRange(uint64_t base, uint64_t size, bool enable);
    bool addAlias(uint64_t base1, uint64_t base2, uint64_t size);
    void setTrace(bool on);
    void printMonitorConfiguration(std::ostream& os, const char* prefix) const;

    bool isFast(uint64_t a) const {
        return a < (uint64_t(1) << kAddressBits) && enable_[a >> kSlabBits].load(std::memory_order_relaxed);
    }
    // Whether [a, a + len - 1] is fast RAM inside one slab.
    bool eligible(uint64_t a, uint64_t len) const {
        return isFast(a) && (len == 0 || ((a + len - 1) >> kSlabBits) == (a >> kSlabBits));
    }
    // The slab holding `a`, made on first use; null when no memory could be had.
    Slab* getSlab(uint64_t a, DMI::Master* requester);
    Slab* slabIfPresent(uint64_t a) const { return slabs_[a >> kSlabBits].load(std::memory_order_acquire); }
    bool slabPresent(uint32_t index) const {
        return (present_[index / 64].load(std::memory_order_acquire) >> (index % 64)) & 1;
    }
    // Whether a master whose pvbus_m full name is `id` may use the store.
    bool masterEnabled(const std::string& id) const;

    // Fast-path write bookkeeping: removes the monitor entries the write hits; true when any.
    bool clearMonitorEntries(uint64_t a, uint64_t len);
    bool addMonitorEntry(const MonitorEntry& e);
    uint32_t monitorEntryCount() const { return monitorCount_.load(std::memory_order_acquire); }

    bool trace() const { return trace_; }
    bool configured() const { return configured_; }
    bool allocates() const { return allocate_; }
    bool rangeLocking() const { return rangeLock_; }
    bool monitorLocking() const { return monitorLock_; }
    bool monitorWarning() const { return monitorWarning_; }
    const std::vector<std::string>& masterPatterns() const { return patterns_; }
    const AliasEntry* aliases() const { return aliases_; }

    pv::ExclusiveMonitorConfig monitorConfig;
    bool monitorConfigIsDefault = true;
    // A fixed configuration takes no merges.
    bool monitorConfigFixed = false;
    // Folds a model's monitor configuration into the fast paths' one: the fewer monitors (at
    // most 16), the larger granule, a match only where both ask for it, a clear where either
    // does. False when nothing changed; a change clears monitorConfigIsDefault.
    bool mergeMonitorConfiguration(const pv::ExclusiveMonitorConfig& m);

private:
    std::unique_lock<std::mutex> rangeGuard() {
        return rangeLock_ ? std::unique_lock<std::mutex>(mutex_) : std::unique_lock<std::mutex>();
    }
    bool exitOnError_;
    bool rangeLock_ = true;
    std::mutex mutex_;
    std::atomic<uint8_t> enable_[kSlabCount] = {};
    std::atomic<Slab*> slabs_[kSlabCount] = {};
    std::atomic<uint64_t> present_[kSlabCount / 64] = {};
    std::vector<Slab*> owned_;
    std::vector<uint8_t*> allocated_;
    AliasEntry aliases_[kAliasEntries];
    bool configured_ = false;
    bool trace_ = false;
    bool bannerPrinted_ = false;
    bool allocate_ = false;
    bool monitorLock_ = true;
    std::mutex monitorMutex_;
    std::atomic<uint32_t> monitorCount_{0};
    MonitorEntry monitors_[kMonitorEntries];
    std::vector<std::string> patterns_;
    bool monitorWarning_ = false;
};

// A holder's handle on the process-wide store: the first acquisition builds and configures
// it, the last release destroys it.
// A holder's hold on the store, which lives in the process object registry as "FastRAM" with the
// store's size, so that modules built with another store layout are caught.
class Handle {
public:
    Handle() = default;
    ~Handle() { release(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Takes the store when KELVANE_FASTRAM asks for it; false (and no store) otherwise.
    bool acquire();
    void release();
    BusMaster* get() const { return store_; }
    BusMaster* operator->() const { return store_; }
    explicit operator bool() const { return store_ != nullptr; }

private:
    // Builds the store in the memory the registry maps, from the configuration being acquired.
    class Slot : public ProcessSingleton::PointerBase {
    public:
        void constructObject() override { constructInPlace(); }
        void destroyObject() override { destroyInPlace(); }
        // The store's own construction and destruction in the mapped memory.
        void constructInPlace();
        void destroyInPlace();
        const std::string* path = nullptr;
    };
    Slot slot_;
    BusMaster* store_ = nullptr;
};

} // namespace FastRAM
