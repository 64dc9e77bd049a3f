// Object-tree node and the connectable interface shared by ports and connectors.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>

namespace mfw {

class Port;
class PeerConnectorBase;
class DirectedConnectorBase;
class InterceptorHandleRecord;

// Handle passed along a connection; empty in ordinary wiring.
using InterceptorHandle = std::shared_ptr<InterceptorHandleRecord>;

// Type-information name of an object's dynamic class, without the '*' that
// marks internal linkage.
std::string typeNameOf(const std::type_info& info);

class Node {
public:
    virtual ~Node() = default;
    virtual std::string getName() const = 0;
    virtual std::string getTypeName() const;
    virtual Node* getParent() const = 0;
    virtual void setParent(Node* owner) = 0;
    // Owner's hierarchical name, ".", name; the name alone without owner.
    virtual std::string getHierarchicalName() const;
};

// A node's name in 16 bytes: up to 15 characters in place, a pointer to static text, or
// owned text. Hundreds of thousands of connectors carry one, most of them short or literal.
class NodeName {
public:
    NodeName() { clearBytes(); }
    ~NodeName() { release(); }
    NodeName(const NodeName& o) { clearBytes(); assign(o.c_str(), o.size()); }
    NodeName& operator=(const NodeName& o) {
        if (this != &o) {
            if (o.kind() == Fixed) setFixed(o.fixed());
            else assign(o.c_str(), o.size());
        }
        return *this;
    }
    NodeName& operator=(const std::string& s) {
        assign(s.data(), s.size());
        return *this;
    }
    void setFixed(const char* text) {
        release();
        if (!text) return;
        std::memcpy(bytes_, &text, sizeof text);
        bytes_[kTag] = Fixed;
    }
    bool empty() const { return *c_str() == 0; }
    std::size_t size() const { return std::strlen(c_str()); }
    const char* c_str() const { return kind() == InPlace ? bytes_ : pointer(); }
    std::string str() const { return std::string(c_str()); }

private:
    // bytes_[kTag] is the terminator of 15 characters in place, else the kind.
    enum Kind : char { InPlace = 0, Fixed = 1, Owned = 2 };
    static constexpr std::size_t kTag = 15;
    Kind kind() const { return Kind(bytes_[kTag]); }
    const char* fixed() const { return pointer(); }
    const char* pointer() const {
        const char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    void clearBytes() { std::memset(bytes_, 0, sizeof bytes_); }
    void release() {
        if (kind() == Owned) std::free(const_cast<char*>(pointer()));
        clearBytes();
    }
    void assign(const char* text, std::size_t n) {
        if (n <= kTag) {
            char in[kTag + 1] = {};
            std::memcpy(in, text, n); // text may be this name's own
            release();
            std::memcpy(bytes_, in, sizeof in);
            return;
        }
        char* p = static_cast<char*>(std::malloc(n + 1));
        if (!p) throw std::bad_alloc();
        std::memcpy(p, text, n);
        p[n] = 0;
        release();
        std::memcpy(bytes_, &p, sizeof p);
        bytes_[kTag] = Owned;
    }
    char bytes_[kTag + 1];
};

template <class Base>
class NodeImplWithBase : public Base {
public:
    using Base::Base;
    std::string getName() const override { return nodeName_.str(); }
    Node* getParent() const override { return owner_; }
    void setParent(Node* owner) override { owner_ = owner; }
    void setName(const std::string& name) { nodeName_ = name; }
    // A name in static storage, kept as a pointer: the placeholder every new port and
    // connector carries until it is named costs no copy.
    void setFixedName(const char* name) { nodeName_.setFixed(name); }

protected:
    Node* owner_ = nullptr;
    NodeName nodeName_;
};

class Connectable : public NodeImplWithBase<Node> {
public:
    ~Connectable() override = default;

    virtual bool connect(Connectable* other) { return connectWithInterceptor(other, InterceptorHandle()); }
    virtual bool connectWithInterceptor(Connectable* other, const InterceptorHandle& interceptor) = 0;
    virtual bool isCompatibleWith(const Connectable* other) const = 0;
    virtual bool disconnect(Connectable* other) = 0;
    virtual void disconnectAll() = 0;
    // Prints the object's state on standard output.
    virtual void dump() const = 0;

    virtual Port* asPort() { return nullptr; }
    virtual PeerConnectorBase* asPeerConnector() { return nullptr; }
    virtual DirectedConnectorBase* asDirectedConnector() { return nullptr; }
    // Kept for a kind of object to come; no class answers it yet.
    virtual Connectable* asOtherKind() { return nullptr; }
    virtual const Port* asPort() const { return nullptr; }
    virtual const PeerConnectorBase* asPeerConnector() const { return nullptr; }
    virtual const DirectedConnectorBase* asDirectedConnector() const { return nullptr; }
    virtual const Connectable* asOtherKind() const { return nullptr; }

    // A new, unconnected object of the same class.
    virtual Connectable* clone() const = 0;
    // A typed connector binds (or unbinds) its own call-list invoker as its forwarder.
    virtual void bindSelfAsForwarder() {}
    virtual void unbindSelfAsForwarder() {}
    void bindCallListForwarder() { bindSelfAsForwarder(); }
    void unbindCallListForwarder() { unbindSelfAsForwarder(); }

    // Protocol identifiers: identifier {"::" identifier} "." identifier.
    bool trySetProtocolId(std::string_view id);
    void setProtocolId(std::string_view id) { (void)trySetProtocolId(id); }
    const std::string& getProtocolId() const { return protocolId_ ? *protocolId_ : noProtocolId(); }

protected:
    static const std::string& noProtocolId() {
        static const std::string none;
        return none;
    }
    // One shared copy per distinct identifier, kept for the life of the process.
    const std::string* protocolId_ = nullptr;
};

// True when `id` is a well-formed protocol identifier.
bool isValidProtocolId(std::string_view id);
// "Protocol[id]", or "UnknownProtocol" for an empty id.
std::string printableProtocolId(const std::string& id);

} // namespace mfw
