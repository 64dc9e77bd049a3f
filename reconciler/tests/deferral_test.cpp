// Deferred GLES state: initial answers, what makes a sync needed, and the order a sync replays
// the differences in, seen through a host table that records its calls.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "reconciler/deferral.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "working_folder.h"

namespace {

// The fake host functions append one line per call here, so comparing the whole vector checks the
// calls, their arguments and their order, and also that nothing extra was sent. It keeps growing
// across several syncs within one test.
std::vector<std::string> g_calls;

// Records the unit as a number from 0, so GL_TEXTURE3 reads "active 3". GL_APIENTRY has to match
// the calling convention of the table's function pointers.
void GL_APIENTRY activeTexture(GLenum unit) { g_calls.push_back("active " + std::to_string(unit - GL_TEXTURE0)); }
void GL_APIENTRY bindTexture(GLenum target, GLuint name) {
    g_calls.push_back("bind " + std::to_string(target) + " " + std::to_string(name));
}
void GL_APIENTRY enable(GLenum cap) { g_calls.push_back("enable " + std::to_string(cap)); }
void GL_APIENTRY disable(GLenum cap) { g_calls.push_back("disable " + std::to_string(cap)); }
void GL_APIENTRY cullFace(GLenum mode) { g_calls.push_back("cull " + std::to_string(mode)); }
void GL_APIENTRY depthFunc(GLenum f) { g_calls.push_back("depth " + std::to_string(f)); }
void GL_APIENTRY blend(GLenum a, GLenum b, GLenum c, GLenum d) {
    g_calls.push_back("blend " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                      std::to_string(d));
}
void GL_APIENTRY enableVaa(GLuint i) { g_calls.push_back("vaa on " + std::to_string(i)); }
void GL_APIENTRY disableVaa(GLuint i) { g_calls.push_back("vaa off " + std::to_string(i)); }
// Answers 16 whatever is asked, which is where the counts at the end of the attribute test come
// from.
void GL_APIENTRY getIntegerv(GLenum, GLint* v) { *v = 16; }
GLenum g_error = 0;
// Unlike the real glGetError, reading does not clear the error, so once g_error is set every
// replayed call appears to fail.
GLenum GL_APIENTRY getError() { return g_error; }

// Gives each test its own working folder, settings with deferral turned on, a fresh object manager
// and a host table made of the fakes above.
class Deferral : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before the settings are read.
        std::ofstream(work_.path() + "/settings.ini") << "deferCommands 1\n";
        // Has to be set before reconciler_settings_init, which is to pick up the file just
        // written.
        setenv("RECONCILER_SETTINGS_PATH", (work_.path() + "/settings.ini").c_str(), 1);
        testing::internal::CaptureStdout();
        reconciler_settings_init();
        testing::internal::GetCapturedStdout();
        hostwire_log_level = 2;
        reconciler_object_manager_init(false);
        // Just the functions that these tests expect to be reached are filled in. The rest of the
        // table stays null, so a sync that starts using another one needs a fake for it here.
        table_.glActiveTexture = activeTexture;
        table_.glBindTexture = bindTexture;
        table_.glEnable = enable;
        table_.glDisable = disable;
        table_.glCullFace = cullFace;
        table_.glDepthFunc = depthFunc;
        table_.glBlendFuncSeparate = blend;
        table_.glEnableVertexAttribArray = enableVaa;
        table_.glDisableVertexAttribArray = disableVaa;
        table_.glGetIntegerv = getIntegerv;
        table_.glGetError = getError;
        g_calls.clear();
        // One test sets an error and leaves it set, so it is cleared for the next.
        g_error = 0;
    }
    void TearDown() override {
        // The contexts go first, while the object manager that holds them is still up.
        reconciler_object_manager_delete_contexts();
        reconciler_object_manager_deinit();
    }
    WorkingFolder work_;
    hostwire_gles_imports table_{};
};

