// Streaming generators: hand out host pointers to the bytes at a current address and move
// on, for instruction-fetch-like traffic. The stream's range is covered by prefetch regions,
// each a window of one page at most: a direct window on simulated memory, or a private copy.
#pragma once

#include "pv/fast_ram.h"
#include "pv/transaction_generator.h"
#include "mfw/write_snooper.h"

#include <memory>
#include <vector>

namespace pv {

class ChannelBusMaster;
class StreamingTransactionGeneratorImpl;
class StreamingTransactionGeneratorFactory;

class StreamingTransactionGenerator {
public:
    virtual ~StreamingTransactionGenerator() = default;
    virtual void setAccumulatedLatency(uint64_t v) = 0;
    virtual uint64_t getAccumulatedLatency() = 0;
    virtual void setRange(uint64_t first, uint64_t size) = 0;
    virtual void seek(uint64_t address) = 0;
    // Bytes at the current address: pointer and length (in: wanted, out: given). True when the
    // bytes are new to the caller (a freshly fetched window).
    virtual bool next(const uint8_t** pointer, uint32_t* length) = 0;
    virtual void setTransactionAttributes(const TransactionAttributes* a) = 0;
    virtual void setIgnoreWrites(bool ignore) = 0;
};

// A window of simulated addresses with host data behind it.
class PrefetchBuffer {
public:
    enum Kind : uint32_t { Private = 0, Direct = 1 };
    virtual ~PrefetchBuffer() { release(); }
    void release();
    uint64_t first = 1, last = 0;
    uint8_t* host = nullptr;
    uint32_t kind = Private;
    // What the host write snooper says of the window's page: a watch of its own (registered),
    // or a fixed answer: never changed (the store's page watching tells the region) or always.
    mfw::WriteSnooper_MT_AS::WriteQuery snoop = mfw::WriteSnooper_MT_AS::WriteQuery::neverChanging(0);
};

class PrefetchRegion : public PrefetchBuffer,
                       public Channel<AccessRead>::Observer,
                       public BusMasterObserver,
                       public FastRAM::DMI::Master {
public:
    PrefetchRegion(StreamingTransactionGeneratorImpl* generator, uint64_t first, uint64_t last);
    ~PrefetchRegion() override;

    // Dropped by its generator: no channel, no window, no longer holding its page.
    void park();
    // Made again in its slot: as new, but keeping its place on the page it held.
    void reuse(uint64_t first, uint64_t last);
    bool access(uint64_t a, TransactionRecord& P);
    bool acquireDirectWindow(uint64_t a);
    bool fillCopy(uint64_t a, uint32_t wanted, uint32_t* fetched);
    PrefetchRegion* nextRegion(uint64_t streamLast);
    bool holdsDirect() const { return host && kind == Direct && !revoked(); }
    bool holds(uint64_t a) const { return first <= a && a <= last; }

    void channelInvalidated(Channel<AccessRead>* c) override;
    void revokePrefetchRange(uint64_t first, uint64_t last) override;
    void resetSeen(bool, bool, bool) override {}
    void pageWritten(uint64_t pageBase, uint64_t size) override;
    // Platform memory for a slab: only when the region's grant covers all of it.
    uint8_t* getHostMemory(uint64_t base, uint64_t size) override;

    StreamingTransactionGeneratorImpl* generator;
    PrefetchRegion* nextLink = nullptr;
    Channel<AccessRead>* channel = nullptr;
    uint64_t probes = 0; // bus accesses made, for tests and benchmarks

private:
    // The fast RAM page holding [a, a + len - 1] (watched when asked), or null for the bus.
    const uint8_t* fastPage(uint64_t a, uint64_t len, bool watch);
    bool accessBus(uint64_t a, TransactionRecord& P);
    // Takes the page window R whose host bytes start at p, when it is a whole aligned page.
    bool takeWindow(const Range& R, const uint8_t* p, bool watch, bool snooping);
    void ensureChannel();
    // Gives the channel up, revoking it for its other observers.
    void dropChannel();
};

class StreamingTransactionGeneratorImpl : public StreamingTransactionGenerator {
public:
    StreamingTransactionGeneratorImpl(StreamingTransactionGeneratorFactory* factory, ChannelBusMaster* owner);
    ~StreamingTransactionGeneratorImpl() override;

    void setAccumulatedLatency(uint64_t v) override { latency_ = v; }
    uint64_t getAccumulatedLatency() override { return latency_; }
    void setRange(uint64_t first, uint64_t size) override;
    void seek(uint64_t address) override;
    bool next(const uint8_t** pointer, uint32_t* length) override;
    void setTransactionAttributes(const TransactionAttributes* a) override;
    void setIgnoreWrites(bool ignore) override;

    // A new private channel for a region (not entered in any route cache).
    Channel<AccessRead>* newRegionChannel();
    // A new region, not yet linked in.
    PrefetchRegion* makeRegion(uint64_t first, uint64_t last);
    ChannelBusMaster* owner() const { return owner_; }
    bool watchForWrites() const { return watch_; }
    PrefetchRegion* currentRegion() const { return current_; }
    PrefetchRegion* firstRegion() const { return regions_; }
    uint64_t currentAddress() const { return address_; }
    // Bus accesses of all regions so far.
    uint64_t probeCount() const;
    void factoryGone() { factory_ = nullptr; }

private:
    void dropRegions();

    StreamingTransactionGeneratorFactory* factory_;
    ChannelBusMaster* owner_;
    uint64_t first_ = 1, last_ = 0;
    uint64_t address_ = 0;
    PrefetchRegion* regions_ = nullptr;
    PrefetchRegion* current_ = nullptr;
    uint64_t latency_ = 0;
    bool watch_ = true;
    TransactionAttributes attributes_;
    bool handedOut_ = false;
    uint64_t droppedProbes_ = 0;
    // Regions live in blocks that are filled in order and reused from the start once all
    // regions are dropped, so a pass through memory touches its regions sequentially.
    static constexpr std::size_t kRegionsPerBlock = 64;
    static constexpr std::size_t kRegionsAhead = 4;
    // Slots [regionsMade_, regionsBuilt_) hold parked regions, destroyed with the generator.
    std::vector<void*> regionBlocks_;
    std::size_t regionsMade_ = 0;
    std::size_t regionsBuilt_ = 0;
    PrefetchRegion* regionAt(std::size_t i) const;
};

class StreamingTransactionGeneratorFactory : public TransactionGeneratorFactory<StreamingTransactionGenerator> {
public:
    explicit StreamingTransactionGeneratorFactory(ChannelBusMaster* owner) : owner_(owner) {}
    ~StreamingTransactionGeneratorFactory() override;
    StreamingTransactionGenerator* createStreamingTransactionGenerator();
    // Destroys the generators still listed, newest first.
    void destroyGenerators();

private:
    ChannelBusMaster* owner_;
};

} // namespace pv
