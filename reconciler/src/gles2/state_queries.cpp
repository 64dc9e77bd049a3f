// glGet: the host's answer, or the data model's where the answer is a target name or a list the
// reconciler keeps, converted to the element type of the call.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "frame.h"
#include "reconciler/deferral.h"
#include "reconciler/extensions.h"
#include "reconciler/helpers.h"

using namespace recon;
using namespace recon::gles2;

namespace {

// Tells convert how to read a Value's bits. The same 0xFFFFFFFF becomes 4294967295 in a 64-bit
// answer when Unsigned, but -1 when Signed.
enum class From { Unsigned, Signed, Float, Int64 };
// One answer element before conversion. For the 32-bit sources convert looks at the low half
// alone, so it does not matter whether a signed number was zero-extended or sign-extended into
// bits.
struct Value {
    From from;
    uint64_t bits; // the value's own bits (a float's in the low half)
};

// Width of one element in the caller's array. Kinds not named here, the float and 32-bit integer
// ones among them, count as 4 bytes; an unknown kind does too, so this is no test of validity.
uint32_t elementBytes(int kind) {
    switch (kind) {
    case GET_BOOLEANV:
    case GET_BOOLEANI_V: return 1;
    case GET_INTEGER64V:
    case GET_INTEGER64I_V: return 8;
    }
    return 4;
}

// Relies on the GET_ constants being contiguous, from GET_BOOLEANV to GET_INTEGER64I_V. A kind
// added outside that range would get no answer from the data model path.
bool kindKnown(int kind) { return kind >= GET_BOOLEANV && kind <= GET_INTEGER64I_V; }

// Copies bytes because out may be unaligned for T. It writes sizeof(T) bytes, so callers must cast
// to a type exactly as wide as elementBytes gives for the kind.
template <typename T> void put(uint8_t* out, T value) { memcpy(out, &value, sizeof value); }

// A float truncated toward zero, kept within 64 bits (NaN gives 0).
int64_t truncated(float v) {
    // NaN is the one value that differs from itself. It has to leave before the cast below, since
    // converting NaN to an integer is undefined.
    if (!(v == v))
        return 0;
    const double t = std::trunc(double(v));
    // The constant is 2^63, which a double holds exactly while INT64_MAX is not representable.
    // With >= a value such as 3e19 gives INT64_MAX, and whatever passes both bounds fits the final
    // cast.
    if (t >= 9.2233720368547758e18)
        return INT64_MAX;
    if (t <= -9.2233720368547758e18)
        return INT64_MIN;
    return int64_t(t);
}

// The target's own answer of the call (its element type), as numbers.
struct TargetAnswer {
    // The kind of the glGet call, which fixes both the width and the number format of the elements
    // in data.
    int kind;
    // Borrowed from the call's message, not owned, so a TargetAnswer must not outlive the call. It
    // may be null, which at treats as no answer.
    const uint8_t* data;
    uint64_t bytes;
    // Element k; false when the message lacks it.
    bool at(uint32_t k, double* out) const {
        const uint32_t w = elementBytes(kind);
        // With 8 bytes of 32-bit integers, k = 1 needs 8 and is read, while k = 2 needs 12 and is
        // refused. On refusal *out is left untouched, which is why callers initialise it
        // themselves.
        if (!data || uint64_t(k + 1) * w > bytes)
            return false;
        const uint8_t* p = data + size_t(k) * w;
        if (w == 1) {
            *out = *p;
        } else if (w == 8) {
            // The copy avoids an unaligned read. Integers beyond 2^53 lose their low bits in the
            // double, which is the common form for comparing answers of different kinds.
            int64_t v;
            memcpy(&v, p, 8);
            *out = double(v);
        } else if (kind == GET_FLOATV) {
            float v;
            memcpy(&v, p, 4);
            *out = v;
        } else {
            int32_t v;
            memcpy(&v, p, 4);
            *out = v;
        }
        return true;
    }
};

// One model value converted to the kind's element, appended to `out`.
void convert(const Value& v, int kind, std::vector<uint8_t>& out) {
    // The old size is noted and the vector grown before the pointer is taken, because resize may
    // move the storage.
    const size_t at = out.size();
    out.resize(at + elementBytes(kind));
    uint8_t* p = out.data() + at;
    // The converters' results are ignored, as the caller has already checked the kind with
    // kindKnown. Each one writes exactly the elementBytes(kind) bytes just added.
    switch (v.from) {
    case From::Unsigned: gles20_shared_get_convert_from_uint(kind, uint32_t(v.bits), p); break;
    case From::Signed: gles20_shared_get_convert_from_int(kind, int32_t(uint32_t(v.bits)), p); break;
    case From::Float: {
        const uint32_t b = uint32_t(v.bits);
        float f;
        memcpy(&f, &b, 4);
        gles20_shared_get_convert_from_float(kind, f, p);
        break;
    }
    case From::Int64: gles20_shared_get_convert_from_int64(kind, int64_t(v.bits), p); break;
    }
}

// The target name of the host object the host reports bound for `pname` (at `index` of an indexed
// point when given), through `type`'s map; 0 when the host refuses, whose error the call reports.
uint32_t hostBinding(Frame& f, uint32_t pname, int type, const uint32_t* index = nullptr) {
    // Starts at 0 so that a refused query, which leaves the variable alone, reads as nothing
    // bound.
    GLint host = 0;
    if (index)
        RECON_HOST(glGetIntegeri_v, pname, *index, &host);
    else
        RECON_HOST(glGetIntegerv, pname, &host);
    // The error is fetched and recorded before the name is looked at. A host name of 0 means no
    // object, so no map lookup is needed.
    if (f.fail(hostError()) != 0 || host == 0)
        return 0;
    uint32_t target = 0;
    // The lookup's result is not checked or logged here, unlike in vertexBindingBuffer.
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
    // Live names are tried first; the record of deleted buffers is consulted when that map has no
    // entry for the host name.
    if (gles20_shared_lookup_target_name(d, GEN_BUFFER, uint32_t(host), &target) ||
        d->data_shared->deletedBuffers.find(uint32_t(host), &target))
        return target;
    log(kFatal, "Could not find mapped target buffer for host buffer [%d]", host);
    return 0;
}

// The host answers n elements; while the target runs its own library its answer stands, except
// for the two limits the target may not pass.
void gles20_shared_get_from_host(Frame& f, int type, uint32_t pname, uint32_t index, uint32_t n,
                                 uint64_t target_array, const TargetAnswer& target_data) {
    // Eight bytes is the widest element, so this bound holds for each kind. A request over it ends
    // without a write and without a GL error being set here.
    if (uint64_t(n) * 8 > kMaxTransfer)
        return;
    // Room beyond the count the table gives: the host writes as many values as it knows of.
    std::vector<uint8_t> values(size_t(n + 16) * elementBytes(type), 0);
    // The host function must match the kind, since the buffer was sized by elementBytes(type): a
    // 64-bit query into a 4-byte layout would overrun it. The index matters to the three indexed
    // kinds alone.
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
    // The error test stands first on purpose: the host's error is then fetched and recorded even
    // when the target gave no address to write to.
    if (f.fail(hostError()) != 0 || !target_array)
        return;
    const bool execution = targetExecution();
    // When the target does not run its own library, nobody else fills its array, so the host's
    // values are written.
    bool write = !execution;
    if (execution && (pname == GL_MAX_VERTEX_ATTRIBS || pname == GL_MAX_UNIFORM_BUFFER_BINDINGS)) {
        // The target may not use more than the host has.
        int64_t host = 0;
        // Reads the host's first element back in the format it was just written in, so that it can
        // be compared with the target's as a number.
        switch (elementBytes(type)) {
        case 1: host = values[0]; break;
        case 8: memcpy(&host, values.data(), 8); break;
        default:
            if (type == GET_FLOATV) {
                float v;
                memcpy(&v, values.data(), 4);
                host = truncated(v);
            } else {
                int32_t v;
                memcpy(&v, values.data(), 4);
                host = v;
            }
        }
        double target = 0;
        // A host limit of 16 against a target's 32 makes the host's 16 overwrite the answer; a
        // host limit of 32 against 16 changes nothing. If the message carries no target answer,
        // nothing is overwritten either.
        if (target_data.at(0, &target) && double(host) < target) {
            log(kWarn, "The value for %s is lower on the host [%d] than on the target [%d]. We will use the value "
                       "of the host. The simulated behavior of the application may deviate from real behavior.",
                pname == GL_MAX_VERTEX_ATTRIBS ? "GL_MAX_VERTEX_ATTRIBS" : "GL_MAX_UNIFORM_BUFFER_BINDINGS",
                int(host), int(target));
            write = true;
        }
    }
    // Sends n elements, without the spare room of the buffer: one 32-bit integer is 4 bytes,
    // however many the host wrote.
    if (write)
        reconciler_shim_dispatch_write_to_shim_address_space_force(f.pid, f.tid, n * elementBytes(type),
                                                                   values.data(), target_array);
}

// The pnames whose answer is a target name or a list the reconciler keeps, and the limits it
// reconciles with the target's own answer.
void gles20_shared_get_from_data_model(Frame& f, int type, uint32_t pname, uint32_t index, uint64_t target_array,
                                       const TargetAnswer& target_data) {
    const int pid = f.pid;
    const uint64_t tid = f.tid;
    const bool execution = targetExecution();
    const bool indexed = type == GET_BOOLEANI_V || type == GET_INTEGERI_V || type == GET_INTEGER64I_V;
    _reconciler_context_data* d = f.data;
    std::vector<Value> answer;
    // Appends one element. Calling it twice gives a two-element answer, as the line width range
    // does.
    auto one = [&](From from, uint64_t bits) { answer.push_back({from, bits}); };
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(d);
    // Translates a buffer binding pname to the slot number that vertexArrayBinding expects, so the
    // two numberings must stay in step. -1 sends the pname to the switch further down.
    const int slot = [&] {
        switch (pname) {
        case GL_ARRAY_BUFFER_BINDING: return 0;
        case GL_ELEMENT_ARRAY_BUFFER_BINDING: return 1;
        case GL_PIXEL_PACK_BUFFER_BINDING: return 2;
        case GL_PIXEL_UNPACK_BUFFER_BINDING: return 3;
        case GL_COPY_READ_BUFFER_BINDING: return 4;
        case GL_COPY_WRITE_BUFFER_BINDING: return 5;
        case GL_TRANSFORM_FEEDBACK_BUFFER_BINDING: return 6;
        case GL_UNIFORM_BUFFER_BINDING: return 7;
        case GL_ATOMIC_COUNTER_BUFFER_BINDING: return 8;
        case GL_DISPATCH_INDIRECT_BUFFER_BINDING: return 9;
        case GL_DRAW_INDIRECT_BUFFER_BINDING: return 10;
        case GL_SHADER_STORAGE_BUFFER_BINDING: return 11;
        case GL_TEXTURE_BUFFER_BINDING:
        case GL_TEXTURE_BINDING_BUFFER: return 12;
        }
        return -1;
    }();
    // Set for answers that must reach the target even while it runs its own library, because the
    // reconciler's value may differ from the one that library gave.
    bool forced = false;
    // Rows whose host refusal still answers 0 (the error is reported all the same).
    bool zeroOnError = false;
    if (slot >= 0) {
        // Checked here and not where va is fetched, since the pnames outside the slot table can be
        // answered without a vertex array descriptor.
        if (!va) {
            log(kFatal, "Could not find currently bound target vertex array object descriptor id [%d].",
                d->bound_vertex_array);
            return;
        }
        // Slots 6, 7, 8 and 11 are transform feedback, uniform, atomic counter and shader storage,
        // which have indexed binding points. The slot lookup takes no index, so for these the host
        // is asked and its name translated back.
        if (indexed && (slot == 6 || slot == 7 || slot == 8 || slot == 11)) {
            one(From::Signed, hostBinding(f, pname, GEN_BUFFER, &index));
            zeroOnError = true;
        } else {
            // The general binding point is kept under the target's name, so it needs no
            // translation.
            one(From::Unsigned, *vertexArrayBinding(va, slot));
        }
    } else {
        switch (pname) {
        case GL_CURRENT_PROGRAM: one(From::Unsigned, d->current_program); break;
        case GL_VERTEX_ARRAY_BINDING: one(From::Unsigned, d->bound_vertex_array); break;
        case GL_NUM_COMPRESSED_TEXTURE_FORMATS:
            one(From::Unsigned, d->target_constants.compressed_formats.size());
            break;
        case GL_COMPRESSED_TEXTURE_FORMATS:
            // The list is stored as 4-byte values and copied out as it stands, bypassing convert,
            // so just the 32-bit integer kind can take it.
            if (type != GET_INTEGERV) {
                log(kFatal, "Unrecognized handler [%d]", type);
                return;
            }
            // An empty list or a null address writes nothing. The return after it skips the common
            // conversion and write at the end, because answer stays empty in this case.
            if (!d->target_constants.compressed_formats.empty() && target_array)
                reconciler_shim_dispatch_write_to_shim_address_space(
                    pid, tid, uint32_t(4 * d->target_constants.compressed_formats.size()),
                    d->target_constants.compressed_formats.data(), target_array);
            return;
        // No shader binary formats are offered: the count is 0 and the list query below returns
        // without writing. The program binary pair works the same way, and each count has to agree
        // with its list.
        case GL_NUM_SHADER_BINARY_FORMATS: one(From::Int64, 0); break;
        case GL_SHADER_BINARY_FORMATS: return;
        case GL_NUM_PROGRAM_BINARY_FORMATS: one(From::Int64, 0); break;
        case GL_PROGRAM_BINARY_FORMATS: return;
        // The bindings the context recorded, under the target's names.
        case GL_DRAW_FRAMEBUFFER_BINDING: one(From::Unsigned, d->bound_draw_framebuffer); break;
        case GL_READ_FRAMEBUFFER_BINDING: one(From::Unsigned, d->bound_read_framebuffer); break;
        case GL_RENDERBUFFER_BINDING: one(From::Unsigned, d->bound_renderbuffer); break;
        case GL_TEXTURE_BINDING_2D:
        case GL_TEXTURE_BINDING_3D:
        case GL_TEXTURE_BINDING_CUBE_MAP:
        case GL_TEXTURE_BINDING_2D_ARRAY:
        case GL_TEXTURE_BINDING_EXTERNAL_OES: {
            // The last arm needs no test of its own, because the case labels let in no pname but
            // the external one at that point.
            const uint32_t target = pname == GL_TEXTURE_BINDING_2D         ? GL_TEXTURE_2D
                                    : pname == GL_TEXTURE_BINDING_3D       ? GL_TEXTURE_3D
                                    : pname == GL_TEXTURE_BINDING_CUBE_MAP ? GL_TEXTURE_CUBE_MAP
                                    : pname == GL_TEXTURE_BINDING_2D_ARRAY ? GL_TEXTURE_2D_ARRAY
                                                                           : GL_TEXTURE_EXTERNAL_OES;
            // With a deferred state present, the binding comes from there and the per-unit map
            // below is not consulted.
            if (d->deferred_global) {
                one(From::Unsigned, recon::boundTexture(d, target));
                break;
            }
            // Each unit of the context records its four targets from the start; another target
            // has a record once something was bound to it.
            const uint32_t unit = d->active_texture - GL_TEXTURE0;
            auto units = d->texture_bindings.find(d->active_texture);
            if (units == d->texture_bindings.end()) {
                log(kFatal, "Failed to find descriptor of texture unit [%d]", int(unit));
                return;
            }
            auto bound = units->second.find(target);
            // An unrecorded target ends the query with a log line; nothing is written and no GL
            // error is set here.
            if (bound == units->second.end()) {
                log(kFatal, "Could not recognize texture target [%x] for texture unit [%d] ", target, int(unit));
                return;
            }
            one(From::Unsigned, bound->second);
            break;
        }
        case GL_SAMPLER_BINDING: // the sampler of the host's active unit, which must be the target's
            gles20_deferral_sync_texture_state(pid, tid);
            one(From::Signed, hostBinding(f, pname, GEN_SAMPLER));
            zeroOnError = true;
            break;
        case GL_TRANSFORM_FEEDBACK_BINDING:
            one(From::Signed, hostBinding(f, pname, GEN_TRANSFORM_FEEDBACK));
            zeroOnError = true;
            break;
        case GL_PROGRAM_PIPELINE_BINDING: one(From::Unsigned, d->bound_program_pipeline); break;
        case GL_ALIASED_LINE_WIDTH_RANGE: {
            // Zeroed so that a refused query leaves defined values to copy. An error recorded in
            // the frame then stops the write at the end, as zeroOnError stays false here.
            float range[2] = {};
            RECON_HOST(glGetFloatv, pname, range);
            f.fail(hostError());
            // The float bits are carried unchanged in the Value and turned into the call's element
            // type by convert.
            uint32_t b[2];
            memcpy(b, range, 8);
            one(From::Float, b[0]);
            one(From::Float, b[1]);
            double targetMin = 0, targetMax = 0;
            // Both ends must be in the message before they are compared. Without them, or when the
            // target does not run its own library, the host's range is written.
            if (execution && target_data.at(0, &targetMin) && target_data.at(1, &targetMax)) {
                // The upper end decides. With a target range of 1 to 8, a host reaching 10 leaves
                // the target's answer alone, while a host reaching 7.5 replaces both numbers.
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
        case GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT:
        case GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT: {
            GLint64 value = 0;
            RECON_HOST(glGetInteger64v, pname, &value);
            if (f.fail(hostError()) != 0)
                return;
            // Starts as the host's alignment and stays so when there is no target answer or when
            // either value is 0.
            int64_t lcm = value;
            double target = 0;
            if (execution && target_data.at(0, &target)) {
                const int64_t t = int64_t(target);
                // -1 for a negative value, whose product is a multiple of the host's alignment all
                // the same.
                if (t != 0 && value != 0)
                    lcm = int64_t(value) / gles20_shared_get_gcd(value, t) * t;
                // Warns just when the target's number changes: 64 raised to 256 is logged, while a
                // target that already reported 256 is not.
                if (lcm != t) {
                    char theirs[48];
                    if (type == GET_FLOATV)
                        snprintf(theirs, sizeof theirs, "%f", target);
                    else if (elementBytes(type) == 8)
                        snprintf(theirs, sizeof theirs, "%ld", long(t));
                    else
                        snprintf(theirs, sizeof theirs, "%d", int(t));
                    log(kWarn, "%s: target side returns value [%s], host side returns value [%ld]. Target side value "
                               "will be overrided by their least common multiple [%ld].",
                        pname == GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT ? "GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT"
                                                                    : "GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT",
                        theirs, long(value), long(lcm));
                }
            }
            one(From::Int64, uint64_t(lcm));
            // The write is forced even if the number equals the target's own, which then merely
            // repeats it.
            forced = true;
            break;
        }
        case GL_MAX_COMPUTE_ATOMIC_COUNTERS:
        case GL_MAX_VERTEX_ATOMIC_COUNTERS:
        case GL_MAX_TESS_CONTROL_ATOMIC_COUNTERS:
        case GL_MAX_TESS_EVALUATION_ATOMIC_COUNTERS:
        case GL_MAX_GEOMETRY_ATOMIC_COUNTERS:
        case GL_MAX_FRAGMENT_ATOMIC_COUNTERS: {
            GLint value = 0;
            RECON_HOST(glGetIntegerv, pname, &value);
            // A refusal is recorded as an error, yet the limit becomes 0, and zeroOnError lets
            // that 0 through to the target.
            if (f.fail(hostError()) != 0)
                value = 0;
            zeroOnError = true;
            double target = 0;
            // Takes the smaller limit: host 8 and target 4 give 4, host 8 and target 16 give 8. An
            // application keeping to it stays within both.
            if (execution && target_data.at(0, &target) && target < value)
                value = GLint(target);
            one(From::Signed, uint32_t(value));
            forced = true;
            break;
        }
        case GL_NUM_EXTENSIONS: // as many as glGetStringi serves
            one(From::Signed, reconciler_data_num_of_gl_extension_supported(pid, tid, d));
            // Forced because the target library's own count may differ from the number of strings
            // the reconciler can hand out.
            forced = true;
            break;
        case GL_VERTEX_BINDING_BUFFER:
            // A vertex buffer binding has meaning per index, so a call of a non-indexed kind gets
            // 0 without asking the host.
            one(From::Signed, indexed ? vertexBindingBuffer(f, pname, index) : 0);
            break;
        case GL_DITHER:
        case GL_CULL_FACE_MODE:
        case GL_DEPTH_WRITEMASK:
        case GL_DEPTH_FUNC:
        case GL_BLEND_DST_RGB:
        case GL_BLEND_SRC_RGB:
        case GL_BLEND_DST_ALPHA:
        case GL_BLEND_SRC_ALPHA:
        case GL_ACTIVE_TEXTURE: {
            // While state changes are deferred the host may not have received them yet, so the
            // deferred record answers in its place.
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
                // Covers GL_ACTIVE_TEXTURE, the one outer case label without a case of its own
                // here. A label added above needs its own line, or it would report the active
                // unit.
                default: value = gles20_deferral_global_state_get_active_texture_unit(r); break;
                }
                one(From::Unsigned, value);
                break;
            }
            // Without a deferred record GL_DITHER is the context's flag; the host holds the others.
            if (pname == GL_DITHER) {
                // Moves the flag's bit to the bottom and masks the rest, giving 0 or 1; with the
                // flag at position 3, caps of binary 1010 yields 1.
                one(From::Unsigned, (d->fixed.caps >> capBit(GL_DITHER)) & 1);
                break;
            }
            GLint value = 0;
            RECON_HOST(glGetIntegerv, pname, &value);
            // The error is recorded and the code goes on; the check before the final write then
            // holds back the value.
            f.fail(hostError());
            one(From::Signed, uint32_t(value));
            break;
        }
        case GL_IMAGE_BINDING_NAME:
        case GL_IMAGE_BINDING_LEVEL:
        case GL_IMAGE_BINDING_LAYERED:
        case GL_IMAGE_BINDING_LAYER:
        case GL_IMAGE_BINDING_ACCESS:
        case GL_IMAGE_BINDING_FORMAT: return; // nothing of the reconciler's to tell
        default:
            log(kFatal, "Unrecognized pname [%d]. Setting GL_INVALID_ENUM for target side", pname);
            // Reports the enum as invalid to the target, and the return keeps anything from being
            // written to its array.
            f.fail(kInvalidEnum);
            return;
        }
    }
    // Must precede the conversion, since elementBytes gives 4 for an unknown kind and the
    // converters would leave those bytes at 0.
    if (!kindKnown(type)) {
        log(kFatal, "Unrecognized handler [%d]", type);
        return;
    }
    // A recorded error blocks the answer except in the cases that set zeroOnError, where 0 is
    // delivered along with the error.
    if (answer.empty() || !target_array || (f.error && !zeroOnError))
        return;
    std::vector<uint8_t> bytes;
    // Elements are laid end to end in the call's own type: the two line widths take 8 bytes for
    // glGetIntegerv but 2 for glGetBooleanv.
    for (const Value& v : answer)
        convert(v, type, bytes);
    // With the target running its own library, an unforced answer such as the current program is
    // worked out but not sent, and the target's own stays in place.
    if (!execution || forced)
        reconciler_shim_dispatch_write_to_shim_address_space_force(pid, tid, uint32_t(bytes.size()), bytes.data(),
                                                                   target_array);
}

} // namespace

