// Channels: memoised routes of one master, one direction, one attribute set and one window.
#pragma once

#include "pv/transaction.h"

#include <cassert>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace pv {

class Device;

// Counting hook: ordered-map lookups made by the bus framework (benchmarks check the hot path makes none).
extern uint64_t g_mapLookups;

// Pointer list that tolerates removal while it is walked: removals during a walk
// leave holes, the walk that brings the depth back to 0 compacts.
template <class T>
class WalkList {
public:
    std::vector<T*> items;
    int depth = 0;

    void add(T* p) { items.push_back(p); }
    bool remove(T* p) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i] != p) continue;
            if (depth == 0) {
                items[i] = items.back();
                items.pop_back();
            } else {
                items[i] = nullptr;
                trim();
            }
            return true;
        }
        return false;
    }
    void trim() {
        while (!items.empty() && items.back() == nullptr) items.pop_back();
    }
    void compact() {
        trim();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i] == nullptr) {
                items[i] = items.back();
                items.pop_back();
                trim();
            }
        }
    }
    void enter() { ++depth; }
    void leave() {
        if (--depth == 0) compact();
    }
    T* popBack() {
        trim();
        if (items.empty()) return nullptr;
        T* p = items.back();
        if (depth == 0)
            items.pop_back();
        else {
            items.back() = nullptr;
            trim();
        }
        return p;
    }
    bool empty() const {
        for (T* p : items)
            if (p) return false;
        return true;
    }
    std::size_t size() const { return items.size(); }
};

// How a component translates addresses: incoming range onto outgoing range.
struct Mapping {
    uint64_t inFirst, inLast, outFirst, outLast;
};

// On a line of its own: the fields below that every access reads share the first.
template <class D>
class alignas(64) Channel {
public:
    struct Windows {
        uint64_t windowBase, windowEnd, targetBase, targetEnd;
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual Tx_Result handle(DownstreamRequest<D>& request) = 0;
        // A component ended the chain this handler is part of.
        virtual void chainComplete(Channel* channel) { (void)channel; }
        virtual bool pageInterest() const { return false; }
    };

    class Observer {
    public:
        virtual ~Observer() = default;
        // The channel stops being valid for this observer, which must drop it.
        virtual void channelInvalidated(Channel* channel) = 0;
        virtual void rangeNarrowed(Channel* channel, const Windows& old) { (void)channel; (void)old; }
        // The route cache's names for the same two notifications.
        void channelRevoked(Channel* channel) { channelInvalidated(channel); }
        void windowChanged(Channel* channel, const Windows& old) { rangeNarrowed(channel, old); }
    };

    class DestroyedAndEmptyObserver {
    public:
        virtual ~DestroyedAndEmptyObserver() = default;
        virtual void destroyedAndEmpty(Channel* channel) = 0;
    };

    enum HandlerState : uint32_t { Unusable = 0, RootOnly = 1, Installed = 2 };

