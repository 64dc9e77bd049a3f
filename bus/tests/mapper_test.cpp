// The bus mapper between a real master and a decoder with memory behind it.
#include "pv/bus_decoder.h"
#include "pv/bus_logger.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace pv;

namespace {

// Keeps each revoked range in the order it was reported, so a test can clear `revoked` right
// before the step it studies and then look at `front()`.
struct Observer : BusMasterObserver {
    std::vector<Range> revoked;
    void revokePrefetchRange(uint64_t f, uint64_t l) override { revoked.push_back(Range{f, l}); }
};

// Plays the controller on the other side of the mapper's control port. `calls` counts how often
// the mapper asked for a decision, so an access served over a cached route leaves it unchanged.
// The bound lambda holds `this`, so the object has to stay at one address for as long as the port
// may be called.
struct Controller {
    PVBusMapperControl port;
    int calls = 0;
    // The value returned is a master port index or one of the REMAP_TO_ sinks. While the function
    // is empty, the answer is 0 with the request untouched, which sends the access to port 0 at
    // its own address. Setting it to nullptr brings that default back in the middle of a test.
    std::function<unsigned(RemapRequest&)> decide;
    Controller() {
        port.remap.bindFunction([this](RemapRequest& r) {
            ++calls;
            return decide ? decide(r) : 0u;
        });
    }
};

// master -> mapper (64 ports) -> decoder -> ram (64 KiB at 0)
struct MapperBench : ::testing::Test {
    // The components are held by pointer so that a test can destroy one of them early and look at
    // what the others do, as the test that resets `mapper` and then `master` does.
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<PVBusMapper> mapper{new PVBusMapper("top.map", nullptr, 1, 64, mfw::Params())};
    std::unique_ptr<BusDecoder> decoder{new BusDecoder("top.bus", nullptr)};
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x10000, 3)};
    Controller ctl;
    TransactionGenerator* gen = nullptr;
    Observer obs;

    void SetUp() override {
        master->pvbus_m.connectTo(mapper->slavePort(0));
        mapper->masterPort(0).connectTo(decoder->pvbus_s);
        // `mapRange` returns the port that leads to the mapped range, and the RAM is hung on that.
        // The window maps 0x0-0xFFFF onto the same offsets, so an address in a test is also the
        // address inside the RAM.
        decoder->mapRange(0x0, 0xFFFF, 0x0, 0xFFFF)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
        mapper->control.connectTo(ctl.port);
        gen = master->control.createTransactionGenerator();
        // Registers the recorder with the generator, so that revocations travelling back up
        // through the mapper to the master end up in `obs.revoked`.
        gen->setBusMasterObserver(&obs);
    }
    // Every decision hands the route to `i`.
    void routeThrough(RemapTransactionIntermediary& i) {
        // `i` is held by reference, so the intermediary has to live as long as any access may
        // still ask the controller.
        ctl.decide = [&i](RemapRequest& r) {
            r.intermediary = &i;
            return 0u;
        };
    }
    // A failed read is recorded with its address and the test goes on. Each call is a real access
    // through the mapper: it can ask the controller for a decision and so counts towards
    // `ctl.calls`.
    uint32_t rd(uint64_t a) {
        uint32_t v = 0;
        EXPECT_TRUE(gen->read32(a, &v)) << std::hex << a;
        return v;
    }
};

// Reads and writes of a page are decided separately. The write to 0x2010 is call 1, the first read
// of page 0x2000 is call 2, the read of 0x2FFC reuses that decision, and 0x3000 opens a new page
// and makes call 3.
TEST_F(MapperBench, DecisionsAreCachedPerPage) {
    ASSERT_TRUE(gen->write32(0x2010, 0x11223344));
    EXPECT_EQ(ctl.calls, 1);
    EXPECT_EQ(rd(0x2010), 0x11223344u);
    // 0x2FFC is the last word of the page 0x2000-0x2FFF and was never written, so the RAM gives
    // zero. It shows that a cached decision reaches to the very end of its page.
    EXPECT_EQ(rd(0x2FFC), 0u);
    EXPECT_EQ(ctl.calls, 2); // one read decision for the page, reused inside it
    rd(0x3000);
    EXPECT_EQ(ctl.calls, 3);
    EXPECT_FALSE(mapper->widening()); // nothing moved
}

// The controller changes only the outgoing page and the offset inside the page is kept, so a write
// to 0x1010 lands at 0x8010. Pages other than 0x1000 keep their own address, which lets the test
// look at 0x8010 directly.
TEST_F(MapperBench, MovedPageServesTheOutgoingPage) {
    ctl.decide = [](RemapRequest& r) {
        // Clearing the low 12 bits leaves the page base: 0x1010 and 0x1020 both become 0x1000 and
        // match.
        if ((r.address & ~uint64_t(0xFFF)) == 0x1000) r.outgoingPage = 0x8000;
        return 0u;
    };
    ASSERT_TRUE(gen->write32(0x1010, 0xCAFEF00D));
    EXPECT_EQ(rd(0x8010), 0xCAFEF00Du);
    ASSERT_TRUE(gen->write32(0x1020, 0x5));
    EXPECT_EQ(rd(0x8020), 0x5u);
    // So far page 0x1000 has only been written. The first read below therefore needs a decision of
    // its own and the second reuses it, which makes exactly one more call.
    const int before = ctl.calls;
    EXPECT_EQ(rd(0x1020), 0x5u);
    EXPECT_EQ(rd(0x1020), 0x5u);
    EXPECT_EQ(ctl.calls, before + 1);
    EXPECT_TRUE(mapper->widening());
}

// A sink answers in place of a downstream port. The other two choices lead nowhere: 64 is one past
// the last port index, 63, and 7 is a valid index with nothing connected. Both must fail just as
// the abort sink does.
TEST_F(MapperBench, SinkChoices) {
    struct Case {
        unsigned choice;
        bool ok;
    } cases[] = {{REMAP_TO_OK_SINK, true}, {REMAP_TO_ABORT_SINK, false}, {64, false}, {7, false}};
    uint64_t page = 0x4000;
    for (const Case& k : cases) {
        ctl.decide = [&](RemapRequest&) { return k.choice; };
        uint32_t v = 0;
        EXPECT_EQ(gen->read32(page, &v), k.ok) << k.choice;
        EXPECT_EQ(gen->write32(page, 1), k.ok) << k.choice;
        // Each case needs a page that has not been used yet. On the same page, the route cached
        // for the previous choice would serve the access and the new choice would never be asked
        // for.
        page += 0x1000;
    }
}

// A result set by the controller itself completes the access, so the sink it also returns does not
// overwrite the data. Such an answer holds for that one access: two reads in page 0x5000 make two
// calls.
TEST_F(MapperBench, ControllerResultEndsTheAccessAndIsNotCached) {
    ctl.decide = [](RemapRequest& r) {
        // The request gives a null read transaction when the access is a write, and the lambda
        // then falls back to port 0. For a read it is the write transaction that is null.
        ReadTransaction* t = r.getReadRequest();
        if (!t) return 0u;
        EXPECT_EQ(r.getWriteRequest(), nullptr);
        uint32_t v = 0x600DF00D;
        t->setData(&v, 4);
        r.setResult(Tx_Result::OK);
        return unsigned(REMAP_TO_OK_SINK);
    };
    EXPECT_EQ(rd(0x5000), 0x600DF00Du);
    EXPECT_EQ(rd(0x5004), 0x600DF00Du);
    EXPECT_EQ(ctl.calls, 2);
}

// A controller that answers a burst itself keeps the status it gave each beat; only the beats
// it left unanswered carry its result.
TEST_F(MapperBench, ControllerResultKeepsTheBeatsItAnswered) {
    struct Case {
        // `advanceTransactionBeat` is called this many times, with OK for beats 0 and 1 and ABORT
        // from beat 2 on. With 3 beats answered, the fourth is left to the controller's overall
        // result.
        int answered; // beats the controller answers: OK, OK, then ABORT
        // The expected status bytes, where 1 marks a beat that ended OK and 2 one that aborted.
        // With no beat answered, the ABORT result fills all four. With 3 answered, the beats give
        // 1, 1, 2 and the result adds the last 2.
        uint8_t status[4];
    } cases[] = {{0, {2, 2, 2, 2}}, {3, {1, 1, 2, 2}}, {4, {1, 1, 2, 2}}};
    uint64_t page = 0x8000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.answered);
        ctl.decide = [&k](RemapRequest& r) {
            TransactionRecord& tx = *r.getReadRequest()->record();
            for (int i = 0; i < k.answered; ++i)
                advanceTransactionBeat(tx, i < 2 ? Tx_Result::OK : Tx_Result::ABORT);
            r.setResult(Tx_Result::ABORT);
            return 0u;
        };
        // The status bytes start at 9, a value no case expects, so a beat whose status was never
        // written shows up in the comparison.
        uint8_t data[16] = {0}, status[4] = {9, 9, 9, 9};
        // Size code 2 means beats of 1 << 2 = 4 bytes, so four beats fill the 16-byte buffer. The
        // burst as a whole fails although some of its beats ended OK.
        EXPECT_FALSE(gen->readBurst(page, data, 2, 4, false, status));
        EXPECT_EQ(std::vector<uint8_t>(status, status + 4), std::vector<uint8_t>(k.status, k.status + 4));
        page += 0x1000;
    }
}

