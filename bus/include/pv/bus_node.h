// The process-wide bus graph: nodes of every routing component, the links a discovery
// walk finds between them, and the bus-map events that handlers receive.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "mfw/singleton.h"

namespace pv {

class Bus;
class BusNode;

// One discovered connection; owned by the map and kept while the process runs.
struct BusLink {
    BusNode* source = nullptr;
    BusNode* target = nullptr;
    bool snoopCapable = false;
    uint64_t rangeStart = 0;
    uint64_t rangeEnd = ~uint64_t(0); // inclusive
    uint64_t downstreamBase = 0;
    bool active = true; // an inactive link ends the configuration check's search
};

struct BusNodeLinks {
    BusNode* owner = nullptr;
    std::vector<BusLink*> downstream;
    std::vector<BusLink*> upstream;
    int32_t depth = 0;
    bool loopReported = false;
};

enum BusMapEvent {
    DiscoverDownstream = 0, DiscoveryComplete = 1, MapReady = 2, ExitRequest = 3, ErrorMessage = 4,
    WarningMessage = 5, MapChanged = 6, InitialDiscovery = 7
};

class BusNode {
public:
    enum Kind { Plain = 0, Master = 1, Core = 2, Decoder = 3, Mapper = 4, Slave = 5, Cache = 6, Bridge = 7 };

    explicit BusNode(int kind = Plain);
    virtual ~BusNode();
    BusNode(const BusNode&) = delete;
    BusNode& operator=(const BusNode&) = delete;

    virtual int getKind() const { return kind_; }
    // Kinds that issue transactions of their own.
    virtual bool isInitiator() const { return kind_ == Master || kind_ == Core || kind_ == Cache; }
    virtual void printDetails(std::ostream& os) const { (void)os; }

    // A named node keeps its name, as does one still being walked; `cut` drops the text from the last '.'.
    void setDisplayName(const std::string& name, bool cut);
    const std::string& displayName() const { return name_; }
    const char* nameCStr() const { return name_.c_str(); }
    bool hasName() const { return !name_.empty(); }
    std::string shortName() const;

    std::size_t upstreamLinkCount() const { return links_->upstream.size(); }
    BusLink* upstreamLink(std::size_t i) const { return links_->upstream[i]; }
    BusNode* upstreamNode(std::size_t i) const { return links_->upstream[i]->source; }
    std::size_t downstreamLinkCount() const { return links_->downstream.size(); }
    BusLink* downstreamLink(std::size_t i) const { return links_->downstream[i]; }
    BusNode* downstreamNode(std::size_t i) const { return links_->downstream[i]->target; }
    BusNodeLinks& links() { return *links_; }

    // Walk steps: before probing one of this node's ports (true: probe now), on arrival through
    // the slave side (true: a walk reached this node), after the probe (the link, or null).
    bool enterTraversal(bool portHasTarget, bool portCanSnoop, const char* componentName);
    bool claimLink();
    BusLink* leaveTraversal();
    // A discovery probe is on its way and no node has taken it yet.
    static bool probeUnclaimed();

    // One discovery step through a master port: enter, probe, leave.
    static BusLink* discoverDownstream(BusNode* node, Bus& port, const std::string& instanceName);

    class Handler {
    public:
        Handler();
        virtual ~Handler();
        virtual bool handleBusMapEvent(int kind, const char* text) = 0;
    };

private:
    int kind_;
    std::string name_;
    BusNodeLinks* links_;
};

class CoreBusNode : public BusNode {
public:
    CoreBusNode() : BusNode(Core) {}
    uint32_t masterId = 0;
    void printDetails(std::ostream& os) const override;
};

class CacheBusNode : public BusNode {
public:
    CacheBusNode() : BusNode(Cache) {}
    bool stateModelling = false;
    uint32_t sets = 0, ways = 0, lineLength = 0;
    void printDetails(std::ostream& os) const override;
};

class BridgeBusNode : public BusNode {
public:
    BridgeBusNode() : BusNode(Bridge) {}
    std::string fromName, toName;
    void printDetails(std::ostream& os) const override;
};

class BusMapSingleton {
public:
    static constexpr const char* kRegistryKey = "N2pv15BusMapSingletonE";
    static BusMapSingleton& instance();
    void releaseReference();

    // A handler that keeps the map alive: it holds a registry reference for as long as it lives.
    class Handler : public mfw::SingletonDependency<BusMapSingleton>, public BusNode::Handler {
    public:
        Handler() : SingletonDependency(kRegistryKey) {}
    };

    std::size_t nodeCount() const { return nodes_.size(); }
    BusNode* getNode(std::size_t i) const { return nodes_[i]; }
    std::size_t linkCount() const { return links_.size(); }
    BusLink* getLink(std::size_t i) const { return links_[i]; }
    std::size_t placeholderCount() const { return placeholders_.size(); }
    void suppressEvent(int kind) { suppressed_.insert(kind); }
    void broadcast(int kind, const char* message);
    void broadcast(int kind, const std::string& message) { broadcast(kind, message.c_str()); }
    // Drops nodes without a complete link and merges caches, then bridges, of one name.
    void rebuild();
    bool discoveryDone() const { return discovered_; }

    void addHandler(BusNode::Handler* h) { handlers_.push_back(h); }
    void removeHandler(BusNode::Handler* h);
    void addNode(BusNode* n) { nodes_.push_back(n); }
    void removeNode(BusNode* n);

private:
    friend class BusNode;
    bool suppressed(int kind) const { return !suppressed_.empty() && suppressed_.count(kind) != 0; }
    // Kinds 3 to 5: handlers in order until one takes it; true when one did.
    bool offer(int kind, const char* message);
    void warn(const std::string& text);
    void deliverAll(int kind, const char* message);
    void discoverySequence();

    std::vector<BusNode*> nodes_;
    std::vector<BusLink*> links_;
    std::vector<BusNode*> placeholders_;
    std::vector<BusLink*> stack_;
    bool pending_ = false;
    std::vector<BusNode::Handler*> handlers_;
    bool discovered_ = false;
    std::set<int> suppressed_;
};

} // namespace pv
