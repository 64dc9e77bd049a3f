// The top component: its children from its description rows with the values it gives them,
// its connection rows, and its two relays; its factory describes the whole platform tree.
#include "quorvel_top.h"

#include <string>

#include "composition_steps.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "quorvel_top_factory.h"

namespace Quorvel_Top_NMS {

namespace {

const char* const kType = "Quorvel_Top";

// Child values travel as decimal text. The input is 64 bits wide because the PCIe windows need it:
// 0x900000000 becomes "38654705664", which would not fit in 32 bits.
std::string dec(uint64_t v) { return std::to_string(v); }
const char* flag(bool b) { return b ? "1" : "0"; }

// The PCIe add-on's windows on this board, replacing its own defaults.
const std::pair<const char*, uint64_t> kPciValues[] = {
    {"GITS_TRANSLATE64R_OFFSET", 0x10040}, {"ITS0-base", 0x300a0000},  {"enable_device_id_checks", 0},
    {"cfg_start", 0x20000000},             {"cfg_end", 0x2085ffff},    {"mem0_start", 0x60000000},
    {"mem0_end", 0x6fffffff},              {"mem1_start", 0x900000000}, {"mem1_end", 0x28ffffffff}};

} // namespace

// The order of steps matters: children exist before their control ports are used, and the top's
// own port behaviours are bound before the connection rows are made. Parameters are applied again
// at the very end, when the whole tree is in place.
Component__Quorvel_Top::Component__Quorvel_Top(const char* name, mfw::SimulationContext* context,
                                               const mfw::Params& params)
    : gen::ComponentShell(kType, name, context, params,
                          compositions::systemProperties(kType, "Top level component of Quorvel platform model")) {
    clampParameterWrites();
    // Declared before the children are created and read after the rows are made, so its lifetime
    // spans both steps.
    compositions::PlaceholderSummary summary;
    compositions::createChildren(*this, kType, [this](const std::string& instance) { return fixedValuesFor(instance); });
    const std::pair<const char*, Builtin__ControlProtocol_93*> controls[] = {
        {"css", &css_control},         {"soc", &soc_control},         {"board", &board_control},
        {"vis_trlcd", &vis_trlcd_control}, {"vis_dp0", &vis_dp0_control}, {"vis_dp1", &vis_dp1_control},
        {"vis_dashboard", &vis_dashboard_control}, {"pci", &pci_control}, {"pci_logger0", &pci_logger0_control}};
    // Each name in the table is a child instance, paired with the top's control port for it. A new
    // child that needs control from here needs an entry of its own.
    for (const auto& c : controls) useChildControlPort(c.first, *c.second);
    // The control behaviours, then connectChildControlPorts.
    finishControl();
    bindOwnBehaviours();
    makeConnections();
    placeholderSummary_ = summary.line();
    // An empty summary line prints nothing.
    if (!placeholderSummary_.empty()) message(placeholderSummary_, 1);
    reapplyParameters();
}

Component__Quorvel_Top::~Component__Quorvel_Top() = default;

// Called once for an instance name while the children are created, and reads the top's own
// parameters to answer. Names without a branch get an empty list, so such a child receives nothing
// from the top.
std::vector<std::pair<std::string, std::string>>
Component__Quorvel_Top::fixedValuesFor(const std::string& instance) const {
    const bool hideAll = boolParameter("disable_visualisation");
    // Selects which display windows are shown. With disable_visualisation off and
    // displayController 0, vis_trlcd gets "0" and both vis_dp0 and vis_dp1 get "1", so only the
    // first one shows; with displayController 1, or another non-zero value, the flags swap. With
    // disable_visualisation on, all three get "1".
    const bool processorDisplay = intParameter("displayController") != 0;
    // A value the user may set keeps the user's; absent, the child gets the board's.
    auto unlessGiven = [this, &instance](const char* name, const char* value) {
        std::vector<std::pair<std::string, std::string>> out;
        // Looks for the full path in the given parameters, for example "soc.disable_security". If
        // the key is present the result is empty, whatever its value, so the fixed value never
        // overrides the user's; otherwise the result holds one pair.
        if (getParameters().find(instance + "." + name) == getParameters().end()) out.emplace_back(name, value);
        return out;
    };
    if (instance == "css")
        return {{"num_clusters", dec(uintParameter("num_clusters"))},
                {"num_cores", dec(uintParameter("num_cores"))},
                {"hln310_revision", "r3p0"}};
    if (instance == "soc") {
        auto out = std::vector<std::pair<std::string, std::string>>{{"model_version", "1"}};
        for (auto& v : unlessGiven("disable_security", "1")) out.push_back(v);
        return out;
    }
    if (instance == "board") {
        auto out = std::vector<std::pair<std::string, std::string>>{{"platform_name", "Quorvel"}};
        for (auto& v : unlessGiven("ref_clk_frequency", "50000000")) out.push_back(v);
        return out;
    }
    if (instance == "vis_trlcd")
        return {{"disable_visualisation", flag(hideAll || processorDisplay)},
                {"css_spec", "Quorvel TRLCD (Quorvel)"},
                {"display_object", "1"}};
    if (instance == "vis_dp0" || instance == "vis_dp1")
        return {{"disable_visualisation", flag(hideAll || !processorDisplay)},
                {"css_spec", instance == "vis_dp0" ? "Quorvel DP0 (Quorvel)" : "Quorvel DP1 (Quorvel)"},
                {"display_object", "1"}};
    if (instance == "vis_dashboard")
        return {{"disable_visualisation", flag(hideAll)},
                {"css_spec", "Quorvel"},
                {"cluster0_name", "Quorvel"},
                {"cluster1_name", "Quorvel"},
                {"display_poreset_button", "1"},
                {"per_core_clock", "1"},
                {"num_cps", "2"},
                {"scp_name", "SCP: Trevik-M7"},
                {"mcp_name", "MCP: Trevik-M7"},
                {"display_object", "2"}};
    if (instance == "pci") {
        std::vector<std::pair<std::string, std::string>> out;
        // These replace the child's values unconditionally, unlike the ones passed through
        // unlessGiven. As an example, mem0_start 0x60000000 is handed over as "1610612736".
        for (const auto& v : kPciValues) out.emplace_back(v.first, dec(v.second));
        return out;
    }
    return {};
}

mfw::ComponentBase* Component__Quorvel_Top::child(const std::string& instance) const {
    return compositions::childByInstance(childComponents(), kType, instance);
}

void Component__Quorvel_Top::makeConnections() {
    // A port of the wiring step, not of the type: it lives only while the rows are made.
    Builtin__AddressablePortProtocol_93 windows;
    // A port a child lacks is reported by the child's own lookup; the run goes on without it.
    connections_ = compositions::wire(
        *this, kType, [this](const std::string& n) { return ownPort(n); }, windows,
        compositions::MissingPorts::ChildReports);
}

// Makes the top a pass-through for power-on reset and for the two display links. The lambdas hold
// pointers to the top's own ports, so they are valid only as long as the component lives.
void Component__Quorvel_Top::bindOwnBehaviours() {
    poreset_in.setValue.bindFunction([this](mfw::Signal::State s) { onPoresetButton(s); });
    // The displays pass through the top: the compute subsystem's outputs to the two windows.
    for (auto pair : {std::make_pair(&dp0_lcd_in, &dp0_lcd_out), std::make_pair(&dp1_lcd_in, &dp1_lcd_out)}) {
        // Copied out of the loop's pair so that the lambdas can capture the port pointer by value;
        // the pair itself is gone after each turn of the loop.
        LCD_93* in = pair.first;
        LCD_93* out = pair.second;
        // Whether the output is bound is checked on each call, not here, so a window connected
        // later still works. Without a window, lock returns null, and the caller has to cope with
        // having no layout; the other three calls simply do nothing.
        in->lock.bindFunction([out]() -> const ::VisRasterLayout* { return out->lock.isUnbound() ? nullptr : out->lock(); });
        in->unlock.bindFunction([out]() {
            if (!out->unlock.isUnbound()) out->unlock();
        });
        in->update.bindFunction([out](int x, int y, unsigned int w, unsigned int h) {
            if (!out->update.isUnbound()) out->update.invokeA(x, y, w, h);
        });
        in->setPreferredLayout.bindFunction([out](unsigned int w, unsigned int h, unsigned int d) {
            if (!out->setPreferredLayout.isUnbound()) out->setPreferredLayout(w, h, d);
        });
    }
}

// The message depends on the diagnostics parameter, but the relay does not. The text says "Clear"
// for every state other than Set, while the state itself is passed on unchanged.
void Component__Quorvel_Top::onPoresetButton(mfw::Signal::State state) {
    if (intParameter("diagnostics") != 0)
        message(std::string("Power-On Reset button ") + (state == mfw::Signal::Set ? "Set" : "Clear") + "\n", 1);
    if (!poreset_out.setValue.isUnbound()) poreset_out.setValue.invokeA(state);
}

// Resolves port names for the wiring step. Only the reset and display ports are listed, not the
// control ports, so a row naming another port of the top gets null. A port added for use in rows
// must be added here too.
mfw::Port* Component__Quorvel_Top::ownPort(const std::string& name) {
    const std::pair<const char*, mfw::Port*> own[] = {
        {"poreset_out", &poreset_out}, {"poreset_in", &poreset_in}, {"dp0_lcd_out", &dp0_lcd_out},
        {"dp0_lcd_in", &dp0_lcd_in},   {"dp1_lcd_out", &dp1_lcd_out}, {"dp1_lcd_in", &dp1_lcd_in}};
    for (const auto& p : own)
        if (name == p.first) return p.second;
    return nullptr;
}

} // namespace Quorvel_Top_NMS

GEN_NAMED_FACTORY_CLASS(Quorvel_Top, Quorvel_Top_NMS::Component__Quorvel_Top);

mfw::ComponentFactory* new_Quorvel_Top_ComponentFactoryClass() {
    // Registration comes first so that the types of the platform tree can be found by name before
    // a top component is made. It takes effect once, yet each call returns a new factory object.
    Quorvel_Top_NMS::registerPlatformFactories();
    return new Quorvel_Top_ComponentFactoryClass();
}
