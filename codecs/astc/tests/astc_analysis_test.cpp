// The compressor's analysis: matrices and solvers, lines and planes, statistics, error weights,
// the partition search and the fitting of endpoints, grid weights, weight ranges and colours.
// Blocks are built from known partitionings, lines and grids, and the analysis must recover them.
#include <gtest/gtest.h>

#include <cstddef>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "astc/encode.h"

using namespace astc;

namespace {

// Half the gap between the two levels of `level` around w, plus the lookup's 1/2048 resolution.
float half_level(int level, float w) {
    const weight_quant_entry& q = quant().quant_and_xfer_tables[level];
    const int n = int(std::lround(1.0 / weight_level_spacing[level])) + 1;
    for (int s = 0; s + 1 < n; ++s)
        if (w <= q.weight_fraction[s + 1])
            return (q.weight_fraction[s + 1] - q.weight_fraction[s]) * 0.5f + 1.0f / 2048 + 1e-6f;
    return 1.0f / 2048;
}

const float kNaN = std::nanf("");

bool same(float a, float b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b;
}
bool near(float a, float b, float tol) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::fabs(a - b) <= tol;
}
template <typename V> std::vector<float> comps(const V& v) {
    return std::vector<float>(&v.x, &v.x + sizeof(V) / sizeof(float));
}
#define EXPECT_VEC(got, want, tol)                                                                                   \
    do {                                                                                                             \
        auto g_ = comps(got);                                                                                        \
        std::vector<float> w_ = want;                                                                                \
        ASSERT_EQ(g_.size(), w_.size());                                                                             \
        for (size_t i_ = 0; i_ < g_.size(); ++i_)                                                                    \
            EXPECT_TRUE((tol) == 0 ? same(g_[i_], w_[i_]) : near(g_[i_], w_[i_], tol))                              \
                << "component " << i_ << ": " << g_[i_] << " vs " << w_[i_];                                        \
    } while (0)

// ---- Matrices and solvers ----

TEST(Matrix, MonicSolversGiveTheirRootsInOrder) {
    EXPECT_VEC(solve_monic(float2(2, -3)), (std::vector<float>{1, 2}), 0);
    EXPECT_VEC(solve_monic(float2(1, 0)), (std::vector<float>{kNaN, kNaN}), 0);
    EXPECT_VEC(solve_monic(float2(1, -2)), (std::vector<float>{1, 1}), 0);
    const float2 z = solve_monic(float2(0, 0));
    EXPECT_TRUE(z.x == 0 && std::signbit(z.x) && z.y == 0 && std::signbit(z.y));
    // The float rules fix these bit for bit.
    EXPECT_VEC(solve_monic(float3(-6, 11, -6)), (std::vector<float>{3, 1.0000001f, 2}), 0);
    EXPECT_VEC(solve_monic(float3(1, 1, 0)), (std::vector<float>{-0.68232775f, kNaN, kNaN}), 0);
    EXPECT_VEC(solve_monic(float3(0, 0, 0)), (std::vector<float>{kNaN, kNaN, kNaN}), 0);
    EXPECT_VEC(solve_monic(float4(24, -50, 35, -10)), (std::vector<float>{1, 2, 3, 4}), 1e-5f);
    EXPECT_VEC(solve_monic(float4(4, 0, -5, 0)), (std::vector<float>{-2, -1, 1, 2}), 1e-5f);
    EXPECT_VEC(solve_monic(float4(4, 0, 5, 0)), (std::vector<float>{kNaN, kNaN, kNaN, kNaN}), 0);
    EXPECT_VEC(solve_monic(float4(2, -3, 3, -3)), (std::vector<float>{1, 2, kNaN, kNaN}), 1e-4f);
}

TEST(Matrix, EigenvaluesAndEigenvectors) {
    const mat3 id3 = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    EXPECT_VEC(eigenvalues(id3), (std::vector<float>{1.0049216f, kNaN, kNaN}), 0);
    const mat4 id4 = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    EXPECT_VEC(eigenvalues(id4), (std::vector<float>{kNaN, kNaN, kNaN, kNaN}), 0);
    const mat4 d4 = {{{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 4}}};
    EXPECT_VEC(eigenvalues(d4), (std::vector<float>{1, 2, 3, 4}), 1e-5f);
    const mat2 m2 = {{{2, 1}, {1, 2}}};
    EXPECT_VEC(eigenvalues(m2), (std::vector<float>{1, 3}), 0);
    EXPECT_VEC(eigenvector(m2, 3), (std::vector<float>{1, 1}), 0);
    EXPECT_VEC(eigenvector(m2, 1), (std::vector<float>{-1, 1}), 0);
    const mat3 m3 = {{{2, 1, 0}, {1, 2, 0}, {0, 0, 5}}};
    EXPECT_VEC(eigenvector(m3, 3), (std::vector<float>{-2, -2, 0}), 0);
    const mat4 m4 = {{{2, 1, 0, 0}, {1, 2, 0, 0}, {0, 0, 5, 1}, {0, 0, 1, 5}}};
    const float4 v = eigenvector(m4, 3);
    EXPECT_EQ(v.x, -3);
    EXPECT_EQ(v.y, -3);
    EXPECT_EQ(v.z, 0);
    EXPECT_EQ(v.w, 0);
}

TEST(Matrix, InverseAgreesWithDeterminant) {
    const mat2 sing = {{{1, 2}, {2, 4}}};
    EXPECT_EQ(25.0f, mat2_sum_of_squares(sing));  // the scale its zero determinant is judged against
    EXPECT_EQ(30.0f, mat2_sum_of_squares(mat2{{{1, -2}, {3, -4}}}));
    const mat2 inv = invert(sing);
    const float inf = INFINITY;
    EXPECT_VEC(inv.row[0], (std::vector<float>{inf, -inf}), 0);
    EXPECT_VEC(inv.row[1], (std::vector<float>{-inf, inf}), 0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-3, 3);
    for (int n = 0; n < 200; ++n) {
        mat2 a;
        mat3 b;
        mat4 c;
        for (auto& r : a.row) r = {u(rng), u(rng)};
        for (auto& r : b.row) r = {u(rng), u(rng), u(rng)};
        for (auto& r : c.row) r = {u(rng), u(rng), u(rng), u(rng)};
        // invert scales the adjugate by 1/D with D equal to the determinant bit for bit.
        const float da = determinant(a), db = determinant(b), dc = determinant(c);
        EXPECT_EQ(invert(a).row[0].x, adjugate(a).row[0].x * (1.0f / da));
        EXPECT_EQ(invert(b).row[1].y, adjugate(b).row[1].y * (1.0f / db));
        EXPECT_EQ(invert(c).row[2].w, adjugate(c).row[2].w * (1.0f / dc));
        // And the product with the inverse is the identity.
        const mat4 p = c * invert(c);
        if (std::fabs(dc) > 0.1f) {
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    EXPECT_NEAR(p.row[i][j], i == j ? 1.0f : 0.0f, 1e-3f);
        }
    }
}

// ---- Lines and planes ----

