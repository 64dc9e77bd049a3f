#include "reconciler/pixels.h"

#include "reconciler/shim_dispatch.h"

#include <array>
#include <cstddef>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace recon;

namespace {

constexpr uint32_t RGB = 0x1907, RGBA = 0x1908, BGR = 0x80E0, BGRA = 0x80E1, UB = 0x1401;
constexpr uint32_t SAME = 0; // the wanted type must be the native type

enum Group : uint8_t { G32to24, GEqual, G32to16, G24to32 };

struct Row {
    Group group;
    uint32_t nativeFormat, nativeType, format, type;
    uint8_t index;
};

const Row kRows[] = {
    {G32to24, RGBA, UB, BGR, SAME, 0},     {G32to24, RGBA, UB, RGB, SAME, 1},
    {GEqual, RGBA, UB, RGBA, 0x8035, 2},   {GEqual, RGBA, UB, BGRA, SAME, 3},
    {GEqual, RGBA, UB, BGRA, 0x8035, 4},   {GEqual, RGBA, UB, RGBA, 0x8368, 5},
    {GEqual, BGR, UB, RGB, SAME, 14},      {GEqual, BGRA, UB, RGBA, SAME, 3},
    {GEqual, RGB, 0x8363, BGR, SAME, 12},  {G32to16, RGBA, UB, BGRA, 0x8033, 6},
    {G32to16, RGBA, UB, RGBA, 0x8033, 7},  {G32to16, RGBA, UB, RGBA, 0x8366, 8},
    {G32to16, RGBA, UB, BGRA, 0x8366, 9},  {G32to16, RGBA, UB, RGB, 0x8363, 10},
    {G32to16, RGBA, UB, BGR, 0x8363, 11},  {G24to32, BGR, UB, BGRA, SAME, 13},
    {G24to32, BGR, UB, RGBA, 0x8035, 15},  {G24to32, BGR, UB, RGBA, SAME, 16},
    {G24to32, BGR, UB, BGRA, 0x8035, 17},
};

typedef void (*Convert)(const uint8_t* s, uint8_t* d);

constexpr uint8_t opaque(const uint8_t* s) { return (s[0] | s[1] | s[2]) ? 0xFF : 0x00; }

// The per-pixel routines; in-place ones get d == s.
constexpr Convert kConvert[18] = {
    [](const uint8_t* s, uint8_t* d) { d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; },
    [](const uint8_t* s, uint8_t* d) { d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; },
    [](const uint8_t* s, uint8_t* d) {
        uint8_t a = s[0], b = s[1], c = s[2], e = s[3];
        d[0] = e; d[1] = c; d[2] = b; d[3] = a;
    },
    [](const uint8_t* s, uint8_t* d) { uint8_t a = s[0]; d[0] = s[2]; d[2] = a; },
    [](const uint8_t* s, uint8_t* d) {
        uint8_t a = s[0], b = s[1], c = s[2], e = s[3];
        d[0] = e; d[1] = a; d[2] = b; d[3] = c;
    },
    [](const uint8_t* s, uint8_t* d) {
        uint8_t a = s[0], b = s[1], c = s[2], e = s[3];
        d[0] = uint8_t(a << 2);
        d[1] = uint8_t((a >> 6) | (b << 4));
        d[2] = uint8_t((b >> 4) | (c << 6));
        d[3] = uint8_t((c >> 2) | (e & 0xC0));
    },
    [](const uint8_t* s, uint8_t* d) { d[0] = uint8_t((s[0] & 0xF0) | (s[3] >> 4)); d[1] = uint8_t((s[2] & 0xF0) | (s[1] >> 4)); },
    [](const uint8_t* s, uint8_t* d) { d[0] = uint8_t((s[2] & 0xF0) | (s[3] >> 4)); d[1] = uint8_t((s[0] & 0xF0) | (s[1] >> 4)); },
    [](const uint8_t* s, uint8_t* d) {
        uint8_t g = s[1] >> 3;
        d[0] = uint8_t((s[0] >> 3) | (g << 5));
        d[1] = uint8_t((s[3] ? 0x80 : 0) | ((s[2] >> 3) << 2) | (g >> 3));
    },
    [](const uint8_t* s, uint8_t* d) {
        uint8_t g = s[1] >> 3;
        d[0] = uint8_t((s[2] >> 3) | (g << 5));
        d[1] = uint8_t((s[3] ? 0x80 : 0) | ((s[0] >> 3) << 2) | (g >> 3));
    },
    [](const uint8_t* s, uint8_t* d) {
        uint8_t g = s[1] >> 2;
        d[0] = uint8_t((s[2] >> 3) | (g << 5));
        d[1] = uint8_t((s[0] & 0xF8) | (g >> 3));
    },
    [](const uint8_t* s, uint8_t* d) {
        d[0] = uint8_t((s[0] >> 3) | ((s[1] >> 2) << 5));
        d[1] = uint8_t((s[2] & 0xF8) | (s[1] >> 5));
    },
    [](const uint8_t* s, uint8_t* d) {
        uint8_t b0 = s[0], b1 = s[1];
        d[0] = uint8_t((b0 & 0xE0) | (b1 >> 3));
        d[1] = uint8_t(((b0 & 0x1F) << 3) | (b1 & 0x07));
    },
    [](const uint8_t* s, uint8_t* d) { uint8_t k = opaque(s); d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = k; },
    [](const uint8_t* s, uint8_t* d) { uint8_t a = s[0]; d[0] = s[2]; d[2] = a; },
    [](const uint8_t* s, uint8_t* d) { uint8_t k = opaque(s); d[0] = k; d[1] = s[0]; d[2] = s[1]; d[3] = s[2]; },
    [](const uint8_t* s, uint8_t* d) { uint8_t k = opaque(s); d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; d[3] = k; },
    [](const uint8_t* s, uint8_t* d) { uint8_t k = opaque(s); d[0] = k; d[1] = s[2]; d[2] = s[1]; d[3] = s[0]; },
};

int pick(uint32_t format, uint32_t type, uint32_t nf, uint32_t nt, uint32_t in, uint32_t out) {
    Group g;
    if (in == 32 && out == 24)
        g = G32to24;
    else if (in == out)
        g = GEqual;
    else if (in == 32 && out == 16)
        g = G32to16;
    else if (in == 24 && out == 32)
        g = G24to32;
    else
        return 18;
    for (const Row& r : kRows) {
        if (r.group == g && r.nativeFormat == nf && r.nativeType == nt && r.format == format &&
            (r.type == SAME ? type == nt : type == r.type))
            return r.index;
    }
    return 18;
}

// The bytes per pixel each routine reads and writes, as its group has them.
constexpr uint8_t kIn[18] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 3, 3, 3, 3, 3};
constexpr uint8_t kOut[18] = {3, 3, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 4, 3, 4, 4, 4};