// The controller's group drops the master's cached route; a decision its revokeAll deletes
// itself tells the owner nothing, and the group is idle afterwards.
TEST_F(MapperBench, ControllerGroupRevokesItsDecisions) {
    // Counts how often the group reports that its last decision is gone, so that the test can tell
    // such a notice from a revocation the owner started itself.
    struct CountingGroup : RemapDecisionGroup {
        int released = 0;
        void all_decisions_released() override { ++released; }
    } g;
    ctl.decide = [&](RemapRequest& r) {
        // Ties the decision to `g`, and with it the route the master caches. Without this the
        // group would hold no decision and `revokeAll` would have nothing to drop.
        r.addCondition(&g);
        return 0u;
    };
    rd(0x6000);
    rd(0x6000);
    EXPECT_EQ(ctl.calls, 1);
    EXPECT_EQ(g.decisionCount(), 1u);
    // Only the change across `revokeAll` matters, so the count is taken just before the call
    // instead of being assumed to be zero.
    const int released = g.released;
    g.revokeAll();
    EXPECT_EQ(g.decisionCount(), 0u);
    EXPECT_TRUE(g.isIdle());
    EXPECT_EQ(g.released, released);
    rd(0x6000);
    EXPECT_EQ(ctl.calls, 2);
}

// A page-moving decision widens the next bus-map change from downstream, and only that one,
// however the decision's route ends before it.
TEST_F(MapperBench, APageMovingDecisionWidensTheNextMapChangeOnce) {
    // A first reset that comes after traffic ends the process, as FirstResetAfterTrafficIsFatal
    // shows. Doing it here lets the "reset pulse" case below reset the mapper between accesses.
    mapper->control.reset(); // before any traffic, so a later pulse is an ordinary one
    ctl.decide = [](RemapRequest& r) {
        if ((r.address & ~uint64_t(0xFFF)) == 0x1000) r.outgoingPage = 0x9000;
        return 0u;
    };
    // Each case is one way the route of the page-moving decision may end, or not end, before the
    // downstream map changes. The expected widening is the same for all three, so it cannot hang
    // on the route still being there.
    struct Case {
        const char* name;
        std::function<void()> afterDecision;
    } cases[] = {
        {"route still cached", [] {}},
        {"reset pulse", [this] { mapper->control.reset(); }},
        {"master drops its routes", [this] { master->channelRoot().busMapChanged(0, ~uint64_t(0)); }},
    };
    uint64_t base = 0x20000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Reading page 0x1000 makes the decision that moves it to 0x9000. The whole-space
        // revocation in the previous round dropped the earlier route, so each round makes a new
        // decision.
        rd(0x1000);
        k.afterDecision();
        // The step just taken may itself revoke ranges at the master. They are cleared so that
        // `front()` below is what the `mapRange` call caused.
        obs.revoked.clear();
        decoder->mapRange(base, base + 0xFFF, 0, 0xFFF); // announces a downstream change
        ASSERT_FALSE(obs.revoked.empty());
        // The changed window lies downstream, and after a page has moved the same numbers no
        // longer name the affected upstream addresses. The mapper therefore announces the whole
        // space, 0 to ~0, instead of the 4 KiB that was mapped.
        EXPECT_EQ(obs.revoked.front().first, 0u);
        EXPECT_EQ(obs.revoked.front().last, ~uint64_t(0));
        obs.revoked.clear();
        // The second change finds no new page-moving decision and is passed on with its exact
        // bounds, for the first round 0x21000 to 0x21FFF.
        decoder->mapRange(base + 0x1000, base + 0x1FFF, 0, 0xFFF);
        ASSERT_FALSE(obs.revoked.empty());
        EXPECT_EQ(obs.revoked.front().first, base + 0x1000);
        EXPECT_EQ(obs.revoked.front().last, base + 0x1FFF);
        // Moves on to windows that are not mapped yet: the rounds use 0x20000, 0x30000 and
        // 0x40000, all above the RAM's window.
        base += 0x10000;
    }
}

// Counts the accesses that pass and sends each one on at its own address through the generator it
// is handed, so the result is whatever the downstream side gave. A route through it should look to
// the master just like a route without it.
struct Counting : RemapTransactionIntermediary {
    int reads = 0, writes = 0;
    Tx_Result interceptRead(uint64_t a, TransactionRecord& tx, RemapContextTransactionGenerator* g) override {
        ++reads;
        return g->accessDownstream(a, tx, false);
    }
    Tx_Result interceptWrite(uint64_t a, TransactionRecord& tx, RemapContextTransactionGenerator* g) override {
        ++writes;
        return g->accessDownstream(a, tx, false);
    }
};

// Here the controller's count and the intermediary's count part ways. One write and three reads in
// a single page need two decisions, one per direction, yet the intermediary is called for each of
// the four accesses.
TEST_F(MapperBench, IntermediarySeesEveryAccessOfItsRoute) {
    Counting i;
    routeThrough(i);
    ASSERT_TRUE(gen->write32(0x7000, 0xABCD));
    EXPECT_EQ(rd(0x7000), 0xABCDu);
    EXPECT_EQ(rd(0x7004), 0u);
    EXPECT_EQ(rd(0x7000), 0xABCDu);
    EXPECT_EQ(i.reads, 3);
    EXPECT_EQ(ctl.calls, 2);
    // Slots in use are the total minus the free ones. The read route and the write route take one
    // each.
    EXPECT_EQ(i.registry()->slotCount() - i.registry()->freeCount(), 2u);
    // A whole-space change drops the handlers' downstream channels but keeps the routes.
    ctl.port.allBusMapChanging();
    EXPECT_EQ(rd(0x7000), 0xABCDu);
    // The read after the change still passes through the intermediary, so dropping a downstream
    // channel does not turn the route into one that bypasses it.
    EXPECT_EQ(i.reads, 4);
}

// A device page's beats as it saw them: page offset, direction and bytes.
struct LoggingDevice {
    Device port;
    // One entry per beat. A read gives {0, address bits 0-7, address bits 8-11, beat bytes}; a
    // write gives {1, the same two address bytes, the data}. A 4-byte read at page offset 0x60
    // logs {0, 0x60, 0, 4}. Higher address bits are left out so that the same access to two
    // different pages gives equal entries.
    std::vector<std::vector<uint8_t>> log;
    LoggingDevice() {
        port.read.bindFunction([this](ReadTransaction t) {
            const uint64_t a = t.getAddress();
            // The bytes returned depend on the low address byte alone: a 4-byte read at offset
            // 0x10 gives 10, 13, 16, 19 in hex. Two pages of the device therefore return the same
            // data for the same offset. The loop body is skipped when the transaction carries no
            // buffer.
            for (uint32_t k = 0; t.data() && k < t.getBeatBytes(); ++k) t.data()[k] = uint8_t(a + 3 * k);
            log.push_back({0, uint8_t(a), uint8_t(a >> 8 & 0xF), uint8_t(t.getBeatBytes())});
            return Tx_Result(Tx_Result::OK);
        });
        port.write.bindFunction([this](WriteTransaction t) {
            const uint64_t a = t.getAddress();
            std::vector<uint8_t> e{1, uint8_t(a), uint8_t(a >> 8 & 0xF)};
            // A write without a buffer is logged with its direction and address only.
            if (t.data()) e.insert(e.end(), t.data(), t.data() + t.getBeatBytes());
            log.push_back(e);
            return Tx_Result(Tx_Result::OK);
        });
    }
};