TEST_F(Deferral, ANewRecordAnswersTheGlDefaults) {
    // Runs once with a new record of 8 units and once with null: the getters, the sync check and
    // deinit must accept null and answer as a new record would.
    for (deferral_global_state_data__ r : {gles20_deferral_global_state_init(8), deferral_global_state_data__(nullptr)}) {
        EXPECT_EQ(gles20_deferral_global_state_get_cull_face_mode(r), uint32_t(GL_BACK));
        EXPECT_EQ(gles20_deferral_global_state_get_depth_func(r), uint32_t(GL_LESS));
        EXPECT_EQ(gles20_deferral_global_state_get_blend_src_rgb(r), uint32_t(GL_ONE));
        EXPECT_EQ(gles20_deferral_global_state_get_blend_src_alpha(r), uint32_t(GL_ONE));
        EXPECT_EQ(gles20_deferral_global_state_get_blend_dst_rgb(r), uint32_t(GL_ZERO));
        EXPECT_EQ(gles20_deferral_global_state_get_blend_dst_alpha(r), uint32_t(GL_ZERO));
        EXPECT_EQ(gles20_deferral_global_state_get_active_texture_unit(r), uint32_t(GL_TEXTURE0));
        // GL starts with dithering on and blending off, so the capabilities do not share one
        // default.
        EXPECT_TRUE(gles20_deferral_global_state_get_rendering_mode_enabled_status(r, GL_DITHER));
        EXPECT_FALSE(gles20_deferral_global_state_get_rendering_mode_enabled_status(r, GL_BLEND));
        EXPECT_TRUE(gles20_deferral_global_state_get_depth_writemask(r));
        EXPECT_FALSE(gles20_deferral_global_state_is_sync_needed(r, 7));
        gles20_deferral_global_state_deinit(r);
    }
    testing::internal::CaptureStdout();
    auto* r = gles20_deferral_global_state_init(8);
    // The capability is logged in decimal, 0x1234 being 4660, while the texture target below is
    // logged in hexadecimal. Despite the FATAL prefix, both calls return.
    gles20_deferral_global_state_set_rendering_mode_enabled_status(r, 0x1234, true);
    EXPECT_EQ(gles20_deferral_global_state_get_texture_binding(r, GL_TEXTURE_2D_ARRAY), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FATAL [RECONCILER] Unrecognized rendering mode requested [4660]"), std::string::npos);
    EXPECT_NE(out.find("FATAL [RECONCILER] Unrecognized ES texture target [8c1a]"), std::string::npos);
    gles20_deferral_global_state_deinit(r);
    // The four texture targets and their indices, both ways; anything else names none.
    const uint32_t targets[] = {GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_EXTERNAL_OES};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(gles20_deferral_texture_target_to_index(targets[i]), i);
        EXPECT_EQ(gles20_deferral_index_to_texture_target(i), targets[i]);
    }
    testing::internal::CaptureStdout();
    // 4 is one past the last index; it and -1 give target 0 and a logged line.
    EXPECT_EQ(gles20_deferral_index_to_texture_target(4), 0u);
    EXPECT_EQ(gles20_deferral_index_to_texture_target(-1), 0u);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FATAL [RECONCILER] Unrecognized internal texture target index [4]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("FATAL [RECONCILER] Unrecognized internal texture target index [-1]\n"), std::string::npos);
}

TEST_F(Deferral, BindingsOnAnotherUnitReplayActiveBindActiveInThatOrder) {
    // Texture 5 has host name 55 in the calling thread's context data.
    _reconciler_context_data* data = reconciler_object_manager_lock_context_data(1, 1);
    // Name 5 is what the caller uses and 55 is the host's name for it. The replay must send 55,
    // looked up through the same pair of ids, 1 and 1, that is passed to the sync.
    data->data_shared->textures[5].host = 55;
    reconciler_object_manager_unlock_context_data(data);

    auto* r = gles20_deferral_global_state_init(8);
    // A new record already has 0 bound, so setting 0 again makes no difference to replay.
    gles20_deferral_global_state_set_texture_binding(r, GL_TEXTURE_2D, 0); // unchanged
    EXPECT_FALSE(gles20_deferral_global_state_is_sync_needed(r, kDeferBindings));
    // The texture is bound while unit 3 is active, then unit 0 is made active again. The host is
    // still on unit 0, so the sync has to switch to 3, bind, and switch back.
    gles20_deferral_global_state_set_active_texture_unit(r, GL_TEXTURE3);
    gles20_deferral_global_state_set_texture_binding(r, GL_TEXTURE_2D, 5);
    EXPECT_EQ(gles20_deferral_global_state_get_texture_binding(r, GL_TEXTURE_2D), 5u);
    gles20_deferral_global_state_set_active_texture_unit(r, GL_TEXTURE0);
    EXPECT_TRUE(gles20_deferral_global_state_is_sync_needed(r, 6));
    gles20_deferral_global_state_sync(r, 1, 1, &table_, 6);
    const std::vector<std::string> expected = {"active 3", "bind " + std::to_string(GL_TEXTURE_2D) + " 55",
                                               "active 0"};
    EXPECT_EQ(g_calls, expected);
    // The sync has brought the record and the host level, so a second one would have nothing to
    // send.
    EXPECT_FALSE(gles20_deferral_global_state_is_sync_needed(r, 6));
    // A deleted texture's bindings clear without asking for a sync of their own.
    gles20_deferral_global_state_set_active_texture_unit(r, GL_TEXTURE3);
    gles20_deferral_global_state_reset_texture_bindings_for_texture(r, 5);
    EXPECT_EQ(gles20_deferral_global_state_get_texture_binding(r, GL_TEXTURE_2D), 0u);
    // The active unit now differs from the last synced one, yet the bindings check alone does not
    // report it.
    EXPECT_FALSE(gles20_deferral_global_state_is_sync_needed(r, kDeferBindings));
    // An active unit beyond the record's units is ignored.
    gles20_deferral_global_state_set_active_texture_unit(r, GL_TEXTURE0 + 8);
    gles20_deferral_global_state_set_texture_binding(r, GL_TEXTURE_2D, 9);
    EXPECT_FALSE(gles20_deferral_global_state_is_sync_needed(r, kDeferBindings));
    gles20_deferral_global_state_deinit(r);
}

