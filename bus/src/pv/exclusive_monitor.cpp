/*
 * Keeps a table of exclusive reservations per master and decides whether exclusive stores may go
 * through. classifyAccess attaches a snooper to each access that matters; the snooper calls
 * exclusiveLoad, exclusiveStore or ordinaryStore, which update the table and then pass the request
 * on or abort it. Since masters can be granted direct access that bypasses the snoopers, a new
 * reservation also revokes such grants. All these paths share table_ and inUse_, an upper bound on
 * the entries that can be exclusive. The rest covers trace events and saving or restoring the
 * table.
 */
#include "pv/exclusive_monitor.h"

#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "pv/bus_slave.h"
#include "pv/far_atomic.h"
#include "pv/memory_page.h"
#include "pv/remap.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace pv {

namespace {

// Width codes are base-two logarithms: code 3 is 8 bytes. Codes outside 0 to 30, including the -1
// used for "no width", give 0.
uint64_t bytesOfWidthCode(int32_t code) { return (code < 0 || code > 30) ? 0 : (uint64_t(1) << code); }

bool allocates(uint32_t nibble) { return (nibble & 0xC) != 0; }
// Bit 0 counts only along with an allocation hint: 0xB is write-back, while 3 has no hint and is
// not.
bool writeBack(uint32_t nibble) { return allocates(nibble) && (nibble & 1); }

// Strips the request of anything that would let the master reach memory directly afterwards. With
// a grant left in place, later stores could miss the snoopers and leave a stale reservation
// standing.
void withdrawDirectAccess(TransactionRecord& tx) {
    tx.writeGrant = nullptr;
    tx.readGrant = nullptr;
    tx.grantWindow = Range{};
    tx.wantsGrant = false;
    tx.copyHolder = false;
}

// The page comes from accessPath and the offset from the request: path 0x80002000 and address
// 0x1234 give 0x80002234. Reservations are compared on this value, so masters that reach the same
// memory through different addresses still meet.
uint64_t physicalAddress(const Channel<AccessRead>* c, uint64_t a) { return c->accessPath | (a & 0xFFF); }
uint64_t physicalAddress(const Channel<AccessWrite>* c, uint64_t a) { return c->accessPath | (a & 0xFFF); }

using MonitorSource = mfw::EventSource<uint32_t, uint8_t, uint64_t, uint8_t, uint16_t, uint16_t, uint8_t>;
using TransactionSource = mfw::EventSource<uint8_t, uint32_t, uint8_t, uint64_t, uint16_t, uint64_t, uint8_t>;

} // namespace

// --- snoopers ------------------------------------------------------------------------------

struct MonitorAttributes {
    uint32_t masterId;
    bool nonSecure;
    // Not owned: the engine holds the snoopers, so it outlives their use of this pointer.
    ExclusiveMonitor::Impl* engine;
};

// One snooper exists per master and security state. It bundles the handlers for exclusive and
// ordinary accesses with a table of the write channels seen so far, which reserveMonitor searches
// to find the direct access it must take back.
class ExclusiveMonitor::Impl::Snooper : public Channel<AccessWrite>::Observer {
public:
    using WChannel = Channel<AccessWrite>;

    class ExclSnooper : public EndPointObserver<AccessRead>, public EndPointObserver<AccessWrite>,
                        public MonitorAttributes {
    public:
        explicit ExclSnooper(const MonitorAttributes& a) : MonitorAttributes(a) {}
        Tx_Result handle(DownstreamRequest<AccessRead>& r) override {
            return engine->exclusiveLoad(masterId, nonSecure, r, this);
        }
        Tx_Result handle(DownstreamRequest<AccessWrite>& r) override {
            return engine->exclusiveStore(masterId, nonSecure, r, this);
        }
        bool pageInterest() const override { return true; }
    };

    // Watches ordinary stores. It also supplies the channels in the snooper's table, because
    // chainComplete registers each write channel it is told about.
    class NonExclSnooper : public EndPointObserver<AccessWrite>, public MonitorAttributes, public StraightCopyGate {
    public:
        // Without a reservation on the page the snooper has nothing to do: copies may pass.
        bool allowsStraightCopy(uint64_t pageBase) const override { return !engine->reservedOnPage(pageBase); }
        NonExclSnooper(const MonitorAttributes& a, Snooper* s) : MonitorAttributes(a), snooper_(s) {}
        Tx_Result handle(DownstreamRequest<AccessWrite>& r) override {
            return engine->ordinaryStore(masterId, nonSecure, r, this);
        }
        void chainComplete(WChannel* c) override { snooper_->registerChannel(c); }
        bool pageInterest() const override { return true; }

