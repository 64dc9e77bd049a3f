// Modelled caches kept coherent: two PVCaches above a third over a RAMDevice, each upstream
// cache driven by a master's transaction generator, bus loggers tracing the traffic and the
// snoops between the levels. The tests read the response bytes, the lines and the traffic.
#include "pvcache/pvcache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gen/bus_protocols.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "pv/bus_logger.h"
#include "pv/bus_slave.h"
#include "pv/drand48.h"
#include "pv/master_adaptor.h"
#include "pv/metadata_controller.h"
#include "quorvel_top_factory.h"
#include "trace_events.h"
#include "../../tests/answering_hook.h"

namespace {

using PVCache::ZeroAndNonZeroCache;
using namespace ACE;

// The caches read their level at program start, after this.
__attribute__((constructor(101))) void verboseFromStart() { setenv("KELVANE_PVCACHE_VERBOSE", "2", 1); }

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

mfw::ComponentBase* build(const char* type, const mfw::Params& p, const char* name) {
    Quorvel_Top_NMS::registerPlatformFactories();
    static NoEngine ctx;
    mfw::ComponentFactory* f = gen::newComponentFactory(type);
    if (!f) throw std::logic_error(std::string("no factory for ") + type);
    mfw::ComponentBase* c = f->instantiate(name, &ctx, p);
    f->release();
    return c;
}

constexpr uint32_t kWBIsh = 0xFF | (1u << 8);
constexpr uint32_t kExcl = 1u << 17;
constexpr uint64_t kLine = 0x10000;

// The masters above the upstream caches hold no lines; they count the snoops they see and
// answer with chosen bits.
struct NoHolder : pv::pvbusmaster_t::device_if {
    std::vector<ace_operation_t> seen;
    uint8_t answer = 0;
    void aceSnoopRequest(uint32_t, SnoopRequest* q) override {
        seen.push_back(q->operation);
        q->response = answer;
        if ((answer & RespDataTransfer) && q->data && q->last >= q->first)
            std::memset(q->data, 0x5A, size_t(q->last - q->first + 1));
    }
    void debugACESnoopRequest(uint32_t, SnoopRequest*) override {}
};

struct Stack {
    std::unique_ptr<mfw::ComponentBase> parts[4]; // l1a, l1b, l2, ram
    ZeroAndNonZeroCache* l1[2] = {};
    ZeroAndNonZeroCache* l2 = nullptr;
    pv::PVBusLogger logA, logB; // between each upper cache and l2, tracing snoops
    pv::PVBusLogger logRam{"logRam", nullptr, {}};
    NoHolder holder, peerHolder, directHolder;
    pv::pvbusmaster_t cpu[2], peer; // the peer: a second coherent master above l1a
    pv::pvbusmaster_t direct;       // a master straight on l2, past both upstream caches
    std::unique_ptr<pv::MetaData::MetaDataController> tags; // with `tagged`: a tag store above the RAM
    std::vector<std::unique_ptr<mfw::MFWControlProtocol>> controls;

    // `traceDebug`: the loggers above l2 trace debug traffic too.
    explicit Stack(mfw::Params lower = {}, mfw::Params upper = {}, bool withPeer = false, bool withDirect = false,
                   bool tagged = false, bool traceDebug = false)
        : logA("logA", nullptr, {{"trace_snoops", "1"}, {"trace_debug", traceDebug ? "1" : "0"}}),
          logB("logB", nullptr, {{"trace_snoops", "1"}, {"trace_debug", traceDebug ? "1" : "0"}}) {
        for (mfw::Params* p : {&lower, &upper}) {
            p->emplace("reentrancy_support", "off");
            p->emplace("cache_line_length_in_bytes", "64");
            p->emplace("number_of_sets", "8");
        }
        parts[0].reset(build("PVCache", upper, "top:l1a"));
        parts[1].reset(build("PVCache", upper, "top:l1b"));
        parts[2].reset(build("PVCache", lower, "top:l2"));
        parts[3].reset(build("RAMDevice", {{"size", "0x100000"}}, "top:ram"));
        for (int i = 0; i < 2; ++i) l1[i] = dynamic_cast<ZeroAndNonZeroCache*>(parts[i].get());
        l2 = dynamic_cast<ZeroAndNonZeroCache*>(parts[2].get());
        pv::PVBusLogger* logs[2] = {&logA, &logB};
        for (int i = 0; i < 2; ++i) {
            cpu[i].initialiseWithoutLogger(uint32_t(i), "cpu", nullptr, &holder);
            cpu[i].connectTo(parts[i]->findPort("upstream[0]"));
            parts[i]->findPort("downstream[0]").connectTo(logs[i]->pvbus_s);
            logs[i]->pvbus_m.connectTo(parts[2]->findPort("upstream[" + std::to_string(i) + "]"));
        }
        if (withPeer) {
            peer.initialiseWithoutLogger(7, "peer", nullptr, &peerHolder);
            peer.connectTo(parts[0]->findPort("upstream[1]"));
        }
        if (withDirect) {
            direct.initialiseWithoutLogger(2, "direct", nullptr, &directHolder);
            direct.connectTo(parts[2]->findPort("upstream[2]"));
        }
        parts[2]->findPort("downstream[0]").connectTo(logRam.pvbus_s);
        if (tagged) {
            tags = std::make_unique<pv::MetaData::MetaDataController>("top.tags", nullptr,
                                                                      mfw::Params{{"is_enabled", "true"}});
            logRam.pvbus_m.connectTo(tags->pvbus_s());
            tags->pvbus_m().connectTo(parts[3]->findPort("pvbus"));
        } else {
            logRam.pvbus_m.connectTo(parts[3]->findPort("pvbus"));
        }
        for (auto& c : parts) {
            controls.push_back(std::make_unique<mfw::MFWControlProtocol>());
            controls.back()->message.bindFunction([](const std::string&, int) {});
            controls.back()->connectTo(c->findPort("$control"));
        }
        for (auto& c : controls) c->configure({});
        for (auto& c : controls) c->init();
        for (auto& c : controls) c->reset(0);
    }

    struct Result {
        pv::Tx_Result result;
        uint8_t response = 0;
        uint64_t latency = 0;
    };
    Result access(int master, bool isRead, ace_operation_t op, uint32_t word, uint64_t address, uint8_t* data,
                  uint32_t bytes, uint32_t masterId = ~0u) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        a.masterId = masterId == ~0u ? uint32_t(master) : masterId;
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = bytes / 8;
        uint8_t status[64];
        r.beatStatus = status;
        pv::RandomContextTransactionGenerator* g = cpu[master].generator();
        Result out;
        out.result = isRead ? g->readRecord(&a, address, r) : g->writeRecord(&a, address, r);
        out.response = r.responseFlags;
        out.latency = r.accumulatedLatency;
        return out;
    }
    // Two beats from `m` carrying a capability-tag operation (`op`, master id `id`).
    pv::Tx_Result tagged(pv::pvbusmaster_t& m, bool isRead, ace_operation_t op, uint64_t address, uint8_t* data,
                         pv::MetaData::MetaDataOpInterface* tagOp, uint32_t id, uint32_t word = kWBIsh) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        a.masterId = id;
        uint8_t status[2] = {0, 0};
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 2;
        r.beatStatus = status;
        r.metadataOp = tagOp;
        return isRead ? m.generator()->readRecord(&a, address, r) : m.generator()->writeRecord(&a, address, r);
    }
    // The tag the store below holds for the granule of `address`.
    uint8_t stored(uint64_t address) {
        uint8_t v = 0;
        tags->debugRead(address, &v, 1);
        return v;
    }
    // The tag word of the line in a cache, 0 when it holds none.
    static uint64_t tagOf(ZeroAndNonZeroCache* c, uint64_t address) {
        cache::GCache& g = c->engine();
        uint32_t e = g.findEntry(address);
        return e == cache::kNoEntry ? 0 : g.ram().tagOf(e);
    }
    static std::vector<uint8_t> lineOf(ZeroAndNonZeroCache* c, uint64_t address, uint32_t bytes = 8) {
        cache::GCache& g = c->engine();
        uint32_t e = g.findEntry(address);
        if (e == cache::kNoEntry) return {};
        const uint8_t* d = g.ram().dataOf(e) + (address & g.geometry().lineMask);
        return std::vector<uint8_t>(d, d + bytes);
    }
    // A snoop as a component below l2 sends it: up through the RAM's bus port and the logger.
    void snoopFromBelow(SnoopRequest& q, bool debug = false) {
        auto& bus = dynamic_cast<Quorvel_Top_NMS::PVBus_93&>(parts[3]->findPort("pvbus"));
        debug ? bus.debugACESnoopRequest(&q) : bus.aceSnoopRequest(&q);
    }
    // Bytes written into the RAM past every cache, as a requester below would write them.
    void writeMemory(uint64_t address, const std::vector<uint8_t>& v) {
        std::vector<uint8_t> bytes = v;
        pv::TransactionAttributes a;
        pv::TransactionRecord r;
        r.aceOperation = DebugWrite;
        r.data = bytes.data();
        r.sizeCode = 3;
        r.beatCount = uint32_t(bytes.size() / 8);
        uint8_t status[64];
        r.beatStatus = status;
        pv::pvbusmaster_t m;
        m.initialiseWithoutLogger(9, "probe", nullptr, nullptr);
        m.connectTo(parts[3]->findPort("pvbus"));
        m.generator()->writeRecord(&a, address, r);
    }
    std::vector<uint8_t> memory(uint64_t address, uint32_t bytes = 8) {
        std::vector<uint8_t> v(bytes);
        pv::TransactionAttributes a;
        pv::TransactionRecord r;
        r.aceOperation = DebugRead;
        r.data = v.data();
        r.sizeCode = 3;
        r.beatCount = bytes / 8;
        uint8_t status[64];
        r.beatStatus = status;
        // Straight to the RAM, past every cache.
        pv::pvbusmaster_t m;
        m.initialiseWithoutLogger(9, "probe", nullptr, nullptr);
        m.connectTo(parts[3]->findPort("pvbus"));
        m.generator()->readRecord(&a, address, r);
        return v;
    }
};

using cache::tag::Dirty;
using cache::tag::Unique;
using cache::tag::Valid;

std::vector<uint8_t> bytes8(uint8_t v) { return std::vector<uint8_t>(8, v); }

