#include "gen/component_factory.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gen/factory_registry.h"
#include "gen/parameter_filters.h"
#include "mfw/model_forge_component.h"
#include "mfw/parameter_filter.h"
#include "static_descriptions.h"
#include "vrtapi/huve_types.h"

namespace gen {

namespace {

// Own records of described types: the rows followed by the terminator record. Built once per
// type, kept for the process (records of any factory may point at them).
struct OwnRecords {
    struct Entry {
        std::unique_ptr<vrtapi::HUVETargetInfo_t> target;
        std::shared_ptr<std::vector<vrtapi::HUVEParameterInfo_t>> parameters;
        mfw::SubcomponentInfo record;
    };
    std::mutex mutex;
    std::map<std::string, Entry> byType;
    // Types that share a parameter table share one array.
    std::map<const static_descriptions::ParameterRow*, std::shared_ptr<std::vector<vrtapi::HUVEParameterInfo_t>>>
        byRows;
};

OwnRecords& ownRecords() {
    static auto* r = new OwnRecords;
    return *r;
}

// Filtered copies: one per source record and the filter entries that touch it (none for a
// record the filter leaves as it is), shared by every factory that adds such a record, alive
// for the process.
struct FilteredCopies {
    struct Copy {
        std::unique_ptr<vrtapi::HUVETargetInfo_t> target;
        std::vector<vrtapi::HUVEParameterInfo_t> parameters;
    };
    std::mutex mutex;
    // (component information, parameter array, matched entries): all alive for the process.
    using Key = std::tuple<const vrtapi::HUVETargetInfo_t*, const vrtapi::HUVEParameterInfo_t*, uint32_t, std::string>;
    std::map<Key, std::unique_ptr<Copy>> copies;
};

FilteredCopies& filteredCopies() {
    static auto* c = new FilteredCopies;
    return *c;
}

// The filter entries that match a parameter of `s` (key: the record's path, a dot, its name),
// by parameter index; empty when the filter leaves the record as it is.
std::vector<std::pair<uint32_t, const vrtapi::HUVEParameterInfo_t*>> matchingEntries(const mfw::SubcomponentInfo& s,
                                                                                    const ParameterFilter& filter) {
    std::vector<std::pair<uint32_t, const vrtapi::HUVEParameterInfo_t*>> out;
    const std::string& path = s.instancePath;
    if (!path.empty()) {
        // Keys are mostly bare names: a deeper record is touched only by keys under its path.
        bool under = false;
        for (auto it = filter.table().lower_bound(path);
             !under && it != filter.table().end() && it->first.compare(0, path.size(), path) == 0; ++it)
            under = it->first.size() > path.size() && it->first[path.size()] == '.';
        if (!under) return out;
    }
    const std::string prefix = path.empty() ? std::string() : path + ".";
    std::string key = prefix;
    for (uint32_t i = 0; i < s.parameterCount; ++i) {
        key.resize(prefix.size());
        key += s.parameterInfos[i].name;
        auto it = filter.table().find(key);
        if (it != filter.table().end()) out.emplace_back(i, &it->second);
    }
    return out;
}

const FilteredCopies::Copy& filteredCopy(const mfw::SubcomponentInfo& s, const ParameterFilter& filter,
                                         const std::vector<std::pair<uint32_t, const vrtapi::HUVEParameterInfo_t*>>& hits) {
    // The matched entries' fields, texts up to their terminators (records are zero-filled
    // past them), so the key is short and exact.
    std::string signature;
    auto put = [&signature](const void* p, std::size_t n) { signature.append(static_cast<const char*>(p), n); };
    for (const auto& h : hits) {
        const vrtapi::HUVEParameterInfo_t& e = *h.second;
        put(&h.first, sizeof h.first);
        put(&e.id, sizeof e.id);
        put(&e.dataType, sizeof e.dataType);
        put(&e.isRunTime, sizeof e.isRunTime);
        put(&e.minValue, sizeof e.minValue);
        put(&e.maxValue, sizeof e.maxValue);
        put(&e.defaultValue, sizeof e.defaultValue);
        for (const char* text : {e.name, e.description, e.defaultString}) put(text, std::strlen(text) + 1);
    }
    FilteredCopies& store = filteredCopies();
    std::lock_guard<std::mutex> lock(store.mutex);
    FilteredCopies::Key key(s.targetInfo, s.parameterInfos, s.parameterCount, std::move(signature));
    auto it = store.copies.find(key);
    if (it != store.copies.end()) return *it->second;
    auto copy = std::make_unique<FilteredCopies::Copy>();
    filter.filterParameterInfos(s.parameterInfos, s.parameterCount, s.instancePath, copy->parameters);
    copy->target = s.targetInfo ? std::make_unique<vrtapi::HUVETargetInfo_t>(*s.targetInfo)
                                : std::make_unique<vrtapi::HUVETargetInfo_t>();
    copy->target->numberOfParameters = static_cast<uint32_t>(copy->parameters.size());
    return *store.copies.emplace(std::move(key), std::move(copy)).first->second;
}

// A described child's filter; the description must have it.
const ParameterFilter& describedFilter(const char* parentType, const char* filterName) {
    if (const ParameterFilter* f = sharedParameterFilter(parentType, filterName)) return *f;
    throw std::invalid_argument(std::string("component type '") + parentType + "' has no parameter filter '" +
                                filterName + "'");
}

// Types being described on this thread, outermost first: a type found again contains itself.
thread_local std::vector<std::string> describing;

struct DescribeScope {
    explicit DescribeScope(const std::string& type) {
        for (const std::string& t : describing)
            if (t == type) throw std::runtime_error("component type '" + type + "' contains itself");
        describing.push_back(type);
    }
    ~DescribeScope() { describing.pop_back(); }
};

// Lists of types described only from the tables and described children, for as long as the
// registry maps every type to the same creator: the records they point at live for the process.
struct DescribedLists {
    struct List {
        uint64_t generation;
        std::vector<mfw::SubcomponentInfo> entries;
    };
    std::mutex mutex;
    std::map<std::string, List, std::less<>> byType;
};

DescribedLists& describedLists() {
    static auto* l = new DescribedLists;
    return *l;
}

struct FactoryRelease {
    mfw::ComponentFactory* factory;
    ~FactoryRelease() { factory->release(); }
};

} // namespace

void addOwnEntry(mfw::BasicComponentFactory& factory, const char* typeName) {
    const mfw::SubcomponentInfo* own = ownRecord(typeName);
    if (!own) throw std::logic_error(std::string(typeName) + " has no description");
    factory.addSubcomponent(*own, "");
}

const mfw::SubcomponentInfo* ownRecord(const char* typeName) {
    const static_descriptions::TypeRow* t = static_descriptions::findType(typeName);
    if (!t) return nullptr;
    OwnRecords& all = ownRecords();
    std::lock_guard<std::mutex> lock(all.mutex);
    auto it = all.byType.find(t->type);
    if (it != all.byType.end()) return &it->second.record;

    auto& shared = all.byRows[t->parameters];
    if (!shared) {
        shared = std::make_shared<std::vector<vrtapi::HUVEParameterInfo_t>>();
        shared->reserve(t->parameterCount + 1);
        for (uint32_t i = 0; i < t->parameterCount; ++i) {
            const static_descriptions::ParameterRow& r = t->parameters[i];
            shared->emplace_back(r.id, r.name, r.kind, r.text, r.runTime, r.minValue, r.maxValue, r.defaultValue,
                                 r.defaultText);
        }
        shared->emplace_back(0u, "", vrtapi::HUVE_PARAM_BOOL, "", 1u, 0, -1, 0, "0");
    }
    OwnRecords::Entry e;
    e.target = std::make_unique<vrtapi::HUVETargetInfo_t>(0, t->type, "", t->version, t->description, t->category,
                                                          t->parameterCount, false, 0, "", 0, "");
    e.parameters = shared;
    e.record.targetInfo = e.target.get();
    e.record.parameterCount = t->parameterCount;
    e.record.parameterInfos = shared->data();
    return &all.byType.emplace(t->type, std::move(e)).first->second.record;
}

int64_t describedParameter(const char* typeName, const mfw::Params& params, const char* name) {
    const static_descriptions::TypeRow* t = static_descriptions::findType(typeName);
    for (uint32_t i = 0; t && i < t->parameterCount; ++i) {
        const static_descriptions::ParameterRow& r = t->parameters[i];
        if (std::strcmp(r.name, name) != 0) continue;
        if (r.kind == vrtapi::HUVE_PARAM_BOOL) return mfw::getBoolParameter(params, name, r.defaultValue != 0) ? 1 : 0;
        if (r.kind == vrtapi::HUVE_PARAM_INT)
            return mfw::getIntParameter(params, name, r.defaultValue, r.minValue, r.maxValue);
        break;
    }
    throw std::logic_error(std::string(typeName) + ": no integer parameter '" + name + "'");
}

bool setOwnDefaultText(const char* typeName, const char* parameter, const std::string& text) {
    const mfw::SubcomponentInfo* record = ownRecord(typeName);
    if (!record) return false;
    std::lock_guard<std::mutex> lock(ownRecords().mutex);
    for (uint32_t i = 0; i < record->parameterCount; ++i) {
        vrtapi::HUVEParameterInfo_t& p = const_cast<vrtapi::HUVEParameterInfo_t&>(record->parameterInfos[i]);
        if (p.dataType != vrtapi::HUVE_PARAM_STRING || std::string(p.name) != parameter) continue;
        vrtapi::setText(p.defaultString, text);
        return true;
    }
    return false;
}

void addFilteredSubcomponentsOf(mfw::BasicComponentFactory& parent, mfw::ComponentFactory& child,
                                const std::string& instance, bool includeSelf, const ParameterFilter& filter) {
    if (filter.empty()) {
        parent.addSubcomponentsOf(child, instance, includeSelf);
        return;
    }
    // As the unfiltered path: the count is asked again every round, as a list may grow while
    // it is read; a parent filtering its own list takes the entries it held at the start.
    const bool self = &child == static_cast<mfw::ComponentFactory*>(&parent);
    const uint32_t fixed = self ? child.getSubcomponentCount() : 0;
    std::string path;
    for (uint32_t i = 0; i < (self ? fixed : child.getSubcomponentCount()); ++i) {
        const mfw::SubcomponentInfo* s = child.getSubcomponent(i);
        if (!s) continue;
        // Every record a filter with entries adds points at copies, also where no entry touches
        // it: the parent's list never shares the child's data.
        const FilteredCopies::Copy& copy = filteredCopy(*s, filter, matchingEntries(*s, filter));
        mfw::SubcomponentInfo record;
        record.targetInfo = copy.target.get();
        record.parameterCount = static_cast<uint32_t>(copy.parameters.size());
        record.parameterInfos = copy.parameters.empty() ? nullptr : copy.parameters.data();
        if (!s->instancePath.empty()) {
            path.assign(instance).append(1, '.').append(s->instancePath);
            parent.addSubcomponent(record, path);
        } else if (includeSelf) {
            parent.addSubcomponent(record, instance);
        }
    }
}

uint32_t addSubcomponentsThroughFilter(mfw::BasicComponentFactory& target, mfw::ComponentFactory& source,
                                       const std::string& prefix, bool includeRoot, const ParameterFilter& filter) {
    addFilteredSubcomponentsOf(target, source, prefix, includeRoot, filter);
    return source.getSubcomponentCount();
}

uint32_t addFilteredChild(mfw::BasicComponentFactory& target, mfw::ComponentFactory& source,
                          const std::string& prefix, const ParameterFilter& filter) {
    return addSubcomponentsThroughFilter(target, source, prefix, true, filter);
}

void ComponentFactoryBase::addFilteredSubcomponents(mfw::ComponentFactory& child, const std::string& instance,
                                                    bool includeSelf, const ParameterFilter& filter) {
    addSubcomponentsThroughFilter(*this, child, instance, includeSelf, filter);
}

void ComponentFactoryBase::addSubcomponents(mfw::ComponentFactory& child, const std::string& instance,
                                            bool includeSelf) {
    addSubcomponentsOf(child, instance, includeSelf);
}

DescribedFactory::DescribedFactory(const char* typeName, InstantiateFunction instantiate)
    : type_(typeName ? typeName : ""), instantiate_(instantiate) {
    if (!static_descriptions::findType(type_.c_str()))
        throw std::invalid_argument("component type '" + type_ + "' has no description");
}

// A hand-written factory whose entries are those its type's tables describe lists the same
// another time.
static bool listsWhatItsTablesDescribe(mfw::ComponentFactory& f, const char* type) {
    if (!static_descriptions::findType(type)) return false;
    DescribedFactory described(type, nullptr);
    const uint32_t n = described.getSubcomponentCount();
    if (!described.isFromTables() || f.getSubcomponentCount() != n) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const mfw::SubcomponentInfo* a = f.getSubcomponent(i);
        const mfw::SubcomponentInfo* b = described.getSubcomponent(i);
        if (!a || a->instancePath != b->instancePath || a->targetInfo != b->targetInfo ||
            a->parameterInfos != b->parameterInfos || a->parameterCount != b->parameterCount)
            return false;
    }
    return true;
}

