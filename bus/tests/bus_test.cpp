// Masters, decoders and slaves wired together on the component framework.
#include "pv/bus_decoder.h"
#include "pv/bus_factories.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/far_atomic.h"
#include "pv/memory_page.h"
#include "pv/metadata.h"
#include "pv/random_context_generator.h"

#include "mfw/component_trace.h"
#include "mfw/simulation_context.h"
#include "mfw/singleton.h"

#include "mfw/singleton.h"
#include "mfw/sync.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <type_traits>
#include <typeinfo>
#include <chrono>
#include <thread>

#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace pv;

namespace {

struct Observer : BusMasterObserver {
    std::vector<Range> revoked;
    std::vector<std::vector<bool>> resets;
    std::function<void()> onRevoked;
    void revokePrefetchRange(uint64_t f, uint64_t l) override {
        revoked.push_back(Range{f, l});
        if (onRevoked) onRevoked();
    }
    std::function<void()> onReset;
    void resetSeen(bool m, bool i, bool s) override {
        resets.push_back({m, i, s});
        if (onReset) onReset();
    }
    bool revokedCovering(uint64_t a) const {
        for (const Range& r : revoked)
            if (!r.empty() && r.first <= a && a <= r.last) return true;
        return false;
    }
};

// A device behind a slave: records calls, answers reads with a pattern.
struct FakeDevice {
    Device port;
    std::vector<uint64_t> reads, writes;
    std::function<void()> onRead, onWrite;
    Tx_Result result = Tx_Result::OK;
    FakeDevice() {
        port.read.bindFunction([this](ReadTransaction t) {
            reads.push_back(t.getAddress());
            if (onRead) onRead();
            if (t.data()) std::memset(t.data(), 0xA5, t.getBeatBytes());
            return result;
        });
        port.debugRead.bindFunction([this](ReadTransaction t) {
            reads.push_back(t.getAddress());
            return result;
        });
        port.write.bindFunction([this](WriteTransaction t) {
            writes.push_back(t.getAddress());
            if (onWrite) onWrite();
            return result;
        });
        port.debugWrite.bindFunction([this](WriteTransaction t) {
            writes.push_back(t.getAddress());
            return result;
        });
    }
};

// master -> decoder -> { ram at 0x0 (64 KiB), slave2 at 0x100000 (64 KiB) }
struct Bench : ::testing::Test {
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<BusDecoder> decoder{new BusDecoder("top.bus", nullptr)};
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x10000, 3)};
    std::unique_ptr<BusSlave> dev{BusSlave::create("top.dev", nullptr, 0x10000, 3)};
    FakeDevice device;
    Bus* ramPort = nullptr;
    Bus* devPort = nullptr;
    TransactionGenerator* gen = nullptr;
    Observer obs;

    void SetUp() override {
        master->pvbus_m.connectTo(decoder->pvbus_s);
        ramPort = decoder->mapRange(0x0, 0xFFFF, 0x0, 0xFFFF);
        devPort = decoder->mapRange(0x100000, 0x10FFFF, 0x0, 0xFFFF);
        ramPort->connectTo(ram->pvbus_s);
        devPort->connectTo(dev->pvbus_s);
        dev->device.connectTo(device.port);
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
        gen->setBusMasterObserver(&obs);
    }
    uint64_t rd64(uint64_t a) {
        uint64_t v = 0;
        EXPECT_TRUE(gen->read64(a, &v));
        return v;
    }
    TransactionGeneratorImpl* impl() { return static_cast<TransactionGeneratorImpl*>(gen); }
};

} // namespace

TEST_F(Bench, EveryWidthAndOffsetReadsBackWhereItWasWritten) {
    for (int32_t code = 0; code <= 4; ++code) {
        const uint32_t n = 1u << code;
        for (uint64_t off : {0ull, 1ull, 3ull, 5ull, 0xFF9ull}) {
            const uint64_t a = 0x2000 + off;
            uint8_t in[16], out[16] = {};
            for (uint32_t i = 0; i < n; ++i) in[i] = uint8_t(0x10 * code + i + off);
            uint8_t st[2] = {};
            ASSERT_TRUE(gen->write(a, code, in, false, st)) << n << "@" << off;
            ASSERT_TRUE(gen->read(a, code, out, false, st)) << n << "@" << off;
            EXPECT_EQ(std::memcmp(in, out, n), 0) << n << " bytes at offset " << off;
            // Beats live at the address rounded down to their size.
            uint8_t b = 0;
            ASSERT_TRUE(gen->read8((a & ~uint64_t(n - 1)), &b));
            EXPECT_EQ(b, in[0]) << n << "@" << off;
        }
    }
}

TEST_F(Bench, BurstsAndWideBeatsSplitAtTheMaximumWidth) {
    std::vector<uint8_t> in(4096), out(4096);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7);
    std::vector<uint8_t> st(256, 0);
    ASSERT_TRUE(gen->writeBurst(0x3000, in.data(), 4, 256, false, st.data()));
    EXPECT_EQ(st[0], 1);
    EXPECT_EQ(st[255], 1);
    ASSERT_TRUE(gen->readBurst(0x3000, out.data(), 3, 512, false, nullptr));
    EXPECT_EQ(in, out);
    EXPECT_EQ(impl()->record().beatCount, 1u);
    // A 16-byte beat with an 8-byte slave and no status array: served whole, still correct.
    uint8_t w[16], r[16] = {};
    for (int i = 0; i < 16; ++i) w[i] = uint8_t(0xC0 + i);
    ASSERT_TRUE(gen->write(0x4010, 4, w, false, nullptr));
    uint64_t lo = rd64(0x4010), hi = rd64(0x4018);
    EXPECT_EQ(std::memcmp(&lo, w, 8), 0);
    EXPECT_EQ(std::memcmp(&hi, w + 8, 8), 0);
    uint8_t s1 = 0;
    ASSERT_TRUE(gen->read(0x4010, 4, r, false, &s1));
    EXPECT_EQ(std::memcmp(w, r, 16), 0);
    EXPECT_EQ(s1, 1);
    // A burst that runs past the end of a page continues on the next page.
    std::vector<uint8_t> cross(32, 0x3C), back(32);
    ASSERT_TRUE(gen->writeBurst(0x4FF0, cross.data(), 3, 4, false, nullptr));
    ASSERT_TRUE(gen->readBurst(0x4FF0, back.data(), 3, 4, false, nullptr));
    EXPECT_EQ(cross, back);
    EXPECT_EQ(rd64(0x5008), 0x3C3C3C3C3C3C3C3Cull);
}

TEST_F(Bench, UnmappedAbortsAndDefaultPortCatchesTheRest) {
    uint8_t st[4] = {};
    uint8_t buf[32];
    EXPECT_FALSE(gen->readBurst(0x200000, buf, 3, 4, false, st));
    EXPECT_EQ(std::vector<uint8_t>(st, st + 4), (std::vector<uint8_t>{2, 2, 2, 2}));
    std::unique_ptr<BusSlave> other{BusSlave::create("top.other", nullptr, 0, 3)};
    other->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    Bus* def = decoder->mapDefault();
    def->connectTo(other->pvbus_s);
    EXPECT_TRUE(obs.revokedCovering(0x200000)); // the aborting route is dropped
    ASSERT_TRUE(gen->write32(0x200004, 0xDEADBEEF));
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x200004, &v));
    EXPECT_EQ(v, 0xDEADBEEFu);
    const uint8_t* p = other->getReadStorage(0x200004, nullptr);
    EXPECT_EQ(std::memcmp(p, &v, 4), 0); // reached at its own address
}

// A request marked as not routed by address cannot be decoded: it aborts at the decoder, and
// without a service kind the decoder says why, in four lines, each time such a request reaches it.
TEST_F(Bench, RequestsNotRoutedByAddressAbortAtTheDecoder) {
    mfw::MFWControlProtocol parent;
    std::vector<std::pair<std::string, int>> messages;
    parent.message.bindFunction([&](const std::string& t, int s) { messages.push_back({t, s}); });
    parent.connectTo(decoder->findPort("$control"));
    const std::string said = "top.bus: received a request that is marked as not being routed based on the address\n"
                             "field of the transaction.  However, this component routes based on address.\n"
                             "Typically this indicates a topological error where the bus has been connect to somewhere\n"
                             "it shouldn't have.\n";
    const struct {
        uint32_t serviceKind;
        bool write;
        bool speaks;
    } cases[] = {{0, false, true}, {0, true, true}, {ServiceFarAtomic, false, false}, {3, true, false}};
    for (const auto& k : cases) {
        TransactionAttributes a;
        a.setBit(TransactionAttributes::NON_ADDRESS_ROUTED, true);
        a.setServiceKind(k.serviceKind);
        gen->setTransactionAttributes(a);
        messages.clear();
        uint8_t st[2] = {0, 0};
        uint8_t buf[8] = {};
        // The address is one the decoder maps: only the marking sends it to the abort.
        const bool ok = k.write ? gen->writeBurst(0x1000, buf, 2, 2, false, st) : gen->readBurst(0x1000, buf, 2, 2, false, st);
        EXPECT_FALSE(ok) << k.serviceKind << (k.write ? " write" : " read");
        EXPECT_EQ(st[0], 2);
        EXPECT_EQ(st[1], 2);
        if (k.speaks) {
            ASSERT_EQ(messages.size(), 1u) << (k.write ? "write" : "read");
            EXPECT_EQ(messages[0].first, said);
            EXPECT_EQ(messages[0].second, -1);
        } else {
            EXPECT_TRUE(messages.empty()) << k.serviceKind;
        }
    }
    // The same memory still answers a request that carries no such marking.
    gen->setTransactionAttributes(TransactionAttributes{});
    ASSERT_TRUE(gen->write32(0x1000, 0x5A5A));
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(ram->getReadStorage(0x1000, nullptr)), 0x5A5Au);
}

// Transaction objects handed to a slave or a decoder travel the same road as a master's
// accesses: a plain access drops the debug and maintenance bits, a debug access carries the
// debug bit, and a slave reset while the device has the access fails it as on any route.
TEST_F(Bench, TransactionObjectsFollowTheRoadsRules) {
    std::vector<uint32_t> seen;
    bool resetDuring = false;
    device.port.read.bindFunction([&](ReadTransaction t) {
        seen.push_back(t.getAttributes()->attributeWord);
        if (resetDuring) dev->control->reset();
        uint32_t v = 0x77;
        return t.setData(&v, 4);
    });
    device.port.debugRead.bindFunction([&](ReadTransaction t) {
        seen.push_back(t.getAttributes()->attributeWord);
        if (resetDuring) dev->control->reset();
        uint32_t v = 0x66;
        return t.setData(&v, 4);
    });
    Bus toSlave, toDecoder; // components that forward transaction objects
    toSlave.connectTo(dev->pvbus_s);
    toDecoder.connectTo(decoder->pvbus_s);
    const uint32_t flags = TransactionAttributes::DEBUG | TransactionAttributes::CACHE_MAINTENANCE;
    const struct {
        Bus* port;
        uint64_t address;
        bool debug, reset;
        Tx_Result::Code result;
        uint32_t data;
    } cases[] = {
        {&toSlave, 0x10, false, false, Tx_Result::OK, 0x77},
        {&toSlave, 0x10, true, false, Tx_Result::OK, 0x66},
        {&toSlave, 0x10, false, true, Tx_Result::RESET_OCCURRED, 0x77},
        {&toSlave, 0x10, true, true, Tx_Result::RESET_OCCURRED, 0x66},
        {&toDecoder, 0x100010, false, false, Tx_Result::OK, 0x77},
        {&toDecoder, 0x100010, false, true, Tx_Result::RESET_OCCURRED, 0x77},
        {&toDecoder, 0x100010, true, true, Tx_Result::RESET_OCCURRED, 0x66},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.address << " debug " << k.debug << " reset " << k.reset);
        TransactionAttributes a;
        a.attributeWord = TransactionAttributes::NON_SECURE | (k.debug ? 0 : flags);
        uint32_t data = 0;
        uint8_t status = 0;
        TransactionRecord tx;
        tx.data = reinterpret_cast<uint8_t*>(&data);
        tx.sizeCode = 2;
        tx.beatCount = 1;
        tx.beatStatus = &status;
        resetDuring = k.reset;
        seen.clear();
        const Tx_Result r = k.debug ? k.port->debugRead(ReadTransaction(k.address, &tx, &a))
                                    : k.port->read(ReadTransaction(k.address, &tx, &a));
        EXPECT_EQ(r, Tx_Result(k.result));
        EXPECT_EQ(data, k.data);
        EXPECT_EQ(tx.completedBeats, 1u);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0] & flags, k.debug ? TransactionAttributes::DEBUG : 0u);
        EXPECT_NE(seen[0] & TransactionAttributes::NON_SECURE, 0u);
    }
}

// A slave, a decoder and a mapper each turn transaction objects into requests through one
// adaptor of their own, made at the first such access under the component's instance name and
// kept: its internal master joins the component's children then, once.
TEST_F(Bench, TransactionObjectsGoThroughTheComponentsOwnAdaptor) {
    std::unique_ptr<PVBusMapper> mapper{new PVBusMapper("top.map", nullptr, 1, 1, mfw::Params())};
    Bus toMapper, toDecoder, toRam;
    toMapper.connectTo(mapper->slavePort(0));
    mapper->masterPort(0).connectTo(decoder->pvbus_s);
    toDecoder.connectTo(decoder->pvbus_s);
    toRam.connectTo(ram->pvbus_s);
    uint32_t seed = 0x11223344;
    ASSERT_TRUE(gen->write32(0x2010, seed));
    const struct {
        const char* what;
        Bus* port;
        mfw::Component* owner;
        std::string adaptorName;
    } cases[] = {
        {"slave", &toRam, ram.get(), "top.ram[0].pvbusmaster"},
        {"decoder", &toDecoder, decoder.get(), "top.bus[0].pvbusmaster"},
        {"mapper", &toMapper, mapper.get(), "top.map[0].pvbusmaster"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::size_t before = k.owner->getChildren().size();
        for (int round = 0; round < 2; ++round) {
            TransactionAttributes a;
            uint32_t data = 0;
            uint8_t status = 0;
            TransactionRecord tx;
            tx.data = reinterpret_cast<uint8_t*>(&data);
            tx.sizeCode = 2;
            tx.beatCount = 1;
            tx.beatStatus = &status;
            const Tx_Result r = round ? k.port->debugRead(ReadTransaction(0x2010, &tx, &a))
                                      : k.port->read(ReadTransaction(0x2010, &tx, &a));
            EXPECT_EQ(r, Tx_Result(Tx_Result::OK));
            EXPECT_EQ(data, seed);
            EXPECT_EQ(tx.completedBeats, 1u);
            ASSERT_EQ(k.owner->getChildren().size(), before + 1) << "round " << round;
            const std::string child = k.owner->getChildren().back()->getHierarchicalName();
            EXPECT_NE(child.find(k.adaptorName), std::string::npos) << child;
        }
    }
}

// A beat wider than the slave's maximum width is split into beats of that width only for a request
// that carries a per-beat status array; without one the device sees the one wide beat.
TEST(WideBeats, SplitOnlyForRequestsWithAStatusArray) {
    std::unique_ptr<BusSlave> slave{BusSlave::create("top.dev", nullptr, 0x10000, 2)};
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    master->pvbus_m.connectTo(slave->pvbus_s);
    Device port;
    std::vector<std::pair<uint64_t, uint32_t>> calls;
    port.read.bindFunction([&](ReadTransaction t) {
        calls.push_back({t.getAddress(), t.getBeatBytes()});
        if (t.data()) std::memset(t.data(), 0xA5, t.getBeatBytes());
        return Tx_Result(Tx_Result::OK);
    });
    slave->device.connectTo(port);
    TransactionGenerator* g = master->control.createTransactionGenerator();
    using Calls = std::vector<std::pair<uint64_t, uint32_t>>;
    uint64_t v = 0;
    ASSERT_TRUE(g->read(0x100, 3, &v, false, nullptr));
    EXPECT_EQ(calls, (Calls{{0x100, 8}}));
    EXPECT_EQ(v, 0xA5A5A5A5A5A5A5A5ull);
    calls.clear();
    uint8_t status = 0;
    ASSERT_TRUE(g->read(0x100, 3, &v, false, &status));
    EXPECT_EQ(calls, (Calls{{0x100, 4}, {0x104, 4}}));
    EXPECT_EQ(status, 1);
}

// On a split page a misaligned access whose last byte lies in the next block reads and writes the
// bytes from its own address on; on a whole page it takes the unit at the rounded-down address.
TEST_F(Bench, MisalignedAccessAtABlockEndGoesOnIntoTheNextBlock) {
    for (uint64_t a = 0x1000; a < 0x3000; ++a) ASSERT_TRUE(gen->write8(a, uint8_t(a)));
    ram->setAccess(0x1900, 0x1A00, ACCESSTYPE_READWRITE, ACCESSMODE_ABORT); // 256-byte blocks
    ASSERT_TRUE(ram->findOrCreatePage(0x1000)->isSplit());
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x10FE, &v));
    EXPECT_EQ(v, 0x0100FFFEu);
    ASSERT_TRUE(gen->read32(0x20FE, &v));
    EXPECT_EQ(v, 0xFFFEFDFCu);
    ASSERT_TRUE(gen->write32(0x11FE, 0xA1B2C3D4));
    uint8_t b[6] = {};
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(gen->read8(0x11FD + i, &b[i]));
    const uint8_t expect[6] = {0xFD, 0xD4, 0xC3, 0xB2, 0xA1, 0x02};
    EXPECT_EQ(std::memcmp(b, expect, 6), 0) << std::hex << int(b[0]) << " " << int(b[1]) << " " << int(b[4]) << " "
                                            << int(b[5]);
}

