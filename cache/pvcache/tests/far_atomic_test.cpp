// Far atomics sent by a master through a cache component to a RAM that performs them: refusals
// (in reset, malformed, device or non-cacheable memory without broadcastatomic_ncdv) and an
// atomic whose bytes leave one line.
#include "cache_rig.h"
#include "trace_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pv/bus_slave.h"
#include "pv/far_atomic.h"
#include "pv/metadata.h"

namespace {

using namespace ACE;

// The caches read their level at program start, after this.
__attribute__((constructor(101))) void verboseFromStart() { setenv("KELVANE_PVCACHE_VERBOSE", "1", 1); }

// A cache component before a RAM that performs far atomics itself.
struct AtomicRig {
    explicit AtomicRig(mfw::Params p = {}) {
        p.emplace("reentrancy_support", "off");
        p.emplace("cache_line_length_in_bytes", "64");
        p.emplace("number_of_sets", "8");
        component.reset(rig::build("PVCache", p, nullptr));
        cache = dynamic_cast<PVCache::ZeroAndNonZeroCache*>(component.get());
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(component->findPort("$control"));
        ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        pv::slave_config_t cfg;
        cfg.setFlag5();
        ram->control->configure(&cfg);
        component->findPort("downstream[0]").connectTo(ram->pvbus_s);
        cpu.initialiseWithoutLogger(0, "cpu", nullptr, &holder);
        cpu.connectTo(component->findPort("upstream[0]"));
        direct.initialiseWithoutLogger(1, "direct", nullptr, nullptr);
        direct.connectTo(ram->pvbus_s);
        control.configure({});
        control.init();
        control.reset(0);
    }
    void signal(const char* port, mfw::Signal::State s) { dynamic_cast<mfw::Signal&>(component->findPort(port)).setValue(s); }
    // An atomic add of `size` bytes of operand 5, carried by an upstream read as a master sends
    // it; the request keeps its outcome and `carrier` the read's own answer.
    pv::FarAtomicRequest add(uint64_t address, uint8_t size, uint32_t word,
                             pv::MetaData::MetaDataOpInterface* metadata = nullptr, uint8_t value = 5) {
        uint8_t operand[16] = {value};
        pv::FarAtomicRequest req(far_atomic::atomic_add, false, true, operand, size);
        carrier = rig::sendFarAtomic(cpu, req, word, address, metadata);
        return req;
    }
    // One 8-byte read by `m`: the cache's view through cpu, memory's through direct.
    static uint64_t read8(pv::pvbusmaster_t& m, uint64_t address, uint32_t word = 0) {
        uint64_t v = 0;
        pv::TransactionAttributes a;
        a.attributeWord = word;
        pv::TransactionRecord t;
        t.aceOperation = ReadNoSnoop;
        t.data = reinterpret_cast<uint8_t*>(&v);
        t.sizeCode = 3;
        t.beatCount = 1;
        uint8_t s = 0;
        t.beatStatus = &s;
        EXPECT_TRUE(m.generator()->readRecord(&a, address, t).isOK());
        return v;
    }
    uint64_t cached(uint64_t address, uint32_t word) { return read8(cpu, address, word); }
    uint64_t memory(uint64_t address) { return read8(direct, address); }
    pv::Tx_Result carrier;
    void store(uint64_t address, uint64_t v) {
        pv::TransactionAttributes a;
        pv::TransactionRecord r;
        r.aceOperation = WriteNoSnoop;
        r.data = reinterpret_cast<uint8_t*>(&v);
        r.sizeCode = 3;
        r.beatCount = 1;
        uint8_t s = 0;
        r.beatStatus = &s;
        direct.generator()->writeRecord(&a, address, r);
    }
    std::unique_ptr<mfw::ComponentBase> component;
    PVCache::ZeroAndNonZeroCache* cache = nullptr;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("test:ram", nullptr, 0x100000, 3)};
    rig::Holder holder;
    pv::pvbusmaster_t cpu, direct;
};

