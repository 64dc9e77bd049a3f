/*
 * Builds and wires a subsystem model from child components, publishes its ports from a table and
 * answers the routing questions that the bus fabric asks at run time. Construction reads the
 * parameters, creates the children with values derived from them, binds the behaviours, publishes
 * the ports and wires the connection rows. Later, reset changes go through one shared reset object
 * to a list of followers, while the remap callbacks choose a route for an address from the cached
 * parameters. A parameter write refreshes that cache and then revokes the routes decided with the
 * old values.
 */
#include "k4tlm_quorvel_scp.h"

#include <stdexcept>

#include "composition_steps.h"
#include "gen/component_factory.h"
#include "gen/power_protocols.h"
#include "mfw/factory.h"

namespace Quorvel_Top_NMS {

namespace {

const char* const kType = "K4TLM_Quorvel_SCP";

// Child parameters are passed as text, so numbers become decimal strings here: dec(0x100000) gives
// "1048576".
std::string dec(uint64_t v) { return std::to_string(v); }

// Own parameter ids as the factory declares them.
constexpr uint32_t kNumClustersId = 0x10000001;
constexpr uint32_t kScpDtcRamSizeId = 0x10000060;
constexpr uint32_t kScpItcRamSizeId = 0x10000061;
constexpr uint32_t kScpRomSizeId = 0x10000062;

// The published ports: name, element count (0: a single port), class.
enum class Kind { Signal, Clock, Bus, Counter, Ticks, Value, Value64, ValueState, RateControl, PChannel };
// A count above 0 publishes an array with elements 0 to count - 1, so {"cluster_nl2reset", 2}
// gives elements 0 and 1. A count of 1 would give an array of one element, which is not the plain
// port that 0 gives.
struct PortRow {
    const char* name;
    unsigned count;
    Kind kind;
};
// In publishing order.
const PortRow kPorts[] = {
    // reset link, counter, clocks and buses
    {"mhu_reset", 0, Kind::Signal}, {"cntvalueb", 0, Kind::Counter}, {"master_clock_in", 0, Kind::Clock},
    {"refclk_in", 0, Kind::Clock}, {"sysclk_in", 0, Kind::Clock}, {"clk32k_in", 0, Kind::Clock},
    {"sys_peri_pvbus_s", 0, Kind::Bus}, {"pvbus_m_ext", 0, Kind::Bus}, {"pvbus_m_tmk_apb", 4, Kind::Bus},
    {"pvbus_m_tmk_prof", 4, Kind::Bus}, {"pvbus_m_tmk_mgr", 4, Kind::Bus}, {"pvbus_m_tmk_sensor", 4, Kind::Bus},
    {"scp_soc_expansion_pvbus_m", 0, Kind::Bus}, {"scp2mcp_pvbus_m", 0, Kind::Bus},
    // resets towards the compute subsystem
    {"refclkcntreset", 0, Kind::Signal}, {"sysresetreq_out", 0, Kind::Signal},
    {"scp_watchdog_reset", 0, Kind::Signal}, {"trusted_watchdog_reset", 0, Kind::Signal},
    {"gic_reset", 0, Kind::Signal}, {"smmu_reset", 0, Kind::Signal}, {"cluster_nl2reset", 2, Kind::Signal},
    {"c0_cpunporeset", 4, Kind::Signal}, {"c0_cpuncorereset", 4, Kind::Signal}, {"c0_cpundbgreset", 4, Kind::Signal},
    {"c1_cpunporeset", 4, Kind::Signal}, {"c1_cpuncorereset", 4, Kind::Signal}, {"c1_cpundbgreset", 4, Kind::Signal},
    // the clusters' core configuration
    {"cluster_cryptodisable", 2, Kind::Signal}, {"c0_cfgte", 4, Kind::Signal}, {"c0_cfgend", 4, Kind::Signal},
    {"c0_vinithi", 4, Kind::Signal}, {"c0_vx64nvx32", 4, Kind::Signal}, {"c0_vexa64_rvbar", 4, Kind::Value64},
    {"c1_cfgte", 4, Kind::Signal}, {"c1_cfgend", 4, Kind::Signal}, {"c1_vinithi", 4, Kind::Signal},
    {"c1_vx64nvx32", 4, Kind::Signal}, {"c1_vexa64_rvbar", 4, Kind::Value64},
    // interrupts, first group
    {"gen_timers_intr", 48, Kind::Signal}, {"SCP_INTR_H", 12, Kind::Signal}, {"SCP_INTR_S", 12, Kind::Signal},
    {"SCP2MCP_INTR_NS", 0, Kind::Signal}, {"SCP2MCP_INTR_S", 0, Kind::Signal}, {"gic_ecc_fatal", 0, Kind::Signal},
    {"gic_axim_err", 0, Kind::Signal},
    // the clusters' clock controls
    {"CLUSTER_CLKDIV", 2, Kind::RateControl}, {"CLUSTER_CLKSEL", 2, Kind::Value}, {"CLUSTER_CLKEN", 2, Kind::Signal},
    {"CLUSTER0_CORE_CLKDIV", 8, Kind::RateControl}, {"CLUSTER0_CORE_CLKSEL", 8, Kind::Value},
    {"CLUSTER0_CORE_CLKEN", 8, Kind::Signal}, {"CLUSTER1_CORE_CLKDIV", 8, Kind::RateControl},
    {"CLUSTER1_CORE_CLKSEL", 8, Kind::Value}, {"CLUSTER1_CORE_CLKEN", 8, Kind::Signal},
    {"GPU_CLKDIV", 0, Kind::RateControl}, {"GPU_CLKSEL", 0, Kind::Value}, {"GPU_CLKEN", 0, Kind::Signal},
    {"DPU_CLKDIV", 0, Kind::RateControl}, {"DPU_CLKSEL", 0, Kind::Value}, {"DPU_CLKEN", 0, Kind::Signal},
    {"PXL_CLKDIV", 0, Kind::RateControl}, {"PXL_CLKSEL", 0, Kind::Value}, {"PXL_CLKEN", 0, Kind::Signal},
    // watchdog interrupts, P-Channels, wake requests, ticks and reset links
    {"generic_watchdog_WS0_irq", 0, Kind::Signal}, {"generic_watchdog_WS1_irq", 0, Kind::Signal},
    {"trusted_watchdog_WS0_irq", 0, Kind::Signal}, {"trusted_watchdog_WS1_irq", 0, Kind::Signal},
    {"pchannel_cluster0", 0, Kind::PChannel}, {"pchannel_cl0_core", 4, Kind::PChannel},
    {"pchannel_cluster1", 0, Kind::PChannel}, {"pchannel_cl1_core", 4, Kind::PChannel},
    {"c0_wakerequest", 4, Kind::Signal}, {"c1_wakerequest", 4, Kind::Signal}, {"scp_ticks", 0, Kind::Ticks},
    {"poreset", 0, Kind::Signal}, {"mcp_ss_reset_in", 0, Kind::Signal}, {"mcp_ws1_reset_in", 0, Kind::Signal},
    {"scp_ss_reset_out", 0, Kind::Signal}, {"scp_ss_reg_reset_out", 0, Kind::Signal},
    {"set_mcp_secure", 0, Kind::Signal},
    // PLL, power-policy and UART interrupts
    {"pll_lock_irq", 8, Kind::Signal}, {"pll_unlock_irq", 8, Kind::Signal}, {"sys_pll_lock_irq", 0, Kind::Signal},
    {"sys_pll_unlock_irq", 0, Kind::Signal}, {"tmk_pll_lock_irq", 0, Kind::Signal},
    {"tmk_pll_unlock_irq", 0, Kind::Signal}, {"int_pll_lock_irq", 0, Kind::Signal},
    {"int_pll_unlock_irq", 0, Kind::Signal}, {"gpu_pll_lock_irq", 0, Kind::Signal},
    {"gpu_pll_unlock_irq", 0, Kind::Signal}, {"dpu_pll_lock_irq", 0, Kind::Signal},
    {"dpu_pll_unlock_irq", 0, Kind::Signal}, {"pxl_pll_lock_irq", 0, Kind::Signal},
    {"pxl_pll_unlock_irq", 0, Kind::Signal}, {"dpu_ppu_irq", 0, Kind::Signal}, {"gpu_ppu_irq", 0, Kind::Signal},
    {"app_uart_irq", 0, Kind::Signal}, {"app_uart1_irq", 0, Kind::Signal}, {"pll_lock", 17, Kind::Value},
    // memory-controller interrupts
    {"tmk_0_failed_access_irq", 0, Kind::Signal}, {"tmk_1_failed_access_irq", 0, Kind::Signal},
    {"tmk_2_failed_access_irq", 0, Kind::Signal}, {"tmk_3_failed_access_irq", 0, Kind::Signal},
    {"tmk_0_combined_err_oflow_irq", 0, Kind::Signal}, {"tmk_1_combined_err_oflow_irq", 0, Kind::Signal},
    {"tmk_2_combined_err_oflow_irq", 0, Kind::Signal}, {"tmk_3_combined_err_oflow_irq", 0, Kind::Signal},
    {"tmk_0_combined_ecc_err_irq", 0, Kind::Signal}, {"tmk_1_combined_ecc_err_irq", 0, Kind::Signal},
    {"tmk_2_combined_ecc_err_irq", 0, Kind::Signal}, {"tmk_3_combined_ecc_err_irq", 0, Kind::Signal},
    // power-down, frequency and temperature
    {"sys_powerdown", 0, Kind::Signal}, {"scp_freq", 0, Kind::ValueState}, {"clus_tem_freq_changed", 2, Kind::ValueState},
    {"clus_temperature", 2, Kind::ValueState},
};

// Makes the port object for a table row and hands ownership to the caller; publishPorts keeps it
// in published_. A new Kind needs a case here, or its rows would reach publishPort as null
// pointers.
std::unique_ptr<mfw::Port> makePort(Kind kind) {
    switch (kind) {
    case Kind::Signal: return std::make_unique<Signal_93>();
    case Kind::Clock: return std::make_unique<ClockSignal_93>();
    case Kind::Bus: return std::make_unique<PVBus_93>();
    case Kind::Counter: return std::make_unique<CounterInterface_93>();
    case Kind::Ticks: return std::make_unique<InstructionCount_93>();
    case Kind::Value: return std::make_unique<Value_93>();
    case Kind::Value64: return std::make_unique<Value_64_93>();
    case Kind::ValueState: return std::make_unique<ValueState_93>();
    case Kind::RateControl: return std::make_unique<ClockRateControl_93>();
    case Kind::PChannel: return std::make_unique<PChannel_93>();
    }
    return nullptr;
}

// The children whose reset input follows poreset, in driving order after the counters' lines.
const char* const kTimerAndWatchdog[2][2] = {{"GenericTimerRef", "timer_reset"}, {"plovk_watchdog", "reset_in"}};
// Position i is driven by childResetDrivers_[2 + i], as the timer and the watchdog take drivers 0
// and 1; c0_pik at position 2 thus has driver 4. The order here is also the order in which the
// blocks follow poreset, and the loops over the table run to a literal 6.
const char* const kPowerBlocks[6] = {"debug_pik", "system_pik", "c0_pik", "c1_pik", "display_pik", "gpu_pik"};

} // namespace

// The steps depend on each other: fixedValuesFor needs the parameters, bindOwnBehaviours needs the
// children and creates resets_, publishPorts adds its targets to resets_, and the wiring finds the
// published ports by name. With publishPorts ahead of bindOwnBehaviours, resets_ would still be
// empty when it is used.
Component__K4TLM_Quorvel_SCP::Component__K4TLM_Quorvel_SCP(const char* name, mfw::SimulationContext* context,
                                                           const mfw::Params& params)
    : gen::ComponentShell(kType, name, context, params, gen::ShellProperties{kType, "", "", "", "", {}}) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    readOwnParameters();
    // The core library is loaded first: a core that cannot be made leaves no child built.
    compositions::obtainFactoryFirst(kType, "qevtrevikm7ct");
    compositions::createChildren(*this, kType,
                                 [this](const std::string& instance) { return fixedValuesFor(instance); });
    // Records in bytes how large the three memories were built. parameterWritten leaves these
    // values alone, whereas sizeKiB_ follows later writes; memoryLimit compares the two. The
    // widening to 64 bits comes before the multiplication, so the product cannot overflow 32 bits.
    builtBytes_[Itcram] = uint64_t(sizeKiB_[Itcram]) * 1024;
    builtBytes_[Dtcram] = uint64_t(sizeKiB_[Dtcram]) * 1024;
    builtBytes_[Rom] = uint64_t(sizeKiB_[Rom]) * 1024;
    finishControl();
    bindOwnBehaviours();
    publishPorts();
    // The connection rows: clocks, resets and configuration, then the bus fabric, then the
    // interrupt, power and P-Channel lines. Two things in them are deliberate: the expansion
    // window at 0x48000000 is handed on from offset 0 while 0x01000000 on passes absolute, so
    // both reach one address downstream; and the mapper control ports bind from this side, the
    // side that answers. The catch-all ends at 0x100000000 itself: the byte past 0xffffffff is
    // reserved memory, the next one aborts.
    // A port a child lacks is reported by the child's own lookup; the run goes on without it.
    connections_ = compositions::wire(
        *this, kType, [this](const std::string& n) { return ownPort(n); }, tmpAddressMapControl_,
        compositions::MissingPorts::ChildReports);
    markExtendedFeaturesPseudo();
    reapplyParameters();
}

