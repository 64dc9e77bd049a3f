#include "pv/streaming_generator.h"

#include "pv/bus_master.h"

#include <cstring>
#include <new>

namespace pv {

// --- windows and regions -------------------------------------------------------------------

void PrefetchBuffer::release() {
    namespace ws = mfw::WriteSnooper_MT_AS;
    if (host && kind == Private) delete[] host;
    if (snoop.registered()) {
        // A changed page's watch has already been dropped by the snooper.
        if (!snoop.hasChanged()) ws::unwatchPage(reinterpret_cast<const void*>(snoop.page));
        snoop = ws::WriteQuery::neverChanging(0);
    }
    host = nullptr;
    kind = Private;
}

PrefetchRegion::PrefetchRegion(StreamingTransactionGeneratorImpl* g, uint64_t f, uint64_t l)
    : FastRAM::DMI::Master(g->owner() && g->owner()->fastRamEnabled()), generator(g) {
    first = f;
    last = l;
}

PrefetchRegion::~PrefetchRegion() {
    dropChannel();
    leave();
    release();
}

void PrefetchRegion::park() {
    dropChannel();
    release();
    // Keeps its place on its page: the next pass, reusing this slot, is likely to watch the
    // same page and then takes no lock. No lock here either: a write on another thread that read
    // the flag before it was set still tells the region, which only marks its window revoked.
    stepAside();
}

void PrefetchRegion::reuse(uint64_t f, uint64_t l) {
    first = f;
    last = l;
    kind = Private;
    snoop = mfw::WriteSnooper_MT_AS::WriteQuery::neverChanging(0);
    fastRam = generator->owner() && generator->owner()->fastRamEnabled();
    nextLink = nullptr;
    probes = 0;
}

void PrefetchRegion::ensureChannel() {
    if (channel) return;
    channel = generator->newRegionChannel();
    channel->observers.add(this);
    channel->resetObservers.add(this);
}

void PrefetchRegion::dropChannel() {
    if (!channel) return;
    Channel<AccessRead>* c = channel;
    channel = nullptr;
    c->resetObservers.remove(this);
    c->addRef();
    c->observers.remove(this);
    // Revoked as a route cache revokes a channel: whoever else observes it (a page holding a
    // reference, a monitor) must not keep a route nobody will use again.
    while (Channel<AccessRead>::Observer* o = c->observers.popBack()) o->channelInvalidated(c);
    if (c->inFlight == 0) c->tellDestroyedAndEmpty();
    c->resetRoute();
    c->unref(); // the holding reference
    c->release();
}

const uint8_t* PrefetchRegion::fastPage(uint64_t a, uint64_t len, bool watch) {
    FastRAM::BusMaster* store = generator->owner() ? generator->owner()->fastRam() : nullptr;
    if (!fastRam || !store || !store->eligible(a, len)) return nullptr;
    // Without memory for the slab the access takes the bus.
    FastRAM::Slab* s = store->getSlab(a, this);
    if (!s) return nullptr;
    if (watch) s->watch(a, this);
    return s->memory + (a & (FastRAM::kSlabBytes - 1) & ~(FastRAM::kPageBytes - 1));
}

bool PrefetchRegion::access(uint64_t a, TransactionRecord& P) {
    ++probes;
    const uint64_t len = P.sizeCode < 0 ? 0 : uint64_t(P.beatCount) << P.sizeCode;
    if (const uint8_t* pg = fastPage(a, len, P.copyHolder)) {
        if (len) std::memcpy(P.data, pg + (a & (FastRAM::kPageBytes - 1)), len);
        const uint64_t page = a & ~(FastRAM::kPageBytes - 1);
        P.grantWindow = Range{page, page + FastRAM::kPageBytes - 1};
        P.readGrant = pg;
        P.readDirect = true;
        return true;
    }
    return accessBus(a, P);
}

bool PrefetchRegion::accessBus(uint64_t a, TransactionRecord& P) {
    // A region channel serves the page the bus narrowed it to; another page needs another.
    if (channel && (channel->handlerState == Channel<AccessRead>::Unusable || !channel->covers(a))) dropChannel();
    ensureChannel();
    if (P.beatCount != 0) P.accumulatedLatency = generator->getAccumulatedLatency();
    Channel<AccessRead>* c = channel;
    DownstreamRequest<AccessRead> req{c->toTarget(a), &P, c, 0};
    c->addRef();
    Tx_Result r = c->access(req, false);
    if (P.beatCount != 0) generator->setAccumulatedLatency(P.accumulatedLatency);
    c->release();
    return r == Tx_Result::OK;
}

bool PrefetchRegion::acquireDirectWindow(uint64_t a) {
    // With the host write snooper on, it tells the region of writes: no copy-holder grants.
    const bool snooping = mfw::WriteSnooper_MT_AS::isActive();
    const bool watch = !snooping && generator->watchForWrites();
    ++probes;
    // Fast RAM grants the page itself, without a bus probe.
    if (const uint8_t* pg = fastPage(a, 0, watch)) {
        // A watch clears the mark under the slab's lock; nothing tells an unwatched window.
        if (!watch) clearRevoked();
        const uint64_t page = a & ~(FastRAM::kPageBytes - 1);
        return takeWindow(Range{page, page + FastRAM::kPageBytes - 1}, pg, watch, snooping);
    }
    TransactionRecord probe;
    probe.wantsGrant = true;
    probe.copyHolder = watch;
    probe.beatCount = 0;
    probe.sizeCode = -1;
    if (!accessBus(a, probe) || !probe.wantsGrant) return false;
    Range R;
    if (!probe.grantWindow.empty())
        R = probe.metadataWindow.empty() ? probe.grantWindow : intersectRanges(probe.grantWindow, probe.metadataWindow);
    else
        R = probe.metadataWindow;
    if (!probe.readGrant || R.empty()) return false;
    clearRevoked(); // the bus tells a bus window on this thread
    return takeWindow(R, probe.readGrant + (R.first - probe.grantWindow.first), watch, snooping);
}

bool PrefetchRegion::takeWindow(const Range& R, const uint8_t* p, bool watch, bool snooping) {
    if (!p || R.last != R.first + 0xFFF || (reinterpret_cast<uintptr_t>(p) & 0xFFF)) return false;
    uint64_t f = first > R.first ? first : R.first;
    uint64_t l = R.last;
    if (nextLink && l >= nextLink->first) l = nextLink->first - 1;
    release();
    first = f;
    last = l;
    host = const_cast<uint8_t*>(p) + (f - R.first);
    kind = Direct;
    namespace ws = mfw::WriteSnooper_MT_AS;
    if (snooping) {
        snoop = ws::watchPage(host);
    } else {
        snoop = watch ? ws::WriteQuery::neverChanging(0) : ws::WriteQuery::alwaysChanging(0);
    }
    return true;
}

bool PrefetchRegion::fillCopy(uint64_t a, uint32_t wanted, uint32_t* fetched) {
    const uint64_t pageFirst = a & ~uint64_t(0xFFF);
    uint64_t pageLast = pageFirst + 0xFFF;
    if (last < pageLast) pageLast = last;
    uint64_t m = a + (wanted ? wanted - 1 : 0);
    if (m < a || m > pageLast) m = pageLast;
    if (!host || kind == Direct) {
        release();
        if (first < pageFirst) first = pageFirst;
        // The copy never reaches past the region: a stream's range may end inside the page.
        uint64_t l = pageLast;
        if (nextLink && nextLink->first <= l) l = nextLink->first - 1;
        last = l;
        host = new uint8_t[4096];
        kind = Private;
        snoop = mfw::WriteSnooper_MT_AS::WriteQuery::alwaysChanging(0);
    }
    if (a < first || a > last) return false;
    if (m > last) m = last;
    // Nothing wanted: a read of no beats, so no device sees a byte it was not asked for.
    const uint32_t count = wanted ? uint32_t(m - a + 1) : 0;
    *fetched = count;
    TransactionRecord tx;
    tx.data = host;
    tx.beatCount = count;
    tx.sizeCode = 0;
    return access(a, tx);
}

PrefetchRegion* PrefetchRegion::nextRegion(uint64_t L) {
    if (nextLink) {
        if (last + 1 == nextLink->first) return nextLink;
        const bool reversed = last + 1 > nextLink->first - 1 || last + 1 == 0;
        auto* gap = generator->makeRegion(reversed ? 1 : last + 1, reversed ? 0 : nextLink->first - 1);
        gap->nextLink = nextLink;
        nextLink = gap;
        return gap;
    }
    if (L <= last) return nullptr;
    const bool overflow = last + 1 == 0;
    auto* tail = generator->makeRegion(overflow ? 1 : last + 1, overflow ? 0 : L);
    nextLink = tail;
    return tail;
}

void PrefetchRegion::channelInvalidated(Channel<AccessRead>* c) {
    if (c != channel) return;
    channel = nullptr;
    c->resetObservers.remove(this);
    c->release();
    if (host && kind == Direct) release();
}

void PrefetchRegion::revokePrefetchRange(uint64_t, uint64_t) {
    // A region in a page list may hear this from a write on another thread (pageWritten): its
    // window is only marked, and its own thread drops it at its next use, so the two never
    // release it together. Out of every list, only its own thread can tell it.
    if (inList())
        revoke();
    else if (host && kind == Direct)
        release();
}

void PrefetchRegion::pageWritten(uint64_t pageBase, uint64_t size) {
    // Called under the slab's lock, on the writer's thread: the region stays listed (its next
    // watch of another page moves it), and an end past the address space is the empty range.
    const uint64_t end = pageBase + (size - 1);
    if (size == 0 || end < pageBase)
        revokePrefetchRange(1, 0);
    else
        revokePrefetchRange(pageBase, end);
}

uint8_t* PrefetchRegion::getHostMemory(uint64_t base, uint64_t size) {
    ensureChannel();
    TransactionRecord probe;
    probe.wantsGrant = true;
    probe.beatCount = 0;
    probe.sizeCode = -1;
    Channel<AccessRead>* c = channel;
    DownstreamRequest<AccessRead> req{c->toTarget(base), &probe, c, 0};
    c->addRef();
    Tx_Result r = c->access(req, false);
    c->release();
    if (r != Tx_Result::OK || !probe.readGrant) return nullptr;
    Range R = probe.grantWindow;
    if (!probe.metadataWindow.empty()) R = intersectRanges(R, probe.metadataWindow);
    const Range want = rangeFromBaseSize(base, size);
    // Memory beyond the grant is not known to be the slab's.
    if (R.empty() || R.first > want.first || R.last < want.last) return nullptr;
    return const_cast<uint8_t*>(probe.readGrant) + (want.first - probe.grantWindow.first);
}

// --- the generator -------------------------------------------------------------------------

StreamingTransactionGeneratorImpl::StreamingTransactionGeneratorImpl(StreamingTransactionGeneratorFactory* f,
                                                                     ChannelBusMaster* owner)
    : factory_(f), owner_(owner) {}

StreamingTransactionGeneratorImpl::~StreamingTransactionGeneratorImpl() {
    if (factory_) factory_->generatorDestroyed(this);
    // Not parked first: each region leaves its page list (waiting for a write telling it) before
    // its window goes.
    for (std::size_t i = 0; i < regionsBuilt_; ++i) regionAt(i)->~PrefetchRegion();
    for (void* b : regionBlocks_) ::operator delete(b, std::align_val_t(alignof(PrefetchRegion)));
}

PrefetchRegion* StreamingTransactionGeneratorImpl::regionAt(std::size_t i) const {
    return reinterpret_cast<PrefetchRegion*>(static_cast<char*>(regionBlocks_[i / kRegionsPerBlock]) +
                                             (i % kRegionsPerBlock) * sizeof(PrefetchRegion));
}

PrefetchRegion* StreamingTransactionGeneratorImpl::makeRegion(uint64_t first, uint64_t last) {
    const std::size_t block = regionsMade_ / kRegionsPerBlock;
    if (block == regionBlocks_.size())
        regionBlocks_.push_back(
            ::operator new(kRegionsPerBlock * sizeof(PrefetchRegion), std::align_val_t(alignof(PrefetchRegion))));
    PrefetchRegion* r = regionAt(regionsMade_);
    // A pass copying pages out evicts the parked regions it comes to next: fetch them ahead.
    if (regionsMade_ + kRegionsAhead < regionsBuilt_) {
        const char* ahead = reinterpret_cast<const char*>(regionAt(regionsMade_ + kRegionsAhead));
        for (std::size_t o = 0; o < sizeof(PrefetchRegion); o += 64) __builtin_prefetch(ahead + o, 1);
    }
    // A slot dropped regions left holds a parked region: reused as it is, keeping its place.
    if (regionsMade_ < regionsBuilt_) {
        r->reuse(first, last);
    } else {
        r = new (r) PrefetchRegion(this, first, last);
        ++regionsBuilt_;
    }
    ++regionsMade_;
    return r;
}

Channel<AccessRead>* StreamingTransactionGeneratorImpl::newRegionChannel() {
    auto* c = new Channel<AccessRead>(owner_ ? owner_->readRoot() : nullptr, attributes_);
    c->addRef();
    return c;
}

uint64_t StreamingTransactionGeneratorImpl::probeCount() const {
    uint64_t n = droppedProbes_;
    for (PrefetchRegion* r = regions_; r; r = r->nextLink) n += r->probes;
    return n;
}

void StreamingTransactionGeneratorImpl::dropRegions() {
    for (PrefetchRegion* r = regions_; r;) {
        PrefetchRegion* n = r->nextLink;
        droppedProbes_ += r->probes;
        r->park();
        r = n;
    }
    regionsMade_ = 0;
    regions_ = current_ = nullptr;
    handedOut_ = false;
}

void StreamingTransactionGeneratorImpl::setRange(uint64_t first, uint64_t size) {
    const uint64_t current = last_ < first_ ? 0 : last_ - first_ + 1;
    if (first == first_ && size == current) return;
    dropRegions();
    Range r{1, 0};
    if (size != 0 && first + (size - 1) >= first) r = Range{first, first + size - 1};
    first_ = r.first;
    last_ = r.last;
}

void StreamingTransactionGeneratorImpl::setTransactionAttributes(const TransactionAttributes* a) {
    attributes_ = a ? *a : TransactionAttributes();
    dropRegions();
}

void StreamingTransactionGeneratorImpl::setIgnoreWrites(bool ignore) {
    watch_ = !ignore;
    dropRegions();
}

void StreamingTransactionGeneratorImpl::seek(uint64_t a) {
    if (last_ < first_ || a < first_ || a > last_) {
        current_ = nullptr;
        return;
    }
    if (current_ && handedOut_) current_->release();
    if (!regions_) regions_ = makeRegion(first_, last_);
    if (a < regions_->first) {
        const bool reversed = first_ > regions_->first - 1;
        auto* r = makeRegion(reversed ? 1 : first_, reversed ? 0 : regions_->first - 1);
        r->nextLink = regions_;
        regions_ = r;
    }
    address_ = a;
    handedOut_ = false;
    PrefetchRegion* r = regions_;
    while (r && !r->holds(a)) r = r->nextRegion(last_);
    // An address no region holds leaves no current region (never a stale one).
    current_ = r;
}

bool StreamingTransactionGeneratorImpl::next(const uint8_t** pointer, uint32_t* length) {
    PrefetchRegion* r = current_;
    if (!r) {
        *pointer = nullptr;
        *length = 0;
        handedOut_ = false;
        return false;
    }
    const uint32_t w = *length;
    const uint64_t a = address_;
    bool result = handedOut_;
    uint64_t available = 0;
    const uint8_t* p = nullptr;
    bool useWindow = false;
    if (r->holdsDirect() && r->holds(a)) {
        if (!r->snoop.hasChanged()) {
            useWindow = true;
        } else if (r->holdsDirect() && r->snoop.hasChanged()) { // a write may have dropped it
            result = true;
            if (r->snoop.registered()) r->snoop.moveTo(r->host);
            useWindow = true;
        }
    }
    if (useWindow) {
    } else if (r->acquireDirectWindow(a)) {
        if (!r->holds(a)) {
            *pointer = nullptr;
            *length = 0;
            return result;
        }
        result = true;
    } else {
        uint32_t fetched = 0;
        if (!r->fillCopy(a, w, &fetched)) {
            *pointer = nullptr;
            *length = 0;
            return result;
        }
        p = r->host;
        available = fetched;
        result = true;
    }
    if (!p) {
        const uint64_t size = r->last < r->first ? 0 : r->last - r->first + 1;
        available = size - (a - r->first);
        p = r->host + (a - r->first);
    }
    const uint32_t given = uint32_t(available < w ? available : w);
    *pointer = p;
    *length = given;
    address_ += given;
    if (r->holds(address_) && address_ >= first_ && address_ <= last_ && address_ != 0) {
        if (result) handedOut_ = true;
        return result;
    }
    current_ = r->nextRegion(last_);
    handedOut_ = false;
    return result;
}

StreamingTransactionGeneratorFactory::~StreamingTransactionGeneratorFactory() { destroyGenerators(); }

void StreamingTransactionGeneratorFactory::destroyGenerators() {
    while (StreamingTransactionGeneratorImpl* g = generators_.popBack()) {
        g->factoryGone();
        delete g;
    }
}

StreamingTransactionGenerator* StreamingTransactionGeneratorFactory::createStreamingTransactionGenerator() {
    auto* g = new StreamingTransactionGeneratorImpl(this, owner_);
    generators_.add(g);
    return g;
}

} // namespace pv
