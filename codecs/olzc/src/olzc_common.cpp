// Frame description, sizes, header parsing and decoding.
#include "olzc/olzc_core.h"
#include "olzc_bits.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Flushed after each message, so diagnostics show up at once even when stdout is buffered.
void writeStdout(void*, const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}
// vreport also compares against this function's address to skip the formatting work.
void discard(void*, const char*) {}

// Every damage path goes through here, so damage_unflagged is honoured in one place; reports are
// still sent either way.
void flagDamage(olzc_frame_info* fi) {
    if (!fi->damage_unflagged) fi->damaged = 1;
}

// A null sink means standard output. Text longer than 511 characters is cut by vsnprintf, never
// overrun.
void vreport(const olzc_sink* sink, const char* fmt, va_list ap) {
    if (!sink) sink = &olzc_stdout_sink;
    if (sink->write == discard) return;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    sink->write(sink->ctx, text);
}

using P = olzc_subblock_pos;
// Walks the four 8x8 quarters clockwise from the upper left: entries 0-3, 4-7, 8-11 and 12-15.
// Consecutive entries are neighbours, so a copy block usually repeats a block next to it. The
// order is part of the stream format: encoder and decoder must use the same one.
const P kOrder0[] = {{0, 4, 4}, {0, 0, 4}, {0, 0, 0}, {0, 4, 0}, {0, 8, 0}, {0, 12, 0}, {0, 12, 4}, {0, 8, 4},
                     {0, 8, 8}, {0, 12, 8}, {0, 12, 12}, {0, 8, 12}, {0, 4, 12}, {0, 0, 12}, {0, 0, 8}, {0, 4, 8}};
// The same luma walk with one chroma block in each quarter, at indices 2, 7, 12 and 17; chroma
// covers 8 x 8 samples.
const P kOrder1[] = {{0, 4, 4}, {0, 0, 4}, {1, 0, 0}, {0, 0, 0}, {0, 4, 0}, {0, 8, 0}, {0, 12, 0},
                     {1, 4, 0}, {0, 12, 4}, {0, 8, 4}, {0, 8, 8}, {0, 12, 8}, {1, 4, 4}, {0, 12, 12},
                     {0, 8, 12}, {0, 4, 12}, {0, 0, 12}, {1, 0, 4}, {0, 0, 8}, {0, 4, 8}};
// Here each pair of luma blocks has one chroma block between them, which gives 8 chroma blocks
// covering 8 x 16 samples.
const P kOrder2[] = {{0, 4, 4},  {1, 0, 4},  {0, 0, 4},  {0, 0, 0},  {1, 0, 0}, {0, 4, 0},  {0, 8, 0},  {1, 4, 0},
                     {0, 12, 0}, {0, 12, 4}, {1, 4, 4},  {0, 8, 4},  {0, 8, 8}, {1, 4, 8},  {0, 12, 8}, {0, 12, 12},
                     {1, 4, 12}, {0, 8, 12}, {0, 4, 12}, {1, 0, 12}, {0, 0, 12}, {0, 0, 8}, {1, 0, 8},  {0, 4, 8}};
// Plain raster order, two rows of eight blocks.
const P kOrder3[] = {{0, 0, 0},  {0, 4, 0},  {0, 8, 0},  {0, 12, 0}, {0, 16, 0}, {0, 20, 0},
                     {0, 24, 0}, {0, 28, 0}, {0, 0, 4},  {0, 4, 4},  {0, 8, 4},  {0, 12, 4},
                     {0, 16, 4}, {0, 20, 4}, {0, 24, 4}, {0, 28, 4}};
// Four 8x8 groups from left to right, each walked in a loop.
const P kOrder4[] = {{0, 4, 4},  {0, 0, 4},  {0, 0, 0},  {0, 4, 0},  {0, 8, 0},  {0, 12, 0},
                     {0, 12, 4}, {0, 8, 4},  {0, 20, 4}, {0, 16, 4}, {0, 16, 0}, {0, 20, 0},
                     {0, 24, 0}, {0, 28, 0}, {0, 28, 4}, {0, 24, 4}};
const P kOrder5[] = {{0, 4, 4},  {0, 0, 4},  {1, 0, 0},  {0, 0, 0},  {0, 4, 0},  {0, 8, 0},  {0, 12, 0},
                     {1, 4, 0},  {0, 12, 4}, {0, 8, 4},  {0, 20, 4}, {0, 16, 4}, {1, 8, 0},  {0, 16, 0},
                     {0, 20, 0}, {0, 24, 0}, {0, 28, 0}, {1, 12, 0}, {0, 28, 4}, {0, 24, 4}};
