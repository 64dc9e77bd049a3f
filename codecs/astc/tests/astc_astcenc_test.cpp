// The codec against astcenc, the encoder of the ASTC format that Debian ships: astcenc compresses
// images that the codec's writers made (so it reads our DDS and KTX files), decompresses its own
// blocks and random ones into DDS and KTX files that the codec's loaders read, and every texel it
// decodes must equal the codec's decode of the same blocks: the whole-image decode for the 2D
// formats (UNORM and sRGB), the block decoder for the HDR profile and for 3D blocks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "astc/astc.h"
#include "vp_testing/child_process.h"

using namespace astc;

namespace {

const char kAstcenc[] = "/usr/bin/astcenc";

using image_ptr = std::unique_ptr<astc_codec_image, void (*)(astc_codec_image*)>;
image_ptr own(astc_codec_image* img) { return image_ptr(img, destroy_image); }

bool write_file(void*, const char* name, const uint8_t* bytes, uint64_t len) {
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes), std::streamsize(len));
    return bool(f);
}
const file_writer kFiles{write_file, nullptr};

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// An .astc file: its 16-byte header (magic, block size, image size in 24-bit fields) and blocks.
struct astc_file {
    int bx, by, bz, w, h, d;
    std::vector<uint8_t> blocks;
    int xblocks() const { return (w + bx - 1) / bx; }
    int yblocks() const { return (h + by - 1) / by; }
    int zblocks() const { return (d + bz - 1) / bz; }
};

astc_file load_astc(const std::string& path) {
    const std::vector<uint8_t> b = read_file(path);
    astc_file f{};
    if (b.size() < 16 || b[0] != 0x13 || b[1] != 0xAB || b[2] != 0xA1 || b[3] != 0x5C)
        return f;
    auto u24 = [&](int at) { return b[size_t(at)] | b[size_t(at) + 1] << 8 | b[size_t(at) + 2] << 16; };
    f = {b[4], b[5], b[6], u24(7), u24(10), u24(13), std::vector<uint8_t>(b.begin() + 16, b.end())};
    return f;
}

