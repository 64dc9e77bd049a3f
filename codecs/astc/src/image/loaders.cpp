// Uncompressed KTX 1.1 and DDS readers: every size in a header is checked against the data
// before it is used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "astc/astc.h"

namespace astc {

uint32_t u32_byterev(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

void byteswap_16bit_words(uint8_t* data, uint64_t bytes) {
    for (uint64_t i = 0; i + 1 < bytes; i += 2)
        std::swap(data[i], data[i + 1]);
}

void byteswap_32bit_words(uint8_t* data, uint64_t bytes) {
    for (uint64_t i = 0; i + 3 < bytes; i += 4) {
        std::swap(data[i], data[i + 3]);
        std::swap(data[i + 1], data[i + 2]);
    }
}

void byteswap_ktx_header(uint32_t words[13]) {
    for (int i = 0; i < 13; ++i)
        words[i] = u32_byterev(words[i]);
}

namespace {

uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::string decimal(unsigned __int128 v) {
    std::string text;
    do {
        text.insert(text.begin(), char('0' + int(v % 10)));
        v /= 10;
    } while (v);
    return text;
}

uint16_t unorm16_to_half(uint16_t v) { return float_to_sf16(float(v) * (1.0f / 65535.0f), kRoundNearestEven); }

} // namespace

void copy_scanline(void* dst, const void* src, int count, scanline_layout layout) {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (layout >= 0 && layout <= 9) {
        uint8_t* d = static_cast<uint8_t*>(dst);
        static const int kBytes[10] = {1, 2, 3, 4, 3, 4, 1, 2, 4, 4};
        for (int i = 0; i < count; ++i, s += kBytes[layout], d += 4) {
            uint8_t r = 0, g = 0, b = 0, a = 255;
            switch (layout) {
            case 0: r = s[0]; break;
            case 1: r = s[0]; g = s[1]; break;
            case 2: r = s[0]; g = s[1]; b = s[2]; break;
            case 3: r = s[0]; g = s[1]; b = s[2]; a = s[3]; break;
            case 4: b = s[0]; g = s[1]; r = s[2]; break;
            case 5: b = s[0]; g = s[1]; r = s[2]; a = s[3]; break;
            case 6: r = g = b = s[0]; break;
            case 7: r = g = b = s[0]; a = s[1]; break;
            case 8: r = s[0]; g = s[1]; b = s[2]; break;
            default: b = s[0]; g = s[1]; r = s[2]; break;
            }
            d[0] = r; d[1] = g; d[2] = b; d[3] = a;
        }
        return;
    }
    if (layout < 10 || layout > 33)
        return;
    const int kind = (layout - 10) / 8, pos = (layout - 10) % 8;  // 0 UNORM16, 1 FP16, 2 FP32
    static const int kComps[8] = {1, 2, 3, 4, 3, 4, 1, 2};
    const int comps = kComps[pos], size = kind == 2 ? 4 : 2;
    uint16_t* d = static_cast<uint16_t*>(dst);
    for (int i = 0; i < count; ++i, s += comps * size, d += 4) {
        uint16_t v[4];
        for (int c = 0; c < comps; ++c) {
            const uint8_t* p = s + c * size;
            v[c] = kind == 0 ? unorm16_to_half(rd16(p)) : kind == 1 ? rd16(p) : sf32_to_sf16(rd32(p), kRoundNearestEven);
        }
        uint16_t r = v[0], g = 0, b = 0, a = 0x3C00;
        switch (pos) {
        case 1: g = v[1]; break;
        case 2: g = v[1]; b = v[2]; break;
        case 3: g = v[1]; b = v[2]; a = v[3]; break;
        case 4: r = v[2]; g = v[1]; b = v[0]; break;
        case 5: r = v[2]; g = v[1]; b = v[0]; a = v[3]; break;
        case 6: g = b = r; break;
        case 7: g = b = r; a = v[1]; break;
        default: break;
        }
        d[0] = r; d[1] = g; d[2] = b; d[3] = a;
    }
}

namespace {

constexpr uint64_t kIntMax = uint64_t(std::numeric_limits<int>::max());

// Without a sink of the caller's the messages go to standard output.
void to_stdout(void*, const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}
const sink kStdout{to_stdout, nullptr};

astc_codec_image* fail(int code, int* result, const sink* s, const char* fmt, const char* name) {
    report(s, fmt, name);
    *result = code;
    return nullptr;
}

// Converts the rows of `data` into a new image.
astc_codec_image* build_image(const uint8_t* data, int bitness, int w, int h, int d, int padding, uint64_t row, int code,
                              int components, int* result, const char* name, const sink* s) {
    astc_codec_image* img = allocate_image(bitness, w, h, d, padding, s);
    if (!img)
        return fail(-6, result, s, "Failed to read file %s\n", name);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y) {
            const int pz = d == 1 ? z : z + padding;
            const size_t at = img->index(padding, y + padding, pz);
            void* dst = bitness == 8 ? static_cast<void*>(&img->data8[at]) : static_cast<void*>(&img->data16[at]);
            copy_scanline(dst, data + (uint64_t(z) * h + y) * row, w, code);
        }
    fill_image_padding_area(img);
    *result = (bitness == 16 ? 128 : 0) + components;
    return img;
}

// The bytes a loader reads: a caller's buffer, or a file read piece by piece, so that only the
// header, the first level and what lies before it are read, whatever the file's length.
class source {
  public:
    source(const uint8_t* bytes, uint64_t len) : mem_(bytes), len_(len) {}
    // A directory opens and reads as nothing, so its header cannot be read; any other kind of
    // file but a regular one (a FIFO could block for ever) is refused as unopenable.
    explicit source(const char* name) {
        fd_ = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd_ >= 0 && fstat(fd_, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
            opened_ = true;
            len_ = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
        }
    }
    ~source() {
        if (fd_ >= 0)
            close(fd_);
    }
    source(const source&) = delete;
    source& operator=(const source&) = delete;

    bool opened() const { return opened_; }
    uint64_t length() const { return len_; }
    // `n` bytes at `at`, valid until the next call; null when the source holds fewer.
    const uint8_t* read(uint64_t at, uint64_t n) {
        if (at > len_ || n > len_ - at)
            return nullptr;
        if (mem_)
            return mem_ + at;
        buf_.resize(size_t(n));
        size_t done = 0;
        while (done < n) {
            const ssize_t got = pread(fd_, buf_.data() + done, size_t(n) - done, off_t(at + done));
            if (got <= 0)
                return nullptr;
            done += size_t(got);
        }
        return buf_.data();
    }

  private:
    const uint8_t* mem_ = nullptr;
    int fd_ = -1;
    bool opened_ = false;
    uint64_t len_ = 0;
    std::vector<uint8_t> buf_;
};

} // namespace

const uint8_t ktx_magic[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

namespace {

astc_codec_image* load_ktx(source& src, const char* name, int padding, int* result, const sink* s) {
    const uint8_t* bytes = src.read(0, 64);
    if (!bytes)
        return fail(-2, result, s, "Failed to read header of KTX file %s\n", name);
    uint32_t hdr[13];
    for (int i = 0; i < 13; ++i)
        hdr[i] = rd32(bytes + 12 + 4 * i);
    if (memcmp(bytes, ktx_magic, 12) != 0 || (hdr[0] != 0x04030201 && hdr[0] != 0x01020304))
        return fail(-3, result, s, "File %s does not have a valid KTX header\n", name);
    const bool swapped = hdr[0] == 0x01020304;
    if (swapped)
        byteswap_ktx_header(hdr);
    const uint32_t gl_type = hdr[1], type_size = hdr[2], gl_format = hdr[3];
    if (gl_type == 0 || gl_format == 0)
        return fail(-4, result, s, "File %s appears to be compressed, not supported as input\n", name);
    static const uint32_t kFormats[8] = {0x1903, 0x8227, 0x1907, 0x1908, 0x80E0, 0x80E1, 0x1909, 0x190A};
    static const int kComps[8] = {1, 2, 3, 4, 3, 4, 1, 2};
    int pos = -1;
    for (int i = 0; i < 8; ++i)
        if (kFormats[i] == gl_format)
            pos = i;
    if (pos < 0)
        return fail(-5, result, s, "KTX file %s has unsupported GL format\n", name);
    int bitness, bpc, base;
    switch (gl_type) {
    case 0x1401: bitness = 8; bpc = 1; base = 0; break;
    case 0x1403: bitness = 16; bpc = 2; base = 10; break;
    case 0x140B: bitness = 16; bpc = 2; base = 18; break;
    case 0x1406: bitness = 16; bpc = 4; base = 26; break;
    default: return fail(-5, result, s, "KTX file %s has unsupported GL type\n", name);
    }
    // Counts and sizes are printed as the unsigned values the file holds.
    if (hdr[11] > 1)
        report(s, "warning: KTX file %s has %u mipmap levels; only the first one will be encoded.\n", name, hdr[11]);
    if (hdr[9] > 1)
        report(s, "warning: KTX file %s contains a texture array with %u layers; only the first one will be encoded.\n",
               name, hdr[9]);
    if (hdr[10] > 1)
        report(s, "warning: KTX file %s contains a cubemap with 6 faces; only the first one will be encoded.\n", name);
    const uint64_t w = hdr[6], h = hdr[7] ? hdr[7] : 1, d = hdr[8] ? hdr[8] : 1;
    const uint64_t at = 64 + uint64_t(hdr[12]);
    const uint8_t* size_word = src.read(at, 4);
    if (!size_word)
        return fail(-2, result, s, "Failed to read header of KTX file %s\n", name);
    uint32_t image_size = rd32(size_word);
    if (swapped)
        image_size = u32_byterev(image_size);
    // Exact in 128 bits: the component bytes (at most 16) and the three 32-bit extents stay below 2^100.
    const uint64_t row = uint64_t(bpc) * kComps[pos] * w;
    const unsigned __int128 total = static_cast<unsigned __int128>(row) * h * d;
    if (total != image_size) {
        report(s, "%s: KTX file inconsistency: computed surface size is %s bytes, but specified size is %u bytes\n",
               name, decimal(total).c_str(), image_size);
        *result = -5;
        return nullptr;
    }
    // An image's extents are ints.
    const uint8_t* level = w == 0 || w > kIntMax || h > kIntMax || d > kIntMax ? nullptr : src.read(at + 4, image_size);
    if (!level)
        return fail(-6, result, s, "Failed to read file %s\n", name);
    std::vector<uint8_t> data(level, level + image_size);
    if (swapped && type_size == 2)
        byteswap_16bit_words(data.data(), data.size());
    if (swapped && type_size == 4)
        byteswap_32bit_words(data.data(), data.size());
    return build_image(data.data(), bitness, int(w), int(h), int(d), padding, row, base + pos, kComps[pos], result,
                       name, s);
}

astc_codec_image* load_dds(source& src, const char* name, int padding, int* result, const sink* s) {
    const uint8_t* read = src.read(0, 128);
    if (!read)
        return fail(-2, result, s, "Failed to read header of DDS file %s\n", name);
    uint8_t bytes[128]; // a file's next read reuses the buffer
    memcpy(bytes, read, sizeof bytes);
    if (rd32(bytes) != 0x20534444 || rd32(bytes + 4) != 124)
        return fail(-3, result, s, "File %s does not have a valid DDS header\n", name);
    const uint32_t flags = rd32(bytes + 8), pf_flags = rd32(bytes + 80), fourcc = rd32(bytes + 84);
    const uint32_t bits = rd32(bytes + 88), rm = rd32(bytes + 92), gm = rd32(bytes + 96), bm = rd32(bytes + 100),
                   am = rd32(bytes + 104);
    uint64_t at = 128;
    int bitness = 0, bpc = 0, comps = 0, code = -1;
    if (pf_flags & 0x4) {
        if (fourcc != 0x30315844)
            return fail(-4, result, s, "DDS file %s is compressed, not supported\n", name);
        const uint8_t* dx10 = src.read(128, 20);
        if (!dx10)
            return fail(-2, result, s, "Failed to read header of DDS file %s\n", name);
        static const int kDxgi[15][5] = {{2, 16, 4, 4, 29},  {6, 16, 4, 3, 28},  {10, 16, 2, 4, 21}, {11, 16, 2, 4, 13},
                                         {16, 16, 4, 2, 27}, {28, 8, 1, 4, 3},   {34, 16, 2, 2, 19}, {35, 16, 2, 2, 11},
                                         {41, 16, 4, 1, 26}, {49, 8, 1, 2, 1},   {54, 16, 2, 1, 18}, {56, 16, 2, 1, 10},
                                         {61, 8, 1, 1, 0},   {86, 8, 1, 4, 5},   {87, 8, 1, 4, 9}};
        const uint32_t dxgi = rd32(dx10);
        for (auto& r : kDxgi)
            if (uint32_t(r[0]) == dxgi && code < 0) {
                bitness = r[1];
                bpc = r[2];
                comps = r[3];
                code = r[4];
            }
        if (code < 0)
            return fail(-4, result, s, "DDS file %s: DXGI format not supported by codec\n", name);
        at = 148;
    } else {
        struct row {
            uint32_t flags, bits, mask[4];
            int check;  // which masks must match: bit 0 red .. bit 3 alpha
            int bpc, comps, code;
        };
        static const row kRows[10] = {{0x41, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 15, 1, 4, 3},
                                      {0x41, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 15, 1, 4, 5},
                                      {0x40, 32, {0xFF, 0xFF00, 0xFF0000, 0}, 7, 1, 4, 8},
                                      {0x40, 32, {0xFF0000, 0xFF00, 0xFF, 0}, 7, 1, 4, 9},
                                      {0x40, 24, {0xFF, 0xFF00, 0xFF0000, 0}, 7, 1, 3, 2},
                                      {0x40, 24, {0xFF0000, 0xFF00, 0xFF, 0}, 7, 1, 3, 4},
                                      {0x40, 32, {0xFFFF, 0xFFFF0000, 0, 0}, 3, 2, 2, 11},
                                      {0x20001, 16, {0xFF, 0, 0, 0xFF00}, 9, 1, 2, 7},
                                      {0x20000, 8, {0xFF, 0, 0, 0}, 1, 1, 1, 6},
                                      {0x20000, 16, {0xFFFF, 0, 0, 0}, 1, 2, 1, 16}};
        const uint32_t masks[4] = {rm, gm, bm, am};
        for (const row& r : kRows) {
            bool match = (pf_flags & r.flags) == r.flags && bits == r.bits;
            for (int c = 0; c < 4; ++c)
                if ((r.check >> c) & 1)
                    match = match && masks[c] == r.mask[c];
            if (match) {
                bpc = r.bpc;
                comps = r.comps;
                code = r.code;
                bitness = 8 * r.bpc;
                break;
            }
        }
        if (code < 0)
            return fail(-4, result, s, "DDS file %s: Non-DXGI format not supported by codec\n", name);
    }
    const uint64_t w = rd32(bytes + 16), h = rd32(bytes + 12), d = (flags & 0x800000) ? rd32(bytes + 24) : 1;
    // Exact in 128 bits, as in the KTX reader; an image's extents are ints.
    const uint64_t row = uint64_t(bpc) * comps * w;
    const unsigned __int128 size = static_cast<unsigned __int128>(row) * h * d;
    const bool fits = w != 0 && h != 0 && d != 0 && w <= kIntMax && h <= kIntMax && d <= kIntMax &&
                      size <= src.length();
    const uint8_t* data = fits ? src.read(at, uint64_t(size)) : nullptr;
    if (!data)
        return fail(-6, result, s, "Failed to read file %s\n", name);
    return build_image(data, bitness, int(w), int(h), int(d), padding, row, code, comps, result, name, s);
}

} // namespace

astc_codec_image* load_ktx_from_bytes(const uint8_t* bytes, uint64_t len, const char* name, int padding, int* result,
                                      const sink* s) {
    source src(bytes, len);
    return load_ktx(src, name, padding, result, s ? s : &kStdout);
}

astc_codec_image* load_dds_from_bytes(const uint8_t* bytes, uint64_t len, const char* name, int padding, int* result,
                                      const sink* s) {
    source src(bytes, len);
    return load_dds(src, name, padding, result, s ? s : &kStdout);
}

astc_codec_image* load_ktx_uncompressed_image(const char* filename, int padding, int* result, const sink* s) {
    if (!s)
        s = &kStdout;
    source src(filename);
    if (!src.opened())
        return fail(-1, result, s, "Failed to open file %s\n", filename);
    return load_ktx(src, filename, padding, result, s);
}

astc_codec_image* load_dds_uncompressed_image(const char* filename, int padding, int* result, const sink* s) {
    if (!s)
        s = &kStdout;
    source src(filename);
    if (!src.opened())
        return fail(-1, result, s, "Failed to open file %s\n", filename);
    return load_dds(src, filename, padding, result, s);
}

} // namespace astc
