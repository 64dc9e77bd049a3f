// The frame Vulkan handlers share, driven through the decoders as a handler is: the device
// lookup and its FATAL line, handle translation, pair recording, the results written in the
// target's layout, the result message and check, and the DEBUG line taken from the row.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "reconciler/gl_decode.h"
#include "reconciler/object_manager.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"
#include "reconciler/vk_frame.h"
#include "reconciler/vk_layouts.h"
#include "reconciler/vk_objects.h"
#include "vk_wire.h"
#include "working_folder.h"

using vkwire::Wire;

namespace {

// Both numbers show up in the expected DEBUG text as target_process_id=[4] and
// target_thread_id=[1], so a change here has to be carried into that string.
constexpr int kPid = 4;
constexpr uint64_t kTid = 1;

// What the stand-in handlers did: the host's answer they were given, what they returned.
int32_t g_host = VK_SUCCESS;
// A handler that reaches neither a host answer nor a start value of its own returns -1 here, the
// frame's default result. Unlike g_called, run() does not reset this, so it is only meaningful
// right after a call.
int32_t g_returned = 0;
bool g_called = false;

// vkCreateBuffer as its handler frames it, the host call standing aside.
void createBuffer(const recon::GlCall& c, uint64_t device, uint64_t, VkBufferCreateInfo* info, uint64_t,
                  VkAllocationCallbacks*, uint64_t, uint64_t* pBuffer, uint32_t) {
    recon::vk::HandlerFrame f(c, "vk_vkCreateBuffer", true);
    // A device without a record stops the chain here, and f.result keeps its start value. With
    // device 0x31 that means -1 goes out and g_called stays false.
    if (f.lockDevice(device) && info && pBuffer) {
        g_called = true;
        f.result = g_host;
        // Only a successful host call leaves a handle worth pairing. Recording has to follow the
        // assignment to f.result, because a refused pair turns the result into -1 and a later
        // assignment would hide that. The made-up host handle is the target's plus 0x1000, so 0x77
        // pairs with 0x1077.
        if (f.result == VK_SUCCESS)
            f.record<recon::kVkBuffer>(*pBuffer, 0x1000 + *pBuffer, "buffer");
    }
    // Reached on the failure paths too: finish() settles what the target is told, compares results
    // when that is switched on, and hands back the value the tests look at.
    g_returned = f.finish();
}

// vkBindBufferMemory: a handle argument translated, no host call without its pair.
void bindBufferMemory(const recon::GlCall& c, uint64_t device, uint64_t buffer, uint64_t memory, uint64_t,
                      uint32_t) {
    recon::vk::HandlerFrame f(c, "vk_vkBindBufferMemory", true);
    uint64_t hostBuffer = 0, hostMemory = 0;
    // Each lookup runs only if the one before it succeeded, and a missing pair fails the whole
    // condition with result still at its start value. A null handle counts as found and stays
    // null.
    if (f.lockDevice(device) && f.host<recon::kVkBuffer>(buffer, &hostBuffer, "buffer") &&
        f.host<recon::kVkDeviceMemory>(memory, &hostMemory, "memory")) {
        g_called = true;
        f.result = g_host;
    }
    g_returned = f.finish();
}

// Display properties written back: a host display name the target must not see.
VkDisplayPropertiesKHR g_props[2];
void displayProperties(const recon::GlCall& c, uint64_t, uint64_t, uint32_t*, uint64_t pProperties, VkDisplayPropertiesKHR*,
                       uint32_t) {
    // The fourth argument replaces the default start value of -1. Nothing below assigns f.result,
    // so without it this handler would report a failure.
    recon::vk::HandlerFrame f(c, "vk_vkGetPhysicalDeviceDisplayPropertiesKHR", true, VK_SUCCESS);
    // writeOut converts two structures from the host array to the target's layout and sends them
    // to address pProperties. Its answer goes into g_called, so in this handler the flag tells of
    // the write and not of a host call.
    g_called = f.writeOut(pProperties, recon::vk::structId("VkDisplayPropertiesKHR"), g_props, 2, false);
    g_returned = f.finish();
}

// Fixture around process-wide state: object manager, settings, handler table, log level and the
// fake target-side calls. A test picks the target's width and settings, builds a Wire in the
// matching form, sends it with run(), then reads the globals, counts() and writes().
class VkFrame : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
        hostwire_log_level = 3;
        reconciler_object_manager_init(false);
        reconciler_test_support_enable_fake_targetside_calls(true);
        reconciler_test_support_enable_fake_targetside_call_registration(true);
        _reconciler_context_worker* worker = nullptr;
        ASSERT_TRUE(reconciler_object_manager_get_worker_for_target_tid_pid(kPid, kTid, 443, &worker));
        // The records form a chain and are added from the top: physical device 0x20 names instance
        // 0x10, and device 0x30 names physical device 0x20. Host handles are the target's plus
        // 0x100, so a value that was not translated is easy to spot.
        ASSERT_TRUE(reconciler_object_manager_vk_add_instance(kPid, 0x10, 0x110, 0));
        ASSERT_TRUE(reconciler_object_manager_vk_add_physical_device(kPid, 0x10, 0x20, 0x120));
        _reconciler_object_manager_data_vk_device record;
        record.host_device = 0x130;
        record.target_physical_device = 0x20;
        ASSERT_TRUE(reconciler_object_manager_vk_add_device_data(kPid, 0x30, record));
        recon::setTypedGlHandler<recon::handlers::k_vk_vkCreateBuffer>(&createBuffer);
        recon::setTypedGlHandler<recon::handlers::k_vk_vkBindBufferMemory>(&bindBufferMemory);
        recon::setTypedGlHandler<recon::handlers::k_vk_vkGetPhysicalDeviceDisplayPropertiesKHR>(&displayProperties);
        settle(false);
        // Empties both counters, so calls made during the setup are not counted against the first
        // message of a test.
        counts();
    }
    void TearDown() override {
        // Settings, handlers and the fakes outlive the fixture object, so they are put back here;
        // otherwise the next test in the process would inherit them.
        recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
        recon::clearGlHandlers();
        reconciler_test_support_reset();
        reconciler_test_support_enable_fake_targetside_call_registration(false);
        reconciler_test_support_enable_fake_targetside_calls(false);
        reconciler_object_manager_deinit();
    }
    // The mode also decides the form of a message: with targetRuns the payload opens with the
    // target's own result. The same value must therefore be used here and when the Wire is built.
    void settle(bool targetRuns) {
        recon::Settings s = recon::defaultSettings();
        s.reconciler_settings.callOnTargetAPI = targetRuns ? 1 : 0;
        s.reconciler_settings.callOnTargetAPIEnabled = targetRuns ? 1 : 0;
        s.reconciler_settings.checkErrorCode = targetRuns ? 1 : 0;
        recon::publishSettings(std::make_shared<recon::Settings>(s));
    }
    // Result messages and forced writes sent since the last look.
    std::pair<uint32_t, uint32_t> counts() {
        return {reconciler_test_support_get_and_reset_fake_targetside_call_counter(CALL_SET_RETURN_VALUE_MESSAGE_FORCE),
                reconciler_test_support_get_and_reset_fake_targetside_call_counter(CALL_WRITE_TO_SHIM_ADDRESS_SPACE)};
    }
    // The call's output, without the line of the leave that finds no channel here.
    std::string run(uint32_t type, const Wire& w) {
        std::vector<uint8_t> m = vkwire::message(type, w, kPid, kTid);
        // Cleared before each call, so a handler that stops early reads as false and not as the
        // answer of the call before.
        g_called = false;
        testing::internal::CaptureStdout();
        // Message types count from 1 and the table from 0: type 493 is found at index 492.
        reconciler_LUT[type - 1](kPid, kTid, m.data(), uint32_t(m.size()));
        std::string out = testing::internal::GetCapturedStdout(), kept;
        // Goes through the output line by line, keeping each newline with its line. A last line
        // without one ends at the end of the text. A call that logs nothing else thus yields an
        // empty string, which the tests compare against directly.
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            end = end == std::string::npos ? out.size() : end + 1;
            const std::string line = out.substr(at, end - at);
            if (line.find("Plugin interface does not exist") == std::string::npos)
                kept += line;
            at = end;
        }
        return kept;
    }
    // The registered writes into target memory: their indices.
    std::vector<uint32_t> writes() {
        // Indices count all registered calls, not just writes, because the argument getters take
        // that same index.
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < reconciler_test_support_get_number_of_registered_calls(false); ++i) {
            uint32_t type = 0;
            if (reconciler_test_support_get_registered_call_type(false, i, &type) &&
                type == CALL_WRITE_TO_SHIM_ADDRESS_SPACE)
                out.push_back(i);
        }
        return out;
    }
    Wire createBufferMessage(int width, uint64_t device, uint64_t target, bool targetRuns, int32_t targetResult = 0) {
        Wire w(width);
        // The target's result is present only when the target runs its calls. Adding it in the
        // other mode would shift every field behind it.
        if (targetRuns)
            w.u32(uint32_t(targetResult));
        // Addresses come first, then the contents behind them: 0xA000 is the create info, 0 a null
        // allocator that has no contents, 0xB000 the place for the buffer handle. The structure
        // and the target's handle value follow in that order.
        w.word(device).u64(0xA000).u64(0).u64(0xB000).fixed("VkBufferCreateInfo", {{"size", 4096}}).u64(target);
        return w;
    }
    WorkingFolder work_;
};

