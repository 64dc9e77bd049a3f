// A process of its own for a test case, for process-wide state that has no reset (a library
// kept loaded once, settings read once, a handler or kernel left in place): the body runs in a
// forked child, so that no later case sees what it left, whether the cases run one per process
// or all in one. The child's failures fail the case; its stderr comes with them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vp_testing {

template <class F>
void inFreshProcess(F body) {
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        dup2(fds[1], 2);
        ::close(fds[0]);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(fds[1]);
    std::string err;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        err.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "") << err;
}

} // namespace vp_testing
