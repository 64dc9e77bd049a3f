// The cache of size zero as the point of coherence of two modelled caches above it: reads
// answered by a dirty holder, maintenance that writes passed dirty data back first, the merged
// unique write, zero-beat accesses and make operations that answer what the memory answered.
#include "cache_rig.h"
#include "trace_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "pv/far_atomic.h"

#include "../../tests/answering_hook.h"

namespace {

using rig::Rig;
using namespace ACE;

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += s + "; ";
    return out;
}

struct Result {
    pv::Tx_Result result = pv::Tx_Result::OK;
    uint8_t flags = 0;
};

Result send(pv::pvbusmaster_t& m, bool isRead, ace_operation_t op, uint32_t word, uint64_t address, uint8_t* data,
            uint32_t bytes) {
    pv::TransactionAttributes a;
    a.attributeWord = word;
    pv::TransactionRecord r;
    r.aceOperation = op;
    r.data = data;
    r.sizeCode = 3;
    r.beatCount = bytes / 8;
    uint8_t status[64];
    r.beatStatus = status;
    pv::RandomContextTransactionGenerator* g = m.generator();
    Result out;
    out.result = isRead ? g->readRecord(&a, address, r) : g->writeRecord(&a, address, r);
    out.flags = r.responseFlags;
    return out;
}

// A zero-size cache over the recording memory: a plain master on upstream port 0, and two
// modelled caches, each with a master of its own, on ports 1 and 2.
struct Chain {
    explicit Chain(mfw::Params zero = {}) : below((zero.emplace("number_of_sets", "0"), zero)) {
        for (int i = 0; i < 2; ++i) {
            const std::string name = i ? "top:l1b" : "top:l1a";
            mfw::Params p{{"reentrancy_support", "off"}, {"cache_line_length_in_bytes", "64"}, {"number_of_sets", "8"}};
            l1[i].reset(rig::build("PVCache", p, nullptr, name.c_str()));
            control[i].message.bindFunction([](const std::string&, int) {});
            control[i].connectTo(l1[i]->findPort("$control"));
            holder[i] = std::make_unique<rig::Holder>();
            cpu[i] = std::make_unique<pv::pvbusmaster_t>();
            cpu[i]->initialiseWithoutLogger(0, "cpu", nullptr, holder[i].get());
            cpu[i]->connectTo(l1[i]->findPort("upstream[0]"));
            l1[i]->findPort("downstream[0]").connectTo(below.component->findPort("upstream[" + std::to_string(i + 1) + "]"));
            control[i].configure({});
            control[i].init();
            control[i].reset(0);
        }
        below.cache->recomputeSnoopTargets();
    }
    // A line the first cache holds dirty, bytes 0x10 + offset.
    void dirtyAbove(uint64_t address) {
        uint8_t line[64];
        for (int b = 0; b < 64; ++b) line[b] = uint8_t(0x10 + b);
        ASSERT_TRUE(send(*cpu[0], false, WriteUnique, rig::kWBIsh, address, line, 64).result.isOK());
        below.memory.log.clear();
        below.memory.words.clear();
    }
    Rig below;
    std::unique_ptr<mfw::ComponentBase> l1[2];
    mfw::MFWControlProtocol control[2];
    std::unique_ptr<rig::Holder> holder[2];
    std::unique_ptr<pv::pvbusmaster_t> cpu[2];
};

TEST(PVCacheZeroSize, ReadSharedIsAnsweredByTheDirtyHolder) {
    Chain c;
    ASSERT_TRUE(c.below.cache->isZeroSize());
    c.dirtyAbove(0x8000);
    uint8_t got[64] = {};
    Result r = send(*c.below.masters[0], true, ReadShared, rig::kWBIsh, 0x8000, got, 64);
    EXPECT_TRUE(r.result.isOK());
    EXPECT_TRUE(r.flags & RespDataTransfer); // the holder keeps its dirty line: no PassDirty
    EXPECT_EQ(got[0], 0x10);
    EXPECT_EQ(got[63], 0x4F);
    EXPECT_EQ(joined(c.below.memory.log), "") << "nothing goes below";
    // Device memory is not snooped: it goes below.
    send(*c.below.masters[0], true, ReadShared, (rig::kWBIsh & ~0xFFu) | 0x11, 0x8000, got, 64);
    EXPECT_EQ(joined(c.below.memory.log), "R ReadShared 32768 64; ");
}

