// Pixel conversions between the host's read format and the target's, by byte examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reconciler/os.h"
#include "reconciler/pixels.h"
#include "reconciler/shim_dispatch.h"

namespace {

// Short names for the format and type codes that the tables below use; UB is the type given with
// one byte per channel.
constexpr uint32_t RGB = 0x1907, RGBA = 0x1908, BGR = 0x80E0, BGRA = 0x80E1, UB = 0x1401;

// Each case converts a single pixel, so its bytes can be followed by hand. For RGBA 4444 the bytes
// 12 34 56 78 keep their high halves 1, 3, 5, 7, which pack to 0x1357 and lie in memory as 57 13.
// For BGRA 4444 the first and third change places, giving 0x5317.
TEST(Pixels, ConversionsByTheirBytes) {
    struct Case {
        const char* what;
        uint32_t format, type, nativeFormat, nativeType, in, out;
        std::vector<uint8_t> source, want;
    } cases[] = {
        {"RGBA to BGR", BGR, UB, RGBA, UB, 32, 24, {1, 2, 3, 4}, {3, 2, 1}},
        {"RGBA to RGB", RGB, UB, RGBA, UB, 32, 24, {1, 2, 3, 4}, {1, 2, 3}},
        {"black stays black", BGR, UB, RGBA, UB, 32, 24, {0, 0, 0, 9}, {0, 0, 0}},
        {"byte reversal", RGBA, 0x8035, RGBA, UB, 32, 32, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {"RGBA to BGRA", BGRA, UB, RGBA, UB, 32, 32, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {"BGRA 8888: A,R,G,B", BGRA, 0x8035, RGBA, UB, 32, 32, {1, 2, 3, 4}, {4, 1, 2, 3}},
        {"10:10:10:2", RGBA, 0x8368, RGBA, UB, 32, 32, {0xFF, 0, 0xFF, 0xC0}, {0xFC, 0x03, 0xC0, 0xFF}},
        {"BGR to RGB", RGB, UB, BGR, UB, 24, 24, {1, 2, 3}, {3, 2, 1}},
        {"565 fields exchanged", BGR, 0x8363, RGB, 0x8363, 16, 16, {0xF8, 0x1F}, {0xE3, 0xC7}},
        {"RGBA 4444", RGBA, 0x8033, RGBA, UB, 32, 16, {0x12, 0x34, 0x56, 0x78}, {0x57, 0x13}},
        {"BGRA 4444", BGRA, 0x8033, RGBA, UB, 32, 16, {0x12, 0x34, 0x56, 0x78}, {0x17, 0x53}},
        {"RGB 565 white", RGB, 0x8363, RGBA, UB, 32, 16, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}},
        {"RGB 565 red", RGB, 0x8363, RGBA, UB, 32, 16, {0xFF, 0, 0, 0xFF}, {0x00, 0xF8}},
        {"BGR 565 red", BGR, 0x8363, RGBA, UB, 32, 16, {0xFF, 0, 0, 0xFF}, {0x1F, 0x00}},
        {"1555 opaque red", RGBA, 0x8366, RGBA, UB, 32, 16, {0xFF, 0, 0, 1}, {0x1F, 0x80}},
        {"1555 clear blue, BGRA", BGRA, 0x8366, RGBA, UB, 32, 16, {0, 0, 0xFF, 0}, {0x1F, 0x00}},
        {"BGR to BGRA", BGRA, UB, BGR, UB, 24, 32, {1, 2, 3}, {1, 2, 3, 0xFF}},
        {"BGR to BGRA, black", BGRA, UB, BGR, UB, 24, 32, {0, 0, 0}, {0, 0, 0, 0}},
        {"BGR to RGBA 8888", RGBA, 0x8035, BGR, UB, 24, 32, {1, 2, 3}, {0xFF, 1, 2, 3}},
        {"BGR to RGBA", RGBA, UB, BGR, UB, 24, 32, {1, 2, 3}, {3, 2, 1, 0xFF}},
        {"BGR to BGRA 8888", BGRA, 0x8035, BGR, UB, 24, 32, {1, 2, 3}, {0xFF, 3, 2, 1}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target starts as 0xEE bytes, so a byte the conversion failed to write shows up in
        // the comparison.
        std::vector<uint8_t> s = c.source, d(c.out / 8, 0xEE);
        ASSERT_TRUE(reconciler_helpers_swizzle_pixels(c.format, c.type, c.nativeFormat, c.nativeType, 1, 1, c.in, c.out,
                                                      s.data(), d.data()));
        // When both sides have the same pixel size the result is found in the source buffer,
        // converted in place; otherwise it is in the target. In the 565 exchange, F8 1F reads as
        // 0x1FF8 with fields 3, 63 and 24; swapping the outer two gives 0xC7E3, stored as E3 C7.
        EXPECT_EQ(c.in == c.out ? s : d, c.want);
    }
}

// A row of distinct pixels, odd in length, converts as its pixels do one by one (the long
// forms work on several pixels a step) and writes nothing past its end.
TEST(Pixels, ARowConvertsAsItsPixelsOneByOne) {
    const struct {
        uint32_t format, type, nativeFormat, nativeType, in, out;
    } cases[] = {{BGR, UB, RGBA, UB, 32, 24},        {RGB, UB, RGBA, UB, 32, 24},      {RGBA, 0x8035, RGBA, UB, 32, 32},
                 {BGRA, UB, RGBA, UB, 32, 32},       {RGBA, 0x8368, RGBA, UB, 32, 32}, {RGB, 0x8363, RGBA, UB, 32, 16},
                 {BGR, 0x8363, RGBA, UB, 32, 16},    {RGBA, 0x8033, RGBA, UB, 32, 16}, {RGBA, 0x8366, RGBA, UB, 32, 16},
                 {BGR, 0x8363, RGB, 0x8363, 16, 16}, {RGB, UB, BGR, UB, 24, 24},       {RGBA, UB, BGR, UB, 24, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.type) + " " + std::to_string(c.in));
        // The lengths 5, 6 and 7 leave different remainders for a loop that takes several pixels a
        // step, 1 is shorter than such a step, and 37 gives a long run followed by a tail.
        for (uint32_t n : {1u, 5u, 6u, 7u, 37u}) {
            const uint32_t bi = c.in / 8, bo = c.out / 8;
            std::vector<uint8_t> row(n * bi);
            // 37 is odd, so the pattern repeats only after 256 bytes. The longest row is 37 pixels
            // of 4 bytes, or 148, so no two bytes of a row are equal and a misplaced one cannot
            // pass unnoticed.
            for (size_t k = 0; k < row.size(); ++k) row[k] = uint8_t(k * 37 + 11);
            std::vector<uint8_t> want(n * bo);
            for (uint32_t p = 0; p < n; ++p) {
                std::vector<uint8_t> one(row.begin() + p * bi, row.begin() + (p + 1) * bi), out(bo);
                ASSERT_TRUE(reconciler_helpers_swizzle_pixels(c.format, c.type, c.nativeFormat, c.nativeType, 1, 1,
                                                              c.in, c.out, one.data(), out.data()));
                // The single-pixel result is read from the buffer that holds it: the source for
                // equal sizes, the target otherwise. These pixels joined together are what the
                // whole row must give.
                std::copy_n(c.in == c.out ? one.begin() : out.begin(), bo, want.begin() + p * bo);
            }
            // The eight bytes after the row are a guard: they must still be 0xEE once a conversion
            // into the target is done.
            std::vector<uint8_t> s = row, d(n * bo + 8, 0xEE);
            ASSERT_TRUE(reconciler_helpers_swizzle_pixels(c.format, c.type, c.nativeFormat, c.nativeType, 1, n, c.in,
                                                          c.out, s.data(), d.data()));
            if (c.in == c.out) {
                EXPECT_EQ(s, want) << n;
                continue;
            }
            EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + n * bo), want) << n;
            EXPECT_EQ(std::vector<uint8_t>(d.begin() + n * bo, d.end()), std::vector<uint8_t>(8, 0xEE)) << "past the row";
        }
    }
}

