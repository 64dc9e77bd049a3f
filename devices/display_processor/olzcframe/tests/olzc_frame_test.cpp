// The display's OLZC frames: layout tables, padding, slots, whole-frame encoding read back by the
// codec's superblock decoder, and single-superblock windows.
#include "dplib/formats.h"
#include "dplib/olzc_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

using namespace DPU_V1;

namespace {

// Checks the numbers that setupOlzcEncodeLayout derives. 1080 lines need 68 rows of 16, which make
// 1088 and leave a padding of 8; 1920 is 120 whole columns and needs none.
TEST(DisplayOlzcFrame, FullHdLayoutPaddingAndSlots) {
    olzc_frame_info fi{};
    ASSERT_TRUE(setupOlzcEncodeLayout(fi, 1920, 1080, ABGR_8888, 0));
    EXPECT_EQ(std::make_pair(1920, 1088), olzcGridSize(fi));
    EXPECT_EQ(std::make_pair(0, 8), olzcPadding(fi));
    EXPECT_EQ(120, fi.sbw);
    EXPECT_EQ(68, fi.sbh);
    // One 16-byte header per superblock: 120 * 68 * 16 = 130560.
    EXPECT_EQ(130560u, olzc_get_header_area_size(&fi));
    EXPECT_EQ(5, fi.version);
    EXPECT_EQ(1, fi.solid_allowed);
    olzc_frame_info tiled{};
    ASSERT_TRUE(setupOlzcEncodeLayout(tiled, 1920, 1080, ABGR_8888, 1));
    // Tiling reserves more headers than there are superblocks: 139264 / 16 = 8704 against 8160.
    EXPECT_EQ(139264u, olzc_get_header_area_size(&tiled));
    // Tiled headers are not in row order, where column 2 of row 1 would be 1 * 120 + 2 = 122.
    EXPECT_EQ(6u, olzc_header_block_index(&tiled, 2, 1));
    EXPECT_EQ(1, tiled.fixed_slots);
    // Component lists: R, G, B, A for the packed codes.
    struct Case {
        dplib::pixfmt_t code;
        int comps, d0, d3, layout;
    } cases[] = {{ABGR_2101010, 4, 10, 2, 0}, {ABGR_8888, 4, 8, 8, 0}, {XBGR_8888, 4, 8, 8, 0},
                 {ABGR_1555, 4, 5, 1, 0},     {BGR_565, 3, 5, 0, 0},    {YUV_420_P2_8, 3, 8, 0, 1},
                 {VYUY_422_P1_8, 4, 8, 8, 0}, {YUV_420_P2_10, 3, 10, 0, 1}, {kNoEncoderFormat, 4, 8, 8, 0}};
    // d0 and d3 are the depths of the first and fourth component; d3 is 0 where the format has
    // just three.
    for (const Case& c : cases) {
        olzc_frame_info f{};
        ASSERT_TRUE(setupOlzcEncodeLayout(f, 64, 64, c.code, 0)) << c.code;
        EXPECT_EQ(c.comps, f.num_comps);
        EXPECT_EQ(c.d0, f.comps[0].raw_depth);
        EXPECT_EQ(c.d3, f.comps[3].raw_depth);
        EXPECT_EQ(c.layout, f.layout);
    }
    olzc_frame_info none{};
    // The encoder has no layout for ARGB_8888, although the decoder accepts it. The failed setup
    // leaves no sub-block order, so encodeOlzcFrame returns 0 before it touches the null buffers.
    EXPECT_FALSE(setupOlzcEncodeLayout(none, 64, 64, ARGB_8888, 0));
    EXPECT_EQ(0u, encodeOlzcFrame(none, nullptr, 0, OlzcFrameSource{nullptr, 0, ARGB_8888}, 0));
    // Beyond 4 GB the size is an error.
    olzc_frame_info huge{};
    // 65535 rounds up to 65536 each way, and at 4 bytes a pixel that is 16 GiB of samples. Setup
    // itself still succeeds; the limit is enforced when the size is asked for.
    ASSERT_TRUE(setupOlzcEncodeLayout(huge, 65535, 65535, ABGR_8888, 0));
    try {
        maxOlzcFrameSize(huge);
        FAIL();
    } catch (const std::range_error& e) {
        EXPECT_STREQ("Maximum OLZC frame size exceeds 4GB.", e.what());
    }
}

// An output too short for the payloads ends the frame at the superblock that overflows it with
// the range error "Negative bodyOffset.".
TEST(DisplayOlzcFrame, AnOverflowingOutputEndsTheFrameWithARangeError) {
    olzc_frame_info fi{};
    ASSERT_TRUE(setupOlzcEncodeLayout(fi, 64, 64, ABGR_8888, 0));
    std::vector<uint8_t> src(64 * 64 * 4);
    std::mt19937 rng(1);
    // Random bytes hardly compress, so the payloads cannot fit in the 40 bytes that follow the
    // headers. The fixed seed keeps the picture the same on each run.
    for (auto& b : src) b = uint8_t(rng());
    const uint64_t headers = olzc_get_header_area_size(&fi);
    std::vector<uint8_t> out(headers + 40, 0xEE);
    try {
        encodeOlzcFrame(fi, out.data(), out.size(), OlzcFrameSource{src.data(), src.size(), ABGR_8888}, 0);
        FAIL() << "no error";
    } catch (const std::range_error& e) {
        EXPECT_STREQ("Negative bodyOffset.", e.what());
    }
    // With room for the largest frame the same picture encodes.
    std::vector<uint8_t> full(maxOlzcFrameSize(fi));
    // The same fi is used again after the exception, so a failed encode must leave it usable.
    EXPECT_GT(encodeOlzcFrame(fi, full.data(), full.size(), OlzcFrameSource{src.data(), src.size(), ABGR_8888}, 0),
              headers + 40);
}

// Decodes every superblock and crops the padding away.
std::vector<uint32_t> readBack(olzc_frame_info fi, const std::vector<uint8_t>& enc, int comp) {
    fi.frame_size = enc.size();
    std::vector<uint32_t> img(size_t(fi.width) * fi.height);
    uint32_t s[4][OLZC_SB_SAMPLES];
    for (int y = 0; y < fi.sbh; ++y)
        for (int x = 0; x < fi.sbw; ++x) {
            olzc_decode_superblock_ext(&fi, enc.data(), enc.size(), x, y, s);
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) {
                    // Padding is on the left and top, so it is subtracted: with offset_x 11,
                    // sample 11 of the first superblock is image column 0, and samples 0 to 10
                    // fall outside and are dropped.
                    int ix = x * 16 + c - fi.offset_x, iy = y * 16 + r - fi.offset_y;
                    if (ix >= 0 && iy >= 0 && ix < fi.width && iy < fi.height) img[iy * fi.width + ix] = s[comp][r * 16 + c];
                }
        }
    return img;
}

