// The bus mapper family and its remap path.
#include "pv/bus_mapper.h"

#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "pv/huve_trace_stub.h"
#include "mfw/parameters.h"
#include "mfw/trace_source.h"
#include "pv/single_value_slave.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <stdexcept>

namespace pv {

PVBusMapperControl::PVBusMapperControl() {
    addBehavior("remap", remap);
    addBehavior("allBusMapChanging", allBusMapChanging);
    addBehavior("handleUpstreamDVMMessageFromDownstream", handleUpstreamDVMMessageFromDownstream);
    addBehavior("handleDownstreamDVMMessageFromUpstream", handleDownstreamDVMMessageFromUpstream);
    addBehavior("getDVMNodesCanSendTo", getDVMNodesCanSendTo);
    addBehavior("sendDVMMessage", sendDVMMessage);
    addBehavior("getMyArcIdentifier", getMyArcIdentifier);
    addBehavior("printDVMNodes", printDVMNodes);
    addBehavior("handleSnoopRequest", handleSnoopRequest);
    addBehavior("injectSnoopRequest", injectSnoopRequest);
    addBehavior("injectSnoopRequestOnUpstreamPort", injectSnoopRequestOnUpstreamPort);
    addBehavior("reset", reset);
}

// --- coherent-operation tables ---------------------------------------------------------

namespace {
// Translates an ACE operation code when a remap changes the coherency of an access. The low six
// bits of an entry are the new operation, the top two a mask of response flags that may travel
// back upstream. With mask 3, code 20 (0x14) is stored as 0xD4; with mask 0 it stays 0x14. Kind 0
// leaves the operations almost untouched, kind 1 moves them into the coherent domain and kind 2
// out of it.
struct OperationTable {
    uint8_t e[24];
    OperationTable(uint8_t mask, int kind) {
        for (int i = 0; i < 24; ++i) e[i] = uint8_t(i);
        if (kind == 0) {
            // MakeInvalid allows a cache to drop dirty data without writing it back, whereas
            // CleanInvalid has it written back first.
            e[ACE::MakeInvalid] = ACE::CleanInvalid;
        } else {
            const bool coherent = kind == 1;
            // Codes 0 to 5 are the reads and 11 to 16 the writes, so each block collapses to one
            // read or write operation of the target domain.
            for (int i = 0; i <= 5; ++i) e[i] = coherent ? ACE::ReadOnce : ACE::ReadNoSnoop;
            // These three transfer no data, so nothing remains of them once the line's state no
            // longer matters to the requester.
            e[ACE::CleanUnique] = e[ACE::MakeUnique] = e[ACE::Evict] = ACE::NoOperation;
            for (int i = 11; i <= 16; ++i) e[i] = coherent ? ACE::PseudoWriteOnce : ACE::WriteNoSnoop;
        }
        for (auto& v : e) v = uint8_t(v | (mask << 6));
    }
};
const OperationTable kKeep(3, 0), kToCoherent(0, 1), kToNonCoherent(0, 2);
} // namespace

// Channels keep the bare pointer in aceTable, which is why the tables are namespace-level
// constants and not built per request.
const uint8_t* keepOperationTable() { return kKeep.e; }
const uint8_t* toCoherentTable() { return kToCoherent.e; }
const uint8_t* toNonCoherentTable() { return kToNonCoherent.e; }

// True for an inner (1) or outer (2) shareable domain in bits 9:8, combined with at least one
// allocate bit of the outer or inner memory attributes (mask 0xCC). 0x1FF qualifies; 0x133 does
// not, since 0x33 & 0xCC is 0; 0x3FF does not either, because its domain is 3.
bool isCoherentAttributes(uint32_t w) {
    const uint32_t domain = (w >> 8) & 3;
    return (domain == 1 || domain == 2) && (w & 0xCC) != 0;
}

// --- the per-access request --------------------------------------------------------------

template <class D>
using TransactionView = typename std::conditional<D::isRead, ReadTransaction, WriteTransaction>::type;

// Lives on the stack of remapAccess for one access and plays two parts. To the controller it is
// the RemapRequest that it reads and fills in; to the channel it can be the last handler of the
// chain, which lets getTransaction() catch the access as it would appear downstream. The state
// runs from NothingTaken to TransactionTaken once the access is caught, and to ResultSet when the
// controller answers it itself.
template <class D>
class SoleTransactionTrackerAndRemapRequest : public RemapRequest, public Channel<D>::Handler {
public:
    SoleTransactionTrackerAndRemapRequest(DownstreamRequest<D>* r, unsigned port, bool* widen)
        : request(r), widen_(widen), captured_(0, nullptr, &capturedAttributes_) {
        Channel<D>* c = r->channel;
        // A copy of the attributes as they arrived. The attributes pointer below refers to the
        // channel's live key instead, so what the controller writes there goes downstream, and
        // installTable() can compare before with after.
        incoming = c->key;
        address = r->address;
        inputPort = port;
        isRead = D::isRead;
        // Starts as the page of the access itself, 0x12345000 for 0x12345678, so a controller that
        // does not touch it gets an identity mapping.
        outgoingPage = r->address & ~uint64_t(0xFFF);
        attributes = &c->key;
        zeroBeats = r->tx->beatCount == 0;
    }
    ~SoleTransactionTrackerAndRemapRequest() override {
        // A capture the access did not replace must not outlive this frame.
        Channel<D>* c = request->channel;
        // The chain is searched first so that a channel which has already moved on to other
        // handlers keeps its route.
        if (std::find(c->handlers.begin(), c->handlers.end(), this) != c->handlers.end()) c->revokeAndReset();
    }

    // The answer holds for this access alone. Revoking the channel sends the next access back to
    // the controller, and the new state makes remapAccess return the result without going
    // downstream.
    void setResult(Tx_Result r) override {
        state = ResultSet;
        result = r;
        request->channel->revokeAndReset();
    }

