// R1: a 64-bit read through the mesh's configuration space with no trace subscriber, against
// the same read of a plain bus slave in device mode through the same kind of master (target
// <= 2x, no allocation). BM_Ratios reports the ratio and the allocations per read.
#include <benchmark/benchmark.h>



#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>

#include "hln310/register_handler.h"
#include "hln310/register_interface.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"

#include "allocation_count.h"
#include "best_time.h"

using bench::bestNs;
using bench::gAllocations;

using namespace HLN310Interconnect;

namespace {

struct Mesh {
    // The order matters: the nodes are placed and the tables completed before buildMesh takes the
    // configuration, and the interface is created last, over the built handler and with the final
    // configuration space size.
    Mesh() {
        std::ostringstream err;
        cfg.setRevision(1);
        cfg.setColumns(2);
        cfg.setRows(2);
        cfg.placeNode(0, 0, 0, HNF_NODE, 0, false, err);
        cfg.placeNode(0, 0, 1, RNF_NODE, 0, false, err);
        cfg.placeNode(1, 0, 0, SNF_NODE, 0, false, err);
        cfg.placeNode(1, 0, 1, HNI_NODE, 0, false, err);
        cfg.completeNodeTables();
        handler.buildMesh(cfg, err);
        regs = std::make_unique<simple_register_interface>("bench.regs", nullptr, handler, cfg.configSpaceSize());
        // Each side gets its own master and generator of the same classes, so the two paths differ
        // only behind the master port.
        master.pvbus_m.connectTo(regs->busInput());
        gen = master.control.createTransactionGenerator();
        plainMaster.pvbus_m.connectTo(plain->pvbus_s);
        // The device answers with a constant, so the baseline times the bus path and a minimal
        // callback rather than any register work.
        device.read.bindFunction([](pv::ReadTransaction t) {
            t.setData64(0x5);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        device.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
        plain->device.connectTo(device);
        // Device mode sends each read to the bound callback instead of letting it be served as
        // memory. The range covers the slave's whole 0x4000000 bytes.
        plain->setAccess(0, 0x4000000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        plainGen = plainMaster.control.createTransactionGenerator();
        // The baseline reads this same address, so it has to lie inside the plain slave's
        // 0x4000000 bytes.
        hnf = handler.nodeAddress(HNF_NODE, 0);
    }
    hln310_configuration cfg;
    hln310_register_handler handler;
    std::unique_ptr<simple_register_interface> regs;
    pv::BusMaster master{"bench.cpu", nullptr}, plainMaster{"bench.cpu2", nullptr};
    // Default member initializers run before the constructor body, so the slave already exists
    // when the body connects to it.
    std::unique_ptr<pv::BusSlave> plain{pv::BusSlave::create("bench.plain", nullptr, 0x4000000, 16)};
    pv::Device device;
    pv::TransactionGenerator *gen = nullptr, *plainGen = nullptr;
    uint32_t hnf = 0;
};

// Built on first use, shared by the three benchmarks and never deleted, so no teardown of the
// models runs at exit.
Mesh& mesh() {
    static Mesh* m = new Mesh;
    return *m;
}

// The first read may include set-up work in the bus; over many iterations its share of the average
// fades.
void BM_ConfigSpaceRead64(benchmark::State& state) {
    Mesh& m = mesh();
    uint64_t v = 0;
    for (auto _ : state) {
        m.gen->read64(m.hnf, &v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ConfigSpaceRead64);

void BM_PlainSlaveRead64(benchmark::State& state) {
    Mesh& m = mesh();
    uint64_t v = 0;
    for (auto _ : state) {
        m.plainGen->read64(m.hnf, &v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_PlainSlaveRead64);


void BM_Ratios(benchmark::State& state) {
    Mesh& m = mesh();
    uint64_t v = 0;
    for (auto _ : state) {
        // v is captured by reference, so both sides write their result to the same variable.
        const double ours = bestNs(200000, [&] { m.gen->read64(m.hnf, &v); });
        const double plain = bestNs(200000, [&] { m.plainGen->read64(m.hnf, &v); });
        // The count starts after the timed reads, so anything allocated once on a first access is
        // already done and only repeated allocations show.
        const long before = gAllocations.load();
        for (int i = 0; i < 1000; ++i)
            m.gen->read64(m.hnf, &v);
        // Counted before any counter is set: a counter's first entry allocates its own node.
        const long allocations = gAllocations.load() - before;
        state.counters["R1_config_read_vs_plain_slave(<=2)"] = ours / plain;
        // One allocation in every read would give 1.0, and a single one among the 1000 reads
        // 0.001.
        state.counters["R1_allocations_per_read(0)"] = double(allocations) / 1000.0;
    }
}
// A single iteration, since the body already makes hundreds of thousands of reads for each side.
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
