// Superblock and sub-block encoding, the frame loop and the frame file header.
#include "olzc/olzc_core.h"
#include "olzc_bits.h"

#include <algorithm>
#include <cstring>

using olzc::bitLength;

// Turns superblocks of samples into a frame: an area of 16-byte header blocks, followed by the
// bodies they point to. The frame loop obtains each superblock through a callback and passes it on
// to be cut into 4x4 sub-blocks, which are coded as a two-level tree of minima and differences, or
// as raw bits when the tree is no shorter. Encoding hands back the next free position, or -1 when
// the output has no room, and the loop continues from there. The file header stores the frame
// size, so it is written after the frame; the parser rebuilds a frame description from those
// bytes.
void select_minval(const uint32_t v[4], int width, int wrap, uint32_t* minv, uint32_t* maxv) {
    uint32_t w[4] = {v[0], v[1], v[2], v[3]};
    // With width 8, the values 254, 255, 0 and 1 become 254, 255, 256 and 257, so the range is 3
    // instead of 255. A single value in the middle two quarters cancels this. The maximum can
    // therefore exceed the width, while the minimum stays below 1 << width. Widths under 2 have no
    // quarters to test.
    if (wrap && width >= 2) {
        bool low = false, high = false, mid = false;
        for (int k = 0; k < 4; ++k) {
            uint32_t q = (v[k] >> (width - 2)) & 3;
            low |= q == 0;
            high |= q == 3;
            mid |= q == 1 || q == 2;
        }
        // Values just above 0 then count as just above the maximum.
        if (low && high && !mid)
            for (int k = 0; k < 4; ++k)
                if (!((v[k] >> (width - 1)) & 1)) w[k] += 1u << width;
    }
    *minv = std::min(std::min(w[0], w[1]), std::min(w[2], w[3]));
    *maxv = std::max(std::max(w[0], w[1]), std::max(w[2], w[3]));
}

// Compares whole arrays, so it needs components at full size: gathering fills just part of a
// sub-sampled chroma array, which is why the caller tests for subsampling first.
bool olzc_encode_superblock_is_solid(const olzc_frame_info* fi, const uint32_t samples[4][OLZC_SB_SAMPLES]) {
    const int n = fi->sb_width * fi->sb_height;
    for (int c = 0; c < fi->num_comps; ++c)
        for (int i = 1; i < n; ++i)
            if (samples[c][i] != samples[c][0]) return false;
    return true;
}