TEST(Lines, ProjectionsDistancesAndPlanes) {
    const line3 l = {{1, 1, 1}, {0, 0, 3}};
    EXPECT_EQ(param_nearest_on_line(float3(1, 1, 7), l), 2);
    EXPECT_EQ(point_line_distance(float3(1, 1, 7), l), 0);
    EXPECT_EQ(param_nearest_on_line(float3(1, 2, 7), l), 2);
    EXPECT_EQ(point_line_distance(float3(1, 2, 7), l), 1);
    EXPECT_EQ(point_line_distance_sqr(float3(1, 2, 7), l), 1);
    const line2 zero = {{0, 0}, {0, 0}};
    EXPECT_TRUE(std::isnan(param_nearest_on_line(float2(1, 1), zero)));
    EXPECT_TRUE(std::isnan(point_line_distance(float2(1, 1), zero)));
    EXPECT_TRUE(std::isnan(point_line_distance_sqr(float2(1, 1), zero)));

    const plane_3d pl = generate_plane_from_points({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_VEC(pl.normal, (std::vector<float>{0, 0, 1}), 0);
    EXPECT_EQ(point_plane_3d_distance({0, 0, 5}, pl), 5);
    EXPECT_EQ(point_plane_3d_distance({0, 0, -5}, pl), -5);
    const plane_3d sw = generate_plane_from_points({0, 0, 0}, {0, 1, 0}, {1, 0, 0});
    EXPECT_EQ(point_plane_3d_distance({0, 0, 5}, sw), -5);
    const plane_3d col = generate_plane_from_points({1, 2, 3}, {2, 4, 6}, {3, 6, 9});
    EXPECT_VEC(col.normal, (std::vector<float>{kNaN, kNaN, kNaN}), 0);
    EXPECT_VEC(col.origin, (std::vector<float>{1, 2, 3}), 0);
    EXPECT_EQ(point_plane_3d_distance({0, 0, 3}, plane_3d{{0, 0, 0}, {0, 0, 2}}), 6);
    const hyperplane_4d h = generate_hyperplane_from_points({0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0});
    EXPECT_EQ(std::fabs(h.normal.x) + std::fabs(h.normal.y) + std::fabs(h.normal.z), 0);
    EXPECT_EQ(h.normal.w, -1);
    EXPECT_EQ(point_hyperplane_4d_distance({3, 1, 4, 1}, h), -1);
}

// ---- Image statistics ----

// An 8-bit image whose texel (x, y, z) is f(x, y, z), with its border filled.
template <typename F> std::unique_ptr<astc_codec_image, void (*)(astc_codec_image*)> image8(int w, int h, int d,
                                                                                          int pad, F f) {
    std::unique_ptr<astc_codec_image, void (*)(astc_codec_image*)> img(allocate_image(8, w, h, d, pad), destroy_image);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::array<uint8_t, 4> v = f(x, y, z);
                const size_t i = img->index(x + pad, y + pad, d > 1 ? z + pad : z);
                for (int c = 0; c < 4; ++c)
                    img->data8[i + c] = v[c];
            }
    fill_image_padding_area(img.get());
    return img;
}

// The statistics the process holds, at image texel (x, y, z).
float4 averageAt(int x, int y, int z = 0) { return input_averages[z][y][x]; }
float4 varianceAt(int x, int y, int z = 0) { return input_variances[z][y][x]; }
float alphaAverageAt(int x, int y, int z = 0) { return input_alpha_averages[z][y][x]; }

// The codec's sRGB flag, set for a scope.
struct SrgbFlag {
    explicit SrgbFlag(int v) { perform_srgb_transform = v; }
    ~SrgbFlag() { perform_srgb_transform = 0; }
};

TEST(ImageStatistics, KernelsTilesAndTransforms) {
    struct kase {
        const char* name;
        int w, h, d, pad, r1, r2;
        float rgb_power, alpha_power;
        bool srgb;
        swizzlepattern swz;
    };
    // Constant images: every average is the constant and every variance 0, edges included.
    const kase constant[] = {{"2d", 40, 40, 1, 2, 2, 1, 1, 1, false, kIdentity},
                             {"3d", 5, 4, 3, 1, 1, 1, 1, 1, false, kIdentity},
                             {"short padding", 6, 6, 1, 0, 2, 3, 1, 1, false, kIdentity}};
    for (const kase& k : constant) {
        auto img = image8(k.w, k.h, k.d, k.pad, [](int, int, int) { return std::array<uint8_t, 4>{51, 102, 153, 204}; });
        SrgbFlag flag(k.srgb);
        compute_averages_and_variances(*img, k.rgb_power, k.alpha_power, k.r1, k.r2, k.swz);
        // Slices, rows and one block of elements: texel (x, y, z) at (z * ysize + y) * xsize + x.
        ASSERT_NE(input_averages, nullptr) << k.name;
        EXPECT_EQ(&input_averages[k.d - 1][k.h - 1][k.w - 1] - &input_averages[0][0][0],
                  ptrdiff_t(k.w) * k.h * k.d - 1) << k.name;
        for (int z = 0; z < k.d; ++z)
            for (int y = 0; y < k.h; ++y)
                for (int x = 0; x < k.w; ++x) {
                    EXPECT_NEAR(averageAt(x, y, z).x, 0.2f, 1e-6f) << k.name;
                    EXPECT_NEAR(averageAt(x, y, z).w, 0.8f, 1e-6f) << k.name;
                    EXPECT_NEAR(varianceAt(x, y, z).y, 0.0f, 1e-6f) << k.name;
                    EXPECT_NEAR(alphaAverageAt(x, y, z), 0.8f, 1e-6f) << k.name;
                }
    }
    // A 40 x 40 ramp: radius 0 gives each texel back with variance 0, across the tile seams.
    auto ramp = image8(40, 40, 1, 1, [](int x, int y, int) {
        return std::array<uint8_t, 4>{uint8_t(x * 6), uint8_t(y * 6), 10, 255};
    });
    compute_averages_and_variances(*ramp, 1, 1, 0, 0, kIdentity);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            EXPECT_EQ(averageAt(x, y).x, float(x * 6 * (1.0 / 255))) << x << "," << y;
            EXPECT_EQ(averageAt(x, y).y, float(y * 6 * (1.0 / 255)));
            EXPECT_NEAR(varianceAt(x, y).x, 0.0f, 1e-12f);
        }
    // One tile on its own lands at its place in the arrays: the 8 x 8 corner of the ramp.
    allocate_input_averages_and_variances(40, 40, 1);
    compute_tile_averages_and_variances(*ramp, kIdentity, 0, 33, 33, 0, 1, 1, 8, 8, 1, 0, 0, 32, 32, 0);
    EXPECT_EQ(averageAt(39, 39).x, float(39 * 6 * (1.0 / 255)));
    EXPECT_EQ(averageAt(32, 35).y, float(35 * 6 * (1.0 / 255)));
    // sRGB from the codec's flag: 10 is on the linear segment, 255 stays 1.
    {
        SrgbFlag flag(1);
        compute_averages_and_variances(*ramp, 1, 1, 0, 0, kIdentity);
    }
    EXPECT_NEAR(averageAt(0, 0).z, 0.0030353f, 1e-7f);
    EXPECT_EQ(averageAt(0, 0).w, 1.0f);
    // The centre of a 3 x 3 image with radius 1 is the mean of all nine.
    auto nine = image8(3, 3, 1, 1, [](int x, int y, int) {
        return std::array<uint8_t, 4>{uint8_t(10 * (3 * y + x)), 0, 0, 255};
    });
    compute_averages_and_variances(*nine, 1, 1, 1, 1, kIdentity);
    EXPECT_NEAR(averageAt(1, 1).x, 40.0f / 255, 1e-6f);
    const double mean = 40.0 / 255, ss = 0;
    double var = 0;
    for (int i = 0; i < 9; ++i)
        var += (10.0 * i / 255 - mean) * (10.0 * i / 255 - mean);
    EXPECT_NEAR(varianceAt(1, 1).x, var / 8 + ss, 1e-6);
    // Power 2 on RGB: means of squares; a zero alpha enters as 1e-6; a zero selector stays 1e-6^2.
    auto half = image8(2, 2, 1, 1, [](int, int, int) { return std::array<uint8_t, 4>{255, 51, 0, 0}; });
    compute_averages_and_variances(*half, 2, 1, 1, 1, swizzlepattern{0, 1, 4, 3});
    EXPECT_NEAR(averageAt(0, 0).x, 1.0f, 1e-6f);
    EXPECT_NEAR(averageAt(0, 0).y, 0.04f, 1e-6f);
    EXPECT_NEAR(averageAt(0, 0).z, 1e-12f, 1e-15f);
    EXPECT_NEAR(averageAt(0, 0).w, 1e-6f, 1e-9f);
    EXPECT_NEAR(varianceAt(0, 0).z, 0.0f, 1e-30f);
}

// ---- Error weights and block statistics ----

error_weighting_params plain_params() {
    error_weighting_params p;
    std::memset(&p, 0, sizeof p);
    p.rgb_base_term = p.alpha_base_term = 1;
    for (float& c : p.channel_scale)
        c = 1;
    p.partition_trial_limit = 1024;
    p.refinement_passes = 1;
    return p;
}

// A block of the given texel colours (0..1 per channel), as the fetch makes it.
imageblock block_of(int n, const std::vector<float4>& colours) {
    imageblock b;
    std::memset(&b, 0, sizeof b);
    for (int t = 0; t < n; ++t)
        for (int c = 0; c < 4; ++c)
            b.orig[4 * t + c] = colours[size_t(t) % colours.size()][c];
    imageblock_initialize_work_from_orig(&b, n);
    return b;
}

// The parameter block's fields in their order, a 32-bit word each, with the three unread words.
TEST(ErrorWeights, ParameterBlockFieldsInOrder) {
    struct Field {
        const char* name;
        size_t at, want;
    } fields[] = {
        {"rgb_base_term", offsetof(error_weighting_params, rgb_base_term), 4},
        {"rgb_deviation_factor", offsetof(error_weighting_params, rgb_deviation_factor), 12},
        {"alpha_base_term", offsetof(error_weighting_params, alpha_base_term), 20},
        {"rgb_mean_mixing", offsetof(error_weighting_params, rgb_mean_mixing), 32},
        {"scale_rgb_by_alpha", offsetof(error_weighting_params, scale_rgb_by_alpha), 40},
        {"artifact_suppression_power", offsetof(error_weighting_params, artifact_suppression_power), 52},
        {"channel_scale", offsetof(error_weighting_params, channel_scale), 56},
        {"artifact_suppression_weights", offsetof(error_weighting_params, artifact_suppression_weights), 72},
        {"partition_trial_limit", offsetof(error_weighting_params, partition_trial_limit), 72 + 4 * 216},
        {"refinement_passes", offsetof(error_weighting_params, refinement_passes), 72 + 4 * 216 + 20},
    };
    for (const Field& f : fields)
        EXPECT_EQ(f.at, f.want) << f.name;
}

