// Read-back from the host GPU on the host's own graphics stack (llvmpipe in CI): a cleared
// pbuffer read in RGBA, BGR, 565 and 4444, with the target's pack state back afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "reconciler/imports.h"
#include "reconciler/fixed_state.h"
#include "reconciler/pixel_transfer.h"
#include "vp_testing/host_graphics.h"

namespace {

// Runs the read-back helpers on a real host context and compares their output with pixels known in
// advance, then checks the span arithmetic without any GPU. The fixture makes a 4 x 4 pbuffer
// current and clears it to one colour; where the host offers no usable display or config, SetUp
// takes the VP_WITHOUT_HOST_GRAPHICS way out. The helpers work on the current context, so a test
// that changes GL state or the binding also checks what the helper leaves behind. The pixelSpan
// table at the end uses neither fixture nor context.
class HostReadBack : public testing::Test {
protected:
    void SetUp() override {
        hostwire_log_level = 2;
        reconciler_imports_init();
        egl_ = reconciler_imports_get_egl_ptrs();
        gles_ = reconciler_imports_get_gles_ptrs();
        // One entry point of each table is probed as well as the table itself, since the calls
        // below go through these pointers.
        if (!egl_ || !egl_->eglGetDisplay || !gles_ || !gles_->glReadPixels)
            VP_WITHOUT_HOST_GRAPHICS("no host EGL and GLES");
        display_ = egl_->eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EGLint major, minor;
        if (display_ == EGL_NO_DISPLAY || !egl_->eglInitialize(display_, &major, &minor))
            VP_WITHOUT_HOST_GRAPHICS("no host display");
        egl_->eglBindAPI(EGL_OPENGL_ES_API);
        // The sizes are minimums to eglChooseConfig. Eight bits of alpha matter as much as the
        // colours: without an alpha channel the 204 expected below would read as 255.
        const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                                EGL_NONE};
        EGLConfig config;
        // eglChooseConfig succeeds even when nothing matches, so the count has to be checked next
        // to the return value.
        EGLint n = 0;
        if (!egl_->eglChooseConfig(display_, attrs, &config, 1, &n) || n < 1)
            VP_WITHOUT_HOST_GRAPHICS("no RGBA pbuffer config");
        const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
        surface_ = egl_->eglCreatePbufferSurface(display_, config, size);
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        context_ = egl_->eglCreateContext(display_, config, EGL_NO_CONTEXT, version);
        ASSERT_NE(surface_, EGL_NO_SURFACE);
        ASSERT_NE(context_, EGL_NO_CONTEXT);
        ASSERT_TRUE(egl_->eglMakeCurrent(display_, surface_, surface_, context_));
        // In 8 bits the colour is exact: 0.2, 0.4, 0.6 and 0.8 times 255 give 51, 102, 153 and
        // 204.
        gles_->glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
        gles_->glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early; context_ is then still EGL_NO_CONTEXT and
        // there is nothing to release. The context is unbound first because EGL puts off
        // destroying one that is current.
        if (context_ != EGL_NO_CONTEXT) {
            egl_->eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            egl_->eglDestroyContext(display_, context_);
            egl_->eglDestroySurface(display_, surface_);
        }
    }
    hostwire_egl_imports* egl_ = nullptr;
    hostwire_gles_imports* gles_ = nullptr;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;
};