TEST(PVCacheZeroSize, CleanSharedWritesThePassedLineBackFirst) {
    struct Case {
        const char* policy;
        ace_operation_t op;
        const char* below;
        uint32_t types;
    } cases[] = {
        {"0", CleanShared, "W WriteClean 32768 64; R CleanShared 32768 64; ", 0x66},
        {"2", CleanShared, "W WriteClean 32768 64; R CleanShared 32768 64; ", 0xFF},
        {"0", CleanInvalid, "W WriteBack 32768 64; R CleanInvalid 32768 64; ", 0x66},
    };
    for (const Case& k : cases) {
        Chain c(mfw::Params{{"cmo_eviction_attributes_policy", k.policy}});
        c.dirtyAbove(0x8000);
        Result r = send(*c.below.masters[0], true, k.op, rig::kWBIsh, 0x8000, nullptr, 64);
        EXPECT_TRUE(r.result.isOK()) << k.policy;
        EXPECT_EQ(joined(c.below.memory.log), k.below) << k.policy;
        ASSERT_FALSE(c.below.memory.words.empty());
        EXPECT_EQ(c.below.memory.words[0] & 0xFF, k.types) << k.policy;
        EXPECT_EQ(c.below.memory.bytes[0x8000], 0x10);
    }
}

// A write-back that throws below leaves no phantom entry behind: with a single one, the next
// access that needs it still gets it.
TEST(PVCacheZeroSize, APhantomEntryComesBackWhenTheWriteBackThrows) {
    struct Case {
        ace_operation_t op;
        const char* writeBack;
    } cases[] = {{CleanShared, "WriteClean"}, {CleanInvalid, "WriteBack"}, {WriteUnique, "WriteBack"}};
    for (const Case& k : cases) {
        const ace_operation_t op = k.op;
        SCOPED_TRACE(operationName(op));
        Chain c(mfw::Params{{"number_of_phantom_entries", "1"}});
        c.dirtyAbove(0x8000);
        std::string thrownAt;
        c.below.memory.firstBeat = [&](const pv::TransactionRecord& r) {
            thrownAt = operationName(r.aceOperation);
            throw std::runtime_error("slave failed");
        };
        uint8_t line[64] = {};
        const bool write = op == WriteUnique;
        EXPECT_THROW(send(*c.below.masters[0], !write, op, rig::kWBIsh, 0x8000, write ? line : nullptr, 64),
                     std::runtime_error);
        EXPECT_EQ(thrownAt, k.writeBack) << "the passed line's write-back was on its way";
        const auto& ram = c.below.cache->engine().ram();
        EXPECT_EQ(ram.phantomUsedEnd, ram.phantomStart);
        c.below.memory.firstBeat = nullptr;
        c.dirtyAbove(0x9000);
        EXPECT_TRUE(send(*c.below.masters[0], true, CleanShared, rig::kWBIsh, 0x9000, nullptr, 64).result.isOK());
        EXPECT_EQ(joined(c.below.memory.log), "W WriteClean 36864 64; R CleanShared 36864 64; ");
    }
}

TEST(PVCacheZeroSize, UniqueWriteMergesIntoOneLineWrite) {
    // The cache of size zero, and one with lines that the write goes around (normal memory not
    // allocated on writes), below the master holding the line dirty.
    struct Case {
        const char* sets;
        uint32_t word;
    } cases[] = {{"0", rig::kWBIsh}, {"8", 0x44u | (1u << 8)}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("sets ") + k.sets);
        // Kept inside the domain (inner broadcast off) on an I/O-coherent cache: one write below.
        Chain c(mfw::Params{{"is_iocoherent", "true"}, {"number_of_sets", k.sets}});
        c.below.signal("broadcastinner", mfw::Signal::Clear);
        c.dirtyAbove(0x8000);
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        Result r = send(*c.below.masters[0], false, WriteUnique, k.word, 0x8008, data, 8);
        EXPECT_TRUE(r.result.isOK());
        EXPECT_EQ(joined(c.below.memory.log), "W PseudoWriteOnce 32768 64; ");
        EXPECT_EQ(c.below.memory.bytes[0x8000], 0x10);
        EXPECT_EQ(c.below.memory.bytes[0x8008], 1);
        EXPECT_EQ(c.below.memory.bytes[0x8010], 0x20);
        // Not kept: the old line goes back, then the write itself.
        Chain d(mfw::Params{{"number_of_sets", k.sets}});
        d.dirtyAbove(0x8000);
        send(*d.below.masters[0], false, WriteUnique, k.word, 0x8008, data, 8);
        EXPECT_EQ(joined(d.below.memory.log), "W WriteBack 32768 64; W WriteUnique 32776 8; ");
        EXPECT_EQ(d.below.memory.bytes[0x8008], 1);
        EXPECT_EQ(d.below.memory.bytes[0x8000], 0x10);
    }
}

