#include "memory_controllers/models.h"

namespace mfw { class ComponentFactory; }

mfw::ComponentFactory* new_QFFilterUnit_ComponentFactoryClass();
mfw::ComponentFactory* new_TMK_Ruva_ComponentFactoryClass();
mfw::ComponentFactory* new_TMK330_ComponentFactoryClass();

namespace memory_controllers_models {

void linkAll() {
    using Creator = mfw::ComponentFactory* (*)();
    static volatile Creator creators[] = {
        &new_QFFilterUnit_ComponentFactoryClass,
        &new_TMK_Ruva_ComponentFactoryClass,
        &new_TMK330_ComponentFactoryClass,
    };
    (void)creators;
}

} // namespace memory_controllers_models
