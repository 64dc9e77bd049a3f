// A stand-in core's program runs from RAM behind the system cache: fetches, stores and loads
// all pass through it, whatever the cache's size and modelling.
#include "cache/hln310_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "outside/test_core.h"
#include "pv/bus_mapper.h"
#include "pv/bus_slave.h"
#include "pv/slave_adaptor.h"
#include "quorvel_top_factory.h"
#include "vp_testing/child_process.h"

namespace {

const char* const kProgram = R"(
start:  LA   r3, 0x8000
        LI   r1, 0x1234
        STW  r1, [r3, 0]
        LI   r2, 0x77
        STB  r2, [r3, 70]
        LDW  r4, [r3, 0]
        LDB  r5, [r3, 70]
        ADD  r6, r4, r5
        STD  r6, [r3, 8]
        HALT
)";

// A system cache of one upstream and one downstream port, configured and out of reset.
mfw::ComponentBase* startCache(vp_outside::TestSimulation& sim, const std::string& name, mfw::Params p,
                               mfw::MFWControlProtocol& control) {
    p.emplace("num_upstream_ports", "1");
    p.emplace("num_downstream_ports", "1");
    mfw::ComponentFactory* f = gen::newComponentFactory("HLN310Cache");
    mfw::ComponentBase* cache = f->instantiate(name, sim.context(), p);
    f->release();
    control.message.bindFunction([](const std::string&, int) {});
    control.connectTo(cache->findPort("$control"));
    control.configure({});
    control.init();
    control.reset(0);
    // Slice 0 caches, as the mesh makes it when software turns the slice's cache on.
    if (auto* c = dynamic_cast<HLN310Interconnect::Cache*>(cache)) c->setSliceEnabled(0, true);
    return cache;
}

// Marks everything that passes as write-back memory, so that a core's data accesses are
// cached: a router on the way that rewrites the memory types and sends the page on.
struct WriteBackMarker : pv::pvbusslave_t::device_if {
    pv::Tx_Result read(uint32_t, pv::ReadTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result write(uint32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes* a, uint64_t, bool) override {
        if (a) a->attributeWord = (a->attributeWord & ~0xFFu) | 0xFFu;
        return 1;
    }
};

// With the core's data marked write-back, the sized cache keeps its stores until cleaned.
void coreStoresStayInTheCacheUntilCleaned(vp_outside::TestSimulation& sim) {
    std::unique_ptr<mfw::ComponentBase> core(vp_outside::createTestCore("top:cpuC", sim.context()));
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top:ramC", sim.context(), 0x100000, 3));
    ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    mfw::MFWControlProtocol control;
    std::unique_ptr<mfw::ComponentBase> cache(startCache(sim, "top:meshC:hln310_cache", {{"cache_size_in_bytes", "65536"}}, control));
    WriteBackMarker marker;
    pv::pvbusslave_t marking;
    marking.initialise(sim.context(), 0, "marker", ~uint64_t(0), &marker, nullptr, true, pv::slave_config_t());
    core->findPort("pvbus_m").connectTo(marking);
    marking.getRouterMasterPort(0)->connectTo(cache->findPort("upstream[0]"));
    cache->findPort("downstream[0]").connectTo(ram->pvbus_s);

    const vp_testing::TempDir files;
    vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(kProgram, files.file("cached.elf"), 0x100));
    sim.run(0.0001);
    ASSERT_EQ(vp_outside::readRegister(core.get(), "HALTED"), 1u) << "cached";
    EXPECT_EQ(vp_outside::readRegister(core.get(), "R6"), 0x1234u + 0x77u); // read back through the cache
    auto ramWord = [&](uint64_t a) {
        uint64_t v = 0;
        for (uint32_t i = 0; i < 8; ++i) v |= uint64_t(ram->getReadStorage(a + i, nullptr)[0]) << (8 * i);
        return v;
    };
    auto* c = dynamic_cast<HLN310Interconnect::Cache*>(cache.get());
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->engine().findEntry(0x8000), cache::kNoEntry); // the stores are held here, dirty
    EXPECT_NE(ramWord(0x8008), 0x1234u + 0x77u);
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(cache->findPort("maintenance"));
    maintenance.clean_all();
    EXPECT_EQ(ramWord(0x8000) & 0xFFFFFFFFu, 0x1234u);
    EXPECT_EQ(ramWord(0x8008), 0x1234u + 0x77u);
    EXPECT_EQ(ram->getReadStorage(0x8000 + 70, nullptr)[0], 0x77);
}