TEST(PVCacheZeroSize, ZeroBeatsGiveWontPrefetch) {
    Chain c;
    for (ace_operation_t op : {ReadOnce, ReadShared, ReadNoSnoop}) {
        uint8_t d[8];
        EXPECT_EQ(send(*c.below.masters[0], true, op, rig::kWBIsh, 0x8000, d, 0).result.value(),
                  pv::Tx_Result::WONTPREFETCH)
            << operationName(op);
    }
    for (ace_operation_t op : {WriteUnique, WriteNoSnoop}) {
        uint8_t d[8];
        EXPECT_EQ(send(*c.below.masters[0], false, op, rig::kWBIsh, 0x8000, d, 0).result.value(),
                  pv::Tx_Result::WONTPREFETCH)
            << operationName(op);
    }
    EXPECT_EQ(c.holder[0]->snoops.size() + c.holder[1]->snoops.size(), 0u);
    EXPECT_EQ(c.below.preload(0x8000, rig::kWBIsh, false).value(), pv::Tx_Result::WONTPREFETCH);
    EXPECT_EQ(joined(c.below.memory.log), "");
}

TEST(PVCacheZeroSize, MakeOperationsAnswerWhatTheMemoryAnswered) {
    struct Case {
        ace_operation_t op;
        uint32_t word;
    } cases[] = {{MakeInvalid, rig::kWBIsh}, {MakeUnique, rig::kWBIsh}, {MakeInvalid, rig::kWB}};
    for (const Case& k : cases) {
        Chain c;
        c.below.memory.failOperation = k.op;
        Result r = send(*c.below.masters[0], true, k.op, k.word, 0x8000, nullptr, 64);
        EXPECT_EQ(r.result.value(), pv::Tx_Result::ABORT) << operationName(k.op) << " " << k.word;
        c.below.memory.failOperation = NoOperation;
        EXPECT_TRUE(send(*c.below.masters[0], true, k.op, k.word, 0x8000, nullptr, 64).result.isOK());
    }
}

} // namespace