TEST_F(Bench, DeviceModesForwardAbortAndIgnore) {
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x100010, &v));
    EXPECT_EQ(v, 0xA5A5A5A5u);
    ASSERT_EQ(device.reads.size(), 1u);
    EXPECT_EQ(device.reads[0], 0x10u); // slave-local
    ASSERT_TRUE(gen->write32(0x100020, 1));
    EXPECT_EQ(device.writes.back(), 0x20u);
    device.result = Tx_Result::ABORT;
    EXPECT_FALSE(gen->read32(0x100010, &v));

    ram->setAccess(0x8000, 0x9000, ACCESSTYPE_READWRITE, ACCESSMODE_ABORT);
    ram->setAccess(0x9000, 0xA000, ACCESSTYPE_WRITE, ACCESSMODE_IGNORE);
    uint8_t st = 0;
    EXPECT_FALSE(gen->read(0x8000, 2, &v, false, &st));
    EXPECT_EQ(st, 2);
    ASSERT_TRUE(gen->write32(0x9000, 0x12345678));
    ASSERT_TRUE(gen->read32(0x9000, &v));
    EXPECT_EQ(v, 0u); // write dropped, read still memory
}

// The bus-discovery lock is in the singleton table from the program's start-up on, before
// any master exists, with this program's reference.
TEST(BusDiscovery, LockIsObtainedWhileTheProgramLoads) {
    EXPECT_EQ(mfw::singletonUsageCount("17BusDiscoveryMutex"), 1u);
    EXPECT_NE(mfw::singletonLookup("17BusDiscoveryMutex", false), nullptr);
}

// The control port's end is exclusive: 0 (like all ones) runs to the top of the space. An end
// not above first still sets the mode at first, which then holds up to the next key (here the
// top), and an existing page there follows at once; addresses below first keep theirs.
TEST(SlaveModes, EndOfZeroReachesTheTopAndEndsNotAboveFirstSetTheModeAtFirst) {
    using Keys = std::vector<std::pair<uint64_t, accessMode>>;
    const struct {
        uint64_t first, end;
        Keys keys;
    } cases[] = {
        {0x5000, 0, {{0, ACCESSMODE_DEVICE}, {0x5000, ACCESSMODE_MEMORY}}},
        {0x5000, ~uint64_t(0), {{0, ACCESSMODE_DEVICE}, {0x5000, ACCESSMODE_MEMORY}}},
        {0x5000, 0x5000, {{0, ACCESSMODE_DEVICE}, {0x5000, ACCESSMODE_MEMORY}}},
        {0x5000, 0x4000, {{0, ACCESSMODE_DEVICE}, {0x4000, ACCESSMODE_DEVICE}, {0x5000, ACCESSMODE_MEMORY}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.first << ".." << k.end);
        std::unique_ptr<BusMaster> m{new BusMaster("top.cpu", nullptr)};
        std::unique_ptr<BusSlave> s{BusSlave::create("top.ram", nullptr, 0, 3)};
        FakeDevice device;
        m->pvbus_m.connectTo(s->pvbus_s);
        s->device.connectTo(device.port);
        TransactionGenerator* g = m->control.createTransactionGenerator();
        uint32_t v = 0;
        for (uint64_t a : {0x4FFCull, 0x5000ull, 0xFFFFFFFFFFFFF000ull}) // pages that exist before the change
            ASSERT_TRUE(g->read32(a, &v));
        s->control->setAccess(k.first, k.end, ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
        EXPECT_EQ(Keys(s->readModes().begin(), s->readModes().end()), k.keys);
        EXPECT_EQ(Keys(s->writeModes().begin(), s->writeModes().end()), k.keys);
        for (uint64_t a : {0x5000ull, 0xFFFFFFFFFFFFF000ull}) {
            device.reads.clear();
            ASSERT_TRUE(g->write32(a, 0x1234));
            ASSERT_TRUE(g->read32(a, &v));
            EXPECT_EQ(v, 0x1234u) << std::hex << a;
            EXPECT_TRUE(device.reads.empty()) << std::hex << a;
        }
        device.reads.clear();
        ASSERT_TRUE(g->read32(0x4FFC, &v));
        EXPECT_EQ(v, 0xA5A5A5A5u);
        EXPECT_EQ(device.reads.size(), 1u);
    }
}

// Every mode from ACCESSMODE_IGNORE up ignores: reads give zeros, writes are dropped, both OK.
TEST_F(Bench, ModesAboveIgnoreAllIgnore) {
    for (uint32_t mode : {3u, 4u, 15u, 16u, 18u, 0x100u}) {
        std::unique_ptr<BusSlave> s{BusSlave::create("top.s", nullptr, 0x10000, 3)};
        Bus* p = decoder->mapRange(0x800000, 0x80FFFF, 0, 0xFFFF);
        p->connectTo(s->pvbus_s);
        s->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, accessMode(mode));
        s->setAccess(0x1800, 0x1900, ACCESSTYPE_READWRITE, accessMode(mode)); // a split page too
        for (uint64_t a : {0x800100ull, 0x801880ull}) {
            uint32_t v = 0x12345678;
            EXPECT_TRUE(gen->write32(a, v)) << mode;
            EXPECT_TRUE(gen->read32(a, &v)) << mode;
            EXPECT_EQ(v, 0u) << "mode " << mode << " at " << std::hex << a;
        }
        decoder->unmapRange(p);
    }
}

// Read-only provided storage: on a whole page a write lands in a separate zeroed page and reads
// keep the provided data; on a split page the first write copies the provided data into a private
// page that then serves reads and writes. The provided bytes never change.
TEST_F(Bench, ReadOnlyProvidedStorageOnSplitAndUnsplitPages) {
    std::vector<uint8_t> rom(0x2000);
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i ^ 0x5A);
    const std::vector<uint8_t> original = rom;
    // 0x0000..0x0FFF whole page; 0x1800..0x27FF splits pages 0x1000 and 0x2000.
    ram->control->provideReadStorage(0x0, 0x1000, rom.data());
    ram->control->provideReadStorage(0x1800, 0x2800, rom.data() + 0x1000);
    for (uint64_t a : {0x20ull, 0x1820ull, 0x2020ull}) {
        const bool split = a >= 0x1000;
        const uint8_t expect = split ? rom[0x1000 + (a - 0x1800)] : rom[a];
        const uint8_t next = split ? rom[0x1000 + (a + 1 - 0x1800)] : rom[a + 1];
        uint8_t b = 0;
        ASSERT_TRUE(gen->read8(a, &b));
        EXPECT_EQ(b, expect) << std::hex << a;
        ASSERT_TRUE(gen->write8(a, uint8_t(~expect)));
        ASSERT_TRUE(gen->read8(a, &b));
        EXPECT_EQ(b, split ? uint8_t(~expect) : expect) << std::hex << a;
        ASSERT_TRUE(gen->read8(a + 1, &b));
        EXPECT_EQ(b, next) << std::hex << a + 1;
        EXPECT_TRUE(ram->findOrCreatePage(a)->isSplit() == split) << std::hex << a;
    }
    EXPECT_EQ(rom, original);
}

TEST_F(Bench, WithdrawnStorageRestoresTheOwnersMemoryAndRevokesGrants) {
    std::vector<uint8_t> mem(0x1000, 0x77);
    ram->control->provideReadWriteStorage(0x5000, 0x6000, mem.data());
    DirectAccessRegion region;
    ASSERT_TRUE(gen->requestDirectAccess(true, &impl()->attributes(), nullptr, 0x5000, &region));
    EXPECT_EQ(region.pointer, mem.data());
    EXPECT_EQ(region.access, 3u);
    obs.revoked.clear();
    ram->control->provideReadWriteStorage(0x5000, 0x6000, nullptr);
    EXPECT_TRUE(obs.revokedCovering(0x5000));
    mem.assign(mem.size(), 0x11); // the owner reuses its buffer
    EXPECT_EQ(rd64(0x5000), 0u);  // the fill pattern again
    ASSERT_TRUE(gen->write64(0x5008, 42));
    EXPECT_EQ(rd64(0x5008), 42u);
    EXPECT_EQ(mem[8], 0x11);
}

TEST_F(Bench, DirectAccessIsGrantedPerPageAndRevokedByModeChanges) {
    ASSERT_TRUE(gen->write64(0x6008, 0x0102030405060708ull));
    DirectAccessRegion r;
    ASSERT_TRUE(gen->requestDirectAccess(false, &impl()->attributes(), nullptr, 0x6010, &r));
    EXPECT_EQ(r.first, 0x6000u);
    EXPECT_EQ(r.last, 0x6FFFu);
    EXPECT_EQ(r.access, 3u);
    uint64_t v;
    std::memcpy(&v, r.pointer + 8, 8);
    EXPECT_EQ(v, 0x0102030405060708ull);
    std::memcpy(r.pointer + 16, &v, 8);
    EXPECT_EQ(rd64(0x6010), v);
    obs.revoked.clear();
    ram->setAccess(0x6800, 0x6900, ACCESSTYPE_READWRITE, ACCESSMODE_ABORT);
    EXPECT_TRUE(obs.revokedCovering(0x6810));
    // The split page now grants the contiguous memory run around the address.
    ASSERT_TRUE(gen->requestDirectAccess(true, &impl()->attributes(), nullptr, 0x6000, &r));
    EXPECT_EQ(r.first, 0x6000u);
    EXPECT_EQ(r.last, 0x67FFu);
    EXPECT_FALSE(gen->requestDirectAccess(true, &impl()->attributes(), nullptr, 0x200000, &r));
    EXPECT_EQ(r.pointer, nullptr);
}

TEST_F(Bench, RoutesAreCachedAndRevokedWhenTheMapChanges) {
    rd64(0x7000);
    Channel<AccessRead>* c = impl()->cachedReadChannel();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->windowBase, 0x7000u);
    EXPECT_EQ(c->windowEnd, 0x7FFFu);
    rd64(0x7FF8);
    EXPECT_EQ(impl()->cachedReadChannel(), c); // hit at the window end
    rd64(0x8000);
    EXPECT_NE(impl()->cachedReadChannel(), c); // one beyond: a new route
    obs.revoked.clear();
    decoder->unmapRange(ramPort);
    EXPECT_EQ(impl()->cachedReadChannel(), nullptr);
    EXPECT_TRUE(obs.revokedCovering(0x8000));
    uint64_t v;
    EXPECT_FALSE(gen->read64(0x8000, &v));
}

// A walk over eleven RAM pages under two attribute sets (a nested table walk's stage-1 and
// stage-2 reads) keeps every page's route remembered: its later passes make no map lookups.
TEST_F(Bench, ElevenPagesUnderTwoAttributeSetsStayRemembered) {
    TransactionAttributes first, second;
    first.setBit(TransactionAttributes::NON_SECURE, true);
    second.setBit(TransactionAttributes::NON_SECURE, true);
    second.attributeWord |= 0xFF;  // cacheable: another attribute set, the same pages
    std::vector<std::pair<uint64_t, const TransactionAttributes*>> walk;
    for (uint64_t page = 0; page < 11; ++page)
        walk.push_back({page * 0x1000 + 8 * page, page % 2 ? &second : &first});
    for (const auto& [a, t] : walk) {
        gen->setTransactionAttributes(*t);
        ASSERT_TRUE(gen->write64(a, 0x1000 + a));
    }
    auto pass = [&] {
        for (const auto& [a, t] : walk) {
            gen->setTransactionAttributes(*t);
            EXPECT_EQ(rd64(a), 0x1000 + a);
        }
    };
    pass();
    pass();  // the reads' routes settle in the first two
    const uint64_t lookups = g_mapLookups;
    pass();
    pass();
    EXPECT_EQ(g_mapLookups, lookups);
}

// A 64 KiB device transfer writes its sixteen pages and the pages of its ring and header in turn on
// every request: all twenty keep their routes remembered, and later requests make no map lookups.
TEST_F(Bench, TwentyPagesWrittenInTurnStayRemembered) {
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    TransactionAttributes t;
    t.setBit(TransactionAttributes::NON_SECURE, true);
    std::vector<uint64_t> walk;
    for (uint64_t page = 0; page < 16; ++page) walk.push_back(0x100000 + page * 0x1000 + 8);
    for (uint64_t page = 0; page < 4; ++page) walk.push_back(page * 0x1000 + 16);
    auto pass = [&] {
        for (uint64_t a : walk) {
            uint32_t v = uint32_t(a);
            AccessContext c;
            c.sizeCode = 2;
            c.data = reinterpret_cast<uint8_t*>(&v);
            EXPECT_EQ(g->writeWithContext(&t, nullptr, a, c), Tx_Result::OK);
        }
    };
    pass();
    pass();
    const uint64_t lookups = g_mapLookups;
    pass();
    pass();
    EXPECT_EQ(g_mapLookups, lookups);
}

// Random-context accesses remember each page's route per attribute set: once a walk's routes are
// built, it makes no map lookups, and every change of the map or of a page's mode is followed.
TEST_F(Bench, RandomContextRoutesAreRememberedPerPageAndFollowTheMap) {
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    TransactionAttributes plain, secure;
    secure.setBit(TransactionAttributes::NON_SECURE, false);
    plain.setBit(TransactionAttributes::NON_SECURE, true);
    auto access = [&](bool write, const TransactionAttributes& t, uint64_t a) {
        uint32_t v = 0x5A5A5A5A;
        AccessContext c;
        c.sizeCode = 2;
        c.data = reinterpret_cast<uint8_t*>(&v);
        return write ? g->writeWithContext(&t, nullptr, a, c) : g->readWithContext(&t, nullptr, a, c);
    };
    const std::vector<uint64_t> walk{0x100010, 0x101020, 0x100014, 0x10F030, 0x101024, 0x2000};
    auto pass = [&] {
        for (uint64_t a : walk) {
            EXPECT_EQ(access(false, plain, a), Tx_Result::OK);
            EXPECT_EQ(access(true, secure, a + 8), Tx_Result::OK);
        }
    };
    pass();
    pass();
    const uint64_t lookups = g_mapLookups;
    pass();
    EXPECT_EQ(g_mapLookups, lookups);
    std::vector<uint64_t> reads, writes;
    for (uint64_t a : walk) {
        if (a < 0x100000) continue;
        reads.push_back(a - 0x100000);
        writes.push_back(a - 0x100000 + 8);
    }
    std::vector<uint64_t> r3, w3;
    for (int k = 0; k < 3; ++k) {
        r3.insert(r3.end(), reads.begin(), reads.end());
        w3.insert(w3.end(), writes.begin(), writes.end());
    }
    EXPECT_EQ(device.reads, r3);
    EXPECT_EQ(device.writes, w3);

    // A page turned to memory answers from its storage; the device hears nothing more of it.
    dev->setAccess(0x1000, 0x2000, ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    device.reads.clear();
    device.writes.clear();
    pass();
    EXPECT_EQ(device.reads, (std::vector<uint64_t>{0x10, 0x14, 0xF030}));
    EXPECT_EQ(device.writes, (std::vector<uint64_t>{0x18, 0x1C, 0xF038}));
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(dev->getReadStorage(0x1028, nullptr)), 0x5A5A5A5Au);

    // Unmapped, the window aborts; mapped again onto the RAM, it reaches the RAM.
    decoder->unmapRange(devPort);
    EXPECT_EQ(access(false, plain, 0x100010), Tx_Result::ABORT);
    EXPECT_EQ(access(true, secure, 0x101020), Tx_Result::ABORT);
    Bus* p = decoder->mapRange(0x100000, 0x10FFFF, 0x0, 0xFFFF);
    p->connectTo(ram->pvbus_s);
    device.reads.clear();
    EXPECT_EQ(access(true, secure, 0x100010), Tx_Result::OK);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(ram->getReadStorage(0x10, nullptr)), 0x5A5A5A5Au);
    EXPECT_TRUE(device.reads.empty());
    delete g;
}

