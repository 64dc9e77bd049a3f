// The SoC configuration controller ("K4TLM_Quorvel_SoC_SCC"): a 4 KiB block of 32-bit
// registers through which firmware programs the SoC's clock dividers, clock selections,
// clock enables and PLL ratios and reads the boot configuration. Register writes turn into
// calls on the output ports; a reset sends nothing but the two initial-vector values.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"

namespace clocks {

// One row of the controller's register map.
struct SccRegister {
    const char* name;
    uint32_t offset;
    uint32_t resetValue;
    const char* description;
};

// The 152 registers in map order (offsets ascending, 0x004 to 0xFFC).
constexpr std::size_t kSccRegisterCount = 152;
const std::array<SccRegister, kSccRegisterCount>& sccRegisterMap();
// Index of the register at `offset` in the map, or -1 when no register sits there.
int sccRegisterIndex(uint32_t offset);

// The fifteen clock domains, in port order.
constexpr std::size_t kSccDomains = 15;
extern const char* const kSccDomainNames[kSccDomains];
// The nine PLLs, in port order (the first two are the elements of the cpu array).
constexpr std::size_t kSccPlls = 9;

} // namespace clocks

namespace Quorvel_Top_NMS {

class Component__K4TLM_Quorvel_SoC_SCC : public gen::ComponentShell {
public:
    Component__K4TLM_Quorvel_SoC_SCC(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    // Register behaviours by offset (two low bits clear).
    uint32_t sccRegisterRead(uint32_t offset);
    void sccRegisterWrite(uint32_t offset, uint32_t value);
    // The debugger's read: the register read; always succeeds.
    uint32_t sccDebugRegisterRead(uint32_t offset) { return sccRegisterRead(offset); }
    // The debugger's write: the boot block 0x168..0x1A0 is written directly, the rest as the bus does.
    void sccDebugRegisterWrite(uint32_t offset, uint32_t value);
    // The reset-value load (last step of init and reset).
    void sccLoadResetValues();

    // The debug view's integer read and write of a register row (`id`: its offset); the status
    // is always HUVE_STATUS_OK.
    vrtapi::HUVEReturn_t debugRegisterRead(uint32_t id, uint64_t* out);
    vrtapi::HUVEReturn_t debugRegisterWrite(uint32_t id, uint64_t value);
    // At configure, once the debug object exists: hands it the register rows, their access
    // records and the parameter access records.
    void buildHUVERegisterMap();

    // Shell hooks. Bus accesses come through deviceRead/deviceWrite; the debug register view
    // through registerReadChecked/registerWriteChecked.
    uint32_t registerRead(uint32_t address) override { return sccDebugRegisterRead(address); }
    void registerWrite(uint32_t address, uint32_t value) override;
    bool registerReadChecked(uint32_t address, uint32_t& value) override;
    bool registerWriteChecked(uint32_t address, uint32_t value) override;
    void buildDebugRegisterMap() override { buildHUVERegisterMap(); }
    void resetOwnResources() override { clearRegisterStorage(); }

    // The 152 register words set to 0 (at construction and as the third step of reset).
    void clearRegisterStorage() { gen::ComponentShell::resetOwnResources(); }
    // The id of one of the fourteen parameters; 0xFFFFFFFF for "", 0 for any other name.
    uint32_t getParameterIdByName(const std::string& name) const { return parameter_name_to_id(name); }
    pv::Tx_Result deviceRead(pv::ReadTransaction tx) override;
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx) override;
    void initCode() override;
    void resetCode(int level) override;

    // The stored word of the register at `offset` (no masking; for tests and the debugger).
    uint32_t storedWord(uint32_t offset);

    // Ports (public so a parent or test bench can reach them by member as well as by name).
    PVBus_93 pvbus_s;
    PVDevice_93 device;
    std::array<ClockRateControl_93, clocks::kSccDomains> div_set;
    std::array<Value_93, clocks::kSccDomains> div_sel;
    std::array<Signal_93, clocks::kSccDomains> en;
    std::array<ClockRateControl_93, clocks::kSccPlls> pllctrl;  // cpu[0], cpu[1], clus, sys, tmk, int, gpu, dpu, pxl
    std::array<Signal_93, clocks::kSccPlls> pllctrl_en;
    Value_93 mscp_boot_type_set;
    Value_93 scp_initvtor;
    Value_93 mcp_initvtor;

private:
    // Construction steps, in this order after the child exists.
    void publishPorts();
    void connectPorts();

    uint32_t& word(uint32_t offset);
    uint32_t param(const char* name) const { return static_cast<uint32_t>(intParameter(name)); }
    // A signed level: a word with bit 31 set is below every level.
    int32_t diagnostics() const { return static_cast<int32_t>(param("diagnostics")); }
    void invalid(const char* what, uint32_t offset) const;
    void writeDiv(std::size_t domain, uint32_t offset, uint32_t value);
    void writeCtrl(std::size_t domain, uint32_t offset, uint32_t value);
    void writeEnables(uint32_t value);
    void writePll(std::size_t pll, uint32_t offset, uint32_t value);
    void sendVector(Value_93& port, uint32_t address);

    bool busWrite_ = false;
};

} // namespace Quorvel_Top_NMS

namespace mfw { class ComponentFactory; }
// The controller's factory (also registered by type name).
mfw::ComponentFactory* new_K4TLM_Quorvel_SoC_SCC_ComponentFactoryClass();
