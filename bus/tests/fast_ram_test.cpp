// The fast RAM store, its slabs, and the generators that use it (random-context, streaming).
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/fast_ram.h"
#include "pv/far_atomic.h"
#include "pv/random_context_generator.h"
#include "pv/streaming_generator.h"

#include "mfw/object_registry.h"
#include "mfw/singleton.h"
#include "mfw/write_snooper.h"
#include "vp_testing/fresh_process.h"
#include "vqm/environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace pv;

namespace {

std::string writeConfig(const std::string& text) {
    char path[] = "/tmp/fastramXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << text;
    return path;
}

struct Store {
    std::string path;
    std::unique_ptr<FastRAM::BusMaster> store;
    std::string out, err;
    explicit Store(const std::string& cfg) : path(writeConfig(cfg)) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        store = std::make_unique<FastRAM::BusMaster>(path, false);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
    }
    ~Store() { std::remove(path.c_str()); }
};

TEST(FastRamConfig, LinesAndMessages) {
    struct Case {
        const char* cfg;
        bool ok;
        const char* err; // expected on standard error (substring), "" for none
    } cases[] = {
        {"", true, ""},
        {"# comment\n# more\n", true, ""},
        {"+ 0 0\n", false, "FastRAM: ERROR in Storage - range cannot be empty\n"},
        {"+ 1000 4000000\n", false, "FastRAM: ERROR in Storage - range base must be aligned to slab size\n"},
        {"+ 10000000000 4000000\n", false, "FastRAM: ERROR in Storage - range base outside of address space size\n"},
        {"+ FFFC000000 8000000\n", false, "FastRAM: ERROR in Storage - range size outside of address space size\n"},
        {"= 0 0 4000000\n", false, "aliased ranges cannot be empty, equal or overlapping"},
        {"= 0 4000000 8000000\n", false, "aliased ranges cannot be empty, equal or overlapping"},
        {"+ 0\n", false, "FastRAM: ERROR - Line 1"},
        {"\n", false, "FastRAM: ERROR - Line 1, Unrecognised code '\n'"},
        {"# ok\n x\n", false, "FastRAM: ERROR - Line 2, Unrecognised code ' '"},
        {"M a\nM b\nM c\nM d\nM e\nM f\nM g\nM h\nM i\nM j\nM k\nM l\nM m\nM n\nM o\nM p\nM q\n", false,
         "FastRAM: ERROR - too many master ids\n"},
    };
    for (const Case& k : cases) {
        Store s(k.cfg);
        EXPECT_EQ(s.store->configured(), k.ok) << k.cfg;
        if (*k.err) {
            EXPECT_NE(s.err.find(k.err), std::string::npos) << k.cfg << " -> " << s.err;
            EXPECT_NE(s.err.find("FastRAM: ERROR - exit because of configuration failure in '" + s.path + "'"),
                      std::string::npos);
        } else {
            EXPECT_EQ(s.err, "") << k.cfg;
        }
    }
}

