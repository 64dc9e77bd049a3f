// Component factories by type name. Compositions find their children's factories here, so a
// model that lands replaces the placeholder of its type without touching the composition.
// Model libraries register at static initialisation; the platform links them whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mfw { class ComponentFactory; }

namespace gen {

using FactoryCreator = mfw::ComponentFactory* (*)();

// Ranks: placeholders register with kPlaceholderRank, real models with kModelRank; the higher
// rank wins whatever the order of registration. Returns false when an equal or higher rank
// already holds the type.
constexpr int kPlaceholderRank = 0;
constexpr int kModelRank = 1;
bool registerComponentFactory(const std::string& type, FactoryCreator creator, int rank = kModelRank);

// The creator of a type, or nullptr.
FactoryCreator findComponentFactory(const std::string& type);
// A fresh factory of a type (release() it), or nullptr for an unknown type.
mfw::ComponentFactory* newComponentFactory(const std::string& type);
// Whether the type's creator is a real model rather than a placeholder.
bool isModelFactory(const std::string& type);
// Registered type names, sorted.
std::vector<std::string> registeredComponentTypes();
// Changes whenever a registration changes which creator a type has.
uint64_t factoryRegistryGeneration();

// Registers, once per process, the framework components under the type names the component
// descriptions use (PVBusSlave, mfw::ClockDivider, ...) and a placeholder for every described
// type; a model registered under the same name wins. The shell calls it before it builds a child.
void registerFrameworkFactories();
// Whether the creator is one of those framework components (their lists never change).
bool isFrameworkCreator(FactoryCreator creator);

struct ComponentFactoryRegistration {
    ComponentFactoryRegistration(const char* type, FactoryCreator creator, int rank = kModelRank) {
        registerComponentFactory(type, creator, rank);
    }
};

} // namespace gen
