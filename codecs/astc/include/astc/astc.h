// The ASTC texture codec: format queries, the block format model, the block decoder, the
// whole-image decode to RGBA8 and uncompressed KTX/DDS files. Free of the framework; diagnostics
// go to a sink the caller gives. All tables are built once, thread-safely; decodes are re-entrant.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "astc/half.h"
#include "astc/vec.h"

namespace astc {

// Where diagnostics go; a null sink discards them.
struct sink {
    void (*write)(void* ctx, const char* text);
    void* ctx;
};
void report(const sink* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The line of a failed internal consistency check.
void internal_error(const sink* s);

// ---- Vulkan format queries ----
constexpr int kFormatFirst = 157, kFormatLast = 184;
constexpr int kFormatRGBA8Unorm = 37, kFormatRGBA8Srgb = 43;
bool is_astc_format(int format);
// False (and a message) for a format that is not ASTC; the outputs are then untouched.
bool get_astc_blockdim(int format, uint8_t* bw, uint8_t* bh, const sink* s);
// 1 for the sRGB formats, 0 for UNORM, -1 (and a message) otherwise.
int get_srgb_transform(int format, const sink* s);
// The host format: R8G8B8A8_SRGB for the sRGB formats, R8G8B8A8_UNORM for the UNORM ones.
int replacement_format(int format);

// ---- Half floats ----
uint16_t sf32_to_sf16(uint32_t bits, int mode);
uint16_t float_to_sf16(float f, int mode);
constexpr int kRoundNearestEven = 3;

// ---- Quantisation and integer sequence encoding ----
enum quantization_method : int {
    QUANT_2, QUANT_3, QUANT_4, QUANT_5, QUANT_6, QUANT_8, QUANT_10, QUANT_12, QUANT_16, QUANT_20, QUANT_24,
    QUANT_32, QUANT_40, QUANT_48, QUANT_64, QUANT_80, QUANT_96, QUANT_128, QUANT_160, QUANT_192, QUANT_256
};
void find_number_of_bits_trits_quints(int level, int* bits, int* trits, int* quints);
int compute_ise_bitcount(int n, int level);
// Bit fields of a byte stream `len` bytes long (little-endian bit order); bits past the end
// read as 0 and are never written.
void insert_bits(uint32_t value, int width, int pos, uint8_t* bytes, int len);
uint32_t extract_bits(int width, int pos, const uint8_t* bytes, int len);
void encode_ise(int level, int count, const uint8_t* symbols, uint8_t* stream, int len, int offset);
void decode_ise(int level, int count, const uint8_t* stream, int len, uint8_t* symbols, int offset);

struct weight_quant_entry {
    int level;
    uint8_t weight_value[32];
    float weight_fraction[32];
    uint8_t step_down[32];
    uint8_t step_up[32];
    uint8_t nearest_symbol[1025];
};
struct quant_tables {
    uint8_t trit_unpack_table[256][5];
    uint8_t quint_unpack_table[128][3];
    uint8_t trit_pack_table[243];
    uint8_t quint_pack_table[125];
    uint8_t color_unquantization_tables[21][256];
    uint8_t color_quantization_tables[21][256];
    weight_quant_entry quant_and_xfer_tables[12];
    int quantization_mode_table[17][128];  // highest colour level at which 2n values fit b bits, or -1
};
const quant_tables& quant();
// Entry [n][b]: the highest colour level at which 2n values fit b bits, or -1; the same
// content on every call.
void build_quantization_mode_table(int table[17][128]);

// ---- Block size descriptors and weight grids ----
struct decimation_table {
    int texel_count;
    int weight_count;
    uint8_t texel_weight_count[216];
    uint8_t texel_weight_frac[216][4];
    float texel_weight_frac_f[216][4];
    uint8_t texel_weight_index[216][4];
    uint8_t weight_texel_count[64];
    uint8_t weight_texel_index[64][216];   // in increasing texel order
    uint8_t weight_texel_frac[64][216];    // sixteenths
    float weight_texel_frac_f[64][216];    // the same, not divided: 1.0 to 16.0
};
struct block_mode_entry {
    int8_t grid_index;
    int8_t weight_quant;
    int8_t dual_plane;
    int8_t encode_allowed;
    int8_t decode_allowed;
    float percentile;  // the compressor's rank of the mode: lower is tried in more passes; 1.0 never
};
struct block_size_descriptor {
    int xdim, ydim, zdim;
    int grid_count;
    int grid_dims[87][3];
    int grid_weight_count[87];
    int grid_max_quant_one_plane[87];
    int grid_max_quant_two_planes[87];
    int grid_within_block[87];
    float grid_min_percentile[87];
    const decimation_table* grid_tables[87];  // none from grid_count on
    block_mode_entry modes[2048];
    int bitmap_texel_count;
    int bitmap_texels[64];
};
bool unpack_block_mode_2d(int mode, int* gw, int* gh, int* dual, int* level);
bool unpack_block_mode_3d(int mode, int* gw, int* gh, int* gd, int* dual, int* level);
void fill_weight_infill_2d(int bw, int bh, int gw, int gh, decimation_table* t);
void fill_weight_infill_3d(int bw, int bh, int bd, int gw, int gh, int gd, decimation_table* t);
void construct_block_size_descriptor_2d(int x, int y, block_size_descriptor* d);
void construct_block_size_descriptor_3d(int x, int y, int z, block_size_descriptor* d);
// The compressor's ranking of the block modes of a 2D size whose sides are each 4, 5, 6, 8, 10
// or 12 (null for any other), and the one table of every 3D size, all 0.0.
const float* get_2d_percentile_table(int x, int y);
const float* get_3d_percentile_table(int x, int y, int z);
extern const float flat_percentile_table[2048];
// Null for a size outside 1..15 per axis or above 216 texels.
const block_size_descriptor* get_block_size_descriptor(int x, int y, int z);

// ---- Partitions ----
struct partition_info {
    int partition_count;  // leading non-empty partitions; 0 for a repeat of a lower index
    uint8_t partition_texel_count[4];
    uint8_t texel_partition[216];
    uint8_t partition_texels[4][216];  // in increasing texel order
    uint64_t coverage_bitmaps[4];  // bit k: the descriptor's sampled texel k lies in the partition
};
uint32_t hash52(uint32_t p);
int select_partition(int seed, int x, int y, int z, int count, int small_block);
void generate_one_partition_table(int x, int y, int z, int count, int index, partition_info* pi);
// Two bits a texel, partitions renumbered in order of first appearance.
void canonical_partition_pattern(int texels, const uint8_t* partitions, uint64_t pattern[7]);
int same_partition_pattern(const uint64_t a[7], const uint64_t b[7]);
// Sets partition_count 0 in every partitioning that repeats a lower index's pattern.
void mark_duplicate_partitionings(int x, int y, int z, partition_info* table);
void build_partition_tables(int x, int y, int z);
// The 1 (count 1) or 1024 partitionings of a count; null for a bad size or count.
const partition_info* get_partition_table(int x, int y, int z, int count);

// ---- Block bit layout ----
struct physical_compressed_block {
    uint8_t data[16];
};
struct symbolic_compressed_block {
    int is_error_block;
    int block_mode;  // -2: void extent, UNORM16 colour; -1: void extent, FP16 colour
    int partition_count;
    int partition_index;
    int endpoint_modes[4];
    int endpoint_modes_matched;
    int endpoint_values[4][12];
    int endpoint_quant_level;
    uint8_t weights_first_plane[64];
    uint8_t weights_second_plane[64];
    int second_plane_channel;
    int void_color[4];
};
int bitrev8(int v);
void physical_to_symbolic(int x, int y, int z, const physical_compressed_block& pb, symbolic_compressed_block* s);
physical_compressed_block symbolic_to_physical(int x, int y, int z, const symbolic_compressed_block& s);

// ---- Images and blocks ----
enum astc_decode_mode : int { decode_ldr_srgb = 0, decode_ldr = 1, decode_hdr = 2 };
struct swizzlepattern {
    uint8_t r, g, b, a;
};
constexpr swizzlepattern kIdentity{0, 1, 2, 3};

// One plane of 8-bit or FP16 texels over the padded extents, rows and slices tightly packed.
struct astc_codec_image {
    std::vector<uint8_t> data8;
    std::vector<uint16_t> data16;
    int bitness;
    int xsize, ysize, zsize, padding;
    int px() const { return xsize + 2 * padding; }
    int py() const { return ysize + 2 * padding; }
    int pz() const { return zsize == 1 ? 1 : zsize + 2 * padding; }
    size_t index(int x, int y, int z) const { return 4 * ((size_t(z) * py() + y) * px() + x); }
};
// Null (and the internal-error line) for a bitness other than 8 or 16, a size that is not
// positive, padded extents beyond an int, or a plane the host cannot allocate.
astc_codec_image* allocate_image(int bitness, int xsize, int ysize, int zsize, int padding, const sink* s = nullptr);
void destroy_image(astc_codec_image* img);
void initialize_image(astc_codec_image* img);
void fill_image_padding_area(astc_codec_image* img);
// 1 grey and opaque, 2 grey with alpha, 3 colour and opaque, 4 colour with alpha, over the
// image's texels (its border left out).
int determine_image_channels(const astc_codec_image* img);

struct imageblock {
    float orig[864];
    float work[864];
    float deriv[864];
    uint8_t rgb_lns[864];
    uint8_t alpha_lns[864];
    uint8_t nan_texel[864];
    float red_min, red_max, green_min, green_max, blue_min, blue_max, alpha_min, alpha_max;
    int grayscale;
    int xpos, ypos, zpos;
};
float float_to_lns(float p);
uint16_t lns_to_sf16(uint16_t p);
void imageblock_initialize_deriv_from_work_and_orig(imageblock* b, int n);
void imageblock_initialize_work_from_orig(imageblock* b, int n);
void imageblock_initialize_orig_from_work(imageblock* b, int n);
void update_imageblock_flags(imageblock* b, int xdim, int ydim, int zdim);
// The codec-wide sRGB flag: 0 at load, set by every decode to its format's get_srgb_transform and
// kept until the next; the compression half reads it. Atomic, as decodes may run side by side.
extern std::atomic<int32_t> perform_srgb_transform;
// Both pass red, green and blue through the sRGB transfer functions while perform_srgb_transform
// is set.
void fetch_imageblock(const astc_codec_image* img, imageblock* b, int xdim, int ydim, int zdim, int xpos, int ypos,
                      int zpos, swizzlepattern swz);
void write_imageblock(astc_codec_image* img, const imageblock* b, int xdim, int ydim, int zdim, int xpos, int ypos,
                      int zpos, swizzlepattern swz);
// The whole-image decode's store: write_imageblock without the transfer whatever the flag, as the
// LDR decode of an sRGB block already gives the encoded bytes.
void write_decoded_imageblock(astc_codec_image* img, const imageblock* b, int xdim, int ydim, int zdim, int xpos,
                              int ypos, int zpos, swizzlepattern swz);

// ---- Colour endpoints and block decompression ----
// The unpackers of the sixteen endpoint modes, in mode order: symbols of colour level `level`
// to two endpoints, LDR components as 8-bit values, HDR ones as 16-bit LNS values.
void luminance_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
void luminance_delta_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
void hdr_luminance_large_range_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
void hdr_luminance_small_range_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
void luminance_alpha_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
void luminance_alpha_delta_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
void rgb_scale_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
void hdr_rgbo_unpack3(const int* symbols, int level, ushort4* e0, ushort4* e1);
// 1 when the endpoints were swapped (blue contraction applied).
int rgb_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
int rgb_delta_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
void rgb_scale_alpha_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
void hdr_rgb_unpack3(const int* symbols, int level, ushort4* e0, ushort4* e1);
void rgba_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
void rgba_delta_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1);
void hdr_rgb_ldr_alpha_unpack3(const int* symbols, int level, ushort4* e0, ushort4* e1);
void hdr_rgb_hdr_alpha_unpack3(const int* symbols, int level, ushort4* e0, ushort4* e1);
// The HDR alpha pair of the last mode, from two symbols.
void hdr_alpha_unpack(const int* symbols, int level, int* a0, int* a1);
void unpack_color_endpoints(astc_decode_mode profile, int mode, int level, const int* symbols, int* rgb_hdr,
                            int* alpha_hdr, int* nan_endpoint, ushort4* e0, ushort4* e1, const sink* s = nullptr);
int compute_value_of_texel_int(int texel, const decimation_table& t, const int* weights);
ushort4 lerp_color_int(astc_decode_mode profile, ushort4 c0, ushort4 c1, int w, int w2, int channel);
void decompress_symbolic_block(astc_decode_mode profile, int xdim, int ydim, int zdim, int xpos, int ypos, int zpos,
                               const symbolic_compressed_block& s, imageblock* out, const sink* sk = nullptr);

// ---- Whole-image decode ----
constexpr uint64_t kImageCap = 256ull << 20;  // bytes of RGBA8 per call
struct decode_request {
    int format;
    int width, height;
    const uint8_t* src;
    uint64_t src_len;
    uint64_t src_pitch;  // bytes from one row of blocks to the next; 0: tightly packed
};
// Decodes into a new 8-bit image with decode_ldr, sRGB formats too (no transfer function).
// Null and an ERROR line for a format that is not ASTC, a size that is not positive or above the
// cap, or a source too short.
astc_codec_image* decode_image(const decode_request& r, const sink* s);
// Copies an 8-bit image to rows of width x 4 bytes `pitch` apart (0: tightly packed); false and
// an ERROR line when the destination is too short, nothing written then.
bool copy_image_rgba8(const astc_codec_image& img, uint8_t* dst, uint64_t dst_len, uint64_t dst_pitch, const sink* s);

// ---- Uncompressed image files ----
// The bytes of a file; empty for an image that cannot be written.
std::vector<uint8_t> dds_file_bytes(const astc_codec_image& img);
std::vector<uint8_t> ktx_file_bytes(const astc_codec_image& img);

// Where the writers put a file's bytes (the caller decides how a file is safely replaced).
struct file_writer {
    bool (*write)(void* ctx, const char* name, const uint8_t* bytes, uint64_t len);
    void* ctx;
};
// 128 at bitness 16 (else 0) plus the channels written, or -1.
int store_ktx_uncompressed_image(const astc_codec_image& img, const char* name, int bitness, const file_writer* w);
// The channels written (4 at bitness 16), or -1.
int store_dds_uncompressed_image(const astc_codec_image& img, const char* name, int bitness, const file_writer* w);
// By the name's ending: KTX, DDS or EXR (through the outside converter named by the absolute
// path in ASTC_EXR_CONVERTER: -1 once it has run, or -99 when it cannot start or fails); -1 for
// the TGA and HTGA names, which have no writer. *format_name is set in every case; the result
// alone tells the caller what failed, as nothing is printed.
int astc_codec_store_image(const astc_codec_image& img, const char* name, int bitness, const char** format_name,
                           const file_writer* w);
int get_output_filename_enforced_bitness(const char* name);
int astc_codec_unlink(const char* path);
uint32_t u32_byterev(uint32_t v);
// Swap the bytes of each whole 16-bit or 32-bit unit in the first `bytes` bytes; a trailing
// part-unit is left as it is.
void byteswap_16bit_words(uint8_t* data, uint64_t bytes);
void byteswap_32bit_words(uint8_t* data, uint64_t bytes);
// The 13 header words after a KTX identifier, each byte-reversed.
void byteswap_ktx_header(uint32_t words[13]);
// The packed texel layouts of file rows: codes 0 to 9 give 8-bit texels, 10 to 33 FP16 ones.
using scanline_layout = int;
// Converts `count` packed texels of a scanline layout (0 to 33) into image texels.
void copy_scanline(void* dst, const void* src, int count, scanline_layout layout);
// The KTX 1.1 identifier that opens every KTX file.
extern const uint8_t ktx_magic[12];

// Loaders: a new image with a border of `padding` texels, or null; *result is 128 at bitness 16
// (else 0) plus the file's components, or -1 .. -6 with a message on the sink. The data size the
// header implies is checked against the file's length before anything is allocated.
astc_codec_image* load_ktx_uncompressed_image(const char* filename, int padding, int* result, const sink* s);
astc_codec_image* load_dds_uncompressed_image(const char* filename, int padding, int* result, const sink* s);
astc_codec_image* load_ktx_from_bytes(const uint8_t* bytes, uint64_t len, const char* name, int padding, int* result,
                                      const sink* s);
astc_codec_image* load_dds_from_bytes(const uint8_t* bytes, uint64_t len, const char* name, int padding, int* result,
                                      const sink* s);

} // namespace astc
