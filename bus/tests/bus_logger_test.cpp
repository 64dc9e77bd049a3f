// The bus logger between a real master and a memory, observed through trace subscriptions.
#include "pv/bus_logger.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/huve_trace_stub.h"

#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "rzo/trace_interface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <typeinfo>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace pv;

namespace {

// One decoded trace record. Every fixed-size field is widened to 64 bits and stored under its
// name, while the variable-length payload goes into data without a name. A field missing from the
// event class is missing from the map, so at() throws for it and count() gives 0.
struct Event {
    std::map<std::string, uint64_t> v;
    std::vector<uint8_t> data;
};

// Collects every record of one source, all fields selected.
struct Subscription {
    // Stays null when the component offers no source of that name. Tests check it with ASSERT_NE
    // before relying on events, since a missing source otherwise looks the same as one that never
    // fired.
    RZO::v1::TraceSource* source = nullptr;
    RZO::v1::EventClass* ec = nullptr;
    std::vector<Event> events;

    // Decodes by asking the event class for the fields, sizes and offsets of the record, so
    // nothing here depends on a particular source's layout. The values are copied out because the
    // Event is read long after the callback has returned.
    static void onEvent(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
        auto* s = static_cast<Subscription*>(user);
        Event e;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) {
            const RZO::v1::EventFieldType* f = ec->getField(i);
            const uint8_t* p = record + ec->getFieldOffset(i);
            // Size 0 marks a variable-length field. Its byte count is a 16-bit number stored in
            // the two bytes just before the field's offset, so a four-byte payload has n = 4 at p
            // - 2 and its bytes at p.
            if (f->getSize() == 0) {
                uint16_t n;
                std::memcpy(&n, p - 2, 2);
                e.data.assign(p, p + n);
                continue;
            }
            // Cleared first because a narrow field overwrites just the low bytes on a
            // little-endian host. Fields must be at most eight bytes wide to fit.
            uint64_t v = 0;
            std::memcpy(&v, p, f->getSize());
            e.v[f->getName()] = v;
        }
        s->events.push_back(e);
    }
    // Registers this object's address as the callback's user pointer, so a Subscription has to
    // stay where it was built until its destructor runs. An unknown name leaves both pointers null
    // and registers nothing.
    Subscription(mfw::ComponentTrace* trace, const char* name) {
        source = trace->getTraceSourceByName(name);
        if (!source) return;
        // One mask bit per field, all set: ten fields give (1 << 10) - 1 = 0x3FF. The shift is on
        // a 32-bit unsigned, so the source must have fewer than 32 fields.
        ec = source->getEventClass((1u << source->getNumFields()) - 1);
        ec->RegisterCallback(&onEvent, this);
    }
    // Passes the same callback and user pair that was registered. Leaving a scope is therefore how
    // a test stops listening, which the idle test uses to switch tracing off again.
    ~Subscription() {
        if (ec) ec->UnregisterCallback(&onEvent, this);
    }
};

// Counts the intercepts, so that a test sees whether an access passed the logger.
class CountingLogger : public PVBusLogger {
public:
    using PVBusLogger::PVBusLogger;
    int intercepts = 0;
    // Counts before delegating, so an access is counted even if the logger emits no event for it
    // or the target answers with an error.
    Tx_Result interceptRead(uint64_t a, TransactionRecord& tx, RemapContextTransactionGenerator* c) override {
        ++intercepts;
        return PVBusLogger::interceptRead(a, tx, c);
    }
    Tx_Result interceptWrite(uint64_t a, TransactionRecord& tx, RemapContextTransactionGenerator* c) override {
        ++intercepts;
        return PVBusLogger::interceptWrite(a, tx, c);
    }
};