// Once a route through an intermediary holds its downstream channel, plain memory and device
// pages take its beats straight. Every access still reaches the intermediary, and ends as the
// same access ends when it goes down the whole chain, and on a master's own route to the page:
// the same result, data, statuses, direct flag and device beats.
TEST_F(MapperBench, HeldRoutesThroughAnIntermediaryServeAsADirectRouteDoes) {
    // Besides the RAM, a second slave is mapped at 0x100000 with its pages in device mode, so both
    // kinds of page are reached over the same routes. The method is comparison: `gen` goes through
    // mapper and intermediary, `plain` goes straight to the decoder, and each works on its own
    // page of a twin pair.
    std::unique_ptr<BusSlave> dev{BusSlave::create("top.dev", nullptr, 0x10000, 3)};
    LoggingDevice device;
    dev->device.connectTo(device.port);
    dev->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_DEVICE);
    decoder->mapRange(0x100000, 0x10FFFF, 0x0, 0xFFFF)->connectTo(dev->pvbus_s);
    // This master connects to the decoder itself, so neither the controller nor the intermediary
    // sees its accesses and they do not count towards `i`.
    BusMaster direct("top.direct", nullptr);
    direct.pvbus_m.connectTo(decoder->pvbus_s);
    // `plain` makes the same accesses as `gen`, so that their records' direct flags compare.
    TransactionGenerator* plain = direct.control.createTransactionGenerator();
    TransactionGenerator* fill = direct.control.createTransactionGenerator();
    Counting i;
    routeThrough(i);
    // The routed memory page and its twin, filled alike.
    constexpr uint64_t kRouted = 0x7000, kTwin = 0x9000, kDevice = 0x100000, kDeviceTwin = 0x102000;
    // Both pages get the same pattern, a 64-bit word made from its own index: at offset 0x10 the
    // index is 2 and every byte is 2. The pages that follow them are not filled, and the RAM holds
    // zero in both.
    for (uint64_t a = 0; a < 0x1000; a += 8)
        for (uint64_t base : {kRouted, kTwin}) ASSERT_TRUE(fill->write64(base + a, 0x0101010101010101ull * (a >> 3)));
    struct Case {
        bool write;
        // The size is the base-two logarithm of the beat's bytes, so 0 is one byte and 5 is 32
        // bytes. The buffer in `run` is sized from it as beats << size.
        int32_t size;
        uint32_t beats;
        uint32_t offset;
    };
    const Case cases[] = {
        {false, 0, 1, 0x13}, {true, 1, 1, 0x22},  {false, 2, 1, 0x10}, {true, 3, 1, 0x48},
        {false, 4, 1, 0x60}, {true, 4, 1, 0x70},  {true, 2, 4, 0x80},  {false, 3, 8, 0xC0},
        {false, 2, 3, 0x1C}, {false, 5, 1, 0x100}, // wider than a straight beat
        {true, 2, 4, 0xFF8}, {false, 2, 4, 0xFF8}, // into the next page
    };
    // Everything a master can see of one access. Comparing the whole set at once means a held
    // route that gets the data right but reports another status or direct flag still fails.
    struct Outcome {
        bool ok, direct;
        std::vector<uint8_t> data, status;
        bool operator==(const Outcome& o) const {
            return ok == o.ok && direct == o.direct && data == o.data && status == o.status;
        }
    };
    // Runs one case on one generator and collects its outcome. The same function serves both
    // sides, so they start from identical buffers.
    auto run = [](TransactionGenerator* g, uint64_t base, const Case& c, int pass) {
        std::vector<uint8_t> data(size_t(c.beats) << c.size), status(c.beats, 9);
        // The pass number shifts the pattern, which starts at 0x40 in pass 0 and 0x47 in pass 1,
        // so the second pass writes other bytes than the first. For a read it is the starting
        // content that the slave's data has to replace.
        for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(0x40 + 7 * pass + k);
        Outcome o;
        o.ok = c.write ? g->writeBurst(base + c.offset, data.data(), c.size, c.beats, false, status.data())
                       : g->readBurst(base + c.offset, data.data(), c.size, c.beats, false, status.data());
        // Taken right after the access and from the same generator, because the flag speaks of the
        // last access made.
        o.direct = g->lastAccessWasDirect();
        o.data = data;
        o.status = status;
        return o;
    };
    int accesses = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& c : cases)
            // A whole-space change drops the handler's downstream channel: the next access goes
            // down the whole chain to the page, the one after takes the held route.
            for (bool held : {false, true}) {
                SCOPED_TRACE(testing::Message() << "pass " << pass << (held ? " held" : " fresh")
                                                << (c.write ? " write " : " read ") << c.beats << "x" << (1 << c.size)
                                                << " at 0x" << std::hex << c.offset);
                if (!held) ctl.port.allBusMapChanging();
                EXPECT_TRUE(run(gen, kRouted, c, pass) == run(plain, kTwin, c, pass)) << "memory";
                if (!held) ctl.port.allBusMapChanging();
                // One log serves both device pages. The entries from `before` on belong to the
                // routed access; those that follow them, from `before + seen.size()`, belong to
                // the twin. `seen` is a copy, so the log may grow during the twin's access without
                // harm.
                const size_t before = device.log.size();
                const Outcome routed = run(gen, kDevice, c, pass);
                std::vector<std::vector<uint8_t>> seen(device.log.begin() + std::ptrdiff_t(before), device.log.end());
                const Outcome twin = run(plain, kDeviceTwin, c, pass);
                std::vector<std::vector<uint8_t>> twinSeen(device.log.begin() + std::ptrdiff_t(before + seen.size()),
                                                          device.log.end());
                EXPECT_TRUE(routed == twin) << "device";
                EXPECT_EQ(seen, twinSeen);
                // Two empty logs would compare equal, so the device must also have been reached at
                // all.
                EXPECT_FALSE(seen.empty());
                // A burst into the next page reaches it over that page's own route.
                const uint64_t first = c.size <= 4 ? c.offset & ~((uint64_t(1) << c.size) - 1) : c.offset;
                // The intermediary is called once per page touched. Four 4-byte beats at 0xFF8 run
                // from 0xFF8 to 0x1007, two pages, so two calls. A single byte at 0x13 gives one.
                // The factor of 2 below covers the memory and the device access. A size above 4 is
                // taken as touching one page.
                const uint64_t last = c.size <= 4 ? first + (uint64_t(c.beats) << c.size) - 1 : first;
                accesses += 2 * int(last / 0x1000 - first / 0x1000 + 1);
            }
    // Ten of the twelve cases stay in one page and add 2 each, and two cross into the next and add
    // 4 each, which makes 28 per round. Two passes, fresh and held, give 112. The check stands
    // before the reads below because those pass through the intermediary as well.
    EXPECT_EQ(i.reads + i.writes, accesses);
    // The loop runs past the page end at 0x1000 because the burst at 0xFF8 leaves its last 8 bytes
    // in the following page.
    for (uint64_t a = 0; a < 0x1010; a += 8) EXPECT_EQ(rd(kRouted + a), rd(kTwin + a)) << std::hex << a;

    // A page that stops being memory takes the straight copy back with it.
    uint32_t v = 0;
    // Makes sure a read route to the page is in place before its access mode changes, so the
    // failures below come from a route that had been serving the page.
    ASSERT_TRUE(gen->read32(kRouted + 0x10, &v));
    ram->setAccess(kRouted, kRouted + 0xFFF, ACCESSTYPE_READWRITE, ACCESSMODE_ABORT);
    EXPECT_FALSE(gen->write32(kRouted + 0x10, 0x5A5A5A5A));
    EXPECT_FALSE(gen->read32(kRouted + 0x10, &v));
    ram->setAccess(kRouted, kRouted + 0xFFF, ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    // Once the page is memory again it holds what it held before: the aborted write of 0x5A5A5A5A
    // left no trace.
    EXPECT_EQ(rd(kRouted + 0x10), rd(kTwin + 0x10));
    // And a device page that becomes memory stops reaching the device.
    const size_t heard = device.log.size();
    // One write of one beat adds one log entry, which proves that the page still reaches the
    // device at this point.
    ASSERT_TRUE(gen->write32(kDevice + 0x20, 0x1234));
    EXPECT_EQ(device.log.size(), heard + 1);
    // `setAccess` takes the slave's own addresses. The decoder maps 0x100000 to 0, so 0 to 0xFFF
    // is the page the master knows as `kDevice`.
    dev->setAccess(0, 0xFFF, ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    ASSERT_TRUE(gen->write32(kDevice + 0x20, 0x5678));
    EXPECT_EQ(rd(kDevice + 0x20), 0x5678u);
    EXPECT_EQ(device.log.size(), heard + 1);
}

// A decision that makes a plain access coherent gives its route an operation table; the page
// still copies straight, and a held access leaves the record as the whole chain left it.
TEST_F(MapperBench, ARouteMadeCoherentCopiesMemoryStraightWithTheTablesResponseBits) {
    ctl.decide = [](RemapRequest& r) {
        r.attributes->attributeWord = 0xFF | (1u << 8); // write-back, inner shareable
        return 0u;
    };
    // The plain generator interface does not give the transaction record or the cached channels
    // used below, so the test goes through the implementation class.
    auto* g = static_cast<TransactionGeneratorImpl*>(gen);
    // Response bits planted in the record before each access. Of the three, only RespWasUnique
    // should still be there afterwards, whether the access went down the whole chain or took the
    // held route.
    constexpr uint8_t kLeft = ACE::RespPassDirty | ACE::RespIsShared | ACE::RespWasUnique;
    struct Seen {
        bool ok;
        uint64_t data[2];
        uint8_t flags;
        bool operator==(const Seen& o) const {
            return ok == o.ok && data[0] == o.data[0] && data[1] == o.data[1] && flags == o.flags;
        }
    };
    // Makes an access of one or two 8-byte beats and returns what it left behind. With one beat
    // only `data[0]` is transferred and `data[1]` keeps `seed + 1`.
    auto access = [&](bool write, uint32_t beats, uint64_t a, uint64_t seed) {
        Seen s{false, {seed, seed + 1}, 0};
        // The generator reuses its record, so the bits have to be planted again each time;
        // otherwise an access would start with the flags the previous one left.
        g->record().responseFlags = kLeft;
        s.ok = write ? gen->writeBurst(a, s.data, 3, beats, false, nullptr)
                     : gen->readBurst(a, s.data, 3, beats, false, nullptr);
        s.flags = g->record().responseFlags;
        return s;
    };
    // Writes come before reads, so by the time the read rounds run, 0x5010 and 0x5018 hold the
    // seed and the seed plus one.
    for (bool write : {true, false})
        for (uint32_t beats : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << (write ? "write " : "read ") << beats);
            // Drops what the previous round cached, so `fresh` goes down the whole chain and the
            // identical access at the end of the round takes the held route.
            ctl.port.allBusMapChanging();
            const Seen fresh = access(write, beats, 0x5010, 0x1111);
            EXPECT_EQ(fresh.flags, ACE::RespWasUnique) << "the table lets no PassDirty or IsShared back";
            Channel<AccessRead>* rc = g->cachedReadChannel();
            Channel<AccessWrite>* wc = g->cachedWriteChannel();
            // The two channels have different types, so they are compared as plain pointers. The
            // check is an ASSERT because the next lines dereference the one that belongs to this
            // direction.
            ASSERT_NE(write ? static_cast<const void*>(wc) : static_cast<const void*>(rc), nullptr);
            EXPECT_NE(write ? wc->aceTable : rc->aceTable, nullptr);
            EXPECT_NE(write ? wc->fastData : rc->fastData, nullptr) << "the page offers its straight copy";
            EXPECT_TRUE(access(write, beats, 0x5010, 0x1111) == fresh) << "held";
        }
    EXPECT_EQ(rd(0x5010), 0x1111u);
    EXPECT_EQ(rd(0x5018), 0x1112u);
}

// Destruction order is the subject: mapper first, then master, with the intermediary alive
// throughout. Routes held by the master and slots held by the intermediary both came from the
// mapper and have to be cut loose when it goes.
TEST_F(MapperBench, ARouteThroughAnIntermediaryOutlivesItsMapper) {
    Counting i;
    routeThrough(i);
    ASSERT_TRUE(gen->write32(0x7000, 0xABCD));
    EXPECT_EQ(rd(0x7000), 0xABCDu);
    // One slot for the write route and one for the read route. The count must be exactly 2 here,
    // or the drop to 0 after the mapper is gone would prove nothing.
    ASSERT_EQ(i.registry()->slotCount() - i.registry()->freeCount(), 2u);
    // The device goes first, as a component tree may tear it down; the master's channels and
    // the intermediary are left, and neither may reach the mapper any more.
    mapper.reset();
    EXPECT_EQ(i.registry()->slotCount() - i.registry()->freeCount(), 0u);
    // Done inside the test because `i` is a local and dies before the fixture does. Left to the
    // fixture, the master would let go of its routes only after the intermediary was gone.
    master.reset();
}

