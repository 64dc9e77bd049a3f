// The encoder and decoder classes.
#include "olzc/olzc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Converts between packed pixels and the codec's superblocks. Encoding unpacks pixels into one
// full-size array per component, from which a callback gathers superblocks for the frame loop.
// Decoding goes the other way: superblocks are placed into arrays whose chroma may be smaller, and
// these are then packed into pixels. Both work from the frame description and validity flag set up
// by the base class constructors.
struct Format {
    int comps;
    int depths[4];
};
// Indexed by format number; entry 0 is empty and the constructor rejects it. The others take 16,
// 24 and 32 bits per pixel.
const Format kFormats[4] = {{0, {0, 0, 0, 0}}, {3, {5, 6, 5, 0}}, {3, {8, 8, 8, 0}}, {4, {8, 8, 8, 8}}};

int bytesPerPixel(const olzc_frame_info& fi) {
    int bits = 0;
    for (int c = 0; c < fi.num_comps; ++c) bits += fi.comps[c].raw_depth;
    // Rounds up to whole bytes: 5 + 6 + 5 bits give 2.
    return (bits + 7) / 8;
}

// Pixels per sample of component k across (horizontal) or down: 2 for sub-sampled chroma.
int chromaStep(const olzc_frame_info* fi, int k, bool horizontal) {
    if (k == 0 || !fi->subsampling) return 1;
    // Scheme 1 halves chroma in both directions, any other nonzero scheme just across.
    return (horizontal || fi->subsampling == 1) ? 2 : 1;
}

// The working sample arrays of one call, one per component, zero-filled. The encoder keeps
// every component at full size; the decoder keeps sub-sampled chroma at its own resolution.
struct Planes {
    std::vector<uint32_t> samples[4];
    int width[4] = {};
    int height[4] = {};
};

void alloc_planes(const olzc_frame_info* fi, bool subsampledChroma, Planes& planes) {
    for (int k = 0; k < fi->num_comps; ++k) {
        const int hs = subsampledChroma ? chromaStep(fi, k, true) : 1;
        const int vs = subsampledChroma ? chromaStep(fi, k, false) : 1;
        // Rounding up gives the last odd column a chroma sample: a width of 5 with step 2 gives 3.
        planes.width[k] = (fi->width + hs - 1) / hs;
        planes.height[k] = (fi->height + vs - 1) / vs;
        planes.samples[k].assign(size_t(planes.width[k]) * size_t(planes.height[k]), 0);
    }
}

// A superblock's samples from full-size arrays; pixels beyond the image repeat the nearest edge.
void gatherPlanes(void* ctx, const olzc_frame_info* fi, int sbx, int sby, uint32_t samples[4][OLZC_SB_SAMPLES]) {
    const Planes& planes = *static_cast<const Planes*>(ctx);
    for (int r = 0; r < fi->sb_height; ++r) {
        // Clamping supplies the repeated edge: with height 5 and no offset, rows 5 and beyond read
        // row 4.
        const int sy = std::min(std::max(r + sby * fi->sb_height - fi->offset_y, 0), fi->height - 1);
        for (int c = 0; c < fi->sb_width; ++c) {
            const int sx = std::min(std::max(c + sbx * fi->sb_width - fi->offset_x, 0), fi->width - 1);
            // One index serves every component, which holds because the encoder allocates chroma
            // at full size.
            const size_t at = size_t(sy) * size_t(fi->width) + size_t(sx);
            for (int k = 0; k < fi->num_comps; ++k) {
                // A sub-sampled chroma sample is the top-left pixel of its group.
                const int hs = chromaStep(fi, k, true), vs = chromaStep(fi, k, false);
                if (c % hs || r % vs) continue;
                // Sub-sampled chroma is packed into the top-left corner but keeps a row stride of
                // sb_width; the decoder reads it back with the same stride.
                samples[k][(r / vs) * fi->sb_width + c / hs] = planes.samples[k][at];
            }
        }
    }
}

} // namespace