namespace {

struct MinTree {
    int R;          // root bit count: -1 constant, -2 default
    // When R is not negative, each count ends up within R - 2 to R + 1, so its distance from R
    // fits in two bits.
    int cnt[4];     // bit counts of the leaves under each level-1 node
    // A sample is base + l1[j] + leaf[j][i], taken modulo 2 to the coded depth.
    uint32_t base;
    uint32_t l1[4];
    uint32_t leaf[4][4];
};

// Writes four values of C bits each in 2 + 3 * C bits, by naming one child that is zero and
// leaving it out. For {5, 0, 3, 6} and C = 3 it writes index 1, then the bit planes 3, 6 and 5, 11
// bits in all. The caller's length estimate relies on these exact sizes.
void emitChildren(const olzc_frame_info* fi, olzc::BitWriter& w, int C, const uint32_t v[4]) {
    if (C == 0) return;
    if (C == 1) {
        for (int k = 0; k < 4; ++k) w.write(v[k] & 1, 1);
        return;
    }
    // Subtracting the group's minimum leaves at least one zero among the four; the first one found
    // is used.
    int z = -1;
    for (int k = 0; k < 4 && z < 0; ++k)
        if (v[k] == 0) z = k;
    if (z < 0) {
        olzc_report(fi, "ERROR: internal inconcistency error, no zcd found");
        z = 0;
    }
    // Bit b of the three other children, gathered into words of up to 30 bits.
    const uint32_t* o[3];
    for (int k = 0, n = 0; k < 4; ++k)
        if (k != z) o[n++] = &v[k];
    uint32_t acc = uint32_t(z);
    int bits = 2;
    for (int b = 0; b < C; ++b) {
        acc |= (((*o[0] >> b) & 1) | ((*o[1] >> b) & 1) << 1 | ((*o[2] >> b) & 1) << 2) << bits;
        bits += 3;
        // Three more bits are added while at most 27 are held, so the accumulator never exceeds 30
        // bits.
        if (bits > 27) {
            w.write(acc, bits);
            acc = 0;
            bits = 0;
        }
    }
    w.write(acc, bits);
}

// The fields are grouped by kind across the plane's components: root codes, count differences,
// bases, level-1 nodes, then leaves quadrant by quadrant. Later fields depend on the root codes
// and counts for their presence and width, so these come first.
void emit_compressed_subblock(const olzc_frame_info* fi, int first, int n, const MinTree* t, olzc::BitWriter& w) {
    for (int k = 0; k < n; ++k) {
        int L = log2_table[fi->comps[first + k].coded_depth];
        uint32_t all = (1u << L) - 1;
        // The two highest codes of L bits mark the special roots: with L = 3, 7 means constant and
        // 6 means default.
        w.write(t[k].R == -1 ? all : t[k].R == -2 ? all - 1 : uint32_t(t[k].R), L);
    }
    // Differences of -2, -1, 0 and 1 are stored as 2, 3, 0 and 1.
    for (int k = 0; k < n; ++k)
        if (t[k].R >= 0)
            for (int j = 0; j < 4; ++j) w.write(uint32_t(t[k].cnt[j] - t[k].R) & 3, 2);
    for (int k = 0; k < n; ++k)
        if (t[k].R != -2) w.write(t[k].base, fi->comps[first + k].coded_depth);
    for (int k = 0; k < n; ++k)
        if (t[k].R >= 0) emitChildren(fi, w, t[k].R, t[k].l1);
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < n; ++k)
            if (t[k].R >= 0) emitChildren(fi, w, t[k].cnt[j], t[k].leaf[j]);
}

// Stores pixels one after another with their components side by side, at raw depth and without the
// colour transform.
void emit_uncompressed_subblock(const olzc_frame_info* fi, int first, int n, const uint32_t samples[4][16],
                                uint8_t* out, int size) {
    std::memset(out, 0, size_t(size));
    olzc::BitWriter w(out, size_t(size));
    for (int px = 0; px < 16; ++px)
        for (int c = first; c < first + n; ++c) w.write(samples[c][px], fi->comps[c].raw_depth);
}

} // namespace

