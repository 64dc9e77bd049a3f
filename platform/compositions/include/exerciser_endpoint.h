// "ExerciserEndpoint": the exerciser as a PCIe function. Its child `endpoint` gives it the
// exerciser's identity (device 0xED01, class EDh) and BARs (4 KiB registers, 16 KiB memory,
// the MSI-X table of 2048 entries in BAR 2 and its pending bits in BAR 4); its child
// `exerciser` gets a memory as large as the BAR its "memory_bar" names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pcie_function_shell.h"

namespace Quorvel_Top_NMS {

class Component__ExerciserEndpoint : public PCIeFunctionShell {
public:
    Component__ExerciserEndpoint(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__ExerciserEndpoint() override;

    // The exerciser's memory follows the size of the BAR it sits behind.
    std::vector<std::pair<std::string, std::string>> fixedValuesFor(const std::string& instance) const;
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the exerciser endpoint; the caller releases it.
mfw::ComponentFactory* new_ExerciserEndpoint_ComponentFactoryClass();
