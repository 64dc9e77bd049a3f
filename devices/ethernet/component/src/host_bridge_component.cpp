/*
 * Passes ethernet frames from the "eth" port to a single host backend and lets the "state" port
 * start, stop and query that backend. The constructor chooses the backend from the parameters, the
 * configure step opens it, and its thread starts only when state 1 is set to 2. Frames towards the
 * guest bypass the methods here: the backend is handed the address of the port for them. After a
 * failed open or a terminate there is no backend, and frames are then dropped.
 */
#include "ethernet/host_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ethernet/user_net.h"
#include "ethernet/vep_tun.h"
#include "gen/component_factory.h"

namespace eth {

namespace {

gen::ShellProperties bridgeProperties() {
    gen::ShellProperties p;
    p.componentName = "HostBridge";
    return p;
}

// The fallback stands in only for a missing key; a parameter given as an empty text stays empty.
std::string param(const mfw::Params& params, const char* name, const char* fallback) {
    auto it = params.find(name);
    return it == params.end() ? fallback : it->second;
}

} // namespace

HostBridgeComponent::HostBridgeComponent(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("HostBridge", name, context, params, bridgeProperties(),
                          {{"actualUserNetPorts", 0, 0, "Listening ports exposed in user-mode networking.", 1}}) {
    // Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all give 16. A text that
    // does not start with a number gives 0.
    offload_ = std::strtoull(param(params, "offload", "0").c_str(), nullptr, 0);
    // As the shell keeps it: "off" or "no" opens no user-mode network.
    userNetworking_ = boolParameter("userNetworking");
    interfaceName_ = param(params, "interfaceName", "");
    auto messages = [this](int severity, const std::string& text) { warn(text, severity); };
    // A TAP device is opened only when the user names one.
    if (userNetworking_)
        backend_ = std::make_unique<UserNet>(context, getInstancePath(), param(params, "userNetSubnet", "172.20.51.0/24"),
                                             param(params, "userNetPorts", ""), param(params, "userNetOptions", ""),
                                             &eth_, offload_, messages);
    else if (!interfaceName_.empty())
        backend_ = std::make_unique<VEPTun>(context, getInstancePath(), interfaceName_, &eth_, offload_,
                                            [this](int severity, const std::string& text) { warn(text, severity); });
    finishControl();
    // Runs after the shell's configure: the backend acquires its host resources then, and one
    // that cannot is dropped.
    getControlPort().configure.bindFunction([this](const mfw::Params&) {
        // Dropping the backend here stays quiet later: noBackend warns only if neither user
        // networking nor an interface name was given, and open has already reported its reasons.
        if (backend_ && !backend_->open()) backend_.reset();
    });
    eth_.sendToSlave.bindFunction([this](EthernetFrame* f) { handleFrame(f); });
    state_.getValue.bindFunction([this]() -> unsigned long { return getState(); });
    state_.setValue.bindFunction([this](unsigned long v) { setState(v); });
    publishPort("eth", &eth_);
    publishPort("state", &state_);
    reapplyParameters();
}

// The backend holds a pointer to eth_ and a callback into this object, so it must go while both
// still exist.
HostBridgeComponent::~HostBridgeComponent() { backend_.reset(); }

void HostBridgeComponent::warn(const std::string& text, int severity) {
    std::ostringstream line;
    VEPBackend::writeMessagePrefix(line, getInstancePath());
    line << text << "\n";
    message(line.str(), severity);
}

void HostBridgeComponent::noBackend() {
    if (!userNetworking_ && interfaceName_.empty()) {
        warn("No TAP device is specified");
        // The blank makes the name non-empty, which silences this warning from now on. It cannot
        // open a device, since the constructor has already made its choice.
        interfaceName_ = " ";
    }
}

void HostBridgeComponent::handleFrame(EthernetFrame* frame) {
    if (!frame) return;
    if (!backend_) {
        noBackend();
        return;
    }
    // A negative length is passed on as 0; converted directly to size_t it would become a huge
    // size. The warning still shows the original number.
    if (!backend_->sendFrame(frame->data, frame->length > 0 ? size_t(frame->length) : 0))
        warn("Failed to send ethernet frame, size=" + std::to_string(frame->length));
}

uint64_t HostBridgeComponent::getState() {
    const int s = selected_;
    // Cleared before any check, so a read that fails for want of a backend also uses up the
    // selection.
    selected_ = 0;
    if (s == 0) {
        warn("Retrieve invalid state #0");
        return 0;
    }
    if (!backend_) {
        noBackend();
        return 0;
    }
    switch (s) {
    // The same numbers setState takes for this state: 1 is stopped, 2 is running.
    case 1: return backend_->running() ? 2 : 1;
    case 2: return backend_->offload();
    case 3: return backend_->getVnetHeaderSize();
    // Only 4 gets here, because setState stores nothing outside 1 to 4.
    default: return backend_->getMacAddress();
    }
}

// Writes come in pairs unless a read uses the selection. For example, write 4 then read gives the
// MAC address; write 1 then write 2 selects the run state and starts the backend.
void HostBridgeComponent::setState(uint64_t value) {
    if (selected_ == 0) {
        if (value >= 1 && value <= 4) selected_ = int(value);
        else warn("Specify invalid state #" + std::to_string(value));
        return;
    }
    const int s = selected_;
    selected_ = 0;
    if (!backend_) {
        noBackend();
        return;
    }
    if (s == 1 && value == 1) backend_->stopProcess();
    else if (s == 1 && value == 2) backend_->startProcess();
    else if (s == 2) {
        // Writing the flags already in force does not reach the backend.
        if (value != backend_->offload()) backend_->setOffload(value);
    } else {
        // Reached for states 3 and 4, which can only be read, and for state 1 with a value other
        // than 1 or 2.
        warn("Ignore setting on state #" + std::to_string(s));
    }
}

std::string HostBridgeComponent::registerReadString(uint32_t address) {
    char text[256];
    // The view fills at most 256 bytes including the NUL, which is exactly the buffer's size.
    // Without such a view the text is taken directly, for register 0 only.
    if (auto* view = dynamic_cast<HostBridgeComponentHUVE*>(debugObject())) {
        view->readRegister(address, text);
        return text;
    }
    return address == 0 ? actualUserNetPorts() : std::string();
}

std::unique_ptr<mfw::HUVEBase> HostBridgeComponent::createDebugObject() {
    return std::make_unique<HostBridgeComponentHUVE>(this, context());
}

namespace {
const gen::HUVETraits kHostBridgeTraits{"HostBridge", "0.11.34", 0, 0xFFFFFFFFu};
} // namespace

HostBridgeComponentHUVE::HostBridgeComponentHUVE(HostBridgeComponent* bridge, mfw::SimulationContext* context)
    : gen::GeneratedHUVE(kHostBridgeTraits, bridge, context), bridge_(bridge) {}

uint32_t HostBridgeComponentHUVE::readRegister(uint32_t reg, char* text) const {
    const std::string value = reg == 0 ? bridge_->actualUserNetPorts() : std::string();
    // A text of 300 characters is cut to 255, so the NUL lands in the last byte, text[255].
    const size_t n = std::min<size_t>(value.size(), 255);
    std::memcpy(text, value.data(), n);
    text[n] = '\0';
    return 0;
}

std::string HostBridgeComponent::actualUserNetPorts() const {
    std::string text = "Only valid for user-mode networking";
    if (userNetworking_) {
        // The cast gives null when the backend was dropped or setBackend installed another kind;
        // the register then reads empty.
        auto* user = dynamic_cast<const UserNet*>(backend_.get());
        text = user ? user->effectivePorts() : std::string();
    }
    if (text.size() > 255) text.resize(255);
    return text;
}

void HostBridgeComponent::terminateCode() {
    // The backend goes before the children are told to terminate; a second terminate finds nothing
    // left to release.
    backend_.reset();
    forwardTerminate();
}

} // namespace eth

mfw::ComponentFactory* makeHostBridgeComponentFactory() { return new eth::HostBridgeComponentFactory(); }

static ::gen::ComponentFactoryRegistration hostBridgeRegistration("HostBridge", &makeHostBridgeComponentFactory);