const P kOrder6[] = {{0, 4, 4},  {1, 0, 4},  {0, 0, 4},  {0, 0, 0},  {1, 0, 0},  {0, 4, 0},  {0, 8, 0},  {1, 4, 0},
                     {0, 12, 0}, {0, 12, 4}, {1, 4, 4},  {0, 8, 4},  {0, 20, 4}, {1, 8, 4},  {0, 16, 4}, {0, 16, 0},
                     {1, 8, 0},  {0, 20, 0}, {0, 24, 0}, {1, 12, 0}, {0, 28, 0}, {0, 28, 4}, {1, 12, 4}, {0, 24, 4}};
const P kOrder7[] = {{0, 0, 0},  {0, 4, 0},  {0, 8, 0},  {0, 12, 0}, {0, 16, 0}, {0, 20, 0},
                     {0, 24, 0}, {0, 28, 0}, {0, 32, 0}, {0, 36, 0}, {0, 40, 0}, {0, 44, 0},
                     {0, 48, 0}, {0, 52, 0}, {0, 56, 0}, {0, 60, 0}};
// Both planes alternate over the same eight positions, so every position appears twice, once per
// plane.
const P kOrder8[] = {{0, 4, 4},  {1, 4, 4}, {0, 0, 4},  {1, 0, 4},  {0, 0, 0},  {1, 0, 0},
                     {0, 4, 0},  {1, 4, 0}, {0, 8, 0},  {1, 8, 0},  {0, 12, 0}, {1, 12, 0},
                     {0, 12, 4}, {1, 12, 4}, {0, 8, 4}, {1, 8, 4}};

} // namespace

// Width times height is 256 for layouts 0 to 7 and 128 for layout 8, so OLZC_SB_SAMPLES holds a
// superblock of any layout.
const int superblock_width[OLZC_NUM_LAYOUTS] = {16, 16, 16, 32, 32, 32, 32, 64, 16};
const int superblock_height[OLZC_NUM_LAYOUTS] = {16, 16, 16, 8, 8, 8, 8, 4, 8};
const int sl_subsampling[OLZC_NUM_LAYOUTS] = {0, 1, 2, 0, 0, 1, 2, 0, 0};
const olzc_subblock_pos* const subblock_orders[OLZC_NUM_LAYOUTS] = {kOrder0, kOrder1, kOrder2, kOrder3, kOrder4,
                                                                      kOrder5, kOrder6, kOrder7, kOrder8};

namespace {

// A layout's sizes and codes, as one view of the tables above.
struct Layout {
    int w, h, subsampling, subblocks, offsetBits, sizeBits;
    const P* order;
};
struct LayoutCodes {
    int subblocks, offsetBits, sizeBits;
};
// Offset and size codes fill the 128-bit header exactly: 32 + 16 * 6, 28 + 20 * 5 and 32 + 24 * 4
// are all 128. Changing one number here means changing the others.
const LayoutCodes kLayoutCodes[OLZC_NUM_LAYOUTS] = {
    {16, 32, 6}, {20, 28, 5}, {24, 32, 4}, {16, 32, 6}, {16, 32, 6},
    {20, 28, 5}, {24, 32, 4}, {16, 32, 6}, {16, 32, 6},
};

// The clamp keeps every table lookup in range, so the query functions built on this need no check
// of their own.
Layout layoutOf(int layout) {
    if (layout < 0 || layout >= OLZC_NUM_LAYOUTS) layout = 0;
    const LayoutCodes& c = kLayoutCodes[layout];
    return {superblock_width[layout], superblock_height[layout], sl_subsampling[layout], c.subblocks, c.offsetBits,
            c.sizeBits, subblock_orders[layout]};
}

// Clears one 4x4 block in the components of one plane and leaves the other plane alone. Chroma
// uses the full sb_width as its row step too, although its rows are shorter.
void zeroPlane(const olzc_frame_info* fi, int plane, const olzc_subblock_pos& pos,
               uint32_t samples[4][OLZC_SB_SAMPLES]) {
    const olzc_plane_info& pl = fi->planes[plane];
    for (int c = pl.first_comp; c < pl.first_comp + pl.num_comps; ++c)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) samples[c][(pos.y + y) * fi->sb_width + pos.x + x] = 0;
}

} // namespace

const olzc_sink olzc_stdout_sink = {writeStdout, nullptr};
const olzc_sink olzc_discard_sink = {discard, nullptr};

// Accepts a null description, which reports to standard output.
void olzc_report(const olzc_frame_info* fi, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(fi ? fi->sink : nullptr, fmt, ap);
    va_end(ap);
}

void olzc_report_to(const olzc_sink* sink, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(sink, fmt, ap);
    va_end(ap);
}

