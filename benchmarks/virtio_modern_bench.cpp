// The modern virtio framework against what its work costs at the least, side by side in one run:
//   M1  a 4 KiB entropy request (notify -> chain -> bytes -> used -> interrupt) against 4 KiB of
//       generator writes (target <= 2x);
//   M2  a three-descriptor chain with event index (pop, push, flushAndNotify) against as many
//       generator accesses of 8 bytes as the request makes (reported as accesses/req);
//   M3  a 1514-byte frame transmitted by the network card (notify -> chain -> header and frame
//       -> host bridge -> used -> interrupt) against readSegments of its 1514 bytes (target <= 1.2x).
// M1 and M3 also run against the same work done bare: the request's own memory accesses (same
// addresses, sizes, directions and order, as the rig's RAM logged them) through a generator of
// their own, and two register writes that change nothing for the driver's notify and ack. Those
// pairs carry the goals; against one transfer alone the rest of the request cannot be made up.
// M1 and M3 against their transfers are timed in turns in one benchmark each, at every stack
// placement of a page, each side keeping its best.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>

#include <functional>
#include <utility>
#include <vector>

#include "best_time.h"
#include "ethernet/host_bridge.h"
#include "pv/random_context_generator.h"
#include "virtio/entropy.h"
#include "virtio/legacy.h"
#include "virtio/modern_mmio.h"
#include "virtio/net.h"
#include "virtio_rig.h"

