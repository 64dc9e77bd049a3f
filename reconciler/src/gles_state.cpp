// The GLES handlers of the fixed-function state, as rows over one frame (lock, host call,
// host error, record, unlock, error report), and the error, string and capability queries.
#include <GLES3/gl32.h>

#include <cstring>
#include <string>

#include "reconciler/deferral.h"
#include "reconciler/egl_handlers.h"
#include "reconciler/egl_objects.h"
#include "reconciler/extensions.h"
#include "reconciler/gles2.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"

using namespace recon;

namespace recon {
// Applies the target's fixed-function state calls to the host and keeps a record of what the host
// accepted. Most calls are rows of kStateRows, all run by stateHandler: lock the context data,
// call the host, read its error, record on success, unlock, report the error. Capabilities, the
// depth function, errors and strings have handlers of their own because they skip host calls or
// answer from records. All share the per-context data, whose deferred state must stay in step with
// the recorded fields. capBit gives a capability's position in the recorded flags, or -1 if it is
// not tracked. registerGlesStateHandlers connects everything to the decoder.
int capBit(uint32_t cap) {
    for (int i = 0; i < int(sizeof kTrackedCaps / sizeof kTrackedCaps[0]); ++i) {
        if (kTrackedCaps[i] == cap)
            return i;
    }
    return -1;
}
} // namespace recon

