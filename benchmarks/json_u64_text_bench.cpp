// The debug server's JSON text reader. Ratios reported as counters, each against a baseline
// measured in the same run:
//   ratio_to_nlohmann    jsonTextToU64Json of a 2 KiB memory_write request / nlohmann::json
//                        parsing the same text (goal <= 1)
//   ratio_20_to_10       20 nested "params" objects / 10 (goal <= 2.5: each value read once)
#include "dbgsrv/json_u64.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double nsPerCall(F&& f, size_t n) {
    const auto t0 = Clock::now();
    for (size_t i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

std::string memoryWrite() {
    std::string data;
    for (int i = 0; data.size() < 1900; ++i) data += (i ? "," : "") + std::to_string(0x1000 + i * 7);
    return "{\"jsonrpc\":\"2.0\",\"id\":8589934595,\"method\":\"memory_write\",\"params\":{\"instId\":4,\"spaceId\":0,"
           "\"address\":4096,\"byteWidth\":1,\"count\":256,\"data\":[" + data + "]}}";
}

// A request whose params hold "params" objects, `depth` levels down.
std::string nested(int depth) {
    std::string open = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"f\",\"params\":", close = "}";
    for (int i = 0; i < depth; ++i) {
        open += "{\"instId\":0,\"params\":";
        close += "}";
    }
    return open + "{\"instId\":0}" + close;
}

void BM_TextToWords(benchmark::State& state) {
    const std::string text = memoryWrite();
    const size_t n = 20000;
    oniv::OnivU64Buffer out;
    double mine = 0, base = 0;
    for (auto _ : state) {
        mine = nsPerCall([&] {
            out.clear();
            oniv::jsonTextToU64Json(text, out);
            benchmark::DoNotOptimize(out.data());
        }, n);
        base = nsPerCall([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); }, n);
    }
    state.counters["text_bytes"] = double(text.size());
    state.counters["ns_per_text"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_nlohmann"] = mine / base;
}
BENCHMARK(BM_TextToWords)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NestedParams(benchmark::State& state) {
    const std::string ten = nested(10), twenty = nested(20);
    const size_t n = 50000;
    oniv::OnivU64Buffer out;
    auto read = [&](const std::string& t) {
        return nsPerCall([&] {
            out.clear();
            oniv::jsonTextToU64Json(t, out);
            benchmark::DoNotOptimize(out.data());
        }, n);
    };
    double r10 = 0, r20 = 0;
    for (auto _ : state) {
        r10 = read(ten);
        r20 = read(twenty);
    }
    state.counters["ns_10"] = r10;
    state.counters["ns_20"] = r20;
    state.counters["ratio_20_to_10"] = r20 / r10;
}
BENCHMARK(BM_NestedParams)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
