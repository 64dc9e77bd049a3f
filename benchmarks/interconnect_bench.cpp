// Interconnect hot paths: accesses over cached routes through the network interconnect and a
// filter unit against a direct slave, the cost of a security8 write that revokes the trace
// window's decisions and the next decision, and an interrupt storm through the MSI rewriter.
#include <benchmark/benchmark.h>

#include <memory>

#include "interconnect/css_xbq250.h"
#include "interconnect_test_util.h"

namespace {

struct NicBench {
    NicBench() : h("K4TLM_Quorvel_CSS_XBQ250", {}, "xbq250") {
        auto* nic = dynamic_cast<Quorvel_Top_NMS::Component__K4TLM_Quorvel_CSS_XBQ250*>(h.component.get());
        nic->port("ap_uart_pvbus_m").connectTo(uart.slave->pvbus_s);
        nic->port("ap_sec_uart_pvbus_m").connectTo(secureUart.slave->pvbus_s);
        nic->port("debug_regions_pvbus_m").connectTo(debug.slave->pvbus_s);
        h.bus("xkp_pvbus_s", "");
        h.start();
    }
    ictest::Harness h;
    ictest::RecordingSlave uart{"css.uart"}, secureUart{"css.secure_uart"}, debug{"css.debug"};
};

NicBench& nic() {
    static NicBench* b = new NicBench;
    return *b;
}

void BM_DirectSlaveRead(benchmark::State& state) {
    static ictest::RecordingSlave direct("bench.direct");
    static pv::BusMaster master("bench.cpu", nullptr);
    static pv::TransactionGenerator* g = [] {
        master.pvbus_m.connectTo(direct.slave->pvbus_s);
        return master.control.createTransactionGenerator();
    }();
    uint32_t v = 0;
    for (auto _ : state) {
        g->read32(0x2A400018, &v);
        direct.accesses.clear();
    }
}
BENCHMARK(BM_DirectSlaveRead);

void BM_InterconnectCachedRead(benchmark::State& state) {
    NicBench& b = nic();
    uint32_t v = 0;
    for (auto _ : state) {
        b.h.generator->read32(0x2A400018, &v);
        b.uart.accesses.clear();
    }
}
BENCHMARK(BM_InterconnectCachedRead);

void BM_InterconnectThroughSecureFilter(benchmark::State& state) {
    NicBench& b = nic();
    b.h.generator->setNonSecure(false);
    uint32_t v = 0;
    for (auto _ : state) {
        b.h.generator->read32(0x2A4B0010, &v);
        b.secureUart.accesses.clear();
    }
}
BENCHMARK(BM_InterconnectThroughSecureFilter);

void BM_Security8RevokeAndDecideAgain(benchmark::State& state) {
    NicBench& b = nic();
    uint32_t v = 0, bit = 0;
    for (auto _ : state) {
        b.h.generator->setNonSecure(false);
        b.h.generator->write32(0x2A100028, bit ^= 1);
        b.h.generator->setNonSecure(true);
        b.h.generator->read32(0x23000000, &v);
        b.debug.accesses.clear();
    }
}
BENCHMARK(BM_Security8RevokeAndDecideAgain);

void BM_MsiStorm(benchmark::State& state) {
    static ictest::Harness* h = [] {
        auto* m = new ictest::Harness(
            "MSIRewriter", {{"ITS0-base", "0x300A0000"}, {"GITS_TRANSLATE64R_OFFSET", "0x10040"}, {"label", "1"}},
            "css:msi_rewriter_pcie");
        m->start();
        m->bus();
        pv::TransactionAttributes a;
        a.extraWord = 0x42;
        m->generator->setTransactionAttributes(a);
        return m;
    }();
    for (auto _ : state) {
        for (uint32_t i = 0; i < 100000; ++i) h->generator->write32(0x300B0040, i);
        h->sink.accesses.clear();
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_MsiStorm)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
