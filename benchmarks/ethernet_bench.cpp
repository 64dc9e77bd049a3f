// The ethernet controller's packet paths, side by side with their baselines in one run:
//   ratio_to_memcpy  (ReceiveIntoPacketMemory) storing one 1514-byte frame into packet memory
//                    (admission, pages, status, byte count, control byte) and releasing it again,
//                    against memcpy of the frame's bytes (goal <= 3).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "best_time.h"
#include "ethernet/packet_memory.h"

namespace {

struct Host : eth::PacketMemoryHost {
    uint8_t regs[64] = {};
    eth::MMU* mmu = nullptr;
    uint8_t regByte(unsigned i) const override { return regs[i & 63]; }
    void setRegByte(unsigned i, uint8_t v) override { regs[i & 63] = v; }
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
        mine = bench::bestNs(20000, [&] {
            mmu.receive(frame.size(), 0, frame.data());
            host.regs[eth::reg::MMU_COMMAND] = 4 << 5; // remove and release
            mmu.startCommand();
            benchmark::ClobberMemory();
        });
        base = bench::bestNs(20000, [&] {
            std::memcpy(copy.data(), frame.data(), frame.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
    }
    state.counters["ns_per_frame"] = mine;
    state.counters["memcpy_ns"] = base;
    state.counters["ratio_to_memcpy"] = mine / base;
}
BENCHMARK(ReceiveIntoPacketMemory)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
