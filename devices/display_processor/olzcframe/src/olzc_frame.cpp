/*
 * Connects the display's pixel formats to the OLZC codec, to encode whole frames and decode single
 * superblocks. For encoding, setupOlzcEncodeLayout must fill the frame info first; encodeOlzcFrame
 * then gives the codec a callback that fetches the samples of one superblock at a time from packed
 * or planar memory. For decoding, a descriptor and a 16-byte header set up a one-superblock frame:
 * olzcWindowPayload tells which payload bytes a window needs, and decodeOlzcWindow decodes them
 * from a pointer to the first of those bytes.
 */
#include "dplib/olzc_frame.h"

#include "dplib/formats.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace DPU_V1 {

namespace {

struct Layout {
    int comps;
    int depths[4];
    int layout;      // 16 x 16
    int wideLayout;  // 32 x 8
};

// Components in R, G, B, A order, as the layers' decoder reads them.
bool encodeLayout(dplib::pixfmt_t code, Layout& l) {
    switch (code) {
    case ABGR_2101010: l = {4, {10, 10, 10, 2}, 0, 0}; return true;
    case ABGR_8888:
    case XBGR_8888: l = {4, {8, 8, 8, 8}, 0, 0}; return true;
    case ABGR_1555: l = {4, {5, 5, 5, 1}, 0, 0}; return true;
    case BGR_565: l = {3, {5, 6, 5, 0}, 0, 0}; return true;
    case YUV_420_P2_8: l = {3, {8, 8, 8, 0}, 1, 1}; return true;
    case YUV_420_P2_10: l = {3, {10, 10, 10, 0}, 1, 1}; return true;
    // Codes with no component list of their own (VYUY_422_P1_8, and the OLZC DMA unit's
    // encoder selectors that name no format): four components in layout 0, byte samples.
    case VYUY_422_P1_8:
    case kNoEncoderFormat: l = {4, {8, 8, 8, 8}, 0, 0}; return true;
    default: return false;
    }
}

// Takes component orders that encodeLayout refuses, such as ARGB_8888 (8). Codes are unsigned, so
// the first test covers 0 to 3. A code in none of the ranges, such as 45, fails and leaves l
// unset.
bool decodeLayout(dplib::pixfmt_t code, Layout& l) {
    if (code <= 3) l = {4, {10, 10, 10, 2}, 0, 3};
    else if (code >= 8 && code <= 11) l = {4, {8, 8, 8, 8}, 0, 3};
    else if (code == 24 || code == 25 || code == 40) l = {3, {8, 8, 8, 0}, 0, 3};
    else if (code == 32 || code == 33) l = {4, {5, 5, 5, 1}, 0, 4};
    else if (code == 34 || code == 35) l = {3, {5, 6, 5, 0}, 0, 4};
    else if (code == 41) l = {3, {8, 8, 8, 0}, 2, 6};
    else if (code == 46) l = {3, {8, 8, 8, 0}, 1, 5};
    else if (code == 48) l = {3, {10, 10, 10, 0}, 0, 0};
    else if (code == 55) l = {3, {10, 10, 10, 0}, 1, 5};
    else return false;
    return true;
}

bool packedFormat(dplib::pixfmt_t code) {
    return code == ABGR_2101010 || code == ABGR_8888 || code == XBGR_8888 || code == ABGR_1555 || code == BGR_565;
}

// Inclusive sub-block range of each window selector: 0 is the whole superblock, 1 to 3 are runs of
// eight, 4 to 7 runs of four. Users of the table cut the 255 to the real sub-block count.
const uint8_t kWindowFirst[8] = {0, 0, 4, 8, 0, 4, 8, 12};
const uint8_t kWindowLast[8] = {255, 7, 11, 15, 3, 7, 11, 15};

// Samples of a packed frame, unpacked a superblock row at a time.
struct PackedSource {
    const olzc_frame_info* fi = nullptr;
    const OlzcFrameSource* src = nullptr;
    int fieldMode = 0;
    PixelUnpackFn unpack = nullptr;
    unsigned pixelBytes = 0;
    // Superblock row now held in rows; -1 matches no row, so the first call unpacks.
    int row = -1;
    std::vector<dplib::pixel_t> rows; // sb_height rows of width pixels
    int depths[4] = {};
};

// Unpacked lines stay in the PackedSource between calls, so neighbours in a superblock row share
// one unpacking. A different row index refills the buffer, which keeps any call order correct.
void gatherPacked(void* ctx, const olzc_frame_info* fi, int sbx, int sby, uint32_t samples[4][OLZC_SB_SAMPLES]) {
    PackedSource& s = *static_cast<PackedSource*>(ctx);
    const size_t stride = size_t(fi->width) * s.pixelBytes;
    if (s.row != sby) {
        s.row = sby;
        for (int r = 0; r < fi->sb_height; ++r) {
            const int y = std::min(std::max(sby * fi->sb_height + r - fi->offset_y, 0), fi->height - 1);
            const size_t line = size_t(y) * (s.fieldMode ? 2 : 1) + (s.fieldMode == 2 ? 1 : 0);
            dplib::pixel_t* dst = s.rows.data() + size_t(r) * fi->width;
            // A line must lie wholly inside the source; one that ends past it becomes zeros in all
            // four channels.
            if ((line + 1) * stride > s.src->size) {
                std::fill(dst, dst + fi->width, dplib::pixel_t{0, 0, 0, 0});
                continue;
            }
            PixelSource in{{s.src->base + line * stride, nullptr, nullptr}};
            PixelDest out{{dst, nullptr}};
            s.unpack(in, out, uint32_t(fi->width), 0);
        }
    }
    for (int r = 0; r < fi->sb_height; ++r) {
        const dplib::pixel_t* line = s.rows.data() + size_t(r) * fi->width;
        for (int c = 0; c < fi->sb_width; ++c) {
            const int x = std::min(std::max(sbx * fi->sb_width + c - fi->offset_x, 0), fi->width - 1);
            const uint16_t ch[4] = {line[x].c0, line[x].c1, line[x].c2, line[x].c3};
            // Channels are left-aligned in 16 bits, so the shift keeps the top bits: an opaque
            // alpha of 0xFF00 gives 255 at depth 8, 3 at depth 2 and 1 at depth 1.
            for (int k = 0; k < fi->num_comps; ++k) samples[k][r * fi->sb_width + c] = ch[k] >> (16 - s.depths[k]);
        }
    }
}

struct PlanarSource {
    const OlzcFrameSource* src;
    int fieldMode;
};

void gatherPlanar(void* ctx, const olzc_frame_info* fi, int sbx, int sby, uint32_t samples[4][OLZC_SB_SAMPLES]) {
    const PlanarSource& s = *static_cast<const PlanarSource*>(ctx);
    const uint64_t L = uint64_t(fi->width) * fi->height * (s.fieldMode ? 2 : 1);
    // A 32 x 16 frame has its planes at 0, 512 and 640, or at 0, 1024 and 1280 in a field mode,
    // where the buffer holds both fields. Starts are capped at the source size, so a short buffer
    // leaves a plane of 0 bytes, which gatherOlzcSuperblock reads as zeros.
    const uint64_t start[3] = {0, std::min<uint64_t>(L, s.src->size), std::min<uint64_t>(L + L / 4, s.src->size)};
    const uint8_t* planes[3];
    size_t sizes[3];
    for (int k = 0; k < 3; ++k) {
        planes[k] = s.src->base + start[k];
        sizes[k] = size_t(s.src->size - start[k]);
    }
    gatherOlzcSuperblock(*fi, planes, sizes, sbx, sby, samples, s.fieldMode);
}

} // namespace

