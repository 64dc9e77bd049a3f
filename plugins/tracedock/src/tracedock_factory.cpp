// The trace server plugin's factory: its four parameters and its instances.
#include <cstring>

#include "plugin/factory_interface.h"

#include "tracedock/tracedock_plugin.h"

namespace tracedock {

namespace {

// Describes the plugin's parameters to the host and creates its TracedockPlugin instances. A host
// gets the one shared factory from factory(), asks for the parameter count, has that many entries
// filled in, and then instantiates with values whose ids the TracedockPlugin constructor switches
// on. The factory keeps no state of its own, so ids, count and that switch have to change
// together.
class ThePluginFactory : public RZO::v1::PluginFactory {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        return plugin::obtainFactoryInterface(this, name, minRev, revOut);
    }
    // getParameterInfos() writes exactly this many entries, so its caller has to pass room for
    // four.
    uint32_t getNumberOfParameters() override { return 4; }
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) override {
        if (!infos)
            return vrtapi::HUVE_STATUS_IllegalArgument;
        infos[0] = vrtapi::HUVEParameterInfo_t(0, "QT7_trace_listen_address", vrtapi::HUVE_PARAM_STRING,
                                               "TRACEDOCK network address (\"127.0.0.1\" by default; another "
                                               "address lets other hosts read trace)",
                                               0, 0, 0, 0, "127.0.0.1");
        infos[1] = vrtapi::HUVEParameterInfo_t(1, "QT7_trace_port", vrtapi::HUVE_PARAM_INT,
                                               "TRACEDOCK network port (default 31628)", 0, 1, 65535, kDefaultPort,
                                               "");
        infos[2] = vrtapi::HUVEParameterInfo_t(2, "TRACEDOCK_log", vrtapi::HUVE_PARAM_BOOL,
                                               "TRACEDOCK debugging (default off)", 0, 0, 1, 0, "");
        infos[3] = vrtapi::HUVEParameterInfo_t(3, "HUVE_log", vrtapi::HUVE_PARAM_BOOL, "HUVE debugging (default off)",
                                               0, 0, 1, 0, "");
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const vrtapi::HUVEParameterValue_t* values) override {
        // The plugin has more than one interface base, and this cast picks the one handed out. The
        // factory keeps no pointer to the instance.
        return static_cast<RZO::v0::PluginInstance*>(new TracedockPlugin(name, count, values));
    }
    // Nothing to free: the factory is the static object inside factory().
    void release() override {}
    const char* getType() const override { return "TRACE"; }
};

} // namespace

RZO::v1::PluginFactory* factory() {
    static ThePluginFactory f;
    return &f;
}

} // namespace tracedock