// Returns the bytes used, or -1 when neither form fits in bytes_left. On return consts[0] is -1
// unless every component of the plane is constant and the tree form was used.
int olzc_encode_block4x4(const olzc_frame_info* fi, int plane, const uint32_t samples[4][16], uint8_t* out,
                         int64_t bytes_left, int32_t consts[4], int* uncompressed, int wrap, int default_all) {
    const olzc_plane_info& pl = fi->planes[plane];
    const int n = pl.num_comps, first = pl.first_comp;
    uint32_t s[4][16];
    // The transform works on a copy because the raw form needs the samples as they came in.
    for (int c = first; c < first + n; ++c) std::memcpy(s[c], samples[c], sizeof s[c]);
    if (fi->yuv && first == 0 && n >= 3) {
        // The bias keeps the differences positive. At 8 bits, R = 10, G = 200 and B = 30 give 110,
        // 66 and 86 with a = 256.
        const uint32_t a = 1u << fi->comps[1].raw_depth;
        for (int px = 0; px < 16; ++px) {
            uint32_t R = s[0][px], G = s[1][px], B = s[2][px];
            s[0][px] = (R + 2 * G + B) >> 2;
            s[1][px] = R - G + a;
            s[2][px] = B - G + a;
        }
    }
    consts[0] = consts[1] = consts[2] = consts[3] = -1;
    bool allConst = true;
    MinTree t[4];
    for (int k = 0; k < n; ++k) {
        const int c = first + k;
        const int d = fi->comps[c].coded_depth;
        const uint32_t mask = (1u << d) - 1;
        MinTree& m = t[k];
        uint32_t qmin[4];
        int maxCnt = 0;
        for (int j = 0; j < 4; ++j) {
            uint32_t q[4];
            // Quadrant j supplies the rows and columns, i the place within it: j = 3, i = 2 is row
            // 3, column 2, index 14.
            for (int i = 0; i < 4; ++i) q[i] = s[c][(2 * (j / 2) + i / 2) * 4 + 2 * (j % 2) + i % 2] & mask;
            uint32_t mn, mx;
            select_minval(q, d, wrap, &mn, &mx);
            for (int i = 0; i < 4; ++i) m.leaf[j][i] = (q[i] - mn) & mask;
            m.cnt[j] = bitLength(mx - mn);
            qmin[j] = mn;
            maxCnt = std::max(maxCnt, m.cnt[j]);
        }
        uint32_t mn, mx;
        select_minval(qmin, d, wrap, &mn, &mx);
        m.base = mn & mask;
        for (int j = 0; j < 4; ++j) m.l1[j] = (qmin[j] - mn) & mask;
        m.R = bitLength(mx - mn);
        // Equal quadrant minima alone do not make a component constant; each quadrant must be flat
        // as well.
        if (m.R == 0 && maxCnt == 0) {
            m.R = -1;
        } else {
            // Counts are only ever raised, which costs leading zero bits but loses nothing. A root
            // of 1 with counts {5, 0, 2, 1} becomes a root of 4 with counts {5, 2, 2, 2}.
            m.R = std::max(m.R, maxCnt - 1);
            for (int j = 0; j < 4; ++j) m.cnt[j] = std::max(m.cnt[j], m.R - 2);
            for (int j = 0; j < 4; ++j)
                if (m.cnt[j] < m.R - 2 || m.cnt[j] > m.R + 1) olzc_report(fi, "ERROR: bctree not constrained");
        }
        // The first component that is not constant clears consts[0], and later ones cannot set it
        // again.
        if (m.R == -1 && allConst) {
            consts[k] = int32_t(m.base);
        } else {
            allConst = false;
            consts[0] = -1;
        }
        // This has to follow the constant test above: a root already changed to -2 would no longer
        // count as constant there.
        if (m.R == -1 && (k == 3 || default_all) && m.base == fi->comps[c].default_value) m.R = -2;
    }
    // The stream's length is known from the trees: one no shorter than the uncompressed form is
    // never written.
    auto childBits = [](int C) { return C == 0 ? 0 : C == 1 ? 4 : 2 + 3 * C; };
    uint64_t bits = 0;
    for (int k = 0; k < n; ++k) {
        const MinTree& m = t[k];
        bits += uint64_t(log2_table[fi->comps[first + k].coded_depth]);
        if (m.R != -2) bits += uint64_t(fi->comps[first + k].coded_depth);
        if (m.R < 0) continue;
        // The 8 bits are the four count differences. A root of 2 with counts {1, 0, 3, 2} takes 8
        // + 8 + 4 + 0 + 11 + 8 = 39 bits besides its root code and base.
        bits += 8 + uint64_t(childBits(m.R));
        for (int j = 0; j < 4; ++j) bits += uint64_t(childBits(m.cnt[j]));
    }
    const int unit = pl.size_unit;
    int len = int(olzc_mb_round((bits + 7) / 8, unit));
    // Size codes 0 and 1 in the superblock header mean repeat and uncompressed, so a compressed
    // sub-block must span at least two units.
    len = std::max(len, 2 * unit);
    *uncompressed = 0;
    uint8_t scratch[OLZC_MAX_SUBBLOCK_BYTES];
    bool failed = len > OLZC_MAX_SUBBLOCK_BYTES || len >= pl.uncompressed_size;
    if (!failed) {
        std::memset(scratch, 0, size_t(len));
        // The writer is limited to the room left in the output, so a stream that cannot fit fails
        // here, before out is touched.
        olzc::BitWriter w(scratch, size_t(std::max<int64_t>(0, std::min<int64_t>(bytes_left, len))));
        emit_compressed_subblock(fi, first, n, t, w);
        failed = w.failed();
    }
    if (failed) {
        if (pl.uncompressed_size > bytes_left) return -1;
        emit_uncompressed_subblock(fi, first, n, samples, out, pl.uncompressed_size);
        *uncompressed = 1;
        consts[0] = -1;
        return pl.uncompressed_size;
    }
    // The bits may fit while the padding up to len does not.
    if (len > bytes_left) return -1;
    std::memcpy(out, scratch, size_t(len));
    return len;
}

