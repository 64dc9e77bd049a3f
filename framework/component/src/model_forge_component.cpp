#include "mfw/model_forge_component.h"

#include "mfw/component_trace.h"
#include "mfw/simulation_context.h"
#include "mfw/huve_base.h"
#include "vrtapi/component_instance_maker.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_types.h"

#include "mfw/text.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {
std::string afterLastColon(const char* name) {
    std::string s = name ? name : "";
    std::size_t c = s.rfind(':');
    return c == std::string::npos ? s : s.substr(c + 1);
}
std::string lastColonToDot(const char* name) {
    std::string s = name ? name : "";
    std::size_t c = s.rfind(':');
    if (c != std::string::npos) s[c] = '.';
    return s;
}
using PropertyMap = ModelForgeComponent::PropertyMap;

// A later entry of a key replaces an earlier one.
PropertyMap buildPropertyTable(const ModelForgeComponent::PropertyEntry* props) {
    PropertyMap table;
    // Tables come in key order: each new key goes in at the end without a search.
    for (const ModelForgeComponent::PropertyEntry* p = props; p && p->name; ++p) {
        const char* v = p->value ? p->value : "";
        std::string value = p->length ? std::string(v, p->length) : std::string(v);
        if (table.empty() || table.rbegin()->first < p->name)
            table.emplace_hint(table.end(), p->name, std::move(value));
        else
            table[p->name] = std::move(value);
    }
    return table;
}

// The entries spelt out without loss: each name with its terminator, the value's byte count,
// the value. Equal spellings are equal entry lists.
std::string spellEntries(const ModelForgeComponent::PropertyEntry* props) {
    // Measured first, then written in place: a type's list is a few dozen entries.
    std::size_t total = 0;
    for (const ModelForgeComponent::PropertyEntry* p = props; p && p->name; ++p) {
        const char* v = p->value ? p->value : "";
        total += std::strlen(p->name) + 1 + sizeof(std::size_t) + (p->length ? p->length : std::strlen(v));
    }
    std::string out(total, '\0');
    char* w = &out[0];
    for (const ModelForgeComponent::PropertyEntry* p = props; p && p->name; ++p) {
        const std::size_t k = std::strlen(p->name) + 1;
        std::memcpy(w, p->name, k);
        w += k;
        const char* v = p->value ? p->value : "";
        const std::size_t n = p->length ? p->length : std::strlen(v);
        std::memcpy(w, &n, sizeof n);
        w += sizeof n;
        std::memcpy(w, v, n);
        w += n;
    }
    return out;
}

// Every instance of a type gets the same entries: one table serves them all. The tables are
// never changed once built; a process that meets very many different lists builds the rest
// for each instance.
std::shared_ptr<const PropertyMap> sharedPropertyTable(const ModelForgeComponent::PropertyEntry* props) {
    constexpr std::size_t kMostTables = 4096;
    struct Tables {
        std::mutex lock;
        std::unordered_map<std::string, std::shared_ptr<const PropertyMap>> bySpelling;
    };
    static Tables* const tables = new Tables; // outlives every component, static ones too
    std::string spelling = spellEntries(props);
    {
        std::lock_guard<std::mutex> g(tables->lock);
        auto it = tables->bySpelling.find(spelling);
        if (it != tables->bySpelling.end()) return it->second;
    }
    auto table = std::make_shared<const PropertyMap>(buildPropertyTable(props));
    std::lock_guard<std::mutex> g(tables->lock);
    if (tables->bySpelling.size() >= kMostTables) return table;
    return tables->bySpelling.emplace(std::move(spelling), std::move(table)).first->second;
}

const char* severityPrefix(int severity) {
    switch (severity) {
    case -1: return "ERROR: ";
    case 0: return "WARNING: ";
    case 1: return "INFO: ";
    case 2: return "DEBUG: ";
    default: return "";
    }
}
} // namespace

ModelForgeComponent::ModelForgeComponent(const char* name, mfw::SimulationContext* context,
                                         const mfw::Params& params, const PropertyEntry* props)
    : mfw::ComponentWithPorts(afterLastColon(name)),
      shortName(afterLastColon(name)),
      simulationContext(context),
      parameters(params),
      propertyTable_(sharedPropertyTable(props)),
      properties(*propertyTable_),
      childHUVEPrefix(shortName + "."),
      instanceName(lastColonToDot(name)),
      printfHelper(new qzs::FsPrintfHelper) {
    controlPort.populateHUVEMap.setLocal(true);
    publishSlavePort("$control", &controlPort);
}

ModelForgeComponent::~ModelForgeComponent() { releaseDebugServerInstance(); }

mfw::MFWControlProtocol& ModelForgeComponent::getChildControlPort() {
    if (!childControlPort) {
        childControlPort.reset(new mfw::MFWControlProtocol);
        controlPort.connectTo(*childControlPort);
    }
    return *childControlPort;
}

void ModelForgeComponent::childAdded(mfw::ComponentBase* child) {
    getChildControlPort().connectTo(child->findPort("$control"));
}

void ModelForgeComponent::childRemoved(mfw::ComponentBase* child) {
    if (childControlPort) childControlPort->disconnectFrom(child->findPort("$control"));
}