void store_astc(const std::string& path, const astc_file& f) {
    std::vector<uint8_t> b = {0x13, 0xAB, 0xA1, 0x5C, uint8_t(f.bx), uint8_t(f.by), uint8_t(f.bz)};
    for (int v : {f.w, f.h, f.d})
        for (int i = 0; i < 3; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    b.insert(b.end(), f.blocks.begin(), f.blocks.end());
    write_file(nullptr, path.c_str(), b.data(), b.size());
}

// astcenc with the arguments given, on two threads; its output on failure.
std::string astcenc(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-silent", "-j", "2"});
    const vp_testing::ChildResult r = vp_testing::runChild(kAstcenc, all);
    if (r.exited && r.exitCode == 0)
        return "";
    return "astcenc failed: " + r.out + r.err;
}

image_ptr load(const std::string& path) {
    int result = 0;
    const bool ktx = path.size() > 4 && path.compare(path.size() - 4, 4, ".ktx") == 0;
    return own(ktx ? load_ktx_uncompressed_image(path.c_str(), 0, &result, nullptr)
                   : load_dds_uncompressed_image(path.c_str(), 0, &result, nullptr));
}

// The codec's decode of every block under a profile, into an image of the given bitness.
image_ptr decode_blocks(const astc_file& f, astc_decode_mode profile, int bits) {
    image_ptr img = own(allocate_image(bits, f.w, f.h, f.d, 0));
    size_t at = 0;
    imageblock blk;
    symbolic_compressed_block sym;
    for (int z = 0; z < f.zblocks(); ++z)
        for (int y = 0; y < f.yblocks(); ++y)
            for (int x = 0; x < f.xblocks(); ++x, at += 16) {
                physical_compressed_block pb;
                std::memcpy(pb.data, &f.blocks[at], 16);
                physical_to_symbolic(f.bx, f.by, f.bz, pb, &sym);
                decompress_symbolic_block(profile, f.bx, f.by, f.bz, x * f.bx, y * f.by, z * f.bz, sym, &blk);
                write_imageblock(img.get(), &blk, f.bx, f.by, f.bz, x * f.bx, y * f.by, z * f.bz, kIdentity, false);
            }
    return img;
}

// The whole-image decode of a 2D file in the Vulkan format of its block size.
image_ptr decode_whole(const astc_file& f, bool srgb) {
    static const int dims[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                                    {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    int format = -1;
    for (int i = 0; i < 14; ++i)
        if (dims[i][0] == f.bx && dims[i][1] == f.by)
            format = kFormatFirst + 2 * i + (srgb ? 1 : 0);
    const decode_request r{format, f.w, f.h, f.blocks.data(), f.blocks.size(), 0};
    return own(decode_image(r, nullptr));
}

// The blocks of a file whose endpoints use an HDR mode (which the LDR profiles cannot decode).
std::vector<bool> hdr_endpoint_blocks(const astc_file& f) {
    std::vector<bool> hdr;
    for (size_t at = 0; at < f.blocks.size(); at += 16) {
        physical_compressed_block pb;
        std::memcpy(pb.data, &f.blocks[at], 16);
        symbolic_compressed_block s;
        physical_to_symbolic(f.bx, f.by, f.bz, pb, &s);
        bool any = false;
        for (int p = 0; !s.is_error_block && p < s.partition_count; ++p) {
            const int m = s.endpoint_modes[p];
            any = any || m == 2 || m == 3 || m == 7 || m == 11 || m == 14 || m == 15;
        }
        hdr.push_back(any);
    }
    return hdr;
}

struct texel_diff {
    int differing = 0, allowed = 0;
    std::string first;
};

// Texel by texel, all four components. Under the linear LDR profile a block with HDR endpoints
// decodes to the error colour, which the codec stores as opaque magenta (255, 0, 255, 255) and
// astcenc as (254, 0, 254, 254): those texels of the blocks marked are counted apart.
texel_diff compare(const astc_codec_image& ours, const astc_codec_image& theirs, const astc_file& f,
                   const std::vector<bool>* hdr_blocks) {
    texel_diff r;
    if (ours.bitness != theirs.bitness || ours.xsize != theirs.xsize || ours.ysize != theirs.ysize ||
        ours.zsize != theirs.zsize) {
        r.differing = -1;
        r.first = "shapes differ: " + std::to_string(ours.bitness) + " bits " + std::to_string(ours.xsize) + "x" +
                  std::to_string(ours.ysize) + "x" + std::to_string(ours.zsize) + " against " +
                  std::to_string(theirs.bitness) + " bits " + std::to_string(theirs.xsize) + "x" +
                  std::to_string(theirs.ysize) + "x" + std::to_string(theirs.zsize);
        return r;
    }
    for (int z = 0; z < ours.zsize; ++z)
        for (int y = 0; y < ours.ysize; ++y)
            for (int x = 0; x < ours.xsize; ++x) {
                const size_t i = ours.index(x, y, z);
                uint32_t a[4], b[4];
                for (int c = 0; c < 4; ++c) {
                    a[c] = ours.bitness == 8 ? ours.data8[i + size_t(c)] : ours.data16[i + size_t(c)];
                    b[c] = theirs.bitness == 8 ? theirs.data8[i + size_t(c)] : theirs.data16[i + size_t(c)];
                }
                if (std::memcmp(a, b, sizeof a) == 0)
                    continue;
                const size_t block = (size_t(z / f.bz) * f.yblocks() + y / f.by) * f.xblocks() + x / f.bx;
                if (hdr_blocks && (*hdr_blocks)[block] && a[0] == 255 && a[1] == 0 && a[2] == 255 && a[3] == 255 &&
                    b[0] == 254 && b[1] == 0 && b[2] == 254 && b[3] == 254) {
                    ++r.allowed;
                    continue;
                }
                if (r.differing++ == 0) {
                    char t[160];
                    snprintf(t, sizeof t, "texel (%d, %d, %d) of block %zu: ours %x %x %x %x, astcenc %x %x %x %x", x,
                             y, z, block, a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]);
                    r.first = t;
                }
            }
    return r;
}

uint32_t lcg(uint32_t* s) {
    *s = *s * 1664525u + 1013904223u;
    return *s >> 8;
}

// A test picture: smooth ramps, hard edges on and off block boundaries, a noisy patch, regions of
// constant colour and varying alpha; `grey` keeps red, green and blue equal.
image_ptr picture8(int w, int h, int d, bool grey) {
    image_ptr img = own(allocate_image(8, w, h, d, 0));
    uint32_t seed = 12345;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int r = (x * 255) / w, g = (y * 255) / h, b = ((x + y + 3 * z) * 40) & 255, a = 255;
                if (x > w / 2 && y < h / 3) {  // noise
                    r = int(lcg(&seed) & 255);
                    g = int(lcg(&seed) & 255);
                    b = int(lcg(&seed) & 255);
                }
                if ((x / 7 + y / 5) % 4 == 0)  // an edge off the block grid
                    r = 255 - r;
                if (y > (2 * h) / 3)
                    a = (x * 17 + z * 50) & 255;
                if (x < w / 5 && y < h / 5) {  // constant
                    r = 30;
                    g = 200;
                    b = 90;
                    a = 255;
                }
                if (grey)
                    g = b = r;
                uint8_t* t = &img->data8[img->index(x, y, z)];
                t[0] = uint8_t(r);
                t[1] = uint8_t(g);
                t[2] = uint8_t(b);
                t[3] = uint8_t(a);
            }
    return img;
}

// An HDR picture in FP16: values up to about 40, some below 1, alpha below and at 1.
image_ptr picture16(int w, int h, int d) {
    image_ptr img = own(allocate_image(16, w, h, d, 0));
    uint32_t seed = 777;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float r = std::exp2(float(x) / w * 5.3f) - 0.9f, g = 0.25f + float(y) / h * 3, b = 0.02f + z * 0.3f;
                if (x > w / 2 && y > h / 2)
                    b = float(lcg(&seed) % 1000) / 50.0f;
                const float a = y < h / 2 ? 1.0f : float(x % 9) / 8.0f;
                uint16_t* t = &img->data16[img->index(x, y, z)];
                t[0] = float_to_sf16(r, kRoundNearestEven);
                t[1] = float_to_sf16(g, kRoundNearestEven);
                t[2] = float_to_sf16(b, kRoundNearestEven);
                t[3] = float_to_sf16(a, kRoundNearestEven);
            }
    return img;
}

