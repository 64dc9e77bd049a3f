// With astcSaveImage set, every decode through the built module is also saved as a numbered DDS
// file in the working directory; python3-pil reads the files back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shimharness/harness.h"

namespace {

using Block = std::array<uint8_t, 16>;
using Decode = bool (*)(int32_t, int32_t, int32_t, const void*, uint64_t, uint64_t, void*, uint64_t, uint64_t);

// This block sends a different grey to each column, so a file made of it and kGrey has equal red,
// green and blue and full alpha, which the test expects to be saved as "L".
const Block kRamp = {0x42, 0x00, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x27, 0x27, 0x27, 0x27};
const Block kGrey = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0xFF, 0xFF};
// Unlike kGrey this one is not opaque, so an image holding it needs an alpha channel in its file:
// "LA" beside other greys, "RGBA" beside a coloured block.
const Block kGreyHalfAlpha = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x80};
// It decodes to magenta, the only colour among these blocks, and so forces a colour file instead
// of a grey one.
const Block kReserved = {};

// Returns what the command wrote to standard output. A failed popen gives an empty string and the
// exit status is dropped, so a caller learns of a failure only from the text.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    // fread returns 0 at end of file, which ends the loop; a short read still appends just the n
    // bytes it got.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string hex(const std::vector<uint8_t>& v) {
    std::string s;
    // Two hex digits and the terminating NUL.
    char b[3];
    for (uint8_t c : v) {
        snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

TEST(AstcDump, NumberedFilesReadBackByPil) {
    char pattern[] = "/tmp/recon_astc_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // mkdtemp has replaced the X's in place by now, so the name may be copied only after that
    // call.
    const std::string dir = pattern;
    // The numbered files go to the working directory, and the reader started later inherits it,
    // which is why its relative names resolve.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::ofstream(dir + "/settings.ini") << "hostwireLogLevel 2\nastcSaveImage 1\n";
    // The stream above was a temporary, closed at the end of its statement, so the settings are on
    // disk. The variable is set before the module is loaded and entered, so both steps can see it.
    setenv("RECONCILER_SETTINGS_PATH", (dir + "/settings.ini").c_str(), 1);
    shimharness::Library lib(RECON_MODULE);
    ASSERT_TRUE(lib.loaded()) << lib.error();
    testing::internal::CaptureStdout();
    ASSERT_NE(lib.enter(), nullptr);
    testing::internal::GetCapturedStdout();
    auto decode = lib.function<Decode>("reconciler_helpers_decodeASTCtoRGBA8888");
    ASSERT_NE(decode, nullptr);

    struct image {
        int width, height;
        std::vector<Block> blocks;
        const char* mode;  // what the file holds: grey or colour, with or without alpha
    };
    // The order fixes the file numbers: these four decodes write 001.dds to 004.dds. The 5x3 image
    // needs two blocks, as 5 texels round up to two block columns and 3 to one row.
    const image images[] = {{8, 8, {kRamp, kGrey, kGrey, kRamp}, "L"},
                            {8, 4, {kRamp, kReserved}, "RGB"},
                            {8, 4, {kGreyHalfAlpha, kReserved}, "RGBA"},
                            {5, 3, {kGreyHalfAlpha, kGrey}, "LA"}};
    std::vector<std::vector<uint8_t>> decoded;
    for (const image& im : images) {
        std::vector<uint8_t> src;
        for (auto& b : im.blocks)
            src.insert(src.end(), b.begin(), b.end());
        std::vector<uint8_t> dst(size_t(im.width * im.height * 4));
        ASSERT_TRUE(decode(157, im.width, im.height, src.data(), src.size(), 0, dst.data(), dst.size(), 0));
        decoded.push_back(dst);
    }
    // The reader prints each file's mode, size and RGBA texels.
    const std::string script =
        "import sys\nfrom PIL import Image\n"
        "for n in sys.argv[1:]:\n"
        "    im = Image.open(n)\n"
        "    print(im.mode, im.size[0], im.size[1], im.convert('RGBA').tobytes().hex())\n";
    std::ofstream(dir + "/read.py") << script;
    // Merging stderr into the result makes a Python error appear in the comparison below.
    const std::string out = run("/usr/bin/python3 " + dir + "/read.py 001.dds 002.dds 003.dds 004.dds 2>&1");
    // The expectation comes from the decoded buffers, so this checks that a file holds what the
    // caller received, not that the decode is right.
    std::string expect;
    for (size_t i = 0; i < 4; ++i)
        expect += std::string(images[i].mode) + " " + std::to_string(images[i].width) + " " +
                  std::to_string(images[i].height) + " " + hex(decoded[i]) + "\n";
    EXPECT_EQ(out, expect);

    // A link in the way is not followed; the dump that cannot be written is let go without a
    // word, and the decode stands.
    std::ofstream(dir + "/victim") << "keep";
    // Four decodes are done, so the next takes number 5 and meets this link. A dump that fails
    // still uses up its number, and the names below depend on that.
    ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/005.dds").c_str()), 0);
    uint8_t px[4] = {};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(decode(157, 1, 1, kGrey.data(), 16, 0, px, 4, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(px[0], 128);
    EXPECT_EQ(px[3], 255);
    // So is one whose name a directory holds.
    ASSERT_EQ(mkdir((dir + "/006.dds").c_str(), 0755), 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(decode(157, 1, 1, kGrey.data(), 16, 0, px, 4, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Had the link been followed, the DDS data would have replaced this word.
    std::ifstream victim(dir + "/victim");
    std::string kept;
    victim >> kept;
    EXPECT_EQ(kept, "keep");

    // The thousandth decode writes 1000.dds.
    for (int i = 7; i <= 1000; ++i)
        ASSERT_TRUE(decode(157, 1, 1, kGrey.data(), 16, 0, px, 4, 0));
    // Decodes 7 to 1000 ran just above, so 1000.dds must exist and 1001.dds must not: one file per
    // decode, with the name growing to four digits.
    struct stat st;
    EXPECT_EQ(stat((dir + "/999.dds").c_str(), &st), 0);
    EXPECT_EQ(stat((dir + "/1000.dds").c_str(), &st), 0);
    EXPECT_EQ(stat((dir + "/1001.dds").c_str(), &st), -1);

    // Decodes on four threads at once take the numbers one by one: 1001 to 1100, each once.
    std::vector<std::thread> threads;
    // Each thread writes its own int, so the counters need no lock; the vector is read only after
    // the joins.
    std::vector<int> refused(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            uint8_t out[4];
            for (int i = 0; i < 25; ++i)
                refused[size_t(t)] += !decode(157, 1, 1, kGrey.data(), 16, 0, out, 4, 0);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(refused, std::vector<int>(4, 0));
    // Four threads of 25 decodes make 100 files. If two decodes shared a number, a name in this
    // range would be missing or 1101.dds would exist.
    for (int n = 1001; n <= 1100; ++n)
        EXPECT_EQ(stat((dir + "/" + std::to_string(n) + ".dds").c_str(), &st), 0) << n;
    EXPECT_EQ(stat((dir + "/1101.dds").c_str(), &st), -1);
    run("rm -rf " + dir);
}

} // namespace
