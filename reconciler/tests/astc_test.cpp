// The ASTC entry points of the built module, loaded as hostwire loads it: the format queries
// over the 28 formats and their neighbours, and whole-image decodes with their edges, refusals,
// in-place decodes and concurrent decodes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shimharness/harness.h"

namespace {

using shimharness::Library;
using Block = std::array<uint8_t, 16>;

// A grey ramp 0, 84, 171, 255 along each row; a grey void extent; a reserved mode.
const Block kRamp = {0x42, 0x00, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x27, 0x27, 0x27, 0x27};
const Block kGrey = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0xFF, 0xFF};
// Decoding it is not a refusal: the call still returns true and the block's texels come out opaque
// magenta.
const Block kReserved = {};

using IsAstc = bool (*)(int32_t);
using BlockDim = void (*)(int32_t, uint8_t*, uint8_t*);
using Convert = void (*)(int32_t*);
using Decode = bool (*)(int32_t, int32_t, int32_t, const void*, uint64_t, uint64_t, void*, uint64_t, uint64_t);

// Loads the module for each test and looks up its entry points and its log level by exported name.
// The pointers lead into the library that lib_ owns, so they are good only while lib_ lives. Tests
// change the level through the pointer, and SetUp puts it back to 2, at which error lines are
// printed.
class AstcModule : public testing::Test {
  protected:
    void SetUp() override {
        lib_.reset(new Library(RECON_MODULE));
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        isAstc = lib_->function<IsAstc>("is_astc_format");
        blockDim = lib_->function<BlockDim>("get_astc_blockdim");
        convert = lib_->function<Convert>("reconciler_helper_convert_format");
        decode = lib_->function<Decode>("reconciler_helpers_decodeASTCtoRGBA8888");
        level = static_cast<uint32_t*>(lib_->symbol("hostwire_log_level"));
        // A failed ASSERT here ends SetUp and the test body is skipped, so tests may call the
        // pointers without checking them.
        ASSERT_TRUE(isAstc && blockDim && convert && decode && level);
        *level = 2;
    }
    // Joins blocks in the order given, which the decode takes as block rows from the top, each
    // from left to right.
    std::vector<uint8_t> blocks(std::initializer_list<Block> list) {
        std::vector<uint8_t> v;
        for (auto& b : list)
            v.insert(v.end(), b.begin(), b.end());
        return v;
    }
    std::unique_ptr<Library> lib_;
    IsAstc isAstc = nullptr;
    BlockDim blockDim = nullptr;
    Convert convert = nullptr;
    Decode decode = nullptr;
    uint32_t* level = nullptr;
};

TEST_F(AstcModule, FormatQueriesOverTheFormatsAndTheirNeighbours) {
    // One entry serves two neighbouring formats, UNORM then sRGB: 157 and 158 give index 0 (4x4),
    // 183 and 184 give (183 - 157) / 2 = 13 (12x12).
    const int dims[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                             {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    for (int f = 157; f <= 184; ++f) {
        EXPECT_TRUE(isAstc(f));
        uint8_t w = 0, h = 0;
        testing::internal::CaptureStdout();
        blockDim(f, &w, &h);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(w, dims[(f - 157) / 2][0]);
        EXPECT_EQ(h, dims[(f - 157) / 2][1]);
        int32_t c = f;
        convert(&c);
        EXPECT_EQ(c, (f % 2) ? 37 : 43) << f;  // sRGB formats keep their transfer function
    }
    // Both values just outside the range, the format that convert itself produces, zero and a
    // negative one.
    for (int f : {156, 185, 37, 0, -1}) {
        EXPECT_FALSE(isAstc(f));
        // Neither 9 nor any other value is expected from the query here: the 9s must survive,
        // showing that an unknown format leaves the outputs alone.
        uint8_t w = 9, h = 9;
        testing::internal::CaptureStdout();
        blockDim(f, &w, &h);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "ERROR [RECONCILER] Unkown ASTC format:" + std::to_string(f) + "\n");
        EXPECT_EQ(w, 9);
        EXPECT_EQ(h, 9);
        // A format that is not ASTC passes through convert unchanged.
        int32_t c = f;
        convert(&c);
        EXPECT_EQ(c, f);
    }
    *level = 1;
    // One level lower the same unknown format is reported silently, so 2 is the lowest level that
    // shows errors.
    uint8_t w = 9, h = 9;
    testing::internal::CaptureStdout();
    blockDim(37, &w, &h);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(AstcModule, EdgeBlocksWriteNothingPastTheImage) {
    // 17x9 texels in 4x4 blocks round up to 5 columns and 3 rows, hence 15 blocks.
    std::vector<uint8_t> src;
    for (int i = 0; i < 15; ++i)
        src.insert(src.end(), kRamp.begin(), kRamp.end());
    const size_t size = 17 * 9 * 4;
    // The 256 bytes after the image are a guard. The decode is told only `size`, 612 bytes, so any
    // change past that is an overrun.
    std::vector<uint8_t> dst(size + 256, 0xEE);
    ASSERT_TRUE(decode(157, 17, 9, src.data(), src.size(), 0, dst.data(), size, 0));
    for (size_t i = size; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xEE) << i;
    const uint8_t ramp[4] = {0, 84, 171, 255};
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x) {
            // The rows are tight because the pitch passed was 0. Column 16 is the first column of
            // the fifth block, so it shows ramp[0] again.
            const uint8_t* t = &dst[4 * size_t(y * 17 + x)];
            EXPECT_EQ(t[0], ramp[x % 4]);
            EXPECT_EQ(t[1], t[0]);
            EXPECT_EQ(t[3], 255);
        }
    // One texel of a 12x12 block reads one block and writes 4 bytes; the decode's trace line
    // shows from the trace level on.
    for (uint32_t at : {6566u, 6567u}) {
        *level = at;
        // Only 4 of the 8 bytes are declared to the decode; the other four must keep their 0xEE.
        std::vector<uint8_t> one(8, 0xEE);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(decode(183, 1, 1, kGrey.data(), 16, 0, one.data(), 4, 0));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  at == 6567 ? "TRACE [RECONCILER] reconciler_helpers_decodeASTCtoRGBA8888()\n" : "");
        EXPECT_EQ(one, (std::vector<uint8_t>{128, 128, 128, 255, 0xEE, 0xEE, 0xEE, 0xEE}));
    }
}