    private:
        Snooper* snooper_;
    };

    Snooper(uint32_t masterId, bool nonSecure, Impl* engine)
        : excl(MonitorAttributes{masterId, nonSecure, engine}),
          nonExcl(MonitorAttributes{masterId, nonSecure, engine}, this) {}

    // Channels hold this object in their observer lists, so it must leave them before it dies or
    // they would call a dead object. List slots can be null, hence the test.
    ~Snooper() override {
        for (auto& e : table)
            for (WChannel* c : e.second.items)
                if (c) c->observers.remove(this);
    }

    void registerChannel(WChannel* c) {
        WalkList<WChannel>& l = table[c->targetBase];
        // A channel may be reported more than once. Returning early keeps it to one list entry and
        // one observer registration.
        for (WChannel* x : l.items)
            if (x == c) return;
        l.add(c);
        c->observers.add(this);
    }

    void channelInvalidated(WChannel* c) override {
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->second.remove(c)) {
                // reserveMonitor may be walking this very list when a revocation invalidates the
                // channel. Erasing the map entry then would destroy the list under the walk, so an
                // emptied list stays while depth is not 0.
                if (it->second.depth == 0 && it->second.empty()) table.erase(it);
                return;
            }
    }

    void rangeNarrowed(WChannel* c, const WChannel::Windows& old) override {
        if (old.targetBase == c->targetBase && old.targetEnd == c->targetEnd) return;
        // The channel already carries its new base, so its old list can be found only through the
        // old window. Without the move, a lookup by targetBase would miss the channel.
        auto it = table.find(old.targetBase);
        if (it != table.end()) it->second.remove(c);
        c->observers.remove(this);
        table[c->targetBase].add(c);
        c->observers.add(this);
    }

    // Keyed by targetBase, the same value that exclusiveLoad passes to reserveMonitor as
    // channelKey.
    std::map<uint64_t, WalkList<WChannel>> table;
    ExclSnooper excl;
    NonExclSnooper nonExcl;
};

// --- trace sources --------------------------------------------------------------------------

struct ExclusiveMonitor::Impl::Sources {
    MonitorSource monitor{"GLOBAL_MONITOR", "Global monitor activity"};
    TransactionSource transaction{"MONITOR_TRANSACTION", "Transactions observed by the monitor"};
    Sources() {
        using namespace RZO::v1;
        // The order and byte sizes of the fields must match the argument list of MonitorSource and
        // the fire call in traceMonitor. The first argument of addEnumValue is the field's
        // position, counted from 0, so inserting a field shifts the numbers used below.
        monitor.addField("MASTER_ID", "Indicates the master associated with this monitor", FIELD_UNSIGNED, 4);
        monitor.addField("STATE", "State of the monitor (Open/Exclusive)", FIELD_ENUM, 1);
        monitor.addEnumValue(1, 0, "Open");
        monitor.addEnumValue(1, 1, "Exclusive");
        monitor.addField("PADDR", "Physical address of the region monitored", FIELD_UNSIGNED, 8);
        monitor.addField("NS", "Secure state of the region monitored", FIELD_ENUM, 1);
        monitor.addEnumValue(3, 0, "Secure");
        monitor.addEnumValue(3, 1, "NonSecure");
        monitor.addField("SIZE", "Size of the region monitored", FIELD_UNSIGNED, 2);
        monitor.addField("WIDTH", "Width in bytes of the access which created the exclusive region", FIELD_UNSIGNED,
                         2);
        monitor.addField("TRIGGER", "Reason the monitor changed state", FIELD_ENUM, 1);
        static const char* const triggers[] = {"ExclusiveStoreSuccess", "ExclusiveStoreFail",
                                               "ExclusiveStoreSuccessOther", "StoreSame", "StoreOther", "Reset",
                                               "Evicted", "FarAtomic"};
        for (uint32_t i = 0; i < 8; ++i) monitor.addEnumValue(6, i, triggers[i]);
        // The numbering jumps from 7 to 9, so this value cannot be part of the loop above.
        monitor.addEnumValue(6, 9, "ExclusiveLoad");

        // Field order follows TransactionSource and the fire call in traceTransaction, with
        // RESPONSE at position 6.
        transaction.addField("TYPE", "Type of transaction", FIELD_ENUM, 1);
        transaction.addEnumValue(0, 0, "LDREX");
        transaction.addEnumValue(0, 1, "STREX");
        transaction.addEnumValue(0, 2, "STORE");
        transaction.addField("MASTER_ID", "Identifies the master of this transaction", FIELD_UNSIGNED, 4);
        transaction.addField("NS", "Secure state of the transaction", FIELD_ENUM, 1);
        transaction.addEnumValue(2, 0, "Secure");
        transaction.addEnumValue(2, 1, "NonSecure");
        transaction.addField("PADDR", "Physical address of the transaction", FIELD_UNSIGNED, 8);
        transaction.addField("WIDTH", "Width in bytes of the access", FIELD_UNSIGNED, 2);
        transaction.addField("DATA", "The data transfered by the transaction", FIELD_UNSIGNED, 8);
        transaction.addField("RESPONSE", "The transaction result", FIELD_ENUM, 1);
        static const char* const responses[] = {"OK", "EXOKAY", "SLVERR", "DECERR"};
        for (uint32_t i = 0; i < 4; ++i) transaction.addEnumValue(6, i, responses[i]);
    }
};

