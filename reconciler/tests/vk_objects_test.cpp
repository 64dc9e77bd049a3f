// The Vulkan handle maps: process records made by the first Vulkan message, device records
// locked by handlers, the per-kind maps, the wait-list rewrite and the memory-type mapping.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/vk_objects.h"
#include "working_folder.h"

using namespace recon;

namespace {

// Fixture that gives process 4 a chain of made-up handles: instance 0x10, physical device 0x20,
// device 0x30 and queue 0x40. A host value is the target's plus 0x100, so a looked-up number shows
// which entry it came from. The tests reuse these numbers as literals, so changing one here means
// changing it there too.
class Vk : public testing::Test {
protected:
    void SetUp() override {
        dir_ = work_.path();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        useSettings("");
        // Level 3 lets ERROR and WARN lines through and holds TRACE lines back, which the exact
        // comparisons of captured output rest on. A test that raises the level to see traces sets
        // it back to 3 once its capture is read.
        hostwire_log_level = 3;
        reconciler_object_manager_init(false);
        // The process's first Vulkan message makes its record.
        _reconciler_context_worker* worker = nullptr;
        // This has to come before the calls below, which find the process by its id 4. For an id
        // without a record, such as 5 in the tests, an operation fails with "Could not find
        // process data instance".
        ASSERT_TRUE(reconciler_object_manager_get_worker_for_target_tid_pid(4, 1, 443, &worker));
        ASSERT_TRUE(reconciler_object_manager_vk_add_instance(4, 0x10, 0x110, 0));
        ASSERT_TRUE(reconciler_object_manager_vk_add_physical_device(4, 0x10, 0x20, 0x120));
        _reconciler_object_manager_data_vk_device record;
        record.host_device = 0x130;
        // Ties the device to its physical device: the memory-type mapping is stored under 0x20 but
        // asked for through device 0x30, so the lookup needs this link.
        record.target_physical_device = 0x20;
        ASSERT_TRUE(reconciler_object_manager_vk_add_device_data(4, 0x30, record));
        ASSERT_TRUE(reconciler_object_manager_vk_add_queue(4, 0x30, 0x40, 0x140));
    }
    void TearDown() override { reconciler_object_manager_deinit(); }
    // Replaces the settings in the middle of a test by writing a new file, pointing the
    // environment variable at it and running the init again. What the init prints is captured and
    // dropped. Since googletest allows one stdout capture at a time, call this outside a test's
    // own capture.
    void useSettings(const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the init below reads it.
        std::ofstream(dir_ + "/settings.ini") << text;
        setenv("RECONCILER_SETTINGS_PATH", (dir_ + "/settings.ini").c_str(), 1);
        testing::internal::CaptureStdout();
        reconciler_settings_init();
        testing::internal::GetCapturedStdout();
    }
    WorkingFolder work_;
    std::string dir_;
};

TEST_F(Vk, ProcessLevelMapsAndTheirMessages) {
    uint64_t host = 0;
    ASSERT_TRUE(reconciler_object_manager_vk_get_host_instance(4, 0x10, &host));
    EXPECT_EQ(host, 0x110u);
    ASSERT_TRUE(reconciler_object_manager_vk_get_host_physical_device(4, 0x20, &host));
    EXPECT_EQ(host, 0x120u);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_vk_get_host_instance(5, 0x10, &host));
    EXPECT_FALSE(reconciler_object_manager_vk_get_host_queue(4, 0x41, &host));
    // Adding a known instance reports the desync yet still returns true, unlike the device-level
    // add, which returns false for a sampler handle it already has.
    EXPECT_TRUE(reconciler_object_manager_vk_add_instance(4, 0x10, 0x111, 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] Could not find process data instance for process id [5]"),
              std::string::npos);
    EXPECT_NE(out.find("Can't find mapping for target queue [0x41], data desync ahead."), std::string::npos);
    EXPECT_NE(out.find("Target instance [0x10] is already known, data desync ahead."), std::string::npos);
    // A queue erased is unknown afterwards, and erasing it again says so.
    ASSERT_TRUE(reconciler_object_manager_vk_add_queue(4, 0x30, 0x42, 0x142));
    EXPECT_TRUE(reconciler_object_manager_vk_delete_queue(4, 0x42));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_vk_get_host_queue(4, 0x42, &host));
    EXPECT_FALSE(reconciler_object_manager_vk_delete_queue(4, 0x42));
    EXPECT_FALSE(reconciler_object_manager_vk_delete_queue(5, 0x40));
    out = testing::internal::GetCapturedStdout();
    // One line for each failing call, in call order. The lookup and the second delete share the
    // same text, and the last call stops at the unknown process although queue 0x40 exists in
    // process 4.
    EXPECT_EQ(out, "ERROR [RECONCILER] Can't find mapping for target queue [0x42], data desync ahead.\n"
                   "ERROR [RECONCILER] Can't find mapping for target queue [0x42], data desync ahead.\n"
                   "ERROR [RECONCILER] Could not find process data instance for process id [5]\n");
    EXPECT_TRUE(reconciler_object_manager_vk_get_host_queue(4, 0x40, &host)) << "the others stay";

    const uint64_t targets[] = {0xA, 0xB, 0xC};
    const uint64_t hosts[] = {0x1A, 0x1B, 0x1C};
    ASSERT_TRUE(reconciler_object_manager_vk_add_command_buffers(4, 0x30, targets, hosts, 1));
    // The two calls add one pair each, the first and the third, which leaves a gap at 0xB for the
    // lookup below.
    ASSERT_TRUE(reconciler_object_manager_vk_add_command_buffers(4, 0x30, targets + 2, hosts + 2, 1));
    uint64_t got[3] = {0, 0, 0};
    testing::internal::CaptureStdout();
    // A batch lookup fills its output until it meets an unknown handle: 0xA gives 0x1A, 0xB is
    // missing, and the third slot keeps its 0 although 0xC is known. After false, the output is
    // therefore only partly filled.
    EXPECT_FALSE(reconciler_object_manager_vk_get_host_command_buffers(4, targets, got, 3));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not find target command buffer [0xb]."),
              std::string::npos);
    EXPECT_EQ(got[0], 0x1Au);
    EXPECT_EQ(got[2], 0u);
}

