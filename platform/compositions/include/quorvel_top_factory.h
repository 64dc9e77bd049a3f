// Factory of the platform's top component "Quorvel_Top" and the factories its tree needs.
#pragma once

namespace mfw { class ComponentFactory; }

// A fresh, undescribed factory of "Quorvel_Top"; the caller releases it with release().
// Its first query describes the whole tree (the platform's parameter namespace). The
// component it builds is the bare top with its "$control" port; the top's composition
// builds the children.
mfw::ComponentFactory* new_Quorvel_Top_ComponentFactoryClass();

namespace Quorvel_Top_NMS {

// Registers, once per process, the compositions of the platform tree over the framework
// factories and placeholders of gen::registerFrameworkFactories(); a model registered under
// the same name wins (gen/factory_registry.h).
// new_Quorvel_Top_ComponentFactoryClass() calls it.
void registerPlatformFactories();

} // namespace Quorvel_Top_NMS