// A master that tags each access with an attribute set of its own, thousands of them: the route
// caches' index of their maps grows many times over, and every set keeps reaching its own slave
// with its own data, sees each change of the map, and takes no route it remembered from before.
TEST_F(Bench, ThousandsOfAttributeSetsKeepTheirRoutesAsTheIndexGrows) {
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    constexpr uint32_t kSets = 3000;
    std::vector<TransactionAttributes> sets(kSets);
    for (uint32_t i = 0; i < kSets; ++i) {
        sets[i].setBit(TransactionAttributes::NON_SECURE, i % 2);
        sets[i].masterId = i % 7;
        sets[i].userFlags = i;
        sets[i].extraWord = uint64_t(i % 5) << 40;
    }
    auto access = [&](bool write, uint32_t i, uint64_t a, uint32_t& v) {
        AccessContext c;
        c.sizeCode = 2;
        c.data = reinterpret_cast<uint8_t*>(&v);
        return write ? g->writeWithContext(&sets[i], nullptr, a, c) : g->readWithContext(&sets[i], nullptr, a, c);
    };
    // Each set its own word of the RAM's lower half and of the device's upper half, eight pages each.
    auto ramAt = [](uint32_t i) { return uint64_t(i % 8) * 0x1000 + (i / 8) * 4; };
    auto devAt = [](uint32_t i) { return 0x8000 + uint64_t(i % 8) * 0x1000 + (i / 8) * 4; };
    // The sets in a scattered order, so that the generator's memo keeps few of them.
    auto nth = [](uint32_t k) { return uint32_t((uint64_t(k) * 7919) % kSets); };

    std::vector<uint64_t> heard;
    for (uint32_t k = 0; k < kSets; ++k) {
        const uint32_t i = nth(k);
        uint32_t v = 0xC0DE0000 + i;
        ASSERT_EQ(access(true, i, ramAt(i), v), Tx_Result::OK) << i;
        ASSERT_EQ(access(true, i, 0x100000 + devAt(i), v), Tx_Result::OK) << i;
        heard.push_back(devAt(i));
    }
    EXPECT_EQ(device.writes, heard);
    RouteCache<AccessRead>& reads = master->channelRoot().readCache;
    RouteCache<AccessWrite>& writes = master->channelRoot().writeCache;
    EXPECT_EQ(writes.maps.size(), kSets);
    EXPECT_GE(writes.mapIndex.size(), 2 * kSets);

    auto readPass = [&](uint32_t from) {
        device.reads.clear();
        heard.clear();
        for (uint32_t k = 0; k < kSets; ++k) {
            const uint32_t i = nth((k + from) % kSets);
            uint32_t v = 0;
            EXPECT_EQ(access(false, i, ramAt(i), v), Tx_Result::OK) << i;
            EXPECT_EQ(v, 0xC0DE0000 + i) << i;
            v = 0;
            EXPECT_EQ(access(false, i, 0x100000 + devAt(i), v), Tx_Result::OK) << i;
            EXPECT_EQ(v, 0xA5A5A5A5u) << i;
            heard.push_back(devAt(i));
        }
        EXPECT_EQ(device.reads, heard);
    };
    readPass(0);
    EXPECT_EQ(reads.maps.size(), kSets);
    EXPECT_GE(reads.mapIndex.size(), 2 * kSets);
    // Each set's last lookup is kept with its index entry: a pass that repeats it takes the route
    // from there, not from the map's tree.
    auto ramPass = [&] {
        for (uint32_t k = 0; k < kSets; ++k) {
            const uint32_t i = nth(k);
            uint32_t v = 0;
            EXPECT_EQ(access(false, i, ramAt(i), v), Tx_Result::OK) << i;
            EXPECT_EQ(v, 0xC0DE0000 + i) << i;
        }
    };
    ramPass();
    uint64_t lookups = g_mapLookups;
    ramPass();
    EXPECT_LE(g_mapLookups - lookups, kSets);
    // Each set's last lookup is now its device word's, so the first access of each after the
    // change below is one whose kept route the change took away (and freed).
    readPass(kSets / 3);

    // The device window unmapped: every set's route to it is gone, the RAM's stay.
    decoder->unmapRange(devPort);
    for (uint32_t k = 0; k < kSets; ++k) {
        const uint32_t i = nth(k);
        uint32_t v = 0;
        EXPECT_EQ(access(false, i, 0x100000 + devAt(i), v), Tx_Result::ABORT) << i;
        EXPECT_EQ(access(true, i, 0x100000 + devAt(i), v), Tx_Result::ABORT) << i;
        EXPECT_EQ(access(false, i, ramAt(i), v), Tx_Result::OK) << i;
        EXPECT_EQ(v, 0xC0DE0000 + i) << i;
    }
    // Mapped again onto the RAM: every set writes the RAM through it and reads its word back
    // through the RAM's own window; the device hears nothing more.
    Bus* p = decoder->mapRange(0x100000, 0x10FFFF, 0x0, 0xFFFF);
    p->connectTo(ram->pvbus_s);
    device.reads.clear();
    device.writes.clear();
    for (uint32_t k = 0; k < kSets; ++k) {
        const uint32_t i = nth(k);
        uint32_t v = 0x5EED0000 + i;
        EXPECT_EQ(access(true, i, 0x100000 + devAt(i), v), Tx_Result::OK) << i;
    }
    for (uint32_t k = 0; k < kSets; ++k) {
        const uint32_t i = nth(k);
        uint32_t v = 0;
        EXPECT_EQ(access(false, i, devAt(i), v), Tx_Result::OK) << i;
        EXPECT_EQ(v, 0x5EED0000 + i) << i;
        EXPECT_EQ(access(false, i, 0x100000 + ramAt(i), v), Tx_Result::OK) << i;
        EXPECT_EQ(v, 0xC0DE0000 + i) << i;
    }
    EXPECT_TRUE(device.reads.empty());
    EXPECT_TRUE(device.writes.empty());

    // Back on the device, one of its pages then turned to memory: every set follows both changes.
    decoder->unmapRange(p);
    Bus* q = decoder->mapRange(0x100000, 0x10FFFF, 0x0, 0xFFFF);
    q->connectTo(dev->pvbus_s);
    for (uint32_t k = 0; k < kSets; ++k) {
        const uint32_t i = nth(k);
        uint32_t v = 0;
        EXPECT_EQ(access(false, i, 0x100000 + devAt(i), v), Tx_Result::OK) << i;
        EXPECT_EQ(v, 0xA5A5A5A5u) << i;
    }
    dev->setAccess(0x8000, 0x8FFF, ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    device.reads.clear();
    heard.clear();
    for (uint32_t k = 0; k < kSets; ++k) {
        const uint32_t i = nth(k);
        uint32_t v = 0x7A11000 + i;
        if (i % 8 == 0) {
            EXPECT_EQ(access(true, i, 0x100000 + devAt(i), v), Tx_Result::OK) << i;
        }
        v = 0;
        EXPECT_EQ(access(false, i, 0x100000 + devAt(i), v), Tx_Result::OK) << i;
        if (i % 8 == 0) {
            EXPECT_EQ(v, 0x7A11000 + i) << i;
        } else {
            heard.push_back(devAt(i));
        }
    }
    EXPECT_EQ(device.reads, heard);
    delete g;
}
TEST_F(Bench, UnmappingHandsTheSlotToTheLastRangeAndTheTopByteStaysOutsideRanges) {
    std::unique_ptr<BusSlave> a{BusSlave::create("top.a", nullptr, 0, 3)}, b{BusSlave::create("top.b", nullptr, 0, 3)},
        c{BusSlave::create("top.c", nullptr, 0, 3)};
    for (auto* s : {a.get(), b.get(), c.get()}) s->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    Bus* pa = decoder->mapRange(0x400000, 0x40FFFF, 0, 0xFFFF);
    Bus* pb = decoder->mapRange(0x400000, 0x40FFFF, 0, 0xFFFF);
    Bus* pc = decoder->mapRange(0x400000, 0x40FFFF, 0, 0xFFFF);
    pa->connectTo(a->pvbus_s);
    pb->connectTo(b->pvbus_s);
    pc->connectTo(c->pvbus_s);
    decoder->unmapRange(pa);
    ASSERT_TRUE(gen->write32(0x400000, 7));
    // C took A's slot, so B, now last in the list, answers the overlap.
    EXPECT_EQ(*b->getReadStorage(0, nullptr), 7);
    EXPECT_EQ(*c->getReadStorage(0, nullptr), 0);

    // A range ending at the top of the space stops one byte short of it: the last byte is
    // neither routed nor announced.
    obs.revoked.clear();
    Bus* top = decoder->mapRange(0xFFFFFFFFFFFFF000ull, 0xFFFFFFFFFFFFFFFFull, 0, 0xFFF);
    top->connectTo(a->pvbus_s);
    EXPECT_TRUE(obs.revokedCovering(0xFFFFFFFFFFFFFFFEull));
    EXPECT_FALSE(obs.revokedCovering(0xFFFFFFFFFFFFFFFFull));
    ASSERT_TRUE(gen->write8(0xFFFFFFFFFFFFFFFEull, 0x99));
    uint8_t v = 0;
    ASSERT_TRUE(gen->read8(0xFFFFFFFFFFFFFFFEull, &v));
    EXPECT_EQ(v, 0x99);
    EXPECT_FALSE(gen->write8(0xFFFFFFFFFFFFFFFFull, 0x55));
    EXPECT_FALSE(gen->read8(0xFFFFFFFFFFFFFFFFull, &v));
    EXPECT_EQ(*a->getReadStorage(0xFFE, nullptr), 0x99);
    obs.revoked.clear();
    decoder->unmapRange(top);
    EXPECT_TRUE(obs.revokedCovering(0xFFFFFFFFFFFFFFFEull));
    EXPECT_FALSE(obs.revokedCovering(0xFFFFFFFFFFFFFFFFull));
    // The same holds for a target window reaching the top: it repeats one byte short.
    Bus* wide = decoder->mapRange(0x800000, 0x800FFF, 0xFFFFFFFFFFFFFFFCull, 0xFFFFFFFFFFFFFFFFull);
    wide->connectTo(b->pvbus_s);
    ASSERT_TRUE(gen->write8(0x800003, 0x42)); // wraps to the window's first byte
    EXPECT_EQ(*b->getReadStorage(0xFFFFFFFFFFFFFFFCull, nullptr), 0x42);
    obs.revoked.clear();
    master->channelRoot().busMapChanged(0, ~uint64_t(0));
    EXPECT_EQ(impl()->cachedReadChannel(), nullptr);
    EXPECT_TRUE(obs.revokedCovering(0xFFFFFFFFFFFFFFFEull));
}

TEST_F(Bench, DecoderRefusesMalformedRanges) {
    EXPECT_EQ(decoder->mapRange(0x2000, 0x2FFF, 0x1000, 0xFFF), nullptr); // empty window
    EXPECT_EQ(decoder->mapRange(0x3000, 0x2FFF, 0, 0), nullptr);
    EXPECT_EQ(decoder->rangeCount(), 2u);
    Bus* alias = decoder->mapRange(0x20000000, 0x29FFFFFF, 0x20000000, 0x28FFFFFF);
    ASSERT_NE(alias, nullptr);
    std::unique_ptr<BusSlave> s{BusSlave::create("top.s", nullptr, 0, 3)};
    s->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    alias->connectTo(s->pvbus_s);
    ASSERT_TRUE(gen->write32(0x20001000, 0xABCD));
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x20001000 + 0x9000000, &v));
    EXPECT_EQ(v, 0xABCDu);
}

// Ranges bounded inside a page: a catch-all ending one past 4 GiB, 512-byte windows and a
// 512-byte target window repeated over a page.
TEST_F(Bench, RangesWithBoundsInsidePagesAreByteExact) {
    std::unique_ptr<BusSlave> rsv{BusSlave::create("top.rsv", nullptr, 0, 3)};
    std::unique_ptr<BusSlave> win{BusSlave::create("top.win", nullptr, 0, 3)};
    std::unique_ptr<BusSlave> rep{BusSlave::create("top.rep", nullptr, 0, 3)};
    for (auto* s : {rsv.get(), win.get(), rep.get()}) s->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    // Once with a short range list, once with one long enough to be answered from the index.
    for (int fillers : {0, 70}) {
        SCOPED_TRACE(fillers);
        std::vector<Bus*> far;
        for (int i = 0; i < fillers; ++i) {
            const uint64_t f = 0x7000000000ull + uint64_t(i) * 0x10000;
            far.push_back(decoder->mapRange(f, f + 0xFFFF, 0, 0xFFFF));
        }
        Bus* all = decoder->mapRange(0x40000000, 0x100000000ull, 0x40000000, 0x100000000ull);
        ASSERT_NE(all, nullptr);
        all->connectTo(rsv->pvbus_s);
        Bus* w = decoder->mapRange(0x4c410000, 0x4c4101ff, 0, 0x1ff);
        ASSERT_NE(w, nullptr);
        w->connectTo(win->pvbus_s);
        Bus* r = decoder->mapRange(0x50000000, 0x50000fff, 0, 0x1ff);
        ASSERT_NE(r, nullptr);
        r->connectTo(rep->pvbus_s);
        struct Case {
            uint64_t address;
            BusSlave* target; // null: aborts
            uint64_t offset;
        } cases[] = {
            {0x4c40fff8, rsv.get(), 0x4c40fff8},
            {0x4c410000, win.get(), 0x0},
            {0x4c4101f8, win.get(), 0x1f8},
            {0x4c410200, rsv.get(), 0x4c410200},
            {0x4c410ff8, rsv.get(), 0x4c410ff8},
            {0x4c410100, win.get(), 0x100},
            {0x50000000, rep.get(), 0x0},
            {0x50000208, rep.get(), 0x8},
            {0x50000ff0, rep.get(), 0x1f0},
            {0xfffffff8, rsv.get(), 0xfffffff8},
            {0x100000000ull, rsv.get(), 0x100000000ull},
            {0x100000001ull, nullptr, 0},
            {0x100000100ull, nullptr, 0},
        };
        // Twice over: the second pass runs on the routes the first one left behind.
        for (int pass = 0; pass < 2; ++pass) {
            uint8_t value = uint8_t(0x10 + pass);
            for (const Case& k : cases) {
                value += 3;
                const bool wrote = gen->write8(k.address, value);
                uint8_t back = 0;
                const bool read = gen->read8(k.address, &back);
                EXPECT_EQ(wrote, k.target != nullptr) << std::hex << k.address << " pass " << pass;
                EXPECT_EQ(read, k.target != nullptr) << std::hex << k.address << " pass " << pass;
                if (!k.target) continue;
                EXPECT_EQ(back, value) << std::hex << k.address;
                EXPECT_EQ(*k.target->getReadStorage(k.offset, nullptr), value) << std::hex << k.address << " pass " << pass;
            }
        }
        // Pages without a bound inside keep whole-page routes; the others get the stretch one range
        // answers (the slaves here are unbounded, so they keep routes themselves).
        struct Window {
            uint64_t address, first, last;
        } windows[] = {
            {0x4c40f010, 0x4c40f000, 0x4c40ffff},
            {0x4c410010, 0x4c410000, 0x4c4101ff},
            {0x4c410400, 0x4c410200, 0x4c410fff},
            {0x50000300, 0x50000200, 0x500003ff},
            {0x100000000ull, 0x100000000ull, 0x100000000ull},
        };
        for (const Window& k : windows) {
            uint8_t v = 0;
            ASSERT_TRUE(gen->read8(k.address, &v));
            Channel<AccessRead>* c = impl()->cachedReadChannel();
            ASSERT_NE(c, nullptr) << std::hex << k.address;
            EXPECT_EQ(c->windowBase, k.first) << std::hex << k.address;
            EXPECT_EQ(c->windowEnd, k.last) << std::hex << k.address;
        }
        for (Bus* q : far) decoder->unmapRange(q);
        for (Bus* q : {r, w, all}) decoder->unmapRange(q);
    }
}