double psnr8(const astc_codec_image& a, const astc_codec_image& b) {
    double se = 0;
    size_t n = 0;
    for (int z = 0; z < a.zsize; ++z)
        for (int y = 0; y < a.ysize; ++y)
            for (int x = 0; x < a.xsize; ++x)
                for (int c = 0; c < 4; ++c, ++n) {
                    const double d = double(a.data8[a.index(x, y, z) + size_t(c)]) - b.data8[b.index(x, y, z) + size_t(c)];
                    se += d * d;
                }
    return se == 0 ? 999 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

class AstcAgainstAstcenc : public testing::Test {
  protected:
    void SetUp() override {
        if (access(kAstcenc, X_OK) != 0)
            GTEST_SKIP() << kAstcenc << " is needed (Debian package astcenc)";
    }
    std::string file(const std::string& name) const { return dir_.file(name); }
    vp_testing::TempDir dir_;
};

const int kSizes2d[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                             {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};

// Every Vulkan block size: astcenc compresses a picture the codec wrote (DDS or KTX, in turn) with
// the linear and the sRGB profile and decodes its blocks to DDS or KTX files; the whole-image
// decode of the same blocks gives every texel the same bytes.
TEST_F(AstcAgainstAstcenc, EveryVulkanBlockSizeDecodesAsAstcencDecodesIt) {
    const image_ptr src = picture8(61, 47, 1, false);
    const char* format = "";
    for (int i = 0; i < 14; ++i) {
        const std::string size = std::to_string(kSizes2d[i][0]) + "x" + std::to_string(kSizes2d[i][1]);
        SCOPED_TRACE(size);
        const std::string in = file(i % 2 ? "src.ktx" : "src.dds"), out = file(i % 2 ? "out.dds" : "out.ktx");
        ASSERT_GE(astc_codec_store_image(*src, in.c_str(), 8, &format, &kFiles, nullptr), 0);
        for (bool srgb : {false, true}) {
            ASSERT_EQ(astcenc({srgb ? "-cs" : "-cl", in, file("c.astc"), size, "-thorough"}), "");
            ASSERT_EQ(astcenc({srgb ? "-ds" : "-dl", file("c.astc"), out}), "");
            const astc_file f = load_astc(file("c.astc"));
            ASSERT_EQ(f.bx, kSizes2d[i][0]);
            const image_ptr theirs = load(out);
            ASSERT_TRUE(theirs);
            const image_ptr ours = decode_whole(f, srgb);
            ASSERT_TRUE(ours);
            const texel_diff d = compare(*ours, *theirs, f, nullptr);
            EXPECT_EQ(d.differing, 0) << (srgb ? "sRGB " : "UNORM ") << d.first;
            // astcenc read the picture as it was written: the smallest blocks keep it close
            // (26.6 dB with the noisy patch; channels read in another order give below 15).
            if (i == 0 && !srgb) {
                EXPECT_GT(psnr8(*src, *ours), 24.0);
            }
        }
    }
}

// Grey pictures are written with one channel (luminance) or two (luminance and alpha); astcenc
// reads both forms of both files as the picture they hold.
TEST_F(AstcAgainstAstcenc, AstcencReadsTheGreyFormsOfTheWriters) {
    image_ptr grey = picture8(40, 24, 1, true);
    image_ptr opaque = own(allocate_image(8, 40, 24, 1, 0));
    opaque->data8 = grey->data8;
    for (size_t i = 3; i < opaque->data8.size(); i += 4)
        opaque->data8[i] = 255;
    ASSERT_EQ(determine_image_channels(grey.get()), 2);
    ASSERT_EQ(determine_image_channels(opaque.get()), 1);
    const char* format = "";
    for (const astc_codec_image* img : {grey.get(), opaque.get()}) {
        for (const char* name : {"grey.dds", "grey.ktx"}) {
            SCOPED_TRACE(std::string(name) + (img == grey.get() ? " with alpha" : " opaque"));
            ASSERT_GE(astc_codec_store_image(*img, file(name).c_str(), 8, &format, &kFiles, nullptr), 0);
            ASSERT_EQ(astcenc({"-cl", file(name), file("g.astc"), "4x4", "-thorough"}), "");
            const image_ptr ours = decode_whole(load_astc(file("g.astc")), false);
            ASSERT_TRUE(ours);
            EXPECT_GT(psnr8(*img, *ours), 30.0);
        }
    }
}

// HDR pictures in FP16, written by the codec as KTX and DDS, compressed with HDR colour and LDR
// or HDR alpha, decoded by astcenc into FP16 KTX files: the block decoder's HDR profile gives
// every component the same FP16 pattern.
TEST_F(AstcAgainstAstcenc, HdrBlocksDecodeAsAstcencDecodesThem) {
    const image_ptr src = picture16(37, 29, 1);
    const char* format = "";
    int n = 0;
    for (const char* size : {"4x4", "6x6", "8x5", "12x12"}) {
        for (const char* mode : {"-ch", "-cH"}) {
            SCOPED_TRACE(std::string(size) + " " + mode);
            const std::string in = file(n++ % 2 ? "hdr.dds" : "hdr.ktx");
            ASSERT_GE(astc_codec_store_image(*src, in.c_str(), 16, &format, &kFiles, nullptr), 0);
            ASSERT_EQ(astcenc({mode, in, file("h.astc"), size, "-thorough"}), "");
            ASSERT_EQ(astcenc({mode[2] == 'h' ? "-dh" : "-dH", file("h.astc"), file("h.ktx")}), "");
            const astc_file f = load_astc(file("h.astc"));
            const image_ptr theirs = load(file("h.ktx"));
            ASSERT_TRUE(theirs);
            const texel_diff d = compare(*decode_blocks(f, decode_hdr, 16), *theirs, f, nullptr);
            EXPECT_EQ(d.differing, 0) << d.first;
        }
    }
}

// 3D blocks: a volume the codec wrote as KTX, compressed by astcenc at four 3D block sizes in LDR
// and HDR, decoded by both.
TEST_F(AstcAgainstAstcenc, VolumeBlocksDecodeAsAstcencDecodesThem) {
    const image_ptr ldr = picture8(13, 11, 9, false), hdr = picture16(13, 11, 9);
    const char* format = "";
    ASSERT_GE(astc_codec_store_image(*ldr, file("vol.ktx").c_str(), 8, &format, &kFiles, nullptr), 0);
    ASSERT_GE(astc_codec_store_image(*hdr, file("volh.ktx").c_str(), 16, &format, &kFiles, nullptr), 0);
    for (const char* size : {"3x3x3", "4x4x4", "5x4x4", "6x6x6"}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(astcenc({"-cl", file("vol.ktx"), file("v.astc"), size, "-medium"}), "");
        ASSERT_EQ(astcenc({"-dl", file("v.astc"), file("v.ktx")}), "");
        astc_file f = load_astc(file("v.astc"));
        ASSERT_EQ(f.d, 9);
        image_ptr theirs = load(file("v.ktx"));
        ASSERT_TRUE(theirs);
        texel_diff d = compare(*decode_blocks(f, decode_ldr, 8), *theirs, f, nullptr);
        EXPECT_EQ(d.differing, 0) << "LDR " << d.first;
        ASSERT_EQ(astcenc({"-cH", file("volh.ktx"), file("v.astc"), size, "-medium"}), "");
        ASSERT_EQ(astcenc({"-dH", file("v.astc"), file("v.ktx")}), "");
        f = load_astc(file("v.astc"));
        theirs = load(file("v.ktx"));
        ASSERT_TRUE(theirs);
        d = compare(*decode_blocks(f, decode_hdr, 16), *theirs, f, nullptr);
        EXPECT_EQ(d.differing, 0) << "HDR " << d.first;
    }
}

// Random blocks, half of them with a block mode the size allows and some void extents, decoded
// by astcenc under the three profiles: every error block, every reserved field and every
// endpoint mode the random bits reach decodes the same, except the error colour of HDR endpoints
// under the linear LDR profile (counted apart by `compare`).
TEST_F(AstcAgainstAstcenc, RandomBlocksDecodeAsAstcencDecodesThem) {
    struct shape {
        int bx, by, bz, w, h, d;
    };
    const shape shapes[] = {{4, 4, 1, 128, 128, 1}, {6, 6, 1, 192, 192, 1}, {8, 5, 1, 256, 160, 1},
                            {10, 10, 1, 320, 200, 1}, {12, 12, 1, 384, 192, 1}, {3, 3, 3, 48, 48, 12},
                            {6, 6, 6, 48, 48, 24}};
    std::mt19937 rng(2024);
    int allowed = 0, valid = 0;
    for (const shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.bx) + "x" + std::to_string(s.by) + "x" + std::to_string(s.bz));
        const block_size_descriptor* desc = get_block_size_descriptor(s.bx, s.by, s.bz);
        std::vector<int> modes;
        for (int m = 0; m < 2048; ++m)
            if (desc->modes[m].decode_allowed)
                modes.push_back(m);
        astc_file f{s.bx, s.by, s.bz, s.w, s.h, s.d, {}};
        const size_t count = size_t(f.xblocks()) * f.yblocks() * f.zblocks();
        for (size_t i = 0; i < count; ++i) {
            uint8_t b[16];
            for (uint8_t& v : b)
                v = uint8_t(rng());
            const uint32_t kind = rng() % 16;
            if (kind < 8) {  // a mode of this size
                const int m = modes[rng() % modes.size()];
                b[0] = uint8_t(m);
                b[1] = uint8_t((b[1] & 0xF8) | (m >> 8));
            } else if (kind < 10) {  // a void extent, with or without a valid extent
                b[0] = 0xFC;
                b[1] = uint8_t((b[1] & 0xFE) | 1);
                if (kind == 8)
                    for (int k = 1; k < 8; ++k)
                        b[k] |= k == 1 ? 0xFC : 0xFF;
            }
            f.blocks.insert(f.blocks.end(), b, b + 16);
        }
        for (size_t at = 0; at < f.blocks.size(); at += 16) {
            physical_compressed_block pb;
            std::memcpy(pb.data, &f.blocks[at], 16);
            symbolic_compressed_block sym;
            physical_to_symbolic(s.bx, s.by, s.bz, pb, &sym);
            valid += !sym.is_error_block;
        }
        store_astc(file("r.astc"), f);
        const std::vector<bool> hdr = hdr_endpoint_blocks(f);
        for (const char* profile : {"-dl", "-ds", "-dH"}) {
            SCOPED_TRACE(profile);
            ASSERT_EQ(astcenc({profile, file("r.astc"), file("r.ktx")}), "");
            const image_ptr theirs = load(file("r.ktx"));
            ASSERT_TRUE(theirs);
            image_ptr ours = own(nullptr);
            if (profile[2] == 'H')
                ours = decode_blocks(f, decode_hdr, 16);
            else if (s.bz == 1)
                ours = decode_whole(f, profile[2] == 's');
            else
                ours = decode_blocks(f, profile[2] == 's' ? decode_ldr_srgb : decode_ldr, 8);
            ASSERT_TRUE(ours);
            const texel_diff d = compare(*ours, *theirs, f, profile[2] == 'l' ? &hdr : nullptr);
            EXPECT_EQ(d.differing, 0) << d.first;
            allowed += d.allowed;
        }
    }
    // The random bits reached valid blocks and HDR endpoints under the linear profile.
    EXPECT_GT(valid, 2000);
    EXPECT_GT(allowed, 0);
}

} // namespace
