// Root of every interface that crosses a module boundary (executable and plugins).
#pragma once

#include <cstdint>

namespace vrtapi {

class CAInterface {
public:
    virtual ~CAInterface() = default;
    // Answers `name` when this object implements it at a revision of at least
    // `minRev`, storing that revision through `revOut` when not null; else null.
    virtual CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) = 0;
};

} // namespace vrtapi
