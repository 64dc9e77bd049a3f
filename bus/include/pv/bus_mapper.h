// The bus mapper: lets a controller decide, per 4 KiB page and route, where accesses go.
#pragma once

#include "mfw/component.h"
#include "mfw/factory.h"
#include "mfw/standard_ports.h"
#include "pv/bus_node.h"
#include "pv/bus_ports.h"
#include "pv/channel_handler.h"
#include "pv/dvm_node.h"
#include "pv/legacy_access.h"
#include "pv/remap.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mfw { class SimulationContext; class ComponentTrace; }
namespace qzs { class HUVETraceStub; }

namespace pv {

// One DVM neighbour as a mapper collects it.
struct DVMNodeRecord {
    DVMNode* from = nullptr;
    DVMNode* node = nullptr;
    int32_t arc = 0;
    uint32_t port = 0;
    bool upstream = false;
};

// Steers a mapper: "remap", the two DVM handlers and "handleSnoopRequest" are the controller's
// (slave connectors), the rest the mapper's (master connectors). The mapper's "control" makes
// the connection to the controller's port, as a master's bus port does to a slave's.
class PVBusMapperControl : public mfw::Port {
public:
    PVBusMapperControl();
    mfw::SlaveConnector<unsigned(RemapRequest&)> remap;
    mfw::MasterConnector<void()> allBusMapChanging;
    mfw::SlaveConnector<DVM::error_response_t(unsigned, void*, DVM::Message*)> handleUpstreamDVMMessageFromDownstream;
    mfw::SlaveConnector<DVM::error_response_t(unsigned, void*, DVM::Message*)> handleDownstreamDVMMessageFromUpstream;
    mfw::MasterConnector<bool(std::vector<DVMNodeRecord>&, std::vector<DVMNodeRecord>&)> getDVMNodesCanSendTo;
    mfw::MasterConnector<DVM::error_response_t(const DVMNodeRecord&, DVM::Message*)> sendDVMMessage;
    mfw::MasterConnector<void*()> getMyArcIdentifier;
    mfw::MasterConnector<void(std::ostream&, const std::string&)> printDVMNodes;
    mfw::SlaveConnector<void(ACE::SnoopRequest*, bool)> handleSnoopRequest;
    mfw::MasterConnector<void(ACE::SnoopRequest*, bool)> injectSnoopRequest;
    mfw::MasterConnector<void(unsigned, ACE::SnoopRequest*, bool)> injectSnoopRequestOnUpstreamPort;
    mfw::MasterConnector<void()> reset;
};

class MapperBusNode : public BusNode {
public:
    MapperBusNode() : BusNode(Mapper) {}
};

// The pv::Bus behaviours by bit, for connecting a selection of them straight through.
enum BusBehaviourMask : uint32_t {
    BUS_READ = 0x1,
    BUS_WRITE = 0x2,
    BUS_DEBUG_READ = 0x4,
    BUS_DEBUG_WRITE = 0x8,
    BUS_MAP_CHANGED = 0x80,
    BUS_DISCOVER_DOWNSTREAM_CHILD_DVM_NODES = 0x100,
    BUS_DISCOVER_UPSTREAM_PARENT_DVM_NODES = 0x200,
    BUS_ACE_SNOOP_REQUEST = 0x400,
    BUS_DEBUG_ACE_SNOOP_REQUEST = 0x800,
    BUS_DO_READ_ACCESS = 0x1000,
    BUS_DO_WRITE_ACCESS = 0x2000,
};
// Connects each selected behaviour of `from` to its namesake in `to`, so calls pass without code.
void connectBusBehaviours(Bus& from, Bus& to, uint32_t mask);

// Port choices besides a master port number.
enum : uint32_t { REMAP_TO_OK_SINK = 0xFFFFFFFEu, REMAP_TO_ABORT_SINK = 0xFFFFFFFFu };

class PVBusMapper : public mfw::Component, public ChannelHandlerRegistry {
public:
    enum Mode : uint32_t { Unknown = 0, Forward = 1, Terminate = 2, Handle = 3 };

    PVBusMapper(const std::string& name, mfw::SimulationContext* context, unsigned slavePorts, unsigned masterPorts,
                const mfw::Params& params, bool crossBar = false);
    ~PVBusMapper() override;

    Bus& slavePort(unsigned k) { return *slaves_[k]; }
    // Master ports are made on first need: most are never connected.
    Bus& masterPort(unsigned i) { return i < masters_.size() && masters_[i] ? *masters_[i] : makeMaster(i); }
    unsigned slavePortCount() const { return unsigned(slaves_.size()); }
    unsigned masterPortCount() const { return masterCount_; }
    // Makes the master port a published name still stands for.
    mfw::Port* lookupPort(const std::string& name) override;
    PVBusMapperControl control;
    mfw::Signal resetPort;