TEST_F(VkFrame, ResultsTheShimHearsAndTheCheckCompares) {
    struct Case {
        const char* what;
        bool targetRuns;
        int32_t targetResult, host;
        uint64_t device;
        bool called;
        int32_t returned;
        uint32_t messages;
        const char* line; // in the output, or null for none of ERROR and above
    };
    const std::vector<Case> cases = {
        {"success: no result message", false, 0, VK_SUCCESS, 0x30, true, VK_SUCCESS, 0, nullptr},
        {"a host error: one message", false, 0, VK_ERROR_OUT_OF_DEVICE_MEMORY, 0x30, true, -2, 1,
         "ERROR [RECONCILER] vk_vkCreateBuffer on host returns -2"},
        {"an unknown device: no host call, the start value sent", false, 0, VK_SUCCESS, 0x31, false, -1, 1,
         "FATAL [RECONCILER] Could not retrieve device data for target device [0x31]"},
        {"the target runs its calls: nothing sent, results compared", true, VK_SUCCESS, VK_ERROR_OUT_OF_DEVICE_MEMORY,
         0x30, true, -2, 0, "ERROR [RECONCILER] vk_vkCreateBuffer Inconsistent result detected. host=-2, target=0"},
    };
    // Raised before each run, so the eight runs use 0x501 to 0x508. With one fixed handle the
    // second success would be refused as a duplicate and return -1 in place of VK_SUCCESS.
    uint64_t target = 0x500;
    for (const Case& k : cases) {
        for (int width : {64, 32}) {
            SCOPED_TRACE(std::string(k.what) + (width == 64 ? " (64-bit)" : " (32-bit)"));
            // The decoder must read words at the width the Wire wrote them, so both take it from
            // the same loop variable.
            reconciler_object_manager_set_target_bit(kPid, kTid, width);
            settle(k.targetRuns);
            g_host = k.host;
            std::string out = run(493, createBufferMessage(width, k.device, ++target, k.targetRuns, k.targetResult));
            EXPECT_EQ(g_called, k.called);
            EXPECT_EQ(g_returned, k.returned);
            EXPECT_EQ(counts().first, k.messages);
            if (k.line) {
                EXPECT_NE(out.find(k.line), std::string::npos) << out;
            } else {
                EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
            }
        }
    }
}

