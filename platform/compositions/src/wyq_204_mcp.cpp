#include "wyq_204_mcp.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "composition_steps.h"
#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {

const char* const kType = "WYQ_204_MCP";

// Own parameter ids as the type's description declares them.
constexpr uint32_t kDiagnosticsId = 0x10000000;
constexpr uint32_t kDtcRamSizeId = 0x10000063;
constexpr uint32_t kItcRamSizeId = 0x10000064;
constexpr uint32_t kRomSizeId = 0x10000065;

std::string dec(uint64_t v) { return std::to_string(v); }

gen::ShellProperties mcpProperties() {
    gen::ShellProperties p;
    p.componentName = kType;
    p.version = "1.0";
    return p;
}

// The child input a behaviour drives itself; a missing one is a build fault of the child.
mfw::Port& childInput(mfw::ComponentBase* child, const char* instance, const char* port) {
    mfw::Port* p = child ? child->lookupPort(port) : nullptr;
    if (!p) throw std::runtime_error(std::string(kType) + ": child '" + instance + "' has no port '" + port + "'");
    return *p;
}

} // namespace

Component__WYQ_204_MCP::Component__WYQ_204_MCP(const char* name, mfw::SimulationContext* context,
                                               const mfw::Params& params)
    : gen::ComponentShell(kType, name, context, params, mcpProperties()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    readOwnParameters();
    romBytes_ = romKiB_ * 1024;
    itcBytes_ = itcKiB_ * 1024;
    dtcBytes_ = dtcKiB_ * 1024;
    // The core library is loaded first: a core that cannot be made leaves no child built.
    compositions::obtainFactoryFirst(kType, "qevtrevikm7ct");
    compositions::createChildren(*this, kType,
                                 [this](const std::string& instance) { return fixedValuesFor(instance); });
    finishControl();
    bindOwnBehaviours();
    publishPorts();
    // A port a child lacks is reported by the child's own lookup; the run goes on without it.
    connections_ = compositions::wire(
        *this, kType, [this](const std::string& n) { return ownPort(n); }, tmpAddressMapControl_,
        compositions::MissingPorts::ChildReports);
    connectDirectInputs();
    markExtendedFeaturesPseudo();
    reapplyParameters();
}

Component__WYQ_204_MCP::~Component__WYQ_204_MCP() = default;

void Component__WYQ_204_MCP::readOwnParameters() {
    diagnostics_ = intParameter("diagnostics");
    romKiB_ = uintParameter("mcp_rom_size");
    itcKiB_ = uintParameter("mcp_itc_ram_size");
    dtcKiB_ = uintParameter("mcp_dtc_ram_size");
}

void Component__WYQ_204_MCP::parameterWritten(uint32_t id) {
    if (id != kDiagnosticsId && id != kRomSizeId && id != kItcRamSizeId && id != kDtcRamSizeId) return;
    readOwnParameters();
    // Routes the old limits decided must not outlive them.
    if (id != kDiagnosticsId) sizeDecisions_.revokeAll();
}

std::vector<std::pair<std::string, std::string>> Component__WYQ_204_MCP::fixedValuesFor(const std::string& instance) const {
    if (instance == "mcp_pik") return {{"pik_version", "1"}};
    if (instance == "mcp_addr_tran") return {{"base_addr", dec(0x2B000000)}, {"block_size", dec(0x100000)}};
    if (instance == "ROM") return {{"trapwrite", "1"}, {"size", dec(romBytes_)}};
    if (instance == "ITCRAM") return {{"size", dec(itcBytes_)}};
    if (instance == "DTCRAM") return {{"size", dec(dtcBytes_)}};
    if (instance == "AP2MCP_SEC_RAM" || instance == "AP2MCP_NONSEC_RAM") return {{"size", dec(0x200)}};
    if (instance == "SCP2MCP_SEC_RAM" || instance == "SCP2MCP_NONSEC_RAM") return {{"size", dec(0x10000)}};
    if (instance == "qevtrevikm7ct")
        return {{"NUM_IRQ", "240"},      {"vfp-present", "0"}, {"dcache-size", "0"}, {"icache-size", "0"},
                {"NUM_MPU_REGION", "8"}, {"LVL_WIDTH", "3"},   {"DBGLVL", "1"},      {"itcm_enable", "0"},
                {"itcm_size", "0"},      {"dtcm_enable", "0"}, {"dtcm_size", "0"},   {"WIC", "0"}};
    if (instance == "clockWatcher") return {{"diagnostics", boolParameter("monitor_clocks") ? "1" : "0"}};
    if (instance == "reserved_Mem")
        return {{"warning", "MCP: Access to reserved memory region"},
                {"abort_on_reads", "1"},
                {"abort_on_writes", "1"},
                {"warn_on_reads", "1"},
                {"warn_on_writes", "1"}};
    if (instance == "ku101_uart0_mcp" || instance == "ku101_uart1_mcp") return {{"revision", "r1p5"}};
    if (instance == "clock24MHz") return {{"mul", dec(24000000)}};
    return {};
}

