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
        BusMapping(BusDecoder* owner, uint64_t start, uint64_t last, uint64_t targetBase, uint64_t window,
                   bool isDefault);
        BusDecoder* owner;
        uint64_t start;
        uint64_t last;       // inclusive
        uint64_t targetBase;
        uint64_t window;     // bytes; 0 stands for the whole 2^64 space
        bool isDefault;
        std::string name;
        bool contains(uint64_t a) const { return start <= a && a <= last; }
    };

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
    template <class D> Tx_Result doAccess(DownstreamRequest<D>* r);
    // False for a request marked as not routed by address; the message goes out for service kind 0.
    bool isAddressRouted(const TransactionAttributes& a);
    template <class D> Tx_Result abortAt(DownstreamRequest<D>* r, typename Channel<D>::Handler* endpoint);
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r);
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* r);
    void discoverDVM(DVM::DownstreamVisitor* v);
    void handleDownstreamBusMapChanged(BusMapping* p, uint64_t base, uint64_t size);
    void announce(uint64_t first, uint64_t last);
    void answerBusDiscovery();
    void connectMapping(BusMapping* m);
    void enterWalk() { ++walkDepth_; }
    void leaveWalk();
    void compactMappings();
    void rebuildIndex();
    // The range answering `address` and the stretch around it that the same range answers.
    struct Answer {
        BusMapping* mapping;
        uint64_t first, last;
    };
    Answer answer(uint64_t address);

    // One stretch of addresses and the range that answers it (the latest mapped of those
    // covering it), sorted by address; rebuilt after the ranges change.
    struct Segment {
        uint64_t first;
        uint64_t last; // inclusive
        BusMapping* mapping;
    };

    DecoderBusNode node_;
    std::vector<BusMapping*> ranges_; // owned; null holes only during walks
    std::vector<Segment> index_;
    bool indexStale_ = true;
    int32_t walkDepth_ = 0;
    std::unique_ptr<BusMapping> default_;
    AbortingDownStreamRequestEndpoint<AccessRead> abortRead_;
    AbortingDownStreamRequestEndpoint<AccessWrite> abortWrite_;
    LegacyAccessRecord legacy_; // the transaction-object adaptor's record
};

} // namespace pv