// One step beyond TRACE a process-level operation shows its scoped lock taken and given back;
// the misses of the other process-level kinds name each kind with its blank.
TEST_F(Vk, RecordsCarryTheirNamesAndTheDataOperationsHandOutCopies) {
    // The instance record: host instance, the physical device last registered under it, callback.
    ASSERT_TRUE(reconciler_object_manager_vk_add_instance(4, 0x11, 0x211, 0x311));
    ASSERT_TRUE(reconciler_object_manager_vk_add_physical_device(4, 0x11, 0x21, 0x221));
    _reconciler_object_manager_data_vk_instance instance;
    // 6567 is high enough for TRACE lines. It is raised just around these two calls, so that the
    // exact comparison of error lines further down sees no traces.
    hostwire_log_level = 6567;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reconciler_object_manager_vk_get_host_instance_data(4, 0x11, &instance));
    _reconciler_object_manager_data_vk_physical_device physical;
    ASSERT_TRUE(reconciler_object_manager_vk_get_host_physical_device_data(4, 0x21, &physical));
    hostwire_log_level = 3;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("TRACE [RECONCILER] reconciler_object_manager_vk_get_host_instance_data()\n"), std::string::npos);
    EXPECT_NE(out.find("TRACE [RECONCILER] reconciler_object_manager_vk_get_host_physical_device_data()\n"),
              std::string::npos);
    EXPECT_EQ(instance.host_instance, 0x211u);
    EXPECT_EQ(instance.target_physical_device, 0x21u);
    EXPECT_EQ(instance.debug_report_callback, 0x311u);
    // The handlers' names for the same two fields.
    EXPECT_EQ(instance.last_physical_device(), 0x21u);
    EXPECT_EQ(instance.host_debug_callback(), 0x311u);
    EXPECT_EQ(physical.host_physical_device, 0x221u);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_vk_get_host_instance_data(4, 0x12, &instance));
    EXPECT_FALSE(reconciler_object_manager_vk_get_host_physical_device_data(4, 0x22, &physical));
    EXPECT_FALSE(reconciler_object_manager_vk_get_host_instance_data(5, 0x11, &instance));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR [RECONCILER] Can't find mapping for target instance [0x12], data desync ahead.\n"
              "ERROR [RECONCILER] Can't find mapping for target physical device [0x22], data desync ahead.\n"
              "ERROR [RECONCILER] Could not find process data instance for process id [5]\n");
    // A failed lookup leaves the caller's record as it was, so a stale record looks just like a
    // fresh one and the return value has to be checked.
    EXPECT_EQ(instance.host_instance, 0x211u) << "untouched on a miss";
    // What was handed out stays whole when the entry goes once the registry's lock is left, as
    // another target thread may erase it then.
    ASSERT_TRUE(reconciler_object_manager_vk_delete_instance(4, 0x11));
    EXPECT_EQ(instance.host_instance, 0x211u);
    EXPECT_EQ(instance.debug_report_callback, 0x311u);
    EXPECT_EQ(physical.host_physical_device, 0x221u);

    // Each kind's record type and the device's map of it, by the names the object manager gives them.
    static_assert(std::is_same<VkRecord<kVkFence>, _reconciler_object_manager_data_vk_fence>::value, "fence");
    static_assert(std::is_same<VkRecord<kVkSwapchain>, _reconciler_object_manager_data_vk_swapchain_khr>::value, "");
    static_assert(std::is_same<VkRecord<kVkDebugReportCallback>,
                               _reconciler_object_manager_data_vk_debug_report_callback_ext>::value, "");
    // From here to the unlock at the end of the test this thread holds the device's lock. The
    // pointer, and the maps and records reached through it, are meant for use within that span.
    _reconciler_object_manager_data_vk_device* d = reconciler_object_manager_vk_lock_host_device(4, 0x30);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->command_pool, 0u);
    EXPECT_EQ(d->command_buffer, 0u);
    EXPECT_TRUE(d->linear_images.empty());
    // The Vulkan handlers' names answer with the very fields the object manager names.
    struct Same {
        // Holds the address an accessor gives and the address of the field it stands for. Equal
        // addresses prove that the accessor returns a reference and not a copy, so a write under
        // one name is seen under the other. Untyped pointers let fields of different types share
        // one table.
        const char* name;
        const void *handlers, *manager;
    };
    // These four records are never registered; they exist so that the addresses of their fields
    // can be compared.
    _reconciler_object_manager_data_vk_device_memory memory;
    _reconciler_object_manager_data_vk_image image;
    _reconciler_object_manager_data_vk_physical_device merged;
    swapchain_linear_image_data linear;
    for (const Same& c : std::vector<Same>{
             {"host_memory_properties", &d->host_memory_properties(), &d->memory_properties},
             {"memories", &d->memories(), &d->device_memories},
             {"graphics_queue_family", &d->graphics_queue_family(), &d->queue_family_index},
             {"swapchain_command_pool", &d->swapchain_command_pool(), &d->command_pool},
             {"swapchain_command_buffer", &d->swapchain_command_buffer(), &d->command_buffer},
             {"swapchain_linear_images", &d->swapchain_linear_images(), &d->linear_images},
             {"target_mapped_address", &memory.target_mapped_address(), &memory.target_address},
             {"host_mapped_pointer", &memory.host_mapped_pointer(), &memory.host_pointer},
             {"mapped_offset", &memory.mapped_offset(), &memory.map_offset},
             {"mapped_size", &memory.mapped_size(), &memory.map_size},
             {"own_memory", &image.own_memory(), &image.host_memory},
             {"own_memory_size", &image.own_memory_size(), &image.host_memory_size},
             {"native_buffer_info", &image.native_buffer_info(), &image.native_buffer},
             {"merged_features", &merged.merged_features(), &merged.features},
             {"linear_image", &linear.linear_image(), &linear.image},
             {"linear_memory", &linear.linear_memory(), &linear.memory},
             {"linear_pixels", &linear.linear_pixels(), &linear.pixels},
             {"linear_size", &linear.linear_size(), &linear.size}})
        EXPECT_EQ(c.handlers, c.manager) << c.name;
    // The braces fill the fence record in field order: host handle first, then the signalled flag.
    // The plain adds below pass just a handle, which leaves the semaphore's flag false.
    ASSERT_TRUE(reconciler_object_manager_vk_add_fence_with_data(d, 0x61, {0x161, true}));
    ASSERT_TRUE(reconciler_object_manager_vk_add_semaphore(d, 0x62, 0x162));
    ASSERT_TRUE(reconciler_object_manager_vk_add_sampler(d, 0x63, 0x163));
    ASSERT_TRUE(reconciler_object_manager_vk_add_display_mode_khr(d, 0x64, 0x164));
    EXPECT_EQ(d->fences.at(0x61).host_fence, 0x161u);
    EXPECT_TRUE(d->fences.at(0x61).signalled);
    EXPECT_TRUE(d->fences.at(0x61).acquire_signalled());
    EXPECT_EQ(d->semaphores.at(0x62).host_semaphore, 0x162u);
    EXPECT_FALSE(d->semaphores.at(0x62).signalled);
    // Writes through the handlers' name and reads back through the field's own, then clears the
    // flag again.
    d->semaphores.at(0x62).acquire_signalled() = true;
    EXPECT_TRUE(d->semaphores.at(0x62).signalled);
    d->semaphores.at(0x62).acquire_signalled() = false;
    EXPECT_EQ(d->samplers.at(0x63).host, 0x163u);
    EXPECT_EQ(d->display_modes.at(0x64).host, 0x164u);
    EXPECT_EQ(&vkMapOf<kVkSampler>(d), &d->samplers);
    // Extents order by height, then width, then depth.
    struct Order {
        VkExtent3D a, b;
        bool before;
    } orders[] = {{{5, 1, 1}, {1, 2, 1}, true}, {{1, 2, 1}, {5, 1, 1}, false}, {{2, 3, 1}, {3, 3, 1}, true},
                  {{3, 3, 1}, {3, 3, 2}, true}, {{3, 3, 3}, {3, 3, 3}, false}};
    // Height decides first: 5x1x1 comes before 1x2x1 because 1 < 2, although its width is larger.
    // Equal extents must compare false both ways, as an ordered container's key comparison
    // requires; the last row checks that with 3x3x3 against itself.
    for (const Order& o : orders)
        EXPECT_EQ(o.a < o.b, o.before) << o.a.width << "x" << o.a.height << "x" << o.a.depth;
    reconciler_object_manager_vk_unlock_host_device(d);
}