// Returns the position after the body, or -1 on failure. The header block gets the body offset
// followed by one size code per sub-block, in coding order.
int64_t olzc_encode_superblock(const olzc_frame_info* fi, const uint32_t samples[4][OLZC_SB_SAMPLES], uint8_t* out,
                               uint64_t out_size, uint64_t block, int64_t body_pos, int wrap, int default_all) {
    if (block * 16 + 16 > out_size || body_pos < 0) return -1;
    uint8_t* header = out + block * 16;
    std::memset(header, 0, 16);
    // A solid superblock keeps its colour in the header after 64 zero bits and takes no body
    // space, so body_pos is returned unchanged.
    if (!fi->subsampling && fi->solid_allowed && olzc_encode_superblock_is_solid(fi, samples)) {
        olzc::BitWriter w(header, 16);
        w.write(0, 32);
        w.write(0, 32);
        for (int c = 0; c < fi->num_comps; ++c) w.write(samples[c][0], fi->comps[c].raw_depth);
        return body_pos;
    }
    const int B = fi->planes[0].offset_bits;
    if (body_pos > 0x7fffffff || (B < 32 && body_pos >= (int64_t(1) << B))) return -1;
    olzc::BitWriter hw(header, 16);
    hw.write(uint32_t(body_pos), B);
    const int S = fi->planes[0].size_bits;
    const int64_t split = body_pos + olzc_get_max_superblock_payloadsize(fi) / 2;
    const int splitBlock = olzc_block_split_block(fi), splitAlt = olzc_block_split_block_alt(fi);
    int64_t pos = body_pos;
    // Starting at -1 means the first sub-block of each plane can never be a repeat. The planes
    // keep separate histories.
    int32_t prev[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
    uint32_t sub[4][16];
    for (int i = 0; i < fi->num_subblocks; ++i) {
        const olzc_subblock_pos& sp = fi->order[i];
        const int p = sp.plane;
        const olzc_plane_info& pl = fi->planes[p];
        for (int c = pl.first_comp; c < pl.first_comp + pl.num_comps; ++c)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) sub[c][y * 4 + x] = samples[c][(sp.y + y) * fi->sb_width + sp.x + x];
        int32_t consts[4];
        int unc = 0;
        // The jump to the split may have moved pos past the buffer, so this is checked before a
        // pointer is formed from it.
        if (pos > int64_t(out_size)) return -1;
        int len = olzc_encode_block4x4(fi, p, sub, out + pos, int64_t(out_size) - pos, consts, &unc, wrap,
                                       default_all);
        if (len < 0) return -1;
        len = std::max(len, 2 * pl.size_unit);
        bool same = consts[0] != -1;
        for (int k = 0; k < pl.num_comps && same; ++k) same = consts[k] == prev[p][k];
        // The sub-block at splitBlock starts the second half, and is coded in full instead of
        // referring back across the split.
        if (same && fi->block_split && (i == splitBlock || i == splitAlt)) same = false;
        if (same && fi->subsampling && olzc_first_block_in_8x8(fi, i)) same = false;
        uint32_t code;
        if (same) {
            // A repeat takes no space: its bytes are cleared and the next sub-block starts at the
            // same position.
            std::memset(out + pos, 0, size_t(std::min<int64_t>(len, int64_t(out_size) - pos)));
            code = 0;
            len = 0;
        } else {
            code = unc ? 1 : uint32_t(len / pl.size_unit);
        }
        // A sub-block that is not constant stores -1 here, so the next constant one is written out
        // even if its colour occurred earlier.
        std::memcpy(prev[p], consts, sizeof consts);
        hw.write(code, S);
        pos += len;
        if (fi->block_split && i + 1 == splitBlock) pos = std::max(pos, split);
    }
    if (pos - body_pos > 0x7fffffff) return -1;
    return pos;
}