TEST_F(Deferral, FixedStateReplaysBlendCullDepthThenCapabilities) {
    auto* r = gles20_deferral_global_state_init(4);
    // The setters run in nearly the reverse of the expected order, so the replay must follow an
    // order of its own and not that of the calls. Even the two capabilities swap places: dithering
    // goes first although it was set second.
    gles20_deferral_global_state_set_rendering_mode_enabled_status(r, GL_SAMPLE_COVERAGE, true);
    EXPECT_TRUE(gles20_deferral_global_state_is_sync_needed(r, kDeferFixed));
    gles20_deferral_global_state_set_rendering_mode_enabled_status(r, GL_DITHER, false);
    gles20_deferral_global_state_set_depth_func(r, GL_GREATER);
    gles20_deferral_global_state_set_cull_mode(r, GL_FRONT);
    // The two factors stand for both colour and alpha, so the host call receives the pair twice.
    gles20_deferral_global_state_set_blend_rgba(r, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gles20_deferral_global_state_set_depth_writemask(r, false); // never replayed
    g_error = GL_INVALID_ENUM;                                  // reported, never undone
    testing::internal::CaptureStdout();
    gles20_deferral_global_state_sync(r, 1, 1, &table_, kDeferFixed);
    std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> expected = {
        "blend " + std::to_string(GL_SRC_ALPHA) + " " + std::to_string(GL_ONE_MINUS_SRC_ALPHA) + " " +
            std::to_string(GL_SRC_ALPHA) + " " + std::to_string(GL_ONE_MINUS_SRC_ALPHA),
        "cull " + std::to_string(GL_FRONT),
        "depth " + std::to_string(GL_GREATER),
        "disable " + std::to_string(GL_DITHER),
        "enable " + std::to_string(GL_SAMPLE_COVERAGE),
    };
    // No entry for the depth mask appears, although it was changed above.
    EXPECT_EQ(g_calls, expected);
    // Each replayed call's error, in the line composed for it.
    for (const char* call : {"glBlendFuncSeparate", "glCullFace", "glDepthFunc", "glDisable", "glEnable"})
        EXPECT_NE(out.find(std::string("FATAL [RECONCILER] A deferred host-side ") + call +
                           "() call returned error code [1280]. Cannot revert.\n"),
                  std::string::npos)
            << call << "\n" << out;
    // The failed calls still count as replayed; otherwise the same calls would be sent again at
    // the next sync.
    EXPECT_FALSE(gles20_deferral_global_state_is_sync_needed(r, kDeferFixed));
    gles20_deferral_global_state_deinit(r);
}

TEST_F(Deferral, AttributeArraysKeepTheSmallerCountAndRefuseIndicesBeyondIt) {
    deferral_vaa_data__ v = gles20_deferral_vaa_make(16, 8);
    EXPECT_EQ(v->count, 8u);
    EXPECT_EQ(v->capacity, 16u);
    testing::internal::CaptureStdout();
    // Index 8 is within the capacity of 16 but equal to the count of 8, so it is the first one
    // refused.
    gles20_deferral_vaa_set_enabled_status(v, 8, true);
    gles20_deferral_vaa_set_enabled_status(nullptr, 0, true);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Invalid gles20_deferral_vaa_data_set_enabled_status() call: index out of bounds"),
              std::string::npos);
    EXPECT_NE(out.find("Invalid gles20_deferral_vaa_data_set_enabled_status() call: no vaa data"), std::string::npos);
    // Reading beyond the count gives false, so the refused write left nothing visible.
    EXPECT_FALSE(gles20_deferral_vaa_get_enabled_status(v, 8));
    gles20_deferral_vaa_set_enabled_status(v, 2, true);
    gles20_deferral_vaa_set_enabled_status(v, 7, true);
    EXPECT_TRUE(gles20_deferral_vaa_is_sync_needed(v));
    gles20_deferral_vaa_sync(v, 1, 1, &table_);
    // Changes one of the two arrays just synced. The second sync must send "vaa off 2" and not
    // repeat index 7, whose state the host already has.
    gles20_deferral_vaa_set_enabled_status(v, 2, false);
    gles20_deferral_vaa_sync(v, 1, 1, &table_);
    const std::vector<std::string> expected = {"vaa on 2", "vaa on 7", "vaa off 2"};
    EXPECT_EQ(g_calls, expected);
    EXPECT_FALSE(gles20_deferral_vaa_is_sync_needed(v));
    gles20_deferral_vaa_deinit(v);
    // From the host table alone (the target runs nothing): both maxima are the host's.
    deferral_vaa_data__ h = gles20_deferral_vaa_init(1, 1, &table_);
    EXPECT_EQ(h->count, 16u);
    EXPECT_EQ(h->capacity, 16u);
    gles20_deferral_vaa_deinit(h);
}

} // namespace
