// The system control processor against baselines measured in the same run:
//   ratio_to_placeholder  construct, configure, terminate and destroy "scp", against the
//                         placeholder of its type building the same 58 children through the
//                         same filters (goal <= 1.5);
//   ratio_to_children     reset through scp's "$control", against the 58 children's control
//                         ports called in a loop (goal <= 1.2);
//   ratio_to_one_decoder  an 8-byte cached read of DTCRAM from the core's side (squasher,
//                         decoder, mapper), against the same RAM type behind one decoder
//                         (goal <= 1.2); dmi_to_memcpy: 4 KiB copied through the direct-access
//                         pointer of that window against memcpy from a buffer at the same page
//                         offset (goal within 5%);
//   ratio_to_direct       scp_mhu1.CPU_INTR_H through two OR gates to intisr[82], against a
//                         setValue straight on that core input (goal <= 3);
//   first_page_ns         a read in the first 4 KiB of a shared-RAM window (decided per access),
//                         reported against the cached DTCRAM read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <cstring>

#include "best_time.h"
#include "gen/builtin_protocols.h"
#include "gen/signal_protocols.h"
#include "pv/bus_master.h"
#include "pv/transaction.h"
#include "pv/transaction_attributes.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "k4tlm_quorvel_scp.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "quorvel_top_factory.h"
#include "board_simulation.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using Scp = Quorvel_Top_NMS::Component__K4TLM_Quorvel_SCP;
using Clock = std::chrono::steady_clock;

using bench::simulation;

mfw::Params quietTerminal() {
    return {{"terminal_uart_aon.start_telnet", "false"}, {"terminal_uart_aon.quiet", "true"}};
}

