// The maker of a PCIe model's factory class and its registration by type name. Use once, in
// the model's .cpp, at global scope.
#pragma once

#include "gen/component_factory.h"
#include "gen/factory_registry.h"

#define PCIE_FACTORY_MAKER(FactoryClass, Type, Maker)                                                  \
    mfw::ComponentFactory* Maker() { return new FactoryClass(); }                                      \
    static ::gen::ComponentFactoryRegistration pcie_factory_registration_##Type(#Type, &Maker)