TEST(PVCacheFarAtomic, InResetRefusedAndReported) {
    AtomicRig r;
    r.store(0x1000, 1);
    r.signal("reset_in", mfw::Signal::Set);
    // Through the port the page is refused by the routing in reset.
    pv::FarAtomicRequest req = r.add(0x1000, 4, rig::kWB);
    EXPECT_EQ(pv::getTransactionResult(req).value(), pv::Tx_Result::ABORT);
    // An atomic the port's router had already let in meets the entry's own refusal.
    uint8_t operand[16] = {5};
    pv::FarAtomicRequest late(far_atomic::atomic_add, false, true, operand, 4);
    pv::UserPayloadBase payload(sizeof late, &late, 2);
    pv::TransactionAttributes a;
    a.attributeWord = rig::kWB | pv::TransactionAttributes::NON_ADDRESS_ROUTED;
    a.setServiceKind(pv::ServiceFarAtomic);
    pv::TransactionRecord rec;
    rec.extension = &payload;
    rec.beatCount = 0;
    rec.sizeCode = -1;
    pv::ReadTransaction t(0x1000, &rec, &a);
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.cache->read(0, t).value(), pv::Tx_Result::ABORT);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string head = "Cache contents: Received a downstream request whilst cache is held in reset.\n"
                             "This implies that the upstream system is not in reset but we are.\n"
                             "The request from upstream was:-\n    ";
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    // The attributes as the cache takes them in: neither the service kind nor the routing mark.
    const std::string line = err.substr(err.rfind("    ") + 4);
    EXPECT_EQ(line.substr(line.find('-', line.find("pSD"))), "-u0x0-m0xffffffff-rawaC-rawaC-0x0000000000001000\n") << err;
    EXPECT_NE(pv::getTransactionResult(req).value(), pv::Tx_Result::OK);
    EXPECT_EQ(r.memory(0x1000), 1u);
    // The debug read behaviour is no way past the gate for an atomic, nor is the debug bit for a
    // plain read or write; a debug read proper passes.
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.cache->debugRead(0, t).value(), pv::Tx_Result::ABORT) << "a far atomic by debugRead";
    EXPECT_EQ(r.memory(0x1000), 1u);
    testing::internal::GetCapturedStderr();
    for (int entry = 0; entry < 3; ++entry) {
        testing::internal::CaptureStderr();
        pv::TransactionAttributes plain;
        plain.attributeWord = rig::kWB | (entry < 2 ? uint32_t(pv::TransactionAttributes::DEBUG) : 0u);
        uint8_t data[4] = {9}, status[1] = {0};
        pv::TransactionRecord q;
        q.aceOperation = entry == 1 ? ACE::WriteNoSnoop : ACE::ReadNoSnoop;
        q.data = data;
        q.sizeCode = 2;
        q.beatCount = 1;
        q.beatStatus = status;
        const pv::Tx_Result got = entry == 0   ? r.cache->read(0, pv::ReadTransaction(0x1000, &q, &plain))
                                  : entry == 1 ? r.cache->write(0, pv::WriteTransaction(0x1000, &q, &plain))
                                               : r.cache->debugRead(0, pv::ReadTransaction(0x1000, &q, &plain));
        EXPECT_EQ(got.value(), entry < 2 ? pv::Tx_Result::ABORT : pv::Tx_Result::OK) << entry;
        EXPECT_EQ(data[0], entry < 2 ? 9 : 1) << entry;
        // A plain read or write refused at the entry gives the same report.
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind(head, 0) == 0, entry < 2) << entry << "\n" << said;
    }
    EXPECT_EQ(r.memory(0x1000), 1u);
}

