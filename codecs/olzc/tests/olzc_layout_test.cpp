// Frames built by hand from the layout's field order, damaged frames, the file header and the
// buffer descriptor.
#include "olzc/drm_fourcc_utils.h"
#include "olzc_test_support.h"

#include <gtest/gtest.h>

using namespace olzc_test;

namespace {

// One 16 x 16 superblock of format 3 (four 8-bit components), layout 0.
struct OneSuperblock {
    // Superblock geometry is fixed here, and the constructor replaces this value with one that
    // carries the requested transform and split flags. The tests rely on 16 sub-blocks of 4 x 4
    // pixels, 64 raw bytes each.
    olzc_frame_info fi = info(3, 16, 16, 0, false, false, false, 5);
    std::vector<uint8_t> buf;
    Bits header;
    explicit OneSuperblock(bool yuv = false, bool split = false) {
        fi = info(3, 16, 16, 0, yuv, false, split, 5);
        // The buffer starts zeroed, so payload bytes a test does not write are read as zeros.
        // ChildCountsZeroOneAndMoreWithTheZeroIndex depends on that for its uncompressed blocks.
        buf.assign(olzc_get_max_frame_size(&fi), 0);
        header.put(16, 32); // body offset: right after the one header block
    }
    // Appends one sub-block's 6-bit size code, in layout order: 0 copies the previous sub-block, 1
    // means 64 raw bytes, and a larger value is the compressed length in bytes. Sixteen codes must
    // follow the 32-bit offset: 32 + 16 x 6 = 128 bits, exactly one header block.
    void code(uint32_t c) { header.put(c, 6); }
    // The position counts from the start of the frame, not of the body, so the first sub-block
    // goes to 16. The bytes must fit in buf; there is no bounds check.
    void payload(uint64_t at, const std::vector<uint8_t>& b) { std::copy(b.begin(), b.end(), buf.begin() + at); }
    // Moves the collected header bits into the first 16 bytes of buf. Call it after the last
    // code(); until then buf still holds zeros there, which matters to tests that hand buf to the
    // library themselves.
    void finish() {
        std::vector<uint8_t> h = header.padded(16);
        std::copy(h.begin(), h.begin() + 16, buf.begin());
    }
    // Finishes the header, decodes, and returns the 256 pixels in raster order. The sink goes into
    // the frame info before the decoder is built from it, so that messages land in cap.
    std::vector<uint32_t> decode(Capture& cap) {
        finish();
        fi.sink = &cap.sink;
        OlzcDecoder dec(fi);
        std::vector<uint8_t> px(16 * 16 * 4);
        EXPECT_TRUE(dec.decode(buf.data(), buf.size(), px.data()));
        // Kept in a member because the decoder is local and gone once the pixels are returned.
        damaged = dec.damaged();
        std::vector<uint32_t> out(256);
        // Packs the four output bytes with component 0 lowest, the same order as rgba() below. The
        // cast on the fourth byte keeps a value of 128 or more from being shifted into the sign
        // bit of an int.
        for (int i = 0; i < 256; ++i)
            out[i] = px[4 * i] | px[4 * i + 1] << 8 | px[4 * i + 2] << 16 | uint32_t(px[4 * i + 3]) << 24;
        return out;
    }
    bool damaged = false;
};

// Does not mask its arguments: a value above 255 would spill into the next component and the
// comparison would fail for the wrong reason.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// Pixels of the sub-block at order index i.
std::vector<int> pixelsOf(int i) {
    // Sub-blocks are numbered in the layout's own order, not left to right, so positions have to
    // be looked up. A sub-block at x 4, y 8 begins at pixel 8 x 16 + 4 = 132, and its 16 indexes
    // follow row by row.
    const olzc_subblock_pos* o = olzc_layout_order(0);
    std::vector<int> px;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) px.push_back((o[i].y + y) * 16 + o[i].x + x);
    return px;
}

// Builds the stream of a sub-block whose 16 pixels are equal: four 4-bit root codes, then one
// 8-bit base per component, 48 bits or 6 bytes. The 8-bit bases fit only frames without the YUV
// transform, which widens two of the components to 9 bits.
Bits constantBlock(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    Bits s;
    for (int c = 0; c < 4; ++c) s.put(15, 4); // root code all ones: constant
    s.put(r, 8);
    s.put(g, 8);
    s.put(b, 8);
    s.put(a, 8);
    return s;
}

