// The Vulkan decoders as the dispatcher reaches them (through reconciler_LUT), against a
// recording handler, for 64- and 32-bit targets with the target's own calls off and on: one
// table of messages for each range of call types, then the refusals and the closing rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reconciler/gl_decode.h"
#include "reconciler/inbound.h"
#include "reconciler/object_manager.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"
#include "reconciler/vk_native_buffer.h"
#include "vk_wire.h"

using vkwire::Wire;

namespace {

// The tests build Vulkan call messages item by item with Wire, send them through reconciler_LUT
// under one pid and tid, and inspect the recon::GlCall that reaches a handler. Handlers write to
// two globals, g_rec for the untyped route and g_typed for the typed one. runTable takes a case
// through both routes and both pointer widths and demands the same arguments from each route. The
// fixture registers the recorders, creates the thread's worker and counts the messages that
// release the waiting target; reading that count resets it, so a check covers the runs since the
// last reading.
constexpr int kPid = 7;
constexpr uint64_t kTid = 99;

struct Recorded {
    int calls = 0;
    // The views in here are still pointers to where the decoder left the data, so they must be
    // read while the message exists and before another message converts into the same scratch
    // area.
    recon::GlCall last{};
} g_rec;

void record(const recon::GlCall& c) {
    // The count lets a test tell a call that never arrived from one that was delivered twice.
    ++g_rec.calls;
    g_rec.last = c;
}

// Typed recorders: every argument after the call, widened to 64 bits (views by address, the
// four inline floats by their bits).
struct TypedRecorded {
    int calls = 0;
    std::vector<uint64_t> args;
} g_typed;

void push(uint64_t v) { g_typed.args.push_back(v); }
void push(uint32_t v) { g_typed.args.push_back(v); }
// The step through uint32_t keeps -1 as 0xFFFFFFFF instead of extending its sign to 64 bits, so
// that it compares equal to the field word used by typedArgsOf.
void push(int32_t v) { g_typed.args.push_back(uint32_t(v)); }
void push(uint8_t v) { g_typed.args.push_back(v); }
void push(float v) {
    uint32_t bits;
    // Comparing bits keeps -0.0 apart from 0.0 and lets a NaN equal itself.
    memcpy(&bits, &v, 4);
    g_typed.args.push_back(bits);
}
// An argument of exactly this pointer type prefers this overload to the template below, so four
// floats are read behind it. Other pointers are recorded by address and never followed.
void push(const float* f) {
    for (int i = 0; i < 4; ++i)
        push(f[i]);
}
void push(recon::GlBytes b) {
    // A view takes two entries, address and size, so that a right address with a wrong length is
    // noticed.
    g_typed.args.push_back(uint64_t(uintptr_t(b.data)));
    g_typed.args.push_back(b.size);
}
template <typename T> void push(T* p) { g_typed.args.push_back(uint64_t(uintptr_t(p))); }

// The general template is only declared. The specialisation below takes the argument types out of
// the handler's function type, so a recorder always has the signature its row asks for.
template <int Row, typename Fn> struct Recorder;
template <int Row, typename... A> struct Recorder<Row, void (*)(const recon::GlCall&, A...)> {
    // Row is not used in the body; it gives rows with equal signatures separate functions.
    static void fn(const recon::GlCall&, A... a) {
        ++g_typed.calls;
        // Clearing first leaves only the last call's arguments. The comma fold then pushes them
        // from left to right, in parameter order.
        g_typed.args.clear();
        (push(a), ...);
    }
};
template <int... Rows> void setTypedRecorders(std::integer_sequence<int, Rows...>) {
    // The array exists only to expand the pack: every element registers one row's recorder and
    // yields 0, and the braces fix the order.
    const int set[] = {
        (recon::setTypedGlHandler<Rows>(&Recorder<Rows, typename recon::handlers::Typed<Rows>::Fn>::fn), 0)...};
    (void)set;
}

// What a Vulkan row's typed handler must receive: the fixed words, a pointer word and its view
// for each pointer, the four floats inline, the result word last.
std::vector<uint64_t> typedArgsOf(const recon::GlCall& c) {
    std::vector<uint64_t> want;
    // Entries and fields do not run in step: a pointer gives two entries, the inline floats four,
    // any other kind one. markCopies walks the list by the same widths, so a new kind has to be
    // handled in both.
    for (int i = 0; i < c.row->fieldCount; ++i) {
        switch (c.row->fields[i].kind) {
        case recon::calls::FieldKind::Pointer:
            want.push_back(c.field[i]);
            want.push_back(uint64_t(uintptr_t(c.view[i])));
            break;
        case recon::calls::FieldKind::F32x4:
            for (float f : c.floats) {
                uint32_t bits;
                memcpy(&bits, &f, 4);
                want.push_back(bits);
            }
            break;
        default: want.push_back(c.field[i]); break;
        }
    }
    // Rows without a result have no such parameter. Where there is one, it travels first in the
    // message but is handed over last.
    if (c.row->resultBytes)
        want.push_back(c.result);
    return want;
}

// A 64-bit target's view copied out of the message lies in a block of its own, afresh for each
// decoding: its place is marked, so that two decodings of one message compare.
void markCopies(std::vector<uint64_t>& args, const recon::GlCall& c, const std::vector<uint8_t>& m) {
    // Position in args of the current field's first entry; a pointer's view is the entry after it.
    size_t at = 0;
    for (int i = 0; i < c.row->fieldCount && at < args.size(); ++i) {
        switch (c.row->fields[i].kind) {
        case recon::calls::FieldKind::Pointer: {
            const uint64_t v = args[at + 1];
            const bool inMessage = v >= uint64_t(uintptr_t(m.data())) && v < uint64_t(uintptr_t(m.data() + m.size()));
            // Views inside the message are left alone, since both runs use one buffer and must
            // give the same address. So are 32-bit views, which are rebuilt at the same place in
            // the scratch area, and pointers without data, where the address itself is the
            // expected value.
            if (c.width == 64 && c.viewBytes[i] && v && !inMessage)
                args[at + 1] = 1;
            at += 2;
            break;
        }
        case recon::calls::FieldKind::F32x4: at += 4; break;
        default: ++at; break;
        }
    }
}

template <typename T> T read(const void* p, size_t at = 0) {
    T v;
    // Copying the bytes puts no demand on alignment, so at can be any byte offset.
    memcpy(&v, static_cast<const uint8_t*>(p) + at, sizeof v);
    return v;
}

class VkDecoding : public testing::Test {
protected:
    void SetUp() override {
        hostwire_log_level = 2;
        // The object manager must be up before a worker can be asked for, and the worker must
        // exist before a message for this pid and tid is run.
        reconciler_object_manager_init(false);
        // With the fake in place the calls to the target are counted and need no real process to
        // answer them.
        reconciler_test_support_enable_fake_targetside_calls(true);
        _reconciler_context_worker* worker = nullptr;
        ASSERT_TRUE(reconciler_object_manager_get_worker_for_target_tid_pid(kPid, kTid, 443, &worker));
        recon::clearGlHandlers();
        // Every row gets the same recorder, so a message that ends up in the wrong row is still
        // recorded and shows by its row pointer.
        for (const recon::calls::DecodeRow& r : recon::calls::kDecodeRows)
            recon::setGlHandler(r.handler, &record);
        g_rec = Recorded();
        // The value is dropped on purpose: reading it sets the counter back to 0 before the test
        // begins.
        leaves();
    }
    void TearDown() override {
        // Settings are shared by the whole process, so the defaults go back for the tests that
        // follow.
        recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
        recon::clearGlHandlers();
        reconciler_test_support_enable_fake_targetside_calls(false);
        reconciler_object_manager_deinit();
    }
    // Publishes a full set of defaults with three fields changed, so nothing remains from an
    // earlier call. Both callOnTargetAPI fields are set together to keep them in agreement.
    void settle(bool targetRuns, uint8_t batch = 0) {
        recon::Settings s = recon::defaultSettings();
        s.reconciler_settings.batchCommands = batch;
        s.reconciler_settings.callOnTargetAPI = targetRuns ? 1 : 0;
        s.reconciler_settings.callOnTargetAPIEnabled = targetRuns ? 1 : 0;
        recon::publishSettings(std::make_shared<recon::Settings>(s));
    }
    uint32_t leaves() {
        // Reading also resets, so two checks in a row do not see the same messages.
        return reconciler_test_support_get_and_reset_fake_targetside_call_counter(CALL_LEAVE_MESSAGE_PROCESSING_LOOP);
    }
    void run(std::vector<uint8_t>& m) {
        uint32_t type;
        // The type is the second 32-bit word of the header. The table starts at type 1, so type
        // 443 is found in slot 442.
        memcpy(&type, &m[4], 4);
        reconciler_LUT[type - 1](kPid, kTid, m.data(), uint32_t(m.size()));
    }
    // The start of the thread's conversion area; for a 64-bit target it is null.
    uint8_t* scratch() {
        void* area = nullptr;
        reconciler_object_manager_get_target_bit(kPid, kTid, &area);
        return static_cast<uint8_t*>(area);
    }
};

struct Case {
    const char* what;
    uint32_t type;
    // Decides the shape of the message: when the target has run the call, a row with a result
    // starts with that result, and data the target found can follow. Otherwise both are left out.
    bool targetRuns;
    // Writes only what follows the 20-byte header. It runs once per width, and word() takes 8
    // bytes for a 64-bit target and 4 for a 32-bit one.
    std::function<void(Wire&)> payload;
    // The decoded call, the message, and the thread's scratch area (null for 64-bit targets).
    std::function<void(const recon::GlCall&, const std::vector<uint8_t>&, const uint8_t*)> check;
    int only = 0; // a width of its own, or 0 for both
};

// The view holds the message's bytes at at, at the alignment the host reads them with: where they
// lie, or copied to the scratch area.
bool holds(const void* view, const std::vector<uint8_t>& m, size_t at, size_t n, unsigned align = 8) {
    return view && uintptr_t(view) % align == 0 && memcmp(view, m.data() + at, n) == 0;
}

// A pointer whose data did not travel: the handler sees the target's (non-null) address, with no
// bytes to read behind it.
bool onlyTheWord(const recon::GlCall& c, int i) {
    return c.field[i] != 0 && c.view[i] == reinterpret_cast<void*>(uintptr_t(c.field[i])) && c.viewBytes[i] == 0;
}

// Being a free function, it cannot reach the fixture's protected members through t; RUN_TABLE
// wraps them in callables made inside the test.
void runTable(VkDecoding* t, const std::vector<Case>& cases,
              const std::function<void(std::vector<uint8_t>&)>& run, const std::function<void(bool)>& settle,
              const std::function<uint32_t()>& leaves, const std::function<uint8_t*()>& scratch) {
    (void)t;
    for (const Case& k : cases) {
        for (int width : {64, 32}) {
            if (k.only && k.only != width)
                continue;
            SCOPED_TRACE(std::string(k.what) + (width == 64 ? " (64-bit)" : " (32-bit)"));
            // The width has to be known before the message is run, because a message from a
            // process that has not announced it is refused.
            reconciler_object_manager_set_target_bit(kPid, kTid, width);
            settle(k.targetRuns);
            Wire w(width);
            k.payload(w);
            std::vector<uint8_t> m = vkwire::message(k.type, w, kPid, kTid);
            g_rec = Recorded();
            testing::internal::CaptureStdout();
            run(m);
            std::string out = testing::internal::GetCapturedStdout();
            // A length that does not match is logged with the word "receives" while the handler
            // still runs, so only the log reveals a payload with a byte too many.
            EXPECT_EQ(out.find("receives"), std::string::npos) << "the message is not exactly its items: " << out;
            EXPECT_EQ(out.find("refused"), std::string::npos) << out;
            // Has to stop the test here: the checks follow the views of the recorded call, and
            // without a call there are none.
            ASSERT_EQ(g_rec.calls, 1);
            EXPECT_EQ(g_rec.last.row, recon::decodeRowForType(int(k.type)));
            EXPECT_EQ(g_rec.last.width, width);
            k.check(g_rec.last, m, width == 32 ? scratch() : nullptr);
            EXPECT_EQ(leaves(), 1u);

            // The same message, afresh, through the row's adaptor into its typed handler.
            setTypedRecorders(std::make_integer_sequence<int, recon::calls::kDecodeCount>());
            // Only the typed recorders are in place for the next run, so the count in g_typed
            // belongs to that run alone.
            g_typed = TypedRecorded();
            // Received again in the same buffer, so that the views compare.
            std::vector<uint8_t> again = vkwire::message(k.type, w, kPid, kTid);
            testing::internal::CaptureStdout();
            run(again);
            // Putting the untyped recorder back replaces the typed one in each row. The second run
            // needs it, and so does the next case.
            for (const recon::calls::DecodeRow& r : recon::calls::kDecodeRows)
                recon::setGlHandler(r.handler, &record);
            g_rec = Recorded();
            run(again);
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(g_typed.calls, 1);
            ASSERT_EQ(g_rec.calls, 1);
            std::vector<uint64_t> want = typedArgsOf(g_rec.last);
            // Both lists are marked by the same recorded call and therefore in the same positions;
            // a copy in one list and a view into the message in the other would still differ.
            markCopies(want, g_rec.last, again);
            markCopies(g_typed.args, g_rec.last, again);
            EXPECT_EQ(g_typed.args, want);
            // One message for each of the two runs since the last reading: both routes must end
            // the wait exactly once.
            EXPECT_EQ(leaves(), 2u);
        }
    }
}

// The lambdas capture this, so the macro works only inside a test of the VkDecoding fixture.
#define RUN_TABLE(cases)                                                                                               \
    runTable(                                                                                                          \
        this, cases, [&](std::vector<uint8_t>& m) { run(m); }, [&](bool on) { settle(on); }, [&] { return leaves(); }, \
        [&] { return scratch(); })

TEST_F(VkDecoding, InstancesDevicesMemoryAndResources) {
    const std::vector<Case> cases = {
        {"physical devices: the count, then three handles widened for a 32-bit target", 445, false,
         [](Wire& w) { w.word(0x10).u64(0xA000).u64(0xB000).u32(3).word(0x21).word(0x22).word(0x23); },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t* s) {
             // A header of 20, the instance word, two 8-byte pointers and a 4-byte count come to
             // 48 bytes for 64-bit, plus 3 x 8 for the handles: 72. With 4-byte words it is 44 +
             // 12 = 56.
             EXPECT_EQ(m.size(), c.width == 64 ? 72u : 56u);
             EXPECT_EQ(c.u64(0), 0x10u);
             EXPECT_EQ(*static_cast<const uint32_t*>(c.view[1]), 3u);
             const uint8_t* handles = static_cast<const uint8_t*>(c.view[2]);
             if (s) {
                 // The first conversion of a message starts at the very beginning of the scratch
                 // area.
                 EXPECT_EQ(handles, s);
             } else {
                 EXPECT_TRUE(holds(handles, m, 48, 24));
             }
             // Byte 16 is the third handle only if the three were widened to 8 bytes each; packed
             // as 4-byte words it would lie past the last one.
             EXPECT_EQ(read<uint64_t>(handles, 16), 0x23u);
             EXPECT_EQ(c.result, 0u);
         }},
        {"extension properties with a failed target result: the count alone", 456, true,
         [](Wire& w) { w.u32(5).u64(0).u64(0xA000).u64(0xB000).u32(2); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // With a result other than 0 the properties do not follow. Their pointer is still not
             // null, so the handler has to tell from the byte count that nothing can be read.
             EXPECT_EQ(c.result, 5u);
             EXPECT_EQ(c.view[0], nullptr);
             EXPECT_EQ(*static_cast<const uint32_t*>(c.view[1]), 2u);
             EXPECT_TRUE(onlyTheWord(c, 2));
         }},
        {"extension properties the target found: layer name, count, two properties", 456, true,
         [](Wire& w) {
             // After the result and the pointers, the data follows in the order of the pointers:
             // the name, the count, then the array the count governs.
             w.u32(0).u64(0xC000).u64(0xA000).u64(0xB000).str("layer").u32(2);
             w.fixed("VkExtensionProperties", {{"specVersion", 7}}).fixed("VkExtensionProperties", {{"specVersion", 9}});
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             EXPECT_STREQ(static_cast<const char*>(c.view[0]), "layer");
             EXPECT_EQ(static_cast<const VkExtensionProperties*>(c.view[2])[1].specVersion, 9u);
             // Two entries of 260 bytes: a 256-byte name and a 4-byte version.
             EXPECT_EQ(c.viewBytes[2], 520u);
         }},
        {"features while the target does not run its calls: no data, no view", 446, false,
         [](Wire& w) { w.word(0x10).u64(0xF000); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             EXPECT_EQ(c.u64(1), 0xF000u);
             EXPECT_TRUE(onlyTheWord(c, 1));
         }},
        {"features the target found", 446, true,
         [](Wire& w) { w.word(0x10).u64(0xF000).fixed("VkPhysicalDeviceFeatures", {{"depthClamp", 1}}); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             EXPECT_EQ(static_cast<const VkPhysicalDeviceFeatures*>(c.view[1])->depthClamp, 1u);
         }},
        {"an instance with its application and one extension; its handle widened", 443, true,
         [](Wire& w) {
             w.u32(0).u64(0xA000).u64(0).u64(0xB000);
             // Inside a structure a pointer member of 1 only says that its data follows. pNext is
             // given a value too, but no chain is sent for it.
             w.fixed("VkInstanceCreateInfo", {{"sType", 1}, {"pNext", 0xBAD}, {"pApplicationInfo", 1},
                                              {"enabledExtensionCount", 1}, {"ppEnabledExtensionNames", 1}});
             w.fixed("VkApplicationInfo", {{"pApplicationName", 1}, {"apiVersion", 0x401000}}).str("app");
             w.word(1).str("VK_KHR_surface").word(0x77);
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t* s) {
             const auto* info = static_cast<const VkInstanceCreateInfo*>(c.view[0]);
             // The 0xBAD sent as pNext must not come through: it is an address in the target, and
             // a host driver would follow it.
             EXPECT_EQ(info->pNext, nullptr);
             EXPECT_STREQ(info->pApplicationInfo->pApplicationName, "app");
             EXPECT_EQ(info->pApplicationInfo->apiVersion, 0x401000u);
             EXPECT_STREQ(info->ppEnabledExtensionNames[0], "VK_KHR_surface");
             EXPECT_EQ(c.view[1], nullptr);
             EXPECT_EQ(*static_cast<const uint64_t*>(c.view[2]), 0x77u);
             if (s) {
                 EXPECT_EQ(static_cast<const uint8_t*>(static_cast<const void*>(info)), s);
             }
         }},
        {"memory allocation: the allocate info, no callbacks, the handle's slot", 464, false,
         [](Wire& w) {
             w.word(0x30).u64(0xA000).u64(0).u64(0xB000);
             w.fixed("VkMemoryAllocateInfo", {{"allocationSize", 1ull << 33}, {"memoryTypeIndex", 1}}).u64(0x55);
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             const auto* info = static_cast<const VkMemoryAllocateInfo*>(c.view[1]);
             // 2^33 does not fit in 32 bits, so this shows the member keeping its full width for a
             // 32-bit target as well.
             EXPECT_EQ(info->allocationSize, 1ull << 33);
             EXPECT_EQ(info->memoryTypeIndex, 1u);
             EXPECT_TRUE(holds(c.view[3], m, m.size() - 8, 8));
         }},
        {"mapping with a null ppData still carries its slot", 466, false,
         [](Wire& w) { w.word(0x30).u64(0x40).u64(16).u64(4096).u32(0).u64(0).u64(0); },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             // The pointer itself is null, yet its view is not: the slot always lies in the last 8
             // bytes of this message, and the view must lead there.
             EXPECT_EQ(c.u64(5), 0u);
             EXPECT_TRUE(holds(c.view[5], m, m.size() - 8, 8));
         }},
        {"fences after waitAll and the timeout", 482, true,
         [](Wire& w) { w.u32(0).word(0x30).u32(2).u64(0xA000).u32(1).u64(~0ull).u64(0x61).u64(0x62); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // The wait time comes before the handles on the wire, though the pointer to the
             // handles is an earlier field; all fixed words precede the data.
             EXPECT_EQ(c.u64(4), ~0ull);
             EXPECT_EQ(static_cast<const uint64_t*>(c.view[2])[1], 0x62u);
         }},
        {"query results: dataSize a size value", 492, true,
         [](Wire& w) { w.u32(0).word(0x30).u64(0x90).u32(0).u32(2).word(8).u64(0xA000).u64(4).u32(0).u32(11).u32(12); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // dataSize travels as a pointer-sized word, 4 bytes for a 32-bit target, while the
             // stride after it takes 8 for both. The view's length is dataSize: two results of 4
             // bytes.
             EXPECT_EQ(c.u64(4), 8u);
             EXPECT_EQ(c.u64(6), 4u);
             EXPECT_EQ(c.viewBytes[5], 8u);
             EXPECT_EQ(static_cast<const uint32_t*>(c.view[5])[1], 12u);
         }},
        {"pipeline-cache data: its size behind a pointer, then the bytes", 506, true,
         [](Wire& w) { w.u32(0).word(0x30).u64(0x90).u64(0xA000).u64(0xB000).word(3).fill(3); },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t* s) {
             // The size is one word wide on the wire but is read here as 8 bytes, so a 32-bit
             // target's value has to be widened before it is handed over.
             EXPECT_EQ(*static_cast<const uint64_t*>(c.view[2]), 3u);
             if (s) {
                 EXPECT_EQ(static_cast<const uint8_t*>(c.view[2]), s);
             }
             EXPECT_TRUE(holds(c.view[3], m, m.size() - 3, 3));
         }},
        {"graphics pipelines: the callbacks between the create infos and the pipelines", 508, false,
         [](Wire& w) {
             w.word(0x30).u64(0).u32(1).u64(0xA000).u64(0xB000).u64(0xC000);
             w.fixed("VkGraphicsPipelineCreateInfo", {{"layout", 0x71}, {"renderPass", 0x72}});
             w.fixed("VkAllocationCallbacks", {{"pUserData", 0x99}}).u64(0x88);
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             // The data follows in field order: create info, callbacks, pipeline slot. A decoder
             // that took the callbacks last would read them from the wrong bytes and miss the
             // 0x88.
             EXPECT_EQ(uint64_t(static_cast<const VkGraphicsPipelineCreateInfo*>(c.view[3])->renderPass), 0x72u);
             EXPECT_EQ(uintptr_t(static_cast<const VkAllocationCallbacks*>(c.view[4])->pUserData), 0x99u);
             EXPECT_EQ(*static_cast<const uint64_t*>(c.view[5]), 0x88u);
             EXPECT_TRUE(holds(c.view[5], m, m.size() - 8, 8));
         }},
        {"descriptor sets without their allocate info: no sets", 520, false,
         [](Wire& w) { w.word(0x30).u64(0).u64(0xB000); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // The number of sets is a member of the allocate info. Without that structure there
             // is no count, so no sets are looked for, even though their pointer is not null.
             EXPECT_EQ(c.view[1], nullptr);
             EXPECT_TRUE(onlyTheWord(c, 2));
         }},
        {"descriptor sets: their count from the received allocate info", 520, false,
         [](Wire& w) {
             w.word(0x30).u64(0xA000).u64(0xB000);
             w.fixed("VkDescriptorSetAllocateInfo", {{"descriptorSetCount", 2}, {"pSetLayouts", 1}}).u64(0x41).u64(0x42);
             w.u64(0x51).u64(0x52);
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // descriptorSetCount is used twice: for the two layouts inside the allocate info and
             // for the two sets after it.
             EXPECT_EQ(static_cast<const VkDescriptorSetAllocateInfo*>(c.view[1])->pSetLayouts[1], (VkDescriptorSetLayout)0x42);
             EXPECT_EQ(static_cast<const uint64_t*>(c.view[2])[1], 0x52u);
         }},
        {"instance procedures: the 8-byte result word and the name", 452, true,
         [](Wire& w) { w.u64(0x7FFF0000).word(0x10).u64(0xA000).str("vkCreateDevice"); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // This result is an address and takes 8 bytes for both widths, unlike the 4-byte
             // result codes of the other rows here.
             EXPECT_EQ(c.result, 0x7FFF0000u);
             EXPECT_STREQ(static_cast<const char*>(c.view[1]), "vkCreateDevice");
         }},
    };
    RUN_TABLE(cases);
}

