// What the PCIe function compositions share: their described children (an endpoint and the device
// behind it, each given the values the function forces on it), the three ports they show the
// hierarchy ("aggregate", "reset_in" and "clk_in", in that order) and the connection rows of their
// description.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "composition_steps.h"
#include "connection_runner.h"
#include "gen/builtin_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "pcie/device_port.h"
#include "pv/huve_trace_stub.h"

namespace Quorvel_Top_NMS {

class PCIeFunctionShell : public gen::ComponentShell {
public:
    mfw::ComponentBase* child(const std::string& instance) const;
    const compositions::ConnectionReport& connectionReport() const { return connections_; }

protected:
    PCIeFunctionShell(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    // The described children, each with what `fixed` gives for its instance.
    void buildChildren(const std::function<compositions::FixedValues(const std::string& instance)>& fixed);
    // The control wiring, the published ports and the description's connection rows.
    void publishAndWire();
    // A trace stub under the function's debug-interface name, its target the instance name.
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    // The same stub as an object of the function's own debug-interface class.
    template <class Stub>
    std::unique_ptr<mfw::HUVEBase> debugObjectOf() {
        return std::make_unique<Stub>(context(), getName(), debugInterfaceName(), nullptr);
    }

private:
    std::string debugInterfaceName() const;

    const char* type_;
    compositions::ConnectionReport connections_;
    // Published ports, in publication order.
    mfw::PVBus2PCI2PCIDevicePort aggregate;
    Signal_93 reset_in;
    ClockSignal_93 clk_in;
};

} // namespace Quorvel_Top_NMS
