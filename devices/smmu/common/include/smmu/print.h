// The base of the system-MMU models' printable objects.
#pragma once

#include <ostream>

namespace SMMU {

class print_t {
public:
    virtual ~print_t() = default;
    virtual std::ostream& print(std::ostream& os) const = 0;
    // To standard error, for a debugger's call.
    virtual void debug_print() const;
};

inline std::ostream& operator<<(std::ostream& os, const print_t& p) { return p.print(os); }

}  // namespace SMMU