// master -> logger -> ram (64 KiB)
struct LoggerPath : ::testing::Test {
    // Handed to the logger when build() constructs it. A test that changes a parameter has to call
    // build() again for it to take effect.
    mfw::Params params;
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<CountingLogger> logger;
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x10000, 4)};
    TransactionGenerator* gen = nullptr;

    // Run by SetUp and again by a test that needs another configuration. The logger and the
    // generator are replaced, while the master and the memory are the same objects as before.
    void build() {
        logger.reset(new CountingLogger("top.log", nullptr, params));
        master->pvbus_m.connectTo(logger->pvbus_s);
        logger->pvbus_m.connectTo(ram->pvbus_s);
        // Opens the whole address range as readable and writable memory, so that plain reads and
        // writes succeed without a device model behind them.
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
        // The value that the trace records are later expected to carry as MASTER_ID.
        gen->setMasterID(0x42);
    }
    void SetUp() override { build(); }
    mfw::ComponentTrace* trace() { return logger->componentTrace(); }
};

TEST_F(LoggerPath, IdleLoggerStaysOutOfThePathUntilSomeoneListens) {
    ASSERT_TRUE(gen->write32(0x100, 0x11223344));
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x100, &v));
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_FALSE(logger->tracingActive());
    // Both accesses succeeded without an intercept, so the master reached the memory directly.
    EXPECT_EQ(logger->intercepts, 0);
    {
        Subscription reads(trace(), "READ_ACCESS");
        ASSERT_NE(reads.source, nullptr);
        EXPECT_TRUE(logger->tracingActive());
        // Had the earlier direct route survived the subscription, this read would still succeed
        // but the intercept count would stay at 0.
        ASSERT_TRUE(gen->read32(0x100, &v)); // the cached route was dropped
        ASSERT_TRUE(gen->write32(0x104, 5));
        // Interception is not split by direction: the write is intercepted as well, although just
        // the read source has a listener and a single event arrives.
        EXPECT_EQ(logger->intercepts, 2);
        ASSERT_EQ(reads.events.size(), 1u);
        Subscription more(trace(), "WRITE_ACCESS"); // already active: nothing is dropped again
        ASSERT_TRUE(gen->write32(0x104, 6));
        EXPECT_EQ(more.events.size(), 1u);
    }
    EXPECT_FALSE(logger->tracingActive());
    // Taken after both subscriptions are gone. An unchanged count after the next two reads shows
    // that the logger has left the path again.
    const int before = logger->intercepts;
    ASSERT_TRUE(gen->read32(0x100, &v));
    ASSERT_TRUE(gen->read32(0x104, &v));
    // The 6 was written while the logger was intercepting, so it also shows that intercepted
    // writes reach the memory.
    EXPECT_EQ(v, 6u);
    EXPECT_EQ(logger->intercepts, before);
}

TEST_F(LoggerPath, StartAndCompletionEventsCarryTheAccess) {
    Subscription rs(trace(), "READ_ACCESS_START"), rd(trace(), "READ_ACCESS"), ws(trace(), "WRITE_ACCESS_START"),
        wr(trace(), "WRITE_ACCESS");
    // The flags and the privilege are generator state, set once and then expected in the start and
    // completion records of both accesses.
    gen->setUserFlags(0x77);
    gen->setPrivileged(true);
    ASSERT_TRUE(gen->write32(0x2008, 0xA1B2C3D4));
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x2008, &v));
    ASSERT_EQ(ws.events.size(), 1u);
    ASSERT_EQ(wr.events.size(), 1u);
    ASSERT_EQ(rs.events.size(), 1u);
    ASSERT_EQ(rd.events.size(), 1u);
    // The bytes of 0xA1B2C3D4 in memory order, lowest address first.
    const std::vector<uint8_t> bytes{0xD4, 0xC3, 0xB2, 0xA1};
    for (const Event* e : {&ws.events[0], &wr.events[0], &rs.events[0], &rd.events[0]}) {
        EXPECT_EQ(e->v.at("PADDR"), 0x2008u);
        // The size is the base-2 logarithm of the bytes per beat: 2 means 4 bytes, matching the
        // 32-bit accesses.
        EXPECT_EQ(e->v.at("ACCESS_SIZE"), 2u);
        EXPECT_EQ(e->v.at("NUMBER_OF_BEATS"), 1u);
        EXPECT_EQ(e->v.at("MASTER_ID"), 0x42u);
        EXPECT_EQ(e->v.at("USER_FLAGS"), 0x77u);
        EXPECT_NE(e->v.at("ATTR") & TransactionAttributes::PRIVILEGED, 0u);
    }
    EXPECT_EQ(ws.events[0].data, bytes); // a write start already carries its data
    // A read has no data yet when it starts, so the record holds a single zero byte and not an
    // empty payload.
    EXPECT_EQ(rs.events[0].data, std::vector<uint8_t>{0});
    EXPECT_EQ(rd.events[0].data, bytes);
    EXPECT_EQ(wr.events[0].data, bytes);
    EXPECT_EQ(rd.events[0].v.at("RESPONSE"), 0u);
    // Just the presence of the field is checked here; its value is pinned by the test with the
    // slow device.
    EXPECT_EQ(wr.events[0].v.count("LATENCY"), 1u);
    EXPECT_EQ(rs.events[0].v.count("RESPONSE"), 0u);
}

