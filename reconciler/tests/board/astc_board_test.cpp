// An ASTC texture through the real platform: a cluster core's program replays a 64-bit Vulkan
// target's stream through semihosting and hostwire on lavapipe, which has no ASTC. The target
// writes ASTC blocks into a mapped buffer, copies them into two ASTC images (4x4 and 12x12
// blocks, the second with partial blocks), blits both into a window-system image and releases
// it; the display processor's writeback rows hold the texels the blocks stand for. The blocks are
// built here, each with texels that follow from the format's rules without a decoder.
#include <gtest/gtest.h>

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_stream.h"
#include "vk_wire.h"

namespace {

using namespace board_stream;
using vkwire::Wire;

using Block = std::array<uint8_t, 16>;
using Rgb = std::array<uint8_t, 3>;

void putBits(Block& b, int pos, int n, uint32_t v) {
    for (int i = 0; i < n; ++i)
        if (v >> i & 1)
            b[size_t((pos + i) / 8)] |= uint8_t(1 << ((pos + i) % 8));
}

// A block and its texels: texel t (row by row) shows palette[pick(t)].
struct Known {
    Block bytes;
    std::array<Rgb, 4> palette;
    uint32_t (*pick)(int t, uint64_t arg);
    uint64_t arg;
};
uint32_t one(int, uint64_t) { return 0; }
uint32_t maskBit(int t, uint64_t mask) { return uint32_t(mask >> t & 1); }
uint32_t column4(int t, uint64_t) { return uint32_t(t % 4); }
uint32_t column12(int t, uint64_t columns) { return uint32_t(columns >> (t % 12) & 1); }

const Rgb kMagenta{255, 0, 255};
Known solid(const Block& b, Rgb c) { return {b, {c, c, c, c}, one, 0}; }

// One partition on a 4x4 block: block mode 66 (a 4x4 grid of 2-bit weights: 0, 21, 43, 64),
// endpoint mode `cem` at bit 13 and its values as plain bytes from bit 17 (the 79 colour bits
// hold them at 256 levels); texel t has weight 64 where bit t of `far` is set, else 0, so it
// shows the second endpoint or the first exactly.
Known endpoints4x4(int cem, std::vector<uint32_t> values, uint16_t far, Rgb e0, Rgb e1) {
    Block b{};
    putBits(b, 0, 11, 66);
    putBits(b, 13, 4, uint32_t(cem));
    for (size_t i = 0; i < values.size(); ++i)
        putBits(b, 17 + 8 * int(i), 8, values[i]);
    for (int t = 0; t < 16; ++t)
        if (far >> t & 1)
            putBits(b, 126 - 2 * t, 2, 3);  // weight symbols are stored bit-reversed from the top
    return {b, {e0, e1, e0, e1}, maskBit, far};
}

// One partition on a 12x12 block: block mode 100 (a 12x5 grid of 1-bit weights, 0 or 64), so
// each texel column takes its own grid column's weight exactly and the rows' infill mixes equal
// weights; endpoint mode `cem` with its values as plain bytes from bit 17 (51 colour bits).
Known stripes12x12(int cem, std::vector<uint32_t> values, uint16_t columns, Rgb e0, Rgb e1) {
    Block b{};
    putBits(b, 0, 11, 100);
    putBits(b, 13, 4, uint32_t(cem));
    for (size_t i = 0; i < values.size(); ++i)
        putBits(b, 17 + 8 * int(i), 8, values[i]);
    for (int g = 0; g < 60; ++g)
        if (columns >> (g % 12) & 1)
            putBits(b, 127 - g, 1, 1);
    return {b, {e0, e1, e0, e1}, column12, columns};
}

// A void extent of one UNORM16 colour (8-bit values widened by 257 come back exactly).
Block voidExtent(uint16_t r, uint16_t g, uint16_t bl, uint16_t a = 0xFFFF) {
    Block b{0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int c = 0; c < 4; ++c) {
        const uint16_t v = std::array<uint16_t, 4>{r, g, bl, a}[size_t(c)];
        b[size_t(8 + 2 * c)] = uint8_t(v);
        b[size_t(9 + 2 * c)] = uint8_t(v >> 8);
    }
    return b;
}

// The 4x4 image: 16 blocks row by row. Error blocks (a reserved mode, a grid larger than the
// block, void-extent reserved bits cleared, an FP16 void extent and HDR endpoints under the LDR
// profile) show opaque magenta.
std::vector<Known> image4x4() {
    Block reserved{}, tooLarge{}, badReserved = voidExtent(0x8080, 0x8080, 0x8080), fp16{};
    putBits(tooLarge, 0, 11, 260);  // a 6x6 grid
    badReserved[1] = 0xF5;
    fp16 = {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x3C, 0x00, 0x38, 0x00, 0x00, 0x00, 0x3C};
    // Two partitions, index 1 (rows 0110 / 1110 / 1100 / 1100), luminance 50 and 200, weights 0.
    const Block twoPartitions{0x42, 0x28, 0x00, 0x40, 0x46, 0x06, 0x19, 0x19, 0, 0, 0, 0, 0, 0, 0, 0};
    // A grey ramp: a 4x4 grid of weights 0, 21, 43, 64 along each row between black and white:
    // 0, 21504, 44031 and 65535 in 16 bits, stored as 0, 84, 171 and 255.
    const Block ramp{0x42, 0x00, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x27, 0x27, 0x27, 0x27};
    const Rgb g50{50, 50, 50}, g200{200, 200, 200};
    return {
        solid(reserved, kMagenta), solid(voidExtent(0x8080, 0x8080, 0x8080), {128, 128, 128}),
        {ramp, {Rgb{0, 0, 0}, Rgb{84, 84, 84}, Rgb{171, 171, 171}, Rgb{255, 255, 255}}, column4, 0},
        {twoPartitions, {g50, g200, g50, g200}, maskBit, 0b0011'0011'0111'0110},
        solid(voidExtent(0xFFFF, 0, 0), {255, 0, 0}), solid(voidExtent(30 * 257, 60 * 257, 90 * 257), {30, 60, 90}),
        solid(badReserved, kMagenta), solid(fp16, kMagenta),
        // RGB direct; the same with the first endpoint brighter: blue-contracted and swapped.
        endpoints4x4(8, {10, 200, 20, 100, 30, 60}, 0x5A5A, {10, 20, 30}, {200, 100, 60}),
        endpoints4x4(8, {200, 10, 100, 20, 60, 30}, 0x0F0F, {20, 25, 30}, {130, 80, 60}),
        // RGB base and scale 128/256; RGB base and offsets (+8, +8, -1, the second with its top
        // bit carried into the base).
        endpoints4x4(6, {100, 200, 50, 128}, 0x3366, {50, 100, 25}, {100, 200, 50}),
        endpoints4x4(9, {100, 0x10, 0x40, 0x90, 60, 0x7E}, 0xF00F, {50, 160, 30}, {58, 168, 29}),
        // Luminance base and offset; luminance and alpha (alpha does not reach the writeback).
        endpoints4x4(1, {0x80, 0xC5}, 0x8421, {224, 224, 224}, {229, 229, 229}),
        endpoints4x4(4, {10, 200, 40, 250}, 0x1248, {10, 10, 10}, {200, 200, 200}),
        solid(endpoints4x4(11, {0x40, 0x50, 0x30, 0x38, 0x90, 0x98}, 0x5A5A, {}, {}).bytes, kMagenta),
        solid(tooLarge, kMagenta),
    };
}

// The 12x12 image, 16 x 16 texels of 2 x 2 blocks: stripes of RGB, a void extent, stripes of
// luminance and an error block, seen in part.
std::vector<Known> image12x12() {
    return {
        stripes12x12(8, {10, 200, 20, 100, 30, 60}, 0b1011'0011'1000, {10, 20, 30}, {200, 100, 60}),
        solid(voidExtent(30 * 257, 60 * 257, 90 * 257), {30, 60, 90}),
        stripes12x12(0, {30, 220}, 0b0110'1100'0101, {30, 30, 30}, {220, 220, 220}),
        solid(Block{}, kMagenta),
    };
}

Bytes blocksOf(const std::vector<Known>& image) {
    Bytes b;
    for (const Known& k : image)
        b.insert(b.end(), k.bytes.begin(), k.bytes.end());
    return b;
}

// The colour of texel (x, y) of a 16 x 16 image of the known blocks.
Rgb texelOf(const std::vector<Known>& image, int blockSize, int x, int y) {
    const int across = (16 + blockSize - 1) / blockSize;
    const Known& k = image[size_t((y / blockSize) * across + x / blockSize)];
    return k.palette[k.pick((y % blockSize) * blockSize + x % blockSize, k.arg)];
}

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(ReconcilerBoardAstc, AnUploadedAstcTextureReachesTheDisplayDecoded) {
    vp_testing::TempDir dir;
    const std::vector<Known> known4 = image4x4(), known12 = image12x12();
    const Bytes left = blocksOf(known4), right = blocksOf(known12);
    ASSERT_EQ(left.size(), 256u);
    ASSERT_EQ(right.size(), 64u);

    VulkanStream vk;
    const uint64_t out = VulkanStream::out, device = VulkanStream::device, cb = VulkanStream::cb;
    const uint64_t mapping = 0x80500000, frame = 0x6001, imageL = 0x6002, imageR = 0x6003, memL = 0x5001,
                   memR = 0x5002, buffer = 0x5101, bufferMem = 0x5201;
    // A 16 x 16 ASTC image on memory of its own.
    auto astcImage = [&](uint64_t image, VkFormat format, uint64_t memory) {
        vk.create(497, "VkImageCreateInfo",
                  {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"imageType", VK_IMAGE_TYPE_2D}, {"format", format},
                   {"extent.width", 16}, {"extent.height", 16}, {"extent.depth", 1}, {"mipLevels", 1},
                   {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT}, {"tiling", VK_IMAGE_TILING_OPTIMAL},
                   {"usage", VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                 VK_IMAGE_USAGE_SAMPLED_BIT}},
                  image);
        vk.create(464, "VkMemoryAllocateInfo",
                  {{"sType", VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO}, {"allocationSize", 1 << 16}}, memory);
        vk.call(472, Wire(64).word(device).u64(image).u64(memory).u64(0)); // vkBindImageMemory
    };
    auto copy = [&](uint64_t image, uint64_t offset) {
        Wire m(64);
        m.word(cb).u64(buffer).u64(image).u32(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL).u32(1).u64(out + 0x200);
        m.fixed("VkBufferImageCopy", {{"bufferOffset", offset}, {"imageSubresource.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT},
                                      {"imageSubresource.layerCount", 1}, {"imageExtent.width", 16},
                                      {"imageExtent.height", 16}, {"imageExtent.depth", 1}});
        vk.call(558, m); // vkCmdCopyBufferToImage
    };
    // The whole 16 x 16 image into the frame's columns from x0, texel for texel.
    auto blit = [&](uint64_t image, int32_t x0) {
        Wire m(64);
        m.word(cb).u64(image).u32(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL).u64(frame);
        m.u32(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL).u32(1).u64(out + 0x200).u32(VK_FILTER_NEAREST);
        const size_t at = m.b.size();
        m.fixed("VkImageBlit", {{"srcSubresource.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT},
                                {"srcSubresource.layerCount", 1}, {"dstSubresource.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT},
                                {"dstSubresource.layerCount", 1}});
        // The two corners of each side: (x, y, z) of the first, then of the second.
        auto corners = [&](const char* member, std::array<int32_t, 6> v) {
            size_t offset = 0;
            unsigned bytes = 0;
            ASSERT_TRUE(vkwire::locate(recon::vk::structId("VkImageBlit"), std::string(member) + ".x", 64, &offset,
                                       &bytes));
            std::memcpy(&m.b[at + offset], v.data(), sizeof v);
        };
        corners("srcOffsets", {0, 0, 0, 16, 16, 1});
        corners("dstOffsets", {x0, 0, 0, x0 + 16, 16, 1});
        vk.call(557, m); // vkCmdBlitImage
    };

    vk.instanceAndPhysicalDevice();
    vk.createDevice(true); // ASTC textures, which the reconciler decodes for a host without them
    vk.getQueue();
    vk.windowImage(frame);
    astcImage(imageL, VK_FORMAT_ASTC_4x4_UNORM_BLOCK, memL);
    astcImage(imageR, VK_FORMAT_ASTC_12x12_UNORM_BLOCK, memR);
    // The blocks go through a buffer the core maps and writes: the 4x4 image's at 0, the 12x12
    // image's (two rows of two blocks) at 256; then a flush.
    vk.create(493, "VkBufferCreateInfo",
              {{"sType", VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO}, {"size", 512}, {"usage", VK_BUFFER_USAGE_TRANSFER_SRC_BIT}},
              buffer);
    vk.create(464, "VkMemoryAllocateInfo",
              {{"sType", VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO}, {"allocationSize", 4096}}, bufferMem);
    vk.call(471, Wire(64).word(device).u64(buffer).u64(bufferMem).u64(0)); // vkBindBufferMemory
    vk.call(466, Wire(64).word(device).u64(bufferMem).u64(0).u64(4096).u32(0).u64(out + 0x500).u64(mapping));
    vk.store(mapping, left);
    vk.store(mapping + 256, right);
    Wire flush(64);
    flush.word(device).u32(1).u64(out + 0x400);
    flush.fixed("VkMappedMemoryRange", {{"sType", VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE}, {"memory", bufferMem},
                                        {"offset", 0}, {"size", 512}});
    vk.call(468, flush); // vkFlushMappedMemoryRanges

    vk.beginCommands();
    for (uint64_t image : {imageL, imageR})
        vk.barrier(image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    copy(imageL, 0);
    copy(imageR, 256);
    for (uint64_t image : {imageL, imageR})
        vk.barrier(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    vk.barrier(frame, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    blit(imageL, 0);
    blit(imageR, 16);
    vk.barrier(frame, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    vk.submitAndWait();
    vk.release(frame);
    const vp_testing::ChildResult r = vk.run(dir);
    ASSERT_TRUE(endedWell(r));

    // The frame: the 4x4 image's texels in columns 0 to 15, the 12x12 image's in 16 to 31; the
    // writeback writes its own alpha (0xFF).
    const std::vector<std::string> shown = writebackRows(r.out);
    ASSERT_EQ(shown.size(), 16u) << r.out;
    for (int y = 0; y < 16; ++y) {
        Bytes row;
        for (int x = 0; x < 32; ++x) {
            const Rgb t = x < 16 ? texelOf(known4, 4, x, y) : texelOf(known12, 12, x - 16, y);
            row.insert(row.end(), {t[0], t[1], t[2], 0xFF});
        }
        EXPECT_EQ(shown[size_t(y)], hex(row.data(), row.size())) << "row " << y;
    }
}

} // namespace