// A route an intermediary takes to a port nothing is connected to meets the framework's unbound
// handling on every access, reads and writes alike: the master gets its zero value, and the
// handler keeps no downstream channel that would serve later accesses as if something ended it.
TEST_F(MapperBench, AnIntermediarysRouteToAnUnconnectedPortMeetsTheUnboundHandlingEachTime) {
    Counting i;
    ctl.decide = [&i](RemapRequest& r) {
        r.intermediary = &i;
        return 5u; // master port 5: nothing connected
    };
    for (bool write : {false, true}) {
        // The expected text goes to standard error. Standard output is captured too, but its
        // content is dropped.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // Three accesses to the same word must give three messages. If the handler had kept a
        // channel after the first, the later ones would be answered from it and the message would
        // be missing.
        for (int k = 0; k < 3; ++k) {
            uint32_t v = 0x1234;
            const bool ok = write ? gen->write32(0x7000, 0xABCD) : gen->read32(0x7000, &v);
            EXPECT_FALSE(ok) << write << k;
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "*** Call to undefined behaviour:\n*** Call to undefined behaviour:\n"
                  "*** Call to undefined behaviour:\n")
            << write;
    }
    EXPECT_EQ(i.reads, 3);
    EXPECT_EQ(i.writes, 3);
    // Memory behind port 0 never saw the writes.
    ctl.decide = nullptr;
    // The master may still hold the route to port 5. After the change, the default answer applies
    // and the read goes to port 0.
    ctl.port.allBusMapChanging();
    EXPECT_EQ(rd(0x7000), 0u);
}

// The first reset comes before any traffic and leaves the mapper with a decision group of its own.
// Two reads then share one decision; the second reset revokes it, so the third read asks again.
TEST_F(MapperBench, ResetRevokesAndCountsAsReset) {
    mapper->control.reset();
    ASSERT_NE(mapper->decisionGroup(), nullptr);
    rd(0x1000);
    rd(0x1000);
    EXPECT_EQ(ctl.calls, 1);
    mapper->control.reset();
    rd(0x1000);
    EXPECT_EQ(ctl.calls, 2);
}

void resetAfterTraffic() {
    // Death tests match against standard error, so standard output is pointed there. This runs in
    // the death test's child process, and the test program's own output is not redirected.
    dup2(2, 1); // messages go to standard output
    PVBusMapper m("top.map", nullptr, 1, 1, mfw::Params());
    Channel<AccessRead>* c = new Channel<AccessRead>(nullptr, TransactionAttributes{});
    c->addRef();
    TransactionRecord tx;
    DownstreamRequest<AccessRead> r{0, &tx, c, 0};
    // Calls the mapper directly, as if an access had come in at slave port 0. That is enough for
    // it to count as traffic, so no master is needed.
    m.remapAccess(0, &r);
    m.control.reset();
}

TEST(Mapper, FirstResetAfterTrafficIsFatal) {
    EXPECT_DEATH(resetAfterTraffic(),
                 "top.map - Initial reset is after bus transactions have been observed at the slave port.");
}

TEST(Mapper, UnknownModesAreFatalWithTheAllowedValues) {
    // The names of the modes are case-sensitive: "Forward" is refused although 'forward' is among
    // the allowed values.
    mfw::Params p{{"handling_of_dvm_messages_from_upstream", "Forward"}};
    // The outer parentheses make a single macro argument of the comma expression, which first
    // redirects the output and then builds the mapper whose constructor ends the process.
    EXPECT_DEATH((dup2(2, 1), PVBusMapper{"m", nullptr, 1, 1, p}),
                 "Parameter 'handling_of_dvm_messages_from_upstream' is an unknown value 'Forward'\nAllowed values "
                 "are:-\n    'terminate'.*'forward'   -- forward all DVM messages in the specified direction across");
    // All three mode parameters are checked before the process ends, so one run names each of
    // them.
    EXPECT_DEATH((dup2(2, 1), PVBusMapper{"x", nullptr, 256, 257, mfw::Params(), true}),
                 "from_upstream' is an unknown value ''\n.*from_downstream.*snoop_requests' is an unknown value ''");
    // Only the snoop mode is given. The DVM mode that was left out comes back as Forward, which is
    // also what the tests with empty parameters rely on.
    PVBusMapper ok("ok", nullptr, 1, 2, {{"handling_of_upstream_snoop_requests", "handle"}});
    EXPECT_EQ(ok.snoopHandling(), PVBusMapper::Handle);
    EXPECT_EQ(ok.dvmFromUpstream(), PVBusMapper::Forward);
}

} // namespace

namespace {

// A node at the top of the tree. It finds its children through a port and can then send them
// messages.
struct DvmCpu : DVMNodeSimpleImpl {
    DvmCpu() : DVMNodeSimpleImpl("cpu") {}
    // The visitor returned by the push is handed through the port, and each node that answers is
    // collected in `downstreamStream()`. The pop with the same argument closes the discovery, so
    // the two calls have to stay paired.
    void discover(Bus& port) {
        auto v = pushDownstreamDiscovery(1, 0);
        port.discoverDownstreamChildDVMNodes(v.first);
        popDownstreamDiscovery(1);
    }
};

// A node at the bottom of the tree. It answers discovery with itself and arc 9, a number a test
// can recognise in the records, and counts the messages that reach it.
struct DvmDevice : DVMNodeSimpleImpl {
    Bus port;
    int received = 0;
    DvmDevice() : DVMNodeSimpleImpl("dev") {
        port.discoverDownstreamChildDVMNodes.bindFunction([this](DVM::DownstreamVisitor* v) { v->visit(this, 9); });
    }
    DVM::error_response_t handleMessageLocally(DVMNode*, int, DVM::Message*) override {
        ++received;
        return DVM::ok;
    }
};

// The CPU finds the device's node and not the mapper's, so its message goes to the device
// directly. The device hangs on the last of four master ports, which shows that discovery reaches
// beyond port 0.
TEST(MapperDVM, ForwardModeIsTransparent) {
    PVBusMapper m("top.map", nullptr, 1, 4, mfw::Params());
    Bus up;
    up.connectTo(m.slavePort(0));
    DvmDevice dev;
    m.masterPort(3).connectTo(dev.port);
    DvmCpu cpu;
    cpu.discover(up);
    ASSERT_EQ(cpu.downstreamStream().size(), 1u);
    EXPECT_EQ(cpu.downstreamStream()[0].node, &dev);
    DVM::Sync s;
    cpu.sendMessage(&s, nullptr);
    EXPECT_EQ(dev.received, 1);
}

TEST(MapperDVM, HandleModeHandsMessagesToTheController) {
    PVBusMapper m("top.map", nullptr, 1, 2,
                  {{"handling_of_dvm_messages_from_upstream", "handle"}, {"handling_of_upstream_snoop_requests", "handle"}});
    Controller ctl;
    std::vector<unsigned> arcs;
    void* sender = nullptr;
    // Returning an error makes the way back visible. Without a handler bound, `sendMessage` gives
    // `DVM::ok`, so an error at the CPU can only be this answer.
    ctl.port.handleDownstreamDVMMessageFromUpstream.bindFunction([&](unsigned arc, void* s, DVM::Message*) {
        arcs.push_back(arc);
        sender = s;
        return DVM::error;
    });
    std::vector<bool> snoops;
    ctl.port.handleSnoopRequest.bindFunction([&](ACE::SnoopRequest*, bool debug) { snoops.push_back(debug); });
    m.control.connectTo(ctl.port);
    Bus up;
    up.connectTo(m.slavePort(0));
    DvmCpu cpu;
    cpu.discover(up);
    ASSERT_EQ(cpu.downstreamStream().size(), 1u);
    // In this mode the mapper puts its own node in the CPU's list, which is how a message comes to
    // it instead of passing through.
    EXPECT_EQ(cpu.downstreamStream()[0].node, &m.dvmNode());
    DVM::Sync s;
    EXPECT_EQ(cpu.sendMessage(&s, nullptr), DVM::error);
    EXPECT_EQ(arcs, std::vector<unsigned>{0});
    // The sender arrives as an untyped pointer. The cast to the base class gives the address to
    // compare with, since a base part need not start where the full object does.
    EXPECT_EQ(sender, static_cast<DVMNode*>(&cpu));
    // Neighbour lists before and after the first refresh.
    std::vector<DVMNodeRecord> a(1), b;
    // `a` starts with one record on purpose: the refused call must leave it alone, while the
    // accepted one further down must clear it.
    EXPECT_FALSE(ctl.port.getDVMNodesCanSendTo(a, b));
    EXPECT_EQ(a.size(), 1u);
    DvmDevice dev;
    // The device has to be connected before the reset, because that is when the neighbours are
    // collected.
    m.masterPort(1).connectTo(dev.port);
    m.controlPort().reset(0); // the lifecycle reset collects the neighbours
    ASSERT_TRUE(ctl.port.getDVMNodesCanSendTo(a, b));
    EXPECT_TRUE(a.empty());
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].node, &dev);
    // The record names the master port the node was found behind, here 1, and the arc the node
    // itself gave when it was visited.
    EXPECT_EQ(b[0].port, 1u);
    EXPECT_EQ(b[0].arc, 9);
    // Snoops from a master port reach the controller with their debug flag.
    ACE::SnoopRequest q{};
    dev.port.aceSnoopRequest(&q);
    dev.port.debugACESnoopRequest(&q);
    EXPECT_EQ(snoops, (std::vector<bool>{false, true}));
}

