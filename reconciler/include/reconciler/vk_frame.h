// The frame every Vulkan handler shares: its result with the family's start value, the device
// record locked from the lookup of the first handle to the end of the call, the translation of
// handle arguments, the recording of new pairs, the writes of results into target memory in the
// target's layout, and the closing result message and check.
#pragma once

#include <cstdint>
#include <vulkan/vulkan_core.h>

#include "reconciler/gl_decode.h"
#include "reconciler/vk_objects.h"

namespace recon::vk {

struct HandlerFrame {
    const GlCall& call;
    const char* name; // the handler's own name, "vk_vkCreateBuffer", in the check and WARN lines
    bool hasResult;
    int32_t result;
    // What the check compares the result with: the message's word, or the target's later answer
    // where the call asks the target again (its own allocation).
    int32_t targetResult;
    _reconciler_object_manager_data_vk_device* device = nullptr;

    HandlerFrame(const GlCall& call, const char* name, bool hasResult, int32_t start = VK_ERROR_OUT_OF_HOST_MEMORY);
    // Lets the device go on every path out of the handler.
    ~HandlerFrame();
    HandlerFrame(const HandlerFrame&) = delete;
    HandlerFrame& operator=(const HandlerFrame&) = delete;

    // The device record behind the first handle argument, locked; false with the FATAL line of
    // its kind when there is none (the host is then not called).
    bool lockDevice(uint64_t target);
    bool lockQueue(uint64_t target, uint64_t* hostQueue);
    bool lockCommandBuffer(uint64_t target, uint64_t* hostCommandBuffer);

    // One handle argument on the locked device: null stays null; a handle without a pair is
    // false with a WARN line naming the argument, and the handler makes no host call.
    template <int K>
    bool host(uint64_t target, uint64_t* out, const char* argument) {
        *out = 0;
        if (!target)
            return true;
        if (device && vkGetHost<K>(device, target, out))
            return true;
        mappingFailed(argument);
        return false;
    }
    void mappingFailed(const char* argument) const;

    // A new pair on the locked device; refused, the FATAL line and the result -1 (the caller
    // destroys the host object, which the target cannot name).
    template <int K>
    bool record(uint64_t target, uint64_t host, const char* kindWord) {
        if (device && vkAdd<K>(device, target, host))
            return true;
        pairRefused(target, host, kindWord, VK_ERROR_OUT_OF_HOST_MEMORY);
        return false;
    }
    void pairRefused(uint64_t target, uint64_t host, const char* kindWord, int32_t result);

    // count structures of table id from host memory to the target's address, in the target's
    // layout (packed for a 32-bit target); no host pointer is written. Not forced, nothing is
    // written while the target runs its calls too. False when the size passes 256 MiB.
    bool writeOut(uint64_t targetAddress, int id, const void* host, uint64_t count, bool force);
    // The entries of a count-and-array answer into the array the target passed: an empty list is
    // still a write, of no bytes.
    bool writeList(uint64_t targetAddress, int id, const void* host, uint64_t count, bool force);

    // Lets the device go, sends a failing result to the shim while the target does not run its
    // calls, and compares the host's result with the target's; returns the result.
    int32_t finish();
};

// The DEBUG line of a Vulkan call, from its row: "vk_vkCmdDraw(target_process_id=[..] ...)".
std::string describeCall(const GlCall& call);
// The calls whose line is printed at FATAL level, after "!!!", in place of the DEBUG line.
bool loudCall(const GlCall& call);

} // namespace recon::vk

// The Vulkan handlers into the handler table.
void reconciler_vk_register_handlers();
