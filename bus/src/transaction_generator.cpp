/*
 * Sends a bus master's reads and writes downstream through one reused record, tx_, and one held
 * route for each direction. A call fills tx_, then access() sends it over the held route, or has
 * reroute() find another through the master's channel cache when that one is missing, unusable or
 * does not cover the address. Bursts are split into page runs that reuse read() and write().
 * Direct-access probes and metadata writes without data build a record with no beats on the stack
 * instead. Because tx_ outlives a call, burst counts and metadata operations are reset before
 * returning.
 */
#include "pv/bus_master.h"
#include "pv/far_atomic.h"
#include "pv/transaction_generator.h"

#include <cstring>

namespace pv {

TransactionGeneratorImpl::TransactionGeneratorImpl(LegacyTransactionGeneratorFactory* factory,
                                                   ChannelBusMaster* owner)
    : factory_(factory), owner_(owner), readRoute_(owner), writeRoute_(owner) {}

TransactionGeneratorImpl::~TransactionGeneratorImpl() {
    if (factory_) factory_->generatorDestroyed(this);
    writeRoute_.forget();
    readRoute_.forget();
}

// Out of line, so that the held route's path stays short.
template <class D>
__attribute__((noinline)) Channel<D>* TransactionGeneratorImpl::reroute(StoredChannel<D>& route, uint64_t address,
                                                                        bool& ok) {
    // A route the master's cache still knows is held and taken as the held one would be: a
    // master that gives each access a set of its own (a queue's slots) finds it there.
    route.forget();
    ChannelAddressMap<D>* map = nullptr;
    Channel<D>* c = owner_->cache(D()).findChannel(route.key, address, nullptr, &map);
    if (c && c->handlerState != Channel<D>::Unusable) {
        route.hold(c);
        return c;
    }
    Channel<D>* out = nullptr;
    // This call carries out the access itself while it sets up the route, so ok already holds the
    // outcome of the transaction in tx_.
    ok = owner_->cache(D()).accessOrCreate(static_cast<typename Channel<D>::Handler*>(owner_), address, tx_,
                                           route.key, &out, nullptr, c, map) == Tx_Result::OK;
    if (out) route.hold(out);
    // Null tells access() that the transaction has been sent; returning out instead would send it
    // a second time.
    return nullptr;
}

template <class D>
bool TransactionGeneratorImpl::access(StoredChannel<D>& route, uint64_t address) {
    Channel<D>* c = route.channel;
    if (__builtin_expect(c == nullptr || c->handlerState == Channel<D>::Unusable || !c->covers(address), 0)) {
        bool ok = false;
        c = reroute(route, address, ok);
        if (!c) return ok;
    }
    const uint64_t target = c->toTarget(address);
    // Plain memory behind the route: copied straight, the record left as the page would leave it.
    if (copyStraight(c, tx_, target)) return true;
    // A device page behind nothing else: the beat goes to the device straight, a single one in
    // one hop that takes the access's reference itself.
    if (tx_.beatCount == 1 && c->takesStraight(tx_, target)) return accessDeviceBeat(c, tx_, target);
    // The reference keeps the channel alive until release() below, even if the route lets go of it
    // during the downstream call.
    c->addRef();
    Tx_Result r;
    if (c->takesStraight(tx_, target)) {
        r = accessDeviceStraight(c, tx_, target);
    } else {
        DownstreamRequest<D> req{target, &tx_, c, 0};
        r = c->access(req, false);
    }
    c->release();
    return r == Tx_Result::OK;
}

// Leaves tx_.beatCount as it finds it: that is how readBurst() passes the length of a run. Grant
// state from the previous read is cleared, while the write side's is kept.
bool TransactionGeneratorImpl::read(uint64_t address, int32_t sizeCode, void* data, bool debug, uint8_t* status) {
    applyDebug(debug);
    tx_.data = static_cast<uint8_t*>(data);
    tx_.sizeCode = sizeCode;
    tx_.completedBeats = 0;
    tx_.beatStatus = status;
    tx_.readGrant = nullptr;
    tx_.readDirect = false;
    // Clears the even bits, which belong to reads, and keeps the odd ones for writes: 0b1111
    // becomes 0b1010. write() does the opposite.
    tx_.metadataPermissions &= 0xAAAAAAAAAAAAAAAAull;
    // Both directions share one metadata window, so it survives only while a write grant is still
    // held, grants are wanted and the grant window is not empty.
    if (tx_.writeGrant == nullptr || !tx_.wantsGrant || tx_.grantWindow.empty()) tx_.resetMetadataWindow();
    return access(readRoute_, address);
}

bool TransactionGeneratorImpl::write(uint64_t address, int32_t sizeCode, const void* data, bool debug,
                                     uint8_t* status) {
    applyDebug(debug);
    tx_.data = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
    tx_.sizeCode = sizeCode;
    tx_.completedBeats = 0;
    tx_.beatStatus = status;
    tx_.writeGrant = nullptr;
    tx_.writeDirect = false;
    tx_.metadataPermissions &= 0x5555555555555555ull;
    if (tx_.readGrant == nullptr || !tx_.wantsGrant || tx_.grantWindow.empty()) tx_.resetMetadataWindow();
    return access(writeRoute_, address);
}

namespace {
// A burst that runs into the next page takes that page's route for its beats there: served
// through the first page's route, they would land in the slave behind it, wrapped within its own
// space, whatever the map puts at those addresses.
template <class Part>
bool eachPage(uint64_t address, int32_t sizeCode, uint32_t beats, uint8_t* data, uint8_t* status, Part part) {
    // An unknown size gives no beat length to split by, and zero or one beat has nothing to split,
    // so these go out as one part.
    if (sizeCode < 0 || sizeCode > 4 || beats <= 1) return part(address, data, beats, status);
    const uint64_t bytes = uint64_t(1) << sizeCode;
    return forEachPageRun(address, sizeCode, beats, [&](uint64_t a, uint32_t first, uint32_t n) {
        // first counts beats from the start of the burst, so data moves on by bytes and status by
        // entries: with sizeCode 2 and first 4, data advances 16 bytes and status 4. Null pointers
        // stay null.
        return part(a, data ? data + first * bytes : nullptr, n, status ? status + first : nullptr);
    });
}
} // namespace

bool TransactionGeneratorImpl::readBurst(uint64_t address, void* data, int32_t sizeCode, uint32_t beats, bool debug,
                                         uint8_t* status) {
    bool ok = eachPage(address, sizeCode, beats, static_cast<uint8_t*>(data), status,
                       [&](uint64_t a, uint8_t* d, uint32_t n, uint8_t* s) {
                           tx_.beatCount = n;
                           tx_.completedBeats = 0;
                           return read(a, sizeCode, d, debug, s);
                       });
    // Single reads rely on this count, so it goes back to 1 or the next read() would go out as a
    // burst.
    tx_.beatCount = 1;
    return ok;
}

bool TransactionGeneratorImpl::writeBurst(uint64_t address, const void* data, int32_t sizeCode, uint32_t beats,
                                          bool debug, uint8_t* status) {
    bool ok = eachPage(address, sizeCode, beats, const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), status,
                       [&](uint64_t a, uint8_t* d, uint32_t n, uint8_t* s) {
                           tx_.beatCount = n;
                           tx_.completedBeats = 0;
                           return write(a, sizeCode, d, debug, s);
                       });
    tx_.beatCount = 1;
    return ok;
}