namespace {

using Gles = hostwire_gles_imports;
// Retrieve and Acquire differ only in the wording of the message for a missing context. None means
// more: stateHandler then takes no lock and has no context data, so such a row runs without a
// context and its record function is not called.
enum class Fatal : uint8_t { Retrieve, Acquire, None };

// One fixed-function handler: its host call, what it records after a host success, the ERROR
// line of a host failure (or none) and the FATAL text of a missing context.
struct StateRow {
    // The name the row is registered under, also given to the error report. It must match a
    // decoder row, or registration fails with a logged error.
    const char* handler;
    const char* call;
    // Besides counting host calls, this identifies the row: stateHandler compares it to single out
    // the colour masks, the attribute formats and glActiveTexture.
    _reconciler_call counter;
    void (*host)(const Gles& g, const GlCall& c);
    // May be null when there is nothing to keep, except in the glActiveTexture row, whose deferred
    // path calls it without a test.
    void (*record)(_reconciler_context_data& d, const GlCall& c);
    const char* failure;
    Fatal fatal;
};

// Finds the recorded field for a pixel store parameter, so that one setter serves both the pack
// and the unpack side. Null means the parameter has no field, and the caller has to test for it.
// The two tokens written as numbers have no name in the GLES headers.
int32_t* pixelStoreField(FixedState& s, uint32_t pname) {
    switch (pname) {
    case GL_PACK_ALIGNMENT: return &s.pack.alignment;
    case GL_PACK_ROW_LENGTH: return &s.pack.rowLength;
    case 0x806C /* GL_PACK_IMAGE_HEIGHT */: return &s.pack.imageHeight;
    case GL_PACK_SKIP_PIXELS: return &s.pack.skipPixels;
    case GL_PACK_SKIP_ROWS: return &s.pack.skipRows;
    case 0x806B /* GL_PACK_SKIP_IMAGES */: return &s.pack.skipImages;
    case GL_UNPACK_ALIGNMENT: return &s.unpack.alignment;
    case GL_UNPACK_ROW_LENGTH: return &s.unpack.rowLength;
    case GL_UNPACK_IMAGE_HEIGHT: return &s.unpack.imageHeight;
    case GL_UNPACK_SKIP_PIXELS: return &s.unpack.skipPixels;
    case GL_UNPACK_SKIP_ROWS: return &s.unpack.skipRows;
    case GL_UNPACK_SKIP_IMAGES: return &s.unpack.skipImages;
    default: return nullptr;
    }
}

// What each row records after a host success; the rows name them (data/calls/fixed_state.json).
namespace records {
using Data = _reconciler_context_data;
// Keeps the whole token, GL_TEXTURE0 plus the unit, and not the bare unit number.
void activeTexture(Data& d, const GlCall& c) { d.active_texture = c.u32(0); }
void blendColor(Data& d, const GlCall& c) {
    for (int i = 0; i < 4; ++i)
        d.fixed.blendColor[i] = c.f32(i);
}
void blendEquation(Data& d, const GlCall& c) { d.blend_equation[0] = d.blend_equation[1] = c.u32(0); }
void blendEquationSeparate(Data& d, const GlCall& c) {
    d.blend_equation[0] = c.u32(0);
    d.blend_equation[1] = c.u32(1);
}
// The host took a fixed value at once: the deferred record follows, nothing left to replay.
void applied(Data& d) { gles20_deferral_global_state_mark_fixed_applied(d.deferred_global); }
// blendFactors holds source RGB, source alpha, destination RGB and destination alpha, in that
// order. One pair therefore fills neighbouring slots: glBlendFunc(GL_SRC_ALPHA, GL_ONE) gives
// {GL_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE, GL_ONE}.
void blendFunc(Data& d, const GlCall& c) {
    d.fixed.blendFactors[0] = d.fixed.blendFactors[1] = c.u32(0);
    d.fixed.blendFactors[2] = d.fixed.blendFactors[3] = c.u32(1);
    gles20_deferral_global_state_set_blend_rgba(d.deferred_global, c.u32(0), c.u32(1));
    applied(d);
}
// GL passes source RGB, destination RGB, source alpha, destination alpha, while the record groups
// by source and destination. That is why arguments 1 and 2 land in slots 2 and 1; the deferral
// call keeps the GL order.
void blendFuncSeparate(Data& d, const GlCall& c) {
    d.fixed.blendFactors[0] = c.u32(0);
    d.fixed.blendFactors[2] = c.u32(1);
    d.fixed.blendFactors[1] = c.u32(2);
    d.fixed.blendFactors[3] = c.u32(3);
    gles20_deferral_global_state_set_blend_rgb_alpha(d.deferred_global, c.u32(0), c.u32(1), c.u32(2), c.u32(3));
    applied(d);
}
// The indexed forms: the non-indexed record (what glGet answers, buffer 0's) follows buffer 0 only.
void blendEquationi(Data& d, const GlCall& c) {
    if (c.u32(0) == 0)
        d.blend_equation[0] = d.blend_equation[1] = c.u32(1);
}
void blendEquationSeparatei(Data& d, const GlCall& c) {
    if (c.u32(0) == 0) {
        d.blend_equation[0] = c.u32(1);
        d.blend_equation[1] = c.u32(2);
    }
}
// Argument 0 is the draw buffer, so the factors start at 1. For another buffer the deferred state
// is left alone as well, since it follows the non-indexed value.
void blendFunci(Data& d, const GlCall& c) {
    if (c.u32(0) != 0)
        return;
    d.fixed.blendFactors[0] = d.fixed.blendFactors[1] = c.u32(1);
    d.fixed.blendFactors[2] = d.fixed.blendFactors[3] = c.u32(2);
    gles20_deferral_global_state_set_blend_rgba(d.deferred_global, c.u32(1), c.u32(2));
    applied(d);
}
void blendFuncSeparatei(Data& d, const GlCall& c) {
    if (c.u32(0) != 0)
        return;
    d.fixed.blendFactors[0] = c.u32(1);
    d.fixed.blendFactors[2] = c.u32(2);
    d.fixed.blendFactors[1] = c.u32(3);
    d.fixed.blendFactors[3] = c.u32(4);
    gles20_deferral_global_state_set_blend_rgb_alpha(d.deferred_global, c.u32(1), c.u32(2), c.u32(3), c.u32(4));
    applied(d);
}
void clearDepth(Data& d, const GlCall& c) { d.depth_clear = c.f32(0); }
void clearStencil(Data& d, const GlCall& c) { d.fixed.clearStencil = c.i32(0); }
void cullFace(Data& d, const GlCall& c) {
    // The value is kept twice, in the context data and in the deferred state. Both are set before
    // the deferred one is marked as applied, so that the mark covers the new value.
    d.cull_face = c.u32(0);
    gles20_deferral_global_state_set_cull_mode(d.deferred_global, c.u32(0));
    applied(d);
}
void depthMask(Data& d, const GlCall& c) {
    d.fixed.depthMask = c.u8(0) != 0;
    gles20_deferral_global_state_set_depth_writemask(d.deferred_global, c.u8(0) != 0);
    applied(d);
}
void depthRange(Data& d, const GlCall& c) {
    d.fixed.depthRange[0] = c.f32(0);
    d.fixed.depthRange[1] = c.f32(1);
}
void frontFace(Data& d, const GlCall& c) { d.front_face = c.u32(0); }
void hint(Data& d, const GlCall& c) { d.fixed.hint = c.u32(1); }
void lineWidth(Data& d, const GlCall& c) { d.line_width = c.f32(0); }
void pixelStore(Data& d, const GlCall& c) {
    // Records run only after the host accepted the call, so a null here means a parameter the host
    // knows and this table does not. It is logged and nothing is stored.
    int32_t* f = pixelStoreField(d.fixed, c.u32(0));
    if (!f) {
        log(kFatal, "Unrecognized pname [%d]", c.i32(0));
        return;
    }
    *f = c.i32(1);
    // The two alignments also have fields of their own outside FixedState. Both copies must change
    // together, or code reading one would disagree with code reading the other.
    if (c.u32(0) == GL_PACK_ALIGNMENT)
        d.pack_alignment = c.i32(1);
    if (c.u32(0) == GL_UNPACK_ALIGNMENT)
        d.unpack_alignment = c.i32(1);
}
void polygonOffset(Data& d, const GlCall& c) {
    d.fixed.polygonOffset[0] = c.f32(0);
    d.fixed.polygonOffset[1] = c.f32(1);
}
void sampleCoverage(Data& d, const GlCall& c) {
    d.fixed.sampleCoverageValue = c.f32(0);
    d.fixed.sampleCoverageInvert = c.u8(1) != 0;
}
void scissor(Data& d, const GlCall& c) {
    for (int i = 0; i < 4; ++i)
        d.scissor[i] = c.i32(i);
}
void viewport(Data& d, const GlCall& c) {
    for (int i = 0; i < 4; ++i)
        d.viewport[i] = c.i32(i);
}
// The faces a separate setter names: front, back or both.
bool names(uint32_t face, int i) { return face == GL_FRONT_AND_BACK || face == (i ? GL_BACK : GL_FRONT); }
void stencilFunc(Data& d, const GlCall& c) {
    for (StencilFace& f : d.fixed.stencil) {
        f.func = c.u32(0);
        f.ref = c.i32(1);
        f.mask = c.u32(2);
    }
}
void stencilFuncSeparate(Data& d, const GlCall& c) {
    for (int i = 0; i < 2; ++i) {
        if (names(c.u32(0), i)) {
            d.fixed.stencil[i].func = c.u32(1);
            d.fixed.stencil[i].ref = c.i32(2);
            d.fixed.stencil[i].mask = c.u32(3);
        }
    }
}
void stencilMask(Data& d, const GlCall& c) {
    for (StencilFace& f : d.fixed.stencil)
        f.mask = c.u32(0);
}
void stencilMaskSeparate(Data& d, const GlCall& c) {
    for (int i = 0; i < 2; ++i)
        if (names(c.u32(0), i))
            d.fixed.stencil[i].mask = c.u32(1);
}
void stencilOp(Data& d, const GlCall& c) {
    for (StencilFace& f : d.fixed.stencil) {
        f.fail = c.u32(0);
        f.zfail = c.u32(1);
        f.zpass = c.u32(2);
    }
}
void stencilOpSeparate(Data& d, const GlCall& c) {
    // Index 0 is the front face and 1 the back: GL_BACK changes stencil[1] only, and
    // GL_FRONT_AND_BACK changes both.
    for (int i = 0; i < 2; ++i) {
        if (names(c.u32(0), i)) {
            d.fixed.stencil[i].fail = c.u32(1);
            d.fixed.stencil[i].zfail = c.u32(2);
            d.fixed.stencil[i].zpass = c.u32(3);
        }
    }
}
} // namespace records

using namespace records;
// Builds one StateRow from a bare GL entry name: the name becomes the message text, the counter
// constant and the member of the host table. args is a parenthesised list placed right after
// g.call. The lambda captures nothing, so it converts to the plain function pointer in the row,
// and it does nothing when the host lacks the entry. The cast to void keeps calls without
// arguments free of an unused parameter warning.
#define STATE_ROW(handler, call, args, record, failure, fatal)                                                         \
    {handler, #call, CALL_HOST_##call, [](const Gles& g, const GlCall& c) { (void)c; if (g.call) g.call args; }, record, failure,   \
     Fatal::fatal},
const StateRow kStateRows[] = {
#include "reconciler_fixed_state.inc"
};
#undef STATE_ROW

// A compile-time constant, because MakeHandlers needs it as a template argument.
constexpr int kStateRowCount = int(sizeof kStateRows / sizeof kStateRows[0]);

// Can be null when there is no host table; the callers test for that before using it.
const Gles* glesTable() { return reconciler_imports_get_gles_ptrs(); }
void counted(_reconciler_call c) { reconciler_test_support_increment_hostside_call_counter(c); }
// glGetError clears the flag it returns, so this has to follow the call it belongs to at once. An
// error left unread would be blamed on the next call.
uint32_t hostError(const Gles& g) {
    // A host without the entry answers no error, as its missing calls do nothing.
    uint32_t e = g.glGetError ? g.glGetError() : 0;
    counted(CALL_HOST_glGetError);
    return e;
}
// A row whose line the decoder printed before the handler prints no second one.
void debugLine(const GlCall& c) {
    // The level is tested first, so the description is not built when debug logging is off.
    if (logOn(kDebug) && !hasGlDebugLine(*c.row))
        log(kDebug, "%s", describeCall(c.row->handler, c).c_str());
}
} // namespace