TEST_F(VkDecoding, RenderPassesCommandBuffersAndRecording) {
    const std::vector<Case> cases = {
        {"end of a render pass: the command buffer alone", 578, false, [](Wire& w) { w.word(0x80); },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             // The smallest message in the table: the 20-byte header and one word.
             EXPECT_EQ(m.size(), c.width == 64 ? 28u : 24u);
             EXPECT_EQ(c.u64(0), 0x80u);
         }},
        {"a draw: four values in order", 549, false, [](Wire& w) { w.word(0x80).u32(3).u32(1).u32(7).u32(9); },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             if (c.width == 64) {
                 // 20 for the header, 8 for the command buffer and 4 x 4 for the values.
                 EXPECT_EQ(m.size(), 44u);
             }
             EXPECT_EQ(c.u32(1), 3u);
             EXPECT_EQ(c.u32(4), 9u);
         }},
        {"ending a command buffer: the result word first, handed last", 534, true,
         [](Wire& w) { w.u32(uint32_t(-3)).word(0x80); },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             if (c.width == 64) {
                 EXPECT_EQ(m.size(), 32u);
             }
             // Compared as unsigned: the result word is 0xFFFFFFFD, with no sign carried into the
             // upper half.
             EXPECT_EQ(c.result, uint32_t(-3));
             EXPECT_EQ(c.u64(0), 0x80u);
         }},
        {"a render pass without its handle's slot", 525, false,
         [](Wire& w) { w.word(0x30).u64(0xA000).u64(0).u64(0).fixed("VkRenderPassCreateInfo", {}); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             EXPECT_NE(c.view[1], nullptr);
             // A null handle pointer means that no slot was sent, so the view is null too. This
             // differs from the pointers with an address but no data.
             EXPECT_EQ(c.view[3], nullptr);
         }},
        {"two subpasses: both fixed parts before the first one's references", 525, false,
         [](Wire& w) {
             // The references are pairs of attachment and layout. They follow the fixed parts of
             // both subpasses, so the decoder needs one pass over the structures and a second for
             // what they point to.
             w.word(0x30).u64(0xA000).u64(0).u64(0xB000);
             w.fixed("VkRenderPassCreateInfo", {{"subpassCount", 2}, {"pSubpasses", 1}});
             w.fixed("VkSubpassDescription", {{"colorAttachmentCount", 1}, {"pColorAttachments", 1}});
             w.fixed("VkSubpassDescription", {{"inputAttachmentCount", 1}, {"pInputAttachments", 1}});
             w.u32(4).u32(2).u32(5).u32(1).u64(0x91);
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             const auto* rp = static_cast<const VkRenderPassCreateInfo*>(c.view[1]);
             EXPECT_EQ(rp->pSubpasses[0].pColorAttachments[0].attachment, 4u);
             EXPECT_EQ(rp->pSubpasses[1].pInputAttachments[0].attachment, 5u);
             EXPECT_EQ(*static_cast<const uint64_t*>(c.view[3]), 0x91u);
         }},
        {"three command buffers allocated, widened for a 32-bit target", 531, false,
         [](Wire& w) {
             w.word(0x30).u64(0xA000).u64(0xB000);
             w.fixed("VkCommandBufferAllocateInfo", {{"commandPool", 0x66}, {"commandBufferCount", 3}});
             w.word(0xC1).word(0xC2).word(0xC3);
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t* s) {
             const auto* handles = static_cast<const uint64_t*>(c.view[2]);
             EXPECT_EQ(handles[2], 0xC3u);
             if (s) {
                 // The converted allocate info takes 32 bytes in the host's layout, and the
                 // widened handles come directly behind it.
                 EXPECT_EQ(static_cast<const void*>(handles), s + 32);
             } // after the converted allocate info
         }},
        {"command buffers without an allocate info: none", 531, false,
         [](Wire& w) { w.word(0x30).u64(0).u64(0xB000); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) { EXPECT_TRUE(onlyTheWord(c, 2)); }},
        {"render-area granularity while the target does not run its calls", 527, false,
         [](Wire& w) { w.word(0x30).u64(0x91).u64(0xA000); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) { EXPECT_TRUE(onlyTheWord(c, 2)); }},
        {"render-area granularity the target found", 527, true,
         [](Wire& w) { w.word(0x30).u64(0x91).u64(0xA000).u32(16).u32(32); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             EXPECT_EQ(static_cast<const VkExtent2D*>(c.view[2])->height, 32u);
         }},
        {"blend constants unchanged, negative and above 1", 541, false,
         [](Wire& w) { w.word(0x80).f32(-0.5f).f32(2.5f).f32(0.0f).f32(1e30f); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // Nothing may clamp these to the range 0 to 1; the values are compared exactly.
             EXPECT_EQ(c.floats[0], -0.5f);
             EXPECT_EQ(c.floats[1], 2.5f);
             EXPECT_EQ(c.floats[3], 1e30f);
         }},
        {"no dynamic offsets for a count of 0", 546, false,
         [](Wire& w) { w.word(0x80).u32(0).u64(0x71).u32(0).u32(1).u64(0xA000).u32(0).u64(0xB000).u64(0x41); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             EXPECT_EQ(static_cast<const uint64_t*>(c.view[5])[0], 0x41u);
             // The offsets pointer is not null although its count is 0. The count decides, so the
             // handler sees the address and no bytes.
             EXPECT_EQ(c.u64(7), 0xB000u);
             EXPECT_TRUE(onlyTheWord(c, 7));
         }},
        {"a blit: the filter before the regions", 557, false,
         [](Wire& w) {
             w.word(0x80).u64(0x1).u32(6).u64(0x2).u32(7).u32(1).u64(0xA000).u32(1);
             w.fixed("VkImageBlit", {{"srcSubresource.layerCount", 1}});
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             EXPECT_EQ(c.u32(7), 1u);
             // The filter is the last fixed word, so the region starts behind it. One VkImageBlit
             // is 80 bytes, and with nothing after it the view ends where the message does.
             EXPECT_EQ(c.viewBytes[6], 80u);
             if (c.width == 64) {
                 EXPECT_EQ(c.view[6], m.data() + m.size() - 80); // 4-byte members: read where it lies
             }
         }},
        {"a render pass begun with two clear values, in place for both widths", 576, false,
         [](Wire& w) {
             w.word(0x80).u64(0xA000).u32(1);
             w.fixed("VkRenderPassBeginInfo", {{"clearValueCount", 2}, {"pClearValues", 1}}).fill(32, 0x3F);
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             EXPECT_EQ(c.u32(2), 1u);
             // Two clear values of 16 bytes end the message. They need only 4-byte alignment, even
             // though the structure that points to them holds pointers and needs 8.
             EXPECT_TRUE(holds(static_cast<const VkRenderPassBeginInfo*>(c.view[1])->pClearValues, m, m.size() - 32, 32, 4));
         }},
        {"a clear colour used in place", 562, false,
         [](Wire& w) {
             w.word(0x80).u64(0x5).u32(7).u64(0xA000).u32(1).u64(0xB000).fill(16, 0x11);
             w.fixed("VkImageSubresourceRange", {{"levelCount", 1}});
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             // The colour takes 16 bytes and the subresource range behind it 20, so it starts 36
             // bytes before the end.
             EXPECT_TRUE(holds(c.view[3], m, m.size() - 36, 16, 4));
             EXPECT_EQ(static_cast<const VkImageSubresourceRange*>(c.view[5])->levelCount, 1u);
         }},
    };
    RUN_TABLE(cases);
}

