// What device memory keeps for the objects bound to it, on lavapipe: ASTC blocks the target wrote
// for an ASTC image (made RGBA8 on the host) become pixels in the host mapping at the host
// image's row pitch, only inside the mapping; a buffer's requirements, links and marks. The
// target's side is the fake dispatch, which hands the target's bytes to the reads and keeps the
// bytes each forced write sends back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reconciler/gl_decode.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"
#include "reconciler/vk_frame.h"
#include "reconciler/vk_objects.h"
#include "vk_wire.h"
#include "vp_testing/host_graphics.h"
#include "working_folder.h"

using vkwire::Wire;

namespace {

constexpr int kPid = 5;
constexpr uint64_t kTid = 1, kDevice = 0x30, kImage = 0x40, kMemory = 0x50, kMapping = 0xA0000000;
constexpr uint32_t kWidth = 100, kHeight = 16;

// One ASTC void-extent block: every texel (0xFFFF, 0, 0x3333, 0xFFFF), RGBA8 ff 00 33 ff.
std::vector<uint8_t> solidBlock() {
    std::vector<uint8_t> b = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint16_t c : {0xFFFF, 0x0000, 0x3333, 0xFFFF}) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
    }
    return b;
}

class VkDeviceMemory : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
        hostwire_log_level = 3;
        static const bool loaded = (reconciler_imports_init(), true);
        (void)loaded;
        vk_ = reconciler_imports_get_vk_ptrs();
        if (!vk_->vkCreateInstance)
            VP_WITHOUT_HOST_GRAPHICS("no host Vulkan");
        reconciler_object_manager_init(false);
        reconciler_test_support_enable_fake_targetside_calls(true);
        reconciler_test_support_enable_fake_targetside_call_registration(true);
        _reconciler_context_worker* worker = nullptr;
        ASSERT_TRUE(reconciler_object_manager_get_worker_for_target_tid_pid(kPid, kTid, 443, &worker));
        reconciler_object_manager_set_target_bit(kPid, kTid, 64);
        reconciler_vk_register_handlers();

        // One instance and device for the whole run: they keep the host's driver loaded, so that
        // what the driver keeps for the process is still named at exit.
        static VkPhysicalDevice physical = VK_NULL_HANDLE;
        static VkDevice device = VK_NULL_HANDLE;
        if (!device) {
            VkInstanceCreateInfo ci{};
            ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
            VkInstance instance = VK_NULL_HANDLE;
            ASSERT_EQ(vk_->vkCreateInstance(&ci, nullptr, &instance), VK_SUCCESS);
            uint32_t n = 1;
            ASSERT_GE(vk_->vkEnumeratePhysicalDevices(instance, &n, &physical), 0);
            const float priority = 1.0f;
            VkDeviceQueueCreateInfo q{};
            q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
            q.queueCount = 1;
            q.pQueuePriorities = &priority;
            VkDeviceCreateInfo di{};
            di.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
            di.queueCreateInfoCount = 1;
            di.pQueueCreateInfos = &q;
            ASSERT_EQ(vk_->vkCreateDevice(physical, &di, nullptr, &device), VK_SUCCESS);
        }
        device_ = device;
        _reconciler_object_manager_data_vk_device record;
        record.host_device = uint64_t(uintptr_t(device_));
        vk_->vkGetPhysicalDeviceMemoryProperties(physical, &record.host_memory_properties());
        properties_ = record.host_memory_properties();
        ASSERT_TRUE(reconciler_object_manager_vk_add_device_data(kPid, kDevice, record));
    }
    void TearDown() override {
        if (device_)
            reconciler_object_manager_vk_delete_device(kPid, kDevice);
        recon::clearGlHandlers();
        reconciler_test_support_reset();
        reconciler_test_support_enable_fake_targetside_call_registration(false);
        reconciler_test_support_enable_fake_targetside_calls(false);
        recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
        reconciler_object_manager_deinit();
    }

    // The call's output, without the line of the leave that finds no channel here.
    std::string run(uint32_t type, const Wire& w) {
        std::vector<uint8_t> m = vkwire::message(type, w, kPid, kTid);
        testing::internal::CaptureStdout();
        reconciler_LUT[type - 1](kPid, kTid, m.data(), uint32_t(m.size()));
        const std::string out = testing::internal::GetCapturedStdout();
        std::string kept;
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            end = end == std::string::npos ? out.size() : end + 1;
            if (out.substr(at, end - at).find("Plugin interface does not exist") == std::string::npos)
                kept += out.substr(at, end - at);
            at = end;
        }
        return kept;
    }
    // The bytes of the last forced write into target memory, or of the one `back` writes before it.
    std::vector<uint8_t> lastWrite(uint32_t back = 0) {
        std::vector<uint8_t> bytes;
        for (uint32_t i = reconciler_test_support_get_number_of_registered_calls(false); i-- > 0;) {
            uint32_t type = 0, length = 0;
            if (!reconciler_test_support_get_registered_call_type(false, i, &type) ||
                type != CALL_WRITE_TO_SHIM_ADDRESS_SPACE || back-- > 0)
                continue;
            reconciler_test_support_get_registered_call_argument_storage(false, i, &length, nullptr);
            bytes.resize(length);
            reconciler_test_support_get_registered_call_argument_storage(false, i, &length, bytes.data());
            break;
        }
        return bytes;
    }
    std::string map(uint64_t size) {
        return run(466, Wire(64).word(kDevice).u64(kMemory).u64(0).u64(size).u32(0).u64(0xB000).u64(kMapping));
    }
    // The unmap, the target's mapping holding `bytes`.
    std::string unmap(const std::vector<uint8_t>& bytes) {
        reconciler_test_support_enqueue_fake_targetside_call_result(CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, 0,
                                                                    nullptr, 0, bytes.data(), uint32_t(bytes.size()),
                                                                    nullptr, 0, nullptr, 0, nullptr, 0);
        return run(467, Wire(64).word(kDevice).u64(kMemory));
    }

    hostwire_vk_imports* vk_ = nullptr;
    VkDevice device_ = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties properties_{};
    WorkingFolder work_;
};

