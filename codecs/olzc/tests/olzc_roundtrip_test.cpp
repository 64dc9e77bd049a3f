// decode(encode(x)) == x over formats, layouts, options and sizes; sizes of the layout.
#include "olzc_test_support.h"

#include <gtest/gtest.h>

using namespace olzc_test;

namespace {

// Encodes generated frames, decodes them and compares the bytes, and holds the codec's sizes,
// layout tables and option handling against literal numbers. A frame description comes from
// info(), olzc_init_frame_info or an olzc_opts record, and encoder and decoder must be built from
// matching ones. The broad sweep goes through roundTrip, which counts single-colour headers with
// solidHeaders. Sub-sampled layouts are driven one superblock at a time, or with chroma held
// constant inside a group, because other chroma would not come back exactly. Refused input is
// checked through return values and the text sent to the sink.
int solidHeaders(const olzc_frame_info& fi, const std::vector<uint8_t>& enc) {
    int n = 0;
    for (int y = 0; y < fi.sbh; ++y)
        for (int x = 0; x < fi.sbw; ++x) {
            // Headers are 16 bytes apiece at the front of the buffer. The slot comes from the
            // index function because tiled frames do not number them as y * sbw + x.
            const uint8_t* h = enc.data() + 16 * olzc_header_block_index(&fi, x, y);
            // Takes the first size field from bit 32 on; size_bits of 6 gives the mask 63. This
            // fits layouts with a 32-bit offset, not the 28-bit offset of layouts 1 and 5.
            uint32_t first = (h[4] & ((1u << fi.planes[0].size_bits) - 1));
            n += first == 0 && h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 0;
        }
    return n;
}

struct Variant {
    const char* name;
    bool yuv, tiled, split;
    int version;
};
// Versions 3 and 4 go without solid headers, since info() permits them from version 5 on. The
// split and tiled rows also get fixed slots there.
const Variant kVariants[] = {
    {"plain v5", false, false, false, 5}, {"v3", false, false, false, 3},     {"v4", false, false, false, 4},
    {"tiled", false, true, false, 5},     {"split", false, false, true, 5},   {"yuv", true, false, false, 5},
    {"all", true, true, true, 5},         {"split v3 yuv", true, false, true, 3},
};
struct Size {
    int w, h;
};
// 1 x 1 is one superblock filled up with repeats. 17 x 9 runs one column past 16 and one row past
// 8. 100 x 100 makes 7 x 7 superblocks of 16 x 16, with 4 real columns or rows in the last ones.
const Size kSizes[] = {{1, 1}, {17, 9}, {100, 100}};

// A failed ASSERT returns from this function only, so the sweep carries on with the next
// combination.
void roundTrip(int format, int layout, const Variant& v, Size s, Pattern p) {
    SCOPED_TRACE(testing::Message() << "format " << format << " layout " << layout << " " << v.name << " " << s.w
                                    << "x" << s.h << " pattern " << int(p));
    olzc_frame_info fi = info(format, s.w, s.h, layout, v.yuv, v.tiled, v.split, v.version);
    fi.sink = &olzc_discard_sink;
    // info() does not pass on the result of olzc_init_frame_info, so the order pointer is tested
    // in its place.
    ASSERT_NE(nullptr, fi.order);
    OlzcEncoder enc(fi);
    OlzcDecoder dec(fi);
    ASSERT_TRUE(enc.isValid());
    const int bpp = format + 1;
    // The seed depends on format and layout alone, as 207 for format 2 and layout 7, so all
    // variants of a size code the same noise.
    std::vector<uint8_t> src = frame(bpp, s.w, s.h, p, uint32_t(format * 100 + layout));
    // The filler is not zero, so a header the encoder left unwritten cannot be counted as solid.
    std::vector<uint8_t> out(enc.getMaxFrameSize(), 0xEE);
    ASSERT_TRUE(enc.encode(src.data(), out.data(), out.size(), false));
    EXPECT_LE(enc.encodedSize(), enc.getMaxFrameSize());
    EXPECT_GT(enc.encodedSize(), 0u);
    std::vector<uint8_t> back(src.size(), 0xAB);
    ASSERT_TRUE(dec.decode(out.data(), out.size(), back.data()));
    EXPECT_FALSE(dec.damaged());
    EXPECT_EQ(src, back);
    int solid = solidHeaders(fi, out);
    if (v.version < 5) {
        EXPECT_EQ(0, solid);
    }
    // On version 5 the count is checked for the solid pattern alone. Noise can give solid headers
    // too: a 1 x 1 frame has one superblock that repeats one pixel.
    if (p == kSolid) {
        EXPECT_EQ(v.version == 5 ? fi.sbw * fi.sbh : 0, solid);
    }
}

// These layouts have no sub-sampling, so even noise must come back exactly. The sweep makes 3 x 4
// x 8 x 3 x 3 = 864 round trips.
TEST(OlzcRoundTrip, FormatsLayoutsOptionsSizesAndPatterns) {
    for (int format = 1; format <= 3; ++format)
        for (int layout : {0, 3, 4, 7})
            for (const Variant& v : kVariants)
                for (Size s : kSizes)
                    for (Pattern p : {kSolid, kGradient, kNoise}) roundTrip(format, layout, v, s, p);
}

TEST(OlzcRoundTrip, FullHdNoiseThroughTheOptionRecord) {
    olzc_opts o;
    OlzcEncoder enc(3, 1920, 1080, &o, &olzc_discard_sink);
    OlzcDecoder dec(3, 1920, 1080, &o, &olzc_discard_sink);
    // 1080 rows need 68 superblocks of 16, so there are 120 x 68 = 8160. Their headers take 8160 x
    // 16 = 130560 bytes and the payloads at most 8160 x 1024 = 8355840, together 8486400.
    EXPECT_EQ(8486400u, enc.getMaxFrameSize());
    EXPECT_EQ(130560u, enc.getBodyBufferStart());
    EXPECT_EQ(8160u, enc.getNumSuperBlocks());
    std::vector<uint8_t> src = frame(4, 1920, 1080, kNoise);
    std::vector<uint8_t> out(enc.getMaxFrameSize());
    ASSERT_TRUE(enc.encode(src.data(), out.data(), false));
    // Noise does not compress; only the repeated rows below the image do.
    EXPECT_LE(enc.encodedSize(), 8486400u);
    // The last superblock row has 8 image rows and 8 repeated ones. Were the repeats free, its 120
    // superblocks would save 120 x 512 = 61440 bytes, which still leaves the size above this
    // bound.
    EXPECT_GT(enc.encodedSize(), 8400000u);
    // The size worked out from the written frame must agree with the encoder's own count.
    EXPECT_EQ(enc.encodedSize(), enc.getEncodedFrameSize(out.data()));
    std::vector<uint8_t> back(src.size());
    ASSERT_TRUE(dec.decode(out.data(), back.data()));
    EXPECT_EQ(src, back);
}

// The flag is an argument of encode alone; decode has no counterpart, so the pixels come back with
// their outer fields exchanged.
TEST(OlzcRoundTrip, ReverseFlagTakesTheLowestBitsAsTheLastComponent) {
    olzc_opts o;
    OlzcEncoder enc(1, 16, 16, &o, &olzc_discard_sink);
    OlzcDecoder dec(1, 16, 16, &o, &olzc_discard_sink);
    std::vector<uint8_t> src = frame(2, 16, 16, kNoise, 7);
    std::vector<uint8_t> out(enc.getMaxFrameSize()), back(src.size());
    ASSERT_TRUE(enc.encode(src.data(), out.data(), true));
    ASSERT_TRUE(dec.decode(out.data(), back.data()));
    // Decoding puts component 0 lowest again: 5-bit and 6-bit fields are swapped round.
    for (size_t i = 0; i < src.size(); i += 2) {
        uint32_t s = src[i] | src[i + 1] << 8, d = back[i] | back[i + 1] << 8;
        // For s = 0xF800 this gives c0 = 31 and c1 = c2 = 0, and the decoded pixel must be 0x001F.
        // The six-bit field keeps its place in the middle.
        uint32_t c0 = s >> 11, c1 = (s >> 5) & 63, c2 = s & 31;
        ASSERT_EQ(c0 | c1 << 5 | c2 << 11, d);
    }
}

TEST(OlzcRoundTrip, EdgeSuperblocksRepeatTheLastColumnAndRow) {
    // A 17 x 17 frame: superblock (1, 1) holds one image pixel and 255 repeats of it.
    olzc_frame_info fi = info(3, 17, 17, 0, false, false, false, 5);
    fi.sink = &olzc_discard_sink;
    OlzcEncoder enc(fi);
    std::vector<uint8_t> src = frame(4, 17, 17, kNoise, 3);
    std::vector<uint8_t> out(enc.getMaxFrameSize());
    ASSERT_TRUE(enc.encode(src.data(), out.data(), false));
    uint32_t samples[4][OLZC_SB_SAMPLES];
    // The superblock function is called without an OlzcDecoder, so the test sets frame_size
    // itself, on a copy that leaves the encoder's description as it was.
    olzc_frame_info d = fi;
    d.frame_size = out.size();
    // Column 1, row 1 of the 2 x 2 grid is header 1 * 2 + 1 = 3, the one looked at below.
    olzc_decode_superblock_ext(&d, out.data(), out.size(), 1, 1, samples);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(src[(16 * 17 + 16) * 4 + c], samples[c][i]);
    // A single-colour superblock is written as a solid header.
    EXPECT_EQ(0, out[16 * 3 + 4] & 63);
}

struct SubSampled {
    int layout;
    int depth;
    bool split;
};

// Samples are handed over already sub-sampled, so chroma noise can be compared exactly and depths
// without a pixel format, such as 10, can be tried.
TEST(OlzcRoundTrip, SubSampledLayoutsThroughTheSuperblockFunctions) {
    const SubSampled cases[] = {{1, 8, false}, {2, 8, false}, {5, 8, false}, {6, 8, false}, {1, 10, true},
                                {2, 10, true}, {5, 8, true},  {6, 10, false}, {1, 10, false}, {6, 8, true}};
    // One generator serves all the cases in turn, so inserting or moving a case changes the noise
    // of those after it.
    std::mt19937 rng(5);
    for (const SubSampled& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " depth " << c.depth << " split " << c.split);
        const int depths[3] = {c.depth, c.depth, c.depth};
        olzc_frame_info fi{};
        fi.sink = &olzc_discard_sink;
        ASSERT_TRUE(olzc_init_frame_info(&fi, 64, 32, 3, c.layout, 0, 0, depths));
        fi.block_split = c.split;
        fi.fixed_slots = c.split;
        // Both schemes halve chroma across; scheme 1 halves it down as well. Layout 1 thus has 8 x
        // 8 chroma samples and layout 6 has 16 x 8.
        const int hs = 2, vs = fi.subsampling == 1 ? 2 : 1;
        for (Pattern p : {kNoise, kGradient, kSolid}) {
            uint32_t in[4][OLZC_SB_SAMPLES] = {};
            for (int comp = 0; comp < 3; ++comp) {
                int w = comp ? fi.sb_width / hs : fi.sb_width, h = comp ? fi.sb_height / vs : fi.sb_height;
                // Chroma rows keep the full sb_width as their stride. The samples beyond w and h
                // stay zero and are left out of the comparison below.
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        in[comp][y * fi.sb_width + x] =
                            (p == kNoise ? rng() : p == kGradient ? uint32_t(x + 2 * y + comp) : 77u) &
                            ((1u << c.depth) - 1);
            }
            std::vector<uint8_t> out(olzc_get_max_frame_size(&fi));
            const uint64_t H = olzc_get_header_area_size(&fi);
            int64_t next = olzc_encode_superblock(&fi, in, out.data(), out.size(), 0, int64_t(H), 0, 0);
            // Signed comparison makes a negative result fail here instead of turning into a huge
            // unsigned position. A result equal to H, with no payload written, is accepted.
            ASSERT_GT(next, int64_t(H) - 1);
            EXPECT_LE(uint64_t(next), H + olzc_get_max_superblock_payloadsize(&fi));
            fi.frame_size = out.size();
            uint32_t back[4][OLZC_SB_SAMPLES] = {};
            olzc_decode_superblock_ext(&fi, out.data(), out.size(), 0, 0, back);
            EXPECT_FALSE(fi.damaged);
            for (int comp = 0; comp < 3; ++comp) {
                int w = comp ? fi.sb_width / hs : fi.sb_width, h = comp ? fi.sb_height / vs : fi.sb_height;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(in[comp][y * fi.sb_width + x], back[comp][y * fi.sb_width + x])
                            << comp << " " << x << "," << y;
            }
        }
    }
}

