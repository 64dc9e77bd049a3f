// The DMA controller measured side by side with its baselines in one kernel:
//   D1 a channel copying 64 KiB in 16-beat 4-byte bursts into RAM, against a bus master writing
//      the same bytes 4 at a time (counter: heartbeats per KiB);
//   D2 heartbeats that each run one channel instruction, against bare ClockTimerThread expiries
//      (goal <= 3x);
//   D3 a channel waiting in DMAWFE for 1 ms of simulated time, against the same time with the
//      controller idle (goal about 1x).
#include <benchmark/benchmark.h>

#include <systemc>

#include <memory>
#include <stdexcept>
#include <vector>

#include "dma/kd133_dmac.h"
#include "gen/factory_registry.h"
#include "gen/timer_protocols.h"
#include "mfw/clock.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/huve_base.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

namespace {

// Puts a DMA controller, a plain RAM behind its own bus master and a bare timer thread into one
// SystemC kernel and times them against each other. The first benchmark to call rig() builds
// everything, and later ones reuse its clock, counters and memories. Channel programs are loaded
// once into the controller's RAM, started by register writes in go, and then run as runFor
// advances simulated time. Each DMA benchmark has its own channel, and one whose program does not
// end by itself must kill it before returning.
constexpr uint64_t kClockHz = 1000000000; // one tick per simulated ns
constexpr uint32_t kCopyProgram = 0x1000, kSpinProgram = 0x2000, kWaitProgram = 0x3000;
constexpr uint32_t kSource = 0x100000, kDest = 0x200000, kBytes = 64 * 1024;

void put(std::vector<uint8_t>& p, std::initializer_list<uint8_t> b) { p.insert(p.end(), b); }
// Appends a six-byte register load: opcode, register number, then the value with its low byte
// first. mov(p, 0, 0x100000) appends BC 00 00 00 10 00.
void mov(std::vector<uint8_t>& p, uint8_t reg, uint32_t v) {
    put(p, {0xBC, reg, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

struct Controller {
    std::unique_ptr<mfw::ComponentBase> device;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusSlave> ram;
    std::unique_ptr<pv::BusMaster> cpu;
    pv::TransactionGenerator* bus = nullptr;

    Controller(mfw::SimulationContext* ctx, mfw::ClockSignal& clock, const char* name) {
        mfw::ComponentFactory* f = gen::newComponentFactory("KD133_DMAC");
        if (!f) throw std::runtime_error("no KD133_DMAC factory");
        device.reset(f->instantiate(name, ctx, {{"p_controller_boots", "false"}}));
        f->release();
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(device->findPort("$control"));
        clock.connectTo(device->findPort("clk_in"));
        ram.reset(pv::BusSlave::create(std::string(name) + ".ram", nullptr, 0, 3));
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        device->findPort("pvbus_m").connectTo(ram->pvbus_s);
        cpu.reset(new pv::BusMaster(std::string(name) + ".cpu", nullptr));
        cpu->pvbus_m.connectTo(device->findPort("pvbus_s"));
        bus = cpu->control.createTransactionGenerator();
    }
    // Rig calls this from its constructor body, after the master clock has been connected to the
    // divider that drives this device.
    void start() {
        control.configure({});
        control.init();
        control.reset(0);
    }
    qzs_kd133::DMAC& model() { return dynamic_cast<Quorvel_Top_NMS::Component__KD133_DMAC&>(*device).model(); }
    // Stores bytes directly in the RAM's storage, with no bus transactions. The pointer is fetched
    // again for each byte, so nothing here assumes that neighbouring bytes share one block.
    void load(uint32_t address, const std::vector<uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            uint64_t limit = 0;
            *ram->getWriteStorage(address + i, &limit) = bytes[i];
        }
    }
    void go(unsigned channel, uint32_t pc) {
        // The channel goes in bits 24 and up, so go(1, kSpinProgram) writes 0x01A00000 here and
        // 0x2000 to 0xD0C. The write to 0xD04 comes last, when both words are in place.
        bus->write32(0xD08, uint32_t(0xA0) << 16 | channel << 24);
        bus->write32(0xD0C, pc);
        bus->write32(0xD04, 0);
    }
    void kill(unsigned channel) {
        // Here the channel goes in bits 8 and up, not 24 as in go: kill(1) writes 0x00010101.
        // There is no program address to pass.
        bus->write32(0xD08, 1u | channel << 8 | uint32_t(0x01) << 16);
        bus->write32(0xD04, 0);
    }
};

// Members are built in declaration order, and each needs the ones above it: the context takes its
// scheduler mapping from ctrl, the clocks take the context, and the controller takes the divider's
// output.
struct Rig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    mfw::MasterClock master{"top:master", &ctx};
    mfw::ClockDivider clock{"top:clk", &ctx, kClockHz, 1};
    Controller dma{&ctx, clock.clockOut(), "top:dmac"};
    // Baselines: a plain RAM behind its own master, and a bare clock timer thread.
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.plain_ram", nullptr, 0, 3)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    pv::TransactionGenerator* bus = nullptr;
    std::unique_ptr<mfw::ComponentBase> timer;
    mfw::MFWControlProtocol timerControl;
    Quorvel_Top_NMS::TimerCallback_93 timerOwner;
    Quorvel_Top_NMS::TimerControl_93 timerSet;
    uint64_t expiries = 0;
    uint64_t instructions = 0;

    Rig() {
        dma::linkModels();
        clock.clockIn().connectTo(master.clockOut());
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        cpu->pvbus_m.connectTo(ram->pvbus_s);
        bus = cpu->control.createTransactionGenerator();
        mfw::ComponentFactory* f = gen::newComponentFactory("ClockTimerThread");
        if (!f) throw std::runtime_error("no ClockTimerThread factory");
        timer.reset(f->instantiate("top:timer", &ctx, {}));
        f->release();
        timerControl.message.bindFunction([](const std::string&, int) {});
        timerControl.connectTo(timer->findPort("$control"));
        clock.clockOut().connectTo(timer->findPort("clk_in"));
        timerOwner.signal.bindFunction([this]() -> unsigned int { ++expiries; return 1; });
        timerOwner.connectTo(timer->findPort("timer_callback"));
        timerSet.connectTo(timer->findPort("timer_control"));
        timerControl.configure({});
        timerControl.init();
        timerControl.reset(0);
        dma.start();
        std::vector<uint8_t> copy;
        mov(copy, 0, kSource);
        mov(copy, 2, kDest);
        // 4-byte beats, 16 per burst, both sides incrementing.
        mov(copy, 1, 1u | 2u << 1 | 15u << 4 | 1u << 14 | 2u << 15 | 15u << 18);
        // One burst moves 16 * 4 = 64 bytes, so 64 KiB takes 1024 bursts. The program's length is
        // fixed in these bytes: changing kBytes alone would alter the baseline and the reported
        // rates, but not what the channel copies.
        put(copy, {0x22, 3, 0x20, 255, 0x04, 0x08, 0x38, 2, 0x3C, 6, 0x00});
        dma.load(kCopyProgram, copy);
        dma.load(kSpinProgram, {0x18, 0x2C, 0x01}); // DMANOP in a loop for ever
        // The event number sits in the top five bits of the second byte. No benchmark here signals
        // event 5, so the channel waits until it is killed.
        dma.load(kWaitProgram, {0x36, 5 << 3, 0x00}); // DMAWFE 5
        auto& d = dynamic_cast<Quorvel_Top_NMS::Component__KD133_DMAC&>(*dma.device);
        // The trace source is given the address of instructions, so the Rig must stay where it is.
        // The count covers every channel and never restarts, which is why benchmarks subtract a
        // value read on entry.
        d.debugObject()->componentTrace().getTraceSourceByName("exec_channel_instruction")->addCounter(&instructions);
    }
    void runFor(double seconds) { sc_core::sc_start(sc_core::sc_time(seconds, sc_core::SC_SEC)); }
};

// The Rig is never deleted, so neither the kernel nor the devices are torn down at exit.
Rig& rig() {
    static Rig* r = new Rig();
    return *r;
}

void BM_DmaCopy64KiB(benchmark::State& state) {
    Rig& r = rig();
    const uint64_t before = r.instructions;
    for (auto _ : state) {
        // The loop below polls in steps of 1 us, or 1000 ticks, so simulated time can run slightly
        // past the end of the copy. hasExecutingThread takes no channel number, so a program left
        // spinning on another channel could keep it going.
        r.dma.go(0, kCopyProgram);
        while (r.dma.model().hasExecutingThread()) r.runFor(1e-6);
    }
    state.counters["heartbeats_per_KiB"] =
        double(r.instructions - before) / double(state.iterations()) / (kBytes / 1024.0);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_DmaCopy64KiB)->Unit(benchmark::kMillisecond);

void BM_MasterWrites64KiB(benchmark::State& state) {
    // Uses r.bus, the master of the plain RAM, not the controller's. Each iteration makes 65536 /
    // 4 = 16384 writes and never calls runFor.
    Rig& r = rig();
    for (auto _ : state)
        for (uint32_t a = 0; a < kBytes; a += 4) r.bus->write32(kDest + a, a);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_MasterWrites64KiB)->Unit(benchmark::kMillisecond);

// A double, so that dividing by kClockHz gives a fraction: 100000 / 1e9 is 100 us of simulated
// time per iteration.
constexpr double kTicks = 100000;

void BM_DmaHeartbeats(benchmark::State& state) {
    Rig& r = rig();
    const uint64_t before = r.instructions;
    for (auto _ : state) {
        r.dma.go(1, kSpinProgram);
        r.runFor(kTicks / double(kClockHz));
        // Stops the endless program so that the next iteration's go finds the channel free. The
        // register writes of go and kill are timed too, spread over 100000 ticks.
        r.dma.kill(1);
    }
    state.counters["instructions_per_run"] = double(r.instructions - before) / double(state.iterations());
}
BENCHMARK(BM_DmaHeartbeats)->Unit(benchmark::kMillisecond);

void BM_ClockTimerThreadExpiries(benchmark::State& state) {
    Rig& r = rig();
    const uint64_t before = r.expiries;
    for (auto _ : state) {
        r.timerSet.set(1);
        r.runFor(kTicks / double(kClockHz));
        r.timerSet.cancel();
    }
    // Compare with instructions_per_run: the two times can be set against each other directly only
    // when both counts are about the same.
    state.counters["expiries_per_run"] = double(r.expiries - before) / double(state.iterations());
}
BENCHMARK(BM_ClockTimerThreadExpiries)->Unit(benchmark::kMillisecond);

void BM_DmaWaitingFor1ms(benchmark::State& state) {
    Rig& r = rig();
    r.dma.go(2, kWaitProgram);
    r.runFor(1e-6); // the channel reaches its DMAWFE
    for (auto _ : state) r.runFor(1e-3);
    // Like go and the first microsecond, this lies outside the timed loop. It also keeps the
    // waiting channel out of the idle baseline.
    r.dma.kill(2);
}
BENCHMARK(BM_DmaWaitingFor1ms)->Unit(benchmark::kMicrosecond);

void BM_DmaIdleFor1ms(benchmark::State& state) {
    Rig& r = rig();
    for (auto _ : state) r.runFor(1e-3);
}
BENCHMARK(BM_DmaIdleFor1ms)->Unit(benchmark::kMicrosecond);

} // namespace

// The SystemC library expects this symbol to exist, but the program starts in the main that
// BENCHMARK_MAIN defines.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
BENCHMARK_MAIN();