TEST(ErrorWeights, WeightingCases) {
    error_weighting_params p = plain_params();
    expand_block_artifact_suppression(4, 4, 1, &p);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p.artifact_suppression_weights[i], 1.0f);
    p.artifact_suppression_power = 2;
    expand_block_artifact_suppression(1, 1, 1, &p);
    EXPECT_EQ(p.artifact_suppression_weights[0], std::pow(0.36f, 2.0f));
    p.artifact_suppression_power = 0;
    expand_block_artifact_suppression(4, 4, 1, &p);

    // A 4 x 4 block at (4, 4) of a 6 x 6 image: texels outside get 1e-11 and still count.
    auto img = image8(6, 6, 1, 0, [](int, int, int) { return std::array<uint8_t, 4>{128, 128, 128, 255}; });
    imageblock b;
    fetch_imageblock(img.get(), &b, 4, 4, 1, 4, 4, 0, kIdentity);
    error_weight_block ewb;
    error_weight_block_orig ewbo;
    const float total = prepare_error_weight_block(*img, 4, 4, 1, p, b, &ewb, &ewbo);
    EXPECT_EQ(ewb.has_zero_weight_texel, 1);
    EXPECT_EQ(ewb.channel_weight[2].x, 1e-11f);
    EXPECT_EQ(ewbo.channel_weight[0].x, 1.0f);
    const float inside = ewb.channel_weight[0].x;
    EXPECT_NEAR(total, 16 * inside + 48 * 1e-11f, 1e-3f);
    EXPECT_NEAR(ewb.weight_rgb[0], (3 * inside) * 0.333333f, 1e-6f);

    // Normal weighting: a texel tilted past q = 0.1 uses 0.1; the centre keeps factor 1.
    error_weighting_params n = p;
    n.ra_normal_weighting = 1;
    imageblock nb = block_of(16, {float4(1.0f, 0.5f, 0.5f, 0.9f), float4(0.5f, 0.5f, 0.5f, 0.5f)});
    nb.xpos = nb.ypos = nb.zpos = 0;
    auto big = image8(8, 8, 1, 0, [](int, int, int) { return std::array<uint8_t, 4>{0, 0, 0, 0}; });
    prepare_error_weight_block(*big, 4, 4, 1, n, nb, &ewb, &ewbo);
    const float nx = 1.0f, ny = (0.9f - 0.5f) * 2.0f;
    EXPECT_NEAR(ewbo.channel_weight[0].x, 1 + 10 * nx * nx, 1e-4f);
    EXPECT_NEAR(ewbo.channel_weight[0].w, 1 + 10 * ny * ny, 1e-4f);
    EXPECT_EQ(ewbo.channel_weight[1].x, 1.0f);
    EXPECT_EQ(ewbo.channel_weight[1].w, 1.0f);
    // Alpha scaling: a transparent texel keeps 1e-8 of its RGB weight.
    error_weighting_params a = p;
    a.scale_rgb_by_alpha = 1;
    imageblock tb = block_of(16, {float4(0.5f, 0.5f, 0.5f, 0.0f)});
    tb.xpos = tb.ypos = tb.zpos = 0;
    prepare_error_weight_block(*big, 4, 4, 1, a, tb, &ewb, &ewbo);
    EXPECT_NEAR(ewbo.channel_weight[0].x, 1e-8f, 1e-12f);
    EXPECT_EQ(ewbo.channel_weight[0].w, 1.0f);
    // sRGB from the codec's flag: the slope of the encoding scales R, G, B.
    {
        SrgbFlag flag(1);
        prepare_error_weight_block(*big, 4, 4, 1, p, tb, &ewb, &ewbo);
    }
    EXPECT_NEAR(ewbo.channel_weight[0].x, 0.4396f * std::pow(0.5f, -0.58333f), 1e-5f);
    EXPECT_EQ(ewbo.channel_weight[0].w, 1.0f);
    // Local statistics: a zero mean counts as 6e-5.
    error_weighting_params m = p;
    m.rgb_mean_factor = 1;
    compute_averages_and_variances(*big, 1, 1, 0, 0, kIdentity);
    prepare_error_weight_block(*big, 4, 4, 1, m, tb, &ewb, &ewbo);
    EXPECT_EQ(ewbo.channel_weight[0].x, 1.0f / (1.0f + 6e-5f * 6e-5f));
    // Alpha from the alpha averages, asked for with weights that need no other statistics: the
    // averages are read all the same (a 4 x 4 image whose alpha is 0.2 around a texel of 1.0).
    auto spot = image8(4, 4, 1, 1, [](int x, int y, int) {
        return std::array<uint8_t, 4>{128, 128, 128, uint8_t(x == 1 && y == 1 ? 255 : 51)};
    });
    compute_averages_and_variances(*spot, 1, 1, 0, 1, kIdentity);
    error_weighting_params av = p;
    av.scale_rgb_by_alpha = av.use_alpha_averages = 1;
    imageblock sb;
    fetch_imageblock(spot.get(), &sb, 4, 4, 1, 0, 0, 0, kIdentity);
    prepare_error_weight_block(*spot, 4, 4, 1, av, sb, &ewb, &ewbo);
    const float mean = alphaAverageAt(1, 1);
    EXPECT_NEAR(mean, (8 * 0.2f + 1.0f) / 9, 1e-6f);
    EXPECT_EQ(ewbo.channel_weight[5].x, mean * mean);
    EXPECT_EQ(ewbo.channel_weight[5].w, 1.0f);
}

TEST(ErrorWeights, CovarianceCorrelationAndNormalMaps) {
    error_weighting_params p = plain_params();
    expand_block_artifact_suppression(4, 4, 1, &p);
    auto img = image8(4, 4, 1, 0, [](int, int, int) { return std::array<uint8_t, 4>{0, 0, 0, 0}; });
    std::vector<float4> cols;
    for (int i = 0; i < 16; ++i)
        cols.push_back(float4(i / 15.0f, 1 - i / 15.0f, (i % 4) / 3.0f, 0.0f));
    imageblock b = block_of(16, cols);
    b.xpos = b.ypos = b.zpos = 0;
    error_weight_block ewb;
    error_weight_block_orig ewbo;
    prepare_error_weight_block(*img, 4, 4, 1, p, b, &ewb, &ewbo);
    mat4 c;
    compute_block_covariance(4, 4, 1, b, ewb, &c);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(same(c.row[i][j], c.row[j][i]));
    // Each negative weight is reported, and used as it is.
    {
        std::string said;
        sink s{[](void* cx, const char* t) { *static_cast<std::string*>(cx) += t; }, &said};
        error_weight_block neg = ewb;
        neg.weight_rgba[3] = neg.weight_rgba[11] = -1;
        mat4 cn;
        compute_block_covariance(4, 4, 1, b, neg, &cn, &s);
        EXPECT_EQ(said, "Astc codec internal error\nAstc codec internal error\n");
        EXPECT_NE(cn.row[0][0], c.row[0][0]);
    }
    int normal = -1;
    float lowest = -1;
    // Alpha is 0 throughout: its covariances are 0, its correlations 0 / sqrt(1e-30).
    prepare_block_statistics(4, 4, 1, b, ewb, &normal, &lowest);
    EXPECT_EQ(lowest, 0.0f);
    EXPECT_EQ(normal, 0);
    // A NaN correlation counts as 1: every channel NaN.
    imageblock nb = b;
    for (int t = 0; t < 16; ++t)
        for (int ch = 0; ch < 4; ++ch)
            nb.work[4 * t + ch] = kNaN;
    prepare_block_statistics(4, 4, 1, nb, ewb, &normal, &lowest);
    EXPECT_EQ(lowest, 1.0f);
    // Unit normals are a normal map; a mean deviation of the float nearest 0.2 is not.
    imageblock u = block_of(16, {float4(0.5f, 0.5f, 1.0f, 1.0f), float4(1.0f, 0.5f, 0.5f, 1.0f)});
    prepare_block_statistics(4, 4, 1, u, ewb, &normal, &lowest);
    EXPECT_EQ(normal, 1);
    // |dot - 1| = 0.2f exactly: n = (sqrt(0.8), 0, 0) would round; use a blend of 0 and 0.4.
    imageblock v = block_of(16, {float4(0.5f, 0.5f, 0.5f, 1.0f), float4(0.5f, 0.5f, 1.0f, 1.0f)});
    for (int t = 0; t < 16; ++t) {
        // five texels of deviation 1 (the centre colour), eleven of 0: mean 0.3125
        v.orig[4 * t + 2] = t < 5 ? 0.5f : 1.0f;
    }
    prepare_block_statistics(4, 4, 1, v, ewb, &normal, &lowest);
    EXPECT_EQ(normal, 0);
    for (int t = 0; t < 16; ++t)
        v.orig[4 * t + 2] = t < 3 ? 0.5f : 1.0f;  // mean 0.1875
    prepare_block_statistics(4, 4, 1, v, ewb, &normal, &lowest);
    EXPECT_EQ(normal, 1);
}

// ---- Partition averages, line errors, ordering and search ----

// Uniform error weights for a block of x * y * z texels inside a large image.
error_weight_block weights_for(const imageblock& b, int x, int y, int z) {
    static auto img = image8(12, 12, 6, 0, [](int, int, int) { return std::array<uint8_t, 4>{0, 0, 0, 0}; });
    error_weighting_params p = plain_params();
    expand_block_artifact_suppression(x, y, z, &p);
    imageblock c = b;
    c.xpos = c.ypos = c.zpos = 0;
    error_weight_block ewb;
    error_weight_block_orig ewbo;
    prepare_error_weight_block(*img, x, y, z, p, c, &ewb, &ewbo);
    return ewb;
}

// Weights of exactly 1 in every channel and channel set.
error_weight_block unit_weights() {
    error_weight_block ewb;
    for (int t = 0; t < 216; ++t) {
        ewb.channel_weight[t] = float4(1, 1, 1, 1);
        for (float* a : {ewb.weight_rgba, ewb.weight_gba, ewb.weight_rba, ewb.weight_rga, ewb.weight_rgb, ewb.weight_rg,
                         ewb.weight_rb, ewb.weight_gb, ewb.weight_ra, ewb.weight_r, ewb.weight_g, ewb.weight_b,
                         ewb.weight_a})
            a[t] = 1;
    }
    ewb.has_zero_weight_texel = 0;
    return ewb;
}

// A block whose work colours are given per texel (0..65535 values).
imageblock work_block(int n, const std::function<float4(int)>& f) {
    imageblock b;
    std::memset(&b, 0, sizeof b);
    for (int t = 0; t < n; ++t) {
        const float4 c = f(t);
        for (int ch = 0; ch < 4; ++ch)
            b.orig[4 * t + ch] = c[ch] / 65535.0f;
    }
    imageblock_initialize_work_from_orig(&b, n);
    for (int t = 0; t < n; ++t) {
        const float4 c = f(t);
        for (int ch = 0; ch < 4; ++ch)
            b.work[4 * t + ch] = c[ch];
    }
    update_imageblock_flags(&b, n, 1, 1);
    return b;
}

partitioning part(int x, int y, int z, int count, int index) {
    partitioning pt;
    EXPECT_TRUE(get_partitioning(x, y, z, count, index, &pt));
    return pt;
}

// Whether two partitionings put the texels together the same way.
bool same_assignment(const partition_info& a, const partition_info& b, int n) {
    int map[4] = {-1, -1, -1, -1}, back[4] = {-1, -1, -1, -1};
    for (int t = 0; t < n; ++t) {
        const int p = a.texel_partition[t], q = b.texel_partition[t];
        if (map[p] < 0 && back[q] < 0) {
            map[p] = q;
            back[q] = p;
        }
        if (map[p] != q)
            return false;
    }
    return true;
}

