// glGet: the host's answer, or the data model's where the answer is a target name or a list the
// reconciler keeps, converted to the element type of the call.
#include <algorithm>
#include <cmath>

#include "frame.h"
#include "reconciler/deferral.h"
#include "reconciler/extensions.h"
#include "reconciler/helpers.h"

using namespace recon;
using namespace recon::gles2;

namespace {

enum class From { Unsigned, Signed, Float, Int64 };
struct Value {
    From from;
    uint64_t bits; // the value's own bits (a float's in the low half)
};

uint32_t elementBytes(int kind) {
    switch (kind) {
    case GET_BOOLEANV:
    case GET_BOOLEANI_V: return 1;
    case GET_INTEGER64V:
    case GET_INTEGER64I_V: return 8;
    }
    return 4;
}

// One value converted to the kind's element, appended to `out`.
void convert(const Value& v, int kind, std::vector<uint8_t>& out) {
    float fv = 0;
    if (v.from == From::Float) {
        uint32_t b = uint32_t(v.bits);
        memcpy(&fv, &b, 4);
    }
    const int64_t asInt = v.from == From::Unsigned ? int64_t(uint32_t(v.bits))
                          : v.from == From::Signed ? int64_t(int32_t(uint32_t(v.bits)))
                          : v.from == From::Float  ? int64_t(std::trunc(fv))
                                                   : int64_t(v.bits);
    const size_t at = out.size();
    out.resize(at + elementBytes(kind));
    uint8_t* p = out.data() + at;
    switch (elementBytes(kind)) {
    case 1: *p = v.from == From::Int64 ? uint32_t(v.bits) != 0 : asInt != 0; break;
    case 8: memcpy(p, &asInt, 8); break;
    default:
        if (kind == GET_FLOATV) {
            const float f = v.from == From::Float ? fv : v.from == From::Unsigned ? float(uint32_t(v.bits)) : float(asInt);
            memcpy(p, &f, 4);
        } else {
            const int32_t i = int32_t(asInt);
            memcpy(p, &i, 4);
        }
    }
}

// The target name of the host object the host reports bound for `pname` (at `index` of an indexed
// point when given), through `type`'s map; 0 when the host refuses, whose error the call reports.
uint32_t hostBinding(Frame& f, uint32_t pname, int type, const uint32_t* index = nullptr) {
    GLint host = 0;
    if (index)
        RECON_HOST(glGetIntegeri_v, pname, *index, &host);
    else
        RECON_HOST(glGetIntegerv, pname, &host);
    if (f.fail(hostError()) != 0 || host == 0)
        return 0;
    uint32_t target = 0;
    gles20_shared_lookup_target_name(f.data, type, uint32_t(host), &target);
    return target;
}

// The vertex binding's buffer by its host name: a buffer deleted while a binding held it is
// still named by its target name.
uint32_t vertexBindingBuffer(Frame& f, uint32_t pname, uint32_t index) {
    _reconciler_context_data* d = f.data;
    GLint host = 0;
    RECON_HOST(glGetIntegeri_v, pname, index, &host);
    if (f.fail(hostError()) != 0 || host == 0)
        return 0;
    uint32_t target = 0;
    if (gles20_shared_lookup_target_name(d, GEN_BUFFER, uint32_t(host), &target) ||
        d->data_shared->deletedBuffers.find(uint32_t(host), &target))
        return target;
    log(kFatal, "Could not find mapped target buffer for host buffer [%d]", host);
    return 0;
}

} // namespace