TEST_F(Bench, SlaveChangesAreAnnouncedUpstreamPerAliasAndShadow) {
    // dev is aliased: a second range presents the same slave window again.
    Bus* again = decoder->mapRange(0x200000, 0x21FFFF, 0x0, 0xFFFF);
    again->connectTo(dev->pvbus_s);
    rd64(0x0); // the master has routes for this attribute set
    obs.revoked.clear();
    dev->pvbus_s.busMapChanged(0x1000, 0x1000);
    EXPECT_TRUE(obs.revokedCovering(0x101000));
    EXPECT_TRUE(obs.revokedCovering(0x201000));
    EXPECT_TRUE(obs.revokedCovering(0x211000));
    EXPECT_FALSE(obs.revokedCovering(0x202000));
}

// Each page of a burst goes where the map sends that page: past the RAM's end the beats reach
// The master that hears a change maps or unmaps ranges in the middle of it: the stretches still
// to come are cut by the ranges as they are now. P is the RAM's range; E ([0x4000, 0x7FFF]) was
// mapped after it.
TEST_F(Bench, RangesChangedWhileAChangeIsAnnouncedCountForTheRestOfIt) {
    struct Case {
        const char* what;
        int act; // on the first announcement: 0 map F = [0xA000, 0xAFFF], 1 unmap E, 2 unmap P
        std::vector<Range> revoked;
    } cases[] = {
        {"a range mapped", 0, {{0x0, 0x3FFF}, {0xA000, 0xAFFF}, {0x8000, 0x9FFF}, {0xB000, 0xFFFF}}},
        {"the shadowing range unmapped", 1, {{0x0, 0x3FFF}, {0x4000, 0x7FFF}, {0x4000, 0xFFFF}}},
        {"the changed range unmapped", 2, {{0x0, 0x3FFF}, {0x0, 0xFFFF}}},
    };
    for (const Case& c : cases) {
        Bus* e = decoder->mapRange(0x4000, 0x7FFF, 0, 0x3FFF);
        Bus* f = nullptr;
        Bus* p = ramPort;
        rd64(0x0); // the master has routes for this attribute set
        obs.revoked.clear();
        bool first = true;
        obs.onRevoked = [&] {
            if (!first) return;
            first = false;
            if (c.act == 0) f = decoder->mapRange(0xA000, 0xAFFF, 0, 0xFFF);
            if (c.act == 1) decoder->unmapRange(e), e = nullptr;
            if (c.act == 2) decoder->unmapRange(p), p = nullptr;
        };
        ram->pvbus_s.busMapChanged(0, 0x10000); // the RAM's whole window
        obs.onRevoked = nullptr;
        ASSERT_EQ(obs.revoked.size(), c.revoked.size()) << c.what;
        for (std::size_t k = 0; k < c.revoked.size(); ++k) {
            EXPECT_EQ(obs.revoked[k].first, c.revoked[k].first) << c.what << " " << k;
            EXPECT_EQ(obs.revoked[k].last, c.revoked[k].last) << c.what << " " << k;
        }
        for (Bus* q : {e, f}) if (q) decoder->unmapRange(q);
        if (!p) {
            ramPort = decoder->mapRange(0x0, 0xFFFF, 0x0, 0xFFFF);
            ramPort->connectTo(ram->pvbus_s);
        }
        EXPECT_EQ(decoder->rangeCount(), 2u) << c.what;
    }
}

// A range or default port nothing is connected to: the access goes out through the port all
// the same and meets the framework's unbound handling, which says so each time.
TEST_F(Bench, PortsNothingIsConnectedToMeetTheUnboundHandling) {
    Bus* loose = decoder->mapRange(0x200000, 0x200FFF, 0, 0xFFF);
    ASSERT_NE(loose, nullptr);
    struct Case {
        uint64_t address;
        bool write;
    } cases[] = {{0x200004, false}, {0x200004, false}, {0x200008, true}, {0x300000, false}, {0x300010, true}};
    for (int withDefault = 0; withDefault < 2; ++withDefault) {
        if (withDefault) {
            ASSERT_NE(decoder->mapDefault(), nullptr);
        }
        for (const Case& c : cases) {
            const bool loosePort = withDefault || c.address < 0x300000;
            uint32_t v = 0x1234;
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            const bool ok = c.write ? gen->write32(c.address, 5) : gen->read32(c.address, &v);
            const std::string dump = testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(ok) << std::hex << c.address;
            EXPECT_EQ(err, loosePort ? "*** Call to undefined behaviour:\n" : "") << std::hex << c.address;
            if (loosePort) {
                EXPECT_NE(dump.find(c.address < 0x300000 ? "pvbus_m_range[200000..200fff]" : "pvbus_m_range[default]"),
                          std::string::npos)
                    << dump;
            }
        }
    }
    // The map itself still works around the loose port.
    EXPECT_EQ(rd64(0x8), rd64(0x8));
}

// A target last of 0 presents the range with its own size from the target first.
TEST_F(Bench, TargetLastOfZeroTakesTheRangesOwnSize) {
    std::unique_ptr<BusSlave> s{BusSlave::create("top.s", nullptr, 0, 3)};
    s->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    const struct {
        uint64_t first, last, targetFirst, address, target;
    } cases[] = {
        {0x5000, 0x5FFF, 0x100, 0x5010, 0x110},
        {0x5000, 0x5FFF, 0x100, 0x5FF8, 0x10F8},
        {0x400000, 0x401FFF, 0x0, 0x401FF0, 0x1FF0},
        {0x600000, 0x6FFFFF, 0x80000000, 0x6ABCD0, 0x800ABCD0},
    };
    uint8_t value = 0x30;
    for (const auto& c : cases) {
        Bus* p = decoder->mapRange(c.first, c.last, c.targetFirst, 0);
        ASSERT_NE(p, nullptr) << std::hex << c.first;
        p->connectTo(s->pvbus_s);
        ++value;
        ASSERT_TRUE(gen->write8(c.address, value)) << std::hex << c.address;
        EXPECT_EQ(*s->getReadStorage(c.target, nullptr), value) << std::hex << c.address;
        decoder->unmapRange(p);
    }
}

// the next slave, or abort where nothing is mapped; they never wrap into the RAM's first page.
TEST_F(Bench, BurstBeatsPastAPageTakeThatPagesRoute) {
    std::vector<uint8_t> low(16, 0x77);
    ASSERT_TRUE(gen->writeBurst(0x0, low.data(), 2, 4, false, nullptr));
    std::vector<uint8_t> w(16, 0x11), r(16, 0);
    std::vector<uint8_t> st(4, 0);
    EXPECT_FALSE(gen->writeBurst(0xFFF8, w.data(), 2, 4, false, st.data()));
    EXPECT_EQ(st, (std::vector<uint8_t>{1, 1, 2, 2}));
    EXPECT_FALSE(gen->readBurst(0xFFF8, r.data(), 2, 4, false, st.data()));
    EXPECT_EQ(st, (std::vector<uint8_t>{1, 1, 2, 2}));
    EXPECT_EQ(impl()->record().beatCount, 1u);
    EXPECT_EQ(rd64(0x0), 0x7777777777777777ull);
    EXPECT_EQ(rd64(0xFFF8), 0x1111111111111111ull);

    std::unique_ptr<BusSlave> next{BusSlave::create("top.next", nullptr, 0x10000, 3)};
    next->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    decoder->mapRange(0x10000, 0x1FFFF, 0, 0xFFFF)->connectTo(next->pvbus_s);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = uint8_t(0x40 + i);
    ASSERT_TRUE(gen->writeBurst(0xFFF8, w.data(), 2, 4, false, st.data()));
    EXPECT_EQ(st, (std::vector<uint8_t>{1, 1, 1, 1}));
    ASSERT_TRUE(gen->readBurst(0xFFF8, r.data(), 2, 4, false, nullptr));
    EXPECT_EQ(r, w);
    EXPECT_EQ(std::memcmp(next->getReadStorage(0, nullptr), w.data() + 8, 8), 0);
    EXPECT_EQ(rd64(0x0), 0x7777777777777777ull);

    // The same through a random-context generator, which also gives no region over two pages.
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    TransactionAttributes t;
    std::vector<uint8_t> v(32), got(32);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(0x90 + i);
    std::vector<uint8_t> st8(8, 0);
    DirectAccessRegion region;
    region.first = 0;
    region.last = 0xFFF;
    AccessContext c;
    c.sizeCode = 2;
    c.beatCount = 8;
    c.data = v.data();
    c.beatStatus = st8.data();
    c.regionOut = &region;
    EXPECT_EQ(g->writeWithContext(&t, nullptr, 0x1FFF0, c), Tx_Result::ABORT);
    EXPECT_EQ(st8, (std::vector<uint8_t>{1, 1, 1, 1, 2, 2, 2, 2}));
    EXPECT_TRUE(region.pointer == nullptr && region.first > region.last);
    EXPECT_EQ(std::memcmp(next->getReadStorage(0xFFF0, nullptr), v.data(), 16), 0);
    EXPECT_EQ(rd64(0x0), 0x7777777777777777ull);
    c.data = v.data();
    EXPECT_EQ(g->writeWithContext(&t, nullptr, 0xFFF0, c), Tx_Result::OK);
    c.data = got.data();
    EXPECT_EQ(g->readWithContext(&t, nullptr, 0xFFF0, c), Tx_Result::OK);
    EXPECT_EQ(std::memcmp(got.data(), v.data(), 32), 0);
    EXPECT_EQ(std::memcmp(next->getReadStorage(0, nullptr), v.data() + 16, 16), 0);
    EXPECT_EQ(rd64(0x0), 0x7777777777777777ull);
    delete g;
}

TEST_F(Bench, SizeThatIsNotAPageMultipleDoesNotAliasPastItsEnd) {
    std::unique_ptr<BusSlave> small{BusSlave::create("top.small", nullptr, 0x1800, 3)};
    small->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    Bus* p = decoder->mapRange(0x800000, 0x80FFFF, 0, 0xFFFF);
    p->connectTo(small->pvbus_s);
    ASSERT_TRUE(gen->write8(0x8017FF, 0x11));
    ASSERT_TRUE(gen->write8(0x801800, 0x22)); // wraps to local 0
    uint8_t v = 0;
    ASSERT_TRUE(gen->read8(0x800000, &v));
    EXPECT_EQ(v, 0x22);
    ASSERT_TRUE(gen->read8(0x8017FF, &v));
    EXPECT_EQ(v, 0x11);
    EXPECT_EQ(*small->getReadStorage(0x17FF, nullptr), 0x11);
    EXPECT_EQ(*small->getReadStorage(0x800, nullptr), 0x00);
}

// A slave smaller than a page, or a page crossing its end: each stretch that maps linearly
// keeps one route, the wrapped stretch beyond it another, and both go when the map changes.
TEST_F(Bench, SubPageStretchesOfASlaveAreCachedAndDroppedWithTheMap) {
    std::unique_ptr<BusSlave> regs{BusSlave::create("top.regs", nullptr, 0x500, 3)};
    FakeDevice d;
    regs->device.connectTo(d.port);
    Bus* p = decoder->mapRange(0x900000, 0x90FFFF, 0, 0xFFFF);
    p->connectTo(regs->pvbus_s);
    ASSERT_TRUE(gen->write32(0x900050, 1));
    Channel<AccessWrite>* c = impl()->cachedWriteChannel();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->windowBase, 0x900000u);
    EXPECT_EQ(c->windowEnd, 0x9004FFu);
    const std::size_t channels = master->channelRoot().writeCache.channelCount();
    for (uint64_t a : {0x900064ull, 0x900050ull, 0x9004FCull}) ASSERT_TRUE(gen->write32(a, 2));
    EXPECT_EQ(impl()->cachedWriteChannel(), c);
    EXPECT_EQ(master->channelRoot().writeCache.channelCount(), channels);
    ASSERT_TRUE(gen->write32(0x900504, 3)); // wraps to local 4
    Channel<AccessWrite>* wrapped = impl()->cachedWriteChannel();
    ASSERT_NE(wrapped, nullptr);
    EXPECT_NE(wrapped, c);
    EXPECT_EQ(wrapped->windowBase, 0x900500u);
    EXPECT_EQ(wrapped->windowEnd, 0x9009FFu);
    ASSERT_TRUE(gen->write32(0x900050, 4));
    EXPECT_EQ(d.writes, (std::vector<uint64_t>{0x50, 0x64, 0x50, 0x4FC, 0x4, 0x50}));

    // A page holding the end of a 0x1800-byte slave: its two stretches land on two local pages.
    std::unique_ptr<BusSlave> small{BusSlave::create("top.small", nullptr, 0x1800, 3)};
    small->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    Bus* q = decoder->mapRange(0x800000, 0x80FFFF, 0, 0xFFFF);
    q->connectTo(small->pvbus_s);
    for (auto [a, v] : {std::pair<uint64_t, uint8_t>{0x8017FF, 0x11}, {0x801800, 0x22}, {0x801FFF, 0x33}})
        ASSERT_TRUE(gen->write8(a, v));
    EXPECT_EQ(*small->getReadStorage(0x17FF, nullptr), 0x11);
    EXPECT_EQ(*small->getReadStorage(0x0, nullptr), 0x22);
    EXPECT_EQ(*small->getReadStorage(0x7FF, nullptr), 0x33);
    Channel<AccessWrite>* tail = impl()->cachedWriteChannel();
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->windowBase, 0x801800u);
    EXPECT_EQ(tail->windowEnd, 0x801FFFu);
    EXPECT_EQ(tail->targetBase, 0x0u);

    obs.revoked.clear();
    decoder->unmapRange(p);
    EXPECT_TRUE(obs.revokedCovering(0x900050));
    EXPECT_FALSE(gen->write32(0x900050, 5));
    EXPECT_FALSE(gen->write32(0x900504, 5));
    EXPECT_EQ(d.writes.size(), 6u);
    p = decoder->mapRange(0x900000, 0x90FFFF, 0, 0xFFFF);
    p->connectTo(dev->pvbus_s); // the same window now reaches the 64 KiB device
    ASSERT_TRUE(gen->write32(0x900504, 6));
    EXPECT_EQ(device.writes, (std::vector<uint64_t>{0x504}));
    EXPECT_EQ(d.writes.size(), 6u);
}

// A region's latencies are set with its kind and storage: providing the same storage again with
// other latencies keeps the ones it has; other storage brings its own.
TEST_F(Bench, LatenciesAloneDoNotChangeAProvidedRegion) {
    std::vector<uint8_t> mem(0x2000);
    ram->setProvidedStorage(0xA000, 0xB000, mem.data(), 1, 1000, 0);
    gen->setAccumulatedLatency(0);
    rd64(0xA000);
    EXPECT_EQ(gen->getAccumulatedLatency(), 8000u);
    uint32_t w;
    ram->setProvidedStorage(0xA000, 0xB000, mem.data(), 1, 10, 0);
    gen->setAccumulatedLatency(0);
    ASSERT_TRUE(gen->read32(0xA004, &w));
    EXPECT_EQ(gen->getAccumulatedLatency(), 4000u);
    ram->setProvidedStorage(0xA000, 0xB000, mem.data() + 0x1000, 1, 10, 0);
    gen->setAccumulatedLatency(0);
    ASSERT_TRUE(gen->read32(0xA004, &w));
    EXPECT_EQ(gen->getAccumulatedLatency(), 40u);
}