// --- monitor entries -----------------------------------------------------------------------

void ExclusiveMonitor::Impl::Monitor::markExclusive(uint32_t master, bool ns, uint64_t a, int32_t width) {
    // The caller passes an address already rounded down to the granule. The fields are set before
    // the trace call, since trace reads them back from the entry.
    masterId = master;
    nonSecure = ns;
    address = a;
    page = a & ~uint64_t(0xFFF);
    widthCode = width;
    open = false;
    trace(ExclusiveLoad);
}

// Changes this entry alone. clearMonitor is the call that also notifies external and lowers
// inUse_.
void ExclusiveMonitor::Impl::Monitor::clear(uint32_t trigger) {
    open = true;
    trace(trigger);
}

void ExclusiveMonitor::Impl::Monitor::trace(uint32_t trigger) {
    // An entry without an owner has no engine to report to and stays silent.
    if (owner) owner->traceMonitor(masterId, open, address, nonSecure, widthCode, trigger);
}

// --- engine --------------------------------------------------------------------------------

std::unique_ptr<ExclusiveMonitor::Impl> ExclusiveMonitor::create(ExternalInterface* external,
                                                                 const ExclusiveMonitorConfig& config) {
    return std::make_unique<Impl>(external, config);
}

ExclusiveMonitor::Impl::Impl() = default;

ExclusiveMonitor::Impl::Impl(ExternalInterface* ext, const ExclusiveMonitorConfig& c) : config(c), external(ext) {
    initialise();
}

ExclusiveMonitor::Impl::~Impl() = default;

void ExclusiveMonitor::Impl::initialise() {
    // At least one entry must exist: findOrAllocateMonitor indexes the table and takes a remainder
    // by its size when it evicts.
    if (config.number_of_monitors == 0) config.number_of_monitors = 1;
    if (config.number_of_monitors > kMaxExclusiveMonitors) config.number_of_monitors = kMaxExclusiveMonitors;
    config.setGranule(config.log2_granule_size);
    // Indexed by trigger number, in the order of the trigger names in Sources: 0 to 2 for
    // exclusive stores, 3 and 4 for ordinary stores, 5 reset, 6 eviction, 7 far atomic. Four of
    // them follow the configuration, the others are on.
    clearEnable_[0] = config.clear_on_stex_success;
    clearEnable_[1] = config.clear_on_stex_address_mismatch;
    clearEnable_[2] = true;
    clearEnable_[3] = config.clear_on_store_from_same_master;
    for (int i = 4; i < 8; ++i) clearEnable_[i] = true;
    table_.assign(config.number_of_monitors, Monitor());
    // assign copies one blank entry into every slot, so the owner has to be filled in afterwards.
    for (Monitor& m : table_) m.owner = this;
    nextEvict_ = 0;
    inUse_ = 0;
}

ExclusiveMonitor::Impl::Snooper* ExclusiveMonitor::Impl::getSnooper(uint32_t masterId, bool nonSecure) {
    // The security state goes in bit 32, above the 32-bit master id: non-secure master 5 has key
    // 0x100000005. The same master therefore gets separate snoopers for its secure and non-secure
    // traffic.
    const uint64_t key = (uint64_t(nonSecure) << 32) | masterId;
    auto it = snoopers_.find(key);
    if (it == snoopers_.end()) it = snoopers_.emplace(key, std::make_unique<Snooper>(masterId, nonSecure, this)).first;
    return it->second.get();
}

