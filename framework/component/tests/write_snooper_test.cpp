// Write snooper against real page protection, real faults and real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mfw/random.h"
#include "mfw/singleton.h"
#include "mfw/write_snooper.h"
#include "vp_testing/fresh_process.h"
#include "vqm/environment.h"

namespace ws = mfw::WriteSnooper_MT_AS;
using VQMEnvironmentVariables::set_env_nonempty;

namespace {

void setMode(const char* mode) {
    set_env_nonempty("KELVANE_WRITE_SNOOPER", mode);
    set_env_nonempty("KELVANE_WRITE_SNOOPER_NO_WARN", "1");
}

// Runs f in a child process; returns its exit code and what it wrote on stderr.
template <class F>
std::pair<int, std::string> inChild(F f) {
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        ::close(fds[0]);
        _exit(f());
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

// In a child with a watched page (so the snooper's handler is in place), a write at `offset`
// from address 0.
std::pair<int, std::string> nullWriteInChild(std::size_t offset) {
    return inChild([offset] {
        setMode("1");
        char* p = static_cast<char*>(ws::allocatePages(1));
        ws::watchPage(p);
        volatile char* volatile null = nullptr;
        null[offset] = 1;
        return 0;
    });
}

std::atomic<int> g_prevCalls{0};
void previousHandler(int, siginfo_t* info, void*) {
    ++g_prevCalls;
    uintptr_t p = reinterpret_cast<uintptr_t>(info->si_addr) & ~uintptr_t(4095);
    mprotect(reinterpret_cast<void*>(p), 4096, PROT_READ | PROT_WRITE);
}

// The handler that was there before the snooper's.
void installPreviousHandler() {
    struct sigaction sa {};
    sa.sa_sigaction = previousHandler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
}

// A handler placed in front of the snooper's: counts every fault, hands the first
// g_handOn to the snooper and makes the page writable itself after that, as the page's
// other owner would.
std::atomic<int> g_faults{0};
int g_handOn = 1 << 30;
struct sigaction g_snooperAction {};
void countingHandler(int sig, siginfo_t* info, void* context) {
    if (++g_faults > g_handOn) {
        uintptr_t p = reinterpret_cast<uintptr_t>(info->si_addr) & ~uintptr_t(4095);
        mprotect(reinterpret_cast<void*>(p), 4096, PROT_READ | PROT_WRITE);
        return;
    }
    g_snooperAction.sa_sigaction(sig, info, context);
}

void putCountingHandlerInFront() {
    struct sigaction sa {};
    sa.sa_sigaction = countingHandler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_snooperAction);
}

// Runs f in a child that this process traces, as a debugger would, passing each signal on.
// Exit code 77: the host allows no tracing.
template <class F>
std::pair<int, std::string> inTracedChild(F f) {
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        ::close(fds[0]);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(77);
        raise(SIGSTOP);
        _exit(f());
    }
    ::close(fds[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int sig = WSTOPSIG(status);
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig == SIGSTOP ? 0 : sig)));
    }
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

} // namespace

// The snooper reads its settings once per process and installs a process-wide fault handler, as
// some cases do too: each case runs in a process of its own.
using vp_testing::inFreshProcess;

// The snooper's record is in the singleton table from the program's start-up on, before any
// page is watched, with this program's reference.
TEST(WriteSnooper, RecordIsObtainedWhileTheProgramLoads) {
    EXPECT_EQ(mfw::singletonUsageCount("N3mfw18WriteSnooper_MT_AS21WriteSnooperSingletonE"), 1u);
    EXPECT_NE(mfw::singletonLookup("N3mfw18WriteSnooper_MT_AS21WriteSnooperSingletonE", false), nullptr);
}

