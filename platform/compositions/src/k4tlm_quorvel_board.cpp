/*
 * The development board as a composition: it creates its children with fixed sizes, revisions and
 * clock ratios, publishes its ports and wires everything together. Its own behaviour is small:
 * push-button, UART and reset signals are handled and passed on, and two pairs of inputs are
 * merged into one CPU interrupt and one card-presence level. The constructor's order matters,
 * since the wiring looks up children, bound behaviours and published ports that the earlier steps
 * put in place. Factory code at the end makes the component available by name.
 */
#include "k4tlm_quorvel_board.h"

#include <cstdlib>
#include <stdexcept>

#include "composition_steps.h"
#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {

const char* const kType = "K4TLM_Quorvel_Board";

std::string dec(uint64_t v) { return std::to_string(v); }

// Reference clocks run at ref_clk_frequency; each other divider at its own constant rate.
const char* const kReferenceClocks[] = {"CPU0REFCLK", "CPU1REFCLK", "CLUSREFCLK", "TMKREFCLK", "INTREFCLK",
                                        "SYSREFCLK",  "GPUREFCLK",  "DPUREFCLK",  "PXLREFCLK", "REFCLK"};
// The second member becomes the divider's "mul" value, so S32KCLK gets "32768".
const std::pair<const char*, uint64_t> kConstantClocks[] = {
    {"S32KCLK", 32768},          {"CLK_50HZ", 50},           {"IOFPGA_CLK24M", 24000000},
    {"IOFPGA_PXLCLK", 23750000}, {"dual_timer_clk", 35000000}, {"s100hz_clk", 100}};
// Sizes in bytes: ddr3 is 192 MiB and ddr_spd 64 KiB. The dram entry is 8 GiB, which does not fit
// 32 bits, so the values are 64-bit throughout.
const std::pair<const char*, uint64_t> kMemorySizes[] = {
    {"ddr3", 0xC000000},    {"scp_backup_boot_mem", 0x2000000}, {"mcp_backup_boot_mem", 0x2000000},
    {"mscp_qspi", 0x2000000}, {"ap_qspi", 0x2000000},           {"ddr_spd", 0x10000},
    {"sram", 0x100000},     {"dram", 0x200000000ull}};

// The board's component properties, handed to the base at construction.
gen::ShellProperties boardProperties() { return compositions::systemProperties(kType, "Quorvel development board"); }

} // namespace

Component__K4TLM_Quorvel_Board::Component__K4TLM_Quorvel_Board(const char* name, mfw::SimulationContext* context,
                                                               const mfw::Params& params)
    : compositions::ForwardingComposition(kType, name, context, params, boardProperties()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::installDebugTables);
    // Both frequencies are read once, before the children are made, and narrowed to 32 bits. The
    // lambda below captures them by reference, which holds because createChildren calls it before
    // returning.
    const uint32_t refClk = static_cast<uint32_t>(uintParameter("ref_clk_frequency"));
    const uint32_t rtcClk = static_cast<uint32_t>(uintParameter("rtc_clk_frequency"));
    compositions::createChildren(
        *this, kType, [&](const std::string& instance) { return fixedValuesFor(instance, refClk, rtcClk); });
    finishControl();
    bindOwnBehaviours();
    // Publishing comes before wiring because ownPort looks among the published ports first.
    publishPorts();
    // A port a child lacks is reported by the child's own lookup; the run goes on without it.
    connections_ = compositions::wire(
        *this, kType, [this](const std::string& n) { return ownPort(n); }, tmpAddressMapControl_,
        compositions::MissingPorts::ChildReports);
    // Comes last, when children and connections exist.
    reapplyParameters();
}

Component__K4TLM_Quorvel_Board::~Component__K4TLM_Quorvel_Board() = default;