Component__K4TLM_Quorvel_SCP::~Component__K4TLM_Quorvel_SCP() = default;

void Component__K4TLM_Quorvel_SCP::readOwnParameters() {
    monitorClocks_ = boolParameter("monitor_clocks");
    diagnostics_ = intParameter("diagnostics");
    cssVersion_ = static_cast<uint32_t>(intParameter("css_version"));
    numClusters_ = static_cast<uint32_t>(intParameter("num_clusters"));
    numCores_ = static_cast<uint32_t>(intParameter("num_cores"));
    coreCoefficient_ = static_cast<uint32_t>(intParameter("core_coefficient"));
    sizeKiB_[Itcram] = static_cast<uint32_t>(intParameter("scp_itc_ram_size"));
    sizeKiB_[Dtcram] = static_cast<uint32_t>(intParameter("scp_dtc_ram_size"));
    sizeKiB_[Rom] = static_cast<uint32_t>(intParameter("scp_rom_size"));
}

// Refreshes the fields before revoking, so that a route asked for again after the revocation is
// decided with the new value. A write to num_clusters revokes just the cluster routes, a write to
// one memory size just that memory's routes, and a write to diagnostics none.
void Component__K4TLM_Quorvel_SCP::parameterWritten(uint32_t id) {
    readOwnParameters();
    // Routes decided with the old value must be decided again.
    if (id == kNumClustersId) clusterDecisions_.revokeAll();
    if (id == kScpItcRamSizeId) memoryDecisions_[Itcram].revokeAll();
    if (id == kScpDtcRamSizeId) memoryDecisions_[Dtcram].revokeAll();
    if (id == kScpRomSizeId) memoryDecisions_[Rom].revokeAll();
}