// A width L leaves codes 0 to 2^L - 3 for bit counts, since the top two codes mark constant
// components. Depth 13 still fits 4 bits (codes 0 to 13) while depth 14 needs 5. Depth 17 occurs
// when the YUV transform adds a bit to 16-bit components.
const int8_t log2_table[18] = {-1, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5};

int olzc_layout_sb_width(int layout) { return layoutOf(layout).w; }
int olzc_layout_sb_height(int layout) { return layoutOf(layout).h; }
int olzc_layout_subsampling(int layout) { return layoutOf(layout).subsampling; }
int olzc_layout_num_subblocks(int layout) { return layoutOf(layout).subblocks; }
const olzc_subblock_pos* olzc_layout_order(int layout) { return layoutOf(layout).order; }
bool olzc_superblock_layout_tile_interleaved_as_wide(int layout) { return layout >= 3 && layout <= 7; }

// Checks the combination, then derives the grid, the coded depths and the plane sizes that the
// size queries, parser and decoder rely on. The sink and damage_unflagged are read before anything
// is set, so the caller has to initialise those two fields first.
bool olzc_init_frame_info(olzc_frame_info* fi, int width, int height, int num_comps, int layout, int yuv, int tiled,
                          const int* depths) {
    const olzc_sink* sink = fi->sink;
    const int unflagged = fi->damage_unflagged;
    // Clearing first means a refused call leaves order null, which olzc_get_max_frame_size answers
    // with 0, and leaves unused components at depth 0.
    std::memset(fi, 0, sizeof *fi);
    fi->sink = sink;
    fi->damage_unflagged = unflagged;
    if (layout == -1) layout = 0;
    // Sides beyond 2^20 pixels are refused: every size of such a frame stays far inside 64 bits.
    if (layout < 0 || layout >= OLZC_NUM_LAYOUTS || width <= 0 || height <= 0 || width > OLZC_MAX_SIDE || height > OLZC_MAX_SIDE ||
        num_comps < 1 || num_comps > 4)
        return false;
    // Only the first num_comps depths are read.
    for (int c = 0; c < num_comps; ++c)
        if (depths[c] < 1 || depths[c] > 16) return false;
    const Layout L = layoutOf(layout);
    if (L.subsampling && num_comps != 3) return false;
    // The split layout pairs components 0 and 1 against the rest: a transform across them cannot be coded.
    const bool split = layout == OLZC_LAYOUT_SPLIT_PLANES;
    if (split && (num_comps < 3 || yuv)) return false;
    fi->layout = layout;
    fi->num_subblocks = L.subblocks;
    fi->order = L.order;
    fi->width = width;
    fi->height = height;
    fi->sb_width = L.w;
    fi->sb_height = L.h;
    fi->blk_width = 4;
    fi->blk_height = 4;
    // Rounds up, so a partial superblock at the right or bottom edge counts: height 1080 with
    // 16-line superblocks gives 1095 / 16 = 68.
    fi->sbw = (width + L.w - 1) / L.w;
    fi->sbh = (height + L.h - 1) / L.h;
    fi->subsampling = L.subsampling;
    fi->tiled = tiled ? 1 : 0;
    fi->num_comps = num_comps;
    // A transform asked for on a sub-sampled layout or with fewer than three components is dropped
    // silently, not refused.
    fi->yuv = (yuv && !L.subsampling && num_comps >= 3) ? 1 : 0;
    fi->version = OLZC_VERSION_1_2;
    fi->solid_allowed = 1;
    fi->solid_header_accepted = 1;
    int bpp = 0;
    for (int c = 0; c < num_comps; ++c) {
        fi->comps[c].raw_depth = depths[c];
        fi->comps[c].coded_depth = depths[c];
        bpp += depths[c];
    }
    // The two difference components can be negative, so they are stored with an offset and need
    // one bit more than green. Depths 5, 6, 5 become coded depths 6, 7, 7.
    if (fi->yuv) {
        int dg = depths[1];
        fi->comps[0].coded_depth = dg;
        fi->comps[1].coded_depth = dg + 1;
        fi->comps[2].coded_depth = dg + 1;
    }
    for (int c = 0; c < num_comps; ++c) {
        int d = fi->comps[c].coded_depth;
        // Components 1 and 2 default to mid-range and the others to their maximum: four 8-bit
        // components give 255, 128, 128, 255. Based on the coded depth, so it must follow the YUV
        // adjustment.
        fi->comps[c].default_value = (c == 1 || c == 2) ? (1u << (d - 1)) : ((1u << d) - 1);
    }
    // Needed by the single-plane branch, which fills in only the remaining fields; the two-plane
    // branches overwrite the whole record.
    fi->planes[0].offset_bits = L.offsetBits;
    fi->planes[0].size_bits = L.sizeBits;
    if (split) {
        // Each plane sized as a layout of its own components alone.
        fi->num_planes = 2;
        const int bits0 = depths[0] + depths[1], bits1 = bpp - bits0;
        fi->planes[0] = {2, 0, (16 * bits0 + 7) / 8, L.offsetBits, L.sizeBits, std::max(1, (2 * bits0 + 63) / 64)};
        fi->planes[1] = {num_comps - 2, 2, (16 * bits1 + 7) / 8, 0, 0, std::max(1, (2 * bits1 + 63) / 64)};
    } else if (!L.subsampling) {
        fi->num_planes = 1;
        fi->planes[0].num_comps = num_comps;
        fi->planes[0].first_comp = 0;
        fi->planes[0].uncompressed_size = (16 * bpp + 7) / 8;
        // The unit lets the largest 6-bit code come close to the uncompressed size. At 32 bits per
        // pixel the unit is 1 and code 63 means 63 bytes against 64 uncompressed; at 64 bits the
        // unit is 2 and it means 126 against 128.
        fi->planes[0].size_unit = std::max(1, (2 * bpp + 63) / 64);
    } else {
        // Size codes are only 5 or 4 bits wide here, so deeper chroma needs a coarser unit. In
        // 4:2:0 with 8-bit chroma, code 31 reaches 31 of 32 bytes; with 10-bit chroma the
        // uncompressed block is 40 bytes and unit 2 is used.
        bool wide = depths[1] > 8;
        fi->num_planes = 2;
        fi->planes[0] = {1, 0, (16 * depths[0] + 7) / 8, L.offsetBits, L.sizeBits, 1};
        fi->planes[1] = {2, 1, 16 * (depths[1] + depths[2]) / 8, 0, 0, 1};
        if (L.subsampling == 1) {
            fi->planes[1].size_unit = wide ? 2 : 1;
        } else {
            fi->planes[0].size_unit = wide ? 2 : 1;
            fi->planes[1].size_unit = wide ? 3 : 2;
        }
    }
    return true;
}

