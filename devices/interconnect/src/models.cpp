#include "interconnect/models.h"

#include "memory/models.h"
#include "memory_controllers/models.h"


namespace mfw { class ComponentFactory; }

mfw::ComponentFactory* new_PVBusExclusiveSquasher_ComponentFactoryClass();
mfw::ComponentFactory* new_PVBusSecureSquasher_ComponentFactoryClass();
mfw::ComponentFactory* new_Vanda2_AddrTran_ComponentFactoryClass();
mfw::ComponentFactory* new_Vanda2_Privileged_to_Secure_Mapper_ComponentFactoryClass();
mfw::ComponentFactory* new_Vanda2_PowerStateGate_ComponentFactoryClass();
mfw::ComponentFactory* new_OrGate_ComponentFactoryClass();
mfw::ComponentFactory* new_Basal_MemoryElement_TMK_Ruva_ComponentFactoryClass();
mfw::ComponentFactory* new_WYQ_204_MemoryElement_ComponentFactoryClass();
mfw::ComponentFactory* new_MSIRewriter_ComponentFactoryClass();
mfw::ComponentFactory* new_K4TLM_Quorvel_CSS_XBQ250_ComponentFactoryClass();
mfw::ComponentFactory* new_WideOrGate_ComponentFactoryClass();
mfw::ComponentFactory* new_WideOrGate_12x4_ComponentFactoryClass();

namespace interconnect_models {

void linkAll() {
    // The warning memory behind the interconnect's unclaimed addresses.
    memory_models::linkAll();
    // The filter units in front of the channels and the secure slaves, and the channels'
    // capability-tag memory controllers.
    memory_controllers_models::linkAll();
    using Creator = mfw::ComponentFactory* (*)();
    // Kept by `used`: clang drops an array nothing reads, volatile or not, and with it the
    // references that link the models.
    __attribute__((used)) static volatile Creator creators[] = {
        &new_PVBusExclusiveSquasher_ComponentFactoryClass,
        &new_PVBusSecureSquasher_ComponentFactoryClass,
        &new_Vanda2_AddrTran_ComponentFactoryClass,
        &new_Vanda2_Privileged_to_Secure_Mapper_ComponentFactoryClass,
        &new_Vanda2_PowerStateGate_ComponentFactoryClass,
        &new_OrGate_ComponentFactoryClass,
        &new_Basal_MemoryElement_TMK_Ruva_ComponentFactoryClass,
        &new_WYQ_204_MemoryElement_ComponentFactoryClass,
        &new_MSIRewriter_ComponentFactoryClass,
        &new_K4TLM_Quorvel_CSS_XBQ250_ComponentFactoryClass,
        &new_WideOrGate_ComponentFactoryClass,
        &new_WideOrGate_12x4_ComponentFactoryClass,
    };
    (void)creators;
}

} // namespace interconnect_models