std::vector<std::pair<std::string, std::string>>
Component__K4TLM_Quorvel_Board::fixedValuesFor(const std::string& instance, uint32_t refClk, uint32_t rtcClk) {
    // Only sizes, revisions, interrupt-controller shape and clock ratios: never a listen
    // address, port, host path, image or network setting, which stay the user's.
    for (const auto& m : kMemorySizes)
        if (instance == m.first) return {{"size", dec(m.second)}};
    if (instance == "uart0" || instance == "uart1") return {{"revision", "r1p5"}};
    if (instance == "irx290")
        return {{"NUM_SPIS", "224"},
                {"NUM_CPUS", "1"},
                {"interface0.cluster_id", "0"},
                {"interface0.core_id", "0"},
                {"interface0.inout_port_number_to_use", "0"}};
    // The ten reference dividers share one multiplier: with refClk 50000000 each gets mul
    // "50000000". RTC_CLK follows its own parameter instead, and the remaining dividers use the
    // constant table.
    for (const char* r : kReferenceClocks)
        if (instance == r) return {{"mul", dec(refClk)}};
    if (instance == "RTC_CLK") return {{"mul", dec(rtcClk)}};
    for (const auto& c : kConstantClocks)
        if (instance == c.first) return {{"mul", dec(c.second)}};
    // A child not named above gets no fixed values.
    return {};
}

mfw::ComponentBase* Component__K4TLM_Quorvel_Board::child(const std::string& instance) const {
    return compositions::childByInstance(childComponents(), kType, instance);
}

// ---- behaviours -----------------------------------------------------------------------------

void Component__K4TLM_Quorvel_Board::bindOwnBehaviours() {
    // Binding happens before wiring, so a signal that arrives through a new connection already
    // finds its handler.
    nPBRESET.setValue.bindFunction([this](mfw::Signal::State s) { onPushButtonReset(s); });
    UART0_DSR.setValue.bindFunction([this](mfw::Signal::State s) { onUartDsr(s); });
    IOFPGA_nRST.setValue.bindFunction([this](mfw::Signal::State s) { onIofpgaReset(s); });
    nPBON.setValue.bindFunction([this](mfw::Signal::State s) { onPushButtonPowerOn(s); });
    for (unsigned i = 0; i < 2; ++i) {
        // The index is captured by value; a reference to the loop variable would dangle once the
        // loop ends.
        irqCpu0In_[i].setValue.bindFunction([this, i](mfw::Signal::State s) { irqCpu0Input(i, s); });
        cardPresenceIn_[i].setValue.bindFunction([this, i](mfw::Signal::State s) { cardPresenceInput(i, s); });
    }
    // Answers a peer that asks for the level, while cardPresenceInput pushes changes. Both use the
    // same stored state, so they agree.
    cardPresenceOut_.getValue.bindFunction([this]() { return cardPresence_.level(); });
}

// Pressing the button (Set) resets the children at level 0 before the output changes. Releasing it
// only passes the level on.
void Component__K4TLM_Quorvel_Board::onPushButtonReset(mfw::Signal::State state) {
    if (state == mfw::Signal::Set) forwardResetToChildren(0);
    drive(nPBRESET_out, state);
}

// The source's new state is stored before the level is computed, so the output reflects this
// change together with the last state of the other source. The source must be 0 or 1, as bound
// above.
void Component__K4TLM_Quorvel_Board::irqCpu0Input(unsigned source, mfw::Signal::State state) {
    irqCpu0_.set[source] = state == mfw::Signal::Set;
    drive(nIRQCPU0, irqCpu0_.level());
}

void Component__K4TLM_Quorvel_Board::cardPresenceInput(unsigned source, mfw::Signal::State state) {
    cardPresence_.set[source] = state == mfw::Signal::Set;
    // The port may be unwired, so it is tested before the call. The state is stored either way,
    // and a later getValue still reports it.
    if (!cardPresenceOut_.setValue.isUnbound()) cardPresenceOut_.setValue.invokeA(cardPresence_.level());
}

// ---- ports ----------------------------------------------------------------------------------

