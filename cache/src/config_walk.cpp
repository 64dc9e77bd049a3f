// The configuration check over the bus map's cache chains.
#include "cache/config_check.h"

#include <string>
#include <vector>

namespace pv {

namespace {

bool isPassThrough(const CacheBusNode& c) { return c.sets == 1 && c.ways == 1; }

const char* onOff(bool b) { return b ? "on" : "off"; }

} // namespace

void VerifyCacheConfigSingleton::report(const std::string& details) {
    cache::reportIncompatibleCacheConfiguration(details);
    error_ = true;
}

const CacheBusNode* VerifyCacheConfigSingleton::nearestCacheBelow(BusLink* link) {
    if (visited_.count(link)) {
        report("Unexpected loop in bus connections near\n" +
               std::string(link->source ? link->source->displayName() : "") + " and\n" +
               (link->target ? link->target->displayName() : std::string()));
        return nullptr;
    }
    if (!link->active || !link->target) return nullptr;
    BusNode* below = link->target;
    if (below->getKind() == BusNode::Cache) {
        const auto* c = dynamic_cast<const CacheBusNode*>(below);
        if (c && !isPassThrough(*c)) return c;
    }
    for (std::size_t i = 0; i < below->downstreamLinkCount(); ++i) {
        visited_.insert(link);
        const CacheBusNode* found = nearestCacheBelow(below->downstreamLink(i));
        visited_.erase(link); // every copy
        if (found) return found;
    }
    return nullptr;
}

bool VerifyCacheConfigSingleton::checkCacheChains() {
    error_ = false;
    for (std::size_t n = 0; n < map_.nodeCount(); ++n) {
        BusNode* node = map_.getNode(n);
        if (node->getKind() != BusNode::Cache) continue;
        const auto* upper = dynamic_cast<const CacheBusNode*>(node);
        if (!upper || isPassThrough(*upper)) continue;
        for (std::size_t i = 0; i < node->downstreamLinkCount(); ++i) {
            visited_.clear();
            const CacheBusNode* lower = nearestCacheBelow(node->downstreamLink(i));
            if (!lower) continue;
            if (upper->stateModelling != lower->stateModelling)
                report(std::string("Cache state modelling is ") + onOff(upper->stateModelling) + " in " +
                       upper->displayName() + "\nCache state modelling is " + onOff(lower->stateModelling) + " in " +
                       lower->displayName());
            if (upper->lineLength != lower->lineLength)
                report("Line length is " + std::to_string(upper->lineLength) + " bytes in " + upper->displayName() +
                       "\nLine length is " + std::to_string(lower->lineLength) + " bytes in " + lower->displayName());
        }
    }
    return error_;
}

} // namespace pv
