// The print flags the register printers read: one word per thread, so two models on two
// threads never see each other's revision. A model installs its own for each operation.
#pragma once

#include <cstdint>

namespace smmuv3 {

namespace detail {
// Constant-initialised, so every access is a plain thread-local load.
inline thread_local uint64_t t_print_flags = 0;
} // namespace detail

// 1 SMMUv3.0, 2 SMMUv3.1, 4 SMMUv3.2.
inline uint64_t& current_print_flags() { return detail::t_print_flags; }

// Installs `flags` for the scope and puts the previous word back however the scope ends.
class print_flags_scope_t {
public:
    // One thread-local lookup per scope; the entry stores only a changed word, the exit puts the
    // saved word back without comparing (a store is cheaper than the load and branch).
    explicit print_flags_scope_t(uint64_t flags) : slot_(&current_print_flags()), saved_(*slot_) {
        if (saved_ != flags)
            *slot_ = flags;
    }
    ~print_flags_scope_t() { *slot_ = saved_; }
    print_flags_scope_t(const print_flags_scope_t&) = delete;
    print_flags_scope_t& operator=(const print_flags_scope_t&) = delete;

private:
    uint64_t* slot_;
    uint64_t saved_;
};

// The flags of an SMMU_AIDR value: 2 for 1, 4 for 2, 1 for anything else.
inline uint64_t print_flags_of_aidr(uint32_t aidr) { return aidr == 1 ? 2 : aidr == 2 ? 4 : 1; }

} // namespace smmuv3
