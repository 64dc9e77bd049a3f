// Transaction generators: the object through which a device issues accesses on its bus master.
#pragma once

#include "pv/channel.h"

#include <cstdint>

namespace pv {

class ChannelBusMaster;
class LegacyTransactionGeneratorFactory;

class TransactionGeneratorBase {
public:
    virtual bool requestDirectAccess(bool forRead, const TransactionAttributes* attributes,
                                     CoherentOperationRecord* op, uint64_t address, DirectAccessRegion* region) = 0;
    virtual bool requestDirectAccess(bool forRead, const TransactionAttributes* attributes,
                                     CoherentOperationRecord* op, uint64_t address, DirectAccessRegion* region,
                                     UserPayloadBase* payload) = 0;
    virtual void setBusMasterObserver(BusMasterObserver* observer) = 0;
    virtual void reportBusDeadlock(bool masterReset, bool interconnectReset, bool slaveReset) = 0;
    virtual ~TransactionGeneratorBase() = default;
};

class TransactionGenerator : public TransactionGeneratorBase {
public:
    virtual void setPrivileged(bool) = 0;
    virtual void setInstruction(bool) = 0;
    virtual void setNonSecure(bool) = 0;
    virtual void setLocked(bool) = 0;
    virtual void setExclusive(bool) = 0;
    virtual void setTransactionAttributes(const TransactionAttributes& a) = 0;
    virtual uint64_t getUserFlags() = 0;
    virtual void setUserFlags(uint32_t) = 0;
    virtual void setMasterID(uint32_t) = 0;
    virtual bool lastAccessWasDirect() = 0;
    virtual void setAccumulatedLatency(uint64_t) = 0;
    virtual uint64_t getAccumulatedLatency() = 0;
    virtual bool read(uint64_t address, int32_t sizeCode, void* data, bool debug, uint8_t* status) = 0;
    virtual bool write(uint64_t address, int32_t sizeCode, const void* data, bool debug, uint8_t* status) = 0;
    virtual bool readWithMetaData(uint64_t address, int32_t sizeCode, void* data, uint8_t* status,
                                  MetaData::MetaDataOpInterface* op) = 0;
    virtual bool writeWithMetaData(uint64_t address, int32_t sizeCode, const void* data, uint8_t* status,
                                   MetaData::MetaDataOpInterface* op) = 0;
    virtual bool readBurst(uint64_t address, void* data, int32_t sizeCode, uint32_t beats, bool debug,
                           uint8_t* status) = 0;
    virtual bool writeBurst(uint64_t address, const void* data, int32_t sizeCode, uint32_t beats, bool debug,
                            uint8_t* status) = 0;

    bool read8(uint64_t a, uint8_t* v, bool debug = false);
    bool read16(uint64_t a, uint16_t* v, bool debug = false);
    bool read32(uint64_t a, uint32_t* v, bool debug = false);
    bool read64(uint64_t a, uint64_t* v, bool debug = false);
    bool write8(uint64_t a, uint8_t v, bool debug = false);
    bool write16(uint64_t a, uint16_t v, bool debug = false);
    bool write32(uint64_t a, uint32_t v, bool debug = false);
    bool write64(uint64_t a, uint64_t v, bool debug = false);
};

// One-entry route cache of a generator for one direction.
template <class D>
class StoredChannel : public Channel<D>::Observer {
public:
    explicit StoredChannel(ChannelBusMaster* owner) : owner(owner) {}
    ~StoredChannel() override { forget(); }
    void channelInvalidated(Channel<D>*) override { channel = nullptr; }
    void forget() {
        if (channel) {
            channel->observers.remove(this);
            channel = nullptr;
        }
    }
    void hold(Channel<D>* c) {
        channel = c;
        if (c) c->observers.add(this);
    }
    // Copies the attributes into the key; a changed key forgets the channel.
    void rekey(const TransactionAttributes& a) {
        if (a == key) return;
        forget();
        key = a;
    }

    ChannelBusMaster* owner;
    TransactionAttributes key;
    Channel<D>* channel = nullptr;
};

class TransactionGeneratorImpl : public TransactionGenerator {
public:
    TransactionGeneratorImpl(LegacyTransactionGeneratorFactory* factory, ChannelBusMaster* owner);
    ~TransactionGeneratorImpl() override;

