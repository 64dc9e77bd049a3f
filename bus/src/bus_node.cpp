#include "pv/bus_node.h"
#include "pv/bus_ports.h"
#include "pv/channel.h"

#include <algorithm>
#include <cstdio>

namespace pv {

namespace {
// The walk in progress: the slave node its current probe reached.
struct Walk {
    bool active = false;
    BusNode* reached = nullptr;
};
Walk& walk() {
    static Walk w;
    return w;
}
} // namespace

BusNode::BusNode(int kind) : kind_(kind) { BusMapSingleton::instance().addNode(this); }
BusNode::~BusNode() { BusMapSingleton::instance().removeNode(this); }

void BusNode::setDisplayName(const std::string& name, bool cut) {
    if (!name_.empty()) return;
    if (cut) {
        std::size_t dot = name.rfind('.');
        name_ = dot == std::string::npos ? name : name.substr(0, dot);
    } else {
        name_ = name;
    }
}

BusNode::Handler::Handler() { BusMapSingleton::instance().addHandler(this); }
BusNode::Handler::~Handler() { BusMapSingleton::instance().removeHandler(this); }

bool BusNode::isDiscoveryProbe(BusNode* node) {
    Walk& w = walk();
    if (!w.active) return false;
    if (w.reached && w.reached != node) {
        std::string text = "BusDiscovery: Illegal bus fan out detected slave=" + node->displayName();
        BusMapSingleton::instance().broadcast(5, text);
    } else {
        w.reached = node;
    }
    return true;
}

namespace {
// A probe that records no route: the channel is the walk's own.
class NullRoot : public Channel<AccessRead>::Handler {
public:
    explicit NullRoot(Bus& port) : port_(port) {}
    Tx_Result handle(DownstreamRequest<AccessRead>& r) override { return port_.doReadAccess(&r); }

private:
    Bus& port_;
};
} // namespace

BusNode::LinkRecord* BusNode::discoverDownstream(BusNode* node, Bus& port, const std::string& instanceName) {
    static std::vector<BusNode*> inProgress;
    static bool reported = false;
    if (std::find(inProgress.begin(), inProgress.end(), node) != inProgress.end()) {
        if (!reported) {
            reported = true;
            std::string text = "Bus loop detected";
            if (!instanceName.empty()) text += " near component '" + instanceName + "'";
            BusMapSingleton::instance().broadcast(5, text + "\n");
        }
        return nullptr;
    }
    if (port.doReadAccess.isUnbound()) return nullptr;
    inProgress.push_back(node);
    Walk saved = walk();
    walk().active = true;
    walk().reached = nullptr;
    NullRoot root(port);
    TransactionRecord tx;
    tx.beatCount = 0;
    auto* c = new Channel<AccessRead>(&root, TransactionAttributes());
    c->addRef();
    DownstreamRequest<AccessRead> req{0, &tx, c, 0};
    c->access(req, true);
    c->release();
    BusNode* reached = walk().reached;
    walk() = saved;
    inProgress.pop_back();
    if (!reached || !node) return nullptr;
    node->links.push_back(LinkRecord{reached, 0, 0, 0});
    return &node->links.back();
}

BusMapSingleton& BusMapSingleton::instance() {
    static BusMapSingleton s;
    return s;
}

void BusMapSingleton::removeHandler(BusNode::Handler* h) {
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), h), handlers_.end());
}
void BusMapSingleton::removeNode(BusNode* n) { nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), n), nodes_.end()); }

void BusMapSingleton::broadcast(int kind, const std::string& text) {
    if (kind == 7) {
        if (discovered_) return;
        discovered_ = true;
        std::vector<BusNode::Handler*> hs = handlers_;
        for (BusNode::Handler* h : hs) h->handleBusMapEvent(0, "");
        return;
    }
    bool handled = false;
    std::vector<BusNode::Handler*> hs = handlers_;
    for (BusNode::Handler* h : hs)
        if (h->handleBusMapEvent(kind, text.c_str())) {
            handled = true;
            break;
        }
    if (handled) return;
    if (kind == 3) std::fprintf(stderr, "Simulation exit has been requested, but has been denied\n");
    if (kind == 4) std::fprintf(stderr, "ERROR: %s", text.c_str());
    if (kind == 5) std::fprintf(stderr, "WARNING: %s", text.c_str());
}

} // namespace pv