// The coherent scenarios of a line shared by the two upstream caches.
TEST(ModelledStack, CoherentScenarios) {
    // ReadShared of a line another cache holds Unique: the snoop answers 25 and leaves it shared.
    {
        Stack s;
        uint8_t w[8];
        std::memset(w, 0xA1, 8);
        ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK());
        EXPECT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Unique | Dirty), Valid | Unique | Dirty);
        TraceEvents snoops(*s.logA.componentTrace(), "SNOOP_RESPONSE");
        uint8_t r[8] = {};
        Stack::Result got = s.access(1, true, ReadShared, kWBIsh, kLine, r, 8);
        ASSERT_TRUE(got.result.isOK());
        EXPECT_EQ(std::vector<uint8_t>(r, r + 8), bytes8(0xA1));
        ASSERT_EQ(snoops.events.size(), 1u);
        EXPECT_EQ(snoops.events[0].v.at("ACE_OPERATION"), uint64_t(ReadShared));
        const uint64_t answer = snoops.events[0].v.at("CRRESP_DATA_TRANSFER") | snoops.events[0].v.at("CRRESP_PASS_DIRTY") << 2 |
                                snoops.events[0].v.at("CRRESP_SHARED") << 3 | snoops.events[0].v.at("CRRESP_WAS_UNIQUE") << 4;
        EXPECT_EQ(answer, 25u);
        EXPECT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Unique), Valid);
        EXPECT_EQ(s.tagOf(s.l1[1], kLine) & (Valid | Unique), Valid);
        EXPECT_EQ(got.response & RespIsShared, RespIsShared);
    }
    // ReadUnique of a dirty Unique line answers 5 and leaves no copy.
    {
        Stack s;
        uint8_t w[8];
        std::memset(w, 0xB2, 8);
        ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK());
        uint8_t r[8] = {};
        Stack::Result got = s.access(0, true, ReadUnique, kWBIsh, kLine, r, 8);
        ASSERT_TRUE(got.result.isOK());
        EXPECT_EQ(got.response, 5u);
        EXPECT_EQ(std::vector<uint8_t>(r, r + 8), bytes8(0xB2));
        EXPECT_EQ(s.tagOf(s.l1[0], kLine), 0u);
    }
    // WriteUnique of a shared line: the other holder is snooped with CleanInvalid, CleanUnique
    // goes below, and the line ends Unique and Dirty.
    {
        Stack s;
        uint8_t r[8];
        ASSERT_TRUE(s.access(0, true, ReadShared, kWBIsh, kLine, r, 8).result.isOK());
        ASSERT_TRUE(s.access(1, true, ReadShared, kWBIsh, kLine, r, 8).result.isOK());
        ASSERT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Unique), Valid);
        ASSERT_EQ(s.tagOf(s.l1[1], kLine) & Valid, Valid);
        TraceEvents snoopsB(*s.logB.componentTrace(), "SNOOP_REQUEST");
        TraceEvents readsA(*s.logA.componentTrace(), "READ_ACCESS");
        uint8_t w[8];
        std::memset(w, 0xC3, 8);
        ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK());
        ASSERT_EQ(snoopsB.events.size(), 1u);
        EXPECT_EQ(snoopsB.events[0].v.at("ACE_OPERATION"), uint64_t(CleanInvalid));
        ASSERT_EQ(readsA.events.size(), 1u);
        EXPECT_EQ(readsA.events[0].v.at("ACE"), uint64_t(CleanUnique));
        EXPECT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Unique | Dirty), Valid | Unique | Dirty);
        EXPECT_EQ(s.tagOf(s.l1[1], kLine), 0u);
        EXPECT_EQ(s.lineOf(s.l1[0], kLine), bytes8(0xC3));
    }
    // CleanShared: the dirty data snooped from a holder goes below with WriteClean, memory types 0x66.
    {
        Stack s;
        uint8_t w[8];
        std::memset(w, 0xD4, 8);
        ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK());
        TraceEvents writes(*s.logRam.componentTrace(), "WRITE_ACCESS");
        ASSERT_TRUE(s.access(1, true, CleanShared, kWBIsh, kLine, nullptr, 0).result.isOK());
        ASSERT_GE(writes.events.size(), 1u);
        EXPECT_EQ(writes.events[0].v.at("ACE"), uint64_t(WriteClean));
        EXPECT_EQ(writes.events[0].v.at("ATTR") & 0xFF, 0x66u);
        EXPECT_EQ(s.memory(kLine), bytes8(0xD4));
        EXPECT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Dirty), Valid);
    }
    // A write is a change of the line whatever bytes it carries: the bytes the line already
    // holds make it dirty too, and a clean from another master then writes it below.
    {
        Stack s;
        uint8_t r[8];
        ASSERT_TRUE(s.access(0, true, ReadShared, kWBIsh, kLine, r, 8).result.isOK());
        ASSERT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Dirty), Valid);
        ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, r, 8).result.isOK());
        EXPECT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Unique | Dirty), Valid | Unique | Dirty);
        TraceEvents writes(*s.logRam.componentTrace(), "WRITE_ACCESS");
        ASSERT_TRUE(s.access(1, true, CleanShared, kWBIsh, kLine, nullptr, 0).result.isOK());
        ASSERT_EQ(writes.events.size(), 1u);
        EXPECT_EQ(writes.events[0].v.at("ACE"), uint64_t(WriteClean));
        // A write of no beats to the now clean line: nothing to copy, the line dirty all the same.
        ASSERT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Dirty), Valid);
        const Stack::Result none = s.access(0, false, WriteUnique, kWBIsh, kLine, nullptr, 0);
        EXPECT_TRUE(none.result.isOK()) << pv::resultName(none.result);
        EXPECT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Unique | Dirty), Valid | Unique | Dirty);
        EXPECT_EQ(s.lineOf(s.l1[0], kLine), std::vector<uint8_t>(r, r + 8));
    }
    // MakeInvalid drops a dirty line without writing it.
    {
        Stack s;
        uint8_t w[8];
        std::memset(w, 0xE5, 8);
        ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK());
        TraceEvents writes(*s.logRam.componentTrace(), "WRITE_ACCESS");
        ASSERT_TRUE(s.access(1, true, MakeInvalid, kWBIsh, kLine, nullptr, 0).result.isOK());
        EXPECT_EQ(s.tagOf(s.l1[0], kLine), 0u);
        EXPECT_TRUE(writes.events.empty());
        EXPECT_NE(s.memory(kLine), bytes8(0xE5));
    }
}

// Maintenance and make operations from the master above the cache holding the line Unique and
// Dirty (after a WriteUnique), with a second master beside it: what is left of the line there,
// what that cache wrote below, whom it snooped and whether the bytes reached the RAM.
TEST(ModelledStack, MaintenanceAndMakeOperationsOfALineHeldHere) {
    struct Case {
        const char* what;
        ace_operation_t op;
        uint64_t tagAfter;                      // Valid and Dirty of the line in l1a
        std::vector<uint64_t> writesBelow;      // the operations l1a wrote to l2
        std::vector<ace_operation_t> peerSaw;   // the snoops of the master beside
        bool inRam;
        uint8_t response;
    } cases[] = {
        {"CleanShared: written back, kept clean", CleanShared, Valid, {WriteClean}, {CleanShared}, true, RespIsShared},
        {"CleanInvalid: written back, removed", CleanInvalid, 0, {WriteBack}, {CleanInvalid}, true, 0},
        {"CleanUnique: written back, removed, nobody snooped", CleanUnique, 0, {WriteBack}, {}, true, 0},
        {"MakeUnique: removed, nothing snooped or written", MakeUnique, 0, {}, {}, false, RespWasUnique},
        {"MakeInvalid: discarded unwritten", MakeInvalid, 0, {}, {MakeInvalid}, false, 0},
    };
    for (const Case& c : cases) {
        Stack s({}, {}, true);
        uint8_t w[8];
        std::memset(w, 0x6B, 8);
        ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK()) << c.what;
        ASSERT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Unique | Dirty), Valid | Unique | Dirty) << c.what;
        s.peerHolder.seen.clear();
        TraceEvents writes(*s.logA.componentTrace(), "WRITE_ACCESS");
        const Stack::Result got = s.access(0, true, c.op, kWBIsh, kLine, nullptr, 0);
        EXPECT_TRUE(got.result.isOK()) << c.what << ": " << pv::resultName(got.result);
        EXPECT_EQ(got.response, c.response) << c.what;
        EXPECT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Dirty), c.tagAfter) << c.what;
        std::vector<uint64_t> wrote;
        for (const TraceEvents::Event& e : writes.events) wrote.push_back(e.v.at("ACE"));
        EXPECT_EQ(wrote, c.writesBelow) << c.what;
        EXPECT_EQ(s.peerHolder.seen, c.peerSaw) << c.what;
        EXPECT_EQ(s.memory(kLine) == bytes8(0x6B), c.inRam) << c.what;
    }
}

// The same operations from the other master: the cache below, modelled or of size zero, asks the
// cache above that holds the line Unique and Dirty, and writes what it gives up to the RAM.
TEST(ModelledStack, MaintenanceAndMakeOperationsAskTheCacheAbove) {
    struct Case {
        const char* what;
        ace_operation_t op;
        uint64_t tagAfter;               // Valid and Dirty of the line in l1a
        ace_operation_t snoop;           // what l2 asked l1a
        std::vector<uint64_t> ramWrites; // operation and memory types of each write to the RAM
        bool inRam;
    } cases[] = {
        {"CleanShared", CleanShared, Valid, CleanShared, {WriteClean, 0x66}, true},
        {"CleanInvalid", CleanInvalid, 0, CleanInvalid, {WriteBack, 0x66}, true},
        {"CleanUnique: the request's own memory types", CleanUnique, 0, CleanInvalid, {WriteBack, 0xFF}, true},
        {"MakeInvalid", MakeInvalid, 0, MakeInvalid, {}, false},
        {"MakeUnique", MakeUnique, 0, MakeInvalid, {}, false},
    };
    for (const Case& c : cases) {
        for (const char* sets : {"8", "0"}) {
            const std::string what = std::string(c.what) + ", sets " + sets;
            Stack s(mfw::Params{{"number_of_sets", sets}});
            ASSERT_EQ(s.l2->isZeroSize(), std::string(sets) == "0");
            uint8_t w[8];
            std::memset(w, 0x7C, 8);
            ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK()) << what;
            TraceEvents snoops(*s.logA.componentTrace(), "SNOOP_REQUEST"),
                writes(*s.logRam.componentTrace(), "WRITE_ACCESS");
            const Stack::Result got = s.access(1, true, c.op, kWBIsh, kLine, nullptr, 0);
            EXPECT_TRUE(got.result.isOK()) << what << ": " << pv::resultName(got.result);
            ASSERT_EQ(snoops.events.size(), 1u) << what;
            EXPECT_EQ(snoops.events[0].v.at("ACE_OPERATION"), uint64_t(c.snoop)) << what;
            EXPECT_EQ(s.tagOf(s.l1[0], kLine) & (Valid | Dirty), c.tagAfter) << what;
            std::vector<uint64_t> wrote;
            for (const TraceEvents::Event& e : writes.events) {
                wrote.push_back(e.v.at("ACE"));
                wrote.push_back(e.v.at("ATTR") & 0xFF);
            }
            EXPECT_EQ(wrote, c.ramWrites) << what;
            EXPECT_EQ(s.memory(kLine) == bytes8(0x7C), c.inRam) << what;
        }
    }
}

