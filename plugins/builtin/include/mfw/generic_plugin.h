// The frame of the built-in plugins: the process-wide factory of a plugin type, the plugin
// instance base, and the plugin that registers its factory with the processor-core library
// under an interface's name.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mfw/analysis_plugin_interfaces.h"
#include "mfw/component_registry.h"
#include "plugin/factory_interface.h"
#include "rzo/plugin_interfaces.h"

namespace mfw {

// P provides: static std::vector<vrtapi::HUVEParameterInfo_t> Parameters(); static const char*
// GetTypeName(); static RZO::v0::PluginInstance* Instantiate(const char*, uint32_t, const
// vrtapi::HUVEParameterValue_t*).
template <class P>
class GenericPluginFactory : public RZO::v1::PluginFactory {
public:
    // The descriptions are fetched once, so the count and the entries reported later agree with
    // each other.
    GenericPluginFactory() : parameters_(P::Parameters()) {}

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) override {
        return plugin::obtainFactoryInterface(this, name, minRev, rev);
    }
    uint32_t getNumberOfParameters() override { return static_cast<uint32_t>(parameters_.size()); }
    // The caller passes an array with room for at least getNumberOfParameters() entries; no length
    // comes with it, so a shorter array would be overrun. Null is refused before anything is
    // written.
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) override {
        if (!infos) return vrtapi::HUVE_STATUS_IllegalArgument;
        for (size_t i = 0; i < parameters_.size(); ++i) infos[i] = parameters_[i];
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const vrtapi::HUVEParameterValue_t* values) override {
        return P::Instantiate(name, count, values);
    }
    // Does nothing, because the factory is the static object in instance() and not a heap object;
    // callers may release it and obtain it again.
    void release() override {}
    const char* getType() const override { return P::GetTypeName(); }

    // The one factory of the plugin type.
    static GenericPluginFactory& instance() {
        // Built on the first call, which the language makes safe against concurrent first callers.
        // Each plugin type P has its own instance.
        static GenericPluginFactory factory;
        return factory;
    }
    static vrtapi::CAInterface* entry() { return &instance(); }

private:
    std::vector<vrtapi::HUVEParameterInfo_t> parameters_;
};

// The life of a plugin: it is created with a name, RegisterSimulation looks up the registry and
// then calls RegisterFactory, which derived classes override to offer their factory, and release()
// deletes it.
template <class Registry>
class GenericPlugin : public RZO::v0::PluginInstance {
public:
    explicit GenericPlugin(std::string name) : name_(std::move(name)) {}

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) override {
        // strcmp gives 0 for equal strings, so the inner condition holds when neither name
        // matches. Only revision 0 exists: "PluginInstance0" with minRev 1 gives null, and *rev is
        // left untouched on each refusal.
        if (!name || minRev != 0 || (std::strcmp(name, "PluginInstance0") && std::strcmp(name, "vrtapi.CAInterface")))
            return nullptr;
        if (rev) *rev = 0;
        return static_cast<RZO::v0::PluginInstance*>(this);
    }
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface* simulation) override {
        if (!simulation) {
            LogError("NULL CAInterface simulation pointer registered");
            return vrtapi::HUVE_STATUS_IllegalArgument;
        }
        simulation_ = simulation;
        // The cast has no run-time check and relies on the interface name standing for the type
        // Registry. registry_ must be set before RegisterFactory runs, since overrides use
        // registry() without testing it.
        registry_ = static_cast<Registry*>(simulation->ObtainInterface(Registry::IFNAME(), 0, nullptr));
        if (!registry_) {
            LogError("Required simulation interface is not available");
            return vrtapi::HUVE_STATUS_IllegalArgument;
        }
        // A failed registration gives GeneralError, which tells it apart from the IllegalArgument
        // of a null simulation or a missing registry.
        return RegisterFactory() ? vrtapi::HUVE_STATUS_OK : vrtapi::HUVE_STATUS_GeneralError;
    }
    // The object must come from new. The pointer returned by getName() dies with it.
    void release() override { delete this; }
    const char* getName() const override { return name_.c_str(); }
    virtual bool RegisterFactory() { return true; }

    // The attribute counts the implicit this as argument 1, so the format is argument 2 and the
    // values start at 3.
    void LogMessage(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        std::string text = format_(format, args);
        va_end(args);
        std::fprintf(stdout, "%s: %s\n", name_.c_str(), text.c_str());
        std::fflush(stdout);
    }
    // The result is false in every case, so that a failing step can report and return in one
    // statement, as RegisterFactory does below.
    bool LogError(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        std::string text = format_(format, args);
        va_end(args);
        std::fprintf(stderr, "%s: ERROR - %s\n", name_.c_str(), text.c_str());
        std::fflush(stderr);
        return false;
    }

protected:
    Registry* registry() const { return registry_; }

private:
    static std::string format_(const char* format, va_list args) {
        // Longer text is cut to 1023 characters; vsnprintf still ends it with a NUL. The list is
        // used up here, and the callers end it with va_end.
        char buffer[1024];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        return buffer;
    }

    std::string name_;
    vrtapi::CAInterface* simulation_ = nullptr;
    Registry* registry_ = nullptr;
};

// I provides NAME(), the name of its component and interface in the component registry.
template <class I>
class FactoryPlugin : public GenericPlugin<ComponentRegistry>, public FactoryPluginInterface<I>::Factory {
public:
    using GenericPlugin<ComponentRegistry>::GenericPlugin;

    // Runs from RegisterSimulation once the registry is known. A component that is not registered
    // counts as success, so the simulation still starts; a component without the interface, or one
    // that refuses the factory, is logged and makes the registration fail.
    bool RegisterFactory() override {
        vrtapi::CAInterface* component = registry()->lookupComponent(I::NAME());
        if (!component) return true; // no core library to offer the interface to
        // The component is asked for an interface under the same name it was found by, and the
        // unchecked cast relies on that name meaning FactoryRegistry<I>.
        auto* target = static_cast<FactoryRegistry<I>*>(component->ObtainInterface(I::NAME(), 0, nullptr));
        if (!target) return LogError("Simulation %s is not compatible", I::NAME());
        if (!target->AddFactory(this, 0, 11, 34)) return LogError("Failed to register factory through %s", I::NAME());
        return true;
    }
    void* Query() override { return nullptr; }
};

} // namespace mfw
