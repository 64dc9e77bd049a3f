// The two display controllers' per-frame copies, each beside a memcpy of its 32-bit result:
//   B3 one 640 x 480 16-bit frame of the board's LCD controller, streamed from RAM through its
//      bus master and converted into the raster (one frame tick), against memcpy of 1.2 MB
//      (goal <= 4x);
//   B4 the display output unit's copy of a 1920 x 1080 frame of 64-bit pixels into 32-bit ones,
//      against memcpy of the 8.3 MB result (goal <= 3x).
#include <benchmark/benchmark.h>

#include <systemc>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "best_time.h"
#include "dpu/dou.h"
#include "gen/factory_registry.h"
#include "mfw/clock.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "trlcd/trlcd.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/lcd_sink.h"
#include "vp_testing/model_context.h"

// Times two display copy paths against plain memcpy: an LCD controller frame driven through a full
// simulated rig, and a direct call that narrows 64-bit pixels to 32 bits. Each benchmark builds
// its buffers or rig before its loop, so setup stays out of the measured time. Paired benchmarks
// report the same byte count per iteration, which lets their throughput be compared directly,
// while the last one computes a ratio itself. BENCHMARK_MAIN supplies main, so sc_main does no
// work and is there for the SystemC library, which refers to that symbol.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

constexpr uint32_t kW = 640, kH = 480;

// Member order matters: ctx takes its scheduler mapping from ctrl, and the clocks take ctx, so
// each must be declared after what it uses. Destruction runs in reverse, so device goes before the
// clocks and the context it was instantiated with.
struct Lcd {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    mfw::MasterClock master{"top:master", &ctx};
    mfw::ClockDivider clock{"top:clk", &ctx, 50000000, 1};
    std::unique_ptr<mfw::ComponentBase> device;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0, 3)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    vp_testing::LcdSink sink{int(kW), int(kH)};

    Lcd() {
        trlcd::linkModels();
        mfw::ComponentFactory* f = gen::newComponentFactory("KH137_TRLCD");
        if (!f) throw std::runtime_error("no KH137_TRLCD factory");
        device.reset(f->instantiate("top:trlcd", &ctx, {}));
        f->release();
        // The empty handler discards the control protocol's messages.
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(device->findPort("$control"));
        clock.clockIn().connectTo(master.clockOut());
        clock.clockOut().connectTo(device->findPort("clk_in"));
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        device->findPort("pvbus_m").connectTo(ram->pvbus_s);
        cpu->pvbus_m.connectTo(device->findPort("pvbus"));
        device->findPort("display").connectTo(sink.port);
        // Configure, init and reset come after the clock, bus, display and control ports are
        // connected, and before the first register write.
        control.configure({});
        control.init();
        control.reset(0);
        // Two bytes per pixel make 614,400 bytes, starting at 0x100000, the address later written
        // to register 0x100. Storage is looked up afresh for each byte, so the loop doesn't assume
        // that the returned pointer stays valid beyond it. Values wrap at 256: i = 37 gives 259,
        // stored as 3.
        for (uint32_t i = 0; i < kW * kH * 2; ++i) {
            uint64_t limit = 0;
            *ram->getWriteStorage(0x100000 + i, &limit) = uint8_t(i * 7);
        }
        pv::TransactionGenerator* bus = cpu->control.createTransactionGenerator();
        // The sizes are written as last index, not count: 639 for the width and 479 for the
        // height. The array order is the write order, with 0x230 last.
        const std::pair<uint32_t, uint32_t> writes[] = {{0x218, kW - 1}, {0x208, kH - 1}, {0x108, kH - 1},
                                                        {0x240, 0x8},    {0x244, 0x50B},  {0x248, 0x605},
                                                        {0x24C, 0x500},  {0x100, 0x100000}, {0x230, 1}};
        for (const auto& w : writes) bus->write32(w.first, w.second);
        lcd().frameTick(); // the first frame takes the pending changes
    }
    ~Lcd() {
        // The bus master goes first, while the device it is connected to still exists; the
        // remaining members are destroyed after terminate returns.
        cpu.reset();
        control.terminate();
    }
    Quorvel_Top_NMS::Component__KH137_TRLCD& lcd() {
        return *dynamic_cast<Quorvel_Top_NMS::Component__KH137_TRLCD*>(device.get());
    }
};