// A linear image whose pixels fit the mapping is decoded at the host's row pitch, the padding
// of each row left as it was; an optimal one tightly packed from its bind offset; a mapping too
// short for the pixels keeps the target's bytes, with the line saying why. The image's
// requirements are the host image's.
TEST_F(VkDeviceMemory, UnmapDecodesBoundBlocksAtTheHostsRowPitchInsideTheMapping) {
    const struct {
        const char* what;
        VkImageTiling tiling;
        bool wholeMapping;
        const char* line; // null: decoded
    } cases[] = {
        {"linear, mapped whole", VK_IMAGE_TILING_LINEAR, true, nullptr},
        {"linear, the mapping shorter than the pixels", VK_IMAGE_TILING_LINEAR, false,
         "ERROR [RECONCILER] vk_vkUnmapMemory: the 100x16 pixels of image [0x40] do not fit the mapping of its "
         "memory; not decoded."},
        {"optimal", VK_IMAGE_TILING_OPTIMAL, true, nullptr},
    };
    const std::vector<uint8_t> block = solidBlock();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The host's image, made in the RGBA8 format that stands for the target's ASTC one.
        VkImageCreateInfo ii{};
        ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ii.imageType = VK_IMAGE_TYPE_2D;
        ii.format = VK_FORMAT_R8G8B8A8_UNORM;
        ii.extent = {kWidth, kHeight, 1};
        ii.mipLevels = 1;
        ii.arrayLayers = 1;
        ii.samples = VK_SAMPLE_COUNT_1_BIT;
        ii.tiling = c.tiling;
        ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImage host = VK_NULL_HANDLE;
        ASSERT_EQ(vk_->vkCreateImage(device_, &ii, nullptr, &host), VK_SUCCESS);
        VkMemoryRequirements req{};
        vk_->vkGetImageMemoryRequirements(device_, host, &req);
        VkSubresourceLayout layout{};
        layout.rowPitch = kWidth * 4;
        const VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        const bool linear = c.tiling == VK_IMAGE_TILING_LINEAR;
        if (linear)
            vk_->vkGetImageSubresourceLayout(device_, host, &sub, &layout);
        uint32_t type = 0;
        while (type < properties_.memoryTypeCount &&
               (!(req.memoryTypeBits & (1u << type)) ||
                !(properties_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)))
            ++type;
        ASSERT_LT(type, properties_.memoryTypeCount);
        {
            auto* d = reconciler_object_manager_vk_lock_host_device(kPid, kDevice);
            ASSERT_NE(d, nullptr);
            _reconciler_object_manager_data_vk_image image;
            image.host_image = uint64_t(host);
            image.create_info = ii;
            image.create_info.format = VK_FORMAT_ASTC_8x8_UNORM_BLOCK;
            const bool added = recon::vkAddWithData<recon::kVkImage>(d, kImage, image);
            reconciler_object_manager_vk_unlock_host_device(d);
            ASSERT_TRUE(added);
        }
        Wire allocate(64);
        allocate.word(kDevice).u64(0xB000).u64(0).u64(0xB100);
        allocate.fixed("VkMemoryAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO},
                                               {"allocationSize", req.size}, {"memoryTypeIndex", type}})
            .u64(kMemory);
        std::string out = run(464, allocate);
        ASSERT_EQ(out.find("ERROR"), std::string::npos) << out;
        out = run(472, Wire(64).word(kDevice).u64(kImage).u64(kMemory).u64(0));
        ASSERT_EQ(out.find("ERROR"), std::string::npos) << out;
        // The target learns the requirements of the host's image, and that it has no sparse ones.
        run(474, Wire(64).word(kDevice).u64(kImage).u64(0xC000));
        const std::vector<uint8_t> written = lastWrite();
        ASSERT_EQ(written.size(), sizeof req);
        EXPECT_EQ(memcmp(written.data(), &req, 20), 0);
        run(475, Wire(64).word(kDevice).u64(kImage).u64(0xC100).u64(0xC200).u32(4));
        EXPECT_EQ(lastWrite(1), std::vector<uint8_t>(4, 0)) << "the count";
        EXPECT_EQ(lastWrite(), std::vector<uint8_t>()) << "then the empty list";

        const uint64_t pixels = layout.rowPitch * (kHeight - 1) + kWidth * 4;
        const uint64_t size = c.wholeMapping ? req.size : pixels - 4;
        ASSERT_EQ(map(size).find("ERROR"), std::string::npos);
        // The target's mapping: 13 x 2 blocks, then its own bytes.
        std::vector<uint8_t> sent(size_t(size), 0xEE);
        for (size_t i = 0; i < 26; ++i)
            memcpy(&sent[i * 16], block.data(), 16);
        out = unmap(sent);
        std::vector<uint8_t> want = sent;
        if (!c.line) {
            EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
            if (linear) {
                EXPECT_GT(layout.rowPitch, uint64_t(kWidth) * 4) << "the host pads its rows";
            }
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                    memcpy(&want[size_t(layout.offset + y * layout.rowPitch + x * 4)], "\xff\x00\x33\xff", 4);
        } else {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        // The next mapping shows the target what the host memory holds.
        ASSERT_EQ(map(size).find("ERROR"), std::string::npos);
        EXPECT_EQ(lastWrite(), want);

        unmap(want);
        run(465, Wire(64).word(kDevice).u64(kMemory).u64(0));
        {
            auto* d = reconciler_object_manager_vk_lock_host_device(kPid, kDevice);
            ASSERT_NE(d, nullptr);
            recon::vkDelete<recon::kVkImage>(d, kImage);
            reconciler_object_manager_vk_unlock_host_device(d);
        }
        vk_->vkDestroyImage(device_, host, nullptr);
    }
}