TEST(OlzcHandBuilt, ConstantDefaultAndCopyBlocks) {
    // Both streams fill one sub-block and let 15 copies spread it, so one expected colour covers
    // the whole picture. The second colour is the set of default values: 255, 128, 128, 255.
    struct Case {
        const char* name;
        bool useDefault;
        uint32_t expect;
    } cases[] = {{"constant then copies", false, rgba(10, 20, 30, 40)},
                 {"default then copies", true, rgba(255, 128, 128, 255)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneSuperblock sb;
        Bits s;
        if (c.useDefault) {
            // Four codes and no bases make 16 bits, a stream of 2 bytes. A compressed size cannot
            // be smaller, since codes 0 and 1 already mean copy and uncompressed.
            for (int k = 0; k < 4; ++k) s.put(14, 4); // all ones - 1: default value, no base
        } else {
            s = constantBlock(10, 20, 30, 40);
        }
        std::vector<uint8_t> p = s.padded(2);
        sb.code(uint32_t(p.size()));
        for (int i = 1; i < 16; ++i) sb.code(0); // copy blocks, one after the other
        sb.payload(16, p);
        Capture cap;
        std::vector<uint32_t> px = sb.decode(cap);
        EXPECT_EQ("", cap.text);
        EXPECT_FALSE(sb.damaged);
        for (uint32_t v : px) ASSERT_EQ(c.expect, v);
    }
}

// Writes one tree by hand to pin down the order of fields: root codes, the child count deltas, the
// bases, the level-1 values, then the leaves of each node. Component 0 has a real tree; the others
// are constants, so an error in the tree shows up in red alone unless it shifts the bits after it.
TEST(OlzcHandBuilt, ChildCountsZeroOneAndMoreWithTheZeroIndex) {
    OneSuperblock sb;
    Bits s;
    // Component 0: root count 2; components 1 to 3 constant.
    s.put(2, 4);
    for (int c = 1; c < 4; ++c) s.put(15, 4);
    // A node's bit count is the root count plus its delta: 2 - 2 = 0 up to 2 + 1 = 3. The delta is
    // stored as two bits in two's complement, so -2 is written as 2 and -1 as 3. Constant
    // components carry no deltas.
    const int deltas[4] = {-2, -1, 0, 1}; // node counts 0, 1, 2, 3
    for (int d : deltas) s.put(uint32_t(d) & 3, 2);
    s.put(10, 8); // base of component 0
    s.put(1, 8);
    s.put(2, 8);
    s.put(3, 8);
    // Level-1 values 0, 1, 2, 3 with count 2: zero index 0, then bit b of children 1..3.
    const uint32_t l1[4] = {0, 1, 2, 3};
    // With a count of 2 or more the stream names the child that is zero and leaves out its bits.
    // The other three follow as bit planes, lowest bit first: for 1, 2, 3 that is 1 0 1, then 0 1
    // 1.
    s.put(0, 2);
    for (int b = 0; b < 2; ++b)
        for (int k = 1; k < 4; ++k) s.put((l1[k] >> b) & 1, 1);
    // Each row needs no more bits than its node's count: 0, then at most 1, 3 and 7. A count of 1
    // has no zero index, as naming the child would cost two bits to save one.
    const uint32_t leaves[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {3, 0, 2, 1}, {0, 7, 5, 2}};
    // Node 0 count 0: nothing. Node 1 count 1: four bits.
    for (int k = 0; k < 4; ++k) s.put(leaves[1][k], 1);
    // Node 2 count 2: zero at index 1.
    s.put(1, 2);
    // Children 0, 2 and 3 hold 3, 2 and 1, so the planes are 1 0 1 and then 1 1 0.
    for (int b = 0; b < 2; ++b)
        for (int k : {0, 2, 3}) s.put((leaves[2][k] >> b) & 1, 1);
    // Node 3 count 3: zero at index 0.
    s.put(0, 2);
    // Children 1, 2 and 3 hold 7, 5 and 2, giving the planes 1 1 0, 1 0 1 and 1 1 0.
    for (int b = 0; b < 3; ++b)
        for (int k : {1, 2, 3}) s.put((leaves[3][k] >> b) & 1, 1);
    std::vector<uint8_t> p = s.padded(2);
    sb.code(uint32_t(p.size()));
    for (int i = 1; i < 16; ++i) sb.code(1); // the others uncompressed, all zero
    sb.payload(16, p);
    Capture cap;
    std::vector<uint32_t> px = sb.decode(cap);
    EXPECT_EQ("", cap.text);
    std::vector<int> where = pixelsOf(0);
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) {
            // Both levels number their children row by row: j picks the 2 x 2 quadrant, k the
            // pixel inside it. For j = 3, k = 2 this gives x = 2, y = 3, and red is base 10 +
            // level-1 value 3 + leaf 5 = 18.
            int x = 2 * (j % 2) + k % 2, y = 2 * (j / 2) + k / 2;
            EXPECT_EQ(rgba(10 + l1[j] + leaves[j][k], 1, 2, 3), px[where[y * 4 + x]]) << j << " " << k;
        }
    // Raw zero bytes come out as zero in every component, alpha included; the component defaults
    // play no part in an uncompressed block.
    EXPECT_EQ(0u, px[pixelsOf(1)[0]]);
}

TEST(OlzcHandBuilt, UncompressedSubBlockInRasterOrder) {
    OneSuperblock sb;
    std::vector<uint8_t> raw(64);
    // The values run 1, 4, 7 up to 190 without repeating, so two swapped pixels or components
    // cannot go unnoticed.
    for (int i = 0; i < 64; ++i) raw[i] = uint8_t(i * 3 + 1);
    sb.code(1);
    for (int i = 1; i < 16; ++i) sb.code(0);
    sb.payload(16, raw);
    Capture cap;
    std::vector<uint32_t> px = sb.decode(cap);
    EXPECT_EQ("", cap.text);
    for (int i = 0; i < 16; ++i)
        for (int k = 1; k < 16; ++k) {
            // A copy of an uncompressed block repeats it.
            int n = pixelsOf(k)[i];
            ASSERT_EQ(rgba(raw[4 * i], raw[4 * i + 1], raw[4 * i + 2], raw[4 * i + 3]), px[n]);
        }
}

// With block split, sub-blocks 0 to 7 and 8 to 15 are two separate runs. Within a run the offsets
// are the sum of the sizes before; the second run starts at a fixed place, whatever the first one
// used.
TEST(OlzcHandBuilt, BlockSplitReadsTheSecondHalfFromHalfAPayloadOn) {
    OneSuperblock sb(false, true);
    std::vector<uint8_t> a = constantBlock(1, 2, 3, 4).padded(2), b = constantBlock(9, 8, 7, 6).padded(2);
    sb.code(uint32_t(a.size()));
    for (int i = 1; i < 8; ++i) sb.code(0);
    sb.code(uint32_t(b.size()));
    for (int i = 9; i < 16; ++i) sb.code(0);
    sb.payload(16, a);
    // The payload of a superblock is 16 x 64 = 1024 bytes, so the second half starts at 16 + 512 =
    // 528, although the first half holds only 6 bytes.
    sb.payload(16 + 512, b);
    Capture cap;
    std::vector<uint32_t> px = sb.decode(cap);
    EXPECT_EQ("", cap.text);
    for (int i = 0; i < 16; ++i)
        for (int n : pixelsOf(i)) ASSERT_EQ(i < 8 ? rgba(1, 2, 3, 4) : rgba(9, 8, 7, 6), px[n]) << i;
    // The encoder's split: sub-block 8 starts half a payload after the body offset.
    OlzcEncoder enc(sb.fi);
    std::vector<uint8_t> src = frame(4, 16, 16, kGradient), out(enc.getMaxFrameSize());
    ASSERT_TRUE(enc.encode(src.data(), out.data(), false));
    uint64_t body;
    olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS];
    int solid;
    olzc_parse_header_block(&sb.fi, out.data(), &body, refs, &solid);
    EXPECT_EQ(16u + 512u, refs[8].offset);
    EXPECT_TRUE(refs[8].present);
    EXPECT_NE(refs[7].offset, refs[8].offset);
}

