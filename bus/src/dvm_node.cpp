/*
 * Passes DVM messages from node to node and merges the answers. Each node keeps two neighbour
 * lists, up_ and down_, filled by record during discovery, which takes the route mask and pass id
 * from the entry pushed last on that list's stack. A message from downstream goes on upstream
 * only; one from upstream goes to both sides except back to its sender. Deliveries end in forward,
 * which returns the highest response and breaks loops by a depth limit.
 */
#include "pv/dvm_node.h"

#include <iomanip>
#include <iostream>

namespace DVM {

void potential_infiniteness_exception::printNodes(std::ostream& os) const {
    os << "Potential infinite loop involving nodes:-\n";
    for (DVMNode* n : nodes) os << "    " << static_cast<const void*>(n) << " : " << n->getName() << "\n";
}

std::ostream& printId(std::ostream& os, int id) {
    std::ios_base::fmtflags f = os.flags();
    char fill = os.fill();
    // width(0) reads and clears a pending setw, which would otherwise pad just the leading text;
    // it is handed back at the end for the caller's next output.
    std::streamsize w = os.width(0);
    os << "id:" << std::dec << id;
    os.flags(f);
    os.fill(fill);
    os.width(w);
    return os;
}

} // namespace DVM

namespace {
DVMNode* canonical(DVMNode* n) { return n ? n->getCanonicalNode() : nullptr; }
} // namespace

// A neighbour found again over the same arc is not listed twice: its mask gains the new bits and
// it keeps its first pass id, so one walk delivers to it once. Masks 1 and then 4 end as 5. With
// an empty stack the mask is all ones.
void DVMNodeSimpleImpl::base_stream_t::record(DVMNode* node, int arcId) {
    const std::pair<uint32_t, uint32_t> top = stack.empty() ? std::make_pair(~0u, 0u) : stack.back();
    for (record_t& e : *this)
        if (canonical(e.node) == canonical(node) && e.arcId == uint32_t(arcId)) {
            e.routeMask |= top.first;
            return;
        }
    push_back(record_t{node, top.first, uint32_t(arcId), top.second});
}

DVMNodeSimpleImpl::DVMNodeSimpleImpl(const std::string& name) : DVMNodeSimple(name) {
    up_.owner = this;
    down_.owner = this;
}

DVMNodeSimpleImpl::~DVMNodeSimpleImpl() = default;

DVMArcRecord* DVMNodeSimpleImpl::getArcRecord(int arcId) {
    for (auto& a : arcs_)
        if (a->arcId == arcId) return a.get();
    // Records are held through unique_ptr, so pointers returned earlier stay valid when the vector
    // grows.
    arcs_.push_back(std::make_unique<DVMArcRecord>(this, arcId));
    return arcs_.back().get();
}

DVM::error_response_t DVMNodeSimpleImpl::handleMessageLocally(DVMNode*, int, DVM::Message*) { return DVM::ok; }

std::vector<bool> DVMNodeSimpleImpl::getNeighbourIds(bool upstream) const {
    const base_stream_t& s = upstream ? static_cast<const base_stream_t&>(up_) : down_;
    std::vector<bool> ids;
    for (const record_t& e : s) {
        // Pass ids index the result: ids 0 and 3 give true, false, false, true, and no neighbours
        // give an empty vector.
        if (e.passId >= ids.size()) ids.resize(e.passId + 1, false);
        ids[e.passId] = true;
    }
    return ids;
}

DVM::error_response_t DVMNodeSimpleImpl::forward(base_stream_t& s, bool upstream, DVM::Message* m, DVMNode* exclude,
                                                 const std::vector<bool>* ids) {
    // Depth counts nested entries on this stream. With a limit of 3 the third nested entry throws
    // before it has sent anything, and takes its count back here because the handlers below do not
    // cover it.
    if (uint32_t(++s.depth) == s.depthLimit) {
        --s.depth;
        throw DVM::potential_infiniteness_exception();
    }
    uint32_t result = DVM::ok;
    DVMNode* skip = canonical(exclude);
    try {
        // Entries only grow; index so that a discovery during delivery cannot invalidate the walk.
        for (std::size_t i = 0; i < s.size(); ++i) {
            // A copy, because a reference into the vector would dangle if a delivery added an
            // entry.
            const record_t e = s[i];
            if (skip && canonical(e.node) == skip) continue;
            // An explicit id list replaces the route mask test; pass ids beyond its end count as
            // not selected.
            if (ids) {
                if (e.passId >= ids->size() || !(*ids)[e.passId]) continue;
            } else if (!(e.routeMask & routeMask)) {
                continue;
            }
            uint32_t r = upstream ? e.node->handleUpstreamMessageFromDownstream(this, int(e.arcId), m)
                                  : e.node->handleDownstreamMessageFromUpstream(this, int(e.arcId), m);
            if (r > result) result = r;
        }
    } catch (DVM::potential_infiniteness_exception& x) {
        x.nodes.push_back(this);
        // Frames add themselves while the exception unwinds. The first one that is the outermost
        // entry on its stream prints the nodes and ends the exception, returning the highest
        // response so far; its remaining neighbours get nothing from this call.
        if (s.depth-- == 1) {
            x.printNodes(std::cerr);
            return DVM::error_response_t(result);
        }
        throw;
    } catch (...) {
        --s.depth;
        throw;
    }
    --s.depth;
    return DVM::error_response_t(result);
}

