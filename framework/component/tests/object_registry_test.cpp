// Process object registry, the OS memory helpers and the atomic random-number generator.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <semaphore.h>
#include <set>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mfw/object_registry.h"
#include "mfw/random.h"

namespace {
struct Store {
    static int constructed;
    static int destroyed;
    uint64_t words[512];
    Store() {
        ++constructed;
        words[0] = 0xabcd;
    }
    ~Store() { ++destroyed; }
};
int Store::constructed = 0;
int Store::destroyed = 0;
} // namespace

TEST(ObjectRegistry, SharedByNameAndReferenceCounted) {
    auto* a = new ProcessSingleton::Pointer<Store>("FastRAM", sizeof(Store));
    auto* b = new ProcessSingleton::Pointer<Store>("FastRAM", sizeof(Store));
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ(Store::constructed, 1);
    EXPECT_EQ(ProcessSingleton::referenceCount("FastRAM"), 2u);
    EXPECT_EQ((*a)->words[0], 0xabcdu);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->get()) % 4096, 0u);
    delete a;
    EXPECT_EQ(Store::destroyed, 0);
    delete b;
    EXPECT_EQ(Store::destroyed, 1);
    EXPECT_EQ(ProcessSingleton::referenceCount("FastRAM"), 0u);
    EXPECT_EQ(ProcessSingleton::objectCount(), 0u);
    // The next acquire creates a fresh object.
    ProcessSingleton::Pointer<Store> c("FastRAM", sizeof(Store));
    EXPECT_EQ(Store::constructed, 2);
}

TEST(ObjectRegistry, NamesAreComparedAndKeptInTheirFirst24Characters) {
    const std::string first24(24, 'n');
    ProcessSingleton::Pointer<Store> a((first24 + "1").c_str());
    ProcessSingleton::Pointer<Store> b((first24 + "2222").c_str());
    EXPECT_EQ(a.get(), b.get()) << "names equal in their first 24 characters are one name";
    EXPECT_EQ(ProcessSingleton::referenceCount(first24.c_str()), 2u);
    ProcessSingleton::Pointer<Store> c((std::string(23, 'n') + "m").c_str());
    EXPECT_NE(c.get(), a.get());
    EXPECT_EQ(ProcessSingleton::objectCount(), 2u);
}

// The user's segment as another process of the user reads it, under its semaphore.
struct SegmentView {
    bool found = false;
    struct stat file {};
    uint64_t words[6] = {};
    std::vector<std::array<uint64_t, 3>> entries;
};

SegmentView readSegment() {
    SegmentView v;
    const std::string name = "VQM_GLB_ObjectRegistry" + std::to_string(getuid());
    sem_t* sem = sem_open((name + "_lk").c_str(), 0);
    if (sem == SEM_FAILED)
        return v;
    // A holder that died leaves the semaphore taken until the next attach replaces it.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    if (sem_timedwait(sem, &deadline) != 0) {
        sem_close(sem);
        return v;
    }
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd >= 0 && fstat(fd, &v.file) == 0 && v.file.st_size >= 16368) {
        void* m = mmap(nullptr, 16368, PROT_READ, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
            v.found = true;
            const auto* w = static_cast<const uint64_t*>(m);
            std::memcpy(v.words, w, sizeof v.words);
            for (uint64_t i = 0; i < w[5] && i < 680; ++i)
                v.entries.push_back({w[6 + 3 * i], w[7 + 3 * i], w[8 + 3 * i]});
            munmap(m, 16368);
        }
    }
    if (fd >= 0)
        ::close(fd);
    sem_post(sem);
    sem_close(sem);
    return v;
}

const std::array<uint64_t, 3>* entryOf(const SegmentView& v, pid_t pid) {
    for (const auto& e : v.entries)
        if (e[0] == static_cast<uint64_t>(pid))
            return &e;
    return nullptr;
}

uint64_t startTimeOf(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    return std::stoull(field);
}

// Another process of the platform's library: holds "FastRAM" and follows the parent's orders
// ('r' release, 'a' acquire, 'x' exit with the object held).
struct Holder {
    pid_t pid = -1;
    int orders = -1, answers = -1;
    void start() {
        int down[2], up[2];
        ASSERT_EQ(pipe(down), 0);
        ASSERT_EQ(pipe(up), 0);
        pid = fork();
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            auto* p = new ProcessSingleton::Pointer<Store>("FastRAM");
            char c = 'h';
            if (write(up[1], &c, 1) != 1)
                _exit(3);
            while (read(down[0], &c, 1) == 1) {
                if (c == 'r') {
                    delete p;
                    p = nullptr;
                } else if (c == 'a') {
                    p = new ProcessSingleton::Pointer<Store>("FastRAM");
                } else if (c == 'x') {
                    std::exit(0); // the process ends holding its object
                }
                if (write(up[1], &c, 1) != 1)
                    _exit(3);
            }
            _exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        orders = down[1];
        answers = up[0];
        char c = 0;
        ASSERT_EQ(read(answers, &c, 1), 1);
    }
    void order(char c) {
        ASSERT_EQ(write(orders, &c, 1), 1);
        if (c == 'x')
            return;
        char back = 0;
        ASSERT_EQ(read(answers, &back, 1), 1);
    }
    int reap() {
        int status = 0;
        waitpid(pid, &status, 0);
        ::close(orders);
        ::close(answers);
        return status;
    }
};