// Looks up single sub-blocks straight from a header block, without decoding any payload.
TEST(OlzcHandBuilt, OneSubBlockOfAHeaderByItsIndex) {
    // Split layout 0 of format 3: compressed, copy, uncompressed, copies, then the second half.
    OneSuperblock sb(false, true);
    sb.code(3);
    sb.code(0);
    sb.code(1);
    for (int i = 3; i < 8; ++i) sb.code(0);
    sb.code(5);
    for (int i = 9; i < 16; ++i) sb.code(0);
    // This test skips decode(), which would otherwise call finish(), so the header has to be
    // written into buf here.
    sb.finish();
    // A copy reports the offset and size of the block it repeats, so index 1 answers like index 0
    // and index 7 like index 2. Index 2 begins at 16 + 3 = 19. Indexes outside 0 to 15 give an
    // empty result with present 0.
    struct Case {
        int index;
        uint64_t offset;
        uint32_t size;
        int uncompressed, present;
    } cases[] = {{0, 16, 3, 0, 1},        {1, 16, 3, 0, 1},        {2, 19, 64, 1, 1}, {7, 19, 64, 1, 1},
                 {8, 16 + 512, 5, 0, 1}, {15, 16 + 512, 5, 0, 1}, {16, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const olzc_subblock_ref r = olzc_get_subblock_offset(&sb.fi, sb.buf.data(), c.index);
        EXPECT_EQ(c.offset, r.offset);
        EXPECT_EQ(c.size, r.size);
        EXPECT_EQ(c.uncompressed, r.uncompressed);
        EXPECT_EQ(c.present, r.present);
    }
    // A solid superblock has no sub-blocks to find.
    const uint8_t solid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(0, olzc_get_subblock_offset(&sb.fi, solid, 3).present);
}

// The inverse gives G = 112 - (100 - 50) / 4 = 100, where 100 and -50 are U and V less their bias
// of 256; then R = 100 + 100 and B = 100 - 50. Alpha is not transformed.
TEST(OlzcHandBuilt, YuvTransformAndItsInverse) {
    OneSuperblock sb(true);
    // R, G, B = 200, 100, 50: Y = 112, U = 356, V = 206 with coded depths 8, 9, 9.
    Bits s;
    for (int c = 0; c < 4; ++c) s.put(15, 4);
    // Bases are written at the coded depths, so this constant block takes 16 + 34 = 50 bits and
    // not the 48 of constantBlock(). Writing U or V with 8 bits would shift everything after it.
    s.put(112, 8);
    s.put(356, 9);
    s.put(206, 9);
    s.put(77, 8);
    std::vector<uint8_t> p = s.padded(2);
    sb.code(uint32_t(p.size()));
    for (int i = 1; i < 16; ++i) sb.code(0);
    sb.payload(16, p);
    Capture cap;
    std::vector<uint32_t> px = sb.decode(cap);
    EXPECT_EQ("", cap.text);
    for (uint32_t v : px) ASSERT_EQ(rgba(200, 100, 50, 77), v);
}

TEST(OlzcEncoder, NoisyBlocksGoUncompressedAndAlphaAloneTakesTheDefaultCode) {
    olzc_frame_info fi = info(3, 16, 16, 0, false, false, false, 3);
    uint32_t s[4][16];
    // The fixed seed makes the samples the same on each run. A tree for such noise would not beat
    // the raw form, so the result is 16 pixels x 4 bytes = 64.
    std::mt19937 rng(9);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 16; ++i) s[c][i] = rng() & 255;
    uint8_t out[256];
    int32_t consts[4];
    int unc = 0;
    EXPECT_EQ(64, olzc_encode_block4x4(&fi, 0, s, out, sizeof out, consts, &unc, 0, 0));
    EXPECT_EQ(1, unc);
    // Every component at its default: only alpha (component 3) takes the default code.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 16; ++i) s[c][i] = fi.comps[c].default_value;
    int len = olzc_encode_block4x4(&fi, 0, s, out, sizeof out, consts, &unc, 0, 0);
    // The flag still holds 1 from the noisy block, so this also shows that the encoder clears it
    // for a compressed one.
    EXPECT_EQ(0, unc);
    EXPECT_EQ(5, len); // 4 x 4 root bits, three 8-bit bases
    EXPECT_EQ(0xFF, out[0]);
    // Bits fill a byte from the lowest up: component 2's code 15 is the low half and component 3's
    // code 14 the high half.
    EXPECT_EQ(0xEF, out[1]); // root codes 15, 15, 15, 14
    EXPECT_EQ(255, consts[0]);
    EXPECT_EQ(255, consts[3]);
    // A solid frame with version 3: one compressed sub-block, copies after it.
    OlzcEncoder enc(fi);
    std::vector<uint8_t> src = frame(4, 16, 16, kSolid), enc_out(enc.getMaxFrameSize());
    ASSERT_TRUE(enc.encode(src.data(), enc_out.data(), false));
    uint64_t body;
    olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS];
    int solid;
    // The return value is the number of payload bytes the superblock uses. The 15 copies add
    // nothing, so it is the 6 bytes of the one stream, and the frame is those plus the 16-byte
    // header block.
    EXPECT_EQ(6u, olzc_parse_header_block(&fi, enc_out.data(), &body, refs, &solid));
    EXPECT_EQ(0, solid);
    EXPECT_EQ(16u + 6u, enc.encodedSize());
}