    explicit Channel(Handler* root, const TransactionAttributes& key) : key(key) {
        if (root) {
            handlers.push_back(root);
            handlerState = RootOnly;
        }
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // What an access that copies straight reads comes first, together: a master whose accesses
    // each take a channel of their own (a queue's slots) then misses on few lines a channel.
    uint64_t windowBase = 0, windowEnd = ~uint64_t(0);
    uint64_t targetBase = 0, targetEnd = ~uint64_t(0);
    // Host storage of the target page while its memory may be copied straight (set by the
    // page that serves the channel, cleared by any revocation over it): single beats up to
    // 2^fastMaxCode bytes of ordinary accesses skip the handler chain.
    uint8_t* fastData = nullptr;
    int32_t fastMaxCode = -1;
    // The operations (a bit each) the device behind fastDevice, or the memory behind fastData,
    // takes straight: those its slave accepts for this channel's attributes (set with either).
    uint32_t fastOps = 0;
    uint32_t refs = 0;
    uint32_t handlerState = Unusable;
    // The response bits a straight copy leaves in its record: those the operation table lets
    // back, as the handler chain would (set with fastData).
    uint8_t fastFlagsKept = 0xFF;
    // Whether the page behind fastData answers a plain access for the other direction too (set
    // with fastData; the page takes the copy back when that could change).
    uint8_t fastOtherDirect = 0;
    // The next line: a generator holding the route adds itself here.
    WalkList<Observer> observers;
    const uint8_t* aceTable = nullptr;
    std::vector<Handler*> handlers;
    TransactionAttributes key;
    uint32_t inFlight = 0;
    WalkList<DestroyedAndEmptyObserver> destroyedObservers;
    WalkList<BusMasterObserver> resetObservers;
    // Master, interconnect, slave; the fourth stays 0, so that an access compares all of them at once.
    alignas(8) uint16_t resetCounters[4] = {0, 0, 0, 0};
    uint64_t resetStamp() const {
        uint64_t v;
        std::memcpy(&v, resetCounters, sizeof v);
        return v;
    }
    bool grantPassed = false;
    bool twoWayDirect = true;
    uint64_t accessPath = 1;
    // The page whose device takes the same single beats straight, while the whole page forwards
    // this direction to its device and the end point is the chain's only handler (set and
    // cleared as fastData is).
    MemoryPage* fastDevice = nullptr;
    // That page's device port, set with fastDevice (read only while fastDevice is set).
    Device* fastDevicePort = nullptr;

    // Whether the device behind fastDevice takes `tx` at `target` straight: ordinary beats of an
    // operation the slave accepts, no grant wanted, none beyond the page.
    bool takesStraight(const TransactionRecord& tx, uint64_t target) const {
        if (!fastDevice || tx.sizeCode < 0 || tx.sizeCode > fastMaxCode || tx.beatCount == 0 ||
            uint32_t(tx.aceOperation) >= 32 || !((fastOps >> tx.aceOperation) & 1) || tx.extension ||
            tx.metadataOp || tx.wantsGrant)
            return false;
        // One aligned beat of at most 16 bytes (fastMaxCode is at most 4) stays in its page.
        if (tx.beatCount == 1) return true;
        const uint64_t first = target & ~((uint64_t(1) << tx.sizeCode) - 1);
        return ((first + (uint64_t(tx.beatCount) << tx.sizeCode) - 1) >> 12) == (first >> 12);
    }

    bool windowEmpty() const { return windowEnd < windowBase; }
    bool covers(uint64_t a) const { return windowBase <= a && a <= windowEnd; }
    uint64_t toTarget(uint64_t a) const { return a - windowBase + targetBase; }

    void addRef() { ++refs; }
    // Drops one reference; true when the channel was freed. Nothing may touch it after a release
    // that can be its last.
    bool release() {
        if (--refs == 0) {
            revokeObservers();
            delete this;
            return true;
        }
        return false;
    }
    // Drops a reference while the caller still holds another, so never the last.
    void unref() {
        assert(refs > 1);
        --refs;
    }

    // Handler chain empty, state 0, windows empty: every holder treats it as dead.
    void resetRoute() {
        fastData = nullptr;
        fastDevice = nullptr;
        handlers.clear();
        handlerState = Unusable;
        windowBase = targetBase = 1;
        windowEnd = targetEnd = 0;
    }

    // Passes one request through the channel; the caller holds a reference.
    inline Tx_Result access(DownstreamRequest<D>& r, bool skipWindowProcessing);
    // The same around `serve`, which answers the request in place of the handler chain.
    template <class Serve>
    inline Tx_Result accessServedBy(TransactionRecord& tx, bool skipWindowProcessing, Serve&& serve);
    Tx_Result read(DownstreamRequest<D>& r, bool skip = false) { return access(r, skip); }
    Tx_Result write(DownstreamRequest<D>& r, bool skip = false) { return access(r, skip); }

    // The first handler with the operation rewrite around it (end points re-dispatching).
    inline Tx_Result dispatch(DownstreamRequest<D>& r);

    // Ends the handler chain at `h` (decoders' and slaves' end points).
    void endChainWith(Handler* h) {
        if (handlerState == Installed && !handlers.empty())
            handlers.back() = h;
        else if (handlerState == RootOnly) {
            handlers.clear();
            handlers.push_back(h);
        } else
            handlers.push_back(h);
        handlerState = Installed;
        for (std::size_t i = 0; i + 1 < handlers.size(); ++i) handlers[i]->chainComplete(this);
    }

    // Tells and removes every observer, then empties the route: the master will not keep it.
    void revokeAndReset() {
        addRef();
        while (Observer* o = observers.popBack()) o->channelInvalidated(this);
        if (inFlight == 0) tellDestroyedAndEmpty();
        resetRoute();
        release();
    }

    // Adds `h` to the chain without ending it.
    void appendHandler(Handler* h, uint64_t address) {
        if (handlerState == RootOnly) {
            handlers.clear();
            handlers.push_back(h);
            handlerState = Unusable;
        } else {
            handlers.push_back(h);
        }
        if (h->pageInterest()) accessPath = address & ~uint64_t(0xFFF);
    }

    // Narrows the windows while a request travels.
    void restrict(const Mapping& m) {
        if (windowEmpty()) return;
        fastData = nullptr;
        fastDevice = nullptr;
        Windows old{windowBase, windowEnd, targetBase, targetEnd};
        Range c = intersectRanges(Range{targetBase, targetEnd}, Range{m.inFirst, m.inLast});
        uint64_t W = windowBase, T = targetBase;
        targetEnd = c.last + m.outFirst - m.inFirst;
        windowEnd = c.last + W - T;
        windowBase = c.first + W - T;
        targetBase = c.first + m.outFirst - m.inFirst;
        observers.enter();
        for (std::size_t i = 0; i < observers.items.size(); ++i)
            if (Observer* o = observers.items[i]) o->rangeNarrowed(this, old);
        observers.leave();
    }

    // The channel holds itself while its observers are told, whatever references they drop;
    // the caller's own keeps this one from being the last.
    void tellReset(bool m, bool i, bool s) {
        addRef();
        resetObservers.enter();
        for (std::size_t k = 0; k < resetObservers.items.size(); ++k)
            if (BusMasterObserver* o = resetObservers.items[k]) o->resetSeen(m, i, s);
        resetObservers.leave();
        unref();
    }

    void tellDestroyedAndEmpty() {
        while (DestroyedAndEmptyObserver* o = destroyedObservers.popBack()) o->destroyedAndEmpty(this);
    }

private:
    ~Channel() = default;

    void revokeObservers() {
        while (Observer* o = observers.popBack()) o->channelInvalidated(this);
        if (inFlight == 0) tellDestroyedAndEmpty();
    }

    inline void processGrant(TransactionRecord& tx);
    inline void clipToChannel(TransactionRecord& tx);
};

// One access on `c` for which c->takesStraight(tx, target) holds, served by that device as the
// page's end point would serve it; the caller holds a reference.
Tx_Result accessDeviceStraight(Channel<AccessRead>* c, TransactionRecord& tx, uint64_t target);
Tx_Result accessDeviceStraight(Channel<AccessWrite>* c, TransactionRecord& tx, uint64_t target);
// The same for a single beat (tx.beatCount 1) on a route the caller holds without a reference of
// the access's own: takes and drops that reference itself; true when the beat was served OK.
bool accessDeviceBeat(Channel<AccessRead>* c, TransactionRecord& tx, uint64_t target);
bool accessDeviceBeat(Channel<AccessWrite>* c, TransactionRecord& tx, uint64_t target);

// One beat of 1 << code bytes (code 0 to 4), copied with a fixed-size move.
inline void copyBeat(uint8_t* d, const uint8_t* s, int32_t code) {
    switch (code) {
    case 0: *d = *s; break;
    case 1: std::memcpy(d, s, 2); break;
    case 2: std::memcpy(d, s, 4); break;
    case 3: std::memcpy(d, s, 8); break;
    default: std::memcpy(d, s, 16); break;
    }
}

// Plain memory behind `c` (its fastData): copies the beats of `tx` at `target` straight, the
// record left as the page would leave it; false, with nothing touched, when the access does not
// qualify (a first beat of a restarted burst, say, or one beyond the page).
template <class D>
__attribute__((always_inline)) inline bool copyStraight(const Channel<D>* c, TransactionRecord& tx, uint64_t target) {
    if (!c->fastData || tx.sizeCode < 0 || tx.sizeCode > c->fastMaxCode || tx.beatCount < 1 ||
        tx.aceOperation != ACE::Default || tx.extension || tx.metadataOp || tx.wantsGrant || !tx.data ||
        tx.completedBeats != 0)
        return false;
    const uint32_t bytes = 1u << tx.sizeCode;
    const uint32_t off = uint32_t(target & 0xFFF) & ~(bytes - 1);
    const uint64_t total = uint64_t(tx.beatCount) << tx.sizeCode;
    if (off + total > 4096) return false;
    uint8_t* mem = c->fastData + off;
    if (tx.beatCount == 1) {
        if constexpr (D::isRead)
            copyBeat(tx.data, mem, tx.sizeCode);
        else
            copyBeat(mem, tx.data, tx.sizeCode);
    } else {
        if constexpr (D::isRead)
            std::memcpy(tx.data, mem, total);
        else
            std::memcpy(mem, tx.data, total);
        if (tx.beatStatus) std::memset(tx.beatStatus, 1, tx.beatCount);
    }
    // The page's answer to a plain access: this direction direct, and the other too while the
    // page's memory takes it (both flags in one store). Its latencies, which only a grant's
    // holder reads, stay as they were: a page with latencies is never copied straight.
    static_assert(offsetof(TransactionRecord, writeDirect) == offsetof(TransactionRecord, readDirect) + 1,
                  "the direct flags are neighbours");
    if (c->fastOtherDirect) {
        const uint16_t both = 0x0101;
        std::memcpy(&tx.readDirect, &both, sizeof both);
    } else if constexpr (D::isRead) {
        tx.readDirect = true;
    } else {
        tx.writeDirect = true;
    }
    tx.responseFlags &= c->fastFlagsKept;
    tx.readGrant = nullptr;
    tx.writeGrant = nullptr;
    tx.completedBeats = tx.beatCount;
    tx.grantWindow = Range{};
    tx.resetMetadataWindow();
    return true;
}

// A burst of any operation the slave accepts, line tags and all, copied straight to or from the
// plain memory behind `c` as the page would copy it: the page passes the operation through its
// filter only and keeps no tags, so tags go straight only while the end point is the chain's
// only handler (a gate before it may want them).
template <class D>
inline bool copyBurstStraight(const Channel<D>* c, TransactionRecord& tx, uint64_t target) {
    if (!c->fastData || tx.beatCount < 2 || uint32_t(tx.aceOperation) >= 32 || !((c->fastOps >> tx.aceOperation) & 1) ||
        (tx.metadataOp && c->handlers.size() != 1))
        return false;
    const ACE::ace_operation_t op = tx.aceOperation;
    MetaData::MetaDataOpInterface* const tags = tx.metadataOp;
    tx.aceOperation = ACE::Default;
    tx.metadataOp = nullptr;
    const bool copied = copyStraight(c, tx, target);
    tx.aceOperation = op;
    tx.metadataOp = tags;
    return copied;
}

namespace detail {
inline void resetReadSide(TransactionRecord& tx) {
    tx.readGrant = nullptr;
    tx.metadataPermissions &= 0xAAAAAAAAAAAAAAAAull;
    tx.readDirect = false;
    if (tx.writeGrant == nullptr || !tx.wantsGrant || tx.grantWindow.empty()) tx.resetMetadataWindow();
}
inline void resetWriteSide(TransactionRecord& tx) {
    tx.writeGrant = nullptr;
    tx.metadataPermissions &= 0x5555555555555555ull;
    tx.writeDirect = false;
    if (tx.readGrant == nullptr || !tx.wantsGrant || tx.grantWindow.empty()) tx.resetMetadataWindow();
}
} // namespace detail

template <class D>
Tx_Result Channel<D>::dispatch(DownstreamRequest<D>& r) {
    TransactionRecord& tx = *r.tx;
    ACE::ace_operation_t saved = tx.aceOperation;
    uint32_t mask = 3;
    if (aceTable) {
        const unsigned op = static_cast<unsigned>(saved);
        uint8_t e = aceTable[op < 24 ? op : 0u];
        tx.aceOperation = static_cast<ACE::ace_operation_t>(e & 0x3F);
        mask = e >> 6;
    }
    r.stage = 1;
    Tx_Result result = handlers.empty() ? Tx_Result(Tx_Result::ABORT) : handlers.front()->handle(r);
    tx.aceOperation = saved;
    if (!(mask & 1)) tx.responseFlags &= ~uint8_t(4);
    if (!(mask & 2)) tx.responseFlags &= ~uint8_t(8);
    return result;
}

template <class D>
Tx_Result Channel<D>::access(DownstreamRequest<D>& r, bool skip) {
    return accessServedBy(*r.tx, skip, [this, &r] { return dispatch(r); });
}

template <class D>
template <class Serve>
Tx_Result Channel<D>::accessServedBy(TransactionRecord& tx, bool skip, Serve&& serve) {
    const uint64_t stamp = resetStamp();
    ++inFlight;
    Tx_Result result;
    try {
        result = serve();
    } catch (...) {
        // A slave that throws still ends its access here: the route's waiting observers hear of it.
        if (--inFlight == 0 && handlerState == Unusable && !destroyedObservers.items.empty()) tellDestroyedAndEmpty();
        throw;
    }
    // An invalidation during the access left its destroyed-and-empty observers waiting for it.
    if (--inFlight == 0 && __builtin_expect(handlerState == Unusable && !destroyedObservers.items.empty(), 0))
        tellDestroyedAndEmpty();
    if (__builtin_expect(resetStamp() != stamp, 0)) {
        uint16_t before[4];
        std::memcpy(before, &stamp, sizeof before);
        bool m = before[0] != resetCounters[0], i = before[1] != resetCounters[1], s = before[2] != resetCounters[2];
        // A master and a slave that both reset start afresh together: nothing to tell them.
        if (m != s || (!m && i)) tellReset(m, i, s);
        return Tx_Result::RESET_OCCURRED;
    }
    if (!skip) processGrant(tx);
    return result;
}

template <class D>
void Channel<D>::processGrant(TransactionRecord& tx) {
    if (__builtin_expect(tx.wantsGrant && !tx.grantWindow.empty(), 0)) {
        if (handlerState == Unusable) {
            detail::resetReadSide(tx);
            detail::resetWriteSide(tx);
            tx.refusedBothWays = false;
            tx.grantWindow = Range{};
            tx.resetMetadataWindow();
        } else if (!twoWayDirect) {
            if (D::isRead)
                detail::resetWriteSide(tx);
            else
                detail::resetReadSide(tx);
        }
        clipToChannel(tx);
        if ((tx.readGrant || tx.writeGrant) && tx.wantsGrant && !tx.grantWindow.empty()) grantPassed = true;
    } else {
        tx.readGrant = nullptr;
        tx.writeGrant = nullptr;
        tx.grantWindow = Range{};
        tx.resetMetadataWindow();
    }
}

template <class D>
void Channel<D>::clipToChannel(TransactionRecord& tx) {
    const uint64_t W = windowBase, T = targetBase;
    // Pointers advance as numbers: a window that does not meet the channel (n stored as 1, 0)
    // moves them outside what they hold, which nobody reads through its empty window.
    auto advanced = [](auto* p, uint64_t by) {
        return reinterpret_cast<decltype(p)>(static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(p) + by));
    };
    if (tx.wantsGrant && !tx.grantWindow.empty()) {
        Range n = intersectRanges(tx.grantWindow, Range{targetBase, targetEnd});
        uint64_t adv = n.first - tx.grantWindow.first;
        if (tx.readGrant) tx.readGrant = advanced(tx.readGrant, adv);
        if (tx.writeGrant) tx.writeGrant = advanced(tx.writeGrant, adv);
        tx.grantWindow = n.empty() ? Range{} : Range{n.first + W - T, n.last + W - T};
    }
    if (tx.metadataWindowPtr && !tx.metadataWindow.empty() && tx.metadataPermissions != 0) {
        Range n = intersectRanges(tx.metadataWindow, Range{targetBase, targetEnd});
        const uint64_t granules = (n.first - (tx.metadataWindow.first & ~uint64_t(15))) / 16;
        tx.metadataWindowPtr = advanced(tx.metadataWindowPtr, granules);
        Range s{n.first + W - T, n.last + W - T};
        // Shifted by a window one below its target, an empty n would wrap to the whole space.
        tx.metadataWindow = n.empty() && !s.empty() ? Range{} : s;
    }
}

