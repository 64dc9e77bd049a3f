// The stack of a SystemC thread process, named to the leak checker as a root of its own while
// the process lives. SystemC maps its coroutines' stacks itself, where the checker never looks
// (it scans the host threads' stacks): what only a waiting process's frames hold, and every
// run ends with processes waiting, would read as leaked at exit. Nothing without the checker.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define VDL_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VDL_LEAK_CHECKER 1
#endif
#endif

#ifdef VDL_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace vdl {

class CoroutineStackRoot {
public:
    // First thing in the process's body; `stackSize` is the size it was spawned with.
    explicit CoroutineStackRoot(std::size_t stackSize) {
#ifdef VDL_LEAK_CHECKER
        // Only the kernel's entry frames lie above the body's, well within two pages of the
        // top. The region reaches past either end of the stack; the checker scans only what of
        // it is mapped readable, so the guard page below the stack costs nothing.
        constexpr std::uintptr_t kPage = 4096;
        const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        const std::uintptr_t top = ((frame + kPage - 1) & ~(kPage - 1)) + 2 * kPage;
        size_ = stackSize + 4 * kPage;
        begin_ = reinterpret_cast<const void*>(top - size_);
        __lsan_register_root_region(begin_, size_);
#else
        (void)stackSize;
#endif
    }
    ~CoroutineStackRoot() {
#ifdef VDL_LEAK_CHECKER
        __lsan_unregister_root_region(begin_, size_);
#endif
    }
    CoroutineStackRoot(const CoroutineStackRoot&) = delete;
    CoroutineStackRoot& operator=(const CoroutineStackRoot&) = delete;

private:
#ifdef VDL_LEAK_CHECKER
    const void* begin_ = nullptr;
    std::size_t size_ = 0;
#endif
};

} // namespace vdl