// Gives the parameter values a child is created with, chosen by its exact instance name; a name
// without a case gets an empty list. Values taken from fields, such as num_cores, are those at
// creation time, since parameterWritten does not come back here.
std::vector<std::pair<std::string, std::string>>
Component__K4TLM_Quorvel_SCP::fixedValuesFor(const std::string& instance) const {
    const std::string cores = dec(numCores_);
    if (instance == "CS_Counter")
        return {{"non_arch_start_at_default", "1"},
                {"cntcidr0123_C", dec(0x0DF005B1)},
                {"cntpidr0123_C", dec(0x9CB00B00)},
                {"cntpidr4567_C", dec(0x04000000)}};
    if (instance == "proc_n_generic_timer_ref0") return {{"num_timers", "2"}, {"frame_security", "SS"}};
    if (instance == "scp_addr_tran") return {{"base_addr", dec(0x2B000000)}, {"block_size", dec(0x100000)}};
    if (instance == "debug_pik")
        return {{"ppu_revision", "r0p8"},
                {"targetidapp", dec(0x07B30477)},
                {"targetidscp", dec(0x07B40477)},
                {"instanceid", "12"}};
    if (instance == "c0_pik" || instance == "c1_pik")
        return {{"core_func_ret", "2"}, {"cap_clussync", "0"}, {"num_cores", cores}};
    if (instance == "ROM")
        return {{"trapwrite", "1"}, {"size", dec(static_cast<uint32_t>(sizeKiB_[Rom] * 1024u))}};
    // The own size parameters count KiB but the children take bytes: 128 in scp_itc_ram_size
    // becomes "131072".
    if (instance == "ITCRAM") return {{"size", dec(static_cast<uint32_t>(sizeKiB_[Itcram] * 1024u))}};
    if (instance == "DTCRAM") return {{"size", dec(static_cast<uint32_t>(sizeKiB_[Dtcram] * 1024u))}};
    if (instance == "AP2SCP_SEC_RAM" || instance == "AP2SCP_NONSEC_RAM") return {{"size", dec(0xC0000)}};
    if (instance == "qevtrevikm7ct")
        return {{"NUM_IRQ", "240"},   {"vfp-present", "0"}, {"dcache-size", "0"},  {"icache-size", "0"},
                {"NUM_MPU_REGION", "8"}, {"LVL_WIDTH", "3"}, {"DBGLVL", "1"},     {"itcm_enable", "0"},
                {"itcm_size", "0"},   {"dtcm_enable", "0"}, {"dtcm_size", "0"},    {"WIC", "0"}};
    // This child's diagnostics follow the monitor_clocks switch, not the level in diagnostics_.
    if (instance == "clockWatcher") return {{"diagnostics", monitorClocks_ ? "1" : "0"}};
    if (instance == "securitycontrolunit")
        return {{"has_icc", "0"}, {"has_swdhod", "0"}, {"css_version", dec(cssVersion_)}};
    if (instance == "cpu_ppu_OrGate") return {{"num_cores", cores}};
    if (instance == "refcounter")
        return {{"cntcidr0123_C", dec(0x0DF005B1)}, {"cntpidr0123_C", dec(0x9CB00B00)},
                {"cntpidr4567_C", dec(0x04000000)}, {"cntcidr0123_R", dec(0x0DF005B1)},
                {"cntpidr0123_R", dec(0x9DB00B00)}, {"cntpidr4567_R", dec(0x04000000)},
                {"readonly_is_WI", "1"},            {"base_frequency", "0"}};
    if (instance == "ku101_uart_scp") return {{"revision", "r1p5"}};
    if (instance == "clock24MHz") return {{"mul", dec(24000000)}};
    if (instance == "reserved_Mem")
        return {{"warning", "SCP: Access to reserved memory region"},
                {"abort_on_reads", "1"},
                {"abort_on_writes", "1"},
                {"warn_on_reads", "1"},
                {"warn_on_writes", "1"}};
    if (instance == "c0_tem" || instance == "c1_tem")
        return {{"num_cores", cores}, {"core_coefficient", dec(coreCoefficient_)}};
    return {};
}

