// The component-debug registry: every debug target under its instance name (with the host's
// handle on it and its target name), the broker and the host side. Starting the server builds
// the port-map and its request handler, the call sender and receivers, one request server per
// target in byte order of instance names and one for the broker on "_BROKER_CHANNEL_", and
// starts the connection server; stopping takes all of it down again.
#pragma once

#include "huveserver/call_sender.h"
#include "huveserver/portmap.h"
#include "huveserver/receiver.h"
#include "huveserver/server.h"
#include "vrtapi/huve_host.h"
#include "vrtapi/huve_simulation.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vrtapi {

class RQBRegistry {
public:
    virtual ~RQBRegistry() = default;
    virtual void SetBroker(HUVEBroker* broker) = 0;
    virtual HUVEBroker* GetBroker() = 0;
    // Adds or replaces the target of that instance name.
    virtual void AddTarget(const std::string& instanceName, HUVEWrapperHostInterface* wrapper,
                           const std::string& targetName) = 0;
    virtual void RemoveTarget(const std::string& instanceName) = 0;
    // Null for a name that is not registered.
    virtual HUVE* GetTargetInterface(const std::string& instanceName) = 0;
    virtual std::string& GetTargetName(const std::string& instanceName) = 0;
    virtual void CreateTargetServers() = 0;
    // The port listened on, or -1.
    virtual int32_t StartServer(const std::string& listenAddress, int32_t firstPort, int32_t lastPort) = 0;
    virtual void StopServer() = 0;
    virtual void AcceptConnections() = 0;
    virtual void WaitForShutdown() = 0;
    virtual void CloseConnections() = 0;
    virtual void KillInterfaces(HUVEServer* except) = 0;
    virtual void NotifySimulationShutdown() = 0;
    virtual void DetachTargets() = 0;
    virtual void SetHostInterface(HUVEHostInterface* host) = 0;
    virtual HUVEHostInterface* GetHostInterface() = 0;
    virtual std::vector<HUVEWrapperHostInterface*>& GetWrappers() = 0;
    // To one server's wrapper, or without a server to every remote debugger.
    virtual void OutputText(const std::string& text, HUVEServer* server) = 0;
};

// Lets the host side see each request before the call receiver routes it to its channel's
// server.
class HUVEFrontEndCallReceiver : public IRequestServer {
public:
    explicit HUVEFrontEndCallReceiver(HUVECallReceiver* receiver) : receiver_(receiver) {}
    void handleRequest(const RequestPacket& packet) override;
    void connectionClosed(IChannel* channel) override { receiver_->connectionClosed(channel); }

private:
    HUVECallReceiver* receiver_;
};

class DefaultRQBRegistry : public RQBRegistry {
public:
    // The process-wide instance, made on first use.
    static DefaultRQBRegistry& instance();
    static void destroyInstance();
    static bool hasInstance();

    DefaultRQBRegistry();
    ~DefaultRQBRegistry() override;

    void SetBroker(HUVEBroker* broker) override { broker_ = broker; }
    HUVEBroker* GetBroker() override { return broker_; }
    void AddTarget(const std::string& instanceName, HUVEWrapperHostInterface* wrapper,
                   const std::string& targetName) override;
    void RemoveTarget(const std::string& instanceName) override;
    HUVE* GetTargetInterface(const std::string& instanceName) override;
    std::string& GetTargetName(const std::string& instanceName) override { return targetNames_[instanceName]; }
    void CreateTargetServers() override;
    int32_t StartServer(const std::string& listenAddress, int32_t firstPort, int32_t lastPort) override;
    void StopServer() override;
    void AcceptConnections() override;
    void WaitForShutdown() override { shutdown_.wait(); }
    void CloseConnections() override;
    void KillInterfaces(HUVEServer* except) override;
    void NotifySimulationShutdown() override;
    void DetachTargets() override;
    void SetHostInterface(HUVEHostInterface* host) override { host_ = host; }
    HUVEHostInterface* GetHostInterface() override { return host_; }
    std::vector<HUVEWrapperHostInterface*>& GetWrappers() override { return wrappers_; }
    void OutputText(const std::string& text, HUVEServer* server) override;

    // What the server was built with, for those who look.
    // Process-wide: the port of the last start that listened (-1 before), and the port-map and
    // its server of the last start (null before), which stay for the rest of the process.
    static int32_t serverPort();
    static const PortmapDb* portmap();
    static HUVEConnServer* portmapServer();
    const std::vector<std::unique_ptr<HUVEServer>>& servers() const { return servers_; }
    HUVEServer* brokerServer() const { return brokerServer_.get(); }
    const HUVECallSender* callSender() const { return sender_.get(); }
    static int32_t debugLevel();

private:
    HUVEBroker* broker_ = nullptr;
    std::unique_ptr<HUVEServer> brokerServer_;
    std::map<std::string, HUVEWrapperHostInterface*> targets_; // std::string compares byte-wise
    std::map<std::string, std::string> targetNames_;
    std::vector<HUVEWrapperHostInterface*> wrappers_;
    std::vector<std::unique_ptr<HUVEServer>> servers_;
    std::string portmapFileName_ = "target.xml";
    HUVEHostInterface* host_ = nullptr;
    std::unique_ptr<HUVEMarshaller> callTypes_;
    std::unique_ptr<HUVECallSender> sender_;
    std::unique_ptr<HUVECallReceiver> receiver_;
    std::unique_ptr<HUVEFrontEndCallReceiver> frontEnd_;
    // Requests are served on one worker, so the receiving thread stays free for the answers
    // to the callbacks a request may cause.
    std::unique_ptr<HUVEStandaloneCallReceiver> worker_;
    std::unique_ptr<HUVEConnectionCB> connectionCB_;
    ConnServer* connServer_ = nullptr;
    LocalSemaphore shutdown_;
    bool remoteClients_ = false;
};

} // namespace vrtapi