    bool requestDirectAccess(bool forRead, const TransactionAttributes* attributes, CoherentOperationRecord* op,
                             uint64_t address, DirectAccessRegion* region) override;
    bool requestDirectAccess(bool forRead, const TransactionAttributes* attributes, CoherentOperationRecord* op,
                             uint64_t address, DirectAccessRegion* region, UserPayloadBase* payload) override;
    void setBusMasterObserver(BusMasterObserver* observer) override;
    void reportBusDeadlock(bool masterReset, bool interconnectReset, bool slaveReset) override;
    void setPrivileged(bool on) override { setBit(TransactionAttributes::PRIVILEGED, on); }
    void setInstruction(bool on) override { setBit(TransactionAttributes::INSTRUCTION, on); }
    void setNonSecure(bool on) override { setBit(TransactionAttributes::NON_SECURE, on); }
    void setLocked(bool on) override { setBit(TransactionAttributes::LOCKED, on); }
    void setExclusive(bool on) override { setBit(TransactionAttributes::EXCLUSIVE, on); }
    void setTransactionAttributes(const TransactionAttributes& a) override {
        attributes_ = a;
        rekey();
    }
    uint64_t getUserFlags() override { return attributes_.userWord(); }
    void setUserFlags(uint32_t f) override {
        attributes_.userFlags = f;
        rekey();
    }
    void setMasterID(uint32_t id) override {
        attributes_.masterId = id;
        rekey();
    }
    bool lastAccessWasDirect() override { return tx_.readDirect ? true : tx_.writeDirect; }
    void setAccumulatedLatency(uint64_t v) override { tx_.accumulatedLatency = v; }
    uint64_t getAccumulatedLatency() override { return tx_.accumulatedLatency; }
    bool read(uint64_t address, int32_t sizeCode, void* data, bool debug, uint8_t* status) override;
    bool write(uint64_t address, int32_t sizeCode, const void* data, bool debug, uint8_t* status) override;
    bool readWithMetaData(uint64_t address, int32_t sizeCode, void* data, uint8_t* status,
                          MetaData::MetaDataOpInterface* op) override;
    bool writeWithMetaData(uint64_t address, int32_t sizeCode, const void* data, uint8_t* status,
                           MetaData::MetaDataOpInterface* op) override;
    bool readBurst(uint64_t address, void* data, int32_t sizeCode, uint32_t beats, bool debug,
                   uint8_t* status) override;
    bool writeBurst(uint64_t address, const void* data, int32_t sizeCode, uint32_t beats, bool debug,
                    uint8_t* status) override;

    const TransactionAttributes& attributes() const { return attributes_; }
    TransactionRecord& record() { return tx_; }
    Channel<AccessRead>* cachedReadChannel() const { return readRoute_.channel; }
    Channel<AccessWrite>* cachedWriteChannel() const { return writeRoute_.channel; }

private:
    void setBit(uint32_t m, bool on) {
        attributes_.setBit(m, on);
        rekey();
    }
    void rekey() {
        readRoute_.rekey(attributes_);
        writeRoute_.rekey(attributes_);
    }
    void applyDebug(bool debug) {
        if (attributes_.isDebug() != debug) setBit(TransactionAttributes::DEBUG, debug);
    }
    template <class D>
    bool access(StoredChannel<D>& route, uint64_t address);
    // The route's channel, found again in the master's cache and held; null when the access
    // went through the cache instead (a channel made, or none usable), `ok` its result.
    template <class D>
    Channel<D>* reroute(StoredChannel<D>& route, uint64_t address, bool& ok);

    LegacyTransactionGeneratorFactory* factory_;
    ChannelBusMaster* owner_;
    TransactionRecord tx_;
    TransactionAttributes attributes_;
    StoredChannel<AccessRead> readRoute_;
    StoredChannel<AccessWrite> writeRoute_;
};

// Direct-access probe through the master's route cache (the generator's routes are untouched).
bool probeDirectAccess(ChannelBusMaster* owner, bool forRead, const TransactionAttributes& attributes,
                       CoherentOperationRecord* op, uint64_t address, DirectAccessRegion* region,
                       UserPayloadBase* payload);
// The same filling rule for a record an access already carried.
bool fillDirectAccessRegion(bool forRead, Tx_Result result, const TransactionRecord& tx, DirectAccessRegion* region);

class StreamingTransactionGenerator;
class StreamingTransactionGeneratorImpl;
class RandomContextTransactionGenerator;
class RandomContextTransactionGeneratorImpl;

// The implementation behind each kind of generator a factory hands out.
template <class G> struct GeneratorImplOf;
template <> struct GeneratorImplOf<TransactionGenerator> { using type = TransactionGeneratorImpl; };
template <> struct GeneratorImplOf<StreamingTransactionGenerator> { using type = StreamingTransactionGeneratorImpl; };
template <> struct GeneratorImplOf<RandomContextTransactionGenerator> {
    using type = RandomContextTransactionGeneratorImpl;
};

// What each of a master's generator factories holds: the generators of kind G it made that
// still exist. A generator that goes first takes itself off the list.
template <class G>
class TransactionGeneratorFactory {
public:
    using Impl = typename GeneratorImplOf<G>::type;
    virtual ~TransactionGeneratorFactory() = default;
    void generatorDestroyed(Impl* g) { generators_.remove(g); }
    std::size_t generatorCount() const { return generators_.size(); }

protected:
    WalkList<Impl> generators_;
};

} // namespace pv