// On failure the frame info is zeroed, and encodeOlzcFrame takes its null order as nothing to
// encode. The sink and the damage flag are set again because the memset clears them.
bool setupOlzcEncodeLayout(olzc_frame_info& fi, int width, int height, dplib::pixfmt_t code, uint8_t tiled) {
    Layout l;
    fi.sink = &olzc_discard_sink;
    fi.damage_unflagged = 1;
    if (!encodeLayout(code, l) || !olzc_init_frame_info(&fi, width, height, l.comps, l.layout, 0, tiled, l.depths)) {
        std::memset(&fi, 0, sizeof fi);
        fi.sink = &olzc_discard_sink;
        fi.damage_unflagged = 1;
        return false;
    }
    fi.fixed_slots = fi.tiled || fi.block_split;
    // The surplus of the rounded-up grid goes to the left and top: a width of 37 needs three
    // columns of 16, so offset_x is 48 - 37 = 11.
    fi.offset_x = fi.sb_width * fi.sbw - width;
    fi.offset_y = fi.sb_height * fi.sbh - height;
    return true;
}

uint64_t maxOlzcFrameSize(const olzc_frame_info& fi) {
    const uint64_t m = olzc_get_max_frame_size(&fi);
    if (m > 0xFFFFFFFFull) throw std::range_error("Maximum OLZC frame size exceeds 4GB.");
    return m;
}

