/*
 * Turns the static description of a parent type into filters over its children's parameters, and
 * builds the children with them. Filter rows become ParameterFilter objects, either made for one
 * owner or kept in a mutex-guarded cache with one object per row. DescribedChildren::build goes
 * through the parent's child rows: it makes the filter, prepares the parameters, creates the
 * component through its factory, then hands it to the parent and remembers it. A failed lookup
 * gives false or null in the fill and shared forms, and an exception in the make and build forms.
 */
#include "gen/parameter_filters.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <strings.h>

#include "gen/factory_registry.h"
#include "mfw/component.h"
#include "mfw/factory.h"
#include "static_descriptions.h"

namespace gen {

// The fixed bit is tested first, so an id that carries both bits counts as Fixed. An id with
// neither is Redescribed, the kind that prepareChildParameters completes with a default.
FilterEntryKind entryKind(const vrtapi::HUVEParameterInfo_t& entry) {
    if (entry.id & kFixedParameterBit) return FilterEntryKind::Fixed;
    if (entry.id & kBoundParameterBit) return FilterEntryKind::Bound;
    return FilterEntryKind::Redescribed;
}

bool fillParameterFilter(ParameterFilter& filter, const char* parentType, const char* filterName) {
    const static_descriptions::FilterRow* f = static_descriptions::findFilter(parentType, filterName);
    if (!f) return false;
    for (uint32_t i = 0; i < f->entryCount; ++i) {
        const static_descriptions::FilterEntryRow& e = f->entries[i];
        filter.addMade(e.key, e.id, e.name, e.kind, e.text, e.runTime, e.minValue, e.maxValue, e.defaultValue,
                       e.defaultText);
    }
    return true;
}

std::unique_ptr<ParameterFilter> makeParameterFilter(const char* parentType, const char* filterName) {
    auto filter = std::make_unique<ParameterFilter>();
    // The message swaps null names for empty text, because building a std::string from a null
    // pointer is undefined.
    if (!fillParameterFilter(*filter, parentType, filterName))
        throw std::invalid_argument(std::string("component type '") + (parentType ? parentType : "") +
                                    "' has no parameter filter '" + (filterName ? filterName : "") + "'");
    return filter;
}

const ParameterFilter* sharedParameterFilter(const char* parentType, const char* filterName) {
    const static_descriptions::TypeRow* t = static_descriptions::findType(parentType);
    return t ? sharedParameterFilter(*t, filterName) : nullptr;
}

const ParameterFilter* sharedParameterFilter(const static_descriptions::TypeRow& parentType, const char* filterName) {
    if (!filterName) return nullptr;
    const static_descriptions::FilterRow* row = nullptr;
    // The scan stops at the first match, so of two rows with the same name the earlier one counts.
    for (uint32_t i = 0; !row && i < parentType.filterCount; ++i)
        if (std::strcmp(parentType.filters[i].name, filterName) == 0) row = &parentType.filters[i];
    if (!row) return nullptr;
    // The rows are static: one filter per row for the life of the process.
    static std::mutex mutex;
    // Held through a plain pointer so that no static destructor frees the filters while other code
    // still uses them during exit.
    static auto* built = new std::map<const static_descriptions::FilterRow*, std::unique_ptr<ParameterFilter>>;
    // The lock covers both lookup and creation; two threads asking for a new row get the same
    // object.
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<ParameterFilter>& f = (*built)[row];
    // If this throws, the slot stays null in the map and the next call tries again.
    if (!f) f = makeParameterFilter(parentType.type, filterName);
    return f.get();
}

// On rejection value keeps what it held. Base 0 lets the prefix choose the radix: "0x10" gives 16,
// "010" gives 8, "-0x10" gives -16.
bool parseIntegerText(const std::string& text, int64_t& value) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    std::string t = text.substr(b, e - b);
    if (t.empty()) return false;
    if (strcasecmp(t.c_str(), "true") == 0) {
        value = 1;
        return true;
    }
    if (strcasecmp(t.c_str(), "false") == 0) {
        value = 0;
        return true;
    }
    bool negative = false;
    std::size_t p = 0;
    if (t[0] == '-' || t[0] == '+') {
        negative = t[0] == '-';
        p = 1;
    }
    // strtoull would take a second sign or blanks after ours.
    if (p >= t.size() || !std::isdigit(static_cast<unsigned char>(t[p]))) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long magnitude = std::strtoull(t.c_str() + p, &end, 0);
    // Trailing characters are refused, so "12abc" fails, and so does "08", where octal parsing
    // stops at the 8.
    if (errno == ERANGE || !end || *end != '\0') return false;
    if (negative) {
        // -2^63 has no positive counterpart in int64_t, so that magnitude is mapped directly
        // instead of being cast and negated.
        if (magnitude > (1ull << 63)) return false;
        value = magnitude == (1ull << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
    } else {
        value = static_cast<int64_t>(magnitude); // 2^63 and above keep their bit pattern
    }
    return true;
}

void clampByName(const ParameterFilter& filter, ParameterEntry entry, const std::string& name) {
    filter.clampParameter(entry, name);
}

// Later steps depend on earlier ones: values under the instance prefix come first, settings
// overwrite them, and defaults fill what is still absent. With "uart.depth" at 3 and a setting
// depth of 8, the child gets 8.
mfw::Params prepareChildParameters(const mfw::Params& parentParams, const std::string& instance,
                                   const ParameterFilter* filter, const std::vector<ChildSetting>& settings) {
    mfw::Params child = extractChildParameters(parentParams, instance);
    for (const ChildSetting& s : settings) child[s.name] = s.value;
    // Fixed and Bound entries get no default here; a value for them has to come from the parent's
    // map or the settings.
    if (filter)
        for (const auto& kv : filter->table())
            if (entryKind(kv.second) == FilterEntryKind::Redescribed && !child.count(kv.first))
                filter->applyDefault(ParameterEntry(child, kv.first), kv.first);
    return child;
}

std::string makeChildInstanceName(const std::string& parentName, const std::string& instance) {
    std::string name;
    name.reserve(parentName.size() + 1 + instance.size());
    name.append(parentName).append(1, ':').append(instance);
    return name;
}

// May return null if the factory does; build copes with that. The factory is released on the
// normal path and on the exception path alike.
mfw::ComponentBase* instantiateChild(const char* childType, const std::string& parentName,
                                     const std::string& instance, mfw::SimulationContext* context,
                                     const mfw::Params& childParams) {
    mfw::ComponentFactory* f = newComponentFactory(childType ? childType : "");
    if (!f)
        throw std::runtime_error("no factory for component type '" + std::string(childType ? childType : "") +
                                 "' (child '" + instance + "' of '" + parentName + "')");
    mfw::ComponentBase* c = nullptr;
    try {
        c = f->instantiate(makeChildInstanceName(parentName, instance), context, childParams);
    } catch (...) {
        f->release();
        throw;
    }
    f->release();
    return c;
}

void DescribedChildren::build(mfw::ComponentWithPorts& parent, const char* parentType, const std::string& parentName,
                              mfw::SimulationContext* context, const mfw::Params& parentParams,
                              SettingsFunction settingsFor, void* user) {
    const static_descriptions::TypeRow* t = static_descriptions::findType(parentType);
    if (!t)
        throw std::invalid_argument(std::string("component type '") + (parentType ? parentType : "") +
                                    "' has no description");
    for (uint32_t i = 0; i < t->childCount; ++i) {
        const static_descriptions::ChildRow& row = t->children[i];
        Child c;
        c.instance = row.instance;
        c.type = row.type;
        // An empty filter name means no filter. The child owns its copy on the heap, so pointers
        // from filterOf survive growth of children_.
        if (row.filter[0]) c.filter = makeParameterFilter(parentType, row.filter);
        std::vector<ChildSetting> settings;
        if (settingsFor) settings = settingsFor(c.instance, parentParams, user);
        // Parameters are looked up under the row's prefix, while the component is named by its
        // instance; the two need not be equal.
        mfw::Params params =
            prepareChildParameters(parentParams, static_descriptions::parameterPrefix(row), c.filter.get(), settings);
        c.component = instantiateChild(row.type, parentName, c.instance, context, params);
        // A child that was not created leaves no entry, and its filter goes away with c.
        if (!c.component) continue;
        parent.addChild(c.component);
        children_.push_back(std::move(c));
    }
}

// Null has two meanings here: no such child was built, or the child has no filter.
const ParameterFilter* DescribedChildren::filterOf(const std::string& instance) const {
    for (const Child& c : children_)
        if (c.instance == instance) return c.filter.get();
    return nullptr;
}

mfw::ComponentBase* DescribedChildren::componentOf(const std::string& instance) const {
    for (const Child& c : children_)
        if (c.instance == instance) return c.component;
    return nullptr;
}

} // namespace gen
