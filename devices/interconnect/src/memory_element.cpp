/*
 * Builds the memory side of the interconnect from two nested components. The inner one wraps a
 * TMK_Ruva and three DummyAPB children behind one set of ports. The outer one creates an inner
 * element per channel and puts a QFFilterUnit before each of its bus inputs. Each filter asks the
 * outer element for permission, which depends on the channel number and the memory_controllers
 * parameter; changing that parameter revokes the earlier answers.
 */
#include "interconnect/memory_element.h"

#include <string>

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties elementProperties(const char* type, const char* description) {
    gen::ShellProperties p;
    p.componentName = type;
    p.componentType = "System";
    p.description = description;
    return p;
}
const char* boolText(bool b) { return b ? "true" : "false"; }
} // namespace

// ---- one controller --------------------------------------------------------------------------

Component__Basal_MemoryElement_TMK_Ruva::Component__Basal_MemoryElement_TMK_Ruva(const char* name,
                                                                                 mfw::SimulationContext* context,
                                                                                 const mfw::Params& params)
    : gen::ComponentShell("Basal_MemoryElement_TMK_Ruva", name, context, params,
                                     elementProperties("Basal_MemoryElement_TMK_Ruva", "Memory Element with TMK-Ruva")) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::registerDebugDescription);
    // Child parameters travel as text, so the flag is turned back into "true" or "false" for the
    // child.
    const bool passthrough = boolParameter("passthrough_debug_access");
    mfw::ComponentBase* tmk =
        createChildOfType("TMK_Ruva", "tmk", {{"passthrough_debug_access", boolText(passthrough)}});
    mfw::ComponentBase* mgr = createChildOfType("DummyAPB", "tmkMgr", {{"periph_framesize", "4"}, {"periphid_24", "4400000000b00b000df005b1"}});
    mfw::ComponentBase* prof = createChildOfType("DummyAPB", "tmkProf", {{"periph_framesize", "4"}});
    mfw::ComponentBase* sensor = createChildOfType("DummyAPB", "tmkSensor", {{"periph_framesize", "4"}});
    // Called once the children exist and before ports are published and wired; the outer element
    // keeps the same order.
    finishControl();

    // The outer element looks up most of these ports by the names given here, so a renamed port
    // has to be renamed in its findPort calls and in kTmkPorts as well.
    publishPort("combined_err_oflow_irq", &combined_err_oflow_irq);
    publishPort("failed_access_irq", &failed_access_irq);
    publishPort("ecc_cfh_irq", &ecc_cfh_irq);
    publishPort("ecc_fh_irq", &ecc_fh_irq);
    publishPort("memory_channel_pvbus_m", &memory_channel_pvbus_m);
    publishPort("memory_channel_pvbus_s", &memory_channel_pvbus_s);
    publishPort("apb_pvbus_s", &apb_pvbus_s);
    publishPort("mgr_pvbus_s", &mgr_pvbus_s);
    publishPort("prof_pvbus_s", &prof_pvbus_s);
    publishPort("sensor_pvbus_s", &sensor_pvbus_s);

    // Connections run from the requesting side to the receiving side. Incoming buses go from this
    // component's port to the child, while outgoing buses and interrupts go from the child's port
    // to this component's.
    apb_pvbus_s.connectTo(tmk->findPort("apb_pvbus_s"));
    memory_channel_pvbus_s.connectTo(tmk->findPort("filter_pvbus_s"));
    tmk->findPort("filter_pvbus_m").connectTo(memory_channel_pvbus_m);
    tmk->findPort("interrupt_combined_oflow_master").connectTo(combined_err_oflow_irq);
    tmk->findPort("failed_access_interrupt_signal").connectTo(failed_access_irq);
    tmk->findPort("interrupt_cfh_master").connectTo(ecc_cfh_irq);
    tmk->findPort("interrupt_fh_master").connectTo(ecc_fh_irq);
    mgr_pvbus_s.connectTo(mgr->findPort("pvbus_s"));
    prof_pvbus_s.connectTo(prof->findPort("pvbus_s"));
    sensor_pvbus_s.connectTo(sensor->findPort("pvbus_s"));
    // Comes last, when the children are built and the ports connected.
    reapplyParameters();
}

// ---- the memory element ----------------------------------------------------------------------

