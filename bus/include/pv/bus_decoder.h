// The address decoder: routes byte-exact address ranges to downstream ports.
#pragma once

#include "mfw/component.h"
#include "pv/bus_node.h"
#include "pv/bus_ports.h"
#include "pv/channel.h"
#include "pv/legacy_access.h"

#include <memory>
#include <string>
#include <vector>

namespace mfw { class SimulationContext; }

namespace pv {

template <class D>
class AbortingDownStreamRequestEndpoint : public Channel<D>::Handler {
public:
    Tx_Result handle(DownstreamRequest<D>& r) override {
        TransactionRecord& tx = *r.tx;
        if (tx.beatStatus)
            for (uint32_t i = 0; i < tx.beatCount; ++i) tx.beatStatus[i] = 2;
        tx.completedBeats = tx.beatCount;
        return Tx_Result::ABORT;
    }
};

class DecoderBusNode : public BusNode {
public:
    DecoderBusNode() : BusNode(Decoder) {}
    uint32_t portCount = 0;
    void printDetails(std::ostream& os) const override;
};

class BusDecoder : public mfw::Component {
public:
    class BusMapping : public Bus {
    public:
        BusMapping(BusDecoder* owner, uint64_t start, uint64_t end, uint64_t targetBase, uint64_t window);
        BusDecoder* owner;
        Bus* upstreamPort; // the owner's pvbus_s
        uint64_t start;
        uint64_t end;      // one past the last address
        uint64_t targetBase;
        uint64_t window;   // bytes; the range repeats it when it is larger
        bool contains(uint64_t a) const { return start <= a && a < end; }
    };

private:
    DecoderBusNode node_;

public:
    BusDecoder(const std::string& name, mfw::SimulationContext* context);
    ~BusDecoder() override;

    AddressMapControl pvbus_m_range;
    Bus pvbus_s;

    // Null (after a message) when the range is refused.
    Bus* mapRange(uint64_t first, uint64_t last, uint64_t targetFirst, uint64_t targetLast);
    void unmapRange(Bus* port);
    Bus* mapDefault();

    BusMapping* findMapping(uint64_t address);
    std::size_t rangeCount() const;
    DecoderBusNode& busNode() { return node_; }

private:
    // As findMapping; also narrows [lo, hi] around the address to the stretch the result answers.
    BusMapping* findMapping(uint64_t address, uint64_t& lo, uint64_t& hi);
    template <class D> Tx_Result doAccess(DownstreamRequest<D>* r);
    // False for a request marked as not routed by address; the message goes out for service kind 0.
    bool isAddressRouted(const TransactionAttributes& a);
    template <class D> Tx_Result abortAt(DownstreamRequest<D>* r, typename Channel<D>::Handler* endpoint);
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r);
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* r);
    void discoverDownstreamChildDVMNodes(DVM::DownstreamVisitor* v);
    void handleDownstreamBusMapChanged(BusMapping* p, uint64_t base, uint64_t size);
    void announce(uint64_t base, uint64_t size);
    void answerBusDiscovery();
    void connectMapping(BusMapping* m);
    void enterWalk() { ++walkDepth_; }
    void leaveWalk();
    void compactMappings();

    LegacyAccessRecord legacy_;       // the transaction-object adaptor's record
    std::vector<BusMapping*> ranges_; // owned, in the order mapped; null holes only during walks
    int32_t walkDepth_ = 0;
    bool holes_ = false; // a removal during a walk left one; the walk's end compacts the list
    std::unique_ptr<BusMapping> default_;
    AbortingDownStreamRequestEndpoint<AccessRead> abortRead_;
    AbortingDownStreamRequestEndpoint<AccessWrite> abortWrite_;
};

} // namespace pv