// A component whose quadrant minima lie at both ends of its range, with the wrap flag, counts
// them as neighbours at the root too: the level-1 spread is small and the stream short, and the
// samples come back.
TEST(OlzcEncoder, TheWrapFlagReachesTheRootOfTheTree) {
    olzc_frame_info fi = info(3, 16, 16, 0, false, false, false, 5);
    uint32_t s[4][16];
    // Component 0 is a checkerboard of quadrants: 250 top left and bottom right, 5 in the other
    // two. Going up from 250 and wrapping at 256, 5 is only 11 away. The other components are
    // constant, so they cost the same in both streams.
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) s[c][y * 4 + x] = c == 0 ? ((x < 2) == (y < 2) ? 250 : 5) : 7;
    uint8_t wrapped[256] = {}, plain[256] = {};
    int32_t consts[4];
    int unc = 0;
    const int a = olzc_encode_block4x4(&fi, 0, s, wrapped, sizeof wrapped, consts, &unc, 1, 0);
    ASSERT_EQ(0, unc);
    // Traced in bits: 16 root codes, 8 deltas and 32 of bases in both streams. Wrapped adds 14 for
    // level 1 and 4 x 8 for the leaves, 102 bits or 13 bytes; plain adds 26 and 4 x 20, 162 bits
    // or 21 bytes. The quadrants are flat, but a delta reaches no lower than -2, so the leaf
    // counts cannot drop to 0.
    const int b = olzc_encode_block4x4(&fi, 0, s, plain, sizeof plain, consts, &unc, 0, 0);
    ASSERT_EQ(0, unc);
    // Root bit count 4 (a spread of 11) against 8 (a spread of 245), so the leaves' counts are at
    // least 2 against 6: 12 + 4 x 12 bits, 8 bytes shorter.
    EXPECT_EQ(b - a, 8);
    // The wrapped stream codes 5 as 250 + 11 = 261, so it comes back right only if the decoder
    // keeps sums within the component's 8 bits.
    uint32_t back[4][16];
    ASSERT_EQ(a, olzc_decode_block4x4(&fi, 0, wrapped, size_t(a), 0, back));
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 16; ++i) EXPECT_EQ(back[c][i], s[c][i]) << c << " " << i;
}

// Damage: each message once, the picture still complete.
struct Damage {
    // Not just a label: the test compares this string to choose how the frame is damaged, so a
    // renamed case would silently build a different frame.
    const char* name;
    // Looked for as part of the captured text, so it may be the beginning of a longer line.
    const char* message;
    const char* also; // a second line the same damage gives, or ""
};

TEST(OlzcDamage, EachMessageDecodesCompletely) {
    const Damage cases[] = {
        {"paging tile", "ERROR: Superblock 0, 0 is outside its paging tile. Valid range of the paging tile is "
                        "4096-69631, but superblock spans 69632-70655.\n", ""},
        {"outside", "ERROR: Subblock outside the frame mbx=0 mby=0 i=0", ""},
        // Nothing is there to read: the data runs out at once.
        {"buffer", "ERROR: Buffer size is 100 but current subblock offset is 1000.",
         "ERROR: Subblock size mismatch mbx=0 mby=0 i=0 subblock_offset=1000 subblock_size=6 ucompressed=0 "
         "decoded size=-1\n"},
        {"mismatch", "ERROR: Subblock size mismatch mbx=0 mby=0 i=0 subblock_offset=16 subblock_size=40 "
                     "ucompressed=0 decoded size=6\n", ""},
        {"yuv", "ERROR: YUV values produces rgb values out of range: YUV 0 0 0 -> rgb -128 128 -128\n", ""},
        {"offset past the frame", "ERROR: Subblock outside the frame mbx=0 mby=0 i=15 subblock_offset=2147483647",
         ""},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::string what = d.name;
        olzc_frame_info fi;
        std::vector<uint8_t> buf;
        // Zero means that the decoder is told the true buffer size; only the "buffer" case sets
        // another.
        uint64_t size = 0;
        if (what == "paging tile") {
            // Two tiles across; superblock 0 points into the second tile's slots.
            fi = info(3, 200, 16, 0, false, true, false, 5);
            OlzcEncoder enc(fi);
            std::vector<uint8_t> src = frame(4, 200, 16, kGradient);
            buf.resize(enc.getMaxFrameSize());
            ASSERT_TRUE(enc.encode(src.data(), buf.data(), false));
            // A tile holds 64 payload slots of 1024 bytes, and the payload starts at 4096 here.
            // The first slot of the second tile is therefore 4096 + 65536 = 69632, one byte past
            // the range in the expected message.
            uint32_t moved = 4096 + 64 * 1024;
            // The payload moves along with the offset, so the data found there is valid and only
            // its place is wrong.
            std::memcpy(buf.data() + moved, buf.data() + 4096, 1024);
            // The body offset is the first four bytes of header block 0, lowest byte first.
            for (int b = 0; b < 4; ++b) buf[b] = uint8_t(moved >> (8 * b));
        } else {
            OneSuperblock sb(what == "yuv");
            Bits s = constantBlock(1, 2, 3, 4);
            if (what == "yuv") {
                s = Bits();
                for (int c = 0; c < 4; ++c) s.put(15, 4);
                // Y, U and V are all 0 here, with alpha in the last 8 bits. Less the bias, U and V
                // are -256, so G = 0 + 512 / 4 = 128 and R and B are 128 - 256 = -128, the values
                // in the message.
                s.put(0, 8 + 9 + 9 + 8);
            }
            std::vector<uint8_t> p = s.padded(2);
            if (what == "outside") {
                // The constructor has already put the offset 16 into the header. Starting again
                // with empty bits must come before the first code(), because the size codes follow
                // the offset directly.
                sb.header = Bits();
                sb.header.put(5000, 32);
            }
            if (what == "buffer") {
                sb.header = Bits();
                sb.header.put(1000, 32);
                // Offset 1000 is inside the frame but past the 100 bytes the decoder is told of,
                // which separates this case from "outside". The vector itself keeps its full size.
                size = 100;
            }
            // The mismatch case announces 40 bytes for a stream that ends after 6. The copies
            // behind it have no stream of their own, so the message appears for sub-block 0.
            sb.code(what == "mismatch" ? 40 : uint32_t(p.size()));
            for (int i = 1; i < 16; ++i) sb.code(0);
            sb.payload(16, p);
            sb.finish();
            fi = sb.fi;
            buf = sb.buf;
            // Patched into buf after finish(), which would overwrite it. The bytes make 0x7FFFFFFF
            // = 2147483647, the offset in the message.
            if (what == "offset past the frame") {
                // The largest body offset: every sub-block lies past the frame.
                buf[0] = 0xFF;
                buf[1] = 0xFF;
                buf[2] = 0xFF;
                buf[3] = 0x7F;
            }
        }
        Capture cap;
        fi.sink = &cap.sink;
        OlzcDecoder dec(fi);
        // The two destinations start with different fill bytes. A byte the decoder left alone
        // would be 0xCD in one and 0x32 in the other, and the comparison at the end would fail.
        std::vector<uint8_t> px(size_t(fi.width) * fi.height * 4, 0xCD), again(px.size(), 0x32);
        // Damage does not make decode() return false; callers learn of it through damaged() or the
        // sink.
        ASSERT_TRUE(dec.decode(buf.data(), size ? size : buf.size(), px.data()));
        EXPECT_TRUE(dec.damaged());
        if (*d.message) {
            EXPECT_NE(std::string::npos, cap.text.find(d.message)) << cap.text;
        }
        if (*d.also) {
            EXPECT_NE(std::string::npos, cap.text.find(d.also)) << cap.text;
        }
        // The display's sink prints nothing but still records the damage.
        fi.sink = &olzc_discard_sink;
        OlzcDecoder quiet(fi);
        ASSERT_TRUE(quiet.decode(buf.data(), size ? size : buf.size(), again.data()));
        EXPECT_TRUE(quiet.damaged());
        // Complete: every output byte is written, whatever the destination held.
        EXPECT_EQ(px, again);
    }
}