TEST(FastRamConfig, RangesAliasesAndTrace) {
    Store s("T\n+ 4000000 4000000\n+ 4000000 4000000\n= 0 8000000 4000000\n= 0 8000000 4000000\nM cpu0\nQ\nT\n");
    ASSERT_TRUE(s.store->configured()) << s.err;
    EXPECT_TRUE(s.store->isFast(0x4000000));
    EXPECT_TRUE(s.store->isFast(0x0) && s.store->isFast(0x8000000));
    EXPECT_FALSE(s.store->isFast(0xC000000));
    int aliases = 0;
    for (uint32_t i = 0; i < FastRAM::kAliasEntries; ++i) aliases += s.store->aliases()[i].count != 0;
    EXPECT_EQ(aliases, 1);
    auto count = [&](const std::string& t) {
        int n = 0;
        for (std::size_t at = s.out.find(t); at != std::string::npos; at = s.out.find(t, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("FastRAM: Add range 0x00_04000000...00_07ffffff\n"), 1);
    EXPECT_EQ(count("FastRAM: CONSTRUCTED\n"), 1);
    EXPECT_EQ(count("FastRAM: Trace disabled\n"), 1);
    EXPECT_EQ(count("FastRAM: Singleton size"), 2);
    EXPECT_EQ(count("FastRAM:   GlobalMonitor.log2_granule_size                              = 6\n"), 2);
    EXPECT_EQ(count("FastRAM: Alias range 0x00_00000000...00_03ffffff <=> 0x00_08000000...00_0bffffff\n"), 1);
    EXPECT_EQ(count("FastRAM: Enable masters with an id containing 'cpu0'\n"), 1);

    EXPECT_TRUE(s.store->masterEnabled("top.cpu0.pvbus_m"));
    EXPECT_FALSE(s.store->masterEnabled("top.cpu1.pvbus_m"));

    // Eight more different aliases: the table holds eight.
    testing::internal::CaptureStderr();
    bool last = true;
    for (uint64_t i = 1; i <= 8; ++i) last = s.store->addAlias(0x100000000ull * i, 0x100000000ull * i + 0x8000000, 0x4000000);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(last);
    EXPECT_NE(err.find("alias range table full"), std::string::npos);
}

// Device models leave std::cout in hexadecimal; the monitor configuration's numbers stay decimal
// and the stream keeps its own settings afterwards.
TEST(FastRamConfig, MonitorConfigurationIsPrintedInDecimalWhateverTheStreamsBase) {
    std::cout << std::hex << std::boolalpha;
    Store s("T\n");
    std::cout << std::dec << std::noboolalpha;
    EXPECT_NE(s.out.find("FastRAM:   GlobalMonitor.number_of_monitors                             = 16\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("FastRAM:   GlobalMonitor.log2_granule_size                              = 6\n"),
              std::string::npos);
    EXPECT_NE(s.out.find("FastRAM:   GlobalMonitor.match_secure_state                             = true\n"),
              std::string::npos);

    std::ostringstream os;
    os << std::hex << std::uppercase << std::boolalpha;
    s.store->printMonitorConfiguration(os, "");
    os.str("");
    os << 255 << ' ' << true;
    EXPECT_EQ(os.str(), "FF 1"); // base kept, truth values as numbers again
}

TEST(FastRamConfig, BadFileEndsTheProcess) {
    EXPECT_EXIT(FastRAM::BusMaster("/nonexistent/FastRAM.cfg", true), ::testing::ExitedWithCode(1),
                "FastRAM: ERROR - Could not open '/nonexistent/FastRAM.cfg'");
    const std::string p = writeConfig("?\n");
    EXPECT_EXIT(FastRAM::BusMaster(p, true), ::testing::ExitedWithCode(1), "exit because of configuration failure");
    std::remove(p.c_str());
}

TEST(FastRamConfig, EnvironmentChoosesTheFile) {
    unsetenv("KELVANE_FASTRAM");
    EXPECT_EQ(FastRAM::BusMaster::configurationPath(), "");
    setenv("KELVANE_FASTRAM", "0", 1);
    EXPECT_EQ(FastRAM::BusMaster::configurationPath(), "");
    setenv("KELVANE_FASTRAM", "1", 1);
    EXPECT_EQ(FastRAM::BusMaster::configurationPath(), "FastRAM.cfg");
    setenv("KELVANE_FASTRAM", "/x/y.cfg", 1);
    EXPECT_EQ(FastRAM::BusMaster::configurationPath(), "/x/y.cfg");
    // The variable is read under the process-wide environment lock: a read waits while another
    // module holds it.
    ASSERT_EQ(vqm::envMutex().lock(), 0);
    std::atomic<bool> done{false};
    std::string seen;
    std::thread other([&] {
        seen = FastRAM::BusMaster::configurationPath();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    vqm::envMutex().unlock();
    other.join();
    EXPECT_EQ(seen, "/x/y.cfg");
    unsetenv("KELVANE_FASTRAM");
}

// Masters take the store when the environment names a configuration: one store for the whole
// process, in the process object registry where every module finds it, enabling the masters whose
// pvbus_m name holds a configured pattern; it goes with its last holder.
TEST(FastRamConfig, MastersShareTheProcessWideStoreAndMatchTheirPatterns) {
    struct Case {
        const char* patterns;
        bool enabled;
        bool disabledLine;
    } cases[] = {
        {"M cpu0\n", true, false}, {"M ALL\n", true, false}, {"M top\n", true, false},
        {"M cpu1\n", false, false}, {"M all\n", false, false}, {"T\n", false, true},
        // Blanks, tabs and line ends part tokens; a carriage return or form feed is the pattern's own.
        {"M\tcpu0\tx\n", true, false}, {"T\nM cpu0\r\n", false, true}, {"T\nM\fcpu0\n", false, true},
        {"M cpu0\r x\n", false, false},
    };
    for (const Case& k : cases) {
        const std::string path = writeConfig(k.patterns);
        setenv("KELVANE_FASTRAM", path.c_str(), 1);
        testing::internal::CaptureStdout();
        auto first = std::make_unique<BusMaster>("top.cpu0", nullptr);
        auto second = std::make_unique<BusMaster>("top.cpu0", nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        unsetenv("KELVANE_FASTRAM");
        FastRAM::BusMaster* store = first->channelRoot().fastRam();
        ASSERT_NE(store, nullptr) << k.patterns;
        EXPECT_EQ(second->channelRoot().fastRam(), store);
        EXPECT_EQ(ProcessSingleton::referenceCount("FastRAM"), 2u) << k.patterns;
        EXPECT_EQ(first->channelRoot().fastRamEnabled(), k.enabled) << k.patterns;
        EXPECT_EQ(out.find("FastRAM: Disable master 'top.cpu0.pvbus_m'\n") != std::string::npos, k.disabledLine)
            << out;
        first.reset();
        EXPECT_EQ(ProcessSingleton::referenceCount("FastRAM"), 1u);
        testing::internal::CaptureStdout();
        second.reset();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ProcessSingleton::referenceCount("FastRAM"), 0u);
        EXPECT_EQ(mfw::singletonLookup("FastRAM", false), nullptr);
        std::remove(path.c_str());
    }
}

// A module whose store has another layout holds "FastRAM" with another size: the registry
// ends the process rather than hand either module the other's object.
TEST(FastRamConfig, AStoreOfAnotherLayoutEndsTheProcess) {
    struct OtherLayout {
        uint8_t bytes[64];
    };
    const std::string path = writeConfig("M cpu0\n");
    for (bool masterFirst : {false, true})
        EXPECT_DEATH(
            {
                setenv("KELVANE_FASTRAM", path.c_str(), 1);
                std::unique_ptr<BusMaster> master;
                if (masterFirst) master = std::make_unique<BusMaster>("top.cpu0", nullptr);
                ProcessSingleton::Pointer<OtherLayout> other("FastRAM", sizeof(OtherLayout));
                if (!masterFirst) master = std::make_unique<BusMaster>("top.cpu0", nullptr);
            },
            "FATAL ERROR: KELVANE - ObjectRegistry \"type mismatch\"")
            << masterFirst;
    std::remove(path.c_str());
}

struct Watcher : FastRAM::DMI::Master {
    int written = 0;
    void pageWritten(uint64_t, uint64_t) override { ++written; }
};

TEST(FastRamSlabs, AliasesShareMemoryAndWatchesReachHolders) {
    Store s("A\n= 8000000 18000000 4000000\n+ 0 4000000\n");
    ASSERT_TRUE(s.store->configured());
    FastRAM::Slab* a = s.store->getSlab(0x8000010, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(s.store->getSlab(0x18000010, nullptr), a);
    EXPECT_TRUE(s.store->slabPresent(2));
    EXPECT_FALSE(s.store->slabPresent(6));

    Watcher w1, w2;
    FastRAM::Slab* z = s.store->getSlab(0x1000, nullptr);
    z->watch(0x1000, &w1);
    z->watch(0x1000, &w2);
    EXPECT_TRUE(z->watched(0x1234));
    z->written(0x1FFF);
    EXPECT_EQ(w1.written + w2.written, 2);
    EXPECT_FALSE(z->watched(0x1000));
    z->written(0x1000); // unwatched: no callbacks
    EXPECT_EQ(w1.written, 1);
}

// A page holder that logs its name when its page is written; masters a, b, c... in turn.
struct Logger : FastRAM::DMI::Master {
    std::string* log = nullptr;
    char name = '?';
    void pageWritten(uint64_t, uint64_t) override { *log += name; }
};

template <std::size_t N>
void nameLoggers(Logger (&m)[N], std::string* log) {
    for (std::size_t i = 0; i < N; ++i) {
        m[i].log = log;
        m[i].name = char('a' + i);
    }
}

// A page's holders hear of a write newest first; any of them may leave, in any order, and a
// slab that goes first leaves its holders detached.
TEST(FastRamSlabs, PageListsKeepTheirOrderAsHoldersLeave) {
    struct Case {
        const char* leave; // holders leaving before the write
        const char* heard;
    } cases[] = {{"", "dcba"}, {"a", "dcb"}, {"c", "dba"}, {"d", "cba"}, {"bd", "ca"}, {"abcd", ""}};
    for (const Case& k : cases) {
        Store s("A\n+ 0 4000000\n");
        FastRAM::Slab* z = s.store->getSlab(0x3000, nullptr);
        ASSERT_NE(z, nullptr);
        std::string log;
        Logger m[4];
        nameLoggers(m, &log);
        for (int i = 0; i < 4; ++i) z->watch(0x3000 + 0x100 * i, &m[i]);
        z->watch(0x3000, &m[0]); // already listed: stays where it is
        for (const char* l = k.leave; *l; ++l) m[*l - 'a'].leave();
        EXPECT_EQ(z->holders(0x3FFF), 4 - std::strlen(k.leave)) << k.leave;
        z->written(0x3800);
        EXPECT_EQ(log, k.heard) << k.leave;
        for (const Logger& x : m) EXPECT_EQ(x.listed(), !std::strchr(k.leave, x.name)) << k.leave;
    }
    Logger kept;
    std::string log;
    kept.log = &log;
    {
        Store s("A\n+ 0 4000000\n");
        s.store->getSlab(0, nullptr)->watch(0, &kept);
        EXPECT_TRUE(kept.listed());
    }
    EXPECT_FALSE(kept.listed());
}

// A master stepping aside holds nothing (no count, no callback) yet keeps its place: watching
// the same page again puts it back where it was; watching another page moves it there.
TEST(FastRamSlabs, MastersSteppingAsideHearNothingAndComeBackToTheirPlace) {
    Store s("A\n+ 0 4000000\n");
    FastRAM::Slab* z = s.store->getSlab(0x3000, nullptr);
    ASSERT_NE(z, nullptr);
    std::string log;
    Logger m[3];
    nameLoggers(m, &log);
    for (Logger& x : m) z->watch(0x3000, &x);
    m[1].stepAside();
    EXPECT_FALSE(m[1].listed());
    EXPECT_EQ(z->holders(0x3000), 2u);
    z->written(0x3000);
    EXPECT_EQ(log, "ca");
    for (bool watched : {false, true}) { // back after the write, then back onto a watched page
        log.clear();
        if (watched) z->watch(0x3000, &m[0]);
        EXPECT_EQ(z->watched(0x3000), watched);
        m[1].stepAside();
        z->watch(0x3000, &m[1]);
        EXPECT_TRUE(m[1].listed());
        EXPECT_EQ(z->holders(0x3000), 3u);
        z->written(0x3000);
        EXPECT_EQ(log, "cba") << watched;
    }
    m[1].stepAside();
    z->watch(0x5000, &m[1]);
    EXPECT_EQ(z->holders(0x3000), 2u);
    EXPECT_EQ(z->holders(0x5000), 1u);
    log.clear();
    z->written(0x5000);
    EXPECT_EQ(log, "b");
}

// One thread brings a master back onto a watched page without the lock while another writes
// the page: once both are done, a master back on the page was told of the write or has its page
// watched, or a later write would not reach it.
TEST(FastRamSlabs, ComingBackRacingAWriteLeavesNoHolderUnwatched) {
    struct Holder : FastRAM::DMI::Master {
        std::atomic<int> written{0};
        void pageWritten(uint64_t, uint64_t) override { ++written; }
    };
    Store s("A\n+ 0 4000000\n");
    FastRAM::Slab* z = s.store->getSlab(0x7000, nullptr);
    ASSERT_NE(z, nullptr);
    ASSERT_TRUE(z->locking);
    Holder m;
    std::atomic<int> round{0}, done{0};
    constexpr int kRounds = 20000;
    // Spins first: a yield takes longer than the whole race window.
    auto waitFor = [](const std::atomic<int>& a, int v) {
        for (int spins = 0; a.load() != v; ++spins)
            if (spins > 20000) std::this_thread::yield();
    };
    std::thread writer([&] {
        for (int r = 1; r <= kRounds; ++r) {
            waitFor(round, r);
            z->written(0x7000);
            done.fetch_add(1);
        }
    });
    int unwatchedHolders = 0;
    for (int r = 1; r <= kRounds; ++r) {
        z->watch(0x7000, &m); // listed and watched, then aside: the next watch is a lock-free one
        m.stepAside();
        round.store(r);
        for (volatile int i = 0; i < (r * 37) % 1024; i = i + 1) {
        } // staggered: the write lands before, inside and after the watch
        const int told = m.written.load();
        z->watch(0x7000, &m);
        waitFor(done, r);
        if (m.listed() && !z->watched(0x7000) && m.written.load() == told) ++unwatchedHolders;
    }
    writer.join();
    EXPECT_EQ(unwatchedHolders, 0);
    EXPECT_GT(m.written.load(), 0);
}

// A write tells a page's holders while the page is still watched, then clears the bit; a told
// holder stays listed and hears of the next write only after watching again; watching another
// page, in this slab or another, moves it there.
TEST(FastRamSlabs, HoldersAreToldBeforeTheBitClearsAndMoveWithTheirWatch) {
    Store s("A\n+ 0 8000000\n");
    FastRAM::Slab* z = s.store->getSlab(0x3000, nullptr);
    FastRAM::Slab* y = s.store->getSlab(0x4003000, nullptr);
    ASSERT_NE(z, nullptr);
    ASSERT_NE(y, nullptr);
    struct Seer : FastRAM::DMI::Master {
        FastRAM::Slab* slab = nullptr;
        std::vector<std::pair<uint64_t, bool>> told; // page, watched while told
        void pageWritten(uint64_t page, uint64_t size) override {
            EXPECT_EQ(size, 4096u);
            told.emplace_back(page, slab->watched(page));
        }
    } a, b;
    a.slab = b.slab = z;
    z->watch(0x3000, &a);
    z->written(0x3010);
    EXPECT_EQ(a.told, (std::vector<std::pair<uint64_t, bool>>{{0x3000, true}}));
    EXPECT_FALSE(z->watched(0x3000));
    EXPECT_TRUE(a.listed());
    EXPECT_EQ(z->holders(0x3000), 1u);
    z->written(0x3020); // not watched again: nothing to tell
    EXPECT_EQ(a.told.size(), 1u);
    z->watch(0x3000, &a);
    z->written(0x3FFF);
    EXPECT_EQ(a.told.size(), 2u);
    EXPECT_EQ(z->holders(0x3000), 1u);

    z->watch(0x3000, &b);
    z->watch(0x5000, &a); // moves
    EXPECT_EQ(z->holders(0x3000), 1u);
    EXPECT_EQ(z->holders(0x5000), 1u);
    z->written(0x3000);
    EXPECT_EQ(a.told.size(), 2u);
    EXPECT_EQ(b.told.size(), 1u);
    y->watch(0x4003000, &a); // and to another slab
    EXPECT_EQ(z->holders(0x5000), 0u);
    EXPECT_EQ(y->holders(0x4003000), 1u);
    z->written(0x5000);
    EXPECT_EQ(a.told.size(), 2u);
    a.slab = y;
    y->written(0x4003000);
    ASSERT_EQ(a.told.size(), 3u);
    EXPECT_EQ(a.told.back(), (std::pair<uint64_t, bool>{0x4003000, true}));
}

TEST(FastRamSlabs, PlatformMemoryMustCoverTheSlab) {
    Store s("D\n+ 0 4000000\n");
    struct PageGrant : FastRAM::DMI::Master {
        uint8_t* getHostMemory(uint64_t, uint64_t) override { return nullptr; }
    } requester;
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.store->getSlab(0x10, &requester), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FastRAM: ERROR in Storage - failed to gain DMI\n");
    EXPECT_EQ(s.store->slabIfPresent(0x10), nullptr); // tried again later
}

// master -> 1 MiB RAM at 0, the master using a store with slab 0 as fast RAM.
struct FastBench : ::testing::Test {
    Store s{"A\n+ 0 4000000\n"};
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x100000, 3)};
    void SetUp() override {
        master->pvbus_m.connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
        master->channelRoot().useFastRam(s.store.get(), true);
    }
};

TEST_F(FastBench, RandomContextFastPathAndBusPath) {
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    uint64_t v = 0x1122334455667788ull, back = 0;
    AccessContext w;
    w.sizeCode = 3;
    w.data = reinterpret_cast<uint8_t*>(&v);
    TransactionAttributes t;
    ASSERT_EQ(g->write(&t, nullptr, 0x2000, w, nullptr), Tx_Result::OK);
    AccessContext r;
    r.sizeCode = 3;
    r.data = reinterpret_cast<uint8_t*>(&back);
    ASSERT_EQ(g->read(&t, nullptr, 0x2000, r, nullptr), Tx_Result::OK);
    EXPECT_EQ(back, v);
    EXPECT_EQ(ram->pageCount(), 0u); // served by the store, not the slave
    // A size code of -1 copies nothing and succeeds.
    AccessContext none;
    none.data = reinterpret_cast<uint8_t*>(&back);
    EXPECT_EQ(g->read(&t, nullptr, 0x2000, none, nullptr), Tx_Result::OK);

    // Outside fast RAM the access takes the bus.
    master->channelRoot().useFastRam(s.store.get(), false);
    RandomContextTransactionGenerator* slow = master->control.createRandomContextTransactionGenerator();
    ASSERT_EQ(slow->write(&t, nullptr, 0x3000, w, nullptr), Tx_Result::OK);
    EXPECT_EQ(ram->pageCount(), 1u);
    back = 0;
    ASSERT_EQ(slow->read(&t, nullptr, 0x3000, r, nullptr), Tx_Result::OK);
    EXPECT_EQ(back, v);
    // A service request is delivered; its outcome travels in the request's own record.
    uint8_t operand[8] = {1};
    TransactionAttributes fa;
    fa.setServiceKind(ServiceFarAtomic);
    FarAtomicRequest refused(far_atomic::atomic_add, false, false, operand, 4);
    EXPECT_TRUE(slow->sendServiceRequest(sizeof refused, &refused, &fa, 0x3000, nullptr));
    EXPECT_NE(getTransactionResult(refused), Tx_Result(Tx_Result::OK)) << "the slave does no atomics";
    slave_config_t atomics;
    atomics.setFlag5();
    ram->control->configure(&atomics);
    FarAtomicRequest add(far_atomic::atomic_add, false, false, operand, 4);
    EXPECT_TRUE(slow->sendServiceRequest(sizeof add, &add, &fa, 0x3000, nullptr));
    EXPECT_TRUE(add.serviceFound);
    EXPECT_EQ(getTransactionResult(add), Tx_Result(Tx_Result::OK));
    uint32_t low = 0;
    AccessContext r32;
    r32.sizeCode = 2;
    r32.data = reinterpret_cast<uint8_t*>(&low);
    ASSERT_EQ(slow->read(&t, nullptr, 0x3000, r32, nullptr), Tx_Result::OK);
    EXPECT_EQ(low, 0x55667789u);
}

// A store that takes slab memory from the platform ("D"), where the RAM grants a page at a time
// and so cannot back a 64 MiB slab: each random-context access reports that once and, carrying
// data, goes over the bus, which serves it; one without data copies nothing and succeeds.
TEST(FastRamSlabs, RandomContextAccessesWithoutSlabMemoryTakeTheBus) {
    Store s("D\n+ 0 4000000\n");
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x100000, 3)};
    master->pvbus_m.connectTo(ram->pvbus_s);
    ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    master->channelRoot().useFastRam(s.store.get(), true);
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    TransactionAttributes t;
    const std::string report = "FastRAM: ERROR in Storage - failed to gain DMI\n";
    uint64_t v = 0x1122334455667788ull, back = 0;
    AccessContext w;
    w.sizeCode = 3;
    w.data = reinterpret_cast<uint8_t*>(&v);
    AccessContext r = w;
    r.data = reinterpret_cast<uint8_t*>(&back);
    AccessContext none;
    none.data = reinterpret_cast<uint8_t*>(&back);
    testing::internal::CaptureStderr();
    EXPECT_EQ(g->write(&t, nullptr, 0x2000, w, nullptr), Tx_Result::OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), report);
    uint64_t stored = 0;
    std::memcpy(&stored, ram->getReadStorage(0x2000, nullptr), 8);
    EXPECT_EQ(stored, v) << "the slave took the write";
    testing::internal::CaptureStderr();
    EXPECT_EQ(g->read(&t, nullptr, 0x2000, r, nullptr), Tx_Result::OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), report);
    EXPECT_EQ(back, v);
    back = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(g->read(&t, nullptr, 0x2000, none, nullptr), Tx_Result::OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), report);
    EXPECT_EQ(back, 0u);
    EXPECT_EQ(s.store->slabIfPresent(0x2000), nullptr);
}

