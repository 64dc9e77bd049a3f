// Decoding cost of two hot calls (glUniform4fv with 16 vectors, glVertexAttribPointer) into a
// no-op handler, beside a memcpy of the same message; a frame's pixel conversion beside a memcpy
// of the frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "allocation_count.h"
#include "reconciler/gl_decode.h"
#include "reconciler/pixels.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"

namespace {

void noop(const recon::GlCall& c) { benchmark::DoNotOptimize(c.field[0]); }
// glVertexAttribPointer's handler is typed: its row's adaptor passes the fields as arguments.
void typedNoop(const recon::GlCall&, uint32_t index, uint32_t, uint32_t, uint8_t, uint32_t, uint64_t) {
    benchmark::DoNotOptimize(index);
}

std::vector<uint8_t> message(uint32_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m(20 + payload.size());
    uint32_t n = uint32_t(m.size());
    memcpy(&m[0], &n, 4);
    memcpy(&m[4], &type, 4);
    memcpy(m.data() + 20, payload.data(), payload.size());
    return m;
}

std::vector<uint8_t> uniform4fv() {
    std::vector<uint8_t> p(16 + 16 * 16);
    int32_t count = 16;
    memcpy(&p[4], &count, 4);
    uint64_t ptr = 0x1000;
    memcpy(&p[8], &ptr, 8);
    return message(181, p);
}

std::vector<uint8_t> vertexAttribPointer() {
    std::vector<uint8_t> p(25);
    uint32_t size = 4;
    memcpy(&p[4], &size, 4);
    return message(197, p);
}

void setUp() {
    static bool done = false;
    if (done)
        return;
    done = true;
    hostwire_log_level = 0;
    reconciler_test_support_enable_fake_targetside_calls(true);
    recon::setGlHandler("gles20_glUniform4fv", &noop);
    recon::setTypedGlHandler<recon::handlers::k_gles20_glVertexAttribPointer>(&typedNoop);
}

void decode(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    setUp();
    std::vector<uint8_t> m = make();
    uint32_t type;
    memcpy(&type, &m[4], 4);
    reconciler_decoder d = recon::calls::kGlDecoderByType[type];
    d(1, 2, m.data(), uint32_t(m.size()));
    const long before = bench::gAllocations.load();
    for (auto _ : state)
        d(1, 2, m.data(), uint32_t(m.size()));
    state.counters["allocs_per_message"] = double(bench::gAllocations.load() - before) / double(state.iterations());
}

// Inside a batch no leave is sent: the decoding alone.
void decodeBatched(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    setUp();
    recon::Settings s = recon::defaultSettings();
    s.runtime.batchCommands = 1;
    recon::publishSettings(std::make_shared<recon::Settings>(s));
    decode(state, make);
    recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
}

void copy(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    std::vector<uint8_t> m = make(), out(m.size());
    for (auto _ : state) {
        memcpy(out.data(), m.data(), m.size());
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK_CAPTURE(decode, glUniform4fv_16, uniform4fv);
BENCHMARK_CAPTURE(decodeBatched, glUniform4fv_16, uniform4fv);
BENCHMARK_CAPTURE(copy, glUniform4fv_16, uniform4fv);
BENCHMARK_CAPTURE(decode, glVertexAttribPointer, vertexAttribPointer);
BENCHMARK_CAPTURE(decodeBatched, glVertexAttribPointer, vertexAttribPointer);
BENCHMARK_CAPTURE(copy, glVertexAttribPointer, vertexAttribPointer);

// A full-HD frame read back as RGBA, converted for the target.
void swizzle(benchmark::State& state, uint32_t format, uint32_t type, uint32_t bitsOut) {
    std::vector<uint8_t> src(1920 * 1080 * 4, 0x5A), dst(1920 * 1080 * 4);
    for (auto _ : state) {
        reconciler_helpers_swizzle_pixels(format, type, 0x1908, 0x1401, 1080, 1920, 32, bitsOut, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
}
void frameCopy(benchmark::State& state) {
    std::vector<uint8_t> src(1920 * 1080 * 4, 0x5A), dst(1920 * 1080 * 4);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(swizzle, RGBA_to_BGR, 0x80E0, 0x1401, 24);
BENCHMARK_CAPTURE(swizzle, RGBA_to_565, 0x1907, 0x8363, 16);
BENCHMARK(frameCopy);

BENCHMARK_MAIN();
