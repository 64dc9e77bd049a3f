// Allocation hooks for an optional outside multi-threading domain manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace mfw {

// The manager found through the data symbol "pointer_to_MTDomainManager".
// Only the last two operations are called by the framework.
class MTDomainManager {
public:
    virtual void reserved0() = 0;
    virtual void reserved1() = 0;
    virtual void beforeAllocation() = 0;
    virtual void afterRelease() = 0;

protected:
    ~MTDomainManager() = default;
};

// First base of every component: allocations tell the manager, when there is one.
class MTDomainBase {
public:
    static void* operator new(std::size_t size);
    static void* operator new[](std::size_t size);
    static void operator delete(void* p) noexcept;
    static void operator delete[](void* p) noexcept;

    // The manager of this module (looked up once), or null.
    static MTDomainManager* manager() noexcept;
};

// A domain number; printed "MTDomain:<n>".
struct MTDomain {
    uint8_t number = 0;
};
std::ostream& operator<<(std::ostream& os, const MTDomain& d);

} // namespace mfw
