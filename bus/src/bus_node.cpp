/*
 * Discovers which bus nodes connect to which, and keeps the result as a graph of nodes and links
 * in one shared map. A walk enters a node, which pushes a link with that node as source; the node
 * reached downstream claims the link as its target, and leaving pops it and lists it at both ends.
 * The map's stack_ and pending_ carry this state between the calls, so enter and leave must pair
 * up and nest. Handlers registered with the map receive numbered events, and the broadcast code
 * decides which of them start walks or rebuild the graph.
 */
#include "pv/bus_node.h"
#include "pv/bus_ports.h"
#include "pv/channel.h"

#include "mfw/singleton.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace pv {

namespace {
// A pointer that is not in the list is ignored. Callers depend on this: rebuild may have dropped a
// node from nodes_ before its destructor runs, and a link to an already listed peer is never put
// in the lists.
template <class T>
void eraseFirst(std::vector<T*>& v, T* p) {
    auto it = std::find(v.begin(), v.end(), p);
    if (it != v.end()) v.erase(it);
}
} // namespace

BusNode::BusNode(int kind) : kind_(kind), links_(new BusNodeLinks) {
    links_->owner = this;
    BusMapSingleton::instance().addNode(this);
}

// Clears both ends of links that name this node and takes them out of the peer's lists, so no link
// in the map points at a dead node. The link objects stay in links_ with a null end, which rebuild
// skips.
BusNode::~BusNode() {
    BusMapSingleton& map = BusMapSingleton::instance();
    for (BusLink* l : map.links_) {
        if (l->target == this) {
            eraseFirst(links_->upstream, l);
            l->target = nullptr;
            if (l->source) eraseFirst(l->source->links_->downstream, l);
        }
        if (l->source == this) {
            eraseFirst(links_->downstream, l);
            l->source = nullptr;
            if (l->target) eraseFirst(l->target->links_->upstream, l);
        }
    }
    map.removeNode(this);
    delete links_;
}

// The first name wins. Naming is refused during a walk because leaveTraversal returns early for a
// named node, which would leave depth raised and the link on the stack. With cut set,
// "top.cpu.port" becomes "top.cpu", and a name without a dot is kept whole.
void BusNode::setDisplayName(const std::string& name, bool cut) {
    if (!name_.empty() || links_->depth != 0) return;
    if (cut) {
        std::size_t dot = name.rfind('.');
        name_ = dot == std::string::npos ? name : name.substr(0, dot);
    } else {
        name_ = name;
    }
}

std::string BusNode::shortName() const {
    std::size_t dot = name_.rfind('.');
    return dot == std::string::npos ? name_ : name_.substr(dot + 1);
}

// Returns true only if the caller should send a probe downstream. An unnamed node must be left
// once for each entry, even when this returns false, since depth has already gone up.
bool BusNode::enterTraversal(bool portHasTarget, bool portCanSnoop, const char* componentName) {
    if (hasName()) return false;
    BusMapSingleton& map = BusMapSingleton::instance();
    // A nonzero depth means the walk has come back to a node it has not left yet. The warning is
    // given once per node, but re-entry is refused each time, which ends the recursion.
    if (links_->depth++ != 0) {
        if (links_->loopReported) return false;
        links_->loopReported = true;
        std::string text = "Bus loop detected";
        if (componentName && *componentName) text += std::string(" near component '") + componentName + "'";
        map.warn(text + "\n");
        return false;
    }
    BusLink* l = new BusLink;
    l->source = this;
    l->snoopCapable = portCanSnoop;
    map.links_.push_back(l);
    map.stack_.push_back(l);
    // pending_ describes only the link on top of the stack. A node must claim the link that
    // reached it before it enters its own traversal, or this assignment overwrites the unclaimed
    // state.
    map.pending_ = portHasTarget;
    return portHasTarget;
}

// The result says whether a walk is in progress, not whether the claim succeeded: a second
// claimant also gets true, after a fan-out warning, and the first target is kept.
bool BusNode::claimLink() {
    BusMapSingleton& map = BusMapSingleton::instance();
    if (map.stack_.empty()) return false;
    BusLink* top = map.stack_.back();
    if (map.pending_) {
        top->target = this;
        map.pending_ = false;
        return true;
    }
    std::string text = "BusDiscovery: Illegal bus fan out detected";
    if (top->source && top->source->hasName()) text += " master=" + top->source->name_;
    if (top->target && top->target->hasName()) text += " slave=" + top->target->name_;
    if (hasName()) text += " slave=" + name_;
    map.warn(text + "\n");
    return true;
}