TEST_F(Vk, TheProcessMapsLockIsTracedAndEachKindNamesItsMiss) {
    uint64_t host = 0;
    // One above the level the other trace tests use, which adds the lines of the scoped lock to
    // the operation's own.
    hostwire_log_level = 6568;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(reconciler_object_manager_vk_get_host_instance(4, 0x10, &host));
    const std::string captured = testing::internal::GetCapturedStdout();
    hostwire_log_level = 3;
    // The worker made in SetUp may begin its wait only now, on its own thread: its semaphore
    // lines are not this call's.
    std::string out;
    std::istringstream lines(captured);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("TRACE [RECONCILER] semaphore_", 0) != 0) out += line + "\n";
    const size_t name = out.find("TRACE [RECONCILER] reconciler_object_manager_vk_get_host_instance()\n");
    // The operation has to name itself before it takes the lock, so its line is the first one left
    // after the filter.
    ASSERT_EQ(name, 0u) << out;
    const size_t enter = out.find("TRACE [RECONCILER] Autolock(cs=[0x", name);
    ASSERT_NE(enter, std::string::npos) << out;
    // 32 is the length of "TRACE [RECONCILER] Autolock(cs=[", so the text cut out starts at "0x"
    // and ends before the closing bracket. The address changes from run to run, hence it is read
    // from the output and then used to match the other three lines to the same lock.
    const std::string cs = out.substr(enter + 32, out.find(']', enter + 32) - enter - 32);
    const size_t entered = out.find("TRACE [RECONCILER] Autolock(cs=[" + cs + "]) leave\n", enter);
    // Each search starts where the previous one matched, so finding all the lines also proves
    // their order: entered, then leaving, then left. If one is missing, the searches after it
    // start at npos and fail as well.
    const size_t leaving = out.find("TRACE [RECONCILER] ~Autolock(cs=[" + cs + "]) enter\n", entered);
    const size_t left = out.find("TRACE [RECONCILER] ~Autolock(cs=[" + cs + "]) leave\n", leaving);
    EXPECT_NE(entered, std::string::npos) << out;
    EXPECT_NE(leaving, std::string::npos) << out;
    EXPECT_NE(left, std::string::npos) << out;
    // Nothing after the final line may mention a lock again. The search also matches "~Autolock",
    // since that contains the same word.
    EXPECT_EQ(out.find("Autolock", out.find('\n', left)), std::string::npos) << out;

    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_vk_get_host_physical_device(4, 0x21, &host));
    // A miss returns null, so there is nothing to unlock here; the device is then locked by its
    // own handle for the fence check.
    EXPECT_EQ(reconciler_object_manager_vk_lock_host_device_with_cmd_buffer(4, 0x99, &host), nullptr);
    _reconciler_object_manager_data_vk_device* d = reconciler_object_manager_vk_lock_host_device(4, 0x30);
    ASSERT_NE(d, nullptr);
    uint32_t count = 1;
    uint64_t fences[1] = {0x77};
    EXPECT_FALSE(reconciler_object_manager_vk_get_valid_fence(d, &count, fences));
    reconciler_object_manager_vk_unlock_host_device(d);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR [RECONCILER] Can't find mapping for target physical device [0x21], data desync ahead.\n"
              "ERROR [RECONCILER] Can't find mapping for target command buffer [0x99], data desync ahead.\n"
              "ERROR [RECONCILER] Can't find mapping for target fence [0x77], data desync ahead.\n");
}