TEST(PartitionTables, TexelListsAndWeightListsMatchTheTables) {
    for (const auto& sz : std::vector<std::array<int, 3>>{{4, 4, 1}, {8, 8, 1}, {12, 12, 1}, {4, 4, 4}}) {
        const int n = sz[0] * sz[1] * sz[2];
        for (int count = 1; count <= 4; ++count)
            for (int i = 0; i < (count == 1 ? 1 : 1024); i += 37) {
                const partitioning pt = part(sz[0], sz[1], sz[2], count, i);
                int seen = 0;
                for (int p = 0; p < 4; ++p) {
                    EXPECT_EQ(pt.texel_count(p), p < 4 ? pt.info->partition_texel_count[p] : 0);
                    for (int k = 0; k < pt.texel_count(p); ++k) {
                        EXPECT_EQ(pt.info->texel_partition[pt.texels(p)[k]], p);
                        if (k) {
                            EXPECT_LT(pt.texels(p)[k - 1], pt.texels(p)[k]);
                        }
                        ++seen;
                    }
                }
                EXPECT_EQ(seen, n);
            }
        const block_size_descriptor* d = get_block_size_descriptor(sz[0], sz[1], sz[2]);
        for (int g = 0; g < d->grid_count; ++g) {
            decimation dt;
            ASSERT_TRUE(get_decimation(sz[0], sz[1], sz[2], g, &dt));
            // Every texel's contributions appear once in the weight-side lists, with the same fraction.
            float sum[216] = {};
            for (int w = 0; w < dt.table->weight_count; ++w)
                for (int k = 0; k < dt.table->weight_texel_count[w]; ++k)
                    sum[dt.table->weight_texel_index[w][k]] += dt.table->weight_texel_frac_f[w][k];
            for (int t = 0; t < n; ++t)
                EXPECT_EQ(sum[t], 16.0f);
        }
    }
    partitioning bad;
    EXPECT_FALSE(get_partitioning(4, 4, 1, 2, 1024, &bad));
    EXPECT_FALSE(get_partitioning(4, 4, 1, 5, 0, &bad));
}

TEST(PartitionAverages, FormsAndTheirDifferences) {
    const partitioning pt = part(4, 4, 1, 1, 0);
    // Identical texels: zero direction, (1, 1, 1) in the three-channel form.
    imageblock flat = work_block(16, [](int) { return float4(100, 200, 300, 400); });
    error_weight_block ewb = unit_weights();
    const float4 s4[1] = {float4(2, 1, 1, 1)};
    float4 a4[1], d4[1];
    float3 w0[1], w1[1], w2[1], w3[1];
    compute_averages_and_directions_rgba(pt, flat, ewb, s4, a4, d4, w0, w1, w2, w3);
    EXPECT_VEC(d4[0], (std::vector<float>{0, 0, 0, 0}), 0);
    EXPECT_NEAR(a4[0].x, 200, 1e-3f);  // averages scaled, directions not
    EXPECT_NEAR(a4[0].y, 200, 1e-3f);
    const float3 s3[1] = {float3(1, 1, 1)};
    float3 a3[1], d3[1];
    compute_averages_and_directions_3_components(pt, flat, ewb, s3, 0, 1, 2, a3, d3);
    EXPECT_VEC(d3[0], (std::vector<float>{1, 1, 1}), 0);
    const float2 s2[1] = {float2(1, 1)};
    float2 a2[1], d2[1];
    compute_averages_and_directions_2_components(pt, flat, ewb, s2, 1, 2, a2, d2);
    EXPECT_VEC(d2[0], (std::vector<float>{0, 0}), 0);
    // Alpha alone varies: the direction is (0, 0, 0, a), a > 0, its without-alpha part zero.
    imageblock alpha = work_block(16, [](int t) { return float4(100, 100, 100, float(t * 1000)); });
    compute_averages_and_directions_rgba(pt, alpha, ewb, s4, a4, d4, w0, w1, w2, w3);
    EXPECT_EQ(d4[0].x, 0);
    EXPECT_GT(d4[0].w, 0);
    EXPECT_VEC(w3[0], (std::vector<float>{0, 0, 0}), 0);
    // Equal spread in red and green: the tie keeps red's sum (which also holds the green part).
    imageblock tie = work_block(16, [](int t) { return float4(float(t % 2) * 10, float(t % 2) * 10, 0, 0); });
    compute_averages_and_directions_2_components(pt, tie, ewb, s2, 0, 1, a2, d2);
    EXPECT_GT(d2[0].x, 0);
    EXPECT_EQ(d2[0].x, d2[0].y);
    // An unlisted set is reported and goes on with its own channels, weighted as the first
    // listed set (weight_gba, weight_rg); a channel number outside 0 to 3 takes that set's
    // channels. Nothing ends the process.
    std::string said;
    sink s{[](void* c, const char* t) { *static_cast<std::string*>(c) += t; }, &said};
    imageblock ramp = work_block(16, [](int t) { return float4(float(t), float(100 + t), float(1000 * t), 7); });
    error_weight_block lop = unit_weights();
    for (int t = 0; t < 16; ++t) {
        lop.weight_gba[t] = t < 8 ? 1.0f : 3.0f;  // the average of blue leans to the upper texels
        lop.weight_rg[t] = t < 8 ? 3.0f : 1.0f;
    }
    struct set3 {
        int c1, c2, c3;
        float want[3];
    };
    // Weighted by weight_gba: sum of 1000 t over t < 8 once and t >= 8 three times, over 32.
    const float blue = 1000.0f * (28 + 3 * 92) / 32.0f, red = (28 + 3 * 92) / 32.0f;
    // (0, 0, 7) and (1, 1, 7) are no listed set, though their channel numbers sum like (0, 1, 3)
    // and (1, 2, 3) would in a folded key.
    for (const set3& k : {set3{2, 1, 0, {blue, 100 + red, red}}, set3{0, 0, 2, {red, red, blue}},
                          set3{5, 1, 2, {100 + red, blue, 7}}, set3{0, 0, 7, {100 + red, blue, 7}},
                          set3{1, 1, 7, {100 + red, blue, 7}}}) {
        said.clear();
        compute_averages_and_directions_3_components(pt, ramp, lop, s3, k.c1, k.c2, k.c3, a3, d3, &s);
        EXPECT_EQ(said, "Astc codec internal error\n") << k.c1 << k.c2 << k.c3;
        EXPECT_VEC(a3[0], (std::vector<float>{k.want[0], k.want[1], k.want[2]}), 1e-3f);
    }
    said.clear();
    compute_averages_and_directions_2_components(pt, tie, ewb, s2, 0, 3, a2, d2, &s);
    EXPECT_EQ(said, "Astc codec internal error\n");
    EXPECT_GT(d2[0].x, 0);  // red, and alpha (constant 0) beside it
    EXPECT_EQ(d2[0].y, 0);
    EXPECT_EQ(a2[0].y, 0);
    compute_averages_and_directions_2_components(pt, ramp, lop, s2, 2, 0, a2, d2, &s);
    const float rg_blue = 1000.0f * (3 * 28 + 92) / 32.0f, rg_red = (3 * 28 + 92) / 32.0f;
    EXPECT_VEC(a2[0], (std::vector<float>{rg_blue, rg_red}), 1e-3f);
    compute_averages_and_directions_2_components(pt, ramp, lop, s2, 0, 9, a2, d2, &s);
    EXPECT_VEC(a2[0], (std::vector<float>{rg_red, 100 + rg_red}), 1e-3f);
}

