// Building Vulkan messages as a 64- or 32-bit target sends them: fixed parts laid out from the
// structure table (whose offsets the header and the golden listing check), values back to back.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "reconciler/vk_layouts.h"

namespace vkwire {

using Values = std::initializer_list<std::pair<const char*, uint64_t>>;

// Where a member (dotted for embedded ones, "stage.pName") lies for a width, and its width there.
inline bool locate(int id, const std::string& name, int width, size_t* offset, unsigned* bytes) {
    const recon::vk::StructRow& s = recon::vk::kStructs[id];
    const std::string head = name.substr(0, name.find('.'));
    for (int i = 0; i < s.memberCount; ++i) {
        const recon::vk::MemberRow& m = s.members[i];
        if (head != m.name)
            continue;
        size_t at = width == 64 ? m.hostOffset : m.targetOffset;
        if (m.kind == recon::vk::MemberKind::Struct) {
            if (!locate(m.type, name.substr(head.size() + 1), width, offset, bytes))
                return false;
            *offset += at;
            return true;
        }
        *offset = at;
        *bytes = width == 64 ? m.hostSize : m.targetSize;
        return true;
    }
    return false;
}

struct Wire {
    int width;
    std::vector<uint8_t> b;

    explicit Wire(int w) : width(w) {}
    Wire& put(uint64_t v, unsigned n) {
        size_t at = b.size();
        b.resize(at + n);
        memcpy(&b[at], &v, n); // little-endian host
        return *this;
    }
    Wire& u32(uint32_t v) { return put(v, 4); }
    Wire& u64(uint64_t v) { return put(v, 8); }
    Wire& f32(float f) {
        uint32_t bits;
        memcpy(&bits, &f, 4);
        return u32(bits);
    }
    // A pointer-sized value: a dispatchable handle or a size_t.
    Wire& word(uint64_t v) { return put(v, width == 64 ? 8 : 4); }
    Wire& str(const char* s) {
        b.insert(b.end(), s, s + strlen(s) + 1);
        return *this;
    }
    Wire& fill(size_t n, uint8_t v = 0x5A) {
        b.resize(b.size() + n, v);
        return *this;
    }
    // The fixed part of one structure, the named members set and every other byte 0.
    Wire& fixed(const char* type, Values values) {
        const int id = recon::vk::structId(type);
        const recon::vk::StructRow& s = recon::vk::kStructs[id];
        size_t at = b.size();
        b.resize(at + (width == 64 ? s.hostSize : s.targetSize), 0);
        for (const auto& v : values) {
            size_t offset = 0;
            unsigned bytes = 0;
            if (!locate(id, v.first, width, &offset, &bytes))
                throw std::string("no member ") + v.first + " in " + type;
            memcpy(&b[at + offset], &v.second, bytes);
        }
        return *this;
    }
};

// vkCmdPipelineBarrier with one image barrier of the colour aspect's first level and layer,
// from `from` to `to` with the access masks `src` and `dst`, its structure said to lie at `at`.
inline Wire imageBarrier(int width, uint64_t cb, uint64_t image, uint32_t from, uint32_t to, uint64_t at,
                         uint32_t src = VK_ACCESS_MEMORY_WRITE_BIT,
                         uint32_t dst = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, uint32_t layers = 1) {
    Wire m(width);
    m.word(cb).u32(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT).u32(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT).u32(0);
    m.u32(0).u64(0).u32(0).u64(0).u32(1).u64(at);
    m.fixed("VkImageMemoryBarrier",
            {{"sType", VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER}, {"srcAccessMask", src}, {"dstAccessMask", dst},
             {"oldLayout", from},
             {"newLayout", to}, {"srcQueueFamilyIndex", VK_QUEUE_FAMILY_IGNORED},
             {"dstQueueFamilyIndex", VK_QUEUE_FAMILY_IGNORED}, {"image", image},
             {"subresourceRange.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT}, {"subresourceRange.levelCount", 1},
             {"subresourceRange.layerCount", layers}});
    return m;
}

// The message of one call: the header, then the payload.
inline std::vector<uint8_t> message(uint32_t type, const Wire& payload, int pid = 7, uint64_t tid = 99) {
    std::vector<uint8_t> m(20 + payload.b.size());
    uint32_t size = uint32_t(m.size());
    memcpy(&m[0], &size, 4);
    memcpy(&m[4], &type, 4);
    memcpy(&m[8], &pid, 4);
    memcpy(&m[12], &tid, 8);
    if (!payload.b.empty())
        memcpy(m.data() + 20, payload.b.data(), payload.b.size());
    return m;
}

} // namespace vkwire
