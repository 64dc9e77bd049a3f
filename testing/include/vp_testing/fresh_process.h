// A process of its own for a test case, only for process-wide state that has no reset (an
// object made once per process, a library kept loaded, a handler left in place); where a new
// kernel (FreshKernel) or a reset is enough, a case uses that instead. inFreshProcess runs the
// body in a forked child, so that no later case sees what it left, whether the cases run one
// per process or all in one. The child's failures are printed as they happen and fail the case
// in the parent, as do a leak, a signal or a hang, each said with the case's name.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vp_testing/sanitizers.h"

#ifdef VP_TESTING_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace vp_testing {

// Only catches a hang: the longest case is a whole-board run, as for a child program.
constexpr std::chrono::seconds kFreshProcessHangGuard{110 * kHangGuardScale};

namespace fresh_process_detail {

enum : int { kFailed = 1, kLeaked = 2 };

inline std::string caseName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("the case");
}

// Why the child's status fails the case; empty when it passed.
inline std::string failure(int status, bool hung) {
    const std::string who = "the process of its own that ran " + caseName();
    if (hung)
        return who + " did not end within " + std::to_string(kFreshProcessHangGuard.count()) +
               " s and was killed";
    if (WIFSIGNALED(status))
        return who + " was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    if (!WIFEXITED(status))
        return who + " ended with status " + std::to_string(status);
    const int code = WEXITSTATUS(status);
    if (code == 0)
        return "";
    if (code & ~(kFailed | kLeaked))
        return who + " exited with " + std::to_string(code) + " (its output is above)";
    std::string what;
    if (code & kFailed)
        what = "failed (its failures are above)";
    if (code & kLeaked)
        what += std::string(what.empty() ? "" : " and ") + "leaked (the leak checker's report is above)";
    return who + " " + what;
}

#ifdef VP_TESTING_ADDRESS_SANITIZER
// The check runs while the case's callers still hold what they made (the test object, its
// name) on this thread's stack. Once the kernel has switched to its threads and back, the
// checker no longer knows this stack's bounds and would take all that for leaked: the frames
// from here up are named a root for the check.
inline bool leakCheckFindsLeaks() {
    pthread_attr_t attr;
    void* base = nullptr;
    std::size_t size = 0;
    const bool known = pthread_getattr_np(pthread_self(), &attr) == 0;
    if (known) {
        pthread_attr_getstack(&attr, &base, &size);
        pthread_attr_destroy(&attr);
    }
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto top = reinterpret_cast<std::uintptr_t>(base) + size;
    const bool root = known && here < top;
    if (root)
        __lsan_register_root_region(reinterpret_cast<void*>(here), top - here);
    const bool leaked = __lsan_do_recoverable_leak_check() != 0;
    if (root)
        __lsan_unregister_root_region(reinterpret_cast<void*>(here), top - here);
    return leaked;
}
#endif

} // namespace fresh_process_detail

// Waits for the process that ran the case, killing it once past the hang guard; fails the case
// when it failed, leaked, was killed or hung.
inline void expectCasePassed(pid_t pid) {
    namespace d = fresh_process_detail;
    const auto deadline = std::chrono::steady_clock::now() + kFreshProcessHangGuard;
    auto pause = std::chrono::microseconds(50);
    int status = 0;
    bool hung = false;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r == -1 && errno != EINTR) {
            ADD_FAILURE() << "waiting for " << d::caseName() << ": " << std::strerror(errno);
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            hung = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(5))
            pause *= 2;
    }
    const std::string why = d::failure(status, hung);
    EXPECT_TRUE(why.empty()) << why;
}

template <class F>
void inFreshProcess(F body) {
    namespace d = fresh_process_detail;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1) << "fork for " << d::caseName() << ": " << std::strerror(errno);
    if (pid == 0) {
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        int code = ::testing::Test::HasFailure() ? d::kFailed : 0;
        // _exit skips the exit handlers, and with them the leak checker's own check.
#ifdef VP_TESTING_ADDRESS_SANITIZER
        if (d::leakCheckFindsLeaks())
            code |= d::kLeaked;
#endif
        _exit(code);
    }
    expectCasePassed(pid);
}

// For state that earlier cases of the process made, which a fork would inherit: the program
// runs again with only this case, which runs the body there and ends as a program does.
template <class F>
void inNewProcess(F body) {
    namespace d = fresh_process_detail;
    static const char* const kMark = "VP_TESTING_IN_NEW_PROCESS";
    if (std::getenv(kMark)) {
        body();
        return;
    }
    const std::string filter = "--gtest_filter=" + d::caseName();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1) << "fork for " << d::caseName() << ": " << std::strerror(errno);
    if (pid == 0) {
        ::setenv(kMark, "1", 1);
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "exec of the test program for %s: %s\n", d::caseName().c_str(), std::strerror(errno));
        _exit(127);
    }
    expectCasePassed(pid);
}

} // namespace vp_testing