TEST_F(HostReadBack, AClearedPbufferInEachFormatWithThePackStateBack) {
    // The packed pixels follow from the clear colour. In 565 the channels round to 6, 25 and 19,
    // which makes 0x3333; in 4444 they are 3, 6, 9 and 12, which makes 0x369C, stored low byte
    // first as 9C 36.
    struct Case {
        const char* what;
        uint32_t format, type, bytes;
        std::vector<uint8_t> pixel;
    } cases[] = {
        {"RGBA", GL_RGBA, GL_UNSIGNED_BYTE, 4, {51, 102, 153, 204}},
        {"BGR", 0x80E0, GL_UNSIGNED_BYTE, 3, {153, 102, 51}},
        {"565", GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, {0x33, 0x33}},
        {"4444", GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2, {0x9C, 0x36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target believes in an alignment of 1 and a row length of 9.
        current_pack_params pack;
        pack.alignment = 1;
        pack.row_length = 9;
        // The context gets the same values as the struct. If the read used the row length of 9,
        // the second row would start at pixel 9 instead of pixel 4 and the comparison of 16
        // adjacent pixels would fail.
        gles_->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gles_->glPixelStorei(GL_PACK_ROW_LENGTH, 9);
        void* out = nullptr;
        ASSERT_TRUE(reconciler_helpers_read_pixels_from_host_GPU(&out, 4, 4, c.bytes, 2, pack, c.format, c.type));
        ASSERT_NE(out, nullptr);
        const uint8_t* p = static_cast<const uint8_t*>(out);
        // Rows must lie end to end: in BGR, pixel 5 is the second of row 1 and starts at byte 15.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(std::vector<uint8_t>(p + i * c.bytes, p + (i + 1) * c.bytes), c.pixel) << "pixel " << i;
        // The helper allocates the block and hands it over; the caller releases it with free.
        free(out);
        GLint alignment = 0, rowLength = 0;
        gles_->glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        gles_->glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
        EXPECT_EQ(alignment, 1);
        EXPECT_EQ(rowLength, 9);
    }
}

TEST_F(HostReadBack, ZeroSizesAndMissingFormatsGiveTheirAnswers) {
    current_pack_params pack;
    void* out = nullptr;
    testing::internal::CaptureStdout();
    // A width of 0 is refused and logged; out is only looked at after the next call.
    EXPECT_FALSE(reconciler_helpers_read_pixels_from_host_GPU(&out, 0, 4, 4, 2, pack, GL_RGBA, GL_UNSIGNED_BYTE));
    // Without a format the call still succeeds and delivers a block. Byte 5 would be 102, the
    // green of pixel 1, had the pixels been read; the test wants 0.
    EXPECT_TRUE(reconciler_helpers_read_pixels_from_host_GPU(&out, 4, 4, 4, 2, pack, 0, 0));
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(out)[5], 0);
    free(out);
    EXPECT_NE(log.find("received invalid dimension w: 0 h: 4 bytes per pixel: 4"), std::string::npos) << log;
    EXPECT_NE(log.find("we guessed the wrong format"), std::string::npos) << log;
    // Both questions go to the same context, so it is the version passed in that decides the
    // answer here.
    EXPECT_FALSE(reconciler_helpers_is_gles3_context(gles_, 2));
    EXPECT_TRUE(reconciler_helpers_is_gles3_context(gles_, 3));
}

// A pack value the host refuses is said with its GL name and the host's error, in the order
// the fields are put back; putting the defaults back says an error the host then reports.
TEST_F(HostReadBack, PackValuesTheHostRefusesAreSaidByName) {
    current_pack_params back;
    // As a GLint this is -1, and GL refuses a negative row length just as it refuses an alignment
    // other than 1, 2, 4 or 8.
    back.row_length = 0xFFFFFFFFu;
    back.alignment = 3;
    testing::internal::CaptureStdout();
    reconciler_helpers_set_pack_params_value_back(gles_, back);
    std::string log = testing::internal::GetCapturedStdout();
    // The whole log is compared, so the fields left at their defaults must be put back without a
    // word.
    EXPECT_EQ(log,
              "ERROR [RECONCILER] FAIL to set the value of GL_PACK_ROW_LENGTH back. glPixelStorei failed with error "
              "code 0x501\n.\n"
              "ERROR [RECONCILER] FAIL to set the value of GL_PACK_ALIGNMENT back. glPixelStorei failed with error "
              "code 0x501\n.\n");
    current_pack_params set;
    // GL keeps an error until it is asked for. Resetting the row length is a valid call, yet the
    // check after it picks up the 0x501 left by the refused alignment; asking clears the flag, so
    // one message is expected, not two.
    set.row_length = 9;
    gles_->glPixelStorei(GL_PACK_ALIGNMENT, 3); // leaves GL_INVALID_VALUE for the next query
    testing::internal::CaptureStdout();
    reconciler_helpers_reset_pack_params(gles_, set);
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log,
              "ERROR [RECONCILER] FAIL to reset the GL_PACK_ROW_LENGTH param. glPixelStorei failed with error code "
              "0x501\n, the later glReadPixels() call may lead the Combiner to crash.\n");
}

