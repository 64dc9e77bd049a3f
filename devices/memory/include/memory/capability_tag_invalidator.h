// In the path of capability-unaware masters: their writes get an operation that marks the
// written granules' capability tags invalid.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "pv/remap.h"

namespace Quorvel_Top_NMS {

class CapabilityTagInvalidateIntermediary : public pv::RemapTransactionIntermediary {
public:
    CapabilityTagInvalidateIntermediary() = default;
    // Given once the component's value port exists: the intermediary is made before the ports.
    void setReport(::protocol_Value* report) { report_ = report; }
    pv::Tx_Result interceptRead(uint64_t address, pv::TransactionRecord& tx,
                             pv::RemapContextTransactionGenerator* ctx) override;
    pv::Tx_Result interceptWrite(uint64_t address, pv::TransactionRecord& tx,
                              pv::RemapContextTransactionGenerator* ctx) override;

private:
    std::unordered_set<uint32_t> reported_;
    ::protocol_Value* report_ = nullptr;
};

class Component__CapabilityTagInvalidator : public gen::ComponentShell {
public:
    Component__CapabilityTagInvalidator(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    unsigned remap(pv::RemapRequest& request);

    CapabilityTagInvalidateIntermediary intermediary;
    Value_93 value; // internal loop-back for reports
    PVBus_93 pvbus_s;
    PVBus_93 pvbus_m;
    PVBusMapperControl_93 mapperControl; // internal
};

} // namespace Quorvel_Top_NMS