void Component__K4TLM_Quorvel_Board::publishPorts() {
    // The ports are split into two tables so that the irqs elements are published between
    // clock_50Hz and scc_intr. The array index is published with each element, and the names are
    // the ones that connections use, so renaming one breaks its wiring.
    const std::pair<const char*, mfw::Port*> head[] = {
        {"pvbus_s", &pvbus_s},         {"nPBRESET_out", &nPBRESET_out}, {"nPBRESET", &nPBRESET},
        {"UART0_DSR_out", &UART0_DSR_out}, {"UART0_DSR", &UART0_DSR},   {"CB_CFGnRST", &CB_CFGnRST},
        {"IOFPGA_nPOR", &IOFPGA_nPOR}, {"IOFPGA_nRST_out", &IOFPGA_nRST_out}, {"IOFPGA_nRST", &IOFPGA_nRST},
        {"nPBON_out", &nPBON_out},     {"nPBON", &nPBON},               {"SOC_nPOR", &SOC_nPOR},
        {"SOC_nSRST", &SOC_nSRST},     {"nTRST", &nTRST},               {"CFG_nRST", &CFG_nRST},
        {"master_clk", &master_clk},   {"cpu0_refclk", &cpu0_refclk},   {"cpu1_refclk", &cpu1_refclk},
        {"clus_refclk", &clus_refclk}, {"tmk_refclk", &tmk_refclk},     {"int_refclk", &int_refclk},
        {"sys_refclk", &sys_refclk},   {"gpu_refclk", &gpu_refclk},     {"dpu_refclk", &dpu_refclk},
        {"pxl_refclk", &pxl_refclk},   {"refclk", &refclk},             {"s32kclk", &s32kclk},
        {"clock_50Hz", &clock_50Hz}};
    for (const auto& p : head) publishPort(p.first, p.second);
    for (unsigned i = 0; i < kIrqs; ++i) publishPortArrayElement("irqs", &irqs[i], i);
    const std::pair<const char*, mfw::Port*> tail[] = {
        {"scc_intr", &scc_intr},       {"MSCP_SS_RSTREQ", &MSCP_SS_RSTREQ}, {"nIRQCPU0", &nIRQCPU0},
        {"nIRQCPU1", &nIRQCPU1},       {"nIRQCPU2", &nIRQCPU2},             {"AP_EXTAUXINT", &AP_EXTAUXINT},
        {"trlcd_display", &trlcd_display}, {"reset_in", &reset_in},         {"watchdog_reset_out", &watchdog_reset_out},
        {"keyboard", &keyboard},       {"mouse", &mouse},                   {"virtio_m", &virtio_m},
        {"pcc_uart_mcp", &pcc_uart_mcp}, {"pcc_uart_scp", &pcc_uart_scp},   {"pcc_uart_ap", &pcc_uart_ap}};
    for (const auto& p : tail) publishPort(p.first, p.second);
}

// Resolves a port name for the wiring. Published ports come first; the inputs and output of the
// two merging points are not published, so they are reached by the fixed names here. An unknown
// name gives null.
mfw::Port* Component__K4TLM_Quorvel_Board::ownPort(const std::string& name) {
    if (mfw::Port* p = lookupPort(name)) return p;
    if (name == "nIRQCPU0_or[0]") return &irqCpu0In_[0];
    if (name == "nIRQCPU0_or[1]") return &irqCpu0In_[1];
    if (name == "mmc_presence_or[0]") return &cardPresenceIn_[0];
    if (name == "mmc_presence_or[1]") return &cardPresenceIn_[1];
    if (name == "mmc_presence") return &cardPresenceOut_;
    return nullptr;
}

} // namespace Quorvel_Top_NMS

// Defines the factory class that the function below instantiates; its name is the first argument
// followed by _ComponentFactoryClass.
GEN_NAMED_FACTORY_CLASS(K4TLM_Quorvel_Board, Quorvel_Top_NMS::Component__K4TLM_Quorvel_Board);

// Registered by the platform's factory table at model rank (it replaces the placeholder).

mfw::ComponentFactory* new_K4TLM_Quorvel_Board_ComponentFactoryClass() {
    return new K4TLM_Quorvel_Board_ComponentFactoryClass();
}
