// Bus glue a cache component shares: the bypass from an upstream port's router output to a
// downstream port, and one access of the engine through a downstream master port.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "pv/bus_ports.h"
#include "pv/metadata.h"
#include "pv/master_adaptor.h"
#include "pv/transaction.h"
#include "pv/transaction_generator.h"

namespace cache {

class GCache;

// Accesses routed past the cache reach the downstream port directly; an unconnected downstream
// port aborts quietly (bus discovery walks past it too). A bus-discovery probe is offered to
// `probe` first, which answers it (true) when the cache takes the link itself. A change of the
// map beyond the downstream port goes back to the router, so no route past the cache outlives it.
class RouterBypasses {
public:
    void connect(pv::Bus& routerOutput, pv::pvbusmaster_t& downstream, std::function<bool()> probe = {});

private:
    std::vector<std::unique_ptr<pv::Bus>> buses_;
};

// What drops every route the upstream ports' routers keep.
class revoke_all_routing_decisions_if {
public:
    virtual ~revoke_all_routing_decisions_if() = default;
    virtual void revokeAllRoutingDecisions() = 0;
};

// The coherent-state rules an upstream side follows, by the number of its cache's policy; the
// system cache's upstream ports keep the default rules, those of policy 5.
enum policy_number_t : uint32_t {};
template <policy_number_t Policy>
class DefaultACEStateChange {
public:
    static constexpr policy_number_t policy = Policy;
};

// The cache's upstream ports in index order, each with its routing-revocation behaviour (empty
// while unbound), which makes the port's router forget its decisions over a range.
class simple_upstream : public DefaultACEStateChange<policy_number_t(5)>, public revoke_all_routing_decisions_if {
public:
    using RevokeRoutes = std::function<void(uint64_t start, uint64_t end)>;
    static constexpr uint64_t kWholeSpaceEnd = uint64_t(1) << 56;

    // Every bound port, in index order, over the whole 56-bit space.
    void revokeAllRoutingDecisions() override {
        for (const RevokeRoutes& revoke : revokeRoutes)
            if (revoke) revoke(0, kWholeSpaceEnd);
    }
    // One port's, when it is bound.
    void revokeRoutingDecisions(uint32_t port) {
        if (port < revokeRoutes.size() && revokeRoutes[port]) revokeRoutes[port](0, kWholeSpaceEnd);
    }

    std::vector<RevokeRoutes> revokeRoutes;

    // The engine's walk over the upstream ports of the bitmap, in ascending order, as
    // snoopHoldersOfRange makes it once its hazard record is taken; it takes no hazard record and
    // counts no snoop itself.
    static pv::Tx_Result snoopPorts(GCache& engine, ACE::SnoopRequest& s, const uint64_t (&bitmap)[4]);
};

// One access through a downstream master port, carrying `metadata` when given; ABORT when the
// port has no generator. `latency` receives the ticks the side below annotated. In line: a miss's
// fill and its victim's write-back each pass through here.
inline pv::Tx_Result accessThrough(pv::pvbusmaster_t& port, bool isRead, const pv::TransactionAttributes& attributes,
                                   ACE::ace_operation_t operation, uint64_t address, uint8_t* data, uint8_t* status,
                                   uint32_t beats, int32_t sizeCode, uint8_t& responseFlags, uint64_t& latency,
                                   pv::MetaData::MetaDataOpInterface* metadata = nullptr) {
    pv::RandomContextTransactionGenerator* g = port.generator();
    if (!g) return pv::Tx_Result::ABORT;
    uint8_t local[256];
    // Copied from a fresh record: the compiler would clear this one with a string store, whose
    // start-up costs more than the copy on every access.
    static const pv::TransactionRecord kFresh{};
    pv::TransactionRecord rec;
    std::memcpy(static_cast<void*>(&rec), &kFresh, sizeof rec);
    rec.aceOperation = operation;
    rec.data = data;
    rec.beatCount = beats;
    rec.sizeCode = sizeCode;
    rec.beatStatus = status ? status : (beats <= sizeof local ? local : nullptr);
    rec.metadataOp = metadata;
    pv::Tx_Result r = isRead ? g->readRecord(&attributes, address, rec) : g->writeRecord(&attributes, address, rec);
    responseFlags = rec.responseFlags;
    latency = rec.accumulatedLatency;
    return r;
}

} // namespace cache