// Chooses the handler for a request by setting a pointer in it. An early return leaves the request
// unmonitored, and its EXCLUSIVE bit as it was.
void ExclusiveMonitor::Impl::classifyAccess(RemapRequest& r) {
    TransactionAttributes& a = *r.attributes;
    const uint32_t inner = a.innerType(), outer = a.outerType();
    // Level 1 leaves out accesses whose inner or outer type is write-back, level 2 those with any
    // allocation hint. One of the two types is enough to leave the access out.
    if (config.monitor_access_level == 1 && (writeBack(inner) || writeBack(outer))) return;
    if (config.monitor_access_level == 2 && (allocates(inner) || allocates(outer))) return;
    const bool farAtomic = a.serviceKind() == ServiceFarAtomic;
    // Debug accesses must not disturb reservations. A far atomic is still followed even when
    // marked as debug.
    if (a.isDebug() && !farAtomic) return;
    if (a.domain() > config.shareability_domain) return;
    Snooper* s = getSnooper(a.masterId, a.isNonSecure());
    if (!a.isExclusive() && !farAtomic) {
        // Ordinary reads cannot break a reservation, so just the writes get a handler.
        if (!r.isRead) r.extraWriteHandler = &s->nonExcl;
        return;
    }
    // From here on the monitor settles exclusivity itself, so the request travels on as a plain
    // access.
    a.setBit(TransactionAttributes::EXCLUSIVE, false);
    // A far atomic is handled on the read side, where exclusiveLoad clears matching reservations;
    // its write side gets no handler here.
    if (r.isRead)
        r.extraReadHandler = &s->excl;
    else if (!farAtomic)
        r.extraWriteHandler = &s->excl;
}

// Looks for an entry in order of preference: the master's own reservation, an open slot within
// inUse_, an open slot beyond it, and last a victim. Taking the master's own entry first means
// that a new exclusive load replaces its earlier reservation and does not use up a second slot.
ExclusiveMonitor::Impl::Monitor& ExclusiveMonitor::Impl::findOrAllocateMonitor(uint32_t masterId) {
    Monitor* firstOpen = nullptr;
    for (uint32_t i = 0; i < inUse_; ++i) {
        Monitor& m = table_[i];
        if (m.isExclusiveFor(masterId)) return m;
        if (m.open && !firstOpen) firstOpen = &m;
    }
    if (firstOpen) return *firstOpen;
    for (uint32_t i = inUse_; i < table_.size(); ++i)
        if (table_[i].open) return table_[i];
    // Victims rotate through the table. With two entries held by masters 1 and 2 and nextEvict_ at
    // 0, master 3 takes entry 0 and the next eviction falls on entry 1.
    Monitor& victim = table_[nextEvict_];
    nextEvict_ = (nextEvict_ + 1) % uint32_t(table_.size());
    if (clearEnable_[6]) clearMonitor(victim, Evicted);
    return victim;
}

