// The system cache's remaining access kinds through its ports: non-snooping reads and writes
// (with failed allocations), WriteBacks from upstream caches, preloads, debug reads that see
// bytes still in flight, and far atomics at the cache or at the slave.
#include "cache/hln310_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "pv/far_atomic.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"
#include "quorvel_top_factory.h"

namespace {

using namespace ACE;

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// Memory below the cache: one log line per transaction ("R"/"W"/"S" for a service request,
// operation, address, bytes); a hook runs while a write is still on its way (before it lands).
struct Memory : pv::pvbusslave_t::device_if {
    std::map<uint64_t, uint8_t> bytes;
    std::vector<std::string> log;
    bool failReads = false, failWrites = false;
    std::function<void()> duringWrite;
    pv::Tx_Result access(pv::TransactionBase& t, bool isRead) {
        pv::TransactionRecord* r = t.record();
        if (r->serviceRecord()) {
            log.push_back("S " + std::to_string(t.getAddress()));
            static_cast<pv::FarAtomicRequest*>(r->serviceRecord())->serviceFound = true;
            return pv::Tx_Result::WONTPREFETCH;
        }
        if (r->completedBeats == 0) {
            log.push_back(std::string(isRead ? "R " : "W ") + operationName(r->aceOperation) + " " +
                          std::to_string(t.getAddress()) + " " +
                          std::to_string(uint64_t(r->beatCount) * r->beatBytes()));
            if (!isRead && duringWrite) {
                auto hook = std::move(duringWrite);
                hook();
            }
        }
        if (isRead ? failReads : failWrites) return pv::Tx_Result::ABORT;
        uint32_t n = t.getBeatBytes();
        for (uint32_t i = 0; i < n && r->data; ++i) {
            if (isRead)
                r->data[i] = bytes.count(t.getAddress() + i) ? bytes[t.getAddress() + i] : 0;
            else
                bytes[t.getAddress() + i] = r->data[i];
        }
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result read(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result write(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
    uint64_t value(uint64_t a) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | (bytes.count(a + i) ? bytes[a + i] : 0);
        return v;
    }
};

// An upstream master answering snoops with chosen flags and bytes; it may act while snooped.
struct Master : pv::pvbusmaster_t::device_if {
    uint8_t answer = 0, fill = 0;
    std::vector<std::string> snoops;
    std::function<void()> whileSnooped;
    void aceSnoopRequest(uint32_t, SnoopRequest* q) override {
        snoops.push_back(operationName(q->operation));
        if (whileSnooped) {
            auto hook = std::move(whileSnooped);
            hook();
        }
        q->response = answer;
        if ((answer & RespDataTransfer) && q->data) std::memset(q->data, fill, size_t(q->last - q->first + 1));
    }
    void debugACESnoopRequest(uint32_t p, SnoopRequest* q) override { aceSnoopRequest(p, q); }
};

constexpr uint32_t kWbNsh = 0xFF, kWbIsh = 0xFF | (1u << 8), kWbSys = 0xFF | (3u << 8);
constexpr uint32_t kDebug = 1u << 18;

struct Rig {
    NoEngine context;
    std::unique_ptr<mfw::ComponentBase> component;
    HLN310Interconnect::Cache* cache = nullptr;
    Memory memory;
    pv::pvbusslave_t memoryPort;
    Master cpu, gpu;
    pv::pvbusmaster_t cpuPort, gpuPort;
    mfw::MFWControlProtocol control;

    explicit Rig(const char* size = "65536", mfw::Params p = {}) {
        Quorvel_Top_NMS::registerPlatformFactories();
        p.emplace("cache_size_in_bytes", size);
        p.emplace("num_cache_ways", "4");
        p.emplace("num_upstream_ports", "2");
        p.emplace("num_downstream_ports", "1");
        p.emplace("reentrancy_support", "off");
        p.emplace("acchannelen_snoop", "3");
        p.emplace("num_full_ace_ports", "2");
        mfw::ComponentFactory* f = gen::newComponentFactory("HLN310Cache");
        component.reset(f->instantiate("top:mesh:hln310_cache", &context, p));
        f->release();
        cache = dynamic_cast<HLN310Interconnect::Cache*>(component.get());
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(component->findPort("$control"));
        pv::slave_config_t config;
        config.ace_operation_mask = 0xFFFFFF;
        config.forward_service_requests = 1;
        memoryPort.initialise(nullptr, 0, "ram", ~uint64_t(0), &memory, nullptr, false, config);
        component->findPort("downstream[0]").connectTo(memoryPort);
        cpuPort.initialiseWithoutLogger(0, "cpu", nullptr, &cpu);
        cpuPort.connectTo(component->findPort("upstream[0]"));
        gpuPort.initialiseWithoutLogger(1, "gpu", nullptr, &gpu);
        gpuPort.connectTo(component->findPort("upstream[1]"));
        control.configure({});
        control.init();
        control.reset(0);
        cache->setSnoopRequester(0, true);
        cache->setSnoopRequester(1, true);
    }
    cache::GCache& engine() { return cache->engine(); }
    pv::Tx_Result access(pv::pvbusmaster_t& port, bool isRead, ace_operation_t op, uint32_t word, uint64_t address,
                         void* data, uint32_t bytes, uint8_t* flags = nullptr, uint32_t master = 0) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        a.masterId = master;
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = static_cast<uint8_t*>(data);
        r.sizeCode = 3;
        r.beatCount = bytes / 8;
        uint8_t status[64];
        r.beatStatus = status;
        pv::Tx_Result res = isRead ? port.generator()->readRecord(&a, address, r)
                                   : port.generator()->writeRecord(&a, address, r);
        if (flags) *flags = r.responseFlags;
        return res;
    }
    pv::Tx_Result access(bool isRead, ace_operation_t op, uint32_t word, uint64_t address, void* data, uint32_t bytes,
                         uint8_t* flags = nullptr) {
        return access(cpuPort, isRead, op, word, address, data, bytes, flags);
    }
    // A far atomic as a master hands it to the memory system; its outcome is in `fa`.
    void atomic(pv::FarAtomicRequest& fa, uint32_t word, uint64_t address) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        a.setServiceKind(pv::ServiceFarAtomic);
        cpuPort.generator()->sendServiceRequest(sizeof fa, &fa, &a, address, nullptr);
    }
    uint32_t entryOf(uint64_t address, uint32_t word) {
        cache::Request probe;
        probe.address = address;
        probe.attributes.attributeWord = word;
        cache::EntryRange set;
        return engine().findEntry(engine().lookupKey(probe, set));
    }
    uint64_t lineWord(uint32_t e, uint64_t offset) {
        uint64_t v = 0;
        std::memcpy(&v, engine().ram().dataOf(e) + offset, 8);
        return v;
    }
};

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "; ";
    return s;
}