TEST_F(AstcModule, AReservedBlockIsMagentaInItsOwnTexelsOnly) {
    // Three rows of three blocks with the reserved one at index 4, the centre, so it has a
    // neighbour on every side that a spill would damage.
    const std::vector<uint8_t> src =
        blocks({kGrey, kRamp, kGrey, kRamp, kReserved, kRamp, kGrey, kRamp, kGrey});
    for (int format : {157, 158}) {
        std::vector<uint8_t> dst(12 * 12 * 4);
        ASSERT_TRUE(decode(format, 12, 12, src.data(), src.size(), 0, dst.data(), dst.size(), 0));
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const uint8_t* t = &dst[4 * size_t(y * 12 + x)];
                // Texel (5, 6) lies in block (6 / 4) * 3 + 5 / 4 = 4, the reserved one.
                const int block = (y / 4) * 3 + x / 4;
                // Must be tested before the parity, since 4 is even and would otherwise be
                // expected grey.
                if (block == 4)
                    EXPECT_EQ(std::vector<uint8_t>(t, t + 4), (std::vector<uint8_t>{255, 0, 255, 255}));
                else if (block % 2 == 0)
                    EXPECT_EQ(t[0], 128);
                else
                    EXPECT_EQ(t[0], (std::array<uint8_t, 4>{0, 84, 171, 255}[size_t(x % 4)]));
                EXPECT_EQ(t[0], t[2]) << "grey and magenta keep red = blue";
            }
    }
}

TEST_F(AstcModule, DecodesInPlaceAlsoIntoWiderRows) {
    const std::vector<uint8_t> src = blocks({kRamp, kGrey, kGrey, kRamp});
    // The reference comes from separate buffers, and the in-place results are compared with it.
    std::vector<uint8_t> expect(8 * 8 * 4);
    ASSERT_TRUE(decode(157, 8, 8, src.data(), src.size(), 0, expect.data(), expect.size(), 0));
    std::vector<uint8_t> buf(8 * 8 * 4, 0);
    // The 64 bytes of blocks lie where the first two texel rows go, while the last two blocks are
    // needed for rows 4 to 7. Writing rows before reading those blocks would destroy them.
    memcpy(buf.data(), src.data(), src.size());
    ASSERT_TRUE(decode(157, 8, 8, buf.data(), src.size(), 0, buf.data(), buf.size(), 0));
    EXPECT_EQ(buf, expect);
    // A destination whose rows are 40 bytes apart (a padded linear image).
    std::vector<uint8_t> wide(8 * 40, 0xEE);
    // With a pitch of 40, row 0 and part of row 1 now cover the blocks.
    memcpy(wide.data(), src.data(), src.size());
    ASSERT_TRUE(decode(157, 8, 8, wide.data(), src.size(), 0, wide.data(), wide.size(), 40));
    // Compares the 32 texel bytes of each row and leaves out the 8 bytes of padding, which in row
    // 0 held source data.
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(0, memcmp(&wide[size_t(y) * 40], &expect[size_t(y) * 32], 32)) << y;
}