// Works for multiples that are not powers of two, which the size unit of 3 needs. A multiple of 0
// returns the count unchanged.
uint64_t olzc_mb_round(uint64_t count, uint64_t multiple) {
    if (multiple == 0) return count;
    return (count + multiple - 1) / multiple * multiple;
}

// Side of a paging tile in superblocks. A linear frame gives 1, so the slot formulas need no
// separate case. The sum can run over all four components because absent ones have depth 0.
static int tileSize(const olzc_frame_info* fi) {
    if (!fi->tiled) return 1;
    int sum = 0;
    for (int c = 0; c < 4; ++c) sum += fi->comps[c].raw_depth;
    return sum <= 32 ? 8 : 4;
}
int olzc_get_tile_size_x(const olzc_frame_info* fi) { return tileSize(fi); }
int olzc_get_tile_size_y(const olzc_frame_info* fi) { return tileSize(fi); }
int olzc_get_tile_size_z(const olzc_frame_info*) { return 1; }

// For 8-bit 4:2:0 this is 16 * 16 + 4 * 32 = 384 bytes.
uint32_t olzc_get_max_superblock_payloadsize_no_rounding(const olzc_frame_info* fi) {
    uint32_t sum = 0;
    for (int i = 0; i < fi->num_subblocks; ++i) sum += fi->planes[fi->order[i].plane].uncompressed_size;
    return sum;
}

// The stride between payload slots, always a multiple of 128: 480 bytes for 10-bit 4:2:0 become
// 512.
uint32_t olzc_get_max_superblock_payloadsize(const olzc_frame_info* fi) {
    return static_cast<uint32_t>(olzc_mb_round(olzc_get_max_superblock_payloadsize_no_rounding(fi), 128));
}

// Superblock slots including the padding to whole tiles. A grid of 120 x 68 has 8160 slots when
// linear, but 120 x 72 = 8640 with tiles of 8.
static uint64_t slots(const olzc_frame_info* fi) {
    int t = tileSize(fi);
    return olzc_mb_round(fi->sbw, t) * olzc_mb_round(fi->sbh, t);
}

// One 16-byte header per slot. With tiling, 8640 slots take 138240 bytes, rounded to 139264 so
// that payloads start on a 4096-byte boundary.
uint64_t olzc_get_header_area_size(const olzc_frame_info* fi) {
    uint64_t h = 16 * slots(fi);
    return fi->tiled ? olzc_mb_round(h, 4096) : h;
}

uint64_t olzc_get_max_frame_size(const olzc_frame_info* fi) {
    if (!fi->order) return 0;
    // A linear 1920 x 1080 frame of layout 0 at 32 bits per pixel needs 130560 header bytes plus
    // 8160 * 1024, in all 8486400.
    return olzc_get_header_area_size(fi) + uint64_t(olzc_get_max_superblock_payloadsize(fi)) * slots(fi);
}