TEST(PVCacheFarAtomic, RefusalsRecordAbortAndTouchNothing) {
    struct Case {
        const char* what;
        uint8_t size;
        uint32_t word;
        bool ncdvClear;
    } cases[] = {
        {"a size no atomic has", 3, rig::kWB, false},
        {"a size above 16", 32, rig::kWB, false},
        {"non-cacheable memory, broadcastatomic_ncdv Clear", 4, 0x22, true},
        {"device memory, broadcastatomic_ncdv Clear", 4, 0x00, true},
    };
    for (const Case& c : cases) {
        AtomicRig r;
        // Non-cacheable accesses enter the cache only at broadcast level 3.
        r.signal("broadcastinner", mfw::Signal::Clear);
        r.signal("broadcastouter", mfw::Signal::Clear);
        if (c.ncdvClear) r.signal("broadcastatomic_ncdv", mfw::Signal::Clear);
        r.store(0x1000, 1);
        pv::FarAtomicRequest req = r.add(0x1000, c.size, c.word);
        EXPECT_TRUE(req.serviceFound) << c.what;
        EXPECT_EQ(pv::getTransactionResult(req).value(), pv::Tx_Result::ABORT) << c.what;
        EXPECT_EQ(r.memory(0x1000), 1u) << c.what;
        EXPECT_EQ(r.cache->engine().findEntry(0x1000), cache::kNoEntry) << c.what << ": no line allocated";
    }
}

// Outer device, inner write-back: the inner type is the one the cache looks up, and an atomic on
// the line it holds is applied there whatever broadcastatomic_ncdv says (one that goes below the
// cache is refused while that input is Clear, as RefusalsRecordAbortAndTouchNothing shows).
TEST(PVCacheFarAtomic, AnOuterDeviceAtomicOnTheCachesOwnLineIsApplied) {
    for (bool ncdvClear : {false, true}) {
        AtomicRig r;
        if (ncdvClear) r.signal("broadcastatomic_ncdv", mfw::Signal::Clear);
        r.store(0x1000, 1);
        uint64_t v = 2;
        pv::TransactionAttributes a;
        a.attributeWord = 0x0F;
        pv::TransactionRecord t;
        t.aceOperation = WriteNoSnoop;
        t.data = reinterpret_cast<uint8_t*>(&v);
        t.sizeCode = 3;
        t.beatCount = 1;
        uint8_t st = 0;
        t.beatStatus = &st;
        ASSERT_TRUE(r.cpu.generator()->writeRecord(&a, 0x1000, t).isOK());
        ASSERT_NE(r.cache->engine().findEntry(0x1000), cache::kNoEntry);
        pv::FarAtomicRequest req = r.add(0x1000, 8, 0x0F);
        EXPECT_EQ(pv::getTransactionResult(req).value(), pv::Tx_Result::OK) << ncdvClear;
        EXPECT_EQ(r.carrier.value(), pv::Tx_Result::OK) << ncdvClear << ": applied to the cache's line";
        EXPECT_EQ(r.cached(0x1000, 0x0F), 7u) << ncdvClear;
        EXPECT_EQ(r.memory(0x1000), 1u) << ncdvClear << ": the line stays dirty above memory";
    }
}

TEST(PVCacheFarAtomic, BytesInTwoLinesArePerformedBelowAfterBothLinesLeave) {
    AtomicRig r;
    r.store(0x1038, 1);
    r.store(0x1040, 0);
    // Both lines cached and dirty: 0x1038 holds 2 and 0x1040 holds 0x100 in the cache only.
    auto write = [&](uint64_t address, uint64_t v) {
        pv::TransactionAttributes a;
        a.attributeWord = rig::kWB;
        pv::TransactionRecord t;
        t.aceOperation = WriteNoSnoop;
        t.data = reinterpret_cast<uint8_t*>(&v);
        t.sizeCode = 3;
        t.beatCount = 1;
        uint8_t s = 0;
        t.beatStatus = &s;
        ASSERT_TRUE(r.cpu.generator()->writeRecord(&a, address, t).isOK());
    };
    write(0x1038, 2);
    write(0x1040, 0x100);
    ASSERT_NE(r.cache->engine().findEntry(0x1000), cache::kNoEntry);
    // Eight bytes from 0x103C: four in each line.
    TraceEvents slave(r.cache->debugObject()->componentTrace(), "ATOMIC_SLAVE_ACCESS");
    pv::FarAtomicRequest req = r.add(0x103C, 8, rig::kWB);
    EXPECT_EQ(pv::getTransactionResult(req).value(), pv::Tx_Result::OK);
    EXPECT_EQ(r.carrier.value(), pv::Tx_Result::WONTPREFETCH);
    EXPECT_EQ(slave.events.size(), 1u) << "one read and write below, on memory alone";
    EXPECT_EQ(r.memory(0x1038), 2u | (uint64_t(5) << 32)) << "the written-back 2, and 5 added above it";
    EXPECT_EQ(r.memory(0x1040), 0x100u) << "the written-back value of the second line";
    EXPECT_EQ(r.cache->engine().findEntry(0x1000), cache::kNoEntry);
    EXPECT_EQ(r.cache->engine().findEntry(0x1040), cache::kNoEntry);
}

