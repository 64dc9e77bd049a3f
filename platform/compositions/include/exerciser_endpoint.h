// "ExerciserEndpoint": the exerciser as a PCIe function. Its child `endpoint` gives it the
// exerciser's identity (device 0xED01, class EDh) and BARs (4 KiB registers, 16 KiB memory,
// the MSI-X table of 2048 entries in BAR 2 and its pending bits in BAR 4); its child
// `exerciser` gets a memory as large as the BAR its "memory_bar" names.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pcie/endpoint.h"
#include "pcie_function_shell.h"

namespace exerciser_ns {

// The wrapper's debug interface: trace sources only, no registers and no memory.
class exerciser_pcie_huve_t : public qzs::HUVETraceStub {
public:
    using qzs::HUVETraceStub::HUVETraceStub;
};

class ExerciserEndpoint : public Quorvel_Top_NMS::PCIeFunctionShell {
public:
    ExerciserEndpoint(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~ExerciserEndpoint() override;

    // The exerciser's memory follows the size of the BAR it sits behind.
    std::vector<std::pair<std::string, std::string>> fixedValuesFor(const std::string& instance) const;

protected:
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override { return debugObjectOf<exerciser_pcie_huve_t>(); }
};

} // namespace exerciser_ns

// A fresh factory of the wrapper; the caller releases it. Its entries are the endpoint's under
// "endpoint" and the device's under its prefix.
mfw::ComponentFactory* makeExerciser_PCI_Factory();
// The wrapper's parameters by full name with their descriptions, the endpoint's defaults as the
// wrapper gives them; built once, each call a copy.
std::map<std::string, vrtapi::HUVEParameterInfo_t> buildExerciserEndpointParameterMap();
