/*
 * Picks unused names for the objects of a target context and tells how many bytes GL types and
 * pixels take. The generators look for a name that the matching object map does not hold, using a
 * counter kept beside that map, but they add no record themselves. They refuse to work when the
 * settings let the target name its own objects. Reverse lookups from a host name to a target name
 * walk the object maps, and the size functions read two fixed tables.
 */
#include "reconciler/names.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "reconciler/settings.h"

using namespace recon;

namespace {

bool targetNamesItself() {
    return settings()->reconciler_settings.callOnTargetAPI != 0;
}

// Wider than the test above: programs and shaders are also refused here when the host renderer is
// ignored.
bool targetExecution() {
    auto s = settings();
    return s->reconciler_settings.callOnTargetAPI != 0 || s->reconciler_settings.ignoreHostRenderer != 0;
}

// The lines every generator prints whatever it is asked for; false when the target names its
// objects itself.
bool announce(const char* who, const _reconciler_context_data* data) {
    log(kTrace, "%s(context_data=[%p])", who, static_cast<const void*>(data));
    if (targetNamesItself()) {
        log(kFatal, "%s should not be called when OpenGL ES target side present.", who);
        return false;
    }
    return true;
}

template <typename Map>
void generate(const char* who, uint32_t& counter, const Map& map, int n, uint32_t* names) {
    // The counter is shared with the caller's later requests and is handed to findFreeName by
    // reference. When no name is left the loop stops, and the rest of the names array stays
    // unwritten.
    for (int i = 0; i < n; ++i) {
        if (!findFreeName(counter, [&](uint32_t name) { return map.count(name) != 0; }, &names[i])) {
            log(kFatal, "%s: no avaliable identifiers left.", who);
            return;
        }
    }
}

} // namespace