// Each operation of a kind is traced under its own name, the kind's name inside it.
TEST_F(Vk, EveryKindsOperationsAreTracedUnderTheirOwnNames) {
    _reconciler_object_manager_data_vk_device* d = reconciler_object_manager_vk_lock_host_device(4, 0x30);
    ASSERT_NE(d, nullptr);
    uint64_t host = 0;
    _reconciler_object_manager_data_vk_buffer_view* record = nullptr;
    hostwire_log_level = 6567;
    testing::internal::CaptureStdout();
    // The two ways to add get different handles: 0x50 takes a bare host value and 0x51 a whole
    // record. The lookups below read them back by the matching route.
    EXPECT_TRUE(vkAdd<kVkBufferView>(d, 0x50, 0x150));
    EXPECT_TRUE(vkAddWithData<kVkBufferView>(d, 0x51, _reconciler_object_manager_data_vk_buffer_view{0x151}));
    EXPECT_TRUE(vkGetHost<kVkBufferView>(d, 0x50, &host));
    EXPECT_TRUE(vkGetHostData<kVkBufferView>(d, 0x51, &record));
    EXPECT_TRUE(vkDelete<kVkBufferView>(d, 0x50));
    const std::string captured = testing::internal::GetCapturedStdout();
    hostwire_log_level = 3;
    std::string out;
    std::istringstream lines(captured);
    // Drops the semaphore lines, which the worker's own thread may print at any moment during the
    // capture.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("TRACE [RECONCILER] semaphore_", 0) != 0)
            out += line + "\n";
    // The whole output is compared, so each call must leave exactly one line. An operation built
    // on top of another must not let the inner one trace its name too.
    EXPECT_EQ(out, "TRACE [RECONCILER] reconciler_object_manager_vk_add_buffer_view()\n"
                   "TRACE [RECONCILER] reconciler_object_manager_vk_add_buffer_view_with_data()\n"
                   "TRACE [RECONCILER] reconciler_object_manager_vk_get_host_buffer_view()\n"
                   "TRACE [RECONCILER] reconciler_object_manager_vk_get_host_buffer_view_data()\n"
                   "TRACE [RECONCILER] reconciler_object_manager_vk_delete_buffer_view()\n");
    EXPECT_EQ(host, 0x150u);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->host, 0x151u);
    reconciler_object_manager_vk_unlock_host_device(d);
}