TEST(WriteSnooper, OffByDefault) {
    inFreshProcess([&] {
        VQMEnvironmentVariables::unset_env("KELVANE_WRITE_SNOOPER");
        struct sigaction before {};
        sigaction(SIGSEGV, nullptr, &before);
        char* p = static_cast<char*>(ws::allocatePages(1));
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(ws::isActive());
        ws::WriteQuery q = ws::watchPage(p);
        EXPECT_TRUE(q.hasChanged());
        p[0] = 1; // not protected
        struct sigaction cur {};
        sigaction(SIGSEGV, nullptr, &cur);
        EXPECT_EQ(cur.sa_handler, before.sa_handler); // nothing installed
        EXPECT_FALSE(ws::WriteQuery::neverChanging(0).hasChanged());
        EXPECT_TRUE(ws::WriteQuery::alwaysChanging(0).hasChanged());
        ws::freePages(p);
    });
}

TEST(WriteSnooper, ModeValues) {
    inFreshProcess([&] {
        struct Case {
            const char* value;
            int mode;
            bool warned;
        } cases[] = {{"0", 0, false}, {"1", 1, false}, {"0x2", 2, false}, {"3", 3, false},
                     {"4", 0, true},  {"2a", 0, true}, {"", 0, true},     {"-1", 0, true},
                     {"-0", 0, false}};
        for (const auto& c : cases) {
            auto r = inChild([&] {
                setMode(c.value);
                return ws::mode() + (ws::isActive() ? 10 : 0);
            });
            EXPECT_EQ(r.first, c.mode + (c.mode ? 10 : 0)) << c.value;
            EXPECT_EQ(r.second.find("This value is unsupported.  Values 0..3 are supported.") != std::string::npos,
                      c.warned)
                << c.value << ": " << r.second;
        }
        auto warned = inChild([] {
            set_env_nonempty("KELVANE_WRITE_SNOOPER", "1");
            VQMEnvironmentVariables::unset_env("KELVANE_WRITE_SNOOPER_NO_WARN");
            return ws::isActive() ? 0 : 1;
        });
        EXPECT_EQ(warned.first, 0);
        EXPECT_NE(warned.second.find("The functionality this enables is deprecated."), std::string::npos);
    });
}

TEST(WriteSnooper, WritesMakeQueriesChange) {
    inFreshProcess([&] {
        setMode("1");
        ASSERT_TRUE(ws::isActive());
        char* p = static_cast<char*>(ws::allocatePages(2));
        ws::WriteQuery a = ws::watchPage(p);
        ws::WriteQuery b = ws::watchPage(p + 100);
        ws::WriteQuery other = ws::watchPage(p + 4096);
        EXPECT_EQ(a.slot, b.slot);
        EXPECT_EQ(a.slot->page & 0xfff, 2u);
        EXPECT_FALSE(a.hasChanged());
        ws::unwatchPage(p);
        EXPECT_EQ(a.slot->page & 0xfff, 1u);
        EXPECT_FALSE(b.hasChanged());
        std::thread([&] { p[10] = 42; }).join(); // faults once, then succeeds
        EXPECT_EQ(p[10], 42);
        EXPECT_TRUE(a.hasChanged());
        EXPECT_TRUE(b.hasChanged());
        EXPECT_FALSE(other.hasChanged());
        p[11] = 1; // writable now, no watcher
        EXPECT_EQ(a.slot->page, 0u);

        // Re-arm on the same page, then on another page.
        b.moveTo(p);
        EXPECT_FALSE(b.hasChanged());
        b.moveTo(p + 4096);
        EXPECT_FALSE(b.hasChanged());
        p[4096] = 5;
        EXPECT_TRUE(b.hasChanged());
        EXPECT_TRUE(other.hasChanged());
        b.moveTo(nullptr);
        EXPECT_FALSE(b.hasChanged());
        ws::disable();
        EXPECT_FALSE(ws::isActive());
        ws::freePages(p);
    });
}