// part is pasted in front of both counter and map, so "data_shared->" takes them from the share
// group and "nonshared." from the context alone. announce comes first, so the trace line appears
// even when the arguments are then refused.
#define RECON_GENERATOR(fn, part, counter, map)                                                                      \
    void fn(_reconciler_context_data* data, int n, uint32_t* names) {                                                \
        if (!announce(#fn, data) || !data || n <= 0 || !names)                                                       \
            return;                                                                                                  \
        generate(#fn, data->part counter, data->part map, n, names);                                                 \
    }

// Names counted in data_shared are unique among all contexts of the share group; those counted in
// nonshared are unique only within their context, and two contexts may use the same number.
RECON_GENERATOR(reconciler_object_manager_generate_target_buffer, data_shared->, name_counters[kCounterBuffer], buffers)
RECON_GENERATOR(reconciler_object_manager_generate_target_renderbuffer, data_shared->,
                name_counters[kCounterRenderbuffer], renderbuffers)
RECON_GENERATOR(reconciler_object_manager_generate_target_texture, data_shared->, name_counters[kCounterTexture],
                textures)
RECON_GENERATOR(reconciler_object_manager_generate_target_sampler, data_shared->, name_counters[kCounterSampler],
                samplers)
RECON_GENERATOR(reconciler_object_manager_generate_transform_feedback, data_shared->,
                name_counters[kCounterTransformFeedback], transformFeedbacks)
RECON_GENERATOR(reconciler_object_manager_generate_target_framebuffer, nonshared., name_counters[kCounterFramebuffer],
                framebuffers)
RECON_GENERATOR(reconciler_object_manager_generate_target_query, nonshared., name_counters[kCounterQuery], queries)
RECON_GENERATOR(reconciler_object_manager_generate_target_vertex_array, nonshared., name_counters[kCounterVertexArray],
                vertexArrays)
RECON_GENERATOR(reconciler_object_manager_generate_target_program_pipeline, nonshared.,
                name_counters[kCounterPipeline], pipelines)

#undef RECON_GENERATOR

uint64_t reconciler_object_manager_generate_fence_sync(_reconciler_context_data* data) {
    static const char* const who = "reconciler_object_manager_generate_fence_sync";
    if (!announce(who, data) || !data)
        return 0;
    // Sync handles are 64 bits wide and have a counter of their own. 0 is the answer for every
    // refusal and for exhaustion.
    uint64_t handle = 0;
    const auto& syncs = data->data_shared->syncs;
    if (!findFreeName(data->data_shared->last_fence, [&](uint64_t h) { return syncs.count(h) != 0; }, &handle)) {
        log(kFatal, "%s: no avaliable identifiers left.", who);
        return 0;
    }
    return handle;
}

// Equal binaries share an id: if one with the same format, length and bytes is already recorded,
// its id is returned, otherwise a free one. The new binary is not stored here, so it is found
// again only once the caller has recorded it.
bool reconciler_object_manager_generate_target_program_binary_id(_reconciler_context_data* data, uint32_t length,
                                                                 uint32_t format, const uint8_t* bytes, uint32_t* id) {
    static const char* const who = "reconciler_object_manager_generate_target_program_binary_id";
    log(kTrace, "%s(context_data=[%p])", who, static_cast<void*>(data));
    // A null pointer is accepted only together with length 0.
    if (!data || !id || (length && !bytes))
        return false;
    auto& binaries = data->data_shared->programBinaries;
    for (const auto& b : binaries) {
        // The lengths are compared before the bytes, so memcmp stays within both blocks, and it is
        // skipped for two empty binaries.
        if (b.second.format == format && b.second.bytes.size() == length &&
            (length == 0 || std::memcmp(b.second.bytes.data(), bytes, length) == 0)) {
            *id = b.first;
            return true;
        }
    }
    if (!findFreeName(data->data_shared->name_counters[kCounterProgramBinary],
                      [&](uint32_t name) { return binaries.count(name) != 0; }, id)) {
        log(kFatal, "%s: no avaliable identifiers left.", who);
        return false;
    }
    return true;
}

namespace {

// Programs and shaders draw on one counter because OpenGL ES gives them a single name space.
// Returns 0, which names neither, when the call is refused or no name is left.
uint32_t createProgramOrShader(const char* caller, _reconciler_context_data* data) {
    log(kTrace, "%s(context_data=[%p])", caller, static_cast<void*>(data));
    static const char* const who = "reconciler_object_manager_create_target_program_or_shader";
    log(kTrace, "%s(context_data=[%p])", who, static_cast<void*>(data));
    if (targetExecution()) {
        log(kFatal, "%s should not be called when OpenGL ES target side present.", who);
        return 0;
    }
    if (!data)
        return 0;
    const auto& programs = data->data_shared->programs;
    const auto& shaders = data->data_shared->shaders;
    uint32_t name = 0;
    // A name is free only if neither map holds it. With program 1 and shader 2 recorded, both
    // numbers are taken for either kind.
    if (!findFreeName(data->data_shared->name_counters[kCounterProgramOrShader],
                      [&](uint32_t n) { return programs.count(n) != 0 || shaders.count(n) != 0; }, &name)) {
        log(kFatal, "%s: no avaliable identifiers left.", who);
        return 0;
    }
    return name;
}

// The maps are keyed by target name, so finding a host name means walking the whole map. The first
// match wins, and target is left unwritten when there is none.
template <typename Map>
bool targetOfHost(const Map& map, uint32_t host, uint32_t* target) {
    for (const auto& d : map) {
        if (d.second.host == host) {
            *target = d.first;
            return true;
        }
    }
    return false;
}

} // namespace

uint32_t reconciler_object_manager_create_target_program(_reconciler_context_data* data) {
    return createProgramOrShader("reconciler_object_manager_create_target_program", data);
}

uint32_t reconciler_object_manager_create_target_shader(_reconciler_context_data* data) {
    return createProgramOrShader("reconciler_object_manager_create_target_shader", data);
}

bool reconciler_data_model_get_target_texture_from_host_texture(uint32_t host, _reconciler_context_data* data,
                                                                uint32_t* target) {
    return data && target && targetOfHost(data->data_shared->textures, host, target);
}

bool reconciler_data_model_get_target_renderbuffer_from_host_renderbuffer(uint32_t host,
                                                                          _reconciler_context_data* data,
                                                                          uint32_t* target) {
    return data && target && targetOfHost(data->data_shared->renderbuffers, host, target);
}

namespace {

// For an unpacked type, bytes is the size of one component; for a packed type it is the size of
// the whole pixel.
struct TypeSize {
    uint32_t type;
    uint32_t bytes;
    bool packed; // one pixel whatever the count
};
// Both half-float constants are listed because the OES extension and OpenGL ES 3 give them
// different values.
constexpr TypeSize kTypeSizes[] = {
    {GL_BYTE, 1, false},
    {GL_UNSIGNED_BYTE, 1, false},
    {GL_SHORT, 2, false},
    {GL_UNSIGNED_SHORT, 2, false},
    {GL_HALF_FLOAT, 2, false},
    {GL_HALF_FLOAT_OES, 2, false},
    {GL_INT, 4, false},
    {GL_UNSIGNED_INT, 4, false},
    {GL_FLOAT, 4, false},
    {GL_FIXED, 4, false},
    {GL_UNSIGNED_SHORT_4_4_4_4, 2, true},
    {GL_UNSIGNED_SHORT_5_5_5_1, 2, true},
    {GL_UNSIGNED_SHORT_5_6_5, 2, true},
    {GL_UNSIGNED_INT_2_10_10_10_REV, 4, true},
    {GL_INT_2_10_10_10_REV, 4, true},
    {GL_UNSIGNED_INT_24_8, 4, true},
    {GL_UNSIGNED_INT_10F_11F_11F_REV, 4, true},
    {GL_UNSIGNED_INT_5_9_9_9_REV, 4, true},
    {GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8, true},
};

struct FormatComponents {
    uint32_t format;
    uint32_t components;
};
// The component count matters only with unpacked types. GL_DEPTH_STENCIL with GL_UNSIGNED_INT_24_8
// takes 4 bytes whatever count stands here.
constexpr FormatComponents kFormats[] = {
    {GL_RGBA, 4},
    {GL_BGRA_EXT, 4},
    {GL_RGBA_INTEGER, 4},
    {GL_RGB, 3},
    {GL_RGB_INTEGER, 3},
    {GL_LUMINANCE_ALPHA, 2},
    {GL_RG, 2},
    {GL_RG_INTEGER, 2},
    {GL_DEPTH_STENCIL, 2},
    {GL_ALPHA, 1},
    {GL_LUMINANCE, 1},
    {GL_RED, 1},
    {GL_RED_INTEGER, 1},
    {GL_DEPTH_COMPONENT, 1},
};

} // namespace

uint32_t reconciler_data_get_type_size(uint32_t type, uint32_t count) {
    for (const TypeSize& t : kTypeSizes) {
        if (t.type == type) {
            if (t.packed)
                return t.bytes;
            // Multiplied in 64 bits so that an overflow is seen. 1073741824 floats would need
            // 4294967296 bytes, one more than 32 bits can hold, and give 0; one float fewer gives
            // 4294967292.
            const uint64_t bytes = uint64_t(t.bytes) * count;
            if (bytes > UINT32_MAX) {
                log(kError, "%u elements of type [%d] exceed 4 GiB.", count, int(type));
                return 0;
            }
            return uint32_t(bytes);
        }
    }
    // Not refused: one byte an element, and the caller goes on with a possibly wrong size.
    log(kFatal, "Unrecognized type [%d] - may cause a crash on Reconciler end!", int(type));
    return count;
}

// GL_RGBA with GL_UNSIGNED_BYTE is 4 components of 1 byte, so 4; GL_RGB with GL_FLOAT is 12;
// GL_RGB with GL_UNSIGNED_SHORT_5_6_5 is packed and gives 2.
uint32_t reconciler_data_get_pixel_size(uint32_t format, uint32_t type) {
    for (const FormatComponents& f : kFormats) {
        if (f.format == format)
            return reconciler_data_get_type_size(type, f.components);
    }
    log(kFatal, "Unrecognized format [%d] - may cause a crash on Reconciler end!", int(format));
    // An unknown format counts as one component, so with GL_FLOAT the answer is 4. A caller that
    // must tell this from a real size asks pixelSizeKnown.
    return reconciler_data_get_type_size(type, 1);
}

// Answers without logging and without a fallback size, unlike reconciler_data_get_type_size.
bool recon::typeSizeKnown(uint32_t type) {
    return std::any_of(std::begin(kTypeSizes), std::end(kTypeSizes), [&](const TypeSize& t) { return t.type == type; });
}

bool recon::pixelSizeKnown(uint32_t format, uint32_t type) {
    return typeSizeKnown(type) && std::any_of(std::begin(kFormats), std::end(kFormats),
                                              [&](const FormatComponents& f) { return f.format == format; });
}
