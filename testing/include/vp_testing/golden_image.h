// Pictures a test shows against a reviewed golden image kept as a binary PPM file: every pixel
// must match, so a flipped row, a wrong stride or a swapped channel fails, and the failure names
// the first pixel that differs. With VP_UPDATE_GOLDEN set the file is written from the picture
// instead (after a reviewed change).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vp_testing {

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // rows from the top, three bytes a pixel

    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), rgb(std::size_t(w) * std::size_t(h) * 3, 0) {}

    // 0xRRGGBB of pixel (x, y).
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    void set(int x, int y, uint32_t rrggbb) {
        uint8_t* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
        p[0] = uint8_t(rrggbb >> 16);
        p[1] = uint8_t(rrggbb >> 8);
        p[2] = uint8_t(rrggbb);
    }

    // A binary PPM of 8-bit channels; false for anything else.
    bool readPpm(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, top = 0;
        if (!(in >> magic >> w >> h >> top) || magic != "P6" || w <= 0 || h <= 0 || top != 255)
            return false;
        in.get(); // the one blank before the pixels
        std::vector<uint8_t> bytes(std::size_t(w) * std::size_t(h) * 3);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
            return false;
        width = w;
        height = h;
        rgb.swap(bytes);
        return true;
    }
    bool writePpm(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
        return bool(out);
    }
};

// The picture against the golden file under `golden`.
inline ::testing::AssertionResult matchesGolden(const RgbImage& got, const std::string& golden) {
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        if (!got.writePpm(golden))
            return ::testing::AssertionFailure() << "could not write " << golden;
        return ::testing::AssertionSuccess() << "rewrote " << golden;
    }
    RgbImage want;
    if (!want.readPpm(golden))
        return ::testing::AssertionFailure() << golden << " is no binary PPM of 8-bit channels";
    const char* hint = " (after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites it)";
    if (want.width != got.width || want.height != got.height)
        return ::testing::AssertionFailure() << "the picture is " << got.width << " x " << got.height << ", "
                                             << golden << " is " << want.width << " x " << want.height << hint;
    int differ = 0, firstX = 0, firstY = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (got.at(x, y) != want.at(x, y) && differ++ == 0) {
                firstX = x;
                firstY = y;
            }
    if (!differ)
        return ::testing::AssertionSuccess();
    char first[96];
    std::snprintf(first, sizeof first, "(%d, %d) is %06x where %06x is wanted", firstX, firstY,
                  unsigned(got.at(firstX, firstY)), unsigned(want.at(firstX, firstY)));
    return ::testing::AssertionFailure() << differ << " pixels differ from " << golden << "; the first, " << first
                                         << hint;
}

} // namespace vp_testing
