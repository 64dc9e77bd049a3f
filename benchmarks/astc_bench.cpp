// The ASTC decoder: one block against copying its decoded bytes, a whole 1024x1024 image
// against copying its result, and the first decode of a block size (its tables built) against a
// steady 256x256 decode. The blocks are random valid blocks of many modes, packed by the codec.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "allocation_count.h"
#include "astc_compress_support.h"
#include "astc/astc.h"
#include "astc/encode.h"

using namespace astc;

namespace {

// `count` blocks of the size: valid modes, one to four partitions, random symbols.
std::vector<uint8_t> random_blocks(int x, int y, size_t count, uint32_t seed) {
    const block_size_descriptor* d = get_block_size_descriptor(x, y, 1);
    std::vector<int> modes;
    for (int m = 0; m < 2048; ++m)
        if (d->modes[m].decode_allowed)
            modes.push_back(m);
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < 16 * count) {
        symbolic_compressed_block s;
        memset(&s, 0, sizeof s);
        s.block_mode = modes[rng() % modes.size()];
        const block_mode_entry& e = d->modes[s.block_mode];
        const int n = d->grid_weight_count[e.grid_index];
        s.partition_count = 1 + int(rng() % (e.dual_plane ? 3 : 4));
        s.partition_index = int(rng() % 1024);
        s.endpoint_modes_matched = 1;
        const int ldr[] = {0, 4, 6, 8, 10, 12};
        for (int& m : s.endpoint_modes)
            m = ldr[s.partition_count > 2 ? rng() % 3 : rng() % 6];
        for (int& m : s.endpoint_modes)
            m = s.endpoint_modes[0];
        const int V = s.partition_count * (2 * (s.endpoint_modes[0] / 4) + 2);
        const int W = compute_ise_bitcount(n * (e.dual_plane + 1), e.weight_quant);
        const int C = (s.partition_count == 1 ? 111 : 99) - W - (e.dual_plane ? 2 : 0);
        if (V > 18 || C < 0 || quant().quantization_mode_table[V / 2][C] < 4)
            continue;
        s.endpoint_quant_level = quant().quantization_mode_table[V / 2][C];
        int b, t, q;
        find_number_of_bits_trits_quints(s.endpoint_quant_level, &b, &t, &q);
        const int cvals = (1 << b) * (t ? 3 : q ? 5 : 1);
        find_number_of_bits_trits_quints(e.weight_quant, &b, &t, &q);
        const int wvals = (1 << b) * (t ? 3 : q ? 5 : 1);
        for (auto& p : s.endpoint_values)
            for (int& v : p)
                v = int(rng() % uint32_t(cvals));
        for (int i = 0; i < n; ++i) {
            s.weights_first_plane[i] = uint8_t(rng() % uint32_t(wvals));
            s.weights_second_plane[i] = uint8_t(rng() % uint32_t(wvals));
        }
        s.second_plane_channel = int(rng() % 4);
        const physical_compressed_block pb = symbolic_to_physical(x, y, 1, s);
        out.insert(out.end(), pb.data, pb.data + 16);
    }
    return out;
}

// D1: unpack, decompression and write of one block, over a ring of 256 different blocks.
void BM_AstcBlock(benchmark::State& state) {
    const int x = int(state.range(0)), y = int(state.range(1));
    const std::vector<uint8_t> blocks = random_blocks(x, y, 256, 1);
    astc_codec_image* img = allocate_image(8, x, y, 1, 0);
    imageblock blk;
    symbolic_compressed_block s;
    size_t i = 0;
    const long before = bench::gAllocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        physical_compressed_block pb;
        memcpy(pb.data, blocks.data() + 16 * (i++ & 255), 16);
        physical_to_symbolic(x, y, 1, pb, &s);
        decompress_symbolic_block(decode_ldr, x, y, 1, 0, 0, 0, s, &blk);
        write_imageblock(img, &blk, x, y, 1, 0, 0, 0, kIdentity);
        benchmark::DoNotOptimize(img->data8.data());
    }
    const auto t1 = std::chrono::steady_clock::now();
    state.counters["allocs_per_block"] = double(bench::gAllocations.load() - before) / double(state.iterations());
    state.counters["ns_per_block"] =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / double(state.iterations());
    destroy_image(img);
}
BENCHMARK(BM_AstcBlock)->Args({4, 4})->Args({12, 12});

