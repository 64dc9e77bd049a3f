#include "memory/models.h"

namespace mfw { class ComponentFactory; }

mfw::ComponentFactory* new_RAMDevice_ComponentFactoryClass();
mfw::ComponentFactory* new_WarningMemory_ComponentFactoryClass();
mfw::ComponentFactory* new_DummyAPB_ComponentFactoryClass();
mfw::ComponentFactory* new_K4TLM_Quorvel_SysRegs_ComponentFactoryClass();
mfw::ComponentFactory* new_KS210_SysCtrl_ComponentFactoryClass();
mfw::ComponentFactory* new_MMC_ComponentFactoryClass();
mfw::ComponentFactory* new_KM118_MCI_ComponentFactoryClass();
mfw::ComponentFactory* new_NorvexFlashJ3_ComponentFactoryClass();
mfw::ComponentFactory* new_CapabilityTagInvalidator_ComponentFactoryClass();
mfw::ComponentFactory* new_Fenmoor_DebugUnit_ComponentFactoryClass();

namespace memory_models {

void linkAll() {
    using Creator = mfw::ComponentFactory* (*)();
    // Kept by `used`: clang drops an array nothing reads, volatile or not, and with it the
    // references that link the models.
    __attribute__((used)) static volatile Creator creators[] = {
        &new_RAMDevice_ComponentFactoryClass,
        &new_WarningMemory_ComponentFactoryClass,
        &new_DummyAPB_ComponentFactoryClass,
        &new_K4TLM_Quorvel_SysRegs_ComponentFactoryClass,
        &new_KS210_SysCtrl_ComponentFactoryClass,
        &new_MMC_ComponentFactoryClass,
        &new_KM118_MCI_ComponentFactoryClass,
        &new_NorvexFlashJ3_ComponentFactoryClass,
        &new_CapabilityTagInvalidator_ComponentFactoryClass,
        &new_Fenmoor_DebugUnit_ComponentFactoryClass,
    };
    (void)creators;
}

} // namespace memory_models
