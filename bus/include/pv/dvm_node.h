// The DVM node graph: neighbours found by discovery passes and messages forwarded along them
// with a guard against loops.
#pragma once

#include "pv/dvm_message.h"

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DVMNode;

namespace DVM {

class DownstreamVisitor {
public:
    virtual ~DownstreamVisitor() = default;
    virtual void visit(DVMNode* node, int arcId) = 0;
};

class UpstreamVisitor {
public:
    virtual ~UpstreamVisitor() = default;
    virtual void visit(DVMNode* node, int arcId) = 0;
};

// Thrown when a message passes one stream too often or discovery nests too deep.
class potential_infiniteness_exception : public std::exception {
public:
    const char* what() const noexcept override { return "potential infinite DVM loop"; }
    void printNodes(std::ostream& os) const;
    std::vector<DVMNode*> nodes; // innermost first
};

// Writes the id in decimal and leaves the stream's formatting as it was.
std::ostream& printId(std::ostream& os, int id);

} // namespace DVM

class DVMArcRecord;

class DVMNode {
public:
    virtual DVMArcRecord* getArcRecord(int arcId) = 0;
    virtual void acceptDownstreamVisitor(DVM::DownstreamVisitor* v, int arcId) { v->visit(this, arcId); }
    virtual void acceptUpstreamVisitor(DVM::UpstreamVisitor* v, int arcId) { v->visit(this, arcId); }
    virtual const std::string& getName() const = 0;
    virtual void discoverNeighbours() {}
    virtual void print(std::ostream& os, const std::string& prefix) const = 0;
    virtual DVM::error_response_t handleUpstreamMessageFromDownstream(DVMNode* sender, int arcId, DVM::Message* m) = 0;
    virtual DVM::error_response_t handleDownstreamMessageFromUpstream(DVMNode* sender, int arcId, DVM::Message* m) = 0;
    virtual DVMNode* getCanonicalNode() { return this; }
    virtual ~DVMNode() = default;
    // The mappers' names for the same operations.
    void refreshNodes() { discoverNeighbours(); }
    DVM::error_response_t handleUpstreamDVMMessage(DVMNode* sender, int arcId, DVM::Message* m) {
        return handleUpstreamMessageFromDownstream(sender, arcId, m);
    }
    DVM::error_response_t handleDownstreamDVMMessage(DVMNode* sender, int arcId, DVM::Message* m) {
        return handleDownstreamMessageFromUpstream(sender, arcId, m);
    }
    DVMNode* asSimpleNode() { return getCanonicalNode(); }
};

// One port's view of a node: forwards arriving visitors with its arc identifier.
class DVMArcRecord {
public:
    DVMArcRecord(DVMNode* node, int arcId) : node(node), arcId(arcId) {}
    void acceptDownstreamVisitor(DVM::DownstreamVisitor* v) { node->acceptDownstreamVisitor(v, arcId); }
    void acceptUpstreamVisitor(DVM::UpstreamVisitor* v) { node->acceptUpstreamVisitor(v, arcId); }
    DVMNode* node;
    int arcId;
};

class DVMNodeSimple : public DVMNode {
public:
    explicit DVMNodeSimple(const std::string& name) : name(name) {}
    const std::string& getName() const override { return name; }

    uint32_t routeMask = ~0u;
    std::string name;
};

class DVMNodeSimpleImpl : public DVMNodeSimple {
public:
    enum dir_t { Upstream = 0, Downstream = 1 };

    struct record_t {
        DVMNode* node;
        uint32_t routeMask;
        uint32_t arcId;
        uint32_t passId;
    };

    // The nodes one direction's discovery found, in the order found.
    struct undired_base_stream_t : std::vector<record_t> {};
    struct base_stream_t : undired_base_stream_t {
        std::vector<std::pair<uint32_t, uint32_t>> stack; // (route mask, pass id), innermost last
        uint32_t stackLimit = 10;
        std::string parentName = "<unknown-parent-node>";
        DVMNodeSimpleImpl* owner = nullptr;
        int32_t depth = 0;
        uint32_t depthLimit = 128;
        void record(DVMNode* node, int arcId);
    };
    struct upstream_t : DVM::UpstreamVisitor, base_stream_t {
        void visit(DVMNode* node, int arcId) override { record(node, arcId); }
    };
    struct downstream_t : DVM::DownstreamVisitor, base_stream_t {
        void visit(DVMNode* node, int arcId) override { record(node, arcId); }
    };