// With trace output on, a slab the platform refuses is traced like one it grants: the line with
// the pointer it gave (null here) comes before the error, and the next access asks again.
TEST(FastRamSlabs, TraceShowsThePlatformsAnswerBeforeTheError) {
    Store s("D\nT\n+ 0 4000000\n");
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x100000, 3)};
    master->pvbus_m.connectTo(ram->pvbus_s);
    ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    master->channelRoot().useFastRam(s.store.get(), true);
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    TransactionAttributes t;
    uint64_t v = 0x1122334455667788ull;
    AccessContext w;
    w.sizeCode = 3;
    w.data = reinterpret_cast<uint8_t*>(&v);
    char got[64];
    std::snprintf(got, sizeof got, "FastRAM: Got platform DMI => %p\n", static_cast<void*>(nullptr));
    const std::string trace = std::string("FastRAM: Get DMI for 0000000000[0x4000000]\n") + got;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(g->write(&t, nullptr, 0x2000, w, nullptr), Tx_Result::OK);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "FastRAM: ERROR in Storage - failed to gain DMI\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), trace);
    }
}

TEST_F(FastBench, RandomContextHostMemoryCoversTheWholeRangeAndLatencyComesBack) {
    master->channelRoot().useFastRam(s.store.get(), false);
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    auto* dmi = dynamic_cast<RandomContextTransactionGeneratorImpl*>(g);
    ASSERT_NE(dmi, nullptr);
    // Host memory is handed out only for a range the grant covers whole: here one written page.
    TransactionAttributes t;
    uint64_t v = 0;
    AccessContext fill;
    fill.sizeCode = 3;
    fill.data = reinterpret_cast<uint8_t*>(&v);
    ASSERT_EQ(g->write(&t, nullptr, 0x2000, fill, nullptr), Tx_Result::OK);
    uint8_t* page = dmi->getHostMemory(0x2000, 0x1000);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dmi->getHostMemory(0x2800, 0x800), page + 0x800);
    EXPECT_EQ(dmi->getHostMemory(0x2000, 0x1001), nullptr);
    EXPECT_EQ(dmi->getHostMemory(0x2FFF, 2), nullptr);
    EXPECT_EQ(dmi->getHostMemory(0x2000, 0), nullptr);
    page[0x10] = 0x5A; // the very memory the bus sees
    uint8_t b = 0;
    AccessContext r8;
    r8.sizeCode = 0;
    r8.data = &b;
    ASSERT_EQ(g->read(&t, nullptr, 0x2010, r8, nullptr), Tx_Result::OK);
    EXPECT_EQ(b, 0x5A);

    std::vector<uint8_t> slow(0x1000);
    ram->setProvidedStorage(0xA000, 0xB000, slow.data(), 1, 1000, 300);
    // A read over the bus leaves the slave's latency, added to what the caller brought.
    AccessContext r;
    r.sizeCode = 3;
    r.data = reinterpret_cast<uint8_t*>(&v);
    r.accumulatedLatency = 5;
    ASSERT_EQ(g->read(&t, nullptr, 0xA000, r, nullptr), Tx_Result::OK);
    EXPECT_EQ(r.accumulatedLatency, 5u + 8 * 1000);
    // A write works on a copy: the caller's context stays as it was.
    AccessContext w;
    w.sizeCode = 3;
    w.data = reinterpret_cast<uint8_t*>(&v);
    w.accumulatedLatency = 7;
    ASSERT_EQ(g->write(&t, nullptr, 0xA000, w, nullptr), Tx_Result::OK);
    EXPECT_EQ(w.accumulatedLatency, 7u);
}

