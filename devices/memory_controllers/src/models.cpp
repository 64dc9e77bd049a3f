#include "memory_controllers/models.h"

namespace mfw { class ComponentFactory; }

mfw::ComponentFactory* new_QFFilterUnit_ComponentFactoryClass();
mfw::ComponentFactory* new_TMK_Ruva_ComponentFactoryClass();
mfw::ComponentFactory* new_TMK330_ComponentFactoryClass();

namespace memory_controllers_models {

void linkAll() {
    using Creator = mfw::ComponentFactory* (*)();
    // Kept by `used`: clang drops an array nothing reads, volatile or not, and with it the
    // references that link the models.
    __attribute__((used)) static volatile Creator creators[] = {
        &new_QFFilterUnit_ComponentFactoryClass,
        &new_TMK_Ruva_ComponentFactoryClass,
        &new_TMK330_ComponentFactoryClass,
    };
    (void)creators;
}

} // namespace memory_controllers_models
