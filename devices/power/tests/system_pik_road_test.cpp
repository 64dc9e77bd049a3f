// The road end to end: a stand-in core stores a policy at block offset 0x1000 of the system
// power-integration block and polls 0x1008 until the logic domain's status reads ON.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

#include "gen/factory_registry.h"
#include "gen/signal_protocols.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "outside/test_core.h"
#include "vp_testing/child_process.h"
#include "power/control_kits.h"
#include "gen/component_shell.h"
#include "power/pchannel_listener.h"
#include "pv/bus_decoder.h"
#include "pv/bus_slave.h"

namespace {

using S = mfw::Signal::State;

// The wiring comes first, then the reset, then the trace subscription, and the program runs last.
// R4, the probe and the trace each give their own view of the same power-up.
TEST(SystemPikRoad, FirmwarePowersTheSystemLogicUp) {
    vp_outside::TestSimulation sim;
    ASSERT_TRUE(vp_outside::preloadStandins());
    power::linkModels();
    mfw::ComponentFactory* f = gen::newComponentFactory("PIK_System_WYQ_204");
    ASSERT_NE(f, nullptr);
    std::unique_ptr<mfw::ComponentBase> pik(f->instantiate("top:system_pik", sim.context(), {}));
    f->release();
    mfw::MFWControlProtocol control;
    control.message.bindFunction([](const std::string&, int) {});
    control.connectTo(pik->findPort("$control"));

    // Program memory at 0, the block at 0x20000.
    pv::BusDecoder decoder("top:decoder", sim.context());
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top:ram", sim.context(), 0x10000, 3));
    ram->setAccess(0, 0x10000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    // Both slaves see offsets from 0, so the core's store to 0x21000 arrives at the block as
    // 0x1000 and its poll of 0x21008 as 0x1008.
    decoder.mapRange(0x0, 0xFFFF, 0x0, 0xFFFF)->connectTo(ram->pvbus_s);
    decoder.mapRange(0x20000, 0x2FFFF, 0x0, 0xFFFF)->connectTo(pik->findPort("pvbus_s"));
    std::unique_ptr<mfw::ComponentBase> core(vp_outside::createTestCore("top:cpu", sim.context()));
    core->findPort("pvbus_m").connectTo(decoder.pvbus_s);

    std::vector<S> powerdown;
    Quorvel_Top_NMS::Signal_93 probe;
    // The lambda holds a reference to powerdown, which is declared before probe and so outlives
    // it. The probe is connected before the reset so that the level driven there is captured.
    probe.setValue.bindFunction([&](S s) { powerdown.push_back(s); });
    pik->findPort("sys_powerdown").connectTo(probe);

    control.configure({});
    control.init();
    control.reset(0);
    // Calling back() on an empty vector is undefined, so this check has to end the test first.
    ASSERT_FALSE(powerdown.empty());
    EXPECT_EQ(powerdown.back(), mfw::Signal::Set); // OFF after reset
    // Dropping the reset levels lets the final comparison count just the changes the program
    // causes.
    powerdown.clear();

    // The listener's trace, through the block's debug map.
    mfw::HUVEBase* listener = nullptr;
    for (mfw::ComponentBase* c : dynamic_cast<gen::ComponentShell&>(*pik).childComponents())
        if (c->getName() == "syslogic_pchannel_listener") {
            mfw::Component::HUVEMap map;
            dynamic_cast<mfw::Component&>(*c).populateHUVEMap(map, "");
            listener = dynamic_cast<mfw::HUVEBase*>(map.begin()->second);
        }
    ASSERT_NE(listener, nullptr);
    RZO::v1::TraceSource* src = listener->componentTrace().getTraceSourceByName("PSTATE_STATIC_POWER_TRANSITION");
    ASSERT_NE(src, nullptr);
    struct Seen {
        std::vector<std::pair<uint32_t, uint32_t>> moves;
        static void on(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
            uint32_t a, b;
            // The fields are copied out at the offsets the event class gives, so the record needs
            // no particular alignment.
            std::memcpy(&a, record + ec->getFieldOffset(0), 4);
            std::memcpy(&b, record + ec->getFieldOffset(1), 4);
            static_cast<Seen*>(user)->moves.emplace_back(a, b);
        }
    } seen;
    RZO::v1::EventClass* ec = src->getEventClass(3);
    ec->RegisterCallback(&Seen::on, &seen);

    // R4 gets 1 only after the loop has read 8 in the low four status bits. If the status stays at
    // another value, the core keeps polling until the run ends, and the R4 check fails.
    const std::string source = "LI r1, 0x20000\n"
                               "LI r2, 8\n"
                               "STW r2, [r1, 0x1000]\n"
                               "poll:\n"
                               "LDW r3, [r1, 0x1008]\n"
                               "ANDI r3, r3, 0xF\n"
                               "CMPI r3, 8\n"
                               "BNE poll\n"
                               "LI r4, 1\n"
                               "HALT\n";
    vp_testing::TempDir files;
    vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(source, files.file("road.elf")));
    sim.run(0.001);
    EXPECT_EQ(vp_outside::readRegister(core.get(), "R4"), 1u);
    EXPECT_EQ(vp_outside::readRegister(core.get(), "R3"), 8u);
    // Exactly one level is expected, so a repeated Clear or a brief return to Set would fail too.
    EXPECT_EQ(powerdown, (std::vector<S>{mfw::Signal::Clear}));
    EXPECT_EQ(seen.moves, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 8}}));
    // The trace holds a pointer to seen, a local that is destroyed before pik, so the callback is
    // removed while both still exist.
    ec->UnregisterCallback(&Seen::on, &seen);
    control.terminate();
}

} // namespace

// SystemC expects the program to define sc_main. The test above drives its simulation itself, so
// the body has nothing to do.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