namespace {

pv::Tx_Result debugAccess(pv::pvbusmaster_t& m, bool isRead, uint32_t word, uint64_t address, uint8_t* data,
                          uint32_t bytes, uint8_t* response = nullptr,
                          pv::MetaData::MetaDataOpInterface* hook = nullptr) {
    pv::TransactionAttributes a;
    a.attributeWord = word | (1u << 18); // debug
    pv::TransactionRecord r;
    r.data = data;
    r.metadataOp = hook;
    r.sizeCode = 3;
    r.beatCount = bytes / 8;
    uint8_t status[64];
    r.beatStatus = status;
    pv::RandomContextTransactionGenerator* g = m.generator();
    const pv::Tx_Result result = isRead ? g->readRecord(&a, address, r) : g->writeRecord(&a, address, r);
    if (response) *response = r.responseFlags;
    return result;
}

// A non-shareable debug snoop of the 8 bytes at 0x8008, as a component below sends one.
SnoopRequest debugSnoopFromBelow(ace_operation_t op, uint8_t* data) {
    SnoopRequest q;
    q.operation = op;
    q.domain = NonShareable;
    q.first = 0x8008;
    q.last = 0x800F;
    q.data = data;
    return q;
}

// A shareable read asks the other holders first; the time taken to ask each one it asked
// ("snoop_issue_latency") is the read's, whether a holder answered it or memory did.
TEST(PVCacheZeroSize, AReadThatAsksTheHoldersTakesTheirTime) {
    const struct {
        uint8_t first;
        uint64_t latency;
    } cases[] = {{0, 10}, {RespIsShared, 10}, {RespDataTransfer | RespIsShared, 5}};
    for (const auto& c : cases) {
        Rig rig(mfw::Params{{"number_of_sets", "0"}, {"snoop_issue_latency", "5"}}, "PVCache", 3);
        rig.holders[1]->answer = c.first;
        uint8_t data[8];
        EXPECT_TRUE(rig.access(true, ReadShared, rig::kWBIsh, 0x8008, data, 8).isOK()) << int(c.first);
        EXPECT_EQ(rig.lastLatency, c.latency) << int(c.first);
    }
}

TEST(PVCacheZeroSize, DebugWritesReachMemoryAndZeroBeatsAreDeclined) {
    Chain c;
    uint8_t put[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_TRUE(debugAccess(*c.below.masters[0], false, rig::kWBIsh, 0x8008, put, 8).isOK());
    EXPECT_EQ(c.below.memory.bytes[0x8008], 9);
    uint8_t got[8] = {};
    EXPECT_TRUE(debugAccess(*c.below.masters[0], true, rig::kWBIsh, 0x8008, got, 8).isOK());
    EXPECT_EQ(got[0], 9);
    EXPECT_EQ(debugAccess(*c.below.masters[0], true, rig::kWBIsh, 0x8008, got, 0).value(), pv::Tx_Result::WONTPREFETCH);
    EXPECT_EQ(debugAccess(*c.below.masters[0], false, rig::kWBIsh, 0x8008, put, 0).value(), pv::Tx_Result::WONTPREFETCH);
}

TEST(PVCacheZeroSize, DebugAccessesSeeTheDirtyHolderAbove) {
    Chain c;
    c.dirtyAbove(0x8000);
    uint8_t got[8] = {};
    EXPECT_TRUE(debugAccess(*c.below.masters[0], true, rig::kWBIsh, 0x8008, got, 8).isOK());
    EXPECT_EQ(got[0], 0x18) << "the holder's dirty copy, not memory's";
    EXPECT_EQ(got[7], 0x1F);
    EXPECT_EQ(joined(c.below.memory.log), "") << "nothing goes below";
    // A debug write reaches the holder's copy and memory both.
    uint8_t put[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_TRUE(debugAccess(*c.below.masters[0], false, rig::kWBIsh, 0x8008, put, 8).isOK());
    EXPECT_EQ(c.below.memory.bytes[0x8008], 7);
    std::memset(got, 0, sizeof got);
    EXPECT_TRUE(debugAccess(*c.cpu[0], true, rig::kWBIsh, 0x8008, got, 8).isOK());
    EXPECT_EQ(got[0], 7) << "the holder's line took the write";
    EXPECT_EQ(got[7], 7);
}

// A ReadUnique that a clean copy above answers still claims the line below with a CleanUnique;
// the claim's failure is the read's result, reported as an imprecise abort, and the data the
// copy gave is still the read's.
TEST(PVCacheZeroSize, AReadUniqueAnsweredByACleanCopyReturnsItsClaimsResult) {
    for (bool claimFails : {false, true}) {
        Chain c;
        uint8_t line[64];
        for (int b = 0; b < 64; ++b) line[b] = uint8_t(0x40 + b);
        ASSERT_TRUE(send(*c.below.masters[0], false, WriteNoSnoop, rig::kWB, 0x9000, line, 64).result.isOK());
        uint8_t d[64] = {};
        ASSERT_TRUE(send(*c.cpu[0], true, ReadShared, rig::kWBIsh, 0x9000, d, 64).result.isOK());
        c.below.memory.log.clear();
        if (claimFails) c.below.memory.failOperation = CleanUnique;
        TraceEvents imprecise(c.below.cache->debugObject()->componentTrace(), "IMPRECISE_ABORT");
        std::memset(d, 0, sizeof d);
        Result r = send(*c.below.masters[0], true, ReadUnique, rig::kWBIsh, 0x9000, d, 64);
        EXPECT_EQ(joined(c.below.memory.log), "R CleanUnique 36864 64; ") << claimFails;
        EXPECT_EQ(r.result.value(), claimFails ? pv::Tx_Result::ABORT : pv::Tx_Result::OK) << claimFails;
        EXPECT_EQ(imprecise.events.size(), claimFails ? 1u : 0u) << claimFails;
        EXPECT_EQ(d[0], 0x40) << claimFails;
        EXPECT_EQ(d[63], 0x7F) << claimFails;
    }
}

// A far atomic add of 5 to a shareable line the first cache above holds dirty: the snoop passes
// the line down, and memory must have it before (or with) the atomic. Where the atomic's domain
// ends at this cache it is applied to the passed line, which goes below as one write (the carrying
// read answers that write's result); where it reaches below, the line is written back and the
// atomic handed on (5). A failed write is an imprecise abort.
TEST(PVCacheZeroSize, AFarAtomicOnALinePassedDirtyGoesBelowWithIt) {
    struct Case {
        const char* what;
        bool endsHere, failWrites;
        const char* log;
        uint32_t carrier;
        size_t imprecise;
    } cases[] = {
        {"the domain ends here", true, false, "W WriteNoSnoop 32768 64; ", pv::Tx_Result::OK, 0},
        {"the domain ends here, the write fails", true, true, "W WriteNoSnoop 32768 64; ", pv::Tx_Result::ABORT, 1},
        {"the domain reaches below", false, false, "W WriteBack 32768 64; ", pv::Tx_Result::WONTPREFETCH, 0},
        {"the domain reaches below, the write-back fails", false, true, "W WriteBack 32768 64; ",
         pv::Tx_Result::WONTPREFETCH, 1},
    };
    for (const Case& k : cases) {
        Chain c;
        const mfw::Signal::State inputs = k.endsHere ? mfw::Signal::Clear : mfw::Signal::Set;
        c.below.signal("broadcastinner", inputs);
        c.below.signal("broadcastouter", inputs);
        c.dirtyAbove(0x8000);
        c.below.memory.failWrites = k.failWrites;
        TraceEvents slave(c.below.cache->debugObject()->componentTrace(), "ATOMIC_SLAVE_ACCESS");
        TraceEvents imprecise(c.below.cache->debugObject()->componentTrace(), "IMPRECISE_ABORT");
        uint8_t operand[16] = {5};
        pv::FarAtomicRequest req(far_atomic::atomic_add, false, true, operand, 4);
        const pv::Tx_Result carrier = rig::sendFarAtomic(*c.below.masters[0], req, rig::kWBIsh, 0x8000);
        EXPECT_EQ(carrier.value(), k.carrier) << k.what;
        EXPECT_EQ(joined(c.below.memory.log), k.log) << k.what;
        EXPECT_TRUE(slave.events.empty()) << k.what << ": performed by no read and write of this cache";
        EXPECT_EQ(imprecise.events.size(), k.imprecise) << k.what;
        if (!k.endsHere) continue;
        uint32_t prior = 0;
        std::memcpy(&prior, req.priorValue, 4);
        EXPECT_TRUE(req.priorValueValid) << k.what;
        EXPECT_EQ(prior, 0x13121110u) << k.what << ": the passed line's bytes";
        if (!k.failWrites) {
            EXPECT_EQ(c.below.memory.bytes[0x8000], 0x15) << k.what;
        }
    }
}

// A debug read that memory answers carries memory's response bits up, with IsShared added when
// an upstream copy said it shares the line; for the cache of size zero as for one with lines.
TEST(PVCacheDebugReads, TheDownstreamResponseComesBackWithIsSharedAdded) {
    struct Case {
        const char* sets;
        uint32_t word;
        uint8_t holder, below, want;
    } cases[] = {
        {"0", rig::kWB, 0, 9, 9},
        {"0", rig::kWBIsh, RespIsShared, RespDataTransfer, RespDataTransfer | RespIsShared},
        {"0", rig::kWBIsh, 0, RespDataTransfer | RespPassDirty, RespDataTransfer | RespPassDirty},
        {"8", rig::kWB, 0, 9, 9},
        {"8", rig::kWBIsh, RespIsShared, RespDataTransfer, RespDataTransfer | RespIsShared},
        {"8", rig::kWBIsh, 0, RespDataTransfer | RespPassDirty, RespDataTransfer | RespPassDirty},
    };
    for (const Case& k : cases) {
        Rig rig(mfw::Params{{"number_of_sets", k.sets}}, "PVCache", 2);
        rig.holders[1]->answer = k.holder;
        rig.memory.answer = k.below;
        uint8_t got[8] = {};
        uint8_t response = 0xFF;
        EXPECT_TRUE(debugAccess(*rig.masters[0], true, k.word, 0x8008, got, 8, &response).isOK());
        EXPECT_EQ(int(response), int(k.want)) << "sets " << k.sets << " word " << k.word;
        EXPECT_EQ(rig.holders[1]->snoops.size(), k.word == rig::kWBIsh ? 1u : 0u) << "sets " << k.sets;
    }
}

// A debug read that memory answers takes, over memory's bytes, those of buffers carrying data
// down; a read still waiting for its answer holds no value of memory and is left out. For the
// cache of size zero as for one with lines.
TEST(PVCacheDebugReads, OnlyBytesOnTheirWayDownOverlayMemory) {
    for (const char* sets : {"0", "8"}) {
        Rig rig(mfw::Params{{"number_of_sets", sets}}, "PVCache", 2);
        for (uint64_t i = 0; i < 16; ++i) rig.memory.bytes[0x8000 + i] = 0x11;
        uint8_t waiting[8], leaving[8];
        std::memset(waiting, 0xAA, 8);
        std::memset(leaving, 0xBB, 8);
        cache::GCache::raii_add_to_list_t fill(rig.cache->engine(), cache::AddrRange{0x8000, 0x8007}, waiting);
        cache::GCache::raii_add_to_list_t write(rig.cache->engine(), cache::AddrRange{0x8008, 0x800F}, leaving, nullptr,
                                           true);
        uint8_t got[16] = {};
        EXPECT_TRUE(debugAccess(*rig.masters[0], true, rig::kWBIsh, 0x8000, got, 16).isOK()) << "sets " << sets;
        std::vector<uint8_t> want(16, 0x11);
        std::memset(want.data() + 8, 0xBB, 8);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 16), want) << "sets " << sets;
    }
}

// A buffer on its way down that holds every byte answers a debug read; the bytes of one that
// overlaps part of the read are newer still and go over them, whichever was registered first.
TEST(PVCacheDebugReads, PartlyOverlappingBuffersGoOverACoveringOne) {
    for (const char* sets : {"0", "8"}) {
        for (bool partFirst : {true, false}) {
            Rig rig(mfw::Params{{"number_of_sets", sets}}, "PVCache", 2);
            uint8_t whole[8], part[8];
            std::memset(whole, 0xBB, 8);
            std::memset(part, 0xCC, 8);
            cache::GCache& g = rig.cache->engine();
            using Scope = cache::GCache::raii_add_to_list_t;
            std::unique_ptr<Scope> a, b;
            const cache::AddrRange partRange{0x800C, 0x8013}, wholeRange{0x8008, 0x800F};
            auto partScope = [&] { a = std::make_unique<Scope>(g, partRange, part, nullptr, true); };
            auto wholeScope = [&] { b = std::make_unique<Scope>(g, wholeRange, whole, nullptr, true); };
            if (partFirst) {
                partScope();
                wholeScope();
            } else {
                wholeScope();
                partScope();
            }
            uint8_t got[8] = {};
            uint8_t response = 0xFF;
            EXPECT_TRUE(debugAccess(*rig.masters[0], true, rig::kWBIsh, 0x8008, got, 8, &response).isOK()) << sets;
            EXPECT_EQ(int(response), 9) << sets;
            const std::vector<uint8_t> want{0xBB, 0xBB, 0xBB, 0xBB, 0xCC, 0xCC, 0xCC, 0xCC};
            EXPECT_EQ(std::vector<uint8_t>(got, got + 8), want) << "sets " << sets << " part first " << partFirst;
            EXPECT_TRUE(rig.memory.log.empty()) << sets;
        }
    }
}

// The debug snoop stops at a holder that answers WasUnique (it had the only copy) or Error, as
// the other snoops do; a debug read also stops at the first holder that gave data.
TEST(PVCacheDebugReads, TheDebugSnoopStopsWhereTheOtherSnoopsStop) {
    struct Case {
        const char* sets;
        bool isRead;
        uint8_t first;
        bool secondAsked;
    } cases[] = {
        {"0", false, RespWasUnique, false}, {"0", false, RespError, false}, {"0", false, RespIsShared, true},
        {"8", false, RespWasUnique, false}, {"8", false, RespError, false}, {"8", false, RespIsShared, true},
        {"0", true, RespWasUnique, false},  {"0", true, RespIsShared, true},
        {"8", true, RespWasUnique, false},  {"8", true, RespIsShared, true},
    };
    for (const Case& k : cases) {
        Rig rig(mfw::Params{{"number_of_sets", k.sets}}, "PVCache", 3);
        rig.holders[1]->answer = k.first;
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        debugAccess(*rig.masters[0], k.isRead, rig::kWBIsh, 0x8008, data, 8);
        EXPECT_EQ(rig.holders[1]->snoops.size(), 1u) << "sets " << k.sets << " read " << k.isRead;
        EXPECT_EQ(rig.holders[2]->snoops.size(), k.secondAsked ? 1u : 0u)
            << "sets " << k.sets << " read " << k.isRead << " first answer " << int(k.first);
    }
}

// The time a cache, with lines or of size zero, takes to ask its holders on a debug access is the
// access's: the snoop issue latency once for each holder asked.
TEST(PVCacheDebugReads, EachHolderAskedAddsTheSnoopIssueLatency) {
    struct Case {
        const char* sets;
        bool isRead;
        uint8_t first;
        uint64_t latency;
    } cases[] = {
        {"8", true, RespIsShared, 200}, {"8", true, RespDataTransfer, 100}, {"8", true, RespWasUnique, 100},
        {"8", false, RespIsShared, 200}, {"8", false, RespWasUnique, 100},
        {"0", true, RespIsShared, 200}, {"0", true, RespDataTransfer, 100}, {"0", true, RespWasUnique, 100},
        {"0", false, RespIsShared, 200}, {"0", false, RespWasUnique, 100},
    };
    for (const Case& k : cases) {
        Rig rig(mfw::Params{{"number_of_sets", k.sets}}, "PVCache", 3);
        rig.setLatency(pv::CacheLatencyPort::SnoopIssueLatency, 100);
        rig.holders[1]->answer = k.first;
        pv::TransactionAttributes a;
        a.attributeWord = rig::kWBIsh | (1u << 18); // debug
        pv::TransactionRecord r;
        uint8_t data[8] = {}, status[1];
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        pv::RandomContextTransactionGenerator* g = rig.masters[0]->generator();
        k.isRead ? g->readRecord(&a, 0x8008, r) : g->writeRecord(&a, 0x8008, r);
        EXPECT_EQ(r.accumulatedLatency, k.latency)
            << "sets " << k.sets << " read " << k.isRead << " first answer " << int(k.first);
    }
}

// While a read is still waiting for its data below (a modelled cache's line fill, a read the
// cache of size zero passes on), its buffer holds nothing of memory yet: a debug read of those
// bytes reads them below, and a debug snoop from below does not answer with them.
TEST(PVCacheDebugReads, ABufferWaitingForItsDataIsNotRead) {
    for (const char* sets : {"8", "0"}) {
        Rig rig(mfw::Params{{"number_of_sets", sets}}, "PVCache", 2);
        for (uint64_t a = 0x8000; a < 0x8040; ++a) rig.memory.bytes[a] = 0xAB;
        uint8_t debugRead[8] = {}, snooped[8];
        std::memset(snooped, 0xEE, 8);
        uint8_t debugResponse = 0xFF;
        SnoopRequest q;
        bool asked = false;
        rig.memory.firstBeat = [&](const pv::TransactionRecord& r) {
            if (asked || r.aceOperation == DebugRead) return;
            asked = true;
            EXPECT_TRUE(debugAccess(*rig.masters[1], true, rig::kWB, 0x8008, debugRead, 8, &debugResponse).isOK());
            q = debugSnoopFromBelow(DebugRead, snooped);
            rig.cache->debugACESnoopRequest(0, &q);
        };
        uint8_t read[8];
        std::memset(read, 0x11, 8);
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, rig::kWB, 0x8008, read, 8).isOK()) << sets;
        ASSERT_TRUE(asked) << sets;
        EXPECT_EQ(std::vector<uint8_t>(debugRead, debugRead + 8), std::vector<uint8_t>(8, 0xAB)) << sets;
        EXPECT_EQ(int(debugResponse), 0) << sets;
        EXPECT_EQ(int(q.response), 0) << sets;
        EXPECT_EQ(std::vector<uint8_t>(snooped, snooped + 8), std::vector<uint8_t>(8, 0xEE)) << sets;
        EXPECT_EQ(std::vector<uint8_t>(read, read + 8), std::vector<uint8_t>(8, 0xAB)) << sets;
    }
}