TEST_F(VkFrame, PairsAndTranslatedHandles) {
    reconciler_object_manager_set_target_bit(kPid, kTid, 64);
    g_host = VK_SUCCESS;
    EXPECT_EQ(run(493, createBufferMessage(64, 0x30, 0x77, false)), "");
    EXPECT_EQ(g_returned, VK_SUCCESS);
    // The same target handle again: the host made it, the pair is refused, the target hears -1.
    std::string out = run(493, createBufferMessage(64, 0x30, 0x77, false));
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not create a host<=>target vulkan instance mapping for host-side "
                       "buffer [0x1077] and target-side buffer [0x77]"),
              std::string::npos)
        << out;
    EXPECT_EQ(g_returned, -1);
    // Covers both runs since the setup: none for the success, one for the refused pair.
    EXPECT_EQ(counts().first, 1u);
    // A bound buffer with its pair translates; a memory without one calls nothing, with the WARN
    // line; null handles pass as null without a line.
    Wire bind(64);
    // Buffer 0x77 still has its pair from the first run above, while memory 0x99 was never added,
    // so the chain fails at its last link.
    bind.word(0x30).u64(0x77).u64(0x99).u64(0);
    out = run(471, bind);
    EXPECT_FALSE(g_called);
    EXPECT_NE(out.find("WARN [RECONCILER] vk_vkBindBufferMemory: could not accomplish a host<=>target mapping for "
                       "argument memory"),
              std::string::npos)
        << out;
    EXPECT_EQ(g_returned, -1);
    Wire nulls(64);
    nulls.word(0x30).u64(0).u64(0).u64(0);
    out = run(471, nulls);
    EXPECT_TRUE(g_called);
    EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
}

