/*
 * Binds a bus master's ports to its behaviour: requests on the control port create transaction
 * generators, and a reset signal going from zero to nonzero advances a count in root_. A component
 * reset broadcasts event 7 on the shared bus map, and the first one delivered starts topology
 * discovery. The map then calls back into handleBusMapEvent, where event 0 makes this master walk
 * its downstream bus and take its name. Teardown order matters because generators are built on
 * root_ and the deadlock callback uses the trace object.
 */
#include "pv/bus_master.h"

#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "mfw/singleton.h"
#include "mfw/sync.h"
#include "pv/huve_trace_stub.h"
#include "mfw/trace_source.h"

#include <cstdlib>
#include <vector>

namespace pv {

class ChannelBusMasterUncached::bus_deadlock_trace_t : public trace_source_t<void(bool, bool, bool)> {
public:
    // The order of the fields follows the three bool arguments of fire(), which the callback set
    // in the BusMaster constructor passes as master, interconnect, slave.
    void defineFields() override {
        defaultNameAndDescription("ArchMsg.Warning.BusDeadlockDetected", "A potential bus deadlock has been detected");
        trace_source_details::base::addField(this, "MASTER_RESET", "Bus master reset", 2, 1);
        trace_source_details::base::addField(this, "INTERCONNECT_RESET", "Bus interconnect reset", 2, 1);
        trace_source_details::base::addField(this, "SLAVE_RESET", "Bus slave reset", 2, 1);
    }
};

namespace {

// Serialises the reset-time discovery of every master in every module of the process.
mfw::Mutex& busDiscoveryMutex() {
    // The key must match the one given to singletonRelease below, or the exit handler would
    // release a different entry.
    static mfw::Singleton<mfw::Mutex> m("17BusDiscoveryMutex");
    return *m;
}

// Obtained while the program loads; the reference goes at exit, the mutex stays.
struct DiscoveryMutexAtLoad {
    DiscoveryMutexAtLoad() {
        busDiscoveryMutex();
        std::atexit([] { mfw::singletonRelease("17BusDiscoveryMutex"); });
    }
} g_discoveryMutexAtLoad;

} // namespace

// The stub goes before the source it lists.
struct BusMaster::Trace {
    Trace(mfw::SimulationContext* context, const std::string& name, mfw::Component* owner)
        : stub(context, "PVBusMaster", name, owner) {}
    ChannelBusMasterUncached::bus_deadlock_trace_t deadlock;
    qzs::HUVETraceStub stub;
};

LegacyTransactionGeneratorFactory::~LegacyTransactionGeneratorFactory() {
    // Generators a device still holds go with the master, newest first.
    while (TransactionGeneratorImpl* g = generators_.popBack()) delete g;
}

BusMaster::BusMaster(const std::string& name, mfw::SimulationContext* context)
    : mfw::Component(name, context), root_(&pvbus_m) {
    pvbus_m.busMapChanged.bindImplementation(&root_, &ChannelBusMaster::busMapChanged);
    control.createTransactionGenerator.bindImplementation(this, &BusMaster::createTransactionGenerator);
    control.createStreamingTransactionGenerator.bindFunction(
        [this] { return streaming_.createStreamingTransactionGenerator(); });
    control.createRandomContextTransactionGenerator.bindFunction(
        [this] { return random_.createRandomContextTransactionGenerator(); });
    root_.attachFastRam(getHierarchicalName() + ".pvbus_m");
    control.reset.bindImplementation(this, &BusMaster::onControlReset);
    reset.setValue.bindImplementation(this, &BusMaster::onResetSignal);
    publishPeerPort("control", &control);
    publishPeerPort("reset", &reset);
    publishPeerPort("pvbus_m", &pvbus_m);
    controlPort().reset.bindImplementation(this, &BusMaster::onComponentReset);
    // Without a context trace_ stays null and no deadlock callback is installed here.
    if (context) {
        trace_ = std::make_unique<Trace>(context, getHierarchicalName(), this);
        trace_->deadlock.defineFields();
        trace_->stub.addTraceSource(&trace_->deadlock);
        // The callback keeps a plain pointer to the Trace, which is why the destructor clears
        // deadlockTrace before it resets trace_.
        Trace* t = trace_.get();
        root_.deadlockTrace = [t](bool m, bool i, bool s) { t->deadlock.fire(m, i, s); };
    }
}

BusMaster::~BusMaster() {
    // The routes go while the generators that watch them can still be told.
    root_.readCache.clear();
    root_.writeCache.clear();
    // Generators first (random-context, streaming, then the legacy ones), while the debug stub
    // and the bus-map node they may reach are still there.
    random_.destroyGenerators();
    streaming_.destroyGenerators();
    while (TransactionGeneratorImpl* g = generators_.popBack()) delete g;
    root_.deadlockTrace = nullptr;
    trace_.reset();
}

TransactionGenerator* BusMaster::createTransactionGenerator() {
    auto* g = new TransactionGeneratorImpl(this, &root_);
    // The list keeps the pointer so that the destructor can delete a generator that is still there
    // when the master goes.
    generators_.add(g);
    return g;
}

void BusMaster::onResetSignal(mfw::Signal::State s) {
    // The levels 0, 1, 1, 0, 1 advance the count at the second and fifth values; the repeated 1
    // finds lastWasZero false and does nothing.
    const bool zero = s == 0;
    for (bool& lastWasZero : lastResetWasZero_) {
        if (!zero && lastWasZero) root_.advanceMasterResetCount();
        lastWasZero = zero;
    }
}

void BusMaster::onComponentReset(int) {
    // Held until the broadcast returns, so discovery started by one master's reset ends before a
    // reset on another thread can broadcast.
    mfw::MutexLock lock(busDiscoveryMutex());
    BusMapSingleton::instance().broadcast(7, "");
}

// Returning true marks the event as handled, which ends BusMapSingleton::offer; deliverAll ignores
// the result. An unbound port returns false, so the next handler gets its chance.
bool BusMaster::handleBusMapEvent(int kind, const char* text) {
    switch (kind) {
    case 0:
        // The walk must come before the naming, because enterTraversal refuses a node that already
        // has a name. A repeated event 0 therefore does not walk this node again.
        BusNode::discoverDownstream(&node_, pvbus_m, getHierarchicalName());
        node_.setDisplayName(getHierarchicalName(), true);
        return true;
    case 3:
        if (controlPort().quit.isUnbound()) return false;
        controlPort().quit();
        return true;
    case 4:
    case 5:
        if (controlPort().message.isUnbound()) return false;
        controlPort().message(text ? text : "", kind == 4 ? -1 : 0);
        return true;
    default:
        return false;
    }
}

} // namespace pv