void ModelForgeComponent::populateChildHUVEMaps(HUVEMap& map, const std::string& prefix) {
    if (!childControlPort || childControlPort->populateHUVEMap.isUnbound()) return;
    // The incoming prefix is kept, so grandchildren get their full dotted path
    // and same-named descendants of different subtrees do not collide.
    std::string p = getName().empty() ? prefix : prefix + getName() + ".";
    childControlPort->populateHUVEMap.invokeA(map, p);
}

void ModelForgeComponent::serialize(const char*, cp::SerializationInterface*) {
    printMessage(-1, "%s : component needs serialization, but it hasn't been implemented yet!\n", getName().c_str());
}

void ModelForgeComponent::message(const std::string& text, int severity) {
    if (!deferMessages && !controlPort.message.isUnbound()) {
        flushDeferredMessages(false);
        controlPort.message(text, severity);
        return;
    }
    if (severity == -2) {
        flushDeferredMessages(true);
        std::cout << "FATAL ERROR: " << text << std::endl;
        std::abort();
    }
    messages.push_back(Message{text, severity});
}

void ModelForgeComponent::printMessage(int severity, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    printfHelper->reset();
    std::string text = printfHelper->appendFormat(format, ap);
    va_end(ap);
    message(text, severity);
}

void ModelForgeComponent::flushDeferredMessages(bool print) {
    if (!print && deferMessages) return;
    std::vector<Message> queue;
    queue.swap(messages); // a receiver may send more messages while we deliver
    bool bound = !controlPort.message.isUnbound();
    for (const Message& m : queue) {
        if (bound) controlPort.message(m.text, m.severity);
        if (print && m.severity != -2) std::cout << severityPrefix(m.severity) << m.text << std::endl;
    }
}

void ModelForgeComponent::endMessageDeferral() {
    deferMessages = false;
    flushDeferredMessages(false);
}