void DescribedFactory::describeIfNeeded() {
    if (described_) return;
    DescribeScope scope(type_);
    const std::size_t before = subcomponents_.size();
    const uint64_t generation = factoryRegistryGeneration();
    if (before == 0) {
        DescribedLists& lists = describedLists();
        std::lock_guard<std::mutex> lock(lists.mutex);
        auto it = lists.byType.find(type_);
        if (it != lists.byType.end() && it->second.generation == generation) {
            subcomponents_ = it->second.entries;
            fromTables_ = true;
            described_ = true;
            return;
        }
    }
    bool fromTables = before == 0;
    try {
        const static_descriptions::TypeRow* t = static_descriptions::findType(type_.c_str());
        if (t->ownEntry) addSubcomponent(*ownRecord(type_.c_str()), "");
        for (uint32_t i = 0; i < t->childCount; ++i) {
            const static_descriptions::ChildRow& c = t->children[i];
            const FactoryCreator creator = findComponentFactory(c.type);
            mfw::ComponentFactory* f = creator ? creator() : nullptr;
            if (!f)
                throw std::runtime_error("no factory for component type '" + std::string(c.type) + "' (child '" +
                                         c.instance + "' of '" + type_ + "')");
            FactoryRelease release{f};
            // Entries are listed under the name the child's parameters travel under.
            const char* prefix = static_descriptions::parameterPrefix(c);
            if (c.filter[0]) {
                addFilteredChild(*this, *f, prefix, describedFilter(type_.c_str(), c.filter));
            } else {
                addSubcomponentsOf(*f, prefix, true);
            }
            // Another kind of factory may list other records another time.
            const DescribedFactory* d = dynamic_cast<const DescribedFactory*>(f);
            if (d ? !d->fromTables_ : !isFrameworkCreator(creator) && !listsWhatItsTablesDescribe(*f, c.type))
                fromTables = false;
        }
    } catch (...) {
        // A retry must not list anything twice.
        subcomponents_.erase(subcomponents_.begin() + static_cast<std::ptrdiff_t>(before), subcomponents_.end());
        throw;
    }
    described_ = true;
    fromTables_ = fromTables;
    if (fromTables && factoryRegistryGeneration() == generation) {
        DescribedLists& lists = describedLists();
        std::lock_guard<std::mutex> lock(lists.mutex);
        lists.byType[type_] = DescribedLists::List{generation, subcomponents_};
    }
}