// A buffer bound to memory: its requirements as the host answers them (merged with the target's
// while it runs its calls too, whose types then steer its next allocation), the links a bind
// makes, the mark a flush leaves and the links freeing clears; host-coherent memory is listed
// from allocation to freeing.
TEST_F(VkDeviceMemory, BuffersRequirementsBindsAndTheMarksOfTargetData) {
    constexpr uint64_t kBuffer = 0x60;
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = 1000;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer host = VK_NULL_HANDLE;
    ASSERT_EQ(vk_->vkCreateBuffer(device_, &bi, nullptr, &host), VK_SUCCESS);
    VkMemoryRequirements hostReq{};
    vk_->vkGetBufferMemoryRequirements(device_, host, &hostReq);
    auto withDevice = [&](auto&& look) {
        auto* d = reconciler_object_manager_vk_lock_host_device(kPid, kDevice);
        ASSERT_NE(d, nullptr);
        look(d);
        reconciler_object_manager_vk_unlock_host_device(d);
    };
    withDevice([&](_reconciler_object_manager_data_vk_device* d) {
        _reconciler_object_manager_data_vk_buffer b;
        b.host_buffer = uint64_t(host);
        ASSERT_TRUE(recon::vkAddWithData<recon::kVkBuffer>(d, kBuffer, b));
    });
    auto settle = [](bool targetRuns) {
        recon::Settings s = recon::defaultSettings();
        s.reconciler_settings.callOnTargetAPI = targetRuns ? 1 : 0;
        s.reconciler_settings.callOnTargetAPIEnabled = targetRuns ? 1 : 0;
        recon::publishSettings(std::make_shared<recon::Settings>(s));
    };
    auto written = [&]() {
        VkMemoryRequirements r{};
        const std::vector<uint8_t> b = lastWrite();
        EXPECT_EQ(b.size(), sizeof r);
        if (b.size() == sizeof r)
            memcpy(&r, b.data(), sizeof r);
        return r;
    };
    const struct {
        const char* what;
        bool targetRuns;
        VkMemoryRequirements target;
        VkMemoryRequirements want;     // written to the target
        VkMemoryRequirements recorded; // for its next allocation
    } cases[] = {
        {"the host's alone", false, {}, hostReq, {}},
        {"a larger target size, a smaller alignment", true, {hostReq.size + 24, 1, 0x6},
         {hostReq.size + 24, hostReq.alignment, hostReq.memoryTypeBits}, {hostReq.size + 24, hostReq.alignment, 0x6}},
        {"a smaller target size, a larger alignment", true, {1, hostReq.alignment * 4, 0x1},
         {hostReq.size, hostReq.alignment * 4, hostReq.memoryTypeBits}, {hostReq.size, hostReq.alignment * 4, 0x1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settle(c.targetRuns);
        Wire w(64);
        w.word(kDevice).u64(kBuffer).u64(0xC000);
        if (c.targetRuns)
            w.fixed("VkMemoryRequirements", {{"size", c.target.size}, {"alignment", c.target.alignment},
                                             {"memoryTypeBits", c.target.memoryTypeBits}});
        const uint32_t level = hostwire_log_level;
        hostwire_log_level = 6567;
        const std::string out = run(473, w);
        hostwire_log_level = level;
        // The target's part is recorded through the device registry's own operation.
        EXPECT_EQ(out.find("TRACE [RECONCILER] reconciler_object_manager_vk_record_last_mem_req()") != std::string::npos,
                  c.targetRuns)
            << out;
        const VkMemoryRequirements got = written();
        EXPECT_EQ(got.size, c.want.size);
        EXPECT_EQ(got.alignment, c.want.alignment);
        EXPECT_EQ(got.memoryTypeBits, c.want.memoryTypeBits);
        withDevice([&](_reconciler_object_manager_data_vk_device* d) {
            EXPECT_EQ(d->last_memory_requirements.size, c.recorded.size);
            EXPECT_EQ(d->last_memory_requirements.alignment, c.recorded.alignment);
            EXPECT_EQ(d->last_memory_requirements.memoryTypeBits, c.recorded.memoryTypeBits);
        });
    }
    settle(false);

    uint32_t type = 0;
    while (type < properties_.memoryTypeCount && !(hostReq.memoryTypeBits & (1u << type)))
        ++type;
    ASSERT_LT(type, properties_.memoryTypeCount);
    const bool coherent = properties_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    Wire allocate(64);
    allocate.word(kDevice).u64(0xB000).u64(0).u64(0xB100);
    allocate.fixed("VkMemoryAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO},
                                           {"allocationSize", hostReq.size}, {"memoryTypeIndex", type}})
        .u64(kMemory);
    ASSERT_EQ(run(464, allocate).find("ERROR"), std::string::npos);
    std::string out = run(471, Wire(64).word(kDevice).u64(kBuffer).u64(kMemory).u64(0));
    ASSERT_EQ(out.find("ERROR"), std::string::npos) << out;
    withDevice([&](_reconciler_object_manager_data_vk_device* d) {
        _reconciler_object_manager_data_vk_device_memory* m = nullptr;
        _reconciler_object_manager_data_vk_buffer* b = nullptr;
        ASSERT_TRUE(recon::vkGetHostData<recon::kVkDeviceMemory>(d, kMemory, &m));
        ASSERT_TRUE(recon::vkGetHostData<recon::kVkBuffer>(d, kBuffer, &b));
        EXPECT_EQ(m->bound_buffer, kBuffer);
        EXPECT_EQ(b->bound_memory, kMemory);
        EXPECT_FALSE(b->target_written);
        EXPECT_EQ(d->coherent_memories.count(kMemory), coherent ? 1u : 0u);
    });

    // Target data flushed into the buffer's memory marks the buffer.
    ASSERT_EQ(map(VK_WHOLE_SIZE).find("ERROR"), std::string::npos);
    const std::vector<uint8_t> bytes(64, 0x3C);
    reconciler_test_support_enqueue_fake_targetside_call_result(CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, 0, nullptr,
                                                                0, bytes.data(), uint32_t(bytes.size()), nullptr, 0,
                                                                nullptr, 0, nullptr, 0);
    Wire flush(64);
    flush.word(kDevice).u32(1).u64(0xD000);
    flush.fixed("VkMappedMemoryRange", {{"sType", VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE}, {"memory", kMemory},
                                        {"offset", 0}, {"size", 64}});
    out = run(468, flush);
    ASSERT_EQ(out.find("ERROR"), std::string::npos) << out;
    withDevice([&](_reconciler_object_manager_data_vk_device* d) {
        _reconciler_object_manager_data_vk_buffer* b = nullptr;
        ASSERT_TRUE(recon::vkGetHostData<recon::kVkBuffer>(d, kBuffer, &b));
        EXPECT_TRUE(b->target_written);
    });

    // Freed, the memory takes its links and the mark with it.
    run(465, Wire(64).word(kDevice).u64(kMemory).u64(0));
    withDevice([&](_reconciler_object_manager_data_vk_device* d) {
        _reconciler_object_manager_data_vk_device_memory* m = nullptr;
        _reconciler_object_manager_data_vk_buffer* b = nullptr;
        EXPECT_FALSE(recon::vkGetHostData<recon::kVkDeviceMemory>(d, kMemory, &m));
        ASSERT_TRUE(recon::vkGetHostData<recon::kVkBuffer>(d, kBuffer, &b));
        EXPECT_EQ(b->bound_memory, 0u);
        EXPECT_FALSE(b->target_written);
        EXPECT_EQ(d->coherent_memories.count(kMemory), 0u);
        recon::vkDelete<recon::kVkBuffer>(d, kBuffer);
    });
    vk_->vkDestroyBuffer(device_, host, nullptr);
}

} // namespace
