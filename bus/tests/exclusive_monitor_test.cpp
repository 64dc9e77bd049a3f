// The global exclusive monitor between real masters and memory.
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/exclusive_monitor_component.h"

#include "cp/serialization.h"
#include "mfw/control_protocol.h"
#include "mfw/huve_interface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <type_traits>
#include <typeinfo>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace pv;

namespace {

// Keeps the text of each message a serializer reports, in order of arrival. One instance is shared
// by several savers and restorers in a test, so texts.back() is the latest message from whichever
// ran last.
struct Messages : cp::SerializationInterface::Callback {
    std::vector<std::string> texts;
    void message(const char* t) override { texts.push_back(t); }
};

// Logs each revocation as an inclusive first..last pair. Tests look for a range that contains an
// address instead of comparing exact bounds, so the bus may revoke more than the one granule.
struct Observer : BusMasterObserver {
    std::vector<Range> revoked;
    void revokePrefetchRange(uint64_t f, uint64_t l) override { revoked.push_back(Range{f, l}); }
};

// masters -> monitor -> 64 KiB of RAM
struct MonitorBench : ::testing::Test {
    // Read when build() constructs the monitor. SetUp has already built one with this map empty,
    // so a test that changes a parameter must call build() again for it to take effect.
    mfw::Params params;
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<PVBusExclusiveMonitor> monitor;
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x10000, 3)};
    mfw::Signal cleared;
    std::vector<int> pulses;

    // Puts a new monitor between the existing master and RAM. The replacement is constructed
    // before reset() destroys the previous monitor. RAM contents and the pulses collected so far
    // are not reset here, so a test that rebuilds late would still see earlier ones.
    void build() {
        monitor.reset(new PVBusExclusiveMonitor("top.monitor", nullptr, params));
        master->pvbus_m.connectTo(monitor->pvbus_s());
        monitor->pvbus_m().connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
        // Stores each state the monitor drives as an int. One cleared reservation shows up as two
        // entries, 0 then 1, which is why tests count pulses in pairs.
        cleared.setValue.bindFunction([this](mfw::Signal::State s) { pulses.push_back(int(s)); });
        monitor->excl_cleared.connectTo(cleared);
    }
    void SetUp() override { build(); }

    // All generators come from the same BusMaster, so the "different masters" of these tests
    // differ just in the ID set here, plus the security state. That ID is what the monitor records
    // as the owner of a reservation.
    TransactionGenerator* gen(uint32_t id, bool nonSecure = false) {
        TransactionGenerator* g = master->control.createTransactionGenerator();
        g->setMasterID(id);
        g->setNonSecure(nonSecure);
        return g;
    }
    // Raises the exclusive flag for this one read and lowers it again, so that a later write32 on
    // the same generator is an ordinary store. The value read is dropped; the result says whether
    // the access succeeded.
    static bool ldrex(TransactionGenerator* g, uint64_t a) {
        uint32_t v;
        g->setExclusive(true);
        bool ok = g->read32(a, &v);
        g->setExclusive(false);
        return ok;
    }
    // The counterpart of ldrex: false means the store was refused. Callers that need to know that
    // memory stayed untouched check it separately with mem().
    static bool strex(TransactionGenerator* g, uint64_t a, uint32_t v) {
        g->setExclusive(true);
        bool ok = g->write32(a, v);
        g->setExclusive(false);
        return ok;
    }
    // Reads back under ID 0x999, which no test reserves with, and without the exclusive flag, so
    // that looking at memory makes no reservation. The read's result is ignored: a failed read
    // would show as 0.
    uint32_t mem(uint64_t a) {
        uint32_t v = 0;
        gen(0x999)->read32(a, &v);
        return v;
    }
    ExclusiveMonitor::Impl& engine() { return monitor->engine(); }
};