TEST_F(VkFrame, ResultsReachTheTargetInItsLayoutWithoutHostPointers) {
    // The fill makes every byte recognisable, so fields that should pass through can be told from
    // the name pointer, which must not. The names then get real host addresses to be removed.
    memset(g_props, 0x5A, sizeof g_props);
    g_props[0].displayName = "host memory";
    g_props[1].displayName = "host memory";
    for (int width : {64, 32}) {
        SCOPED_TRACE(width);
        reconciler_object_manager_set_target_bit(kPid, kTid, width);
        // Drops the write registered for the previous width; the check for exactly one write below
        // depends on it.
        reconciler_test_support_reset();
        reconciler_test_support_enable_fake_targetside_calls(true);
        reconciler_test_support_enable_fake_targetside_call_registration(true);
        Wire w(width);
        w.word(0x20).u64(0xA000).u64(0xB000).u32(2);
        run(590, w);
        ASSERT_TRUE(g_called);
        const std::vector<uint32_t> written1 = writes();
        ASSERT_EQ(written1.size(), 1u);
        const uint32_t at = written1[0];
        uint32_t size = 0;
        // Asked first without a buffer, to learn the size, then again with one of that size.
        ASSERT_TRUE(reconciler_test_support_get_registered_call_argument_storage(false, at, &size, nullptr));
        // The handle takes 8 bytes in both layouts and the name pointer 8 or 4. Two extents and
        // three 4-byte fields add 28, giving 44, padded to 48, for 64-bit and 40 for 32-bit. Two
        // elements make 96 or 80 bytes.
        const uint32_t each = width == 64 ? 48 : 40;
        ASSERT_EQ(size, 2 * each);
        std::vector<uint8_t> written(size);
        ASSERT_TRUE(reconciler_test_support_get_registered_call_argument_storage(false, at, &size, written.data()));
        uint64_t address = 0;
        ASSERT_TRUE(reconciler_test_support_get_registered_call_argument(false, at, 2, nullptr, &address));
        EXPECT_EQ(address, 0xB000u);
        for (uint32_t i = 0; i < 2; ++i) {
            // Starts at 1 so that only a copied zero can pass. The pointer follows the 8-byte
            // handle, at offset 8 in both layouts, but is only 4 bytes wide for a 32-bit target.
            uint64_t name = 1;
            memcpy(&name, &written[i * each + 8], width == 64 ? 8 : 4);
            if (width == 32)
                name &= 0xFFFFFFFFu;
            EXPECT_EQ(name, 0u) << "a host address reached the target";
            EXPECT_EQ(written[i * each + 0], 0x5A); // the display handle
            // The first byte after the name pointer, at 16 or 12. It shows that the later fields
            // moved up with the narrower pointer and were not cleared with it.
            EXPECT_EQ(written[i * each + (width == 64 ? 16 : 12)], 0x5A);
        }
    }
    // While the target runs its calls, the plain write sends nothing.
    settle(true);
    reconciler_test_support_reset();
    reconciler_test_support_enable_fake_targetside_calls(true);
    reconciler_test_support_enable_fake_targetside_call_registration(true);
    Wire w(32);
    // In this mode the message starts with the target's result and also carries the two structures
    // the target got from its own call.
    w.u32(0).word(0x20).u64(0xA000).u64(0xB000).u32(2).fixed("VkDisplayPropertiesKHR", {}).fixed("VkDisplayPropertiesKHR", {});
    run(590, w);
    EXPECT_TRUE(writes().empty());
}