// The frame read-back keeps its block from swap to swap: a read fills exactly the rows asked
// for, and a read that gets no pixels leaves zeros, never the previous frame.
TEST_F(HostReadBack, AReadIntoAKeptBlockFillsItsRowsAndNothingMore) {
    struct Case {
        const char* what;
        uint32_t format, type, bytes;
        std::vector<uint8_t> pixel;
    } cases[] = {
        {"BGR, rows of 9 bytes", 0x80E0, GL_UNSIGNED_BYTE, 3, {153, 102, 51}},
        {"565, rows of 6 bytes", GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, {0x33, 0x33}},
        {"no format", 0, 0, 4, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const current_pack_params pack; // the target's pack state is GL's default, alignment 4
        const size_t size = 3 * 4 * c.bytes;
        // The filler stands both for an old frame and for a guard behind the rows. Under alignment
        // 4 the 9-byte BGR rows would be padded to 12 and end at byte 45 instead of 36, inside the
        // 16 guard bytes; the 6-byte 565 rows would end at 30 instead of 24.
        std::vector<uint8_t> block(size + 16, 0xEE);
        testing::internal::CaptureStdout();
        const bool ok = recon::readPixelsInto(block, 3, 4, c.bytes, 2, pack, c.format, c.type);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
        for (size_t i = 0; i < 12; ++i)
            EXPECT_EQ(std::vector<uint8_t>(block.begin() + i * c.bytes, block.begin() + (i + 1) * c.bytes), c.pixel)
                << "pixel " << i;
        for (size_t i = size; i < block.size(); ++i) ASSERT_EQ(0xEE, block[i]) << "byte " << i << " past the rows";
        GLint alignment = 0;
        gles_->glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4);
    }
}

TEST_F(HostReadBack, ATextureIsReadThroughATemporaryFramebuffer) {
    // All sixteen values differ, so a swapped channel or a flipped row would show.
    const uint8_t texels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    GLuint tex = 0;
    gles_->glGenTextures(1, &tex);
    gles_->glBindTexture(GL_TEXTURE_2D, tex);
    gles_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    uint8_t out[16] = {};
    GLint before = -1, after = -1;
    // The helper binds a framebuffer of its own; were the old binding not restored, later reads in
    // this context would come from the wrong place.
    gles_->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &before);
    ASSERT_TRUE(reconciler_helper_get_texture_pixels(out, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, tex));
    gles_->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(texels, texels + 16));
    EXPECT_EQ(before, after);
    // A format GL does not know must end in false, not in a success with stale bytes.
    EXPECT_FALSE(reconciler_helper_get_texture_pixels(out, 2, 2, 0x1234, GL_UNSIGNED_BYTE, tex));
    gles_->glDeleteTextures(1, &tex);
}

TEST_F(HostReadBack, ASwappedContextCanBeSwappedBack) {
    void *draw = nullptr, *read = nullptr, *ctx = nullptr;
    ASSERT_TRUE(reconciler_helpers_swap_host_current_context(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT,
                                                             &draw, &read, &ctx));
    EXPECT_EQ(draw, surface_);
    EXPECT_EQ(read, surface_);
    EXPECT_EQ(ctx, context_);
    EXPECT_EQ(egl_->eglGetCurrentContext(), EGL_NO_CONTEXT);
    // The outputs start as non-null addresses, so the EGL_NO_CONTEXT expected in c2 must have been
    // written by the call.
    void *d2 = &draw, *r2 = &draw, *c2 = &draw;
    ASSERT_TRUE(reconciler_helpers_swap_host_current_context(display_, draw, read, ctx, &d2, &r2, &c2));
    EXPECT_EQ(egl_->eglGetCurrentContext(), context_);
    EXPECT_EQ(c2, EGL_NO_CONTEXT);
    // A context that does not exist is refused and nothing is stored.
    testing::internal::CaptureStdout();
    void* untouched = &draw;
    // The last two outputs are null, which this call allows. A refused switch must also leave the
    // old context current, as the final check shows.
    EXPECT_FALSE(reconciler_helpers_swap_host_current_context(display_, surface_, surface_,
                                                              reinterpret_cast<void*>(0x1234), &untouched, nullptr,
                                                              nullptr));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(untouched, &draw);
    EXPECT_NE(log.find("ERROR [RECONCILER] Failed to make current context with error"), std::string::npos) << log;
    EXPECT_EQ(egl_->eglGetCurrentContext(), context_);
}

} // namespace

