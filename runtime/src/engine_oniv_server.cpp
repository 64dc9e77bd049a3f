// The engine's switches of the debug server: its TCP server started and stopped through the
// engine's own instance, the port printed, and the debug server's logging.
#include "engine_impl.h"

#include <cstdio>
#include <string>

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/text_utils.h"
#include "vdl/oniv_switches.h"
#include "vqm/environment.h"

namespace vdl {

namespace {

// The port range of "tcpServer_start", passed as it was set: 0 is a port the server refuses.
struct PortRange {
    uint16_t minPort, maxPort;
};

// One call of a global function of instance 0; the answer's code, the result in `result`.
int32_t callGlobal(oniv::r0master::OnivLocalInstance& self, const char* method, uint64_t* result,
                   const PortRange* ports = nullptr) {
    using namespace oniv;
    OnivCaller caller(self.caller().channel, false);
    r0master::OnivRequest request;
    request.beginWithMethodName(method, 0);
    if (ports) {
        request.writer.addMemberU64(U64JsonMemberKey::make("minPort"), ports->minPort);
        request.writer.addMemberU64(U64JsonMemberKey::make("maxPort"), ports->maxPort);
    }
    r0master::OnivU64JsonReader reader(nullptr, nullptr);
    int32_t rc = E_internal_error;
    try {
        rc = caller.call(request, reader);
        if (rc == 0 && result) *result = reader.readU64();
    } catch (const r0master::OnivErrorException& e) {
        rc = e.getErrorCode();
    } catch (...) {
        rc = E_internal_error;
    }
    return rc;
}

void printPort(uint64_t port) {
    std::fflush(stdout);
    std::printf("Oniv server started listening to port %d\n", int(port));
    std::fflush(stdout);
}

} // namespace

bool SimulationEngine::startOnivServer() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "startOnivServer(%u, %u)", unsigned(d.onivPortMin), unsigned(d.onivPortMax));
    if (!d.onivInstance) return false;
    const bool printIt = oniv::getEnvU64("ONIV_PRINT_PORT_NUMBER", 0) != 0;
    uint64_t port = 0;
    const PortRange ports{d.onivPortMin, d.onivPortMax};
    const int32_t rc = callGlobal(*d.onivInstance, "tcpServer_start", &port, &ports);
    if (rc != 0 && rc != oniv::E_server_already_running) {
        current_report_handler()->error("start Oniv TCP server failed", kEngineFile, 0, "%s",
                                        oniv::errorCodeName(rc).c_str());
        return false;
    }
    if (rc == oniv::E_server_already_running && printIt) {
        const int32_t prc = callGlobal(*d.onivInstance, "tcpServer_getPort", &port);
        if (prc != 0)
            current_report_handler()->error("Oniv tcpServer_getPort() failed", kEngineFile, 0, "%s",
                                            oniv::errorCodeName(prc).c_str());
        else
            printPort(port);
    } else if (rc == 0 && printIt) {
        printPort(port);
    }
    // A server started before init puts the engine in debug mode; after init it takes it out,
    // as enableDebug does.
    d.debugEnabled = !isInitialized();
    trackData("DebugServer", "Oniv");
    return true;
}

void SimulationEngine::stopOnivServer() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "stopOnivServer()");
    if (!d.onivInstance) return;
    const int32_t rc = callGlobal(*d.onivInstance, "tcpServer_stop", nullptr);
    if (rc != 0 && rc != oniv::E_server_not_running)
        current_report_handler()->error("stop Oniv TCP server failed", kEngineFile, 0, "%s",
                                        oniv::errorCodeName(rc).c_str());
}

void SimulationEngine::enableOnivLog(unsigned level) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "enableOnivLog(%u)", level);
    if (d.onivGlobalInstance) d.onivGlobalInstance->setLogMessages(level);
    const std::string verbose = std::to_string(level == 0 ? 0u : level - 1);
    VQMEnvironmentVariables::set_env_nonempty("ONIV_TCP_SERVER_VERBOSE", verbose);
    VQMEnvironmentVariables::set_env_nonempty("ONIV_TCP_CLIENT_VERBOSE", verbose);
}

oniv::r0master::OnivConnectionInterface* SimulationEngine::getOnivConnectionInterface() {
    return impl_->onivGlobalInstance.get();
}

bool vdl_set_oniv_server_enabled(bool enable) {
    SimulationEngine* engine = SimulationEngine::get();
    if (enable) return engine->startOnivServer();
    engine->stopOnivServer();
    return true;
}

void vdl_set_oniv_port_range(uint16_t minPort, uint16_t maxPort) {
    SimulationEngine::get()->setOnivPortRange(minPort, maxPort);
}

void vdl_set_oniv_log_level(unsigned level) { SimulationEngine::get()->enableOnivLog(level); }

oniv::r0master::OnivConnectionInterface* vdl_oniv_connection_interface() {
    return SimulationEngine::get()->getOnivConnectionInterface();
}

} // namespace vdl
