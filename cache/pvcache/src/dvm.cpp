// The cache's node in the DVM node graph: instruction-cache invalidations drop the lines they
// name (reporting dirty ones), and the broadcast level decides whether a message goes on below.
#include "pvcache/pvcache.h"

#include <iostream>

#include "cache/printers.h"
#include "pv/dvm_message.h"

namespace PVCache {

DVM::error_response_t ZeroAndNonZeroCache::handleUpstreamMessageFromDownstream(DVMNode* sender, int arcId,
                                                                              DVM::Message* m) {
    const uint32_t saved = routeMask;
    DVM::error_response_t r = DVMNodeSimpleImpl::handleUpstreamMessageFromDownstream(sender, arcId, m);
    routeMask = saved;
    return r;
}

DVM::error_response_t ZeroAndNonZeroCache::handleDownstreamMessageFromUpstream(DVMNode* sender, int arcId,
                                                                              DVM::Message* m) {
    const uint32_t saved = routeMask;
    DVM::error_response_t r = DVMNodeSimpleImpl::handleDownstreamMessageFromUpstream(sender, arcId, m);
    routeMask = saved;
    return r;
}

void ZeroAndNonZeroCache::setUpDvm() {
    DVMNodeSimpleImpl::setName(getHierarchicalName());
    // Neighbours find the node through the cache's ports, each port on an arc of its own.
    for (uint32_t i = 0; i < upstream_.size(); ++i) {
        DVMArcRecord* arc = getArcRecord(upstreamArcId(i));
        upstream_[i]->discoverDownstreamChildDVMNodes.bindFunction(
            [arc](DVM::DownstreamVisitor* v) { arc->acceptDownstreamVisitor(v); });
    }
    for (uint32_t j = 0; j < downstream_.size(); ++j) {
        DVMArcRecord* arc = getArcRecord(downstreamArcId(j));
        downstream_[j]->discoverUpstreamParentDVMNodes.bindFunction(
            [arc](DVM::UpstreamVisitor* v) { arc->acceptUpstreamVisitor(v); });
    }
}

void ZeroAndNonZeroCache::discoverDVMNodes() {
    // Delivered also when a walk leaves by an exception.
    struct Flush {
        cache::GCache& e;
        ~Flush() { e.deferred().flush(); }
    } flush{*engine_};
    DVMNodeSimpleImpl& node = *this;
    auto walk = [&](auto& port, uint32_t index, uint32_t mask, bool up) {
        auto pop = [&] { return up ? node.popUpstreamDiscovery(mask) : node.popDownstreamDiscovery(mask); };
        try {
            if (up)
                port.discoverUpstreamParentDVMNodes(node.pushUpstreamDiscovery(mask, int(index)).first);
            else
                port.discoverDownstreamChildDVMNodes(node.pushDownstreamDiscovery(mask, int(index)).first);
            pop();
        } catch (DVM::potential_infiniteness_exception& e) {
            e.nodes.push_back(&node);
            if (pop()) throw;
            e.printNodes(std::cerr);
        } catch (...) {
            pop();
            throw;
        }
    };
    // A port with DVM switched off is not walked through either.
    for (uint32_t i = 0; i < upstream_.size(); ++i)
        if (!cache::portBit(dvmDisabled_, i) && !upstream_[i]->discoverUpstreamParentDVMNodes.isUnbound()) {
            walk(*upstream_[i], i, i < 16 ? 1u << i : 0u, true);
        }
    for (uint32_t j = 0; j < downstream_.size(); ++j)
        if (!cache::portBit(downstreamDvmDisabled_, j) &&
            !downstream_[j]->discoverDownstreamChildDVMNodes.isUnbound()) {
            walk(*downstream_[j], j, j < 16 ? 1u << (16 + j) : 0u, false);
        }
}

DVM::error_response_t ZeroAndNonZeroCache::handleDVMMessage(int arcId, DVM::Message* m) {
    struct Flush {
        cache::GCache& e;
        ~Flush() { e.deferred().flush(); }
    } flush{*engine_};
    DVMNodeSimpleImpl& node = *this;
    if (!m) {
        node.routeMask = 0;
        return DVM::error;
    }
    if (inReset_) {
        if (verbosity() > 0) {
            std::cerr << cache::CacheDebugView::kViewerName
                      << ": Received a Distributed Virtual Memory (DVM) message whilst cache is held in reset.\n"
                      << "This could deadlock the hardware.  Message is:-\n    ";
            m->print(std::cerr) << "\n";
        }
        node.routeMask = 0;
        return DVM::error;
    }
    // The arc tells the side even for ports without an arc bit of their own. The engine acts on
    // the message; it may go on to every port of the sets it leaves, but the DVM-disabled ones.
    cache::GCache& g = *engine_;
    cache::PortSet up{}, down{};
    if (isDownstreamArc(arcId))
        g.dvmMessageFromDownstream(up, portOfArc(arcId), m);
    else
        g.dvmMessageFromUpstream(up, down, portOfArc(arcId), m);
    uint32_t dvmForwardMask = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        if (cache::portBit(up, i) && !cache::portBit(dvmDisabled_, i)) dvmForwardMask |= 1u << i;
        if (cache::portBit(down, i)) dvmForwardMask |= 1u << (16 + i);
    }
    // Below this cache's broadcast level a message stays above it.
    const uint32_t needed = m->domain == 1 ? 2 : 1;
    if (!considerDownstreamAsIsh_ && broadcast_.broadcastLevel > needed && !downstream_.empty())
        for (uint32_t j = 0; j < downstream_.size() && j < 16; ++j) dvmForwardMask &= ~(1u << (16 + j));
    node.routeMask = dvmForwardMask;
    return DVM::ok;
}

} // namespace PVCache
