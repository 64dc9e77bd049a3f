#include "cache/bus_map_node.h"

namespace cache {

CacheMapNode::CacheMapNode(const std::vector<std::unique_ptr<pv::pvbusmaster_t>>& downstream,
                           std::function<std::string()> name, std::function<Description()> describe)
    : downstream_(downstream), name_(std::move(name)), describe_(std::move(describe)) {}

CacheMapNode::~CacheMapNode() = default;

// A named node refuses the walk: only the first build, or the first walk to reach the cache,
// goes on below it.
void CacheMapNode::walkDownstream() {
    const std::string name = name_();
    for (const auto& d : downstream_) pv::BusNode::discoverDownstream(&node_, *d, name);
    node_.setDisplayName(name, false);
}

bool CacheMapNode::describeBusNode(int kind) {
    if (kind != pv::DiscoverDownstream) return false;
    walkDownstream();
    const Description d = describe_();
    node_.sets = d.sets;
    node_.ways = d.ways;
    node_.lineLength = d.lineLength;
    node_.stateModelling = d.modelled;
    return true;
}

bool CacheMapNode::answerProbe() {
    if (!node_.claimLink()) return false;
    if (!node_.hasName()) walkDownstream();
    return true;
}

} // namespace cache
