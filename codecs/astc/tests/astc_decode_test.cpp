// Endpoint decoding, block decompression, codec images and the whole-image decode, over
// hand-built blocks and the rules' own figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "astc/astc.h"

using namespace astc;

namespace {

// Collects messages sent to a sink so that a test can compare the text. The sink holds a pointer
// to this very object, so use a capture in place: a copy would still append to the text of the one
// it was copied from.
struct capture {
    std::string text;
    sink s{[](void* c, const char* t) { static_cast<capture*>(c)->text += t; }, this};
};

using bytes16 = std::array<uint8_t, 16>;
// Decodes at 4x4 to four equal rows of 0, 84, 171, 255. The values differ along a row, so the
// whole-image tests can also tell from one texel which column of a block it came from.
const bytes16 kRamp = {0x42, 0x00, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x27, 0x27, 0x27, 0x27};
const bytes16 kTwoPartitions = {0x42, 0x28, 0x00, 0x40, 0x46, 0x06, 0x19, 0x19, 0, 0, 0, 0, 0, 0, 0, 0};
const bytes16 kGreyVoid = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0xFF, 0xFF};
const bytes16 kZeros = {};
const bytes16 kFp16Void = {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x3C, 0x00, 0x38, 0x00, 0x00, 0x00, 0x3C};

// Decodes one block of a size into RGBA8 texels.
std::vector<uint8_t> decode_block(const bytes16& b, int w, int h, astc_decode_mode profile = decode_ldr) {
    // Runs the decoder's own path for one block: physical bytes to symbolic form, symbolic form to
    // an image block, then the image block into an image of exactly one block. With no padding,
    // data8 holds just w * h * 4 bytes in row order.
    physical_compressed_block pb;
    memcpy(pb.data, b.data(), 16);
    symbolic_compressed_block s;
    physical_to_symbolic(w, h, 1, pb, &s);
    imageblock blk;
    decompress_symbolic_block(profile, w, h, 1, 0, 0, 0, s, &blk);
    // The deleter frees the image when the function returns; the returned vector is a copy made
    // before that.
    std::unique_ptr<astc_codec_image, void (*)(astc_codec_image*)> img(allocate_image(8, w, h, 1, 0), destroy_image);
    // This store, unlike write_imageblock, never applies the sRGB transfer, so the result does not
    // hang on the global perform_srgb_transform that other tests change.
    write_decoded_imageblock(img.get(), &blk, w, h, 1, 0, 0, 0, kIdentity);
    return img->data8;
}

std::vector<uint8_t> rgba(std::initializer_list<std::array<uint8_t, 4>> texels) {
    std::vector<uint8_t> v;
    for (auto& t : texels)
        v.insert(v.end(), t.begin(), t.end());
    return v;
}

TEST(AstcHandBuilt, GreyRampAndTwoPartitions) {
    // The two inner greys are weights 21 and 43 out of 64 between 0 and 255: 255 * 21 / 64 = 83.7
    // is stored as 84, and 255 * 43 / 64 = 171.3 as 171.
    const std::vector<uint8_t> row = rgba({{0, 0, 0, 255}, {84, 84, 84, 255}, {171, 171, 171, 255}, {255, 255, 255, 255}});
    std::vector<uint8_t> want;
    for (int i = 0; i < 4; ++i)
        want.insert(want.end(), row.begin(), row.end());
    EXPECT_EQ(decode_block(kRamp, 4, 4), want);
    // The sRGB profile interpolates the endpoints' top bytes; no transfer function.
    EXPECT_EQ(decode_block(kRamp, 4, 4, decode_ldr_srgb), want);

    // One digit per texel, row by row, choosing between the two flat greys: the rows read 0110,
    // 1110, 1100 and 1100. Texel t sits at x = t % 4, y = t / 4.
    const char* pattern = "0110111011001100";
    const std::vector<uint8_t> got = decode_block(kTwoPartitions, 4, 4);
    for (int t = 0; t < 16; ++t) {
        const uint8_t g = pattern[t] == '0' ? 50 : 200;
        EXPECT_EQ(got[4 * size_t(t)], g) << t;
        EXPECT_EQ(got[4 * size_t(t) + 1], g);
        EXPECT_EQ(got[4 * size_t(t) + 2], g);
        EXPECT_EQ(got[4 * size_t(t) + 3], 255);
    }
}