void B3_LcdFrame(benchmark::State& state) {
    Lcd rig;
    for (auto _ : state) benchmark::DoNotOptimize(rig.lcd().frameTick());
    // Counts the 32-bit result, 1,228,800 bytes a frame, not the 614,400 bytes read from RAM, to
    // match the memcpy baseline.
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
    state.counters["updates"] = double(rig.sink.updates.size());
}
BENCHMARK(B3_LcdFrame)->Unit(benchmark::kMicrosecond);

void B3_Baseline_Memcpy(benchmark::State& state) {
    // Constructing the vectors writes both buffers, so first-touch page faults fall outside the
    // timed loop.
    std::vector<uint32_t> from(kW * kH, 0x123456), to(kW * kH);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size() * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(B3_Baseline_Memcpy)->Unit(benchmark::kMicrosecond);

constexpr uint32_t kFw = 1920, kFh = 1080;

void B4_OutputCopy(benchmark::State& state) {
    DPU_V1::ImageBuffer picture;
    picture.allocate(kFw, kFh);
    // Each channel keeps the low 16 bits: i = 70,000 gives 4,464, 13,392 and 22,320.
    for (std::size_t i = 0; i < picture.pixels->size(); ++i)
        (*picture.pixels)[i] = {uint16_t(i), uint16_t(i * 3), uint16_t(i * 5), 0};
    std::vector<uint32_t> raster(std::size_t(kFw) * kFh);
    for (auto _ : state) {
        // The row pitch is in bytes, 1920 * 4 = 7,680, whereas width and height are in pixels.
        benchmark::DoNotOptimize(DPU_V1::copyPicture(&picture, reinterpret_cast<uint8_t*>(raster.data()), kFw * 4, kFw,
                                                  kFh, 0x123456));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFw * kFh * 4);
}
BENCHMARK(B4_OutputCopy)->Unit(benchmark::kMicrosecond);

void B4_Baseline_Memcpy(benchmark::State& state) {
    std::vector<uint32_t> from(std::size_t(kFw) * kFh, 0x123456), to(std::size_t(kFw) * kFh);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size() * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFw * kFh * 4);
}
BENCHMARK(B4_Baseline_Memcpy)->Unit(benchmark::kMicrosecond);

// B4's ratio: the two loops above taking turns in runs of 20 copies, so that both meet the same
// load on the memory, each run after a copy of its own that warms the caches as its loop would.
void B4_Ratio(benchmark::State& state) {
    DPU_V1::ImageBuffer picture;
    picture.allocate(kFw, kFh);
    for (std::size_t i = 0; i < picture.pixels->size(); ++i)
        (*picture.pixels)[i] = {uint16_t(i), uint16_t(i * 3), uint16_t(i * 5), 0};
    std::vector<uint32_t> raster(std::size_t(kFw) * kFh);
    std::vector<uint32_t> from(std::size_t(kFw) * kFh, 0x123456), to(std::size_t(kFw) * kFh);
    for (auto _ : state) {
        const auto best = bench::bestNsWarmTurns(
            20, 9,
            [&] {
                benchmark::DoNotOptimize(DPU_V1::copyPicture(&picture, reinterpret_cast<uint8_t*>(raster.data()),
                                                          kFw * 4, kFw, kFh, 0x123456));
                benchmark::ClobberMemory();
            },
            [&] {
                std::memcpy(to.data(), from.data(), to.size() * 4);
                benchmark::ClobberMemory();
            });
        // Results come back in the order the lambdas were passed: the display copy, then memcpy.
        // Both use equal runs, so 9 ms against 3 ms would give a ratio of 3.
        state.counters["copy_ns"] = best[0];
        state.counters["memcpy_ns"] = best[1];
        state.counters["ratio_to_memcpy"] = best[0] / best[1];
    }
}
// One iteration is enough because the helper repeats the copies itself. The benchmark's own time
// covers both loops together, so the counters hold the result.
BENCHMARK(B4_Ratio)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