// Alternates writes and reads on eight neighbouring words, 0x6000 to 0x601C. If the master went
// back to a direct route after the first intercepted access, later events would be missing and the
// counts would fall below eight.
TEST_F(LoggerPath, EveryAccessIsTracedWhileListened) {
    Subscription rd(trace(), "READ_ACCESS"), wr(trace(), "WRITE_ACCESS");
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(gen->write32(0x6000 + 4 * i, uint32_t(i)));
        ASSERT_TRUE(gen->read32(0x6000 + 4 * i, &v));
        EXPECT_EQ(v, uint32_t(i));
    }
    EXPECT_EQ(rd.events.size(), 8u);
    EXPECT_EQ(wr.events.size(), 8u);
}

TEST_F(LoggerPath, DataIsCappedAt2048Bytes) {
    Subscription rd(trace(), "READ_ACCESS");
    std::vector<uint8_t> buf(4096);
    // Multiplying by 7 modulo 256 gives 256 different values before the pattern repeats, so a
    // payload that is shifted by a few bytes does not compare equal.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 7);
    // The third argument is the base-2 logarithm of the beat size: 8 bytes times 16 beats is 128
    // bytes, below the cap and traced whole.
    ASSERT_TRUE(gen->writeBurst(0x4000, buf.data(), 3, 16, false, nullptr));
    std::vector<uint8_t> in(4096);
    ASSERT_TRUE(gen->readBurst(0x4000, in.data(), 3, 16, false, nullptr));
    // 16 bytes times 256 beats is 4096 bytes, twice the cap. The transfer succeeds at full length
    // and just the traced copy stops at 2048.
    ASSERT_TRUE(gen->writeBurst(0x5000, buf.data(), 4, 256, false, nullptr));
    ASSERT_TRUE(gen->readBurst(0x5000, in.data(), 4, 256, false, nullptr));
    ASSERT_EQ(rd.events.size(), 2u);
    EXPECT_EQ(rd.events[0].data, std::vector<uint8_t>(buf.begin(), buf.begin() + 128));
    EXPECT_EQ(rd.events[0].v.at("NUMBER_OF_BEATS"), 16u);
    EXPECT_EQ(rd.events[1].data, std::vector<uint8_t>(buf.begin(), buf.begin() + 2048));
}

TEST_F(LoggerPath, DebugAccessesAreTracedOnlyWithTraceDebug) {
    for (bool traceDebug : {false, true}) {
        params["trace_debug"] = traceDebug ? "true" : "false";
        // Builds a fresh logger with the new parameter, replacing the one from SetUp or from the
        // previous round.
        build();
        Subscription rd(trace(), "READ_ACCESS");
        uint32_t v;
        // The last argument marks the access as debug. One debug and one normal read give one
        // event with the parameter off and two with it on.
        ASSERT_TRUE(gen->read32(0x300, &v, true));
        ASSERT_TRUE(gen->read32(0x300, &v, false));
        EXPECT_EQ(rd.events.size(), traceDebug ? 2u : 1u) << traceDebug;
    }
}

