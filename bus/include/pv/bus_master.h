// The bus master component: hands out generators, owns the route caches, counts master resets.
#pragma once

#include "mfw/component.h"
#include "mfw/standard_ports.h"
#include "pv/bus_node.h"
#include "pv/bus_ports.h"
#include "pv/channel.h"
#include "pv/fast_ram.h"
#include "pv/random_context_generator.h"
#include "pv/streaming_generator.h"
#include "pv/transaction_generator.h"

#include <functional>
#include <memory>
#include <string>

namespace mfw { class SimulationContext; }

namespace pv {

// The master's root handler: a new channel's first access leaves through pvbus_m.
class ChannelBusMasterUncached : public Channel<AccessRead>::Handler, public Channel<AccessWrite>::Handler {
public:
    // The master's bus-deadlock trace source.
    class bus_deadlock_trace_t;
    explicit ChannelBusMasterUncached(Bus* port) : port_(port) {}
    Tx_Result handle(DownstreamRequest<AccessRead>& r) override { return port_->doReadAccess(&r); }
    Tx_Result handle(DownstreamRequest<AccessWrite>& r) override { return port_->doWriteAccess(&r); }
    Bus* port() const { return port_; }
    bool fastRamEnabled() const { return fastRamEnabled_; }
    // The process-wide fast RAM store this master holds (null when KELVANE_FASTRAM is off).
    FastRAM::BusMaster* fastRam() const { return fastRamExternal_ ? fastRamExternal_ : fastRamHandle_.get(); }
    // Takes the store when the environment asks for it and decides, from the configured
    // master-id patterns, whether `masterId` (pvbus_m's full name) may use it.
    void attachFastRam(const std::string& masterId);
    // For tests and tools: this master uses `store` (not owned) when `enabled`.
    void useFastRam(FastRAM::BusMaster* store, bool enabled) {
        fastRamExternal_ = store;
        fastRamEnabled_ = store && enabled;
    }
    // Fires the bus-deadlock trace (set by the component when it has one).
    std::function<void(bool, bool, bool)> deadlockTrace;

protected:
    Bus* port_;
    bool fastRamEnabled_ = false;

private:
    FastRAM::Handle fastRamHandle_;
    FastRAM::BusMaster* fastRamExternal_ = nullptr;
};

class ChannelBusMaster : public ChannelBusMasterUncached {
public:
    explicit ChannelBusMaster(Bus* port) : ChannelBusMasterUncached(port) {}
    ~ChannelBusMaster() override = default;

    Channel<AccessRead>::Handler* readRoot() { return this; }
    Channel<AccessWrite>::Handler* writeRoot() { return this; }
    RouteCache<AccessRead>& cache(AccessRead) { return readCache; }
    RouteCache<AccessWrite>& cache(AccessWrite) { return writeCache; }

    void busMapChanged(uint64_t base, uint64_t size) {
        Range r = rangeFromBaseSize(base, size);
        readCache.invalidate(r);
        writeCache.invalidate(r);
    }
    void advanceMasterResetCount() {
        readCache.advanceMasterResetCount();
        writeCache.advanceMasterResetCount();
    }
    void setBusMasterObserver(BusMasterObserver* o) {
        readCache.setObserver(o);
        writeCache.setObserver(o);
    }

    RouteCache<AccessRead> readCache;
    RouteCache<AccessWrite> writeCache;
};

class MasterBusNode : public BusNode {
public:
    MasterBusNode() : BusNode(Master) {}
    bool isInitiator() const override { return true; }
};

class BusMaster;

// Keeps the generators it created; destroys those still alive with the master.
class LegacyTransactionGeneratorFactory : public TransactionGeneratorFactory<TransactionGenerator> {
public:
    ~LegacyTransactionGeneratorFactory() override;
    virtual TransactionGenerator* createTransactionGenerator() = 0;
};

class BusMaster : public mfw::Component, public BusNode::Handler, public LegacyTransactionGeneratorFactory {
public:
    BusMaster(const std::string& name, mfw::SimulationContext* context);
    ~BusMaster() override;

    bool handleBusMapEvent(int kind, const char* text) override;
    TransactionGenerator* createTransactionGenerator() override;

    ChannelBusMaster& channelRoot() { return root_; }
    MasterBusNode& busNode() { return node_; }

    TransactionMasterControl control;
    mfw::Signal reset;
    Bus pvbus_m;

private:
    // Each of the three generator factories (legacy, streaming, random-context) counts every
    // reset on its own, so one event advances the count three times.
    static constexpr int kFactories = 3;
    void onControlReset() {
        for (int f = 0; f < kFactories; ++f) root_.advanceMasterResetCount();
    }
    void onResetSignal(mfw::Signal::State s);
    void onComponentReset(int level);

    ChannelBusMaster root_;
    // After the root, so the routes outlive every generator; the destructor empties the
    // factories before the stub and the node go.
    StreamingTransactionGeneratorFactory streaming_{&root_};
    RandomContextTransactionGeneratorFactory random_{&root_};
    MasterBusNode node_;
    bool lastResetWasZero_[kFactories] = {false, false, false};
    struct Trace;
    std::unique_ptr<Trace> trace_;
};

// The master the bus-master factory instantiates: the master with its three generator
// factories (legacy, streaming, random-context).
class BusMasterImpl final : public BusMaster {
public:
    using BusMaster::BusMaster;
};

} // namespace pv
