// The serial hot paths on the simulation thread: a UART data-register write in untimed mode
// with no trace subscriber (character step, line buffer, hand-over to a telnet terminal's
// ring), and the terminal rings' push and pop. None may allocate; allocations are counted
// through a replaced operator new.
#include <benchmark/benchmark.h>

#include "net/byte_ring.h"
#include "serial/telnet_terminal.h"
#include "uart_harness.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "allocation_count.h"

using bench::gAllocations;

namespace {

const char kLine[] = "The quick brown fox jumps over the lazy dog\r\n";

void BM_UartDataWriteUntimed(benchmark::State& state) {
    uart_test::Harness h({}, false);
    TelnetTerminal terminal("top:terminal_0", nullptr, {{"start_port", "0"}, {"start_telnet", "false"}, {"quiet", "1"}});
    terminal.controlPort().init();
    h.uart->serial_out.connectTo(terminal.findPort("serial"));
    h.write(ku101::UARTCR, 0x0301);
    // Warm up: the ring fills (no client), so every later character also drops the oldest.
    for (int i = 0; i < 20000; ++i) h.write(ku101::UARTDR, static_cast<uint8_t>(kLine[i % (sizeof kLine - 1)]));
    // The terminal's socket thread sets up its listener meanwhile: only this thread's count.
    uint64_t allocs0 = bench::tAllocations, n = 0;
    for (auto _ : state) {
        h.write(ku101::UARTDR, static_cast<uint8_t>(kLine[n % (sizeof kLine - 1)]));
        ++n;
    }
    state.counters["allocs_per_write"] = double(bench::tAllocations - allocs0) / double(n ? n : 1);
    state.SetItemsProcessed(static_cast<int64_t>(n));
    terminal.controlPort().terminate();
}
BENCHMARK(BM_UartDataWriteUntimed);

void BM_RingPushPop(benchmark::State& state) {
    ByteRing ring(16384);
    uint64_t allocs0 = gAllocations, n = 0;
    for (auto _ : state) {
        ring.putByte(static_cast<uint8_t>(n));
        benchmark::DoNotOptimize(ring.getByte());
        ++n;
    }
    state.counters["allocs_per_op"] = double(gAllocations - allocs0) / double(n ? n : 1);
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_RingPushPop);

void BM_TerminalTransmitFullRing(benchmark::State& state) {
    RawTerminal terminal("top:raw");
    for (uint32_t i = 0; i < RawTerminal::kRingSize; ++i) terminal.dataTransmit('x');
    uint64_t allocs0 = gAllocations, n = 0;
    for (auto _ : state) {
        terminal.dataTransmit(static_cast<uint16_t>(n)); // drops the oldest
        benchmark::DoNotOptimize(terminal.signalsGet());
        ++n;
    }
    state.counters["allocs_per_op"] = double(gAllocations - allocs0) / double(n ? n : 1);
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_TerminalTransmitFullRing);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