    // Reached through the handler chain while getTransaction() runs. It moves no data and merely
    // records the transaction with the attributes in force at that point. The returned OK is a
    // placeholder, which getTransaction() discards.
    Tx_Result handle(DownstreamRequest<D>& r) override {
        state = TransactionTaken;
        capturedAttributes_ = r.channel->key;
        captured_ = TransactionView<D>(r.address, r.tx, &capturedAttributes_);
        return Tx_Result::OK;
    }

    const void* serviceRecord() const override { return request->tx->serviceRecord(); }

    // Writes the decision into the channel; true when the controller set a result.
    bool commit() {
        // Once the state has left NothingTaken, neither the table nor the page mapping is applied
        // here. After a capture getTransaction() has done both, and a second mapPage() would shift
        // the address twice: 0x1010 remapped from page 0x1000 to 0x8000 becomes 0x8010, and then
        // 0xF010.
        TransactionRecord& tx = *request->tx;
        if (state != NothingTaken) {
            // The controller may have used the captured transaction for accesses of its own, so
            // the upstream operation is put back and the response flags are filtered again. Mask
            // bit 0 guards flag 4 and mask bit 1 guards flag 8; a mask of 2 clears flag 4 and
            // leaves flag 8.
            tx.aceOperation = savedOperation_;
            if (!(responseMask_ & 1)) tx.responseFlags &= ~uint8_t(4);
            if (!(responseMask_ & 2)) tx.responseFlags &= ~uint8_t(8);
            return state == ResultSet;
        }
        installTable();
        if (!noTranslation) mapPage();
        return false;
    }

    DownstreamRequest<D>* request;
    Tx_Result result;

protected:
    // Lets the controller handle the access itself. Table and page mapping are applied first, then
    // the operation is translated, so that the captured view matches what downstream would
    // receive. The returned pointer refers to a member and is valid until remapAccess returns.
    TransactionBase* getTransaction() override {
        Channel<D>* c = request->channel;
        TransactionRecord& tx = *request->tx;
        installTable();
        if (!noTranslation) mapPage();
        const ACE::ace_operation_t op = tx.aceOperation;
        // Without a table nothing is translated, and mask 3 leaves both response flags alone.
        uint8_t mask = 3;
        if (c->aceTable) {
            // An operation code outside the table uses entry 0 rather than reading past the end.
            uint8_t e = c->aceTable[op < 24 ? uint32_t(op) : 0u];
            tx.aceOperation = static_cast<ACE::ace_operation_t>(e & 0x3F);
            mask = e >> 6;
        }
        // This request must be the end of the chain before the front handler runs: handlers placed
        // earlier then act on the access first, and handle() sees the outcome.
        c->endChainWith(this);
        c->handlers.front()->handle(*request);
        // An empty window means that nothing may be cached. Dropping the chain and marking the
        // channel Unusable makes the next access start over.
        if (c->windowEmpty()) {
            c->handlers.clear();
            c->handlerState = Channel<D>::Unusable;
        }
        // The upstream side must find the operation it issued, not the translated one. The values
        // are also saved for commit(), which repeats this after the controller has finished.
        tx.aceOperation = op;
        if (!(mask & 1)) tx.responseFlags &= ~uint8_t(4);
        if (!(mask & 2)) tx.responseFlags &= ~uint8_t(8);
        savedOperation_ = op;
        responseMask_ = mask;
        return &captured_;
    }

private:
    // Compares coherency as it arrived with what the controller left in the key. A request to keep
    // the operation takes precedence; becoming coherent, or staying coherent with forceCoherent,
    // takes the coherent table; losing coherency takes the non-coherent one. In the remaining
    // cases the channel's table is left as it is.
    void installTable() {
        Channel<D>* c = request->channel;
        const bool in = isCoherentAttributes(incoming.attributeWord);
        const bool now = isCoherentAttributes(c->key.attributeWord);
        if (keepOperation)
            c->aceTable = keepOperationTable();
        else if (!in && now)
            c->aceTable = toCoherentTable();
        else if (in && now && forceCoherent)
            c->aceTable = toCoherentTable();
        else if (in && !now)
            c->aceTable = toNonCoherentTable();
    }

    // Moves the access to the chosen downstream page and narrows the channel to that page, since
    // the controller has decided about these 4 KiB and nothing beyond them.
    void mapPage() {
        Channel<D>* c = request->channel;
        Range in{address & ~uint64_t(0xFFF), (address & ~uint64_t(0xFFF)) + 0xFFF};
        const uint64_t out = outgoingPage & ~uint64_t(0xFFF);
        // The test avoids wrap-around when the end of the page is computed. The highest page,
        // 0xFFFFFFFFFFFFF000, equals the limit and is accepted, because its last byte is the top
        // address.
        Range to = out > ~uint64_t(0) - 0xFFF ? Range{} : Range{out, out + 0xFFF};
        if (to.first != in.first) *widen_ = true; // downstream addresses no longer equal upstream ones
        mapped_ = true;
        // The offset within the page is kept: 0x1234 with outgoing page 0x80000000 becomes
        // 0x80000234.
        request->address = request->address - in.first + to.first;
        c->restrict(Mapping{in.first, in.last, to.first, to.last});
    }