bool BusNode::probeUnclaimed() {
    BusMapSingleton& map = BusMapSingleton::instance();
    return !map.stack_.empty() && map.pending_;
}

BusLink* BusNode::leaveTraversal() {
    if (hasName()) return nullptr;
    // Only the outermost leave completes the link. After a loop depth is 2, so the inner leave
    // lowers it to 1 and returns null, and the outer one lowers it to 0 and goes on.
    if (links_->depth-- != 1) return nullptr;
    BusMapSingleton& map = BusMapSingleton::instance();
    if (map.stack_.empty()) return nullptr;
    BusLink* l = map.stack_.back();
    map.stack_.pop_back();
    // The port had a target but nobody claimed the link, so a plain node stands in for it and the
    // link still has two ends.
    if (map.pending_) {
        BusNode* placeholder = new BusNode(Plain);
        map.placeholders_.push_back(placeholder);
        l->target = placeholder;
    }
    map.pending_ = false;
    if (l->target != this) {
        bool seen = false;
        // Each list holds one link per peer. A link to a peer already listed stays in the map's
        // links_ but is not added here.
        for (BusLink* d : links_->downstream) seen = seen || d->target == l->target;
        if (!seen) links_->downstream.push_back(l);
    }
    if (l->target && l->target != l->source) {
        bool seen = false;
        for (BusLink* u : l->target->links_->upstream) seen = seen || u->source == l->source;
        if (!seen) l->target->links_->upstream.push_back(l);
    }
    return l;
}

BusNode::Handler::Handler() { BusMapSingleton::instance().addHandler(this); }
BusNode::Handler::~Handler() { BusMapSingleton::instance().removeHandler(this); }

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

// Probes the port with a read of zero beats. Nodes along the path are recorded through the map's
// stack rather than through the returned Tx_Result, which is ignored.
BusLink* BusNode::discoverDownstream(BusNode* node, Bus& port, const std::string& instanceName) {
    if (!node) return nullptr;
    const bool hasTarget = !port.doReadAccess.isUnbound();
    const bool canSnoop = !port.aceSnoopRequest.isUnbound();
    if (node->enterTraversal(hasTarget, canSnoop, instanceName.c_str())) {
        NullRoot root(port);
        TransactionRecord tx;
        tx.beatCount = 0;
        auto* c = new Channel<AccessRead>(&root, TransactionAttributes());
        c->addRef();
        DownstreamRequest<AccessRead> req{0, &tx, c, 0};
        c->access(req, true);
        // The channel was built on root, a local of this block, so its route is reset and the
        // reference released before root goes.
        c->resetRoute();
        c->release();
    }
    // Called even when no probe was sent, to balance the depth raised by enterTraversal.
    return node->leaveTraversal();
}

// --- the map -----------------------------------------------------------------------------

BusMapSingleton& BusMapSingleton::instance() {
    // The registry is searched first so that modules share one map; a new one is created and
    // registered only if none is found.
    static BusMapSingleton* map = [] {
        if (void* found = mfw::singletonLookup(kRegistryKey, true)) return static_cast<BusMapSingleton*>(found);
        auto* mine = new BusMapSingleton();
        mfw::singletonAdd(kRegistryKey, mine);
        return mine;
    }();
    return *map;
}

void BusMapSingleton::releaseReference() { mfw::singletonRelease(kRegistryKey); }

namespace {
// Obtained while the program loads; the reference goes at exit, the map stays.
struct MapAtLoad {
    MapAtLoad() {
        BusMapSingleton::instance();
        std::atexit([] { BusMapSingleton::instance().releaseReference(); });
    }
} g_mapAtLoad;
} // namespace

void BusMapSingleton::removeHandler(BusNode::Handler* h) { eraseFirst(handlers_, h); }
// A node is listed once, from its construction; a board's teardown removes them about in that order.
void BusMapSingleton::removeNode(BusNode* n) { eraseFirst(nodes_, n); }

bool BusMapSingleton::offer(int kind, const char* message) {
    for (std::size_t i = 0; i < handlers_.size(); ++i)
        if (handlers_[i]->handleBusMapEvent(kind, message)) return true;
    return false;
}

