// The system cache's main road through its ports: accesses cut at line boundaries, coherent
// reads and writes with snooped holders upstream and a RAM (or a slow slave) below, re-entrant
// masters in simulation threads, the statistics sources and the page-attribute check.
#include "cache/hln310_cache.h"
#include "cache/maintenance_port.h"
#include "cache/printers.h"
#include "hln310/system_cache_routing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <systemc>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"
#include "rzo/trace_interface.h"
#include "mfw/event_source.h"
#include "mfw/factory.h"
#include "pv/far_atomic.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"
#include "quorvel_top_factory.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"
#include "vp_testing/control_listing.h"

namespace {

using HLN310Interconnect::Cache;
using namespace ACE;
namespace v1 = mfw::v1_scheduler;

constexpr uint32_t kIsh = 0xFF | (1u << 8);  // write-back, read- and write-allocate, inner shareable
constexpr uint32_t kExcl = 1u << 17;

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += e + " ";
    return s;
}

// RAM below the cache: logs each transaction once, may wait before answering (a slow slave),
// fail from an address on, or answer reads with coherent flags.
struct Ram : pv::pvbusslave_t::device_if {
    std::map<uint64_t, uint8_t> bytes;
    std::vector<std::string> log;
    v1::SchedulerInterfaceForComponents* sched = nullptr;
    uint64_t delay = 0;
    uint64_t failFrom = ~uint64_t(0);
    pv::Tx_Result failWith = pv::Tx_Result::ABORT;
    std::function<void()> whileWaiting;
    bool takesDataFirst = false; // a slave that takes the bytes of a write before it waits
    pv::Tx_Result access(pv::TransactionBase& t, bool isRead) {
        pv::TransactionRecord* r = t.record();
        if (takesDataFirst && !isRead && t.getAddress() < failFrom && r->data)
            for (uint32_t i = 0; i < t.getBeatBytes(); ++i) bytes[t.getAddress() + i] = r->data[i];
        if (r->completedBeats == 0) {
            log.push_back(std::string(isRead ? "R " : "W ") + operationName(r->aceOperation) + " " +
                          std::to_string(t.getAddress()) + " " + std::to_string(uint64_t(r->beatCount) * r->beatBytes()));
            if (delay && sched) {
                if (whileWaiting) whileWaiting();
                sched->wait(delay);
            }
        }
        if (t.getAddress() >= failFrom) return failWith;
        for (uint32_t i = 0; i < t.getBeatBytes() && r->data && !(takesDataFirst && !isRead); ++i) {
            if (isRead)
                r->data[i] = bytes.count(t.getAddress() + i) ? bytes[t.getAddress() + i] : 0;
            else
                bytes[t.getAddress() + i] = r->data[i];
        }
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result read(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    int writes = 0, debugWrites = 0; // as the slave port told them apart
    pv::Tx_Result write(uint32_t, pv::WriteTransaction t) override {
        ++writes;
        return access(t, false);
    }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction t) override {
        ++debugWrites;
        return access(t, false);
    }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
};

// An upstream cache: answers snoops with the chosen flags and, with DataTransfer, a fill byte.
struct Holder : pv::pvbusmaster_t::device_if {
    uint8_t answer = 0;
    uint8_t fill = 0x5A;
    int answers = -1; // how many snoops get `answer` (then 0); -1 every one
    std::vector<std::string> snoops;
    std::function<void()> whileSnooped; // called at every snoop before it is answered
    uint64_t sideWord = 0;               // given back in the snoop's side word when set
    void aceSnoopRequest(uint32_t, SnoopRequest* q) override {
        snoops.push_back(operationName(q->operation));
        if (whileSnooped) whileSnooped();
        if (sideWord) q->sideWord = sideWord;
        q->response = answers == 0 ? 0 : answer;
        if (answers > 0) --answers;
        if ((q->response & RespDataTransfer) && q->data) std::memset(q->data, fill, size_t(q->last - q->first + 1));
    }
    void debugACESnoopRequest(uint32_t p, SnoopRequest* q) override { aceSnoopRequest(p, q); }
};

// The sized cache (64 KiB, 4 ways) with two coherent masters upstream and a RAM below that takes
// every coherent operation.
struct Rig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    v1::SchedulerInterfaceForComponents* sched = ctrl.get_scheduler_mapping();
    vp_testing::ModelContext context{ctrl.get_scheduler_mapping()};
    std::unique_ptr<mfw::ComponentBase> component;
    Cache* cache = nullptr;
    Ram ram;
    pv::pvbusslave_t ramPort;
    Holder cpu, gpu;
    pv::pvbusmaster_t cpuPort, gpuPort;
    mfw::MFWControlProtocol control;
    std::vector<std::string> messages;

    // `sliceCaches`: slice 0 is enabled, as the mesh does when software turns its cache on.
    explicit Rig(mfw::Params p = {}, bool sliceCaches = true) {
        p.emplace("cache_size_in_bytes", "65536");
        p.emplace("num_cache_ways", "4");
        p.emplace("num_upstream_ports", "2");
        p.emplace("num_downstream_ports", "1");
        p.emplace("reentrancy_support", "on");
        p.emplace("acchannelen_snoop", "3");
        p.emplace("num_full_ace_ports", "2");
        Quorvel_Top_NMS::registerPlatformFactories();
        mfw::ComponentFactory* f = gen::newComponentFactory("HLN310Cache");
        component.reset(f->instantiate("top:mesh:hln310_cache", &context, p));
        f->release();
        cache = dynamic_cast<Cache*>(component.get());
        control.message.bindFunction([this](const std::string& t, int) { messages.push_back(t); });
        control.connectTo(component->findPort("$control"));
        pv::slave_config_t config;
        config.ace_operation_mask = 0xFFFFFF;
        config.forward_probes = true;
        ramPort.initialise(nullptr, 0, "ram", ~uint64_t(0), &ram, nullptr, false, config);
        component->findPort("downstream[0]").connectTo(ramPort);
        cpuPort.initialiseWithoutLogger(0, "cpu", nullptr, &cpu);
        cpuPort.connectTo(component->findPort("upstream[0]"));
        gpuPort.initialiseWithoutLogger(1, "gpu", nullptr, &gpu);
        gpuPort.connectTo(component->findPort("upstream[1]"));
        control.configure({});
        control.init();
        control.reset(0);
        cache->setSnoopRequester(0, true);
        cache->setSnoopRequester(1, true);
        if (sliceCaches) cache->setSliceEnabled(0, true);
        engine().nonCoherentDownstream = false;
        ram.sched = sched;
    }
    cache::GCache& engine() { return cache->engine(); }
    // One access from the cpu (port 0) of `bytes` bytes in 8-byte beats (or `size` bytes each).
    pv::Tx_Result access(bool isRead, ace_operation_t op, uint32_t word, uint64_t address, uint8_t* data,
                         uint32_t bytes, uint8_t* flags = nullptr, uint8_t* status = nullptr, uint32_t size = 8,
                         pv::pvbusmaster_t* from = nullptr) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = data;
        pv::setTransactionAccessSize(r, size);
        r.beatCount = bytes / size;
        uint8_t local[64];
        r.beatStatus = status ? status : local;
        pv::pvbusmaster_t& port = from ? *from : cpuPort;
        pv::Tx_Result res = isRead ? port.generator()->readRecord(&a, address, r) : port.generator()->writeRecord(&a, address, r);
        if (flags) *flags = r.responseFlags;
        EXPECT_EQ(r.data, data) << "the caller's request is restored";
        EXPECT_EQ(r.beatCount, bytes / size);
        return res;
    }
    uint32_t entryOf(uint64_t address, uint32_t word = kIsh) {
        cache::RequestRecord probe;
        probe.address = address;
        probe.attributes.attributeWord = word;
        cache::EntryRange set;
        return engine().findEntry(engine().lookupKeyForTransaction(probe, set));
    }
    uint64_t tagOf(uint64_t address, uint32_t word = kIsh) {
        uint32_t e = entryOf(address, word);
        return e == cache::kNoEntry ? 0 : engine().ram().tagOf(e);
    }
    void thread(std::function<void()> f) {
        struct Body : v1::SchedulerRunnable {
            std::function<void()> f;
            const char* getName() override { return "master"; }
            void threadProc() override { f(); }
        };
        auto b = std::make_unique<Body>();
        b->f = std::move(f);
        threads.emplace_back(sched->createThread("master", b.get()))->start();
        bodies.push_back(std::move(b));
    }
    void run() { sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_MS)); }
    std::vector<std::unique_ptr<v1::SchedulerRunnable>> bodies;
    std::vector<std::unique_ptr<v1::SchedulerThread>> threads; // ended before their bodies go
};

// Fires as the stderr bypass prints them.
std::string bypassed(Rig& rig, const std::function<void()>& f) {
    mfw::EventSourceBase::forceBypass(1);
    testing::internal::CaptureStderr();
    f();
    std::string out = testing::internal::GetCapturedStderr();
    mfw::EventSourceBase::resetBypass();
    (void)rig;
    return out;
}

// What a trace plugin hears of the named sources of the cache, in order: each fire as the source's
// name, ENTRY_SET_DIRTY with its STATUS (":0", ":1").
struct Heard {
    struct Source {
        Heard* heard;
        std::string name;
        RZO::v1::EventClass* events;
    };
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<std::string> log;
    Heard(Rig& rig, std::initializer_list<const char*> names) {
        mfw::ComponentTrace& trace = rig.cache->debugObject()->componentTrace();
        for (const char* n : names) {
            RZO::v1::TraceSource* s = trace.getTraceSourceByName(n);
            if (!s) throw std::logic_error(std::string("no source ") + n);
            sources.push_back(std::make_unique<Source>(Source{this, n, s->getEventClass((1u << s->getNumFields()) - 1)}));
            sources.back()->events->RegisterCallback(&fired, sources.back().get());
        }
    }
    ~Heard() {
        for (auto& s : sources) s->events->UnregisterCallback(&fired, s.get());
    }
    static void fired(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
        Source& s = *static_cast<Source*>(user);
        std::string seen = s.name;
        if (s.name == "ENTRY_SET_DIRTY") seen += std::string(":") + char('0' + record[k->getFieldOffset(1)]);
        s.heard->log.push_back(seen);
    }
    std::string text() const { return joined(log); }
};

// A snoop as a component below sends it: the operation over [first, last] of that domain, into
// or out of `data`.
SnoopRequest snoopFromBelow(ace_operation_t op, uint64_t first, uint64_t last, uint32_t domain, uint8_t* data) {
    SnoopRequest q;
    q.operation = op;
    q.first = first;
    q.last = last;
    q.domain = static_cast<adomain_t>(domain);
    q.data = data;
    return q;
}

// --- entry

TEST(SystemCacheEntry, LinePiecesExclusivesResetAndResults) {
    struct Case {
        const char* what;
        uint64_t address;
        uint32_t bytes, size, word;
        bool reset;
        uint64_t failFrom;
        pv::Tx_Result result;
        const char* below;
        const char* status;
    } cases[] = {
        {"two beats at line offset 56 are two pieces", 0x9038, 16, 8, kIsh, false, ~0ull, pv::Tx_Result::OK,
         "R ReadShared 36864 64 R ReadShared 36928 64 ", "1 1 "},
        {"an exclusive crossing a line is refused on every beat", 0x9038, 16, 8, kIsh | kExcl, false, ~0ull,
         pv::Tx_Result::EXCLUSIVEABORT, "", "7 7 "},
        {"a beat crossing a line is refused", 0x903C, 8, 8, kIsh, false, ~0ull, pv::Tx_Result::ABORT, "", "2 "},
        {"held in reset", 0x9000, 8, 8, kIsh, true, ~0ull, pv::Tx_Result::ABORT, "", "2 "},
        {"OK then ABORT gives ABORT, the first beat stays OK", 0x9038, 16, 8, kIsh, false, 0x9040,
         pv::Tx_Result::ABORT, "R ReadShared 36864 64 R ReadShared 36928 64 ", "1 2 "},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.ram.failFrom = c.failFrom;
        mfw::Signal pin;
        pin.connectTo(rig.component->findPort("reset_in"));
        if (c.reset) pin.setValue(mfw::Signal::Set);
        uint8_t data[16] = {}, status[2] = {0, 0};
        EXPECT_EQ(rig.access(true, ReadShared, c.word, c.address, data, c.bytes, nullptr, status, c.size), c.result)
            << c.what;
        EXPECT_EQ(joined(rig.ram.log), c.below) << c.what;
        std::string s;
        for (uint32_t b = 0; b < c.bytes / c.size; ++b) s += std::to_string(status[b]) + " ";
        EXPECT_EQ(s, c.status) << c.what;
    }
}

// The routers refuse new pages in reset; the cache's own gate holds for accesses that reach it.
TEST(SystemCacheEntry, ResetMessageOnlyWhenVerboseAndDebugReadsPass) {
    for (int verbosity : {0, 1}) {
        Rig rig;
        rig.engine().verbosity = verbosity;
        mfw::Signal pin;
        pin.connectTo(rig.component->findPort("reset_in"));
        pin.setValue(mfw::Signal::Set);
        uint8_t data[8] = {}, status[1] = {0};
        pv::TransactionAttributes a;
        a.attributeWord = kIsh;
        pv::TransactionRecord r;
        r.aceOperation = ReadShared;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.cache->read(0, pv::ReadTransaction(0x9000, &r, &a)), pv::Tx_Result::ABORT);
        std::string err = testing::internal::GetCapturedStderr();
        // Headed by the cache's contents view, as the mesh's caches say it.
        EXPECT_EQ(err.rfind("Cache contents: Received a downstream request whilst cache is held in reset.\n"
                            "This implies that the upstream system is not in reset but we are.\n"
                            "The request from upstream was:-\n    ",
                            0) == 0,
                  verbosity > 0)
            << err;
        EXPECT_EQ(status[0], 2);
        rig.ram.bytes[0x9000] = 0x42;
        r.completedBeats = 0;
        EXPECT_EQ(rig.cache->debugRead(0, pv::ReadTransaction(0x9000, &r, &a)), pv::Tx_Result::OK)
            << "a debug read passes the gate";
        EXPECT_EQ(data[0], 0x42);
    }
}