bool TransactionGeneratorImpl::readWithMetaData(uint64_t address, int32_t sizeCode, void* data, uint8_t* status,
                                                MetaData::MetaDataOpInterface* op) {
    applyDebug(false);
    uint8_t scratch[16];
    if (!data && sizeCode > 4) return false; // the scratch buffer holds one beat of at most 16 bytes
    // The operation is attached for this one read and detached afterwards, so later accesses
    // through tx_ do not run it again.
    tx_.metadataOp = op;
    tx_.metadataPosition = 0;
    bool ok = read(address, sizeCode, data ? data : scratch, false, status);
    tx_.metadataOp = nullptr;
    tx_.metadataPosition = 0;
    return ok;
}

// With data this is an ordinary write that carries op. Without data it becomes a far atomic
// metadata request that moves no beats and goes down the read path, and the answer is the
// request's serviceFound.
bool TransactionGeneratorImpl::writeWithMetaData(uint64_t address, int32_t sizeCode, const void* data,
                                                 uint8_t* status, MetaData::MetaDataOpInterface* op) {
    applyDebug(false);
    if (data) {
        tx_.metadataOp = op;
        tx_.metadataPosition = 0;
        bool ok = write(address, sizeCode, data, false, status);
        tx_.metadataOp = nullptr;
        tx_.metadataPosition = 0;
        return ok;
    }
    if (!op) return false;
    uint8_t zero = 0;
    // The constructor copies the operand, so zero need not outlive it, but req and payload must
    // stay in place until the lookup returns.
    FarAtomicRequest req(far_atomic::atomic_metadata_op, false, false, &zero, 1);
    UserPayloadBase payload(sizeof(FarAtomicRequest), &req, 2);
    TransactionRecord tx;
    tx.extension = &payload;
    tx.wantsGrant = true;
    tx.metadataOp = op;
    tx.beatCount = 0;
    tx.sizeCode = -1;
    TransactionAttributes a = attributes_;
    a.setBit(TransactionAttributes::NON_ADDRESS_ROUTED, false);
    a.setServiceKind(ServiceFarAtomic);
    Channel<AccessRead>* out = nullptr;
    owner_->readCache.findOrCreateChannel(owner_->readRoot(), address, tx, a, &out);
    return req.serviceFound;
}