// Where the line lives decides who performs the atomic and what the carrying read answers: the
// cache's own write-back line (OK), its write-through line and, by a read and a write below,
// memory (5, ATOMIC_SLAVE_ACCESS), or, for memory it does not cache, the cache itself by a read
// and a write below (5, ATOMIC_SLAVE_ACCESS).
TEST(PVCacheFarAtomic, PerformedWhereTheLineLives) {
    struct Case {
        const char* what;
        mfw::Params p;
        uint32_t word;
        bool lineFirst;
        uint32_t carrier;
        uint64_t memoryAfter;
        int slaveAccesses;
        bool ncdvDriven = true; // else broadcastatomic_ncdv keeps its state after construction, Set
        bool broadcastInputs = false; // broadcastinner and broadcastouter: shareable accesses stop here unless set
    } cases[] = {
        {"a write-back line hit", {}, rig::kWB, true, pv::Tx_Result::OK, 7, 0},
        {"a write-through line hit", {{"supports_wt", "true"}}, 0xEE, true, pv::Tx_Result::WONTPREFETCH, 12, 1},
        {"an inner-shareable write-through line hit", {{"supports_wt", "true"}}, 0x1EE, true,
         pv::Tx_Result::WONTPREFETCH, 12, 1},
        {"non-cacheable memory", {}, 0x22, false, pv::Tx_Result::WONTPREFETCH, 12, 1},
        {"non-cacheable memory, broadcastatomic_ncdv never driven", {}, 0x22, false, pv::Tx_Result::WONTPREFETCH, 12, 1,
         false},
        // A shareable atomic to memory the cache does not cache: performed here when its domain
        // ends at this cache, handed on (and performed by the RAM) when it reaches below.
        {"inner-shareable non-cacheable memory, domain ending here", {}, 0x122, false, pv::Tx_Result::WONTPREFETCH,
         12, 1},
        {"inner-shareable non-cacheable memory, domain reaching below", {}, 0x122, false, pv::Tx_Result::WONTPREFETCH,
         12, 0, true, true},
    };
    for (const Case& c : cases) {
        AtomicRig r(c.p);
        const mfw::Signal::State inputs = c.broadcastInputs ? mfw::Signal::Set : mfw::Signal::Clear;
        r.signal("broadcastinner", inputs);
        r.signal("broadcastouter", inputs);
        if (c.ncdvDriven) r.signal("broadcastatomic_ncdv", mfw::Signal::Set);
        r.store(0x2000, 7);
        if (c.lineFirst) {
            EXPECT_EQ(r.cached(0x2000, c.word), 7u) << c.what;
            ASSERT_NE(r.cache->engine().findEntry(0x2000), cache::kNoEntry) << c.what;
        }
        TraceEvents slave(r.cache->debugObject()->componentTrace(), "ATOMIC_SLAVE_ACCESS");
        ASSERT_NE(slave.ec, nullptr);
        pv::FarAtomicRequest req = r.add(0x2000, 4, c.word);
        EXPECT_EQ(r.carrier.value(), c.carrier) << c.what;
        EXPECT_TRUE(req.serviceFound) << c.what;
        EXPECT_EQ(pv::getTransactionResult(req).value(), pv::Tx_Result::OK) << c.what;
        uint32_t prior = 0;
        std::memcpy(&prior, req.priorValue, 4);
        EXPECT_TRUE(req.priorValueValid) << c.what;
        EXPECT_EQ(prior, 7u) << c.what;
        EXPECT_EQ(r.memory(0x2000), c.memoryAfter) << c.what;
        EXPECT_EQ(r.cached(0x2000, c.word), 12u) << c.what << ": applied once";
        ASSERT_EQ(int(slave.events.size()), c.slaveAccesses) << c.what;
        for (const TraceEvents::Event& e : slave.events) {
            EXPECT_EQ(e.v.at("PADDR"), 0x2000u) << c.what;
            EXPECT_EQ(e.v.at("ACCESS_RESULT"), 0u) << c.what << ": SUCCESS";
        }
    }
}

