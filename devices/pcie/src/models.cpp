#include "pcie/models.h"

namespace mfw { class ComponentFactory; }

mfw::ComponentFactory* makePVBus2PCI_Factory();
mfw::ComponentFactory* makePCIeBridge_Factory();
mfw::ComponentFactory* makePCIeEndpoint_Factory();
mfw::ComponentFactory* makeExerciserEndpoint_Factory();
mfw::ComponentFactory* makePCIeRootComplex_Factory();
mfw::ComponentFactory* new_validation_atc_ComponentFactoryClass();

namespace pcie_models {

void linkAll() {
    using Creator = mfw::ComponentFactory* (*)();
    // Kept by `used`: clang drops an array nothing reads, volatile or not, and with it the
    // references that link the models.
    __attribute__((used)) static volatile Creator creators[] = {
        &makePVBus2PCI_Factory,         &makePCIeBridge_Factory,      &makePCIeEndpoint_Factory,
        &makeExerciserEndpoint_Factory, &makePCIeRootComplex_Factory, &new_validation_atc_ComponentFactoryClass};
    (void)creators;
}

} // namespace pcie_models
