// The board's paths side by side in one run:
//   ratio_to_direct  (DecodedRead/uart0) a 4-byte read of uart0's data register through board
//                    pvbus_s and busdecoder, against a master bound straight to uart0's own bus
//                    port; (DecodedRead/dram) an 8-byte read in the upper dram window through the
//                    decoder, against a master bound straight to dram (cached routes; goal <= 1.2).
//   ratio_to_ram     (Construction) building and tearing down one board, against one RAM device;
//                    rss_growth_mib is what one built board adds to resident memory (far below
//                    its 8.4 GiB of memories: they are sparse).
//   ratio_to_direct  (PciCatchAllRead) a 4-byte read through the PCIe add-on's catch-all window
//                    (pvbus_address_map_s, its decoder, pvbus_address_map_m) to a RAM, against a
//                    master bound straight to that RAM (goal <= 1.2).
//   ratio_to_direct  (SocMainBusRead) a 4-byte read through the SoC's pvbus_s, its bus logger (idle),
//                    busdecoder's catch-all window and pvbus_m to a RAM, against a master bound
//                    straight to that RAM (goal <= 1.5).
//   ratio_to_connector (SocIdentify) the SoC's "identify" through its published port, against a
//                    bus read through a PVBus connector to a device answering OK (goal <= 1.5).
//   ratio_to_alone   (CoreInTheBoard) a compute loop (add, compare, branch, a load and a store to
//                    the board's DDR3) on the first cluster's core inside the whole platform tree,
//                    in instructions per wall second, against the same loop on a stand-in cluster
//                    with one RAM and nothing else (goal >= 0.8).
//   ratio_to_describe (TreeConstruction) building and tearing down the whole tree (the top
//                    component), against describing it as the parameter listing does (a fresh
//                    top factory asked for its records; goal <= 10).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "gen/factory_registry.h"
#include "gen/bus_protocols.h"
#include "k4tlm_quorvel_board.h"
#include "k4tlm_quorvel_css.h"
#include "k4tlm_quorvel_soc.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "quorvel_top.h"
#include "quorvel_top_factory.h"
#include "vrtapi/huve.h"
#include "scratch.h"
#include "board_simulation.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using Board = Quorvel_Top_NMS::Component__K4TLM_Quorvel_Board;
using Clock = std::chrono::steady_clock;

