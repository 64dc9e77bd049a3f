// The display processor's hot paths, side by side with their baselines in one run:
//   ratio_to_direct      (RegisterRead) a 4-byte read of a layer block's register through the
//                        display window, no trace subscriber, against a 4-byte read of a slave in
//                        device mode behind the same kind of master (goal <= 3, no allocation);
//   ratio_subscribed     the same read with "ArchMsg.Info.RegisterRead" subscribed (report);
//   ratio_to_burst       (TransferMemory) 8 MiB read through a display bus master in 4 KiB chunks
//                        to a RAM slave, per byte, against the same 8 MiB read in 4 KiB bursts of a
//                        plain master from the same RAM into the same buffer, per byte (goal <= 1.2);
//                        ratio_to_memcpy_8MiB sets it beside a plain memcpy of the same 8 MiB;
//                        hot_burst_ns_per_byte is one 4 KiB burst repeated, its pages in the caches;
//   ratio_to_copy        (CuCompose) the CU's fetchLayer over two opaque 1920 x 1080 inputs
//                        already fetched, against a copy of one frame of pixels (goal <= 4);
//   ratio_to_transfers   (OneFrame) one frame of one XRGB_8888 layer through the CU into the
//                        writeback, against transferMemory reading and writing the same bytes
//                        (goal <= 3); ratio_to_transfers_after_frame (report) times those
//                        transfers just after a frame, from the caches the frame leaves;
//   adu_frame_vs_encode  (AduFrame) one OLZC DMA unit frame of 1920 x 1080 ABGR_8888 from a
//                        configuration-valid write: latch, read from a RAM slave, encode and
//                        write back, against the display's frame encoder alone on the same
//                        picture (goal <= 1.3).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "allocation_count.h"
#include "best_time.h"
#include "dplib/olzc_frame.h"
#include "dpu/adu.h"
#include "dpu/cu.h"
#include "dpu/lpu.h"
#include "dpu/w39.h"
#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "mfw/huve_base.h"
#include "mfw/simulation_context.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"