uint32_t DescribedFactory::getSubcomponentCount() {
    describeIfNeeded();
    return BasicComponentFactory::getSubcomponentCount();
}

const mfw::SubcomponentInfo* DescribedFactory::getSubcomponentInfo(uint32_t index) {
    describeIfNeeded();
    return BasicComponentFactory::getSubcomponentInfo(index);
}

const mfw::SubcomponentInfo* DescribedFactory::findSubcomponentInfo(const std::string& path) {
    describeIfNeeded();
    return BasicComponentFactory::findSubcomponentInfo(path);
}

mfw::ComponentBase* DescribedFactory::instantiate(const std::string& name, mfw::SimulationContext* context,
                                                  const mfw::Params& params) {
    if (!instantiate_) throw std::logic_error("component type '" + type_ + "' cannot be instantiated");
    return instantiate_(name.c_str(), context, params);
}

void DescribedFactory::addFilteredSubcomponents(mfw::ComponentFactory& child, const std::string& instance,
                                                bool includeSelf, const ParameterFilter& filter) {
    describeIfNeeded();
    ComponentFactoryBase::addFilteredSubcomponents(child, instance, includeSelf, filter);
}

void DescribedFactory::addSubcomponents(mfw::ComponentFactory& child, const std::string& instance,
                                        bool includeSelf) {
    describeIfNeeded();
    ComponentFactoryBase::addSubcomponents(child, instance, includeSelf);
}

