// A stand-in for a type's model that serves only part of the type's ports (a pass-through at
// placeholder rank). gen::isPlaceholder counts it as a placeholder, so connection rows naming
// its other ports are charged to it instead of failing.
#pragma once

namespace gen {

class PartialStandIn {
public:
    virtual ~PartialStandIn() = default;
};

} // namespace gen