// In reset only the debug behaviours pass the gate: a read or write keeps its own operation even
// with the debug bit set, and a far atomic is refused whichever behaviour brings it.
TEST(SystemCacheEntry, InResetOnlyTheDebugBehavioursPass) {
    enum Entry { Read, Write, DebugRead_, DebugWrite_ };
    struct Case {
        const char* what;
        Entry entry;
        bool debugBit, farAtomic;
        pv::Tx_Result result;
    } cases[] = {
        {"a read with the debug bit", Read, true, false, pv::Tx_Result::ABORT},
        {"a write with the debug bit", Write, true, false, pv::Tx_Result::ABORT},
        {"a debug read", DebugRead_, false, false, pv::Tx_Result::OK},
        {"a debug write", DebugWrite_, false, false, pv::Tx_Result::OK},
        {"a far atomic read", Read, false, true, pv::Tx_Result::ABORT},
        {"a far atomic debug read", DebugRead_, false, true, pv::Tx_Result::ABORT},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.engine().verbosity = 1;
        mfw::Signal pin;
        pin.connectTo(rig.component->findPort("reset_in"));
        pin.setValue(mfw::Signal::Set);
        uint8_t operand[16] = {1};
        pv::FarAtomicRequest fa(far_atomic::atomic_add, false, true, operand, 8);
        pv::UserPayloadBase ext(sizeof fa, &fa, 2);
        uint8_t data[8] = {0x17}, status[1] = {0};
        pv::TransactionAttributes a;
        a.attributeWord = kIsh | (c.debugBit ? 1u << 18 : 0);
        if (c.farAtomic) a.setServiceKind(pv::ServiceFarAtomic);
        pv::TransactionRecord r;
        r.aceOperation = c.entry == Read ? ReadShared : WriteUnique;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        if (c.farAtomic) r.extension = &ext;
        rig.ram.bytes[0x9000] = 0x42;
        testing::internal::CaptureStderr();
        pv::Tx_Result res = pv::Tx_Result::Undefined;
        switch (c.entry) {
        case Read: res = rig.cache->read(0, pv::ReadTransaction(0x9000, &r, &a)); break;
        case Write: res = rig.cache->write(0, pv::WriteTransaction(0x9000, &r, &a)); break;
        case DebugRead_: res = rig.cache->debugRead(0, pv::ReadTransaction(0x9000, &r, &a)); break;
        case DebugWrite_: res = rig.cache->debugWrite(0, pv::WriteTransaction(0x9000, &r, &a)); break;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(res, c.result) << c.what;
        EXPECT_EQ(err.find("whilst cache is held in reset") != std::string::npos, !res.isOK()) << c.what << err;
        if (!c.farAtomic) {
            EXPECT_EQ(status[0], uint8_t(res.value())) << c.what;
        }
        const bool read = c.entry == Read || c.entry == DebugRead_;
        EXPECT_EQ(read ? data[0] : rig.ram.bytes[0x9000], res.isOK() ? (read ? 0x42 : 0x17) : (read ? 0x17 : 0x42))
            << c.what;
    }
}

// --- dispatch

TEST(SystemCacheDispatch, OperationsByDomain) {
    struct Case {
        const char* what;
        bool isRead;
        ace_operation_t op;
        uint32_t word;
        pv::Tx_Result result;
        const char* below;
    } cases[] = {
        {"a Default read in the system domain is a ReadNoSnoop", true, Default, 0xFF | (3u << 8), pv::Tx_Result::OK,
         "R ReadNoSnoop 36864 64 "},
        {"a Default write in the outer domain is a PseudoWriteOnce (a write miss fills Unique)", false, Default,
         0xFF | (2u << 8), pv::Tx_Result::OK, "R ReadUnique 36864 64 "},
        {"a shareable WriteNoSnoop is a PseudoWriteOnce", false, WriteNoSnoop, kIsh, pv::Tx_Result::OK,
         "R ReadUnique 36864 64 "},
        {"an Evict goes on below", false, Evict, kIsh, pv::Tx_Result::OK, "W Evict 36864 8 "},
        {"a MemoryBarrier goes on below", true, MemoryBarrier, kIsh, pv::Tx_Result::OK, "R MemoryBarrier 36864 8 "},
        {"a SynchronisationBarrier goes on below", true, SynchronisationBarrier, kIsh, pv::Tx_Result::OK,
         "R SynchronisationBarrier 36864 8 "},
        {"NoOperation", true, NoOperation, kIsh, pv::Tx_Result::OK, ""},
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(rig.access(c.isRead, c.op, c.word, 0x9000, data, 8), c.result) << c.what;
        EXPECT_EQ(joined(rig.ram.log), c.below) << c.what;
    }
    Rig rig;
    cache::RequestRecord past;
    past.operation = ace_operation_t(24);
    EXPECT_EQ(rig.engine().dispatch(past), pv::Tx_Result::ABORT) << "an operation past DebugWrite";
}

// An operation code past DebugWrite is no row of the domain table: refused on every beat, never
// served as a read, also on a line whose read hit is remembered.
// The debug behaviours of an upstream port mark the record they serve with their operation.
TEST(SystemCacheDispatch, DebugAccessesStoreTheirOperationInTheRecord) {
    Rig rig;
    for (bool isRead : {true, false}) {
        pv::TransactionAttributes a;
        a.attributeWord = kIsh;
        pv::TransactionRecord rec;
        rec.aceOperation = isRead ? ReadOnce : WriteUnique;
        uint8_t data[8] = {}, status[1] = {9};
        rec.data = data;
        rec.sizeCode = 3;
        rec.beatCount = 1;
        rec.beatStatus = status;
        const pv::Tx_Result r = isRead ? rig.cache->debugRead(0, pv::ReadTransaction(0x9000, &rec, &a))
                                       : rig.cache->debugWrite(0, pv::WriteTransaction(0x9000, &rec, &a));
        EXPECT_TRUE(r.isOK()) << isRead;
        EXPECT_EQ(rec.aceOperation, isRead ? DebugRead : DebugWrite);
    }
}

TEST(SystemCacheDispatch, AnUnknownOperationIsRefusedOnEveryBeat) {
    for (bool held : {false, true}) {
        for (bool isRead : {true, false}) {
            for (uint32_t op : {24u, 30u}) {
                Rig rig;
                uint8_t data[16] = {}, status[2] = {9, 9};
                if (held) {
                    ASSERT_EQ(rig.access(true, ReadOnce, kIsh, 0x9000, data, 8), pv::Tx_Result::OK);
                    ASSERT_EQ(rig.access(true, ReadOnce, kIsh, 0x9000, data, 8), pv::Tx_Result::OK);
                }
                rig.ram.log.clear();
                // One beat on a line whose ReadOnce hit is remembered: what the port answers at once.
                const uint32_t bytes = held ? 8 : 16;
                EXPECT_EQ(rig.access(isRead, ace_operation_t(op), kIsh, 0x9000, data, bytes, nullptr, status),
                          pv::Tx_Result::ABORT)
                    << op << (isRead ? " read" : " write") << (held ? " of a held line" : "");
                EXPECT_EQ(status[0], uint8_t(pv::Tx_Result::ABORT));
                EXPECT_EQ(status[1], held ? 9 : uint8_t(pv::Tx_Result::ABORT));
                EXPECT_EQ(joined(rig.ram.log), "") << op;
            }
        }
    }
}

// --- reads

TEST(SystemCacheRead, HitsMissesAndHolders) {
    struct Case {
        const char* what;
        ace_operation_t op;
        uint32_t word;
        bool held, unique;
        uint8_t answer;
        uint8_t flags;
        const char* below;
        bool uniqueAfter;
        uint8_t byte;
    } cases[] = {
        {"ReadShared hit on a Unique line: 25, the line loses Unique", ReadShared, kIsh, true, true, 0, 25, "", false,
         0x11},
        {"ReadShared hit on a shared line: 9", ReadShared, kIsh, true, false, 0, 9, "", false, 0x11},
        {"ReadOnce hit on a Unique line: 25, the line stays Unique", ReadOnce, kIsh, true, true, 0, 25, "", true, 0x11},
        {"miss, another master holds it dirty: filled from the snoop", ReadShared, kIsh, false, false,
         RespDataTransfer | RespPassDirty, 9, "", false, 0x5A},
        {"miss, nobody holds it: filled Unique from below", ReadShared, kIsh, false, false, 0, 25,
         "R ReadShared 36864 64 ", false, 0x33},
        {"a normal non-cacheable ReadOnce answered by a dirty holder", ReadOnce, 0x22 | (1u << 8), false, false,
         RespDataTransfer | RespPassDirty, RespDataTransfer | RespPassDirty, "", false, 0x5A},
        {"the same with a holder that only shares: forwarded, IsShared added", ReadOnce, 0x22 | (1u << 8), false,
         false, RespIsShared, RespIsShared, "R ReadOnce 36872 8 ", false, 0x33},
        {"an exclusive ReadShared hit", ReadShared, kIsh | kExcl, true, true, 0, 25, "", false, 0x11},
    };
    for (const Case& c : cases) {
        Rig rig;
        for (uint32_t i = 0; i < 64; ++i) rig.ram.bytes[0x9000 + i] = 0x33;
        if (c.held) {
            uint8_t d[8] = {};
            rig.access(true, ReadOnce, kIsh, 0x9000, d, 8);
            uint32_t e = rig.entryOf(0x9000);
            ASSERT_NE(e, cache::kNoEntry) << c.what;
            std::memset(rig.engine().ram().dataOf(e), 0x11, 64);
            rig.engine().setUnique(e, c.unique);
            rig.ram.log.clear();
        }
        rig.gpu.answer = c.answer;
        uint8_t data[8] = {}, flags = 0;
        EXPECT_EQ(rig.access(true, c.op, c.word, 0x9008, data, 8, &flags), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
        EXPECT_EQ(data[0], c.byte) << c.what;
        EXPECT_EQ(joined(rig.ram.log), c.below) << c.what;
        uint64_t t = rig.tagOf(0x9000, c.word);
        if (c.word == kIsh || c.word == (kIsh | kExcl)) {
            EXPECT_EQ((t & cache::tag::Unique) != 0, c.uniqueAfter) << c.what;
            if (c.answer & RespPassDirty) { EXPECT_TRUE(t & cache::tag::Dirty) << c.what; }
        }
        if (c.word & kExcl) { EXPECT_TRUE(t & cache::tag::WMon) << "the reservation marks the line"; }
    }
}

TEST(SystemCacheRead, PrefetchProbeAndFailedFill) {
    Rig rig;
    uint8_t none[8] = {};
    EXPECT_EQ(rig.access(true, ReadOnce, kIsh, 0x9000, none, 0), pv::Tx_Result::WONTPREFETCH);
    EXPECT_EQ(rig.entryOf(0x9000), cache::kNoEntry) << "no allocation for a zero-beat read";
    rig.ram.failFrom = 0x9000;
    uint8_t data[8] = {}, status[1] = {0};
    EXPECT_EQ(rig.access(true, ReadShared, kIsh, 0x9000, data, 8, nullptr, status), pv::Tx_Result::ABORT);
    EXPECT_EQ(status[0], 2);
    EXPECT_EQ(rig.entryOf(0x9000), cache::kNoEntry) << "a failed fill leaves the entry invalid";
}

// A non-shareable read whose fill fails partway is served the bytes that arrived, each beat with
// the worst status of the fill's beats it overlaps; the line is not kept. The engine counts the
// completion by its outcome.
TEST(SystemCacheRead, ANonSnoopingFillThatFailsPartwayServesWhatArrived) {
    constexpr uint32_t kNsh = 0xFF;
    struct Case {
        uint64_t address;
        pv::Tx_Result::Code result;
        uint8_t status;
        uint32_t succeeded, failed;
    } cases[] = {{0x9008, pv::Tx_Result::OK, 1, 1, 0}, {0x9030, pv::Tx_Result::ABORT, 2, 0, 1}};
    for (const Case& c : cases) {
        Rig rig;
        rig.ram.bytes[0x9008] = 0x5A;
        rig.ram.failFrom = 0x9020;
        uint8_t data[8] = {}, status[1] = {0};
        EXPECT_EQ(rig.access(true, ReadNoSnoop, kNsh, c.address, data, 8, nullptr, status),
                  pv::Tx_Result(c.result))
            << std::hex << c.address;
        EXPECT_EQ(status[0], c.status) << std::hex << c.address;
        if (c.result == pv::Tx_Result::OK) { EXPECT_EQ(data[0], 0x5A); }
        EXPECT_EQ(joined(rig.ram.log), "R ReadNoSnoop 36864 64 ");
        EXPECT_EQ(rig.entryOf(0x9000, kNsh), cache::kNoEntry);
        const cache::stats_t& counts = rig.cache->engine().statistics().counts;
        EXPECT_EQ(counts.readCompletionsSucceeded, c.succeeded) << std::hex << c.address;
        EXPECT_EQ(counts.readCompletionsFailed, c.failed) << std::hex << c.address;
    }
}

// A read whose fill fails partway takes its line's entry from a victim: a beat that failed shows
// no byte of the line evicted before it, shareable and not, in either world.
TEST(SystemCacheRead, AFailedFillShowsNoByteOfItsVictim) {
    constexpr uint32_t kNsh = 0xFF;
    struct Case {
        const char* what;
        ace_operation_t op;
        uint32_t word, victimWord;
    } cases[] = {
        {"a non-shareable ReadNoSnoop", ReadNoSnoop, kNsh, kNsh},
        {"a shareable ReadShared", ReadShared, kIsh, kIsh},
        {"a non-secure ReadShared evicting secure lines", ReadShared, kIsh | (1u << 11), kIsh},
    };
    for (const Case& c : cases) {
        Rig rig;
        // Every way of the set holds a line of 0xAA bytes.
        for (uint64_t line = 0x9000; line < 0x19000; line += 0x4000) {
            for (int i = 0; i < 64; ++i) rig.ram.bytes[line + i] = 0xAA;
            uint8_t seen[8] = {};
            ASSERT_TRUE(rig.access(true, c.op, c.victimWord, line, seen, 8).isOK()) << c.what;
            ASSERT_NE(rig.entryOf(line, c.victimWord), cache::kNoEntry) << c.what;
        }
        rig.ram.failFrom = 0x19020;
        uint8_t data[64], status[8] = {};
        std::memset(data, 0x11, sizeof data);
        EXPECT_EQ(rig.access(true, c.op, c.word, 0x19000, data, 64, nullptr, status), pv::Tx_Result::ABORT) << c.what;
        EXPECT_EQ(std::vector<int>(status, status + 8), (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2})) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(data, data + 32), std::vector<uint8_t>(32, 0)) << c.what << ": the bytes that arrived";
        EXPECT_EQ(std::vector<uint8_t>(data + 32, data + 64), std::vector<uint8_t>(32, 0)) << c.what << ": the failed beats";
    }
}

// --- victims

struct Refuser : pv::MetaData::MetaDataOpInterface {
    uint8_t decision = 0;
    int finished = 0;
    bool acceptsRegion(const pv::MetaData::MetaDataRegion&) override { return true; }
    uint8_t checkAccess(const pv::MetaData::MetaDataOpContext&) override { return decision; }
    pv::Tx_Result applyToRegion(const pv::MetaData::MetaDataRegion&, uint64_t, uint64_t, pv::Tx_Result s) override {
        return s;
    }
    pv::Tx_Result applyToAccess(const pv::MetaData::MetaDataOpContext&, pv::Tx_Result r) override {
        ++finished;
        return r;
    }
};

// A read or write served from a line asks the metadata operation it carries over the tags of
// the granules it covers: the operation reads or sets them, refuses the access (nothing is
// copied, ABORT) or lets it pass untouched. Hits and fills, shareable and not.
TEST(SystemCacheRead, TheRequestsMetadataOperationActsOnTheLine) {
    enum Kind { Tags, Refuse, Pass };
    struct Case {
        const char* what;
        bool isRead;
        ace_operation_t op;
        uint32_t word;
        bool held;
        Kind kind;
    } cases[] = {
        {"ReadShared hit reads the granule's tags", true, ReadShared, kIsh, true, Tags},
        {"ReadShared filled on a miss, then read with the tags", true, ReadShared, kIsh, false, Tags},
        {"ReadNoSnoop hit reads the granule's tags", true, ReadNoSnoop, 0xFF, true, Tags},
        {"ReadShared hit refused", true, ReadShared, kIsh, true, Refuse},
        {"exclusive ReadShared hit refused", true, ReadShared, kIsh | kExcl, true, Refuse},
        {"ReadNoSnoop hit refused", true, ReadNoSnoop, 0xFF, true, Refuse},
        {"ReadShared hit passed through", true, ReadShared, kIsh, true, Pass},
        {"WriteUnique into a Unique line sets the tag", false, WriteUnique, kIsh, true, Tags},
        {"WriteNoSnoop hit sets the tag", false, WriteNoSnoop, 0xFF, true, Tags},
        {"WriteClean hit sets the tag", false, WriteClean, kIsh, true, Tags},
        {"WriteBack hit sets the tag", false, WriteBack, kIsh, true, Tags},
        {"WriteBack hit refused", false, WriteBack, kIsh, true, Refuse},
        {"WriteUnique refused", false, WriteUnique, kIsh, true, Refuse},
        {"WriteNoSnoop refused", false, WriteNoSnoop, 0xFF, true, Refuse},
        {"WriteNoSnoop passed through", false, WriteNoSnoop, 0xFF, true, Pass},
    };
    for (const Case& c : cases) {
        Rig rig;
        for (uint32_t i = 0; i < 64; ++i) rig.ram.bytes[0x9000 + i] = 0x33;
        const uint32_t plainWord = c.word & ~kExcl;
        uint32_t e = cache::kNoEntry;
        if (c.held) {
            uint8_t d[8] = {};
            ASSERT_TRUE(rig.access(true, plainWord == kIsh ? ReadOnce : ReadNoSnoop, plainWord, 0x9000, d, 8).isOK());
            e = rig.entryOf(0x9000, plainWord);
            ASSERT_NE(e, cache::kNoEntry) << c.what;
            // A WriteClean or WriteBack comes from a cache that held the line: this one only shares it.
            if (c.op == WriteClean || c.op == WriteBack) rig.engine().setUnique(e, false);
            rig.engine().ram().statusOf(e)[1] = 0x23;
        }
        uint8_t got[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        const uint8_t tags[1] = {0x20};
        pv::MetaData::GetMetaDataOp get(got, false);
        pv::MetaData::SetMetaDataOp set(tags);
        Refuser other;
        other.decision = c.kind == Refuse ? 1 : 3;
        pv::MetaData::MetaDataOpInterface* op =
            c.kind != Tags ? static_cast<pv::MetaData::MetaDataOpInterface*>(&other)
                           : c.isRead ? static_cast<pv::MetaData::MetaDataOpInterface*>(&get) : &set;
        uint8_t data[8], status[1] = {0};
        std::memset(data, c.isRead ? 0xEE : 0x77, sizeof data);
        pv::TransactionAttributes a;
        a.attributeWord = c.word;
        pv::TransactionRecord r;
        r.aceOperation = c.op;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = op;
        const pv::Tx_Result res = c.isRead ? rig.cpuPort.generator()->readRecord(&a, 0x9010, r)
                                           : rig.cpuPort.generator()->writeRecord(&a, 0x9010, r);
        if (!c.held) e = rig.entryOf(0x9000, plainWord);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        const uint8_t* line = rig.engine().ram().dataOf(e);
        const uint8_t granule = rig.engine().ram().statusOf(e)[1];
        if (c.kind == Refuse) {
            EXPECT_EQ(res.value(), (c.word & kExcl) ? pv::Tx_Result::EXCLUSIVEABORT : pv::Tx_Result::ABORT) << c.what;
            EXPECT_EQ(status[0], res.value()) << c.what << ": the beat's status";
            if (c.isRead)
                EXPECT_EQ(data[0], 0xEE) << c.what << ": nothing copied";
            else
                EXPECT_EQ(line[0x10], 0x33) << c.what << ": nothing written";
            EXPECT_EQ(granule, 0x23) << c.what;
            // A WriteBack makes its line dirty as it hits, before the copy.
            if (!c.isRead && c.op != WriteBack) {
                EXPECT_FALSE(rig.engine().ram().tagOf(e) & cache::tag::Dirty) << c.what;
            }
            continue;
        }
        EXPECT_EQ(res.value(), pv::Tx_Result::OK) << c.what;
        if (c.isRead) {
            EXPECT_EQ(data[0], 0x33) << c.what;
        } else {
            EXPECT_EQ(line[0x10], 0x77) << c.what;
            EXPECT_TRUE(rig.engine().ram().tagOf(e) & cache::tag::Dirty) << c.what;
        }
        if (c.kind == Pass) {
            EXPECT_EQ(other.finished, 0) << c.what;
            EXPECT_EQ(granule, 0x23) << c.what;
        } else if (c.isRead) {
            EXPECT_EQ(get.status, pv::MetaData::SUCCESS) << c.what << ": the read's metadata operation never ran";
            EXPECT_EQ(got[0], c.held ? 0x23 : 0x00) << c.what << ": the tags of the granule read";
        } else {
            EXPECT_EQ(set.status, pv::MetaData::SUCCESS) << c.what << ": the write's metadata operation never ran";
            EXPECT_EQ(granule & 0x60, 0x60) << c.what << ": the tag the write sets";
            EXPECT_EQ(rig.engine().ram().statusOf(e)[0], 0) << c.what << ": only the granule the write covers";
        }
    }
    // A read served from a fill that failed past its bytes asks the operation as a hit does; a
    // refused read carries no data and fails with the fill.
    for (bool refused : {false, true}) {
        Rig rig;
        rig.ram.bytes[0x9008] = 0x5A;
        rig.ram.failFrom = 0x9020;
        uint8_t got[1] = {0xEE}, data[8], status[1] = {0};
        std::memset(data, 0xEE, sizeof data);
        pv::MetaData::GetMetaDataOp get(got, false);
        Refuser refuse;
        refuse.decision = 1;
        pv::TransactionAttributes a;
        a.attributeWord = 0xFF;
        pv::TransactionRecord r;
        r.aceOperation = ReadNoSnoop;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = refused ? static_cast<pv::MetaData::MetaDataOpInterface*>(&refuse) : &get;
        const pv::Tx_Result res = rig.cpuPort.generator()->readRecord(&a, 0x9008, r);
        EXPECT_EQ(res.value(), refused ? pv::Tx_Result::ABORT : pv::Tx_Result::OK) << refused;
        EXPECT_EQ(status[0], refused ? 2 : 1) << refused;
        EXPECT_EQ(data[0], refused ? 0xEE : 0x5A) << refused;
        if (!refused) { EXPECT_EQ(get.status, pv::MetaData::SUCCESS) << "the operation of a read from a failed fill"; }
    }
    // A read across two lines: each line gives the tags of its own granules, in their places.
    {
        Rig rig;
        uint8_t d[8] = {};
        ASSERT_TRUE(rig.access(true, ReadOnce, kIsh, 0x9000, d, 8).isOK());
        ASSERT_TRUE(rig.access(true, ReadOnce, kIsh, 0x9040, d, 8).isOK());
        rig.engine().ram().statusOf(rig.entryOf(0x9000))[3] = 0x21;
        rig.engine().ram().statusOf(rig.entryOf(0x9040))[0] = 0x32;
        uint8_t got[2] = {0xEE, 0xEE}, data[16] = {}, status[2] = {0, 0};
        pv::MetaData::GetMetaDataOp get(got, false);
        pv::TransactionAttributes a;
        a.attributeWord = kIsh;
        pv::TransactionRecord r;
        r.aceOperation = ReadShared;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 2;
        r.beatStatus = status;
        r.metadataOp = &get;
        EXPECT_TRUE(rig.cpuPort.generator()->readRecord(&a, 0x9038, r).isOK());
        EXPECT_EQ(got[0], 0x21) << "the first line's granule";
        EXPECT_EQ(got[1], 0x32) << "the second line's granule";
    }
    // A plain write whose capability tags are to be cleared (as the tag invalidator asks) clears
    // the line's tag of its granule; the access gets no window into the cache's own tags.
    {
        Rig rig;
        uint8_t d[8] = {};
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, 0xFF, 0x9000, d, 8).isOK());
        const uint32_t e = rig.entryOf(0x9000, 0xFF);
        ASSERT_NE(e, cache::kNoEntry);
        rig.engine().ram().statusOf(e)[1] = 0x63;
        pv::MetaData::details::SetMetaDataSingleOp_t<pv::MetaData::capability_valid_t> single(0);
        pv::MetaData::MetaDataMultipleOp_t clear(single, 0);
        uint8_t data[8] = {}, status[1] = {0};
        pv::TransactionAttributes a;
        a.attributeWord = 0xFF;
        pv::TransactionRecord r;
        r.aceOperation = WriteNoSnoop;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = &clear;
        EXPECT_TRUE(rig.cpuPort.generator()->writeRecord(&a, 0x9010, r).isOK());
        EXPECT_EQ(single.outcome, 1u);
        EXPECT_EQ(rig.engine().ram().statusOf(e)[1], 0x43) << "the granule's capability tag cleared";
        EXPECT_EQ(r.metadataWindowPtr, nullptr) << "a window into the cache's tags";
        EXPECT_TRUE(r.metadataWindow.empty());
    }
    // A write going around the cache merges into the dirty line another master gave up, which
    // goes below as one write (non-coherent side below): the merge asks the operation; refused,
    // the write fails with ABORT. When the line write below failed too, the cache with storage
    // still answers ABORT, the cache without storage the failure from below.
    struct MergeCase {
        bool zeroSize;
        bool refused;
        bool lineWriteFails;
        pv::Tx_Result::Code result;
    };
    const MergeCase mergeCases[] = {{false, false, false, pv::Tx_Result::OK},
                                    {false, true, false, pv::Tx_Result::ABORT},
                                    {false, false, true, pv::Tx_Result::DECODEABORT},
                                    {false, true, true, pv::Tx_Result::ABORT},
                                    {true, false, false, pv::Tx_Result::OK},
                                    {true, true, false, pv::Tx_Result::ABORT},
                                    {true, false, true, pv::Tx_Result::DECODEABORT},
                                    {true, true, true, pv::Tx_Result::DECODEABORT}};
    for (const MergeCase& c : mergeCases) {
        const bool refused = c.refused;
        Rig rig(c.zeroSize ? mfw::Params{{"cache_size_in_bytes", "0"}} : mfw::Params{});
        rig.engine().nonCoherentDownstream = true;
        if (c.lineWriteFails) {
            rig.ram.failFrom = 0x9000;
            rig.ram.failWith = pv::Tx_Result::DECODEABORT;
        }
        rig.gpu.answer = RespDataTransfer | RespPassDirty;
        const uint8_t tags[1] = {0x20};
        pv::MetaData::SetMetaDataOp set(tags);
        Refuser refuse;
        refuse.decision = 1;
        uint8_t data[8], status[1] = {0};
        std::memset(data, 0x77, sizeof data);
        pv::TransactionAttributes a;
        a.attributeWord = 0x22 | (1u << 8);
        pv::TransactionRecord r;
        r.aceOperation = WriteUnique;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = refused ? static_cast<pv::MetaData::MetaDataOpInterface*>(&refuse) : &set;
        const pv::Tx_Result res = rig.cpuPort.generator()->writeRecord(&a, 0x9010, r);
        EXPECT_EQ(res.value(), c.result) << c.zeroSize << refused << c.lineWriteFails;
        EXPECT_EQ(joined(rig.ram.log), "W WriteNoSnoop 36864 64 ") << c.zeroSize << refused << ": the merged line goes below";
        if (c.lineWriteFails) continue;
        EXPECT_EQ(rig.ram.bytes[0x9010], refused ? 0x5A : 0x77) << refused;
        if (!refused) { EXPECT_EQ(set.status, pv::MetaData::SUCCESS) << "the merge's metadata operation never ran"; }
    }
}