mfw::ComponentBase* Component__K4TLM_Quorvel_SCP::child(const std::string& instance) const {
    return compositions::childByInstance(childComponents(), kType, instance);
}

// ---- behaviours -----------------------------------------------------------------------------

void Component__K4TLM_Quorvel_SCP::initCode() {
    if (diagnostics_ > 3) std::printf("%s::init() enter\n", shortName.c_str());
    forwardInit();
    if (diagnostics_ > 3) std::printf("%s::init() leave\n", shortName.c_str());
}

void Component__K4TLM_Quorvel_SCP::resetCode(int level) {
    resets_->controlReset();
    forwardReset(level);
}

// Runs when the internal directreset signal is set. The diagnostics level is passed along at each
// call, so a changed level counts from the next call on.
void Component__K4TLM_Quorvel_SCP::directReset(mfw::Signal::State level) {
    resets_->directReset(level, diagnostics_, getInstancePath());
}

bool Component__K4TLM_Quorvel_SCP::checkPermission(const pv::TransactionAttributes* attributes, uint64_t pageBase,
                                                   bool isRead, pv::RemapRequest&, bool& flag) {
    return compositions::secureOnlyPermission("SCP", diagnostics_, attributes, pageBase, isRead, flag);
}

// Picks the cluster for an address and takes off that cluster's offset, so that the outgoing pages
// of both clusters start from 0. Windows are 0x20000 bytes apart: address 0x21234 gives page
// 0x21000, index 1 and outgoing page 0x1000. With num_clusters at 2, address 0x40000 gives index 2
// and is refused.
unsigned Component__K4TLM_Quorvel_SCP::remapClusterPik(pv::RemapRequest& request) {
    // A later write of num_clusters decides again.
    request.addCondition(&clusterDecisions_);
    const uint64_t page = request.address & ~uint64_t(0xFFF);
    const uint32_t index = static_cast<uint32_t>((page >> 17) & 0xFF);
    // The comparison uses the current numClusters_, so with 0 clusters no address gets a route.
    if (index < numClusters_) {
        request.outgoingPage = page - uint64_t(index) * 0x20000;
        return index;
    }
    // The message needs diagnostics level 3 or more; the address is refused at any level.
    if (diagnostics_ > 2)
        message(getInstancePath() +
                    ":Trying to access Cluster_PIK which doesn't fall in the valid number-of-clusters range\n",
                0);
    return 0xFFFFFFFFu;
}

