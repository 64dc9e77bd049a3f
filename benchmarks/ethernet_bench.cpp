// The ethernet controller's packet paths, side by side with their baselines in one run:
//   ratio_to_memcpy  (ReceiveIntoPacketMemory) storing one 1514-byte frame into packet memory
//                    (admission, pages, status, byte count, control byte) and releasing it again,
//                    against memcpy of the frame's bytes to a destination 4 bytes past 64-byte
//                    alignment, as the frame's data lie in their pages (goal <= 3);
//   ratio_to_aligned_memcpy  the same against memcpy to an aligned destination (reported).
//   ratio_to_ram     (TransmitThroughWindow) a 1514-byte frame written through the controller's
//                    bus window (allocate, pointer, 32-bit data writes, enqueue, release), against
//                    the same count of 32-bit writes to a RAM slave (goal <= 3).
//   ratio_to_memcpy  (FramesThroughRingAcrossThreads) 1514-byte frames pushed by one thread and
//                    drained by another, against memcpy of the bytes (reported);
//                    allocations_after_growth counts heap allocations once the ring has grown (0).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "allocation_count.h"
#include "best_time.h"
#include "ethernet/controller.h"
#include "ethernet/frame_ring.h"
#include "ethernet/packet_memory.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

namespace {

struct Host : eth::PacketMemoryHost {
    uint8_t regs[64] = {};
    eth::MMU* mmu = nullptr;
    Host() : PacketMemoryHost(regs) {}
    bool sendFrame(const uint8_t*, size_t) override { return true; }
    void debugMessage(const std::string&) override {}
    void mmuCommandDone() override { mmu->completeCommand(); }
    void deliverReceivedPackets() override {}
    void updateLoopback() override {}
};

constexpr std::size_t kReceiveShifts = 32, kReceiveShiftStep = 128;
// One round of the three sides' turns, each keeping its best, on a packet memory and a frame of
// the round's own.
std::array<double, 3> receiveRound(int runs) {
    Host host;
    eth::MMU mmu(host, 8192);
    host.mmu = &mmu;
    // The frame and the copy at the same place in every process: on the heap, where earlier
    // allocations put them, the memcpy took 5.8 ns or, with the copy's first or last bytes just
    // across a page boundary, 10.5-13.9 ns.
    const std::unique_ptr<uint8_t, decltype(&std::free)> arena(
        static_cast<uint8_t*>(std::aligned_alloc(4096, 2 * 4096)), &std::free);
    std::memset(arena.get(), 0, 2 * 4096);
    uint8_t* const frame = arena.get();
    uint8_t* const copy = arena.get() + 4096 + 2048;
    // A frame's data start 4 bytes into its first page, so the receive's copy always has a
    // destination 4 bytes off alignment. Not 4 bytes into the second page: there the copy's
    // stores share their low 12 address bits with the frame's loads, and the memcpy took 9.1 ns.
    uint8_t* const copyAt4 = copy + 4;
    std::size_t length = 1514; // unseen, so that the copy is the C library's, as the receive's is
    benchmark::DoNotOptimize(length);
    std::memset(frame, 0x5A, length);
    // Many short turns, each side keeping its best: a slow stretch of the shared machine
    // then falls on both sides alike, not on the one being timed at that moment.
    return bench::bestNsTurns(
        2000, runs,
        [&] {
            mmu.receive(length, 0, frame);
            host.regs[eth::reg::MMU_COMMAND] = 4 << 5; // remove and release
            mmu.startCommand();
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(copyAt4, frame, length);
            benchmark::DoNotOptimize(copyAt4);
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(copy, frame, length);
            benchmark::DoNotOptimize(copy);
            benchmark::ClobberMemory();
        });
}

void ReceiveIntoPacketMemory(benchmark::State& state) {
    std::array<double, 3> best{};
    for (auto _ : state) {
        // A round at each stack placement of a page: with where the stack lay against the frame
        // and the packet memory, either side took up to 1.5x its best, drawn anew each process.
        best.fill(1e30);
        for (std::size_t s = 0; s < kReceiveShifts; ++s) {
            const auto t = bench::withStackShift(s * kReceiveShiftStep, [] { return receiveRound(12); });
            for (std::size_t k = 0; k < best.size(); ++k) best[k] = std::min(best[k], t[k]);
        }
    }
    state.counters["ns_per_frame"] = best[0];
    state.counters["memcpy_ns"] = best[1];
    state.counters["aligned_memcpy_ns"] = best[2];
    state.counters["ratio_to_memcpy"] = best[0] / best[1];
    state.counters["ratio_to_aligned_memcpy"] = best[0] / best[2];
}
BENCHMARK(ReceiveIntoPacketMemory)->Iterations(1);

// The controller built through its factory with host I/O off, and a plain RAM, each behind a master.
struct WindowRig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    std::unique_ptr<mfw::ComponentBase> device;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.cpu", nullptr)};
    pv::TransactionGenerator* bus = nullptr;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.plain_ram", nullptr, 0x10000, 8)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu2", nullptr)};
    pv::TransactionGenerator* plain = nullptr;

    WindowRig() {
        setenv("KELVANE_ETH_INTERFACE", "none", 1);
        eth::linkModels();
        const mfw::Params params{{"enabled", "true"}};
        mfw::ComponentFactory* f = gen::newComponentFactory("SMSC_91C111");
        device.reset(f->instantiate("top:smsc_91c111", &ctx, params));
        f->release();
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(device->findPort("$control"));
        master->pvbus_m.connectTo(device->findPort("pvbus"));
        bus = master->control.createTransactionGenerator();
        control.configure(params);
        control.init();
        control.interconnect();
        control.reset(0);
        ram->setAccess(0, 0xFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        cpu->pvbus_m.connectTo(ram->pvbus_s);
        plain = cpu->control.createTransactionGenerator();
        bus->write16(0x0, 1); // TXENA
        bus->write16(0xE, 2);
    }
    ~WindowRig() {
        master.reset();
        control.disconnect();
        control.terminate();
    }
};