// The channels of one attribute set, by window end.
template <class D>
class ChannelAddressMap : public Channel<D>::Observer {
public:
    using ChannelT = Channel<D>;
    explicit ChannelAddressMap(BusMasterObserver* observer) : masterObserver(observer) {}
    ~ChannelAddressMap() override {
        while (!channels.empty()) {
            auto it = channels.begin();
            ChannelT* c = it->second;
            channels.erase(it);
            ++generation;
            c->observers.remove(this);
            if (masterObserver) c->resetObservers.remove(masterObserver);
            c->release();
        }
    }
    // First channel whose window holds `a`, or null.
    ChannelT* find(uint64_t a) {
        ++g_mapLookups;
        auto it = channels.lower_bound(a);
        if (it != channels.end() && it->second->covers(a)) return it->second;
        return nullptr;
    }
    // The same, and the addresses [*lo, *hi] whose lookups end at the same entry.
    ChannelT* find(uint64_t a, uint64_t* lo, uint64_t* hi) {
        ++g_mapLookups;
        auto it = channels.lower_bound(a);
        if (it == channels.end() || !it->second->covers(a)) return nullptr;
        *hi = it->first;
        *lo = it == channels.begin() ? 0 : std::prev(it)->first + 1;
        return it->second;
    }
    void channelInvalidated(ChannelT* c) override {
        auto it = channels.find(c->windowEnd);
        if (it == channels.end() || it->second != c) return;
        channels.erase(it);
        ++generation;
        if (masterObserver) masterObserver->revokePrefetchRange(c->windowBase, c->windowEnd);
        // Whoever revokes a channel holds a reference while it tells the observers.
        c->unref();
    }
    void setObserver(BusMasterObserver* o) {
        for (auto& e : channels) {
            if (masterObserver) e.second->resetObservers.remove(masterObserver);
            if (o) e.second->resetObservers.add(o);
        }
        masterObserver = o;
    }

