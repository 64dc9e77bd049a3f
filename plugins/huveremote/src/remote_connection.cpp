#include "huveremote/remote_connection.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "huvelog/huve_logger.h"
#include "huveserver/call_sender.h"
#include "huveserver/receiver.h"
#include "huveserver/registry.h"
#include "mfw/component_registry.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "net/listen_address.h"
#include "plugin/factory_interface.h"
#include "vqm/environment.h"
#include "vrtapi/huve_simulation.h"

namespace HUVEIPCRemoteConnection {

using namespace vrtapi;

namespace {

const HUVEParameterInfo_t kParameters[4] = {
    HUVEParameterInfo_t(0, "enable_remote_huve", HUVE_PARAM_BOOL, "Allow connections from remote hosts", 0, 0, 1, 0,
                        ""),
    HUVEParameterInfo_t(1, "listen_address", HUVE_PARAM_STRING,
                        "Network address the server should listen on if enable_remote_huve is set (\"127.0.0.1\" by "
                        "default)",
                        0, 0, 0, 0, "127.0.0.1"),
    HUVEParameterInfo_t(2, "port", HUVE_PARAM_INT,
                        "TCP port the server should listen on if enable_remote_huve is set (31627 by default)", 0, 1,
                        65535, 31627, ""),
    HUVEParameterInfo_t(3, "range", HUVE_PARAM_INT,
                        "If requested port is not avaliable, search for next avaliable port in range: [port:port+range] "
                        "(0 by default, only try specified port)",
                        0, 0, 100, 0, ""),
};

constexpr uint32_t kBatch = 100;

// The instance the plugin manager's built-in table names.
[[maybe_unused]] const bool g_registered = mfw::setBuiltinPluginEntry("HUVEIPCRemoteConnection", &entry);

} // namespace

// ---- the silent callback

CAInterface* HUVECallback::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name || std::strcmp(name, HUVECallbackObj::IFNAME()) != 0 || minRev != 0) return nullptr;
    if (revOut) *revOut = 0;
    return this;
}

// ---- the wrapper host

void HUVEWrapperHostInterface::readInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    if (streamId != 0 || !buffer || count == 0) {
        if (actualCount) *actualCount = 0;
        return;
    }
    std::cin.clear();
    std::cin.getline(buffer, static_cast<std::streamsize>(count), '\n');
    const uint32_t n = static_cast<uint32_t>(std::cin.gcount());
    if (actualCount) *actualCount = n;
    // The newline goes back where it stood, only when it was read: a line longer than the
    // buffer, or the last one without a newline, keeps every character it gave.
    const bool newlineRead = !std::cin.fail() && !std::cin.eof();
    if (newlineRead && n > 0 && n < count) {
        buffer[n - 1] = '\n';
        buffer[n] = '\0';
    }
}

// ---- the host side

void HostInterface::forwardRequest(IRequestServer& server, const RequestPacket& request) {
    server.handleRequest(request);
}

void HostInterface::storeTargetInfo(const HUVETargetInfo_t& info) { m_targetInfos[getText(info.instanceName)] = info; }

void HostInterface::lookupTargetInfo(const std::string& targetName, const std::string& instanceName,
                                     HUVETargetInfo_t& record) {
    auto it = m_targetInfos.find(instanceName);
    if (it != m_targetInfos.end()) {
        record = it->second;
        return;
    }
    setText(record.targetName, targetName);
    setText(record.instanceName, instanceName);
}

// ---- the factory

PluginFactory& PluginFactory::instance() {
    static PluginFactory f;
    return f;
}

CAInterface* entry() { return &PluginFactory::instance(); }

CAInterface* PluginFactory::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    return plugin::obtainFactoryInterface(this, name, minRev, revOut);
}

HUVEReturn_t PluginFactory::getParameterInfos(HUVEParameterInfo_t* parameterInfos) {
    if (!parameterInfos) return HUVE_STATUS_IllegalArgument;
    for (int i = 0; i < 4; ++i) parameterInfos[i] = kParameters[i];
    return HUVE_STATUS_OK;
}

CAInterface* PluginFactory::instantiate(const char* instanceName, uint32_t count, const HUVEParameterValue_t* values) {
    return new Plugin(instanceName, count, values);
}

// ---- the instance

Plugin::Plugin(const char* instanceName, uint32_t count, const HUVEParameterValue_t* values)
    : m_instanceName(instanceName ? instanceName : "") {
    for (uint32_t i = 0; values && i < count; ++i) {
        const HUVEParameterValue_t& v = values[i];
        switch (v.parameterID) {
        case 0: m_remoteEnabled = v.intValue != 0; break;
        case 1: m_listenAddress = getText(v.stringValue); break;
        case 2: m_port = static_cast<int32_t>(v.intValue); break;
        case 3: m_range = static_cast<int32_t>(v.intValue); break;
        default: break;
        }
    }
}

Plugin::~Plugin() = default;

CAInterface* Plugin::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name || minRev != 0) return nullptr;
    if (std::strcmp(name, PluginInstance::IFNAME()) != 0 && std::strcmp(name, "vrtapi.CAInterface") != 0)
        return nullptr;
    if (revOut) *revOut = 0;
    return this;
}

HUVEReturn_t Plugin::fail(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s: %s\n", m_instanceName.c_str(), message.c_str());
    std::fflush(stderr);
    return HUVE_STATUS_GeneralError;
}

