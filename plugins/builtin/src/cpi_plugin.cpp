/*
 * Connects the CPI profiles to the plugin framework: reads the CPI file, builds profile sets from
 * it and hands out handlers bound to a profile. CPIPerClassPlugin::Instantiate() loads a file
 * given as a parameter, create() wraps the plugin's ProfileSets in an interface, and GetHandler()
 * picks the profile for a CPU instance. A later LoadFile() publishes a new set through an atomic
 * pointer, whose address the handlers receive.
 */
#include "cpiperclass/cpi_plugin.h"

#include <iostream>

#include "cpiperclass/parser.h"
#include "mfw/trace_plugin_manager_impl.h"

namespace CPIPerClass {

bool ProfileSets::Load(const std::string& path) {
    CPIPerClassParser parser;
    // A file that cannot be parsed leaves the current set in place.
    if (parser.ReadFile(path) != 0) return false;
    // Published whatever the build's result: a failed build keeps what it added before it failed.
    std::unique_ptr<CpuProfileSet> next(new CpuProfileSet(*current));
    const bool built = next->Build(parser.store());
    // The old set is kept, not freed, because a handler may still be reading it through a pointer
    // it loaded earlier.
    replaced.push_back(std::move(current));
    current = std::move(next);
    // Release order makes the contents of the new set visible to a thread that loads this pointer
    // with acquire order.
    published.store(current.get(), std::memory_order_release);
    return built;
}

bool PluginImplementation::LoadFile(const char* path) { return path && profiles_->Load(path); }

mfw::CpiPluginHandlerInterface* PluginImplementation::GetHandler(const char* instanceName, const char* cpuType) {
    std::cout << "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"" << instanceName
              << "\" of Type:\"" << cpuType << "\"" << std::endl;
    const CpuProfileSet& set = *profiles_->current;
    std::string mapped;
    // An instance match takes precedence over the CPU type.
    const CoreProfile& profile =
        set.MatchInstance(instanceName, mapped) ? set.FindProfile(mapped) : set.FindProfile(cpuType);
    // The profile is passed on as an index, because an address would refer to this set alone and
    // Load() replaces the set. It stays -1 if the profile found is not an element of set.profiles.
    long slot = -1;
    for (size_t i = 0; i < set.profiles.size() && slot < 0; ++i)
        if (&set.profiles[i] == &profile) slot = static_cast<long>(i);
    return new HandlerImplementation(&profiles_->published, slot);
}

} // namespace CPIPerClass

CPIPerClassPlugin::CPIPerClassPlugin()
    : mfw::FactoryPlugin<CPIPluginInterface>("CPIPerClassPlugin"), profiles_(new CPIPerClass::ProfileSets) {}

CPIPerClassPlugin::~CPIPerClassPlugin() { LogMessage("destructed"); }

std::vector<vrtapi::HUVEParameterInfo_t> CPIPerClassPlugin::Parameters() {
    return {vrtapi::HUVEParameterInfo_t(0, "cpi_file", vrtapi::HUVE_PARAM_STRING,
                                        "A file path to the CPI file to be used for this simulation", 0, 0, 0, 0, "")};
}

RZO::v0::PluginInstance* CPIPerClassPlugin::Instantiate(const char*, uint32_t count,
                                                        const vrtapi::HUVEParameterValue_t* values) {
    auto* plugin = new CPIPerClassPlugin;
    const vrtapi::HUVEParameterValue_t* file = nullptr;
    // The first value with id 0 is used; a null values array counts as no parameter.
    for (uint32_t i = 0; values && i < count && !file; ++i)
        if (values[i].parameterID == 0) file = &values[i];
    if (!file) {
        plugin->LogMessage("constructed - The CPI file load has been deferred");
        return plugin;
    }
    CPIPerClass::CPIPerClassParser parser;
    if (parser.ReadFile(vrtapi::getText(file->stringValue)) != 0) return plugin;
    // Built in place without the swap Load() does: the plugin was created just above, so no
    // handler exists yet.
    plugin->loaded_ = plugin->profiles_->current->Build(parser.store());
    plugin->LogMessage(plugin->loaded_ ? "constructed - CPI file loaded correctly"
                                       : "constructed - Original CPI file had errors unfortunately");
    return plugin;
}

// The interface works on the profile sets owned by this plugin, so the plugin has to outlive it.
CPIPluginInterface* CPIPerClassPlugin::create() {
    if (!loaded_) {
        LogMessage("create() returned a null interface");
        return nullptr;
    }
    LogMessage("create() returns a interface");
    return new CPIPerClass::PluginImplementation(profiles_.get());
}

namespace {

// The plugin manager reaches the plugin by its internal name; no file is loaded for it.
[[maybe_unused]] const bool registered = mfw::setBuiltinPluginEntry("CPIPerClass", &mfw::GenericPluginFactory<CPIPerClassPlugin>::entry);

} // namespace