    std::map<uint64_t, ChannelT*> channels;
    BusMasterObserver* masterObserver;
    // Advances with every change of `channels` (memoised lookups check it).
    uint64_t generation = 0;
};

// The whole attribute set mixed into one word, for the route caches' index of their maps and
// the fingerprints of their memos.
struct TransactionAttributesHash {
    std::size_t operator()(const TransactionAttributes& a) const {
        uint64_t h = ((uint64_t(a.attributeWord) << 32) | a.masterId) * 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 29) ^ a.userWord()) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 31) ^ a.extraWord) * 0x94D049BB133111EBull;
        return std::size_t(h ^ (h >> 32));
    }
};

// Remembered lookups: while its map is unchanged, every address in [lo, hi] that the channel still
// covers finds that channel, for the attribute set `key`. A few are kept, so that a walk over
// some pages (rings, buffers, registers) keeps each page's route.
template <class D>
struct RouteMemo {
    // Thirty-two: a nested walk's table pages (eleven) cycled through eight, and a 64 KiB virtio
    // transfer's sixteen pages with its ring and header pages through sixteen, and every lookup
    // missed.
    static constexpr unsigned kEntries = 32;
    struct Entry {
        ChannelAddressMap<D>* map = nullptr;
        Channel<D>* channel = nullptr;
        uint64_t generation = 0;
        TransactionAttributes key;
    };
    // The ranges apart, so that a lookup scans them in a few loads; an unused range is empty.
    uint64_t lo[kEntries] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                             1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint64_t hi[kEntries] = {};
    Entry entries[kEntries];
    unsigned next = 0;
    // By page number modulo kEntries: the entry that last answered an address of such a page.
    mutable uint8_t hint[kEntries] = {};
    // The entry that answered before it: pages a power of two apart (a ring and a buffer each on
    // its own MiB, say) share a slot, and then take turns without a scan.
    mutable uint8_t lastHint[kEntries] = {};
    // A byte of each entry's key: a scan passes over the entries of other attribute sets on one
    // compare each, one that rarely takes its branch (a master that tags each access with its
    // own set otherwise compares every range and key, on branches that go either way).
    uint8_t tag[kEntries] = {};
    // From the set's hash (TransactionAttributesHash), which the caller computes once.
    static uint8_t fingerprint(std::size_t hash) { return uint8_t(uint64_t(hash) >> 56); }
    static unsigned slot(uint64_t a) { return unsigned(a >> 12) % kEntries; }