// Without fixed slots the bodies are packed one behind another; with them, each body starts at a
// multiple of P after the headers. The first failure sets frame_size to 0 and ends the frame.
int64_t olzc_encode_frame_body(olzc_frame_info* fi, const olzc_sample_source* src, uint8_t* out, uint64_t out_size) {
    const uint64_t H = olzc_get_header_area_size(fi);
    const uint64_t P = olzc_get_max_superblock_payloadsize(fi);
    if (!fi->order || H > out_size) return -1;
    // Unused header blocks and the gaps of fixed slots never carry stale bytes.
    std::memset(out, 0, size_t(H));
    int64_t running = int64_t(H);
    uint32_t samples[4][OLZC_SB_SAMPLES];
    for (int y = 0; y < fi->sbh; ++y) {
        for (int x = 0; x < fi->sbw; ++x) {
            const uint64_t t = olzc_header_block_index(fi, x, y);
            src->gather(src->ctx, fi, x, y, samples);
            int64_t pos = running;
            if (fi->fixed_slots) {
                // The slot follows the header block index t, not the order of the loop.
                pos = int64_t(H + t * P);
                if (uint64_t(pos) + P <= out_size) std::memset(out + pos, 0, size_t(P));
            }
            int64_t next = olzc_encode_superblock(fi, samples, out, out_size, t, pos, 0, 0);
            if (next < 0) {
                olzc_report(fi, "ERROR: buffer overflow, internal consistency failure");
                fi->frame_size = 0;
                return -1;
            }
            running = next;
        }
    }
    fi->frame_size = uint64_t(running);
    return running;
}

int64_t olzc_encode_frame(olzc_frame_info* fi, const olzc_sample_source* src, uint8_t* out, uint64_t out_size) {
    const int64_t body = olzc_encode_frame_body(fi, src, out, out_size);
    if (body < 0) return body;
    // A tiled frame reports its full extent, since the end of the superblock coded last need not
    // be the furthest one.
    const int64_t size = fi->tiled ? int64_t(olzc_get_max_frame_size(fi)) : body;
    fi->frame_size = uint64_t(size);
    return size;
}

namespace {
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Low half first, so 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint32_t get16(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8; }
uint32_t get32(const uint8_t* p) { return get16(p) | get16(p + 2) << 16; }
} // namespace