TEST(LineErrors, ProjectionsSkipsAndLengths) {
    const partitioning pt = part(4, 4, 1, 1, 0);
    imageblock b = work_block(16, [](int t) { return float4(3, 4, float(t), 0); });
    error_weight_block ewb = weights_for(b, 4, 4, 1);
    for (int t = 0; t < 16; ++t)
        ewb.channel_weight[t] = float4(1, 2, 0, 0);
    // A red-green line along red: parameter 3, projection (3, 0), 2 * 16 per texel.
    const processed_line2 red = {{0, 0}, {1, 0}, {1, 0}};
    float len[4];
    EXPECT_EQ(compute_error_squared_rg(pt, b, ewb, &red, len), 16 * 32.0f);
    EXPECT_EQ(len[0], 1e-7f);  // identical parameters
    // Texels on the line add nothing; the length is their parameter span.
    const processed_line3 blue = {{3, 4, 0}, {0, 0, 1}, {0, 0, 1}};
    EXPECT_EQ(compute_error_squared_rgb(pt, b, ewb, &blue, len), 0);
    EXPECT_EQ(len[0], 15);
    // A zero-weight texel far off the line counts only when the flag is clear.
    b.work[4 * 5 + 0] = 1000;
    ewb.weight_rgb[5] = 0;
    ewb.has_zero_weight_texel = 0;
    EXPECT_GT(compute_error_squared_rgb(pt, b, ewb, &blue, len), 0);
    ewb.has_zero_weight_texel = 1;
    EXPECT_EQ(compute_error_squared_rgb(pt, b, ewb, &blue, len), 0);
    for (int t = 0; t < 16; ++t)
        ewb.weight_rgb[t] = 0;
    EXPECT_EQ(compute_error_squared_rgb(pt, b, ewb, &blue, len), 0);
    EXPECT_EQ(len[0], 1e-7f);
    // The four-channel member compares in double: 1e-20f is above 1e-20 in double only.
    ewb.weight_rgba[0] = 1e-20f;
    const processed_line4 l4 = {{3, 4, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    for (int t = 1; t < 16; ++t)
        ewb.weight_rgba[t] = 0;
    compute_error_squared_rgba(pt, b, ewb, &l4, len);
    EXPECT_EQ(len[0], 1e-7f);  // texel 0 alone counts
    // The single-partition member: a partition without texels gives 0.
    const partitioning two = part(4, 4, 1, 2, 1);
    EXPECT_EQ(compute_error_squared_rgb_single_partition(3, 4, 4, 1, two, b, ewb, blue), 0);
}

TEST(KMeansOrdering, SeedingRepairAndOrdering) {
    imageblock b = work_block(16, [](int t) { return float4(float(t * 100), 0, 0, 0); });
    float4 c[4];
    kpp_initialize(4, 4, 1, 2, b, c);
    EXPECT_EQ(c[0].x, 900);  // texel 9 of 16
    imageblock big = work_block(144, [](int t) { return float4(float(t), 0, 0, 0); });
    kpp_initialize(12, 12, 1, 2, big, c);
    EXPECT_EQ(c[0].x, 25);
    // A constant block: the repair puts texels 1 .. k-1 alone in their clusters.
    imageblock flat = work_block(16, [](int) { return float4(7, 7, 7, 7); });
    kpp_initialize(4, 4, 1, 4, flat, c);
    int assign[216];
    basic_kmeans_assign_pass(4, 4, 1, 4, flat, c, assign);
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(assign[t], t >= 1 && t <= 3 ? t : 0);
    // Swapped labels count 0; invalid partitionings get 255 and sort last, ties by index.
    const partition_info* table = get_partition_table(4, 4, 1, 2);
    uint64_t swapped[2] = {table[5].coverage_bitmaps[1], table[5].coverage_bitmaps[0]};
    int mismatch[1024], order[1024];
    count_partition_mismatch_bits(4, 4, 1, 2, swapped, mismatch);
    EXPECT_EQ(mismatch[5], 0);
    get_partition_ordering_by_mismatch_bits(mismatch, order);
    int invalid = 0;
    for (int i = 0; i < 1024; ++i)
        invalid += table[i].partition_count != 2;
    ASSERT_GT(invalid, 0);
    for (int i = 1; i < 1024; ++i) {
        EXPECT_LE(mismatch[order[i - 1]], mismatch[order[i]]);
        if (mismatch[order[i - 1]] == mismatch[order[i]]) {
            EXPECT_LT(order[i - 1], order[i]);
        }
    }
    for (int i = 1024 - invalid; i < 1024; ++i)
        EXPECT_EQ(mismatch[order[i]], 255);
}

TEST(PartitionSearch, ImprecisionAndLimits) {
    const std::pair<int, float> est[] = {{20, 0.03f}, {21, 0.04f}, {31, 0.04f}, {32, 0.05f}, {41, 0.05f}, {42, 0.055f}};
    for (const auto& e : est)
        EXPECT_EQ(weight_imprecision_estim(e.first), e.second) << e.first;
    // Limit 0: every output is the partitioning at position 0, dual-plane with red.
    imageblock b = work_block(64, [](int t) { return float4(float(t * 900), float((t * 7) % 64 * 1000), 5000, 0); });
    error_weight_block ewb = weights_for(b, 8, 8, 1);
    int order[1024];
    kmeans_compute_partition_ordering(8, 8, 1, 2, b, order);
    int u[1], sc[1], d[2];
    find_best_partitionings(0, 8, 8, 1, 2, b, ewb, 1, u, sc, d);
    EXPECT_EQ(u[0], order[0]);
    EXPECT_EQ(sc[0], order[0]);
    EXPECT_EQ(d[0], order[0]);
    EXPECT_EQ(d[1], order[0]);
    // Limit 1: position 0 is evaluated and position 1 stops the scan, so both single-plane picks
    // end at position 0 (the second falling back) and both dual-plane picks name it, with two
    // different channels.
    find_best_partitionings(1, 8, 8, 1, 2, b, ewb, 1, u, sc, d);
    EXPECT_EQ(u[0], order[0]);
    EXPECT_EQ(sc[0], order[0]);
    EXPECT_EQ(d[0] & 1023, order[0]);
    EXPECT_EQ(d[1] & 1023, order[0]);
    EXPECT_NE(d[0] >> 10, d[1] >> 10);
    // With a limit, the two single-plane lists differ.
    find_best_partitionings(64, 8, 8, 1, 2, b, ewb, 1, u, sc, d);
    EXPECT_NE(u[0], sc[0]);
}

// Channel extents per partition: texels whose mean weight is above 1e-10 count, alpha compared in
// double precision and red, green, blue in single (a weight of 1e-10f counts for alpha alone); a
// partition without a counting texel, or with one value, gets 0 to 1e-10.
TEST(PartitionSearch, ChannelExtentsPerPartition) {
    const partitioning pt = part(4, 4, 1, 2, 7);
    imageblock b = work_block(16, [](int t) { return float4(float(100 * t), float(200 * t), float(300 * t), 7); });
    error_weight_block ewb = unit_weights();
    int texels[2][16], n[2] = {0, 0};
    for (int t = 0; t < 16; ++t) {
        const int p = pt.info->texel_partition[t];
        texels[p][n[p]++] = t;
    }
    ASSERT_GE(n[0], 2);
    ASSERT_GE(n[1], 2);
    // Partition 1: every texel at exactly 1e-10f; alpha varies there.
    for (int i = 0; i < n[1]; ++i) {
        ewb.weight_rgba[texels[1][i]] = 1e-10f;
        b.work[4 * texels[1][i] + 3] = float(1000 + i);
    }
    float rmin[4], rmax[4], gmin[4], gmax[4], bmin[4], bmax[4], amin[4], amax[4];
    find_rgb_extents_per_partition(4, 4, 1, pt, b, ewb, rmin, rmax, gmin, gmax, bmin, bmax);
    find_alpha_extents_per_partition(4, 4, 1, pt, b, ewb, amin, amax);
    const int first = texels[0][0], last = texels[0][n[0] - 1];
    EXPECT_EQ(rmin[0], 100.0f * first);
    EXPECT_EQ(rmax[0], 100.0f * last);
    EXPECT_EQ(gmin[0], 200.0f * first);
    EXPECT_EQ(bmax[0], 300.0f * last);
    EXPECT_EQ(amin[0], 0.0f);  // constant alpha in partition 0
    EXPECT_EQ(amax[0], 1e-10f);
    EXPECT_EQ(rmin[1], 0.0f);  // 1e-10f is not above 1e-10f
    EXPECT_EQ(rmax[1], 1e-10f);
    EXPECT_EQ(bmax[1], 1e-10f);
    EXPECT_EQ(amin[1], 1000.0f);  // but it is above 1e-10 in double precision
    EXPECT_EQ(amax[1], float(1000 + n[1] - 1));
}

// Blocks drawn from a known partitioning, distinct colours per partition: the search returns it
// (or one grouping the texels alike).
TEST(PartitionSearch, RecoversKnownPartitionings) {
    struct kase {
        int x, y, z, count, index;
        bool alpha;
    };
    const kase cases[] = {{8, 8, 1, 2, 17, false},  {8, 8, 1, 2, 300, true},   {6, 6, 1, 3, 77, false},
                          {8, 8, 1, 3, 501, true},  {8, 8, 1, 4, 900, false},  {12, 12, 1, 4, 42, true},
                          {4, 4, 1, 2, 3, false},   {5, 5, 1, 3, 211, false},  {4, 4, 4, 2, 60, false},
                          {5, 5, 5, 3, 400, true}};
    const float4 palette[4] = {float4(60000, 3000, 9000, 65535), float4(2000, 50000, 30000, 20000),
                               float4(30000, 30000, 60000, 40000), float4(10000, 10000, 1000, 5000)};
    std::mt19937 rng(11);
    for (const kase& k : cases) {
        const int n = k.x * k.y * k.z;
        partitioning pt;
        // The next valid partitioning from the chosen index.
        int index = k.index;
        while (!get_partitioning(k.x, k.y, k.z, k.count, index, &pt) || pt.count() != k.count)
            ++index;
        imageblock b = work_block(n, [&](int t) {
            float4 c = palette[pt.info->texel_partition[t]];
            c.x = c.x + float(rng() % 200);  // a little spread along a line
            c.y = c.y + float(rng() % 200);
            if (!k.alpha)
                c.w = 65535;
            return c;
        });
        error_weight_block ewb = weights_for(b, k.x, k.y, k.z);
        int u[2], sc[2], d[4];
        find_best_partitionings(64, k.x, k.y, k.z, k.count, b, ewb, 2, u, sc, d);
        const partition_info* table = get_partition_table(k.x, k.y, k.z, k.count);
        bool found = false;
        for (int i = 0; i < 2; ++i)
            found = found || same_assignment(table[u[i]], *pt.info, n) || same_assignment(table[sc[i]], *pt.info, n);
        for (int i = 0; i < 4; ++i) {
            found = found || same_assignment(table[d[i] & 1023], *pt.info, n);
            if (!k.alpha) {
                EXPECT_NE(d[i] >> 10, 3) << "constant alpha gave an alpha dual-plane candidate";
            }
        }
        EXPECT_TRUE(found) << k.x << "x" << k.y << "x" << k.z << " count " << k.count << " index " << index;
    }
    // Red and green rising together, alpha varying on its own: an alpha dual-plane candidate.
    partitioning pt = part(8, 8, 1, 2, 17);
    imageblock b = work_block(64, [&](int t) {
        float4 c = palette[pt.info->texel_partition[t]];
        const float r = float(rng() % 20000);
        c.x = c.x - r;
        c.y = c.y - r;
        c.w = float(rng() % 65535);
        return c;
    });
    error_weight_block ewb = weights_for(b, 8, 8, 1);
    int u[1], sc[1], d[2];
    find_best_partitionings(64, 8, 8, 1, 2, b, ewb, 1, u, sc, d);
    EXPECT_EQ(d[0] >> 10, 3);
}

// ---- Ideal endpoints and weights ----

TEST(IdealEndpoints, TexelsOnAKnownLineGiveItBack) {
    struct kase {
        float4 e0, e1;
        bool alpha;
    };
    const kase cases[] = {{float4(1000, 2000, 3000, 65535), float4(50000, 40000, 30000, 65535), false},
                          {float4(60000, 5000, 7000, 1000), float4(20000, 45000, 9000, 64000), true},
                          {float4(30000, 30000, 1000, 200), float4(30000, 30000, 61000, 200), false}};
    const partitioning pt = part(4, 4, 1, 1, 0);
    for (const kase& k : cases) {
        float want[16];
        for (int t = 0; t < 16; ++t)
            want[t] = t == 0 ? 0.0f : t == 15 ? 1.0f : float((t * 7) % 16) / 16.0f;
        imageblock b = work_block(16, [&](int t) { return k.e0 + (k.e1 - k.e0) * want[t]; });
        const error_weight_block ewb = unit_weights();
        endpoints_and_weights ei;
        compute_endpoints_and_ideal_weights_1_plane(4, 4, 1, pt, b, ewb, &ei);
        EXPECT_EQ(ei.endpoint_set.partition_count, 1);
        float range = 0;
        for (int c = 0; c < 4; ++c)
            range = std::max(range, std::fabs(k.e1[c] - k.e0[c]));
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(ei.endpoint_set.endpoint0[0][c], k.e0[c], 1e-3f * range) << c;
            EXPECT_NEAR(ei.endpoint_set.endpoint1[0][c], k.e1[c], 1e-3f * range) << c;
        }
        for (int t = 0; t < 16; ++t)
            EXPECT_NEAR(ei.ideal_weights[t], want[t], 1e-3f) << t;
    }
}

// The fitters by channel count fit their own channels and leave the others at the block's extents.
TEST(IdealEndpoints, FittersByChannelCountFitOnlyTheirChannels) {
    const partitioning pt = part(4, 4, 1, 1, 0);
    const float4 lo(1000, 2000, 3000, 4000), hi(50000, 40000, 30000, 20000);
    imageblock b = work_block(16, [&](int t) { return lo + (hi - lo) * (float(t) / 15.0f); });
    b.red_min = 11, b.red_max = 12, b.green_min = 21, b.green_max = 22;
    b.blue_min = 31, b.blue_max = 32, b.alpha_min = 41, b.alpha_max = 42;
    const error_weight_block ewb = unit_weights();
    struct kase {
        const char* name;
        std::function<void(endpoints_and_weights*)> fit;
        std::vector<int> fitted;
    };
    const kase cases[] = {
        {"1 component (blue)",
         [&](endpoints_and_weights* e) { compute_endpoints_and_ideal_weights_1_component(4, 4, 1, pt, b, ewb, e, 2); },
         {2}},
        {"2 components (red, blue)",
         [&](endpoints_and_weights* e) {
             compute_endpoints_and_ideal_weights_2_components(4, 4, 1, pt, b, ewb, e, 0, 2);
         },
         {0, 2}},
        {"3 components (green, blue, alpha)",
         [&](endpoints_and_weights* e) {
             compute_endpoints_and_ideal_weights_3_components(4, 4, 1, pt, b, ewb, e, 1, 2, 3);
         },
         {1, 2, 3}},
        {"rgba", [&](endpoints_and_weights* e) { compute_endpoints_and_ideal_weights_rgba(4, 4, 1, pt, b, ewb, e); },
         {0, 1, 2, 3}},
    };
    const float extent_lo[4] = {11, 21, 31, 41}, extent_hi[4] = {12, 22, 32, 42};
    for (const kase& k : cases) {
        endpoints_and_weights ei;
        std::memset(&ei, 0, sizeof ei);
        k.fit(&ei);
        EXPECT_EQ(ei.endpoint_set.partition_count, 1) << k.name;
        for (int c = 0; c < 4; ++c) {
            const bool fitted = std::find(k.fitted.begin(), k.fitted.end(), c) != k.fitted.end();
            const float want0 = fitted ? lo[c] : extent_lo[c], want1 = fitted ? hi[c] : extent_hi[c];
            EXPECT_NEAR(ei.endpoint_set.endpoint0[0][c], want0, 0.05f) << k.name << " channel " << c;
            EXPECT_NEAR(ei.endpoint_set.endpoint1[0][c], want1, 0.05f) << k.name << " channel " << c;
        }
        for (int t = 0; t < 16; ++t)
            EXPECT_NEAR(ei.ideal_weights[t], float(t) / 15.0f, 1e-4f) << k.name << " texel " << t;
    }
}

TEST(IdealEndpoints, ZeroWeightsOrientationAndPlanes) {
    const partitioning pt = part(4, 4, 1, 1, 0);
    // Falling red: the direction is turned so endpoint0 holds the lower red.
    imageblock b = work_block(16, [](int t) { return float4(float(60000 - t * 1000), 500, 500, 900); });
    error_weight_block ewb = unit_weights();
    endpoints_and_weights ei, ei2;
    compute_endpoints_and_ideal_weights_1_plane(4, 4, 1, pt, b, ewb, &ei);
    EXPECT_LT(ei.endpoint_set.endpoint0[0].x, ei.endpoint_set.endpoint1[0].x);
    // Zero error weight everywhere: length 1e-7, every weight 0; the one-channel fit gives 0 ends.
    error_weight_block zero = unit_weights();
    for (int t = 0; t < 16; ++t)
        zero.weight_rgb[t] = zero.weight_r[t] = 0;
    compute_endpoints_and_ideal_weights_1_plane(4, 4, 1, pt, b, zero, &ei);
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(ei.ideal_weights[t], 0.0f);
    const int red = 0;
    compute_endpoints_and_ideal_weights(4, 4, 1, pt, b, zero, 1, &red, &ei);
    EXPECT_EQ(ei.endpoint_set.endpoint0[0].x, 0);
    EXPECT_EQ(ei.endpoint_set.endpoint1[0].x, 0);
    EXPECT_EQ(ei.ideal_weights[0], 1.0f);  // value * 1e7, clamped
    // Two planes, red separate, alpha constant: green and blue in plane 1, red alone in plane 2;
    // unfitted channels hold the block's extents.
    imageblock c = work_block(16, [](int t) { return float4(float(t * 1000), float(t * 300), float(40000 - t * 200), 900); });
    compute_endpoints_and_ideal_weights_2_planes(4, 4, 1, pt, c, ewb, 0, &ei, &ei2);
    EXPECT_EQ(ei.endpoint_set.endpoint0[0].x, c.red_min);
    EXPECT_EQ(ei.endpoint_set.endpoint1[0].x, c.red_max);
    EXPECT_EQ(ei2.endpoint_set.endpoint0[0].y, c.green_min);
    EXPECT_NEAR(ei2.endpoint_set.endpoint0[0].x, 0, 1e-3f);
    EXPECT_NEAR(ei2.endpoint_set.endpoint1[0].x, 15000, 1e-3f);
    EXPECT_NEAR(ei.ideal_weights[15], 1.0f, 1e-5f);
    // A NaN error weight gives a NaN error scale: reported for every such texel, in the
    // multi-channel and the one-channel fit, and the weights stay numbers.
    {
        std::string said;
        sink s{[](void* cx, const char* t) { *static_cast<std::string*>(cx) += t; }, &said};
        error_weight_block bad = unit_weights();
        bad.weight_rgb[4] = bad.weight_rgb[9] = kNaN;
        compute_endpoints_and_ideal_weights_1_plane(4, 4, 1, pt, c, bad, &ei, &s);
        EXPECT_EQ(said, "Astc codec internal error\nAstc codec internal error\n");
        for (int t = 0; t < 16; ++t)
            EXPECT_FALSE(std::isnan(ei.ideal_weights[t]));
        said.clear();
        bad.weight_g[1] = bad.weight_g[2] = bad.weight_g[3] = kNaN;
        const int green = 1;
        compute_endpoints_and_ideal_weights(4, 4, 1, pt, c, bad, 1, &green, &ei, &s);
        EXPECT_EQ(said, "Astc codec internal error\nAstc codec internal error\nAstc codec internal error\n");
    }
    // An unlisted pair (red with alpha) is reported, by the fitter and by the averages it asks
    // for, and fitted as asked, with weight_rg: red and alpha rise together, so their endpoints
    // span both ramps; green keeps the block's extents.
    {
        std::string said;
        sink s{[](void* cx, const char* t) { *static_cast<std::string*>(cx) += t; }, &said};
        imageblock ra = work_block(16, [](int t) { return float4(float(t * 1000), 300, 500, float(t * 2000)); });
        const int pair[2] = {0, 3};
        compute_endpoints_and_ideal_weights(4, 4, 1, pt, ra, ewb, 2, pair, &ei, &s);
        EXPECT_EQ(said, "Astc codec internal error\nAstc codec internal error\n");
        EXPECT_NEAR(ei.endpoint_set.endpoint0[0].x, 0, 1);
        EXPECT_NEAR(ei.endpoint_set.endpoint1[0].x, 15000, 1);
        EXPECT_NEAR(ei.endpoint_set.endpoint0[0].w, 0, 1);
        EXPECT_NEAR(ei.endpoint_set.endpoint1[0].w, 30000, 1);
        EXPECT_EQ(ei.endpoint_set.endpoint0[0].y, ra.green_min);
        for (int t = 0; t < 16; ++t)
            EXPECT_NEAR(ei.ideal_weights[t], t / 15.0f, 1e-5f) << t;
    }
    // Alpha separate on a block without alpha: reported, then done as the table says.
    std::string said;
    sink s{[](void* cx, const char* t) { *static_cast<std::string*>(cx) += t; }, &said};
    compute_endpoints_and_ideal_weights_2_planes(4, 4, 1, pt, c, ewb, 3, &ei, &ei2, &s);
    EXPECT_NE(said.find("internal error"), std::string::npos);
    EXPECT_NEAR(ei2.ideal_weights[3], 0.0f, 0);
}

// A set the fitters do not list (a repeated channel, channels out of order, a number naming no
// channel) is reported by the fitter, and by the averages where it asks for them, and fitted with
// the first listed set's weight; a number outside 0 to 3 takes that set's channels instead.
TEST(IdealEndpoints, UnlistedSetsAreReportedAndFittedWithTheFirstSetsWeight) {
    const partitioning pt = part(4, 4, 1, 1, 0);
    imageblock b = work_block(16, [](int t) { return float4(float(t * 1000), float(t * 500), float(t * 250), 900); });
    b.red_min = 11, b.red_max = 12, b.green_min = 21, b.green_max = 22;
    error_weight_block ewb = unit_weights();
    for (int t = 0; t < 4; ++t)
        ewb.weight_r[t] = ewb.weight_gba[t] = 0;  // the first one- and three-channel sets leave texels 0-3 out
    struct kase {
        std::vector<int> channels;
        int reports;
        bool first_texels_out;  // weighted by the first listed set of its size
        bool red_fitted, green_fitted;
        float red_low;  // 0 when not checked
    };
    const kase cases[] = {
        {{0, 0, 1}, 2, true, true, true, 4000}, {{1, 0}, 2, false, true, true, 0},
        {{3, 3}, 2, false, false, false, 0},    {{0, 0}, 2, false, true, false, 0},
        {{5}, 1, true, true, false, 4000},      {{0, 1, 7}, 1, true, false, true, 0},
    };
    for (const kase& k : cases) {
        std::string said;
        sink s{[](void* cx, const char* t) { *static_cast<std::string*>(cx) += t; }, &said};
        endpoints_and_weights ei;
        std::memset(&ei, 0, sizeof ei);
        compute_endpoints_and_ideal_weights(4, 4, 1, pt, b, ewb, int(k.channels.size()), k.channels.data(), &ei, &s);
        std::string want;
        for (int i = 0; i < k.reports; ++i)
            want += "Astc codec internal error\n";
        const std::string name = ::testing::PrintToString(k.channels);
        EXPECT_EQ(said, want) << name;
        EXPECT_EQ(ei.error_scales[0] == 0, k.first_texels_out) << name;
        EXPECT_EQ(ei.endpoint_set.endpoint0[0].x != 11, k.red_fitted) << name;
        EXPECT_EQ(ei.endpoint_set.endpoint0[0].y != 21, k.green_fitted) << name;
        if (k.red_low != 0) {
            EXPECT_NEAR(ei.endpoint_set.endpoint0[0].x, k.red_low, 1) << name;
        }
        EXPECT_VEC(ei.endpoint_set.endpoint0[1], (std::vector<float>{0, 0, 0, 0}), 0);  // one partition only
    }
}

// ---- Grid weights ----

int grid_of(const block_size_descriptor* d, int gw, int gh) {
    for (int g = 0; g < d->grid_count; ++g)
        if (d->grid_dims[g][0] == gw && d->grid_dims[g][1] == gh && d->grid_dims[g][2] == 1)
            return g;
    return -1;
}

// A texel's share of the weight error, and the set's error as the sum of the shares in texel order.
TEST(GridWeights, TexelErrorsMakeTheErrorOfTheSet) {
    decimation d;
    ASSERT_TRUE(get_decimation(6, 6, 1, 0, &d));
    const decimation_table& t = *d.table;
    ASSERT_LT(t.weight_count, t.texel_count);
    endpoints_and_weights ei;
    for (int i = 0; i < t.texel_count; ++i) {
        ei.ideal_weights[i] = float((i * 5) % 7) / 6.0f;
        ei.error_scales[i] = 0.5f + float(i % 3);
    }
    float g[64];
    for (int w = 0; w < t.weight_count; ++w)
        g[w] = float((w * 3) % 5) / 4.0f;
    float sum = 0;
    for (int i = 0; i < t.texel_count; ++i) {
        const float dv = compute_value_of_texel_flt(i, t, g) - ei.ideal_weights[i];
        const float e = compute_texel_error_of_weight_set(ei, i, t, g);
        EXPECT_EQ(e, (dv * dv) * ei.error_scales[i]) << i;
        sum += e;
    }
    EXPECT_EQ(compute_error_of_weight_set(ei, t, g), sum);
}

TEST(GridWeights, InfilledWeightsComeBackAndQuantiseWithinHalfALevel) {
    const block_size_descriptor* d = get_block_size_descriptor(8, 8, 1);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.1f, 0.9f);
    for (const auto& g : std::vector<std::pair<int, int>>{{4, 4}, {5, 3}, {6, 6}, {2, 2}}) {
        decimation dt;
        ASSERT_TRUE(get_decimation(8, 8, 1, grid_of(d, g.first, g.second), &dt));
        float grid[64], back[64], scales[64];
        for (int i = 0; i < dt.table->weight_count; ++i)
            grid[i] = u(rng);
        endpoints_and_weights ei;
        for (int t = 0; t < 64; ++t) {
            ei.ideal_weights[t] = compute_value_of_texel_flt(t, *dt.table, grid);
            ei.error_scales[t] = 1;
        }
        compute_ideal_weights_for_decimation_table(ei, dt, back, scales);
        for (int i = 0; i < dt.table->weight_count; ++i)
            EXPECT_NEAR(back[i], grid[i], 0.05f) << g.first << "x" << g.second << " weight " << i;
        // Quantised at every level over 0..1: the adjustment only takes moves that lower the
        // error, so the result is no worse than rounding each weight to its nearest level.
        for (int level = 0; level < 12; ++level) {
            const weight_quant_entry& qe = quant().quant_and_xfer_tables[level];
            float out[64], nearest[64];
            uint8_t sym[64];
            compute_ideal_quantized_weights_for_decimation_table(ei, dt, 0, 1, grid, out, sym, level);
            for (int i = 0; i < dt.table->weight_count; ++i) {
                EXPECT_EQ(out[i], qe.weight_fraction[sym[i]]);
                nearest[i] = qe.weight_fraction[qe.nearest_symbol[int(std::floor(0.5f + 1024 * grid[i]))]];
                EXPECT_LE(std::fabs(nearest[i] - grid[i]), half_level(level, grid[i]));
            }
            EXPECT_LE(compute_error_of_weight_set(ei, *dt.table, out),
                      compute_error_of_weight_set(ei, *dt.table, nearest) * 1.0001f + 1e-7f)
                << "level " << level;
        }
    }
    // A full-resolution grid copies the texels' weights and scales.
    const block_size_descriptor* d4 = get_block_size_descriptor(4, 4, 1);
    decimation full;
    ASSERT_TRUE(get_decimation(4, 4, 1, grid_of(d4, 4, 4), &full));
    endpoints_and_weights ei;
    for (int t = 0; t < 16; ++t) {
        ei.ideal_weights[t] = t / 15.0f;
        ei.error_scales[t] = float(t + 1);
    }
    float w[64], sc[64], q[64];
    uint8_t sym[64];
    compute_ideal_weights_for_decimation_table(ei, full, w, sc);
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(w[t], t / 15.0f);
        EXPECT_EQ(sc[t], float(t + 1));
    }
    // There the quantiser only rounds: within half a level at every level.
    for (int level = 0; level < 12; ++level) {
        compute_ideal_quantized_weights_for_decimation_table(ei, full, 0, 1, w, q, sym, level);
        for (int t = 0; t < 16; ++t)
            EXPECT_LE(std::fabs(q[t] - w[t]), half_level(level, w[t])) << level;
    }
    // A range of 0.5 or less spreads the levels over 0..1; a wider one over the range.
    compute_ideal_quantized_weights_for_decimation_table(ei, full, 0.2f, 0.7f, w, q, sym, 0);
    EXPECT_EQ(q[0], 0.0f);
    EXPECT_EQ(q[15], 1.0f);
    compute_ideal_quantized_weights_for_decimation_table(ei, full, -0.5f, 0.5f, w, q, sym, 0);
    EXPECT_EQ(q[15], 0.5f);
    // NaN weights map to a table position, never outside it.
    float nanw[64];
    for (float& v : nanw)
        v = kNaN;
    compute_ideal_quantized_weights_for_decimation_table(ei, full, 0, 1, nanw, q, sym, 5);
    for (int t = 0; t < 16; ++t)
        EXPECT_LT(sym[t], 8);
    EXPECT_EQ(checked_index(kNaN, 0, 1024), 0);
    EXPECT_EQ(checked_index(1e30f, 0, 1024), 1024);
    EXPECT_EQ(checked_index(-5, 0, 1024), 0);
}