// One loop per routine, so that the routine is inlined into it. With the group's strides known
// the compiler vectorises the routines between power-of-two pixel sizes; for 3-byte pixels its
// vector form is slower than the plain loop.
template <int I> void loop(uint64_t pixels, uint64_t si, uint64_t di, uint8_t* s, uint8_t* d) {
    constexpr Convert c = kConvert[I];
    if (kIn[I] != 3 && kOut[I] != 3 && si == kIn[I] && di == kOut[I]) {
        for (uint64_t i = 0; i < pixels; ++i)
            c(s + i * kIn[I], d + i * kOut[I]);
        return;
    }
    for (uint64_t i = 0; i < pixels; ++i)
        c(s + i * si, d + i * di);
}

typedef void (*Loop)(uint64_t, uint64_t, uint64_t, uint8_t*, uint8_t*);
template <int... I> constexpr std::array<Loop, sizeof...(I)> loops(std::integer_sequence<int, I...>) {
    return {&loop<I>...};
}
constexpr auto kLoops = loops(std::make_integer_sequence<int, 18>());

#if defined(__x86_64__)
// RGBA to BGR four pixels a step: 16 bytes in, 12 out. Each step's 16-byte store leaves 4 bytes
// the next step (or the tail) writes again, so it stops 6 pixels short of the end. In place the
// load of a step is ahead of every byte the step stores. Returns the pixels done.
__attribute__((target("ssse3"))) uint64_t rgbaToBgrSteps(uint64_t pixels, const uint8_t* s, uint8_t* d) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    uint64_t i = 0;
    for (; i + 6 <= pixels; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i), _mm_shuffle_epi8(v, order));
    }
    return i;
}
#endif