// Counts whole superblocks, so it exceeds the picture's own size when a side is not a multiple of
// the superblock's.
uint64_t olzc_get_uncompressed_frame_size(const olzc_frame_info* fi) {
    return uint64_t(fi->sbw) * fi->sbh * olzc_get_max_superblock_payloadsize_no_rounding(fi);
}

// Tiles go in raster order, and inside a tile the bits of x and y are interleaved. With sbw 120
// and tiles of 8, superblock (9, 2) of layout 0 lies in tile 1 at position 1 + 8 = 9, so its index
// is 64 + 9 = 73.
uint64_t olzc_header_block_index(const olzc_frame_info* fi, int x, int y) {
    if (!fi->tiled) return uint64_t(y) * fi->sbw + x;
    uint64_t t = tileSize(fi);
    uint64_t tile = (y / t) * (olzc_mb_round(fi->sbw, t) / t) + x / t;
    auto b = [](int v, int i) { return (v >> i) & 1; };
    uint64_t pos;
    // Wide superblocks take two bits of x before the first of y, so the index moves further across
    // before it moves down.
    if (olzc_superblock_layout_tile_interleaved_as_wide(fi->layout))
        pos = b(x, 0) | b(x, 1) << 1 | b(y, 0) << 2 | b(y, 1) << 3 | b(x, 2) << 4 | b(y, 2) << 5;
    else
        pos = b(x, 0) | b(y, 0) << 1 | b(x, 1) << 2 | b(y, 1) << 3 | b(x, 2) << 4 | b(y, 2) << 5;
    // With tiles of 4 the modulo drops the two highest interleave bits, which belong to the tile
    // number there.
    return tile * t * t + pos % (t * t);
}

bool olzc_first_block_in_plane(const olzc_frame_info* fi, int index) {
    for (int i = 0; i < index; ++i)
        if (fi->order[i].plane == fi->order[index].plane) return false;
    return true;
}

// First sub-block of the second half: half of 16, 20 or 24, chosen by sub-sampling.
int olzc_block_split_block(const olzc_frame_info* fi) {
    static const int k[3] = {8, 10, 12};
    return k[fi->subsampling];
}
int olzc_block_split_block_alt(const olzc_frame_info* fi) {
    static const int k[3] = {8, 12, 13};
    return k[fi->subsampling];
}
// The -1 equals no sub-block index, so the parser's comparison never fires without block split.
int olzc_is_last_block_before_split(const olzc_frame_info* fi) {
    return fi->block_split ? olzc_block_split_block(fi) - 1 : -1;
}
// The lists hold the first luma and the first chroma index of each 8x8 group in the sub-sampled
// orders, such as 5 and 7 for the second group of 4:2:0. Other layouts always answer false.
bool olzc_first_block_in_8x8(const olzc_frame_info* fi, int index) {
    static const int k420[] = {0, 2, 5, 7, 10, 12, 15, 17};
    static const int k422[] = {0, 1, 6, 7, 12, 13, 18, 19};
    const int* k = fi->subsampling == 1 ? k420 : fi->subsampling == 2 ? k422 : nullptr;
    if (!k) return false;
    for (int i = 0; i < 8; ++i)
        if (k[i] == index) return true;
    return false;
}

// Reads the body offset, then one size code per sub-block in stream order, and turns the codes
// into running offsets. Nothing is checked against a buffer or frame size here, so a caller must
// bound each ref before reading through it.
uint32_t olzc_parse_header_block(const olzc_frame_info* fi, const uint8_t header[16], uint64_t* body_offset,
                                 olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS], int* solid) {
    olzc::BitReader r(header, 16);
    const int S = fi->planes[0].size_bits;
    *body_offset = r.read(fi->planes[0].offset_bits);
    *solid = 0;
    // Kept per plane, because a copy block repeats the latest coded block of its own plane,
    // whatever lies between them.
    int lastNonCopy[2] = {-1, -1};
    uint64_t run = 0;
    // Half of the rounded payload size, where the second half starts under block split.
    const uint64_t half = olzc_get_max_superblock_payloadsize(fi) / 2;
    const int splitAfter = olzc_is_last_block_before_split(fi);
    for (int i = 0; i < fi->num_subblocks; ++i) {
        uint32_t code = r.read(S);
        int p = fi->order[i].plane;
        const olzc_plane_info& pl = fi->planes[p];
        olzc_subblock_ref& ref = refs[i];
        // The first sub-block has nothing to copy, so code 0 there is free to mark a solid
        // superblock. All refs are cleared so that none holds stale data.
        if (code == 0 && i == 0) {
            *solid = 1;
            for (int k = 0; k < fi->num_subblocks; ++k) refs[k] = {0, 0, 0, 0};
            return 0;
        }
        // Takes over offset and size without moving run, since a copy occupies no payload of its
        // own.
        if (code == 0) {
            if (lastNonCopy[p] >= 0)
                ref = refs[lastNonCopy[p]];
            else
                ref = {0, 0, 0, 0};
        } else {
            // At 32 bits per pixel, codes 1, 20, 0 give 64 bytes at the body offset, 20 bytes at
            // offset + 64, and a repeat of those 20 bytes.
            ref.offset = *body_offset + run;
            ref.uncompressed = code == 1;
            ref.size = code == 1 ? pl.uncompressed_size : code * pl.size_unit;
            ref.present = 1;
            run += ref.size;
            lastNonCopy[p] = i;
        }
        // The second half starts at a fixed place however little the first half used, so the
        // returned total includes the gap between them.
        if (i == splitAfter) run = half;
    }
    return static_cast<uint32_t>(run);
}