// A grid with as many weights as the block has texels but another shape (2 x 8 on 4 x 4, the
// like in 3D) copies into each weight the ideal weight and error scale of the first texel it
// reaches; a weight that reaches none takes texel 0's.
TEST(GridWeights, AWeightOfAFullCountGridTakesItsFirstTexel) {
    const int sizes[][3] = {{4, 4, 1}, {5, 4, 1}, {6, 6, 1}, {8, 6, 1}, {10, 10, 1}, {4, 4, 4}, {3, 3, 3}};
    int grids = 0, unreached = 0;
    for (const auto& b : sizes) {
        const block_size_descriptor* d = get_block_size_descriptor(b[0], b[1], b[2]);
        ASSERT_NE(d, nullptr);
        for (int g = 0; g < d->grid_count; ++g) {
            decimation dt;
            ASSERT_TRUE(get_decimation(b[0], b[1], b[2], g, &dt));
            const decimation_table& t = *dt.table;
            if (t.weight_count != t.texel_count)
                continue;
            ++grids;
            endpoints_and_weights ei;
            for (int i = 0; i < t.texel_count; ++i) {
                ei.ideal_weights[i] = float(i + 1) / 256.0f;
                ei.error_scales[i] = float(3 * i + 2);
            }
            float w[64], sc[64];
            compute_ideal_weights_for_decimation_table(ei, dt, w, sc);
            for (int k = 0; k < t.weight_count; ++k) {
                // The first texel, in texel order, with weight k among its contributions.
                int first = -1;
                for (int i = 0; i < t.texel_count && first < 0; ++i)
                    for (int s = 0; s < t.texel_weight_count[i]; ++s)
                        if (t.texel_weight_index[i][s] == k && t.texel_weight_frac[i][s] != 0)
                            first = i;
                unreached += first < 0;
                const int texel = first < 0 ? 0 : first;
                EXPECT_EQ(w[k], ei.ideal_weights[texel]) << b[0] << "x" << b[1] << "x" << b[2] << " grid " << g
                                                         << " weight " << k;
                EXPECT_EQ(sc[k], ei.error_scales[texel]) << b[0] << "x" << b[1] << "x" << b[2] << " grid " << g
                                                         << " weight " << k;
            }
        }
    }
    EXPECT_GT(grids, 8);
    EXPECT_GT(unreached, 0);
}