TEST(OlzcDamage, ShortStreamPaddedToItsSizeDecodesSilently) {
    OneSuperblock sb;
    // A constant block is 6 bytes; padded to the 2-unit minimum it is still 6: no message.
    std::vector<uint8_t> p = constantBlock(5, 6, 7, 8).padded(2);
    sb.code(6);
    for (int i = 1; i < 16; ++i) sb.code(0);
    sb.payload(16, p);
    Capture cap;
    sb.decode(cap);
    EXPECT_EQ("", cap.text);
    EXPECT_FALSE(sb.damaged);
}

TEST(OlzcFileHeader, RoundTripAndRefusals) {
    olzc_frame_info fi = info(3, 100, 50, 0, true, true, true, 5);
    fi.sink = &olzc_discard_sink;
    OlzcEncoder enc(fi);
    std::vector<uint8_t> src = frame(4, 100, 50, kGradient), body(enc.getMaxFrameSize());
    ASSERT_TRUE(enc.encode(src.data(), body.data(), false));
    std::vector<uint8_t> file(OLZC_FILEHEADER_SIZE);
    // The header records the encoded size, so it is written after encode(), in this test as in
    // frameFile().
    ASSERT_TRUE(enc.writeFileHeader(file.data()));
    EXPECT_EQ(0, std::memcmp(file.data(), "OLZC\x40\x00\x06\x00", 8));
    // Only encodedSize() bytes go into the file; body is allocated for the largest possible frame
    // and the rest of it is unused.
    file.insert(file.end(), body.begin(), body.begin() + enc.encodedSize());
    olzc_frame_info parsed{};
    ASSERT_EQ(0, olzc_parse_fileheader(file.data(), file.size(), &parsed));
    EXPECT_EQ(100, parsed.width);
    EXPECT_EQ(50, parsed.height);
    EXPECT_EQ(1, parsed.yuv);
    EXPECT_EQ(1, parsed.tiled);
    EXPECT_EQ(1, parsed.block_split);
    EXPECT_EQ(enc.encodedSize(), parsed.frame_size);
    parsed.sink = &olzc_discard_sink;
    OlzcDecoder dec(parsed);
    std::vector<uint8_t> back(src.size());
    ASSERT_TRUE(dec.decode(file.data() + 64, file.size() - 64, back.data()));
    EXPECT_EQ(src, back);

    // Each case overwrites one byte of a good header. An unsupported version comes back negated, 2
    // as -2 and 7 as -7; version 0 needs the general refusal code, because 0 is the result for
    // success.
    struct Refusal {
        const char* name;
        int at;
        uint8_t value;
        int expect;
    } refusals[] = {
        {"magic", 0, 'X', -1},
        {"version 2", 6, 2, -2},
        {"version 7", 6, 7, -7},
        {"version 0", 6, 0, OLZC_FILEHEADER_REFUSED},
        {"grid beyond the frame's header blocks", 21, 0xFF, OLZC_FILEHEADER_REFUSED},
        {"layout 8 with the transform", 13, 8, OLZC_FILEHEADER_REFUSED},
        {"layout 200", 13, 200, OLZC_FILEHEADER_REFUSED},
        {"second body", 30, 3, OLZC_FILEHEADER_REFUSED},
        {"encoded size", 11, 0x7F, OLZC_FILEHEADER_REFUSED},
        {"components", 12, 9, OLZC_FILEHEADER_REFUSED},
        {"header size", 4, 32, OLZC_FILEHEADER_REFUSED},
    };
    for (const Refusal& r : refusals) {
        // A fresh copy for each case, so that refusals do not add up and each one is caused by its
        // own byte.
        std::vector<uint8_t> bad = file;
        bad[r.at] = r.value;
        olzc_frame_info out{};
        EXPECT_EQ(r.expect, olzc_parse_fileheader(bad.data(), bad.size(), &out)) << r.name;
    }
    // An encoded size beyond the data that follows.
    EXPECT_EQ(OLZC_FILEHEADER_REFUSED, olzc_parse_fileheader(file.data(), file.size() - 1, &parsed));
    // Shorter than the 64-byte header itself, so the fields cannot all be present.
    EXPECT_EQ(OLZC_FILEHEADER_REFUSED, olzc_parse_fileheader(file.data(), 40, &parsed));
    // Version 3 reads block split as 0 (and version 4 tiled as 0).
    olzc_frame_info untiled = info(3, 100, 50, 0, false, false, true, 5);
    untiled.sink = &olzc_discard_sink;
    OlzcEncoder e3(untiled);
    std::vector<uint8_t> v3(OLZC_FILEHEADER_SIZE + e3.getMaxFrameSize());
    ASSERT_TRUE(e3.encode(src.data(), v3.data() + 64, e3.getMaxFrameSize(), false));
    ASSERT_TRUE(e3.writeFileHeader(v3.data()));
    // Only the version byte changes; the split flag stays set in the header, which shows that the
    // parser ignores it for this version.
    v3[6] = 3;
    olzc_frame_info old{};
    ASSERT_EQ(0, olzc_parse_fileheader(v3.data(), v3.size(), &old));
    EXPECT_EQ(0, old.block_split);
    EXPECT_EQ(0, old.tiled);
}