// A "handle" mode whose behaviour the controller leaves unbound: what reaches the mapper before
// its first refresh (which ends the run) meets the framework's unbound handling, which says so.
TEST(MapperDVM, HandledTrafficWithoutItsBehaviourMeetsTheUnboundHandling) {
    PVBusMapper m("top.map", nullptr, 1, 2,
                  {{"handling_of_dvm_messages_from_upstream", "handle"}, {"handling_of_upstream_snoop_requests", "handle"}});
    Controller ctl;
    m.control.connectTo(ctl.port);
    Bus up;
    up.connectTo(m.slavePort(0));
    DvmCpu cpu;
    cpu.discover(up);
    ASSERT_EQ(cpu.downstreamStream().size(), 1u);
    Bus dev;
    m.masterPort(1).connectTo(dev);
    // The mapper is never reset here, because its refresh would end the process before the three
    // calls could be made. Each of them, the DVM message, the snoop and the debug snoop, gives one
    // line of the expected text.
    DVM::Sync s;
    ACE::SnoopRequest q{};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const DVM::error_response_t sent = cpu.sendMessage(&s, nullptr);
    dev.aceSnoopRequest(&q);
    dev.debugACESnoopRequest(&q);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sent, DVM::ok) << "the default handler's zero";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "*** Call to undefined behaviour:\n*** Call to undefined behaviour:\n*** Call to undefined behaviour:\n");
}

TEST(MapperDVM, InjectedSnoopsLeaveThroughTheNamedSlavePort) {
    PVBusMapper m("top.map", nullptr, 2, 1, mfw::Params());
    Controller ctl;
    m.control.connectTo(ctl.port);
    Bus up;
    std::vector<std::string> seen;
    up.aceSnoopRequest.bindFunction([&](ACE::SnoopRequest*) { seen.push_back("snoop"); });
    up.debugACESnoopRequest.bindFunction([&](ACE::SnoopRequest*) { seen.push_back("debug"); });
    up.connectTo(m.slavePort(0));
    ACE::SnoopRequest q{};
    // Without a port number the snoop leaves through slave port 0, the one `up` is connected to.
    // The last argument of both calls picks the behaviour: false takes the ordinary snoop and true
    // the debug one.
    ctl.port.injectSnoopRequest(&q, false);
    ctl.port.injectSnoopRequestOnUpstreamPort(0, &q, true);
    EXPECT_EQ(seen, (std::vector<std::string>{"snoop", "debug"}));
    // Slave port 1 is connected to nothing: the call meets the framework's unbound handling.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ctl.port.injectSnoopRequestOnUpstreamPort(1, &q, false);
    ctl.port.injectSnoopRequestOnUpstreamPort(1, &q, true);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "*** Call to undefined behaviour:\n*** Call to undefined behaviour:\n");
    // The calls for port 1 did not fall back to port 0: `up` still has just the two snoops from
    // before.
    EXPECT_EQ(seen.size(), 2u);
}

void refreshWithoutHandler() {
    PVBusMapper m("top.map", nullptr, 1, 1, {{"handling_of_dvm_messages_from_downstream", "handle"}});
    m.refreshNodes();
}

// The refresh looks for the handler its mode depends on, and exits with code 1 when there is none.
// The pattern is a regular expression, which is why stars and parentheses in the message are
// escaped.
TEST(MapperDVM, HandleModeWithoutItsBehaviourEndsTheProcess) {
    EXPECT_EXIT(refreshWithoutHandler(), testing::ExitedWithCode(1),
                "top.map: \\*\\*\\* ERROR detected on what is bound to the control port.\n"
                "The parameter handling_of_dvm_messages_from_downstream is set to pass\n"
                "DVM messages from downstream to the control port's method named:-\n"
                "      handleUpstreamDVMMessageFromDownstream\n"
                "however, the method is not bound!\n\nOnly option is to exit \\(ungracefully\\)!");
}

} // namespace

#include "mfw/component_trace.h"
#include "mfw/simulation_context.h"

namespace {

// A simulation context with nothing behind it. The mapper still gets a context that is not null,
// which it needs to offer its trace sources; with a null context `traceStub()` is null.
struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

struct Fired {
    int count = 0;
    // The fields start at 9, and the events carry 0 or 1, so a field that was never copied stands
    // out.
    uint8_t f[3] = {9, 9, 9};
};
// The event class says at which offset each field lies in the record. The callback asks it for the
// place of fields 0 to 2 and copies one byte from each.
void onDeadlock(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
    auto* s = static_cast<Fired*>(user);
    ++s->count;
    for (int i = 0; i < 3; ++i) s->f[i] = record[ec->getFieldOffset(unsigned(i))];
}
void onActive(void* user, const RZO::v1::EventClass*, const uint8_t*) { ++static_cast<Fired*>(user)->count; }

TEST(MapperTrace, DeadlockAndActiveDuringResetFire) {
    NoEngine ctx;
    PVBusMapper m("top.map", &ctx, 1, 1, mfw::Params());
    mfw::ComponentTrace* trace = m.componentTrace();
    ASSERT_NE(trace, nullptr);
    RZO::v1::TraceSource* dl = trace->getTraceSourceByName("ArchMsg.Warning.BusDeadlockDetected");
    RZO::v1::TraceSource* ar = trace->getTraceSourceByName("ArchMsg.Error.BusActiveDuringReset");
    ASSERT_NE(dl, nullptr);
    ASSERT_NE(ar, nullptr);
    // A debugger that names a source's class sees the mapper's own trace classes.
    for (auto [source, cls] : {std::pair<RZO::v1::TraceSource*, const char*>{dl, "pv::PVBusMapper::bus_deadlock_trace_t"},
                               {ar, "pv::PVBusMapper::bus_active_during_reset_t"}}) {
        int status = -1;
        // Dereferencing the source gives typeid the dynamic type, not the `TraceSource` base. The
        // demangled name is allocated with malloc, so it is released with `std::free`.
        char* name = abi::__cxa_demangle(typeid(*source).name(), nullptr, nullptr, &status);
        ASSERT_EQ(status, 0);
        EXPECT_STREQ(name, cls);
        std::free(name);
    }
    Fired d, a;
    // The argument is a mask of wanted fields. 0x7 takes fields 0, 1 and 2, the ones the callback
    // reads; the other event class is asked for none because its callback only counts.
    RZO::v1::EventClass* dec = dl->getEventClass(0x7);
    RZO::v1::EventClass* aec = ar->getEventClass(0);
    ASSERT_NE(dec, nullptr);
    ASSERT_NE(aec, nullptr);
    dec->RegisterCallback(&onDeadlock, &d);
    aec->RegisterCallback(&onActive, &a);
    // The three flags come out as the three fields of the event, in the same order: true, false,
    // true gives 1, 0, 1.
    m.resetSeen(true, false, true);
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.f[0], 1);
    EXPECT_EQ(d.f[1], 0);
    EXPECT_EQ(d.f[2], 1);
    // With the reset line held, an access counts as activity during reset. The loop sends one
    // debug and one ordinary access, and the event fires for the ordinary one.
    m.resetPort.setValue(mfw::Signal::Set);
    for (bool debug : {true, false}) {
        auto* c = new Channel<AccessRead>(nullptr, TransactionAttributes{});
        c->key.setBit(TransactionAttributes::DEBUG, debug);
        // The channel is handled by reference count. The reference taken here is given back by
        // `release()` at the end of the round.
        c->addRef();
        TransactionRecord tx;
        DownstreamRequest<AccessRead> r{0, &tx, c, 0};
        m.remapAccess(0, &r);
        c->release();
    }
    EXPECT_EQ(a.count, 1); // the debug access does not count
    // The callbacks point at `d` and `a`, which are locals, so they are taken off before those go
    // out of scope.
    dec->UnregisterCallback(&onDeadlock, &d);
    aec->UnregisterCallback(&onActive, &a);
}

} // namespace

#include "mfw/event_source.h"
#include "pv/huve_trace_stub.h"
#include "vrtapi/huve_types.h"