TEST_F(FastBench, FastWritesClearMonitorEntries) {
    s.store->monitorConfig.match_access_width = true;
    FastRAM::MonitorEntry e;
    e.address = 0x2008;
    e.size = 8;
    e.flag = 1;
    ASSERT_TRUE(s.store->addMonitorEntry(e));
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    uint64_t v = 1;
    AccessContext c;
    c.data = reinterpret_cast<uint8_t*>(&v);
    c.sizeCode = 2;
    TransactionAttributes t;
    g->write(&t, nullptr, 0x2000, c, nullptr); // 4 bytes: the entry of 8 stays
    EXPECT_EQ(s.store->monitorEntryCount(), 1u);
    c.sizeCode = 3;
    g->write(&t, nullptr, 0x2000, c, nullptr);
    EXPECT_EQ(s.store->monitorEntryCount(), 0u);
}

TEST_F(FastBench, StreamingOneProbePerPageAndWatchedWrites) {
    master->channelRoot().useFastRam(s.store.get(), false); // stream over the bus
    std::vector<uint8_t> pattern(0x4000);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7);
    TransactionGenerator* w = master->control.createTransactionGenerator();
    for (std::size_t i = 0; i < pattern.size(); i += 4) {
        uint32_t x;
        std::memcpy(&x, &pattern[i], 4);
        ASSERT_TRUE(w->write32(0x10000 + i, x));
    }
    StreamingTransactionGenerator* g = master->control.createStreamingTransactionGenerator();
    auto* impl = static_cast<StreamingTransactionGeneratorImpl*>(g);
    g->setRange(0x10000, 0x4000);
    g->seek(0x10000);
    std::vector<uint8_t> got;
    for (int guard = 0; guard < 1000 && got.size() < pattern.size(); ++guard) {
        const uint8_t* p = nullptr;
        uint32_t len = 64;
        g->next(&p, &len);
        ASSERT_NE(p, nullptr);
        got.insert(got.end(), p, p + len);
    }
    EXPECT_EQ(got, pattern);
    EXPECT_EQ(impl->probeCount(), 4u); // one per page
    const uint8_t* p = nullptr;
    uint32_t len = 4;
    EXPECT_FALSE(g->next(&p, &len)); // past the range
    EXPECT_EQ(p, nullptr);

    // A seek outside the range leaves no current region.
    g->seek(0x10100);
    g->seek(0x90000);
    EXPECT_EQ(impl->currentRegion(), nullptr);
    len = 4;
    EXPECT_FALSE(g->next(&p, &len));
}

