// The streams that a cluster core's program replays through semihosting and hostwire on the
// board (reconciler/tests/peers/frame_program.s): their records, the run of the platform with
// the stream in DRAM, and the writeback rows the program prints.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan_core.h>

#include "test_env.h"
#include "vk_wire.h"
#include "vp_testing/child_process.h"

namespace board_stream {

using Bytes = std::vector<uint8_t>;

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// One call of the stream, as its record: length, pad, the message padded to 8 bytes.
inline void record(Bytes& stream, uint32_t type, const Bytes& payload, uint32_t pad = 0) {
    Bytes m;
    put32(m, uint32_t(20 + payload.size()));
    put32(m, type);
    put32(m, 7);
    put64(m, 1);
    m.insert(m.end(), payload.begin(), payload.end());
    put32(stream, uint32_t(m.size()));
    put32(stream, pad);
    stream.insert(stream.end(), m.begin(), m.end());
    while (stream.size() % 8)
        stream.push_back(0);
}

// A stream replayed by a core through semihosting and hostwire, with the frame program's answers;
// the stream is dir's stream.bin. `env` replaces the environment's entries, an empty value
// unsetting its name.
inline vp_testing::ChildResult replay(vp_testing::TempDir& dir, const std::string& settings,
                                      const std::map<std::string, std::string>& env = {}) {
    const vp_testing::ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("program.elf"), vp_testing::sourceDir() + "/reconciler/tests/peers/frame_program.s"});
    EXPECT_EQ(as.exitCode, 0) << as.out << as.err;
    std::ofstream(dir.file("settings.ini")) << settings;
    vp_testing::ChildOptions o;
    o.workDir = dir.path();
    o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS"};
    o.setEnv["RECONCILER_SETTINGS_PATH"] = dir.file("settings.ini");
    o.setEnv["EGL_PLATFORM"] = "surfaceless";
    o.setEnv["LIBGL_ALWAYS_SOFTWARE"] = "1";
    o.setEnv["MESA_SHADER_CACHE_DISABLE"] = "true";
    o.setEnv["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    o.setEnv["XDG_RUNTIME_DIR"] = dir.path();
    for (const auto& e : env) {
        o.setEnv.erase(e.first);
        if (e.second.empty())
            o.unsetEnv.push_back(e.first);
        else
            o.setEnv[e.first] = e.second;
    }
    o.timeout = std::chrono::milliseconds(90000);
    return vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings(
            {"--plugin", vp_testing::buildDir() + "/bin/plugins/hostwire.so", "-C",
             "DEBUG.hostwire.interceptor=" RECON_MODULE, "-a", "css.cluster0.cpu0=" + dir.file("program.elf"),
             "--data", "board.dram=" + dir.file("stream.bin") + "@0x0"}),
        o);
}

// A replay that ended well: the platform's exit, the program's last line, and no FATAL or ERROR
// line of the reconciler.
inline testing::AssertionResult endedWell(const vp_testing::ChildResult& r) {
    if (!r.exited || r.exitCode != 0 || !has(r.out, "frame program ok\n") || has(r.out, "FATAL [RECONCILER]") ||
        has(r.out, "ERROR [RECONCILER]"))
        return testing::AssertionFailure() << "exit " << r.exitCode << (r.exited ? "" : " (not exited)") << "\n"
                                           << r.out << r.err;
    return testing::AssertionSuccess();
}

// The rows the core printed from the writeback, every frame in turn.
inline std::vector<std::string> writebackRows(const std::string& out) {
    std::vector<std::string> shown;
    for (std::size_t at = out.find("wb "); at != std::string::npos; at = out.find("wb ", at)) {
        const std::size_t end = out.find('\n', at);
        shown.push_back(out.substr(at + 3, end - at - 3));
        at = end;
    }
    return shown;
}

// A 64-bit Vulkan target's stream, in the order the target makes its calls. The handles are the
// target's own; `out` is target memory that the calls point their structures and answers at.
struct VulkanStream {
    static constexpr uint64_t out = 0x80300000;
    static constexpr uint64_t instance = 0x1000, physical = 0x2000, device = 0x3000, queue = 0x4000, pool = 0x7000,
                              cb = 0x7100, fence = 0x7201;
    Bytes stream;