mfw::ComponentBase* Component__WYQ_204_MCP::child(const std::string& instance) const {
    return compositions::childByInstance(childComponents(), kType, instance);
}

mfw::Port* Component__WYQ_204_MCP::ownPort(const std::string& name) {
    if (mfw::Port* p = lookupPort(name)) return p;
    const std::pair<const char*, mfw::Port*> internal[] = {
        {"directreset", &directreset_},
        {"core_poreset", &core_poreset_},
        {"core_sysreset", &core_sysreset_},
        {"addr_tran_pvbus_lo", &addr_tran_pvbus_lo_},
        {"addr_tran_pvbus_hi", &addr_tran_pvbus_hi_},
        {"secure_filter_control", &secureFilterControl_},
        {"itcram_busmapper_control", &itcramMapperControl_},
        {"dtcram_busmapper_control", &dtcramMapperControl_},
        {"rom_busmapper_control", &romMapperControl_},
    };
    for (const auto& p : internal)
        if (name == p.first) return p.second;
    return nullptr;
}

// The timer's and the watchdog's reset inputs and the clock control's selection are driven by
// the behaviours themselves rather than by a connection row.
void Component__WYQ_204_MCP::connectDirectInputs() {
    const std::pair<mfw::Port*, std::pair<const char*, const char*>> inputs[] = {
        {&timerReset_, {"GenericTimerRef", "timer_reset"}},
        {&watchdogReset_, {"plovk_watchdog", "reset_in"}},
        {&clockSelect_, {"mcpClkCtrl", "clkSel"}},
    };
    for (const auto& in : inputs) {
        mfw::ComponentBase* c = child(in.second.first);
        if (c && gen::isPlaceholder(c)) continue; // no model yet: counted with the placeholders' rows
        in.first->connectTo(childInput(c, in.second.first, in.second.second));
    }
    // What poreset drives, in order.
    for (Signal_93* s : {&refclkcntreset, &timerReset_, &watchdogReset_, &mhu_reset, &gic_reset})
        resets_.addTarget([s](mfw::Signal::State l) { s->setValue.invokeA(l); });
}

// ---- behaviours -----------------------------------------------------------------------------

void Component__WYQ_204_MCP::bindOwnBehaviours() {
    directreset_.setValue.bindFunction([this](mfw::Signal::State s) { directReset(s); });
    secureFilterControl_.checkPermission.bindFunction(
        [this](const pv::TransactionAttributes* a, unsigned long pageBase, bool isRead, pv::RemapRequest&, bool& flag) {
            return checkPermission(a, pageBase, isRead, flag);
        });
    secureFilterControl_.isEnabled.bindFunction([]() { return true; });
    itcramMapperControl_.remap.bindFunction(
        [this](pv::RemapRequest& r) { return limitRemap(r, itcKiB_, itcBytes_); });
    dtcramMapperControl_.remap.bindFunction(
        [this](pv::RemapRequest& r) { return limitRemap(r, dtcKiB_, dtcBytes_); });
    romMapperControl_.remap.bindFunction([this](pv::RemapRequest& r) { return limitRemap(r, romKiB_, romBytes_); });
    // Outputs nobody may have joined, and an input that takes no action.
    for (Signal_93* s : {&mhu_reset, &refclkcntreset, &sysresetreq_out, &mcp_watchdog_reset, &gic_reset,
                         &trusted_watchdog_reset, &core_poreset_, &core_sysreset_, &timerReset_, &watchdogReset_})
        s->setValue.bindDefaultImplementation(this, &Component__WYQ_204_MCP::dropSignal);
}

std::string Component__WYQ_204_MCP::instancePath() const {
    const std::string h = getHierarchicalName();
    const std::size_t dot = h.find('.');
    return dot == std::string::npos ? h : h.substr(dot + 1);
}