// A cache of size zero keeps the caches above it coherent for reads: a read of a line the other
// cache holds dirty is answered from that cache, with nothing read from the RAM; a read of device
// memory asks nobody and reads the RAM.
TEST(ModelledStack, ACacheOfSizeZeroAnswersReadsFromTheCacheAbove) {
    struct Case {
        const char* what;
        ace_operation_t op;
        uint32_t word;
        size_t snoopsOfA;
        size_t ramReads;
        bool fromAbove; // the reader gets the dirty bytes, else the RAM's
    } cases[] = {
        {"ReadShared of a dirty line", ReadShared, kWBIsh, 1, 0, true},
        {"ReadUnique of a dirty line", ReadUnique, kWBIsh, 1, 0, true},
        {"ReadOnce of a dirty line", ReadOnce, kWBIsh, 1, 0, true},
        {"device memory", ReadNoSnoop, 0x100, 0, 1, false},
    };
    for (const Case& c : cases) {
        Stack s(mfw::Params{{"number_of_sets", "0"}});
        ASSERT_TRUE(s.l2->isZeroSize());
        uint8_t w[8];
        std::memset(w, 0xA1, 8);
        ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK()) << c.what;
        TraceEvents snoops(*s.logA.componentTrace(), "SNOOP_REQUEST"), reads(*s.logRam.componentTrace(), "READ_ACCESS");
        uint8_t r[8];
        std::memset(r, 0xEE, 8);
        const Stack::Result got = s.access(1, true, c.op, c.word, kLine, r, 8);
        EXPECT_TRUE(got.result.isOK()) << c.what << ": " << pv::resultName(got.result);
        EXPECT_EQ(snoops.events.size(), c.snoopsOfA) << c.what;
        EXPECT_EQ(reads.events.size(), c.ramReads) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(r, r + 8), c.fromAbove ? bytes8(0xA1) : s.memory(kLine)) << c.what;
        EXPECT_NE(s.memory(kLine), bytes8(0xA1)) << c.what << ": nothing written below";
    }
}

// A memory that annotates 2 ticks per byte read or written, below one modelled cache reading at 3
// ticks per byte: the master is told what the side below took for an access the cache passes
// on, but a miss's line fill adds nothing to the access's latency.
TEST(ModelledLatency, WhatTheMemoryTookReachesTheMasterOnlyForAccessesPassedOn) {
    std::unique_ptr<mfw::ComponentBase> c(build("PVCache", {{"reentrancy_support", "off"},
                                                           {"cache_line_length_in_bytes", "64"},
                                                           {"number_of_sets", "8"},
                                                           {"read_latency", "3"}},
                                                "top:l1"));
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top.ram", nullptr, 0x10000, 3));
    std::vector<uint8_t> storage(0x10000, 0x3C);
    ram->setAccess(0, 0x10000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    ram->setProvidedStorage(0, 0x10000, storage.data(), 1, 2, 2);
    NoHolder holder;
    pv::pvbusmaster_t cpu, around;
    cpu.initialiseWithoutLogger(0, "cpu", nullptr, &holder);
    cpu.connectTo(c->findPort("upstream[0]"));
    c->findPort("downstream[0]").connectTo(ram->pvbus_s);
    around.initialiseWithoutLogger(1, "around", nullptr, nullptr);
    around.connectTo(ram->pvbus_s);
    mfw::MFWControlProtocol control;
    control.message.bindFunction([](const std::string&, int) {});
    control.connectTo(c->findPort("$control"));
    control.configure({});
    control.init();
    control.reset(0);
    auto ticks = [](pv::pvbusmaster_t& m, bool isRead, uint32_t word, uint64_t address) {
        uint8_t d[8] = {};
        uint8_t status = 0;
        pv::TransactionAttributes a;
        a.attributeWord = word;
        pv::TransactionRecord r;
        r.aceOperation = isRead ? ReadNoSnoop : WriteNoSnoop;
        r.data = d;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = &status;
        pv::RandomContextTransactionGenerator* g = m.generator();
        EXPECT_TRUE((isRead ? g->readRecord(&a, address, r) : g->writeRecord(&a, address, r)).isOK()) << address;
        return r.accumulatedLatency;
    };
    EXPECT_EQ(ticks(around, true, 0, 0x2000), 16u) << "8 bytes straight from the memory";
    EXPECT_EQ(ticks(cpu, true, 0xFF, 0x2000), 24u) << "a miss: the cache's own read latency only";
    EXPECT_EQ(ticks(cpu, true, 0xFF, 0x2008), 24u) << "a hit: nothing below";
    EXPECT_EQ(ticks(cpu, true, 0x00, 0x3000), 16u) << "a device read the cache passes on";
    EXPECT_EQ(ticks(cpu, false, 0x00, 0x3008), 16u) << "a device write the cache passes on";
    // Nor does the fill a preload caused reach its caller.
    pv::TransactionAttributes wb;
    wb.attributeWord = 0xFF;
    uint64_t preloaded = 0;
    auto& maintenance = dynamic_cast<pv::PVCacheMaintenance&>(c->findPort("maintenance"));
    ASSERT_TRUE(maintenance.preload(wb, 0x4000, false, preloaded).isOK());
    EXPECT_EQ(preloaded, 0u);
}

// A snoop from below on a line the cache holds Unique and Dirty, one case per operation; a snoop
// that touches the line reports it through the entry trace, marked as a snoop.
TEST(ModelledSnoop, AnswersByOperation) {
    constexpr uint64_t V = Valid, U = Unique, D = Dirty;
    struct Case {
        ace_operation_t op;
        adomain_t domain;
        uint8_t response;
        uint64_t tagAfter; // valid, unique and dirty bits of the line afterwards
        uint64_t latency;
        bool data;
        const char* text; // on the error stream at verbosity 2
        char traced;      // 'r' entry_after_read, 'w' entry_after_write, 0 neither
        uint64_t tracedState; // unique and dirty bits the read trace shows
    } cases[] = {
        {ReadShared, InnerShareable, 25, V | D, 128, true, "", 'r', D},
        {ReadOnce, InnerShareable, 25, V | U | D, 128, true, "", 'r', U | D},
        {ReadShared, adomain_t(3), 25, V | D, 128, true, "", 'r', D},
        {ReadShared, OuterShareable, 0, V | U | D, 0, false, "We are suppressing the hit in the cache", 0, 0},
        {CleanShared, InnerShareable, 29, V, 7, true, "", 'r', U | D},
        {ReadUnique, InnerShareable, 21, 0, 128, true, "", 'r', U | D},
        {CleanInvalid, InnerShareable, 21, 0, 7, true, "", 'r', U | D},
        {MakeInvalid, InnerShareable, 0, 0, 7, false, "", 0, 0},
        {NoOperation, InnerShareable, 0, V | U | D, 0, false, "", 0, 0},
        {ReadNoSnoop, InnerShareable, RespError, V | U | D, 0, false, "", 0, 0},
        {CleanUnique, InnerShareable, RespError, V | U | D, 0, false, "", 0, 0},
        {WriteBack, InnerShareable, RespError, V | U | D, 0, false, "", 0, 0},
        {DebugRead, InnerShareable, 25, V | U | D, 0, true, "", 'r', U | D},
        {DebugWrite, InnerShareable, 24, V | U | D, 0, false, "", 'w', 0},
    };
    for (const Case& c : cases) {
        Stack s;
        ZeroAndNonZeroCache* l1 = s.l1[0];
        l1->latencies().set(pv::CacheLatencyPort::SnoopDataTransferLatency, 2);
        l1->latencies().set(pv::CacheLatencyPort::CacheMaintenanceLatency, 7);
        uint8_t w[8];
        std::memset(w, 0xA1, 8);
        ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK());
        TraceEvents mixed(l1->debugObject()->componentTrace(), "ERROR_MIXED_ATTRIBUTES_LINE");
        TraceEvents reads(l1->debugObject()->componentTrace(), "entry_after_read");
        TraceEvents writes(l1->debugObject()->componentTrace(), "entry_after_write");
        // The engine's snoop handlers trace the line through the component's trace statistics.
        auto& engineTrace = l1->engine().snoopAccessTrace;
        ASSERT_TRUE(engineTrace) << operationName(c.op);
        std::vector<uint32_t> viaStatistics;
        engineTrace = [&viaStatistics, l1](const SnoopRequest& q, uint32_t e) {
            viaStatistics.push_back(e);
            static_cast<pv::trace_statistics_t&>(*l1).traceSnoopAccess(q, e);
        };
        uint8_t got[64] = {};
        SnoopRequest q;
        q.operation = c.op;
        q.forOperation = ReadShared;
        q.domain = c.domain;
        q.first = kLine;
        q.last = kLine + 63;
        q.data = got;
        q.responseWord = 0xDEAD; // what the requester left there
        const uint32_t held = l1->engine().findEntry(kLine);
        testing::internal::CaptureStderr();
        l1->aceSnoopRequest(0, &q);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(q.response, c.response) << operationName(c.op);
        EXPECT_EQ(Stack::tagOf(l1, kLine) & (V | U | D), c.tagAfter) << operationName(c.op);
        EXPECT_EQ(q.latency, c.latency) << operationName(c.op);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 8), c.data ? bytes8(0xA1) : bytes8(0)) << operationName(c.op);
        if (*c.text) {
            EXPECT_NE(err.find(c.text), std::string::npos) << err;
            EXPECT_NE(err.find("top.l1a-entry"), std::string::npos) << err;
            // Reported at the lookup and again at the lookup after asking the holders above.
            EXPECT_EQ(mixed.events.size(), 2u);
        } else {
            EXPECT_EQ(err, "") << operationName(c.op);
            EXPECT_TRUE(mixed.events.empty());
        }
        // The response attributes: the dirty line's own for the cleaning snoops, as they came for
        // a refused or empty one, else none.
        if (c.op == CleanShared || c.op == CleanInvalid || c.op == ReadUnique) {
            EXPECT_EQ(q.responseWord & 0xFFF, kWBIsh) << operationName(c.op) << std::hex << q.responseWord;
        } else if (c.response & RespError || c.op == NoOperation) {
            EXPECT_EQ(q.responseWord, 0xDEADu) << operationName(c.op);
        } else {
            EXPECT_EQ(q.responseWord, 0u) << operationName(c.op);
        }
        ASSERT_EQ(reads.events.size(), c.traced == 'r' ? 1u : 0u) << operationName(c.op);
        ASSERT_EQ(writes.events.size(), c.traced == 'w' ? 1u : 0u) << operationName(c.op);
        // The component's own debug snoops call it directly.
        const bool viaEngine = c.traced && c.op != DebugRead && c.op != DebugWrite;
        EXPECT_EQ(viaStatistics, viaEngine ? std::vector<uint32_t>{held} : std::vector<uint32_t>{})
            << operationName(c.op);
        if (!c.traced) continue;
        const TraceEvents::Event& ev = (c.traced == 'r' ? reads : writes).events[0];
        EXPECT_EQ(ev.v.at("ace_operation"), uint64_t(c.op)) << operationName(c.op);
        EXPECT_EQ(ev.v.at("trans_begin_address"), kLine) << operationName(c.op);
        ASSERT_EQ(ev.data.size(), 64u) << operationName(c.op);
        EXPECT_EQ(std::vector<uint8_t>(ev.data.begin(), ev.data.begin() + 8), c.traced == 'r' ? bytes8(0xA1) : bytes8(0))
            << operationName(c.op);
        if (c.traced == 'r') {
            EXPECT_EQ(ev.v.at("snoop"), 1u) << operationName(c.op);
            EXPECT_EQ(ev.v.at("unique"), (c.tracedState & U) ? 1u : 0u) << operationName(c.op);
            EXPECT_EQ(ev.v.at("dirty"), (c.tracedState & D) ? 1u : 0u) << operationName(c.op);
        }
    }
}