TEST_F(VkFrame, PreparationTranslatesEveryHandleBelowAStructure) {
    using recon::vk::prepare;
    using recon::vk::structId;
    // The record stays locked while pairs are added and prepare() reads them; the unlock at the
    // end of the test gives it back.
    _reconciler_object_manager_data_vk_device* d = reconciler_object_manager_vk_lock_host_device(kPid, 0x30);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(recon::vkAdd<recon::kVkRenderPass>(d, 0x51, 0x151));
    ASSERT_TRUE(recon::vkAdd<recon::kVkImageView>(d, 0x61, 0x161));
    ASSERT_TRUE(recon::vkAdd<recon::kVkImageView>(d, 0x63, 0x163));
    ASSERT_TRUE(recon::vkAdd<recon::kVkSampler>(d, 0x71, 0x171));
    ASSERT_TRUE(recon::vkAdd<recon::kVkDescriptorSet>(d, 0x81, 0x181));
    ASSERT_TRUE(recon::vkAdd<recon::kVkShaderModule>(d, 0x91, 0x191));
    ASSERT_TRUE(recon::vkAdd<recon::kVkPipelineLayout>(d, 0x92, 0x192));
    // These two go in with a whole data record, not just a host handle, because the signalled flag
    // decides whether a wait on the semaphore is kept.
    _reconciler_object_manager_data_vk_semaphore acquired, plain;
    acquired.host_semaphore = 0x1A1;
    acquired.signalled = true;
    plain.host_semaphore = 0x1A2;
    ASSERT_TRUE(recon::vkAddWithData<recon::kVkSemaphore>(d, 0xA1, acquired));
    ASSERT_TRUE(recon::vkAddWithData<recon::kVkSemaphore>(d, 0xA2, plain));
    testing::internal::CaptureStdout();

    // The second attachment has no pair: it becomes null, the others are translated.
    uint64_t views[3] = {0x61, 0x62, 0x63};
    VkFramebufferCreateInfo fb{};
    fb.renderPass = VkRenderPass(0x51);
    fb.attachmentCount = 3;
    fb.pAttachments = reinterpret_cast<const VkImageView*>(views);
    // The missing pair for 0x62 makes the answer false but does not stop the work: the handles
    // before and after it are still translated. The array is rewritten in place, so views itself
    // holds the host handles afterwards.
    EXPECT_FALSE(prepare(d, structId("VkFramebufferCreateInfo"), &fb));
    EXPECT_EQ(uint64_t(fb.renderPass), 0x151u);
    EXPECT_EQ(views[0], 0x161u);
    EXPECT_EQ(views[1], 0u);
    EXPECT_EQ(views[2], 0x163u);

    // Three image infos and no buffer infos.
    VkDescriptorImageInfo images[3] = {};
    for (auto& i : images) {
        i.sampler = VkSampler(0x71);
        i.imageView = VkImageView(0x63);
    }
    VkWriteDescriptorSet write{};
    write.dstSet = VkDescriptorSet(0x81);
    write.descriptorCount = 3;
    write.pImageInfo = images;
    EXPECT_TRUE(prepare(d, structId("VkWriteDescriptorSet"), &write));
    EXPECT_EQ(uint64_t(write.dstSet), 0x181u);
    // Looking at the last element shows that descriptorCount drove the walk over all three. The
    // null buffer array with the same count must simply be passed over.
    EXPECT_EQ(uint64_t(images[2].sampler), 0x171u);
    EXPECT_EQ(uint64_t(images[2].imageView), 0x163u);

    // A wait list with a semaphore an acquisition signalled: it shrinks to the other one.
    uint64_t waits[2] = {0xA1, 0xA2};
    VkSubmitInfo submit{};
    submit.waitSemaphoreCount = 2;
    submit.pWaitSemaphores = reinterpret_cast<const VkSemaphore*>(waits);
    EXPECT_TRUE(prepare(d, structId("VkSubmitInfo"), &submit));
    // Count and array change together: 0xA1 is dropped, 0xA2 moves to the front as 0x1A2, and the
    // count goes from 2 to 1.
    EXPECT_EQ(submit.waitSemaphoreCount, 1u);
    EXPECT_EQ(waits[0], 0x1A2u);

    // The stage a compute pipeline embeds is translated once; a null pointer member is nothing.
    VkComputePipelineCreateInfo compute{};
    compute.stage.module = VkShaderModule(0x91);
    compute.layout = VkPipelineLayout(0x92);
    EXPECT_TRUE(prepare(d, structId("VkComputePipelineCreateInfo"), &compute));
    // Once matters, because a second pass would look up 0x191 as a target handle, find no pair and
    // make prepare() return false.
    EXPECT_EQ(uint64_t(compute.stage.module), 0x191u);
    EXPECT_EQ(uint64_t(compute.layout), 0x192u);
    VkCommandBufferBeginInfo begin{};
    EXPECT_TRUE(prepare(d, structId("VkCommandBufferBeginInfo"), &begin));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Can't find mapping for target image_view[0x62]"), std::string::npos) << out;
    reconciler_object_manager_vk_unlock_host_device(d);
}

TEST_F(VkFrame, TheDebugLineComesFromTheRow) {
    reconciler_object_manager_set_target_bit(kPid, kTid, 64);
    hostwire_log_level = 6566;
    std::string out = run(493, createBufferMessage(64, 0x30, 0x88, false));
    // The level is global, so it goes back down as soon as the line has been captured.
    hostwire_log_level = 3;
    // The text stops after the opening 0x of target_pCreateInfo, since that value is the address
    // of the decoded structure and differs between runs.
    const std::string want = "DEBUG [RECONCILER] vk_vkCreateBuffer(target_process_id=[4] target_thread_id=[1] "
                             "target_device=[0x48] target_pCreateInfo_ptr=[0xa000] target_pCreateInfo=[0x";
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_NE(out.find("target_pAllocator_ptr=[0x0] target_pAllocator=[0x0] target_pBuffer_ptr=[0xb000]"),
              std::string::npos)
        << out;
}

} // namespace