// The 32-bit kinds keep the bit pattern, so 4294967295 reads back as -1 through a GLint, while the
// 64-bit kinds zero-extend and keep 4294967295. The result is false, with out untouched, for a
// kind not listed.
bool gles20_shared_get_convert_from_uint(int kind, uint32_t value, uint8_t* out) {
    switch (kind) {
    case GET_BOOLEANV:
    case GET_BOOLEANI_V: *out = value != 0; return true;
    case GET_FLOATV: put(out, float(value)); return true;
    case GET_INTEGERV:
    case GET_INTEGERI_V: put(out, value); return true;
    case GET_INTEGER64V:
    case GET_INTEGER64I_V: put(out, int64_t(value)); return true;
    }
    return false;
}

// Differs from the unsigned form in the float and 64-bit cases, where the sign is kept: -1 becomes
// -1.0 or a 64-bit -1.
bool gles20_shared_get_convert_from_int(int kind, int32_t value, uint8_t* out) {
    switch (kind) {
    case GET_BOOLEANV:
    case GET_BOOLEANI_V: *out = value != 0; return true;
    case GET_FLOATV: put(out, float(value)); return true;
    case GET_INTEGERV:
    case GET_INTEGERI_V: put(out, value); return true;
    case GET_INTEGER64V:
    case GET_INTEGER64I_V: put(out, int64_t(value)); return true;
    }
    return false;
}

