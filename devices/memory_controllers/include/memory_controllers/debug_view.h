// The debug views of the memory controllers and of the filter unit: the hand-written components'
// register-table interface, every debug operation the base's.
#pragma once

#include <string>
#include <vector>

#include "gen/component_shell.h"
#include "memory_controllers/registers.h"
#include "mfw/huve_interface.h"

namespace TMKBaseNS {

// The controllers' view, interface name "TMKBase"; its registers are the shell's.
class TMKBase_HUVE : public qzs::HUVEInterface {
public:
    TMKBase_HUVE(mfw::SimulationContext* context, const std::string& targetName);
    // At most 1023 characters of a non-empty `name` are kept.
    void setTargetName(const std::string& name);
    // The view's registers, group "Default": every register of the table in offset order (the
    // first at an offset), 32 bits wide, its name and access kind.
    static std::vector<gen::ShellRegister> buildRegisterTable(const std::vector<RegisterRow>& table);
};

} // namespace TMKBaseNS

namespace Quorvel_Top_NMS {

// The filter unit's view: interface and target named after the unit's instance, no registers.
class QFFilterUnitHUVE : public qzs::HUVEInterface {
public:
    QFFilterUnitHUVE(const std::string& instanceName, mfw::SimulationContext* context);
};

} // namespace Quorvel_Top_NMS