// One life cycle of a component made by `make`, timed.
template <class Make> double lifeCycleSeconds(Make make) {
    const auto t0 = Clock::now();
    mfw::ComponentBase* c = make();
    {
        mfw::MFWControlProtocol control;
        control.connectTo(c->findPort("$control"));
        control.configure({});
        control.terminate();
        control.disconnectAll();
    }
    delete c;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_ScpLifeCycle(benchmark::State& state) {
    mfw::SimulationContext* context = simulation().context();
    auto model = [context] {
        mfw::ComponentFactory* f = gen::newComponentFactory("K4TLM_Quorvel_SCP");
        mfw::ComponentBase* c = f->instantiate("scp", context, quietTerminal());
        f->release();
        return c;
    };
    auto placeholder = [context] {
        return gen::instantiatePlaceholder("K4TLM_Quorvel_SCP", "scp", context, quietTerminal());
    };
    double mine = 1e9, base = 1e9;
    for (auto _ : state) {
        mine = std::min(mine, lifeCycleSeconds(model));
        base = std::min(base, lifeCycleSeconds(placeholder));
    }
    state.counters["ms_per_cycle"] = 1e3 * mine;
    state.counters["placeholder_ms"] = 1e3 * base;
    state.counters["ratio_to_placeholder"] = mine / base;
}
BENCHMARK(BM_ScpLifeCycle)->Iterations(8)->Unit(benchmark::kMillisecond);

template <class F> double nsPerCall(F&& f, std::size_t n) {
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

void BM_ScpReset(benchmark::State& state) {
    mfw::ComponentFactory* f = gen::newComponentFactory("K4TLM_Quorvel_SCP");
    std::unique_ptr<Scp> scp(dynamic_cast<Scp*>(f->instantiate("scp", simulation().context(), quietTerminal())));
    f->release();
    mfw::MFWControlProtocol control;
    control.connectTo(scp->findPort("$control"));
    control.init();
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Builtin__ControlProtocol_93>> children;
    for (mfw::ComponentBase* c : scp->childComponents()) {
        children.emplace_back(new Quorvel_Top_NMS::Builtin__ControlProtocol_93);
        children.back()->connectTo(c->findPort("$control"));
    }
    auto direct = [&] {
        for (auto& p : children)
            if (!p->reset.isUnbound()) p->reset(0);
    };
    for (auto _ : state) control.reset(0);
    double mine = 1e9, base = 1e9;
    for (int k = 0; k < 5; ++k) {
        mine = std::min(mine, nsPerCall([&] { control.reset(0); }, 2000));
        base = std::min(base, nsPerCall(direct, 2000));
    }
    state.counters["ns_per_reset"] = mine;
    state.counters["children_ns"] = base;
    state.counters["ratio_to_children"] = mine / base;
    for (auto& p : children) p->disconnectAll();
    control.disconnectAll();
}
BENCHMARK(BM_ScpReset)->Iterations(2000);

// A running scp (configured, initialised, reset), kept for the whole run and the process, like
// the simulation: torn down at exit, after the registries its components leave have gone, it
// would crash it.
Scp& running() {
    static Scp* scp = nullptr;
    if (!scp) {
        mfw::SimulationContext* context = simulation().context(); // registers the factories first
        mfw::ComponentFactory* f = gen::newComponentFactory("K4TLM_Quorvel_SCP");
        scp = dynamic_cast<Scp*>(f->instantiate("scp", context, quietTerminal()));
        f->release();
        auto* control = new mfw::MFWControlProtocol;
        control->connectTo(scp->findPort("$control"));
        control->configure({});
        control->init();
        control->reset(0);
    }
    return *scp;
}

// A component through its factory, configured, initialised and reset.
mfw::ComponentBase* brought(const char* type, const char* name, const mfw::Params& p) {
    mfw::ComponentFactory* f = gen::newComponentFactory(type);
    mfw::ComponentBase* c = f->instantiate(name, simulation().context(), p);
    f->release();
    mfw::MFWControlProtocol control;
    control.connectTo(c->findPort("$control"));
    if (!control.configure.isUnbound()) control.configure({});
    if (!control.init.isUnbound()) control.init();
    if (!control.reset.isUnbound()) control.reset(0);
    control.disconnectAll();
    return c;
}

void BM_DtcramCachedRead(benchmark::State& state) {
    Scp& scp = running();
    pv::BusMaster core("bench:core", simulation().context());
    core.pvbus_m.connectTo(scp.child("exclusive_squasher")->findPort("pvbus_s"));
    // The baseline: a RAM of the same type and size behind one decoder.
    std::unique_ptr<mfw::ComponentBase> ram(brought("RAMDevice", "bench:ram", {{"size", "262144"}}));
    std::unique_ptr<mfw::ComponentBase> decoder(brought("pv::BusDecoder", "bench:decoder", {}));
    Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93 tmp;
    tmp.connectTo(decoder->findPort("pvbus_m_range"));
    mfw::Port* window = tmp.mapRange(0x20000000, 0x2003ffff, 0, 0x3ffff);
    tmp.disconnectFrom(decoder->findPort("pvbus_m_range"));
    window->connectTo(ram->findPort("pvbus"));
    pv::BusMaster plain("bench:plain", simulation().context());
    plain.pvbus_m.connectTo(decoder->findPort("pvbus_s"));
    std::unique_ptr<pv::TransactionGenerator> a(core.control.createTransactionGenerator());
    std::unique_ptr<pv::TransactionGenerator> b(plain.control.createTransactionGenerator());
    const uint64_t base = 0x20000000;
    uint64_t v = 0;
    const bool ok = a->write64(base, 1) && b->write64(base, 1) && a->read64(base, &v) && b->read64(base, &v);
    std::size_t n = 0;
    for (auto _ : state) a->read64(base + ((n++ & 63) << 3), &v);
    double mine = 1e9, baseNs = 1e9, firstPage = 1e9;
    std::unique_ptr<pv::TransactionGenerator> shared(core.control.createTransactionGenerator());
    for (int k = 0; k < 5; ++k) {
        mine = std::min(mine, nsPerCall([&] { a->read64(base + ((n++ & 63) << 3), &v); }, 200000));
        baseNs = std::min(baseNs, nsPerCall([&] { b->read64(base + ((n++ & 63) << 3), &v); }, 200000));
        firstPage = std::min(firstPage, nsPerCall([&] { shared->read64(0x45200000 + ((n++ & 63) << 3), &v); }, 200000));
    }
    // Direct access through the same window.
    pv::DirectAccessRegion region;
    pv::TransactionAttributes attributes;
    const bool dmi = a->requestDirectAccess(true, &attributes, nullptr, base, &region) && region.pointer;
    // The baseline's source sits at the same offset in a page as the direct pointer: a copy
    // whose source and destination are 4 KiB apart in the low address bits pays for false
    // store-to-load aliasing, which is not what either side measures.
    std::vector<uint8_t> out(4096), backing(3 * 4096, 1);
    const uintptr_t page = (reinterpret_cast<uintptr_t>(backing.data()) + 4095) & ~uintptr_t(4095);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(
        page + (dmi ? reinterpret_cast<uintptr_t>(region.pointer) & 4095 : 0));
    double viaDmi = 1e9, viaMemcpy = 1e9;
    for (int k = 0; dmi && k < 5; ++k) {
        viaDmi = std::min(viaDmi, nsPerCall([&] {
                              std::memcpy(out.data(), region.pointer, 4096);
                              benchmark::ClobberMemory();
                          }, 20000));
        viaMemcpy = std::min(viaMemcpy, nsPerCall([&] {
                                 std::memcpy(out.data(), source, 4096);
                                 benchmark::ClobberMemory();
                             }, 20000));
    }
    benchmark::DoNotOptimize(v);
    state.counters["reads_ok"] = ok;
    state.counters["ns_per_read"] = mine;
    state.counters["one_decoder_ns"] = baseNs;
    state.counters["ratio_to_one_decoder"] = mine / baseNs;
    state.counters["first_page_ns"] = firstPage;
    state.counters["first_page_to_cached"] = firstPage / mine;
    state.counters["dmi_granted"] = dmi;
    state.counters["dmi_to_memcpy"] = dmi ? viaDmi / viaMemcpy : 0;
}
BENCHMARK(BM_DtcramCachedRead)->Iterations(200000);

void BM_MhuInterruptToCore(benchmark::State& state) {
    Scp& scp = running();
    Quorvel_Top_NMS::Signal_93 mhu, direct;
    mhu.connectTo(scp.child("scp_mhu1")->findPort("CPU_INTR_H"));
    direct.connectTo(scp.child("qevtrevikm7ct")->findPort("intisr[82]"));
    std::size_t n = 0;
    for (auto _ : state) mhu.setValue(mfw::Signal::State(n++ & 1));
    // Many short turns: the core's speed changes from stretch to stretch, and each side's best
    // must come from the same conditions as the other's.
    const auto best = bench::bestNsTurns(
        20000, 50, [&] { mhu.setValue(mfw::Signal::State(n++ & 1)); },
        [&] { direct.setValue(mfw::Signal::State(n++ & 1)); });
    const double mine = best[0], base = best[1];
    mhu.setValue(mfw::Signal::Clear);
    state.counters["ns_per_change"] = mine;
    state.counters["direct_ns"] = base;
    state.counters["ratio_to_direct"] = mine / base;
}
BENCHMARK(BM_MhuInterruptToCore)->Iterations(200000);

} // namespace

BENCHMARK_MAIN();
