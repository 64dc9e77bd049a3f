#include "pcie/models.h"

namespace mfw { class ComponentFactory; }

mfw::ComponentFactory* new_PVBus2PCI_2_ComponentFactoryClass();
mfw::ComponentFactory* new_PCIeBridge_ComponentFactoryClass();
mfw::ComponentFactory* new_PCIeEndpoint_ComponentFactoryClass();
mfw::ComponentFactory* new_Exerciser_ComponentFactoryClass();
mfw::ComponentFactory* new_PCIeRootComplex_ComponentFactoryClass();
mfw::ComponentFactory* new_validation_atc_ComponentFactoryClass();

namespace pcie_models {

void linkAll() {
    using Creator = mfw::ComponentFactory* (*)();
    // Kept by `used`: clang drops an array nothing reads, volatile or not, and with it the
    // references that link the models.
    __attribute__((used)) static volatile Creator creators[] = {&new_PVBus2PCI_2_ComponentFactoryClass, &new_PCIeBridge_ComponentFactoryClass,
                                         &new_PCIeEndpoint_ComponentFactoryClass, &new_Exerciser_ComponentFactoryClass,
                                         &new_PCIeRootComplex_ComponentFactoryClass,
                                         &new_validation_atc_ComponentFactoryClass};
    (void)creators;
}

} // namespace pcie_models