// Two calls name unsupported pairs and two give buffers that are too small. Four pixels from 32 to
// 24 bits need 16 bytes in and 12 out, so a target of 11 is refused and one of 12 is accepted.
// None of the refusals may write to the target.
TEST(Pixels, UnsupportedPairsAndShortBuffersAreRefused) {
    hostwire_log_level = 2;
    std::vector<uint8_t> s(16, 7), d(16, 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_helpers_swizzle_pixels(RGB, 0x1406, RGBA, UB, 1, 1, 32, 24, s.data(), d.data()));
    EXPECT_FALSE(reconciler_helpers_swizzle_pixels(RGBA, UB, RGBA, UB, 1, 1, 32, 8, s.data(), d.data()));
    EXPECT_FALSE(recon::swizzlePixelsChecked(BGR, UB, RGBA, UB, 2, 2, 32, 24, s.data(), 16, d.data(), 11));
    // 0x10000 times 0x10000 is 2 to the 32nd, which is 0 in 32-bit arithmetic. A size worked out
    // that way would seem to fit in 16 bytes, so the check has to reckon wider.
    EXPECT_FALSE(recon::swizzlePixelsChecked(BGR, UB, RGBA, UB, 0x10000, 0x10000, 32, 24, s.data(), 16, d.data(), 16));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] No support for swizzling pixels to format: 1907 type: 1406 native format: "
                       "1908 native type: 1401 bpp in: 32 bpp out: 24\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("refused: the buffers hold 16 and 11 bytes, it needs 16 and 12"), std::string::npos) << out;
    EXPECT_EQ(d, std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(recon::swizzlePixelsChecked(BGR, UB, RGBA, UB, 2, 2, 32, 24, s.data(), 16, d.data(), 12));
}