Component__WYQ_204_MemoryElement::Component__WYQ_204_MemoryElement(const char* name, mfw::SimulationContext* context,
                                                                   const mfw::Params& params)
    : gen::ComponentShell("WYQ_204_MemoryElement", name, context, params,
                                     elementProperties("WYQ_204_MemoryElement", "Memory Element with Config of TMK # Check")) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::registerDebugDescription);
    // The flag passes down two levels: from here to each inner element, and from there to its
    // TMK_Ruva child.
    const bool passthrough = boolParameter("passthrough_debug_access");
    // These arrays serve just the wiring in this constructor. They are indexed by channel, and the
    // filters by kind first and channel second.
    mfw::ComponentBase* tmk[kChannels];
    mfw::ComponentBase* gate[kChannels];
    mfw::ComponentBase* filter[kKinds][kChannels];
    for (unsigned n = 0; n < kChannels; ++n)
        tmk[n] = createChildOfType("Basal_MemoryElement_TMK_Ruva", "tmk" + std::to_string(n),
                                   {{"passthrough_debug_access", boolText(passthrough)}});
    for (unsigned n = 0; n < kChannels; ++n)
        gate[n] = createChildOfType("OrGate", "interruptOrGate" + std::to_string(n));
    // Position in this table is the kind number k. The tables `inputs` and kTmkPorts below use the
    // same order, so a kind must be moved or added in all three together, or a filter would be
    // joined to the wrong port.
    static const char* const kFilterNames[kKinds] = {"mem_chn_filter", "apb_chn_filter", "mgr_chn_filter",
                                                     "prof_chn_filter", "sensor_chn_filter"};
    for (unsigned k = 0; k < kKinds; ++k)
        for (unsigned n = 0; n < kChannels; ++n)
            filter[k][n] = createChildOfType("QFFilterUnit", kFilterNames[k] + std::to_string(n));
    finishControl();

    // Binding gives each control entry its own index, which the callbacks receive as their first
    // argument. isSecureSlave is left unbound, so the filter unit skips its secure-slave shortcut
    // and goes on to checkPermission.
    for (uint32_t i = 0; i < kChannels * kKinds; ++i) {
        mfw::IndexedBinding::bind(filterControl_[i].isEnabled, i, this, &Component__WYQ_204_MemoryElement::filterIsEnabled);
        mfw::IndexedBinding::bind(filterControl_[i].checkPermission, i, this,
                                  &Component__WYQ_204_MemoryElement::filterCheckPermission);
    }

    for (unsigned n = 0; n < kChannels; ++n) publishPortArrayElement("failed_access_irq", &failed_access_irq[n], n);
    for (unsigned n = 0; n < kChannels; ++n)
        publishPortArrayElement("combined_err_oflow_irq", &combined_err_oflow_irq[n], n);
    for (unsigned n = 0; n < kChannels; ++n)
        publishPortArrayElement("combined_ecc_err_irq", &combined_ecc_err_irq[n], n);
    for (unsigned n = 0; n < kChannels; ++n)
        publishPortArrayElement("memory_channel_pvbus_m", &memory_channel_pvbus_m[n], n);
    for (unsigned n = 0; n < kChannels; ++n)
        publishPortArrayElement("memory_channel_pvbus_s", &memory_channel_pvbus_s[n], n);
    for (unsigned n = 0; n < kChannels; ++n) publishPortArrayElement("apb_pvbus_s", &apb_pvbus_s[n], n);
    for (unsigned n = 0; n < kChannels; ++n) publishPortArrayElement("mgr_pvbus_s", &mgr_pvbus_s[n], n);
    for (unsigned n = 0; n < kChannels; ++n) publishPortArrayElement("prof_pvbus_s", &prof_pvbus_s[n], n);
    for (unsigned n = 0; n < kChannels; ++n) publishPortArrayElement("sensor_pvbus_s", &sensor_pvbus_s[n], n);

    for (unsigned n = 0; n < kChannels; ++n) tmk[n]->findPort("memory_channel_pvbus_m").connectTo(memory_channel_pvbus_m[n]);
    for (unsigned n = 0; n < kChannels; ++n) tmk[n]->findPort("failed_access_irq").connectTo(failed_access_irq[n]);
    for (unsigned n = 0; n < kChannels; ++n)
        tmk[n]->findPort("combined_err_oflow_irq").connectTo(combined_err_oflow_irq[n]);
    // Both ECC interrupts of a channel feed one OR gate, whose output becomes that channel's
    // combined_ecc_err_irq. A listener on that line cannot tell which of the two was raised.
    for (unsigned n = 0; n < kChannels; ++n) {
        tmk[n]->findPort("ecc_cfh_irq").connectTo(gate[n]->findPortArrayElement("input", 0));
        tmk[n]->findPort("ecc_fh_irq").connectTo(gate[n]->findPortArrayElement("input", 1));
    }
    for (unsigned n = 0; n < kChannels; ++n) gate[n]->findPort("output").connectTo(combined_ecc_err_irq[n]);
    std::array<PVBus_93, kChannels>* inputs[kKinds] = {&memory_channel_pvbus_s, &apb_pvbus_s, &mgr_pvbus_s,
                                                       &prof_pvbus_s, &sensor_pvbus_s};
    static const char* const kTmkPorts[kKinds] = {"memory_channel_pvbus_s", "apb_pvbus_s", "mgr_pvbus_s",
                                                  "prof_pvbus_s", "sensor_pvbus_s"};
    // Puts filter[k][n] between the outer port and the matching port of inner element n, so a
    // request reaches the inner element through its filter.
    for (unsigned k = 0; k < kKinds; ++k) {
        for (unsigned n = 0; n < kChannels; ++n) (*inputs[k])[n].connectTo(filter[k][n]->findPort("pvbus_s"));
        for (unsigned n = 0; n < kChannels; ++n)
            filter[k][n]->findPort("pvbus_m").connectTo(tmk[n]->findPort(kTmkPorts[k]));
        // Entries are grouped by channel, then by kind. With five kinds, channel 1 and kind 2 use
        // entry 5 * 1 + 2 = 7. checkPermission reverses this by division, so the two formulas have
        // to change together.
        for (unsigned n = 0; n < kChannels; ++n)
            filter[k][n]->findPort("control").connectTo(filterControl_[kKinds * n + k]);
    }
    reapplyParameters();
}