// An atomic on a clean write-through line changes the line, which stays clean, and is performed
// below as well: memory is read and written as the cache performs any atomic there, and the
// request's prior value is memory's.
TEST(PVCacheFarAtomic, AWriteThroughLineAndMemoryBothPerformIt) {
    struct Case {
        const char* what;
        uint32_t word;
        ace_operation_t fill;
    } cases[] = {
        {"non-shareable", 0xEE, ReadNoSnoop},
        {"inner-shareable", 0x1EE, ReadShared},
    };
    for (const Case& c : cases) {
        rig::Rig r(mfw::Params{{"supports_wt", "true"}});
        uint8_t d[8] = {7};
        ASSERT_TRUE(r.access(false, WriteNoSnoop, 0, 0x2000, d, 8).isOK()) << c.what;
        ASSERT_TRUE(r.access(true, c.fill, c.word, 0x2000, d, 8).isOK()) << c.what;
        const uint32_t e = r.entryOf(0x2000);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        r.memory.log.clear();
        TraceEvents slave(r.cache->debugObject()->componentTrace(), "ATOMIC_SLAVE_ACCESS");
        TraceEvents entry(r.cache->debugObject()->componentTrace(), "entry_after_far_atomic");
        uint8_t operand[16] = {5};
        pv::FarAtomicRequest req(far_atomic::atomic_add, false, true, operand, 4);
        EXPECT_EQ(rig::sendFarAtomic(*r.masters[0], req, c.word, 0x2000).value(), pv::Tx_Result::WONTPREFETCH)
            << c.what;
        EXPECT_EQ(pv::getTransactionResult(req).value(), pv::Tx_Result::OK) << c.what;
        uint32_t prior = 0;
        std::memcpy(&prior, req.priorValue, 4);
        EXPECT_EQ(prior, 7u) << c.what;
        ASSERT_GE(r.memory.log.size(), 2u) << c.what;
        EXPECT_EQ(std::vector<std::string>(r.memory.log.end() - 2, r.memory.log.end()),
                  (std::vector<std::string>{"R Default 8192 4", "W Default 8192 4"}))
            << c.what;
        EXPECT_EQ(r.memory.bytes[0x2000], 12u) << c.what;
        EXPECT_EQ(r.cache->engine().ram().dataOf(e)[0], 12u) << c.what;
        EXPECT_FALSE(r.cache->engine().ram().tagOf(e) & cache::tag::Dirty) << c.what;
        EXPECT_EQ(entry.events.size(), 1u) << c.what;
        ASSERT_EQ(slave.events.size(), 1u) << c.what;
        EXPECT_EQ(slave.events[0].v.at("ACCESS_RESULT"), 0u) << c.what << ": SUCCESS";
    }
}

// With imprecise_abort_on_wa a write or an atomic whose line cannot be filled is dropped: OK,
// "IMPRECISE_ABORT", the atomic's own record ABORT, and no other report.
TEST(PVCacheFarAtomic, ADroppedAllocationIsReportedOnlyAsAnImpreciseAbort) {
    for (bool atomic : {true, false}) {
        rig::Rig r(mfw::Params{{"imprecise_abort_on_wa", "true"}});
        r.memory.failReads = true;
        TraceEvents imprecise(r.cache->debugObject()->componentTrace(), "IMPRECISE_ABORT");
        uint8_t operand[16] = {5};
        pv::FarAtomicRequest req(far_atomic::atomic_add, false, true, operand, 4);
        uint8_t d[8] = {1};
        testing::internal::CaptureStderr();
        const pv::Tx_Result res = atomic ? rig::sendFarAtomic(*r.masters[0], req, rig::kWB, 0x2000)
                                         : r.access(false, WriteNoSnoop, rig::kWB, 0x2000, d, 8);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << atomic;
        EXPECT_EQ(res.value(), pv::Tx_Result::OK) << atomic;
        EXPECT_EQ(imprecise.events.size(), 1u) << atomic;
        if (atomic) { EXPECT_EQ(pv::getTransactionResult(req).value(), pv::Tx_Result::ABORT); }
        EXPECT_EQ(r.entryOf(0x2000), cache::kNoEntry) << atomic;
    }
}