// A frame file and the encoded frame after it, through the encoder's own writer.
std::vector<uint8_t> frameFile(OlzcEncoder& enc, const std::vector<uint8_t>& src) {
    std::vector<uint8_t> body(enc.getMaxFrameSize());
    EXPECT_TRUE(enc.encode(src.data(), body.data(), false));
    std::vector<uint8_t> file(OLZC_FILEHEADER_SIZE);
    EXPECT_TRUE(enc.writeFileHeader(file.data()));
    file.insert(file.end(), body.begin(), body.begin() + enc.encodedSize());
    return file;
}

TEST(OlzcFileHeader, TheSuperblockGridIsTheFiles) {
    olzc_frame_info fi = info(3, 100, 50, 0, true, true, true, 5);
    fi.sink = &olzc_discard_sink;
    OlzcEncoder enc(fi);
    const std::vector<uint8_t> src = frame(4, 100, 50, kGradient);
    const std::vector<uint8_t> file = frameFile(enc, src);
    // The decoder writes the image and nothing around it, reads the frame and nothing after it.
    const size_t guard = 64;
    // Parses a file, checks that the grid is the one the header states, decodes, and returns the
    // image alone. The fill value 0xEE tells bytes the decoder wrote as 0 from bytes it did not
    // write.
    auto decode = [&](const std::vector<uint8_t>& f, int sbw, int sbh) {
        olzc_frame_info parsed{};
        EXPECT_EQ(0, olzc_parse_fileheader(f.data(), f.size(), &parsed)) << sbw << " x " << sbh;
        EXPECT_EQ(sbw, parsed.sbw);
        EXPECT_EQ(sbh, parsed.sbh);
        parsed.sink = &olzc_discard_sink;
        OlzcDecoder dec(parsed);
        std::vector<uint8_t> px(src.size() + guard, 0xEE);
        // The frame gets a vector of its own, so the data ends where the allocation ends and reads
        // beyond it do not land in other file bytes.
        std::vector<uint8_t> frameOnly(f.begin() + OLZC_FILEHEADER_SIZE, f.end());
        EXPECT_TRUE(dec.decode(frameOnly.data(), frameOnly.size(), px.data()));
        for (size_t i = src.size(); i < px.size(); ++i) EXPECT_EQ(0xEE, px[i]) << i;
        px.resize(src.size());
        return px;
    };
    // The file as written: 100 x 50 pixels need 7 x 4 superblocks, as 100 / 16 and 50 / 16 are
    // rounded up.
    EXPECT_EQ(src, decode(file, 7, 4));
    // Two grids larger than the image needs and two smaller. With 3 x 2 only the top left 48 x 32
    // pixels are covered.
    struct Grid {
        int sbw, sbh;
    } grids[] = {{9, 4}, {7, 6}, {1, 1}, {3, 2}};
    for (const Grid& g : grids) {
        std::vector<uint8_t> f = file;
        // Width and height of the grid are 16-bit fields at bytes 20 and 22, lowest byte first.
        // The high bytes are already 0, so one byte each is enough.
        f[20] = uint8_t(g.sbw);
        f[22] = uint8_t(g.sbh);
        const std::vector<uint8_t> px = decode(f, g.sbw, g.sbh);
        // Superblocks inside the file's grid hold the image; the rest of the image keeps the
        // zeros its sample arrays started with.
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool inside = x / 16 < g.sbw && y / 16 < g.sbh;
                for (int b = 0; b < 4; ++b) {
                    const size_t i = (size_t(y) * 100 + x) * 4 + b;
                    ASSERT_EQ(inside ? src[i] : 0, px[i]) << g.sbw << " x " << g.sbh << " at " << x << "," << y;
                }
            }
        // Written back as read.
        olzc_frame_info parsed{};
        // The grid has to survive a round trip as stated in the file; working it out again from
        // the image size would turn 9 x 4 back into 7 x 4.
        ASSERT_EQ(0, olzc_parse_fileheader(f.data(), f.size(), &parsed));
        uint8_t back[OLZC_FILEHEADER_SIZE];
        ASSERT_TRUE(olzc_write_fileheader(&parsed, back));
        EXPECT_EQ(0, std::memcmp(back, f.data(), OLZC_FILEHEADER_SIZE));
    }
    // An offset past a superblock moves the image further into the file's grid.
    std::vector<uint8_t> f = file;
    f[20] = 9;
    // Image offset 20 across and 17 down, both more than one superblock. Output pixel 0, 0 then
    // shows source pixel 20, 17. The wider grid, 9 x 16 = 144, covers the 120 columns this
    // reaches.
    f[32] = 20;
    f[34] = 17;
    const std::vector<uint8_t> px = decode(f, 9, 4);
    // Compares only pixels whose shifted position is still inside the source picture; what lies
    // beyond it has no expected value here.
    for (int y = 0; y + 17 < 50; ++y)
        for (int x = 0; x + 20 < 100; ++x)
            for (int b = 0; b < 4; ++b)
                ASSERT_EQ(src[(size_t(y + 17) * 100 + x + 20) * 4 + b], px[(size_t(y) * 100 + x) * 4 + b]) << x << "," << y;
}

