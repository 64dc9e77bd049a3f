/*
 * Carries reads and writes from a bus master either straight into fast-RAM slabs or over the
 * routed bus. An access first tries the slab its generator used last, then asks the store for one,
 * and otherwise builds a transaction record and sends it through the owner's read or write channel
 * cache. When the store needs memory for a new slab it comes back to the generator, which probes
 * the bus for a host pointer valid in both directions. Generators belong to a factory that deletes
 * those still alive when it goes.
 */
#include "pv/random_context_generator.h"

#include "pv/bus_master.h"

#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <type_traits>

namespace pv {

// Fast RAM stays off unless the handle can be acquired and the store enables this master by name.
// A generator hands the owner's state to its base class when constructed, so attach before
// creating generators.
void ChannelBusMasterUncached::attachFastRam(const std::string& masterId) {
    fastRamEnabled_ = false;
    if (!fastRamHandle_.acquire()) return;
    FastRAM::BusMaster* s = fastRamHandle_.get();
    fastRamEnabled_ = s->masterEnabled(masterId);
    if (!fastRamEnabled_ && s->trace()) std::printf("FastRAM: Disable master '%s'\n", masterId.c_str());
}

namespace {
// Fixed-size copies for the common beat sizes.
inline void copyOut(uint8_t* d, const uint8_t* s, uint64_t n) {
    switch (n) {
    case 0: return;
    case 1: *d = *s; return;
    case 2: std::memcpy(d, s, 2); return;
    case 4: std::memcpy(d, s, 4); return;
    case 8: std::memcpy(d, s, 8); return;
    case 16: std::memcpy(d, s, 16); return;
    default: std::memcpy(d, s, n);
    }
}

// A fresh record copied from a blank one in sixteen-byte moves: the compiler clears the record
// with a string store, whose start-up costs more than the rest of a device access's set-up.
static_assert(std::is_trivially_copyable<TransactionRecord>::value && sizeof(TransactionRecord) % 16 == 0,
              "records are copied in sixteen-byte moves");
const TransactionRecord kBlankRecord{};
// A union leaves tx uninitialised until the constructor body runs, so the copy from the blank
// record is the only set-up it gets.
union FreshRecord {
    FreshRecord() {
#if defined(__SSE2__)
        const __m128i* s = reinterpret_cast<const __m128i*>(&kBlankRecord);
        __m128i* d = reinterpret_cast<__m128i*>(&tx);
        // The unaligned forms put no alignment demand on the record, and the size check above
        // ensures that no tail is left uncopied.
        for (unsigned i = 0; i < sizeof(TransactionRecord) / 16; ++i) _mm_storeu_si128(d + i, _mm_loadu_si128(s + i));
#else
        std::memcpy(static_cast<void*>(&tx), &kBlankRecord, sizeof(TransactionRecord));
#endif
    }
    TransactionRecord tx;
};

// Out of line, so that the hit path that calls it needs no stack frame.
__attribute__((noinline)) Tx_Result copyLong(uint8_t* d, const uint8_t* s, uint64_t n) {
    std::memcpy(d, s, n);
    return Tx_Result::OK;
}
} // namespace

// Writes tag pointer, first address, last address and permissions to out. The metadata window is
// cut down to the part the grant window also covers; if either window is empty, the other one
// counts alone.
void restrictedMetadataWindow(const TransactionRecord& tx, uint64_t out[4]) {
    Range R;
    if (tx.metadataWindow.empty())
        R = tx.grantWindow;
    else if (tx.grantWindow.empty())
        R = tx.metadataWindow;
    else
        R = intersectRanges(tx.grantWindow, tx.metadataWindow);
    uint64_t p = uint64_t(reinterpret_cast<uintptr_t>(tx.metadataWindowPtr));
    Range w = tx.metadataWindow;
    // Each tag byte stands for 16 addresses, so the pointer moves on with the window. A metadata
    // window 0x1000..0x1FFF with a grant from 0x1800 to 0x2FFF becomes 0x1800..0x1FFF, and the
    // pointer advances by 0x80. Without a pointer or permissions the window is passed on uncut.
    if (p && !w.empty() && tx.metadataPermissions != 0) {
        // Advanced as a number: for windows that do not meet (R stored as 1, 0) the advance wraps
        // and the pointer lies outside the granules, which nobody reads through an empty window.
        p += (R.first - (w.first & ~uint64_t(15))) / 16;
        w = R;
    }
    out[0] = p;
    out[1] = w.first;
    out[2] = w.last;
    out[3] = tx.metadataPermissions;
}

RandomContextTransactionGeneratorImpl::RandomContextTransactionGeneratorImpl(
    RandomContextTransactionGeneratorFactory* factory, ChannelBusMaster* owner)
    : FastRAM::DMI::Master(owner && owner->fastRamEnabled()), factory_(factory), routeOwnerHandle_(owner), owner_(owner) {}

// Tells the factory, so that a generator deleted by its user is not deleted again from the
// factory's list.
RandomContextTransactionGeneratorImpl::~RandomContextTransactionGeneratorImpl() {
    if (factory_) factory_->generatorDestroyed(this);
}

// Null attributes stand for default ones, here and in the other access paths.
bool RandomContextTransactionGeneratorImpl::requestDirectAccess(bool forRead, const TransactionAttributes* t,
                                                                CoherentOperationRecord* op, uint64_t a,
                                                                DirectAccessRegion* region) {
    return probeDirectAccess(routeOwnerHandle_, forRead, t ? *t : TransactionAttributes(), op, a, region, nullptr);
}

bool RandomContextTransactionGeneratorImpl::requestDirectAccess(bool forRead, const TransactionAttributes* t,
                                                                CoherentOperationRecord* op, uint64_t a,
                                                                DirectAccessRegion* region, UserPayloadBase* p) {
    return probeDirectAccess(routeOwnerHandle_, forRead, t ? *t : TransactionAttributes(), op, a, region, p);
}

// The observer is set on the owner, so it is not private to this generator.
void RandomContextTransactionGeneratorImpl::setBusMasterObserver(BusMasterObserver* o) { owner_->setBusMasterObserver(o); }

void RandomContextTransactionGeneratorImpl::reportBusDeadlock(bool m, bool i, bool s) {
    if (owner_->deadlockTrace) owner_->deadlockTrace(m, i, s);
}

template <class D>
Tx_Result RandomContextTransactionGeneratorImpl::busAccess(const TransactionAttributes* t, CoherentOperationRecord* o,
                                                           uint64_t a, AccessContext& c) {
    // Routes are per 4 KiB page: beats in the next page take that page's route, and an access
    // over several pages gets no direct region.
    if (__builtin_expect(c.beatCount > 1 && c.sizeCode >= 0 && c.sizeCode <= 4, 0)) {
        const uint64_t bytes = uint64_t(1) << c.sizeCode;
        // Later beats follow from the address aligned to the beat size. With 8-byte beats, address
        // 0xFFA counts from 0xFF8, so four beats end at 0x1018 and the access is split. A single
        // beat of up to 16 bytes lies within one page and skips this test.
        const uint64_t first = a & ~(bytes - 1);
        if ((first & 0xFFF) + c.beatCount * bytes > 0x1000) {
            if (c.regionOut) *c.regionOut = DirectAccessRegion();
            // The copy is reused for each run, so latency adds up from one run to the next and is
            // handed back to c at the end. The region pointer is cleared because the caller has
            // already received an empty region.
            AccessContext piece = c;
            piece.regionOut = nullptr;
            Tx_Result r = Tx_Result::OK;
            forEachPageRun(a, c.sizeCode, c.beatCount, [&](uint64_t at, uint32_t beat, uint32_t n) {
                piece.beatCount = n;
                piece.data = c.data ? c.data + beat * bytes : nullptr;
                piece.beatStatus = c.beatStatus ? c.beatStatus + beat : nullptr;
                r = busAccess<D>(t, o, at, piece);
                // The first failing run ends the access: its result is returned and the remaining
                // beats are not sent.
                return r == Tx_Result::OK;
            });
            c.accumulatedLatency = piece.accumulatedLatency;
            c.direct = false;
            return r;
        }
    }
    FreshRecord fresh;
    TransactionRecord& tx = fresh.tx;
    // The operation record travels by value: copied in here and copied back after the access
    // whatever the result, so the caller sees changed response flags on errors too.
    if (o) {
        tx.aceOperation = o->aceOperation;
        tx.operationWords[0] = o->operationWords[0];
        tx.operationWords[1] = o->operationWords[1];
        tx.responseFlags = o->responseFlags;
    }
    tx.data = c.data;
    tx.extension = c.extension;
    tx.metadataOp = c.metadataOp;
    tx.accumulatedLatency = c.accumulatedLatency;
    tx.beatCount = c.beatCount;
    tx.beatStatus = c.beatStatus;
    tx.sizeCode = c.sizeCode;
    // A grant is requested only when the caller has somewhere to put the region.
    tx.wantsGrant = c.regionOut != nullptr;
    tx.copyHolder = c.regionOut && (c.flags & 1);
    Channel<D>* out = nullptr;
    const TransactionAttributes key = t ? *t : TransactionAttributes();
    // The cast selects the owner's handler for direction D, and the memo is chosen by direction
    // too, so reads and writes do not share a remembered route.
    Tx_Result r =
        owner_->cache(D()).findOrCreateChannel(static_cast<typename Channel<D>::Handler*>(owner_), a, tx, key, &out,
                                               memo(D()));
    if (o) {
        o->aceOperation = tx.aceOperation;
        o->operationWords[0] = tx.operationWords[0];
        o->operationWords[1] = tx.operationWords[1];
        o->responseFlags = tx.responseFlags;
    }
    c.accumulatedLatency = tx.accumulatedLatency;
    c.direct = D::isRead ? tx.readDirect : tx.writeDirect;
    if (c.regionOut) fillDirectAccessRegion(D::isRead, r, tx, c.regionOut);
    if (c.metadataOp && c.metadataWindowOut) restrictedMetadataWindow(tx, c.metadataWindowOut);
    return r;
}

// Finds or creates the slab for an access, or returns null to send it over the bus. Creating one
// can call back into getHostMemory on this generator.
FastRAM::Slab* RandomContextTransactionGeneratorImpl::fastSlab(const TransactionAttributes* t, uint64_t a,
                                                                uint64_t len) {
    FastRAM::BusMaster* store = owner_->fastRam();
    if (!store || !store->eligible(a, len)) return nullptr;
    // Only the store's request for platform memory, within this call, reads it.
    lastAttributes_ = t;
    FastRAM::Slab* s = store->slabIfPresent(a);
    // Without memory for the slab the access takes the bus.
    if (!s) s = store->getSlab(a, this);
    if (s) {
        // These four change together: the read hit path checks only the index before using the
        // memory pointer, and writeFast takes the slab and store on the same basis.
        cachedIndex_ = a >> FastRAM::kSlabBits;
        cachedMemory_ = s->memory;
        cachedSlab_ = s;
        cachedStore_ = store;
    }
    return s;
}

// Starts a cache line: the fast-RAM hit then spans the fewest lines wherever the linker puts it.
__attribute__((aligned(64))) Tx_Result
RandomContextTransactionGeneratorImpl::readWithContext(const TransactionAttributes* t,
                                                       CoherentOperationRecord* o, uint64_t a, AccessContext& c) {
    // A hit fills c.data and nothing else; latency, beat status, operation record and direct
    // region keep what the caller put there. Accesses without a data buffer go to the bus.
    if (fastRam && c.data) {
        const uint64_t off = a & (FastRAM::kSlabBytes - 1);
        const uint64_t len = c.sizeCode < 0 ? 0 : uint64_t(c.beatCount) << c.sizeCode;
        // The second test keeps the copy inside the slab: 8 bytes starting 4 before its end fail
        // it and go to readMiss.
        if ((a >> FastRAM::kSlabBits) == cachedIndex_ && off + len <= FastRAM::kSlabBytes) {
            const uint8_t* from = cachedMemory_ + off;
            switch (len) {
            case 0: return Tx_Result::OK;
            case 1: *c.data = *from; return Tx_Result::OK;
            case 2: std::memcpy(c.data, from, 2); return Tx_Result::OK;
            case 4: std::memcpy(c.data, from, 4); return Tx_Result::OK;
            case 8: std::memcpy(c.data, from, 8); return Tx_Result::OK;
            case 16: std::memcpy(c.data, from, 16); return Tx_Result::OK;
            default: return copyLong(c.data, from, len);
            }
        }
        // Tail calls: the hit above then needs no stack frame of its own.
        return readMiss(t, o, a, c);
    }
    // Without fast RAM the bus at once, not through the miss's frame.
    return busAccess<AccessRead>(t, o, a, c);
}

Tx_Result RandomContextTransactionGeneratorImpl::readMiss(const TransactionAttributes* t, CoherentOperationRecord* o,
                                                          uint64_t a, AccessContext& c) {
    const uint64_t len = c.sizeCode < 0 ? 0 : uint64_t(c.beatCount) << c.sizeCode;
    // A successful lookup also refreshes the cached slab, so the next read nearby takes the short
    // path.
    if (FastRAM::Slab* s = fastSlab(t, a, len)) {
        copyOut(c.data, s->memory + (a & (FastRAM::kSlabBytes - 1)), len);
        return Tx_Result::OK;
    }
    return busAccess<AccessRead>(t, o, a, c);
}

__attribute__((aligned(64))) Tx_Result
RandomContextTransactionGeneratorImpl::writeWithContext(const TransactionAttributes* t,
                                                        CoherentOperationRecord* o, uint64_t a, AccessContext& c) {
    // Without fast RAM the bus at once, without the fast path's frame.
    if (fastRam && c.data) return writeFast(t, o, a, c);
    return busAccess<AccessWrite>(t, o, a, c);
}

// Works in a fixed order: clear exclusive monitors, tell the page watchers, store the data, then
// notify the clear observers. Those observers therefore run when the new bytes are already in
// memory.
Tx_Result RandomContextTransactionGeneratorImpl::writeFast(const TransactionAttributes* t, CoherentOperationRecord* o,
                                                           uint64_t a, AccessContext& c) {
    const uint64_t len = c.sizeCode < 0 ? 0 : uint64_t(c.beatCount) << c.sizeCode;
    FastRAM::Slab* s = nullptr;
    if (inCachedSlab(a, len))
        s = cachedSlab_;
    else
        s = fastSlab(t, a, len);
    if (s) {
        // Valid on both branches above, since fastSlab sets the cached store whenever it returns a
        // slab.
        FastRAM::BusMaster* store = cachedStore_;
        const bool cleared = store->clearMonitorEntries(a, len);
        // Every page the write touches tells its watchers, not only the first.
        s->written(a);
        // Comparing with the last byte written, a + (len - 1), leaves out a page that the write
        // only reaches up to. Four bytes starting two before a page end give one extra call, for
        // the next page. The guard also keeps len - 1 from wrapping when len is 0.
        if (len > 1)
            for (uint64_t page = (a & ~(FastRAM::kPageBytes - 1)) + FastRAM::kPageBytes; page <= a + (len - 1);
                 page += FastRAM::kPageBytes)
                s->written(page);
        copyOut(s->memory + (a & (FastRAM::kSlabBytes - 1)), c.data, len);
        if (cleared)
            for (FastRAM::DMI::ExclusiveClearObserver* x : s->clearObservers(a, this)) x->exclusiveCleared();
        return Tx_Result::OK;
    }
    return busAccess<AccessWrite>(t, o, a, c);
}

// Sends a record the caller has filled in and leaves grants and windows in it to be read
// afterwards. Unlike busAccess it does not split at page boundaries.
Tx_Result RandomContextTransactionGeneratorImpl::readRecord(const TransactionAttributes* t, uint64_t a,
                                                            TransactionRecord& tx) {
    Channel<AccessRead>* out = nullptr;
    return owner_->readCache.findOrCreateChannel(owner_->readRoot(), a, tx, t ? *t : TransactionAttributes(), &out,
                                                 &readMemo_);
}

Tx_Result RandomContextTransactionGeneratorImpl::writeRecord(const TransactionAttributes* t, uint64_t a,
                                                             TransactionRecord& tx) {
    Channel<AccessWrite>* out = nullptr;
    return owner_->writeCache.findOrCreateChannel(owner_->writeRoot(), a, tx, t ? *t : TransactionAttributes(), &out,
                                                  &writeMemo_);
}

bool RandomContextTransactionGeneratorImpl::sendServiceRequest(uint64_t size, void* record,
                                                               const TransactionAttributes* t, uint64_t a,
                                                               MetaData::MetaDataOpInterface* op) {
    // The payload and the record carrying it live on this stack frame, so a servicer must not keep
    // pointers to them after the call.
    UserPayloadBase payload(size, record, 2);
    TransactionRecord tx;
    tx.extension = &payload;
    tx.wantsGrant = true;
    tx.metadataOp = op;
    tx.beatCount = 0;
    tx.sizeCode = -1;
    // A servicer answers the carrier itself (WONTPREFETCH) and leaves the operation's outcome in
    // the request's own record, which is where the caller reads it.
    readRecord(t, a, tx);
    return true;
}

// Asks the bus for a direct pointer with two requests that carry no data, a read and then a write.
// Any error, missing grant, window too small or disagreement between the directions gives null,
// and the access that wanted the slab then uses the bus.
uint8_t* RandomContextTransactionGeneratorImpl::getHostMemory(uint64_t base, uint64_t size) {
    if (size == 0) return nullptr;
    // Copied and cleared at once, because the pointer refers to the attributes of the access in
    // progress and must not be used by a later one.
    const TransactionAttributes t = lastAttributes_ ? *lastAttributes_ : TransactionAttributes();
    lastAttributes_ = nullptr;
    // Both directions must hand out the same host memory over the whole range.
    uint8_t* host[2] = {nullptr, nullptr};
    for (int dir = 0; dir < 2; ++dir) {
        TransactionRecord tx;
        tx.wantsGrant = true;
        tx.beatCount = 0;
        tx.sizeCode = -1;
        Tx_Result r = dir == 0 ? readRecord(&t, base, tx) : writeRecord(&t, base, tx);
        const uint8_t* g = dir == 0 ? tx.readGrant : tx.writeGrant;
        if (r != Tx_Result::OK || !g) return nullptr;
        Range R = tx.grantWindow;
        if (!tx.metadataWindow.empty()) R = intersectRanges(R, tx.metadataWindow);
        const Range want = rangeFromBaseSize(base, size);
        if (R.empty() || R.first > want.first || R.last < want.last) return nullptr;
        // The grant pointer belongs to the start of the grant window, not of the narrowed R, so
        // the offset is taken from there. A window from 0x80000000 and a base of 0x80200000 give g
        // + 0x200000.
        host[dir] = const_cast<uint8_t*>(g) + (want.first - tx.grantWindow.first);
    }
    return host[0] == host[1] ? host[0] : nullptr;
}

// Pointers handed out by the factory are dead after this, even if a caller still holds them.
RandomContextTransactionGeneratorFactory::~RandomContextTransactionGeneratorFactory() { destroyGenerators(); }

void RandomContextTransactionGeneratorFactory::destroyGenerators() {
    while (RandomContextTransactionGeneratorImpl* g = generators_.popBack()) {
        // Has to come before the delete: the generator's destructor calls back into any factory it
        // still has, and this one has already taken it off the list.
        g->factoryGone();
        delete g;
    }
}

// The factory keeps the new generator in its list and deletes it at the end, unless the caller has
// deleted it earlier.
RandomContextTransactionGenerator* RandomContextTransactionGeneratorFactory::createRandomContextTransactionGenerator() {
    auto* g = new RandomContextTransactionGeneratorImpl(this, owner_);
    generators_.add(g);
    return g;
}

} // namespace pv