bool run(int index, uint64_t pixels, uint32_t in, uint32_t out, uint8_t* s, uint8_t* d) {
#if defined(__x86_64__)
    static const bool ssse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    if (index == 0 && ssse3) {
        const uint64_t done = rgbaToBgrSteps(pixels, s, d);
        kLoops[0](pixels - done, 4, 3, s + 4 * done, d + 3 * done);
        return true;
    }
#endif
    // The equal-depth routines work in place.
    kLoops[index](pixels, in / 8, out / 8, s, in == out ? s : d);
    return true;
}

bool refuse(uint32_t format, uint32_t type, uint32_t nf, uint32_t nt, uint32_t in, uint32_t out) {
    log(kError, "No support for swizzling pixels to format: %x type: %x native format: %x native type: %x bpp in: %d bpp out: %d\n",
        format, type, nf, nt, int(in), int(out));
    return false;
}

} // namespace

bool reconciler_helpers_swizzle_pixels(uint32_t format, uint32_t type, uint32_t native_format, uint32_t native_type,
                                       uint32_t height, uint32_t width, uint32_t bpp_in, uint32_t bpp_out,
                                       uint8_t* source, uint8_t* destination) {
    int index = pick(format, type, native_format, native_type, bpp_in, bpp_out);
    if (index == 18)
        return refuse(format, type, native_format, native_type, bpp_in, bpp_out);
    if (!source || (bpp_in != bpp_out && !destination))
        return false;
    return run(index, uint64_t(height) * width, bpp_in, bpp_out, source, destination);
}

namespace recon {
bool swizzlePixelsChecked(uint32_t format, uint32_t type, uint32_t native_format, uint32_t native_type,
                          uint32_t height, uint32_t width, uint32_t bpp_in, uint32_t bpp_out, uint8_t* source,
                          uint64_t source_bytes, uint8_t* destination, uint64_t destination_bytes) {
    int index = pick(format, type, native_format, native_type, bpp_in, bpp_out);
    if (index == 18)
        return refuse(format, type, native_format, native_type, bpp_in, bpp_out);
    uint64_t pixels = uint64_t(height) * width;
    uint64_t in = pixels * (bpp_in / 8), out = pixels * (bpp_out / 8);
    if (!source || in > source_bytes || (bpp_in != bpp_out && (!destination || out > destination_bytes))) {
        log(kError, "Pixel conversion of %ux%u refused: the buffers hold %llu and %llu bytes, it needs %llu and %llu.\n",
            width, height, (unsigned long long)source_bytes, (unsigned long long)destination_bytes,
            (unsigned long long)in, (unsigned long long)(bpp_in == bpp_out ? 0 : out));
        return false;
    }
    return run(index, pixels, bpp_in, bpp_out, source, destination);
}
} // namespace recon

