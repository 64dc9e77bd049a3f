// The KG106 eight-line GPIO block (address-masked data register, direction, edge or level
// interrupts) and the test-bench connector that takes a 16-bit result code from two GPIO blocks
// and ends the run on 0x900D (success) or 0xDEAD (failure).
// Types "KG106_GPIO" and "TestbedGPIOConnector".
#pragma once

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"

#include <cstdint>

namespace kg106 {
enum : uint32_t {
    GPIODATA = 0x3FC, GPIODIR = 0x400, GPIOIS = 0x404, GPIOIBE = 0x408, GPIOIEV = 0x40C, GPIOIE = 0x410,
    GPIORIS = 0x414, GPIOMIS = 0x418, GPIOIC = 0x41C, GPIOAFSEL = 0x420,
};
} // namespace kg106

namespace Quorvel_Top_NMS {

class Component__KG106_GPIO : public gen::ComponentShell {
public:
    Component__KG106_GPIO(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    Value_93 GPIO_In;
    PVBus_93 pvbus;
    Value_93 GPIO_Out;
    Signal_93 GPIO_Intr;
    Value_93 GPIO_MIS;

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;
    pv::Tx_Result deviceRead(pv::ReadTransaction tx) override;
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx) override;

    void initCode() override;
    void resetCode(int level) override;

    // "GPIO_In": new input pin values.
    void setInputs(uint32_t value);

private:
    // The construction step that joins the bus port to the bus slave child.
    void connectChildPorts(mfw::ComponentBase* busslave);
    void evaluateInterrupts();
    void setIds();

    PVDevice_93 device_;

    uint32_t data_ = 0, dir_ = 0, is_ = 0, ibe_ = 0, iev_ = 0, ie_ = 0, ris_ = 0, mis_ = 0, ic_ = 0, afsel_ = 0;
    uint32_t in_ = 0, cur_ = 0, prev_ = 0;
    uint8_t ids_[8] = {};
};

class Component__TestbedGPIOConnector : public gen::ComponentShell {
public:
    Component__TestbedGPIOConnector(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    Value_93 from_gpio0;
    Value_93 from_gpio1;

    void initCode() override;
    void resetCode(int level) override;
    void terminateCode() override;
    void parameterWritten(uint32_t id) override;

    void fromGpio(int line, uint32_t value);
    int32_t received() const { return received_; }

private:
    void evaluate();

    int32_t diagnostics_ = 0;
    bool active_ = true;
    uint32_t value0_ = 0;
    uint32_t value1_ = 0;
    int32_t received_ = 0;
};

} // namespace Quorvel_Top_NMS