namespace {

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

struct Bench {
    Bench() : dpu("bench:display_processor", &context, {}) {
        dpu.controlConfigure({});
        dpu.controlInit();
        dpu.controlReset(0);
        master.pvbus_m.connectTo(dpu.findPort("apb_pvbus_s_dpu"));
        gen = master.control.createTransactionGenerator();
        direct.reset(pv::BusSlave::create("bench.direct", nullptr, 0x1000, 3));
        device.read.bindFunction([](pv::ReadTransaction t) {
            const uint32_t v = 0x1000;
            t.setData(&v, 4);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        direct->device.connectTo(device);
        direct->setAccess(0, 0x1000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        directMaster.pvbus_m.connectTo(direct->pvbus_s);
        directGen = directMaster.control.createTransactionGenerator();
        ram.reset(pv::BusSlave::create("bench.ram", nullptr, 0, 4));
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        dpu.findPort("axi_pvbus_lpu_m[0]").connectTo(ram->pvbus_s);
        dpu.findPort("axi_pvbus_adu_m").connectTo(ram->pvbus_s);
        plain.pvbus_m.connectTo(ramBus);
        ramBus.connectTo(ram->pvbus_s);
    }
    NoEngine context;
    W39::W39 dpu;
    pv::BusMaster master{"bench.cpu", nullptr}, directMaster{"bench.cpu2", nullptr}, plain{"bench.cpu3", nullptr};
    pv::TransactionGenerator* gen = nullptr;
    pv::TransactionGenerator* directGen = nullptr;
    std::unique_ptr<pv::BusSlave> direct, ram;
    pv::Device device;
    pv::Bus ramBus;
};

Bench& bench() {
    static Bench* b = new Bench;
    return *b;
}

struct Listener {
    static void on(void* u, const RZO::v1::EventClass*, const uint8_t*) { ++static_cast<Listener*>(u)->count; }
    long count = 0;
};

void RegisterRead(benchmark::State& state) {
    Bench& b = bench();
    uint32_t v = 0;
    const uint64_t kLayerInfo = 0x400; // BLOCK_INFO of LPU_0:Layer_0
    double mine = 0, base = 0, subscribed = 0;
    long allocations = 0;
    for (auto _ : state) {
        b.gen->read32(kLayerInfo, &v);
        b.directGen->read32(0x10, &v);
        const long a0 = bench::gAllocations.load();
        mine = bench::bestNs(200000, [&] { b.gen->read32(kLayerInfo, &v); });
        allocations = bench::gAllocations.load() - a0;
        base = bench::bestNs(200000, [&] { b.directGen->read32(0x10, &v); });
        auto* source = dynamic_cast<mfw::EventSourceBase*>(
            b.dpu.debugObject()->componentTrace().getTraceSourceByName("ArchMsg.Info.RegisterRead"));
        Listener l;
        RZO::v1::EventClass* ec = source->getEventClass((1u << source->getNumFields()) - 1);
        ec->RegisterCallback(&Listener::on, &l);
        subscribed = bench::bestNs(200000, [&] { b.gen->read32(kLayerInfo, &v); });
        ec->UnregisterCallback(&Listener::on, &l);
    }
    benchmark::DoNotOptimize(v);
    state.counters["ns_per_read"] = mine;
    state.counters["direct_ns"] = base;
    state.counters["ratio_to_direct"] = mine / base;
    state.counters["ratio_subscribed"] = subscribed / base;
    state.counters["allocations"] = double(allocations);
}
BENCHMARK(RegisterRead)->Iterations(1);

void TransferMemory(benchmark::State& state) {
    Bench& b = bench();
    const uint64_t size = 8u << 20;
    std::vector<uint8_t> buf(size);
    pv::TransactionGenerator* g = b.plain.control.createTransactionGenerator();
    const pv::TransactionAttributes a = DPU_V1::displayAttributes(0x233, 0, 0, 0);
    DPU_V1::transferMemory(b.dpu.lpuMaster(0), DPU_V1::kWrite, 0x10000000, buf.data(), size, a);
    std::vector<uint8_t> copy(size);
    double mine = 0, base = 0, stream = 0, hot = 0;
    for (auto _ : state) {
        stream = bench::bestNs(3, [&] {
            std::memcpy(copy.data(), buf.data(), size);
            benchmark::ClobberMemory();
        }) / double(size);
        mine = bench::bestNs(3, [&] {
            DPU_V1::transferMemory(b.dpu.lpuMaster(0), DPU_V1::kRead, 0x10000000, buf.data(), size, a);
            benchmark::ClobberMemory();
        }) / double(size);
        // The same walk over the same pages: one 4 KiB burst repeated stays in the caches and
        // measured the caches, not the master.
        base = bench::bestNs(3, [&] {
            for (uint64_t at = 0; at < size; at += 4096)
                g->readBurst(0x10000000 + at, buf.data() + at, 3, 512, false, nullptr);
            benchmark::ClobberMemory();
        }) / double(size);
        hot = bench::bestNs(2000, [&] {
            g->readBurst(0x10000000, buf.data(), 3, 512, false, nullptr);
            benchmark::ClobberMemory();
        }) / 4096.0;
    }
    state.counters["ns_per_byte"] = mine;
    state.counters["burst_ns_per_byte"] = base;
    state.counters["ratio_to_burst"] = mine / base;
    state.counters["hot_burst_ns_per_byte"] = hot;
    // 8 MiB do not stay in the caches as 4 KiB do: the same copy by memcpy, for scale.
    state.counters["memcpy_8MiB_ns_per_byte"] = stream;
    state.counters["ratio_to_memcpy_8MiB"] = mine / stream;
    delete g;
}
BENCHMARK(TransferMemory)->Iterations(1);

constexpr uint32_t kW = 1920, kH = 1080;

// An input already fetched: an opaque frame.
struct Frame : DPU_V1::Block_Intf {
    Frame() {
        image.allocate(kW, kH);
        std::fill(image.pixels->begin(), image.pixels->end(), dplib::pixel_t{0x1230, 0x4560, 0x7890, 0xFF00});
    }
    DPU_V1::ImageBuffer* getLayer() override { return &image; }
    pv::Tx_Result produce() override { return pv::Tx_Result::OK; }
    DPU_V1::ImageBuffer image;
};

void CuCompose(benchmark::State& state) {
    Bench& b = bench();
    Frame in0, in1;
    b.dpu.shared().idMap()[0x7000] = &in0;
    b.dpu.shared().idMap()[0x7001] = &in1;
    const uint32_t cu = 0xE00;
    b.gen->write32(cu + 0xD4, kH << 16 | kW);
    for (uint32_t n = 0; n < 2; ++n) {
        b.gen->write32(cu + 0x80 + 4 * n, 0x7000 + n);
        b.gen->write32(cu + 0xE0 + 0x10 * n, kH << 16 | kW);
        b.gen->write32(cu + 0xE8 + 0x10 * n, 0xFF01);
    }
    DPU_V1::CU& c = *b.dpu.pipelines()[0].cu;
    c.latchConfig();
    std::vector<dplib::pixel_t> copy(std::size_t(kW) * kH);
    double mine = 0, base = 0;
    for (auto _ : state) {
        mine = bench::bestNs(3, [&] {
            c.resetFetch();
            c.fetchLayer();
            benchmark::ClobberMemory();
        });
        base = bench::bestNs(3, [&] {
            std::memcpy(copy.data(), in0.image.pixels->data(), copy.size() * sizeof(dplib::pixel_t));
            benchmark::ClobberMemory();
        });
    }
    state.counters["compose_ms"] = mine / 1e6;
    state.counters["copy_ms"] = base / 1e6;
    state.counters["ratio_to_copy"] = mine / base;
    for (uint32_t n = 0; n < 2; ++n) b.gen->write32(cu + 0xE8 + 0x10 * n, 0xFF00);
    b.dpu.shared().idMap().erase(0x7000);
    b.dpu.shared().idMap().erase(0x7001);
    c.latchConfig();
}
BENCHMARK(CuCompose)->Iterations(1);

void OneFrame(benchmark::State& state) {
    Bench& b = bench();
    const uint32_t layer = 0x400, cu = 0xE00, wb = 0xC00, src = 0x20000000, dst = 0x28000000;
    b.gen->write32(0xD0, 3); // DO0_ACTIVE
    b.gen->write32(layer + 0xD0, 0x30000001);
    b.gen->write32(layer + 0xD8, 16);
    b.gen->write32(layer + 0xE0, kH << 16 | kW);
    b.gen->write32(layer + 0x100, src);
    b.gen->write32(layer + 0x108, kW * 4);
    b.gen->write32(cu + 0xD4, kH << 16 | kW);
    b.gen->write32(cu + 0x80, 0x1000);
    b.gen->write32(cu + 0xE0, kH << 16 | kW);
    b.gen->write32(cu + 0xE8, 0xFF01);
    b.gen->write32(wb + 0x80, 0x200);
    b.gen->write32(wb + 0xD0, 0x3000FF03);
    b.gen->write32(wb + 0xD8, 16);
    b.gen->write32(wb + 0xE0, kH << 16 | kW);
    b.gen->write32(wb + 0x100, dst);
    b.gen->write32(wb + 0x108, kW * 4);
    // The output unit's backend: enabled in video mode, the frame's active size.
    b.gen->write32(0x1800 + 0x600 + 0xE0, kH << 16 | kW);
    b.gen->write32(0x1800 + 0x600 + 0xD0, 3);
    b.gen->write32(0xD4, 1); // commit: the first frame
    DPU_V1::DOU& dou = *b.dpu.pipelines()[0].dou;
    const uint64_t bytes = uint64_t(kW) * kH * 4;
    std::vector<uint8_t> buf(bytes);
    const pv::TransactionAttributes a = DPU_V1::displayAttributes(0xA33, 0, 0, 0);
    const auto transfers = [&] {
        for (uint32_t y = 0; y < kH; ++y)
            DPU_V1::transferMemory(b.dpu.lpuMaster(0), DPU_V1::kRead, src + uint64_t(y) * kW * 4,
                                buf.data() + std::size_t(y) * kW * 4, kW * 4, a);
        for (uint32_t y = 0; y < kH; ++y)
            DPU_V1::transferMemory(b.dpu.lpuMaster(0), DPU_V1::kWrite, dst + uint64_t(y) * kW * 4,
                                buf.data() + std::size_t(y) * kW * 4, kW * 4, a);
        benchmark::ClobberMemory();
    };
    double mine = 0, base = 0;
    for (auto _ : state) {
        mine = bench::bestNs(3, [&] {
            dou.start();
            benchmark::ClobberMemory();
        });
        base = bench::bestNs(3, transfers);
    }
    // The same transfers, each run just after an untimed frame: from the caches a frame leaves
    // its own transfers (its source and its buffers read and written back from memory).
    double afterFrame = 1e30;
    for (int run = 0; run < 5; ++run) {
        dou.start();
        afterFrame = std::min(afterFrame, bench::onceNs(1, transfers));
    }
    state.counters["transfers_after_frame_ms"] = afterFrame / 1e6;
    state.counters["ratio_to_transfers_after_frame"] = mine / afterFrame;
    state.counters["frame_ms"] = mine / 1e6;
    state.counters["transfers_ms"] = base / 1e6;
    state.counters["ratio_to_transfers"] = mine / base;
    state.counters["frames"] = double(dou.framesShown());
}
BENCHMARK(OneFrame)->Iterations(1);

void AduFrame(benchmark::State& state) {
    Bench& b = bench();
    const uint32_t src = 0x30000000, out = 0x38000000;
    // A picture with some detail, so the encoder does real work.
    std::vector<uint8_t> picture(std::size_t(kW) * kH * 4);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t((i * 7 + (i >> 11) * 13) ^ (i >> 4));
    for (std::size_t done = 0; done < picture.size();) {
        uint64_t limit = 0;
        uint8_t* p = b.ram->getWriteStorage(src + done, &limit);
        const std::size_t k = std::min<std::size_t>({picture.size() - done, std::size_t(limit - (src + done)),
                                                     std::size_t(4096 - ((src + done) & 0xFFF))});
        std::memcpy(p, picture.data() + done, k);
        done += k;
    }
    // The bench's master reaches the display window; the ADU window gets a master of its own.
    pv::BusMaster aduCpu("bench.cpu4", nullptr);
    aduCpu.pvbus_m.connectTo(b.dpu.findPort("apb_pvbus_s_adu"));
    pv::TransactionGenerator& a = *aduCpu.control.createTransactionGenerator();
    a.write32(0x82D0, 1);
    a.write32(0x82E0, 9);
    a.write32(0x82E4, kH << 16 | kW);
    a.write32(0x8300, src);
    a.write32(0x8308, kW * 4);
    a.write32(0x8550, 5);
    a.write32(0x8554, kW);
    a.write32(0x8558, kH);
    a.write32(0x8540, out);
    a.write32(0x82D4, 1); // the first frame sizes the buffers
    olzc_frame_info fi{};
    DPU_V1::setupOlzcEncodeLayout(fi, kW, kH, 9, 0);
    std::vector<uint8_t> encoded(DPU_V1::maxOlzcFrameSize(fi));
    uint64_t used = 0;
    double mine = 0, base = 0;
    for (auto _ : state) {
        mine = bench::bestNs(2, [&] {
            a.write32(0x82D4, 1);
            benchmark::ClobberMemory();
        });
        base = bench::bestNs(2, [&] {
            used = DPU_V1::encodeOlzcFrame(fi, encoded.data(), encoded.size(), {picture.data(), picture.size(), 9}, 0);
            benchmark::ClobberMemory();
        });
    }
    state.counters["adu_frame_ms"] = mine / 1e6;
    state.counters["encode_ms"] = base / 1e6;
    state.counters["adu_frame_vs_encode(<=1.3)"] = mine / base;
    state.counters["same_size"] = double(used == b.dpu.adu().aes().lastFrameBytes());
    state.counters["frames"] = double(b.dpu.adu().framesRun());
    delete &a;
}
BENCHMARK(AduFrame)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