// Records the reservation, then makes sure that stores which could break it are seen. address is
// the rounded physical address used for matching, while requestAddress is in the channel's target
// range and is used to work out what to revoke.
void ExclusiveMonitor::Impl::reserveMonitor(Monitor& m, uint32_t masterId, bool nonSecure, uint64_t address,
                                            int32_t widthCode, uint64_t requestAddress, uint64_t channelKey) {
    m.markExclusive(masterId, nonSecure, address, widthCode);
    const uint32_t index = indexOf(m);
    // Loops elsewhere stop at inUse_, so an entry past it would never be matched or cleared.
    if (index >= inUse_) inUse_ = index + 1;
    // Stores to the page must come through the snoopers from now on.
    for (auto& e : snoopers_) {
        auto lit = e.second->table.find(channelKey);
        if (lit == e.second->table.end()) continue;
        for (Channel<AccessWrite>* c : lit->second.items)
            if (c) c->fastData = nullptr;
    }

    // The whole reserved granule loses direct write access, wherever the request fell in it.
    Range revoked;
    // A shift by 64 or more would be undefined, so a larger granule yields no range. With a
    // 64-byte granule, request address 0x1234 gives 0x1200 to 0x123F. The inner test drops a range
    // that would wrap past the end of the address space.
    if (config.log2_granule_size <= 63) {
        const uint64_t first = requestAddress & config.granule_mask;
        const uint64_t span = (uint64_t(1) << config.log2_granule_size) - 1;
        if (first + span >= first) revoked = Range{first, first + span};
    }
    if (revoked.empty()) return;
    for (auto& e : snoopers_) {
        Snooper& s = *e.second;
        // When security states must match, a store in the other state cannot break this
        // reservation, so that snooper's channels may keep their grants.
        if (config.match_secure_state && s.nonExcl.nonSecure != nonSecure) continue;
        // The reserving master may also keep direct access if its own stores are configured not to
        // clear the reservation, as nothing would be missed.
        if (!config.clear_on_store_from_same_master && s.nonExcl.masterId == masterId &&
            s.nonExcl.nonSecure == nonSecure)
            continue;
        auto lit = s.table.find(channelKey);
        if (lit == s.table.end()) continue;
        WalkList<Channel<AccessWrite>>& list = lit->second;
        // Revoking calls out to observers, which may invalidate channels and so alter this list.
        // enter and leave mark the walk, and the loop uses an index and skips null slots rather
        // than holding iterators.
        list.enter();
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            Channel<AccessWrite>* c = list.items[i];
            // Nothing to take back if no grant was passed on or the window is empty.
            if (!c || !c->grantPassed || c->windowEmpty()) continue;
            Range n = intersectRanges(revoked, Range{c->targetBase, c->targetEnd});
            if (n.empty()) continue;
            // Moves the overlap from target addresses to the window addresses that the observers
            // know. With targetBase 0x2000 and windowBase 0x9000, target 0x2040 becomes 0x9040.
            Range t{n.first + c->windowBase - c->targetBase, n.last + c->windowBase - c->targetBase};
            if (t.empty()) continue;
            // The extra reference keeps the channel alive while the callbacks run, as they may
            // drop the last other one.
            c->addRef();
            c->resetObservers.enter();
            for (std::size_t k = 0; k < c->resetObservers.items.size(); ++k)
                if (BusMasterObserver* o = c->resetObservers.items[k]) o->revokePrefetchRange(t.first, t.last);
            c->resetObservers.leave();
            // After a partial revoke the rest of the window is still granted. The flag then stays
            // set, so that a later reservation in the same window revokes again.
            if (t.first == c->windowBase && t.last == c->windowEnd) c->grantPassed = false;
            c->release();
        }
        list.leave();
    }
}

void ExclusiveMonitor::Impl::clearMonitor(Monitor& m, uint32_t trigger) {
    // Goes out while the entry is still exclusive; the trace below comes after the change, so that
    // it reports the open state.
    if (external) external->monitorCleared(m.masterId, m.address, config.log2_granule_size, m.nonSecure);
    m.open = true;
    m.trace(trigger);
    // When the last entry in use opens, the bound drops past all open entries before it. With
    // entry 0 exclusive, 1 open and 2 just cleared, inUse_ goes from 3 to 1. Callers that loop up
    // to inUse_ read it afresh at each step and so follow the change.
    if (indexOf(m) + 1 == inUse_) {
        uint32_t n = inUse_ - 1;
        while (n > 0 && table_[n - 1].open) --n;
        inUse_ = n;
    }
}

// Applies a far atomic to the table: it opens each reservation on the same granule, subject to the
// configured security and width matching. The atomic's own master keeps its reservation unless the
// configuration says otherwise.
void ExclusiveMonitor::Impl::clearMatching(uint32_t masterId, uint64_t address, bool nonSecure, int32_t widthCode) {
    if (!clearEnable_[7]) return;
    const uint64_t key = address & config.granule_mask;
    for (uint32_t i = 0; i < inUse_; ++i) {
        Monitor& m = table_[i];
        if (m.open || m.address != key) continue;
        if (m.masterId == masterId && !config.clear_on_atomic_from_same_master) continue;
        if (config.match_secure_state && m.nonSecure != nonSecure) continue;
        if (config.match_access_width && m.widthCode != widthCode) continue;
        clearMonitor(m, FarAtomic);
    }
}

void ExclusiveMonitor::Impl::clearAllMonitors() {
    if (!clearEnable_[5]) return;
    for (uint32_t i = 0; i < inUse_; ++i)
        if (!table_[i].open) clearMonitor(table_[i], Reset);
}

