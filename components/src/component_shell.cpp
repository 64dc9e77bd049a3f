#include "gen/component_shell.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "gen/huve_component.h"
#include "gen/parameter_filters.h"
#include "mfw/factory.h"
#include "mfw/parameter_lookup.h"
#include "mfw/parameter_filter.h"
#include "mfw/register_group_callback.h"
#include "mfw/text.h"
#include "static_descriptions.h"

namespace gen {

ShellProperties describedProperties(const char* type, const ShellProperties& p) {
    ShellProperties out = p;
    const static_descriptions::TypeRow* row = static_descriptions::findType(type);
    if (!row) return out;
    if (out.componentName.empty()) out.componentName = row->type;
    if (out.componentType.empty()) out.componentType = row->category;
    if (out.description.empty()) out.description = row->description;
    if (out.version.empty()) out.version = row->version;
    return out;
}

namespace {

// The property table's keys in their fixed order, each with its fixed value or the identity
// field it takes.
struct PropertyRow {
    const char* key;
    const char* fixed;
    std::string ShellProperties::*field;
};
const PropertyRow kPropertyRows[] = {
    {"component_name", nullptr, &ShellProperties::componentName},
    {"component_type", nullptr, &ShellProperties::componentType},
    {"debugger_name", "", nullptr},
    {"debugger_start_command", "", nullptr},
    {"default_view", "auto", nullptr},
    {"deprecated", "0", nullptr},
    {"description", nullptr, &ShellProperties::description},
    {"documentation_file", nullptr, &ShellProperties::documentationFile},
    {"dso_safe", "1", nullptr},
    {"executes_software", "0", nullptr},
    {"expose_extern_sub_component_huve", "1", nullptr},
    {"factory_namespace", "", nullptr},
    {"has_huve", "1", nullptr},
    {"has_implicit_clk_in", "1", nullptr},
    {"hidden", "0", nullptr},
    {"hwversion", "", nullptr},
    {"icon_file", "", nullptr},
    {"ip_provider", "", nullptr},
    {"is_single_stepped", "0", nullptr},
    {"loadfile_extension", "", nullptr},
    {"mtdomains", "", nullptr},
    {"mtdomains_tool_config", "", nullptr},
    {"package", "", nullptr},
    {"resources_are_public", "0", nullptr},
    {"small_icon_file", "", nullptr},
    {"variant", "", nullptr},
    {"version", nullptr, &ShellProperties::version},
};

} // namespace

std::vector<std::pair<std::string, std::string>> shellPropertyTable(const ShellProperties& p) {
    std::vector<std::pair<std::string, std::string>> t;
    t.reserve(std::size(kPropertyRows) + p.overrides.size());
    for (const PropertyRow& r : kPropertyRows) t.emplace_back(r.key, r.field ? p.*(r.field) : std::string(r.fixed));
    for (const auto& o : p.overrides) {
        bool found = false;
        for (auto& e : t)
            if (e.first == o.first) {
                e.second = o.second;
                found = true;
            }
        if (!found) t.push_back(o);
    }
    return t;
}

void setData32(pv::ReadTransaction& tx, uint32_t value) {
    uint32_t width = tx.getBeatBytes();
    if (width == 0 || width > 4) width = 4;
    unsigned lane = static_cast<unsigned>(tx.getAddress() & 3u);
    uint32_t shifted = value >> (8u * lane);
    uint8_t bytes[4] = {static_cast<uint8_t>(shifted), static_cast<uint8_t>(shifted >> 8),
                        static_cast<uint8_t>(shifted >> 16), static_cast<uint8_t>(shifted >> 24)};
    tx.setData(bytes, width);
}

uint32_t getData32(const pv::WriteTransaction& tx) {
    uint8_t b[4] = {0, 0, 0, 0};
    uint32_t width = tx.getBeatBytes();
    tx.getData(b, width < 4 ? width : 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

vrtapi::HUVE* findChildHUVE(const std::string& name, const std::map<std::string, vrtapi::CAInterface*>& map) {
    return ModelForgeComponent::findChildHUVE(name, map);
}

bool setChildParameter(vrtapi::HUVE* huve, const std::string& name, int64_t value, const char* text) {
    return ModelForgeComponent::setChildParameter(huve, name, value, text);
}

namespace {

// The property table as the base constructor takes it (shellPropertyTable's rows, with the
// identity fields the description of `type` fills in), pointing into `p` and the static
// rows: no copy of a text. Lives for one full expression.
struct PropertyEntries {
    PropertyEntries(const char* type, const ShellProperties& p) {
        const static_descriptions::TypeRow* row = static_descriptions::findType(type);
        auto identity = [&](const std::string& own, const char* described) -> ModelForgeComponent::PropertyEntry {
            if (own.empty() && row && described) return {nullptr, described, std::strlen(described)};
            return {nullptr, own.c_str(), own.size()};
        };
        entries.reserve(std::size(kPropertyRows) + p.overrides.size() + 1);
        for (const PropertyRow& r : kPropertyRows) {
            ModelForgeComponent::PropertyEntry e{nullptr, r.fixed, r.fixed ? std::strlen(r.fixed) : 0};
            if (r.field == &ShellProperties::componentName) e = identity(p.componentName, row ? row->type : nullptr);
            else if (r.field == &ShellProperties::componentType) e = identity(p.componentType, row ? row->category : nullptr);
            else if (r.field == &ShellProperties::description) e = identity(p.description, row ? row->description : nullptr);
            else if (r.field == &ShellProperties::version) e = identity(p.version, row ? row->version : nullptr);
            else if (r.field) e = {nullptr, (p.*(r.field)).c_str(), (p.*(r.field)).size()};
            e.name = r.key;
            entries.push_back(e);
        }
        for (const auto& o : p.overrides) {
            bool found = false;
            for (auto& e : entries)
                if (o.first == e.name) {
                    e.value = o.second.c_str();
                    e.length = o.second.size();
                    found = true;
                }
            if (!found) entries.push_back({o.first.c_str(), o.second.c_str(), o.second.size()});
        }
        entries.push_back({nullptr, nullptr, 0});
    }
    std::vector<ModelForgeComponent::PropertyEntry> entries;
};

const ModelForgeComponent::PropertyEntry* entriesOf(const PropertyEntries& e) { return e.entries.data(); }

// The described row of a parameter id of a type, or null.
const static_descriptions::ParameterRow* describedRow(const char* type, uint32_t id) {
    const static_descriptions::TypeRow* row = static_descriptions::findType(type);
    for (uint32_t i = 0; row && i < row->parameterCount; ++i)
        if (row->parameters[i].id == id) return &row->parameters[i];
    return nullptr;
}

} // namespace

int64_t ComponentShell::toMemberWidth(const Param& p, int64_t v) {
    if (p.info->dataType == vrtapi::HUVE_PARAM_BOOL) return v != 0 ? 1 : 0;
    if (p.bits >= 64) return v;
    // Kept as a member of that width: read back zero-extended, or sign-extended when signed.
    const uint64_t cut = static_cast<uint64_t>(v) & ((uint64_t(1) << p.bits) - 1);
    const uint64_t sign = uint64_t(1) << (p.bits - 1);
    if (p.isSigned && (cut & sign)) return static_cast<int64_t>(cut | ~((uint64_t(1) << p.bits) - 1));
    return static_cast<int64_t>(cut);
}

ComponentShell::ComponentShell(const char* type, const char* name, mfw::SimulationContext* context,
                               const mfw::Params& params, const ShellProperties& properties,
                               std::vector<ShellRegister> registers)
    : ModelForgeComponent(name, context, params, entriesOf(PropertyEntries(type, properties))),
      type_(type),
      registers_(std::move(registers)),
      storage_(registers_.size(), 0),
      plainBooleans_(properties.plainBooleans),
      emptyNameIsUnknown_(properties.emptyNameIsUnknown) {
    // The type's own parameters in table order, clamped into their ranges, kept at their
    // members' widths.
    const mfw::SubcomponentInfo* own = ownRecord(type);
    if (!own) throw std::invalid_argument(std::string("no description of component type ") + type);
    // The rows live as long as the process: the parameters refer to them.
    params_.reserve(own->parameterCount);
    // The record's rows are the description's, in its order: each row's width is beside it.
    const static_descriptions::TypeRow* described = static_descriptions::findType(type);
    described_ = described;
    // Room for the described children, which most compositions make every one of.
    if (described) {
        childSlots_.reserve(described->childCount);
        childControlPorts.reserve(described->childCount);
        children_.reserve(described->childCount);
    }
    uint32_t rows = 0;
    for (; rows < own->parameterCount; ++rows) {
        const vrtapi::HUVEParameterInfo_t& info = own->parameterInfos[rows];
        if (info.id == 0 && info.name[0] == '\0') break;
        Param& p = params_.emplace_back();
        p.info = &info;
        const static_descriptions::ParameterRow* row =
            described && rows < described->parameterCount && described->parameters[rows].id == info.id
                ? &described->parameters[rows]
                : describedRow(type, info.id);
        if (row) {
            p.bits = row->bits;
            p.isSigned = row->signedMember;
        }
        readInitialValue(p);
        parameterNamesById.emplace(info.id, info.name);
    }
    addParameterInfos(own->parameterInfos, rows);
    // Problems in the thread-domain properties set the prior-errors flag.
    applyMTDomainsConfig();
}

void ComponentShell::readInitialValue(Param& p) const {
    const vrtapi::HUVEParameterInfo_t& info = *p.info;
    switch (info.dataType) {
    case vrtapi::HUVE_PARAM_INT:
        p.value = toMemberWidth(
            p, mfw::getIntParameter(parameters, info.name, info.defaultValue, info.minValue, info.maxValue));
        break;
    case vrtapi::HUVE_PARAM_BOOL:
        p.value = boolFromMap(info.name, info.defaultValue != 0) ? 1 : 0;
        break;
    default:
        p.text = mfw::getStringParameter(parameters, info.name, info.defaultString);
        break;
    }
}

bool ComponentShell::boolFromMap(const char* name, bool fallback) const {
    if (!plainBooleans_) return mfw::getBoolParameter(parameters, name, fallback);
    bool v = fallback;
    getBoolParameterByName(parameters, name, v);
    return v;
}

ComponentShell::~ComponentShell() {
    // The child control ports go before the children (which the base deletes).
    // (A type's own member ports are gone already, with the type.)
    for (auto it = childControlPorts.rbegin(); it != childControlPorts.rend(); ++it) {
        it->port = nullptr;
        it->ownPort.reset();
    }
    for (auto& slot : childSlots_)
        if (slot.proxy) vrtapi::forgetParameterView(slot.proxy.get());
    for (auto& proxy : retiredProxies_) vrtapi::forgetParameterView(proxy.get());
    huve_.reset();
    retiredHuve_.clear();
}

// ---- parameters ---------------------------------------------------------------------------

const ComponentShell::Param* ComponentShell::findParam(const char* name) const {
    for (const auto& p : params_)
        if (std::strcmp(p.info->name, name) == 0) return &p;
    return nullptr;
}

ComponentShell::Param* ComponentShell::findParamById(uint32_t id) {
    for (auto& p : params_)
        if (p.info->id == id) return &p;
    return nullptr;
}

int64_t ComponentShell::intParameter(const char* name) const {
    const Param* p = findParam(name);
    if (!p || p->info->dataType == vrtapi::HUVE_PARAM_STRING)
        throw std::logic_error("Component__" + type_ + ": no integer parameter '" + name + "'");
    return p->value;
}

const std::string& ComponentShell::stringParameter(const char* name) const {
    const Param* p = findParam(name);
    if (!p || p->info->dataType != vrtapi::HUVE_PARAM_STRING)
        throw std::logic_error("Component__" + type_ + ": no text parameter '" + name + "'");
    return p->text;
}

void ComponentShell::undefinedId(const char* function, uint32_t id) const {
    std::printf("error: Component__%s::%s: undefined parameter id '0x%08x'\n", type_.c_str(), function, id);
    std::fflush(stdout);
}

mfw::AccessFuncResult ComponentShell::parameter_read_func(uint32_t id, int64_t* value) {
    if (!value) return 3;
    Param* p = findParamById(id);
    if (!p || p->info->dataType == vrtapi::HUVE_PARAM_STRING) {
        undefinedId("parameter_read_func", id);
        return 1;
    }
    *value = p->value;
    return 0;
}

// The id comes before the text pointer: an id that names no text parameter gets its line and 1,
// a null pointer with the text id 3.
mfw::AccessFuncResult ComponentShell::parameter_read_string_func(uint32_t id, std::string* value) {
    Param* p = findParamById(id);
    if (!p || p->info->dataType != vrtapi::HUVE_PARAM_STRING) {
        undefinedId("parameter_read_string_func", id);
        return 1;
    }
    if (!value) return 3;
    *value = p->text;
    return 0;
}

mfw::AccessFuncResult ComponentShell::parameter_write_func(uint32_t id, const int64_t* value) {
    if (!value) return 3;
    Param* p = findParamById(id);
    if (!p || p->info->dataType == vrtapi::HUVE_PARAM_STRING) {
        undefinedId("parameter_write_func", id);
        return 1;
    }
    int64_t v = *value;
    if (clampWrites_ && p->info->dataType == vrtapi::HUVE_PARAM_INT)
        v = std::min(std::max(v, p->info->minValue), p->info->maxValue);
    p->value = toMemberWidth(*p, v);
    return writeWasRefused(id) ? 1 : 0;
}

mfw::AccessFuncResult ComponentShell::parameter_write_string_func(uint32_t id, const std::string* value) {
    Param* p = findParamById(id);
    if (!p || p->info->dataType != vrtapi::HUVE_PARAM_STRING) {
        undefinedId("parameter_write_string_func", id);
        return 1;
    }
    if (!value) return 3;
    p->text = *value;
    return writeWasRefused(id) ? 1 : 0;
}

// A component's own writes from inside parameterWritten (restoring a refused value) answer for
// themselves.
bool ComponentShell::writeWasRefused(uint32_t id) {
    const bool outer = writeRefused_;
    writeRefused_ = false;
    parameterWritten(id);
    const bool refused = writeRefused_;
    writeRefused_ = outer;
    return refused;
}

uint32_t ComponentShell::parameter_name_to_id(const std::string& name) const {
    if (name.empty() && !emptyNameIsUnknown_) return 0xFFFFFFFFu;
    const Param* p = findParam(name.c_str());
    return p ? p->info->id : 0;
}

void ComponentShell::reapplyParameters() {
    // The type's own rows are the parameters' rows, in their order, and a table names each
    // parameter once: such a row is its own parameter's without a search by name.
    std::size_t next = 0;
    for (const auto& info : getParameterInfos()) {
        uint32_t id;
        if (next < params_.size() && params_[next].info == &info && info.name[0] != '\0') {
            id = info.id;
            ++next;
        } else {
            id = parameter_name_to_id(info.name);
        }
        if (info.dataType == vrtapi::HUVE_PARAM_STRING) {
            std::string text = mfw::getStringParameter(parameters, info.name, info.defaultString);
            parameter_write_string_func(id, &text);
        } else if (info.dataType == vrtapi::HUVE_PARAM_BOOL) {
            int64_t v = boolFromMap(info.name, mfw::parseBool(info.defaultString)) ? 1 : 0;
            parameter_write_func(id, &v);
        } else {
            int64_t v = mfw::getIntParameter(parameters, info.name, info.defaultValue, info.minValue, info.maxValue);
            parameter_write_func(id, &v);
        }
    }
}

void ComponentShell::listParametersOf(const char* listed) {
    const mfw::SubcomponentInfo* own = ownRecord(listed);
    if (!own) throw std::invalid_argument(std::string("no description of component type ") + listed);
    uint32_t rows = 0;
    for (; rows < own->parameterCount; ++rows) {
        const vrtapi::HUVEParameterInfo_t& info = own->parameterInfos[rows];
        if (info.id == 0 && info.name[0] == '\0') break;
        if (Param* shared = findParamById(info.id)) {
            // Same id, same parameter: the product's limits and default are the ones it shows.
            shared->info = &info;
            continue;
        }
        Param& p = params_.emplace_back();
        p.info = &info;
        if (const static_descriptions::ParameterRow* row = describedRow(listed, info.id)) {
            p.bits = row->bits;
            p.isSigned = row->signedMember;
        }
        readInitialValue(p);
    }
    parameterInfos.clear();
    sharedParameterInfos_ = nullptr;
    sharedParameterInfoCount_ = 0;
    addParameterInfos(own->parameterInfos, rows);
}

// ---- children -----------------------------------------------------------------------------

namespace {

// A composition makes its children in the order its description lists them, and asks for each
// child's row several times: a look-up starts at the row found last, so a child costs a
// comparison or two instead of a scan of every row. Only for a type whose children all have
// names of their own: where two rows share one, the first and the last of them are what the
// callers want, and only a scan says which those are.
class ChildRows {
public:
    static const static_descriptions::ChildRow* find(const static_descriptions::TypeRow* row,
                                                     const std::string& instance) {
        if (!row || row->childCount == 0 || !namesAreUnique(row)) return nullptr;
        thread_local const static_descriptions::TypeRow* lastType = nullptr;
        thread_local uint32_t last = 0;
        const uint32_t n = row->childCount;
        uint32_t i = lastType == row && last < n ? last : 0;
        for (uint32_t k = 0; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
            if (instance != row->children[i].instance) continue;
            lastType = row;
            last = i;
            return &row->children[i];
        }
        return nullptr;
    }
    // True when the look-up above answers for the type.
    static bool namesAreUnique(const static_descriptions::TypeRow* row) {
        std::size_t count = 0;
        const static_descriptions::TypeRow* all = static_descriptions::types(count);
        const std::size_t t = static_cast<std::size_t>(row - all);
        if (row < all || t >= count) return false;
        // Per type: 0 not known yet, 1 unique, 2 shared.
        static std::atomic<signed char>* known = [count] {
            auto* k = new std::atomic<signed char>[count];
            for (std::size_t i = 0; i < count; ++i) k[i].store(0, std::memory_order_relaxed);
            return k;
        }();
        signed char v = known[t].load(std::memory_order_relaxed);
        if (v == 0) {
            std::vector<const char*> names;
            names.reserve(row->childCount);
            for (uint32_t i = 0; i < row->childCount; ++i) names.push_back(row->children[i].instance);
            std::sort(names.begin(), names.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
            const bool unique = std::adjacent_find(names.begin(), names.end(), [](const char* a, const char* b) {
                                    return std::strcmp(a, b) == 0;
                                }) == names.end();
            v = unique ? 1 : 2;
            known[t].store(v, std::memory_order_relaxed);
        }
        return v == 1;
    }
};

// The filter a child's row names, or null.
const ParameterFilter* filterOf(const static_descriptions::TypeRow* type, const static_descriptions::ChildRow* c) {
    if (!type || !c || !c->filter || c->filter[0] == '\0') return nullptr;
    return sharedParameterFilter(*type, c->filter);
}

} // namespace

const ParameterFilter* ComponentShell::describedFilter(const std::string& instance) const {
    const static_descriptions::TypeRow* row = described_;
    if (ChildRows::namesAreUnique(row)) return filterOf(row, ChildRows::find(row, instance));
    for (uint32_t i = 0; row && i < row->childCount; ++i) {
        const static_descriptions::ChildRow& c = row->children[i];
        if (instance != c.instance || !c.filter || c.filter[0] == '\0') continue;
        if (const ParameterFilter* filter = sharedParameterFilter(*row, c.filter)) return filter;
    }
    return nullptr;
}

std::string ComponentShell::describedPrefix(const std::string& instance) const {
    const static_descriptions::TypeRow* row = described_;
    if (ChildRows::namesAreUnique(row)) {
        const static_descriptions::ChildRow* c = ChildRows::find(row, instance);
        return c ? std::string(static_descriptions::parameterPrefix(*c)) : instance;
    }
    for (uint32_t i = 0; row && i < row->childCount; ++i)
        if (instance == row->children[i].instance) return static_descriptions::parameterPrefix(row->children[i]);
    return instance;
}

mfw::Params ComponentShell::childParameters(const std::string& instance,
                                            const std::vector<std::pair<std::string, std::string>>& fixed) const {
    std::vector<ChildSetting> settings;
    for (const auto& f : fixed) settings.push_back({f.first, f.second});
    return prepareChildParameters(parameters, describedPrefix(instance), describedFilter(instance), settings);
}

std::string ComponentShell::childInstanceName(const std::string& instance) const {
    return makeChildInstanceName(instance);
}

mfw::ComponentBase* ComponentShell::createChild(const std::string& instance,
                                                const std::vector<std::pair<std::string, std::string>>& fixed) {
    registerFrameworkFactories();
    const static_descriptions::TypeRow* row = described_;
    const static_descriptions::ChildRow* childRow = nullptr;
    if (ChildRows::namesAreUnique(row)) {
        childRow = ChildRows::find(row, instance);
    } else {
        // The last row of that name.
        for (uint32_t i = 0; row && i < row->childCount; ++i)
            if (instance == row->children[i].instance) childRow = &row->children[i];
    }
    if (!childRow) throw std::runtime_error("Component__" + type_ + ": no child '" + instance + "' described");
    return createChildOfType(childRow->type, instance, fixed);
}

mfw::ComponentBase* ComponentShell::createChildOfType(const std::string& type, const std::string& instance,
                                                      const std::vector<std::pair<std::string, std::string>>& fixed) {
    registerFrameworkFactories();
    // One filter serves both the child's parameters and its slot.
    const ParameterFilter* filter = describedFilter(instance);
    std::vector<ChildSetting> settings;
    settings.reserve(fixed.size());
    for (const auto& f : fixed) settings.push_back({f.first, f.second});
    std::string prefix = describedPrefix(instance);
    mfw::ComponentBase* child =
        instantiateChild(type.c_str(), getHierarchicalName(), instance, simulationContext,
                         prepareChildParameters(parameters, prefix, filter, settings));
    if (!child)
        throw std::runtime_error(getHierarchicalName() + ": component type " + type + " created no instance '" +
                                 instance + "'");
    return addChildSlot(instance, child, filter, std::move(prefix));
}

mfw::ComponentBase* ComponentShell::adoptChild(const std::string& instance, mfw::ComponentBase* child) {
    if (!child) throw std::invalid_argument(getHierarchicalName() + ": no component to adopt as '" + instance + "'");
    return addChildSlot(instance, child, describedFilter(instance), describedPrefix(instance));
}

mfw::ComponentBase* ComponentShell::addChildSlot(const std::string& instance, mfw::ComponentBase* child,
                                                 const ParameterFilter* filter, std::string prefix) {
    addChild(child);
    ChildSlot slot;
    slot.instance = instance;
    slot.prefix = std::move(prefix);
    slot.filter = filter;
    slot.component = child;
    if (filter) childParameterFilters.push_back(filter);
    mfw::Port& control = child->findPort("$control");
    ChildControlPort path;
    path.control = dynamic_cast<mfw::MFWControlProtocol*>(&control);
    if (!path.control) giveSlotItsPort(path, control);
    childControlPorts.push_back(std::move(path));
    childSlots_.push_back(std::move(slot));
    children_.push_back(child);
    return child;
}

::HUVEParameterProxy* ComponentShell::parameterProxy(const std::string& instance) const {
    for (const auto& slot : childSlots_)
        if (slot.instance == instance) return slot.proxy.get();
    return nullptr;
}

template <class F> void ComponentShell::forSlot(ChildControlPort& slot, F f) {
    if (!slot.control) f(*slot.port);
    else if (controlFinished_) f(*slot.control);
}

template <class F> void ComponentShell::forEachBound(F f) {
    for (auto& path : childControlPorts) forSlot(path, f);
}

void ComponentShell::giveSlotItsPort(ChildControlPort& slot, mfw::Port& childControl) {
    slot.control = nullptr;
    slot.ownPort = std::make_unique<Quorvel_Top_NMS::Builtin__ControlProtocol_93>();
    slot.port = slot.ownPort.get();
    // A child added after the wiring step is wired at once.
    if (controlFinished_) slot.port->connectTo(childControl);
}

void ComponentShell::childRemoved(mfw::ComponentBase* child) {
    ModelForgeComponent::childRemoved(child);
    // A removed child is still called, and may be deleted while this component lives: its slot
    // gets a port of its own again, which the child's connectors leave when they go.
    for (std::size_t k = 0; k < childSlots_.size(); ++k)
        if (childSlots_[k].component == child && childControlPorts[k].control)
            giveSlotItsPort(childControlPorts[k], *childControlPorts[k].control);
}

void ComponentShell::forwardInit() {
    forEachBound([](auto& p) { if (!p.init.isUnbound()) p.init(); });
}
void ComponentShell::forwardReset(int level) {
    forEachBound([level](auto& p) { if (!p.reset.isUnbound()) p.reset.invokeA(level); });
}
void ComponentShell::forwardTerminate() {
    forEachBound([](auto& p) { if (!p.terminate.isUnbound()) p.terminate(); });
}
void ComponentShell::forwardInterconnect() {
    forEachBound([](auto& p) { if (!p.interconnect.isUnbound()) p.interconnect(); });
}
void ComponentShell::forwardLoadApplicationFile(const std::string& file) {
    forEachBound([&file](auto& p) { if (!p.loadApplicationFile.isUnbound()) p.loadApplicationFile.invokeB(file); });
}
void ComponentShell::forwardDisconnect() {
    forEachBound([](auto& p) { if (!p.disconnect.isUnbound()) p.disconnect(); });
}
void ComponentShell::forwardStep() {
    forEachBound([](auto& p) { if (!p.step.isUnbound()) p.step(); });
}

// ---- control ------------------------------------------------------------------------------

namespace {
std::string noText(const std::string&) { return std::string(); }
void ignore() {}
void ignoreEngine(mfw::SimulationEngine*) {}
} // namespace

void ComponentShell::finishControl() {
    mfw::MFWControlProtocol& c = getControlPort();
    // Members and plain functions: bound without a callable object on the heap.
    c.configure.bindImplementation<&ComponentShell::controlConfigure>(this);
    c.init.bindImplementation<&ComponentShell::controlInit>(this);
    c.interconnect.bindImplementation<&ComponentShell::interconnectCode>(this);
    c.reset.bindImplementation<&ComponentShell::controlReset>(this);
    c.loadApplicationFile.bindImplementation<&ComponentShell::controlLoadApplicationFile>(this);
    c.serializeState.bindImplementation<&ComponentShell::controlSerializeState>(this);
    c.disconnect.bindImplementation<&ComponentShell::disconnectCode>(this);
    c.terminate.bindImplementation<&ComponentShell::controlTerminate>(this);
    c.populateHUVEMap.bindImplementation<&ComponentShell::controlPopulateHUVEMap>(this);
    c.step.bindImplementation<&ComponentShell::stepCode>(this);
    c.getProperty.bindImplementation<&ComponentShell::controlGetProperty>(this);
    c.bypass.bindImplementation(mfw::makeFunctionBinding<std::string(const std::string&), &noText>());
    c.callSimEngine.bindImplementation(mfw::makeFunctionBinding<std::string(const std::string&), &noText>());
    c.run.bindImplementation(mfw::makeFunctionBinding<void(), &ignore>());
    c.stop.bindImplementation(mfw::makeFunctionBinding<void(), &ignore>());
    c.idle.bindImplementation(mfw::makeFunctionBinding<void(), &ignore>());
    c.quit.bindImplementation(mfw::makeFunctionBinding<void(), &ignore>());
    c.setSimulationEngine.bindImplementation(
        mfw::makeFunctionBinding<void(mfw::SimulationEngine*), &ignoreEngine>());
    c.configure.setLocal(true);
    c.init.setLocal(true);
    c.interconnect.setLocal(true);
    c.reset.setLocal(true);
    c.loadApplicationFile.setLocal(true);
    c.serializeState.setLocal(true);
    c.disconnect.setLocal(true);
    c.terminate.setLocal(true);
    c.populateHUVEMap.setLocal(true);
    c.step.setLocal(true);
    c.getProperty.setLocal(true);
    huveProtocolPort.LoadApplicationFile.bindImplementation<&ComponentShell::huveLoadApplicationFile>(this);
    huveProtocolPort.GetProperty.bindImplementation<&ComponentShell::huveGetProperty>(this);
    huveProtocolPort.GetApplicationsAndCommandLineParams.bindImplementation<&ComponentShell::huveGetApplications>(this);
    connectChildControlPorts();
    controlFinished_ = true;
    resetOwnResources();
}

bool ComponentShell::useChildControlPort(const std::string& instance,
                                         Quorvel_Top_NMS::Builtin__ControlProtocol_93& port) {
    for (std::size_t k = 0; k < childSlots_.size(); ++k)
        if (childSlots_[k].instance == instance) {
            childControlPorts[k].control = nullptr;
            childControlPorts[k].ownPort.reset();
            childControlPorts[k].port = &port;
            if (controlFinished_) port.connectTo(childSlots_[k].component->findPort("$control"));
            return true;
        }
    return false;
}

void ComponentShell::connectChildControlPorts() {
    for (std::size_t k = 0; k < childSlots_.size(); ++k)
        if (childControlPorts[k].port) childControlPorts[k].port->connectTo(childSlots_[k].component->findPort("$control"));
}

void ComponentShell::resetOwnResources() { initVariables(); }

void ComponentShell::initVariables() { std::fill(storage_.begin(), storage_.end(), 0u); }

void ComponentShell::controlConfigure(const mfw::Params& params) {
    for (std::size_t k = 0; k < childSlots_.size(); ++k)
        forSlot(childControlPorts[k], [&](auto& p) {
            if (!p.configure.isUnbound()) p.configure.invokeD(::extractChildParameters(params, childSlots_[k].prefix));
        });
    if (debugObjectMadeEarly_) {
        // The children are configured only now: the map is built again with their debug objects.
        debugObjectMadeEarly_ = false;
        huveMap.clear();
        HUVEMap fresh;
        controlPopulateHUVEMap(fresh, "");
        return;
    }
    if (debugViewAtInit_) {
        // No entry until initCode makes the view.
        withoutDebugView_ = !huve_;
        return;
    }
    huve_ = createDebugObject();
    buildDebugRegisterMap();
}

namespace {
// Counts debug objects made at init anywhere: a component whose init saw it move builds its
// map again, since a descendant's view joined after the map was built at configure.
std::atomic<unsigned> debugObjectsMadeAtInit{0};
} // namespace

void ComponentShell::createDebugObjectAtInit() {
    if (huve_) return;
    huve_ = createDebugObject();
    huveMap.clear();
    buildDebugRegisterMap();
    ++debugObjectsMadeAtInit;
}

void ComponentShell::createDebugObjectNow() {
    huve_ = createDebugObject();
    buildDebugRegisterMap();
    huveMap.clear();
    debugObjectMadeEarly_ = true;
}

bool ComponentShell::appendDebugFields(uint32_t offset, const std::vector<ShellField>& fields) {
    for (ShellRegister& r : registers_)
        if (r.offset == offset) {
            r.fields.insert(r.fields.end(), fields.begin(), fields.end());
            return true;
        }
    return false;
}

std::unique_ptr<mfw::HUVEBase> ComponentShell::createDebugObject() {
    if (std::unique_ptr<GeneratedHUVE> named = newNamedHUVE(type_.c_str(), this, simulationContext)) return named;
    if (findHUVETraits(type_.c_str()))
        return std::make_unique<GeneratedHUVE>(type_.c_str(), this, simulationContext);
    // A type missing from the traits table still gets a debug object under its own name.
    static std::vector<std::unique_ptr<HUVETraits>> extra;
    static std::vector<std::unique_ptr<std::string>> names;
    names.push_back(std::make_unique<std::string>(type_));
    extra.push_back(std::make_unique<HUVETraits>(HUVETraits{names.back()->c_str(), "0.11.34", 0, 0xFFFFFFFFu}));
    return std::make_unique<GeneratedHUVE>(*extra.back(), this, simulationContext);
}

void ComponentShell::buildDebugRegisterMap() {
    setDebugInterface(huve_.get());
    withoutDebugView_ = !huve_;
    if (!huve_) return;
    if (huve_ && debugAnswersAccessKinds_) huve_->setDeviceAnswersAccessKinds(true);
    if (debugWritesAreBusWrites_) huve_->setWholeWritesUnread(true);
    std::vector<mfw::HUVERegisterDescriptor> descriptors;
    std::vector<mfw::HUVERegisterHooks> hooks;
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        const ShellRegister& r = registers_[i];
        mfw::HUVERegisterDescriptor d;
        d.name = r.name;
        d.groups = r.group ? r.group : "Default";
        d.registerId = static_cast<int32_t>(r.offset);
        d.bitsWide = r.bits;
        d.description = r.description;
        d.attribute = r.access;
        d.storage = &storage_[i];
        d.hasHooks = 1;
        descriptors.push_back(d);
        mfw::HUVERegisterHooks h;
        h.storage = &storage_[i];
        uint32_t offset = r.offset;
        if (r.bits == 0) {
            d.display = vrtapi::HUVE_REGTYPE_STRING;
            d.attribute = vrtapi::HUVE_REG_READ_ONLY;
            descriptors.back() = d;
            h.stringRead = [this, offset](int32_t, std::string& value, bool) -> mfw::AccessFuncResult {
                value = registerReadString(offset);
                return 0;
            };
            hooks.push_back(h);
            continue;
        }
        h.intRead = [this, offset](int32_t, uint64_t* words, bool) -> mfw::AccessFuncResult {
            uint32_t value = 0;
            const bool taken = registerReadChecked(offset, value);
            words[0] = value;
            return taken ? 0 : 1;
        };
        h.intWrite = [this, offset](int32_t, const uint64_t* words, bool) -> mfw::AccessFuncResult {
            return registerWriteChecked(offset, static_cast<uint32_t>(words[0])) ? 0 : 1;
        };
        hooks.push_back(h);
        // Fields read and write their register's value; the debug interface places their bits.
        for (const ShellField& f : r.fields) {
            mfw::HUVERegisterDescriptor fd = d;
            fd.name = f.name.c_str();
            fd.description = f.description.c_str();
            fd.bitsWide = f.bits;
            fd.lsbOffset = f.lsb;
            fd.compoundId = d.registerId;
            if (f.access >= 0) fd.attribute = static_cast<uint32_t>(f.access);
            fd.storage = nullptr;
            descriptors.push_back(fd);
            mfw::HUVERegisterHooks fh;
            fh.intRead = [this, offset](int32_t, uint64_t* words, bool) -> mfw::AccessFuncResult {
                words[0] = fieldValue(offset);
                return 0;
            };
            fh.intWrite = [this, offset](int32_t, const uint64_t* words, bool) -> mfw::AccessFuncResult {
                fieldValueWritten(offset, words[0]);
                return 0;
            };
            hooks.push_back(fh);
        }
    }
    // The register id the debug target advertises for its extended target features; a type
    // that brings its own register view has none.
    vrtapi::HUVETargetFeatures_t features;
    huve_->HUVEXfaceGetFeatures(&features);
    if (!omitExtendedFeatures_) {
        mfw::HUVERegisterDescriptor etfr;
        etfr.name = "ETFR";
        etfr.groups = "ExtendedTargetFeatureRegisterGroup";
        etfrId_ = static_cast<int32_t>(features.nExtendedTargetFeaturesRegNum);
        etfr.registerId = etfrId_;
        etfr.bitsWide = 0;
        etfr.display = vrtapi::HUVE_REGTYPE_STRING;
        etfr.description = "Extended Target Features";
        etfr.attribute = vrtapi::HUVE_REG_READ_ONLY;
        etfr.hasHooks = 1;
        etfr.isPseudo = pseudoExtendedFeatures_ ? 1 : 0;
        etfr.hasSideEffects = pseudoExtendedFeatures_ ? 1 : 0;
        descriptors.push_back(etfr);
        using ReadFeatures = mfw::RegisterGroupCallback<vrtapi::HUVEReturn_t(int32_t, std::string&)>;
        ReadFeatures readFeatures = ReadFeatures::initA();
        ReadFeatures::bindMember(readFeatures, this, &ComponentShell::readExtendedTargetFeatures);
        mfw::HUVERegisterHooks eh;
        eh.stringRead = [readFeatures](int32_t id, std::string& value, bool) -> mfw::AccessFuncResult {
            return readFeatures(id, value) == vrtapi::HUVE_STATUS_OK ? 0 : 1;
        };
        hooks.push_back(eh);
    }

    using ReadInt = mfw::RegisterGroupCallback<mfw::AccessFuncResult(uint32_t, int64_t*)>;
    using ReadString = mfw::RegisterGroupCallback<mfw::AccessFuncResult(uint32_t, std::string*)>;
    using WriteInt = mfw::RegisterGroupCallback<mfw::AccessFuncResult(uint32_t, const int64_t*)>;
    using WriteString = mfw::RegisterGroupCallback<mfw::AccessFuncResult(uint32_t, const std::string*)>;
    std::vector<mfw::ParameterAccessEntry> accessors;
    for (const auto& p : params_) {
        mfw::ParameterAccessEntry a;
        a.id = p.info->id;
        // A string parameter's integer handlers stay empty, an integer's string ones.
        ReadInt readInt = ReadInt::initB();
        ReadString readString = ReadString::initC();
        WriteInt writeInt = WriteInt::initD();
        WriteString writeString = WriteString::initE();
        if (p.info->dataType == vrtapi::HUVE_PARAM_STRING) {
            ReadString::bindMember(readString, this, &ComponentShell::parameter_read_string_func);
            WriteString::bindMember(writeString, this, &ComponentShell::parameter_write_string_func);
        } else {
            ReadInt::bindMember(readInt, this, &ComponentShell::parameter_read_func);
            WriteInt::bindMember(writeInt, this, &ComponentShell::parameter_write_func);
        }
        a.getInt = readInt.hook();
        a.getString = readString.hook();
        if (!writeInt.empty()) a.setInt = [writeInt](uint32_t id, int64_t v) { return writeInt(id, &v); };
        if (!writeString.empty())
            a.setString = [writeString](uint32_t id, const std::string& v) { return writeString(id, &v); };
        accessors.push_back(std::move(a));
    }
    mfw::ParameterAccessEntry end;
    end.id = 0;
    accessors.push_back(end);
    const auto count = [](const auto& rows) { return static_cast<uint32_t>(rows.size()); };
    switch (debugTablesHandOver_) {
    case DebugTablesHandOver::registerDebugDescription:
        registerDebugDescription(descriptors.data(), count(descriptors), hooks.data(), count(hooks),
                                 accessors.data(), count(accessors));
        break;
    case DebugTablesHandOver::defineDebugInterface:
        defineDebugInterface(descriptors.data(), count(descriptors), hooks.data(), count(hooks),
                             accessors.data(), count(accessors));
        break;
    case DebugTablesHandOver::declareDebugTables:
        declareDebugTables(descriptors.data(), count(descriptors), hooks.data(), count(hooks), accessors.data(),
                           count(accessors));
        break;
    }
    // Debuggers read registers by their number, which is the position the register took, not
    // the id it was added under: advertise that, so a reader of the features reads "ETFR".
    const int32_t etfrNumber = huve_->registerNumber("ETFR", "ExtendedTargetFeatureRegisterGroup");
    if (etfrNumber >= 0) {
        huve_->setExtendedTargetFeaturesRegister(static_cast<uint32_t>(etfrNumber));
        etfrId_ = etfrNumber;
    } else if (omitExtendedFeatures_) {
        // Without the register a reader of the features must not be sent to another one.
        huve_->clearExtendedTargetFeaturesRegister();
    }
    huve_->huveProtocolPort().connectTo(huveProtocolPort);
    HUVEMap fresh;
    controlPopulateHUVEMap(fresh, "");
    huve_->setInitialized();
}

void ComponentShell::controlInit() {
    endMessageDeferral();
    const unsigned before = debugObjectsMadeAtInit.load();
    initCode();
    if (debugObjectsMadeAtInit.load() != before && !huveMap.empty()) {
        huveMap.clear();
        HUVEMap fresh;
        controlPopulateHUVEMap(fresh, "");
    }
}

void ComponentShell::controlReset(int level) {
    if (!isDeferringMessages()) flushDeferredMessages(false);
    // The fatal report ends the run; the reset itself goes on unless the type ends it here.
    if (errorsReported) {
        message("Shutting down due to prior errors.", -2);
        if (endResetAtPriorErrors_) return;
    }
    resetOwnResources();
    resetCode(level);
}

void ComponentShell::controlTerminate() {
    terminateCode();
    releaseDebugServerInstance();
    // The engine's target table may still hold a proxy the map handed out: it is kept, like
    // this component's own debug object, until the component goes.
    for (auto& slot : childSlots_)
        if (slot.proxy) retiredProxies_.push_back(std::move(slot.proxy));
    releaseHUVE();
    // The map holds this debug object and the children's, all gone now; a later query
    // rebuilds it rather than handing out freed pointers.
    huveMap.clear();
}

void ComponentShell::releaseHUVE() {
    if (debugInterface == huve_.get()) setDebugInterface(nullptr);
    // Plugins still hold the object they attached callbacks to, and the engine releases them
    // only after terminate: it is freed with the component, out of every map from here on.
    if (huve_) retiredHuve_.push_back(std::move(huve_));
}

vrtapi::HUVEReturn_t ComponentShell::readExtendedTargetFeatures(int32_t registerNumber, std::string& value) const {
    (void)registerNumber;
    value = getExtendedTargetFeatures();
    return vrtapi::HUVE_STATUS_OK;
}

void ComponentShell::addChildHUVEEntries(const std::string& prefix, const HUVEMap& childMap) {
    for (const auto& e : childMap) huveMap[prefix + e.first] = e.second;
}

void ComponentShell::controlLoadApplicationFile(const std::string& file) { loadApplicationFileCode(file); }

void ComponentShell::controlSerializeState(const char* name, cp::SerializationInterface* s) {
    serializeStateCode(name, s);
}

void ComponentShell::controlPopulateHUVEMap(HUVEMap& map, const std::string& prefix) {
    if (huveMap.empty()) {
        // After terminate the entry stays, empty; a type without a debug view has none.
        if (!withoutDebugView_) huveMap[shortName] = huve_.get();
        for (std::size_t k = 0; k < childSlots_.size(); ++k) {
            ChildSlot& slot = childSlots_[k];
            HUVEMap childMap;
            bool bound = false;
            forSlot(childControlPorts[k], [&](auto& p) {
                if (p.populateHUVEMap.isUnbound()) return;
                bound = true;
                p.populateHUVEMap.invokeA(childMap, "");
            });
            if (!bound) continue;
            // Under the child's own name, also where its parameters travel under another prefix.
            addChildHUVEEntries(shortName + ".", childMap);
            // A filtered child's parameters are seen through its filter: the map keeps the
            // child's own object, and debuggers list it through the proxy kept as its view.
            if (slot.filter && !slot.proxy)
                if (vrtapi::HUVE* target = childHUVEsFoundByOwnLookUp_
                                               ? findChildHUVEInterface(slot.instance, childMap)
                                               : getChildHUVEInterface(this, slot.instance, childMap)) {
                    slot.proxy = std::make_unique<::HUVEParameterProxy>(target, slot.filter);
                    vrtapi::keepParameterView(target, slot.proxy.get());
                }
        }
    }
    for (const auto& e : huveMap) map.emplace(prefix + e.first, e.second);
}

std::string ComponentShell::controlGetProperty(const std::string& key) { return getPropertyText(key); }

void ComponentShell::huveLoadApplicationFile(const std::string& file) {
    forwardLoadApplicationFile(file);
    applications[file] = "";
}

vrtapi::HUVEReturn_t ComponentShell::huveGetProperty(const std::string& key, std::string& value) {
    auto it = properties.find(key);
    if (it == properties.end()) {
        value.clear();
        return static_cast<vrtapi::HUVEReturn_t>(1);
    }
    value = it->second;
    return static_cast<vrtapi::HUVEReturn_t>(0);
}

// ---- register adapters ----------------------------------------------------------------------

pv::Tx_Result ComponentShell::deviceRead(pv::ReadTransaction tx) {
    uint32_t width = tx.getBeatBytes();
    if (width == 0 || width > 4 || (tx.getAddress() % width) != 0) return pv::Tx_Result::ABORT;
    setData32(tx, registerRead(static_cast<uint32_t>(tx.getAddress() & ~uint64_t(3))));
    return pv::Tx_Result::OK;
}

pv::Tx_Result ComponentShell::deviceWrite(pv::WriteTransaction tx) {
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3u) != 0) return pv::Tx_Result::ABORT;
    registerWrite(static_cast<uint32_t>(tx.getAddress()), getData32(tx));
    return pv::Tx_Result::OK;
}

} // namespace gen

vrtapi::HUVE* getChildHUVEInterface(const mfw::ComponentBase* caller, const std::string& name,
                                    const std::map<std::string, vrtapi::CAInterface*>& map) {
    (void)caller;
    return gen::findChildHUVE(name, map);
}
