// The built-in plugin HUVEIPCRemoteConnection: the remote component-debug server of the
// simulation. Its instance registers every debug target with the component-debug registry
// behind a wrapper host interface (through the target's call logger when debug logging is on),
// hands over the broker, starts the server and lets it accept debuggers; its release takes the
// server down and withdraws what it registered with the targets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rzo/plugin_interfaces.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_host.h"

namespace HUVE2Logger {
class HUVELogger;
}

namespace HUVEIPCRemoteConnection {

// A debugger callback that does nothing, registered with every kind disabled.
class HUVECallback : public vrtapi::HUVECallbackObj {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t* actualCount, char*) override {
        if (actualCount) *actualCount = 0;
    }
    void appliOutput(uint32_t, uint32_t, uint32_t* actualCount, const char*) override {
        if (actualCount) *actualCount = 0;
    }
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}
};

class HUVEWrapperHostInterface : public vrtapi::HUVEWrapperHostInterface {
public:
    explicit HUVEWrapperHostInterface(vrtapi::HUVE* debugInterface) : m_debugInterface(debugInterface) {}
    void attachServer(vrtapi::IRequestServer*) override {}
    vrtapi::HUVE* getDebugInterface() override { return m_debugInterface; }
    vrtapi::HUVEReturn_t xfaceAddRef(uint16_t*) override { return vrtapi::HUVE_STATUS_OK; }
    vrtapi::HUVEReturn_t xfaceRelease(uint16_t*) override { return vrtapi::HUVE_STATUS_OK; }
    void clientReleased() override {}
    void setProtocolVersion(uint32_t) override {}
    vrtapi::HUVEReturn_t setApplication(const char*) override { return vrtapi::HUVE_STATUS_OK; }
    void postText(const std::string&) override {}
    // One line of the simulator's standard input, for stream 0 only.
    void readInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;

private:
    vrtapi::HUVE* m_debugInterface;
};

class HostInterface : public vrtapi::HUVEHostInterface {
public:
    void simulationSelected() override {}
    void shutdownRequested(bool) override {}
    void forwardRequest(vrtapi::IRequestServer& server, const vrtapi::RequestPacket& request) override;
    void lookupTargetInfo(const std::string& targetName, const std::string& instanceName,
                          vrtapi::HUVETargetInfo_t& record) override;
    // A later record of the same instance name replaces the earlier one.
    void storeTargetInfo(const vrtapi::HUVETargetInfo_t& info);
    size_t targetCount() const { return m_targetInfos.size(); }

private:
    std::map<std::string, vrtapi::HUVETargetInfo_t> m_targetInfos;
};

class PluginFactory : public RZO::v1::PluginFactory {
public:
    static PluginFactory& instance();
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    uint32_t getNumberOfParameters() override { return 4; }
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* parameterInfos) override;
    vrtapi::CAInterface* instantiate(const char* instanceName, uint32_t numberOfParameters,
                                     const vrtapi::HUVEParameterValue_t* parameterValues) override;
    void release() override {}
    const char* getType() const override { return "REMOTE_CONNECTION"; }
};

// The root interface the plugin manager's built-in table hands out.
vrtapi::CAInterface* entry();

class Plugin : public RZO::v0::PluginInstance {
public:
    // Only stores the values: the engine instantiates the plugin on every run.
    Plugin(const char* instanceName, uint32_t count, const vrtapi::HUVEParameterValue_t* values);
    ~Plugin() override;
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface* simulation) override;
    void release() override;
    const char* getName() const override { return m_instanceName.c_str(); }

    bool remoteEnabled() const { return m_remoteEnabled; }
    const std::string& listenAddress() const { return m_listenAddress; }
    int32_t port() const { return m_port; }
    int32_t range() const { return m_range; }
    int32_t boundPort() const { return m_boundPort; }
    size_t targetCount() const { return m_wrappers.size(); }

private:
    vrtapi::HUVEReturn_t fail(const std::string& message);

    struct Registration {
        vrtapi::HUVE* debugInterface; // the logger when one stands in front of the target
        std::unique_ptr<HUVECallback> callback;
        bool registered = false;
    };
    std::unique_ptr<HostInterface> m_hostInterface;
    std::vector<Registration> m_callbacks;
    std::vector<std::unique_ptr<HUVEWrapperHostInterface>> m_wrappers;
    // Loggers made here because nobody else had made one for the target.
    std::vector<std::unique_ptr<HUVE2Logger::HUVELogger>> m_loggers;
    std::string m_instanceName;
    bool m_remoteEnabled = false;
    std::string m_listenAddress;
    int32_t m_port = 31627;
    int32_t m_range = 0;
    int32_t m_boundPort = -1;
};

} // namespace HUVEIPCRemoteConnection