    bool* widen_;
    bool mapped_ = false;
    ACE::ace_operation_t savedOperation_ = ACE::NoOperation;
    uint8_t responseMask_ = 0;
    // Declared before captured_, whose constructor receives its address; members are built in
    // declaration order.
    TransactionAttributes capturedAttributes_;
    TransactionView<D> captured_;
};

// --- the component -----------------------------------------------------------------------

class PVBusMapper::bus_deadlock_trace_t : public trace_source_t<void(bool, bool, bool)> {
public:
    void defineFields() override {
        defaultNameAndDescription("ArchMsg.Warning.BusDeadlockDetected", "A potential bus deadlock has been detected");
        trace_source_details::base::addField(this, "INTERMEDIARY_RESET", "Bus mapper intermediary reset", 2, 1);
        trace_source_details::base::addField(this, "INTERCONNECT_RESET", "Downstream bus interconnect reset", 2, 1);
        trace_source_details::base::addField(this, "SLAVE_RESET", "Downstream bus slave reset", 2, 1);
    }
};
class PVBusMapper::bus_active_during_reset_t : public trace_source_t<void()> {
public:
    void defineFields() override {
        defaultNameAndDescription("ArchMsg.Error.BusActiveDuringReset",
                                  "Transactions recieved at the bus slave port whilst reset was asserted");
    }
};

// The stub is destroyed before the sources it lists.
struct PVBusMapper::View {
    View(mfw::SimulationContext* context, const std::string& name, mfw::Component* owner)
        : stub(context, "PVBusMapper", name, owner) {}
    bus_deadlock_trace_t deadlock;
    bus_active_during_reset_t activeDuringReset;
    qzs::HUVETraceStub stub;
};

// Without a simulation context no view is created, so this and traceStub() can return null.
mfw::ComponentTrace* PVBusMapper::componentTrace() { return view_ ? &view_->stub.componentTrace() : nullptr; }
qzs::HUVETraceStub* PVBusMapper::traceStub() { return view_ ? &view_->stub : nullptr; }

// --- internal sinks ----------------------------------------------------------------------

// A single-value slave with an empty pattern: reads get zero bytes, writes are dropped, a
// zero-beat access is answered WONTPREFETCH, and routes to it are cached per 4 KiB page.
struct PVBusMapper::SinkRoute {
    explicit SinkRoute(uint32_t responseKind) : sink(makeSingleValueSlave(SingleValueSlaveConfig(responseKind))) {
        port.connectTo(*sink);
    }
    // The port is declared after the sink it is connected to and is therefore destroyed before it.
    std::unique_ptr<Bus> sink;
    Bus port;
};

// Index 1 is the sink that answers OK, index 0 the one that answers with an error. A sink is built
// on first use and then reused by later routes.
Bus& PVBusMapper::sinkPort(bool ok) {
    std::unique_ptr<SinkRoute>& r = sinks_[ok ? 1 : 0];
    if (!r) r = std::make_unique<SinkRoute>(ok ? 0u : 1u);
    return r->port;
}

// A slave port that knows its number, so that its accesses bind to members.
class PVBusMapper::SlavePort : public Bus {
public:
    // The bindings keep the address of this object, so a port must not move. The mapper therefore
    // holds its ports through unique_ptr.
    SlavePort(PVBusMapper& m, unsigned k) : m_(m), k_(k) {
        doReadAccess.bindImplementation<&SlavePort::remap<AccessRead>>(this);
        doWriteAccess.bindImplementation<&SlavePort::remap<AccessWrite>>(this);
    }

private:
    template <class D>
    Tx_Result remap(DownstreamRequest<D>* r) { return m_.remapAccess(k_, r); }