DVM::error_response_t DVMNodeSimpleImpl::handleUpstreamMessageFromDownstream(DVMNode* sender, int arcId,
                                                                             DVM::Message* m) {
    return handleMessageFromDownstream(sender, arcId, m);
}

DVM::error_response_t DVMNodeSimpleImpl::handleDownstreamMessageFromUpstream(DVMNode* sender, int arcId,
                                                                             DVM::Message* m) {
    return handleMessageFromUpstream(sender, arcId, m);
}

DVM::error_response_t DVMNodeSimpleImpl::handleMessageFromDownstream(DVMNode* sender, int arcId, DVM::Message* m) {
    uint32_t local = handleMessageLocally(sender, arcId, m);
    uint32_t up = forward(up_, true, m, nullptr, nullptr);
    return DVM::error_response_t(std::max(local, up));
}

DVM::error_response_t DVMNodeSimpleImpl::handleMessageFromUpstream(DVMNode* sender, int arcId, DVM::Message* m) {
    uint32_t local = handleMessageLocally(sender, arcId, m);
    uint32_t up = forward(up_, true, m, sender, nullptr);
    uint32_t down = forward(down_, false, m, sender, nullptr);
    return DVM::error_response_t(std::max(local, std::max(up, down)));
}

DVM::error_response_t DVMNodeSimpleImpl::sendMessage(DVM::Message* m, DVMNode* exclude) {
    uint32_t up = forward(up_, true, m, exclude, nullptr);
    uint32_t down = forward(down_, false, m, exclude, nullptr);
    return DVM::error_response_t(std::max(up, down));
}

DVM::error_response_t DVMNodeSimpleImpl::sendUpstreamTo(DVM::Message* m, const std::vector<bool>& ids,
                                                        DVMNode* exclude) {
    // The copy keeps the selection fixed for the whole walk even if a delivery changes the
    // caller's vector.
    const std::vector<bool> copy = ids;
    return forward(up_, true, m, exclude, &copy);
}

DVM::error_response_t DVMNodeSimpleImpl::sendDownstreamTo(DVM::Message* m, const std::vector<bool>& ids,
                                                          DVMNode* exclude) {
    const std::vector<bool> copy = ids;
    return forward(down_, false, m, exclude, &copy);
}

namespace {
template <class S>
uint32_t push(S& s, uint32_t mask, int passId) {
    // Returns the depth after the push, so the first push gives 1; going past stackLimit is taken
    // as a loop.
    s.stack.emplace_back(mask, uint32_t(passId));
    if (s.stack.size() > s.stackLimit) throw DVM::potential_infiniteness_exception();
    return uint32_t(s.stack.size());
}
template <class S>
bool pop(S& s) {
    // Popping an empty stack does nothing, and false tells the caller that no discovery is left
    // open.
    if (!s.stack.empty()) s.stack.pop_back();
    return !s.stack.empty();
}
} // namespace

std::pair<DVM::DownstreamVisitor*, uint32_t> DVMNodeSimpleImpl::pushDownstreamDiscovery(uint32_t mask, int passId) {
    uint32_t d = push(down_, mask, passId);
    return {&down_, d};
}
std::pair<DVM::UpstreamVisitor*, uint32_t> DVMNodeSimpleImpl::pushUpstreamDiscovery(uint32_t mask, int passId) {
    uint32_t d = push(up_, mask, passId);
    return {&up_, d};
}
bool DVMNodeSimpleImpl::popDownstreamDiscovery(uint32_t) { return pop(down_); }
bool DVMNodeSimpleImpl::popUpstreamDiscovery(uint32_t) { return pop(up_); }

void DVMNodeSimpleImpl::print(std::ostream& os, const std::string& prefix) const {
    os << prefix << "DVMNode : " << getName() << "\n";
    auto lines = [&](const base_stream_t& s) {
        for (const record_t& e : s) {
            std::ios_base::fmtflags f = os.flags();
            os << std::right << std::setw(40) << e.node->getName() << " : 0x" << std::hex << e.routeMask << " : ";
            DVM::printId(os, int(e.arcId));
            os.flags(f);
            os << std::dec << "\n";
        }
    };
    os << prefix << "    Upstream-nodes:-\n";
    lines(up_);
    os << prefix << "    Downstream-nodes:-\n";
    lines(down_);
}