// A ReadUnique hit whose metadata operation refuses the copy fails and hands nothing over: a clean
// line leaves the cache all the same, a dirty one, maybe the only copy, stays to be read again.
TEST(SystemCacheRead, AReadUniqueHitRefusedByItsMetadataOperation) {
    for (bool dirty : {false, true}) {
        Rig rig;
        for (uint32_t i = 0; i < 64; ++i) rig.ram.bytes[0x9000 + i] = 0x33;
        uint8_t d[8];
        ASSERT_TRUE(rig.access(true, ReadOnce, kIsh, 0x9000, d, 8).isOK());
        std::memset(d, 0x77, sizeof d);
        if (dirty) {
            ASSERT_TRUE(rig.access(false, WriteUnique, kIsh, 0x9000, d, 8).isOK());
        }
        ASSERT_EQ((rig.tagOf(0x9000) & (cache::tag::Valid | cache::tag::Dirty)),
                  cache::tag::Valid | (dirty ? cache::tag::Dirty : 0));
        rig.ram.log.clear();
        Refuser refuse;
        refuse.decision = 1;
        uint8_t data[8], status[1] = {0};
        std::memset(data, 0xEE, sizeof data);
        pv::TransactionAttributes a;
        a.attributeWord = kIsh;
        pv::TransactionRecord r;
        r.aceOperation = ReadUnique;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = &refuse;
        EXPECT_EQ(rig.cpuPort.generator()->readRecord(&a, 0x9000, r).value(), pv::Tx_Result::ABORT) << dirty;
        EXPECT_EQ(data[0], 0xEE) << dirty << ": nothing copied";
        EXPECT_EQ(r.responseFlags, dirty ? 0 : RespDataTransfer) << dirty;
        EXPECT_EQ(rig.entryOf(0x9000) != cache::kNoEntry, dirty) << dirty;
        EXPECT_EQ(joined(rig.ram.log), "") << dirty << ": nothing written below";
        if (!dirty) continue;
        uint8_t flags = 0;
        ASSERT_TRUE(rig.access(true, ReadUnique, kIsh, 0x9000, data, 8, &flags).isOK());
        EXPECT_EQ(data[0], 0x77);
        EXPECT_EQ(flags, RespDataTransfer | RespPassDirty);
        EXPECT_EQ(rig.entryOf(0x9000), cache::kNoEntry);
    }
}

TEST(SystemCacheVictims, RotationAliasAndNoWay) {
    Rig rig;
    cache::GCache& g = rig.engine();
    // Five lines of one set (16 KiB apart with 256 sets of 4 ways): the fifth evicts in turn.
    std::vector<uint32_t> entries;
    for (uint64_t k = 0; k < 6; ++k) {
        uint8_t d[8] = {};
        rig.access(true, ReadShared, kIsh, 0x10000 + k * 0x4000, d, 8);
        entries.push_back(rig.entryOf(0x10000 + k * 0x4000));
    }
    EXPECT_EQ(entries[0] + 1, entries[1]) << "invalid ways are taken first, lowest first";
    EXPECT_EQ(entries[3], entries[0] + 3);
    EXPECT_NE(entries[4], entries[5]) << "victims rotate with the counter";
    // No way allowed: the request goes past the cache, said once.
    g.allocation.wayMask = 0;
    testing::internal::CaptureStderr();
    uint8_t d[8] = {};
    rig.ram.log.clear();
    EXPECT_EQ(rig.access(true, ReadShared, kIsh, 0x30000, d, 8), pv::Tx_Result::OK);
    EXPECT_EQ(rig.access(true, ReadShared, kIsh, 0x30040, d, 8), pv::Tx_Result::OK);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(joined(rig.ram.log), "R ReadShared 196608 8 R ReadShared 196672 8 ");
    EXPECT_NE(err.find("no way of the set may take the line"), std::string::npos);
    EXPECT_EQ(err.find("no way of the set", err.find("no way of the set") + 1), std::string::npos);
    EXPECT_EQ(g.statistics().counts.noVictim, 2u);
}

// A set of one way gives that way whatever its line (none, clean, dirty) or its turn (busy or
// not), and nothing when the way is not allowed; each choice moves the rotation on by one.
// Once the mesh has defined its slices, only a slice it has enabled takes lines: reads, writes
// and preloads of every domain to a slice that is not enabled are served past the cache.
TEST(SystemCacheVictims, OnlyAnEnabledSliceTakesLines) {
    constexpr uint32_t kNsh = 0xFF;
    for (bool enabled : {false, true}) {
        Rig rig({}, false);
        HLN310Interconnect::control_if& mesh = *rig.cache;
        mesh.defineRegion(0, 65536);
        if (enabled) mesh.setRegionCacheEnable(0, true);
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        uint8_t d[8] = {};
        rig.access(true, ReadShared, kIsh, 0x1000, d, 8);
        rig.access(false, WriteUnique, kIsh, 0x2000, d, 8);
        rig.access(true, ReadNoSnoop, kNsh, 0x3000, d, 8);
        rig.access(false, WriteNoSnoop, kNsh, 0x4000, d, 8);
        pv::TransactionAttributes a;
        a.attributeWord = kIsh;
        uint64_t word = 0;
        maintenance.preload(a, 0x5000, false, word);
        maintenance.preload(a, 0x6000, true, word);
        const struct {
            uint64_t address;
            uint32_t word;
        } lines[] = {{0x1000, kIsh}, {0x2000, kIsh}, {0x3000, kNsh}, {0x4000, kNsh}, {0x5000, kIsh}, {0x6000, kIsh}};
        for (const auto& l : lines)
            EXPECT_EQ(rig.entryOf(l.address, l.word) != cache::kNoEntry, enabled) << std::hex << l.address;
    }
}

// Before the mesh enables a slice no line is taken: whole-line WriteBacks, reads, writes and
// preloads go past the cache; the first slice enabled takes lines of its group.
TEST(SystemCacheVictims, NoLineIsTakenBeforeASliceIsEnabled) {
    constexpr uint32_t kNsh = 0xFF;
    for (bool enabled : {false, true}) {
        Rig rig({}, false);
        if (enabled) rig.cache->setSliceEnabled(0, true);
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        uint8_t d[64] = {};
        rig.access(false, WriteBack, kIsh, 0x1000, d, 64);
        rig.access(true, ReadShared, kIsh, 0x2000, d, 8);
        rig.access(false, WriteNoSnoop, kNsh, 0x3000, d, 8);
        pv::TransactionAttributes a;
        a.attributeWord = kIsh;
        uint64_t word = 0;
        maintenance.preload(a, 0x4000, false, word);
        for (const auto& l : {std::make_pair(0x1000u, kIsh), std::make_pair(0x2000u, kIsh), std::make_pair(0x3000u, kNsh),
                              std::make_pair(0x4000u, kIsh)})
            EXPECT_EQ(rig.entryOf(l.first, l.second) != cache::kNoEntry, enabled) << std::hex << l.first;
        EXPECT_EQ(rig.ram.log.front(), enabled ? "R ReadShared 8192 64" : "W WriteBack 4096 64")
            << "the WriteBack goes below only while no slice caches";
    }
}

TEST(SystemCacheVictims, AOneWaySetGivesItsWayWhateverItHolds) {
    struct Case {
        const char* what;
        const char* before; // "", "clean" or "dirty": the line 0x8000 that shares 0x9000's set
        bool allowed;
        const char* below;  // the RAM's log of the read of 0x9000
    } cases[] = {
        {"empty set", "", true, "R ReadShared 36864 64 "},
        {"clean line", "clean", true, "R ReadShared 36864 64 "},
        {"dirty line", "dirty", true, "W WriteBack 32768 64 R ReadShared 36864 64 "},
        {"way not allowed", "", false, "R ReadShared 36864 8 "},
    };
    for (const Case& c : cases) {
        Rig rig(mfw::Params{{"cache_size_in_bytes", "4096"}, {"num_cache_ways", "1"}});
        cache::GCache& g = rig.engine();
        uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        if (std::string(c.before) == "clean") rig.access(true, ReadShared, kIsh, 0x8000, d, 8);
        if (std::string(c.before) == "dirty") rig.access(false, WriteUnique, kIsh, 0x8000, d, 8);
        const uint32_t held = rig.entryOf(0x8000);
        if (*c.before) {
            ASSERT_NE(held, cache::kNoEntry) << c.what;
        }
        if (!c.allowed) g.allocation.wayMask = 0;
        rig.ram.log.clear();
        const uint32_t counter = g.victimCounter();
        std::string err;
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.access(true, ReadShared, kIsh, 0x9000, d, 8), pv::Tx_Result::OK) << c.what;
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(joined(rig.ram.log), c.below) << c.what;
        EXPECT_EQ(g.victimCounter(), counter + 1) << c.what;
        EXPECT_EQ(rig.entryOf(0x8000), cache::kNoEntry) << c.what;
        if (c.allowed) {
            EXPECT_NE(rig.entryOf(0x9000), cache::kNoEntry) << c.what;
            if (*c.before) {
                EXPECT_EQ(rig.entryOf(0x9000), held) << c.what << ": the one way";
            }
            EXPECT_EQ(g.statistics().counts.noVictim, 0u) << c.what;
        } else {
            EXPECT_EQ(rig.entryOf(0x9000), cache::kNoEntry) << c.what;
            EXPECT_EQ(g.statistics().counts.noVictim, 1u) << c.what;
            EXPECT_NE(err.find("no way of the set may take the line"), std::string::npos) << c.what;
        }
    }
    // A way whose line is in another request's turn is still the one choice.
    for (const bool busy : {false, true})
        for (const bool valid : {false, true}) {
            cache::GCache e(cache::CachePolicy::sizedSystemCache(), 64, 4, 1, 32);
            if (valid) e.ram().setEntry(2, false, false, 2u << 6, 0xFF);
            if (busy) e.hazards().setLineBusy(2, ReadShared);
            ASSERT_EQ(e.hazards().isLineBusyAny(2), busy);
            cache::EntryRange set;
            set.assign(2, 2, 2);
            EXPECT_EQ(e.chooseVictimB(set), 2u) << "busy " << busy << " valid " << valid;
            e.allocation.wayMask = 0;
            EXPECT_EQ(e.chooseVictimB(set), cache::kNoEntry) << "busy " << busy << " valid " << valid;
            EXPECT_EQ(e.victimCounter(), 2u);
        }
}

// A whole-line WriteBack that allocates: the allocation, then the entry's new bytes, then the miss.
TEST(SystemCacheVictims, AnAllocatedWriteBackShowsItsBytesBeforeTheMiss) {
    Rig rig;
    uint8_t line[64];
    std::memset(line, 0x3C, sizeof line);
    const std::string out = bypassed(rig, [&] { rig.access(false, WriteBack, kIsh, 0xB000, line, 64); });
    const size_t alloc = out.find("ALLOC_WRITE"), bytes = out.find("entry_after_write"),
                 miss = out.find("CACHE_WRITE_MISS");
    ASSERT_NE(alloc, std::string::npos) << out;
    ASSERT_NE(bytes, std::string::npos) << out;
    ASSERT_NE(miss, std::string::npos) << out;
    EXPECT_LT(alloc, bytes) << out;
    EXPECT_LT(bytes, miss) << out;
}

TEST(SystemCacheVictims, ADirtyVictimOfTheOtherWorldIsReported) {
    Rig rig(mfw::Params{{"cache_size_in_bytes", "4096"}, {"num_cache_ways", "1"}});
    uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    rig.access(false, WriteUnique, kIsh, 0x9000, d, 8); // secure, dirty
    std::string out = bypassed(rig, [&] { rig.access(true, ReadShared, kIsh | (1u << 11), 0x9000, d, 8); });
    EXPECT_NE(out.find("ns_s_dirty_hit: PADDR: 0x9000"), std::string::npos) << out;
    EXPECT_EQ(joined(rig.ram.log), "R ReadUnique 36864 64 W WriteBack 36864 64 R ReadShared 36864 64 ")
        << "written back, then filled for the other world";
}