void countEvent(void* counter, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<int*>(counter); }

struct Counted {
    RZO::v1::EventClass* ec;
    int n = 0;
    explicit Counted(mfw::EventSourceBase& s) : ec(s.getEventClass(1)) { ec->RegisterCallback(&countEvent, &n); }
    ~Counted() { ec->UnregisterCallback(&countEvent, &n); }
};

// A write-back, non-shareable write that misses and whose fill fails: written around, dropped
// (answered OK but counted and said) or refused, write-around first.
TEST(NonSnoopingPaths, FailedWriteAllocation) {
    struct Case {
        bool around, drop;
        pv::Tx_Result::Code result;
        const char* log;
        uint32_t dropped;
    } cases[] = {
        {false, false, pv::Tx_Result::ABORT, "R ReadNoSnoop 4096 64; ", 0},
        {false, true, pv::Tx_Result::OK, "R ReadNoSnoop 4096 64; ", 1},
        {true, false, pv::Tx_Result::OK, "R ReadNoSnoop 4096 64; W WriteNoSnoop 4104 8; ", 0},
        {true, true, pv::Tx_Result::OK, "R ReadNoSnoop 4096 64; W WriteNoSnoop 4104 8; ", 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        cache::GCache& g = rig.engine();
        g.policy().writeAroundOnFailedAllocation = c.around;
        g.policy().dropOnFailedAllocation = c.drop;
        g.verbosity = 1;
        rig.memory.failReads = true;
        uint64_t v = 0x1122334455667788ull;
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.access(false, WriteNoSnoop, kWbNsh, 0x1008, &v, 8), pv::Tx_Result(c.result));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(joined(rig.memory.log), c.log);
        EXPECT_EQ(g.droppedWrites, c.dropped);
        EXPECT_EQ(err.find("was dropped: its line could not be allocated") != std::string::npos, c.dropped != 0)
            << err;
        EXPECT_EQ(rig.entryOf(0x1008, kWbNsh), cache::kNoEntry);
        if (c.around) EXPECT_EQ(rig.memory.value(0x1008), v);
    }
}