// Each kind's add, get_host and delete are routines of the names their traces give, found so in
// the module, and the table of them by kind holds each kind's own.
// A kind's add_KIND_with_data and get_host_KIND_data by their names: the record stored is the
// one handed out, and each traces its own name.
template <int K>
void checkDataOperations(_reconciler_object_manager_data_vk_device* d, const std::string& word,
                         bool (*add)(_reconciler_object_manager_data_vk_device*, uint64_t, const VkRecord<K>&),
                         bool (*get)(_reconciler_object_manager_data_vk_device*, uint64_t, VkRecord<K>**)) {
    SCOPED_TRACE(word);
    // The word comes from the kind list's macro and the kind's name from a run-time function. They
    // must agree, because the routine names are built from the first and the traces are compared
    // against it.
    ASSERT_EQ(word, vkKindName(VkKind(K)));
    VkRecord<K>* record = nullptr;
    hostwire_log_level = 6567;
    testing::internal::CaptureStdout();
    // The handle is derived from the kind, for example 0x983 for K = 3, which keeps it apart from
    // the 0x900 range the calling test uses for the table's operations.
    EXPECT_TRUE(add(d, 0x980 + K, VkRecord<K>{}));
    EXPECT_TRUE(get(d, 0x980 + K, &record));
    const std::string out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 3;
    // The lookup hands out the address of the map's element, so a change made through it changes
    // the stored record, and the pointer is of no use once the entry is deleted.
    EXPECT_EQ(record, &recon::vkMapOf<K>(d).at(0x980 + K)) << "the map's own record, under the device's lock";
    for (const std::string& name : {"reconciler_object_manager_vk_add_" + word + "_with_data",
                                    "reconciler_object_manager_vk_get_host_" + word + "_data"})
        EXPECT_NE(out.find("TRACE [RECONCILER] " + name + "()\n"), std::string::npos) << out;
    EXPECT_TRUE(vkDelete<K>(d, 0x980 + K));
}

