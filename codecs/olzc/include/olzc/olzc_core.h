// The OLZC block-compressed frame layout: the frame description, size queries, header parsing
// and the sub-block and superblock codecs, as plain functions over olzc_frame_info.
// No framework dependency: the platform and the reconciler each link their own copy.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the codec's diagnostics go. The reconciler prints them; the display discards them.
struct olzc_sink {
    void (*write)(void* ctx, const char* text);
    void* ctx;
};
extern const olzc_sink olzc_stdout_sink;
extern const olzc_sink olzc_discard_sink;

enum olzc_version_t : uint32_t { OLZC_VERSION_1_0 = 3, OLZC_VERSION_1_1 = 4, OLZC_VERSION_1_2 = 5 };

// Option record; the first six fields mirror the target's attribute block.
struct olzc_opts {
    uint32_t crop_top = 0;
    uint32_t crop_left = 0;
    uint32_t crop_height = 0;
    uint32_t crop_width = 0;
    uint32_t yuv_trans = 0;
    uint32_t sparse_alloc = 0;
    uint32_t version = OLZC_VERSION_1_2;
    uint32_t block_split = 0;
    uint32_t tiled = 0;
    uint32_t wide_block = 0;
    uint32_t subsampling = 0;
};

// One sub-block in stream order: its plane and the top-left corner inside the superblock
// (in chroma samples for plane 1 of a sub-sampled layout).
struct olzc_subblock_pos {
    uint8_t plane, x, y;
};

constexpr int OLZC_NUM_LAYOUTS = 9;
// 16 x 8 superblocks in two planes (components 0 and 1, then the rest); no option selects it.
constexpr int OLZC_LAYOUT_SPLIT_PLANES = 8;
constexpr int OLZC_MAX_SUBBLOCKS = 24;
constexpr int OLZC_SB_SAMPLES = 256;
constexpr int OLZC_MAX_SUBBLOCK_BYTES = 192;
constexpr int OLZC_MAX_SIDE = 1 << 20;

struct olzc_plane_info {
    int num_comps;
    int first_comp;
    int uncompressed_size; // bytes of one uncompressed sub-block
    int offset_bits;       // plane 0 only: 32 or 28
    int size_bits;         // plane 0 only: 6, 5 or 4
    int size_unit;         // bytes per size-code step
};

struct olzc_comp_info {
    int raw_depth;
    int coded_depth;
    uint32_t default_value;
};

struct olzc_frame_info {
    uint64_t frame_size;   // encoded bytes; bounds every payload read when decoding
    int layout;
    int yuv;               // only ever set for layouts without sub-sampling
    int num_subblocks;
    int num_planes;
    olzc_plane_info planes[2];
    olzc_comp_info comps[4];
    const olzc_subblock_pos* order;
    int version;
    int width, height;
    int sbw, sbh;
    int sb_width, sb_height;
    int blk_width, blk_height;
    int offset_x, offset_y; // image offset inside the superblock grid
    int tiled;
    int solid_allowed;
    int block_split;
    int subsampling;        // 0 none, 1 4:2:0, 2 4:2:2
    int fixed_slots;
    int solid_header_accepted;
    int num_comps;
    int spare;              // the file header's spare byte
    int damaged;            // set by the decoder on every damage it finds, unless damage_unflagged
    const olzc_sink* sink;  // null: standard output
    // The display's revision: damage never sets `damaged` and decoding goes on. Kept, like the
    // sink, by olzc_init_frame_info.
    int damage_unflagged;
};

