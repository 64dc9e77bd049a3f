// Mesh register banks: R1 a look-up by word offset in a node's bank against a plain array
// index (target <= 5x); R2 building every register table of a 128-node mesh against
// default-constructing the same records (target <= 10x). BM_Ratios measures each pair side by
// side in one run and reports the ratios as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "hln310/component_base.h"
#include "hln310/register_table.h"
#include "mesh_registers.h"

#include "best_time.h"

using namespace HLN310Interconnect;

namespace {

// Searches the tables one by one and compares kind by content, accepting revision 3 only. A kind
// with no such table aborts the run, so a new entry in kMesh must have one.
const RegisterTable& table(const char* kind) {
    std::size_t n = 0;
    const RegisterTable* const* t = registerTables(n);
    for (std::size_t i = 0; i < n; ++i)
        if (t[i]->revision == 3 && std::strcmp(t[i]->kind, kind) == 0)
            return *t[i];
    std::abort();
}

// The node kinds of a 128-node mesh and how many of each.
const std::vector<std::pair<const char*, int>> kMesh = {
    {"CFGM", 1}, {"DN", 1}, {"DT", 1}, {"MXP", 32}, {"HNF", 32}, {"RNSAM", 32},
    {"RNI", 16}, {"HNI", 8}, {"RND", 4}, {"SBSX", 1}};

// The banks are given pointers into the blocks. When blocks grows, its inner vectors are moved and
// keep their storage, so those pointers stay valid; resizing an inner vector after registration
// could break them.
struct Built {
    std::vector<std::unique_ptr<ComponentBase>> banks;
    std::vector<std::vector<Register>> blocks;
};

void buildMesh(Built& b) {
    // The index runs on across the kinds, so names are unique in the mesh: CFGM0, DN1, DT2, then
    // MXP3 to MXP34 and HNF35.
    int index = 0;
    for (const auto& [kind, count] : kMesh)
        for (int i = 0; i < count; ++i) {
            const RegisterTable& t = table(kind);
            b.banks.push_back(std::make_unique<ComponentBase>(std::string(kind) + std::to_string(index++)));
            // The block gets its full size before its address is handed to addRegisters.
            b.blocks.emplace_back(t.count);
            addRegisters(*b.banks.back(), t, b.blocks.back().data(), b.blocks.back().size(), false);
        }
}

// Makes the same table searches and the same blocks as buildMesh but no banks, so what the ratio
// adds is the naming, the banks and the registration.
void defaultRecords(Built& b) {
    for (const auto& [kind, count] : kMesh)
        for (int i = 0; i < count; ++i)
            b.blocks.emplace_back(table(kind).count);
}

// The HN-F bank's answering words, in a shuffled order.
struct Lookup {
    Lookup() : bank("HNF0"), records(table("HNF").count) {
        addRegisters(bank, table("HNF"), records.data(), records.size(), false);
        // keys and plain are filled together, so keys[i] and plain[i] belong to the same word.
        bank.forEachWord([&](uint32_t key, const ComponentBase::Slot& s) {
            keys.push_back(key);
            plain.push_back(s.reg);
        });
        std::vector<uint32_t> order(keys.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // The fixed seed repeats the order from run to run, and the shuffle keeps either side from
        // gaining by a walk through neighbouring words.
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        // Both lists follow one order: if it starts with 5, the first look-up uses keys[5] on the
        // bank side and plain[5] on the array side.
        for (uint32_t i : order) {
            shuffledKeys.push_back(keys[i]);
            shuffledIndex.push_back(i);
        }
    }
    ComponentBase bank;
    std::vector<Register> records;
    std::vector<uint32_t> keys, shuffledKeys, shuffledIndex;
    std::vector<Register*> plain;
};

// Created once and never deleted; the look-up benchmarks and BM_Ratios share it, so they run over
// the same words.
Lookup& lookup() {
    static Lookup* l = new Lookup;
    return *l;
}

void BM_BankLookup(benchmark::State& state) {
    Lookup& l = lookup();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(l.bank.registerAt(l.shuffledKeys[i]));
        // Wraps with a comparison, which spares the loop the division a remainder would cost.
        i = i + 1 == l.shuffledKeys.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_BankLookup);

void BM_PlainArrayIndex(benchmark::State& state) {
    Lookup& l = lookup();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(l.plain[l.shuffledIndex[i]]);
        i = i + 1 == l.shuffledIndex.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_PlainArrayIndex);

// Built lives inside the loop, so freeing the banks and blocks is timed along with making them, as
// it is in the baseline.
void BM_BuildMeshTables(benchmark::State& state) {
    for (auto _ : state) {
        Built b;
        buildMesh(b);
        benchmark::DoNotOptimize(b.blocks.data());
    }
}
BENCHMARK(BM_BuildMeshTables)->Unit(benchmark::kMicrosecond);

void BM_DefaultConstructRecords(benchmark::State& state) {
    for (auto _ : state) {
        Built b;
        defaultRecords(b);
        benchmark::DoNotOptimize(b.blocks.data());
    }
}
BENCHMARK(BM_DefaultConstructRecords)->Unit(benchmark::kMicrosecond);

using bench::bestNs;

void BM_Ratios(benchmark::State& state) {
    Lookup& l = lookup();
    // Used as a divisor below, so the bank must have at least one answering word.
    const std::size_t n = l.shuffledKeys.size();
    for (auto _ : state) {
        // Both sides pay for the same remainder and one load from a shuffled list, so that shared
        // cost is in each figure and draws the ratio towards 1.
        const double bank = bestNs(2000000, [&](uint64_t i) { benchmark::DoNotOptimize(l.bank.registerAt(l.shuffledKeys[i % n])); });
        const double array = bestNs(2000000, [&](uint64_t i) { benchmark::DoNotOptimize(l.plain[l.shuffledIndex[i % n]]); });
        // Each call starts from an empty Built, so no capacity is carried over from the previous
        // one.
        const double build = bestNs(20, [](uint64_t) {
            Built b;
            buildMesh(b);
            benchmark::DoNotOptimize(b.blocks.data());
        });
        const double records = bestNs(20, [](uint64_t) {
            Built b;
            defaultRecords(b);
            benchmark::DoNotOptimize(b.blocks.data());
        });
        state.counters["R1_lookup_vs_array(<=5)"] = bank / array;
        state.counters["R2_build_vs_default(<=10)"] = build / records;
    }
}
// One iteration suffices, as bestNs repeats each measured call itself.
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