TEST(AstcHandBuilt, VoidExtentsAndErrorBlocks) {
    // The fourteen 2D block sizes of ASTC. A constant-colour block carries no weight grid, so the
    // same 16 bytes must give the same texels at each size.
    const int dims[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                             {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    bytes16 reserved_bits = kGreyVoid;
    // Turns 0xFD into 0xF5, clearing a single bit of an otherwise good constant-colour block. That
    // alone must make it an error block.
    reserved_bits[1] = 0xF5;
    for (auto& d : dims) {
        const size_t n = size_t(d[0] * d[1]);
        std::vector<uint8_t> grey, srgb_grey, magenta;
        for (size_t i = 0; i < n; ++i) {
            // The colour 0x8000 is 0.5 of full scale, and 255 * 0.5 + 0.5 stores 128.
            grey.insert(grey.end(), {128, 128, 128, 255});
            // Alpha 0xFFFF counts as 0xFF00 under the sRGB profile.
            srgb_grey.insert(srgb_grey.end(), {128, 128, 128, 254});
            // Error texels are stored as opaque magenta under both LDR profiles.
            magenta.insert(magenta.end(), {255, 0, 255, 255});
        }
        EXPECT_EQ(decode_block(kGreyVoid, d[0], d[1]), grey);
        // Alpha 254 comes from 0xFF00 / 65536 * 255 = 254.004, which rounds to one below opaque.
        EXPECT_EQ(decode_block(kGreyVoid, d[0], d[1], decode_ldr_srgb), srgb_grey);
        EXPECT_EQ(decode_block(reserved_bits, d[0], d[1]), magenta);
        EXPECT_EQ(decode_block(kZeros, d[0], d[1]), magenta);
        EXPECT_EQ(decode_block(kZeros, d[0], d[1], decode_ldr_srgb), magenta);
        // A constant colour in half floats needs the HDR profile; the two LDR profiles treat the
        // block as an error.
        EXPECT_EQ(decode_block(kFp16Void, d[0], d[1]), magenta);
        EXPECT_EQ(decode_block(kFp16Void, d[0], d[1], decode_ldr_srgb), magenta);
    }
    // The FP16 void extent under the HDR profile carries its colour.
    physical_compressed_block pb;
    memcpy(pb.data, kFp16Void.data(), 16);
    symbolic_compressed_block s;
    physical_to_symbolic(4, 4, 1, pb, &s);
    imageblock blk;
    decompress_symbolic_block(decode_hdr, 4, 4, 1, 0, 0, 0, s, &blk);
    // The half-float components arrive as plain values, 1, 0.5 and 0, read straight from orig
    // without going through an 8-bit store.
    EXPECT_EQ(blk.orig[0], 1.0f);
    EXPECT_EQ(blk.orig[1], 0.5f);
    EXPECT_EQ(blk.orig[2], 0.0f);
    EXPECT_EQ(blk.rgb_lns[0], 1);
    EXPECT_EQ(blk.nan_texel[0], 0);
    // An error block under the LDR profile: error texels, zero statistics.
    physical_to_symbolic(4, 4, 1, physical_compressed_block{}, &s);
    // blk still holds the HDR result from above, where nan_texel[0] was 0, so these checks show
    // that the error path sets the texel flags and the statistics itself.
    decompress_symbolic_block(decode_ldr, 4, 4, 1, 0, 0, 0, s, &blk);
    EXPECT_EQ(blk.nan_texel[15], 1);
    EXPECT_EQ(blk.red_max, 0.0f);
    EXPECT_EQ(blk.alpha_min, 0.0f);
    EXPECT_EQ(blk.grayscale, 1);
}

TEST(AstcDecompress, VoidColoursUnderTheProfiles) {
    symbolic_compressed_block s;
    // Zeroes the fields the test does not set, among them the error flag, so that the decoder
    // takes the constant-colour path.
    memset(&s, 0, sizeof s);
    // Mode -2 selects a constant colour held as four 16-bit unorm values: 0xFFFF reads as exactly
    // 1.0 here, where as a half float it would be a NaN.
    s.block_mode = -2;
    s.void_color[0] = 0xFFFF;
    s.void_color[3] = 0xFFFF;
    imageblock b;
    decompress_symbolic_block(decode_ldr, 4, 4, 1, 0, 0, 0, s, &b);
    EXPECT_EQ(b.orig[0], 1.0f);
    EXPECT_EQ(b.orig[1], 0.0f);
    EXPECT_EQ(b.orig[3], 1.0f);
    // Under the sRGB profile only the top byte counts.
    s.void_color[0] = 0x80FF;
    decompress_symbolic_block(decode_ldr_srgb, 4, 4, 1, 0, 0, 0, s, &b);
    // 0x80FF is cut to 0x8000, which is 0.5. The same cut turns alpha 0xFFFF into 0xFF00, so alpha
    // ends slightly below 1.0 where the LDR profile gave exactly 1.0.
    EXPECT_EQ(b.orig[0], 0.5f);
    EXPECT_EQ(b.orig[3], sf16_to_float(unorm16_to_sf16(0xFF00)));
}

// An endpoint mode no block can carry is reported on the decoder's sink, and decoding goes on.
TEST(AstcDecompress, AnUnknownEndpointModeReachesTheSink) {
    physical_compressed_block pb;
    memcpy(pb.data, kRamp.data(), 16);
    symbolic_compressed_block s;
    physical_to_symbolic(4, 4, 1, pb, &s);
    // If the block were already an error, the decoder could answer without looking at the endpoint
    // mode and the loop below would test nothing.
    ASSERT_EQ(s.is_error_block, 0);
    // A block stores an endpoint mode in four bits, so 0 to 15 are the values it can carry. The
    // mode is patched in after parsing because no bytes could produce 16.
    s.endpoint_modes[0] = 16;
    for (astc_decode_mode profile : {decode_ldr_srgb, decode_ldr, decode_hdr}) {
        capture c;
        imageblock b;
        decompress_symbolic_block(profile, 4, 4, 1, 0, 0, 0, s, &b, &c.s);
        // The whole text is compared, so exactly one message per decode is expected, whatever the
        // profile.
        EXPECT_EQ(c.text, "Astc codec internal error\n") << profile;
    }
}

TEST(AstcDecompress, InfillAndInterpolation) {
    decimation_table t;
    // Builds a table with a single texel that blends four grid weights. The shares are in
    // sixteenths and must add up to 16, as the four 4s do.
    memset(&t, 0, sizeof t);
    t.texel_weight_count[0] = 4;
    for (int i = 0; i < 4; ++i) {
        t.texel_weight_index[0][i] = uint8_t(i);
        t.texel_weight_frac[0][i] = 4;
    }
    const int w[4] = {0, 0, 64, 64};
    // (0 * 4 + 0 * 4 + 64 * 4 + 64 * 4 + 8) >> 4 = 520 >> 4 = 32; the 8 rounds to nearest.
    EXPECT_EQ(compute_value_of_texel_int(0, t, w), 32);
    const ushort4 black(0, 0, 0, 0xFFFF), white(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
    // The arguments after the colours are the first plane's weight, the second plane's weight and
    // the component that uses the second plane, with -1 for none. Weights run from 0 to 64
    // inclusive, so both ends are reached exactly.
    EXPECT_EQ(lerp_color_int(decode_ldr, black, white, 0, 0, -1).x, 0);
    EXPECT_EQ(lerp_color_int(decode_ldr, black, white, 64, 0, -1).x, 0xFFFF);
    // (65535 * 32 + 32) >> 6 = 32768.
    EXPECT_EQ(lerp_color_int(decode_ldr, black, white, 32, 0, -1).x, 32768);
    // Here just the top bytes are blended, (255 * 32 + 32) >> 6 = 128 = 0x80, and the result is
    // repeated into both bytes.
    EXPECT_EQ(lerp_color_int(decode_ldr_srgb, black, white, 32, 0, -1).x, 0x8080);
    // Component 3 belongs to the second plane, whose weight is 0, so alpha stays at the first
    // endpoint while red follows the first weight to the second endpoint.
    const ushort4 dual = lerp_color_int(decode_ldr, ushort4(0, 0, 0, 0), white, 64, 0, 3);
    EXPECT_EQ(dual.x, 0xFFFF);
    EXPECT_EQ(dual.w, 0);
    // An 8-bit write of 32768 stores 128.
    EXPECT_EQ(std::floor(255.0f * sf16_to_float(unorm16_to_sf16(32768)) + 0.5f), 128.0f);
}

// What unpack_color_endpoints reports through its output pointers: the HDR flags for colour and
// alpha, the error flag and the two endpoints.
struct endpoints {
    int rgb_hdr, alpha_hdr, nan;
    ushort4 e0, e1;
};

endpoints unpack(astc_decode_mode profile, int mode, std::vector<int> u) {
    endpoints r;
    // Modes read between two and eight symbols. Padding with zeros to eight lets callers list just
    // the ones that matter and keeps the reads inside the vector.
    u.resize(8);
    // At QUANT_256 a symbol is its own value, so the numbers in the tests below can be read as
    // plain bytes.
    unpack_color_endpoints(profile, mode, QUANT_256, u.data(), &r.rgb_hdr, &r.alpha_hdr, &r.nan, &r.e0, &r.e1);
    return r;
}

void expect4(const ushort4& v, int x, int y, int z, int w) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
    EXPECT_EQ(v.w, w);
}

TEST(AstcEndpoints, LdrModesAndWidening) {
    // Bytes are widened to 16 bits by repeating them, which is the same as multiplying by 257: 10
    // becomes 0x0A0A and 255 becomes 0xFFFF.
    endpoints e = unpack(decode_ldr, 8, {10, 200, 10, 200, 10, 200});
    expect4(e.e0, 10 * 257, 10 * 257, 10 * 257, 0xFFFF);
    expect4(e.e1, 200 * 257, 200 * 257, 200 * 257, 0xFFFF);
    e = unpack(decode_ldr, 8, {200, 10, 200, 10, 200, 10});  // swapped, grey kept by contraction
    expect4(e.e0, 10 * 257, 10 * 257, 10 * 257, 0xFFFF);
    expect4(e.e1, 200 * 257, 200 * 257, 200 * 257, 0xFFFF);
    e = unpack(decode_ldr, 12, {200, 10, 200, 10, 200, 10, 7, 9});  // alphas follow the swap
    EXPECT_EQ(e.e0.w, 9 * 257);
    EXPECT_EQ(e.e1.w, 7 * 257);
    // Halving 0x7F gives 0x3F, which as a six-bit signed number is -1. The three offsets add up to
    // -3, below zero, hence the swap; the resulting -1 components are then clamped to 0.
    e = unpack(decode_ldr, 9, {0, 0x7F, 0, 0x7F, 0, 0x7F});  // negative offsets: swap and clamp
    expect4(e.e0, 0, 0, 0, 0xFFFF);
    expect4(e.e1, 0, 0, 0, 0xFFFF);
    // The base is 0xFF >> 2 joined with the top two bits of the second symbol, 0x3F | 0xC0 = 255.
    // The offset is the low six bits, 63, and 255 + 63 is clamped to 255.
    e = unpack(decode_ldr, 1, {0xFF, 0xFF});
    EXPECT_EQ(e.e0.x, 0xFFFF);
    EXPECT_EQ(e.e1.x, 0xFFFF);
    // Mode 0 does not order its endpoints: the brighter 128 stays in e0.
    e = unpack(decode_ldr, 0, {128, 0});
    EXPECT_EQ(e.e0.x, 0x8080);
    EXPECT_EQ(e.e1.x, 0);
    // The symbols come in pairs, both luminances first and then both alphas, so alpha takes 3 and
    // 4.
    e = unpack(decode_ldr, 4, {1, 2, 3, 4});
    expect4(e.e0, 257, 257, 257, 3 * 257);
    expect4(e.e1, 2 * 257, 2 * 257, 2 * 257, 4 * 257);
    // The first three symbols are the second endpoint. The fourth scales it down to the first: 200
    // * 128 / 256 = 100.
    e = unpack(decode_ldr, 6, {100, 200, 50, 128});
    expect4(e.e1, 100 * 257, 200 * 257, 50 * 257, 0xFFFF);
    expect4(e.e0, 50 * 257, 100 * 257, 25 * 257, 0xFFFF);
    e = unpack(decode_ldr, 10, {100, 200, 50, 128, 11, 22});
    EXPECT_EQ(e.e0.w, 11 * 257);
    EXPECT_EQ(e.e1.w, 22 * 257);
    // A base is halved because its low bits shift down to admit the top bit of its offset, so 100
    // becomes 50 and 60 becomes 30. The offsets are halved too, 0x10 to 8, giving 50 + 8 = 58 and
    // 30 - 1 = 29.
    e = unpack(decode_ldr, 5, {100, 0x10, 60, 0x7E});  // offsets +8 and -1
    expect4(e.e0, 50 * 257, 50 * 257, 50 * 257, 30 * 257);
    expect4(e.e1, 58 * 257, 58 * 257, 58 * 257, 29 * 257);
    // The swap depends on the colour offsets alone. They add up to 8 + 8 + 8 = 24, so nothing is
    // swapped although the alpha offset is negative.
    e = unpack(decode_ldr, 13, {100, 0x10, 100, 0x10, 100, 0x10, 60, 0x7E});
    EXPECT_EQ(e.e0.w, 30 * 257);
    EXPECT_EQ(e.e1.w, 29 * 257);
}

TEST(AstcEndpoints, HdrModesUnderTheThreeProfiles) {
    // The modes with HDR colour. LDR reports them through the error flag; sRGB leaves that flag at
    // 0 and instead returns magenta as the endpoint colour, in top bytes.
    for (int mode : {2, 3, 7, 11, 14, 15}) {
        endpoints e = unpack(decode_ldr, mode, {10, 20, 30, 40, 50, 60, 70, 80});
        EXPECT_EQ(e.nan, 1) << mode;
        expect4(e.e0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
        e = unpack(decode_ldr_srgb, mode, {10, 20, 30, 40, 50, 60, 70, 80});
        EXPECT_EQ(e.nan, 0);
        expect4(e.e1, 0xFF00, 0, 0xFF00, 0xFF00);
    }
    // These four carry no alpha of their own, so the dispatcher fills in an opaque LDR alpha next
    // to the HDR colour.
    for (int mode : {2, 3, 7, 11}) {
        const endpoints e = unpack(decode_hdr, mode, {10, 20, 30, 40, 50, 60});
        EXPECT_EQ(e.rgb_hdr, 1);
        EXPECT_EQ(e.alpha_hdr, 0);
        EXPECT_EQ(e.e0.w, 0xFFFF) << mode;
    }
    // The top bits of the last two symbols are both set, which selects the direct form: red is the
    // symbol itself shifted up, 0xFF << 8.
    endpoints e = unpack(decode_hdr, 11, {0xFF, 0xFF, 0, 0, 0x80, 0x80});
    EXPECT_EQ(e.e0.x, 0xFF00);
    EXPECT_EQ(e.e1.x, 0xFF00);
    // The first value is built as 0xE00 | 0x1FC = 0xFFC. Adding the offset 0x7C would pass twelve
    // bits, so the second stops at 0xFFF. Both are then shifted up by 4.
    e = unpack(decode_hdr, 3, {0xFF, 0xFF});
    EXPECT_EQ(e.e0.x, 0xFFC << 4);
    EXPECT_EQ(e.e1.x, 0xFFF << 4);
    // With the symbols in rising order each one is simply shifted up by 8 bits in total.
    e = unpack(decode_hdr, 2, {0x10, 0x20});
    EXPECT_EQ(e.e0.x, 0x10 << 8);
    EXPECT_EQ(e.e1.x, 0x20 << 8);
    // Mode 14 pairs HDR colour with LDR alpha, so 0x40 is widened by repetition to 0x4040 and
    // alpha_hdr stays 0.
    e = unpack(decode_hdr, 14, {0, 0, 0, 0, 0, 0, 0x40, 0x80});
    EXPECT_EQ(e.alpha_hdr, 0);
    EXPECT_EQ(e.e0.w, 0x4040);
    e = unpack(decode_hdr, 15, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF});  // selector 3: direct 7-bit alphas
    EXPECT_EQ(e.alpha_hdr, 1);
    EXPECT_EQ(e.e0.w, (0x7F << 5) << 4);
    capture c;
    int rh, ah, nan;
    ushort4 a, b;
    const int u[8] = {};
    unpack_color_endpoints(decode_ldr, 16, QUANT_256, u, &rh, &ah, &nan, &a, &b, &c.s);
    EXPECT_EQ(c.text, "Astc codec internal error\n");
    EXPECT_EQ(nan, 1);
}

// Each mode's unpacker unquantises its own symbols; the dispatcher under the HDR profile gives
// the same endpoints, with its LDR components widened and a missing alpha made opaque.
TEST(AstcEndpoints, EachModesUnpackerAnswersByItsName) {
    using unpacker = void (*)(const int*, int, ushort4*, ushort4*);
    // Indexed by endpoint mode. The two lambdas are needed because rgb_unpack and rgb_delta_unpack
    // return whether they swapped, so their addresses do not fit a pointer to a function returning
    // void.
    const unpacker unpackers[16] = {
        luminance_unpack, luminance_delta_unpack, hdr_luminance_large_range_unpack,
        hdr_luminance_small_range_unpack, luminance_alpha_unpack, luminance_alpha_delta_unpack, rgb_scale_unpack,
        hdr_rgbo_unpack3, [](const int* v, int l, ushort4* a, ushort4* b) { rgb_unpack(v, l, a, b); },
        [](const int* v, int l, ushort4* a, ushort4* b) { rgb_delta_unpack(v, l, a, b); }, rgb_scale_alpha_unpack,
        hdr_rgb_unpack3, rgba_unpack, rgba_delta_unpack, hdr_rgb_ldr_alpha_unpack3, hdr_rgb_hdr_alpha_unpack3};
    const bool rgbHdr[16] = {0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1};
    const bool noAlpha[16] = {0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
    // The first set stays within 0 to 5 because it is read at QUANT_6. The second mixes high and
    // low bits to reach selector branches, and the third has falling pairs that make the RGB modes
    // swap.
    const int symbolSets[][8] = {{1, 4, 2, 5, 3, 0, 5, 1}, {0xFF, 0x7F, 0x80, 0x01, 0xC3, 0x3C, 0x99, 0x66},
                                 {200, 10, 200, 10, 200, 10, 40, 30}};
    const int levels[] = {QUANT_6, QUANT_256, QUANT_256};
    auto widen = [](uint16_t c) { return uint16_t(c | (c << 8)); };
    for (int set = 0; set < 3; ++set)
        for (int mode = 0; mode < 16; ++mode) {
            ushort4 a, b;
            unpackers[mode](symbolSets[set], levels[set], &a, &b);
            int rh, ah, nan;
            ushort4 da, db;
            unpack_color_endpoints(decode_hdr, mode, levels[set], symbolSets[set], &rh, &ah, &nan, &da, &db);
            // Applies to the raw endpoints what the dispatcher adds, editing a and b in place.
            // Mode 15 keeps its alpha untouched since that is already a 16-bit HDR value.
            for (ushort4* e : {&a, &b}) {
                if (!rgbHdr[mode]) e->x = widen(e->x), e->y = widen(e->y), e->z = widen(e->z);
                if (noAlpha[mode]) e->w = 0xFFFF;
                else if (mode != 15) e->w = widen(e->w);
            }
            expect4(da, a.x, a.y, a.z, a.w);
            expect4(db, b.x, b.y, b.z, b.w);
            EXPECT_EQ(rgbHdr[mode], rh != 0) << mode;
        }
    // The cases of the modes' own rules, before widening.
    ushort4 a, b;
    const int grey[6] = {10, 200, 10, 200, 10, 200}, swapped[6] = {200, 10, 200, 10, 200, 10};
    EXPECT_EQ(0, rgb_unpack(grey, QUANT_256, &a, &b));
    expect4(a, 10, 10, 10, 255);
    expect4(b, 200, 200, 200, 255);
    // The return value 1 says that the endpoints were swapped. Contraction averages red and green
    // with blue, and (10 + 10) / 2 = 10 leaves a grey as it was.
    EXPECT_EQ(1, rgb_unpack(swapped, QUANT_256, &a, &b));
    expect4(a, 10, 10, 10, 255);
    expect4(b, 200, 200, 200, 255);
    const int negative[6] = {0, 0x7F, 0, 0x7F, 0, 0x7F};
    EXPECT_EQ(1, rgb_delta_unpack(negative, QUANT_256, &a, &b));
    expect4(a, 0, 0, 0, 255);
    const int full[2] = {0xFF, 0xFF};
    luminance_delta_unpack(full, QUANT_256, &a, &b);
    expect4(b, 255, 255, 255, 255);
    hdr_luminance_small_range_unpack(full, QUANT_256, &a, &b);
    // The raw unpacker leaves alpha at 0x7800, the logarithmic code for 1.0 (lns_to_sf16 turns it
    // into 0x3C00 in a later test). The dispatcher is what replaces it with 0xFFFF.
    expect4(a, 0xFFC << 4, 0xFFC << 4, 0xFFC << 4, 0x7800);
    expect4(b, 0xFFF << 4, 0xFFF << 4, 0xFFF << 4, 0x7800);
    const int sixLevels[2] = {2, 3}; // QUANT_6 symbols of 51 and 204
    luminance_unpack(sixLevels, QUANT_6, &a, &b);
    expect4(a, 51, 51, 51, 255);
    expect4(b, 204, 204, 204, 255);
    int a0 = 0, a1 = 0;
    hdr_alpha_unpack(full, QUANT_256, &a0, &a1); // selector 3: direct 7-bit alphas
    EXPECT_EQ((0x7F << 5) << 4, a0);
    EXPECT_EQ((0x7F << 5) << 4, a1);
}

TEST(AstcImages, AllocationTakesEverySizeItsExtentsHold) {
    const int kMax = std::numeric_limits<int>::max();
    // One allocation request, with made telling whether it must succeed.
    struct row {
        int bitness, x, y, z, padding;
        bool made;
    };
    // The last four must fail: kMax + 2 and 1 + 2 * 2^30 no longer fit an int, kMax cubed
    // overflows the texel count, and the final row has extents that fit but needs 2^60 texels of 8
    // bytes, 2^63 bytes in all.
    const row rows[] = {{8, 70000, 1, 1, 0, true},         {16, 1, 70000, 1, 0, true},
                        {8, 1, 1, 70000, 0, true},         {16, 4, 4, 1, 65, true},
                        {8, 4, 4, 2, 65, true},            {8, kMax, 1, 1, 1, false},
                        {8, 1, 1, 1, 1 << 30, false},      {8, kMax, kMax, kMax, 0, false},
                        {16, 1 << 20, 1 << 20, 1 << 20, 0, false}};
    for (const row& r : rows) {
        capture c;
        astc_codec_image* img = allocate_image(r.bitness, r.x, r.y, r.z, r.padding, &c.s);
        EXPECT_EQ(img != nullptr, r.made) << r.x << "x" << r.y << "x" << r.z << " padding " << r.padding;
        if (!img) {
            EXPECT_EQ(c.text, "Astc codec internal error\n");
            continue;
        }
        EXPECT_EQ(c.text, "");
        const size_t comps = size_t(img->px()) * size_t(img->py()) * size_t(img->pz()) * 4;
        // Four components per texel, counted with the padding, in the vector that matches the
        // bitness.
        EXPECT_EQ(r.bitness == 8 ? img->data8.size() : img->data16.size(), comps);
        EXPECT_EQ(img->px(), r.x + 2 * r.padding);
        // Padding is added on both sides, but a single slice gets none in depth. The row with z =
        // 2 and padding 65 gives 2 + 130 = 132 slices.
        EXPECT_EQ(img->pz(), r.z == 1 ? 1 : r.z + 2 * r.padding);
        destroy_image(img);
    }
}

TEST(AstcImages, AllocationPaddingChannelsAndConversions) {
    capture c;
    EXPECT_EQ(allocate_image(12, 4, 4, 1, 0, &c.s), nullptr);
    EXPECT_EQ(c.text, "Astc codec internal error\n");
    astc_codec_image* a = allocate_image(8, 4, 4, 1, 2);
    EXPECT_EQ(a->px(), 8);
    EXPECT_EQ(a->py(), 8);
    EXPECT_EQ(a->pz(), 1);
    destroy_image(a);
    a = allocate_image(8, 4, 4, 3, 2);
    EXPECT_EQ(a->pz(), 7);
    destroy_image(a);

    // A 2 x 2 image inside a border of 1, so 4 x 4 texels are stored. index() counts from the
    // corner of the border, hence the + 1 when the inner texels are set to 10, 20, 30 and 40.
    astc_codec_image* p = allocate_image(8, 2, 2, 1, 1);
    initialize_image(p);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            p->data8[p->index(x + 1, y + 1, 0)] = uint8_t(10 * (1 + x + 2 * y));
    fill_image_padding_area(p);
    // A border texel takes the nearest inner texel, so each corner copies the inner corner beside
    // it and (1, 0) copies the 10 below it.
    EXPECT_EQ(p->data8[p->index(0, 0, 0)], 10);
    EXPECT_EQ(p->data8[p->index(3, 0, 0)], 20);
    EXPECT_EQ(p->data8[p->index(0, 3, 0)], 30);
    EXPECT_EQ(p->data8[p->index(3, 3, 0)], 40);
    EXPECT_EQ(p->data8[p->index(1, 0, 0)], 10);
    destroy_image(p);

    astc_codec_image* g = allocate_image(8, 3, 3, 1, 0);
    for (size_t i = 0; i < g->data8.size(); i += 4) {
        g->data8[i] = g->data8[i + 1] = g->data8[i + 2] = 10;
        g->data8[i + 3] = 255;
    }
    // Counts what the texels need: 1 for opaque grey, 2 for grey with alpha, 3 for opaque colour.
    // Byte 7 is the second texel's alpha and byte 5 its green, so a single deviating byte must
    // change the answer.
    EXPECT_EQ(determine_image_channels(g), 1);
    g->data8[7] = 254;
    EXPECT_EQ(determine_image_channels(g), 2);
    g->data8[7] = 255;
    g->data8[5] = 11;
    EXPECT_EQ(determine_image_channels(g), 3);
    destroy_image(g);
    astc_codec_image* h = allocate_image(16, 1, 1, 1, 0);
    initialize_image(h);
    EXPECT_EQ(determine_image_channels(h), 1);
    // 0x3BFF is the half float just below 1.0, which is enough to stop alpha from being opaque.
    h->data16[3] = 0x3BFF;
    EXPECT_EQ(determine_image_channels(h), 2);
    destroy_image(h);

    // Inputs below 4 become subnormals, whose step is 2^-24, so 1 / 65536 is 256 steps, 0x100.
    // From 4 on, the value is a normal number with low bits dropped. 0xFFFF is the exception that
    // maps to exactly 1.0.
    const uint16_t u[][2] = {{0, 0}, {1, 0x100}, {3, 0x300}, {4, 0x400}, {0x8000, 0x3800}, {0x7FFF, 0x37FF},
                             {0xFFFE, 0x3BFF}, {0xFFFF, 0x3C00}};
    for (auto& x : u)
        EXPECT_EQ(unorm16_to_sf16(x[0]), x[1]);
    // Against the definition: p / 65536 cut to binary16 precision.
    for (uint32_t p = 4; p < 0xFFFF; ++p) {
        const double v = p / 65536.0;
        int e;
        std::frexp(v, &e);
        // frexp gives v as a fraction from 0.5 up to 1 times 2^e, and binary16 keeps 11
        // significant bits, so the spacing is 2^(e - 11). For v = 0.5, e is 0 and the spacing is
        // 2^-11. The floor means truncation, not rounding.
        const double ulp = std::ldexp(1.0, e - 11);
        ASSERT_EQ(double(sf16_to_float(unorm16_to_sf16(uint16_t(p)))), std::floor(v / ulp) * ulp) << p;
    }
    // Each doubling adds 2048 on this logarithmic scale: 28673, 30721, 32769. Values too large or
    // too small are held at 65535 and 0.
    EXPECT_EQ(float_to_lns(0.5f), 28673.0f);
    EXPECT_EQ(float_to_lns(1.0f), 30721.0f);
    EXPECT_EQ(float_to_lns(2.0f), 32769.0f);
    EXPECT_EQ(float_to_lns(65536.0f), 65535.0f);
    EXPECT_EQ(float_to_lns(1e-9f), 0.0f);
    // 30721 and 0x7800 = 30720 give the same half float because the lowest three bits are dropped
    // on the way back.
    EXPECT_EQ(lns_to_sf16(uint16_t(float_to_lns(1.0f))), 0x3C00);
    EXPECT_EQ(lns_to_sf16(0x7800), 0x3C00);
    // The top code stops at the largest finite half float, 0x7BFF, and does not become infinity.
    EXPECT_EQ(lns_to_sf16(0xFFFF), 0x7BFF);
    imageblock b;
    // A block with no texels leaves the running ranges at their starting values, minimum above
    // maximum, and counts as grey.
    update_imageblock_flags(&b, 0, 0, 0);
    EXPECT_EQ(b.red_min, 1e38f);
    EXPECT_EQ(b.alpha_max, -1e38f);
    EXPECT_EQ(b.grayscale, 1);
}

TEST(AstcImages, FetchAndWriteAtTheEdges) {
    // Component bytes are 10 * y + x, so a fetched value names its texel: 24 is x = 4, y = 2.
    astc_codec_image* img = allocate_image(8, 5, 5, 1, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c)
                img->data8[img->index(x, y, 0) + size_t(c)] = uint8_t(10 * y + x);
    imageblock b;
    // A 4 x 4 block at (2, 2) covers columns and rows 2 to 5, one past the last texel of a 5 x 5
    // image in both directions.
    fetch_imageblock(img, &b, 4, 4, 1, 2, 2, 0, kIdentity);
    EXPECT_EQ(b.orig[4 * (3 * 4 + 3)], 44.0f / 255.0f);  // (5, 5) repeats (4, 4)
    EXPECT_EQ(b.orig[4 * 2], 24.0f / 255.0f);
    for (int t = 0; t < 16; ++t) {
        b.orig[4 * t] = b.orig[4 * t + 1] = b.orig[4 * t + 2] = b.orig[4 * t + 3] = 1.0f;
        b.nan_texel[t] = 0;
    }
    const std::vector<uint8_t> before = img->data8;
    write_imageblock(img, &b, 4, 4, 1, 2, 2, 0, kIdentity);
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
        changed += before[i] != img->data8[i];
    // The old bytes are at most 44 and the new ones 255, so an overwritten byte cannot be missed
    // by the comparison.
    EXPECT_EQ(changed, 9 * 4);  // the 3 x 3 texels inside the image, nothing else
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(img->data8[img->index(x, y, 0)], x >= 2 && y >= 2 ? 255 : 10 * y + x);

    // Values above 1 are clamped before scaling, so 1.5 stores 255.
    b.orig[0] = 1.5f;
    b.orig[1] = 0.5f;
    b.orig[2] = 0.0f;
    b.orig[3] = 1.0f;
    write_imageblock(img, &b, 1, 1, 1, 0, 0, 0, kIdentity);
    EXPECT_EQ(img->data8[0], 255);
    EXPECT_EQ(img->data8[1], 128);
    EXPECT_EQ(img->data8[2], 0);
    EXPECT_EQ(img->data8[3], 255);
    // The flag wins over orig: the texel is stored as magenta while the colours set above are
    // still in place.
    b.nan_texel[0] = 1;
    write_imageblock(img, &b, 1, 1, 1, 0, 0, 0, kIdentity);
    EXPECT_EQ(img->data8[1], 0);
    EXPECT_EQ(img->data8[2], 255);
    b.nan_texel[0] = 0;
    b.orig[0] = 0.5f;
    b.orig[3] = 0.5f;
    write_imageblock(img, &b, 1, 1, 1, 0, 0, 0, {6, 6, 6, 6});
    EXPECT_EQ(img->data8[0], 255);
    b.orig[0] = 1.0f;
    write_imageblock(img, &b, 1, 1, 1, 0, 0, 0, {6, 6, 6, 6});
    EXPECT_EQ(img->data8[0], 128);
    // HDR values below 0, infinite or NaN store 0 (never an out-of-range cast).
    b.orig[0] = -INFINITY;
    b.orig[1] = NAN;
    b.orig[2] = -1.0f;
    write_imageblock(img, &b, 1, 1, 1, 0, 0, 0, kIdentity);
    EXPECT_EQ(img->data8[0], 0);
    EXPECT_EQ(img->data8[1], 0);
    EXPECT_EQ(img->data8[2], 0);
    // The codec's sRGB flag governs the transfer both ways; alpha never passes through it, and the
    // whole-image decode's store never applies it.
    struct SrgbCase {
        int flag;
        float linear;
        uint8_t written, decodeWritten;
        float fetched; // red fetched back from the written byte
    };
    // The first two cases take the two branches of the sRGB curve. 0.5 encodes to about 0.7354,
    // stored as 188. 0.002 lies on the straight part, 12.92 * 0.002 * 255 = 6.6, stored as 7,
    // while the plain store gives 1.
    for (const SrgbCase& c : {SrgbCase{1, 0.5f, 188, 128, 0.50289f}, SrgbCase{1, 0.002f, 7, 1, 0.0021246f},
                              SrgbCase{0, 0.5f, 128, 128, 128.0f / 255.0f}}) {
        // The flag is global state, which is why it must be put back to 0 after the loop:
        // write_imageblock and fetch_imageblock calls in later tests would otherwise transform
        // their values.
        perform_srgb_transform = c.flag;
        b.orig[0] = b.orig[3] = c.linear;
        write_imageblock(img, &b, 1, 1, 1, 0, 0, 0, kIdentity);
        EXPECT_EQ(img->data8[0], c.written) << c.flag << " " << c.linear;
        EXPECT_EQ(img->data8[3], uint8_t(255.0f * c.linear + 0.5f)) << c.flag << " " << c.linear;
        imageblock back;
        fetch_imageblock(img, &back, 1, 1, 1, 0, 0, 0, kIdentity);
        EXPECT_NEAR(back.orig[0], c.fetched, 1e-5f) << c.flag << " " << c.linear;
        EXPECT_EQ(back.orig[3], float(img->data8[3]) / 255.0f) << c.flag << " " << c.linear;
        // Stores the same block again over the same texel, so the difference from the first byte
        // comes from the store alone.
        write_decoded_imageblock(img, &b, 1, 1, 1, 0, 0, 0, kIdentity);
        EXPECT_EQ(img->data8[0], c.decodeWritten) << c.flag << " " << c.linear;
    }
    perform_srgb_transform = 0;
    destroy_image(img);

    // An image with a border is written at its texels, as it is fetched: a written block comes
    // back whole, at 8 and 16 bits, and the border keeps its zeros.
    for (int bits : {8, 16}) {
        astc_codec_image* pad = allocate_image(bits, 6, 6, 1, 2);
        std::fill(pad->data8.begin(), pad->data8.end(), 0);
        std::fill(pad->data16.begin(), pad->data16.end(), 0);
        imageblock w;
        for (int t = 0; t < 36; ++t) {
            // The components are 1 / 255 to 144 / 255, all different and none zero, so a shifted
            // or lost texel cannot pass.
            for (int c = 0; c < 4; ++c)
                w.orig[4 * t + c] = float(t * 4 + c + 1) / 255.0f;
            w.nan_texel[t] = 0;
        }
        write_imageblock(pad, &w, 6, 6, 1, 0, 0, 0, kIdentity);
        imageblock r;
        fetch_imageblock(pad, &r, 6, 6, 1, 0, 0, 0, kIdentity);
        // At 8 bits, k / 255 is stored as k and comes back exactly. A half float below 1 can lose
        // up to about 0.0005, hence the tolerance.
        for (int i = 0; i < 36 * 4; ++i)
            EXPECT_NEAR(r.orig[i], w.orig[i], bits == 8 ? 0.0f : 1e-3f) << bits << " bits, component " << i;
        for (int y = 0; y < pad->py(); ++y)
            for (int x = 0; x < pad->px(); ++x) {
                // The inner 6 x 6 texels start at 2 and end at 7 in the padded 10 x 10 image; the
                // rest is border.
                if (x >= 2 && y >= 2 && x < 8 && y < 8)
                    continue;
                EXPECT_EQ(bits == 8 ? pad->data8[pad->index(x, y, 0)] : pad->data16[pad->index(x, y, 0)], 0)
                    << x << "," << y;
            }
        destroy_image(pad);
    }
}

std::vector<uint8_t> image_of(std::initializer_list<bytes16> blocks) {
    std::vector<uint8_t> v;
    for (auto& b : blocks)
        v.insert(v.end(), b.begin(), b.end());
    return v;
}

TEST(AstcWholeImage, EdgesReservedBlockAndRefusals) {
    // 17 x 9 in 4x4 blocks: 5 x 3 blocks; column 16 comes from the fifth block's first column.
    std::vector<uint8_t> src;
    for (int i = 0; i < 15; ++i)
        src.insert(src.end(), kRamp.begin(), kRamp.end());
    // The 64 extra bytes are a guard with a known pattern, checked below to show that the copy
    // ends at the image's last texel.
    std::vector<uint8_t> dst(17 * 9 * 4 + 64, 0xEE);
    // The request lists format, width, height, source bytes, their count and the distance between
    // rows of blocks, where 0 means tightly packed.
    astc_codec_image* img = decode_image({157, 17, 9, src.data(), src.size(), 0}, nullptr);
    ASSERT_TRUE(img);
    ASSERT_TRUE(copy_image_rgba8(*img, dst.data(), 17 * 9 * 4, 0, nullptr));
    destroy_image(img);
    for (int y = 0; y < 9; ++y) {
        // Columns 15 and 16 are neighbours from different blocks: the last column of the ramp,
        // 255, then the first column of the next, 0. A block copied past the image edge or
        // misplaced would break this step.
        EXPECT_EQ(dst[4 * size_t(y * 17 + 16)], 0);
        EXPECT_EQ(dst[4 * size_t(y * 17 + 15)], 255);
    }
    for (size_t i = 17 * 9 * 4; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xEE);

    // A reserved block in the middle of a 3 x 3 block image: magenta in its texels only.
    std::vector<uint8_t> mid = image_of({kGreyVoid, kGreyVoid, kGreyVoid, kGreyVoid, kZeros, kGreyVoid, kGreyVoid,
                                         kGreyVoid, kGreyVoid});
    img = decode_image({157, 12, 12, mid.data(), mid.size(), 0}, nullptr);
    ASSERT_TRUE(img);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= 4 && x < 8 && y >= 4 && y < 8;
            const uint8_t* t = img->data8.data() + img->index(x, y, 0);
            EXPECT_EQ(t[0], inside ? 255 : 128);
            EXPECT_EQ(t[1], inside ? 0 : 128);
            EXPECT_EQ(t[3], 255);
        }
    destroy_image(img);

    // Refusals: an ERROR-worthy message, nothing decoded.
    capture c;
    EXPECT_EQ(decode_image({37, 4, 4, kRamp.data(), 16, 0}, &c.s), nullptr);
    EXPECT_EQ(c.text, "Unkown ASTC format:37\n");
    // Among these, 5 x 4 needs two blocks but brings one, and a pitch of 8 is shorter than one
    // block. The huge pitches wrap in 64 bits: one row at ~0 plus 16 bytes gives 15, and two rows
    // at 2^63 give 0, both of which would look as if they fit.
    for (auto bad : {decode_request{157, 0, 4, kRamp.data(), 16, 0}, decode_request{157, 4, -1, kRamp.data(), 16, 0},
                     decode_request{157, 5, 4, kRamp.data(), 16, 0}, decode_request{157, 4, 4, kRamp.data(), 15, 0},
                     decode_request{157, 4, 8, kRamp.data(), 32, 8}, decode_request{157, 16384, 16385, src.data(), 1, 0},
                     decode_request{157, 4, 4, nullptr, 16, 0}, decode_request{157, 4, 8, src.data(), 32, ~0ull},
                     decode_request{157, 4, 12, src.data(), 48, 1ull << 63}}) {
        capture e;
        EXPECT_EQ(decode_image(bad, &e.s), nullptr) << bad.width << "x" << bad.height;
        EXPECT_NE(e.text, "");
    }
    img = decode_image({157, 4, 4, kRamp.data(), 16, 0}, nullptr);
    // One byte less than the 64 that a 4 x 4 image needs. The copy must refuse before writing
    // anything, so the pattern stays whole.
    std::vector<uint8_t> small(63, 0xEE);
    EXPECT_FALSE(copy_image_rgba8(*img, small.data(), small.size(), 0, &c.s));
    EXPECT_EQ(small, std::vector<uint8_t>(63, 0xEE));
    EXPECT_FALSE(copy_image_rgba8(*img, small.data(), small.size(), 8, &c.s));
    EXPECT_FALSE(copy_image_rgba8(*img, small.data(), small.size(), ~0ull, &c.s));
    // Times four rows this pitch is 2^64 + 64, which wraps to 64 in 64-bit arithmetic.
    EXPECT_FALSE(copy_image_rgba8(*img, small.data(), small.size(), (1ull << 62) + 16, &c.s));
    destroy_image(img);
}

// Every decode records its format's sRGB flag for the codec, and it stays until the next decode;
// the texels are the same either way.
TEST(AstcWholeImage, EachDecodeSetsTheCodecsSrgbFlag) {
    std::vector<uint8_t> unorm(64), srgb(64);
    // The flag is expected to go 1, 0, 1, so both changes of direction are seen, not just the
    // first setting.
    struct Case {
        int format;
        int flag;
        std::vector<uint8_t>* out;
    } cases[] = {{158 /* 4x4 sRGB */, 1, &srgb}, {157 /* 4x4 UNORM */, 0, &unorm}, {158, 1, &srgb}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        astc_codec_image* img = decode_image({c.format, 4, 4, kRamp.data(), 16, 0}, nullptr);
        ASSERT_TRUE(img);
        EXPECT_EQ(perform_srgb_transform.load(), c.flag);
        ASSERT_TRUE(copy_image_rgba8(*img, c.out->data(), c.out->size(), 0, nullptr));
        destroy_image(img);
    }
    // The flag affects later calls of write_imageblock and fetch_imageblock, not the decode's own
    // output.
    EXPECT_EQ(srgb, unorm);
    // A refused format is no decode: the flag keeps the last one's.
    capture c;
    EXPECT_EQ(decode_image({37, 4, 4, kRamp.data(), 16, 0}, &c.s), nullptr);
    EXPECT_EQ(perform_srgb_transform.load(), 1);
    // Restores the global for the tests that follow.
    perform_srgb_transform = 0;
}

TEST(AstcWholeImage, SourcePitchAndOneTexelOfABigBlock) {
    // Rows of blocks 48 bytes apart, the gap ignored.
    std::vector<uint8_t> src(96, 0x55);
    memcpy(src.data(), kGreyVoid.data(), 16);
    memcpy(src.data() + 16, kRamp.data(), 16);
    memcpy(src.data() + 48, kRamp.data(), 16);
    memcpy(src.data() + 64, kGreyVoid.data(), 16);
    // Block rows start at 0 and 48 and hold 32 bytes each. The count of 80 is 48 + 32: the last
    // row needs no gap after it.
    astc_codec_image* img = decode_image({157, 8, 8, src.data(), 80, 48}, nullptr);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->data8[img->index(0, 0, 0)], 128);
    // Column 5 is the second column of the right-hand block, so it shows the ramp's 84; the two
    // blocks change sides in the next block row.
    EXPECT_EQ(img->data8[img->index(5, 0, 0)], 84);
    EXPECT_EQ(img->data8[img->index(1, 4, 0)], 84);
    EXPECT_EQ(img->data8[img->index(4, 4, 0)], 128);
    destroy_image(img);
    // One block covers the whole 1 x 1 image. Just its first texel is kept, and the copy must
    // write four bytes and leave the fifth alone.
    img = decode_image({183, 1, 1, kGreyVoid.data(), 16, 0}, nullptr);
    ASSERT_TRUE(img);
    uint8_t out[8];
    memset(out, 0xEE, 8);
    EXPECT_TRUE(copy_image_rgba8(*img, out, 4, 0, nullptr));
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[4], 0xEE);
    destroy_image(img);
}