// D1's baseline: copying the block's decoded bytes.
void BM_AstcBlockCopy(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0) * state.range(1) * 4);
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AstcBlockCopy)->Args({4, 4})->Args({12, 12});

// D2: the whole-image decode of 1024x1024 texels in 4x4 blocks, and its baseline.
void BM_AstcImage(benchmark::State& state) {
    const std::vector<uint8_t> src = random_blocks(4, 4, 256 * 256, 2);
    std::vector<uint8_t> dst(1024 * 1024 * 4);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        astc_codec_image* img = decode_image({157, 1024, 1024, src.data(), src.size(), 0}, nullptr);
        copy_image_rgba8(*img, dst.data(), dst.size(), 0, nullptr);
        destroy_image(img);
        benchmark::DoNotOptimize(dst.data());
    }
    const auto t1 = std::chrono::steady_clock::now();
    state.counters["ns_per_block"] = double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) /
                                     (double(state.iterations()) * 65536.0);
}
BENCHMARK(BM_AstcImage)->Unit(benchmark::kMillisecond);

void BM_AstcImageCopy(benchmark::State& state) {
    std::vector<uint8_t> a(1024 * 1024 * 4, 1), b(a.size());
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AstcImageCopy)->Unit(benchmark::kMillisecond);

// D3: the first decode of a block size (8x8 here, used by nothing else in this program), which
// builds its descriptor and partition tables, against a steady 256x256 decode of the same size.
double g_first_ns = 0;
const std::vector<uint8_t>& blocks8x8() {
    static const std::vector<uint8_t> b = [] {
        // Packed by hand, not by the codec, which would build the 8x8 tables before the
        // measurement: grey void extents and one ordinary block (a 4x4 grid, valid in 8x8).
        std::vector<uint8_t> v;
        const uint8_t grey[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x80, 0, 0x80, 0, 0x80, 0xFF, 0xFF};
        for (int i = 0; i < 32 * 32; ++i)
            v.insert(v.end(), grey, grey + 16);
        const uint8_t ramp8[16] = {0x42, 0x00, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0, 0, 0, 0x27, 0x27, 0x27, 0x27};
        memcpy(v.data(), ramp8, 16);
        return v;
    }();
    return b;
}

void BM_AstcFirstDecode(benchmark::State& state) {
    const std::vector<uint8_t>& src = blocks8x8();
    std::vector<uint8_t> dst(256 * 256 * 4);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        astc_codec_image* img = decode_image({171, 256, 256, src.data(), src.size(), 0}, nullptr);
        copy_image_rgba8(*img, dst.data(), dst.size(), 0, nullptr);
        destroy_image(img);
        g_first_ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_AstcFirstDecode)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AstcSteadyDecode(benchmark::State& state) {
    const std::vector<uint8_t>& src = blocks8x8();
    std::vector<uint8_t> dst(256 * 256 * 4);
    double ns = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        astc_codec_image* img = decode_image({171, 256, 256, src.data(), src.size(), 0}, nullptr);
        copy_image_rgba8(*img, dst.data(), dst.size(), 0, nullptr);
        destroy_image(img);
        ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["first_decode_vs_steady(report)"] = g_first_ns / (ns / double(state.iterations()));
}
BENCHMARK(BM_AstcSteadyDecode)->Unit(benchmark::kMillisecond);