// src.format chooses how memory is read, while depths and component count come from fi, so both
// must stem from the same format code. Throws before any output if the maximum size does not fit
// 32 bits, and also when the codec reports a negative result.
uint64_t encodeOlzcFrame(olzc_frame_info& fi, uint8_t* out, uint64_t outSize, const OlzcFrameSource& src,
                         int fieldMode) {
    if (!fi.order) return 0;
    const uint64_t max = maxOlzcFrameSize(fi);
    outSize = std::min(outSize, max);
    int64_t used;
    if (packedFormat(src.format)) {
        PackedSource p;
        p.fi = &fi;
        p.src = &src;
        p.fieldMode = fieldMode;
        p.unpack = unpackerForFormat(src.format);
        // Stored bytes of one pixel, XBGR's ignored byte included.
        p.pixelBytes = bytesPer2x2Block(src.format, 0) / 4;
        p.rows.resize(size_t(fi.sb_height) * fi.width);
        for (int k = 0; k < 4; ++k) p.depths[k] = fi.comps[k].raw_depth;
        olzc_sample_source s{gatherPacked, &p};
        used = olzc_encode_frame_body(&fi, &s, out, outSize);
    } else {
        PlanarSource p{&src, fieldMode};
        olzc_sample_source s{gatherPlanar, &p};
        used = olzc_encode_frame_body(&fi, &s, out, outSize);
    }
    if (used < 0) throw std::range_error("Negative bodyOffset.");
    return uint64_t(used);
}

std::pair<int, int> olzcGridSize(const olzc_frame_info& fi) { return {fi.sbw * 16, fi.sbh * 16}; }
std::pair<int, int> olzcPadding(const olzc_frame_info& fi) { return {fi.offset_x, fi.offset_y}; }

void gatherOlzcSuperblock(const olzc_frame_info& fi, const uint8_t* const planes[3], const size_t planeBytes[3],
                          int col, int row, uint32_t out[4][OLZC_SB_SAMPLES], int fieldMode) {
    for (int k = 0; k < fi.num_comps && k < 3; ++k) {
        int hd = 1, vd = 1;
        if (fi.subsampling == 1 && k > 0) hd = vd = 2;
        if (fi.subsampling == 2 && k > 0) hd = 2;
        const int pw = std::max(1, fi.width / hd), ph = std::max(1, fi.height / vd);
        const int bw = fi.sb_width / hd, bh = fi.sb_height / vd;
        const int padX = fi.offset_x / hd, padY = fi.offset_y / vd;
        for (int r = 0; r < bh; ++r) {
            const int y = std::max(std::min(row * bh + r - padY, ph - 1), 0);
            for (int c = 0; c < bw; ++c) {
                const int x = std::max(std::min(col * bw + c - padX, pw - 1), 0);
                // Fields are interleaved by line: the step is two lines and mode 2 starts one line
                // in. With pw = 32, x = 20 and y = 3 give 116, 212 and 244 for modes 0, 1 and 2.
                const size_t at = size_t(x) + size_t(y) * size_t(pw) * (fieldMode ? 2 : 1) +
                                  (fieldMode == 2 ? size_t(pw) : 0);
                // Rows of out stay sb_width apart for a halved component too, so an 8 x 8 chroma
                // block fills just the left half of the first eight rows.
                out[k][r * fi.sb_width + c] = at < planeBytes[k] ? planes[k][at] : 0;
            }
        }
    }
    // No plane carries a fourth component here.
    if (fi.num_comps > 3) std::fill(out[3], out[3] + OLZC_SB_SAMPLES, (1u << fi.comps[3].raw_depth) - 1);
}

bool setupOlzcDecodeLayout(const OlzcSuperblockDesc& d, olzc_frame_info& fi, bool wide) {
    Layout l;
    fi.sink = &olzc_discard_sink;
    fi.damage_unflagged = 1;
    const bool ok = decodeLayout(d.format, l) &&
                    olzc_init_frame_info(&fi, wide ? 32 : 16, wide ? 8 : 16, l.comps, wide ? l.wideLayout : l.layout,
                                         d.yuv, 0, l.depths);
    if (!ok) {
        std::memset(&fi, 0, sizeof fi);
        fi.sink = &olzc_discard_sink;
        fi.damage_unflagged = 1;
        return false;
    }
    fi.block_split = d.blockSplit ? 1 : 0;
    fi.frame_size = ~0ull;
    return true;
}

