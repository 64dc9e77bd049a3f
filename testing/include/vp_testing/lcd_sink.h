// The slave end of an LCD port over a host buffer, as a window would be: a surface of its own
// size whose rows lie `pitch` bytes apart (wider than the picture), a count of every call, and
// the picture written out as a binary PPM file.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gen/device_protocols.h"

namespace vp_testing {

class LcdSink {
public:
    LcdSink(int width, int height, int pitchPadding = 64) : pixels_(std::size_t(height) * (width * 4 + pitchPadding), 0) {
        layout_.buffer = pixels_.data();
        layout_.width = width;
        layout_.height = height;
        layout_.pitch = width * 4 + pitchPadding;
        port.lock.bindFunction([this]() -> const ::VisRasterLayout* {
            ++locks;
            return nullLayout ? nullptr : &layout_;
        });
        port.unlock.bindFunction([this] { ++unlocks; });
        port.update.bindFunction([this](int x, int y, unsigned w, unsigned h) {
            updates.push_back({x, y, w, h});
        });
        port.setPreferredLayout.bindFunction([this](unsigned w, unsigned h, unsigned depth) {
            preferred.push_back({w, h, depth});
        });
    }
    // 0x00RRGGBB of pixel (x, y).
    uint32_t pixel(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, pixels_.data() + std::size_t(y) * layout_.pitch + 4 * x, 4);
        return v;
    }
    // Bytes past the end of row y and before the next: what a writer by width would overwrite.
    bool paddingUntouched() const {
        for (int y = 0; y < layout_.height; ++y)
            for (int b = layout_.width * 4; b < layout_.pitch; ++b)
                if (pixels_[std::size_t(y) * layout_.pitch + b] != 0) return false;
        return true;
    }
    bool writePpm(const std::string& path) const {
        std::ofstream f(path, std::ios::binary);
        f << "P6\n" << layout_.width << " " << layout_.height << "\n255\n";
        for (int y = 0; y < layout_.height; ++y)
            for (int x = 0; x < layout_.width; ++x) {
                const uint32_t v = pixel(x, y);
                const char rgb[3] = {char(v >> 16), char(v >> 8), char(v)};
                f.write(rgb, 3);
            }
        return bool(f);
    }

    struct Rect {
        int x, y;
        unsigned w, h;
    };
    struct Layout {
        unsigned w, h, depth;
    };
    Quorvel_Top_NMS::LCD_93 port;
    int locks = 0, unlocks = 0;
    bool nullLayout = false;
    std::vector<Rect> updates;
    std::vector<Layout> preferred;

private:
    std::vector<uint8_t> pixels_;
    ::VisRasterLayout layout_;
};

} // namespace vp_testing
