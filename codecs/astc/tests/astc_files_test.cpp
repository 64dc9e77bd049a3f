// KTX and DDS files: writer bytes against the layouts' own figures, loading back what each
// writer made, the loaders' error table, and the choice of writer by name (with a stand-in EXR
// converter).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "astc/astc.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_process.h"

using namespace astc;

namespace {

// Appends the text a loader sends to its sink. The sink holds this object's address, so a copied
// or moved capture would still write into the original; each one stays where it was declared. Text
// adds up over calls until the test clears it.
struct capture {
    std::string text;
    sink s{[](void* c, const char* t) { static_cast<capture*>(c)->text += t; }, this};
};

// A writer that keeps files in memory, keyed by name. The bytes are copied by assign, so they
// outlive the writer's buffer, and storing a name twice keeps the later content. It reports
// success on every call, so an error code from a store function comes from that function, not from
// the disk. As with capture, the callback holds this object's address.
struct memory_files {
    std::map<std::string, std::vector<uint8_t>> files;
    file_writer w{[](void* c, const char* name, const uint8_t* b, uint64_t n) {
                      static_cast<memory_files*>(c)->files[name].assign(b, b + n);
                      return true;
                  },
                  this};
};

// Assembles the word byte by byte, so the tests read little-endian fields on a host of either byte
// order. There is no bounds check: o + 3 must lie inside v.
uint32_t u32(const std::vector<uint8_t>& v, size_t o) {
    return uint32_t(v[o]) | uint32_t(v[o + 1]) << 8 | uint32_t(v[o + 2]) << 16 | uint32_t(v[o + 3]) << 24;
}
// The inverse of u32: lowest byte first, whatever the host. It overwrites and never grows the
// vector, so callers resize before they patch a field at the end.
void put32(std::vector<uint8_t>& v, size_t o, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[o + size_t(i)] = uint8_t(x >> (8 * i));
}

// Three opaque coloured texels without a border. Alpha is 255 throughout and the channels differ,
// so an 8-bit store keeps three channels. The caller destroys the image.
astc_codec_image* rgb3x1() {
    astc_codec_image* img = allocate_image(8, 3, 1, 1, 0);
    const uint8_t t[12] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255};
    memcpy(img->data8.data(), t, 12);
    return img;
}

