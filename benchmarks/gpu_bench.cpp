// GPU register paths against their baselines, side by side in one run (BM_Ratios):
//   b1_read_vs_ram        B1: an aligned read of GPU_ID through a bus decoder (the model asked,
//                         the register looked up, its read trace with nobody listening), against
//                         a RAM read through the same decoder (goal <= 2);
//   b1_read_vs_device_window  the same read against a device window that answers at once
//                         through the same decoder: the GPU's own share (report);
//   b1_traced_read_vs_ram B1 with a subscriber on INFO_ReadRegister (report);
//   b2_map_vs_table       B2: offset lookup in an ordered map of the 646 registers, against the
//                         component's flat table of 16 Ki slots (keep the table if >= 2);
//   b3_write_vs_read      B3: an aligned write (old value read, write) against B1's read
//                         (goal <= 2.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "best_time.h"
#include "duv/vesk_component.h"
#include "mfw/event_source.h"
#include "mfw/factory.h"
#include "mfw/vesk_r58_factory.h"
#include "outside/test_core.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "vp_testing/model_context.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

struct Board {
    Board() {
        vp_outside::preloadStandins();
        ram.reset(pv::BusSlave::create("bench:ram", &ctx, 0x10000, 3));
        ram->setAccess(0, 0x10000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        mfw::ComponentFactory* f = mfw::newVesk_R58ComponentFactory();
        gpu.reset(static_cast<VESK_R58_NS::Vesk_R58*>(f->instantiate("bench:gpu", &ctx, {})));
        f->release();
        gpu->init();
        decoder.reset(new pv::BusDecoder("bench:decoder", &ctx));
        decoder->mapRange(0, 0xFFFF, 0, 0xFFFF)->connectTo(ram->pvbus_s);
        decoder->mapRange(0x2D000000, 0x2D00FFFF, 0, 0xFFFF)->connectTo(gpu->findPort("pvbus_s"));
        // A device window answering every read at once: what the bus's device path costs alone.
        plain.reset(pv::BusSlave::create("bench:plain", &ctx, 0x10000, 3));
        plainDevice.read.bindFunction([](pv::ReadTransaction tx) {
            const uint32_t v = 0x58000010;
            tx.setData(&v, 4);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        plain->device.connectTo(plainDevice);
        decoder->mapRange(0x2E000000, 0x2E00FFFF, 0, 0xFFFF)->connectTo(plain->pvbus_s);
        master.pvbus_m.connectTo(decoder->pvbus_s);
        g = master.control.createTransactionGenerator();
        g->write32(0x40, 0x1234);
    }
    vp_testing::ModelContext ctx{nullptr};
    std::unique_ptr<pv::BusSlave> ram;
    std::unique_ptr<VESK_R58_NS::Vesk_R58> gpu;
    std::unique_ptr<pv::BusSlave> plain;
    pv::Device plainDevice;
    std::unique_ptr<pv::BusDecoder> decoder;
    pv::BusMaster master{"bench.cpu", nullptr};
    pv::TransactionGenerator* g = nullptr;
};

Board& board() {
    static Board* b = new Board;
    return *b;
}

uint32_t readOnce(pv::TransactionGenerator* g, uint64_t a) {
    uint32_t v = 0;
    g->read32(a, &v);
    return v;
}

void onRecord(void* user, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<long*>(user); }

void BM_Ratios(benchmark::State& state) {
    Board& b = board();
    constexpr int kCalls = 200000;
    // The lookup's inputs: every register and the words between them, in a fixed stride.
    std::vector<uint32_t> offsets;
    for (uint32_t o = 0; o < 0x2800; o += 4) offsets.push_back(o);
    std::map<uint64_t, duv::VeskRegBase*> map;
    for (const duv::VeskRegister& r : duv::veskRegisterTable()) map[r.offset] = b.gpu->registerAt(r.offset);
    double deviceNs = 0, ramNs = 0, gpuNs = 0, tracedNs = 0, writeNs = 0, mapNs = 0, tableNs = 0;
    long delivered = 0;
    for (auto _ : state) {
        // The three reads take many short turns, each keeping its best, so that a slow stretch
        // of the shared machine falls on a ratio's both sides, not on whichever ran then; and they
        // take them at each stack placement, so that none keeps a slow one this process drew.
        std::array<double, 3> reads{1e30, 1e30, 1e30};
        for (std::size_t k = 0; k < bench::kStackShifts; ++k) {
            const auto t = bench::withStackShift(k * bench::kStackShiftStep, [&] {
                return bench::bestNsTurns(
                    kCalls / 20, 16, [&] { benchmark::DoNotOptimize(readOnce(b.g, 0x40)); },
                    [&] { benchmark::DoNotOptimize(readOnce(b.g, 0x2D000000)); },
                    [&] { benchmark::DoNotOptimize(readOnce(b.g, 0x2E000000)); });
            });
            for (std::size_t i = 0; i < reads.size(); ++i) reads[i] = std::min(reads[i], t[i]);
        }
        ramNs = reads[0];
        gpuNs = reads[1];
        deviceNs = reads[2];
        writeNs = bench::bestNs(kCalls, [&] { b.g->write32(0x2D000028, 5); });
        mfw::EventSourceBase* s = b.gpu->traceSource("INFO_ReadRegister");
        RZO::v1::EventClass* ec = s->getEventClass((1u << s->getNumFields()) - 1);
        ec->RegisterCallback(&onRecord, &delivered);
        tracedNs = bench::bestNs(kCalls, [&] { benchmark::DoNotOptimize(readOnce(b.g, 0x2D000000)); });
        ec->UnregisterCallback(&onRecord, &delivered);
        const std::size_t n = offsets.size();
        mapNs = bench::bestNs(kCalls, [&](int i) {
            auto it = map.find(offsets[std::size_t(i) % n]);
            benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
        });
        tableNs = bench::bestNs(kCalls, [&](int i) { benchmark::DoNotOptimize(b.gpu->registerAt(offsets[std::size_t(i) % n])); });
    }
    state.counters["ram_read_ns"] = ramNs;
    state.counters["gpu_read_ns"] = gpuNs;
    state.counters["b1_read_vs_ram(<=2)"] = gpuNs / ramNs;
    state.counters["device_read_ns"] = deviceNs;
    state.counters["b1_read_vs_device_window(report)"] = gpuNs / deviceNs;
    state.counters["gpu_traced_read_ns"] = tracedNs;
    state.counters["b1_traced_read_vs_ram(report)"] = tracedNs / ramNs;
    state.counters["records_delivered"] = double(delivered);
    state.counters["map_lookup_ns"] = mapNs;
    state.counters["table_lookup_ns"] = tableNs;
    state.counters["b2_map_vs_table(>=2)"] = mapNs / tableNs;
    state.counters["gpu_write_ns"] = writeNs;
    state.counters["b3_write_vs_read(<=2.5)"] = writeNs / gpuNs;
}
BENCHMARK(BM_Ratios)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
