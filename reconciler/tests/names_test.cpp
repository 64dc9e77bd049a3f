// Target names handed out by the reconciler, over a thread's context data from the registry,
// and the sizes of GL types and pixels.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "reconciler/context_data.h"
#include "reconciler/names.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "working_folder.h"

namespace {

class Names : public testing::Test {
protected:
    void SetUp() override {
        dir_ = work_.path();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        useSettings("");
        hostwire_log_level = 2;
        reconciler_object_manager_init(false);
        data_ = reconciler_object_manager_lock_context_data(1, 1);
        ASSERT_NE(data_, nullptr);
    }
    void TearDown() override {
        reconciler_object_manager_unlock_context_data(data_);
        reconciler_object_manager_delete_contexts();
        reconciler_object_manager_deinit();
    }
    void useSettings(const std::string& text) {
        std::ofstream(dir_ + "/settings.ini") << text;
        setenv("RECONCILER_SETTINGS_PATH", (dir_ + "/settings.ini").c_str(), 1);
        testing::internal::CaptureStdout();
        reconciler_settings_init();
        testing::internal::GetCapturedStdout();
    }
    WorkingFolder work_;
    std::string dir_;
    _reconciler_context_data* data_ = nullptr;
};

TEST_F(Names, BuffersResumeAfterTheLastNameSkipZeroAndWrap) {
    // Asked for none, a generator hands out nothing and says so at TRACE.
    hostwire_log_level = 6567;
    testing::internal::CaptureStdout();
    reconciler_object_manager_generate_target_buffer(data_, 0, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    EXPECT_NE(out.find("TRACE [RECONCILER] reconciler_object_manager_generate_target_buffer(context_data=["),
              std::string::npos)
        << out;
    uint32_t names[3] = {};
    reconciler_object_manager_generate_target_buffer(data_, 3, names);
    EXPECT_EQ(names[0], 1u);
    EXPECT_EQ(names[1], 2u);
    EXPECT_EQ(names[2], 3u);
    for (uint32_t n : names)
        data_->data_shared->buffers[n];
    data_->data_shared->buffers.erase(2);
    uint32_t one = 0;
    reconciler_object_manager_generate_target_buffer(data_, 1, &one);
    EXPECT_EQ(one, 4u); // not 2
    // At the top of the space the next name is 1, or 2 when 1 is taken.
    data_->data_shared->name_counters[kCounterBuffer] = 0xFFFFFFFFu;
    reconciler_object_manager_generate_target_buffer(data_, 1, &one);
    EXPECT_EQ(one, 2u);
    data_->data_shared->buffers.erase(1);
    data_->data_shared->name_counters[kCounterBuffer] = 0xFFFFFFFFu;
    reconciler_object_manager_generate_target_buffer(data_, 1, &one);
    EXPECT_EQ(one, 1u);
}

TEST_F(Names, EveryKindSearchesItsOwnMapAndCounter) {
    // Texture 0 and vertex array 0 exist from the start; every kind starts at 1.
    EXPECT_EQ(data_->data_shared->textures.count(0), 1u);
    EXPECT_EQ(data_->nonshared.vertexArrays.count(0), 1u);
    using Gen = void (*)(_reconciler_context_data*, int, uint32_t*);
    const Gen gens[] = {
        reconciler_object_manager_generate_target_buffer,       reconciler_object_manager_generate_target_framebuffer,
        reconciler_object_manager_generate_target_query,        reconciler_object_manager_generate_target_renderbuffer,
        reconciler_object_manager_generate_target_texture,      reconciler_object_manager_generate_target_vertex_array,
        reconciler_object_manager_generate_target_sampler,      reconciler_object_manager_generate_target_program_pipeline,
        reconciler_object_manager_generate_transform_feedback,
    };
    for (Gen g : gens) {
        uint32_t two[2] = {};
        g(data_, 2, two);
        EXPECT_EQ(two[0], 1u);
        EXPECT_EQ(two[1], 2u);
    }
    EXPECT_EQ(reconciler_object_manager_generate_fence_sync(data_), 1u);
    data_->data_shared->syncs[2];
    EXPECT_EQ(reconciler_object_manager_generate_fence_sync(data_), 3u);
}

TEST_F(Names, ProgramsAndShadersShareOneSpace) {
    EXPECT_EQ(reconciler_object_manager_create_target_program(data_), 1u);
    data_->data_shared->programs[1];
    EXPECT_EQ(reconciler_object_manager_create_target_shader(data_), 2u);
    data_->data_shared->shaders[2];
    data_->data_shared->programs.erase(1);
    EXPECT_EQ(reconciler_object_manager_create_target_program(data_), 3u);
    data_->data_shared->name_counters[kCounterProgramOrShader] = 0xFFFFFFFFu;
    EXPECT_EQ(reconciler_object_manager_create_target_shader(data_), 1u);
    // Another context of the same share group continues the same sequence.
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xB, 0xA, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 5, nullptr, nullptr, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xB, 6, nullptr, nullptr, 0));
    _reconciler_context_data* a = reconciler_object_manager_lock_context_data(1, 5);
    _reconciler_context_data* b = reconciler_object_manager_lock_context_data(1, 6);
    EXPECT_EQ(reconciler_object_manager_create_target_program(a), 1u);
    EXPECT_EQ(reconciler_object_manager_create_target_shader(b), 2u);
    reconciler_object_manager_unlock_context_data(b);
    reconciler_object_manager_unlock_context_data(a);
}