// ---- Angular search ----

TEST(AngularSearch, TablesGridsAndBounds) {
    const angular_tables& a = prepare_angular_tables();  // runs itself; calling it is harmless
    const int limits[13] = {8, 12, 16, 20, 24, 32, 36, 40, 48, 56, 64, 82, 87};
    for (int l = 0; l < 13; ++l)
        EXPECT_EQ(a.level_stepping_limit[l], limits[l]) << l;
    EXPECT_EQ(a.stepping_table[87], 35.5f);
    for (int k = 0; k < 88; ++k) {
        EXPECT_EQ(a.stepping_step_size[k], 1.0f / a.stepping_table[k]) << k;
        EXPECT_EQ(a.stepping_step_size_squared[k], a.stepping_step_size[k] * a.stepping_step_size[k]) << k;
        EXPECT_EQ(a.stepping_sin[0][k], 0.0f) << k;  // phase 0
        EXPECT_EQ(a.stepping_cos[0][k], 1.0f) << k;
    }
    // Samples on a 1/7 grid with a phase on the 63-step circle: error 0 at stepping 7.
    float samples[64], weights[64];
    for (int i = 0; i < 32; ++i) {
        samples[i] = float(i % 8) / 7.0f;
        weights[i] = 1;
    }
    float offsets[88], err[88], cl[88], ch[88];
    int8_t lo[88], hi[88];
    compute_angular_offsets(32, samples, weights, 87, offsets);
    compute_lowest_and_highest_weight(32, samples, weights, 87, offsets, lo, hi, err, cl, ch);
    ASSERT_EQ(a.stepping_table[28], 7.0f);
    EXPECT_LT(err[28], 1e-10f);
    EXPECT_EQ(hi[28] - lo[28], 7);
    // 0/1 samples at the two-value level: bounds within 1e-6 of 0 and 1.
    for (int i = 0; i < 16; ++i)
        samples[i] = float(i % 2);
    float low[12], high[12];
    compute_angular_endpoints_for_quantization_levels(16, samples, weights, 11, low, high);
    EXPECT_NEAR(low[0], 0.0f, 1e-6f);
    EXPECT_NEAR(high[0], 1.0f, 1e-6f);
    // The 32-level quantisation spans 33 values: 32 step sizes.
    bool found = false;
    for (int k = 0; k < 88; ++k)
        found = found || std::fabs((high[11] - low[11]) - 32 * a.stepping_step_size[k]) < 1e-5f;
    EXPECT_TRUE(found);
    // NaN samples find no range: reported, bounds 0..1, and the process goes on.
    for (int i = 0; i < 16; ++i)
        samples[i] = kNaN;
    std::string said;
    sink s{[](void* c, const char* t) { *static_cast<std::string*>(c) += t; }, &said};
    compute_angular_endpoints_for_quantization_levels(16, samples, weights, 3, low, high, &s);
    EXPECT_EQ(said, "ERROR: Unable to find an encoding within the specified error limits. Please revise the error "
                    "limit values and try again.\n");
    for (int l = 0; l <= 3; ++l) {
        EXPECT_EQ(low[l], 0.0f);
        EXPECT_EQ(high[l], 1.0f);
    }
}