// The cast to 16 bits keeps the offset within a 64 KiB page, so the split repeats in each of them:
// 0x101F0 has offset 0x01F0 and takes route 0, 0x10200 has offset 0x0200 and takes route 1. The
// result depends on the address alone, so no revocation condition is attached.
unsigned Component__K4TLM_Quorvel_SCP::remapMhuRam(pv::RemapRequest& request) {
    const uint16_t offset = static_cast<uint16_t>(request.address);
    // The split lies inside the first 4 KiB page of each 64 KiB page: decided per access there.
    if (offset < 0x1000) request.doNotCache = true;
    return offset > 0x1ff ? 1u : 0u;
}

// Gives the number of bytes that may be reached: the smaller of the current parameter and the
// built size. For a memory built with 64 KiB, a later 32 lowers the limit to 0x8000, while a later
// 128 leaves it at 0x10000.
uint64_t Component__K4TLM_Quorvel_SCP::memoryLimit(Memory memory) const {
    const uint64_t bytes = uint64_t(sizeKiB_[memory]) * 1024;
    // Beyond the memory's own size the offset would wrap onto its start.
    return bytes < builtBytes_[memory] ? bytes : builtBytes_[memory];
}

// Lets an address through on route 0 below the limit and refuses it from the limit on. The
// condition is added whatever the outcome, so refusals can be revoked too, and a size that is
// raised again, up to the built size, opens its addresses anew.
unsigned Component__K4TLM_Quorvel_SCP::remapMemory(Memory memory, pv::RemapRequest& request) {
    request.addCondition(&memoryDecisions_[memory]);
    // A size of 6 KiB gives limit 0x1800, which falls inside page 0x1000: 0x17FC is let through,
    // 0x1800 is refused, and neither answer may be kept for the whole page. Sizes that are
    // multiples of 4 KiB end on a page border and need no such care.
    const uint64_t limit = memoryLimit(memory);
    // A limit inside a page splits that page: decided per access there.
    if ((limit & 0xFFF) != 0 && (request.address & ~uint64_t(0xFFF)) == (limit & ~uint64_t(0xFFF)))
        request.doNotCache = true;
    return request.address < limit ? 0u : 0xFFFFFFFFu;
}