void Component__WYQ_204_MCP::initCode() {
    if (diagnostics_ > 3) std::cout << getName() << "::init() enter" << std::endl;
    forwardInit();
    if (diagnostics_ > 3) std::cout << getName() << "::init() leave" << std::endl;
}

void Component__WYQ_204_MCP::resetCode(int level) {
    // The level directreset last drove stays: a release of poreset after this reset must still
    // reach the timer, the watchdog, the message-handling units and the reset outputs.
    resets_.controlReset();
    forwardReset(level);
}

void Component__WYQ_204_MCP::directReset(mfw::Signal::State level) {
    resets_.directReset(level, diagnostics_, diagnostics_ != 0 ? instancePath() : std::string());
}

bool Component__WYQ_204_MCP::checkPermission(const pv::TransactionAttributes* attributes, uint64_t pageBase,
                                             bool isRead, bool& flag) {
    return compositions::secureOnlyPermission("MCP_NIC", diagnostics_, attributes, pageBase, isRead, flag);
}

unsigned Component__WYQ_204_MCP::limitRemap(pv::RemapRequest& request, uint64_t kib, uint64_t builtBytes) {
    const uint64_t limit = std::min(kib * 1024, builtBytes);
    const uint64_t page = request.address & ~uint64_t(0xFFF);
    request.addCondition(&sizeDecisions_);
    // A limit inside the page is decided on each access, so the page's first access cannot
    // decide for the rest of it.
    if (limit > page && limit - page < 0x1000) request.doNotCache = true;
    return request.address < limit ? 0u : 0xFFFFFFFFu;
}

// ---- ports ----------------------------------------------------------------------------------

void Component__WYQ_204_MCP::publishPorts() {
    const std::pair<const char*, mfw::Port*> ports[] = {
        {"mhu_reset", &mhu_reset},
        {"cntvalueb", &cntvalueb},
        {"refclk_in", &refclk_in},
        {"sysclk_in", &sysclk_in},
        {"master_clock_in", &master_clock_in},
        {"sys_peri_pvbus_s", &sys_peri_pvbus_s},
        {"pvbus_m_ext", &pvbus_m_ext},
        {"mcp_soc_expansion_pvbus_m", &mcp_soc_expansion_pvbus_m},
        {"scp2mcp_pvbus_s", &scp2mcp_pvbus_s},
        {"AP2MCP_INTR_NS", &AP2MCP_INTR_NS},
        {"AP2MCP_INTR_S", &AP2MCP_INTR_S},
        {"SCP2MCP_INTR_NS", &SCP2MCP_INTR_NS},
        {"SCP2MCP_INTR_S", &SCP2MCP_INTR_S},
        {"refclkcntreset", &refclkcntreset},
        {"sysresetreq_out", &sysresetreq_out},
        {"mcp_watchdog_reset", &mcp_watchdog_reset},
        {"trusted_watchdog_reset", &trusted_watchdog_reset},
        {"gic_reset", &gic_reset},
        {"mcp_ticks", &mcp_ticks},
        {"poreset", &poreset},
        {"scp_ss_reset_in", &scp_ss_reset_in},
        {"scp_ws1_reset_in", &scp_ws1_reset_in},
        {"mcp_ss_reset_out", &mcp_ss_reset_out},
        {"mcp_ss_reg_reset_out", &mcp_ss_reg_reset_out},
        {"pll_lock", &pll_lock},
        {"mcp_freq", &mcp_freq},
    };
    for (const auto& p : ports) publishPort(p.first, p.second);
    const std::pair<const char*, Signal_93*> tmk[] = {
        {"failed_access_irq", tmk_failed_access_irq},
        {"combined_err_oflow_irq", tmk_combined_err_oflow_irq},
        {"combined_ecc_err_irq", tmk_combined_ecc_err_irq},
    };
    for (const auto& group : tmk)
        for (unsigned k = 0; k < 4; ++k)
            publishPort("tmk_" + std::to_string(k) + "_" + group.first, &group.second[k]);
}

} // namespace Quorvel_Top_NMS

GEN_NAMED_FACTORY_CLASS(WYQ_204_MCP, Quorvel_Top_NMS::Component__WYQ_204_MCP);

// Registered by the platform's factory table at model rank (it replaces the placeholder).

mfw::ComponentFactory* new_WYQ_204_MCP_ComponentFactoryClass() {
    return new WYQ_204_MCP_ComponentFactoryClass();
}