namespace {

TEST(MapperTrace, TheStubOffersBothSourcesUnderTheMapperType) {
    NoEngine ctx;
    PVBusMapper m("map", &ctx, 1, 1, mfw::Params());
    qzs::HUVETraceStub* stub = m.traceStub();
    ASSERT_NE(stub, nullptr);
    EXPECT_STREQ(stub->typeName(), "PVBusMapper");
    EXPECT_STREQ(stub->version(), "0.11.34");
    vrtapi::HUVETargetFeatures_t f;
    ASSERT_EQ(stub->HUVEXfaceGetFeatures(&f), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(f.targetName, "PVBusMapper");
    EXPECT_STREQ(f.targetVersion, "0.11.34");
    ASSERT_EQ(stub->traceSources().size(), 2u);
    EXPECT_STREQ(stub->traceSources()[0]->getName(), "ArchMsg.Warning.BusDeadlockDetected");
    EXPECT_STREQ(stub->traceSources()[1]->getName(), "ArchMsg.Error.BusActiveDuringReset");
    // The lifecycle population publishes the stub as the component's own interface.
    mfw::Component::HUVEMap map;
    m.controlPort().populateHUVEMap(map, "top.");
    // The key is the prefix handed in followed by the component's name: "top." and "map" give
    // "top.map".
    ASSERT_EQ(map.count("top.map"), 1u);
    uint32_t rev = 0;
    EXPECT_EQ(map["top.map"], stub->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));

    // The stub takes its interface back out of its owner's map when it goes.
    mfw::Component owner("own", nullptr);
    {
        // The stub lives only inside this block. While it exists the owner lists it under "own";
        // after the block the owner's map has to come back empty.
        qzs::HUVETraceStub own(nullptr, "X", "own", &owner);
        mfw::Component::HUVEMap m1;
        owner.controlPort().populateHUVEMap(m1, "");
        EXPECT_EQ(m1.count("own"), 1u);
    }
    mfw::Component::HUVEMap m2;
    owner.populateHUVEMap(m2, "");
    EXPECT_TRUE(m2.empty());

    PVBusMapper bare("top.bare", nullptr, 1, 1, mfw::Params());
    EXPECT_EQ(bare.traceStub(), nullptr);
    mfw::Component::HUVEMap none;
    bare.populateHUVEMap(none, "");
    EXPECT_TRUE(none.empty());
}

TEST_F(MapperBench, SinksCacheTheirRouteAndKeepNoData) {
    // The record-level data is checked in MapperSinks; here the route and the result.
    ctl.decide = [](RemapRequest&) { return unsigned(REMAP_TO_OK_SINK); };
    uint32_t v = 0;
    EXPECT_TRUE(gen->read32(0x7010, &v));
    // Same page as the read before, so the decision is reused and the call count stays at 1.
    EXPECT_TRUE(gen->read32(0x7020, &v)); // the cached route still reaches the sink
    EXPECT_EQ(ctl.calls, 1);
    // A burst into the master's own buffer gets the sink's zero bytes.
    uint8_t burst[16];
    // Filled with a value other than zero, so that the zero bytes checked below must have been
    // written by the sink.
    std::memset(burst, 0xAA, sizeof burst);
    ASSERT_TRUE(gen->readBurst(0x7040, burst, 0, 16, false, nullptr));
    for (uint8_t b : burst) EXPECT_EQ(b, 0u);
    EXPECT_TRUE(gen->write32(0x7030, 5));
    ctl.decide = [](RemapRequest&) { return unsigned(REMAP_TO_ABORT_SINK); };
    // Takes a page that has no read route yet. Page 0x7000 still has its cached route to the OK
    // sink, so the new answer would not be asked for there.
    EXPECT_FALSE(gen->read32(0x9000, &v));
    // Nothing was written behind the OK sink.
    ctl.decide = nullptr;
    EXPECT_EQ(rd(0x7030), 0u);
}

// Calls the mapper directly with a hand-made record, because a zero-beat access and its exact
// result code can be checked at that level.
TEST(MapperSinks, ReadsGetZeroBytesAndZeroBeatAccessesWontPrefetch) {
    for (unsigned choice : {unsigned(REMAP_TO_OK_SINK), unsigned(REMAP_TO_ABORT_SINK)}) {
        PVBusMapper m("top.map", nullptr, 1, 1, mfw::Params());
        Controller ctl;
        ctl.decide = [choice](RemapRequest&) { return choice; };
        m.control.connectTo(ctl.port);
        for (uint32_t beats : {0u, 1u}) {
            auto* c = new Channel<AccessRead>(nullptr, TransactionAttributes{});
            c->addRef();
            uint8_t data[4] = {1, 2, 3, 4};
            TransactionRecord tx;
            tx.beatCount = beats;
            tx.sizeCode = 2;
            tx.data = data;
            DownstreamRequest<AccessRead> r{0x1000, &tx, c, 0};
            const Tx_Result res = m.remapAccess(0, &r);
            // The number of beats decides before the sink does: with no beats both sinks answer
            // WONTPREFETCH, and with one beat each gives its own result.
            const Tx_Result want = beats == 0 ? Tx_Result(Tx_Result::WONTPREFETCH)
                                   : choice == REMAP_TO_OK_SINK ? Tx_Result(Tx_Result::OK)
                                                                : Tx_Result(Tx_Result::ABORT);
            EXPECT_EQ(res.value(), want.value()) << choice << " " << beats;
            // A read with beats gets the sink's zero bytes, whatever its result.
            const uint8_t want0 = beats ? 0 : 1, want3 = beats ? 0 : 4;
            EXPECT_EQ(data[0], want0) << choice << " " << beats;
            EXPECT_EQ(data[3], want3) << choice << " " << beats;
            c->release();
        }
    }
}

// The upstream end of the snoop path. Separate counters show whether an ordinary and a debug snoop
// each arrived at the matching behaviour.
struct SnoopingCpu {
    Bus port;
    int snoops = 0, debugSnoops = 0;
    SnoopingCpu() {
        port.aceSnoopRequest.bindFunction([this](ACE::SnoopRequest*) { ++snoops; });
        port.debugACESnoopRequest.bindFunction([this](ACE::SnoopRequest*) { ++debugSnoops; });
    }
};

// Which calls cross the mapper without its code, per mode.
TEST(MapperPassThrough, ForwardModesConnectTheirBehavioursStraightThrough) {
    struct Case {
        const char* dvmUp;
        const char* dvmDown;
        const char* snoops;
        // Discovery from upstream depends on `dvmUp`, discovery from downstream on `dvmDown`, and
        // both kinds of snoop on `snoops`. In the second case only the downstream DVM mode
        // forwards, so only the parent is found.
        bool childFound;
        bool parentFound;
        bool snoopArrives;
    } cases[] = {
        {"forward", "forward", "forward", true, true, true},
        {"terminate", "forward", "terminate", false, true, false},
        {"forward", "terminate", "forward", true, false, true},
    };
    for (const Case& k : cases) {
        PVBusMapper m("top.map", nullptr, 1, 4,
                      {{"handling_of_dvm_messages_from_upstream", k.dvmUp},
                       {"handling_of_dvm_messages_from_downstream", k.dvmDown},
                       {"handling_of_upstream_snoop_requests", k.snoops}});
        SnoopingCpu cpu;
        int parents = 0;
        cpu.port.discoverUpstreamParentDVMNodes.bindFunction([&](DVM::UpstreamVisitor*) { ++parents; });
        cpu.port.connectTo(m.slavePort(0));
        DvmDevice dev;
        m.masterPort(2).connectTo(dev.port);
        // The mapper's own code is not on these paths: the connectors resolve to the far side.
        EXPECT_EQ(!dev.port.aceSnoopRequest.isUnbound(), k.snoopArrives) << k.snoops;
        if (!dev.port.aceSnoopRequest.isUnbound()) {
            ACE::SnoopRequest q{};
            dev.port.aceSnoopRequest(&q);
            dev.port.debugACESnoopRequest(&q);
        }
        EXPECT_EQ(cpu.snoops, k.snoopArrives ? 1 : 0);
        EXPECT_EQ(cpu.debugSnoops, k.snoopArrives ? 1 : 0);
        // The bound lambda does not touch its visitor, so null is enough to show that the call
        // arrives.
        if (!dev.port.discoverUpstreamParentDVMNodes.isUnbound()) dev.port.discoverUpstreamParentDVMNodes(nullptr);
        EXPECT_EQ(parents, k.parentFound ? 1 : 0) << k.dvmDown;
        DvmCpu up;
        Bus probe;
        probe.connectTo(m.slavePort(0));
        if (!probe.discoverDownstreamChildDVMNodes.isUnbound()) up.discover(probe);
        // With "terminate" upstream, either the behaviour is unbound or nobody answers; in both
        // cases the list stays empty.
        EXPECT_EQ(up.downstreamStream().size(), k.childFound ? 1u : 0u) << k.dvmUp;
    }
}

TEST(MapperPassThrough, OnlyTheMaskedBehavioursAreConnected) {
    // The chain is `near` - `from` - `to` - `far`, and the only link between `from` and `to` is
    // what the mask names. Reads travel from `near` to `far` and snoops the other way, so the mask
    // is tried in both directions.
    Bus from, to, far;
    to.connectTo(far);
    int reads = 0, snoops = 0;
    far.doReadAccess.bindFunction([&](DownstreamRequest<AccessRead>*) {
        ++reads;
        return Tx_Result(Tx_Result::OK);
    });
    Bus near;
    near.aceSnoopRequest.bindFunction([&](ACE::SnoopRequest*) { ++snoops; });
    near.connectTo(from);
    connectBusBehaviours(from, to, BUS_ACE_SNOOP_REQUEST | BUS_DO_READ_ACCESS);
    EXPECT_FALSE(near.doReadAccess.isUnbound());
    near.doReadAccess(nullptr);
    EXPECT_EQ(reads, 1);
    ACE::SnoopRequest q{};
    far.aceSnoopRequest(&q);
    EXPECT_EQ(snoops, 1);
    // The write access and the debug snoop are not in the mask, so they do not resolve across the
    // gap.
    EXPECT_TRUE(near.doWriteAccess.isUnbound());
    EXPECT_TRUE(far.debugACESnoopRequest.isUnbound());
}

// --- master ports made on first look-up ---------------------------------------------------

// Every way of naming master port 12 gives the port that a decision for 12 routes to.
TEST(MapperPorts, EachLookUpMakesThePortItNames) {
    using Find = std::function<mfw::Port*(PVBusMapper&)>;
    const std::pair<const char*, Find> ways[] = {
        {"findPort", [](PVBusMapper& m) { return &m.findPort("pvbus_m[12]"); }},
        {"lookupPort", [](PVBusMapper& m) { return m.lookupPort("pvbus_m[12]"); }},
        {"findPortArrayElement", [](PVBusMapper& m) { return &m.findPortArrayElement("pvbus_m", 12); }},
        {"lookupPortArrayElement", [](PVBusMapper& m) { return m.lookupPortArrayElement("pvbus_m", 12); }},
        {"masterPort", [](PVBusMapper& m) { return static_cast<mfw::Port*>(&m.masterPort(12)); }},
    };
    // Each way gets a mapper of its own, so the look-up under test is the one that makes port 12.
    for (const auto& way : ways) {
        BusMaster master("top.cpu", nullptr);
        PVBusMapper mapper("top.map", nullptr, 1, 64, mfw::Params());
        std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x10000, 3)};
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
        Controller ctl;
        ctl.decide = [](RemapRequest&) { return 12u; };
        master.pvbus_m.connectTo(mapper.slavePort(0));
        mapper.control.connectTo(ctl.port);
        // Nothing has named port 12 before this line. The checks that follow must find the same
        // port by other ways and must not make a second one.
        mfw::Port* p = way.second(mapper);
        ASSERT_NE(p, nullptr) << way.first;
        EXPECT_EQ(p, &mapper.masterPort(12)) << way.first;
        EXPECT_EQ(p, mapper.lookupPort("pvbus_m[12]")) << way.first;
        EXPECT_EQ(p->getName(), "pvbus_m[12]");
        EXPECT_EQ(mapper.masterPortCount(), 64u);
        // The RAM is connected through the port that was found, so the data can only come back if
        // a decision for 12 leads to this very object.
        p->connectTo(ram->pvbus_s);
        TransactionGenerator* gen = master.control.createTransactionGenerator();
        ASSERT_TRUE(gen->write32(0x2010, 0x11223344)) << way.first;
        uint32_t v = 0;
        ASSERT_TRUE(gen->read32(0x2010, &v)) << way.first;
        EXPECT_EQ(v, 0x11223344u) << way.first;
        // A port that is never made has nothing behind it: a decision for it aborts.
        ctl.decide = [](RemapRequest&) { return 40u; };
        EXPECT_FALSE(gen->read32(0x3000, &v)) << way.first;
    }
    // Names that are not master ports make nothing.
    PVBusMapper mapper("top.map", nullptr, 1, 64, mfw::Params());
    // The number has to be written just as the port's name has it: a leading zero, an empty index
    // or trailing letters do not match. 4294967308 is 2^32 + 12, which would turn into 12 if it
    // were cut to 32 bits.
    for (const char* name : {"pvbus_m[64]", "pvbus_m[012]", "pvbus_m[]", "pvbus_m[1x]", "pvbus_m", "pvbus_m[4294967308]",
                             "pvbus_m[-1]", "pvbus_s[0]"})
        EXPECT_EQ(mapper.lookupPort(name), nullptr) << name;
}

