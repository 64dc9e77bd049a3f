// Counts the program's allocations, so a test can show a path makes none. Include it in one file
// of a test program only: it replaces the global operator new. Left out under the sanitizers,
// which bring their own allocator (gcc and clang say so differently); VP_COUNT_ALLOCATIONS then
// stays undefined and the tests skip their counts.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VP_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VP_SANITIZED_ALLOCATOR 1
#endif
#endif

#ifndef VP_SANITIZED_ALLOCATOR
#define VP_COUNT_ALLOCATIONS 1
namespace vp_testing {
inline std::atomic<long> allocations{0};
} // namespace vp_testing
void* operator new(std::size_t n) {
    ++vp_testing::allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Out of line: inlined where a new expression's pointer is deleted, the free looks mismatched to
// the compiler.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