// The compressor's analysis, after the first-decode pair so that nothing builds the 8x8 tables
// before it. Baseline: decoding one 8x8 block.
void BM_AstcBlock8x8(benchmark::State& state) { BM_AstcBlock(state); }
BENCHMARK(BM_AstcBlock8x8)->Args({8, 8});

// 8x8 blocks drawn from 2-partitionings with some spread, and their error weights.
struct analysis_input {
    std::vector<imageblock> blocks;
    std::vector<error_weight_block> weights;
};
const analysis_input& analysis_blocks() {
    static const analysis_input in = [] {
        analysis_input r;
        astc_codec_image* img = allocate_image(8, 8, 8, 1, 0);
        std::mt19937 rng(7);
        error_weighting_params p;
        memset(&p, 0, sizeof p);
        p.rgb_base_term = p.alpha_base_term = 1;
        for (float& c : p.channel_scale)
            c = 1;
        expand_block_artifact_suppression(8, 8, 1, &p);
        for (int b = 0; b < 16; ++b) {
            partitioning pt;
            get_partitioning(8, 8, 1, 2, int(rng() % 1024), &pt);
            imageblock blk;
            memset(&blk, 0, sizeof blk);
            const float base[2][4] = {{0.9f, 0.2f, 0.1f, 1.0f}, {0.1f, 0.6f, 0.8f, 1.0f}};
            for (int t = 0; t < 64; ++t) {
                const int q = pt.info->texel_partition[t] & 1;
                const float s = float(rng() % 100) / 400.0f;
                for (int c = 0; c < 4; ++c)
                    blk.orig[4 * t + c] = c == 3 ? 1.0f : base[q][c] * (1.0f - s);
            }
            imageblock_initialize_work_from_orig(&blk, 64);
            update_imageblock_flags(&blk, 8, 8, 1);
            error_weight_block ewb;
            error_weight_block_orig ewbo;
            prepare_error_weight_block(*img, 8, 8, 1, p, blk, &ewb, &ewbo);
            r.blocks.push_back(blk);
            r.weights.push_back(ewb);
        }
        destroy_image(img);
        return r;
    }();
    return in;
}