vrtapi::HUVE* ModelForgeComponent::findChildHUVE(const std::string& name, const HUVEMap& map) {
    auto it = map.find(name);
    if (it == map.end() || !it->second) return nullptr;
    return static_cast<vrtapi::HUVE*>(it->second->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
}

bool ModelForgeComponent::setChildParameter(vrtapi::HUVE* huve, const std::string& name, int64_t value,
                                            const char* text) {
    if (!huve) return false;
    vrtapi::HUVEParameterInfo_t info;
    if (huve->HUVEGetParameterInfo(name.c_str(), &info) != vrtapi::HUVE_STATUS_OK) return false;
    vrtapi::HUVEParameterValue_t v;
    v.parameterID = info.id;
    v.dataType = info.dataType;
    v.intValue = value;
    if (text) {
        std::size_t n = std::strlen(text);
        if (n > sizeof v.stringValue - 1) n = sizeof v.stringValue - 1;
        std::memcpy(v.stringValue, text, n);
    }
    vrtapi::HUVEFactoryErrorMessage_t error;
    error.erroneousParameterId = 0xFFFFFFFFu;
    return huve->HUVESetParameters(1, &v, &error) == vrtapi::HUVE_STATUS_OK;
}

std::string ModelForgeComponent::getInstancePath() const {
    std::string h = getHierarchicalName();
    std::size_t dot = h.find('.');
    return dot == std::string::npos ? h : h.substr(dot + 1);
}

std::string ModelForgeComponent::makeChildInstanceName(const std::string& childName) const {
    return instanceName + ":" + childName;
}

std::string ModelForgeComponent::getStringParameter(const mfw::Params& params, const std::string& name,
                                                    const char* defaultValue) {
    return mfw::getStringParameter(params, name, defaultValue ? defaultValue : "");
}

void ModelForgeComponent::registerDebugDescription(const void* registers, uint32_t registerCount,
                                                   const void* accesses, uint32_t accessCount,
                                                   const vrtapi::HUVEParameterInfo_t* params,
                                                   uint32_t parameterCount) {
    debugDescription_.registers = registers;
    debugDescription_.registerCount = registerCount;
    debugDescription_.registerAccesses = accesses;
    debugDescription_.registerAccessCount = accessCount;
    debugDescription_.parameters = params;
    debugDescription_.parameterCount = parameterCount;
}

void ModelForgeComponent::requestSimShutdown() {
    if (!huveProtocolPort.simShutdown.isUnbound()) huveProtocolPort.simShutdown();
}

void ModelForgeComponent::requestHUVERefresh(unsigned int value) {
    if (!huveProtocolPort.huveRefresh.isUnbound()) huveProtocolPort.huveRefresh(value);
}

vrtapi::CAInterface* ModelForgeComponent::getGlobalInterfaceFromEngine() {
    if (!simulationContext) return nullptr;
    mfw::ComponentBase* engine = simulationContext->getSimulationEngine();
    if (!engine) return nullptr;
    mfw::Port* simExec = engine->lookupPort("simExec");
    if (!simExec) return nullptr;
    mfw::SimExecutionControlProtocolModelForge port;
    port.connectTo(*simExec);
    if (port.getGlobalInterface.isUnbound()) return nullptr;
    return port.getGlobalInterface();
}

namespace mfw {
v1_scheduler::SchedulerInterfaceForComponents* lookupSchedulerInterfaceQuietly(SimulationContext* context);
} // namespace mfw

std::string ModelForgeComponent::getPropertyText(const std::string& key) const {
    auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
}

void ModelForgeComponent::addParameterInfo(const vrtapi::HUVEParameterInfo_t& info) {
    if (sharedParameterInfos_) {
        parameterInfos.assign(sharedParameterInfos_, sharedParameterInfos_ + sharedParameterInfoCount_);
        sharedParameterInfos_ = nullptr;
        sharedParameterInfoCount_ = 0;
    }
    parameterInfos.push_back(info);
}

void ModelForgeComponent::addParameterInfos(const vrtapi::HUVEParameterInfo_t* rows, uint32_t count) {
    if (count == 0) return;
    if (parameterInfos.empty() && !sharedParameterInfos_) {
        sharedParameterInfos_ = rows;
        sharedParameterInfoCount_ = count;
        return;
    }
    parameterInfos.reserve(getParameterInfos().size() + count);
    for (uint32_t i = 0; i < count; ++i) addParameterInfo(rows[i]);
}

void ModelForgeComponent::fetchSchedulerInterface() {
    schedulerInterface = mfw::lookupSchedulerInterfaceQuietly(simulationContext);
}

void ModelForgeComponent::registerDebugInterfaces(const mfw::HUVERegisterDescriptor* registers, uint32_t registerCount,
                                                  const mfw::HUVERegisterHooks* hooks, uint32_t hookCount,
                                                  const mfw::ParameterAccessEntry* accessors, uint32_t accessorCount) {
    if (debugInterface) {
        const ParameterInfoRows rows = getParameterInfos();
        debugInterface->addRegisterTable(registers, registerCount, hooks, hookCount, accessors, accessorCount,
                                         rows.empty() ? nullptr : rows.data(), static_cast<uint32_t>(rows.size()));
    }
    // The instance named "component.<path>" comes first, replacing any earlier one; then the
    // scheduler; "executes_software" is converted last, so a text that is no number throws with
    // the instance in place.
    debugServerProperties_.clear();
    debugServerProperties_["name"] = "component." + getHierarchicalName();
    static const char* const kCopied[][2] = {{"component_name", "componentName"},
                                             {"component_type", "componentType"},
                                             {"version", "version"},
                                             {"description", "description"},
                                             {"documentation_file", "documentationFile"},
                                             {"loadfile_extension", "loadfileExtension"}};
    for (const auto& c : kCopied) {
        auto it = properties.find(c[0]);
        if (it != properties.end()) debugServerProperties_[c[1]] = it->second;
    }
    executesSoftware_ = 0;
    createDebugServerInstance();
    ensureSchedulerInterface();
    auto es = properties.find("executes_software");
    if (es != properties.end()) {
        executesSoftware_ = std::stoull(es->second, nullptr, 0);
        debugServerProperties_["executesSoftware"] = std::to_string(executesSoftware_);
        if (onivInstance && instanceMaker_)
            instanceMaker_->setNumberProperty(onivInstance, "executesSoftware", executesSoftware_);
    }
}

// The instance "component.<path>" on the debug server the simulation offers ("mfw.CAOnivInterface"
// of the global registry); none without one, or when the model registered that name itself.
void ModelForgeComponent::createDebugServerInstance() {
    releaseDebugServerInstance();
    vrtapi::CAInterfaceRegistry* global = simulationContext ? simulationContext->getGlobalInterface() : nullptr;
    vrtapi::CAInterface* published = global ? global->ObtainInterface("mfw.CAOnivInterface", 0, nullptr) : nullptr;
    auto* maker = published ? static_cast<vrtapi::ComponentInstanceMaker*>(published->ObtainInterface(
                                  vrtapi::ComponentInstanceMaker::IFNAME(), 0, nullptr))
                            : nullptr;
    if (!maker) return;
    // A null handle: no connection, or the model registered its own instance under this name
    // (the system cache does) and keeps that one.
    onivInstance = maker->createInstance(debugServerProperties_["name"], debugServerProperties_, executesSoftware_);
    if (onivInstance) instanceMaker_ = maker;
}

void ModelForgeComponent::releaseDebugServerInstance() {
    if (onivInstance && instanceMaker_) instanceMaker_->releaseInstance(onivInstance);
    onivInstance = nullptr;
    instanceMaker_ = nullptr;
}

void ModelForgeComponent::addHiddenTraceSource(mfw::EventSourceBase* source) {
    if (debugInterface && source) debugInterface->componentTrace().addHiddenTraceSource(source);
}

vrtapi::HUVE* ModelForgeComponent::getSHUVEInterface() {
    if (!debugInterface) return nullptr;
    return static_cast<vrtapi::HUVE*>(debugInterface->ObtainInterface("vrtapi.SHUVE2", 0, nullptr));
}

void ModelForgeComponent::setDebugExecutionMode(int mode) {
    if (debugInterface) debugInterface->HUVEExecSetMode(static_cast<uint32_t>(mode));
}
