#include "memory_controllers/models.h"

namespace mfw { class ComponentFactory; }

mfw::ComponentFactory* new_QFFilterUnit_ComponentFactoryClass();

namespace memory_controllers_models {

void linkAll() {
    using Creator = mfw::ComponentFactory* (*)();
    static volatile Creator creators[] = {
        &new_QFFilterUnit_ComponentFactoryClass,
    };
    (void)creators;
}

} // namespace memory_controllers_models