// ---- placeholders ---------------------------------------------------------------------------

namespace {

// Stands for a type without a model: its parameters, "$control" and its children.
class PlaceholderComponent : public ModelForgeComponent {
public:
    PlaceholderComponent(const std::string& type, const char* name, mfw::SimulationContext* context,
                         const mfw::Params& params)
        : ModelForgeComponent(name, context, params, nullptr), type_(type) {
        if (const mfw::SubcomponentInfo* own = ownRecord(type.c_str()))
            addParameterInfos(own->parameterInfos, own->parameterCount);
        children_.build(*this, type.c_str(), getHierarchicalName(), context, params);
    }
    std::string getTypeName() const override { return type_; }

private:
    std::string type_;
    DescribedChildren children_;
};

class PlaceholderFactory : public DescribedFactory {
public:
    explicit PlaceholderFactory(const char* type) : DescribedFactory(type, nullptr) {}
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        return instantiatePlaceholder(typeName().c_str(), name.c_str(), context, params);
    }
};

} // namespace

mfw::ComponentFactory* newPlaceholderFactory(const char* typeName) { return new PlaceholderFactory(typeName); }

mfw::ComponentBase* instantiatePlaceholder(const char* typeName, const char* name, mfw::SimulationContext* context,
                                           const mfw::Params& params) {
    return new PlaceholderComponent(typeName ? typeName : "", name, context, params);
}

bool isPlaceholder(const mfw::ComponentBase* component) {
    return dynamic_cast<const PlaceholderComponent*>(component) != nullptr;
}

} // namespace gen