// Non-shareable and system-domain lines are filled with ReadNoSnoop and nobody is snooped; a
// system-domain line holds what memory holds, and a dirty one goes down before its way is reused.
TEST(NonSnoopingPaths, FillsWithoutSnoops) {
    Rig rig("256", {{"num_cache_ways", "1"}}); // four sets of one way
    rig.memory.bytes[0x2010] = 0x77;
    Counted misses(rig.engine().statistics().readMiss);
    struct Case {
        uint32_t word;
        const char* log;
    } cases[] = {{kWbNsh, "R ReadNoSnoop 8192 64; "}, {kWbSys, "R ReadNoSnoop 8192 64; "}, {0x00, "R ReadNoSnoop 8208 8; "}};
    for (const Case& c : cases) {
        rig.memory.log.clear();
        rig.engine().invalidateAll(false, nullptr);
        uint64_t v = 0;
        ASSERT_EQ(rig.access(true, ReadNoSnoop, c.word, 0x2010, &v, 8), pv::Tx_Result::OK) << c.word;
        EXPECT_EQ(v, 0x77u) << c.word;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.word;
    }
    EXPECT_EQ(misses.n, 2); // the device read is not the cache's
    EXPECT_TRUE(rig.cpu.snoops.empty() && rig.gpu.snoops.empty());
    // A dirty system-domain line, evicted by a line of the same set, is written back first.
    uint64_t v = 0xABCDull;
    rig.memory.log.clear();
    ASSERT_EQ(rig.access(false, WriteNoSnoop, kWbSys, 0x2010, &v, 8), pv::Tx_Result::OK);
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWbSys, 0x2110, &v, 8), pv::Tx_Result::OK);
    EXPECT_EQ(joined(rig.memory.log), "R ReadNoSnoop 8192 64; W WriteNoSnoop 8192 64; R ReadNoSnoop 8448 64; ");
    EXPECT_EQ(rig.memory.value(0x2010), 0xABCDu);
}

// A WriteBack of exactly one line allocates a dirty, shared entry; part of a line, or a line a
// snoop from below is working on, goes around the cache.
TEST(WriteBackPath, AllocatesWholeLinesOnly) {
    struct Case {
        const char* what;
        uint64_t address;
        uint32_t bytes;
        bool duringSnoop, allocated;
    } cases[] = {
        {"a whole line", 0x3000, 64, false, true},
        {"half a line", 0x3000, 32, false, false},
        {"a line being snooped", 0x3000, 64, true, false},
    };
    for (const Case& c : cases) {
        Rig rig("65536", {{"reentrancy_support", "on"}});
        cache::GCache& g = rig.engine();
        Counted allocs(g.statistics().allocWrite), misses(g.statistics().writeMiss);
        std::vector<uint8_t> line(c.bytes, 0x42);
        pv::Tx_Result res = pv::Tx_Result::Undefined;
        if (c.duringSnoop) {
            // The upstream cache evicts its line while the cache passes a snoop from below up to it.
            rig.cpu.whileSnooped = [&] { res = rig.access(false, WriteBack, kWbIsh, c.address, line.data(), c.bytes); };
            ACE::SnoopRequest s;
            s.operation = ReadShared;
            s.first = c.address;
            s.last = c.address + 63;
            s.domain = ACE::adomain_t(1);
            rig.cache->aceSnoopRequest(0, &s);
        } else {
            res = rig.access(false, WriteBack, kWbIsh, c.address, line.data(), c.bytes);
        }
        EXPECT_EQ(res, pv::Tx_Result::OK) << c.what;
        uint32_t e = rig.entryOf(c.address, kWbIsh);
        EXPECT_EQ(e != cache::kNoEntry, c.allocated) << c.what;
        EXPECT_EQ(allocs.n, c.allocated ? 1 : 0) << c.what;
        EXPECT_EQ(misses.n, 1) << c.what;
        if (c.allocated) {
            uint64_t t = g.ram().tagOf(e);
            EXPECT_TRUE((t & cache::tag::Dirty) && !(t & cache::tag::Unique)) << c.what;
            EXPECT_TRUE(rig.memory.log.empty()) << joined(rig.memory.log);
        } else {
            EXPECT_EQ(joined(rig.memory.log), "W WriteNoSnoop 12288 " + std::to_string(c.bytes) + "; ") << c.what;
        }
    }
}