Tx_Result ExclusiveMonitor::Impl::exclusiveLoad(uint32_t masterId, bool nonSecure, DownstreamRequest<AccessRead>& r,
                                                Channel<AccessRead>::Handler* self) {
    TransactionRecord& tx = *r.tx;
    const auto* atomic = static_cast<const FarAtomicRequest*>(tx.serviceRecord());
    const bool farAtomic = r.channel->key.serviceKind() == ServiceFarAtomic;
    // Without beats there is no data to load, so no reservation is made and direct access is
    // declined.
    if (tx.beatCount == 0 && !farAtomic) return Tx_Result::WONTPREFETCH;
    const uint64_t P = physicalAddress(r.channel, r.address);
    // A far atomic takes no reservation of its own; it can only end existing ones. A missing
    // service record counts as size 0.
    if (farAtomic) {
        clearMatching(masterId, P, nonSecure, accessWidthCode(atomic ? atomic->byteSize : 0));
    } else {
        // The reservation is in place before the read goes on, and the result of the read does not
        // undo it.
        Monitor& m = findOrAllocateMonitor(masterId);
        reserveMonitor(m, masterId, nonSecure, P & config.granule_mask, tx.sizeCode, r.address,
                       r.channel->targetBase);
    }
    withdrawDirectAccess(tx);
    Tx_Result result = forwardToNextHandler<AccessRead>(self, r);
    traceTransaction(LDREX, masterId, nonSecure, P, tx, result);
    return result;
}

Tx_Result ExclusiveMonitor::Impl::exclusiveStore(uint32_t masterId, bool nonSecure,
                                                 DownstreamRequest<AccessWrite>& r,
                                                 Channel<AccessWrite>::Handler* self) {
    TransactionRecord& tx = *r.tx;
    const uint64_t P = physicalAddress(r.channel, r.address);
    const uint64_t key = P & config.granule_mask;
    const int32_t width = tx.sizeCode;
    // The default outcome is failure. A store without a matching reservation is not forwarded, so
    // memory stays unchanged.
    Tx_Result result = Tx_Result::EXCLUSIVEABORT;
    bool success = false;
    if (inUse_ != 0) {
        for (uint32_t i = 0; i < inUse_; ++i) {
            Monitor& m = table_[i];
            if (!m.isExclusiveFor(masterId)) continue;
            // The granule must agree, and security state and width too if configured. Address
            // 0x1208 matches a reservation made at 0x1230 when the granule is 64 bytes, since both
            // round down to 0x1200.
            const bool match = m.address == key && (!config.match_secure_state || m.nonSecure == nonSecure) &&
                               (!config.match_access_width || m.widthCode == width);
            if (match) {
                success = true;
                if (clearEnable_[0]) clearMonitor(m, ExclusiveStoreSuccess);
            } else if (clearEnable_[1]) {
                clearMonitor(m, ExclusiveStoreFail);
            }
        }
        // Other masters lose their reservations on this granule before the write goes out. If
        // masters 1 and 2 both hold it and 1 stores first, the later exclusive store of 2 finds
        // nothing and aborts.
        if (success) {
            for (uint32_t i = 0; i < inUse_; ++i) {
                Monitor& m = table_[i];
                if (m.open || m.masterId == masterId || m.address != key) continue;
                if (config.match_secure_state && m.nonSecure != nonSecure) continue;
                if (config.match_access_width && m.widthCode != width) continue;
                if (clearEnable_[2]) clearMonitor(m, ExclusiveStoreSuccessOther);
            }
            withdrawDirectAccess(tx);
            result = forwardToNextHandler<AccessWrite>(self, r);
        }
    }
    traceTransaction(STREX, masterId, nonSecure, P, tx, result);
    return result;
}