TEST_F(Vk, EveryKindsOperationsCarryTheNamesTheirTracesGive) {
    // The module is opened just to look names up; the operations themselves are called through the
    // table and the linked functions. RTLD_NOW resolves function symbols at load time, so an
    // unresolved one fails here with dlerror's text.
    void* module = dlopen(RECON_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    _reconciler_object_manager_data_vk_device* d = reconciler_object_manager_vk_lock_host_device(4, 0x30);
    ASSERT_NE(d, nullptr);
    // The loop needs the kinds to be numbered from 0 without gaps, since the number serves both as
    // the enum value and as the index into the table.
    for (int k = 0; k < kVkKinds; ++k) {
        const std::string word = vkKindName(VkKind(k));
        SCOPED_TRACE(word);
        const std::string add = "reconciler_object_manager_vk_add_" + word,
                          get = "reconciler_object_manager_vk_get_host_" + word,
                          del = "reconciler_object_manager_vk_delete_" + word;
        // For the sampler kind these are add_sampler, get_host_sampler, delete_sampler,
        // add_sampler_with_data and get_host_sampler_data, each behind the common prefix. They
        // must be exported unmangled for dlsym to find them.
        for (const std::string& name : {add, get, del, add + "_with_data", get + "_data"})
            EXPECT_NE(dlsym(module, name.c_str()), nullptr) << name;
        uint64_t host = 0;
        hostwire_log_level = 6567;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(kVkKindOps[k].add(d, 0x900 + k, 0xA00 + k));
        EXPECT_TRUE(kVkKindOps[k].getHost(d, 0x900 + k, &host));
        EXPECT_TRUE(kVkKindOps[k].remove(d, 0x900 + k));
        const std::string out = testing::internal::GetCapturedStdout();
        hostwire_log_level = 3;
        EXPECT_EQ(host, uint64_t(0xA00 + k));
        // The names tell what the values can't: a table row filled with another kind's three
        // operations would still store, find and remove its entry, but would trace the wrong kind.
        for (const std::string& name : {add, get, del})
            EXPECT_NE(out.find("TRACE [RECONCILER] " + name + "()\n"), std::string::npos) << out;
    }
    EXPECT_EQ(kVkKindOps[kVkImageView].getHost, &reconciler_object_manager_vk_get_host_image_view);
    EXPECT_EQ(kVkKindOps[kVkBuffer].add, &reconciler_object_manager_vk_add_buffer);
    EXPECT_EQ(kVkKindOps[kVkBuffer].remove, &reconciler_object_manager_vk_delete_buffer);
// The two data operations take a record type that differs by kind, so a run-time loop can't call
// them. The macro turns the kind's word into a string and pastes it into both function names, and
// the list below expands it once per entry.
#define CHECK_DATA_OPERATIONS(K, word)                                                                                 \
    checkDataOperations<K>(d, #word, &reconciler_object_manager_vk_add_##word##_with_data,                             \
                           &reconciler_object_manager_vk_get_host_##word##_data);
    RECON_VK_KINDS(CHECK_DATA_OPERATIONS)
#undef CHECK_DATA_OPERATIONS
    reconciler_object_manager_vk_unlock_host_device(d);
    dlclose(module);
}

TEST_F(Vk, EveryKindHasItsOwnMapWithTheSameRules) {
    _reconciler_object_manager_data_vk_device* d = reconciler_object_manager_vk_lock_host_device(4, 0x30);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->host_device, 0x130u);
    uint64_t host = 7;
    // The null handle needs no entry: looking it up succeeds and overwrites the 7 with 0, and
    // deleting it succeeds too. Handlers can thus pass optional handles through without a check of
    // their own.
    EXPECT_TRUE(vkGetHost<kVkImage>(d, 0, &host));
    EXPECT_EQ(host, 0u);
    EXPECT_TRUE(vkDelete<kVkImage>(d, 0));
    ASSERT_TRUE(vkAdd<kVkSampler>(d, 0x50, 0x150));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(vkAdd<kVkSampler>(d, 0x50, 0x151));
    // Handle 0x50 exists as a sampler, yet it is unknown as a buffer view or a swapchain, because
    // equal numbers in different kinds don't meet. The checks below also show that a missed lookup
    // is a warning while a missed delete is an error.
    EXPECT_FALSE(vkGetHost<kVkBufferView>(d, 0x50, &host));
    EXPECT_FALSE(vkDelete<kVkSwapchain>(d, 0x50));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] Target sampler[0x50] is already known."), std::string::npos);
    EXPECT_NE(out.find("WARN [RECONCILER] Can't find mapping for target buffer_view[0x50], data desync ahead."),
              std::string::npos);
    EXPECT_NE(out.find("ERROR [RECONCILER] Can't find mapping for target swapchain_khr[0x50], data desync ahead."),
              std::string::npos);
    EXPECT_EQ(host, 0u);
    // The refused second add changed nothing: the entry still holds 0x150 and not 0x151.
    ASSERT_TRUE(vkGetHost<kVkSampler>(d, 0x50, &host));
    EXPECT_EQ(host, 0x150u);
    // Records of more fields start with the host handle, the rest zero, and change in place.
    ASSERT_TRUE(vkAdd<kVkDeviceMemory>(d, 0x60, 0x160));
    _reconciler_object_manager_data_vk_device_memory* memory = nullptr;
    ASSERT_TRUE(vkGetHostData<kVkDeviceMemory>(d, 0x60, &memory));
    EXPECT_EQ(memory->host_memory, 0x160u);
    EXPECT_EQ(memory->allocation_size, 0u);
    memory->allocation_size = 4096;
    _reconciler_object_manager_data_vk_device_memory* again = nullptr;
    ASSERT_TRUE(vkGetHostData<kVkDeviceMemory>(d, 0x60, &again));
    EXPECT_EQ(again->allocation_size, 4096u);
    EXPECT_TRUE(vkDelete<kVkDeviceMemory>(d, 0x60));
    // The name keeps the extension suffix, which therefore is part of the operations' names and
    // messages for this kind.
    EXPECT_STREQ(vkKindName(kVkDebugReportCallback), "debug_report_callback_ext");
    reconciler_object_manager_vk_unlock_host_device(d);
}

