// Mesh file reading (M1): the board's topology in each form against the framework reader's
// readDocument of the same tree as plain JSON (target <= 1.5x), and a 256-crosspoint file
// against a 16-crosspoint file per record (target within 1.2x). BM_Ratios reports both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

#include "hln310/config.h"
#include "mfw/json_reader.h"
#include "vp_testing/child_process.h"

using namespace HLN310Interconnect;

namespace {

// A side x side mesh with two devices on every crosspoint, in the YAML-like form and as the
// same tree in plain JSON.
struct Texts {
    // yaml and yamlAsJson hold the same tree, so timing one against the other compares the readers
    // alone. json is a flatter layout with its own keys; it is already valid JSON, so the plain
    // reader takes that very text as its baseline.
    std::string yaml, yamlAsJson, json, jsonPlain;
    // Counts devices, not crosspoints: mesh(16) gives 512 and mesh(4) gives 32. The per-record
    // times are divided by it.
    std::size_t records = 0;
};

// One loop writes all the texts, so they place the same kinds at the same crosspoints and cannot
// drift apart.
Texts mesh(int side) {
    static const char* const kinds[] = {"RNF", "HNF", "RNI", "SNF"};
    std::ostringstream y, yj, j;
    y << "{ spec: { size: { x: " << side << ", y: " << side << " } },\n  nodes: [\n";
    yj << "{ \"spec\": { \"size\": { \"x\": " << side << ", \"y\": " << side << " } },\n  \"nodes\": [\n";
    j << "{ \"mesh_row_size\": " << side << ", \"mesh_column_size\": " << side << ",\n  \"mesh_placement\": {\n";
    Texts t;
    for (int i = 0; i < side * side; ++i) {
        // Crosspoints run row by row: with side 3, i = 5 is x = 2, y = 1.
        const int x = i % side, yy = i / side;
        // The two devices are neighbours in the list, wrapping at its end: i = 3 gives SNF and
        // RNF.
        const char* a = kinds[i % 4];
        const char* b = kinds[(i + 1) % 4];
        // The comma goes before every entry but the first, so none trails the last one. Ids 4 * i
        // and 4 * i + 1 never repeat: crosspoint 2 takes 8 and 9, crosspoint 3 takes 12 and 13.
        y << (i ? ",\n" : "") << "    { position: { x: " << x << ", y: " << yy << " }, port: { device: { p0: [ { name: '"
          << a << "', id: " << 4 * i << " } ], p1: [ { name: '" << b << "', id: " << 4 * i + 1 << " } ] } } }";
        yj << (i ? ",\n" : "") << "    { \"position\": { \"x\": " << x << ", \"y\": " << yy
           << " }, \"port\": { \"device\": { \"p0\": [ { \"name\": \"" << a << "\", \"id\": " << 4 * i
           << " } ], \"p1\": [ { \"name\": \"" << b << "\", \"id\": " << 4 * i + 1 << " } ] } } }";
        // This form carries no ids. With side 3, i = 5 becomes "2.1": "HNF:RNI".
        j << (i ? ",\n" : "") << "    \"" << x << "." << yy << "\": \"" << a << ":" << b << "\"";
        t.records += 2;
    }
    y << "\n  ]\n}\n";
    yj << "\n  ]\n}\n";
    j << "\n  }\n}\n";
    t.yaml = y.str();
    t.yamlAsJson = yj.str();
    t.json = j.str();
    return t;
}

// The configuration and the message stream are the caller's; reading is the reader's work.
bool parse(bool json, const std::string& text) {
    // Both statics are constructed on the first call and reused, so later calls pay nothing for
    // creating them, and state left by one parse is there for the next.
    static hln310_configuration cfg;
    static std::ostringstream err;
    // A new parser is made for each call, so its creation is part of the measured time, as the
    // reader's construction is in plain().
    auto r = hln_base_config::makeConfigParser(json);
    return r->parseText(cfg, "bench", text, err);
}

// The baseline: the value tree is local, so both building and destroying it are timed.
bool plain(const std::string& text) {
    mfw::JSONStringReader r(text);
    mfw::JSONValue v;
    return r.readDocument(v);
}

using Clock = std::chrono::steady_clock;

// Takes the lowest average of five runs, since interruptions by the host can only add time.
// iterations must be above zero because it divides the elapsed time.
template <class F>
double bestNs(int iterations, F&& f) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = Clock::now();
        for (int i = 0; i < iterations; ++i)
            benchmark::DoNotOptimize(f());
        // For example, 2000 calls in 4 ms give 2000 ns per call.
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / iterations);
    }
    return best;
}

// The file is read on the first call and kept; later calls return the same string, so they add no
// file access to the parse.
const std::string& board() {
    static const std::string text =
        vp_testing::TempDir::read(vp_testing::sourceDir() + "/interconnect/mesh/data/hln310_quorvel_tolvay_topology.yml");
    return text;
}

void BM_BoardYamlLike(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(parse(false, board()));
}
BENCHMARK(BM_BoardYamlLike);

void BM_Mesh256JsonForm(benchmark::State& state) {
    // The library may call this function several times while it looks for an iteration count; the
    // static builds the text once.
    static const Texts t = mesh(16);
    for (auto _ : state)
        benchmark::DoNotOptimize(parse(true, t.json));
}
BENCHMARK(BM_Mesh256JsonForm)->Unit(benchmark::kMicrosecond);

void BM_SmallJsonForm(benchmark::State& state) {
    static const Texts t = mesh(3);
    for (auto _ : state)
        benchmark::DoNotOptimize(parse(true, t.json));
}
BENCHMARK(BM_SmallJsonForm);

void BM_SmallJsonPlain(benchmark::State& state) {
    static const Texts t = mesh(3);
    for (auto _ : state)
        benchmark::DoNotOptimize(plain(t.json));
}
BENCHMARK(BM_SmallJsonPlain);

void BM_Ratios(benchmark::State& state) {
    // The board's 3 x 3 mesh with two devices per crosspoint, in each form.
    const Texts small = mesh(3), big = mesh(16), tiny = mesh(4);
    for (auto _ : state) {
        const double yaml = bestNs(2000, [&] { return parse(false, small.yaml); });
        const double yamlBase = bestNs(2000, [&] { return plain(small.yamlAsJson); });
        const double json = bestNs(2000, [&] { return parse(true, small.json); });
        const double jsonBase = bestNs(2000, [&] { return plain(small.json); });
        // 50 passes over 512 records and 800 passes over 32 both make 25,600 records per run, so
        // the two sizes are timed over equal work.
        const double per256 = bestNs(50, [&] { return parse(false, big.yaml); }) / double(big.records);
        const double per16 = bestNs(800, [&] { return parse(false, tiny.yaml); }) / double(tiny.records);
        const double per256j = bestNs(50, [&] { return parse(true, big.json); }) / double(big.records);
        const double per16j = bestNs(800, [&] { return parse(true, tiny.json); }) / double(tiny.records);
        state.counters["M1_yaml_vs_readDocument(<=1.5)"] = yaml / yamlBase;
        state.counters["M1_json_vs_readDocument(<=1.5)"] = json / jsonBase;
        state.counters["M1_yaml_256_vs_16_per_record(<=1.2)"] = per256 / per16;
        state.counters["M1_json_256_vs_16_per_record(<=1.2)"] = per256j / per16j;
    }
}
// One iteration is enough, because bestNs does its own repeating inside the loop body.
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