TEST(OlzcSizes, FramesAndTiles) {
    // A superblock of 256 pixels needs 512, 768 or 1024 payload bytes in formats 1, 2 and 3. Tiled
    // frames round the grid up to 8 x 8 slots, so 1 x 1 and 100 x 100 both reserve 64 payloads,
    // and the header area grows to 4096 bytes.
    struct Case {
        int format, w, h;
        bool tiled;
        uint64_t header, maxFrame;
    } cases[] = {
        {3, 1, 1, false, 16, 16 + 1024},
        {3, 1, 1, true, 4096, 4096 + 64 * 1024},
        {1, 1, 1, false, 16, 16 + 512},
        {2, 1, 1, false, 16, 16 + 768},
        {3, 100, 100, true, 4096, 4096 + 64 * 1024},
        {3, 100, 100, false, 49 * 16, 49 * 16 + 49 * 1024},
        {3, 1920, 1080, false, 130560, 8486400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " tiled " << c.tiled);
        olzc_opts o;
        o.tiled = c.tiled;
        OlzcBase b(c.format, c.w, c.h, &o, &olzc_discard_sink);
        EXPECT_EQ(c.header, b.getBodyBufferStart());
        EXPECT_EQ(c.maxFrame, b.getMaxFrameSize());
    }
    // The 1920 x 1080 tiled grid: 120 x 72 slots, rounded to 4096 bytes; slot 6 for row 1, column 2.
    olzc_frame_info fi = info(3, 1920, 1080, 0, false, true, false, 5);
    // 120 x 72 x 16 = 138240 bytes, rounded up to 34 x 4096 = 139264.
    EXPECT_EQ(139264u, olzc_get_header_area_size(&fi));
    // Column and row bits interleave from the lowest up: column 2 sets bit 2, row 1 sets bit 1,
    // and 4 + 2 = 6.
    EXPECT_EQ(6u, olzc_header_block_index(&fi, 2, 1));
    EXPECT_EQ(8, olzc_get_tile_size_x(&fi));
    // Wide interleave for layouts 3 to 7; ten-bit components make 4 x 4 tiles.
    olzc_frame_info wide = info(3, 1920, 1080, 3, false, true, false, 5);
    // Here the two low column bits come before the first row bit, so row 1 gives 4 and column 2
    // stays 2.
    EXPECT_EQ(4u, olzc_header_block_index(&wide, 0, 1));
    EXPECT_EQ(2u, olzc_header_block_index(&wide, 2, 0));
    // 10 + 10 + 10 + 2 is 32 bits a pixel and gives tiles of 8; the 36 bits of 10 + 10 + 16 give
    // 4.
    const int ten[4] = {10, 10, 10, 2};
    olzc_init_frame_info(&fi, 64, 64, 4, 0, 0, 1, ten);
    EXPECT_EQ(8, olzc_get_tile_size_x(&fi));
    const int wide4[3] = {10, 10, 16};
    olzc_init_frame_info(&fi, 64, 64, 3, 0, 0, 1, wide4);
    EXPECT_EQ(4, olzc_get_tile_size_y(&fi));
    EXPECT_EQ(1, olzc_get_tile_size_z(&fi));
}