// Offsets depend on every earlier code, so the whole header is parsed even for one index.
olzc_subblock_ref olzc_get_subblock_offset(const olzc_frame_info* fi, const uint8_t header[16], int index) {
    if (index < 0 || index >= fi->num_subblocks) return {0, 0, 0, 0};
    uint64_t body = 0;
    olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS];
    int solid = 0;
    olzc_parse_header_block(fi, header, &body, refs, &solid);
    return refs[index];
}

// Each component is a base value plus two levels of increments: one per 2x2 quadrant, then one per
// pixel. The stream holds the root bit counts, the quadrant bit-count deltas, the bases, the
// quadrant increments and last the pixel increments; the loops below must keep that order. Data
// that runs out reads as 0, so the plane's samples are still filled when -1 is returned.
int olzc_decode_block4x4(olzc_frame_info* fi, int plane, const uint8_t* data, size_t len, int uncompressed,
                         uint32_t samples[4][16]) {
    const olzc_plane_info& pl = fi->planes[plane];
    const int n = pl.num_comps, first = pl.first_comp;
    olzc::BitReader r(data, len);
    // Stored pixel by pixel at the raw depths and without the YUV transform, hence the early
    // return before it is undone.
    if (uncompressed) {
        for (int px = 0; px < 16; ++px)
            for (int c = first; c < first + n; ++c) samples[c][px] = r.read(fi->comps[c].raw_depth);
        return r.failed() ? -1 : int((r.pos() + 7) / 8);
    }
    int R[4], cnt[4][4];
    uint32_t base[4], l1[4][4], leaf[4][4][4];
    for (int k = 0; k < n; ++k) {
        // The highest code (-1) is a constant component whose value follows in the stream; the one
        // below it (-2) is a constant equal to the default, which costs no further bits. With L =
        // 4 these are 15 and 14.
        int L = log2_table[fi->comps[first + k].coded_depth];
        uint32_t all = (1u << L) - 1;
        uint32_t code = r.read(L);
        R[k] = code == all ? -1 : code == all - 1 ? -2 : int(code);
    }
    // A two-bit signed difference from the root count: 0, 1, 2, 3 mean 0, 1, -2, -1. Root 3 with
    // code 3 gives 2 bits; root 1 with code 2 would give -1 and is clamped to 0.
    for (int k = 0; k < n; ++k) {
        if (R[k] < 0) continue;
        for (int j = 0; j < 4; ++j) {
            int d = int(r.read(2));
            cnt[k][j] = std::max(0, R[k] + (d >= 2 ? d - 4 : d));
        }
    }
    for (int k = 0; k < n; ++k) {
        const olzc_comp_info& ci = fi->comps[first + k];
        base[k] = R[k] == -2 ? ci.default_value : r.read(ci.coded_depth);
    }
    // Reads four increments of C bits. From two bits up, one child is known to be zero and only
    // its index is stored, so C = 3 takes 2 + 9 = 11 bits instead of 12.
    auto children = [&r](int C, uint32_t out[4]) {
        out[0] = out[1] = out[2] = out[3] = 0;
        if (C == 0) return;
        if (C == 1) {
            for (int k = 0; k < 4; ++k) out[k] = r.read(1);
            return;
        }
        int z = int(r.read(2));
        uint32_t* o[3];
        // Collects the three children other than z in order; the n here is a local counter that
        // hides the component count.
        for (int k = 0, n = 0; k < 4; ++k)
            if (k != z) o[n++] = &out[k];
        // The three values arrive interleaved by bit, lowest first. With z = 1, a first group of 5
        // sets bit 0 of children 0 and 3 and leaves child 2 clear.
        for (int b = 0; b < C && b < 32; ++b) {
            const uint32_t t = r.read(3);
            *o[0] |= (t & 1) << b;
            *o[1] |= ((t >> 1) & 1) << b;
            *o[2] |= ((t >> 2) & 1) << b;
        }
    };
    // All components' quadrant increments come before any pixel increment; after that the pixels
    // go quadrant by quadrant, with the components in turn inside each.
    for (int k = 0; k < n; ++k)
        if (R[k] >= 0) children(R[k], l1[k]);
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < n; ++k)
            if (R[k] >= 0) children(cnt[k][j], leaf[k][j]);
    for (int k = 0; k < n; ++k) {
        const int d = fi->comps[first + k].coded_depth;
        const uint32_t mask = (1u << d) - 1;
        for (int j = 0; j < 4; ++j)
            for (int q = 0; q < 4; ++q) {
                // Quadrant j and pixel q both run left to right, then down: j = 1, q = 2 is x = 2,
                // y = 1, sample 6.
                int x = 2 * (j % 2) + q % 2, y = 2 * (j / 2) + q / 2;
                uint32_t v = R[k] < 0 ? base[k] : (base[k] + l1[k][j] + leaf[k][j][q]);
                // The sum wraps at the coded depth, so with 8 bits a base of 250 plus 10 yields 4.
                // The encoder can use this to reach values below the base.
                samples[first + k][y * 4 + x] = v & mask;
            }
    }
    // Undoes the transform using the green depth's offset a. With 8 bits, Y 112, U 356, V 206 give
    // G = (448 + 512 - 356 - 206 + 3) >> 2 = 100, R = 356 + 100 - 256 = 200 and B = 50. The 3
    // makes up for the fraction lost when Y was divided by 4.
    if (fi->yuv && first == 0 && n >= 3) {
        const int32_t a = 1 << fi->comps[1].raw_depth;
        for (int px = 0; px < 16; ++px) {
            int32_t Y = int32_t(samples[0][px]), U = int32_t(samples[1][px]), V = int32_t(samples[2][px]);
            int32_t G = (4 * Y + 2 * a - U - V + 3) >> 2;
            int32_t Rv = U + G - a, B = V + G - a;
            // Checked against each component's raw depth, which may be smaller than green's, as
            // with 5, 6, 5.
            auto bad = [&](int32_t v, int c) { return v < 0 || v >= (1 << fi->comps[c].raw_depth); };
            if (bad(Rv, 0) || bad(G, 1) || bad(B, 2)) {
                flagDamage(fi);
                olzc_report(fi, "ERROR: YUV values produces rgb values out of range: YUV %d %d %d -> rgb %d %d %d\n",
                            Y, U, V, Rv, G, B);
            }
            samples[0][px] = uint32_t(Rv);
            samples[1][px] = uint32_t(G);
            samples[2][px] = uint32_t(B);
        }
    }
    // A started byte counts as used, so the result can be compared with the size in the header.
    return r.failed() ? -1 : int((r.pos() + 7) / 8);
}

