// The PCIe fabric against its baselines, measured side by side in one run:
//   P1 a cached 4-byte configuration read of a function below the switch, P2 a cached BAR read
//   through the host-to-PCIe bridge and a root port, both against BM_DirectSlaveRead;
//   P3 the first access after a BAR write against a cached access; P4 enumerating 63 devices
//   at reset against building one RAM device; E1 an exerciser 4 KiB DMA through the endpoint and
//   the host bridge to a RAM against the same transfer from a bus master straight to the RAM;
//   E2 generate_MSI_X to a RAM against a direct 4-byte write; H1 reading a hierarchy file of
//   1,008 devices against parsing its text with the JSON reader alone; C1 an 8-byte configuration
//   read of the ATS structure at 0x100 against one of the header at 0x00; C2 clearing ATS Enable
//   with 1,000 cached translated outcomes against the same write with none; H2 building the
//   root complex with the built-in tree against building one RAM device; H3 a cached 4-byte ECAM
//   read of the host bridge function through the root complex against BM_DirectSlaveRead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>
#include <unistd.h>

#include "best_time.h"
#include "gen/component_factory.h"
#include "memory/models.h"
#include "endpoint_rig.h"
#include "exerciser_rig.h"
#include "pv/ats_message.h"
#include "mfw/json_reader.h"
#include "pcie/root_complex.h"
#include "pcie/tree_parser.h"
#include "scratch.h"

using namespace rig;