    uint32_t dvmFromUpstream() const { return modes_[0]; }
    uint32_t dvmFromDownstream() const { return modes_[1]; }
    uint32_t snoopHandling() const { return modes_[2]; }
    RemapDecisionGroup* decisionGroup() const { return group_.get(); }
    // Set once a page-moving decision is cached: the next bus-map change goes upstream as the
    // whole space, and every change clears it.
    bool widening() const { return widenNext_; }
    bool transactionsSeen() const { return seen_; }
    MapperBusNode& busNode() { return node_; }
    // Counts of the mapper's two trace events.
    uint64_t deadlockReports() const { return deadlocks_; }
    uint64_t activeDuringResetReports() const { return activeInReset_; }
    // The debug view's trace sources; null without a simulation context.
    mfw::ComponentTrace* componentTrace();
    qzs::HUVETraceStub* traceStub();

    void resetSeen(bool a, bool b, bool c) override;

    // The mapper's place in the DVM graph (reached in the "handle" modes).
    DVMNode& dvmNode() { return dvm_; }
    // Collects both neighbour lists; a "handle" mode without its controller behaviour ends the process.
    void refreshNodes();

    template <class D> Tx_Result remapAccess(unsigned k, DownstreamRequest<D>* r);

protected:
    void publishDeferredPorts() override;

private:
    // Makes, publishes and wires master port i (once).
    Bus& makeMaster(unsigned i);
    void busMapChanged(uint64_t base, uint64_t size);
    void doReset(bool asserted);
    // The behaviours the mapper implements itself, bound as members (no callable on the heap).
    void snoopFromDownstream(ACE::SnoopRequest* q);
    void debugSnoopFromDownstream(ACE::SnoopRequest* q);
    void visitDownstream(DVM::DownstreamVisitor* v);
    bool nodesCanSendTo(std::vector<DVMNodeRecord>& up, std::vector<DVMNodeRecord>& down);
    void controlReset(int);
    void* arcIdentifier();
    void printNodes(std::ostream& os, const std::string& prefix);
    void injectSnoop(ACE::SnoopRequest* q, bool debug);
    void injectSnoopOnUpstreamPort(unsigned port, ACE::SnoopRequest* q, bool debug);
    void allBusMapChanging();
    void resetPulse();
    void resetSignal(mfw::Signal::State s);

    class MapperDVMNode : public DVMNode {
    public:
        explicit MapperDVMNode(PVBusMapper& m) : m_(m) {}
        DVMArcRecord* getArcRecord(int arcId) override;
        const std::string& getName() const override;
        void discoverNeighbours() override { m_.refreshNodes(); }
        void print(std::ostream& os, const std::string& prefix) const override;
        DVM::error_response_t handleUpstreamMessageFromDownstream(DVMNode* s, int arc, DVM::Message* m) override;
        DVM::error_response_t handleDownstreamMessageFromUpstream(DVMNode* s, int arc, DVM::Message* m) override;

    private:
        PVBusMapper& m_;
        mutable std::string name_;
        std::vector<std::unique_ptr<DVMArcRecord>> arcs_;
    };
    struct dvm_node_collection_t : DVM::UpstreamVisitor, DVM::DownstreamVisitor {
        explicit dvm_node_collection_t(DVMNode* n) : node(n) {}
        void visit(DVMNode* n, int arc) override;
        DVMNode* node;
        std::vector<uint32_t> ports; // the ports collected from so far; the last is the current one
        bool collected = false;
        std::vector<DVMNodeRecord> records;
    };

    struct View;
    // The view's two trace sources.
    class bus_deadlock_trace_t;
    class bus_active_during_reset_t;
    class SlavePort;
    struct SinkRoute;
    // The port that routes to the OK or the abort sink, made on first use: most mappers never need one.
    Bus& sinkPort(bool ok);
    std::unique_ptr<View> view_; // trace sources; null without a simulation context
    MapperDVMNode dvm_{*this};
    dvm_node_collection_t upstreamNodes_{&dvm_}, downstreamNodes_{&dvm_};
    MapperBusNode node_;
    std::vector<std::unique_ptr<Bus>> slaves_;
    std::vector<std::unique_ptr<Bus>> masters_; // empty, or one per port: null until made
    std::vector<std::unique_ptr<LegacyAccessRecord>> legacy_; // one per slave port
    unsigned masterCount_ = 0;
    uint32_t passThrough_ = 0; // the behaviours slave port 0 connects straight to each master
    std::unique_ptr<SinkRoute> sinks_[2]; // abort, OK
    std::unique_ptr<RemapDecisionGroup> group_;
    bool widenNext_ = false;
    uint32_t modes_[3] = {Forward, Forward, Forward};
    bool resetAsserted_ = false;
    bool seen_ = false;
    uint64_t deadlocks_ = 0;
    uint64_t activeInReset_ = 0;
};

// Coherent-operation tables a committed decision may give a channel.
const uint8_t* keepOperationTable();
const uint8_t* toCoherentTable();
const uint8_t* toNonCoherentTable();
bool isCoherentAttributes(uint32_t attributeWord);

mfw::QZSComponentFactory* makePVBusModifierFactory();    // 1 slave port, 1 master port
mfw::QZSComponentFactory* makePVBusModifierx2Factory();  // 1, 2
mfw::QZSComponentFactory* makePVBusMapperFactory();      // 1, 64
mfw::QZSComponentFactory* makePVBusMapper128Factory();   // 1, 128
mfw::QZSComponentFactory* makePVBusCrossBarFactory();    // 256, 257

} // namespace pv