namespace {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

struct FourCC {
    uint32_t code;
    uint8_t bpp;
    uint32_t format, type;
    uint8_t removeAlpha;     // for the GL paths
    uint8_t removeAlphaHost; // for the host-renderer export
};

const FourCC kFourCC[] = {
    {fourcc('R', '8', ' ', ' '), 8, 0x1903, UB, 0, 0},      {fourcc('R', 'G', '1', '6'), 16, RGB, 0x8363, 0, 0},
    {fourcc('B', 'G', '1', '6'), 16, BGR, 0x8363, 0, 0},    {fourcc('R', 'A', '1', '2'), 16, RGBA, 0x8033, 1, 1},
    {fourcc('B', 'A', '1', '2'), 16, BGRA, 0x8033, 1, 0},   {fourcc('A', 'B', '1', '2'), 16, RGBA, 0x8365, 0, 0},
    {fourcc('A', 'R', '1', '2'), 16, BGRA, 0x8365, 0, 0},   {fourcc('R', 'A', '1', '5'), 16, RGBA, 0x8034, 1, 1},
    {fourcc('B', 'A', '1', '5'), 16, BGRA, 0x8034, 1, 0},   {fourcc('A', 'B', '1', '5'), 16, RGBA, 0x8366, 1, 0},
    {fourcc('A', 'R', '1', '5'), 16, BGRA, 0x8366, 1, 1},   {fourcc('R', 'G', '2', '4'), 24, BGR, UB, 0, 0},
    {fourcc('B', 'G', '2', '4'), 24, RGB, UB, 0, 0},        {fourcc('A', 'B', '2', '4'), 32, RGBA, UB, 0, 0},
    {fourcc('X', 'B', '2', '4'), 32, RGBA, UB, 0, 0},       {fourcc('A', 'R', '2', '4'), 32, BGRA, UB, 0, 0},
    {fourcc('X', 'R', '2', '4'), 32, BGRA, UB, 0, 0},       {fourcc('R', 'A', '2', '4'), 32, RGBA, 0x8035, 0, 0},
    {fourcc('R', 'X', '2', '4'), 32, RGBA, 0x8035, 1, 1},   {fourcc('B', 'A', '2', '4'), 32, BGRA, 0x8035, 0, 0},
    {fourcc('B', 'X', '2', '4'), 32, BGRA, 0x8035, 0, 0},   {fourcc('R', 'A', '3', '0'), 32, RGBA, 0x8036, 0, 0},
    {fourcc('B', 'A', '3', '0'), 32, BGRA, 0x8036, 0, 0},   {fourcc('A', 'B', '3', '0'), 32, RGBA, 0x8368, 0, 0},
    {fourcc('A', 'R', '3', '0'), 32, BGRA, 0x8368, 0, 0},
};

} // namespace

bool reconciler_helper_breakdown_fourcc_color(int32_t code, winsys_buffer_object_descriptor& out,
                                              _reconciler_helpers_graphics_language language) {
    for (const FourCC& f : kFourCC) {
        if (f.code != uint32_t(code))
            continue;
        out.bpp = f.bpp;
        out.format = f.format;
        out.type = f.type;
        out.remove_alpha = language == GRAPHICS_LANGUAGE_HOST_RENDERER ? f.removeAlphaHost : f.removeAlpha;
        return true;
    }
    log(kError, "Unknown/Unsupported DRM FourCC Color Code: 0x%X\n", uint32_t(code));
    return false;
}

bool reconciler_helpers_get_color_swizzle(const winsys_buffer_object_descriptor& b, int32_t out[4]) {
    constexpr int32_t R = 0x1903, G = 0x1904, B = 0x1905, A = 0x1906;
    if (b.bpp != 32)
        return false;
    const int32_t* pick = nullptr;
    static const int32_t kRgba8888[4] = {A, B, G, R}, kBgra8888[4] = {G, B, A, R}, kBgra[4] = {B, G, R, A};
    if (b.format == RGBA && b.type == 0x8035)
        pick = kRgba8888;
    else if (b.format == BGRA && b.type == 0x8035)
        pick = kBgra8888;
    else if (b.format == BGRA && b.type == UB)
        pick = kBgra;
    if (!pick)
        return false;
    for (int i = 0; i < 4; ++i)
        out[i] = pick[i];
    return true;
}