template <class F> double nsPerCall(F&& f, std::size_t n = 1000000) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) f(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

using bench::simulation;

mfw::ComponentBase* build(const char* type, const char* name) {
    mfw::SimulationContext* context = simulation().context();
    mfw::ComponentFactory* f = gen::newComponentFactory(type);
    mfw::Params p;
    for (const char* t : {"terminal_uart0_board", "terminal_uart1_board"}) {
        p[std::string(t) + ".start_telnet"] = "false";
        p[std::string(t) + ".start_port"] = "0";
        p[std::string(t) + ".quiet"] = "true";
    }
    mfw::ComponentBase* c = f->instantiate(name, context, p);
    f->release();
    return c;
}

// One board for the whole run, configured and initialised (the RAMs take their access map at
// init). Kept for the process, like the simulation: torn down at exit, after the registries its
// components leave have gone, it would crash it.
Board& board() {
    static Board* b = nullptr;
    if (!b) {
        b = dynamic_cast<Board*>(build("K4TLM_Quorvel_Board", "board"));
        auto* control = new mfw::MFWControlProtocol;
        control->connectTo(b->findPort("$control"));
        control->configure({});
        control->init();
        control->reset(0);
    }
    return *b;
}

long residentPages() {
    long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident;
}

void BM_DecodedRead(benchmark::State& state) {
    Board& b = board();
    const bool dram = state.range(0) == 1;
    pv::BusMaster viaBoard("bench:viaboard", simulation().context()), direct("bench:direct", simulation().context());
    viaBoard.pvbus_m.connectTo(b.findPort("pvbus_s"));
    direct.pvbus_m.connectTo(b.child(dram ? "dram" : "uart0")->findPort("pvbus"));
    std::unique_ptr<pv::TransactionGenerator> a(viaBoard.control.createTransactionGenerator());
    std::unique_ptr<pv::TransactionGenerator> d(direct.control.createTransactionGenerator());
    // uart0's flag register; the upper dram window from 0x80_8000_0000 (dram offset 2 GiB).
    const uint64_t boardAddress = dram ? 0x8080000000ull : 0x1C090018ull;
    const uint64_t deviceAddress = dram ? 0x80000000ull : 0x18ull;
    uint64_t v = 0;
    uint32_t w = 0;
    auto viaDecoder = [&](std::size_t) { dram ? a->read64(boardAddress, &v) : a->read32(boardAddress, &w); };
    auto straight = [&](std::size_t) { dram ? d->read64(deviceAddress, &v) : d->read32(deviceAddress, &w); };
    const bool ok = dram ? a->write64(boardAddress, 7) && a->read64(boardAddress, &v) && d->read64(deviceAddress, &v)
                         : a->read32(boardAddress, &w) && d->read32(deviceAddress, &w);
    for (auto _ : state) viaDecoder(0);
    double mine = 1e9, base = 1e9;
    for (int k = 0; k < 3; ++k) {
        mine = std::min(mine, nsPerCall(viaDecoder));
        base = std::min(base, nsPerCall(straight));
    }
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(w);
    state.SetLabel(dram ? "dram" : "uart0");
    state.counters["reads_ok"] = ok;
    state.counters["ns_per_read"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_direct"] = mine / base;
}
BENCHMARK(BM_DecodedRead)->Arg(0)->Arg(1)->Iterations(200000);

// A 4-byte read entering a composition's `in` port and leaving its `out` port to a RAM, against a
// master bound straight to that RAM.
void readThroughWindow(benchmark::State& state, const char* type, const char* name, const char* in, const char* out) {
    std::unique_ptr<mfw::ComponentBase> composition(build(type, name));
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("bench.ram", nullptr, uint64_t(1) << 32, 4));
    ram->setAccess(0, (uint64_t(1) << 32) - 1, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    composition->findPort(out).connectTo(ram->pvbus_s);
    pv::BusMaster via("bench:via", simulation().context()), direct("bench:directram", simulation().context());
    via.pvbus_m.connectTo(composition->findPort(in));
    direct.pvbus_m.connectTo(ram->pvbus_s);
    std::unique_ptr<pv::TransactionGenerator> a(via.control.createTransactionGenerator());
    std::unique_ptr<pv::TransactionGenerator> d(direct.control.createTransactionGenerator());
    uint32_t w = 0;
    auto viaDecoder = [&](std::size_t) { a->read32(0x80001000, &w); };
    auto straight = [&](std::size_t) { d->read32(0x80001000, &w); };
    const bool ok = a->write32(0x80001000, 5) && d->read32(0x80001000, &w) && w == 5;
    for (auto _ : state) viaDecoder(0);
    double mine = 1e9, base = 1e9;
    for (int k = 0; k < 3; ++k) {
        mine = std::min(mine, nsPerCall(viaDecoder));
        base = std::min(base, nsPerCall(straight));
    }
    benchmark::DoNotOptimize(w);
    state.counters["reads_ok"] = ok;
    state.counters["ns_per_read"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_direct"] = mine / base;
}

void BM_PciCatchAllRead(benchmark::State& state) {
    readThroughWindow(state, "BasePlatformPCISBSA", "pci", "pvbus_address_map_s", "pvbus_address_map_m");
}
BENCHMARK(BM_PciCatchAllRead)->Iterations(200000);

void BM_SocMainBusRead(benchmark::State& state) { readThroughWindow(state, "K4TLM_Quorvel_SoC", "soc", "pvbus_s", "pvbus_m"); }
BENCHMARK(BM_SocMainBusRead)->Iterations(200000);

void BM_Construction(benchmark::State& state) {
    simulation();
    double boardSeconds = 0, ramSeconds = 0;
    long growth = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        const long before = residentPages();
        auto t0 = Clock::now();
        mfw::ComponentBase* b = build("K4TLM_Quorvel_Board", "bench_board");
        const long built = residentPages();
        delete b;
        boardSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        growth = std::max(growth, built - before);
        t0 = Clock::now();
        delete build("RAMDevice", "bench_ram");
        ramSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        ++n;
    }
    state.counters["ms_per_board"] = 1e3 * boardSeconds / double(n);
    state.counters["ms_per_ram"] = 1e3 * ramSeconds / double(n);
    state.counters["ratio_to_ram"] = boardSeconds / ramSeconds;
    state.counters["rss_growth_mib"] = double(growth) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Construction)->Iterations(10)->Unit(benchmark::kMillisecond);

struct OkDevice {
    pv::Tx_Result read(pv::ReadTransaction) { return pv::Tx_Result::OK; }
};
struct Read : pv::ReadTransaction {
    Read() : pv::ReadTransaction(0, nullptr, nullptr) {}
};

void BM_SocIdentify(benchmark::State& state) {
    std::unique_ptr<mfw::ComponentBase> soc(build("K4TLM_Quorvel_SoC", "soc"));
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 smmu;
    smmu.connectTo(soc->findPort("identify"));
    Quorvel_Top_NMS::PVBus_93 master, slave;
    OkDevice device;
    slave.read.bindImplementation(&device, &OkDevice::read);
    master.connectTo(slave);
    pv::TransactionAttributes a;
    a.extraWord = 0xC000000500000012ull;
    bool nonSecure = false;
    unsigned streamId = 0, substreamId = 0;
    Read t;
    auto identify = [&](std::size_t i) {
        a.extraWord ^= i & 1;
        smmu.identify(0, &a, &nonSecure, &streamId, &substreamId);
    };
    for (auto _ : state) identify(0);
    double mine = 1e9, base = 1e9;
    for (int k = 0; k < 3; ++k) {
        mine = std::min(mine, nsPerCall(identify));
        base = std::min(base, nsPerCall([&](std::size_t) { benchmark::DoNotOptimize(master.read(t)); }));
    }
    benchmark::DoNotOptimize(streamId);
    state.counters["ns_per_identify"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_connector"] = mine / base;
}
BENCHMARK(BM_SocIdentify)->Iterations(1000000);

} // namespace

namespace {

// ---- the whole tree ----------------------------------------------------------------------------

using bench::quietTree;

mfw::ComponentBase* buildTree(const char* name, mfw::Params params = quietTree()) {
    mfw::ComponentFactory* f = new_Quorvel_Top_ComponentFactoryClass();
    mfw::ComponentBase* c = f->instantiate(name, simulation().context(), params);
    f->release();
    return c;
}

// The first cluster of a built tree.
mfw::ComponentBase* firstCluster(mfw::ComponentBase* top) {
    auto* t = dynamic_cast<Quorvel_Top_NMS::Component__Quorvel_Top*>(top);
    auto* css = t ? dynamic_cast<Quorvel_Top_NMS::Component__K4TLM_Quorvel_CSS*>(t->child("css")) : nullptr;
    return css ? css->child("cluster0") : nullptr;
}

// The loop: 6 instructions a round, one load and one store to `data`; it halts after `rounds`.
std::string computeLoop(uint64_t data, uint64_t rounds) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "  LA r1, 0x%llx\n  LI r2, 0\n  LA r4, %llu\n"
                  "loop:\n  ADDI r2, r2, 1\n  LDD r3, [r1]\n  ADD r3, r3, r2\n  STD r3, [r1]\n"
                  "  CMP r2, r4\n  BLT loop\n  HALT\n",
                  static_cast<unsigned long long>(data), static_cast<unsigned long long>(rounds));
    return text;
}

// The debug interface of a cluster's first core. The cluster's debug map holds its bus master's
// too, which loads no program and counts no instructions.
vrtapi::HUVE* firstCore(mfw::ComponentBase* cluster) {
    auto* c = dynamic_cast<mfw::Component*>(cluster);
    mfw::Component::HUVEMap map;
    if (c)
        c->populateHUVEMap(map, "");
    for (const auto& e : map) {
        const std::string& name = e.first;
        uint32_t rev = 0;
        if (e.second && (name == "cpu0" || (name.size() > 5 && name.compare(name.size() - 5, 5, ".cpu0") == 0)))
            return static_cast<vrtapi::HUVE*>(e.second->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));
    }
    return nullptr;
}