// A 4:2:0 frame read with an odd horizontal image offset: luma moves by the pixel offset, chroma
// by the offset rounded up in chroma samples, and what no superblock covers stays 0.
TEST(OlzcFileHeader, AnOddOffsetMovesChromaByWholeChromaSamples) {
    olzc_frame_info fi = info(2, 16, 16, 1, false, false, false, 5);
    fi.sink = &olzc_discard_sink;
    OlzcEncoder enc(fi);
    const std::vector<uint8_t> src = frame(3, 16, 16, kGradient);
    std::vector<uint8_t> f = frameFile(enc, src);
    f[32] = 1;
    olzc_frame_info parsed{};
    ASSERT_EQ(0, olzc_parse_fileheader(f.data(), f.size(), &parsed));
    ASSERT_EQ(1, parsed.offset_x);
    parsed.sink = &olzc_discard_sink;
    OlzcDecoder dec(parsed);
    // Filled with 0xEE, so that the zeros expected at the right edge must have been written by the
    // decoder.
    std::vector<uint8_t> px(src.size(), 0xEE);
    std::vector<uint8_t> frameOnly(f.begin() + OLZC_FILEHEADER_SIZE, f.end());
    ASSERT_TRUE(dec.decode(frameOnly.data(), frameOnly.size(), px.data()));
    auto at = [&](int x, int y, int b) { return src[(size_t(y) * 16 + x) * 3 + b]; };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // An offset of 1 pixel is half a chroma sample, rounded up to 1. Pixel 5 shows chroma
            // column 5 / 2 + 1 = 3, which comes from source column 6. Pixels 14 and 15 ask for
            // column 8, past the 8 columns of the superblock, and get 0.
            const int chroma = x / 2 + 1; // the superblock's chroma column this pixel shows
            const uint8_t luma = x + 1 < 16 ? at(x + 1, y, 0) : 0;
            ASSERT_EQ(luma, px[(size_t(y) * 16 + x) * 3]) << x << "," << y;
            for (int b = 1; b < 3; ++b) {
                const uint8_t want = chroma < 8 ? at(2 * chroma, 2 * (y / 2), b) : 0;
                ASSERT_EQ(want, px[(size_t(y) * 16 + x) * 3 + b]) << x << "," << y << " component " << b;
            }
        }
}

// Layout 8 keeps its components in two planes. The cases mix sizes that do and do not fill whole
// superblocks with tiling, split and versions 3 to 5, and each must come back unchanged.
TEST(OlzcFileHeader, SplitPlaneLayoutFramesDecode) {
    struct Case {
        int format, w, h;
        bool tiled, split;
        int version;
    } cases[] = {{3, 40, 20, false, false, 5}, {2, 33, 17, false, true, 4}, {3, 100, 50, true, true, 5},
                 {1, 16, 8, false, false, 3}};
    const Pattern patterns[] = {kGradient, kNoise, kSolid};
    for (const Case& c : cases)
        for (Pattern p : patterns) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.w << " x " << c.h << " pattern " << p);
            olzc_frame_info fi = info(c.format, c.w, c.h, 8, false, c.tiled, c.split, c.version);
            // Makes sure info() kept the layout asked for; with another one the test would pass
            // without touching the split planes.
            ASSERT_EQ(8, fi.layout);
            fi.sink = &olzc_discard_sink;
            OlzcEncoder enc(fi);
            ASSERT_TRUE(enc.isValid());
            const std::vector<uint8_t> src = frame(c.format + 1, c.w, c.h, p);
            const std::vector<uint8_t> file = frameFile(enc, src);
            EXPECT_EQ(8, file[13]);
            olzc_frame_info parsed{};
            ASSERT_EQ(0, olzc_parse_fileheader(file.data(), file.size(), &parsed));
            EXPECT_EQ(8, parsed.layout);
            EXPECT_EQ(2, parsed.num_planes);
            // Here the grid counts units of 16 x 8 pixels, rounded up: 33 x 17 gives 48 / 16 = 3
            // by 24 / 8 = 3.
            EXPECT_EQ((c.w + 15) / 16, parsed.sbw);
            EXPECT_EQ((c.h + 7) / 8, parsed.sbh);
            parsed.sink = &olzc_discard_sink;
            OlzcDecoder dec(parsed);
            std::vector<uint8_t> back(src.size());
            ASSERT_TRUE(dec.decode(file.data() + OLZC_FILEHEADER_SIZE, file.size() - OLZC_FILEHEADER_SIZE,
                                   back.data()));
            EXPECT_FALSE(dec.damaged());
            EXPECT_EQ(src, back);
        }
}