// Preloads of non-shareable lines take the non-snooping paths: a plain preload reads the line
// in (a miss traced as a preload), a make-unique one claims it without dirtying it and ends the
// reservations of other masters.
TEST(PreloadPath, NonShareableLines) {
    Rig rig;
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    Counted misses(rig.engine().statistics().readMiss), writeMisses(rig.engine().statistics().writeMiss);
    EXPECT_EQ(maintenance.preload(0x4000, kWbNsh, false), pv::Tx_Result::OK);
    EXPECT_EQ(misses.n, 1);
    EXPECT_EQ(maintenance.preload(0x4000, kWbNsh, false), pv::Tx_Result::OK); // a hit: nothing traced
    EXPECT_EQ(misses.n, 1);
    // The other master's reservation on the line goes with a make-unique preload.
    uint64_t v = 0;
    ASSERT_EQ(rig.access(rig.gpuPort, true, ReadNoSnoop, kWbNsh | (1u << 17), 0x4000, &v, 8, nullptr, 7),
              pv::Tx_Result::OK);
    EXPECT_EQ(maintenance.preload(0x4000, kWbNsh, true), pv::Tx_Result::OK);
    EXPECT_EQ(rig.access(rig.gpuPort, false, WriteNoSnoop, kWbNsh | (1u << 17), 0x4000, &v, 8, nullptr, 7),
              pv::Tx_Result::EXCLUSIVEABORT);
    uint32_t e = rig.entryOf(0x4000, kWbNsh);
    ASSERT_NE(e, cache::kNoEntry);
    EXPECT_FALSE(rig.engine().ram().tagOf(e) & cache::tag::Dirty);
    EXPECT_EQ(maintenance.preload(0x5000, kWbNsh, true), pv::Tx_Result::OK);
    EXPECT_EQ(writeMisses.n, 1);
    EXPECT_EQ(joined(rig.memory.log), "R ReadNoSnoop 16384 64; R ReadNoSnoop 20480 64; ");
}

