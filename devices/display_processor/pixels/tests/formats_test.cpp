// The format registry and its queries over all 64 codes, and the unpackers.
#include "dplib/formats.h"
#include "unpack_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <random>
#include <vector>

using namespace DPU_V1;
using dplib::pixel_t;

namespace {

// One expected row per format code. The planeN fields hold bytes per 2x2 pixel block, not per
// pixel, so a 4-byte pixel shows as 16 and a 2-byte one as 8.
struct Golden {
    unsigned code;
    const char* name;
    // Code 46 shows the chroma sharing: a block takes 4 luma bytes in plane 0 and one U, V byte
    // pair in plane 1. Code 47 splits that pair into 1 and 1.
    unsigned plane0, plane1, plane2;
    bool yuv;
    // 0 for RGB and 4:4:4 codes, 1 for 4:2:2, 2 for 4:2:0.
    unsigned subsampling;
    // Cannot be derived from the name: ABGR_8888 and BGR_888 are true, while XBGR_8888, BGRA_8888
    // and BGRX_8888 are false.
    bool bgr;
    // Independent of the plane sizes: XRGB_8888 takes 16 bytes per block, which is 4 per pixel,
    // yet 3 is expected here.
    unsigned pixelBytes;
    // A named format may lack an unpacker, as code 41 does, so the loops over kFormatNames below
    // test the pointer before calling it.
    bool unpacker;
};
// Unassigned codes have rows too, so a newly registered code fails the test until its row is
// filled in. The rows are positional: a field added to Golden must be added at the same place in
// each row. Zeros do not always mean an unknown code: 44 has an unpacker but no plane sizes, and
// 56 has no name but a pixel size of 4.
const Golden kGolden[64] = {
    {0, "ARGB_2101010", 16, 0, 0, false, 0, false, 4, true},
    {1, "ABGR_2101010", 16, 0, 0, false, 0, true, 4, true},
    {2, "RGBA_1010102", 16, 0, 0, false, 0, false, 4, true},
    {3, "BGRA_1010102", 16, 0, 0, false, 0, false, 4, true},
    {4, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {5, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {6, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {7, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {8, "ARGB_8888", 16, 0, 0, false, 0, false, 4, true},
    {9, "ABGR_8888", 16, 0, 0, false, 0, true, 4, true},
    {10, "RGBA_8888", 16, 0, 0, false, 0, false, 4, true},
    {11, "BGRA_8888", 16, 0, 0, false, 0, false, 4, true},
    {12, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {13, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {14, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {15, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {16, "XRGB_8888", 16, 0, 0, false, 0, false, 3, true},
    {17, "XBGR_8888", 16, 0, 0, false, 0, false, 3, true},
    {18, "RGBX_8888", 16, 0, 0, false, 0, false, 3, true},
    {19, "BGRX_8888", 16, 0, 0, false, 0, false, 3, true},
    {20, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {21, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {22, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {23, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {24, "RGB_888", 12, 0, 0, false, 0, false, 3, true},
    {25, "BGR_888", 12, 0, 0, false, 0, true, 3, true},
    {26, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {27, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {28, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {29, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {30, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {31, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {32, "RGBA_5551", 8, 0, 0, false, 0, false, 2, true},
    {33, "ABGR_1555", 8, 0, 0, false, 0, true, 2, true},
    {34, "RGB_565", 8, 0, 0, false, 0, false, 2, true},
    {35, "BGR_565", 8, 0, 0, false, 0, true, 2, true},
    {36, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {37, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {38, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {39, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {40, "XYUV_444_P1_8", 16, 0, 0, true, 0, false, 3, true},
    {41, "YUV_422_P2_8", 0, 0, 0, true, 1, false, 3, false},
    {42, "VYUY_422_P1_8", 8, 0, 0, true, 1, false, 3, true},
    {43, "YVYU_422_P1_8", 8, 0, 0, true, 1, false, 3, true},
    {44, "YUV_420_P1_8", 0, 0, 0, true, 2, false, 3, true},
    {45, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {46, "YUV_420_P2_8", 4, 2, 0, true, 2, false, 3, true},
    {47, "YUV_420_P3_8", 4, 1, 1, true, 2, false, 3, true},
    {48, "XYUV_444_P1_10", 16, 0, 0, true, 0, false, 4, true},
    {49, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {50, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {51, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {52, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {53, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {54, "YUV_420_P1_10", 8, 0, 0, true, 2, false, 4, true},
    {55, "YUV_420_P2_10", 8, 4, 0, true, 2, false, 4, true},
    {56, "<invalid>", 0, 0, 0, false, 0, false, 4, false},
    {57, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {58, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {59, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {60, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {61, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {62, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
    {63, "<invalid>", 0, 0, 0, false, 0, false, 0, false},
};

TEST(PixelFormats, GoldenTableOverAllCodes) {
    for (const Golden& g : kGolden) {
        // The expectations below do not print the code themselves; the trace adds it to any
        // failure message.
        SCOPED_TRACE(g.code);
        EXPECT_STREQ(g.name, formatName(g.code));
        EXPECT_EQ(g.plane0, bytesPer2x2Block(g.code, 0));
        EXPECT_EQ(g.plane1, bytesPer2x2Block(g.code, 1));
        EXPECT_EQ(g.plane2, bytesPer2x2Block(g.code, 2));
        EXPECT_EQ(g.yuv, isYuvFormat(g.code));
        EXPECT_EQ(g.subsampling, chromaSubsampling(g.code));
        EXPECT_EQ(g.bgr, isBgrOrderFormat(g.code));
        EXPECT_EQ(g.pixelBytes, formatPixelBytes(g.code));
        EXPECT_EQ(g.unpacker, unpackerForFormat(g.code) != nullptr);
    }
    // 64 is the first code past the table and 0xFFFFFFFF the largest possible. A query that
    // indexed a 64-entry table without a range check would read out of bounds here.
    for (unsigned code : {64u, 100u, 0xFFFFFFFFu}) {
        EXPECT_STREQ("<invalid>", formatName(code));
        EXPECT_EQ(nullptr, unpackerForFormat(code));
        EXPECT_EQ(0u, formatPixelBytes(code));
        EXPECT_EQ(0u, bytesPer2x2Block(code, 0));
        EXPECT_FALSE(isYuvFormat(code));
    }
    // Planes past the second: the three-plane format only.
    EXPECT_EQ(1u, bytesPer2x2Block(47, 3));
    // A two-plane format answers 0 for each plane index from 2 on.
    EXPECT_EQ(0u, bytesPer2x2Block(46, 3));
    EXPECT_EQ(0u, bytesPer2x2Block(55, 2));
    // The name table is sorted and holds 28 names.
    for (int i = 1; i < 28; ++i) EXPECT_LT(kFormatNames[i - 1].code, kFormatNames[i].code);
    // Line lengths derived from plane 0: 1920 pixels of code 46 take 1920 bytes, of 47 too,
    // two lines of code 54 take 7680.
    EXPECT_EQ(1920u, 1920 * bytesPer2x2Block(46, 0) / 4);
    EXPECT_EQ(1920u, 1920 * bytesPer2x2Block(47, 0) / 4);
    // 1920 / 2 counts the blocks across a line: 960 blocks of 8 bytes. Each block covers two
    // lines, so the result is the size of a line pair and there is no division by 4 as above.
    EXPECT_EQ(7680u, 1920 / 2 * bytesPer2x2Block(54, 0));
}

// Widening repeats the bit pattern from the top, so zero stays zero and the largest value stays
// the largest. 0x5 in 3 bits is 101; repeated to 8 bits it is 10110110, or 0xB6. Equal widths
// leave the value alone, and in the last row a target width of 272 gives the same result as 16.
TEST(PixelFormats, ExpandBits) {
    struct Case {
        unsigned v, n, m, expect;
    } cases[] = {{0xD7, 8, 16, 0xD7D7}, {0x5, 3, 8, 0xB6},     {0x200, 10, 16, 0x8020}, {0x3FF, 10, 16, 0xFFFF},
                 {0x1, 1, 8, 0xFF},     {0x2A, 6, 6, 0x2A},    {0x1F, 5, 16, 0xFFFF},   {0x10, 5, 16, 0x8421},
                 {0x7, 3, 16 + 256, 0xFFFF}};
    for (const Case& c : cases) EXPECT_EQ(c.expect, expandBits(c.v, c.n, c.m)) << c.v << " " << c.n << " " << c.m;
}

// One pixel of a single-unit format from its stored bytes.
pixel_t unpackOne(unsigned code, std::vector<uint8_t> bytes) {
    // Zero padding keeps the buffer valid for an unpacker that loads more than one pixel's bytes.
    // The vector is taken by value so that it can grow here.
    bytes.resize(16, 0);
    pixel_t out[2] = {};
    // The same bytes serve as all three planes, so no plane pointer is null whichever format is
    // asked for.
    PixelSource s{{bytes.data(), bytes.data(), bytes.data()}};
    PixelDest d{{out, out + 1}};
    // The lookup result is called unchecked, so the code must be one that has an unpacker.
    unpackerForFormat(code)(s, d, 1, 0);
    return out[0];
}

// Stores the lowest byte first, so that the bit positions in a test's literal are those of the
// stored word: 0x11223344 becomes 44 33 22 11.
std::vector<uint8_t> le32(uint32_t w) { return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)}; }
std::vector<uint8_t> le16(uint32_t w) { return {uint8_t(w), uint8_t(w >> 8)}; }

// RGB colours are widened to 16 bits by repetition and then lose their low four bits: 0x7F becomes
// 0x7F7F, then 0x7F70. Eight-bit alpha only moves to the high byte (0x80 gives 0x8000), while
// two-bit alpha is repeated within that byte: 1 gives 0x5500 and 2 gives 0xAA00. YUV samples are
// shifted without repetition, so 0x10 gives 0x1000 and the ten-bit 0x3FF gives 0xFFC0.
TEST(PixelUnpackers, SinglePixelFormats) {
    struct Case {
        unsigned code;
        std::vector<uint8_t> bytes;
        // c0, c1, c2 hold R, G, B or Y, U, V whatever the stored order. Y sits in bits 23:16 of
        // XYUV_444_P1_8 but in bits 19:10 of XYUV_444_P1_10, whose alpha is 0xFFF0 rather than
        // 0xFF00.
        pixel_t expect;
    } cases[] = {
        {ARGB_2101010, le32(0xC0000000), {0, 0, 0, 0xFF00}},
        {ARGB_2101010, le32(0x3FFFFFFF), {0xFFF0, 0xFFF0, 0xFFF0, 0}},
        {ARGB_2101010, le32(0x40000000 | 0x200 << 20), {0x8020 & 0xFFF0, 0, 0, 0x5500}},
        {ABGR_2101010, le32(0x80000000 | 0x3FF), {0xFFF0, 0, 0, 0xAA00}},
        {RGBA_1010102, le32(0xFFC00003), {0xFFF0, 0, 0, 0xFF00}},
        {BGRA_1010102, le32(0xFFC00001), {0, 0, 0xFFF0, 0x5500}},
        {ARGB_8888, le32(0x80FF7F00), {0xFFF0, 0x7F70, 0, 0x8000}},
        {ABGR_8888, le32(0x80FF7F00), {0, 0x7F70, 0xFFF0, 0x8000}},
        {RGBA_8888, le32(0x11223344), {0x1110, 0x2220, 0x3330, 0x4400}},
        {BGRA_8888, le32(0x11223344), {0x3330, 0x2220, 0x1110, 0x4400}},
        {XRGB_8888, le32(0x00FF7F00), {0xFFF0, 0x7F70, 0, 0xFF00}},
        {XBGR_8888, le32(0x00102030), {0x3030, 0x2020, 0x1010, 0xFF00}},
        {RGBX_8888, le32(0x10203000), {0x1010, 0x2020, 0x3030, 0xFF00}},
        {BGRX_8888, le32(0x10203000), {0x3030, 0x2020, 0x1010, 0xFF00}},
        {RGB_888, {0x30, 0x20, 0x10}, {0x1010, 0x2020, 0x3030, 0xFF00}},
        {BGR_888, {0x30, 0x20, 0x10}, {0x3030, 0x2020, 0x1010, 0xFF00}},
        {RGBA_5551, le16(0xF801), {0xFFF0, 0, 0, 0xFF00}},
        {RGBA_5551, le16(0x07FE), {0, 0xFFF0, 0xFFF0, 0}},
        {ABGR_1555, le16(0x801F), {0xFFF0, 0, 0, 0xFF00}},
        {RGB_565, le16(0xFFFF), {0xFFF0, 0xFFF0, 0xFFF0, 0xFF00}},
        {RGB_565, le16(0x07E0), {0, 0xFFF0, 0, 0xFF00}},
        {BGR_565, le16(0x001F), {0xFFF0, 0, 0, 0xFF00}},
        {XYUV_444_P1_8, le32(0x00108040), {0x1000, 0x8000, 0x4000, 0xFF00}},
        {XYUV_444_P1_10, le32(0x3FF00000), {0, 0, 0xFFC0, 0xFFF0}},
        {XYUV_444_P1_10, le32(0x00000000), {0, 0, 0, 0xFFF0}},
        {XYUV_444_P1_10, le32(0x000FFC00), {0xFFC0, 0, 0, 0xFFF0}},
    };
    for (const Case& c : cases) {
        pixel_t p = unpackOne(c.code, c.bytes);
        EXPECT_EQ(c.expect, p) << formatName(c.code) << std::hex << " got " << p.c0 << " " << p.c1 << " " << p.c2
                               << " " << p.c3;
    }
}

// Holds the input planes and both output runs of one unpack call. The runs start out filled with a
// marker pixel of ones, and unpacked values in these tests have their low four bits clear, so any
// pixel that differs from the marker was written. Use a fresh object for each call, since earlier
// output is not cleared.
struct LineRun {
    std::vector<uint8_t> p0, p1, p2;
    // b copies a, so a must stay declared first: member initializers run in declaration order.
    std::vector<pixel_t> a = std::vector<pixel_t>(16, pixel_t{1, 1, 1, 1}), b = a;
    int written(const std::vector<pixel_t>& v) const {
        int n = 0;
        // The comparison binds tighter than +=, so each changed pixel adds one.
        for (const pixel_t& p : v) n += p != pixel_t{1, 1, 1, 1};
        return n;
    }
    void unpack(unsigned code, uint32_t count, uint32_t offset) {
        // Keeps the bytes a test has set and pads with zeros to 64; anything longer would be cut
        // off.
        p0.resize(64, 0);
        p1.resize(64, 0);
        p2.resize(64, 0);
        PixelSource s{{p0.data(), p1.data(), p2.data()}};
        PixelDest d{{a.data(), b.data()}};
        // Writes into runs of 16 pixels, so the count after rounding up must not exceed what these
        // hold.
        unpackerForFormat(code)(s, d, count, offset);
    }
};

TEST(PixelUnpackers, TwoPixelAndPlanarFormats) {
    // VYUY: Y0 7:0, U 15:8, Y1 23:16, V 31:24.
    LineRun v;
    // Stored as 10 20 30 40, so the two pixels have luma 0x10 and 0x30 and share U 0x20 and V
    // 0x40.
    v.p0 = le32(0x40302010);
    v.unpack(VYUY_422_P1_8, 2, 0);
    EXPECT_EQ((pixel_t{0x1000, 0x2000, 0x4000, 0xFF00}), v.a[0]);
    EXPECT_EQ((pixel_t{0x3000, 0x2000, 0x4000, 0xFF00}), v.a[1]);
    LineRun y;
    y.p0 = le32(0x40302010);
    y.unpack(YVYU_422_P1_8, 2, 0);
    // The same four bytes with luma in the odd positions: U 0x10, Y 0x20, V 0x30, Y 0x40.
    EXPECT_EQ((pixel_t{0x2000, 0x1000, 0x3000, 0xFF00}), y.a[0]);
    EXPECT_EQ((pixel_t{0x4000, 0x1000, 0x3000, 0xFF00}), y.a[1]);
    // YUV_420_P2_8: luma bytes, then U, V byte pairs.
    LineRun p2;
    p2.p0 = {0x11, 0x22, 0x33, 0x44};
    p2.p1 = {0x55, 0x66, 0x77, 0x88};
    p2.unpack(YUV_420_P2_8, 4, 0);
    EXPECT_EQ((pixel_t{0x1100, 0x5500, 0x6600, 0xFF00}), p2.a[0]);
    EXPECT_EQ((pixel_t{0x2200, 0x5500, 0x6600, 0xFF00}), p2.a[1]);
    // Pixel 3 belongs to the second pair, so its chroma comes from bytes 2 and 3 of plane 1.
    EXPECT_EQ((pixel_t{0x4400, 0x7700, 0x8800, 0xFF00}), p2.a[3]);
    // YUV_420_P3_8: one U and one V byte per pair, separate planes.
    LineRun p3;
    p3.p0 = {0x11, 0x22, 0x33, 0x44};
    p3.p1 = {0x55, 0x66};
    p3.p2 = {0x77, 0x88};
    p3.unpack(YUV_420_P3_8, 4, 0);
    // Pixels 1 and 2 lie on either side of a pair boundary, where the chroma index steps from 0 to
    // 1.
    EXPECT_EQ((pixel_t{0x2200, 0x5500, 0x7700, 0xFF00}), p3.a[1]);
    EXPECT_EQ((pixel_t{0x3300, 0x6600, 0x8800, 0xFF00}), p3.a[2]);
    // YUV_420_P2_10: 16-bit words with bits 5..0 cleared.
    LineRun p10;
    // Words are stored low byte first: 40 00 is 0x0040 and survives the masking, while 3F 80 in
    // the chroma plane is 0x803F and becomes 0x8000.
    p10.p0 = {0xFF, 0xFF, 0x40, 0x00};
    p10.p1 = {0x3F, 0x80, 0xC0, 0x01};
    p10.unpack(YUV_420_P2_10, 2, 0);
    EXPECT_EQ((pixel_t{0xFFC0, 0x8000, 0x01C0, 0xFF00}), p10.a[0]);
    EXPECT_EQ((pixel_t{0x0040, 0x8000, 0x01C0, 0xFF00}), p10.a[1]);
}

// One 64-bit word carries a 2x2 block: two pixels for each output run, all four sharing U and V.
// Ten-bit samples are shifted left by 6, so the second luma, 0x100, becomes 0x4000 and V, 0x040,
// becomes 0x1000.
TEST(PixelUnpackers, TwoByTwoFormatAlphaBits) {
    // Y 9:0, 29:20 (first line), 41:32, 61:52 (second); U 19:10, V 51:42; alpha bits 30, 62, 31, 63.
    uint64_t w = (uint64_t(1) << 31) | uint64_t(0x3FF) | uint64_t(0x200) << 10 | uint64_t(0x100) << 20 |
                 uint64_t(0x080) << 32 | uint64_t(0x040) << 42 | uint64_t(0x020) << 52;
    // Both codes must give the same pixels from the same word, so the ten-bit layout is expected
    // of YUV_420_P1_8 as well.
    for (unsigned code : {unsigned(YUV_420_P1_10), unsigned(YUV_420_P1_8)}) {
        LineRun r;
        r.p0.resize(8);
        std::memcpy(r.p0.data(), &w, 8);
        // The count covers both lines: 4 yields two pixels in each run.
        r.unpack(code, 4, 0);
        EXPECT_EQ((pixel_t{0xFFC0, 0x8000, 0x1000, 0}), r.a[0]);
        EXPECT_EQ((pixel_t{0x4000, 0x8000, 0x1000, 0}), r.a[1]);
        // Bit 31 is the only alpha bit set, and it belongs to the first pixel of the second line;
        // the other three have alpha 0.
        EXPECT_EQ((pixel_t{0x2000, 0x8000, 0x1000, 0xFF00}), r.b[0]);
        EXPECT_EQ((pixel_t{0x0800, 0x8000, 0x1000, 0}), r.b[1]);
    }
}

// Counts are rounded up to the unit a format unpacks at once: pairs turn 3 into 4 and 5 into 6.
// For the two-line format, 6 becomes two blocks of four, so each run gets 4 pixels. Counts that
// are zero or negative as signed numbers write nothing.
TEST(PixelUnpackers, CountAndOffsetRules) {
    struct Case {
        unsigned code;
        uint32_t count, offset;
        int first, second; // pixels written to each run
    } cases[] = {
        {VYUY_422_P1_8, 3, 0, 4, 0},
        {VYUY_422_P1_8, 0, 0, 0, 0},
        {VYUY_422_P1_8, uint32_t(-2), 0, 0, 0}, // negative taken as signed
        {YUV_420_P2_8, 5, 0, 6, 0},
        {YUV_420_P3_8, 1, 0, 2, 0},
        {YUV_420_P2_10, uint32_t(-1), 0, 0, 0},
        // Past the widest vector step too: every variant takes the count as signed.
        {YUV_420_P2_8, uint32_t(-2), 0, 0, 0},
        {YUV_420_P2_8, uint32_t(-64), 0, 0, 0},
        {YVYU_422_P1_8, uint32_t(-64), 0, 0, 0},
        {YUV_420_P3_8, uint32_t(-64), 0, 0, 0},
        {YUV_420_P1_8, uint32_t(-64), 0, 0, 0},
        {YUV_420_P1_10, 8, 0, 4, 4}, // twice the line width
        {YUV_420_P1_10, 6, 0, 4, 4},
        {YUV_420_P1_10, 0, 0, 0, 0},
        {ARGB_8888, 5, 0, 5, 0},
        {RGB_565, 0, 0, 0, 0},
        {RGB_888, 3, 1, 3, 0},
    };
    for (const Case& c : cases) {
        LineRun r;
        r.unpack(c.code, c.count, c.offset);
        // The cast prints a negative count as -64 instead of 4294967232.
        EXPECT_EQ(c.first, r.written(r.a)) << formatName(c.code) << " " << int32_t(c.count);
        EXPECT_EQ(c.second, r.written(r.b)) << formatName(c.code) << " " << int32_t(c.count);
    }
    // Offsets are rounded down to the input unit, except for the byte formats.
    struct Offset {
        unsigned code;
        uint32_t offset;
        // Only the high byte is compared, which is enough to tell which input byte or word was
        // read.
        uint16_t c0;
    } offsets[] = {{ARGB_8888, 6, 0x0600}, {RGB_565, 3, 0x0000}, {RGB_888, 1, 0x0300}, {YUV_420_P2_8, 3, 0x0300},
                   {YUV_420_P1_10, 12, 0x4200}, {YUV_420_P2_10, 3, 0x0300}};
    for (const Offset& o : offsets) {
        LineRun r;
        r.p0.resize(64);
        // Each byte holds its own position, so the output shows where the read began. ARGB_8888 at
        // offset 6 starts at 4 and finds red in byte 6; RGB_888 at offset 1 finds it in byte 3.
        // YUV_420_P1_10 at 12 starts at 8, where the low ten bits of 0x0908 are 0x108, giving
        // 0x4200.
        for (int i = 0; i < 64; ++i) r.p0[i] = uint8_t(i);
        r.unpack(o.code, 2, o.offset);
        EXPECT_EQ(o.c0 & 0xFF00, r.a[0].c0 & 0xFF00) << formatName(o.code);
    }
}

TEST(PixelUnpackers, VectorShapesMatchTheScalarLoops) {
    // The fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
    std::mt19937 rng(11);
    // The longest read of a four-byte format is 1920 * 4 bytes plus an offset of 9, well inside
    // each plane.
    std::vector<uint8_t> p0(2 * 1920 * 4 + 64), p1(p0.size()), p2(p0.size());
    for (auto* v : {&p0, &p1, &p2})
        for (uint8_t& b : *v) b = uint8_t(rng());
    for (const FormatName& n : kFormatNames) {
        PixelUnpackFn fast = unpackerForFormat(n.code), ref = referenceUnpackerForFormat(n.code);
        if (!fast) continue;
        // The counts include zero, odd values, and values just below, at and just above multiples
        // of 8 and 16, where a vector loop hands over to its tail.
        for (uint32_t count : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 21u, 22u, 31u, 33u, 37u, 38u, 39u, 41u, 54u,
                               64u, 1919u, 1920u})
            for (uint32_t offset : {0u, 1u, 4u, 9u})
                // Output runs starting at every pixel position of a 32-byte line, and off pixel bounds.
                for (size_t at : {size_t(0), size_t(8), size_t(16), size_t(24), size_t(4)}) {
                    // The room beyond 1920 pixels absorbs the alignment shift, the starting
                    // position and rounded-up counts. What is left keeps its fill of sevens and
                    // serves as a guard.
                    std::vector<pixel_t> a(2004, pixel_t{7, 7, 7, 7}), b = a, c = a, d = a;
                    const auto run = [at](std::vector<pixel_t>& v) {
                        uint8_t* base = reinterpret_cast<uint8_t*>(v.data());
                        // Moves up to the next 32-byte boundary, then on by at. A base 16 bytes
                        // past a boundary moves 16; one already on a boundary moves a full 32, so
                        // there is room in front of the run in either case.
                        return reinterpret_cast<pixel_t*>(base + (32 - reinterpret_cast<uintptr_t>(base) % 32) + at);
                    };
                    PixelSource s{{p0.data(), p1.data(), p2.data()}};
                    fast(s, PixelDest{{run(a), run(b)}}, count, offset);
                    ref(s, PixelDest{{run(c), run(d)}}, count, offset);
                    // Compares the whole buffer rather than the run alone, so a pixel written
                    // before or after the run by one shape only is caught too.
                    ASSERT_EQ(0, std::memcmp(a.data(), c.data(), a.size() * sizeof(pixel_t)))
                        << n.name << " " << count << " at " << at;
                    // For a one-line format this checks that the second run is left as it was.
                    ASSERT_EQ(0, std::memcmp(b.data(), d.data(), b.size() * sizeof(pixel_t)))
                        << n.name << " " << count << " at " << at;
                }
    }
}

// A format that claims no alpha bits unpacks every pixel at alpha 0xFF00 whatever its bytes;
// each of the others has a pixel that is not.
TEST(PixelUnpackers, OpaqueFormatsUnpackOnlyOpaquePixels) {
    std::mt19937 rng(5);
    std::vector<uint8_t> p0(64 * 4 + 64), p1(p0.size()), p2(p0.size());
    for (auto* v : {&p0, &p1, &p2})
        for (uint8_t& b : *v) b = uint8_t(rng());
    for (const FormatName& n : kFormatNames) {
        PixelUnpackFn fast = unpackerForFormat(n.code);
        if (!fast) continue;
        std::vector<pixel_t> a(64), b(64);
        fast(PixelSource{{p0.data(), p1.data(), p2.data()}}, PixelDest{{a.data(), b.data()}}, 64, 0);
        bool allOpaque = true;
        for (const pixel_t& p : a) allOpaque = allOpaque && p.c3 == 0xFF00;
        if (isOpaqueFormat(n.code)) {
            EXPECT_TRUE(allOpaque) << n.name;
        } else if (!isYuvFormat(n.code)) {
            // Random bytes make it practically certain that one of 64 pixels has a lower alpha,
            // even with a single alpha bit. YUV formats that do not claim to be opaque are left
            // out: XYUV_444_P1_10, for one, gives a constant 0xFFF0, which is not 0xFF00.
            EXPECT_FALSE(allOpaque) << n.name;
        }
    }
}

// The one-line formats write their count rounded up to a pair and no further, so that a line of
// an even width can be unpacked straight into its place in a frame.
TEST(PixelUnpackers, EvenCountsWriteNoPixelPastTheirCount) {
    std::vector<uint8_t> p0(1920 * 4 + 64, 0x5A), p1 = p0, p2 = p0;
    for (const FormatName& n : kFormatNames) {
        PixelUnpackFn fast = unpackerForFormat(n.code);
        // The two codes left out write a second line, and the second run is null in this test.
        if (!fast || n.code == YUV_420_P1_8 || n.code == YUV_420_P1_10) continue;
        for (uint32_t count : {2u, 16u, 22u, 32u, 38u, 64u, 66u, 1920u}) {
            // 8 guard pixels in front and 64 behind, so that a whole vector store past the end
            // lands in the buffer and is reported instead of corrupting memory.
            std::vector<pixel_t> a(count + 72, pixel_t{7, 7, 7, 7});
            fast(PixelSource{{p0.data(), p1.data(), p2.data()}}, PixelDest{{a.data() + 8, nullptr}}, count, 0);
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (i >= 8 && i < 8 + count) continue;
                ASSERT_EQ((pixel_t{7, 7, 7, 7}), a[i]) << n.name << " " << count << " " << i;
            }
        }
    }
}

// A line that starts just after unreadable memory, or ends just before it, is unpacked from its
// own bytes alone: no load of a vector shape reaches past either end.
TEST(PixelUnpackers, PackedLinesAreReadWithinTheirOwnBytes) {
    // Protection works on whole pages, so the size is asked of the system. Even with 4096-byte
    // pages the data area is 16384 bytes, more than the longest span of 1920 * 4 + 4.
    const size_t page = size_t(sysconf(_SC_PAGESIZE)), data = 4 * page;
    uint8_t* map = static_cast<uint8_t*>(
        mmap(nullptr, data + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(map));
    uint8_t* begin = map + page;
    uint8_t* end = begin + data;
    // With one page closed on each side of the data, a load that strays by a single byte faults at
    // once and ends the test process, instead of quietly reading a neighbour.
    ASSERT_EQ(0, mprotect(map, page, PROT_NONE));
    ASSERT_EQ(0, mprotect(end, page, PROT_NONE));
    std::mt19937 rng(5);
    for (uint8_t* b = begin; b != end; ++b) *b = uint8_t(rng());
    int checked = 0;
    for (const FormatName& n : kFormatNames) {
        PixelUnpackFn fast = unpackerForFormat(n.code), ref = referenceUnpackerForFormat(n.code);
        // A quarter of a block is one pixel: 16, 12 and 8 give 4, 3 and 2 bytes.
        const unsigned bytes = bytesPer2x2Block(n.code, 0) / 4;
        // Keeps packed RGB formats with an unpacker, the ones for which count * bytes is the exact
        // line length. The calls below also depend on this filter, since they pass null for the
        // other planes and for the second run.
        if (!fast || isYuvFormat(n.code) || bytesPer2x2Block(n.code, 1) != 0 || bytes < 2) continue;
        for (uint32_t count : {1u, 16u, 21u, 22u, 23u, 38u, 39u, 40u, 100u, 1920u})
            for (uint32_t offset : {0u, bytes})
                for (bool atEnd : {false, true}) {
                    // The offset is zero or one whole pixel, so rounding down to the input unit
                    // leaves it unchanged.
                    const size_t span = size_t(count) * bytes + offset;
                    // At the end, the last pixel's final byte is the last readable one; at the
                    // start with offset 0, the first pixel touches the closed page before it.
                    const uint8_t* plane = atEnd ? end - span : begin;
                    std::vector<pixel_t> a(count), c(count);
                    const PixelSource s{{plane, nullptr, nullptr}};
                    fast(s, PixelDest{{a.data(), nullptr}}, count, offset);
                    ref(s, PixelDest{{c.data(), nullptr}}, count, offset);
                    ASSERT_EQ(0, std::memcmp(a.data(), c.data(), a.size() * sizeof(pixel_t)))
                        << n.name << " " << count << (atEnd ? " at the end" : " at the start");
                    ++checked;
                }
    }
    // Without this the test would pass without checking anything if the filter above came to
    // reject each format.
    EXPECT_GT(checked, 0);
    munmap(map, data + 2 * page);
}

} // namespace
