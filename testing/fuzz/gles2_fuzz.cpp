// GLES 2.0 message streams through their decoders and the real handlers, over a fake host GLES
// table (names counted out, limits and link results made up) and a fake shim whose answers (the
// pointer width, string lengths, blocks) come from the input. Target memory reads as zeros.
//
// Input: byte 0 picks the settings (bit 0: the target runs the calls too; bit 1: deferred
// state), then messages, each: one byte choosing the GLES 2.0 call, one byte of shim answers
// (bit 0: a 32-bit target; bits 1-7: a string length), two bytes of payload length and the payload.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "reconciler/gl_decode.h"
#include "reconciler/gles2.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"

namespace {

constexpr int kPid = 9;
constexpr uint64_t kTid = 11;
GLuint g_names = 100;

void GL_APIENTRY gen(GLsizei n, GLuint* names) {
    for (GLsizei i = 0; i < n; ++i)
        names[i] = ++g_names;
}
GLuint GL_APIENTRY create() { return ++g_names; }
GLuint GL_APIENTRY createShader(GLenum) { return ++g_names; }
GLenum GL_APIENTRY noError() { return GL_NO_ERROR; }
GLenum GL_APIENTRY complete(GLenum) { return GL_FRAMEBUFFER_COMPLETE; }
const GLubyte* GL_APIENTRY string(GLenum) {
    return reinterpret_cast<const GLubyte*>("GL_OES_vertex_array_object GL_EXT_occlusion_query_boolean");
}
void GL_APIENTRY integers(GLenum pname, GLint* v) { *v = pname == GL_MAX_VERTEX_ATTRIBS ? 16 : 0; }
void GL_APIENTRY programiv(GLuint, GLenum pname, GLint* v) {
    switch (pname) {
    case GL_LINK_STATUS: *v = 1; break;
    case GL_ACTIVE_UNIFORMS: *v = 2; break;
    case GL_ACTIVE_ATTRIBUTES: *v = 2; break;
    case GL_ACTIVE_UNIFORM_MAX_LENGTH:
    case GL_ACTIVE_ATTRIBUTE_MAX_LENGTH: *v = 16; break;
    default: *v = 0;
    }
}
void GL_APIENTRY active(GLuint, GLuint index, GLsizei size, GLsizei* length, GLint* count, GLenum* type,
                        GLchar* name) {
    const char* n = index ? "m" : "u[0]";
    snprintf(name, size_t(size > 0 ? size : 0), "%s", n);
    if (length)
        *length = GLsizei(strlen(n));
    *count = index ? 1 : 4;
    *type = index ? GL_FLOAT_MAT4 : GL_FLOAT_VEC4;
}
GLint GL_APIENTRY location(GLuint, const GLchar* name) { return GLint(strlen(name)) * 3; }
void GL_APIENTRY nothing4f(GLint, GLfloat, GLfloat, GLfloat, GLfloat) {}

void setUp() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // GLES2_FUZZ_LOG=6566 shows each handler's entry while a seed is studied.
    const char* level = getenv("GLES2_FUZZ_LOG");
    hostwire_log_level = level ? uint32_t(strtoul(level, nullptr, 10)) : 0;
    static hostwire_egl_imports egl{};
    static hostwire_gles_imports gles{};
    gles.glGenBuffers = gen;
    gles.glGenTextures = gen;
    gles.glGenFramebuffers = gen;
    gles.glGenRenderbuffers = gen;
    gles.glGenVertexArraysOES = gen;
    gles.glGenVertexArrays = gen;
    gles.glGenQueriesEXT = gen;
    gles.glCreateProgram = create;
    gles.glCreateShader = createShader;
    gles.glGetError = noError;
    gles.glCheckFramebufferStatus = complete;
    gles.glGetString = string;
    gles.glGetIntegerv = integers;
    gles.glGetProgramiv = programiv;
    gles.glGetActiveUniform = active;
    gles.glGetActiveAttrib = active;
    gles.glGetUniformLocation = location;
    gles.glGetAttribLocation = location;
    gles.glUniform4f = nothing4f;
    reconciler_object_manager_init(true);
    hostwire_set_imports_init(&egl, &gles);
    reconciler_test_support_enable_fake_targetside_calls(true);
    reconciler_gles2_register_handlers();
}