// Debug reads never wait and change nothing: a held line answers at once; else upstream
// copies, else memory, with the bytes of writes still in flight laid over it.
TEST(DebugReads, SeeBytesStillInFlight) {
    struct Case {
        const char* what;
        const char* size;
        uint32_t writeWord, readWord;
        uint64_t address;
        uint32_t bytes;
        uint64_t expect[2];
        uint8_t flags;
        const char* log;
    } cases[] = {
        // The outstanding write of 0x6000-0x601f (bytes 0x5A) covers the whole read.
        {"sized, covered", "65536", 0x66, kWbNsh, 0x6008, 8, {0x5A5A5A5A5A5A5A5Aull, 0}, 9,
         "W WriteNoSnoop 24576 32; "},
        // A 16-byte read of which the first half is in the outstanding write.
        {"sized, half covered", "65536", 0x66, kWbNsh, 0x6018, 16, {0x5A5A5A5A5A5A5A5Aull, 0x1111111111111111ull},
         0, "W WriteNoSnoop 24576 32; R DebugRead 24600 16; "},
        {"zero-size, half covered", "0", kWbIsh, kWbIsh, 0x6018, 16,
         {0x5A5A5A5A5A5A5A5Aull, 0x1111111111111111ull}, 0, "W WriteNoSnoop 24576 32; R DebugRead 24600 16; "},
    };
    for (const Case& c : cases) {
        Rig rig(c.size);
        for (uint64_t a = 0x6000; a < 0x6040; ++a) rig.memory.bytes[a] = 0x11;
        std::vector<uint8_t> data(32, 0x5A);
        uint64_t got[2] = {0, 0};
        uint8_t flags = 0xFF;
        pv::Tx_Result seen = pv::Tx_Result::Undefined;
        rig.memory.duringWrite = [&] {
            seen = rig.access(rig.gpuPort, true, ReadNoSnoop, c.readWord | kDebug, c.address, got, c.bytes, &flags);
        };
        // The write goes around the cache (a type it does not allocate on writes, or no lines).
        ASSERT_EQ(rig.access(false, WriteNoSnoop, c.writeWord, 0x6000, data.data(), 32), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(seen, pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(got[0], c.expect[0]) << c.what;
        EXPECT_EQ(got[1], c.expect[1]) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.what;
    }
}

TEST(DebugReads, HeldLinesUpstreamCopiesAndProbes) {
    Rig rig;
    uint64_t v = 0x99, got = 0;
    uint8_t flags = 0;
    ASSERT_EQ(rig.access(false, WriteNoSnoop, kWbNsh, 0x7000, &v, 8), pv::Tx_Result::OK);
    rig.memory.log.clear();
    EXPECT_EQ(rig.access(true, ReadNoSnoop, kWbNsh | kDebug, 0x7000, &got, 8, &flags), pv::Tx_Result::OK);
    EXPECT_EQ(got, 0x99u);
    EXPECT_EQ(flags, 25); // held Unique: nothing asked, nothing read
    EXPECT_TRUE(rig.memory.log.empty());
    // An upstream cache that holds the line dirty answers for it; memory is not read.
    rig.gpu.answer = RespDataTransfer | RespPassDirty;
    rig.gpu.fill = 0x3C;
    EXPECT_EQ(rig.access(true, ReadShared, kWbIsh | kDebug, 0x8000, &got, 8, &flags), pv::Tx_Result::OK);
    EXPECT_EQ(got, 0x3C3C3C3C3C3C3C3Cull);
    EXPECT_EQ(flags, RespDataTransfer | RespPassDirty);
    EXPECT_EQ(joined(rig.gpu.snoops), "DebugRead; ");
    EXPECT_TRUE(rig.memory.log.empty());
    // Non-shareable: nobody is snooped.
    EXPECT_EQ(rig.access(true, ReadNoSnoop, kWbNsh | kDebug, 0x8000, &got, 8), pv::Tx_Result::OK);
    EXPECT_EQ(rig.gpu.snoops.size(), 1u);
    EXPECT_EQ(joined(rig.memory.log), "R DebugRead 32768 8; ");
    // A probe without beats that misses.
    EXPECT_EQ(rig.access(true, ReadNoSnoop, kWbNsh | kDebug, 0x9000, nullptr, 0), pv::Tx_Result::WONTPREFETCH);
}

pv::FarAtomicRequest farAdd(uint64_t operand, uint8_t size = 8) {
    uint8_t bytes[16] = {};
    std::memcpy(bytes, &operand, 8);
    return pv::FarAtomicRequest(far_atomic::atomic_add, false, true, bytes, size);
}
uint64_t prior(const pv::FarAtomicRequest& fa) {
    uint64_t v = 0;
    std::memcpy(&v, fa.priorValue, 8);
    return v;
}

// Far atomics on lines this cache may hold: applied to the held line (it becomes dirty, nothing
// goes down), or, on memory it does not keep, executed at the slave side by a read and a write.
TEST(FarAtomics, AtTheCacheOrAtTheSlave) {
    struct Case {
        const char* what;
        uint32_t word;
        uint64_t address;
        bool heldFirst;
        uint64_t cached;   // the line's word after the add (0: not held)
        uint64_t memory;   // memory's word after the add
        const char* log;
    } cases[] = {
        {"a held write-back line", kWbNsh, 0xA000, true, 0x105, 0x100, ""},
        {"a write-back miss", kWbNsh, 0xA000, false, 0x105, 0x100, "R ReadNoSnoop 40960 64; "},
        {"normal non-cacheable, shareable", 0x22 | (1u << 8), 0xA000, false, 0, 0x105,
         "R Default 40960 8; W Default 40960 8; "},
        {"unaligned at the slave", 0x22 | (1u << 8), 0xA001, false, 0, 0x600,
         "R Default 40961 8; W Default 40961 8; "},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.memory.bytes[c.address] = 0x00;
        rig.memory.bytes[0xA000] = 0x00;
        rig.memory.bytes[0xA001] = 0x01;
        uint64_t base = c.address == 0xA000 ? 0x100 : 0x1;
        if (c.heldFirst) {
            uint64_t v = 0;
            ASSERT_EQ(rig.access(true, ReadNoSnoop, c.word, c.address, &v, 8), pv::Tx_Result::OK);
            rig.memory.log.clear();
        }
        Counted slave(rig.engine().statistics().atomicSlave), entry(rig.engine().statistics().entryAfterFarAtomic);
        pv::FarAtomicRequest fa = farAdd(5);
        rig.atomic(fa, c.word, c.address);
        EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::OK)) << c.what;
        EXPECT_TRUE(fa.serviceFound) << c.what;
        EXPECT_EQ(prior(fa), base) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.what;
        uint32_t e = rig.entryOf(c.address, c.word);
        if (c.cached) {
            ASSERT_NE(e, cache::kNoEntry) << c.what;
            EXPECT_EQ(rig.lineWord(e, c.address & 63), c.cached) << c.what;
            EXPECT_TRUE(rig.engine().ram().tagOf(e) & cache::tag::Dirty) << c.what;
            EXPECT_EQ(entry.n, 1) << c.what;
        } else {
            EXPECT_EQ(slave.n, 1) << c.what;
        }
        EXPECT_EQ(rig.memory.value(0xA000), c.memory) << c.what;
    }
}

