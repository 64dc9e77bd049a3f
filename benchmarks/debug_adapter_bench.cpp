// Debug-server adapters on their hot paths: trace records turned into debug-server events (an
// instruction source with eight fields), and memory reads through a component's debug interface.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "mfw/huve_base.h"
#include "mfw/huve_oniv_adapter.h"

namespace {

using InstSource = mfw::EventSource<uint64_t, uint32_t, uint8_t, uint8_t, bool, uint64_t, uint64_t, uint8_t>;

void BM_InstRecordToEvent(benchmark::State& state) {
    mfw::HUVEBase huve;
    InstSource inst("INST", "instructions");
    const char* names[] = {"PC", "OPCODE", "MODE", "ISET", "NS", "INST_COUNT", "LOCAL_TIME", "CORE_NUM"};
    const uint32_t kinds[] = {0, 0, 3, 3, 2, 0, 0, 0};
    const uint32_t sizes[] = {8, 4, 1, 1, 1, 8, 8, 1};
    for (int i = 0; i < 8; ++i) inst.addField(names[i], "", kinds[i], sizes[i]);
    huve.componentTrace().addTraceSource(&inst);
    oniv::r0master::OnivConnection connection;
    oniv::r0master::OnivInstance instance(&connection, "component.top.cpu", 2);
    mfw::HUVEOnivAdapter adapter(&instance, &huve, nullptr, nullptr);
    uint64_t id = 0;
    instance.events().createStream("INST", std::vector<std::string>(names, names + 8), id);
    oniv::r0master::EventStream* stream = instance.events().stream(id);
    uint64_t events = 0;
    stream->setSink([&](const oniv::Event&) { ++events; });
    stream->enable();
    uint64_t pc = 0;
    for (auto _ : state) {
        inst.fire(pc, 0x12345678, 0, 0, true, pc / 8, 0, 0);
        pc += 8;
    }
    benchmark::DoNotOptimize(events);
    state.SetItemsProcessed(static_cast<int64_t>(events));
}
BENCHMARK(BM_InstRecordToEvent);

void BM_MemoryReadThroughAdapter(benchmark::State& state) {
    mfw::HUVEBase huve;
    static std::vector<uint8_t> ram(1 << 20, 0x5A);
    huve.AddMemorySpace("Memory", "", 0, 8, ram.size() - 1, 1);
    static const uint32_t sizes[] = {1, 2, 4, 8, 0};
    mfw::HUVEMemBlock* b = huve.AddMemoryBlock(0, "RAM", "", 0, 0, ram.size(), 1, vrtapi::HUVE_MEM_ReadWrite, sizes, nullptr);
    b->unitRead = [](void*, uint64_t offset, uint64_t start, uint8_t* data, uint32_t bytes, bool) -> mfw::AccessFuncResult {
        std::memcpy(data, ram.data() + start + offset, bytes);
        return 0;
    };
    oniv::r0master::OnivConnection connection;
    oniv::r0master::OnivInstance instance(&connection, "component.top.ram", 2);
    mfw::HUVEOnivAdapter adapter(&instance, &huve, nullptr, nullptr);
    const uint64_t units = static_cast<uint64_t>(state.range(0)) / 8;
    for (auto _ : state) {
        oniv::MemoryResult r;
        instance.memory().read(0, 0, 8, units, r);
        benchmark::DoNotOptimize(r.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemoryReadThroughAdapter)->Arg(4096)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