void TransactionGeneratorImpl::setBusMasterObserver(BusMasterObserver* observer) {
    owner_->setBusMasterObserver(observer);
}

void TransactionGeneratorImpl::reportBusDeadlock(bool m, bool i, bool s) {
    if (owner_->deadlockTrace) owner_->deadlockTrace(m, i, s);
}

bool TransactionGeneratorImpl::requestDirectAccess(bool forRead, const TransactionAttributes* attributes,
                                                   CoherentOperationRecord* op, uint64_t address,
                                                   DirectAccessRegion* region) {
    return probeDirectAccess(owner_, forRead, attributes ? *attributes : attributes_, op, address, region, nullptr);
}

bool TransactionGeneratorImpl::requestDirectAccess(bool forRead, const TransactionAttributes* attributes,
                                                   CoherentOperationRecord* op, uint64_t address,
                                                   DirectAccessRegion* region, UserPayloadBase* payload) {
    return probeDirectAccess(owner_, forRead, attributes ? *attributes : attributes_, op, address, region, payload);
}

// Turns a finished probe into a region. The window is the overlap of grant and metadata windows
// when both are present, else whichever is not empty. A refusal still reports window and access
// bits, with a null pointer, and region may be null when just the yes or no is wanted.
bool fillDirectAccessRegion(bool forRead, Tx_Result result, const TransactionRecord& tx, DirectAccessRegion* region) {
    const uint8_t* ptr = forRead ? tx.readGrant : tx.writeGrant;
    const uint8_t* other = forRead ? static_cast<const uint8_t*>(tx.writeGrant) : tx.readGrant;
    Range g = tx.grantWindow, m = tx.metadataWindowPtr ? tx.metadataWindow : Range{};
    Range range = (!g.empty() && !m.empty()) ? intersectRanges(g, m) : (!g.empty() ? g : m);
    DirectAccessRegion out;
    out.first = range.first;
    out.last = range.last;
    if (result == Tx_Result::OK && ptr && !range.empty()) {
        // The granted pointer belongs to g.first, so narrowing moves it: grant 0x1000-0x1FFF with
        // metadata 0x1800-0x1FFF gives first 0x1800 and a pointer 0x800 further on.
        out.pointer = const_cast<uint8_t*>(ptr) + (g.empty() ? 0 : range.first - g.first);
        // 1 is read, 2 is write and 3 both; the other direction counts if its grant is set in the
        // same record.
        out.access = other ? 3 : (forRead ? 1 : 2);
        out.readLatency = tx.readLatency;
        out.writeLatency = tx.writeLatency;
        if (region) *region = out;
        return true;
    }
    out.pointer = nullptr;
    out.access = tx.refusedBothWays ? 3 : (forRead ? 1 : 2);
    if (region) *region = out;
    return false;
}