// A master on the cache of size zero reads or debug-writes a line dirty in l1a: l2 snoops l1a
// into the master's own buffer, and the snoop carries the master's access hook, which decides
// l1a's copy as it would a copy from a line of a cache the master reads through.
TEST(ModelledSnoop, TheRequestersHookDecidesTheHoldersCopy) {
    using cache_test::AnsweringHook;
    struct Case {
        const char* what;
        bool isRead;
        uint8_t answer, own;
        pv::Tx_Result::Code result;
        uint8_t seen;      // what the reader got, or what l1a's line holds after the write
        int completions;
    } cases[] = {
        {"a read refused", true, 1, 0, pv::Tx_Result::ABORT, 0xEE, 0},
        {"a read refused (2)", true, 2, 0, pv::Tx_Result::ABORT, 0xEE, 0},
        {"a read left to the cache", true, 3, 0, pv::Tx_Result::OK, 0xA1, 0},
        {"a read taken", true, 0, 0, pv::Tx_Result::OK, 0xA1, 1},
        {"a read the hook completes with its bytes", true, 0, 0x6B, pv::Tx_Result::OK, 0x6B, 1},
        {"a debug write refused at l1a's line", false, 1, 0, pv::Tx_Result::OK, 0xA1, 0},
        {"a debug write left to the cache", false, 3, 0, pv::Tx_Result::OK, 0x77, 0},
    };
    for (const Case& c : cases) {
        Stack s(mfw::Params{{"number_of_sets", "0"}}, {}, false, true);
        uint8_t w[8];
        std::memset(w, 0xA1, 8);
        ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK()) << c.what;
        AnsweringHook hook;
        hook.answer = c.answer;
        hook.own = c.own;
        uint8_t data[8], status[1] = {0};
        std::memset(data, c.isRead ? 0xEE : 0x77, sizeof data);
        pv::TransactionAttributes a;
        a.attributeWord = kWBIsh;
        a.masterId = 2;
        pv::TransactionRecord r;
        r.aceOperation = c.isRead ? ReadOnce : DebugWrite;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = &hook;
        pv::RandomContextTransactionGenerator* g = s.direct.generator();
        const pv::Tx_Result res = c.isRead ? g->readRecord(&a, kLine, r) : g->writeRecord(&a, kLine, r);
        if (c.isRead) {
            EXPECT_EQ(res.value(), uint32_t(c.result)) << c.what << ": " << pv::resultName(res);
            EXPECT_EQ(data[0], c.seen) << c.what;
        } else {
            EXPECT_EQ(Stack::lineOf(s.l1[0], kLine), bytes8(c.seen)) << c.what;
        }
        EXPECT_GE(hook.checks, 1) << c.what << ": the holder's copy never asked the hook";
        EXPECT_EQ(hook.completions, c.completions) << c.what;
        EXPECT_TRUE(Stack::tagOf(s.l1[0], kLine) & Dirty) << c.what << ": l1a's line stays dirty";
    }
}

// A line that l1b fills past l2 from the copy dirty in l1a brings l1a's capability tags with its
// bytes: the snoop that carries the bytes into l2's line carries the line's tags too (a clean
// copy's without their change mark). A ReadUnique takes the dirty line, change mark and all,
// through the phantom entries of l2 and l1b (the line stays in neither).
TEST(ModelledSnoop, AHoldersTagsComeWithItsBytes) {
    struct Case {
        const char* what;
        const char* l2Sets;
        ace_operation_t op;
        uint8_t tag;
    } cases[] = {
        {"ReadShared into a line of l2", "8", ReadShared, 0x20},
        {"ReadShared past a cache of size zero", "0", ReadShared, 0x20},
        {"ReadUnique that misses in l2", "8", ReadUnique, 0x60},
        {"ReadUnique past a cache of size zero", "0", ReadUnique, 0x60},
    };
    for (const Case& c : cases) {
        Stack s(mfw::Params{{"number_of_sets", c.l2Sets}});
        const uint8_t written[1] = {0x20};
        pv::MetaData::SetMetaDataOp set(written);
        uint8_t w[16];
        std::memset(w, 0xA1, sizeof w);
        ASSERT_TRUE(s.tagged(s.cpu[0], false, WriteUnique, kLine + 0x10, w, &set, 0).isOK()) << c.what;
        ASSERT_EQ(set.status, pv::MetaData::SUCCESS) << c.what;
        uint8_t got[1] = {0xEE};
        pv::MetaData::GetMetaDataOp get(got, false);
        uint8_t data[16];
        std::memset(data, 0xEE, sizeof data);
        ASSERT_TRUE(s.tagged(s.cpu[1], true, c.op, kLine + 0x10, data, &get, 1).isOK()) << c.what;
        EXPECT_EQ(data[0], 0xA1) << c.what;
        EXPECT_EQ(get.status, pv::MetaData::SUCCESS) << c.what;
        EXPECT_EQ(got[0], c.tag) << c.what << ": the tag l1a's line held, got " << unsigned(got[0]);
    }
}

// A ReadUnique that no holder answers reads its line from below into a phantom entry, with the
// line's capability tags (a tag store above the RAM), and the reader gets them from there.
TEST(ModelledSnoop, AReadUniqueGetsTheTagsOfTheMemoryBelow) {
    for (const char* sets : {"8", "0"}) {
        Stack s(mfw::Params{{"number_of_sets", sets}}, {}, false, false, true);
        const uint8_t tag = uint8_t(s.stored(kLine + 0x10) ^ 0x20);
        s.tags->debugWrite(kLine + 0x10, &tag, 1);
        uint8_t got[1] = {0xEE};
        pv::MetaData::GetMetaDataOp get(got, false);
        uint8_t data[16];
        ASSERT_TRUE(s.tagged(s.cpu[1], true, ReadUnique, kLine + 0x10, data, &get, 1).isOK()) << sets;
        EXPECT_EQ(get.status, pv::MetaData::SUCCESS) << sets;
        EXPECT_EQ(got[0] & 0x20, tag & 0x20) << "l2 of " << sets << " sets: got " << unsigned(got[0]);
    }
}

// A ReadUnique or a WriteUnique that hits a clean shared line of l2 while l1a holds it dirty takes
// l1a's dirty bytes into l2's line with their capability tags (change mark and all): the reader
// gets both from there, and so does a read after the write (to another granule of the line).
TEST(ModelledSnoop, ARequestHittingACleanLineTakesTheHoldersTags) {
    for (ace_operation_t op : {ReadUnique, WriteUnique}) {
        Stack s(mfw::Params{}, {}, false, true);
        const uint8_t written[1] = {0x20};
        pv::MetaData::SetMetaDataOp set(written);
        uint8_t w[16];
        std::memset(w, 0xA1, sizeof w);
        ASSERT_TRUE(s.tagged(s.cpu[0], false, WriteUnique, kLine + 0x10, w, &set, 0).isOK());
        uint8_t data[16];
        ASSERT_TRUE(s.tagged(s.direct, true, ReadShared, kLine + 0x10, data, nullptr, 2).isOK());
        ASSERT_EQ(Stack::tagOf(s.l1[0], kLine) & (Valid | Dirty), Valid | Dirty);
        ASSERT_EQ(Stack::tagOf(s.l2, kLine) & (Valid | Dirty), Valid) << "l2 keeps a clean copy";
        uint8_t got[1] = {0xEE};
        pv::MetaData::GetMetaDataOp get(got, false);
        if (op == WriteUnique) {
            std::memset(data, 0xB2, sizeof data);
            ASSERT_TRUE(s.tagged(s.direct, false, WriteUnique, kLine + 0x20, data, nullptr, 2).isOK());
            ASSERT_EQ(Stack::tagOf(s.l2, kLine) & (Valid | Dirty), Valid | Dirty);
            op = ReadOnce;
        }
        ASSERT_TRUE(s.tagged(s.direct, true, op, kLine + 0x10, data, &get, 2).isOK()) << operationName(op);
        EXPECT_EQ(data[0], 0xA1) << operationName(op);
        EXPECT_EQ(get.status, pv::MetaData::SUCCESS) << operationName(op);
        EXPECT_EQ(got[0], 0x60) << operationName(op) << ": the tag l1a's line held, got " << unsigned(got[0]);
    }
}