// master -> logger -> a device that answers every read with a chosen result, 25 ticks late.
TEST(BusLogger, ResponseNamesFollowTheResultAndTheExclusiveBit) {
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<CountingLogger> logger{new CountingLogger("top.log", nullptr, mfw::Params())};
    std::unique_ptr<BusSlave> dev{BusSlave::create("top.dev", nullptr, 0x10000, 3)};
    master->pvbus_m.connectTo(logger->pvbus_s);
    logger->pvbus_m.connectTo(dev->pvbus_s);
    Device device;
    Tx_Result answer = Tx_Result::OK;
    // Captures answer by reference, so each case below changes the device's reply without binding
    // a new function. The added 25 is what the LATENCY field must show.
    device.read.bindFunction([&](ReadTransaction t) {
        t.record()->accumulatedLatency += 25;
        return answer;
    });
    dev->device.connectTo(device);
    TransactionGenerator* gen = master->control.createTransactionGenerator();
    Subscription rd(logger->componentTrace(), "READ_ACCESS");
    struct Case {
        Tx_Result result;
        bool exclusive;
        // The same OK maps to 0 for a normal read and to 1 for an exclusive one. An exclusive that
        // fails reports 0, which tells it apart from success. An abort gives 2, and both a decode
        // abort and WAIT give 3.
        uint64_t response;
    } cases[] = {
        {Tx_Result::OK, false, 0},          {Tx_Result::OK, true, 1},       {Tx_Result::EXCLUSIVEABORT, true, 0},
        {Tx_Result::ABORT, false, 2},       {Tx_Result::DECODEABORT, false, 3}, {Tx_Result::WAIT, false, 3},
    };
    for (const Case& c : cases) {
        answer = c.result;
        gen->setExclusive(c.exclusive);
        uint32_t v = 0;
        // The return value is ignored on purpose, as several cases answer with an error; what
        // counts is the traced response.
        gen->read32(0x40, &v);
    }
    ASSERT_EQ(rd.events.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(rd.events[i].v.at("RESPONSE"), cases[i].response) << i;
        EXPECT_EQ(rd.events[i].v.at("LATENCY"), 25u) << i;
    }
    EXPECT_EQ(logger->intercepts, int(std::size(cases)));
    // No buffer: one zero byte of data. Zero beats: forwarded without events.
    answer = Tx_Result::OK;
    gen->setExclusive(false);
    gen->readBurst(0x40, nullptr, 2, 1, false, nullptr);
    ASSERT_EQ(rd.events.size(), std::size(cases) + 1);
    EXPECT_EQ(rd.events.back().data, std::vector<uint8_t>{0});
    gen->readBurst(0x40, nullptr, 2, 0, false, nullptr);
    // Six cases plus the two bursts make eight intercepts, yet the event count stays at seven
    // because the burst of zero beats leaves no record.
    EXPECT_EQ(logger->intercepts, int(std::size(cases)) + 2);
    EXPECT_EQ(rd.events.size(), std::size(cases) + 1);
}

// A snoop target above the logger. It notes for each request whether it came through the debug
// port, then answers with shared data. The bound functions hold this object's address, so a Cpu
// must not be copied or moved.
struct Cpu {
    Bus port;
    std::vector<bool> seen;
    uint8_t line[256];
    Cpu() {
        for (int i = 0; i < 256; ++i) line[i] = uint8_t(i);
        auto answer = [this](ACE::SnoopRequest* q, bool debug) {
            seen.push_back(debug);
            q->response = ACE::RespDataTransfer | ACE::RespIsShared;
            // The request receives a pointer to the line and not a copy, so the Cpu has to outlive
            // any use of the response data.
            q->data = line;
        };
        port.aceSnoopRequest.bindFunction([answer](ACE::SnoopRequest* q) { answer(q, false); });
        port.debugACESnoopRequest.bindFunction([answer](ACE::SnoopRequest* q) { answer(q, true); });
    }
};