TEST_F(FastBench, FastWriteIntoAWatchedPageDropsTheWindow) {
    StreamingTransactionGenerator* g = master->control.createStreamingTransactionGenerator();
    auto* impl = static_cast<StreamingTransactionGeneratorImpl*>(g);
    g->setRange(0x4000, 0x2000);
    g->seek(0x4000);
    const uint8_t* p = nullptr;
    uint32_t len = 16;
    EXPECT_TRUE(g->next(&p, &len));
    ASSERT_NE(impl->currentRegion(), nullptr);
    EXPECT_TRUE(impl->currentRegion()->holdsDirect());
    RandomContextTransactionGenerator* rc = master->control.createRandomContextTransactionGenerator();
    uint32_t v = 0xA5A5A5A5;
    AccessContext c;
    c.data = reinterpret_cast<uint8_t*>(&v);
    c.sizeCode = 2;
    TransactionAttributes t;
    ASSERT_EQ(rc->write(&t, nullptr, 0x4010, c, nullptr), Tx_Result::OK);
    EXPECT_FALSE(impl->currentRegion()->holdsDirect());
    len = 4;
    EXPECT_TRUE(g->next(&p, &len)); // acquired again: fresh bytes
    ASSERT_NE(p, nullptr);
    uint32_t seen;
    std::memcpy(&seen, p, 4);
    EXPECT_EQ(seen, 0xA5A5A5A5u);
}

// A write on another thread tells a page's holders one after the other. While it is telling the
// first, the stream that holds the page is destroyed, or watches the page again: the stream
// waits for the write to be done, so the write never calls a destroyed region and a window taken
// after the write is not dropped for it.
TEST_F(FastBench, AWriteTellingItsHoldersHoldsOffTheirDestructionAndNewWatches) {
    FastRAM::Slab* z = s.store->getSlab(0x4000, nullptr);
    ASSERT_NE(z, nullptr);
    ASSERT_TRUE(z->locking);
    RandomContextTransactionGenerator* rc = master->control.createRandomContextTransactionGenerator();
    // Listed after the stream, so told first; it waits there for the stream to be done with its
    // step, giving up after a bounded number of turns (the step then waits for this write).
    struct Telling : FastRAM::DMI::Master {
        std::atomic<bool> entered{false}, streamDone{false};
        bool sawStreamDone = false;
        void pageWritten(uint64_t, uint64_t) override {
            entered = true;
            for (int turn = 0; turn < 200000 && !streamDone.load(); ++turn) std::this_thread::yield();
            sawStreamDone = streamDone.load();
        }
    };
    for (bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destroyed" : "watching again");
        StreamingTransactionGenerator* g = master->control.createStreamingTransactionGenerator();
        auto* impl = static_cast<StreamingTransactionGeneratorImpl*>(g);
        g->setRange(0x4000, 0x1000);
        g->seek(0x4000);
        const uint8_t* p = nullptr;
        uint32_t len = 16;
        ASSERT_TRUE(g->next(&p, &len));
        PrefetchRegion* r = impl->currentRegion();
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->holdsDirect());
        if (!destroy) {
            g->seek(0x4000); // drops the handed-out window; the region stays on the page
            ASSERT_FALSE(r->holdsDirect());
        }
        Telling first;
        z->watch(0x4000, &first);
        uint32_t v = destroy ? 0x11111111 : 0x22222222;
        std::thread writer([&] {
            AccessContext c;
            c.data = reinterpret_cast<uint8_t*>(&v);
            c.sizeCode = 2;
            TransactionAttributes t;
            EXPECT_EQ(rc->write(&t, nullptr, 0x4010, c, nullptr), Tx_Result::OK);
        });
        while (!first.entered.load()) std::this_thread::yield();
        if (destroy) {
            delete g;
        } else {
            len = 32;
            EXPECT_TRUE(g->next(&p, &len));
        }
        first.streamDone = true;
        writer.join();
        EXPECT_FALSE(first.sawStreamDone);
        if (!destroy) {
            EXPECT_TRUE(r->holdsDirect()); // taken after the write: nothing to drop
            EXPECT_TRUE(z->watched(0x4000));
            ASSERT_EQ(len, 32u);
            uint32_t seen = 0;
            std::memcpy(&seen, p + 0x10, 4);
            EXPECT_EQ(seen, v);
            delete g;
        }
    }
}

