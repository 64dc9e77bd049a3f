// Start-up and hot-path costs of the generated layer: describing a type's whole tree, and a
// bus read through a generated port's protocol interface against a direct connector call.
#include <benchmark/benchmark.h>

#include "gen/bus_protocols.h"
#include "gen/factory_registry.h"
#include "mfw/factory.h"
#include "quorvel_top_factory.h"

namespace {

void describeType(benchmark::State& state, const char* type) {
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::ComponentFactory* probe = gen::newComponentFactory(type);
    if (!probe) {
        state.SkipWithError("type not registered in this program");
        return;
    }
    probe->release();
    for (auto _ : state) {
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        try {
            benchmark::DoNotOptimize(f->getSubcomponentCount());
        } catch (...) {
            f->release();
            state.SkipWithError("describe step failed");
            return;
        }
        f->release();
    }
}
void BM_DescribeTop(benchmark::State& state) { describeType(state, "Quorvel_Top"); }
BENCHMARK(BM_DescribeTop)->Unit(benchmark::kMicrosecond);
void BM_DescribeTimer(benchmark::State& state) { describeType(state, "KT208_Timer"); }
BENCHMARK(BM_DescribeTimer);

struct Device {
    pv::Tx_Result read(pv::ReadTransaction) { return pv::Tx_Result::OK; }
};

struct Read : pv::ReadTransaction {
    Read() : pv::ReadTransaction(0, nullptr, nullptr) {}
};

void BM_ReadThroughProtocol(benchmark::State& state) {
    Quorvel_Top_NMS::PVBus_93 master, slave;
    Device device;
    slave.read.bindImplementation(&device, &Device::read);
    master.connectTo(slave);
    protocol_PVBus& bus = master.protocol();
    Read t;
    for (auto _ : state) benchmark::DoNotOptimize(bus.read(t));
}
BENCHMARK(BM_ReadThroughProtocol);

void BM_ReadThroughConnector(benchmark::State& state) {
    Quorvel_Top_NMS::PVBus_93 master, slave;
    Device device;
    slave.read.bindImplementation(&device, &Device::read);
    master.connectTo(slave);
    Read t;
    for (auto _ : state) benchmark::DoNotOptimize(master.read(t));
}
BENCHMARK(BM_ReadThroughConnector);

} // namespace

BENCHMARK_MAIN();
