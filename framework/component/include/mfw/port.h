// Ports: named sets of behaviours, connected behaviour by behaviour.
#pragma once

#include "mfw/connector.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mfw {

class Port : public Connectable, public InvokeBase {
public:
    Port();
    ~Port() override;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Appends a behaviour; the connector takes the name and this port as owner.
    void addBehavior(const std::string& name, Connectable* connector);
    void addBehavior(const std::string& name, Connectable& connector) { addBehavior(name, &connector); }
    // A literal name: the connector keeps it as a pointer instead of a copy of its own.
    template <std::size_t N> void addBehavior(const char (&name)[N], Connectable* connector) {
        addLiteralBehavior(name, N - 1, connector);
    }
    template <std::size_t N> void addBehavior(const char (&name)[N], Connectable& connector) {
        addLiteralBehavior(name, N - 1, &connector);
    }
    // Room for `count` behaviours, for a port that knows how many it will add.
    void reserveBehaviors(std::size_t count) { behaviours_.reserve(count); }
    // First behaviour of that name, or null.
    Connectable* findBehavior(const std::string& name) const;
    const std::vector<std::pair<std::string, Connectable*>>& behaviors() const { return behaviours_; }

    // Connects every behaviour to the same-named behaviour of `other`; an
    // incompatible pair prints a report and ends the program with status 1.
    bool connectTo(Port& other, const InterceptorHandle& interceptor = InterceptorHandle());
    bool connectPortPair(Port& other) { return connectTo(other); }
    bool disconnectFrom(Port& other);

    bool connect(Connectable* other) override;
    bool connectWithInterceptor(Connectable* other, const InterceptorHandle& interceptor) override;
    bool isCompatibleWith(const Connectable* other) const override;
    bool disconnect(Connectable* other) override;
    void disconnectAll() override;
    void dump() const override;
    Port* asPort() override { return this; }
    const Port* asPort() const override { return this; }
    InterceptorLink& interceptorLink() { return linkOf(this); }
    const InterceptorLink& interceptorLink() const { return linkOf(const_cast<Port*>(this)); }
    Connectable* clone() const override;

    void setOwnsBehaviours(bool owns) { ownsBehaviours_ = owns; }

    PeerConnector<void()> portConnectionChanging;
    PeerConnector<void()> portConnectionChanged;

private:
    void addLiteralBehavior(const char* name, std::size_t length, Connectable* connector);
    [[noreturn]] void reportIncompatible(const std::string& name, Connectable* mine, Connectable* theirs) const;

    std::vector<std::pair<std::string, Connectable*>> behaviours_;
    bool ownsBehaviours_ = false;
    uint64_t batchMark_ = 0; // the open connection batch that has met this port

    friend class ConnectionBatch;
    friend struct PortBatchAccess;
};

// While one is open on a thread, the port connections made there hold back their notices:
// each group of ports hears "portConnectionChanging" once, before the first connection that
// touches it, and "portConnectionChanged" once, when the outermost batch closes (from the
// port that connected last, as the last unbatched connection would). Every port ends with the
// view an unbatched wiring gives it, without the repeated notices in between, so wiring N ports
// to one clock output costs about N, not N squared. Disconnections are not held back. A batch
// left by an exception drops its notices: what it wired is being torn down.
class ConnectionBatch {
public:
    ConnectionBatch();
    ~ConnectionBatch();
    ConnectionBatch(const ConnectionBatch&) = delete;
    ConnectionBatch& operator=(const ConnectionBatch&) = delete;
    // True while a batch is open on this thread.
    static bool open();

private:
    int unwinding_; // exceptions in flight when the batch opened
};

// What a failed port lookup returns; connecting it does nothing.
class NullPort : public Port {
public:
    bool connect(Connectable*) override { return false; }
    bool connectWithInterceptor(Connectable*, const InterceptorHandle&) override { return false; }
    bool isCompatibleWith(const Connectable*) const override { return false; }
};

// The one null port of the process, shared with plugins.
NullPort& getNullPort();

} // namespace mfw