TEST(BusLogger, SnoopsAreTracedOnlyWithTraceSnoops) {
    PVBusLogger quiet("quiet", nullptr, mfw::Params());
    EXPECT_EQ(quiet.componentTrace()->getTraceSourceByName("SNOOP_REQUEST"), nullptr);
    EXPECT_EQ(quiet.componentTrace()->getTraceSourceByName("SNOOP_RESPONSE"), nullptr);
    // Without snoop tracing the mapper passes snoops through by itself; with it, the mapper hands
    // them to the logger.
    EXPECT_EQ(quiet.mapper().snoopHandling(), PVBusMapper::Forward);

    PVBusLogger logger("log", nullptr, {{"trace_snoops", "1"}});
    EXPECT_EQ(logger.mapper().snoopHandling(), PVBusMapper::Handle);
    Cpu cpu;
    cpu.port.connectTo(logger.pvbus_s);
    Bus cache;
    logger.pvbus_m.connectTo(cache);
    Subscription req(logger.componentTrace(), "SNOOP_REQUEST"), rsp(logger.componentTrace(), "SNOOP_RESPONSE");
    ASSERT_NE(req.source, nullptr);
    ASSERT_NE(rsp.source, nullptr);
    ACE::SnoopRequest q;
    q.operation = ACE::CleanInvalid;
    q.forOperation = ACE::WriteUnique;
    q.domain = ACE::InnerShareable;
    // Bit 63 of the address carries the non-secure flag. The record splits it off: PADDR becomes
    // 0x8000 and NS becomes 1.
    q.first = (uint64_t(1) << 63) | 0x8000;
    q.last = (uint64_t(1) << 63) | 0x80FF; // 256 bytes
    // Snoops run against the direction of normal accesses: they enter at the logger's downstream
    // port and must arrive at the Cpu above it.
    cache.aceSnoopRequest(&q);
    ACE::SnoopRequest below;
    below.first = 0x9000;
    // The end lies one below the start, so last - first + 1 comes to 0 rather than wrapping to a
    // huge size.
    below.last = 0x8FFF;
    cache.debugACESnoopRequest(&below); // a debug snoop: passed on, not traced
    EXPECT_EQ(cpu.seen, (std::vector<bool>{false, true}));
    ASSERT_EQ(req.events.size(), 1u);
    ASSERT_EQ(rsp.events.size(), 1u);
    const Event& e = rsp.events[0];
    EXPECT_EQ(e.v.at("PADDR"), 0x8000u);
    EXPECT_EQ(e.v.at("SIZE"), 256u);
    EXPECT_EQ(e.v.at("NS"), 1u);
    EXPECT_EQ(e.v.at("DOMAIN"), 1u);
    EXPECT_EQ(e.v.at("ACE_OPERATION"), uint64_t(ACE::CleanInvalid));
    EXPECT_EQ(e.v.at("FOR_ACE_OPERATION"), uint64_t(ACE::WriteUnique));
    EXPECT_EQ(e.v.at("CRRESP_DATA_TRANSFER"), 1u);
    EXPECT_EQ(e.v.at("CRRESP_SHARED"), 1u);
    EXPECT_EQ(e.v.at("CRRESP_ERROR"), 0u);
    // The line has 256 bytes and SIZE reports them all, but the traced snoop data stops at 128.
    EXPECT_EQ(e.data, std::vector<uint8_t>(cpu.line, cpu.line + 128));
    EXPECT_EQ(req.events[0].v.at("SIZE"), 256u);

    // A debug snoop needs both parameters to be traced. The same request that left no event above
    // now produces one.
    PVBusLogger all("all", nullptr, {{"trace_snoops", "1"}, {"trace_debug", "1"}});
    Cpu cpu2;
    cpu2.port.connectTo(all.pvbus_s);
    Bus cache2;
    all.pvbus_m.connectTo(cache2);
    Subscription req2(all.componentTrace(), "SNOOP_REQUEST");
    cache2.debugACESnoopRequest(&below);
    ASSERT_EQ(req2.events.size(), 1u);
    EXPECT_EQ(req2.events[0].v.at("SIZE"), 0u); // end below start
}

