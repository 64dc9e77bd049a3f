// The ethernet controller's packet paths, side by side with their baselines in one run:
//   ratio_to_memcpy  (ReceiveIntoPacketMemory) storing one 1514-byte frame into packet memory
//                    (admission, pages, status, byte count, control byte) and releasing it again,
//                    against memcpy of the frame's bytes (goal <= 3).
//   ratio_to_ram     (TransmitThroughWindow) a 1514-byte frame written through the controller's
//                    bus window (allocate, pointer, 32-bit data writes, enqueue, release), against
//                    the same count of 32-bit writes to a RAM slave (goal <= 3).
//   ratio_to_memcpy  (FramesThroughRingAcrossThreads) 1514-byte frames pushed by one thread and
//                    drained by another, against memcpy of the bytes (reported);
//                    allocations_after_growth counts heap allocations once the ring has grown (0).
#include <benchmark/benchmark.h>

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

void ReceiveIntoPacketMemory(benchmark::State& state) {
    Host host;
    eth::MMU mmu(host, 8192);
    host.mmu = &mmu;
    std::vector<uint8_t> frame(1514, 0x5A), copy(1514);
    double mine = 0, base = 0;
    for (auto _ : state) {
        // Many short turns, each side keeping its best: a slow stretch of the shared machine
        // then falls on both sides alike, not on the one being timed at that moment.
        const auto best = bench::bestNsTurns(
            2000, 50,
            [&] {
                mmu.receive(frame.size(), 0, frame.data());
                host.regs[eth::reg::MMU_COMMAND] = 4 << 5; // remove and release
                mmu.startCommand();
                benchmark::ClobberMemory();
            },
            [&] {
                std::memcpy(copy.data(), frame.data(), frame.size());
                benchmark::DoNotOptimize(copy.data());
                benchmark::ClobberMemory();
            });
        mine = best[0];
        base = best[1];
    }
    state.counters["ns_per_frame"] = mine;
    state.counters["memcpy_ns"] = base;
    state.counters["ratio_to_memcpy"] = mine / base;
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