// An atomic performed on a held line changes the line even when the value it leaves is the one
// that was there: an add of 0 makes a clean line dirty, and a clean writes the line below.
TEST(PVCacheFarAtomic, AnAtomicThatLeavesTheValueStillChangesTheLine) {
    AtomicRig r;
    r.signal("broadcastinner", mfw::Signal::Clear);
    r.signal("broadcastouter", mfw::Signal::Clear);
    r.store(0x2000, 7);
    EXPECT_EQ(r.cached(0x2000, rig::kWB), 7u);
    cache::GCache& g = r.cache->engine();
    const uint32_t e = g.findEntry(0x2000);
    ASSERT_NE(e, cache::kNoEntry);
    ASSERT_FALSE(g.ram().tagOf(e) & cache::tag::Dirty);
    pv::FarAtomicRequest req = r.add(0x2000, 4, rig::kWB, nullptr, 0);
    EXPECT_TRUE(r.carrier.isOK());
    EXPECT_TRUE(req.serviceFound);
    EXPECT_EQ(r.cached(0x2000, rig::kWB), 7u);
    EXPECT_TRUE(g.ram().tagOf(e) & cache::tag::Dirty);
}

// A far atomic takes a line held shared here as a coherent write takes it: the holder above is
// snooped with CleanInvalid and the line claimed below, and when the holder's dirty copy merged
// into the line changed it meanwhile, both are done again on the changed line.
TEST(PVCacheFarAtomic, ASharedLineIsTakenAsAWriteTakesIt) {
    auto traffic = [](bool atomic) {
        rig::Rig r(mfw::Params{}, "PVCache", 2);
        uint8_t d[8] = {};
        EXPECT_TRUE(r.access(true, ReadShared, rig::kWBIsh, 0x4000, d, 8).isOK());
        EXPECT_EQ(r.cache->engine().ram().tagOf(r.entryOf(0x4000)) & (cache::tag::Valid | cache::tag::Unique),
                  cache::tag::Valid);
        r.memory.log.clear();
        r.holders[1]->snoops.clear();
        r.holders[1]->answer = RespDataTransfer | RespPassDirty;
        r.holders[1]->answerOnce = true;
        if (atomic) {
            uint8_t operand[16] = {5};
            pv::FarAtomicRequest req(far_atomic::atomic_add, false, true, operand, 4);
            EXPECT_TRUE(rig::sendFarAtomic(*r.masters[0], req, rig::kWBIsh, 0x4000).isOK());
            EXPECT_EQ(pv::getTransactionResult(req).value(), pv::Tx_Result::OK);
        } else {
            EXPECT_TRUE(r.access(false, WriteUnique, rig::kWBIsh, 0x4000, d, 8).isOK());
        }
        EXPECT_EQ(r.cache->engine().ram().tagOf(r.entryOf(0x4000)) & 7, cache::tag::Valid | cache::tag::Unique | cache::tag::Dirty);
        std::string out;
        for (const std::string& s : r.holders[1]->snoops) out += s + "; ";
        for (const std::string& s : r.memory.log) out += s + "; ";
        return out;
    };
    EXPECT_EQ(traffic(false), "CleanInvalid; CleanInvalid; R CleanUnique 16384 64; R CleanUnique 16384 64; ");
    EXPECT_EQ(traffic(true), traffic(false));
}

