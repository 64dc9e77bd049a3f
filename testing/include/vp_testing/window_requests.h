// Which ports ask the bus decoders for their address windows. Every decoder built through the
// registered "pv::BusDecoder" factory after recordWindowRequests() notes each port that joins
// its ranged port "pvbus_m_range": the port's name, the component that owns it, and whether the
// owner holds it (a member of the owner, not a port on the stack of the step that wires).
// Header only: the test already links the components and the bus.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <string>
#include <vector>

#include "gen/component_shell.h"
#include "gen/factory_registry.h"
#include "mfw/connector.h"
#include "mfw/port.h"
#include "pv/bus_decoder.h"
#include "vp_testing/forwarding_factory.h"

namespace vp_testing {

struct WindowRequest {
    std::string port;      // the asking port's name
    std::string ownerType; // the described type of its owner ("" when the owner is no shell)
    std::string ownerPath; // the owner's hierarchical name
    std::string decoder;   // the decoder's hierarchical name
    bool held = false;     // the port lives outside the wiring step's stack
};

inline bool onThisStack(const void* p) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* base = nullptr;
    std::size_t size = 0;
    const bool got = pthread_attr_getstack(&attr, &base, &size) == 0;
    pthread_attr_destroy(&attr);
    const char* b = static_cast<const char*>(base);
    return got && p >= b && p < b + size;
}

class WindowRequestLog : public mfw::Interceptor {
public:
    int onConnectPorts(const mfw::InterceptorHandle&, mfw::Port& mine, mfw::Port& other) override {
        // Consulted for both ends; the decoder's own port is the one this log sits on.
        const bool decoderFirst = mine.installedInterceptor() == this;
        mfw::Port& asking = decoderFirst ? other : mine;
        mfw::Port& range = decoderFirst ? mine : other;
        WindowRequest r;
        r.port = asking.getName();
        if (mfw::Node* owner = asking.getParent()) {
            r.ownerPath = owner->getHierarchicalName();
            if (auto* shell = dynamic_cast<gen::ComponentShell*>(owner)) r.ownerType = shell->typeName();
        }
        if (mfw::Node* d = range.getParent()) r.decoder = d->getHierarchicalName();
        r.held = !onThisStack(&asking);
        requests.push_back(r);
        return Connect;
    }
    std::vector<WindowRequest> requests;
};

inline WindowRequestLog& windowRequests() {
    static WindowRequestLog* log = new WindowRequestLog; // outlives every decoder
    return *log;
}

namespace window_detail {
inline gen::FactoryCreator& original() {
    static gen::FactoryCreator c = nullptr;
    return c;
}

class Factory : public ForwardingFactory {
public:
    using ForwardingFactory::ForwardingFactory;
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* c, const mfw::Params& p) override {
        mfw::ComponentBase* made = ForwardingFactory::instantiate(name, c, p);
        if (auto* d = dynamic_cast<pv::BusDecoder*>(made)) d->pvbus_m_range.interceptorLink().installed = &windowRequests();
        return made;
    }
};

inline mfw::ComponentFactory* create() { return new Factory(original()()); }
} // namespace window_detail

// Puts the log in front of the decoder factory (once per process); call after the platform's
// factories are registered.
inline void recordWindowRequests() {
    if (window_detail::original()) return;
    window_detail::original() = gen::findComponentFactory("pv::BusDecoder");
    if (window_detail::original())
        gen::registerComponentFactory("pv::BusDecoder", &window_detail::create, gen::kModelRank + 2);
}

} // namespace vp_testing