// Every plain access of memory gets the answer a request for a grant gets: the region's latencies
// and both directions' direct flags go into the record, whether the page serves the access or a
// route copies it straight as the page would.
TEST_F(Bench, PlainMemoryAccessesCarryTheDirectAccessAnswer) {
    TransactionRecord& tx = impl()->record();
    // Plain memory: the first access of each direction is the page's, the next is copied
    // straight; each leaves both flags set.
    ASSERT_TRUE(gen->write64(0x8000, 5));
    for (int pass = 0; pass < 2; ++pass)
        for (bool write : {false, true}) {
            tx.readDirect = tx.writeDirect = false;
            if (write)
                ASSERT_TRUE(gen->write64(0x8010, 1));
            else
                EXPECT_EQ(rd64(0x8000), 5u);
            EXPECT_TRUE(tx.readDirect && tx.writeDirect) << pass << write;
        }
    EXPECT_NE(impl()->cachedReadChannel()->fastData, nullptr) << "the reads were copied straight";
    // Reads answer for writes only while the page's writes go to memory it holds: not once its
    // writes abort, and not before a ROM page has storage of its own for them.
    auto reads = [&](uint64_t a, bool writesToo) {
        for (int pass = 0; pass < 2; ++pass) {
            tx.readDirect = tx.writeDirect = false;
            rd64(a);
            EXPECT_TRUE(tx.readDirect) << std::hex << a << pass;
            EXPECT_EQ(tx.writeDirect, writesToo) << std::hex << a << pass;
        }
    };
    ram->setAccess(0x8000, 0x9000, ACCESSTYPE_WRITE, ACCESSMODE_ABORT);
    reads(0x8000, false);
    std::vector<uint8_t> rom(0x1000, 0x33);
    ram->control->provideReadStorage(0xC000, 0xD000, rom.data());
    reads(0xC000, false);
    ASSERT_TRUE(gen->write64(0xC000, 1));
    reads(0xC000, true);
    // Nor once a copy holder has read the page (its writes then take the holder's copy back).
    ASSERT_TRUE(gen->write64(0xE000, 1));
    reads(0xE000, true);
    RandomContextTransactionGenerator* holder = master->control.createRandomContextTransactionGenerator();
    uint64_t v = 0;
    DirectAccessRegion region;
    AccessContext c;
    c.sizeCode = 3;
    c.data = reinterpret_cast<uint8_t*>(&v);
    c.regionOut = &region;
    c.flags = 1;
    ASSERT_EQ(holder->readWithContext(&impl()->attributes(), nullptr, 0xE000, c), Tx_Result::OK);
    EXPECT_EQ(v, 1u);
    reads(0xE000, false);
    // A region with latencies: they come back in the record for both directions.
    std::vector<uint8_t> mem(0x1000);
    ram->setProvidedStorage(0xA000, 0xB000, mem.data(), 3, 1000, 7);
    for (bool write : {false, true}) {
        tx.readLatency = tx.writeLatency = 0;
        tx.readDirect = tx.writeDirect = false;
        if (write)
            ASSERT_TRUE(gen->write64(0xA010, 1));
        else
            rd64(0xA010);
        EXPECT_EQ(tx.readLatency, 1000u) << write;
        EXPECT_EQ(tx.writeLatency, 7u) << write;
        EXPECT_TRUE(tx.readDirect && tx.writeDirect) << write;
    }
}

// A burst handed on with beats already done arrives at its first open beat with the record's
// data there, as a device page hands each beat on: memory serves and stores it from that address,
// and tracked memory checks the bytes it hands back.
TEST_F(Bench, ResumedBurstsGoOnAtTheirFirstOpenBeat) {
    struct L : BusSlave::Listener {
        std::vector<uint64_t> addresses;
        void uninitializedRead(uint64_t a, uint8_t, uint64_t, uint64_t) override { addresses.push_back(a); }
    } l;
    // Four beats of four bytes from `first`, the first two done: the record goes on at first + 8.
    auto resume = [&](bool write, uint64_t first, uint8_t* buf, uint8_t* status) {
        TransactionRecord tx;
        tx.sizeCode = 2;
        tx.beatCount = 4;
        tx.completedBeats = 2;
        tx.data = buf + 8;
        tx.beatStatus = status;
        ChannelBusMaster& root = master->channelRoot();
        TransactionAttributes a = impl()->attributes();
        Tx_Result r = Tx_Result::OK;
        if (write) {
            Channel<AccessWrite>* out = nullptr;
            r = root.writeCache.findOrCreateChannel(root.writeRoot(), first + 8, tx, a, &out);
        } else {
            Channel<AccessRead>* out = nullptr;
            r = root.readCache.findOrCreateChannel(root.readRoot(), first + 8, tx, a, &out);
        }
        EXPECT_EQ(tx.completedBeats, 4u);
        EXPECT_EQ(tx.data, buf) << "left at the burst's first beat";
        return r;
    };
    uint8_t pattern[16];
    for (int i = 0; i < 16; ++i) pattern[i] = uint8_t(0x40 + i);
    ASSERT_TRUE(gen->writeBurst(0x3100, pattern, 2, 4, false, nullptr));
    uint8_t got[16] = {}, status[4] = {1, 1, 0, 0};
    ASSERT_EQ(resume(false, 0x3100, got, status), Tx_Result::OK);
    EXPECT_EQ(std::vector<uint8_t>(got + 8, got + 16), std::vector<uint8_t>(pattern + 8, pattern + 16));
    EXPECT_EQ(std::vector<uint8_t>(status, status + 4), (std::vector<uint8_t>{1, 1, 1, 1}));
    uint8_t put[16];
    for (int i = 0; i < 16; ++i) put[i] = uint8_t(0x90 + i);
    ASSERT_EQ(resume(true, 0x3200, put, nullptr), Tx_Result::OK);
    uint8_t back[24] = {};
    ASSERT_TRUE(gen->readBurst(0x3200, back, 2, 6, false, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(8, 0)) << "the done beats are not stored";
    EXPECT_EQ(std::vector<uint8_t>(back + 8, back + 16), std::vector<uint8_t>(put + 8, put + 16));
    EXPECT_EQ(std::vector<uint8_t>(back + 16, back + 24), std::vector<uint8_t>(8, 0));
    // A device page hands the same beats on from the same address.
    uint8_t dbuf[16] = {};
    device.reads.clear();
    ASSERT_EQ(resume(false, 0x103100, dbuf, nullptr), Tx_Result::OK);
    EXPECT_EQ(device.reads, (std::vector<uint64_t>{0x3108, 0x310C}));

    slave_config_t cfg;
    cfg.setFlag16();
    ram->control->configure(&cfg);
    ram->setTraceListener(&l);
    ASSERT_TRUE(gen->write64(0x4108, 0x1122334455667788ull)); // the open beats of a burst from 0x4100
    ASSERT_EQ(resume(false, 0x4100, got, nullptr), Tx_Result::OK);
    EXPECT_EQ(l.addresses, std::vector<uint64_t>{});
    uint64_t v = 0;
    std::memcpy(&v, got + 8, 8);
    EXPECT_EQ(v, 0x1122334455667788ull);
    ASSERT_EQ(resume(false, 0x4200, got, nullptr), Tx_Result::OK); // never written
    EXPECT_EQ(l.addresses, (std::vector<uint64_t>{0x4208, 0x420C}));
    ram->setTraceListener(nullptr);
}

// An access served in pieces (across blocks or pages) or as narrower beats (wider than the slave
// takes) leaves the record's count of done beats as it came; one served in pieces holds no grant.
TEST_F(Bench, AccessesServedInPiecesLeaveTheDoneBeatsAsTheyCame) {
    ram->setAccess(0x9800, 0x9900, ACCESSTYPE_READWRITE, ACCESSMODE_ABORT);
    struct Case {
        const char* what;
        uint64_t address;
        int32_t sizeCode;
        uint32_t beats;
        bool pieces;
    } cases[] = {
        {"across blocks", 0x90F8, 2, 4, true},
        {"across pages", 0xBFF8, 2, 4, true},
        {"wider than the slave", 0x9010, 4, 1, false},
    };
    for (const Case& k : cases) {
        for (bool write : {false, true}) {
            uint8_t buf[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, status[4] = {};
            TransactionRecord tx;
            tx.sizeCode = k.sizeCode;
            tx.beatCount = k.beats;
            tx.data = buf;
            tx.beatStatus = status;
            tx.wantsGrant = true;
            ChannelBusMaster& root = master->channelRoot();
            TransactionAttributes a = impl()->attributes();
            Tx_Result r = Tx_Result::OK;
            if (write) {
                Channel<AccessWrite>* out = nullptr;
                r = root.writeCache.findOrCreateChannel(root.writeRoot(), k.address, tx, a, &out);
            } else {
                Channel<AccessRead>* out = nullptr;
                r = root.readCache.findOrCreateChannel(root.readRoot(), k.address, tx, a, &out);
            }
            EXPECT_EQ(r, Tx_Result::OK) << k.what << write;
            EXPECT_EQ(tx.completedBeats, 0u) << k.what << write;
            EXPECT_EQ(status[0], 1u) << k.what << write;
            if (!k.pieces) continue;
            EXPECT_EQ(tx.readGrant, nullptr) << k.what << write;
            EXPECT_EQ(tx.writeGrant, nullptr) << k.what << write;
            EXPECT_TRUE(tx.grantWindow.empty()) << k.what << write;
        }
        uint8_t back[16] = {};
        ASSERT_TRUE(gen->readBurst(k.address, back, 0, 16, false, nullptr)) << k.what;
        EXPECT_EQ(back[0], 1u) << k.what;
        EXPECT_EQ(back[15], 16u) << k.what;
    }
}

TEST_F(Bench, ResetsDuringAnAccessAreReportedAndObserversTold) {
    uint32_t v;
    ASSERT_TRUE(gen->read32(0x100000, &v)); // route cached
    Channel<AccessRead>* route = impl()->cachedReadChannel();
    ASSERT_NE(route, nullptr);
    const uint32_t held = route->refs;
    // While the observers are told, the channel holds itself besides the access's reference.
    uint32_t refsWhenTold = 0;
    obs.onReset = [&] { refsWhenTold = route->refs; };
    device.onRead = [&] { dev->control->reset(); };
    EXPECT_FALSE(gen->read32(0x100000, &v));
    obs.onReset = nullptr;
    ASSERT_EQ(obs.resets.size(), 1u);
    EXPECT_EQ(obs.resets[0], (std::vector<bool>{false, false, true}));
    EXPECT_EQ(refsWhenTold, held + 2);
    EXPECT_EQ(route->refs, held);
    device.onRead = [&] {
        dev->control->reset();
        master->control.reset();
    };
    EXPECT_FALSE(gen->read32(0x100000, &v));
    EXPECT_EQ(obs.resets.size(), 1u); // master and slave both moved: the access fails untold
    device.onRead = nullptr;
    EXPECT_TRUE(gen->read32(0x100000, &v));
    // Each of the master's three generator factories counts every reset: the control reset
    // above advanced the count by 3. The reset signal counts only a change away from 0: driven
    // 1, 0, 1, 0, 1 it counts two resets, three times each.
    EXPECT_EQ(impl()->cachedReadChannel()->resetCounters[0], 3u);
    for (uint32_t state : {1u, 0u, 1u, 0u, 1u}) master->reset.setValue(mfw::Signal::State(state));
    EXPECT_EQ(impl()->cachedReadChannel()->resetCounters[0], 9u);
    master->control.reset();
    EXPECT_EQ(impl()->cachedReadChannel()->resetCounters[0], 12u);
}

// Every mix of master, interconnect and slave resets while a read or a write is with the device
// on a held straight route: the access fails as RESET_OCCURRED, the observer hears exactly the
// resets that happened (nothing when the master and the slave both reset), and the next access
// is served again.
TEST_F(Bench, EachResetDuringAStraightDeviceAccessIsReported) {
    for (int write = 0; write < 2; ++write)
        for (uint32_t which = 1; which < 8; ++which) {
            SCOPED_TRACE(testing::Message() << "write " << write << " resets " << which);
            uint32_t v = 0;
            auto access = [&] { return write ? gen->write32(0x100008, 7) : gen->read32(0x100008, &v); };
            device.onRead = device.onWrite = nullptr;
            ASSERT_TRUE(access());
            ASSERT_TRUE(access());
            const MemoryPage* straight = write ? impl()->cachedWriteChannel()->fastDevice
                                               : impl()->cachedReadChannel()->fastDevice;
            ASSERT_NE(straight, nullptr) << "the route is held straight";
            std::function<void()> resetNow = [&] {
                // The interconnect's count moves as a remapping bridge moves it, on the channel itself.
                if (which & 2) {
                    if (write)
                        ++impl()->cachedWriteChannel()->resetCounters[1];
                    else
                        ++impl()->cachedReadChannel()->resetCounters[1];
                }
                if (which & 4) dev->control->reset();
                if (which & 1) master->control.reset();
            };
            (write ? device.onWrite : device.onRead) = resetNow;
            const std::size_t told = obs.resets.size();
            EXPECT_FALSE(access());
            const bool bothEnds = (which & 5) == 5;
            ASSERT_EQ(obs.resets.size(), told + (bothEnds ? 0 : 1));
            if (!bothEnds) {
                EXPECT_EQ(obs.resets.back(), (std::vector<bool>{(which & 1) != 0, (which & 2) != 0, (which & 4) != 0}));
            }
            device.onRead = device.onWrite = nullptr;
            EXPECT_TRUE(access());
            EXPECT_EQ(obs.resets.size(), told + (bothEnds ? 0 : 1));
        }
}

TEST_F(Bench, AttributesRekeyRoutesAndDebugAccessesTakeTheirOwn) {
    rd64(0x1000);
    Channel<AccessRead>* c = impl()->cachedReadChannel();
    gen->setPrivileged(false); // unchanged
    EXPECT_EQ(impl()->cachedReadChannel(), c);
    gen->setPrivileged(true);
    EXPECT_EQ(impl()->cachedReadChannel(), nullptr);
    rd64(0x1000);
    EXPECT_NE(impl()->cachedReadChannel(), nullptr);
    uint64_t v;
    ASSERT_TRUE(gen->read64(0x1000, &v, true));
    EXPECT_TRUE(impl()->attributes().isDebug());
    EXPECT_EQ(master->channelRoot().readCache.maps.size(), 3u);
}

TEST_F(Bench, ExclusivesFarAtomicsAndTrackedMemory) {
    struct L : BusSlave::Listener {
        int exclusive = 0, atomic = 0;
        std::vector<uint64_t> masks;
        void unmonitoredExclusive(uint64_t, bool ns, uint32_t dir) override {
            ++exclusive;
            EXPECT_TRUE(ns);
            EXPECT_EQ(dir, 0u);
        }
        void uninitializedRead(uint64_t, uint8_t width, uint64_t m, uint64_t) override {
            EXPECT_EQ(width, 32);
            masks.push_back(m);
        }
        void atomicAccess(uint32_t, uint64_t, bool, uint32_t op, uint32_t res, const std::vector<uint8_t>& operand,
                          const std::vector<uint8_t>&, const std::vector<uint8_t>& load,
                          const std::vector<uint8_t>& store) override {
            ++atomic;
            EXPECT_EQ(op, 0u);
            EXPECT_EQ(res, 0u);
            EXPECT_EQ(operand, (std::vector<uint8_t>{5, 0, 0, 0}));
            EXPECT_EQ(load, (std::vector<uint8_t>{1, 0, 0, 0}));
            EXPECT_EQ(store, (std::vector<uint8_t>{6, 0, 0, 0}));
        }
    } l;
    ram->setTraceListener(&l);
    gen->setNonSecure(true);
    gen->setExclusive(true);
    EXPECT_FALSE(gen->write32(0xC000, 1));
    EXPECT_EQ(l.exclusive, 1);
    gen->setExclusive(false);
    ASSERT_TRUE(gen->write32(0xC000, 1));

    slave_config_t cfg;
    cfg.setFlag5();
    ram->control->configure(&cfg);
    uint8_t operand[4] = {5, 0, 0, 0};
    FarAtomicRequest req(far_atomic::atomic_add, false, true, operand, 4);
    UserPayloadBase payload(sizeof req, &req, 2);
    TransactionRecord tx;
    tx.extension = &payload;
    tx.beatCount = 0;
    TransactionAttributes a = impl()->attributes();
    a.setServiceKind(ServiceFarAtomic);
    Channel<AccessRead>* out = nullptr;
    Tx_Result r = master->channelRoot().readCache.findOrCreateChannel(master->channelRoot().readRoot(), 0xC000, tx, a, &out);
    EXPECT_EQ(r, Tx_Result(Tx_Result::WONTPREFETCH));
    EXPECT_TRUE(req.serviceFound);
    EXPECT_EQ(getTransactionResult(req), Tx_Result(Tx_Result::OK));
    EXPECT_EQ(l.atomic, 1);
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0xC000, &v));
    EXPECT_EQ(v, 6u);

    cfg.setDefaults();
    cfg.setFlag16();
    ram->control->configure(&cfg);
    ASSERT_TRUE(gen->write8(0xD001, 1));
    ASSERT_TRUE(gen->read32(0xD000, &v));
    ASSERT_EQ(l.masks.size(), 1u);
    EXPECT_EQ(l.masks[0], 0xFFFF00FFull);
    ram->setTraceListener(nullptr);
}