// Checks fields at fixed byte offsets instead of going through the loaders, so an error shared by
// a writer and its loader would still show.
TEST(AstcFiles, WriterBytesAndHeaders) {
    memory_files m;
    astc_codec_image* img = rgb3x1();
    // The return value is the number of channels stored: alpha is 255 everywhere, so it is dropped
    // and 3 remain.
    EXPECT_EQ(store_ktx_uncompressed_image(*img, "a.ktx", 8, &m.w), 3);
    const std::vector<uint8_t>& ktx = m.files["a.ktx"];
    // 64 bytes of header, 4 of image size and 12 of data: three RGB texels take 9 bytes and the
    // row is padded to a multiple of 4. The assertion stops the test here because the lines below
    // index into the bytes.
    ASSERT_EQ(ktx.size(), 80u);
    // The size field gives the 9 bytes before padding, although 12 follow it.
    EXPECT_EQ(u32(ktx, 64), 9u);
    EXPECT_EQ(std::vector<uint8_t>(ktx.begin() + 68, ktx.end()),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
    // Offset 44 is the depth, the ninth word after the 12-byte identifier; a flat image stores 0
    // there, not 1.
    EXPECT_EQ(u32(ktx, 44), 0u);
    EXPECT_EQ(store_dds_uncompressed_image(*img, "a.dds", 8, &m.w), 3);
    // 128 bytes of magic and header plus 9 of texels: the DDS row is not padded, and an 8-bit file
    // has no DX10 extension.
    EXPECT_EQ(m.files["a.dds"].size(), 137u);
    EXPECT_EQ(store_dds_uncompressed_image(*img, "b.dds", 16, &m.w), -1);  // the bitness must match
    destroy_image(img);

    astc_codec_image* vol = allocate_image(16, 2, 2, 4, 0);
    initialize_image(vol);
    // The 16-bit DDS store returns 4 for this grey opaque volume, where the KTX store below
    // reduces the same image to one channel.
    EXPECT_EQ(store_dds_uncompressed_image(*vol, "v.dds", 16, &m.w), 4);
    const std::vector<uint8_t>& dds = m.files["v.dds"];
    // 0x100F, the flags of a flat image, plus 0x800000, which says that the depth field at offset
    // 24 is valid.
    EXPECT_EQ(u32(dds, 8), 0x80100Fu);
    EXPECT_EQ(u32(dds, 24), 4u);
    // The second capabilities word marks the file as a volume; the flat grey image further down
    // has 0 here.
    EXPECT_EQ(u32(dds, 112), 0x200000u);
    // The DX10 extension starts at 128 with the format; its second word is the resource dimension,
    // where 4 means a 3D texture.
    EXPECT_EQ(u32(dds, 132), 4u);
    // 148 is the 128-byte start plus the 20-byte DX10 extension; the 16 texels then take four
    // 16-bit components, 8 bytes each.
    EXPECT_EQ(dds.size(), 148u + 2 * 2 * 4 * 8);
    EXPECT_EQ(store_ktx_uncompressed_image(*vol, "v.ktx", 16, &m.w), 129);  // grey, opaque: one FP16 each
    EXPECT_EQ(u32(m.files["v.ktx"], 44), 4u);
    // One 16-bit component for each of the 16 texels gives 32 bytes. Rows of two such texels are
    // already 4 bytes long, so no padding enters.
    EXPECT_EQ(u32(m.files["v.ktx"], 64), 2u * 2 * 4 * 2);
    destroy_image(vol);

    astc_codec_image* grey = allocate_image(8, 2, 2, 1, 0);
    initialize_image(grey);
    EXPECT_EQ(store_ktx_uncompressed_image(*grey, "g.ktx", 8, &m.w), 1);
    // Offset 24 is the GL format; 0x1909 is GL_LUMINANCE, the single-channel choice for a grey
    // opaque image.
    EXPECT_EQ(u32(m.files["g.ktx"], 24), 0x1909u);
    EXPECT_EQ(store_dds_uncompressed_image(*grey, "g.dds", 8, &m.w), 1);
    // Offset 88 is the bit count of a texel: one 8-bit channel.
    EXPECT_EQ(u32(m.files["g.dds"], 88), 8u);
    EXPECT_EQ(u32(m.files["g.dds"], 8), 0x100Fu);
    EXPECT_EQ(u32(m.files["g.dds"], 112), 0u);
    destroy_image(grey);
}

// Round trip through both containers at both bitnesses: store an image, load it with a border of
// 2, compare every component, then store the loaded image again and expect the same bytes.
TEST(AstcFiles, LoadingWhatTheWritersMade) {
    memory_files m;
    // The step of 37 makes neighbouring components differ, alpha included, so all four channels
    // have to be kept. The first texel is 11, 48, 85, 122.
    astc_codec_image* img = allocate_image(8, 5, 3, 1, 0);
    for (size_t i = 0; i < img->data8.size(); ++i)
        img->data8[i] = uint8_t(i * 37 + 11);
    astc_codec_image* h = allocate_image(16, 3, 2, 2, 0);
    // Finite positive halves that start at 0.125 (0x3000) and rise by 7 units in the last place,
    // so a swapped component, row or slice changes the result.
    for (size_t i = 0; i < h->data16.size(); ++i)
        h->data16[i] = uint16_t(0x3000 + i * 7);
    struct store {
        const astc_codec_image* img;
        const char* name;
        int bitness;
    };
    for (const store& st : {store{img, "i.ktx", 8}, store{img, "i.dds", 8}, store{h, "h.ktx", 16}, store{h, "h.dds", 16}}) {
        const char* fmt = nullptr;
        const int written = astc_codec_store_image(*st.img, st.name, st.bitness, &fmt, &m.w);
        ASSERT_GT(written, 0) << st.name;
        const std::vector<uint8_t>& f = m.files[st.name];
        int result = 0;
        const bool ktx = strstr(st.name, ".ktx") != nullptr;
        // The loaders are told to add a border of 2 the stored image lacks, which is why the
        // comparison below needs two different indices.
        astc_codec_image* back = ktx ? load_ktx_from_bytes(f.data(), f.size(), st.name, 2, &result, nullptr)
                                     : load_dds_from_bytes(f.data(), f.size(), st.name, 2, &result, nullptr);
        // Fatal, because the lines below dereference the image.
        ASSERT_TRUE(back) << st.name;
        // The 16-bit DDS writer counts channels only; its loader adds 128 for the bitness.
        EXPECT_EQ(result, written + (!ktx && st.bitness == 16 ? 128 : 0)) << st.name;
        EXPECT_EQ(back->padding, 2);
        // A loaded image has a border; the writers store its interior.
        EXPECT_EQ(ktx ? ktx_file_bytes(*back) : dds_file_bytes(*back), f) << st.name;
        for (int z = 0; z < st.img->zsize; ++z)
            for (int y = 0; y < st.img->ysize; ++y)
                for (int x = 0; x < st.img->xsize; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const size_t a = st.img->index(x, y, z) + size_t(c);
                        // The border shifts x and y by 2 in every image, but z only in a volume:
                        // the 5 x 3 x 1 image keeps its single slice at 0, while slice 1 of the 3
                        // x 2 x 2 image is found at 3.
                        const size_t b = back->index(x + 2, y + 2, st.img->zsize > 1 ? z + 2 : z) + size_t(c);
                        if (st.bitness == 8)
                            ASSERT_EQ(back->data8[b], st.img->data8[a]);
                        else
                            ASSERT_EQ(back->data16[b], st.img->data16[a]);
                    }
        destroy_image(back);
    }
    destroy_image(img);
    destroy_image(h);
}

// A bordered image (as the loaders make them, for the compressor's fetches) is stored with the
// channels of its texels: its border repeats only the first and last rows and columns, so a
// colour or an alpha in the last column or row must still reach the file. Through real files,
// read back by the loaders.
TEST(AstcFiles, BorderedImagesKeepTheChannelsOfTheirTexels) {
    vp_testing::TempDir dir;
    // Returns the stream's state after the write, so a file that could not be opened or written is
    // reported as a failure to the store function.
    const file_writer disk{[](void*, const char* name, const uint8_t* b, uint64_t n) {
                               std::ofstream f(name, std::ios::binary);
                               f.write(reinterpret_cast<const char*>(b), std::streamsize(n));
                               return bool(f);
                           },
                           nullptr};
    // The position counts from the first interior texel, without the border. The channels are
    // those the whole image needs once this one texel differs from the opaque grey around it.
    struct odd_texel {
        const char* what;
        int bitness, x, y;
        uint16_t rgba[4];
        int channels;
    };
    // A grey opaque 5 x 4 image with a border of 2, one texel set apart.
    const odd_texel cases[] = {
        {"colour in the last column", 8, 4, 1, {200, 30, 40, 255}, 3},
        {"alpha in the last row", 8, 2, 3, {90, 90, 90, 17}, 2},
        {"colour and alpha in the last corner", 8, 4, 3, {200, 30, 40, 17}, 4},
        {"FP16 colour in the last column", 16, 4, 0, {0x3C00, 0x3800, 0x3400, 0x3C00}, 3},
    };
    for (const odd_texel& c : cases)
        for (const char* ext : {".ktx", ".dds"}) {
            // Names the case and the extension in any failure inside the loop, where the line
            // alone would not tell the eight combinations apart.
            SCOPED_TRACE(std::string(c.what) + " " + ext);
            astc_codec_image* img = allocate_image(c.bitness, 5, 4, 1, 2);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) {
                    // The value depends on both x and y, so a shifted row or column is noticed:
                    // texel (4, 3) is 43 in 8 bits and 0x3043 in 16.
                    const uint16_t grey = uint16_t(c.bitness == 8 ? 10 * x + y : 0x3000 + 16 * x + y);
                    const uint16_t t[4] = {grey, grey, grey, uint16_t(c.bitness == 8 ? 255 : 0x3C00)};
                    const uint16_t* v = x == c.x && y == c.y ? c.rgba : t;
                    for (int k = 0; k < 4; ++k) {
                        // Interior coordinates move by the border of 2 in x and y; a flat image
                        // has no border in z.
                        const size_t i = img->index(x + 2, y + 2, 0) + size_t(k);
                        if (c.bitness == 8)
                            img->data8[i] = uint8_t(v[k]);
                        else
                            img->data16[i] = v[k];
                    }
                }
            // Must follow the loop above: the border is made from the edge texels, so filling it
            // earlier would copy values that are not there yet.
            fill_image_padding_area(img);
            const std::string name = dir.file(std::string("b") + ext);
            const char* fmt = nullptr;
            const bool ktx = ext[1] == 'k';
            // KTX adds 128 for 16-bit data, so the FP16 case gives 131. The DDS writer returns a
            // plain 4 for 16 bits, and the bare channel count for 8.
            const int want = ktx ? (c.bitness == 16 ? 128 : 0) + c.channels : c.bitness == 16 ? 4 : c.channels;
            EXPECT_EQ(astc_codec_store_image(*img, name.c_str(), c.bitness, &fmt, &disk), want);
            int result = 0;
            // Loaded without a border, so the file's texel (0, 0) must be the interior's first
            // texel and not a border texel.
            astc_codec_image* back = ktx ? load_ktx_uncompressed_image(name.c_str(), 0, &result, nullptr)
                                         : load_dds_uncompressed_image(name.c_str(), 0, &result, nullptr);
            ASSERT_TRUE(back);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x)
                    for (int k = 0; k < 4; ++k) {
                        // The source index skips the border of 2, the loaded one has none to skip:
                        // a and b name the same texel in two layouts.
                        const size_t a = img->index(x + 2, y + 2, 0) + size_t(k), b = back->index(x, y, 0) + size_t(k);
                        if (c.bitness == 8)
                            ASSERT_EQ(back->data8[b], img->data8[a]) << x << "," << y << " component " << k;
                        else
                            ASSERT_EQ(back->data16[b], img->data16[a]) << x << "," << y << " component " << k;
                    }
            destroy_image(back);
            destroy_image(img);
        }
}