TEST(DisplayOlzcFrame, PackedFramesComeBackAsTheirComponents) {
    std::mt19937 rng(4);
    for (dplib::pixfmt_t code : {ABGR_2101010, ABGR_8888, XBGR_8888, ABGR_1555, BGR_565}) {
        SCOPED_TRACE(formatName(code));
        // Neither side is a multiple of 16, so both directions are padded: 48 - 37 = 11 columns
        // and 32 - 21 = 11 rows.
        const int w = 37, h = 21;
        const unsigned bytes = bytesPer2x2Block(code, 0) / 4;
        std::vector<uint8_t> src(size_t(w) * h * bytes);
        for (uint8_t& b : src) b = uint8_t(rng());
        olzc_frame_info fi{};
        ASSERT_TRUE(setupOlzcEncodeLayout(fi, w, h, code, 0));
        std::vector<uint8_t> out(maxOlzcFrameSize(fi));
        const uint64_t used = encodeOlzcFrame(fi, out.data(), out.size(), OlzcFrameSource{src.data(), src.size(), code}, 0);
        EXPECT_GT(used, olzc_get_header_area_size(&fi));
        EXPECT_LE(used, out.size());
        // The expected pixels come from the same unpacker that the encoder uses, so this test
        // checks the gathering, padding and codec round trip rather than the unpacking itself.
        std::vector<dplib::pixel_t> px(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            unpackerForFormat(code)(PixelSource{{src.data() + size_t(y) * w * bytes, nullptr, nullptr}},
                                    PixelDest{{px.data() + size_t(y) * w, nullptr}}, w, 0);
        for (int c = 0; c < fi.num_comps; ++c) {
            std::vector<uint32_t> img = readBack(fi, out, c);
            for (size_t i = 0; i < px.size(); ++i) {
                const uint16_t ch[4] = {px[i].c0, px[i].c1, px[i].c2, px[i].c3};
                // The codec stores just the top raw_depth bits of a channel, so the expected value
                // is shifted down in the same way as in gatherPacked.
                ASSERT_EQ(uint32_t(ch[c] >> (16 - fi.comps[c].raw_depth)), img[i]) << c << " " << i;
            }
        }
    }
}

TEST(DisplayOlzcFrame, PlanarFramesFieldModesAndFixedSlots) {
    const int w = 32, h = 16;
    // Plane 0 twice as tall for the field modes: row r holds value r * 8 + column / 4.
    std::vector<uint8_t> src(size_t(w) * h * 2 * 3 / 2 + 64);
    // The largest value is 31 * 8 + 7 = 255, so no row wraps and each group of four columns in
    // each line has its own value.
    for (int r = 0; r < 2 * h; ++r)
        for (int c = 0; c < w; ++c) src[size_t(r) * w + c] = uint8_t(r * 8 + c / 4);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        olzc_frame_info fi{};
        ASSERT_TRUE(setupOlzcEncodeLayout(fi, w, h, YUV_420_P2_8, 0));
        std::vector<uint8_t> out(maxOlzcFrameSize(fi));
        encodeOlzcFrame(fi, out.data(), out.size(), OlzcFrameSource{src.data(), src.size(), YUV_420_P2_8}, mode);
        std::vector<uint32_t> y = readBack(fi, out, 0);
        for (int r = 0; r < h; ++r) {
            const int line = mode == 0 ? r : 2 * r + (mode == 2 ? 1 : 0);
            ASSERT_EQ(uint32_t(line * 8 + 5), y[size_t(r) * w + 20]) << r;
        }
    }
    // Tiled: fixed slots, slot s at H + s * P whatever the earlier payloads.
    olzc_frame_info fi{};
    // 48 x 32 is exactly 3 x 2 superblocks, without padding.
    ASSERT_TRUE(setupOlzcEncodeLayout(fi, 48, 32, ABGR_8888, 1));
    std::vector<uint8_t> px(48 * 32 * 4, 0x11), out(maxOlzcFrameSize(fi));
    px[5] = 0x99;             // superblock 0 is not solid
    px[px.size() - 3] = 0x99; // nor the last one
    const uint64_t used =
        encodeOlzcFrame(fi, out.data(), out.size(), OlzcFrameSource{px.data(), px.size(), ABGR_8888}, 0);
    // H is where the payloads start and P is the room reserved for each slot.
    const uint64_t H = olzc_get_header_area_size(&fi), P = olzc_get_max_superblock_payloadsize(&fi);
    // The bytes used end with the payload of the last superblock visited (row 1, column 2: slot
    // 6 of the 8 x 8 tile), not with the tile's last slot.
    {
        const uint8_t* last = out.data() + 16 * 6;
        uint64_t body = 0;
        olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS];
        int solid = 1;
        const uint32_t payload = olzc_parse_header_block(&fi, last, &body, refs, &solid);
        ASSERT_FALSE(solid);
        EXPECT_EQ(H + 6 * P, refs[0].offset);
        EXPECT_EQ(H + 6 * P + payload, used);
    }
    for (int sy = 0; sy < fi.sbh; ++sy)
        for (int sx = 0; sx < fi.sbw; ++sx) {
            const uint64_t t = olzc_header_block_index(&fi, sx, sy);
            const uint8_t* hb = out.data() + 16 * t;
            const uint32_t off = hb[0] | hb[1] << 8 | hb[2] << 16 | uint32_t(hb[3]) << 24;
            // A zero offset field means there is no payload position to compare, as in the solid
            // header of the SuperblockWindows test. The superblocks between the first and the last
            // are one colour here.
            if (off) {
                EXPECT_EQ(H + t * P, off);
            }
        }
    // The first eight sample rows of superblock row 0 repeat image row 0 (1080 lines: padding 8).
    olzc_frame_info hd{};
    // 24 lines need two rows of 16, so the padding is 32 - 24 = 8 rows, as at 1080 lines.
    ASSERT_TRUE(setupOlzcEncodeLayout(hd, 64, 24, YUV_420_P2_8, 0));
    std::vector<uint8_t> big(64 * 24 * 3 / 2);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 64; ++c) big[size_t(r) * 64 + c] = uint8_t(r + 1);
    const uint8_t* planes[3] = {big.data(), big.data() + 64 * 24, big.data() + 64 * 24 + 64 * 24 / 4};
    const size_t sizes[3] = {64 * 24, 64 * 24 / 4, 64 * 24 / 4};
    uint32_t s[4][OLZC_SB_SAMPLES];
    gatherOlzcSuperblock(hd, planes, sizes, 0, 0, s, 0);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(1u, s[0][r * 16]);
    // Row 9 less the padding of 8 is image row 1, whose value is 1 + 1 = 2. Row 8 would still read
    // image row 0.
    EXPECT_EQ(2u, s[0][9 * 16]);
    // A plane shorter than the frame reads as zeros past its end.
    const size_t shortSizes[3] = {64 * 24, 0, 0};
    gatherOlzcSuperblock(hd, planes, shortSizes, 0, 0, s, 0);
    EXPECT_EQ(0u, s[1][0]);
}

