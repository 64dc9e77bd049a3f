// The count an intrusively counted object carries itself; what reaching zero means is the
// object's own business (the hazard objects report it instead of deleting themselves).
#pragma once

#include <cstdint>

namespace qzs {

class intrusive_ptr_personalised_base_t {
public:
    int32_t reference_count() const { return references_; }

protected:
    intrusive_ptr_personalised_base_t() = default;
    ~intrusive_ptr_personalised_base_t() = default;
    int32_t references_ = 0;
};

} // namespace qzs