    static bool sameKey(const TransactionAttributes& a, const TransactionAttributes& b) {
        return a.attributeWord == b.attributeWord && a.masterId == b.masterId && a.userFlags == b.userFlags &&
               a.serviceWord == b.serviceWord && a.extraWord == b.extraWord;
    }
    // The key is read before the map: entries of other attribute sets are passed over without
    // touching their maps.
    bool holds(unsigned i, const TransactionAttributes& k, uint64_t a) const {
        if (a < lo[i] || a > hi[i]) return false;
        const Entry& e = entries[i];
        return sameKey(k, e.key) && e.map->generation == e.generation && e.channel->covers(a);
    }
    // The entries whose key byte is `f`, a bit each, lowest entry lowest.
    uint32_t withTag(uint8_t f) const {
        static_assert(kEntries == 32, "one bit an entry");
#if defined(__SSE2__)
        const __m128i v = _mm_set1_epi8(char(f));
        const auto* t = reinterpret_cast<const __m128i*>(tag);
        const uint32_t low = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(t), v)));
        const uint32_t high = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(t + 1), v)));
        return low | high << 16;
#else
        uint32_t m = 0;
        for (unsigned i = 0; i < kEntries; ++i) m |= uint32_t(tag[i] == f) << i;
        return m;
#endif
    }
    // Entries that hold the same lookup name the same channel (one map, one partition), so the
    // entry that last answered a page of the address's slot is asked first, before the set's
    // hash is needed at all.
    Channel<D>* lookupHinted(const TransactionAttributes& k, uint64_t a) const {
        const unsigned h = hint[slot(a)];
        return holds(h, k, a) ? entries[h].channel : lookupLastHinted(k, a);
    }
    // Out of line, so that the hinted entry's hit keeps its registers.
    __attribute__((noinline)) Channel<D>* lookupLastHinted(const TransactionAttributes& k, uint64_t a) const {
        const unsigned s = slot(a), g = lastHint[s];
        if (!holds(g, k, a)) return nullptr;
        setHint(s, g);
        return entries[g].channel;
    }
    void setHint(unsigned s, unsigned i) const {
        if (hint[s] == i) return;
        lastHint[s] = hint[s];
        hint[s] = uint8_t(i);
    }
    // The other entries of the set's key byte `f`, once the hinted one did not hold.
    Channel<D>* lookupTagged(const TransactionAttributes& k, uint64_t a, uint8_t f) const {
        for (uint32_t m = withTag(f); m; m &= m - 1) {
            const unsigned i = unsigned(__builtin_ctz(m));
            if (holds(i, k, a)) {
                setHint(slot(a), i);
                return entries[i].channel;
            }
        }
        return nullptr;
    }
    void remember(const TransactionAttributes& k, uint64_t a, ChannelAddressMap<D>* map, Channel<D>* c, uint64_t first,
                  uint64_t last, uint8_t f) {
        // One entry per attribute set and stretch: an overlapping one of the same set is replaced
        // (an outdated one overlaps the stretch found in its place). Only the set's own entries are
        // read, their ranges first: a master that tags each access with a set of its own, or walks
        // more pages than the memo holds, would otherwise read every entry's key and map each time.
        unsigned i = kEntries;
        for (uint32_t m = withTag(f); m; m &= m - 1) {
            const unsigned j = unsigned(__builtin_ctz(m));
            if (lo[j] <= last && first <= hi[j] && lo[j] <= hi[j] && sameKey(k, entries[j].key)) {
                i = j;
                break;
            }
        }
        if (i == kEntries) {
            i = next;
            next = (next + 1) % kEntries;
        }
        lo[i] = first;
        hi[i] = last;
        tag[i] = f;
        setHint(slot(a), i);
        Entry& e = entries[i];
        e.map = map;
        e.channel = c;
        e.generation = map->generation;
        e.key = k;
    }
};