// Finds the superblock's header, parses it, then decodes each sub-block into its place. Damage in
// one sub-block does not stop the others, so the samples of every sub-block are written whatever
// the input holds.
int64_t olzc_decode_superblock_ext(olzc_frame_info* fi, const uint8_t* buf, uint64_t buf_size, int sbx, int sby,
                                   uint32_t samples[4][OLZC_SB_SAMPLES]) {
    const uint64_t block = olzc_header_block_index(fi, sbx, sby);
    const uint64_t hoff = block * 16;
    // Without a header there is nothing to locate, so all components become 0 and only the
    // header's 16 bytes are counted.
    if (hoff + 16 > buf_size) {
        flagDamage(fi);
        olzc_report(fi, "ERROR: Buffer size is %d but current subblock offset is %lu.", int(buf_size),
                    (unsigned long)hoff);
        for (int c = 0; c < 4; ++c) std::memset(samples[c], 0, sizeof samples[c]);
        return 16;
    }
    const uint8_t* header = buf + hoff;
    uint64_t body = 0;
    olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS];
    int solid = 0;
    olzc_parse_header_block(fi, header, &body, refs, &solid);
    // The colour sits in the upper 8 bytes of the header, one value per component at raw depth;
    // four 16-bit components fill them exactly.
    if (solid) {
        olzc::BitReader r(header, 16);
        r.skip(64);
        for (int c = 0; c < fi->num_comps; ++c) {
            uint32_t v = r.read(fi->comps[c].raw_depth);
            std::fill(samples[c], samples[c] + OLZC_SB_SAMPLES, v);
        }
        return 16;
    }
    const uint64_t P = olzc_get_max_superblock_payloadsize(fi);
    // A tiled superblock's whole payload slot has to lie in the payload area of its own tile. With
    // 8 x 8 tiles of 1024-byte slots that area is 65536 bytes. A violation is reported, but
    // decoding goes on.
    if (fi->tiled) {
        const uint64_t t = tileSize(fi);
        const uint64_t tileBytes = t * t * P;
        const uint64_t start = olzc_get_header_area_size(fi) + (block / (t * t)) * tileBytes;
        if (body < start || body + P > start + tileBytes) {
            flagDamage(fi);
            olzc_report(fi,
                        "ERROR: Superblock %d, %d is outside its paging tile. Valid range of the paging tile is "
                        "%llu-%llu, but superblock spans %llu-%llu.\n",
                        sbx, sby, (unsigned long long)start, (unsigned long long)(start + tileBytes - 1),
                        (unsigned long long)body, (unsigned long long)(body + P - 1));
        }
    }
    int64_t bytes = 0;
    uint32_t sub[4][16];
    for (int i = 0; i < fi->num_subblocks; ++i) {
        const olzc_subblock_pos& pos = fi->order[i];
        const int p = pos.plane;
        const olzc_subblock_ref& ref = refs[i];
        const olzc_plane_info& pl = fi->planes[p];
        // A copy block with no earlier block in its plane: flagged and zeroed, but without a
        // message.
        if (!ref.present) {
            flagDamage(fi);
            zeroPlane(fi, p, pos, samples);
            continue;
        }
        // Bounds the read by the frame's declared size; the buffer's real size is a separate check
        // below, since the two can differ.
        if (ref.offset + ref.size > fi->frame_size) {
            flagDamage(fi);
            olzc_report(fi,
                        "ERROR: Subblock outside the frame mbx=%d mby=%d i=%d subblock_offset=%lu subblock_size=%d "
                        "ucompressed=%d frame_size=%llu\n",
                        sbx, sby, i, (unsigned long)ref.offset, int(ref.size), int(ref.uncompressed),
                        (unsigned long long)fi->frame_size);
            zeroPlane(fi, p, pos, samples);
            continue;
        }
        int decoded;
        // A sub-block that starts past the buffer reads nothing: its data runs out at once.
        const uint8_t* data = buf;
        size_t limit = 0;
        if (ref.offset >= buf_size) {
            flagDamage(fi);
            olzc_report(fi, "ERROR: Buffer size is %d but current subblock offset is %lu.", int(buf_size),
                        (unsigned long)ref.offset);
        } else {
            data = buf + ref.offset;
            // A block that crosses the end of the buffer keeps the bytes that exist; the reader
            // then fails and the size comparison reports it.
            limit = size_t(std::min<uint64_t>(ref.size, buf_size - ref.offset));
        }
        int r = olzc_decode_block4x4(fi, p, data, limit, ref.uncompressed, sub);
        if (r < 0) {
            decoded = -1;
        } else {
            const int unit = ref.uncompressed ? 1 : pl.size_unit;
            // Size codes 0 and 1 are taken, so a compressed block occupies at least two units.
            // With a unit of 2, 3 bytes used count as 4 and 5 count as 6.
            decoded = int(olzc_mb_round(uint64_t(std::max(r, 2 * unit)), unit));
        }
        if (decoded != int(ref.size)) {
            flagDamage(fi);
            olzc_report(fi,
                        "ERROR: Subblock size mismatch mbx=%d mby=%d i=%d subblock_offset=%lu subblock_size=%d "
                        "ucompressed=%d decoded size=%d\n",
                        sbx, sby, i, (unsigned long)ref.offset, int(ref.size), int(ref.uncompressed), decoded);
        }
        // Payload shared through copy blocks counts once: a block whose offset already appeared in
        // an earlier present ref adds nothing.
        if (decoded >= 0) {
            bool copy = false;
            for (int k = 0; k < i && !copy; ++k) copy = refs[k].present && refs[k].offset == ref.offset;
            if (!copy) bytes += decoded;
        }
        // Stored even after a size mismatch, so a damaged block shows whatever was decoded. Only
        // this plane's components are copied, as sub may still hold another plane's older samples.
        for (int c = pl.first_comp; c < pl.first_comp + pl.num_comps; ++c)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) samples[c][(pos.y + y) * fi->sb_width + pos.x + x] = sub[c][y * 4 + x];
    }
    return bytes + 16;
}

int64_t olzc_decode_superblock(olzc_frame_info* fi, const uint8_t* buf, uint64_t buf_size, int sbx, int sby,
                               uint32_t samples[4][OLZC_SB_SAMPLES]) {
    return olzc_decode_superblock_ext(fi, buf, buf_size, sbx, sby, samples);
}