// A write on another thread finds a stream's region holding its page just before the stream
// parks it, and tells it before or after the park; it clears the page's bit only once the
// region is back on its page (without the lock, the bit being still set then). The write leaves
// the window to the region's own thread, which also releases it in the park; and the window
// taken back is one the write revoked: the stream takes it again and watches the page, so the
// next write reaches it.
TEST_F(FastBench, ARegionParkedWhileAWriteTellsItHearsOfTheNextWrite) {
    FastRAM::Slab* z = s.store->getSlab(0x5000, nullptr);
    ASSERT_NE(z, nullptr);
    ASSERT_TRUE(z->locking);
    StreamingTransactionGenerator* g = master->control.createStreamingTransactionGenerator();
    RandomContextTransactionGenerator* rc = master->control.createRandomContextTransactionGenerator();
    // Waits a bounded number of turns: a step that never comes fails the checks below, not hangs.
    auto waitFor = [](const std::atomic<bool>& b) {
        for (int turn = 0; turn < 200000 && !b.load(); ++turn) std::this_thread::yield();
        return b.load();
    };
    struct Region : PrefetchRegion {
        using PrefetchRegion::PrefetchRegion;
        std::function<bool(const std::atomic<bool>&)> waitFor;
        bool tellFirst = false;
        std::atomic<bool> armed{false}, told{false}, parked{false}, revoked{false}, back{false};
        bool sawParked = true, sawBack = false, windowKept = false;
        void revokePrefetchRange(uint64_t first, uint64_t last) override {
            if (!armed.exchange(false)) return PrefetchRegion::revokePrefetchRange(first, last);
            told = true;
            if (!tellFirst) sawParked = waitFor(parked);
            const uint8_t* before = host;
            PrefetchRegion::revokePrefetchRange(first, last);
            windowKept = host == before;
            revoked = true;
            sawBack = waitFor(back);
        }
    };
    auto write = [&](uint64_t a, uint32_t v) {
        AccessContext c;
        c.data = reinterpret_cast<uint8_t*>(&v);
        c.sizeCode = 2;
        TransactionAttributes t;
        EXPECT_EQ(rc->write(&t, nullptr, a, c, nullptr), Tx_Result::OK);
    };
    for (bool tellFirst : {true, false}) {
        SCOPED_TRACE(tellFirst ? "told before the park" : "told once parked");
        Region r(static_cast<StreamingTransactionGeneratorImpl*>(g), 0x5000, 0x5FFF);
        r.waitFor = waitFor;
        r.tellFirst = tellFirst;
        ASSERT_TRUE(r.acquireDirectWindow(0x5000));
        ASSERT_TRUE(r.holdsDirect());
        ASSERT_TRUE(z->watched(0x5000));
        r.armed = true;
        std::thread writer([&] { write(0x5010, 0x11111111); });
        ASSERT_TRUE(waitFor(r.told));
        if (tellFirst) {
            EXPECT_TRUE(waitFor(r.revoked));
        }
        r.park(); // as the generator drops its regions
        r.parked = true;
        EXPECT_TRUE(waitFor(r.revoked));
        r.reuse(0x5000, 0x5FFF); // the next pass, in the same slot
        EXPECT_TRUE(r.acquireDirectWindow(0x5000));
        r.back = true;
        writer.join();
        EXPECT_TRUE(r.sawParked);
        EXPECT_TRUE(r.sawBack);
        EXPECT_TRUE(r.windowKept);
        // As the generator's next() does: a window it no longer holds is taken again.
        if (!r.holdsDirect()) {
            EXPECT_TRUE(r.acquireDirectWindow(0x5000));
        }
        EXPECT_TRUE(r.holdsDirect());
        EXPECT_TRUE(z->watched(0x5000));
        write(0x5020, tellFirst ? 0x22222222 : 0x33333333);
        EXPECT_FALSE(r.holdsDirect()); // the second write reached the region
        ASSERT_TRUE(r.acquireDirectWindow(0x5000));
        uint32_t seen = 0;
        std::memcpy(&seen, r.host + 0x20, 4);
        EXPECT_EQ(seen, tellFirst ? 0x22222222u : 0x33333333u);
    }
}

// A region told of a written page revokes its routes over the page, or over the empty range when
// the page's end would pass the top of the address space.
TEST_F(FastBench, ARegionToldOfAWrittenPageRevokesThatPage) {
    StreamingTransactionGenerator* g = master->control.createStreamingTransactionGenerator();
    struct Region : PrefetchRegion {
        using PrefetchRegion::PrefetchRegion;
        std::vector<Range> revoked;
        void revokePrefetchRange(uint64_t first, uint64_t last) override {
            revoked.push_back(Range{first, last});
            PrefetchRegion::revokePrefetchRange(first, last);
        }
    } r(static_cast<StreamingTransactionGeneratorImpl*>(g), 0x3000, 0x3FFF);
    struct Case {
        uint64_t base, size, first, last;
    } cases[] = {{0x3000, 0x1000, 0x3000, 0x3FFF},
                 {0x3000, 0, 1, 0},
                 {0xFFFFFFFFFFFFF000, 0x1000, 0xFFFFFFFFFFFFF000, ~uint64_t(0)},
                 {0xFFFFFFFFFFFFF000, 0x2000, 1, 0}};
    for (const Case& k : cases) {
        r.revoked.clear();
        r.pageWritten(k.base, k.size);
        ASSERT_EQ(r.revoked.size(), 1u) << std::hex << k.base << "+" << k.size;
        EXPECT_EQ(r.revoked[0].first, k.first) << std::hex << k.base << "+" << k.size;
        EXPECT_EQ(r.revoked[0].last, k.last) << std::hex << k.base << "+" << k.size;
    }
}

// A region giving up its channel, when its generator goes or drops its regions, revokes it: the
// memory page it was routed to is told and lets go of the channel too.
TEST_F(FastBench, RegionsGivingUpTheirChannelsRevokeThem) {
    master->channelRoot().useFastRam(s.store.get(), false); // stream over the bus
    MemoryPage* page = ram->findOrCreatePage(0x10000);
    for (bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "generator destroyed" : "regions dropped");
        StreamingTransactionGenerator* g = master->control.createStreamingTransactionGenerator();
        auto* impl = static_cast<StreamingTransactionGeneratorImpl*>(g);
        g->setRange(0x10000, 0x1000);
        g->seek(0x10000);
        const uint8_t* p = nullptr;
        uint32_t len = 16;
        ASSERT_TRUE(g->next(&p, &len));
        ASSERT_NE(impl->currentRegion(), nullptr);
        ASSERT_NE(impl->currentRegion()->channel, nullptr);
        EXPECT_EQ(page->readEnd.channels.size(), 1u);
        if (destroy) {
            delete g;
        } else {
            g->setRange(0x10000, 0x2000);
        }
        EXPECT_EQ(page->readEnd.channels.size(), 0u);
        if (!destroy) delete g;
    }
}