// A far atomic from the reserving master ends its reservation by the atomic's own rule, even
// where that master's plain stores leave it.
TEST(PVCacheFarAtomic, AnAtomicFromTheReservingMasterGoesByItsOwnRule) {
    AtomicRig r(mfw::Params{{"exclusive_monitor_clear_on_store_from_same_master", "false"}});
    r.signal("broadcastinner", mfw::Signal::Clear);
    r.signal("broadcastouter", mfw::Signal::Clear);
    r.signal("broadcastatomic_ncdv", mfw::Signal::Set);
    const cache::GCache& g = r.cache->engine();
    EXPECT_EQ(r.cached(0x2000, rig::kWB | (1u << 17)), 0u); // the exclusive read reserves the line
    ASSERT_EQ(g.reservationCounts.set, 1u);
    pv::FarAtomicRequest req = r.add(0x2000, 4, rig::kWB);
    EXPECT_EQ(pv::getTransactionResult(req).value(), pv::Tx_Result::OK);
    EXPECT_EQ(g.reservationCounts.cleared, 1u) << "the atomic ended it";
}

// The metadata operation a far atomic carries acts on the tags of the line it is applied to:
// it completes the atomic and the line is dirty for it, or it refuses the atomic, which then
// changes nothing.
TEST(PVCacheFarAtomic, ItsMetadataOperationActsOnTheLine) {
    struct Refuse : pv::MetaData::MetaDataOpInterface {
        bool acceptsRegion(const pv::MetaData::MetaDataRegion&) override { return true; }
        uint8_t checkAccess(const pv::MetaData::MetaDataOpContext&) override { return 1; }
        pv::Tx_Result applyToRegion(const pv::MetaData::MetaDataRegion&, uint64_t, uint64_t, pv::Tx_Result s) override {
            return s;
        }
        pv::Tx_Result applyToAccess(const pv::MetaData::MetaDataOpContext&, pv::Tx_Result s) override { return s; }
    };
    for (bool refused : {false, true}) {
        AtomicRig r;
        r.store(0x2000, 7);
        ASSERT_EQ(r.cached(0x2000, rig::kWB), 7u);
        const uint32_t e = r.cache->engine().findEntry(0x2000);
        ASSERT_NE(e, cache::kNoEntry);
        const uint8_t tags[1] = {0x20};
        pv::MetaData::SetMetaDataOp set(tags);
        Refuse refuse;
        pv::MetaData::MetaDataOpInterface* op = refused ? static_cast<pv::MetaData::MetaDataOpInterface*>(&refuse) : &set;
        pv::FarAtomicRequest req = r.add(0x2010, 4, rig::kWB, op);
        EXPECT_EQ(pv::getTransactionResult(req).value(), refused ? pv::Tx_Result::ABORT : pv::Tx_Result::OK);
        const uint64_t t = r.cache->engine().ram().tagOf(e);
        const uint8_t granule = r.cache->engine().ram().statusOf(e)[1];
        if (refused) {
            EXPECT_EQ(r.carrier.value(), pv::Tx_Result::ABORT);
            EXPECT_FALSE(t & cache::tag::Dirty);
            EXPECT_EQ(r.cached(0x2010, rig::kWB), 0u) << "the refused atomic changed the line";
        } else {
            EXPECT_EQ(r.carrier.value(), pv::Tx_Result::OK);
            EXPECT_EQ(set.status, pv::MetaData::SUCCESS) << "the atomic's metadata operation never ran";
            EXPECT_EQ(granule & 0x60, 0x60) << "the line's tag for the atomic's granule";
            EXPECT_EQ(r.cache->engine().ram().statusOf(e)[0], 0) << "only the granule the atomic covers";
            EXPECT_TRUE(t & cache::tag::Dirty);
            EXPECT_EQ(r.cached(0x2010, rig::kWB), 5u);
        }
    }
}