// One direction's route cache of a master.
template <class D>
class RouteCache {
public:
    using ChannelT = Channel<D>;
    RouteCache() = default;
    ~RouteCache() { clear(); }
    // Releases every route; their observers are told while they still exist.
    void clear() {
        setObserver(nullptr);
        mapIndex.clear();
        indexUsed = 0;
        maps.clear();
    }
    RouteCache(const RouteCache&) = delete;
    RouteCache& operator=(const RouteCache&) = delete;

    // Performs the access; `out` receives the channel when the caller may cache it. `memo`
    // (the cache's own when null) remembers the last lookup that found a channel.
    Tx_Result findOrCreateChannel(typename ChannelT::Handler* root, uint64_t address, TransactionRecord& tx,
                                  const TransactionAttributes& key, ChannelT** out, RouteMemo<D>* memo = nullptr);
    // The set's channel over `a` that the memo (the cache's own when null), the set's index
    // entry or its map holds, remembered in the memo; null when there is none yet. `map`, when
    // given, receives the set's map if the memo did not answer.
    ChannelT* findChannel(const TransactionAttributes& key, uint64_t a, RouteMemo<D>* memo = nullptr,
                          ChannelAddressMap<D>** map = nullptr);
    // findOrCreateChannel's access once findChannel gave `c` (and `map`, when `c` is null).
    Tx_Result accessOrCreate(typename ChannelT::Handler* root, uint64_t a, TransactionRecord& tx,
                             const TransactionAttributes& key, ChannelT** out, RouteMemo<D>* memo, ChannelT* c,
                             ChannelAddressMap<D>* map) {
        return c ? accessFound(a, tx, out, c) : accessNew(root, a, tx, key, out, memo, map);
    }
    // The access on a route found (`c`), and on a new one built under `map`.
    Tx_Result accessFound(uint64_t a, TransactionRecord& tx, ChannelT** out, ChannelT* c);
    Tx_Result accessNew(typename ChannelT::Handler* root, uint64_t a, TransactionRecord& tx,
                        const TransactionAttributes& key, ChannelT** out, RouteMemo<D>* memo,
                        ChannelAddressMap<D>* map);
    // Revokes every channel overlapping [first, last] (empty range: none) and those under construction.
    void invalidate(Range r);
    void setObserver(BusMasterObserver* o) {
        observer = o;
        for (auto& m : maps) m.second->setObserver(o);
    }
    void advanceMasterResetCount() {
        for (auto& m : maps)
            for (auto& c : m.second->channels) ++c.second->resetCounters[0];
    }
    std::size_t channelCount() const {
        std::size_t n = 0;
        for (auto& m : maps) n += m.second->channels.size();
        return n;
    }

