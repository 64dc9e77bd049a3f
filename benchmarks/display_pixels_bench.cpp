// The display's pure pixel code and the OLZC codec, side by side with their baselines in one run:
//   ratio_to_memcpy  (UnpackLine/<format>) unpacking one 1920-pixel line of ARGB_8888, RGB_565 and
//                    YUV_420_P2_8 into image pixels, against memcpy of the line's stored bytes
//                    (goal <= 4 each). The line is unpacked into an output on a 32-byte boundary
//                    and into one 16 bytes past it (where a frame buffer the heap maps lands), and
//                    the slower counts; offset16_vs_aligned (reported) compares the two.
//   ratio_to_output_stores  (UnpackLine/<format>) the same line against filling its 15,360 output
//                    bytes with memset, the floor stores alone set (reported).
//   ratio_to_memcpy  (OlzcFrame/<encode|decode>/<noisy|solid>) encoding and decoding one
//                    1920 x 1080 frame of 32-bit pixels, against memcpy of the frame (reported;
//                    a solid frame encodes far faster than a noisy one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "best_time.h"
#include "dplib/formats.h"
#include "olzc/olzc.h"

namespace {

using bench::bestNs;

void UnpackLine(benchmark::State& state) {
    const dplib::pixfmt_t code = dplib::pixfmt_t(state.range(0));
    const int width = 1920;
    const size_t plane0 = size_t(width) * DPU_V1::bytesPer2x2Block(code, 0) / 4;
    // The layer derives the chroma line from plane 0: as long again for YUV_420_P2_8.
    const size_t plane1 = code == DPU_V1::YUV_420_P2_8 ? plane0 : 0;
    std::vector<uint8_t> p0(plane0 + 8), p1(plane1 + 8), copy(plane0 + plane1);
    std::mt19937 rng(1);
    for (uint8_t& b : p0) b = uint8_t(rng());
    for (uint8_t& b : p1) b = uint8_t(rng());
    // Outputs at both placements, whichever the heap would have given.
    std::vector<dplib::pixel_t> lines(2 * width + 16);
    dplib::pixel_t* const aligned = lines.data() + (32 - reinterpret_cast<uintptr_t>(lines.data()) % 32) % 32 / 8;
    dplib::pixel_t* const offset16 = aligned + width + 4 + 2;
    const DPU_V1::PixelUnpackFn fn = DPU_V1::unpackerForFormat(code);
    const DPU_V1::PixelSource src{{p0.data(), p1.data(), p1.data()}};
    const DPU_V1::PixelDest dst{{aligned, aligned}}, dst16{{offset16, offset16}};
    double mine = 0, mine16 = 0, base = 0, stores = 0;
    for (auto _ : state) {
        // The four take 1,000 short turns, each keeping its best, so that a stretch of the
        // shared machine's load falls on all four, and the turns span a few tenths of a second:
        // a slow stretch can outlast 0.1 s.
        const auto best = bench::bestNsWarmTurns(
            500, 1000,
            [&] {
                fn(src, dst, width, 0);
                benchmark::DoNotOptimize(aligned);
                benchmark::ClobberMemory();
            },
            [&] {
                fn(src, dst16, width, 0);
                benchmark::DoNotOptimize(offset16);
                benchmark::ClobberMemory();
            },
            [&] {
                std::memcpy(copy.data(), p0.data(), plane0);
                if (plane1) std::memcpy(copy.data() + plane0, p1.data(), plane1);
                benchmark::DoNotOptimize(copy.data());
                benchmark::ClobberMemory();
            },
            [&] {
                std::memset(aligned, 0x5A, width * sizeof(dplib::pixel_t));
                benchmark::DoNotOptimize(aligned);
                benchmark::ClobberMemory();
            });
        mine = best[0];
        mine16 = best[1];
        base = best[2];
        stores = best[3];
    }
    const double slower = std::max(mine, mine16);
    state.SetLabel(DPU_V1::formatName(code));
    state.counters["ns_per_line"] = slower;
    state.counters["memcpy_ns"] = base;
    state.counters["ratio_to_memcpy"] = slower / base;
    state.counters["offset16_vs_aligned"] = mine16 / mine;
    state.counters["output_stores_ns"] = stores;
    state.counters["ratio_to_output_stores"] = slower / stores;
}
BENCHMARK(UnpackLine)->Arg(DPU_V1::ARGB_8888)->Arg(DPU_V1::RGB_565)->Arg(DPU_V1::YUV_420_P2_8)->Iterations(1);

void OlzcFrame(benchmark::State& state) {
    const bool decode = state.range(0) != 0, noisy = state.range(1) != 0;
    const int w = 1920, h = 1080;
    olzc_opts o;
    OlzcEncoder enc(3, w, h, &o, &olzc_discard_sink);
    OlzcDecoder dec(3, w, h, &o, &olzc_discard_sink);
    std::vector<uint8_t> px(size_t(w) * h * 4), back(px.size()), out(enc.getMaxFrameSize()), copy(px.size());
    std::mt19937 rng(2);
    for (size_t i = 0; i < px.size(); ++i) px[i] = noisy ? uint8_t(rng()) : uint8_t(0x40 + i % 4);
    enc.encode(px.data(), out.data(), false);
    double mine = 0, base = 0;
    for (auto _ : state) {
        mine = bestNs(1, [&] {
            if (decode)
                dec.decode(out.data(), out.size(), back.data());
            else
                enc.encode(px.data(), out.data(), false);
            benchmark::ClobberMemory();
        });
        base = bestNs(1, [&] {
            std::memcpy(copy.data(), px.data(), px.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
    }
    state.SetLabel(std::string(decode ? "decode" : "encode") + (noisy ? "/noisy" : "/solid"));
    state.counters["ms_per_frame"] = mine / 1e6;
    state.counters["memcpy_ms"] = base / 1e6;
    state.counters["ratio_to_memcpy"] = mine / base;
    state.counters["encoded_bytes"] = double(enc.encodedSize());
}
BENCHMARK(OlzcFrame)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Iterations(1);

} // namespace

BENCHMARK_MAIN();
