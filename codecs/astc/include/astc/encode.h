// The block compressor's analysis half: small matrices and solvers, lines and planes, image
// statistics, error weights, the partition search and the fitting of ideal endpoints, grid
// weights, weight ranges and colours. Nothing here keeps per-block state or allocates per block;
// the tables it reads are built once per block size, thread-safely.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "astc/astc.h"

namespace astc {

// ---- Matrices ----
struct mat2 {
    float2 row[2];
};
struct mat3 {
    float3 row[3];
};
struct mat4 {
    float4 row[4];
};
float trace(const mat2& m);
float trace(const mat3& m);
float trace(const mat4& m);
float determinant(const mat2& m);
// ((m00² + m01²) + m10²) + m11²: the scale a determinant is judged against.
float mat2_sum_of_squares(const mat2& m);
float determinant(const mat3& m);
float determinant(const mat4& m);
float2 transform(const mat2& m, float2 v);
float3 transform(const mat3& m, float3 v);
float4 transform(const mat4& m, float4 v);
mat2 operator*(const mat2& a, const mat2& b);
mat3 operator*(const mat3& a, const mat3& b);
mat4 operator*(const mat4& a, const mat4& b);
mat2 adjugate(const mat2& m);
mat3 adjugate(const mat3& m);
mat4 adjugate(const mat4& m);
mat2 invert(const mat2& m);
mat3 invert(const mat3& m);
mat4 invert(const mat4& m);
float2 characteristic_poly(const mat2& m);
float3 characteristic_poly(const mat3& m);
float4 characteristic_poly(const mat4& m);
// Roots of the monic polynomial with the given non-leading coefficients (constant term in x);
// NaN where a root is not real.
float2 solve_monic(float2 c);
float3 solve_monic(float3 c);
float4 solve_monic(float4 c);
float2 eigenvalues(const mat2& m);
float3 eigenvalues(const mat3& m);
float4 eigenvalues(const mat4& m);
float2 eigenvector(const mat2& m, float lambda);
float3 eigenvector(const mat3& m, float lambda);
float4 eigenvector(const mat4& m, float lambda);
float4 gcross(const float4& a, const float4& b, const float4& c);

// ---- Lines and planes ----
struct line2 {
    float2 origin, direction;
};
struct line3 {
    float3 origin, direction;
};
struct line4 {
    float4 origin, direction;
};
struct processed_line2 {
    float2 base_point, param_vector, step_vector;
};
struct processed_line3 {
    float3 base_point, param_vector, step_vector;
};
struct processed_line4 {
    float4 base_point, param_vector, step_vector;
};
struct plane_3d {
    float3 origin, normal;
};
struct hyperplane_4d {
    float4 origin, normal;
};
float param_nearest_on_line(float2 p, const line2& l);
float param_nearest_on_line(float3 p, const line3& l);
float param_nearest_on_line(float4 p, const line4& l);
float point_line_distance(float2 p, const line2& l);
float point_line_distance(float3 p, const line3& l);
float point_line_distance(float4 p, const line4& l);
float point_line_distance_sqr(float2 p, const line2& l);
float point_line_distance_sqr(float3 p, const line3& l);
float point_line_distance_sqr(float4 p, const line4& l);
float point_plane_3d_distance(float3 p, const plane_3d& pl);
float point_hyperplane_4d_distance(float4 p, const hyperplane_4d& h);
plane_3d generate_plane_from_points(float3 p0, float3 p1, float3 p2);
hyperplane_4d generate_hyperplane_from_points(float4 p0, float4 p1, float4 p2, float4 p3);

// ---- Image statistics ----
// The neighbourhood statistics of the image last passed to compute_averages_and_variances, for
// the whole process (one compression at a time), indexed [z][y][x] without the border: each is
// slice pointers, row pointers and one block of elements. Null until the first call.
extern float4*** input_averages;
extern float4*** input_variances;
extern float*** input_alpha_averages;
// Releases the three (each level present), then allocates them for the size, uninitialised.
void allocate_input_averages_and_variances(int xsize, int ysize, int zsize);
// Fills the three for the image, in tiles of at most 32 x 32 x 32 texels; R, G and B are first
// linearised while perform_srgb_transform is set. Kernel reads beyond the padded image are
// clamped into it.
void compute_averages_and_variances(const astc_codec_image& img, float rgb_power, float alpha_power, int r1, int r2,
                                    swizzlepattern swz);
// One tile: origin in padded image coordinates (ox, oy, oz), size (tx, ty, tz), its place in the
// arrays (ax, ay, az).
void compute_tile_averages_and_variances(const astc_codec_image& img, swizzlepattern swz, int is3d, int ox, int oy,
                                         int oz, float rgb_power, float alpha_power, int tx, int ty, int tz, int r1,
                                         int r2, int ax, int ay, int az);

// ---- Error weights ----
// The three unnamed words are read by no codec operation.
struct error_weighting_params {
    int32_t : 32;
    float rgb_base_term;
    float rgb_mean_factor;
    float rgb_deviation_factor;
    int32_t : 32;
    float alpha_base_term;
    float alpha_mean_factor;
    float alpha_deviation_factor;
    float rgb_mean_mixing;
    int32_t : 32;
    int scale_rgb_by_alpha;
    int use_alpha_averages;
    int ra_normal_weighting;
    float artifact_suppression_power;
    float channel_scale[4];
    float artifact_suppression_weights[216];
    int partition_trial_limit;
    float mode_percentile_cutoff;
    float target_error_ratio;
    float partition_escalation_ratio;
    float dual_plane_correlation_cutoff;
    int refinement_passes;
};
struct error_weight_block {
    float4 channel_weight[216];
    float weight_rgba[216];
    float weight_gba[216];
    float weight_rba[216];
    float weight_rga[216];
    float weight_rgb[216];
    float weight_rg[216];
    float weight_rb[216];
    float weight_gb[216];
    float weight_ra[216];
    float weight_r[216];
    float weight_g[216];
    float weight_b[216];
    float weight_a[216];
    int has_zero_weight_texel;
};
struct error_weight_block_orig {
    float4 channel_weight[216];
};
void expand_block_artifact_suppression(int xdim, int ydim, int zdim, error_weighting_params* ewp);
// Reads the image statistics when the parameters need them (none while they cover no texel of the
// block) and perform_srgb_transform. Returns the total weight.
float prepare_error_weight_block(const astc_codec_image& img, int xdim, int ydim, int zdim,
                                 const error_weighting_params& ewp, const imageblock& blk, error_weight_block* ewb,
                                 error_weight_block_orig* ewbo);
void compute_block_covariance(int xdim, int ydim, int zdim, const imageblock& blk, const error_weight_block& ewb,
                              mat4* out, const sink* s = nullptr);
void prepare_block_statistics(int xdim, int ydim, int zdim, const imageblock& blk, const error_weight_block& ewb,
                              int* is_normal_map, float* lowest_correlation, const sink* s = nullptr);

// ---- Compressor-side views of the shared tables (built lazily per block size) ----
// Each partition's texels in increasing order: partition p holds texels[start[p] .. start[p+1]).
// One partitioning of a block size.
struct partitioning {
    const partition_info* info;
    int count() const { return info->partition_count; }
    int texel_count(int p) const { return p < 4 ? info->partition_texel_count[p] : 0; }
    const uint8_t* texels(int p) const { return info->partition_texels[p]; }
};
// Null for a bad size, count (1 to 4) or index.
bool get_partitioning(int x, int y, int z, int count, int index, partitioning* out);

// One weight grid of a block size, its infill in both directions.
struct decimation {
    const decimation_table* table;
};
bool get_decimation(int x, int y, int z, int grid, decimation* out);

// ---- Partition averages and directions ----
void compute_averages_and_directions_rgba(const partitioning& pt, const imageblock& blk, const error_weight_block& ewb,
                                          const float4* scale, float4* averages, float4* directions,
                                          float3* without_r, float3* without_g, float3* without_b, float3* without_a);
void compute_averages_and_directions_rgb(const partitioning& pt, const imageblock& blk, const error_weight_block& ewb,
                                         const float4* scale, float3* averages, float3* directions, float2* rg,
                                         float2* rb, float2* gb);
// An unlisted channel set reports the internal error and goes on with its own channels and the
// weights of the first listed set (weight_gba, weight_rg); a channel number outside 0 to 3 takes
// that set's channels too.
void compute_averages_and_directions_3_components(const partitioning& pt, const imageblock& blk,
                                                  const error_weight_block& ewb, const float3* scale, int c1, int c2,
                                                  int c3, float3* averages, float3* directions,
                                                  const sink* s = nullptr);
void compute_averages_and_directions_2_components(const partitioning& pt, const imageblock& blk,
                                                  const error_weight_block& ewb, const float2* scale, int c1, int c2,
                                                  float2* averages, float2* directions, const sink* s = nullptr);

// ---- Line-fit errors ----
#define ASTC_LINE_ERROR(name, line)                                                                                  \
    float name(const partitioning& pt, const imageblock& blk, const error_weight_block& ewb, const line* lines,      \
               float* lengths);
ASTC_LINE_ERROR(compute_error_squared_rg, processed_line2)
ASTC_LINE_ERROR(compute_error_squared_rb, processed_line2)
ASTC_LINE_ERROR(compute_error_squared_gb, processed_line2)
ASTC_LINE_ERROR(compute_error_squared_ra, processed_line2)
ASTC_LINE_ERROR(compute_error_squared_gba, processed_line3)
ASTC_LINE_ERROR(compute_error_squared_rba, processed_line3)
ASTC_LINE_ERROR(compute_error_squared_rga, processed_line3)
ASTC_LINE_ERROR(compute_error_squared_rgb, processed_line3)
ASTC_LINE_ERROR(compute_error_squared_rgba, processed_line4)
#undef ASTC_LINE_ERROR
float compute_error_squared_rgb_single_partition(int partition, int xdim, int ydim, int zdim, const partitioning& pt,
                                                 const imageblock& blk, const error_weight_block& ewb,
                                                 const processed_line3& line);

// ---- k-means partition ordering ----
void kpp_initialize(int x, int y, int z, int count, const imageblock& blk, float4* centres);
void basic_kmeans_assign_pass(int x, int y, int z, int count, const imageblock& blk, const float4* centres,
                              int* assignment);
void basic_kmeans_update(int x, int y, int z, int count, const imageblock& blk, const int* assignment,
                         float4* centres);
void count_partition_mismatch_bits(int x, int y, int z, int count, const uint64_t* bitmaps, int* mismatch);
void get_partition_ordering_by_mismatch_bits(const int* mismatch, int* ordering);
void kmeans_compute_partition_ordering(int x, int y, int z, int count, const imageblock& blk, int* ordering);

// ---- Partition search ----
float weight_imprecision_estim(int texels);
void compute_partition_error_color_weightings(int x, int y, int z, const error_weight_block& ewb,
                                              const partitioning& pt, float4* weightings, float4* scale);
int imageblock_uses_alpha(int x, int y, int z, const imageblock& blk);
// Per partition, the extent of the texels whose weight_rgba is above 1e-10 (0 to 1e-10 when the
// partition has no such texel or a single value).
void find_alpha_extents_per_partition(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                      const error_weight_block& ewb, float* alpha_min, float* alpha_max);
void find_rgb_extents_per_partition(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                    const error_weight_block& ewb, float* red_min, float* red_max, float* green_min,
                                    float* green_max, float* blue_min, float* blue_max);
// Dual-plane candidates are channel * 1024 + partitioning index.
void find_best_partitionings(int limit, int x, int y, int z, int count, const imageblock& blk,
                             const error_weight_block& ewb, int n, int* uncorrelated, int* same_chroma, int* dual);

// ---- Ideal endpoints and weights ----
struct endpoints {
    int partition_count;
    float4 endpoint0[4];
    float4 endpoint1[4];
};
struct endpoints_and_weights {
    endpoints endpoint_set;
    float ideal_weights[216];
    float error_scales[216];
};
void compute_endpoints_and_ideal_weights_1_plane(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                                 const error_weight_block& ewb, endpoints_and_weights* ei,
                                                 const sink* s = nullptr);
void compute_endpoints_and_ideal_weights_2_planes(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                                  const error_weight_block& ewb, int separate,
                                                  endpoints_and_weights* ei1, endpoints_and_weights* ei2,
                                                  const sink* s = nullptr);
// The fitter over 1 to 4 channels in ascending order (one of the listed subsets). Any other set
// reports the internal error and is fitted with the first listed set's weight (weight_r,
// weight_rg, weight_gba, weight_rgba); a channel number outside 0 to 3 takes that set's channels.
void compute_endpoints_and_ideal_weights(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                         const error_weight_block& ewb, int n, const int* channels,
                                         endpoints_and_weights* ei, const sink* s = nullptr);
// The same fitter by channel count; components ascending.
void compute_endpoints_and_ideal_weights_1_component(int x, int y, int z, const partitioning& pt,
                                                     const imageblock& blk, const error_weight_block& ewb,
                                                     endpoints_and_weights* ei, int component,
                                                     const sink* s = nullptr);
void compute_endpoints_and_ideal_weights_2_components(int x, int y, int z, const partitioning& pt,
                                                      const imageblock& blk, const error_weight_block& ewb,
                                                      endpoints_and_weights* ei, int component1, int component2,
                                                      const sink* s = nullptr);
void compute_endpoints_and_ideal_weights_3_components(int x, int y, int z, const partitioning& pt,
                                                      const imageblock& blk, const error_weight_block& ewb,
                                                      endpoints_and_weights* ei, int component1, int component2,
                                                      int component3, const sink* s = nullptr);
void compute_endpoints_and_ideal_weights_rgba(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                              const error_weight_block& ewb, endpoints_and_weights* ei,
                                              const sink* s = nullptr);

// ---- Grid weights ----
extern const float weight_level_spacing[12];
// NaN becomes 0, then the value is clamped to lo .. hi.
int checked_index(float v, int lo, int hi);
float compute_value_of_texel_flt(int texel, const decimation_table& t, const float* weights);
// One texel's share of the weight error: (infilled - ideal)^2 * error scale.
float compute_texel_error_of_weight_set(const endpoints_and_weights& ei, int texel, const decimation_table& t,
                                        const float* weights);
float compute_error_of_weight_set(const endpoints_and_weights& ei, const decimation_table& t, const float* weights);
void compute_two_error_changes_from_perturbing_weight_infill(const endpoints_and_weights& ei, const decimation& d,
                                                             const float* infilled, int weight, float change1,
                                                             float change2, float* result1, float* result2);
void compute_ideal_weights_for_decimation_table(const endpoints_and_weights& ei, const decimation& d, float* weights,
                                                float* error_scales);
void compute_ideal_quantized_weights_for_decimation_table(const endpoints_and_weights& ei, const decimation& d,
                                                          float low, float high, const float* in, float* out,
                                                          uint8_t* symbols, int level);

// ---- Angular weight-range search ----
struct angular_tables {
    float stepping_table[88];
    float stepping_step_size[88];
    float stepping_step_size_squared[88];
    float stepping_sin[64][88];
    float stepping_cos[64][88];
    int level_step_counts[13];
    int level_stepping_limit[13];
    int rounded_step_slot[256];
};
// Built once on first use.
const angular_tables& prepare_angular_tables();
void compute_angular_offsets(int samplecount, const float* samples, const float* weights, int steppings,
                             float* offsets);
void compute_lowest_and_highest_weight(int samplecount, const float* samples, const float* weights, int steppings,
                                       const float* offsets, int8_t* lowest, int8_t* highest, float* error,
                                       float* cut_low, float* cut_high);
// A level without a candidate (NaN input) reports the internal error and gets bounds 0 to 1.
void compute_angular_endpoints_for_quantization_levels(int samplecount, const float* samples, const float* weights,
                                                       int max_level, float* low, float* high,
                                                       const sink* s = nullptr);
void compute_angular_endpoints_1plane(float cutoff, const block_size_descriptor& d, const float* samples,
                                      const float* weights, float* low, float* high, const sink* s = nullptr);
void compute_angular_endpoints_2planes(float cutoff, const block_size_descriptor& d, const float* samples,
                                       const float* weights, float* low1, float* high1, float* low2, float* high2,
                                       const sink* s = nullptr);

// ---- Colour refit ----
void recompute_ideal_colors(int x, int y, int z, int level, endpoints* ep, float4* rgbs, float4* rgbo,
                            float2* luminance, const uint8_t* plane1, const uint8_t* plane2, int plane2_channel,
                            const partitioning& pt, const decimation_table& t, const imageblock& blk,
                            const error_weight_block& ewb);

// ---- Colour endpoint quantisation ----
// Symbols of one partition's endpoint values at a colour level (0 to 20), slots v0..v7.
// False when no value with v's top bits survives the level (the result then has lower ones).
// The colour symbol of level `level` nearest to v, v first clamped to 0..255.
int quantize_color_clamped(int level, int v);
bool quantize_preserving_top2(int level, int v, int* sym, int* dec);
bool quantize_preserving_top4(int level, int v, int* sym, int* dec);
void quantize_hdr_luminance_large_range3(float4 c0, float4 c1, int* out, int level);
int try_quantize_hdr_luminance_small_range3(float4 c0, float4 c1, int* out, int level);
void quantize_hdr_rgbo3(float4 rgbo, int* out, int level);
void quantize_hdr_rgb3(float4 c0, float4 c1, int* out, int level);
void quantize_hdr_rgb_ldr_alpha3(float4 c0, float4 c1, int* out, int level);
void quantize_hdr_alpha3(float alpha0, float alpha1, int* out, int level);
void quantize_hdr_rgb_alpha3(float4 c0, float4 c1, int* out, int level);
void quantize_luminance(float4 c0, float4 c1, int* out, int level);
void quantize_luminance_alpha(float4 c0, float4 c1, int* out, int level);
int try_quantize_luminance_alpha_delta(float4 c0, float4 c1, int* out, int level);
void quantize_rgb(float4 c0, float4 c1, int* out, int level);
void quantize_rgba(float4 c0, float4 c1, int* out, int level);
int try_quantize_rgb_blue_contract(float4 c0, float4 c1, int* out, int level);
int try_quantize_rgba_blue_contract(float4 c0, float4 c1, int* out, int level);
int try_quantize_rgb_delta(float4 c0, float4 c1, int* out, int level);
int try_quantize_rgb_delta_blue_contract(float4 c0, float4 c1, int* out, int level);
int try_quantize_alpha_delta(float4 c0, float4 c1, int* out, int level);
int try_quantize_rgba_delta(float4 c0, float4 c1, int* out, int level);
int try_quantize_rgba_delta_blue_contract(float4 c0, float4 c1, int* out, int level);
void quantize_rgbs_new(float4 rgbs, int* out, int level);
void quantize_rgbs_alpha_new(float4 c0, float4 c1, float4 rgbs, int* out, int level);
void quantize0(float4 c0, float4 c1, int* out, int level);
// The format written (an offset form may replace the requested one); a format that is not
// requestable reports the internal error, clears all eight slots and gives 0.
int pack_color_endpoints(astc_decode_mode mode, float4 color0, float4 color1, float4 rgbs, float4 rgbo, float2 lum,
                         int format, int* out, int level, const sink* s = nullptr);

// ---- Endpoint encoding choice ----
struct encoding_choice_errors {
    float samechroma_penalty;
    float rgb_luma_penalty;
    float luminance_penalty;
    float alpha_omission_error;
    float rgb_omission_error;
    int offset_allowed;
    int blue_contraction_allowed;
};
// `separate` is -1 for one weight plane, else the second plane's channel.
void compute_encoding_choice_errors(int x, int y, int z, const imageblock& blk, const partitioning& pt,
                                    const error_weight_block& ewb, int separate, encoding_choice_errors* records,
                                    const sink* s = nullptr);
void merge_endpoints(const endpoints& plane1, const endpoints& plane2, int separate, endpoints* out);
void compute_color_error_for_every_integer_count_and_quantization_level(
    int hdr_rgb, int hdr_alpha, int partition, const partitioning& pt, const encoding_choice_errors& record,
    const endpoints& ep, const float4* weightings, float best_error[21][4], int best_format[21][4]);
void one_partition_best_combination(const float best_error[21][4], const int best_format[21][4], int bits,
                                    int* level, int* format, float* error);
// One routine for 2, 3 and 4 partitions; the tables are indexed by level and class sum.
void combined_partition_errors(int partitions, const float best_error[][21][4], const int best_format[][21][4],
                               float combined_error[21][13], int combined_format[21][13][4]);
void partitions_best_combination(int partitions, const float combined_error[21][13],
                                 const int combined_format[21][13][4], int bits, int* level, int* level_mod,
                                 int* formats, float* error);
// The same for a fixed partition count: best_error[P][21][4] in, tables of 3P + 1 class sums.
void two_partitions_combined_errors(const float best_error[][21][4], const int best_format[][21][4],
                                    float combined_error[21][13], int combined_format[21][13][4]);
void three_partitions_combined_errors(const float best_error[][21][4], const int best_format[][21][4],
                                      float combined_error[21][13], int combined_format[21][13][4]);
void four_partitions_combined_errors(const float best_error[][21][4], const int best_format[][21][4],
                                     float combined_error[21][13], int combined_format[21][13][4]);
void two_partitions_best_combination(const float combined_error[21][13], const int combined_format[21][13][4],
                                     int bits, int* level, int* level_mod, int* formats, float* error);
void three_partitions_best_combination(const float combined_error[21][13], const int combined_format[21][13][4],
                                       int bits, int* level, int* level_mod, int* formats, float* error);
void four_partitions_best_combination(const float combined_error[21][13], const int combined_format[21][13][4],
                                      int bits, int* level, int* level_mod, int* formats, float* error);
// The four best block modes (-1 for none) with their formats and levels.
void determine_optimal_set_of_endpoint_formats_to_use(int x, int y, int z, const partitioning& pt,
                                                      const imageblock& blk, const error_weight_block& ewb,
                                                      const endpoints& ep, int separate, const int* bit_counts,
                                                      const float* weight_errors, int formats_out[4][4],
                                                      int* modes_out, int* levels_out, int* levels_mod_out,
                                                      const sink* s = nullptr);

// ---- Weight realignment, trials and the block compressor ----
// The weights past which a trial's weight range no longer reaches: per plane, the smallest weight
// in (0.5, 10) at which a partition's endpoint line reaches 1 in a channel (10 when none); with a
// second plane (`plane2` not null) the separate channel counts for it alone, and a `separate`
// outside 0 to 3 gives the second plane 1e30. Without a second plane `cut2` is 1e30.
void compute_weight_cutoffs(const endpoints& plane1, const endpoints* plane2, int separate, float* cut1,
                            float* cut2);
// Moves stored weights one step at a time while the decoded texels they reach get strictly
// closer; the number of moves. plane2 is used only by a dual-plane block mode.
int realign_weights(astc_decode_mode mode, int x, int y, int z, const imageblock& blk, const error_weight_block& ewb,
                    const symbolic_compressed_block& scb, uint8_t* plane1, uint8_t* plane2, const sink* s = nullptr);
// Four candidates of one fixed partitioning; an unusable one has is_error_block 1. The scratch
// is kept per thread.
void trial_partitioning_one_plane(astc_decode_mode mode, float cutoff, int passes, int x, int y, int z, int count,
                                  int index, const imageblock& blk, const error_weight_block& ewb,
                                  symbolic_compressed_block* out, const sink* s = nullptr);
void trial_partitioning_two_planes(astc_decode_mode mode, float cutoff, int passes, int x, int y, int z, int count,
                                   int index, int separate, const imageblock& blk, const error_weight_block& ewb,
                                   symbolic_compressed_block* out, const sink* s = nullptr);
float compute_imageblock_difference(int x, int y, int z, const imageblock& a, const imageblock& b,
                                    const error_weight_block& ewb);
void compress_constant_color_block(int x, int y, int z, const imageblock& blk, const error_weight_block& ewb,
                                   symbolic_compressed_block* scb);
// The best block found (always a valid one: the search starts from the weighted average's void
// extent) and its error per texel; 0 for a block of one colour. `expand_block_artifact_suppression`
// must have run for the size, and the image statistics be ready when the parameters need them.
float compress_symbolic_block(const astc_codec_image& img, astc_decode_mode mode, int x, int y, int z,
                              const error_weighting_params& ewp, const imageblock& blk, symbolic_compressed_block* scb,
                              const sink* s = nullptr);
// Counts of the block modes chosen, over the process; void extents are not counted.
extern std::atomic<int> block_mode_histogram[2048];

// ---- Image error metrics ----
double clampx(double x);
double xlog2(double x);
double mpsnr_operator(double value, int stop);
double mpsnr_sumdiff(double v1, double v2, int low, int high);
// Prints the figures on standard output (report mode 1); `components` (0 to 4) selects channels.
void compute_error_metrics(int hdr, int components, const astc_codec_image& a, const astc_codec_image& b, int low,
                           int high, int report_mode);

} // namespace astc