TEST(ObjectRegistry, TheUsersSegmentMapsEachLiveProcessToItsTable) {
    Holder child;
    child.start();
    SegmentView v = readSegment();
    ASSERT_TRUE(v.found) << "no segment VQM_GLB_ObjectRegistry" << getuid() << " while a process holds an object";
    EXPECT_EQ(v.file.st_uid, geteuid());
    EXPECT_EQ(v.file.st_mode & 0777, 0600u);
    EXPECT_EQ(v.file.st_size % sysconf(_SC_PAGESIZE), 0);
    EXPECT_EQ(v.words[0], 0x3E91C7D05B24A86Full);
    EXPECT_EQ(v.words[1], 0x5a8aec05a8aec05ull);
    EXPECT_EQ(v.words[2], 16368u);
    EXPECT_EQ(v.words[3], 32696u);
    EXPECT_EQ(v.words[4], 0u) << "no semaphore handle left behind";
    const std::string semPath = "/dev/shm/sem.VQM_GLB_ObjectRegistry" + std::to_string(getuid()) + "_lk";
    struct stat semFile {};
    ASSERT_EQ(stat(semPath.c_str(), &semFile), 0) << semPath;
    EXPECT_EQ(semFile.st_mode & 0777, 0600u);
    const auto* e = entryOf(v, child.pid);
    ASSERT_NE(e, nullptr) << "the other process has no entry";
    EXPECT_EQ((*e)[1], startTimeOf(child.pid));
    EXPECT_NE((*e)[2], 0u);

    {
        // This process's own entry names its table, which holds the object.
        ProcessSingleton::Pointer<Store> mine("FastRAM");
        const SegmentView now = readSegment();
        const auto* own = entryOf(now, getpid());
        ASSERT_NE(own, nullptr);
        const char* table = reinterpret_cast<const char*>((*own)[2]);
        EXPECT_EQ(std::string(table + 56, 7), "FastRAM");
        void* object = nullptr;
        std::memcpy(&object, table + 56 + 40, sizeof object);
        EXPECT_EQ(object, mine.get());
    }
    EXPECT_EQ(entryOf(readSegment(), getpid()), nullptr) << "the last release leaves the segment";

    child.order('r');
    EXPECT_EQ(entryOf(readSegment(), child.pid), nullptr) << "the other process's last release leaves the segment";
    child.order('a');
    EXPECT_NE(entryOf(readSegment(), child.pid), nullptr) << "its next acquire makes a new table";
    child.order('x');
    EXPECT_TRUE(WIFEXITED(child.reap()));
    EXPECT_EQ(entryOf(readSegment(), child.pid), nullptr) << "its exit removes its entry";

    // A process killed with its object held leaves its entry; the next attach of any process
    // of the user purges it.
    Holder killed;
    killed.start();
    ASSERT_NE(entryOf(readSegment(), killed.pid), nullptr);
    kill(killed.pid, SIGKILL);
    killed.reap();
    { ProcessSingleton::Pointer<Store> again("FastRAM"); }
    EXPECT_EQ(entryOf(readSegment(), killed.pid), nullptr) << "the dead process's entry is purged";
}

// Run by the next case in a program that replaced a holder of an object through exec.
TEST(ObjectRegistry, DISABLED_AcquireAfterExec) {
    ProcessSingleton::Pointer<Store> p("FastRAM");
    ASSERT_NE(p.get(), nullptr);
    EXPECT_EQ(p->words[0], 0xabcdu);
    EXPECT_EQ(ProcessSingleton::referenceCount("FastRAM"), 1u);
}

