// What the mesh tells its system cache, as far as register writes reach it; the system cache
// model implements it, tests fake it.
#pragma once

#include <cstdint>

namespace HLN310Interconnect {

class control_if {
public:
    virtual ~control_if() = default;
    // Whether the requester at that port takes part in coherency (its snoop channel).
    virtual void setSnoopRequester(uint32_t port, bool enabled) = 0;
    virtual void setRequesterMask(uint32_t port, bool enabled) = 0;
    // Bit 0 of HN-I i's configuration control: coherent requests to it are errors.
    virtual void setHniControl(uint32_t hni, bool coherentRequestError) = 0;
};

} // namespace HLN310Interconnect
