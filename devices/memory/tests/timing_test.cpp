// The counters and paced card transfers on the SystemC scheduler.
#include "vp_testing/model_context.h"
#include "vp_testing/fresh_kernel.h"
#include <gtest/gtest.h>

#include "vp_testing/child_process.h"

#include <systemc>

#include <cstring>
#include <fstream>
#include <map>
#include <unistd.h>

#include "memory/mmc.h"
#include "memory/models.h"
#include "mfw/clock.h"
#include "mfw/component_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "gen/factory_registry.h"
#include "pv/bus_master.h"
#include "quorvel_top_factory.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vrtapi/ca_interface_registry.h"

namespace {

using Components = vp_testing::TestComponentRegistry;
using Context = vp_testing::ModelContext;

// The platform factories are registered before the type name is looked up, and this is repeated on
// each call. The factory is released as soon as the component exists; the component itself belongs
// to the caller, and both tests put it straight into a unique_ptr.
mfw::ComponentBase* build(const char* type, const char* name, Context& ctx, const mfw::Params& p) {
    memory_models::linkAll();
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::ComponentFactory* f = gen::newComponentFactory(type);
    mfw::ComponentBase* c = f->instantiate(name, &ctx, p);
    f->release();
    return c;
}

// Takes the component through configure, init and reset in that order, with its messages dropped
// by an empty handler. Both tests connect the clocks before calling this and attach the bus master
// or card host afterwards.
void start(mfw::MFWControlProtocol& control, mfw::ComponentBase* c) {
    control.message.bindFunction([](const std::string&, int) {});
    control.connectTo(c->findPort("$control"));
    control.configure({});
    control.init();
    control.reset(0);
}

} // namespace

TEST(SysRegsTiming, CountersFollowTheirClocks) {
    // Being declared first, the kernel is destroyed last, after the clocks and the component built
    // on it.
    vp_testing::FreshKernel kernel; // each case runs a kernel of its own
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    Context ctx(m);
    mfw::MasterClock master("top:clock", &ctx);
    mfw::ClockDivider mhz("top:mhz24", &ctx, 24000000, 1);
    mfw::ClockDivider hz("top:hz100", &ctx, 100, 1);
    mhz.clockIn().connectTo(master.clockOut());
    hz.clockIn().connectTo(master.clockOut());
    std::unique_ptr<mfw::ComponentBase> regs(build("K4TLM_Quorvel_SysRegs", "board:sysregs", ctx, {}));
    mhz.clockOut().connectTo(regs->findPort("clk_24mhz_in"));
    hz.clockOut().connectTo(regs->findPort("clk_100hz_in"));
    mfw::MFWControlProtocol control;
    start(control, regs.get());
    std::unique_ptr<pv::BusMaster> cpu(new pv::BusMaster("board.cpu", nullptr));
    cpu->pvbus_m.connectTo(regs->findPort("pvbus_s"));
    pv::TransactionGenerator* bus = cpu->control.createTransactionGenerator();
    // Starts nonzero so that the zero expected below can only come from the read.
    uint32_t v = 1;
    ASSERT_TRUE(bus->read32(0x05C, &v));
    EXPECT_EQ(v, 0u);
    sc_core::sc_start(sc_core::sc_time(2.5, sc_core::SC_SEC));
    ASSERT_TRUE(bus->read32(0x05C, &v));
    // 2.5 s at 24,000,000 Hz gives 60,000,000 ticks.
    EXPECT_EQ(v, 60000000u);
    ASSERT_TRUE(bus->read32(0x024, &v));
    // The same 2.5 s at 100 Hz gives 250 ticks, so each counter follows its own divider.
    EXPECT_EQ(v, 250u);
    cpu.reset();
}

TEST(CardTiming, PacedReadsWaitEightTicksPerByte) {
    vp_testing::TempDir dir;
    std::string image = dir.file("paced.img");
    {
        // The inner scope closes the stream, so the whole image is on disk before the card is
        // given its path.
        std::ofstream f(image, std::ios::binary);
        // Each byte holds the number of its 512-byte block, 0 to 127, so the first byte of a
        // received block tells which one it is.
        for (int i = 0; i < 64 * 1024; ++i) f.put(static_cast<char>(i / 512));
    }
    vp_testing::FreshKernel kernel; // each case runs a kernel of its own
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    Context ctx(m);
    mfw::MasterClock master("top:clock", &ctx);
    // At eight ticks per byte, 512 bytes take 4096 ticks.
    mfw::ClockDivider khz("top:khz", &ctx, 4096, 1); // one 512-byte block per second
    khz.clockIn().connectTo(master.clockOut());
    std::unique_ptr<mfw::ComponentBase> card(
        build("MMC", "board:card", ctx, {{"p_mmc_file", image}, {"p_fast_access", "false"}}));
    khz.clockOut().connectTo(card->findPort("clk_in"));
    mfw::MFWControlProtocol control;
    start(control, card.get());

    Quorvel_Top_NMS::MMC_Protocol_93 host;
    std::vector<std::pair<double, uint8_t>> blocks;
    host.Rx.bindFunction([&](const unsigned char* d, unsigned int) {
        // Simulated arrival time and first byte are enough to check both the pacing and the block
        // order.
        blocks.push_back({sc_core::sc_time_stamp().to_seconds(), d[0]});
        return true;
    });
    host.Tx.bindFunction([](unsigned char*, unsigned int) { return true; });
    host.connectTo(card->findPort("mmc"));
    uint32_t w[4];
    // Select the card, announce three blocks, then read from byte address 1024, which is block 2
    // (1024 / 512).
    host.cmd(static_cast<mmc_cmd_t>(7), 0, w);
    host.cmd(static_cast<mmc_cmd_t>(23), 3, w);
    host.cmd(static_cast<mmc_cmd_t>(18), 1024, w);
    // No simulated time has passed yet, so a paced read must not have delivered anything from
    // within the command call.
    EXPECT_TRUE(blocks.empty());
    for (int i = 0; i < 3; ++i) {
        // A block needs 1 s, so each 1.5 s window has room for exactly one.
        sc_core::sc_start(sc_core::sc_time(1.5, sc_core::SC_SEC));
        ASSERT_EQ(blocks.size(), std::size_t(i + 1));
        // The wait for the next block starts here, not at the previous arrival: acknowledged at
        // 1.5 s, the second block comes at 2.5 s rather than 2.0 s.
        host.Rx_rdy();
    }
    EXPECT_EQ(blocks[0].second, 2);
    EXPECT_EQ(blocks[2].second, 4);
    EXPECT_NEAR(blocks[0].first, 1.0, 1e-6);
    EXPECT_NEAR(blocks[1].first, 2.5, 1e-6);
    auto* mmc = dynamic_cast<Quorvel_Top_NMS::Component__MMC*>(card.get());
    // The announced count of three is used up, so the card is back in the transfer state although
    // no stop command was sent.
    EXPECT_EQ(mmc->state(), Quorvel_Top_NMS::Component__MMC::TRANSFER);
}

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
