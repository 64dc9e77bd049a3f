// Memory over reserved or unmodelled ranges: reads a fixed value or aborts, discards writes
// or aborts, and warns about each access.
#pragma once

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"

namespace Quorvel_Top_NMS {

class Component__WarningMemory : public gen::ComponentShell {
public:
    Component__WarningMemory(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    pv::Tx_Result read(pv::ReadTransaction& tx);
    pv::Tx_Result write(const pv::WriteTransaction& tx);
    pv::Tx_Result debugRead(pv::ReadTransaction& tx);
    pv::Tx_Result debugWrite(const pv::WriteTransaction& tx);

    PVBus_93 pvbus;
    PVDevice_93 device; // internal: what the child hands on

private:
    void fillReadData(pv::ReadTransaction& tx) const;
};

} // namespace Quorvel_Top_NMS