TEST(AstcFiles, DdsAndKtxBytes) {
    astc_codec_image* img = allocate_image(8, 2, 1, 1, 0);
    const uint8_t texels[] = {1, 2, 3, 255, 4, 5, 6, 255};
    memcpy(img->data8.data(), texels, 8);
    std::vector<uint8_t> dds = dds_file_bytes(*img);
    // Alpha is 255 in both texels, so the file stores three bytes per texel after the 128-byte
    // header.
    ASSERT_EQ(dds.size(), 128u + 6);
    // Reads a little-endian 32-bit word byte by byte, so the result does not depend on the host's
    // byte order or on alignment.
    auto u32 = [&](const std::vector<uint8_t>& v, size_t o) {
        return uint32_t(v[o]) | uint32_t(v[o + 1]) << 8 | uint32_t(v[o + 2]) << 16 | uint32_t(v[o + 3]) << 24;
    };
    EXPECT_EQ(u32(dds, 0), 0x20534444u);
    EXPECT_EQ(u32(dds, 8), 0x100Fu);
    EXPECT_EQ(u32(dds, 12), 1u);
    EXPECT_EQ(u32(dds, 16), 2u);
    EXPECT_EQ(u32(dds, 20), 6u);
    EXPECT_EQ(u32(dds, 80), 0x40u);
    EXPECT_EQ(u32(dds, 88), 24u);
    // The blue mask covers the third byte, matching texels written in red, green, blue order.
    EXPECT_EQ(u32(dds, 100), 0xFF0000u);
    EXPECT_EQ(u32(dds, 108), 0x1000u);
    EXPECT_EQ(std::vector<uint8_t>(dds.begin() + 128, dds.end()), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    std::vector<uint8_t> ktx = ktx_file_bytes(*img);
    ASSERT_EQ(ktx.size(), 68u + 8);  // 6 data bytes padded to 8
    EXPECT_EQ(ktx[0], 0xAB);
    EXPECT_EQ(0, memcmp(ktx.data(), ktx_magic, 12));  // the identifier the loader checks
    EXPECT_EQ(u32(ktx, 12), 0x04030201u);
    EXPECT_EQ(u32(ktx, 16), 0x1401u);
    EXPECT_EQ(u32(ktx, 24), 0x1907u);
    // The size word gives the 6 real bytes, without the padding that rounds the data up to a
    // multiple of 4; the byte at 68 + 6 = 74 is the first of that padding.
    EXPECT_EQ(u32(ktx, 64), 6u);
    EXPECT_EQ(ktx[74], 0);
    destroy_image(img);
    astc_codec_image* h = allocate_image(16, 1, 1, 1, 0);
    initialize_image(h);
    dds = dds_file_bytes(*h);
    // A half-float image needs the extended header: 128 + 20 bytes, then one texel of four 2-byte
    // components.
    ASSERT_EQ(dds.size(), 148u + 8);
    EXPECT_EQ(u32(dds, 84), 0x30315844u);
    EXPECT_EQ(u32(dds, 128), 10u);
    EXPECT_EQ(u32(dds, 132), 3u);
    // Alpha is the last component, at 148 + 6, and holds 0x3C00, which is 1.0, low byte first.
    EXPECT_EQ(dds[154], 0x00);
    EXPECT_EQ(dds[155], 0x3C);
    destroy_image(h);
}

} // namespace
