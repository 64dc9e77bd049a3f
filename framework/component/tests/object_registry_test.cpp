// Process object registry, the OS memory helpers and the atomic random-number generator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <set>
#include <thread>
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

TEST(ObjectRegistry, NamesOfAnyLengthAreComparedInFull) {
    for (std::size_t length : {30u, 255u, 300u, 5000u}) {
        const std::string base(length, 'n');
        ProcessSingleton::Pointer<Store> a((base + "1").c_str());
        ProcessSingleton::Pointer<Store> b((base + "2").c_str());
        EXPECT_NE(a.get(), b.get()) << length;
        ProcessSingleton::Pointer<Store> again((base + "1").c_str());
        EXPECT_EQ(again.get(), a.get()) << length;
        EXPECT_EQ(ProcessSingleton::referenceCount((base + "1").c_str()), 2u) << length;
    }
    EXPECT_EQ(ProcessSingleton::objectCount(), 0u);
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