Tx_Result ExclusiveMonitor::Impl::ordinaryStore(uint32_t masterId, bool nonSecure, DownstreamRequest<AccessWrite>& r,
                                                Channel<AccessWrite>::Handler* self) {
    // Quick way out for the common case: with no entry in use there is nothing to clear, and the
    // request keeps its chance of a direct grant.
    if (inUse_ == 0) return forwardToNextHandler<AccessWrite>(self, r);
    TransactionRecord& tx = *r.tx;
    const uint64_t P = physicalAddress(r.channel, r.address);
    const uint64_t key = P & config.granule_mask, page = P & ~uint64_t(0xFFF);
    // An ordinary store has to match the width only if both settings ask for it.
    const bool widths = config.match_access_width && config.apply_access_width_criteria_to_non_excl_stores;
    bool observed = false;
    for (uint32_t i = 0; i < inUse_; ++i) {
        Monitor& m = table_[i];
        if (m.open || m.page != page) continue;
        if (config.match_secure_state && m.nonSecure != nonSecure) continue;
        // Set for a reservation anywhere on the page, even in another granule. The store then
        // breaks nothing but must still not earn direct access, because later stores could hit the
        // reserved granule unseen.
        observed = true;
        if (m.address != key || (widths && m.widthCode != tx.sizeCode)) continue;
        if (m.masterId == masterId) {
            if (clearEnable_[3]) clearMonitor(m, StoreSame);
        } else if (clearEnable_[4]) {
            clearMonitor(m, StoreOther);
        }
    }
    if (observed) withdrawDirectAccess(tx);
    Tx_Result result = forwardToNextHandler<AccessWrite>(self, r);
    if (observed) traceTransaction(STORE, masterId, nonSecure, P, tx, result);
    return result;
}

// Compares for equality with the stored page, so the argument has to be aligned to 4 KB.
bool ExclusiveMonitor::Impl::reservedOnPage(uint64_t page) const {
    for (uint32_t i = 0; i < inUse_; ++i)
        if (!table_[i].open && table_[i].page == page) return true;
    return false;
}

// An index past the table gives 0 or false in this group of getters. Clearing does not erase an
// entry's address or master, so read them together with isMonitorExclusive.
uint64_t ExclusiveMonitor::Impl::getMonitorAddress(uint32_t i) const { return i < table_.size() ? table_[i].address : 0; }
bool ExclusiveMonitor::Impl::getMonitorNonSecure(uint32_t i) const {
    return i < table_.size() ? table_[i].nonSecure : false;
}
bool ExclusiveMonitor::Impl::isMonitorExclusive(uint32_t i) const { return i < table_.size() ? !table_[i].open : false; }
uint32_t ExclusiveMonitor::Impl::getMonitorMasterId(uint32_t i) const {
    return i < table_.size() ? table_[i].masterId : 0;
}

// --- traces --------------------------------------------------------------------------------

void ExclusiveMonitor::Impl::registerTraceSources(mfw::ComponentTrace* trace) {
    // The first registration wins and later calls do nothing. Until then sources_ is null, and
    // both trace functions return at once.
    if (!trace || sources_) return;
    sources_ = std::make_unique<Sources>();
    trace->addHiddenTraceSource(&sources_->monitor);
    trace->addHiddenTraceSource(&sources_->transaction);
}

void ExclusiveMonitor::Impl::traceMonitor(uint32_t masterId, bool open, uint64_t address, bool nonSecure,
                                          int32_t widthCode, uint32_t trigger) {
    if (!sources_ || !sources_->monitor.isActive()) return;
    // The field has 16 bits: 2^15 is the largest granule it can hold, and bigger ones are reported
    // as 0.
    const uint16_t size = config.log2_granule_size >= 16 ? 0 : uint16_t(1u << config.log2_granule_size);
    sources_->monitor.fire(masterId, uint8_t(open ? 0 : 1), address, uint8_t(nonSecure ? 1 : 0), size,
                           uint16_t(bytesOfWidthCode(widthCode)), uint8_t(trigger));
}

void ExclusiveMonitor::Impl::traceTransaction(uint8_t type, uint32_t masterId, bool nonSecure, uint64_t address,
                                              const TransactionRecord& tx, Tx_Result result) {
    if (!sources_ || !sources_->transaction.isActive()) return;
    const uint64_t width = bytesOfWidthCode(tx.sizeCode);
    uint64_t data = 0;
    // Data is copied for widths that fit the 8-byte field. A 16-byte access, or one without a data
    // pointer, is traced with data 0.
    if (tx.data && (width == 1 || width == 2 || width == 4 || width == 8)) std::memcpy(&data, tx.data, width);
    // A successful exclusive access reports EXOKAY and an ordinary store OK. A failed exclusive
    // store also reports OK, as on the AXI bus, where the absence of EXOKAY signals the failure.
    uint8_t response;
    if (result == Tx_Result::OK)
        response = type == STORE ? 0 : 1;
    else if (result == Tx_Result::EXCLUSIVEABORT)
        response = 0;
    else if (result == Tx_Result::ABORT)
        response = 2;
    else
        response = 3;
    sources_->transaction.fire(type, masterId, uint8_t(nonSecure ? 1 : 0), address, uint16_t(width), data, response);
}

