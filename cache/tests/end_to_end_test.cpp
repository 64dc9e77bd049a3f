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
#include "pv/bus_slave.h"
#include "quorvel_top_factory.h"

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
        mfw::ComponentFactory* f = gen::newComponentFactory("HLN310Cache");
        std::unique_ptr<mfw::ComponentBase> cache(
            f->instantiate("top:mesh" + tag + ":hln310_cache", sim.context(),
                           {{"cache_size_in_bytes", c.size}, {"cache_state_modelled", c.modelled},
                            {"num_upstream_ports", "1"}, {"num_downstream_ports", "1"}}));
        f->release();
        mfw::MFWControlProtocol control;
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(cache->findPort("$control"));
        control.configure({});
        control.init();
        control.reset(0);
        core->findPort("pvbus_m").connectTo(cache->findPort("upstream[0]"));
        cache->findPort("downstream[0]").connectTo(ram->pvbus_s);

        const std::string path = std::string(testing::TempDir()) + std::to_string(getpid()) + "_cache" + tag + ".elf";
        vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(kProgram, path, 0x100));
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
        std::remove(path.c_str());
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
