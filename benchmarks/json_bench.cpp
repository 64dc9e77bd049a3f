// JSON reader and writer throughput on a checkpoint-like document of 10^6 objects (about
// 100 MB), against nlohmann::json on the same text; and the cost of a write-query test
// against a relaxed atomic load.
#include <benchmark/benchmark.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "mfw/json.h"
#include "mfw/json_reader.h"
#include "mfw/json_writer.h"
#include "mfw/write_snooper.h"

namespace {

constexpr int kObjects = 1000000;

const std::string& documentText() {
    static const std::string text = [] {
        mfw::JSONValue root = mfw::JSONValue::makeObject();
        root["component"] = "top.board";
        mfw::JSONValue list = mfw::JSONValue::makeArray(0);
        list.reserve(kObjects);
        for (int i = 0; i < kObjects; ++i) {
            mfw::JSONValue o = mfw::JSONValue::makeObject();
            o["component"] = "top.cluster.cpu" + std::to_string(i);
            o["pc"] = static_cast<unsigned long long>(0x80000000ull + 4ull * i);
            o["sp"] = -static_cast<long long>(i);
            o["ratio"] = i * 0.37 + 0.001;
            o["flags"] = mfw::JSONValue::makeArray(0);
            o["flags"].pushBack(i % 2 == 0).pushBack(false);
            o["name"] = "reg\tfile";
            list.pushBack(std::move(o));
        }
        root["entries"] = std::move(list);
        return mfw::JSONStreamWriter(false, false).toString(root);
    }();
    return text;
}

void BM_ReadOurs(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        mfw::JSONValue v;
        mfw::JSONStringReader reader(text);
        if (!reader.readDocument(v, false))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReadNlohmann(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        nlohmann::json v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WriteOurs(benchmark::State& state) {
    const std::string& text = documentText();
    mfw::JSONValue v;
    mfw::JSONStringReader(text).readDocument(v, false);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = mfw::JSONStreamWriter(false, false).toString(v);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_WriteCheckpointLayout(benchmark::State& state) {
    const std::string& text = documentText();
    mfw::JSONValue v;
    mfw::JSONStringReader(text).readDocument(v, false);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = mfw::JSONCheckpointWriter(false, true).toString(v);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_WriteNlohmann(benchmark::State& state) {
    nlohmann::json v = nlohmann::json::parse(documentText());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = v.dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_RelaxedLoad(benchmark::State& state) {
    static std::atomic<uint64_t> word{5};
    for (auto _ : state)
        benchmark::DoNotOptimize(word.load(std::memory_order_relaxed) != 7);
}

void BM_WriteQueryHasChanged(benchmark::State& state) {
    // Inactive snooper: the query reads a constant slot, as a live one reads its table slot.
    mfw::WriteSnooper_MT_AS::WriteQuery q = mfw::WriteSnooper_MT_AS::WriteQuery::neverChanging(0x1000);
    benchmark::DoNotOptimize(q);
    for (auto _ : state)
        benchmark::DoNotOptimize(q.hasChanged());
}

} // namespace

BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadNlohmann)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteCheckpointLayout)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteNlohmann)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RelaxedLoad);
BENCHMARK(BM_WriteQueryHasChanged);

BENCHMARK_MAIN();