// A metadata operation reaching memory through the bus is performed only at the integer
// widths; at any other size the memory is left alone and the requester reads ABORT.
TEST_F(Bench, MetadataOperationsAtTheSlaveArePerformedOnlyAtIntegerWidths) {
    slave_config_t cfg;
    cfg.setFlag5();
    ram->control->configure(&cfg);
    ASSERT_TRUE(gen->write64(0xC100, 0x0807060504030201ull));
    ASSERT_TRUE(gen->write64(0xC108, 0x100F0E0D0C0B0A09ull));
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    TransactionAttributes fa;
    fa.setServiceKind(ServiceFarAtomic);
    const uint8_t zeros[16] = {};
    for (unsigned size = 0; size <= 16; ++size) {
        FarAtomicRequest req(far_atomic::atomic_metadata_op, false, false, zeros, uint8_t(size));
        ASSERT_TRUE(req.isWellFormed()) << size;
        EXPECT_TRUE(g->sendServiceRequest(sizeof req, &req, &fa, 0xC100, nullptr)) << size;
        EXPECT_TRUE(req.serviceFound) << size;
        const bool performed = size == 1 || size == 2 || size == 4 || size == 8;
        EXPECT_EQ(getTransactionResult(req), Tx_Result(performed ? Tx_Result::OK : Tx_Result::ABORT)) << size;
    }
    EXPECT_EQ(rd64(0xC100), 0x0807060504030201ull);
    EXPECT_EQ(rd64(0xC108), 0x100F0E0D0C0B0A09ull);
}

TEST_F(Bench, FillPatternCopyOnWriteAndRegionIteration) {
    ram->control->setFillPattern(1, 2);
    EXPECT_EQ(rd64(0xE000), 0x0000000200000001ull);
    ASSERT_TRUE(gen->write32(0xE000, 9));
    EXPECT_EQ(rd64(0xE000), 0x0000000200000009ull);
    ram->control->setFillPattern(3, 4);
    EXPECT_EQ(rd64(0xE000), 0x0000000200000009ull); // written block keeps its data
    EXPECT_EQ(rd64(0xF000), 0x0000000400000003ull);
    EXPECT_EQ(rd64(0xF7F8), 0x0000000400000003ull);
    EXPECT_EQ(rd64(0xFFF8), 0x0000000400000003ull) << "the pattern reaches the page's last word";
    uint32_t h = ram->control->getRegionIterHandle();
    PVBusSlaveRegionInfo info;
    std::vector<uint64_t> firsts;
    while (ram->control->getNextRegionInfo(h, &info)) firsts.push_back(info.first);
    EXPECT_EQ(firsts, (std::vector<uint64_t>{0xE000, 0xF000}));
    EXPECT_FALSE(ram->control->getNextRegionInfo(h, &info));
}

TEST_F(Bench, StraightCopiesFollowEveryChangeBehindTheRoute) {
    uint64_t v = rd64(0x1000); // fill page
    ASSERT_NE(impl()->cachedReadChannel()->fastData, nullptr);
    uint8_t* w = ram->getWriteStorage(0x1000, nullptr); // copy on write behind the master's back
    w[0] = 0x55;
    EXPECT_EQ(rd64(0x1000) & 0xFF, 0x55u);
    (void)v;

    ASSERT_TRUE(gen->write64(0x1008, 0x77));
    ASSERT_TRUE(gen->write64(0x1008, 0x78));
    EXPECT_EQ(rd64(0x1008), 0x78u);
    ram->setAccess(0x1000, 0x2000, ACCESSTYPE_READWRITE, ACCESSMODE_ABORT);
    EXPECT_FALSE(gen->read64(0x1008, &v));
    EXPECT_FALSE(gen->write64(0x1008, 1));
    ram->setAccess(0x1000, 0x2000, ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    EXPECT_EQ(rd64(0x1008), 0x78u);

    struct L : BusSlave::Listener {
        int reads = 0;
        void uninitializedRead(uint64_t, uint8_t, uint64_t, uint64_t) override { ++reads; }
    } l;
    ram->setTraceListener(&l);
    slave_config_t cfg;
    cfg.setFlag16();
    ram->control->configure(&cfg);
    rd64(0x1100);
    EXPECT_EQ(l.reads, 1); // the page routine ran again
    ram->setTraceListener(nullptr);

    std::vector<uint8_t> rom(0x1000, 0xEE);
    cfg.setDefaults();
    ram->control->configure(&cfg);
    rd64(0x3000);
    ram->control->provideReadStorage(0x3000, 0x4000, rom.data());
    EXPECT_EQ(rd64(0x3000), 0xEEEEEEEEEEEEEEEEull);
}

// A mapped range is named by its ends in lower-case hexadecimal, whatever their size.
TEST_F(Bench, MappedRangesAreNamedByTheirEnds) {
    AddressMapControl parent;
    parent.connectTo(decoder->pvbus_m_range);
    const struct {
        uint64_t first, last, targetFirst, targetLast;
        const char* name;
    } cases[] = {
        {0x0, 0x0, 0x0, 0x0, "pvbus_m_range[0..0]=>[0..0]"},
        {0x1, 0xf, 0x0, 0xe, "pvbus_m_range[1..f]"},
        {0x5000, 0x5fff, 0x100, 0x0, "pvbus_m_range[5000..5fff]"},
        {0x10, 0xdeadbeef, 0x100, 0xdeadbfdf, "pvbus_m_range[10..deadbeef]"},
        {0xABCDEF0123456789ull, 0xfffffffffffffffeull, 0x0, 0x0, "pvbus_m_range[abcdef0123456789..fffffffffffffffe]=>[0..0]"},
        {0x8000000000000000ull, 0xffffffffffffffffull, 0x0, 0x7fffffffffffffffull,
         "pvbus_m_range[8000000000000000..fffffffffffffffe]"}, // a last of all ones shows one below
    };
    for (const auto& c : cases) {
        mfw::Port* p = parent.mapRange(c.first, c.last, c.targetFirst, c.targetLast);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->getName(), c.name);
        parent.unmapRange(p);
    }
}

TEST_F(Bench, ControlPortsAndGeneratorLifetimes) {
    AddressMapControl parent;
    parent.connectTo(decoder->pvbus_m_range);
    mfw::Port* p = parent.mapRange(0x8000000, 0x13ffffff, 0, 0xbffffff);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "pvbus_m_range[8000000..13ffffff]");
    std::unique_ptr<BusSlave> s{BusSlave::create("top.big", nullptr, 0, 3)};
    s->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    p->connectTo(s->pvbus_s);
    ASSERT_TRUE(gen->write32(0x8000000 + 0x1234, 0x5150));
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(s->getReadStorage(0x1234, nullptr)), 0x5150u);
    parent.unmapRange(p);
    uint32_t v;
    EXPECT_FALSE(gen->read32(0x8001234, &v));

    TransactionGenerator* g2 = master->control.createTransactionGenerator();
    TransactionGenerator* g3 = master->control.createTransactionGenerator();
    EXPECT_EQ(master->generatorCount(), 3u);
    delete g2;
    EXPECT_EQ(master->generatorCount(), 2u);
    g3->read32(0x100, &v);
    master.reset(); // destroys gen and g3
    uint8_t b;
    EXPECT_EQ(ram->getReadStorage(0x100, nullptr) != nullptr, true);
    (void)b;
}

TEST_F(Bench, SlavePortsNobodyNeededAreMadeByNameWithTheirBehaviours) {
    std::unique_ptr<BusSlave> s{BusSlave::create("top.late", nullptr, 0x10000, 3)};
    decoder->mapRange(0x200000, 0x20FFFF, 0x0, 0xFFFF)->connectTo(s->pvbus_s);
    for (const char* name : {"devices", "Control", "", "reset[0]", "pvbus_m"})
        EXPECT_EQ(s->lookupPort(name), nullptr) << name;
    EXPECT_EQ(s->device.ifMade(), nullptr);
    EXPECT_EQ(s->control.ifMade(), nullptr);
    EXPECT_EQ(s->reset.ifMade(), nullptr);

    // Each, found by name, is the slave's own port and carries its behaviours.
    BusSlaveControl control;
    control.connectTo(s->findPort("control"));
    EXPECT_EQ(s->lookupPort("control"), s->control.ifMade());
    control.setAccess(0, 0xFFFF, ACCESSTYPE_READWRITE, ACCESSMODE_DEVICE);
    FakeDevice far;
    s->lookupPort("device")->connectTo(far.port);
    uint32_t v;
    ASSERT_TRUE(gen->read32(0x200010, &v));
    EXPECT_EQ(far.reads, std::vector<uint64_t>{0x10});
    mfw::Signal line;
    line.connectTo(s->findPort("reset"));
    far.onRead = [&] { line.setValue(mfw::Signal::Set); };
    EXPECT_FALSE(gen->read32(0x200010, &v));
    ASSERT_EQ(obs.resets.size(), 1u);
    EXPECT_EQ(obs.resets[0], (std::vector<bool>{false, false, true}));

    // A listing shows all four of a slave that never needed one; an unpublished one stays so.
    std::unique_ptr<BusSlave> idle{BusSlave::create("top.idle", nullptr, 0x1000, 3)};
    std::vector<std::string> names;
    for (const auto& e : idle->getPublishedPorts()) names.push_back(e.first);
    EXPECT_EQ(names, (std::vector<std::string>{"$control", "$extra_control_port", "control", "device", "pvbus_s",
                                               "reset"}));
    EXPECT_EQ(idle->lookupPort("device"), idle->device.ifMade());
    EXPECT_EQ(idle->unpublishPort("reset"), idle->reset.ifMade());
    EXPECT_EQ(idle->lookupPort("reset"), nullptr);
    EXPECT_EQ(idle->getPublishedPorts().size(), 5u);
}

TEST(Factories, SlaveReadsSizeAndWidth) {
    struct Case {
        const char* width;
        int32_t code;
    } cases[] = {{"8", 3}, {"16", 4}, {"3", -1}, {"0", -1}, {"32", -1}, {nullptr, 3}};
    mfw::QZSComponentFactory* f = makeBusSlaveFactory();
    for (const Case& c : cases) {
        mfw::Params p{{"size", "0x2000"}};
        if (c.width) p["max_access_width"] = c.width;
        std::unique_ptr<mfw::ComponentBase> s{f->instantiate("top.mem", nullptr, p)};
        auto* slave = dynamic_cast<BusSlave*>(s.get());
        ASSERT_NE(slave, nullptr);
        EXPECT_EQ(slave->maxAccessWidth(), c.code) << (c.width ? c.width : "absent");
        EXPECT_EQ(slave->size(), 0x2000u);
    }
    f->release();
}

namespace {
struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};
struct Seen {
    int count = 0;
    uint64_t paddr = 0;
    uint8_t ns = 0;
    uint32_t direction = 9;
};
void onExclusive(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
    auto* s = static_cast<Seen*>(user);
    ++s->count;
    std::memcpy(&s->paddr, record + ec->getFieldOffset(0), 8);
    s->ns = record[ec->getFieldOffset(1)];
    std::memcpy(&s->direction, record + ec->getFieldOffset(2), 4);
}
} // namespace

// A debugger sees the view's three sources under their classes' names.
TEST(SlaveTrace, SourcesAreTheViewsOwnClasses) {
    NoEngine ctx;
    std::unique_ptr<BusSlave> s{BusSlave::create("top.ram", &ctx, 0, 3)};
    mfw::ComponentTrace* trace = s->componentTrace();
    ASSERT_NE(trace, nullptr);
    const std::pair<const char*, const char*> sources[] = {
        {"ArchMsg.Warning.uninitialized_data_read", "pv::BusSlave::BusSlave_HUVE::warning_uninitialized_data_read_t"},
        {"ArchMsg.Warning.unmonitored_exclusive_access",
         "pv::BusSlave::BusSlave_HUVE::warning_unmonitored_exclusive_access_t"},
        {"ATOMIC_SLAVE_ACCESS", "pv::BusSlave::BusSlave_HUVE::atomic_slave_access_t"},
    };
    ASSERT_EQ(trace->getNumOfTraceSources(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        RZO::v1::TraceSource* src = trace->getTraceSourceByName(sources[i].first);
        ASSERT_NE(src, nullptr) << sources[i].first;
        int status = -1;
        char* cls = abi::__cxa_demangle(typeid(*src).name(), nullptr, nullptr, &status);
        ASSERT_EQ(status, 0);
        EXPECT_STREQ(cls, sources[i].second);
        std::free(cls);
    }
}

TEST(SlaveTrace, UnmonitoredExclusiveFiresToASubscriber) {
    NoEngine ctx;
    std::unique_ptr<BusMaster> m{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<BusSlave> s{BusSlave::create("top.ram", &ctx, 0, 3)};
    s->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    m->pvbus_m.connectTo(s->pvbus_s);
    mfw::ComponentTrace* trace = s->componentTrace();
    ASSERT_NE(trace, nullptr);
    EXPECT_NE(trace->getTraceSourceByName("ArchMsg.Warning.uninitialized_data_read"), nullptr);
    EXPECT_NE(trace->getTraceSourceByName("ATOMIC_SLAVE_ACCESS"), nullptr);
    RZO::v1::TraceSource* src = trace->getTraceSourceByName("ArchMsg.Warning.unmonitored_exclusive_access");
    ASSERT_NE(src, nullptr);
    RZO::v1::EventClass* ec = src->getEventClass(0x7);
    ASSERT_NE(ec, nullptr);
    Seen seen;
    ec->RegisterCallback(&onExclusive, &seen);
    TransactionGenerator* g = m->control.createTransactionGenerator();
    g->setNonSecure(true);
    g->setExclusive(true);
    EXPECT_FALSE(g->write32(0x4444, 1));
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.paddr, 0x4444u);
    EXPECT_EQ(seen.ns, 1);
    EXPECT_EQ(seen.direction, 0u);
    ec->UnregisterCallback(&onExclusive, &seen);
}

TEST(UnalignedPlacement, SettingSteersHostPlacement) {
    struct Case {
        const char* value;
        const char* summary;
        bool anyOffset;
    } cases[] = {
        {"percent_aligned_1KiB = 30", "percent_aligned_host_page  = 70\n    percent_aligned_1KiB       = 30\n"
                                      "    percent_unaligned_1KiB     = 0\n", false},
        {"percent_aligned_host_page=0", "percent_aligned_host_page  = 0\n    percent_aligned_1KiB       = 0\n"
                                        "    percent_unaligned_1KiB     = 100\n", true},
    };
    for (const Case& c : cases) {
        setenv("KELVANE_BUS_SLAVE_UNALIGNED", c.value, 1);
        testing::internal::CaptureStdout();
        std::cout << std::hex; // as a device's own output may leave it: the percentages stay decimal
        std::unique_ptr<BusSlave> s{BusSlave::create("top.ram", nullptr, 0, 3)};
        std::cout << std::dec;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.summary), std::string::npos) << out;
        std::vector<uintptr_t> first, second;
        for (int round = 0; round < 2; ++round) {
            std::unique_ptr<BusSlave> t{BusSlave::create("top.t", nullptr, 0, 3)};
            for (int i = 0; i < 20; ++i) (round ? second : first).push_back(uintptr_t(t->allocateHostPage(4096)) & 0xFFF);
        }
        EXPECT_EQ(first, second); // the same placements in every slave
        for (uintptr_t off : first)
            if (!c.anyOffset) { EXPECT_TRUE(off == 0 || off == 0x400 || off == 0x800 || off == 0xC00) << off; }
    }
    // Percentages past 100 are reported, in decimal too, and the run goes on with them.
    setenv("KELVANE_BUS_SLAVE_UNALIGNED", "percent_aligned_host_page=90,percent_aligned_1KiB=20", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::cerr << std::hex;
    { std::unique_ptr<BusSlave> over{BusSlave::create("top.over", nullptr, 0, 3)}; }
    std::cerr << std::dec;
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Total percentages add up to more than 100!    "
                                                          "percent_aligned_host_page  = 90\n"
                                                          "    percent_aligned_1KiB       = 20\n"),
              std::string::npos);
    unsetenv("KELVANE_BUS_SLAVE_UNALIGNED");
    testing::internal::CaptureStdout();
    std::unique_ptr<BusSlave> s{BusSlave::create("top.ram", nullptr, 0, 3)};
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(uintptr_t(s->allocateHostPage(1)) & 0xFFF, 0u);
}

