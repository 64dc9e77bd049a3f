// The codec's block compressor end to end: synthetic images compressed block by block, decoded by
// the built module's exported whole-image decode as hostwire loads it, and measured by the codec's
// metrics against the source; every block round-trips through its bits, and the bytes are golden.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "astc_compress_support.h"
#include "shimharness/harness.h"

namespace {

using namespace astc_test;
using Decode = bool (*)(int32_t, int32_t, int32_t, const void*, uint64_t, uint64_t, void*, uint64_t, uint64_t);

double psnr_of(const astc::astc_codec_image& a, const astc::astc_codec_image& b) {
    testing::internal::CaptureStdout();
    astc::compute_error_metrics(0, 4, a, b, 0, 0, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    double v = -1;
    std::sscanf(out.c_str(), "PSNR (LDR-RGBA): %lf dB", &v);
    return v;
}

uint64_t fnv(const std::vector<uint8_t>& b, uint64_t h) {
    for (uint8_t c : b)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

TEST(AstcCompressModule, SyntheticImagesRoundTripThroughTheModuleDecode) {
    shimharness::Library lib(RECON_MODULE);
    ASSERT_TRUE(lib.loaded()) << lib.error();
    auto decode = lib.function<Decode>("reconciler_helpers_decodeASTCtoRGBA8888");
    ASSERT_TRUE(decode);
    const int W = 48, H = 48;
    const int sizes[4] = {4, 6, 8, 12};
    const int formats[4] = {157, 165, 171, 183};  // the UNORM formats of those block sizes
    // Floors a few dB below the values first measured (in the comments), quick preset.
    const std::map<std::string, std::array<double, 4>> floors = {
        {"gradient", {45, 41, 38, 37}},                    // 48.3 44.6 41.5 40.3
        {"constant", {999, 999, 999, 999}},                // void extents
        {"two colours aligned", {999, 999, 999, 999}},     // void extents
        {"two colours off boundary", {995, 995, 60, 30}},  // 999 999 63.5 32.9
        {"alpha ramp", {49, 68, 58, 54}},                  // 52.2 71.4 61.8 57.3
        {"grey", {995, 63, 995, 52}},                      // 999 66.7 999 55.9
        {"normal map", {53, 46, 41, 34}},                  // 56.1 49.4 44.5 37.6
        {"noise", {13, 10, 9, 8}},                         // 16.1 13.2 12.0 11.3
    };
    uint64_t golden = 14695981039346656037ull;
    for (const synthetic& s : synthetic_images()) {
        auto src = make_image(W, H, s.texel);
        for (int k = 0; k < 4; ++k) {
            const int b = sizes[k];
            std::vector<astc::symbolic_compressed_block> sym;
            const std::vector<uint8_t> bytes = compress_image(*src, b, b, preset(false), &sym);
            golden = fnv(bytes, golden);
            for (size_t i = 0; i < sym.size(); ++i) {
                astc::physical_compressed_block pb;
                std::memcpy(pb.data, bytes.data() + 16 * i, 16);
                astc::symbolic_compressed_block back;
                astc::physical_to_symbolic(b, b, 1, pb, &back);
                ASSERT_EQ(back.is_error_block, 0) << s.name << " " << b << " block " << i;
                const astc::physical_compressed_block again = astc::symbolic_to_physical(b, b, 1, back);
                ASSERT_EQ(std::memcmp(again.data, pb.data, 16), 0) << s.name << " " << b << " block " << i;
            }
            auto out = make_image(W, H, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 0; });
            ASSERT_TRUE(decode(formats[k], W, H, bytes.data(), bytes.size(), 0, out->data8.data(),
                               out->data8.size(), 0));
            const double psnr = psnr_of(*src, *out);
            EXPECT_GE(psnr, floors.at(s.name)[size_t(k)]) << s.name << " " << b << "x" << b;
        }
    }
    // The same bytes under gcc and clang: the float rules leave no room for the compiler.
    EXPECT_EQ(golden, 0x2ffb4c4beb2c5d30ull);
}

} // namespace