bool probeDirectAccess(ChannelBusMaster* owner, bool forRead, const TransactionAttributes& attributes,
                       CoherentOperationRecord* op, uint64_t address, DirectAccessRegion* region,
                       UserPayloadBase* payload) {
    TransactionRecord tx;
    // op is both input and output: its fields go into the record before the lookup and come back
    // after it, whatever the result.
    if (op) {
        tx.aceOperation = op->aceOperation;
        tx.operationWords[0] = op->operationWords[0];
        tx.operationWords[1] = op->operationWords[1];
        tx.responseFlags = op->responseFlags;
    }
    tx.extension = payload;
    tx.wantsGrant = true;
    tx.beatCount = 0;
    tx.sizeCode = -1;
    Tx_Result r;
    if (forRead) {
        Channel<AccessRead>* out = nullptr;
        r = owner->readCache.findOrCreateChannel(owner->readRoot(), address, tx, attributes, &out);
    } else {
        Channel<AccessWrite>* out = nullptr;
        r = owner->writeCache.findOrCreateChannel(owner->writeRoot(), address, tx, attributes, &out);
    }
    if (op) {
        op->aceOperation = tx.aceOperation;
        op->operationWords[0] = tx.operationWords[0];
        op->operationWords[1] = tx.operationWords[1];
        op->responseFlags = tx.responseFlags;
    }
    return fillDirectAccessRegion(forRead, r, tx, region);
}

// Typed accessors.
namespace {
template <class T>
bool readTyped(TransactionGenerator* g, uint64_t a, T* v, int32_t code, bool debug) {
    uint64_t buf = 0;
    bool ok = g->read(a, code, &buf, debug, nullptr);
    // v is left untouched when the read fails. Copying the first sizeof(T) bytes relies on the
    // read having filled buf from its start.
    if (ok && v) std::memcpy(v, &buf, sizeof(T));
    return ok;
}
template <class T>
bool writeTyped(TransactionGenerator* g, uint64_t a, T v, int32_t code, bool debug) {
    uint64_t buf = 0;
    std::memcpy(&buf, &v, sizeof(T));
    return g->write(a, code, &buf, debug, nullptr);
}
} // namespace

// The size code is the base-two logarithm of the byte count, 0 for 1 byte up to 3 for 8, and must
// match the value's type, since the helpers do not check it.
bool TransactionGenerator::read8(uint64_t a, uint8_t* v, bool d) { return readTyped(this, a, v, 0, d); }
bool TransactionGenerator::read16(uint64_t a, uint16_t* v, bool d) { return readTyped(this, a, v, 1, d); }
bool TransactionGenerator::read32(uint64_t a, uint32_t* v, bool d) { return readTyped(this, a, v, 2, d); }
bool TransactionGenerator::read64(uint64_t a, uint64_t* v, bool d) { return readTyped(this, a, v, 3, d); }
bool TransactionGenerator::write8(uint64_t a, uint8_t v, bool d) { return writeTyped(this, a, v, 0, d); }
bool TransactionGenerator::write16(uint64_t a, uint16_t v, bool d) { return writeTyped(this, a, v, 1, d); }
bool TransactionGenerator::write32(uint64_t a, uint32_t v, bool d) { return writeTyped(this, a, v, 2, d); }
bool TransactionGenerator::write64(uint64_t a, uint64_t v, bool d) { return writeTyped(this, a, v, 3, d); }

} // namespace pv