// Connects one of the own drivers to a child's input during construction. A placeholder child is
// skipped; a missing child, a missing port or a refused connection throws, since the input would
// otherwise never follow its driver.
void Component__K4TLM_Quorvel_SCP::driveChildInput(const char* instance, const char* port, Signal_93& driver) {
    mfw::ComponentBase* c = child(instance);
    if (c && gen::isPlaceholder(c)) return; // no model yet: counted with the placeholders' rows
    mfw::Port* p = c ? c->lookupPort(port) : nullptr;
    if (!p || !driver.connectTo(*p))
        throw std::runtime_error(getHierarchicalName() + ": child '" + instance + "' has no input '" + port + "'");
}

void Component__K4TLM_Quorvel_SCP::bindOwnBehaviours() {
    for (Signal_93* s : {&core_poreset_, &core_sysreset_, &cs_counter_reset_})
        s->setValue.bindDefaultImplementation(this, &Component__K4TLM_Quorvel_SCP::dropSignal);
    directreset_.setValue.bindFunction([this](mfw::Signal::State s) { directReset(s); });
    secure_filter_control_.checkPermission.bindFunction(
        [this](const pv::TransactionAttributes* a, unsigned long page, bool isRead, pv::RemapRequest& r, bool& f) {
            return checkPermission(a, page, isRead, r, f);
        });
    secure_filter_control_.isEnabled.bindFunction([]() { return true; });
    cluster_pik_manager_control_.remap.bindFunction([this](pv::RemapRequest& r) { return remapClusterPik(r); });
    mhu_ram_busmapper_control_.remap.bindFunction([](pv::RemapRequest& r) { return remapMhuRam(r); });
    // The loop relies on the enumerators running without a gap from Itcram to Rom. m is captured
    // by value, because the callback is called after the loop variable is gone.
    for (int m = Itcram; m <= Rom; ++m)
        memoryControl_[m].remap.bindFunction(
            [this, m](pv::RemapRequest& r) { return remapMemory(static_cast<Memory>(m), r); });

    // The children's inputs the reset handling drives.
    driveChildInput(kTimerAndWatchdog[0][0], kTimerAndWatchdog[0][1], childResetDrivers_[0]);
    driveChildInput(kTimerAndWatchdog[1][0], kTimerAndWatchdog[1][1], childResetDrivers_[1]);
    // Drivers 2 to 7 belong to the power blocks. publishPorts uses the same offset when it adds
    // the reset targets, so the two loops must stay in step.
    for (unsigned i = 0; i < 6; ++i) driveChildInput(kPowerBlocks[i], "reset_in", childResetDrivers_[2 + i]);
    mfw::ComponentBase* clk = child("scpClkCtrl");
    mfw::Port* clkSel = clk ? clk->lookupPort("clkSel") : nullptr;
    if (!(clk && gen::isPlaceholder(clk)) && (!clkSel || !clockSelect_.connectTo(*clkSel)))
        throw std::runtime_error(getHierarchicalName() + ": child 'scpClkCtrl' has no input 'clkSel'");

    // The callback writes 0 to the child's clkSel through clockSelect_, so the object is made
    // after that connection.
    resets_ = std::make_unique<compositions::ProcessorResets>(core_poreset_, core_sysreset_,
                                                              [this]() { clockSelect_.setValue.invokeC(0); });
}

