// Frames, sinks and a bit writer of the tests' own, independent of the codec's.
#pragma once

#include "olzc/olzc.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace olzc_test {

// Supplies the tests with a sink that collects messages, a bit writer, frame descriptions and
// repeatable pixel patterns. info() and frame() are meant to be given the same format and size,
// with format + 1 bytes per pixel.
struct Capture {
    std::string text;
    // The sink keeps this object's address, so a copied Capture would still write into the
    // original.
    olzc_sink sink{write, this};
    static void write(void* ctx, const char* t) { static_cast<Capture*>(ctx)->text += t; }
};

// Least significant bit first from bit 0 of byte 0.
struct Bits {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    // Later calls continue at pos: put(5, 3) then put(1, 1) leaves the byte 0x0D.
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i, ++pos) {
            if (pos / 8 >= bytes.size()) bytes.push_back(0);
            if ((v >> i) & 1) bytes[pos / 8] |= uint8_t(1u << (pos % 8));
        }
    }
    // Pads to whole bytes, then to at least min bytes.
    std::vector<uint8_t> padded(size_t min) const {
        std::vector<uint8_t> b = bytes;
        if (b.size() < min) b.resize(min, 0);
        return b;
    }
};

inline olzc_frame_info info(int format, int w, int h, int layout, bool yuv, bool tiled, bool split, int version) {
    static const int depths[4][4] = {{0}, {5, 6, 5, 0}, {8, 8, 8, 0}, {8, 8, 8, 8}};
    olzc_frame_info fi{};
    // The result is dropped, so callers must check for a refused layout themselves.
    olzc_init_frame_info(&fi, w, h, format == 3 ? 4 : 3, layout, yuv, tiled, depths[format]);
    fi.version = version;
    fi.block_split = split;
    // These fields are set after the init call so that the test's choices stand.
    fi.solid_allowed = version > 4;
    fi.fixed_slots = split || tiled;
    return fi;
}

enum Pattern { kSolid, kGradient, kNoise };

inline std::vector<uint8_t> frame(int bytesPerPixel, int w, int h, Pattern p, uint32_t seed = 1) {
    std::vector<uint8_t> f(size_t(w) * h * bytesPerPixel);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bytesPerPixel; ++b) {
                // Gradient values wrap at 256.
                uint8_t v = p == kSolid ? uint8_t(0x5A + 17 * b) : p == kGradient ? uint8_t(x * 3 + y * 2 + b * 40)
                                                                                  : uint8_t(rng());
                f[(size_t(y) * w + x) * bytesPerPixel + b] = v;
            }
    return f;
}

} // namespace olzc_test