// With the host write snooper on, a region watches its window's page through the snooper and
// asks no copy-holder grant: another master may write the page (through a pointer of its own,
// or in fast RAM), and the stream then hands out the same window as changed, with the new bytes;
// dropping the window gives the page back to the snooper.
TEST_F(FastBench, WithTheWriteSnooperRegionsWatchTheirPagesThroughIt) {
    vp_testing::inNewProcess([&] {
        VQMEnvironmentVariables::set_env_nonempty("KELVANE_WRITE_SNOOPER", "1");
        VQMEnvironmentVariables::set_env_nonempty("KELVANE_WRITE_SNOOPER_NO_WARN", "1");
        namespace ws = mfw::WriteSnooper_MT_AS;
        ASSERT_TRUE(ws::isActive());
        RandomContextTransactionGenerator* rc = master->control.createRandomContextTransactionGenerator();
        TransactionGenerator* w = master->control.createTransactionGenerator();
        for (bool fast : {false, true}) {
            SCOPED_TRACE(fast ? "fast RAM" : "over the bus");
            master->channelRoot().useFastRam(s.store.get(), fast);
            StreamingTransactionGenerator* g = master->control.createStreamingTransactionGenerator();
            auto* impl = static_cast<StreamingTransactionGeneratorImpl*>(g);
            const uint64_t base = fast ? 0x20000 : 0x30000;
            if (!fast) {
                ASSERT_TRUE(w->write32(base, 0)); // memory of its own, not the fill page
            }
            g->setRange(base, 0x2000);
            g->seek(base);
            const uint8_t* p = nullptr;
            uint32_t len = 4096;
            ASSERT_TRUE(g->next(&p, &len)); // the whole first window: on to the next region
            const uint8_t* window = p;
            PrefetchRegion* r = impl->firstRegion();
            ASSERT_NE(r, nullptr);
            ASSERT_TRUE(r->holdsDirect());
            const ws::Slot* slot = ws::slotOf(window);
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->page & ~uint64_t(0xFFF), reinterpret_cast<uint64_t>(window));
            auto at = [&](uint64_t a) {
                g->seek(a);
                len = 4;
                return g->next(&p, &len);
            };
            EXPECT_FALSE(at(base + 0x40)); // unchanged
            const uint64_t probes = impl->probeCount();

            if (fast) {
                uint32_t v = 0x5A;
                AccessContext c;
                c.data = reinterpret_cast<uint8_t*>(&v);
                c.sizeCode = 2;
                TransactionAttributes t;
                ASSERT_EQ(rc->write(&t, nullptr, base + 0x40, c, nullptr), Tx_Result::OK);
            } else {
                DirectAccessRegion d;
                TransactionAttributes t;
                ASSERT_TRUE(w->requestDirectAccess(false, &t, nullptr, base + 0x40, &d));
                ASSERT_NE(d.pointer, nullptr);
                ASSERT_TRUE(d.access & 2);
                d.pointer[base + 0x40 - d.first] = 0x5A;
            }
            EXPECT_TRUE(r->holdsDirect());
            EXPECT_TRUE(at(base + 0x40)); // changed
            EXPECT_EQ(p, window + 0x40);
            EXPECT_EQ(p[0], 0x5A);
            EXPECT_EQ(impl->probeCount(), probes); // the same window
            len = 4096;
            g->next(&p, &len); // the rest of the window: on to the next region
            EXPECT_FALSE(at(base + 0x40)); // watched again after the change

            g->setRange(0, 0);
            EXPECT_NE(slot->page & ~uint64_t(0xFFF), reinterpret_cast<uint64_t>(window));
            delete g;
        }
    });
}

// A stream that drops its regions and streams again keeps one holder per page, comes back onto
// its pages (without the lock where they stay watched) and hears of writes as before.
TEST_F(FastBench, StreamingAgainKeepsOneHolderPerPageAndHearsOfWrites) {
    StreamingTransactionGenerator* g = master->control.createStreamingTransactionGenerator();
    auto* impl = static_cast<StreamingTransactionGeneratorImpl*>(g);
    FastRAM::Slab* z = s.store->getSlab(0, nullptr);
    RandomContextTransactionGenerator* rc = master->control.createRandomContextTransactionGenerator();
    uint32_t v = 0;
    AccessContext c;
    c.data = reinterpret_cast<uint8_t*>(&v);
    c.sizeCode = 2;
    TransactionAttributes t;
    auto pass = [&](uint64_t first) {
        g->setRange(0, 0);
        g->setRange(first, 0x2000);
        g->seek(first);
        for (int i = 0; i < 2; ++i) {
            const uint8_t* p = nullptr;
            uint32_t len = 4096;
            EXPECT_TRUE(g->next(&p, &len));
            ASSERT_NE(p, nullptr);
            uint32_t seen;
            std::memcpy(&seen, p + 0x10, 4);
            EXPECT_EQ(seen, first + i * 0x1000 == 0x4000 ? v : 0u) << std::hex << first + i * 0x1000;
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(0x4000);
        EXPECT_EQ(z->holders(0x4000), 1u) << k;
        EXPECT_EQ(z->holders(0x5000), 1u) << k;
        EXPECT_TRUE(z->watched(0x4000)) << k;
        if (k == 0) {
            g->setRange(0, 0); // dropped: no holder left, nothing to tell
            EXPECT_EQ(z->holders(0x4000), 0u);
            v = 0x11111111;
            ASSERT_EQ(rc->write(&t, nullptr, 0x4010, c, nullptr), Tx_Result::OK);
            EXPECT_FALSE(z->watched(0x4000));
        }
    }
    // The current region came back onto a watched page without the lock: a write still reaches it.
    g->seek(0x4000);
    ASSERT_TRUE(impl->currentRegion()->holdsDirect());
    v = 0x22222222;
    ASSERT_EQ(rc->write(&t, nullptr, 0x4010, c, nullptr), Tx_Result::OK);
    EXPECT_FALSE(impl->currentRegion()->holdsDirect());
    EXPECT_EQ(z->holders(0x4000), 1u); // told, still listed: it watches the page again next
    pass(0x4000);
    // Other pages: the regions move there.
    pass(0x8000);
    EXPECT_EQ(z->holders(0x4000) + z->holders(0x5000), 0u);
    EXPECT_EQ(z->holders(0x8000) + z->holders(0x9000), 2u);
}

// A stream over 64 KiB of registers whose device answers each byte with its address's low byte
// and records the addresses it is asked for.
struct RegisterStream {
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<BusSlave> regs{BusSlave::create("top.regs", nullptr, 0x10000, 3)};
    Device device;
    std::vector<uint64_t> reads;
    StreamingTransactionGenerator* g = nullptr;
    RegisterStream() {
        master->pvbus_m.connectTo(regs->pvbus_s);
        device.read.bindFunction([this](ReadTransaction t) {
            reads.push_back(t.getAddress());
            const uint8_t v = uint8_t(t.getAddress());
            return t.setData(&v, 1);
        });
        regs->device.connectTo(device);
        g = master->control.createStreamingTransactionGenerator();
    }
};

// A stream over registers (no direct window) copies only what its range holds, however often
// it comes back: a device sees no read beyond the stream's last address.
TEST(StreamingCopies, StayInsideTheStreamsRange) {
    RegisterStream bench;
    std::vector<uint64_t>& reads = bench.reads;
    StreamingTransactionGenerator* g = bench.g;
    struct Case {
        uint64_t first, size, at;
        uint32_t wanted, given;
    } cases[] = {{0x10, 8, 0x10, 16, 8}, {0x10, 8, 0x14, 16, 4}, {0xFF0, 0x20, 0xFF8, 16, 8}, {0x2000, 0x1800, 0x2F00, 0x1000, 0x100}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.first << "+" << k.size << " at " << k.at);
        g->setRange(k.first, k.size);
        for (int pass = 0; pass < 2; ++pass) { // the second pass reuses the region's copy buffer
            reads.clear();
            g->seek(k.at);
            const uint8_t* p = nullptr;
            uint32_t len = k.wanted;
            ASSERT_TRUE(g->next(&p, &len));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(len, k.given) << "pass " << pass;
            EXPECT_EQ(p[0], uint8_t(k.at)) << "pass " << pass;
            ASSERT_FALSE(reads.empty());
            for (uint64_t a : reads) {
                EXPECT_GE(a, k.first) << "pass " << pass;
                EXPECT_LE(a, k.first + k.size - 1) << "pass " << pass;
            }
        }
    }
}

