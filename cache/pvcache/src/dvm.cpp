// The cache's node in the DVM node graph: instruction-cache invalidations drop the lines they
// name (reporting dirty ones), and the broadcast level decides whether a message goes on below.
#include "pvcache/pvcache.h"

#include <iostream>

#include "cache/printers.h"
#include "pv/dvm_message.h"

namespace PVCache {

// The node keeps its forward mask per message: a message handed on from inside another's
// delivery must not change where the outer one still goes.
struct ZeroAndNonZeroCache::DvmNode : DVMNodeSimpleImpl {
    // Named after the cache once the cache is built.
    explicit DvmNode(ZeroAndNonZeroCache& c) : DVMNodeSimpleImpl("Unknown"), cache(c) {}
    DVM::error_response_t handleMessageLocally(DVMNode*, int arcId, DVM::Message* m) override {
        return cache.handleInstructionCacheDVM(arcId, m);
    }
    DVM::error_response_t handleUpstreamMessageFromDownstream(DVMNode* sender, int arcId, DVM::Message* m) override {
        const uint32_t saved = routeMask;
        DVM::error_response_t r = DVMNodeSimpleImpl::handleUpstreamMessageFromDownstream(sender, arcId, m);
        routeMask = saved;
        return r;
    }
    DVM::error_response_t handleDownstreamMessageFromUpstream(DVMNode* sender, int arcId, DVM::Message* m) override {
        const uint32_t saved = routeMask;
        DVM::error_response_t r = DVMNodeSimpleImpl::handleDownstreamMessageFromUpstream(sender, arcId, m);
        routeMask = saved;
        return r;
    }
    ZeroAndNonZeroCache& cache;
};

DVMNodeSimpleImpl& ZeroAndNonZeroCache::dvmNode() { return *dvm_; }

void ZeroAndNonZeroCache::setUpDvm() {
    dvm_ = std::make_shared<DvmNode>(*this);
    dvm_->setName(getHierarchicalName());
    // Neighbours find the node through the cache's ports, each port on an arc of its own.
    for (uint32_t i = 0; i < upstream_.size(); ++i) {
        DVMArcRecord* arc = dvm_->getArcRecord(upstreamArcId(i));
        upstream_[i]->discoverDownstreamChildDVMNodes.bindFunction(
            [arc](DVM::DownstreamVisitor* v) { arc->acceptDownstreamVisitor(v); });
    }
    for (uint32_t j = 0; j < downstream_.size(); ++j) {
        DVMArcRecord* arc = dvm_->getArcRecord(downstreamArcId(j));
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
    DvmNode& node = *dvm_;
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

bool ZeroAndNonZeroCache::invalidateLineCheckDirty(uint64_t tagged, const char* message, bool keepDirty) {
    cache::GCache& g = *engine_;
    const uint64_t mask = g.geometry().lineMask;
    const uint64_t line = tagged & ~mask;
    cache::simple_hazard_checker::QueueScope queue(g.hazards(), cache::AddrRange{line, line | mask}, ACE::MakeInvalid);
    g.deferred().flush();
    uint32_t e = cache::kNoEntry;
    for (;;) {
        e = g.findEntry(line);
        if (e == cache::kNoEntry || !g.hazards().enabled() || !g.hazards().isEntryBusyAtAll(e) ||
            !g.hazards().recordRemovedSignal())
            break;
        g.hazards().waitForFewerBusyEntries(); // the line may have moved or gone meanwhile
    }
    if (e == cache::kNoEntry) return false;
    const uint64_t t = g.ram().tagOf(e);
    const bool dirty = t & cache::tag::Dirty;
    bool dropped = false;
    if (dirty && !keepDirty) {
        if (message && *message && verbosity() > 1) {
            std::cerr << g.name() << ": " << message << "\n    ";
            cache::printTagEntry(std::cerr, t) << std::endl;
        }
        g.markClean(e);
        dropped = true;
    }
    if (!dirty || !keepDirty) g.releaseEntry(e);
    g.deferred().flush();
    return dropped;
}

namespace {

enum Scope { None, BothWorlds, NonSecureOnly };

// What a virtual instruction-cache invalidation drops, by regime and security, counted by its kind.
Scope virtualScope(const DVM::VirtualInstructionCacheInvalidate& v, const char*& message, DvmCounts& counts) {
    switch (v.exceptionLevel) {
    case 2: // guest
        if (v.security == 2) {
            ++counts.secureByAsidAndVa;
            message = "VirtualInstructionCacheInvalidate Secure by ASID and VA hit dirty lines";
            return BothWorlds;
        }
        if (v.security == 3) {
            ++(v.asidValid ? counts.guestByVa : counts.guestAll);
            message = v.asidValid ? "VirtualInstructionCacheInvalidate GuestOS by VA and hit dirty lines"
                                  : "VirtualInstructionCacheInvalidate GuestOS All and hit dirty lines";
            return NonSecureOnly;
        }
        return None;
    case 3: // hyp
        ++counts.hypervisor;
        message = "VirtualInstructionCacheInvalidate GuestOS by VA and hit dirty lines";
        return NonSecureOnly;
    case 0: // hyp+guest
        if (v.security != 0 && v.security != 3) return None;
        ++counts.allInvalidates;
        message = "VirtualInstructionCacheInvalidate (ICIALLUIS) received and hit dirty lines";
        return v.security == 0 ? BothWorlds : NonSecureOnly;
    default: return None;
    }
}

} // namespace

DVM::error_response_t ZeroAndNonZeroCache::handleInstructionCacheDVM(int arcId, DVM::Message* m) {
    struct Flush {
        cache::GCache& e;
        ~Flush() { e.deferred().flush(); }
    } flush{*engine_};
    DvmNode& node = *dvm_;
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
    // The arc tells the side even for ports without an arc bit of their own.
    const bool fromDownstream = isDownstreamArc(arcId);

    if (localDvm_) {
        cache::GCache& g = *engine_;
        if (m->kind == DVM::PhysicalInstructionCacheInvalidateKind) {
            const auto& p = static_cast<const DVM::PhysicalInstructionCacheInvalidate&>(*m);
            ++dvmCounts.physicalInvalidates;
            if (p.physicalAddressPresent) {
                const uint64_t a = p.physicalAddress & cache::kAddressMask;
                if (p.security == 2)
                    invalidateLineCheckDirty(a, "ICIMVAU (secure) received that hits dirty lines", false);
                else
                    invalidateLineCheckDirty(a | cache::kNonSecureBit,
                                             "ICIMVAU (non-secure) received that hits dirty lines", false);
            } else {
                g.invalidateAll(p.security != 2, nullptr);
                g.deferred().flush();
            }
        } else if (m->kind == DVM::VirtualInstructionCacheInvalidateKind) {
            const char* message = nullptr;
            const auto& v = static_cast<const DVM::VirtualInstructionCacheInvalidate&>(*m);
            const Scope s = virtualScope(v, message, dvmCounts);
            if (s != None) {
                g.invalidateAll(s == NonSecureOnly, message);
                g.deferred().flush();
            }
        }
    }

    // The arcs the node hands the message on to.
    uint32_t dvmForwardMask = fromDownstream ? 0x0000FFFFu : 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 16; ++i)
        if (cache::portBit(dvmDisabled_, i)) dvmForwardMask &= ~(1u << i);
    // Below this cache's broadcast level a message stays above it.
    const uint32_t needed = m->domain == 1 ? 2 : 1;
    if (!considerDownstreamAsIsh_ && broadcast_.broadcastLevel > needed && !downstream_.empty())
        for (uint32_t j = 0; j < downstream_.size() && j < 16; ++j) dvmForwardMask &= ~(1u << (16 + j));
    node.routeMask = dvmForwardMask;
    return DVM::ok;
}

} // namespace PVCache