// No lock and nothing recorded: the mask is the host's alone.
void gles20_shared_color_mask(int kind, int pid, uint64_t tid, uint32_t index, uint8_t red, uint8_t green,
                              uint8_t blue, uint8_t alpha, uint32_t target_error) {
    log(kDebug,
        "gles20_shared_color_mask(target_process_id=[%d] target_thread_id=[%ld] index=[%d] r=[%d] g=[%d] b=[%d] "
        "a=[%d])",
        pid, long(tid), int(index), red, green, blue, alpha);
    uint32_t error = 0;
    if (const Gles* g = glesTable()) {
        // index matters to the indexed form only. An unknown kind is logged and makes no host
        // call, but the host's error is still read and reported below.
        switch (kind) {
        case COLOR_MASK:
            if (g->glColorMask)
                g->glColorMask(red, green, blue, alpha);
            counted(CALL_HOST_glColorMask);
            break;
        case COLOR_MASKI:
            if (g->glColorMaski)
                g->glColorMaski(index, red, green, blue, alpha);
            counted(CALL_HOST_glColorMaski);
            break;
        default: log(kError, "Unrecognized handler [%d] requested", kind); break;
        }
        error = hostError(*g);
    }
    reconciler_object_manager_set_and_check_error_code(pid, tid, "gles20_shared_color_mask", target_error, error);
}