TEST_F(Vk, WaitListsKeepNullsAndDropSignalledAndUnknownEntries) {
    _reconciler_object_manager_data_vk_device* d = reconciler_object_manager_vk_lock_host_device(4, 0x30);
    ASSERT_NE(d, nullptr);
    // Sets up the three non-null cases of the list: 0x71 is known and flagged as signalled, 0x73
    // is known and not flagged, and 0x72 is left unknown.
    ASSERT_TRUE(vkAddWithData<kVkSemaphore>(d, 0x71, _reconciler_object_manager_data_vk_semaphore{0x171, true}));
    ASSERT_TRUE(vkAdd<kVkSemaphore>(d, 0x73, 0x173));
    uint64_t list[] = {0, 0x71, 0x72, 0x73};
    uint32_t count = 4;
    testing::internal::CaptureStdout();
    // The list is rewritten in place. The null stays, 0x71 is dropped as signalled, 0x72 is
    // dropped and makes the result false, and 0x73 becomes 0x173, which leaves {0, 0x173} and a
    // count of 2. Unlike the command buffer lookup, this one goes on after a miss.
    EXPECT_FALSE(reconciler_object_manager_vk_get_valid_semaphone(d, &count, list));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Can't find mapping for target semaphone [0x72]"),
              std::string::npos);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0], 0u);
    EXPECT_EQ(list[1], 0x173u);
    // That wait consumed the acquisition: the next one waits on the host semaphore.
    uint64_t next[] = {0x71};
    count = 1;
    EXPECT_TRUE(reconciler_object_manager_vk_get_valid_semaphone(d, &count, next));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(next[0], 0x171u);
    // A flagged fence stays signalled until it is reset.
    ASSERT_TRUE(vkAddWithData<kVkFence>(d, 0x81, _reconciler_object_manager_data_vk_fence{0x181, true}));
    ASSERT_TRUE(vkAddWithData<kVkFence>(d, 0x82, _reconciler_object_manager_data_vk_fence{0x182, true}));
    // Two rounds show that a wait doesn't clear a fence's flag, as it does a semaphore's. Both
    // fences are dropped each time, so true with a count of 0 is a regular answer meaning that
    // nothing is left to wait for.
    for (int wait = 0; wait < 2; ++wait) {
        uint64_t fences[] = {0x81, 0x82};
        count = 2;
        EXPECT_TRUE(reconciler_object_manager_vk_get_valid_fence(d, &count, fences));
        EXPECT_EQ(count, 0u);
    }
    reconciler_object_manager_vk_unlock_host_device(d);
}

TEST_F(Vk, ADeletedDeviceStaysValidForItsHolderAndIsGoneForTheRest) {
    _reconciler_object_manager_data_vk_device* d = reconciler_object_manager_vk_lock_host_device(4, 0x30);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(vkAdd<kVkBuffer>(d, 0x90, 0x190));
    std::atomic<bool> waited{false};
    // Starts as the device pointer, so that the null read after the join can only come from the
    // waiter's call.
    std::atomic<_reconciler_object_manager_data_vk_device*> other{d};
    std::thread waiter([&] {
        uint64_t hostQueue = 0;
        other = reconciler_object_manager_vk_lock_host_device_with_queue(4, 0x40, &hostQueue);
        EXPECT_EQ(hostQueue, 0x140u);
        waited = true;
    });
    // Gives the waiter time to reach the device lock. Should its thread start later, the checks
    // still hold, because a lookup made after the deletion also yields host queue 0x140 and a null
    // device.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(waited); // waits for this handler's device lock
    // The deletion is made by the thread that holds the device's lock, so it must not wait for
    // that lock to be released. It takes the device out of the registry, while the record itself
    // has to last until the unlock.
    ASSERT_TRUE(reconciler_object_manager_vk_delete_device(4, 0x30));
    uint64_t host = 0;
    EXPECT_TRUE(vkGetHost<kVkBuffer>(d, 0x90, &host)); // the holder's record is still whole
    EXPECT_EQ(host, 0x190u);
    // The capture starts before the unlock, because the waiter may print as soon as it wakes.
    // After the unlock, d must not be used any more.
    testing::internal::CaptureStdout();
    reconciler_object_manager_vk_unlock_host_device(d);
    waiter.join();
    EXPECT_EQ(other.load(), nullptr); // woke to a dead record
    uint64_t hostQueue = 0;
    // The queue's entry outlives its device: the host queue is still filled in although no device
    // is locked. A caller has to test the returned pointer and not the output value.
    EXPECT_EQ(reconciler_object_manager_vk_lock_host_device_with_queue(4, 0x40, &hostQueue), nullptr);
    EXPECT_EQ(hostQueue, 0x140u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "ERROR [RECONCILER] Can't find mapping for target device [0x30], data desync ahead."),
              std::string::npos);
}

// Builds memory properties with one type per flag word, in the order given; heap indexes and the
// heap count stay 0. The list may hold at most VK_MAX_MEMORY_TYPES entries, since the array is
// filled without a bounds check.
VkPhysicalDeviceMemoryProperties props(std::initializer_list<uint32_t> flags) {
    VkPhysicalDeviceMemoryProperties p{};
    for (uint32_t f : flags)
        p.memoryTypes[p.memoryTypeCount++].propertyFlags = f;
    return p;
}