// A far atomic on a non-shareable line takes the hit or miss latency and reports it in its hit
// or miss trace; a shareable one served by a line here fires neither.
TEST(PVCacheFarAtomic, HitAndMissTraces) {
    using K = pv::CacheLatencyPort::LatencyKind;
    struct Case {
        const char* what;
        uint32_t word;
        bool lineFirst;
        const char* fired; // nullptr: neither
        uint64_t latency;
    } cases[] = {
        {"non-shareable hit", rig::kWB, true, "CACHE_WRITE_HIT", 10},
        {"non-shareable miss", rig::kWB, false, "CACHE_WRITE_MISS", 100},
        {"shareable hit", rig::kWBIsh, true, nullptr, 0},
        {"shareable miss, allocated", rig::kWBIsh, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        AtomicRig r;
        r.signal("broadcastinner", mfw::Signal::Set);
        r.signal("broadcastouter", mfw::Signal::Set);
        r.signal("broadcastatomic_ncdv", mfw::Signal::Set);
        auto& latency = dynamic_cast<pv::CacheLatencyPort&>(r.component->findPort("ta_latency"));
        latency.setLatency(K::HitLatency, 10);
        latency.setLatency(K::MissLatency, 100);
        r.store(0x2000, 7);
        if (c.lineFirst) { ASSERT_EQ(r.cached(0x2000, c.word), 7u) << c.what; }
        mfw::ComponentTrace& trace = r.cache->debugObject()->componentTrace();
        TraceEvents hit(trace, "CACHE_WRITE_HIT"), miss(trace, "CACHE_WRITE_MISS");
        pv::FarAtomicRequest req = r.add(0x2000, 4, c.word);
        EXPECT_EQ(pv::getTransactionResult(req).value(), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(r.cached(0x2000, c.word), 12u) << c.what;
        if (!c.fired) {
            EXPECT_EQ(hit.events.size() + miss.events.size(), 0u) << c.what;
            continue;
        }
        const TraceEvents& seen = c.fired[12] == 'H' ? hit : miss;
        EXPECT_EQ(hit.events.size() + miss.events.size(), 1u) << c.what;
        ASSERT_EQ(seen.events.size(), 1u) << c.what;
        EXPECT_EQ(seen.events[0].v.at("LATENCY"), c.latency) << c.what;
        EXPECT_EQ(seen.events[0].v.at("IS_SHARED"), 0u) << c.what;
    }
}

// The entry trace of an atomic applied to a held line names the line and the access's own first
// byte, and carries the line's bytes the access covers.
TEST(PVCacheFarAtomic, EntryTraceNamesTheAccess) {
    AtomicRig r;
    r.signal("broadcastatomic_ncdv", mfw::Signal::Set);
    r.store(0x2000, 0x0000000700000003ull);
    ASSERT_EQ(r.cached(0x2000, rig::kWB), 0x0000000700000003ull);
    TraceEvents entry(r.cache->debugObject()->componentTrace(), "entry_after_far_atomic");
    ASSERT_NE(entry.ec, nullptr);
    pv::FarAtomicRequest req = r.add(0x2004, 4, rig::kWB);
    EXPECT_TRUE(req.priorValueValid);
    EXPECT_EQ(r.carrier.value(), pv::Tx_Result::OK);
    ASSERT_EQ(entry.events.size(), 1u);
    EXPECT_EQ(entry.events[0].v.at("entry_begin_address"), 0x2000u);
    EXPECT_EQ(entry.events[0].v.at("trans_begin_address"), 0x2004u);
    EXPECT_EQ(entry.events[0].data, (std::vector<uint8_t>{12, 0, 0, 0}));
}

// The same RAM as a plain memory before the cache without storage: a write-form Evict the cache
// passes on leaves its bytes alone.
TEST(PVCachePlainMemory, AnEvictPassedOnWritesNothing) {
    AtomicRig r(mfw::Params{{"number_of_sets", "0"}});
    for (const char* s : {"broadcastinner", "broadcastouter", "broadcastcachemaint"}) r.signal(s, mfw::Signal::Set);
    r.store(0x2000, 0x1111);
    uint64_t bytes = 0xABABABABABABABABull;
    pv::TransactionAttributes a;
    a.attributeWord = rig::kWBIsh;
    pv::TransactionRecord t;
    t.aceOperation = Evict;
    t.data = reinterpret_cast<uint8_t*>(&bytes);
    t.sizeCode = 3;
    t.beatCount = 1;
    uint8_t s = 0;
    t.beatStatus = &s;
    EXPECT_TRUE(r.cpu.generator()->writeRecord(&a, 0x2000, t).isOK());
    EXPECT_EQ(r.memory(0x2000), 0x1111u);
}

} // namespace
