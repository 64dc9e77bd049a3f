// Parameter filters of the described types and what a composition does with them when it
// builds a child: extract the child's share of the parent's map, write fixed and bound
// values, apply re-described defaults, check integer settings against the entries' ranges.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mfw/parameter_filter.h"
#include "mfw/parameters.h"

namespace static_descriptions {
struct TypeRow;
}

namespace mfw {
class ComponentBase;
class ComponentWithPorts;
class SimulationContext;
} // namespace mfw

namespace gen {

// Kind bits of a filter entry id; both are masked off before ids are compared.
constexpr uint32_t kFixedParameterBit = 0x80000000u;
constexpr uint32_t kBoundParameterBit = 0x40000000u;
constexpr uint32_t kParameterIdMask = 0x3fffffffu;

enum class FilterEntryKind { Redescribed, Fixed, Bound };
FilterEntryKind entryKind(const vrtapi::HUVEParameterInfo_t& entry);

// Fills `filter` with the entries of the filter table `filterName` of `parentType`.
// False (filter untouched) when the description has no such table.
bool fillParameterFilter(ParameterFilter& filter, const char* parentType, const char* filterName);
// A filter built from the description data; throws std::invalid_argument for an unknown table.
std::unique_ptr<ParameterFilter> makeParameterFilter(const char* parentType, const char* filterName);
// The one filter of that table kept for the process (filters are only read once built): what
// every child built or described through the table uses. Null when there is no such table.
const ParameterFilter* sharedParameterFilter(const char* parentType, const char* filterName);
// The same, for a type whose described row the caller holds.
const ParameterFilter* sharedParameterFilter(const static_descriptions::TypeRow& parentType, const char* filterName);

// Integer text as a signed 64-bit value: "true"/"false" (any case), decimal, octal with a
// leading 0, hexadecimal with 0x, each with an optional sign; values 2^63 and above written
// in hexadecimal or octal keep their 64-bit pattern. False for empty or malformed text.
bool parseIntegerText(const std::string& text, int64_t& value);

// Keeps an integer setting inside the entry's range (disabled when min > max) and writes it
// back in decimal, read as the framework reads settings: text that is no number, and an absent
// setting, read as 0.
void clampByName(const ParameterFilter& filter, ParameterEntry entry, const std::string& name);

// Values a composition determines for a child: fixed (constants or computed) and bound
// (the parent's own parameter values), by child-relative name.
struct ChildSetting {
    std::string name;
    std::string value;
};

// The child's instantiation map: the parent's "<instance>.<name>" entries under <name>, then the
// given fixed and bound values, then the defaults of re-described entries the map lacks.
mfw::Params prepareChildParameters(const mfw::Params& parentParams, const std::string& instance,
                                   const ParameterFilter* filter, const std::vector<ChildSetting>& settings = {});

// Instance name of a child: parent's name, ":", instance.
std::string makeChildInstanceName(const std::string& parentName, const std::string& instance);

// Builds a child through its type's factory (gen::newComponentFactory) under
// makeChildInstanceName(parentName, instance) and releases the factory.
// Throws std::runtime_error for a type without factory.
mfw::ComponentBase* instantiateChild(const char* childType, const std::string& parentName,
                                     const std::string& instance, mfw::SimulationContext* context,
                                     const mfw::Params& childParams);

// Every child of a described type, built through its filter in child order: what a generic
// composition (and the placeholders) do. Filters stay alive with the children they serve.
class DescribedChildren {
public:
    struct Child {
        std::string instance;
        std::string type;
        std::unique_ptr<ParameterFilter> filter; // null for a child without filter
        mfw::ComponentBase* component = nullptr;  // owned by the parent component
    };

    // `settingsFor` may add fixed and bound values per child instance.
    using SettingsFunction = std::vector<ChildSetting> (*)(const std::string& instance, const mfw::Params& parent,
                                                           void* user);

    // Builds every child of parentType and adds it to `parent` (which owns it from then on).
    // A child that cannot be built throws; the ones built before stay children of `parent`.
    // A factory that builds nothing (null) adds no child.
    void build(mfw::ComponentWithPorts& parent, const char* parentType, const std::string& parentName,
               mfw::SimulationContext* context, const mfw::Params& parentParams,
               SettingsFunction settingsFor = nullptr, void* user = nullptr);
    const std::vector<Child>& children() const { return children_; }
    // The filter kept for a child's debug-interface proxy, or null.
    const ParameterFilter* filterOf(const std::string& instance) const;
    mfw::ComponentBase* componentOf(const std::string& instance) const;

private:
    std::vector<Child> children_;
};

} // namespace gen