bool gles20_shared_get_convert_from_float(int kind, float value, uint8_t* out) {
    // Truncation and the handling of NaN happen once here, so the integer kinds share them: 7.9
    // gives 7 and -7.9 gives -7.
    const int64_t whole = truncated(value);
    switch (kind) {
    case GET_BOOLEANV:
    case GET_BOOLEANI_V: *out = whole != 0; return true;
    case GET_FLOATV: put(out, value); return true;
    case GET_INTEGERV:
    // The clamp is done in 64 bits before narrowing, so 3e9 becomes 2147483647 and does not wrap
    // to a negative number. The template arguments are spelled out because whole and the limits
    // have different types.
    case GET_INTEGERI_V: put(out, int32_t(std::min<int64_t>(std::max<int64_t>(whole, INT32_MIN), INT32_MAX))); return true;
    case GET_INTEGER64V:
    case GET_INTEGER64I_V: put(out, whole); return true;
    }
    return false;
}

// The 64-bit kinds take the value unchanged. The data model path uses this for the two offset
// alignments and for the binary format counts of 0.
bool gles20_shared_get_convert_from_int64(int kind, int64_t value, uint8_t* out) {
    switch (kind) {
    case GET_BOOLEANV:
    case GET_BOOLEANI_V: *out = uint32_t(uint64_t(value)) != 0; return true;
    case GET_FLOATV: put(out, float(value)); return true;
    case GET_INTEGERV:
    case GET_INTEGERI_V: put(out, uint32_t(uint64_t(value))); return true;
    case GET_INTEGER64V:
    case GET_INTEGER64I_V: put(out, value); return true;
    }
    return false;
}