namespace {

// The frame every row runs through; the row is found by the call's handler name once.
template <int I>
void stateHandler(const GlCall& c) {
    // A handler receives only the call, so the row number has to be part of the function's type.
    // Each row gets its own instance of this template.
    const StateRow& row = kStateRows[I];
    debugLine(c);
    // Both colour masks run through the routine they share.
    if (row.counter == CALL_HOST_glColorMask) {
        // The shared routine makes the host call and reports the error itself. Going on after it
        // would do both a second time.
        gles20_shared_color_mask(COLOR_MASK, c.pid, c.tid, 0, c.u8(0), c.u8(1), c.u8(2), c.u8(3), c.error);
        return;
    }
    if (row.counter == CALL_HOST_glColorMaski) {
        // Argument 0 is the draw buffer here, so the four channels move up to 1 through 4.
        gles20_shared_color_mask(COLOR_MASKI, c.pid, c.tid, c.u32(0), c.u8(1), c.u8(2), c.u8(3), c.u8(4), c.error);
        return;
    }
    // The two attribute formats run through the format routine they share (kind 1 without
    // normalized), which names itself.
    if ((row.counter == CALL_HOST_glVertexAttribFormat || row.counter == CALL_HOST_glVertexAttribIFormat) &&
        logOn(kTrace)) {
        // Only the trace line is special; the call itself goes on through the common path. The
        // integer format has no normalized argument, so its relative offset is argument 3 instead
        // of 4.
        const bool integer = row.counter == CALL_HOST_glVertexAttribIFormat;
        log(kTrace,
            "gles31_shared_vertex_attrib_format_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] "
            "attribindex=[%x] size=[%x] type=[%x] normalized=[%d] relativeoffset=[%x])\n",
            integer ? 1 : 0, c.pid, long(c.tid), c.u32(0), c.u32(1), c.u32(2), integer ? 0 : int(c.u8(3)),
            c.u32(integer ? 3 : 4));
    }
    uint32_t error = 0;
    const Gles* g = glesTable();
    _reconciler_context_data* data = nullptr;
    if (row.fatal != Fatal::None) {
        data = reconciler_object_manager_lock_context_data(c.pid, c.tid);
        if (!data) {
            char text[200];
            snprintf(text, sizeof text,
                     row.fatal == Fatal::Acquire ? "Could not acquire context data for <%d, %ld> pid/tid pair. "
                                                 : "Could not retrieve context data for current <%d, %ld> pid/tid pair. ",
                     c.pid, long(c.tid));
            log(kFatal, "%s%s() will not execute.", text, row.call);
            // There is no lock to release at this point. The target's error is still reported,
            // against a host error of 0 because the host was not called.
            reconciler_object_manager_set_and_check_error_code(c.pid, c.tid, row.handler, c.error, 0);
            return;
        }
    }
    if (data && data->deferred_global && row.counter == CALL_HOST_glActiveTexture) {
        // Deferred: the unit reaches the host with the next call that depends on it.
        const uint32_t unit = c.u32(0);
        // The host is not asked on this path, so the range check must be made here. With 96 units
        // the last valid token is GL_TEXTURE0 + 95, and GL_TEXTURE0 + 96 is refused. A refused
        // unit changes neither the deferred state nor the record.
        if (unit < GL_TEXTURE0 || unit - GL_TEXTURE0 >= data->target_constants.max_combined_texture_image_units) {
            log(kError, "glActiveTexture(0x%x) names none of the context's %u texture units, GL_INVALID_ENUM is "
                        "generated",
                unit, data->target_constants.max_combined_texture_image_units);
            error = GL_INVALID_ENUM;
        } else {
            gles20_deferral_global_state_set_active_texture_unit(data->deferred_global, unit);
            row.record(*data, c);
        }
    } else if (g) {
        row.host(*g, c);
        counted(row.counter);
        error = hostError(*g);
        // Recording only after success keeps the context data equal to the host's state; a refused
        // value would otherwise be taken as current by later calls. A row without a failure text
        // still passes its error to the report below.
        if (error == 0) {
            if (row.record && data)
                row.record(*data, c);
        } else if (row.failure) {
            log(kError, "%s", row.failure);
        }
    }
    // data is null for rows of kind None, which took no lock. Where a handler in this file holds
    // the lock, it releases it before reporting the error.
    if (data)
        reconciler_object_manager_unlock_context_data(data);
    reconciler_object_manager_set_and_check_error_code(c.pid, c.tid, row.handler, c.error, error);
}

// Expands the row numbers into an array of function pointers, so that table[i] is the handler for
// kStateRows[i].
template <int... I>
struct StateHandlers {
    static constexpr GlHandler table[] = {&stateHandler<I>...};
};
// Before C++17 a static constexpr member that is indexed at run time also needs this definition
// outside the class, or the link fails.
template <int... I>
constexpr GlHandler StateHandlers<I...>::table[];

// Counts down from N and puts each number in front of the list. For 3 rows it goes from <3> to <2,
// 2>, <1, 1, 2> and <0, 0, 1, 2>, which ends as StateHandlers<0, 1, 2>. The recursion is as deep
// as the table is long, so a very long table can meet the compiler's template depth limit.
template <int N, int... I>
struct MakeHandlers : MakeHandlers<N - 1, N - 1, I...> {};
template <int... I>
struct MakeHandlers<0, I...> {
    using type = StateHandlers<I...>;
};

// ---- capabilities ----

// Whether the bound draw surface's configuration lets the host enable the capability: false only
// for a depth or stencil test without that buffer; true when the surface cannot be told.
bool surfaceHasBuffer(const GlCall& c, uint32_t cap) {
    uint64_t display = 0, draw = 0, read = 0;
    _reconciler_surface s;
    _reconciler_object_manager_config cfg;
    if (!reconciler_object_manager_get_bound_target_surfaces(c.pid, c.tid, &display, &draw, &read) ||
        !reconciler_object_manager_get_surface(c.pid, draw, &s) ||
        !reconciler_object_manager_get_config_data(c.pid, c.tid, display, s.config, false, &cfg.alpha, &cfg.blue,
                                                   &cfg.depth, &cfg.green, &cfg.samples, &cfg.red, &cfg.stencil,
                                                   &cfg.configId)) {
        // The three lookups run in order because each needs the one before: the bound surfaces
        // give the display and draw surface, and the surface gives the configuration. If one
        // fails, the enable is still allowed and the message is the only trace.
        log(kFatal, "Bound draw surface or its config data validation failed.");
        if (cap == GL_DEPTH_TEST)
            log(kFatal, "Could not retrieve depth size for currently bound draw surface.");
        if (cap == GL_STENCIL_TEST)
            log(kFatal, "Could not retrieve stencil size for currently bound draw surface.");
        return true;
    }
    // Without a depth buffer GL lets every fragment pass the depth test. A host surface that does
    // have one could reject fragments the target would show, so the enable is held back.
    if (cap == GL_DEPTH_TEST && cfg.depth == 0) {
        log(kDebug, "Target side EGLConfig has no depth size, but glEnabled(GL_DEPTH_TEST) is called on target side.The "
                    "host side will ignore the call of glEnabled(GL_DEPTH_TEST), but this potentially maycause some "
                    "unexpected behaviors.");
        return false;
    }
    if (cap == GL_STENCIL_TEST && cfg.stencil == 0) {
        log(kDebug, "Target side EGLConfig has no stencil size, but glEnabled(GL_STENCIL_TEST) is called on target "
                    "side.The host side will ignore the call of glEnabled(GL_STENCIL_TEST), but this potentially "
                    "maycause some unexpected behaviors.");
        return false;
    }
    return true;
}

// glEnable and glDisable, and their indexed forms. Capabilities are kept per index (GL_BLEND per
// draw buffer, the scissor test per viewport, as the host keeps them): the plain forms set every
// index, an indexed form is skipped only on its own index's flag.
void enableOrDisable(const GlCall& c, bool enable, bool indexed = false) {
    debugLine(c);
    const uint32_t cap = c.u32(0);
    const uint32_t index = indexed ? c.u32(1) : 0;
    const char* call = indexed ? (enable ? "glEnablei" : "glDisablei") : (enable ? "glEnable" : "glDisable");
    uint32_t error = 0;
    const Gles* g = glesTable();
    _reconciler_context_data* data = reconciler_object_manager_lock_context_data(c.pid, c.tid);
    if (!data) {
        log(kFatal, "Could not acquire context data for <%d, %ld> pid/tid pair. %s() will not execute.", c.pid,
            long(c.tid), call);
        reconciler_object_manager_set_and_check_error_code(c.pid, c.tid, c.row->handler, c.error, 0);
        return;
    }
    // The routines the indexed forms share name themselves; glEnable and glDisable are index 0.
    if (enable)
        log(kDebug, "gles20_shared_enable_helper(target_process_id=[%d] target_thread_id=[%ld] cap=[0x%x] index=[%d])",
            c.pid, long(c.tid), cap, int(index));
    else
        log(kDebug, "gles20_shared_disable_helper(cap=[0x%x] index=[%d])", cap, int(index));
    // This is -1 for an untracked capability, so it may be used only after the validity check.
    // That check and capBit have to agree on the tokens, or the array below would be indexed out
    // of range.
    const int bit = capBit(cap);
    if (!reconciler_data_model_is_cap_valid(cap)) {
        log(kError, "Cap[0x%x] is not one of the allowed values, GL_INVALID_ENUM is generated", cap);
        error = GL_INVALID_ENUM;
    } else {
        uint32_t& indices = data->fixed.capIndices[bit];
        // An index beyond the recorded ones always reaches the host, which judges the index.
        const bool recorded = !indexed || index < 32;
        // Tells whether the capability already stands as requested. For an index of 32 or more
        // there is no flag, so it is set to the opposite of the request: enabling index 40 gives
        // false, disabling it gives true, and the host is called both times.
        bool on;
        if (indexed)
            on = recorded ? ((indices >> index) & 1) != 0 : !enable;
        else if (data->deferred_global && (indices == 0 || indices == ~0u)) // indices that agree
            on = gles20_deferral_global_state_get_rendering_mode_enabled_status(data->deferred_global, cap);
        else // set on every index for an enable, on any for a disable
            on = enable ? indices == ~0u : indices != 0;
        // With only index 0 set, a plain enable finds on false because not all indices are set,
        // and a plain disable finds it true because one is. Both reach the host, which a single
        // flag for the capability could not ensure.
        bool callHost = enable != on;
        if (!callHost)
            log(kDebug, enable ? "%d is already enabled, host side won't be executed."
                               : "%d is not enabled, host side won't be executed.",
                int(cap));
        bool record = callHost && recorded;
        // Every enable the host would run looks the draw surface up, so a lost one is told whatever
        // the capability; only the depth and stencil tests are skipped for want of a buffer, and a
        // skipped one stays disabled, so the next enable tests the surface again.
        if (callHost && enable && !surfaceHasBuffer(c, cap)) {
            callHost = false;
            record = false;
        }
        if (callHost && g) {
            if (indexed && enable && g->glEnablei)
                g->glEnablei(cap, index);
            else if (indexed && !enable && g->glDisablei)
                g->glDisablei(cap, index);
            else if (!indexed && enable && g->glEnable)
                g->glEnable(cap);
            else if (!indexed && !enable && g->glDisable)
                g->glDisable(cap);
            // The counter goes up even when the host table lacks the entry and nothing was called.
            counted(indexed ? (enable ? CALL_HOST_glEnablei : CALL_HOST_glDisablei)
                            : (enable ? CALL_HOST_glEnable : CALL_HOST_glDisable));
            error = hostError(*g);
            if (error)
                log(kError, "%s() failed, host side rendering mode status won't be updated.", call);
        }
        if (record && error == 0) {
            // An indexed call changes one bit: enabling index 2 on a mask of 1 gives 5. A plain
            // call sets or clears all 32. The shift stays in range because an index of 32 or more
            // is not recorded.
            indices = indexed ? (enable ? indices | (1u << index) : indices & ~(1u << index)) : (enable ? ~0u : 0);
            const bool now = (indices & 1) != 0;
            // caps mirrors index 0 with one bit per capability, so glEnablei on index 3 alone
            // leaves it unchanged. The position comes from capBit and must stay below 32 for this
            // shift.
            data->fixed.caps = now ? data->fixed.caps | (1u << bit) : data->fixed.caps & ~(1u << bit);
            // The deferred state has a single flag per capability, so it follows the plain forms
            // and index 0 only.
            if (!indexed || index == 0) {
                gles20_deferral_global_state_set_rendering_mode_enabled_status(data->deferred_global, cap, now);
                if (callHost)
                    gles20_deferral_global_state_mark_fixed_applied(data->deferred_global);
            }
        }
    }
    reconciler_object_manager_unlock_context_data(data);
    reconciler_object_manager_set_and_check_error_code(c.pid, c.tid, c.row->handler, c.error, error);
}
// Gives enableOrDisable the one-argument form a registered handler needs; its default argument is
// not part of its type.
void gles20_glEnable(const GlCall& c) { enableOrDisable(c, true); }

void gles20_glDepthFunc(const GlCall& c) {
    debugLine(c);
    uint32_t error = 0;
    _reconciler_context_data* data = reconciler_object_manager_lock_context_data(c.pid, c.tid);
    if (!data) {
        log(kFatal, "Could not retrieve context data for current <%d, %ld> pid/tid pair. glDepthFunc() will not execute.",
            c.pid, long(c.tid));
        reconciler_object_manager_set_and_check_error_code(c.pid, c.tid, c.row->handler, c.error, 0);
        return;
    }
    const Gles* g = glesTable();
    // A value equal to the recorded one is not sent: of two glDepthFunc(GL_LEQUAL) calls in a row,
    // the second stays here and reports a host error of 0. This works only while depth_func
    // matches the host, so any other code that changes the host's depth function must update it
    // too.
    if (data->depth_func == c.u32(0)) {
        log(kDebug, "Current depth buffer func is already used fir depth buffer comparasion. Host side doesn't need to "
                    "execute.");
    } else if (g && g->glDepthFunc) {
        g->glDepthFunc(c.u32(0));
        counted(CALL_HOST_glDepthFunc);
        error = hostError(*g);
        if (error == 0) {
            // The record, the deferred value and its mark change together, and only after the host
            // accepted the function. After a refusal the old value stays, so the same request is
            // sent to the host again next time.
            data->depth_func = c.u32(0);
            gles20_deferral_global_state_set_depth_func(data->deferred_global, c.u32(0));
            gles20_deferral_global_state_mark_fixed_applied(data->deferred_global);
        } else
            log(kError, "glDepthFunc() failed on host side, host side depth func in context data won't be updated.");
    }
    reconciler_object_manager_unlock_context_data(data);
    reconciler_object_manager_set_and_check_error_code(c.pid, c.tid, c.row->handler, c.error, error);
}
void gles20_glDisable(const GlCall& c) { enableOrDisable(c, false); }

void gles20_glIsEnabled(const GlCall& c) {
    debugLine(c);
    const uint32_t cap = c.u32(0);
    uint8_t answer = 0;
    uint32_t error = 0;
    _reconciler_context_data* data = reconciler_object_manager_lock_context_data(c.pid, c.tid);
    if (!data) {
        log(kFatal, "Could not acquire context data for <%d, %ld> pid/tid pair. glIsEnabled() will not execute.", c.pid,
            long(c.tid));
        return;
    }
    const Gles* g = glesTable();
    // GL_DITHER is answered from the record without a host call, so no host error can arise for
    // it. Other tokens, unknown ones included, go to the host, which judges them. Without a host
    // entry the answer stays 0.
    if (cap == GL_DITHER) {
        answer = reconciler_data_model_is_rendering_mode_enabled(data, cap);
    } else if (g && g->glIsEnabled) {
        answer = g->glIsEnabled(cap);
        counted(CALL_HOST_glIsEnabled);
        error = hostError(*g);
    }
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 1, &answer);
    reconciler_object_manager_unlock_context_data(data);
    reconciler_object_manager_set_and_check_error_code(c.pid, c.tid, c.row->handler, c.error, error);
}