void BusMapSingleton::warn(const std::string& text) {
    if (suppressed(5)) return;
    if (!offer(5, text.c_str())) std::fprintf(stderr, "WARNING: %s", text.c_str());
}

void BusMapSingleton::deliverAll(int kind, const char* message) {
    for (std::size_t i = 0; i < handlers_.size(); ++i) handlers_[i]->handleBusMapEvent(kind, message);
}

// Runs the walks (0), then announces 1, rebuilds the graph and announces 2. If 1 is suppressed,
// the rebuild is skipped too, but 2 still goes out.
void BusMapSingleton::discoverySequence() {
    if (!suppressed(0) && !handlers_.empty()) deliverAll(0, "");
    if (suppressed(1)) {
        broadcast(2, "");
        return;
    }
    deliverAll(1, "");
    rebuild();
    broadcast(2, "");
}

void BusMapSingleton::broadcast(int kind, const char* message) {
    if (!message) message = "";
    if (suppressed(kind)) {
        // A suppressed exit request is turned into a warning, so that the refusal is reported
        // unless warnings are suppressed as well.
        if (kind != 3) return;
        kind = 5;
        message = "Simulation exit has been requested, but has been denied\n";
        if (suppressed(kind)) return;
    }
    // These kinds go to the first handler that accepts them, not to all. Unhandled 4 and 5 are
    // printed, while an unhandled 3 has no effect.
    if (kind == 3 || kind == 4 || kind == 5) {
        if (offer(kind, message)) return;
        if (kind == 4) std::fprintf(stderr, "ERROR: %s", message);
        if (kind == 5) std::fprintf(stderr, "WARNING: %s", message);
        return;
    }
    if (kind == 7 && discovered_) {
        deliverAll(7, message);
        return;
    }
    deliverAll(kind, message);
    if (kind == 1) rebuild();
    if (kind == 6) discoverySequence();
    if (kind == 7) {
        discovered_ = true;
        // discovered_ is already set, so an event 7 raised from here on is only delivered. Calling
        // broadcast(6) instead would run discoverySequence itself, and the next line would run it
        // a second time.
        deliverAll(6, message);
        discoverySequence();
    }
}

// Drops nodes without a complete link from nodes_, then merges caches, and after them bridges,
// that share a display name. The earliest node in the list is kept; the others leave nodes_ but
// are not deleted.
void BusMapSingleton::rebuild() {
    std::vector<BusNode*> kept;
    for (BusNode* n : nodes_) {
        bool linked = false;
        for (BusLink* l : links_)
            if (l->source && l->target && (l->source == n || l->target == n)) linked = true;
        if (linked) kept.push_back(n);
    }
    nodes_ = kept;
    for (int kind : {int(BusNode::Cache), int(BusNode::Bridge)}) {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            BusNode* first = nodes_[i];
            // A node without a name has nothing to be matched by: nameless caches are distinct.
            if (first->getKind() != kind || !first->hasName()) continue;
            // j moves on only when nothing is erased, because erasing slides the next candidate
            // into position j.
            for (std::size_t j = i + 1; j < nodes_.size();) {
                BusNode* other = nodes_[j];
                if (other->getKind() != kind || other->displayName() != first->displayName()) {
                    ++j;
                    continue;
                }
                // Every link of the merged node now starts or ends at the kept one, which lists at most
                // one link per peer: two merged caches above one slave leave it one link to that slave.
                for (BusLink* l : links_) {
                    if (l->source == other) {
                        l->source = first;
                        std::vector<BusLink*>& down = first->links().downstream;
                        if (std::none_of(down.begin(), down.end(), [l](BusLink* d) { return d->target == l->target; }))
                            down.push_back(l);
                    }
                    if (l->target == other) {
                        l->target = first;
                        std::vector<BusLink*>& up = first->links().upstream;
                        if (std::none_of(up.begin(), up.end(), [l](BusLink* u) { return u->source == l->source; }))
                            up.push_back(l);
                    }
                }
                // The links now belong to the kept node, so the merged one must not go on listing
                // them.
                other->links().downstream.clear();
                other->links().upstream.clear();
                nodes_.erase(nodes_.begin() + std::ptrdiff_t(j));
            }
        }
    }
}

} // namespace pv