namespace {

// The span one upload or read-back touches, against GL's own addressing rules.
TEST(PixelSpan, CoversEveryByteGlAddressesUnderThePixelStore) {
    // from and to are byte offsets from the start of the client's memory, to being one past the
    // last byte touched. The last row counts without its padding: five RGB pixels take 15 bytes, a
    // stride of 16 at alignment 4, so two rows end at 16 + 15 = 31.
    struct Case {
        const char* what;
        // The fields after the first are row length, image height, then skipped pixels, rows and
        // images. Two pixels and one row skipped in RGBA rows of 12 bytes give from = 8 + 12 = 20
        // and to = 20 + 12 + 12 = 44.
        recon::PixelStore store;
        int32_t alignment;
        uint32_t format;
        int64_t width, height, depth;
        bool threeD;
        recon::SpanResult result;
        uint64_t stride, from, to;
    } cases[] = {
        {"RGB 5 x 2 at 4", {}, 4, GL_RGB, 5, 2, 1, false, recon::SpanResult::Ok, 16, 0, 31},
        {"RGB 5 x 2 at 1", {}, 1, GL_RGB, 5, 2, 1, false, recon::SpanResult::Ok, 15, 0, 30},
        {"RGBA 3 x 2 at 8", {}, 8, GL_RGBA, 3, 2, 1, false, recon::SpanResult::Ok, 16, 0, 28},
        {"skipped rows and pixels", {4, 0, 0, 2, 1, 0}, 4, GL_RGBA, 3, 2, 1, false, recon::SpanResult::Ok, 12, 20, 44},
        {"a row length wider than the image", {4, 10, 0, 0, 0, 0}, 4, GL_RGBA, 3, 2, 1, false, recon::SpanResult::Ok,
         40, 0, 52},
        {"image height and skipped images only in 3D", {4, 0, 4, 0, 0, 1}, 4, GL_RGBA, 2, 2, 2, true,
         recon::SpanResult::Ok, 8, 32, 80},
        {"... ignored in 2D", {4, 0, 4, 0, 0, 1}, 4, GL_RGBA, 2, 2, 1, false, recon::SpanResult::Ok, 8, 0, 16},
        {"an unknown alignment counts as 4", {}, 3, GL_RGB, 5, 2, 1, false, recon::SpanResult::Ok, 16, 0, 31},
        {"a negative size", {}, 4, GL_RGBA, -1, 2, 1, false, recon::SpanResult::BadSize, 0, 0, 0},
        {"nothing to move", {}, 4, GL_RGBA, 0, 2, 1, false, recon::SpanResult::Empty, 0, 0, 0},
        {"an unknown pair", {}, 4, 0x1234, 2, 2, 1, false, recon::SpanResult::BadFormat, 0, 0, 0},
        {"skips that pass the cap", {4, 0, 0, 0, 0x7FFFFFFF, 0}, 4, GL_RGBA, 0x7FFFFFFF, 2, 1, false,
         recon::SpanResult::TooLarge, 0, 0, 0},
        {"3D sizes whose products pass 64 bits", {4, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0x7FFFFFFF}, 4, GL_RGBA, 1, 1, 2,
         true, recon::SpanResult::TooLarge, 0, 0, 0},
    };
    for (const Case& c : cases) {
        recon::PixelSpan s;
        // The cap is 256 MiB. In the last case one image alone spans just under 2^64 bytes, so
        // multiplying by the skipped images would wrap to a smaller number; the answer must be
        // TooLarge all the same.
        EXPECT_EQ(recon::pixelSpan(c.store, c.alignment, c.format, GL_UNSIGNED_BYTE, c.width, c.height, c.depth,
                                   c.threeD, 256u << 20, &s),
                  c.result)
            << c.what;
        // Refused and empty spans are judged by their result alone; the fields of s are not read
        // for them.
        if (c.result != recon::SpanResult::Ok)
            continue;
        EXPECT_EQ(s.stride, c.stride) << c.what;
        EXPECT_EQ(s.from, c.from) << c.what;
        EXPECT_EQ(s.to, c.to) << c.what;
    }
}

} // namespace