    explicit DVMNodeSimpleImpl(const std::string& name);
    ~DVMNodeSimpleImpl() override;

    DVMArcRecord* getArcRecord(int arcId) override;
    void print(std::ostream& os, const std::string& prefix) const override;
    DVM::error_response_t handleUpstreamMessageFromDownstream(DVMNode* sender, int arcId, DVM::Message* m) override;
    DVM::error_response_t handleDownstreamMessageFromUpstream(DVMNode* sender, int arcId, DVM::Message* m) override;

    virtual void setName(const std::string& n) { name = n; }
    virtual DVM::error_response_t handleMessageLocally(DVMNode* sender, int arcId, DVM::Message* m);
    virtual std::vector<bool> getNeighbourIds(bool upstream) const;
    // Starts a message here: upstream neighbours, then downstream ones, skipping `exclude`.
    virtual DVM::error_response_t sendMessage(DVM::Message* m, DVMNode* exclude);
    virtual std::pair<DVM::DownstreamVisitor*, uint32_t> pushDownstreamDiscovery(uint32_t routeMask, int passId);
    virtual std::pair<DVM::UpstreamVisitor*, uint32_t> pushUpstreamDiscovery(uint32_t routeMask, int passId);
    virtual bool popDownstreamDiscovery(uint32_t routeMask);
    virtual bool popUpstreamDiscovery(uint32_t routeMask);
    virtual DVM::error_response_t sendUpstreamTo(DVM::Message* m, const std::vector<bool>& ids, DVMNode* exclude);
    virtual DVM::error_response_t sendDownstreamTo(DVM::Message* m, const std::vector<bool>& ids, DVMNode* exclude);

    // The arrivals as the bus adaptors name them: a message travelling upstream that came from
    // downstream, and one travelling downstream that came from upstream. The node's arrival
    // operations above run these, so a node type may override either name.
    virtual DVM::error_response_t handleMessageFromDownstream(DVMNode* sender, int arcId, DVM::Message* m);
    virtual DVM::error_response_t handleMessageFromUpstream(DVMNode* sender, int arcId, DVM::Message* m);
    // The adaptors' names for sending, discovery and the neighbour sets.
    DVM::error_response_t sendMessageUpstream(DVM::Message* m, const std::vector<bool>& ids,
                                              DVMNode* exclude = nullptr) {
        return sendUpstreamTo(m, ids, exclude);
    }
    DVM::error_response_t sendMessageDownstream(DVM::Message* m, const std::vector<bool>& ids,
                                                DVMNode* exclude = nullptr) {
        return sendDownstreamTo(m, ids, exclude);
    }
    std::pair<DVM::UpstreamVisitor*, uint32_t> beginVisit(uint32_t routeMask, int portIndex) {
        return pushUpstreamDiscovery(routeMask, portIndex);
    }
    bool endVisit(uint32_t routeMask) { return popUpstreamDiscovery(routeMask); }
    std::pair<DVM::DownstreamVisitor*, uint32_t> beginDownstreamVisit(uint32_t routeMask, int portIndex) {
        return pushDownstreamDiscovery(routeMask, portIndex);
    }
    bool endDownstreamVisit(uint32_t routeMask) { return popDownstreamDiscovery(routeMask); }
    std::vector<bool> getReachableNodes(bool upstream) const { return getNeighbourIds(upstream); }

    const upstream_t& upstreamStream() const { return up_; }
    const downstream_t& downstreamStream() const { return down_; }

private:
    DVM::error_response_t forward(base_stream_t& s, bool upstream, DVM::Message* m, DVMNode* exclude,
                                  const std::vector<bool>* ids);

    upstream_t up_;
    downstream_t down_;
    std::vector<std::unique_ptr<DVMArcRecord>> arcs_;
};
