// The native-buffer image structure: part of the window system's Vulkan driver interface, in no
// public header here. Declared once, with the sizes both target widths see.
#pragma once

#include <cstddef>

#include <vulkan/vulkan_core.h>

constexpr VkStructureType VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID_VALUE = VkStructureType(1000010000);

struct VkNativeBufferANDROID {
    VkStructureType sType;
    const void* pNext;
    const void* handle; // the target's buffer handle: a value, never followed
    int stride;
    int format;
    int usage;
};

static_assert(sizeof(VkNativeBufferANDROID) == 40, "the 64-bit native buffer is 40 bytes");
static_assert(offsetof(VkNativeBufferANDROID, handle) == 16 && offsetof(VkNativeBufferANDROID, usage) == 32,
              "native buffer members");