// Each early return leaves the description cleared except for the sink, and valid_ is set only at
// the end.
OlzcBase::OlzcBase(int format, int width, int height, const olzc_opts* opts, const olzc_sink* sink) {
    std::memset(&fi_, 0, sizeof fi_);
    fi_.sink = sink;
    if (!opts) return;
    int layout = parseSuperblockLayout(format, *opts, sink);
    // The check must come before kFormats is indexed.
    if (format < 1 || format > 3) {
        olzc_report_to(sink, "[OLZC] format unknown for encoder: %d.\n", format);
        return;
    }
    const Format& f = kFormats[format];
    if (olzc_layout_subsampling(layout) && f.comps != 3) {
        olzc_report_to(sink, "[OLZC] sub-sampled layout %d needs three components, format %d has %d.\n", layout,
                       format, f.comps);
        return;
    }
    if (!olzc_init_frame_info(&fi_, width, height, f.comps, layout, opts->yuv_trans == 1, opts->tiled != 0,
                              f.depths)) {
        olzc_report_to(sink, "[OLZC] frame of %d x %d cannot be described.\n", width, height);
        // Drops whatever the failed setup stored, then restores the sink for later reports.
        std::memset(&fi_, 0, sizeof fi_);
        fi_.sink = sink;
        return;
    }
    fi_.version = int(opts->version);
    fi_.block_split = opts->block_split ? 1 : 0;
    fi_.solid_allowed = fi_.version > 4;
    fi_.solid_header_accepted = 1;
    // Both options need bodies at predictable places; the file header parser derives this flag by
    // the same rule.
    fi_.fixed_slots = (fi_.block_split || fi_.tiled) ? 1 : 0;
    valid_ = true;
}

// Takes over a finished description, such as one filled in by olzc_parse_fileheader. A null order
// table marks it as never set up.
OlzcBase::OlzcBase(const olzc_frame_info& fi) : fi_(fi) {
    valid_ = fi_.order != nullptr;
    if (!valid_) {
        const olzc_sink* sink = fi.sink;
        std::memset(&fi_, 0, sizeof fi_);
        fi_.sink = sink;
    }
}

OlzcBase::~OlzcBase() = default;
OlzcEncoder::~OlzcEncoder() = default;
OlzcDecoder::~OlzcDecoder() = default;

// Maps the options to a layout number. Without subsampling, wide_block counts only together with
// block_split or with format 1, and block_split wins when both apply. An unknown scheme is
// reported and treated as layout 0.
int OlzcBase::parseSuperblockLayout(int format, const olzc_opts& opts, const olzc_sink* sink) {
    switch (opts.subsampling) {
    case 0:
        if (opts.wide_block && opts.block_split) return 3;
        if (opts.wide_block && format == 1) return 4;
        return 0;
    case 1:
        return opts.wide_block ? 5 : 1;
    case 2:
        return opts.wide_block ? 6 : 2;
    default:
        olzc_report_to(sink, "ERROR: Invalid sub-samping scheme %d for OLZC\n", int(opts.subsampling));
        return 0;
    }
}

uint64_t OlzcBase::getMaxFrameSize() const { return valid_ ? olzc_get_max_frame_size(&fi_) : 0; }
uint64_t OlzcBase::getBodyBufferStart() const { return valid_ ? olzc_get_header_area_size(&fi_) : 0; }
uint64_t OlzcBase::getNumSuperBlocks() const { return valid_ ? uint64_t(fi_.sbw) * fi_.sbh : 0; }

uint64_t OlzcBase::getEncodedFrameSize(const uint8_t* buf, uint64_t size) const {
    if (!valid_) return 0;
    const uint64_t n = uint64_t(fi_.sbw) * fi_.sbh;
    uint64_t total = 16 * n;
    // Stops at the last complete header block in buf, though the total already includes 16 bytes
    // for every superblock of the grid.
    for (uint64_t i = 0; i < n && (i + 1) * 16 <= size; ++i) {
        uint64_t body;
        olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS];
        int solid;
        total += olzc_parse_header_block(&fi_, buf + 16 * i, &body, refs, &solid);
    }
    return total;
}