TEST(BusLogger, FactoryDescribesTheType) {
    PVBusLoggerFactory* f = makePVBusLoggerFactory();
    ASSERT_EQ(f->getSubcomponentCount(), 1u);
    const mfw::SubcomponentInfo* i = f->getSubcomponent(0);
    ASSERT_NE(i, nullptr);
    EXPECT_STREQ(i->targetInfo->targetName, "PVBusLogger");
    EXPECT_STREQ(i->targetInfo->version, "unreleased");
    EXPECT_STREQ(i->targetInfo->description, "Bus Logger");
    EXPECT_STREQ(i->targetInfo->componentType, "Bus");
    ASSERT_EQ(i->parameterCount, 2u);
    EXPECT_STREQ(i->parameterInfos[0].name, "trace_snoops");
    EXPECT_STREQ(i->parameterInfos[1].name, "trace_debug");
    std::unique_ptr<mfw::ComponentBase> c(f->instantiate("top.log", nullptr, mfw::Params()));
    // Released before the component is used, so an instance must not depend on the factory that
    // made it.
    f->release();
    auto* logger = dynamic_cast<PVBusLogger*>(c.get());
    ASSERT_NE(logger, nullptr);
    EXPECT_NE(logger->lookupPort("pvbus_s"), nullptr);
    EXPECT_NE(logger->lookupPort("pvbus_m"), nullptr);
    EXPECT_EQ(logger->mapper().getHierarchicalName(), "top.log.mapper");
    EXPECT_STREQ(logger->traceStub()->typeName(), "PVBusLogger");
    const auto& s = logger->traceStub()->traceSources();
    // Default parameters leave out the two snoop sources, and the order of the remaining four is
    // fixed as well.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_STREQ(s[0]->getName(), "READ_ACCESS");
    EXPECT_STREQ(s[1]->getName(), "WRITE_ACCESS");
    EXPECT_STREQ(s[2]->getName(), "READ_ACCESS_START");
    EXPECT_STREQ(s[3]->getName(), "WRITE_ACCESS_START");
    EXPECT_STREQ(s[0]->getDescription(), "Trace access at this point in the PVBus hierarchy");
}

// A debugger that names a source's class sees the logger's own trace classes, each source
// described with its fields.
TEST(BusLogger, TraceSourcesAreTheLoggersClasses) {
    // Snoop tracing is switched on so that all six sources exist.
    PVBusLogger logger("log", nullptr, {{"trace_snoops", "1"}});
    const struct {
        const char* source;
        const char* cls;
        unsigned fields;
    } cases[] = {
        {"READ_ACCESS", "pv::PVBusLogger::trace_access_t", 10},
        {"WRITE_ACCESS", "pv::PVBusLogger::trace_access_t", 10},
        {"READ_ACCESS_START", "pv::PVBusLogger::trace_pre_access_t", 8},
        {"WRITE_ACCESS_START", "pv::PVBusLogger::trace_pre_access_t", 8},
        {"SNOOP_REQUEST", "pv::PVBusLogger::trace_snoop_request_t", 6},
        {"SNOOP_RESPONSE", "pv::PVBusLogger::trace_snoop_response_t", 12},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.source);
        RZO::v1::TraceSource* s = logger.componentTrace()->getTraceSourceByName(k.source);
        ASSERT_NE(s, nullptr);
        int status = -1;
        // Applied to a dereferenced polymorphic object, typeid yields its dynamic class. The
        // demangled name is allocated with malloc, hence the free below.
        char* name = abi::__cxa_demangle(typeid(*s).name(), nullptr, nullptr, &status);
        ASSERT_EQ(status, 0);
        EXPECT_STREQ(name, k.cls);
        std::free(name);
        EXPECT_EQ(s->getNumFields(), k.fields);
    }
}

} // namespace
