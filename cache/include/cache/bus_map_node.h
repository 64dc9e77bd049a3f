// A cache's node of the process-wide bus map, shared by the system cache and the PVCache.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pv/bus_node.h"
#include "pv/master_adaptor.h"

namespace cache {

// At each build of the map (its discovery event) the cache walks on through its downstream ports
// and describes its node as the cache is then, so the configuration check sees a resize or a
// change of state modelling at the next build. A discovery walk that reaches the cache through
// an upstream port's router takes its link to this node instead of passing the cache by.
class CacheMapNode {
public:
    struct Description {
        bool modelled = false;
        uint32_t sets = 0, ways = 0, lineLength = 0;
    };
    CacheMapNode(const std::vector<std::unique_ptr<pv::pvbusmaster_t>>& downstream,
                 std::function<std::string()> name, std::function<Description()> describe);
    ~CacheMapNode();
    CacheMapNode(const CacheMapNode&) = delete;
    CacheMapNode& operator=(const CacheMapNode&) = delete;

    // The discovery event (kind 0): walk, describe, name; true. Any other kind: false. The cache,
    // the map's handler, answers its events with this.
    bool describeBusNode(int kind);
    // A walk's probe arriving from upstream: true when the node took the link.
    bool answerProbe();
    pv::CacheBusNode& node() { return node_; }

private:
    void walkDownstream();

    const std::vector<std::unique_ptr<pv::pvbusmaster_t>>& downstream_;
    std::function<std::string()> name_;
    std::function<Description()> describe_;
    pv::CacheBusNode node_;
};

} // namespace cache