// Codes are four characters with the first in the lowest byte: 0x34325258 holds 58 52 32 34, which
// reads XR24. The same code can give a different remove_alpha for each graphics language, so both
// are asked for.
TEST(Pixels, FourCCCodesAndSwizzles) {
    struct Case {
        uint32_t code;
        uint8_t bpp;
        uint32_t format, type;
        uint8_t removeGl, removeHost;
    } cases[] = {
        {0x20203852, 8, 0x1903, UB, 0, 0},                       // "R8  "
        {0x36314752, 16, RGB, 0x8363, 0, 0},                     // "RG16"
        {0x32314142, 16, BGRA, 0x8033, 1, 0},                    // "BA12"
        {0x35314241, 16, RGBA, 0x8366, 1, 0},                    // "AB15"
        {0x34325258, 32, BGRA, UB, 0, 0},                        // "XR24"
        {0x34325852, 32, RGBA, 0x8035, 1, 1},                    // "RX24"
        {0x30335241, 32, BGRA, 0x8368, 0, 0},                    // "AR30"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        winsys_buffer_object_descriptor d{};
        ASSERT_TRUE(reconciler_helper_breakdown_fourcc_color(int32_t(c.code), d, GRAPHICS_LANGUAGE_GL));
        EXPECT_EQ(d.bpp, c.bpp);
        EXPECT_EQ(d.format, c.format);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.remove_alpha, c.removeGl);
        ASSERT_TRUE(reconciler_helper_breakdown_fourcc_color(int32_t(c.code), d, GRAPHICS_LANGUAGE_HOST_RENDERER));
        EXPECT_EQ(d.remove_alpha, c.removeHost);
    }
    hostwire_log_level = 2;
    winsys_buffer_object_descriptor d{};
    // A value no supported code yields, used to see that an unknown code leaves the descriptor as
    // it was.
    d.bpp = 99;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_helper_breakdown_fourcc_color(0x12345678, d, GRAPHICS_LANGUAGE_GL));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR [RECONCILER] Unknown/Unsupported DRM FourCC Color Code: 0x12345678\n");
    EXPECT_EQ(d.bpp, 99);

    int32_t sw[4] = {0, 0, 0, 0};
    d.bpp = 32;
    d.format = RGBA;
    d.type = 0x8035;
    ASSERT_TRUE(reconciler_helpers_get_color_swizzle(d, sw));
    EXPECT_EQ(sw[0], 0x1906);
    EXPECT_EQ(sw[3], 0x1903);
    d.format = BGRA;
    d.type = UB;
    ASSERT_TRUE(reconciler_helpers_get_color_swizzle(d, sw));
    EXPECT_EQ(sw[0], 0x1905);
    EXPECT_EQ(sw[2], 0x1903);
    d.format = RGBA;
    // The calls above have already written the array, so it gets a fresh mark. Both refusals that
    // follow, one for the format and type pair at 32 bits and one at 16 bits, must leave the 7 in
    // place.
    sw[0] = 7;
    EXPECT_FALSE(reconciler_helpers_get_color_swizzle(d, sw));
    d.bpp = 16;
    d.format = BGRA;
    EXPECT_FALSE(reconciler_helpers_get_color_swizzle(d, sw));
    EXPECT_EQ(sw[0], 7);
}

} // namespace