// GL_DITHER answers the recorded flag; the host answers every other capability.
void gles32_glIsEnabledi(const GlCall& c) {
    debugLine(c);
    const uint32_t cap = c.u32(0), index = c.u32(1);
    uint8_t answer = 0;
    uint32_t error = 0;
    _reconciler_context_data* data = reconciler_object_manager_lock_context_data(c.pid, c.tid);
    if (!data) {
        log(kFatal, "Could not acquire context data for <%d, %ld> pid/tid pair. glIsEnabledi() will not execute.",
            c.pid, long(c.tid));
        return;
    }
    const Gles* g = glesTable();
    if (cap == GL_DITHER) {
        // The flag is the one for index 0, whatever index was asked for. The result is cut to a
        // single bit because it is returned as a GLboolean.
        answer = (data->fixed.caps >> capBit(GL_DITHER)) & 1;
    } else if (g && g->glIsEnabledi) {
        answer = g->glIsEnabledi(cap, index);
        counted(CALL_HOST_glIsEnabledi);
        error = hostError(*g);
    }
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 1, &answer);
    reconciler_object_manager_unlock_context_data(data);
    reconciler_object_manager_set_and_check_error_code(c.pid, c.tid, c.row->handler, c.error, error);
}

// ---- errors and strings ----

void gles20_glGetError(const GlCall& c) {
    // Answers from the error stored for the thread and does not ask the host. The other handlers
    // read the host's error after their calls, which clears it there, so the host would have
    // nothing left to tell. If no stored error can be had, the answer is 0, which is GL_NO_ERROR.
    log(kDebug, "gles20_glGetError(target_process_id=[%d] target_thread_id=[%ld])", c.pid, long(c.tid));
    uint32_t error = 0;
    if (!reconciler_object_manager_get_gles_error(c.pid, c.tid, &error))
        error = 0;
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &error);
    log(kDebug, "gles20_glGetError(target_process_id=[%d] target_thread_id=[%ld])=%#x", c.pid, long(c.tid), error);
}