// A1: the partition search for two partitions, evaluation limit 64.
void BM_AstcPartitionSearch(benchmark::State& state) {
    const analysis_input& in = analysis_blocks();
    size_t i = 0;
    int u[1], s[1], d[2];
    const long before = bench::gAllocations.load();
    for (auto _ : state) {
        const size_t k = i++ & 15;
        find_best_partitionings(64, 8, 8, 1, 2, in.blocks[k], in.weights[k], 1, u, s, d);
        benchmark::DoNotOptimize(u);
        benchmark::DoNotOptimize(d);
    }
    state.counters["allocs_per_call"] = double(bench::gAllocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_AstcPartitionSearch);

// A2: the best grid weights of every grid of the block and the angular search over them.
void BM_AstcGridWeights(benchmark::State& state) {
    const analysis_input& in = analysis_blocks();
    const block_size_descriptor* desc = get_block_size_descriptor(8, 8, 1);
    std::vector<endpoints_and_weights> fits(16);
    for (size_t k = 0; k < 16; ++k) {
        partitioning pt;
        get_partitioning(8, 8, 1, 1, 0, &pt);
        compute_endpoints_and_ideal_weights_1_plane(8, 8, 1, pt, in.blocks[k], in.weights[k], &fits[k]);
    }
    std::vector<decimation> grids(size_t(desc->grid_count));
    for (int g = 0; g < desc->grid_count; ++g)
        get_decimation(8, 8, 1, g, &grids[size_t(g)]);
    std::vector<float> samples(87 * 64, 0.0f), sw(87 * 64, 0.0f), low(2048), high(2048);
    size_t i = 0;
    const long before = bench::gAllocations.load();
    for (auto _ : state) {
        const endpoints_and_weights& ei = fits[i++ & 15];
        for (int g = 0; g < desc->grid_count; ++g)
            if (desc->grid_within_block[g])
                compute_ideal_weights_for_decimation_table(ei, grids[size_t(g)], samples.data() + 64 * g,
                                                           sw.data() + 64 * g);
        compute_angular_endpoints_1plane(1.0f, *desc, samples.data(), sw.data(), low.data(), high.data());
        benchmark::DoNotOptimize(low.data());
    }
    state.counters["allocs_per_call"] = double(bench::gAllocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_AstcGridWeights);

// ---- The block compressor ----

// A 4x4 gradient block of an image of its own, as a compressing program fetches it.
struct compress_input {
    std::unique_ptr<astc_codec_image, void (*)(astc_codec_image*)> img{nullptr, destroy_image};
    imageblock blk;
};
const compress_input& compress_block(bool constant) {
    auto make = [](bool c) {
        compress_input in;
        in.img = astc_test::make_image(4, 4, [c](int x, int y, uint8_t* p) {
            p[0] = uint8_t(c ? 90 : 40 + x * 50 + y * 3), p[1] = uint8_t(c ? 90 : 200 - x * 40);
            p[2] = uint8_t(c ? 90 : 30 + y * 20), p[3] = 255;
        });
        fetch_imageblock(in.img.get(), &in.blk, 4, 4, 1, 0, 0, 0, kIdentity);
        return in;
    };
    static const compress_input gradient = make(false), flat = make(true);
    return constant ? flat : gradient;
}

void compress_loop(benchmark::State& state, bool thorough, bool constant) {
    const compress_input& in = compress_block(constant);
    error_weighting_params p = astc_test::preset(thorough);
    p.target_error_ratio = 0;
    expand_block_artifact_suppression(4, 4, 1, &p);
    symbolic_compressed_block scb;
    compress_symbolic_block(*in.img, decode_ldr, 4, 4, 1, p, in.blk, &scb);  // scratch made
    const long before = bench::gAllocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(compress_symbolic_block(*in.img, decode_ldr, 4, 4, 1, p, in.blk, &scb));
    }
    state.counters["allocs_per_block"] = double(bench::gAllocations.load() - before) / double(state.iterations());
}

// C1 and C4: the thorough preset on the gradient block; allocations after the first block.
void BM_AstcCompressThorough(benchmark::State& state) { compress_loop(state, true, false); }
BENCHMARK(BM_AstcCompressThorough)->Unit(benchmark::kMicrosecond);
// C2: the quick preset.
void BM_AstcCompressQuick(benchmark::State& state) { compress_loop(state, false, false); }
BENCHMARK(BM_AstcCompressQuick)->Unit(benchmark::kMicrosecond);
// C3: a constant block.
void BM_AstcCompressConstant(benchmark::State& state) { compress_loop(state, true, true); }
BENCHMARK(BM_AstcCompressConstant);

// C1's baseline: decoding the block the thorough preset gives, by the decoder's block path.
void BM_AstcCompressedDecode(benchmark::State& state) {
    const compress_input& in = compress_block(false);
    error_weighting_params p = astc_test::preset(true);
    p.target_error_ratio = 0;
    expand_block_artifact_suppression(4, 4, 1, &p);
    symbolic_compressed_block scb, s;
    compress_symbolic_block(*in.img, decode_ldr, 4, 4, 1, p, in.blk, &scb);
    const physical_compressed_block pb = symbolic_to_physical(4, 4, 1, scb);
    astc_codec_image* img = allocate_image(8, 4, 4, 1, 0);
    imageblock blk;
    for (auto _ : state) {
        physical_to_symbolic(4, 4, 1, pb, &s);
        decompress_symbolic_block(decode_ldr, 4, 4, 1, 0, 0, 0, s, &blk);
        write_imageblock(img, &blk, 4, 4, 1, 0, 0, 0, kIdentity);
        benchmark::DoNotOptimize(img->data8.data());
    }
    destroy_image(img);
}
BENCHMARK(BM_AstcCompressedDecode);

} // namespace

BENCHMARK_MAIN();
