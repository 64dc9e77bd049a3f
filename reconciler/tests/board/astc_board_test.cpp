// An ASTC texture through the real platform: a cluster core's program replays a 64-bit Vulkan
// target's stream through semihosting and hostwire on lavapipe, which has no ASTC. The target
// writes ASTC blocks into a mapped buffer, copies them into two ASTC images (4x4 and 12x12
// blocks, the second with partial blocks), blits both into a window-system image and releases
// it; the display processor's writeback rows hold the texels the codec decodes from the blocks.
#include <gtest/gtest.h>

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "astc/astc.h"
#include "board_stream.h"
#include "vk_wire.h"

namespace {

using namespace board_stream;
using vkwire::Wire;

// The blocks of a fixture made by astcenc (the .astc file's 16-byte header dropped).
Bytes fixtureBlocks(const char* name, size_t blocks) {
    std::ifstream f(vp_testing::sourceDir() + "/reconciler/tests/board/" + name, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (file.size() != 16 + 16 * blocks)
        return {};
    return Bytes(file.begin() + 16, file.end());
}

// The 16 x 16 texels the codec decodes from an image's blocks, as rows of RGBA bytes.
Bytes decoded(int format, const Bytes& blocks) {
    const astc::decode_request r{format, 16, 16, blocks.data(), blocks.size(), 0};
    astc::astc_codec_image* img = astc::decode_image(r, nullptr);
    Bytes pixels(16 * 16 * 4);
    if (!img || !astc::copy_image_rgba8(*img, pixels.data(), pixels.size(), 0, nullptr))
        pixels.clear();
    astc::destroy_image(img);
    return pixels;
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
    // A picture compressed by astcenc in 4x4 blocks; its first row of blocks is replaced by a
    // reserved block mode (an error block), a grey void extent and a grey ramp, whose texels are
    // known without any decoder: magenta, 128 and 0, 84, 171, 255 along each row.
    Bytes left = fixtureBlocks("astc_4x4_16x16.astc", 16);
    const Bytes right = fixtureBlocks("astc_12x12_16x16.astc", 4);
    ASSERT_EQ(left.size(), 256u);
    ASSERT_EQ(right.size(), 64u);
    const std::array<uint8_t, 16> reserved{}, grey{0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0xFF, 0xFF},
        ramp{0x42, 0x00, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x27, 0x27, 0x27, 0x27};
    std::copy(reserved.begin(), reserved.end(), left.begin());
    std::copy(grey.begin(), grey.end(), left.begin() + 16);
    std::copy(ramp.begin(), ramp.end(), left.begin() + 32);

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

    // The frame: the 4x4 image's texels in columns 0 to 15, the 12x12 image's in 16 to 31, as
    // the codec decodes them; the writeback writes its own alpha (0xFF).
    const Bytes l = decoded(VK_FORMAT_ASTC_4x4_UNORM_BLOCK, left), rt = decoded(VK_FORMAT_ASTC_12x12_UNORM_BLOCK, right);
    ASSERT_EQ(l.size(), 1024u);
    ASSERT_EQ(rt.size(), 1024u);
    std::vector<std::string> expected;
    for (int y = 0; y < 16; ++y) {
        Bytes row;
        for (int x = 0; x < 32; ++x) {
            const uint8_t* t = x < 16 ? &l[size_t(y * 16 + x) * 4] : &rt[size_t(y * 16 + x - 16) * 4];
            row.insert(row.end(), {t[0], t[1], t[2], 0xFF});
        }
        expected.push_back(hex(row.data(), row.size()));
    }
    const std::vector<std::string> shown = writebackRows(r.out);
    ASSERT_EQ(shown.size(), 16u) << r.out;
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(shown[size_t(y)], expected[size_t(y)]) << "row " << y;
    // The hand-made blocks of the first row of blocks, known without the codec.
    const uint8_t rampValue[4] = {0, 84, 171, 255};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) {
            const std::string want = x < 4 ? "ff00ffff" : x < 8 ? "808080ff" : hex(Bytes(3, rampValue[x % 4]).data(), 3) + "ff";
            EXPECT_EQ(shown[size_t(y)].substr(size_t(x) * 8, 8), want) << x << "," << y;
        }
}

} // namespace