// Dirty data that l1a passes to l2 for a master's request straight on l2 goes down at once, as a
// write-back from a phantom entry, with the capability tags l1a's line held: the tag store keeps
// the tag l1a wrote. A far atomic whose domain ends at l2 is performed on the passed line, which
// goes down with it.
TEST(ModelledSnoop, DirtyDataAHolderPassesGoesDownWithItsTags) {
    struct Case {
        const char* what;
        const char* l2Sets;
        bool isRead;
        ace_operation_t op; // Default: a far atomic
        uint32_t word;
    } cases[] = {
        {"CleanShared past a cache of size zero", "0", true, CleanShared, kWBIsh},
        {"CleanInvalid past a cache of size zero", "0", true, CleanInvalid, kWBIsh},
        {"CleanUnique past a cache of size zero", "0", true, CleanUnique, kWBIsh},
        {"WriteUnique past a cache of size zero", "0", false, WriteUnique, kWBIsh},
        {"a far atomic past a cache of size zero", "0", false, Default, kWBIsh},
        {"CleanShared that misses in l2", "8", true, CleanShared, kWBIsh},
        {"CleanInvalid that misses in l2", "8", true, CleanInvalid, kWBIsh},
        {"WriteUnique of a type l2 does not allocate", "8", false, WriteUnique, 0x155},
        {"a far atomic of a type l2 does not allocate", "8", false, Default, 0x155},
    };
    for (const Case& c : cases) {
        Stack s(mfw::Params{{"number_of_sets", c.l2Sets}}, {}, false, true, true);
        const uint8_t untagged = s.stored(kLine + 0x10);
        const uint8_t written[1] = {uint8_t(untagged ^ 0x20)};
        pv::MetaData::SetMetaDataOp set(written);
        uint8_t w[16];
        std::memset(w, 0xA1, sizeof w);
        ASSERT_TRUE(s.tagged(s.cpu[0], false, WriteUnique, kLine + 0x10, w, &set, 0).isOK()) << c.what;
        ASSERT_TRUE(Stack::tagOf(s.l1[0], kLine) & Dirty) << c.what;
        // The request's bytes lie in another granule of the line.
        uint8_t data[16];
        std::memset(data, 0xB2, sizeof data);
        if (c.op == Default) {
            for (const char* b : {"broadcastinner", "broadcastouter"})
                dynamic_cast<mfw::Signal&>(s.parts[2]->findPort(b)).setValue(mfw::Signal::Clear);
            // Carried by a read, as a master sends it.
            pv::FarAtomicRequest fa(far_atomic::atomic_add, false, true, data, 4);
            pv::TransactionAttributes a;
            a.attributeWord = c.word;
            a.setServiceKind(pv::ServiceFarAtomic);
            pv::UserPayloadBase payload(sizeof fa, &fa, 2);
            pv::TransactionRecord tx;
            tx.extension = &payload;
            tx.beatCount = 0;
            tx.sizeCode = -1;
            s.direct.generator()->readRecord(&a, kLine + 0x20, tx);
            ASSERT_EQ(pv::getTransactionResult(fa).value(), pv::Tx_Result::OK) << c.what;
        } else {
            ASSERT_TRUE(s.tagged(s.direct, c.isRead, c.op, kLine + 0x20, data, nullptr, 2, c.word).isOK()) << c.what;
        }
        EXPECT_EQ(s.memory(kLine + 0x10), bytes8(0xA1)) << c.what << ": l1a's bytes went down";
        EXPECT_EQ(s.stored(kLine + 0x10) & 0x20, written[0] & 0x20) << c.what << ": l1a's tag went down with them";
    }
}

// A WriteUnique that a cache of size zero keeps inside its domain merges into the dirty line l1a
// passes and goes down whole as one write: the write's tag operation acts on the merged line, so
// the tag store gets the write's tag for its granule and l1a's for the rest.
TEST(ModelledSnoop, AWriteMergedIntoPassedDirtyDataStoresItsTags) {
    Stack s(mfw::Params{{"number_of_sets", "0"}}, {}, false, true, true);
    dynamic_cast<mfw::Signal&>(s.parts[2]->findPort("broadcastinner")).setValue(mfw::Signal::Clear);
    const uint8_t untagged[2] = {s.stored(kLine + 0x10), s.stored(kLine + 0x20)};
    const uint8_t l1aTag[1] = {uint8_t(untagged[0] ^ 0x20)}, writeTag[1] = {uint8_t(untagged[1] ^ 0x20)};
    pv::MetaData::SetMetaDataOp l1aSet(l1aTag), writeSet(writeTag);
    uint8_t w[16];
    std::memset(w, 0xA1, sizeof w);
    ASSERT_TRUE(s.tagged(s.cpu[0], false, WriteUnique, kLine + 0x10, w, &l1aSet, 0).isOK());
    TraceEvents writes(*s.logRam.componentTrace(), "WRITE_ACCESS");
    std::memset(w, 0xB2, sizeof w);
    ASSERT_TRUE(s.tagged(s.direct, false, WriteUnique, kLine + 0x20, w, &writeSet, 2).isOK());
    EXPECT_EQ(writes.events.size(), 1u);
    EXPECT_EQ(writeSet.status, pv::MetaData::SUCCESS) << "the write's tag operation never ran";
    EXPECT_EQ(s.memory(kLine + 0x10), bytes8(0xA1));
    EXPECT_EQ(s.memory(kLine + 0x20), bytes8(0xB2));
    EXPECT_EQ(s.stored(kLine + 0x10) & 0x20, l1aTag[0] & 0x20) << "l1a's tag";
    EXPECT_EQ(s.stored(kLine + 0x20) & 0x20, writeTag[0] & 0x20) << "the write's tag";
}

// A snoop read that misses asks the holders above; the time taken to ask each (and the data's
// transfer, when one gives data) is the snoop's answer's time too.
TEST(ModelledSnoop, AReadThatMissesCarriesTheHoldersTime) {
    const struct {
        uint8_t answer, response;
        uint64_t latency;
    } cases[] = {
        {0, 0, 5},
        {RespIsShared, RespIsShared, 5},
        {RespDataTransfer | RespIsShared, RespDataTransfer | RespIsShared, 5 + 2 * 8},
    };
    for (const auto& c : cases) {
        Stack s;
        ZeroAndNonZeroCache* l1 = s.l1[0];
        l1->latencies().set(pv::CacheLatencyPort::SnoopIssueLatency, 5);
        l1->latencies().set(pv::CacheLatencyPort::SnoopDataTransferLatency, 2);
        s.holder.answer = c.answer;
        uint8_t got[8] = {};
        SnoopRequest q;
        q.operation = ReadShared;
        q.forOperation = ReadShared;
        q.domain = InnerShareable;
        q.first = kLine;
        q.last = kLine + 7;
        q.data = got;
        q.latency = 100;
        l1->aceSnoopRequest(0, &q);
        EXPECT_EQ(s.holder.seen, std::vector<ace_operation_t>{ReadShared}) << int(c.answer);
        EXPECT_EQ(q.response, c.response) << int(c.answer);
        EXPECT_EQ(q.latency, 100 + c.latency) << int(c.answer);
    }
}

// A snoop of a larger domain than the line's keeps its hit only when the request that caused it
// is a maintenance operation; for any other cause the hit is reported and suppressed.
TEST(ModelledSnoop, TheDomainCheckFollowsTheRequestBehindTheSnoop) {
    const struct {
        ace_operation_t op, cause;
        uint32_t lineDomain; // the snoop's is ish
        bool kept, reported;
    } cases[] = {
        {CleanInvalid, CleanInvalid, 0, true, false},
        {CleanInvalid, WriteUnique, 0, false, true},
        {CleanShared, ReadShared, 0, false, true},
        {CleanShared, CleanShared, 0, true, false},
        {MakeInvalid, MakeUnique, 0, false, true},
        {MakeInvalid, MakeInvalid, 0, true, false},
        {ReadShared, CleanInvalid, 0, true, false},
        // A maintenance operation of a smaller domain than the line's keeps its hit, reported.
        {CleanInvalid, CleanInvalid, 2, true, true},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(operationName(c.op)) + " for " + operationName(c.cause) + " on " +
                                 std::to_string(c.lineDomain);
        Stack s;
        ZeroAndNonZeroCache* l1 = s.l1[0];
        uint8_t w[8];
        std::memset(w, 0xC3, 8);
        ASSERT_TRUE(s.access(0, false, c.lineDomain ? WriteUnique : WriteNoSnoop, 0xFF | c.lineDomain << 8, kLine, w, 8)
                        .result.isOK());
        ASSERT_NE(Stack::tagOf(l1, kLine) & Dirty, 0u);
        TraceEvents mixed(l1->debugObject()->componentTrace(), "ERROR_MIXED_ATTRIBUTES_LINE");
        uint8_t got[8] = {};
        SnoopRequest q;
        q.operation = c.op;
        q.forOperation = c.cause;
        q.domain = InnerShareable;
        q.first = kLine;
        q.last = kLine + 7;
        q.data = got;
        testing::internal::CaptureStderr();
        l1->aceSnoopRequest(0, &q);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(mixed.events.empty(), !c.reported) << what;
        const char* why = c.kept ? "in response to a cache maintenance request that was marked as\n    ish."
                                 : "in response to a request that was marked as\n    ish.";
        EXPECT_EQ(err.find(why) != std::string::npos, c.reported) << what << err;
        EXPECT_EQ(err.find("We are suppressing the hit in the cache") != std::string::npos, !c.kept) << what << err;
        if (c.kept && c.op == MakeInvalid) {
            EXPECT_EQ(Stack::tagOf(l1, kLine), 0u) << what;
        } else if (c.kept) {
            EXPECT_NE(q.response & RespDataTransfer, 0) << what;
            EXPECT_EQ(std::vector<uint8_t>(got, got + 8), bytes8(0xC3)) << what;
        } else {
            EXPECT_EQ(Stack::tagOf(l1, kLine) & (Valid | Dirty), Valid | Dirty) << what;
            EXPECT_EQ(q.response & (RespDataTransfer | RespPassDirty), 0) << what;
        }
    }
}

// A snoop from below that l2 misses goes on to the cache above as l2's own snoop, its cause being
// that snoop, not the request behind it below: a MakeInvalid removes the line of a larger domain
// above whatever the request was (its stale bytes never reach memory later), and a read snoop
// does not take data from that line because a maintenance operation caused it below.
TEST(ModelledSnoop, TheCachesAboveSeeASnoopPassedOnAsItsOwnCause) {
    constexpr uint64_t V = Valid, D = Dirty;
    constexpr uint32_t kWBOsh = 0xFF | (2u << 8);
    const struct {
        ace_operation_t op, cause;
        uint64_t keptAbove; // valid and dirty bits of l1a's line afterwards
        uint8_t response;
    } cases[] = {
        {MakeInvalid, MakeUnique, 0, 0},
        {MakeInvalid, WriteLineUnique, 0, 0},
        {CleanInvalid, WriteUnique, 0, RespDataTransfer | RespPassDirty | RespWasUnique},
        {ReadShared, CleanInvalid, V | D, 0},
        {ReadOnce, CleanShared, V | D, 0},
    };
    for (const auto& c : cases) {
        for (const char* sets : {"8", "0"}) {
            const std::string what =
                std::string(operationName(c.op)) + " for " + operationName(c.cause) + ", sets " + sets;
            Stack s(mfw::Params{{"number_of_sets", sets}});
            uint8_t w[8];
            std::memset(w, 0xC3, 8);
            ASSERT_TRUE(s.access(0, false, WriteUnique, kWBOsh, kLine, w, 8).result.isOK()) << what;
            ASSERT_EQ(Stack::tagOf(s.l2, kLine), 0u) << what;
            TraceEvents above(*s.logA.componentTrace(), "SNOOP_REQUEST");
            uint8_t got[64] = {};
            SnoopRequest q;
            q.operation = c.op;
            q.forOperation = c.cause;
            q.domain = InnerShareable;
            q.first = kLine;
            q.last = kLine + 63;
            q.data = got;
            testing::internal::CaptureStderr();
            s.snoopFromBelow(q);
            const std::string err = testing::internal::GetCapturedStderr();
            ASSERT_EQ(above.events.size(), 1u) << what;
            EXPECT_EQ(above.events[0].v.at("ACE_OPERATION"), uint64_t(c.op)) << what;
            EXPECT_EQ(above.events[0].v.at("FOR_ACE_OPERATION"), uint64_t(c.op)) << what;
            EXPECT_EQ(q.response, c.response) << what;
            EXPECT_EQ(std::vector<uint8_t>(got, got + 8), bytes8((c.response & RespDataTransfer) ? 0xC3 : 0)) << what;
            EXPECT_EQ(Stack::tagOf(s.l1[0], kLine) & (V | D), c.keptAbove) << what;
            EXPECT_EQ(err.find("We are suppressing the hit") != std::string::npos, c.keptAbove != 0) << what << err;
            // The line's new owner below writes it; cleaning l1a afterwards writes back only a
            // line l1a still owns.
            s.writeMemory(kLine, bytes8(0x99));
            testing::internal::CaptureStderr();
            EXPECT_TRUE(s.access(0, true, CleanInvalid, kWBOsh, kLine, nullptr, 0).result.isOK()) << what;
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(s.memory(kLine), bytes8(c.keptAbove ? 0xC3 : 0x99)) << what;
        }
    }
}