// ---- ports ----------------------------------------------------------------------------------

void Component__K4TLM_Quorvel_SCP::publishPorts() {
    // publishPort gets a raw pointer while published_ keeps the ownership, so the list must live
    // as long as the ports are in use. Growth of the vector moves the unique_ptr entries but not
    // the port objects, so pointers already published stay valid.
    for (const PortRow& row : kPorts) {
        if (row.count == 0) {
            published_.push_back(makePort(row.kind));
            publishPort(row.name, published_.back().get());
            continue;
        }
        for (unsigned i = 0; i < row.count; ++i) {
            published_.push_back(makePort(row.kind));
            publishPortArrayElement(row.name, published_.back().get(), i);
        }
    }
    // The outputs the reset handling drives take nothing while unwired.
    Signal_93* outs[] = {&ownSignal("refclkcntreset"), &ownSignal("mhu_reset"), &ownSignal("gic_reset"),
                         &ownSignal("smmu_reset")};
    // The lookups above succeed because the loop has already published these names. The position
    // in outs is used again below: 0 refclkcntreset, 1 mhu_reset, 2 gic_reset, 3 smmu_reset.
    for (Signal_93* s : outs) s->setValue.bindDefaultImplementation(this, &Component__K4TLM_Quorvel_SCP::dropSignal);
    // poreset's followers, in driving order.
    resets_->addTarget([s = outs[0]](mfw::Signal::State l) { s->setValue.invokeA(l); });
    // After the two counter lines come the timer, the watchdog, the three remaining outputs and
    // the six power blocks, 13 targets in all. The pointers from outs are copied into the lambdas,
    // as the array itself ends with this function.
    resets_->addTarget([this](mfw::Signal::State l) { cs_counter_reset_.setValue.invokeA(l); });
    resets_->addTarget([this](mfw::Signal::State l) { childResetDrivers_[0].setValue.invokeA(l); });
    resets_->addTarget([this](mfw::Signal::State l) { childResetDrivers_[1].setValue.invokeA(l); });
    resets_->addTarget([s = outs[1]](mfw::Signal::State l) { s->setValue.invokeA(l); });
    resets_->addTarget([s = outs[2]](mfw::Signal::State l) { s->setValue.invokeA(l); });
    resets_->addTarget([s = outs[3]](mfw::Signal::State l) { s->setValue.invokeA(l); });
    for (unsigned i = 0; i < 6; ++i)
        resets_->addTarget([this, i](mfw::Signal::State l) { childResetDrivers_[2 + i].setValue.invokeA(l); });
}

