#include "gen/component_factory.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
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

// Filtered copies: one per distinct (component information, filtered descriptions), shared by
// every factory that adds such a record, alive for the process.
struct FilteredCopies {
    struct Copy {
        std::unique_ptr<vrtapi::HUVETargetInfo_t> target;
        std::vector<vrtapi::HUVEParameterInfo_t> parameters;
    };
    std::mutex mutex;
    std::map<std::pair<const vrtapi::HUVETargetInfo_t*, std::string>, std::unique_ptr<Copy>> copies;
};

FilteredCopies& filteredCopies() {
    static auto* c = new FilteredCopies;
    return *c;
}

const FilteredCopies::Copy& filteredCopy(const vrtapi::HUVETargetInfo_t* source,
                                         const std::vector<vrtapi::HUVEParameterInfo_t>& parameters) {
    std::string bytes(reinterpret_cast<const char*>(parameters.data()),
                      parameters.size() * sizeof(vrtapi::HUVEParameterInfo_t));
    FilteredCopies& store = filteredCopies();
    std::lock_guard<std::mutex> lock(store.mutex);
    auto key = std::make_pair(source, std::move(bytes));
    auto it = store.copies.find(key);
    if (it != store.copies.end()) return *it->second;
    auto copy = std::make_unique<FilteredCopies::Copy>();
    copy->target = source ? std::make_unique<vrtapi::HUVETargetInfo_t>(*source)
                          : std::make_unique<vrtapi::HUVETargetInfo_t>();
    copy->target->numberOfParameters = static_cast<uint32_t>(parameters.size());
    copy->parameters = parameters;
    return *store.copies.emplace(std::move(key), std::move(copy)).first->second;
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

struct FactoryRelease {
    mfw::ComponentFactory* factory;
    ~FactoryRelease() { factory->release(); }
};

} // namespace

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

void addFilteredSubcomponentsOf(mfw::BasicComponentFactory& parent, mfw::ComponentFactory& child,
                                const std::string& instance, bool includeSelf, const ParameterFilter& filter) {
    if (filter.empty()) {
        parent.addSubcomponentsOf(child, instance, includeSelf);
        return;
    }
    for (uint32_t i = 0; i < child.getSubcomponentCount(); ++i) {
        const mfw::SubcomponentInfo* s = child.getSubcomponentInfo(i);
        if (!s) continue;
        std::vector<vrtapi::HUVEParameterInfo_t> kept;
        filter.filterParameterInfos(s->parameterInfos, s->parameterCount, s->instanceName, kept);
        const FilteredCopies::Copy& copy = filteredCopy(s->targetInfo, kept);
        mfw::SubcomponentInfo record;
        record.targetInfo = copy.target.get();
        record.parameterCount = static_cast<uint32_t>(copy.parameters.size());
        record.parameterInfos = copy.parameters.empty() ? nullptr : copy.parameters.data();
        if (!s->instanceName.empty())
            parent.addSubcomponent(record, instance + "." + s->instanceName);
        else if (includeSelf)
            parent.addSubcomponent(record, instance);
    }
}

void ComponentFactoryBase::addFilteredSubcomponents(mfw::ComponentFactory& child, const std::string& instance,
                                                    bool includeSelf, const ParameterFilter& filter) {
    addFilteredSubcomponentsOf(*this, child, instance, includeSelf, filter);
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

void DescribedFactory::describeIfNeeded() {
    if (described_) return;
    DescribeScope scope(type_);
    const std::size_t before = subcomponents_.size();
    try {
        addSubcomponent(*ownRecord(type_.c_str()), "");
        const static_descriptions::TypeRow* t = static_descriptions::findType(type_.c_str());
        for (uint32_t i = 0; i < t->childCount; ++i) {
            const static_descriptions::ChildRow& c = t->children[i];
            mfw::ComponentFactory* f = newComponentFactory(c.type);
            if (!f)
                throw std::runtime_error("no factory for component type '" + std::string(c.type) + "' (child '" +
                                         c.instance + "' of '" + type_ + "')");
            FactoryRelease release{f};
            if (c.filter[0]) {
                std::unique_ptr<ParameterFilter> filter = makeParameterFilter(type_.c_str(), c.filter);
                addFilteredSubcomponentsOf(*this, *f, c.instance, true, *filter);
            } else {
                addSubcomponentsOf(*f, c.instance, true);
            }
        }
    } catch (...) {
        // A retry must not list anything twice.
        subcomponents_.erase(subcomponents_.begin() + static_cast<std::ptrdiff_t>(before), subcomponents_.end());
        throw;
    }
    described_ = true;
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
            for (uint32_t i = 0; i < own->parameterCount; ++i) addParameterInfo(own->parameterInfos[i]);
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