TEST_F(VkDecoding, SurfacesSwapchainsDisplaysAndDebugReports) {
    const std::vector<Case> cases = {
        {"three surface formats the target found", 583, true,
         [](Wire& w) { w.u32(0).word(0x20).u64(0x9).u64(0xA000).u64(0xB000).u32(3).fill(24, 0x2C); },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             EXPECT_EQ(*static_cast<const uint32_t*>(c.view[2]), 3u);
             // Three formats of 8 bytes each, a format and a colour space.
             EXPECT_EQ(c.viewBytes[3], 24u);
             if (c.width == 64) {
                 EXPECT_TRUE(holds(c.view[3], m, m.size() - 24, 24, 4));
             }
         }},
        {"surface formats with a failed result: the count alone", 583, true,
         [](Wire& w) { w.u32(uint32_t(-4)).word(0x20).u64(0x9).u64(0xA000).u64(0xB000).u32(3); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) { EXPECT_TRUE(onlyTheWord(c, 3)); }},
        {"surface formats while the target does not run its calls: the count only", 583, false,
         [](Wire& w) { w.word(0x20).u64(0x9).u64(0xA000).u64(0xB000).u32(3); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // No result word travels in this mode, so the handler gets 0. The 3 is still
             // delivered through the count's view, but no formats come with it.
             EXPECT_EQ(c.result, 0u);
             EXPECT_TRUE(onlyTheWord(c, 3));
         }},
        {"the image index travels whatever the target runs", 588, false,
         [](Wire& w) { w.word(0x30).u64(0x1).u64(~0ull).u64(0x2).u64(0).u64(0xA000).u32(2); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // Unlike the formats above, this value is sent even when the target has not run the
             // call, so the decoder must not make it depend on that setting.
             EXPECT_EQ(*static_cast<const uint32_t*>(c.view[5]), 2u);
         }},
        {"swapchain images as 8-byte handles for both widths", 587, true,
         [](Wire& w) { w.u32(0).word(0x30).u64(0x1).u64(0xA000).u64(0xB000).u32(2).u64(0xE1).u64(0xE2); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // These handles take 8 bytes even on the 32-bit wire, unlike the device and command
             // buffer handles, which are one word.
             EXPECT_EQ(static_cast<const uint64_t*>(c.view[3])[1], 0xE2u);
         }},
        {"a present to two swapchains with image indices and results", 589, false,
         [](Wire& w) {
             w.word(0x40).u64(0xA000);
             w.fixed("VkPresentInfoKHR", {{"waitSemaphoreCount", 1}, {"pWaitSemaphores", 1}, {"swapchainCount", 2},
                                          {"pSwapchains", 1}, {"pImageIndices", 1}, {"pResults", 1}});
             // The arrays follow in member order: one semaphore, two swapchains, two indices, then
             // the result slot. The counts come from the structure before them.
             w.u64(0x51).u64(0x61).u64(0x62).u32(0).u32(1).u32(0);
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             const auto* p = static_cast<const VkPresentInfoKHR*>(c.view[1]);
             EXPECT_EQ(p->pSwapchains[1], (VkSwapchainKHR)0x62);
             EXPECT_EQ(p->pImageIndices[1], 1u);
             ASSERT_NE(p->pResults, nullptr) << "one result slot travels";
         }},
        {"two named displays: both properties, then both names", 590, true,
         [](Wire& w) {
             w.u32(0).word(0x20).u64(0xA000).u64(0xB000).u32(2);
             w.fixed("VkDisplayPropertiesKHR", {{"displayName", 1}, {"display", 0xD1}});
             w.fixed("VkDisplayPropertiesKHR", {{"displayName", 1}, {"display", 0xD2}});
             w.str("one").str("two");
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             const auto* d = static_cast<const VkDisplayPropertiesKHR*>(c.view[2]);
             EXPECT_STREQ(d[0].displayName, "one");
             // The strings come only after both structures, so the second name must be matched to
             // the second display and not to the bytes right after the first one.
             EXPECT_STREQ(d[1].displayName, "two");
             EXPECT_EQ(d[1].display, (VkDisplayKHR)0xD2);
         }},
        {"two shared swapchains: their create infos, then the first one's queue families", 597, false,
         [](Wire& w) {
             w.word(0x30).u32(2).u64(0xA000).u64(0).u64(0xB000);
             w.fixed("VkSwapchainCreateInfoKHR", {{"queueFamilyIndexCount", 1}, {"pQueueFamilyIndices", 1}});
             w.fixed("VkSwapchainCreateInfoKHR", {{"minImageCount", 3}});
             w.u32(6).u64(0x71).u64(0x72);
         },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             const auto* s = static_cast<const VkSwapchainCreateInfoKHR*>(c.view[2]);
             if (c.width == 64) {
                 // The offset adds up the header 20, the device 8, the count 4, three pointers 24
                 // and two create infos of 104 bytes, 208 together, which gives 264.
                 EXPECT_TRUE(holds(s[0].pQueueFamilyIndices, m, 20 + 8 + 4 + 24 + 208, 4, 4));
             }
             EXPECT_EQ(s[0].pQueueFamilyIndices[0], 6u);
             // The second create info names no queue families, so the handles follow the single
             // index of the first one directly.
             EXPECT_EQ(s[1].minImageCount, 3u);
             EXPECT_EQ(static_cast<const uint64_t*>(c.view[4])[1], 0x72u);
         }},
        {"a debug report: location a size value, no message", 600, false,
         [](Wire& w) { w.word(0x10).u32(1).u32(2).u64(3).word(44).u32(uint32_t(-1)).u64(0xA000).u64(0).str("val"); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // The location is one word on the wire, 4 bytes for a 32-bit target, and reaches the
             // handler widened. The code after it keeps its sign through i32.
             EXPECT_EQ(c.u64(4), 44u);
             EXPECT_EQ(c.i32(5), -1);
             EXPECT_STREQ(static_cast<const char*>(c.view[6]), "val");
             EXPECT_EQ(c.view[7], nullptr);
         }},
        {"the native usage only when the target found it", 601, true,
         [](Wire& w) { w.u32(0).word(0x30).u32(37).u32(0x10).u64(0xA000).u32(0x333); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             EXPECT_EQ(*static_cast<const uint32_t*>(c.view[3]), 0x333u);
         }},
        {"a release with no wait semaphores still carries its fence descriptor", 603, false,
         [](Wire& w) { w.word(0x40).u32(0).u64(0xA000).u64(0x5).u64(0xB000).u32(uint32_t(-1)); },
         [](const recon::GlCall& c, const std::vector<uint8_t>&, const uint8_t*) {
             // With a count of 0 no semaphores are sent, so the descriptor is the first item after
             // the fixed words; reading one semaphore too many would swallow it.
             EXPECT_TRUE(onlyTheWord(c, 2));
             EXPECT_EQ(read<int32_t>(c.view[4]), -1);
         }},
        {"a swapchain destroyed without callbacks", 586, false, [](Wire& w) { w.word(0x30).u64(0x5).u64(0); },
         [](const recon::GlCall& c, const std::vector<uint8_t>& m, const uint8_t*) {
             // Null callbacks add only their pointer: 20 + 8 + 8 + 8 for 64-bit, and 4 less with a
             // 4-byte device word.
             EXPECT_EQ(m.size(), c.width == 64 ? 44u : 40u);
             EXPECT_EQ(c.view[2], nullptr);
         }},
    };
    RUN_TABLE(cases);
}

