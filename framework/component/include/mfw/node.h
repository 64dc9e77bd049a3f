// Object-tree node and the connectable interface shared by ports and connectors.
#pragma once

#include <memory>
#include <string>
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

template <class Base>
class NodeImplWithBase : public Base {
public:
    using Base::Base;
    std::string getName() const override { return fixedName_ ? std::string(fixedName_) : nodeName_; }
    Node* getParent() const override { return owner_; }
    void setParent(Node* owner) override { owner_ = owner; }
    void setName(const std::string& name) {
        nodeName_ = name;
        fixedName_ = nullptr;
    }
    // A name in static storage, kept as a pointer: the placeholder every new port and
    // connector carries until it is named costs no copy.
    void setFixedName(const char* name) {
        fixedName_ = name;
        nodeName_.clear();
    }

protected:
    Node* owner_ = nullptr;
    const char* fixedName_ = nullptr;
    std::string nodeName_;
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
    virtual const Port* asPort() const { return nullptr; }
    virtual const PeerConnectorBase* asPeerConnector() const { return nullptr; }
    virtual const DirectedConnectorBase* asDirectedConnector() const { return nullptr; }

    // A new, unconnected object of the same class.
    virtual Connectable* clone() const = 0;
    virtual void bindSelfAsForwarder() {}
    virtual void unbindSelfAsForwarder() {}

    // Protocol identifiers: identifier {"::" identifier} "." identifier.
    bool trySetProtocolId(const std::string& id);
    void setProtocolId(const std::string& id) { (void)trySetProtocolId(id); }
    const std::string& getProtocolId() const { return protocolId_ ? *protocolId_ : noProtocolId(); }

protected:
    static const std::string& noProtocolId() {
        static const std::string none;
        return none;
    }
    // Few connectables carry one: kept apart, so the many that do not stay small.
    std::unique_ptr<std::string> protocolId_;
};

// True when `id` is a well-formed protocol identifier.
bool isProtocolIdWellFormed(const std::string& id);
// "Protocol[id]", or "UnknownProtocol" for an empty id.
std::string printableProtocolId(const std::string& id);

} // namespace mfw