// Slave port 0's straight-through discovery reaches the masters in index order, whatever order
// they were first looked up in, and only then what the slave port itself was connected to.
TEST(MapperPorts, LookUpOrderKeepsTheFanOutInIndexOrder) {
    const std::vector<unsigned> orders[] = {{5, 2, 7}, {7, 5, 2}, {2, 5, 7}, {0, 7, 3, 1}};
    // With `outward` set, the slave port also has a device of its own connected to it, which has
    // to come last in the fan-out.
    for (bool outward : {false, true}) {
        for (const auto& order : orders) {
            std::vector<const DVMNode*> seen[2];
            for (int made = 0; made < 2; ++made) {
                PVBusMapper m("top.map", nullptr, 1, 8, mfw::Params());
                // Asking for the published ports makes all eight masters. The run with `made` at 0
                // makes them one by one in the given order, and both runs must show the same
                // fan-out. The other 5 are the ports that are not masters.
                if (made) { EXPECT_EQ(m.getPublishedPorts().size(), 8u + 5u); } // every master made now
                Bus up;
                up.connectTo(m.slavePort(0));
                DvmDevice own;
                if (outward) m.slavePort(0).connectTo(own.port);
                std::vector<std::unique_ptr<DvmDevice>> devs;
                for (unsigned i : order) {
                    devs.push_back(std::make_unique<DvmDevice>());
                    m.findPortArrayElement("pvbus_m", int(i)).connectTo(devs.back()->port);
                }
                DvmCpu cpu;
                cpu.discover(up);
                for (const auto& e : cpu.downstreamStream()) seen[made].push_back(e.node);
                // Index order: the devices sorted by the port they hang on.
                std::vector<unsigned> byPort(order);
                std::sort(byPort.begin(), byPort.end());
                ASSERT_EQ(seen[made].size(), order.size() + (outward ? 1 : 0));
                for (std::size_t k = 0; k < byPort.size(); ++k) {
                    // Finds which device hangs on the port that comes k-th. For the order 5, 2, 7
                    // the sorted ports are 2, 5, 7; port 2 is at position 1 in the order, so
                    // `devs[1]` must be seen first.
                    const std::size_t d = std::find(order.begin(), order.end(), byPort[k]) - order.begin();
                    EXPECT_EQ(seen[made][k], devs[d].get()) << k;
                }
                if (outward) { EXPECT_EQ(seen[made].back(), &own); }
            }
        }
    }
}

// A failed look-up lists every published name, made or not, as a mapper with all of them made does.
TEST(MapperPorts, FailureListingAndUnpublishingSeeEveryPort) {
    // Returns the text printed by a failed look-up. The look-up itself gives the shared null port
    // rather than ending the program.
    auto failure = [](PVBusMapper& m) {
        ::testing::internal::CaptureStdout();
        mfw::Port& p = m.findPort("pvbus_m[99]");
        const std::string text = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(&p, &mfw::getNullPort());
        return text;
    };
    PVBusMapper lazy("top.map", nullptr, 1, 64, mfw::Params());
    // Just one port is made here, while the call on `eager` below makes all of them. Equal
    // listings then mean that the report does not depend on which ports exist.
    lazy.masterPort(3);
    PVBusMapper eager("top.map", nullptr, 1, 64, mfw::Params());
    EXPECT_EQ(eager.getPublishedPorts().size(), 64u + 5u);
    const std::string text = failure(lazy);
    EXPECT_EQ(text, failure(eager));
    EXPECT_NE(text.find("\tpvbus_m[63]\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\tpvbus_m[0]\t"), std::string::npos) << text;

    PVBusMapper m("top.map", nullptr, 1, 64, mfw::Params());
    // Port 20 has not been named before, so unpublishing it must make it. The port goes on
    // existing as `masterPort(20)`; what disappears is its name, and the published count falls
    // from 69 to 68.
    mfw::Port* p = m.unpublishPort("pvbus_m[20]");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, &m.masterPort(20));
    EXPECT_EQ(m.lookupPort("pvbus_m[20]"), nullptr);
    EXPECT_EQ(m.getPublishedPorts().count("pvbus_m[20]"), 0u);
    EXPECT_EQ(m.getPublishedPorts().size(), 63u + 5u);
    PVBusMapper n("top.map", nullptr, 1, 64, mfw::Params());
    n.masterPort(1);
    // The array holds one port that was made, 1, and many that were not, such as 40. Both must be
    // gone from the names, and only the 5 other ports remain.
    n.unpublishPortArray("pvbus_m", 64);
    EXPECT_EQ(n.lookupPort("pvbus_m[1]"), nullptr);
    EXPECT_EQ(n.lookupPort("pvbus_m[40]"), nullptr);
    EXPECT_EQ(n.getPublishedPorts().size(), 5u);
}

// Tearing down a mapper with a few masters made leaves its neighbours unconnected.
TEST(MapperPorts, TeardownWithSomeMastersMade) {
    // Runs both orders of destruction, since either end of a connection may go first.
    for (bool mapperFirst : {true, false}) {
        auto m = std::make_unique<PVBusMapper>("top.map", nullptr, 1, 64, mfw::Params());
        Bus up;
        up.connectTo(m->slavePort(0));
        auto dev = std::make_unique<DvmDevice>();
        m->findPort("pvbus_m[9]").connectTo(dev->port);
        // Made but never connected, so the teardown also meets a port with nothing on it.
        m->masterPort(30);
        DvmCpu cpu;
        cpu.discover(up);
        EXPECT_EQ(cpu.downstreamStream().size(), 1u);
        if (mapperFirst) {
            m.reset();
            EXPECT_TRUE(up.discoverDownstreamChildDVMNodes.isUnbound());
            EXPECT_TRUE(dev->port.discoverUpstreamParentDVMNodes.isUnbound());
            dev.reset();
        } else {
            dev.reset();
            // The device on port 9 was the one node that answered discovery. With it gone, the
            // path through the mapper leads nowhere and the upstream end counts as unbound again.
            EXPECT_TRUE(up.discoverDownstreamChildDVMNodes.isUnbound());
            m.reset();
        }
    }
}

} // namespace

// Marked or not, every new route asks the controller: each page of RAM and each direction forms
// its own route. A route of a direction-independent answer keeps direct access both ways.
TEST(MapperMarks, MarkedAnswersAreAskedPerRouteAndKeepDirectAccessBothWays) {
    struct Case {
        bool address, direction;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.address << c.direction);
        std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
        std::unique_ptr<PVBusMapper> mapper{new PVBusMapper("top.map", nullptr, 1, 1, mfw::Params())};
        std::unique_ptr<BusDecoder> decoder{new BusDecoder("top.bus", nullptr)};
        std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x10000, 3)};
        Controller ctl;
        master->pvbus_m.connectTo(mapper->slavePort(0));
        mapper->masterPort(0).connectTo(decoder->pvbus_s);
        decoder->mapRange(0x0, 0xFFFF, 0x0, 0xFFFF)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
        mapper->control.connectTo(ctl.port);
        // A later reset is part of this test, and it must not be the first one, because a first
        // reset after traffic ends the process.
        ctl.port.reset(); // before any traffic, as a system reset comes
        ctl.decide = [&c](RemapRequest& r) {
            if (c.address) r.markAddressIndependent();
            if (c.direction) r.markDirectionIndependent();
            r.attributes->setBit(TransactionAttributes::PRIVILEGED, true);
            return 0u;
        };
        TransactionGenerator* gen = master->control.createTransactionGenerator();
        uint32_t v = 0;
        ASSERT_TRUE(gen->read32(0x2010, &v));
        ASSERT_TRUE(gen->read32(0x3010, &v));
        // Two reads in two pages make two calls even when the answer is marked address
        // independent. The two writes bring the count to 4, and reading a page that was so far
        // only written makes it 5.
        EXPECT_EQ(ctl.calls, 2);
        ASSERT_TRUE(gen->write32(0x4010, 0x44));
        ASSERT_TRUE(gen->write32(0x5010, 0x55));
        EXPECT_EQ(ctl.calls, 4);
        ASSERT_TRUE(gen->read32(0x5010, &v));
        EXPECT_EQ(v, 0x55u);
        EXPECT_EQ(ctl.calls, 5);
        // Direct access asked for a read: both ways only on a direction-independent route.
        TransactionAttributes attrs;
        CoherentOperationRecord op;
        DirectAccessRegion region;
        ASSERT_TRUE(gen->requestDirectAccess(true, &attrs, &op, 0x4010, &region));
        // Page 0x4000 has only been written, and access is asked for a read. The result is 3 for
        // both directions or 1 for reads alone.
        EXPECT_EQ(region.access, c.direction ? 3u : 1u);
        // A reset of the mapper drops the cached routes: the next access asks again.
        const int before = ctl.calls;
        ctl.port.reset();
        ASSERT_TRUE(gen->read32(0x6010, &v));
        EXPECT_EQ(ctl.calls, before + 1);
    }
}

