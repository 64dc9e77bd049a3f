/*
 * Wraps an address translation cache in a component that a simulation can create by name, with
 * fixed capabilities suited to validation. The constructor builds the cache, registers its trace
 * sources, routes bus traffic through a mapper whose remap requests the cache answers, publishes
 * the ports and then sets and enables the features. The cache calls back into the component to
 * change the PRI header, which appears outside as pulses on two signal ports. The factory at the
 * end creates instances and is registered under the component's name.
 */
#include "atc/validation_atc.h"

#include "gen/component_factory.h"
#include "mfw/analytics.h"
#include "pv/huve_trace_stub.h"

namespace pcie {

namespace {
gen::ShellProperties validationAtcProperties() {
    gen::ShellProperties p;
    p.componentName = "validation_atc";
    p.componentType = "Peripheral";
    p.description = "An ATC for validation.";
    return p;
}
} // namespace

PCIeATC_t::PCIeATC_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("validation_atc", name, context, params, validationAtcProperties()) {
    // Its debug view shows trace sources only, no registers.
    omitExtendedFeaturesRegister();
    const pv::AdaptorOwner owner = adaptorOwner();
    ensureSchedulerInterface();  // else an access that waits for its page request has no thread to sleep on
    atc_ = new_pcie_atc(owner, getSchedulerInterface(), context, uint32_t(intParameter("seed")));
    // The sources are described before the configuration below fires them.
    stub_ = std::make_unique<qzs::HUVETraceStub>(context, "atc", getHierarchicalName(), nullptr);
    atc_->register_trace_sources(stub_->componentTrace());
    mapper_ = static_cast<pv::PVBusMapper*>(
        adoptChild("mapper", new pv::PVBusMapper(childInstanceName("mapper"), context, 1, 1, mfw::Params())));
    finishControl();

    // The mapper asks the cache about an access here, so a page request may put the calling thread
    // to sleep inside this call.
    control_.remap.bindFunction([this](pv::RemapRequest& r) { return atc_->remap_with_fault_report(r); });
    mapper_->control.connectTo(control_);
    mapper_->masterPort(0).connectTo(out_);
    // The cache's own ATS requests leave through the same master port as the mapped traffic.
    atc_->connect_ats_master(out_);

    publishPort("pvbus_s", &mapper_->slavePort(0));
    publishPort("pvbus_m", &out_);
    publishPort("pvbus_id_routed_s", &atc_->get_id_routed_slave_port());
    publishPort("atc", &atcPort_);
    publishPort("identify", &atc_->get_identify_port());
    publishPort("disable_PRI_and_set_RF", &disableRf_);
    publishPort("uprgi", &uprgi_);

    // Capabilities are set first, then reset, then the control writes, so the enables are written
    // after the reset. ATS comes last because PCIe expects the PASID settings to stay unchanged
    // while it is enabled.
    pcie_atc_if& a = *atc_;
    a.set_ats_supported(true);
    a.set_pasid_supported(true);
    a.set_global_invalidate_supported(true);
    // Twenty bits give PASIDs from 0 to 1048575.
    a.set_max_pasid_width(20);
    a.set_privileged_mode_supported(true);
    a.set_execute_permission_supported(true);
    a.set_prg_response_pasid_required(true);
    a.set_pri_capacity(10);
    a.reset();
    a.write_ats_stu(0);
    a.write_pasid_enable(true);
    a.write_execute_permission_enable(true);
    a.write_privileged_mode_enable(true);
    a.write_ats_enable(true);
    a.set_alter_PRI_header_if(this);
    a.set_atc_size(uint32_t(intParameter("atc_size")));
    atcPort_.get_if.bindFunction([this]() { return atc_.get(); });
    reapplyParameters();
}

// The cache goes before the ports it is bound to; the shell frees the debug object.
PCIeATC_t::~PCIeATC_t() {
    // Unhooked first, so nothing the cache does while it is destroyed reaches this object through
    // that interface.
    if (atc_) atc_->set_alter_PRI_header_if(nullptr);
    atc_.reset();
}

// The first call gives away the stub made in the constructor and leaves stub_ empty. A later call
// builds a new stub and registers the sources with it.
std::unique_ptr<mfw::HUVEBase> PCIeATC_t::createDebugObject() {
    if (stub_) return std::move(stub_);
    auto stub = std::make_unique<qzs::HUVETraceStub>(context(), "atc", getHierarchicalName(), nullptr);
    atc_->register_trace_sources(stub->componentTrace());
    return stub;
}

// Set followed at once by Clear makes a pulse, so a listener has to act on the call and cannot
// sample the level later. An unbound port is skipped.
void PCIeATC_t::disable_PRI_and_set_RF() {
    if (!disableRf_.setValue.isUnbound()) {
        disableRf_.setValue(mfw::Signal::Set);
        disableRf_.setValue(mfw::Signal::Clear);
    }
}

void PCIeATC_t::set_UPRGI() {
    if (!uprgi_.setValue.isUnbound()) {
        uprgi_.setValue(mfw::Signal::Set);
        uprgi_.setValue(mfw::Signal::Clear);
    }
}

} // namespace pcie

namespace pcie {

const vrtapi::HUVETargetInfo_t& PCIeATC_t::Factory::bti() { return *gen::ownRecord("validation_atc")->targetInfo; }

mfw::ComponentBase* PCIeATC_t::Factory::instantiate(const std::string& name, mfw::SimulationContext* context,
                                                    const mfw::Params& params) {
    // The usage record goes to the engine, which publishes "$analytics", before anything of
    // the cache is built.
    if (mfw::ComponentBase* engine = context ? context->getSimulationEngine() : nullptr)
        mfw::sendAnalyticsRecord(engine, "QevIP", "validation_atc");
    return gen::ComponentFactoryClass<PCIeATC_t>::instantiate(name, context, params);
}

} // namespace pcie

mfw::ComponentFactory* new_validation_atc_ComponentFactoryClass() { return new pcie::PCIeATC_t::Factory(); }
// Runs during static initialisation, so the name is registered before main starts.
static ::gen::ComponentFactoryRegistration gen_factory_registration_validation_atc(
    "validation_atc", &new_validation_atc_ComponentFactoryClass);