// The cast is unchecked and the lookup result is dereferenced at once, so name must belong to a
// published row of Kind::Signal with count 0. The four names used in publishPorts meet this.
Signal_93& Component__K4TLM_Quorvel_SCP::ownSignal(const char* name) {
    return *static_cast<Signal_93*>(lookupPort(name));
}

// Resolves a name from the connection rows to a port. Published ports are tried first and so win
// over an internal name spelled alike; the second table adds ports that kPorts does not list, such
// as the mapper controls. A name found in neither gives null.
mfw::Port* Component__K4TLM_Quorvel_SCP::ownPort(const std::string& name) {
    if (mfw::Port* p = lookupPort(name)) return p;
    const std::pair<const char*, mfw::Port*> internal[] = {
        {"directreset", &directreset_},
        {"core_poreset", &core_poreset_},
        {"core_sysreset", &core_sysreset_},
        {"addr_tran_pvbus_lo", &addr_tran_pvbus_lo_},
        {"addr_tran_pvbus_hi", &addr_tran_pvbus_hi_},
        {"secure_filter_control", &secure_filter_control_},
        {"cluster_pik_manager_control", &cluster_pik_manager_control_},
        {"mhu_ram_busmapper_control", &mhu_ram_busmapper_control_},
        {"itcram_busmapper_control", &memoryControl_[Itcram]},
        {"dtcram_busmapper_control", &memoryControl_[Dtcram]},
        {"rom_busmapper_control", &memoryControl_[Rom]},
        {"cs_counter_reset", &cs_counter_reset_},
    };
    for (const auto& p : internal)
        if (name == p.first) return p.second;
    return nullptr;
}

} // namespace Quorvel_Top_NMS

GEN_NAMED_FACTORY_CLASS(K4TLM_Quorvel_SCP, Quorvel_Top_NMS::Component__K4TLM_Quorvel_SCP);

// Registered by the platform's factory table at model rank (it replaces the placeholder).

mfw::ComponentFactory* new_K4TLM_Quorvel_SCP_ComponentFactoryClass() {
    // Each call makes a new factory object and leaves its ownership to the caller.
    return new K4TLM_Quorvel_SCP_ComponentFactoryClass();
}