// A controller whose answer changes says so with allBusMapChanging; every later access that
// reaches the mapper asks the controller again, marked answer or not, with or without the
// mapper's own decision group.
TEST(MapperMarks, AChangedAnswerIsAskedForAfterABusMapChange) {
    for (const bool marked : {false, true})
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(testing::Message() << "marked " << marked << " reset " << reset);
            std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
            std::unique_ptr<PVBusMapper> mapper{new PVBusMapper("top.map", nullptr, 1, 1, mfw::Params())};
            std::unique_ptr<BusDecoder> decoder{new BusDecoder("top.bus", nullptr)};
            std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x10000, 3)};
            Controller ctl;
            master->pvbus_m.connectTo(mapper->slavePort(0));
            mapper->masterPort(0).connectTo(decoder->pvbus_s);
            decoder->mapRange(0x0, 0xFFFF, 0x0, 0xFFFF)->connectTo(ram->pvbus_s);
            ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
            mapper->control.connectTo(ctl.port);
            // With the early reset the mapper has its own decision group, and without it the
            // mapper has seen no reset at all. The change must drop the cached answers either way.
            if (reset) ctl.port.reset();
            bool blocked = false;
            ctl.decide = [&](RemapRequest& r) {
                if (marked) {
                    r.markAddressIndependent();
                    r.markDirectionIndependent();
                }
                return blocked ? unsigned(REMAP_TO_ABORT_SINK) : 0u;
            };
            TransactionGenerator* gen = master->control.createTransactionGenerator();
            uint32_t v = 0;
            ASSERT_TRUE(gen->write32(0x2010, 0x5A));
            ASSERT_TRUE(gen->read32(0x2010, &v));
            EXPECT_EQ(v, 0x5Au);
            EXPECT_EQ(ctl.calls, 2);
            // The answer is changed before the change is announced, so an access that asks after
            // the announcement gets the new one.
            blocked = true;
            ctl.port.allBusMapChanging();
            EXPECT_FALSE(gen->read32(0x2010, &v));
            EXPECT_FALSE(gen->read32(0x7010, &v));
            EXPECT_FALSE(gen->write32(0x2010, 0x77));
            // Two accesses before the change and three after it: a read of the page used before, a
            // read of a new page and a write, each with a decision of its own.
            EXPECT_EQ(ctl.calls, 5);
            blocked = false;
            ctl.port.allBusMapChanging();
            ASSERT_TRUE(gen->read32(0x2010, &v));
            // The write of 0x77 went to the abort sink, so the RAM still holds the first value.
            EXPECT_EQ(v, 0x5Au);
        }
}

namespace {

// One connector of a port's dump: its class, its name and the names on both of its link lists.
struct DumpedConnector {
    std::string kind, name;
    std::vector<std::string> to, from;
};

// Reads the text of `dump()` line by line. A header line opens a new connector, and indented lines
// add names to the list that is current at that moment.
std::vector<DumpedConnector> dumpedConnectors(const mfw::Port& port) {
    testing::internal::CaptureStdout();
    port.dump();
    std::istringstream text(testing::internal::GetCapturedStdout());
    std::vector<DumpedConnector> out;
    std::vector<std::string>* list = nullptr;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("SlaveConnector:", 0) == 0 || line.rfind("MasterConnector:", 0) == 0) {
            const std::size_t colon = line.find(':');
            // Takes what follows the colon and the spaces after it. The name ends at the first
            // opening bracket, or at the end of the line if there is none.
            const std::string rest = line.substr(line.find_first_not_of(' ', colon + 1));
            out.push_back({line.substr(0, colon), rest.substr(0, rest.find('(')), {}, {}});
            // Taken again after each new connector, because `out` may move its elements when it
            // grows and a pointer into it would then be stale. A connector starts with its
            // outgoing links.
            list = &out.back().to;
            continue;
        }
        // Text before the first header belongs to no connector and is passed over.
        if (out.empty()) continue;
        if (line.rfind("  connected from ", 0) == 0) list = &out.back().from;
        else if (line.rfind("    ", 0) == 0 && list) list->push_back(line.substr(4));
        else if (line.rfind("Active behaviour list", 0) == 0) list = nullptr;
    }
    return out;
}

// Which side implements each behaviour: the controller answers the slave connectors, the
// mapper the master connectors, and the mapper's "control" is the end that connects.
const std::pair<const char*, const char*> kMapperControlEnds[] = {
    {"remap", "SlaveConnector"},
    {"allBusMapChanging", "MasterConnector"},
    {"handleUpstreamDVMMessageFromDownstream", "SlaveConnector"},
    {"handleDownstreamDVMMessageFromUpstream", "SlaveConnector"},
    {"getDVMNodesCanSendTo", "MasterConnector"},
    {"sendDVMMessage", "MasterConnector"},
    {"getMyArcIdentifier", "MasterConnector"},
    {"printDVMNodes", "MasterConnector"},
    {"handleSnoopRequest", "SlaveConnector"},
    {"injectSnoopRequest", "MasterConnector"},
    {"injectSnoopRequestOnUpstreamPort", "MasterConnector"},
    {"reset", "MasterConnector"},
};

TEST(MapperControl, TheDumpOfALoggersMapperShowsEachSidesBehavioursAndTheMapperConnecting) {
    PVBusLogger logger("top.log", nullptr, mfw::Params());
    const std::vector<DumpedConnector> dumped = dumpedConnectors(logger.mapper().control);
    // The loop below indexes the table and the dump together, so their lengths are asserted first.
    // Comparing position by position also fixes the order in which the behaviours are dumped.
    ASSERT_EQ(dumped.size(), std::size(kMapperControlEnds));
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const std::string behaviour = kMapperControlEnds[i].first;
        EXPECT_EQ(dumped[i].name, "top.log.mapper.control." + behaviour);
        EXPECT_EQ(dumped[i].kind, kMapperControlEnds[i].second) << behaviour;
        EXPECT_EQ(dumped[i].to, std::vector<std::string>{"(unpublished port)." + behaviour}) << behaviour;
        // The link is listed on the outgoing side and nothing is listed as coming in, so it was
        // the mapper's "control" that made the connection.
        EXPECT_TRUE(dumped[i].from.empty()) << behaviour;
    }
}

// A mapper's "control" wired to a slave's "control": the two "reset" behaviours are implemented
// on opposite sides, so the connection fails and the report names both classes.
TEST(MapperControl, WiredToASlavesControlTheConnectionFailsNamingBothClasses) {
    struct Case {
        bool mapperFirst;
        // The source is the port `connectTo` is called on, so swapping the two ends swaps both the
        // names and the classes in the report. The names are parts of a regular expression, hence
        // the escaped dots.
        const char *source, *sourceClass, *target, *targetClass;
    };
    const Case cases[] = {
        {true, "top\\.map\\.control\\.reset", "MasterConnector", "top\\.ram\\.control\\.reset", "SlaveConnector"},
        {false, "top\\.ram\\.control\\.reset", "SlaveConnector", "top\\.map\\.control\\.reset", "MasterConnector"},
    };
    for (const Case& c : cases) {
        // The whole bench is built inside the lambda, so it exists only in the child process that
        // the failed connection ends.
        auto run = [&] {
            PVBusMapper mapper("top.map", nullptr, 1, 1, mfw::Params());
            std::unique_ptr<BusSlave> ram(BusSlave::create("top.ram", nullptr, 0x1000, 3));
            // The report goes to standard output; re-routed so the death test can match it.
            fflush(stdout);
            dup2(2, 1);
            if (c.mapperFirst) mapper.control.connectTo(ram->findPort("control"));
            else ram->findPort("control").connectTo(mapper.control);
        };
        const std::string expected = std::string("Connecting 'reset' from ") + c.source + " to " + c.target +
                                     " : FAILED\n\n"
                                     "\\*\\*\\* ERROR: incompatible 'reset' behavior in port protocols\\.\n"
                                     "  Cannot connect the following two behaviors:\n"
                                     "    Source: \"" +
                                     c.source + "\" \\(.*" + c.sourceClass +
                                     ".*\\)\n"
                                     "    Target: \"" +
                                     c.target + "\" \\(.*" + c.targetClass +
                                     ".*\\)\n\n"
                                     "----- detailed dumps of failing connectors -----\n" +
                                     c.sourceClass + ": *" + c.source + "\\(.*\n(.*\n)*" + c.targetClass +
                                     ": *" + c.target + "\\(";
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), ::testing::ContainsRegex(expected)) << c.source;
    }
}

} // namespace