void gles20_shared_get_handle(int type, const char* name, int pid, uint64_t tid, uint32_t pname, uint32_t index,
                              uint64_t target_array, const uint8_t* target_data, uint64_t target_bytes,
                              uint32_t target_error) {
    log(kTrace, "gles20_shared_get_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] pname=[%d] "
                "target_result=[%08ld])",
        type, pid, long(tid), pname, long(target_array));
    // Element k of the target's own answer, as a number; false when the message lacks it.
    auto targetValue = [&](uint32_t k, double* out) {
        const uint32_t w = elementBytes(type);
        if (!target_data || uint64_t(k + 1) * w > target_bytes)
            return false;
        const uint8_t* p = target_data + size_t(k) * w;
        if (w == 1) {
            *out = *p;
        } else if (w == 8) {
            int64_t v;
            memcpy(&v, p, 8);
            *out = double(v);
        } else if (type == GET_FLOATV) {
            float v;
            memcpy(&v, p, 4);
            *out = v;
        } else {
            int32_t v;
            memcpy(&v, p, 4);
            *out = v;
        }
        return true;
    };
    Frame f(pid, tid, name, target_error);
    if (!f.lock("Could not retrieve context data for <%d, %ld> pid/tid pair."))
        return;
    // An unknown kind is told where the answer would be fetched or written, after the pname's checks.
    const bool kindKnown = type >= GET_BOOLEANV && type <= GET_INTEGER64I_V;
    if ((type == GET_FLOATV || type == GET_INTEGERV) && pname == 0x8D67 /* GL_TEXTURE_BINDING_EXTERNAL_OES */ &&
        !supportedExtension(f, "GL_OES_EGL_image_external")) {
        log(kError, "Cannot execute glGet*v() as GL_OES_EGL_image_external extension is not supported on both: target "
                    "and host");
        return;
    }
    if (pname == 0x84FF /* GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT */ || pname == 0x8E7D /* GL_MAX_PATCH_VERTICES_OES */) {
        log(kWarn, pname == 0x84FF ? "Cannot execute glGet*v(), as GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, as the "
                                     "EXT_texture_filter_anisotropic is not supported. "
                                   : "Cannot execute glGet*v(), as GL_MAX_PATCH_VERTICES_OES, as the "
                                     "GL_OES_tessellation_shader is not supported. ");
        f.report = false;
        f.unlock();
        reconciler_object_manager_set_gles_error(pid, tid, kInvalidEnum);
        return;
    }
    _reconciler_helpers_pname_data_source source = PNAME_DATA_SOURCE_HOST;
    uint32_t n = 0;
    if (!reconciler_helpers_get_pname_data_source(pname, &source) ||
        !reconciler_helpers_get_number_of_pname_components(pname, f.data, &n)) {
        log(kError, "pname [%d] cannot be recognized - data source could not have been determined. Setting "
                    "GL_INVALID_ENUM target-side",
            pname);
        f.fail(kInvalidEnum);
        return;
    }
    // The program binary formats are as many as the host has (below), not a fixed count.
    if (n == 0 && pname != 0x87FF)
        return;
    const bool execution = targetExecution();
    const bool indexed = type == GET_BOOLEANI_V || type == GET_INTEGERI_V || type == GET_INTEGER64I_V;
    if (source == PNAME_DATA_SOURCE_HOST) {
        if (uint64_t(n) * 8 > kMaxTransfer)
            return;
        // Room beyond the count the table gives: the host writes as many values as it knows of.
        std::vector<uint8_t> values(size_t(n + 16) * elementBytes(type), 0);
        switch (type) {
        case GET_BOOLEANV: RECON_HOST(glGetBooleanv, pname, values.data()); break;
        case GET_BOOLEANI_V: RECON_HOST(glGetBooleani_v, pname, index, values.data()); break;
        case GET_FLOATV: RECON_HOST(glGetFloatv, pname, reinterpret_cast<GLfloat*>(values.data())); break;
        case GET_INTEGERV: RECON_HOST(glGetIntegerv, pname, reinterpret_cast<GLint*>(values.data())); break;
        case GET_INTEGER64V: RECON_HOST(glGetInteger64v, pname, reinterpret_cast<GLint64*>(values.data())); break;
        case GET_INTEGERI_V: RECON_HOST(glGetIntegeri_v, pname, index, reinterpret_cast<GLint*>(values.data())); break;
        case GET_INTEGER64I_V:
            RECON_HOST(glGetInteger64i_v, pname, index, reinterpret_cast<GLint64*>(values.data()));
            break;
        default: log(kFatal, "Unrecognized handler [%d]", type); return;
        }
        if (f.fail(hostError()) != 0 || !target_array)
            return;
        bool write = !execution;
        if (execution && (pname == GL_MAX_VERTEX_ATTRIBS || pname == 0x8A2F /* GL_MAX_UNIFORM_BUFFER_BINDINGS */)) {
            // The target may not use more than the host has.
            Value first{type == GET_FLOATV ? From::Float : elementBytes(type) == 8 ? From::Int64 : From::Signed, 0};
            memcpy(&first.bits, values.data(), elementBytes(type));
            std::vector<uint8_t> asInt;
            convert(first, GET_INTEGER64V, asInt);
            int64_t host = 0;
            memcpy(&host, asInt.data(), 8);
            double target = 0;
            if (elementBytes(type) == 1)
                host = values[0];
            if (targetValue(0, &target) && double(host) < target) {
                log(kWarn, "The value for %s is lower on the host [%d] than on the target [%d]. We will use the value "
                           "of the host. The simulated behavior of the application may deviate from real behavior.",
                    pname == GL_MAX_VERTEX_ATTRIBS ? "GL_MAX_VERTEX_ATTRIBS" : "GL_MAX_UNIFORM_BUFFER_BINDINGS",
                    int(host), int(target));
                write = true;
            }
        }
        if (write)
            reconciler_shim_dispatch_write_to_shim_address_space_force(pid, tid, n * elementBytes(type), values.data(),
                                                                       target_array);
        return;
    }
    if (source != PNAME_DATA_SOURCE_DATA_MODEL) {
        log(kError, "Unrecognized data source reported for pname [%d]. Setting GL_INVALID_ENUM target-side", pname);
        f.fail(kInvalidEnum);
        return;
    }
    _reconciler_context_data* d = f.data;
    std::vector<Value> answer;
    auto one = [&](From from, uint64_t bits) { answer.push_back({from, bits}); };
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(d);
    const int slot = [&] {
        switch (pname) {
        case 0x8894: return 0;  // GL_ARRAY_BUFFER_BINDING
        case 0x8895: return 1;  // GL_ELEMENT_ARRAY_BUFFER_BINDING
        case 0x88ED: return 2;  // GL_PIXEL_PACK_BUFFER_BINDING
        case 0x88EF: return 3;  // GL_PIXEL_UNPACK_BUFFER_BINDING
        case 0x8F36: return 4;  // GL_COPY_READ_BUFFER_BINDING
        case 0x8F37: return 5;  // GL_COPY_WRITE_BUFFER_BINDING
        case 0x8C8F: return 6;  // GL_TRANSFORM_FEEDBACK_BUFFER_BINDING
        case 0x8A28: return 7;  // GL_UNIFORM_BUFFER_BINDING
        case 0x92C1: return 8;  // GL_ATOMIC_COUNTER_BUFFER_BINDING
        case 0x90EF: return 9;  // GL_DISPATCH_INDIRECT_BUFFER_BINDING
        case 0x8F43: return 10; // GL_DRAW_INDIRECT_BUFFER_BINDING
        case 0x90D3: return 11; // GL_SHADER_STORAGE_BUFFER_BINDING
        case 0x8C2A:
        case 0x8C2C: return 12; // GL_TEXTURE_BUFFER_BINDING
        }
        return -1;
    }();
    bool forced = false;
    // Rows whose host refusal still answers 0 (the error is reported all the same).
    bool zeroOnError = false;
    if (slot >= 0) {
        if (!va) {
            log(kFatal, "Could not find currently bound target vertex array object descriptor id [%d].",
                d->bound_vertex_array);
            return;
        }
        if (indexed && (slot == 6 || slot == 7 || slot == 8 || slot == 11)) {
            one(From::Signed, hostBinding(f, pname, GEN_BUFFER, &index));
            zeroOnError = true;
        } else {
            one(From::Unsigned, *bufferBindingAt(d, slot));
        }
    } else {
        switch (pname) {
        case 0x8B8D: one(From::Unsigned, d->current_program); break;              // GL_CURRENT_PROGRAM
        case 0x85B5: one(From::Unsigned, d->bound_vertex_array); break;           // GL_VERTEX_ARRAY_BINDING
        case 0x86A2: one(From::Unsigned, d->target_constants.compressed_formats.size()); break;
        case 0x86A3:                                                              // GL_COMPRESSED_TEXTURE_FORMATS
            if (type != GET_INTEGERV) {
                log(kFatal, "Unrecognized handler [%d]", type);
                return;
            }
            if (!d->target_constants.compressed_formats.empty() && target_array)
                reconciler_shim_dispatch_write_to_shim_address_space(
                    pid, tid, uint32_t(4 * d->target_constants.compressed_formats.size()),
                    d->target_constants.compressed_formats.data(), target_array);
            return;
        case 0x8DF9: one(From::Int64, 0); break; // no shader binary formats
        case 0x8DF8: return;
        case 0x87FE: one(From::Int64, 0); break; // no program binary formats
        case 0x87FF: return;
        // The bindings the context recorded, under the target's names.
        case 0x8CA6: one(From::Unsigned, d->bound_draw_framebuffer); break;
        case 0x8CAA: one(From::Unsigned, d->bound_read_framebuffer); break;
        case 0x8CA7: one(From::Unsigned, d->bound_renderbuffer); break;
        case 0x8069: case 0x806A: case 0x8514: case 0x8C1D: case 0x8D67: { // texture bindings
            const uint32_t target = pname == 0x8069 ? 0x0DE1u : pname == 0x806A ? 0x806Fu
                                  : pname == 0x8514 ? 0x8513u : pname == 0x8C1D ? 0x8C1Au : 0x8D65u;
            // A unit nothing was bound on yet has every target at 0; one beyond the context's units
            // has no record.
            const uint32_t unit = d->active_texture - 0x84C0; // GL_TEXTURE0
            if (!d->deferred_global && unit >= std::max<uint32_t>(d->target_constants.max_combined_texture_image_units, 1)) {
                log(kFatal, "Failed to find descriptor of texture unit [%d]", int(unit));
                return;
            }
            one(From::Unsigned, recon::boundTexture(d, target));
            break;
        }
        case 0x8919: // the sampler of the host's active unit, which must be the target's
            gles20_deferral_sync_texture_state(pid, tid);
            one(From::Signed, hostBinding(f, pname, GEN_SAMPLER));
            zeroOnError = true;
            break;
        case 0x8E25:
            one(From::Signed, hostBinding(f, pname, GEN_TRANSFORM_FEEDBACK));
            zeroOnError = true;
            break;
        case 0x825A: one(From::Unsigned, d->bound_program_pipeline); break; // GL_PROGRAM_PIPELINE_BINDING
        case 0x846E: {                               // GL_ALIASED_LINE_WIDTH_RANGE
            float range[2] = {};
            RECON_HOST(glGetFloatv, pname, range);
            f.fail(hostError());
            uint32_t b[2];
            memcpy(b, range, 8);
            one(From::Float, b[0]);
            one(From::Float, b[1]);
            double targetMin = 0, targetMax = 0;
            if (execution && targetValue(0, &targetMin) && targetValue(1, &targetMax)) {
                if (double(range[1]) >= targetMax)
                    return; // the target's own answer stands
                // The target's values as its call's element type prints them.
                char theirs[96];
                if (type == GET_FLOATV)
                    snprintf(theirs, sizeof theirs, "[%f], [%f]", targetMin, targetMax);
                else if (elementBytes(type) == 8)
                    snprintf(theirs, sizeof theirs, "[%ld], [%ld]", long(targetMin), long(targetMax));
                else
                    snprintf(theirs, sizeof theirs, "[%d], [%d]", int(targetMin), int(targetMax));
                logAlways(kWarn, "GL_ALIASED_LINE_WIDTH_RANGE: target side returns value [ %s ], host side returns "
                                 "value [ [%f], [%f] ]. Host side value will override target side value.",
                          theirs, double(range[0]), double(range[1]));
            }
            forced = true;
            break;
        }
        case 0x8A34: case 0x90DF: { // the uniform and shader-storage buffer offset alignments
            GLint64 value = 0;
            RECON_HOST(glGetInteger64v, pname, &value);
            if (f.fail(hostError()) != 0)
                return;
            int64_t answer = value;
            double target = 0;
            if (execution && targetValue(0, &target)) {
                const int64_t t = int64_t(target);
                if (t != 0 && value != 0) {
                    // Euclid's divisor, larger first; -1 for a negative value, whose product is a
                    // multiple of the host's alignment all the same.
                    int64_t a = -1;
                    if (t > 0 && value > 0) {
                        a = std::max<int64_t>(value, t);
                        for (int64_t b = std::min<int64_t>(value, t); b;) {
                            const int64_t r = a % b;
                            a = b;
                            b = r;
                        }
                    }
                    answer = int64_t(value) / a * t; // the least common multiple
                }
                if (answer != t) {
                    char theirs[48];
                    if (type == GET_FLOATV)
                        snprintf(theirs, sizeof theirs, "%f", target);
                    else if (elementBytes(type) == 8)
                        snprintf(theirs, sizeof theirs, "%ld", long(t));
                    else
                        snprintf(theirs, sizeof theirs, "%d", int(t));
                    log(kWarn, "%s: target side returns value [%s], host side returns value [%ld]. Target side value "
                               "will be overrided by their least common multiple [%ld].",
                        pname == 0x8A34 ? "GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT" : "GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT",
                        theirs, long(value), long(answer));
                }
            }
            one(From::Int64, uint64_t(answer));
            forced = true;
            break;
        }
        case 0x92D2: case 0x92D3: case 0x92D4: case 0x92D5: case 0x92D6: case 0x8265: { // atomic-counter maxima
            GLint value = 0;
            RECON_HOST(glGetIntegerv, pname, &value);
            if (f.fail(hostError()) != 0)
                value = 0;
            zeroOnError = true;
            double target = 0;
            if (execution && targetValue(0, &target) && target < value)
                value = GLint(target);
            one(From::Signed, uint32_t(value));
            forced = true;
            break;
        }
        case 0x821D: // GL_NUM_EXTENSIONS: as many as glGetStringi serves
            one(From::Signed, reconciler_data_num_of_gl_extension_supported(pid, tid, d));
            forced = true;
            break;
        case 0x8F4F: // GL_VERTEX_BINDING_BUFFER
            one(From::Signed, indexed ? vertexBindingBuffer(f, pname, index) : 0);
            break;
        case GL_DITHER: case GL_CULL_FACE_MODE: case GL_DEPTH_WRITEMASK: case GL_DEPTH_FUNC: case GL_BLEND_DST_RGB:
        case GL_BLEND_SRC_RGB: case GL_BLEND_DST_ALPHA: case GL_BLEND_SRC_ALPHA: case GL_ACTIVE_TEXTURE: {
            if (deferral_global_state_data__ r = d->deferred_global) {
                uint32_t value = 0;
                switch (pname) {
                case GL_DITHER: value = gles20_deferral_global_state_get_rendering_mode_enabled_status(r, pname); break;
                case GL_CULL_FACE_MODE: value = gles20_deferral_global_state_get_cull_face_mode(r); break;
                case GL_DEPTH_WRITEMASK: value = gles20_deferral_global_state_get_depth_writemask(r); break;
                case GL_DEPTH_FUNC: value = gles20_deferral_global_state_get_depth_func(r); break;
                case GL_BLEND_DST_RGB: value = gles20_deferral_global_state_get_blend_dst_rgb(r); break;
                case GL_BLEND_SRC_RGB: value = gles20_deferral_global_state_get_blend_src_rgb(r); break;
                case GL_BLEND_DST_ALPHA: value = gles20_deferral_global_state_get_blend_dst_alpha(r); break;
                case GL_BLEND_SRC_ALPHA: value = gles20_deferral_global_state_get_blend_src_alpha(r); break;
                default: value = gles20_deferral_global_state_get_active_texture_unit(r); break;
                }
                one(From::Unsigned, value);
                break;
            }
            // Without a deferred record GL_DITHER is the context's flag; the host holds the others.
            if (pname == 0x0BD0) {
                one(From::Unsigned, (d->fixed.caps >> capBit(0x0BD0)) & 1);
                break;
            }
            GLint value = 0;
            RECON_HOST(glGetIntegerv, pname, &value);
            f.fail(hostError());
            one(From::Signed, uint32_t(value));
            break;
        }
        case 0x8F3A: case 0x8F3B: case 0x8F3C: case 0x8F3D: case 0x8F3E: case 0x906E: // image bindings
            return; // nothing of the reconciler's to tell
        default:
            log(kFatal, "Unrecognized pname [%d]. Setting GL_INVALID_ENUM for target side", pname);
            f.fail(kInvalidEnum);
            return;
        }
    }
    if (!kindKnown) {
        log(kFatal, "Unrecognized handler [%d]", type);
        return;
    }
    if (answer.empty() || !target_array || (f.error && !zeroOnError))
        return;
    std::vector<uint8_t> bytes;
    for (const Value& v : answer)
        convert(v, type, bytes);
    if (!execution || forced)
        reconciler_shim_dispatch_write_to_shim_address_space_force(pid, tid, uint32_t(bytes.size()), bytes.data(),
                                                                   target_array);
}