bool olzc_write_fileheader(const olzc_frame_info* fi, uint8_t out[OLZC_FILEHEADER_SIZE]) {
    std::memset(out, 0, OLZC_FILEHEADER_SIZE);
    // Sizes that do not fit their fields are refused, leaving the output zeroed.
    if (!fi->order || fi->width > 0xFFFF || fi->height > 0xFFFF || fi->frame_size > 0xFFFFFFFFull) return false;
    std::memcpy(out, "OLZC", 4);
    put16(out + 4, OLZC_FILEHEADER_SIZE);
    out[6] = 6;
    put32(out + 8, uint32_t(fi->frame_size));
    out[12] = uint8_t(fi->num_comps);
    out[13] = uint8_t(fi->layout);
    out[14] = uint8_t(fi->yuv);
    out[15] = uint8_t(fi->block_split);
    for (int c = 0; c < 4; ++c) out[16 + c] = uint8_t(fi->comps[c].raw_depth);
    put16(out + 20, uint32_t(fi->sbw));
    put16(out + 22, uint32_t(fi->sbh));
    put16(out + 24, uint32_t(fi->width));
    put16(out + 26, uint32_t(fi->height));
    out[30] = uint8_t(fi->tiled ? 1 : 0);
    out[31] = uint8_t(fi->spare);
    put16(out + 32, uint32_t(fi->offset_x));
    put16(out + 34, uint32_t(fi->offset_y));
    return true;
}

// Returns 0 on success, -1 without the magic, minus the version for an unsupported one, and the
// refusal code otherwise. fi is replaced only on success.
int olzc_parse_fileheader(const uint8_t* data, size_t size, olzc_frame_info* fi) {
    if (size < 4 || std::memcmp(data, "OLZC", 4) != 0) return -1;
    if (size < OLZC_FILEHEADER_SIZE) return OLZC_FILEHEADER_REFUSED;
    const int version = data[6];
    // Negating version 0 would give 0, which means success, so it gets the refusal code.
    if (version < 3 || version > 6) return version ? -version : OLZC_FILEHEADER_REFUSED;
    if (get16(data + 4) != OLZC_FILEHEADER_SIZE) return OLZC_FILEHEADER_REFUSED;
    // A second body area is a variant this codec does not carry.
    if (version >= 6 && (data[30] & 2)) return OLZC_FILEHEADER_REFUSED;
    const int ncomp = data[12], layout = data[13];
    int depths[4];
    for (int c = 0; c < 4; ++c) depths[c] = data[16 + c];
    const int width = int(get16(data + 24)), height = int(get16(data + 26));
    // Version 6 widened the offsets to 16 bits and placed them elsewhere; before that they are
    // single bytes at 28 and 29.
    const int offx = version >= 6 ? int(get16(data + 32)) : data[28];
    const int offy = version >= 6 ? int(get16(data + 34)) : data[29];
    const int tiled = version >= 5 ? (data[30] & 1) : 0;
    olzc_frame_info f;
    f.sink = fi->sink;
    f.damage_unflagged = fi->damage_unflagged;
    if (!olzc_init_frame_info(&f, width, height, ncomp, layout, data[14], tiled, depths))
        return OLZC_FILEHEADER_REFUSED;
    if (data[14] > 1 || (data[14] && !f.yuv)) return OLZC_FILEHEADER_REFUSED;
    f.offset_x = offx;
    f.offset_y = offy;
    // The grid is the file's own; the decoder bounds its reads by the data and its writes by the image.
    f.sbw = int(get16(data + 20));
    f.sbh = int(get16(data + 22));
    f.block_split = version > 3 ? (data[15] ? 1 : 0) : 0;
    f.fixed_slots = (f.block_split || f.tiled) ? 1 : 0;
    // Version 6 is held as 5, so later tests see one value for both.
    f.version = std::min(version, 5);
    f.solid_allowed = f.version > 4;
    f.spare = data[31];
    const uint64_t encoded = get32(data + 8);
    // Every superblock of the grid has a header block inside the frame: a grid the data cannot
    // hold would have the decoder walk billions of absent superblocks.
    if (encoded > size - OLZC_FILEHEADER_SIZE || encoded > olzc_get_max_frame_size(&f) ||
        encoded < 16 * uint64_t(f.sbw) * uint64_t(f.sbh))
        return OLZC_FILEHEADER_REFUSED;
    f.frame_size = encoded;
    *fi = f;
    return 0;
}
