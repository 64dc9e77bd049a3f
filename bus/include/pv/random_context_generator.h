// Random-context generators: every access brings its attributes and an access context, so
// accesses need no state of the generator. Fast-RAM accesses go straight to the store's slabs.
#pragma once

#include "pv/fast_ram.h"
#include "pv/transaction_generator.h"

namespace pv {

class ChannelBusMaster;
class RandomContextTransactionGeneratorFactory;

// What the legacy generator keeps in its record, supplied per access by the caller.
struct AccessContext {
    int32_t sizeCode = -1;
    uint8_t* data = nullptr;
    uint32_t beatCount = 1;
    uint8_t* beatStatus = nullptr;
    bool direct = false;
    uint64_t accumulatedLatency = 0;
    UserPayloadBase* extension = nullptr;
    DirectAccessRegion* regionOut = nullptr;
    uint8_t flags = 0; // bit 0: copy holder (with regionOut)
    MetaData::MetaDataOpInterface* metadataOp = nullptr;
    uint64_t* metadataWindowOut = nullptr; // pointer, first, last, permissions
};

class RandomContextTransactionGenerator : public TransactionGeneratorBase {
public:
    virtual void setHint(int32_t hint) { (void)hint; }
    virtual Tx_Result read(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a, AccessContext& c,
                           bool* directOut) {
        Tx_Result r = readWithContext(t, o, a, c);
        if (directOut) *directOut = c.direct;
        return r;
    }
    // Each form of an access is supplied in terms of the other: a generator overrides at least
    // one of read and readWithContext, and of write and writeWithContext.
    virtual Tx_Result readWithContext(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a,
                                      AccessContext& c) {
        // The context's own flag: a status form that gives none back leaves it as it was.
        return read(t, o, a, c, &c.direct);
    }
    virtual Tx_Result write(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a,
                            const AccessContext& c, bool* directOut) {
        AccessContext copy = c;
        Tx_Result r = writeWithContext(t, o, a, copy);
        if (directOut) *directOut = copy.direct;
        return r;
    }
    virtual Tx_Result writeWithContext(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a,
                                       AccessContext& c) {
        return write(t, o, a, c, &c.direct);
    }
    virtual Tx_Result readRecord(const TransactionAttributes* t, uint64_t a, TransactionRecord& tx) = 0;
    virtual Tx_Result writeRecord(const TransactionAttributes* t, uint64_t a, TransactionRecord& tx) = 0;
    virtual bool isSupported() { return true; }
    // Sends a service payload (a far atomic, say); true when the access succeeded.
    virtual bool sendServiceRequest(uint64_t size, void* record, const TransactionAttributes* t, uint64_t a,
                                    MetaData::MetaDataOpInterface* op) = 0;
};

class RandomContextTransactionGeneratorImpl : public RandomContextTransactionGenerator, public FastRAM::DMI::Master {
public:
    RandomContextTransactionGeneratorImpl(RandomContextTransactionGeneratorFactory* factory, ChannelBusMaster* owner);
    ~RandomContextTransactionGeneratorImpl() override;

    bool requestDirectAccess(bool forRead, const TransactionAttributes* attributes, CoherentOperationRecord* op,
                             uint64_t address, DirectAccessRegion* region) override;
    bool requestDirectAccess(bool forRead, const TransactionAttributes* attributes, CoherentOperationRecord* op,
                             uint64_t address, DirectAccessRegion* region, UserPayloadBase* payload) override;
    void setBusMasterObserver(BusMasterObserver* observer) override;
    void reportBusDeadlock(bool masterReset, bool interconnectReset, bool slaveReset) override;

    Tx_Result readWithContext(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a,
                              AccessContext& c) override;
    Tx_Result writeWithContext(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a,
                               AccessContext& c) override;
    Tx_Result readRecord(const TransactionAttributes* t, uint64_t a, TransactionRecord& tx) override;
    Tx_Result writeRecord(const TransactionAttributes* t, uint64_t a, TransactionRecord& tx) override;
    bool sendServiceRequest(uint64_t size, void* record, const TransactionAttributes* t, uint64_t a,
                            MetaData::MetaDataOpInterface* op) override;
    // Platform memory for a slab: only a grant that covers all of it, for reads and writes.
    uint8_t* getHostMemory(uint64_t base, uint64_t size) override;

    void factoryGone() { factory_ = nullptr; }

private:
    // Kept out of line so the fast paths stay small.
    template <class D>
    __attribute__((noinline)) Tx_Result busAccess(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a, AccessContext& c);

    RandomContextTransactionGeneratorFactory* factory_;
    ChannelBusMaster* routeOwnerHandle_; // what the direct-access probe is given
    ChannelBusMaster* owner_;            // the route owner
    const TransactionAttributes* lastAttributes_ = nullptr;
    __attribute__((noinline)) FastRAM::Slab* fastSlab(const TransactionAttributes* t, uint64_t a, uint64_t len);
    // A fast-RAM read (with data) that missed the cached slab.
    __attribute__((noinline)) Tx_Result readMiss(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a,
                                                 AccessContext& c);
    // A write (with data) while fast RAM is on: to the slab, or the bus where there is none.
    __attribute__((noinline)) Tx_Result writeFast(const TransactionAttributes* t, CoherentOperationRecord* o,
                                                  uint64_t a, AccessContext& c);
    // Whether [a, a + len - 1] lies in the slab of the last fast access (len 0: a does). Slab
    // entries never change once made, so the slab stays valid.
    bool inCachedSlab(uint64_t a, uint64_t len) const {
        return (a >> FastRAM::kSlabBits) == cachedIndex_ && (a & (FastRAM::kSlabBytes - 1)) + len <= FastRAM::kSlabBytes;
    }
    RouteMemo<AccessRead>* memo(AccessRead) { return &readMemo_; }
    RouteMemo<AccessWrite>* memo(AccessWrite) { return &writeMemo_; }
    // Each access brings its attributes, so the generator keeps its own last route per direction.
    RouteMemo<AccessRead> readMemo_;
    RouteMemo<AccessWrite> writeMemo_;
    uint64_t cachedIndex_ = ~uint64_t(0); // no slab index is this large
    uint8_t* cachedMemory_ = nullptr;
    FastRAM::Slab* cachedSlab_ = nullptr;
    FastRAM::BusMaster* cachedStore_ = nullptr;
};

class RandomContextTransactionGeneratorFactory : public TransactionGeneratorFactory<RandomContextTransactionGenerator> {
public:
    explicit RandomContextTransactionGeneratorFactory(ChannelBusMaster* owner) : owner_(owner) {}
    ~RandomContextTransactionGeneratorFactory() override;
    RandomContextTransactionGenerator* createRandomContextTransactionGenerator();
    // Destroys the generators still listed, newest first.
    void destroyGenerators();

private:
    ChannelBusMaster* owner_;
};

// The metadata direct window a record carries, restricted to where it meets the grant window.
void restrictedMetadataWindow(const TransactionRecord& tx, uint64_t out[4]);

} // namespace pv
