// "SMMUv3TestEnginePCI": the SMMUv3 test engine as a PCIe function, a root-complex integrated
// endpoint. Its child `endpoint` carries the engine's identity (device 0xFF80, class FFh) and three
// 64-bit BARs: the register frames behind BAR 0 (2^(17 + n) bytes, n the engine's
// "log2_number_of_pairs_of_pages", 256 KiB when it is not given), the MSI-X table of 2048 entries
// in BAR 2 and its pending bits in BAR 4, without a legacy interrupt, whatever the creator gives;
// its child `smmuv3testengine` takes the parameters given under "smmuv3testengine." and issues
// its DMA on its first master.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pcie_function_shell.h"

namespace Quorvel_Top_NMS {

class Component__SMMUv3TestEnginePCI : public PCIeFunctionShell {
public:
    Component__SMMUv3TestEnginePCI(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__SMMUv3TestEnginePCI() override;

    // What the wrapper forces on its endpoint, for the engine's parameters `engine`.
    static std::vector<std::pair<std::string, std::string>> forcedEndpointValues(const mfw::Params& engine);
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the test engine's endpoint; the caller releases it.
mfw::ComponentFactory* new_SMMUv3TestEnginePCI_ComponentFactoryClass();