TEST_F(Vk, HostMemoryTypesMapToTheFirstFittingTargetType) {
    // By Vulkan's flag bits, host type 0 is device-local, type 1 host-visible and coherent, and
    // type 2 device-local and cached. The target has the first two in another order and poorer:
    // type 0 is host-visible, type 1 device-local.
    const auto host = props({0x1, 0x6, 0x9});
    const auto target = props({0x2, 0x1});
    ASSERT_TRUE(reconciler_object_manager_vk_add_memory_index_mapping(4, 0x20, host, target));
    // `bits` is the memoryTypeBits of the last recorded requirements, where 0 means no filter. In
    // the last row host type 0 wants device-local, which is target type 1, and its bit 0x2 is
    // inside 0x3, so it passes without a warning.
    struct Case {
        uint32_t bits, hostIndex, result;
        bool warns;
    } cases[] = {
        {0, 2, 1, false},   // cached bit cleared: device-local wanted, type 1
        {0x1, 2, 0, true},  // type 1 filtered out
        {0, 1, 0, true},    // host-visible and coherent: no target type has both
        {0, 40, 0, true},   // beyond the host's types
        {0x3, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostIndex);
        // The requirements are kept on the device and steer the next mapping lookup, so they are
        // recorded anew before each query and replace those of the row before.
        ASSERT_TRUE(reconciler_object_manager_vk_record_last_mem_req(4, 0x30, VkMemoryRequirements{64, 16, c.bits}));
        testing::internal::CaptureStdout();
        EXPECT_EQ(reconciler_object_manager_vk_get_memory_index_mapping(4, 0x30, c.hostIndex), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        // The fallback answer is also index 0, a valid type, so the returned number alone can't
        // tell a match from a fallback; the warning does.
        EXPECT_EQ(out.find("Can't find mapping for host memory type index [" + std::to_string(c.hostIndex) +
                           "], try to use target memory index [0]") != std::string::npos,
                  c.warns)
            << out;
    }
    testing::internal::CaptureStdout();
    // An unknown device gives 0xFFFFFFFF and not the fallback 0, so this failure can be told apart
    // from a usable index.
    EXPECT_EQ(reconciler_object_manager_vk_get_memory_index_mapping(4, 0x31, 0), 0xFFFFFFFFu);
    testing::internal::GetCapturedStdout();
    // Counts a driver reports beyond the arrays are clamped.
    auto wild = props({0x1});
    // Vulkan's arrays hold 32 types and 16 heaps, so loops trusting 1000 and 99 would run past
    // their ends.
    wild.memoryTypeCount = 1000;
    wild.memoryHeapCount = 99;
    ASSERT_TRUE(reconciler_object_manager_vk_add_memory_index_mapping(4, 0x20, wild, wild));
    // Recorded for the same physical device, the new mapping is the one used now. The filter is
    // still 0x3 from the last row above and admits type 0.
    EXPECT_EQ(reconciler_object_manager_vk_get_memory_index_mapping(4, 0x30, 0), 0u);
    // Here a type mask of 0 admits no type at all, in contrast to the mapping lookup, where
    // recorded bits of 0 mean no filter.
    EXPECT_EQ(reconciler_object_manager_vk_find_properties(&wild, 0, 0), 0xFFFFFFFFu);
    const auto three = props({0x1, 0x6, 0x7});
    // Mask 0x6 admits types 1 and 2, and with no flags wanted the lower one wins. The next call
    // admits all three and wants flags 6: type 0 lacks them, and types 1 and 2 both have them, so
    // 1 is returned again. The last mask admits just type 0, which lacks the flags.
    EXPECT_EQ(reconciler_object_manager_vk_find_properties(&three, 0x6, 0), 1u);
    EXPECT_EQ(reconciler_object_manager_vk_find_properties(&three, 0xFFFFFFFF, 6), 1u);
    EXPECT_EQ(reconciler_object_manager_vk_find_properties(&three, 0x1, 6), 0xFFFFFFFFu);
}

TEST_F(Vk, ResultsAreComparedOnlyWhenTheTargetRunsTheCall) {
    hostwire_log_level = 2;
    testing::internal::CaptureStdout();
    // The target's result comes before the host's: -4 is the target's and 0 the host's. They
    // differ, yet nothing is printed, since the settings in force don't make the target run the
    // call.
    check_vk_result("vk_vkAllocateMemory", -4, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    useSettings("callOnTargetAPI 1\ncheckErrorCode 1\n");
    testing::internal::CaptureStdout();
    check_vk_result("vk_vkAllocateMemory", -4, 0);
    // A side with a nonzero result gets its own line, and the mismatch line follows with the
    // host's value first, the reverse of the argument order.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR [RECONCILER] vk_vkAllocateMemory on target returns -4\n"
              "ERROR [RECONCILER] vk_vkAllocateMemory Inconsistent result detected. host=0, target=-4\n");
    // The mirrored case: now the host fails and the target's 0 gets no line of its own, so the
    // first line names the host.
    testing::internal::CaptureStdout();
    check_vk_result("vk_vkQueueSubmit", 0, -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR [RECONCILER] vk_vkQueueSubmit on host returns -3\n"
              "ERROR [RECONCILER] vk_vkQueueSubmit Inconsistent result detected. host=-3, target=0\n");
}

} // namespace
