#include "mfw/singleton.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "vp_testing/fresh_process.h"

namespace {

std::string publishedValue() {
    const char* v = std::getenv(mfw::singletonTableVariableName().c_str());
    return v ? v : "";
}

std::string addressText(const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

// The executable path of this test program, for the cases that start it again.
std::string selfPath() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = 0;
    return self;
}

// Starts this program again in the calling process with one argument; never returns.
[[noreturn]] void execSelf(std::string self, std::string argument) {
    char* args[] = {&self[0], &argument[0], nullptr};
    execv(self.c_str(), args);
    _exit(5);
}

// Runs the case's body in this program started again (exec keeps the pid and nothing of this
// process's memory), whose table is the one it made while it loaded.
void inStartedProgram(const std::function<void()>& body) {
    if (std::getenv("VP_SINGLETON_STARTED")) {
        body();
        return;
    }
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::string self = selfPath();
    ASSERT_FALSE(self.empty());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("VP_SINGLETON_STARTED", "1", 1);
        execSelf(self, filter);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The program made and published its table while it loaded.
TEST(SingletonTable, PublishesItsAddressUnderThePid) {
    EXPECT_EQ(mfw::singletonTableVariableName(), "VQM_SINGLETON_REGISTRY_" + std::to_string(getpid()));
    ASSERT_FALSE(publishedValue().empty());
    void* table = mfw::singletonTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(mfw::singletonTable(), table);
    EXPECT_EQ(publishedValue(), addressText(table));
    EXPECT_EQ(publishedValue().rfind("0x", 0), 0u);
}

TEST(SingletonTable, AddLookupReleaseCounts) {
    vp_testing::inFreshProcess([&] {
        int a = 1, b = 2;
        EXPECT_EQ(mfw::singletonLookup("t.a", false), nullptr);
        EXPECT_EQ(mfw::singletonLookup("t.a", true), nullptr);
        mfw::singletonAdd("t.a", &a);
        EXPECT_EQ(mfw::singletonUsageCount("t.a"), 1u);
        EXPECT_EQ(mfw::singletonLookup("t.a", false), &a);
        EXPECT_EQ(mfw::singletonUsageCount("t.a"), 1u); // a plain look-up takes no reference
        EXPECT_EQ(mfw::singletonLookup("t.a", true), &a);
        EXPECT_EQ(mfw::singletonUsageCount("t.a"), 2u);

        // A second add of the name replaces the object and starts again from one user.
        mfw::singletonAdd("t.a", &b);
        EXPECT_EQ(mfw::singletonLookup("t.a", false), &b);
        EXPECT_EQ(mfw::singletonUsageCount("t.a"), 1u);

        EXPECT_TRUE(mfw::singletonRelease("t.a")); // last user, and this module added it
        EXPECT_EQ(mfw::singletonLookup("t.a", false), nullptr);
        EXPECT_FALSE(mfw::singletonRelease("t.a"));   // unknown now: nothing happens
        EXPECT_FALSE(mfw::singletonRelease("t.none"));
        mfw::singletonAdd("t.a", &a); // a fresh entry after removal
        EXPECT_EQ(mfw::singletonLookup("t.a", false), &a);
        EXPECT_TRUE(mfw::singletonRelease("t.a"));
    });
}

struct Counted {
    static std::atomic<int> alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
std::atomic<int> Counted::alive{0};

TEST(SingletonTable, RacingFirstUsesShareOneObject) {
    vp_testing::inFreshProcess([&] {
        constexpr int kThreads = 16;
        std::vector<Counted*> got(kThreads, nullptr);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                got[static_cast<size_t>(i)] = mfw::singletonObtain<Counted>("t.race");
            });
        go = true;
        for (auto& t : threads)
            t.join();
        for (Counted* p : got)
            EXPECT_EQ(p, got[0]);
        EXPECT_EQ(Counted::alive.load(), 1); // losers deleted their own copies
        EXPECT_EQ(mfw::singletonUsageCount("t.race"), static_cast<uint64_t>(kThreads));
    });
}

TEST(SingletonTable, ConcurrentReferencesKeepExactCounts) {
    vp_testing::inFreshProcess([&] {
        int obj = 0;
        mfw::singletonAdd("t.shared", &obj);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([t] {
                std::string own = "t.own" + std::to_string(t);
                int mine = 0;
                for (int i = 0; i < 2000; ++i) {
                    ASSERT_NE(mfw::singletonLookup("t.shared", true), nullptr);
                    mfw::singletonAdd(own.c_str(), &mine);
                    EXPECT_FALSE(mfw::singletonRelease("t.shared"));
                    EXPECT_TRUE(mfw::singletonRelease(own.c_str()));
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(mfw::singletonUsageCount("t.shared"), 1u);
        EXPECT_TRUE(mfw::singletonRelease("t.shared"));
    });
}

TEST(SingletonTable, SingletonHandleResolvesOnce) {
    vp_testing::inFreshProcess([&] {
        mfw::Singleton<Counted> handle("t.handle");
        Counted* p = handle.get();
        EXPECT_EQ(handle.get(), p);
        EXPECT_EQ(&*handle, p);
        EXPECT_EQ(mfw::singletonLookup("t.handle", false), p);
        EXPECT_EQ(mfw::singletonUsageCount("t.handle"), 1u);
    });
}

TEST(SingletonTable, ReferencesOfModulesAndEntries) {
    inStartedProgram([&] {
        void* table = mfw::singletonTable();
        // The creating module, plus the environment lock taken to publish the address.
        ASSERT_EQ(mfw::singletonUsageCount("8EnvMutex"), 1u);
        EXPECT_EQ(mfw::singletonTableReferences(), 2u);
        int a = 0;
        mfw::singletonAdd("t.ref", &a);
        EXPECT_EQ(mfw::singletonTableReferences(), 3u);
        mfw::singletonTableModuleExit();
        EXPECT_EQ(mfw::singletonTableReferences(), 2u);
        mfw::singletonTableModuleExit(); // only the first exit hook drops a reference
        EXPECT_EQ(mfw::singletonTableReferences(), 2u);
        // The last reference goes with the last entry: the module forgets the table, and its
        // next use adopts the same record again through the variable.
        EXPECT_TRUE(mfw::singletonRelease("t.ref"));
        EXPECT_TRUE(mfw::singletonRelease("8EnvMutex"));
        EXPECT_EQ(mfw::singletonTable(), table);
        EXPECT_EQ(mfw::singletonTableReferences(), 1u);
        EXPECT_EQ(publishedValue(), addressText(table));
    });
}

// A module reads the variable while it loads: values that are not exactly one non-null pointer
// end its start-up with status 1. exec keeps the pid, so the program started again reads the
// variable set under its name.
TEST(SingletonTableDeathTest, MalformedVariableEndsTheStartUp) {
    const std::string self = selfPath();
    ASSERT_FALSE(self.empty());
    for (const char* bad : {"0x1234zz", "hello", "", "0x0", "0x10 0x20"}) {
        EXPECT_EXIT(
            {
                setenv(mfw::singletonTableVariableName().c_str(), bad, 1);
                execSelf(self, "--gtest_list_tests");
            },
            testing::ExitedWithCode(1),
            "^ERROR: Invalid environment var VQM_SINGLETON_REGISTRY_[0-9]+ value: ")
            << bad;
    }
}

// exec keeps the pid, so an exec'd image inherits a variable that names it; the address is
// stale and must not be adopted.
TEST(SingletonTable, StaleAddressAcrossExecIsNotAdopted) {
    if (std::getenv("VP_SINGLETON_EXEC_CHILD")) {
        // After exec: same pid, variable inherited from the previous image.
        EXPECT_FALSE(publishedValue().empty());
        EXPECT_EQ(mfw::singletonLookup("t.exec.marker", false), nullptr);
        EXPECT_EQ(publishedValue(), addressText(mfw::singletonTable()));
        return;
    }
    inStartedProgram([&] {
        // This image published its own table under this pid while it loaded.
        static int marker;
        mfw::singletonAdd("t.exec.marker", &marker);
        ASSERT_EQ(publishedValue(), addressText(mfw::singletonTable()));
        setenv("VP_SINGLETON_EXEC_CHILD", "1", 1);
        execSelf(selfPath(), "--gtest_filter=SingletonTable.StaleAddressAcrossExecIsNotAdopted");
    });
}

// A forked child does not see its parent's variable under its own name.
TEST(SingletonTable, ChildProcessLooksForItsOwnVariable) {
    vp_testing::inFreshProcess([&] {
        mfw::singletonTable();
        const std::string parentVar = mfw::singletonTableVariableName();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = mfw::singletonTableVariableName() != parentVar &&
                      std::getenv(mfw::singletonTableVariableName().c_str()) == nullptr;
            _exit(ok ? 0 : 3);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
}

} // namespace
