/*
 * Builds the legacy virtio block and 9P devices as simulator components, with one constructor
 * serving the MMIO block, PCI block and 9P kinds. A bus slave carries register accesses from the
 * bus through devicePort_ to the model, and a bus master supplies the generator the model uses for
 * its own transactions. The model and the device refer to each other, so the model is made first
 * and destroyed last. Debugger accesses bypass the slave and go straight to the device. The
 * factories near the end create the components, and static registrations tie them to their type
 * names.
 */
#include "virtio/component.h"

#include "cp/checkpoint.h"
#include "cp/serialization.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/huve_base.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "virtio/block_device.h"
#include "virtio/net.h"
#include "virtioregisters_registers.h"
#include "virtio/modern_mmio.h"
#include "virtio/p9_device.h"

namespace mfw_virtio {

namespace {

// The legacy MMIO register file as debuggers see it (the offsets are the register ids), from
// the generated table; a row whose writes store no bits is read-only.
std::vector<gen::ShellRegister> legacyRegisters() {
    std::vector<gen::ShellRegister> rows;
    for (const regs::Row& r : regs::kRows) {
        rows.push_back({r.name, r.offset, r.width, r.text, r.writeMask == 0 ? 1u : 0u});
        // A row owns a contiguous slice of kFields: firstField 3 with fieldCount 2 adds entries 3
        // and 4, and fieldCount 0 adds none.
        for (uint32_t k = r.firstField; k < uint32_t(r.firstField) + r.fieldCount; ++k)
            // Debuggers may write every field; the device decides what a write does.
            rows.back().fields.push_back({regs::kFields[k].name, regs::kFields[k].lsb, regs::kFields[k].width,
                                          regs::kFields[k].text, 0});
    }
    return rows;
}

gen::ShellProperties propertiesOf(const char* type) {
    gen::ShellProperties p;
    p.componentName = type;
    return p;
}

} // namespace

// The steps depend on each other: the master yields the generator, the generator goes into the
// model, the model into the device, and the device into the debug view made at the end.
LegacyVirtioComponent::LegacyVirtioComponent(const char* type, Kind kind, const char* name,
                                             mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell(type, name, context, params, propertiesOf(type), legacyRegisters()), kind_(kind) {
    // A debugger's write of a read-only register is the device's to refuse, as any write it does not take.
    debugAnswersAccessKinds();
    // The debug view holds the device's registers only.
    omitExtendedFeaturesRegister();
    const bool pci = kind == Kind::BlockPci;
    // Used twice below, to create the slave and to open its access range, so both cover the same
    // bytes.
    const uint64_t window = kind == Kind::P9 ? 4096 : 0x3000;
    const char* slaveName = kind == Kind::P9 ? "mmio_slave" : "register_slave";
    slave_ = static_cast<pv::BusSlave*>(
        adoptChild(slaveName, pv::BusSlave::create(childInstanceName(slaveName), context, window, 3)));
    master_ = static_cast<pv::BusMaster*>(
        adoptChild("virtio_master", new pv::BusMaster(childInstanceName("virtio_master"), context)));
    finishControl();

    // The control port has to be connected before the generator is requested through it, and the
    // model needs that generator at construction.
    masterControl_.connectTo(master_->control);
    generator_ = masterControl_.createRandomContextTransactionGenerator();

    const bool quiet = boolParameter("quiet");
    VirtioModel::Report report;
    // With "quiet" set, the report function stays empty and the model receives it that way. The
    // lambda also swaps the arguments, since message() takes the text first. The parameter is read
    // once here, so changing it later does not affect this choice.
    if (!quiet) report = [this](int severity, const std::string& text) { message(text, severity); };
    const uint32_t attributes = kind == Kind::P9 ? 0 : uint32_t(uintParameter("transaction_attributes"));
    // The 9P kind has no MSI-X lines, so it passes null for both, and its transaction attributes
    // are fixed at 0 without reading the parameter.
    model_ = std::make_unique<VirtioModel>(generator_, &intr_, kind == Kind::P9 ? nullptr : &msix_[0],
                                           kind == Kind::P9 ? nullptr : &msix_[1], report,
                                           boolParameter("secure_accesses"), getHierarchicalName(), pci, attributes);
    // The device keeps a reference to the model, while the model learns of the device only through
    // setDevice() afterwards. A block image that cannot be opened does not stop construction: the
    // device stays, with capacity 0, and answers its requests with an error.
    if (kind == Kind::P9)
        device_ = std::make_unique<P9Device>(stringParameter("root_path"), stringParameter("mount_tag"), *model_);
    else
        device_ = std::make_unique<BlockDevice>(stringParameter("image_path"), *model_, boolParameter("read_only"), pci);
    model_->setDevice(device_.get());

    // A bus access travels from pvbus_ through slave_ and this port to the model. The lambdas look
    // model_ up at each call, so the port must not be used once the destructor has reset it.
    devicePort_.read.bindFunction([this](pv::ReadTransaction tx) { return model_->busRead(tx); });
    devicePort_.write.bindFunction([this](pv::WriteTransaction tx) { return model_->busWrite(tx); });
    // Debuggers reach the registers through the debug registers, not through the window.
    devicePort_.debugRead.bindFunction([](pv::ReadTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });
    devicePort_.debugWrite.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });
    // Bound for every kind, but the port is published for the block kinds only.
    info_.setValue.bindFunction([this](unsigned long v) { model_->infoValueChanged(v); });