TEST_F(MonitorBench, DebugInterfaceNamesItsTypeAndListsItsParameters) {
    // Both values differ from the defaults seen elsewhere in this fixture (8 monitors, security
    // state matched), so reading back 4 and 0 below proves that the parameters came through.
    params = {{"number_of_monitors", "4"}, {"match_secure_state", "false"}};
    build();
    // The debug interface as the component's debug map hands it out, to an owner that asks
    // through the monitor's "$control" port.
    mfw::MFWControlProtocol owner;
    owner.connectTo(monitor->findPort("$control"));
    ASSERT_FALSE(owner.populateHUVEMap.isUnbound());
    std::map<std::string, vrtapi::CAInterface*> map;
    owner.populateHUVEMap(map, "");
    ASSERT_EQ(map.count(monitor->getName()), 1u);
    auto* huve = static_cast<vrtapi::HUVE*>(map[monitor->getName()]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(features.targetName, "PVBusExclusiveMonitor");
    EXPECT_STREQ(features.targetVersion, "0.11.34");

    // The array has room for 16 entries and n receives the number filled in. The count is asserted
    // before infos[9] is read, so a short answer ends the test on the count.
    vrtapi::HUVEParameterInfo_t infos[16];
    uint32_t n = 0;
    ASSERT_EQ(huve->HUVEGetParameters(0, 16, &n, infos), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(n, kExclusiveMonitorParameterCount);
    EXPECT_STREQ(infos[0].name, "enable_component");
    EXPECT_STREQ(infos[9].name, "monitor_access_level");
    vrtapi::HUVEParameterInfo_t monitors;
    ASSERT_EQ(huve->HUVEGetParameterInfo("number_of_monitors", &monitors), vrtapi::HUVE_STATUS_OK);
    vrtapi::HUVEParameterInfo_t secure;
    ASSERT_EQ(huve->HUVEGetParameterInfo("match_secure_state", &secure), vrtapi::HUVE_STATUS_OK);
    // The caller fills in the ID and data type of each value it wants, both taken from the
    // parameter info looked up by name. The query then fills in the values; a false boolean comes
    // back as intValue 0.
    vrtapi::HUVEParameterValue_t values[2];
    values[0].parameterID = monitors.id;
    values[0].dataType = monitors.dataType;
    values[1].parameterID = secure.id;
    values[1].dataType = secure.dataType;
    ASSERT_EQ(huve->HUVEGetParameterValues(2, &n, values), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(values[0].intValue, 4);
    EXPECT_EQ(values[1].intValue, 0);
}

static_assert(std::is_base_of<pv::Channel<pv::AccessRead>::Handler, pv::EndPointObserver<pv::AccessRead>>::value &&
                  std::is_base_of<pv::Channel<pv::AccessWrite>::Handler, pv::EndPointObserver<pv::AccessWrite>>::value,
              "the snoopers' views are channel end points");

// The factory a debugger shows by its class, with its one description entry.
TEST(ExclusiveMonitorFactory, ClassAndDescription) {
    mfw::QZSComponentFactory* f = pv::makePVBusExclusiveMonitorFactory();
    int status = -1;
    // typeid on the dereferenced pointer names the dynamic class, not the QZSComponentFactory
    // base. With a null buffer __cxa_demangle allocates the string with malloc, so it has to be
    // returned with std::free, not delete.
    char* cls = abi::__cxa_demangle(typeid(*f).name(), nullptr, nullptr, &status);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(cls, "pv::PVBusExclusiveMonitorFactory");
    std::free(cls);
    ASSERT_EQ(f->getSubcomponentCount(), 1u);
    EXPECT_EQ(f->getSubcomponent(0)->instancePath, "");
    EXPECT_STREQ(f->getSubcomponent(0)->targetInfo->targetName, "PVBusExclusiveMonitor");
    // The factory is given back through its own release() and not deleted; f must not be used
    // after this.
    f->release();
}

TEST_F(MonitorBench, StoreExclusiveSucceedsOncePerReservation) {
    TransactionGenerator* m1 = gen(1);
    ASSERT_TRUE(ldrex(m1, 0x1000));
    EXPECT_TRUE(engine().isMonitorExclusive(0));
    EXPECT_EQ(engine().getMonitorAddress(0), 0x1000u);
    EXPECT_TRUE(strex(m1, 0x1000, 0xAA));
    EXPECT_EQ(mem(0x1000), 0xAAu);
    EXPECT_FALSE(engine().isMonitorExclusive(0));
    EXPECT_FALSE(strex(m1, 0x1000, 0xBB)); // no reservation: never reaches memory
    EXPECT_EQ(mem(0x1000), 0xAAu);
    // A single 0, 1 pair: the successful store cleared the reservation once, and the refused store
    // that followed signalled nothing.
    EXPECT_EQ(pulses, (std::vector<int>{0, 1}));
    EXPECT_EQ(engine().monitorsInUse(), 0u);
}

TEST_F(MonitorBench, OtherMastersAndStores) {
    TransactionGenerator *m1 = gen(1), *m2 = gen(2);
    // m2 caches a write route to the page before anything is reserved.
    ASSERT_TRUE(m2->write32(0x1100, 1));
    ASSERT_TRUE(ldrex(m1, 0x1000));
    // A refused exclusive store must have no side effect on others: m2 owns no entry, so its
    // attempt neither writes 5 nor disturbs the reservation m1 holds on the same address.
    EXPECT_FALSE(strex(m2, 0x1000, 5)); // no reservation of its own
    EXPECT_TRUE(engine().isMonitorExclusive(0)); // m1 keeps its own
    ASSERT_TRUE(m1->write32(0x1000, 7));         // the reserving master's ordinary store keeps it
    EXPECT_TRUE(engine().isMonitorExclusive(0));
    ASSERT_TRUE(m2->write32(0x1000, 8)); // over the cached route, still seen
    EXPECT_FALSE(engine().isMonitorExclusive(0));
    EXPECT_FALSE(strex(m1, 0x1000, 9));
    // 8 shows both outcomes at once: m2's ordinary store replaced the 7, and m1's refused 9 never
    // arrived.
    EXPECT_EQ(mem(0x1000), 8u);

    // Both reserve; the first success clears the other.
    ASSERT_TRUE(ldrex(m1, 0x2000));
    // Two masters may hold the same address at the same time, each in its own entry. The conflict
    // is settled at the first successful store, not at the second load.
    ASSERT_TRUE(ldrex(m2, 0x2000));
    EXPECT_TRUE(strex(m2, 0x2000, 3));
    EXPECT_FALSE(strex(m1, 0x2000, 4));
    EXPECT_EQ(mem(0x2000), 3u);
}

TEST_F(MonitorBench, GranuleAndSecurity) {
    // 2^6 gives 64-byte granules: 0x1004 is reserved as 0x1000 and covers 0x1000 to 0x103F. So
    // 0x1040 is the first byte outside, while the final store to 0x103C still matches although the
    // load used another address.
    params["log2_granule_size"] = "6";
    build();
    TransactionGenerator *m1 = gen(1), *m2 = gen(2), *ns2 = gen(2, true);
    ASSERT_TRUE(ldrex(m1, 0x1004));
    EXPECT_EQ(engine().getMonitorAddress(0), 0x1000u);
    ASSERT_TRUE(m2->write32(0x1040, 1)); // same page, other granule
    // Same master ID as m2 and an address inside the reserved granule, so the security state is
    // the one thing that keeps this store from clearing the reservation.
    ASSERT_TRUE(ns2->write32(0x1000, 1)); // other security state
    EXPECT_TRUE(engine().isMonitorExclusive(0));
    EXPECT_TRUE(strex(m1, 0x103C, 2));
}

// The granule size is taken as given: 2^13 bytes reserve the whole 8 KiB around the address, and
// from 64 up the mask is 0, one granule for all memory. Another master's store to 0x0800, in
// another 2 KiB granule, clears the reservation either way.
TEST_F(MonitorBench, GranulesAboveElevenBitsAreTakenAsGiven) {
    for (const char* log2 : {"13", "64"}) {
        master.reset(new BusMaster("top.cpu", nullptr)); // no routes into the monitor replaced
        params["log2_granule_size"] = log2;
        build();
        TransactionGenerator *m1 = gen(1), *m2 = gen(2);
        ASSERT_TRUE(ldrex(m1, 0x1004));
        // For 13 the mask clears the low 13 bits, and 0x1004 lies below 0x2000, so the address
        // becomes 0. For 64 nothing of the address is left.
        EXPECT_EQ(engine().getMonitorAddress(0), 0x0u) << log2;
        ASSERT_TRUE(m2->write32(0x0800, 1));
        EXPECT_FALSE(engine().isMonitorExclusive(0)) << log2;
        // 0x1FFC lies in the reserved granule for both sizes, so the refusal comes from the lost
        // reservation and not from an address mismatch.
        EXPECT_FALSE(strex(m1, 0x1FFC, 2)) << log2;
    }
}

TEST_F(MonitorBench, EvictionIsRoundRobin) {
    std::vector<TransactionGenerator*> g;
    // With 8 entries, IDs 1 to 8 fill entries 0 to 7. ID 9 then evicts entry 0, ID 10 evicts entry
    // 1, and entry 2 is next in line. So ID 1 has lost its reservation at 0x1010, while ID 3 in
    // entry 2 can still store to 0x1030.
    for (uint32_t id = 1; id <= 10; ++id) {
        g.push_back(gen(id));
        ASSERT_TRUE(ldrex(g.back(), 0x1000 + 0x10 * id));
    }
    EXPECT_EQ(engine().getMonitorMasterId(0), 9u);
    EXPECT_EQ(engine().getMonitorMasterId(1), 10u);
    EXPECT_EQ(engine().nextEvictId(), 2u);
    EXPECT_FALSE(strex(g[0], 0x1010, 1));
    EXPECT_TRUE(strex(g[2], 0x1030, 1));
}

TEST_F(MonitorBench, ResetAndDebugRegisters) {
    TransactionGenerator *m1 = gen(1), *m2 = gen(2, true);
    ASSERT_TRUE(ldrex(m1, 0x1000));
    ASSERT_TRUE(ldrex(m2, 0x3008));
    qzs::HUVEInterface* view = monitor->debugInterface();
    ASSERT_NE(view, nullptr);
    qzs::HUVEInterface& huve = *view;
    // Matches group and name together, because the same register names repeat in every monitor's
    // group. A null result is a valid answer: the test uses it to show that there is no ninth
    // group.
    auto find = [&](const std::string& group, const std::string& name) -> qzs::HUVEInterface::RegisterEntry* {
        for (auto& e : huve.registerTable())
            if (e->group == group && e->name == name) return e.get();
        return nullptr;
    };
    // Reads a register through its hook into eight zeroed bytes, so a hook that writes fewer
    // leaves the rest zero. A missing entry or hook is recorded as a failure and yields 0, without
    // the null call.
    auto value = [&](const std::string& group, const std::string& name) {
        uint8_t b[8] = {};
        qzs::HUVEInterface::RegisterEntry* e = find(group, name);
        EXPECT_TRUE(e && e->readHook) << group << " " << name;
        if (e && e->readHook) e->readHook(e->id, b, false);
        uint64_t v;
        std::memcpy(&v, b, 8);
        return v;
    };
    ASSERT_NE(find("GLOBAL_MONITOR_7", "GLOBAL_MONITOR_EXTENT"), nullptr);
    EXPECT_EQ(find("GLOBAL_MONITOR_8", "GLOBAL_MONITOR_EXTENT"), nullptr);
    EXPECT_EQ(find("GLOBAL_MONITOR_3", "GLOBAL_MONITOR_EXTENT")->id, 19u);
    EXPECT_EQ(value("GLOBAL_MONITOR_1", "GLOBAL_MONITOR_ADDRESS"), 0x3008u);
    // Entry 1 belongs to m2, the non-secure generator, so a 1 in this register stands for
    // non-secure.
    EXPECT_EQ(value("GLOBAL_MONITOR_1", "GLOBAL_MONITOR_SECURE_STATE"), 1u);
    EXPECT_EQ(value("GLOBAL_MONITOR_1", "GLOBAL_MONITOR_MASTER_ID"), 2u);
    EXPECT_EQ(value("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_STATE"), 1u);
    EXPECT_EQ(value("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_EXTENT"), 1u); // granule 2^0
    monitor->controlPort().reset(0);
    EXPECT_EQ(engine().monitorsInUse(), 0u);
    // Reset signals for the entries it drops: two live reservations, two values each, make four.
    EXPECT_EQ(pulses.size(), 4u);
}

TEST_F(MonitorBench, DisabledComponentMonitorsNothing) {
    params["enable_component"] = "false";
    build();
    TransactionGenerator* m1 = gen(1);
    // The result is left unchecked on purpose of scope: what matters is that the read leaves
    // neither a reservation nor a snooper behind.
    ldrex(m1, 0x1000);
    EXPECT_EQ(engine().monitorsInUse(), 0u);
    EXPECT_EQ(engine().snooperCount(), 0u);
}

TEST_F(MonitorBench, ReservationRevokesOtherMastersDirectWrites) {
    TransactionGenerator *m1 = gen(1), *m2 = gen(2);
    Observer obs;
    m2->setBusMasterObserver(&obs);
    DirectAccessRegion region;
    ASSERT_TRUE(m2->requestDirectAccess(false, nullptr, nullptr, 0x1000, &region));
    // Drops whatever was revoked up to here, so that a hit below can come only from m1's
    // reservation. Without that revocation m2 could go on writing through its direct pointer and
    // the monitor would not see it.
    obs.revoked.clear();
    ASSERT_TRUE(ldrex(m1, 0x1010));
    bool seen = false;
    for (Range r : obs.revoked) seen |= r.first <= 0x1010 && 0x1010 <= r.last;
    EXPECT_TRUE(seen);
}

TEST(ExclusiveMonitorEngine, CheckpointRoundTripAndValidation) {
    ExclusiveMonitorConfig c;
    auto a = ExclusiveMonitor::create(nullptr, c);
    // Reservations through the engine's own operations (as a cache model uses them).
    a->reserveMonitor(a->findOrAllocateMonitor(3), 3, true, 0x4000, 2, 0x4000, 0);
    // The entry gets size code 3, which the checkpoint stores as a byte count: 1 << 3 is the 8
    // expected for access_width below.
    a->reserveMonitor(a->findOrAllocateMonitor(5), 5, false, 0x8008, 3, 0x8008, 0);
    Messages msgs;
    cp::SaveSerializer save(&msgs);
    a->serialize("impl", &save);
    mfw::JSONValue doc = save.document();
    mfw::JSONValue& mons = doc["impl"]["monitors"];
    ASSERT_EQ(mons.arraySize(), 8u);
    EXPECT_EQ(mons.at(1)["access_width"], 8);

    auto b = ExclusiveMonitor::create(nullptr, c);
    // Three reservations with owners of their own fill b first. The checkpoint holds two, so a
    // correct restore overwrites entries 0 and 1 and frees entry 2; merging into the old table
    // would leave entry 2 reserved.
    b->reserveMonitor(b->findOrAllocateMonitor(7), 7, false, 0x100, 2, 0x100, 0);
    b->reserveMonitor(b->findOrAllocateMonitor(8), 8, false, 0x200, 2, 0x200, 0);
    b->reserveMonitor(b->findOrAllocateMonitor(9), 9, false, 0x300, 2, 0x300, 0);
    cp::RestoreSerializer restore(&msgs, doc);
    b->serialize("impl", &restore);
    EXPECT_TRUE(b->isMonitorExclusive(0) && b->isMonitorExclusive(1));
    EXPECT_FALSE(b->isMonitorExclusive(2)); // open in the stream: the table was cleared first
    EXPECT_EQ(b->getMonitorMasterId(1), 5u);
    EXPECT_EQ(b->getMonitorAddress(1), 0x8008u);
    EXPECT_EQ(b->monitorsInUse(), 2u);

    // Fewer monitors in the stream: the common prefix, with the warning.
    ExclusiveMonitorConfig big;
    big.number_of_monitors = 16;
    auto d = ExclusiveMonitor::create(nullptr, big);
    cp::RestoreSerializer r2(&msgs, doc);
    d->serialize("impl", &r2);
    ASSERT_FALSE(msgs.texts.empty());
    EXPECT_EQ(msgs.texts.back(),
              "Warning: Monitor configured for 16 monitors, but 8 found in checkpoint. Restoring first 8 monitors.");
    EXPECT_TRUE(d->isMonitorExclusive(1));

    // Values the engine cannot hold are refused and leave the table alone.
    struct Case {
        const char* key;
        mfw::JSONValue value;
    };
    // With 8 monitors the eviction index runs from 0 to 7, so 8 is the first value out of range.
    const Case bad[] = {{"next_evict_id", mfw::JSONValue(8u)}};
    for (const Case& k : bad) {
        mfw::JSONValue t = doc;
        t["impl"][k.key] = k.value;
        auto e = ExclusiveMonitor::create(nullptr, c);
        // This reservation is the witness for an untouched table: if the restore changed entries
        // before it validated the index, owner 1 would be gone after the throw.
        e->reserveMonitor(e->findOrAllocateMonitor(1), 1, false, 0x40, 2, 0x40, 0);
        cp::RestoreSerializer r(&msgs, t);
        EXPECT_ANY_THROW(e->serialize("impl", &r)) << k.key;
        EXPECT_EQ(e->getMonitorMasterId(0), 1u) << k.key;
        EXPECT_TRUE(e->isMonitorExclusive(0)) << k.key;
    }
}

TEST(ExclusiveMonitorEngine, RestoredWidthsWithoutACodeBecomeNoWidth) {
    ExclusiveMonitorConfig c;
    auto a = ExclusiveMonitor::create(nullptr, c);
    a->reserveMonitor(a->findOrAllocateMonitor(3), 3, true, 0x4000, 2, 0x4000, 0);
    Messages msgs;
    cp::SaveSerializer save(&msgs);
    a->serialize("impl", &save);
    const mfw::JSONValue doc = save.document();
    // Byte counts and the width each restores to, as the next save writes it.
    const std::pair<int, int> widths[] = {{1, 1}, {16, 16}, {3, 0}, {32, 0}, {-4, 0}, {0, 0}};
    // Widths with a size code are powers of two up to 16 bytes. 3 is no power of two, 32 is too
    // large, and -4 and 0 are no sizes; these restore as 0 without an exception, and the
    // reservation itself survives.
    for (const auto& w : widths) {
        mfw::JSONValue t = doc;
        t["impl"]["monitors"].at(0)["access_width"] = mfw::JSONValue(w.first);
        auto b = ExclusiveMonitor::create(nullptr, c);
        cp::RestoreSerializer restore(&msgs, t);
        ASSERT_NO_THROW(b->serialize("impl", &restore)) << w.first;
        EXPECT_TRUE(b->isMonitorExclusive(0)) << w.first;
        EXPECT_EQ(b->getMonitorAddress(0), 0x4000u) << w.first;
        // The restored width is observed by saving again, so the check covers the conversion in
        // both directions.
        cp::SaveSerializer again(&msgs);
        b->serialize("impl", &again);
        mfw::JSONValue saved = again.document();
        EXPECT_EQ(saved["impl"]["monitors"].at(0)["access_width"], w.second) << w.first;
    }
}

// A reservation restored off its granule sits at the granule, where an access into the granule
// finds it: with 64-byte granules 0x8008 restores at 0x8000 and an atomic at 0x8010 clears it.
TEST(ExclusiveMonitorEngine, ARestoredReservationSitsAtItsGranule) {
    ExclusiveMonitorConfig c;
    c.setGranule(6);
    auto a = ExclusiveMonitor::create(nullptr, c);
    a->reserveMonitor(a->findOrAllocateMonitor(5), 5, false, 0x8000, 3, 0x8008, 0);
    Messages msgs;
    cp::SaveSerializer save(&msgs);
    a->serialize("impl", &save);
    mfw::JSONValue doc = save.document();
    // Edits the saved document to place the address off its granule. Restoring has to apply the
    // mask, 0x8008 & ~0x3F = 0x8000; otherwise the masked address of the access at 0x8010 would
    // not equal the stored one.
    doc["impl"]["monitors"].at(0)["address"] = mfw::JSONValue(uint64_t(0x8008));
    auto b = ExclusiveMonitor::create(nullptr, c);
    cp::RestoreSerializer restore(&msgs, doc);
    b->serialize("impl", &restore);
    ASSERT_TRUE(b->isMonitorExclusive(0));
    EXPECT_EQ(b->getMonitorAddress(0), 0x8000u);
    b->clearMatching(6, 0x8010, false, 3);
    EXPECT_FALSE(b->isMonitorExclusive(0));
}

TEST(ExclusiveMonitorEngine, ConfigurationFromParameters) {
    // This is 2^32 - 1, the largest 32-bit count; it is cut to kMaxExclusiveMonitors instead of
    // being refused.
    mfw::Params p{{"number_of_monitors", "4294967295"},
                  {"log2_granule_size", "11"},
                  {"monitor_non_excl_stores", "true"},
                  {"clear_on_strex_address_mismatch", "false"},
                  {"monitor_access_level", "2"}};
    bool enabled = false;
    ExclusiveMonitorConfig c = exclusiveMonitorConfigFromParams(p, &enabled);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(c.number_of_monitors, kMaxExclusiveMonitors);
    EXPECT_EQ(c.granule_mask, ~uint64_t(0x7FF));
    p["log2_granule_size"] = "20";
    // The flag pointer may be null when the caller does not need it. Here 2^20 gives a 1 MiB
    // granule. c was computed before p changed, so the checks after this line still concern the
    // first set of parameters.
    EXPECT_EQ(exclusiveMonitorConfigFromParams(p, nullptr).granule_mask, ~uint64_t(0xFFFFF));
    EXPECT_TRUE(c.clear_on_store_from_same_master);
    EXPECT_FALSE(c.clear_on_stex_address_mismatch);
    EXPECT_EQ(c.monitor_access_level, 2u);
}

// An entry is open for a master only while it holds that master's exclusive, under either name.
TEST(ExclusiveMonitorEntry, OpenForItsOwnMasterOnly) {
    struct Case {
        bool open; // the entry's idle flag
        uint32_t owner, asked;
        bool openFor;
    } cases[] = {
        {false, 3, 3, true},
        {false, 3, 4, false},
        {true, 3, 3, false},
        {true, 0, 0, false},
    };
    // The field and the method use "open" in opposite senses: m.open set means the entry is idle,
    // while isOpenFor is true for a held one. The last case shows that the idle flag wins even
    // when owner and asked are both 0.
    for (const Case& c : cases) {
        pv::ExclusiveMonitor::Impl::Monitor m;
        m.open = c.open;
        m.masterId = c.owner;
        EXPECT_EQ(m.isOpenFor(c.asked), c.openFor) << c.open << c.owner << c.asked;
        EXPECT_EQ(m.isExclusiveFor(c.asked), c.openFor) << c.open << c.owner << c.asked;
    }
}

} // namespace