namespace {

// The baseline: a master straight into a slave whose device answers each read.
struct Direct {
    std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("bench.direct", nullptr, 0x1000, 8)};
    pv::BusMaster master{"bench.cpu", nullptr};
    pv::Device device;
    pv::TransactionGenerator* g = nullptr;
    Direct() {
        device.read.bindFunction([](pv::ReadTransaction t) {
            t.setData32(0x1234);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        slave->device.connectTo(device);
        slave->setAccess(0, 0xFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        master.pvbus_m.connectTo(slave->pvbus_s);
        g = master.control.createTransactionGenerator();
    }
};

Fabric& fabric() {
    static Fabric* f = [] {
        auto* x = new Fabric;
        x->start();
        x->program();
        return x;
    }();
    return *f;
}

Direct& direct() {
    static Direct* d = new Direct;
    return *d;
}

void BM_DirectSlaveRead(benchmark::State& state) {
    Direct& d = direct();
    uint32_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(d.g->read32(0x18, &v));
}
BENCHMARK(BM_DirectSlaveRead);

void BM_P1_ConfigReadBelowSwitch(benchmark::State& state) {
    Fabric& f = fabric();
    uint32_t v = 0;
    const uint64_t a = ecam(3, 1, 0, 0x00);
    for (auto _ : state) benchmark::DoNotOptimize(f.gen->read32(a, &v));
}
BENCHMARK(BM_P1_ConfigReadBelowSwitch);

void BM_P2_BarReadThroughRootPort(benchmark::State& state) {
    Fabric& f = fabric();
    uint32_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(f.gen->read32(0x50000010, &v));
}
BENCHMARK(BM_P2_BarReadThroughRootPort);

void BM_P2_BarReadOnTheHostBus(benchmark::State& state) {
    Fabric& f = fabric();
    uint32_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(f.gen->read32(0x50200010, &v));
}
BENCHMARK(BM_P2_BarReadOnTheHostBus);

// P3: each iteration rewrites ep1's BAR (untimed) and times the first read after it; the
// baseline times a read of a route already cached. Both are timed by hand around the read.
double readTime(Fabric& f, uint64_t a) {
    uint32_t v = 0;
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f.gen->read32(a, &v));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_P3_FirstAccessAfterBarWrite(benchmark::State& state) {
    Fabric& f = fabric();
    uint64_t base = 0x50010000;
    for (auto _ : state) {
        base = base == 0x50010000 ? 0x50020000 : 0x50010000;
        f.w64(ecam(3, 1, 0, 0x10), base);
        state.SetIterationTime(readTime(f, base + 0x10));
    }
}
BENCHMARK(BM_P3_FirstAccessAfterBarWrite)->UseManualTime();

void BM_P3_CachedAccess(benchmark::State& state) {
    Fabric& f = fabric();
    f.w64(ecam(3, 1, 0, 0x10), 0x50010000);
    for (auto _ : state) state.SetIterationTime(readTime(f, 0x50010010));
}
BENCHMARK(BM_P3_CachedAccess)->UseManualTime();

void BM_P4_Enumerate63Devices(benchmark::State& state) {
    Fabric f(mfw::Params{{"id", "0"}}, {}, false);
    std::vector<std::unique_ptr<EndpointDouble>> eps;
    for (uint32_t i = 0; i < 63; ++i) {
        eps.emplace_back(new EndpointDouble("ep" + std::to_string(i), i / 8 + 1, i % 8,
                                            {{0, 0x1000, false}, {2, 0x4000, true}}));
        f.host->port("aggregate", int(i)).connectTo(eps.back()->aggregate);
    }
    f.start();
    pcie::Transaction_router_t& r = f.hostBridge().router();
    for (auto _ : state) r.reset_router();
    state.counters["bars"] = double(r.bars().size());
}
BENCHMARK(BM_P4_Enumerate63Devices);

void BM_P4_BuildOneRamDevice(benchmark::State& state) {
    memory_models::linkAll();
    NoEngine context;
    mfw::ComponentFactory* f = gen::newComponentFactory("RAMDevice");
    for (auto _ : state) {
        std::unique_ptr<mfw::ComponentBase> ram(f->instantiate("bench:ram", &context, {{"size", "262144"}}));
        benchmark::DoNotOptimize(ram.get());
    }
    f->release();
}
BENCHMARK(BM_P4_BuildOneRamDevice);

struct RamDirect {
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench.ram", nullptr, 0x100000, 8)};
    pv::BusMaster master{"bench.master", nullptr};
    pv::TransactionGenerator* g = nullptr;
    RamDirect() {
        ram->setAccess(0, 0xFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        master.pvbus_m.connectTo(ram->pvbus_s);
        g = master.control.createTransactionGenerator();
    }
};

Bench& exerciserBench() {
    static Bench* b = [] {
        auto* x = new Bench;
        x->dma(0x10000, 0, 0x1000, 0x11);
        return x;
    }();
    return *b;
}

RamDirect& ramDirect() {
    static RamDirect* d = new RamDirect;
    return *d;
}
uint8_t gDirectData[4096] = {};

// Against BM_E1_Direct4KiB's transfer, the two taking many short turns, each keeping its best:
// timed as separate benchmarks, a slow stretch of the shared machine fell on one side only.
void BM_E1_ExerciserDma4KiB(benchmark::State& state) {
    Bench& b = exerciserBench();
    RamDirect& d = ramDirect();
    double dmaNs = 0, directNs = 0;
    for (auto _ : state) {
        const auto best = bench::bestNsTurns(
            5000, 100, [&] { b.fabric.w32(kRegs + 0x08, 0x11); },
            [&] { benchmark::DoNotOptimize(d.g->writeBurst(0x10000, gDirectData, 0, 4096, false, nullptr)); });
        dmaNs = best[0];
        directNs = best[1];
    }
    state.counters["status"] = b.status();
    state.counters["dma_ns"] = dmaNs;
    state.counters["direct_ns"] = directNs;
    state.counters["ratio_to_direct"] = dmaNs / directNs;
}
BENCHMARK(BM_E1_ExerciserDma4KiB)->Iterations(1);

void BM_E1_Direct4KiB(benchmark::State& state) {
    RamDirect& d = ramDirect();
    for (auto _ : state) benchmark::DoNotOptimize(d.g->writeBurst(0x10000, gDirectData, 0, 4096, false, nullptr));
}
BENCHMARK(BM_E1_Direct4KiB);

void BM_E2_GenerateMsiX(benchmark::State& state) {
    Bench& b = exerciserBench();
    static bool set = [&] {
        b.fabric.gen->write64(kTable + 16 * 3, 0x3000);
        b.fabric.w32(kTable + 16 * 3 + 8, 0x33);
        b.fabric.w32(kTable + 16 * 3 + 12, 0);
        b.fabric.w32(ecam(0, 1, 0, 0x48), 0x80000000);
        return true;
    }();
    (void)set;
    auto& ep = dynamic_cast<pcie::PCIeEndpoint_t&>(*b.ep->component);
    for (auto _ : state) benchmark::DoNotOptimize(ep.generate_MSI_X(3));
}
BENCHMARK(BM_E2_GenerateMsiX);

void BM_E2_DirectWrite(benchmark::State& state) {
    static RamDirect d;
    for (auto _ : state) benchmark::DoNotOptimize(d.g->write32(0x3000, 0x33));
}
BENCHMARK(BM_E2_DirectWrite);

// ---- C1 -------------------------------------------------------------------------------------------
Function& function() {
    static Function* f = [] {
        auto* x = new Function;
        x->start();
        x->program();
        return x;
    }();
    return *f;
}

void configRead8(benchmark::State& state, uint32_t reg) {
    Function& f = function();
    uint64_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(f.fabric.gen->read64(Function::cfg(reg), &v));
}
// Against BM_C1_ConfigRead8Header's read, the two taking many short turns, each keeping its
// best: timed as separate benchmarks, a slow stretch of the shared machine fell on one side only.
void BM_C1_ConfigRead8Ats(benchmark::State& state) {
    Function& f = function();
    uint64_t v = 0, w = 0;
    double atsNs = 0, headerNs = 0;
    for (auto _ : state) {
        const auto best = bench::bestNsTurns(
            10000, 100, [&] { benchmark::DoNotOptimize(f.fabric.gen->read64(Function::cfg(0x100), &v)); },
            [&] { benchmark::DoNotOptimize(f.fabric.gen->read64(Function::cfg(0x00), &w)); });
        atsNs = best[0];
        headerNs = best[1];
    }
    state.counters["ats_read_ns"] = atsNs;
    state.counters["header_read_ns"] = headerNs;
    state.counters["ratio_to_header"] = atsNs / headerNs;
}
BENCHMARK(BM_C1_ConfigRead8Ats)->Iterations(1);
void BM_C1_ConfigRead8Header(benchmark::State& state) { configRead8(state, 0x00); }
BENCHMARK(BM_C1_ConfigRead8Header);

// ---- C2 -------------------------------------------------------------------------------------------
// An agent on the host bridge's DMA port that grants every page, mapped into the first MiB.
struct GrantAll {
    explicit GrantAll(Fabric& f) {
        pv::slave_config_t serves;
        serves.setFlag4();
        f.dmaRam->configure(&serves);
        f.dmaDevice.read.bindFunction([](pv::ReadTransaction t) {
            auto* m = static_cast<pv::ats_message*>(t.record()->serviceRecord());
            if (m && m->kind == pv::ats_message::ats_translation) {
                auto& req = *static_cast<pv::ATSTranslationRequest*>(m->payload);
                m->consumed = true;
                pv::TransactionAttributes a;
                req.addEntry(0x6, req.untranslatedAddress, req.untranslatedAddress + 0xFFF, a, false, false, 0);
                req.entries[0].translatedAddress = req.untranslatedAddress & 0xFF000;
            }
            return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
        });
    }
};

void atsDisableWith(benchmark::State& state, uint32_t outcomes) {
    static Bench* b = [] {
        auto* x = new Bench({}, false);
        static GrantAll agent(x->fabric);
        return x;
    }();
    const uint64_t ats = ecam(0, 1, 0, 0x104);
    for (auto _ : state) {
        state.PauseTiming();
        b->fabric.w32(ats, 0x80000000);
        for (uint32_t i = 0; i < outcomes; ++i) b->dma(0x1000000 + uint64_t(i) * 0x1000, 0, 4, 0x11);
        state.ResumeTiming();
        b->fabric.w32(ats, 0);
    }
    state.counters["outcomes"] = outcomes;
}
void BM_C2_AtsEnableWrite1000Outcomes(benchmark::State& state) { atsDisableWith(state, 1000); }
BENCHMARK(BM_C2_AtsEnableWrite1000Outcomes)->Iterations(30);
// Half the outcomes: the revoke stays linear when this takes about half the time of 1,000.
void BM_C2_AtsEnableWrite500Outcomes(benchmark::State& state) { atsDisableWith(state, 500); }
BENCHMARK(BM_C2_AtsEnableWrite500Outcomes)->Iterations(30);
void BM_C2_AtsEnableWriteNoOutcomes(benchmark::State& state) { atsDisableWith(state, 0); }
BENCHMARK(BM_C2_AtsEnableWriteNoOutcomes)->Iterations(30);

} // namespace

// 16 root ports of 62 exercisers each, every function at its own device and function number and
// every name its own.
const std::string& hierarchyText() {
    static const std::string text = [] {
        std::string s = "{";
        for (unsigned p = 0; p < 16; ++p) {
            s += std::string(p ? "," : "") + "\"rootport/rp" + std::to_string(p) + "\":{\"device_number\":" +
                 std::to_string(p) + ",\"__downstream__\":{";
            for (unsigned e = 0; e < 62; ++e)
                s += std::string(e ? "," : "") + "\"exerciser/p" + std::to_string(p) + "e" + std::to_string(e) +
                     "\":{\"device\":" +
                     std::to_string(e / 8) + ",\"function\":" + std::to_string(e % 8) + ",\"msix_support\":true}";
            s += "}}";
        }
        return s + "}";
    }();
    return text;
}

void BM_H1_ReadHierarchyFile(benchmark::State& state) {
    const std::string path = bench::scratchDir() + "/pcie_bench_hierarchy_" + std::to_string(::getpid()) + ".json";
    std::ofstream(path, std::ios::binary) << hierarchyText();
    pcie::parameter_table_t windows;
    std::string error;
    pcie::buildRootBridgeParameters(0x20000000, 0x2085FFFF, 0x60000000, 0x6FFFFFFF, 0x900000000, 0x28FFFFFFFF,
                                    windows, error);
    pcie::PCIeTreeParser parser(windows);
    size_t nodes = 0;
    for (auto _ : state) {
        std::vector<pcie::PCIeTreeNode> tree;
        if (!parser.readFile(path, tree)) state.SkipWithError(parser.text().c_str());
        nodes = tree.size();
        benchmark::DoNotOptimize(tree.data());
    }
    std::remove(path.c_str());
    state.counters["root_ports"] = double(nodes);
}
BENCHMARK(BM_H1_ReadHierarchyFile);

void BM_H1_JsonReaderAlone(benchmark::State& state) {
    const std::string& text = hierarchyText();
    for (auto _ : state) {
        mfw::JSONStringReader reader(text);
        mfw::JSONValue v;
        benchmark::DoNotOptimize(reader.readDocument(v, true));
    }
}
BENCHMARK(BM_H1_JsonReaderAlone);

// ---- H2, H3 ---------------------------------------------------------------------------------------
// The root complex as a board builds it: its ports bound, configured, reset.
struct Complex {
    NoEngine context;
    std::vector<Message> messages;
    std::unique_ptr<Part> rc;
    pv::BusMaster cfgCpu{"bench.cfgcpu", nullptr};
    std::unique_ptr<pv::BusSlave> dma{pv::BusSlave::create("bench.dma", nullptr, 0x100000, 8)};
    pv::TransactionGenerator* cfg = nullptr;
    Complex() {
        // The windows the board's add-on hands it.
        const mfw::Params windows{{"cfg_start", "0x40000000"},     {"cfg_end_incl", "0x4FFFFFFF"},
                                  {"mem32_start", "0x50000000"},  {"mem32_end_incl", "0x5FFFFFFF"},
                                  {"mem64_start", "0x4000000000"}, {"mem64_end_incl", "0x7FFFFFFFFF"}};
        rc.reset(new Part(context, "PCIeRootComplex", "pci:pcie_rc", windows, messages));
        cfgCpu.pvbus_m.connectTo(rc->port("pvbus_config_s"));
        dma->setAccess(0, 0xFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        rc->port("pvbus_dma_m").connectTo(dma->pvbus_s);
        cfg = cfgCpu.control.createTransactionGenerator();
        rc->control.configure({});
        rc->control.init();
        rc->control.interconnect();
        rc->control.reset(0);
    }
};

void BM_H2_BuildRootComplex(benchmark::State& state) {
    for (auto _ : state) {
        Complex c;
        benchmark::DoNotOptimize(c.rc.get());
    }
}
BENCHMARK(BM_H2_BuildRootComplex)->Unit(benchmark::kMicrosecond);

// Against BM_DirectSlaveRead's read, the two taking many short turns, each keeping its best:
// timed as separate benchmarks, a slow stretch of the shared machine fell on one side only.
void BM_H3_CachedEcamRead(benchmark::State& state) {
    static Complex c;
    Direct& d = direct();
    uint32_t v = 0, w = 0;
    c.cfg->read32(0x40000000, &v); // the route, then cached
    double ecamNs = 0, directNs = 0;
    for (auto _ : state) {
        const auto best = bench::bestNsTurns(
            20000, 100,
            [&] {
                benchmark::DoNotOptimize(c.cfg->read32(0x40000000, &v));
                benchmark::DoNotOptimize(v);
            },
            [&] { benchmark::DoNotOptimize(d.g->read32(0x18, &w)); });
        ecamNs = best[0];
        directNs = best[1];
    }
    state.counters["id"] = v;
    state.counters["ecam_read_ns"] = ecamNs;
    state.counters["direct_read_ns"] = directNs;
    state.counters["ratio_to_direct"] = ecamNs / directNs;
}
BENCHMARK(BM_H3_CachedEcamRead)->Iterations(1);

BENCHMARK_MAIN();