void gles20_glGetString(const GlCall& c) {
    debugLine(c);
    const uint32_t name = c.u32(0);
    // In this mode the target's own string stands. The target's error is passed as the host's too,
    // so the two cannot differ. The extension list is the exception and goes on below.
    if (settings()->reconciler_settings.callOnTargetAPIEnabled && name != GL_EXTENSIONS) {
        reconciler_object_manager_set_and_check_error_code(c.pid, c.tid, c.row->handler, c.error, c.error);
        return;
    }
    uint32_t pointer = 0;
    reconciler_shim_dispatch_get_target_pointer_size(c.pid, c.tid, &pointer);
    // Any width other than 4, including the 0 left by a failed query, is treated as 8.
    if (pointer != 4)
        pointer = 8;
    // An address in target memory, not host memory; 0 is the NULL the target sees when anything
    // below fails.
    uint64_t answer = 0;
    uint32_t error = 0;
    _reconciler_context_data* data = reconciler_object_manager_lock_context_data(c.pid, c.tid);
    if (!data) {
        log(kFatal, "Could not retrieve context data for <%d, %ld> pid/tid pair. Setting GL_INVALID_ENUM target-side",
            c.pid, long(c.tid));
        reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, uint8_t(pointer), &answer);
        reconciler_object_manager_set_and_check_error_code(c.pid, c.tid, c.row->handler, c.error, GL_INVALID_ENUM);
        return;
    }
    auto known = data->fixed.strings.find(name);
    const Gles* g = glesTable();
    if (name == GL_EXTENSIONS) {
        // The context's own list, also while the target runs the call.
        reconciler_data_num_of_gl_extension_supported(c.pid, c.tid, data);
        _reconciler_extensions& r = data->gl_extensions;
        // The block is allocated once per context and its address reused, so repeated calls return
        // the same pointer. After a failed allocation the address is still 0 and the next call
        // tries again.
        if (!r.targetString) {
            const uint32_t bytes = uint32_t(r.text.size() + 1);
            reconciler_shim_dispatch_allocate_memory_block(c.pid, c.tid, bytes, &r.targetString);
            reconciler_object_manager_hold_target_block(c.pid, r.targetString);
            if (r.targetString)
                reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, bytes, r.text.c_str(),
                                                                           r.targetString);
            else
                log(kFatal, "Could not allocate memory on target for <%d, %ld> pid/tid pair. Target side "
                            "glGetString(GL_EXTENSIONS) returns NULL for allocation of %d bytes.",
                    c.pid, long(c.tid), int(bytes));
        }
        answer = r.targetString;
    } else if (known != data->fixed.strings.end()) {
        answer = known->second;
    } else if (g && g->glGetString) {
        const GLubyte* text = g->glGetString(name);
        counted(CALL_HOST_glGetString);
        error = hostError(*g);
        if (error) {
            log(kError, "glGetString() failed on host-side with error code [%d]", int(error));
        } else if (!text) {
            log(kError, "host result returns NULL, host side result won't be written to target side.");
        } else {
            // The host's pointer means nothing in the target's address space, so the text is
            // copied and then written to a target block. The extra byte in the size is for the
            // terminating zero.
            std::string s = reinterpret_cast<const char*>(text);
            uint64_t block = 0;
            reconciler_shim_dispatch_allocate_memory_block(c.pid, c.tid, uint32_t(s.size() + 1), &block);
            if (block) {
                reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, uint32_t(s.size() + 1), s.c_str(),
                                                                     block);
                // Only a block that was allocated is remembered, so later calls for this name skip
                // the host, while a failure leaves no entry and is retried.
                data->fixed.strings[name] = block;
                reconciler_object_manager_hold_target_block(c.pid, block);
                answer = block;
            } else {
                log(kFatal, "Could not allocate memory on target for <%d, %ld> pid/tid pair. Target side glGetString() "
                            "returns NULL.",
                    c.pid, long(c.tid));
            }
        }
    }
    // The extension list is the reconciler's own, so its address replaces the target's answer.
    if (name == GL_EXTENSIONS)
        reconciler_shim_dispatch_set_return_value_message_force(c.pid, c.tid, uint8_t(pointer), &answer);
    else
        reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, uint8_t(pointer), &answer);
    reconciler_object_manager_unlock_context_data(data);
    reconciler_object_manager_set_and_check_error_code(c.pid, c.tid, c.row->handler, c.error, error);
}

} // namespace