TEST_F(AstcModule, LongThinImagesDecodeWhole) {
    // One whole grey block gives the texel that every texel of the long images must equal.
    std::vector<uint8_t> one(4 * 4 * 4);
    const std::vector<uint8_t> grey = blocks({kGrey});
    ASSERT_TRUE(decode(157, 4, 4, grey.data(), grey.size(), 0, one.data(), one.size(), 0));
    // Small images whose one axis passes 65536 texels; the last block column or row is partial.
    const std::pair<int, int> sizes[] = {{70001, 4}, {4, 70001}, {131073, 1}};
    for (const auto& wh : sizes) {
        const int w = wh.first, h = wh.second;
        // Rounds each axis up to whole blocks: 70001 texels need 17501 columns, the last one texel
        // wide.
        const size_t count = size_t((w + 3) / 4) * size_t((h + 3) / 4);
        std::vector<uint8_t> src;
        src.reserve(count * 16);
        for (size_t i = 0; i < count; ++i)
            src.insert(src.end(), kGrey.begin(), kGrey.end());
        // Four guard bytes follow the image; the size passed to the decode leaves them out.
        std::vector<uint8_t> dst(size_t(w) * size_t(h) * 4 + 4, 0xEE);
        testing::internal::CaptureStdout();
        // The result is kept so that the capture ends before an ASSERT can leave the test, and the
        // captured text can go into its message.
        const bool ok = decode(157, w, h, src.data(), src.size(), 0, dst.data(), dst.size() - 4, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << w << "x" << h << ": " << out;
        EXPECT_EQ(out, "");
        // Mismatches are counted and checked once, so a broken decode gives one failure and not
        // hundreds of thousands.
        size_t wrong = 0;
        for (size_t t = 0; t < size_t(w) * size_t(h); ++t)
            wrong += memcmp(&dst[t * 4], one.data(), 4) != 0;
        EXPECT_EQ(wrong, 0u) << w << "x" << h;
        EXPECT_EQ(std::vector<uint8_t>(dst.end() - 4, dst.end()), std::vector<uint8_t>(4, 0xEE));
    }
}

TEST_F(AstcModule, RefusalsLeaveTheDestinationUntouched) {
    const std::vector<uint8_t> src = blocks({kRamp, kRamp});
    // The arguments of one refused call; `why` is a piece of text its error line must contain.
    struct bad {
        int format, width, height;
        uint64_t srcSize, dstSize, dstPitch;
        const char* why;
    };
    // An 8x4 image needs two blocks, 32 bytes, so 31 is one short; a 4x4 image needs 64 bytes of
    // texels, so 63 is too. The pitch of 8 is below the 16 bytes of a row, so 64 bytes are refused
    // there. The last row's buffers are far too small as well, yet the message must speak of the
    // extent.
    const bad cases[] = {{37, 4, 4, 32, 64, 0, "Unkown ASTC format:37"},
                         {157, 0, 4, 32, 64, 0, "refused"},
                         {157, 4, -3, 32, 64, 0, "refused"},
                         {157, 8, 4, 31, 128, 0, "the source holds 31 bytes"},
                         {157, 4, 4, 16, 63, 0, "the destination holds 63 bytes"},
                         {157, 4, 4, 16, 64, 8, "the destination holds 64 bytes"},
                         {157, 16384, 16385, 32, 64, 0, "above"}};
    for (const bad& b : cases) {
        // As large as the largest dstSize in the table, so all the memory described to the decode
        // is checked afterwards.
        std::vector<uint8_t> dst(128, 0xEE);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(decode(b.format, b.width, b.height, src.data(), b.srcSize, 0, dst.data(), b.dstSize, b.dstPitch));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("ERROR [RECONCILER] "), std::string::npos) << b.why;
        EXPECT_NE(out.find(b.why), std::string::npos) << out;
        EXPECT_EQ(dst, std::vector<uint8_t>(128, 0xEE));
    }
}

TEST_F(AstcModule, SrgbAndUnormDecodesAtOnceGiveTheSerialResults) {
    std::vector<uint8_t> src;
    for (int i = 0; i < 64 * 64; ++i) {
        // Every third block is grey. A row has 64 blocks, which 3 does not divide, so the pattern
        // shifts by one from row to row and a block put in the wrong row shows.
        Block b = (i % 3) ? kRamp : kGrey;
        src.insert(src.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> unorm(256 * 256 * 4), srgb(unorm.size());
    // Both references are made before any thread starts.
    ASSERT_TRUE(decode(157, 256, 256, src.data(), src.size(), 0, unorm.data(), unorm.size(), 0));
    ASSERT_TRUE(decode(158, 256, 256, src.data(), src.size(), 0, srgb.data(), srgb.size(), 0));
    // No transfer function: the stored sRGB bytes are the block's own.
    EXPECT_EQ(unorm, srgb);
    std::vector<std::thread> threads;
    // One slot per thread, so no two threads write the same int; src and unorm are shared but only
    // read.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<uint8_t> out(unorm.size());
            for (int i = 0; i < 20; ++i) {
                // Threads 0 and 2 decode UNORM, 1 and 3 sRGB, so both kinds overlap. One reference
                // serves both, as they were found equal above.
                const int format = (t % 2) ? 158 : 157;
                if (!decode(format, 256, 256, src.data(), src.size(), 0, out.data(), out.size(), 0) || out != unorm)
                    ++bad[size_t(t)];
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}

} // namespace