TEST(OlzcSizes, LayoutTablesAndUnits) {
    // Payload example: layout 1 has 256 luma and 2 x 64 chroma samples. At depth 8 that is 384
    // bytes; at depth 10 it is 480, which is rounded up to 512.
    struct Case {
        int layout, depth, subblocks, offsetBits, sizeBits, unit0, unit1, maxPayload;
    } cases[] = {
        {0, 8, 16, 32, 6, 1, 0, 768},  {1, 8, 20, 28, 5, 1, 1, 384}, {1, 10, 20, 28, 5, 1, 2, 512},
        {2, 8, 24, 32, 4, 1, 2, 512},  {2, 10, 24, 32, 4, 2, 3, 640}, {3, 8, 16, 32, 6, 1, 0, 768},
        {5, 8, 20, 28, 5, 1, 1, 384},  {6, 10, 24, 32, 4, 2, 3, 640}, {7, 8, 16, 32, 6, 1, 0, 768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const int d[3] = {c.depth, c.depth, c.depth};
        olzc_frame_info fi{};
        ASSERT_TRUE(olzc_init_frame_info(&fi, 10, 10, 3, c.layout, 0, 0, d));
        EXPECT_EQ(c.subblocks, fi.num_subblocks);
        EXPECT_EQ(c.offsetBits, fi.planes[0].offset_bits);
        EXPECT_EQ(c.sizeBits, fi.planes[0].size_bits);
        // Offset and size fields must fill the 16-byte header exactly: 32 + 16 x 6, 28 + 20 x 5
        // and 32 + 24 x 4 are all 128 bits.
        EXPECT_EQ(128, c.offsetBits + c.subblocks * c.sizeBits);
        EXPECT_EQ(c.unit0, fi.planes[0].size_unit);
        // A unit1 of 0 marks the layouts whose components share one plane, so there is no second
        // unit to compare.
        if (c.unit1) {
            EXPECT_EQ(c.unit1, fi.planes[1].size_unit);
        }
        EXPECT_EQ(uint32_t(c.maxPayload), olzc_get_max_superblock_payloadsize(&fi));
    }
    const int d3[3] = {8, 8, 8};
    const int d2[2] = {8, 8};
    olzc_frame_info fi{};
    EXPECT_FALSE(olzc_init_frame_info(&fi, 10, 10, 3, 8, 1, 0, d3)); // layout 8 takes no transform
    EXPECT_FALSE(olzc_init_frame_info(&fi, 10, 10, 2, 8, 0, 0, d2)); // nor fewer than three
    EXPECT_FALSE(olzc_init_frame_info(&fi, 10, 10, 3, 9, 0, 0, d3));
    EXPECT_FALSE(olzc_init_frame_info(&fi, 10, 10, 2, 1, 0, 0, d2)); // sub-sampling needs three
    EXPECT_FALSE(olzc_init_frame_info(&fi, 0, 10, 3, 0, 0, 0, d3));
    EXPECT_TRUE(olzc_init_frame_info(&fi, 10, 10, 3, -1, 0, 0, d3));
    EXPECT_EQ(0, fi.layout);
    // The size counts whole superblocks: 10 x 10 pixels fill one of 16 x 16, so it is 256 x 3
    // bytes and not 300.
    EXPECT_EQ(768u, olzc_get_uncompressed_frame_size(&fi));
}

// The four layout tables by layout number, what the description and the lookups take from them,
// and the root bit-count widths by coded depth.
TEST(OlzcSizes, TheNamedLayoutTablesFeedTheDescription) {
    // The last columns pin the end of the order table. Layout 0 ends at (4, 8), not in the bottom
    // right corner, so its order is not row by row.
    struct Case {
        int layout, w, h, subsampling, lastPlane, lastX, lastY;
    } cases[] = {
        {0, 16, 16, 0, 0, 4, 8}, {1, 16, 16, 1, 0, 4, 8},  {2, 16, 16, 2, 0, 4, 8},
        {3, 32, 8, 0, 0, 28, 4}, {4, 32, 8, 0, 0, 24, 4},  {5, 32, 8, 1, 0, 24, 4},
        {6, 32, 8, 2, 0, 24, 4}, {7, 64, 4, 0, 0, 60, 0},  {8, 16, 8, 0, 1, 8, 4},
    };
    const int d[3] = {8, 8, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        EXPECT_EQ(c.w, superblock_width[c.layout]);
        EXPECT_EQ(c.h, superblock_height[c.layout]);
        EXPECT_EQ(c.subsampling, sl_subsampling[c.layout]);
        olzc_frame_info fi{};
        ASSERT_TRUE(olzc_init_frame_info(&fi, 40, 40, 3, c.layout, 0, 0, d));
        EXPECT_EQ(c.w, fi.sb_width);
        EXPECT_EQ(c.h, fi.sb_height);
        EXPECT_EQ(c.subsampling, fi.subsampling);
        // Addresses are compared: the description has to point at the shared table itself, not at
        // an equal copy.
        EXPECT_EQ(subblock_orders[c.layout], fi.order);
        EXPECT_EQ(subblock_orders[c.layout], olzc_layout_order(c.layout));
        const olzc_subblock_pos& last = subblock_orders[c.layout][fi.num_subblocks - 1];
        EXPECT_EQ(c.lastPlane, last.plane);
        EXPECT_EQ(c.lastX, last.x);
        EXPECT_EQ(c.lastY, last.y);
    }
    // A layout of -1 reads as 0.
    EXPECT_EQ(superblock_width[0], olzc_layout_sb_width(-1));
    EXPECT_EQ(subblock_orders[0], olzc_layout_order(-1));
    // From depth 1 on, the width is the smallest w with 2^w >= depth + 3: depth 5 gives 3, 6 and
    // 13 give 4, 14 gives 5. Depth 0 has the entry -1.
    const int8_t widths[18] = {-1, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5};
    for (int depth = 0; depth < 18; ++depth) EXPECT_EQ(widths[depth], log2_table[depth]) << depth;
}

TEST(OlzcSizes, SplitPlaneLayoutDescription) {
    // A 4 x 4 sub-block of two 8-bit components takes 32 bytes; 5-6-5 splits into 16 x 11 / 8 = 22
    // and 16 x 5 / 8 = 10. A superblock has eight of each plane, so the largest payload there is 8
    // x (22 + 10) = 256.
    struct Case {
        int comps, depths[4], tiled;
        int sbw, sbh, comps1, unc0, unc1, maxPayload, tile;
        uint64_t header;
    } cases[] = {
        {4, {8, 8, 8, 8}, 0, 3, 3, 2, 32, 32, 512, 1, 9 * 16},
        {3, {8, 8, 8, 0}, 0, 3, 3, 1, 32, 16, 384, 1, 9 * 16},
        {3, {5, 6, 5, 0}, 1, 3, 3, 1, 22, 10, 256, 8, 4096},
        {4, {16, 16, 16, 16}, 1, 3, 3, 2, 64, 64, 1024, 4, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.comps << " components of " << c.depths[0]);
        olzc_frame_info fi{};
        ASSERT_TRUE(olzc_init_frame_info(&fi, 40, 20, c.comps, 8, 0, c.tiled, c.depths));
        EXPECT_EQ(16, fi.sb_width);
        EXPECT_EQ(8, fi.sb_height);
        EXPECT_EQ(c.sbw, fi.sbw);
        EXPECT_EQ(c.sbh, fi.sbh);
        EXPECT_EQ(16, fi.num_subblocks);
        EXPECT_EQ(2, fi.num_planes);
        EXPECT_EQ(0, fi.subsampling);
        EXPECT_EQ(0, fi.yuv);
        EXPECT_EQ(2, fi.planes[0].num_comps);
        EXPECT_EQ(0, fi.planes[0].first_comp);
        EXPECT_EQ(c.comps1, fi.planes[1].num_comps);
        EXPECT_EQ(2, fi.planes[1].first_comp);
        EXPECT_EQ(c.unc0, fi.planes[0].uncompressed_size);
        EXPECT_EQ(c.unc1, fi.planes[1].uncompressed_size);
        EXPECT_EQ(32, fi.planes[0].offset_bits);
        EXPECT_EQ(6, fi.planes[0].size_bits);
        EXPECT_EQ(1, fi.planes[0].size_unit);
        EXPECT_EQ(1, fi.planes[1].size_unit);
        EXPECT_EQ(uint32_t(c.maxPayload), olzc_get_max_superblock_payloadsize(&fi));
        EXPECT_EQ(c.tile, olzc_get_tile_size_x(&fi));
        EXPECT_EQ(c.header, olzc_get_header_area_size(&fi));
        // Sub-blocks alternate between the planes at the same pixel.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(i % 2, fi.order[i].plane) << i;
        // With the planes alternating, sub-blocks 0 and 1 open planes 0 and 1; sub-block 3 is the
        // second of plane 1.
        EXPECT_TRUE(olzc_first_block_in_plane(&fi, 0));
        EXPECT_TRUE(olzc_first_block_in_plane(&fi, 1));
        EXPECT_FALSE(olzc_first_block_in_plane(&fi, 3));
    }
}

TEST(OlzcOptions, LayoutSelectionAndUnknownFormats) {
    // A wide request alone yields layout 4 for format 1 but falls back to 0 for formats 2 and 3.
    // Format 3 gets layout 3 when split is set too. With sub-sampling, wide turns 1 into 5 and 2
    // into 6, and the component count is not looked at in this step.
    struct Case {
        uint32_t sub, wide, split;
        int format, layout;
    } cases[] = {{0, 0, 0, 3, 0}, {0, 1, 1, 3, 3}, {0, 1, 0, 1, 4}, {0, 1, 0, 2, 0}, {0, 1, 0, 3, 0},
                 {1, 0, 0, 3, 1}, {1, 1, 0, 3, 5}, {2, 0, 0, 3, 2}, {2, 1, 1, 3, 6}, {0, 0, 1, 1, 0}};
    for (const Case& c : cases) {
        olzc_opts o;
        o.subsampling = c.sub;
        o.wide_block = c.wide;
        o.block_split = c.split;
        EXPECT_EQ(c.layout, OlzcBase::parseSuperblockLayout(c.format, o)) << c.sub << c.wide << c.split << c.format;
    }
    Capture cap;
    olzc_opts bad;
    bad.subsampling = 3;
    EXPECT_EQ(0, OlzcBase::parseSuperblockLayout(3, bad, &cap.sink));
    EXPECT_EQ("ERROR: Invalid sub-samping scheme 3 for OLZC\n", cap.text);

    Capture unknown;
    olzc_opts o;
    OlzcDecoder dec(7, 16, 16, &o, &unknown.sink);
    EXPECT_EQ("[OLZC] format unknown for encoder: 7.\n", unknown.text);
    EXPECT_FALSE(dec.isValid());
    EXPECT_EQ(0u, dec.getMaxFrameSize());
    EXPECT_EQ(0u, dec.getNumSuperBlocks());
    // One pixel of room is enough for a 16 x 16 frame because the invalid decoder writes nothing,
    // as px[0] shows afterwards.
    uint8_t buf[16] = {}, px[4] = {1, 2, 3, 4};
    EXPECT_FALSE(dec.decode(buf, px));
    EXPECT_EQ(1, px[0]);
    OlzcEncoder enc(0, 16, 16, &o, &olzc_discard_sink);
    EXPECT_TRUE(enc.encode(px, buf, false));
    // Sub-sampling needs three components: format 3 has four.
    o.subsampling = 1;
    Capture four;
    OlzcEncoder sub(3, 16, 16, &o, &four.sink);
    EXPECT_FALSE(sub.isValid());
    EXPECT_EQ("[OLZC] sub-sampled layout 1 needs three components, format 3 has 4.\n", four.text);
}

// Option records that ask for sub-sampling measure their frames, and linear frames go through
// them: a chroma sample is the top-left pixel of its group and serves the whole group again.
TEST(OlzcOptions, SubSampledOptionsMeasureAndCarryLinearFrames) {
    // Format 1 in layout 1 has sixteen luma sub-blocks of 10 bytes and four chroma ones of 22, 248
    // in all, rounded up to 256. Layout 2 has eight chroma ones: 336, rounded up to 384.
    struct Case {
        int format;
        uint32_t sub, wide;
        int layout;
        uint64_t maxFrame; // 2 x 2 superblocks of 16 x 16, or 1 x 4 of 32 x 8
    } cases[] = {
        {2, 1, 0, 1, 64 + 4 * 384}, {2, 2, 0, 2, 64 + 4 * 512}, {1, 1, 0, 1, 64 + 4 * 256},
        {1, 2, 0, 2, 64 + 4 * 384}, {2, 1, 1, 5, 64 + 4 * 384}, {2, 2, 1, 6, 64 + 4 * 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " sub-sampling " << c.sub << " wide " << c.wide);
        olzc_opts o;
        o.subsampling = c.sub;
        o.wide_block = c.wide;
        OlzcEncoder enc(c.format, 32, 32, &o, &olzc_discard_sink);
        OlzcDecoder dec(c.format, 32, 32, &o, &olzc_discard_sink);
        ASSERT_TRUE(enc.isValid());
        EXPECT_EQ(c.layout, enc.frameInfo().layout);
        EXPECT_EQ(c.maxFrame, enc.getMaxFrameSize());
        EXPECT_EQ(64u, enc.getBodyBufferStart());
        // Luma differs at every pixel; chroma only from group to group.
        const int bpp = c.format + 1, hs = 2, vs = c.sub == 1 ? 2 : 1;
        std::vector<uint8_t> src(size_t(32) * 32 * bpp);
        std::mt19937 rng(uint32_t(c.format * 10 + c.sub));
        std::vector<uint32_t> chroma(32 * 32);
        for (uint32_t& v : chroma) v = rng();
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                // With vs = 2 the pixels (0, 0), (1, 0), (0, 1) and (1, 1) read the same chroma
                // entry, while luma draws a new number for each.
                const uint32_t group = chroma[(y / vs) * 32 + x / hs], luma = rng();
                uint32_t v = c.format == 1 ? (luma & 0x1F) | (group & 0x3F) << 5 | ((group >> 8) & 0x1F) << 11
                                           : (luma & 0xFF) | (group & 0xFFFF) << 8;
                for (int b = 0; b < bpp; ++b) src[(size_t(y) * 32 + x) * bpp + b] = uint8_t(v >> (8 * b));
            }
        std::vector<uint8_t> out(enc.getMaxFrameSize(), 0xEE), back(src.size(), 0xAB);
        ASSERT_TRUE(enc.encode(src.data(), out.data(), false));
        EXPECT_GT(enc.encodedSize(), 0u);
        ASSERT_TRUE(dec.decode(out.data(), back.data()));
        EXPECT_FALSE(dec.damaged());
        EXPECT_EQ(src, back);
    }
}

TEST(OlzcEncoder, ErrorsAreResultsNotAssertions) {
    olzc_opts o;
    Capture cap;
    OlzcEncoder enc(3, 64, 64, &o, &cap.sink);
    std::vector<uint8_t> src = frame(4, 64, 64, kNoise);
    // A destination too small for the payloads: the frame loop stops at the first failure.
    std::vector<uint8_t> out(enc.getBodyBufferStart() + 1500);
    // The 16 headers leave 1500 bytes for payloads, enough for one noise superblock of 1024 bytes
    // but not for two.
    EXPECT_FALSE(enc.encode(src.data(), out.data(), out.size(), false));
    // Capture appends what it is sent, so this equality also shows that the error was reported
    // once.
    EXPECT_EQ("ERROR: buffer overflow, internal consistency failure", cap.text);
    EXPECT_EQ(0u, enc.encodedSize());
}

} // namespace
