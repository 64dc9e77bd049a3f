// The configuration check over the bus map's cache chains.
#include "cache/config_check.h"

#include <algorithm>
#include <string>
#include <vector>

namespace pv {

namespace {

bool isPassThrough(const CacheBusNode& c) { return c.sets == 1 && c.ways == 1; }

// The nearest cache below the link on this path, or null; `path` holds the links being walked.
const CacheBusNode* nearestCacheBelow(BusLink* link, std::vector<BusLink*>& path, bool& reported) {
    if (std::find(path.begin(), path.end(), link) != path.end()) {
        cache::reportIncompatibleCacheConfiguration(
            "Unexpected loop in bus connections near\n" + std::string(link->source ? link->source->displayName() : "") +
            " and\n" + (link->target ? link->target->displayName() : std::string()));
        reported = true;
        return nullptr;
    }
    if (!link->active || !link->target) return nullptr;
    BusNode* below = link->target;
    if (below->getKind() == BusNode::Cache) {
        const auto* c = dynamic_cast<const CacheBusNode*>(below);
        if (c && !isPassThrough(*c)) return c;
    }
    for (std::size_t i = 0; i < below->downstreamLinkCount(); ++i) {
        path.push_back(link);
        const CacheBusNode* found = nearestCacheBelow(below->downstreamLink(i), path, reported);
        path.erase(std::remove(path.begin(), path.end(), link), path.end());
        if (found) return found;
    }
    return nullptr;
}

const char* onOff(bool b) { return b ? "on" : "off"; }

} // namespace

bool VerifyCacheConfigSingleton::checkCacheChains() {
    BusMapSingleton& map = BusMapSingleton::instance();
    bool reported = false;
    std::vector<BusLink*> path;
    for (std::size_t n = 0; n < map.nodeCount(); ++n) {
        BusNode* node = map.getNode(n);
        if (node->getKind() != BusNode::Cache) continue;
        const auto* upper = dynamic_cast<const CacheBusNode*>(node);
        if (!upper || isPassThrough(*upper)) continue;
        for (std::size_t i = 0; i < node->downstreamLinkCount(); ++i) {
            path.clear();
            const CacheBusNode* lower = nearestCacheBelow(node->downstreamLink(i), path, reported);
            if (!lower) continue;
            if (upper->stateModelling != lower->stateModelling) {
                cache::reportIncompatibleCacheConfiguration(
                    std::string("Cache state modelling is ") + onOff(upper->stateModelling) + " in " +
                    upper->displayName() + "\nCache state modelling is " + onOff(lower->stateModelling) + " in " +
                    lower->displayName());
                reported = true;
            }
            if (upper->lineLength != lower->lineLength) {
                cache::reportIncompatibleCacheConfiguration(
                    "Line length is " + std::to_string(upper->lineLength) + " bytes in " + upper->displayName() +
                    "\nLine length is " + std::to_string(lower->lineLength) + " bytes in " + lower->displayName());
                reported = true;
            }
        }
    }
    return reported;
}

} // namespace pv
