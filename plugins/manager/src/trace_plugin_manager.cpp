// Plugin lists, plugin loading and instantiation.
#include "mfw/trace_plugin_manager_impl.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "mfw/text.h"
#include "vqm/environment.h"
#include "vqm/os.h"

namespace mfw {

namespace {

const char* const kNoEntryPoints =
    "Plugin does not contain GetCAInterface or Oniv entry points.Is this really a valid plugin ?";

std::map<std::string, PluginEntryFunction>& mutableBuiltins() {
    // Fixed set of names; the plugins themselves are not all part of every build.
    static std::map<std::string, PluginEntryFunction> table{
        {"HUVEIPCRemoteConnection", nullptr},
        {"CPIPerClass", nullptr},
        {"InstPrefetch", nullptr},
        {"DataPrefetch", nullptr},
    };
    return table;
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

template <size_t N>
void setCut(char (&dst)[N], const std::string& text) {
    std::memset(dst, 0, N);
    std::memcpy(dst, text.data(), std::min(text.size(), N - 1));
}

// The leading unsigned number of a setting: "0x" hexadecimal, leading "0" octal, else decimal;
// text without digits reads 0.
int64_t settingNumber(const std::string& text) {
    return static_cast<int64_t>(std::strtoull(text.c_str(), nullptr, 0));
}

} // namespace

const std::map<std::string, PluginEntryFunction>& builtinPluginTable() { return mutableBuiltins(); }

bool setBuiltinPluginEntry(const std::string& name, PluginEntryFunction entry) {
    auto it = mutableBuiltins().find(name);
    if (it == mutableBuiltins().end())
        return false;
    it->second = entry;
    return true;
}

TracePluginManager* TracePluginManager::create() { return new TracePluginManagerImpl(); }

bool TracePluginManager::loadPluginsFromEnvironment() {
    std::string plugins, tracePlugins;
    const bool hasTrace = VQMEnvironmentVariables::get_env_optional("VQM_TRACE_PLUGINS", tracePlugins);
    const bool hasPlugins = VQMEnvironmentVariables::get_env_optional("VQM_PLUGINS", plugins);
    loadPluginLists(hasPlugins ? &plugins : nullptr, hasTrace ? &tracePlugins : nullptr);
    return true;
}

// ---- list parsing ----

std::vector<std::string> splitPluginList(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t sep = list.find_first_of(":;", start);
        if (sep == std::string::npos) {
            out.push_back(list.substr(start));
            return out;
        }
        out.push_back(list.substr(start, sep - start));
        start = sep + 1;
    }
}

std::string derivePluginInstanceName(const std::string& path) {
    static const std::string marker = "<<internal><";
    size_t m = path.find(marker);
    if (m != std::string::npos) {
        std::string rest = path.substr(m + marker.size());
        return rest.size() < 2 ? rest : rest.substr(0, rest.size() - 2);
    }
    size_t slash = path.find_last_of("/\\:");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

PluginListEntry parsePluginListEntry(const std::string& entry) {
    PluginListEntry e;
    std::string rest = entry;
    while (!rest.empty() && rest[0] == '|') {
        rest.erase(0, 1);
        size_t bar = rest.find('|');
        if (bar == std::string::npos) {
            std::fprintf(stderr, "Error: Mismatched '|' in env_vars[i] at '%s'\n", rest.c_str());
            break;
        }
        std::string setting = rest.substr(0, bar);
        size_t eq = setting.find('=');
        if (eq == std::string::npos)
            e.settings[setting] = "";
        else
            e.settings[setting.substr(0, eq)] = setting.substr(eq + 1);
        rest.erase(0, bar + 1);
    }
    size_t eq = rest.find('=');
    if (eq != std::string::npos) {
        e.instanceName = rest.substr(0, eq);
        e.path = rest.substr(eq + 1);
    } else {
        e.path = rest;
        e.instanceName = derivePluginInstanceName(rest);
    }
    return e;
}

std::string resolvePluginPath(const std::string& path, bool* quiet) {
    std::string p = path;
    bool q = false;
    if (startsWith(p, "<<quiet>>")) {
        p.erase(0, 9);
        q = true;
    }
    if (startsWith(p, "<<exec_path>>")) {
        std::string dir;
        if (::getExecutableDirectory(dir) != 0)
            dir.clear();
        p = dir + "/" + p.substr(13);
    }
    if (quiet)
        *quiet = q;
    return p;
}

// ---- LoadedPlugin ----

static bool isBuiltinPath(const std::string& path) {
    return path.size() >= 12 && startsWith(path, "<<internal><") && path.compare(path.size() - 2, 2, ">>") == 0;
}

LoadedPlugin::LoadedPlugin(const std::string& p) : path(p) {
    PluginEntryFunction entry = nullptr;
    if (isBuiltinPath(path)) {
        const std::string name = path.substr(12, path.size() - 14);
        auto it = builtinPluginTable().find(name);
        // Only names of the table: the text comes from the user and must not
        // steer a symbol lookup.
        if (it == builtinPluginTable().end())
            throw std::runtime_error(kNoEntryPoints);
        if (!it->second)
            throw std::runtime_error(""); // a built-in plugin this build does not contain
        entry = it->second;
    } else {
        path = resolvePluginPath(path, &quiet);
        if (!path.empty())
            library = ::openSharedLibraryLocked(path);
        if (!library) {
            if (quiet)
                throw std::runtime_error("");
            throw std::runtime_error("Error loading plugin: " + (path.empty() ? std::string() : ::getDlErrorText()));
        }
        void* sym = ::findSharedLibrarySymbol(library, "GetCAInterface");
        if (!sym) {
            if (::findSharedLibrarySymbol(library, "onivInitPlugin")) {
                oniv = true;
                return;
            }
            ::closeSharedLibrary(library);
            library = nullptr;
            throw std::runtime_error(kNoEntryPoints);
        }
        entry = reinterpret_cast<PluginEntryFunction>(sym);
    }
    try {
        root = entry();
        if (!root)
            throw std::runtime_error("Plugin's GetCAInterface method did return a 0 pointer.");
        factory = static_cast<RZO::v0::PluginFactory*>(root->ObtainInterface("PluginFactory0", 0, nullptr));
        typedFactory = static_cast<RZO::v1::PluginFactory*>(root->ObtainInterface("PluginFactory0", 1, nullptr));
        if (!factory)
            throw std::runtime_error("Plugin does not implement a PluginFactory method.");
    } catch (...) {
        if (library)
            ::closeSharedLibrary(library);
        library = nullptr;
        throw;
    }
}

LoadedPlugin::~LoadedPlugin() {
    if (library)
        ::closeSharedLibrary(library);
}

std::string LoadedPlugin::kind() const {
    const char* t = typedFactory ? typedFactory->getType() : nullptr;
    return typedFactory ? std::string(t ? t : "") : std::string("TRACE");
}

// ---- manager ----

TracePluginManagerImpl::TracePluginManagerImpl() = default;

// Libraries close in load order, after which nothing of theirs may be used.
TracePluginManagerImpl::~TracePluginManagerImpl() {
    for (auto& p : plugins_)
        p.reset();
}

// Requests of the hosted plugins go through the instance, unless a host was installed.
void TracePluginManagerImpl::setOnivInstance(oniv::r0master::OnivInstance* instance) {
    onivInstance_ = instance;
    if (onivHost_ && onivHost_ != ownHost_.get()) return;
    ownHost_.reset();
    ownRequests_.reset();
    onivHost_ = nullptr;
    if (!instance) return;
    ownRequests_.reset(new dbgsrv::InstanceCallRequests(instance));
    ownHost_.reset(new InstancePluginHost(ownRequests_.get()));
    onivHost_ = ownHost_.get();
}

bool TracePluginManagerImpl::loadPlugins(const std::string& plugins, const std::string& tracePlugins) {
    return loadPluginLists(plugins.empty() ? nullptr : &plugins, tracePlugins.empty() ? nullptr : &tracePlugins);
}

bool TracePluginManagerImpl::loadPluginLists(const std::string* plugins, const std::string* tracePlugins) {
    for (const std::string* list : {tracePlugins, plugins}) {
        if (!list)
            continue; // not set
        for (const std::string& entry : splitPluginList(*list)) {
            // Parsed once: parsing prints its own errors.
            const PluginListEntry parsed = parsePluginListEntry(entry);
            if (addListEntry(parsed))
                continue;
            bool quiet = false;
            resolvePluginPath(parsed.path, &quiet);
            if (!quiet)
                failedEntries_.push_back(entry);
        }
    }
    return true;
}

bool TracePluginManagerImpl::addListEntry(const PluginListEntry& e) {
    std::string name = e.instanceName;
    if (ranges_.count(name)) {
        std::string candidate;
        bool found = false;
        for (unsigned i = 0; i < 100 && !found; ++i) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%u", i);
            candidate = name + buf;
            found = !ranges_.count(candidate);
        }
        if (!found) {
            // Two entries must never share one instance's settings and parameters.
            std::fprintf(stderr, "When loading plugin \"%s\":\nToo many instances named \"%s\"; entry ignored.\n",
                         e.path.c_str(), name.c_str());
            return false;
        }
        name = candidate;
    }
    settings_[name] = e.settings;
    ranges_[name] = Range{static_cast<uint32_t>(descriptions_.size()), 0};
    return addPluginInstance(e.path, name);
}

bool TracePluginManagerImpl::addPluginInstance(const std::string& path, const std::string& instanceName) {
    // The stored path is the resolved one, so a marker path never matches an earlier record.
    LoadedPlugin* plugin = nullptr;
    for (auto& p : plugins_)
        if (p->path == path) {
            plugin = p.get();
            break;
        }
    if (!plugin) {
        try {
            plugins_.push_back(std::make_unique<LoadedPlugin>(path));
        } catch (const std::exception& ex) {
            if (*ex.what())
                std::fprintf(stderr, "When loading plugin \"%s\":\n%s\n", path.c_str(), ex.what());
            return false;
        }
        plugin = plugins_.back().get();
    }
    plugin->instanceNames.push_back(instanceName);
    if (plugin->oniv)
        return addOnivInstance(*plugin, instanceName);

    const uint32_t n = plugin->factory->getNumberOfParameters();
    Range& range = ranges_[instanceName];
    range.first = static_cast<uint32_t>(descriptions_.size());
    if (n != 0) {
        std::vector<vrtapi::HUVEParameterInfo_t> infos(n);
        plugin->factory->getParameterInfos(infos.data());
        const std::string prefix = plugin->kind() + "." + instanceName + ".";
        for (vrtapi::HUVEParameterInfo_t& info : infos) {
            info.name[sizeof info.name - 1] = '\0';
            setCut(info.name, prefix + info.name);
            descriptions_.push_back(info);
        }
    }
    range.count = n;
    return true;
}

std::vector<vrtapi::HUVEParameterInfo_t> TracePluginManagerImpl::getPluginParameterInfos() {
    std::vector<vrtapi::HUVEParameterInfo_t> out = descriptions_;
    for (size_t i = 0; i < out.size(); ++i)
        out[i].id = static_cast<uint32_t>(i);
    return out;
}

std::vector<RZO::v0::PluginInstance*>
TracePluginManagerImpl::createInstances(const std::vector<vrtapi::HUVEParameterValue_t>& values) {
    std::vector<RZO::v0::PluginInstance*> out;
    for (auto& plugin : plugins_) {
        for (const std::string& instanceName : plugin->instanceNames) {
            const Range range = ranges_[instanceName];
            std::map<std::string, std::string>& settings = settings_[instanceName];
            std::vector<vrtapi::HUVEParameterValue_t> own;
            for (const vrtapi::HUVEParameterValue_t& in : values) {
                // Each instance sees exactly its own descriptions.
                if (in.parameterID < range.first || in.parameterID - range.first >= range.count ||
                    in.parameterID >= descriptions_.size())
                    continue;
                const vrtapi::HUVEParameterInfo_t& d = descriptions_[in.parameterID];
                vrtapi::HUVEParameterValue_t v = in;
                const std::string full = vrtapi::getText(d.name);
                const size_t dot = full.rfind('.');
                const std::string shortName = dot == std::string::npos ? full : full.substr(dot + 1);
                auto s = settings.find(shortName);
                if (s != settings.end()) {
                    const std::string& text = s->second;
                    switch (d.dataType) {
                    case vrtapi::HUVE_PARAM_BOOL:
                        // By the first letter, a setting without a value turning it on.
                        if (text.empty() || text[0] == 'T' || text[0] == 't')
                            v.intValue = 1;
                        else if (text[0] == 'F' || text[0] == 'f')
                            v.intValue = 0;
                        else
                            v.intValue = settingNumber(text);
                        break;
                    case vrtapi::HUVE_PARAM_INT:
                        v.intValue = settingNumber(text);
                        break;
                    case vrtapi::HUVE_PARAM_STRING:
                        setCut(v.stringValue, text);
                        break;
                    default:
                        std::fprintf(stderr, "Internal Error: unknown huve param type 0x%x\n", d.dataType);
                        break;
                    }
                    settings.erase(s);
                }
                v.parameterID = d.id;
                own.push_back(v);
                if (plugin->oniv)
                    recordOnivValue(plugin->path, shortName, v);
            }
            const std::string fullName = plugin->kind() + "." + instanceName;
            for (const auto& s : settings)
                std::fprintf(stderr, "Warning: Unknown parameter |%s=%s| for %s\n", s.first.c_str(),
                             s.second.c_str(), fullName.c_str());
            if (plugin->oniv) {
                if (!instantiateOnivPlugin(plugin->path, instanceName))
                    std::fprintf(stderr, "Failed to instantiate plugin \"%s\" instance \"%s\".\n",
                                 plugin->path.c_str(), instanceName.c_str());
                continue;
            }
            vrtapi::CAInterface* created = plugin->factory->instantiate(
                fullName.c_str(), static_cast<uint32_t>(own.size()), own.empty() ? nullptr : own.data());
            if (!created) {
                std::fprintf(stderr, "Failed to instantiate plugin \"%s\" instance \"%s\".\n", plugin->path.c_str(),
                             instanceName.c_str());
                continue;
            }
            auto* instance = static_cast<RZO::v0::PluginInstance*>(
                created->ObtainInterface(RZO::v0::PluginInstance::IFNAME(), 0, nullptr));
            if (!instance) {
                std::fprintf(stderr,
                             "Plugin \"%s\" does not implement PluginInstance interface of at least revision %u.\n"
                             "Please update the plugin to a newer version.",
                             plugin->path.c_str(), 0u);
                continue;
            }
            out.push_back(instance);
        }
    }
    return out;
}

} // namespace mfw
