// Factories of the described component types: each describes its type once from the
// generated description tables (own record, then every child's records through the
// child's filter) and instantiates the type's component.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/factory.h"
#include "mfw/parameters.h"

class ParameterFilter;

namespace mfw {
class ComponentBase;
class SimulationContext;
} // namespace mfw

namespace gen {

// A factory that can take further children's records (the parent side of a describe step).
class ComponentFactoryBase : public mfw::BasicComponentFactory {
public:
    // Describe first, then add `child`'s records through `filter` (an empty filter shares the
    // child's data), own record under `instance` when includeSelf.
    virtual void addFilteredSubcomponents(mfw::ComponentFactory& child, const std::string& instance,
                                          bool includeSelf, const ParameterFilter& filter);
    // Describe first, then add `child`'s records unchanged.
    virtual void addSubcomponents(mfw::ComponentFactory& child, const std::string& instance, bool includeSelf);
};

// Adds child's records to parent through the filter. Filtered copies live in a process-wide
// store shared by every factory (equal copies are made once), so describing a type again
// costs no new copies.
void addFilteredSubcomponentsOf(mfw::BasicComponentFactory& parent, mfw::ComponentFactory& child,
                                const std::string& instance, bool includeSelf, const ParameterFilter& filter);
// The same as the generated factories call it: target, source, prefix, own-entry flag, filter;
// answers the source's number of entries.
uint32_t addSubcomponentsThroughFilter(mfw::BasicComponentFactory& target, mfw::ComponentFactory& source,
                                       const std::string& prefix, bool includeRoot, const ParameterFilter& filter);
// A child of a describe step: its own entry always included.
uint32_t addFilteredChild(mfw::BasicComponentFactory& target, mfw::ComponentFactory& source,
                          const std::string& prefix, const ParameterFilter& filter);

// Builds the component of a type: (full name "parent:instance", context, parameter map).
using InstantiateFunction = mfw::ComponentBase* (*)(const char* name, mfw::SimulationContext* context,
                                                    const mfw::Params& params);

// The factory of one described type. Created undescribed; the first read describes it.
// A describe step that throws leaves the list as it was before, so a retry lists no child twice.
// Children come from the type's child rows; their factories from gen::newComponentFactory.
class DescribedFactory : public ComponentFactoryBase {
public:
    // Throws std::invalid_argument when the type has no description.
    DescribedFactory(const char* typeName, InstantiateFunction instantiate);
    ~DescribedFactory() override = default;

    void release() override { delete this; }
    uint32_t getSubcomponentCount() override;
    const mfw::SubcomponentInfo* getSubcomponentInfo(uint32_t index) override;
    const mfw::SubcomponentInfo* findSubcomponentInfo(const std::string& path) override;
    // Never describes. Null instantiate function: throws std::logic_error.
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override;
    void addFilteredSubcomponents(mfw::ComponentFactory& child, const std::string& instance, bool includeSelf,
                                  const ParameterFilter& filter) override;
    void addSubcomponents(mfw::ComponentFactory& child, const std::string& instance, bool includeSelf) override;

    const std::string& typeName() const { return type_; }
    bool isDescribed() const { return described_; }
    // Its list came from the tables alone (after describing).
    bool isFromTables() const { return fromTables_; }

private:
    void describeIfNeeded();

    std::string type_;
    InstantiateFunction instantiate_;
    bool described_ = false;
    // Described only from tables and described children: the list is kept for the next factory.
    bool fromTables_ = false;
};

// The type's own record (empty path) from the static tables, without describing any child:
// what a component constructor needs for its own parameter table. Null for an unknown type.
const mfw::SubcomponentInfo* ownRecord(const char* typeName);
// Adds the type's own record as an entry under the empty instance name: the one entry of a
// hand-written component's reference-counted factory. Throws std::logic_error for an unknown type.
void addOwnEntry(mfw::BasicComponentFactory& factory, const char* typeName);
// Rewrites the default text of one of a type's own string parameters, for a default known only
// at run time. Call before the type is first described. False when the type has no such parameter.
bool setOwnDefaultText(const char* typeName, const char* parameter, const std::string& text);

// One of a described type's integer or boolean parameters as that type's shell will keep it
// from `params`: the framework's reading of the text, the described default and range. For a
// creator that needs the value before the component exists; an undescribed name throws
// std::logic_error.
int64_t describedParameter(const char* typeName, const mfw::Params& params, const char* name);

// Instantiation through the component's constructor (Component(name, context, params)).
// Components deriving from mfw::MTDomainBase allocate through its hooks.
template <class ComponentT>
mfw::ComponentBase* instantiateComponent(const char* name, mfw::SimulationContext* context,
                                         const mfw::Params& params) {
    return new ComponentT(name, context, params);
}

// The factory class of a model: `new gen::ComponentFactoryClass<Component__RAMDevice>("RAMDevice")`.
template <class ComponentT>
class ComponentFactoryClass : public DescribedFactory {
public:
    explicit ComponentFactoryClass(const char* typeName)
        : DescribedFactory(typeName, &instantiateComponent<ComponentT>) {}
};

// Placeholder of a type that has no model yet: a bare component with the type's parameter
// table, a "$control" port, and its children built through their filters.
mfw::ComponentFactory* newPlaceholderFactory(const char* typeName);
mfw::ComponentBase* instantiatePlaceholder(const char* typeName, const char* name, mfw::SimulationContext* context,
                                           const mfw::Params& params);
// Whether a component was built by a placeholder factory.
bool isPlaceholder(const mfw::ComponentBase* component);

} // namespace gen

// Defines the factory class `<Type>_ComponentFactoryClass` of a model class, in the unit's
// anonymous namespace (a debugger names it so); its creator stays global.
#define GEN_NAMED_FACTORY_CLASS(Type, ComponentClass)                                                  \
    namespace {                                                                                        \
    class Type##_ComponentFactoryClass : public ::gen::ComponentFactoryClass<ComponentClass> {         \
    public:                                                                                            \
        Type##_ComponentFactoryClass() : ::gen::ComponentFactoryClass<ComponentClass>(#Type) {}        \
    };                                                                                                 \
    }                                                                                                  \
    static_assert(true, "")

// The factory class and its creator `new_<Type>_ComponentFactoryClass()`. Use once, in the
// model's .cpp, at global scope.
#define GEN_FACTORY_CLASS(Type, ComponentClass)                                                        \
    GEN_NAMED_FACTORY_CLASS(Type, ComponentClass);                                                     \
    mfw::ComponentFactory* new_##Type##_ComponentFactoryClass() { return new Type##_ComponentFactoryClass(); }

// The same, and registers the creator by type name.
#define GEN_COMPONENT_FACTORY(Type, ComponentClass)                                                    \
    GEN_FACTORY_CLASS(Type, ComponentClass)                                                            \
    static ::gen::ComponentFactoryRegistration gen_factory_registration_##Type(                        \
        #Type, &new_##Type##_ComponentFactoryClass)

// Registers the placeholder of a type that has no model yet (a real model's registration wins).
#define GEN_PLACEHOLDER_FACTORY(Type)                                                                  \
    static mfw::ComponentFactory* gen_new_placeholder_##Type() {                                       \
        return ::gen::newPlaceholderFactory(#Type);                                                    \
    }                                                                                                  \
    static ::gen::ComponentFactoryRegistration gen_placeholder_registration_##Type(                    \
        #Type, &gen_new_placeholder_##Type, ::gen::kPlaceholderRank)