// Expects tightly packed rows and a whole number of bytes per pixel. With reverse set, the last
// component sits in the lowest bits.
bool OlzcEncoder::encode(const uint8_t* src, uint8_t* dst, uint64_t dst_size, bool reverse) {
    if (!valid_) return true;
    int bits = 0;
    for (int c = 0; c < fi_.num_comps; ++c) bits += fi_.comps[c].raw_depth;
    if (bits % 8 || !src || !dst) return false;
    const int bpp = bits / 8;
    int shifts[4] = {};
    uint32_t masks[4] = {};
    int shift = 0;
    for (int k = 0; k < fi_.num_comps; ++k) {
        int c = reverse ? fi_.num_comps - 1 - k : k;
        // For 5, 6 and 5 bits the shifts are {0, 5, 11}, or {11, 5, 0} when reversed.
        shifts[c] = shift;
        masks[c] = (1u << fi_.comps[c].raw_depth) - 1;
        shift += fi_.comps[c].raw_depth;
    }
    Planes planes;
    alloc_planes(&fi_, false, planes);
    const size_t pixels = size_t(fi_.width) * size_t(fi_.height);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = src + i * size_t(bpp);
        uint64_t v = 0;
        // Bytes are joined lowest first, independent of the machine's byte order. 64 bits leave
        // room for the largest pixel of four bytes.
        for (int b = 0; b < bpp; ++b) v |= uint64_t(p[b]) << (8 * b);
        for (int k = 0; k < fi_.num_comps; ++k) planes.samples[k][i] = uint32_t(v >> shifts[k]) & masks[k];
    }
    olzc_sample_source source{gatherPlanes, &planes};
    fi_.frame_size = 0;
    return olzc_encode_frame(&fi_, &source, dst, dst_size) > 0;
}

// Call it after encode, which sets the frame size stored in the header.
bool OlzcEncoder::writeFileHeader(uint8_t* dst) const { return valid_ && olzc_write_fileheader(&fi_, dst); }

// dst must hold width * height pixels without row padding. Component 0 goes to the lowest bits,
// matching an encode without reverse.
bool OlzcDecoder::decode(const uint8_t* src, uint64_t src_size, uint8_t* dst) {
    if (!valid_) return false;
    fi_.frame_size = getMaxFrameSize();
    fi_.damaged = 0;
    Planes planes;
    // Chroma stays at its own resolution here and is spread over its pixels during packing.
    alloc_planes(&fi_, true, planes);
    uint32_t samples[4][OLZC_SB_SAMPLES];
    for (int y = 0; y < fi_.sbh; ++y) {
        for (int x = 0; x < fi_.sbw; ++x) {
            olzc_decode_superblock_ext(&fi_, src, src_size, x, y, samples);
            for (int k = 0; k < fi_.num_comps; ++k) {
                const int hs = chromaStep(&fi_, k, true), vs = chromaStep(&fi_, k, false);
                const int cw = fi_.sb_width / hs, ch = fi_.sb_height / vs;
                // The offset is scaled to chroma samples and rounded up, so 3 pixels at step 2
                // become 2 samples.
                const int ox = (fi_.offset_x + hs - 1) / hs, oy = (fi_.offset_y + vs - 1) / vs;
                for (int r = 0; r < ch; ++r) {
                    const int dy = r + y * ch - oy;
                    // Superblocks can reach beyond the image on each side; samples falling outside
                    // it are dropped.
                    if (dy < 0 || dy >= planes.height[k]) continue;
                    for (int c = 0; c < cw; ++c) {
                        const int dx = c + x * cw - ox;
                        if (dx < 0 || dx >= planes.width[k]) continue;
                        planes.samples[k][size_t(dy) * size_t(planes.width[k]) + size_t(dx)] =
                            samples[k][r * fi_.sb_width + c];
                    }
                }
            }
        }
    }
    const int bpp = bytesPerPixel(fi_);
    int shift[4] = {0, 0, 0, 0};
    for (int c = 1; c < fi_.num_comps; ++c) shift[c] = shift[c - 1] + fi_.comps[c - 1].raw_depth;
    uint32_t mask[4];
    for (int c = 0; c < fi_.num_comps; ++c) mask[c] = (1u << fi_.comps[c].raw_depth) - 1;
    for (int dy = 0; dy < fi_.height; ++dy) {
        uint8_t* row = dst + size_t(dy) * size_t(fi_.width) * size_t(bpp);
        for (int dx = 0; dx < fi_.width; ++dx) {
            uint64_t v = 0;
            for (int k = 0; k < fi_.num_comps; ++k) {
                // Sub-sampled chroma serves every pixel of its group.
                const int hs = chromaStep(&fi_, k, true), vs = chromaStep(&fi_, k, false);
                const size_t at = size_t(dy / vs) * size_t(planes.width[k]) + size_t(dx / hs);
                // The mask keeps a value wider than its raw depth from spilling into the next
                // component's bits.
                v |= uint64_t(planes.samples[k][at] & mask[k]) << shift[k];
            }
            uint8_t* p = row + size_t(dx) * size_t(bpp);
            for (int b = 0; b < bpp; ++b) p[b] = uint8_t(v >> (8 * b));
        }
    }
    return true;
}
