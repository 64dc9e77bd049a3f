// The platform's top component "Quorvel_Top": its nine children with the values it gives them,
// its connection rows between them, the power-on-reset relay and the two display relays.
// Life-cycle fan-out and the debug map of the whole tree come from the component shell.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "connection_runner.h"
#include "gen/builtin_protocols.h"
#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/signal_protocols.h"

namespace Quorvel_Top_NMS {

class Component__Quorvel_Top : public gen::ComponentShell {
public:
    Component__Quorvel_Top(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__Quorvel_Top() override;

    // The values the top writes into a child's parameter map, in the order it writes them
    // (numbers as decimal text, booleans as 1 or 0).
    std::vector<std::pair<std::string, std::string>> fixedValuesFor(const std::string& instance) const;

    mfw::ComponentBase* child(const std::string& instance) const;
    const compositions::ConnectionReport& connectionReport() const { return connections_; }
    // The line sent at construction naming every placeholder in the tree ("" when none).
    const std::string& placeholderSummary() const { return placeholderSummary_; }

    // The dashboard's reset button (poreset_in): reported at diagnostics above 0, passed on.
    void onPoresetButton(mfw::Signal::State state);

    // "" -> 0xFFFFFFFF; diagnostics .. displayController -> 0x10000000 .. 0x10000004; else 0.
    uint32_t parameterIdForName(const std::string& name) const { return parameter_name_to_id(name); }
    // The debug description of the top (its "ETFR" register and its parameters), at configure.
    void setupDebugInterface() { ComponentShell::buildDebugRegisterMap(); }
    void buildDebugRegisterMap() override { setupDebugInterface(); }
    // At terminate, after the fan-out: the debug object leaves the maps (nothing without one).
    void releaseDebugObjects() { ComponentShell::releaseHUVE(); }
    void releaseHUVE() override { releaseDebugObjects(); }

    // One control port per child, in child order, joined to the child's "$control": the top
    // calls the children's life-cycle behaviours through them.
    Builtin__ControlProtocol_93 css_control, soc_control, board_control, vis_trlcd_control, vis_dp0_control,
        vis_dp1_control, vis_dashboard_control, pci_control, pci_logger0_control;

private:
    void bindOwnBehaviours();
    // The connection rows, once the child control ports are joined.
    void makeConnections();
    mfw::Port* ownPort(const std::string& name);

    compositions::ConnectionReport connections_;
    std::string placeholderSummary_;

    // Internal ports: never published, reached only by the connection rows.
    Signal_93 poreset_out, poreset_in;
    LCD_93 dp0_lcd_out, dp0_lcd_in, dp1_lcd_out, dp1_lcd_in;
};

} // namespace Quorvel_Top_NMS