// A debug write made while a write the cache passes on is on its way down reaches that write's
// bytes too, so that memory ends with the debugger's bytes; from upstream and as a debug snoop
// from below, with lines or without, and for a holder's write-back the cache of size zero passes.
TEST(PVCacheDebugWrites, AWriteOnItsWayDownTakesTheBytes) {
    for (const char* sets : {"8", "0"}) {
        for (bool fromBelow : {false, true}) {
            for (bool writeBack : {false, true}) {
                if (writeBack && sets[0] != '0') continue;
                // A write that allocates nothing here: a write-back line without write allocation,
                // or a shareable write to the cache of size zero.
                Rig rig(mfw::Params{{"number_of_sets", sets}, {"supports_wa", "false"}}, "PVCache", 2);
                const bool zero = rig.cache->isZeroSize();
                bool asked = false;
                uint8_t put[8];
                std::memset(put, 0x77, 8);
                rig.memory.firstBeat = [&](const pv::TransactionRecord& r) {
                    if (asked || r.aceOperation == DebugWrite) return;
                    asked = true;
                    if (!fromBelow) {
                        const uint32_t word = zero ? rig::kWBIsh : rig::kWB;
                        EXPECT_TRUE(debugAccess(*rig.masters[1], false, word, 0x8008, put, 8).isOK());
                        return;
                    }
                    SnoopRequest q = debugSnoopFromBelow(DebugWrite, put);
                    rig.cache->debugACESnoopRequest(0, &q);
                };
                uint8_t w[8];
                std::memset(w, 0x11, 8);
                const ace_operation_t op = writeBack ? WriteBack : zero ? WriteUnique : WriteNoSnoop;
                ASSERT_TRUE(rig.access(false, op, zero ? rig::kWBIsh : rig::kWB, 0x8008, w, 8).isOK())
                    << sets << fromBelow << writeBack;
                ASSERT_TRUE(asked);
                EXPECT_EQ(rig.memory.log.size(), 2u) << joined(rig.memory.log);
                for (uint64_t a = 0x8008; a < 0x8010; ++a)
                    EXPECT_EQ(int(rig.memory.bytes[a]), 0x77) << sets << fromBelow << writeBack;
            }
        }
    }
}