    shell_ = std::make_unique<DeviceComponentOniv>(*device_);
    // These messages do not depend on "quiet", unlike the model's reports.
    shell_->connect("component." + getHierarchicalName(), context,
                    [this](const std::string& why) { message(why + "\n", 0); });

    publishPort("pvbus", &pvbus_);
    if (kind == Kind::P9) {
        publishPort("virtio_m", &master_->pvbus_m);
        publishPort("intr", &intr_);
    } else {
        publishPort("intr", &intr_);
        publishPortArrayElement("msixintr", &msix_[0], 0);
        publishPortArrayElement("msixintr", &msix_[1], 1);
        publishPort("virtio_m", &master_->pvbus_m);
        publishPort("info_s", &info_);
    }
    pvbus_.connectTo(slave_->pvbus_s);
    slave_->device.connectTo(devicePort_);
    // Opens the whole window from offset 0 for reads and writes, with device rather than normal
    // memory semantics.
    slave_->setAccess(0, window, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    reapplyParameters();
    // The debug view and its trace sources exist from construction on: a plugin may list them
    // before the run starts.
    createDebugObjectNow();
    // The sources attach to the debug view's trace, so this has to follow its creation; without a
    // view the model gets null. The 9P kind makes no trace sources.
    if (kind != Kind::P9) model_->createTraceSources(debugObject() ? &debugObject()->componentTrace() : nullptr);
}

LegacyVirtioComponent::~LegacyVirtioComponent() {
    // The debug-server instance leaves before the device it shows.
    shell_.reset();
    // The device goes before the model because it holds a reference to it, which its destructor
    // may still need.
    device_.reset();
    model_.reset();
}

// Needs device_ to exist already. A further override in a derived class would not be reached from
// the base constructor, because virtual calls there stop at this class.
std::unique_ptr<mfw::HUVEBase> LegacyVirtioComponent::createDebugObject() {
    auto huve = std::make_unique<DeviceComponentHUVE>(this, simulationContext, *device_, typeName(), "0.11.34");
    huve->describeRegisters();
    return huve;
}

void LegacyVirtioComponent::initCode() { forwardInit(); }

void LegacyVirtioComponent::terminateCode() { forwardTerminate(); }

// Drops the device's success flag: v starts at 0, so a refused read that leaves it untouched
// returns 0. registerReadChecked() keeps the flag.
uint32_t LegacyVirtioComponent::registerRead(uint32_t address) {
    uint32_t v = 0;
    device_->readRegister(address, v, true);
    return v;
}

void LegacyVirtioComponent::registerWrite(uint32_t address, uint32_t value) {
    // A debugger's write has the bus write's effects (QueueNotify serves the queue).
    device_->writeRegister(address, value, true);
}

bool LegacyVirtioComponent::registerReadChecked(uint32_t address, uint32_t& value) {
    return device_->readRegister(address, value, true);
}

// Returns the device's verdict, which is how a refused write becomes visible to the caller;
// registerWrite() discards it.
bool LegacyVirtioComponent::registerWriteChecked(uint32_t address, uint32_t value) {
    return device_->writeRegister(address, value, true);
}

// A null name writes the device's state straight into the enclosing object, without a wrapper.
// Both tests use the same name, so start and end stay paired.
void LegacyVirtioComponent::serialize(const char* name, cp::SerializationInterface* s) {
    if (name) s->start_object(name);
    device_->serialize(s);
    if (name) s->end_object(name);
}

// One flag picks both the type name and the kind, and the two must agree: the name labels the
// component and its debug view, the kind selects ports and transport.
BlockDeviceComponent::BlockDeviceComponent(const char* instanceName, mfw::SimulationContext* context,
                                           const mfw::Params& parameters, bool pci_transport)
    : LegacyVirtioComponent(pci_transport ? "VirtioPCIBlockDevice" : "VirtioBlockDevice",
                            pci_transport ? Kind::BlockPci : Kind::BlockMmio, instanceName, context, parameters) {}

P9DeviceComponent::P9DeviceComponent(const char* instanceName, mfw::SimulationContext* context,
                                     const mfw::Params& parameters)
    : LegacyVirtioComponent("VirtioP9Device", Kind::P9, instanceName, context, parameters) {}

// The name must match the one BlockDeviceComponent passes for the same flag and the one registered
// at the end.
BlockDeviceComponentFactory::BlockDeviceComponentFactory(bool pci_transport)
    : gen::DescribedFactory(pci_transport ? "VirtioPCIBlockDevice" : "VirtioBlockDevice", nullptr),
      pci_transport(pci_transport) {}

mfw::ComponentBase* BlockDeviceComponentFactory::instantiate(const std::string& instanceName,
                                                             mfw::SimulationContext* context,
                                                             const mfw::Params& parameters) {
    return new BlockDeviceComponent(instanceName.c_str(), context, parameters, pci_transport);
}

P9DeviceComponentFactory::P9DeviceComponentFactory() : gen::DescribedFactory("VirtioP9Device", nullptr) {}

mfw::ComponentBase* P9DeviceComponentFactory::instantiate(const std::string& instanceName,
                                                          mfw::SimulationContext* context,
                                                          const mfw::Params& parameters) {
    return new P9DeviceComponent(instanceName.c_str(), context, parameters);
}

mfw::ComponentFactory* makeBlockDeviceComponentFactory() { return new BlockDeviceComponentFactory(false); }

mfw::ComponentFactory* makePCIBlockDeviceComponentFactory() { return new BlockDeviceComponentFactory(true); }

mfw::ComponentFactory* makeP9DeviceComponentFactory() { return new P9DeviceComponentFactory(); }

// Taking these addresses makes the linker pull in the object files that define the factories, even
// from a static library, and their static registrations come along. The volatile variables stop
// the compiler from dropping the references.
void linkModels() {
    // Keeps the modern devices' registrations in a program that links this library.
    volatile auto keep = &makeEntropyDeviceFactory;
    volatile auto keepNet = &makeVirtioNetFactory;
    (void)keep;
    (void)keepNet;
}

} // namespace mfw_virtio

// Runs during static initialization and passes the maker's address without calling it, so no
// factory is built on this line.
static ::gen::ComponentFactoryRegistration virtioBlockRegistration("VirtioBlockDevice",
                                                                   &mfw_virtio::makeBlockDeviceComponentFactory);
static ::gen::ComponentFactoryRegistration virtioPciBlockRegistration("VirtioPCIBlockDevice",
                                                                      &mfw_virtio::makePCIBlockDeviceComponentFactory);
static ::gen::ComponentFactoryRegistration virtioP9Registration("VirtioP9Device", &mfw_virtio::makeP9DeviceComponentFactory);
