// The top component's factory: its description is the whole platform tree (from the
// component descriptions); the component it builds is the bare top with "$control".
#include <string>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/component.h"
#include "mfw/control_protocol.h"
#include "quorvel_top_factory.h"

namespace Quorvel_Top_NMS {

namespace {

// The top until its composition lands: no children, life-cycle calls left unbound.
class Component__Quorvel_Top : public mfw::ComponentWithPorts {
public:
    Component__Quorvel_Top(const char* name, mfw::SimulationContext*, const mfw::Params&)
        : mfw::ComponentWithPorts(name) {
        publishPort("$control", &control_);
    }

private:
    mfw::MFWControlProtocol control_;
};

} // namespace

} // namespace Quorvel_Top_NMS

mfw::ComponentFactory* new_Quorvel_Top_ComponentFactoryClass() {
    Quorvel_Top_NMS::registerPlatformFactories();
    return new gen::ComponentFactoryClass<Quorvel_Top_NMS::Component__Quorvel_Top>("Quorvel_Top");
}
