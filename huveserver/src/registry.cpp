#include "huveserver/registry.h"

#include "huveserver/receiver.h"
#include "vqm/environment.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vrtapi {

namespace {

DefaultRQBRegistry*& instanceSlot() {
    static DefaultRQBRegistry* r = nullptr;
    return r;
}

// Kept from one instance to the next, as the variable is read only when set.
int32_t g_debugLevel = 0;
// The port listened on, kept when a later start fails and from one instance to the next.
int32_t g_serverPort = -1;

// The port-map and its server of each start, the last one published. None is freed before the
// process ends: a handler a connection server took may still point at an earlier one.
struct PortMapService {
    std::unique_ptr<PortmapDb> portmap;
    std::unique_ptr<HUVEConnServer> server;
};
std::vector<PortMapService>& portMapServices() {
    static std::vector<PortMapService> services;
    return services;
}
PortmapDb* publishedPortmap() {
    std::vector<PortMapService>& s = portMapServices();
    return s.empty() ? nullptr : s.back().portmap.get();
}

bool isLoopback(const std::string& address) {
    return address == "localhost" || address.compare(0, 4, "127.") == 0;
}

} // namespace

void HUVEFrontEndCallReceiver::handleRequest(const RequestPacket& packet) {
    HUVEHostInterface* host = DefaultRQBRegistry::instance().GetHostInterface();
    if (host)
        host->forwardRequest(*receiver_, packet);
    else
        receiver_->handleRequest(packet);
}

DefaultRQBRegistry& DefaultRQBRegistry::instance() {
    DefaultRQBRegistry*& r = instanceSlot();
    if (!r) r = new DefaultRQBRegistry();
    return *r;
}

void DefaultRQBRegistry::destroyInstance() {
    DefaultRQBRegistry*& r = instanceSlot();
    delete r;
    r = nullptr;
}

bool DefaultRQBRegistry::hasInstance() { return instanceSlot() != nullptr; }

int32_t DefaultRQBRegistry::debugLevel() { return g_debugLevel; }
int32_t DefaultRQBRegistry::serverPort() { return g_serverPort; }
const PortmapDb* DefaultRQBRegistry::portmap() { return publishedPortmap(); }
HUVEConnServer* DefaultRQBRegistry::portmapServer() {
    std::vector<PortMapService>& s = portMapServices();
    return s.empty() ? nullptr : s.back().server.get();
}

DefaultRQBRegistry::DefaultRQBRegistry() {
    std::string v;
    if (VQMEnvironmentVariables::get_env_optional("RQBSERVER_DEBUG", v))
        g_debugLevel = static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 0));
    if (g_debugLevel != 0) {
        std::fputs("HUVEServer: TCP-only-version p0\n", stdout);
        std::fflush(stdout);
    }
}

// A started registry is stopped first: nothing may outlive the connection server's thread.
DefaultRQBRegistry::~DefaultRQBRegistry() {
    if (connServer_) StopServer();
}

void DefaultRQBRegistry::AddTarget(const std::string& instanceName, HUVEWrapperHostInterface* wrapper,
                                   const std::string& targetName) {
    targets_[instanceName] = wrapper;
    targetNames_[instanceName] = targetName;
}

void DefaultRQBRegistry::RemoveTarget(const std::string& instanceName) {
    targets_.erase(instanceName);
    targetNames_.erase(instanceName);
}

HUVE* DefaultRQBRegistry::GetTargetInterface(const std::string& instanceName) {
    auto it = targets_.find(instanceName);
    return it != targets_.end() && it->second ? it->second->getDebugInterface() : nullptr;
}

void DefaultRQBRegistry::CreateTargetServers() {
    for (const auto& kv : targets_) {
        const std::string& instanceName = kv.first;
        HUVEWrapperHostInterface* wrapper = kv.second;
        const std::string targetName = GetTargetName(instanceName);
        servers_.push_back(std::make_unique<HUVEServer>(receiver_.get(), sender_.get()));
        HUVEServer& server = *servers_.back();
        server.setRemoteClients(remoteClients_);
        server.setHost(host_);
        HUVE* target = nullptr;
        if (wrapper) {
            wrapper->attachServer(&server);
            target = wrapper->getDebugInterface();
        }
        server.attach(target, wrapper);
        wrappers_.push_back(wrapper);
        if (connServer_) connServer_->registerServer(instanceName, &server);
        // The port is entered once the listener has one.
        if (PortmapDb* portmap = publishedPortmap())
            portmap->addInstance({targetName, instanceName, std::string()});
    }
}

