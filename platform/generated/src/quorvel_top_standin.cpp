// STAND-IN for the generated top component and its factory: the factory
// describes the top's five parameters; the component it builds is empty apart
// from its "$control" port, whose behaviours are all left unbound.
#include <cstdint>
#include <limits>

#include "mfw/component.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "quorvel_top_factory.h"
#include "vrtapi/huve_types.h"

namespace Quorvel_Top_NMS {

namespace {

// These constants are the description the factory hands out: its constructor points a single
// record at them, and instantiate() builds the component without consulting them. Each row ends
// with minimum, maximum, default and the default as text, so num_clusters runs from 1 to 2 and
// defaults to 2 and "2"; the two defaults must be changed together.
const vrtapi::HUVEParameterInfo_t kTopParameters[] = {
    {0x10000000u, "diagnostics", vrtapi::HUVE_PARAM_INT, "Diagnostics", 0, 0, 4, 0, "0"},
    {0x10000001u, "num_clusters", vrtapi::HUVE_PARAM_INT, "Number of Clusters", 0, 1, 2, 2, "2"},
    {0x10000002u, "num_cores", vrtapi::HUVE_PARAM_INT, "Number of cores per Cluster", 0, 1, 2, 2, "2"},
    {0x10000003u, "disable_visualisation", vrtapi::HUVE_PARAM_BOOL, "Enable/disable visualisation", 0,
     std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0, "false"},
    {0x10000004u, "displayController", vrtapi::HUVE_PARAM_INT,
     "Display controller source (0=TRLCD, 1=Display Processor)", 0, 0, 1, 0, "0"},
};

// The parameter count is computed from the table, 5 here, so adding a row updates it here and in
// the factory's record.
const vrtapi::HUVETargetInfo_t kTopTargetInfo(0, "Quorvel_Top", "Quorvel_Top", "unreleased",
                                              "Top level component of Quorvel platform model", "System",
                                              sizeof(kTopParameters) / sizeof(kTopParameters[0]), false, 1, "", 0,
                                              "");

// STAND-IN top: only "$control".
class StandinTop : public mfw::ComponentWithPorts {
public:
    explicit StandinTop(const std::string& name) : mfw::ComponentWithPorts(name) {
        // Members are constructed before this body runs, so the address published here is that of
        // a finished port.
        publishPort("$control", &control);
    }

private:
    mfw::MFWControlProtocol control;
};

// STAND-IN factory of "Quorvel_Top".
class Quorvel_Top_ComponentFactoryClass : public mfw::BasicComponentFactory {
public:
    // The empty instance name marks the record as the top itself rather than a child. It holds
    // pointers to the file-level constants, which outlive any factory.
    Quorvel_Top_ComponentFactoryClass() {
        mfw::SubcomponentInfo self;
        self.targetInfo = &kTopTargetInfo;
        self.parameterCount = sizeof(kTopParameters) / sizeof(kTopParameters[0]);
        self.parameterInfos = kTopParameters;
        addSubcomponent(self, "");
    }
    // Requires an object made with new, as new_Quorvel_Top_ComponentFactoryClass() does; the
    // pointer is dead afterwards.
    void release() override { delete this; }
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext*, const mfw::Params&) override {
        // The context and parameter values are ignored, and the new component belongs to the
        // caller.
        return new StandinTop(name);
    }
};

} // namespace

} // namespace Quorvel_Top_NMS

mfw::ComponentFactory* new_Quorvel_Top_ComponentFactoryClass() {
    return new Quorvel_Top_NMS::Quorvel_Top_ComponentFactoryClass();
}