TEST_F(Names, IdenticalProgramBinariesShareAnId) {
    const uint8_t bin[] = {1, 2, 3, 4};
    const uint8_t other[] = {1, 2, 3, 5};
    uint32_t id = 0, again = 0, next = 0, format = 0;
    ASSERT_TRUE(reconciler_object_manager_generate_target_program_binary_id(data_, 4, 7, bin, &id));
    data_->data_shared->programBinaries[id] = {7, {bin, bin + 4}, 0, {}};
    ASSERT_TRUE(reconciler_object_manager_generate_target_program_binary_id(data_, 4, 7, bin, &again));
    EXPECT_EQ(again, id);
    ASSERT_TRUE(reconciler_object_manager_generate_target_program_binary_id(data_, 4, 7, other, &next));
    EXPECT_NE(next, id);
    ASSERT_TRUE(reconciler_object_manager_generate_target_program_binary_id(data_, 4, 8, bin, &format));
    EXPECT_NE(format, id);
}

TEST_F(Names, WithTheTargetNamingItsObjectsNothingIsHandedOut) {
    useSettings("callOnTargetAPI 1\n");
    uint32_t names[2] = {77, 77};
    testing::internal::CaptureStdout();
    reconciler_object_manager_generate_target_texture(data_, 2, names);
    EXPECT_EQ(reconciler_object_manager_create_target_program(data_), 0u);
    EXPECT_EQ(reconciler_object_manager_generate_fence_sync(data_), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(names[0], 77u);
    EXPECT_NE(out.find("FATAL [RECONCILER] reconciler_object_manager_generate_target_texture should not be called "
                       "when OpenGL ES target side present."),
              std::string::npos);
    EXPECT_NE(out.find("reconciler_object_manager_create_target_program_or_shader should not be called"),
              std::string::npos);
    // Asked for no names (or without context data), a generator still says who it is and that
    // it should not run.
    using Generator = void (*)(_reconciler_context_data*, int, uint32_t*);
    const struct {
        const char* name;
        Generator generate;
    } generators[] = {
        {"reconciler_object_manager_generate_target_buffer", reconciler_object_manager_generate_target_buffer},
        {"reconciler_object_manager_generate_target_vertex_array",
         reconciler_object_manager_generate_target_vertex_array},
        {"reconciler_object_manager_generate_transform_feedback", reconciler_object_manager_generate_transform_feedback},
    };
    for (const auto& g : generators) {
        for (bool withData : {true, false}) {
            _reconciler_context_data* d = withData ? data_ : nullptr;
            hostwire_log_level = 6567;
            testing::internal::CaptureStdout();
            g.generate(d, 0, nullptr);
            out = testing::internal::GetCapturedStdout();
            hostwire_log_level = 2;
            char trace[160];
            snprintf(trace, sizeof trace, "TRACE [RECONCILER] %s(context_data=[%p])", g.name, static_cast<void*>(d));
            EXPECT_NE(out.find(trace), std::string::npos) << out;
            EXPECT_NE(out.find(std::string("FATAL [RECONCILER] ") + g.name +
                               " should not be called when OpenGL ES target side present."),
                      std::string::npos)
                << out;
        }
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(reconciler_object_manager_generate_fence_sync(nullptr), 0u);
    EXPECT_EQ(reconciler_object_manager_create_target_shader(nullptr), 0u);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("reconciler_object_manager_generate_fence_sync should not be called"), std::string::npos)
        << out;
    EXPECT_NE(out.find("reconciler_object_manager_create_target_program_or_shader should not be called"),
              std::string::npos)
        << out;
    // Binary ids are handed out whoever names the rest.
    const uint8_t bin[] = {9};
    uint32_t id = 0;
    EXPECT_TRUE(reconciler_object_manager_generate_target_program_binary_id(data_, 1, 1, bin, &id));
    EXPECT_EQ(id, 1u);
}

TEST(NameSearch, AFullSpaceIsReportedAndZeroIsNeverHandedOut) {
    uint8_t last = 0xFE, out = 0;
    EXPECT_FALSE(recon::findFreeName(last, [](uint8_t) { return true; }, &out));
    EXPECT_EQ(last, 0xFE);
    // Only 0xFE itself free: the search stops before trying it again.
    EXPECT_FALSE(recon::findFreeName(last, [](uint8_t n) { return n != 0xFE; }, &out));
    int tried = 0;
    last = 5;
    EXPECT_FALSE(recon::findFreeName(last, [&](uint8_t n) {
        EXPECT_NE(n, 0);
        ++tried;
        return true;
    }, &out));
    EXPECT_EQ(tried, 254); // every name but 0 and the start
    // From 0, the start no generator has handed out yet: every name once, then the search ends.
    // Past the whole space the test stops taking names, so a search that runs on finds one.
    std::vector<int> seen(256, 0);
    last = 0;
    EXPECT_FALSE(recon::findFreeName(last, [&](uint8_t n) { return ++seen[n] <= 1; }, &out));
    EXPECT_EQ(seen[0], 0);
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), 255);
    EXPECT_EQ(last, 0);
    last = 0xFF;
    EXPECT_TRUE(recon::findFreeName(last, [](uint8_t) { return false; }, &out));
    EXPECT_EQ(out, 1);
}