// A cleaning or ReadUnique snoop from below that l2 misses asks l1a, which holds the line dirty,
// for the snoop's own bytes: they land where the requester's buffer holds them, and nothing
// around that buffer changes, for a snoop that starts within the line or runs past its end (served
// for the line of its first byte), with or without the requester's access hook.
TEST(ModelledSnoop, ASnoopPassedOnFillsOnlyTheRequestersBytes) {
    using cache_test::AnsweringHook;
    const struct {
        uint32_t offset, bytes; // the snoop's range, from kLine
    } ranges[] = {{0, 8}, {0x18, 8}, {0x30, 0x20}, {0, 64}};
    for (const ace_operation_t op : {CleanInvalid, CleanShared, ReadUnique}) {
        for (const char* sets : {"8", "0"}) {
            for (const auto& range : ranges) {
                for (const bool hooked : {false, true}) {
                    const std::string what = std::string(operationName(op)) + ", sets " + sets + ", bytes " +
                                             std::to_string(range.bytes) + " from +" + std::to_string(range.offset) +
                                             (hooked ? ", with a hook" : "");
                    Stack s(mfw::Params{{"number_of_sets", sets}});
                    uint8_t line[64];
                    for (uint32_t i = 0; i < 64; ++i) line[i] = uint8_t(0x40 + i);
                    ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, line, 64).result.isOK()) << what;
                    ASSERT_TRUE(Stack::tagOf(s.l1[0], kLine) & Dirty) << what;
                    ASSERT_EQ(Stack::tagOf(s.l2, kLine), 0u) << what;
                    // The requester's buffer between guard bytes.
                    constexpr uint32_t kGuard = 64;
                    uint8_t space[kGuard + 64 + kGuard];
                    std::memset(space, 0xEE, sizeof space);
                    AnsweringHook hook;
                    SnoopRequest q;
                    q.operation = op;
                    q.forOperation = op;
                    q.domain = InnerShareable;
                    q.first = kLine + range.offset;
                    q.last = kLine + range.offset + range.bytes - 1;
                    q.data = space + kGuard;
                    if (hooked) q.dataHook = &hook;
                    testing::internal::CaptureStderr();
                    s.snoopFromBelow(q);
                    testing::internal::GetCapturedStderr();
                    // Only a snoop of the whole line takes the dirty line over: for a part of it l1a
                    // writes the line below first and hands its part over clean.
                    const bool whole = range.offset == 0 && range.bytes >= 64;
                    EXPECT_EQ(q.response & (RespDataTransfer | RespPassDirty | RespError),
                              RespDataTransfer | (whole ? RespPassDirty : 0))
                        << what;
                    std::vector<uint8_t> want(sizeof space, 0xEE);
                    const uint32_t inLine = std::min(range.bytes, 64 - range.offset);
                    std::memcpy(want.data() + kGuard, line + range.offset, inLine);
                    const auto hex = [](const uint8_t* p, size_t n) {
                        std::string t;
                        char b[3];
                        for (size_t i = 0; i < n; ++i) t.append(b, size_t(std::snprintf(b, sizeof b, "%02x", p[i])));
                        return t;
                    };
                    const size_t end = kGuard + range.bytes;
                    EXPECT_EQ(hex(space + kGuard, range.bytes), hex(want.data() + kGuard, range.bytes)) << what;
                    EXPECT_EQ(hex(space, kGuard) + "|" + hex(space + end, sizeof space - end),
                              hex(want.data(), kGuard) + "|" + hex(want.data() + end, sizeof space - end))
                        << what << ": around the requester's buffer";
                    if (hooked) {
                        EXPECT_GE(hook.checks, 1) << what;
                    }
                    // l1a gave its dirty line up: clean afterwards, and gone but for CleanShared.
                    const uint64_t after = Stack::tagOf(s.l1[0], kLine);
                    EXPECT_EQ(after & (Valid | Dirty), op == CleanShared ? Valid : 0u) << what;
                }
            }
        }
    }
}

// A snoop from below for part of a line l1a holds dirty takes only that part: the rest of the
// line is not lost, whether the line stays, goes clean or is given up, and whatever l2 holds.
TEST(ModelledSnoop, ASnoopForPartOfADirtyLineKeepsTheRest) {
    for (const ace_operation_t op : {CleanShared, CleanInvalid, ReadUnique, MakeInvalid}) {
        for (const char* sets : {"8", "0"}) {
            const std::string what = std::string(operationName(op)) + ", sets " + sets;
            Stack s(mfw::Params{{"number_of_sets", sets}});
            uint8_t line[64];
            for (uint32_t i = 0; i < 64; ++i) line[i] = uint8_t(0x40 + i);
            ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, line, 64).result.isOK()) << what;
            ASSERT_TRUE(Stack::tagOf(s.l1[0], kLine) & Dirty) << what;
            uint8_t got[8];
            std::memset(got, 0xEE, sizeof got);
            SnoopRequest q;
            q.operation = op;
            q.forOperation = op;
            q.domain = InnerShareable;
            q.first = kLine + 0x18;
            q.last = kLine + 0x1F;
            q.data = got;
            testing::internal::CaptureStderr();
            s.snoopFromBelow(q);
            // Whatever the caches still hold dirty goes below, and the requester writes what it took.
            for (ZeroAndNonZeroCache* c : {s.l1[0], s.l2})
                dynamic_cast<pv::PVCacheMaintenance&>(c->findPort("maintenance")).clean_all();
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(q.response & RespError, 0) << what;
            std::vector<uint8_t> below = s.memory(kLine, 64);
            if (q.response & RespPassDirty) std::memcpy(below.data() + 0x18, got, sizeof got);
            if (op == MakeInvalid) std::memcpy(below.data() + 0x18, line + 0x18, 8); // the requester's to replace
            EXPECT_EQ(below, std::vector<uint8_t>(line, line + 64)) << what;
            if (q.response & RespDataTransfer) {
                EXPECT_EQ(std::vector<uint8_t>(got, got + 8), std::vector<uint8_t>(line + 0x18, line + 0x20)) << what;
            }
            EXPECT_EQ(Stack::tagOf(s.l1[0], kLine) & (Valid | Dirty), op == CleanShared ? Valid : 0u) << what;
        }
    }
}

// Exclusive readers past a cache that did not model its state answer its snoops, even in reset;
// a debug snoop is the cache's own.
TEST(ModelledSnoop, UnmodelledHoldersAnswerFirst) {
    Stack s({}, {{"cache_state_modelled", "false"}});
    uint8_t r[8];
    ASSERT_TRUE(s.access(0, true, ReadShared, kWBIsh | kExcl, kLine, r, 8).result.isOK());
    ASSERT_TRUE(cache::portBit(s.l1[0]->snoopForwardSet(), 0));
    s.holder.answer = RespIsShared;
    for (bool reset : {false, true}) {
        if (reset) dynamic_cast<mfw::Signal&>(s.parts[0]->findPort("reset_in")).setValue(mfw::Signal::Set);
        SnoopRequest q;
        q.operation = ReadShared;
        q.domain = InnerShareable;
        q.first = kLine;
        q.last = kLine + 7;
        q.response = 0;
        s.holder.seen.clear();
        s.l1[0]->aceSnoopRequest(0, &q);
        EXPECT_EQ(s.holder.seen, std::vector<ace_operation_t>{ReadShared}) << reset;
        EXPECT_EQ(q.response, RespIsShared) << reset;
        SnoopRequest d = q;
        d.operation = DebugRead;
        s.holder.seen.clear();
        s.l1[0]->debugACESnoopRequest(0, &d);
        EXPECT_TRUE(s.holder.seen.empty());
    }
}

// A snoop wider than a line is served for the line of its start, and says nothing of it even at
// verbosity 2.
TEST(ModelledSnoop, AWideSnoopIsServedForItsFirstLineQuietly) {
    Stack s;
    uint8_t w[8];
    std::memset(w, 0x3C, 8);
    ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK());
    uint8_t got[128] = {};
    SnoopRequest q;
    q.operation = ReadShared;
    q.forOperation = ReadShared;
    q.domain = InnerShareable;
    q.first = kLine;
    q.last = kLine + 127;
    q.data = got;
    testing::internal::CaptureStderr();
    s.l1[0]->aceSnoopRequest(0, &q);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(q.response & RespDataTransfer, 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 8), bytes8(0x3C));
}

// A debug snoop answers from a buffer in flight only when the buffer carries data down; a read
// still waiting for its answer holds nothing of memory, and the debug read then gets memory's bytes.
TEST(ModelledDebug, ADebugSnoopAnswersOnlyFromBytesOnTheirWayDown) {
    constexpr uint32_t kDebug = pv::TransactionAttributes::DEBUG;
    for (bool outgoing : {false, true}) {
        Stack s;
        uint8_t buffer[8];
        std::memset(buffer, 0xAA, 8);
        cache::GCache::raii_add_to_list_t flight(s.l1[0]->engine(), cache::AddrRange{kLine, kLine + 7}, buffer, nullptr,
                                            outgoing);
        uint8_t r[8] = {};
        EXPECT_TRUE(s.access(1, true, ReadShared, kWBIsh | kDebug, kLine, r, 8).result.isOK()) << outgoing;
        EXPECT_EQ(std::vector<uint8_t>(r, r + 8), outgoing ? bytes8(0xAA) : s.memory(kLine)) << outgoing;
    }
}

