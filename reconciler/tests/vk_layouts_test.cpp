// The Vulkan structure table and its engines: the layouts of both target widths (golden), the
// unpack and pack conversions of every structure, and the reception of structures with their
// nested data from a message, checked against hand-built wire bytes where the layout rule shows.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "reconciler/vk_layouts.h"
#include "reconciler/vk_native_buffer.h"
#include "vk_wire.h"

using namespace recon::vk;
using vkwire::Wire;

namespace {

// Reads through memcpy because members and nested data can lie at offsets that aren't aligned for
// T. The caller must keep offset plus the size of T inside the buffer.
template <typename T> T at(const void* p, size_t offset) {
    T v;
    memcpy(&v, static_cast<const uint8_t*>(p) + offset, sizeof v);
    return v;
}

// The name must be in the table, since callers use the result directly as an index into kStructs
// and kStructRoutines.
int id(const char* name) {
    int i = structId(name);
    EXPECT_GE(i, 0) << name;
    return i;
}

const MemberRow& member(const char* type, const char* name) {
    const StructRow& s = kStructs[id(type)];
    for (int i = 0; i < s.memberCount; ++i) {
        if (strcmp(s.members[i].name, name) == 0)
            return s.members[i];
    }
    // ADD_FAILURE records the miss and carries on, as the fatal ASSERT macros need a function that
    // returns void. The first row is returned just to give the reference something to bind to.
    ADD_FAILURE() << type << "." << name;
    return s.members[0];
}

TEST(VkLayouts, MatchTheirGoldenListing) {
    std::ifstream listing(RECON_LISTING), golden(RECON_SOURCE_DIR "/data/golden/vk_layout_listing.txt");
    // Stops here when either file can't be opened; otherwise the comparison below would run on
    // empty text.
    ASSERT_TRUE(listing && golden);
    // The stream-buffer iterators keep whitespace and newlines, so want is the exact text of the
    // golden file. The extra parentheses around the first iterator keep the declaration from being
    // parsed as a function.
    std::string line, rows, want((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    int n = 0;
    while (std::getline(listing, line)) {
        // A prefix test: rfind from position 0 can match only at the start. Other lines of the
        // listing are ignored, so the golden file must hold nothing but layout rows.
        if (line.rfind("layout ", 0) == 0) {
            // getline strips the newline, so it is put back; the golden file therefore needs one
            // after its last row too.
            rows += line + "\n";
            ++n;
        }
    }
    // Counted apart from the text, because a listing without rows would equal an empty golden
    // file. A change in the number of rows needs this number and the golden file updated together.
    EXPECT_EQ(n, 119);
    EXPECT_EQ(rows, want);
}

TEST(VkLayouts, TheRuleGivesTheWorkedOffsets) {
    // 4-byte pointers, 8-byte members at 8-byte alignment.
    struct Want {
        const char* type;
        const char* member;
        unsigned target;
    };
    // VkBufferCreateInfo traced: sType at 0, pNext at 4, flags at 8, then size skips 12 for the
    // next multiple of 8, which is 16. Usage follows at 24, the sharing mode at 28, the count at
    // 32 and the last pointer at 36, 40 bytes in all. The stage of a compute pipeline skips from
    // 12 to 16 in the same way, because it embeds an 8-byte module handle.
    for (const Want& w : std::vector<Want>{{"VkBufferCreateInfo", "pNext", 4},
                                           {"VkBufferCreateInfo", "flags", 8},
                                           {"VkBufferCreateInfo", "size", 16},
                                           {"VkBufferCreateInfo", "usage", 24},
                                           {"VkBufferCreateInfo", "queueFamilyIndexCount", 32},
                                           {"VkBufferCreateInfo", "pQueueFamilyIndices", 36},
                                           {"VkComputePipelineCreateInfo", "stage", 16},
                                           {"VkNativeBufferANDROID", "usage", 20}}) {
        EXPECT_EQ(member(w.type, w.member).targetOffset, w.target) << w.type << "." << w.member;
    }
    struct Size {
        const char* type;
        unsigned host, target;
    };
    // The sizes include tail padding: the target's VkMemoryAllocateInfo ends its last member at 20
    // and is rounded up to 24 for its 8-byte allocation size. VkClearAttachment has no pointer or
    // size_t, so both forms agree. The debug callback structure shrinks to half, five 4-byte
    // members, as the host's padding goes along with the wide pointers.
    for (const Size& s : std::vector<Size>{{"VkBufferCreateInfo", 56, 40},
                                           {"VkMemoryAllocateInfo", 32, 24},
                                           {"VkNativeBufferANDROID", sizeof(VkNativeBufferANDROID), 24},
                                           {"VkPhysicalDeviceProperties", 824, 816},
                                           {"VkPhysicalDeviceLimits", 504, 496},
                                           {"VkClearAttachment", 24, 24},
                                           {"VkDebugReportCallbackCreateInfoEXT", 40, 20}}) {
        EXPECT_EQ(kStructs[id(s.type)].hostSize, s.host) << s.type;
        EXPECT_EQ(kStructs[id(s.type)].targetSize, s.target) << s.type;
    }
}

// The named 32-bit layouts are the table's: a target's structure built in one unpacks to the host
// form, and a host structure packs into one.
TEST(VkLayouts, TheNamed32BitLayoutsAreTheTables) {
    // Checked at compile time, so a change to the declared 32-bit structures that moves these
    // members stops the build before a test can run.
    static_assert(sizeof(VkBufferCreateInfo32) == 40 && offsetof(VkBufferCreateInfo32, size) == 16 &&
                      offsetof(VkBufferCreateInfo32, pQueueFamilyIndices) == 36,
                  "the worked example");
    static_assert(offsetof(VkComputePipelineCreateInfo32, stage) == 16, "an embedded stage");
    struct Size {
        const char* type;
        size_t named;
    };
    // Compares sizes only; the conversions below show that members land where the named structures
    // expect them.
    for (const Size& s : std::vector<Size>{{"VkBufferCreateInfo", sizeof(VkBufferCreateInfo32)},
                                           {"VkDeviceCreateInfo", sizeof(VkDeviceCreateInfo32)},
                                           {"VkPhysicalDeviceProperties", sizeof(VkPhysicalDeviceProperties32)},
                                           {"VkComputePipelineCreateInfo", sizeof(VkComputePipelineCreateInfo32)},
                                           {"VkPipelineShaderStageCreateInfo",
                                            sizeof(VkPipelineShaderStageCreateInfo32)}})
        EXPECT_EQ(kStructs[id(s.type)].targetSize, s.named) << s.type;

    VkBufferCreateInfo32 target{};
    target.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // Wider than 32 bits, so a conversion that carried only the low word would show.
    target.size = 0x123456789ull;
    target.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    target.queueFamilyIndexCount = 2;
    // In the 32-bit form a pointer is a plain integer. Unpacking widens it and never follows it,
    // which is why an address with nothing behind it will do.
    target.pQueueFamilyIndices = 0x8000;
    VkBufferCreateInfo host{};
    // The return value is the number of target bytes read, 40 here, not the 56 bytes written on
    // the host side.
    EXPECT_EQ(unpack_VkBufferCreateInfo(&target, &host), sizeof target);
    EXPECT_EQ(host.size, 0x123456789ull);
    EXPECT_EQ(host.usage, unsigned(VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    EXPECT_EQ(host.queueFamilyIndexCount, 2u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host.pQueueFamilyIndices), 0x8000u);

    VkPhysicalDeviceProperties properties{};
    properties.apiVersion = VK_API_VERSION_1_1;
    strcpy(properties.deviceName, "llvmpipe");
    properties.limits.maxImageDimension2D = 16384;
    properties.limits.bufferImageGranularity = 64;
    VkPhysicalDeviceProperties32 packed{};
    // The named pack routines take the destination first, whereas the pack engine called with a
    // type id takes the source first.
    pack_VkPhysicalDeviceProperties(&packed, &properties);
    EXPECT_EQ(packed.apiVersion, uint32_t(VK_API_VERSION_1_1));
    EXPECT_STREQ(reinterpret_cast<const char*>(packed.deviceName), "llvmpipe");
    EXPECT_EQ(packed.limits.maxImageDimension2D, 16384u);
    EXPECT_EQ(packed.limits.bufferImageGranularity, 64u);
}

// Every value a structure holds, flattened through embedded structures and fixed arrays.
struct Leaf {
    MemberKind kind;
    // Both offsets count from the start of the outermost structure. The width is that of the
    // target's form; for kinds that don't widen it is the host's width as well.
    size_t host, target, bytes;
};
// Appends to out and recurses into embedded structures, adding up offsets on both sides. In
// VkComputePipelineCreateInfo, pName becomes one leaf at host 24 + 32 = 56 and target 16 + 24 =
// 40, 4 bytes wide.
void leaves(int type, size_t host, size_t target, std::vector<Leaf>* out) {
    const StructRow& s = kStructs[type];
    for (int i = 0; i < s.memberCount; ++i) {
        const MemberRow& m = s.members[i];
        for (int e = 0; e < m.count; ++e) {
            // Each side steps by its own element size, since an array element may be smaller in
            // the target's form than in the host's.
            size_t h = host + m.hostOffset + size_t(e) * m.hostSize, t = target + m.targetOffset + size_t(e) * m.targetSize;
            if (m.kind == MemberKind::Struct)
                leaves(m.type, h, t, out);
            else
                out->push_back({m.kind, h, t, m.targetSize});
        }
    }
}

TEST(VkUnpackPack, EveryStructureRoundTripsButHostPointers) {
    for (int type = 0; type < kStructCount; ++type) {
        const StructRow& s = kStructs[type];
        SCOPED_TRACE(s.name);
        // The host and back buffers start with filler, so a member that a conversion fails to
        // write keeps 0xEE or 0xCC and differs from the expected value.
        std::vector<uint8_t> target(s.targetSize), host(s.hostSize, 0xEE), back(s.targetSize, 0xCC);
        // The step of 7 is odd, so the byte values repeat only after 256 bytes and data taken from
        // a neighbouring offset doesn't match by chance.
        for (size_t i = 0; i < target.size(); ++i)
            target[i] = uint8_t(i * 7 + 0x81); // top bits set: widening must not sign-extend
        // Both directions report the size of the target's form: the bytes read when unpacking, the
        // bytes written when packing.
        EXPECT_EQ(unpack(type, target.data(), host.data()), s.targetSize);
        EXPECT_EQ(pack(type, host.data(), back.data()), s.targetSize);
        std::vector<Leaf> all;
        leaves(type, 0, 0, &all);
        // Compares leaves instead of whole buffers, because padding carries no value and pointers
        // are not meant to survive the way back.
        for (const Leaf& l : all) {
            // These three kinds take 4 bytes in the target's form and 8 on the host. Other leaves
            // have one width in both and are compared byte for byte.
            const bool wide = l.kind == MemberKind::Pointer || l.kind == MemberKind::Size || l.kind == MemberKind::Dispatch;
            if (wide) {
                // For a pointer at target offset 4 the pattern gives the bytes 9D A4 AB B2, read
                // as 0xB2ABA49D. The host must hold 0x00000000B2ABA49D; sign extension would give
                // 0xFFFFFFFFB2ABA49D.
                EXPECT_EQ(at<uint64_t>(host.data(), l.host), uint64_t(at<uint32_t>(target.data(), l.target)))
                    << "widened at " << l.host;
                // A host pointer is never written for the target; values keep their low half.
                EXPECT_EQ(at<uint32_t>(back.data(), l.target),
                          l.kind == MemberKind::Pointer ? 0u : at<uint32_t>(target.data(), l.target));
            } else {
                EXPECT_EQ(memcmp(host.data() + l.host, target.data() + l.target, l.bytes), 0) << "at " << l.host;
                EXPECT_EQ(memcmp(back.data() + l.target, target.data() + l.target, l.bytes), 0) << "at " << l.target;
            }
        }
    }
}

TEST(VkUnpackPack, TheEdgesOfTheConversions) {
    // A pointer with its top bit set stays positive; zero stays zero.
    std::vector<uint8_t> t(24, 0), h(32, 0);
    const uint32_t all = 0xFFFFFFFFu;
    // Target offset 4 is pNext, which the host's form holds at offset 8.
    memcpy(&t[4], &all, 4);
    unpack(id("VkMemoryAllocateInfo"), t.data(), h.data());
    EXPECT_EQ(at<uint64_t>(h.data(), 8), 0x00000000FFFFFFFFull);
    // Only the size of a specialisation entry widens: 12 bytes into 16.
    EXPECT_EQ(unpack(id("VkSpecializationMapEntry"), std::vector<uint8_t>(12, 1).data(), h.data()), 12u);
    // The size sits at offset 8 in both forms, after two 32-bit members. Its four bytes of 1 read
    // as 0x01010101, and the upper half must be zero.
    EXPECT_EQ(at<uint64_t>(h.data(), 8), 0x01010101ull);
    // Device properties: the limits' map alignment keeps its low half, and what follows it sits
    // 8 bytes lower in the target's form.
    VkPhysicalDeviceProperties p;
    memset(&p, 0x11, sizeof p);
    // Needs 33 bits, so the packed value must lose its top digit and become 0x23456789.
    p.limits.minMemoryMapAlignment = 0x123456789ull;
    // A full 64-bit pattern right after the narrowed member: a wrong shift or a lost half would
    // change it.
    p.limits.minTexelBufferOffsetAlignment = 0xAABBCCDD00112233ull;
    std::vector<uint8_t> packed(816, 0);
    EXPECT_EQ(pack(id("VkPhysicalDeviceProperties"), &p, packed.data()), 816u);
    // A member's offset is relative to the structure that declares it, so the place of a limit in
    // the packed properties is the sum of the two offsets.
    const size_t limits = member("VkPhysicalDeviceProperties", "limits").targetOffset;
    const size_t align = member("VkPhysicalDeviceLimits", "minMemoryMapAlignment").targetOffset;
    EXPECT_EQ(at<uint32_t>(packed.data(), limits + align), 0x23456789u);
    EXPECT_EQ(align + 4, member("VkPhysicalDeviceLimits", "minTexelBufferOffsetAlignment").targetOffset);
    EXPECT_EQ(at<uint64_t>(packed.data(), limits + align + 4), 0xAABBCCDD00112233ull);
    // The host pads 4 bytes to align its 8-byte size_t, then spends 8 on it, so the next limit
    // starts 12 past align. In the target's form it starts 4 past align, which is the difference
    // of 8.
    EXPECT_EQ(offsetof(VkPhysicalDeviceLimits, minTexelBufferOffsetAlignment), align + 8 + 4);
    // The host's display-name address never reaches the target; three properties take 120 bytes.
    VkDisplayPropertiesKHR d[3];
    memset(d, 0x22, sizeof d);
    std::vector<uint8_t> three(120, 0x77);
    for (int i = 0; i < 3; ++i)
        pack(id("VkDisplayPropertiesKHR"), &d[i], three.data() + 40 * i);
    for (int i = 0; i < 3; ++i) {
        // Offset 8 is the name pointer, written as zero over the 0x77 filler. Offset 12 is the
        // member right after it, which proves that the pointer takes 4 bytes and that the stride
        // of 40 is right.
        EXPECT_EQ(at<uint32_t>(three.data(), 40 * i + 8), 0u);
        EXPECT_EQ(at<uint32_t>(three.data(), 40 * i + 12), 0x22222222u);
    }
    // Every one of the 32 memory types converts, whatever the count says; all 256 name bytes copy.
    std::vector<uint8_t> mt(520, 0x33), mh(520, 0);
    unpack(id("VkPhysicalDeviceMemoryProperties"), mt.data(), mh.data());
    const auto* mp = reinterpret_cast<const VkPhysicalDeviceMemoryProperties*>(mh.data());
    // Index 31 and heap 15 are the last elements of their arrays. The count in this input is
    // 0x33333333 too, so a conversion that looped by it would run far past them.
    EXPECT_EQ(mp->memoryTypes[31].heapIndex, 0x33333333u);
    EXPECT_EQ(mp->memoryHeaps[15].flags, 0x33333333u);
    std::vector<uint8_t> ext(260), eh(260, 0);
    for (size_t i = 0; i < ext.size(); ++i)
        ext[i] = uint8_t(i);
    // An early zero inside the name: a string copy would stop there and leave the rest of eh at
    // zero, while a fixed-size copy brings the whole array across.
    ext[3] = 0;
    EXPECT_EQ(unpack(id("VkExtensionProperties"), ext.data(), eh.data()), 260u);
    EXPECT_EQ(ext, eh);
}

// Every structure has its own routines, named after it, and the engines go through them: the
// table of routines by id holds the named ones, and each does what the engine does for its id.
TEST(VkUnpackPack, EveryStructureHasItsNamedRoutines) {
    struct Named {
        const char* name;
        const void* routine;
        int family; // 0 receive, 1 unpack, 2 pack, 3 prepare
    } named[] = {
        {"VkDeviceCreateInfo", reinterpret_cast<const void*>(&receive_VkDeviceCreateInfo), 0},
        {"VkImageCreateInfo", reinterpret_cast<const void*>(&receive_VkImageCreateInfo), 0},
        {"VkDeviceCreateInfo", reinterpret_cast<const void*>(&unpack_VkDeviceCreateInfo), 1},
        {"VkSubmitInfo", reinterpret_cast<const void*>(&unpack_VkSubmitInfo), 1},
        {"VkPhysicalDeviceProperties", reinterpret_cast<const void*>(&pack_VkPhysicalDeviceProperties), 2},
        {"VkExtent2D", reinterpret_cast<const void*>(&pack_VkExtent2D), 2},
        {"VkFramebufferCreateInfo", reinterpret_cast<const void*>(&prepare_host_VkFramebufferCreateInfo), 3},
        {"VkSubmitInfo", reinterpret_cast<const void*>(&prepare_host_VkSubmitInfo), 3},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.name);
        const StructRoutines& r = kStructRoutines[id(n.name)];
        // The order must follow the family numbers above, because n.family indexes this array. The
        // casts to const void* let routines of different signatures be compared by address.
        const void* inTable[] = {reinterpret_cast<const void*>(r.receive), reinterpret_cast<const void*>(r.unpack),
                                 reinterpret_cast<const void*>(r.pack), reinterpret_cast<const void*>(r.prepare)};
        EXPECT_EQ(inTable[n.family], n.routine);
    }
    for (int type = 0; type < kStructCount; ++type) {
        const StructRow& s = kStructs[type];
        SCOPED_TRACE(s.name);
        // Both host buffers start with the same filler, so the comparison of whole buffers below
        // also covers padding: the routine and the engine must touch the same bytes.
        std::vector<uint8_t> target(s.targetSize), host(s.hostSize, 0xEE), mine(s.hostSize, 0xEE);
        for (size_t i = 0; i < target.size(); ++i)
            target[i] = uint8_t(i * 5 + 0x83);
        EXPECT_EQ(kStructRoutines[type].unpack(target.data(), mine.data()), unpack(type, target.data(), host.data()));
        EXPECT_EQ(mine, host);
        std::vector<uint8_t> packed(s.targetSize, 0xCC), mirrored(s.targetSize, 0xCC);
        pack(type, host.data(), packed.data());
        kStructRoutines[type].pack(mirrored.data(), host.data()); // destination first
        EXPECT_EQ(mirrored, packed);
        // No structure: nothing to prepare, and that is success.
        void* none = nullptr;
        EXPECT_TRUE(kStructRoutines[type].prepare(nullptr, &none));
    }
}

// A reception over a message (and, for 32-bit targets, a scratch area of its own).
struct Receiver {
    // The message is a private copy of the wire bytes, which a reception may alter, for instance
    // when it clears pNext. The Reception below points into both vectors, so they must not be
    // resized, nor a Receiver copied, while it is in use.
    std::vector<uint8_t> m;
    std::vector<uint8_t> scratch;
    Reception r;
    // The default scratch area is 4 MiB; a smaller one can be passed to test the refusal.
    Receiver(const Wire& w, size_t scratchBytes = 4u << 20) : m(w.b), scratch(scratchBytes) {
        // The initialiser is positional and depends on the member order of Reception. It is
        // assigned in the body, once both vectors own their storage.
        r = Reception{m.data(), m.size(), w.width, scratch.data(), scratch.size(), 0, true, 0, nullptr};
    }
    // The view works both ways: a non-null pointer going in says the structure is present, and on
    // success it comes out pointing at the host's form. The result is the number of message bytes
    // taken, 0 when absent or refused.
    uint64_t take(const char* type, void** view, uint64_t from = 0) { return receive(r, id(type), view, from, true); }
    uint64_t offset(const void* p) const { return uint64_t(static_cast<const uint8_t*>(p) - m.data()); }
    // A pointer below the scratch area wraps to a huge number, so a single comparison with the
    // scratch size rules out both sides.
    uint64_t inScratch(const void* p) const { return uint64_t(static_cast<const uint8_t*>(p) - scratch.data()); }
};

// Stands in for the pointer a target would pass. Just its being non-null matters, and a successful
// reception replaces it, so nothing reads this address.
void* present() { return reinterpret_cast<void*>(uintptr_t(0x1000)); }

TEST(VkReception, TheWorkedDeviceCreateInfoExample) {
    // One queue create info of two priorities, no layers, the one extension "VK_KHR_swapchain",
    // no features; the bytes laid out by hand from the layout rule.
    std::vector<uint8_t> m64(145, 0), m32(93, 0);
    // Copies the low n bytes of v, which relies on a little-endian host.
    auto put = [](std::vector<uint8_t>& m, size_t o, uint64_t v, unsigned n) { memcpy(&m[o], &v, n); };
    put(m64, 0, 3, 4);          // sType
    put(m64, 8, 0xDEAD, 8);     // pNext: a target address
    put(m64, 20, 1, 4);         // queueCreateInfoCount
    // The addresses 0x1000 to 0x4000 only need to be non-null. The data they announce is found by
    // its position in the message, directly after what came before it.
    put(m64, 24, 0x1000, 8);    // pQueueCreateInfos
    put(m64, 48, 1, 4);         // enabledExtensionCount
    put(m64, 56, 0x2000, 8);    // ppEnabledExtensionNames
    // The queue create info starts where the 72-byte fixed part ends. It takes 40 bytes, its two
    // priorities 8 from 112, the string pointer 8 from 120, and the string 17 with its terminator,
    // which makes 145.
    put(m64, 72 + 24, 2, 4);    // queueCount
    put(m64, 72 + 32, 0x3000, 8); // pQueuePriorities
    put(m64, 120, 0x4000, 8);   // the extension's string pointer
    memcpy(&m64[128], "VK_KHR_swapchain", 17);
    put(m32, 0, 3, 4);
    put(m32, 4, 0xDEAD, 4);
    put(m32, 12, 1, 4);
    put(m32, 16, 0x1000, 4);
    put(m32, 28, 1, 4);
    put(m32, 32, 0x2000, 4);
    // The same walk with the smaller forms: 40 for the fixed part, 24 for the queue create info, 8
    // for the priorities, 4 for the string pointer and 17 for the string make 93.
    put(m32, 40 + 16, 2, 4);
    put(m32, 40 + 20, 0x3000, 4);
    put(m32, 72, 0x4000, 4);
    memcpy(&m32[76], "VK_KHR_swapchain", 17);
    for (int width : {64, 32}) {
        SCOPED_TRACE(width);
        Wire w(width);
        w.b = width == 64 ? m64 : m32;
        Receiver rx(w);
        void* view = present();
        EXPECT_EQ(rx.take("VkDeviceCreateInfo", &view), width == 64 ? 145u : 93u);
        ASSERT_TRUE(rx.r.ok);
        // A 64-bit message already has the host's layout and is used in place. For 32 bits the
        // scratch holds the widened parts: 72 for the device info, 40 for the queue create info
        // and 8 for one string pointer, 120 in all.
        EXPECT_EQ(rx.r.scratchUsed, width == 64 ? 0u : 120u);
        const auto* info = static_cast<const VkDeviceCreateInfo*>(view);
        EXPECT_EQ(info->pNext, nullptr); // cleared: no target address reaches the host
        ASSERT_EQ(info->queueCreateInfoCount, 1u);
        EXPECT_EQ(info->pQueueCreateInfos[0].queueCount, 2u);
        const uint8_t* priorities = reinterpret_cast<const uint8_t*>(info->pQueueCreateInfos[0].pQueuePriorities);
        // Floats are the same in both forms, so the priorities are read straight from the message
        // even for a 32-bit target.
        EXPECT_EQ(rx.offset(priorities), width == 64 ? 112u : 64u);
        EXPECT_NE(info->ppEnabledLayerNames, nullptr); // an empty array, still placed
        EXPECT_STREQ(info->ppEnabledExtensionNames[0], "VK_KHR_swapchain");
        EXPECT_EQ(info->pEnabledFeatures, nullptr);
        if (width == 32) {
            // Conversions are placed in the order of reception: the outer structure first, then
            // the queue create info at 72, then the name array at 72 + 40 = 112.
            EXPECT_EQ(rx.inScratch(info), 0u);
            EXPECT_EQ(rx.inScratch(info->pQueueCreateInfos), 72u);
            EXPECT_EQ(rx.inScratch(info->ppEnabledExtensionNames), 112u);
        }
    }
}

struct Case {
    const char* what;
    std::function<void(Wire&)> build;
    const char* type;
    // Bytes taken from the message at each width, written in the cases as the fixed part plus each
    // nested piece in wire order.
    uint64_t consumed64, consumed32;
    // May be empty, in which case only the byte count and the success of the reception are tested.
    std::function<void(const void* view, const Receiver&)> check;
};

TEST(VkReception, EachFollowedFormAtBothWidths) {
    // One builder serves both widths, as the Wire lays the fixed parts out for its own. Members
    // left out of the lists stay zero, and the pointer values given matter only as non-null, or
    // where a check expects them back unchanged.
    const std::vector<Case> cases = {
        {"a shader stage named main",
         [](Wire& w) { w.fixed("VkPipelineShaderStageCreateInfo", {{"pName", 0x10}}).str("main"); },
         "VkPipelineShaderStageCreateInfo", 48 + 5, 32 + 5,
         [](const void* v, const Receiver&) {
             EXPECT_STREQ(static_cast<const VkPipelineShaderStageCreateInfo*>(v)->pName, "main");
         }},
        {"a shader module of 1024 bytes",
         [](Wire& w) { w.fixed("VkShaderModuleCreateInfo", {{"codeSize", 1024}, {"pCode", 0x10}}).fill(1024); },
         "VkShaderModuleCreateInfo", 40 + 1024, 20 + 1024,
         [](const void* v, const Receiver& rx) {
             // The code where it lies, which is aligned for the host's word reads.
             const uint32_t* code = static_cast<const VkShaderModuleCreateInfo*>(v)->pCode;
             // The code is not copied to scratch for either width. The view points into the
             // message right behind the fixed part.
             EXPECT_EQ(static_cast<const void*>(code), rx.m.data() + (rx.r.width == 64 ? 40 : 20));
             EXPECT_EQ(memcmp(code, rx.m.data() + (rx.r.width == 64 ? 40 : 20), 1024), 0);
         }},
        {"a shader module without code takes its fixed part only",
         [](Wire& w) { w.fixed("VkShaderModuleCreateInfo", {{"codeSize", 1024}}); }, "VkShaderModuleCreateInfo", 40,
         20, [](const void* v, const Receiver&) { EXPECT_EQ(static_cast<const VkShaderModuleCreateInfo*>(v)->pCode, nullptr); }},
        {"a count of 0 with a pointer: nothing, and the pointer stays as sent",
         [](Wire& w) { w.fixed("VkBufferCreateInfo", {{"pQueueFamilyIndices", 0x10}}); }, "VkBufferCreateInfo", 56, 40,
         [](const void* v, const Receiver&) {
             EXPECT_EQ(uintptr_t(static_cast<const VkBufferCreateInfo*>(v)->pQueueFamilyIndices), 0x10u);
         }},
        {"no structures or handles with their pointers: nothing, and the pointers stay as sent",
         [](Wire& w) {
             w.fixed("VkSubmitInfo", {{"pWaitSemaphores", 0x20}, {"pWaitDstStageMask", 0x24}, {"pCommandBuffers", 0x28}});
         },
         "VkSubmitInfo", 72, 36,
         [](const void* v, const Receiver&) {
             const auto* s = static_cast<const VkSubmitInfo*>(v);
             EXPECT_EQ(uintptr_t(s->pWaitSemaphores), 0x20u);
             EXPECT_EQ(uintptr_t(s->pWaitDstStageMask), 0x24u);
             EXPECT_EQ(uintptr_t(s->pCommandBuffers), 0x28u);
         }},
        {"a device without queue create infos keeps their pointer as sent",
         [](Wire& w) { w.fixed("VkDeviceCreateInfo", {{"pQueueCreateInfos", 0x30}}); }, "VkDeviceCreateInfo", 72, 40,
         [](const void* v, const Receiver&) {
             EXPECT_EQ(uintptr_t(static_cast<const VkDeviceCreateInfo*>(v)->pQueueCreateInfos), 0x30u);
         }},
        {"a count with a null pointer: nothing",
         [](Wire& w) { w.fixed("VkBufferCreateInfo", {{"queueFamilyIndexCount", 3}}); }, "VkBufferCreateInfo", 56, 40,
         nullptr},
        {"two presents with their results: one result slot travels, the host gets two",
         [](Wire& w) {
             // Swapchain handles are 8 bytes at both widths, so two handles, two indices and one
             // result give 16 + 8 + 4 after the fixed part.
             w.fixed("VkPresentInfoKHR", {{"swapchainCount", 2}, {"pSwapchains", 1}, {"pImageIndices", 1}, {"pResults", 1}})
                 .u64(0xA1).u64(0xA2).u32(0).u32(1).u32(5);
         },
         "VkPresentInfoKHR", 64 + 16 + 8 + 4, 32 + 16 + 8 + 4,
         [](const void* v, const Receiver& rx) {
             const auto* p = static_cast<const VkPresentInfoKHR*>(v);
             EXPECT_EQ(uint64_t(p->pSwapchains[1]), 0xA2u);
             EXPECT_EQ(p->pImageIndices[1], 1u);
             ASSERT_NE(p->pResults, nullptr);
             EXPECT_EQ(p->pResults[0], VkResult(5));
             // The host writes one result per swapchain, and the message has room for just one. A
             // pointer into the message would let the second write run past its end, so the slots
             // live in scratch even at 64 bits.
             EXPECT_LT(rx.inScratch(p->pResults), rx.scratch.size()) << "room of its own for both slots";
         }},
        {"an image with a native buffer behind pNext, before its queue families",
         [](Wire& w) {
             // The structure behind pNext comes before the queue family indices, although its
             // target address is lower or higher: order on the wire follows the members, not the
             // addresses.
             w.fixed("VkImageCreateInfo", {{"pNext", 0x10}, {"queueFamilyIndexCount", 1}, {"pQueueFamilyIndices", 0x20}})
                 .fixed("VkNativeBufferANDROID", {{"sType", 1000010000}, {"pNext", 0x30}, {"handle", 0x44}, {"stride", 128}})
                 .u32(5);
         },
         "VkImageCreateInfo", 88 + 40 + 4, 68 + 24 + 4,
         [](const void* v, const Receiver&) {
             const auto* info = static_cast<const VkImageCreateInfo*>(v);
             const auto* nb = static_cast<const VkNativeBufferANDROID*>(info->pNext);
             ASSERT_NE(nb, nullptr);
             EXPECT_EQ(nb->stride, 128);
             // The chain ends here: the inner pNext was sent as 0x30 and must be cleared like
             // other target addresses that aren't followed.
             EXPECT_EQ(nb->pNext, nullptr);
             EXPECT_EQ(uintptr_t(nb->handle), 0x44u); // a value, not followed
             EXPECT_EQ(info->pQueueFamilyIndices[0], 5u);
         }},
        {"two colour attachments with resolves: one resolve reference travels, then the depth reference",
         [](Wire& w) {
             // Pairs of attachment and layout: the colours are (0,1) and (1,1), the single resolve
             // is (2,1) and the depth reference is (4,3).
             w.fixed("VkSubpassDescription", {{"colorAttachmentCount", 2}, {"pColorAttachments", 1}, {"pResolveAttachments", 1},
                                              {"pDepthStencilAttachment", 1}})
                 .u32(0).u32(1).u32(1).u32(1).u32(2).u32(1).u32(4).u32(3);
         },
         "VkSubpassDescription", 72 + 16 + 8 + 8, 40 + 16 + 8 + 8,
         [](const void* v, const Receiver&) {
             const auto* s = static_cast<const VkSubpassDescription*>(v);
             EXPECT_EQ(s->pResolveAttachments[0].attachment, 2u);
             // The second entry has to be made up as unused. Left in the message, the host's
             // second read would take the depth reference (4,3) for a resolve target.
             EXPECT_EQ(s->pResolveAttachments[1].attachment, VK_ATTACHMENT_UNUSED) << "the host reads two";
             EXPECT_EQ(s->pResolveAttachments[1].layout, VK_IMAGE_LAYOUT_UNDEFINED);
             EXPECT_EQ(s->pDepthStencilAttachment->attachment, 4u);
             EXPECT_EQ(s->pDepthStencilAttachment->layout, VkImageLayout(3));
         }},
        {"64 samples: one mask word travels, the host reads two",
         [](Wire& w) {
             // The host reads one mask word per 32 samples, so 64 samples need two words while the
             // message brings 4 bytes.
             w.fixed("VkPipelineMultisampleStateCreateInfo", {{"rasterizationSamples", 64}, {"pSampleMask", 1}}).u32(7);
         },
         "VkPipelineMultisampleStateCreateInfo", 48 + 4, 36 + 4,
         [](const void* v, const Receiver&) {
             const uint32_t* mask = static_cast<const VkPipelineMultisampleStateCreateInfo*>(v)->pSampleMask;
             EXPECT_EQ(mask[0], 7u);
             // The word that didn't travel is filled with ones, so that samples 32 to 63 aren't
             // masked out.
             EXPECT_EQ(mask[1], ~0u) << "every sample of the second word";
         }},
        {"a compute pipeline: the embedded stage's name and specialisation",
         [](Wire& w) {
             // The dotted names reach into the embedded stage. Nested data is not padded: the 3
             // bytes of the name put the specialisation info at offset 99 of the 64-bit message
             // and 75 of the 32-bit one.
             w.fixed("VkComputePipelineCreateInfo", {{"stage.pName", 1}, {"stage.pSpecializationInfo", 1}})
                 .str("cs")
                 .fixed("VkSpecializationInfo", {{"mapEntryCount", 1}, {"pMapEntries", 1}, {"dataSize", 4}, {"pData", 1}})
                 .fixed("VkSpecializationMapEntry", {{"constantID", 9}, {"size", 4}})
                 .u32(0x600D);
         },
         "VkComputePipelineCreateInfo", 96 + 3 + 32 + 16 + 4, 72 + 3 + 16 + 12 + 4,
         [](const void* v, const Receiver&) {
             const auto* c = static_cast<const VkComputePipelineCreateInfo*>(v);
             EXPECT_STREQ(c->stage.pName, "cs");
             EXPECT_EQ(c->stage.pSpecializationInfo->pMapEntries[0].constantID, 9u);
             EXPECT_EQ(c->stage.pSpecializationInfo->pMapEntries[0].size, 4u);
             EXPECT_EQ(*static_cast<const uint32_t*>(c->stage.pSpecializationInfo->pData), 0x600Du);
         }},
        {"command buffers in a submission: widened for a 32-bit target",
         [](Wire& w) { w.fixed("VkSubmitInfo", {{"commandBufferCount", 2}, {"pCommandBuffers", 1}}).word(0x81).word(0x82); },
         "VkSubmitInfo", 72 + 16, 36 + 8,
         [](const void* v, const Receiver&) {
             EXPECT_EQ(uint64_t(uintptr_t(static_cast<const VkSubmitInfo*>(v)->pCommandBuffers[1])), 0x82u);
         }},
        {"a zero entry among the extension names has no string",
         [](Wire& w) {
             // The pointer array comes first, then strings for the non-zero entries alone, so the
             // zero entry adds a word but no characters. The 15 bytes are the name and its
             // terminator.
             w.fixed("VkInstanceCreateInfo", {{"enabledExtensionCount", 2}, {"ppEnabledExtensionNames", 1}})
                 .word(0).word(0x10).str("VK_KHR_surface");
         },
         "VkInstanceCreateInfo", 64 + 16 + 15, 32 + 8 + 15,
         [](const void* v, const Receiver&) {
             const auto* i = static_cast<const VkInstanceCreateInfo*>(v);
             EXPECT_EQ(i->ppEnabledExtensionNames[0], nullptr);
             EXPECT_STREQ(i->ppEnabledExtensionNames[1], "VK_KHR_surface");
         }},
    };
    for (const Case& c : cases) {
        for (int width : {64, 32}) {
            SCOPED_TRACE(std::string(c.what) + (width == 64 ? " (64-bit)" : " (32-bit)"));
            Wire w(width);
            c.build(w);
            Receiver rx(w);
            void* view = present();
            EXPECT_EQ(rx.take(c.type, &view), width == 64 ? c.consumed64 : c.consumed32);
            ASSERT_TRUE(rx.r.ok);
            if (width == 32) {
                EXPECT_GT(rx.r.scratchUsed, 0u); // converted, always
            }
            if (c.check)
                c.check(view, rx);
        }
    }
}

TEST(VkReception, AbsentOrShortOrTooLargeIsNotReceived) {
    for (int width : {64, 32}) {
        SCOPED_TRACE(width);
        // An absent structure takes nothing, whatever the present flag.
        Wire w(width);
        w.fixed("VkBufferCreateInfo", {});
        Receiver rx(w);
        void* none = nullptr;
        // A null view means absent even though take passes the present flag as true; the call
        // after it covers the flag being false.
        EXPECT_EQ(rx.take("VkBufferCreateInfo", &none), 0u);
        EXPECT_EQ(receive(rx.r, id("VkBufferCreateInfo"), &none, 0, false), 0u);
        EXPECT_EQ(none, nullptr);
        EXPECT_TRUE(rx.r.ok);
        EXPECT_EQ(rx.r.scratchUsed, 0u);
        // Indices that pass the message's end: refused with what they need.
        Wire shortOne(width);
        shortOne.fixed("VkBufferCreateInfo", {{"queueFamilyIndexCount", 4}, {"pQueueFamilyIndices", 1}}).u32(1);
        Receiver rs(shortOne);
        void* v = present();
        EXPECT_EQ(rs.take("VkBufferCreateInfo", &v), 0u);
        EXPECT_FALSE(rs.r.ok);
        // need is the full message length required, not the shortfall. Four indices take 16 bytes
        // and 4 were sent: at 64 bits the message has 56 + 4 = 60 bytes and needs 72.
        EXPECT_EQ(rs.r.need, shortOne.b.size() + 12);
        // A count near 2^32 of 824-byte elements, a size near 2^64: refused, no wrap.
        Wire huge(width);
        // At 64 bits the size is 2^64 - 9. Added to the 40 bytes of the fixed part it would wrap
        // to 31, which is below the message length and would pass a careless end check. The 32-bit
        // value doesn't wrap in 64 bits and is simply too large.
        huge.fixed("VkShaderModuleCreateInfo", {{"codeSize", width == 64 ? ~0ull - 8 : 0xFFFFFFFFull}, {"pCode", 1}});
        Receiver rh(huge);
        v = present();
        EXPECT_EQ(rh.take("VkShaderModuleCreateInfo", &v), 0u);
        EXPECT_FALSE(rh.r.ok);
        Receiver ra(w);
        v = nullptr;
        // The view starts null here and the array is still attempted and refused, so receiveArray
        // doesn't take a null view for absence as receive does.
        EXPECT_EQ(receiveArray(ra.r, id("VkPhysicalDeviceProperties"), 0xFFFFFFFFull, &v, 0), 0u);
        EXPECT_FALSE(ra.r.ok);
        // An unterminated string.
        Wire open(width);
        // Three characters and no terminator: the search for the end of the string has to stop at
        // the end of the message.
        open.fixed("VkPipelineShaderStageCreateInfo", {{"pName", 1}}).fill(3, 'x');
        Receiver ro(open);
        v = present();
        EXPECT_EQ(ro.take("VkPipelineShaderStageCreateInfo", &v), 0u);
        EXPECT_FALSE(ro.r.ok);
    }
    // Conversions that would pass the scratch area are refused before they are written.
    Wire w(32);
    w.fixed("VkDeviceCreateInfo", {});
    // The message is complete, at 40 bytes with zero counts, so the scratch limit alone causes the
    // refusal: the host's form needs 72 bytes and 64 are available.
    Receiver rx(w, 64);
    void* v = present();
    EXPECT_EQ(rx.take("VkDeviceCreateInfo", &v), 0u);
    EXPECT_FALSE(rx.r.ok);
    EXPECT_NE(rx.r.why, nullptr);
}

} // namespace