TEST(DataSizes, TypesAndFormatsFromTheTables) {
    struct Case {
        uint32_t format, type, bytes;
    } pixels[] = {
        {0x1908, 0x1401, 4},  // RGBA, UNSIGNED_BYTE
        {0x1907, 0x8363, 2},  // RGB, UNSIGNED_SHORT_5_6_5
        {0x1908, 0x1406, 16}, // RGBA, FLOAT
        {0x84F9, 0x84FA, 4},  // DEPTH_STENCIL, UNSIGNED_INT_24_8
        {0x84F9, 0x8DAD, 8},  // DEPTH_STENCIL, FLOAT_32_UNSIGNED_INT_24_8_REV
        {0x1909, 0x8D61, 2},  // LUMINANCE, HALF_FLOAT_OES
        {0x80E1, 0x1401, 4},  // BGRA_EXT
        {0x8228, 0x1403, 4},  // RG_INTEGER, UNSIGNED_SHORT
    };
    for (const Case& c : pixels)
        EXPECT_EQ(reconciler_data_get_pixel_size(c.format, c.type), c.bytes) << std::hex << c.format << "/" << c.type;
    EXPECT_EQ(reconciler_data_get_type_size(0x140C, 3), 12u);
    EXPECT_EQ(reconciler_data_get_type_size(0x8033, 9), 2u);
    hostwire_log_level = 2;
    testing::internal::CaptureStdout();
    // Unknown types and formats are not refused: one byte an element, one component.
    EXPECT_EQ(reconciler_data_get_type_size(0x1234, 3), 3u);
    EXPECT_EQ(reconciler_data_get_pixel_size(0x4321, 0x1401), 1u);
    EXPECT_EQ(reconciler_data_get_pixel_size(0x1901, 0x1401), 1u); // STENCIL_INDEX, UNSIGNED_BYTE
    EXPECT_EQ(reconciler_data_get_pixel_size(0x4321, 0x1406), 4u); // one FLOAT component
    EXPECT_EQ(reconciler_data_get_pixel_size(0x1908, 0x5678), 4u); // RGBA, one byte a component
    EXPECT_EQ(reconciler_data_get_type_size(0x1406, 0x40000000u), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FATAL [RECONCILER] Unrecognized type [4660] - may cause a crash on Reconciler end!"),
              std::string::npos);
    EXPECT_NE(out.find("FATAL [RECONCILER] Unrecognized format [17185] - may cause a crash on Reconciler end!"),
              std::string::npos);
    EXPECT_NE(out.find("FATAL [RECONCILER] Unrecognized format [6401] - may cause a crash on Reconciler end!"),
              std::string::npos);
    EXPECT_NE(out.find("FATAL [RECONCILER] Unrecognized type [22136] - may cause a crash on Reconciler end!"),
              std::string::npos);
    // What sizes a host block still needs both in the tables.
    EXPECT_FALSE(recon::pixelSizeKnown(0x1901, 0x1401));
    EXPECT_FALSE(recon::pixelSizeKnown(0x1908, 0x5678));
    EXPECT_TRUE(recon::pixelSizeKnown(0x1908, 0x1401));
    EXPECT_FALSE(recon::typeSizeKnown(0x1234));
}