// A debug write to a line held in a phantom entry (the line a WriteUnique took from the dirty
// holder, on its way down merged) writes it as any write does: the access's metadata operation
// is asked over the line's bytes first, and what it answers is not the write's result, which
// is memory's.
TEST(PVCacheDebugWrites, APhantomLineAsksTheAccesssMetadataOperation) {
    const struct {
        uint8_t answer;
        int completions;
    } cases[] = {{0, 1}, {1, 0}, {3, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE("answer " + std::to_string(k.answer));
        Chain c(mfw::Params{{"is_iocoherent", "true"}});
        c.below.signal("broadcastinner", mfw::Signal::Clear);
        c.dirtyAbove(0x8000);
        cache_test::AnsweringHook hook;
        hook.answer = k.answer;
        uint8_t put[8];
        std::memset(put, 0x77, sizeof put);
        bool held = false;
        pv::Tx_Result debug = pv::Tx_Result::ABORT;
        c.below.memory.firstBeat = [&](const pv::TransactionRecord& r) {
            if (held || r.aceOperation != PseudoWriteOnce) return;
            cache::GCache& g = c.below.cache->engine();
            for (uint32_t e = g.regularEntries(); e < g.ram().entryCount(); ++e) {
                const uint64_t t = g.ram().tagOf(e);
                held = held || ((t & cache::tag::Valid) && (t & cache::tag::LineMask & cache::kAddressMask) == 0x8000);
            }
            debug = debugAccess(*c.below.masters[0], false, rig::kWBIsh, 0x8010, put, 8, nullptr, &hook);
        };
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(send(*c.below.masters[0], false, WriteUnique, rig::kWBIsh, 0x8008, data, 8).result.isOK());
        ASSERT_TRUE(held) << "the line was in a phantom entry while it went down";
        EXPECT_TRUE(debug.isOK()) << pv::resultName(debug);
        EXPECT_EQ(hook.checks, 1) << "the phantom line's write never asked the operation";
        EXPECT_EQ(hook.completions, k.completions);
        EXPECT_EQ(c.below.memory.bytes[0x8010], 0x77) << "memory takes the debugger's bytes";
    }
}

} // namespace
