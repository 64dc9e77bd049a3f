// The bus logger's cost on the cached route.
//
// Counters:
//   ratio_idle_to_none   cached-route 8-byte read through an idle logger / the same path without one
//                        (goal: within 1.1: an idle logger adds nothing to an access)
//   ns_traced_read       the same read while "READ_ACCESS" has a subscriber (the logger traces it)
#include "mfw/component_trace.h"
#include "pv/bus_decoder.h"
#include "pv/bus_logger.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "rzo/trace_interface.h"

#include <benchmark/benchmark.h>

#include "best_time.h"
#include "cached_read_loop.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// master -> [logger] -> decoder -> RAM
struct Path {
    explicit Path(bool withLogger) {
        master.reset(new pv::BusMaster("bench.cpu", nullptr));
        decoder.reset(new pv::BusDecoder("bench.bus", nullptr));
        ram.reset(pv::BusSlave::create("bench.ram", nullptr, 0, 4));
        if (withLogger) {
            logger.reset(new pv::PVBusLogger("bench.log", nullptr, mfw::Params()));
            master->pvbus_m.connectTo(logger->pvbus_s);
            logger->pvbus_m.connectTo(decoder->pvbus_s);
        } else {
            master->pvbus_m.connectTo(decoder->pvbus_s);
        }
        decoder->mapRange(0, 0x3FFFFFFF, 0, 0x3FFFFFFF)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
    }
    ~Path() {
        delete gen;
        master.reset();
        logger.reset();
        decoder.reset();
        ram.reset();
    }
    std::unique_ptr<pv::BusMaster> master;
    std::unique_ptr<pv::PVBusLogger> logger;
    std::unique_ptr<pv::BusDecoder> decoder;
    std::unique_ptr<pv::BusSlave> ram;
    pv::TransactionGenerator* gen = nullptr;
};

void onEvent(void* user, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<uint64_t*>(user); }

void BM_IdleLogger(benchmark::State& state) {
    Path none(false), idle(true);
    uint64_t v = 0, n = 0;
    for (auto _ : state) {
        idle.gen->read64(0x1000 + ((n & 63) << 3), &v);
        benchmark::DoNotOptimize(v);
        ++n;
    }
    double tNone = 1e9, tIdle = 1e9;
    // Interleaved, best of each: both see the same machine load, and each is timed at every
    // stack placement, so that neither keeps a slow one this process drew.
    for (int k = 0; k < 7; ++k)
        for (std::size_t s = 0; s < bench::kStackShifts; ++s) {
            const std::size_t shift = s * bench::kStackShiftStep;
            tNone = std::min(tNone, bench::withStackShift(shift, [&] {
                return bench::cachedReadNs<0>(none.gen, 100000);
            }));
            tIdle = std::min(tIdle, bench::withStackShift(shift, [&] {
                return bench::cachedReadNs<1>(idle.gen, 100000);
            }));
        }
    state.counters["ns_no_logger"] = tNone;
    state.counters["ns_idle_logger"] = tIdle;
    state.counters["ratio_idle_to_none"] = tIdle / tNone;

    // The same logger while someone listens: every read now passes it.
    uint64_t events = 0;
    RZO::v1::TraceSource* s = idle.logger->componentTrace()->getTraceSourceByName("READ_ACCESS");
    RZO::v1::EventClass* ec = s->getEventClass(1); // PADDR only
    ec->RegisterCallback(&onEvent, &events);
    state.counters["ns_traced_read"] = bench::cachedReadNs<2>(idle.gen, 200000);
    ec->UnregisterCallback(&onEvent, &events);
    state.counters["events"] = double(events);
}
BENCHMARK(BM_IdleLogger)->Iterations(1000000);

} // namespace

BENCHMARK_MAIN();