// The deleted-object record answers as a map entered on every deletion would: the latest target
// name of a host name the host reused, across many settles, and nothing for a name never entered.
TEST(DeletedNames, AnswersAsAMapOfTheLatestEntries) {
    struct Case {
        int pairs;
        uint32_t hostNames; // host names are drawn below this: few names, many reuses
        int ascending;      // pairs whose host names ascend before the drawn ones
    } cases[] = {{0, 1, 0},      {1, 1, 0},       {63, 8, 0},    {65, 1000, 0}, {5000, 300, 0},
                 {20000, 50000, 0}, {3000, 300, 2000}, {3000, 5000, 100}, {500, 1, 500}};
    for (const Case& c : cases) {
        std::mt19937 rng(uint32_t(c.pairs));
        DeletedNames record;
        std::map<uint32_t, uint32_t> want;
        for (int i = 0; i < c.pairs; ++i) {
            const uint32_t host = i < c.ascending ? uint32_t(i) * 3 + 1 : 1 + rng() % c.hostNames;
            const uint32_t target = uint32_t(i) + 1;
            record.enter(host, target);
            want[host] = target;
            if (i % 997 == 0) { // a query between deletions
                uint32_t got = 0;
                ASSERT_TRUE(record.find(host, &got));
                EXPECT_EQ(got, target);
            }
        }
        EXPECT_EQ(record.size(), want.size()) << c.pairs;
        for (uint32_t host = 0; host <= std::max(c.hostNames, uint32_t(c.ascending) * 3) + 1; ++host) {
            uint32_t got = 0xDEAD;
            const auto it = want.find(host);
            ASSERT_EQ(record.find(host, &got), it != want.end()) << c.pairs << " host " << host;
            EXPECT_EQ(got, it != want.end() ? it->second : 0xDEADu) << c.pairs << " host " << host;
        }
    }
}

} // namespace