// Debug accesses see the newest copy and change no line's state.
TEST(ModelledDebug, NewestCopyWithoutStateChanges) {
    Stack s;
    uint8_t w[8];
    std::memset(w, 0x3C, 8);
    ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK());
    const uint64_t before = Stack::tagOf(s.l1[0], kLine);
    // From the other side of the stack: the line dirty above is found by the debug snoops.
    constexpr uint32_t kDebug = pv::TransactionAttributes::DEBUG;
    uint8_t r[8] = {};
    EXPECT_TRUE(s.access(1, true, ReadShared, kWBIsh | kDebug, kLine, r, 8).result.isOK());
    EXPECT_EQ(std::vector<uint8_t>(r, r + 8), bytes8(0x3C));
    EXPECT_EQ(Stack::tagOf(s.l1[1], kLine), 0u);
    EXPECT_EQ(Stack::tagOf(s.l1[0], kLine), before);
    // A debug write reaches the dirty line above and memory; the line stays as it was.
    uint8_t nw[8];
    std::memset(nw, 0x77, 8);
    EXPECT_TRUE(s.access(1, false, WriteUnique, kWBIsh | kDebug, kLine, nw, 8).result.isOK());
    EXPECT_EQ(Stack::lineOf(s.l1[0], kLine), bytes8(0x77));
    EXPECT_EQ(Stack::tagOf(s.l1[0], kLine), before);
    EXPECT_EQ(s.memory(kLine), bytes8(0x77));
}

// A debug snoop from below that l2 misses reaches the line above, and the cache above is told that
// debug snoop is the cause, not the request behind it below.
TEST(ModelledDebug, ADebugSnoopPassedOnIsItsOwnCause) {
    for (const auto op : {DebugRead, DebugWrite}) {
        for (const char* sets : {"8", "0"}) {
            const std::string what = std::string(operationName(op)) + ", sets " + sets;
            Stack s(mfw::Params{{"number_of_sets", sets}}, {}, false, false, false, true);
            uint8_t w[8];
            std::memset(w, 0x3C, 8);
            ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, w, 8).result.isOK()) << what;
            TraceEvents above(*s.logA.componentTrace(), "SNOOP_REQUEST");
            uint8_t data[8];
            std::memset(data, op == DebugWrite ? 0x5E : 0, 8);
            SnoopRequest q;
            q.operation = op;
            q.forOperation = op == DebugRead ? ReadShared : WriteUnique;
            q.domain = InnerShareable;
            q.first = kLine;
            q.last = kLine + 7;
            q.data = data;
            s.snoopFromBelow(q, true);
            ASSERT_EQ(above.events.size(), 1u) << what;
            EXPECT_EQ(above.events[0].v.at("ACE_OPERATION"), uint64_t(op)) << what;
            EXPECT_EQ(above.events[0].v.at("FOR_ACE_OPERATION"), uint64_t(op)) << what;
            EXPECT_EQ(op == DebugRead ? std::vector<uint8_t>(data, data + 8) : Stack::lineOf(s.l1[0], kLine),
                      bytes8(op == DebugRead ? 0x3C : 0x5E))
                << what;
        }
    }
}

// A debug write to a line both caches above hold clean and shared updates both copies, the cache
// below and the RAM, and every copy stays clean; a debug read in reset still reads.
TEST(ModelledDebug, AWriteToASharedCleanLineReachesEveryCopy) {
    Stack s;
    mfw::Signal& resetOfL1a = dynamic_cast<mfw::Signal&>(s.parts[0]->findPort("reset_in"));
    resetOfL1a.setValue(mfw::Signal::Clear);
    uint8_t r[8];
    ASSERT_TRUE(s.access(0, true, ReadShared, kWBIsh, kLine, r, 8).result.isOK());
    ASSERT_TRUE(s.access(1, true, ReadShared, kWBIsh, kLine, r, 8).result.isOK());
    ZeroAndNonZeroCache* const all[] = {s.l1[0], s.l1[1], s.l2};
    for (ZeroAndNonZeroCache* c : all) ASSERT_EQ(Stack::tagOf(c, kLine) & (Valid | Dirty), Valid);
    constexpr uint32_t kDebug = pv::TransactionAttributes::DEBUG;
    uint8_t w[8];
    std::memset(w, 0x5D, 8);
    EXPECT_TRUE(s.access(0, false, WriteUnique, kWBIsh | kDebug, kLine, w, 8).result.isOK());
    for (ZeroAndNonZeroCache* c : all) {
        EXPECT_EQ(Stack::lineOf(c, kLine), bytes8(0x5D)) << c->getHierarchicalName();
        EXPECT_EQ(Stack::tagOf(c, kLine) & (Valid | Dirty), Valid) << c->getHierarchicalName();
    }
    EXPECT_EQ(s.memory(kLine), bytes8(0x5D));
    resetOfL1a.setValue(mfw::Signal::Set);
    std::memset(r, 0, 8);
    EXPECT_TRUE(s.access(0, true, ReadShared, kWBIsh | kDebug, kLine, r, 8).result.isOK());
    EXPECT_EQ(std::vector<uint8_t>(r, r + 8), bytes8(0x5D));
}

} // namespace

namespace {

constexpr uint32_t kWB = 0xFF; // non-shareable write-back

// Load-exclusive then store-exclusive of one master on the line of a non-shareable access.
struct Exclusive {
    Stack& s;
    uint64_t address;
    pv::Tx_Result load(uint32_t master) {
        uint8_t r[8];
        return s.access(0, true, ReadNoSnoop, kWB | kExcl, address, r, 8, master).result;
    }
    pv::Tx_Result store(uint32_t master, uint64_t at = ~0ull) {
        uint8_t w[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        return s.access(0, false, WriteNoSnoop, kWB | kExcl, at == ~0ull ? address : at, w, 8, master).result;
    }
};

TEST(ModelledExclusive, MonitorsAndTheFailureDraw) {
    using R = pv::Tx_Result;
    {
        Stack s;
        Exclusive x{s, kLine};
        ASSERT_TRUE(x.load(1).isOK());
        EXPECT_EQ(x.store(1), R::OK);
        EXPECT_EQ(x.store(1), R::EXCLUSIVEABORT); // the monitor closed on success
        uint8_t other[8];
        ASSERT_TRUE(s.access(0, true, ReadNoSnoop, kWB, kLine + 0x40, other, 8, 1).result.isOK());
        ASSERT_TRUE(x.load(1).isOK());
        EXPECT_EQ(x.store(1, kLine + 0x40), R::EXCLUSIVEABORT); // another cached line: closed and failed
        EXPECT_EQ(x.store(1), R::EXCLUSIVEABORT);
        ASSERT_TRUE(x.load(1).isOK());
        uint8_t w[8] = {};
        ASSERT_TRUE(s.access(0, false, WriteNoSnoop, kWB, kLine, w, 8, 2).result.isOK()); // another master stores
        EXPECT_EQ(x.store(1), R::EXCLUSIVEABORT);
    }
    {
        // With the tracker, a reservation the cache keeps is traced when it opens and when it closes.
        Stack s({}, {{"enable_global_monitor_registers_and_tracker", "true"}});
        TraceEvents monitors(s.l1[0]->debugObject()->componentTrace(), "GLOBAL_MONITOR");
        Exclusive x{s, kLine + 8};
        ASSERT_TRUE(x.load(5).isOK());
        EXPECT_EQ(x.store(5), R::OK);
        ASSERT_EQ(monitors.events.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(monitors.events[i].v.at("MASTER_ID"), 5u) << i;
            EXPECT_EQ(monitors.events[i].v.at("STATE"), i == 0 ? 1u : 0u) << i;
            EXPECT_EQ(monitors.events[i].v.at("PADDR"), kLine) << i;
            EXPECT_EQ(monitors.events[i].v.at("NS"), 0u) << i;
            EXPECT_EQ(monitors.events[i].v.at("SIZE"), 64u) << i;
        }
    }
    {
        // 48 slots: a 49th master takes the slot of the rotating counter (slot 0, master 0's),
        // closing master 0's monitor before its own opens.
        Stack s({}, {{"enable_global_monitor_registers_and_tracker", "true"}});
        TraceEvents monitors(s.l1[0]->debugObject()->componentTrace(), "GLOBAL_MONITOR");
        Exclusive x{s, kLine};
        for (uint32_t m = 0; m < 48; ++m) ASSERT_TRUE(x.load(m).isOK());
        ASSERT_EQ(monitors.events.size(), 48u);
        ASSERT_TRUE(x.load(48).isOK());
        ASSERT_EQ(monitors.events.size(), 50u);
        EXPECT_EQ(monitors.events[48].v.at("MASTER_ID"), 0u);
        EXPECT_EQ(monitors.events[48].v.at("STATE"), 0u);
        EXPECT_EQ(monitors.events[49].v.at("MASTER_ID"), 48u);
        EXPECT_EQ(monitors.events[49].v.at("STATE"), 1u);
        EXPECT_EQ(x.store(0), R::EXCLUSIVEABORT);
        EXPECT_EQ(x.store(48), R::OK);
        EXPECT_EQ(x.store(47), R::EXCLUSIVEABORT); // the store closed the other masters' monitors
    }
    {
        // Half the checks that find a monitor fail, as the drand48 draw from 0x1234ABCD330E says.
        Stack s({}, {{"percent_of_stexes_to_fail", "50"}});
        Exclusive x{s, kLine};
        uint64_t state = 0x1234ABCD330Eull;
        int fails = 0;
        for (int i = 0; i < 32; ++i) {
            ASSERT_TRUE(x.load(3).isOK());
            const bool pass = pv::drand48Draw(state) % 100 >= 50;
            fails += !pass;
            EXPECT_EQ(x.store(3), pass ? R::OK : R::EXCLUSIVEABORT) << i;
        }
        EXPECT_GT(fails, 0);
        EXPECT_LT(fails, 32);
        // A store with no monitor draws nothing: the sequence goes on where it was.
        EXPECT_EQ(x.store(3), R::EXCLUSIVEABORT);
        ASSERT_TRUE(x.load(3).isOK());
        const bool pass = pv::drand48Draw(state) % 100 >= 50;
        EXPECT_EQ(x.store(3), pass ? R::OK : R::EXCLUSIVEABORT);
    }
}

} // namespace

namespace {

// The victim choice of one 4-way set: entries valid or busy as a case says, the counter advanced
// to a value first, the way mask from the lock-down.
TEST(ModelledVictim, ChoiceByCounterMaskAndBusyMarks) {
    struct Case {
        const char* what;
        uint32_t valid, busy, counter, wayMask;
        bool checking;
        uint32_t want;
    } cases[] = {
        {"worked example", 0xA, 0x5, 6, 0xF, true, 1},
        {"free idle entry first", 0x0, 0x0, 3, 0xF, true, 0},
        {"free idle entry after busy ones", 0x3, 0x5, 1, 0xF, true, 3},
        {"busy free entry passed over", 0xE, 0x1, 0, 0xF, true, 1},
        {"full idle set, counter 0", 0xF, 0x0, 0, 0xF, true, 0},
        {"full idle set, counter 1", 0xF, 0x0, 1, 0xF, true, 1},
        {"locked ways never chosen", 0x0, 0x0, 5, 0xC, true, 2},
        {"all busy: the counter's position", 0xF, 0xF, 6, 0xF, true, 2},
        {"restricted, all busy: a busy allowed way", 0xF, 0xF, 3, 0xC, true, 3},
        {"busy marks ignored without checking", 0xA, 0x5, 6, 0xF, false, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<mfw::ComponentBase> comp(build("PVCache",
                                                       {{"number_of_sets", "1"},
                                                        {"number_of_ways", "4"},
                                                        {"cache_line_length_in_bytes", "64"},
                                                        {"reentrancy_support", c.checking ? "on" : "off"}},
                                                       "top:victim"));
        cache::GCache& g = dynamic_cast<ZeroAndNonZeroCache*>(comp.get())->engine();
        cache::EntryRange set{0, 3};
        while (g.victimCounter() != c.counter) g.chooseVictimB(set);
        for (uint32_t e = 0; e < 4; ++e) {
            if ((c.valid >> e) & 1) g.ram().tagRef(e) |= cache::tag::Valid;
            if ((c.busy >> e) & 1) g.hazards().setLineBusy(e, ReadShared);
        }
        g.allocation.wayMask = c.wayMask;
        EXPECT_EQ(g.chooseVictimB(set), c.want) << c.what;
        EXPECT_EQ(g.victimCounter(), c.counter + 1) << c.what;
        for (uint32_t e = 0; e < 4; ++e)
            if ((c.busy >> e) & 1) g.hazards().clearLineBusy(e, ReadShared);
    }
}

} // namespace

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The coherence claims of a holder above that contradict the line held here: the texts at
// verbosity 2, each with the mixed-line report. Among the clean operations only a CleanUnique
// claims the line: a CleanShared or CleanInvalid is taken as maintenance even when the master
// sent it without the maintenance bit, and claims nothing.
TEST(ModelledReports, ContradictingClaims) {
    struct Case {
        const char* what;
        bool dirtyHere;
        uint8_t peerAnswer;
        ace_operation_t op;
        const char* text;
        uint32_t statements = 0; // counted by the message counter, one per line of the report
    } cases[] = {
        {"S1", true, RespPassDirty | RespDataTransfer, WriteUnique,
         ": WriteUnique made a snoop request upstream and the upstream\nsystem claimed that it was dirty while we are dirty ourselves.\n\n", 2},
        {"S2", false, RespWasUnique, WriteUnique,
         ": WriteUnique made a snoop request upstream and the upstream\nsystem claimed that it had a Unique copy of this line.\n"
         "However, we still have a copy and this means that the system's coherent state\n", 5},
        {"M1", true, RespPassDirty | RespDataTransfer, CleanUnique,
         ": CleanUnique claimed that this line was Dirty.\nHowever, the upstream system claimed that it also had a Dirty copy.\n", 5},
        {"M2", false, RespWasUnique, CleanUnique,
         ": CleanUnique claimed that this line was Unique to it.\nHowever, we still had a copy", 4},
        {"M3", false, RespWasUnique, ReadUnique,
         ": ReadUnique had a copy of this this line.\nHowever, the upstream system claimed that it had a Unique copy.\n"
         "This means that the system's coherent state has been corrupted in some\n", 5},
        {"M4", true, RespPassDirty | RespDataTransfer, ReadUnique,
         ": ReadUnique had a Dirty copy of this this line.\nHowever, the upstream system claimed that it also had Dirty copy.\n", 5},
        {"CleanInvalid sent without the maintenance bit, dirty both here and above", true,
         RespPassDirty | RespDataTransfer, CleanInvalid, nullptr},
        {"CleanInvalid sent without the maintenance bit, Unique above", false, RespWasUnique, CleanInvalid, nullptr},
        {"CleanShared sent without the maintenance bit, dirty both here and above", true, RespPassDirty | RespDataTransfer,
         CleanShared, nullptr},
        {"CleanShared sent without the maintenance bit, Unique above", false, RespWasUnique, CleanShared, nullptr},
    };
    for (const Case& c : cases) {
        Stack s({}, {}, true);
        ZeroAndNonZeroCache* l1 = s.l1[0];
        uint8_t d[8];
        std::memset(d, 0x11, 8);
        if (c.dirtyHere) {
            ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, d, 8).result.isOK());
            SnoopRequest q; // shared from below, still dirty here
            q.operation = ReadShared;
            q.domain = InnerShareable;
            q.first = kLine;
            q.last = kLine + 7;
            q.data = d;
            l1->aceSnoopRequest(0, &q);
        } else {
            ASSERT_TRUE(s.access(0, true, ReadShared, kWBIsh, kLine, d, 8).result.isOK());
        }
        ASSERT_EQ(Stack::tagOf(l1, kLine) & (Valid | Unique | Dirty), c.dirtyHere ? Valid | Dirty : Valid) << c.what;
        s.peerHolder.answer = c.peerAnswer;
        TraceEvents mixed(l1->debugObject()->componentTrace(), "ERROR_MIXED_ATTRIBUTES_LINE");
        const uint32_t printed = l1->engine().statistics().counts.verboseMessages;
        testing::internal::CaptureStderr();
        const bool dataless = c.op == CleanUnique || c.op == CleanInvalid || c.op == CleanShared;
        s.access(0, c.op != WriteUnique, c.op, kWBIsh, kLine, d, dataless ? 0 : 8);
        const std::string err = testing::internal::GetCapturedStderr();
        uint32_t reports = 0;
        for (size_t at = err.find("top.l1a-entry"); at != std::string::npos; at = err.find("top.l1a-entry", at + 1)) ++reports;
        EXPECT_EQ(l1->engine().statistics().counts.verboseMessages - printed, c.statements * reports) << c.what;
        if (!c.text) {
            EXPECT_FALSE(has(err, "top.l1a-entry")) << c.what << ": " << err;
            EXPECT_TRUE(mixed.events.empty()) << c.what;
            continue;
        }
        EXPECT_TRUE(has(err, "top.l1a-entry")) << c.what << ": " << err;
        EXPECT_TRUE(has(err, c.text)) << c.what << ": " << err;
        EXPECT_GE(mixed.events.size(), 1u) << c.what;
    }
}

