#include "gen/component_factory.h"
#include "mfw/analytics.h"
#include "gen/factory_registry.h"
#include "mfw/huve_base.h"
#include "mfw/huve_interface.h"
#include "mfw/text.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "sata/ahci.h"

namespace ahci_ns {

namespace {
gen::ShellProperties ahciProperties() {
    gen::ShellProperties p;
    p.componentName = "AHCI_SATA";
    return p;
}

// The controller's debug interface: no registers or memory spaces of its own, and each
// controller shown to debuggers under its own instance name.
class ahci_huve_t : public qzs::HUVEInterface {
public:
    ahci_huve_t(const std::string& name, mfw::SimulationContext* context, const std::string& instanceName)
        : qzs::HUVEInterface(name, context) {
        vrtapi::setText(features.targetName, instanceName);
        vrtapi::setText(features.targetVersion, "0.11.34");
    }
};
} // namespace

std::unique_ptr<mfw::HUVEBase> ahci_sata_t::createDebugObject() {
    return std::make_unique<ahci_huve_t>(getName(), context(), instanceName_);
}

std::vector<std::string> splitImagePaths(const std::string& text) {
    std::vector<std::string> list = mfw::splitString(text, ',', true, true);
    if (list.empty()) list.emplace_back();
    if (list.size() > kPorts) list.resize(kPorts);
    return list;
}

ahci_sata_t::ahci_sata_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("AHCI_SATA", name, context, params, ahciProperties(), {}), instanceName_(name ? name : "") {
    omitExtendedFeaturesRegister();
    engine_ = std::make_unique<command_engine_t>(*this);
    registers_ = std::make_unique<ahci_registers_t>(*this);
    slave_ = static_cast<pv::BusSlave*>(
        adoptChild("register_slave", pv::BusSlave::create(childInstanceName("register_slave"), context, 0x2000, 3)));
    master_ = static_cast<pv::BusMaster*>(
        adoptChild("ahci_master", new pv::BusMaster(childInstanceName("ahci_master"), context)));
    finishControl();
    masterControl_.connectTo(master_->control);
    pv::RandomContextTransactionGenerator* g = masterControl_.createRandomContextTransactionGenerator();
    if (!g) error("\nERROR: NULL pointer passed as Tx-generator!");
    engine_->set_transaction_generator(g);

    devicePort_.read.bindFunction([this](pv::ReadTransaction tx) { return registers_->read(tx); });
    devicePort_.debugRead.bindFunction([this](pv::ReadTransaction tx) { return registers_->read(tx); });
    devicePort_.write.bindFunction([this](pv::WriteTransaction tx) { return registers_->write(tx); });
    // A debugger's write must not clear status, start a port or issue commands behind the
    // target's back: it is taken and ignored.
    devicePort_.debugWrite.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });

    publishPort("pvbus", &pvbus_);
    publishPort("ahci_dma_m", &master_->pvbus_m);
    publishPort("client_s", &client_);
    pvbus_.connectTo(slave_->pvbus_s);
    slave_->device.connectTo(devicePort_);
    slave_->setAccess(0, 0x2000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);

    const bool runAsync = boolParameter("run_async");
    const std::vector<std::string> paths = splitImagePaths(stringParameter("image_path"));
    portCount_ = uint32_t(paths.size());
    engine_->create_devices(paths, stringParameter("force_mode"), runAsync);
    reapplyParameters();
    // The debug view and its trace sources exist from construction on: a plugin may list them
    // before the run starts.
    createDebugObjectNow();
    if (debugObject()) trace_.registerWith(debugObject()->componentTrace());
}

ahci_sata_t::~ahci_sata_t() {
    // Each port stops its worker before its completion thread goes.
    engine_.reset();
}

void ahci_sata_t::initCode() {
    forwardInit();
}

namespace {
struct Component : ahci_sata_t {
    Component(const char* name, mfw::SimulationContext* c, const mfw::Params& p) : ahci_sata_t(name, c, p) {}
};
class AHCI_SATA_Factory : public gen::ComponentFactoryClass<Component> {
public:
    AHCI_SATA_Factory() : gen::ComponentFactoryClass<Component>("AHCI_SATA") {}
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        // The usage record goes to the engine's in-process analytics port only.
        if (mfw::ComponentBase* engine = context ? context->getSimulationEngine() : nullptr)
            mfw::sendAnalyticsRecord(engine, "QevIP", "AHCI_SATA");
        return gen::ComponentFactoryClass<Component>::instantiate(name, context, params);
    }
};
mfw::ComponentFactory* makeAHCI_SATA_Factory() { return new AHCI_SATA_Factory(); }
} // namespace

void linkModels() {}

} // namespace ahci_ns

static ::gen::ComponentFactoryRegistration ahciRegistration("AHCI_SATA", &ahci_ns::makeAHCI_SATA_Factory);