// Being enabled for every index lets requests get as far as the permission check; a false here
// would send them to the OK sink instead.
bool Component__WYQ_204_MemoryElement::filterIsEnabled(uint32_t) { return true; }

bool Component__WYQ_204_MemoryElement::filterCheckPermission(uint32_t index, const pv::TransactionAttributes*,
                                                             unsigned long, bool, pv::RemapRequest& request, bool&) {
    // The abort flag is left as the unit gave it, so a refusal is ignored, not aborted.
    return checkPermission(index, request);
}

// Grants access when the channel behind the filter is among the configured ones. Channels count
// from 0, so channel n needs a count of at least n + 1. With memory_controllers at 2 and five
// kinds, ports 0 to 9 are granted, while port 10 gives n = 2 and is refused because 2 is less than
// 3. A count of 0 refuses every port.
bool Component__WYQ_204_MemoryElement::checkPermission(unsigned port, pv::RemapRequest& request) {
    // Attached before the decision, so that grants and refusals alike depend on group_ and can be
    // revoked together.
    request.addCondition(&group_);
    // The remainder, which is the kind of bus, plays no part: all inputs of a channel are granted
    // or refused alike.
    const uint32_t n = port / kKinds;
    const uint32_t configured = static_cast<uint32_t>(uintParameter("memory_controllers"));
    if (configured >= n + 1) return true;
    message("Memory Element number is configured to be:" + std::to_string(configured) +
                " Access to memory Element:" + std::to_string(n) + " is not permitted!\n\n",
            0);
    return false;
}

// Decisions made under the old count hang on group_, so revoking it keeps them from outliving the
// change. Writes to other parameters leave them in force.
void Component__WYQ_204_MemoryElement::parameterWritten(uint32_t id) {
    if (id == parameter_name_to_id("memory_controllers")) group_.revokeAll();
}

} // namespace Quorvel_Top_NMS

// The first argument is the type string that the outer element passes to createChildOfType, so the
// two must stay equal.
GEN_COMPONENT_FACTORY(Basal_MemoryElement_TMK_Ruva, Quorvel_Top_NMS::Component__Basal_MemoryElement_TMK_Ruva);
GEN_COMPONENT_FACTORY(WYQ_204_MemoryElement, Quorvel_Top_NMS::Component__WYQ_204_MemoryElement);