    std::map<TransactionAttributes, std::unique_ptr<ChannelAddressMap<D>>> maps;
    // The same maps by hash, in a table of one line an entry: a master whose accesses each carry
    // an attribute set of their own (a queue that tags each slot's write with its index) finds the
    // set's map in one probe, not a walk down thousands of sets. Each entry also remembers the
    // set's last lookup (as a memo entry does), so that such an access reads the entry, the map's
    // generation and the channel, and not the map's tree.
    struct alignas(64) IndexEntry {
        TransactionAttributes key;
        ChannelAddressMap<D>* map = nullptr; // null: a free entry
        ChannelT* channel = nullptr;
        uint64_t generation = 0, lo = 1, hi = 0;
    };
    // The set's entry, made (with its map) when the set is new. Maps live as long as the cache.
    // `h` is the set's hash. The set's own line first, in line: it mostly holds the set.
    IndexEntry& indexEntry(const TransactionAttributes& k, std::size_t h) {
        if (!mapIndex.empty()) {
            IndexEntry& e = mapIndex[h & (mapIndex.size() - 1)];
            if (e.map && RouteMemo<D>::sameKey(e.key, k)) return e;
        }
        return probeIndex(k, h);
    }
    IndexEntry& probeIndex(const TransactionAttributes& k, std::size_t h) {
        for (;;) {
            const std::size_t mask = mapIndex.size() - 1;
            for (std::size_t i = mapIndex.empty() ? 0 : h & mask; !mapIndex.empty(); i = (i + 1) & mask) {
                IndexEntry& e = mapIndex[i];
                if (e.map && RouteMemo<D>::sameKey(e.key, k)) return e;
                if (e.map) continue;
                // Linear probing stays short while at most half the entries are taken.
                if (2 * (indexUsed + 1) > mapIndex.size()) break;
                e.key = k;
                e.map = maps.emplace(k, std::make_unique<ChannelAddressMap<D>>(observer)).first->second.get();
                ++indexUsed;
                return e;
            }
            growIndex();
        }
    }
    void growIndex() {
        std::vector<IndexEntry> old(mapIndex.empty() ? 16 : 2 * mapIndex.size());
        old.swap(mapIndex);
        const std::size_t mask = mapIndex.size() - 1;
        for (const IndexEntry& e : old) {
            if (!e.map) continue;
            std::size_t i = TransactionAttributesHash()(e.key) & mask;
            while (mapIndex[i].map) i = (i + 1) & mask;
            mapIndex[i] = e;
        }
    }
    std::vector<IndexEntry> mapIndex;
    std::size_t indexUsed = 0;
    BusMasterObserver* observer = nullptr;
    WalkList<ChannelT> underConstruction;
    RouteMemo<D> memo_;
};

template <class D>
Tx_Result RouteCache<D>::findOrCreateChannel(typename ChannelT::Handler* root, uint64_t a, TransactionRecord& tx,
                                             const TransactionAttributes& key, ChannelT** out,
                                             RouteMemo<D>* memo) {
    ChannelAddressMap<D>* map = nullptr;
    // A route found is taken here, without a call of its own; only a new one is built out of line.
    if (ChannelT* c = findChannel(key, a, memo, &map)) return accessFound(a, tx, out, c);
    return accessNew(root, a, tx, key, out, memo, map);
}