uint64_t instructionCount(vrtapi::HUVE* core) {
    uint64_t n = 0;
    return core->HUVEGetInstructionCount(&n) == vrtapi::HUVE_STATUS_OK ? n : 0;
}

// Wall seconds per executed instruction of a run of the loop from its entry on `core`.
double secondsPerInstruction(vrtapi::HUVE* core, const std::string& elf, uint64_t rounds) {
    if (core->HUVEExecLoadApplication(elf.c_str(), true, false, nullptr) != vrtapi::HUVE_STATUS_OK)
        return 0.0;
    const uint64_t before = instructionCount(core);
    const auto t0 = Clock::now();
    // 100 MHz, one instruction a cycle: the loop's time with room to halt.
    simulation().run(double(rounds * 6 + 16) / 100e6 + 0.0002);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const uint64_t ran = instructionCount(core) - before;
    return ran ? seconds / double(ran) : 0.0;
}

void BM_CoreInTheBoard(benchmark::State& state) {
    simulation();
    // Built once and kept for the process, as the board is.
    static mfw::ComponentBase* top = nullptr;
    static mfw::ComponentBase* alone = nullptr;
    const uint64_t rounds = 50000;
    if (!top) {
        // The system control processor's boot image of the default run powers the cores on.
        mfw::Params booted = quietTree();
        booted["css.scp.ROMloader.fname"] = vp_outside::standinDirectory() + "/scp_boot.bin.gz";
        top = buildTree("bench_top", booted);
        auto* control = new mfw::MFWControlProtocol;
        control->connectTo(top->findPort("$control"));
        control->configure({});
        control->init();
        control->interconnect();
        control->reset(0);
        simulation().run(0.0001);
        alone = vp_outside::createStandin("QEVTobrunx2CT", "bench_alone", simulation().context());
        auto* ram = pv::BusSlave::create("bench_alone_ram", simulation().context(), 0x200000, 3);
        ram->setAccess(0, 0x200000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        alone->findPort("pvbus_m0").connectTo(ram->pvbus_s);
    }
    const std::string stem = bench::scratchDir() + "/board_bench_" + std::to_string(getpid());
    const std::string boardElf = vp_outside::assembleToElf(computeLoop(0x08100000, rounds), stem + "_loop.elf", 0x08000000);
    const std::string aloneElf = vp_outside::assembleToElf(computeLoop(0x100000, rounds), stem + "_alone.elf", 0x1000);
    mfw::ComponentBase* cluster = firstCluster(top);
    vrtapi::HUVE* inTheBoard = cluster ? firstCore(cluster) : nullptr;
    vrtapi::HUVE* byItselfCore = firstCore(alone);
    if (!inTheBoard || !byItselfCore)
        state.SkipWithError("a cluster without a first core");
    double inBoard = 0, byItself = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        if (!inTheBoard || !byItselfCore)
            break;
        const double board = secondsPerInstruction(inTheBoard, boardElf, rounds);
        const double own = secondsPerInstruction(byItselfCore, aloneElf, rounds);
        if (board == 0 || own == 0) {
            state.SkipWithError("the loop did not load or did not run");
            break;
        }
        inBoard += board;
        byItself += own;
        ++n;
    }
    for (const std::string& f : {boardElf, aloneElf, boardElf + ".s", aloneElf + ".s"}) // and the assembler's input
        std::remove(f.c_str());
    state.counters["board_mips"] = inBoard > 0 ? 1e-6 * double(n) / inBoard : 0;
    state.counters["alone_mips"] = byItself > 0 ? 1e-6 * double(n) / byItself : 0;
    state.counters["ratio_to_alone"] = inBoard > 0 ? byItself / inBoard : 0;
}
BENCHMARK(BM_CoreInTheBoard)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_TreeConstruction(benchmark::State& state) {
    simulation();
    double buildSeconds = 0, teardownSeconds = 0, describeSeconds = 0;
    std::size_t n = 0, records = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        mfw::ComponentBase* tree = buildTree("bench_tree");
        const auto built = Clock::now();
        delete tree;
        buildSeconds += std::chrono::duration<double>(built - t0).count();
        teardownSeconds += std::chrono::duration<double>(Clock::now() - built).count();
        t0 = Clock::now();
        mfw::ComponentFactory* f = new_Quorvel_Top_ComponentFactoryClass();
        records = f->getSubcomponentCount();
        f->release();
        describeSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        ++n;
    }
    state.counters["records"] = double(records);
    state.counters["ms_build"] = 1e3 * buildSeconds / double(n);
    state.counters["ms_teardown"] = 1e3 * teardownSeconds / double(n);
    state.counters["ms_per_describe"] = 1e3 * describeSeconds / double(n);
    state.counters["ratio_to_describe"] = (buildSeconds + teardownSeconds) / describeSeconds;
}
BENCHMARK(BM_TreeConstruction)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