TEST(UnalignedPlacement, UnknownKeyEndsTheProcess) {
    setenv("KELVANE_BUS_SLAVE_UNALIGNED", "percent_everything=3", 1);
    EXPECT_DEATH({ std::unique_ptr<BusSlave> s{BusSlave::create("top.ram", nullptr, 0, 3)}; },
                 "Failed to parse environment variable KELVANE_BUS_SLAVE_UNALIGNED:-\n    percent_everything=3");
    unsetenv("KELVANE_BUS_SLAVE_UNALIGNED");
}

TEST_F(Bench, ResetDiscoversTheBusGraphOnce) {
    master->controlPort().reset(0);
    // Discovery is serialised by the process-wide mutex every module finds in the singleton table.
    EXPECT_NE(mfw::singletonLookup("17BusDiscoveryMutex", false), nullptr);
    ASSERT_EQ(master->busNode().downstreamLinkCount(), 1u);
    EXPECT_EQ(master->busNode().downstreamNode(0), &decoder->busNode());
    EXPECT_EQ(decoder->busNode().portCount, 2u);
    ASSERT_EQ(decoder->busNode().downstreamLinkCount(), 2u);
    EXPECT_EQ(decoder->busNode().downstreamNode(0), &ram->node);
    EXPECT_EQ(decoder->busNode().downstreamLink(1)->rangeStart, 0x100000u);
    EXPECT_EQ(ram->node.upstreamNode(0), &decoder->busNode());
    EXPECT_EQ(ram->node.size, 0x10000u);
    EXPECT_EQ(ram->node.displayName(), "top");
    EXPECT_EQ(master->busNode().displayName(), "top");
    master->controlPort().reset(0); // the map is discovered once per process
    EXPECT_EQ(master->busNode().downstreamLinkCount(), 1u);
    uint64_t v;
    EXPECT_TRUE(gen->read64(0x10, &v)); // discovery left no route behind
    EXPECT_EQ(master->channelRoot().readCache.channelCount(), 1u);
}

// The bus and device ports carry their protocols, so port dumps and wiring reports name them.
TEST(BusPorts, DeclareTheirProtocols) {
    std::unique_ptr<BusSlave> s{BusSlave::create("top.ram", nullptr, 0x1000, 3)};
    testing::internal::CaptureStdout();
    s->findPort("pvbus_s").dump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nProtocolID : Protocol[QEV::pv.PVBus]\n>>> Port: top.ram.pvbus_s\n"), std::string::npos) << out;
    EXPECT_EQ(Device().getProtocolId(), "QEV::pv.PVDevice");
    EXPECT_EQ(Bus().getProtocolId(), "QEV::pv.PVBus");
}

// Masters of every module share one discovery lock through the process-wide table: a reset
// waits while another holder has it.
TEST_F(Bench, ResetDiscoveryTakesTheProcessWideDiscoveryLock) {
    master->controlPort().reset(0);
    auto* lock = static_cast<mfw::Mutex*>(mfw::singletonLookup("17BusDiscoveryMutex", false));
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(lock->lock(), 0);
    std::atomic<bool> done{false};
    std::thread other([&] {
        master->controlPort().reset(0);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    lock->unlock();
    other.join();
    EXPECT_TRUE(done);
}

namespace {

// A device that logs every call (kind, slave address, beats, beats already done, first data
// byte) and completes the whole record on the beat it is told to, as block devices do.
struct LogDevice {
    Device port;
    std::vector<std::string> log;
    Tx_Result result = Tx_Result::OK;
    bool wholeRecord = false;
    std::function<void()> during;
    Tx_Result note(const char* kind, const TransactionBase& t) {
        TransactionRecord* r = t.record();
        log.push_back(std::string(kind) + " " + std::to_string(t.getAddress()) + " " + std::to_string(r->beatCount) +
                      "/" + std::to_string(r->completedBeats) + " " + std::to_string(r->data ? r->data[0] : 0) +
                      " op " + std::to_string(r->aceOperation));
        if (during) during();
        if (wholeRecord) r->completedBeats = r->beatCount;
        return result;
    }
    LogDevice() {
        port.read.bindFunction([this](ReadTransaction t) {
            if (t.data()) std::memset(t.data(), 0x3C, t.getBeatBytes());
            return note("r", t);
        });
        port.write.bindFunction([this](WriteTransaction t) { return note("w", t); });
        port.debugRead.bindFunction([this](ReadTransaction t) { return note("dr", t); });
        port.debugWrite.bindFunction([this](WriteTransaction t) { return note("dw", t); });
    }
};

// Two slaves alike but for memory tracking, which keeps the page's own forwarding on every
// access; both take `config` when one is given. `mapInto` puts the first at 0x200000 and the
// second at 0x300000.
struct TwinSlaves {
    slave_config_t given, tracked; // outlive the slaves given them
    std::unique_ptr<BusSlave> straight{BusSlave::create("top.straight", nullptr, 0x10000, 3)};
    std::unique_ptr<BusSlave> paged{BusSlave::create("top.paged", nullptr, 0x10000, 3)};
    explicit TwinSlaves(const slave_config_t* config = nullptr) {
        if (config) given = *config;
        tracked = given;
        tracked.setFlag16();
        if (config) straight->control->configure(&given);
        paged->control->configure(&tracked);
    }
    void mapInto(BusDecoder& decoder) {
        decoder.mapRange(0x200000, 0x20FFFF, 0x0, 0xFFFF)->connectTo(straight->pvbus_s);
        decoder.mapRange(0x300000, 0x30FFFF, 0x0, 0xFFFF)->connectTo(paged->pvbus_s);
    }
};

} // namespace

// What a device is handed for each beat, on a route that hands beats straight and on one that
// keeps the page's forwarding (memory tracking): the beat's address in the slave, the master's
// own record and buffer, and the master's attributes, for single beats and bursts both ways.
TEST_F(Bench, DevicesSeeEachBeatsAddressRecordAndAttributes) {
    TwinSlaves twins;
    BusSlave *straight = twins.straight.get(), *paged = twins.paged.get();
    struct Seen {
        char kind;
        uint64_t address;
        const uint8_t* beatData;
        uint32_t beatBytes, masterId;
        bool nonSecure, debug;
        bool operator==(const Seen& o) const {
            return kind == o.kind && address == o.address && beatData == o.beatData && beatBytes == o.beatBytes &&
                   masterId == o.masterId && nonSecure == o.nonSecure && debug == o.debug;
        }
    };
    struct Watcher {
        Device port;
        std::vector<Seen> seen;
        Tx_Result note(char kind, const TransactionBase& t) {
            const TransactionRecord* r = t.record();
            const TransactionAttributes* a = t.getAttributes();
            seen.push_back(Seen{kind, t.getAddress(), r->data, t.getBeatBytes(), a ? a->masterId : 0u,
                                a && a->isNonSecure(), t.isDebug()});
            return Tx_Result::OK;
        }
        Watcher() {
            port.read.bindFunction([this](ReadTransaction t) { return note('r', t); });
            port.write.bindFunction([this](WriteTransaction t) { return note('w', t); });
            port.debugRead.bindFunction([this](ReadTransaction t) { return note('R', t); });
            port.debugWrite.bindFunction([this](WriteTransaction t) { return note('W', t); });
        }
    } a, b;
    straight->device.connectTo(a.port);
    paged->device.connectTo(b.port);
    twins.mapInto(*decoder);
    gen->setMasterID(0x2A);
    gen->setNonSecure(true);
    uint8_t buf[64] = {};
    struct Access {
        bool write;
        uint64_t offset;
        int32_t sizeCode;
        uint32_t beats;
        bool debug;
    };
    const Access table[] = {
        {false, 0x10, 2, 1, false}, {true, 0x22, 1, 1, false}, {true, 0x40, 2, 4, false},
        {false, 0x80, 3, 3, false}, {false, 0x30, 2, 1, true},  {true, 0x5F0, 0, 1, false},
    };
    std::vector<Seen> expected;
    auto run = [&](uint64_t base) {
        for (int pass = 0; pass < 2; ++pass) // the first builds the routes, the second takes them
            for (const Access& x : table) {
                const bool ok = x.write ? gen->writeBurst(base + x.offset, buf, x.sizeCode, x.beats, x.debug, nullptr)
                                        : gen->readBurst(base + x.offset, buf, x.sizeCode, x.beats, x.debug, nullptr);
                EXPECT_TRUE(ok);
            }
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const Access& x : table)
            for (uint32_t i = 0; i < x.beats; ++i) {
                const uint32_t bytes = 1u << x.sizeCode;
                const char kind = x.write ? (x.debug ? 'W' : 'w') : (x.debug ? 'R' : 'r');
                expected.push_back(Seen{kind, x.offset + i * bytes, buf + i * bytes, bytes, 0x2A, true, x.debug});
            }
    run(0x200000);
    run(0x300000);
    ASSERT_EQ(a.seen.size(), expected.size());
    ASSERT_EQ(b.seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(a.seen[i] == expected[i]) << "straight route, beat " << i << " at " << a.seen[i].address;
        EXPECT_TRUE(b.seen[i] == expected[i]) << "page forwarding, beat " << i << " at " << b.seen[i].address;
    }
}

// Two device slaves alike but for the memory tracking option, which keeps the page's own
// forwarding on every access: the same accesses give the same calls, answers, beat statuses and
// direct flags whether the route hands beats to the device straight or not.
TEST_F(Bench, DeviceRoutesHandBeatsStraightAsThePageForwardsThem) {
    TwinSlaves twins;
    BusSlave *straight = twins.straight.get(), *paged = twins.paged.get();
    LogDevice a, b;
    straight->device.connectTo(a.port);
    paged->device.connectTo(b.port);
    twins.mapInto(*decoder);
    RandomContextTransactionGenerator* dma = master->control.createRandomContextTransactionGenerator();

    struct Outcome {
        std::vector<int> results;
        std::vector<std::vector<uint8_t>> statuses, data;
        std::vector<bool> direct;
    };
    auto run = [&](uint64_t base, LogDevice& d) {
        Outcome o;
        uint8_t st[8];
        auto keep = [&](bool ok, const uint8_t* s, unsigned n, const void* bytes, unsigned len) {
            o.results.push_back(ok);
            o.statuses.emplace_back(s, s + n);
            o.data.emplace_back(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + len);
            o.direct.push_back(gen->lastAccessWasDirect());
            std::memset(st, 9, sizeof st); // every access writes its own statuses
        };
        for (int pass = 0; pass < 2; ++pass) { // the first builds the route, the second takes it
            std::memset(st, 9, sizeof st);
            uint32_t v = 0;
            uint8_t w[32];
            for (int i = 0; i < 32; ++i) w[i] = uint8_t(i + 1);
            keep(gen->read(base + 0x10, 2, &v, false, st), st, 1, &v, 4);
            keep(gen->write(base + 0x22, 1, w, false, st), st, 1, w, 0);
            keep(gen->writeBurst(base + 0x40, w, 2, 4, false, st), st, 4, w, 0);
            keep(gen->readBurst(base + 0x80, w, 3, 3, false, st), st, 3, w, 24);
            keep(gen->writeBurst(base + 0xFF8, w, 2, 4, false, st), st, 4, w, 0); // into the next page
            keep(gen->read(base + 0x30, 2, &v, true, st), st, 1, &v, 4);          // debug
            d.result = Tx_Result::ABORT;
            keep(gen->write32(base + 0x34, 7), st, 0, nullptr, 0);
            keep(gen->readBurst(base + 0x100, w, 2, 2, false, st), st, 2, w, 8);
            d.result = Tx_Result::OK;
            d.wholeRecord = true;
            AccessContext c;
            c.sizeCode = 0;
            c.beatCount = 64;
            uint8_t block[64];
            for (int i = 0; i < 64; ++i) block[i] = uint8_t(0x80 + i);
            c.data = block;
            TransactionAttributes attrs;
            o.results.push_back(int(dma->writeWithContext(&attrs, nullptr, base + 0x200, c).value()));
            o.results.push_back(int(dma->readWithContext(&attrs, nullptr, base + 0x300, c).value()));
            o.data.emplace_back(block, block + 64);
            d.wholeRecord = false;
        }
        return o;
    };
    const Outcome fast = run(0x200000, a), slow = run(0x300000, b);
    EXPECT_EQ(a.log, b.log);
    EXPECT_EQ(fast.results, slow.results);
    EXPECT_EQ(fast.statuses, slow.statuses);
    EXPECT_EQ(fast.data, slow.data);
    EXPECT_EQ(fast.direct, slow.direct);
    EXPECT_EQ(a.log.size(), 2 * (1 + 1 + 4 + 3 + 4 + 1 + 1 + 2 + 2u));

    // The routes of the first slave took the beats straight; the tracked slave's never did.
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x200010, &v));
    ASSERT_NE(impl()->cachedReadChannel()->fastDevice, nullptr);
    ASSERT_TRUE(gen->read32(0x300010, &v));
    EXPECT_EQ(impl()->cachedReadChannel()->fastDevice, nullptr);
    delete dma;
}

// The same with every operation in every domain, through a slave that filters some of them out:
// an operation the slave takes goes straight as a plain beat does, and one it filters is
// answered as the page answers it, without a call.
TEST_F(Bench, DeviceRoutesHandEveryOperationTheSlaveTakesStraight) {
    slave_config_t filtering;
    filtering.ace_operation_mask &= ~((1u << ACE::ReadClean) | (1u << ACE::WriteUnique));
    TwinSlaves twins(&filtering);
    BusSlave *straight = twins.straight.get(), *paged = twins.paged.get();
    LogDevice a, b;
    straight->device.connectTo(a.port);
    paged->device.connectTo(b.port);
    twins.mapInto(*decoder);
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    struct Outcome {
        std::vector<int> results;
        std::vector<int> statuses;
        std::vector<uint32_t> data;
    };
    auto run = [&](uint64_t base, LogDevice& d) {
        Outcome o;
        for (int pass = 0; pass < 2; ++pass) // the first builds each route, the second takes it
            for (uint32_t domain = 0; domain < 4; ++domain)
                for (uint32_t op = 0; op <= ACE::DebugWrite; ++op)
                    for (bool isRead : {true, false}) {
                        TransactionAttributes attrs;
                        attrs.attributeWord = 0xFF | (domain << 8);
                        uint32_t v = isRead ? 0 : 0x11223344u + op;
                        uint8_t status = 9;
                        TransactionRecord r;
                        r.aceOperation = static_cast<ACE::ace_operation_t>(op);
                        r.data = reinterpret_cast<uint8_t*>(&v);
                        r.sizeCode = 2;
                        r.beatCount = 1;
                        r.beatStatus = &status;
                        d.result = (op % 5 == 4) ? Tx_Result::ABORT : Tx_Result::OK;
                        const uint64_t at = base + 0x40 + 4 * op;
                        const Tx_Result res = isRead ? g->readRecord(&attrs, at, r) : g->writeRecord(&attrs, at, r);
                        o.results.push_back(int(res.value()));
                        o.statuses.push_back(status);
                        o.data.push_back(v);
                    }
        d.result = Tx_Result::OK;
        return o;
    };
    const Outcome fast = run(0x200000, a), slow = run(0x300000, b);
    EXPECT_EQ(a.log, b.log);
    EXPECT_EQ(fast.results, slow.results);
    EXPECT_EQ(fast.statuses, slow.statuses);
    EXPECT_EQ(fast.data, slow.data);
    EXPECT_GT(a.log.size(), 200u);
    EXPECT_LT(a.log.size(), 2 * 4 * 24 * 2u); // some were filtered
    delete g;
}

