// Vulkan calls as a 64- or 32-bit target sends them, through the library as hostwire loads it,
// with the harness playing the shim over a fake target memory, on the host's lavapipe: an
// instance, its physical device and what the device offers, a device and its queue. The oracle
// is the test's own instance on the same host.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "reconciler/calls.h"
#include "reconciler/channel.h"
#include "reconciler/gl_decode.h"
#include "shimharness/harness.h"
#include "olzc/olzc.h"
#include "vk_wire.h"
#include "vp_testing/child_process.h"
#include "vp_testing/host_graphics.h"
#include "working_folder.h"

// The X client library last: its macros name nothing the rest uses.
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

using namespace shimharness;
using vkwire::Wire;

namespace {

constexpr uint64_t kTid = 0x0A0B0C0D01020304ull;
constexpr uint64_t kChannel = 0x40000000;
constexpr uint64_t kSettingsAt = 0x7000, kWhiteAt = 0x7100;
// Where the target program keeps what it passes and gets back.
constexpr uint64_t kOut = 0x10000000;
// The handles the shim chose.
constexpr uint64_t kInstance = 0x1000, kPhysical = 0x2000, kDevice = 0x3000, kQueue = 0x4000;

constexpr uint32_t kCreateInstance = 443, kDestroyInstance = 444, kEnumeratePhysical = 445, kFeatures = 446, kFormat = 447, kSparse = 476,
                   kProperties = 449, kFamilies = 450, kMemory = 451, kCreateDevice = 454, kDestroyDevice = 455,
                   kInstanceExtensions = 456, kDeviceExtensions = 457, kInstanceLayers = 458, kGetQueue = 460,
                   kQueueWaitIdle = 462, kDeviceWaitIdle = 463, kInstanceProcAddr = 452, kDeviceProcAddr = 453;

size_t sizeOf(const char* type, int width) {
    const recon::vk::StructRow& s = recon::vk::kStructs[recon::vk::structId(type)];
    return width == 64 ? s.hostSize : s.targetSize;
}
// Where a member lies in the target's layout.
size_t offsetOf(const char* type, const char* member, int width) {
    size_t at = 0;
    unsigned bytes = 0;
    EXPECT_TRUE(vkwire::locate(recon::vk::structId(type), member, width, &at, &bytes)) << member;
    return at;
}

class VkScene : public testing::TestWithParam<int> {
protected:
    int width() const { return GetParam(); }
    // A process of its own per width: the library stays loaded from one test to the next.
    int pid() const { return pid_ ? pid_ : 300 + width(); }

    void SetUp() override {
        dir_ = work_.path();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        std::ofstream(dir_ + "/settings.ini") << "hostwireLogLevel 3\n" << (targetRuns_ ? "callOnTargetAPI 1\n" : "");
        setenv("RECONCILER_SETTINGS_PATH", (dir_ + "/settings.ini").c_str(), 1);
        memory_.reset(new FakeMemory(width() / 8));
        lib_.reset(new Library(RECON_MODULE));
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        testing::internal::CaptureStdout();
        plugin_ = lib_->enter();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(plugin_, nullptr);
        openChannel();
        vk_ = lib_->function<hostwire_vk_imports* (*)()>("reconciler_imports_get_vk_ptrs")();
        if (!vk_ || !vk_->vkCreateInstance) {
            if (getenv("VK_SCENE_WITHOUT_VULKAN"))
                return; // the scene of a host without Vulkan, in a copy of this program
            VP_WITHOUT_HOST_GRAPHICS("no host Vulkan");
        }
        // One for the whole run: it keeps the host's driver loaded, so that what the driver keeps
        // for the process is still named at exit.
        static VkInstance oracle = VK_NULL_HANDLE;
        if (!oracle) {
            VkInstanceCreateInfo ci{};
            ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
            ASSERT_EQ(vk_->vkCreateInstance(&ci, nullptr, &oracle), VK_SUCCESS);
        }
        oracle_ = oracle;
        uint32_t n = 1;
        ASSERT_GE(vk_->vkEnumeratePhysicalDevices(oracle_, &n, &oraclePhysical_), 0);
        ASSERT_EQ(n, 1u);
    }
    void TearDown() override {
        if (channel_)
            channel_->close();
    }
    // The process's channel, on which the shim announces the target's pointer width first.
    void openChannel() {
        channel_.reset(new Channel(plugin_->open(), *memory_, kChannel));
        askForSettings();
    }
    void askForSettings() {
        testing::internal::CaptureStdout();
        channel_->send(settingsRequest(pid(), kTid, 0, 0, uint32_t(width()), "x", kSettingsAt, kWhiteAt));
        inFlight_ = typeOf("get_settings");
        const bool left = pump();
        testing::internal::GetCapturedStdout();
        reportFaults();
        if (left)
            settle();
    }

    // Plays the shim until the call leaves its loop; keeps the last return value. Every message
    // must be for the thread the call was made on; false when no leave came.
    bool pump() {
        for (int i = 0; i < 256; ++i) {
            int rc = 0;
            Bytes head = channel_->receive(20, &rc);
            if (rc != 20) {
                fault() << "the reconciler stopped talking (read " << rc << ") during " << inFlightName();
                return false;
            }
            Header h = parse(head);
            Bytes body = h.bytes > 20 ? channel_->receive(h.bytes - 20) : Bytes();
            if (h.pid != pid() || h.tid != kTid) {
                fault() << "message " << h.type << " for pid " << h.pid << " thread 0x" << std::hex << h.tid
                        << std::dec << " during " << inFlightName() << " of thread 0x" << std::hex << kTid;
                return false;
            }
            switch (h.type) {
            case 439: return true;
            case 438: returned_.assign(body.begin() + 1, body.end()); break;
            case 440:
            case 441: channel_->send(confirmation(pid(), kTid, 0, {})); break;
            case 443: break; // a free: the reconciler waits for no answer
            case 470: // the target's own allocation: its result and the handle it chose
                ++allocationRequests_;
                if (body.size() >= 36)
                    memcpy(&allocationIndex_, body.data() + 32, 4); // the memory type it allocates from
                channel_->send(confirmation(pid(), kTid, uint32_t(targetAllocation_.first), targetAllocation_.second));
                break;
            default:
                // A scene that plays more of the shim answers its own requests.
                if (requests_) {
                    Bytes whole = head;
                    whole.insert(whole.end(), body.begin(), body.end());
                    Bytes answer;
                    if (requests_(h.type, whole, &answer)) {
                        channel_->send(confirmation(pid(), kTid, 0, answer));
                        break;
                    }
                }
                fault() << "unexpected request " << h.type << " during " << inFlightName();
                return false;
            }
        }
        fault() << "no leave arrived during " << inFlightName();
        return false;
    }
    // After its leave nothing more of the call may come: reads until the channel is idle (nothing
    // queued, no message in flight) and names any message or output that comes instead. The idle
    // read itself says so in one WARN line.
    void settle() {
        testing::internal::CaptureStdout();
        for (int i = 0; i < 16; ++i) {
            int rc = 0;
            Bytes head = channel_->receive(20, &rc);
            if (rc == 0)
                break;
            if (rc != 20) {
                fault() << "a read of " << rc << " after the leave of " << inFlightName();
                break;
            }
            const Header h = parse(head);
            if (h.bytes > 20)
                channel_->receive(h.bytes - 20);
            fault() << "message " << h.type << " of " << h.size << " bytes for pid " << h.pid << " thread 0x"
                    << std::hex << h.tid << std::dec << " arrived after the leave of " << inFlightName();
        }
        const std::string late = testing::internal::GetCapturedStdout();
        size_t at = 0;
        while (at < late.size()) {
            size_t end = late.find('\n', at);
            end = end == std::string::npos ? late.size() : end + 1;
            const std::string line = late.substr(at, end - at);
            if (line.find("WARN [RECONCILER] ChannelInterfaceWrapper::read(") != 0 ||
                line.find("nothing to send and no message in flight") == std::string::npos)
                fault() << "output after the leave of " << inFlightName() << ": " << line;
            at = end;
        }
        reportFaults();
    }
    // What the harness found while a capture runs, reported once it has ended: a failure printed
    // inside it would land in the capture.
    std::ostream& fault() {
        faults_.emplace_back();
        return faults_.back();
    }
    void reportFaults() {
        for (const std::ostringstream& f : faults_)
            ADD_FAILURE() << f.str();
        faults_.clear();
    }
    std::string inFlightName() const {
        return std::string(inFlight_ >= 1 && inFlight_ <= 603 ? recon::calls::kInboundName[inFlight_] : "?") + " (" +
               std::to_string(inFlight_) + ")";
    }
    // One Vulkan call: its payload as the target's width lays it out, with no result word since the
    // target does not run its calls. Returns what was printed.
    std::string call(uint32_t type, const Wire& w) {
        returned_.clear();
        Bytes payload;
        // A target that runs its calls too puts its own result first (here success).
        for (const recon::calls::DecodeRow& r : recon::calls::kDecodeRows)
            if (targetRuns_ && r.type == type)
                payload.resize(r.resultBytes, 0);
        payload.insert(payload.end(), w.b.begin(), w.b.end());
        testing::internal::CaptureStdout();
        inFlight_ = type;
        EXPECT_EQ(channel_->send(message(type, pid(), kTid, payload)), int(payload.size() + 20));
        const bool left = pump();
        const std::string out = testing::internal::GetCapturedStdout();
        reportFaults();
        if (left)
            settle();
        return out;
    }
    int32_t result() {
        int32_t v = 0;
        EXPECT_EQ(returned_.size(), 4u);
        if (returned_.size() == 4)
            memcpy(&v, returned_.data(), 4);
        return v;
    }
    uint32_t read32(uint64_t at) {
        uint32_t v;
        Bytes b = memory_->get(at, 4);
        memcpy(&v, b.data(), 4);
        return v;
    }
    uint64_t read64(uint64_t at) {
        uint64_t v;
        Bytes b = memory_->get(at, 8);
        memcpy(&v, b.data(), 8);
        return v;
    }
    // The writes into target memory since the last look lie inside [at, at + n); the channel's
    // own area is the shim's.
    // The writes into target memory outside the channel's area since the last look, in order.
    using Writes = std::vector<std::pair<uint64_t, uint64_t>>;
    Writes targetWrites() {
        Writes seen;
        for (const auto& x : memory_->writeLog())
            if (x.first < kChannel)
                seen.emplace_back(x.first, x.second);
        memory_->clearWriteLog();
        return seen;
    }
    void writesWithin(uint64_t at, uint64_t n) {
        for (const auto& w : memory_->writeLog())
            EXPECT_TRUE(w.first >= kChannel || (w.first >= at && w.first + w.second <= at + n))
                << "a write of " << w.second << " bytes at 0x" << std::hex << w.first;
        memory_->clearWriteLog();
    }

    // The target's own driver runs each call too (or no longer): the shim asks for the settings
    // again, and the messages then carry the target's results.
    void targetRunsToo(bool on) { announce(std::string("hostwireLogLevel 3\n") + (on ? "callOnTargetAPI 1\n" : "")); }
    // New settings, which the shim asks for again.
    void announce(const std::string& ini) {
        std::ofstream(dir_ + "/settings.ini") << ini;
        askForSettings();
    }
    // A host-layout structure as the target lays it out.
    void put(Wire& wire, const char* type, const void* host) {
        const int id = recon::vk::structId(type);
        std::vector<uint8_t> bytes(sizeOf(type, width()), 0);
        if (width() == 64)
            memcpy(bytes.data(), host, bytes.size());
        else
            recon::vk::pack(id, host, bytes.data());
        wire.b.insert(wire.b.end(), bytes.begin(), bytes.end());
    }
    // A structure in target memory, in host layout.
    template <typename T>
    T fetch(const char* type, uint64_t at) {
        T value{};
        Bytes b = memory_->get(at, uint32_t(sizeOf(type, width())));
        if (width() == 64)
            memcpy(&value, b.data(), sizeof value);
        else
            recon::vk::unpack(recon::vk::structId(type), b.data(), &value);
        return value;
    }
    // The instance, its physical device and a device, as the target makes them.
    void openDevice() {
        ASSERT_EQ(createInstance({}, {}).find("FATAL"), std::string::npos);
        enumerate(kInstance, 1, true);
        ASSERT_TRUE(returned_.empty());
        ASSERT_EQ(createDevice(kPhysical, {}, false).find("FATAL"), std::string::npos);
        ASSERT_TRUE(returned_.empty());
    }
    void closeDevice() {
        call(kDestroyDevice, Wire(width()).word(kDevice).u64(0));
        call(kDestroyInstance, Wire(width()).word(kInstance).u64(0));
    }

    // vkCreateInstance with the application, a layer and the extensions named.
    std::string createInstance(const std::vector<const char*>& extensions, const std::vector<const char*>& layers,
                               uint64_t instance = kInstance) {
        Wire w(width());
        w.u64(kOut).u64(0).u64(kOut + 0x100);
        w.fixed("VkInstanceCreateInfo",
                {{"sType", VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO}, {"pNext", 0xBAD}, {"pApplicationInfo", kOut + 0x200},
                 {"enabledLayerCount", layers.size()}, {"ppEnabledLayerNames", layers.empty() ? 0 : kOut + 0x300},
                 {"enabledExtensionCount", extensions.size()},
                 {"ppEnabledExtensionNames", extensions.empty() ? 0 : kOut + 0x400}});
        w.fixed("VkApplicationInfo", {{"sType", VK_STRUCTURE_TYPE_APPLICATION_INFO}, {"pApplicationName", kOut + 0x500},
                                      {"apiVersion", VK_API_VERSION_1_0}})
            .str("scene");
        for (size_t i = 0; i < layers.size(); ++i)
            w.word(kOut + 0x600 + 8 * i);
        for (const char* l : layers)
            w.str(l);
        for (size_t i = 0; i < extensions.size(); ++i)
            w.word(kOut + 0x700 + 8 * i);
        for (const char* e : extensions)
            w.str(e);
        w.word(instance);
        return call(kCreateInstance, w);
    }
    std::string enumerate(uint64_t instance, uint32_t asked, bool array) {
        Wire w(width());
        w.word(instance).u64(kOut).u64(array ? kOut + 8 : 0).u32(asked);
        if (array)
            for (uint32_t i = 0; i < asked; ++i)
                w.word(kPhysical + i);
        return call(kEnumeratePhysical, w);
    }
    std::string createDevice(uint64_t physical, const std::vector<const char*>& extensions, bool astc,
                             uint32_t family = 0, uint64_t device = kDevice,
                             const std::vector<const char*>& layers = {}) {
        Wire w(width());
        w.word(physical).u64(kOut).u64(0).u64(kOut + 0x100);
        w.fixed("VkDeviceCreateInfo",
                {{"sType", VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO}, {"queueCreateInfoCount", 1},
                 {"pQueueCreateInfos", kOut + 0x200}, {"enabledLayerCount", layers.size()},
                 {"ppEnabledLayerNames", layers.empty() ? 0 : kOut + 0x280},
                 {"enabledExtensionCount", extensions.size()},
                 {"ppEnabledExtensionNames", extensions.empty() ? 0 : kOut + 0x300},
                 {"pEnabledFeatures", astc ? kOut + 0x400 : 0}});
        w.fixed("VkDeviceQueueCreateInfo", {{"sType", VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO},
                                            {"queueFamilyIndex", family}, {"queueCount", 1},
                                            {"pQueuePriorities", kOut + 0x500}})
            .f32(1.0f);
        for (size_t i = 0; i < layers.size(); ++i)
            w.word(kOut + 0x680 + 8 * i);
        for (const char* l : layers)
            w.str(l);
        for (size_t i = 0; i < extensions.size(); ++i)
            w.word(kOut + 0x600 + 8 * i);
        for (const char* e : extensions)
            w.str(e);
        if (astc)
            w.fixed("VkPhysicalDeviceFeatures", {{"textureCompressionASTC_LDR", 1}});
        w.word(device);
        return call(kCreateDevice, w);
    }

    // Set before SetUp: the target runs its calls too, and answers its allocation requests so.
    bool targetRuns_ = false;
    int pid_ = 0; // a process of the test's own in place of the width's
    std::pair<int32_t, Bytes> targetAllocation_{0, {}};
    int allocationRequests_ = 0;
    uint32_t allocationIndex_ = 0;
    std::function<bool(uint32_t type, const Bytes& message, Bytes* answer)> requests_;
    WorkingFolder work_;
    std::string dir_;
    std::unique_ptr<FakeMemory> memory_;
    std::unique_ptr<Library> lib_;
    scPluginInterface* plugin_ = nullptr;
    std::unique_ptr<Channel> channel_;
    Bytes returned_;
    uint32_t inFlight_ = 0; // the message whose leave the pump waits for
    std::deque<std::ostringstream> faults_;
    hostwire_vk_imports* vk_ = nullptr;
    VkInstance oracle_ = VK_NULL_HANDLE;
    VkPhysicalDevice oraclePhysical_ = VK_NULL_HANDLE;
};

constexpr uint32_t kImageFormat = 448, kCreateBuffer = 493, kDestroyBuffer = 494, kCreateBufferView = 495,
                   kDestroyBufferView = 496, kCreateImage = 497, kDestroyImage = 498, kLayout = 499,
                   kCreateImageView = 500, kDestroyImageView = 501, kCreateSampler = 513, kDestroySampler = 514;

template <typename T>
uint64_t handleWord(T h) { return uint64_t(reinterpret_cast<uintptr_t>(h)); }

// The host calls the resource handlers make, seen on their way into the host's driver; the
// table is the library's own, put back as it was at the end.
struct HostSpy {
    static HostSpy* now;
    hostwire_vk_imports* table;
    hostwire_vk_imports saved;
    std::vector<std::pair<std::string, uint64_t>> calls; // name and the handle made or let go
    VkDevice device = VK_NULL_HANDLE;
    VkImageCreateInfo image{};
    VkImageViewCreateInfo view{};
    VkBufferViewCreateInfo texel{};
    VkMemoryAllocateInfo allocation{};
    uint64_t boundMemory = 0, boundAt = ~0ull;

    explicit HostSpy(hostwire_vk_imports* t) : table(t), saved(*t) {
        now = this;
        t->vkCreateBuffer = [](VkDevice d, const VkBufferCreateInfo* i, const VkAllocationCallbacks* a, VkBuffer* out) {
            VkResult r = now->saved.vkCreateBuffer(d, i, a, out);
            now->made("vkCreateBuffer", d, *out);
            return r;
        };
        t->vkCreateBufferView = [](VkDevice d, const VkBufferViewCreateInfo* i, const VkAllocationCallbacks* a,
                                   VkBufferView* out) {
            now->texel = *i;
            VkResult r = now->saved.vkCreateBufferView(d, i, a, out);
            now->made("vkCreateBufferView", d, *out);
            return r;
        };
        t->vkCreateImage = [](VkDevice d, const VkImageCreateInfo* i, const VkAllocationCallbacks* a, VkImage* out) {
            now->image = *i;
            VkResult r = now->saved.vkCreateImage(d, i, a, out);
            now->made("vkCreateImage", d, *out);
            return r;
        };
        t->vkCreateImageView = [](VkDevice d, const VkImageViewCreateInfo* i, const VkAllocationCallbacks* a,
                                  VkImageView* out) {
            now->view = *i;
            VkResult r = now->saved.vkCreateImageView(d, i, a, out);
            now->made("vkCreateImageView", d, *out);
            return r;
        };
        t->vkCreateSampler = [](VkDevice d, const VkSamplerCreateInfo* i, const VkAllocationCallbacks* a, VkSampler* out) {
            VkResult r = now->saved.vkCreateSampler(d, i, a, out);
            now->made("vkCreateSampler", d, *out);
            return r;
        };
        t->vkAllocateMemory = [](VkDevice d, const VkMemoryAllocateInfo* i, const VkAllocationCallbacks* a,
                                 VkDeviceMemory* out) {
            now->allocation = *i;
            VkResult r = now->saved.vkAllocateMemory(d, i, a, out);
            now->made("vkAllocateMemory", d, *out);
            return r;
        };
        t->vkBindImageMemory = [](VkDevice d, VkImage image, VkDeviceMemory memory, VkDeviceSize offset) {
            now->boundMemory = handleWord(memory);
            now->boundAt = offset;
            return now->saved.vkBindImageMemory(d, image, memory, offset);
        };
        t->vkFreeMemory = [](VkDevice d, VkDeviceMemory m, const VkAllocationCallbacks* a) {
            now->made("vkFreeMemory", d, m);
            now->saved.vkFreeMemory(d, m, a);
        };
        t->vkDestroyBuffer = [](VkDevice d, VkBuffer h, const VkAllocationCallbacks* a) {
            now->made("vkDestroyBuffer", d, h);
            now->saved.vkDestroyBuffer(d, h, a);
        };
        t->vkDestroyBufferView = [](VkDevice d, VkBufferView h, const VkAllocationCallbacks* a) {
            now->made("vkDestroyBufferView", d, h);
            now->saved.vkDestroyBufferView(d, h, a);
        };
        t->vkDestroyImage = [](VkDevice d, VkImage h, const VkAllocationCallbacks* a) {
            now->made("vkDestroyImage", d, h);
            now->saved.vkDestroyImage(d, h, a);
        };
        t->vkDestroyImageView = [](VkDevice d, VkImageView h, const VkAllocationCallbacks* a) {
            now->made("vkDestroyImageView", d, h);
            now->saved.vkDestroyImageView(d, h, a);
        };
        t->vkDestroySampler = [](VkDevice d, VkSampler h, const VkAllocationCallbacks* a) {
            now->made("vkDestroySampler", d, h);
            now->saved.vkDestroySampler(d, h, a);
        };
    }
    ~HostSpy() {
        *table = saved;
        now = nullptr;
    }
    HostSpy(const HostSpy&) = delete;
    HostSpy& operator=(const HostSpy&) = delete;

    template <typename H>
    void made(const char* what, VkDevice d, H h) {
        device = d;
        calls.emplace_back(what, handleWord(h));
    }
    size_t count(const std::string& what) const {
        size_t n = 0;
        for (const auto& c : calls)
            n += c.first == what;
        return n;
    }
    // The handle of the last call of that name; 0 when none.
    uint64_t last(const std::string& what) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->first == what)
                return it->second;
        return 0;
    }
};
HostSpy* HostSpy::now = nullptr;

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// While the target's driver runs each call too, the queries answer what both sides can do:
// features both have, the stricter limit, feature words of both, image limits clamped to the
// host's with a line for each, and the host's memory types on the target's one heap.
// A host renderer that is ignored leaves the target's driver running every call, as callOnTargetAPI
// does: the messages carry its answers, and the queries answer what both sides can do.
TEST_P(VkScene, IgnoringTheHostRendererMergesAsATargetThatRunsItsCalls) {
    ASSERT_NO_FATAL_FAILURE(openDevice());
    const int w = width();
    const uint64_t at = kOut + 0x3000;
    VkImageFormatProperties host{};
    ASSERT_EQ(vk_->vkGetPhysicalDeviceImageFormatProperties(oraclePhysical_, VK_FORMAT_R8G8B8A8_UNORM,
                                                           VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                                                           VK_IMAGE_USAGE_SAMPLED_BIT, 0, &host),
              VK_SUCCESS);
    VkImageFormatProperties theirs = host;
    theirs.maxMipLevels = host.maxMipLevels - 1;
    for (const char* mode : {"callOnTargetAPI 1\n", "ignoreHostRenderer 1\n"}) {
        SCOPED_TRACE(mode);
        targetRuns_ = true; // the messages carry the target's results
        announce(std::string("hostwireLogLevel 3\n") + mode);
        // The target has no feature: every one the host has is turned off, with its WARN pair.
        Wire features(w);
        features.word(kPhysical).u64(at);
        const VkPhysicalDeviceFeatures none{};
        put(features, "VkPhysicalDeviceFeatures", &none);
        memory_->put(at, Bytes(sizeof none, 0xEE));
        std::string out = call(kFeatures, features);
        EXPECT_NE(out.find("WARN [RECONCILER] \t feature=textureCompressionASTC_LDR, host_support=1, target_support=0"),
                  std::string::npos)
            << out;
        EXPECT_EQ(memory_->get(at, sizeof none), Bytes(sizeof none, 0));
        // The same image limits on both sides but one the target has fewer of: nothing to write
        // and, the results equal, no result message.
        Wire format(w);
        format.word(kPhysical).u32(VK_FORMAT_R8G8B8A8_UNORM).u32(VK_IMAGE_TYPE_2D).u32(VK_IMAGE_TILING_OPTIMAL)
            .u32(VK_IMAGE_USAGE_SAMPLED_BIT).u32(0).u64(at);
        put(format, "VkImageFormatProperties", &theirs);
        memory_->put(at, Bytes(32, 0xEE));
        out = call(kImageFormat, format);
        EXPECT_TRUE(returned_.empty()) << out;
        EXPECT_EQ(memory_->get(at, 32), Bytes(32, 0xEE)) << out;
    }
    targetRuns_ = false;
    announce("hostwireLogLevel 3\n");
    closeDevice();
}

TEST_P(VkScene, CapabilitiesWhileTheTargetRunsItsCallsTooAreWhatBothSidesCan) {
    const int w = width();
    ASSERT_NO_FATAL_FAILURE(openDevice());
    const uint64_t at = kOut + 0x1000;
    VkPhysicalDeviceFeatures hostFeatures{};
    vk_->vkGetPhysicalDeviceFeatures(oraclePhysical_, &hostFeatures);
    hostFeatures.textureCompressionASTC_LDR = VK_TRUE; // decoded on this side
    VkPhysicalDeviceProperties hostProperties{};
    vk_->vkGetPhysicalDeviceProperties(oraclePhysical_, &hostProperties);
    const VkPhysicalDeviceLimits& hl = hostProperties.limits;
    VkImageFormatProperties hostImage{};
    ASSERT_EQ(vk_->vkGetPhysicalDeviceImageFormatProperties(oraclePhysical_, VK_FORMAT_R8G8B8A8_UNORM,
                                                            VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                                                            VK_IMAGE_USAGE_SAMPLED_BIT, 0, &hostImage),
              VK_SUCCESS);
    // The message carries the target's result only while the target runs its calls too.
    constexpr int32_t kAlone = 1;
    auto imageFormat = [&](int32_t targetResult, const VkImageFormatProperties* theirs, uint32_t type, uint32_t usage,
                           uint64_t physical = kPhysical) {
        Wire m(w);
        if (targetResult != kAlone)
            m.u32(uint32_t(targetResult));
        m.word(physical).u32(VK_FORMAT_ASTC_4x4_UNORM_BLOCK).u32(type).u32(VK_IMAGE_TILING_OPTIMAL).u32(usage).u32(0).u64(at);
        if (theirs)
            put(m, "VkImageFormatProperties", theirs);
        memory_->put(at, Bytes(32, 0xEE));
        memory_->clearWriteLog();
        return call(kImageFormat, m);
    };
    // Alone on the host, the host's answer and result, success included.
    imageFormat(kAlone, nullptr, VK_IMAGE_TYPE_2D, VK_IMAGE_USAGE_SAMPLED_BIT);
    EXPECT_EQ(result(), VK_SUCCESS);
    VkImageFormatProperties gotImage = fetch<VkImageFormatProperties>("VkImageFormatProperties", at);
    EXPECT_EQ(memcmp(&gotImage, &hostImage, sizeof hostImage), 0);
    // A refusal comes with the host's answer of zeros, not with what the memory held before.
    const VkImageFormatProperties zeros{};
    imageFormat(kAlone, nullptr, VK_IMAGE_TYPE_3D, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    EXPECT_EQ(result(), VK_ERROR_FORMAT_NOT_SUPPORTED);
    gotImage = fetch<VkImageFormatProperties>("VkImageFormatProperties", at);
    EXPECT_EQ(memcmp(&gotImage, &zeros, sizeof zeros), 0);
    // A physical device without a pair asks nothing of the host; its answer is still written
    // and the result left at -1 is sent.
    constexpr uint64_t kStranger = kPhysical + 0x10;
    std::string lone = imageFormat(kAlone, nullptr, VK_IMAGE_TYPE_2D, VK_IMAGE_USAGE_SAMPLED_BIT, kStranger);
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY) << lone;
    gotImage = fetch<VkImageFormatProperties>("VkImageFormatProperties", at);
    EXPECT_EQ(memcmp(&gotImage, &zeros, sizeof zeros), 0) << lone;
    // So do the other queries: what it has is none of anything.
    const struct {
        uint32_t type;
        const char* structure;
        bool format;
    } queries[] = {{kFeatures, "VkPhysicalDeviceFeatures", false},
                   {kProperties, "VkPhysicalDeviceProperties", false},
                   {kFormat, "VkFormatProperties", true},
                   {kMemory, "VkPhysicalDeviceMemoryProperties", false}};
    for (const auto& q : queries) {
        SCOPED_TRACE(q.structure);
        const size_t n = sizeOf(q.structure, w);
        memory_->put(at, Bytes(n, 0xEE));
        Wire m(w);
        m.word(kStranger);
        if (q.format)
            m.u32(VK_FORMAT_R8G8B8A8_UNORM);
        m.u64(at);
        lone = call(q.type, m);
        EXPECT_NE(lone.find("FATAL [RECONCILER] Could not find a host<=>target vulkan physical device mapping for "
                            "target device [0x2010] \n"),
                  std::string::npos)
            << lone;
        EXPECT_EQ(memory_->get(at, n), Bytes(n, 0)) << lone;
    }

    targetRunsToo(true);
    // Beside a target that runs its calls, that -1 differs from the target's success: refused.
    lone = imageFormat(VK_SUCCESS, &hostImage, VK_IMAGE_TYPE_2D, VK_IMAGE_USAGE_SAMPLED_BIT, kStranger);
    EXPECT_EQ(result(), VK_ERROR_FORMAT_NOT_SUPPORTED) << lone;
    EXPECT_NE(lone.find("WARN [RECONCILER] Image format support mismatch between target and host, return "
                        "VK_ERROR_FORMAT_NOT_SUPPORTED: format=37, type=1, host_result=-1, target_result=0\n"),
              std::string::npos)
        << lone;
    writesWithin(0, 0);
    VkPhysicalDeviceProperties theirs = hostProperties;
    strcpy(theirs.deviceName, "the target's GPU");
    theirs.apiVersion = VK_API_VERSION_1_0;
    VkPhysicalDeviceLimits& tl = theirs.limits;
    tl.maxImageDimension2D = hl.maxImageDimension2D - 1;
    tl.maxImageDimension1D = hl.maxImageDimension1D + 1;
    tl.minUniformBufferOffsetAlignment = hl.minUniformBufferOffsetAlignment * 4;
    tl.nonCoherentAtomSize = 1;
    tl.minTexelOffset = 0; // the stricter of 0 and the host's negative offset, compared as signed values
    tl.maxTexelOffset = hl.maxTexelOffset + 1;
    tl.maxViewports = 2;
    tl.lineWidthRange[1] = hl.lineWidthRange[1] / 2;
    tl.timestampPeriod = hl.timestampPeriod * 3;
    tl.timestampComputeAndGraphics = !hl.timestampComputeAndGraphics;
    theirs.sparseProperties.residencyStandard2DBlockShape = !hostProperties.sparseProperties.residencyStandard2DBlockShape;
    auto properties = [&] {
        Wire m(w);
        m.word(kPhysical).u64(at);
        put(m, "VkPhysicalDeviceProperties", &theirs);
        memory_->clearWriteLog();
        call(kProperties, m);
        writesWithin(at, sizeOf("VkPhysicalDeviceProperties", w));
        return fetch<VkPhysicalDeviceProperties>("VkPhysicalDeviceProperties", at);
    };
    // Before the features are known every feature counts as missing.
    VkPhysicalDeviceProperties got = properties();
    EXPECT_STREQ(got.deviceName, "the target's GPU");
    EXPECT_EQ(got.apiVersion, uint32_t(VK_API_VERSION_1_0));
    EXPECT_EQ(got.limits.maxViewports, 1u);
    EXPECT_EQ(got.limits.maxDrawIndirectCount, 1u);
    EXPECT_EQ(got.limits.maxGeometryOutputVertices, 0u);
    EXPECT_EQ(got.limits.maxTessellationPatchSize, 0u);
    EXPECT_EQ(got.limits.lineWidthRange[1], 1.0f);
    EXPECT_EQ(got.limits.maxSamplerAnisotropy, 1.0f);

    // Features: each one the sides disagree on is off, with its own two lines.
    VkPhysicalDeviceFeatures theirFeatures = hostFeatures;
    theirFeatures.textureCompressionBC = !hostFeatures.textureCompressionBC;
    theirFeatures.textureCompressionETC2 = !hostFeatures.textureCompressionETC2;
    theirFeatures.textureCompressionASTC_LDR = VK_FALSE;
    Wire fm(w);
    fm.word(kPhysical).u64(at);
    put(fm, "VkPhysicalDeviceFeatures", &theirFeatures);
    std::string out = call(kFeatures, fm);
    VkPhysicalDeviceFeatures want = hostFeatures;
    want.textureCompressionBC = want.textureCompressionETC2 = want.textureCompressionASTC_LDR = VK_FALSE;
    VkPhysicalDeviceFeatures gotFeatures = fetch<VkPhysicalDeviceFeatures>("VkPhysicalDeviceFeatures", at);
    EXPECT_EQ(memcmp(&gotFeatures, &want, sizeof want), 0);
    EXPECT_EQ(occurrences(out, "WARN [RECONCILER] Physical device feature support mismatched between target and host, "
                               "have to disable it:\n"),
              3u)
        << out;
    char line[160];
    snprintf(line, sizeof line, "WARN [RECONCILER] \t feature=textureCompressionBC, host_support=%d, target_support=%d\n",
             int(hostFeatures.textureCompressionBC), int(theirFeatures.textureCompressionBC));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("feature=textureCompressionASTC_LDR, host_support=1, target_support=0"), std::string::npos) << out;

    // The limits, now with the features both have.
    got = properties();
    EXPECT_EQ(got.limits.maxImageDimension2D, tl.maxImageDimension2D);
    EXPECT_EQ(got.limits.maxImageDimension1D, hl.maxImageDimension1D);
    EXPECT_EQ(got.limits.minUniformBufferOffsetAlignment, tl.minUniformBufferOffsetAlignment);
    EXPECT_EQ(got.limits.nonCoherentAtomSize, hl.nonCoherentAtomSize);
    EXPECT_EQ(got.limits.minTexelOffset, 0);
    EXPECT_EQ(got.limits.maxTexelOffset, hl.maxTexelOffset);
    EXPECT_EQ(got.limits.maxViewports, want.multiViewport ? std::min(2u, hl.maxViewports) : 1u);
    EXPECT_EQ(got.limits.lineWidthRange[1], want.wideLines ? tl.lineWidthRange[1] : 1.0f);
    // Query results are the target's own timestamps.
    EXPECT_EQ(got.limits.timestampPeriod, tl.timestampPeriod);
    EXPECT_EQ(got.limits.timestampComputeAndGraphics, tl.timestampComputeAndGraphics);
    EXPECT_EQ(got.sparseProperties.residencyStandard2DBlockShape, uint32_t(VK_FALSE));

    // Format feature words both sides have.
    VkFormatProperties hostFormat{};
    vk_->vkGetPhysicalDeviceFormatProperties(oraclePhysical_, VK_FORMAT_R8G8B8A8_UNORM, &hostFormat);
    const VkFormatProperties theirFormat{~0u, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | 0x80000000u, 0};
    Wire pm(w);
    pm.word(kPhysical).u32(VK_FORMAT_ASTC_4x4_UNORM_BLOCK).u64(at);
    put(pm, "VkFormatProperties", &theirFormat);
    call(kFormat, pm);
    const VkFormatProperties gotFormat = fetch<VkFormatProperties>("VkFormatProperties", at);
    EXPECT_EQ(gotFormat.linearTilingFeatures, hostFormat.linearTilingFeatures);
    EXPECT_EQ(gotFormat.optimalTilingFeatures, hostFormat.optimalTilingFeatures & theirFormat.optimalTilingFeatures);
    EXPECT_EQ(gotFormat.bufferFeatures, 0u);

    // Image-format limits: the target's, clamped to the host's.
    VkImageFormatProperties layers = hostImage;
    layers.maxArrayLayers += 1;
    layers.maxExtent.width -= 1;
    VkImageFormatProperties samples = hostImage;
    uint32_t top = 1;
    while (top * 2 <= hostImage.sampleCounts)
        top *= 2;
    samples.sampleCounts = (hostImage.sampleCounts & ~1u) | (top * 2);
    const struct {
        const char* what;
        int32_t targetResult;
        const VkImageFormatProperties* theirs;
        uint32_t type, usage;
        int32_t sent; // 1: nothing sent
        const VkImageFormatProperties* written; // null: nothing written
        size_t overrides, merges;
    } cases[] = {
        {"the same answer", VK_SUCCESS, &hostImage, VK_IMAGE_TYPE_2D, VK_IMAGE_USAGE_SAMPLED_BIT, 1, nullptr, 0, 0},
        {"fewer layers on the host", VK_SUCCESS, &layers, VK_IMAGE_TYPE_2D, VK_IMAGE_USAGE_SAMPLED_BIT, 1, &layers, 1, 0},
        {"sample counts neither side holds alone", VK_SUCCESS, &samples, VK_IMAGE_TYPE_2D, VK_IMAGE_USAGE_SAMPLED_BIT, 1,
         &samples, 1, 1},
        {"the target refuses", VK_ERROR_FORMAT_NOT_SUPPORTED, nullptr, VK_IMAGE_TYPE_2D, VK_IMAGE_USAGE_SAMPLED_BIT,
         VK_ERROR_FORMAT_NOT_SUPPORTED, nullptr, 0, 0},
        // Every limit of the host's zeros is the stricter one.
        {"the host refuses", VK_SUCCESS, &hostImage, VK_IMAGE_TYPE_3D, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
         VK_ERROR_FORMAT_NOT_SUPPORTED, &zeros, 7, 1},
    };
    VkImageFormatProperties unused{};
    ASSERT_EQ(vk_->vkGetPhysicalDeviceImageFormatProperties(oraclePhysical_, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_3D,
                                                            VK_IMAGE_TILING_OPTIMAL,
                                                            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0, &unused),
              VK_ERROR_FORMAT_NOT_SUPPORTED);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        out = imageFormat(k.targetResult, k.theirs, k.type, k.usage);
        if (k.sent == 1) {
            EXPECT_TRUE(returned_.empty()) << out;
        } else {
            EXPECT_EQ(result(), k.sent);
        }
        EXPECT_EQ(occurrences(out, "override target value with host:\n\n"), k.overrides) << out;
        EXPECT_EQ(occurrences(out, "merge target and host result:\n\n"), k.merges) << out;
        char detail[200];
        if (k.theirs == &layers) {
            snprintf(detail, sizeof detail,
                     "WARN [RECONCILER] \t format=37, type=1, tiling=0, host_maxArrayLayers=%lu, target_maxArrayLayers=%lu\n",
                     (unsigned long)hostImage.maxArrayLayers, (unsigned long)layers.maxArrayLayers);
            EXPECT_NE(out.find(detail), std::string::npos) << out;
        }
        if (k.theirs == &samples) {
            snprintf(detail, sizeof detail,
                     "WARN [RECONCILER] \t format=37, type=1, tiling=0, host_sampleCounts=%u, target_sampleCounts=%u\n",
                     hostImage.sampleCounts, samples.sampleCounts);
            EXPECT_NE(out.find(detail), std::string::npos) << out;
        }
        if (!k.written) {
            writesWithin(0, 0);
            continue;
        }
        VkImageFormatProperties want = *k.written;
        want.maxArrayLayers = std::min(want.maxArrayLayers, hostImage.maxArrayLayers);
        want.sampleCounts = k.merges ? hostImage.sampleCounts & k.written->sampleCounts : want.sampleCounts;
        gotImage = fetch<VkImageFormatProperties>("VkImageFormatProperties", at);
        EXPECT_EQ(memcmp(&gotImage, &want, sizeof want), 0);
    }
    EXPECT_NE(out.find("WARN [RECONCILER] Image format support mismatch between target and host, return "
                       "VK_ERROR_FORMAT_NOT_SUPPORTED: format=37, type=2, host_result=-11, target_result=0\n"),
              std::string::npos)
        << out;

    // Memory: the host's types on the target's single heap; another number of heaps is not served.
    VkPhysicalDeviceMemoryProperties hostMemory{};
    vk_->vkGetPhysicalDeviceMemoryProperties(oraclePhysical_, &hostMemory);
    VkPhysicalDeviceMemoryProperties theirMemory{};
    theirMemory.memoryTypeCount = 1;
    theirMemory.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    theirMemory.memoryHeapCount = 1;
    theirMemory.memoryHeaps[0] = {hostMemory.memoryHeaps[0].size / 2, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    for (uint32_t heaps : {1u, 2u}) {
        SCOPED_TRACE(heaps);
        theirMemory.memoryHeapCount = heaps;
        Wire mm(w);
        mm.word(kPhysical).u64(at);
        put(mm, "VkPhysicalDeviceMemoryProperties", &theirMemory);
        out = call(kMemory, mm);
        VkPhysicalDeviceMemoryProperties want = hostMemory;
        if (heaps == 1) {
            for (uint32_t i = 0; i < want.memoryTypeCount; ++i) {
                want.memoryTypes[i].propertyFlags |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
                want.memoryTypes[i].heapIndex = 0;
            }
            want.memoryHeapCount = 1;
            // Member by member: a structure's copy need not carry its padding, which the answer holds as 0.
            want.memoryHeaps[0].size = theirMemory.memoryHeaps[0].size;
            want.memoryHeaps[0].flags = theirMemory.memoryHeaps[0].flags;
        } else {
            EXPECT_NE(out.find("FATAL [RECONCILER] Target driver returns more than 1 memory heap, can't support this "
                               "currently"),
                      std::string::npos)
                << out;
        }
        const auto gotMemory = fetch<VkPhysicalDeviceMemoryProperties>("VkPhysicalDeviceMemoryProperties", at);
        // Member by member: the heaps' padding is no part of the answer.
        EXPECT_EQ(gotMemory.memoryTypeCount, want.memoryTypeCount);
        EXPECT_EQ(gotMemory.memoryHeapCount, want.memoryHeapCount);
        for (uint32_t i = 0; i < VK_MAX_MEMORY_TYPES; ++i) {
            EXPECT_EQ(gotMemory.memoryTypes[i].propertyFlags, want.memoryTypes[i].propertyFlags) << i;
            EXPECT_EQ(gotMemory.memoryTypes[i].heapIndex, want.memoryTypes[i].heapIndex) << i;
        }
        for (uint32_t i = 0; i < VK_MAX_MEMORY_HEAPS; ++i) {
            EXPECT_EQ(gotMemory.memoryHeaps[i].size, want.memoryHeaps[i].size) << i;
            EXPECT_EQ(gotMemory.memoryHeaps[i].flags, want.memoryHeaps[i].flags) << i;
        }
    }
    targetRunsToo(false);
    closeDevice();
}

// Buffers, images, views and samplers stand on host objects of their own: ASTC images and views
// in the uncompressed format their data is decoded into, laid out for the target as ASTC rows;
// an image of the target's window system with host memory of its own.
TEST_P(VkScene, BuffersImagesViewsAndSamplersStandOnHostObjects) {
    const int w = width();
    ASSERT_NO_FATAL_FAILURE(openDevice());
    HostSpy spy(vk_);
    auto create = [&](uint32_t type, const char* info, vkwire::Values values, uint64_t handle, const Wire* more = nullptr) {
        Wire m(w);
        m.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100).fixed(info, values);
        if (more)
            m.b.insert(m.b.end(), more->b.begin(), more->b.end());
        m.u64(handle);
        const std::string out = call(type, m);
        EXPECT_TRUE(returned_.empty()) << out;
        EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
        return out;
    };
    create(kCreateBuffer, "VkBufferCreateInfo",
           {{"sType", VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO}, {"pNext", 0xBAD}, {"size", 4096},
            {"usage", VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT}},
           0x5001);
    const uint64_t hostBuffer = spy.last("vkCreateBuffer");
    ASSERT_NE(hostBuffer, 0u);
    create(kCreateBufferView, "VkBufferViewCreateInfo",
           {{"sType", VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO}, {"buffer", 0x5001},
            {"format", VK_FORMAT_ASTC_4x4_UNORM_BLOCK}, {"range", VK_WHOLE_SIZE}},
           0x5101);
    EXPECT_EQ(handleWord(spy.texel.buffer), hostBuffer);
    EXPECT_EQ(spy.texel.format, VK_FORMAT_R8G8B8A8_UNORM);

    // ASTC images: made in the RGBA8 format of their kind, sRGB kept.
    const struct {
        uint64_t handle;
        VkFormat format, host;
        VkImageTiling tiling;
        uint32_t width, height;
    } images[] = {
        {0x6001, VK_FORMAT_ASTC_4x4_SRGB_BLOCK, VK_FORMAT_R8G8B8A8_SRGB, VK_IMAGE_TILING_OPTIMAL, 64, 64},
        {0x6002, VK_FORMAT_ASTC_8x8_UNORM_BLOCK, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_LINEAR, 100, 50},
        {0x6004, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_TILING_OPTIMAL, 16, 16},
    };
    uint64_t hostImages[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        const auto& m = images[i];
        SCOPED_TRACE(m.format);
        create(kCreateImage, "VkImageCreateInfo",
               {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"imageType", VK_IMAGE_TYPE_2D}, {"format", m.format},
                {"extent.width", m.width}, {"extent.height", m.height}, {"extent.depth", 1}, {"mipLevels", 1},
                {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT}, {"tiling", m.tiling},
                {"usage", VK_IMAGE_USAGE_SAMPLED_BIT}},
               m.handle);
        EXPECT_EQ(spy.image.format, m.host);
        EXPECT_EQ(spy.image.usage, uint32_t(VK_IMAGE_USAGE_SAMPLED_BIT));
        hostImages[i] = spy.last("vkCreateImage");
    }
    EXPECT_EQ(spy.count("vkAllocateMemory"), 0u);

    // The layout the target reads describes its ASTC rows: 13 blocks of 16 bytes across 100 pixels.
    const uint64_t at = kOut + 0x2000;
    memory_->put(at, Bytes(48, 0xEE));
    memory_->clearWriteLog();
    call(kLayout, Wire(w).word(kDevice).u64(0x6002).u64(kOut + 0x300).u64(at).fixed("VkImageSubresource",
                                                                                   {{"aspectMask", 1}}));
    writesWithin(at, 40);
    const VkImageSubresource color{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout hostLayout{};
    vk_->vkGetImageSubresourceLayout(spy.device, reinterpret_cast<VkImage>(uintptr_t(hostImages[1])), &color,
                                     &hostLayout);
    VkSubresourceLayout gotLayout = fetch<VkSubresourceLayout>("VkSubresourceLayout", at);
    EXPECT_EQ(gotLayout.rowPitch, 208u);
    EXPECT_EQ(gotLayout.size, hostLayout.size);
    EXPECT_EQ(gotLayout.offset, hostLayout.offset);
    EXPECT_EQ(gotLayout.arrayPitch, hostLayout.arrayPitch);
    EXPECT_EQ(memory_->get(at + 40, 8), Bytes(8, 0xEE));
    // A smaller level has fewer blocks in its rows: 7 across the 50 pixels of level 1, where the
    // host lets linear images have levels.
    VkImageFormatProperties linear{};
    vk_->vkGetPhysicalDeviceImageFormatProperties(oraclePhysical_, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D,
                                                  VK_IMAGE_TILING_LINEAR, VK_IMAGE_USAGE_SAMPLED_BIT, 0, &linear);
    if (linear.maxMipLevels >= 2) {
        create(kCreateImage, "VkImageCreateInfo",
               {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"imageType", VK_IMAGE_TYPE_2D},
                {"format", VK_FORMAT_ASTC_8x8_UNORM_BLOCK}, {"extent.width", 100}, {"extent.height", 50},
                {"extent.depth", 1}, {"mipLevels", 2}, {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
                {"tiling", VK_IMAGE_TILING_LINEAR}, {"usage", VK_IMAGE_USAGE_SAMPLED_BIT}},
               0x6005);
        call(kLayout, Wire(w).word(kDevice).u64(0x6005).u64(kOut + 0x300).u64(at).fixed(
                          "VkImageSubresource", {{"aspectMask", 1}, {"mipLevel", 1}}));
        EXPECT_EQ(fetch<VkSubresourceLayout>("VkSubresourceLayout", at).rowPitch, 112u);
        call(kDestroyImage, Wire(w).word(kDevice).u64(0x6005).u64(0));
    }
    // An uncompressed image's layout is the host's.
    call(kLayout, Wire(w).word(kDevice).u64(0x6004).u64(kOut + 0x300).u64(at).fixed("VkImageSubresource",
                                                                                   {{"aspectMask", 1}}));
    vk_->vkGetImageSubresourceLayout(spy.device, reinterpret_cast<VkImage>(uintptr_t(hostImages[2])), &color,
                                     &hostLayout);
    gotLayout = fetch<VkSubresourceLayout>("VkSubresourceLayout", at);
    EXPECT_EQ(memcmp(&gotLayout, &hostLayout, sizeof hostLayout), 0);

    // A view of the sRGB ASTC image: on the host image, in its format.
    create(kCreateImageView, "VkImageViewCreateInfo",
           {{"sType", VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO}, {"image", 0x6001}, {"viewType", VK_IMAGE_VIEW_TYPE_2D},
            {"format", VK_FORMAT_ASTC_4x4_SRGB_BLOCK}, {"subresourceRange.aspectMask", 1},
            {"subresourceRange.levelCount", 1}, {"subresourceRange.layerCount", 1}},
           0x6101);
    EXPECT_EQ(handleWord(spy.view.image), hostImages[0]);
    EXPECT_EQ(spy.view.format, VK_FORMAT_R8G8B8A8_SRGB);
    create(kCreateSampler, "VkSamplerCreateInfo", {{"sType", VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO}, {"maxLod", 0}},
           0x7001);
    ASSERT_EQ(spy.count("vkCreateSampler"), 1u);

    // An image of the target's window system: no chain on the host, readable by copies, bound
    // to host memory of the first type its requirements allow.
    Wire native(w);
    native.fixed("VkNativeBufferANDROID", {{"sType", 1000010000}, {"pNext", 0xBAD}, {"handle", 0x77}, {"stride", 64},
                                           {"format", 1}, {"usage", 0x900}});
    create(kCreateImage, "VkImageCreateInfo",
           {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"pNext", kOut + 0x400}, {"imageType", VK_IMAGE_TYPE_2D},
            {"format", VK_FORMAT_R8G8B8A8_UNORM}, {"extent.width", 64}, {"extent.height", 64}, {"extent.depth", 1},
            {"mipLevels", 1}, {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
            {"tiling", VK_IMAGE_TILING_OPTIMAL}, {"usage", VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT}},
           0x6003, &native);
    EXPECT_EQ(spy.image.pNext, nullptr);
    EXPECT_EQ(spy.image.usage, uint32_t(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
    const uint64_t nativeImage = spy.last("vkCreateImage");
    VkMemoryRequirements needs{};
    vk_->vkGetImageMemoryRequirements(spy.device, reinterpret_cast<VkImage>(uintptr_t(nativeImage)), &needs);
    ASSERT_NE(needs.memoryTypeBits, 0u);
    uint32_t first = 0;
    while (!(needs.memoryTypeBits & (1u << first)))
        ++first;
    ASSERT_EQ(spy.count("vkAllocateMemory"), 1u);
    EXPECT_EQ(spy.allocation.memoryTypeIndex, first);
    EXPECT_EQ(spy.allocation.allocationSize, needs.size);
    EXPECT_EQ(spy.boundMemory, spy.last("vkAllocateMemory"));
    EXPECT_EQ(spy.boundAt, 0u);

    // Everything goes again; the window system's image takes its memory along. Null handles of
    // views and samplers reach the host as null; of buffers and images, nothing does.
    const struct {
        uint32_t type;
        uint64_t handle;
        const char* hostCall;
        uint64_t host;
        const char* says;
    } gone[] = {
        {kDestroyImageView, 0x6101, "vkDestroyImageView", spy.last("vkCreateImageView"), nullptr},
        {kDestroySampler, 0x7001, "vkDestroySampler", spy.last("vkCreateSampler"), nullptr},
        {kDestroyBufferView, 0x5101, "vkDestroyBufferView", spy.last("vkCreateBufferView"), nullptr},
        {kDestroyBuffer, 0x5001, "vkDestroyBuffer", hostBuffer, nullptr},
        {kDestroyImage, 0x6001, "vkDestroyImage", hostImages[0], nullptr},
        {kDestroyImage, 0x6002, "vkDestroyImage", hostImages[1], nullptr},
        {kDestroyImage, 0x6004, "vkDestroyImage", hostImages[2], nullptr},
        {kDestroyImage, 0x6003, "vkDestroyImage", nativeImage, nullptr},
        {kDestroyImageView, 0, "vkDestroyImageView", 0, nullptr},
        {kDestroyBufferView, 0, "vkDestroyBufferView", 0, nullptr},
        {kDestroySampler, 0, "vkDestroySampler", 0, nullptr},
        {kDestroyBuffer, 0, nullptr, 0, "FATAL [RECONCILER] Could not find a host<=>target vulkan buffer mapping"},
        {kDestroyImage, 0, nullptr, 0, "FATAL [RECONCILER] Could not find a host<=>target vulkan image mapping"},
    };
    const uint64_t nativeMemory = spy.last("vkAllocateMemory");
    for (const auto& g : gone) {
        SCOPED_TRACE(std::to_string(g.type) + " of " + std::to_string(g.handle));
        const size_t before = spy.calls.size();
        const std::string out = call(g.type, Wire(w).word(kDevice).u64(g.handle).u64(0));
        if (g.says) {
            EXPECT_NE(out.find(g.says), std::string::npos) << out;
            EXPECT_EQ(spy.calls.size(), before);
            continue;
        }
        EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
        ASSERT_GT(spy.calls.size(), before);
        EXPECT_EQ(spy.calls[before].first, g.hostCall);
        EXPECT_EQ(spy.calls[before].second, g.host);
        const size_t more = g.handle == 0x6003 ? 2 : 1;
        EXPECT_EQ(spy.calls.size(), before + more);
        if (more == 2) {
            EXPECT_EQ(spy.calls.back().first, "vkFreeMemory");
            EXPECT_EQ(spy.calls.back().second, nativeMemory);
        }
    }
    // Paired no longer.
    const std::string out = call(kDestroyBuffer, Wire(w).word(kDevice).u64(0x5001).u64(0));
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan buffer mapping for target [0x5001] "),
              std::string::npos)
        << out;
    closeDevice();
}

// A layout asked for a level or layer the image does not have reaches no host driver, which would
// read its own tables there: an ERROR line, and nothing written.
TEST_P(VkScene, ASubresourceLayoutOutsideTheImageAsksNoHost) {
    ASSERT_NO_FATAL_FAILURE(openDevice());
    const int w = width();
    Wire m(w);
    m.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
    m.fixed("VkImageCreateInfo",
            {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"imageType", VK_IMAGE_TYPE_2D},
             {"format", VK_FORMAT_ASTC_8x8_UNORM_BLOCK}, {"extent.width", 100}, {"extent.height", 16},
             {"extent.depth", 1}, {"mipLevels", 2}, {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
             {"tiling", VK_IMAGE_TILING_LINEAR}, {"usage", VK_IMAGE_USAGE_SAMPLED_BIT}})
        .u64(0x6001);
    ASSERT_EQ(call(kCreateImage, m).find("[RECONCILER]"), std::string::npos);
    const uint64_t at = kOut + 0x2000;
    const struct {
        uint32_t level, layer;
        uint64_t rowPitch; // 0: refused
    } cases[] = {{1, 0, 7 * 16}, {2, 0, 0}, {0, 1, 0}, {0x10000200, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        memory_->put(at, Bytes(40, 0xEE));
        const std::string out =
            call(kLayout, Wire(w).word(kDevice).u64(0x6001).u64(kOut + 0x300).u64(at).fixed(
                              "VkImageSubresource",
                              {{"aspectMask", VK_IMAGE_ASPECT_COLOR_BIT}, {"mipLevel", c.level}, {"arrayLayer", c.layer}}));
        if (c.rowPitch) {
            EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
            EXPECT_EQ(fetch<VkSubresourceLayout>("VkSubresourceLayout", at).rowPitch, c.rowPitch);
        } else {
            EXPECT_NE(out.find("ERROR [RECONCILER] vk_vkGetImageSubresourceLayout: image [0x6001] has no level " +
                               std::to_string(c.level) + " of layer " + std::to_string(c.layer) +
                               " (2 levels, 1 layers); nothing is written.\n"),
                      std::string::npos)
                << out;
            EXPECT_EQ(memory_->get(at, 40), Bytes(40, 0xEE));
        }
    }
    call(kDestroyImage, Wire(w).word(kDevice).u64(0x6001).u64(0));
    closeDevice();
}

// A required handle without a pair reaches no host call; a pair refused after the host made the
// object leaves that host object alive; what was never made is not let go on the host.
TEST_P(VkScene, ResourcesWithoutPairsMakeNoHostCallAndRefusedPairsKeepTheHostObject) {
    const int w = width();
    ASSERT_NO_FATAL_FAILURE(openDevice());
    HostSpy spy(vk_);
    const vkwire::Values buffer = {{"sType", VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO}, {"size", 256},
                                   {"usage", VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT}};
    const vkwire::Values image = {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"pNext", kOut + 0x400},
                                  {"imageType", VK_IMAGE_TYPE_2D}, {"format", VK_FORMAT_R8G8B8A8_UNORM},
                                  {"extent.width", 8}, {"extent.height", 8}, {"extent.depth", 1}, {"mipLevels", 1},
                                  {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
                                  {"usage", VK_IMAGE_USAGE_SAMPLED_BIT}};
    const vkwire::Values view = {{"sType", VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO}, {"image", 0x6001},
                                 {"viewType", VK_IMAGE_VIEW_TYPE_2D}, {"format", VK_FORMAT_R8G8B8A8_UNORM},
                                 {"subresourceRange.aspectMask", 1}, {"subresourceRange.levelCount", 1},
                                 {"subresourceRange.layerCount", 1}};
    const vkwire::Values texel = {{"sType", VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO}, {"buffer", 0x5001},
                                  {"format", VK_FORMAT_R8G8B8A8_UNORM}, {"range", VK_WHOLE_SIZE}};
    const vkwire::Values sampler = {{"sType", VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO}};
    Wire native(w);
    native.fixed("VkNativeBufferANDROID", {{"sType", 1000010000}, {"handle", 0x77}, {"stride", 8}});
    // Every image here is one of the target's window system.
    auto create = [&](uint64_t device, uint32_t type, const char* info, const vkwire::Values& values, uint64_t handle) {
        Wire m(w);
        m.word(device).u64(kOut).u64(0).u64(kOut + 0x100).fixed(info, values);
        if (type == kCreateImage)
            m.b.insert(m.b.end(), native.b.begin(), native.b.end());
        m.u64(handle);
        return call(type, m);
    };
    const vkwire::Values unknownImage = {{"sType", VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO}, {"image", 0x6666},
                                         {"viewType", VK_IMAGE_VIEW_TYPE_2D}, {"format", VK_FORMAT_R8G8B8A8_UNORM},
                                         {"subresourceRange.aspectMask", 1}, {"subresourceRange.levelCount", 1},
                                         {"subresourceRange.layerCount", 1}};
    const vkwire::Values unknownBuffer = {{"sType", VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO}, {"buffer", 0x5666},
                                          {"format", VK_FORMAT_R8G8B8A8_UNORM}, {"range", VK_WHOLE_SIZE}};
    const struct {
        const char* what;
        uint64_t device;
        uint32_t type;
        const char* info;
        const vkwire::Values* values;
        uint64_t handle;
        const char* says;
    } refused[] = {
        {"a view of an image never made", kDevice, kCreateImageView, "VkImageViewCreateInfo", &unknownImage, 0x6101,
         "WARN [RECONCILER] vk_vkCreateImageView: could not accomplish a host<=>target mapping for argument pCreateInfo"},
        {"a texel view of a buffer never made", kDevice, kCreateBufferView, "VkBufferViewCreateInfo", &unknownBuffer,
         0x5101,
         "WARN [RECONCILER] vk_vkCreateBufferView: could not accomplish a host<=>target mapping for argument pCreateInfo"},
        {"a buffer the shim named no handle for", kDevice, kCreateBuffer, "VkBufferCreateInfo", &buffer, 0,
         "WARN [RECONCILER] vk_vkCreateBuffer: could not accomplish a host<=>target mapping for argument pBuffer"},
        {"an image on a device never made", 0x3999, kCreateImage, "VkImageCreateInfo", &image, 0x6001,
         "FATAL [RECONCILER] Could not retrieve device data for target device [0x3999]"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        const std::string out = create(r.device, r.type, r.info, *r.values, r.handle);
        EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_NE(out.find(r.says), std::string::npos) << out;
        EXPECT_TRUE(spy.calls.empty());
    }

    // The same target handle twice: the second host object stays, unpaired, and the first keeps
    // its pair.
    const struct {
        uint32_t type;
        const char* info;
        const vkwire::Values* values;
        uint64_t handle;
        bool chained;
        const char *made, *word, *destroy;
    } twice[] = {
        {kCreateBuffer, "VkBufferCreateInfo", &buffer, 0x5001, false, "vkCreateBuffer", "buffer", "vkDestroyBuffer"},
        {kCreateImage, "VkImageCreateInfo", &image, 0x6001, true, "vkCreateImage", "image", "vkDestroyImage"},
        {kCreateImageView, "VkImageViewCreateInfo", &view, 0x6101, false, "vkCreateImageView", "imageview",
         "vkDestroyImageView"},
        {kCreateBufferView, "VkBufferViewCreateInfo", &texel, 0x5101, false, "vkCreateBufferView", "bufferview",
         "vkDestroyBufferView"},
        {kCreateSampler, "VkSamplerCreateInfo", &sampler, 0x7001, false, "vkCreateSampler", "sampler",
         "vkDestroySampler"},
    };
    for (const auto& t : twice) {
        SCOPED_TRACE(t.word);
        std::string out = create(kDevice, t.type, t.info, *t.values, t.handle);
        ASSERT_TRUE(returned_.empty()) << out;
        const uint64_t kept = spy.last(t.made);
        out = create(kDevice, t.type, t.info, *t.values, t.handle);
        EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
        char line[200];
        snprintf(line, sizeof line, "and target-side %s [%p]", t.word, reinterpret_cast<void*>(uintptr_t(t.handle)));
        EXPECT_NE(out.find(std::string("FATAL [RECONCILER] Could not create a host<=>target vulkan instance mapping "
                                       "for host-side ") + t.word),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(line), std::string::npos) << out;
        const uint64_t second = spy.last(t.made);
        EXPECT_NE(second, kept);
        EXPECT_EQ(spy.count(t.destroy), 0u);
        if (t.chained) {
            EXPECT_EQ(spy.count("vkAllocateMemory"), 2u);
            EXPECT_EQ(spy.count("vkFreeMemory"), 0u);
        }
    }
    {
        // A window-system image whose host memory cannot be had stays on the host, unpaired.
        SCOPED_TRACE("no memory for a window-system image");
        const auto real = vk_->vkAllocateMemory;
        vk_->vkAllocateMemory = [](VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                                   VkDeviceMemory*) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; };
        const size_t made = spy.count("vkCreateImage");
        const std::string out = create(kDevice, kCreateImage, "VkImageCreateInfo", image, 0x6002);
        vk_->vkAllocateMemory = real;
        EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_NE(out.find("FATAL [RECONCILER] Could not allocate memory for swapchain image"), std::string::npos)
            << out;
        EXPECT_EQ(spy.count("vkCreateImage"), made + 1);
        EXPECT_EQ(spy.count("vkDestroyImage"), 0u) << out;
    }

    // Never made, or gone: nothing is let go on the host.
    spy.calls.clear();
    const struct {
        uint32_t type;
        const char* says;
    } unknown[] = {
        {kDestroyBuffer, "vulkan buffer mapping for target [0x9999] "},
        {kDestroyImage, "vulkan image mapping for target [0x9999] "},
        {kDestroyImageView, "vulkan image view mapping for target [0x9999] "},
        {kDestroyBufferView, "vulkan buffer view mapping for target [0x9999] "},
        {kDestroySampler, "vulkan sampler mapping for target [0x9999] "},
    };
    for (const auto& u : unknown) {
        SCOPED_TRACE(u.says);
        const std::string out = call(u.type, Wire(w).word(kDevice).u64(0x9999).u64(0));
        EXPECT_NE(out.find(std::string("FATAL [RECONCILER] Could not find a host<=>target ") + u.says),
                  std::string::npos)
            << out;
    }
    memory_->clearWriteLog();
    std::string out = call(kLayout, Wire(w).word(kDevice).u64(0x9999).u64(kOut + 0x300).u64(kOut + 0x2000)
                                        .fixed("VkImageSubresource", {{"aspectMask", 1}}));
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan image mapping for target [0x9999] "),
              std::string::npos)
        << out;
    writesWithin(0, 0);
    EXPECT_TRUE(spy.calls.empty());
    // A known image, but no subresource travelled: nothing to ask the host about.
    out = call(kLayout, Wire(w).word(kDevice).u64(0x6001).u64(0).u64(kOut + 0x2000));
    EXPECT_NE(out.find("WARN [RECONCILER] vk_vkGetImageSubresourceLayout: could not accomplish a host<=>target mapping "
                       "for argument pSubresource\n"),
              std::string::npos)
        << out;
    writesWithin(0, 0);
    for (uint32_t type : {kDestroyImageView, kDestroyBufferView, kDestroySampler, kDestroyImage, kDestroyBuffer}) {
        const uint64_t handle = type == kDestroyImageView ? 0x6101
                                : type == kDestroyBufferView ? 0x5101
                                : type == kDestroySampler ? 0x7001
                                : type == kDestroyImage ? 0x6001
                                                        : 0x5001;
        call(type, Wire(w).word(kDevice).u64(handle).u64(0));
    }
    EXPECT_EQ(spy.calls.size(), 6u); // five objects and the image's own memory
    closeDevice();
}
// A read that finds nothing queued while the call is still running, and the call then sends its
// leave and ends before the read asks what is in flight: the read still gets the leave, not an
// idle answer (which left the leave to be taken as the next call's).
namespace emptyread {
std::mutex m;
std::condition_variable changed;
bool inside = false, letGo = false, hooked = false;
void hook(ChannelInterfaceWrapper* channel) {
    std::unique_lock<std::mutex> hold(m);
    if (hooked || !changed.wait_for(hold, std::chrono::seconds(30), [] { return inside; }))
        return;
    hooked = true;
    letGo = true;
    changed.notify_all();
    hold.unlock();
    // The hang guard only: the call ends at once once let go.
    for (int i = 0; i < 30000 && channel->inFlight() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
} // namespace emptyread

TEST_P(VkScene, AReadBesideTheEndOfTheLastCallGetsItsLeave) {
    emptyread::inside = emptyread::letGo = emptyread::hooked = false;
    ASSERT_NO_FATAL_FAILURE(openDevice());
    call(kGetQueue, Wire(width()).word(kDevice).u32(0).u32(0).u64(kOut + 0x800).word(kQueue));
    auto onEmptyRead = lib_->function<void (*)(void (*)(ChannelInterfaceWrapper*))>(
        "TEST_ONLY_reconciler_channel_on_empty_read");
    ASSERT_NE(onEmptyRead, nullptr);
    const hostwire_vk_imports saved = *vk_;
    static PFN_vkQueueWaitIdle host = nullptr;
    host = saved.vkQueueWaitIdle;
    // The call waits inside the host until the read has found nothing.
    vk_->vkQueueWaitIdle = [](VkQueue q) {
        std::unique_lock<std::mutex> hold(emptyread::m);
        emptyread::inside = true;
        emptyread::changed.notify_all();
        emptyread::changed.wait_for(hold, std::chrono::seconds(30), [] { return emptyread::letGo; });
        return host(q);
    };
    onEmptyRead(&emptyread::hook);
    const std::string out = call(kQueueWaitIdle, Wire(width()).word(kQueue));
    onEmptyRead(nullptr);
    *vk_ = saved;
    EXPECT_TRUE(emptyread::hooked) << "the read never found the channel empty while the call ran";
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_TRUE(returned_.empty()) << "the wait failed";
    // The next call gets its own leave, not the one before.
    EXPECT_NE(call(kDestroyBuffer, Wire(width()).word(kDevice).u64(0x9999).u64(0))
                  .find("FATAL [RECONCILER] Could not find a host<=>target vulkan buffer mapping for target [0x9999] "),
              std::string::npos);
    closeDevice();
}

// Device memory on a device of its own: allocations, the target's mapping kept in step with the
// host's, and what is refused before any byte moves.
class VkMemory : public VkScene {
protected:
    static constexpr uint32_t kAllocate = 464, kFree = 465, kMap = 466, kUnmap = 467, kFlush = 468,
                              kInvalidate = 469, kCommitment = 470, kBindBuffer = 471, kBindImage = 472,
                              kBufferRequirements = 473;
    // Where the target's mappings lie.
    static constexpr uint64_t kMapping = 0x20000000, kMapping2 = 0x21000000;

    void SetUp() override {
        VkScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(createInstance({}, {}).find("FATAL") == std::string::npos);
        enumerate(kInstance, 1, true);
        ASSERT_TRUE(createDevice(kPhysical, {}, false).find("FATAL") == std::string::npos);
        ASSERT_TRUE(returned_.empty());
        VkPhysicalDeviceMemoryProperties props{};
        vk_->vkGetPhysicalDeviceMemoryProperties(oraclePhysical_, &props);
        typeCount_ = props.memoryTypeCount;
        const uint32_t want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        for (visible_ = 0; visible_ < props.memoryTypeCount; ++visible_)
            if ((props.memoryTypes[visible_].propertyFlags & want) == want)
                break;
        ASSERT_LT(visible_, props.memoryTypeCount);
    }
    void TearDown() override {
        if (!IsSkipped()) {
            call(kDestroyDevice, Wire(width()).word(kDevice).u64(0));
            call(kDestroyInstance, Wire(width()).word(kInstance).u64(0));
        }
        VkScene::TearDown();
    }

    std::string allocate(uint64_t memory, uint64_t size, uint32_t type) {
        Wire w(width());
        w.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
        w.fixed("VkMemoryAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO},
                                         {"allocationSize", size}, {"memoryTypeIndex", type}})
            .u64(memory);
        return call(kAllocate, w);
    }
    std::string freeMemory(uint64_t memory) { return call(kFree, Wire(width()).word(kDevice).u64(memory).u64(0)); }
    std::string map(uint64_t memory, uint64_t offset, uint64_t size, uint64_t at) {
        return call(kMap, Wire(width()).word(kDevice).u64(memory).u64(offset).u64(size).u32(0).u64(kOut).u64(at));
    }
    struct Range {
        uint64_t memory, offset, size;
        uint32_t sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    };
    std::string ranges(uint32_t type, std::initializer_list<Range> list) {
        Wire w(width());
        w.word(kDevice).u32(uint32_t(list.size())).u64(kOut + 0x200);
        for (const Range& r : list)
            w.fixed("VkMappedMemoryRange", {{"sType", r.sType},
                                            {"memory", r.memory}, {"offset", r.offset}, {"size", r.size}});
        return call(type, w);
    }
    static Bytes pattern(size_t n, uint8_t seed) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = uint8_t(seed + i * 7 + (i >> 8));
        return b;
    }

    uint32_t typeCount_ = 0, visible_ = 0;
};

// What the target writes reaches the host at flush and unmap, what the host holds reaches the
// target at map and invalidate, each range at its own place in the mapping.
TEST_P(VkMemory, MapFlushAndInvalidateRoundTrips) {
    const uint64_t mem = 0x5000;
    std::string out = allocate(mem, 4096, visible_);
    ASSERT_TRUE(returned_.empty()) << out;

    // The whole rest from offset 256: 3840 bytes of the host's go to the target, nothing more.
    memory_->put(kMapping + 3840, Bytes(16, 0xEE));
    memory_->clearWriteLog();
    out = map(mem, 256, VK_WHOLE_SIZE, kMapping);
    ASSERT_TRUE(returned_.empty()) << out;
    writesWithin(kMapping, 3840);
    EXPECT_EQ(memory_->get(kMapping + 3840, 16), Bytes(16, 0xEE));
    Bytes host = memory_->get(kMapping, 3840); // what the host memory holds from offset 256

    // A flush at offset 512 takes the target's bytes from mapping + 256 only.
    const Bytes first = pattern(3840, 1);
    memory_->put(kMapping, first);
    out = ranges(kFlush, {{mem, 512, 1024}});
    EXPECT_TRUE(returned_.empty()) << out;
    std::copy(first.begin() + 256, first.begin() + 1280, host.begin() + 256);

    // The target's copy wiped; an invalidation to the mapping's end brings the host's back.
    memory_->put(kMapping, Bytes(3840, 0));
    memory_->clearWriteLog();
    out = ranges(kInvalidate, {{mem, 256, VK_WHOLE_SIZE}});
    EXPECT_TRUE(returned_.empty()) << out;
    writesWithin(kMapping, 3840);
    EXPECT_EQ(memory_->get(kMapping, 3840), host);

    // Unmapping takes the whole mapping back; a new mapping elsewhere shows it.
    const Bytes second = pattern(3840, 99);
    memory_->put(kMapping, second);
    memory_->clearWriteLog();
    out = call(kUnmap, Wire(width()).word(kDevice).u64(mem));
    writesWithin(0, 0);
    out = map(mem, 0, 4096, kMapping2);
    ASSERT_TRUE(returned_.empty()) << out;
    EXPECT_EQ(memory_->get(kMapping2 + 256, 3840), second);

    // Two ranges of one flush, then both back through one invalidation.
    const Bytes third = pattern(4096, 42);
    memory_->put(kMapping2, third);
    out = ranges(kFlush, {{mem, 0, 64}, {mem, 4032, 64}});
    EXPECT_TRUE(returned_.empty()) << out;
    memory_->put(kMapping2, Bytes(4096, 0));
    out = ranges(kInvalidate, {{mem, 0, 64}, {mem, 4032, 64}});
    EXPECT_TRUE(returned_.empty()) << out;
    Bytes want(4096, 0);
    std::copy(third.begin(), third.begin() + 64, want.begin());
    std::copy(third.begin() + 4032, third.end(), want.begin() + 4032);
    EXPECT_EQ(memory_->get(kMapping2, 4096), want);

    // The host is handed each range as the target typed it.
    {
        static std::vector<uint32_t> seen;
        static decltype(vk_->vkFlushMappedMemoryRanges) flush, invalidate;
        seen.clear();
        flush = vk_->vkFlushMappedMemoryRanges;
        invalidate = vk_->vkInvalidateMappedMemoryRanges;
        vk_->vkFlushMappedMemoryRanges = [](VkDevice d, uint32_t n, const VkMappedMemoryRange* r) {
            for (uint32_t i = 0; i < n; ++i)
                seen.push_back(uint32_t(r[i].sType));
            return flush(d, n, r);
        };
        vk_->vkInvalidateMappedMemoryRanges = [](VkDevice d, uint32_t n, const VkMappedMemoryRange* r) {
            for (uint32_t i = 0; i < n; ++i)
                seen.push_back(uint32_t(r[i].sType));
            return invalidate(d, n, r);
        };
        const uint32_t odd = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        out = ranges(kFlush, {{mem, 0, 64, odd}, {mem, 64, 64}});
        out += ranges(kInvalidate, {{mem, 0, 64}, {mem, 64, 64, odd}});
        vk_->vkFlushMappedMemoryRanges = flush;
        vk_->vkInvalidateMappedMemoryRanges = invalidate;
        EXPECT_EQ(seen, (std::vector<uint32_t>{odd, VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE,
                                               VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, odd}))
            << out;
    }

    // The committed size: 8 bytes where the target asked.
    memory_->clearWriteLog();
    call(kCommitment, Wire(width()).word(kDevice).u64(mem).u64(kOut + 0x300));
    writesWithin(kOut + 0x300, 8);

    // Freed, the memory is unknown.
    call(kFree, Wire(width()).word(kDevice).u64(mem).u64(0));
    out = map(mem, 0, 64, kMapping);
    EXPECT_EQ(result(), VK_ERROR_MEMORY_MAP_FAILED);
    EXPECT_NE(out.find("ERROR [RECONCILER] Can't find mapping for target memory [0x5000], data desync ahead."),
              std::string::npos)
        << out;
}

// Ranges outside the mapping, memory not mapped and unknown memory: no byte moves either way,
// no host call, -1.
TEST_P(VkMemory, RangesOutsideTheMappingAreRefusedBeforeAnyCopy) {
    const uint64_t mem = 0x5000, unmapped = 0x6000;
    ASSERT_TRUE(allocate(mem, 4096, visible_).find("ERROR") == std::string::npos);
    ASSERT_TRUE(allocate(unmapped, 4096, visible_).find("ERROR") == std::string::npos);
    // The mapping is [256, 1280) of the memory.
    ASSERT_TRUE(map(mem, 256, 1024, kMapping).find("ERROR") == std::string::npos);
    ASSERT_TRUE(returned_.empty());
    const Bytes host = memory_->get(kMapping, 1024);
    memory_->put(kMapping, pattern(1024, 5));

    const struct {
        const char* what;
        Range range;
        const char* line;
    } cases[] = {
        {"starts before the mapping", {mem, 128, 64}, "offset 128 of memory [0x5000] lies outside its mapping"},
        {"ends past the mapping", {mem, 1200, 200}, "200 bytes at offset 1200 of memory [0x5000] pass its mapping"},
        {"wraps around", {mem, 512, ~0ull - 256}, "pass its mapping"},
        {"starts past the mapping", {mem, 1ull << 63, VK_WHOLE_SIZE}, "lies outside its mapping"},
        {"memory not mapped", {unmapped, 0, 64}, "memory [0x6000] is not mapped; nothing is copied."},
        {"unknown memory", {0x7777, 0, 64}, "Can't find mapping for target memory [0x7777], data desync ahead."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t type : {kFlush, kInvalidate}) {
            memory_->clearWriteLog();
            // A sound range first: a refused one after it still stops the whole call.
            const std::string out = ranges(type, {{mem, 256, 16}, c.range});
            EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
            writesWithin(0, 0);
        }
    }
    // The host's bytes past the first 16 are still its own; the flushes took only those 16.
    std::string out = ranges(kInvalidate, {{mem, 256, VK_WHOLE_SIZE}});
    EXPECT_TRUE(returned_.empty()) << out;
    Bytes want = host;
    const Bytes sent = pattern(1024, 5);
    std::copy(sent.begin(), sent.begin() + 16, want.begin());
    EXPECT_EQ(memory_->get(kMapping, 1024), want);

    // Unmapping memory that is not mapped copies nothing.
    memory_->clearWriteLog();
    out = call(kUnmap, Wire(width()).word(kDevice).u64(unmapped));
    EXPECT_NE(out.find("vk_vkUnmapMemory: memory [0x6000] is not mapped"), std::string::npos) << out;
    writesWithin(0, 0);
    call(kFree, Wire(width()).word(kDevice).u64(mem).u64(0));
    call(kFree, Wire(width()).word(kDevice).u64(unmapped).u64(0));
}

// Mappings and allocations the host could not honour safely: refused with the start result and
// nothing written; bindings and requirements of objects without a record make no host call.
TEST_P(VkMemory, RefusedMappingsAllocationsAndBindings) {
    const uint64_t mem = 0x5000;
    std::string out = allocate(mem, 4096, typeCount_);
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_NE(out.find("memory type " + std::to_string(typeCount_) + " is not one of the host's"), std::string::npos)
        << out;
    ASSERT_TRUE(allocate(mem, 4096, visible_).find("ERROR") == std::string::npos);
    out = allocate(mem, 4096, visible_);
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not create a host<=>target vulkan instance mapping for host-side "
                       "memory"),
              std::string::npos)
        << out;

    const struct {
        const char* what;
        uint64_t offset, size, at;
        const char* line;
    } maps[] = {
        {"offset at the end", 4096, VK_WHOLE_SIZE, kMapping, "pass the 4096 bytes of memory [0x5000]"},
        {"past the end", 4000, 200, kMapping, "pass the 4096 bytes"},
        {"wrapping size", 16, ~0ull - 8, kMapping, "pass the 4096 bytes"},
        {"empty", 16, 0, kMapping, "pass the 4096 bytes"},
        {"no target mapping", 0, 64, 0, "the target's mapping of memory [0x5000] did not travel"},
    };
    for (const auto& m : maps) {
        SCOPED_TRACE(m.what);
        memory_->clearWriteLog();
        out = map(mem, m.offset, m.size, m.at);
        EXPECT_EQ(result(), VK_ERROR_MEMORY_MAP_FAILED);
        EXPECT_NE(out.find(m.line), std::string::npos) << out;
        writesWithin(0, 0);
    }
    ASSERT_TRUE(map(mem, 0, 64, kMapping).find("ERROR") == std::string::npos);
    memory_->clearWriteLog();
    out = map(mem, 0, 64, kMapping2);
    EXPECT_EQ(result(), VK_ERROR_MEMORY_MAP_FAILED);
    EXPECT_NE(out.find("memory [0x5000] is mapped already"), std::string::npos) << out;
    writesWithin(0, 0);

    out = call(kBindBuffer, Wire(width()).word(kDevice).u64(0x8888).u64(mem).u64(0));
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan buffer mapping for target [0x8888]"),
              std::string::npos)
        << out;
    out = call(kBindImage, Wire(width()).word(kDevice).u64(0x8888).u64(mem).u64(0));
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_NE(out.find("vulkan image mapping for target [0x8888]"), std::string::npos) << out;
    // A null buffer too: the host's driver would read through it.
    for (const char* buffer : {"0x8888", "(nil)"}) {
        out = call(kBufferRequirements, Wire(width()).word(kDevice).u64(strtoull(buffer, nullptr, 16)).u64(kOut));
        EXPECT_NE(out.find(std::string("vulkan buffer mapping for target [") + buffer + "]"), std::string::npos)
            << out;
        writesWithin(0, 0);
    }
    // Memory never allocated, the null one too: the lookup's line, and nothing freed on the host.
    {
        HostSpy spy(vk_);
        for (uint64_t unknown : {uint64_t(0x8888), uint64_t(0)}) {
            char line[128];
            snprintf(line, sizeof line, "ERROR [RECONCILER] Can't find mapping for target memory [%p], data desync ahead.\n",
                     reinterpret_cast<void*>(uintptr_t(unknown)));
            out = call(kFree, Wire(width()).word(kDevice).u64(unknown).u64(0));
            EXPECT_NE(out.find(line), std::string::npos) << out;
        }
        EXPECT_EQ(spy.count("vkFreeMemory"), 0u);
    }
    call(kUnmap, Wire(width()).word(kDevice).u64(mem));
    call(kFree, Wire(width()).word(kDevice).u64(mem).u64(0));
}

INSTANTIATE_TEST_SUITE_P(Widths, VkMemory, testing::Values(64, 32),
                         [](const testing::TestParamInfo<int>& i) { return "Target" + std::to_string(i.param); });

// The target runs its calls too: its own allocation answers, and the memory is paired under the
// handle it gives; a failing answer pairs nothing.
class VkMemoryOnTarget : public VkMemory {
protected:
    void SetUp() override {
        targetRuns_ = true;
        VkMemory::SetUp();
    }
};

TEST_P(VkMemoryOnTarget, TheTargetsAllocationNamesTheMemory) {
    auto handle = [](uint64_t v) {
        Bytes b(8);
        memcpy(b.data(), &v, 8);
        return b;
    };
    targetAllocation_ = {VK_SUCCESS, handle(0x7777)};
    std::string out = allocate(0x5000, 4096, visible_);
    EXPECT_EQ(allocationRequests_, 1);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    out = map(0x7777, 0, 64, kMapping);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    out = map(0x5000, 0, 64, kMapping2);
    EXPECT_NE(out.find("Can't find mapping for target memory [0x5000]"), std::string::npos) << out;

    targetAllocation_ = {VK_ERROR_OUT_OF_DEVICE_MEMORY, handle(0x8888)};
    {
        // The host memory of an allocation the target refused stays, as a refused pair's does.
        HostSpy spy(vk_);
        out = allocate(0x6000, 4096, visible_);
        EXPECT_EQ(spy.count("vkFreeMemory"), 0u) << out;
    }
    EXPECT_EQ(allocationRequests_, 2);
    EXPECT_NE(out.find("ERROR [RECONCILER] Target executes vkAllocateMemory() returns -2"), std::string::npos) << out;
    out = map(0x8888, 0, 64, kMapping2);
    EXPECT_NE(out.find("Can't find mapping for target memory [0x8888]"), std::string::npos) << out;
    call(kUnmap, Wire(width()).word(kDevice).u64(0x7777));
    call(kFree, Wire(width()).word(kDevice).u64(0x7777).u64(0));
}

// The target's answer to its own allocation is the result the check compares the host's with: a
// target that failed there is told of, although the message carried success.
TEST_P(VkMemoryOnTarget, TheCheckComparesTheTargetsAllocationAnswer) {
    announce("hostwireLogLevel 3\ncallOnTargetAPI 1\ncheckErrorCode 1\n");
    Bytes handle(8);
    const uint64_t chosen = 0x8888;
    memcpy(handle.data(), &chosen, 8);
    const struct {
        int32_t answer;
        bool reported;
    } cases[] = {{VK_ERROR_OUT_OF_DEVICE_MEMORY, true}, {VK_SUCCESS, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        targetAllocation_ = {c.answer, handle};
        const std::string out = allocate(0x6000, 4096, visible_);
        EXPECT_EQ(out.find("vk_vkAllocateMemory on target returns -2\n") != std::string::npos, c.reported) << out;
        EXPECT_EQ(out.find("vk_vkAllocateMemory Inconsistent result detected. host=0, target=-2\n") !=
                      std::string::npos,
                  c.reported)
            << out;
    }
    call(kFree, Wire(width()).word(kDevice).u64(chosen).u64(0));
}

// The target's driver allocates from the type of its own that the host's type maps to: the first
// with every flag of the host's but host-cached. A device whose physical device is no longer known
// maps to no type, and the target is told so as it is (0xFFFFFFFF), not as a type of its own.
TEST_P(VkMemoryOnTarget, TheTargetAllocatesFromTheTypeTheHostsTypeMapsTo) {
    VkPhysicalDeviceMemoryProperties theirs{};
    theirs.memoryTypeCount = 2;
    theirs.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    theirs.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                          VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    theirs.memoryHeapCount = 1;
    theirs.memoryHeaps[0] = {1ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    Wire query(width());
    query.word(kPhysical).u64(kOut + 0x3000);
    put(query, "VkPhysicalDeviceMemoryProperties", &theirs);
    call(kMemory, query);
    VkPhysicalDeviceMemoryProperties host{};
    vk_->vkGetPhysicalDeviceMemoryProperties(oraclePhysical_, &host);
    Bytes handle(8);
    const uint64_t chosen = 0x7777;
    memcpy(handle.data(), &chosen, 8);
    targetAllocation_ = {VK_SUCCESS, handle};
    for (uint32_t type = 0; type < typeCount_; ++type) {
        SCOPED_TRACE(type);
        const uint32_t wanted = host.memoryTypes[type].propertyFlags & ~uint32_t(VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
        uint32_t expected = 0;
        while (expected < theirs.memoryTypeCount && (theirs.memoryTypes[expected].propertyFlags & wanted) != wanted)
            ++expected;
        ASSERT_LT(expected, theirs.memoryTypeCount);
        allocationIndex_ = 0xABCD;
        const std::string out = allocate(0x6000, 4096, type);
        EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
        EXPECT_EQ(allocationIndex_, expected);
        call(kFree, Wire(width()).word(kDevice).u64(chosen).u64(0));
    }

    // A second instance enumerates the same physical device handle, and takes it with it.
    constexpr uint64_t kSecond = 0x1100;
    ASSERT_EQ(createInstance({}, {}, kSecond).find("FATAL"), std::string::npos);
    enumerate(kSecond, 1, true);
    call(kDestroyInstance, Wire(width()).word(kSecond).u64(0));
    allocationIndex_ = 0xABCD;
    const std::string out = allocate(0x6000, 4096, visible_);
    EXPECT_NE(out.find("ERROR [RECONCILER] Can't find mapping for target physical device [0x2000], data desync "
                       "ahead.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(allocationRequests_, int(typeCount_) + 1);
    EXPECT_EQ(allocationIndex_, 0xFFFFFFFFu);
    call(kFree, Wire(width()).word(kDevice).u64(chosen).u64(0));
}

INSTANTIATE_TEST_SUITE_P(Widths, VkMemoryOnTarget, testing::Values(64, 32),
                         [](const testing::TestParamInfo<int>& i) { return "Target" + std::to_string(i.param); });

// Recording and submission as a target makes them: command pools and buffers, a clear and copies
// recorded, submitted with a fence and waited for, read back through the target's mapping of
// coherent memory; fences, events and query pools answering as the host does.
class VkCommands : public VkMemory {
protected:
    static constexpr uint32_t kSubmit = 461, kCreateFence = 478, kDestroyFence = 479, kResetFences = 480,
                              kFenceStatus = 481, kWaitFences = 482, kCreateSemaphore = 483, kDestroySemaphore = 484,
                              kCreateEvent = 485, kDestroyEvent = 486, kEventStatus = 487, kSetEvent = 488,
                              kResetEvent = 489, kCreateQueryPool = 490, kDestroyQueryPool = 491, kQueryResults = 492,
                              kCreatePool = 528, kDestroyPool = 529, kResetPool = 530, kAllocateBuffers = 531,
                              kFreeBuffers = 532, kBegin = 533, kEnd = 534, kCopyBuffer = 555,
                              kCopyBufferToImage = 558, kCopyImageToBuffer = 559, kClearColor = 562, kBarrier = 569,
                              kBeginQuery = 570, kEndQuery = 571, kResetQueries = 572, kTimestamp = 573;
    static constexpr uint64_t kPool = 0x7001, kCmd = 0x7101, kFence = 0x7201;

    void SetUp() override {
        VkMemory::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        call(kGetQueue, Wire(width()).word(kDevice).u32(0).u32(0).u64(kOut + 0x800).word(kQueue));
    }

    // One creation as the target sends it: the create info, then the handle it chose.
    std::string create(uint32_t type, const char* info, vkwire::Values values, uint64_t handle,
                       uint64_t device = kDevice) {
        Wire m(width());
        m.word(device).u64(kOut).u64(0).u64(kOut + 0x100).fixed(info, values).u64(handle);
        return call(type, m);
    }
    std::string destroy(uint32_t type, uint64_t handle) { return call(type, Wire(width()).word(kDevice).u64(handle).u64(0)); }
    void image(uint64_t handle, VkFormat format, uint32_t w, uint32_t h, uint32_t layers = 1, uint32_t depth = 1) {
        const std::string out = create(kCreateImage, "VkImageCreateInfo",
               {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"imageType", depth > 1 ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D},
                {"format", format}, {"extent.width", w}, {"extent.height", h}, {"extent.depth", depth}, {"mipLevels", 1},
                {"arrayLayers", layers}, {"samples", VK_SAMPLE_COUNT_1_BIT}, {"tiling", VK_IMAGE_TILING_OPTIMAL},
                {"usage", VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT}},
               handle);
        EXPECT_TRUE(returned_.empty()) << out;
    }
    // A buffer with memory of its own, bound at 0.
    void buffer(uint64_t handle, uint64_t memory, uint64_t size) {
        std::string out = create(kCreateBuffer, "VkBufferCreateInfo",
               {{"sType", VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO}, {"size", size},
                {"usage", VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT}},
               handle);
        EXPECT_TRUE(returned_.empty()) << out;
        out = allocate(memory, size, visible_);
        EXPECT_TRUE(returned_.empty()) << out;
        call(kBindBuffer, Wire(width()).word(kDevice).u64(handle).u64(memory).u64(0));
        EXPECT_TRUE(returned_.empty());
    }
    void imageMemory(uint64_t handle, uint64_t memory) {
        allocate(memory, 1 << 20, visible_);
        call(kBindImage, Wire(width()).word(kDevice).u64(handle).u64(memory).u64(0));
        EXPECT_TRUE(returned_.empty());
    }
    std::string pool(uint64_t handle, uint64_t device = kDevice) {
        return create(kCreatePool, "VkCommandPoolCreateInfo",
                      {{"sType", VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO},
                       {"flags", VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT}, {"queueFamilyIndex", 0}},
                      handle, device);
    }
    std::string allocateBuffers(uint64_t pool, std::initializer_list<uint64_t> handles, uint64_t device = kDevice) {
        Wire m(width());
        m.word(device).u64(kOut).u64(kOut + 0x100);
        m.fixed("VkCommandBufferAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO},
                                                {"commandPool", pool}, {"commandBufferCount", handles.size()}});
        for (uint64_t h : handles)
            m.word(h);
        return call(kAllocateBuffers, m);
    }
    std::string freeBuffers(uint64_t pool, std::initializer_list<uint64_t> handles) {
        Wire m(width());
        m.word(kDevice).u64(pool).u32(uint32_t(handles.size())).u64(kOut + 0x100);
        for (uint64_t h : handles)
            m.word(h);
        return call(kFreeBuffers, m);
    }
    std::string begin(uint64_t cb, uint32_t flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT) {
        return call(kBegin, Wire(width()).word(cb).u64(kOut).fixed(
                                "VkCommandBufferBeginInfo",
                                {{"sType", VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO}, {"flags", flags}}));
    }
    std::string barrier(uint64_t cb, uint64_t image, VkImageLayout from, VkImageLayout to, uint32_t layers = 1) {
        return call(kBarrier, vkwire::imageBarrier(width(), cb, image, from, to, kOut + 0x200,
                                                   VK_ACCESS_MEMORY_WRITE_BIT,
                                                   VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, layers));
    }
    std::string clear(uint64_t cb, uint64_t image, const float (&color)[4]) {
        Wire m(width());
        m.word(cb).u64(image).u32(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL).u64(kOut + 0x200).u32(1).u64(kOut + 0x300);
        for (float c : color)
            m.f32(c);
        m.fixed("VkImageSubresourceRange",
                {{"aspectMask", VK_IMAGE_ASPECT_COLOR_BIT}, {"levelCount", 1}, {"layerCount", 1}});
        return call(kClearColor, m);
    }
    std::string imageToBuffer(uint64_t cb, uint64_t image, uint64_t buffer, uint32_t w, uint32_t h,
                              uint32_t layers = 1, uint32_t depth = 1) {
        Wire m(width());
        m.word(cb).u64(image).u32(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL).u64(buffer).u32(1).u64(kOut + 0x200);
        m.fixed("VkBufferImageCopy", {{"imageSubresource.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT},
                                      {"imageSubresource.layerCount", layers}, {"imageExtent.width", w},
                                      {"imageExtent.height", h}, {"imageExtent.depth", depth}});
        return call(kCopyImageToBuffer, m);
    }
    std::string submit(uint64_t cb, uint64_t fence, std::vector<uint64_t> waits = {}, std::vector<uint64_t> signals = {}) {
        return call(kSubmit, submission(cb, fence, waits, signals));
    }
    Wire submission(uint64_t cb, uint64_t fence, const std::vector<uint64_t>& waits = {},
                    const std::vector<uint64_t>& signals = {}) {
        Wire m(width());
        m.word(kQueue).u32(1).u64(kOut + 0x300).u64(fence);
        m.fixed("VkSubmitInfo", {{"sType", VK_STRUCTURE_TYPE_SUBMIT_INFO}, {"waitSemaphoreCount", waits.size()},
                                 {"pWaitSemaphores", waits.empty() ? 0 : kOut + 0x500},
                                 {"pWaitDstStageMask", waits.empty() ? 0 : kOut + 0x600}, {"commandBufferCount", 1},
                                 {"pCommandBuffers", kOut + 0x400}, {"signalSemaphoreCount", signals.size()},
                                 {"pSignalSemaphores", signals.empty() ? 0 : kOut + 0x700}});
        for (uint64_t s : waits)
            m.u64(s);
        for (size_t i = 0; i < waits.size(); ++i)
            m.u32(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
        m.word(cb);
        for (uint64_t s : signals)
            m.u64(s);
        return m;
    }
    std::string fence(uint64_t handle, bool signalled) {
        return create(kCreateFence, "VkFenceCreateInfo",
                      {{"sType", VK_STRUCTURE_TYPE_FENCE_CREATE_INFO},
                       {"flags", signalled ? VK_FENCE_CREATE_SIGNALED_BIT : 0}},
                      handle);
    }
    std::string waitFences(std::initializer_list<uint64_t> fences, bool all, uint64_t timeout) {
        return call(kWaitFences, fenceWait(fences, all, timeout));
    }
    Wire fenceWait(std::initializer_list<uint64_t> fences, bool all, uint64_t timeout) {
        Wire m(width());
        m.word(kDevice).u32(uint32_t(fences.size())).u64(kOut + 0x100).u32(all).u64(timeout);
        for (uint64_t f : fences)
            m.u64(f);
        return m;
    }
    std::string onDevice(uint32_t type, uint64_t handle) { return call(type, Wire(width()).word(kDevice).u64(handle)); }
    // The result the shim was sent, VK_SUCCESS when none.
    int32_t sent() { return returned_.empty() ? VK_SUCCESS : result(); }

    // The same clear and copy made directly on the host, its pixels read back.
    Bytes direct(VkFormat format, uint32_t w, uint32_t h, const float (&color)[4]) {
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
        VkDeviceCreateInfo dci{};
        dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &queue;
        VkDevice d = VK_NULL_HANDLE;
        EXPECT_EQ(vk_->vkCreateDevice(oraclePhysical_, &dci, nullptr, &d), VK_SUCCESS);
        VkQueue q = VK_NULL_HANDLE;
        vk_->vkGetDeviceQueue(d, 0, 0, &q);
        VkImageCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ici.imageType = VK_IMAGE_TYPE_2D;
        ici.format = format;
        ici.extent = {w, h, 1};
        ici.mipLevels = ici.arrayLayers = 1;
        ici.samples = VK_SAMPLE_COUNT_1_BIT;
        ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        VkImage image = VK_NULL_HANDLE;
        vk_->vkCreateImage(d, &ici, nullptr, &image);
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = uint64_t(w) * h * 4;
        bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        VkBuffer buffer = VK_NULL_HANDLE;
        vk_->vkCreateBuffer(d, &bci, nullptr, &buffer);
        VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 1 << 20, visible_};
        VkDeviceMemory imageMemory = VK_NULL_HANDLE, bufferMemory = VK_NULL_HANDLE;
        vk_->vkAllocateMemory(d, &mai, nullptr, &imageMemory);
        mai.allocationSize = bci.size;
        vk_->vkAllocateMemory(d, &mai, nullptr, &bufferMemory);
        vk_->vkBindImageMemory(d, image, imageMemory, 0);
        vk_->vkBindBufferMemory(d, buffer, bufferMemory, 0);
        VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
        VkCommandPool pool = VK_NULL_HANDLE;
        vk_->vkCreateCommandPool(d, &pci, nullptr, &pool);
        VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                        VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
        VkCommandBuffer cb = VK_NULL_HANDLE;
        vk_->vkAllocateCommandBuffers(d, &cai, &cb);
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                    VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
        vk_->vkBeginCommandBuffer(cb, &bi);
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        const VkPipelineStageFlags all = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        vk_->vkCmdPipelineBarrier(cb, all, all, 0, 0, nullptr, 0, nullptr, 1, &b);
        VkClearColorValue value{};
        memcpy(value.float32, color, sizeof value.float32);
        vk_->vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &b.subresourceRange);
        b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        vk_->vkCmdPipelineBarrier(cb, all, all, 0, 0, nullptr, 0, nullptr, 1, &b);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {w, h, 1};
        vk_->vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
        vk_->vkEndCommandBuffer(cb);
        VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
        VkFence fence = VK_NULL_HANDLE;
        vk_->vkCreateFence(d, &fci, nullptr, &fence);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        EXPECT_EQ(vk_->vkQueueSubmit(q, 1, &si, fence), VK_SUCCESS);
        EXPECT_EQ(vk_->vkWaitForFences(d, 1, &fence, VK_TRUE, ~0ull), VK_SUCCESS);
        void* p = nullptr;
        vk_->vkMapMemory(d, bufferMemory, 0, VK_WHOLE_SIZE, 0, &p);
        Bytes pixels(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + bci.size);
        vk_->vkUnmapMemory(d, bufferMemory);
        vk_->vkDestroyFence(d, fence, nullptr);
        vk_->vkDestroyCommandPool(d, pool, nullptr);
        vk_->vkDestroyBuffer(d, buffer, nullptr);
        vk_->vkDestroyImage(d, image, nullptr);
        vk_->vkFreeMemory(d, bufferMemory, nullptr);
        vk_->vkFreeMemory(d, imageMemory, nullptr);
        vk_->vkDestroyDevice(d, nullptr);
        return pixels;
    }
};

// A clear recorded, submitted with a fence and waited for reaches the target's mapping of the
// readback memory with the pixels of the same calls made directly; the queries recorded beside
// it answer.
TEST_P(VkCommands, AClearRecordedAndSubmittedReadsBackAsTheSameCallsMadeDirectly) {
    constexpr uint32_t kW = 20, kH = 6;
    const uint64_t img = 0x6001, readback = 0x5001, readbackMemory = 0x5101, occlusion = 0x7301, times = 0x7302;
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    image(img, VK_FORMAT_R8G8B8A8_UNORM, kW, kH);
    imageMemory(img, 0x5102);
    buffer(readback, readbackMemory, kW * kH * 4);
    // Mapped before the submission: the copy back after it is what brings the pixels.
    memory_->put(kMapping, Bytes(kW * kH * 4 + 16, 0xEE));
    const std::string mapped = map(readbackMemory, 0, VK_WHOLE_SIZE, kMapping);
    ASSERT_TRUE(returned_.empty()) << mapped;
    for (auto q : {std::make_pair(occlusion, VK_QUERY_TYPE_OCCLUSION), std::make_pair(times, VK_QUERY_TYPE_TIMESTAMP)}) {
        const std::string out = create(kCreateQueryPool, "VkQueryPoolCreateInfo",
                                       {{"sType", VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO}, {"queryType", q.second},
                                        {"queryCount", 2}},
                                       q.first);
        ASSERT_TRUE(returned_.empty()) << out;
    }

    std::string log = pool(kPool);
    log += allocateBuffers(kPool, {kCmd});
    ASSERT_TRUE(returned_.empty()) << log;
    log += begin(kCmd);
    log += call(kResetQueries, Wire(width()).word(kCmd).u64(occlusion).u32(0).u32(2));
    log += call(kResetQueries, Wire(width()).word(kCmd).u64(times).u32(0).u32(2));
    log += call(kTimestamp, Wire(width()).word(kCmd).u32(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT).u64(times).u32(0));
    log += call(kBeginQuery, Wire(width()).word(kCmd).u64(occlusion).u32(0).u32(0));
    log += barrier(kCmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    log += clear(kCmd, img, color);
    log += barrier(kCmd, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    log += imageToBuffer(kCmd, img, readback, kW, kH);
    log += call(kEndQuery, Wire(width()).word(kCmd).u64(occlusion).u32(0));
    log += call(kTimestamp, Wire(width()).word(kCmd).u32(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT).u64(times).u32(1));
    log += call(kEnd, Wire(width()).word(kCmd));
    EXPECT_TRUE(returned_.empty());
    log += fence(kFence, false);
    EXPECT_EQ(log.find("[RECONCILER]"), std::string::npos) << log;

    memory_->clearWriteLog();
    std::string out = submit(kCmd, kFence);
    EXPECT_TRUE(returned_.empty()) << out;
    writesWithin(kMapping, kW * kH * 4);
    out = waitFences({kFence}, true, ~0ull);
    EXPECT_EQ(sent(), VK_SUCCESS) << out;
    const Bytes want = direct(VK_FORMAT_R8G8B8A8_UNORM, kW, kH, color);
    ASSERT_EQ(want.size(), size_t(kW * kH * 4));
    EXPECT_EQ(want[0], 64u);
    EXPECT_EQ(memory_->get(kMapping, kW * kH * 4), want);
    EXPECT_EQ(memory_->get(kMapping + kW * kH * 4, 16), Bytes(16, 0xEE));
    EXPECT_EQ(onDevice(kFenceStatus, kFence).find("[RECONCILER]"), std::string::npos);
    EXPECT_EQ(sent(), VK_SUCCESS);

    // The queries: no samples passed, two ordered timestamps; an unused query is not ready and
    // its bytes still reach the target, zeroed.
    auto results = [&](uint64_t pool, uint32_t first, uint32_t count, uint64_t size, uint32_t flags) {
        memory_->put(kOut + 0x1000, Bytes(64, 0xEE));
        memory_->clearWriteLog();
        Wire m(width());
        m.word(kDevice).u64(pool).u32(first).u32(count).word(size).u64(kOut + 0x1000).u64(8).u32(flags);
        return call(kQueryResults, m);
    };
    out = results(occlusion, 0, 1, 8, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    EXPECT_EQ(sent(), VK_SUCCESS) << out;
    writesWithin(kOut + 0x1000, 8);
    EXPECT_EQ(read64(kOut + 0x1000), 0u);
    // No room: the empty data all the same.
    results(occlusion, 0, 1, 0, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    EXPECT_EQ(targetWrites(), (Writes{{kOut + 0x1000, 0}}));
    out = results(times, 0, 2, 16, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    EXPECT_EQ(sent(), VK_SUCCESS) << out;
    EXPECT_NE(read64(kOut + 0x1000), 0u);
    EXPECT_GE(read64(kOut + 0x1008), read64(kOut + 0x1000));
    out = results(occlusion, 1, 1, 4, 0);
    EXPECT_EQ(sent(), VK_NOT_READY) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    writesWithin(kOut + 0x1000, 4);
    EXPECT_EQ(memory_->get(kOut + 0x1000, 8), Bytes({0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    // Sizes past what one call may hand back, or a stride that reaches past them, write nothing.
    for (uint64_t size : {uint64_t(512) << 20, uint64_t(8)}) {
        Wire m(width());
        m.word(kDevice).u64(times).u32(0).u32(2).word(size).u64(kOut + 0x1000).u64(size == 8 ? 1ull << 30 : 8).u32(0);
        out = call(kQueryResults, m);
        EXPECT_EQ(sent(), VK_ERROR_OUT_OF_HOST_MEMORY) << out;
        EXPECT_NE(out.find("256 MiB"), std::string::npos) << out;
        writesWithin(0, 0);
    }
    // What the scene made goes before its device: the host driver keeps what a device left.
    out = destroy(kDestroyQueryPool, occlusion);
    out += destroy(kDestroyQueryPool, times);
    out += destroy(kDestroyFence, kFence);
    out += destroy(kDestroyPool, kPool);
    out += destroy(kDestroyBuffer, readback);
    out += destroy(kDestroyImage, img);
    out += freeMemory(readbackMemory);
    out += freeMemory(0x5102);
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
}

// Queries are named inside their pool, and a pool is named: the host's driver reads and writes
// beside its pool for any index past it, and through a null pool.
TEST_P(VkCommands, QueriesOutsideTheirPoolReachNoHost) {
    const int w = width();
    constexpr uint64_t kQueries = 0x7601, kAt = kOut + 0x1000;
    ASSERT_TRUE(create(kCreateQueryPool, "VkQueryPoolCreateInfo",
                       {{"sType", VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO}, {"queryType", VK_QUERY_TYPE_TIMESTAMP},
                        {"queryCount", 2}},
                       kQueries)
                    .find("[RECONCILER]") == std::string::npos);
    auto results = [&](uint32_t first, uint32_t count) {
        memory_->put(kAt, Bytes(16, 0xEE));
        memory_->clearWriteLog();
        Wire m(w);
        m.word(kDevice).u64(kQueries).u32(first).u32(count).word(16).u64(kAt).u64(8).u32(VK_QUERY_RESULT_64_BIT);
        return call(kQueryResults, m);
    };
    const struct {
        uint32_t first, count;
        const char* line;
    } reads[] = {
        {0, 3, "vk_vkGetQueryPoolResults: queries 0 to 2 pass the 2 of query pool [0x7601]"},
        {2, 1, "vk_vkGetQueryPoolResults: queries 2 to 2 pass the 2 of query pool [0x7601]"},
        {0xFFFFFFFFu, 2, "vk_vkGetQueryPoolResults: queries 4294967295 to 4294967296 pass the 2"},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.line);
        const std::string out = results(r.first, r.count);
        EXPECT_EQ(sent(), VK_ERROR_OUT_OF_HOST_MEMORY) << out;
        EXPECT_NE(out.find(r.line), std::string::npos) << out;
        writesWithin(0, 0);
    }
    // The last query of the pool is asked: never written, so not ready.
    std::string out = results(1, 1);
    EXPECT_EQ(sent(), VK_NOT_READY) << out;

    ASSERT_TRUE(pool(kPool).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(allocateBuffers(kPool, {kCmd}).find("[RECONCILER]") == std::string::npos);
    begin(kCmd, 0);
    const uint32_t bottom = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    const struct {
        const char* what;
        uint32_t type;
        Wire wire;
        const char* line;
    } records[] = {
        {"reset", kResetQueries, Wire(w).word(kCmd).u64(kQueries).u32(1).u32(2),
         "ERROR [RECONCILER] vk_vkCmdResetQueryPool: queries 1 to 2 pass the 2 of query pool [0x7601]"},
        {"timestamp", kTimestamp, Wire(w).word(kCmd).u32(bottom).u64(kQueries).u32(100000),
         "ERROR [RECONCILER] vk_vkCmdWriteTimestamp: queries 100000 to 100000 pass the 2"},
        {"begin", kBeginQuery, Wire(w).word(kCmd).u64(kQueries).u32(2).u32(0), "vk_vkCmdBeginQuery: queries 2 to 2"},
        {"end", kEndQuery, Wire(w).word(kCmd).u64(kQueries).u32(2), "vk_vkCmdEndQuery: queries 2 to 2"},
        {"copy", 574, Wire(w).word(kCmd).u64(kQueries).u32(0).u32(3).u64(0).u64(0).u64(8).u32(0),
         "vk_vkCmdCopyQueryPoolResults: queries 0 to 2"},
        {"null pool", kTimestamp, Wire(w).word(kCmd).u32(bottom).u64(0).u32(0),
         "FATAL [RECONCILER] Could not find a host<=>target vulkan query pool mapping for target [(nil)]"},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.what);
        out = call(r.type, r.wire);
        EXPECT_NE(out.find(r.line), std::string::npos) << out;
    }
    // What was left out leaves a command buffer the host runs.
    out = call(kResetQueries, Wire(w).word(kCmd).u64(kQueries).u32(0).u32(2));
    out += call(kTimestamp, Wire(w).word(kCmd).u32(bottom).u64(kQueries).u32(1));
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    call(kEnd, Wire(w).word(kCmd));
    out = submit(kCmd, 0);
    EXPECT_EQ(sent(), VK_SUCCESS) << out;
    call(kQueueWaitIdle, Wire(w).word(kQueue));
    memory_->put(kAt, Bytes(16, 0xEE));
    Wire m(w);
    m.word(kDevice).u64(kQueries).u32(1).u32(1).word(8).u64(kAt).u64(8).u32(VK_QUERY_RESULT_64_BIT);
    out = call(kQueryResults, m);
    EXPECT_EQ(sent(), VK_SUCCESS) << out;
    EXPECT_NE(read64(kAt), 0xEEEEEEEEEEEEEEEEull);
    destroy(kDestroyPool, kPool);
    destroy(kDestroyQueryPool, kQueries);
}

// Fences and events answer as the host's do: not ready, timeouts and event states reach the
// target, without a result-check line but for a fence's status not ready, which the target's
// success does not match; unknown ones make no host call. A fence or semaphore an
// acquisition handed over counts as signalled, also for a wait on any fence, until a reset or a
// wait takes it back.
TEST_P(VkCommands, FencesAndEventsAnswerAsTheHostDoes) {
    constexpr uint64_t kOtherDevice = 0x3001, kOtherCmd = 0x7301;
    ASSERT_TRUE(fence(0x7201, false).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(fence(0x7202, true).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(create(kCreateEvent, "VkEventCreateInfo", {{"sType", VK_STRUCTURE_TYPE_EVENT_CREATE_INFO}}, 0x7401)
                    .find("[RECONCILER]") == std::string::npos);
    for (uint64_t semaphore : {0x7501, 0x7502})
        ASSERT_TRUE(create(kCreateSemaphore, "VkSemaphoreCreateInfo",
                           {{"sType", VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO}}, semaphore)
                        .find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(fence(0x7205, false).find("[RECONCILER]") == std::string::npos);
    image(0x6009, VK_FORMAT_R8G8B8A8_UNORM, 4, 4);
    const struct {
        const char* what;
        std::function<std::string()> run;
        int32_t sent;
        const char* line; // printed, or null for none at all
    } cases[] = {
        {"unsignalled status", [&] { return onDevice(kFenceStatus, 0x7201); }, VK_NOT_READY,
         "ERROR [RECONCILER] vk_vkGetFenceStatus on host returns 1\n"},
        {"signalled status", [&] { return onDevice(kFenceStatus, 0x7202); }, VK_SUCCESS, nullptr},
        {"wait on the signalled", [&] { return waitFences({0x7202}, true, 0); }, VK_SUCCESS, nullptr},
        {"wait for both", [&] { return waitFences({0x7201, 0x7202}, true, 0); }, VK_TIMEOUT, nullptr},
        {"wait for either", [&] { return waitFences({0x7201, 0x7202}, false, 0); }, VK_SUCCESS, nullptr},
        {"reset with a null entry", [&] {
             return call(kResetFences, Wire(width()).word(kDevice).u32(2).u64(kOut).u64(0).u64(0x7202));
         }, VK_SUCCESS, nullptr},
        {"reset one is unsignalled", [&] { return onDevice(kFenceStatus, 0x7202); }, VK_NOT_READY,
         "ERROR [RECONCILER] vk_vkGetFenceStatus on host returns 1\n"},
        {"unknown in a reset", [&] {
             return call(kResetFences, Wire(width()).word(kDevice).u32(2).u64(kOut).u64(0x7201).u64(0x7299));
         }, VK_ERROR_OUT_OF_HOST_MEMORY, "Could not find a host<=>target vulkan fence mapping for target [0x7299]"},
        {"unknown in a wait", [&] { return waitFences({0x7201, 0x7299}, true, ~0ull); }, VK_ERROR_OUT_OF_HOST_MEMORY,
         "FATAL [RECONCILER] Could not find mapping for parameter pFences\n"},
        {"unknown in a wait, named", [&] { return waitFences({0x7201, 0x7299}, true, ~0ull); },
         VK_ERROR_OUT_OF_HOST_MEMORY, "ERROR [RECONCILER] Can't find mapping for target fence [0x7299], data desync ahead.\n"},
        {"unknown status", [&] { return onDevice(kFenceStatus, 0x7299); }, VK_ERROR_OUT_OF_HOST_MEMORY,
         "Could not get a host<=>target vulkan fence mapping for target fence [0x7299]"},
        {"event created reset", [&] { return onDevice(kEventStatus, 0x7401); }, VK_EVENT_RESET, nullptr},
        {"event set", [&] { return onDevice(kSetEvent, 0x7401); }, VK_SUCCESS, nullptr},
        {"event reads set", [&] { return onDevice(kEventStatus, 0x7401); }, VK_EVENT_SET, nullptr},
        {"event reset", [&] { return onDevice(kResetEvent, 0x7401); }, VK_SUCCESS, nullptr},
        {"event reads reset", [&] { return onDevice(kEventStatus, 0x7401); }, VK_EVENT_RESET, nullptr},
        {"unknown event", [&] { return onDevice(kSetEvent, 0x7499); }, VK_ERROR_OUT_OF_HOST_MEMORY,
         "Could not find a host<=>target vulkan event mapping for target [0x7499]"},
        {"submission with an unknown fence", [&] { return submit(kCmd, 0x7299); }, VK_ERROR_OUT_OF_HOST_MEMORY,
         "Could not get a host<=>target vulkan fence mapping for target fence [0x7299]"},
        {"submission of an unknown command buffer", [&] { return submit(0x7199, 0); }, VK_ERROR_OUT_OF_HOST_MEMORY,
         "Could not find a host<=>target vulkan command buffer mapping"},
        {"submission of another device's command buffer", [&] { return submit(kOtherCmd, 0); },
         VK_ERROR_OUT_OF_HOST_MEMORY, "FATAL [RECONCILER] Could not find a host<=>target vulkan command buffer mapping"},
        {"a submission signals a semaphore", [&] { return submit(kCmd, 0x7203, {}, {0x7501}); }, VK_SUCCESS, nullptr},
        {"and the next waits on it", [&] { return submit(kCmd, 0x7204, {0x7501}, {}); }, VK_SUCCESS, nullptr},
        {"both submissions done", [&] { return waitFences({0x7203, 0x7204}, true, ~0ull); }, VK_SUCCESS, nullptr},
        {"an unknown wait semaphore is left out", [&] { return submit(kCmd, 0, {0x7599}, {}); }, VK_SUCCESS,
         "vk_vkQueueSubmit: could not accomplish a host<=>target mapping for argument pCreateInfo"},
        // What an image acquisition hands over counts as signalled, until it is reset or waited on.
        {"an acquisition", [&] {
             return call(602, Wire(width()).word(kDevice).u64(0x6009).u32(0).u64(0x7502).u64(0x7205));
         }, VK_SUCCESS, nullptr},
        {"wait for either, one acquired", [&] { return waitFences({0x7201, 0x7205}, false, 0); }, VK_SUCCESS, nullptr},
        {"wait for both, one acquired", [&] { return waitFences({0x7201, 0x7205}, true, 0); }, VK_TIMEOUT, nullptr},
        {"a submission with both acquired", [&] { return submit(kCmd, 0x7205, {0x7502}, {}); }, VK_SUCCESS, nullptr},
        {"the acquired fence still reads signalled", [&] { return onDevice(kFenceStatus, 0x7205); }, VK_SUCCESS,
         nullptr},
        {"reset, it waits for the host", [&] {
             return call(kResetFences, Wire(width()).word(kDevice).u32(1).u64(kOut).u64(0x7205));
         }, VK_SUCCESS, nullptr},
        {"the reset fence reads unsignalled", [&] { return onDevice(kFenceStatus, 0x7205); }, VK_NOT_READY,
         "ERROR [RECONCILER] vk_vkGetFenceStatus on host returns 1\n"},
        {"a submission signals it", [&] { return submit(kCmd, 0x7205); }, VK_SUCCESS, nullptr},
        {"and the host's wait returns", [&] { return waitFences({0x7205}, true, ~0ull); }, VK_SUCCESS, nullptr},
    };
    ASSERT_TRUE(pool(kPool).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(allocateBuffers(kPool, {kCmd}).find("[RECONCILER]") == std::string::npos);
    // A second device, with a command buffer of its own recorded.
    ASSERT_TRUE(createDevice(kPhysical, {}, false, 0, kOtherDevice).find("FATAL") == std::string::npos);
    ASSERT_TRUE(pool(0x7002, kOtherDevice).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(allocateBuffers(0x7002, {kOtherCmd}, kOtherDevice).find("[RECONCILER]") == std::string::npos);
    begin(kOtherCmd, 0);
    call(kEnd, Wire(width()).word(kOtherCmd));
    // An empty command buffer, submitted as often as the cases need.
    ASSERT_TRUE(fence(0x7203, false).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(fence(0x7204, false).find("[RECONCILER]") == std::string::npos);
    begin(kCmd, 0);
    call(kEnd, Wire(width()).word(kCmd));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = c.run();
        EXPECT_EQ(sent(), c.sent) << out;
        if (c.line)
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    }
    destroy(kDestroyFence, 0x7201);
    destroy(kDestroyFence, 0x7202);
    for (uint64_t f : {0x7203, 0x7204, 0x7205})
        destroy(kDestroyFence, f);
    destroy(kDestroyEvent, 0x7401);
    destroy(kDestroySemaphore, 0x7501);
    destroy(kDestroySemaphore, 0x7502);
    destroy(kDestroyImage, 0x6009);
    destroy(kDestroyPool, kPool);
    call(kDestroyPool, Wire(width()).word(kOtherDevice).u64(0x7002).u64(0));
    call(kDestroyDevice, Wire(width()).word(kOtherDevice).u64(0));
}

// The host's fence waits, told to the test as they begin; the table is the library's own, put
// back as it was at the end.
struct WaitSpy {
    static WaitSpy* now;
    hostwire_vk_imports* table;
    hostwire_vk_imports saved;
    std::mutex m;
    std::condition_variable changed;
    bool inside = false;

    explicit WaitSpy(hostwire_vk_imports* t) : table(t), saved(*t) {
        now = this;
        t->vkWaitForFences = [](VkDevice d, uint32_t n, const VkFence* fences, VkBool32 all, uint64_t timeout) {
            {
                std::lock_guard<std::mutex> hold(now->m);
                now->inside = true;
            }
            now->changed.notify_all();
            return now->saved.vkWaitForFences(d, n, fences, all, timeout);
        };
    }
    ~WaitSpy() {
        *table = saved;
        now = nullptr;
    }
    WaitSpy(const WaitSpy&) = delete;
    WaitSpy& operator=(const WaitSpy&) = delete;
    // The guard only catches a wait that never begins.
    bool entered() {
        std::unique_lock<std::mutex> hold(m);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return inside; });
    }
};
WaitSpy* WaitSpy::now = nullptr;

// Plays the shim for target threads at once until each of them has left its loop; the result
// each was sent, VK_SUCCESS when none.
std::map<uint64_t, int32_t> untilLeft(Channel& channel, int pid, const std::set<uint64_t>& threads) {
    std::map<uint64_t, int32_t> sent;
    for (uint64_t t : threads)
        sent[t] = VK_SUCCESS;
    std::set<uint64_t> left;
    for (int i = 0; i < 256 && left.size() < threads.size(); ++i) {
        int rc = 0;
        Bytes head = channel.receive(20, &rc);
        if (rc != 20) {
            ADD_FAILURE() << "the reconciler stopped talking";
            break;
        }
        const Header h = parse(head);
        Bytes body = h.bytes > 20 ? channel.receive(h.bytes - 20) : Bytes();
        if (h.type == 439)
            left.insert(h.tid);
        else if (h.type == 438 && body.size() == 5)
            memcpy(&sent[h.tid], body.data() + 1, 4);
        else if (h.type == 440 || h.type == 441)
            channel.send(confirmation(pid, h.tid, 0, {}));
        else if (h.type == 443)
            continue; // a free waits for no answer
        else
            ADD_FAILURE() << "unexpected request " << h.type;
    }
    EXPECT_EQ(left, threads);
    return sent;
}
std::map<uint64_t, int32_t> untilBothLeave(Channel& channel, int pid, uint64_t a, uint64_t b) {
    return untilLeft(channel, pid, {a, b});
}

// Host calls held until the test lets them go, and the host objects their destroy calls took
// while one was held (inside) or after.
struct HostGate {
    std::mutex m;
    std::condition_variable changed;
    bool armed = true, inside = false, released = false;
    std::vector<uint64_t> destroyedInside, destroyedAfter;

    // Once armed, the first call is held until the test lets it go; later ones pass. The guard
    // only catches a test that never lets go.
    void pass() {
        std::unique_lock<std::mutex> g(m);
        if (!armed || released)
            return;
        inside = true;
        changed.notify_all();
        changed.wait_for(g, std::chrono::seconds(60), [&] { return released; });
        inside = false;
    }
    // Whether `h` was destroyed under a held call, which the driver's own call would not survive.
    bool wentInside(uint64_t h) {
        std::lock_guard<std::mutex> g(m);
        return std::find(destroyedInside.begin(), destroyedInside.end(), h) != destroyedInside.end();
    }
    void destroyed(uint64_t h) {
        std::lock_guard<std::mutex> g(m);
        (inside ? destroyedInside : destroyedAfter).push_back(h);
        changed.notify_all();
    }
    void arm() {
        std::lock_guard<std::mutex> g(m);
        armed = true;
    }
    bool entered() {
        std::unique_lock<std::mutex> g(m);
        return changed.wait_for(g, std::chrono::seconds(60), [&] { return inside; });
    }
    void release() {
        std::lock_guard<std::mutex> g(m);
        released = true;
        changed.notify_all();
    }
    // What was destroyed after the held call, once there are `n` of them.
    std::vector<uint64_t> after(size_t n) {
        std::unique_lock<std::mutex> g(m);
        changed.wait_for(g, std::chrono::seconds(60), [&] { return destroyedAfter.size() >= n; });
        return destroyedAfter;
    }
};

// Host waits held until the test lets them go, and the host devices destroyed while one was
// held; the table is the library's own, put back as it was at the end. A device the target
// destroys with its waited fence still on it leaves that fence to the host, as the reconciler
// drops the target's objects with the device: the spy destroys it before its device, so that the
// driver does not keep it.
struct HeldWaits : HostGate {
    static HeldWaits* now;
    hostwire_vk_imports* table;
    hostwire_vk_imports saved;
    std::multimap<VkDevice, VkFence> fences; // made and not destroyed

    explicit HeldWaits(hostwire_vk_imports* t) : table(t), saved(*t) {
        now = this;
        t->vkWaitForFences = [](VkDevice d, uint32_t n, const VkFence* fences, VkBool32 all, uint64_t) {
            now->pass();
            return now->wentInside(handleWord(d)) ? VK_ERROR_DEVICE_LOST : now->saved.vkWaitForFences(d, n, fences, all, 0);
        };
        t->vkDeviceWaitIdle = [](VkDevice d) {
            now->pass();
            return now->wentInside(handleWord(d)) ? VK_ERROR_DEVICE_LOST : now->saved.vkDeviceWaitIdle(d);
        };
        t->vkCreateFence = [](VkDevice d, const VkFenceCreateInfo* i, const VkAllocationCallbacks* a, VkFence* out) {
            const VkResult r = now->saved.vkCreateFence(d, i, a, out);
            std::lock_guard<std::mutex> g(now->m);
            if (r == VK_SUCCESS)
                now->fences.emplace(d, *out);
            return r;
        };
        t->vkDestroyFence = [](VkDevice d, VkFence f, const VkAllocationCallbacks* a) {
            {
                std::lock_guard<std::mutex> g(now->m);
                for (auto it = now->fences.lower_bound(d); it != now->fences.upper_bound(d); ++it)
                    if (it->second == f) {
                        now->fences.erase(it);
                        break;
                    }
            }
            now->saved.vkDestroyFence(d, f, a);
        };
        // Told last: once told, the test may end the spy.
        t->vkDestroyDevice = [](VkDevice d, const VkAllocationCallbacks* a) {
            std::vector<VkFence> left;
            {
                std::lock_guard<std::mutex> g(now->m);
                for (auto it = now->fences.lower_bound(d); it != now->fences.upper_bound(d); ++it)
                    left.push_back(it->second);
                now->fences.erase(d);
            }
            for (VkFence f : left)
                now->saved.vkDestroyFence(d, f, nullptr);
            now->saved.vkDestroyDevice(d, a);
            now->destroyed(handleWord(d));
        };
    }
    ~HeldWaits() {
        *table = saved;
        now = nullptr;
    }
    HeldWaits(const HeldWaits&) = delete;
    HeldWaits& operator=(const HeldWaits&) = delete;
};
HeldWaits* HeldWaits::now = nullptr;

// The host's queue calls as the submission handlers make them: what the host memory of a mapped
// coherent memory holds when a submission reaches the host, idle waits, and the fences given;
// the host's answers can be made to fail, and the host's GPU to write the memory.
struct QueueCalls {
    static QueueCalls* now;
    hostwire_vk_imports* table;
    hostwire_vk_imports saved;
    uint8_t* mapped = nullptr; // the host's mapping of the last memory mapped
    size_t seenBytes = 0;      // how much of it each submission looks at
    std::vector<Bytes> seen;   // what it held as each submission reached the host
    std::vector<VkFence> submitFences, bindFences;
    std::vector<const void*> submitArrays, bindArrays; // the arrays the host was handed
    std::vector<VkBindSparseInfo> binds;
    std::vector<VkSparseBufferMemoryBindInfo> bufferBinds;
    std::vector<VkSparseMemoryBind> memoryBinds;
    int idleWaits = 0;
    VkResult submitAnswer = VK_SUCCESS, idleAnswer = VK_SUCCESS;
    uint8_t written = 0; // what the host's GPU writes into the mapping, when not 0

    explicit QueueCalls(hostwire_vk_imports* t) : table(t), saved(*t) {
        now = this;
        t->vkMapMemory = [](VkDevice d, VkDeviceMemory m, VkDeviceSize o, VkDeviceSize s, VkMemoryMapFlags f, void** p) {
            const VkResult r = now->saved.vkMapMemory(d, m, o, s, f, p);
            now->mapped = r == VK_SUCCESS ? static_cast<uint8_t*>(*p) : nullptr;
            return r;
        };
        t->vkQueueSubmit = [](VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f) {
            now->submitFences.push_back(f);
            now->submitArrays.push_back(s);
            if (now->mapped)
                now->seen.emplace_back(now->mapped, now->mapped + now->seenBytes);
            if (now->written && now->mapped)
                memset(now->mapped, now->written, now->seenBytes);
            return now->submitAnswer != VK_SUCCESS ? now->submitAnswer : now->saved.vkQueueSubmit(q, n, s, f);
        };
        t->vkQueueWaitIdle = [](VkQueue q) {
            ++now->idleWaits;
            const VkResult r = now->saved.vkQueueWaitIdle(q);
            return now->idleAnswer != VK_SUCCESS ? now->idleAnswer : r;
        };
        // This host's queues have no sparse binding: the call is answered here, as one that has.
        t->vkQueueBindSparse = [](VkQueue, uint32_t n, const VkBindSparseInfo* infos, VkFence f) {
            now->bindFences.push_back(f);
            now->bindArrays.push_back(infos);
            for (uint32_t i = 0; i < n; ++i) {
                now->binds.push_back(infos[i]);
                for (uint32_t b = 0; b < infos[i].bufferBindCount; ++b) {
                    now->bufferBinds.push_back(infos[i].pBufferBinds[b]);
                    for (uint32_t k = 0; k < infos[i].pBufferBinds[b].bindCount; ++k)
                        now->memoryBinds.push_back(infos[i].pBufferBinds[b].pBinds[k]);
                }
            }
            return VK_SUCCESS;
        };
    }
    ~QueueCalls() {
        *table = saved;
        now = nullptr;
    }
    QueueCalls(const QueueCalls&) = delete;
    QueueCalls& operator=(const QueueCalls&) = delete;
};
QueueCalls* QueueCalls::now = nullptr;

// Coherent memory is made coherent around every submission: none on the device, no idle wait;
// allocated but not mapped, an idle wait and no copy; mapped, the target's bytes reach the host
// before the submission and the host's come back after the idle wait. A submission the host fails
// waits for nothing and copies nothing back (its ERROR line and result); an idle wait that fails
// copies nothing back (its ERROR line) and the submission still succeeds.
// A target that submits or binds nothing beside a non-null array gets its call done, and the
// host's driver is never handed the target's address for the array.
TEST_P(VkCommands, AnEmptySubmissionHandsTheHostNoTargetAddress) {
    QueueCalls host(vk_);
    std::string out = call(kSubmit, Wire(width()).word(kQueue).u32(0).u64(kOut + 0x300).u64(0));
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_EQ(sent(), VK_SUCCESS);
    ASSERT_EQ(host.submitArrays.size(), 1u);
    EXPECT_EQ(host.submitArrays[0], nullptr);
    out = call(477, Wire(width()).word(kQueue).u32(0).u64(kOut + 0x300).u64(0)); // vkQueueBindSparse
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    ASSERT_EQ(host.bindArrays.size(), 1u);
    EXPECT_EQ(host.bindArrays[0], nullptr);
}

TEST_P(VkCommands, ASubmissionMakesCoherentMemoryCoherentAroundIt) {
    ASSERT_TRUE(pool(kPool).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(allocateBuffers(kPool, {kCmd}).find("[RECONCILER]") == std::string::npos);
    begin(kCmd, 0);
    call(kEnd, Wire(width()).word(kCmd));
    QueueCalls host(vk_);
    constexpr uint32_t kBytes = 2048;
    host.seenBytes = kBytes;

    std::string out = submit(kCmd, 0);
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_EQ(sent(), VK_SUCCESS);
    EXPECT_EQ(host.idleWaits, 0);

    constexpr uint64_t kCoherent = 0x5301;
    ASSERT_EQ(allocate(kCoherent, kBytes, visible_).find("[RECONCILER]"), std::string::npos);
    memory_->clearWriteLog();
    out = submit(kCmd, 0);
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_EQ(host.idleWaits, 1);
    writesWithin(0, 0);

    ASSERT_EQ(map(kCoherent, 0, VK_WHOLE_SIZE, kMapping).find("[RECONCILER]"), std::string::npos);
    ASSERT_NE(host.mapped, nullptr);
    const Bytes target = pattern(kBytes, 17);
    memory_->put(kMapping, target);
    host.written = 0x3C;
    memory_->clearWriteLog();
    out = submit(kCmd, 0);
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_EQ(sent(), VK_SUCCESS);
    EXPECT_EQ(host.idleWaits, 2);
    ASSERT_EQ(host.seen.size(), 1u);
    EXPECT_EQ(host.seen[0], target) << "the host did not hold the target's bytes as the submission reached it";
    EXPECT_EQ(memory_->get(kMapping, kBytes), Bytes(kBytes, 0x3C)) << "the host's bytes did not come back";
    writesWithin(kMapping, kBytes);

    // The host fails the submission: its result, no idle wait, the target's mapping as it was.
    memory_->put(kMapping, target);
    host.written = 0x4D;
    host.submitAnswer = VK_ERROR_DEVICE_LOST;
    memory_->clearWriteLog();
    out = submit(kCmd, 0);
    EXPECT_EQ(sent(), VK_ERROR_DEVICE_LOST) << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] vkQueueSubmit on host returns -4\n"), std::string::npos) << out;
    EXPECT_EQ(host.idleWaits, 2);
    ASSERT_EQ(host.seen.size(), 2u);
    EXPECT_EQ(host.seen[1], target);
    writesWithin(0, 0);
    EXPECT_EQ(memory_->get(kMapping, kBytes), target);

    // The idle wait fails: the submission succeeded, nothing comes back.
    host.submitAnswer = VK_SUCCESS;
    host.idleAnswer = VK_ERROR_DEVICE_LOST;
    host.written = 0x5E;
    memory_->clearWriteLog();
    out = submit(kCmd, 0);
    EXPECT_EQ(sent(), VK_SUCCESS) << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] vkQueueWaitIdle on host returns -4\n"), std::string::npos) << out;
    EXPECT_EQ(host.idleWaits, 3);
    writesWithin(0, 0);
    EXPECT_EQ(memory_->get(kMapping, kBytes), target);

    host.idleAnswer = VK_SUCCESS;
    host.written = 0;
    call(kQueueWaitIdle, Wire(width()).word(kQueue));
    call(kUnmap, Wire(width()).word(kDevice).u64(kCoherent));
    freeMemory(kCoherent);
    destroy(kDestroyPool, kPool);
}

// The host fence of a submission and of a sparse binding is the fence's own, null for none and
// for one an acquisition signalled (the host never will); an unknown fence or queue reaches no
// host call (its FATAL line, -1). A sparse binding reaches the host with the host's buffer and
// memory, and one that names a buffer or memory without a pair is refused whole (WARN, -1).
TEST_P(VkCommands, SubmissionsAndSparseBindingsGetTheirHostFences) {
    ASSERT_TRUE(pool(kPool).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(allocateBuffers(kPool, {kCmd}).find("[RECONCILER]") == std::string::npos);
    begin(kCmd, 0);
    call(kEnd, Wire(width()).word(kCmd));
    constexpr uint64_t kPlain = 0x7211, kAcquired = 0x7212, kSemaphore = 0x7511, kImage = 0x6011;
    constexpr uint64_t kBuffer = 0x5311, kMemory = 0x5312;
    HostSpy made(vk_);
    ASSERT_EQ(fence(kPlain, false).find("[RECONCILER]"), std::string::npos);
    ASSERT_EQ(fence(kAcquired, false).find("[RECONCILER]"), std::string::npos);
    ASSERT_EQ(create(kCreateSemaphore, "VkSemaphoreCreateInfo", {{"sType", VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO}},
                     kSemaphore)
                  .find("[RECONCILER]"),
              std::string::npos);
    image(kImage, VK_FORMAT_R8G8B8A8_UNORM, 4, 4);
    call(602, Wire(width()).word(kDevice).u64(kImage).u32(0).u64(kSemaphore).u64(kAcquired)); // vkAcquireImageANDROID
    ASSERT_EQ(sent(), VK_SUCCESS);
    buffer(kBuffer, kMemory, 4096);
    const uint64_t hostBuffer = made.last("vkCreateBuffer"), hostMemory = made.last("vkAllocateMemory");
    ASSERT_NE(hostBuffer, 0u);
    ASSERT_NE(hostMemory, 0u);
    QueueCalls host(vk_);

    auto bindSparse = [&](uint64_t queue, uint64_t fence, uint64_t buffer, uint64_t memory) {
        Wire m(width());
        m.word(queue).u32(1).u64(kOut + 0x300).u64(fence);
        m.fixed("VkBindSparseInfo", {{"sType", VK_STRUCTURE_TYPE_BIND_SPARSE_INFO}, {"bufferBindCount", 1},
                                     {"pBufferBinds", kOut + 0x400}});
        m.fixed("VkSparseBufferMemoryBindInfo", {{"buffer", buffer}, {"bindCount", 1}, {"pBinds", kOut + 0x500}});
        m.fixed("VkSparseMemoryBind", {{"resourceOffset", 0}, {"size", 4096}, {"memory", memory}, {"memoryOffset", 0}});
        return call(477, m);
    };
    const struct {
        const char* what;
        uint64_t queue, fence, buffer, memory;
        bool reaches;
        VkFence hostFence; // null, or not null (any host fence)
        const char* line;
    } cases[] = {
        {"no fence", kQueue, 0, kBuffer, kMemory, true, VK_NULL_HANDLE, nullptr},
        {"a fence", kQueue, kPlain, kBuffer, kMemory, true, VkFence(1), nullptr},
        {"an acquired fence", kQueue, kAcquired, kBuffer, kMemory, true, VK_NULL_HANDLE, nullptr},
        {"an unknown fence", kQueue, 0x7299, kBuffer, kMemory, false, VK_NULL_HANDLE,
         "FATAL [RECONCILER] Could not get a host<=>target vulkan fence mapping for target fence [0x7299] \n"},
        {"an unknown queue", 0x4999, kPlain, kBuffer, kMemory, false, VK_NULL_HANDLE,
         "FATAL [RECONCILER] Could not retrieve device data for target queue [0x4999]\n"},
        {"a buffer without a pair", kQueue, 0, 0x5399, kMemory, false, VK_NULL_HANDLE,
         "WARN [RECONCILER] vk_vkQueueBindSparse: could not accomplish a host<=>target mapping for argument "
         "pBindInfo[0]\n"},
        {"memory without a pair", kQueue, 0, kBuffer, 0x5399, false, VK_NULL_HANDLE,
         "WARN [RECONCILER] vk_vkQueueBindSparse: could not accomplish a host<=>target mapping for argument "
         "pBindInfo[0]\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        host.bindFences.clear();
        host.memoryBinds.clear();
        host.bufferBinds.clear();
        std::string out = bindSparse(k.queue, k.fence, k.buffer, k.memory);
        if (k.line) {
            EXPECT_NE(out.find(k.line), std::string::npos) << out;
        }
        if (!k.reaches) {
            EXPECT_EQ(sent(), VK_ERROR_OUT_OF_HOST_MEMORY) << out;
            EXPECT_TRUE(host.bindFences.empty());
            continue;
        }
        EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
        EXPECT_EQ(sent(), VK_SUCCESS);
        ASSERT_EQ(host.bindFences.size(), 1u);
        EXPECT_EQ(host.bindFences[0] != VK_NULL_HANDLE, k.hostFence != VK_NULL_HANDLE);
        ASSERT_EQ(host.bufferBinds.size(), 1u);
        EXPECT_EQ(handleWord(host.bufferBinds[0].buffer), hostBuffer);
        ASSERT_EQ(host.memoryBinds.size(), 1u);
        EXPECT_EQ(handleWord(host.memoryBinds[0].memory), hostMemory);
        EXPECT_EQ(host.memoryBinds[0].size, 4096u);
        // A submission takes the same host fence.
        if (k.queue != kQueue)
            continue;
        host.submitFences.clear();
        out = submit(kCmd, k.fence);
        EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
        EXPECT_EQ(sent(), VK_SUCCESS);
        ASSERT_EQ(host.submitFences.size(), 1u);
        EXPECT_EQ(host.submitFences[0] != VK_NULL_HANDLE, k.hostFence != VK_NULL_HANDLE);
        if (host.submitFences[0] != VK_NULL_HANDLE) {
            EXPECT_EQ(host.submitFences[0], host.bindFences[0]);
            EXPECT_EQ(waitFences({k.fence}, true, ~0ull).find("[RECONCILER]"), std::string::npos);
            call(kResetFences, Wire(width()).word(kDevice).u32(1).u64(kOut + 0x100).u64(k.fence));
        }
        call(kQueueWaitIdle, Wire(width()).word(kQueue));
    }
    // A submission with an unknown fence reaches no host call either.
    host.submitFences.clear();
    std::string out = submit(kCmd, 0x7299);
    EXPECT_EQ(sent(), VK_ERROR_OUT_OF_HOST_MEMORY) << out;
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not get a host<=>target vulkan fence mapping for target fence "
                       "[0x7299] \n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(host.submitFences.empty());
    destroy(kDestroyFence, kPlain);
    destroy(kDestroyFence, kAcquired);
    destroy(kDestroySemaphore, kSemaphore);
    destroy(kDestroyImage, kImage);
    destroy(kDestroyBuffer, kBuffer);
    freeMemory(kMemory);
    destroy(kDestroyPool, kPool);
}

// A device that a second thread destroys while a first waits on the host with the device's lock
// let go keeps its host device until that wait has ended; the wait then answers that the device
// is lost.
// A submission refused before it reached the host consumed nothing: the semaphore an acquisition
// handed over still counts as signalled for the next one, which the host does not make wait.
TEST_P(VkCommands, ARefusedSubmissionLeavesAnAcquiredSemaphoreSignalled) {
    static std::vector<uint32_t> waits;
    static PFN_vkQueueSubmit real = nullptr;
    waits.clear();
    real = vk_->vkQueueSubmit;
    const PFN_vkQueueSubmit saved = vk_->vkQueueSubmit;
    vk_->vkQueueSubmit = [](VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f) {
        waits.push_back(n ? s[0].waitSemaphoreCount : 0);
        // A wait on a semaphore nothing signals would never end.
        return n && s[0].waitSemaphoreCount ? VK_ERROR_DEVICE_LOST : real(q, n, s, f);
    };
    ASSERT_TRUE(pool(kPool).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(allocateBuffers(kPool, {kCmd}).find("[RECONCILER]") == std::string::npos);
    begin(kCmd, 0);
    call(kEnd, Wire(width()).word(kCmd));
    ASSERT_TRUE(create(kCreateSemaphore, "VkSemaphoreCreateInfo", {{"sType", VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO}},
                       0x7502)
                    .find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(fence(0x7205, false).find("[RECONCILER]") == std::string::npos);
    image(0x6009, VK_FORMAT_R8G8B8A8_UNORM, 4, 4);
    call(602, Wire(width()).word(kDevice).u64(0x6009).u32(0).u64(0x7502).u64(0));
    EXPECT_EQ(sent(), VK_SUCCESS);
    std::string out = submit(kCmd, 0x7299, {0x7502}, {});
    EXPECT_EQ(sent(), VK_ERROR_OUT_OF_HOST_MEMORY) << out;
    out = submit(0x7199, 0, {0x7502}, {});
    EXPECT_EQ(sent(), VK_ERROR_OUT_OF_HOST_MEMORY) << out;
    EXPECT_TRUE(waits.empty());
    out = submit(kCmd, 0x7205, {0x7502}, {});
    EXPECT_EQ(sent(), VK_SUCCESS) << out;
    EXPECT_EQ(waits, std::vector<uint32_t>{0});
    EXPECT_EQ(waitFences({0x7205}, true, ~0ull).find("[RECONCILER]"), std::string::npos);
    EXPECT_EQ(sent(), VK_SUCCESS);
    vk_->vkQueueSubmit = saved;
    destroy(kDestroyFence, 0x7205);
    destroy(kDestroySemaphore, 0x7502);
    destroy(kDestroyImage, 0x6009);
    destroy(kDestroyPool, kPool);
}

TEST_P(VkCommands, ADeviceDestroyedDuringAHostWaitOutlivesTheWait) {
    constexpr uint64_t kSecond = kTid + 1, kWaited = 0x7281;
    const struct {
        const char* what;
        uint32_t type;
    } waits[] = {{"a fence wait", kWaitFences}, {"an idle wait", kDeviceWaitIdle}};
    uint64_t device = 0x3100;
    for (const auto& k : waits) {
        SCOPED_TRACE(k.what);
        ++device;
        HeldWaits spy(vk_);
        ASSERT_EQ(createDevice(kPhysical, {}, false, 0, device).find("FATAL"), std::string::npos);
        ASSERT_EQ(create(kCreateFence, "VkFenceCreateInfo", {{"sType", VK_STRUCTURE_TYPE_FENCE_CREATE_INFO}}, kWaited,
                         device)
                      .find("[RECONCILER]"),
                  std::string::npos);
        Wire wait(width());
        wait.word(device);
        if (k.type == kWaitFences)
            wait.u32(1).u64(kOut + 0x100).u32(1).u64(10'000'000'000ull).u64(kWaited);
        std::map<uint64_t, int32_t> destroyed, waited;
        std::vector<uint64_t> inside, after;
        bool entered = false;
        {
            testing::internal::CaptureStdout();
            channel_->send(message(k.type, pid(), kTid, wait.b));
            entered = spy.entered();
            channel_->send(message(kDestroyDevice, pid(), kSecond, Wire(width()).word(device).u64(0).b));
            destroyed = untilLeft(*channel_, pid(), {kSecond});
            {
                std::lock_guard<std::mutex> g(spy.m);
                inside = spy.destroyedInside;
            }
            spy.release();
            waited = untilLeft(*channel_, pid(), {kTid});
            after = spy.destroyedAfter;
            testing::internal::GetCapturedStdout();
            inFlight_ = k.type;
            settle();
        }
        ASSERT_TRUE(entered);
        EXPECT_TRUE(inside.empty()) << "the host device was destroyed under the wait";
        EXPECT_EQ(after.size(), 1u) << "the host device did not go once the wait had ended";
        EXPECT_EQ(waited[kTid], VK_ERROR_DEVICE_LOST);
        // Gone for every later call.
        const std::string out = call(kDestroyDevice, Wire(width()).word(device).u64(0));
        EXPECT_NE(out.find("Could not retrieve device data for target device"), std::string::npos) << out;
    }
}

// A thread waiting on a fence lets its device go: only once its host wait has begun does a
// second thread submit the work that signals the fence, and the wait then answers success
// instead of running out its (long) timeout with the second thread held out.
TEST_P(VkCommands, AFenceWaitLetsASecondThreadSubmitTheWorkItWaitsFor) {
    ASSERT_TRUE(pool(kPool).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(allocateBuffers(kPool, {kCmd}).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(fence(kFence, false).find("[RECONCILER]") == std::string::npos);
    begin(kCmd, 0);
    call(kEnd, Wire(width()).word(kCmd));
    constexpr uint64_t kSecond = kTid + 1;
    std::map<uint64_t, int32_t> sent;
    {
        WaitSpy spy(vk_);
        testing::internal::CaptureStdout();
        channel_->send(message(kWaitFences, pid(), kTid, fenceWait({kFence}, true, 10'000'000'000ull).b));
        const bool entered = spy.entered();
        channel_->send(message(kSubmit, pid(), kSecond, submission(kCmd, kFence).b));
        sent = untilBothLeave(*channel_, pid(), kTid, kSecond);
        const std::string out = testing::internal::GetCapturedStdout();
        inFlight_ = kSubmit;
        settle();
        ASSERT_TRUE(entered) << out;
        EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    }
    EXPECT_EQ(sent[kTid], VK_SUCCESS) << "the wait held the second thread out until its timeout";
    EXPECT_EQ(sent[kSecond], VK_SUCCESS);
    destroy(kDestroyFence, kFence);
    destroy(kDestroyPool, kPool);
}

// Command-buffer pairs live as long as their host command buffers: freed ones, null entries and
// the buffers of a destroyed pool; recording names only paired handles.
TEST_P(VkCommands, CommandBufferPairsFollowTheirHostCommandBuffers) {
    std::string out = pool(kPool);
    out += allocateBuffers(kPool, {0x7101, 0x7102, 0x7103});
    ASSERT_TRUE(returned_.empty()) << out;
    // A null entry has no pair: it is named and nothing of the list is freed.
    out = freeBuffers(kPool, {0x7102, 0});
    char null[64];
    snprintf(null, sizeof null, "ERROR [RECONCILER] Could not find target command buffer [%p].\n", nullptr);
    const size_t named = out.find(null);
    EXPECT_NE(named, std::string::npos) << out;
    const size_t fatal = out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan command buffer mapping\n");
    EXPECT_NE(fatal, std::string::npos) << out;
    EXPECT_GT(fatal, named) << out;
    out = begin(0x7102);
    EXPECT_TRUE(returned_.empty()) << out;
    // Named alone, it is gone.
    out = freeBuffers(kPool, {0x7102});
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    out = begin(0x7102);
    EXPECT_EQ(sent(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_NE(out.find("Could not retrieve device data for target command buffer [0x7102]"), std::string::npos) << out;
    // An unknown entry frees none of the list.
    out = freeBuffers(kPool, {0x7101, 0x7199});
    EXPECT_NE(out.find("Could not find target command buffer [0x7199]"), std::string::npos) << out;
    EXPECT_NE(out.find("Could not find a host<=>target vulkan command buffer mapping"), std::string::npos) << out;
    out = begin(0x7101);
    EXPECT_TRUE(returned_.empty()) << out;
    // Recording: a second handle without a pair drops the command, naming it; an unknown
    // command buffer names itself.
    buffer(0x5001, 0x5101, 256);
    Wire copy(width());
    copy.word(0x7101).u64(0x5001).u64(0x5099).u32(1).u64(kOut).fixed("VkBufferCopy", {{"size", 16}});
    out = call(kCopyBuffer, copy);
    EXPECT_NE(out.find("Could not find a host<=>target vulkan buffer mapping for target [0x5099]"), std::string::npos)
        << out;
    EXPECT_NE(out.find("WARN [RECONCILER] Can't find mapping for target buffer[0x5099], data desync ahead.\n"),
              std::string::npos)
        << out;
    Wire draw(width());
    draw.word(0x7199).u32(3).u32(1).u32(0).u32(0);
    out = call(549, draw);
    EXPECT_NE(out.find("Could not retrieve device data for target command buffer [0x7199]"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] Can't find mapping for target command buffer [0x7199], data desync ahead.\n"),
              std::string::npos)
        << out;
    out = call(kEnd, Wire(width()).word(0x7101));
    EXPECT_TRUE(returned_.empty()) << out;
    // An unknown pool resets nothing.
    out = call(kResetPool, Wire(width()).word(kDevice).u64(0x7099).u32(0));
    EXPECT_EQ(sent(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_NE(out.find("Could not find a host<=>target vulkan command pool mapping for target [0x7099]"),
              std::string::npos) << out;
    out = call(kResetPool, Wire(width()).word(kDevice).u64(kPool).u32(0));
    EXPECT_TRUE(returned_.empty()) << out;
    // Nor does an unknown pool allocate: the allocate info cannot be had for the host.
    out = allocateBuffers(0x7099, {0x7105});
    EXPECT_EQ(sent(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_NE(out.find("WARN [RECONCILER] vk_vkAllocateCommandBuffers: could not accomplish a host<=>target mapping "
                       "for argument pAllocateInfo\n"),
              std::string::npos)
        << out;
    // The pool's buffers go with it, so the same handles are fresh in a new pool.
    destroy(kDestroyPool, kPool);
    out = begin(0x7103);
    EXPECT_NE(out.find("Could not retrieve device data for target command buffer [0x7103]"), std::string::npos) << out;
    out = pool(kPool + 1);
    out += allocateBuffers(kPool + 1, {0x7101, 0x7103});
    EXPECT_TRUE(returned_.empty()) << out;
    EXPECT_EQ(out.find("already known"), std::string::npos) << out;
    out = begin(0x7103);
    EXPECT_TRUE(returned_.empty()) << out;
    // A null pool is let go as null.
    out = destroy(kDestroyPool, 0);
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    destroy(kDestroyPool, kPool + 1);
    destroy(kDestroyBuffer, 0x5001);
    call(kFree, Wire(width()).word(kDevice).u64(0x5101).u64(0));
}

// One ASTC void-extent block: every texel the colour given, 16 bits a channel.
Bytes solidAstcBlock(const uint8_t (&rgba)[4]) {
    Bytes b = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint8_t c : rgba) {
        b.push_back(c);
        b.push_back(c);
    }
    return b;
}

// ASTC blocks the target wrote into a buffer, copied into an ASTC image in two regions from their
// own offsets, read back as the colours of the hand-made blocks, flushed or only written into the
// coherent mapping; a region whose blocks leave the buffer's memory records nothing.
TEST_P(VkCommands, AnAstcCopyOfTwoRegionsDecodesEachFromItsOwnOffset) {
    const uint64_t img = 0x6002, src = 0x5002, srcMemory = 0x5103, readback = 0x5003, readbackMemory = 0x5104;
    const uint8_t left[4] = {0x10, 0x80, 0xF0, 0xFF}, right[4] = {0xC0, 0x20, 0x40, 0x80};
    image(img, VK_FORMAT_ASTC_4x4_UNORM_BLOCK, 8, 4);
    imageMemory(img, 0x5105);
    std::string out = create(kCreateBuffer, "VkBufferCreateInfo",
                             {{"sType", VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO}, {"size", 1024},
                              {"usage", VK_BUFFER_USAGE_TRANSFER_SRC_BIT}},
                             src);
    out += allocate(srcMemory, 4096, visible_);
    // Bound past the memory's start: the regions' offsets count from the buffer's.
    out += call(kBindBuffer, Wire(width()).word(kDevice).u64(src).u64(srcMemory).u64(256));
    ASSERT_TRUE(returned_.empty()) << out;
    buffer(readback, readbackMemory, 8 * 4 * 4);
    out = map(srcMemory, 0, VK_WHOLE_SIZE, kMapping2);
    out += map(readbackMemory, 0, VK_WHOLE_SIZE, kMapping);
    ASSERT_TRUE(returned_.empty()) << out;
    memory_->put(kMapping2 + 256 + 64, solidAstcBlock(left));
    out = ranges(kFlush, {{srcMemory, 0, VK_WHOLE_SIZE}});
    ASSERT_TRUE(returned_.empty()) << out;
    // Coherent memory needs no flush: the second block is only in the target's mapping.
    memory_->put(kMapping2 + 256 + 160, solidAstcBlock(right));

    auto copy = [&](uint64_t secondOffset) {
        Wire m(width());
        m.word(kCmd).u64(src).u64(img).u32(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL).u32(2).u64(kOut + 0x200);
        for (auto r : {std::make_pair(uint64_t(64), 0u), std::make_pair(secondOffset, 4u)})
            m.fixed("VkBufferImageCopy", {{"bufferOffset", r.first}, {"imageSubresource.aspectMask", 1},
                                          {"imageSubresource.layerCount", 1}, {"imageOffset.x", r.second},
                                          {"imageExtent.width", 4}, {"imageExtent.height", 4},
                                          {"imageExtent.depth", 1}});
        return call(kCopyBufferToImage, m);
    };
    out = pool(kPool);
    out += allocateBuffers(kPool, {kCmd});
    out += begin(kCmd);
    out += barrier(kCmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    ASSERT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    // 4096 - 256 - 3840 leaves no room for the second region's 16 bytes of blocks.
    out = copy(3840);
    EXPECT_NE(out.find("does not lie in the source buffer's memory"), std::string::npos) << out;
    out = copy(160);
    out += barrier(kCmd, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    out += imageToBuffer(kCmd, img, readback, 8, 4);
    out += call(kEnd, Wire(width()).word(kCmd));
    out += fence(kFence, false);
    out += submit(kCmd, kFence);
    out += waitFences({kFence}, true, ~0ull);
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    const Bytes pixels = memory_->get(kMapping, 8 * 4 * 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const uint8_t* want = x < 4 ? left : right;
            EXPECT_EQ(Bytes(pixels.begin() + (y * 8 + x) * 4, pixels.begin() + (y * 8 + x) * 4 + 4),
                      Bytes(want, want + 4));
        }
    out = destroy(kDestroyFence, kFence);
    out += destroy(kDestroyPool, kPool);
    out += destroy(kDestroyBuffer, src);
    out += destroy(kDestroyBuffer, readback);
    out += destroy(kDestroyImage, img);
    for (uint64_t memory : {srcMemory, readbackMemory, uint64_t(0x5105)})
        out += freeMemory(memory);
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
}

// A sparse-requirements query with an array of no room writes a count of none and no entry, on a
// host (a patched table) whose image has two requirements; a room of one gets the first.
TEST_P(VkCommands, SparseRequirementsFillNoMoreThanTheRoom) {
    constexpr uint32_t kSparseRequirements = 475;
    const uint64_t img = 0x6021;
    image(img, VK_FORMAT_R8G8B8A8_UNORM, 4, 4);
    static PFN_vkGetImageSparseMemoryRequirements saved;
    saved = vk_->vkGetImageSparseMemoryRequirements;
    vk_->vkGetImageSparseMemoryRequirements = [](VkDevice, VkImage, uint32_t* n, VkSparseImageMemoryRequirements* out) {
        if (!out) {
            *n = 2;
            return;
        }
        *n = *n < 2 ? *n : 2;
        for (uint32_t i = 0; i < *n; ++i) {
            out[i] = VkSparseImageMemoryRequirements{};
            out[i].imageMipTailFirstLod = 7 + i;
        }
    };
    const size_t each = sizeOf("VkSparseImageMemoryRequirements", width());
    for (uint32_t room : {0u, 1u}) {
        SCOPED_TRACE(room);
        memory_->put(kOut + 0x30, Bytes(4 + 3 * each, 0xEE));
        Wire m(width());
        m.word(kDevice).u64(img).u64(kOut + 0x30).u64(kOut + 0x34).u32(room);
        targetWrites();
        const std::string out = call(kSparseRequirements, m);
        // The count, then the entries: for a room of none the empty list.
        EXPECT_EQ(targetWrites(), (Writes{{kOut + 0x30, 4}, {kOut + 0x34, room * each}}));
        EXPECT_EQ(read32(kOut + 0x30), room) << out;
        EXPECT_EQ(memory_->get(kOut + 0x34 + room * each, uint32_t(each)), Bytes(each, 0xEE));
        if (room) {
            EXPECT_EQ(read32(kOut + 0x34 + offsetOf("VkSparseImageMemoryRequirements", "imageMipTailFirstLod", width())),
                      7u);
        }
    }
    vk_->vkGetImageSparseMemoryRequirements = saved;
    EXPECT_EQ(destroy(kDestroyImage, img).find("[RECONCILER]"), std::string::npos);
}

// A recording call whose structure names a handle without a pair is left out with a line naming
// the entry: the preparation leaves a null handle in its place, which the host's driver would
// dereference. The same barrier of an image the target made reaches the host.
TEST_P(VkCommands, ABarrierOfAnImageWithoutAPairIsLeftOut) {
    const uint64_t img = 0x6031;
    image(img, VK_FORMAT_R8G8B8A8_UNORM, 4, 4);
    imageMemory(img, 0x5131);
    ASSERT_TRUE(pool(kPool).find("[RECONCILER]") == std::string::npos);
    ASSERT_TRUE(allocateBuffers(kPool, {kCmd}).find("[RECONCILER]") == std::string::npos);
    begin(kCmd, 0);
    static PFN_vkCmdPipelineBarrier saved;
    static std::vector<VkImage> barriers; // the image of each barrier the host recorded
    barriers.clear();
    saved = vk_->vkCmdPipelineBarrier;
    vk_->vkCmdPipelineBarrier = [](VkCommandBuffer cb, VkPipelineStageFlags src, VkPipelineStageFlags dst,
                                   VkDependencyFlags flags, uint32_t nm, const VkMemoryBarrier* m, uint32_t nb,
                                   const VkBufferMemoryBarrier* b, uint32_t ni, const VkImageMemoryBarrier* i) {
        for (uint32_t e = 0; e < ni; ++e)
            barriers.push_back(i[e].image);
        saved(cb, src, dst, flags, nm, m, nb, b, ni, i);
    };
    const struct {
        const char* what;
        uint64_t image;
        bool reaches;
        const char* line; // or null for none
    } cases[] = {
        {"an image without a pair", 0x6666, false,
         "WARN [RECONCILER] vk_vkCmdPipelineBarrier: could not accomplish a host<=>target mapping for argument "
         "pImageMemoryBarriers[0]"},
        {"the target's image", img, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        barriers.clear();
        const std::string out = barrier(kCmd, c.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        if (c.line)
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
        EXPECT_EQ(barriers.size(), c.reaches ? 1u : 0u);
        for (VkImage i : barriers)
            EXPECT_NE(i, VK_NULL_HANDLE);
    }
    vk_->vkCmdPipelineBarrier = saved;
    call(kEnd, Wire(width()).word(kCmd));
    std::string out = destroy(kDestroyPool, kPool);
    out += destroy(kDestroyImage, img);
    out += freeMemory(0x5131);
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
}

// A copy into an ASTC image of two array layers, or of a depth of two, takes each slice's blocks
// from its place after the one before and decodes it into the slice it is copied to.
TEST_P(VkCommands, AnAstcCopyOfSeveralSlicesDecodesEachSlice) {
    const uint8_t first[4] = {0x10, 0x80, 0xF0, 0xFF}, second[4] = {0xC0, 0x20, 0x40, 0x80};
    struct Case {
        uint32_t layers, depth;
    };
    for (const Case k : {Case{2, 1}, Case{1, 2}}) {
        SCOPED_TRACE(testing::Message() << k.layers << " layers, depth " << k.depth);
        const uint64_t img = 0x6012, src = 0x5012, srcMemory = 0x5113, readback = 0x5013, readbackMemory = 0x5114,
                       imgMemory = 0x5115;
        image(img, VK_FORMAT_ASTC_4x4_UNORM_BLOCK, 4, 4, k.layers, k.depth);
        imageMemory(img, imgMemory);
        buffer(src, srcMemory, 1024);
        buffer(readback, readbackMemory, 4 * 4 * 4 * 2);
        std::string out = map(srcMemory, 0, VK_WHOLE_SIZE, kMapping2);
        out += map(readbackMemory, 0, VK_WHOLE_SIZE, kMapping);
        ASSERT_TRUE(returned_.empty()) << out;
        Bytes blocks = solidAstcBlock(first);
        const Bytes next = solidAstcBlock(second);
        blocks.insert(blocks.end(), next.begin(), next.end());
        memory_->put(kMapping2 + 32, blocks);
        out = ranges(kFlush, {{srcMemory, 0, VK_WHOLE_SIZE}});
        out += pool(kPool);
        out += allocateBuffers(kPool, {kCmd});
        out += begin(kCmd);
        out += barrier(kCmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, k.layers);
        Wire m(width());
        m.word(kCmd).u64(src).u64(img).u32(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL).u32(1).u64(kOut + 0x200);
        m.fixed("VkBufferImageCopy", {{"bufferOffset", 32}, {"imageSubresource.aspectMask", 1},
                                      {"imageSubresource.layerCount", k.layers}, {"imageExtent.width", 4},
                                      {"imageExtent.height", 4}, {"imageExtent.depth", k.depth}});
        out += call(kCopyBufferToImage, m);
        out += barrier(kCmd, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, k.layers);
        out += imageToBuffer(kCmd, img, readback, 4, 4, k.layers, k.depth);
        out += call(kEnd, Wire(width()).word(kCmd));
        out += fence(kFence, false);
        out += submit(kCmd, kFence);
        out += waitFences({kFence}, true, ~0ull);
        EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
        const Bytes pixels = memory_->get(kMapping, 4 * 4 * 4 * 2);
        for (uint32_t i = 0; i < 4 * 4 * 2; ++i) {
            const uint8_t* want = i < 16 ? first : second;
            ASSERT_EQ(Bytes(pixels.begin() + i * 4, pixels.begin() + i * 4 + 4), Bytes(want, want + 4)) << "texel " << i;
        }
        out = destroy(kDestroyFence, kFence);
        out += destroy(kDestroyPool, kPool);
        out += destroy(kDestroyBuffer, src);
        out += destroy(kDestroyBuffer, readback);
        out += destroy(kDestroyImage, img);
        for (uint64_t memory : {srcMemory, readbackMemory, imgMemory})
            out += freeMemory(memory);
        EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, VkCommands, testing::Values(64, 32),
                         [](const testing::TestParamInfo<int>& i) { return "Target" + std::to_string(i.param); });

// Instance to queue: every query lands in target memory as the host answers it, in the target's
// layout, and nothing else is written there.
TEST_P(VkScene, InstanceToQueueWithTheHostsAnswersInTargetMemory) {
    const int w = width();
    // Names the host lacks reach it as the target gave them: the host's answer is the target's.
    const struct {
        std::vector<const char*> extensions, layers;
        int32_t result;
    } lacking[] = {
        {{"VK_KHR_android_surface", "VK_EXT_debug_report"}, {}, VK_ERROR_EXTENSION_NOT_PRESENT},
        {{"VK_EXT_debug_report"}, {"VK_LAYER_no_such"}, VK_ERROR_LAYER_NOT_PRESENT},
    };
    std::string out;
    for (const auto& l : lacking) {
        SCOPED_TRACE(l.result);
        out = createInstance(l.extensions, l.layers);
        EXPECT_EQ(result(), l.result) << out;
        EXPECT_EQ(out.find("left out"), std::string::npos) << out;
        out = call(kEnumeratePhysical, Wire(w).word(kInstance).u64(kOut).u64(0).u32(0));
        EXPECT_NE(out.find("vulkan instance mapping for target instance [0x1000]"), std::string::npos) << out;
    }
    out = createInstance({"VK_EXT_debug_report"}, {});
    EXPECT_TRUE(returned_.empty()) << "a failing result: " << out;

    // The count alone pairs nothing; a room of one pairs the shim's handle with the host's device.
    memory_->clearWriteLog();
    out = enumerate(kInstance, 0, false);
    EXPECT_TRUE(returned_.empty()) << out;
    // An array with no room holds none of the host's devices: VK_INCOMPLETE, and still no pair.
    out = call(kEnumeratePhysical, Wire(w).word(kInstance).u64(kOut).u64(kOut + 8).u32(0));
    EXPECT_EQ(result(), int32_t(VK_INCOMPLETE)) << out;
    out = call(kFeatures, Wire(w).word(kPhysical).u64(kOut + 0x1000));
    EXPECT_NE(out.find("physical device mapping for target device [0x2000] \n"), std::string::npos) << out;
    out = enumerate(kInstance, 1, true);
    EXPECT_TRUE(returned_.empty()) << out;
    // Only the unpaired query's answer of no features is written.
    writesWithin(kOut + 0x1000, sizeOf("VkPhysicalDeviceFeatures", w));

    VkPhysicalDeviceProperties props{};
    vk_->vkGetPhysicalDeviceProperties(oraclePhysical_, &props);
    const uint64_t at = kOut + 0x1000;
    const size_t size = sizeOf("VkPhysicalDeviceProperties", w);
    EXPECT_EQ(size, w == 64 ? 824u : 816u);
    memory_->put(at, Bytes(size + 16, 0xEE));
    memory_->clearWriteLog();
    out = call(kProperties, Wire(w).word(kPhysical).u64(at));
    writesWithin(at, size);
    Bytes got = memory_->get(at, uint32_t(size));
    const std::string name(reinterpret_cast<const char*>(got.data()) + offsetOf("VkPhysicalDeviceProperties", "deviceName", w));
    EXPECT_EQ(name.rfind("llvmpipe", 0), 0u) << name;
    EXPECT_EQ(name, props.deviceName);
    if (w == 64) {
        EXPECT_EQ(memcmp(got.data(), &props, size), 0);
    } else {
        EXPECT_EQ(read32(at + offsetOf("VkPhysicalDeviceProperties", "limits.maxImageDimension2D", w)),
                  props.limits.maxImageDimension2D);
        EXPECT_EQ(read32(at + offsetOf("VkPhysicalDeviceProperties", "limits.minMemoryMapAlignment", w)),
                  props.limits.minMemoryMapAlignment);
        EXPECT_EQ(read64(at + offsetOf("VkPhysicalDeviceProperties", "limits.nonCoherentAtomSize", w)),
                  props.limits.nonCoherentAtomSize);
        EXPECT_EQ(read32(at + offsetOf("VkPhysicalDeviceProperties", "sparseProperties.residencyNonResidentStrict", w)),
                  props.sparseProperties.residencyNonResidentStrict);
    }
    EXPECT_EQ(memory_->get(at + size, 16), Bytes(16, 0xEE));

    // Features: ASTC is decoded on this side, so the target may use it.
    VkPhysicalDeviceFeatures features{};
    vk_->vkGetPhysicalDeviceFeatures(oraclePhysical_, &features);
    features.textureCompressionASTC_LDR = VK_TRUE;
    call(kFeatures, Wire(w).word(kPhysical).u64(at));
    writesWithin(at, sizeof features);
    EXPECT_EQ(memory_->get(at, sizeof features), Bytes(reinterpret_cast<uint8_t*>(&features),
                                                       reinterpret_cast<uint8_t*>(&features) + sizeof features));

    VkPhysicalDeviceMemoryProperties memory{};
    vk_->vkGetPhysicalDeviceMemoryProperties(oraclePhysical_, &memory);
    call(kMemory, Wire(w).word(kPhysical).u64(at));
    writesWithin(at, sizeof memory);
    EXPECT_EQ(memory_->get(at, sizeof memory), Bytes(reinterpret_cast<uint8_t*>(&memory),
                                                     reinterpret_cast<uint8_t*>(&memory) + sizeof memory));

    // An ASTC format answers as the format its images are made in on the host.
    const struct {
        uint32_t format;
        VkFormat host;
    } formats[] = {{VK_FORMAT_ASTC_4x4_UNORM_BLOCK, VK_FORMAT_R8G8B8A8_UNORM},
                   {VK_FORMAT_ASTC_8x8_SRGB_BLOCK, VK_FORMAT_R8G8B8A8_SRGB},
                   {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM}};
    for (const auto& f : formats) {
        VkFormatProperties want{};
        vk_->vkGetPhysicalDeviceFormatProperties(oraclePhysical_, f.host, &want);
        EXPECT_NE(want.optimalTilingFeatures, 0u);
        call(kFormat, Wire(w).word(kPhysical).u32(f.format).u64(at));
        writesWithin(at, sizeof want);
        EXPECT_EQ(memory_->get(at, sizeof want),
                  Bytes(reinterpret_cast<uint8_t*>(&want), reinterpret_cast<uint8_t*>(&want) + sizeof want))
            << f.format;
    }

    // Sparse formats: lavapipe has none for a plain 2D colour image; the count is the host's.
    uint32_t sparse = 7;
    vk_->vkGetPhysicalDeviceSparseImageFormatProperties(oraclePhysical_, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D,
                                                        VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_SAMPLED_BIT,
                                                        VK_IMAGE_TILING_OPTIMAL, &sparse, nullptr);
    memory_->put(at, Bytes(4, 0xEE));
    call(kSparse, Wire(w).word(kPhysical).u32(VK_FORMAT_ASTC_4x4_UNORM_BLOCK).u32(VK_IMAGE_TYPE_2D)
                      .u32(VK_SAMPLE_COUNT_1_BIT).u32(VK_IMAGE_USAGE_SAMPLED_BIT).u32(VK_IMAGE_TILING_OPTIMAL)
                      .u64(at).u64(0).u32(3));
    writesWithin(at, 4 + sparse * 20);
    EXPECT_EQ(read32(at), sparse);
    if (sparse == 0) {
        // With room, the count 0 and then the empty list.
        call(kSparse, Wire(w).word(kPhysical).u32(VK_FORMAT_ASTC_4x4_UNORM_BLOCK).u32(VK_IMAGE_TYPE_2D)
                          .u32(VK_SAMPLE_COUNT_1_BIT).u32(VK_IMAGE_USAGE_SAMPLED_BIT).u32(VK_IMAGE_TILING_OPTIMAL)
                          .u64(at).u64(at + 4).u32(3));
        EXPECT_EQ(targetWrites(), (Writes{{at, 4}, {at + 4, 0}}));
    }

    // Room for five queue families: the count and the entries are the host's, nothing beyond.
    uint32_t families = 0;
    vk_->vkGetPhysicalDeviceQueueFamilyProperties(oraclePhysical_, &families, nullptr);
    std::vector<VkQueueFamilyProperties> family(families);
    vk_->vkGetPhysicalDeviceQueueFamilyProperties(oraclePhysical_, &families, family.data());
    ASSERT_LT(families, 5u);
    memory_->put(at, Bytes(4 + 5 * 24, 0xEE));
    memory_->clearWriteLog();
    call(kFamilies, Wire(w).word(kPhysical).u64(at).u64(at + 4).u32(5));
    writesWithin(at, 4 + families * 24);
    EXPECT_EQ(read32(at), families);
    EXPECT_EQ(memory_->get(at + 4, families * 24),
              Bytes(reinterpret_cast<uint8_t*>(family.data()), reinterpret_cast<uint8_t*>(family.data()) + families * 24));
    EXPECT_EQ(memory_->get(at + 4 + families * 24, 24), Bytes(24, 0xEE));
    // A room of none: the count 0, then the empty list.
    call(kFamilies, Wire(w).word(kPhysical).u64(at).u64(at + 4).u32(0));
    EXPECT_EQ(targetWrites(), (Writes{{at, 4}, {at + 4, 0}}));
    EXPECT_EQ(read32(at), 0u);

    // Device extensions: the one served here; instance extensions: none.
    memory_->put(at, Bytes(4 + 4 * 260, 0));
    call(kDeviceExtensions, Wire(w).word(kPhysical).u64(0).u64(at).u64(at + 4).u32(4));
    EXPECT_EQ(read32(at), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(memory_->get(at + 4, 256).data()), "VK_ANDROID_native_buffer");
    EXPECT_EQ(read32(at + 4 + 256), 1u);
    EXPECT_EQ(memory_->get(at + 4 + 260, 260), Bytes(260, 0));
    memory_->put(at, Bytes(4, 0xEE));
    call(kInstanceExtensions, Wire(w).u64(0).u64(at).u64(0).u32(0));
    EXPECT_TRUE(returned_.empty());
    EXPECT_EQ(read32(at), 0u);
    // With room for some: the count 0, and an empty list written where the room is.
    memory_->put(at, Bytes(4 + 260, 0xEE));
    memory_->clearWriteLog();
    call(kInstanceExtensions, Wire(w).u64(0).u64(at).u64(at + 4).u32(4));
    EXPECT_TRUE(returned_.empty());
    EXPECT_EQ(read32(at), 0u);
    EXPECT_EQ(memory_->get(at + 4, 260), Bytes(260, 0xEE));
    std::vector<std::pair<uint64_t, uint32_t>> written;
    for (const auto& wr : memory_->writeLog())
        if (wr.first < kChannel)
            written.push_back(wr);
    EXPECT_EQ(written, (std::vector<std::pair<uint64_t, uint32_t>>{{at, 4}, {at + 4, 0}}));
    // Layers: the host's count, never more than the room.
    uint32_t layers = 0;
    vk_->vkEnumerateInstanceLayerProperties(&layers, nullptr);
    call(kInstanceLayers, Wire(w).u64(at).u64(0).u32(0));
    EXPECT_EQ(read32(at), layers);
    memory_->clearWriteLog();

    // The device, its queue and the waits. The native-buffer extension never reaches the host.
    out = createDevice(kPhysical, {"VK_ANDROID_native_buffer"}, true);
    EXPECT_TRUE(returned_.empty()) << out;
    call(kGetQueue, Wire(w).word(kDevice).u32(0).u32(0).u64(kOut + 0x800).word(kQueue));
    out = call(kQueueWaitIdle, Wire(w).word(kQueue));
    EXPECT_TRUE(returned_.empty()) << out;
    out = call(kDeviceWaitIdle, Wire(w).word(kDevice));
    EXPECT_TRUE(returned_.empty()) << out;
    writesWithin(0, 0);

    // Gone again: calls on them reach no host object.
    call(kDestroyDevice, Wire(w).word(kDevice).u64(0));
    out = call(kDeviceWaitIdle, Wire(w).word(kDevice));
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not retrieve device data for target device [0x3000]"),
              std::string::npos)
        << out;
    call(kDestroyInstance, Wire(w).word(kInstance).u64(0));
    out = enumerate(kInstance, 1, true);
    EXPECT_EQ(result(), VK_ERROR_INITIALIZATION_FAILED);
}

// Handles without a pair and indices the host lacks: no host call, the start result.
TEST_P(VkScene, UnpairedHandlesAndUnknownQueuesMakeNoHostCall) {
    const int w = width();
    std::string out = enumerate(0x9999, 1, true);
    EXPECT_EQ(result(), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_NE(out.find("Could not find a host<=>target vulkan instance mapping for target instance [0x9999]"),
              std::string::npos)
        << out;
    ASSERT_TRUE(createInstance({}, {}).find("FATAL") == std::string::npos);
    // A physical device never enumerated.
    out = createDevice(0x2222, {}, false);
    EXPECT_EQ(result(), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_NE(out.find("physical device mapping for target device [0x2222]"), std::string::npos) << out;
    memory_->clearWriteLog();
    call(kProperties, Wire(w).word(0x2222).u64(kOut));
    writesWithin(kOut, sizeOf("VkPhysicalDeviceProperties", w));

    enumerate(kInstance, 1, true);
    ASSERT_TRUE(returned_.empty());
    // Queues the host does not have are not asked for.
    out = createDevice(kPhysical, {}, false, 7);
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_NE(out.find("ERROR [RECONCILER] vk_vkCreateDevice: the host has no 1 queues of family 7."),
              std::string::npos)
        << out;
    ASSERT_TRUE(createDevice(kPhysical, {}, false).find("FATAL") == std::string::npos);
    out = call(kGetQueue, Wire(w).word(kDevice).u32(7).u32(0).u64(kOut + 0x800).word(kQueue + 1));
    EXPECT_NE(out.find("ERROR [RECONCILER] vk_vkGetDeviceQueue: the host has no queue 0 of family 7."),
              std::string::npos)
        << out;
    out = call(kQueueWaitIdle, Wire(w).word(kQueue + 1));
    EXPECT_EQ(result(), VK_ERROR_DEVICE_LOST);
    EXPECT_NE(out.find("vulkan queue mapping for target queue [0x4001]"), std::string::npos) << out;
    call(kDestroyDevice, Wire(w).word(kDevice).u64(0));
    call(kDestroyInstance, Wire(w).word(kInstance).u64(0));
}

// A null swapchain names no host swapchain: the calls that need one answer as for an unpaired one,
// and the host's driver is never handed it; on a device without swapchains not even to destroy it.
TEST_P(VkScene, ANullSwapchainReachesNoHostCall) {
    const int w = width();
    ASSERT_TRUE(createInstance({}, {}).find("FATAL") == std::string::npos);
    enumerate(kInstance, 1, true);
    ASSERT_TRUE(createDevice(kPhysical, {}, false).find("FATAL") == std::string::npos);
    call(kGetQueue, Wire(w).word(kDevice).u32(0).u32(0).u64(kOut + 0x800).word(kQueue));
    Wire present(w);
    present.word(kQueue).u64(kOut + 0x300);
    present.fixed("VkPresentInfoKHR", {{"sType", VK_STRUCTURE_TYPE_PRESENT_INFO_KHR}, {"swapchainCount", 1},
                                      {"pSwapchains", kOut + 0x400}, {"pImageIndices", kOut + 0x500}});
    present.u64(0).u32(0);
    const struct {
        const char* what;
        uint32_t type;
        Wire wire;
        const char* line;
    } cases[] = {
        {"images", 587, Wire(w).word(kDevice).u64(0).u64(kOut + 0x10).u64(0).u32(0),
         "Could not find a host<=>target vulkan swapchain khr mapping for target [(nil)]"},
        {"acquisition", 588, Wire(w).word(kDevice).u64(0).u64(0).u64(0).u64(0).u64(kOut + 0x30).u32(0),
         "Could not find a host<=>target vulkan swapchain khr mapping for target [(nil)]"},
        {"present", 589, present, "vk_vkQueuePresentKHR: could not accomplish a host<=>target mapping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = call(c.type, c.wire);
        EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    static std::vector<uint64_t> destroyed;
    static PFN_vkDestroySwapchainKHR hostDestroy;
    destroyed.clear();
    hostDestroy = vk_->vkDestroySwapchainKHR;
    vk_->vkDestroySwapchainKHR = [](VkDevice d, VkSwapchainKHR s, const VkAllocationCallbacks* a) {
        destroyed.push_back(uint64_t(s));
        if (hostDestroy)
            hostDestroy(d, s, a);
    };
    const std::string out = call(586, Wire(w).word(kDevice).u64(0).u64(0)); // vkDestroySwapchainKHR
    vk_->vkDestroySwapchainKHR = hostDestroy;
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_TRUE(destroyed.empty());
    call(kDestroyDevice, Wire(w).word(kDevice).u64(0));
    call(kDestroyInstance, Wire(w).word(kInstance).u64(0));
}

// Calls refused for want of an array or of a target handle reach no host call: a WARN line names
// the argument, and a call with a result answers -1. Shared swapchains lack create infos or
// handles to pair them with; a fence reset or a property query lacks its array or count.
TEST_P(VkScene, RefusalsForWantOfAnArrayOrAHandleNameTheArgument) {
    const int w = width();
    ASSERT_TRUE(createInstance({}, {}).find("FATAL") == std::string::npos);
    enumerate(kInstance, 1, true);
    ASSERT_TRUE(createDevice(kPhysical, {}, false).find("FATAL") == std::string::npos);
    constexpr uint64_t kSurface = 0x5F07;
    ASSERT_TRUE(lib_->function<bool (*)(int, uint64_t, uint64_t)>("TEST_ONLY_reconciler_vk_enter_surface")(
        pid(), kSurface, 0x7007));
    static int hostCalls;
    static PFN_vkCreateSharedSwapchainsKHR hostCreate;
    hostCalls = 0;
    hostCreate = vk_->vkCreateSharedSwapchainsKHR;
    vk_->vkCreateSharedSwapchainsKHR = [](VkDevice, uint32_t, const VkSwapchainCreateInfoKHR*,
                                          const VkAllocationCallbacks*, VkSwapchainKHR*) {
        ++hostCalls;
        return VK_SUCCESS;
    };
    // device, swapchainCount, pCreateInfos, pAllocator, pSwapchains, then the carried arrays
    // (no handles: a pSwapchains address of 0)
    const auto shared = [&](uint32_t count, bool infos, std::vector<uint64_t> handles) {
        Wire m(w);
        m.word(kDevice).u32(count).u64(infos ? kOut + 0x100 : 0).u64(0).u64(handles.empty() ? 0 : kOut + 0x200);
        for (uint32_t i = 0; infos && i < count; ++i)
            m.fixed("VkSwapchainCreateInfoKHR", {{"sType", VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR},
                                                 {"surface", kSurface}, {"minImageCount", 2}});
        for (uint64_t h : handles)
            m.u64(h);
        return m;
    };
    const struct {
        const char* what;
        uint32_t type;
        Wire message;
        const char* handler;
        const char* argument;
        bool answers;
    } cases[] = {
        {"no swapchain at all", 597, shared(0, false, {}), "vk_vkCreateSharedSwapchainsKHR", "pCreateInfos", true},
        {"a count with no create infos", 597, shared(1, false, {0x5C10}), "vk_vkCreateSharedSwapchainsKHR",
         "pCreateInfos", true},
        {"create infos with no handles", 597, shared(1, true, {}), "vk_vkCreateSharedSwapchainsKHR", "pSwapchains",
         true},
        {"a second swapchain with a null handle", 597, shared(2, true, {0x5C11, 0}),
         "vk_vkCreateSharedSwapchainsKHR", "pSwapchains[1]", true},
        {"a fence reset with no fences", 480, Wire(w).word(kDevice).u32(1).u64(0), "vk_vkResetFences", "pFences",
         true},
        {"queue families with no count", 450, Wire(w).word(kPhysical).u64(0).u64(0),
         "vk_vkGetPhysicalDeviceQueueFamilyProperties", "pQueueFamilyPropertyCount", false},
        {"sparse formats with no count", 476,
         Wire(w).word(kPhysical).u32(VK_FORMAT_R8G8B8A8_UNORM).u32(VK_IMAGE_TYPE_2D).u32(1).u32(1).u32(0).u64(0).u64(0),
         "vk_vkGetPhysicalDeviceSparseImageFormatProperties", "pPropertyCount", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = call(c.type, c.message);
        EXPECT_NE(out.find(std::string("WARN [RECONCILER] ") + c.handler +
                           ": could not accomplish a host<=>target mapping for argument " + c.argument + "\n"),
                  std::string::npos)
            << out;
        if (c.answers)
            EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY) << out;
        else
            EXPECT_TRUE(returned_.empty()) << out;
    }
    vk_->vkCreateSharedSwapchainsKHR = hostCreate;
    EXPECT_EQ(hostCalls, 0);
    call(kDestroyDevice, Wire(w).word(kDevice).u64(0));
    call(kDestroyInstance, Wire(w).word(kInstance).u64(0));
}

// A first handle with no record, null or never paired: the lookup's FATAL line names it as the
// platform prints a pointer, the host is not called, and only a command with a result answers,
// with its start value; the others, like every success, send nothing.
TEST_P(VkScene, AFirstHandleWithoutARecordAnswersOnlyForCommandsWithAResult) {
    const int w = width();
    openDevice();
    struct Case {
        const char* what;
        uint32_t type;
        Wire message;
        const char* line; // null: no FATAL line
        bool answers;
        int32_t result;
    };
    const uint64_t kUnknown = 0x3131;
    const std::string device = "FATAL [RECONCILER] Could not retrieve device data for target device ";
    const std::string commandBuffer = "FATAL [RECONCILER] Could not retrieve device data for target command buffer ";
    const std::string nil = device + "[(nil)]\n", unknown = device + "[0x3131]\n";
    const std::string cbNil = commandBuffer + "[(nil)]\n", cbUnknown = commandBuffer + "[0x3131]\n";
    const std::vector<Case> cases = {
        {"a create on a null device", kCreateBuffer, Wire(w).word(0).u64(0).u64(0).u64(kOut).u64(0x77), nil.c_str(),
         true, VK_ERROR_OUT_OF_HOST_MEMORY},
        {"a wait on an unknown device", kDeviceWaitIdle, Wire(w).word(kUnknown), unknown.c_str(), true,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"recording ended on a null command buffer", 534, Wire(w).word(0), cbNil.c_str(), true,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"a destroy on a null device", kDestroyBuffer, Wire(w).word(0).u64(0x77).u64(0), nil.c_str(), false, 0},
        {"a destroy on an unknown device", kDestroyImage, Wire(w).word(kUnknown).u64(0x77).u64(0), unknown.c_str(),
         false, 0},
        {"requirements of a null device", 473, Wire(w).word(0).u64(0x77).u64(kOut), nil.c_str(), false, 0},
        {"an unmap on an unknown device", 467, Wire(w).word(kUnknown).u64(0x77), unknown.c_str(), false, 0},
        {"an allocation on a null device", 464, Wire(w).word(0).u64(0).u64(0).u64(kOut).u64(0x51), nil.c_str(), true,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"a map on an unknown device", 466, Wire(w).word(kUnknown).u64(0x51).u64(0).u64(64).u32(0).u64(kOut).u64(0),
         unknown.c_str(), true, VK_ERROR_MEMORY_MAP_FAILED},
        {"a flush on an unknown device", 468, Wire(w).word(kUnknown).u32(0).u64(0), unknown.c_str(), true,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"an invalidation on a null device", 469, Wire(w).word(0).u32(0).u64(0), nil.c_str(), true,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"a buffer bound on an unknown device", 471, Wire(w).word(kUnknown).u64(0x77).u64(0x51).u64(0),
         unknown.c_str(), true, VK_ERROR_OUT_OF_HOST_MEMORY},
        {"an image bound on a null device", 472, Wire(w).word(0).u64(0x77).u64(0x51).u64(0), nil.c_str(), true,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"a submission to a null queue", 461, Wire(w).word(0).u32(0).u64(0).u64(0),
         "FATAL [RECONCILER] Could not retrieve device data for target queue [(nil)]\n", true,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"a queue of a null device", kGetQueue, Wire(w).word(0).u32(0).u32(0).u64(kOut).word(kQueue + 9), nil.c_str(),
         false, 0},
        {"a draw on a null command buffer", 549, Wire(w).word(0).u32(3).u32(1).u32(0).u32(0), cbNil.c_str(), false, 0},
        {"a bind on an unknown command buffer", 536, Wire(w).word(kUnknown).u32(0).u64(0x77), cbUnknown.c_str(), false,
         0},
        {"a destroy of a null buffer: no record to end", kDestroyBuffer, Wire(w).word(kDevice).u64(0).u64(0),
         "FATAL [RECONCILER] Could not find a host<=>target vulkan buffer mapping for target [(nil)] \n", false, 0},
        {"a destroy of a null view: the host's no-op", kDestroyBufferView, Wire(w).word(kDevice).u64(0).u64(0),
         nullptr, false, 0},
        {"a wait that succeeds", kDeviceWaitIdle, Wire(w).word(kDevice), nullptr, false, 0},
        {"a queue of the device", kGetQueue, Wire(w).word(kDevice).u32(0).u32(0).u64(kOut).word(kQueue), nullptr,
         false, 0},
        {"the properties of the physical device", kProperties, Wire(w).word(kPhysical).u64(kOut), nullptr, false, 0},
        {"the memory of the physical device", kMemory, Wire(w).word(kPhysical).u64(kOut), nullptr, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string out = call(k.type, k.message);
        if (k.line) {
            EXPECT_NE(out.find(k.line), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
        }
        if (k.answers) {
            EXPECT_EQ(result(), k.result);
        } else {
            EXPECT_TRUE(returned_.empty()) << returned_.size() << " bytes of result";
        }
    }
    closeDevice();
}

// The host device is made from the target's create info, less what is served here: the
// native-buffer extension goes, wherever it stands, the ASTC feature is cleared, and the layers
// reach the host as the target named them.
TEST_P(VkScene, TheHostDeviceIsMadeFromTheTargetsCreateInfoLessWhatIsServedHere) {
    static struct Seen {
        std::vector<std::string> extensions, layers;
        VkBool32 astc = VK_TRUE;
        bool features = false;
    } seen;
    static PFN_vkCreateDevice real = nullptr;
    real = vk_->vkCreateDevice;
    const PFN_vkCreateDevice saved = vk_->vkCreateDevice;
    vk_->vkCreateDevice = [](VkPhysicalDevice p, const VkDeviceCreateInfo* i, const VkAllocationCallbacks* a,
                             VkDevice* out) {
        seen = Seen{};
        for (uint32_t k = 0; k < i->enabledExtensionCount; ++k)
            seen.extensions.emplace_back(i->ppEnabledExtensionNames[k]);
        for (uint32_t k = 0; k < i->enabledLayerCount; ++k)
            seen.layers.emplace_back(i->ppEnabledLayerNames[k]);
        seen.features = i->pEnabledFeatures != nullptr;
        if (i->pEnabledFeatures)
            seen.astc = i->pEnabledFeatures->textureCompressionASTC_LDR;
        return real(p, i, a, out);
    };
    ASSERT_EQ(createInstance({}, {}).find("FATAL"), std::string::npos);
    enumerate(kInstance, 1, true);
    const std::string out = createDevice(kPhysical, {"VK_ANDROID_native_buffer", "VK_KHR_maintenance1"}, true, 0,
                                         kDevice, {"VK_LAYER_TARGET_one", "VK_LAYER_TARGET_two"});
    vk_->vkCreateDevice = saved;
    EXPECT_TRUE(returned_.empty()) << out;
    EXPECT_EQ(seen.extensions, std::vector<std::string>{"VK_KHR_maintenance1"});
    EXPECT_EQ(seen.layers, (std::vector<std::string>{"VK_LAYER_TARGET_one", "VK_LAYER_TARGET_two"}));
    EXPECT_TRUE(seen.features);
    EXPECT_EQ(seen.astc, VK_FALSE);
    // An extension the host lacks reaches it all the same: the host's answer is the target's.
    const std::string lacking =
        createDevice(kPhysical, {"VK_ANDROID_native_buffer", "VK_KHR_no_such_extension"}, false, 0, kDevice + 0x10);
    EXPECT_EQ(result(), VK_ERROR_EXTENSION_NOT_PRESENT) << lacking;
    EXPECT_EQ(lacking.find("left out"), std::string::npos) << lacking;
    closeDevice();
}

// A device the host made but whose swapchain pool it refuses stays alive on the host without a
// pair: the pool's answer reaches the target and the handler lets nothing go.
TEST_P(VkScene, ADeviceWithoutItsSwapchainPoolStaysOnTheHost) {
    static struct Host {
        hostwire_vk_imports real;
        std::vector<uint64_t> devices, pools, gone;
        VkResult poolAnswer = VK_SUCCESS;
    } host;
    host = Host{};
    host.real = *vk_;
    vk_->vkCreateDevice = [](VkPhysicalDevice p, const VkDeviceCreateInfo* i, const VkAllocationCallbacks* a,
                             VkDevice* out) {
        const VkResult r = host.real.vkCreateDevice(p, i, a, out);
        host.devices.push_back(handleWord(*out));
        return r;
    };
    vk_->vkCreateCommandPool = [](VkDevice d, const VkCommandPoolCreateInfo* i, const VkAllocationCallbacks* a,
                                  VkCommandPool* out) {
        if (host.poolAnswer != VK_SUCCESS)
            return host.poolAnswer;
        const VkResult r = host.real.vkCreateCommandPool(d, i, a, out);
        host.pools.push_back(handleWord(*out));
        return r;
    };
    vk_->vkDestroyDevice = [](VkDevice d, const VkAllocationCallbacks* a) {
        host.gone.push_back(handleWord(d));
        host.real.vkDestroyDevice(d, a);
    };
    vk_->vkDestroyCommandPool = [](VkDevice d, VkCommandPool p, const VkAllocationCallbacks* a) {
        host.gone.push_back(handleWord(p));
        host.real.vkDestroyCommandPool(d, p, a);
    };

    ASSERT_NO_FATAL_FAILURE(openDevice());
    host.poolAnswer = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    std::string out = createDevice(kPhysical, {}, false, 0, kDevice + 0x10);
    host.poolAnswer = VK_SUCCESS;
    EXPECT_NE(out.find("FATAL [RECONCILER] Can't create command pool for swapchain.\n"), std::string::npos) << out;
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_TRUE(host.gone.empty());
    ASSERT_EQ(host.devices.size(), 2u);
    ASSERT_EQ(host.pools.size(), 1u);
    // No pair: the target's later calls on it reach no host device.
    out = call(kDestroyDevice, Wire(width()).word(kDevice + 0x10).u64(0));
    EXPECT_TRUE(host.gone.empty()) << out;
    // The target cannot name the other: the test lets it go on the host, before its instance.
    host.real.vkDestroyDevice(reinterpret_cast<VkDevice>(uintptr_t(host.devices[1])), nullptr);
    // The paired one goes with the target's own call, and only it.
    closeDevice();
    EXPECT_EQ(host.gone, (std::vector<uint64_t>{host.pools[0], host.devices[0]}));
    *vk_ = host.real;
}

// The host's physical devices end with its instance, and its queues with their device: a target
// that asks after them later reaches no host object, and new parents pair them again.
TEST_P(VkScene, HandlesOfADestroyedParentReachNoHostObject) {
    const int w = width();
    ASSERT_NO_FATAL_FAILURE(openDevice());
    call(kGetQueue, Wire(w).word(kDevice).u32(0).u32(0).u64(kOut).word(kQueue));
    std::string out = call(kQueueWaitIdle, Wire(w).word(kQueue));
    EXPECT_TRUE(returned_.empty()) << out;
    call(kDestroyDevice, Wire(w).word(kDevice).u64(0));
    out = call(kQueueWaitIdle, Wire(w).word(kQueue));
    EXPECT_EQ(result(), VK_ERROR_DEVICE_LOST);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan queue mapping for target queue "
                       "[0x4000] \n"),
              std::string::npos)
        << out;
    call(kDestroyInstance, Wire(w).word(kInstance).u64(0));
    const std::string gone =
        "FATAL [RECONCILER] Could not find a host<=>target vulkan physical device mapping for target device [0x2000] \n";
    memory_->clearWriteLog();
    // An answer of nothing the device has, where the query has one of its own; no host count.
    const struct {
        const char* what;
        uint32_t type;
        Wire message;
        const char* answer; // null: nothing written
    } cases[] = {
        {"properties", kProperties, Wire(w).word(kPhysical).u64(kOut), "VkPhysicalDeviceProperties"},
        {"features", kFeatures, Wire(w).word(kPhysical).u64(kOut), "VkPhysicalDeviceFeatures"},
        {"memory", kMemory, Wire(w).word(kPhysical).u64(kOut), "VkPhysicalDeviceMemoryProperties"},
        {"queue families", kFamilies, Wire(w).word(kPhysical).u64(kOut).u64(kOut + 4).u32(2), nullptr},
        {"format", kFormat, Wire(w).word(kPhysical).u32(VK_FORMAT_R8G8B8A8_UNORM).u64(kOut), "VkFormatProperties"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const size_t n = k.answer ? sizeOf(k.answer, w) : 0;
        memory_->put(kOut, Bytes(n, 0xEE));
        memory_->clearWriteLog();
        const std::string out = call(k.type, k.message);
        EXPECT_NE(out.find(gone), std::string::npos) << out;
        EXPECT_EQ(memory_->get(kOut, n), Bytes(n, 0)) << out;
        writesWithin(kOut, n);
    }
    out = createDevice(kPhysical, {}, false);
    EXPECT_EQ(result(), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_NE(out.find(gone), std::string::npos) << out;
    ASSERT_NO_FATAL_FAILURE(openDevice());
    call(kGetQueue, Wire(w).word(kDevice).u32(0).u32(0).u64(kOut).word(kQueue));
    out = call(kQueueWaitIdle, Wire(w).word(kQueue));
    EXPECT_TRUE(returned_.empty()) << out;
    closeDevice();
}

// What the target is told the host offers: one device extension served here, the host's layers
// as far as the room goes, and entry points by their presence alone.
TEST_P(VkScene, ExtensionsLayersAndEntryPointsAsTheTargetSeesThem) {
    const int w = width();
    ASSERT_TRUE(createInstance({}, {}).find("FATAL") == std::string::npos);
    enumerate(kInstance, 1, true);
    ASSERT_TRUE(createDevice(kPhysical, {}, false).find("FATAL") == std::string::npos);
    const uint64_t at = kOut + 0x2000;
    auto writes = [&] { return targetWrites(); };

    // No room: the count 1. Room of none: count 0 and VK_INCOMPLETE, and the empty list is
    // written all the same.
    memory_->put(at, Bytes(4, 0xEE));
    call(kDeviceExtensions, Wire(w).word(kPhysical).u64(0).u64(at).u64(0).u32(0));
    EXPECT_TRUE(returned_.empty());
    EXPECT_EQ(read32(at), 1u);
    memory_->put(at, Bytes(4 + 260, 0xEE));
    writes();
    call(kDeviceExtensions, Wire(w).word(kPhysical).u64(0).u64(at).u64(at + 4).u32(0));
    EXPECT_EQ(result(), VK_INCOMPLETE);
    EXPECT_EQ(writes(), (Writes{{at, 4}, {at + 4, 0}}));
    EXPECT_EQ(read32(at), 0u);
    EXPECT_EQ(memory_->get(at + 4, 260), Bytes(260, 0xEE));

    // One layer's room on a host with more: the host's first, in the target's layout.
    uint32_t layers = 0;
    vk_->vkEnumerateInstanceLayerProperties(&layers, nullptr);
    std::vector<VkLayerProperties> layer(layers);
    vk_->vkEnumerateInstanceLayerProperties(&layers, layer.data());
    // No room: a count of 0 and nothing in the array.
    memory_->put(at, Bytes(4 + 2 * 520, 0xEE));
    writes();
    const std::string said = call(kInstanceLayers, Wire(w).u64(at).u64(at + 4).u32(0));
    EXPECT_EQ(writes(), (Writes{{at, 4}, {at + 4, 0}}));
    if (layers >= 1) {
        EXPECT_EQ(result(), VK_INCOMPLETE) << said;
        EXPECT_EQ(read32(at), 0u);
        EXPECT_EQ(memory_->get(at + 4, 2 * 520), Bytes(2 * 520, 0xEE));
    }
    memory_->put(at, Bytes(4 + 2 * 520, 0xEE));
    call(kInstanceLayers, Wire(w).u64(at).u64(at + 4).u32(1));
    if (layers > 1) {
        EXPECT_EQ(result(), VK_INCOMPLETE);
    }
    if (layers >= 1) {
        EXPECT_EQ(read32(at), 1u);
        EXPECT_EQ(memory_->get(at + 4, 520),
                  Bytes(reinterpret_cast<uint8_t*>(&layer[0]), reinterpret_cast<uint8_t*>(&layer[0]) + 520));
        EXPECT_EQ(memory_->get(at + 4 + 520, 520), Bytes(520, 0xEE));
    }

    // Entry points: the value 1 where the host has one (or the reconciler serves it), else nothing.
    const struct {
        uint32_t type;
        uint64_t handle;
        const char* name;
        bool present;
    } names[] = {
        {kInstanceProcAddr, kInstance, "vkCreateDevice", true},
        {kInstanceProcAddr, kInstance, "vkNoSuchCommand", false},
        {kDeviceProcAddr, kDevice, "vkQueueSubmit", true},
        {kDeviceProcAddr, kDevice, "vkAcquireImageANDROID", true},
        {kDeviceProcAddr, kDevice, "vkNoSuchCommand", false},
        {kInstanceProcAddr, 0x9999, "vkCreateDevice", false},
        {kDeviceProcAddr, 0x9999, "vkQueueSubmit", false},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        const std::string out = call(n.type, Wire(w).word(n.handle).u64(at).str(n.name));
        if (n.present) {
            EXPECT_EQ(result(), 1);
        } else {
            EXPECT_TRUE(returned_.empty()) << out;
        }
    }
    call(kDestroyDevice, Wire(w).word(kDevice).u64(0));
    call(kDestroyInstance, Wire(w).word(kInstance).u64(0));
}

// ---- Window-system frames, host surfaces and displays ------------------------------------

constexpr uint32_t kAcquireImage = 602, kReleaseImage = 603, kGrallocUsage = 601, kSurfaceSupport = 581,
                   kSurfaceCapabilities = 582, kSurfaceFormats = 583, kCreateSwapchain = 585,
                   kDestroySwapchain = 586, kDisplayProperties = 590, kPlaneProperties = 591;
constexpr uint64_t kFrameAt = 0x20000000, kNativeHandle = 0x77;

// Pixel (x, y) of the test picture: every byte differs from its neighbours' across rows and columns.
uint32_t picture(uint32_t x, uint32_t y) { return 0xFF000000u | (y * 7 + 1) << 16 | (x * 3 + 5) << 8 | (x ^ y); }

// Draws the picture into a host image on the host device and queue the reconciler uses, and
// leaves it presentable: what the target's rendering would have left there. Texels wider than a
// pixel hold the picture's pixels one after another, so each row begins with the picture's row.
void drawPicture(hostwire_vk_imports* vk, VkDevice d, VkQueue q, VkImage image, uint32_t w, uint32_t h,
                 const VkPhysicalDeviceMemoryProperties& memory, uint32_t texelBytes = 4) {
    const uint32_t words = w * texelBytes / 4; // picture pixels in a row
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = uint64_t(words) * h * 4;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer buffer;
    ASSERT_EQ(vk->vkCreateBuffer(d, &bi, nullptr, &buffer), VK_SUCCESS);
    VkMemoryRequirements needs;
    vk->vkGetBufferMemoryRequirements(d, buffer, &needs);
    uint32_t type = 0;
    while (type < memory.memoryTypeCount &&
           !((needs.memoryTypeBits >> type & 1) && (memory.memoryTypes[type].propertyFlags & 6) == 6))
        ++type;
    ASSERT_LT(type, memory.memoryTypeCount);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, needs.size, type};
    VkDeviceMemory mem;
    ASSERT_EQ(vk->vkAllocateMemory(d, &ai, nullptr, &mem), VK_SUCCESS);
    ASSERT_EQ(vk->vkBindBufferMemory(d, buffer, mem, 0), VK_SUCCESS);
    void* at = nullptr;
    ASSERT_EQ(vk->vkMapMemory(d, mem, 0, VK_WHOLE_SIZE, 0, &at), VK_SUCCESS);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < words; ++x)
            static_cast<uint32_t*>(at)[y * words + x] = picture(x, y);
    VkCommandPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    VkCommandPool pool;
    ASSERT_EQ(vk->vkCreateCommandPool(d, &pi, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo ci{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                   VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer cb;
    ASSERT_EQ(vk->vkAllocateCommandBuffers(d, &ci, &cb), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vk->vkBeginCommandBuffer(cb, &begin);
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk->vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &b);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {w, h, 1};
    vk->vkCmdCopyBufferToImage(cb, buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = 0;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vk->vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr,
                             0, nullptr, 1, &b);
    vk->vkEndCommandBuffer(cb);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    ASSERT_EQ(vk->vkQueueSubmit(q, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    ASSERT_EQ(vk->vkQueueWaitIdle(q), VK_SUCCESS);
    vk->vkDestroyCommandPool(d, pool, nullptr);
    vk->vkDestroyBuffer(d, buffer, nullptr);
    vk->vkFreeMemory(d, mem, nullptr);
}

// The window system's buffers: an acquired image is rendered on the host and, at its release,
// lands in the buffer the target maps for it, at the buffer's stride, through the combiner.
TEST_P(VkScene, ReleasedImagesLandInTheTargetsBufferAtItsStride) {
    const int w = width();
    openDevice();
    // The host queue behind the target's, seen on its way out of the host's driver.
    static VkQueue hostQueue;
    static PFN_vkGetDeviceQueue getQueue;
    hostQueue = VK_NULL_HANDLE;
    getQueue = vk_->vkGetDeviceQueue;
    vk_->vkGetDeviceQueue = [](VkDevice d, uint32_t family, uint32_t index, VkQueue* q) {
        getQueue(d, family, index, q);
        hostQueue = *q;
    };
    call(kGetQueue, Wire(w).word(kDevice).u32(0).u32(0).u64(kOut + 0x800).word(kQueue));
    vk_->vkGetDeviceQueue = getQueue;
    ASSERT_NE(hostQueue, VK_NULL_HANDLE);
    VkPhysicalDeviceMemoryProperties memory;
    vk_->vkGetPhysicalDeviceMemoryProperties(oraclePhysical_, &memory);

    struct Case {
        uint32_t width, height, stride;
        uint64_t format; // the buffer's format word: bit 32 asks for the compressed layout
        uint64_t image;
        VkFormat imageFormat;
        uint32_t texelBytes;
        bool newLinear; // a read-back image of that extent and texel size is made
    };
    // Width 100: lavapipe pads its rows to 448 bytes, the buffer's rows are 112 pixels. An
    // extent seen before gets a read-back image of its own only for another texel size; another
    // format of that size reuses it.
    const Case cases[] = {{64, 8, 64, 1, 0x6401, VK_FORMAT_R8G8B8A8_UNORM, 4, true},
                          {100, 10, 112, 1, 0x6402, VK_FORMAT_R8G8B8A8_UNORM, 4, true},
                          {100, 10, 100, 0x100000001ull, 0x6403, VK_FORMAT_R8G8B8A8_UNORM, 4, false},
                          {100, 10, 100, 0x100000001ull, 0x6404, VK_FORMAT_B8G8R8A8_UNORM, 4, false},
                          {100, 10, 112, 1, 0x6406, VK_FORMAT_R16G16B16A16_UNORM, 8, true},
                          {32, 16, 32, 1, 0x6405, VK_FORMAT_R8G8B8A8_UNORM, 4, true}};
    // The read-back images made, by the order they go in with the device: height, then width,
    // depth and texel size.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint64_t> linear;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.width * 1000 + k.stride);
        HostSpy spy(vk_);
        Wire native(w);
        native.fixed("VkNativeBufferANDROID", {{"sType", 1000010000}, {"handle", kNativeHandle}, {"stride", k.stride},
                                               {"format", 1}, {"usage", 0x900}});
        Wire m(w);
        m.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
        m.fixed("VkImageCreateInfo",
                {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"pNext", kOut + 0x400}, {"imageType", VK_IMAGE_TYPE_2D},
                 {"format", k.imageFormat}, {"extent.width", k.width}, {"extent.height", k.height},
                 {"extent.depth", 1}, {"mipLevels", 1}, {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
                 {"tiling", VK_IMAGE_TILING_OPTIMAL}, {"usage", VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT}});
        m.b.insert(m.b.end(), native.b.begin(), native.b.end());
        m.u64(k.image);
        call(kCreateImage, m);
        ASSERT_TRUE(returned_.empty());
        const VkImage hostImage = reinterpret_cast<VkImage>(uintptr_t(spy.last("vkCreateImage")));
        ASSERT_NE(hostImage, VK_NULL_HANDLE);

        // Acquired: at once, nothing back to the shim. The first image is acquired with a fence
        // and a semaphore, and its release waits on that semaphore.
        const bool first = &k == cases;
        constexpr uint64_t kFence = 0x7301, kSemaphore = 0x7302;
        if (first) {
            Wire fence(w);
            fence.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
            fence.fixed("VkFenceCreateInfo", {{"sType", VK_STRUCTURE_TYPE_FENCE_CREATE_INFO}}).u64(kFence);
            call(478, fence);
            Wire semaphore(w);
            semaphore.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
            semaphore.fixed("VkSemaphoreCreateInfo", {{"sType", VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO}})
                .u64(kSemaphore);
            call(483, semaphore);
            ASSERT_TRUE(returned_.empty());
            call(481, Wire(w).word(kDevice).u64(kFence));
            EXPECT_EQ(result(), int32_t(VK_NOT_READY));
        }
        std::string out = call(kAcquireImage, Wire(w).word(kDevice).u64(k.image).u32(uint32_t(-1))
                                                  .u64(first ? kSemaphore : 0).u64(first ? kFence : 0));
        EXPECT_TRUE(returned_.empty()) << out;
        if (first) { // signalled without the host
            call(481, Wire(w).word(kDevice).u64(kFence));
            EXPECT_TRUE(returned_.empty());
        }
        drawPicture(vk_, spy.device, hostQueue, hostImage, k.width, k.height, memory, k.texelBytes);

        const uint32_t bytes = k.stride * k.height * 4;
        memory_->put(kFrameAt, Bytes(bytes + 64, 0xEE));
        memory_->clearWriteLog();
        std::vector<uint64_t> mapped, unmapped;
        requests_ = [&](uint32_t type, const Bytes& message, Bytes* answer) {
            uint64_t a = 0;
            memcpy(&a, message.data() + 20, 8);
            if (type == 469) { // the buffer of that handle, mapped: a descriptor of 32 bytes
                mapped.push_back(a);
                append64(*answer, kFrameAt);
                append64(*answer, k.format);
                append64(*answer, 0);
                append32(*answer, bytes);
                append32(*answer, 1); // to be unmapped afterwards
                return true;
            }
            if (type == 468) {
                unmapped.push_back(a);
                append32(*answer, 1);
                return true;
            }
            return false;
        };
        const size_t created = spy.count("vkCreateImage");
        for (int again = 0; again < 2; ++again) {
            // The acquired semaphore is waited on once: the acquisition signalled it, not the host.
            Wire release(w);
            release.word(kQueue);
            if (first && again == 0)
                release.u32(1).u64(kOut + 0xA00).u64(k.image).u64(kOut + 0x900).u64(kSemaphore).u32(uint32_t(-1));
            else
                release.u32(0).u64(0).u64(k.image).u64(kOut + 0x900).u32(uint32_t(-1));
            out = call(kReleaseImage, release);
            EXPECT_TRUE(returned_.empty()) << out;
            EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        }
        requests_ = nullptr;
        if (first) { // still signalled: only a reset clears it
            call(481, Wire(w).word(kDevice).u64(kFence));
            EXPECT_TRUE(returned_.empty());
        }
        // The read-back image of that extent and texel size is made once.
        EXPECT_EQ(spy.count("vkCreateImage"), created + (k.newLinear ? 1 : 0));
        if (k.newLinear)
            linear[std::make_tuple(k.height, k.width, k.texelBytes)] = spy.last("vkCreateImage");
        EXPECT_EQ(mapped, std::vector<uint64_t>(2, kNativeHandle));
        EXPECT_EQ(unmapped, std::vector<uint64_t>(2, kFrameAt));
        writesWithin(kFrameAt, bytes);

        // The picture, row by row at the buffer's stride, the padding 0.
        Bytes want(bytes, 0);
        for (uint32_t y = 0; y < k.height; ++y)
            for (uint32_t x = 0; x < k.width; ++x) {
                const uint32_t p = picture(x, y);
                memcpy(&want[(y * k.stride + x) * 4], &p, 4);
            }
        if (!(k.format >> 32)) {
            EXPECT_EQ(memory_->get(kFrameAt, bytes), want);
            EXPECT_EQ(memory_->get(kFrameAt + bytes, 1)[0], 0xEE);
            continue;
        }
        // Compressed: the whole buffer, zero past the encoded bytes; the codec gets the picture back.
        Bytes written = memory_->get(kFrameAt, bytes);
        EXPECT_EQ(written.back(), 0);
        EXPECT_EQ(memory_->get(kFrameAt + bytes, 1)[0], 0xEE);
        olzc_opts opts;
        opts.yuv_trans = 1;
        opts.version = 5;
        OlzcDecoder decoder(3, int(k.width), int(k.height), &opts, &olzc_discard_sink);
        ASSERT_TRUE(decoder.isValid());
        Bytes decoded(bytes, 0);
        ASSERT_TRUE(decoder.decode(written.data(), written.size(), decoded.data()));
        decoded.resize(size_t(k.width) * k.height * 4);
        Bytes tight(want.begin(), want.begin() + decoded.size()); // stride == width here
        EXPECT_EQ(decoded, tight);
    }
    HostSpy spy(vk_);
    closeDevice();
    std::vector<uint64_t> want, gone;
    for (const auto& l : linear)
        want.push_back(l.second);
    for (const auto& c : spy.calls)
        if (c.first == "vkDestroyImage" && std::count(want.begin(), want.end(), c.second))
            gone.push_back(c.second);
    EXPECT_EQ(gone, want) << "released with the device, in extent order";
}

// A release waiting for its copy lets its device go: host work ahead of the copy on the same
// queue waits on an event, and a second thread's call on the device gets through while the copy
// is held up. Only then is the event set; a watchdog sets it if that call is held out instead.
TEST_P(VkScene, AReleaseWaitingForItsCopyLetsASecondThreadUseTheDevice) {
    const int w = width();
    openDevice();
    static VkQueue hostQueue;
    static PFN_vkGetDeviceQueue getQueue;
    hostQueue = VK_NULL_HANDLE;
    getQueue = vk_->vkGetDeviceQueue;
    vk_->vkGetDeviceQueue = [](VkDevice d, uint32_t family, uint32_t index, VkQueue* q) {
        getQueue(d, family, index, q);
        hostQueue = *q;
    };
    call(kGetQueue, Wire(w).word(kDevice).u32(0).u32(0).u64(kOut + 0x800).word(kQueue));
    vk_->vkGetDeviceQueue = getQueue;
    ASSERT_NE(hostQueue, VK_NULL_HANDLE);
    HostSpy spy(vk_);
    constexpr uint32_t kWidth = 64, kHeight = 8;
    constexpr uint64_t kImage = 0x6411, kFence = 0x7311;
    Wire native(w);
    native.fixed("VkNativeBufferANDROID", {{"sType", 1000010000}, {"handle", kNativeHandle}, {"stride", kWidth},
                                           {"format", 1}, {"usage", 0x900}});
    Wire m(w);
    m.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
    m.fixed("VkImageCreateInfo",
            {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"pNext", kOut + 0x400}, {"imageType", VK_IMAGE_TYPE_2D},
             {"format", VK_FORMAT_R8G8B8A8_UNORM}, {"extent.width", kWidth}, {"extent.height", kHeight},
             {"extent.depth", 1}, {"mipLevels", 1}, {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
             {"tiling", VK_IMAGE_TILING_OPTIMAL}, {"usage", VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT}});
    m.b.insert(m.b.end(), native.b.begin(), native.b.end());
    m.u64(kImage);
    call(kCreateImage, m);
    ASSERT_TRUE(returned_.empty());
    const VkDevice d = spy.device;
    ASSERT_NE(d, VK_NULL_HANDLE);

    // The host work the copy queues behind: it waits for an event only the host sets.
    VkEventCreateInfo ei{};
    ei.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
    VkEvent event = VK_NULL_HANDLE;
    ASSERT_EQ(vk_->vkCreateEvent(d, &ei, nullptr, &event), VK_SUCCESS);
    VkCommandPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vk_->vkCreateCommandPool(d, &pi, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer held = VK_NULL_HANDLE;
    ASSERT_EQ(vk_->vkAllocateCommandBuffers(d, &ai, &held), VK_SUCCESS);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ASSERT_EQ(vk_->vkBeginCommandBuffer(held, &bi), VK_SUCCESS);
    vk_->vkCmdWaitEvents(held, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr,
                         0, nullptr, 0, nullptr);
    ASSERT_EQ(vk_->vkEndCommandBuffer(held), VK_SUCCESS);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &held;
    ASSERT_EQ(vk_->vkQueueSubmit(hostQueue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);

    const uint32_t bytes = kWidth * kHeight * 4;
    memory_->put(kFrameAt, Bytes(bytes + 64, 0xEE));
    std::mutex m2;
    std::condition_variable cv;
    bool through = false, forced = false;
    // The hang guard: sets the event itself when the second call is held out, and says so.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(m2);
        forced = !cv.wait_for(hold, std::chrono::seconds(60), [&] { return through; });
        hold.unlock();
        vk_->vkSetEvent(d, event);
    });
    constexpr uint64_t kSecond = kTid + 1;
    std::map<uint64_t, int32_t> sent{{kTid, VK_SUCCESS}, {kSecond, VK_SUCCESS}};
    std::set<uint64_t> left;
    bool entered = false;
    std::string out;
    {
        WaitSpy waits(vk_);
        testing::internal::CaptureStdout();
        Wire release(w);
        release.word(kQueue).u32(0).u64(0).u64(kImage).u64(kOut + 0x900).u32(uint32_t(-1));
        channel_->send(message(kReleaseImage, pid(), kTid, release.b));
        entered = waits.entered();
        Wire fence(w);
        fence.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
        fence.fixed("VkFenceCreateInfo", {{"sType", VK_STRUCTURE_TYPE_FENCE_CREATE_INFO}}).u64(kFence);
        channel_->send(message(478, pid(), kSecond, fence.b));
        for (int i = 0; i < 256 && left.size() < 2; ++i) {
            int rc = 0;
            Bytes head = channel_->receive(20, &rc);
            if (rc != 20) {
                ADD_FAILURE() << "the reconciler stopped talking";
                break;
            }
            const Header h = parse(head);
            Bytes body = h.bytes > 20 ? channel_->receive(h.bytes - 20) : Bytes();
            Bytes answer;
            if (h.type == 439) {
                left.insert(h.tid);
                if (h.tid == kSecond) {
                    {
                        std::lock_guard<std::mutex> hold(m2);
                        through = true;
                    }
                    cv.notify_all();
                }
                continue;
            }
            if (h.type == 438 && body.size() == 5) {
                memcpy(&sent[h.tid], body.data() + 1, 4);
                continue;
            }
            if (h.type == 469) { // the target's buffer, mapped, to be unmapped afterwards
                append64(answer, kFrameAt);
                append64(answer, 1);
                append64(answer, 0);
                append32(answer, bytes);
                append32(answer, 1);
            } else if (h.type == 468) {
                append32(answer, 1);
            } else if (h.type == 443) {
                continue; // a free waits for no answer
            } else if (h.type != 440 && h.type != 441) {
                ADD_FAILURE() << "unexpected request " << h.type;
                continue;
            }
            channel_->send(confirmation(pid(), h.tid, 0, answer));
        }
        {
            std::lock_guard<std::mutex> hold(m2);
            through = true; // the watchdog is let go however the loop ended
        }
        cv.notify_all();
        watchdog.join();
        out = testing::internal::GetCapturedStdout();
        inFlight_ = kReleaseImage;
        settle();
    }
    EXPECT_TRUE(entered) << out;
    EXPECT_FALSE(forced) << "the release's wait held the second thread out";
    EXPECT_EQ(left, (std::set<uint64_t>{kTid, kSecond})) << out;
    EXPECT_EQ(sent[kTid], VK_SUCCESS) << out;
    EXPECT_EQ(sent[kSecond], VK_SUCCESS) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    // The copy still landed: every byte of the frame was written, none past it.
    EXPECT_NE(memory_->get(kFrameAt, bytes), Bytes(bytes, 0xEE));
    EXPECT_EQ(memory_->get(kFrameAt + bytes, 1)[0], 0xEE);
    vk_->vkQueueWaitIdle(hostQueue);
    vk_->vkFreeCommandBuffers(d, pool, 1, &held);
    vk_->vkDestroyCommandPool(d, pool, nullptr);
    vk_->vkDestroyEvent(d, event, nullptr);
    call(479, Wire(w).word(kDevice).u64(kFence).u64(0));
    call(kDestroyImage, Wire(w).word(kDevice).u64(kImage).u64(0));
    closeDevice();
}

// Releases and acquisitions that name what the device does not know do no host work, and the
// refusal reaches the shim.
TEST_P(VkScene, ReleasesOfUnknownImagesSemaphoresAndQueuesDoNoHostWork) {
    const int w = width();
    openDevice();
    call(kGetQueue, Wire(w).word(kDevice).u32(0).u32(0).u64(kOut + 0x800).word(kQueue));
    HostSpy spy(vk_);
    struct Case {
        const char* what;
        uint32_t type;
        Wire wire;
        const char* line;
    };
    const Case cases[] = {
        {"unknown image", kReleaseImage, Wire(w).word(kQueue).u32(0).u64(0).u64(0x9999).u64(0),
         "Could not find a host<=>target vulkan image mapping for target"},
        {"unknown semaphore", kReleaseImage,
         Wire(w).word(kQueue).u32(1).u64(kOut + 0xA00).u64(0x9999).u64(0).u64(0x5E3),
         "Could not find a host<=>target vulkan semaphore mapping for target"},
        {"unknown queue", kReleaseImage, Wire(w).word(0x4444).u32(0).u64(0).u64(0x9999).u64(0),
         "Could not retrieve device data for target queue"},
        {"acquire of an unknown image", kAcquireImage, Wire(w).word(kDevice).u64(0x9999).u32(0).u64(0).u64(0),
         "Could not find a host<=>target vulkan image mapping for target"},
        {"usage on an unknown device", kGrallocUsage, Wire(w).word(0x3333).u32(37).u32(0x10).u64(0),
         "Could not retrieve device data for target device"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string out = call(k.type, k.wire);
        EXPECT_NE(out.find(k.line), std::string::npos) << out;
        EXPECT_EQ(result(), int32_t(VK_ERROR_OUT_OF_HOST_MEMORY));
    }
    EXPECT_TRUE(spy.calls.empty());
    call(kGrallocUsage, Wire(w).word(kDevice).u32(37).u32(0x10).u64(0));
    EXPECT_TRUE(returned_.empty());
    closeDevice();
}

// Headless there is no host surface: a surface the target names is lost, with no host call;
// lavapipe has no displays, so the display queries count none.
TEST_P(VkScene, HeadlessSurfacesAreLostAndDisplaysCountNone) {
    const int w = width();
    openDevice();
    const std::string support = call(kSurfaceSupport, Wire(w).word(kPhysical).u32(0).u64(0x5F00).u64(kOut + 0x10));
    EXPECT_EQ(result(), int32_t(VK_ERROR_SURFACE_LOST_KHR));
    EXPECT_NE(support.find("!!!vk_vkGetPhysicalDeviceSurfaceSupportKHR(target_process_id="), std::string::npos);
    call(kSurfaceCapabilities, Wire(w).word(kPhysical).u64(0x5F00).u64(kOut + 0x20));
    EXPECT_EQ(result(), int32_t(VK_ERROR_SURFACE_LOST_KHR));
    call(kSurfaceFormats, Wire(w).word(kPhysical).u64(0x5F00).u64(kOut + 0x10).u64(0).u32(0));
    EXPECT_EQ(result(), int32_t(VK_ERROR_SURFACE_LOST_KHR));
    Wire swapchain(w);
    swapchain.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
    swapchain.fixed("VkSwapchainCreateInfoKHR", {{"sType", VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR},
                                                 {"surface", 0x5F00}, {"minImageCount", 2}});
    swapchain.u64(0x5C01);
    call(kCreateSwapchain, swapchain);
    EXPECT_EQ(result(), int32_t(VK_ERROR_SURFACE_LOST_KHR));
    const std::string gone = call(kDestroySwapchain, Wire(w).word(kDevice).u64(0x5C01).u64(0));
    EXPECT_NE(gone.find("Could not find a host<=>target vulkan swapchain khr mapping for target"), std::string::npos);
    // Destroying a null swapchain is valid usage: nothing to do, nothing to report.
    std::string none = call(kDestroySwapchain, Wire(w).word(kDevice).u64(0).u64(0));
    EXPECT_EQ(none.find("FATAL"), std::string::npos) << none;
    none = call(580, Wire(w).word(kInstance).u64(0).u64(0)); // vkDestroySurfaceKHR
    EXPECT_EQ(none.find("FATAL [RECONCILER] Could not"), std::string::npos) << none;
    EXPECT_NE(none.find("!!!vk_vkDestroySurfaceKHR("), std::string::npos) << none;
    EXPECT_EQ(read32(kOut + 0x10), 0u);

    // Count-only and with room: 0 either way, and VK_SUCCESS.
    memory_->put(kOut + 0x30, Bytes(4, 0xAB));
    call(kDisplayProperties, Wire(w).word(kPhysical).u64(kOut + 0x30).u64(0).u32(0));
    EXPECT_TRUE(returned_.empty());
    EXPECT_EQ(read32(kOut + 0x30), 0u);
    memory_->put(kOut + 0x30, Bytes(4, 0xAB));
    memory_->put(kOut + 0x40, Bytes(64, 0xCD));
    Wire room(w);
    room.word(kPhysical).u64(kOut + 0x30).u64(kOut + 0x40).u32(1);
    room.b.resize(room.b.size() + 16, 0);
    call(kPlaneProperties, room);
    EXPECT_TRUE(returned_.empty());
    EXPECT_EQ(read32(kOut + 0x30), 0u);
    EXPECT_EQ(memory_->get(kOut + 0x40, 64), Bytes(64, 0xCD));
    closeDevice();
}

constexpr uint32_t kPlaneDisplays = 592, kModeProperties = 593, kPlaneCapabilities = 595;

// The host's displays, surfaces and modes as a driver with VK_KHR_display would give them: the
// import table's entries, put back at the end.
struct FakeDisplays {
    static constexpr uint64_t kHostDisplay = 0xAAAA0002, kHostMode = 0xBBBB0001, kHostSurface = 0xCCCC0001;
    static int hostCalls;
    hostwire_vk_imports* table;
    hostwire_vk_imports saved;
    explicit FakeDisplays(hostwire_vk_imports* t) : table(t), saved(*t) {
        hostCalls = 0;
        t->vkGetPhysicalDeviceDisplayPropertiesKHR = [](VkPhysicalDevice, uint32_t* n, VkDisplayPropertiesKHR* p) {
            ++hostCalls;
            static const char name[] = "host panel";
            if (p) {
                *n = *n < 2 ? *n : 2;
                for (uint32_t i = 0; i < *n; ++i) {
                    p[i] = {};
                    p[i].display = VkDisplayKHR(kHostDisplay - 1 + i);
                    p[i].displayName = name;
                    p[i].physicalResolution = {1920, 1080 + i};
                    p[i].persistentContent = VK_TRUE;
                }
                return *n < 2 ? VK_INCOMPLETE : VK_SUCCESS;
            }
            *n = 2;
            return VK_SUCCESS;
        };
        t->vkGetDisplayPlaneSupportedDisplaysKHR = [](VkPhysicalDevice, uint32_t, uint32_t* n, VkDisplayKHR* d) {
            ++hostCalls;
            if (d && *n)
                d[0] = VkDisplayKHR(kHostDisplay);
            *n = 1;
            return VK_SUCCESS;
        };
        t->vkGetDisplayModePropertiesKHR = [](VkPhysicalDevice, VkDisplayKHR d, uint32_t* n,
                                              VkDisplayModePropertiesKHR* m) {
            ++hostCalls;
            EXPECT_EQ(uint64_t(d), kHostDisplay);
            if (m && *n)
                m[0] = {VkDisplayModeKHR(kHostMode), {{1920, 1081}, 60000}};
            *n = 1;
            return VK_SUCCESS;
        };
        t->vkGetDisplayPlaneCapabilitiesKHR = [](VkPhysicalDevice, VkDisplayModeKHR m, uint32_t,
                                                 VkDisplayPlaneCapabilitiesKHR* c) {
            ++hostCalls;
            EXPECT_EQ(uint64_t(m), kHostMode);
            *c = {};
            c->supportedAlpha = 1;
            c->maxDstExtent = {1920, 777};
            return VK_SUCCESS;
        };
        t->vkGetPhysicalDeviceSurfaceCapabilitiesKHR = [](VkPhysicalDevice, VkSurfaceKHR s,
                                                          VkSurfaceCapabilitiesKHR* c) {
            ++hostCalls;
            EXPECT_EQ(uint64_t(s), kHostSurface);
            *c = {};
            c->minImageCount = 2;
            c->supportedUsageFlags = 0x9F;
            return VK_SUCCESS;
        };
    }
    ~FakeDisplays() { *table = saved; }
    FakeDisplays(const FakeDisplays&) = delete;
    FakeDisplays& operator=(const FakeDisplays&) = delete;
};
int FakeDisplays::hostCalls = 0;

// What the host's displays and surfaces answer reaches the target whole, in its layout, with
// displays and modes under values the reconciler chose and no host address in it.
TEST_P(VkScene, DisplayAndSurfaceAnswersReachTheTargetWholeWithoutHostHandles) {
    const int w = width();
    openDevice();
    FakeDisplays fake(vk_);
    const size_t props = sizeOf("VkDisplayPropertiesKHR", w);
    EXPECT_EQ(props, w == 64 ? 48u : 40u);
    memory_->put(kOut + 0x40, Bytes(3 * props, 0xCD));
    Wire room(w);
    room.word(kPhysical).u64(kOut + 0x30).u64(kOut + 0x40).u32(2);
    room.b.resize(room.b.size() + 2 * props, 0);
    const std::string line = call(kDisplayProperties, room);
    EXPECT_NE(line.find("FATAL [RECONCILER] !!!vk_vkGetPhysicalDeviceDisplayPropertiesKHR(target_process_id="),
              std::string::npos)
        << line;
    EXPECT_TRUE(returned_.empty());
    EXPECT_EQ(read32(kOut + 0x30), 2u);
    uint64_t values[2];
    for (int i = 0; i < 2; ++i) {
        const uint64_t at = kOut + 0x40 + i * props;
        values[i] = read64(at + offsetOf("VkDisplayPropertiesKHR", "display", w));
        EXPECT_NE(values[i], 0u);
        EXPECT_NE(values[i], FakeDisplays::kHostDisplay - 1 + i);
        EXPECT_EQ(memory_->get(at + offsetOf("VkDisplayPropertiesKHR", "displayName", w), w / 8), Bytes(w / 8, 0));
        EXPECT_EQ(read32(at + offsetOf("VkDisplayPropertiesKHR", "physicalResolution.height", w)), 1080u + i);
        EXPECT_EQ(read32(at + offsetOf("VkDisplayPropertiesKHR", "persistentContent", w)), 1u);
    }
    EXPECT_NE(values[0], values[1]);
    EXPECT_EQ(memory_->get(kOut + 0x40 + 2 * props, uint32_t(props)), Bytes(props, 0xCD));
    // An array whose room the target does not tell holds none of them.
    memory_->put(kOut + 0x600, Bytes(3 * props, 0xCD));
    const std::string untold = call(kDisplayProperties, Wire(w).word(kPhysical).u64(0).u64(kOut + 0x600));
    EXPECT_EQ(result(), int32_t(VK_INCOMPLETE)) << untold;
    EXPECT_EQ(memory_->get(kOut + 0x600, uint32_t(3 * props)), Bytes(3 * props, 0xCD));

    // The plane's display is the same value; its mode gets one of its own.
    Wire planes(w);
    planes.word(kPhysical).u32(0).u64(kOut + 0x30).u64(kOut + 0x200).u32(1);
    planes.b.resize(planes.b.size() + 8, 0);
    call(kPlaneDisplays, planes);
    EXPECT_EQ(read64(kOut + 0x200), values[1]);
    Wire modes(w);
    modes.word(kPhysical).u64(values[1]).u64(kOut + 0x30).u64(kOut + 0x300).u32(1);
    modes.b.resize(modes.b.size() + 24, 0);
    call(kModeProperties, modes);
    EXPECT_TRUE(returned_.empty());
    const uint64_t mode = read64(kOut + 0x300);
    EXPECT_NE(mode, 0u);
    EXPECT_NE(mode, FakeDisplays::kHostMode);
    EXPECT_EQ(read32(kOut + 0x300 + offsetOf("VkDisplayModePropertiesKHR", "parameters.refreshRate", w)), 60000u);

    // Capabilities: the last member lands too, at both widths.
    memory_->put(kOut + 0x400, Bytes(80, 0xCD));
    call(kPlaneCapabilities, Wire(w).word(kPhysical).u64(mode).u32(0).u64(kOut + 0x400));
    EXPECT_TRUE(returned_.empty());
    EXPECT_EQ(read32(kOut + 0x400 + 64), 777u);
    EXPECT_EQ(memory_->get(kOut + 0x400 + 68, 4), Bytes(4, 0xCD));
    ASSERT_TRUE(lib_->function<bool (*)(int, uint64_t, uint64_t)>("TEST_ONLY_reconciler_vk_enter_surface")(
        pid(), 0x5F01, FakeDisplays::kHostSurface));
    memory_->put(kOut + 0x500, Bytes(64, 0xCD));
    call(kSurfaceCapabilities, Wire(w).word(kPhysical).u64(0x5F01).u64(kOut + 0x500));
    EXPECT_TRUE(returned_.empty());
    EXPECT_EQ(read32(kOut + 0x500), 2u);
    EXPECT_EQ(read32(kOut + 0x500 + 48), 0x9Fu);
    EXPECT_EQ(memory_->get(kOut + 0x500 + 52, 4), Bytes(4, 0xCD));

    // Names the reconciler never gave: no host call. A display value is no mode.
    const int before = FakeDisplays::hostCalls;
    Wire unknown(w);
    unknown.word(kPhysical).u64(FakeDisplays::kHostDisplay).u64(kOut + 0x30).u64(0).u32(0);
    std::string out = call(kModeProperties, unknown);
    EXPECT_NE(out.find("Could not find a host<=>target vulkan display khr mapping for target"), std::string::npos);
    EXPECT_EQ(result(), int32_t(VK_ERROR_OUT_OF_HOST_MEMORY));
    out = call(kPlaneCapabilities, Wire(w).word(kPhysical).u64(values[0]).u32(0).u64(kOut + 0x400));
    EXPECT_NE(out.find("Could not find a host<=>target vulkan display mode khr mapping for target"), std::string::npos);
    EXPECT_EQ(result(), int32_t(VK_ERROR_OUT_OF_HOST_MEMORY));
    EXPECT_EQ(FakeDisplays::hostCalls, before);
    closeDevice();
}

constexpr uint32_t kAcquireNextImage = 588, kQueuePresent = 589, kDestroySurface = 580, kSwapchainImages = 587;

// A host swapchain on an X window the test made, its surface entered through the test seam: the
// target creates it, lists its images (under values of the reconciler's), acquires and presents.
// Run on an Xvfb display of its own, by a copy of this program.
TEST_P(VkScene, HostSwapchainsWorkOnATestMadeXSurface) {
    const int w = width();
    if (!getenv("VK_SCENE_UNDER_X")) {
        vp_testing::TempDir dir;
        const std::string test = std::string("Widths/VkScene.HostSwapchainsWorkOnATestMadeXSurface/Target") +
                                 std::to_string(w);
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        dir.write("run.sh", "VK_SCENE_UNDER_X=1 exec " + vp_testing::shellQuoted(self) + " --gtest_filter=" +
                                vp_testing::shellQuoted(test) + "\n");
        const vp_testing::ChildResult r = vp_testing::runUnderXvfb(dir.file("run.sh"), std::chrono::milliseconds(60000));
        ASSERT_TRUE(r.exited) << r.out << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
        return;
    }
    // The host instance, device and swapchain behind the target's, seen leaving the driver.
    static VkInstance hostInstance;
    static VkSwapchainKHR hostSwapchain;
    static VkDevice hostDevice;
    static PFN_vkCreateInstance createHostInstance;
    static PFN_vkCreateSwapchainKHR createHostSwapchain;
    static VkSwapchainKHR oldGiven;
    createHostInstance = vk_->vkCreateInstance;
    createHostSwapchain = vk_->vkCreateSwapchainKHR;
    vk_->vkCreateInstance = [](const VkInstanceCreateInfo* i, const VkAllocationCallbacks* a, VkInstance* out) {
        VkResult r = createHostInstance(i, a, out);
        hostInstance = *out;
        return r;
    };
    vk_->vkCreateSwapchainKHR = [](VkDevice d, const VkSwapchainCreateInfoKHR* i, const VkAllocationCallbacks* a,
                                   VkSwapchainKHR* out) {
        oldGiven = i->oldSwapchain;
        VkResult r = createHostSwapchain(d, i, a, out);
        hostSwapchain = *out;
        hostDevice = d;
        return r;
    };
    ASSERT_EQ(createInstance({"VK_KHR_surface", "VK_KHR_xlib_surface"}, {}).find("WARN"), std::string::npos);
    enumerate(kInstance, 1, true);
    ASSERT_EQ(createDevice(kPhysical, {"VK_KHR_swapchain"}, false).find("WARN"), std::string::npos);
    call(kGetQueue, Wire(w).word(kDevice).u32(0).u32(0).u64(kOut + 0x800).word(kQueue));
    vk_->vkCreateInstance = createHostInstance;

    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 96, 64, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
    auto createXlib = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
        vk_->vkGetInstanceProcAddr(hostInstance, "vkCreateXlibSurfaceKHR"));
    ASSERT_NE(createXlib, nullptr);
    VkXlibSurfaceCreateInfoKHR si{};
    si.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
    si.dpy = x;
    si.window = window;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    ASSERT_EQ(createXlib(hostInstance, &si, nullptr, &surface), VK_SUCCESS);
    constexpr uint64_t kSurface = 0x5F02, kSwapchain = 0x5C02;
    ASSERT_TRUE(lib_->function<bool (*)(int, uint64_t, uint64_t)>("TEST_ONLY_reconciler_vk_enter_surface")(
        pid(), kSurface, uint64_t(surface)));

    call(kSurfaceSupport, Wire(w).word(kPhysical).u32(0).u64(kSurface).u64(kOut + 0x10));
    EXPECT_TRUE(returned_.empty());
    EXPECT_EQ(read32(kOut + 0x10), 1u);
    call(kSurfaceCapabilities, Wire(w).word(kPhysical).u64(kSurface).u64(kOut + 0x20));
    EXPECT_TRUE(returned_.empty());
    const auto caps = fetch<VkSurfaceCapabilitiesKHR>("VkSurfaceCapabilitiesKHR", kOut + 0x20);
    EXPECT_EQ(caps.currentExtent.width, 96u);
    EXPECT_EQ(caps.currentExtent.height, 64u);
    Wire formats(w);
    formats.word(kPhysical).u64(kSurface).u64(kOut + 0x10).u64(kOut + 0x100).u32(4);
    formats.b.resize(formats.b.size() + 32, 0);
    call(kSurfaceFormats, formats);
    EXPECT_GE(read32(kOut + 0x10), 1u);
    const auto format = fetch<VkSurfaceFormatKHR>("VkSurfaceFormatKHR", kOut + 0x100);

    Wire create(w);
    create.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
    create.fixed("VkSwapchainCreateInfoKHR",
                 {{"sType", VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR}, {"pNext", 0xBAD}, {"surface", kSurface},
                  {"minImageCount", std::max(3u, caps.minImageCount)}, {"imageFormat", format.format},
                  {"imageColorSpace", format.colorSpace}, {"imageExtent.width", 96}, {"imageExtent.height", 64},
                  {"imageArrayLayers", 1}, {"imageUsage", VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
                  {"preTransform", caps.currentTransform}, {"compositeAlpha", VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR},
                  {"presentMode", VK_PRESENT_MODE_FIFO_KHR}, {"clipped", 1}});
    create.u64(kSwapchain);
    std::string out = call(kCreateSwapchain, create);
    ASSERT_TRUE(returned_.empty()) << out;

    // The images: the host's count, under values that are not the host's handles.
    call(kSwapchainImages, Wire(w).word(kDevice).u64(kSwapchain).u64(kOut + 0x10).u64(0).u32(0));
    const uint32_t count = read32(kOut + 0x10);
    ASSERT_GE(count, 3u);
    Wire list(w);
    list.word(kDevice).u64(kSwapchain).u64(kOut + 0x10).u64(kOut + 0x200).u32(count);
    list.b.resize(list.b.size() + 8 * count, 0);
    call(kSwapchainImages, list);
    EXPECT_TRUE(returned_.empty());
    std::vector<VkImage> host(count);
    uint32_t n = count;
    ASSERT_EQ(vk_->vkGetSwapchainImagesKHR(hostDevice, hostSwapchain, &n,
                                           host.data()),
              VK_SUCCESS);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t value = read64(kOut + 0x200 + 8 * i);
        EXPECT_NE(value, 0u);
        EXPECT_NE(value, uint64_t(host[i]));
    }
    // Room for one image less: that many values, the same ones, and VK_INCOMPLETE.
    const auto all = memory_->get(kOut + 0x200, 8 * count);
    memory_->put(kOut + 0x200, Bytes(8 * count, 0xCD));
    Wire fewer(w);
    fewer.word(kDevice).u64(kSwapchain).u64(kOut + 0x10).u64(kOut + 0x200).u32(count - 1);
    fewer.b.resize(fewer.b.size() + 8 * (count - 1), 0);
    call(kSwapchainImages, fewer);
    EXPECT_EQ(result(), int32_t(VK_INCOMPLETE));
    EXPECT_EQ(read32(kOut + 0x10), count - 1);
    const auto got = memory_->get(kOut + 0x200, 8 * count);
    EXPECT_TRUE(std::equal(all.begin(), all.end() - 8, got.begin()));
    EXPECT_EQ(memory_->get(kOut + 0x200 + 8 * (count - 1), 8), Bytes(8, 0xCD));

    // Acquire, then present what was acquired.
    call(kAcquireNextImage,
         Wire(w).word(kDevice).u64(kSwapchain).u64(UINT64_MAX).u64(0).u64(0).u64(kOut + 0x30).u32(0));
    EXPECT_TRUE(returned_.empty());
    const uint32_t index = read32(kOut + 0x30);
    EXPECT_LT(index, count);
    Wire present(w);
    present.word(kQueue).u64(kOut + 0x300);
    present.fixed("VkPresentInfoKHR", {{"sType", VK_STRUCTURE_TYPE_PRESENT_INFO_KHR}, {"swapchainCount", 1},
                                      {"pSwapchains", kOut + 0x400}, {"pImageIndices", kOut + 0x500}});
    present.u64(kSwapchain).u32(index);
    out = call(kQueuePresent, present);
    EXPECT_TRUE(returned_.empty()) << out;
    call(kQueueWaitIdle, Wire(w).word(kQueue));

    // A successor of a swapchain the host never held: the line, and the host makes it retiring
    // nothing; its answer is the target's.
    auto successorOf = [&](uint64_t old) {
        Wire m(w);
        m.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
        m.fixed("VkSwapchainCreateInfoKHR",
                {{"sType", VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR}, {"surface", kSurface},
                 {"minImageCount", std::max(3u, caps.minImageCount)}, {"imageFormat", format.format},
                 {"imageColorSpace", format.colorSpace}, {"imageExtent.width", 96}, {"imageExtent.height", 64},
                 {"imageArrayLayers", 1}, {"imageUsage", VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
                 {"preTransform", caps.currentTransform}, {"compositeAlpha", VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR},
                 {"presentMode", VK_PRESENT_MODE_FIFO_KHR}, {"clipped", 1}, {"oldSwapchain", old}});
        return m;
    };
    {
        const VkSwapchainKHR paired = hostSwapchain;
        hostSwapchain = VK_NULL_HANDLE;
        oldGiven = VkSwapchainKHR(uint64_t(0xBAD));
        out = call(kCreateSwapchain, successorOf(0x5C99).u64(0x5C03));
        EXPECT_NE(out.find("WARN [RECONCILER] vk_vkCreateSwapchainKHR: could not accomplish a host<=>target mapping "
                           "for argument pCreateInfo\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
        ASSERT_NE(hostSwapchain, VK_NULL_HANDLE) << out;
        EXPECT_EQ(oldGiven, VK_NULL_HANDLE);
        EXPECT_TRUE(returned_.empty()) << out;
        out = call(kDestroySwapchain, Wire(w).word(kDevice).u64(0x5C03).u64(0));
        EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
        hostSwapchain = paired;
    }

    // A successor under the handle the target already has: the host keeps it, unpaired.
    Wire again(w);
    again.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
    again.fixed("VkSwapchainCreateInfoKHR",
                {{"sType", VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR}, {"surface", kSurface},
                 {"minImageCount", std::max(3u, caps.minImageCount)}, {"imageFormat", format.format},
                 {"imageColorSpace", format.colorSpace}, {"imageExtent.width", 96}, {"imageExtent.height", 64},
                 {"imageArrayLayers", 1}, {"imageUsage", VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
                 {"preTransform", caps.currentTransform}, {"compositeAlpha", VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR},
                 {"presentMode", VK_PRESENT_MODE_FIFO_KHR}, {"clipped", 1}, {"oldSwapchain", kSwapchain}});
    const VkSwapchainKHR first = hostSwapchain;
    out = call(kCreateSwapchain, again.u64(kSwapchain));
    vk_->vkCreateSwapchainKHR = createHostSwapchain;
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not create a host<=>target vulkan instance mapping for host-side "
                       "swapchainkhr ["),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("] and target-side swapchainkhr [0x5c02]\n"), std::string::npos) << out;
    static std::vector<VkSwapchainKHR> gone;
    static PFN_vkDestroySwapchainKHR destroyHostSwapchain;
    gone.clear();
    destroyHostSwapchain = vk_->vkDestroySwapchainKHR;
    vk_->vkDestroySwapchainKHR = [](VkDevice d, VkSwapchainKHR s, const VkAllocationCallbacks* a) {
        gone.push_back(s);
        destroyHostSwapchain(d, s, a);
    };
    const VkSwapchainKHR successor = hostSwapchain;
    ASSERT_NE(successor, first);

    out = call(kDestroySwapchain, Wire(w).word(kDevice).u64(kSwapchain).u64(0));
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
    // The null swapchain goes to the host as it is.
    out = call(kDestroySwapchain, Wire(w).word(kDevice).u64(0).u64(0));
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    vk_->vkDestroySwapchainKHR = destroyHostSwapchain;
    // Only the paired one went; the target cannot name the other, so the test lets it go.
    EXPECT_EQ(gone, (std::vector<VkSwapchainKHR>{first, VK_NULL_HANDLE}));
    destroyHostSwapchain(hostDevice, successor, nullptr);
    out = call(kDestroySurface, Wire(w).word(kInstance).u64(kSurface).u64(0));
    EXPECT_EQ(out.find("FATAL [RECONCILER] Could"), std::string::npos) << out;
    call(kSurfaceSupport, Wire(w).word(kPhysical).u32(0).u64(kSurface).u64(kOut + 0x10));
    EXPECT_EQ(result(), int32_t(VK_ERROR_SURFACE_LOST_KHR));
    closeDevice();
    XDestroyWindow(x, window);
    XCloseDisplay(x);
}

// Host listings that fail once they are asked for their entries: three to count (with the result
// the count-only query is given), the first entry filled when `fills`, one entry answered.
struct FailingListings {
    static VkResult counted;
    static bool fills;
    template <typename T>
    static VkResult answer(uint32_t* n, T* items, T first) {
        if (!items) {
            *n = 3;
            return counted;
        }
        if (*n && fills)
            items[0] = first;
        *n = *n < 1 ? *n : 1;
        return VK_ERROR_INITIALIZATION_FAILED;
    }
};
VkResult FailingListings::counted = VK_SUCCESS;
bool FailingListings::fills = true;

constexpr uint64_t kFailingHostDisplay = 0xAAAA0007, kFailingHostImage = 0xDDDD0001;

// A listing the host fails still gives the target the count the host answered and the entries it
// left (displays and images a failed call left null stay 0), with the host's result: layers,
// surface formats and present modes, displays, planes, a plane's displays and swapchain images.
TEST_P(VkScene, ListingsTheHostFailsStillWriteTheirCountsAndEntries) {
    const int w = width();
    ASSERT_NO_FATAL_FAILURE(openDevice());
    const hostwire_vk_imports saved = *vk_;
    constexpr uint64_t kSurface = 0x5F03, kSwapchain = 0x5C03, kHostSwapchain = 0xEEEE0001;
    ASSERT_TRUE(lib_->function<bool (*)(int, uint64_t, uint64_t)>("TEST_ONLY_reconciler_vk_enter_surface")(
        pid(), kSurface, 0xCCCC0003));
    vk_->vkEnumerateInstanceLayerProperties = [](uint32_t* n, VkLayerProperties* p) {
        VkLayerProperties first{};
        strcpy(first.layerName, "VK_LAYER_failing");
        first.specVersion = 7;
        return FailingListings::answer(n, p, first);
    };
    vk_->vkEnumerateDeviceLayerProperties = [](VkPhysicalDevice, uint32_t* n, VkLayerProperties* p) {
        VkLayerProperties first{};
        strcpy(first.layerName, "VK_LAYER_failing");
        first.specVersion = 7;
        return FailingListings::answer(n, p, first);
    };
    vk_->vkGetPhysicalDeviceSurfaceFormatsKHR = [](VkPhysicalDevice, VkSurfaceKHR, uint32_t* n,
                                                   VkSurfaceFormatKHR* f) {
        return FailingListings::answer(n, f, VkSurfaceFormatKHR{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR});
    };
    vk_->vkGetPhysicalDeviceSurfacePresentModesKHR = [](VkPhysicalDevice, VkSurfaceKHR, uint32_t* n,
                                                        VkPresentModeKHR* m) {
        return FailingListings::answer(n, m, VK_PRESENT_MODE_FIFO_RELAXED_KHR);
    };
    vk_->vkGetPhysicalDeviceDisplayPropertiesKHR = [](VkPhysicalDevice, uint32_t* n, VkDisplayPropertiesKHR* p) {
        VkDisplayPropertiesKHR first{};
        first.display = VkDisplayKHR(kFailingHostDisplay);
        first.physicalResolution = {640, 481};
        return FailingListings::answer(n, p, first);
    };
    vk_->vkGetPhysicalDeviceDisplayPlanePropertiesKHR = [](VkPhysicalDevice, uint32_t* n,
                                                           VkDisplayPlanePropertiesKHR* p) {
        return FailingListings::answer(n, p, VkDisplayPlanePropertiesKHR{VK_NULL_HANDLE, 5});
    };
    vk_->vkGetDisplayPlaneSupportedDisplaysKHR = [](VkPhysicalDevice, uint32_t, uint32_t* n, VkDisplayKHR* d) {
        return FailingListings::answer(n, d, VkDisplayKHR(kFailingHostDisplay));
    };
    vk_->vkCreateSwapchainKHR = [](VkDevice, const VkSwapchainCreateInfoKHR*, const VkAllocationCallbacks*,
                                   VkSwapchainKHR* out) {
        *out = VkSwapchainKHR(kHostSwapchain);
        return VK_SUCCESS;
    };
    vk_->vkDestroySwapchainKHR = [](VkDevice, VkSwapchainKHR, const VkAllocationCallbacks*) {};
    vk_->vkGetSwapchainImagesKHR = [](VkDevice, VkSwapchainKHR, uint32_t* n, VkImage* images) {
        return FailingListings::answer(n, images, VkImage(kFailingHostImage));
    };
    Wire swapchain(w);
    swapchain.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
    swapchain.fixed("VkSwapchainCreateInfoKHR", {{"sType", VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR},
                                                 {"surface", kSurface}, {"minImageCount", 2}});
    swapchain.u64(kSwapchain);
    std::string out = call(kCreateSwapchain, swapchain);
    ASSERT_TRUE(returned_.empty()) << out;

    // Each listing: its name, its message for a count address, an array address (0 for none) and
    // a room, the size of one entry in the target's layout, and what entry 0 must hold, filled by
    // the host or left by it as the reconciler gave it (zeros).
    const size_t props = sizeOf("VkDisplayPropertiesKHR", w);
    const struct {
        const char* name;
        uint32_t type;
        std::function<Wire(uint64_t, uint64_t, uint32_t)> message;
        size_t entry;
        std::function<void(uint64_t at, bool filled)> first;
    } listings[] = {
        {"vk_vkEnumerateInstanceLayerProperties", kInstanceLayers,
         [&](uint64_t c, uint64_t a, uint32_t n) { return Wire(w).u64(c).u64(a).u32(n); }, 520,
         [&](uint64_t at, bool filled) {
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory_->get(at, 256).data())),
                       filled ? "VK_LAYER_failing" : "");
             EXPECT_EQ(read32(at + 256), filled ? 7u : 0u);
         }},
        {"vk_vkEnumerateDeviceLayerProperties", 459,
         [&](uint64_t c, uint64_t a, uint32_t n) { return Wire(w).word(kPhysical).u64(c).u64(a).u32(n); }, 520,
         [&](uint64_t at, bool filled) { EXPECT_EQ(read32(at + 256), filled ? 7u : 0u); }},
        {"vk_vkGetPhysicalDeviceSurfaceFormatsKHR", kSurfaceFormats,
         [&](uint64_t c, uint64_t a, uint32_t n) {
             Wire m(w);
             m.word(kPhysical).u64(kSurface).u64(c).u64(a).u32(n);
             m.b.resize(m.b.size() + (a ? 8 * n : 0), 0);
             return m;
         },
         8, [&](uint64_t at, bool filled) { EXPECT_EQ(read32(at), filled ? uint32_t(VK_FORMAT_B8G8R8A8_UNORM) : 0u); }},
        {"vk_vkGetPhysicalDeviceSurfacePresentModesKHR", 584,
         [&](uint64_t c, uint64_t a, uint32_t n) {
             Wire m(w);
             m.word(kPhysical).u64(kSurface).u64(c).u64(a).u32(n);
             m.b.resize(m.b.size() + (a ? 4 * n : 0), 0);
             return m;
         },
         4, [&](uint64_t at, bool filled) {
             EXPECT_EQ(read32(at), filled ? uint32_t(VK_PRESENT_MODE_FIFO_RELAXED_KHR) : 0u);
         }},
        {"vk_vkGetPhysicalDeviceDisplayPropertiesKHR", kDisplayProperties,
         [&](uint64_t c, uint64_t a, uint32_t n) {
             Wire m(w);
             m.word(kPhysical).u64(c).u64(a).u32(n);
             m.b.resize(m.b.size() + (a ? props * n : 0), 0);
             return m;
         },
         props,
         [&](uint64_t at, bool filled) {
             const uint64_t value = read64(at + offsetOf("VkDisplayPropertiesKHR", "display", w));
             if (filled) {
                 EXPECT_NE(value, 0u);
                 EXPECT_NE(value, kFailingHostDisplay);
                 EXPECT_EQ(read32(at + offsetOf("VkDisplayPropertiesKHR", "physicalResolution.height", w)), 481u);
             } else {
                 EXPECT_EQ(value, 0u);
             }
         }},
        {"vk_vkGetPhysicalDeviceDisplayPlanePropertiesKHR", kPlaneProperties,
         [&](uint64_t c, uint64_t a, uint32_t n) {
             Wire m(w);
             m.word(kPhysical).u64(c).u64(a).u32(n);
             m.b.resize(m.b.size() + (a ? 16 * n : 0), 0);
             return m;
         },
         16, [&](uint64_t at, bool filled) { EXPECT_EQ(read32(at + 8), filled ? 5u : 0u); }},
        {"vk_vkGetDisplayPlaneSupportedDisplaysKHR", kPlaneDisplays,
         [&](uint64_t c, uint64_t a, uint32_t n) {
             Wire m(w);
             m.word(kPhysical).u32(0).u64(c).u64(a).u32(n);
             m.b.resize(m.b.size() + (a ? 8 * n : 0), 0);
             return m;
         },
         8,
         [&](uint64_t at, bool filled) {
             if (filled) {
                 EXPECT_NE(read64(at), 0u);
                 EXPECT_NE(read64(at), kFailingHostDisplay);
             } else {
                 EXPECT_EQ(read64(at), 0u);
             }
         }},
        {"vk_vkGetSwapchainImagesKHR", kSwapchainImages,
         [&](uint64_t c, uint64_t a, uint32_t n) {
             Wire m(w);
             m.word(kDevice).u64(kSwapchain).u64(c).u64(a).u32(n);
             m.b.resize(m.b.size() + (a ? 8 * n : 0), 0);
             return m;
         },
         8,
         [&](uint64_t at, bool filled) {
             if (filled) {
                 EXPECT_NE(read64(at), 0u);
                 EXPECT_NE(read64(at), kFailingHostImage);
             } else {
                 EXPECT_EQ(read64(at), 0u);
             }
         }},
    };
    const uint64_t countAt = kOut + 0x2000, arrayAt = kOut + 0x2100;
    for (const auto& l : listings) {
        SCOPED_TRACE(l.name);
        const std::string failed = std::string("ERROR [RECONCILER] ") + l.name + " on host returns -3\n";
        // The count alone, which the host fails: its count.
        FailingListings::counted = VK_ERROR_INITIALIZATION_FAILED;
        memory_->put(countAt, Bytes(4, 0xEE));
        out = call(l.type, l.message(countAt, 0, 0));
        EXPECT_EQ(result(), int32_t(VK_ERROR_INITIALIZATION_FAILED)) << out;
        EXPECT_NE(out.find(failed), std::string::npos) << out;
        EXPECT_EQ(read32(countAt), 3u);
        // Room for two, of which the failed call answers one, filled or left as it was.
        FailingListings::counted = VK_SUCCESS;
        for (bool fills : {true, false}) {
            SCOPED_TRACE(fills);
            FailingListings::fills = fills;
            memory_->put(countAt, Bytes(4, 0xEE));
            memory_->put(arrayAt, Bytes(3 * l.entry, 0xEE));
            targetWrites();
            out = call(l.type, l.message(countAt, arrayAt, 2));
            EXPECT_EQ(result(), int32_t(VK_ERROR_INITIALIZATION_FAILED)) << out;
            EXPECT_NE(out.find(failed), std::string::npos) << out;
            EXPECT_EQ(targetWrites(), (Writes{{countAt, 4}, {arrayAt, l.entry}})) << "the count, then the entries";
            EXPECT_EQ(read32(countAt), 1u);
            EXPECT_NE(memory_->get(arrayAt, uint32_t(l.entry)), Bytes(l.entry, 0xEE));
            l.first(arrayAt, fills);
            EXPECT_EQ(memory_->get(arrayAt + l.entry, uint32_t(2 * l.entry)), Bytes(2 * l.entry, 0xEE));
        }
        // A room of none: the count 0, then the empty list, and VK_INCOMPLETE.
        memory_->put(countAt, Bytes(4, 0xEE));
        memory_->put(arrayAt, Bytes(l.entry, 0xEE));
        targetWrites();
        out = call(l.type, l.message(countAt, arrayAt, 0));
        EXPECT_EQ(result(), int32_t(VK_INCOMPLETE)) << out;
        EXPECT_EQ(targetWrites(), (Writes{{countAt, 4}, {arrayAt, 0}}));
        EXPECT_EQ(read32(countAt), 0u);
        EXPECT_EQ(memory_->get(arrayAt, uint32_t(l.entry)), Bytes(l.entry, 0xEE));
    }
    FailingListings::fills = true;
    out = call(kDestroySwapchain, Wire(w).word(kDevice).u64(kSwapchain).u64(0));
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
    *vk_ = saved;
    closeDevice();
}

// The host's debug reports reach the callback made with an instance that enables
// VK_EXT_debug_report: one FATAL line each, named by its most severe bit, then an empty line;
// reports of kinds the callback was not made for reach nobody.
TEST_P(VkScene, HostDebugReportsArriveAsFatalLines) {
    static VkInstance host;
    static PFN_vkCreateInstance made;
    made = vk_->vkCreateInstance;
    vk_->vkCreateInstance = [](const VkInstanceCreateInfo* i, const VkAllocationCallbacks* a, VkInstance* out) {
        VkResult r = made(i, a, out);
        host = *out;
        return r;
    };
    const std::string created = createInstance({"VK_EXT_debug_report"}, {});
    vk_->vkCreateInstance = made;
    ASSERT_EQ(created.find("FATAL"), std::string::npos) << created;
    auto report = reinterpret_cast<PFN_vkDebugReportMessageEXT>(vk_->vkGetInstanceProcAddr(host, "vkDebugReportMessageEXT"));
    ASSERT_NE(report, nullptr);
    const struct {
        VkDebugReportFlagsEXT flags;
        const char* line; // null: no line at all
    } reports[] = {
        {VK_DEBUG_REPORT_ERROR_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT,
         "FATAL [RECONCILER] Validation Layer: Error: layer: the message\n\n"},
        {VK_DEBUG_REPORT_WARNING_BIT_EXT | VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT,
         "FATAL [RECONCILER] Validation Layer: Warning: layer: the message\n\n"},
        {VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT,
         "FATAL [RECONCILER] Validation Layer: Performance warning: layer: the message\n\n"},
        {VK_DEBUG_REPORT_INFORMATION_BIT_EXT, nullptr},
    };
    for (const auto& r : reports) {
        SCOPED_TRACE(r.flags);
        testing::internal::CaptureStdout();
        report(host, r.flags, VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 0, 0, 0, "layer", "the message");
        const std::string out = testing::internal::GetCapturedStdout();
        if (r.line) {
            // The host's stack may hand one report over more than once; each time as this line.
            EXPECT_GE(occurrences(out, r.line), 1u) << out;
            EXPECT_EQ(occurrences(out, "Validation Layer"), occurrences(out, r.line)) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
    call(kDestroyInstance, Wire(width()).word(kInstance).u64(0));
}

// Each call's line is formed from its row at DEBUG level, a pointer as its target address and
// its copy, a float array as its first value; the surface, swapchain-image and display members
// print theirs at FATAL level, after "!!!", before anything else they print, and no DEBUG line.
TEST_P(VkScene, CallLinesAreFormedFromTheirRows) {
    const int w = width();
    ASSERT_NO_FATAL_FAILURE(openDevice());
    announce("hostwireLogLevel 6566\n");
    const long tid = long(kTid);
    char line[512];
    std::string out = call(549, Wire(w).word(0x7199).u32(3).u32(1).u32(0).u32(2));
    snprintf(line, sizeof line,
             "DEBUG [RECONCILER] vk_vkCmdDraw(target_process_id=[%d] target_thread_id=[%ld] target_commandBuffer=[0x%ld] "
             "target_vertexCount=[%d] target_instanceCount=[%d] target_firstVertex=[%d] target_firstInstance=[%d])\n",
             pid(), tid, long(0x7199), 3, 1, 0, 2);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    out = call(602, Wire(w).word(kDevice).u64(0x6999).u32(uint32_t(-1)).u64(0).u64(0));
    snprintf(line, sizeof line,
             "DEBUG [RECONCILER] vk_vkAcquireImageANDROID(target_process_id=[%d] target_thread_id=[%ld] "
             "target_device=[0x%ld] target_image=[0x%ld] target_nativeFenceFd=[%d] target_semaphore=[0x%ld] "
             "target_fence=[0x%ld])\n",
             pid(), tid, long(kDevice), long(0x6999), -1, 0L, 0L);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    out = call(541, Wire(w).word(0x7199).f32(0.25f).f32(0.5f).f32(0.75f).f32(1.0f));
    snprintf(line, sizeof line,
             "DEBUG [RECONCILER] vk_vkCmdSetBlendConstants(target_process_id=[%d] target_thread_id=[%ld] "
             "target_commandBuffer=[0x%ld] target_blendConstants=[%f])\n",
             pid(), tid, long(0x7199), 0.25);
    EXPECT_NE(out.find(line), std::string::npos) << out;

    const struct {
        const char* name;
        uint32_t type;
        Wire message;
        const char* format;
        uint64_t handle;
        const char* then; // what the handler prints after the line
    } loud[] = {
        {"vk_vkGetSwapchainImagesKHR", 587, Wire(w).word(kDevice).u64(0x5C09).u64(0).u64(0),
         "FATAL [RECONCILER] !!!vk_vkGetSwapchainImagesKHR(target_process_id=[%d] target_thread_id=[%ld] "
         "target_device=[0x%ld] target_swapchain=[0x%ld] target_pSwapchainImageCount_ptr=[0x%lx] "
         "target_pSwapchainImageCount=[0x%ld] target_pSwapchainImages_ptr=[0x%lx] target_pSwapchainImages=[0x%ld])\n",
         kDevice, "Could not find a host<=>target vulkan swapchain khr mapping for target [0x5c09] "},
        {"vk_vkGetPhysicalDeviceDisplayPropertiesKHR", 590, Wire(w).word(0x2999).u64(0).u64(0),
         "FATAL [RECONCILER] !!!vk_vkGetPhysicalDeviceDisplayPropertiesKHR(target_process_id=[%d] "
         "target_thread_id=[%ld] target_physicalDevice=[0x%ld] target_pPropertyCount_ptr=[0x%lx] "
         "target_pPropertyCount=[0x%ld] target_pProperties_ptr=[0x%lx] target_pProperties=[0x%ld])\n",
         0x2999, "Could not find a host<=>target vulkan physical device mapping for target device [0x2999] "},
    };
    for (const auto& l : loud) {
        SCOPED_TRACE(l.name);
        out = call(l.type, l.message);
        if (l.type == 587)
            snprintf(line, sizeof line, l.format, pid(), tid, long(l.handle), long(0x5C09), 0UL, 0L, 0UL, 0L);
        else
            snprintf(line, sizeof line, l.format, pid(), tid, long(l.handle), 0UL, 0L, 0UL, 0L);
        const size_t at = out.find(line);
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_LT(at, out.find(l.then)) << out;
        EXPECT_EQ(out.find(std::string("DEBUG [RECONCILER] ") + l.name + "("), std::string::npos) << out;
    }
    announce("hostwireLogLevel 3\n");
    closeDevice();
}

// What goes on the host when a process ends, in order, and the host handles it was given; its
// left-over surface is a value of the test's, which never reaches the driver.
struct EndSpy {
    static EndSpy* now;
    static constexpr uint64_t kHostSurface = 0xCCCC0003;
    hostwire_vk_imports* table;
    hostwire_vk_imports saved;
    uint64_t instance = 0, device = 0, buffer = 0;
    std::vector<std::pair<std::string, uint64_t>> ended;
    int supportAsked = 0;

    explicit EndSpy(hostwire_vk_imports* t) : table(t), saved(*t) {
        now = this;
        t->vkCreateInstance = [](const VkInstanceCreateInfo* i, const VkAllocationCallbacks* a, VkInstance* out) {
            VkResult r = now->saved.vkCreateInstance(i, a, out);
            now->instance = handleWord(*out);
            return r;
        };
        t->vkCreateDevice = [](VkPhysicalDevice p, const VkDeviceCreateInfo* i, const VkAllocationCallbacks* a,
                               VkDevice* out) {
            VkResult r = now->saved.vkCreateDevice(p, i, a, out);
            now->device = handleWord(*out);
            return r;
        };
        t->vkCreateBuffer = [](VkDevice d, const VkBufferCreateInfo* i, const VkAllocationCallbacks* a, VkBuffer* out) {
            VkResult r = now->saved.vkCreateBuffer(d, i, a, out);
            now->buffer = handleWord(*out);
            return r;
        };
        t->vkDestroyBuffer = [](VkDevice d, VkBuffer b, const VkAllocationCallbacks* a) {
            now->ended.emplace_back("vkDestroyBuffer", handleWord(b));
            now->saved.vkDestroyBuffer(d, b, a);
        };
        t->vkDestroyDevice = [](VkDevice d, const VkAllocationCallbacks* a) {
            now->ended.emplace_back("vkDestroyDevice", handleWord(d));
            now->saved.vkDestroyDevice(d, a);
        };
        t->vkDestroyInstance = [](VkInstance i, const VkAllocationCallbacks* a) {
            now->ended.emplace_back("vkDestroyInstance", handleWord(i));
            now->saved.vkDestroyInstance(i, a);
        };
        t->vkDestroySurfaceKHR = [](VkInstance, VkSurfaceKHR s, const VkAllocationCallbacks*) {
            now->ended.emplace_back("vkDestroySurfaceKHR", handleWord(s));
        };
        t->vkGetPhysicalDeviceSurfaceSupportKHR = [](VkPhysicalDevice, uint32_t, VkSurfaceKHR, VkBool32* supported) {
            ++now->supportAsked;
            *supported = VK_TRUE;
            return VK_SUCCESS;
        };
    }
    ~EndSpy() {
        *table = saved;
        now = nullptr;
    }
    EndSpy(const EndSpy&) = delete;
    EndSpy& operator=(const EndSpy&) = delete;
};
EndSpy* EndSpy::now = nullptr;

// A process whose channel closes has ended: what it made goes on the host, what the target left
// on its device first, then the device, then its instance's surface and the instance; a later
// process of the same pid knows none of its handles.
TEST_P(VkScene, AProcessWhoseChannelClosesTakesItsVulkanObjectsWithIt) {
    const int w = width();
    EndSpy spy(vk_);
    ASSERT_NO_FATAL_FAILURE(openDevice());
    Wire buffer(w);
    buffer.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
    buffer.fixed("VkBufferCreateInfo", {{"sType", VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO}, {"size", 256},
                                        {"usage", VK_BUFFER_USAGE_TRANSFER_SRC_BIT}});
    call(kCreateBuffer, buffer.u64(0x5001));
    ASSERT_TRUE(returned_.empty());
    ASSERT_TRUE(lib_->function<bool (*)(int, uint64_t, uint64_t)>("TEST_ONLY_reconciler_vk_enter_surface")(
        pid(), 0x5F03, EndSpy::kHostSurface));
    ASSERT_NE(spy.buffer, 0u);
    ASSERT_TRUE(spy.ended.empty());

    testing::internal::CaptureStdout();
    channel_->close();
    const std::string closed = testing::internal::GetCapturedStdout();
    const std::vector<std::pair<std::string, uint64_t>> want = {{"vkDestroyBuffer", spy.buffer},
                                                                {"vkDestroyDevice", spy.device},
                                                                {"vkDestroySurfaceKHR", EndSpy::kHostSurface},
                                                                {"vkDestroyInstance", spy.instance}};
    EXPECT_EQ(spy.ended, want);
    char line[160];
    snprintf(line, sizeof line, "WARN [RECONCILER] Device [%p] of an ended process still had 1 objects",
             reinterpret_cast<void*>(uintptr_t(spy.device)));
    EXPECT_NE(closed.find(line), std::string::npos) << closed;

    // The next process of the pid.
    openChannel();
    std::string out = call(kDestroyInstance, Wire(w).word(kInstance).u64(0));
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan instance mapping for target instance "
                       "[0x1000] "),
              std::string::npos)
        << out;
    out = createDevice(kPhysical, {}, false);
    EXPECT_EQ(result(), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan physical device mapping for target "
                       "device [0x2000] "),
              std::string::npos)
        << out;
    out = call(kDestroyDevice, Wire(w).word(kDevice).u64(0));
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not retrieve device data for target device [0x3000]"),
              std::string::npos)
        << out;
    EXPECT_EQ(spy.ended.size(), want.size());
    ASSERT_EQ(createInstance({}, {}).find("FATAL"), std::string::npos);
    enumerate(kInstance, 1, true);
    call(kSurfaceSupport, Wire(w).word(kPhysical).u32(0).u64(0x5F03).u64(kOut + 0x10));
    EXPECT_EQ(result(), VK_ERROR_SURFACE_LOST_KHR);
    EXPECT_EQ(spy.supportAsked, 0);
    ASSERT_EQ(createDevice(kPhysical, {}, false).find("FATAL"), std::string::npos);
    closeDevice();
}

// Instance-level host calls held until the test lets them go (once armed), and the host
// instances destroyed while one was held; the table is the library's own, put back as it was at
// the end.
struct HeldInstanceCalls : HostGate {
    static HeldInstanceCalls* now;
    hostwire_vk_imports* table;
    hostwire_vk_imports saved;
    uint64_t instance = 0; // the last one made

    explicit HeldInstanceCalls(hostwire_vk_imports* t) : table(t), saved(*t) {
        now = this;
        armed = false;
        t->vkCreateInstance = [](const VkInstanceCreateInfo* i, const VkAllocationCallbacks* a, VkInstance* out) {
            const VkResult r = now->saved.vkCreateInstance(i, a, out);
            std::lock_guard<std::mutex> g(now->m);
            now->instance = handleWord(*out);
            return r;
        };
        t->vkEnumeratePhysicalDevices = [](VkInstance i, uint32_t* n, VkPhysicalDevice* out) {
            now->pass();
            return now->wentInside(handleWord(i)) ? VK_ERROR_INITIALIZATION_FAILED
                                                  : now->saved.vkEnumeratePhysicalDevices(i, n, out);
        };
        t->vkGetPhysicalDeviceProperties = [](VkPhysicalDevice p, VkPhysicalDeviceProperties* out) {
            now->pass();
            uint64_t made;
            {
                std::lock_guard<std::mutex> g(now->m);
                made = now->instance;
            }
            if (!now->wentInside(made))
                now->saved.vkGetPhysicalDeviceProperties(p, out);
        };
        // Told last: once told, the test may end the spy.
        t->vkDestroyInstance = [](VkInstance i, const VkAllocationCallbacks* a) {
            now->saved.vkDestroyInstance(i, a);
            now->destroyed(handleWord(i));
        };
    }
    ~HeldInstanceCalls() {
        *table = saved;
        now = nullptr;
    }
    HeldInstanceCalls(const HeldInstanceCalls&) = delete;
    HeldInstanceCalls& operator=(const HeldInstanceCalls&) = delete;
};
HeldInstanceCalls* HeldInstanceCalls::now = nullptr;

// A process whose channel closes while one of its threads runs an instance-level call on the
// host keeps its host instance until that call has ended: then the instance goes. Each case is
// a process of its own, so that what the ended call still sends reaches no channel the test reads.
TEST_P(VkScene, AnInstanceCallRunningWhenItsChannelClosesKeepsItsHostInstance) {
    constexpr uint64_t kSecond = kTid + 1;
    const int w = width();
    const struct {
        const char* what;
        uint32_t type;
        bool paired; // its physical device paired before
    } cases[] = {{"a physical-device enumeration", kEnumeratePhysical, false},
                 {"a physical device's properties", 449, true}};
    int process = 500;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        channel_->close();
        process += 100;
        pid_ = process + w;
        openChannel();
        HeldInstanceCalls spy(vk_);
        ASSERT_EQ(createInstance({}, {}).find("FATAL"), std::string::npos);
        Wire held(w);
        if (k.paired) {
            ASSERT_EQ(enumerate(kInstance, 1, true).find("FATAL"), std::string::npos);
            held.word(kPhysical).u64(kOut + 0x100);
        } else {
            held.word(kInstance).u64(kOut).u64(kOut + 8).u32(1).word(kPhysical);
        }
        uint64_t instance = 0;
        std::vector<uint64_t> inside, after;
        spy.arm();
        testing::internal::CaptureStdout();
        channel_->send(message(k.type, pid(), kSecond, held.b));
        const bool entered = spy.entered();
        channel_->close();
        {
            std::lock_guard<std::mutex> g(spy.m);
            inside = spy.destroyedInside;
            instance = spy.instance;
        }
        spy.release();
        after = spy.after(1);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(entered);
        EXPECT_TRUE(inside.empty()) << "the host instance was destroyed under the call";
        EXPECT_EQ(after, std::vector<uint64_t>{instance}) << "the host instance did not go once the call had ended";
    }
}

// Runs this test again in a copy of this program, with the environment named added; true in
// the copy itself, which then plays the scene.
bool inACopy(const char* marker, std::map<std::string, std::string> env = {}) {
    if (getenv(marker))
        return true;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    char self[4096] = {};
    EXPECT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    vp_testing::ChildOptions o;
    o.setEnv = std::move(env);
    o.setEnv[marker] = "1";
    const vp_testing::ChildResult r = vp_testing::runChild(
        self, {std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()}, o);
    EXPECT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
    return false;
}

// With a host whose Vulkan loader has no entry points, an instance is refused as an incompatible
// driver with the ERROR line, and no pair stays for the target's handle. Run by a copy of this
// program that finds that loader first.
TEST_P(VkScene, WithoutAHostVulkanAnInstanceIsAnIncompatibleDriver) {
    if (!inACopy("VK_SCENE_WITHOUT_VULKAN", {{"LD_LIBRARY_PATH", RECON_NO_VULKAN_DIR}}))
        return;
    ASSERT_EQ(vk_->vkCreateInstance, nullptr);
    std::string out = createInstance({}, {});
    EXPECT_EQ(result(), int32_t(VK_ERROR_INCOMPATIBLE_DRIVER)) << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] Could not find Vulkan library on host.\n"), std::string::npos) << out;
    out = enumerate(kInstance, 1, true);
    EXPECT_EQ(result(), int32_t(VK_ERROR_INITIALIZATION_FAILED)) << out;
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan instance mapping for target instance "
                       "[0x1000] \n"),
              std::string::npos)
        << out;
}

// On a host without Vulkan (a loader of the name with no entry points, found first) a scene
// skips, unless the machine's set-up says it installed the host's graphics stack: then it fails.
// Run by a copy of this program.
TEST(HostGraphics, AMissingVulkanSkipsAScenesTestUnlessTheSetUpInstalledIt) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (bool required : {false, true}) {
        SCOPED_TRACE(required ? "required" : "not required");
        vp_testing::ChildOptions o;
        o.setEnv["LD_LIBRARY_PATH"] = RECON_NO_VULKAN_DIR;
        if (required)
            o.setEnv["VP_HOST_GRAPHICS_REQUIRED"] = "1";
        else
            o.unsetEnv = {"VP_HOST_GRAPHICS_REQUIRED"};
        o.timeout = std::chrono::milliseconds(60000);
        const vp_testing::ChildResult r = vp_testing::runChild(
            self, {"--gtest_filter=Widths/VkScene.InstanceToQueueWithTheHostsAnswersInTargetMemory/Target64"}, o);
        ASSERT_TRUE(r.exited) << r.out << r.err;
        EXPECT_NE(r.out.find("no host Vulkan"), std::string::npos) << r.out;
        if (required) {
            EXPECT_NE(r.exitCode, 0) << r.out;
            EXPECT_NE(r.out.find("[  FAILED  ] 1 test"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("VP_HOST_GRAPHICS_REQUIRED"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_NE(r.out.find("[  SKIPPED ] 1 test"), std::string::npos) << r.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, VkScene, testing::Values(64, 32),
                         [](const testing::TestParamInfo<int>& i) { return "Target" + std::to_string(i.param); });

// Window-system images released on a device with its queue: what a release hands the host, and
// what it answers when its frame cannot be had or written.
class VkRelease : public VkScene {
protected:
    static constexpr uint64_t kImage = 0x6501, kSemaphore = 0x7302, kUnknownFence = 0x7399;
    static constexpr uint32_t kWidth = 16, kHeight = 4;

    void SetUp() override {
        VkScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        openDevice();
        call(kGetQueue, Wire(width()).word(kDevice).u32(0).u32(0).u64(kOut + 0x800).word(kQueue));
        createWindowImage(kImage, kWidth);
        ASSERT_TRUE(returned_.empty());
        Wire semaphore(width());
        semaphore.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
        semaphore.fixed("VkSemaphoreCreateInfo", {{"sType", VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO}}).u64(kSemaphore);
        call(483, semaphore);
        ASSERT_TRUE(returned_.empty());
        // The shim maps the image's buffer as this scene says, and unmaps it.
        requests_ = [this](uint32_t type, const Bytes&, Bytes* answer) {
            if (type == 469) {
                append64(*answer, bufferAt_);
                append64(*answer, 1);
                append64(*answer, 0);
                append32(*answer, bufferBytes_);
                append32(*answer, 1);
                return true;
            }
            if (type == 468) {
                append32(*answer, unmapped_);
                return true;
            }
            return false;
        };
        memory_->put(kFrameAt, Bytes(1024, 0xEE));
    }
    void TearDown() override {
        requests_ = nullptr;
        if (!IsSkipped() && channel_)
            closeDevice();
        VkScene::TearDown();
    }
    // A window-system image of the scene's extent on the buffer of `kNativeHandle`.
    void createWindowImage(uint64_t image, int64_t stride) {
        Wire native(width());
        native.fixed("VkNativeBufferANDROID", {{"sType", 1000010000}, {"handle", kNativeHandle}, {"stride", stride},
                                               {"format", 1}, {"usage", 0x900}});
        Wire m(width());
        m.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
        m.fixed("VkImageCreateInfo",
                {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"pNext", kOut + 0x400},
                 {"imageType", VK_IMAGE_TYPE_2D}, {"format", VK_FORMAT_R8G8B8A8_UNORM}, {"extent.width", kWidth},
                 {"extent.height", kHeight}, {"extent.depth", 1}, {"mipLevels", 1}, {"arrayLayers", 1},
                 {"samples", VK_SAMPLE_COUNT_1_BIT}, {"tiling", VK_IMAGE_TILING_OPTIMAL},
                 {"usage", VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT}});
        m.b.insert(m.b.end(), native.b.begin(), native.b.end());
        m.u64(image);
        call(kCreateImage, m);
    }
    std::string release(std::vector<uint64_t> waits = {}) {
        Wire r(width());
        r.word(kQueue).u32(uint32_t(waits.size())).u64(waits.empty() ? 0 : kOut + 0xA00).u64(kImage)
            .u64(kOut + 0x900);
        for (uint64_t w : waits)
            r.u64(w);
        r.u32(uint32_t(-1));
        return call(kReleaseImage, r);
    }

    uint64_t bufferAt_ = kFrameAt;
    uint32_t bufferBytes_ = kWidth * kHeight * 4, unmapped_ = 1;
};

// What a release's copy hands the host queue, seen on its way in: its waits, dropped there so that
// nothing waits for a signal that never comes, and the flags its command buffer is begun with.
struct ReleaseSpy {
    static ReleaseSpy* now;
    hostwire_vk_imports* table;
    hostwire_vk_imports saved;
    std::vector<uint32_t> waits;
    std::vector<VkCommandBufferUsageFlags> begun;
    std::vector<uint64_t> allocated, freed;
    bool failLinear = false;
    explicit ReleaseSpy(hostwire_vk_imports* t) : table(t), saved(*t) {
        now = this;
        t->vkQueueSubmit = [](VkQueue q, uint32_t n, const VkSubmitInfo* si, VkFence f) {
            VkSubmitInfo copy = *si;
            now->waits.push_back(copy.waitSemaphoreCount);
            copy.waitSemaphoreCount = 0;
            copy.pWaitSemaphores = nullptr;
            copy.pWaitDstStageMask = nullptr;
            return now->saved.vkQueueSubmit(q, n, &copy, f);
        };
        t->vkBeginCommandBuffer = [](VkCommandBuffer cb, const VkCommandBufferBeginInfo* i) {
            now->begun.push_back(i->flags);
            return now->saved.vkBeginCommandBuffer(cb, i);
        };
        t->vkAllocateCommandBuffers = [](VkDevice d, const VkCommandBufferAllocateInfo* i, VkCommandBuffer* out) {
            VkResult r = now->saved.vkAllocateCommandBuffers(d, i, out);
            now->allocated.push_back(handleWord(*out));
            return r;
        };
        t->vkFreeCommandBuffers = [](VkDevice d, VkCommandPool p, uint32_t n, const VkCommandBuffer* cbs) {
            for (uint32_t i = 0; i < n; ++i)
                now->freed.push_back(handleWord(cbs[i]));
            now->saved.vkFreeCommandBuffers(d, p, n, cbs);
        };
        // The linear image is the only image a release makes.
        t->vkCreateImage = [](VkDevice d, const VkImageCreateInfo* i, const VkAllocationCallbacks* a, VkImage* out) {
            if (now->failLinear)
                return VK_ERROR_OUT_OF_DEVICE_MEMORY;
            return now->saved.vkCreateImage(d, i, a, out);
        };
    }
    ~ReleaseSpy() {
        *table = saved;
        now = nullptr;
    }
    ReleaseSpy(const ReleaseSpy&) = delete;
    ReleaseSpy& operator=(const ReleaseSpy&) = delete;
};
ReleaseSpy* ReleaseSpy::now = nullptr;

// An acquisition whose fence is unknown fails, but its semaphore is signalled first: a release
// that waits on it hands the host no wait, as after an acquisition that succeeds.
TEST_P(VkRelease, AnAcquisitionWithAnUnknownFenceStillSignalsItsSemaphore) {
    const std::string out =
        call(kAcquireImage, Wire(width()).word(kDevice).u64(kImage).u32(uint32_t(-1)).u64(kSemaphore).u64(kUnknownFence));
    EXPECT_EQ(result(), int32_t(VK_ERROR_OUT_OF_HOST_MEMORY));
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan fence mapping for target [0x7399] \n"),
              std::string::npos)
        << out;
    ReleaseSpy spy(vk_);
    const std::string said = release({kSemaphore});
    EXPECT_TRUE(returned_.empty()) << said;
    EXPECT_EQ(spy.waits, std::vector<uint32_t>{0}) << said;
}

// A present refused before the host (its swapchain unknown) leaves the acquired semaphore it
// waits on signalled: a release that waits on it later hands the host no wait.
TEST_P(VkRelease, ARefusedPresentLeavesAnAcquiredSemaphoreSignalled) {
    call(kAcquireImage, Wire(width()).word(kDevice).u64(kImage).u32(uint32_t(-1)).u64(kSemaphore).u64(0));
    ASSERT_TRUE(returned_.empty());
    Wire present(width());
    present.word(kQueue).u64(kOut + 0x300);
    present.fixed("VkPresentInfoKHR", {{"sType", VK_STRUCTURE_TYPE_PRESENT_INFO_KHR}, {"waitSemaphoreCount", 1},
                                      {"pWaitSemaphores", kOut + 0x380}, {"swapchainCount", 1},
                                      {"pSwapchains", kOut + 0x400}, {"pImageIndices", kOut + 0x500}});
    present.u64(kSemaphore).u64(0x5999).u32(0);
    std::string out = call(kQueuePresent, present);
    EXPECT_EQ(result(), int32_t(VK_ERROR_OUT_OF_HOST_MEMORY)) << out;
    EXPECT_NE(out.find("Could not find a host<=>target vulkan swapchain khr mapping for target [0x5999]"),
              std::string::npos)
        << out;
    ReleaseSpy spy(vk_);
    out = release({kSemaphore});
    EXPECT_TRUE(returned_.empty()) << out;
    EXPECT_EQ(spy.waits, std::vector<uint32_t>{0}) << out;
}

// The copy's command buffer is begun with no flags; a release whose linear image cannot be made
// fails and frees that command buffer, so the next release allocates another.
TEST_P(VkRelease, AFailedLinearImageTakesTheCopysCommandBufferWithIt) {
    ReleaseSpy spy(vk_);
    spy.failLinear = true;
    std::string out = release();
    EXPECT_EQ(result(), int32_t(VK_ERROR_OUT_OF_HOST_MEMORY)) << out;
    EXPECT_NE(out.find("FATAL [RECONCILER] Can't create linear image for spliting swapchain image."), std::string::npos)
        << out;
    ASSERT_EQ(spy.allocated.size(), 1u);
    EXPECT_EQ(spy.freed, spy.allocated);
    EXPECT_TRUE(spy.begun.empty());
    spy.failLinear = false;
    out = release();
    EXPECT_TRUE(returned_.empty()) << out;
    EXPECT_EQ(spy.allocated.size(), 2u);
    EXPECT_EQ(spy.begun, std::vector<VkCommandBufferUsageFlags>{0});
    EXPECT_EQ(spy.freed.size(), 1u);
}

// A frame the release cannot write (the buffer too short for it, or none mapped) is dropped with
// its line and nothing written, and the image is released all the same: VK_SUCCESS.
TEST_P(VkRelease, AReleaseWhoseFrameCannotBeWrittenStillSucceeds) {
    struct Case {
        const char* what;
        uint64_t at;
        uint32_t bytes;
        const char* line;
    };
    const Case cases[] = {
        {"a buffer of half the frame", kFrameAt, kWidth * kHeight * 2,
         "ERROR [RECONCILER] A frame buffer of 128 bytes cannot hold 16 x 4 pixels of stride 16 at 4 bytes; nothing "
         "is written."},
        {"no buffer mapped", 0, kWidth * kHeight * 4,
         "ERROR [RECONCILER] vkQueueSignalReleaseImageANDROID(): the target mapped no buffer for [0x77]."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        bufferAt_ = k.at;
        bufferBytes_ = k.bytes;
        memory_->clearWriteLog();
        const std::string out = release();
        EXPECT_TRUE(returned_.empty()) << out;
        EXPECT_NE(out.find(k.line), std::string::npos) << out;
        EXPECT_EQ(out.find("returns"), std::string::npos) << out;
        writesWithin(0, 0);
        EXPECT_EQ(memory_->get(kFrameAt, 1024), Bytes(1024, 0xEE));
    }
}

// A stride the target's buffer cannot hold at all is refused before the release builds the frame:
// the frame at that stride would be far larger than any buffer's length.
TEST_P(VkRelease, AStridePastTheBufferIsRefusedBeforeTheFrameIsBuilt) {
    constexpr uint64_t kWide = 0x6502;
    createWindowImage(kWide, 0x7FFFFFFF);
    ASSERT_TRUE(returned_.empty());
    memory_->clearWriteLog();
    Wire r(width());
    r.word(kQueue).u32(0).u64(0).u64(kWide).u64(kOut + 0x900).u32(uint32_t(-1));
    const std::string out = call(kReleaseImage, r);
    EXPECT_TRUE(returned_.empty()) << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] A frame buffer of 256 bytes cannot hold 16 x 4 pixels of stride 2147483647 "
                       "at 4 bytes; nothing is written."),
              std::string::npos)
        << out;
    writesWithin(0, 0);
    EXPECT_EQ(memory_->get(kFrameAt, 1024), Bytes(1024, 0xEE));
    call(kDestroyImage, Wire(width()).word(kDevice).u64(kWide).u64(0));
}

// The size mismatch between the host's linear image and the target's buffer is told once in a
// process, whatever the log level, and the frame is still written; a failed unmap is told each
// time. Run by a copy of this program, whose first mismatch this is.
TEST_P(VkRelease, ASizeMismatchIsToldOncePerProcessAndAFailedUnmapEachTime) {
    if (!inACopy("VK_SCENE_FRESH_PROCESS"))
        return;
    announce("hostwireLogLevel 0\n");
    bufferBytes_ = kWidth * kHeight * 4 + 64;
    std::string out = release();
    EXPECT_TRUE(returned_.empty()) << out;
    const std::string warn = "WARN [RECONCILER] vkQueueSignalReleaseImageANDROID(): frame buffer size mismatch between "
                             "host and target. Host_size=[";
    const size_t at = out.find(warn);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("], target_size=[320]\n", at), out.find(']', at + warn.size())) << out;
    EXPECT_NE(memory_->get(kFrameAt, kWidth * kHeight * 4), Bytes(kWidth * kHeight * 4, 0xEE));
    announce("hostwireLogLevel 3\n");
    unmapped_ = 0;
    for (int again = 0; again < 2; ++again) {
        memory_->put(kFrameAt, Bytes(1024, 0xEE));
        out = release();
        EXPECT_TRUE(returned_.empty()) << out;
        EXPECT_EQ(out.find("size mismatch"), std::string::npos) << out;
        EXPECT_NE(out.find("ERROR [RECONCILER] Target side has failed to unmap buffer [0x77].\n"), std::string::npos)
            << out;
        EXPECT_NE(memory_->get(kFrameAt, kWidth * kHeight * 4), Bytes(kWidth * kHeight * 4, 0xEE));
    }
    unmapped_ = 1;
}

INSTANTIATE_TEST_SUITE_P(Widths, VkRelease, testing::Values(64, 32),
                         [](const testing::TestParamInfo<int>& i) { return "Target" + std::to_string(i.param); });


// Shader modules, pipelines, descriptors and render passes, seen on their way into the host's
// driver; the table is the library's own, put back as it was at the end.
struct PipelineSpy {
    static PipelineSpy* now;
    hostwire_vk_imports* table;
    hostwire_vk_imports saved;
    std::vector<std::string> calls;
    uint64_t cache = ~0ull;                     // the cache of the last pipeline creation
    std::vector<std::vector<VkFormat>> vertex;  // per create info, its attribute formats
    std::vector<uint64_t> made, destroyed;      // pipelines
    std::vector<VkFormat> attachments;          // of the last render pass
    std::vector<uint64_t> views, freed, merged; // framebuffer views, sets freed, caches merged
    std::vector<VkWriteDescriptorSet> writes;
    std::vector<VkDescriptorImageInfo> images;
    std::vector<VkDescriptorBufferInfo> buffers;

    explicit PipelineSpy(hostwire_vk_imports* t) : table(t), saved(*t) {
        now = this;
        t->vkCreateShaderModule = [](VkDevice d, const VkShaderModuleCreateInfo* i, const VkAllocationCallbacks* a,
                                     VkShaderModule* out) {
            now->calls.push_back("vkCreateShaderModule");
            return now->saved.vkCreateShaderModule(d, i, a, out);
        };
        t->vkCreateGraphicsPipelines = [](VkDevice d, VkPipelineCache c, uint32_t n,
                                          const VkGraphicsPipelineCreateInfo* i, const VkAllocationCallbacks* a,
                                          VkPipeline* out) {
            now->calls.push_back("vkCreateGraphicsPipelines");
            now->cache = handleWord(c);
            now->vertex.clear();
            for (uint32_t k = 0; k < n; ++k) {
                now->vertex.emplace_back();
                const VkPipelineVertexInputStateCreateInfo* v = i[k].pVertexInputState;
                for (uint32_t e = 0; v && e < v->vertexAttributeDescriptionCount; ++e)
                    now->vertex.back().push_back(v->pVertexAttributeDescriptions[e].format);
            }
            VkResult r = now->saved.vkCreateGraphicsPipelines(d, c, n, i, a, out);
            for (uint32_t k = 0; k < n; ++k)
                now->made.push_back(handleWord(out[k]));
            return r;
        };
        t->vkCreateComputePipelines = [](VkDevice d, VkPipelineCache c, uint32_t n,
                                         const VkComputePipelineCreateInfo* i, const VkAllocationCallbacks* a,
                                         VkPipeline* out) {
            now->calls.push_back("vkCreateComputePipelines");
            VkResult r = now->saved.vkCreateComputePipelines(d, c, n, i, a, out);
            for (uint32_t k = 0; k < n; ++k)
                now->made.push_back(handleWord(out[k]));
            return r;
        };
        t->vkDestroyPipeline = [](VkDevice d, VkPipeline p, const VkAllocationCallbacks* a) {
            now->destroyed.push_back(handleWord(p));
            now->saved.vkDestroyPipeline(d, p, a);
        };
        t->vkGetPipelineCacheData = [](VkDevice d, VkPipelineCache c, size_t* n, void* data) {
            now->calls.push_back("vkGetPipelineCacheData");
            return now->saved.vkGetPipelineCacheData(d, c, n, data);
        };
        t->vkMergePipelineCaches = [](VkDevice d, VkPipelineCache dst, uint32_t n, const VkPipelineCache* src) {
            now->calls.push_back("vkMergePipelineCaches");
            now->merged.assign(n, 0);
            for (uint32_t k = 0; k < n; ++k)
                now->merged[k] = handleWord(src[k]);
            return now->saved.vkMergePipelineCaches(d, dst, n, src);
        };
        t->vkCreateRenderPass = [](VkDevice d, const VkRenderPassCreateInfo* i, const VkAllocationCallbacks* a,
                                   VkRenderPass* out) {
            now->calls.push_back("vkCreateRenderPass");
            now->attachments.clear();
            for (uint32_t k = 0; k < i->attachmentCount; ++k)
                now->attachments.push_back(i->pAttachments[k].format);
            return now->saved.vkCreateRenderPass(d, i, a, out);
        };
        t->vkCreateFramebuffer = [](VkDevice d, const VkFramebufferCreateInfo* i, const VkAllocationCallbacks* a,
                                    VkFramebuffer* out) {
            now->calls.push_back("vkCreateFramebuffer");
            now->views.assign(i->attachmentCount, 0);
            for (uint32_t k = 0; k < i->attachmentCount; ++k)
                now->views[k] = handleWord(i->pAttachments[k]);
            return now->saved.vkCreateFramebuffer(d, i, a, out);
        };
        t->vkGetRenderAreaGranularity = [](VkDevice d, VkRenderPass p, VkExtent2D* out) {
            now->calls.push_back("vkGetRenderAreaGranularity");
            now->saved.vkGetRenderAreaGranularity(d, p, out);
        };
        t->vkDestroyRenderPass = [](VkDevice d, VkRenderPass p, const VkAllocationCallbacks* a) {
            now->calls.push_back("vkDestroyRenderPass " + std::to_string(handleWord(p)));
            now->saved.vkDestroyRenderPass(d, p, a);
        };
        t->vkAllocateDescriptorSets = [](VkDevice d, const VkDescriptorSetAllocateInfo* i, VkDescriptorSet* out) {
            now->calls.push_back("vkAllocateDescriptorSets");
            return now->saved.vkAllocateDescriptorSets(d, i, out);
        };
        t->vkFreeDescriptorSets = [](VkDevice d, VkDescriptorPool p, uint32_t n, const VkDescriptorSet* sets) {
            now->calls.push_back("vkFreeDescriptorSets");
            now->freed.assign(n, 0);
            for (uint32_t k = 0; k < n; ++k)
                now->freed[k] = handleWord(sets[k]);
            return now->saved.vkFreeDescriptorSets(d, p, n, sets);
        };
        t->vkUpdateDescriptorSets = [](VkDevice d, uint32_t n, const VkWriteDescriptorSet* w, uint32_t m,
                                       const VkCopyDescriptorSet* c) {
            now->calls.push_back("vkUpdateDescriptorSets");
            now->writes.assign(w, w + n);
            now->images.clear();
            now->buffers.clear();
            for (uint32_t k = 0; k < n; ++k) {
                if (w[k].pImageInfo)
                    now->images.insert(now->images.end(), w[k].pImageInfo, w[k].pImageInfo + w[k].descriptorCount);
                if (w[k].pBufferInfo)
                    now->buffers.insert(now->buffers.end(), w[k].pBufferInfo, w[k].pBufferInfo + w[k].descriptorCount);
            }
            now->saved.vkUpdateDescriptorSets(d, n, w, m, c);
        };
    }
    ~PipelineSpy() {
        *table = saved;
        now = nullptr;
    }
    PipelineSpy(const PipelineSpy&) = delete;
    PipelineSpy& operator=(const PipelineSpy&) = delete;
    size_t count(const std::string& what) const { return size_t(std::count(calls.begin(), calls.end(), what)); }
};
PipelineSpy* PipelineSpy::now = nullptr;

uint32_t bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

std::vector<uint8_t> spirv(const char* name) {
    std::ifstream in(std::string(RECON_SPIRV_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The objects a textured draw needs, made as the target makes them: shader modules, a set layout
// with a texture and a uniform buffer, a pipeline layout, a render pass with one colour
// attachment cleared at its start, and graphics pipelines over them.
class VkPipelines : public VkScene {
protected:
    static constexpr uint32_t kCreateBuffer = 493, kCreateImage = 497, kCreateImageView = 500, kCreateSampler = 513;
    static constexpr uint32_t kShader = 502, kDestroyShader = 503, kCreateCache = 504, kDestroyCache = 505,
                              kCacheData = 506, kMerge = 507, kGraphics = 508, kCompute = 509, kDestroyPipeline = 510,
                              kCreateLayout = 511, kDestroyLayout = 512, kSetLayout = 515, kDestroySetLayout = 516,
                              kPool = 517, kDestroyPool = 518, kResetPool = 519, kAllocateSets = 520, kFreeSets = 521,
                              kUpdateSets = 522, kFramebuffer = 523, kDestroyFramebuffer = 524, kRenderPass = 525,
                              kDestroyRenderPass = 526, kGranularity = 527;
    static constexpr uint64_t kVert = 0x7001, kFrag = 0x7002, kComp = 0x7003, kSetLayoutH = 0x7101,
                              kLayout = 0x7201, kPass = 0x7301, kCache = 0x7401, kPoolH = 0x7501;

    void SetUp() override {
        VkScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(openDevice());
        ASSERT_EQ(shader(kVert, spirv("textured.vert.spv")), "");
        ASSERT_EQ(shader(kFrag, spirv("textured.frag.spv")), "");
        ASSERT_EQ(shader(kComp, spirv("fill.comp.spv")), "");
        Wire bindings(width());
        bindings.fixed("VkDescriptorSetLayoutBinding",
                       {{"binding", 0}, {"descriptorType", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
                        {"descriptorCount", 1}, {"stageFlags", VK_SHADER_STAGE_FRAGMENT_BIT}});
        bindings.fixed("VkDescriptorSetLayoutBinding",
                       {{"binding", 1}, {"descriptorType", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {"descriptorCount", 1},
                        {"stageFlags", VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT}});
        ASSERT_EQ(create(kSetLayout, "VkDescriptorSetLayoutCreateInfo",
                         {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO}, {"bindingCount", 2},
                          {"pBindings", kOut + 0x300}},
                         kSetLayoutH, &bindings),
                  "");
        Wire setLayouts(width());
        setLayouts.u64(kSetLayoutH);
        ASSERT_EQ(create(kCreateLayout, "VkPipelineLayoutCreateInfo",
                         {{"sType", VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO}, {"setLayoutCount", 1},
                          {"pSetLayouts", kOut + 0x300}},
                         kLayout, &setLayouts),
                  "");
        ASSERT_EQ(renderPass(kPass, {VK_FORMAT_R8G8B8A8_UNORM}), "");
    }
    void TearDown() override {
        if (!IsSkipped())
            closeDevice();
        VkScene::TearDown();
    }

    // A creation of one object: what was printed, with the result kept.
    std::string create(uint32_t type, const char* info, vkwire::Values values, uint64_t handle,
                       const Wire* more = nullptr) {
        Wire m(width());
        m.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100).fixed(info, values);
        if (more)
            m.b.insert(m.b.end(), more->b.begin(), more->b.end());
        m.u64(handle);
        return call(type, m);
    }
    std::string shader(uint64_t handle, const std::vector<uint8_t>& code) {
        Wire w(width());
        w.b = code;
        return create(kShader, "VkShaderModuleCreateInfo",
                      {{"sType", VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO}, {"codeSize", code.size()},
                       {"pCode", kOut + 0x200}},
                      handle, &w);
    }
    // One subpass writing attachment 0 (when there is one), cleared at the start.
    std::string renderPass(uint64_t handle, const std::vector<VkFormat>& formats) {
        Wire more(width());
        for (VkFormat f : formats)
            more.fixed("VkAttachmentDescription",
                       {{"format", f}, {"samples", VK_SAMPLE_COUNT_1_BIT}, {"loadOp", VK_ATTACHMENT_LOAD_OP_CLEAR},
                        {"storeOp", VK_ATTACHMENT_STORE_OP_STORE},
                        {"stencilLoadOp", VK_ATTACHMENT_LOAD_OP_DONT_CARE},
                        {"stencilStoreOp", VK_ATTACHMENT_STORE_OP_DONT_CARE},
                        {"initialLayout", VK_IMAGE_LAYOUT_UNDEFINED},
                        {"finalLayout", VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL}});
        const bool colour = !formats.empty();
        more.fixed("VkSubpassDescription", {{"pipelineBindPoint", VK_PIPELINE_BIND_POINT_GRAPHICS},
                                            {"colorAttachmentCount", colour ? 1 : 0},
                                            {"pColorAttachments", colour ? kOut + 0x500 : 0}});
        if (colour)
            more.fixed("VkAttachmentReference", {{"attachment", 0}, {"layout", VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}});
        return create(kRenderPass, "VkRenderPassCreateInfo",
                      {{"sType", VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO}, {"attachmentCount", formats.size()},
                       {"pAttachments", colour ? kOut + 0x300 : 0}, {"subpassCount", 1}, {"pSubpasses", kOut + 0x400}},
                      handle, &more);
    }
    // The fixed part of a graphics pipeline over the two stages, and what follows it.
    struct Graphics {
        uint64_t vert = kVert, frag = kFrag, layout = kLayout, pass = kPass;
        std::vector<VkFormat> attributes; // vertex attributes, none by default
        bool raster = true;               // a rasterization state travels
    };
    void graphicsInfo(Wire& w, const Graphics& g) {
        w.fixed("VkGraphicsPipelineCreateInfo",
                {{"sType", VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO}, {"stageCount", 2},
                 {"pStages", kOut + 0x1000}, {"pVertexInputState", kOut + 0x1100},
                 {"pInputAssemblyState", kOut + 0x1200}, {"pViewportState", kOut + 0x1300},
                 {"pRasterizationState", g.raster ? kOut + 0x1400 : 0}, {"pMultisampleState", kOut + 0x1500},
                 {"pColorBlendState", kOut + 0x1600}, {"layout", g.layout}, {"renderPass", g.pass},
                 {"basePipelineIndex", uint32_t(-1)}});
    }
    void graphicsFollows(Wire& w, const Graphics& g) {
        const VkShaderStageFlagBits stages[2] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT};
        const uint64_t modules[2] = {g.vert, g.frag};
        for (int s = 0; s < 2; ++s)
            w.fixed("VkPipelineShaderStageCreateInfo", {{"sType", VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                        {"stage", stages[s]}, {"module", modules[s]},
                                                        {"pName", kOut + 0x1800}});
        w.str("main").str("main");
        w.fixed("VkPipelineVertexInputStateCreateInfo",
                {{"sType", VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO},
                 {"vertexBindingDescriptionCount", g.attributes.empty() ? 0 : 1},
                 {"pVertexBindingDescriptions", g.attributes.empty() ? 0 : kOut + 0x1900},
                 {"vertexAttributeDescriptionCount", g.attributes.size()},
                 {"pVertexAttributeDescriptions", g.attributes.empty() ? 0 : kOut + 0x1A00}});
        if (!g.attributes.empty())
            w.fixed("VkVertexInputBindingDescription", {{"binding", 0}, {"stride", 16}});
        for (size_t a = 0; a < g.attributes.size(); ++a)
            w.fixed("VkVertexInputAttributeDescription", {{"location", a + 1}, {"format", g.attributes[a]}});
        w.fixed("VkPipelineInputAssemblyStateCreateInfo",
                {{"sType", VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO},
                 {"topology", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST}});
        w.fixed("VkPipelineViewportStateCreateInfo", {{"sType", VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO},
                                                      {"viewportCount", 1}, {"pViewports", kOut + 0x1B00},
                                                      {"scissorCount", 1}, {"pScissors", kOut + 0x1C00}});
        w.fixed("VkViewport", {{"width", bits(32.0f)}, {"height", bits(32.0f)}, {"maxDepth", bits(1.0f)}});
        w.fixed("VkRect2D", {{"extent.width", 32}, {"extent.height", 32}});
        if (g.raster)
            w.fixed("VkPipelineRasterizationStateCreateInfo",
                    {{"sType", VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO},
                     {"polygonMode", VK_POLYGON_MODE_FILL}, {"cullMode", VK_CULL_MODE_NONE}, {"lineWidth", bits(1.0f)}});
        w.fixed("VkPipelineMultisampleStateCreateInfo",
                {{"sType", VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO},
                 {"rasterizationSamples", VK_SAMPLE_COUNT_1_BIT}});
        w.fixed("VkPipelineColorBlendStateCreateInfo",
                {{"sType", VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO}, {"attachmentCount", 1},
                 {"pAttachments", kOut + 0x1D00}});
        w.fixed("VkPipelineColorBlendAttachmentState", {{"colorWriteMask", 0xF}});
    }
    std::string graphics(uint64_t cache, const std::vector<Graphics>& infos, const std::vector<uint64_t>& handles) {
        Wire w(width());
        w.word(kDevice).u64(cache).u32(uint32_t(infos.size())).u64(kOut + 0x800).u64(0).u64(kOut + 0x900);
        for (const Graphics& g : infos)
            graphicsInfo(w, g);
        for (const Graphics& g : infos)
            graphicsFollows(w, g);
        for (uint64_t h : handles)
            w.u64(h);
        return call(kGraphics, w);
    }
    std::string destroy(uint32_t type, uint64_t handle) {
        return call(type, Wire(width()).word(kDevice).u64(handle).u64(0));
    }
    std::string cacheData(uint64_t cache, uint64_t capacity, uint64_t at) {
        return call(kCacheData, Wire(width()).word(kDevice).u64(cache).u64(kOut + 0x40).u64(at).word(capacity));
    }
};

// A pipeline stands on host shader modules, layout and render pass; ASTC vertex attributes read
// RGBA8 in every create info; pipelines without what the host needs reach no host call, and host
// pipelines whose pairs are refused stay alive unpaired; the cache's data comes back no larger
// than the room for it.
TEST_P(VkPipelines, PipelinesAndTheirCachesStandOnHostObjects) {
    PipelineSpy spy(vk_);
    // No SPIR-V, no host module.
    std::vector<uint8_t> notSpirv(64, 0x11);
    std::string out = shader(0x7004, notSpirv);
    EXPECT_NE(out.find("WARN [RECONCILER] vk_vkCreateShaderModule: could not accomplish a host<=>target mapping for "
                       "argument pCreateInfo"),
              std::string::npos)
        << out;
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(spy.count("vkCreateShaderModule"), 0u);

    // Two create infos in one call, no cache: both pipelines made on the host and paired.
    Graphics first, second;
    first.attributes = {VK_FORMAT_ASTC_4x4_UNORM_BLOCK, VK_FORMAT_R32G32_SFLOAT};
    second.attributes = {VK_FORMAT_ASTC_5x4_UNORM_BLOCK};
    out = graphics(0, {first, second}, {0x8001, 0x8002});
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_TRUE(returned_.empty());
    EXPECT_EQ(spy.cache, 0u);
    ASSERT_EQ(spy.vertex.size(), 2u);
    EXPECT_EQ(spy.vertex[0], (std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32G32_SFLOAT}));
    EXPECT_EQ(spy.vertex[1], std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM});
    ASSERT_EQ(spy.made.size(), 2u);
    const std::vector<uint64_t> made = spy.made;
    // No create info: the host is asked for none, and its answer is the target's.
    out = graphics(0, {}, {});
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_TRUE(returned_.empty()) << out;
    EXPECT_EQ(spy.count("vkCreateGraphicsPipelines"), 2u);
    EXPECT_EQ(spy.made.size(), 2u);

    // A cache of the target's, then pipelines that cannot be, each with its line and no host object.
    ASSERT_EQ(create(kCreateCache, "VkPipelineCacheCreateInfo", {{"sType", VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO}},
                     kCache),
              "");
    Graphics unpaired, noPass, noRaster;
    unpaired.frag = 0x7999;
    noPass.pass = 0;
    noRaster.raster = false;
    const struct {
        const char* what;
        uint64_t cache;
        std::vector<Graphics> infos;
        std::vector<uint64_t> handles;
        const char* line;
        size_t hostCalls;
    } refused[] = {
        {"an unknown cache", 0x7499, {first}, {0x8003},
         "FATAL [RECONCILER] Could not find a host<=>target vulkan pipeline cache mapping for target [0x7499] ", 0},
        {"a module without a pair", kCache, {first, unpaired}, {0x8003, 0x8004},
         "WARN [RECONCILER] vk_vkCreateGraphicsPipelines: could not accomplish a host<=>target mapping for argument "
         "pCreateInfos[1]",
         0},
        {"no render pass", kCache, {noPass}, {0x8003},
         "WARN [RECONCILER] vk_vkCreateGraphicsPipelines: could not accomplish a host<=>target mapping for argument "
         "pCreateInfos[0]",
         0},
        {"no rasterization state", kCache, {first, noRaster}, {0x8003, 0x8004},
         "WARN [RECONCILER] vk_vkCreateGraphicsPipelines: could not accomplish a host<=>target mapping for argument "
         "pCreateInfos[1]",
         0},
        {"a null new handle", kCache, {first}, {0},
         "WARN [RECONCILER] vk_vkCreateGraphicsPipelines: could not accomplish a host<=>target mapping for argument "
         "pCreateInfos[0]",
         0},
        {"the second handle already paired", kCache, {first, first}, {0x8003, 0x8001},
         "FATAL [RECONCILER] Could not create a host<=>target vulkan instance mapping for host-side pipeline[1] ", 1},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        const size_t before = spy.count("vkCreateGraphicsPipelines");
        spy.made.clear();
        spy.destroyed.clear();
        out = graphics(r.cache, r.infos, r.handles);
        EXPECT_NE(out.find(r.line), std::string::npos) << out;
        EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_EQ(spy.count("vkCreateGraphicsPipelines") - before, r.hostCalls);
        // The refused pair's host pipeline stays alive, unpaired; the one before it stays paired.
        if (r.hostCalls) {
            ASSERT_EQ(spy.made.size(), 2u);
            EXPECT_TRUE(spy.destroyed.empty());
        }
    }
    EXPECT_NE(spy.cache, 0u);
    EXPECT_EQ(destroy(kDestroyPipeline, 0x8003), "");

    // A compute pipeline on the same layout.
    Wire compute(width());
    compute.word(kDevice).u64(kCache).u32(1).u64(kOut + 0x800).u64(0).u64(kOut + 0x900);
    compute.fixed("VkComputePipelineCreateInfo",
                  {{"sType", VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO},
                   {"stage.sType", VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                   {"stage.stage", VK_SHADER_STAGE_COMPUTE_BIT}, {"stage.module", kComp},
                   {"stage.pName", kOut + 0x1800}, {"layout", kLayout}});
    compute.str("main").u64(0x8005);
    out = call(kCompute, compute);
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_EQ(spy.count("vkCreateComputePipelines"), 1u);

    // The cache's data: the size alone, room for less than its header (nothing is written then),
    // room for more than all of it.
    size_t whole = 0;
    spy.calls.clear();
    memory_->clearWriteLog();
    out = cacheData(kCache, 0, 0);
    ASSERT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_TRUE(returned_.empty());
    writesWithin(kOut + 0x40, uint64_t(width() / 8));
    whole = width() == 64 ? size_t(read64(kOut + 0x40)) : read32(kOut + 0x40);
    ASSERT_GT(whole, 16u);
    const uint64_t at = kOut + 0x3000;
    const struct {
        uint64_t capacity;
        int32_t result;
        size_t written;
    } data[] = {
        {16, VK_INCOMPLETE, 0},
        {uint64_t(whole) + 100, VK_SUCCESS, whole},
        {1ull << 40, VK_SUCCESS, whole}, // a 32-bit target's size is its low half: 0, so VK_INCOMPLETE
    };
    std::vector<uint8_t> full;
    for (const auto& d : data) {
        SCOPED_TRACE(d.capacity);
        memory_->put(at, Bytes(whole + 200, 0xEE));
        memory_->clearWriteLog();
        out = cacheData(kCache, d.capacity, at);
        EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
        const bool narrowed = width() == 32 && d.capacity >> 32;
        const size_t written = narrowed ? 0 : d.written;
        const int32_t expected = narrowed ? VK_INCOMPLETE : d.result;
        if (expected == VK_SUCCESS)
            EXPECT_TRUE(returned_.empty());
        else
            EXPECT_EQ(result(), expected);
        EXPECT_EQ(width() == 64 ? read64(kOut + 0x40) : read32(kOut + 0x40), written);
        const Bytes got = memory_->get(at, uint32_t(whole + 200));
        if (full.empty() && written == whole)
            full.assign(got.begin(), got.begin() + whole);
        EXPECT_EQ(Bytes(got.begin() + written, got.end()), Bytes(whole + 200 - written, 0xEE));
        for (const auto& wr : memory_->writeLog())
            EXPECT_TRUE(wr.first >= kChannel || wr.first == kOut + 0x40 || (wr.first >= at && wr.first + wr.second <= at + written));
        memory_->clearWriteLog();
    }
    ASSERT_EQ(full.size(), whole);
    // The data begins with its header: its own length, then version one.
    uint32_t header[2];
    memcpy(header, full.data(), 8);
    EXPECT_EQ(header[1], uint32_t(VK_PIPELINE_CACHE_HEADER_VERSION_ONE));

    // Merging: a second source without a pair makes no host call.
    ASSERT_EQ(create(kCreateCache, "VkPipelineCacheCreateInfo", {{"sType", VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO}},
                     0x7402),
              "");
    spy.calls.clear();
    out = call(kMerge, Wire(width()).word(kDevice).u64(0x7402).u32(2).u64(kOut + 0x50).u64(kCache).u64(0x7499));
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan pipeline cache mapping for target "
                       "[0x7499] "),
              std::string::npos)
        << out;
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(spy.count("vkMergePipelineCaches"), 0u);
    out = call(kMerge, Wire(width()).word(kDevice).u64(0x7402).u32(1).u64(kOut + 0x50).u64(kCache));
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_EQ(spy.merged.size(), 1u);

    // Destruction reaches the host with the paired handle; a second one finds no pair.
    spy.destroyed.clear();
    EXPECT_EQ(destroy(kDestroyPipeline, 0x8001), "");
    EXPECT_EQ(spy.destroyed, std::vector<uint64_t>{made[0]});
    out = destroy(kDestroyPipeline, 0x8001);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan pipeline mapping for target [0x8001] "),
              std::string::npos)
        << out;
    EXPECT_EQ(spy.destroyed.size(), 1u);
    for (uint64_t p : {0x8002ull, 0x8005ull})
        EXPECT_EQ(destroy(kDestroyPipeline, p), "");
    for (uint64_t c : {uint64_t(kCache), uint64_t(0x7402)})
        EXPECT_EQ(destroy(kDestroyCache, c), "");
    for (uint64_t m : {uint64_t(kVert), uint64_t(kFrag), uint64_t(kComp)})
        EXPECT_EQ(destroy(kDestroyShader, m), "");
    out = destroy(kDestroyShader, kVert);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan shader module mapping for target"),
              std::string::npos);
    EXPECT_EQ(destroy(kDestroyLayout, kLayout), "");
    EXPECT_EQ(destroy(kDestroySetLayout, kSetLayoutH), "");
}

// A cache-data query the host fails still answers the size the host gave and the data the target
// has room for: what the failed call left, zeros where it left nothing; with the target's own
// driver running the call, nothing.
TEST_P(VkPipelines, ACacheDataQueryTheHostFailsStillAnswersItsSize) {
    PipelineSpy spy(vk_);
    ASSERT_EQ(create(kCreateCache, "VkPipelineCacheCreateInfo", {{"sType", VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO}},
                     kCache),
              "");
    // The host holds 24 bytes; `filling` says whether a call with a buffer fills it before failing.
    static bool filling;
    static VkResult sized;
    vk_->vkGetPipelineCacheData = [](VkDevice, VkPipelineCache, size_t* n, void* data) {
        if (!data || !filling) {
            *n = 24;
            return data ? VK_ERROR_INITIALIZATION_FAILED : sized;
        }
        *n = *n < 24 ? *n : 24;
        memset(data, 0x5A, *n);
        return VK_ERROR_INITIALIZATION_FAILED;
    };
    const struct {
        VkResult sized;
        bool filling;
        uint64_t capacity;
        bool data;
        uint64_t size;
        Bytes written;
    } cases[] = {
        {VK_ERROR_INITIALIZATION_FAILED, false, 0, false, 24, {}},
        {VK_ERROR_INITIALIZATION_FAILED, false, 64, true, 24, Bytes(24, 0)},
        {VK_SUCCESS, true, 64, true, 24, Bytes(24, 0x5A)},
        {VK_SUCCESS, true, 16, true, 16, Bytes(16, 0x5A)},
    };
    const uint64_t at = kOut + 0x3000;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.capacity);
        sized = k.sized;
        filling = k.filling;
        memory_->put(kOut + 0x40, Bytes(8, 0xEE));
        memory_->put(at, Bytes(80, 0xEE));
        const std::string out = cacheData(kCache, k.capacity, k.data ? at : 0);
        EXPECT_EQ(result(), int32_t(VK_ERROR_INITIALIZATION_FAILED)) << out;
        EXPECT_NE(out.find("ERROR [RECONCILER] vk_vkGetPipelineCacheData on host returns -3\n"), std::string::npos)
            << out;
        if (width() == 64) {
            EXPECT_EQ(read64(kOut + 0x40), k.size);
        } else {
            EXPECT_EQ(read32(kOut + 0x40), k.size);
            EXPECT_EQ(memory_->get(kOut + 0x44, 4), Bytes(4, 0xEE));
        }
        const Bytes got = memory_->get(at, 80);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + k.written.size()), k.written);
        EXPECT_EQ(Bytes(got.begin() + k.written.size(), got.end()), Bytes(80 - k.written.size(), 0xEE));
    }
    // A room of none: the size, then the empty data.
    sized = VK_SUCCESS;
    filling = true;
    targetWrites();
    cacheData(kCache, 0, at);
    EXPECT_EQ(targetWrites(), (Writes{{kOut + 0x40, width() == 64 ? 8u : 4u}, {at, 0}}));
    // The target's own driver answers it: nothing is written.
    targetRunsToo(true);
    targetRuns_ = true;
    sized = VK_ERROR_INITIALIZATION_FAILED;
    memory_->put(kOut + 0x40, Bytes(8, 0xEE));
    memory_->put(at, Bytes(80, 0xEE));
    memory_->clearWriteLog();
    cacheData(kCache, 64, at);
    writesWithin(0, 0);
    targetRunsToo(false);
    targetRuns_ = false;
    EXPECT_EQ(destroy(kDestroyCache, kCache), "");
}

// An update names bindings and elements inside its set's own layout (running on into the bindings
// that follow): the host's driver reads and writes wherever the numbers point.
TEST_P(VkPipelines, AnUpdatePastItsSetsLayoutReachesNoHost) {
    PipelineSpy spy(vk_);
    const int w = width();
    Wire sizes(w);
    sizes.fixed("VkDescriptorPoolSize", {{"type", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {"descriptorCount", 8}});
    ASSERT_EQ(create(kPool, "VkDescriptorPoolCreateInfo",
                     {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO}, {"maxSets", 2}, {"poolSizeCount", 1},
                      {"pPoolSizes", kOut + 0x300}},
                     kPoolH, &sizes),
              "");
    Wire m(w);
    m.word(kDevice).u64(kOut).u64(kOut + 0x100);
    m.fixed("VkDescriptorSetAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO},
                                            {"descriptorPool", kPoolH}, {"descriptorSetCount", 2},
                                            {"pSetLayouts", kOut + 0x200}});
    m.u64(kSetLayoutH).u64(kSetLayoutH).u64(0x9001).u64(0x9002);
    ASSERT_EQ(call(kAllocateSets, m), "");
    ASSERT_EQ(create(kCreateBuffer, "VkBufferCreateInfo",
                     {{"sType", VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO}, {"size", 256},
                      {"usage", VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT}},
                     0x5001),
              "");
    auto write = [&](uint32_t binding, uint32_t element) {
        Wire u(w);
        u.word(kDevice).u32(1).u64(kOut + 0x100).u32(0).u64(0);
        u.fixed("VkWriteDescriptorSet", {{"sType", VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {"dstSet", 0x9001},
                                         {"dstBinding", binding}, {"dstArrayElement", element},
                                         {"descriptorCount", 1},
                                         {"descriptorType", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
                                         {"pBufferInfo", kOut + 0x400}});
        u.fixed("VkDescriptorBufferInfo", {{"buffer", 0x5001}, {"range", 32}});
        return call(kUpdateSets, u);
    };
    auto copy = [&](uint32_t srcBinding, uint32_t dstBinding) {
        Wire u(w);
        u.word(kDevice).u32(0).u64(0).u32(1).u64(kOut + 0x200);
        u.fixed("VkCopyDescriptorSet", {{"sType", VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET}, {"srcSet", 0x9001},
                                        {"srcBinding", srcBinding}, {"dstSet", 0x9002},
                                        {"dstBinding", dstBinding}, {"descriptorCount", 1}});
        return call(kUpdateSets, u);
    };
    const struct {
        const char* what;
        std::function<std::string()> run;
        const char* line; // null: the host is called
    } cases[] = {
        {"the layout's uniform buffer", [&] { return write(1, 0); }, nullptr},
        {"a binding the layout lacks", [&] { return write(100000, 0); },
         "ERROR [RECONCILER] vk_vkUpdateDescriptorSets: elements 0 to 0 of binding 100000 pass the layout of "
         "descriptor set [0x9001].\n"},
        {"an element past the last binding", [&] { return write(1, 1); },
         "elements 1 to 1 of binding 1 pass the layout of descriptor set [0x9001]"},
        {"a copy of what was written", [&] { return copy(1, 1); }, nullptr},
        {"a copy from a binding the layout lacks", [&] { return copy(7, 1); },
         "elements 0 to 0 of binding 7 pass the layout of descriptor set [0x9001]"},
        {"a copy to a binding the layout lacks", [&] { return copy(1, 7); },
         "elements 0 to 0 of binding 7 pass the layout of descriptor set [0x9002]"},
    };
    size_t calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = c.run();
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
            ++calls;
        }
        EXPECT_EQ(spy.count("vkUpdateDescriptorSets"), calls);
    }
    EXPECT_EQ(destroy(kDestroyPool, kPoolH), "");
    EXPECT_EQ(destroy(kDestroyBuffer, 0x5001), "");
}

// Sets answer for the pool they came from: its reset or end takes their pairs, so the target may
// hand out the same handles again. An update reaches the host only when every handle its writes
// name has a pair, in every array a write carries, whatever its type.
TEST_P(VkPipelines, DescriptorSetsFollowTheirPoolsAndUpdatesNeedEveryHandle) {
    HostSpy resources(vk_);
    PipelineSpy spy(vk_);
    const int w = width();
    auto pool = [&](uint64_t handle) {
        Wire sizes(w);
        sizes.fixed("VkDescriptorPoolSize", {{"type", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}, {"descriptorCount", 8}});
        sizes.fixed("VkDescriptorPoolSize", {{"type", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {"descriptorCount", 8}});
        return create(kPool, "VkDescriptorPoolCreateInfo",
                      {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO},
                       {"flags", VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT}, {"maxSets", 8},
                       {"poolSizeCount", 2}, {"pPoolSizes", kOut + 0x300}},
                      handle, &sizes);
    };
    auto allocate = [&](uint64_t from, std::vector<uint64_t> sets) {
        Wire m(w);
        m.word(kDevice).u64(kOut).u64(kOut + 0x100);
        m.fixed("VkDescriptorSetAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO},
                                                {"descriptorPool", from}, {"descriptorSetCount", sets.size()},
                                                {"pSetLayouts", kOut + 0x200}});
        for (size_t i = 0; i < sets.size(); ++i)
            m.u64(kSetLayoutH);
        for (uint64_t set : sets)
            m.u64(set);
        return call(kAllocateSets, m);
    };
    auto release = [&](uint64_t from, std::vector<uint64_t> sets) {
        Wire m(w);
        m.word(kDevice).u64(from).u32(uint32_t(sets.size())).u64(kOut + 0x100);
        for (uint64_t set : sets)
            m.u64(set);
        return call(kFreeSets, m);
    };
    ASSERT_EQ(pool(kPoolH), "");
    ASSERT_EQ(allocate(kPoolH, {0x9001, 0x9002, 0x9003}), "");
    EXPECT_TRUE(returned_.empty());

    // What the descriptors name: a uniform buffer, a sampled image's view and a sampler.
    ASSERT_EQ(create(kCreateBuffer, "VkBufferCreateInfo",
                     {{"sType", VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO}, {"size", 256},
                      {"usage", VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT}},
                     0x5001),
              "");
    ASSERT_EQ(create(kCreateImage, "VkImageCreateInfo",
                     {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"imageType", VK_IMAGE_TYPE_2D},
                      {"format", VK_FORMAT_R8G8B8A8_UNORM}, {"extent.width", 4}, {"extent.height", 4},
                      {"extent.depth", 1}, {"mipLevels", 1}, {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
                      {"usage", VK_IMAGE_USAGE_SAMPLED_BIT}},
                     0x6001),
              "");
    ASSERT_EQ(create(kCreateImageView, "VkImageViewCreateInfo",
                     {{"sType", VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO}, {"image", 0x6001},
                      {"viewType", VK_IMAGE_VIEW_TYPE_2D}, {"format", VK_FORMAT_R8G8B8A8_UNORM},
                      {"subresourceRange.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT}, {"subresourceRange.levelCount", 1},
                      {"subresourceRange.layerCount", 1}},
                     0x6101),
              "");
    ASSERT_EQ(create(kCreateSampler, "VkSamplerCreateInfo", {{"sType", VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO}}, 0x6201),
              "");
    struct Write {
        uint64_t set, sampler, view, buffer;
        bool imageArray, bufferArray;
        bool asBuffer = false; // a uniform buffer's write even when it carries images
    };
    auto update = [&](std::vector<Write> writes, uint64_t copyFrom = 0) {
        Wire m(w);
        m.word(kDevice).u32(uint32_t(writes.size())).u64(kOut + 0x100).u32(copyFrom ? 1 : 0).u64(copyFrom ? kOut + 0x200 : 0);
        for (size_t i = 0; i < writes.size(); ++i) {
            const Write& x = writes[i];
            const bool image = !x.asBuffer && (x.view || x.sampler || x.imageArray);
            m.fixed("VkWriteDescriptorSet",
                    {{"sType", VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {"dstSet", x.set}, {"dstBinding", image ? 0 : 1},
                     {"descriptorCount", 1},
                     {"descriptorType",
                      image ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
                     {"pImageInfo", x.imageArray ? kOut + 0x300 + 0x40 * i : 0},
                     {"pBufferInfo", x.bufferArray ? kOut + 0x400 + 0x40 * i : 0}});
        }
        for (const Write& x : writes) {
            if (x.imageArray)
                m.fixed("VkDescriptorImageInfo", {{"sampler", x.sampler}, {"imageView", x.view},
                                                  {"imageLayout", VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}});
            if (x.bufferArray)
                m.fixed("VkDescriptorBufferInfo", {{"buffer", x.buffer}, {"range", 32}});
        }
        if (copyFrom)
            m.fixed("VkCopyDescriptorSet", {{"sType", VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET}, {"srcSet", copyFrom},
                                            {"dstSet", 0x9003}, {"descriptorCount", 1}});
        return call(kUpdateSets, m);
    };
    // The texture and the uniform buffer, each with its host handles; the texture's write also
    // carries buffers, which its type does not read: they are translated all the same.
    std::string out = update({{0x9001, 0x6201, 0x6101, 0x5001, true, true}, {0x9001, 0, 0, 0x5001, false, true}}, 0x9001);
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    ASSERT_EQ(spy.count("vkUpdateDescriptorSets"), 1u);
    ASSERT_EQ(spy.writes.size(), 2u);
    EXPECT_NE(handleWord(spy.writes[0].dstSet), 0u);
    EXPECT_EQ(spy.writes[0].dstSet, spy.writes[1].dstSet);
    ASSERT_EQ(spy.images.size(), 1u);
    EXPECT_EQ(handleWord(spy.images[0].sampler), resources.last("vkCreateSampler"));
    EXPECT_EQ(handleWord(spy.images[0].imageView), resources.last("vkCreateImageView"));
    ASSERT_EQ(spy.buffers.size(), 2u);
    EXPECT_EQ(handleWord(spy.buffers[0].buffer), resources.last("vkCreateBuffer"));
    EXPECT_EQ(handleWord(spy.buffers[1].buffer), resources.last("vkCreateBuffer"));
    EXPECT_EQ(spy.buffers[1].range, 32u);

    // Updates naming what the host does not hold, or missing what their type reads: the line,
    // and no host call for any of the writes.
    const struct {
        const char* what;
        std::vector<Write> writes;
        uint64_t copyFrom;
        const char* argument;
    } refused[] = {
        {"a set without a pair", {{0x9001, 0, 0, 0x5001, false, true}, {0x9099, 0, 0, 0x5001, false, true}}, 0,
         "pDescriptorWrites[1]"},
        {"a view without a pair", {{0x9001, 0x6201, 0x6199, 0, true, false}}, 0, "pDescriptorWrites[0]"},
        {"a buffer write with no buffers", {{0x9001, 0, 0, 0, false, false}}, 0, "pDescriptorWrites[0]"},
        {"a texture write whose buffers have no pair", {{0x9001, 0x6201, 0x6101, 0x5099, true, true}}, 0,
         "pDescriptorWrites[0]"},
        {"a buffer write whose images have no pair",
         {{0x9001, 0, 0, 0x5001, false, true}, {0x9001, 0x6299, 0x6199, 0x5001, true, true, true}}, 0,
         "pDescriptorWrites[1]"},
        {"a copy from a set without a pair", {}, 0x9099, "pDescriptorCopies[0]"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        out = update(r.writes, r.copyFrom);
        EXPECT_NE(out.find(std::string("WARN [RECONCILER] vk_vkUpdateDescriptorSets: could not accomplish a "
                                       "host<=>target mapping for argument ") +
                           r.argument),
                  std::string::npos)
            << out;
        EXPECT_EQ(spy.count("vkUpdateDescriptorSets"), 1u);
    }

    // A null entry is no set; an unpaired one frees nothing.
    out = release(kPoolH, {0x9002, 0});
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_TRUE(returned_.empty());
    ASSERT_EQ(spy.freed.size(), 2u);
    EXPECT_NE(spy.freed[0], 0u);
    EXPECT_EQ(spy.freed[1], 0u);
    out = release(kPoolH, {0x9001, 0x9002});
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan descriptor set mapping for target "
                       "[0x9002] "),
              std::string::npos)
        << out;
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(spy.count("vkFreeDescriptorSets"), 1u);

    // After the pool's reset the target hands out its former sets' handles again.
    out = call(kResetPool, Wire(w).word(kDevice).u64(kPoolH).u32(0));
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    out = allocate(kPoolH, {0x9001, 0x9003});
    EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << out;
    EXPECT_TRUE(returned_.empty());
    // A handle still paired: the sets before it are paired, none after it.
    out = allocate(kPoolH, {0x9005, 0x9001, 0x9006});
    EXPECT_NE(out.find("and target-side descriptor set [0x9001]"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] Target descriptor_set[0x9001] is already known.\n"), std::string::npos) << out;
    EXPECT_EQ(occurrences(out, "FATAL"), 1u) << out;
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(release(kPoolH, {0x9005}), "");
    EXPECT_NE(release(kPoolH, {0x9006}).find("descriptor set mapping for target [0x9006]"), std::string::npos);
    // The pool's end takes its sets' pairs; a new pool may give the same handles.
    EXPECT_EQ(destroy(kDestroyPool, kPoolH), "");
    ASSERT_EQ(pool(0x7502), "");
    EXPECT_EQ(allocate(0x7502, {0x9001, 0x9003}), "");
    EXPECT_TRUE(returned_.empty());
    out = call(kResetPool, Wire(w).word(kDevice).u64(kPoolH).u32(0));
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan descriptor pool mapping for target"),
              std::string::npos)
        << out;
    EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(destroy(kDestroyPool, 0x7502), "");
    EXPECT_EQ(destroy(kDestroySetLayout, kSetLayoutH), "");
}

// A render pass takes its attachments' host formats; a framebuffer needs a pair for its render
// pass and each view; the granularity is written in the target's layout, unless the target's
// own driver answered it.
TEST_P(VkPipelines, RenderPassesFramebuffersAndTheirGranularity) {
    PipelineSpy spy(vk_);
    const int w = width();
    ASSERT_EQ(renderPass(0x7302,
                         {VkFormat(157), VkFormat(184), VkFormat(156), VkFormat(185), VK_FORMAT_B8G8R8A8_UNORM}),
              "");
    // 184 is an sRGB format: its texels decode to sRGB-encoded bytes, so it stays sRGB.
    EXPECT_EQ(spy.attachments, (std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB, VkFormat(156),
                                                      VkFormat(185), VK_FORMAT_B8G8R8A8_UNORM}));
    ASSERT_EQ(renderPass(0x7303, {}), "");
    EXPECT_TRUE(spy.attachments.empty());
    EXPECT_EQ(spy.count("vkCreateRenderPass"), 2u);

    // The granularity: 8 bytes, as the host answers.
    const uint64_t at = kOut + 0x2000;
    auto granularity = [&](uint64_t pass, bool ownAnswer = false) {
        Wire m(w);
        m.word(kDevice).u64(pass).u64(at);
        if (ownAnswer)
            m.u32(7).u32(7);
        return call(kGranularity, m);
    };
    memory_->put(at, Bytes(16, 0xEE));
    memory_->clearWriteLog();
    EXPECT_EQ(granularity(kPass), "");
    writesWithin(at, 8);
    const VkExtent2D got = fetch<VkExtent2D>("VkExtent2D", at);
    EXPECT_GE(got.width, 1u);
    EXPECT_GE(got.height, 1u);
    EXPECT_EQ(memory_->get(at + 8, 8), Bytes(8, 0xEE));
    memory_->put(at, Bytes(16, 0xEE));
    memory_->clearWriteLog();
    std::string out = granularity(0x7399);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not find a host<=>target vulkan render pass mapping for target "
                       "[0x7399] "),
              std::string::npos)
        << out;
    EXPECT_EQ(spy.count("vkGetRenderAreaGranularity"), 1u);
    writesWithin(0, 0);
    targetRunsToo(true);
    targetRuns_ = true;
    memory_->clearWriteLog();
    EXPECT_EQ(granularity(kPass, true), "");
    writesWithin(0, 0);
    targetRunsToo(false);
    targetRuns_ = false;
    EXPECT_EQ(spy.count("vkGetRenderAreaGranularity"), 2u);

    // A framebuffer over a colour view; without a pair for its render pass or a view, or with a
    // null view, nothing is made.
    HostSpy resources(vk_);
    ASSERT_EQ(create(kCreateImage, "VkImageCreateInfo",
                     {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"imageType", VK_IMAGE_TYPE_2D},
                      {"format", VK_FORMAT_R8G8B8A8_UNORM}, {"extent.width", 32}, {"extent.height", 32},
                      {"extent.depth", 1}, {"mipLevels", 1}, {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
                      {"usage", VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT}},
                     0x6001),
              "");
    ASSERT_EQ(create(kCreateImageView, "VkImageViewCreateInfo",
                     {{"sType", VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO}, {"image", 0x6001},
                      {"viewType", VK_IMAGE_VIEW_TYPE_2D}, {"format", VK_FORMAT_R8G8B8A8_UNORM},
                      {"subresourceRange.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT}, {"subresourceRange.levelCount", 1},
                      {"subresourceRange.layerCount", 1}},
                     0x6101),
              "");
    auto framebuffer = [&](uint64_t handle, uint64_t pass, uint64_t view) {
        Wire views(w);
        views.u64(view);
        return create(kFramebuffer, "VkFramebufferCreateInfo",
                      {{"sType", VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO}, {"renderPass", pass}, {"attachmentCount", 1},
                       {"pAttachments", kOut + 0x300}, {"width", 32}, {"height", 32}, {"layers", 1}},
                      handle, &views);
    };
    EXPECT_EQ(framebuffer(0xA001, kPass, 0x6101), "");
    ASSERT_EQ(spy.views.size(), 1u);
    EXPECT_EQ(spy.views[0], resources.last("vkCreateImageView"));
    const struct {
        uint64_t pass, view;
    } refused[] = {{kPass, 0x6199}, {kPass, 0}, {0x7399, 0x6101}, {0, 0x6101}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.view);
        out = framebuffer(0xA002, r.pass, r.view);
        EXPECT_NE(out.find("WARN [RECONCILER] vk_vkCreateFramebuffer: could not accomplish a host<=>target mapping for "
                           "argument pCreateInfo"),
                  std::string::npos)
            << out;
        EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    }
    EXPECT_EQ(spy.count("vkCreateFramebuffer"), 1u);
    // A second framebuffer under the same handle: refused, and the host's goes again.
    out = framebuffer(0xA001, kPass, 0x6101);
    EXPECT_NE(out.find("FATAL [RECONCILER] Could not create a host<=>target vulkan instance mapping for host-side "
                       "framebuffer"),
              std::string::npos)
        << out;
    EXPECT_EQ(destroy(kDestroyFramebuffer, 0xA001), "");
    EXPECT_NE(destroy(kDestroyFramebuffer, 0xA001).find("vulkan framebuffer mapping for target [0xa001] "),
              std::string::npos);
    // The null render pass goes to the host as null, with no line.
    EXPECT_EQ(destroy(kDestroyRenderPass, 0), "");
    EXPECT_EQ(spy.count("vkDestroyRenderPass 0"), 1u);
    for (uint64_t p : {uint64_t(0x7302), uint64_t(0x7303), uint64_t(kPass)})
        EXPECT_EQ(destroy(kDestroyRenderPass, p), "");
    EXPECT_NE(destroy(kDestroyRenderPass, kPass).find("render pass mapping for target"), std::string::npos);
}

// The texture, the uniform buffer and the clear colour of the triangle scene.
const uint8_t kTexels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
const float kUniform[8] = {0.125f, -0.0625f, 0.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f};
const float kClear[4] = {0.25f, 0.0f, 0.5f, 1.0f};
constexpr uint32_t kSide = 32;

// The same triangle drawn by this test on the host's lavapipe, with the same objects and state.
std::vector<uint8_t> drawnDirectly(hostwire_vk_imports* vk, VkPhysicalDevice physical,
                                   const std::vector<uint8_t>& vert, const std::vector<uint8_t>& frag) {
    std::vector<uint8_t> pixels;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    VkDevice d = VK_NULL_HANDLE;
    if (vk->vkCreateDevice(physical, &deviceInfo, nullptr, &d) != VK_SUCCESS)
        return pixels;
    VkQueue queue = VK_NULL_HANDLE;
    vk->vkGetDeviceQueue(d, 0, 0, &queue);
    VkPhysicalDeviceMemoryProperties props{};
    vk->vkGetPhysicalDeviceMemoryProperties(physical, &props);
    uint32_t type = 0;
    const uint32_t want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    while (type < props.memoryTypeCount && (props.memoryTypes[type].propertyFlags & want) != want)
        ++type;
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 1 << 20, type};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    vk->vkAllocateMemory(d, &allocate, nullptr, &memory);
    uint8_t* mapped = nullptr;
    vk->vkMapMemory(d, memory, 0, VK_WHOLE_SIZE, 0, reinterpret_cast<void**>(&mapped));
    memcpy(mapped, kUniform, sizeof kUniform);
    memcpy(mapped + 4096, kTexels, sizeof kTexels);
    VkBuffer buffers[3];
    const VkBufferUsageFlags usages[3] = {VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                          VK_BUFFER_USAGE_TRANSFER_DST_BIT};
    for (int i = 0; i < 3; ++i) {
        VkBufferCreateInfo b{};
        b.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        b.size = 4096;
        b.usage = usages[i];
        vk->vkCreateBuffer(d, &b, nullptr, &buffers[i]);
        vk->vkBindBufferMemory(d, buffers[i], memory, 4096u * uint32_t(i));
    }
    VkImage images[2];
    VkImageView views[2];
    const uint32_t sides[2] = {2, kSide};
    const VkImageUsageFlags imageUsages[2] = {VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT};
    for (int i = 0; i < 2; ++i) {
        VkImageCreateInfo m{};
        m.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        m.imageType = VK_IMAGE_TYPE_2D;
        m.format = VK_FORMAT_R8G8B8A8_UNORM;
        m.extent = {sides[i], sides[i], 1};
        m.mipLevels = m.arrayLayers = 1;
        m.samples = VK_SAMPLE_COUNT_1_BIT;
        m.usage = imageUsages[i];
        vk->vkCreateImage(d, &m, nullptr, &images[i]);
        vk->vkBindImageMemory(d, images[i], memory, 65536u * uint32_t(i + 1));
        VkImageViewCreateInfo v{};
        v.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        v.image = images[i];
        v.viewType = VK_IMAGE_VIEW_TYPE_2D;
        v.format = VK_FORMAT_R8G8B8A8_UNORM;
        v.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vk->vkCreateImageView(d, &v, nullptr, &views[i]);
    }
    VkSamplerCreateInfo samplerInfo{};
    samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    VkSampler sampler = VK_NULL_HANDLE;
    vk->vkCreateSampler(d, &samplerInfo, nullptr, &sampler);
    VkShaderModule modules[2];
    const std::vector<uint8_t>* code[2] = {&vert, &frag};
    for (int i = 0; i < 2; ++i) {
        VkShaderModuleCreateInfo m{};
        m.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        m.codeSize = code[i]->size();
        m.pCode = reinterpret_cast<const uint32_t*>(code[i]->data());
        vk->vkCreateShaderModule(d, &m, nullptr, &modules[i]);
    }
    VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    VkDescriptorSetLayoutCreateInfo setLayoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2,
                                                  bindings};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    vk->vkCreateDescriptorSetLayout(d, &setLayoutInfo, nullptr, &setLayout);
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    vk->vkCreatePipelineLayout(d, &layoutInfo, nullptr, &layout);
    VkAttachmentDescription attachment{0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                       VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                       VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
                                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL};
    VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    VkRenderPassCreateInfo passInfo{};
    passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    passInfo.attachmentCount = 1;
    passInfo.pAttachments = &attachment;
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    VkRenderPass pass = VK_NULL_HANDLE;
    vk->vkCreateRenderPass(d, &passInfo, nullptr, &pass);
    VkFramebufferCreateInfo framebufferInfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass, 1, &views[1],
                                            kSide, kSide, 1};
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    vk->vkCreateFramebuffer(d, &framebufferInfo, nullptr, &framebuffer);
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (int i = 0; i < 2; ++i) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
        stages[i].module = modules[i];
        stages[i].pName = "main";
    }
    VkPipelineVertexInputStateCreateInfo input{};
    input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkViewport viewport{0, 0, float(kSide), float(kSide), 0, 1};
    VkRect2D scissor{{0, 0}, {kSide, kSide}};
    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewportState.viewportCount = viewportState.scissorCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blendAttachment{};
    blendAttachment.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = 1;
    blend.pAttachments = &blendAttachment;
    VkGraphicsPipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    pipelineInfo.stageCount = 2;
    pipelineInfo.pStages = stages;
    pipelineInfo.pVertexInputState = &input;
    pipelineInfo.pInputAssemblyState = &assembly;
    pipelineInfo.pViewportState = &viewportState;
    pipelineInfo.pRasterizationState = &raster;
    pipelineInfo.pMultisampleState = &multisample;
    pipelineInfo.pColorBlendState = &blend;
    pipelineInfo.layout = layout;
    pipelineInfo.renderPass = pass;
    pipelineInfo.basePipelineIndex = -1;
    VkPipeline pipeline = VK_NULL_HANDLE;
    vk->vkCreateGraphicsPipelines(d, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline);
    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 8}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8}};
    VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 8, 2, sizes};
    VkDescriptorPool pool = VK_NULL_HANDLE;
    vk->vkCreateDescriptorPool(d, &poolInfo, nullptr, &pool);
    VkDescriptorSetAllocateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1, &setLayout};
    VkDescriptorSet set = VK_NULL_HANDLE;
    vk->vkAllocateDescriptorSets(d, &setInfo, &set);
    VkDescriptorImageInfo imageInfo{sampler, views[0], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorBufferInfo bufferInfo{buffers[0], 0, sizeof kUniform};
    VkWriteDescriptorSet writes[2] = {};
    for (int i = 0; i < 2; ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set;
        writes[i].dstBinding = uint32_t(i);
        writes[i].descriptorCount = 1;
    }
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[0].pImageInfo = &imageInfo;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[1].pBufferInfo = &bufferInfo;
    vk->vkUpdateDescriptorSets(d, 2, writes, 0, nullptr);
    VkCommandPoolCreateInfo commandPoolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    VkCommandPool commandPool = VK_NULL_HANDLE;
    vk->vkCreateCommandPool(d, &commandPoolInfo, nullptr, &commandPool);
    VkCommandBufferAllocateInfo commandInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, commandPool,
                                            VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer b = VK_NULL_HANDLE;
    vk->vkAllocateCommandBuffers(d, &commandInfo, &b);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    vk->vkBeginCommandBuffer(b, &begin);
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = images[0];
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk->vkCmdPipelineBarrier(b, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &barrier);
    VkBufferImageCopy upload{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {2, 2, 1}};
    vk->vkCmdCopyBufferToImage(b, buffers[1], images[0], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &upload);
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    vk->vkCmdPipelineBarrier(b, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr,
                             0, nullptr, 1, &barrier);
    VkClearValue clear{};
    memcpy(clear.color.float32, kClear, sizeof kClear);
    VkRenderPassBeginInfo passBegin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass, framebuffer,
                                    {{0, 0}, {kSide, kSide}}, 1, &clear};
    vk->vkCmdBeginRenderPass(b, &passBegin, VK_SUBPASS_CONTENTS_INLINE);
    vk->vkCmdBindPipeline(b, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vk->vkCmdBindDescriptorSets(b, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    vk->vkCmdDraw(b, 3, 1, 0, 0);
    vk->vkCmdEndRenderPass(b);
    VkBufferImageCopy readBack{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {kSide, kSide, 1}};
    vk->vkCmdCopyImageToBuffer(b, images[1], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffers[2], 1, &readBack);
    vk->vkEndCommandBuffer(b);
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence fence = VK_NULL_HANDLE;
    vk->vkCreateFence(d, &fenceInfo, nullptr, &fence);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &b;
    vk->vkQueueSubmit(queue, 1, &submit, fence);
    if (vk->vkWaitForFences(d, 1, &fence, VK_TRUE, 10'000'000'000ull) == VK_SUCCESS)
        pixels.assign(mapped + 8192, mapped + 8192 + kSide * kSide * 4);
    vk->vkDeviceWaitIdle(d);
    vk->vkDestroyDevice(d, nullptr); // lavapipe lets the device's objects go with it
    return pixels;
}

// The triangle as a 64- or 32-bit target draws it, textured through a descriptor set with a
// texture and a uniform buffer, in a render pass that clears, submitted with a fence that the
// target waits for, read back through its mapping: the pixels are those of the same calls made
// on lavapipe directly.
TEST_P(VkPipelines, ATexturedTriangleDrawsAsOnTheHostItself) {
    const int w = width();
    constexpr uint32_t kGetQueueCall = 460, kAllocate = 464, kMap = 466, kFlush = 468, kInvalidate = 469,
                       kBindBuffer = 471, kBindImage = 472, kCreateFence = 478, kWaitFences = 482, kSubmit = 461,
                       kCommandPool = 528, kAllocateCommands = 531, kBegin = 533, kEnd = 534, kBindPipeline = 536,
                       kBindSets = 546, kDraw = 549, kCopyToImage = 558, kCopyToBuffer = 559, kBarrier = 569,
                       kBeginPass = 576, kEndPass = 578;
    constexpr uint64_t kMemory = 0x5100, kMapping = 0x20000000, kCommands = 0xC001, kFence = 0xD001;
    std::string out;
    auto quiet = [&](const std::string& printed) { EXPECT_EQ(printed.find("[RECONCILER]"), std::string::npos) << printed; };
    call(kGetQueueCall, Wire(w).word(kDevice).u32(0).u32(0).u64(kOut + 0x800).word(kQueue));
    VkPhysicalDeviceMemoryProperties props{};
    vk_->vkGetPhysicalDeviceMemoryProperties(oraclePhysical_, &props);
    uint32_t type = 0;
    const uint32_t want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    while (type < props.memoryTypeCount && (props.memoryTypes[type].propertyFlags & want) != want)
        ++type;
    Wire m(w);
    m.word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
    m.fixed("VkMemoryAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO}, {"allocationSize", 1 << 20},
                                     {"memoryTypeIndex", type}})
        .u64(kMemory);
    quiet(call(kAllocate, m));
    quiet(call(kMap, Wire(w).word(kDevice).u64(kMemory).u64(0).u64(VK_WHOLE_SIZE).u32(0).u64(kOut).u64(kMapping)));
    // The target's own stores into its mapping, then its flush.
    memory_->put(kMapping, Bytes(reinterpret_cast<const uint8_t*>(kUniform),
                                 reinterpret_cast<const uint8_t*>(kUniform) + sizeof kUniform));
    memory_->put(kMapping + 4096, Bytes(kTexels, kTexels + sizeof kTexels));
    Wire flush(w);
    flush.word(kDevice).u32(1).u64(kOut + 0x200).fixed("VkMappedMemoryRange", {{"sType", VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE},
                                                                             {"memory", kMemory}, {"size", 8192}});
    quiet(call(kFlush, flush));
    const VkBufferUsageFlags usages[3] = {VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                          VK_BUFFER_USAGE_TRANSFER_DST_BIT};
    for (uint64_t i = 0; i < 3; ++i) {
        quiet(create(kCreateBuffer, "VkBufferCreateInfo",
                     {{"sType", VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO}, {"size", 4096}, {"usage", usages[i]}}, 0x5001 + i));
        quiet(call(kBindBuffer, Wire(w).word(kDevice).u64(0x5001 + i).u64(kMemory).u64(4096 * i)));
    }
    const uint32_t sides[2] = {2, kSide};
    const VkImageUsageFlags imageUsages[2] = {VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT};
    for (uint64_t i = 0; i < 2; ++i) {
        quiet(create(kCreateImage, "VkImageCreateInfo",
                     {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"imageType", VK_IMAGE_TYPE_2D},
                      {"format", VK_FORMAT_R8G8B8A8_UNORM}, {"extent.width", sides[i]}, {"extent.height", sides[i]},
                      {"extent.depth", 1}, {"mipLevels", 1}, {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
                      {"usage", imageUsages[i]}},
                     0x6001 + i));
        quiet(call(kBindImage, Wire(w).word(kDevice).u64(0x6001 + i).u64(kMemory).u64(65536 * (i + 1))));
        quiet(create(kCreateImageView, "VkImageViewCreateInfo",
                     {{"sType", VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO}, {"image", 0x6001 + i},
                      {"viewType", VK_IMAGE_VIEW_TYPE_2D}, {"format", VK_FORMAT_R8G8B8A8_UNORM},
                      {"subresourceRange.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT}, {"subresourceRange.levelCount", 1},
                      {"subresourceRange.layerCount", 1}},
                     0x6101 + i));
    }
    quiet(create(kCreateSampler, "VkSamplerCreateInfo", {{"sType", VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO}}, 0x6201));
    Wire views(w);
    views.u64(0x6102);
    quiet(create(kFramebuffer, "VkFramebufferCreateInfo",
                 {{"sType", VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO}, {"renderPass", kPass}, {"attachmentCount", 1},
                  {"pAttachments", kOut + 0x300}, {"width", kSide}, {"height", kSide}, {"layers", 1}},
                 0xA001, &views));
    quiet(graphics(0, {Graphics{}}, {0x8001}));
    // The descriptor set: the texture and the uniform buffer.
    Wire sizes(w);
    sizes.fixed("VkDescriptorPoolSize", {{"type", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}, {"descriptorCount", 8}});
    sizes.fixed("VkDescriptorPoolSize", {{"type", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {"descriptorCount", 8}});
    quiet(create(kPool, "VkDescriptorPoolCreateInfo",
                 {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO}, {"maxSets", 8}, {"poolSizeCount", 2},
                  {"pPoolSizes", kOut + 0x300}},
                 kPoolH, &sizes));
    Wire sets(w);
    sets.word(kDevice).u64(kOut).u64(kOut + 0x100);
    sets.fixed("VkDescriptorSetAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO},
                                               {"descriptorPool", kPoolH}, {"descriptorSetCount", 1},
                                               {"pSetLayouts", kOut + 0x200}})
        .u64(kSetLayoutH)
        .u64(0x9001);
    quiet(call(kAllocateSets, sets));
    Wire update(w);
    update.word(kDevice).u32(2).u64(kOut + 0x100).u32(0).u64(0);
    update.fixed("VkWriteDescriptorSet", {{"sType", VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {"dstSet", 0x9001},
                                          {"dstBinding", 0}, {"descriptorCount", 1},
                                          {"descriptorType", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
                                          {"pImageInfo", kOut + 0x300}});
    update.fixed("VkWriteDescriptorSet", {{"sType", VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {"dstSet", 0x9001},
                                          {"dstBinding", 1}, {"descriptorCount", 1},
                                          {"descriptorType", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
                                          {"pBufferInfo", kOut + 0x400}});
    update.fixed("VkDescriptorImageInfo", {{"sampler", 0x6201}, {"imageView", 0x6101},
                                           {"imageLayout", VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}});
    update.fixed("VkDescriptorBufferInfo", {{"buffer", 0x5001}, {"range", sizeof kUniform}});
    quiet(call(kUpdateSets, update));

    // The recording.
    quiet(create(kCommandPool, "VkCommandPoolCreateInfo", {{"sType", VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO}},
                 0xB001));
    Wire commands(w);
    commands.word(kDevice).u64(kOut).u64(kOut + 0x100);
    commands.fixed("VkCommandBufferAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO},
                                                   {"commandPool", 0xB001}, {"commandBufferCount", 1}})
        .word(kCommands);
    quiet(call(kAllocateCommands, commands));
    Wire begin(w);
    begin.word(kCommands).u64(kOut).fixed("VkCommandBufferBeginInfo",
                                          {{"sType", VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO}});
    quiet(call(kBegin, begin));
    auto barrier = [&](uint32_t from, uint32_t to, uint32_t srcAccess, uint32_t dstAccess, uint32_t srcStage,
                       uint32_t dstStage) {
        Wire b(w);
        b.word(kCommands).u32(srcStage).u32(dstStage).u32(0).u32(0).u64(0).u32(0).u64(0).u32(1).u64(kOut + 0x100);
        b.fixed("VkImageMemoryBarrier",
                {{"sType", VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER}, {"srcAccessMask", srcAccess},
                 {"dstAccessMask", dstAccess}, {"oldLayout", from}, {"newLayout", to},
                 {"srcQueueFamilyIndex", VK_QUEUE_FAMILY_IGNORED}, {"dstQueueFamilyIndex", VK_QUEUE_FAMILY_IGNORED},
                 {"image", 0x6001}, {"subresourceRange.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT},
                 {"subresourceRange.levelCount", 1}, {"subresourceRange.layerCount", 1}});
        quiet(call(kBarrier, b));
    };
    barrier(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    Wire upload(w);
    upload.word(kCommands).u64(0x5002).u64(0x6001).u32(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL).u32(1).u64(kOut + 0x100);
    upload.fixed("VkBufferImageCopy", {{"imageSubresource.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT},
                                       {"imageSubresource.layerCount", 1}, {"imageExtent.width", 2},
                                       {"imageExtent.height", 2}, {"imageExtent.depth", 1}});
    quiet(call(kCopyToImage, upload));
    barrier(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    Wire pass(w);
    pass.word(kCommands).u64(kOut + 0x100).u32(VK_SUBPASS_CONTENTS_INLINE);
    pass.fixed("VkRenderPassBeginInfo", {{"sType", VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO}, {"renderPass", kPass},
                                         {"framebuffer", 0xA001}, {"renderArea.extent.width", kSide},
                                         {"renderArea.extent.height", kSide}, {"clearValueCount", 1},
                                         {"pClearValues", kOut + 0x200}});
    for (float c : kClear)
        pass.f32(c);
    quiet(call(kBeginPass, pass));
    quiet(call(kBindPipeline, Wire(w).word(kCommands).u32(VK_PIPELINE_BIND_POINT_GRAPHICS).u64(0x8001)));
    quiet(call(kBindSets, Wire(w).word(kCommands).u32(VK_PIPELINE_BIND_POINT_GRAPHICS).u64(kLayout).u32(0).u32(1)
                              .u64(kOut + 0x100).u32(0).u64(0).u64(0x9001)));
    quiet(call(kDraw, Wire(w).word(kCommands).u32(3).u32(1).u32(0).u32(0)));
    quiet(call(kEndPass, Wire(w).word(kCommands)));
    Wire readBack(w);
    readBack.word(kCommands).u64(0x6002).u32(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL).u64(0x5003).u32(1).u64(kOut + 0x100);
    readBack.fixed("VkBufferImageCopy", {{"imageSubresource.aspectMask", VK_IMAGE_ASPECT_COLOR_BIT},
                                         {"imageSubresource.layerCount", 1}, {"imageExtent.width", kSide},
                                         {"imageExtent.height", kSide}, {"imageExtent.depth", 1}});
    quiet(call(kCopyToBuffer, readBack));
    quiet(call(kEnd, Wire(w).word(kCommands)));

    // The submission with a fence, and the target's wait for it.
    quiet(create(kCreateFence, "VkFenceCreateInfo", {{"sType", VK_STRUCTURE_TYPE_FENCE_CREATE_INFO}}, kFence));
    Wire submit(w);
    submit.word(kQueue).u32(1).u64(kOut + 0x100).u64(kFence);
    submit.fixed("VkSubmitInfo", {{"sType", VK_STRUCTURE_TYPE_SUBMIT_INFO}, {"commandBufferCount", 1},
                                  {"pCommandBuffers", kOut + 0x200}})
        .word(kCommands);
    quiet(call(kSubmit, submit));
    EXPECT_TRUE(returned_.empty());
    quiet(call(kWaitFences, Wire(w).word(kDevice).u32(1).u64(kOut + 0x100).u32(1).u64(10'000'000'000ull).u64(kFence)));
    EXPECT_TRUE(returned_.empty());
    // The pixels reach the target's mapping at its invalidation.
    const uint64_t readAt = kMapping + 8192, bytes = kSide * kSide * 4;
    memory_->put(readAt, Bytes(bytes, 0));
    Wire invalidate(w);
    invalidate.word(kDevice).u32(1).u64(kOut + 0x200).fixed("VkMappedMemoryRange",
                                                            {{"sType", VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE},
                                                             {"memory", kMemory}, {"offset", 8192}, {"size", bytes}});
    quiet(call(kInvalidate, invalidate));
    const Bytes drawn = memory_->get(readAt, uint32_t(bytes));

    const std::vector<uint8_t> direct = drawnDirectly(vk_, oraclePhysical_, spirv("textured.vert.spv"),
                                                      spirv("textured.frag.spv"));
    ASSERT_EQ(direct.size(), bytes);
    EXPECT_TRUE(drawn == Bytes(direct.begin(), direct.end()));
    // A corner keeps the clear colour; the middle is textured and tinted.
    const Bytes corner(drawn.begin(), drawn.begin() + 4);
    EXPECT_EQ(corner, (Bytes{64, 0, 128, 255}));
    const size_t middle = (kSide / 2 * kSide + kSide / 2) * 4;
    EXPECT_NE(Bytes(drawn.begin() + middle, drawn.begin() + middle + 4), corner);
}

// Every kind made from one create info refuses a second pair under a handle it knows, naming the
// kind and both sides, and a destroy of a handle it never paired names the kind, with no host call.
TEST_P(VkPipelines, EveryKindRefusesAHandleItKnowsAndNamesOneItNeverPaired) {
    const std::vector<uint8_t> code = spirv("fill.comp.spv");
    Wire module(width());
    module.b = code;
    Wire sizes(width());
    sizes.fixed("VkDescriptorPoolSize", {{"type", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {"descriptorCount", 1}});
    Wire subpass(width());
    subpass.fixed("VkSubpassDescription", {{"pipelineBindPoint", VK_PIPELINE_BIND_POINT_GRAPHICS}});
    const vkwire::Values shaderInfo = {{"sType", VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO},
                                       {"codeSize", code.size()}, {"pCode", kOut + 0x200}};
    const vkwire::Values cacheInfo = {{"sType", VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO}};
    const vkwire::Values layoutInfo = {{"sType", VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO}};
    const vkwire::Values setLayoutInfo = {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO}};
    const vkwire::Values poolInfo = {{"sType", VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO}, {"maxSets", 1},
                                     {"poolSizeCount", 1}, {"pPoolSizes", kOut + 0x300}};
    const vkwire::Values passInfo = {{"sType", VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO}, {"subpassCount", 1},
                                     {"pSubpasses", kOut + 0x400}};
    const vkwire::Values framebufferInfo = {{"sType", VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO}, {"renderPass", 0x7302},
                                            {"width", 1}, {"height", 1}, {"layers", 1}};
    const vkwire::Values fenceInfo = {{"sType", VK_STRUCTURE_TYPE_FENCE_CREATE_INFO}};
    const vkwire::Values semaphoreInfo = {{"sType", VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO}};
    const vkwire::Values eventInfo = {{"sType", VK_STRUCTURE_TYPE_EVENT_CREATE_INFO}};
    const vkwire::Values queryInfo = {{"sType", VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO},
                                      {"queryType", VK_QUERY_TYPE_OCCLUSION}, {"queryCount", 1}};
    const vkwire::Values commandPoolInfo = {{"sType", VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO}};
    const struct {
        uint32_t create, destroy;
        const char* info;
        const vkwire::Values* values;
        const Wire* more;
        uint64_t handle;
        const char *kind, *word, *mapWord; // in the registry's lines, the pair's, the lookup's
    } kinds[] = {
        {kShader, kDestroyShader, "VkShaderModuleCreateInfo", &shaderInfo, &module, 0x7005, "shader_module",
         "shadermodule", "shader module"},
        {kCreateCache, kDestroyCache, "VkPipelineCacheCreateInfo", &cacheInfo, nullptr, 0x7402, "pipeline_cache",
         "pipelinecache", "pipeline cache"},
        {kCreateLayout, kDestroyLayout, "VkPipelineLayoutCreateInfo", &layoutInfo, nullptr, 0x7202, "pipeline_layout",
         "pipelinelayout", "pipeline layout"},
        {kSetLayout, kDestroySetLayout, "VkDescriptorSetLayoutCreateInfo", &setLayoutInfo, nullptr, 0x7102,
         "descriptor_set_layout", "descriptorsetlayout", "descriptor set layout"},
        {kPool, kDestroyPool, "VkDescriptorPoolCreateInfo", &poolInfo, &sizes, 0x7502, "descriptor_pool",
         "descriptorpool", "descriptor pool"},
        {kRenderPass, kDestroyRenderPass, "VkRenderPassCreateInfo", &passInfo, &subpass, 0x7302, "render_pass",
         "renderpass", "render pass"},
        {kFramebuffer, kDestroyFramebuffer, "VkFramebufferCreateInfo", &framebufferInfo, nullptr, 0x7601,
         "framebuffer", "framebuffer", "framebuffer"},
        {478, 479, "VkFenceCreateInfo", &fenceInfo, nullptr, 0x7701, "fence", "fence", "fence"},
        {483, 484, "VkSemaphoreCreateInfo", &semaphoreInfo, nullptr, 0x7702, "semaphore", "semaphore", "semaphore"},
        {485, 486, "VkEventCreateInfo", &eventInfo, nullptr, 0x7703, "event", "event", "event"},
        {490, 491, "VkQueryPoolCreateInfo", &queryInfo, nullptr, 0x7704, "query_pool", "querypool", "query pool"},
        {528, 529, "VkCommandPoolCreateInfo", &commandPoolInfo, nullptr, 0x7705, "command_pool", "commandpool",
         "command pool"},
    };
    char line[200];
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.word);
        std::string out = create(k.create, k.info, *k.values, k.handle, k.more);
        ASSERT_TRUE(returned_.empty()) << out;
        out = create(k.create, k.info, *k.values, k.handle, k.more);
        EXPECT_EQ(result(), VK_ERROR_OUT_OF_HOST_MEMORY);
        snprintf(line, sizeof line, "ERROR [RECONCILER] Target %s[%p] is already known.\n", k.kind,
                 reinterpret_cast<void*>(uintptr_t(k.handle)));
        EXPECT_NE(out.find(line), std::string::npos) << out;
        snprintf(line, sizeof line, "FATAL [RECONCILER] Could not create a host<=>target vulkan instance mapping for "
                                    "host-side %s [0x", k.word);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        snprintf(line, sizeof line, "] and target-side %s [%p]\n", k.word, reinterpret_cast<void*>(uintptr_t(k.handle)));
        EXPECT_NE(out.find(line), std::string::npos) << out;

        out = destroy(k.destroy, 0x9999);
        snprintf(line, sizeof line, "WARN [RECONCILER] Can't find mapping for target %s[0x9999], data desync ahead.\n",
                 k.kind);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        snprintf(line, sizeof line, "FATAL [RECONCILER] Could not find a host<=>target vulkan %s mapping for target "
                                    "[0x9999] \n", k.mapWord);
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
    // Made once each: let go in the order they were made backwards, the framebuffer before its pass.
    for (auto k = std::rbegin(kinds); k != std::rend(kinds); ++k) {
        const std::string out = destroy(k->destroy, k->handle);
        EXPECT_EQ(out.find("[RECONCILER]"), std::string::npos) << k->word << ": " << out;
    }
}

// The lookups that fail name their handles in the create info's own order: the stages' modules,
// then the layout and the render pass after them.
TEST_P(VkPipelines, APipelinesMissingHandlesAreNamedInTheCreateInfosOrder) {
    Graphics g;
    g.frag = 0x9991;
    g.layout = 0x9992;
    g.pass = 0x9993;
    const std::string out = graphics(0, {g}, {0xA001});
    const size_t module = out.find("Can't find mapping for target shader_module[0x9991]"),
                 layout = out.find("Can't find mapping for target pipeline_layout[0x9992]"),
                 pass = out.find("Can't find mapping for target render_pass[0x9993]");
    ASSERT_NE(module, std::string::npos) << out;
    ASSERT_NE(layout, std::string::npos) << out;
    ASSERT_NE(pass, std::string::npos) << out;
    EXPECT_LT(module, layout) << out;
    EXPECT_LT(layout, pass) << out;
    EXPECT_NE(out.find("vk_vkCreateGraphicsPipelines: could not accomplish a host<=>target mapping for argument "
                       "pCreateInfos[0]"),
              std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Widths, VkPipelines, testing::Values(64, 32),
                         [](const testing::TestParamInfo<int>& i) { return "Target" + std::to_string(i.param); });

} // namespace