TEST(WriteSnooper, ThreadsWritingWhileWatched) {
    inFreshProcess([&] {
        setMode("1");
        constexpr int kPages = 16;
        char* p = static_cast<char*>(ws::allocatePages(kPages));
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&, t] {
                for (unsigned i = 0; !stop; ++i)
                    p[((i * 7 + t) % kPages) * 4096 + t] = static_cast<char>(i);
            });
        int seen = 0;
        for (int round = 0; round < 2000; ++round) {
            ws::WriteQuery q = ws::watchPage(p + (round % kPages) * 4096);
            while (!q.hasChanged())
                std::this_thread::yield();
            ++seen;
            ws::unwatchPage(p + (round % kPages) * 4096);
        }
        stop = true;
        for (auto& w : writers)
            w.join();
        EXPECT_EQ(seen, 2000);
        ws::disable();
        ws::freePages(p);
    });
}

TEST(WriteSnooper, CollidingPagesInOneSlot) {
    inFreshProcess([&] {
        setMode("1");
        set_env_nonempty("KELVANE_WRITE_SNOOPER_LOG2_SIZE_IN_BYTES", "4");
        char* p = static_cast<char*>(ws::allocatePages(2));
        ws::WriteQuery a = ws::watchPage(p);
        ws::WriteQuery b = ws::watchPage(p + 4096);
        EXPECT_EQ(a.slot, b.slot);
        EXPECT_TRUE(a.hasChanged()); // replaced
        EXPECT_FALSE(b.hasChanged());
        p[0] = 1; // the replaced page is writable again (no fault)
        EXPECT_FALSE(b.hasChanged());
        ws::disable();
        ws::freePages(p);
    });
}

TEST(WriteSnooper, GenuineFaultsGoToThePreviousHandler) {
    inFreshProcess([&] {
        installPreviousHandler();
        setMode("1");
        char* watched = static_cast<char*>(ws::allocatePages(1));
        ws::WriteQuery q = ws::watchPage(watched); // installs the snooper's handler
        char* foreign = static_cast<char*>(ws::allocatePages(1));
        mprotect(foreign, 4096, PROT_READ); // protected by somebody else
        foreign[0] = 3;
        EXPECT_EQ(foreign[0], 3);
        EXPECT_EQ(g_prevCalls.load(), 1); // after its retries, once
        watched[0] = 1;
        EXPECT_EQ(g_prevCalls.load(), 1); // the snooper's own fault is not passed on
        EXPECT_TRUE(q.hasChanged());

        // A page the snooper has just given up may fault in a race with that release: such
        // faults are retried, but only a bounded number of times.
        ws::watchPage(watched);
        ws::unwatchPage(watched);
        mprotect(watched, 4096, PROT_READ); // protected again by somebody else
        watched[1] = 2;
        EXPECT_EQ(watched[1], 2);
        EXPECT_EQ(g_prevCalls.load(), 2);
        ws::freePages(watched);
        ws::freePages(foreign);
    });
}

