#include <cstdarg>
#include <cstdio>
#include <vector>

#include "astc/astc.h"

namespace astc {

void report(const sink* s, const char* fmt, ...) {
    if (!s || !s->write)
        return;
    // Sized to the text: a file name in a message may run to thousands of bytes.
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n >= 0) {
        std::vector<char> text(size_t(n) + 1);
        vsnprintf(text.data(), text.size(), fmt, again);
        s->write(s->ctx, text.data());
    }
    va_end(again);
}

void internal_error(const sink* s) { report(s, "Astc codec internal error\n"); }

namespace {
constexpr uint8_t kDims[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                                  {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
}

bool is_astc_format(int format) { return format >= kFormatFirst && format <= kFormatLast; }

bool get_astc_blockdim(int format, uint8_t* bw, uint8_t* bh, const sink* s) {
    if (!is_astc_format(format)) {
        report(s, "Unkown ASTC format:%d\n", format);
        return false;
    }
    *bw = kDims[(format - kFormatFirst) / 2][0];
    *bh = kDims[(format - kFormatFirst) / 2][1];
    return true;
}

int get_srgb_transform(int format, const sink* s) {
    if (!is_astc_format(format)) {
        report(s, "Unkown ASTC format:%d\n", format);
        return -1;
    }
    return (format - kFormatFirst) & 1;
}

int replacement_format(int format) {
    if (!is_astc_format(format))
        return format;
    return ((format - kFormatFirst) & 1) ? kFormatRGBA8Srgb : kFormatRGBA8Unorm;
}

} // namespace astc