TEST_F(VkDecoding, RefusedMessagesRunNoHandlerAndStillEndTheWait) {
    settle(false);
    std::vector<uint8_t> m;
    // Runs whatever m holds at that moment. The leave message is demanded even for a refusal,
    // because the target thread waits for it and would otherwise never go on.
    auto refused = [&](const char* why) {
        g_rec = Recorded();
        testing::internal::CaptureStdout();
        run(m);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_rec.calls, 0);
        EXPECT_NE(out.find(why), std::string::npos) << out;
        EXPECT_EQ(leaves(), 1u);
    };
    Wire w(64);
    w.word(0x80);
    // Before the process announces its width.
    m = vkwire::message(578, w, kPid, kTid);
    refused("vk_cmd_end_render_pass: a message of 28 bytes is refused: the process has not announced its pointer width");
    // From here the width is known, so the refusals that follow come from the length checks.
    reconciler_object_manager_set_target_bit(kPid, kTid, 64);
    // Short of its fixed words, and of its trailing data.
    m = vkwire::message(549, w, kPid, kTid);
    refused("vk_cmd_draw: a message of 28 bytes is refused: it needs 44.");
    Wire many(64);
    // The count claims 4294967295 viewports of 24 bytes, over 103 GB, and only one is sent. The
    // product does not fit in 32 bits; a wrapped size could pass for a small one.
    many.word(0x80).u32(0).u32(0xFFFFFFFFu).u64(0xA000).fixed("VkViewport", {});
    m = vkwire::message(537, many, kPid, kTid);
    refused("refused: it needs");
    // A 32-bit target whose conversions would pass its scratch area: 4 MiB of 12-byte
    // specialisation entries unpacked into 16 bytes each.
    reconciler_object_manager_set_target_bit(kPid, kTid, 32);
    Wire big(32);
    const uint32_t entries = (4u << 20) / 12;
    big.word(0x30).u64(0xA000).u64(0).u64(0);
    big.fixed("VkShaderModuleCreateInfo", {});
    (void)entries;
    Wire huge(32);
    // Its fixed words take 4 + 4 + 4 + 8 = 20 bytes, the part skipped when the barriers are copied
    // into the next payload.
    huge.word(0x80).u32(0).u32(300000).u64(0xA000);
    for (int i = 0; i < 300000; ++i)
        huge.fixed("VkMemoryBarrier", {});
    // 300000 barriers take 4.8 MB converted, more than the 4 MiB area; 569 carries them.
    Wire barriers(32);
    // The counts for buffer and image barriers are 0 with null pointers, so the memory barriers
    // alone fill the area.
    barriers.word(0x80).u32(0).u32(0).u32(0).u32(300000).u64(0xA000).u32(0).u64(0).u32(0).u64(0);
    barriers.b.insert(barriers.b.end(), huge.b.begin() + 20, huge.b.end());
    m = vkwire::message(569, barriers, kPid, kTid);
    refused("FATAL [RECONCILER] message_buffer overflow!\n");
    // The same message again at a lower log level than the 2 from SetUp: the overflow line must
    // still appear.
    hostwire_log_level = 1;
    refused("FATAL [RECONCILER] message_buffer overflow!\n");
}