int32_t DefaultRQBRegistry::StartServer(const std::string& listenAddress, int32_t firstPort, int32_t lastPort) {
    // A name counts by the address it stands for; one that resolves to nothing fails below.
    std::string literal;
    remoteClients_ = !isLoopback(resolveListenAddress(listenAddress, literal) ? literal : listenAddress);
    // The port-map server outlives this registry, so it reaches the registry of the moment.
    auto portmap = std::make_unique<PortmapDb>(portmapFileName_);
    const PortmapDb* entries = portmap.get();
    ConnServerHooks hooks;
    hooks.lookupTargetInfo = [entries](const std::string& id, HUVETargetInfo_t& info) {
        HUVEHostInterface* host = DefaultRQBRegistry::instance().GetHostInterface();
        if (!host) return false;
        const PortmapInstance* e = entries->findInstance(id);
        host->lookupTargetInfo(e ? e->type : std::string(), id, info);
        return true;
    };
    hooks.listenPort = [] { return g_serverPort; };
    hooks.shutdown = [](bool flag) {
        if (HUVEHostInterface* host = DefaultRQBRegistry::instance().GetHostInterface()) host->simulationShutdown(flag);
    };
    if (broker_) {
        hooks.factories = [](uint32_t start, uint32_t count, std::vector<ConnServerHooks::Factory>& out,
                             uint32_t& returned) {
            HUVEBroker* broker = DefaultRQBRegistry::instance().GetBroker();
            if (!broker) return false;
            std::vector<HUVESimulationFactory*> got(count, nullptr);
            uint32_t actual = 0;
            if (broker->GetSimulationFactories(start, count, got.data(), &actual) != HUVE_STATUS_OK) return false;
            returned = std::min(actual, count);
            for (uint32_t i = 0; i < returned; ++i) {
                HUVESimulationFactory* f = got[i];
                // A null entry would read as the end mark.
                if (!f) continue;
                const char* name = f->GetName();
                const char* description = f->GetDescription();
                const uint64_t handle = uint64_t(reinterpret_cast<uintptr_t>(f));
                rememberFactoryHandle(handle, f);
                out.push_back({handle, name ? name : "", description ? description : ""});
            }
            return true;
        };
    }
    auto server = std::make_unique<HUVEConnServer>(*portmap, std::move(hooks));
    portMapServices().push_back({std::move(portmap), std::move(server)});
    callTypes_ = std::make_unique<HUVEMarshaller>();
    sender_ = std::make_unique<HUVECallSender>(callTimeoutFromEnvironment(), *callTypes_, callDebugFromEnvironment());
    receiver_ = std::make_unique<HUVECallReceiver>();
    frontEnd_ = std::make_unique<HUVEFrontEndCallReceiver>(receiver_.get());
    worker_ = std::make_unique<HUVEStandaloneCallReceiver>(*frontEnd_);
    connectionCB_ = std::make_unique<HUVEConnectionCB>(*callTypes_, *sender_, *worker_, true);

    connServer_ = &ConnServer::getInstance();
    connServer_->initialize(listenAddress, firstPort, lastPort, connectionCB_.get());
    HUVEConnServer* portmapServer = DefaultRQBRegistry::portmapServer();
    connServer_->setPortMapHandler(
        [portmapServer](const uint8_t* data, size_t size) { return portmapServer->handleRequest(data, size); });
    if (broker_) {
        brokerServer_ = std::make_unique<HUVEServer>(receiver_.get(), sender_.get());
        brokerServer_->setRemoteClients(remoteClients_);
        brokerServer_->setHost(host_);
        connServer_->registerServer("_BROKER_CHANNEL_", brokerServer_.get());
        brokerServer_->setBroker(broker_);
    }
    CreateTargetServers();
    if (!connServer_->start()) return -1;
    g_serverPort = connServer_->getPort();
    PortmapDb& published = *publishedPortmap();
    const std::vector<PortmapInstance> listed = published.instances();
    published.clearInstances();
    for (PortmapInstance e : listed) {
        e.port = std::to_string(g_serverPort);
        published.addInstance(e);
    }
    if (VQMEnvironmentVariables::is_env_present("SERVER_HUVE_PRINT_PORT") || g_debugLevel != 0) {
        std::fflush(stdout);
        std::printf("HUVE server started listening to port %d\n", int(g_serverPort));
        std::fflush(stdout);
    }
    return g_serverPort;
}


void DefaultRQBRegistry::StopServer() {
    if (connServer_) connServer_->stop();
    // What the worker still holds is served before the servers go.
    worker_.reset();
    brokerServer_.reset();
    for (auto& s : servers_) {
        s->detach();
        s.reset();
    }
    servers_.clear();
    wrappers_.clear();
    if (connServer_) ConnServer::deleteInstance();
    connServer_ = nullptr;
    connectionCB_.reset();
    frontEnd_.reset();
    receiver_.reset();
    sender_.reset();
    callTypes_.reset();
    // No file was written by this process, so none is removed.
}

void DefaultRQBRegistry::AcceptConnections() {
    if (connServer_) connServer_->enableConnections();
}

void DefaultRQBRegistry::CloseConnections() {
    KillInterfaces(nullptr);
    if (connServer_) connServer_->disableConnections();
    shutdown_.post();
}

void DefaultRQBRegistry::KillInterfaces(HUVEServer* except) {
    for (auto& s : servers_)
        if (s.get() != except) s->killClients();
}

void DefaultRQBRegistry::NotifySimulationShutdown() {
    if (brokerServer_) brokerServer_->notifySimulationShutdown();
}

void DefaultRQBRegistry::DetachTargets() {
    for (auto& s : servers_) s->detach();
}

void DefaultRQBRegistry::OutputText(const std::string& text, HUVEServer* server) {
    if (server) {
        size_t at = 0;
        while (at < servers_.size() && servers_[at].get() != server) ++at;
        if (at == servers_.size()) {
            std::fputs("HUVEServer: wrapper not found\n", stdout);
            std::fflush(stdout);
            at = 0;
        }
        if (at < wrappers_.size() && wrappers_[at]) wrappers_[at]->postText(text);
        return;
    }
    for (auto& s : servers_) {
        uint32_t actual = 0;
        s->appliOutput(1, static_cast<uint32_t>(text.size()), &actual, text.c_str());
    }
}

} // namespace vrtapi