namespace {

constexpr uint64_t kV1 = 1ull << 32, kEventIdx = 1ull << 29;

struct Entropy {
    rig::Rig r{"VirtioEntropyMMIO", mfw::Params{{"enabled", "true"}, {"seed", "1"}}};
    rig::ModernRing ring{r.ram, 0x10000, 0x20000, 0x30000, 8};
    explicit Entropy(uint64_t features) { rig::bringUpModern(r, ring, features); }
    void request(const std::vector<std::tuple<uint64_t, uint32_t, bool>>& buffers) {
        for (size_t k = 0; k < buffers.size(); ++k)
            ring.descriptor(uint32_t(k), std::get<0>(buffers[k]), std::get<1>(buffers[k]),
                            uint16_t((k + 1 < buffers.size() ? 1 : 0) | (std::get<2>(buffers[k]) ? 2 : 0)),
                            uint16_t(k + 1));
        ring.offer(0);
        ring.usedEvent(uint16_t(ring.availIdx - 1));
        r.wr(rig::kQueueNotify, 0);
        r.wr(rig::kInterruptAck, 1);
    }
};

// count accesses of `bytes` each: all writes, or reads and writes in turn.
void generatorAccessesOnce(Entropy& e, pv::RandomContextTransactionGenerator* g, const pv::TransactionAttributes& a,
                           std::vector<uint8_t>& buf, uint32_t count, bool writesOnly) {
    for (uint32_t i = 0; i < count; ++i)
        mfw_virtio::pageBoundedTransfer(g, a, writesOnly || (i & 1), 0x200000, buf.data(), buf.size());
    e.r.ram.log.clear();
    e.r.ram.words.clear();
}

void generatorAccesses(benchmark::State& st, uint32_t bytes, uint32_t count, bool writesOnly) {
    Entropy e(kV1);
    pv::BusMaster master("bench.dma", nullptr);
    master.pvbus_m.connectTo(e.r.ramPort);
    pv::RandomContextTransactionGenerator* g = master.control.createRandomContextTransactionGenerator();
    pv::TransactionAttributes a;
    std::vector<uint8_t> buf(bytes);
    for (auto _ : st) generatorAccessesOnce(e, g, a, buf, count, writesOnly);
}

// A side's best and the other's, with their ratio: `first` and `second` take turns of `calls`
// calls, `runs` turns at each of the stack placements, so that neither keeps a slow placement
// or a slow stretch of the shared machine that the other did not meet.
template <class F, class G>
std::array<double, 2> inTurns(int calls, int runs, F&& first, G&& second) {
    std::array<double, 2> best{1e30, 1e30};
    for (std::size_t k = 0; k < bench::kStackShifts; ++k) {
        const auto t = bench::withStackShift(k * bench::kStackShiftStep,
                                             [&] { return bench::bestNsTurns(calls, runs, first, second); });
        best = {std::min(best[0], t[0]), std::min(best[1], t[1])};
    }
    return best;
}

// The accesses of one request in steady state (the second one), as the rig's RAM logged them.
template <class Rig>
std::vector<std::pair<char, std::pair<uint64_t, uint32_t>>> loggedAccesses(Rig& rig, const std::function<void()>& request) {
    request();
    rig.r.ram.log.clear();
    request();
    auto log = rig.r.ram.log;
    rig.r.ram.log.clear();
    rig.r.ram.words.clear();
    return log;
}

// `log` replayed through the bench's generator, plus two register writes of no effect (an ack of
// no interrupt) for the driver's notify and ack. The bytes written are a fixed buffer's: the
// request's own have to be made first, the baseline is given them.
void sameAccesses(benchmark::State& st, rig::Rig& r,
                  const std::vector<std::pair<char, std::pair<uint64_t, uint32_t>>>& log) {
    pv::BusMaster master("bench.dma", nullptr);
    master.pvbus_m.connectTo(r.ramPort);
    pv::RandomContextTransactionGenerator* g = master.control.createRandomContextTransactionGenerator();
    pv::TransactionAttributes a;
    std::vector<uint8_t> buf(65536);
    uint64_t accesses = 0;
    for (auto _ : st) {
        r.wr(rig::kInterruptAck, 0);
        for (const auto& l : log)
            mfw_virtio::pageBoundedTransfer(g, a, l.first == 'W', l.second.first, buf.data(), l.second.second);
        r.wr(rig::kInterruptAck, 0);
        accesses += r.ram.log.size();
        r.ram.log.clear();
        r.ram.words.clear();
    }
    if (accesses != log.size() * st.iterations()) st.SkipWithError("accesses differ from the request's");
    st.counters["accesses/req"] = double(log.size());
}

void entropyRequestOnce(Entropy& e) {
    e.request({{0x100000, 4096, true}});
    e.r.ram.log.clear();
    e.r.ram.words.clear();
}

void BM_M1_EntropyRequest4KiB(benchmark::State& st) {
    Entropy e(kV1);
    for (auto _ : st) entropyRequestOnce(e);
}
BENCHMARK(BM_M1_EntropyRequest4KiB)->Unit(benchmark::kNanosecond);

// The request and 4 KiB of generator writes to the same RAM, in turns.
void BM_M1_EntropyRequestAndGeneratorWritesInTurns(benchmark::State& st) {
    Entropy e(kV1);
    pv::BusMaster master("bench.dma", nullptr);
    master.pvbus_m.connectTo(e.r.ramPort);
    pv::RandomContextTransactionGenerator* g = master.control.createRandomContextTransactionGenerator();
    const pv::TransactionAttributes a;
    std::vector<uint8_t> buf(4096);
    std::array<double, 2> ns{};
    for (auto _ : st)
        ns = inTurns(1000, 24, [&] { entropyRequestOnce(e); },
                     [&] { generatorAccessesOnce(e, g, a, buf, 1, true); });
    st.counters["M1_request_ns"] = ns[0];
    st.counters["M1_generator_writes_ns"] = ns[1];
    st.counters["M1_request_vs_generator_writes"] = ns[0] / ns[1];
}
BENCHMARK(BM_M1_EntropyRequestAndGeneratorWritesInTurns)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_M1_BaselineSameAccesses(benchmark::State& st) {
    Entropy e(kV1);
    const auto log = loggedAccesses(e, [&] { e.request({{0x100000, 4096, true}}); });
    sameAccesses(st, e.r, log);
}
BENCHMARK(BM_M1_BaselineSameAccesses)->Unit(benchmark::kNanosecond);

// The accesses one three-descriptor request makes, counted once on the rig's RAM.
uint32_t accessesPerRequest() {
    Entropy e(kV1 | kEventIdx);
    e.r.ram.log.clear();
    e.request({{0x100000, 8, true}, {0x100100, 8, true}, {0x100200, 8, true}});
    return uint32_t(e.r.ram.log.size());
}

void BM_M2_BaselineGeneratorAccesses(benchmark::State& st) {
    const uint32_t n = accessesPerRequest();
    generatorAccesses(st, 8, n, false);
    st.counters["accesses/req"] = n;
}
BENCHMARK(BM_M2_BaselineGeneratorAccesses)->Unit(benchmark::kNanosecond);

void BM_M2_ThreeDescriptorChainWithEventIndex(benchmark::State& st) {
    Entropy e(kV1 | kEventIdx);
    uint64_t accesses = 0;
    for (auto _ : st) {
        e.request({{0x100000, 8, true}, {0x100100, 8, true}, {0x100200, 8, true}});
        accesses += e.r.ram.log.size();
        e.r.ram.log.clear();
        e.r.ram.words.clear();
    }
    st.counters["accesses/req"] = double(accesses) / double(st.iterations());
}
BENCHMARK(BM_M2_ThreeDescriptorChainWithEventIndex)->Unit(benchmark::kNanosecond);

// The host side of M3: a backend that only counts what the bridge gives it.
struct CountingBackend : eth::VEPBackend {
    uint64_t frames = 0, bytes = 0;
    bool on = false;
    bool sendFrame(const uint8_t*, size_t n) override { return ++frames, bytes += n, true; }
    void startProcess() override { on = true; }
    void stopProcess() override { on = false; }
    bool running() const override { return on; }
    uint64_t offload() const override { return 0x1F; }
    void setOffload(uint64_t) override {}
    uint64_t getVnetHeaderSize() const override { return 0; }
};

struct Net {
    CountingBackend* backend = nullptr;
    rig::Rig r{"VirtioNetMMIO", mfw::Params{{"enabled", "true"}, {"mac_address", "02:00:00:aa:bb:cc"}}, nullptr,
               "bench:net", [this](mfw::ComponentBase& c) {
                   auto& dev = static_cast<mfw_virtio::VirtioNet&>(dynamic_cast<mfw_virtio::VirtioMMIO&>(c).device());
                   auto b = std::make_unique<CountingBackend>();
                   backend = b.get();
                   dev.hostBridge()->setBackend(std::move(b));
               }};
    rig::ModernRing tx{r.ram, 0x20000, 0x21000, 0x22000, 8};
    mfw_virtio::VirtioNet& dev = static_cast<mfw_virtio::VirtioNet&>(dynamic_cast<mfw_virtio::VirtioMMIO*>(r.component.get())->device());
    Net() {
        r.wr(rig::kStatus, 0);
        r.wr(rig::kStatus, 3);
        r.wr(rig::kDriverFeaturesSel, 1);
        r.wr(rig::kDriverFeatures, 1);
        r.wr(rig::kStatus, 0xB);
        r.wr(rig::kQueueSel, 1);
        r.wr(rig::kQueueNum, tx.n);
        r.wr(rig::kQueueDescLow, uint32_t(tx.desc));
        r.wr(rig::kQueueAvailLow, uint32_t(tx.avail));
        r.wr(rig::kQueueUsedLow, uint32_t(tx.used));
        r.wr(rig::kQueueReady, 1);
        r.wr(rig::kStatus, 0xF);
    }
    // A 12-byte header and the frame, one chain of two buffers.
    void transmit() {
        tx.descriptor(0, 0x100000, 12, 1, 1);
        tx.descriptor(1, 0x110000, 1514, 0);
        tx.offer(0);
        r.wr(rig::kQueueNotify, 1);
        r.wr(rig::kInterruptAck, 1);
    }
};

// The frame's own buffer read back as the card reads it.
void readSegmentsOnce(Net& n, const std::vector<mfw_virtio::VirtioSegment>& segments, std::vector<uint8_t>& out) {
    benchmark::DoNotOptimize(n.dev.readSegments(segments, out.data(), 0, 1514));
    n.r.ram.log.clear();
    n.r.ram.words.clear();
}

// One frame; the accesses it made.
size_t transmitOnce(Net& n) {
    n.transmit();
    const size_t accesses = n.r.ram.log.size();
    n.r.ram.log.clear();
    n.r.ram.words.clear();
    return accesses;
}

void BM_M3_TransmitFrame1514(benchmark::State& st) {
    Net n;
    uint64_t accesses = 0;
    for (auto _ : st) accesses += transmitOnce(n);
    if (n.backend->frames != uint64_t(st.iterations())) st.SkipWithError("frames lost");
    st.counters["accesses/frame"] = double(accesses) / double(st.iterations());
}
BENCHMARK(BM_M3_TransmitFrame1514)->Unit(benchmark::kNanosecond);

// The frame and readSegments of its 1514 bytes on the same card, in turns.
void BM_M3_TransmitFrameAndReadSegmentsInTurns(benchmark::State& st) {
    Net n;
    const std::vector<mfw_virtio::VirtioSegment> segments{{0x110000, 1514}};
    std::vector<uint8_t> out(1514);
    uint64_t frames = 0;
    std::array<double, 2> ns{};
    for (auto _ : st)
        ns = inTurns(1000, 24, [&] { transmitOnce(n), ++frames; }, [&] { readSegmentsOnce(n, segments, out); });
    if (n.backend->frames != frames) st.SkipWithError("frames lost");
    st.counters["M3_frame_ns"] = ns[0];
    st.counters["M3_read_segments_ns"] = ns[1];
    st.counters["M3_frame_vs_read_segments"] = ns[0] / ns[1];
}
BENCHMARK(BM_M3_TransmitFrameAndReadSegmentsInTurns)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_M3_BaselineSameAccesses(benchmark::State& st) {
    Net n;
    const auto log = loggedAccesses(n, [&] { n.transmit(); });
    sameAccesses(st, n.r, log);
}
BENCHMARK(BM_M3_BaselineSameAccesses)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
