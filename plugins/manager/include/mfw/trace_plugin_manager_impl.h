// The plugin manager: turns the plugin lists into loaded libraries, bound
// plugin factories, published parameters and, later, plugin instances.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mfw/instance_plugin_host.h"
#include "mfw/oniv_plugin_host.h"
#include "mfw/trace_plugin_manager.h"
#include "rzo/plugin_interfaces.h"

namespace mfw {

// Entry function of a plugin: returns its root interface.
using PluginEntryFunction = vrtapi::CAInterface* (*)();

// The names accepted in "<<internal><name>>" entries. A name of the table
// whose plugin is not part of this build has a null entry and is skipped
// without a message; any other name is not a valid plugin.
const std::map<std::string, PluginEntryFunction>& builtinPluginTable();
// Supplies the entry function of a built-in name (the plugin registers itself).
// Returns false for a name that is not in the table.
bool setBuiltinPluginEntry(const std::string& name, PluginEntryFunction entry);

struct LoadedPlugin {
    // Raises std::runtime_error with the failure text (empty: print nothing).
    explicit LoadedPlugin(const std::string& path);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    std::string path; // after marker processing
    std::vector<std::string> instanceNames;
    bool oniv = false;
    bool quiet = false;
    void* library = nullptr;
    vrtapi::CAInterface* root = nullptr;
    RZO::v0::PluginFactory* factory = nullptr;
    RZO::v1::PluginFactory* typedFactory = nullptr;

    // "TRACE" unless the typed factory names another kind.
    std::string kind() const;
};

// Cuts a list into entries at every ':' or ';'.
std::vector<std::string> splitPluginList(const std::string& list);

struct PluginListEntry {
    std::map<std::string, std::string> settings;
    std::string instanceName;
    std::string path;
};
// Parameter blocks, optional "name=", then the path; prints the mismatched-bar error.
PluginListEntry parsePluginListEntry(const std::string& entry);
// The instance name derived from a path without "name=".
std::string derivePluginInstanceName(const std::string& path);
// "<<quiet>>" then "<<exec_path>>" at the start; quiet tells whether the first was there.
std::string resolvePluginPath(const std::string& path, bool* quiet = nullptr);

class TracePluginManagerImpl : public TracePluginManager {
public:
    TracePluginManagerImpl();
    ~TracePluginManagerImpl() override;

    // Entries of tracePlugins first, then of plugins; an empty list has no entries.
    bool loadPlugins(const std::string& plugins, const std::string& tracePlugins) override;
    bool loadPluginLists(const std::string* plugins, const std::string* tracePlugins) override;
    std::vector<vrtapi::HUVEParameterInfo_t> getPluginParameterInfos() override;
    std::vector<RZO::v0::PluginInstance*>
    createInstances(const std::vector<vrtapi::HUVEParameterValue_t>& values) override;
    void setOnivInstance(oniv::r0master::OnivInstance* instance) override;
    std::vector<std::string> failedEntries() const override { return failedEntries_; }
    bool loadOnivPlugin(const std::string& path) override;
    bool instantiateOnivPlugin(const std::string& path, const std::string& instanceName) override;

    // The debug-server side used for Oniv plugins (not owned; null: none).
    void setOnivHost(OnivPluginHost* host) { onivHost_ = host; }

    // One list entry; false when it was dropped.
    bool addListEntry(const PluginListEntry& entry);
    bool addPluginInstance(const std::string& path, const std::string& instanceName);

    const std::vector<std::unique_ptr<LoadedPlugin>>& plugins() const { return plugins_; }
    const std::vector<vrtapi::HUVEParameterInfo_t>& parameterDescriptions() const { return descriptions_; }
    const std::map<std::string, std::map<std::string, std::string>>& instanceSettings() const {
        return settings_;
    }

private:
    struct Range {
        uint32_t first = 0;
        uint32_t count = 0;
    };
    bool addOnivInstance(LoadedPlugin& plugin, const std::string& instanceName);
    // `name`: the short name, the published name after its last '.'.
    void recordOnivValue(const std::string& path, const std::string& name, const vrtapi::HUVEParameterValue_t& value);

    std::vector<vrtapi::HUVEParameterInfo_t> descriptions_;
    std::vector<std::string> failedEntries_;
    std::vector<std::unique_ptr<LoadedPlugin>> plugins_;
    std::map<std::string, Range> ranges_; // first parameter index and count per instance
    std::map<std::string, std::map<std::string, std::string>> settings_;
    oniv::r0master::OnivInstance* onivInstance_ = nullptr;
    OnivPluginHost* onivHost_ = nullptr;
    std::unique_ptr<dbgsrv::InstanceCallRequests> ownRequests_;
    std::unique_ptr<InstancePluginHost> ownHost_;
    std::map<std::string, std::vector<uint64_t>> onivFactoryInstances_;
    std::map<std::string, std::vector<OnivResource>> onivDescriptions_;
    // Values of every instance of each path so far: each instance sends those of the earlier
    // instances, then its own.
    std::map<std::string, std::vector<OnivParameterValue>> onivValues_;
};

} // namespace mfw