// Builds the 64-byte KTX header and the 4-byte size of the first level, little-endian, for one
// face and one mipmap level. Nothing is checked, so a test can ask for inconsistent values; it
// appends the texels itself. Tests patch single fields afterwards: 12 is the endianness word, 48
// the layer count, 56 the level count.
std::vector<uint8_t> ktx_header(uint32_t type, uint32_t type_size, uint32_t format, uint32_t w, uint32_t h, uint32_t d,
                                uint32_t image_size) {
    std::vector<uint8_t> v(68, 0);
    const uint8_t magic[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    memcpy(v.data(), magic, 12);
    // The order is that of the file. The same format value serves as format, internal format and
    // base format; d is written as given, so 0 means a flat image.
    const uint32_t words[13] = {0x04030201, type, type_size, format, format, format, w, h, d, 0, 1, 1, 0};
    for (int i = 0; i < 13; ++i)
        put32(v, 12 + 4 * size_t(i), words[i]);
    put32(v, 64, image_size);
    return v;
}

TEST(AstcFiles, KtxReaderCases) {
    capture c;
    int r = 0;
    // Rows padded to 4 bytes do not match the header's size.
    std::vector<uint8_t> f = ktx_header(0x1401, 1, 0x1907, 3, 2, 0, 24);
    // All 24 bytes are supplied, so the load fails on the size comparison (3 x 2 x 3 = 18) and not
    // for want of data.
    f.resize(f.size() + 24);
    EXPECT_EQ(load_ktx_from_bytes(f.data(), f.size(), "p.ktx", 0, &r, &c.s), nullptr);
    EXPECT_EQ(r, -5);
    EXPECT_EQ(c.text, "p.ktx: KTX file inconsistency: computed surface size is 18 bytes, but specified size is 24 bytes\n");
    // Height and depth 0 read as 1; five mipmap levels warn and load the first.
    f = ktx_header(0x1401, 1, 0x1908, 2, 0, 0, 8);
    // Offset 56 is the number of mipmap levels. Only one level of data follows, which is enough
    // since the others are never reached.
    put32(f, 56, 5);
    f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    // The sink appends, so the text of the load before must go or the next comparison would see
    // both.
    c.text.clear();
    astc_codec_image* img = load_ktx_from_bytes(f.data(), f.size(), "m.ktx", 0, &r, &c.s);
    ASSERT_TRUE(img);
    EXPECT_EQ(r, 4);
    EXPECT_EQ(img->ysize, 1);
    EXPECT_EQ(img->zsize, 1);
    EXPECT_EQ(c.text, "warning: KTX file m.ktx has 5 mipmap levels; only the first one will be encoded.\n");
    destroy_image(img);
    // Counts past 31 bits are printed unsigned.
    put32(f, 56, 0x80000000);
    // Offset 48 is the number of array layers. Both counts have the top bit set and would print as
    // negative through a signed format.
    put32(f, 48, 0x90000000);
    c.text.clear();
    img = load_ktx_from_bytes(f.data(), f.size(), "m.ktx", 0, &r, &c.s);
    ASSERT_TRUE(img);
    EXPECT_EQ(c.text, "warning: KTX file m.ktx has 2147483648 mipmap levels; only the first one will be encoded.\n"
                      "warning: KTX file m.ktx contains a texture array with 2415919104 layers; only the first one will "
                      "be encoded.\n");
    destroy_image(img);
    // A byte-swapped file of 16-bit components loads as its host-order twin.
    std::vector<uint8_t> host = ktx_header(0x140B, 2, 0x190A, 2, 1, 0, 8);
    // Two texels of luminance and alpha as little-endian halves: (0x3C00, 0x3800) and (0x3455, 0).
    host.insert(host.end(), {0x00, 0x3C, 0x00, 0x38, 0x55, 0x34, 0x00, 0x00});
    std::vector<uint8_t> swapped = host;
    // Starts at 12 because the identifier is a byte string and has no byte order. The loop runs to
    // 68, so the image size word is swapped with the header.
    for (size_t o = 12; o < 68; o += 4)
        put32(swapped, o, u32_byterev(u32(host, o)));
    // The texels are swapped in pairs, by the 16-bit component size, not as 32-bit words.
    for (size_t o = 68; o < swapped.size(); o += 2)
        std::swap(swapped[o], swapped[o + 1]);
    int r1 = 0, r2 = 0;
    astc_codec_image* a = load_ktx_from_bytes(host.data(), host.size(), "h", 0, &r1, nullptr);
    astc_codec_image* b = load_ktx_from_bytes(swapped.data(), swapped.size(), "s", 0, &r2, nullptr);
    ASSERT_TRUE(a && b);
    // 128 for 16-bit data plus the two channels of the file.
    EXPECT_EQ(r1, 130);
    EXPECT_EQ(r2, 130);
    EXPECT_EQ(a->data16, b->data16);
    // Luminance goes to the colour components and the file's second component to alpha, at index
    // 3.
    EXPECT_EQ(a->data16[0], 0x3C00);
    EXPECT_EQ(a->data16[3], 0x3800);
    destroy_image(a);
    destroy_image(b);
    // Both format and type unsupported: the format is reported.
    f = ktx_header(0x1234, 1, 0x4321, 1, 1, 0, 1);
    c.text.clear();
    EXPECT_EQ(load_ktx_from_bytes(f.data(), f.size(), "u.ktx", 0, &r, &c.s), nullptr);
    EXPECT_EQ(r, -5);
    EXPECT_EQ(c.text, "KTX file u.ktx has unsupported GL format\n");
    // The error table.
    struct bad {
        std::vector<uint8_t> bytes;
        int code;
        std::string message;
    };
    std::vector<uint8_t> magic = ktx_header(0x1401, 1, 0x1908, 1, 1, 0, 4);
    // One damaged byte of the identifier is enough for a refusal; the rest of the header is valid,
    // so nothing else can cause the error.
    magic[1] = 0;
    std::vector<uint8_t> endian = ktx_header(0x1401, 1, 0x1908, 1, 1, 0, 4);
    // Neither 0x04030201 nor its byte-swapped form, so the order of the file cannot be told.
    put32(endian, 12, 0x11223344);
    // 2 x 2 texels of 4 bytes need 16 and the header says so, but only 15 follow: the sizes agree
    // and the read fails, hence -6 and not -5.
    std::vector<uint8_t> short_data = ktx_header(0x1401, 1, 0x1908, 2, 2, 0, 16);
    short_data.resize(short_data.size() + 15);
    // The size is 4 x (2^32 - 1)^3, just below 2^98, so neither 32-bit nor 64-bit arithmetic can
    // hold the number in the message.
    std::vector<uint8_t> huge = ktx_header(0x1401, 1, 0x1908, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0);
    const bad cases[] = {
        {std::vector<uint8_t>(63, 0), -2, "Failed to read header of KTX file x\n"},
        {magic, -3, "File x does not have a valid KTX header\n"},
        {endian, -3, "File x does not have a valid KTX header\n"},
        {ktx_header(0, 1, 0x1908, 1, 1, 0, 4), -4, "File x appears to be compressed, not supported as input\n"},
        {ktx_header(0x1401, 1, 0x1908, 1, 1, 0, 4), -6, "Failed to read file x\n"},
        {short_data, -6, "Failed to read file x\n"},
        // Sizes past 31 or 64 bits are reported as they are, never wrapped.
        {huge, -5,
         "x: KTX file inconsistency: computed surface size is 316912649835696421541200789500 bytes, but specified size "
         "is 0 bytes\n"},
        {ktx_header(0x1401, 1, 0x1908, 0x30000000, 1, 0, 4), -5,
         "x: KTX file inconsistency: computed surface size is 3221225472 bytes, but specified size is 4 bytes\n"},
        {ktx_header(0x1401, 1, 0x1908, 1, 1, 0, 0xFFFFFFFF), -5,
         "x: KTX file inconsistency: computed surface size is 4 bytes, but specified size is 4294967295 bytes\n"}};
    for (const bad& bc : cases) {
        // A new capture for each case, so the text compared is that of one load.
        capture e;
        EXPECT_EQ(load_ktx_from_bytes(bc.bytes.data(), bc.bytes.size(), "x", 0, &r, &e.s), nullptr);
        EXPECT_EQ(r, bc.code);
        EXPECT_EQ(e.text, bc.message);
    }
    // A name of any length is reported whole, with its line end: paths run to thousands of bytes.
    for (const std::string& name : {std::string("/nonexistent/x.ktx"), "/nonexistent/" + std::string(3000, 'n') + ".ktx"}) {
        capture e;
        EXPECT_EQ(load_ktx_uncompressed_image(name.c_str(), 0, &r, &e.s), nullptr);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(e.text, "Failed to open file " + name + "\n");
        e.text.clear();
        EXPECT_EQ(load_dds_uncompressed_image(name.c_str(), 0, &r, &e.s), nullptr);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(e.text, "Failed to open file " + name + "\n");
    }
}

// Lengths are given in bytes, and only whole units are swapped: the fifth byte of a 16-bit buffer,
// or bytes five to seven of a 32-bit one, stay as they are.
TEST(AstcFiles, ByteSwapsOfWholeUnits) {
    struct swap_case {
        void (*swap)(uint8_t*, uint64_t);
        std::vector<uint8_t> in, out;
    };
    const swap_case cases[] = {
        {byteswap_16bit_words, {1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}},
        {byteswap_16bit_words, {1}, {1}},
        {byteswap_32bit_words, {1, 2, 3, 4, 5, 6, 7}, {4, 3, 2, 1, 5, 6, 7}},
        {byteswap_32bit_words, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
    };
    for (const swap_case& c : cases) {
        // The swap works in place, so it runs on a copy of the constant input.
        std::vector<uint8_t> v = c.in;
        c.swap(v.data(), v.size());
        EXPECT_EQ(v, c.out);
    }
    // The 13 words that follow the identifier. Each has its own value, 0x01020304 up to
    // 0x01020310, so a word left out or swapped into the wrong place is noticed.
    uint32_t words[13];
    for (uint32_t i = 0; i < 13; ++i)
        words[i] = 0x01020304u + i;
    byteswap_ktx_header(words);
    for (uint32_t i = 0; i < 13; ++i)
        EXPECT_EQ(words[i], u32_byterev(0x01020304u + i));
}

// Builds the 4-byte magic and the 124-byte header, little-endian. The masks r, g, b and a apply to
// a texel read as a little-endian number, so 0xFF is its first byte in the file. Texels, and the
// DX10 extension where the FourCC asks for it, are appended by the caller.
std::vector<uint8_t> dds_header(uint32_t pf_flags, uint32_t fourcc, uint32_t bits, uint32_t r, uint32_t g, uint32_t b,
                                uint32_t a, uint32_t w, uint32_t h) {
    std::vector<uint8_t> v(128, 0);
    put32(v, 0, 0x20534444);
    put32(v, 4, 124);
    put32(v, 8, 0x100F);
    // The file has height before width, the reverse of the parameter order.
    put32(v, 12, h);
    put32(v, 16, w);
    put32(v, 24, 7);  // ignored without the DEPTH flag
    put32(v, 76, 32);
    put32(v, 80, pf_flags);
    put32(v, 84, fourcc);
    put32(v, 88, bits);
    put32(v, 92, r);
    put32(v, 96, g);
    put32(v, 100, b);
    put32(v, 104, a);
    return v;
}

TEST(AstcFiles, DdsReaderCases) {
    int r = 0;
    // RGB, 32 bits, no alpha mask: alpha 255, four components counted.
    std::vector<uint8_t> f = dds_header(0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0, 2, 1);
    f.insert(f.end(), {1, 2, 3, 99, 4, 5, 6, 98});
    astc_codec_image* img = load_dds_from_bytes(f.data(), f.size(), "x", 0, &r, nullptr);
    ASSERT_TRUE(img);
    EXPECT_EQ(r, 4);
    // The header's depth field says 7, but without its flag the image stays flat.
    EXPECT_EQ(img->zsize, 1);
    EXPECT_EQ(img->data8, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    destroy_image(img);
    // The order of recognition: BGRA before RGBX.
    f = dds_header(0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 1, 1);
    f.insert(f.end(), {1, 2, 3, 4});
    img = load_dds_from_bytes(f.data(), f.size(), "x", 0, &r, nullptr);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->data8, (std::vector<uint8_t>{3, 2, 1, 4}));
    destroy_image(img);
    // 16-bit luminance UNORM: 65535 is 1.0, 0 is 0.
    f = dds_header(0x20000, 0, 16, 0xFFFF, 0, 0, 0, 2, 1);
    f.insert(f.end(), {0xFF, 0xFF, 0, 0});
    img = load_dds_from_bytes(f.data(), f.size(), "x", 0, &r, nullptr);
    ASSERT_TRUE(img);
    // 16-bit UNORM data becomes binary16 in memory: 128 for the bitness plus one channel.
    EXPECT_EQ(r, 129);
    EXPECT_EQ(img->data16[0], 0x3C00);
    // Index 4 is the red component of the second texel.
    EXPECT_EQ(img->data16[4], 0x0000);
    destroy_image(img);
    // FP32 through DX10: rounded to nearest binary16, ties to even.
    f = dds_header(0x4, 0x30315844, 0, 0, 0, 0, 0, 1, 1);
    // Makes room for the 20-byte DX10 extension before its first word, the DXGI format, is set;
    // format 2 is four 32-bit floats.
    f.resize(148, 0);
    put32(f, 128, 2);
    // 0x3F801000 is 1 + 2^-11, halfway between the halves 0x3C00 and 0x3C01, and goes to the even
    // 0x3C00. 0x3F803000 is halfway between 0x3C01 and 0x3C02 and goes up to the even 0x3C02.
    // Plain truncation would give 0x3C01 there.
    for (uint32_t v : {0x3F801000u, 0x3F803000u, 0x3F800000u, 0x40000000u}) {
        f.resize(f.size() + 4);
        put32(f, f.size() - 4, v);
    }
    img = load_dds_from_bytes(f.data(), f.size(), "x", 0, &r, nullptr);
    ASSERT_TRUE(img);
    EXPECT_EQ(r, 132);
    EXPECT_EQ(img->data16, (std::vector<uint16_t>{0x3C00, 0x3C02, 0x3C00, 0x4000}));
    destroy_image(img);
    struct bad {
        std::vector<uint8_t> bytes;
        int code;
        std::string message;
    };
    std::vector<uint8_t> size124 = dds_header(0x40, 0, 24, 0xFF, 0xFF00, 0xFF0000, 0, 1, 1);
    // The header's own size field must be 124.
    put32(size124, 4, 123);
    // The FourCC announces the extension but the file ends at 128 bytes, so this counts as a
    // header that could not be read (-2), not as an unsupported format (-4).
    std::vector<uint8_t> dx10_short = dds_header(0x4, 0x30315844, 0, 0, 0, 0, 0, 1, 1);
    std::vector<uint8_t> dxgi = dds_header(0x4, 0x30315844, 0, 0, 0, 0, 0, 1, 1);
    dxgi.resize(148, 0);
    put32(dxgi, 128, 71);
    // 60000 x 60000 x 4 is 14.4 billion bytes, more than 32 bits can count, and no texels follow;
    // the load must end in a read error.
    std::vector<uint8_t> huge = dds_header(0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 60000, 60000);
    const bad cases[] = {
        {std::vector<uint8_t>(127, 0), -2, "Failed to read header of DDS file x\n"},
        {size124, -3, "File x does not have a valid DDS header\n"},
        {dds_header(0x4, 0x31545844, 0, 0, 0, 0, 0, 4, 4), -4, "DDS file x is compressed, not supported\n"},
        {dx10_short, -2, "Failed to read header of DDS file x\n"},
        {dxgi, -4, "DDS file x: DXGI format not supported by codec\n"},
        {dds_header(0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0, 1, 1), -4, "DDS file x: Non-DXGI format not supported by codec\n"},
        {dds_header(0x40, 0, 24, 0xFF, 0xFF00, 0xFF0000, 0, 2, 1), -6, "Failed to read file x\n"},
        {huge, -6, "Failed to read file x\n"}};
    for (const bad& bc : cases) {
        capture e;
        EXPECT_EQ(load_dds_from_bytes(bc.bytes.data(), bc.bytes.size(), "x", 0, &r, &e.s), nullptr);
        EXPECT_EQ(r, bc.code) << bc.message;
        EXPECT_EQ(e.text, bc.message);
    }
}

// Files whose one extent passes 65536 texels load whole, with their border; a width beyond an
// int cannot be an image's.
TEST(AstcFiles, LongThinFilesLoad) {
    vp_testing::TempDir dir;
    // Above 65536, so an extent kept in 16 bits would be cut to 4465.
    const uint32_t kLong = 70001;
    std::vector<uint8_t> texels(size_t(kLong) * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint8_t(i * 7 + 1);
    std::vector<uint8_t> ktx_wide = ktx_header(0x1401, 1, 0x1908, kLong, 1, 0, kLong * 4);
    ktx_wide.insert(ktx_wide.end(), texels.begin(), texels.end());
    std::vector<uint8_t> ktx_deep = ktx_header(0x1401, 1, 0x1908, 1, 1, kLong, kLong * 4);
    ktx_deep.insert(ktx_deep.end(), texels.begin(), texels.end());
    std::vector<uint8_t> dds_tall = dds_header(0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 1, kLong);
    dds_tall.insert(dds_tall.end(), texels.begin(), texels.end());
    // The bytes are held by pointer, so the vectors above must live as long as the table.
    struct file {
        const char* name;
        const std::vector<uint8_t>* bytes;
        int w, h, d;
    };
    const file files[] = {{"wide.ktx", &ktx_wide, int(kLong), 1, 1},
                          {"deep.ktx", &ktx_deep, 1, 1, int(kLong)},
                          {"tall.dds", &dds_tall, 1, int(kLong), 1}};
    for (const file& f : files) {
        const std::string path = dir.path() + "/" + f.name;
        // The stream is a temporary: it is closed, and so flushed, at the end of the statement,
        // before the loader opens the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes->data()),
                                                    std::streamsize(f.bytes->size()));
        capture c;
        int r = 0;
        const bool dds = std::string(f.name).find(".dds") != std::string::npos;
        astc_codec_image* img = dds ? load_dds_uncompressed_image(path.c_str(), 1, &r, &c.s)
                                    : load_ktx_uncompressed_image(path.c_str(), 1, &r, &c.s);
        ASSERT_TRUE(img) << f.name << ": " << c.text;
        EXPECT_EQ(r, 4);
        EXPECT_EQ(c.text, "");
        EXPECT_EQ(img->xsize, f.w);
        EXPECT_EQ(img->ysize, f.h);
        EXPECT_EQ(img->zsize, f.d);
        // Mismatches are counted and checked once at the end, so a broken load gives one failure
        // and not up to 70001.
        size_t wrong = 0;
        for (int z = 0; z < f.d; ++z)
            for (int y = 0; y < f.h; ++y)
                for (int x = 0; x < f.w; ++x) {
                    // In each file two of the three extents are 1, so the sum of the coordinates
                    // is simply the one that varies, and with it the texel's place in the file.
                    const size_t t = size_t(x) + size_t(y) + size_t(z);
                    // The border of 1 shifts x and y always, and z only for the deep file.
                    wrong += memcmp(&img->data8[img->index(x + 1, y + 1, f.d == 1 ? 0 : z + 1)], &texels[4 * t], 4) != 0;
                }
        EXPECT_EQ(wrong, 0u) << f.name;
        destroy_image(img);
    }
    // 2^31 texels of one byte: the header and the data agree, but no image is that wide.
    std::vector<uint8_t> beyond = ktx_header(0x1401, 1, 0x1903, 0x80000000u, 1, 0, 0x80000000u);
    beyond.resize(beyond.size() + 16);
    capture c;
    int r = 0;
    EXPECT_EQ(load_ktx_from_bytes(beyond.data(), beyond.size(), "x", 0, &r, &c.s), nullptr);
    EXPECT_EQ(r, -6);
    EXPECT_EQ(c.text, "Failed to read file x\n");
}

// Files longer than 4 GiB (sparse here, so they take no disk): only the header, what lies before
// the first level and the level itself are read, and the image loads.
TEST(AstcFiles, FilesPastFourGibibytesLoadTheirFirstLevel) {
    vp_testing::TempDir dir;
    const uint8_t texels[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> ktx = ktx_header(0x1401, 1, 0x1907, 3, 1, 0, 9);
    // Two levels are declared so that the loader has a reason to leave the rest of the long file
    // alone; it warns and takes the first.
    put32(ktx, 56, 2);
    ktx.insert(ktx.end(), texels, texels + 9);
    std::vector<uint8_t> dds = dds_header(0x40, 0, 24, 0xFF, 0xFF00, 0xFF0000, 0, 3, 1);
    dds.insert(dds.end(), texels, texels + 9);
    struct file {
        const char* name;
        const std::vector<uint8_t>* bytes;
        int result;
        const char* text;
    };
    const file files[] = {
        {"huge.ktx", &ktx, 3, "warning: KTX file NAME has 2 mipmap levels; only the first one will be encoded.\n"},
        {"huge.dds", &dds, 3, ""}};
    for (const file& f : files) {
        const std::string path = dir.path() + "/" + f.name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes->data()),
                                                    std::streamsize(f.bytes->size()));
        // Grows the file without writing, to 4 GiB plus 4096 bytes; a length cut to 32 bits would
        // read as 4096. The cast comes before the shift because shifting a 32-bit int by 32 is
        // undefined.
        ASSERT_EQ(truncate(path.c_str(), (off_t(1) << 32) + 4096), 0) << path;
        capture c;
        int r = 0;
        const bool is_dds = std::string(f.name).find(".dds") != std::string::npos;
        astc_codec_image* img = is_dds ? load_dds_uncompressed_image(path.c_str(), 0, &r, &c.s)
                                       : load_ktx_uncompressed_image(path.c_str(), 0, &r, &c.s);
        std::string text = f.text;
        // The path is known only at run time, so it replaces the marker here; the DDS text has no
        // marker and stays empty.
        if (text.find("NAME") != std::string::npos)
            text.replace(text.find("NAME"), 4, path);
        EXPECT_EQ(c.text, text) << f.name;
        ASSERT_TRUE(img) << f.name;
        EXPECT_EQ(r, f.result) << f.name;
        EXPECT_EQ(img->xsize, 3);
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(img->data8[img->index(x, 0, 0) + size_t(k)], texels[3 * x + k]) << f.name << " " << x;
        destroy_image(img);
        unlink(path.c_str());
    }
}

// The extension picks the writer, in all lower or all upper case, and fmt receives the name of the
// choice even when the store returns -1.
TEST(AstcFiles, WriterChoiceByName) {
    memory_files m;
    astc_codec_image* img = rgb3x1();
    const char* fmt = nullptr;
    EXPECT_EQ(astc_codec_store_image(*img, "001.dds", 8, &fmt, &m.w), 3);
    EXPECT_STREQ(fmt, "DDS");
    EXPECT_EQ(m.files.count("001.dds"), 1u);
    EXPECT_EQ(astc_codec_store_image(*img, "a.KTX", 8, &fmt, &m.w), 3);
    EXPECT_STREQ(fmt, "KTX");
    // A bare extension with nothing before it, a mixed-case one and an unknown one all fall
    // through to the last choice, reported as TGA at 8 bits and HTGA at 16.
    for (const char* name : {".dds", "a.Dds", "a.png", "a.htga"}) {
        EXPECT_EQ(astc_codec_store_image(*img, name, 8, &fmt, &m.w), -1) << name;
        EXPECT_STREQ(fmt, "TGA");
    }
    EXPECT_EQ(astc_codec_store_image(*img, "a.png", 16, &fmt, &m.w), -1);
    EXPECT_STREQ(fmt, "HTGA");
    // Only the DDS and KTX stores reached the writer; the refused names left no file behind.
    EXPECT_EQ(m.files.size(), 2u);
    // 251 characters with the extension. The name is still recognised as EXR, but the result is
    // -1, not the -99 of a converter that fails.
    const std::string long_exr = std::string(247, 'a') + ".exr";
    EXPECT_EQ(astc_codec_store_image(*img, long_exr.c_str(), 8, &fmt, &m.w), -1);
    EXPECT_STREQ(fmt, "EXR");
    EXPECT_EQ(get_output_filename_enforced_bitness("a.htga"), 16);
    EXPECT_EQ(get_output_filename_enforced_bitness("a.TGA"), 8);
    EXPECT_EQ(get_output_filename_enforced_bitness("a.exr"), 16);
    // -1 means that the name fixes no bitness: KTX and DDS take both, and a bare or mixed-case
    // extension is not recognised. A null name gives the same answer.
    for (const char* name : {"a.ktx", "a.dds", ".tga", "a.Tga"})
        EXPECT_EQ(get_output_filename_enforced_bitness(name), -1) << name;
    EXPECT_EQ(get_output_filename_enforced_bitness(nullptr), -1);
    EXPECT_EQ(u32_byterev(0x11223344), 0x44332211u);
    destroy_image(img);
}

// Without a sink the loaders print on standard output; a directory opens but has no header, a
// FIFO is refused before anything could wait on it.
TEST(AstcFiles, LoadersWithoutASinkPrintOnStandardOutput) {
    const vp_testing::TempDir files;
    const std::string dir = files.path(), fifo = dir + "/fifo", missing = dir + "/missing.ktx";
    // Fatal, since the FIFO cases below expect the path to exist.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct load_case {
        std::string name;
        bool ktx;
        int code;
        std::string message;
    };
    const load_case cases[] = {{missing, true, -1, "Failed to open file " + missing + "\n"},
                               {missing, false, -1, "Failed to open file " + missing + "\n"},
                               {dir, true, -2, "Failed to read header of KTX file " + dir + "\n"},
                               {dir, false, -2, "Failed to read header of DDS file " + dir + "\n"},
                               {fifo, true, -1, "Failed to open file " + fifo + "\n"},
                               {fifo, false, -1, "Failed to open file " + fifo + "\n"}};
    for (const load_case& c : cases) {
        int r = 0;
        // Capturing starts just before the load and is ended by GetCapturedStdout, so each
        // comparison sees the output of a single loader. The null sink is what sends the message
        // there.
        testing::internal::CaptureStdout();
        astc_codec_image* img = c.ktx ? load_ktx_uncompressed_image(c.name.c_str(), 0, &r, nullptr)
                                      : load_dds_uncompressed_image(c.name.c_str(), 0, &r, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(r, c.code) << c.message;
    }
}

// The EXR path starts the converter named by the environment, without a shell, with -e, the
// temporary name and the output name, and removes the temporary afterwards.
TEST(AstcFiles, ExrThroughAStandInConverter) {
    const vp_testing::TempDir files;
    const std::string dir = files.path(), script = dir + "/convert", log = dir + "/args";
    // The path is read once: it names no program until the script is written below.
    setenv("ASTC_EXR_CONVERTER", script.c_str(), 1);
    memory_files m;
    astc_codec_image* img = rgb3x1();
    // The quote, the dollar sign and the space would all be altered by a shell; finding the name
    // intact in the log below shows that it was passed as one argument.
    const std::string out = dir + "/pic's $name.exr";
    struct stat st;
    const char* fmt = nullptr;
    // A converter that cannot be started gives -99, and the temporary is removed all the same.
    std::ofstream(out + ".htga") << "temp";
    // The script does not exist yet, so there is nothing to start. The test made the temporary,
    // the output name plus .htga, itself, so that its removal can be observed.
    EXPECT_EQ(astc_codec_store_image(*img, out.c_str(), 16, &fmt, &m.w), -99);
    EXPECT_STREQ(fmt, "EXR");
    EXPECT_EQ(stat((out + ".htga").c_str(), &st), -1);
    // The script appends each argument to the log on a line of its own and exits with the number
    // in the status file, so later steps change the outcome without rewriting the script.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " << log
                          << "; done\nexit $(cat " << dir << "/status)\n";
    // Needed because the stream creates a file without execute permission, and the converter would
    // again fail to start.
    chmod(script.c_str(), 0755);
    std::ofstream(out + ".htga") << "temp";
    std::ofstream(dir + "/status") << "0\n";
    // Cleared so that the check below proves this call set it, not the one before.
    fmt = nullptr;
    // A conversion that ran gives -1.
    EXPECT_EQ(astc_codec_store_image(*img, out.c_str(), 16, &fmt, &m.w), -1);
    EXPECT_STREQ(fmt, "EXR");
    // Read before the third store, which runs the script again and appends its arguments to the
    // same log.
    std::ifstream in(log);
    std::string a, b, c;
    std::getline(in, a);
    std::getline(in, b);
    std::getline(in, c);
    EXPECT_EQ(a, "-e");
    EXPECT_EQ(b, out + ".htga");
    EXPECT_EQ(c, out);
    EXPECT_EQ(stat((out + ".htga").c_str(), &st), -1);
    // A conversion that failed gives -99 and removes the temporary too.
    std::ofstream(dir + "/status") << "3\n";
    // The store before removed the temporary, so it is made again; otherwise the check for its
    // removal would pass without meaning anything.
    std::ofstream(out + ".htga") << "temp";
    EXPECT_EQ(astc_codec_store_image(*img, out.c_str(), 16, &fmt, &m.w), -99);
    EXPECT_EQ(stat((out + ".htga").c_str(), &st), -1);
    destroy_image(img);
}

// With no converter named by an absolute path the EXR store starts nothing and prints nothing:
// -99 alone tells the caller. The path is read once, so each case has a process of its own.
struct NoConverter {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* label;
    const char* value; // null: unset
};

class AstcFilesNoConverter : public testing::TestWithParam<NoConverter> {};

TEST_P(AstcFilesNoConverter, TheStoreFailsWithoutAWord) {
    // A value read by an earlier EXR store would stay in force for the whole process, so the
    // environment is set and the store called inside the new one.
    vp_testing::inNewProcess([] {
        const NoConverter& c = GetParam();
        if (c.value)
            setenv("ASTC_EXR_CONVERTER", c.value, 1);
        else
            unsetenv("ASTC_EXR_CONVERTER");
        const vp_testing::TempDir files;
        const std::string out = files.file("pic.exr");
        std::ofstream(out + ".htga") << "temp";
        memory_files m;
        astc_codec_image* img = rgb3x1();
        const char* fmt = nullptr;
        // Both streams are captured around the store alone, so whatever the library printed on
        // either would fail the comparison.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(astc_codec_store_image(*img, out.c_str(), 16, &fmt, &m.w), -99);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_STREQ(fmt, "EXR");
        struct stat st;
        // The temporary goes even though no converter was ever started.
        EXPECT_EQ(stat((out + ".htga").c_str(), &st), -1);
        // The EXR path never hands anything to the file writer here.
        EXPECT_TRUE(m.files.empty());
        destroy_image(img);
    });
}

// Three ways to name no absolute path: no variable, an empty one and a relative path. The lambda
// uses the label as the name, so a failure shows the case instead of an index.
INSTANTIATE_TEST_SUITE_P(NoAbsolutePath, AstcFilesNoConverter,
                         testing::Values(NoConverter{"Unset", nullptr}, NoConverter{"Empty", ""},
                                         NoConverter{"Relative", "bin/convert"}),
                         [](const testing::TestParamInfo<NoConverter>& i) { return std::string(i.param.label); });

} // namespace
