// Factories of the platform tree by type name: the compositions, over the framework's own
// components and the placeholders of every described type.
#include <mutex>

#include "ahci_sata_endpoint.h"
#include "base_platform_pci_sbsa.h"
#include "exerciser_endpoint.h"
#include "gen/factory_registry.h"
#include "k4tlm_quorvel_board.h"
#include "k4tlm_quorvel_css.h"
#include "k4tlm_quorvel_scp.h"
#include "k4tlm_quorvel_soc.h"
#include "pcie_host_bridge_function.h"
#include "quorvel_top_factory.h"
#include "smmuv3_test_engine_pci.h"
#include "smmuv3_for_pcie.h"
#include "wyq_204_mcp.h"

namespace Quorvel_Top_NMS {

namespace {

// Fills the registry by type name, handing over the address of each maker function and calling
// none of them here. That matters for Quorvel_Top, whose maker calls registerPlatformFactories:
// running it from here would enter the same call_once again and deadlock.
void registerCompositions() {
    gen::registerFrameworkFactories();
    // The string has to match the type name the component itself uses, as "Quorvel_Top" does with
    // kType in its own source. Model rank is what lets an entry take the place of a placeholder
    // registered for the same type.
    gen::registerComponentFactory("Quorvel_Top", &new_Quorvel_Top_ComponentFactoryClass, gen::kModelRank);
    gen::registerComponentFactory("K4TLM_Quorvel_CSS", &new_K4TLM_Quorvel_CSS_ComponentFactoryClass, gen::kModelRank);
    gen::registerComponentFactory("K4TLM_Quorvel_SCP", &new_K4TLM_Quorvel_SCP_ComponentFactoryClass, gen::kModelRank);
    gen::registerComponentFactory("K4TLM_Quorvel_Board", &new_K4TLM_Quorvel_Board_ComponentFactoryClass,
                                  gen::kModelRank);
    gen::registerComponentFactory("K4TLM_Quorvel_SoC", &new_K4TLM_Quorvel_SoC_ComponentFactoryClass, gen::kModelRank);
    gen::registerComponentFactory("BasePlatformPCISBSA", &new_BasePlatformPCISBSA_ComponentFactoryClass,
                                  gen::kModelRank);
    gen::registerComponentFactory("SMMUv3_FOR_PCIE", &new_SMMUv3_FOR_PCIE_ComponentFactoryClass, gen::kModelRank);
    gen::registerComponentFactory("ExerciserEndpoint", &makeExerciser_PCI_Factory, gen::kModelRank);
    gen::registerComponentFactory("AHCISATAEndpoint", &makeAHCI_PCI_Factory, gen::kModelRank);
    gen::registerComponentFactory("SMMUv3TestEnginePCI", &makeSMMUv3TestEngine_PCI_Factory,
                                  gen::kModelRank);
    gen::registerComponentFactory("PCIeHostBridgeFunction", &makeHostBridge_PCI_Factory,
                                  gen::kModelRank);
    gen::registerComponentFactory("WYQ_204_MCP", &new_WYQ_204_MCP_ComponentFactoryClass, gen::kModelRank);
}

} // namespace

void registerPlatformFactories() {
    // Later calls return without registering again, and a thread arriving during the first call
    // waits until the registry is filled. If registration throws, the flag stays unset and the
    // next call tries again.
    static std::once_flag once;
    std::call_once(once, registerCompositions);
}

} // namespace Quorvel_Top_NMS