// Line bursts of every operation, with line tags, to plain memory: a route that copies them
// straight answers as the page's own path does (a tracked memory keeps that path), filtered
// operations included, and both memories end with the same bytes.
TEST_F(Bench, MemoryRoutesCopyBurstsOfEveryOperationTheSlaveTakesAsThePageDoes) {
    slave_config_t filtering;
    filtering.ace_operation_mask &= ~((1u << ACE::ReadClean) | (1u << ACE::WriteUnique));
    TwinSlaves twins(&filtering);
    BusSlave *straight = twins.straight.get(), *paged = twins.paged.get();
    for (BusSlave* s : {straight, paged}) s->setAccess(0, 0x10000, ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    twins.mapInto(*decoder);
    RandomContextTransactionGenerator* g = master->control.createRandomContextTransactionGenerator();
    struct Outcome {
        std::vector<int> results, statuses, direct;
        std::vector<uint64_t> data;
    };
    auto run = [&](uint64_t base) {
        Outcome o;
        for (int pass = 0; pass < 3; ++pass) // the first builds each route, the later ones take it
            for (uint32_t domain = 0; domain < 4; ++domain)
                for (uint32_t op = 0; op <= ACE::DebugWrite; ++op)
                    for (bool isRead : {false, true})
                        for (bool withTags : {false, true}) {
                            TransactionAttributes attrs;
                            attrs.attributeWord = 0xFF | (domain << 8);
                            uint64_t line[8];
                            for (uint32_t i = 0; i < 8; ++i)
                                line[i] = isRead ? 0 : (uint64_t(pass) << 48 | uint64_t(op) << 32 | domain << 8 | i);
                            uint8_t status[8], tags[8] = {};
                            std::memset(status, 9, sizeof status);
                            MetaData::SetMetaDataOp put(tags);
                            MetaData::GetMetaDataOp get(tags, false);
                            TransactionRecord r;
                            r.aceOperation = static_cast<ACE::ace_operation_t>(op);
                            r.data = reinterpret_cast<uint8_t*>(line);
                            r.sizeCode = 3;
                            r.beatCount = 8;
                            r.beatStatus = status;
                            if (withTags) r.metadataOp = isRead ? static_cast<MetaData::MetaDataOpInterface*>(&get) : &put;
                            const uint64_t at = base + 0x40 * (1 + op + 32 * domain);
                            const Tx_Result res = isRead ? g->readRecord(&attrs, at, r) : g->writeRecord(&attrs, at, r);
                            o.results.push_back(int(res.value()));
                            o.statuses.insert(o.statuses.end(), status, status + 8);
                            o.direct.push_back(isRead ? r.readDirect : r.writeDirect);
                            o.direct.push_back(int(r.completedBeats));
                            o.data.insert(o.data.end(), line, line + 8);
                        }
        return o;
    };
    const Outcome fast = run(0x200000), slow = run(0x300000);
    EXPECT_EQ(fast.results, slow.results);
    EXPECT_EQ(fast.statuses, slow.statuses);
    EXPECT_EQ(fast.direct, slow.direct);
    EXPECT_EQ(fast.data, slow.data);
    for (uint32_t i = 0; i < 0x2000; i += 8) {
        uint64_t x = 0, y = 0;
        ASSERT_TRUE(gen->read64(0x200000 + i, &x));
        ASSERT_TRUE(gen->read64(0x300000 + i, &y));
        EXPECT_EQ(x, y) << "at " << i;
    }
    delete g;
}

// A mode change over the page takes the straight route back at once, also one the device makes
// while it serves the access: that access ends as the page's forwarding ends it.
TEST_F(Bench, DeviceRoutesFollowModeChangesOfTheirPage) {
    uint32_t v = 0;
    ASSERT_TRUE(gen->write32(0x100020, 1));
    ASSERT_TRUE(gen->write32(0x100024, 2));
    Channel<AccessWrite>* c = impl()->cachedWriteChannel();
    ASSERT_NE(c->fastDevice, nullptr);
    EXPECT_EQ(device.writes, (std::vector<uint64_t>{0x20, 0x24}));

    dev->setAccess(0x0, 0x1000, ACCESSTYPE_WRITE, ACCESSMODE_ABORT);
    EXPECT_FALSE(gen->write32(0x100028, 3));
    dev->setAccess(0x0, 0x1000, ACCESSTYPE_WRITE, ACCESSMODE_DEVICE);
    ASSERT_TRUE(gen->write32(0x10002C, 4));
    ASSERT_TRUE(gen->write32(0x100030, 5));
    EXPECT_NE(impl()->cachedWriteChannel()->fastDevice, nullptr);
    EXPECT_EQ(device.writes, (std::vector<uint64_t>{0x20, 0x24, 0x2C, 0x30}));

    // The device turns its page into memory while it serves the write: the write counts as
    // direct, and the next one lands in the page's storage without reaching the device.
    ASSERT_TRUE(gen->read32(0x100040, &v));
    ASSERT_TRUE(gen->read32(0x100040, &v));
    ASSERT_NE(impl()->cachedReadChannel()->fastDevice, nullptr);
    device.onRead = [&] { dev->setAccess(0x0, 0x1000, ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY); };
    ASSERT_TRUE(gen->read32(0x100040, &v));
    EXPECT_EQ(v, 0xA5A5A5A5u);
    EXPECT_TRUE(gen->lastAccessWasDirect());
    device.onRead = nullptr;
    ASSERT_TRUE(gen->write32(0x100044, 0x1234));
    ASSERT_TRUE(gen->read32(0x100044, &v));
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(device.reads.size(), 3u);
    EXPECT_EQ(device.writes.size(), 4u);

    // New slave options take it back too.
    dev->setAccess(0x0, 0x1000, ACCESSTYPE_READWRITE, ACCESSMODE_DEVICE);
    ASSERT_TRUE(gen->read32(0x100040, &v));
    ASSERT_TRUE(gen->read32(0x100040, &v));
    ASSERT_NE(impl()->cachedReadChannel()->fastDevice, nullptr);
    slave_config_t cfg;
    cfg.ace_operation_mask = 0;
    dev->control->configure(&cfg);
    EXPECT_EQ(impl()->cachedReadChannel()->fastDevice, nullptr);
    const std::size_t reads = device.reads.size();
    EXPECT_TRUE(gen->read32(0x100040, &v)); // the mask drops plain reads at the page
    EXPECT_EQ(device.reads.size(), reads);
}

#include "vrtapi/huve.h"
#include "vrtapi/huve_types.h"

TEST(DebugViews, MasterAndSlaveInterfacesNameTheirTypes) {
    NoEngine ctx;
    std::unique_ptr<BusMaster> m{new BusMaster("top.cpu", &ctx)};
    mfw::Component::HUVEMap map;
    m->controlPort().populateHUVEMap(map, "");
    ASSERT_EQ(map.count("top.cpu"), 1u);
    uint32_t rev = 0;
    auto* huve = static_cast<vrtapi::HUVE*>(map["top.cpu"]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVETargetFeatures_t f;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&f), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(f.targetName, "PVBusMaster");
    EXPECT_STREQ(f.targetVersion, "0.11.34");
    auto* trace = static_cast<RZO::v1::ComponentTraceInterface*>(
        map["top.cpu"]->ObtainInterface("ComponentTraceInterface1", 0, &rev));
    ASSERT_NE(trace, nullptr);
    RZO::v1::TraceSource* dl = trace->getTraceSourceByName("ArchMsg.Warning.BusDeadlockDetected");
    ASSERT_NE(dl, nullptr);
    EXPECT_STREQ(dl->getDescription(), "A potential bus deadlock has been detected");
    {
        int status = -1;
        char* cls = abi::__cxa_demangle(typeid(*dl).name(), nullptr, nullptr, &status);
        ASSERT_EQ(status, 0);
        EXPECT_STREQ(cls, "pv::ChannelBusMasterUncached::bus_deadlock_trace_t");
        std::free(cls);
    }

    // The slave's view carries its own type name.
    std::unique_ptr<BusSlave> s{BusSlave::create("top.ram", &ctx, 0, 3)};
    mfw::Component::HUVEMap slaves;
    s->populateHUVEMap(slaves, "");
    ASSERT_EQ(slaves.count("top.ram"), 1u);
    auto* sv = static_cast<vrtapi::HUVE*>(slaves["top.ram"]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));
    ASSERT_NE(sv, nullptr);
    ASSERT_EQ(sv->HUVEXfaceGetFeatures(&f), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(f.targetName, "PVBusSlave");
    EXPECT_STREQ(f.targetVersion, "0.11.34");

    std::unique_ptr<BusMaster> bare{new BusMaster("top.bare", nullptr)};
    mfw::Component::HUVEMap none;
    bare->controlPort().populateHUVEMap(none, "");
    EXPECT_TRUE(none.empty());
}

// Each option setter turns on its own option and leaves every other field as it was.
TEST(SlaveConfig, EachSetterTurnsOnOneOption) {
    const struct {
        const char* name;
        void (pv::slave_config_t::*set)();
        uint8_t pv::slave_config_t::*field;
    } setters[] = {
        {"setFlag4", &pv::slave_config_t::setFlag4, &pv::slave_config_t::forward_service_requests},
        {"setFlag5", &pv::slave_config_t::setFlag5, &pv::slave_config_t::far_atomics_at_slave},
        {"setFlag6", &pv::slave_config_t::setFlag6, &pv::slave_config_t::forward_probes},
        {"setFlag7", &pv::slave_config_t::setFlag7, &pv::slave_config_t::forward_exclusives},
        {"setFlag16", &pv::slave_config_t::setFlag16, &pv::slave_config_t::tracked_memory},
    };
    for (const auto& c : setters) {
        pv::slave_config_t cfg;
        cfg.setDefaults();
        (cfg.*c.set)();
        for (const auto& other : setters) EXPECT_EQ(cfg.*other.field, &other == &c ? 1 : 0) << c.name << " " << other.name;
        EXPECT_EQ(cfg.ace_operation_mask, 0xC5F83Fu) << c.name;
        EXPECT_EQ(cfg.access_width, 3) << c.name;
    }
}

// The master the factory makes, and its three generator factories, each over its kind.
TEST(BusMasterFactories, FactoryMakesTheImplWithItsThreeGeneratorFactories) {
    static_assert(std::is_base_of<pv::TransactionGeneratorFactory<pv::TransactionGenerator>,
                                  pv::LegacyTransactionGeneratorFactory>::value,
                  "legacy");
    static_assert(std::is_base_of<pv::TransactionGeneratorFactory<pv::StreamingTransactionGenerator>,
                                  pv::StreamingTransactionGeneratorFactory>::value,
                  "streaming");
    static_assert(std::is_base_of<pv::TransactionGeneratorFactory<pv::RandomContextTransactionGenerator>,
                                  pv::RandomContextTransactionGeneratorFactory>::value,
                  "random-context");
    mfw::QZSComponentFactory* f = pv::makeBusMasterFactory();
    std::unique_ptr<mfw::ComponentBase> made{f->instantiate("top.cpu", nullptr, mfw::Params())};
    f->release();
    ASSERT_NE(made, nullptr);
    int status = -1;
    const mfw::ComponentBase& madeRef = *made;
    char* cls = abi::__cxa_demangle(typeid(madeRef).name(), nullptr, nullptr, &status);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(cls, "pv::BusMasterImpl");
    std::free(cls);
    auto* master = dynamic_cast<pv::BusMaster*>(made.get());
    ASSERT_NE(master, nullptr);
    // Each factory counts its own generators; one destroyed leaves its factory's list.
    pv::TransactionGenerator* legacy = master->control.createTransactionGenerator();
    pv::TransactionGeneratorFactory<pv::TransactionGenerator>& own = *master;
    EXPECT_EQ(own.generatorCount(), 1u);
    master->control.createTransactionGenerator();
    EXPECT_EQ(own.generatorCount(), 2u);
    delete legacy;
    EXPECT_EQ(own.generatorCount(), 1u);
}

// An end point holds a reference on each channel routed to it and lets go of every one when it
// goes, leaving each channel's observers.
TEST(DownstreamEndpoint, RemembersItsChannelsAndLetsGoOfThem) {
    struct End : pv::DownstreamRequestEndpoint<pv::AccessRead> {
        pv::Tx_Result handle(pv::DownstreamRequest<pv::AccessRead>&) override { return pv::Tx_Result::OK; }
    };
    pv::Channel<pv::AccessRead>* c[3];
    for (auto*& ch : c) {
        ch = new pv::Channel<pv::AccessRead>(nullptr, pv::TransactionAttributes());
        ch->addRef(); // the test's own
    }
    {
        End e;
        for (auto* ch : c) e.attach(ch);
        EXPECT_EQ(e.channels.size(), 3u);
        for (auto* ch : c) EXPECT_EQ(ch->observers.size(), 1u);
    }
    // Only the test's references remain: each release frees its channel.
    for (auto* ch : c) {
        EXPECT_EQ(ch->observers.size(), 0u);
        EXPECT_TRUE(ch->release());
    }
}

// On the way back up a channel clips the grant and metadata windows to its target range and
// shifts them into its window; the pointers advance by as much as the windows' starts moved,
// also when nothing is left (a slave's grant always holds the access, so only a window handed
// back from outside the channel's target comes out empty).
TEST(ChannelClip, WindowsClippedAndPointersAdvanced) {
    static uint8_t bytes[0x4000];
    static uint8_t tags[0x400];
    const uint64_t base = uint64_t(reinterpret_cast<uintptr_t>(bytes));
    const uint64_t tagBase = uint64_t(reinterpret_cast<uintptr_t>(tags));
    struct Case {
        const char* what;
        uint64_t windowBase, targetBase, targetEnd;
        Range grant, meta;
        Range grantOut, metaOut;
        uint64_t grantAdvance, tagAdvance;
    } cases[] = {
        {"inside", 0x10000, 0x2000, 0x2FFF, {0x2000, 0x2FFF}, {0x2000, 0x2FFF}, {0x10000, 0x10FFF},
         {0x10000, 0x10FFF}, 0, 0},
        {"narrowed", 0x10000, 0x2000, 0x2FFF, {0x1000, 0x3FFF}, {0x1808, 0x37FF}, {0x10000, 0x10FFF},
         {0x10000, 0x10FFF}, 0x1000, 0x80},
        {"outside", 0x10000, 0x2000, 0x2FFF, {0x3000, 0x3FFF}, {0x3008, 0x3FFF}, {1, 0},
         {1 + 0x10000 - 0x2000, 0x10000 - 0x2000}, uint64_t(1) - 0x3000, (uint64_t(1) - 0x3000) / 16},
        {"outside, window one below its target", 0x1FFF, 0x2000, 0x2FFF, {0x3000, 0x3FFF}, {0x3000, 0x3FFF},
         {1, 0}, {1, 0}, uint64_t(1) - 0x3000, (uint64_t(1) - 0x3000) / 16},
    };
    for (const Case& k : cases) {
        auto* c = new Channel<AccessRead>(nullptr, TransactionAttributes{});
        c->addRef();
        c->handlerState = Channel<AccessRead>::Installed;
        c->windowBase = k.windowBase;
        c->windowEnd = k.windowBase + (k.targetEnd - k.targetBase);
        c->targetBase = k.targetBase;
        c->targetEnd = k.targetEnd;
        TransactionRecord tx;
        tx.wantsGrant = true;
        Tx_Result r = c->accessServedBy(tx, false, [&] {
            tx.grantWindow = k.grant;
            tx.readGrant = bytes;
            tx.writeGrant = bytes;
            tx.metadataWindowPtr = tags;
            tx.metadataWindow = k.meta;
            tx.metadataPermissions = 3;
            return Tx_Result::OK;
        });
        EXPECT_EQ(r, Tx_Result::OK) << k.what;
        EXPECT_EQ(uint64_t(reinterpret_cast<uintptr_t>(tx.readGrant)), base + k.grantAdvance) << k.what;
        EXPECT_EQ(uint64_t(reinterpret_cast<uintptr_t>(tx.writeGrant)), base + k.grantAdvance) << k.what;
        EXPECT_EQ(tx.grantWindow.first, k.grantOut.first) << k.what;
        EXPECT_EQ(tx.grantWindow.last, k.grantOut.last) << k.what;
        EXPECT_EQ(uint64_t(reinterpret_cast<uintptr_t>(tx.metadataWindowPtr)), tagBase + k.tagAdvance) << k.what;
        EXPECT_EQ(tx.metadataWindow.first, k.metaOut.first) << k.what;
        EXPECT_EQ(tx.metadataWindow.last, k.metaOut.last) << k.what;
        EXPECT_EQ(tx.metadataPermissions, 3u) << k.what;
        EXPECT_TRUE(c->release());
    }
}