TEST(AngularSearch, BlockModesGetTheirGridsBounds) {
    const block_size_descriptor* d = get_block_size_descriptor(6, 6, 1);
    std::vector<float> samples(87 * 128), weights(87 * 128, 1.0f);
    std::mt19937 rng(9);
    for (float& v : samples)
        v = float(rng() % 1000) / 1000.0f;
    std::vector<float> low(2048, -7), high(2048, -7), l2(2048, -7), h2(2048, -7);
    compute_angular_endpoints_1plane(0.99f, *d, samples.data(), weights.data(), low.data(), high.data());
    int handed = 0;
    for (int b = 0; b < 2048; ++b) {
        const block_mode_entry& m = d->modes[b];
        if (m.grid_index >= 0 && m.dual_plane == 0 && m.percentile <= 0.99f) {
            ++handed;
            float lo[12], hi[12];
            compute_angular_endpoints_for_quantization_levels(d->grid_weight_count[m.grid_index],
                                                              samples.data() + 64 * m.grid_index,
                                                              weights.data() + 64 * m.grid_index,
                                                              d->grid_max_quant_one_plane[m.grid_index], lo, hi);
            EXPECT_EQ(low[b], lo[m.weight_quant]);
            EXPECT_EQ(high[b], hi[m.weight_quant]);
        } else if (m.dual_plane == 1) {
            EXPECT_EQ(low[b], -7);  // dual-plane modes untouched by the one-plane search
        }
    }
    EXPECT_GT(handed, 0);
    compute_angular_endpoints_2planes(0.99f, *d, samples.data(), weights.data(), low.data(), high.data(), l2.data(),
                                      h2.data());
    for (int b = 0; b < 2048; ++b)
        if (d->modes[b].grid_index >= 0 && d->modes[b].dual_plane == 1 && d->modes[b].percentile <= 0.99f) {
            EXPECT_NE(l2[b], -7);
            EXPECT_LE(l2[b], h2[b]);
        }
}

// ---- Colour refit ----

TEST(ColourRefit, AveragesPlanesAndRejections) {
    const block_size_descriptor* d = get_block_size_descriptor(4, 4, 1);
    decimation full;
    ASSERT_TRUE(get_decimation(4, 4, 1, grid_of(d, 4, 4), &full));
    const partitioning pt = part(4, 4, 1, 1, 0);
    const int level = 5;  // 8 levels
    const weight_quant_entry& q = quant().quant_and_xfer_tables[level];
    uint8_t ramp[64], flat[64];
    for (int i = 0; i < 16; ++i) {
        ramp[i] = uint8_t(i % 8);
        flat[i] = 3;
    }
    const float4 e0 = {1000, 2000, 3000, 4000}, e1 = {41000, 32000, 23000, 60000};
    // Colours on the quantised weights of the ramp, alpha on the second plane's.
    imageblock b = work_block(16, [&](int t) {
        const float w1 = q.weight_fraction[ramp[t]];
        const float w2 = q.weight_fraction[ramp[15 - t]];
        float4 c = e0 + (e1 - e0) * w1;
        c.w = e0.w + (e1.w - e0.w) * w2;
        return c;
    });
    const error_weight_block ewb = unit_weights();
    float4 rgbs[4], rgbo[4];
    float2 lum[4];
    endpoints ep;
    ep.partition_count = 1;
    ep.endpoint0[0] = float4(-1, -1, -1, -1);
    ep.endpoint1[0] = float4(-1, -1, -1, -1);
    recompute_ideal_colors(4, 4, 1, level, &ep, rgbs, rgbo, lum, ramp, nullptr, -1, pt, *full.table, b, ewb);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(ep.endpoint0[0][c], e0[c], 1.0f) << c;
        EXPECT_NEAR(ep.endpoint1[0][c], e1[c], 1.0f) << c;
    }
    // Equal first-plane weights: weighted averages at both ends, ratio 1, one luminance twice.
    endpoints avg = ep;
    recompute_ideal_colors(4, 4, 1, level, &avg, rgbs, rgbo, lum, flat, nullptr, -1, pt, *full.table, b, ewb);
    float mean_r = 0;
    for (int t = 0; t < 16; ++t)
        mean_r += b.work[4 * t];
    EXPECT_NEAR(avg.endpoint0[0].x, mean_r / 16, 0.5f);
    EXPECT_EQ(avg.endpoint0[0].x, avg.endpoint1[0].x);
    EXPECT_EQ(rgbs[0].w, 1.0f);
    EXPECT_EQ(lum[0].x, lum[0].y);
    // Two planes, alpha on the second: each plane fits only its own channels.
    endpoints two;
    two.partition_count = 1;
    two.endpoint0[0] = float4(-1, -1, -1, -1);
    two.endpoint1[0] = float4(-1, -1, -1, -1);
    uint8_t rev[64];
    for (int i = 0; i < 16; ++i)
        rev[i] = ramp[15 - i];
    recompute_ideal_colors(4, 4, 1, level, &two, rgbs, rgbo, lum, flat, rev, 3, pt, *full.table, b, ewb);
    EXPECT_NEAR(two.endpoint0[0].w, e0.w, 1.0f);  // fitted on the second plane
    EXPECT_NEAR(two.endpoint1[0].w, e1.w, 1.0f);
    EXPECT_EQ(two.endpoint0[0].x, two.endpoint1[0].x);  // first plane flat: averages
    // A channel whose system is singular (no weight) keeps what came in.
    error_weight_block nored = unit_weights();
    for (int t = 0; t < 16; ++t)
        nored.weight_r[t] = 0;
    endpoints keep;
    keep.partition_count = 1;
    keep.endpoint0[0] = float4(-5, -5, -5, -5);
    keep.endpoint1[0] = float4(-6, -6, -6, -6);
    recompute_ideal_colors(4, 4, 1, level, &keep, rgbs, rgbo, lum, ramp, nullptr, -1, pt, *full.table, b, nored);
    EXPECT_EQ(keep.endpoint0[0].x, -5);
    EXPECT_EQ(keep.endpoint1[0].x, -6);
    EXPECT_NEAR(keep.endpoint1[0].y, e1.y, 1.0f);
    // Colours that darken as the weight grows: the scale solution (s1 <= s0) is rejected and the
    // default ratio lowest / highest scale stands.
    imageblock dark = work_block(16, [&](int t) { return e1 + (e0 - e1) * q.weight_fraction[ramp[t]]; });
    endpoints de = keep;
    recompute_ideal_colors(4, 4, 1, level, &de, rgbs, rgbo, lum, ramp, nullptr, -1, pt, *full.table, dark, ewb);
    float3 cs = {1e-17f, 1e-17f, 1e-17f}, cw = cs;
    for (int t = 0; t < 16; ++t) {
        cs = cs + float3(dark.work[4 * t], dark.work[4 * t + 1], dark.work[4 * t + 2]);
        cw = cw + float3(1, 1, 1);
    }
    const float3 dir = normalize(cs / cw);
    float lo = 1e10f, hi = 0;
    for (int t = 0; t < 16; ++t) {
        const float sv = dot(dir, float3(dark.work[4 * t], dark.work[4 * t + 1], dark.work[4 * t + 2]));
        lo = std::min(lo, sv);
        hi = std::max(hi, sv);
    }
    EXPECT_NEAR(rgbs[0].w, lo / hi, 1e-5f);
    EXPECT_NEAR(de.endpoint0[0].x, e1.x, 1.0f);  // the separate fit follows the colours
    // No weight in R, G, B: the base-plus-offset system is not a number and is rebuilt from the
    // endpoints that came in: the mean rise as offset, the base half of it below their middle.
    error_weight_block norgb = unit_weights();
    for (int t = 0; t < 16; ++t)
        norgb.weight_r[t] = norgb.weight_g[t] = norgb.weight_b[t] = 0;
    endpoints in;
    in.partition_count = 1;
    in.endpoint0[0] = float4(100, 200, 300, 0);
    in.endpoint1[0] = float4(400, 800, 1200, 0);
    recompute_ideal_colors(4, 4, 1, level, &in, rgbs, rgbo, lum, ramp, nullptr, -1, pt, *full.table, b, norgb);
    EXPECT_VEC(rgbo[0], (std::vector<float>{-50, 200, 450, 600}), 0.01f);
}

} // namespace
