// The stub plugin's factory, parameters, instance and core selection.
#include <cstdio>
#include <cstring>
#include <vector>

#include "mfw/component_registry.h"
#include "net/listen_address.h"
#include "plugin/factory_interface.h"
#include "stublink/stublink_plugin.h"

namespace stublink {

Plugin::Plugin(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values)
    : name_(name ? name : ""), listenAddress_(net::kDefaultListenAddress) {
    for (uint32_t i = 0; values && i < count; ++i) {
        switch (values[i].parameterID) {
        case 0: listenAddress_ = vrtapi::getText(values[i].stringValue); break;
        case 1: port_ = static_cast<uint32_t>(values[i].intValue); break;
        case 2: shutdownOnDisconnect_ = values[i].intValue != 0; break;
        case 3: coreSelection_ = static_cast<uint32_t>(values[i].intValue); break;
        case 4: memoryAccessSize_ = static_cast<uint32_t>(values[i].intValue); break;
        default: break;
        }
    }
    server_.reset(new GDBServer(listenAddress_, port_, memoryAccessSize_, shutdownOnDisconnect_));
}

Plugin::~Plugin() {
    if (core_)
        core_->HUVEXfaceRemoveCallback(server_.get());
    server_.reset();
}

vrtapi::CAInterface* Plugin::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name || minRev != 0 || (std::strcmp(name, "PluginInstance0") && std::strcmp(name, "vrtapi.CAInterface")))
        return nullptr;
    if (revOut)
        *revOut = 0;
    return this;
}

vrtapi::HUVEReturn_t Plugin::fail(const std::string& message) {
    std::fprintf(stderr, "Error: %s: %s\n", name_.c_str(), message.c_str());
    std::fflush(stderr);
    return vrtapi::HUVE_STATUS_GeneralError;
}

vrtapi::HUVEReturn_t Plugin::RegisterSimulation(vrtapi::CAInterface* registry) {
    auto* components = registry ? static_cast<mfw::ComponentRegistry*>(
                                      registry->ObtainInterface(mfw::ComponentRegistry::IFNAME(), 0, nullptr))
                                : nullptr;
    if (!components)
        return fail("cannot get ComponentRegistry interface");
    vrtapi::CAInterface* simulationComponent = components->lookupComponent("huveSimulation");
    if (!simulationComponent)
        return fail("cannot get huveSimulation component");
    simulation_ = static_cast<vrtapi::HUVESimulation*>(
        simulationComponent->ObtainInterface(vrtapi::HUVESimulation::IFNAME(), 0, nullptr));
    if (!simulation_)
        return fail("cannot get HUVESimulation interface");

    std::vector<vrtapi::HUVETargetInfo_t> infos(100);
    for (uint32_t start = 0;; start += 100) {
        uint32_t actual = 0;
        const vrtapi::HUVEReturn_t status = simulation_->GetTargetInfos(start, 100, infos.data(), &actual);
        if (start > 0 && status == vrtapi::HUVE_STATUS_IllegalArgument)
            break;
        if (status != vrtapi::HUVE_STATUS_OK)
            return fail("error: cannot GetTargetInfos");
        for (uint32_t k = 0; k < actual && k < 100; ++k) {
            const vrtapi::HUVETargetInfo_t& info = infos[k];
            vrtapi::HUVE* huve = simulation_->GetTarget(info.id);
            if (!huve || !huve->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr))
                return fail("error: failed to get HUVE interface for target " + std::to_string(info.id));
            if (!info.executesSoftware)
                continue;
            if (!coreFound_ && executableCount_ == coreSelection_) {
                server_->SetDebugTarget(huve);
                uint8_t enable[vrtapi::HUVE_CB_Count] = {};
                for (uint32_t cb : {vrtapi::HUVE_CB_AppliOpen, vrtapi::HUVE_CB_ModeChange, vrtapi::HUVE_CB_Reset,
                                    vrtapi::HUVE_CB_CycleTick, vrtapi::HUVE_CB_KillInterface, vrtapi::HUVE_CB_Bypass,
                                    vrtapi::HUVE_CB_LookupSymbol, vrtapi::HUVE_CB_DisasmNotifyModeChange,
                                    vrtapi::HUVE_CB_DisasmNotifyFileChange})
                    enable[cb] = 1;
                const vrtapi::HUVEReturn_t r = huve->HUVEXfaceAddCallback(server_.get(), enable);
                std::fprintf(stderr, "Debugging core %u\n", coreSelection_);
                coreFound_ = true;
                if (r != vrtapi::HUVE_STATUS_OK && r != vrtapi::HUVE_STATUS_CmdNotSupported)
                    return fail("error: failed to set HUVE callback for target " + std::to_string(info.id));
                if (r == vrtapi::HUVE_STATUS_OK)
                    core_ = huve;
            }
            ++executableCount_;
        }
        if (actual < 100)
            break;
    }
    if (!coreFound_) {
        std::fprintf(stderr, "WARNING: Could not find executable core %u\n", coreSelection_);
    }
    std::fflush(stderr);

    vrtapi::CAInterface* brokerComponent = components->lookupComponent("huveSimulation");
    if (!brokerComponent)
        return fail("cannot get huveBroker component");
    if (!brokerComponent->ObtainInterface("vrtapi.HUVEBroker2", 0, nullptr))
        return fail("cannot get HUVEBroker interface");
    return server_->StartListenerThread() ? vrtapi::HUVE_STATUS_OK : vrtapi::HUVE_STATUS_GeneralError;
}

namespace {

class PluginFactory : public RZO::v1::PluginFactory {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        return plugin::obtainFactoryInterface(this, name, minRev, revOut);
    }
    uint32_t getNumberOfParameters() override { return 5; }
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) override {
        if (!infos)
            return vrtapi::HUVE_STATUS_IllegalArgument;
        infos[0] = vrtapi::HUVEParameterInfo_t(
            0, "listen_address", vrtapi::HUVE_PARAM_STRING,
            "Network address the server should listen on (\"127.0.0.1\" by default; another address lets other "
            "hosts debug the core)",
            0, 0, 0, 0, "127.0.0.1");
        infos[1] = vrtapi::HUVEParameterInfo_t(1, "port", vrtapi::HUVE_PARAM_INT, "TCP port the server should listen on",
                                               0, 1, 65535, kDefaultPort, "");
        infos[2] = vrtapi::HUVEParameterInfo_t(2, "shutdown_on_disconnect", vrtapi::HUVE_PARAM_BOOL,
                                               "Shutdown the model when the client disconnects", 0, 0, 0, 0, "");
        infos[3] = vrtapi::HUVEParameterInfo_t(3, "core_selection", vrtapi::HUVE_PARAM_INT,
                                               "The core to drive with GDB", 0, 0, 128, 0, "");
        infos[4] = vrtapi::HUVEParameterInfo_t(4, "memory_access_size", vrtapi::HUVE_PARAM_INT,
                                               "The access size for memory reads/writes in bytes", 0, 1, 8, 1, "");
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const vrtapi::HUVEParameterValue_t* values) override {
        return new Plugin(name, count, values);
    }
    void release() override {}
    const char* getType() const override { return "REMOTE_CONNECTION"; }
};

} // namespace

RZO::v1::PluginFactory* factory() {
    static PluginFactory f;
    return &f;
}

} // namespace stublink