// A fault on a page that no slot holds may have raced with the page's release: it is retried
// 25 times, counted in a retry record that the shared generator picks, and the 26th goes to
// the previous handler. Watching the page clears its record.
TEST(WriteSnooper, UnexplainedFaultsAreRetriedThroughRecordsTheGeneratorPicks) {
    inFreshProcess([&] {
        installPreviousHandler();
        setMode("1");
        char* pages = static_cast<char*>(ws::allocatePages(3));
        ws::WriteQuery q = ws::watchPage(pages); // installs the snooper's handler
        putCountingHandlerInFront();
        mfw::AtomicXorShift64Star draws(0x1caf6809fd6cd5c2ull);
        for (unsigned i = 0; i < 20; ++i)
            ASSERT_EQ(ws::retryRecord(i), 0u) << i;

        char* foreign = pages + 4096;
        mprotect(foreign, 4096, PROT_READ); // protected by somebody else
        foreign[0] = 3;
        EXPECT_EQ(foreign[0], 3);
        EXPECT_EQ(g_faults.load(), 26);
        EXPECT_EQ(g_prevCalls.load(), 1);
        const unsigned first = static_cast<unsigned>(draws.next() % 20);
        for (unsigned i = 0; i < 20; ++i)
            EXPECT_EQ(ws::retryRecord(i), 0u) << i; // the genuine fault cleared it

        // Three faults reach the snooper; then the page's owner makes it writable.
        char* raced = pages + 2 * 4096;
        mprotect(raced, 4096, PROT_READ);
        g_faults = 0;
        g_handOn = 3;
        raced[0] = 4;
        EXPECT_EQ(raced[0], 4);
        EXPECT_EQ(g_faults.load(), 4);
        EXPECT_EQ(g_prevCalls.load(), 1);
        const unsigned second = static_cast<unsigned>(draws.next() % 20);
        const uint64_t record = reinterpret_cast<uint64_t>(raced) | 3;
        for (unsigned i = 0; i < 20; ++i)
            EXPECT_EQ(ws::retryRecord(i), i == second ? record : 0u) << i << " (first record at " << first << ")";
        char expected[40];
        std::snprintf(expected, sizeof expected, "retry_record:0x%llx", static_cast<unsigned long long>(record));
        EXPECT_EQ(ws::retryRecordToString(ws::retryRecord(second)), expected);

        ws::WriteQuery r = ws::watchPage(raced);
        EXPECT_EQ(ws::retryRecord(second), 0u);
        g_faults = 0;
        g_handOn = 1 << 30;
        raced[1] = 5; // the slot explains this one
        EXPECT_EQ(g_faults.load(), 1);
        EXPECT_TRUE(r.hasChanged());
        EXPECT_FALSE(q.hasChanged());
        ws::disable();
        ws::freePages(pages);
    });
}

TEST(WriteSnooper, UnhandledFaultsAreReportedAndAbort) {
    inFreshProcess([&] {
        auto r = nullWriteInChild(8); // below 4096: never a page of ours
        // Reported and aborted (or reported by a sanitizer's own handler, the one before ours).
        EXPECT_NE(r.first, 0);
        EXPECT_NE(r.first, 128 + SIGSEGV);
        if (r.first == 128 + SIGABRT) {
            EXPECT_NE(r.second.find("Program received signal SIGSEGV for 0x8, Segmentation fault.\n"), std::string::npos)
                << r.second;
        }
        auto r2 = inChild([] {
            setMode("1");
            char* p = static_cast<char*>(ws::allocatePages(2));
            ws::watchPage(p);
            mprotect(p + 4096, 4096, PROT_NONE);
            p[4096] = 1;
            return 0;
        });
        EXPECT_NE(r2.first, 0);
        EXPECT_NE(r2.first, 128 + SIGSEGV);
        if (r2.first == 128 + SIGABRT) {
            EXPECT_NE(r2.second.find("Program received signal SIGSEGV for 0x"), std::string::npos) << r2.second;
        }
    });
}

// With a debugger attached, the snooper puts a handler in front of the program's own from its
// start on, before any page is watched: a fault with no earlier handler is reported and aborts.
TEST(WriteSnooper, UnderADebuggerFaultsAreReportedBeforeAnyWatch) {
    inFreshProcess([&] {
        auto r = inTracedChild([] {
            set_env_nonempty("KELVANE_WRITE_SNOOPER", "1");
            VQMEnvironmentVariables::unset_env("KELVANE_WRITE_SNOOPER_NO_WARN");
            if (!ws::isActive())
                return 2;
            struct sigaction cur {};
            sigaction(SIGSEGV, nullptr, &cur);
            if (!(cur.sa_flags & SA_SIGINFO))
                return 3; // no handler installed
            volatile char* volatile null = nullptr;
            null[8] = 1;
            return 0;
        });
        if (r.first == 77)
            GTEST_SKIP() << "this host allows no tracing";
        EXPECT_NE(r.second.find("\nWARNING: The WriteSnooper signal handler is enabled. It is recommended\n"),
                  std::string::npos)
            << r.second;
        EXPECT_NE(r.first, 3) << "no handler in front of the program's while traced";
        EXPECT_NE(r.first, 128 + SIGSEGV);
        if (r.first == 128 + SIGABRT) {
            EXPECT_NE(r.second.find("Program received signal SIGSEGV for 0x8, Segmentation fault.\n"), std::string::npos)
                << r.second;
        }
    });
}

