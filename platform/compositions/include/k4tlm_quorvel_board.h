// The development board "K4TLM_Quorvel_Board" (the top's child "board"): its 65 children with
// the values it fixes, its 44 published ports, the four inputs it answers itself, the wired ORs
// of its two shared lines, and its wiring and address map as connection rows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "connection_runner.h"
#include "forwarding_composition.h"
#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/signal_protocols.h"

namespace Quorvel_Top_NMS {

class Component__K4TLM_Quorvel_Board : public compositions::ForwardingComposition {
public:
    static constexpr unsigned kIrqs = 224;

    Component__K4TLM_Quorvel_Board(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__K4TLM_Quorvel_Board() override;

    // The parameters the board fixes for a child, in the order it writes them (numbers as
    // decimal text); the reference and RTC rates are the clamped board parameters.
    static std::vector<std::pair<std::string, std::string>> fixedValuesFor(const std::string& instance,
                                                                            uint32_t refClk, uint32_t rtcClk);

    // The child built for an instance name, or null.
    mfw::ComponentBase* child(const std::string& instance) const;
    // The temporary addressable port of the address-window rows (bound to nothing afterwards).
    Builtin__AddressablePortProtocol_93& addressMapControl() { return tmpAddressMapControl_; }
    const compositions::ConnectionReport& connectionReport() const { return connections_; }

    // Own inputs (bound to nPBRESET, UART0_DSR, IOFPGA_nRST and nPBON).
    void onPushButtonReset(mfw::Signal::State state);
    void onUartDsr(mfw::Signal::State state) { drive(UART0_DSR_out, state); }
    void onIofpgaReset(mfw::Signal::State state) { drive(IOFPGA_nRST_out, state); }
    void onPushButtonPowerOn(mfw::Signal::State state) { drive(nPBON_out, state); }
    // The wired ORs' inputs: nIRQCPU0 (0 the virtio block device, 1 the controller's CPU
    // interface 0) and the cards' presence (0 the removable card, 1 the eMMC).
    void irqCpu0Input(unsigned source, mfw::Signal::State state);
    void cardPresenceInput(unsigned source, mfw::Signal::State state);

private:
    // Two sources on one level line: asserted (Set) while either source holds it Set.
    struct WiredOr {
        bool set[2] = {false, false};
        mfw::Signal::State level() const { return set[0] || set[1] ? mfw::Signal::Set : mfw::Signal::Clear; }
    };

    static void drive(Signal_93& out, mfw::Signal::State state) {
        if (!out.setValue.isUnbound()) out.setValue.invokeA(state);
    }
    void bindOwnBehaviours();
    void publishPorts();
    mfw::Port* ownPort(const std::string& name);

    compositions::ConnectionReport connections_;

    // Published ports, in the order of the board's port table.
    PVBus_93 pvbus_s;
    Signal_93 nPBRESET_out, nPBRESET, UART0_DSR_out, UART0_DSR, CB_CFGnRST, IOFPGA_nPOR, IOFPGA_nRST_out, IOFPGA_nRST,
        nPBON_out, nPBON, SOC_nPOR, SOC_nSRST, nTRST, CFG_nRST;
    ClockSignal_93 master_clk, cpu0_refclk, cpu1_refclk, clus_refclk, tmk_refclk, int_refclk, sys_refclk, gpu_refclk,
        dpu_refclk, pxl_refclk, refclk, s32kclk, clock_50Hz;
    Signal_93 irqs[kIrqs];
    Signal_93 scc_intr, MSCP_SS_RSTREQ, nIRQCPU0, nIRQCPU1, nIRQCPU2, AP_EXTAUXINT;
    LCD_93 trlcd_display;
    // reset_in, CB_CFGnRST and IOFPGA_nPOR reach nothing inside the board.
    Signal_93 reset_in, watchdog_reset_out;
    KeyboardStatus_93 keyboard;
    MouseStatus_93 mouse;
    PVBus_93 virtio_m;
    SerialData_93 pcc_uart_mcp, pcc_uart_scp, pcc_uart_ap;

    // Internal ports: the inputs of the two wired ORs and the presence line they drive.
    Signal_93 irqCpu0In_[2];
    StateSignal_93 cardPresenceIn_[2];
    StateSignal_93 cardPresenceOut_;
    WiredOr irqCpu0_, cardPresence_;
    Builtin__AddressablePortProtocol_93 tmpAddressMapControl_;
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the board; the caller releases it.
mfw::ComponentFactory* new_K4TLM_Quorvel_Board_ComponentFactoryClass();