// A 64-bit target's data is read where it lies: its threads have no scratch area, structures of
// 4-byte members stay in the message at any 4-byte offset, and a message far above 4 MiB still
// reaches its handler. Only a structure with 8-byte members at an offset below 8 is copied.
TEST_F(VkDecoding, SixtyFourBitTargetsAreReadWhereTheyLie) {
    reconciler_object_manager_set_target_bit(kPid, kTid, 64);
    settle(false);
    Wire one(64);
    // The viewport starts at 20 + 8 + 4 + 4 + 8 = 44, a multiple of 4 but not of 8, which is
    // enough for its floats.
    one.word(0x80).u32(0).u32(1).u64(0xA000).fixed("VkViewport", {{"width", 0x40800000}});
    std::vector<uint8_t> m = vkwire::message(537, one, kPid, kTid);
    run(m);
    EXPECT_EQ(scratch(), nullptr);
    ASSERT_EQ(g_rec.calls, 1);
    EXPECT_EQ(g_rec.last.view[3], m.data() + 44);

    constexpr uint32_t kMany = 300000; // 7.2 MB of viewports
    Wire many(64);
    many.word(0x80).u32(0).u32(kMany).u64(0xA000);
    // Each x holds its own index, so the last entry proves that the whole array is in reach of the
    // view and not just its start.
    for (uint32_t i = 0; i < kMany; ++i)
        many.fixed("VkViewport", {{"x", i}});
    m = vkwire::message(537, many, kPid, kTid);
    g_rec = Recorded();
    testing::internal::CaptureStdout();
    run(m);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("refused"), std::string::npos) << out;
    ASSERT_EQ(g_rec.calls, 1);
    EXPECT_EQ(g_rec.last.view[3], m.data() + 44);
    EXPECT_EQ(read<uint32_t>(g_rec.last.view[3], size_t(kMany - 1) * 24), kMany - 1);
    // Counts both runs of this test so far, as nothing has read the counter since SetUp.
    EXPECT_EQ(leaves(), 2u);

    // A fence's create info holds its pNext: read at 8 bytes, so copied out of offset 52.
    Wire fence(64);
    // The create info starts at 20 + 8 + 3 x 8 = 52, which leaves a remainder of 4 when divided by
    // 8.
    fence.word(0x30).u64(0xA000).u64(0).u64(0xB000).fixed("VkFenceCreateInfo", {{"flags", 1}}).u64(0x5);
    m = vkwire::message(478, fence, kPid, kTid);
    g_rec = Recorded();
    run(m);
    ASSERT_EQ(g_rec.calls, 1);
    const void* info = g_rec.last.view[1];
    EXPECT_NE(info, m.data() + 52);
    EXPECT_EQ(uintptr_t(info) % 8, 0u);
    EXPECT_EQ(static_cast<const VkFenceCreateInfo*>(info)->flags, 1u);
    // The handle lies behind the 24 bytes of the create info in the message and has to be found
    // there, not behind the copy.
    EXPECT_EQ(read<uint64_t>(g_rec.last.view[3]), 0x5u);
}