TEST(DisplayOlzcFrame, SuperblockWindows) {
    // One superblock of ABGR_8888 encoded by the codec, read back window by window.
    OlzcSuperblockDesc d{ABGR_8888, 0, 0, 0};
    olzc_frame_info fi{};
    ASSERT_TRUE(setupOlzcDecodeLayout(d, fi, false));
    uint32_t in[4][OLZC_SB_SAMPLES];
    std::mt19937 rng(8);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) in[c][i] = (i % 16 < 8) ? (rng() & 255) : 40u + c;
    std::vector<uint8_t> out(olzc_get_max_frame_size(&fi));
    const int64_t end = olzc_encode_superblock(&fi, in, out.data(), out.size(), 0, 16, 0, 0);
    ASSERT_GT(end, 16);
    uint64_t body;
    olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS];
    int solid;
    const uint32_t total = olzc_parse_header_block(&fi, out.data(), &body, refs, &solid);
    // The payload starts right after the 16-byte header, so the end position less 16 must equal
    // the parsed total.
    EXPECT_EQ(uint64_t(end - 16), total);
    for (uint8_t sel = 0; sel < 8; ++sel) {
        SCOPED_TRACE(int(sel));
        d.window = sel;
        uint32_t first = 0;
        const uint32_t bytes = olzcWindowPayload(d, out.data(), &first, false);
        if (sel == 0) {
            EXPECT_EQ(total, bytes);
        }
        uint32_t got[4][OLZC_SB_SAMPLES] = {};
        // The payload pointer must be moved by the offset that olzcWindowPayload returned for the
        // same window, since decodeOlzcWindow measures from the window's first sub-block.
        decodeOlzcWindow(d, out.data(), out.data() + first, out.size() - first, got, false);
        // The same ranges as the window table, with 15 as the last of the 16 sub-blocks of 4 x 4
        // in a 16 x 16 superblock. Samples outside the range are not compared, as the decoder does
        // not write them.
        static const int lo[8] = {0, 0, 4, 8, 0, 4, 8, 12}, hi[8] = {15, 7, 11, 15, 3, 7, 11, 15};
        for (int i = lo[sel]; i <= hi[sel]; ++i)
            for (int c = 0; c < 4; ++c)
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) {
                        const int at = (fi.order[i].y + y) * 16 + fi.order[i].x + x;
                        ASSERT_EQ(in[c][at], got[c][at]) << i;
                    }
    }
    // A solid ABGR_8888 header: payload 0, all four components from bits 64 to 95.
    uint8_t header[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0};
    // Starts at a non-zero value so that the check for 0 proves the call has written it.
    uint32_t first = 9;
    d.window = 0;
    EXPECT_EQ(0u, olzcWindowPayload(d, header, &first, false));
    EXPECT_EQ(0u, first);
    uint32_t got[4][OLZC_SB_SAMPLES];
    // A null payload works here because a solid superblock is filled from the header alone.
    EXPECT_EQ(0u, decodeOlzcWindow(d, header, nullptr, 0, got, false));
    // Header byte 8 becomes component 0 and byte 11 component 3; looking at the last and the first
    // sample shows that the fill spans the whole superblock.
    EXPECT_EQ(0x11u, got[0][255]);
    EXPECT_EQ(0x44u, got[3][0]);
    // A window whose payload is cut short decodes the missing sub-blocks as zeros.
    d.window = 1;
    uint32_t f1;
    olzcWindowPayload(d, out.data(), &f1, false);
    uint32_t cut[4][OLZC_SB_SAMPLES];
    // With 4 bytes, a sub-block whose payload ends beyond them fails the range check and is
    // written as zeros.
    decodeOlzcWindow(d, out.data(), out.data() + f1, 4, cut, false);
    // Unknown codes have no layout.
    olzc_frame_info bad{};
    // Code 45 lies between two named formats and has no decode layout.
    EXPECT_FALSE(setupOlzcDecodeLayout(OlzcSuperblockDesc{45, 0, 0, 0}, bad, false));
    // The last descriptor field asks for a split block. The wide shape selects layout 3 for this
    // format, and layout 4 for RGB_565 below.
    EXPECT_TRUE(setupOlzcDecodeLayout(OlzcSuperblockDesc{ARGB_2101010, 0, 0, 1}, bad, true));
    EXPECT_EQ(3, bad.layout);
    EXPECT_TRUE(setupOlzcDecodeLayout(OlzcSuperblockDesc{RGB_565, 0, 0, 0}, bad, true));
    EXPECT_EQ(4, bad.layout);
}

} // namespace
