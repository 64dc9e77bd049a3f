#include "pcie_function_shell.h"

#include "gen/huve_component.h"
#include "pv/huve_trace_stub.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties functionProperties(const char* type) {
    gen::ShellProperties p;
    p.componentName = type;
    return p;
}
} // namespace

PCIeFunctionShell::PCIeFunctionShell(const char* type, const char* name, mfw::SimulationContext* context,
                                     const mfw::Params& params)
    : gen::ComponentShell(type, name, context, params, functionProperties(type)), type_(type) {
    // Its debug view shows trace sources only, no registers.
    omitExtendedFeaturesRegister();
}

std::string PCIeFunctionShell::debugInterfaceName() const {
    const gen::HUVETraits* traits = gen::findHUVETraits(type_);
    return traits && traits->name ? traits->name : getName();
}

std::unique_ptr<mfw::HUVEBase> PCIeFunctionShell::createDebugObject() {
    // The shell keeps the object in its own debug map: the stub has no owner to register with.
    return debugObjectOf<qzs::HUVETraceStub>();
}

void PCIeFunctionShell::buildChildren(
    const std::function<compositions::FixedValues(const std::string& instance)>& fixed) {
    compositions::createChildren(*this, type_, fixed);
}

void PCIeFunctionShell::publishAndWire() {
    finishControl();
    publishPort("aggregate", &aggregate);
    publishPort("reset_in", &reset_in);
    publishPort("clk_in", &clk_in);
    // A port of the wiring step, not of the type: it lives only while the rows are made.
    Builtin__AddressablePortProtocol_93 windows;
    // A port a child lacks is reported by the child's own lookup; the run goes on without it.
    connections_ = compositions::wire(
        *this, type_, [this](const std::string& n) { return lookupPort(n); }, windows,
        compositions::MissingPorts::ChildReports);
}

mfw::ComponentBase* PCIeFunctionShell::child(const std::string& instance) const {
    return compositions::childByInstance(childComponents(), type_, instance);
}

} // namespace Quorvel_Top_NMS
