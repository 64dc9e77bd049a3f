// The core library's side of the cycles-per-instruction plugin: the component
// "CPIPluginInterface" that takes the plugin's factory, and the handlers the cores hold.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "mfw/analysis_plugin_interfaces.h"

namespace mfw {
class SimulationContext;
}

namespace qev {

class CpiLibrary : public mfw::FactoryRegistry<CPIPluginInterface> {
public:
    static CpiLibrary& instance();

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) override;
    bool AddFactory(mfw::FactoryPluginInterface<CPIPluginInterface>::Factory* factory, int major, int minor,
                    int patch) override;

    // Offers the component in the simulation's component registry (once per registry).
    void offer(mfw::SimulationContext* context);
    // A handler for the core, or null when no plugin registered a factory or it offers nothing.
    mfw::CpiPluginHandlerInterface* handlerFor(const std::string& instance, const std::string& cpuType);
    void release(mfw::CpiPluginHandlerInterface* handler);

private:
    std::mutex mutex_;
    mfw::FactoryPluginInterface<CPIPluginInterface>::Factory* factory_ = nullptr;
    std::unique_ptr<CPIPluginInterface> interface_;
    bool created_ = false;
};

} // namespace qev