HUVEReturn_t Plugin::RegisterSimulation(CAInterface* simulation) {
    auto* components = simulation ? static_cast<mfw::ComponentRegistry*>(
                                        simulation->ObtainInterface(mfw::ComponentRegistry::IFNAME(), 0, nullptr))
                                  : nullptr;
    if (!components) return fail("cannot get ComponentRegistry interface");
    CAInterface* component = components->FindComponent("huveSimulation");
    if (!component) return fail("cannot get huveSimulation component");
    auto* sim = static_cast<HUVESimulation*>(component->ObtainInterface(HUVESimulation::IFNAME(), 0, nullptr));
    if (!sim) return fail("cannot get HUVESimulation interface");

    DefaultRQBRegistry& registry = DefaultRQBRegistry::instance();
    m_hostInterface = std::make_unique<HostInterface>();
    registry.SetHostInterface(m_hostInterface.get());

    const bool logging = VQMEnvironmentVariables::is_env_present("MFW_ENABLE_HUVE_LOG");
    std::vector<HUVETargetInfo_t> infos(kBatch);
    uint32_t start = 0, actual = 0;
    HUVEReturn_t st = sim->GetTargetInfos(start, kBatch, infos.data(), &actual);
    for (;;) {
        if (st != HUVE_STATUS_OK) return fail("error: cannot GetTargetInfos");
        if (actual == 0) break;
        const uint32_t n = std::min(actual, kBatch); // never beyond the buffer
        for (uint32_t i = 0; i < n; ++i) {
            const HUVETargetInfo_t& info = infos[i];
            m_hostInterface->storeTargetInfo(info);
            HUVE* target = sim->GetTarget(info.id);
            HUVE* huve = target ? static_cast<HUVE*>(target->ObtainInterface(HUVE::IFNAME(), 0, nullptr)) : nullptr;
            if (!huve) return fail("error: failed to get HUVE interface for target " + std::to_string(info.id));
            const std::string instanceName = getText(info.instanceName);
            if (logging) {
                // One logger per target: the engine's, when it made one (its log bears the
                // engine's name of the target, which the list may give shortened).
                HUVE2Logger::HUVELogger* logger = HUVE2Logger::HUVELogger::findFor(huve);
                if (!logger) logger = HUVE2Logger::HUVELogger::find("HUVElog-" + instanceName);
                if (!logger) {
                    m_loggers.emplace_back(new HUVE2Logger::HUVELogger(huve, "HUVElog-" + instanceName, std::string()));
                    logger = m_loggers.back().get();
                }
                huve = logger;
            }
            m_callbacks.push_back(Registration{huve, std::make_unique<HUVECallback>()});
            uint8_t none[HUVE_CB_Count] = {};
            const HUVEReturn_t rc = huve->HUVEXfaceAddCallback(m_callbacks.back().callback.get(), none);
            m_callbacks.back().registered = rc == HUVE_STATUS_OK;
            if (rc != HUVE_STATUS_OK && rc != HUVE_STATUS_CmdNotSupported)
                return fail("error: failed to set HUVE callback for target " + std::to_string(info.id));
            m_wrappers.push_back(std::make_unique<HUVEWrapperHostInterface>(huve));
            registry.AddTarget(instanceName, m_wrappers.back().get(), getText(info.targetName));
        }
        if (actual != kBatch) break;
        start += actual;
        st = sim->GetTargetInfos(start, kBatch, infos.data(), &actual);
        if (st == HUVE_STATUS_IllegalArgument) break; // past the last target
    }

    component = components->FindComponent("huveSimulation");
    if (!component) return fail("cannot get huveBroker component");
    auto* broker = static_cast<HUVEBroker*>(component->ObtainInterface(HUVEBroker::IFNAME(), 0, nullptr));
    if (!broker) return fail("cannot get HUVEBroker interface");
    registry.SetBroker(broker);

    if (m_remoteEnabled) {
        const std::string address = m_listenAddress.empty() ? std::string(net::kDefaultListenAddress) : m_listenAddress;
        const int64_t last = int64_t(m_port) + m_range;
        m_boundPort = registry.StartServer(address, m_port, static_cast<int32_t>(std::min<int64_t>(last, 65535)));
    } else {
        // The listener takes "localhost" as the loopback address itself, not as the resolver maps it.
        m_boundPort = registry.StartServer("localhost", 7000, 7063);
    }
    if (m_boundPort == -1)
        return fail(m_remoteEnabled ? "failed to bind to specified port (" + std::to_string(m_port) + ")"
                                    : "failed to bind to any port in range");
    registry.AcceptConnections();
    return HUVE_STATUS_OK;
}

void Plugin::release() {
    if (DefaultRQBRegistry::hasInstance()) {
        DefaultRQBRegistry& registry = DefaultRQBRegistry::instance();
        if (m_boundPort != -1) {
            registry.NotifySimulationShutdown();
            registry.KillInterfaces(nullptr);
            registry.CloseConnections();
            registry.StopServer();
        }
        DefaultRQBRegistry::destroyInstance();
    }
    // The targets outlive the plugin: nothing of it may stay registered with them.
    for (Registration& r : m_callbacks)
        if (r.registered) r.debugInterface->HUVEXfaceRemoveCallback(r.callback.get());
    m_callbacks.clear();
    m_wrappers.clear();
    m_hostInterface.reset();
    // The loggers are never freed, so their logs stay open to the end of the process; no later
    // lookup may find one in front of a target that may be gone.
    static std::vector<HUVE2Logger::HUVELogger*>* kept = new std::vector<HUVE2Logger::HUVELogger*>;
    for (std::unique_ptr<HUVE2Logger::HUVELogger>& logger : m_loggers) {
        logger->unlist();
        kept->push_back(logger.release());
    }
    m_loggers.clear();
    delete this;
}

} // namespace HUVEIPCRemoteConnection
