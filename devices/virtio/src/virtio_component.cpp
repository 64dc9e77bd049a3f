/*
 * Runs a virtio device as a simulation component, choosing the legacy transport from a parameter
 * at construction. Init, reset and termination each finish their device or transport steps before
 * forwarding the call, and init and termination need device_ to be set by then.
 */
#include "virtio/virtio_component.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "pv/bus_master.h"

namespace mfw_virtio {

// The comparison ignores case, so "Legacy" matches; a missing parameter gives false.
bool legacyTransportRequested(const mfw::Params& params) {
    auto it = params.find("transport");
    if (it == params.end()) return false;
    std::string t = it->second;
    // Taking unsigned char keeps negative char values away from std::tolower, where they would be
    // undefined.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return t == "legacy";
}

VirtioComponent::VirtioComponent(const char* type, const char* name, mfw::SimulationContext* context,
                                 const mfw::Params& params, const gen::ShellProperties& properties,
                                 std::vector<gen::ShellRegister> registers)
    : gen::ComponentShell(type, name, context, params, properties, std::move(registers)),
      legacy_(legacyTransportRequested(params)), targetEndian_(boolParameter("target_endian")) {}

VirtioComponent::~VirtioComponent() {
    // The device first: it may still refer to what it handed over.
    device_.reset();
    ownedObjects.clear();
}

void VirtioComponent::createDmaMaster() {
    master_ = static_cast<pv::BusMaster*>(
        adoptChild("dma_master", new pv::BusMaster(childInstanceName("dma_master"), simulationContext)));
    // The control port is connected before a generator is requested through it.
    masterControl_.connectTo(master_->control);
    generator_ = masterControl_.createRandomContextTransactionGenerator();
}

void VirtioComponent::initCode() {
    device_->init();
    setupTransport();
    forwardInit();
}

void VirtioComponent::resetCode(int level) {
    resetTransport();
    forwardReset(level);
}

void VirtioComponent::terminateCode() {
    device_->terminateDevice();
    terminateTransport();
    forwardTerminate();
}

} // namespace mfw_virtio
