// The least of the process-wide bus graph that masters, decoders and slaves need:
// nodes with kinds and display names, bus-map event handlers and the discovery probe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pv {

class Bus;

class BusNode {
public:
    enum Kind { Plain = 0, Master = 1, Core = 2, Decoder = 3, Mapper = 4, Slave = 5, Cache = 6, Bridge = 7 };

    // What lies behind a master port, as the discovery probe found it.
    struct LinkRecord {
        BusNode* node = nullptr;
        uint64_t start = 0, end = 0, targetBase = 0;
    };

    explicit BusNode(int kind = Plain);
    virtual ~BusNode();
    BusNode(const BusNode&) = delete;
    BusNode& operator=(const BusNode&) = delete;

    virtual int kindCode() const { return kind_; }
    virtual bool isMasterNode() const { return false; }

    // A node already named keeps its name; `cut` drops everything from the last '.'.
    void setDisplayName(const std::string& name, bool cut);
    const std::string& displayName() const { return name_; }

    class Handler {
    public:
        Handler();
        virtual ~Handler();
        virtual bool handleBusMapEvent(int kind, const char* text) = 0;
    };

    // True while a discovery walk reaches this node; records it as the walk's current slave.
    static bool isDiscoveryProbe(BusNode* node);
    // Discovery step through one master port: the link record of what lies behind it, or null.
    static LinkRecord* discoverDownstream(BusNode* node, Bus& port, const std::string& instanceName);

    std::vector<LinkRecord> links;
    uint64_t size = 0;      // slaves: their size
    uint32_t childCount = 0; // decoders: live range ports

private:
    int kind_;
    std::string name_;
};

class BusMapSingleton {
public:
    static BusMapSingleton& instance();
    // Kind 7 runs the discovery once per process; 3, 4, 5 fall back to standard error.
    void broadcast(int kind, const std::string& text);
    void addHandler(BusNode::Handler* h) { handlers_.push_back(h); }
    void removeHandler(BusNode::Handler* h);
    void addNode(BusNode* n) { nodes_.push_back(n); }
    void removeNode(BusNode* n);
    bool discoveryDone() const { return discovered_; }

private:
    std::vector<BusNode::Handler*> handlers_;
    std::vector<BusNode*> nodes_;
    bool discovered_ = false;
};

} // namespace pv