TEST(OlzcDescriptor, ModifiersWordsAndSizes) {
    using namespace drm_fourcc_utils;
    // The top byte 0x08 marks the modifier as OLZC. The low bits 0x70 are three flags, which the
    // checks below show to be transform, split and sparse.
    const uint64_t mod = 0x0800000000000070ull;
    olzc_opts o;
    ASSERT_TRUE(fourcc_mod_to_olzc_opts(mod, &o));
    EXPECT_EQ(1u, o.yuv_trans);
    EXPECT_EQ(1u, o.block_split);
    EXPECT_EQ(1u, o.sparse_alloc);
    EXPECT_EQ(0u, o.tiled);
    EXPECT_EQ(0u, o.wide_block);
    EXPECT_EQ(0x30500000000ull, fourcc_mod_to_native_intfmt(mod));
    Capture cap;
    olzc_opts untouched;
    // With another top byte the call fails, reports the modifier in hex without leading zeros, and
    // leaves the options as they were.
    EXPECT_FALSE(fourcc_mod_to_olzc_opts(0x0100000000000070ull, &untouched, &cap.sink));
    EXPECT_EQ("ERROR [RECONCILER] Cannot convert drm modifier 100000000000070. Is not OLZC.\n", cap.text);
    EXPECT_EQ(0u, untouched.yuv_trans);
    EXPECT_EQ(0u, fourcc_mod_to_native_intfmt(0x0100000000000070ull));

    // The last entry has flag bits set but 0x09 as its top byte. The whole byte has to match, not
    // just the bit it shares with 0x08, so each query answers false.
    struct Bitcase {
        uint64_t mod;
        bool yuv, wide, sparse, tiled, split;
    } bits[] = {{0x0800000000000002ull, false, true, false, false, false},
                {0x0800000000000100ull, false, false, false, true, false},
                {0x0900000000000172ull, false, false, false, false, false}};
    for (const Bitcase& b : bits) {
        EXPECT_EQ(b.yuv, is_modifier_olzc_yuv_transform(b.mod));
        EXPECT_EQ(b.wide, is_modifier_olzc_wideblock(b.mod));
        EXPECT_EQ(b.sparse, is_modifier_olzc_sparse(b.mod));
        EXPECT_EQ(b.tiled, is_modifier_olzc_tiled(b.mod));
        EXPECT_EQ(b.split, is_modifier_olzc_splitblock(b.mod));
    }
    // Bit 32 alone gives an OLZC modifier without flags, while bit 33 alone gives 0, no modifier.
    // Bit 34 is enough to give an OLZC modifier even without bit 32.
    struct Word {
        uint64_t word, mod;
    } words[] = {{0, 0},
                 {0x200000000ull, 0},
                 {0x100000000ull, 0x0800000000000000ull},
                 {0x30500000000ull, 0x0800000000000070ull},
                 {0x1900000000ull, 0x0800000000000102ull},
                 {0x400000000ull, 0x0800000000000020ull}};
    for (const Word& w : words) EXPECT_EQ(w.mod, fourcc_mod_from_native_intfmt(w.word)) << std::hex << w.word;

    // Expected sizes: 1920 x 1080 has 120 x 68 = 8160 superblocks, so 8160 x 16 header bytes +
    // 8160 x 1024 payload = 8486400. Without the format word the size is stride x height, 7680 x
    // 1080 = 8294400, and must be multiplied in 64 bits for the largest entry. A frame that cannot
    // be described gives 0 and a message; a width of 0x100000 is still accepted, one more is not.
    struct Desc {
        uint32_t width, height, stride;
        uint8_t bpp;
        uint64_t word, size;
        int format;
        const char* text;
    } descs[] = {
        {1920, 1080, 7680, 32, 0x100000000ull, 8486400, 3, ""},
        {1920, 1080, 7680, 32, 0, 8294400, 3, ""},
        {1920, 1080, 5760, 24, 0x100000000ull, 130560 + 8160ull * 768, 2, ""},
        {640, 480, 320, 4, 0x100000000ull, 0, 0,
         "ERROR [RECONCILER] OLZC pixel format unknown: 4\n[OLZC] format unknown for encoder: 0.\n"},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 32, 0, 0xFFFFFFFFull * 0xFFFFFFFFull, 3, ""},
        {64, 0x7FFFFFFF, 256, 32, 0x100000000ull, 0, 3, "[OLZC] frame of 64 x 2147483647 cannot be described.\n"},
        {0x100001, 1, 0x400004, 32, 0x100000000ull, 0, 3, "[OLZC] frame of 1048577 x 1 cannot be described.\n"},
        {0x100000, 1, 0x400000, 32, 0x100000000ull, 16 * 65536ull + 1024 * 65536ull, 3, ""},
    };
    for (const Desc& d : descs) {
        winsys_buffer_object_descriptor w;
        w.width = d.width;
        w.height = d.height;
        w.stride = d.stride;
        w.bits_per_pixel = d.bpp;
        w.internal_format = d.word;
        uint8_t raw[64];
        w.toBytes(raw);
        // The size and format are asked of the copy read back from bytes, so each case also tests
        // the conversion both ways.
        winsys_buffer_object_descriptor r = winsys_buffer_object_descriptor::fromBytes(raw);
        Capture c;
        EXPECT_EQ(d.size, r.get_buffer_size(&c.sink)) << d.width;
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.format, r.get_olzc_pixel_format());
    }
    winsys_buffer_object_descriptor w;
    w.height = 1080;
    w.stride = 7680;
    w.bits_per_pixel = 32;
    // Compared with 0x305 in the words above, bit 41 is clear, so sparse is off, and bits 35 and
    // 36 add wide blocks and tiling.
    w.internal_format = 0x11D00000000ull;
    olzc_opts io;
    w.initialize_olzc_opts(&io);
    EXPECT_EQ(1079u, io.crop_height);
    // The width is not set in this descriptor; it follows from the stride, 7680 / 4 bytes = 1920
    // pixels. Both crop fields hold the last index, one less than the count.
    EXPECT_EQ(1919u, io.crop_width);
    EXPECT_EQ(1u, io.yuv_trans);
    EXPECT_EQ(1u, io.block_split);
    EXPECT_EQ(1u, io.wide_block);
    EXPECT_EQ(1u, io.tiled);
    EXPECT_EQ(0u, io.sparse_alloc);
    EXPECT_EQ(5u, io.version);
    // Four bits are less than one byte per pixel, so the stride gives no width. The options still
    // hold 1919 from the call before, and the 0 shows that the field is written in this case too.
    w.bits_per_pixel = 4;
    w.initialize_olzc_opts(&io);
    EXPECT_EQ(0u, io.crop_width);
    // The record is exchanged whole: fields at their offsets.
    uint8_t raw[64] = {};
    raw[25] = 16;
    // The format word is a 64-bit field at byte 56, lowest byte first, so a 1 in its fifth byte is
    // bit 32.
    raw[56 + 4] = 1;
    raw[40] = 0x34;
    winsys_buffer_object_descriptor f = winsys_buffer_object_descriptor::fromBytes(raw);
    EXPECT_EQ(16, f.bits_per_pixel);
    EXPECT_EQ(0x100000000ull, f.internal_format);
    EXPECT_EQ(0x34u, f.address);
}

} // namespace
