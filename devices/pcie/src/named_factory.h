// The factory class of a PCIe model under its own name, its maker, and its registration by type
// name. Use once, in the model's .cpp, at global scope.
#pragma once

#include "gen/component_factory.h"
#include "gen/factory_registry.h"

#define PCIE_NAMED_FACTORY(Namespace, FactoryClass, Type, ComponentClass, Maker)                       \
    namespace Namespace {                                                                              \
    class FactoryClass : public ::gen::ComponentFactoryClass<ComponentClass> {                         \
    public:                                                                                            \
        FactoryClass() : ::gen::ComponentFactoryClass<ComponentClass>(#Type) {}                        \
    };                                                                                                 \
    }                                                                                                  \
    mfw::ComponentFactory* Maker() { return new Namespace::FactoryClass(); }                           \
    static ::gen::ComponentFactoryRegistration pcie_factory_registration_##FactoryClass(#Type, &Maker)
