// The compute subsystem's debug regions: identification stubs, warning memories and reserved
// holes behind one bus decoder.
#pragma once

#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/component_shell.h"

namespace Quorvel_Top_NMS {

class Component__Fenmoor_DebugUnit : public gen::ComponentShell {
public:
    Component__Fenmoor_DebugUnit(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    // Ranges mapped on the decoder at construction.
    unsigned mappedRanges() const { return ranges_; }

    PVBus_93 pvbus_s;
    Builtin__AddressablePortProtocol_93 tmp_addressmap_control; // internal, only while mapping

private:
    unsigned ranges_ = 0;
};

} // namespace Quorvel_Top_NMS