// exec keeps the process id and start time, so the segment still names the table of the program
// before; the new program makes a table of its own instead of using that address.
TEST(ObjectRegistry, AProgramStartedByExecMakesItsOwnTable) {
    pid_t pid = fork();
    if (pid == 0) {
        new ProcessSingleton::Pointer<Store>("FastRAM"); // held across exec
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            _exit(3);
        self[n] = 0;
        char filter[] = "--gtest_filter=ObjectRegistry.DISABLED_AcquireAfterExec";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char* args[] = {self, filter, disabled, nullptr};
        execv(self, args);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
}

// A segment under the user's name that others may open is not trusted with table addresses.
// Run where /dev/shm can be replaced by a private one (a mount namespace), so that no other
// process of the user sees the open segment.
TEST(ObjectRegistry, ASegmentOthersMayOpenIsRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/dev/shm", "tmpfs", 0, "mode=1777") != 0)
            _exit(77);
        const std::string name = "VQM_GLB_ObjectRegistry" + std::to_string(getuid());
        umask(0);
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd < 0)
            _exit(78);
        ::close(fd);
        ProcessSingleton::Pointer<Store> p("FastRAM");
        _exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private /dev/shm here";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("FATAL ERROR: call to shm_open() failed [13 - "), std::string::npos) << out;
}

TEST(ObjectRegistry, ConcurrentAcquireGivesOneObject) {
    std::vector<std::thread> threads;
    std::vector<void*> seen(8);
    std::vector<ProcessSingleton::Pointer<Store>*> held(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            held[i] = new ProcessSingleton::Pointer<Store>("Shared");
            seen[i] = held[i]->get();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<void*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(ProcessSingleton::referenceCount("Shared"), 8u);
    for (auto* p : held)
        delete p;
    EXPECT_EQ(ProcessSingleton::referenceCount("Shared"), 0u);
}

TEST(ObjectRegistry, SizeMismatchAndReleaseOfUnknown) {
    ProcessSingleton::Pointer<Store> a("Sized", 4096);
    EXPECT_DEATH({ ProcessSingleton::Pointer<Store> b("Sized", 8192); },
                 "FATAL ERROR: KELVANE - ObjectRegistry \"type mismatch\"");
    struct Unknown : ProcessSingleton::Pointer<Store> {
    } u;
    int local = 0;
    u.object = &local;
    u.release("nothing", 4); // ignored
    u.object = nullptr;
}

struct Loud {
    Loud() { std::fputs("constructed\n", stderr); }
};

// The object is made before the table is found full: the report follows its construction.
TEST(ObjectRegistry, AFullRegistryEndsAfterMakingTheObject) {
    EXPECT_DEATH(
        {
            std::vector<ProcessSingleton::Pointer<Store>*> held;
            while (ProcessSingleton::objectCount() < ProcessSingleton::kMaxObjects)
                held.push_back(new ProcessSingleton::Pointer<Store>(("o" + std::to_string(held.size())).c_str()));
            ProcessSingleton::Pointer<Loud> last("last");
        },
        "constructed\nFATAL ERROR: KELVANE - ObjectRegistry \"registry full\"");
}

TEST(OsMemory, MapProtectUnmap) {
    long page = mfw::osPageSize();
    ASSERT_GT(page, 0);
    EXPECT_GT(mfw::osPhysicalMemorySize(), 0u);
    char* p = static_cast<char*>(mfw::osMapMemory(static_cast<std::size_t>(page), 2));
    ASSERT_NE(p, nullptr);
    p[0] = 1;
    EXPECT_TRUE(mfw::osProtectMemory(p, static_cast<std::size_t>(page), 1));
    EXPECT_DEATH(p[0] = 2, "");
    EXPECT_TRUE(mfw::osAdviseMemory(p, static_cast<std::size_t>(page), true));
    EXPECT_TRUE(mfw::osUnmapMemory(p, static_cast<std::size_t>(page)));
    EXPECT_EQ(mfw::osMapMemory(~std::size_t(0) / 2, 2), nullptr);
    EXPECT_NE(mfw::osLastError(), 0);
}

TEST(AtomicRandom, PublishedSequenceAndDistinctDraws) {
    mfw::AtomicXorShift64Star r(1);
    uint64_t out = r.next();
    EXPECT_EQ(r.state(), (1ull << 25) | 1ull);
    EXPECT_EQ(out, ((1ull << 25) | 1ull) * 0x2545F4914F6CDD1Dull);
    // Reference xorshift64* from a seed.
    uint64_t x = 0x123456789abcdefull;
    r.seed(x);
    for (int i = 0; i < 100; ++i) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        ASSERT_EQ(r.next(), x * 0x2545F4914F6CDD1Dull);
    }
    // A zero state stays zero: the seed is stored as given.
    r.seed(0);
    EXPECT_EQ(r.state(), 0u);
    EXPECT_EQ(r.next(), 0u);
    EXPECT_EQ(r.state(), 0u);
    mfw::AtomicXorShift64Star zero(0);
    EXPECT_EQ(zero.state(), 0u);
    EXPECT_EQ(zero.next(), 0u);

    mfw::AtomicXorShift64Star shared(42);
    std::vector<std::vector<uint64_t>> per(8);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i)
                per[t].push_back(shared.next());
        });
    for (auto& t : ts)
        t.join();
    std::set<uint64_t> all;
    for (auto& v : per)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 8u * 20000u);
}