    PVBusMapper& m_;
    const unsigned k_;
};

// --- pass-through bindings ----------------------------------------------------------------

namespace {
// The behaviours in the order a Bus adds them.
std::array<mfw::DirectedConnectorBase*, 11> busBehaviours(Bus& b) {
    // Paired by position with kBusBehaviourBits: a behaviour added or moved here needs the same
    // change there, or a mask bit would select the wrong connection.
    return {&b.read, &b.write, &b.debugRead, &b.debugWrite, &b.busMapChanged, &b.discoverDownstreamChildDVMNodes,
            &b.discoverUpstreamParentDVMNodes, &b.aceSnoopRequest, &b.debugACESnoopRequest, &b.doReadAccess,
            &b.doWriteAccess};
}
const uint32_t kBusBehaviourBits[11] = {BUS_READ, BUS_WRITE, BUS_DEBUG_READ, BUS_DEBUG_WRITE, BUS_MAP_CHANGED,
                                        BUS_DISCOVER_DOWNSTREAM_CHILD_DVM_NODES,
                                        BUS_DISCOVER_UPSTREAM_PARENT_DVM_NODES, BUS_ACE_SNOOP_REQUEST,
                                        BUS_DEBUG_ACE_SNOOP_REQUEST, BUS_DO_READ_ACCESS, BUS_DO_WRITE_ACCESS};
} // namespace

// Connects the behaviours whose bit is set in the mask, each to its counterpart on the other bus.
// The mapper calls it with passThrough_, and with a mask of 0 nothing is connected.
void connectBusBehaviours(Bus& from, Bus& to, uint32_t mask) {
    const auto mine = busBehaviours(from), theirs = busBehaviours(to);
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (mask & kBusBehaviourBits[i]) mine[i]->connectTo(theirs[i]);
}

namespace {
// The match is exact, so a different spelling yields Unknown, which the constructor reports.
uint32_t modeOf(const std::string& v) {
    if (v == "forward") return PVBusMapper::Forward;
    if (v == "terminate") return PVBusMapper::Terminate;
    if (v == "handle") return PVBusMapper::Handle;
    return PVBusMapper::Unknown;
}
// The position is the index into modes_: 0 for DVM messages from upstream, 1 for those from
// downstream, 2 for snoops.
const char* const kModeParameters[3] = {"handling_of_dvm_messages_from_upstream",
                                        "handling_of_dvm_messages_from_downstream",
                                        "handling_of_upstream_snoop_requests"};
} // namespace

// Builds the slave ports at once but leaves master ports to makeMaster(), since a mapper can have
// many that are never connected. The modes must be settled before any master port is made, because
// makeMaster() reads them and passThrough_.
PVBusMapper::PVBusMapper(const std::string& name, mfw::SimulationContext* context, unsigned slavePorts,
                         unsigned masterPorts, const mfw::Params& params, bool crossBar)
    : mfw::Component(name, context), masterCount_(masterPorts) {
    slaves_.reserve(slavePorts);
    for (unsigned k = 0; k < slavePorts; ++k) slaves_.push_back(std::make_unique<SlavePort>(*this, k));
    // Transaction objects come back into their own slave port through the port's adaptor.
    legacy_.reserve(slavePorts);
    for (unsigned k = 0; k < slavePorts; ++k) {
        // Needs the finished slave port, hence the separate loop after the one that creates them.
        legacy_.push_back(std::make_unique<LegacyAccessRecord>(*slaves_[k], name, this));
        bindLegacyAccess(*slaves_[k], *legacy_.back());
    }
    for (unsigned k = 0; k < slavePorts; ++k) {
        // A single port is published under the plain name, several under an index. makeMaster()
        // follows the same rule for "pvbus_m".
        if (slavePorts == 1)
            publishPeerPort("pvbus_s", slaves_[k].get());
        else
            publishPeerPortIndexed("pvbus_s", k, slaves_[k].get());
    }
    publishPeerPort("control", &control);
    publishPeerPort("reset", &resetPort);

    control.allBusMapChanging.bindImplementation<&PVBusMapper::allBusMapChanging>(this);
    control.reset.bindImplementation<&PVBusMapper::resetPulse>(this);
    resetPort.setValue.bindImplementation<&PVBusMapper::resetSignal>(this);

    std::string texts[3];
    // A parameter that is absent leaves its mode at the member's default, so only values that were
    // actually given are parsed.
    for (int m = 0; m < 3; ++m)
        if (getStringParameterByName(params, kModeParameters[m], texts[m])) modes_[m] = modeOf(texts[m]);
    // A crossbar has no forward mode: makeMaster() links the masters directly to slave port 0
    // only, which would leave the other slave ports out.
    auto rejected = [&](int m) { return modes_[m] == Unknown || (crossBar && modes_[m] == Forward); };
    std::string report;
    for (int m = 0; m < 2; ++m)
        if (rejected(m))
            report += std::string("Parameter '") + kModeParameters[m] + "' is an unknown value '" + texts[m] + "'\n";
    // The list of allowed values is added once, even when both DVM parameters were rejected.
    if (rejected(0) || rejected(1)) {
        report += "Allowed values are:-\n"
                  "    'terminate' -- terminate all DVM messages in the specified direction\n"
                  "    'handle'    -- call the handleUpstreamDVMMessage/handleDownstreamDVMMessage behaviours\n"
                  "                   on the PVBusMapper control port.\n";
        if (!crossBar)
            report += "    'forward'   -- forward all DVM messages in the specified direction across the PVBusMapper\n";
    }
    if (rejected(2)) {
        report += std::string("Parameter '") + kModeParameters[2] + "' is an unknown value '" + texts[2] +
                  "'\nAllowed values are:-\n    'terminate' -- terminate all snoop requests\n";
        if (!crossBar) report += "    'forward'   -- forward all snoop requests\n";
    }
    if (!report.empty()) message(report, -2);
    if (context) {
        view_ = std::make_unique<View>(context, getHierarchicalName(), this);
        view_->deadlock.defineFields();
        view_->activeDuringReset.defineFields();
        view_->stub.addTraceSource(&view_->deadlock);
        view_->stub.addTraceSource(&view_->activeDuringReset);
    }

    // Transparent modes: the calls pass slave port 0 without the mapper's code.
    if (modes_[0] == Forward) passThrough_ |= BUS_DISCOVER_DOWNSTREAM_CHILD_DVM_NODES;
    if (modes_[1] == Forward) passThrough_ |= BUS_DISCOVER_UPSTREAM_PARENT_DVM_NODES;
    if (modes_[2] == Forward) passThrough_ |= BUS_ACE_SNOOP_REQUEST | BUS_DEBUG_ACE_SNOOP_REQUEST;
    // In handle mode a visitor from upstream meets the mapper's own DVM node and not the nodes
    // below it.
    if (slavePorts > 0 && modes_[0] == Handle)
        slaves_[0]->discoverDownstreamChildDVMNodes.bindImplementation<&PVBusMapper::visitDownstream>(this);
    control.getDVMNodesCanSendTo.bindImplementation<&PVBusMapper::nodesCanSendTo>(this);
    controlPort().reset.bindImplementation<&PVBusMapper::controlReset>(this);
    control.getMyArcIdentifier.bindImplementation<&PVBusMapper::arcIdentifier>(this);
    control.printDVMNodes.bindImplementation<&PVBusMapper::printNodes>(this);
    control.injectSnoopRequest.bindImplementation<&PVBusMapper::injectSnoop>(this);
    control.injectSnoopRequestOnUpstreamPort.bindImplementation<&PVBusMapper::injectSnoopOnUpstreamPort>(this);
    // A single master is always connected; the "handle" modes tie every master to the mapper.
    if (masterPorts == 1 || modes_[1] == Handle || modes_[2] == Handle) publishDeferredPorts();
}

// Creates master port i on first request and returns the same port afterwards; an index out of
// range throws. The vector gets its full size once, with null for ports not made yet, and the
// ports sit behind unique_ptr, so returned references stay valid.
Bus& PVBusMapper::makeMaster(unsigned i) {
    if (i >= masterCount_) throw std::out_of_range(getHierarchicalName() + ": no master port " + std::to_string(i));
    if (masters_.empty()) masters_.resize(masterCount_);
    if (masters_[i]) return *masters_[i];
    masters_[i] = std::make_unique<Bus>();
    Bus& m = *masters_[i];
    if (masterCount_ == 1)
        publishPeerPort("pvbus_m", &m);
    else
        publishPeerPortIndexed("pvbus_m", i, &m);
    if (!slaves_.empty()) {
        // Slave port 0's discovery fans out over its links in order: the masters by index, then
        // whatever it was connected to itself. Links that belong behind port i's are taken off
        // and put back after it (only this side's order decides a fan-out).
        auto& discover = slaves_[0]->discoverDownstreamChildDVMNodes;
        std::vector<mfw::Connectable*> behind;
        const mfw::DirectedLinks& out = discover.outgoing();
        // True for a link that leads to an already made master with a lower index, meaning one
        // that belongs in front of port i.
        auto below = [&](const mfw::DirectedConnectorBase* c) {
            for (unsigned j = 0; j < i; ++j)
                if (masters_[j] && c == &masters_[j]->discoverDownstreamChildDVMNodes) return true;
            return false;
        };
        // Reordering is needed only if discovery is forwarded and the last link does not belong in
        // front of port i. With masters 0 and 5 linked and port 2 being made, link 5 is taken off,
        // 2 is connected and 5 is put back, giving 0, 2, 5.
        if ((passThrough_ & BUS_DISCOVER_DOWNSTREAM_CHILD_DVM_NODES) && !out.empty() &&
            !discover.installedInterceptor() && !below(out[out.size() - 1])) {
            std::size_t k = 0;
            while (k < out.size() && below(out[k])) ++k;
            // The links are copied first, because out refers to the live list, which disconnect()
            // changes.
            behind.assign(out.begin() + k, out.end());
            for (mfw::Connectable* c : behind) discover.disconnect(c);
        }
        connectBusBehaviours(*slaves_[0], m, passThrough_);
        for (mfw::Connectable* c : behind) discover.connectTo(c);
        // Map changes from downstream stop at the mapper instead of passing straight through, as
        // it must invalidate its own routes before telling upstream.
        m.busMapChanged.bindImplementation<&PVBusMapper::busMapChanged>(this);
        if (modes_[2] == Handle) {
            m.aceSnoopRequest.bindImplementation<&PVBusMapper::snoopFromDownstream>(this);
            m.debugACESnoopRequest.bindImplementation<&PVBusMapper::debugSnoopFromDownstream>(this);
        }
    }
    // Each master port gets its own arc record with the port index as its id. The id comes back as
    // the port number when a message is handed to the controller.
    if (modes_[1] == Handle)
        m.discoverUpstreamParentDVMNodes.bindImplementation<&DVMArcRecord::acceptUpstreamVisitor>(
            dvm_.getArcRecord(int(i)));
    return m;
}

void PVBusMapper::publishDeferredPorts() {
    for (unsigned i = 0; i < masterCount_; ++i) makeMaster(i);
}

// Looking up a port can create it: an indexed master that does not exist yet is made here, so
// connecting by name works although the constructor did not publish it.
mfw::Port* PVBusMapper::lookupPort(const std::string& name) {
    if (mfw::Port* p = mfw::Component::lookupPort(name)) return p;
    // "pvbus_m[i]" for a master not made yet (a made one that is missing was unpublished).
    if (masterCount_ < 2) return nullptr;
    const long i = mfw::indexedPortIndex(name, "pvbus_m", masterCount_);
    if (i < 0 || (!masters_.empty() && masters_[i])) return nullptr;
    return &makeMaster(unsigned(i));
}

// With nothing bound on the control port the connector's default handler reports the call.
void PVBusMapper::snoopFromDownstream(ACE::SnoopRequest* q) { control.handleSnoopRequest(q, false); }

void PVBusMapper::debugSnoopFromDownstream(ACE::SnoopRequest* q) { control.handleSnoopRequest(q, true); }

void PVBusMapper::visitDownstream(DVM::DownstreamVisitor* v) { dvm_.acceptDownstreamVisitor(v, 0); }

// Returns false and leaves both vectors untouched until refreshNodes() has run, so a caller can
// tell "not collected yet" from "no nodes".
bool PVBusMapper::nodesCanSendTo(std::vector<DVMNodeRecord>& up, std::vector<DVMNodeRecord>& down) {
    if (!upstreamNodes_.collected || !downstreamNodes_.collected) return false;
    up = upstreamNodes_.records;
    down = downstreamNodes_.records;
    return true;
}

// The node lists are filled here, so the controller's DVM behaviours must be bound before this
// reset arrives: refreshNodes() ends the program if a handle mode finds its behaviour unbound.
void PVBusMapper::controlReset(int) { refreshNodes(); }

// Converted to DVMNode* before it becomes void*, because a void pointer has to be cast back to
// exactly the type it was made from.
void* PVBusMapper::arcIdentifier() { return static_cast<DVMNode*>(&dvm_); }

void PVBusMapper::printNodes(std::ostream& os, const std::string& prefix) { dvm_.print(os, prefix); }

// Snoops go up through slave port 0 only; an unconnected port meets the framework's unbound handling.
void PVBusMapper::injectSnoop(ACE::SnoopRequest* q, bool debug) {
    if (slaves_.empty()) return;
    (debug ? slaves_[0]->debugACESnoopRequest : slaves_[0]->aceSnoopRequest)(q);
}

// As injectSnoop(), but for a chosen slave port. A port number out of range is ignored without a
// report.
void PVBusMapper::injectSnoopOnUpstreamPort(unsigned port, ACE::SnoopRequest* q, bool debug) {
    if (port >= slaves_.size()) return;
    (debug ? slaves_[port]->debugACESnoopRequest : slaves_[port]->aceSnoopRequest)(q);
}

void PVBusMapper::allBusMapChanging() { busMapChanged(0, ~uint64_t(0)); }

// A full pulse: the first call produces the edge that revokes routes, the second leaves the mapper
// out of reset. If the reset was already asserted there is no new edge, and the pulse just
// releases it.
void PVBusMapper::resetPulse() {
    doReset(true);
    doReset(false);
}

void PVBusMapper::resetSignal(mfw::Signal::State s) { doReset(s == mfw::Signal::Set); }

PVBusMapper::~PVBusMapper() {
    // Routes through an intermediary outlive the mapper in their masters' channels.
    forEach([](ChannelHandlerBase* h) { h->mapperGone(); });
    group_.reset();
    view_.reset();
}

// --- DVM ---------------------------------------------------------------------------------

DVMArcRecord* PVBusMapper::MapperDVMNode::getArcRecord(int arcId) {
    // Adds a new record on each call, even for an id used before; makeMaster() calls it once per
    // master port. The node owns the records, and the returned pointer survives growth of the
    // vector because the records are held by unique_ptr.
    arcs_.push_back(std::make_unique<DVMArcRecord>(this, arcId));
    return arcs_.back().get();
}

// Looked up on first use and cached, so that a reference can be returned.
const std::string& PVBusMapper::MapperDVMNode::getName() const {
    if (name_.empty()) name_ = m_.getHierarchicalName();
    return name_;
}

// As for snoops, an unbound controller behaviour meets the connector's default handler.
DVM::error_response_t PVBusMapper::MapperDVMNode::handleUpstreamMessageFromDownstream(DVMNode* s, int arc,
                                                                                      DVM::Message* msg) {
    return m_.control.handleUpstreamDVMMessageFromDownstream(
        unsigned(arc), s ? static_cast<void*>(s->asSimpleNode()) : nullptr, msg);
}

DVM::error_response_t PVBusMapper::MapperDVMNode::handleDownstreamMessageFromUpstream(DVMNode* s, int arc,
                                                                                      DVM::Message* msg) {
    return m_.control.handleDownstreamDVMMessageFromUpstream(
        unsigned(arc), s ? static_cast<void*>(s->asSimpleNode()) : nullptr, msg);
}

// Called back by the DVM nodes during refreshNodes(). The port is the one pushed last, so the
// caller has to push it before starting a discovery. The same node is recorded again when it is
// reached through another port or arc, but not twice through the same pair.
void PVBusMapper::dvm_node_collection_t::visit(DVMNode* n, int arc) {
    const uint32_t port = ports.empty() ? 0 : ports.back();
    for (const DVMNodeRecord& r : records)
        if (r.port == port && r.node->asSimpleNode() == n->asSimpleNode() && r.arc == arc) return;
    records.push_back(DVMNodeRecord{node, n, arc, port, false});
}

// Rebuilds both node lists from nothing: upstream through the slave ports, downstream through the
// master ports that have been made. Ports without a connection are skipped.
void PVBusMapper::refreshNodes() {
    upstreamNodes_.records.clear();
    downstreamNodes_.records.clear();
    upstreamNodes_.ports.clear();
    downstreamNodes_.ports.clear();
    upstreamNodes_.collected = downstreamNodes_.collected = true;
    for (unsigned i = 0; i < slaves_.size(); ++i) {
        if (slaves_[i]->discoverUpstreamParentDVMNodes.isUnbound()) continue;
        // Pushed before the discovery call, because visit() takes the port number from the end of
        // this list.
        upstreamNodes_.ports.push_back(i);
        slaves_[i]->discoverUpstreamParentDVMNodes(&upstreamNodes_);
        for (auto& r : upstreamNodes_.records) r.upstream = true;
    }
    for (unsigned i = 0; i < masters_.size(); ++i) {
        if (!masters_[i] || masters_[i]->discoverDownstreamChildDVMNodes.isUnbound()) continue;
        downstreamNodes_.ports.push_back(i);
        masters_[i]->discoverDownstreamChildDVMNodes(&downstreamNodes_);
        for (auto& r : downstreamNodes_.records) r.upstream = false;
    }
    // A handle mode without a bound behaviour would leave DVM messages with no receiver, so the
    // configuration is checked here, both problems are gathered into one text, and the process
    // exits with status 1.
    std::string text;
    if (modes_[1] == Handle && control.handleUpstreamDVMMessageFromDownstream.isUnbound())
        text += "The parameter handling_of_dvm_messages_from_downstream is set to pass\n"
                "DVM messages from downstream to the control port's method named:-\n"
                "      handleUpstreamDVMMessageFromDownstream\n"
                "however, the method is not bound!\n";
    if (modes_[0] == Handle && control.handleDownstreamDVMMessageFromUpstream.isUnbound())
        text += "The parameter handling_of_dvm_messages_from_upstream is set to pass\n"
                "DVM messages from upstream to the control port's method named:-\n"
                "      handleDownstreamDVMMessageFromUpstream\n"
                "however, the method is not bound!\n";
    if (!text.empty()) {
        std::cerr << getHierarchicalName() << ": *** ERROR detected on what is bound to the control port.\n"
                  << text << "\n"
                  << "Only option is to exit (ungracefully)!" << std::endl;
        std::exit(1);
    }
}

void PVBusMapper::MapperDVMNode::print(std::ostream& os, const std::string& prefix) const {
    auto word = [](uint32_t m, bool snoop) {
        switch (m) {
        case Forward: return "forward";
        case Terminate: return "terminate";
        case Handle: return "handle";
        default: return snoop && m > 3 ? "ERROR" : "error";
        }
    };
    os << m_.getHierarchicalName() << ": dvm_from_upstream:" << word(m_.modes_[0], false)
       << " dvm_from_downstream:" << word(m_.modes_[1], false)
       << " upstream_snoop_handling:" << word(m_.modes_[2], true);
    if (!m_.control.handleUpstreamDVMMessageFromDownstream.isUnbound()) os << " handleUpstreamDVMMessage:implemented";
    if (!m_.control.handleDownstreamDVMMessageFromUpstream.isUnbound())
        os << " handleDownstreamDVMMessage:implemented";
    const std::string indent = prefix + "    ";
    auto list = [&](const dvm_node_collection_t& c) {
        // Shown when refreshNodes() has not run yet, as opposed to an empty list, which means that
        // no node was found.
        if (!c.collected) os << indent << "uninitialised\n";
        for (const DVMNodeRecord& r : c.records) {
            // The stream belongs to the caller, so its format flags are restored after the switch
            // to decimal.
            std::ios_base::fmtflags f = os.flags();
            os << indent << "port:" << std::dec << std::setw(3) << r.port << " ";
            DVM::printId(os, r.arc);
            os << " arc:" << std::setw(12) << static_cast<const void*>(r.node) << " name:" << r.node->getName() << "\n";
            os.flags(f);
        }
    };
    os << "\n" << prefix << "Upstream nodes:-\n";
    list(m_.upstreamNodes_);
    os << "\n" << prefix << "Downstream nodes:-\n";
    list(m_.downstreamNodes_);
}

// The count is kept even when there is no view to fire the trace event.
void PVBusMapper::resetSeen(bool a, bool b, bool c) {
    ++deadlocks_;
    if (view_) view_->deadlock.fire(a, b, c);
}

// Cached routes are invalidated before upstream is told, so that an access made in reaction to the
// notice does not find an old route. The widening matters for moved pages: if upstream page 0x1000
// was mapped to 0x8000, a change reported at 0x8000 concerns upstream address 0x1000, which the
// reported range does not show.
void PVBusMapper::busMapChanged(uint64_t base, uint64_t size) {
    forEach([&](ChannelHandlerBase* h) { h->invalidateRange(base, size); });
    // After a page-moving decision the upstream cannot tell which of its addresses the change
    // touches, so the first change after it goes up as the whole space.
    const bool widen = widenNext_;
    for (auto& s : slaves_) {
        if (s->busMapChanged.isUnbound()) continue;
        if (widen)
            s->busMapChanged(0, ~uint64_t(0));
        else
            s->busMapChanged(base, size);
    }
    widenNext_ = false;
}

// The first call creates the decision group; from then on remapAccess attaches it to decisions, so
// that a reset can revoke them. Routes set up earlier are not in the group, which is why traffic
// seen before the first reset is reported.
void PVBusMapper::doReset(bool asserted) {
    if (!group_) {
        if (seen_)
            message(getHierarchicalName() +
                        " - Initial reset is after bus transactions have been observed at the slave port.\n",
                    -2);
        group_ = std::make_unique<RemapDecisionGroup>();
    }
    // Acts on the rising edge only: asserting twice revokes once, and releasing just clears the
    // flag.
    if (asserted && !resetAsserted_) {
        group_->revokeAllOnReset();
        forEach([](ChannelHandlerBase* h) { h->markReset(); });
    }
    resetAsserted_ = asserted;
}

// Reached for an access without a usable cached route. It asks the controller for a decision,
// writes that into the channel, and then answers the access from the controller's result, passes
// it through an intermediary, or hands it to the chosen port or a sink.
template <class D>
Tx_Result PVBusMapper::remapAccess(unsigned k, DownstreamRequest<D>* r) {
    if constexpr (D::isRead) {
        // When claimLink() accepts, the read serves topology discovery and is answered here. It
        // returns before seen_ is set, so discovery does not count as traffic ahead of the first
        // reset. The loop dereferences all master ports, so they must have been made first.
        if (node_.claimLink()) {
            publishDeferredPorts(); // the map lists every master port, connected or not
            for (auto& m : masters_) BusNode::discoverDownstream(&node_, *m, getHierarchicalName());
            node_.setDisplayName(getHierarchicalName(), true);
            return Tx_Result::OK;
        }
    }
    Channel<D>* c = r->channel;
    seen_ = true;
    // An access during reset is counted and reported, but still goes ahead. Debug accesses are
    // exempt.
    if (resetAsserted_ && !c->key.isDebug()) {
        ++activeInReset_;
        if (view_) view_->activeDuringReset.fire();
    }
    SoleTransactionTrackerAndRemapRequest<D> t(r, k, &widenNext_);
    // A master never made has nothing connected: null until something needs the port itself.
    Bus* target;
    uint32_t choice = 0;
    // Without a controller everything goes to master port 0, or to the error sink if the mapper
    // has no master ports.
    if (control.remap.isUnbound()) {
        target = masterCount_ == 0 ? &sinkPort(false) : masters_.empty() ? nullptr : masters_[0].get();
    } else {
        if (group_) t.addCondition(group_.get());
        choice = control.remap(t);
        // A choice below the port count selects that port. REMAP_TO_OK_SINK selects the sink that
        // answers OK, and any other number the error sink.
        if (choice < masterCount_)
            target = masters_.empty() ? nullptr : masters_[choice].get();
        else if (choice == REMAP_TO_OK_SINK)
            target = &sinkPort(true);
        else
            target = &sinkPort(false);
    }
    // The controller asked not to be bypassed next time, so no route is left in the channel.
    if (t.doNotCache) c->revokeAndReset();
    if (!t.twoWayDirect) c->twoWayDirect = false;
    const bool resultSet = t.commit();
    // Each decision observes the channel: its list grows once, not once per doubling.
    if (c) c->observers.items.reserve(c->observers.items.size() + t.conditions.size());
    // Recorded even when the controller answered the access itself, which is why this comes before
    // the early return.
    for (auto it = t.conditions.rbegin(); it != t.conditions.rend(); ++it) it->group->recordDecision(c, it->token);
    if (resultSet) {
        // Answered by the controller: the beats it answered keep their own status; a beat it
        // left unanswered would reach the master with none, so it carries the result.
        TransactionRecord& tx = *r->tx;
        // With 4 beats of which 2 are complete, beats 2 and 3 receive the result and the completed
        // count becomes 4. The min() keeps the start index within the burst.
        if (tx.beatStatus)
            for (uint32_t i = std::min(tx.completedBeats, tx.beatCount); i < tx.beatCount; ++i)
                tx.beatStatus[i] = uint8_t(t.result.value());
        tx.completedBeats = tx.beatCount;
        return t.result;
    }
    typename Channel<D>::Handler* extra;
    if constexpr (D::isRead)
        extra = t.extraReadHandler;
    else
        extra = t.extraWriteHandler;
    // Uses the address after mapPage() has moved it, so the extra handler is attached on the
    // downstream side of the translation.
    if (t.isRead == D::isRead && extra) c->appendHandler(extra, r->address);
    if (RemapTransactionIntermediary* i = t.intermediary) {
        // The handler keeps working with a real port even if nothing is connected to it yet, so a
        // master not made so far is created now.
        if (!target) target = &makeMaster(choice);
        // Copies the plain attribute part out of t, which ends with this call, while the handler
        // can stay in the channel. The downstream attributes are taken from the key as the
        // controller left it.
        RemapRequestAttributes a = t;
        a.downstream = c->key;
        auto* h = new ChannelHandler<D>(this, i->registry(), target, c, a, i);
        Tx_Result res;
        // An empty window makes the intermediary serve this one access: dispatch, then drop the
        // chain, so that the next access asks the controller again. Otherwise the handler stays at
        // the end of the chain and later accesses reach it directly.
        if (c->windowEmpty()) {
            TransactionRecord& tx = *r->tx;
            c->endChainWith(h);
            res = c->dispatch(*r);
            c->handlers.clear();
            c->handlerState = Channel<D>::Unusable;
            // A direct-access grant picked up on the way is withdrawn too, since it would let the
            // master carry on without the controller being asked.
            if (tx.wantsGrant && !intersectRanges(tx.grantWindow, tx.metadataWindow).empty()) {
                if constexpr (D::isRead)
                    detail::resetReadSide(tx);
                else
                    detail::resetWriteSide(tx);
            }
        } else {
            c->endChainWith(h);
            res = c->access(*r, true);
        }
        // The handler is still used after the chain may have been cleared, so the creator's
        // reference is released last.
        h->activate();
        h->release();
        return res;
    }
    bool bound = target != nullptr;
    if constexpr (D::isRead)
        bound = bound && !target->doReadAccess.isUnbound();
    else
        bound = bound && !target->doWriteAccess.isUnbound();
    // A missing or unconnected port becomes the error sink, so the access gets an answer and does
    // not run into an unbound call.
    if (!bound) target = &sinkPort(false);
    if constexpr (D::isRead)
        return target->doReadAccess(r);
    else
        return target->doWriteAccess(r);
}

template Tx_Result PVBusMapper::remapAccess<AccessRead>(unsigned, DownstreamRequest<AccessRead>*);
template Tx_Result PVBusMapper::remapAccess<AccessWrite>(unsigned, DownstreamRequest<AccessWrite>*);

// --- factories ---------------------------------------------------------------------------

namespace {
// Holds the shape of a mapper as slave count, master count and crossbar flag. The subclasses below
// fix these values, while name, context and parameters arrive with each instantiate call.
class MapperFactory : public mfw::QZSComponentFactory {
public:
    MapperFactory(unsigned in, unsigned out, bool crossBar) : in_(in), out_(out), crossBar_(crossBar) {}
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        return new PVBusMapper(name, context, in_, out_, params, crossBar_);
    }

private:
    unsigned in_, out_;
    bool crossBar_;
};
} // namespace