TEST(FarAtomics, FaultsMended) {
    // An atomic crossing a line is never applied to the held line: the line is cleaned out and
    // the atomic runs on memory.
    {
        Rig rig;
        uint64_t v = 0x0102030405060708ull;
        ASSERT_EQ(rig.access(false, WriteNoSnoop, kWbNsh, 0xB038, &v, 8), pv::Tx_Result::OK); // dirty, held
        rig.memory.log.clear();
        pv::FarAtomicRequest fa = farAdd(1);
        rig.atomic(fa, kWbNsh, 0xB03C);
        EXPECT_EQ(joined(rig.memory.log),
                  "W WriteNoSnoop 45056 64; R Default 45116 8; W Default 45116 8; ");
        EXPECT_EQ(rig.entryOf(0xB000, kWbNsh), cache::kNoEntry);
        EXPECT_EQ(prior(fa), 0x01020304u);
        EXPECT_EQ(rig.memory.value(0xB03C), 0x01020305u);
    }
    // Write-through memory: the atomic is applied once, to the line, and memory gets its bytes.
    {
        Rig rig;
        rig.engine().policy().writeThroughMask = 0xFFFF;
        rig.memory.bytes[0xC000] = 0x40;
        uint64_t v = 0;
        ASSERT_EQ(rig.access(true, ReadNoSnoop, kWbNsh, 0xC000, &v, 8), pv::Tx_Result::OK);
        rig.memory.log.clear();
        pv::FarAtomicRequest fa = farAdd(2);
        rig.atomic(fa, kWbNsh, 0xC000);
        EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::OK));
        EXPECT_EQ(prior(fa), 0x40u);
        EXPECT_EQ(joined(rig.memory.log), "W WriteNoSnoop 49152 8; ");
        EXPECT_EQ(rig.memory.value(0xC000), 0x42u);
        uint32_t e = rig.entryOf(0xC000, kWbNsh);
        EXPECT_EQ(rig.lineWord(e, 0), 0x42u);
        EXPECT_FALSE(rig.engine().ram().tagOf(e) & cache::tag::Dirty);
    }
    // A dropped atomic is answered ABORT in its own record, and counted.
    {
        Rig rig;
        rig.engine().policy().dropOnFailedAllocation = true;
        rig.memory.failReads = true;
        pv::FarAtomicRequest fa = farAdd(1);
        rig.atomic(fa, kWbNsh, 0xD000);
        EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::ABORT));
        EXPECT_EQ(rig.engine().droppedWrites, 1u);
    }
}

TEST(FarAtomics, PassedOnResetAndMalformed) {
    // A coherent downstream side gets the service request itself.
    {
        Rig rig;
        rig.engine().nonCoherentDownstream = false;
        pv::FarAtomicRequest fa = farAdd(1);
        rig.atomic(fa, 0x22 | (1u << 8), 0xE000);
        EXPECT_EQ(joined(rig.memory.log), "S 57344; ");
        EXPECT_TRUE(fa.serviceFound);
    }
    // A malformed atomic is read at the slave side but neither applied nor written.
    {
        Rig rig;
        Counted slave(rig.engine().statistics().atomicSlave);
        pv::FarAtomicRequest fa = farAdd(1, 3);
        rig.atomic(fa, 0x22 | (1u << 8), 0xE000);
        EXPECT_EQ(joined(rig.memory.log), "R Default 57344 3; ");
        EXPECT_FALSE(fa.serviceFound);
        EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::ABORT));
        EXPECT_EQ(slave.n, 1);
    }
    // Held in reset: refused, even as a debug access.
    {
        Rig rig;
        mfw::Signal pin;
        pin.connectTo(rig.component->findPort("reset_in"));
        pin.setValue(mfw::Signal::Set);
        pv::FarAtomicRequest fa = farAdd(1);
        rig.atomic(fa, kWbNsh | kDebug, 0xE000);
        EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::ABORT));
        EXPECT_TRUE(rig.memory.log.empty());
    }
}

} // namespace