// A WriteClean onto a line held dirty here; a line held dirty in the other world; fills,
// allocations, evictions and a victim that cannot be written back.
TEST(ModelledReports, WriteCleanAliasesAndVictims) {
    {
        Stack s;
        ZeroAndNonZeroCache* l1 = s.l1[0];
        uint8_t d[8] = {};
        ASSERT_TRUE(s.access(0, false, WriteUnique, kWBIsh, kLine, d, 8).result.isOK());
        TraceEvents mixed(l1->debugObject()->componentTrace(), "ERROR_MIXED_ATTRIBUTES_LINE");
        const uint32_t printed = l1->engine().statistics().counts.verboseMessages;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(s.access(0, false, WriteClean, kWBIsh, kLine, d, 8).result.isOK());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(l1->engine().statistics().counts.verboseMessages - printed, 6u) << "a statement per line printed";
        EXPECT_TRUE(has(err, ": A WriteClean/WriteBack was received from upstream port0 but hit in the cache as:-\n    "))
            << err;
        EXPECT_TRUE(has(err, "This is incompatible with a WriteClean/WriteBack accessing this line.  The\n")) << err;
        ASSERT_EQ(mixed.events.size(), 1u);
        EXPECT_EQ(mixed.events[0].v.at("NS_ADDR"), kLine);
    }
    {
        Stack s;
        ZeroAndNonZeroCache* l1 = s.l1[0];
        mfw::ComponentTrace& t = l1->debugObject()->componentTrace();
        TraceEvents alias(t, "ArchMsg.Warning.ns_s_dirty_hit"), fills(t, "ALLOC_LINEFILL"), allocs(t, "ALLOC_WRITE"),
            evictions(t, "EVICTION"), aborts(t, "IMPRECISE_ABORT");
        int pulses = 0;
        mfw::Signal sink;
        sink.setValue.bindFunction([&](mfw::Signal::State v) { pulses += v == mfw::Signal::Set; });
        s.parts[0]->findPort("imprecise_error").connectTo(sink);
        uint8_t line[64];
        std::memset(line, 0x42, 64);
        // A whole line written without snoops: its line is read in first, like any such write
        // that allocates.
        ASSERT_TRUE(s.access(0, false, WriteNoSnoop, kWB, kLine, line, 64).result.isOK());
        EXPECT_TRUE(allocs.events.empty());
        EXPECT_EQ(fills.events.size(), 1u);
        // The same line read as non-secure: filled beside the dirty secure copy, then found with it.
        uint8_t r[8];
        ASSERT_TRUE(s.access(0, true, ReadNoSnoop, kWB | (1u << 11), kLine, r, 8).result.isOK());
        EXPECT_EQ(fills.events.size(), 2u);
        EXPECT_TRUE(alias.events.empty());
        ASSERT_TRUE(s.access(0, true, ReadNoSnoop, kWB | (1u << 11), kLine, r, 8).result.isOK());
        ASSERT_EQ(alias.events.size(), 1u);
        EXPECT_EQ(alias.events[0].v.at("PADDR"), kLine);
        // A dirty line of the range served by the unconnected second downstream port cannot be
        // written back when it is evicted: reported, pulsed, and the line is gone.
        // (The line is filled and written while the range is still served by the memory.)
        constexpr uint64_t kNowhere = 0x200000;
        ASSERT_TRUE(s.access(0, false, WriteNoSnoop, kWB, kNowhere, line, 64).result.isOK());
        l1->setConfiguredRange(cache::AddrRange{kNowhere, kNowhere + 0xFFFFF});
        // The victim turns clean and goes whatever memory answered; the failure is told after.
        std::vector<std::string> order;
        TraceEvents cleaned(t, "ENTRY_SET_DIRTY", &order), dropped(t, "ENTRY_BECOMES_INVALID", &order),
            failed(t, "IMPRECISE_ABORT", &order);
        for (uint64_t a : {kNowhere + 0x200, kNowhere + 0x400, kNowhere + 0x600})
            ASSERT_TRUE(s.access(0, false, WriteNoSnoop, kWB, a - kNowhere, line, 64).result.isOK());
        const auto told = std::find(order.begin(), order.end(), "IMPRECISE_ABORT");
        ASSERT_NE(told, order.end());
        ASSERT_GE(told - order.begin(), 2);
        EXPECT_EQ(std::vector<std::string>(told - 2, told + 1),
                  (std::vector<std::string>{"ENTRY_SET_DIRTY", "ENTRY_BECOMES_INVALID", "IMPRECISE_ABORT"}));
        ASSERT_EQ(aborts.events.size(), 1u);
        EXPECT_EQ(aborts.events[0].v.at("ADDRESS"), kNowhere);
        EXPECT_EQ(pulses, 1);
        EXPECT_EQ(Stack::tagOf(l1, kNowhere), 0u);
        ASSERT_GE(evictions.events.size(), 1u);
        bool dirtyEviction = false;
        for (const auto& e : evictions.events) dirtyEviction |= e.v.at("ADDRESS") == kNowhere && e.v.at("CLEAN") == 0;
        EXPECT_TRUE(dirtyEviction);
    }
}

} // namespace