namespace recon::gles2 {
void registerStateQueryHandlers() {
    setGlHandler("gles20_glGetBooleanv", [](const GlCall& c) {
        log(kDebug, "gles20_glGetBooleanv(target_process_id=[%d] target_thread_id=[%ld] pname=[%d] "
                    "target_params_ptr=[%16ld])",
            c.pid, long(c.tid), c.i32(0), long(c.u64(1)));
        gles20_shared_get_handle(GET_BOOLEANV, "gles20_glGetBooleanv", c.pid, c.tid, c.u32(0), 0, c.u64(1),
                                 c.trailer[0], c.trailerBytes[0], c.error);
    });
    setGlHandler("gles20_glGetFloatv", [](const GlCall& c) {
        log(kDebug, "gles20_glGetFloatv(target_process_id=[%d] target_thread_id=[%ld] pname=[%d] "
                    "target_params_ptr=[%16ld])",
            c.pid, long(c.tid), c.i32(0), long(c.u64(1)));
        gles20_shared_get_handle(GET_FLOATV, "gles20_glGetFloatv", c.pid, c.tid, c.u32(0), 0, c.u64(1), c.trailer[0],
                                 c.trailerBytes[0], c.error);
    });
    setGlHandler("gles20_glGetIntegerv", [](const GlCall& c) {
        log(kDebug, "gles20_glGetIntegerv(target_process_id=[%d] target_thread_id=[%ld] pname=[%d] "
                    "target_params_ptr=[%16ld])",
            c.pid, long(c.tid), c.i32(0), long(c.u64(1)));
        gles20_shared_get_handle(GET_INTEGERV, "gles20_glGetIntegerv", c.pid, c.tid, c.u32(0), 0, c.u64(1),
                                 c.trailer[0], c.trailerBytes[0], c.error);
    });
}
} // namespace recon::gles2