namespace {

// Shareable far atomics (PseudoWriteOnce): a held shared line is made unique first (the other
// holders give it up, a coherent memory side is told); without a line an upstream dirty copy
// reaches memory before, or together with, the atomic.
TEST(FarAtomics, ShareableLinesAndUpstreamCopies) {
    struct Case {
        const char* what;
        const char* size;
        bool coherentBelow;
        uint8_t answer;
        const char* log;
        uint64_t memory; // memory's word at 0x9000 afterwards
    } cases[] = {
        {"held shared, coherent below", "65536", true, 0, "R CleanUnique 36864 64; ", 0},
        {"zero-size, dirty upstream, coherent below", "0", true, RespDataTransfer | RespPassDirty,
         "W WriteBack 36864 64; S 36864; ", 0x5A5A5A5A5A5A5A5Aull},
        {"zero-size, dirty upstream, not coherent below", "0", false, RespDataTransfer | RespPassDirty,
         "W WriteNoSnoop 36864 64; ", 0x5A5A5A5A5A5A5A5Bull},
    };
    for (const Case& c : cases) {
        Rig rig(c.size);
        cache::GCache& g = rig.engine();
        g.nonCoherentDownstream = !c.coherentBelow;
        uint32_t e = cache::kNoEntry;
        if (!rig.cache->isZeroSize()) {
            uint64_t v = 0x10;
            ASSERT_EQ(rig.access(false, WriteNoSnoop, kWbIsh, 0x9000, &v, 8), pv::Tx_Result::OK);
            e = rig.entryOf(0x9000, kWbIsh);
            ASSERT_NE(e, cache::kNoEntry);
            g.ram().tagRef(e) &= ~(cache::tag::Unique | cache::tag::Dirty); // held shared and clean
            rig.memory.log.clear();
        }
        rig.gpu.answer = c.answer;
        rig.gpu.fill = 0x5A;
        pv::FarAtomicRequest fa = farAdd(1);
        rig.atomic(fa, kWbIsh, 0x9000);
        EXPECT_EQ(joined(rig.gpu.snoops), "CleanInvalid; ") << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.what;
        EXPECT_EQ(rig.memory.value(0x9000), c.memory) << c.what;
        EXPECT_TRUE(fa.serviceFound) << c.what;
        if (e != cache::kNoEntry) {
            uint64_t t = g.ram().tagOf(e);
            EXPECT_TRUE((t & cache::tag::Unique) && (t & cache::tag::Dirty)) << c.what;
            EXPECT_EQ(rig.lineWord(e, 0), 0x11u) << c.what;
            EXPECT_EQ(prior(fa), 0x10u) << c.what;
        }
    }
}

// The zero-size cache runs a non-shareable far atomic at the slave side; with state modelling
// off the atomic still ends the exclusive reservations it hits.
TEST(FarAtomics, ZeroSizeAndModellingOff) {
    Rig rig("0");
    rig.memory.bytes[0xF000] = 9;
    pv::FarAtomicRequest fa = farAdd(1);
    rig.atomic(fa, kWbIsh, 0xF000);
    EXPECT_EQ(joined(rig.memory.log), "R Default 61440 8; W Default 61440 8; ");
    EXPECT_EQ(rig.memory.value(0xF000), 10u);
    Rig off("65536", {{"cache_state_modelled", "false"}});
    pv::ExclusiveMonitor::Impl& m = off.cache->modellingOffMonitor();
    m.reserveMonitor(m.findOrAllocateMonitor(3), 3, false, 0xF000 & m.config.granule_mask, 3, 0xF000, 0);
    ASSERT_TRUE(m.monitors()[0].isExclusiveFor(3));
    pv::FarAtomicRequest other = farAdd(1);
    off.atomic(other, kWbIsh, 0xF000);
    EXPECT_FALSE(m.monitors()[0].isExclusiveFor(3));
    EXPECT_TRUE(other.serviceFound); // executed past the cache
}

} // namespace
