// The outside library's component types, found by type name through the core factory table.
// The core-type names are registered too, for compositions that name the core type.
#include "gen/factory_registry.h"
#include "mfw/core_factories.h"
#include "outside/core_registrations.h"

namespace {

using namespace mfw::core_factory_table;

const gen::ComponentFactoryRegistration kTrevik("QEVTrevikM7CT", &QEV_Trevik_M7);
const gen::ComponentFactoryRegistration kTrevikCore("QEV_Trevik-M7", &QEV_Trevik_M7);
const gen::ComponentFactoryRegistration kCluster("QEVTobrunx2CT", &QEVTobrunx2CT);
const gen::ComponentFactoryRegistration kDistributor("IRX470", &IRX470);
const gen::ComponentFactoryRegistration kBoardController("IRX_290", &IRX_290);
const gen::ComponentFactoryRegistration kCrossTrigger("v8ECT_Component", &v8ECT_Component);

} // namespace

namespace vp_outside {
std::vector<std::string> registeredCoreTypes() {
    return {"QEVTrevikM7CT", "QEV_Trevik-M7", "QEVTobrunx2CT", "IRX470", "IRX_290", "v8ECT_Component"};
}
} // namespace vp_outside
