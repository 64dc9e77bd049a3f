// The GDB stub plugin: one core of the simulation debugged by one GDB client.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_io.h"
#include "rzo/plugin_interfaces.h"
#include "stublink/rsp_handler.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_simulation.h"

namespace stublink {

constexpr uint16_t kDefaultPort = 31627;
constexpr uint32_t kTransmitRingBytes = 16384;

// The connection point of one core: listening socket, packet handler, listener thread, and
// the core's callback object, whose mode changes become stop replies.
class GDBServer : public vrtapi::HUVECallbackObj {
public:
    GDBServer(const std::string& address, uint32_t port, uint32_t memoryAccessSize, bool shutdownOnDisconnect);
    ~GDBServer() override;

    void SetDebugTarget(vrtapi::HUVE* target);
    // True once the socket listens, false when it failed to open.
    bool StartListenerThread();
    Socket& socket() { return *socket_; }
    RspMessageHandler& handler() { return *handler_; }
    TransmitRing& transmitRing() { return *ring_; }

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t* actualCount, char*) override {
        if (actualCount) *actualCount = 0;
    }
    void appliOutput(uint32_t, uint32_t, uint32_t* actualCount, const char*) override {
        if (actualCount) *actualCount = 0;
    }
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char* text) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t) override;
    void cycleTick() override;
    void killInterface() override;
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override;

    static const char* modeName(uint32_t mode);

private:
    std::unique_ptr<Socket> socket_;
    std::unique_ptr<RspMessageHandler> handler_;
    std::thread listenerThread_;
    vrtapi::HUVE* target_ = nullptr;
    uint32_t lastMode_ = 0;
    std::unique_ptr<TransmitRing> ring_; // the socket drains it through this pointer
};

class Plugin : public RZO::v0::PluginInstance {
public:
    Plugin(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values);
    ~Plugin() override;

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface* registry) override;
    void release() override { delete this; }
    const char* getName() const override { return name_.c_str(); }

    GDBServer& server() { return *server_; }

private:
    vrtapi::HUVEReturn_t fail(const std::string& message);

    bool coreFound_ = false;
    uint32_t executableCount_ = 0;
    std::string name_;
    std::string listenAddress_;
    uint32_t port_ = kDefaultPort;
    bool shutdownOnDisconnect_ = false;
    uint32_t coreSelection_ = 0;
    uint32_t memoryAccessSize_ = 1;
    std::unique_ptr<GDBServer> server_;
    vrtapi::HUVE* core_ = nullptr; // the attached core, whose callback is withdrawn at release
    vrtapi::HUVESimulation* simulation_ = nullptr;
};

// The static factory ("PluginFactory0" revision 1, kind "REMOTE_CONNECTION").
RZO::v1::PluginFactory* factory();

} // namespace stublink