// Asking a stream over registers for no bytes reads none: the device sees no access, nothing is
// handed out and the stream stays where it was.
TEST(StreamingCopies, NothingWantedReadsNothing) {
    RegisterStream bench;
    std::vector<uint64_t>& reads = bench.reads;
    StreamingTransactionGenerator* g = bench.g;
    g->setRange(0x100, 0x100);
    g->seek(0x120);
    const uint8_t* p = nullptr;
    uint32_t len = 0;
    g->next(&p, &len);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(reads.empty());
    len = 4;
    ASSERT_TRUE(g->next(&p, &len));
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(p[0], 0x20);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.front(), 0x120u);
}

// A fast write that spans pages reaches the windows held on every one of them: each region
// drops its window, and the stream's next bytes there come as fresh ones.
TEST_F(FastBench, FastWriteAcrossWatchedPagesDropsEveryPagesWindow) {
    RandomContextTransactionGenerator* rc = master->control.createRandomContextTransactionGenerator();
    StreamingTransactionGenerator* g = master->control.createStreamingTransactionGenerator();
    auto* impl = static_cast<StreamingTransactionGeneratorImpl*>(g);
    TransactionAttributes t;
    struct Case {
        uint64_t at;
        uint32_t bytes;
        bool dropped[3];
    } cases[] = {
        {0x8000, 0x3000, {true, true, true}},
        {0x8FFC, 8, {true, true, false}},
        {0x9800, 0x1000, {false, true, true}},
        {0x9000, 0x1000, {false, true, false}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.at << "+" << k.bytes);
        g->setRange(0x8000, 0x3000 + k.bytes); // a new range each time: fresh regions
        g->setRange(0x8000, 0x3000);
        g->seek(0x8000);
        PrefetchRegion* regions[3] = {};
        for (int page = 0; page < 3; ++page) {
            const uint8_t* p = nullptr;
            uint32_t len = 4096;
            ASSERT_TRUE(g->next(&p, &len));
            ASSERT_EQ(len, 4096u);
        }
        regions[0] = impl->firstRegion();
        for (int page = 1; page < 3; ++page) regions[page] = regions[page - 1] ? regions[page - 1]->nextLink : nullptr;
        for (PrefetchRegion* r : regions) {
            ASSERT_NE(r, nullptr);
            ASSERT_TRUE(r->holdsDirect());
        }
        std::vector<uint8_t> bytes(k.bytes, 0x5A);
        AccessContext c;
        c.sizeCode = 0;
        c.beatCount = k.bytes;
        c.data = bytes.data();
        ASSERT_EQ(rc->write(&t, nullptr, k.at, c, nullptr), Tx_Result::OK);
        for (int page = 0; page < 3; ++page) {
            EXPECT_EQ(!regions[page]->holdsDirect(), k.dropped[page]) << "page " << page;
            g->seek(0x8000 + 0x1000 * uint64_t(page));
            const uint8_t* p = nullptr;
            uint32_t len = 4;
            EXPECT_EQ(g->next(&p, &len), k.dropped[page]) << "page " << page << ": bytes reported as fresh";
        }
    }
}

// Each range change drops the regions and the next pass makes them again: every pass reads
// memory as it now is, and a write reaches the windows of the pass that holds the page.
TEST_F(FastBench, StreamingPassesAfterRangeChanges) {
    RandomContextTransactionGenerator* rc = master->control.createRandomContextTransactionGenerator();
    StreamingTransactionGenerator* g = master->control.createStreamingTransactionGenerator();
    auto* impl = static_cast<StreamingTransactionGeneratorImpl*>(g);
    TransactionAttributes t;
    for (uint32_t pages : {4u, 6u, 2u, 70u, 3u}) {
        std::vector<uint8_t> pattern(pages * 4096);
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 13 + pages);
        AccessContext c;
        c.sizeCode = 0;
        c.beatCount = uint32_t(pattern.size());
        c.data = pattern.data();
        ASSERT_EQ(rc->write(&t, nullptr, 0x8000, c, nullptr), Tx_Result::OK);
        g->setRange(0x8000, pattern.size());
        g->seek(0x8000);
        std::vector<uint8_t> got;
        for (uint32_t k = 0; k < pages; ++k) {
            const uint8_t* p = nullptr;
            uint32_t len = 4096;
            EXPECT_TRUE(g->next(&p, &len));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(len, 4096u);
            got.insert(got.end(), p, p + len);
        }
        EXPECT_EQ(got, pattern) << pages;
        PrefetchRegion* first = impl->firstRegion();
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->holdsDirect());
        uint32_t v = 0;
        AccessContext c4;
        c4.sizeCode = 2;
        c4.data = reinterpret_cast<uint8_t*>(&v);
        ASSERT_EQ(rc->write(&t, nullptr, 0x8010, c4, nullptr), Tx_Result::OK);
        EXPECT_FALSE(first->holdsDirect()) << pages;
    }
}

} // namespace

namespace {

// The bus map tells a master of the map being rebuilt and rebuilt; a fast-RAM master with a
// mapper on its route has nothing to do with either and says nothing.
TEST(FastRamRoute, MapRebuildEventsAreIgnoredWithAMapperOnTheRoute) {
    Store s("A\n+ 0 4000000\n");
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<PVBusMapper> mapper{new PVBusMapper("top.map", nullptr, 1, 1, mfw::Params())};
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x100000, 3)};
    master->pvbus_m.connectTo(mapper->slavePort(0));
    mapper->masterPort(0).connectTo(ram->pvbus_s);
    master->channelRoot().useFastRam(s.store.get(), true);
    ASSERT_TRUE(master->channelRoot().fastRamEnabled());
    master->handleBusMapEvent(0, nullptr);
    ASSERT_EQ(master->busNode().downstreamLinkCount(), 1u);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int kind : {1, 2, 1, 2}) EXPECT_FALSE(master->handleBusMapEvent(kind, "")) << kind;
    const std::string text = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "");
}

} // namespace

namespace {

// Slab creation races between threads; every thread sees the one slab and its own bytes.
TEST(FastRamThreads, ConcurrentFirstUseAndDistinctPages) {
    Store s("A\n+ 0 8000000\n");
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    master->channelRoot().useFastRam(s.store.get(), true);
    std::vector<RandomContextTransactionGenerator*> gens;
    for (int k = 0; k < 4; ++k) gens.push_back(master->control.createRandomContextTransactionGenerator());
    std::atomic<int> go{0};
    std::vector<FastRAM::Slab*> seen(4);
    std::vector<std::thread> ts;
    for (int k = 0; k < 4; ++k)
        ts.emplace_back([&, k] {
            while (!go.load()) {
            }
            seen[k] = s.store->getSlab(0x4000000 + 0x1000 * k, nullptr);
            TransactionAttributes t;
            for (uint64_t i = 0; i < 20000; ++i) {
                uint64_t v = (uint64_t(k) << 32) | i;
                AccessContext c;
                c.sizeCode = 3;
                c.data = reinterpret_cast<uint8_t*>(&v);
                gens[k]->writeWithContext(&t, nullptr, 0x10000 * (k + 1) + (i & 0x1F8), c);
            }
        });
    go = 1;
    for (auto& t : ts) t.join();
    for (int k = 1; k < 4; ++k) EXPECT_EQ(seen[k], seen[0]);
    for (int k = 0; k < 4; ++k) {
        uint64_t v = 0;
        AccessContext c;
        c.sizeCode = 3;
        c.data = reinterpret_cast<uint8_t*>(&v);
        TransactionAttributes t;
        gens[0]->readWithContext(&t, nullptr, 0x10000 * (k + 1) + (19999 & 0x1F8), c);
        EXPECT_EQ(v >> 32, uint64_t(k));
    }
}

} // namespace
