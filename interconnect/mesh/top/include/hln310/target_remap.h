// Where the system cache sends a request: asked by the cache for every request page.
#pragma once

#include <cstdint>

namespace HLN310Interconnect {

class TargetRemap {
public:
    // 0 the cache itself; r > 0 the cache's downstream port r - 1; 0xFFFFFFFF abort.
    // hniIndex receives the HN-I of an HN-I route, 0xFFFFFFFF otherwise.
    virtual uint32_t remap(uint32_t requester, uint64_t page, uint32_t& hniIndex) = 0;
    // The system-cache region of an address, -1 for none.
    virtual int32_t regionOf(uint64_t address) = 0;

protected:
    ~TargetRemap() = default;
};

// A system cache that asks a TargetRemap; the mesh hands it one once its children are built.
class TargetRemapUser {
public:
    virtual void setTargetRemap(TargetRemap* remap) = 0;
    // The answers of the remap changed: routes the cache keeps are dropped.
    virtual void routesChanged() = 0;

protected:
    ~TargetRemapUser() = default;
};

} // namespace HLN310Interconnect
