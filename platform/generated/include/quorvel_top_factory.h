// Factory of the platform's top component "Quorvel_Top".
//
// STAND-IN: until the generated composition exists, this factory describes the
// top's five parameters and builds an empty top with only its "$control" port.
#pragma once

namespace mfw { class ComponentFactory; }

// A fresh factory; the caller releases it with release().
mfw::ComponentFactory* new_Quorvel_Top_ComponentFactoryClass();