namespace recon {

void registerGlesStateHandlers() {
    using Table = MakeHandlers<kStateRowCount>::type;
    // Row and handler are matched by position alone, which holds because the table was built from
    // the numbers 0 to kStateRowCount - 1. A name the decoder lacks is logged, and the remaining
    // rows are still registered.
    for (int i = 0; i < kStateRowCount; ++i) {
        if (!setGlHandler(kStateRows[i].handler, Table::table[i]))
            log(kError, "No decoder row names the handler %s.", kStateRows[i].handler);
    }
    setGlHandler("gles20_glEnable", gles20_glEnable);
    setGlHandler("gles20_glDepthFunc", gles20_glDepthFunc);
    setGlHandler("gles20_glDisable", gles20_glDisable);
    setGlHandler("gles20_glIsEnabled", gles20_glIsEnabled);
    // The two flags are enable and then indexed. The lambdas fix them because a registered handler
    // takes nothing but the call.
    setGlHandler("gles32_glEnablei", [](const GlCall& c) { enableOrDisable(c, true, true); });
    setGlHandler("gles32_glDisablei", [](const GlCall& c) { enableOrDisable(c, false, true); });
    setGlHandler("gles32_glIsEnabledi", gles32_glIsEnabledi);
    setGlHandler("gles20_glGetError", gles20_glGetError);
    setGlHandler("gles20_glGetString", gles20_glGetString);
}

} // namespace recon