// --- checkpoint ----------------------------------------------------------------------------

ExclusiveMonitorCheckpointInterface* ExclusiveMonitor::Impl::getCheckpointInterface(vrtapi::CAInterface* owner) {
    // Created on first use; the owner passed in later calls is ignored.
    if (!checkpoint_) checkpoint_ = std::make_unique<ExclusiveMonitorCheckpointInterface>(owner, this);
    return checkpoint_.get();
}

void ExclusiveMonitorCheckpointInterface::serialize(cp::StreamInterface*, int32_t) {
    engine_->serialize("impl", openStream("root"));
}

// Handles both directions: takesFromComponent selects saving, otherwise the table is restored. The
// names and order of the fields must stay the same in both halves.
void ExclusiveMonitor::Impl::serialize(const char* name, cp::SerializationInterface* s) {
    const uint32_t N = uint32_t(table_.size());
    s->start_object(name);
    if (s->takesFromComponent()) {
        uint32_t next = nextEvict_;
        s->field("next_evict_id", &next);
        s->start_array("monitors", nullptr);
        for (const Monitor& m : table_) {
            bool open = m.open, ns = m.nonSecure;
            uint32_t master = m.masterId;
            uint64_t address = m.address;
            // Saved as a byte count and not as a code: code 3 is written as 8 and converted back
            // on restore, while "no width" is written as 0.
            int32_t width = int32_t(bytesOfWidthCode(m.widthCode));
            s->start_object(nullptr);
            s->field("is_open", &open);
            s->field("master_id", &master);
            s->field("non_secure", &ns);
            s->field("address", &address);
            s->field("access_width", &width);
            s->end_object(nullptr);
        }
        s->end_array("monitors");
        s->end_object(name);
        return;
    }
    // Everything is read and checked before the table changes: a bad stream leaves it intact.
    uint32_t next = 0;
    s->field("next_evict_id", &next);
    // findOrAllocateMonitor uses this number as an index without a check, so a value outside the
    // table has to be stopped here.
    if (next >= N)
        throw std::runtime_error("exclusive monitor: next_evict_id " + std::to_string(next) +
                                 " is outside the table of " + std::to_string(N) + " monitors");
    uint64_t L = 0;
    s->start_array("monitors", &L);
    // A different table size is not an error. The message is sent and the entries that both sides
    // have are restored; further slots stay open.
    if (L != N) {
        const std::string text = "Warning: Monitor configured for " + std::to_string(N) + " monitors, but " +
                                 std::to_string(L) + " found in checkpoint. Restoring first " +
                                 std::to_string(L < N ? L : N) + " monitors.";
        s->message(text.c_str());
    }
    struct Saved {
        bool open;
        uint32_t master;
        bool ns;
        uint64_t address;
        int32_t code;
    };
    std::vector<Saved> saved;
    const uint64_t count = L < N ? L : N;
    for (uint64_t i = 0; i < count; ++i) {
        // Starts as an open entry, so a field that the reader leaves unset cannot create a
        // reservation.
        Saved e{true, 0, false, 0, -1};
        int32_t width = 0;
        s->start_object(nullptr);
        s->field("is_open", &e.open);
        s->field("master_id", &e.master);
        s->field("non_secure", &e.ns);
        s->field("address", &e.address);
        s->field("access_width", &width);
        s->end_object(nullptr);
        // A byte count with no width code (0 among them) restores as no width.
        e.code = accessWidthCode(uint64_t(int64_t(width)));
        saved.push_back(e);
    }
    s->end_array("monitors");
    s->end_object(name);
    // The old reservations are dropped without trace events or calls to external, unlike with
    // clearMonitor.
    for (Monitor& m : table_) m = Monitor{this, 0, 0, true, false, -1, 0};
    inUse_ = 0;
    nextEvict_ = next;
    // Each exclusive entry returns to its old index, which keeps next_evict_id meaningful. Going
    // through reserveMonitor raises inUse_ again and traces each one as an exclusive load. Open
    // entries are skipped, so their saved address and master are not kept.
    for (std::size_t i = 0; i < saved.size(); ++i)
        if (!saved[i].open)
            reserveMonitor(table_[i], saved[i].master, saved[i].ns, saved[i].address & config.granule_mask,
                           saved[i].code, saved[i].address, 0);
}

} // namespace pv