void TransmitThroughWindow(benchmark::State& state) {
    WindowRig rig;
    std::vector<uint8_t> packet(4 + 1514 + 2, 0x5A);
    packet[0] = packet[1] = 0;
    packet[2] = uint8_t(packet.size());
    packet[3] = uint8_t(packet.size() >> 8);
    std::vector<uint32_t> words(packet.size() / 4);
    std::memcpy(words.data(), packet.data(), words.size() * 4);
    const int accesses = int(words.size()) + 6;
    bool ok = true;
    double mine = 0, base = 0;
    for (auto _ : state) {
        // The two sides take short turns, each keeping its best, so that a change of the
        // core's speed during the run falls on both alike; 200 turns span about half a second,
        // longer than most slow stretches of the shared machine (50 spanned about 0.15 s).
        const auto best = bench::bestNsTurns(
            200, 200,
            [&] {
                uint8_t pn = 0x80;
                ok &= rig.bus->write8(0x0, 1 << 5) && rig.bus->read8(0x3, &pn) && !(pn & 0x80) &&
                      rig.bus->write8(0x2, pn) && rig.bus->write16(0x6, 0x4000);
                for (uint32_t w : words) ok &= rig.bus->write32(0x8, w);
                ok &= rig.bus->write8(0x0, 6 << 5) && rig.bus->write8(0x0, 5 << 5);
            },
            [&] {
                for (int i = 0; i < accesses; ++i) ok &= rig.plain->write32(uint64_t(i) * 4, uint32_t(i));
            });
        mine = best[0];
        base = best[1];
    }
    if (!ok) state.SkipWithError("a window access failed or the memory ran out");
    state.counters["ns_per_frame"] = mine;
    state.counters["ram_ns"] = base;
    state.counters["ratio_to_ram"] = mine / base;
}
BENCHMARK(TransmitThroughWindow)->Iterations(1);

void FramesThroughRingAcrossThreads(benchmark::State& state) {
    constexpr int kFrames = 20000;
    eth::FrameRing ring;
    std::vector<uint8_t> frame(1514, 0x5A), sink(1514);
    double mine = 0, base = 0;
    long allocations = 0, before = 0;
    auto run = [&] {
        std::thread producer([&] {
            before = bench::gAllocations.load(); // after the thread's own start-up
            for (int i = 0; i < kFrames; ++i)
                while (!ring.push(frame.data(), frame.size())) std::this_thread::yield();
        });
        int got = 0;
        while (got < kFrames)
            got += int(ring.drain([&](const uint8_t* d, size_t n) { std::memcpy(sink.data(), d, n); }));
        producer.join();
    };
    for (auto _ : state) {
        run(); // grows the ring
        const auto t0 = std::chrono::steady_clock::now();
        run();
        mine = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kFrames;
        allocations = bench::gAllocations.load() - before;
        base = bench::bestNs(kFrames, [&] {
            std::memcpy(sink.data(), frame.data(), frame.size());
            benchmark::DoNotOptimize(sink.data());
            benchmark::ClobberMemory();
        });
    }
    state.counters["ns_per_frame"] = mine;
    state.counters["memcpy_ns"] = base;
    state.counters["ratio_to_memcpy"] = mine / base;
    state.counters["allocations_after_growth"] = double(allocations);
    state.counters["blocks"] = ring.allocatedBlocks();
}
BENCHMARK(FramesThroughRingAcrossThreads)->Iterations(1);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
BENCHMARK_MAIN();