    void call(uint32_t type, const vkwire::Wire& w) { record(stream, type, w.b); }
    // A creation on the device: the create info, what it points at (`more`), then the handle the
    // target chose.
    void create(uint32_t type, const char* info, vkwire::Values values, uint64_t handle,
                const vkwire::Wire* more = nullptr) {
        vkwire::Wire w(64);
        w.word(device).u64(out).u64(0).u64(out + 0x100).fixed(info, values);
        if (more)
            w.b.insert(w.b.end(), more->b.begin(), more->b.end());
        call(type, w.u64(handle));
    }
    // The core's own store of `bytes` at `at`, and its print of `n` bytes there ("mem " line).
    void store(uint64_t at, const Bytes& bytes) {
        put32(stream, uint32_t(bytes.size()));
        put32(stream, 1);
        put64(stream, at);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        while (stream.size() % 8)
            stream.push_back(0);
    }
    void print(uint64_t at, uint32_t n) {
        put32(stream, n);
        put32(stream, 2);
        put64(stream, at);
    }
    // The settings message, an instance and its one physical device.
    void instanceAndPhysicalDevice() {
        vkwire::Wire settings(64);
        settings.u32(0).u32(0).u32(64).str("x").u64(out + 0x800).u64(out + 0x900);
        call(2, settings);
        vkwire::Wire create(64);
        create.u64(out).u64(0).u64(out + 0x100);
        create.fixed("VkInstanceCreateInfo", {{"sType", VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO}}).word(instance);
        call(443, create);
        call(445, vkwire::Wire(64).word(instance).u64(out).u64(out + 8).u32(1).word(physical));
    }
    // A device with one queue, with ASTC textures among its features when asked.
    void createDevice(bool astcTextures = false) {
        vkwire::Wire dev(64);
        dev.word(physical).u64(out).u64(0).u64(out + 0x100);
        dev.fixed("VkDeviceCreateInfo", {{"sType", VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO}, {"queueCreateInfoCount", 1},
                                         {"pQueueCreateInfos", out + 0x200},
                                         {"pEnabledFeatures", astcTextures ? out + 0x400 : 0}});
        dev.fixed("VkDeviceQueueCreateInfo", {{"sType", VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO}, {"queueCount", 1},
                                              {"pQueuePriorities", out + 0x300}})
            .f32(1.0f);
        if (astcTextures)
            dev.fixed("VkPhysicalDeviceFeatures", {{"textureCompressionASTC_LDR", 1}});
        dev.word(device);
        call(454, dev);
    }
    void getQueue() { call(460, vkwire::Wire(64).word(device).u32(0).u32(0).u64(out + 0x800).word(queue)); }
    // The frame buffer's 32 x 16 ABGR_8888 picture as a window-system image, acquired.
    void windowImage(uint64_t image,
                     VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT) {
        vkwire::Wire native(64);
        native.fixed("VkNativeBufferANDROID", {{"sType", 1000010000}, {"handle", 0x77}, {"stride", 32}, {"format", 1}});
        create(497, "VkImageCreateInfo",
               {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"pNext", out + 0x400}, {"imageType", VK_IMAGE_TYPE_2D},
                {"format", VK_FORMAT_R8G8B8A8_UNORM}, {"extent.width", 32}, {"extent.height", 16}, {"extent.depth", 1},
                {"mipLevels", 1}, {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
                {"tiling", VK_IMAGE_TILING_OPTIMAL}, {"usage", usage}},
               image, &native);
        call(602, vkwire::Wire(64).word(device).u64(image).u32(uint32_t(-1)).u64(0).u64(0)); // vkAcquireImageANDROID
    }
    // A command pool and one command buffer, begun.
    void beginCommands() {
        create(528, "VkCommandPoolCreateInfo", {{"sType", VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO}}, pool);
        vkwire::Wire a(64);
        a.word(device).u64(out).u64(out + 0x100);
        a.fixed("VkCommandBufferAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO},
                                                {"commandPool", pool}, {"commandBufferCount", 1}});
        a.word(cb);
        call(531, a);
        call(533, vkwire::Wire(64).word(cb).u64(out).fixed("VkCommandBufferBeginInfo",
                                                          {{"sType", VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO}}));
    }
    void barrier(uint64_t image, VkImageLayout from, VkImageLayout to, VkAccessFlags src = VK_ACCESS_MEMORY_WRITE_BIT,
                 VkAccessFlags dst = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT) {
        call(569, vkwire::imageBarrier(64, cb, image, from, to, out + 0x200, src, dst));
    }
    // The command buffer ended, submitted with a fence and waited for.
    void submitAndWait() {
        call(534, vkwire::Wire(64).word(cb));
        create(478, "VkFenceCreateInfo", {{"sType", VK_STRUCTURE_TYPE_FENCE_CREATE_INFO}}, fence);
        vkwire::Wire submit(64);
        submit.word(queue).u32(1).u64(out + 0x300).u64(fence);
        submit.fixed("VkSubmitInfo", {{"sType", VK_STRUCTURE_TYPE_SUBMIT_INFO}, {"commandBufferCount", 1},
                                      {"pCommandBuffers", out + 0x400}});
        submit.word(cb);
        call(461, submit);
        call(482, vkwire::Wire(64).word(device).u32(1).u64(out + 0x100).u32(1).u64(~0ull).u64(fence));
    }
    // vkQueueSignalReleaseImageANDROID: the core answers with the frame buffer.
    void release(uint64_t image) {
        call(603, vkwire::Wire(64).word(queue).u32(0).u64(0).u64(image).u64(out + 0x900).u32(uint32_t(-1)));
    }
    // The device and the instance destroyed; the display processor shows the frame buffer, and
    // the stream ends. Replayed from dir's stream.bin, with the reconciler reading and writing the
    // core's memory directly.
    vp_testing::ChildResult run(vp_testing::TempDir& dir) {
        call(455, vkwire::Wire(64).word(device).u64(0));   // vkDestroyDevice
        call(444, vkwire::Wire(64).word(instance).u64(0)); // vkDestroyInstance
        put64(stream, 0);
        put64(stream, 0);
        std::ofstream(dir.file("stream.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        return replay(dir, "hostwireLogLevel 2\ndirectTargetMemoryReads 1\ndirectTargetMemoryWrites 1\n");
    }
};

} // namespace board_stream