template <class D>
__attribute__((always_inline)) inline Tx_Result RouteCache<D>::accessFound(uint64_t a, TransactionRecord& tx,
                                                                           ChannelT** out, ChannelT* c) {
    *out = nullptr;
    c->addRef();
    const uint64_t target = c->toTarget(a);
    Tx_Result r;
    if (copyBurstStraight(c, tx, target)) {
        r = Tx_Result::OK;
    } else if (c->takesStraight(tx, target)) {
        r = accessDeviceStraight(c, tx, target);
    } else {
        DownstreamRequest<D> req{target, &tx, c, 0};
        r = c->access(req, false);
    }
    uint32_t state = c->handlerState;
    if (state != ChannelT::Unusable && c->refs > 1) *out = c;
    c->release();
    return r;
}

template <class D>
__attribute__((noinline)) Tx_Result RouteCache<D>::accessNew(typename ChannelT::Handler* root, uint64_t a,
                                                             TransactionRecord& tx, const TransactionAttributes& key,
                                                             ChannelT** out, RouteMemo<D>* memo,
                                                             ChannelAddressMap<D>* map) {
    *out = nullptr;
    ChannelT* c = new ChannelT(root, key);
    c->addRef(); // this routine's (becomes the map's)
    underConstruction.add(c);
    c->addRef(); // the access's
    DownstreamRequest<D> req{a, &tx, c, 0};
    Tx_Result r;
    try {
        r = c->access(req, false);
    } catch (...) {
        // A slave that throws leaves no half-built route behind.
        underConstruction.remove(c);
        c->unref();
        c->release();
        throw;
    }
    bool wanted = underConstruction.remove(c);
    ChannelT* covering = map->find(a);
    if (covering) {
        c->unref();
        *out = covering->handlerState != ChannelT::Unusable ? covering : nullptr;
    } else if (c->handlerState != ChannelT::Unusable && wanted && !c->windowEmpty() &&
               map->channels.find(c->windowEnd) == map->channels.end()) {
        auto it = map->channels.emplace(c->windowEnd, c).first;
        ++map->generation;
        (memo ? *memo : memo_)
            .remember(key, a, map, c, it == map->channels.begin() ? 0 : std::prev(it)->first + 1, it->first,
                      RouteMemo<D>::fingerprint(TransactionAttributesHash()(key)));
        c->observers.add(map);
        if (map->masterObserver) c->resetObservers.add(map->masterObserver);
        *out = c;
    } else {
        c->unref();
    }
    c->release(); // the access's
    return r;
}

template <class D>
__attribute__((always_inline)) inline Channel<D>* RouteCache<D>::findChannel(const TransactionAttributes& key, uint64_t a, RouteMemo<D>* memo,
                                       ChannelAddressMap<D>** mapOut) {
    RouteMemo<D>& m = memo ? *memo : memo_;
    if (ChannelT* c = m.lookupHinted(key, a)) return c;
    // Hashed once: the memo's fingerprint and the index's probe both come from it.
    const std::size_t hash = TransactionAttributesHash()(key);
    const uint8_t f = RouteMemo<D>::fingerprint(hash);
    if (ChannelT* c = m.lookupTagged(key, a, f)) return c;
    ++g_mapLookups;
    IndexEntry& e = indexEntry(key, hash);
    ChannelAddressMap<D>* map = e.map;
    if (mapOut) *mapOut = map;
    if (e.lo <= a && a <= e.hi && e.generation == map->generation && e.channel->covers(a)) {
        m.remember(key, a, map, e.channel, e.lo, e.hi, f);
        return e.channel;
    }
    uint64_t lo = 0, hi = 0;
    ChannelT* c = map->find(a, &lo, &hi);
    if (c) {
        m.remember(key, a, map, c, lo, hi, f);
        e.channel = c;
        e.generation = map->generation;
        e.lo = lo;
        e.hi = hi;
    }
    return c;
}

template <class D>
void RouteCache<D>::invalidate(Range r) {
    for (auto& m : maps) {
        ChannelAddressMap<D>* map = m.second.get();
        if (!r.empty()) {
            auto it = map->channels.lower_bound(r.first);
            while (it != map->channels.end() && it->second->windowBase <= r.last) {
                ChannelT* c = it->second;
                it = map->channels.erase(it);
                ++map->generation;
                c->addRef();
                c->observers.remove(map);
                while (typename ChannelT::Observer* o = c->observers.popBack()) o->channelInvalidated(c);
                if (c->inFlight == 0) c->tellDestroyedAndEmpty();
                c->resetRoute();
                if (map->masterObserver) c->resetObservers.remove(map->masterObserver);
                c->unref(); // the map's
                c->release();
                it = map->channels.lower_bound(r.first);
            }
        }
        if (map->masterObserver) map->masterObserver->revokePrefetchRange(r.first, r.last);
    }
    while (ChannelT* c = underConstruction.popBack()) c->revokeAndReset();
}

} // namespace pv