// Each WriteBack from upstream is counted by where it went: into a line held here, into a line
// allocated for it, or past the cache.
TEST(SystemCacheWrite, WriteBacksAreCountedByWhereTheyWent) {
    struct Case {
        const char* what;
        bool held;
        uint32_t bytes;
        uint32_t hits, allocated, passed;
    } cases[] = {
        {"onto a held line", true, 64, 1, 0, 0},
        {"a whole line that misses", false, 64, 0, 1, 0},
        {"part of a line that misses", false, 8, 0, 0, 1},
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t line[64];
        std::memset(line, 0x3C, sizeof line);
        if (c.held) { ASSERT_EQ(rig.access(true, ReadShared, kIsh, 0xB000, line, 64), pv::Tx_Result::OK); }
        const cache::stats_t& n = rig.engine().statistics().counts;
        const cache::stats_t before = n;
        EXPECT_EQ(rig.access(false, WriteBack, kIsh, 0xB000, line, c.bytes), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(n.writeBackHits - before.writeBackHits, c.hits) << c.what;
        EXPECT_EQ(n.writeBacksAllocated - before.writeBacksAllocated, c.allocated) << c.what;
        EXPECT_EQ(n.writeBacksPassedOn - before.writeBacksPassedOn, c.passed) << c.what;
    }
}

// A dirty victim of the other world is counted as well as reported, whether a read's fill or a
// WriteBack takes its way.
TEST(SystemCacheVictims, ADirtyVictimOfTheOtherWorldIsCounted) {
    for (const ace_operation_t op : {ReadShared, WriteBack}) {
        Rig rig(mfw::Params{{"cache_size_in_bytes", "4096"}, {"num_cache_ways", "1"}});
        uint8_t d[64] = {1, 2, 3, 4, 5, 6, 7, 8};
        rig.access(false, WriteUnique, kIsh, 0x9000, d, 8); // secure, dirty
        const uint32_t before = rig.engine().statistics().counts.otherWorldDirtyHits;
        rig.access(op == ReadShared, op, kIsh | (1u << 11), 0x9000, d, op == ReadShared ? 8 : 64);
        EXPECT_NE(rig.tagOf(0x9000, kIsh | (1u << 11)), 0u) << operationName(op) << ": the way was taken";
        EXPECT_EQ(rig.engine().statistics().counts.otherWorldDirtyHits, before + 1) << operationName(op);
    }
}

TEST(SystemCacheWrite, WriteCleanHitsStayAndMissesGoDown) {
    struct Case {
        const char* what;
        bool held;
        const char* below;
        bool dirtyAfter;
    } cases[] = {
        {"a held line takes the data and ends dirty", true, "", true},
        {"a line not held: passed down", false, "W WriteClean 36864 64 ", false},
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t d[8] = {};
        if (c.held) rig.access(true, ReadShared, kIsh, 0x9000, d, 8);
        uint32_t e = rig.entryOf(0x9000);
        if (e != cache::kNoEntry) rig.engine().setUnique(e, false);
        rig.ram.log.clear();
        std::vector<uint8_t> line(64, 0x66);
        EXPECT_EQ(rig.access(false, WriteClean, kIsh, 0x9000, line.data(), 64), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(joined(rig.ram.log), c.below) << c.what;
        EXPECT_EQ((rig.tagOf(0x9000) & cache::tag::Dirty) != 0, c.dirtyAfter) << c.what;
        if (c.held) { EXPECT_EQ(rig.engine().ram().dataOf(e)[5], 0x66) << c.what; }
    }
}

// --- writes

TEST(SystemCacheWrite, OwnershipAndConsistencyTexts) {
    const char* first = " made a snoop request upstream and the upstream\n"
                        "system claimed that it was dirty while we are dirty ourselves.\n";
    const char* second = " made a snoop request upstream and the upstream\n"
                         "system claimed that it had a Unique copy of this line.\n"
                         "However, we still have a copy and this means that the system's coherent state\n"
                         "has been corrupted in some way.  Typically this is by mixed attributes, or\n"
                         "by poorly entering and leaving the coherency domain.  Data corruption may occur.\n";
    struct Case {
        const char* what;
        bool unique, dirty;
        uint8_t answer;
        const char* snoops;
        const char* below;
        const char* text;
        uint8_t byte8; // a byte the write does not touch
    } cases[] = {
        {"a Unique line: no snoop, no claim", true, false, 0, "", "", nullptr, 0x11},
        {"a shared clean line nobody else has", false, false, 0, "CleanInvalid ", "R CleanUnique 36864 64 ", nullptr,
         0x11},
        {"another master passes its dirty copy: taken, then the pass starts over", false, false,
         RespDataTransfer | RespPassDirty, "CleanInvalid CleanInvalid ", "R CleanUnique 36864 64 R CleanUnique 36864 64 ",
         nullptr, 0x5A},
        {"dirty upstream while dirty here", false, true, RespDataTransfer | RespPassDirty, "CleanInvalid CleanInvalid ",
         "R CleanUnique 36864 64 R CleanUnique 36864 64 ", first, 0x5A},
        {"Unique upstream while held here", false, false, RespWasUnique, "CleanInvalid CleanInvalid ",
         "R CleanUnique 36864 64 R CleanUnique 36864 64 ", second, 0x11},
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t d[8] = {};
        rig.access(true, ReadOnce, kIsh, 0x9000, d, 8);
        uint32_t e = rig.entryOf(0x9000);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        cache::GCache& g = rig.engine();
        std::memset(g.ram().dataOf(e), 0x11, 64);
        g.setUnique(e, c.unique);
        if (c.dirty) g.markDirty(e);
        g.verbosity = 2;
        rig.ram.log.clear();
        rig.gpu.snoops.clear();
        rig.gpu.answer = c.answer;
        rig.gpu.answers = 1; // the other master gives its copy up once
        testing::internal::CaptureStderr();
        uint8_t data[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
        EXPECT_EQ(rig.access(false, WriteUnique, kIsh, 0x9000, data, 8), pv::Tx_Result::OK) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(joined(rig.gpu.snoops), c.snoops) << c.what;
        EXPECT_EQ(joined(rig.ram.log), c.below) << c.what;
        uint64_t t = g.ram().tagOf(e);
        EXPECT_TRUE((t & cache::tag::Unique) && (t & cache::tag::Dirty)) << c.what;
        EXPECT_EQ(g.ram().dataOf(e)[0], 0xA0) << c.what;
        EXPECT_EQ(g.ram().dataOf(e)[8], c.byte8) << c.what;
        if (c.text) {
            // The text is the last thing written: its own last line end closes it.
            const std::string text = std::string("-entry") + std::to_string(e) +
                                     " [ s-0000000000009000,  s-0000000000009007]: WriteUnique" + c.text;
            const size_t at = err.find(text);
            ASSERT_NE(at, std::string::npos) << c.what << err;
            EXPECT_EQ(err.substr(at), text) << c.what;
            EXPECT_TRUE(t & cache::tag::WMon) << "marked inconsistent: " << c.what;
        } else {
            EXPECT_EQ(err, "") << c.what;
        }
    }
}

// The same report from a preload that makes its line unique, which takes the line as a write does,
// and from a far atomic, whose report ends with a blank line after it.
TEST(SystemCacheWrite, ADirtyCopyAboveALineDirtyHereIsReportedByEachPath) {
    const std::string text = " made a snoop request upstream and the upstream\n"
                             "system claimed that it was dirty while we are dirty ourselves.\n";
    for (const bool atomic : {false, true}) {
        Rig rig;
        uint8_t d[8] = {};
        rig.access(true, ReadOnce, kIsh, 0x9000, d, 8);
        const uint32_t e = rig.entryOf(0x9000);
        ASSERT_NE(e, cache::kNoEntry) << atomic;
        cache::GCache& g = rig.engine();
        g.setUnique(e, false);
        g.markDirty(e);
        g.verbosity = 2;
        rig.gpu.answer = RespDataTransfer | RespPassDirty;
        rig.gpu.answers = 1;
        testing::internal::CaptureStderr();
        if (atomic) {
            uint8_t operand[16] = {1};
            pv::FarAtomicRequest fa(far_atomic::atomic_add, false, true, operand, 8);
            pv::TransactionAttributes a;
            a.attributeWord = kIsh;
            a.setServiceKind(pv::ServiceFarAtomic);
            rig.cpuPort.generator()->sendServiceRequest(sizeof fa, &fa, &a, 0x9000, nullptr);
            EXPECT_TRUE(fa.serviceFound);
        } else {
            pv::PVCacheMaintenance maintenance;
            maintenance.connectTo(rig.component->findPort("maintenance"));
            pv::TransactionAttributes a;
            a.attributeWord = kIsh;
            uint64_t out = 0;
            EXPECT_EQ(maintenance.preload(a, 0x9000, true, out), pv::Tx_Result::OK);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        const size_t at = err.find(text);
        ASSERT_NE(at, std::string::npos) << atomic << err;
        EXPECT_EQ(err.find(text, at + 1), std::string::npos) << atomic << ": reported once";
        EXPECT_EQ(err.substr(at), atomic ? text + "\n" : text) << atomic;
        EXPECT_NE(err.find("-entry" + std::to_string(e) + " [ s-0000000000009000, "), std::string::npos) << err;
        EXPECT_TRUE(g.ram().tagOf(e) & cache::tag::WMon) << "marked inconsistent: " << atomic;
    }
}

// A write that misses and whose line fill fails, wholly or only in bytes the write does not
// cover, fails with the fill: nothing is kept or written below, and the master's data stays as
// it gave it.
TEST(SystemCacheWrite, AMissWhoseFillFailsFailsTheWrite) {
    for (uint64_t failFrom : {uint64_t(0x9000), uint64_t(0x9020)}) {
        Rig rig;
        rig.ram.failFrom = failFrom;
        uint8_t data[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
        EXPECT_EQ(rig.access(false, WriteUnique, kIsh, 0x9000, data, 8), pv::Tx_Result::ABORT) << std::hex << failFrom;
        EXPECT_EQ(data[0], 0xA0) << std::hex << failFrom;
        EXPECT_EQ(joined(rig.ram.log), "R ReadUnique 36864 64 ") << std::hex << failFrom;
        EXPECT_EQ(rig.entryOf(0x9000), cache::kNoEntry) << std::hex << failFrom;
    }
}

TEST(SystemCacheWrite, MissesAroundTheCache) {
    struct Case {
        const char* what;
        uint32_t word;
        bool coherentBelow;
        uint8_t answer;
        pv::Tx_Result result;
        const char* snoops;
        const char* below;
    } cases[] = {
        {"device memory goes down, nobody asked", 0x00 | (1u << 8), true, 0, pv::Tx_Result::OK, "",
         "W WriteUnique 36864 8 "},
        {"cacheable, not write-allocating, a dirty holder, coherent below: its line, then the write", 0x77 | (1u << 8),
         true, RespDataTransfer | RespPassDirty, pv::Tx_Result::OK, "CleanInvalid ",
         "W WriteBack 36864 64 W WriteUnique 36864 8 "},
        {"the same with a non-coherent downstream: one merged line", 0x77 | (1u << 8), false,
         RespDataTransfer | RespPassDirty, pv::Tx_Result::OK, "CleanInvalid ", "W WriteNoSnoop 36864 64 "},
        {"a store-exclusive that misses", kIsh | kExcl, true, 0, pv::Tx_Result::EXCLUSIVEABORT, "", ""},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.engine().nonCoherentDownstream = !c.coherentBelow;
        rig.gpu.answer = c.answer;
        uint8_t data[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
        EXPECT_EQ(rig.access(false, WriteUnique, c.word, 0x9000, data, 8), c.result) << c.what;
        EXPECT_EQ(joined(rig.gpu.snoops), c.snoops) << c.what;
        EXPECT_EQ(joined(rig.ram.log), c.below) << c.what;
        if (!c.coherentBelow) {
            EXPECT_EQ(rig.ram.bytes[0x9000], 0xA0) << c.what;
            EXPECT_EQ(rig.ram.bytes[0x9008], 0x5A) << c.what;
        }
        EXPECT_EQ(rig.entryOf(0x9000, c.word), cache::kNoEntry) << "the cache keeps nothing: " << c.what;
    }
}

// A write without snoops that misses and allocates reads its line from below first, whole line or
// not (a non-shareable WriteBack is such a write); only a shareable WriteBack of the whole line
// takes it as it comes. A fill that fails fails the write, and nothing is kept or written below.
TEST(SystemCacheWrite, AWholeLineMissWithoutSnoopsReadsItsLineFirst) {
    constexpr uint32_t kNsh = 0xFF, kSys = 0xFF | (3u << 8);
    struct Case {
        const char* what;
        ace_operation_t op;
        uint32_t word;
        bool fillFails;
        pv::Tx_Result result;
        const char* below;
        const char* heard;
        uint64_t state; // the line's Valid, Unique and Dirty bits after it
    } cases[] = {
        {"a non-shareable WriteNoSnoop", WriteNoSnoop, kNsh, false, pv::Tx_Result::OK, "R ReadNoSnoop 45056 64 ",
         "ALLOC_LINEFILL ", cache::tag::Valid | cache::tag::Unique | cache::tag::Dirty},
        {"a non-shareable WriteBack", WriteBack, kNsh, false, pv::Tx_Result::OK, "R ReadNoSnoop 45056 64 ",
         "ALLOC_LINEFILL ", cache::tag::Valid | cache::tag::Unique | cache::tag::Dirty},
        {"a system-domain WriteNoSnoop", WriteNoSnoop, kSys, false, pv::Tx_Result::OK, "R ReadNoSnoop 45056 64 ",
         "ALLOC_LINEFILL ", cache::tag::Valid | cache::tag::Unique | cache::tag::Dirty},
        {"a non-shareable WriteNoSnoop whose fill fails", WriteNoSnoop, kNsh, true, pv::Tx_Result::ABORT,
         "R ReadNoSnoop 45056 64 ", "", 0},
        {"an inner-shareable WriteBack", WriteBack, kIsh, false, pv::Tx_Result::OK, "", "ALLOC_WRITE ",
         cache::tag::Valid | cache::tag::Dirty},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.fillFails) rig.ram.failFrom = 0xB000;
        Heard heard(rig, {"ALLOC_LINEFILL", "ALLOC_WRITE"});
        uint8_t line[64];
        std::memset(line, 0x3C, sizeof line);
        EXPECT_EQ(rig.access(false, c.op, c.word, 0xB000, line, 64), c.result) << c.what;
        EXPECT_EQ(joined(rig.ram.log), c.below) << c.what;
        EXPECT_EQ(heard.text(), c.heard) << c.what;
        const uint32_t e = rig.entryOf(0xB000, c.word);
        ASSERT_EQ(e != cache::kNoEntry, c.state != 0) << c.what;
        if (e == cache::kNoEntry) continue;
        EXPECT_EQ(rig.engine().ram().tagOf(e) & (cache::tag::Valid | cache::tag::Unique | cache::tag::Dirty), c.state)
            << c.what;
        EXPECT_EQ(std::vector<uint8_t>(rig.engine().ram().dataOf(e), rig.engine().ram().dataOf(e) + 64),
                  std::vector<uint8_t>(line, line + 64))
            << c.what;
    }
}

// --- re-entrant masters

TEST(SystemCacheReentrancy, MastersOnOneLineTakeTurns) {
    struct Case {
        const char* mode;
        const char* order;
        const char* below;
    } cases[] = {
        {"on", "cpu+ gpu+ cpu- gpu- ", "R ReadUnique 36864 64 "},
        // Without the checker the second write misses too and fills the line again.
        {"off", "cpu+ gpu+ cpu- gpu- ", "R ReadUnique 36864 64 R ReadUnique 36864 64 "},
    };
    for (const Case& c : cases) {
        Rig rig(mfw::Params{{"reentrancy_support", c.mode}});
        rig.ram.delay = 100;
        std::vector<std::string> order;
        uint8_t a[8] = {1, 1, 1, 1, 1, 1, 1, 1}, b[8] = {2, 2, 2, 2, 2, 2, 2, 2};
        rig.thread([&] {
            order.push_back("cpu+");
            rig.access(false, WriteUnique, kIsh, 0x9000, a, 8);
            order.push_back("cpu-");
        });
        rig.thread([&] {
            rig.sched->wait(10);
            order.push_back("gpu+");
            rig.access(false, WriteUnique, kIsh, 0x9004, b, 8, nullptr, nullptr, 4, &rig.gpuPort);
            order.push_back("gpu-");
        });
        rig.run();
        EXPECT_EQ(joined(order), c.order) << c.mode;
        EXPECT_EQ(joined(rig.ram.log), c.below) << c.mode;
        uint32_t e = rig.entryOf(0x9000);
        ASSERT_NE(e, cache::kNoEntry);
        if (std::string(c.mode) == "on") {
            EXPECT_EQ(rig.engine().ram().dataOf(e)[0], 1) << "the cpu's write came first";
            EXPECT_EQ(rig.engine().ram().dataOf(e)[4], 2) << "then the gpu's";
        }
    }
}

// Another line of the same one-way set waits for the entry a fill in flight holds, then takes it.
// A second master's miss whose victim is still being filled waits for that fill, then takes the
// entry: in a one-way cache, and in a locked region whose way is fixed.
TEST(SystemCacheReentrancy, AVictimInUseIsWaitedFor) {
    struct Case {
        const char* what;
        mfw::Params params;
        uint64_t first, second; // lines of one set with one entry to share
        bool locked;
    } cases[] = {
        {"one way", {{"cache_size_in_bytes", "4096"}, {"num_cache_ways", "1"}}, 0x9000, 0xA000, false},
        {"a locked region's way", {{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}}, 0x100000, 0x104000,
         true},
    };
    for (const Case& c : cases) {
        Rig rig(c.params);
        if (c.locked) {
            const uint64_t bases[4] = {0x100000, 0, 0, 0};
            rig.cache->setLockWays(0, 1);
            rig.cache->setLockBases(bases, 0x1, 0x10000, 0); // the region's lines all go to way 0
        }
        rig.ram.delay = 100;
        rig.ram.bytes[c.first] = 0x11;
        rig.ram.bytes[c.second] = 0x22;
        std::vector<std::string> order;
        uint8_t a[8] = {}, b[8] = {};
        rig.thread([&] {
            rig.access(true, ReadShared, kIsh, c.first, a, 8);
            order.push_back("cpu-");
        });
        rig.thread([&] {
            rig.sched->wait(10);
            rig.access(true, ReadShared, kIsh, c.second, b, 8, nullptr, nullptr, 8, &rig.gpuPort);
            order.push_back("gpu-");
        });
        rig.run();
        EXPECT_EQ(joined(order), "cpu- gpu- ") << c.what;
        EXPECT_EQ(a[0], 0x11) << c.what << ": the first fill kept its entry until it was done";
        EXPECT_EQ(b[0], 0x22) << c.what;
        EXPECT_EQ(joined(rig.ram.log),
                  "R ReadShared " + std::to_string(c.first) + " 64 R ReadShared " + std::to_string(c.second) + " 64 ")
            << c.what;
        EXPECT_NE(rig.entryOf(c.second), cache::kNoEntry) << c.what;
        EXPECT_EQ(rig.entryOf(c.first), cache::kNoEntry) << c.what;
    }
}

// Maintenance by address or by set and way takes its turn behind a fill in flight on its line:
// the line it cleans or drops is the filled one, not the half-made entry.
TEST(SystemCacheReentrancy, MaintenanceWaitsForTheLinesFill) {
    struct Case {
        const char* what;
        std::function<void(pv::PVCacheMaintenance&, uint32_t entry)> call;
        bool kept;
    } cases[] = {
        {"clean and invalidate by address",
         [](pv::PVCacheMaintenance& m, uint32_t) { m.clean_and_invalidate_by_addr(0x9000, false); }, false},
        {"invalidate by address", [](pv::PVCacheMaintenance& m, uint32_t) { m.invalidate_by_addr(0x9000, false); },
         false},
        {"clean and invalidate by set and way",
         [](pv::PVCacheMaintenance& m, uint32_t e) { m.clean_and_invalidate_by_set_way(e / 4, e % 4, false); },
         false},
        {"clean all", [](pv::PVCacheMaintenance& m, uint32_t) { m.clean_all(); }, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        // Where the line will go: its entry, found by a fill and a clean-and-invalidate first.
        uint8_t d[8] = {};
        rig.access(true, ReadShared, kIsh, 0x9000, d, 8);
        const uint32_t e = rig.entryOf(0x9000);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        maintenance.clean_and_invalidate_by_addr(0x9000, false);
        ASSERT_EQ(rig.entryOf(0x9000), cache::kNoEntry) << c.what;
        rig.ram.log.clear();
        rig.ram.delay = 100;
        rig.ram.bytes[0x9000] = 0x11;
        std::vector<std::string> order;
        rig.thread([&] {
            rig.access(true, ReadShared, kIsh, 0x9000, d, 8);
            order.push_back("read");
        });
        rig.thread([&] {
            rig.sched->wait(10);
            c.call(maintenance, e);
            order.push_back("maintenance");
        });
        rig.run();
        EXPECT_EQ(joined(order), "read maintenance ") << c.what;
        EXPECT_EQ(d[0], 0x11) << c.what;
        EXPECT_EQ(rig.entryOf(0x9000) != cache::kNoEntry, c.kept) << c.what;
        EXPECT_EQ(joined(rig.ram.log), "R ReadShared 36864 64 ") << c.what;
    }
}

// Disabling a slice takes each of its lines in turn too: a line whose fill is in flight is
// written back and dropped once the fill has landed, not skipped as not yet there.
TEST(SystemCacheReentrancy, ASliceDisableWaitsForTheLinesFill) {
    Rig rig;
    rig.cache->configureSlice(0, 65536);
    ASSERT_EQ(rig.cache->switchSlice(0, true), pv::Tx_Result::OK);
    rig.ram.delay = 100;
    rig.ram.bytes[0x9000] = 0x11;
    std::vector<std::string> order;
    uint8_t d[8] = {};
    rig.thread([&] {
        rig.access(true, ReadShared, kIsh, 0x9000, d, 8);
        order.push_back("read");
    });
    rig.thread([&] {
        rig.sched->wait(10);
        EXPECT_EQ(rig.cache->switchSlice(0, false), pv::Tx_Result::OK);
        order.push_back("disable");
    });
    rig.run();
    EXPECT_EQ(joined(order), "read disable ");
    EXPECT_EQ(d[0], 0x11);
    EXPECT_EQ(rig.entryOf(0x9000), cache::kNoEntry) << "the slice holds no line once disabled";
}

// A clean of the whole cache holds each line while its data goes down: a write that arrives
// meanwhile waits and lands afterwards, rather than into a line then marked clean (its bytes
// would never reach memory).
TEST(SystemCacheReentrancy, AWriteWaitsForTheCleanAllsWriteBack) {
    for (bool invalidate : {false, true}) {
        Rig rig;
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        uint8_t first[8] = {1, 1, 1, 1, 1, 1, 1, 1}, second[8] = {2, 2, 2, 2, 2, 2, 2, 2};
        ASSERT_EQ(rig.access(false, WriteUnique, kIsh, 0x9000, first, 8), pv::Tx_Result::OK);
        ASSERT_TRUE(rig.tagOf(0x9000) & cache::tag::Dirty);
        rig.ram.delay = 100;
        rig.ram.takesDataFirst = true;
        std::vector<std::string> order;
        rig.thread([&] {
            if (invalidate)
                maintenance.clean_and_invalidate_all();
            else
                maintenance.clean_all();
            order.push_back("clean");
        });
        rig.thread([&] {
            rig.sched->wait(10);
            EXPECT_EQ(rig.access(false, WriteUnique, kIsh, 0x9000, second, 8), pv::Tx_Result::OK);
            order.push_back("write");
        });
        rig.run();
        EXPECT_EQ(joined(order), "clean write ") << invalidate;
        EXPECT_EQ(rig.ram.bytes[0x9000], 1) << invalidate;
        // The second write is either still dirty in the cache or in memory, never lost.
        const uint64_t t = rig.tagOf(0x9000);
        EXPECT_TRUE(rig.ram.bytes[0x9000] == 2 || ((t & cache::tag::Dirty) && (t & cache::tag::Valid))) << invalidate;
    }
}

// A reset of the mesh's regions writes back and drops every line, each in turn like the whole-cache
// maintenance: a fill in flight lands first and its line goes too, and a write that arrives while
// a line's data goes down waits and lands afterwards rather than in the line then dropped.
TEST(SystemCacheReentrancy, ARegionResetWaitsForAndHoldsEachLine) {
    for (bool fillInFlight : {true, false}) {
        Rig rig;
        HLN310Interconnect::control_if& mesh = *rig.cache;
        rig.cache->configureSlice(0, 65536);
        mesh.setSliceEnabled(0, true);
        uint8_t first[8] = {1, 1, 1, 1, 1, 1, 1, 1}, second[8] = {2, 2, 2, 2, 2, 2, 2, 2}, d[8] = {};
        rig.ram.bytes[0x9000] = 0x11;
        if (!fillInFlight) {
            ASSERT_EQ(rig.access(false, WriteUnique, kIsh, 0x9000, first, 8), pv::Tx_Result::OK);
            ASSERT_TRUE(rig.tagOf(0x9000) & cache::tag::Dirty);
            rig.ram.takesDataFirst = true;
        }
        rig.ram.delay = 100;
        std::vector<std::string> order;
        rig.thread([&] {
            if (fillInFlight) rig.sched->wait(10);
            mesh.resetRegions();
            order.push_back("reset");
        });
        rig.thread([&] {
            if (fillInFlight) {
                EXPECT_EQ(rig.access(true, ReadShared, kIsh, 0x9000, d, 8), pv::Tx_Result::OK);
                order.push_back("read");
            } else {
                rig.sched->wait(10);
                EXPECT_EQ(rig.access(false, WriteUnique, kIsh, 0x9000, second, 8), pv::Tx_Result::OK);
                order.push_back("write");
            }
        });
        rig.run();
        cache::TagAndDataRam& ram = rig.cache->engine().ram();
        if (fillInFlight) {
            EXPECT_EQ(joined(order), "read reset ");
            EXPECT_EQ(d[0], 0x11);
            for (uint32_t e = 0; e < ram.entryCount(); ++e)
                EXPECT_FALSE(ram.tagOf(e) & cache::tag::Valid) << "entry " << e << " left after the reset";
        } else {
            EXPECT_EQ(joined(order), "reset write ");
            // The second write is either in memory or in a dirty line, never lost.
            bool held = false;
            for (uint32_t e = 0; e < ram.entryCount(); ++e)
                held = held || ((ram.tagOf(e) & cache::tag::Valid) && (ram.tagOf(e) & cache::tag::Dirty) &&
                                ram.dataOf(e)[0] == 2);
            EXPECT_TRUE(rig.ram.bytes[0x9000] == 2 || held);
        }
    }
}

// A ReadUnique or clean snoop from below that meets, after asking the holders above, a write-back
// of its line on its way down answers only once that write-back has landed, so the snooper finds
// the data below.
TEST(SystemCacheReentrancy, ASnoopFromBelowWaitsForAWriteBackGoingDown) {
    for (const ace_operation_t op : {ReadUnique, CleanInvalid, CleanShared}) {
        Rig rig;
        rig.ram.delay = 100;
        rig.gpu.whileSnooped = [&] { rig.sched->wait(50); };
        std::vector<std::string> order;
        uint8_t w[32];
        std::memset(w, 0x77, sizeof w);
        uint8_t below = 0;
        rig.thread([&] {
            uint8_t line[64] = {};
            SnoopRequest q = snoopFromBelow(op, 0x9000, 0x903F, 1, line);
            rig.ramPort.aceSnoopRequest(&q);
            order.push_back("snoop");
            below = rig.ram.bytes[0x9000];
        });
        rig.thread([&] {
            rig.sched->wait(10);
            // Half a line: it goes around the cache, down to the slow memory.
            EXPECT_EQ(rig.access(false, WriteBack, kIsh, 0x9000, w, 32), pv::Tx_Result::OK);
            order.push_back("write-back");
        });
        rig.run();
        EXPECT_EQ(joined(order), "write-back snoop ") << operationName(op);
        EXPECT_EQ(below, 0x77) << operationName(op) << ": the write-back had landed";
    }
}

// A non-shareable miss waits for the only way of its set while another non-shareable fill holds
// it, so the first write's line is not filled over before it is written back.
TEST(SystemCacheReentrancy, ANonSnoopingMissWaitsForAVictimInUse) {
    Rig rig(mfw::Params{{"cache_size_in_bytes", "4096"}, {"num_cache_ways", "1"}});
    constexpr uint32_t kNsh = 0xFF;
    rig.ram.delay = 100;
    rig.ram.bytes[0x9000] = 0x11;
    rig.ram.bytes[0xA000] = 0x22;
    std::vector<std::string> order;
    uint8_t w[8] = {0x77, 0, 0, 0, 0, 0, 0, 0}, b[8] = {};
    rig.thread([&] {
        rig.access(false, WriteNoSnoop, kNsh, 0x9000, w, 8);
        order.push_back("write");
    });
    rig.thread([&] {
        rig.sched->wait(10);
        rig.access(true, ReadNoSnoop, kNsh, 0xA000, b, 8, nullptr, nullptr, 8, &rig.gpuPort);
        order.push_back("read");
    });
    rig.run();
    EXPECT_EQ(joined(order), "write read ");
    EXPECT_EQ(b[0], 0x22);
    EXPECT_EQ(joined(rig.ram.log), "R ReadNoSnoop 36864 64 W WriteNoSnoop 36864 64 R ReadNoSnoop 40960 64 ")
        << "the written line went down before its way was filled again";
    EXPECT_EQ(rig.ram.bytes[0x9000], 0x77);
}

// A whole-line WriteBack whose set's only way is busy with another request's fill goes around
// the cache, so the fill does not land over the written-back line.
TEST(SystemCacheReentrancy, AWriteBackMeetingABusyWayGoesAround) {
    Rig rig(mfw::Params{{"cache_size_in_bytes", "4096"}, {"num_cache_ways", "1"}});
    rig.ram.delay = 100;
    rig.ram.bytes[0x9000] = 0x11;
    uint8_t a[8] = {}, line[64];
    std::memset(line, 0x66, sizeof line);
    pv::Tx_Result written = pv::Tx_Result::Undefined;
    rig.thread([&] { rig.access(true, ReadShared, kIsh, 0x9000, a, 8); });
    rig.thread([&] {
        rig.sched->wait(10);
        written = rig.access(false, WriteBack, kIsh, 0xA000, line, 64, nullptr, nullptr, 8, &rig.gpuPort);
    });
    rig.run();
    EXPECT_EQ(written, pv::Tx_Result::OK);
    EXPECT_EQ(a[0], 0x11);
    EXPECT_EQ(joined(rig.ram.log), "R ReadShared 36864 64 W WriteBack 40960 64 ");
    EXPECT_EQ(rig.ram.bytes[0xA03F], 0x66) << "the written-back line reached memory";
    EXPECT_NE(rig.entryOf(0x9000), cache::kNoEntry);
}

// A preload waits for the only way of its set while another request's fill holds it: the dirty
// line a holder hands the preload is not filled over.
TEST(SystemCacheReentrancy, APreloadWaitsForAVictimInUse) {
    Rig rig(mfw::Params{{"cache_size_in_bytes", "4096"}, {"num_cache_ways", "1"}});
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    rig.ram.delay = 100;
    uint8_t a[8] = {};
    std::vector<std::string> order;
    rig.thread([&] {
        rig.access(true, ReadShared, kIsh, 0x9000, a, 8);
        order.push_back("read");
    });
    pv::Tx_Result preloaded = pv::Tx_Result::Undefined;
    rig.thread([&] {
        rig.sched->wait(10);
        rig.gpu.answer = RespDataTransfer | RespPassDirty; // the gpu gives up a dirty copy
        pv::TransactionAttributes attributes;
        attributes.attributeWord = kIsh;
        uint64_t word = 0;
        preloaded = maintenance.preload(attributes, 0xA000, false, word);
        order.push_back("preload");
    });
    rig.run();
    EXPECT_EQ(preloaded, pv::Tx_Result::OK);
    EXPECT_EQ(joined(order), "read preload ");
    const uint32_t e = rig.entryOf(0xA000);
    ASSERT_NE(e, cache::kNoEntry) << "the preloaded line is held";
    EXPECT_TRUE(rig.engine().ram().tagOf(e) & cache::tag::Dirty);
    EXPECT_EQ(rig.engine().ram().dataOf(e)[0], 0x5A);
}

// A presence query through the maintenance port waits while the line it finds is in use: a line
// being evicted for another's fill is then gone.
TEST(SystemCacheReentrancy, FindInCacheWaitsForALineInUse) {
    Rig rig(mfw::Params{{"cache_size_in_bytes", "4096"}, {"num_cache_ways", "1"}});
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(rig.access(false, WriteUnique, kIsh, 0x9000, d, 8), pv::Tx_Result::OK); // held dirty
    pv::TransactionAttributes a;
    a.attributeWord = kIsh;
    ASSERT_TRUE(maintenance.find_in_cache(a, 0x9000));
    rig.ram.delay = 100;
    rig.ram.log.clear();
    std::vector<std::string> order;
    uint8_t b[8] = {};
    rig.thread([&] {
        rig.access(true, ReadShared, kIsh, 0xA000, b, 8); // the same one-way set
        order.push_back("read");
    });
    bool found = true;
    rig.thread([&] {
        rig.sched->wait(10);
        found = maintenance.find_in_cache(a, 0x9000);
        order.push_back("find");
    });
    rig.run();
    EXPECT_EQ(joined(order), "read find ");
    EXPECT_FALSE(found) << "the line left while the query waited";
    EXPECT_TRUE(maintenance.find_in_cache(a, 0xA000));
}

// While the claim of the line at 0x9000 is below (each access there takes 100 ticks), a snoop
// from downstream takes the line away, once.
void snoopTheLineAwayDuringTheClaim(Rig& rig) {
    rig.ram.delay = 100;
    auto snooped = std::make_shared<bool>(false);
    rig.ram.whileWaiting = [&rig, snooped] {
        if (*snooped) return;
        *snooped = true;
        rig.thread([&rig] {
            rig.sched->wait(10);
            SnoopRequest s;
            s.operation = CleanInvalid;
            s.first = 0x9000;
            s.last = 0x903F;
            s.domain = InnerShareable;
            uint8_t buffer[64];
            s.data = buffer;
            rig.cache->aceSnoopRequest(0, &s);
        });
    };
}

TEST(SystemCacheReentrancy, AWriteWhoseLineIsTakenDuringItsClaimStartsOver) {
    Rig rig;
    uint8_t d[8] = {};
    rig.access(true, ReadShared, kIsh, 0x9000, d, 8); // held shared
    rig.ram.log.clear();
    cache::GCache& g = rig.engine();
    snoopTheLineAwayDuringTheClaim(rig);
    uint8_t data[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    pv::Tx_Result res = pv::Tx_Result::Undefined;
    rig.thread([&] { res = rig.access(false, WriteUnique, kIsh, 0x9000, data, 8); });
    rig.run();
    EXPECT_EQ(res, pv::Tx_Result::OK);
    EXPECT_EQ(joined(rig.ram.log), "R CleanUnique 36864 64 R ReadUnique 36864 64 ");
    EXPECT_EQ(g.statistics().counts.ownershipRetries, 1u);
    uint64_t t = rig.tagOf(0x9000);
    EXPECT_TRUE((t & cache::tag::Unique) && (t & cache::tag::Dirty));
}

// The same for a shareable far atomic: the line taken away during its claim is let go, and the
// atomic starts over, taking its line again with ReadUnique and landing in it.
TEST(SystemCacheReentrancy, AFarAtomicWhoseLineIsTakenDuringItsClaimStartsOver) {
    Rig rig;
    uint8_t d[8] = {};
    rig.access(true, ReadShared, kIsh, 0x9000, d, 8); // held shared
    rig.ram.log.clear();
    cache::GCache& g = rig.engine();
    snoopTheLineAwayDuringTheClaim(rig);
    uint8_t operand[16] = {1};
    pv::FarAtomicRequest fa(far_atomic::atomic_add, false, true, operand, 8);
    rig.thread([&] {
        pv::TransactionAttributes a;
        a.attributeWord = kIsh;
        a.setServiceKind(pv::ServiceFarAtomic);
        rig.cpuPort.generator()->sendServiceRequest(sizeof fa, &fa, &a, 0x9000, nullptr);
    });
    rig.run();
    EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::OK));
    EXPECT_EQ(joined(rig.ram.log), "R CleanUnique 36864 64 R ReadUnique 36864 64 ");
    EXPECT_EQ(g.statistics().counts.ownershipRetries, 1u);
    const uint32_t e = rig.entryOf(0x9000);
    ASSERT_NE(e, cache::kNoEntry);
    const uint64_t t = g.ram().tagOf(e);
    EXPECT_TRUE((t & cache::tag::Unique) && (t & cache::tag::Dirty));
    uint64_t before = 0, after = 0;
    std::memcpy(&before, fa.priorValue, 8);
    std::memcpy(&after, g.ram().dataOf(e), 8);
    EXPECT_EQ(after, before + 1);
    EXPECT_FALSE(g.hazards().isLineBusy(e, PseudoWriteOnce));
}

// A WriteBack passed below is in flight: a debug read from below sees its bytes, until a reset
// of the cache ends what was in flight and the read answers as a plain miss.
TEST(SystemCacheReentrancy, AResetEndsWhatWasInFlight) {
    for (const bool reset : {false, true}) {
        Rig rig;
        rig.ram.delay = 100;
        mfw::Signal pin;
        pin.connectTo(rig.component->findPort("reset_in"));
        pin.setValue(mfw::Signal::Clear);
        uint8_t seen[32] = {};
        uint8_t response = 0xEE;
        bool once = false;
        rig.ram.whileWaiting = [&] {
            if (once) return;
            once = true;
            if (reset) {
                pin.setValue(mfw::Signal::Set);
                pin.setValue(mfw::Signal::Clear);
            }
            SnoopRequest q = snoopFromBelow(DebugRead, 0x9000, 0x901F, 0, seen);
            rig.ramPort.aceSnoopRequest(&q);
            response = q.response;
        };
        uint8_t data[32];
        std::memset(data, 0x5C, sizeof data);
        pv::Tx_Result res = pv::Tx_Result::Undefined;
        rig.thread([&] { res = rig.access(false, WriteBack, kIsh, 0x9000, data, 32); }); // part of a line: passed on
        rig.run();
        EXPECT_EQ(res, pv::Tx_Result::OK) << reset;
        EXPECT_EQ(response, reset ? 0 : 9) << reset;
        EXPECT_EQ(seen[3], reset ? 0 : 0x5C) << reset;
        EXPECT_EQ(joined(rig.ram.log), "W WriteBack 36864 32 ") << reset;
    }
}

// --- statistics sources

std::string describe(RZO::v1::TraceSource* s) {
    std::ostringstream os;
    os << s->getName() << ":";
    for (uint32_t i = 0; i < s->getNumFields(); ++i) {
        const RZO::v1::EventFieldType* f = s->getField(i);
        os << " " << f->getName() << "/" << f->getSize();
        if (f->getMaxSize() != f->getSize()) os << "<=" << f->getMaxSize();
        for (uint32_t v = 0; v < f->getNumEnumValues(); ++v) os << (v ? "," : "(") << f->getEnumValue(v).name;
        if (f->getNumEnumValues()) os << ")";
    }
    return os.str();
}

// A trace plugin that looks through the control port before configure and init finds the two
// port sources, the statistics sources and the remap-abort source; the run keeps them.
TEST(SystemCacheStatistics, APluginListsTheSourcesBeforeTheRun) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext context{ctrl.get_scheduler_mapping()};
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::ComponentFactory* f = gen::newComponentFactory("HLN310Cache");
    ASSERT_NE(nullptr, f);
    std::unique_ptr<mfw::ComponentBase> c(
        f->instantiate("top:mesh:hln310_cache", &context, {{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}}));
    f->release();
    mfw::MFWControlProtocol control;
    control.message.bindFunction([](const std::string&, int) {});
    ASSERT_TRUE(control.connectTo(c->findPort("$control")));
    auto names = [&] { return vp_testing::traceSourceNames(control, c->getName()); };
    const std::vector<std::string> before = names();
    for (const char* n : {"change_upstream_disabled_ports", "change_dvm_disabled_ports", "ALLOC_LINEFILL",
                          "CACHE_READ_HIT", "ATOMIC_SLAVE_ACCESS", "HLN310_REMAP_ABORT_TRACE"})
        EXPECT_NE(std::find(before.begin(), before.end(), n), before.end()) << n;
    control.configure({});
    control.init();
    control.reset(0);
    EXPECT_EQ(before, names());
    control.terminate();
    control.disconnectAll();
}

TEST(SystemCacheStatistics, SourcesNamesAndFields) {
    Rig rig;
    mfw::ComponentTrace& trace = rig.cache->debugObject()->componentTrace();
    std::map<std::string, std::string> seen;
    for (uint32_t i = 0; i < trace.getNumOfTraceSources(); ++i) {
        RZO::v1::TraceSource* s = trace.getTraceSource(i);
        seen[s->getName()] = describe(s);
    }
    const char* const expected[] = {
        "ALLOC_LINEFILL: NS_ADDR/8 ENTRY_INDEX/4 MEMORY_ATTRIBUTES/4 MASTER_ID/4",
        "ALLOC_WRITE: NS_ADDR/8 ENTRY_INDEX/4 MEMORY_ATTRIBUTES/4",
        "ENTRY_BECOMES_INVALID: ENTRY_INDEX/4",
        "ENTRY_SET_DIRTY: ENTRY_INDEX/4 STATUS/1",
        "ERROR_MIXED_ATTRIBUTES_LINE: ENTRY_INDEX/4 NS_ADDR/8",
        "ERROR_MIXED_ATTRIBUTES_PAGE: NS_ADDR/8",
        "ArchMsg.Error.cached_attributes_mismatch: NS_ADDR/8 TXATTR/4 LINEATTR/4 LINES/4",
        "ArchMsg.Error.cached_attributes_mismatch#lineinfo: PADDR/8 TAG/8",
        "CACHE_READ_MISS: IS_SHARED/1(NON_SHARED,SHARED) IS_PRELOAD/1(NOT_PRELOAD,PRELOAD) MASTER_ID/4 LATENCY/8",
        "CACHE_WRITE_MISS: IS_SHARED/1(NON_SHARED,SHARED) IS_PRELOAD/1(NOT_PRELOAD,PRELOAD) MASTER_ID/4 LATENCY/8",
        "CACHE_READ_HIT: IS_SHARED/1(NON_SHARED,SHARED) IS_PRELOAD/1(NOT_PRELOAD,PRELOAD) MASTER_ID/4 LATENCY/8",
        "CACHE_WRITE_HIT: IS_SHARED/1(NON_SHARED,SHARED) IS_PRELOAD/1(NOT_PRELOAD,PRELOAD) MASTER_ID/4 LATENCY/8",
        "ArchMsg.Warning.ns_s_dirty_hit: PADDR/8 INDEX0/4 TAG0/8 INDEX1/4 TAG1/8",
        "entry_after_read: entry_index/4 entry_begin_address/8 ns/1(s,ns) snoop/1 ace_operation/4(ReadNoSnoop,"
        "ReadOnce,ReadClean,ReadShared,ReadNotSharedDirty,ReadUnique,CleanShared,CleanInvalid,MakeInvalid,"
        "CleanUnique,MakeUnique,WriteNoSnoop,PseudoWriteOnce,WriteUnique,WriteLineUnique,WriteBack,WriteClean,Evict,"
        "Default,Memory_Barrier,SynchronisationBarrier,NoOperation,DebugRead,DebugWrite) unique/1 dirty/1 "
        "trans_begin_address/8 data/0<=2048",
        "ATOMIC_SLAVE_ACCESS: MASTER/4 PADDR/8 NS/1 OPERATION/4(add,bit_clear,exclusive_or,bit_set,signed_max,"
        "signed_min,unsigned_max,unsigned_min,swap,compare_and_swap) ACCESS_RESULT/4(SUCCESS,READ_FAIL,WRITE_FAIL) "
        "OPERAND_VALUE/0<=16 COMPARE_VALUE/0<=16 LOAD_VALUE/0<=16 STORE_VALUE/0<=16",
        "change_upstream_disabled_ports: old_bitmap/4 new_bitmap/4 old_bitmap_list/0<=256 new_bitmap_list/0<=256",
        "change_dvm_disabled_ports: old_bitmap/4 new_bitmap/4 old_bitmap_list/0<=256 new_bitmap_list/0<=256",
    };
    for (const char* e : expected) {
        std::string name(e, std::strchr(e, ':'));
        EXPECT_EQ(seen[name], e);
    }
    for (const char* n : {"entry_after_write", "entry_after_far_atomic"}) EXPECT_TRUE(seen.count(n)) << n;
    EXPECT_EQ(std::string(trace.getTraceSourceByName("CACHE_READ_MISS")->getDescription()),
              "Read access cache miss and cache miss latency.");
    EXPECT_EQ(std::string(trace.getTraceSourceByName("change_dvm_disabled_ports")->getDescription()),
              "This reports a bitmap of which ports are disabled to receive DVM messages.");
    std::string lineInfo = trace.getTraceSourceByName("ArchMsg.Error.cached_attributes_mismatch#lineinfo")->getDescription();
    // Texts a source was given before it described itself stay.
    cache::error_mixed_attributes_page_trace_t named("ERROR_MIXED_ATTRIBUTES_PAGE", "the default", [](auto&) {});
    named.setName("RENAMED");
    named.setDescription("kept");
    named.defineFields();
    EXPECT_STREQ(named.getName(), "RENAMED");
    EXPECT_STREQ(named.getDescription(), "kept");
    EXPECT_EQ(lineInfo, "Information about allocated lines in page.\nDISPLAY %{TAG[1]:(u|U)}%{TAG[2]:(d|D)}-"
                        "%{TAG[63]:( s|ns)}-%{PADDR}-%{TAG[59:58]:(nsh|ish|osh|sys)}%{TAG[56]:(|-iHittable)}"
                        "%{TAG[57]:(|-oHittable)}");
}

TEST(SystemCacheStatistics, EventsSeenThroughTheBypass) {
    Rig rig;
    uint8_t d[8] = {};
    std::string out = bypassed(rig, [&] {
        rig.access(true, ReadShared, kIsh, 0x9000, d, 8);
        rig.access(true, ReadShared, kIsh, 0x9000, d, 8);
    });
    uint32_t e = rig.entryOf(0x9000);
    std::ostringstream linefill;
    linefill << "ALLOC_LINEFILL: NS_ADDR: 0x9000 ENTRY_INDEX: 0x" << std::hex << e;
    EXPECT_NE(out.find(linefill.str()), std::string::npos) << out;
    EXPECT_NE(out.find("CACHE_READ_MISS: IS_SHARED: SHARED IS_PRELOAD: NOT_PRELOAD"), std::string::npos) << out;
    EXPECT_NE(out.find("CACHE_READ_HIT: IS_SHARED: SHARED IS_PRELOAD: NOT_PRELOAD"), std::string::npos) << out;
    EXPECT_NE(out.find("entry_after_read: entry_index: "), std::string::npos) << out;
    EXPECT_NE(out.find("ace_operation: ReadShared"), std::string::npos) << out;
}

void countEvent(void* user, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<int*>(user); }

// The cpu reads the line at 0x9000 (ReadOnce, inner shareable) and asks for direct access to it.
bool readAndTakeDirectAccess(Rig& rig, pv::TransactionAttributes& a, pv::DirectAccessRegion& region) {
    uint8_t d[8] = {};
    rig.access(true, ReadOnce, kIsh, 0x9000, d, 8);
    a.attributeWord = kIsh;
    return rig.cpuPort.generator()->requestDirectAccess(true, &a, nullptr, 0x9000, &region);
}

// A subscriber sees the hits; subscribing to a hit source takes back every direct-access grant.
TEST(SystemCacheStatistics, SubscribersSeeHitsAndEndGrants) {
    Rig rig;
    uint8_t d[8] = {};
    pv::TransactionAttributes a;
    pv::DirectAccessRegion region;
    ASSERT_TRUE(readAndTakeDirectAccess(rig, a, region));
    EXPECT_TRUE(rig.tagOf(0x9000) & cache::tag::Prefetched);
    int hits = 0;
    RZO::v1::EventClass* ec = rig.engine().statistics().readHit.getEventClass(1);
    ec->RegisterCallback(&countEvent, &hits);
    EXPECT_FALSE(rig.tagOf(0x9000) & cache::tag::Prefetched) << "resolved when the first subscriber came";
    rig.access(true, ReadShared, kIsh, 0x9000, d, 8);
    rig.access(true, ReadShared, kIsh, 0x9000, d, 8);
    EXPECT_EQ(hits, 2);
    EXPECT_FALSE(rig.cpuPort.generator()->requestDirectAccess(true, &a, nullptr, 0x9000, &region))
        << "no grant while a hit is traced";
    ec->UnregisterCallback(&countEvent, &hits);
    EXPECT_TRUE(rig.cpuPort.generator()->requestDirectAccess(true, &a, nullptr, 0x9000, &region));
}

// A dirty line whose data goes down (eviction, clean and invalidate) is heard only going; one whose
// data is dropped (invalidate) is marked clean first, and heard so; a clean line just goes.
TEST(SystemCacheStatistics, ADirtyLineIsHeardTurningCleanOnlyWhenItsDataIsDropped) {
    struct Listener {
        std::vector<std::string> log;
        static void dirty(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
            static_cast<Listener*>(user)->log.push_back(std::string("dirty:") + char('0' + record[k->getFieldOffset(1)]));
        }
        static void invalid(void* user, const RZO::v1::EventClass*, const uint8_t*) {
            static_cast<Listener*>(user)->log.push_back("invalid");
        }
    };
    struct Case {
        const char* what;
        bool dirty;
        std::function<void(Rig&, pv::PVCacheMaintenance&)> leave;
        const char* seen;
    } cases[] = {
        {"dirty victim of a miss", true,
         [](Rig& rig, pv::PVCacheMaintenance&) {
             uint8_t d[8] = {};
             rig.access(true, ReadShared, kIsh, 0x9000 + 0x4000, d, 8);
         },
         "invalid "},
        {"clean victim of a miss", false,
         [](Rig& rig, pv::PVCacheMaintenance&) {
             uint8_t d[8] = {};
             rig.access(true, ReadShared, kIsh, 0x9000 + 0x4000, d, 8);
         },
         "invalid "},
        {"clean and invalidate by address", true,
         [](Rig&, pv::PVCacheMaintenance& m) { m.clean_and_invalidate_by_addr(0x9000, false); }, "invalid "},
        {"invalidate by address", true, [](Rig&, pv::PVCacheMaintenance& m) { m.invalidate_by_addr(0x9000, false); },
         "dirty:0 invalid "},
    };
    for (const Case& c : cases) {
        Rig rig;
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        maintenance.setLockDown(0xE); // way 0 alone: the next line of the set takes this one's way
        uint8_t line[64] = {};
        if (c.dirty)
            ASSERT_TRUE(rig.access(false, WriteUnique, kIsh, 0x9000, line, 64).isOK()) << c.what;
        else
            ASSERT_TRUE(rig.access(true, ReadShared, kIsh, 0x9000, line, 64).isOK()) << c.what;
        ASSERT_NE(rig.entryOf(0x9000), cache::kNoEntry) << c.what;
        ASSERT_EQ(rig.entryOf(0x9000 + 0x4000), cache::kNoEntry) << c.what;
        Listener l;
        pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>& st = rig.engine().statistics();
        RZO::v1::EventClass* dirtyClass = st.entryDirty.getEventClass(3);
        RZO::v1::EventClass* invalidClass = st.entryInvalid.getEventClass(1);
        dirtyClass->RegisterCallback(&Listener::dirty, &l);
        invalidClass->RegisterCallback(&Listener::invalid, &l);
        c.leave(rig, maintenance);
        dirtyClass->UnregisterCallback(&Listener::dirty, &l);
        invalidClass->UnregisterCallback(&Listener::invalid, &l);
        EXPECT_EQ(rig.entryOf(0x9000), cache::kNoEntry) << c.what;
        EXPECT_EQ(joined(l.log), c.seen) << c.what;
    }
}

// A line that comes in dirty (a whole-line WriteBack taken in, a fill whose holder passed its dirty
// copy, a dirty copy held on its way around the cache) is heard turning dirty after its allocation;
// cleaned and invalidated, it is heard going.
TEST(SystemCacheStatistics, ALineThatComesInDirtyIsHeardTurningDirty) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> bring;
        const char* seen;
    } cases[] = {
        {"a whole-line WriteBack that allocates",
         [](Rig& rig) {
             uint8_t line[64] = {};
             ASSERT_TRUE(rig.access(false, WriteBack, kIsh, 0x9000, line, 64).isOK());
         },
         "ALLOC_WRITE ENTRY_SET_DIRTY:1 ENTRY_BECOMES_INVALID "},
        {"a fill a holder passes dirty",
         [](Rig& rig) {
             rig.gpu.answer = RespDataTransfer | RespPassDirty;
             uint8_t d[8] = {};
             ASSERT_TRUE(rig.access(true, ReadShared, kIsh, 0x9000, d, 8).isOK());
             rig.gpu.answer = 0;
         },
         "ALLOC_LINEFILL ENTRY_SET_DIRTY:1 ENTRY_BECOMES_INVALID "},
        {"a dirty copy on its way around the cache",
         [](Rig& rig) {
             rig.gpu.answer = RespDataTransfer | RespPassDirty;
             uint8_t d[8] = {};
             ASSERT_TRUE(rig.access(false, WriteUnique, 0x77 | (1u << 8), 0x9000, d, 8).isOK());
             rig.gpu.answer = 0;
         },
         "ALLOC_WRITE ENTRY_SET_DIRTY:1 ENTRY_BECOMES_INVALID "},
    };
    for (const Case& c : cases) {
        Rig rig;
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        Heard heard(rig, {"ALLOC_LINEFILL", "ALLOC_WRITE", "ENTRY_SET_DIRTY", "ENTRY_BECOMES_INVALID"});
        c.bring(rig);
        maintenance.clean_and_invalidate_by_addr(0x9000, false);
        EXPECT_EQ(heard.text(), c.seen) << c.what;
        EXPECT_EQ(rig.entryOf(0x9000), cache::kNoEntry) << c.what;
    }
}

// A way lock-down lasts until the next reset, by the pin or the simulation's: two lines of one
// set then take two ways again, while the lock-down word stays as it was written.
TEST(SystemCacheVictims, AResetAllowsEveryWayAgain) {
    for (const bool byPin : {true, false}) {
        Rig rig;
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        maintenance.setLockDown(0xE); // way 0 alone
        uint8_t line[64] = {};
        rig.access(true, ReadShared, kIsh, 0x9000, line, 64);
        rig.access(true, ReadShared, kIsh, 0x9000 + 0x4000, line, 64);
        ASSERT_EQ(rig.entryOf(0x9000), cache::kNoEntry) << "the second line took the only way";
        mfw::Signal pin;
        if (byPin) {
            pin.connectTo(rig.component->findPort("reset_in"));
            pin.setValue(mfw::Signal::Set);
            pin.setValue(mfw::Signal::Clear);
        } else {
            rig.control.reset(0);
        }
        rig.access(true, ReadShared, kIsh, 0x9000, line, 64);
        rig.access(true, ReadShared, kIsh, 0x9000 + 0x4000, line, 64);
        EXPECT_NE(rig.entryOf(0x9000), cache::kNoEntry) << byPin;
        EXPECT_NE(rig.entryOf(0x9000 + 0x4000), cache::kNoEntry) << byPin;
        EXPECT_EQ(maintenance.getLockDown(), 0xEu) << byPin;
    }
}

// A line found to contradict what a request claims is watched from then on: a writer's direct
// access to it ends, so its stores are seen here, and only read-only access is given again; a
// reader's grant stays, its loads being no concern of the watch.
TEST(SystemCacheStatistics, AContradictedLineEndsItsWriteGrants) {
    for (const bool writer : {true, false}) {
        Rig rig;
        uint8_t d[8] = {};
        pv::TransactionAttributes a;
        pv::DirectAccessRegion region;
        rig.access(true, ReadOnce, kIsh, 0x9000, d, 8);
        if (writer) rig.engine().ram().tagRef(rig.entryOf(0x9000)) |= cache::tag::Dirty | cache::tag::Unique;
        a.attributeWord = kIsh;
        ASSERT_TRUE(rig.cpuPort.generator()->requestDirectAccess(true, &a, nullptr, 0x9000, &region)) << writer;
        ASSERT_TRUE(rig.tagOf(0x9000) & cache::tag::Prefetched) << writer;
        rig.access(true, ReadOnce, 0xFF | (2u << 8), 0x9000, d, 8); // outer shareable: a mismatch
        EXPECT_TRUE(rig.tagOf(0x9000) & cache::tag::WMon) << writer;
        EXPECT_EQ((rig.tagOf(0x9000) & cache::tag::Prefetched) != 0, !writer) << writer;
        pv::DirectAccessRegion writeRegion;
        EXPECT_FALSE(rig.cpuPort.generator()->requestDirectAccess(false, &a, nullptr, 0x9000, &writeRegion)) << writer;
        EXPECT_TRUE(rig.cpuPort.generator()->requestDirectAccess(true, &a, nullptr, 0x9000, &region)) << writer;
        EXPECT_TRUE(rig.tagOf(0x9000) & cache::tag::WMon) << "still watched";
    }
}

// The entry traces carry the line's bytes the access covers: a read of 8 bytes shows those 8, a
// write its own bytes as they now stand in the line.
TEST(SystemCacheStatistics, EntryTracesShowTheBytesTheAccessCovers) {
    Rig rig;
    rig.ram.bytes[0x9010] = 0xA1;
    rig.ram.bytes[0x9017] = 0xA8;
    uint8_t d[8] = {};
    uint64_t v = 0x1122334455667788;
    const std::string out = bypassed(rig, [&] {
        rig.access(true, ReadShared, kIsh, 0x9010, d, 8);
        rig.access(false, WriteUnique, kIsh, 0x9018, reinterpret_cast<uint8_t*>(&v), 8);
    });
    EXPECT_NE(out.find("entry_after_read: entry_index: 0x100 entry_begin_address: 0x9000 ns: N snoop: N "
                       "ace_operation: ReadShared unique: N dirty: N trans_begin_address: 0x9010 "
                       "data[8]: a1:00:00:00:00:00:00:a8\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("entry_after_write: entry_index: 0x100 entry_begin_address: 0x9000 ns: N "
                       "ace_operation: WriteUnique trans_begin_address: 0x9018 data[8]: 88:77:66:55:44:33:22:11\n"),
              std::string::npos)
        << out;
}

// A clean that takes a holder's dirty data into a line held outside the shareable domains shows
// the whole line from its first byte, wherever in the line the clean was addressed.
TEST(SystemCacheStatistics, ACleanThatRefreshesAHeldLineShowsTheWholeLine) {
    Rig rig;
    uint64_t v = 0x1122334455667788;
    const std::string out = bypassed(rig, [&] {
        ASSERT_EQ(rig.access(false, WriteNoSnoop, 0xFF, 0x9000, reinterpret_cast<uint8_t*>(&v), 8),
                  pv::Tx_Result::OK);
        ASSERT_NE(rig.entryOf(0x9000, 0xFF), cache::kNoEntry);
        rig.gpu.answer = RespDataTransfer | RespPassDirty;
        rig.access(false, CleanShared, kIsh, 0x9008, nullptr, 0);
    });
    const size_t at = out.find("entry_after_write: entry_index: 0x100 entry_begin_address: 0x9000 ns: N "
                               "ace_operation: CleanShared trans_begin_address: 0x9000 data[64]: 5a:5a:");
    EXPECT_NE(at, std::string::npos) << out;
}

// --- the page-attribute check

TEST(SystemCachePages, CanonicalAttributesCompare) {
    using Statistics = pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>;
    struct Case {
        const char* what;
        uint32_t first, later;
        bool consistent;
    } cases[] = {
        {"read- against write-allocate hints", 0xBB | (1u << 8), 0x77 | (1u << 8), true},
        {"privilege and instruction bits", 0xFF, 0xFF | (1u << 10) | (1u << 12), true},
        {"device ordering for device memory", 0x00, 0x00 | (1u << 13), false},
        {"ordering bits of normal memory", 0xFF, 0xFF | (1u << 13), true},
        {"another domain", 0xFF | (1u << 8), 0xFF | (2u << 8), false},
        {"a debug access", 0xFF, 0x00 | (1u << 18), true},
        {"a maintenance access", 0xFF, 0x00 | (1u << 19), true},
    };
    for (const Case& c : cases) {
        Statistics s;
        cache::PageRecord* p = s.pageRecordFor(0x9040, c.first);
        EXPECT_EQ(s.checkPageAttributes(0x9FC0, c.later), c.consistent) << c.what;
        s.releasePageLine(p);
        EXPECT_TRUE(s.checkPageAttributes(0x9FC0, c.later)) << "no lines, no record: " << c.what;
        EXPECT_EQ(s.pagesWithLines(), 0u);
    }
}

// A snoop goes to every snoop target but the requester, whichever word of the bitmap holds it,
// and is sent only when someone is left.
TEST(SystemCacheSnoops, TheRequesterIsLeftOutOfItsOwnSnoop) {
    cache::GCache g(cache::CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    struct Case {
        std::vector<uint32_t> targets;
        uint32_t requester;
        std::vector<uint32_t> snooped;
    } cases[] = {
        {{0, 1}, 0, {1}},
        {{0, 1}, 1, {0}},
        {{5}, 5, {}},
        {{63, 64}, 64, {63}},
        {{64, 65, 130}, 65, {64, 130}},
        {{130, 191, 192, 255}, 192, {130, 191, 255}},
        {{255}, 255, {}},
        {{0, 200}, 256, {0, 200}}, // no port: nobody left out
        {{3, 70}, 0xFFFFFFFFu, {3, 70}},
        {{}, 7, {}},
    };
    for (const Case& c : cases) {
        g.snoopTargets = cache::PortSet{};
        for (uint32_t p : c.targets) cache::setPortBit(g.snoopTargets, p, true);
        cache::PortSet want{};
        for (uint32_t p : c.snooped) cache::setPortBit(want, p, true);
        cache::GCache::SnoopSpace space;
        std::memset(static_cast<void*>(&space), 0xA5, sizeof space);
        ACE::SnoopRequest& s =
            cache::GCache::buildSnoop(space, CleanInvalid, cache::RequestRecord{}, cache::AddrRange{0, 63}, nullptr);
        s.requestingPort = c.requester;
        EXPECT_EQ(g.clearPortBit(s), !c.snooped.empty()) << c.requester;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.ports[i], want[i]) << c.requester << " word " << i;
    }
}

// A snoop the engine builds for a request is a blank snoop with the request's fields, whatever
// stood where it is built before: returned, or built in place over room left unset.
TEST(SystemCacheSnoops, ASnoopIsABlankOneWithItsRequestsFields) {
    struct Case {
        ace_operation_t op, forOperation;
        uint32_t port, word;
        uint64_t first, last;
        bool withData;
    } cases[] = {
        {CleanInvalid, WriteUnique, 0, 0xFF | (1u << 8), 0x2000, 0x203F, false},
        {ReadShared, ReadShared, 1, 0xFF | (2u << 8), 0x8000000000003000ull, 0x800000000000303Full, true},
        {ReadUnique, ReadUnique, 63, 0xFF, 0x40, 0x7F, true},
    };
    uint8_t line[64];
    for (const bool inPlace : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(inPlace ? "built in place" : "returned");
        // Dirty the stack where the snoop is built, and the room it is built in.
        volatile uint8_t junk[512];
        for (auto& b : junk) b = 0xA5;
        cache::GCache::SnoopSpace space;
        std::memset(static_cast<void*>(&space), 0xA5, sizeof space);
        cache::RequestRecord r;
        r.operation = c.forOperation;
        r.port = c.port;
        r.attributes.attributeWord = c.word;
        const cache::AddrRange range{c.first, c.last};
        const ACE::SnoopRequest s = inPlace
                                        ? cache::GCache::buildSnoop(space, c.op, r, range, c.withData ? line : nullptr)
                                        : cache::GCache::snoopFor(c.op, r, range, c.withData ? line : nullptr);
        ACE::SnoopRequest want;
        want.operation = c.op;
        want.first = c.first;
        want.last = c.last;
        want.data = c.withData ? line : nullptr;
        want.domain = static_cast<ACE::adomain_t>((c.word >> 8) & 3);
        want.forOperation = c.forOperation;
        want.requestingPort = c.port;
        EXPECT_EQ(s.operation, want.operation);
        EXPECT_EQ(s.first, want.first);
        EXPECT_EQ(s.last, want.last);
        EXPECT_EQ(s.response, want.response);
        EXPECT_EQ(s.data, want.data);
        EXPECT_EQ(s.domain, want.domain);
        EXPECT_EQ(s.forOperation, want.forOperation);
        EXPECT_EQ(s.responseWord, want.responseWord);
        EXPECT_EQ(s.accumulatedFlags, want.accumulatedFlags);
        EXPECT_EQ(s.accumulatedWord, want.accumulatedWord);
        EXPECT_EQ(s.sideWord, want.sideWord);
        EXPECT_EQ(s.getMetadata, want.getMetadata);
        EXPECT_EQ(s.setMetadata, want.setMetadata);
        EXPECT_EQ(s.requestingPort, want.requestingPort);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.ports[i], want.ports[i]) << i;
        EXPECT_EQ(s.dataHook, want.dataHook);
        EXPECT_EQ(s.inflightNode, want.inflightNode);
        EXPECT_EQ(s.latency, want.latency);
    }
}

// Debug snoops from below change no line's state: a line held here answers 25 or 9 whatever its
// domain; a miss asks the holders above in the shareable domains, and a debug write that misses
// outside them goes to memory. A debug write to a line held Unique here goes nowhere else.
TEST(SystemCacheSnoops, DebugSnoopsFromBelow) {
    struct Case {
        const char* what;
        ace_operation_t op;
        uint32_t snoopDomain;
        int lineDomain; // -1: the line is not held here
        bool unique;
        uint8_t holders; // what the holders above answer
        uint8_t response;
        const char* snooped; // what the two holders were asked
        const char* below;
        uint8_t byte; // byte 10 of the snoop's buffer (a read), of the line or memory (a write)
    } cases[] = {
        {"a read of a Unique line", DebugRead, 1, 1, true, 0, 25, "", "", 0x3C},
        {"a read of a shared line", DebugRead, 1, 1, false, 0, 9, "", "", 0x3C},
        {"a read of a line held in another domain", DebugRead, 1, 2, true, 0, 25, "", "", 0x3C},
        {"a read that misses takes a holder's data", DebugRead, 1, -1, false, RespDataTransfer | RespIsShared, 9,
         "DebugRead ", "", 0x5A},
        {"a read that misses where holders only share", DebugRead, 2, -1, false, RespIsShared, 8,
         "DebugRead DebugRead ", "", 0},
        {"a holder's error", DebugRead, 1, -1, false, RespError | RespIsShared, RespIsShared | RespError,
         "DebugRead ", "", 0},
        {"a non-shareable read that misses asks nobody", DebugRead, 0, -1, false, RespDataTransfer, 0, "", "", 0},
        {"a write to a Unique line stays here", DebugWrite, 1, 1, true, 0, 24, "", "", 0x77},
        {"a write to a shared line reaches the holders", DebugWrite, 1, 1, false, 0, 8,
         "DebugWrite DebugWrite ", "", 0x77},
        {"a non-shareable write that misses goes to memory", DebugWrite, 0, -1, false, 0, 0, "",
         "W DebugWrite 20480 64 ", 0x77},
    };
    for (const Case& c : cases) {
        Rig rig;
        cache::GCache& g = rig.engine();
        rig.cpu.answer = rig.gpu.answer = c.holders;
        uint32_t e = cache::kNoEntry;
        uint64_t before = 0;
        if (c.lineDomain >= 0) {
            cache::EntryRange set;
            g.decode(0x5000, set);
            e = set.first;
            g.ram().setEntry(e, true, c.unique, 0x5000 | (uint64_t(c.lineDomain) << cache::tag::DomainShift), 0xFF);
            std::memset(g.ram().dataOf(e), 0x3C, 64);
            before = g.ram().tagOf(e);
        }
        uint8_t line[64];
        std::memset(line, c.op == DebugWrite ? 0x77 : 0, sizeof line);
        SnoopRequest q = snoopFromBelow(c.op, 0x5000, 0x503F, c.snoopDomain, line);
        rig.ramPort.debugACESnoopRequest(&q);
        EXPECT_EQ(q.response, c.response) << c.what;
        EXPECT_EQ(joined(rig.cpu.snoops) + joined(rig.gpu.snoops), c.snooped) << c.what;
        EXPECT_EQ(joined(rig.ram.log), c.below) << c.what;
        if (e != cache::kNoEntry) { EXPECT_EQ(g.ram().tagOf(e), before) << c.what << ": the line's state stays"; }
        if (c.op == DebugRead)
            EXPECT_EQ(line[10], c.byte) << c.what;
        else if (e != cache::kNoEntry)
            EXPECT_EQ(g.ram().dataOf(e)[10], c.byte) << c.what;
        else
            EXPECT_EQ(rig.ram.bytes[0x500A], c.byte) << c.what;
    }
}

// A read snoop that misses here carries the side word the holder above gave back to its sender.
TEST(SystemCacheSnoops, AReadSnoopHandsBackTheHoldersSideWord) {
    for (const ace_operation_t op : {ReadOnce, ReadShared, DebugRead}) {
        Rig rig;
        rig.gpu.answer = RespDataTransfer;
        rig.gpu.sideWord = 0x5EED;
        uint8_t line[64] = {};
        SnoopRequest q = snoopFromBelow(op, 0x5000, 0x503F, 1, line);
        q.sideWord = 1;
        if (op == DebugRead)
            rig.ramPort.debugACESnoopRequest(&q);
        else
            rig.ramPort.aceSnoopRequest(&q);
        EXPECT_EQ(q.response, RespDataTransfer) << operationName(op);
        EXPECT_EQ(line[0], 0x5A) << operationName(op);
        EXPECT_EQ(q.sideWord, 0x5EEDu) << operationName(op);
    }
}

// A snoop whose end lies below its start is served as the byte at its start.
TEST(SystemCacheSnoops, ARangeEndingBelowItsStartIsOneByte) {
    Rig rig;
    cache::GCache& g = rig.engine();
    cache::EntryRange set;
    g.decode(0x5000, set);
    g.ram().setEntry(set.first, false, true, 0x5000, 0xFF);
    std::memset(g.ram().dataOf(set.first), 0x3C, 64);
    uint8_t line[64] = {};
    SnoopRequest q = snoopFromBelow(ReadOnce, 0x5000, 0x4FFF, 0, line);
    rig.ramPort.aceSnoopRequest(&q);
    EXPECT_EQ(q.response, 25);
    EXPECT_EQ(line[0], 0x3C);
    EXPECT_EQ(line[1], 0) << "only the byte at the start";
    EXPECT_EQ(q.first, 0x5000u);
    EXPECT_EQ(q.last, 0x4FFFu) << "the sender's snoop keeps its range";
}

// The snoop counters, each named, that changed since `before`.
std::string snoopCountsSince(const cache::stats_t& before, const cache::stats_t& now) {
    struct Field {
        const char* name;
        uint32_t (*of)(const cache::stats_t&);
    } fields[] = {
        {"ReadOnce", [](const cache::stats_t& n) { return n.snoopsReadOnce; }},
        {"ReadClean", [](const cache::stats_t& n) { return n.snoopsReadClean; }},
        {"ReadShared", [](const cache::stats_t& n) { return n.snoopsReadShared; }},
        {"ReadNotSharedDirty", [](const cache::stats_t& n) { return n.snoopsReadNotSharedDirty; }},
        {"ReadUnique", [](const cache::stats_t& n) { return n.snoopsReadUnique; }},
        {"MakeInvalid", [](const cache::stats_t& n) { return n.snoopsMakeInvalid; }},
        {"ReadUnique:dirty", [](const cache::stats_t& n) { return n.snoopReadUnique.hitDirty; }},
        {"ReadUnique:clean", [](const cache::stats_t& n) { return n.snoopReadUnique.hitClean; }},
        {"ReadUnique:miss", [](const cache::stats_t& n) { return n.snoopReadUnique.miss; }},
        {"CleanShared:dirty", [](const cache::stats_t& n) { return n.snoopCleanShared.hitDirty; }},
        {"CleanShared:clean", [](const cache::stats_t& n) { return n.snoopCleanShared.hitClean; }},
        {"CleanShared:miss", [](const cache::stats_t& n) { return n.snoopCleanShared.miss; }},
        {"CleanInvalid:dirty", [](const cache::stats_t& n) { return n.snoopCleanInvalid.hitDirty; }},
        {"CleanInvalid:clean", [](const cache::stats_t& n) { return n.snoopCleanInvalid.hitClean; }},
        {"CleanInvalid:miss", [](const cache::stats_t& n) { return n.snoopCleanInvalid.miss; }},
        {"readHit", [](const cache::stats_t& n) { return n.readSnoopHits; }},
        {"readMiss", [](const cache::stats_t& n) { return n.readSnoopMisses; }},
        {"answeredAbove", [](const cache::stats_t& n) { return n.readSnoopsAnsweredUpstream; }},
    };
    std::string out;
    for (const Field& f : fields)
        if (f.of(now) != f.of(before)) out += std::string(f.name) + "+" + std::to_string(f.of(now) - f.of(before)) + " ";
    return out;
}

// Snoops from below are counted: the read snoops and MakeInvalid by operation, ReadUnique and
// the cleaning snoops by what they found here, and the read-class ones by hit, miss and whether
// a cache above gave the data.
TEST(SystemCacheSnoops, SnoopsAreCountedByOperationAndOutcome) {
    struct Case {
        const char* what;
        ace_operation_t op;
        int held; // -1 not held, 0 clean, 1 dirty (inner shareable, shared)
        uint8_t holders;
        const char* counted;
    } cases[] = {
        {"a ReadOnce that misses", ReadOnce, -1, 0, "ReadOnce+1 readMiss+1 "},
        {"a ReadClean that hits", ReadClean, 0, 0, "ReadClean+1 readHit+1 "},
        {"a ReadShared a holder answers", ReadShared, -1, RespDataTransfer | RespIsShared,
         "ReadShared+1 readMiss+1 answeredAbove+1 "},
        {"a ReadNotSharedDirty of a dirty line", ReadNotSharedDirty, 1, 0, "ReadNotSharedDirty+1 readHit+1 "},
        {"a ReadUnique of a dirty line", ReadUnique, 1, 0, "ReadUnique+1 ReadUnique:dirty+1 "},
        {"a ReadUnique of a clean line", ReadUnique, 0, 0, "ReadUnique+1 ReadUnique:clean+1 "},
        {"a ReadUnique that misses", ReadUnique, -1, RespDataTransfer, "ReadUnique+1 ReadUnique:miss+1 "},
        {"a CleanShared of a clean line", CleanShared, 0, 0, "CleanShared:clean+1 "},
        {"a CleanShared that misses", CleanShared, -1, 0, "CleanShared:miss+1 "},
        {"a CleanInvalid of a dirty line", CleanInvalid, 1, 0, "CleanInvalid:dirty+1 "},
        {"a CleanInvalid that misses", CleanInvalid, -1, 0, "CleanInvalid:miss+1 "},
        {"a MakeInvalid", MakeInvalid, 1, 0, "MakeInvalid+1 "},
        {"a debug read a holder answers", DebugRead, -1, RespDataTransfer, "answeredAbove+1 "},
        {"a debug read of a held line", DebugRead, 0, 0, ""},
        {"a NoOperation", NoOperation, 0, 0, ""},
    };
    for (const Case& c : cases) {
        Rig rig;
        cache::GCache& g = rig.engine();
        rig.cpu.answer = rig.gpu.answer = c.holders;
        if (c.held >= 0) {
            cache::EntryRange set;
            g.decode(0x5000, set);
            g.ram().setEntry(set.first, c.held == 1, false, 0x5000 | (uint64_t(1) << cache::tag::DomainShift), 0xFF);
        }
        uint8_t line[64] = {};
        SnoopRequest q = snoopFromBelow(c.op, 0x5000, 0x503F, 1, line);
        const cache::stats_t before = g.statistics().counts;
        if (c.op == DebugRead)
            rig.ramPort.debugACESnoopRequest(&q);
        else
            rig.ramPort.aceSnoopRequest(&q);
        EXPECT_EQ(snoopCountsSince(before, g.statistics().counts), c.counted) << c.what;
    }
}

// A snoop that meets the line held in a domain it may not see counts each block it prints: the
// description, the line's tag, and for a snoop that is not maintenance the suppression note.
TEST(SystemCacheSnoops, AnIncompatibleHitCountsEachBlockItPrints) {
    struct Case {
        const char* what;
        ace_operation_t op;
        uint32_t snoopDomain;
        int verbosity;
        uint32_t printed; // for each description
        const char* lastLine;
    } cases[] = {
        {"a read snoop, suppressed", ReadShared, 1, 2, 3, "may or may not do the same thing.\n"},
        {"a cleaning snoop keeps the hit", CleanShared, 0, 2, 2, ""},
        {"nothing printed, nothing counted", ReadShared, 1, 1, 0, ""},
    };
    for (const Case& c : cases) {
        Rig rig;
        cache::GCache& g = rig.engine();
        g.verbosity = c.verbosity;
        cache::EntryRange set;
        g.decode(0x5000, set);
        g.ram().setEntry(set.first, false, false, 0x5000 | (uint64_t(2) << cache::tag::DomainShift), 0xFF); // osh
        uint8_t line[64] = {};
        SnoopRequest q = snoopFromBelow(c.op, 0x5000, 0x503F, c.snoopDomain, line);
        const uint32_t printed = g.statistics().counts.verboseMessages;
        testing::internal::CaptureStderr();
        rig.ramPort.aceSnoopRequest(&q);
        const std::string err = testing::internal::GetCapturedStderr();
        // Each lookup of the snoop (before and after asking the holders above) describes it again.
        const std::string text = "incompatible with\nbeing the response to a snoop request:\n    ";
        size_t described = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++described;
        EXPECT_EQ(described > 0, c.printed > 0) << c.what << "\n" << err;
        EXPECT_EQ(g.statistics().counts.verboseMessages - printed, c.printed * described) << c.what << "\n" << err;
        if (*c.lastLine) { EXPECT_NE(err.find(c.lastLine), std::string::npos) << c.what << "\n" << err; }
    }
}

// A debug write a snoop passes below is a debugger's write there too: the slave takes it as a
// debug access, never as a write of the target's.
TEST(SystemCacheSnoops, ADebugWritePassedBelowStaysADebugAccess) {
    for (const uint32_t domain : {0u, 3u}) {
        Rig rig;
        uint8_t line[8];
        std::memset(line, 0x77, sizeof line);
        SnoopRequest q = snoopFromBelow(DebugWrite, 0x5000, 0x5007, domain, line);
        rig.ramPort.debugACESnoopRequest(&q);
        EXPECT_EQ(joined(rig.ram.log), "W DebugWrite 20480 8 ") << "domain " << domain;
        EXPECT_GT(rig.ram.debugWrites, 0) << "domain " << domain;
        EXPECT_EQ(rig.ram.writes, 0) << "domain " << domain;
        EXPECT_EQ(rig.ram.bytes[0x5003], 0x77) << "domain " << domain;
    }
}

// A snoop that hits a line the other world holds too, one of the two dirty, is warned of.
TEST(SystemCacheSnoops, ALineHeldInBothWorldsIsWarnedOf) {
    for (const bool dirty : {false, true}) {
        Rig rig;
        cache::GCache& g = rig.engine();
        cache::EntryRange set;
        g.decode(0x9000, set);
        g.ram().setEntry(set.first, dirty, false, 0x9000, 0xFF);                        // secure
        g.ram().setEntry(set.first + 1, false, false, 0x9000 | cache::kNonSecureBit, 0xFF); // non-secure
        uint8_t line[64] = {};
        SnoopRequest q = snoopFromBelow(ReadOnce, 0x9000 | cache::kNonSecureBit, 0x903F | cache::kNonSecureBit, 0, line);
        const std::string out = bypassed(rig, [&] { rig.ramPort.aceSnoopRequest(&q); });
        EXPECT_EQ(q.response, 9);
        EXPECT_EQ(out.find("ns_s_dirty_hit: PADDR: 0x9000") != std::string::npos, dirty) << out;
    }
}

// The quick answer outlives lines coming and going on pages: whenever it says an access agrees,
// the page's lines agree with it, and the full check answers as a fresh count of the lines would.
// Records of pages whose lines all went are kept for a while: on two pages they always are, on
// three hundred, as lines drain away, they outnumber the pages with lines and are swept away.
TEST(SystemCachePages, TheQuickAnswerHoldsAsLinesComeAndGo) {
    using Statistics = pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>;
    struct Case {
        uint32_t pages;
        int steps;
        int drainFrom; // from this step on, most steps that would add a line release one
    };
    for (const Case c : {Case{2, 4000, 4000}, Case{300, 12000, 4000}}) {
        SCOPED_TRACE(c.pages);
        std::vector<uint64_t> pages;
        for (uint32_t i = 0; i < c.pages; ++i) pages.push_back(0x9000 + uint64_t(i) * 0x1000);
        // Write-back; the same with other allocation hints (canonically equal); another domain; device.
        const uint32_t words[] = {0xFF | (1u << 8), 0xBB | (1u << 8), 0xFF | (2u << 8), 0x00};
        Statistics s;
        std::map<uint64_t, std::vector<cache::PageRecord*>> held;
        std::map<uint64_t, uint32_t> firstWord; // the attributes of each page's first line still held
        uint32_t rng = 12345;
        auto next = [&] { return rng = rng * 1103515245u + 12345u, (rng >> 16) & 0x7FFF; };
        for (int step = 0; step < c.steps; ++step) {
            const uint64_t page = pages[next() % c.pages];
            const uint32_t word = words[next() % 4];
            uint32_t op = next() % 3;
            if (op == 0 && step >= c.drainFrom && next() % 8) op = 1;
            switch (op) {
            case 0:
                if (held[page].empty()) firstWord[page] = word;
                held[page].push_back(s.pageRecordFor(page + 0x40 * (next() % 64), word));
                break;
            case 1:
                if (!held[page].empty()) {
                    s.releasePageLine(held[page].back());
                    held[page].pop_back();
                }
                break;
            default: {
                const bool agrees = held[page].empty() || Statistics::canonicalAttributes(word) ==
                                                              Statistics::canonicalAttributes(firstWord[page]);
                ASSERT_EQ(s.checkPageAttributes(page + 0x80, word), agrees) << step;
            }
            }
            std::size_t withLines = 0;
            for (uint64_t p : pages) {
                withLines += held[p].empty() ? 0 : 1;
                for (uint32_t w : words)
                    if (s.knownConsistent(p + 0x10, w)) {
                        ASSERT_TRUE(held[p].empty() || Statistics::canonicalAttributes(w) ==
                                                           Statistics::canonicalAttributes(firstWord[p]))
                            << step << " page " << p << " word " << w;
                    }
            }
            ASSERT_EQ(s.pagesWithLines(), withLines) << step;
        }
        // Each record held still counts its own lines.
        for (uint64_t p : pages)
            for (cache::PageRecord* r : held[p]) {
                ASSERT_EQ(r->key, p);
                ASSERT_EQ(r->lines, held[p].size());
            }
    }
}

// Records without lines are swept once they outnumber the pages with lines; a swept page's next
// line gets a record of the map again, which new pages' records leave alone, whichever way the
// page is reached (a line added, the check, the mismatch report).
TEST(SystemCachePages, APageWhoseRecordWasSweptIsRecordedAfresh) {
    using Statistics = pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>;
    const uint32_t ish = 0xFF | (1u << 8), other = 0xFF | (2u << 8);
    struct Case {
        uint32_t kept;  // pages whose lines all go, most of them swept
        bool downwards; // the swept pages come again from the last one swept
    };
    for (const Case c : {Case{70, false}, Case{70, true}, Case{140, false}, Case{140, true}}) {
        SCOPED_TRACE(testing::Message() << c.kept << (c.downwards ? " again from the last" : " again from the first"));
        const uint32_t kept = c.kept;
        Statistics s;
        auto page = [](uint32_t i) { return 0x100000 + uint64_t(i) * 0x1000; };
        std::vector<cache::PageRecord*> first;
        for (uint32_t i = 0; i < kept; ++i) first.push_back(s.pageRecordFor(page(i) + 0x40, ish));
        for (uint32_t i = 0; i < kept; ++i) {
            EXPECT_FALSE(s.checkPageAttributes(page(i), other)) << i;
            s.releasePageLine(first[i]);
        }
        ASSERT_EQ(s.pagesWithLines(), 0u);
        // Every swept page again, then as many new pages: each record keeps its own page.
        std::vector<std::pair<uint64_t, cache::PageRecord*>> held;
        for (uint32_t n = 0; n < kept; ++n) {
            const uint32_t i = c.downwards ? kept - 1 - n : n;
            held.emplace_back(page(i), s.pageRecordFor(page(i) + 0x80, ish));
        }
        for (uint32_t i = kept; i < 2 * kept; ++i) held.emplace_back(page(i), s.pageRecordFor(page(i), other));
        ASSERT_EQ(s.pagesWithLines(), 2 * kept);
        for (const auto& h : held) {
            ASSERT_EQ(h.second->key, h.first);
            ASSERT_EQ(h.second->lines, 1u) << std::hex << h.first;
            const bool isFirst = h.first < page(kept);
            EXPECT_EQ(s.checkPageAttributes(h.first + 0x10, ish), isFirst) << std::hex << h.first;
            EXPECT_EQ(s.checkPageAttributes(h.first + 0x10, other), !isFirst) << std::hex << h.first;
        }
        for (const auto& h : held) s.releasePageLine(h.second);
        EXPECT_EQ(s.pagesWithLines(), 0u);
        for (uint32_t i = 0; i < 2 * kept; ++i) EXPECT_TRUE(s.checkPageAttributes(page(i), other)) << i;
    }
}

TEST(SystemCachePages, AMismatchListsThePagesLines) {
    Rig rig;
    uint8_t d[8] = {};
    for (uint64_t a : {0x9000, 0x9040, 0x9080}) rig.access(true, ReadShared, kIsh, a, d, 8);
    std::string out = bypassed(rig, [&] { rig.access(true, ReadShared, 0xFF | (2u << 8), 0x90C0, d, 8); });
    EXPECT_NE(out.find("ERROR_MIXED_ATTRIBUTES_PAGE: NS_ADDR: 0x9000"), std::string::npos) << out;
    EXPECT_NE(out.find("cached_attributes_mismatch: NS_ADDR: 0x9000 TXATTR: 0x2ff LINEATTR: 0x1ff LINES: 0x3"),
              std::string::npos)
        << out;
    size_t at = 0;
    for (uint64_t a : {0x9000, 0x9040, 0x9080}) {
        std::ostringstream want;
        want << "#lineinfo: PADDR: 0x" << std::hex << a;
        size_t p = out.find(want.str(), at);
        EXPECT_NE(p, std::string::npos) << out;
        at = p;
    }
    EXPECT_EQ(rig.engine().statistics().counts.pageMismatches, 1u);
}

// An access that the routing decision sends past the cache is compared with the page's cached
// lines too: a device read of a cached page is reported once, with each of the page's lines.
TEST(SystemCachePages, AnAccessGoingPastTheCacheIsComparedWithThePagesLines) {
    struct Case {
        const char* what;
        uint32_t word;
        bool mismatch;
    } cases[] = {
        {"device, outer shareable", 0x00 | (2u << 8), true},
        {"normal non-cacheable (0x33)", 0x33 | (2u << 8), true},
        {"device, debug", 0x00 | (2u << 8) | (1u << 18), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        uint8_t d[8] = {};
        for (uint64_t a : {0x9000, 0x9040}) rig.access(true, ReadShared, kIsh, a, d, 8);
        const size_t below = rig.ram.log.size();
        std::string out = bypassed(rig, [&] { rig.access(true, ReadNoSnoop, c.word, 0x9080, d, 8); });
        EXPECT_EQ(rig.ram.log.size(), below + 1) << "the read went past the cache";
        EXPECT_EQ(rig.engine().statistics().counts.pageMismatches, c.mismatch ? 1u : 0u) << out;
        EXPECT_EQ(out.find("ERROR_MIXED_ATTRIBUTES_PAGE: NS_ADDR: 0x9000") != std::string::npos, c.mismatch) << out;
        EXPECT_EQ(out.find("#lineinfo: PADDR: 0x9040") != std::string::npos, c.mismatch) << out;
    }
}

// Of the accesses the cache serves, only writes that are write-through read-allocate on both
// levels skip the comparison with the page's cached lines; such a read is compared.
TEST(SystemCachePages, WriteThroughReadAllocateReadsAreComparedWritesAreNot) {
    struct Case {
        const char* what;
        bool isRead;
        ace_operation_t op;
        bool mismatch;
    } cases[] = {
        {"read", true, ReadShared, true},
        {"write", false, WriteUnique, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        uint8_t d[8] = {};
        for (uint64_t a : {0x9000, 0x9040}) rig.access(true, ReadShared, kIsh, a, d, 8);
        std::string out = bypassed(rig, [&] { rig.access(c.isRead, c.op, 0x66 | (1u << 8), 0x9080, d, 8); });
        EXPECT_EQ(rig.engine().statistics().counts.pageMismatches, c.mismatch ? 1u : 0u) << out;
        EXPECT_EQ(out.find("ERROR_MIXED_ATTRIBUTES_PAGE: NS_ADDR: 0x9000") != std::string::npos, c.mismatch) << out;
    }
}

// --- printers, bitmaps and line buffers

TEST(CachePrinters, NotationAndPortBitmaps) {
    std::ostringstream os;
    cache::printTaggedAddress(os, 0x1000);
    EXPECT_EQ(os.str(), " s-0000000000001000");
    os.str("");
    cache::printTagEntry(os, 0x80000040ull | cache::tag::Valid | cache::tag::Unique | cache::tag::NonSecure |
                                 (1ull << cache::tag::DomainShift) | cache::tag::IHittable);
    EXPECT_EQ(os.str(), "Ud-ns-0000000080000040-ish-iHittable");
    os.str("");
    cache::printTagEntry(os, cache::tag::Valid);
    EXPECT_EQ(os.str(), "ud- s-0000000000000000-nsh");
    os.str("");
    cache::printAddressRange(os, cache::AddrRange{0x1000, 0xFFF});
    EXPECT_EQ(os.str(), "[empty]");
    os.str("");
    os << ace_operation_t(24) << " " << ReadShared << " " << adomain_t(4) << " " << OuterShareable;
    EXPECT_EQ(os.str(), "<Error> ReadShared <ERROR> osh");
    os.str("");
    cache::printEntryTransactionMismatch(os, 0x9000 | cache::tag::Valid | (1ull << cache::tag::DomainShift),
                                         0x9000 | cache::kNonSecureBit);
    EXPECT_EQ(os.str(), "Mismatch between cache entry  s-0000000000009000-ish\n"
                        "                 and transaction ns-0000000000009000-nsh");

    struct Case {
        std::string text;
        bool ok;
        cache::PortSet bits;
    } cases[] = {
        {"1", true, {1, 0, 0, 0}},
        {"100000000000000000", true, {0, 0x10, 0, 0}},
        {"FFFFFFFFFFFFFFFFF", true, {~0ull, 0xF, 0, 0}},
        {"12345678901234x6", false, {0, 0, 0, 0}},
        {"-1", true, {~0ull, 0, 0, 0}},
        {"1" + std::string(64, '0'), true, {0, 0, 0, 0}},
        {"f" + std::string(63, '0') + "3", true, {3, 0, 0, 0}},
        {"x" + std::string(64, '0'), true, {0, 0, 0, 0}},
        {"0x3", true, {3, 0, 0, 0}},
        {" 1f", true, {0x1f, 0, 0, 0}},
        {"+1f", true, {0x1f, 0, 0, 0}},
        {"0x" + std::string(16, '0') + "1", true, {1, 0, 0, 0}},
        {"1f ", false, {0, 0, 0, 0}},
        {"00" + std::string(64, 'F'), true, {~0ull, ~0ull, ~0ull, ~0ull}},
    };
    for (const Case& c : cases) {
        cache::PortSet bits{7, 7, 7, 7};
        EXPECT_EQ(cache::parsePortBitmap(c.text, bits), c.ok) << c.text;
        EXPECT_EQ(bits, c.bits) << c.text;
    }
    // One word reads as a stream extracts it, to the end of the text and within 64 bits.
    const struct {
        const char* text;
        bool ok;
        uint64_t value;
    } words[] = {{"00000000000000001", true, 1},  {"0X1F", true, 0x1f}, {"\t ffffffffffffffff", true, ~0ull},
                 {"10000000000000000", false, 5}, {"", false, 5},       {"  ", false, 5},
                 {"-1", true, ~0ull},             {"- 1", false, 5}};
    for (const auto& w : words) {
        uint64_t v = 5;
        EXPECT_EQ(cache::parseHexWord(w.text, v), w.ok) << w.text;
        EXPECT_EQ(v, w.value) << w.text;
    }
    cache::PortSet kept{7, 0, 0, 0};
    EXPECT_FALSE(cache::parsePortBitmap("", kept));
    EXPECT_EQ(kept[0], 7u) << "an empty text leaves the bitmap alone";
}

// A caller's stream left in upper case, with a base or left-adjusted still gets the notation:
// a left-adjusted fill would move the digits and name another address.
TEST(CachePrinters, TheNotationIgnoresTheCallersStreamFlags) {
    std::ostringstream os;
    os << std::left << std::uppercase << std::showbase;
    cache::printTaggedAddress(os, 0xabc000 | cache::kNonSecureBit) << "|";
    cache::printAddressRange(os, cache::AddrRange{0x1000, 0x103f}) << "|";
    cache::printTagEntry(os, 0xabc040ull | cache::tag::Valid) << "|";
    cache::printHazardRange(os, cache::AddrRange{0xab00, 0xab3f}) << "|" << 255;
    EXPECT_EQ(os.str(), "ns-0000000000abc000|[ s-0000000000001000,  s-000000000000103f]|"
                        "ud- s-0000000000abc040-nsh|[sab00-ab3f]|255");
}

TEST(CachePrinters, TheParametersOneCheckRefusesBadBitmaps) {
    for (const char* bad : {"-1", "g", "0x3g", "x000000000000000000000000000000000000000000000000000000000000000"}) {
        Quorvel_Top_NMS::registerPlatformFactories();
        mfw::ComponentFactory* f = gen::newComponentFactory("HLN310Cache");
        vp_testing::ModelContext ctx(nullptr);
        mfw::Params p{{"acchannelen_snoop", bad}};
        std::string what;
        try {
            std::unique_ptr<mfw::ComponentBase> c(f->instantiate("top:mesh:hln310_cache", &ctx, p));
        } catch (const std::exception& e) {
            what = e.what();
        }
        f->release();
        EXPECT_NE(what.find("acchannelen_snoop"), std::string::npos) << bad;
    }
    EXPECT_EQ(HLN310Interconnect::parseHex256("x", std::string(62, '0') + "0011")[0], 0x11u)
        << "leading zeros are fine";
}

// A buffer taken for a line's bytes alone has those bytes and their status zeroed; a whole
// take zeroes everything a part take left.
TEST(CacheLineBuffers, APartTakeZeroesItsPartAndAWholeTakeAll) {
    for (uint32_t bytes : {1u, 16u, 64u, 100u, 2048u, 4096u}) {
        cache::LineBufferFreeLists lists;
        cache::WideLineBuffer* b;
        {
            cache::LineBufferPool pool(lists, 0x9000);
            b = (pool.take(), pool.record());
            std::memset(b->data, 0xEE, sizeof b->data);
            std::memset(b->statusArea, 0xEE, sizeof b->statusArea);
        }
        {
            cache::LineBufferPool pool(lists, 0x8000, bytes);
            const cache::LineView v = pool.take();
            ASSERT_EQ(v.data, b->data) << bytes;
            const uint32_t n = bytes < 2048 ? bytes : 2048, statuses = (n + 15) / 16;
            EXPECT_EQ(v.range.start, 0x8000u) << bytes;
            EXPECT_EQ(v.range.end, 0x87FFu) << bytes;
            for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(v.data[i], i < n ? 0 : 0xEE) << bytes << " " << i;
            for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(v.status[i], i < statuses ? 0 : 0xEE) << bytes << " " << i;
        }
        cache::LineBufferPool pool(lists, 0x8000);
        ASSERT_EQ(pool.take().data, b->data) << bytes;
        for (uint8_t d : b->data) ASSERT_EQ(d, 0) << bytes;
        for (uint8_t st : b->statusArea) ASSERT_EQ(st, 0) << bytes;
    }
}

// Records of both kinds come marked, unlinked and with their status bytes clear and pointed at;
// a pool holds one record for all its takes and gives it back to its list when it ends, and the
// normal kind has a list of its own.
TEST(CacheLineBuffers, RecordsOfBothKindsAndThePoolThatHoldsOne) {
    const std::unique_ptr<cache::LineBuffer> normal = cache::allocateLineBuffer();
    const std::unique_ptr<cache::WideLineBuffer> wide = cache::allocateWideLineBuffer();
    EXPECT_EQ(normal->marker, 0x19AB4DEFu);
    EXPECT_EQ(wide->marker, 0x19AB4DEFu);
    EXPECT_EQ(normal->status, normal->statusArea);
    EXPECT_EQ(wide->status, wide->statusArea);
    EXPECT_EQ(normal->nextFree, nullptr);
    EXPECT_EQ(wide->nextFree, nullptr);
    for (uint8_t s : normal->statusArea) ASSERT_EQ(s, 0);
    for (uint8_t s : wide->statusArea) ASSERT_EQ(s, 0);

    cache::LineBufferFreeLists lists;
    {
        cache::LineBufferPool pool(lists, 0x9000);
        EXPECT_EQ(lists.allocatedWide(), 0u) << "nothing is taken before the first take";
        const cache::LineView first = pool.take();
        EXPECT_EQ(pool.take().data, first.data) << "a second take views the same record";
        EXPECT_EQ(first.status, pool.record()->statusArea);
        EXPECT_EQ(pool.record()->marker, 0x19AB4DEFu);
        cache::LineBufferFreeLists::Normal n(lists);
        EXPECT_EQ(n->marker, 0x19AB4DEFu);
    }
    EXPECT_EQ(lists.allocatedWide(), 1u);
    EXPECT_EQ(lists.allocatedNormal(), 1u);
    cache::LineBufferPool again(lists, 0xA000);
    again.take();
    cache::LineBufferFreeLists::Normal n(lists);
    EXPECT_EQ(lists.allocatedWide(), 1u) << "a record given back is taken again";
    EXPECT_EQ(lists.allocatedNormal(), 1u);

    // takeB: the request's bytes, a status byte per 16 bytes and one per byte by beat.
    uint8_t bytes[64], beats[8];
    for (int i = 0; i < 64; ++i) bytes[i] = uint8_t(0x40 + i);
    for (int i = 0; i < 8; ++i) beats[i] = uint8_t(i + 1);
    cache::RequestRecord r;
    r.address = 0xB000;
    r.beats = 8;
    r.sizeCode = 3;
    r.data = bytes;
    r.beatStatus = beats;
    cache::LineBufferPool filled(lists, 0xB000);
    const cache::LineView v = filled.takeB(r);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(v.data[i], 0x40 + i) << i;
    for (int g = 0; g < 4; ++g) EXPECT_EQ(v.status[g], beats[2 * g]) << g;
    EXPECT_EQ(v.status[4], 0);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(filled.record()->byteStatus[k], beats[k / 8]) << k;

    // The engine's fill of a holder: the same copy, into a record of the engine's own free list.
    cache::GCache g(cache::CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    {
        cache::LineBufferPool holder(g.lineBuffers(), 0xB000);
        const cache::LineView w = g.fillLineBuffer(r, holder);
        EXPECT_EQ(g.lineBuffers().allocatedWide(), 1u);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(w.data[i], 0x40 + i) << i;
        for (int k = 0; k < 64; ++k) ASSERT_EQ(holder.record()->byteStatus[k], beats[k / 8]) << k;
        r.address = 0x00FFFFFFFFFFFFF0; // past the top of the addresses: an empty range, nothing copied
        bytes[0] = 0;
        EXPECT_EQ(g.fillLineBuffer(r, holder).data[0], 0x40);
    }
    {
        r.address = 0xB000;
        cache::LineBufferPool slot(g.lineBuffers(), 0xD000);
        const cache::LineView w = cache::gatherRequestIntoWideBuffer(slot, r);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(w.data[i], i ? 0x40 + i : 0) << i;
        for (int k = 0; k < 64; ++k) ASSERT_EQ(slot.record()->byteStatus[k], beats[k / 8]) << k;
    }
    cache::LineBufferPool reused(g.lineBuffers(), 0xC000);
    reused.take();
    EXPECT_EQ(g.lineBuffers().allocatedWide(), 1u) << "the record went back to the engine's list";
}

TEST(CacheLineBuffers, PoolAndSpanCopies) {
    cache::LineBufferFreeLists lists;
    uint8_t* first;
    {
        cache::LineBufferPool pool(lists, 0x9000);
        const cache::LineView b = pool.take();
        for (int i = 0; i < 128; ++i) ASSERT_EQ(b.status[i], 0);
        first = b.data;
    }
    cache::LineBufferPool pool(lists, 0x9000);
    EXPECT_EQ(pool.take().data, first) << "a record given back is taken again";
    EXPECT_EQ(lists.allocatedWide(), 1u);

    uint8_t line[64], status[4] = {}, out[8] = {};
    for (int i = 0; i < 64; ++i) line[i] = uint8_t(i);
    cache::DataSpan lineView{line, status, cache::AddrRange{0x9000, 0x903F}};
    struct Case {
        uint8_t decision;
        pv::Tx_Result result;
        bool copied;
        int finished;
    } cases[] = {{0, pv::Tx_Result::OK, true, 1}, {1, pv::Tx_Result::ABORT, false, 0},
                 {2, pv::Tx_Result::ABORT, false, 0}, {3, pv::Tx_Result::OK, true, 0}};
    for (const Case& c : cases) {
        Refuser op;
        op.decision = c.decision;
        std::memset(out, 0xEE, sizeof out);
        cache::DataSpan span{out, nullptr, cache::AddrRange{0x9010, 0x9017}, &op};
        EXPECT_EQ(cache::copyLineIntoSpan(span, lineView, 0x9010), c.result) << int(c.decision);
        EXPECT_EQ(out[0], c.copied ? 0x10 : 0xEE) << int(c.decision);
        EXPECT_EQ(op.finished, c.finished);
        bool changed = false;
        EXPECT_EQ(cache::copySpanIntoLine(span, lineView, 0x9010, &changed), c.result);
        EXPECT_EQ(changed, c.copied) << int(c.decision);
    }
    cache::DataSpan empty{out, nullptr, cache::AddrRange{}, nullptr};
    EXPECT_EQ(cache::copyLineIntoSpan(empty, lineView, 0x9000), pv::Tx_Result::OK);
}

} // namespace

namespace {

// --- the life-cycle port every cache and its hazard checker hold

TEST(ComponentControlPort, BehavioursIdAndUnboundCalls) {
    mfw::MFWControlProtocol port;
    std::vector<std::string> names;
    for (auto& b : port.behaviors()) names.push_back(b.first);
    EXPECT_EQ(names, (std::vector<std::string>{"configure", "init", "interconnect", "reset", "loadApplicationFile",
                                               "serializeState", "interrupt", "disconnect", "terminate",
                                               "populateHUVEMap", "step", "getProperty", "bypass", "callSimEngine",
                                               "run", "stop", "idle", "quit", "setSimulationEngine", "message",
                                               "setParameterAttribute"}));
    EXPECT_EQ(port.getProtocolId(), "QEV::Builtin.ControlProtocol");
    static_assert(std::is_same<decltype(port.getProperty), decltype(port.bypass)>::value, "one signature");
    static_assert(std::is_same<decltype(port.callSimEngine), mfw::MasterConnector<std::string(const std::string&)>>::value,
                  "the same signature, from the other side");
    EXPECT_TRUE(port.message.isUnbound());
    testing::internal::CaptureStderr();
    port.message("hello", 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("*** Call to undefined behaviour:\n", 0), 0u) << err;
    // A port joined to the cache's: its messages arrive as the cache's own.
    Rig rig;
    rig.cache->setCacheStateModelled(false);
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0], "setCacheStateModelled() behaviour ignored. Cache state modelling can only be "
                               "switched from off to on at runtime");
}

// --- enable and state-modelling switches

struct Revocations : pv::BusMasterObserver {
    int count = 0;
    void revokePrefetchRange(uint64_t, uint64_t) override { ++count; }
};

TEST(SystemCacheSwitches, EnableAndModelling) {
    {
        Rig rig;
        uint8_t d[8] = {};
        rig.access(true, ReadShared, kIsh | (1u << 11), 0x9000, d, 8); // a kept non-secure route
        Revocations seen;
        rig.cpuPort.generator()->setBusMasterObserver(&seen);
        rig.cache->setEnabled(false, true);
        EXPECT_FALSE(rig.cache->effectivelyModelled(true));
        EXPECT_TRUE(rig.cache->effectivelyModelled(false));
        EXPECT_EQ(seen.count, 1);
        rig.cache->setEnabled(false, true);
        EXPECT_EQ(seen.count, 1) << "the value already held revokes nothing";
        rig.cache->setCacheStateModelled(true);
        EXPECT_EQ(seen.count, 1) << "already modelled: nothing to do";
        rig.cache->setCacheStateModelled(false);
        EXPECT_TRUE(rig.cache->effectivelyModelled(false)) << "modelling is never switched off";
        EXPECT_FALSE(rig.cache->setCacheStateModelledForDebug(false));
        rig.cpuPort.generator()->setBusMasterObserver(nullptr);
    }
    {
        Rig rig(mfw::Params{{"cache_state_modelled", "false"}});
        EXPECT_FALSE(rig.cache->effectivelyModelled(false));
        rig.cache->setCacheStateModelled(false);
        EXPECT_TRUE(rig.messages.empty()) << "off while off says nothing";
        rig.cache->setEnabled(false, true);
        EXPECT_TRUE(rig.cache->setCacheStateModelledForDebug(true));
        EXPECT_TRUE(rig.cache->effectivelyModelled(false));
        EXPECT_FALSE(rig.cache->effectivelyModelled(true)) << "the disabled world stays out";
        // A piece of a world not modelled goes down as it came.
        uint8_t d[8] = {};
        EXPECT_EQ(rig.access(true, ReadShared, kIsh | (1u << 11), 0x9000, d, 8), pv::Tx_Result::OK);
        EXPECT_EQ(rig.entryOf(0x9000 | cache::kNonSecureBit, kIsh | (1u << 11)), cache::kNoEntry);
    }
}

// A master that asks for its route again while the cache revokes the routes it keeps (inside the
// revocation) is answered by the new setting, the one every later access is routed by: a route
// kept from the old one would send the page into the cache, or past it, by a rule that no longer
// holds.
TEST(SystemCacheSwitches, ARouteAskedInsideARevocationSeesTheNewSetting) {
    // Every page goes to the I/O port 7 of HN-I 3.
    struct ToHni3 : HLN310Interconnect::TargetRemap {
        uint32_t remap(uint32_t, uint64_t, uint32_t& hni) override {
            hni = 3;
            return 7;
        }
        int32_t regionOf(uint64_t) override { return -1; }
    } toHni3;
    struct Case {
        const char* what;
        mfw::Params p;
        std::function<void(Cache&)> change;
        HLN310Interconnect::TargetRemap* route = nullptr;
    } cases[] = {
        {"the secure world disabled", {}, [](Cache& c) { c.setEnabled(false, false); }},
        {"modelling switched on", {{"cache_state_modelled", "false"}},
         [](Cache& c) { c.setCacheStateModelled(true); }},
        {"modelling switched on through the debug interface", {{"cache_state_modelled", "false"}},
         [](Cache& c) { EXPECT_TRUE(c.setCacheStateModelledForDebug(true)); }},
        {"an HN-I's coherent requests refused", {{"num_master_io_ports", "4"}},
         [](Cache& c) { c.setHniCoherentRequestError(3, true); }, &toHni3},
    };
    // The route a read of the page by port 0 is given; the decision is not kept.
    struct Ask : pv::RemapRequest {
        void setResult(pv::Tx_Result) override {}
        pv::TransactionBase* getTransaction() override { return nullptr; }
    };
    auto routeOf = [](Cache& cache) {
        pv::TransactionAttributes a;
        a.attributeWord = kIsh;
        Ask r;
        r.attributes = &a;
        r.address = 0x9000;
        r.isRead = true;
        const uint32_t route = cache.remap(0, r);
        for (pv::RemapRequest::Condition& k : r.conditions)
            k.group->recordDecision(static_cast<pv::Channel<pv::AccessRead>*>(nullptr), k.token);
        return route;
    };
    for (const Case& c : cases) {
        struct AskAgain : pv::BusMasterObserver {
            Cache* cache = nullptr;
            uint32_t (*route)(Cache&) = nullptr;
            int asked = 0;
            uint32_t answer = 0;
            void revokePrefetchRange(uint64_t, uint64_t) override {
                if (asked++) return;
                answer = route(*cache);
            }
        } again;
        again.route = routeOf;
        Rig rig(c.p);
        if (c.route) rig.cache->setTargetRemap(c.route);
        again.cache = rig.cache;
        uint8_t d[8] = {};
        rig.access(true, ReadShared, kIsh, 0x9000, d, 8); // a kept route
        const uint32_t before = routeOf(*rig.cache);
        rig.cpuPort.generator()->setBusMasterObserver(&again);
        c.change(*rig.cache);
        rig.cpuPort.generator()->setBusMasterObserver(nullptr);
        const uint32_t after = routeOf(*rig.cache);
        ASSERT_GT(again.asked, 0) << c.what;
        EXPECT_NE(before, after) << c.what;
        EXPECT_EQ(again.answer, after) << c.what;
    }
}

} // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

