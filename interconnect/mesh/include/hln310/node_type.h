// The kinds of mesh node and their printed names.
#pragma once

#include <cstdint>

namespace HLN310Interconnect {

enum NodeType : uint32_t {
    XP_NODE = 0,
    HNF_NODE = 1,
    HNI_NODE = 2,
    HNT_NODE = 3,
    HND_NODE = 4,
    HNC_NODE = 5,
    RNF_NODE = 6,
    RNI_NODE = 7,
    RND_NODE = 8,
    DTC_NODE = 9,
    DVM_NODE = 10,
    SNF_NODE = 11,
    CFG_NODE = 12,
    SBSX_NODE = 13,
    RNSAM_NODE = 14,
    CXHA_NODE = 15,
    CXRA_NODE = 16,
    CXRH_NODE = 17,
    MTU_NODE = 18,
    MPAM_NS_NODE = 19,
    MPAM_S_NODE = 20,
    NULL_NODE = 21,
    INVALID_NODE = 22,
    MAX_NODES = 22,
};

constexpr unsigned kNodeTypeCount = 23; // XP_NODE to INVALID_NODE

// "XP_NODE" .. "INVALID_NODE"; "<unknown>" for anything else.
const char* nodeTypeName(uint32_t type);

} // namespace HLN310Interconnect