TEST_F(VkDecoding, LongerMessagesBatchesScratchReuseAndLaterHandlers) {
    reconciler_object_manager_set_target_bit(kPid, kTid, 32);
    settle(false);
    // One byte more than its items: the length line, and the handler still runs.
    Wire w(32);
    // The items take 20 + 4 + 4 x 4 = 40 bytes; the fill makes it 41. Extra bytes are reported but
    // harmless to the call, whereas a message that is too short is refused.
    w.word(0x80).u32(1).u32(1).u32(0).u32(0).fill(1);
    std::vector<uint8_t> m = vkwire::message(549, w, kPid, kTid);
    testing::internal::CaptureStdout();
    run(m);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FATAL [RECONCILER] _reconciler_inbound_traffic_vk_cmd_draw() receives 41 bytes, but expects 40 bytes."),
              std::string::npos)
        << out;
    EXPECT_EQ(g_rec.calls, 1);
    EXPECT_EQ(leaves(), 1u);
    // Two messages of one 32-bit thread both convert from the start of its scratch area.
    for (int i = 0; i < 2; ++i) {
        Wire a(32);
        a.word(0x30).u64(0xA000).u64(0).u64(0xB000).fixed("VkFenceCreateInfo", {{"flags", uint64_t(i)}}).u64(0x5);
        m = vkwire::message(478, a, kPid, kTid);
        run(m);
        // Every message starts again at the beginning of the area, so the views of the one before
        // are overwritten. The changing flags show that the second message was really converted
        // anew.
        EXPECT_EQ(g_rec.last.view[1], scratch());
        EXPECT_EQ(static_cast<const VkFenceCreateInfo*>(g_rec.last.view[1])->flags, uint32_t(i));
    }
    EXPECT_EQ(leaves(), 2u);
    // Batched: the batch ends the wait, not the call.
    settle(false, 1);
    // m still holds the last fence message. The handler runs, but in a batch the call itself must
    // not release the target.
    run(m);
    EXPECT_EQ(leaves(), 0u);
    // A call whose handler comes later says so once, and each still ends the wait.
    settle(false);
    recon::clearGlHandlers();
    testing::internal::CaptureStdout();
    run(m);
    run(m);
    out = testing::internal::GetCapturedStdout();
    // The search for a second notice starts at the end of the first one's line, since that line
    // contains the words itself.
    size_t first = out.find("vk_vkCreateFence is not available");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("not available", out.find('\n', first)), std::string::npos);
    // Even with no handler registered, both messages have to release the target.
    EXPECT_EQ(leaves(), 2u);
}

} // namespace
