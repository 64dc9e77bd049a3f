// The register view debuggers get of the board's ethernet controller,
// and the abstract component base of the controller model.
#pragma once

#include "mfw/component.h"
#include "mfw/huve_base.h"
#include "mfw/standard_ports.h"

#include <cstdint>

namespace mfw { class SimulationContext; }

// Abstract base of the controller model: its clock input ("clock") and interrupt ("intr").
class SMSC_91C111 : public mfw::Component {
public:
    SMSC_91C111(const std::string& name, mfw::SimulationContext* context) : mfw::Component(name, context) {}
    ~SMSC_91C111() override = 0;

protected:
    mfw::ClockSignal clock;
    mfw::Signal intr;
};

// Four register groups "Bank0".."Bank3" (offset = bank x 16 + byte offset; the
// bank-select register ends every group at offset 14).
class EthControllerHUVE : public mfw::HUVEBase {
public:
    struct RegisterRow {
        const char* group;
        const char* name;
        uint32_t offset;
        uint32_t bits;
        const char* description;
        uint8_t readOnly;
        uint8_t sideEffects;
    };
    // The table in declaration order (32 rows).
    static const RegisterRow* registerTable(uint32_t* count);

    EthControllerHUVE(mfw::ComponentBase* controller, mfw::SimulationContext* context);
    mfw::ComponentBase* controller() const { return controller_; }

private:
    mfw::ComponentBase* controller_;
};