// A core loads a word past the cache; a mapper beyond the cache's downstream port then sends
// that page elsewhere and says so, and the same load of the same core reaches the new target.
void coreLoadsFollowAChangeOfTheMapBeyondTheCache(vp_outside::TestSimulation& sim) {
    std::unique_ptr<mfw::ComponentBase> core(vp_outside::createTestCore("top:cpuM", sim.context()));
    std::unique_ptr<pv::BusSlave> first(pv::BusSlave::create("top:ramM0", sim.context(), 0x10000, 3));
    std::unique_ptr<pv::BusSlave> second(pv::BusSlave::create("top:ramM1", sim.context(), 0x10000, 3));
    for (pv::BusSlave* r : {first.get(), second.get()})
        r->setAccess(0, 0x10000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    const uint32_t values[] = {0x11111111u, 0x22222222u};
    std::memcpy(first->getWriteStorage(0x8000, nullptr), &values[0], 4);
    std::memcpy(second->getWriteStorage(0x8000, nullptr), &values[1], 4);
    mfw::MFWControlProtocol control;
    std::unique_ptr<mfw::ComponentBase> cache(
        startCache(sim, "top:meshM:hln310_cache", {{"cache_size_in_bytes", "0"}, {"cache_state_modelled", "false"}}, control));
    std::unique_ptr<pv::PVBusMapper> mapper(new pv::PVBusMapper("top:mapM", nullptr, 1, 2, mfw::Params()));
    unsigned target = 0;
    pv::PVBusMapperControl decide;
    decide.remap.bindFunction([&target](pv::RemapRequest& r) -> unsigned { return r.address >= 0x8000 ? target : 0; });
    mapper->control.connectTo(decide);
    core->findPort("pvbus_m").connectTo(cache->findPort("upstream[0]"));
    cache->findPort("downstream[0]").connectTo(mapper->slavePort(0));
    mapper->masterPort(0).connectTo(first->pvbus_s);
    mapper->masterPort(1).connectTo(second->pvbus_s);

    const char* const program = R"(
start:  LA   r3, 0x8000
        LDW  r4, [r3, 0]
        HALT
again:  LDW  r5, [r3, 0]
        HALT
)";
    const vp_testing::TempDir files;
    vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(program, files.file("moved.elf"), 0x100));
    sim.run(0.0001);
    ASSERT_EQ(vp_outside::readRegister(core.get(), "HALTED"), 1u);
    EXPECT_EQ(vp_outside::readRegister(core.get(), "R4"), values[0]);
    target = 1;
    decide.allBusMapChanging();
    vp_outside::writeRegister(core.get(), "PC", 0x120); // "again": four 8-byte words in
    sim.run(0.0001);
    ASSERT_EQ(vp_outside::readRegister(core.get(), "HALTED"), 1u);
    EXPECT_EQ(vp_outside::readRegister(core.get(), "R5"), values[1]);
}

TEST(SystemCacheEndToEnd, CoreProgramReachesRamThroughTheCache) {
    vp_outside::TestSimulation sim;
    ASSERT_TRUE(vp_outside::preloadStandins());
    HLN310Interconnect::linkSystemCache();
    Quorvel_Top_NMS::registerPlatformFactories();
    struct Case {
        const char* size;
        const char* modelled;
    } cases[] = {{"0", "true"}, {"0", "false"}, {"65536", "true"}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string tag = std::to_string(n++);
        std::unique_ptr<mfw::ComponentBase> core(vp_outside::createTestCore("top:cpu" + tag, sim.context()));
        std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top:ram" + tag, sim.context(), 0x100000, 3));
        ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        mfw::MFWControlProtocol control;
        std::unique_ptr<mfw::ComponentBase> cache(startCache(
            sim, "top:mesh" + tag + ":hln310_cache", {{"cache_size_in_bytes", c.size}, {"cache_state_modelled", c.modelled}},
            control));
        core->findPort("pvbus_m").connectTo(cache->findPort("upstream[0]"));
        cache->findPort("downstream[0]").connectTo(ram->pvbus_s);

        const vp_testing::TempDir files;
        vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(kProgram, files.file("cache.elf"), 0x100));
        sim.run(0.0001);
        EXPECT_EQ(vp_outside::readRegister(core.get(), "HALTED"), 1u) << c.size << c.modelled;
        EXPECT_EQ(vp_outside::readRegister(core.get(), "R6"), 0x1234u + 0x77u) << c.size << c.modelled;
        // The stores are in the RAM itself, read past the cache.
        uint8_t bytes[16] = {};
        for (uint32_t i = 0; i < 16; ++i) bytes[i] = ram->getReadStorage(0x8000 + i, nullptr)[0];
        uint32_t w = 0;
        uint64_t d = 0;
        std::memcpy(&w, bytes, 4);
        std::memcpy(&d, bytes + 8, 8);
        EXPECT_EQ(w, 0x1234u);
        EXPECT_EQ(d, 0x1234u + 0x77u);
        EXPECT_EQ(ram->getReadStorage(0x8000 + 70, nullptr)[0], 0x77);
    }
    // One simulation for all: the kernel takes no new channels once it runs.
    coreStoresStayInTheCacheUntilCleaned(sim);
    coreLoadsFollowAChangeOfTheMapBeyondTheCache(sim);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