TEST(WriteSnooper, SystemCallsNeedTheWatchDropped) {
    inFreshProcess([&] {
        setMode("1");
        char* p = static_cast<char*>(ws::allocatePages(1));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], "abcd", 4), 4);
        ws::WriteQuery q = ws::watchPage(p);
        EXPECT_EQ(read(fds[0], p, 2), -1); // the kernel does not fault, it refuses
        EXPECT_EQ(errno, EFAULT);
        ws::prepareForSystemWrite(p, 2);
        EXPECT_TRUE(q.hasChanged());
        EXPECT_EQ(read(fds[0], p, 2), 2);
        EXPECT_EQ(std::string(p, 2), "ab");
        ::close(fds[0]);
        ::close(fds[1]);
        ws::freePages(p);
    });
}

TEST(WriteSnooper, PageCountsBeyondMemoryAreRefused) {
    inFreshProcess([&] {
        const std::size_t most = ~std::size_t(0) / 4096;
        for (std::size_t count : {most + 1, most + 2, ~std::size_t(0)})
            EXPECT_EQ(ws::allocatePages(count), nullptr) << count;
        EXPECT_EQ(ws::allocateBytes(~std::size_t(0)), nullptr);
        EXPECT_EQ(ws::allocateBytes(~std::size_t(0) - 4094), nullptr);
        void* one = ws::allocatePages(1);
        EXPECT_NE(one, nullptr);
        ws::freePages(one);
    });
}

// No pages is no failure: a block of no bytes, page-aligned, that frees like any other.
TEST(WriteSnooper, NoPagesIsAnEmptyAlignedBlock) {
    inFreshProcess([&] {
        void* none = ws::allocatePages(0);
        void* noBytes = ws::allocateBytes(0);
        for (void* p : {none, noBytes}) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
        }
        EXPECT_NE(none, noBytes);
        ws::freePages(none);
        ws::freePages(noBytes);
    });
}

// A query whose page was written holds no watcher any more: moving it must not take the
// watcher of another query that watches the page afresh.
// Moving a query away gives back a watcher of its old page even when the query is stale: with
// two queries watching the page afresh, one is left, and unwatching that one releases the page.
TEST(WriteSnooper, AStaleQueryMovedAwayGivesBackAWatcher) {
    inFreshProcess([&] {
        setMode("1");
        char* p = static_cast<char*>(ws::allocatePages(2));
        for (const char* target : {"other page", "null"}) {
            ws::WriteQuery stale = ws::watchPage(p);
            p[0] = 1; // stale now, and the page is writable
            ws::WriteQuery first = ws::watchPage(p);
            ASSERT_FALSE(first.hasChanged());
            ws::WriteQuery second = ws::watchPage(p);
            ASSERT_TRUE(stale.hasChanged());
            ASSERT_EQ(second.slot->page & 0xfff, 2u);
            stale.moveTo(std::string(target) == "null" ? nullptr : p + 4096);
            EXPECT_EQ(second.slot->page & 0xfff, 1u) << target;
            EXPECT_FALSE(second.hasChanged()) << target;
            ws::unwatchPage(p); // the first query's watcher was the last
            EXPECT_TRUE(second.hasChanged()) << target;
            EXPECT_EQ(second.slot->page, 0u) << target;
            p[1] = 2; // released: writable without a fault
            ws::unwatchPage(p + 4096);
        }
        ws::disable();
        ws::freePages(p);
    });
}

TEST(WriteSnooper, ANullFaultIsReportedAsTheLibraryPrintsANullPointer) {
    inFreshProcess([&] {
        auto r = nullWriteInChild(0);
        EXPECT_NE(r.first, 0);
        EXPECT_NE(r.first, 128 + SIGSEGV);
        if (r.first == 128 + SIGABRT) {
            EXPECT_NE(r.second.find("Program received signal SIGSEGV for (nil), Segmentation fault.\n"), std::string::npos)
                << r.second;
        }
    });
}