// Euclid's algorithm: for 16 and 256 the swap gives 256 and 16, the remainder is 0 and the result
// 16. With one argument 0 it returns the other, and 0 for two zeros, so a caller that divides by
// the result must rule that out.
int64_t gles20_shared_get_gcd(int64_t a, int64_t b) {
    if (a < 0 || b < 0)
        return -1;
    if (a < b)
        std::swap(a, b);
    while (b != 0) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Common entry of the glGet handlers: it locks the context, turns away pnames that are not
// supported, then lets the pname's data source decide between the host and the data model.
// target_data may be null; target_array is an address in the target process and is not
// dereferenced here.
void gles20_shared_get_handle(int type, const char* name, int pid, uint64_t tid, uint32_t pname, uint32_t index,
                              uint64_t target_array, const uint8_t* target_data, uint64_t target_bytes,
                              uint32_t target_error) {
    log(kTrace, "gles20_shared_get_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] pname=[%d] "
                "target_result=[%08ld])",
        type, pid, long(tid), pname, long(target_array));
    Frame f(pid, tid, name, target_error);
    // The context data read through f.data below depends on this lock, so nothing may use it
    // earlier.
    if (!f.lock("Could not retrieve context data for <%d, %ld> pid/tid pair."))
        return;
    if ((type == GET_FLOATV || type == GET_INTEGERV) && pname == GL_TEXTURE_BINDING_EXTERNAL_OES &&
        !supportedExtension(f, "GL_OES_EGL_image_external")) {
        log(kError, "Cannot execute glGet*v() as GL_OES_EGL_image_external extension is not supported on both: target "
                    "and host");
        return;
    }
    if (pname == GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT || pname == GL_MAX_PATCH_VERTICES_OES) {
        log(kWarn, pname == GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT
                       ? "Cannot execute glGet*v(), as GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, as the "
                         "EXT_texture_filter_anisotropic is not supported. "
                       : "Cannot execute glGet*v(), as GL_MAX_PATCH_VERTICES_OES, as the "
                         "GL_OES_tessellation_shader is not supported. ");
        // These two pnames hand the error straight to the object manager and not through f.fail.
        // The frame's own report is switched off and the frame unlocked before that call, and this
        // order must be kept.
        f.report = false;
        f.unlock();
        reconciler_object_manager_set_gles_error(pid, tid, kInvalidEnum);
        return;
    }
    _reconciler_helpers_pname_data_source source = PNAME_DATA_SOURCE_HOST;
    uint32_t n = 0;
    // Both lookups have to succeed. The component count is given the context data as well, because
    // some lists, such as the compressed formats, have a length that belongs to the context.
    if (!reconciler_helpers_get_pname_data_source(pname, &source) ||
        !reconciler_helpers_get_number_of_pname_components(pname, f.data, &n)) {
        log(kError, "pname [%d] cannot be recognized - data source could not have been determined. Setting "
                    "GL_INVALID_ENUM target-side",
            pname);
        f.fail(kInvalidEnum);
        return;
    }
    // A known pname with no components is not an error: there is simply nothing to write.
    if (n == 0)
        return;
    const TargetAnswer target{type, target_data, target_bytes};
    // Only the host path takes n; the data model path derives its length from the elements it
    // collects.
    if (source == PNAME_DATA_SOURCE_HOST)
        gles20_shared_get_from_host(f, type, pname, index, n, target_array, target);
    else if (source == PNAME_DATA_SOURCE_DATA_MODEL)
        gles20_shared_get_from_data_model(f, type, pname, index, target_array, target);
    else {
        log(kError, "Unrecognized data source reported for pname [%d]. Setting GL_INVALID_ENUM target-side", pname);
        f.fail(kInvalidEnum);
    }
}

namespace recon::gles2 {
void registerStateQueryHandlers() {
    // Fields are read by position: 0 is the pname and 1 the address for the answer. Trailer 0
    // holds what the target's own library returned, if the message carries it.
    setGlHandler("gles20_glGetBooleanv", [](const GlCall& c) {
        log(kDebug, "gles20_glGetBooleanv(target_process_id=[%d] target_thread_id=[%ld] pname=[%d] "
                    "target_params_ptr=[%16ld])",
            c.pid, long(c.tid), c.i32(0), long(c.u64(1)));
        // The kind must match the GL call, as it sets the width for reading the trailer and for
        // writing the answer. The index is 0 because this form has no indexed binding point.
        gles20_shared_get_handle(GET_BOOLEANV, "gles20_glGetBooleanv", c.pid, c.tid, c.u32(0), 0, c.u64(1),
                                 c.trailer[0], c.trailerBytes[0], c.error);
    });
    setGlHandler("gles20_glGetFloatv", [](const GlCall& c) {
        log(kDebug, "gles20_glGetFloatv(target_process_id=[%d] target_thread_id=[%ld] pname=[%d] "
                    "target_params_ptr=[%16ld])",
            c.pid, long(c.tid), c.i32(0), long(c.u64(1)));
        // As GET_FLOATV, the trailer is read as 4-byte floats; with an integer kind the same bytes
        // would be compared as unrelated numbers.
        gles20_shared_get_handle(GET_FLOATV, "gles20_glGetFloatv", c.pid, c.tid, c.u32(0), 0, c.u64(1), c.trailer[0],
                                 c.trailerBytes[0], c.error);
    });
    setGlHandler("gles20_glGetIntegerv", [](const GlCall& c) {
        log(kDebug, "gles20_glGetIntegerv(target_process_id=[%d] target_thread_id=[%ld] pname=[%d] "
                    "target_params_ptr=[%16ld])",
            c.pid, long(c.tid), c.i32(0), long(c.u64(1)));
        // A 64-bit kind here would write 8 bytes per value into an array that the application
        // sized for 4-byte integers.
        gles20_shared_get_handle(GET_INTEGERV, "gles20_glGetIntegerv", c.pid, c.tid, c.u32(0), 0, c.u64(1),
                                 c.trailer[0], c.trailerBytes[0], c.error);
    });
}
} // namespace recon::gles2
