// The handlers' helpers: glGet counts and sources, vertex-attribute counts, target image sizes,
// and attribute lists and strings fetched through the fake dispatch, as the handlers reach them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "reconciler/calls.h"
#include "reconciler/context_data.h"
#include "reconciler/gles2.h"
#include "reconciler/glsl_types.h"
#include "reconciler/helpers.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"

namespace {

class Helpers : public testing::Test {
protected:
    void SetUp() override {
        hostwire_log_level = 2;
        reconciler_test_support_enable_fake_targetside_calls(true);
    }
    void TearDown() override {
        recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
        reconciler_test_support_enable_fake_targetside_calls(false);
    }
    void settle(bool defer, bool onTarget) {
        recon::Settings s = recon::defaultSettings();
        s.reconciler_settings.deferCommands = defer;
        s.reconciler_settings.callOnTargetAPIEnabled = onTarget;
        recon::publishSettings(std::make_shared<recon::Settings>(s));
    }
    // The next target read hands back these four bytes (the fake keeps a pointer to them).
    void targetWord(int32_t w) {
        words_.push_back(w);
        reconciler_test_support_enqueue_fake_targetside_call_result(CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, 0,
                                                                    nullptr, 0, &words_.back(), 4, nullptr, 0, nullptr, 0,
                                                                    nullptr, 0);
    }
    std::deque<int32_t> words_;
};

TEST_F(Helpers, GlGetCountsAndSources) {
    // A context whose target lists three compressed formats.
    _reconciler_context_data three;
    three.target_constants.compressed_formats = {0x8D64, 0x9274, 0x9278};
    struct Case {
        uint32_t pname;
        uint32_t count;
        _reconciler_helpers_pname_data_source plain, deferred, onTarget;
    } cases[] = {
        {0x92BE, 8, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_HOST},
        {0x0BA2, 4, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_HOST},
        {0x846E, 2, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_DATA_MODEL},
        {0x87FF, 0, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_DATA_MODEL},
        {0x8DF8, 0, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_DATA_MODEL},
        {0x86A3, 3, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_DATA_MODEL},
        {0x0B45, 1, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_HOST},
        {0x84E0, 1, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_HOST},
        {0x8F3A, 1, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_DATA_MODEL},
        {0x906E, 1, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_DATA_MODEL},
        {0x8F3E, 1, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_DATA_MODEL},
        {0x8CA6, 1, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_DATA_MODEL, PNAME_DATA_SOURCE_DATA_MODEL},
        {0x9318, 1, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_HOST, PNAME_DATA_SOURCE_HOST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pname);
        uint32_t n = 99;
        EXPECT_TRUE(reconciler_helpers_get_number_of_pname_components(c.pname, &three, &n));
        EXPECT_EQ(n, c.count);
        const _reconciler_helpers_pname_data_source want[] = {c.plain, c.deferred, c.onTarget};
        for (int mode = 0; mode < 3; ++mode) {
            settle(mode == 1, mode == 2);
            _reconciler_helpers_pname_data_source s{};
            EXPECT_TRUE(reconciler_helpers_get_pname_data_source(c.pname, &s));
            EXPECT_EQ(s, want[mode]) << mode;
        }
    }
    uint32_t n = 7;
    _reconciler_context_data none;
    EXPECT_TRUE(reconciler_helpers_get_number_of_pname_components(0x86A3, &none, &n));
    EXPECT_EQ(n, 0u);
    n = 7;
    EXPECT_TRUE(reconciler_helpers_get_number_of_pname_components(0x86A3, nullptr, &n));
    EXPECT_EQ(n, 0u);

    testing::internal::CaptureStdout();
    n = 42;
    _reconciler_helpers_pname_data_source s = PNAME_DATA_SOURCE_HOST;
    EXPECT_FALSE(reconciler_helpers_get_number_of_pname_components(0x1234, &three, &n));
    EXPECT_FALSE(reconciler_helpers_get_pname_data_source(0x1234, nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 42u);
    EXPECT_EQ(s, PNAME_DATA_SOURCE_HOST);
    EXPECT_NE(out.find("FATAL [RECONCILER] Unrecognized pname [4660]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] Unrecognized pname [4660]\n"), std::string::npos) << out;
}

TEST_F(Helpers, CallsNamingProgramsAndShadersGetTheirErrorsFromTheContext) {
    _reconciler_context_data_shared shared;
    shared.programs[3] = {};
    shared.shaders[5] = {};
    _reconciler_context_data data;
    data.data_shared = &shared;
    struct Case {
        uint32_t name, asProgram, asShader;
    } cases[] = {
        {3, 0, 0x0502},      // a program
        {5, 0x0502, 0},      // a shader
        {4, 0x0501, 0x0501}, // neither
        {0, 0x0501, 0x0501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reconciler_helpers_get_gl_error_code_checking_as_program(&data, c.name), c.asProgram);
        EXPECT_EQ(reconciler_helpers_get_gl_error_code_checking_as_shader(&data, c.name), c.asShader);
    }
    hostwire_log_level = 6567;
    testing::internal::CaptureStdout();
    EXPECT_EQ(reconciler_helpers_get_gl_error_code_checking_as_program(nullptr, 3), 0u);
    EXPECT_EQ(reconciler_helpers_get_gl_error_code_checking_as_shader(&data, 5), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    EXPECT_NE(out.find("TRACE [RECONCILER] reconciler_helpers_get_gl_error_code_checking_as_program()"),
              std::string::npos) << out;
    EXPECT_NE(out.find("FATAL [RECONCILER] Context data cannot be NULL."), std::string::npos) << out;
    EXPECT_NE(out.find("TRACE [RECONCILER] reconciler_helpers_get_gl_error_code_checking_as_shader()"),
              std::string::npos) << out;
}

TEST_F(Helpers, VertexAttributeCountsAndImageSizes) {
    EXPECT_EQ(reconciler_helpers_get_vertex_attrib_components_returned(0x8626), 4u);
    EXPECT_EQ(reconciler_helpers_get_vertex_attrib_components_returned(0x8622), 1u);
    EXPECT_EQ(reconciler_helpers_get_vertex_attrib_components_returned(0x88FE), 1u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(reconciler_helpers_get_vertex_attrib_components_returned(0xFFFFFFFFu), 0u);
    EXPECT_EQ(reconciler_helpers_get_vertex_attrib_components_returned(0x1), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] Unsupported pname specified [-1].\n"), std::string::npos) << out;
    EXPECT_NE(out.find("FATAL [RECONCILER] Unsupported pname specified [1].\n"), std::string::npos) << out;

    struct Size {
        int32_t format, w, h, d;
        uint32_t type;
        int32_t bytes;
    } sizes[] = {
        {0x1907, 4, 4, 1, 0x8363, 32}, {0x1908, 4, 4, 1, 0x1401, 64}, {0x1902, 4, 4, 1, 0x1401, 0},
        {0x190A, 3, 1, 2, 0x1401, 12}, {0x1908, 2, 2, 1, 0x1406, 0},  {0x1908, 65536, 65536, 1, 0x1401, 0},
    };
    for (const Size& s : sizes) {
        int32_t out = -1;
        reconciler_helpers_get_targetside_gl_tex_image_pixels_array_size(s.format, s.w, s.h, s.d, s.type, &out);
        EXPECT_EQ(out, s.bytes) << s.format << " " << s.w;
    }
}

TEST_F(Helpers, AttributeListsComeFromTargetMemory) {
    for (int32_t w : {0x3020, 0x3038, 0x3024, 8, 0x3038})
        targetWord(w);
    int32_t* list = reconciler_helpers_get_targetside_egl_attribute_list(7, 9, 0x1000);
    ASSERT_NE(list, nullptr);
    const int32_t want[] = {0x3020, 0x3038, 0x3024, 8, 0x3038};
    EXPECT_EQ(memcmp(list, want, sizeof want), 0);
    int32_t length = 0;
    EXPECT_EQ(reconciler_helpers_get_targetside_egl_attribute_list_length(list, &length), 5);
    EXPECT_EQ(length, 5);
    free(list);
    const int32_t three[] = {0x3020, 0x3038, 0x3038};
    EXPECT_EQ(reconciler_helpers_get_targetside_egl_attribute_list_length(three, &length), 3);
    EXPECT_EQ(reconciler_helpers_get_targetside_egl_attribute_list_length(nullptr, &length), 0);
    EXPECT_EQ(reconciler_helpers_get_targetside_egl_attribute_list(7, 9, 0), nullptr);
    reconciler_test_support_get_and_reset_fake_targetside_call_counter(CALL_READ_FROM_SHIM_ADDRESS_SPACE);
    // A read that gives nothing leaves EGL_NONE: the list ends.
    list = reconciler_helpers_get_targetside_egl_attribute_list(7, 9, 0x2000);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 0x3038);
    free(list);
    // A list without its end is cut off at the cap.
    for (uint32_t i = 0; i < kMaxAttributeWords + 2; ++i)
        targetWord(0x3020);
    testing::internal::CaptureStdout();
    EXPECT_EQ(reconciler_helpers_get_targetside_egl_attribute_list(7, 9, 0x3000), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("has no EGL_NONE within 4096 words"), std::string::npos) << out;
    EXPECT_LE(reconciler_test_support_get_and_reset_fake_targetside_call_counter(CALL_READ_FROM_SHIM_ADDRESS_SPACE),
              kMaxAttributeWords + 1);
    int32_t spare;
    while (reconciler_test_support_dequeue_fake_targetside_call_result(CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr,
                                                                       nullptr, &spare, nullptr, nullptr, nullptr)) {
    }
}

TEST_F(Helpers, StringsComeFromTargetMemoryWithinTheirLimit) {
    uint32_t len = 5;
    char text[6] = {'h', 'e', 'l', 'l', 'o', 'X'}; // a terminator the target got wrong
    reconciler_test_support_enqueue_fake_targetside_call_result(CALL_GET_STRING_LENGTH, nullptr, 0, &len, 4, nullptr, 0,
                                                                nullptr, 0, nullptr, 0, nullptr, 0);
    reconciler_test_support_enqueue_fake_targetside_call_result(CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, 0, nullptr,
                                                                0, text, 6, nullptr, 0, nullptr, 0, nullptr, 0);
    char* s = reconciler_helpers_get_targetside_string(7, 9, 0x4000);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "hello");
    free(s);
    // The limit itself is read whole, as every other reader of target strings reads it.
    len = recon::kMaxTargetString;
    std::vector<char> longest(size_t(len) + 1, 'a');
    reconciler_test_support_enqueue_fake_targetside_call_result(CALL_GET_STRING_LENGTH, nullptr, 0, &len, 4, nullptr, 0,
                                                                nullptr, 0, nullptr, 0, nullptr, 0);
    reconciler_test_support_enqueue_fake_targetside_call_result(CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, 0, nullptr,
                                                                0, longest.data(), len + 1, nullptr, 0, nullptr, 0,
                                                                nullptr, 0);
    s = reconciler_helpers_get_targetside_string(7, 9, 0x4000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(strlen(s), size_t(len));
    free(s);
    len = recon::kMaxTargetString + 1;
    reconciler_test_support_enqueue_fake_targetside_call_result(CALL_GET_STRING_LENGTH, nullptr, 0, &len, 4, nullptr, 0,
                                                                nullptr, 0, nullptr, 0, nullptr, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(reconciler_helpers_get_targetside_string(7, 9, 0x4000), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("is refused"), std::string::npos);
}

TEST_F(Helpers, CopiesBetweenItemSizes) {
    const uint64_t wide[] = {0x1111111122222222ull, 0x3333333344444444ull};
    uint32_t narrow[2] = {};
    EXPECT_TRUE(reconciler_helpers_copy_aligned(narrow, 4, wide, 8, 2));
    EXPECT_EQ(narrow[0], 0x22222222u);
    EXPECT_EQ(narrow[1], 0x44444444u);
    uint64_t back[2] = {~0ull, ~0ull};
    EXPECT_TRUE(reconciler_helpers_copy_aligned(back, 8, narrow, 4, 2));
    EXPECT_EQ(back[0], 0x22222222ull);
    EXPECT_EQ(back[1], 0x44444444ull);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_helpers_copy_aligned(nullptr, 0, nullptr, 0, 1));
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* what : {"invalid source item size", "invalid destination item size", "invalid source block address",
                             "invalid destination block address"})
        EXPECT_NE(out.find(std::string("ERROR [RECONCILER] reconciler_helpers_copy_aligned: ") + what),
                  std::string::npos)
            << what;
}

} // namespace

namespace {

TEST(GlslTypes, SizesAndComponents) {
    struct Case {
        uint32_t type;
        int size, components;
    } cases[] = {
        {0x8B5B, 4, 9}, {0x8B58, 1, 3}, {0x8B5E, 4, 1}, {0x1406, 4, 1}, {0x8B6A, 4, 12},
        {0x8DC8, 4, 4}, {0x906A, 4, 1}, {0x92DB, 4, 1}, {0x910D, 4, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glsl_type_size(c.type), c.size) << c.type;
        EXPECT_EQ(glsl_type_component_count(c.type), c.components) << c.type;
        // The object manager's names answer alike.
        EXPECT_EQ(get_GLSL_type_size(c.type), c.size) << c.type;
        EXPECT_EQ(get_GLSL_type_component_count(c.type), c.components) << c.type;
    }
    hostwire_log_level = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(glsl_type_size(0x8B5D), 0);
    EXPECT_EQ(glsl_type_component_count(0x8B5D), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] GLSL type [35677] was not recognized - returning 0 for the \"GLSL type size\" "
                       "query but that could be wrong!\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] GLSL type [0x8B5D] was not recognized - returning 1 for the \"number of "
                       "components\" query but that could be wrong!\n"),
              std::string::npos)
        << out;
    // Attribute locations: a matrix takes one per column; any other known type one; an unknown
    // type one, with its line (the type in decimal here).
    for (auto [type, slots] : {std::pair<uint32_t, uint32_t>{0x8B5A, 2}, {0x8B67, 3}, {0x8B6A, 4}, {0x8B52, 1},
                               {0x8D66, 1}, {0x92DB, 1}}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(reconciler_get_n_indice_from_GLSL_type(type), slots) << type;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << type;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(reconciler_get_n_indice_from_GLSL_type(0x8B5D), 1u);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] GLSL type [35677] was not recognized - returning 1 for the \"number of "
                       "components\" query but that could be wrong!"),
              std::string::npos)
        << out;
}

TEST(BufferFormat, FlagTests) {
    const uint64_t b = 1;
    EXPECT_FALSE(recon::bufferFormatCompressed(b << 33));
    EXPECT_TRUE(recon::bufferFormatCompressed(b << 35));
    EXPECT_TRUE(recon::bufferFormatCompressed(b << 32));
    EXPECT_TRUE(recon::bufferFormatCompressed(b << 34));
    EXPECT_FALSE(recon::bufferFormatCompressed(b << 36));
    EXPECT_TRUE(recon::bufferFormatFlag34(b << 34));
    EXPECT_FALSE(recon::bufferFormatFlag34(b << 35));
    EXPECT_TRUE(recon::bufferFormatFlag35(b << 35));
    EXPECT_TRUE(recon::bufferFormatFlag36(b << 36));
    EXPECT_TRUE(recon::bufferFormatFlag40(b << 40));
    EXPECT_TRUE(recon::bufferFormatFlag41(b << 41));
    EXPECT_FALSE(recon::bufferFormatFlag41(~(b << 41)));
}

} // namespace
