#include "power/control_kits.h"

namespace mfw {
class ComponentFactory;
}

mfw::ComponentFactory* new_PIK_MCP_Fenmoor_ComponentFactoryClass();
mfw::ComponentFactory* new_PIK_SCP_WYQ_204_ComponentFactoryClass();
mfw::ComponentFactory* new_PIK_System_WYQ_204_ComponentFactoryClass();
mfw::ComponentFactory* new_PPUv1_ComponentFactoryClass();
mfw::ComponentFactory* new_PChannelListener_ComponentFactoryClass();
mfw::ComponentFactory* new_PPUv1_Cluster_Wakerequest_Logic_ComponentFactoryClass();
mfw::ComponentFactory* new_Vanda3_PIK_Cluster_ComponentFactoryClass();
mfw::ComponentFactory* new_PowerPolicyUnit_ComponentFactoryClass();
mfw::ComponentFactory* new_Vanda3_PIK_Debug_ComponentFactoryClass();
mfw::ComponentFactory* new_Roamer4_PIK_Display_ComponentFactoryClass();
mfw::ComponentFactory* new_Roamer4_PIK_GPU_ComponentFactoryClass();

namespace power {

// Keeps the blocks' factory registrations in programs that name the types only as text.
void linkModels() {
    // Kept by `used`: clang drops an array nothing reads, volatile or not, and with it the
    // references that link the models.
    __attribute__((used)) static mfw::ComponentFactory* (*volatile const creators[])() = {
        &new_PIK_MCP_Fenmoor_ComponentFactoryClass, &new_PIK_SCP_WYQ_204_ComponentFactoryClass,
        &new_PIK_System_WYQ_204_ComponentFactoryClass, &new_PPUv1_ComponentFactoryClass,
        &new_PChannelListener_ComponentFactoryClass, &new_PPUv1_Cluster_Wakerequest_Logic_ComponentFactoryClass,
        &new_Vanda3_PIK_Cluster_ComponentFactoryClass,
        &new_PowerPolicyUnit_ComponentFactoryClass, &new_Vanda3_PIK_Debug_ComponentFactoryClass,
        &new_Roamer4_PIK_Display_ComponentFactoryClass, &new_Roamer4_PIK_GPU_ComponentFactoryClass};
    (void)creators;
}

} // namespace power