std::vector<uint16_t> glesTypes() {
    std::vector<uint16_t> t;
    for (int i = 1; i <= 603; ++i) {
        const recon::calls::DecodeRow* r = recon::decodeRowForType(i);
        if (r && strncmp(r->handler, "gles20_", 7) == 0)
            t.push_back(uint16_t(i));
    }
    return t;
}

void answers(uint8_t bits) {
    const uint32_t width = bits & 1 ? 4 : 8, length = bits >> 1;
    const uint64_t block = 0x1000;
    reconciler_test_support_enqueue_fake_targetside_call_result(CALL_GET_TARGET_POINTER_SIZE, nullptr, 0, nullptr, 0,
                                                                &width, 4, nullptr, 0, nullptr, 0, nullptr, 0);
    reconciler_test_support_enqueue_fake_targetside_call_result(CALL_GET_STRING_LENGTH, nullptr, 0, nullptr, 0,
                                                                &length, 4, nullptr, 0, nullptr, 0, nullptr, 0);
    reconciler_test_support_enqueue_fake_targetside_call_result(CALL_ALLOCATE_MEMORY_BLOCK, nullptr, 0, nullptr, 0,
                                                                &block, 8, nullptr, 0, nullptr, 0, nullptr, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUp();
    static const std::vector<uint16_t> types = glesTypes();
    if (size < 1 || types.empty())
        return 0;
    recon::Settings s = recon::defaultSettings();
    s.reconciler_settings.callOnTargetAPIEnabled = data[0] & 1;
    s.reconciler_settings.callOnTargetAPI = data[0] & 1;
    s.reconciler_settings.deferCommands = (data[0] >> 1) & 1;
    recon::publishSettings(std::make_shared<recon::Settings>(s));
    // A fresh context for every input.
    reconciler_object_manager_delete_all_contexts_for_pid(kPid, false);
    reconciler_object_manager_add_context(kPid, nullptr, nullptr, nullptr, 1, 0, 2, 0, 3, 0);
    reconciler_object_manager_bind_context_to_thread(kPid, 1, kTid, nullptr, nullptr, 0);
    size_t at = 1;
    while (at + 4 <= size) {
        const uint16_t type = types[data[at] % types.size()];
        const uint8_t bits = data[at + 1];
        const size_t n = std::min<size_t>(size_t(data[at + 2] | data[at + 3] << 8), size - at - 4);
        at += 4;
        std::vector<uint8_t> m(20 + n);
        uint32_t length = uint32_t(m.size()), t = type;
        int pid = kPid;
        uint64_t tid = kTid;
        memcpy(&m[0], &length, 4);
        memcpy(&m[4], &t, 4);
        memcpy(&m[8], &pid, 4);
        memcpy(&m[12], &tid, 8);
        memcpy(m.data() + 20, data + at, n);
        at += n;
        answers(bits);
        recon::calls::kGlDecoderByType[type](kPid, kTid, m.data(), uint32_t(m.size()));
        reconciler_test_support_reset();
        reconciler_test_support_enable_fake_targetside_calls(true);
    }
    return 0;
}

#ifdef VP_GLES2_FUZZ_REPLAY
// Replays the files named, then a sweep of every GLES 2.0 call with pseudo-random payloads of
// every length up to 120 bytes, in both modes.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        FILE* f = fopen(argv[i], "rb");
        if (!f) {
            fprintf(stderr, "cannot open %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> b;
        int c;
        while ((c = fgetc(f)) != EOF)
            b.push_back(uint8_t(c));
        fclose(f);
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    uint32_t x = 2024;
    for (int mode = 0; mode < 4; ++mode) {
        for (int type = 0; type < 256; ++type) {
            for (size_t n = 0; n <= 120; n += 8) {
                std::vector<uint8_t> in = {uint8_t(mode), uint8_t(type), uint8_t(x >> 8), uint8_t(n), 0};
                for (size_t k = 0; k < n; ++k) {
                    x = x * 1103515245u + 12345u;
                    // Small values reach past the first checks more often than random ones.
                    in.push_back(uint8_t((x >> 16) & (k % 4 == 0 ? 0xFF : 0x03)));
                }
                LLVMFuzzerTestOneInput(in.data(), in.size());
            }
        }
    }
    printf("replayed %d files and the sweep\n", argc - 1);
    return 0;
}
#endif
