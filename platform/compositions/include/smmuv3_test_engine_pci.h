// "SMMUv3TestEnginePCI": the SMMUv3 test engine as a PCIe function, a root-complex integrated
// endpoint. Its child `endpoint` carries the engine's identity (device 0xFF80, class FFh) and three
// 64-bit BARs: the register frames behind BAR 0 (2^(17 + n) bytes, n the engine's
// "log2_number_of_pairs_of_pages", 256 KiB when it is not given), the MSI-X table of 2048 entries
// in BAR 2 and its pending bits in BAR 4, without a legacy interrupt, whatever the creator gives;
// its child `smmuv3testengine` takes the parameters given under "smmuv3testengine." and issues
// its DMA on its first master.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pcie/endpoint.h"
#include "pcie_function_shell.h"

namespace SMMUv3TestEngine {

// The wrapper's debug interface: trace sources only, no registers and no memory.
class smmuv3testengine_pcie_huve_t : public qzs::HUVETraceStub {
public:
    using qzs::HUVETraceStub::HUVETraceStub;
};

class SMMUv3TestEnginePCI : public Quorvel_Top_NMS::PCIeFunctionShell {
public:
    SMMUv3TestEnginePCI(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~SMMUv3TestEnginePCI() override;

    // What the wrapper forces on its endpoint, for the engine's parameters `engine`.
    static std::vector<std::pair<std::string, std::string>> forcedEndpointValues(const mfw::Params& engine);

protected:
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override {
        return debugObjectOf<smmuv3testengine_pcie_huve_t>();
    }
};

} // namespace SMMUv3TestEngine

// A fresh factory of the wrapper; the caller releases it. Its entries are the endpoint's under
// "endpoint" and the device's under its prefix.
mfw::ComponentFactory* makeSMMUv3TestEngine_PCI_Factory();
// The wrapper's parameters by full name with their descriptions, the endpoint's defaults as the
// wrapper gives them; built once, each call a copy.
std::map<std::string, vrtapi::HUVEParameterInfo_t> buildSMMUv3TestEngineEndpointParameterMap();