// One factory class per shape of mapper the platform builds.
class PVBusModifierFactory final : public MapperFactory {
public:
    PVBusModifierFactory() : MapperFactory(1, 1, false) {}
};
class PVBusModifierx2Factory final : public MapperFactory {
public:
    PVBusModifierx2Factory() : MapperFactory(1, 2, false) {}
};
class PVBusMapperFactory final : public MapperFactory {
public:
    // One slave port and 64 master ports. The bus logger uses this shape with master port 0 alone,
    // and the other ports cost little because they are made on demand.
    PVBusMapperFactory() : MapperFactory(1, 64, false) {}
};
class PVBusMapper128Factory final : public MapperFactory {
public:
    PVBusMapper128Factory() : MapperFactory(1, 128, false) {}
};
class PVBusCrossBarFactory final : public MapperFactory {
public:
    // The only shape with several slave ports, so both its port arrays are published by index, and
    // "forward" is rejected for its handling parameters.
    PVBusCrossBarFactory() : MapperFactory(256, 257, true) {}
};

// Each call returns a new factory, which the caller gives up with release() once it has
// instantiated what it needs, as the logger's constructor does.
mfw::QZSComponentFactory* makePVBusModifierFactory() { return new PVBusModifierFactory; }
mfw::QZSComponentFactory* makePVBusModifierx2Factory() { return new PVBusModifierx2Factory; }
mfw::QZSComponentFactory* makePVBusMapperFactory() { return new PVBusMapperFactory; }
mfw::QZSComponentFactory* makePVBusMapper128Factory() { return new PVBusMapper128Factory; }
mfw::QZSComponentFactory* makePVBusCrossBarFactory() { return new PVBusCrossBarFactory; }

} // namespace pv
