// The plugin manager as the simulation engine sees it.
#pragma once

#include <string>
#include <vector>

#include "rzo/plugin_interfaces.h"
#include "vrtapi/huve_types.h"

namespace oniv {
namespace r0master {
class OnivInstance;
}
} // namespace oniv

namespace mfw {

class TracePluginManager {
public:
    virtual ~TracePluginManager() = default;

    // Reads VQM_TRACE_PLUGINS and VQM_PLUGINS (under the environment lock) and loads their
    // entries as loadPluginLists does; always true.
    virtual bool loadPluginsFromEnvironment();
    // Loads every entry of the two lists (the engine hands over VQM_PLUGINS and
    // VQM_TRACE_PLUGINS; entries separated by ';' or ':', trace list first; an
    // empty text has no entries); errors are printed, never returned.
    virtual bool loadPlugins(const std::string& plugins, const std::string& tracePlugins) = 0;
    // The same for the variables as the environment holds them: null when a variable is not
    // set; a set but empty one is a single empty entry, which fails to load like any other.
    virtual bool loadPluginLists(const std::string* plugins, const std::string* tracePlugins) {
        return loadPlugins(plugins ? *plugins : std::string(), tracePlugins ? *tracePlugins : std::string());
    }
    // The entries of the lists loaded so far that failed and said so, as the lists give them (a
    // "<<quiet>>" entry says nothing and is not among them).
    virtual std::vector<std::string> failedEntries() const { return {}; }
    // A copy of the collected descriptions with ids renumbered 0 to n-1.
    virtual std::vector<vrtapi::HUVEParameterInfo_t> getPluginParameterInfos() = 0;
    // One value per description (ids as getPluginParameterInfos gives them);
    // the created instances in creation order, owned by the plugins.
    virtual std::vector<RZO::v0::PluginInstance*>
    createInstances(const std::vector<vrtapi::HUVEParameterValue_t>& values) = 0;
    // The engine's debug-server instance, kept for plugins hosted by the debug server.
    virtual void setOnivInstance(oniv::r0master::OnivInstance* instance) = 0;
    virtual bool loadOnivPlugin(const std::string& path) = 0;
    virtual bool instantiateOnivPlugin(const std::string& path, const std::string& instanceName) = 0;

    // A new, empty manager owned by the caller; null when it cannot be created.
    static TracePluginManager* create();
};

} // namespace mfw