// Reports through the description's sink (printf format).
void olzc_report(const olzc_frame_info* fi, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void olzc_report_to(const olzc_sink* sink, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Layout tables, indexed by layout number (0 to OLZC_NUM_LAYOUTS - 1); the functions read a
// layout of -1 or out of range as 0.
extern const int superblock_width[OLZC_NUM_LAYOUTS];
extern const int superblock_height[OLZC_NUM_LAYOUTS];
extern const int sl_subsampling[OLZC_NUM_LAYOUTS];
extern const olzc_subblock_pos* const subblock_orders[OLZC_NUM_LAYOUTS];
int olzc_layout_sb_width(int layout);
int olzc_layout_sb_height(int layout);
int olzc_layout_subsampling(int layout);
int olzc_layout_num_subblocks(int layout);
const olzc_subblock_pos* olzc_layout_order(int layout);
bool olzc_superblock_layout_tile_interleaved_as_wide(int layout);
// Root bit-count width by coded depth 0 to 17.
extern const int8_t log2_table[18];

// Fills the description; false (and the description cleared) when the combination is refused:
// an unknown layout, a sub-sampled layout without exactly three components, layout 8 with fewer
// than three components or with the YUV transform, a component count outside 1..4, a depth outside 1..16, an empty frame or a side above OLZC_MAX_SIDE.
bool olzc_init_frame_info(olzc_frame_info* fi, int width, int height, int num_comps, int layout, int yuv,
                          int tiled, const int* depths);

uint64_t olzc_mb_round(uint64_t count, uint64_t multiple);
int olzc_get_tile_size_x(const olzc_frame_info* fi);
int olzc_get_tile_size_y(const olzc_frame_info* fi);
int olzc_get_tile_size_z(const olzc_frame_info* fi);
uint32_t olzc_get_max_superblock_payloadsize_no_rounding(const olzc_frame_info* fi);
uint32_t olzc_get_max_superblock_payloadsize(const olzc_frame_info* fi);
uint64_t olzc_get_header_area_size(const olzc_frame_info* fi);
uint64_t olzc_get_max_frame_size(const olzc_frame_info* fi);
uint64_t olzc_get_uncompressed_frame_size(const olzc_frame_info* fi);
// Header block number of superblock (x, y): raster, or by tile and interleave.
uint64_t olzc_header_block_index(const olzc_frame_info* fi, int x, int y);
bool olzc_first_block_in_plane(const olzc_frame_info* fi, int index);
int olzc_is_last_block_before_split(const olzc_frame_info* fi); // -1 without block split
int olzc_block_split_block(const olzc_frame_info* fi);
int olzc_block_split_block_alt(const olzc_frame_info* fi);
bool olzc_first_block_in_8x8(const olzc_frame_info* fi, int index);

// Per sub-block result of header parsing. A copy block with no block to repeat has
// present == 0.
struct olzc_subblock_ref {
    uint64_t offset;
    uint32_t size;
    uint8_t uncompressed;
    uint8_t present;
};
// Returns the payload bytes (0 for a solid superblock, *solid set).
uint32_t olzc_parse_header_block(const olzc_frame_info* fi, const uint8_t header[16], uint64_t* body_offset,
                                 olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS], int* solid);

// One sub-block of a header block, by its index in the layout's order: its offset, size and
// uncompressed flag, a copy block's those of the block it repeats; present == 0 for a solid
// superblock, an index outside the order or a copy block with nothing to repeat.
olzc_subblock_ref olzc_get_subblock_offset(const olzc_frame_info* fi, const uint8_t header[16], int index);
// Samples: [component][y * 4 + x]. Returns bytes read, or -1 when the data ran out.
int olzc_decode_block4x4(olzc_frame_info* fi, int plane, const uint8_t* data, size_t len, int uncompressed,
                         uint32_t samples[4][16]);
// Samples: [component][y * superblock width + x]. Returns 16 plus the superblock's distinct
// payload bytes. The header area and payloads are read only inside [buf, buf + buf_size).
int64_t olzc_decode_superblock_ext(olzc_frame_info* fi, const uint8_t* buf, uint64_t buf_size, int sbx, int sby,
                                   uint32_t samples[4][OLZC_SB_SAMPLES]);
int64_t olzc_decode_superblock(olzc_frame_info* fi, const uint8_t* buf, uint64_t buf_size, int sbx, int sby,
                               uint32_t samples[4][OLZC_SB_SAMPLES]);

// Encoding.
void select_minval(const uint32_t v[4], int width, int wrap, uint32_t* minv, uint32_t* maxv);
bool olzc_encode_superblock_is_solid(const olzc_frame_info* fi, const uint32_t samples[4][OLZC_SB_SAMPLES]);
// consts: the per-component constants (consts[0] == -1 when not constant in every component).
int olzc_encode_block4x4(const olzc_frame_info* fi, int plane, const uint32_t samples[4][16], uint8_t* out,
                         int64_t bytes_left, int32_t consts[4], int* uncompressed, int wrap, int default_all);
// Writes the header at 16 * block and the payload at body_pos; returns the next body position or -1.
int64_t olzc_encode_superblock(const olzc_frame_info* fi, const uint32_t samples[4][OLZC_SB_SAMPLES], uint8_t* out,
                               uint64_t out_size, uint64_t block, int64_t body_pos, int wrap, int default_all);

// One frame loop for every sample source: the source fills the superblock's samples.
struct olzc_sample_source {
    void (*gather)(void* ctx, const olzc_frame_info* fi, int sbx, int sby, uint32_t samples[4][OLZC_SB_SAMPLES]);
    void* ctx;
};
// Returns the encoded size (the maximum frame size when tiled), or -1 after a superblock failed.
int64_t olzc_encode_frame(olzc_frame_info* fi, const olzc_sample_source* src, uint8_t* out, uint64_t out_size);
// The same frame; returns the body position after the last superblock visited (a tiled frame's
// slots beyond it not counted), or -1.
int64_t olzc_encode_frame_body(olzc_frame_info* fi, const olzc_sample_source* src, uint8_t* out, uint64_t out_size);

// The 64-byte frame file header.
constexpr int OLZC_FILEHEADER_SIZE = 64;
constexpr int OLZC_FILEHEADER_REFUSED = -256; // fields that disagree with each other or with the data
bool olzc_write_fileheader(const olzc_frame_info* fi, uint8_t out[OLZC_FILEHEADER_SIZE]);
// -1 for a wrong magic, minus the version outside 3..6, OLZC_FILEHEADER_REFUSED for fields that
// are inconsistent, an encoded size beyond the data that follows or too small for the grid's
// header blocks; 0 with fi filled otherwise (the superblock grid as the file gives it).
int olzc_parse_fileheader(const uint8_t* data, size_t size, olzc_frame_info* fi);