uint32_t olzcWindowPayload(const OlzcSuperblockDesc& d, const uint8_t header[16], uint32_t* firstOffset, bool wide) {
    *firstOffset = 0;
    olzc_frame_info fi{};
    if (!setupOlzcDecodeLayout(d, fi, wide)) return 0;
    uint64_t body;
    olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS];
    int solid;
    const uint32_t total = olzc_parse_header_block(&fi, header, &body, refs, &solid);
    if (solid) return 0;
    const int sel = d.window < 8 ? d.window : 0;
    const int first = kWindowFirst[sel];
    const int last = std::min<int>(kWindowLast[sel], fi.num_subblocks - 1);
    *firstOffset = uint32_t(refs[first].offset);
    if (sel == 0) return total;
    uint32_t sum = 0;
    // Sub-blocks with equal offsets share one payload, so its size is added once, at the first of
    // the run. If that run begins before the window, the walk continues past first: with window 2
    // (4 to 11) and sub-blocks 3 and 4 sharing, refs[3] gives the last size added.
    for (int i = last; i >= 1; --i) {
        if (refs[i].offset != refs[i - 1].offset) {
            sum += refs[i].size;
            if (i <= first) return sum;
        }
    }
    // Sub-block 0 has no predecessor to compare with, so a walk that gets this far adds it here.
    return sum + refs[0].size;
}

// Sub-blocks outside the window keep their old contents in out, and an unsupported format leaves
// all of out untouched.
uint32_t decodeOlzcWindow(const OlzcSuperblockDesc& d, const uint8_t header[16], const uint8_t* payload,
                          size_t payloadSize, uint32_t out[4][OLZC_SB_SAMPLES], bool wide) {
    olzc_frame_info fi{};
    if (!setupOlzcDecodeLayout(d, fi, wide)) return 0;
    uint64_t body;
    olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS];
    int solid;
    olzc_parse_header_block(&fi, header, &body, refs, &solid);
    if (solid) {
        // The solid colour is packed from bit 64, lowest bit first, so four 8-bit components are
        // header bytes 8 to 11. A component that would pass bit 128 becomes zero, and so do those
        // after it.
        int bit = 64;
        bool past = false;
        for (int c = 0; c < 4; ++c) {
            const int depth = fi.comps[c].raw_depth;
            uint32_t v = 0;
            if (c < fi.num_comps && !past && bit + depth <= 128) {
                for (int b = 0; b < depth; ++b, ++bit) v |= uint32_t((header[bit / 8] >> (bit % 8)) & 1) << b;
            } else {
                past = true;
            }
            std::fill(out[c], out[c] + OLZC_SB_SAMPLES, v);
        }
        return 0;
    }
    const int sel = d.window < 8 ? d.window : 0;
    const int first = kWindowFirst[sel];
    const int last = std::min<int>(kWindowLast[sel], fi.num_subblocks - 1);
    const uint64_t base = refs[first].offset;
    uint32_t total = 0;
    uint32_t sub[4][16];
    for (int i = first; i <= last; ++i) {
        const olzc_subblock_pos& pos = fi.order[i];
        const olzc_plane_info& pl = fi.planes[pos.plane];
        const olzc_subblock_ref& ref = refs[i];
        int r = -1;
        // Header offsets count from the frame start, payload from the window's first sub-block.
        // The offset is compared with base first because the unsigned subtraction would wrap if it
        // were smaller.
        if (ref.present && ref.offset >= base && ref.offset - base + ref.size <= payloadSize)
            r = olzc_decode_block4x4(&fi, pos.plane, payload + (ref.offset - base), ref.size, ref.uncompressed, sub);
        if (r < 0) {
            for (int c = 0; c < 4; ++c) std::fill(sub[c], sub[c] + 16, 0u);
        } else {
            total += uint32_t(r);
        }
        for (int c = pl.first_comp; c < pl.first_comp + pl.num_comps; ++c)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) out[c][(pos.y + y) * fi.sb_width + pos.x + x] = sub[c][y * 4 + x];
    }
    return total;
}

} // namespace DPU_V1
